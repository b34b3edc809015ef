// SNES images end to end: the header search, the extended layouts, and the
// checksum rules for images smaller than their declared size.
#include <unistd.h>

#include <gtest/gtest.h>

#include "consoles/snes.hpp"
#include "image_builders.hpp"
#include "support.hpp"

namespace {

using namespace test;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;
// Each base lies 0xC0 below its 32-byte header block, so fields are reached as base + 0xD5 and so
// on: 0x7F00 + 0xDC is the LoROM complement at 0x7FDC. The extended bases are the ordinary ones
// moved up by 4 MiB, or 0x400000.
constexpr std::size_t lorom = 0x7F00, hirom = 0xFF00, ex_lorom = 0x407F00, ex_hirom = 0x40FF00;

const std::string not_found = "Valid SNES ROM header not found. This might not be an SNES ROM.\n";
const std::string unchanged = "\nData not changed, there's nothing to write\n";
const std::string written = "\nWriting ROM file \"out.sfc\"\n";

// The shift binds tighter than the bitwise or, so the second byte becomes the high one. The image
// has to hold at + 2 bytes; nothing checks it here.
unsigned le16(const bytes& image, std::size_t at) { return image[at] | image[at + 1] << 8; }

// The report for the header at base, whose correct checksum is `sum`.
std::string checksum_lines(const bytes& image, std::size_t base, unsigned sum) {
    // The header's values come from `image`, so a test passes the bytes as they were before the
    // repair. Only the complement is cut to 16 bits here; `sum` is passed on as it is.
    return checksum_complement_lines(le16(image, base + 0xDC), ~sum & 0xFFFF) +
           rom_checksum_lines(le16(image, base + 0xDE), sum);
}

// Sums the bytes from `from` up to but not including `to`. 32 bits are enough for the largest
// image used here: 255 times 8224 KiB stays below 2^32. Cutting to 16 bits is left to the caller.
std::uint32_t plain_sum(const bytes& image, std::size_t from, std::size_t to) {
    std::uint32_t sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += image[i];
    return sum;
}

// The bytes as the handlers would see a plain file.
struct rom_image_view {
    // The view points into `data` and copies nothing, so the bytes have to outlive it and must not
    // be reallocated. The cast is needed because the image type holds a pointer to writable bytes.
    explicit rom_image_view(const bytes& data) {
        image.bytes = const_cast<std::uint8_t*>(data.data());
        image.length = data.size();
    }
    headerwright::rom_image image;
};

// Tests in this group run the real program on a file and compare its entire output, so a change to
// any message or to the order of the header search shows up here.
class snes : public scratch_test {
protected:
    // Each call replaces game.sfc, but an out.sfc from an earlier call stays where it is. A test
    // that wants to see that nothing was written has to remove it first. The output is named, so
    // no "outROM:" line is printed.
    run_result run_on(const bytes& image) {
        write_file(path("game.sfc"), image);
        return run({"snes", "game.sfc", "out.sfc"});
    }
    const std::string opening = banner + "Opening file: \"game.sfc\"\n";
};

TEST_F(snes, a_correct_lorom_image_is_found_without_checking_lines) {
    const bytes image = snes_image(256 * KiB, lorom, 0x20, 0x08);
    const run_result r = run_on(image);
    // The LoROM position is tried first. A plausible header there ends the search before any BSX
    // check, so no "Checking" line comes out.
    EXPECT_EQ(r.out, opening + "Processing SNES LoROM\n" +
                         checksum_lines(image, lorom, le16(image, lorom + 0xDE)) + unchanged);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.sfc"});
}

TEST_F(snes, small_images_that_declare_their_true_size_are_taken) {
    // 32 KiB and 64 KiB homebrew: size bytes 0x05 and 0x06.
    for (const auto& [size, size_byte] : {std::pair{32 * KiB, 0x05}, std::pair{64 * KiB, 0x06}}) {
        const bytes good = snes_image(size, lorom, 0x20, static_cast<std::uint8_t>(size_byte));
        const unsigned sum = le16(good, lorom + 0xDE);
        // The sum is worked out here without the image builder. The four checksum bytes are left
        // out and counted as 0x1FE: a checksum and its complement add up to 0xFFFF, so their bytes
        // always add up to 0xFF + 0xFF.
        EXPECT_EQ(sum, (plain_sum(good, 0, lorom + 0xDC) + plain_sum(good, lorom + 0xE0, size) + 0x1FE) & 0xFFFF);
        EXPECT_EQ(run_on(good).out, opening + "Processing SNES LoROM\n" + checksum_lines(good, lorom, sum) + unchanged)
            << size_byte;
        bytes broken = good;
        // The exclusive or flips the lowest bit of both bytes, so the stored checksum is sure to
        // be wrong whatever the sum is. The complement stays right and is reported as matching.
        put_le16(broken, lorom + 0xDE, sum ^ 0x0101);
        EXPECT_EQ(run_on(broken).out, opening + "Processing SNES LoROM\n" + checksum_lines(broken, lorom, sum) + written)
            << size_byte;
        EXPECT_EQ(read_file(path("out.sfc")), good);
    }
    // 16 MiB declared is no SNES header.
    bytes huge = snes_image(32 * KiB, lorom, 0x20, 0x0E);
    EXPECT_EQ(run_on(huge).out, opening + "Checking for BSX code 0x03\n" + not_found);
}

TEST_F(snes, a_wrong_pair_is_repaired_complement_first) {
    const bytes good = snes_image(256 * KiB, lorom, 0x20, 0x08);
    bytes broken = good;
    put_le16(broken, lorom + 0xDC, 0xFFFF);
    put_le16(broken, lorom + 0xDE, 0x0000);
    const unsigned sum = le16(good, lorom + 0xDE);
    // For a sum of zero the pair 0xFFFF and 0x0000 put in above would be the right one, and there
    // would be nothing to repair.
    ASSERT_NE(sum, 0u);
    const run_result r = run_on(broken);
    EXPECT_EQ(r.out, opening + "Processing SNES LoROM\n" +
                         "ROM checksum complement in header (0xffff) does not match calculated checksum "
                         "complemtnt (" + hex(~sum & 0xFFFF, 4) + ")\nUpdating data\n" +
                         "ROM checksum in header (0x0000) does not match calculated checksum (" + hex(sum, 4) +
                         ")\nUpdating data\n" + written);
    const bytes out = read_file(path("out.sfc"));
    EXPECT_EQ(out, good);
    // The range spells out that the repair touches only the complement at 0x7FDC and the checksum
    // at 0x7FDE.
    for (std::size_t at : differing_offsets(broken, out)) EXPECT_TRUE(at >= 0x7FDC && at <= 0x7FDF) << at;
}

TEST_F(snes, a_hirom_image_is_found_after_the_lorom_position_is_checked) {
    bytes image = snes_image(128 * KiB, hirom, 0x21, 0x07);
    EXPECT_EQ(run_on(image).out, opening + "Checking for BSX code 0x00\nProcessing SNES HiROM\n" +
                                     checksum_lines(image, hirom, le16(image, hirom + 0xDE)) + unchanged);
    // A BSX code whose type is not a BSX type also prints the type it checked.
    image[0x7FD8] = 0x20;
    image[0x7FD9] = 0x11;
    // The two bytes just changed are part of the sum, so the pair has to be worked out anew or the
    // image would be repaired.
    snes_fix(image, hirom, 0x21);
    EXPECT_EQ(run_on(image).out, opening + "Checking for BSX code 0x20\nChecking ROM type 0x11\n"
                                           "Processing SNES HiROM\n" +
                                     checksum_lines(image, hirom, le16(image, hirom + 0xDE)) + unchanged);
}

TEST_F(snes, a_bsx_image_is_declined_where_it_is_found) {
    // A good HiROM header behind it is never reached, and a wrong checksum is not touched.
    bytes image = snes_image(128 * KiB, hirom, 0x21, 0x07);
    // The wrong checksum behind the BSX header shows that the run stops at the refusal: had it
    // gone on to this header, it would have written a file.
    put_le16(image, hirom + 0xDE, 0x0BAD);
    image[0x7FD8] = 0x20;
    image[0x7FD9] = 0x10;
    EXPECT_EQ(run_on(image).out, opening + "Checking for BSX code 0x20\nChecking ROM type 0x10\n"
                                           "BSX LoROM files are beyond the scope of this program.\n" +
                                     unchanged);
    image[0x7FD8] = 0x00;
    // 0x00 is not among the valid map modes, so the HiROM position now fails as an ordinary header
    // and is looked at for BSX as well. Clearing 0x7FD8 first lets the search get past the LoROM
    // position.
    image[0xFFD5] = 0x00;  // HiROM no longer plausible
    image[0xFFD8] = 0x31;
    image[0xFFD9] = 0xA0;
    EXPECT_EQ(run_on(image).out, opening + "Checking for BSX code 0x00\nChecking for BSX code 0x31\n"
                                           "Checking ROM type 0xa0\n"
                                           "BSX HiROM files are beyond the scope of this program.\n" +
                                     unchanged);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.sfc"});
}

TEST_F(snes, the_search_ends_at_the_first_candidate_the_image_cannot_hold) {
    bytes image = snes_image(64 * KiB, lorom, 0x20, 0x08);
    // One byte short of 0x7FE0, where the LoROM header block ends. The position is then not read
    // at all, so no BSX line is printed for it either.
    image.resize(0x7FDF);
    EXPECT_EQ(run_on(image).out, opening + not_found);
    EXPECT_EQ(run_on(bytes{}).out, opening + not_found);
    bytes nothing_plausible = snes_image(64 * KiB, lorom, 0x20, 0x08);
    nothing_plausible[lorom + 0xD9] = 0x15;  // a region code past the last one
    // 64 KiB hold the LoROM and HiROM positions but neither extended one, which is why there are
    // exactly two checks.
    EXPECT_EQ(run_on(nothing_plausible).out,
              opening + "Checking for BSX code 0x03\nChecking for BSX code 0x00\n" + not_found);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.sfc"});
}

TEST_F(snes, each_candidate_is_usable_from_exactly_its_header_end) {
    struct threshold_case {
        std::size_t base;
        std::string checking, label;
        std::uint8_t size_byte;
        std::string size_line;
    };
    const std::string one = "Checking for BSX code 0x00\n";
    // The extended ones declare less than they hold, so that no mirrored
    // copy of their own header enters the sum.
    const threshold_case cases[] = {
        {lorom, "", "LoROM", 0x05, ""},
        {hirom, one, "HiROM", 0x06, ""},
        {ex_lorom, one + one, "Ex-LoROM", 0x0A,
         "ROM size byte 0x0a declares 1 MiB; the image holds 4227040 bytes\n"},
        {ex_hirom, one + one + one, "Ex-HiROM", 0x0A,
         "ROM size byte 0x0a declares 1 MiB; the image holds 4259808 bytes\n"},
    };
    for (const threshold_case& c : cases) {
        // The image ends exactly with its header block. All cases share map mode 0x20, so the
        // label must come from the position where the header was found.
        bytes image = snes_image(c.base + 0xE0, c.base, 0x20, c.size_byte);
        EXPECT_EQ(run_on(image).out,
                  opening + c.checking + "Processing SNES " + c.label + "\n" + c.size_line +
                      checksum_lines(image, c.base, le16(image, c.base + 0xDE)) + unchanged)
            << c.label;
        // One byte less and the position is out of reach. The earlier ones are still checked as
        // before, so only the last step of the search changes.
        image.pop_back();
        EXPECT_EQ(run_on(image).out, opening + c.checking + not_found) << c.label;
    }
}

TEST_F(snes, an_ex_hirom_image_is_checked_at_its_upper_header) {
    // Plausible headers at 0xFFC0 and 0x40FFC0; the upper one is reconciled.
    bytes image = snes_image(6 * MiB, ex_hirom, 0x35, 0x0D);
    const bytes lower = snes_image(64 * KiB, hirom, 0x35, 0x0D);
    // Copies just the 32 bytes of the header block, from 0xFFC0 to 0xFFDF, so that the search
    // meets a plausible header at the HiROM position first.
    std::copy(lower.begin() + hirom + 0xC0, lower.begin() + hirom + 0xE0, image.begin() + hirom + 0xC0);
    put_le16(image, ex_hirom + 0xDC, 0x1357);
    put_le16(image, ex_hirom + 0xDE, 0x2468);
    // The mirrored upper part counts the checksum bytes as they are stored.
    const std::uint32_t sum = snes_expected_checksum(image, ex_hirom, 0x35);
    const run_result r = run_on(image);
    // Map mode 0x35 in the lower header sends the program on to 0x40FF00, and the report then
    // speaks of that header alone.
    EXPECT_EQ(r.out, opening + "Checking for BSX code 0x00\n"
                               "Map mode: 0x35 - Checking for header data at 0x0040ff00\n"
                               "Processing SNES Ex-HiROM\n" +
                         checksum_lines(image, ex_hirom, sum) + written);
    const bytes out = read_file(path("out.sfc"));
    // The lower header's pair keeps its values although it does not fit the sum of the whole
    // image: only the upper one is written.
    EXPECT_EQ(differing_offsets(image, out), (std::vector<std::size_t>{0x40FFDC, 0x40FFDD, 0x40FFDE, 0x40FFDF}));
    EXPECT_EQ(le16(out, ex_hirom + 0xDE), sum);
}

TEST_F(snes, an_extended_map_mode_names_the_extended_layout_even_without_its_header) {
    // 3 MiB cannot hold anything at 0x407F00. The label follows map mode 0x25 here, while the
    // fields that are read and written stay those at 0x7F00.
    bytes image = snes_image(3 * MiB, lorom, 0x25, 0x0C);
    put_le16(image, lorom + 0xDE, 0);
    const std::uint32_t sum = snes_expected_checksum(image, lorom, 0x25);
    EXPECT_EQ(run_on(image).out, opening + "Processing SNES Ex-LoROM\n" + checksum_lines(image, lorom, sum) + written);
    EXPECT_EQ(le16(read_file(path("out.sfc")), lorom + 0xDE), sum);
}

TEST_F(snes, undersized_images_are_summed_at_their_declared_size) {
    struct size_case {
        const char* name;
        std::size_t length, base;
        std::uint8_t map_mode, size_byte;
        // The sum over the image as stored, its checksum bytes counted as 0x1FE.
        std::uint32_t (*expected)(const bytes&, std::uint32_t whole);
        std::string size_line = "";  // for an image that fills no more than half its declared size
    };
    // Mirroring splits the image at the largest power of two it holds and repeats the rest until
    // the declared size is full, the last copy cut short if need be. An image that is itself a
    // power of two has no rest and is summed once. Map mode 0x3A doubles the sum only in the 3 MiB
    // case that declares 4.
    const size_case cases[] = {
        {"3 MiB of 4: the top MiB twice", 3 * MiB, hirom, 0x21, 0x0C,
         [](const bytes& i, std::uint32_t s) { return s + plain_sum(i, 2 * MiB, 3 * MiB); }},
        {"2.5 MiB of 4: the top half MiB four times", 5 * MiB / 2, lorom, 0x20, 0x0C,
         [](const bytes& i, std::uint32_t s) { return s + 3 * plain_sum(i, 2 * MiB, 5 * MiB / 2); }},
        {"exactly its declared size", 1 * MiB, lorom, 0x20, 0x0A, [](const bytes&, std::uint32_t s) { return s; }},
        {"96 KiB of 128: the last 32 KiB twice, as small as it is", 96 * KiB, lorom, 0x20, 0x07,
         [](const bytes& i, std::uint32_t s) { return s + plain_sum(i, 64 * KiB, 96 * KiB); }},
        {"0x7FE0 bytes of 64 KiB: the header's own bytes mirrored as a consistent pair", 0x7FE0, lorom, 0x20, 0x06,
         [](const bytes& i, std::uint32_t s) {
             // The split is at 16 KiB, which leaves a rest of 0x3FE0 bytes to fill 48 KiB, or
             // 0xC000. Three copies take 0xBFA0 and 0x60 bytes remain. The first copy is already
             // in the sum, so two more and the first 0x60 bytes are added.
             return s + 2 * plain_sum(i, 16 * KiB, 0x7FE0) + plain_sum(i, 16 * KiB, 16 * KiB + 0x60);
         },
         "ROM size byte 0x06 declares 64 KiB; the image holds 32736 bytes\n"},
        {"a power of two below its size has nothing to mirror", 2 * MiB, hirom, 0x21, 0x0C,
         [](const bytes&, std::uint32_t s) { return s; },
         "ROM size byte 0x0c declares 4 MiB; the image holds 2 MiB\n"},
        {"map mode 0x3A doubles", 3 * MiB, lorom, 0x3A, 0x0C,
         [](const bytes&, std::uint32_t s) { return 2 * s; }},
        {"map mode 0x3A at 8 MiB declared is left alone", 3 * MiB, lorom, 0x3A, 0x0D,
         [](const bytes&, std::uint32_t s) { return s; },
         "ROM size byte 0x0d declares 8 MiB; the image holds 3 MiB\n"},
        {"map mode 0x3A at its declared size is left alone", 2 * MiB, lorom, 0x3A, 0x0B,
         [](const bytes&, std::uint32_t s) { return s; }},
        {"0x130000 of 2 MiB: four whole copies of the top, then part of a fifth", 0x130000, lorom, 0x20, 0x0B,
         [](const bytes& i, std::uint32_t s) {
             // The rest above 1 MiB is 0x30000 bytes and has 0x100000 to fill: five copies make
             // 0xF0000, leaving 0x10000. One of the five is the image's own.
             return s + 4 * plain_sum(i, 1 * MiB, 0x130000) + plain_sum(i, 1 * MiB, 1 * MiB + 0x10000);
         }},
        {"4.5 MiB of 8", 9 * MiB / 2, lorom, 0x20, 0x0D,
         [](const bytes& i, std::uint32_t s) { return s + 7 * plain_sum(i, 4 * MiB, 9 * MiB / 2); }},
    };
    for (const size_case& c : cases) {
        bytes image = snes_image(c.length, c.base, c.map_mode, c.size_byte);
        // This pair's bytes add up to 0x1FE just as a right pair's do, so a mirrored header
        // already counts as it will after the repair.
        put_le16(image, c.base + 0xDC, 0xFFFF);
        put_le16(image, c.base + 0xDE, 0x0000);
        const std::uint32_t whole = plain_sum(image, 0, image.size()) - 0xFF - 0xFF + 0x1FE;
        const std::uint32_t sum = c.expected(image, whole) & 0xFFFF;
        // Checks the formula written out for the case against the helper that other tests rely on,
        // before the program is run at all.
        ASSERT_EQ(sum, snes_expected_checksum(image, c.base, c.map_mode)) << c.name;
        const run_result r = run_on(image);
        const std::string checking = c.base == hirom ? "Checking for BSX code 0x00\n" : "";
        const std::string label = c.base == hirom ? "HiROM" : "LoROM";
        // Should a case sum to zero, the pair put in above would be the right one and the run
        // would have nothing to write.
        EXPECT_EQ(r.out, opening + checking + "Processing SNES " + label + "\n" + c.size_line +
                             checksum_lines(image, c.base, sum) + (sum == 0 ? unchanged : written))
            << c.name;
        const bytes out = read_file(path("out.sfc"));
        EXPECT_EQ(le16(out, c.base + 0xDE), sum) << c.name;
        EXPECT_EQ(le16(out, c.base + 0xDC), ~sum & 0xFFFF) << c.name;
        // What was written checks as written, mirrored copies of the fields included.
        EXPECT_EQ(run({"--check", "--brief", "snes", "out.sfc"}).out, "out.sfc: OK\n" + summary(1, 0, 0, 0, 0))
            << c.name;
    }
}

TEST_F(snes, a_copier_header_is_skipped_and_kept_in_the_output) {
    struct headered_case {
        const char* label;
        std::size_t size, base;
        std::uint8_t map_mode, size_byte;
        std::string checking, size_line = "";
    };
    // The image and its size byte are described without the 512 bytes in front. Base and lengths
    // count from the start of the image, not of the file.
    const headered_case cases[] = {
        {"LoROM", 256 * KiB, lorom, 0x20, 0x08, ""},
        {"HiROM", 128 * KiB, hirom, 0x21, 0x07, "Checking for BSX code 0x00\n"},
        // Undersized: the mirroring follows the image behind the header.
        {"HiROM", 3 * MiB, hirom, 0x21, 0x0C, "Checking for BSX code 0x00\n"},
        // The copier header's rule is 512 past a whole KiB, not a whole 8 KiB;
        // the size line measures the image behind it.
        {"LoROM", 33 * KiB, lorom, 0x20, 0x05, "",
         "ROM size byte 0x05 declares 32 KiB; the image holds 33 KiB\n"},
    };
    for (const headered_case& c : cases) {
        const bytes good = snes_image(c.size, c.base, c.map_mode, c.size_byte);
        const unsigned sum = le16(good, c.base + 0xDE);
        ASSERT_EQ(sum, snes_expected_checksum(good, c.base, c.map_mode));
        const bytes good_file = with_copier_header(good);
        const std::string head = opening + "Skipping 512-byte copier header\n" + c.checking +
                                 "Processing SNES " + c.label + "\n" + c.size_line;
        // The report is the one for the bare image with a single line more, so neither the sum nor
        // the size line may include the copier header.
        EXPECT_EQ(run_on(good_file).out, head + checksum_lines(good, c.base, sum) + unchanged) << c.size;
        // This holds in later rounds only because each round removes out.sfc at its end.
        EXPECT_FALSE(exists(path("out.sfc")));

        bytes broken = good;
        put_le16(broken, c.base + 0xDC, 0x1234);
        put_le16(broken, c.base + 0xDE, sum ^ 0x0101);
        const bytes broken_file = with_copier_header(broken);
        EXPECT_EQ(run_on(broken_file).out, head + checksum_lines(broken, c.base, sum) + written) << c.size;
        // Comparing with the whole file also shows that the 512 bytes in front are written back
        // unchanged.
        EXPECT_EQ(read_file(path("out.sfc")), good_file) << c.size;
        const run_result in_place = run({"--check", "snes", "out.sfc"});
        EXPECT_EQ(in_place.status, 0) << in_place.out;
        // In place: only the four changed bytes, at their offsets in the file.
        const run_result fix = run({"snes", "game.sfc", "game.sfc"});
        EXPECT_TRUE(fix.out.ends_with("\nWriting ROM file \"game.sfc\"\n")) << fix.out;
        EXPECT_EQ(read_file(path("game.sfc")), good_file) << c.size;
        ::unlink(path("out.sfc").c_str());
    }
}

TEST_F(snes, behind_a_copier_header_the_image_wins_over_a_header_in_the_whole_file) {
    // The image's bytes that the whole file shows at its LoROM position hold
    // a plausible header too.
    bytes image = snes_image(256 * KiB, lorom, 0x20, 0x08);
    // With 512 bytes in front, the image's offset 0x7D00 becomes the file's 0x7F00. A header laid
    // at 0x7D00 is thus seen at the LoROM position only when the file is read as a whole.
    const std::size_t shifted = lorom - 512;
    image[shifted + 0xD5] = 0x20;
    image[shifted + 0xD6] = 0x00;
    image[shifted + 0xD7] = 0x08;
    image[shifted + 0xD8] = 0x00;
    image[shifted + 0xD9] = 0x01;
    // The five bytes set above belong to the sum, so the real header's pair has to follow them for
    // the run to find nothing to change.
    snes_fix(image, lorom, 0x20);
    const bytes file = with_copier_header(image);
    rom_image_view whole{file};
    // Makes sure the trap is set: if the whole file did not look plausible, the run below would
    // pass without showing which reading wins.
    ASSERT_TRUE(headerwright::snes_header_plausible(whole.image, lorom));
    EXPECT_EQ(run_on(file).out, opening + "Skipping 512-byte copier header\nProcessing SNES LoROM\n" +
                                    checksum_lines(image, lorom, le16(image, lorom + 0xDE)) + unchanged);
}

TEST_F(snes, a_file_is_taken_as_a_whole_when_its_rest_has_no_header) {
    // 512 bytes more than a plausible LoROM image, found only in the file as it stands.
    const bytes plain = snes_image(256 * KiB + 512, lorom, 0x20, 0x08);
    EXPECT_EQ(run_on(plain).out, opening + "Processing SNES LoROM\n" +
                                     "ROM size byte 0x08 declares 256 KiB; the image holds 262656 bytes\n" +
                                     checksum_lines(plain, lorom, le16(plain, lorom + 0xDE)) + unchanged);
    // A copier header in front of nothing plausible: the search runs on the whole file.
    const bytes nothing = with_copier_header(bytes(64 * KiB, 0));
    // Just one pair of checks appears, for LoROM and HiROM, though both the rest and the whole
    // file are long enough for two.
    EXPECT_EQ(run_on(nothing).out,
              opening + "Checking for BSX code 0x00\nChecking for BSX code 0x00\n" + not_found);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.sfc"});
}

TEST_F(snes, a_size_byte_the_image_outgrows_or_fills_half_of_at_most_is_said) {
    struct size_case {
        std::size_t length;
        std::uint8_t size_byte;
        std::string line;  // empty: none
    };
    // A size is named in the largest unit that divides it: 1536 KiB is no whole number of MiB, and
    // 32736 bytes are no whole number of KiB. The last three cases mark the limit: 32 KiB of 64 is
    // exactly half and would be named, one byte more is not.
    const size_case cases[] = {
        // A count of 32 KiB banks, as much homebrew has it.
        {1 * MiB, 0x01, "ROM size byte 0x01 declares 2 KiB; the image holds 1 MiB"},
        {1536 * KiB, 0x0C, "ROM size byte 0x0c declares 4 MiB; the image holds 1536 KiB"},
        {0x7FE0, 0x06, "ROM size byte 0x06 declares 64 KiB; the image holds 32736 bytes"},
        {32 * KiB, 0x00, "ROM size byte 0x00 declares 1 KiB; the image holds 32 KiB"},
        {65 * KiB, 0x06, "ROM size byte 0x06 declares 64 KiB; the image holds 65 KiB"},
        // More than half of the declared size, up to all of it: nothing to say.
        {32 * KiB + 1, 0x06, ""},
        {64 * KiB, 0x06, ""},
        {3 * MiB, 0x0C, ""},
    };
    for (const size_case& c : cases) {
        const bytes image = snes_image(c.length, lorom, 0x20, c.size_byte);
        const std::string line = c.line.empty() ? "" : c.line + "\n";
        const std::string sums = checksum_lines(image, lorom, le16(image, lorom + 0xDE));
        EXPECT_EQ(run_on(image).out, opening + "Processing SNES LoROM\n" + line + sums + unchanged) << c.line;
        // Checking prints the same size line, yet the result is still OK: only the checksums
        // decide it.
        EXPECT_EQ(run({"--check", "snes", "game.sfc"}).out,
                  banner + "Opening file: \"game.sfc\"\nProcessing SNES LoROM\n" + line + sums +
                      "\nCheck OK: every checksum matches\n" + summary(1, 0, 0, 0, 0))
            << c.line;
    }
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.sfc"});
}

TEST_F(snes, an_image_that_outgrows_its_size_byte_is_summed_at_the_size_that_holds_it) {
    struct outgrown_case {
        std::size_t length;
        std::uint8_t size_byte;
        std::size_t mirrored_from;  // the part counted twice, up to the length; 0: none
        const char* line;
    };
    // When the declared size is too small, the next power of two that holds the image takes its
    // place: 96 KiB count as 64 + 2 x 32, whether the size byte says 8 KiB or 128. Past 8 MiB no
    // size byte would fit, and the bytes are summed once.
    const outgrown_case cases[] = {
        // Mirrored to 128 KiB, as the console's checker sums it.
        {96 * KiB, 0x03, 64 * KiB, "ROM size byte 0x03 declares 8 KiB; the image holds 96 KiB"},
        {96 * KiB, 0x07, 64 * KiB, ""},
        // A power of two: the plain sum, as before.
        {32 * KiB, 0x01, 0, "ROM size byte 0x01 declares 2 KiB; the image holds 32 KiB"},
        // Larger than any size byte says: the plain sum, as before.
        {8 * MiB + 32 * KiB, 0x0A, 0, "ROM size byte 0x0a declares 1 MiB; the image holds 8224 KiB"},
    };
    for (const outgrown_case& c : cases) {
        const bytes image = snes_image(c.length, lorom, 0x20, c.size_byte);
        // The four checksum bytes count as a consistent pair: 0x1FE.
        std::uint32_t sum =
            plain_sum(image, 0, c.length) - plain_sum(image, lorom + 0xDC, lorom + 0xE0) + 0x1FE;
        // The header lies below 64 KiB and so outside the mirrored part. That is why the pair can
        // be counted once, whatever bytes it holds.
        if (c.mirrored_from != 0) sum += plain_sum(image, c.mirrored_from, c.length);
        sum &= 0xFFFF;
        bytes wrong = image;
        put_le16(wrong, lorom + 0xDC, 0x0000);
        put_le16(wrong, lorom + 0xDE, 0x0000);
        // `line` is a C string, so its first character tells whether it is empty.
        const std::string line = *c.line != 0 ? std::string(c.line) + "\n" : "";
        write_file(path("game.sfc"), wrong);
        const run_result r = run({"snes", "game.sfc", "out.sfc"});
        EXPECT_EQ(r.out,
                  opening + "Processing SNES LoROM\n" + line + checksum_lines(wrong, lorom, sum) + written)
            << c.line;
        // Only the checksum fields are written: the size byte stays as it is.
        bytes expected = wrong;
        put_le16(expected, lorom + 0xDC, ~sum & 0xFFFF);
        put_le16(expected, lorom + 0xDE, sum);
        EXPECT_EQ(read_file(path("out.sfc")), expected) << c.line;
        EXPECT_EQ(run({"--check", "--brief", "snes", "out.sfc"}).out,
                  "out.sfc: OK\n" + summary(1, 0, 0, 0, 0))
            << c.line;
        // --fix-size sums the same bytes, but for the size byte it stores.
        if (c.length <= 8 * MiB) {
            EXPECT_EQ(run({"--fix-size", "snes", "game.sfc", "sized.sfc"}).status, 0) << c.line;
            const bytes sized = read_file(path("sized.sfc"));
            // The size byte lies at 0x7FD7 and is counted once, so the sum moves by just the
            // difference of the two values: going from 0x03 to 0x07 adds 4. A negative difference
            // would wrap around, and the mask still gives the right 16 bits.
            EXPECT_EQ(le16(sized, lorom + 0xDE), (sum + sized[lorom + 0xD7] - c.size_byte) & 0xFFFF)
                << c.line;
        }
    }
}

TEST_F(snes, fix_size_stores_the_smallest_size_that_holds_the_image_and_sums_with_it) {
    struct fix_case {
        std::size_t length;
        // `fitting` is the smallest n for which 1 KiB << n holds the image: 0x07 for 96 KiB, as 64
        // KiB are too few, and 0x0B or 2 MiB for 1536 KiB.
        std::uint8_t size_byte, fitting;
        const char* declares;
        const char* holds;
    };
    const fix_case cases[] = {
        // Banks counted: no adjustment before, none after.
        {128 * KiB, 0x01, 0x07, "2 KiB", "128 KiB"},
        {1 * MiB, 0x04, 0x0A, "16 KiB", "1 MiB"},
        // Mirrored to 128 KiB before and after: the sum follows the fitting size either way.
        {96 * KiB, 0x02, 0x07, "4 KiB", "96 KiB"},
        // Undersized: mirrored to 4 MiB before, to 2 MiB after.
        {1536 * KiB, 0x0C, 0x0B, "4 MiB", "1536 KiB"},
    };
    for (const fix_case& c : cases) {
        const bytes source = snes_image(c.length, lorom, 0x20, c.size_byte);
        // The builder makes the expected file with the right size byte from the start, so its pair
        // is the one the program has to arrive at.
        const bytes fitted = snes_image(c.length, lorom, 0x20, c.fitting);
        const std::string head = "Processing SNES LoROM\nROM size byte " + hex(c.size_byte, 2) +
                                 " declares " + c.declares + "; the image holds " + c.holds +
                                 "\nUpdating ROM size byte to " + hex(c.fitting, 2) + "\n";
        // The report compares the old pair with the sum taken after the new size byte is stored.
        // This mixed image, with the new byte and the old pair, supplies both values.
        bytes sized = source;
        sized[lorom + 0xD7] = c.fitting;
        const std::string sums = checksum_lines(sized, lorom, le16(fitted, lorom + 0xDE));
        write_file(path("game.sfc"), source);
        EXPECT_EQ(run({"--fix-size", "snes", "game.sfc", "out.sfc"}).out, opening + head + sums + written)
            << c.holds;
        EXPECT_EQ(read_file(path("out.sfc")), fitted) << c.holds;
        EXPECT_EQ(run({"--fix-size", "auto", "game.sfc", "out.sfc"}).out,
                  opening + "Detected console: snes\n" + head + sums + written)
            << c.holds;
        EXPECT_EQ(read_file(path("out.sfc")), fitted) << c.holds;
        // Behind a copier header, which is kept; and in place.
        write_file(path("game.smc"), with_copier_header(source));
        EXPECT_EQ(run({"--fix-size", "snes", "game.smc", "game.smc"}).out,
                  banner + "Opening file: \"game.smc\"\nSkipping 512-byte copier header\n" + head + sums +
                      "\nWriting ROM file \"game.smc\"\n")
            << c.holds;
        EXPECT_EQ(read_file(path("game.smc")), with_copier_header(fitted)) << c.holds;
        // The repaired image has nothing left to say or repair.
        EXPECT_EQ(run({"--fix-size", "snes", "out.sfc", "again.sfc"}).out,
                  banner + "Opening file: \"out.sfc\"\nProcessing SNES LoROM\n" +
                      checksum_lines(fitted, lorom, le16(fitted, lorom + 0xDE)) + unchanged);
        ::unlink(path("out.sfc").c_str());
    }
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"game.sfc", "game.smc"}));
}

TEST_F(snes, fix_size_writes_no_size_above_8_mib_and_leaves_other_consoles_alone) {
    const bytes large = snes_image(8 * MiB + 32 * KiB, lorom, 0x20, 0x0D);
    write_file(path("game.sfc"), large);
    // The misfit is still reported, but no "Updating" line follows and the size byte stays at
    // 0x0D. The pair is right as well, so no file is written.
    EXPECT_EQ(run({"--fix-size", "snes", "game.sfc", "out.sfc"}).out,
              opening +
                  "Processing SNES LoROM\nROM size byte 0x0d declares 8 MiB; the image holds 8224 KiB\n" +
                  checksum_lines(large, lorom, le16(large, lorom + 0xDE)) + unchanged);
    // `auto` that finds another console runs it as without the flag.
    bytes gb = gb_image();
    gb[0x14F] ^= 0x01;
    write_file(path("game.gb"), gb);
    // The run without the flag supplies the expected text. Both runs name the same output, because
    // the name is part of that text.
    const run_result plain = run({"auto", "game.gb", "out.gb"});
    const bytes plain_out = read_file(path("out.gb"));
    ASSERT_TRUE(plain.out.ends_with("\nWriting ROM file \"out.gb\"\n")) << plain.out;
    ::unlink(path("out.gb").c_str());
    EXPECT_EQ(run({"--fix-size", "auto", "game.gb", "out.gb"}).out, plain.out);
    EXPECT_EQ(read_file(path("out.gb")), plain_out);
}

TEST(snes_predicates, plausible_fields) {
    for (unsigned m = 0; m < 256; ++m) {
        // The list has gaps that a plain range check would miss: 0x24 and 0x34 are not valid,
        // though their neighbours on both sides are.
        const bool listed = (m >= 0x20 && m <= 0x23) || m == 0x25 || (m >= 0x30 && m <= 0x33) || m == 0x35 || m == 0x3A;
        EXPECT_EQ(headerwright::snes_map_mode_valid(static_cast<std::uint8_t>(m)), listed) << m;
    }
    // Both hex digits count: 0x03 and 0x13 are taken but 0x63 is not, and 0xE3 is taken while 0xE0
    // is not.
    const std::pair<std::uint8_t, bool> rom_types[] = {
        {0x00, true}, {0x02, true}, {0x03, true}, {0x07, false}, {0x13, true},  {0x15, true}, {0x1A, false},
        {0x34, true}, {0x55, true}, {0x59, true}, {0x5F, false}, {0x63, false}, {0xD5, false}, {0xE3, true},
        {0xF5, true}, {0xF6, true}, {0xF9, true}, {0xFF, false}, {0xE0, false},
    };
    for (const auto& [t, valid] : rom_types) EXPECT_EQ(headerwright::snes_rom_type_valid(t), valid) << int{t};
}

TEST(snes_predicates, each_field_is_read_at_its_own_offset) {
    // A LoROM header block laid down by hand, offsets spelt out.
    std::vector<std::uint8_t> data(0x8000, 0xEE);
    data[0x7FD5] = 0x20;  // map mode
    data[0x7FD6] = 0x00;  // ROM type
    data[0x7FD7] = 0x08;  // ROM size
    data[0x7FD8] = 0x00;  // SRAM size
    data[0x7FD9] = 0x01;  // region
    headerwright::rom_image image;
    image.bytes = data.data();
    image.length = data.size();
    EXPECT_TRUE(headerwright::snes_header_plausible(image, lorom));
    // One bad value for each field. 0x24 falls in the gap between map modes 0x23 and 0x25, and
    // 0x0E is the first size byte past 8 MiB.
    const std::pair<std::size_t, std::uint8_t> spoilt[] = {
        {0x7FD5, 0x24}, {0x7FD6, 0x07}, {0x7FD7, 0x0E}, {0x7FD8, 0x08}, {0x7FD9, 0x15},
    };
    for (const auto& [at, value] : spoilt) {
        const std::uint8_t kept = data[at];
        data[at] = value;
        EXPECT_FALSE(headerwright::snes_header_plausible(image, lorom)) << at;
        // The good value goes back before the next field is tried, so each refusal is down to one
        // field alone.
        data[at] = kept;
    }
    EXPECT_TRUE(headerwright::snes_header_plausible(image, lorom));
    // 1 KiB << n up to 8 MiB, and the counts of 32 KiB banks (0x01-0x04) that
    // many homebrew headers hold instead.
    for (unsigned size_byte = 0; size_byte < 256; ++size_byte) {
        data[0x7FD7] = static_cast<std::uint8_t>(size_byte);
        // The upper limit is the only rule for this byte: everything from 0x00 to 0x0D is
        // plausible, even where it does not fit the 32 KiB held here.
        EXPECT_EQ(headerwright::snes_header_plausible(image, lorom), size_byte <= 0x0D) << size_byte;
    }
}

}  // namespace
