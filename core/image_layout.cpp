#include "image_layout.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace headerwright {

namespace {

constexpr std::uint64_t copier_header_size = 512;
constexpr std::uint64_t copier_length_unit = 1024;
// An SMD block holds 8 KiB of odd-offset bytes, then 8 KiB of even-offset ones.
constexpr std::uint64_t smd_header_size = 512;
constexpr std::uint64_t smd_block = 16384;
constexpr std::uint64_t smd_half = smd_block / 2;
// How much of a copied layout is laid out to judge a candidate before the
// whole image is copied: one SMD block, and more than any header reaches.
constexpr std::uint64_t probe_size = smd_block;

struct layout_traits {
    const char* name;  // as a report for programs names it
    const char* line;  // what a run prints when it reads the image so; nullptr for the file as it stands
    const char* plain_line;  // what `--plain` says its copy leaves out of the file
    std::uint64_t leading;  // file bytes before the image
    // A file in this layout is `remainder` past a whole number of `unit`s, and at least `minimum` long.
    std::uint64_t unit, remainder, minimum;
    bool copied;  // the image is a copy in image order rather than a view on the file
};

// Indexed by image_layout.
constexpr layout_traits layouts[] = {
    {"plain", nullptr, "Plain layout: the image is plain already", 0, 1, 0, 0, false},
    {"copier header", "Skipping 512-byte copier header",
     "Plain layout: the 512-byte copier header is left out", copier_header_size, copier_length_unit,
     copier_header_size, 0, false},
    {"smd", "Reading interleaved SMD image", "Plain layout: de-interleaved from SMD", smd_header_size,
     smd_block, smd_header_size, smd_header_size + smd_block, true},
    {"v64", "Reading byte-swapped (.v64) image", "Plain layout: byte order changed from v64 to z64", 0, 2, 0,
     0, true},
    {"n64", "Reading little-endian (.n64) image", "Plain layout: byte order changed from n64 to z64", 0, 4, 0,
     0, true},
};

static_assert(std::size(layouts) == static_cast<std::size_t>(image_layout::little_endian_words) + 1);

const layout_traits& traits(image_layout layout) { return layouts[static_cast<int>(layout)]; }

bool fits(const rom_image& image, image_layout layout) {
    const layout_traits& t = traits(layout);
    return image.file.length % t.unit == t.remainder && image.file.length >= t.minimum;
}

std::uint64_t leading_bytes(image_layout layout) { return traits(layout).leading; }

bool copied(image_layout layout) { return traits(layout).copied; }

std::uint64_t file_offset(image_layout layout, std::uint64_t offset) {
    switch (layout) {
    case image_layout::plain:
        return offset;
    case image_layout::copier_header:
        return copier_header_size + offset;
    case image_layout::smd_interleaved: {
        const std::uint64_t block = offset / smd_block * smd_block;
        const std::uint64_t within = offset % smd_block;
        return smd_header_size + block + (within % 2 == 0 ? smd_half : 0) + within / 2;
    }
    case image_layout::byte_swapped:
        return offset ^ 1;
    case image_layout::little_endian_words:
        return offset ^ 3;
    }
    return offset;
}

// Four bytes of a word, each moved to the low byte of a 16-bit lane.
constexpr std::uint64_t spread_bytes(std::uint64_t x) {
    x = (x | x << 16) & 0x0000FFFF0000FFFF;
    return (x | x << 8) & 0x00FF00FF00FF00FF;
}

// Eight bytes of each half a step where the host is little-endian, so that a
// word's first byte is its lowest: a compiler that does not vectorise the
// byte loop (WebAssembly's) otherwise takes a step a byte.
void deinterleave(const std::uint8_t* file, std::uint8_t* image, std::uint64_t blocks) {
    for (std::uint64_t k = 0; k < blocks; ++k) {
        const std::uint8_t* odd = file + k * smd_block;
        const std::uint8_t* even = odd + smd_half;
        std::uint8_t* out = image + k * smd_block;
        std::uint64_t i = 0;
        if constexpr (std::endian::native == std::endian::little) {
            for (; i + 8 <= smd_half; i += 8) {
                std::uint64_t e, o;
                std::memcpy(&e, even + i, 8);
                std::memcpy(&o, odd + i, 8);
                const std::uint64_t low = spread_bytes(e & 0xFFFFFFFF) | spread_bytes(o & 0xFFFFFFFF) << 8;
                const std::uint64_t high = spread_bytes(e >> 32) | spread_bytes(o >> 32) << 8;
                std::memcpy(out + 2 * i, &low, 8);
                std::memcpy(out + 2 * i + 8, &high, 8);
            }
        }
        for (; i < smd_half; ++i) {
            out[2 * i] = even[i];
            out[2 * i + 1] = odd[i];
        }
    }
}

// Both swaps move bytes only within 8-byte words, whatever the host's byte
// order, so eight bytes go at a time in the one pass over the file.
template <bool whole_words>
void swap_bytes(const std::uint8_t* file, std::uint8_t* image, std::uint64_t length) {
    constexpr std::uint64_t bytes_8 = 0x00FF00FF00FF00FF;
    constexpr std::uint64_t pairs_16 = 0x0000FFFF0000FFFF;
    std::uint64_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t x;
        std::memcpy(&x, file + i, 8);
        x = (x & bytes_8) << 8 | (x >> 8 & bytes_8);
        if constexpr (whole_words) x = (x & pairs_16) << 16 | (x >> 16 & pairs_16);
        std::memcpy(image + i, &x, 8);
    }
    for (; i < length; ++i) image[i] = file[i ^ (whole_words ? 3 : 1)];
}

// Lays out `length` image bytes of a copied layout from the file.
void copy_out(image_layout layout, const std::uint8_t* file, std::uint8_t* image, std::uint64_t length) {
    switch (layout) {
    case image_layout::smd_interleaved:
        deinterleave(file + smd_header_size, image, length / smd_block);
        return;
    case image_layout::byte_swapped:
        swap_bytes<false>(file, image, length);
        return;
    case image_layout::little_endian_words:
        swap_bytes<true>(file, image, length);
        return;
    case image_layout::plain:
    case image_layout::copier_header:
        return;
    }
}

// No header test reads far into the image, so a copied candidate is first
// judged on its beginning alone and costs no copy of the whole image unless
// it is one. The probe is laid out before the view on it exists, so a fault
// while reading the file leaves no view to unwind.
bool probe_recognised(const rom_image& image, image_layout layout, recogniser recognise) {
    std::array<std::uint8_t, probe_size> probe;
    const std::uint64_t length = std::min(probe_size, image.file.length - leading_bytes(layout));
    copy_out(layout, image.file.bytes.get(), probe.data(), length);
    rom_image first;
    first.bytes = probe.data();
    first.length = length;
    return recognise(first);
}

}  // namespace

void use_layout(rom_image& image, image_layout layout) {
    std::uint8_t* file = image.file.bytes.get();
    image.layout = layout;
    image.length = image.file.length - leading_bytes(layout);
    if (copied(layout)) {
        image.own_bytes = platform::allocate(image.length);
        image.bytes = image.own_bytes.get();
        copy_out(layout, file, image.bytes, image.length);
    } else {
        image.own_bytes.reset();
        image.bytes = file + leading_bytes(layout);
    }
}

bool select_layout(rom_image& image, std::span<const image_layout> layouts, recogniser recognise) {
    for (const image_layout layout : layouts) {
        if (!fits(image, layout)) continue;
        if (copied(layout) && !probe_recognised(image, layout, recognise)) continue;
        use_layout(image, layout);
        if (recognise(image)) return true;
    }
    use_layout(image, image_layout::plain);
    return false;
}

const char* layout_line(image_layout layout) { return traits(layout).line; }

const char* layout_name(image_layout layout) { return traits(layout).name; }

const char* plain_layout_line(image_layout layout) { return traits(layout).plain_line; }

void store_image_byte(rom_image& image, std::uint64_t offset, std::uint8_t value) {
    image.bytes[offset] = value;
    if (image.own_bytes) image.file.bytes[file_offset(image.layout, offset)] = value;
}

std::vector<changed_range> file_runs(const rom_image& image, const std::vector<changed_range>& changed) {
    std::vector<changed_range> runs;
    for (const changed_range& r : changed) {
        if (copied(image.layout)) {
            // Neighbouring image bytes need not be neighbours in the file.
            for (std::uint64_t i = 0; i < r.length; ++i)
                runs.push_back({file_offset(image.layout, r.offset + i), 1});
        } else {
            runs.push_back({file_offset(image.layout, r.offset), r.length});
        }
    }
    std::sort(runs.begin(), runs.end(),
              [](const changed_range& a, const changed_range& b) { return a.offset < b.offset; });
    // Touching or overlapping runs become one, so that each gets one write.
    std::vector<changed_range> merged;
    for (const changed_range& r : runs) {
        if (!merged.empty() && r.offset <= merged.back().offset + merged.back().length) {
            const std::uint64_t end = std::max(merged.back().offset + merged.back().length, r.offset + r.length);
            merged.back().length = end - merged.back().offset;
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

}  // namespace headerwright
