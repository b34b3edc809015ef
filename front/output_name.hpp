// The name a repaired copy gets when the command line names none.
#pragma once

#include <string>

#include "platform.hpp"

namespace headerwright {

// The source path with "_fixed" put before the extension of its last
// component ("game.gb" -> "game_fixed.gb"), or at the end when it has none.
std::string derive_output_path(const std::string& source,
                               const platform::path_style& style = platform::native_paths);

}  // namespace headerwright
