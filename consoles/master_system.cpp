// Master System, Mark III and Game Gear: the 16-byte "TMR SEGA" header. Only
// Master System images carry a checksum the console checks.
#include <array>
#include <cstdint>
#include <cstring>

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

}  // namespace

bool master_system_signed(const rom_image& image) {
    for (const std::uint64_t l : sms_header_locations)
        if (signed_at(image, l)) return true;
    return false;
}

void process_master_system(run_context& ctx, const std::string& output_path) {
    ctx.status.header_found = false;
    std::uint64_t location = 0;
    unsigned region = 0;
    unsigned code = 0;
    // A location counts only when it is signed and names a region and size
    // the console knows; unsigned bytes that happen to fit are not a header.
    for (const std::uint64_t l : sms_header_locations) {
        if (ctx.image.length < l + header_size) break;
        const std::uint8_t region_size = ctx.image.bytes[l + region_size_offset];
        region = region_size >> 4;
        code = region_size & 0x0F;
        if (signed_at(ctx.image, l) && region >= 3 && region <= 7 && sms_size_table[code] != 0) {
            ctx.status.header_found = true;
            location = l;
            break;
        }
    }
    if (!ctx.status.header_found) {
        std::fputs(not_found_line, ctx.out);
        return;
    }
    if (region == mark_iii_region) {
        ctx.status.nothing_to_check = true;
        std::fputs("This is a Japanese Mark III ROM. There's no checksum to calculate\n", ctx.out);
        return;
    }
    if (region != master_system_region) {
        ctx.status.nothing_to_check = true;
        std::fprintf(ctx.out, "%s\n", game_gear_lines[region - 5]);
        return;
    }
    std::fputs("Processing Master System ROM\n", ctx.out);
    sms_rom_checksum(ctx, sms_size_table[code], location);
    write_rom_image_if_changed(ctx, output_path);
}

}  // namespace headerwright
