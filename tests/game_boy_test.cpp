// Game Boy, Game Boy Color and Super Game Boy images end to end.
#include <gtest/gtest.h>
#include <unistd.h>

#include "image_builders.hpp"
#include "support.hpp"

namespace {

using namespace test;

// Reads two bytes, most significant first, the reverse of put_be16. No bounds are checked, so
// reading the checksum at 0x14E needs an image of at least 0x150 bytes.
unsigned be16(const bytes& image, std::size_t at) { return image[at] << 8 | image[at + 1]; }

// The lines a run prints for an image whose correct form is `fixed`.
std::string report(const std::string& variant, const bytes& source, const bytes& fixed) {
    // The stored values come from `source` and the computed ones from `fixed`. Passing the same
    // image twice therefore gives the lines of a run that finds both checksums right.
    return "Processing " + variant + "\nCalculating header checksum\n" +
           header_byte_lines(source[0x14D], fixed[0x14D]) + "Calculating ROM checksum\n" +
           rom_checksum_lines(be16(source, 0x14E), be16(fixed, 0x14E));
}

const std::string not_found =
    "Nintendo logo not found at ROM location 0x0104-0x0133. Most likely not a Game Boy ROM.\n";

class game_boy : public scratch_test {};

// With one file argument the output name is derived from the input and announced in the outROM
// line. The directory listing at the end proves that the name was only announced and no file was
// created.
TEST_F(game_boy, a_correct_image_is_left_alone) {
    const bytes image = gb_image();
    write_file(path("game.gb"), image);
    const run_result r = run({"gb", "game.gb"});
    EXPECT_EQ(r.out, banner + "outROM: game_fixed.gb\nOpening file: \"game.gb\"\n" +
                         report("Game Boy ROM", image, image) +
                         "\nData not changed, there's nothing to write\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.gb"});
}

TEST_F(game_boy, a_repaired_header_checksum_is_part_of_the_global_sum) {
    const bytes good = gb_image(0x10000, 0x80, 0x03);
    bytes broken = good;
    // XOR with a nonzero value always changes the byte, so the stored header checksum is certain
    // to be wrong whatever gb_image computed.
    broken[0x14D] ^= 0x5A;
    // The global checksum is right for the broken source: only the repaired
    // header byte can make it differ.
    put_be16(broken, 0x14E, gb_global_sum(broken));
    write_file(path("game.gbc"), broken);
    const run_result r = run({"gb", "game.gbc", "fixed.gbc"});
    EXPECT_EQ(r.out, banner + "Opening file: \"game.gbc\"\n" +
                         report("Game Boy ROM with Game Boy Color & Super Game Boy Support", broken, good) +
                         "\nWriting ROM file \"fixed.gbc\"\n");
    EXPECT_EQ(r.status, 0);
    const bytes written = read_file(path("fixed.gbc"));
    EXPECT_EQ(written, good);
    // Only the header checksum at 0x14D and the global checksum at 0x14E-0x14F may differ. The
    // offset is printed on failure to show which other byte was touched.
    for (std::size_t at : differing_offsets(broken, written)) EXPECT_TRUE(at >= 0x14D && at <= 0x14F) << at;
    EXPECT_EQ(read_file(path("game.gbc")), broken);
}

TEST_F(game_boy, the_header_checksum_counts_each_byte_plus_one) {
    // Bytes 0x134-0x14C all zero: 25 decrements give 0xE7.
    bytes image = gb_image(0x8000);
    std::fill(image.begin() + 0x134, image.begin() + 0x14D, 0);
    gb_fix(image);
    ASSERT_EQ(image[0x14D], 0xE7);
    // Cleared after gb_fix, so the stored byte disagrees with 0xE7 while the global checksum
    // already counts 0xE7. Putting the header byte back is then the whole repair.
    image[0x14D] = 0;
    write_file(path("z.gb"), image);
    const run_result r = run({"gb", "z.gb"});
    EXPECT_NE(r.out.find("Header Checksum in header (0x00) does not match calculated checksum (0xe7)\n"
                         "Updating data\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(path("z_fixed.gb"))[0x14D], 0xE7);
}

// Each image is built with correct checksums, so the runs differ only in the line naming the
// variant. The table includes flag pairs for which no such line is printed.
TEST_F(game_boy, variant_line_follows_the_color_and_sgb_flags) {
    struct variant_case {
        std::uint8_t color, sgb;
        const char* line;  // nullptr: no variant line
    };
    const variant_case cases[] = {
        {0x00, 0x00, "Game Boy ROM"},
        {0x00, 0x03, "Super Game Boy ROM"},
        {0x40, 0x03, "Super Game Boy ROM"},
        {0xFF, 0x03, "Super Game Boy ROM"},
        {0x80, 0x00, "Game Boy ROM with Game Boy Color Support"},
        {0x80, 0x03, "Game Boy ROM with Game Boy Color & Super Game Boy Support"},
        {0xC0, 0x00, "Game Boy Color ROM"},
        {0xC0, 0x03, nullptr},
        {0x00, 0x01, nullptr},
        {0x40, 0x00, nullptr},
    };
    for (const variant_case& c : cases) {
        const bytes image = gb_image(0x8000, c.color, c.sgb);
        write_file(path("v.gb"), image);
        const run_result r = run({"sgb", "v.gb", "out.gb"});
        std::string expected = report(c.line ? c.line : "", image, image);
        // With an empty variant, report starts with "Processing " and a newline. Cutting exactly
        // that prefix leaves the checksum lines, which are still expected when no variant is
        // named.
        if (!c.line) expected.erase(0, std::string("Processing \n").size());
        EXPECT_EQ(r.out, banner + "Opening file: \"v.gb\"\n" + expected +
                             "\nData not changed, there's nothing to write\n")
            << int{c.color} << "/" << int{c.sgb};
    }
    // An output name was given in each run, yet out.gb must not exist: a correct image is not
    // copied to it.
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"v.gb"});
}

TEST_F(game_boy, too_short_for_the_header_means_no_checksums_and_no_file) {
    bytes short_image = gb_image();
    // The header ends at 0x14F, so 0x150 bytes are the least that hold it. At 0x14F bytes the low
    // byte of the global checksum is gone, and the run reports the logo as not found although all
    // 48 bytes of it are there.
    short_image.resize(0x14F);  // logo intact, checksum bytes missing
    // The other two sizes are an empty file and one that ends exactly where the logo would begin.
    const bytes cases[] = {short_image, bytes{}, bytes(0x104, 0)};
    for (const bytes& image : cases) {
        write_file(path("x.gb"), image);
        const run_result r = run({"gb", "x.gb"});
        EXPECT_EQ(r.out, banner + "outROM: x_fixed.gb\nOpening file: \"x.gb\"\n" + not_found) << image.size();
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"x.gb"});
}

const std::string logo_repaired =
    "Nintendo logo at ROM location 0x0104-0x0133 does not match the one the console checks\nUpdating data\n";

TEST_F(game_boy, fix_logo_writes_the_logo_and_sums_it_in_the_global_checksum) {
    // One wrong logo byte, the checksums right for the image as it is.
    struct logo_case {
        std::size_t at;
        std::uint8_t value;
        std::size_t size;
        const char* key;
    };
    const logo_case cases[] = {
        {0x104, 0x00, 0x8000, "gb"},
        {0x11B, 0xFF, 0x8000, "gbc"},
        {0x133, 0x3F, 0x10000, "gbx"},
        {0x120, 0xCE, 0x150, "sgb"},
    };
    for (const logo_case& c : cases) {
        const bytes good = gb_image(c.size);
        bytes broken = good;
        broken[c.at] = c.value;
        gb_fix(broken);
        // What any logo fixer makes of it: the logo the boot program compares, then both checksums.
        bytes fixer = broken;
        std::copy(std::begin(gb_logo), std::end(gb_logo), fixer.begin() + 0x104);
        gb_fix(fixer);
        ASSERT_EQ(fixer, good);
        write_file(path("game.gb"), broken);
        const run_result r = run({"--fix-logo", c.key, "game.gb"});
        EXPECT_EQ(r.out, banner + "outROM: game_fixed.gb\nOpening file: \"game.gb\"\n" + logo_repaired +
                             report("Game Boy ROM", broken, good) + "\nWriting ROM file \"game_fixed.gb\"\n")
            << c.at;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(path("game_fixed.gb")), good) << c.at;
        // In place: the logo and the global checksum are the bytes written.
        EXPECT_EQ(run({"--fix-logo", c.key, "game.gb", "game.gb"}).status, 0);
        EXPECT_EQ(read_file(path("game.gb")), good) << c.at;
        // Without the flag the logo is said, nothing is checked and nothing written: a copy would not start.
        write_file(path("game.gb"), broken);
        const run_result unasked = run({c.key, "game.gb", "out.gb"});
        EXPECT_EQ(unasked.out,
                  banner + "Opening file: \"game.gb\"\n" +
                      "Nintendo logo at ROM location 0x0104-0x0133 differs in 1 of 48 bytes: --fix-logo gb repairs "
                      "it\n\nData not changed: --fix-logo gb repairs the logo first\n");
        EXPECT_EQ(unasked.status, 1);
        ::unlink(path("game_fixed.gb").c_str());
    }
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.gb"});
}

TEST_F(game_boy, fix_logo_leaves_a_right_logo_and_a_short_image_alone) {
    const bytes good = gb_image(0x8000, 0x80);
    write_file(path("good.gb"), good);
    const run_result plain = run({"gb", "good.gb"});
    const run_result asked = run({"--fix-logo", "gb", "good.gb"});
    // Asking for a logo repair that is not needed must not add or change a single line of output.
    EXPECT_EQ(asked.out, plain.out);
    EXPECT_TRUE(asked.out.ends_with("\nData not changed, there's nothing to write\n")) << asked.out;
    // One byte short of the header: not found, with or without the flag.
    bytes short_image = gb_image(0x150);
    // The logo is damaged as well as the image cut short, so a repair that skipped the length
    // check would have something to write and would show up in the listing.
    short_image[0x104] = 0;
    short_image.pop_back();
    write_file(path("short.gb"), short_image);
    EXPECT_EQ(run({"--fix-logo", "gb", "short.gb"}).out,
              banner + "outROM: short_fixed.gb\nOpening file: \"short.gb\"\n" + not_found);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"good.gb", "short.gb"}));
}

// A key says what the image must be: the Game Boy's sums and logo are never
// written into an image that holds no Game Boy header, or that another
// family's detection takes for its own.
TEST_F(game_boy, a_key_writes_nothing_into_another_familys_image) {
    const bytes snes = snes_image(256 * 1024, 0x7F00, 0x20, 0x08);
    const bytes gb = gb_image();
    const bytes gba = gba_image();
    write_file(path("game.sfc"), snes);
    write_file(path("game.gb"), gb);
    write_file(path("game.gba"), gba);
    const run_result sums = run({"gb", "game.sfc"});
    EXPECT_EQ(sums.out, banner + "outROM: game_fixed.sfc\nOpening file: \"game.sfc\"\n" + not_found);
    struct refusal {
        std::vector<std::string> args;
        std::string out;
    };
    const refusal cases[] = {
        {{"--fix-logo", "gb", "game.sfc"},
         "outROM: game_fixed.sfc\nOpening file: \"game.sfc\"\n"
         "Not repaired: the image is a SNES image, not a Game Boy one\n"},
        {{"--fix-logo", "gb", "game.gba", "out.gb"},
         "Opening file: \"game.gba\"\nNot repaired: the image is a Game Boy Advance image, not a Game Boy one\n"},
        {{"--plain", "--fix-logo", "gba", "game.gb", "out.gba"},
         "Opening file: \"game.gb\"\nNot repaired: the image is a Game Boy image, not a Game Boy Advance one\n"},
    };
    for (const refusal& c : cases) {
        const run_result r = run(c.args);
        EXPECT_EQ(r.out, banner + c.out) << c.args[2];
        EXPECT_EQ(r.status, 1) << c.args[2];
    }
    EXPECT_EQ(read_file(path("game.sfc")), snes);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"game.gb", "game.gba", "game.sfc"}));
}

TEST_F(game_boy, the_smallest_image_that_holds_the_header_is_checked) {
    bytes image = gb_image(0x150);
    // This is the last byte of a 0x150-byte image and the low half of the global checksum. That
    // field is left out of its own sum, so the repair must give back exactly what gb_image builds.
    image[0x14F] ^= 0x10;
    write_file(path("tiny.gb"), image);
    const run_result r = run({"gb", "tiny.gb", "tiny.out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path("tiny.out")), gb_image(0x150));
}

}  // namespace
