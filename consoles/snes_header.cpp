// The SNES handler. The header has no signature, so it is found by trying
// four fixed places and judging each by whether its fields make sense.
#include <array>
#include <cstdint>

#include "consoles.hpp"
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

// 32 KiB (a small homebrew LoROM image) to 8 MiB.
constexpr std::uint8_t min_rom_size = 0x05;
constexpr std::uint8_t max_rom_size = 0x0D;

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
           h[snes_field::rom_size] >= min_rom_size && h[snes_field::rom_size] <= max_rom_size &&
           h[snes_field::sram_size] <= 0x07 && h[snes_field::region] <= 0x14;
}

bool snes_recognised(const rom_image& image) {
    return locate_snes_header(image, nullptr).outcome != search_result::not_found;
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
    std::uint64_t base = snes_header_candidates[found.index].base;
    const std::uint8_t map_mode = ctx.image.bytes[base + snes_field::map_mode];
    std::size_t label = found.index;

    // Map modes 0x25 and 0x35 are the extended layouts, whose real header
    // lies above 4 MiB; the candidate index is the mode's high nibble.
    if ((map_mode & ~0x10u) == 0x25 && found.index < 2) {
        label = map_mode >> 4;
        const std::uint64_t upper = snes_header_candidates[label].base;
        if (usable(ctx.image, upper)) {
            std::fprintf(ctx.out, "Map mode: 0x%02x - Checking for header data at 0x%08x\n", map_mode,
                         static_cast<unsigned>(upper));
            if (snes_header_plausible(ctx.image, upper)) base = upper;
        }
    }
    std::fprintf(ctx.out, "Processing SNES %s\n", snes_header_candidates[label].label);
    snes_rom_checksum(ctx, base, map_mode);
    write_rom_image_if_changed(ctx, output_path);
}

}  // namespace headerwright
