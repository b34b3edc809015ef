// The SNES handler. The header has no signature, so it is found by trying
// four fixed places and judging each by whether its fields make sense.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "../core/console_units.hpp"
#include "snes.hpp"

namespace headerwright {

namespace {

struct snes_candidate {
    std::uint64_t base;
    const char* label;
};

constexpr std::array<snes_candidate, 4> snes_header_candidates = {{
    {0x007F00, "LoROM"},
    {0x00FF00, "HiROM"},
    {0x407F00, "Ex-LoROM"},
    {0x40FF00, "Ex-HiROM"},
}};

// Map modes 0x20-0x23, 0x25, 0x30-0x33, 0x35 and 0x3A, one bit each.
constexpr std::uint64_t valid_map_modes = 0x042F002F00000000;

// Many homebrew headers count the size in 32 KiB banks (0x01 to 0x04)
// rather than as 1 KiB << n; their headers are found all the same.
constexpr std::uint8_t max_rom_size = snes_max_rom_size;

bool usable(const rom_image& image, std::uint64_t base) {
    return image.length >= base + snes_field::header_end;
}

// The checks print what they look at, unless the search is a silent one.
bool bsx_code_check(std::FILE* out, std::uint8_t c) {
    if (out != nullptr) std::fprintf(out, "Checking for BSX code 0x%02x\n", c);
    return c == 0x20 || c == 0x21 || c == 0x30 || c == 0x31;
}

bool bsx_type_check(std::FILE* out, std::uint8_t t) {
    if (out != nullptr) std::fprintf(out, "Checking ROM type 0x%02x\n", t);
    return (t & 0x0F) == 0;
}

struct search_result {
    enum { accepted, declined_bsx, not_found } outcome;
    std::size_t index;
};

search_result locate_snes_header(const rom_image& image, std::FILE* out) {
    for (std::size_t i = 0; i < snes_header_candidates.size(); ++i) {
        const std::uint64_t base = snes_header_candidates[i].base;
        if (!usable(image, base)) break;
        if (snes_header_plausible(image, base)) return {search_result::accepted, i};
        if (bsx_code_check(out, image.bytes[base + snes_field::sram_size]) &&
            bsx_type_check(out, image.bytes[base + snes_field::region]))
            return {search_result::declined_bsx, i};
    }
    return {search_result::not_found, 0};
}

// Where the checksum is computed: at the accepted candidate, or for the
// extended map modes at the header above 4 MiB when that one is plausible.
struct checksum_place {
    std::uint64_t base;
    std::size_t label;                         // the candidate the run names
    std::optional<std::uint64_t> upper_tried;  // the upper header's base, when it lay in the image
};

checksum_place place_checksum(const rom_image& image, std::size_t accepted) {
    checksum_place place{snes_header_candidates[accepted].base, accepted, std::nullopt};
    const std::uint8_t map_mode = image.bytes[place.base + snes_field::map_mode];
    // Map modes 0x25 and 0x35 are the extended layouts, whose real header
    // lies above 4 MiB; the candidate index is the mode's high nibble.
    if ((map_mode & ~0x10u) == 0x25 && accepted < 2) {
        place.label = map_mode >> 4;
        const std::uint64_t upper = snes_header_candidates[place.label].base;
        if (usable(image, upper)) {
            place.upper_tried = upper;
            if (snes_header_plausible(image, upper)) place.base = upper;
        }
    }
    return place;
}

constexpr std::uint8_t extended_header = 0x33;

constexpr value_name map_layouts[] = {{0x0, "LoROM"},      {0x1, "HiROM"},   {0x2, "LoROM+S-DD1"},
                                      {0x3, "LoROM+SA-1"}, {0x5, "ExHiROM"}, {0xA, "ExHiROM+SPC7110"}};

std::optional<std::string> map_mode_meaning(std::uint64_t mode) {
    std::optional<std::string> layout = named<map_layouts>(mode & 0x0F);
    if (layout) *layout += (mode & 0x10) != 0 ? ", FastROM" : ", SlowROM";
    return layout;
}

constexpr value_name plain_chipsets[] = {{0x00, "ROM"}, {0x01, "ROM+RAM"}, {0x02, "ROM+RAM+battery"}};
// By the low nibble, with C the coprocessor the high nibble names.
constexpr value_name coprocessor_chipsets[] = {
    {0x3, "ROM+C"}, {0x4, "ROM+C+RAM"}, {0x5, "ROM+C+RAM+battery"}, {0x6, "ROM+C+battery"}};
constexpr value_name coprocessors[] = {{0x0, "DSP"},   {0x1, "GSU"},   {0x2, "OBC1"},  {0x3, "SA-1"},
                                       {0x4, "S-DD1"}, {0x5, "S-RTC"}, {0xE, "other"}, {0xF, "custom"}};

std::optional<std::string> chipset_meaning(std::uint64_t type) {
    if (std::optional<std::string> plain = named<plain_chipsets>(type)) return plain;
    std::optional<std::string> chipset = named<coprocessor_chipsets>(type & 0x0F);
    const std::optional<std::string> coprocessor = named<coprocessors>(type >> 4);
    if (!chipset || !coprocessor) return std::nullopt;
    chipset->replace(chipset->find('C'), 1, *coprocessor);
    return chipset;
}

std::optional<std::string> ram_size_meaning(std::uint64_t n) {
    if (n == 0) return "none";
    return shifted_size<1024, 7>(n);
}

constexpr value_name countries[] = {
    {0x00, "Japan"},   {0x01, "USA"},       {0x02, "Europe"},      {0x03, "Sweden"}, {0x04, "Finland"},
    {0x05, "Denmark"}, {0x06, "France"},    {0x07, "Netherlands"}, {0x08, "Spain"},  {0x09, "Germany"},
    {0x0A, "Italy"},   {0x0B, "China"},     {0x0C, "Indonesia"},   {0x0D, "Korea"},  {0x0F, "Canada"},
    {0x10, "Brazil"},  {0x11, "Australia"},
};
constexpr value_name developer_ids[] = {{extended_header, "extended header"}};

// Offsets from the base; the extended header lies below the title. The
// expansion RAM is where a Super FX or SA-1 cartridge says its RAM size.
constexpr field_row extended_fields[] = {
    {0xB0, 2, "maker code", field_kind::text},
    {0xB2, 4, "game code", field_kind::text},
    {0xBD, 1, "expansion ram size", field_kind::number, ram_size_meaning},
    {0xBE, 1, "special version", field_kind::number},
    {0xBF, 1, "chipset subtype", field_kind::number},
};
constexpr field_row header_fields[] = {
    {0xC0, 21, "title", field_kind::title},
    {snes_field::map_mode, 1, "map mode", field_kind::number, map_mode_meaning},
    {snes_field::rom_type, 1, "chipset", field_kind::number, chipset_meaning},
    {snes_field::rom_size, 1, "rom size", field_kind::number, shifted_size<1024, 0x0D>},
    {snes_field::sram_size, 1, "ram size", field_kind::number, ram_size_meaning},
    {snes_field::region, 1, "country", field_kind::number, named<countries>},
    {0xDA, 1, "developer id", field_kind::number, named<developer_ids>},
    {0xDB, 1, "version", field_kind::number},
};

}  // namespace

bool snes_map_mode_valid(std::uint8_t m) {
    return m <= 0x3A && ((valid_map_modes >> m) & 1) != 0;
}

bool snes_rom_type_valid(std::uint8_t t) {
    if (t <= 0x02) return true;
    const unsigned low = t & 0x0F;
    const bool coprocessor = low == 3 || low == 4 || low == 5 || low == 6 || low == 9;
    return (t <= 0x5F || t >= 0xE0) && coprocessor;
}

bool snes_header_plausible(const rom_image& image, std::uint64_t base) {
    const std::uint8_t* h = image.bytes + base;
    return snes_map_mode_valid(h[snes_field::map_mode]) && snes_rom_type_valid(h[snes_field::rom_type]) &&
           h[snes_field::rom_size] <= max_rom_size && h[snes_field::sram_size] <= 0x07 &&
           h[snes_field::region] <= 0x14;
}

namespace {

// Flashcarts and FPGA cores map the image by the size byte, so a size the
// image does not fill at least half of, or one it outgrows, is said; and on
// request replaced by the smallest that holds the image. The sum of an
// image that outgrows its size byte is taken with that smallest size either
// way.
void judge_size_byte(run_context& ctx, std::uint64_t base) {
    const std::uint64_t size_at = base + snes_field::rom_size;
    const std::uint8_t size_byte = ctx.image.bytes[size_at];
    const std::uint64_t declared = snes_declared_size(size_byte);
    const std::uint64_t length = ctx.image.length;
    if (length <= declared && length > declared / 2) return;
    char line[96];
    std::snprintf(line, sizeof line, "ROM size byte 0x%02x declares %s; the image holds %s", size_byte,
                  size_text(declared).c_str(), size_text(length).c_str());
    report_note(ctx, line);
    if (!ctx.repairs.size) return;
    const std::uint8_t fitting = snes_fitting_size_byte(length);
    if (fitting > max_rom_size) return;
    std::fprintf(ctx.out, "Updating ROM size byte to 0x%02x\n", fitting);
    store_bytes(ctx, size_at, std::span{&fitting, 1});
}

}  // namespace

bool snes_recognised(const rom_image& image) {
    return locate_snes_header(image, nullptr).outcome != search_result::not_found;
}

void describe_snes(const rom_image& image, header_info& info) {
    const search_result found = locate_snes_header(image, nullptr);
    // A declined BSX image has no header read here.
    if (found.outcome != search_result::accepted) return;
    const std::uint64_t base = place_checksum(image, found.index).base;
    const std::uint8_t* h = image.bytes + base;
    const bool extended = h[0xDA] == extended_header;
    if (extended) read_fields(image, base, extended_fields, info);
    read_fields(image, base, header_fields, info);
    const std::optional<std::string> chipset = chipset_meaning(h[snes_field::rom_type]);
    if (extended && chipset && chipset->find("RAM") != std::string::npos && h[snes_field::sram_size] == 0 &&
        h[0xBD] == 0)
        info.notes.emplace_back("the chipset has RAM but both RAM sizes are 0");
}

void process_snes(run_context& ctx, const std::string& output_path) {
    ctx.status.header_found = false;
    const search_result found = locate_snes_header(ctx.image, ctx.out);
    if (found.outcome == search_result::declined_bsx) {
        ctx.status.header_found = true;
        report_nothing_to_check(ctx, std::string("BSX ") + snes_header_candidates[found.index].label +
                                         " files are beyond the scope of this program.");
        // A normal run still closes with its nothing-to-write line.
        write_rom_image_if_changed(ctx, output_path);
        return;
    }
    if (found.outcome == search_result::not_found) {
        std::fputs("Valid SNES ROM header not found. This might not be an SNES ROM.\n", ctx.out);
        return;
    }
    ctx.status.header_found = true;
    const checksum_place place = place_checksum(ctx.image, found.index);
    const std::uint8_t map_mode =
        ctx.image.bytes[snes_header_candidates[found.index].base + snes_field::map_mode];
    if (place.upper_tried)
        std::fprintf(ctx.out, "Map mode: 0x%02x - Checking for header data at 0x%08x\n", map_mode,
                     static_cast<unsigned>(*place.upper_tried));
    std::fprintf(ctx.out, "Processing SNES %s\n", snes_header_candidates[place.label].label);
    judge_size_byte(ctx, place.base);
    snes_rom_checksum(ctx, place.base, map_mode);
    write_rom_image_if_changed(ctx, output_path);
}

}  // namespace headerwright
