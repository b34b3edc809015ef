// Master System, Mark III and Game Gear images end to end.
#include <algorithm>

#include <gtest/gtest.h>
#include <unistd.h>

#include "image_builders.hpp"
#include "support.hpp"

namespace {

using namespace test;

const std::string not_found =
    "Header data not found at ROM location 0x1ff0 ,0x3ff0, or 0x7ff0. Most likely not a Mark III/Master "
    "System/Game Gear ROM.\n";

// location is the start of the 16-byte header; the checksum lies 10 bytes in, low byte first, so a
// header at 0x7FF0 has it at 0x7FFA.
unsigned stored(const bytes& image, std::size_t location) {
    return image[location + 10] | image[location + 11] << 8;
}

// size is the number of bytes the header declares, which can be more or less than the file's
// length.
std::string checksum_report(int size, unsigned in_header, unsigned computed) {
    return "Processing Master System ROM\nProcessing checksum for Master System ROM\n"
           "Calculating ROM checksum for " +
           std::to_string(size) + " bytes\n" + rom_checksum_lines(in_header, computed);
}

class master_system : public scratch_test {
protected:
    // Each call overwrites game.sms, but an out.sms from an earlier call in the same test stays in
    // the folder.
    run_result run_on(const bytes& image) {
        write_file(path("game.sms"), image);
        return run({"sms", "game.sms", "out.sms"});
    }
    std::string opening = banner + "Opening file: \"game.sms\"\n";
};

TEST_F(master_system, a_correct_image_is_left_alone) {
    const bytes image = sms_image(0x8000, 0x7FF0, 0x4C);
    const run_result r = run_on(image);
    EXPECT_EQ(r.out, opening + checksum_report(32768, stored(image, 0x7FF0), stored(image, 0x7FF0)) +
                         "\nData not changed, there's nothing to write\n");
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.sms"});
}

TEST_F(master_system, a_wrong_checksum_is_repaired_little_endian) {
    for (const std::size_t location : {0x1FF0, 0x3FF0, 0x7FF0}) {
        const bytes good = sms_image(0x10000, location, 0x4E);
        bytes broken = good;
        put_le16(broken, location + 10, 0xBEEF);
        const run_result r = run_on(broken);
        EXPECT_EQ(r.out, opening + checksum_report(65536, 0xBEEF, stored(good, location)) +
                             "\nWriting ROM file \"out.sms\"\n");
        EXPECT_EQ(read_file(path("out.sms")), good);
        EXPECT_EQ(differing_offsets(broken, good), (std::vector<std::size_t>{location + 10, location + 11}));
        // The next image's header is another game's: its copy would not replace this one.
        ::unlink(path("out.sms").c_str());
    }
}

TEST_F(master_system, the_header_is_left_out_of_the_sum) {
    // Only the header bytes are non-zero: the sum is 0 whatever they hold.
    bytes image(0x8000, 0);
    put_text(image, 0x7FF0, "TMR SEGA");
    put_le16(image, 0x7FFA, 0x1111);
    // Size code C sums 32 KiB, whose last 16 bytes are the header. Counting them would add the
    // signature and the 0x1111, yet the expected sum is 0.
    image[0x7FFF] = 0x4C;
    const run_result r = run_on(image);
    EXPECT_EQ(r.out, opening + checksum_report(32768, 0x1111, 0) + "\nWriting ROM file \"out.sms\"\n");
}

TEST_F(master_system, an_8_kib_code_with_the_header_at_0x7ff0_subtracts_nothing) {
    // Size code A sums only offsets 0 to 0x1FFF, which gives 0x05 + 0x07 = 0x0C. The header lies
    // beyond that range, so taking its bytes off regardless would give a wrong sum.
    bytes image(0x8000, 0);
    image[0x0000] = 0x05;
    image[0x1FFF] = 0x07;
    image[0x2000] = 0x40;  // beyond the 8 KiB summed
    put_text(image, 0x7FF0, "TMR SEGA");
    image[0x7FFF] = 0x4A;
    const run_result r = run_on(image);
    EXPECT_EQ(r.out, opening + checksum_report(8192, 0, 0x0C) + "\nWriting ROM file \"out.sms\"\n");
}

TEST_F(master_system, a_size_beyond_the_image_counts_the_missing_bytes_as_zero) {
    bytes image = sms_image(0x8000, 0x7FF0, 0x40);  // declares 256 KiB
    const unsigned expected = stored(image, 0x7FF0);
    // Inverting all the bits makes the stored value differ from the right one whatever that is, so
    // a write is certain.
    put_le16(image, 0x7FFA, expected ^ 0xFFFF);
    const run_result r = run_on(image);
    EXPECT_EQ(r.out, opening + checksum_report(262144, expected ^ 0xFFFF, expected) +
                         "\nWriting ROM file \"out.sms\"\n");
    EXPECT_EQ(stored(read_file(path("out.sms")), 0x7FF0), expected);
}

TEST_F(master_system, every_size_code_sums_exactly_its_declared_bytes) {
    struct code_case {
        std::uint8_t code;
        std::size_t bytes;  // 0: the code is not accepted
    };
    const code_case cases[] = {
        {0x0, 0x40000}, {0x1, 0x80000}, {0x2, 0}, {0x3, 0}, {0x4, 0},      {0x5, 0},       {0x6, 0},       {0x7, 0},
        {0x8, 0},       {0x9, 0},       {0xA, 0x2000}, {0xB, 0x4000}, {0xC, 0x8000}, {0xD, 0}, {0xE, 0x10000}, {0xF, 0x20000},
    };
    for (const code_case& c : cases) {
        // Room past the declared size, whose bytes must not count.
        bytes image(std::max<std::size_t>(c.bytes, 0x8000) + 0x100, 0);
        fill_pattern(image);
        // The pattern fills the earlier locations too; a zero region there keeps them from being
        // taken for the header.
        for (std::size_t l : {0x1FF0, 0x3FF0}) image[l + 15] = 0x00;
        put_text(image, 0x7FF0, "TMR SEGA");
        image[0x7FFF] = static_cast<std::uint8_t>(0x40 | c.code);
        put_le16(image, 0x7FFA, 0);
        if (c.bytes == 0) {
            EXPECT_EQ(run_on(image).out, opening + not_found) << int{c.code};
            continue;
        }
        std::uint32_t sum = 0;
        // The 16 header bytes are skipped once the range reaches them. The 8 and 16 KiB sizes end
        // before 0x7FF0 and so have nothing to skip.
        for (std::size_t i = 0; i < c.bytes; ++i)
            if (c.bytes <= 0x7FFE || i < 0x7FF0 || i >= 0x8000) sum += image[i];
        sum &= 0xFFFF;
        // The stored checksum is 0, so a sum of 0 would count as correct and no file would be
        // written.
        ASSERT_NE(sum, 0u) << int{c.code};
        EXPECT_EQ(run_on(image).out, opening + checksum_report(static_cast<int>(c.bytes), 0, sum) +
                                         "\nWriting ROM file \"out.sms\"\n")
            << int{c.code};
        EXPECT_EQ(stored(read_file(path("out.sms")), 0x7FF0), sum) << int{c.code};
    }
}

TEST_F(master_system, only_a_signed_location_with_an_accepted_region_and_size_counts) {
    // Offsets in bytes_15 are absolute, such as 0x1FFF, whereas good_at and signed_rejected give
    // the start of a header.
    struct search_case {
        const char* name;
        std::size_t good_at;  // the signed Master System header; 0 for none
        std::vector<std::pair<std::size_t, std::uint8_t>> bytes_15;  // unsigned locations' byte 15
        std::size_t signed_rejected;  // a signed location whose byte 15 is rejected; 0 for none
    };
    const search_case cases[] = {
        // Homebrew whose byte 0x1FFF happens to read as Master System, 32 KiB.
        {"unsigned 0x1ff0", 0x7FF0, {{0x1FFF, 0x4C}, {0x3FFF, 0x4C}}, 0},
        {"signed but 48 KiB at 0x1ff0", 0x7FF0, {}, 0x1FF0},
        {"signed but region 2 at 0x3ff0", 0x7FF0, {}, 0x3FF0},
    };
    for (const search_case& c : cases) {
        bytes image(0x8000, 0);
        put_text(image, c.good_at, "TMR SEGA");
        image[c.good_at + 15] = 0x4C;
        for (const auto& [at, value] : c.bytes_15) image[at] = value;
        if (c.signed_rejected != 0) {
            put_text(image, c.signed_rejected, "TMR SEGA");
            // Each rejected header fails on one point alone: 0x4D has a good region but size code
            // D, and 0x2C has a good size code but region 2.
            image[c.signed_rejected + 15] = c.signed_rejected == 0x1FF0 ? 0x4D : 0x2C;
        }
        // The sum covers the bytes of the locations passed over.
        std::uint32_t sum = 0;
        // With 32 KiB declared, the sum is everything below the header. In the first case only the
        // two stray bytes count: 0x4C + 0x4C = 0x98.
        for (std::size_t i = 0; i < 0x7FF0; ++i) sum += image[i];
        ASSERT_NE(sum & 0xFFFF, 0u) << c.name;
        EXPECT_EQ(run_on(image).out,
                  opening + checksum_report(32768, 0, sum & 0xFFFF) + "\nWriting ROM file \"out.sms\"\n")
            << c.name;
    }
}

TEST_F(master_system, headers_that_are_not_accepted) {
    bytes code_d = sms_image(0x8000, 0x7FF0, 0x4D);  // 48 KiB is not a code the BIOS sums
    bytes region_2 = sms_image(0x8000, 0x7FF0, 0x2C);
    bytes region_8 = sms_image(0x8000, 0x7FF0, 0x8C);
    bytes too_short = sms_image(0x8000, 0x7FF0, 0x4C);
    // The first location's last byte is at 0x1FFF, so a file of 0x1FFF bytes is one short of
    // holding even that header.
    too_short.resize(0x1FFF);
    for (const bytes& image : {code_d, region_2, region_8, too_short, bytes{}}) {
        const run_result r = run_on(image);
        EXPECT_EQ(r.out, opening + not_found) << image.size();
        // A missing header is reported but is not an error in this mode, so the status stays 0.
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.sms"});
}

TEST_F(master_system, mark_iii_and_game_gear_are_reported_without_a_checksum) {
    const std::pair<std::uint8_t, std::string> cases[] = {
        {0x3C, "This is a Japanese Mark III ROM. There's no checksum to calculate\n"},
        {0x5C, "This is a Japanese Game Gear ROM. There's no checksum to calculate\n"},
        {0x6C, "This is a Non-Japanese Game Gear ROM. There's no checksum to calculate\n"},
        {0x7C, "This is a Non-Japanese (alt) Game Gear ROM. There's no checksum to calculate\n"},
    };
    for (const auto& [region_size, line] : cases) {
        bytes image = sms_image(0x8000, 0x7FF0, region_size);
        // The checksum bytes hold an arbitrary value, which must be neither reported nor repaired.
        put_le16(image, 0x7FFA, 0xDEAD);
        EXPECT_EQ(run_on(image).out, opening + line);
    }
    // Without the signature neither is a header.
    for (const std::uint8_t region_size : {0x3C, 0x6C}) {
        bytes unsigned_image = sms_image(0x8000, 0x7FF0, region_size);
        put_text(unsigned_image, 0x7FF0, "NOTSEGA!");
        EXPECT_EQ(run_on(unsigned_image).out, opening + not_found) << int{region_size};
    }
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.sms"});
}

TEST_F(master_system, files_that_only_look_like_mark_iii_are_not_found) {
    // A 48 KiB image with no header whose byte 0x3FFF is 0x3F, and a text file.
    bytes no_header(0xC000, 0);
    fill_pattern(no_header);
    // Zeroing the first byte of each location rules out the signature, whatever the pattern put
    // there.
    for (std::size_t l : {0x1FF0, 0x3FF0, 0x7FF0}) no_header[l] = 0;
    no_header[0x1FFF] = 0x00;
    no_header[0x3FFF] = 0x3F;
    std::string text;
    // The numbers 1 to 3000, each with a newline, take 13893 bytes. That covers the location at
    // 0x1FF0 but ends before 0x3FF0, so only the first one can mislead the search.
    for (int i = 1; i <= 3000; ++i) text += std::to_string(i) + "\n";
    const bytes numbers(text.begin(), text.end());
    ASSERT_EQ(numbers[0x1FFF], 0x30);  // region 3, 256 KiB: once taken for Mark III
    for (const bytes& image : {no_header, numbers}) {
        const run_result r = run_on(image);
        EXPECT_EQ(r.out, opening + not_found) << image.size();
        write_file(path("game.sms"), image);
        EXPECT_EQ(run({"--check", "--brief", "ms", "game.sms"}).out, "game.sms: NO HEADER\n" + summary(0, 0, 0, 1, 0));
    }
}

}  // namespace
