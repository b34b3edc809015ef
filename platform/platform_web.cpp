// The platform for the browser. A source the page offers is taken from the
// memory the page filled, and an output is kept as the runs that changed
// (platform_web.hpp); anything else goes through Emscripten's in-memory file
// system. There is no mapping to speak of there, so files are read whole
// into memory of our own, and nothing can take their bytes away while a
// handler runs.
#include "platform_web.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "platform.hpp"
#include "platform_unix.hpp"

namespace headerwright::platform {

namespace {

// The page drives one run at a time and the platform's interface has no
// context to carry these, so they live here, beside the file system they
// stand in for.
struct offered_source {
    std::string path;
    std::string naming;  // a member handed over: what its copies are named after
    file_bytes bytes;
    std::uint64_t length = 0;
    std::uint64_t index = 0;  // the identity its last load was given
};
std::vector<offered_source> offered;
// The release of lent bytes, which the offer still owns.
constexpr std::uint64_t lent = ~std::uint64_t{0};
std::vector<web::kept_output> kept;
std::uint64_t offered_count = 0;

// Lends the bytes: the page runs several command lines on one offer, and
// puts back the bytes a run patched before the next.
bool take_offered(const char* path, loaded_file& into) {
    for (offered_source& source : offered) {
        if (source.path != path) continue;
        into.bytes = {source.bytes.get(), file_release{lent}};
        into.length = source.length;
        // Never the same as a file of the in-memory file system, whose device is not 0.
        source.index = ++offered_count;
        into.identity = {true, 0, source.index};
        return true;
    }
    return false;
}

// Keeps an output as its changed runs and their bytes; should a run reach
// past the output's end (no layout changes a file's length), the whole
// output is kept as one run instead.
void keep_output(const output_image& image, const std::string& path) {
    web::kept_output out{path, image.length, image.changed, {}};
    std::uint64_t total = 0;
    for (const changed_range& r : image.changed) total += r.length;
    const bool fits = std::all_of(image.changed.begin(), image.changed.end(), [&](const changed_range& r) {
        return r.offset + r.length <= image.length;
    });
    if (!fits) {
        out.runs = {{0, image.length}};
        total = image.length;
    }
    out.bytes.reserve(total);
    for (const changed_range& r : out.runs)
        out.bytes.insert(out.bytes.end(), image.bytes + r.offset, image.bytes + r.offset + r.length);
    kept.push_back(std::move(out));
}

// On failure errno says why.
bool read_image(int fd, loaded_file& image) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    return posix_like::read_whole_file(fd, st, image);
}

// A new copy goes to a file of its own beside the output and is renamed over
// it only when complete, so a failure (here: memory running out) leaves the
// output as it was. The source is our own copy, so an output that is the
// source itself needs no special care.
bool write_image(const output_image& image, const std::string& path) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    std::string temp = posix_like::directory_of(path) + "/.headerwright-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    std::FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        errno = saved;
        return false;
    }
    bool ok = std::fwrite(image.bytes, 1, image.length, f) == image.length;
    int saved = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) ::unlink(temp.c_str());
    errno = saved;
    return ok;
}

// Whether path names the file that was read: the offered source of that
// load, or the same file of the in-memory file system.
bool names_source(const std::string& path, const file_identity& source) {
    if (!source.regular_file) return false;
    if (source.volume == 0)
        return std::any_of(offered.begin(), offered.end(), [&](const offered_source& o) {
            return o.index == source.index && o.path == path;
        });
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == source.volume &&
           static_cast<std::uint64_t>(st.st_ino) == source.index;
}

}  // namespace

void file_release::operator()(std::uint8_t* bytes) const noexcept {
    if (mapped_length != lent) delete[] bytes;
}

load_outcome load_file(const char* path, loaded_file& into, std::string& reason) {
    if (take_offered(path, into)) return load_outcome::loaded;
    return posix_like::load_opened(path, into, reason, read_image);
}

file_bytes allocate(std::uint64_t size) { return {new std::uint8_t[size], file_release{}}; }

// Nothing is mapped: there is nothing to let go.
void forget_read(const loaded_file&, std::uint64_t, std::uint64_t) {}

// Nothing is mapped, so nothing can fault.
bool run_guarded(const loaded_file&, void (*work)(void*), void* arg) {
    work(arg);
    return true;
}

write_outcome write_output(const std::string& path, const output_image& image, std::string& reason) {
    if (image.not_over_source && names_source(path, image.source)) return write_outcome::output_is_source;
    if (image.source.regular_file && image.source.volume == 0) {
        try {
            keep_output(image, path);
            return write_outcome::written;
        } catch (const std::bad_alloc&) {
            reason = std::strerror(ENOMEM);
            return write_outcome::write_failed;
        }
    }
    if (write_image(image, path)) return write_outcome::written;
    reason = std::strerror(errno);
    return write_outcome::write_failed;
}

std::string handed_over_member(const std::string& path) {
    for (const offered_source& source : offered)
        if (source.path == path) return source.naming;
    return {};
}

bool names_something(const char* path) {
    for (const offered_source& source : offered)
        if (source.path == path) return true;
    struct stat st {};
    return ::stat(path, &st) == 0;
}

// The page hands over files alone, never a folder.
bool append_files_below(const std::string&, std::vector<std::string>&) { return false; }

namespace web {

std::uint8_t* offer_source(const std::string& path, std::uint64_t length, const std::string& naming) {
    if (length > std::numeric_limits<std::size_t>::max() / 2) return nullptr;
    try {
        offered.push_back({path, naming, {new std::uint8_t[length], file_release{}}, length});
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return offered.back().bytes.get();
}

void withdraw_sources() { offered.clear(); }

std::vector<kept_output> take_outputs() { return std::exchange(kept, {}); }

}  // namespace web

}  // namespace headerwright::platform
