// Game Boy, Game Boy Color and Super Game Boy: the 8-bit header checksum at
// 0x14D and the 16-bit global checksum at 0x14E; on request, the logo.
#include <algorithm>
#include <array>
#include <cstdint>

#include "../core/console_units.hpp"

namespace headerwright {

namespace {

constexpr std::uint64_t logo_offset = 0x104;
constexpr std::uint64_t header_checksum_first = 0x134;
constexpr std::uint64_t header_checksum_last = 0x14C;
constexpr std::uint64_t color_flag = 0x143;
constexpr std::uint64_t sgb_flag = 0x146;
constexpr std::uint64_t header_checksum = 0x14D;
constexpr std::uint64_t global_checksum = 0x14E;  // big-endian
constexpr std::uint64_t header_end = 0x150;

// The bitmap the boot program compares before it starts a cartridge.
constexpr std::array<std::uint8_t, 48> nintendo_logo = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E,
};

struct variant {
    int color;  // the Color flag, or -1 for any value but 0x00, 0x80 and 0xC0
    std::uint8_t sgb;
    const char* line;
};

constexpr variant variants[] = {
    {0x00, 0x00, "Processing Game Boy ROM"},
    {0x00, 0x03, "Processing Super Game Boy ROM"},
    {-1, 0x03, "Processing Super Game Boy ROM"},
    {0x80, 0x00, "Processing Game Boy ROM with Game Boy Color Support"},
    {0x80, 0x03, "Processing Game Boy ROM with Game Boy Color & Super Game Boy Support"},
    {0xC0, 0x00, "Processing Game Boy Color ROM"},
};

const char* variant_line(std::uint8_t color, std::uint8_t sgb) {
    const bool known_color = color == 0x00 || color == 0x80 || color == 0xC0;
    for (const variant& v : variants)
        if (v.sgb == sgb && (v.color < 0 ? !known_color : v.color == color)) return v.line;
    return nullptr;
}

// The number of logo bytes that differ from the console's.
unsigned differing_logo_bytes(const rom_image& image) {
    unsigned differing = 0;
    for (std::size_t i = 0; i < nintendo_logo.size(); ++i)
        if (image.bytes[logo_offset + i] != nintendo_logo[i]) ++differing;
    return differing;
}

// Past half its bytes wrong, what stands there is no logo but another file's bytes.
constexpr unsigned most_differing = nintendo_logo.size() / 2;

std::uint8_t computed_header_checksum(const rom_image& image) {
    std::uint8_t x = 0;
    for (std::uint64_t i = header_checksum_first; i <= header_checksum_last; ++i)
        x = static_cast<std::uint8_t>(x - image.bytes[i] - 1);
    return x;
}

void gb_header_checksum(run_context& ctx) {
    std::fputs("Calculating header checksum\n", ctx.out);
    reconcile_field(ctx, message_pair::header_byte, ctx.image.bytes[header_checksum],
                    computed_header_checksum(ctx.image), {header_checksum, 1, byte_order::big});
}

void gb_global_checksum(run_context& ctx) {
    std::fputs("Calculating ROM checksum\n", ctx.out);
    // The global sum leaves out its own two bytes.
    const std::uint32_t sum = sum_bytes(ctx.image, 0, ctx.image.length) -
                              ctx.image.bytes[global_checksum] - ctx.image.bytes[global_checksum + 1];
    reconcile_field(ctx, message_pair::rom_checksum, read_be16(ctx.image, global_checksum),
                    sum & 0xFFFF, {global_checksum, 2, byte_order::big});
}

constexpr std::uint64_t old_licensee = 0x14B;
constexpr std::uint8_t see_new_licensee = 0x33;
constexpr std::uint8_t sgb_functions = 0x03;

constexpr value_name cgb_flags[] = {{0x80, "Game Boy Color enhanced"}, {0xC0, "Game Boy Color only"}};
constexpr value_name sgb_flags[] = {{0x00, "none"}, {0x03, "Super Game Boy functions"}};
constexpr value_name cartridge_types[] = {
    {0x00, "ROM ONLY"},
    {0x01, "MBC1"},
    {0x02, "MBC1+RAM"},
    {0x03, "MBC1+RAM+BATTERY"},
    {0x05, "MBC2"},
    {0x06, "MBC2+BATTERY"},
    {0x08, "ROM+RAM"},
    {0x09, "ROM+RAM+BATTERY"},
    {0x0B, "MMM01"},
    {0x0C, "MMM01+RAM"},
    {0x0D, "MMM01+RAM+BATTERY"},
    {0x0F, "MBC3+TIMER+BATTERY"},
    {0x10, "MBC3+TIMER+RAM+BATTERY"},
    {0x11, "MBC3"},
    {0x12, "MBC3+RAM"},
    {0x13, "MBC3+RAM+BATTERY"},
    {0x19, "MBC5"},
    {0x1A, "MBC5+RAM"},
    {0x1B, "MBC5+RAM+BATTERY"},
    {0x1C, "MBC5+RUMBLE"},
    {0x1D, "MBC5+RUMBLE+RAM"},
    {0x1E, "MBC5+RUMBLE+RAM+BATTERY"},
    {0x20, "MBC6"},
    {0x22, "MBC7+SENSOR+RUMBLE+RAM+BATTERY"},
    {0xFC, "POCKET CAMERA"},
    {0xFD, "BANDAI TAMA5"},
    {0xFE, "HuC3"},
    {0xFF, "HuC1+RAM+BATTERY"},
};
constexpr value_name ram_sizes[] = {
    {0x00, "none"}, {0x02, "8 KiB"}, {0x03, "32 KiB"}, {0x04, "128 KiB"}, {0x05, "64 KiB"}};
constexpr value_name destinations[] = {{0x00, "Japan"}, {0x01, "overseas"}};
constexpr value_name old_licensees[] = {{0x33, "see new licensee code"}};

// A Color title is 15 bytes: the 16th is the Color flag.
constexpr field_row title_field[] = {{0x134, 16, "title", field_kind::text}};
constexpr field_row color_title_field[] = {{0x134, 15, "title", field_kind::text}};
constexpr field_row cgb_field[] = {{0x143, 1, "cgb flag", field_kind::number, named<cgb_flags>}};
// Only where the old code says the new one holds the licensee.
constexpr field_row new_licensee_field[] = {{0x144, 2, "new licensee code", field_kind::text}};
constexpr field_row other_fields[] = {
    {0x146, 1, "sgb flag", field_kind::number, named<sgb_flags>},
    {0x147, 1, "cartridge type", field_kind::number, named<cartridge_types>},
    {0x148, 1, "rom size", field_kind::number, shifted_size<32 * 1024, 8>},
    {0x149, 1, "ram size", field_kind::number, named<ram_sizes>},
    {0x14A, 1, "destination", field_kind::number, named<destinations>},
    {old_licensee, 1, "old licensee code", field_kind::number, named<old_licensees>},
    {0x14C, 1, "version", field_kind::number},
};

}  // namespace

// The fields are read wherever the family takes the image for its own, a
// damaged logo's included.
void describe_game_boy(const rom_image& image, header_info& info) {
    if (image.length < header_end) return;
    const std::uint8_t color = image.bytes[color_flag];
    read_fields(image, 0, color == 0x80 || color == 0xC0 ? color_title_field : title_field, info);
    read_fields(image, 0, cgb_field, info);
    const bool new_licensee = image.bytes[old_licensee] == see_new_licensee;
    if (new_licensee) read_fields(image, 0, new_licensee_field, info);
    read_fields(image, 0, other_fields, info);
    // The boot program turns the Super Game Boy's functions on only for the new licensee code.
    if (image.bytes[sgb_flag] == sgb_functions && !new_licensee)
        info.notes.emplace_back("Super Game Boy functions are off: the old licensee code is not 0x33");
}

// A damaged logo is this family's when the header's own checksum proves the header is one.
bool game_boy_recognised(const rom_image& image) {
    if (image.length < header_end) return false;
    const unsigned differing = differing_logo_bytes(image);
    return differing == 0 ||
           (differing <= most_differing && computed_header_checksum(image) == image.bytes[header_checksum]);
}

void process_game_boy(run_context& ctx, const std::string& output_path) {
    const rom_image& image = ctx.image;
    const unsigned differing = image.length < header_end ? 0 : differing_logo_bytes(image);
    // A repair asked for writes the logo whatever stands there.
    if (image.length < header_end || (differing > most_differing && !ctx.repairs.logo))
        ctx.status.header_found = false;
    if (!ctx.status.header_found) {
        std::fputs("Nintendo logo not found at ROM location 0x0104-0x0133. Most likely not a Game Boy "
                   "ROM.\n",
                   ctx.out);
        return;
    }
    // A damaged logo is a fault check mode goes on past; a copy with it
    // would not start, so only a repair writes one. A repaired logo goes
    // through every check of a sound image, its sum included.
    if (differing != 0) {
        if (ctx.repairs.logo) {
            replace_bytes(ctx,
                          "Nintendo logo at ROM location 0x0104-0x0133 does not match the one the console "
                          "checks",
                          logo_offset, nintendo_logo);
        } else {
            char line[112];
            std::snprintf(
                line, sizeof line,
                "Nintendo logo at ROM location 0x0104-0x0133 differs in %u of 48 bytes: --fix-logo gb "
                "repairs it",
                differing);
            if (!report_damaged_logo(ctx, line, "gb")) return;
        }
    }
    if (const char* line = variant_line(image.bytes[color_flag], image.bytes[sgb_flag]))
        std::fprintf(ctx.out, "%s\n", line);
    // The header checksum goes first: a repaired header byte is part of the global sum.
    gb_header_checksum(ctx);
    gb_global_checksum(ctx);
    write_rom_image_if_changed(ctx, output_path);
}

}  // namespace headerwright
