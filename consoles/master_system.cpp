// Master System, Mark III and Game Gear: the 16-byte "TMR SEGA" header. Only
// Master System images carry a checksum the console checks.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "../core/console_units.hpp"

namespace headerwright {

namespace {

constexpr std::array<std::uint64_t, 3> sms_header_locations = {0x1FF0, 0x3FF0, 0x7FF0};
constexpr std::uint64_t header_size = 16;
constexpr std::uint64_t checksum_offset = 10;      // little-endian
constexpr std::uint64_t region_size_offset = 15;   // region code high nibble, size code low

// Bytes summed for each size code; 0 marks a code that is not accepted
// (0xD would be 48 KiB, which the BIOS does not check).
constexpr std::array<std::uint64_t, 16> sms_size_table = {
    0x40000, 0x80000, 0, 0, 0, 0, 0, 0, 0, 0, 0x2000, 0x4000, 0x8000, 0, 0x10000, 0x20000,
};

constexpr unsigned mark_iii_region = 3;
constexpr unsigned master_system_region = 4;

// Regions 5 to 7 are Game Gear kinds: recognised, but nothing to check.
constexpr const char* game_gear_lines[] = {
    "This is a Japanese Game Gear ROM. There's no checksum to calculate",
    "This is a Non-Japanese Game Gear ROM. There's no checksum to calculate",
    "This is a Non-Japanese (alt) Game Gear ROM. There's no checksum to calculate",
};

constexpr const char* not_found_line =
    "Header data not found at ROM location 0x1ff0 ,0x3ff0, or 0x7ff0. Most likely not a Mark "
    "III/Master System/Game Gear ROM.\n";

bool signed_at(const rom_image& image, std::uint64_t location) {
    return image.length >= location + header_size && std::memcmp(image.bytes + location, "TMR SEGA", 8) == 0;
}

void sms_rom_checksum(run_context& ctx, std::uint64_t size, std::uint64_t location) {
    std::fputs("Processing checksum for Master System ROM\n", ctx.out);
    std::fprintf(ctx.out, "Calculating ROM checksum for %d bytes\n", static_cast<int>(size));
    const std::uint64_t field = location + checksum_offset;
    std::uint32_t sum = sum_bytes(ctx.image, 0, size);
    // The header, its own checksum included, does not count when it lies in the summed range.
    if (location + 14 < size) sum -= sum_bytes(ctx.image, location, location + header_size);
    reconcile_field(ctx, message_pair::rom_checksum, read_le16(ctx.image, field), sum & 0xFFFF,
                    {field, 2, byte_order::little});
}

// The first location that is signed and names a region and size the console
// knows; unsigned bytes that happen to fit are not a header.
std::optional<std::uint64_t> accepted_header(const rom_image& image) {
    for (const std::uint64_t l : sms_header_locations) {
        if (image.length < l + header_size) break;
        const std::uint8_t region_size = image.bytes[l + region_size_offset];
        const unsigned region = region_size >> 4;
        if (signed_at(image, l) && region >= mark_iii_region && region <= 7 &&
            sms_size_table[region_size & 0x0F] != 0)
            return l;
    }
    return std::nullopt;
}

// The product code's five digits: the high nibble of its third byte, then
// the second and first bytes as hex, as the code is stored in BCD.
std::string product_code(const std::uint8_t* b) {
    char text[8];
    std::snprintf(text, sizeof text, "%X%02X%02X", b[2] >> 4, b[1], b[0]);
    return text;
}

constexpr value_name regions[] = {
    {3, "SMS Japan"}, {4, "SMS export"}, {5, "GG Japan"}, {6, "GG export"}, {7, "GG international"}};
constexpr value_name rom_sizes[] = {{0xA, "8 KiB"},   {0xB, "16 KiB"},  {0xC, "32 KiB"},
                                    {0xD, "48 KiB"},  {0xE, "64 KiB"},  {0xF, "128 KiB"},
                                    {0x0, "256 KiB"}, {0x1, "512 KiB"}, {0x2, "1 MiB"}};

// Offsets from the header's location.
constexpr field_row header_fields[] = {
    {12, 3, "product code", field_kind::text, nullptr, product_code},
    {14, 1, "version", field_kind::low_nibble},
    {region_size_offset, 1, "region", field_kind::high_nibble, named<regions>},
    {region_size_offset, 1, "rom size", field_kind::low_nibble, named<rom_sizes>},
};

// The tag homebrew tools put in front of their own header, below "TMR SEGA" at 0x7FF0.
constexpr std::uint64_t sdsc_tag = 0x7FE0;

// The version as major.minor, both stored in BCD.
std::string sdsc_version(const std::uint8_t* b) {
    char text[8];
    std::snprintf(text, sizeof text, "%X.%02X", b[0], b[1]);
    return text;
}

// Day, month, then the year's two BCD bytes, low one first.
std::string sdsc_date(const std::uint8_t* b) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X%02X-%02X-%02X", b[3], b[2], b[1], b[0]);
    return text;
}

constexpr field_row sdsc_fields[] = {
    {0x7FE4, 2, "sdsc version", field_kind::text, nullptr, sdsc_version},
    {0x7FE6, 4, "sdsc date", field_kind::text, nullptr, sdsc_date},
};

// Each points at a zero-terminated text elsewhere in the image.
constexpr field_row sdsc_pointers[] = {
    {0x7FEA, 2, "sdsc author", field_kind::le},
    {0x7FEC, 2, "sdsc name", field_kind::le},
    {0x7FEE, 2, "sdsc description", field_kind::le},
};

// The text a pointer names; none for the two values that mean "no text"
// and for one past the image. A text cut off by the image's end ends there.
std::optional<std::string> pointed_text(const rom_image& image, std::uint64_t pointer) {
    if (pointer == 0x0000 || pointer == 0xFFFF || pointer >= image.length) return std::nullopt;
    return decode_text(image.bytes + pointer, image.length - pointer, false);
}

}  // namespace

bool master_system_recognised(const rom_image& image) { return accepted_header(image).has_value(); }

void describe_master_system(const rom_image& image, header_info& info) {
    const std::optional<std::uint64_t> location = accepted_header(image);
    if (!location) return;
    read_fields(image, *location, header_fields, info);
    if (image.length < sdsc_tag + 4 || std::memcmp(image.bytes + sdsc_tag, "SDSC", 4) != 0) return;
    read_fields(image, 0, sdsc_fields, info);
    const std::size_t first_pointer = info.fields.size();
    read_fields(image, 0, sdsc_pointers, info);
    for (std::size_t i = first_pointer; i < info.fields.size(); ++i)
        info.fields[i].meaning = pointed_text(image, info.fields[i].value);
}

void process_master_system(run_context& ctx, const std::string& output_path) {
    const std::optional<std::uint64_t> found = accepted_header(ctx.image);
    ctx.status.header_found = found.has_value();
    if (!ctx.status.header_found) {
        std::fputs(not_found_line, ctx.out);
        return;
    }
    const std::uint64_t location = *found;
    const unsigned region = ctx.image.bytes[location + region_size_offset] >> 4;
    const unsigned code = ctx.image.bytes[location + region_size_offset] & 0x0F;
    if (region == mark_iii_region) {
        report_nothing_to_check(ctx, "This is a Japanese Mark III ROM. There's no checksum to calculate");
        return;
    }
    if (region != master_system_region) {
        report_nothing_to_check(ctx, game_gear_lines[region - 5]);
        return;
    }
    std::fputs("Processing Master System ROM\n", ctx.out);
    sms_rom_checksum(ctx, sms_size_table[code], location);
    write_rom_image_if_changed(ctx, output_path);
}

}  // namespace headerwright
