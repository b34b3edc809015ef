// The parts of the platform that POSIX systems and the browser build share.
#include "platform_unix.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace headerwright::platform {

namespace posix_like {

long long read_fully(int fd, std::uint8_t* into, std::uint64_t count) {
    std::uint64_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd, into + done, count - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::uint64_t>(got);
    }
    return static_cast<long long>(done);
}

bool read_whole_file(int fd, const struct stat& st, loaded_file& image) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // new[] of a scalar type leaves the bytes uninitialised: the read fills them.
    image.bytes = {new std::uint8_t[size], file_release{}};
    const long long got = read_fully(fd, image.bytes.get(), size);
    if (got != static_cast<long long>(size)) {
        // A file that ended early shrank while it was read.
        if (got >= 0) errno = EIO;
        return false;
    }
    image.length = size;
    image.identity = {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

load_outcome load_opened(const char* path, loaded_file& into, std::string& reason,
                         bool (*read_image)(int fd, loaded_file& image)) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return load_outcome::open_failed;
    }
    into = loaded_file{};
    bool ok = false;
    try {
        ok = read_image(fd, into);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    }
    const int error = errno;
    ::close(fd);
    if (ok) return load_outcome::loaded;
    into = loaded_file{};
    reason = std::strerror(error);
    return load_outcome::read_failed;
}

std::string directory_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace posix_like

const path_style native_paths{"/", false};

std::string describe(read_failure failure) {
    return std::strerror(failure == read_failure::out_of_memory ? ENOMEM : EIO);
}

bool same_file(const std::string& path, const file_identity& identity) {
    struct stat st {};
    return identity.regular_file && ::stat(path.c_str(), &st) == 0 &&
           static_cast<std::uint64_t>(st.st_dev) == identity.volume &&
           static_cast<std::uint64_t>(st.st_ino) == identity.index;
}

bool names_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The shell has expanded a wildcard already, and the page hands over each
// file by its own name.
std::vector<std::string> expand_file_argument(const std::string& argument) { return {argument}; }

// A terminal's window belongs to the shell in it, never to the program; the
// page has none to keep open.
console_facts current_console() { return {}; }

std::FILE* null_output() {
    static std::FILE* sink = [] {
        std::FILE* f = std::fopen("/dev/null", "w");
        return f != nullptr ? f : std::tmpfile();
    }();
    return sink;
}

}  // namespace headerwright::platform
