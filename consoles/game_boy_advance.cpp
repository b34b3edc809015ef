// Game Boy Advance: the fixed byte at 0xB2 and the 8-bit complement check at
// 0xBD over 0xA0-0xBC; on request, the logo.
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>

#include "../core/console_units.hpp"

namespace headerwright {

namespace {

constexpr std::uint64_t logo_offset = 0x04;
constexpr std::uint64_t complement_first = 0xA0;
constexpr std::uint64_t complement_last = 0xBC;
constexpr std::uint64_t complement_check = 0xBD;
constexpr std::uint64_t fixed_value = 0xB2;
constexpr std::uint8_t fixed_value_byte = 0x96;

// The compressed logo the BIOS checks before it starts a cartridge.
constexpr std::array<std::uint8_t, 156> nintendo_logo = {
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

// Logo bits the boot code does not compare: bits 2 and 7 of 0x9C switch
// debugging on, bits 0 and 1 of 0x9E are a cartridge key number.
struct ignored_bits {
    std::uint64_t offset;
    std::uint8_t mask;
};

constexpr ignored_bits ignored[] = {{0x9C, 0x84}, {0x9E, 0x03}};

constexpr std::uint8_t compared_mask(std::uint64_t offset) {
    for (const ignored_bits& i : ignored)
        if (i.offset == offset) return static_cast<std::uint8_t>(~i.mask);
    return 0xFF;
}

// The number of logo bytes whose compared bits differ from the console's.
unsigned differing_logo_bytes(const rom_image& image) {
    unsigned differing = 0;
    for (std::size_t i = 0; i < nintendo_logo.size(); ++i)
        if (((image.bytes[logo_offset + i] ^ nintendo_logo[i]) & compared_mask(logo_offset + i)) != 0)
            ++differing;
    return differing;
}

// Past half its compared bytes wrong, what stands there is no logo but another file's bytes.
constexpr unsigned most_differing = nintendo_logo.size() / 2;

std::uint8_t computed_complement(const rom_image& image) {
    std::uint8_t c = 0;
    for (std::uint64_t i = complement_first; i <= complement_last; ++i)
        c = static_cast<std::uint8_t>(c - image.bytes[i]);
    return static_cast<std::uint8_t>(c - 0x19);
}

// The logo as the console checks it, with the bits it ignores as the file has them.
std::array<std::uint8_t, 156> restored_logo(const rom_image& image) {
    std::array<std::uint8_t, 156> logo = nintendo_logo;
    for (const ignored_bits& i : ignored) {
        std::uint8_t& b = logo[i.offset - logo_offset];
        b = static_cast<std::uint8_t>((b & ~i.mask) | (image.bytes[i.offset] & i.mask));
    }
    return logo;
}

// A damaged logo is a fault check mode goes on past; a copy with it would
// not start, so only a repair writes one. On request only the logo is
// written: the bytes around it (the entry branch, the unit code, the device
// type, the reserved bytes) are the image's own, whatever a console makes
// of them. False when the run ends here.
bool judge_logo(run_context& ctx, unsigned differing) {
    if (differing == 0) return true;
    if (ctx.repairs.logo) {
        replace_bytes(ctx,
                      "Nintendo logo at ROM location 0x04-0x9f does not match the one the console checks",
                      logo_offset, restored_logo(ctx.image));
        return true;
    }
    char line[104];
    std::snprintf(
        line, sizeof line,
        "Nintendo logo at ROM location 0x04-0x9f differs in %u of 156 bytes: --fix-logo gba repairs it",
        differing);
    return report_damaged_logo(ctx, line, "gba");
}

// The BIOS refuses a cartridge without 0x96 here. Part of the complement's
// range, so it is settled first.
void gba_fixed_value(run_context& ctx) {
    reconcile_field(ctx, message_pair::fixed_value, ctx.image.bytes[fixed_value], fixed_value_byte,
                    {fixed_value, 1, byte_order::big});
}

void gba_complement_check(run_context& ctx) {
    reconcile_field(ctx, message_pair::complement_byte, ctx.image.bytes[complement_check],
                    computed_complement(ctx.image), {complement_check, 1, byte_order::big});
}

constexpr value_name fixed_values[] = {{fixed_value_byte, "required value"}};
constexpr field_row header_fields[] = {
    {0xA0, 12, "title", field_kind::text},
    {0xAC, 4, "game code", field_kind::text},
    {0xB0, 2, "maker code", field_kind::text},
    {fixed_value, 1, "fixed value", field_kind::number, named<fixed_values>},
    {0xB3, 1, "unit code", field_kind::number},
    {0xB4, 1, "device type", field_kind::number},
    {0xBC, 1, "version", field_kind::number},
};

}  // namespace

// The fields are read wherever the family takes the image for its own, a
// damaged logo's included.
void describe_game_boy_advance(const rom_image& image, header_info& info) {
    if (image.length <= complement_check) return;
    read_fields(image, 0, header_fields, info);
    if (const std::uint8_t v = image.bytes[fixed_value]; v != fixed_value_byte) {
        char note[80];
        std::snprintf(note, sizeof note,
                      "fixed value 0xB2 is 0x%02X, not 0x96: the console does not start this image", v);
        info.notes.emplace_back(note);
    }
}

// A damaged logo is this family's when the complement proves the header is one.
bool game_boy_advance_recognised(const rom_image& image) {
    if (image.length <= complement_check) return false;
    const unsigned differing = differing_logo_bytes(image);
    return differing == 0 ||
           (differing <= most_differing && computed_complement(image) == image.bytes[complement_check]);
}

void process_game_boy_advance(run_context& ctx, const std::string& output_path) {
    std::fputs("\n", ctx.out);
    const unsigned differing = ctx.image.length <= complement_check ? 0 : differing_logo_bytes(ctx.image);
    // A repair asked for writes the logo whatever stands there.
    if (ctx.image.length <= complement_check || (differing > most_differing && !ctx.repairs.logo))
        ctx.status.header_found = false;
    if (!ctx.status.header_found) {
        std::fputs("Nintendo logo not found at ROM location 0x04-0x9f. Most likely not a Game Boy "
                   "Advance ROM.\n",
                   ctx.out);
        return;
    }
    if (!judge_logo(ctx, differing)) return;
    gba_fixed_value(ctx);
    std::fputs("Processing Game Boy Advance ROM\n", ctx.out);
    gba_complement_check(ctx);
    write_rom_image_if_changed(ctx, output_path);
}

}  // namespace headerwright
