// Nintendo DS, DSi-enhanced and DSi images end to end.
#include <gtest/gtest.h>
#include <unistd.h>

#include "image_builders.hpp"
#include "support.hpp"

namespace {

using namespace test;

const std::string not_found = "Nintendo DS header not found. Most likely not a Nintendo DS ROM.\n";

unsigned stored(const bytes& image) { return image[0x15E] | image[0x15F] << 8; }

struct unit_case {
    std::uint8_t code;
    const char* line;
};

const unit_case units[] = {
    {0x00, "Processing Nintendo DS ROM\n"},
    {0x02, "Processing Nintendo DSi-enhanced ROM\n"},
    {0x03, "Processing Nintendo DSi ROM\n"},
};

class nintendo_ds : public scratch_test {};

TEST_F(nintendo_ds, the_header_crc_is_the_crc16_of_its_first_0x15e_bytes) {
    // CRC-16/MODBUS's check value.
    const bytes check{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc16(check, 0, check.size()), 0x4B37u);
    bytes image = nds_image();
    image[0x15E] = 0;
    image[0x15F] = 0;
    write_file(path("game.nds"), image);
    const run_result r = run({"nds", "game.nds", "out.nds"});
    EXPECT_EQ(r.out, banner + "Opening file: \"game.nds\"\nProcessing Nintendo DS ROM\n" +
                         header_crc_lines(0, crc16(image, 0, 0x15E)) + "\nWriting ROM file \"out.nds\"\n");
}

TEST_F(nintendo_ds, each_unit_code_with_or_without_the_logo_is_repaired_in_the_crc_alone) {
    for (const unit_case& unit : units) {
        for (const bool logo : {false, true}) {
            const std::string what = std::to_string(unit.code) + (logo ? " with the logo" : " without");
            // The extended header of a DSi image, from 0x160 on, must come through byte for byte.
            const bytes good = nds_image(unit.code, logo);
            bytes broken = good;
            broken[0x15F] ^= 0x40;
            write_file(path("game.nds"), good);
            const run_result sound = run({"nds", "game.nds"});
            EXPECT_EQ(sound.out, banner + "outROM: game_fixed.nds\nOpening file: \"game.nds\"\n" + unit.line +
                                     header_crc_lines(stored(good), stored(good)) +
                                     "\nData not changed, there's nothing to write\n")
                << what;
            write_file(path("game.nds"), broken);
            for (const std::string key : {"nds", "auto"}) {
                const std::string head = "Opening file: \"game.nds\"\n" +
                                         std::string{key == "auto" ? "Detected console: nds\n" : ""} +
                                         unit.line;
                const run_result fixed = run({key, "game.nds", "out.nds"});
                EXPECT_EQ(fixed.out, banner + head + header_crc_lines(stored(broken), stored(good)) +
                                         "\nWriting ROM file \"out.nds\"\n")
                    << what << " " << key;
                EXPECT_EQ(read_file(path("out.nds")), good) << what;
                const run_result check = run({"--check", key, "game.nds"});
                EXPECT_EQ(check.out, banner + head + "Header CRC in header (" + hex(stored(broken), 4) +
                                         ") does not match calculated CRC (" + hex(stored(good), 4) +
                                         ")\n\nCheck FAILED: 1 checksum field differs\n" +
                                         summary(0, 1, 0, 0, 0))
                    << what << " " << key;
                ::unlink(path("out.nds").c_str());
            }
            EXPECT_EQ(run({"nds", "game.nds", "game.nds"}).status, 0);
            EXPECT_EQ(read_file(path("game.nds")), good) << what;
            EXPECT_EQ(differing_offsets(broken, good), std::vector<std::size_t>{0x15F});
        }
    }
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.nds"});
}

TEST_F(nintendo_ds, a_header_is_known_by_its_logo_crc_or_by_a_layout_that_holds) {
    struct field_case {
        const char* name;
        std::size_t at;
        std::uint32_t value;
        bool holds;  // the layout still holds
    };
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
        {"ARM7 entry past the binary", 0x34, 0x037F8800, false},
    };
    for (const field_case& f : fields) {
        for (const bool logo : {false, true}) {
            bytes image = nds_image(0x00, logo);
            put_le32(image, f.at, f.value);
            nds_fix(image);
            write_file(path("game.nds"), image);
            const run_result r = run({"--check", "--brief", "nds", "game.nds"});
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
    bytes stored_crc_only = wrong_logo_crc;
    wrong_logo_crc[0x15C] ^= 0x01;
    stored_crc_only[0xC0] ^= 0x01;  // the logo no longer gives the CRC stored
    bytes short_file = nds_image();
    short_file.resize(0x1FF);
    std::vector<std::pair<std::string, bytes>> cases = {{"logo CRC stored wrong", wrong_logo_crc},
                                                        {"logo spoilt", stored_crc_only},
                                                        {"short", short_file},
                                                        {"empty", {}}};
    for (const std::uint8_t code : {0x01, 0x04, 0x80, 0xFF}) {
        bytes image = nds_image(code, true);
        cases.push_back({"unit code " + std::to_string(code), image});
    }
    for (const auto& [name, image] : cases) {
        write_file(path("x.nds"), image);
        const run_result r = run({"nds", "x.nds"});
        EXPECT_EQ(r.out, banner + "outROM: x_fixed.nds\nOpening file: \"x.nds\"\n" + not_found) << name;
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"x.nds"});
}

}  // namespace
