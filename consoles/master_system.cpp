// Master System, Mark III and Game Gear: the 16-byte "TMR SEGA" header. Only
// Master System images carry a checksum the console checks.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "consoles.hpp"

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

}  // namespace

bool master_system_recognised(const rom_image& image) { return accepted_header(image).has_value(); }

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
