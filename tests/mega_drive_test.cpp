// Mega Drive / Genesis and 32X images end to end.
#include <unistd.h>

#include <gtest/gtest.h>

#include "image_builders.hpp"
#include "support.hpp"

namespace {

using namespace test;

// Each test writes a Mega Drive image, runs the tool on it and compares the report and any output
// file with expected values. The checksum is a 16-bit sum of big-endian words from offset 0x200 up
// to a size taken from the ROM range in the header, so many tests change that range and derive the
// expected sum afterwards. The SMD tests repeat this on interleaved files, where the same image
// bytes lie at other file offsets.
const std::string not_found =
    "Header data not found at ROM location 0x100. Most likely not a Genesis/Mega Drive/32X ROM.\n";

// The checksum is big-endian, so its high byte is at 0x18E.
unsigned stored(const bytes& image) { return image[0x18E] << 8 | image[0x18F]; }

class mega_drive : public scratch_test {};

TEST_F(mega_drive, correct_images_are_left_alone_and_32x_is_told_apart) {
    for (const bool is_32x : {false, true}) {
        const bytes image = md_image(0x20000, is_32x);
        write_file(path("game.md"), image);
        // With no output name given, the tool derives game_fixed.md and prints it on an outROM
        // line. The runs that name their output expect no such line.
        const run_result r = run({is_32x ? "32x" : "gen", "game.md"});
        EXPECT_EQ(r.out, banner + "outROM: game_fixed.md\nOpening file: \"game.md\"\n" +
                             (is_32x ? "Processing SEGA 32X ROM\n" : "Processing SEGA Genesis/Mega Drive ROM\n") +
                             "Calculating ROM checksum for 131072 bytes\n" +
                             rom_checksum_lines(stored(image), stored(image)) +
                             "\nData not changed, there's nothing to write\n");
    }
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.md"});
}

TEST_F(mega_drive, a_wrong_checksum_is_repaired_in_its_two_bytes_only) {
    const bytes good = md_image(0x8000);
    bytes broken = good;
    // 0x8001 flips the top bit of the high byte and the lowest bit of the low byte, so both bytes
    // need rewriting and each can be checked.
    put_be16(broken, 0x18E, stored(good) ^ 0x8001);
    write_file(path("game.bin"), broken);
    const run_result r = run({"md", "game.bin", "fixed.bin"});
    EXPECT_EQ(r.out, banner + "Opening file: \"game.bin\"\nProcessing SEGA Genesis/Mega Drive ROM\n"
                              "Calculating ROM checksum for 32768 bytes\n" +
                         rom_checksum_lines(stored(broken), stored(good)) + "\nWriting ROM file \"fixed.bin\"\n");
    EXPECT_EQ(read_file(path("fixed.bin")), good);
    EXPECT_EQ(differing_offsets(broken, good), (std::vector<std::size_t>{0x18E, 0x18F}));
}

TEST_F(mega_drive, the_signature_may_start_anywhere_from_0x100_to_0x10b) {
    struct signature_case {
        std::size_t at;
        bool found;
    };
    // At 0x10C the four letters still fit in the 16 blanked bytes, so it is the start position
    // that is rejected, not a cut-off name.
    for (const signature_case c : {signature_case{0x101, true}, {0x10B, true}, {0x10C, false}}) {
        bytes image = md_image(0x1000);
        // The old signature is blanked first, otherwise it would still be found. Bytes below 0x200
        // are not summed, so the stored checksum stays right.
        put_text(image, 0x100, "                ");
        put_text(image, c.at, "SEGA");
        write_file(path("s.md"), image);
        const run_result r = run({"md", "s.md", "out.md"});
        if (c.found)
            EXPECT_TRUE(r.out.ends_with("\nData not changed, there's nothing to write\n")) << r.out;
        else
            EXPECT_EQ(r.out, banner + "Opening file: \"s.md\"\n" + not_found);
    }
}

TEST_F(mega_drive, images_too_short_for_the_header_are_not_read) {
    bytes image = md_image(0x1000);
    // The end address takes up 0x1A4 to 0x1A7, so a length of 0x1A7 lacks just its last byte.
    image.resize(0x1A7);  // "SEGA" present, the ROM end address cut short
    for (const bytes& short_image : {image, bytes{}}) {
        write_file(path("short.md"), short_image);
        const run_result r = run({"md", "short.md"});
        EXPECT_EQ(r.out, banner + "outROM: short_fixed.md\nOpening file: \"short.md\"\n" + not_found);
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"short.md"});
}

TEST_F(mega_drive, the_rom_range_sets_the_summed_size) {
    // printed is end - start + 1 in 32-bit arithmetic, limited to 0x400000. For start 0xFFFFFFFF
    // and end 0 this wraps to 2; for start 0x100 and end 0 it wraps to 0xFFFFFF01 and is cut to
    // 4194304.
    struct range_case {
        std::uint32_t start, end;
        std::size_t image_size;
        int printed;
    };
    const range_case cases[] = {
        {0, 0x7FFFF, 0x80000, 524288},
        {0x1000, 0x0FFF, 0x1000, 0},              // span 0
        {0, 0, 0x1000, 1},
        {0, 0x1FF, 0x1000, 512},                  // span 0x200: nothing summed
        {0, 0x200, 0x1000, 513},                  // one word, its low byte at offset 0x201
        {0, 0x202, 0x1000, 515},                  // odd: the second word uses byte 0x203
        {0xFFFFFFFF, 0, 0x1000, 2},               // wraps to a span of 2
        {0x100, 0, 0x1000, 4194304},              // wraps past the limit
        {0xFFC00001, 0, 0x1000, 4194304},         // wraps to exactly 0x400000
        {0xFFC00002, 0, 0x1000, 4194303},         // wraps below the limit, used as it is
        {0, 0xFFFFF, 0x2001, 1048576},            // far past the end: missing bytes count as 0
        {0, 0x2000, 0x2001, 8193},                // odd: the last low byte lies past the end
        {0, 0x7FFFFF, 0x500000, 4194304},         // capped at 4 MiB
    };
    for (const range_case& c : cases) {
        bytes image = md_image(c.image_size);
        put_be32(image, 0x1A0, c.start);
        put_be32(image, 0x1A4, c.end);
        put_be16(image, 0x18E, 0x1234);
        // The range has to be in place before this call, because the expected sum depends on it.
        const unsigned expected = md_expected_checksum(image);
        write_file(path("r.md"), image);
        const run_result r = run({"md", "r.md", "out.md"});
        EXPECT_EQ(r.out, banner + "Opening file: \"r.md\"\nProcessing SEGA Genesis/Mega Drive ROM\n"
                                  "Calculating ROM checksum for " +
                             std::to_string(c.printed) + " bytes\n" + rom_checksum_lines(0x1234, expected) +
                             "\nWriting ROM file \"out.md\"\n")
            << std::hex << c.start << ".." << c.end;
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(mega_drive, spans_up_to_0x200_sum_to_zero) {
    bytes image = md_image(0x1000);
    // The range 0x10 to 0x20F spans 0x200 bytes. The start address affects only that length and
    // not where summing begins, so nothing is summed although the end address lies past 0x200.
    put_be32(image, 0x1A0, 0x10);
    put_be32(image, 0x1A4, 0x20F);
    put_be16(image, 0x18E, 0);
    write_file(path("z.md"), image);
    const run_result r = run({"md", "z.md", "out.md"});
    EXPECT_TRUE(r.out.ends_with("Calculating ROM checksum for 512 bytes\n" + rom_checksum_lines(0, 0) +
                                "\nData not changed, there's nothing to write\n"))
        << r.out;
}

TEST_F(mega_drive, the_last_word_of_an_odd_span_takes_its_low_byte_from_offset_size) {
    bytes image = md_image(0x1000);
    std::fill(image.begin() + 0x200, image.end(), 0);
    image[0x200] = 0x01;
    image[0x201] = 0x02;
    image[0x202] = 0x10;
    image[0x203] = 0x20;  // one past the range, yet part of the last word
    image[0x204] = 0x40;  // not summed
    // The size is 0x203, so the words at 0x200 and 0x202 are summed: 0x0102 + 0x1020 = 0x1122.
    // Dropping the last low byte would give 0x1102.
    put_be32(image, 0x1A4, 0x202);
    put_be16(image, 0x18E, 0);
    write_file(path("odd.md"), image);
    const run_result r = run({"md", "odd.md", "out.md"});
    EXPECT_NE(r.out.find("Calculating ROM checksum for 515 bytes\n" + rom_checksum_lines(0, 0x1122)),
              std::string::npos)
        << r.out;
}

TEST_F(mega_drive, an_interleaved_smd_image_is_read_and_written_back_interleaved) {
    struct smd_case {
        std::size_t size;
        bool is_32x;
    };
    // One block, the smallest SMD file; and from 1 MiB on, a copy in large pages.
    for (const auto& [size, is_32x] : {smd_case{0x4000, false}, smd_case{0x20000, false}, smd_case{0x20000, true},
                                       smd_case{0x100000, false}}) {
        const bytes good = md_image(size, is_32x);
        const std::string head = banner + "Opening file: \"game.smd\"\nReading interleaved SMD image\n" +
                                 (is_32x ? "Processing SEGA 32X ROM\n" : "Processing SEGA Genesis/Mega Drive ROM\n") +
                                 "Calculating ROM checksum for " + std::to_string(size) + " bytes\n";
        write_file(path("game.smd"), smd_interleave(good));
        const run_result sound = run({"md", "game.smd", "out.smd"});
        EXPECT_EQ(sound.out, head + rom_checksum_lines(stored(good), stored(good)) +
                                 "\nData not changed, there's nothing to write\n");
        // This holds in later rounds only because each round ends by deleting out.smd.
        EXPECT_FALSE(exists(path("out.smd")));

        bytes broken = good;
        put_be16(broken, 0x18E, stored(good) ^ 0x8001);
        write_file(path("game.smd"), smd_interleave(broken));
        const run_result fixed = run({"md", "game.smd", "out.smd"});
        EXPECT_EQ(fixed.out, head + rom_checksum_lines(stored(broken), stored(good)) +
                                 "\nWriting ROM file \"out.smd\"\n");
        // The output keeps the input's layout: it must equal the interleaved good image, not the
        // plain one.
        EXPECT_EQ(read_file(path("out.smd")), smd_interleave(good));
        const run_result checked = run({"--check", "--brief", "md", "out.smd"});
        EXPECT_EQ(checked.out, "out.smd: OK\n" + summary(1, 0, 0, 0, 0)) << size;
        // In place the field's two bytes lie 8 KiB apart in the file.
        const run_result in_place = run({"md", "game.smd", "game.smd"});
        EXPECT_EQ(in_place.status, 0);
        EXPECT_EQ(read_file(path("game.smd")), smd_interleave(good));
        // After 512 leading bytes, a block keeps its odd-offset bytes in the first 8 KiB and its
        // even-offset ones in the second. The low byte at 0x18F thus lands at 512 + 199 = 711 and
        // the high byte at 0x18E at 512 + 8192 + 199 = 8903.
        EXPECT_EQ(differing_offsets(smd_interleave(broken), smd_interleave(good)),
                  (std::vector<std::size_t>{512 + 0x18F / 2, 512 + 8192 + 0x18E / 2}));
        ::unlink(path("out.smd").c_str());
    }
}

TEST_F(mega_drive, a_file_of_smd_size_is_taken_as_it_stands_unless_it_is_interleaved) {
    // Plain images of an SMD file's length are plain images.
    const bytes plain = md_image(0x8200);
    write_file(path("game.bin"), plain);
    EXPECT_EQ(run({"md", "game.bin", "out.bin"}).out,
              banner + "Opening file: \"game.bin\"\nProcessing SEGA Genesis/Mega Drive ROM\n"
                       "Calculating ROM checksum for 33280 bytes\n" +
                  rom_checksum_lines(stored(plain), stored(plain)) + "\nData not changed, there's nothing to write\n");
    // Neither a plain nor an interleaved image.
    bytes neither(0x8200);
    fill_pattern(neither);
    write_file(path("game.bin"), neither);
    EXPECT_EQ(run({"md", "game.bin", "out.bin"}).out, banner + "Opening file: \"game.bin\"\n" + not_found);
    // An interleaved image one block short of the SMD rule is not de-interleaved.
    bytes one_block = smd_interleave(md_image(0x4000));
    // Dropping the last byte leaves 16895 bytes, which is no longer 512 plus whole 16 KiB blocks,
    // so the interleaved header stays unrecognised.
    one_block.pop_back();
    write_file(path("game.bin"), one_block);
    EXPECT_EQ(run({"md", "game.bin", "out.bin"}).out, banner + "Opening file: \"game.bin\"\n" + not_found);
    // None of the three runs may create out.bin, whether the image was sound or had no header.
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.bin"});
}

}  // namespace
