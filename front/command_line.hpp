// The program's run: banner, arguments, output name, load, dispatch.
#pragma once

#include <array>
#include <cstdio>
#include <string>

#include "image_layout.hpp"
#include "rom_image.hpp"

namespace headerwright {

using console_handler = void (*)(run_context&, const std::string&);

struct console_family {
    std::array<const char*, 4> keys;  // unused slots are nullptr; the first names the family
    console_handler handler;
    recogniser recognise;      // silent: does the image carry this family's header
    image_layout alternative;  // the file layout besides the plain one this family's images come in
};

// The family of a console key, or nullptr when the key is unknown.
const console_family* find_console(const std::string& key);

// Shows the image as the family's layout rule finds it, says so when that is
// not the plain file, and runs the family's handler.
void run_console(run_context& ctx, const console_family& family, const std::string& output_path);

void print_banner(std::FILE* out);

enum class usage_reason { bad_argument_count, unknown_console };
void print_usage_text(std::FILE* out, usage_reason reason, const char* const* argv);

// The source path with "_fixed" put before the extension of its last
// component ("game.gb" -> "game_fixed.gb"), or at the end when it has none.
std::string derive_output_path(const std::string& source);

// Runs one invocation after the banner; returns the exit status.
int run_command_line(int argc, const char* const* argv, std::FILE* out);

}  // namespace headerwright
