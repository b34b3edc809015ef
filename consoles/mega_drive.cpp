// Mega Drive / Genesis and 32X: the 16-bit big-endian word sum at 0x18E over
// the cartridge from 0x200 to the end of the ROM range the header declares.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "../core/console_units.hpp"

namespace headerwright {

namespace {

constexpr std::uint64_t reset_vector = 0x004;
constexpr std::uint32_t sega_32x_entry = 0x000003F0;  // where 32X cartridges start
constexpr std::uint64_t signature_first = 0x100;
constexpr std::uint64_t signature_last = 0x10B;
constexpr std::uint64_t rom_checksum = 0x18E;
constexpr std::uint64_t rom_start = 0x1A0;
constexpr std::uint64_t rom_end = 0x1A4;
constexpr std::uint64_t header_end = 0x1A8;
constexpr std::uint64_t summed_from = 0x200;
constexpr std::uint32_t size_limit = 0x400000;

void md_rom_checksum(run_context& ctx) {
    const rom_image& image = ctx.image;
    const std::uint32_t header_value = read_be16(image, rom_checksum);
    // Wraps when end < start - 1, as the hardware's 32-bit arithmetic would.
    const std::uint32_t span = read_be32(image, rom_end) - read_be32(image, rom_start) + 1;
    const std::uint32_t size = std::min(span, size_limit);
    std::fprintf(ctx.out, "Calculating ROM checksum for %d bytes\n", static_cast<int>(size));
    std::uint32_t sum = 0;
    if (span > summed_from) {
        // Whole words from 0x200 while the word starts below size; for an odd
        // size the last word takes its low byte from offset size.
        const std::uint64_t words = (size - summed_from + 1) / 2;
        sum = sum_be_words(image, summed_from, summed_from + 2 * words);
    }
    reconcile_field(ctx, message_pair::rom_checksum, header_value, sum & 0xFFFF,
                    {rom_checksum, 2, byte_order::big});
}

constexpr letter_name devices[] = {
    {'J', "3-button pad"}, {'6', "6-button pad"}, {'M', "mouse"},     {'C', "CD-ROM"},
    {'K', "keyboard"},     {'L', "activator"},    {'T', "tablet"},    {'0', "Master System pad"},
    {'4', "team player"},  {'R', "serial"},       {'P', "printer"},   {'B', "control ball"},
    {'F', "floppy"},       {'V', "paddle"},       {'G', "light gun"},
};

constexpr letter_name region_letters[] = {{'J', "Japan"}, {'U', "Americas"}, {'E', "Europe"}};
// Later headers give one hex digit whose bits name the regions.
constexpr value_name region_bits[] = {{0x1, "Japan"}, {0x4, "Americas"}, {0x8, "Europe"}};

// The letters where they stand; else one hex digit of region bits. A lone
// "E" is the letter: Europe.
std::optional<std::string> region_meaning(const std::string& text) {
    if (std::optional<std::string> named = names_of_letters(region_letters, text)) return named;
    if (text.size() != 1 || !std::isxdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
    const std::uint64_t bits = std::stoul(text, nullptr, 16);
    std::string regions;
    for (const value_name& r : region_bits) {
        if ((bits & r.value) == 0) continue;
        if (!regions.empty()) regions += ", ";
        regions += r.name;
    }
    if (regions.empty()) return std::nullopt;
    return regions;
}

constexpr std::uint64_t backup_ram = 0x1B0;

constexpr field_row header_fields[] = {
    {0x100, 16, "system type", field_kind::text},
    {0x110, 16, "copyright", field_kind::text},
    {0x120, 48, "domestic title", field_kind::text},
    {0x150, 48, "overseas title", field_kind::text},
    {0x180, 14, "serial", field_kind::text},
    {0x190, 16, "device support", field_kind::text, nullptr, nullptr, letters_named<devices>},
    {rom_start, 4, "rom start", field_kind::be},
    {rom_end, 4, "rom end", field_kind::be},
    {0x1A8, 4, "ram start", field_kind::be},
    {0x1AC, 4, "ram end", field_kind::be},
};
// Only where 0x1B0 says "RA": the cartridge has save RAM.
constexpr field_row backup_ram_fields[] = {
    {backup_ram, 2, "backup ram", field_kind::text},
    {0x1B2, 2, "backup ram type", field_kind::be},
    {0x1B4, 4, "backup ram start", field_kind::be},
    {0x1B8, 4, "backup ram end", field_kind::be},
};
constexpr field_row region_field[] = {
    {0x1F0, 3, "region", field_kind::text, nullptr, nullptr, region_meaning},
};

}  // namespace

void describe_mega_drive(const rom_image& image, header_info& info) {
    if (!mega_drive_recognised(image)) return;
    read_fields(image, 0, header_fields, info);
    if (image.length >= backup_ram + 2 && std::memcmp(image.bytes + backup_ram, "RA", 2) == 0)
        read_fields(image, 0, backup_ram_fields, info);
    read_fields(image, 0, region_field, info);
}

bool mega_drive_recognised(const rom_image& image) {
    if (image.length < header_end) return false;
    for (std::uint64_t p = signature_first; p <= signature_last; ++p)
        if (std::memcmp(image.bytes + p, "SEGA", 4) == 0) return true;
    return false;
}

bool sega_32x_recognised(const rom_image& image) {
    return mega_drive_recognised(image) && read_be32(image, reset_vector) == sega_32x_entry;
}

void process_mega_drive(run_context& ctx, const std::string& output_path) {
    ctx.status.header_found = mega_drive_recognised(ctx.image);
    if (!ctx.status.header_found) {
        std::fputs("Header data not found at ROM location 0x100. Most likely not a Genesis/Mega "
                   "Drive/32X ROM.\n",
                   ctx.out);
        return;
    }
    if (sega_32x_recognised(ctx.image))
        std::fputs("Processing SEGA 32X ROM\n", ctx.out);
    else
        std::fputs("Processing SEGA Genesis/Mega Drive ROM\n", ctx.out);
    md_rom_checksum(ctx);
    write_rom_image_if_changed(ctx, output_path);
}

}  // namespace headerwright
