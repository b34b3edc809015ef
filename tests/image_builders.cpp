#include "image_builders.hpp"

#include <algorithm>

namespace test {

namespace {

const std::uint8_t gb_logo[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E,
};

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

}  // namespace

void fill_pattern(bytes& image, std::size_t from) {
    for (std::size_t i = from; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9) + 7);
}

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

void put_text(bytes& image, std::size_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

bytes gb_image(std::size_t size, std::uint8_t color, std::uint8_t sgb) {
    bytes image(size);
    fill_pattern(image);
    std::copy(std::begin(gb_logo), std::end(gb_logo), image.begin() + 0x104);
    std::fill(image.begin() + 0x134, image.begin() + 0x150, 0);
    put_text(image, 0x134, "HEADERTEST");
    image[0x143] = color;
    image[0x146] = sgb;
    image[0x147] = 0x01;  // MBC1
    gb_fix(image);
    return image;
}

void gb_fix(bytes& image) {
    std::uint8_t x = 0;
    for (std::size_t i = 0x134; i <= 0x14C; ++i) x = static_cast<std::uint8_t>(x - image[i] - 1);
    image[0x14D] = x;
    put_be16(image, 0x14E, gb_global_sum(image));
}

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
    put_text(image, 0xA0, "HEADERTEST  AXYZ01");
    gba_fix(image);
    return image;
}

void gba_fix(bytes& image) {
    int c = 0;
    for (std::size_t i = 0xA0; i <= 0xBC; ++i) c -= image[i];
    image[0xBD] = static_cast<std::uint8_t>(c - 0x19);
}

bytes md_image(std::size_t size, bool is_32x) {
    bytes image(size);
    fill_pattern(image);
    put_be32(image, 0x004, is_32x ? 0x3F0 : 0x200);
    put_text(image, 0x100, "SEGA MEGA DRIVE ");
    put_be32(image, 0x1A0, 0);
    put_be32(image, 0x1A4, static_cast<std::uint32_t>(size - 1));
    md_fix(image);
    return image;
}

std::uint32_t md_expected_checksum(const bytes& image) {
    const std::uint32_t start = std::uint32_t{image[0x1A0]} << 24 | image[0x1A1] << 16 | image[0x1A2] << 8 | image[0x1A3];
    const std::uint32_t end = std::uint32_t{image[0x1A4]} << 24 | image[0x1A5] << 16 | image[0x1A6] << 8 | image[0x1A7];
    const std::uint32_t span = end - start + 1;
    const std::uint64_t size = std::min<std::uint32_t>(span, 0x400000);
    auto at = [&](std::uint64_t o) -> std::uint32_t { return o < image.size() ? image[o] : 0; };
    std::uint32_t sum = 0;
    if (span > 0x200)
        for (std::uint64_t o = 0x200; o < size; o += 2) sum += at(o) * 256 + at(o + 1);
    return sum & 0xFFFF;
}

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

std::uint32_t sms_expected_checksum(const bytes& image, std::size_t location) {
    static const std::size_t sizes[16] = {0x40000, 0x80000, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0x2000, 0x4000, 0x8000, 0, 0x10000, 0x20000};
    const std::size_t size = sizes[image[location + 15] & 0x0F];
    std::uint32_t sum = 0;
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
    const std::uint8_t size_byte = image[base + 0xD7];
    const std::uint64_t declared = std::uint32_t{2} << ((size_byte + 9) % 32);
    const std::uint64_t len = image.size();
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < len; ++i) {
        const bool field = i >= base + 0xDC && i < base + 0xE0;
        if (!field) sum += image[i];
    }
    sum += 0x1FE;
    if (map_mode == 0x3A && size_byte <= 0x0C) {
        if (declared > len) sum *= 2;
    } else if (map_mode != 0x3A && len > 0x20000 && len < declared) {
        std::uint64_t b = declared;
        while (b > len) b /= 2;
        const std::uint64_t rest = len - b;
        if (rest != 0)
            for (std::uint64_t i = 0; i < declared - len; ++i) sum += image[b + i % rest];
    }
    return sum & 0xFFFF;
}

void snes_fix(bytes& image, std::size_t base, std::uint8_t map_mode) {
    const std::uint32_t sum = snes_expected_checksum(image, base, map_mode);
    put_le16(image, base + 0xDC, ~sum & 0xFFFF);
    put_le16(image, base + 0xDE, sum);
}

bytes with_copier_header(const bytes& image) {
    bytes file(512 + image.size(), 0x5A);
    put_le16(file, 0, static_cast<std::uint32_t>(image.size() / 8192));
    std::copy(image.begin(), image.end(), file.begin() + 512);
    return file;
}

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
