#include "output_name.hpp"

namespace headerwright {

std::string derive_output_path(const std::string& source, const platform::path_style& style) {
    const std::size_t name_start = platform::file_name_start(source, style);
    const auto dot = source.find_last_of('.');
    // A dot that opens the name (".gb", "..") marks a hidden file, not an extension.
    if (dot == std::string::npos || dot <= name_start) return source + "_fixed";
    return source.substr(0, dot) + "_fixed" + source.substr(dot);
}

}  // namespace headerwright
