/*
 * Builds small synthetic cartridge images for several consoles, works out the checksums they have
 * to carry, and wraps data in copier, zip and gzip containers. The image builders share one path:
 * fill the buffer with a repeatable pattern, lay header fields over it, then call the matching fix
 * function last. The fix functions compute from the bytes as they stand, so a caller that edits an
 * image afterwards must call the fix again to make it consistent. Nothing here keeps state between
 * calls, and offsets are mostly not checked, so the sizes passed in have to hold the header being
 * written.
 */
#include "image_builders.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace test {

const std::uint8_t gb_logo[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E,
};

// Used in two places: at 0x04 in a GBA image and at 0xC0 in a DS image. Its 156 bytes are 0x9C, so
// in the DS header it ends at 0x15B, right before its own CRC at 0x15C.
const std::uint8_t gba_logo[156] = {
    0x24, 0xFF, 0xAE, 0x51, 0x69, 0x9A, 0xA2, 0x21, 0x3D, 0x84, 0x82, 0x0A, 0x84, 0xE4, 0x09, 0xAD,
    0x11, 0x24, 0x8B, 0x98, 0xC0, 0x81, 0x7F, 0x21, 0xA3, 0x52, 0xBE, 0x19, 0x93, 0x09, 0xCE, 0x20,
    0x10, 0x46, 0x4A, 0x4A, 0xF8, 0x27, 0x31, 0xEC, 0x58, 0xC7, 0xE8, 0x33, 0x82, 0xE3, 0xCE, 0xBF,
    0x85, 0xF4, 0xDF, 0x94, 0xCE, 0x4B, 0x09, 0xC1, 0x94, 0x56, 0x8A, 0xC0, 0x13, 0x72, 0xA7, 0xFC,
    0x9F, 0x84, 0x4D, 0x73, 0xA3, 0xCA, 0x9A, 0x61, 0x58, 0x97, 0xA3, 0x27, 0xFC, 0x03, 0x98, 0x76,
    0x23, 0x1D, 0xC7, 0x61, 0x03, 0x04, 0xAE, 0x56, 0xBF, 0x38, 0x84, 0x00, 0x40, 0xA7, 0x0E, 0xFD,
    0xFF, 0x52, 0xFE, 0x03, 0x6F, 0x95, 0x30, 0xF1, 0x97, 0xFB, 0xC0, 0x85, 0x60, 0xD6, 0x80, 0x25,
    0xA9, 0x63, 0xBE, 0x03, 0x01, 0x4E, 0x38, 0xE2, 0xF9, 0xA2, 0x34, 0xFF, 0xBB, 0x3E, 0x03, 0x44,
    0x78, 0x00, 0x90, 0xCB, 0x88, 0x11, 0x3A, 0x94, 0x65, 0xC0, 0x7C, 0x63, 0x87, 0xF0, 0x3C, 0xAF,
    0xD6, 0x25, 0xE4, 0x8B, 0x38, 0x0A, 0xAC, 0x72, 0x21, 0xD4, 0xF8, 0x07,
};

// Takes the image by value, so the caller's copy stays as it was. Flipping one bit is certain to
// change the byte, and spoiling the same place twice restores it.
bytes spoilt(bytes image, std::size_t at) {
    image[at] ^= 0x01;
    return image;
}

// The multiplier alone would repeat every 256 bytes; the term i >> 9 shifts the pattern by one for
// each 512-byte block, so neighbouring blocks differ. Byte 0 is 7, byte 1 is 138 and byte 512 is
// 8. The whole repeats after 0x20000 bytes.
void fill_pattern(bytes& image, std::size_t from) {
    for (std::size_t i = from; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9) + 7);
}

// Bits above the low 16 are dropped, so a wider sum can be passed as it is. Both `at` and `at + 1`
// must lie inside the image.
void put_be16(bytes& image, std::size_t at, std::uint32_t v) {
    image[at] = static_cast<std::uint8_t>(v >> 8);
    image[at + 1] = static_cast<std::uint8_t>(v);
}

void put_be32(bytes& image, std::size_t at, std::uint32_t v) {
    put_be16(image, at, v >> 16);
    put_be16(image, at + 2, v & 0xFFFF);
}

void put_le16(bytes& image, std::size_t at, std::uint32_t v) {
    image[at] = static_cast<std::uint8_t>(v);
    image[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_le32(bytes& image, std::size_t at, std::uint32_t v) {
    put_le16(image, at, v & 0xFFFF);
    put_le16(image, at + 2, v >> 16);
}

// Copies the characters alone, with no terminator and no padding. A fixed-width field needs its
// spaces in the text, and the text must fit inside the image.
void put_text(bytes& image, std::size_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

bytes gb_image(std::size_t size, std::uint8_t color, std::uint8_t sgb) {
    bytes image(size);
    fill_pattern(image);
    std::copy(std::begin(gb_logo), std::end(gb_logo), image.begin() + 0x104);
    // Clears 0x134-0x14F after the pattern, so header bytes not set below are zero instead of
    // pattern values. The size has to be at least 0x150.
    std::fill(image.begin() + 0x134, image.begin() + 0x150, 0);
    put_text(image, 0x134, "HEADERTEST");
    image[0x143] = color;
    image[0x146] = sgb;
    image[0x147] = 0x01;  // MBC1
    gb_fix(image);
    return image;
}

// The order matters: the global sum includes the header checksum at 0x14D, so that byte must be
// final first. The running value wraps modulo 256.
void gb_fix(bytes& image) {
    std::uint8_t x = 0;
    for (std::size_t i = 0x134; i <= 0x14C; ++i) x = static_cast<std::uint8_t>(x - image[i] - 1);
    image[0x14D] = x;
    put_be16(image, 0x14E, gb_global_sum(image));
}

// Skips the two bytes that hold the result, so the sum is the same whatever is stored there and
// gb_fix can be repeated.
std::uint32_t gb_global_sum(const bytes& image) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < image.size(); ++i)
        if (i != 0x14E && i != 0x14F) sum += image[i];
    return sum & 0xFFFF;
}

bytes gba_image(std::size_t size) {
    bytes image(size);
    fill_pattern(image);
    std::copy(std::begin(gba_logo), std::end(gba_logo), image.begin() + 0x04);
    // The 18 characters fill 0xA0-0xB1: a title padded to 12, a four-letter code and two digits.
    // They stop just before the byte at 0xB2.
    put_text(image, 0xA0, "HEADERTEST  AXYZ01");
    image[0xB2] = 0x96;
    gba_fix(image);
    return image;
}

// Subtracts the 29 bytes from zero, then 0x19 more, and keeps the low byte. The int goes negative
// and the cast wraps it: an all-zero range would give 0xE7.
void gba_fix(bytes& image) {
    int c = 0;
    for (std::size_t i = 0xA0; i <= 0xBC; ++i) c -= image[i];
    image[0xBD] = static_cast<std::uint8_t>(c - 0x19);
}

bytes md_image(std::size_t size, bool is_32x) {
    bytes image(size);
    fill_pattern(image);
    // The 68000 fetches its start address from 0x004. This field is the only difference between
    // the two kinds of image, and it lies below 0x200, where the summing starts, so both have the
    // same checksum.
    put_be32(image, 0x004, is_32x ? 0x3F0 : 0x200);
    put_text(image, 0x100, "SEGA MEGA DRIVE ");
    put_be32(image, 0x1A0, 0);
    // The end address is inclusive, hence size - 1. With a start of 0 the span computed from the
    // header is then exactly the image size.
    put_be32(image, 0x1A4, static_cast<std::uint32_t>(size - 1));
    md_fix(image);
    return image;
}

std::uint32_t md_expected_checksum(const bytes& image) {
    const std::uint32_t start = std::uint32_t{image[0x1A0]} << 24 | image[0x1A1] << 16 | image[0x1A2] << 8 | image[0x1A3];
    const std::uint32_t end = std::uint32_t{image[0x1A4]} << 24 | image[0x1A5] << 16 | image[0x1A6] << 8 | image[0x1A7];
    // Unsigned arithmetic wraps: a start of 0 with an end of 0xFFFFFFFF gives a span of 0, and
    // then nothing is summed. The start address affects only this length; summing begins at file
    // offset 0x200 in any case.
    const std::uint32_t span = end - start + 1;
    const std::uint64_t size = std::min<std::uint32_t>(span, 0x400000);
    // Addresses past the end of the file read as zero, so a header that declares more than the
    // image holds adds nothing and stays in bounds.
    auto at = [&](std::uint64_t o) -> std::uint32_t { return o < image.size() ? image[o] : 0; };
    std::uint32_t sum = 0;
    if (span > 0x200)
        for (std::uint64_t o = 0x200; o < size; o += 2) sum += at(o) * 256 + at(o + 1);
    return sum & 0xFFFF;
}

// The field at 0x18E lies below 0x200, so storing the checksum does not alter the sum it was taken
// from.
void md_fix(bytes& image) { put_be16(image, 0x18E, md_expected_checksum(image)); }

bytes sms_image(std::size_t size, std::size_t location, std::uint8_t region_size) {
    bytes image(size);
    fill_pattern(image);
    // Keep the other header locations from looking like headers.
    for (std::size_t l : {0x1FF0, 0x3FF0, 0x7FF0})
        if (l + 16 <= size) image[l + 15] = 0x00;
    put_text(image, location, "TMR SEGA");
    image[location + 15] = region_size;
    sms_fix(image, location);
    return image;
}

// The low four bits of the header's last byte pick how much is summed: 0xC means 0x8000 bytes, 0xA
// means 0x2000. A value whose table entry is 0 gives a checksum of 0.
std::uint32_t sms_expected_checksum(const bytes& image, std::size_t location) {
    static const std::size_t sizes[16] = {0x40000, 0x80000, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0x2000, 0x4000, 0x8000, 0, 0x10000, 0x20000};
    const std::size_t size = sizes[image[location + 15] & 0x0F];
    std::uint32_t sum = 0;
    // The 16 header bytes are left out when they lie inside the summed size, so the stored
    // checksum does not feed into itself. For a header at 0x7FF0 and a size of 0x8000, bytes
    // 0x0000-0x7FEF count.
    for (std::size_t i = 0; i < size && i < image.size(); ++i)
        if (location + 14 >= size || i < location || i >= location + 16) sum += image[i];
    return sum & 0xFFFF;
}

void sms_fix(bytes& image, std::size_t location) {
    put_le16(image, location + 10, sms_expected_checksum(image, location));
}

bytes snes_image(std::size_t size, std::size_t base, std::uint8_t map_mode, std::uint8_t size_byte) {
    bytes image(size);
    fill_pattern(image);
    // Clears the 32 header bytes at each of these bases that fits in the image, so the pattern
    // cannot pass for a header there. The real one is written afterwards at `base`, with a title
    // of 21 characters ending just before the map mode at 0xD5.
    for (std::size_t b : {0x7F00, 0xFF00, 0x407F00, 0x40FF00})
        if (b + 0xE0 <= size) std::fill(image.begin() + b + 0xC0, image.begin() + b + 0xE0, 0);
    put_text(image, base + 0xC0, "HEADERWRIGHT TEST    ");
    image[base + 0xD5] = map_mode;
    image[base + 0xD6] = 0x02;  // ROM, RAM and battery
    image[base + 0xD7] = size_byte;
    image[base + 0xD8] = 0x03;
    image[base + 0xD9] = 0x01;  // North America
    snes_fix(image, base, map_mode);
    return image;
}

std::uint32_t snes_expected_checksum(const bytes& image, std::size_t base, std::uint8_t map_mode) {
    // Any consistent complement/checksum pair adds 0x1FE wherever it appears,
    // so with one in place the sum is that of the bytes the cartridge presents.
    bytes presented = image;
    put_le16(presented, base + 0xDC, 0xFFFF);
    put_le16(presented, base + 0xDE, 0x0000);
    std::uint8_t size_byte = presented[base + 0xD7];
    const std::uint64_t len = presented.size();
    // An image that outgrows its size byte is summed as if the byte were the
    // smallest that holds it.
    if ((std::uint64_t{2} << ((size_byte + 9) % 32)) < len && len <= 0x800000) {
        // Finds the smallest n for which 1024 << n holds the image. A 384 KiB image marked 8 (256
        // KiB) is treated as 9 (512 KiB). The byte stored in the image itself is not changed.
        size_byte = 0;
        while ((std::uint64_t{1024} << size_byte) < len) ++size_byte;
    }
    // The remainder keeps the shift count below 32 for any size byte: 0xFF gives 264 % 32 = 8, so
    // 512 bytes.
    const std::uint64_t declared = std::uint32_t{2} << ((size_byte + 9) % 32);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < len; ++i) sum += presented[i];
    if (map_mode == 0x3A && size_byte <= 0x0C) {
        if (declared > len) sum *= 2;
    } else if (map_mode != 0x3A && len < declared) {
        // Splits a short image into the largest power of two that fits and a remainder, which is
        // repeated to fill the declared size. For 384 KiB declared as 512 KiB, b ends at 256 KiB,
        // the remainder is 128 KiB, and it is added once more. A power-of-two length leaves no
        // remainder: the plain sum stands and the modulus by zero is avoided.
        std::uint64_t b = declared;
        while (b > len) b /= 2;
        const std::uint64_t rest = len - b;
        if (rest != 0)
            for (std::uint64_t i = 0; i < declared - len; ++i) sum += presented[b + i % rest];
    }
    return sum & 0xFFFF;
}

// The complement and the checksum always add up to 0xFFFF: a sum of 0x1234 is stored with 0xEDCB.
// The expected sum replaces both fields in its own copy, so old values in the image have no
// effect.
void snes_fix(bytes& image, std::size_t base, std::uint8_t map_mode) {
    const std::uint32_t sum = snes_expected_checksum(image, base, map_mode);
    put_le16(image, base + 0xDC, ~sum & 0xFFFF);
    put_le16(image, base + 0xDE, sum);
}

// The first three entries share a seed, but each has its own CRC-32, which is what known_boot
// matches on. The names also matter, because n64_expected_crcs chooses its variations by comparing
// them.
const n64_boot n64_boots[6] = {
    {"6101", 0x6170A4A1, 0xF8CA4DDC},      {"6102/7101", 0x90BB6CB5, 0xF8CA4DDC},
    {"7102", 0x009E9EA3, 0xF8CA4DDC},      {"6103/7103", 0x0B050EE0, 0xA3886759},
    {"6105/7105", 0x98BC2C86, 0xDF26F436}, {"6106/7106", 0xACC8580A, 0x1FEA617A},
};

// The name must match in full, so "6102/7101" is found but "6102" is not. An unknown name gets the
// second entry and no error.
const n64_boot& n64_boot_named(const std::string& name) {
    for (const n64_boot& b : n64_boots)
        if (name == b.name) return b;
    return n64_boots[1];
}

namespace {

// Computes one entry of the usual reflected CRC-32 lookup table on demand, for an index of 0 to
// 255, in place of storing all 256.
std::uint32_t crc32_table(std::uint32_t n) {
    for (int k = 0; k < 8; ++k) n = n & 1 ? 0xEDB88320 ^ (n >> 1) : n >> 1;
    return n;
}

// The CRC-32 register after bytes [begin, end), before its final inversion.
std::uint32_t crc32_register(const bytes& image, std::size_t begin, std::size_t end) {
    std::uint32_t c = 0xFFFFFFFF;
    for (std::size_t i = begin; i < end; ++i) c = crc32_table((c ^ image[i]) & 0xFF) ^ (c >> 8);
    return c;
}

// The first byte is widened to an unsigned type before the shift; as a promoted int, a value of
// 0x80 or more would run into the sign bit.
std::uint32_t be32(const bytes& image, std::size_t at) {
    return std::uint32_t{image[at]} << 24 | image[at + 1] << 16 | image[at + 2] << 8 | image[at + 3];
}

// Identifies the boot code by the CRC-32 of bytes 0x40-0xFFF, so the image needs at least 0x1000
// bytes. Returns null when no entry matches.
const n64_boot* known_boot(const bytes& image) {
    const std::uint32_t c = crc32(image, 0x40, 0x1000);
    for (const n64_boot& b : n64_boots)
        if (b.crc32 == c) return &b;
    return nullptr;
}

// The XOR moves each byte within its group: 1 exchanges neighbours, 3 reverses groups of four. The
// bytes 80 37 12 40 become 37 80 40 12 or 40 12 37 80. The length must be a multiple of 2 or 4
// respectively, or the last writes fall outside the buffer.
bytes swapped(const bytes& image, std::size_t x) {
    bytes file(image.size());
    for (std::size_t i = 0; i < image.size(); ++i) file[i ^ x] = image[i];
    return file;
}

}  // namespace

std::uint32_t crc32(const bytes& image, std::size_t begin, std::size_t end) {
    return ~crc32_register(image, begin, end);
}

// Makes the CRC-32 of 0x40-0xFFF come out as `value` by overwriting only the last four bytes of
// that range. An image can thus pass for a given boot code without containing it.
void n64_set_boot_crc32(bytes& image, std::uint32_t value) {
    // Each step of the register shifts one table entry in from the top, and
    // the top bytes of the 256 entries all differ: working back from the
    // register wanted names the four entries, and those name the bytes.
    std::uint8_t index[4] = {};
    std::uint32_t r = ~value;
    for (int j = 3; j >= 0; --j) {
        for (std::uint32_t k = 0; k < 256; ++k)
            if (crc32_table(k) >> 24 == r >> 24) index[j] = static_cast<std::uint8_t>(k);
        // Undoes one step of the register. The low byte that was shifted out is unknown and
        // becomes zero, which does no harm: each round reads only the top byte, and the four
        // rounds end before the unknown part reaches it.
        r = (r ^ crc32_table(index[j])) << 8;
    }
    // The second pass runs forward from the register the real bytes produce up to 0xFFC. Each byte
    // is chosen so that, combined with the low byte of the register, it selects the table entry
    // found above.
    std::uint32_t c = crc32_register(image, 0x40, 0xFFC);
    for (int j = 0; j < 4; ++j) {
        image[0xFFC + j] = static_cast<std::uint8_t>((c ^ index[j]) & 0xFF);
        c = crc32_table(index[j]) ^ (c >> 8);
    }
}

n64_crcs n64_expected_crcs(const bytes& image, const n64_boot& boot) {
    const std::string name = boot.name;
    std::uint32_t t1 = boot.seed, t2 = boot.seed, t3 = boot.seed, t4 = boot.seed, t5 = boot.seed,
                  t6 = boot.seed;
    // Covers exactly 1 MiB after the boot code, one big-endian word at a time, so the image must
    // hold at least 0x101000 bytes; n64_fix checks that before calling.
    for (std::size_t i = 0x1000; i < 0x101000; i += 4) {
        const std::uint32_t d = be32(image, i);
        const std::uint64_t wide = std::uint64_t{t6} + d;
        // The 64-bit sum exposes the carry that a 32-bit addition would lose; t4 counts how often
        // it happened.
        if (wide > 0xFFFFFFFF) t4 += 1;
        t6 = static_cast<std::uint32_t>(wide);
        t3 ^= d;
        const unsigned n = d & 31;
        // A rotation by zero is handled apart, since shifting a 32-bit value right by 32 is
        // undefined.
        const std::uint32_t r = n == 0 ? d : (d << n | d >> (32 - n));
        t5 += r;
        t2 ^= t2 > d ? r : (t6 ^ d);
        // For 6105/7105 a word from the boot area replaces t5. The mask makes the reads cycle
        // through the 64 words at 0x750-0x84F.
        t1 += (name == "6105/7105" ? be32(image, 0x750 + (i & 0xFF)) : t5) ^ d;
    }
    if (name == "6103/7103") return {(t6 ^ t4) + t3, (t5 ^ t2) + t1};
    if (name == "6106/7106") return {t6 * t4 + t3, t5 * t2 + t1};
    return {t6 ^ t4 ^ t3, t5 ^ t2 ^ t1};
}

void n64_fix(bytes& image) {
    const n64_boot* boot = known_boot(image);
    // An image with unknown boot code or under 0x101000 bytes is left as it is, without an error.
    // The fields written below lie at 0x10-0x17, outside both the boot range and the summed words,
    // so the call can be repeated.
    if (boot == nullptr || image.size() < 0x101000) return;
    const n64_crcs c = n64_expected_crcs(image, *boot);
    put_be32(image, 0x10, c.crc1);
    put_be32(image, 0x14, c.crc2);
}

bytes n64_image(std::uint32_t boot_crc32, std::size_t size, bool zero_filled) {
    bytes image(size);
    if (!zero_filled) fill_pattern(image);
    const std::uint8_t magic[4] = {0x80, 0x37, 0x12, 0x40};
    std::copy(std::begin(magic), std::end(magic), image.begin());
    if (!zero_filled) put_text(image, 0x20, "HEADERWRIGHT TEST   ");
    // Must come before n64_fix, which recognises the boot code by this very CRC. With a value not
    // in the table, the CRC fields keep whatever the fill left in them.
    n64_set_boot_crc32(image, boot_crc32);
    n64_fix(image);
    return image;
}

bytes v64_order(const bytes& image) { return swapped(image, 1); }
bytes n64_order(const bytes& image) { return swapped(image, 3); }

// Bitwise reflected CRC-16 that starts at 0xFFFF and has no final inversion, so an empty range
// returns 0xFFFF.
std::uint32_t crc16(const bytes& image, std::size_t begin, std::size_t end) {
    std::uint32_t c = 0xFFFF;
    for (std::size_t i = begin; i < end; ++i) {
        c ^= image[i];
        for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xA001 : c >> 1;
    }
    return c;
}

bytes nds_image(std::uint8_t unit_code, bool logo, std::size_t size) {
    bytes image(size);
    fill_pattern(image);
    // Clears the whole header area, so fields not set here, such as the banner offset at 0x68,
    // read as zero.
    std::fill(image.begin(), image.begin() + 0x160, 0);
    put_text(image, 0x00, "HEADERWRIGHT");
    put_text(image, 0x0C, "AXYZ01");
    image[0x12] = unit_code;
    // ARM9: 4 KiB at 0x4000 loaded at the start of main memory; ARM7: 2 KiB at 0x6000 in its own memory.
    put_le32(image, 0x20, 0x4000);
    put_le32(image, 0x24, 0x02000800);
    put_le32(image, 0x28, 0x02000000);
    put_le32(image, 0x2C, 0x1000);
    put_le32(image, 0x30, 0x6000);
    put_le32(image, 0x34, 0x037F8000);
    put_le32(image, 0x38, 0x037F8000);
    put_le32(image, 0x3C, 0x800);
    put_le32(image, 0x80, static_cast<std::uint32_t>(size));
    put_le32(image, 0x84, 0x4000);
    if (logo) {
        std::copy(std::begin(gba_logo), std::end(gba_logo), image.begin() + 0xC0);
        // The logo's CRC is itself inside the range that nds_fix covers, so it has to be stored
        // before that call.
        put_le16(image, 0x15C, crc16(image, 0xC0, 0x15C));
    }
    nds_fix(image);
    return image;
}

void nds_fix(bytes& image) { put_le16(image, 0x15E, crc16(image, 0, 0x15E)); }

// Version 1 has the titles in six languages, 2 adds Chinese, 3 Korean, and
// 0x0103 the DSi's animated icon.
const nds_banner_crc nds_banner_crcs[4] = {
    {0x02, 0x20, 0x840}, {0x04, 0x20, 0x940}, {0x06, 0x20, 0xA40}, {0x08, 0x1240, 0x23C0}};

// Version 0x0103 is numerically above 3, so it carries all four CRCs, while version 2 carries the
// first two. `index` must be 0 to 3.
bool nds_banner_carries(std::uint16_t version, int index) {
    const bool carried[4] = {true, version >= 2, version >= 3, version == 0x0103};
    return carried[index];
}

void nds_add_banner(bytes& image, std::size_t offset, std::uint16_t version) {
    put_le32(image, 0x68, static_cast<std::uint32_t>(offset));
    put_le16(image, offset, version);
    for (int i = 0; i < 4; ++i) {
        const nds_banner_crc& c = nds_banner_crcs[i];
        // A CRC whose range would run past the end of the image is not written, and its field
        // keeps the bytes already there. The CRC fields lie below 0x20, where the first range
        // starts, so writing one does not disturb another.
        if (nds_banner_carries(version, i) && offset + c.end <= image.size())
            put_le16(image, offset + c.field, crc16(image, offset + c.first, offset + c.end));
    }
    // The banner offset written at 0x68 is part of the header, so the header CRC has to be taken
    // again.
    nds_fix(image);
}

bytes ws_image(std::size_t size, std::uint8_t colour) {
    bytes image(size);
    fill_pattern(image);
    // The footer is the last 16 bytes: 14 set here and two for the checksum, which ws_fix adds
    // once the rest is final.
    const std::size_t f = size - 16;
    const std::uint8_t footer[14] = {0xEA,   0x00, 0x00, 0x00, 0x40, 0x00, 0x01,
                                     colour, 0x23, 0x00, 0x02, 0x00, 0x04, 0x00};
    std::copy(std::begin(footer), std::end(footer), image.begin() + static_cast<std::ptrdiff_t>(f));
    ws_fix(image);
    return image;
}

void ws_fix(bytes& image) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 2 < image.size(); ++i) sum += image[i];
    put_le16(image, image.size() - 2, sum & 0xFFFF);
}

// Puts 512 bytes in front of the image, whose first two give its length in 8 KiB units, low byte
// first: 0x80000 bytes are stored as 64.
bytes with_copier_header(const bytes& image) {
    bytes file(512 + image.size(), 0x5A);
    put_le16(file, 0, static_cast<std::uint32_t>(image.size() / 8192));
    std::copy(image.begin(), image.end(), file.begin() + 512);
    return file;
}

// Splits each 16 KiB block into its odd bytes, stored first, and its even bytes, stored in the
// second half. Image byte 1 lands at file offset 512 and byte 0 at 8704. Only whole blocks are
// converted; a shorter tail stays zero in the file.
bytes smd_interleave(const bytes& image) {
    bytes file(512 + image.size(), 0);
    file[0] = static_cast<std::uint8_t>(image.size() / 16384);
    file[1] = 0x03;
    file[8] = 0xAA;
    file[9] = 0xBB;
    for (std::size_t i = 10; i < 512; ++i) file[i] = static_cast<std::uint8_t>(i);
    for (std::size_t k = 0; k < image.size() / 16384; ++k)
        for (std::size_t i = 0; i < 8192; ++i) {
            file[512 + 16384 * k + 8192 + i] = image[16384 * k + 2 * i];
            file[512 + 16384 * k + i] = image[16384 * k + 2 * i + 1];
        }
    return file;
}

}  // namespace test

namespace test {

namespace {

void append_le(bytes& out, std::uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void append_text(bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// A raw deflate stream (window bits -15), or a gzip member (15 + 16).
bytes deflated(const bytes& data, int window_bits) {
    // Zero initialisation leaves the allocator pointers null, which makes zlib use its default
    // ones.
    z_stream stream{};
    if (::deflateInit2(&stream, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    // The buffer is sized from zlib's upper bound, so a single call with Z_FINISH can take all the
    // input. Any result but Z_STREAM_END stops the test program instead of returning a broken
    // stream.
    bytes out(::deflateBound(&stream, static_cast<uLong>(data.size())) + 32);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    if (::deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(stream.total_out);
    ::deflateEnd(&stream);
    return out;
}

}  // namespace

std::uint32_t crc32_of(const bytes& data) {
    // The leading :: is needed: inside this namespace the plain name finds the crc32 above, which
    // takes an image and a range.
    return static_cast<std::uint32_t>(::crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// Writes each member's local header and data straight to `out` while collecting the central
// directory on the side, because the directory must follow all the members. The end records come
// last, as they need its offset and length.
bytes zip_file(const std::vector<zip_member>& members, bool zip64) {
    bytes out, directory;
    const std::uint32_t marker = 0xFFFFFFFF;
    for (const zip_member& m : members) {
        const bytes stored = m.deflated ? deflated(m.data, -15) : m.data;
        // A negative method, crc or size means that the true value is worked out. Any other value
        // goes into the headers as given while the data stays the same, so a member can be made to
        // contradict its own header.
        const auto method = static_cast<std::uint16_t>(m.method >= 0 ? m.method : m.deflated ? 8 : 0);
        const std::uint32_t crc = m.crc >= 0 ? static_cast<std::uint32_t>(m.crc) : crc32_of(m.data);
        const std::uint64_t size = m.size >= 0 ? static_cast<std::uint64_t>(m.size) : m.data.size();
        // Taken before the local header is appended, so it is the position at which the directory
        // entry has to point.
        const std::uint64_t offset = out.size();
        bytes extra, local_extra;
        if (zip64) {
            // The local header's holds the two sizes alone.
            append_le(local_extra, 0x0001, 2);
            append_le(local_extra, 16, 2);
            append_le(local_extra, size, 8);
            append_le(local_extra, stored.size(), 8);
            append_le(extra, 0x0001, 2);
            // The length counts three 8-byte values, the two sizes and the offset, against 16 for
            // the two in the local header.
            append_le(extra, 24, 2);
            append_le(extra, size, 8);
            append_le(extra, stored.size(), 8);
            append_le(extra, offset, 8);
        }
        // These fields have the same order and content in the local header and the directory
        // entry. The extra length comes next in both but differs, so it is written outside.
        auto common = [&](bytes& record) {
            append_le(record, zip64 ? 45 : 20, 2);  // version needed
            append_le(record, m.flags, 2);
            append_le(record, method, 2);
            append_le(record, 0x6000, 2);  // 12:00
            append_le(record, 0x5995, 2);  // 2024-12-21
            append_le(record, crc, 4);
            append_le(record, zip64 ? marker : stored.size(), 4);
            append_le(record, zip64 ? marker : size, 4);
            append_le(record, m.name.size(), 2);
        };
        append_text(out, std::string("PK\x03\x04", 4));
        common(out);
        append_le(out, local_extra.size(), 2);
        append_text(out, m.name);
        out.insert(out.end(), local_extra.begin(), local_extra.end());
        out.insert(out.end(), stored.begin(), stored.end());

        append_text(directory, std::string("PK\x01\x02", 4));
        append_le(directory, 0x031E, 2);  // made by Unix, 3.0
        common(directory);
        append_le(directory, extra.size(), 2);
        append_le(directory, 0, 2);  // comment
        append_le(directory, 0, 2);  // disk
        append_le(directory, 0, 2);  // internal attributes
        append_le(directory, 0, 4);  // external attributes
        append_le(directory, zip64 ? marker : offset, 4);
        append_text(directory, m.name);
        directory.insert(directory.end(), extra.begin(), extra.end());
    }
    const std::uint64_t directory_offset = out.size();
    out.insert(out.end(), directory.begin(), directory.end());
    if (zip64) {
        const std::uint64_t record = out.size();
        append_text(out, std::string("PK\x06\x06", 4));
        // The record's length without its signature and this field itself: 2 + 2 + 4 + 4 + 8 + 8 +
        // 8 + 8 = 44.
        append_le(out, 44, 8);
        append_le(out, 45, 2);
        append_le(out, 45, 2);
        append_le(out, 0, 4);
        append_le(out, 0, 4);
        append_le(out, members.size(), 8);
        append_le(out, members.size(), 8);
        append_le(out, directory.size(), 8);
        append_le(out, directory_offset, 8);
        append_text(out, std::string("PK\x06\x07", 4));
        append_le(out, 0, 4);
        // The locator holds the position of the record above, which is why that was noted before
        // its signature was written.
        append_le(out, record, 8);
        append_le(out, 1, 4);
    }
    append_text(out, std::string("PK\x05\x06", 4));
    append_le(out, 0, 2);
    append_le(out, 0, 2);
    // In zip64 form the narrow fields are filled with ones, which sends a reader to the 64-bit
    // record for the real counts, length and offset.
    append_le(out, zip64 ? 0xFFFF : members.size(), 2);
    append_le(out, zip64 ? 0xFFFF : members.size(), 2);
    append_le(out, zip64 ? marker : directory.size(), 4);
    append_le(out, zip64 ? marker : directory_offset, 4);
    append_le(out, 0, 2);
    return out;
}

bytes gzip_file(const bytes& data) { return deflated(data, 15 + 16); }

}  // namespace test
