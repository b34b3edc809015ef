// Nintendo 64 images end to end, in all three byte orders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "image_builders.hpp"
#include "support.hpp"

namespace {

using namespace test;

// The checked range starts where the boot code ends, at 0x1000, and runs for 0x100000 bytes, the
// 1048576 of the report: 0x1000 + 0x100000 = 0x101000.
constexpr std::size_t checked_end = 0x101000;

const std::string not_found =
    "N64 header not found at ROM location 0x00-0x03. Most likely not a Nintendo 64 ROM.\n";
const std::string short_line =
    "ROM is shorter than the 0x101000 bytes the boot code checks. There's no checksum to calculate\n";

// The first byte is widened to an unsigned 32-bit value before its shift, since a byte of 0x80 or
// more would otherwise reach the sign bit of an int. Bytes F8 CA 4D DC give 0xF8CA4DDC. Nothing
// checks the bounds, so the image must hold at least at + 4 bytes.
std::uint32_t be32_at(const bytes& image, std::size_t at) {
    return std::uint32_t{image[at]} << 24 | image[at + 1] << 16 | image[at + 2] << 8 | image[at + 3];
}

// The lines from "Processing" to the last comparison, for an image whose
// CRCs should be `good`'s.
std::string report(const bytes& image, const bytes& good, const std::string& boot) {
    // Both images must be in big-endian order, whatever order the file on disk has: tests that
    // write a swapped file still pass the unswapped images here. The same image passed twice gives
    // the report of a sound ROM.
    return "Processing Nintendo 64 ROM\nBoot code: CIC-" + boot +
           "\nCalculating ROM checksum for 1048576 bytes\n" +
           crc1_lines(be32_at(image, 0x10), be32_at(good, 0x10)) +
           crc2_lines(be32_at(image, 0x14), be32_at(good, 0x14));
}

// A normal run's report as check mode prints it.
std::string as_check(std::string lines) {
    // Each pass searches from the start and cuts out 14 characters, the length of the line with
    // its newline, until no match is left. If the text changes, the 14 must change with it.
    for (std::size_t at; (at = lines.find("Updating data\n")) != std::string::npos;) lines.erase(at, 14);
    return lines;
}

// One row per file layout. Tests build their images big-endian, then pass the broken and the good
// one through the same function, which gives the input file and the output expected in that same
// order.
struct byte_order_case {
    const char* name;
    bytes (*file_of)(const bytes&);
    std::string layout_line;  // printed after the "Opening file" line
};

// Lets the loops over the table treat a big-endian file like the other two. Its layout line is
// empty because no line is printed for that order.
bytes as_it_stands(const bytes& image) { return image; }

const byte_order_case byte_orders[] = {
    {"z64", as_it_stands, ""},
    {"v64", v64_order, "Reading byte-swapped (.v64) image\n"},
    {"n64", n64_order, "Reading little-endian (.n64) image\n"},
};

// The tests write their input through path(), give run() the bare file name and read results back
// through path().
class nintendo_64 : public scratch_test {};

TEST_F(nintendo_64, images_of_zeros_give_the_known_sums_of_each_seed) {
    struct vector_case {
        const char* boot;
        std::uint32_t crc1, crc2;
    };
    // These sums are literals, while the other tests take theirs from the image builder. A mistake
    // shared by the builder and the program would show here.
    const vector_case vectors[] = {
        {"6102/7101", 0xF8CA4DDC, 0x303A4DDC},
        {"6103/7103", 0xA3886759, 0x40EC6759},
        {"6105/7105", 0xDF26F436, 0xDF26F436},
        {"6106/7106", 0x04100F9E, 0x89F80F9E},
    };
    for (const vector_case& v : vectors) {
        bytes image = n64_image(n64_boot_named(v.boot).crc32, checked_end, true);
        // With both fields zeroed, the stored value in the report is known to be 0 and both
        // comparisons fail, which makes the program write a file.
        put_be32(image, 0x10, 0);
        put_be32(image, 0x14, 0);
        write_file(path("zero.z64"), image);
        const run_result r = run({"n64", "zero.z64", "out.z64"});
        EXPECT_EQ(r.out, banner + "Opening file: \"zero.z64\"\nProcessing Nintendo 64 ROM\nBoot code: CIC-" +
                             v.boot + "\nCalculating ROM checksum for 1048576 bytes\n" +
                             crc1_lines(0, v.crc1) + crc2_lines(0, v.crc2) +
                             "\nWriting ROM file \"out.z64\"\n");
        const bytes out = read_file(path("out.z64"));
        EXPECT_EQ(be32_at(out, 0x10), v.crc1) << v.boot;
        EXPECT_EQ(be32_at(out, 0x14), v.crc2) << v.boot;
        // No sum in the table has a zero byte, so writing them over zeros changes all eight bytes.
        // A row with a zero byte in a sum would need a lower count.
        EXPECT_EQ(differing_offsets(image, out).size(), 8u) << v.boot;
    }
}

TEST_F(nintendo_64, each_known_boot_code_is_named_and_only_the_first_megabyte_after_it_counts) {
    for (const n64_boot& boot : n64_boots) {
        // Bytes past 0x100FFF are filler the builder's sums leave out.
        const bytes good = n64_image(boot.crc32, checked_end + 0x3000);
        write_file(path("game.z64"), good);
        // With no output name given, the program derives game_fixed.z64 and names it before it
        // opens the input.
        const run_result r = run({"n64", "game.z64"});
        EXPECT_EQ(r.out, banner + "outROM: game_fixed.z64\nOpening file: \"game.z64\"\n" +
                             report(good, good, boot.name) +
                             "\nData not changed, there's nothing to write\n");
        EXPECT_EQ(r.status, 0);
    }
    // The announced game_fixed.z64 must not exist after any of the runs, as nothing was changed.
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.z64"});
}

TEST_F(nintendo_64, a_first_data_word_equal_to_the_seed_is_not_below_the_running_sum) {
    // CRC2's mixing step asks whether the running sum lies strictly above the
    // data word; at 0x1000 the sum is still the seed itself.
    for (const n64_boot& boot : n64_boots) {
        bytes image = n64_image(boot.crc32);
        put_be32(image, 0x1000, boot.seed);
        // The planted word lies in the checked range, so the CRCs have to be set again after it.
        // The stored CRC2 then follows the builder's comparison, and the program must agree with
        // it.
        n64_fix(image);
        write_file(path("seeded.z64"), image);
        // The arguments of summary() count, in order, the files that are OK, failed, unchecked and
        // without a header. The fifth is 0 throughout these tests.
        EXPECT_EQ(run({"--check", "--brief", "n64", "seeded.z64"}).out,
                  "seeded.z64: OK\n" + summary(1, 0, 0, 0, 0))
            << boot.name;
    }
}

TEST_F(nintendo_64, every_key_and_byte_order_is_repaired_in_its_own_order_in_eight_bytes) {
    const bytes good = n64_image(n64_boot_named("6102/7101").crc32);
    bytes broken = good;
    // CRC1 is replaced whole and CRC2 gets one bit flipped in its last byte, so check mode has 2
    // differing fields to count.
    put_be32(broken, 0x10, 0x12345678);
    broken[0x17] ^= 0x80;
    for (const byte_order_case& order : byte_orders) {
        // A CRC byte stays within its own word when the order changes: the one at 0x17 sits at
        // 0x16 in a .v64 file and at 0x14 in a .n64 one.
        const bytes source = order.file_of(broken);
        const bytes repaired = order.file_of(good);
        // Whatever the order, the file changes at the eight CRC bytes alone.
        const std::vector<std::size_t> crc_bytes{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
        const auto changed = differing_offsets(source, repaired);
        // Membership is tested, not an exact list. With one byte of CRC2 spoilt, at most five
        // offsets can differ, and fewer if a byte of 0x12345678 happens to be right.
        for (const std::size_t o : changed)
            EXPECT_NE(std::find(crc_bytes.begin(), crc_bytes.end(), o), crc_bytes.end());
        // The three named keys must give the same output for a given file, so none of them forces
        // a layout. The auto key adds the line naming the console.
        for (const std::string key : {"n64", "z64", "v64", "auto"}) {
            const std::string what = std::string{order.name} + " with " + key;
            const std::string detected = key == "auto" ? "Detected console: n64\n" : "";
            const std::string head = "Opening file: \"game.rom\"\n" + detected + order.layout_line;
            write_file(path("game.rom"), source);
            // The order of these runs matters. This one writes elsewhere, so game.rom is still
            // broken for the check after it; the run in place then repairs it, and the last check
            // needs both files sound. Removing out.rom at the end keeps an old copy from hiding a
            // missing write in the next pass.
            const run_result fixed = run({key, "game.rom", "out.rom"});
            EXPECT_EQ(fixed.out,
                      banner + head + report(broken, good, "6102/7101") + "\nWriting ROM file \"out.rom\"\n")
                << what;
            EXPECT_EQ(read_file(path("out.rom")), repaired) << what;
            const run_result check = run({"--check", key, "game.rom"});
            EXPECT_EQ(check.out, banner + head + as_check(report(broken, good, "6102/7101")) +
                                     "\nCheck FAILED: 2 checksum fields differ\n" + summary(0, 1, 0, 0, 0))
                << what;
            const run_result in_place = run({key, "game.rom", "game.rom"});
            EXPECT_EQ(in_place.status, 0) << what;
            EXPECT_EQ(read_file(path("game.rom")), repaired) << what;
            const run_result sound = run({"--check", "--brief", key, "game.rom", "out.rom"});
            EXPECT_EQ(sound.out, std::string{"game.rom: OK"} + (key == "auto" ? " [n64]" : "") +
                                     "\nout.rom: OK" + (key == "auto" ? " [n64]" : "") + "\n" +
                                     summary(2, 0, 0, 0, 0))
                << what;
            ::unlink(path("out.rom").c_str());
        }
    }
}

TEST_F(nintendo_64, the_byte_order_comes_from_the_file_not_its_name) {
    const bytes good = n64_image(n64_boot_named("6105/7105").crc32);
    bytes broken = good;
    broken[0x13] ^= 0x01;
    // The file name and the key both say z64 while the bytes are swapped in pairs. The layout line
    // must follow the bytes, and the output keeps the .z64 extension with its content still
    // swapped.
    write_file(path("game.z64"), v64_order(broken));
    const run_result r = run({"z64", "game.z64"});
    EXPECT_EQ(r.out,
              banner +
                  "outROM: game_fixed.z64\nOpening file: \"game.z64\"\nReading byte-swapped (.v64) image\n" +
                  report(broken, good, "6105/7105") + "\nWriting ROM file \"game_fixed.z64\"\n");
    EXPECT_EQ(read_file(path("game_fixed.z64")), v64_order(good));
}

TEST_F(nintendo_64, a_v64_file_need_only_be_of_even_length) {
    // Two bytes past a whole number of 32-bit words: a .v64 file still, though no .n64 one.
    const bytes good = n64_image(n64_boot_named("6102/7101").crc32);
    bytes broken = good;
    broken[0x14] ^= 0x01;
    bytes file = v64_order(broken);
    // The pair is added after the swap, so it stands in file order and must come back as AB CD. A
    // program that swapped it on reading but not on writing would give CD AB.
    file.insert(file.end(), {0xAB, 0xCD});
    bytes repaired = v64_order(good);
    repaired.insert(repaired.end(), {0xAB, 0xCD});
    write_file(path("game.v64"), file);
    const run_result r = run({"n64", "game.v64", "out.v64"});
    EXPECT_EQ(r.out, banner + "Opening file: \"game.v64\"\nReading byte-swapped (.v64) image\n" +
                         report(broken, good, "6102/7101") + "\nWriting ROM file \"out.v64\"\n");
    EXPECT_EQ(read_file(path("out.v64")), repaired);
    EXPECT_EQ(run({"--check", "--brief", "auto", "out.v64"}).out,
              "out.v64: OK [n64]\n" + summary(1, 0, 0, 0, 0));
}

TEST_F(nintendo_64, an_unknown_boot_code_writes_nothing_whatever_0x10_to_0x17_hold) {
    // As libdragon's open boot code, which reads a load size at 0x10.
    bytes image = n64_image(0x1234ABCD);
    // Neither word is a checksum here, so neither may be compared or overwritten.
    put_be32(image, 0x10, 0x00100000);
    put_be32(image, 0x14, 0xDEADBEEF);
    // The number is the one given to n64_image, printed in lowercase hex. No boot code name and no
    // comparison goes with it.
    const std::string line = "Unknown boot code (CRC-32 0x1234abcd): there's no ROM checksum to calculate\n";
    for (const byte_order_case& order : byte_orders) {
        write_file(path("homebrew.z64"), order.file_of(image));
        const run_result r = run({"n64", "homebrew.z64"});
        EXPECT_EQ(r.out, banner + "outROM: homebrew_fixed.z64\nOpening file: \"homebrew.z64\"\n" +
                             order.layout_line + "Processing Nintendo 64 ROM\n" + line)
            << order.name;
        EXPECT_EQ(r.status, 0);
        // Recognised, with nothing to check: UNCHECKED with status 0, as a Game Gear image is.
        const run_result check = run({"--check", "n64", "homebrew.z64"});
        EXPECT_EQ(check.out, banner + "Opening file: \"homebrew.z64\"\n" + order.layout_line +
                                 "Processing Nintendo 64 ROM\n" + line + summary(0, 0, 1, 0, 0));
        EXPECT_EQ(check.status, 0);
        EXPECT_EQ(run({"--check", "--brief", "auto", "homebrew.z64"}).out,
                  "homebrew.z64: UNCHECKED [n64]\n" + summary(0, 0, 1, 0, 0));
        EXPECT_EQ(read_file(path("homebrew.z64")), order.file_of(image));
    }
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"homebrew.z64"});
}

TEST_F(nintendo_64, an_image_shorter_than_the_checked_range_is_reported_not_filled) {
    // The first size, 0x100FFC, is one word short of the range; the second holds the boot code and
    // no data. Both are multiples of 4, so all three byte orders stay possible.
    for (const std::size_t size : {checked_end - 4, std::size_t{0x1000}}) {
        bytes image = n64_image(n64_boot_named("6101").crc32, size);
        // This CRC1 must not be compared: the report stops at the line about the length, and check
        // mode counts the file as unchecked, not failed.
        put_be32(image, 0x10, 0x11111111);
        for (const byte_order_case& order : byte_orders) {
            write_file(path("short.n64"), order.file_of(image));
            const std::string head = "Opening file: \"short.n64\"\n" + order.layout_line +
                                     "Processing Nintendo 64 ROM\nBoot code: CIC-6101\n" + short_line;
            const run_result r = run({"n64", "short.n64", "out.n64"});
            EXPECT_EQ(r.out, banner + head) << order.name << " " << size;
            const run_result check = run({"--check", "n64", "short.n64"});
            EXPECT_EQ(check.out, banner + head + summary(0, 0, 1, 0, 0));
            EXPECT_EQ(check.status, 0);
        }
    }
    // The output out.n64 was asked for by name and still must not exist.
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"short.n64"});
}

TEST_F(nintendo_64, files_without_the_magic_in_an_order_their_length_allows_are_not_recognised) {
    // This is below the checked range too, but recognition comes first: a file that passed it
    // would get the line about the length instead of the missing header.
    const bytes good = n64_image(n64_boot_named("6102/7101").crc32, 0x2000);
    bytes cut = good;
    // One byte less than the 0x1000 that the test above still accepts.
    cut.resize(0xFFF);
    // At 0x2001 bytes the file still begins with the swapped magic, but cannot be split into
    // pairs.
    bytes odd_v64 = v64_order(good);
    odd_v64.push_back(0);
    bytes even_n64 = n64_order(good);
    // 0x1FFE is even but not divisible by 4, so the last word is incomplete.
    even_n64.resize(even_n64.size() - 2);
    bytes other_magic = good;
    other_magic[3] = 0x41;
    const std::pair<const char*, bytes> cases[] = {
        {"shorter than the boot code", cut},
        {"v64 of odd length", odd_v64},
        {"n64 of a length not a multiple of 4", even_n64},
        {"another first word", other_magic},
        {"empty", bytes{}},
    };
    for (const auto& [name, file] : cases) {
        write_file(path("x.z64"), file);
        const run_result r = run({"n64", "x.z64", "out.z64"});
        EXPECT_EQ(r.out, banner + "Opening file: \"x.z64\"\n" + not_found) << name;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(run({"--check", "--brief", "n64", "x.z64"}).out,
                  "x.z64: NO HEADER\n" + summary(0, 0, 0, 1, 0))
            << name;
    }
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"x.z64"});
}

}  // namespace
