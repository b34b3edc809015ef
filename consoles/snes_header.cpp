// The SNES handler. The header has no signature, so it is found by trying
// four fixed places and judging each by whether its fields make sense.
#include <array>
#include <cstdint>
#include <span>
#include <string>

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

// Up to 8 MiB. Many homebrew headers count the size in 32 KiB banks (0x01 to
// 0x04) rather than as 1 KiB << n; their headers are found all the same.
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
           h[snes_field::rom_size] <= max_rom_size && h[snes_field::sram_size] <= 0x07 &&
           h[snes_field::region] <= 0x14;
}

namespace {

// "1 MiB", "1536 KiB", "32736 bytes": the largest unit that divides the size.
std::string size_text(std::uint64_t size) {
    constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB;
    if (size % MiB == 0) return std::to_string(size / MiB) + " MiB";
    if (size % KiB == 0) return std::to_string(size / KiB) + " KiB";
    return std::to_string(size) + " bytes";
}

// Flashcarts and FPGA cores map the image by the size byte, so a size the
// image does not fill at least half of, or one it outgrows, is said; and on
// request replaced by the smallest that holds the image, before the sum is
// taken with it.
void judge_size_byte(run_context& ctx, std::uint64_t base) {
    const std::uint64_t size_at = base + snes_field::rom_size;
    const std::uint8_t size_byte = ctx.image.bytes[size_at];
    const std::uint64_t declared = snes_declared_size(size_byte);
    const std::uint64_t length = ctx.image.length;
    if (length <= declared && length > declared / 2) return;
    std::fprintf(ctx.out, "ROM size byte 0x%02x declares %s; the image holds %s\n", size_byte,
                 size_text(declared).c_str(), size_text(length).c_str());
    if (!ctx.repairs.size) return;
    std::uint8_t fitting = 0;
    while (fitting <= max_rom_size && snes_declared_size(fitting) < length) ++fitting;
    if (fitting > max_rom_size) return;
    std::fprintf(ctx.out, "Updating ROM size byte to 0x%02x\n", fitting);
    store_bytes(ctx, size_at, std::span{&fitting, 1});
}

}  // namespace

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
    judge_size_byte(ctx, base);
    snes_rom_checksum(ctx, base, map_mode);
    write_rom_image_if_changed(ctx, output_path);
}

}  // namespace headerwright
