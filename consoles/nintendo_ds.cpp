// Nintendo DS, DSi-enhanced and DSi: the CRC-16 of the header's first 0x15E
// bytes, at 0x15E, and the CRC-16s of the banner (the icon and title of the
// console's menu). Most homebrew headers carry no Nintendo logo, so a header
// is known by its logo or, failing that, by a layout that holds together.
#include <cstdint>

#include "../core/console_units.hpp"

namespace headerwright {

namespace {

constexpr std::uint64_t header_size = 0x200;
constexpr std::uint64_t unit_code = 0x12;
constexpr std::uint64_t logo_first = 0xC0;
constexpr std::uint64_t logo_crc = 0x15C;    // little-endian
constexpr std::uint64_t header_crc = 0x15E;  // little-endian, over 0x000-0x15D
constexpr std::uint32_t logo_crc_value = 0xCF56;
constexpr std::uint64_t banner_offset = 0x68;  // little-endian 32 bits; 0: no banner
constexpr std::uint64_t smallest_banner = 0x840;

// Where each processor's binary lies in the file and where it is loaded.
struct binary_fields {
    std::uint64_t rom_offset, entry, load, size;
    std::uint32_t load_first, load_last;
};

constexpr binary_fields arm9 = {0x20, 0x24, 0x28, 0x2C, 0x02000000, 0x02FFFFFF};
constexpr binary_fields arm7 = {0x30, 0x34, 0x38, 0x3C, 0x02000000, 0x03FFFFFF};

struct unit {
    std::uint8_t code;
    const char* line;
};

constexpr unit units[] = {
    {0x00, "Processing Nintendo DS ROM"},
    {0x02, "Processing Nintendo DSi-enhanced ROM"},
    {0x03, "Processing Nintendo DSi ROM"},
};

const unit* find_unit(std::uint8_t code) {
    for (const unit& u : units)
        if (u.code == code) return &u;
    return nullptr;
}

// CRC-16/MODBUS: reflected polynomial 0xA001, start 0xFFFF, no final XOR.
std::uint32_t crc16(const std::uint8_t* bytes, std::uint64_t count) {
    std::uint32_t c = 0xFFFF;
    for (std::uint64_t i = 0; i < count; ++i) {
        c ^= bytes[i];
        for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xA001 : c >> 1;
    }
    return c;
}

// Each banner version adds a CRC over more of the banner: the titles in
// more languages, then the DSi's animated icon. Offsets from the banner's start.
struct banner_crc {
    message_pair pair;
    std::uint64_t field, first, end;
    bool (*carried)(std::uint32_t version);
};

constexpr banner_crc banner_crcs[] = {
    {message_pair::banner_crc_1, 0x02, 0x20, 0x840, [](std::uint32_t) { return true; }},
    {message_pair::banner_crc_2, 0x04, 0x20, 0x940, [](std::uint32_t v) { return v >= 2; }},
    {message_pair::banner_crc_3, 0x06, 0x20, 0xA40, [](std::uint32_t v) { return v >= 3; }},
    {message_pair::banner_crc_4, 0x08, 0x1240, 0x23C0, [](std::uint32_t v) { return v == 0x0103; }},
};

// Reconciles the banner's CRCs that its version carries and the image holds
// whole; says whether one was updated.
bool reconcile_banner(run_context& ctx) {
    const rom_image& image = ctx.image;
    const std::uint64_t banner = read_le32(image, banner_offset);
    if (banner == 0 || banner + smallest_banner > image.length) return false;
    const std::uint32_t version = read_le16(image, banner);
    const std::size_t changed_before = ctx.status.changed.size();
    for (const banner_crc& c : banner_crcs) {
        if (!c.carried(version) || banner + c.end > image.length) continue;
        reconcile_field(ctx, c.pair, read_le16(image, banner + c.field),
                        crc16(image.bytes + banner + c.first, c.end - c.first),
                        {banner + c.field, 2, byte_order::little});
    }
    return ctx.status.changed.size() != changed_before;
}

bool binary_holds(const rom_image& image, const binary_fields& f) {
    const std::uint64_t offset = read_le32(image, f.rom_offset);
    const std::uint64_t size = read_le32(image, f.size);
    const std::uint64_t load = read_le32(image, f.load);
    const std::uint64_t entry = read_le32(image, f.entry);
    return offset >= header_size && offset % 4 == 0 && size != 0 && offset + size <= image.length &&
           load >= f.load_first && load <= f.load_last && entry >= load && entry < load + size;
}

constexpr value_name unit_codes[] = {
    {0x00, "Nintendo DS"}, {0x02, "Nintendo DS and DSi"}, {0x03, "Nintendo DSi only"}};
constexpr value_name logo_crcs[] = {{logo_crc_value, "Nintendo logo"}};

constexpr field_row header_fields[] = {
    {0x000, 12, "title", field_kind::text},
    {0x00C, 4, "game code", field_kind::text},
    {0x010, 2, "maker code", field_kind::text},
    {unit_code, 1, "unit code", field_kind::number, named<unit_codes>},
    {0x014, 1, "device capacity", field_kind::number, shifted_size<128 * 1024, 15>},
    {0x01E, 1, "version", field_kind::number},
    {arm9.rom_offset, 4, "arm9 rom offset", field_kind::le},
    {arm9.entry, 4, "arm9 entry address", field_kind::le},
    {arm9.load, 4, "arm9 ram address", field_kind::le},
    {arm9.size, 4, "arm9 size", field_kind::le},
    {arm7.rom_offset, 4, "arm7 rom offset", field_kind::le},
    {arm7.entry, 4, "arm7 entry address", field_kind::le},
    {arm7.load, 4, "arm7 ram address", field_kind::le},
    {arm7.size, 4, "arm7 size", field_kind::le},
    {0x068, 4, "banner offset", field_kind::le},
    {0x06C, 2, "secure area crc", field_kind::le},
    {0x080, 4, "rom size used", field_kind::le},
    {0x084, 4, "header size", field_kind::le},
    {logo_crc, 2, "logo crc", field_kind::le, named<logo_crcs>},
};

}  // namespace

void describe_nintendo_ds(const rom_image& image, header_info& info) {
    if (nintendo_ds_recognised(image)) read_fields(image, 0, header_fields, info);
}

bool nintendo_ds_recognised(const rom_image& image) {
    if (image.length < header_size || find_unit(image.bytes[unit_code]) == nullptr) return false;
    const bool logo = read_le16(image, logo_crc) == logo_crc_value &&
                      crc16(image.bytes + logo_first, logo_crc - logo_first) == logo_crc_value;
    return logo || (binary_holds(image, arm9) && binary_holds(image, arm7));
}

void process_nintendo_ds(run_context& ctx, const std::string& output_path) {
    ctx.status.header_found = nintendo_ds_recognised(ctx.image);
    if (!ctx.status.header_found) {
        std::fputs("Nintendo DS header not found. Most likely not a Nintendo DS ROM.\n", ctx.out);
        return;
    }
    std::fprintf(ctx.out, "%s\n", find_unit(ctx.image.bytes[unit_code])->line);
    // Only these two bytes and the banner's CRCs are written: the logo and
    // secure-area CRCs, and a DSi's extended header from 0x160 on, stay as
    // they are. The header CRC does not cover the banner, so it is taken
    // first and never again, even where a banner CRC lies below 0x15E.
    reconcile_field(ctx, message_pair::header_crc, read_le16(ctx.image, header_crc),
                    crc16(ctx.image.bytes, header_crc), {header_crc, 2, byte_order::little});
    const std::uint8_t unit = ctx.image.bytes[unit_code];
    // A DSi also checks a hash of the banner kept in its extended header,
    // which stays as it is. A repair says so; `--info` keeps it as a note.
    if (reconcile_banner(ctx) && (unit == 0x02 || unit == 0x03)) {
        constexpr const char* hash_line = "The DSi banner hash at 0x33C is not updated";
        if (!ctx.check_only)
            std::fprintf(ctx.out, "%s\n", hash_line);
        else if (ctx.info != nullptr)
            ctx.info->notes.emplace_back(hash_line);
    }
    write_rom_image_if_changed(ctx, output_path);
}

}  // namespace headerwright
