// The forms of the command line, each run by a unit of its own once the
// dispatcher (command_line.cpp) has judged its arguments.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "../../core/console_table.hpp"
#include "../../core/rom_image.hpp"

namespace headerwright {

// `CONSOLE SOURCE [OUTPUT]`, with the repairs a flag in front of it asks
// for, and with `--plain` its copy in the console's plain layout.
struct normal_request {
    const char* program;  // argv[0], for the usage text
    const char* key;      // judged only once the source is read
    const char* source;
    const char* output;  // nullptr: derived from the source
    repair_requests repairs;
    bool plain = false;
};
int run_normal(std::FILE* out, const normal_request& request);

// `--check`, or `--info`, which also shows every header field.
enum class judging_mode { check, info };
enum class check_report { full, brief, json };

// `--check [--brief|--json] CONSOLE FILE...` and `--info [--json] CONSOLE FILE...`.
struct judging_request {
    judging_mode mode;
    check_report form;
    console_choice choice;
    std::vector<std::string> files;
};
int run_judging(std::FILE* out, const judging_request& request);

// `SOURCE...`, each source run as `auto SOURCE` runs it (`--plain auto
// SOURCE` with `plain`).
int run_sources_alone(std::FILE* out, const std::vector<std::string>& sources, bool plain);

}  // namespace headerwright
