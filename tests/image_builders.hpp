// Small images with a valid header for each console, built in memory. Tests
// take one and break the field they are about.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

using bytes = std::vector<std::uint8_t>;

// The image with the lowest bit of the byte at `at` flipped: a broken field.
bytes spoilt(bytes image, std::size_t at);

// Filler that makes every sum depend on every byte.
void fill_pattern(bytes& image, std::size_t from = 0);

void put_be16(bytes& image, std::size_t at, std::uint32_t v);
void put_be32(bytes& image, std::size_t at, std::uint32_t v);
void put_le16(bytes& image, std::size_t at, std::uint32_t v);
void put_le32(bytes& image, std::size_t at, std::uint32_t v);
void put_text(bytes& image, std::size_t at, const std::string& text);

// Game Boy: logo, title, flags, both checksums correct.
bytes gb_image(std::size_t size = 0x8000, std::uint8_t color = 0x00, std::uint8_t sgb = 0x00);
void gb_fix(bytes& image);
std::uint32_t gb_global_sum(const bytes& image);  // every byte but the checksum's own two

// Game Boy Advance: logo, title, the fixed byte 0x96 at 0xB2, complement correct.
bytes gba_image(std::size_t size = 0x400);
// The logos the consoles check, as laid down by gb_image and gba_image.
extern const std::uint8_t gb_logo[48];
extern const std::uint8_t gba_logo[156];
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

// Nintendo 64 boot codes as the tool knows them: the CRC-32 of 0x40-0xFFF
// that names each, and the seed of its checksum.
struct n64_boot {
    const char* name;
    std::uint32_t crc32;
    std::uint32_t seed;
};
extern const n64_boot n64_boots[6];
const n64_boot& n64_boot_named(const std::string& name);  // "6102/7101", ...
std::uint32_t crc32(const bytes& image, std::size_t begin, std::size_t end);

// Nintendo 64, big-endian (.z64): the magic at 0, a boot area of the test's
// own (filler, or zeros with zero_filled) whose last four bytes make its
// CRC-32 `boot_crc32`, and, when the boot code is a known one and the image
// long enough, both CRCs correct.
bytes n64_image(std::uint32_t boot_crc32, std::size_t size = 0x101000, bool zero_filled = false);
// Sets 0xFFC-0xFFF so that the CRC-32 of 0x40-0xFFF is `value`.
void n64_set_boot_crc32(bytes& image, std::uint32_t value);
struct n64_crcs {
    std::uint32_t crc1, crc2;
};
n64_crcs n64_expected_crcs(const bytes& image, const n64_boot& boot);
void n64_fix(bytes& image);
// The byte-swapped (.v64) and little-endian (.n64) files of an image.
bytes v64_order(const bytes& image);
bytes n64_order(const bytes& image);

// Nintendo DS: a header of this unit code whose ARM9 and ARM7 binaries lie in
// the file where it says, with the Nintendo logo and its CRC when asked for;
// the header CRC correct. Bytes from 0x160 on are filler, as a DSi's
// extended header would be.
bytes nds_image(std::uint8_t unit_code = 0x00, bool logo = false, std::size_t size = 0x8000);
std::uint32_t crc16(const bytes& image, std::size_t begin, std::size_t end);  // CRC-16/MODBUS
void nds_fix(bytes& image);
// Points 0x68 at a banner of this version at `offset` (its icon and titles
// the filler already there) and sets each CRC of it that the version carries
// and the image holds, then the header CRC.
void nds_add_banner(bytes& image, std::size_t offset, std::uint16_t version);
// The banner's CRCs: where each lies, and the range it covers, from the banner's start.
struct nds_banner_crc {
    std::size_t field, first, end;
};
extern const nds_banner_crc nds_banner_crcs[4];
// Which of them a banner of this version carries.
bool nds_banner_carries(std::uint16_t version, int index);

// WonderSwan: a footer in the last 16 bytes, its checksum correct.
bytes ws_image(std::size_t size = 0x10000, std::uint8_t colour = 0x00);
void ws_fix(bytes& image);

// File layouts of collections. A copier device's 512-byte header in front of
// an image; and the SMD form of a Mega Drive image, a 512-byte header, then
// each 16 KiB block with its odd-offset bytes first and its even-offset ones
// after them. Both header blocks hold non-zero bytes, which no sum may count.
bytes with_copier_header(const bytes& image);
bytes smd_interleave(const bytes& image);

// Archives written here: each zip member stored as it is or deflated through
// zlib, with the records a case asks to differ from what the data says.
struct zip_member {
    std::string name;
    bytes data;
    bool deflated = false;
    std::uint16_t flags = 0;
    int method = -1;         // -1: stored or deflate, as the data was written
    std::int64_t crc = -1;   // -1: the data's own
    std::int64_t size = -1;  // -1: the data's own length
};
// With zip64, every member's sizes and offset are in its ZIP64 extra field
// and the directory is found through the ZIP64 end record.
bytes zip_file(const std::vector<zip_member>& members, bool zip64 = false);
// One gzip member; a multi-member file is several put end to end.
bytes gzip_file(const bytes& data);
std::uint32_t crc32_of(const bytes& data);

}  // namespace test
