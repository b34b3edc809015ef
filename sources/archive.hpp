// Archives judged by their content: the members of a zip file, the stream
// of a gzip file, and the 7z and RAR signatures, which are named but not
// read. The records are outside input: every offset and size is checked
// against the bytes at hand, and a member is never inflated past the size
// its archive states.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "../platform/platform.hpp"

namespace headerwright::archive {

enum class kind { none, zip, gzip, seven_zip, rar };

// A member as the central directory records it (a gzip file has one, with
// no name and sizes it only learns by inflating).
struct entry {
    std::string name;  // as stored, its `/` separators kept
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t local_header = 0;
};

struct listing {
    kind what = kind::none;
    // Empty when the members could be listed; else why not, as a reason.
    std::string unreadable;
    std::vector<entry> entries;  // the file members, in central-directory order
};

// What the bytes of a file are, into `listed`. Not an archive (kind::none)
// unless the signature is there and, for a zip, its end record is found too.
void list(std::span<const std::uint8_t> file, listing& listed);

// Whether the bytes are an archive this reader recognises, whether or not
// it reads that kind.
bool is_archive(std::span<const std::uint8_t> file);

// Inflates one member of the listed file into `into` (memory of the
// member's own, `length` bytes), letting the file's pages go as they are
// read. False, with the reason, when it cannot be read: another method,
// encryption, damaged records or data.
bool extract(const platform::loaded_file& file, const listing& listed, std::size_t index,
             platform::file_bytes& into, std::uint64_t& length, std::string& reason);

}  // namespace headerwright::archive
