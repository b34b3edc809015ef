// The name a repaired copy of a path gets when the command line names none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "../platform/platform.hpp"

namespace headerwright {

// The path with "_fixed" put before the extension of its last component
// ("game.gb" -> "game_fixed.gb"), or at the end when it has none.
std::string derive_output_path(const std::string& source,
                               const platform::path_style& style = platform::native_paths);

// The name of a plain copy: as above, with `plain_extension` (".sfc") in
// place of the last component's own extension, or after "_fixed" where it
// has none ("game.smc" -> "game_fixed.sfc", "rom" -> "rom_fixed.sfc"). A
// nullptr extension keeps the source's, as a plain source does.
std::string derive_output_path(const std::string& source, const char* plain_extension,
                               const platform::path_style& style = platform::native_paths);

// Whether two names are one, letter case aside (ASCII letters), as Windows
// and macOS compare file names.
bool same_name(std::string_view a, std::string_view b);

// The first of "NAME_fixed.EXT", "NAME_fixed (2).EXT", "NAME_fixed (3).EXT",
// ... (the derived name, then a number before its extension) that is none
// of the names a run wrote, letter case aside as Windows and macOS compare
// names: one run never writes two copies under one name.
std::string first_free_name(const std::string& derived, const std::vector<std::string>& written,
                            const platform::path_style& style = platform::native_paths);

}  // namespace headerwright
