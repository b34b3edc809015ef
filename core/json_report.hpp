// One line of JSON per checked file, for programs that read the verdicts.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "header_info.hpp"
#include "rom_image.hpp"

namespace headerwright {

// Appends text as a JSON string, quotes included. Valid UTF-8 passes
// through; each byte that is not part of valid UTF-8 becomes \ufffd, so the
// line stays valid JSON whatever bytes a file name holds.
void append_json_string(std::string& out, std::string_view text);

// The object for one file, without its line break. A null reason is
// written as null. A null console (no family judged the file) makes the
// layout null and the fields empty. With header info, its notes follow
// the layout, and with `header_fields` (`--info`) its fields before them.
std::string json_file_line(std::string_view file, const char* verdict, const char* reason,
                           const char* console, const char* layout, std::span<const compared_field> fields,
                           const header_info* info = nullptr, bool header_fields = true);

}  // namespace headerwright
