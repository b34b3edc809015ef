// WonderSwan and WonderSwan Color images end to end.
#include <gtest/gtest.h>
#include <unistd.h>

#include "image_builders.hpp"
#include "support.hpp"

namespace {

using namespace test;

const std::string not_found =
    "WonderSwan footer not found at the end of the ROM. Most likely not a WonderSwan ROM.\n";

// The checksum is little-endian, its low byte at size - 2 and its high byte last, so an image
// ending in 0x34 0x12 gives 0x1234. The image must hold at least two bytes, or the index wraps
// around.
unsigned stored(const bytes& image) { return image[image.size() - 2] | image[image.size() - 1] << 8; }

class wonderswan : public scratch_test {};

TEST_F(wonderswan, mono_and_colour_images_are_checked_and_repaired_in_their_last_two_bytes) {
    struct colour_case {
        std::uint8_t colour;
        const char* line;
    };
    // The processing line follows the image's colour byte, not the key: for colour 1 the key ws
    // still expects the Color line, and auto reports ws for both.
    for (const colour_case c :
         {colour_case{0, "Processing WonderSwan ROM\n"}, {1, "Processing WonderSwan Color ROM\n"}}) {
        const bytes good = ws_image(0x20000, c.colour);
        bytes broken = good;
        // The high checksum byte is outside the sum, so the computed value stays stored(good)
        // while the stored one differs from it in the bits 0x2100.
        broken[good.size() - 1] ^= 0x21;
        // 0x20000 is 131072 bytes; the two that hold the checksum are left out.
        const std::string summed = "Calculating ROM checksum for 131070 bytes\n";
        write_file(path("game.ws"), good);
        EXPECT_EQ(run({"ws", "game.ws"}).out, banner + "outROM: game_fixed.ws\nOpening file: \"game.ws\"\n" +
                                                  c.line + summed +
                                                  rom_checksum_lines(stored(good), stored(good)) +
                                                  "\nData not changed, there's nothing to write\n");
        write_file(path("game.ws"), broken);
        // out.ws is removed after each key, so no key can pass on the file of the one before.
        for (const std::string key : {"ws", "wsc", "auto"}) {
            const std::string head = "Opening file: \"game.ws\"\n" +
                                     std::string{key == "auto" ? "Detected console: ws\n" : ""} + c.line +
                                     summed;
            const run_result fixed = run({key, "game.ws", "out.ws"});
            EXPECT_EQ(fixed.out, banner + head + rom_checksum_lines(stored(broken), stored(good)) +
                                     "\nWriting ROM file \"out.ws\"\n")
                << key;
            EXPECT_EQ(read_file(path("out.ws")), good);
            const run_result check = run({"--check", key, "game.ws"});
            EXPECT_EQ(check.out, banner + head + "ROM checksum in header (" + hex(stored(broken), 4) +
                                     ") does not match calculated checksum (" + hex(stored(good), 4) +
                                     ")\n\nCheck FAILED: 1 checksum field differs\n" + summary(0, 1, 0, 0, 0))
                << key;
            ::unlink(path("out.ws").c_str());
        }
        EXPECT_EQ(run({"wsc", "game.ws", "game.ws"}).status, 0);
        EXPECT_EQ(read_file(path("game.ws")), good);
        EXPECT_EQ(differing_offsets(broken, good), std::vector<std::size_t>{good.size() - 1});
    }
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.ws"});
}

TEST_F(wonderswan, the_declared_rom_size_does_not_change_what_is_summed) {
    for (const std::uint8_t code : {0x00, 0x0B}) {
        bytes image = ws_image(0x30000, 0);
        // Byte 10 of the 16-byte footer is the size code, here at offset 0x2FFFA. It is summed
        // itself, so ws_fix has to run after the change for the verdict to be OK.
        image[image.size() - 16 + 10] = code;
        ws_fix(image);
        write_file(path("game.wsc"), image);
        EXPECT_EQ(run({"--check", "--brief", "ws", "game.wsc"}).out,
                  "game.wsc: OK\n" + summary(1, 0, 0, 0, 0))
            << int{code};
    }
}

TEST_F(wonderswan, the_footer_rules_decide_what_is_a_wonderswan_image) {
    struct footer_case {
        const char* name;
        std::size_t at;  // into the footer
        std::uint8_t value;
        bool found;
    };
    // In the maintenance byte 0xF0 passes and 0x08 does not. Colour 2, size code 0x0C and mapper 2
    // each lie one past a value these tests accept: 1, 0x0B and 1.
    const footer_case cases[] = {
        {"no far jump", 0, 0xE9, false},
        {"maintenance high bits", 5, 0xF0, true},
        {"maintenance low bits", 5, 0x08, false},
        {"colour 2", 7, 0x02, false},
        {"size code 0x0c", 10, 0x0C, false},
        {"mapper 1", 13, 0x01, true},
        {"mapper 2", 13, 0x02, false},
    };
    for (const footer_case& c : cases) {
        bytes image = ws_image();
        image[image.size() - 16 + c.at] = c.value;
        // With the checksum made right again, a refusal can only come from the footer rule, and an
        // accepted image has nothing to write.
        ws_fix(image);
        write_file(path("x.ws"), image);
        const run_result r = run({"ws", "x.ws", "out.ws"});
        if (c.found)
            EXPECT_TRUE(r.out.ends_with("\nData not changed, there's nothing to write\n")) << c.name << "\n"
                                                                                           << r.out;
        else
            EXPECT_EQ(r.out, banner + "Opening file: \"x.ws\"\n" + not_found) << c.name;
    }
    bytes longer = ws_image();
    longer.insert(longer.begin(), 16, 0xFF);  // the footer still last, the length no longer whole 64 KiB
    // The second image is as long as a footer but no whole 64 KiB, and the third has no bytes at
    // all; both must end in the ordinary message.
    for (const bytes& image : {longer, bytes(16, 0xEA), bytes{}}) {
        write_file(path("x.ws"), image);
        EXPECT_EQ(run({"ws", "x.ws", "out.ws"}).out, banner + "Opening file: \"x.ws\"\n" + not_found)
            << image.size();
    }
    // Each run named out.ws, but neither a refusal nor an unchanged image creates it.
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"x.ws"});
}

}  // namespace
