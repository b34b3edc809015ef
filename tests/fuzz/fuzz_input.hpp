// How a fuzz input describes an image, so that the fuzzer can reach every
// length that matters without making multi-megabyte inputs:
//   byte 0      console (index into fuzz_consoles, its low 3 bits); bit 3
//               asks for the logo repair, bit 4 for the size repair
//   byte 1      image length: an entry of fuzz_lengths ...
//   bytes 2-3   ... plus this signed 16-bit offset, little-endian
//   bytes 4-6   where the first half of the payload goes (modulo the length)
//   bytes 7-9   where the second half goes
//   the rest    the payload; every other byte of the image is 0
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzz {

constexpr const char* fuzz_consoles[] = {"gb", "gba", "md", "ms", "snes", "n64", "nds", "ws"};

// Each header's first and last byte, the size rules' thresholds, files 512
// bytes past a whole number of 16 KiB blocks, as copier-headered and SMD
// files are, and the Nintendo 64 boot code's end and the end of the range it
// checks. Most are small, since large images cost the fuzzer time on every run.
constexpr std::array<std::uint32_t, 24> fuzz_lengths = {
    0,       0xBE,    0x150,   0x1A8,   0x200,    0x400,    0x1000,   0x2000,
    0x4000,  0x7FE0,  0x8000,  0x8200,  0xFFE0,   0x10000,  0x10200,  0x18000,
    0x20000, 0x20001, 0x28000, 0x30000, 0x101000, 0x300000, 0x407FE0, 0x40FFE0,
};

constexpr std::size_t fuzz_header_size = 10;

inline std::uint32_t le24(const std::uint8_t* p) { return p[0] | p[1] << 8 | std::uint32_t{p[2]} << 16; }

struct fuzz_case {
    const char* console;
    bool fix_logo, fix_size;
    std::vector<std::uint8_t> image;
};

inline bool decode(const std::uint8_t* data, std::size_t size, fuzz_case& out) {
    if (size < fuzz_header_size) return false;
    static_assert(std::size(fuzz_consoles) == 8);
    out.console = fuzz_consoles[data[0] % 8];
    out.fix_logo = (data[0] & 0x08) != 0;
    out.fix_size = (data[0] & 0x10) != 0;
    const auto delta = static_cast<std::int16_t>(data[2] | data[3] << 8);
    const std::int64_t length = std::int64_t{fuzz_lengths[data[1] % fuzz_lengths.size()]} + delta;
    out.image.assign(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)), 0);
    const std::uint8_t* payload = data + fuzz_header_size;
    const std::size_t payload_size = size - fuzz_header_size;
    const std::size_t halves[2][2] = {{0, payload_size / 2}, {payload_size / 2, payload_size}};
    const std::uint32_t places[2] = {le24(data + 4), le24(data + 7)};
    for (int h = 0; h < 2 && !out.image.empty(); ++h) {
        const std::size_t at = places[h] % out.image.size();
        const std::size_t count = std::min(halves[h][1] - halves[h][0], out.image.size() - at);
        std::memcpy(out.image.data() + at, payload + halves[h][0], count);
    }
    return true;
}

// The inverse for seeds: an image of exactly one listed length with two regions of it.
inline std::vector<std::uint8_t> encode(std::uint8_t console, std::uint8_t length_index, std::int16_t delta,
                                        const std::vector<std::uint8_t>& image, std::uint32_t first,
                                        std::uint32_t second, std::size_t half) {
    std::vector<std::uint8_t> out{console, length_index, static_cast<std::uint8_t>(delta),
                                  static_cast<std::uint8_t>(static_cast<std::uint16_t>(delta) >> 8)};
    for (const std::uint32_t place : {first, second})
        for (int i = 0; i < 3; ++i) out.push_back(static_cast<std::uint8_t>(place >> (8 * i)));
    out.insert(out.end(), image.begin() + first, image.begin() + first + half);
    out.insert(out.end(), image.begin() + second, image.begin() + second + half);
    return out;
}

}  // namespace fuzz
