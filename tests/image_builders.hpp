// Small images with a valid header for each console, built in memory. Tests
// take one and break the field they are about.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

using bytes = std::vector<std::uint8_t>;

// Filler that makes every sum depend on every byte.
void fill_pattern(bytes& image, std::size_t from = 0);

void put_be16(bytes& image, std::size_t at, std::uint32_t v);
void put_be32(bytes& image, std::size_t at, std::uint32_t v);
void put_le16(bytes& image, std::size_t at, std::uint32_t v);
void put_text(bytes& image, std::size_t at, const std::string& text);

// Game Boy: logo, title, flags, both checksums correct.
bytes gb_image(std::size_t size = 0x8000, std::uint8_t color = 0x00, std::uint8_t sgb = 0x00);
void gb_fix(bytes& image);
std::uint32_t gb_global_sum(const bytes& image);  // every byte but the checksum's own two

// Game Boy Advance: logo, title, complement correct.
bytes gba_image(std::size_t size = 0x400);
void gba_fix(bytes& image);

// Mega Drive: "SEGA MEGA DRIVE " at 0x100, ROM range 0..size-1, checksum correct.
bytes md_image(std::size_t size = 0x1000, bool is_32x = false);
// The word sum the header should hold, counting missing bytes as 0.
std::uint32_t md_expected_checksum(const bytes& image);
void md_fix(bytes& image);

// Master System: "TMR SEGA" header at location with this region/size byte.
bytes sms_image(std::size_t size = 0x8000, std::size_t location = 0x7FF0, std::uint8_t region_size = 0x4C);
std::uint32_t sms_expected_checksum(const bytes& image, std::size_t location);
void sms_fix(bytes& image, std::size_t location);

// SNES: a plausible header at base (0x7F00, 0xFF00, 0x407F00, 0x40FF00);
// the other candidate header blocks that fit are cleared.
bytes snes_image(std::size_t size, std::size_t base, std::uint8_t map_mode, std::uint8_t size_byte);
// The checksum by the cartridge's rules, byte by byte.
std::uint32_t snes_expected_checksum(const bytes& image, std::size_t base, std::uint8_t map_mode);
void snes_fix(bytes& image, std::size_t base, std::uint8_t map_mode);

// File layouts of collections. A copier device's 512-byte header in front of
// an image; and the SMD form of a Mega Drive image, a 512-byte header, then
// each 16 KiB block with its odd-offset bytes first and its even-offset ones
// after them. Both header blocks hold non-zero bytes, which no sum may count.
bytes with_copier_header(const bytes& image);
bytes smd_interleave(const bytes& image);

}  // namespace test
