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

// The suffixes of files of one compressed stream, which the stream's own
// name is without.
constexpr const char* stream_suffixes[] = {".gz", ".xz", ".bz2", ".zst"};

// The length of the stream suffix path ends with, in either case; 0 for
// none, or for a name that is the suffix alone (".gz" keeps it).
std::size_t stream_suffix(const std::string& path, std::size_t name_start) {
    for (const std::string_view suffix : stream_suffixes) {
        if (path.size() < name_start + suffix.size() + 1) continue;
        if (same_name(std::string_view{path}.substr(path.size() - suffix.size()), suffix))
            return suffix.size();
    }
    return 0;
}

}  // namespace

std::string naming_path(const source& from, const platform::path_style& style) {
    if (!from.in_archive) return from.naming.empty() ? from.path : from.naming;
    const std::size_t name_start = platform::file_name_start(from.path, style);
    if (from.whole_stream)
        return from.path.substr(0, from.path.size() - stream_suffix(from.path, name_start));
    return from.path.substr(0, name_start) + member_base_name(from.member);
}

std::string derive_output_path(const source& from, const platform::path_style& style) {
    return derive_output_path(naming_path(from, style), style);
}

}  // namespace headerwright
