// Nintendo DS, DSi-enhanced and DSi images end to end.
#include <gtest/gtest.h>
#include <unistd.h>

#include "image_builders.hpp"
#include "support.hpp"

namespace {

using namespace test;

const std::string not_found = "Nintendo DS header not found. Most likely not a Nintendo DS ROM.\n";

// The low byte comes first: 0x34 at 0x15E and 0x12 at 0x15F give 0x1234. The image must be at
// least 0x160 bytes long, as nothing checks it.
unsigned stored(const bytes& image) { return image[0x15E] | image[0x15F] << 8; }

// Pairs a unit code given to nds_image with the line the program prints for it.
struct unit_case {
    std::uint8_t code;
    const char* line;
};

// The codes that are recognised. The last test takes some of the others, 0x01 among them, and
// expects no header to be found.
const unit_case units[] = {
    {0x00, "Processing Nintendo DS ROM\n"},
    {0x02, "Processing Nintendo DSi-enhanced ROM\n"},
    {0x03, "Processing Nintendo DSi ROM\n"},
};

// Tests write images through path() and pass bare names to run(). A file that a run should not
// have written shows up in list_dir(dir).
class nintendo_ds : public scratch_test {};

TEST_F(nintendo_ds, the_header_crc_is_the_crc16_of_its_first_0x15e_bytes) {
    // CRC-16/MODBUS's check value.
    const bytes check{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc16(check, 0, check.size()), 0x4B37u);
    bytes image = nds_image();
    // The field lies just past the 0x15E bytes that are summed, so clearing it changes the stored
    // value and leaves the right CRC as it was.
    image[0x15E] = 0;
    image[0x15F] = 0;
    write_file(path("game.nds"), image);
    const run_result r = run({"nds", "game.nds", "out.nds"});
    EXPECT_EQ(r.out, banner + "Opening file: \"game.nds\"\nProcessing Nintendo DS ROM\n" +
                         header_crc_lines(0, crc16(image, 0, 0x15E)) + "\nWriting ROM file \"out.nds\"\n");
}

TEST_F(nintendo_ds, each_unit_code_with_or_without_the_logo_is_repaired_in_the_crc_alone) {
    for (const unit_case& unit : units) {
        // A header can be recognised by its logo or by its layout, and both ways must lead to the
        // same repair.
        for (const bool logo : {false, true}) {
            const std::string what = std::to_string(unit.code) + (logo ? " with the logo" : " without");
            // The extended header of a DSi image, from 0x160 on, must come through byte for byte.
            const bytes good = nds_image(unit.code, logo);
            bytes broken = good;
            // Flips one bit in the high byte, so the stored CRC is off by 0x4000 while the byte at
            // 0x15E stays right.
            broken[0x15F] ^= 0x40;
            write_file(path("game.nds"), good);
            const run_result sound = run({"nds", "game.nds"});
            EXPECT_EQ(sound.out, banner + "outROM: game_fixed.nds\nOpening file: \"game.nds\"\n" + unit.line +
                                     header_crc_lines(stored(good), stored(good)) +
                                     "\nData not changed, there's nothing to write\n")
                << what;
            write_file(path("game.nds"), broken);
            for (const std::string key : {"nds", "auto"}) {
                // The conditional is wrapped in a std::string because two plain literals cannot be
                // added.
                const std::string head = "Opening file: \"game.nds\"\n" +
                                         std::string{key == "auto" ? "Detected console: nds\n" : ""} +
                                         unit.line;
                const run_result fixed = run({key, "game.nds", "out.nds"});
                EXPECT_EQ(fixed.out, banner + head + header_crc_lines(stored(broken), stored(good)) +
                                         "\nWriting ROM file \"out.nds\"\n")
                    << what << " " << key;
                EXPECT_EQ(read_file(path("out.nds")), good) << what;
                const run_result check = run({"--check", key, "game.nds"});
                // Check mode's text is spelled out: it has no "Updating data" line, and one
                // differing field takes the singular.
                EXPECT_EQ(check.out, banner + head + "Header CRC in header (" + hex(stored(broken), 4) +
                                         ") does not match calculated CRC (" + hex(stored(good), 4) +
                                         ")\n\nCheck FAILED: 1 checksum field differs\n" +
                                         summary(0, 1, 0, 0, 0))
                    << what << " " << key;
                ::unlink(path("out.nds").c_str());
            }
            // The repair in place waits until both keys have run, since each of them needs the
            // broken file.
            EXPECT_EQ(run({"nds", "game.nds", "game.nds"}).status, 0);
            EXPECT_EQ(read_file(path("game.nds")), good) << what;
            EXPECT_EQ(differing_offsets(broken, good), std::vector<std::size_t>{0x15F});
        }
    }
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.nds"});
}

// In the 0x10000-byte images this leaves room for the longest banner range, which ends at 0x8000 +
// 0x23C0 = 0xA3C0.
constexpr std::size_t banner_at = 0x8000;

// Low byte first, as in stored(), but at an offset the caller must know to be inside the image.
unsigned le16(const bytes& image, std::size_t at) { return image[at] | image[at + 1] << 8; }

// The banner lines a run prints for the CRCs of `source` whose right values `good` holds.
std::string banner_lines(const bytes& source, const bytes& good, std::size_t banner, std::uint16_t version) {
    // In this function banner is an offset and hides the text of the same name that opens the
    // expected output; the local stored likewise hides the function.
    std::string lines;
    for (int i = 0; i < 4; ++i) {
        const nds_banner_crc& c = nds_banner_crcs[i];
        // A range that ends exactly at the end of the image still counts. With the banner at
        // 0x8000, the first CRC needs 0x8840 bytes, and at 0x883F its line is left out.
        if (!nds_banner_carries(version, i) || banner + c.end > source.size()) continue;
        const unsigned stored = le16(source, banner + c.field);
        const unsigned computed = le16(good, banner + c.field);
        // The text is that of a normal run, with "Updating data" after a mismatch, so a caller
        // expecting check mode's output has to strip that line.
        lines += "Banner CRC " + std::to_string(i + 1) + " in header (" + hex(stored, 4) +
                 (stored == computed ? ") matches calculated CRC (" : ") does not match calculated CRC (") +
                 hex(computed, 4) + ")\n" + (stored == computed ? "" : "Updating data\n");
    }
    return lines;
}

TEST_F(nintendo_ds, each_banner_crc_its_version_carries_is_checked_and_repaired_alone) {
    // The count is written out by hand, apart from nds_banner_carries() which banner_lines()
    // relies on, so a wrong rule there would not go unnoticed. The CRCs carried are the first ones
    // in order.
    struct version_case {
        std::uint16_t version;
        int crcs;
    };
    // Unknown versions too: as numbers, 0x0102 carries the first three.
    const version_case cases[] = {{0x0001, 1}, {0x0002, 2}, {0x0003, 3}, {0x0103, 4},
                                  {0x0000, 1}, {0x0102, 3}, {0x0104, 3}, {0xFFFF, 3}};
    // In this table the fourth CRC goes with 0x0103 alone: 0x0104 and 0xFFFF are higher and still
    // carry three, and 0x0000 carries one.
    for (const version_case& c : cases) {
        bytes good = nds_image(0x00, false, 0x10000);
        nds_add_banner(good, banner_at, c.version);
        write_file(path("game.nds"), good);
        const std::string head = "Opening file: \"game.nds\"\nProcessing Nintendo DS ROM\n" +
                                 header_crc_lines(stored(good), stored(good));
        EXPECT_EQ(run({"nds", "game.nds", "out.nds"}).out,
                  banner + head + banner_lines(good, good, banner_at, c.version) +
                      "\nData not changed, there's nothing to write\n")
            << c.version;
        for (int i = 0; i < 4; ++i) {
            const std::size_t field = banner_at + nds_banner_crcs[i].field;
            // The high byte of one field is spoilt in a fresh copy, so the other fields stay right
            // and at most one line reports a mismatch.
            const bytes broken = spoilt(good, field + 1);
            write_file(path("game.nds"), broken);
            const run_result r = run({"nds", "game.nds", "out.nds"});
            // All four fields are tried for each version. Past the count, the spoilt byte must be
            // taken as plain data and nothing written.
            if (i >= c.crcs) {
                // A CRC the version does not carry is any two bytes of the banner.
                EXPECT_TRUE(r.out.ends_with("\nData not changed, there's nothing to write\n"))
                    << c.version << i;
                continue;
            }
            // The header CRC does not cover the banner: only the two bytes change.
            EXPECT_EQ(r.out, banner + head + banner_lines(broken, good, banner_at, c.version) +
                                 "\nWriting ROM file \"out.nds\"\n")
                << c.version << " " << i;
            EXPECT_EQ(read_file(path("out.nds")), good) << c.version << " " << i;
            EXPECT_EQ(run({"--check", "--brief", "nds", "game.nds"}).out,
                      "game.nds: FAILED\n" + summary(0, 1, 0, 0, 0));
        }
    }
}

TEST_F(nintendo_ds, a_banner_crc_whose_range_passes_the_end_of_the_image_is_left_out) {
    struct end_case {
        std::size_t banner, size;
        int crcs;  // of a version 0x0103 banner, the ones the image holds
    };
    // Most sizes come in pairs, one ending where a CRC's range does and one a byte shorter: 0x23C0
    // bytes of banner hold four CRCs, 0x23BF three. In the last row the banner starts past the
    // image; 0xFFFFFFF0 + 0x840 would wrap to 0x830 in 32 bits and seem to lie inside it.
    const end_case cases[] = {
        {0x8000, 0x8000 + 0x23C0, 4}, {0x8000, 0x8000 + 0x23BF, 3}, {0x8000, 0x8000 + 0xA40, 3},
        {0x8000, 0x8000 + 0xA3F, 2},  {0x8000, 0x8000 + 0x940, 2},  {0x8000, 0x8000 + 0x93F, 1},
        {0x8000, 0x8000 + 0x840, 1},  {0x8000, 0x8000 + 0x83F, 0},  {0xFFFFFFF0, 0x10000, 0},
    };
    for (const end_case& c : cases) {
        bytes broken = nds_image(0x00, false, c.size);
        const bool inside = c.banner < c.size;
        if (inside) nds_add_banner(broken, c.banner, 0x0103);
        // Set here as well because nds_add_banner is skipped when the banner starts past the end
        // of the image.
        put_le32(broken, 0x68, static_cast<std::uint32_t>(c.banner));
        // Copied before the fields are spoilt and before the header CRC is redone, so it serves
        // for the right banner CRCs only. The header CRC expected below is read from the broken
        // image.
        const bytes good = broken;
        for (int i = 0; inside && i < 4; ++i) broken[c.banner + nds_banner_crcs[i].field] ^= 0x10;
        // The banner offset at 0x68 is in the range of the header CRC, which therefore has to be
        // set after it. The banner fields stay spoilt, as the counts below need.
        nds_fix(broken);
        write_file(path("game.nds"), broken);
        const run_result r = run({"--check", "nds", "game.nds"});
        std::string lines = inside ? banner_lines(broken, good, c.banner, 0x0103) : "";
        // Check mode says no "Updating data".
        for (std::size_t at; (at = lines.find("Updating data\n")) != std::string::npos;) lines.erase(at, 14);
        // With no range inside the image the verdict is OK, even where the banner's fields are
        // present and spoilt.
        const std::string verdict =
            c.crcs == 0   ? "\nCheck OK: every checksum matches\n"
            : c.crcs == 1 ? "\nCheck FAILED: 1 checksum field differs\n"
                          : "\nCheck FAILED: " + std::to_string(c.crcs) + " checksum fields differ\n";
        EXPECT_EQ(r.out, banner + "Opening file: \"game.nds\"\nProcessing Nintendo DS ROM\n" +
                             header_crc_lines(stored(broken), stored(broken)) + lines + verdict +
                             summary(c.crcs == 0, c.crcs != 0, 0, 0, 0))
            << c.size;
    }
}

TEST_F(nintendo_ds, a_dsi_image_whose_banner_crc_is_repaired_says_its_banner_hash_is_not) {
    const std::string note = "The DSi banner hash at 0x33C is not updated\n";
    for (const unit_case& unit : units) {
        bytes good = nds_image(unit.code, false, 0x10000);
        nds_add_banner(good, banner_at, 0x0103);
        // Spoils the low byte of the first banner CRC; one repair is enough to bring the note.
        const bytes broken = spoilt(good, banner_at + 0x02);
        const std::string head = "Opening file: \"game.nds\"\n" + std::string{unit.line} +
                                 header_crc_lines(stored(good), stored(good));
        write_file(path("game.nds"), broken);
        // The note comes once, after the banner lines and before the line about writing, for unit
        // codes 0x02 and 0x03 but not for 0x00.
        EXPECT_EQ(run({"nds", "game.nds", "out.nds"}).out,
                  banner + head + banner_lines(broken, good, banner_at, 0x0103) +
                      (unit.code != 0 ? note : "") + "\nWriting ROM file \"out.nds\"\n")
            << int{unit.code};
        // Equality with the good image also shows that the bytes of the hash are left as they
        // were.
        EXPECT_EQ(read_file(path("out.nds")), good);
        // Nothing updated, nothing to say: in check mode, or with every CRC right.
        EXPECT_EQ(run({"--check", "nds", "game.nds"}).out.find(note), std::string::npos);
        write_file(path("game.nds"), good);
        EXPECT_EQ(run({"nds", "game.nds", "out.nds"}).out.find(note), std::string::npos);
    }
}

TEST_F(nintendo_ds, a_banner_inside_the_header_leaves_the_header_crc_as_first_reconciled) {
    // The banner's CRC field at 0x102 lies in the range of the header CRC,
    // which is taken first and not again.
    bytes image = nds_image(0x00, false, 0x8000);
    // This puts the banner's version at 0x100, its first CRC at 0x102 and the data under that CRC
    // from 0x120 on.
    put_le32(image, 0x68, 0x100);
    put_le16(image, 0x100, 0x0001);
    put_le16(image, 0x102, 0);
    nds_fix(image);
    write_file(path("game.nds"), image);
    const unsigned crc = stored(image);
    // The range 0x20 to 0x840 of the banner becomes 0x120 to 0x940 here, the end not included. It
    // takes in the header CRC at 0x15E, so this must be computed after nds_fix has set that field.
    const unsigned banner_crc = crc16(image, 0x120, 0x940);
    // The stored value is 0, so a computed 0 would match and leave no repair to test.
    ASSERT_NE(banner_crc, 0u);
    EXPECT_EQ(run({"nds", "game.nds", "out.nds"}).out,
              banner + "Opening file: \"game.nds\"\nProcessing Nintendo DS ROM\n" +
                  header_crc_lines(crc, crc) +
                  "Banner CRC 1 in header (0x0000) does not match calculated CRC (" + hex(banner_crc, 4) +
                  ")\nUpdating data\n\nWriting ROM file \"out.nds\"\n");
    const bytes out = read_file(path("out.nds"));
    EXPECT_EQ(le16(out, 0x102), banner_crc);
    // Redoing the header CRC after the banner's would change bytes that the banner CRC covers, so
    // the value from before the repair is expected.
    EXPECT_EQ(stored(out), crc);
    for (std::size_t at : differing_offsets(image, out)) EXPECT_TRUE(at == 0x102 || at == 0x103) << at;
}

TEST_F(nintendo_ds, a_header_is_known_by_its_logo_crc_or_by_a_layout_that_holds) {
    struct field_case {
        const char* name;
        std::size_t at;
        std::uint32_t value;
        bool holds;  // the layout still holds
        // Used by the row that loads ARM7 into main memory: its entry has to move along, or it
        // would fall outside the binary and the layout would fail for that reason instead.
        std::size_t also_at = 0;  // a second field set with the first, when not 0
        std::uint32_t also_value = 0;
    };
    // Several rows stand on either side of a limit: an ARM9 entry of 0x02000FFF is the last byte
    // of the binary and 0x02001000 is past it. In the wrapping row, 0xFFFFF000 added in 32 bits to
    // an offset of 0x1000 or more gives a smaller number, which would seem to lie inside the file.
    const field_case fields[] = {
        {"ARM9 in the header", 0x20, 0x1FC, false},
        {"ARM9 offset just past the header", 0x20, 0x200, true},
        {"ARM9 offset not word-aligned", 0x20, 0x4002, false},
        {"ARM9 size zero", 0x2C, 0, false},
        {"ARM9 ending at the end of the file", 0x2C, 0x4000, true},
        {"ARM9 past the end of the file", 0x2C, 0x4001, false},
        {"ARM9 offset and size wrapping", 0x2C, 0xFFFFF000, false},
        {"ARM9 loaded below main memory", 0x28, 0x01FFFFFF, false},
        {"ARM9 loaded at the top of main memory", 0x28, 0x02FFFFFF, false},  // its entry lies below
        {"ARM9 loaded past main memory", 0x28, 0x03000000, false},
        {"ARM9 entry before the binary", 0x24, 0x01FFFFFF, false},
        {"ARM9 entry at its last byte", 0x24, 0x02000FFF, true},
        {"ARM9 entry one past it", 0x24, 0x02001000, false},
        {"ARM7 offset before the header's end", 0x30, 0x100, false},
        {"ARM7 offset not word-aligned", 0x30, 0x6001, false},
        {"ARM7 size zero", 0x3C, 0, false},
        {"ARM7 past the end of the file", 0x3C, 0x2001, false},
        {"ARM7 entry at its last byte", 0x34, 0x037F87FF, true},
        {"ARM7 loaded past its memory", 0x38, 0x04000000, false},
        {"ARM7 loaded into main memory", 0x38, 0x02380000, true, 0x34, 0x02380000},
        {"ARM7 entry past the binary", 0x34, 0x037F8800, false},
    };
    for (const field_case& f : fields) {
        for (const bool logo : {false, true}) {
            bytes image = nds_image(0x00, logo);
            put_le32(image, f.at, f.value);
            if (f.also_at != 0) put_le32(image, f.also_at, f.also_value);
            // The edited fields are in the range of the header CRC. Without this step a recognised
            // header would be reported as FAILED, not OK.
            nds_fix(image);
            write_file(path("game.nds"), image);
            const run_result r = run({"--check", "--brief", "nds", "game.nds"});
            // With the logo in place the header is found in all rows, those whose layout fails
            // included.
            const bool found = logo || f.holds;
            EXPECT_EQ(r.out, std::string{"game.nds: "} + (found ? "OK" : "NO HEADER") + "\n" +
                                 summary(found, 0, 0, !found, 0))
                << f.name << (logo ? " with the logo" : "");
        }
    }
}

TEST_F(nintendo_ds, other_unit_codes_a_half_logo_and_short_files_are_no_ds_header) {
    bytes wrong_logo_crc = nds_image(0x00, true);
    put_le32(wrong_logo_crc, 0x20, 0);  // and no layout to fall back on
    // The copy is taken before either image is spoilt, so one has a wrong stored CRC over an
    // intact logo and the other the reverse. Both have the ARM9 offset 0, which lies inside the
    // header and so fails the layout test.
    bytes stored_crc_only = wrong_logo_crc;
    wrong_logo_crc[0x15C] ^= 0x01;
    stored_crc_only[0xC0] ^= 0x01;  // the logo no longer gives the CRC stored
    bytes short_file = nds_image();
    // One byte short of the 0x200-byte header.
    short_file.resize(0x1FF);
    std::vector<std::pair<std::string, bytes>> cases = {{"logo CRC stored wrong", wrong_logo_crc},
                                                        {"logo spoilt", stored_crc_only},
                                                        {"short", short_file},
                                                        {"empty", {}}};
    // These images keep a good logo, so the unit code is what rules them out.
    for (const std::uint8_t code : {0x01, 0x04, 0x80, 0xFF}) {
        bytes image = nds_image(code, true);
        cases.push_back({"unit code " + std::to_string(code), image});
    }
    for (const auto& [name, image] : cases) {
        write_file(path("x.nds"), image);
        const run_result r = run({"nds", "x.nds"});
        // The output name is derived and printed before the file is opened, so it appears even
        // though no header is found.
        EXPECT_EQ(r.out, banner + "outROM: x_fixed.nds\nOpening file: \"x.nds\"\n" + not_found) << name;
        EXPECT_EQ(r.status, 0);
    }
    // No run may have left the x_fixed.nds it announced.
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"x.nds"});
}

}  // namespace
