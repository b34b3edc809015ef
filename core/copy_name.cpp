#include "copy_name.hpp"

namespace headerwright {

namespace {

// Where the extension of the last component begins, or npos when it has none.
std::size_t extension_start(const std::string& source, const platform::path_style& style) {
    const std::size_t name_start = platform::file_name_start(source, style);
    const auto dot = source.find_last_of('.');
    // A dot that opens the name (".gb", "..") marks a hidden file, not an extension.
    if (dot == std::string::npos || dot <= name_start) return std::string::npos;
    return dot;
}

}  // namespace

std::string derive_output_path(const std::string& source, const platform::path_style& style) {
    const std::size_t dot = extension_start(source, style);
    if (dot == std::string::npos) return source + "_fixed";
    return source.substr(0, dot) + "_fixed" + source.substr(dot);
}

std::string derive_output_path(const std::string& source, const char* plain_extension,
                               const platform::path_style& style) {
    if (plain_extension == nullptr) return derive_output_path(source, style);
    return source.substr(0, extension_start(source, style)) + "_fixed" + plain_extension;
}

}  // namespace headerwright
