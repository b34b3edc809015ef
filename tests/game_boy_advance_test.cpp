// Game Boy Advance images end to end.
#include <gtest/gtest.h>
#include <unistd.h>

#include "image_builders.hpp"
#include "support.hpp"

namespace {

using namespace test;

// The leading newline makes the empty line after "Opening file", so expectations put this text
// right behind that line's own newline.
const std::string not_found =
    "\nNintendo logo not found at ROM location 0x04-0x9f. Most likely not a Game Boy Advance ROM.\n";

class game_boy_advance : public scratch_test {};

// Given only a console and a source, the tool makes up the output name itself and announces it
// before opening the file. The announcement must create nothing: stored and computed complement
// are equal here, so the directory still holds the source alone.
TEST_F(game_boy_advance, a_correct_image_is_left_alone) {
    const bytes image = gba_image();
    write_file(path("game.gba"), image);
    const run_result r = run({"gba", "game.gba"});
    EXPECT_EQ(r.out, banner + "outROM: game_fixed.gba\nOpening file: \"game.gba\"\n\nProcessing Game Boy Advance ROM\n" +
                         complement_byte_lines(image[0xBD], image[0xBD]) +
                         "\nData not changed, there's nothing to write\n");
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.gba"});
}

TEST_F(game_boy_advance, all_zero_header_bytes_get_the_fixed_byte_then_the_complement_over_it) {
    bytes image = gba_image();
    // The end is exclusive: 0xA0-0xBD are cleared, the complement byte included. The logo ends at
    // 0x9F and stays whole, so no logo message is expected.
    std::fill(image.begin() + 0xA0, image.begin() + 0xBE, 0);
    write_file(path("zero.gba"), image);
    const run_result r = run({"gba", "zero.gba", "out.gba"});
    // -0x19 - 0x96, modulo 256.
    EXPECT_EQ(r.out, banner + "Opening file: \"zero.gba\"\n\n" +
                         "Fixed value at ROM location 0xb2 (0x00) is not 0x96\nUpdating data\n" +
                         "Processing Game Boy Advance ROM\n" + complement_byte_lines(0x00, 0x51) +
                         "\nWriting ROM file \"out.gba\"\n");
    const bytes written = read_file(path("out.gba"));
    // Exactly two bytes may change. The zeroed title and codes are no error and have to come
    // through as they were.
    EXPECT_EQ(differing_offsets(image, written), (std::vector<std::size_t>{0xB2, 0xBD}));
    EXPECT_EQ(written[0xB2], 0x96);
    // This value depends on the order of the repairs, because the complement covers 0xB2. Taken
    // while that byte was still 0x00 it would be 0x00 - 0x19 = 0xE7; with 0x96 in place it is
    // 0x51.
    EXPECT_EQ(written[0xBD], 0x51);
}

TEST_F(game_boy_advance, a_wrong_fixed_byte_fails_every_check_and_is_repaired_by_every_run) {
    const bytes good = gba_image();
    // The complement right for the wrong byte: only 0xB2 tells it apart.
    bytes broken = good;
    broken[0xB2] = 0x00;
    gba_fix(broken);
    write_file(path("game.gba"), broken);
    const std::string fixed_line = "Fixed value at ROM location 0xb2 (0x00) is not 0x96\n";
    const std::string head = banner + "Opening file: \"game.gba\"\n\n" + fixed_line;
    const std::string complement = complement_byte_lines(broken[0xBD], good[0xBD]);

    const run_result normal = run({"gba", "game.gba", "out.gba"});
    EXPECT_EQ(normal.out, head + "Updating data\nProcessing Game Boy Advance ROM\n" + complement +
                              "\nWriting ROM file \"out.gba\"\n");
    EXPECT_EQ(normal.status, 0);
    EXPECT_EQ(read_file(path("out.gba")), good);

    const run_result full = run({"--check", "gba", "game.gba"});
    EXPECT_EQ(full.out, head + "Processing Game Boy Advance ROM\n" + "Checksum in header (" +
                            hex(broken[0xBD], 2) + ") does not match calculated checksum (" +
                            hex(good[0xBD], 2) + ")\n\nCheck FAILED: 2 checksum fields differ\n" +
                            summary(0, 1, 0, 0, 0));
    EXPECT_EQ(full.status, 1);
    const run_result brief = run({"--check", "--brief", "auto", "game.gba"});
    EXPECT_EQ(brief.out, "game.gba: FAILED [gba]\n" + summary(0, 1, 0, 0, 0));
    EXPECT_EQ(brief.status, 1);
    const run_result json = run({"--check", "--json", "gba", "game.gba"});
    EXPECT_EQ(json.out,
              "{\"file\":\"game.gba\",\"verdict\":\"FAILED\",\"reason\":null,\"console\":\"gba\","
              "\"layout\":\"plain\",\"notes\":[\"fixed value 0xB2 is 0x00, not 0x96: the console does not start "
              "this image\"],\"fields\":[{\"field\":\"fixed value\",\"offset\":178,\"stored\":0,"
              "\"computed\":150},{\"field\":\"complement\",\"offset\":189,\"stored\":" +
                  std::to_string(broken[0xBD]) + ",\"computed\":" + std::to_string(good[0xBD]) + "}]}\n");
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(read_file(path("game.gba")), broken);
}

TEST_F(game_boy_advance, too_short_for_the_header_prints_the_empty_line_then_not_found) {
    bytes short_image = gba_image();
    short_image.resize(0xBD);  // logo intact, complement byte missing
    // With 0xBD bytes the last offset is 0xBC, so 0xBE is the shortest length that holds the
    // complement byte. The empty file must take the same path.
    for (const bytes& image : {short_image, bytes{}}) {
        write_file(path("x.gba"), image);
        const run_result r = run({"gba", "x.gba", "out.gba"});
        EXPECT_EQ(r.out, banner + "Opening file: \"x.gba\"\n" + not_found) << image.size();
        // A missing header does not make the normal form fail: the message is the only sign of it,
        // and no out.gba appears.
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"x.gba"});
}

// Expected only where --fix-logo finds a logo to repair. Without the option a wrong logo gets a
// different line, which counts the differing bytes and names the option.
const std::string logo_line =
    "Nintendo logo at ROM location 0x04-0x9f does not match the one the console checks\n";
const std::string updating = "Updating data\n";

// A header whose device type (0xB4) and last reserved bytes (0xBE-0xBF) hold
// something, as many real ones do.
bytes busy_header_image() {
    bytes image = gba_image();
    image[0xB4] = 0x80;
    image[0xBE] = 0x12;
    image[0xBF] = 0x34;
    // 0xB4 lies within 0xA0-0xBC, the range the complement covers, so the complement must be
    // renewed. 0xBE and 0xBF come after it and do not count.
    gba_fix(image);
    return image;
}

TEST_F(game_boy_advance, fix_logo_writes_the_logo_and_the_fixed_byte_and_nothing_else) {
    struct repair_case {
        const char* name;
        std::size_t at;  // a byte set to value; 0: none
        std::uint8_t value;
        bool fixed_byte_wrong;
    };
    // The values for 0x9C and 0x9E each differ from the logo in a bit that is compared: 0x20
    // against 0x21 clears bit 0, and 0x20 would pass unnoticed if that bit were ignored; 0xF0
    // against 0xF8 clears bit 3.
    const repair_case cases[] = {
        {"first logo byte", 0x04, 0x00, false},        {"a logo byte", 0x50, 0xFF, false},
        {"last logo byte", 0x9F, 0x06, false},         {"a compared bit of 0x9c", 0x9C, 0x20, false},
        {"a compared bit of 0x9e", 0x9E, 0xF0, false}, {"0xb2 alone", 0, 0, true},
        {"a logo byte and 0xb2", 0x21, 0x00, true},
    };
    for (const repair_case& c : cases) {
        const bytes good = busy_header_image();
        bytes broken = good;
        if (c.at != 0) broken[c.at] = c.value;
        if (c.fixed_byte_wrong) broken[0xB2] = 0x00;
        // The logo lies outside the complement's range, so this changes the complement only in the
        // cases with a wrong 0xB2. In the others the report shows the same value as stored and
        // computed.
        gba_fix(broken);
        // What a logo fixer writes: the logo, 0x96 at 0xB2, the complement.
        bytes fixer = broken;
        std::copy(std::begin(gba_logo), std::end(gba_logo), fixer.begin() + 0x04);
        fixer[0xB2] = 0x96;
        gba_fix(fixer);
        write_file(path("game.gba"), broken);
        const run_result r = run({"--fix-logo", "gba", "game.gba", "out.gba"});
        // Each repair prints its own line and "Updating data", the logo before the fixed byte.
        // With 0xB2 alone wrong, the option says nothing about the logo.
        const std::string logo = c.at != 0 ? logo_line + updating : "";
        const std::string fixed =
            c.fixed_byte_wrong ? "Fixed value at ROM location 0xb2 (0x00) is not 0x96\n" + updating : "";
        EXPECT_EQ(r.out, banner + "Opening file: \"game.gba\"\n\n" + logo + fixed +
                             "Processing Game Boy Advance ROM\n" +
                             complement_byte_lines(broken[0xBD], good[0xBD]) +
                             "\nWriting ROM file \"out.gba\"\n")
            << c.name;
        const bytes out = read_file(path("out.gba"));
        EXPECT_EQ(out, good) << c.name;
        // Equal to the fixer's result but where it would reset the device type and the reserved bytes.
        for (std::size_t at : differing_offsets(fixer, out))
            EXPECT_TRUE(at == 0xB4 || at >= 0xBE) << c.name << at;
        // Source and output are the same file here, so the repair must also work in place. The
        // next case writes game.gba afresh.
        EXPECT_EQ(run({"--fix-logo", "gba", "game.gba", "game.gba"}).status, 0);
        EXPECT_EQ(read_file(path("game.gba")), good) << c.name;
    }
}

TEST_F(game_boy_advance, the_bits_the_boot_code_ignores_are_the_logo_and_are_kept) {
    // Bits 2 and 7 of 0x9C (debugging), bits 0 and 1 of 0x9E (the cartridge key number).
    struct bits_case {
        std::uint8_t at_9c, at_9e;
    };
    const bits_case cases[] = {{0x21 | 0x84, 0xF8}, {0x21, 0xF8 | 0x03}, {0xA5, 0xFB}, {0x25, 0xF9}};
    for (const bits_case& c : cases) {
        bytes image = busy_header_image();
        image[0x9C] = c.at_9c;
        image[0x9E] = c.at_9e;
        gba_fix(image);
        write_file(path("debug.gba"), image);
        const std::string sound = "Processing Game Boy Advance ROM\n" +
                                  complement_byte_lines(image[0xBD], image[0xBD]) +
                                  "\nData not changed, there's nothing to write\n";
        for (const std::vector<std::string>& args : {std::vector<std::string>{"gba", "debug.gba", "out.gba"},
                                                     {"--fix-logo", "gba", "debug.gba", "out.gba"}})
            EXPECT_EQ(run(args).out, banner + "Opening file: \"debug.gba\"\n\n" + sound)
                << int{c.at_9c} << args[0];
        EXPECT_EQ(run({"auto", "debug.gba", "out.gba"}).out,
                  banner + "Opening file: \"debug.gba\"\nDetected console: gba\n\n" + sound);
        // A wrong logo byte beside them: the logo is written, those bits as the file has them.
        bytes broken = image;
        broken[0x10] ^= 0x40;
        write_file(path("debug.gba"), broken);
        EXPECT_EQ(run({"gba", "debug.gba", "out.gba"}).out,
                  banner + "Opening file: \"debug.gba\"\n\n" +
                      "Nintendo logo at ROM location 0x04-0x9f differs in 1 of 156 bytes: --fix-logo gba "
                      "repairs it\n\nData not changed: --fix-logo gba repairs the logo first\n");
        const run_result r = run({"--fix-logo", "gba", "debug.gba", "out.gba"});
        EXPECT_TRUE(r.out.starts_with(banner + "Opening file: \"debug.gba\"\n\n" + logo_line + updating))
            << r.out;
        EXPECT_EQ(read_file(path("out.gba")), image) << int{c.at_9c};
        ::unlink(path("out.gba").c_str());
    }
}

TEST_F(game_boy_advance, fix_logo_on_an_image_too_short_for_the_header_finds_none) {
    bytes image = gba_image();
    image[0x04] = 0;
    // The damaged logo is still there in full, but one missing header byte is enough: the image
    // counts as having no header, so the repair is not tried and no output is written.
    image.resize(0xBD);
    write_file(path("x.gba"), image);
    EXPECT_EQ(run({"--fix-logo", "gba", "x.gba", "out.gba"}).out,
              banner + "Opening file: \"x.gba\"\n" + not_found);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"x.gba"});
}

}  // namespace
