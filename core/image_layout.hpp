// How a file holds its image. Collections keep SNES images behind the
// 512-byte header of copier devices, Mega Drive images in the interleaved
// SMD format and Nintendo 64 images in three byte orders; handlers see plain
// image bytes whatever the file's layout, and the output keeps the layout of
// its source unless `--plain` asks for the image's own.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "rom_image.hpp"

namespace headerwright {

// Whether an image carries a family's header; prints nothing.
using recogniser = bool (*)(const rom_image&);

// Chooses the first of `layouts` whose length rule the file meets and under
// which `recognise` accepts it, and shows the image in it (plain when none is
// accepted). Returns whether the image was accepted.
bool select_layout(rom_image& image, std::span<const image_layout> layouts, recogniser recognise);

// Shows the image in this layout; the file's length must allow it.
void use_layout(rom_image& image, image_layout layout);

// The line a run prints when it takes the image out of a layout, or nullptr.
const char* layout_line(image_layout layout);

// The layout as a report for programs names it ("plain", "smd", ...).
const char* layout_name(image_layout layout);

// The line `--plain` prints before its write: what the plain copy leaves
// out of a file in this layout.
const char* plain_layout_line(image_layout layout);

// Stores one byte of the image, and where the image is a copy, of the file too.
void store_image_byte(rom_image& image, std::uint64_t offset, std::uint8_t value);

// The file offsets of changed image bytes, sorted and merged into runs.
std::vector<changed_range> file_runs(const rom_image& image, const std::vector<changed_range>& changed);

}  // namespace headerwright
