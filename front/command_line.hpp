// The program's run: banner, arguments, output name, load, dispatch.
#pragma once

#include <array>
#include <cstdio>
#include <span>
#include <string>

#include "header_info.hpp"
#include "image_layout.hpp"
#include "platform.hpp"
#include "rom_image.hpp"

namespace headerwright {

using console_handler = void (*)(run_context&, const std::string&);

struct console_family {
    std::array<const char*, 4> keys;  // unused slots are nullptr; the first names the family
    console_handler handler;
    recogniser recognise;  // silent: does the image carry this family's header
    // The file layouts this family's images come in, in the order they are judged.
    std::span<const image_layout> layouts;
    header_describer describe;  // what `--info` shows of the header
    // The repairs beyond the checksums that a flag may ask of this family.
    repair_requests repairs{};
};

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

void print_banner(std::FILE* out);

// The source path with "_fixed" put before the extension of its last
// component ("game.gb" -> "game_fixed.gb"), or at the end when it has none.
std::string derive_output_path(const std::string& source,
                               const platform::path_style& style = platform::native_paths);

// Whether the window should wait for Enter when the run ends: only after a
// drop on the program (the sources-alone form), and only in a window made
// for it alone. A check, JSON lines or a named console never wait, whatever
// console they run in: a scheduled job would hang.
bool waits_for_enter(int argc, const char* const* argv, const platform::console_facts& facts);

// Runs one invocation, banner included; returns the exit status.
int run_command_line(int argc, const char* const* argv, std::FILE* out);

}  // namespace headerwright
