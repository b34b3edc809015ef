#include "output_name.hpp"

#include <algorithm>

#include "../sources/sources.hpp"

namespace headerwright {

namespace {

// The last component of a stored name. The name comes from the archive, so
// it never chooses a folder: whatever a system takes for a separator or a
// drive ("/", "\", ":") ends the part left out, and what would end or
// garble a file name (a NUL, a control character) becomes "_".
std::string member_base_name(const std::string& stored) {
    const auto separator = stored.find_last_of("/\\:");
    std::string base = separator == std::string::npos ? stored : stored.substr(separator + 1);
    std::replace_if(
        base.begin(), base.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, '_');
    return base;
}

bool ends_with_gz(const std::string& path, std::size_t name_start) {
    if (path.size() < name_start + 4) return false;  // a name of ".gz" alone keeps it
    const std::string suffix = path.substr(path.size() - 3);
    return suffix[0] == '.' && (suffix[1] == 'g' || suffix[1] == 'G') &&
           (suffix[2] == 'z' || suffix[2] == 'Z');
}

}  // namespace

std::string naming_path(const source& from, const platform::path_style& style) {
    if (!from.in_archive) return from.naming.empty() ? from.path : from.naming;
    const std::size_t name_start = platform::file_name_start(from.path, style);
    if (from.whole_stream)
        return ends_with_gz(from.path, name_start) ? from.path.substr(0, from.path.size() - 3) : from.path;
    return from.path.substr(0, name_start) + member_base_name(from.member);
}

std::string derive_output_path(const source& from, const platform::path_style& style) {
    return derive_output_path(naming_path(from, style), style);
}

}  // namespace headerwright
