// Drives the archive reader on arbitrary files: every member is read in
// order, then the first again from the start; nothing is read past the
// file (the sanitizers see every access; the allocator every size), and a
// member read is never larger than a source may be.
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
    archive::reader reader;
    reader.open(file);
    if (reader.what() == archive::kind::none && !reader.unreadable().empty()) std::abort();
    if (archive::is_archive({file.bytes.get(), size}) != (reader.what() != archive::kind::none)) std::abort();
    std::string name, why;
    std::size_t members = 0;
    while (reader.next(name, why)) {
        headerwright::platform::file_bytes member;
        std::uint64_t length = 0;
        std::string reason;
        const bool read = reader.extract(members++, member, length, reason);
        if (read == !reason.empty()) std::abort();
        if (read && length > headerwright::platform::stream_limit) std::abort();
        // Every byte of a member that was read is there to be read.
        if (read && length != 0) {
            volatile std::uint8_t last = member[length - 1];
            (void)last;
        }
    }
    if (members != 0) {
        headerwright::platform::file_bytes member;
        std::uint64_t length = 0;
        std::string reason;
        reader.extract(0, member, length, reason);
    }
    return 0;
}
