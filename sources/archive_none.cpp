// The browser build reads no archive: the page unpacks one itself and hands
// each member over by the name ARCHIVE/MEMBER, so every file is an image.
#include "archive.hpp"

namespace headerwright::archive {

void list(std::span<const std::uint8_t>, listing& listed) { listed = {}; }

bool is_archive(std::span<const std::uint8_t>) { return false; }

bool extract(const platform::loaded_file&, const listing&, std::size_t, platform::file_bytes&, std::uint64_t&,
             std::string& reason) {
    reason = "archives are not read here";
    return false;
}

}  // namespace headerwright::archive
