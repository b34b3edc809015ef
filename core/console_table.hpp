// The console families: their keys, handlers, recognisers, layouts and
// header fields, the order `auto` tries them in, and the one step that runs
// the chosen console on a loaded image.
#pragma once

#include <array>
#include <span>
#include <string>

#include "header_info.hpp"
#include "image_layout.hpp"
#include "rom_image.hpp"

namespace headerwright {

using console_handler = void (*)(run_context&, const std::string&);

// What a plain copy of the family's image is called: its usual extension,
// and another for a variant of the family whose images have their own.
struct plain_extension {
    const char* usual = nullptr;  // nullptr: the family's files are plain whatever their layout
    const char* variant = nullptr;
    recogniser is_variant = nullptr;
};

struct console_family {
    std::array<const char*, 4> keys;  // unused slots are nullptr; the first names the family
    const char* name;                 // as messages name it: "Game Boy", "SNES"
    console_handler handler;
    recogniser recognise;  // silent: does the image carry this family's header
    // The file layouts this family's images come in, in the order they are judged.
    std::span<const image_layout> layouts;
    header_describer describe;  // what `--info` shows of the header
    // The repairs beyond the checksums that a flag may ask of this family.
    repair_requests repairs{};
    // Named by a copy `--plain` writes of a file in another layout.
    plain_extension plain{};
    // The header fields (as `--info` names them) that tell one game from
    // another: the title where the family has one, else its codes.
    std::array<const char*, 2> identity{};
};

// The extension of a plain copy of this image of the family; nullptr when
// the image is plain already and its copy keeps the source's extension.
const char* plain_extension_of(const console_family& family, const rom_image& image);

// Every family, in the order of the console table.
std::span<const console_family> console_families();

// The family of a console key, or nullptr when the key names none.
const console_family* find_console(const std::string& key);

// Shows the image as the family's layout rule finds it, says so when that is
// not the plain file, and runs the family's handler.
void run_console(run_context& ctx, const console_family& family, const std::string& output_path);

// The first family, in the order the `auto` key tries them, whose header the
// image carries, with the image shown in the layout it was found in; nullptr
// when there is none.
const console_family* detect_console(rom_image& image);

// A console key: one family, or `auto`.
struct console_choice {
    bool known = false;
    const console_family* family = nullptr;  // nullptr with known: auto
};

constexpr console_choice auto_choice{true, nullptr};

console_choice parse_console_key(const char* key);

// Why a copy of the running image may not replace the existing file at
// output_path, or nullptr when it may: the file is absent, the source
// itself, no regular file, or a copy of the same game (a regular file
// `auto` finds to be of the source's family, its identity fields the
// source's). Anything else (an archive, another game, a file that is no
// ROM) would be lost.
const char* output_refusal(run_context& ctx, const std::string& output_path);

// Runs the chosen console on the loaded image and sets `ran` to the family
// that ran (nullptr when auto found none). A logo repair under a key
// refuses an image another family's detection accepts: a logo written
// there would spoil it. False when the source could not
// be read after all: a mapped file that shrank under us, or no memory for a
// de-interleaved copy.
bool run_chosen_console(run_context& ctx, const console_choice& choice, const std::string& output_path,
                        const console_family*& ran);

}  // namespace headerwright
