#include "copy_name.hpp"

#include <algorithm>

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

bool same_name(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char x, char y) { return lower(x) == lower(y); });
}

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

std::string first_free_name(const std::string& derived, const std::vector<std::string>& written,
                            const platform::path_style& style) {
    const auto taken = [&](const std::string& name) {
        return std::any_of(written.begin(), written.end(),
                           [&](const std::string& w) { return same_name(w, name); });
    };
    const std::size_t dot = extension_start(derived, style);
    const std::size_t cut = dot == std::string::npos ? derived.size() : dot;
    std::string name = derived;
    for (unsigned n = 2; taken(name); ++n)
        name = derived.substr(0, cut) + " (" + std::to_string(n) + ")" + derived.substr(cut);
    return name;
}

}  // namespace headerwright
