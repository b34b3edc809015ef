// Game Boy Advance images end to end.
#include <gtest/gtest.h>

#include "image_builders.hpp"
#include "support.hpp"

namespace {

using namespace test;

const std::string not_found =
    "\nNintendo logo not found at ROM location 0x04-0x9f. Most likely not a Game Boy Advance ROM.\n";

class game_boy_advance : public scratch_test {};

TEST_F(game_boy_advance, a_correct_image_is_left_alone) {
    const bytes image = gba_image();
    write_file(path("game.gba"), image);
    const run_result r = run({"gba", "game.gba"});
    EXPECT_EQ(r.out, banner + "outROM: game_fixed.gba\nOpening file: \"game.gba\"\n\nProcessing Game Boy Advance ROM\n" +
                         complement_byte_lines(image[0xBD], image[0xBD]) +
                         "\nData not changed, there's nothing to write\n");
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.gba"});
}

TEST_F(game_boy_advance, all_zero_header_bytes_give_0xe7_and_only_the_complement_changes) {
    bytes image = gba_image();
    std::fill(image.begin() + 0xA0, image.begin() + 0xBE, 0);
    write_file(path("zero.gba"), image);
    const run_result r = run({"gba", "zero.gba", "out.gba"});
    EXPECT_EQ(r.out, banner + "Opening file: \"zero.gba\"\n\nProcessing Game Boy Advance ROM\n" +
                         complement_byte_lines(0x00, 0xE7) + "\nWriting ROM file \"out.gba\"\n");
    const bytes written = read_file(path("out.gba"));
    EXPECT_EQ(differing_offsets(image, written), std::vector<std::size_t>{0xBD});
    EXPECT_EQ(written[0xBD], 0xE7);
}

TEST_F(game_boy_advance, no_logo_or_too_short_for_the_header_prints_the_empty_line_then_not_found) {
    bytes last_logo_byte = gba_image();
    last_logo_byte[0x9F] ^= 0x80;
    bytes short_image = gba_image();
    short_image.resize(0xBD);  // logo intact, complement byte missing
    for (const bytes& image : {last_logo_byte, short_image, bytes{}}) {
        write_file(path("x.gba"), image);
        const run_result r = run({"gba", "x.gba", "out.gba"});
        EXPECT_EQ(r.out, banner + "Opening file: \"x.gba\"\n" + not_found) << image.size();
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"x.gba"});
}

}  // namespace
