// The command line: which form the arguments ask for, judged before any
// file is opened, and the banner and usage text every form shares.
#pragma once

#include <cstdio>

#include "../platform/platform.hpp"

namespace headerwright {

constexpr int usage_error_status = 2;

enum class usage_reason {
    bad_argument_count,
    unknown_console,
    unknown_option,
    option_for_file,
    option_for_key,
    wrong_repair_key,
    asked_for
};

// The usage text, after the line that says why; `detail` is the unknown key
// or option, the option that stands where a file or a key is expected, or the reason
// of a repair flag's wrong key.
void print_usage(std::FILE* out, usage_reason reason, const char* program, const char* detail);

void print_banner(std::FILE* out);

// Whether the window should wait for Enter when the run ends: only after a
// drop on the program (the sources-alone form), and only in a window made
// for it alone. A check, JSON lines or a named console never wait, whatever
// console they run in: a scheduled job would hang.
bool waits_for_enter(int argc, const char* const* argv, const platform::console_facts& facts);

// Runs one invocation, banner included; returns the exit status.
int run_command_line(int argc, const char* const* argv, std::FILE* out);

}  // namespace headerwright
