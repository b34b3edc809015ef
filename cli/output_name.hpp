// The name a repaired copy of a source gets when the command line names none.
#pragma once

#include <string>

#include "../core/copy_name.hpp"

namespace headerwright {

struct source;

// The path a source's copy is named after, as if it were a file of its own:
// a zip member's base name in the archive's folder, a gzip stream's
// archive without ".gz", a member the page hands over as a file what it was
// handed over with, any other source's own path.
std::string naming_path(const source& from, const platform::path_style& style = platform::native_paths);

// derive_output_path of the source's naming path.
std::string derive_output_path(const source& from,
                               const platform::path_style& style = platform::native_paths);

}  // namespace headerwright
