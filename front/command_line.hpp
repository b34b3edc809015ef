// The program's run: banner, arguments, output name, load, dispatch.
#pragma once

#include <cstdio>
#include <string>

#include "rom_image.hpp"

namespace headerwright {

using console_handler = void (*)(run_context&, const std::string&);

// The handler for a console key, or nullptr when the key is unknown.
console_handler find_console_handler(const std::string& key);

void print_banner(std::FILE* out);

enum class usage_reason { bad_argument_count, unknown_console };
void print_usage_text(std::FILE* out, usage_reason reason, const char* const* argv);

// The source path with "_fixed" put before the extension of its last
// component ("game.gb" -> "game_fixed.gb"), or at the end when it has none.
std::string derive_output_path(const std::string& source);

// Runs one invocation after the banner; returns the exit status.
int run_command_line(int argc, const char* const* argv, std::FILE* out);

}  // namespace headerwright
