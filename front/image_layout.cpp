#include "image_layout.hpp"

#include <algorithm>
#include <array>

namespace headerwright {

namespace {

constexpr std::uint64_t copier_header_size = 512;
constexpr std::uint64_t copier_length_unit = 1024;
// An SMD block holds 8 KiB of odd-offset bytes, then 8 KiB of even-offset ones.
constexpr std::uint64_t smd_header_size = 512;
constexpr std::uint64_t smd_block = 16384;
constexpr std::uint64_t smd_half = smd_block / 2;

bool fits(const rom_image& image, image_layout layout) {
    const std::uint64_t length = image.file.length;
    switch (layout) {
    case image_layout::plain:
        return true;
    case image_layout::copier_header:
        return length % copier_length_unit == copier_header_size;
    case image_layout::smd_interleaved:
        return length % smd_block == smd_header_size && length >= smd_header_size + smd_block;
    }
    return false;
}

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
    }
    return offset;
}

void deinterleave(const std::uint8_t* file, std::uint8_t* image, std::uint64_t blocks) {
    for (std::uint64_t k = 0; k < blocks; ++k) {
        const std::uint8_t* odd = file + k * smd_block;
        const std::uint8_t* even = odd + smd_half;
        std::uint8_t* out = image + k * smd_block;
        for (std::uint64_t i = 0; i < smd_half; ++i) {
            out[2 * i] = even[i];
            out[2 * i + 1] = odd[i];
        }
    }
}

// The Mega Drive signature test reads nothing past the header, which lies in
// the first block: judged on that block alone, an SMD candidate costs no
// copy of the whole image unless it is one. The block is de-interleaved
// before the view on it exists, so a fault while reading the file leaves no
// view to unwind.
bool first_smd_block_recognised(const rom_image& image, recogniser recognise) {
    std::array<std::uint8_t, smd_block> block;
    deinterleave(image.file.bytes.get() + smd_header_size, block.data(), 1);
    rom_image first;
    first.bytes = block.data();
    first.length = block.size();
    return recognise(first);
}

}  // namespace

void use_layout(rom_image& image, image_layout layout) {
    std::uint8_t* file = image.file.bytes.get();
    const std::uint64_t length = image.file.length;
    image.layout = layout;
    switch (layout) {
    case image_layout::plain:
        image.own_bytes.reset();
        image.bytes = file;
        image.length = length;
        return;
    case image_layout::copier_header:
        image.own_bytes.reset();
        image.bytes = file + copier_header_size;
        image.length = length - copier_header_size;
        return;
    case image_layout::smd_interleaved:
        image.length = length - smd_header_size;
        image.own_bytes = platform::allocate(image.length);
        image.bytes = image.own_bytes.get();
        deinterleave(file + smd_header_size, image.bytes, image.length / smd_block);
        return;
    }
}

bool select_layout(rom_image& image, image_layout alternative, recogniser recognise) {
    switch (alternative) {
    case image_layout::plain:
        break;
    case image_layout::copier_header:
        // Judged before the plain file: behind a copier header, the image's
        // own header is where its layout puts it.
        if (fits(image, alternative)) {
            use_layout(image, alternative);
            if (recognise(image)) return true;
        }
        break;
    case image_layout::smd_interleaved:
        // Only a file that is not a plain image is taken for an SMD one.
        use_layout(image, image_layout::plain);
        if (recognise(image)) return true;
        if (fits(image, alternative) && first_smd_block_recognised(image, recognise)) {
            use_layout(image, alternative);
            if (recognise(image)) return true;
        }
        break;
    }
    use_layout(image, image_layout::plain);
    return recognise(image);
}

const char* layout_line(image_layout layout) {
    switch (layout) {
    case image_layout::plain:
        return nullptr;
    case image_layout::copier_header:
        return "Skipping 512-byte copier header";
    case image_layout::smd_interleaved:
        return "Reading interleaved SMD image";
    }
    return nullptr;
}

const char* layout_name(image_layout layout) {
    switch (layout) {
    case image_layout::plain:
        return "plain";
    case image_layout::copier_header:
        return "copier header";
    case image_layout::smd_interleaved:
        return "smd";
    }
    return "plain";
}

void store_image_byte(rom_image& image, std::uint64_t offset, std::uint8_t value) {
    image.bytes[offset] = value;
    if (image.own_bytes) image.file.bytes[file_offset(image.layout, offset)] = value;
}

std::vector<changed_range> file_runs(const rom_image& image, const std::vector<changed_range>& changed) {
    std::vector<changed_range> runs;
    for (const changed_range& r : changed) {
        if (image.layout == image_layout::smd_interleaved) {
            // Neighbouring image bytes lie 8 KiB apart in the file.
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
