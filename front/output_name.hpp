// The name a repaired copy gets when the command line names none.
#pragma once

#include <string>

#include "platform.hpp"

namespace headerwright {

struct source;

// The source path with "_fixed" put before the extension of its last
// component ("game.gb" -> "game_fixed.gb"), or at the end when it has none.
std::string derive_output_path(const std::string& source,
                               const platform::path_style& style = platform::native_paths);

// The name of a plain copy: as above, with `plain_extension` (".sfc") in
// place of the last component's own extension, or after "_fixed" where it
// has none ("game.smc" -> "game_fixed.sfc", "rom" -> "rom_fixed.sfc"). A
// nullptr extension keeps the source's, as a plain source does.
std::string derive_output_path(const std::string& source, const char* plain_extension,
                               const platform::path_style& style = platform::native_paths);

// The path a source's copy is named after, as if it were a file of its own:
// a zip member's base name in the archive's folder, a gzip stream's
// archive without ".gz", any other source's own path.
std::string naming_path(const source& from, const platform::path_style& style = platform::native_paths);

// derive_output_path of the source's naming path.
std::string derive_output_path(const source& from,
                               const platform::path_style& style = platform::native_paths);

}  // namespace headerwright
