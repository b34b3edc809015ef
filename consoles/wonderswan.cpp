// WonderSwan and WonderSwan Color: the 16-byte footer at the end of the
// image, whose last two bytes hold the sum of every byte before them.
#include <cstdint>

#include "../core/console_units.hpp"

namespace headerwright {

namespace {

constexpr std::uint64_t footer_size = 16;
constexpr std::uint64_t length_unit = 0x10000;
// Offsets into the footer.
constexpr std::uint64_t jump_opcode = 0;  // the far jump the console starts at
constexpr std::uint64_t maintenance = 5;
constexpr std::uint64_t colour = 7;
constexpr std::uint64_t rom_size = 10;
constexpr std::uint64_t mapper = 13;
constexpr std::uint64_t checksum = 14;  // little-endian

constexpr value_name rom_sizes[] = {{0x02, "512 KiB"}, {0x03, "1 MiB"}, {0x04, "2 MiB"},
                                    {0x06, "4 MiB"},   {0x08, "8 MiB"}, {0x09, "16 MiB"}};
constexpr value_name save_types[] = {
    {0x00, "none"},          {0x02, "SRAM 256 Kbit"},  {0x03, "SRAM 1 Mbit"},  {0x04, "SRAM 2 Mbit"},
    {0x10, "EEPROM 1 Kbit"}, {0x20, "EEPROM 16 Kbit"}, {0x50, "EEPROM 8 Kbit"}};

std::optional<std::string> colour_meaning(std::uint64_t v) {
    return (v & 1) != 0 ? "WonderSwan Color" : "WonderSwan";
}

// Bit 0 the orientation, bit 2 the width of the ROM bus.
std::optional<std::string> flags_meaning(std::uint64_t v) {
    return std::string((v & 1) != 0 ? "vertical" : "horizontal") +
           ((v & 4) != 0 ? ", 8-bit ROM bus" : ", 16-bit ROM bus");
}

// Offsets into the footer.
constexpr field_row footer_fields[] = {
    {maintenance, 1, "maintenance", field_kind::number},
    {6, 1, "publisher id", field_kind::number},
    {colour, 1, "color", field_kind::number, colour_meaning},
    {8, 1, "game id", field_kind::number},
    {9, 1, "version", field_kind::number},
    {rom_size, 1, "rom size", field_kind::number, named<rom_sizes>},
    {11, 1, "save type", field_kind::number, named<save_types>},
    {12, 1, "flags", field_kind::number, flags_meaning},
    {mapper, 1, "mapper", field_kind::number},
};

}  // namespace

void describe_wonderswan(const rom_image& image, header_info& info) {
    if (wonderswan_recognised(image)) read_fields(image, image.length - footer_size, footer_fields, info);
}

bool wonderswan_recognised(const rom_image& image) {
    if (image.length == 0 || image.length % length_unit != 0) return false;
    const std::uint8_t* f = image.bytes + image.length - footer_size;
    return f[jump_opcode] == 0xEA && (f[maintenance] & 0x0F) == 0 && f[colour] <= 1 && f[rom_size] <= 0x0B &&
           f[mapper] <= 1;
}

void process_wonderswan(run_context& ctx, const std::string& output_path) {
    ctx.status.header_found = wonderswan_recognised(ctx.image);
    if (!ctx.status.header_found) {
        std::fputs("WonderSwan footer not found at the end of the ROM. Most likely not a WonderSwan ROM.\n",
                   ctx.out);
        return;
    }
    const std::uint64_t footer = ctx.image.length - footer_size;
    if (ctx.image.bytes[footer + colour] == 1)
        std::fputs("Processing WonderSwan Color ROM\n", ctx.out);
    else
        std::fputs("Processing WonderSwan ROM\n", ctx.out);
    // Every byte but the checksum's own two, whatever size the footer declares.
    const std::uint64_t summed = ctx.image.length - 2;
    std::fprintf(ctx.out, "Calculating ROM checksum for %llu bytes\n",
                 static_cast<unsigned long long>(summed));
    reconcile_field(ctx, message_pair::rom_checksum, read_le16(ctx.image, footer + checksum),
                    sum_bytes(ctx.image, 0, summed), {footer + checksum, 2, byte_order::little});
    write_rom_image_if_changed(ctx, output_path);
}

}  // namespace headerwright
