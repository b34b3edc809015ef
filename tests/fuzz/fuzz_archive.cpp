// Drives the archive reader on arbitrary files: listing never reads past
// the file, and a member is never inflated past the size its archive
// states (the sanitizers see every access; the allocator every size).
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "sources/archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace archive = headerwright::archive;
    // A buffer of exactly the input's length, so that a read past it is seen.
    headerwright::platform::loaded_file file;
    file.bytes = {new std::uint8_t[size], headerwright::platform::file_release{}};
    if (size != 0) std::memcpy(file.bytes.get(), data, size);
    file.length = size;
    archive::listing listed;
    archive::list({file.bytes.get(), size}, listed);
    if (!listed.unreadable.empty() && !listed.entries.empty()) std::abort();
    for (std::size_t i = 0; i < listed.entries.size(); ++i) {
        headerwright::platform::file_bytes member;
        std::uint64_t length = 0;
        std::string reason;
        const bool read = archive::extract(file, listed, i, member, length, reason);
        if (read != reason.empty()) std::abort();
        if (read && listed.what == archive::kind::zip && length != listed.entries[i].size) std::abort();
        // Every byte of a member that was read is there, and is what its archive recorded.
        if (read && listed.what == archive::kind::zip &&
            ::crc32(0, member.get(), static_cast<uInt>(length)) != listed.entries[i].crc)
            std::abort();
    }
    return 0;
}
