// SNES pieces shared by the header search and the checksum, and open to tests.
#pragma once

#include <cstdint>

#include "../core/rom_image.hpp"

namespace headerwright {

// Offsets from a candidate's base; the internal header is base+0xC0..base+0xDF.
namespace snes_field {
constexpr std::uint64_t map_mode = 0xD5;
constexpr std::uint64_t rom_type = 0xD6;
constexpr std::uint64_t rom_size = 0xD7;
constexpr std::uint64_t sram_size = 0xD8;  // the BSX code on BSX images
constexpr std::uint64_t region = 0xD9;     // the BSX type on BSX images
constexpr std::uint64_t complement = 0xDC; // little-endian
constexpr std::uint64_t checksum = 0xDE;   // little-endian
constexpr std::uint64_t header_end = 0xE0;
}  // namespace snes_field

// 1 KiB << size byte, kept in the 32-bit arithmetic the header format uses.
inline std::uint32_t snes_declared_size(std::uint8_t size_byte) {
    return std::uint32_t{2} << ((size_byte + 9u) % 32u);
}

// Up to 8 MiB.
constexpr std::uint8_t snes_max_rom_size = 0x0D;

// The smallest size byte whose size holds `length` bytes, as --fix-size
// writes it; 0xFF when the image is larger than any.
inline std::uint8_t snes_fitting_size_byte(std::uint64_t length) {
    std::uint8_t fitting = 0;
    while (fitting <= snes_max_rom_size && snes_declared_size(fitting) < length) ++fitting;
    return fitting <= snes_max_rom_size ? fitting : 0xFF;
}

bool snes_map_mode_valid(std::uint8_t m);
bool snes_rom_type_valid(std::uint8_t t);
bool snes_header_plausible(const rom_image& image, std::uint64_t base);

// Reconciles the complement, then the checksum, of the header at base. The
// size rules for undersized images follow map_mode, the map mode of the
// header the search accepted first.
void snes_rom_checksum(run_context& ctx, std::uint64_t base, std::uint8_t map_mode);

}  // namespace headerwright
