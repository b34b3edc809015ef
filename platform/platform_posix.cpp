// The platform for Linux and other POSIX systems.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.hpp"
#include "platform_unix.hpp"

namespace headerwright::platform {

namespace {

using posix_like::directory_of;
using posix_like::read_fully;

// Pipes and devices have no size to take: they are read to their end, into
// room reserved for the most a stream may hold and one byte more, of which
// only the pages the bytes land in are ever taken. Past the most (as
// /dev/zero would go on for ever) the source is too large.
bool read_stream(int fd, loaded_file& image) {
    constexpr std::uint64_t room = stream_limit + 1;
    void* at =
        ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) return false;
    image.bytes = {static_cast<std::uint8_t*>(at), file_release{room}};
    const long long got = read_fully(fd, image.bytes.get(), room);
    if (got < 0) return false;
    if (static_cast<std::uint64_t>(got) > stream_limit) {
        errno = EFBIG;
        return false;
    }
    image.length = static_cast<std::uint64_t>(got);
    return true;
}

// Below this a plain read is as quick as setting up a mapping.
constexpr std::uint64_t mapping_threshold = 1 << 20;

// Maps size bytes on a 2 MiB boundary, where the kernel can map large
// page-cache folios, or huge pages of memory, whole instead of page by page:
// a private mapping of the file fd, or fresh memory when fd is -1.
void* map_aligned(std::uint64_t size, int fd) {
    constexpr std::uint64_t align = 2 << 20;
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t room_size = size + align;
    void* room = ::mmap(nullptr, room_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) return nullptr;
    const auto room_start = reinterpret_cast<std::uintptr_t>(room);
    const std::uintptr_t start = (room_start + align - 1) & ~std::uintptr_t{align - 1};
    const int flags = MAP_PRIVATE | MAP_FIXED | (fd < 0 ? MAP_ANONYMOUS : 0);
    void* at = ::mmap(reinterpret_cast<void*>(start), size, PROT_READ | PROT_WRITE, flags, fd, 0);
    if (at == MAP_FAILED) {
        ::munmap(room, room_size);
        return nullptr;
    }
    // Give back the reserved room on either side.
    const std::uintptr_t end = start + ((size + page - 1) & ~(page - 1));
    if (start > room_start) ::munmap(room, start - room_start);
    if (room_start + room_size > end) ::munmap(reinterpret_cast<void*>(end), room_start + room_size - end);
    return at;
}

// A large file is mapped rather than copied: its pages come straight from the
// page cache, and only a page that a handler patches gets a copy of its own.
bool map_file(int fd, std::uint64_t size, loaded_file& image) {
    void* at = map_aligned(size, fd);
    if (at == nullptr) return false;
    image.bytes = {static_cast<std::uint8_t*>(at), file_release{size}};
    return true;
}

// On failure errno says why.
bool read_image(int fd, loaded_file& image) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        // Opened without blocking so that a FIFO with no writer cannot hang
        // the open; reading it must block as usual.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
        return read_stream(fd, image);
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size < mapping_threshold) return posix_like::read_whole_file(fd, st, image);
    if (!map_file(fd, size, image)) return false;
    image.length = size;
    image.identity = {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}


// The one guarded mapping of the moment, where the signal handler can see it.
sigjmp_buf* volatile guard_jump = nullptr;
const std::uint8_t* volatile guard_begin = nullptr;
volatile std::uint64_t guard_length = 0;

void on_bus_error(int signal, siginfo_t* info, void*) {
    const auto* at = static_cast<const std::uint8_t*>(info->si_addr);
    if (guard_jump != nullptr && at >= guard_begin && at < guard_begin + guard_length)
        ::siglongjmp(*guard_jump, 1);
    // Not a page of the guarded file: let the access fault again and end
    // the process as it would have.
    std::signal(signal, SIG_DFL);
}

// Symbolic links are at most this deep, as the kernel allows.
constexpr int max_link_depth = 40;

bool write_all(int fd, const std::uint8_t* data, std::uint64_t count) {
    while (count > 0) {
        const ssize_t put = ::write(fd, data, std::min<std::uint64_t>(count, 1u << 30));
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += put;
        count -= static_cast<std::uint64_t>(put);
    }
    return true;
}

bool pwrite_all(int fd, const std::uint8_t* data, std::uint64_t count, std::uint64_t at) {
    while (count > 0) {
        const ssize_t put = ::pwrite(fd, data, count, static_cast<off_t>(at));
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += put;
        count -= static_cast<std::uint64_t>(put);
        at += static_cast<std::uint64_t>(put);
    }
    return true;
}

// The file a plain overwrite of `path` would write to: the end of its chain
// of symbolic links, which may not exist yet. Returns false with errno set
// when the chain cannot be followed.
bool follow_links(std::string& path) {
    for (int depth = 0; depth < max_link_depth; ++depth) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::string target(PATH_MAX, '\0');
        const ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
        if (got < 0) return false;
        target.resize(static_cast<std::size_t>(got));
        path = (target.front() == '/') ? target : directory_of(path) + "/" + target;
    }
    errno = ELOOP;
    return false;
}

// The output is the file that was read: only the checksum fields differ, so
// they are written where they stand. The inode, its links, owner and modes
// stay, and no space is needed.
bool patch_in_place(const output_image& image, const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    for (const changed_range& run : image.changed) {
        if (!pwrite_all(fd, image.bytes + run.offset, run.length, run.offset)) {
            ok = false;
            break;
        }
    }
    if (ok && ::fdatasync(fd) != 0) ok = false;
    const int saved = errno;
    if (::close(fd) != 0 && ok) return false;
    errno = saved;
    return ok;
}

// Devices and FIFOs are written to as they are: renaming over them would
// replace the node itself.
bool write_to_special(const output_image& image, const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write_all(fd, image.bytes, image.length);
    const int saved = errno;
    if (::close(fd) != 0 && ok) return false;
    errno = saved;
    return ok;
}

mode_t creation_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The signals that end a run from outside: Ctrl+C, kill, a closed terminal.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary file of the write in progress, where the handler of those
// signals finds it. A handler may not allocate, so the name is copied into
// this fixed buffer before the signals are let through.
char temporary_name[PATH_MAX];
volatile std::sig_atomic_t temporary_exists = 0;

void on_ending_signal(int signal) {
    if (temporary_exists != 0) ::unlink(temporary_name);
    // End as the signal ends a program that does not catch it: the signal
    // is blocked while this runs and strikes again as it returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

// While it lives, the ending signals remove the temporary file before they
// end the program. It starts with them held back, so that the file is made
// and its name stored before any arrives; signals the caller ignores (as
// nohup has SIGHUP) stay ignored.
class temporary_guard {
  public:
    temporary_guard() {
        sigemptyset(&ending_);
        for (const int signal : ending_signals) sigaddset(&ending_, signal);
        ::sigprocmask(SIG_BLOCK, &ending_, &mask_before_);
        struct sigaction action {};
        action.sa_handler = on_ending_signal;
        action.sa_mask = ending_;
        for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
            ::sigaction(ending_signals[i], nullptr, &before_[i]);
            if (before_[i].sa_handler != SIG_IGN) ::sigaction(ending_signals[i], &action, nullptr);
        }
    }
    temporary_guard(const temporary_guard&) = delete;
    temporary_guard& operator=(const temporary_guard&) = delete;
    // The file exists under this name: let the signals through.
    void watch(const std::string& name) {
        if (name.size() < sizeof temporary_name) {
            std::memcpy(temporary_name, name.c_str(), name.size() + 1);
            temporary_exists = 1;
        }
        ::sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
    }
    // Held back again while the file is renamed or removed, so that the
    // handler never removes a name that is no longer ours.
    void hold() { ::sigprocmask(SIG_BLOCK, &ending_, nullptr); }
    // A signal that came meanwhile ends the program with the handling it had.
    // errno still says why the write failed, when it did.
    ~temporary_guard() {
        const int saved = errno;
        temporary_exists = 0;
        for (std::size_t i = 0; i < std::size(ending_signals); ++i)
            ::sigaction(ending_signals[i], &before_[i], nullptr);
        ::sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
        errno = saved;
    }

  private:
    sigset_t ending_{};
    sigset_t mask_before_{};
    struct sigaction before_[std::size(ending_signals)]{};
};

bool replace_with_copy(const output_image& image, const std::string& path, const struct stat* existing) {
    std::string temp = directory_of(path) + "/.headerwright-XXXXXX";
    temporary_guard guard;
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    guard.watch(temp);
    bool ok = true;
    if (existing != nullptr) {
        // Keep the owner where we may (a plain overwrite would); then the
        // mode, since a change of owner clears the set-id bits.
        if (::fchown(fd, existing->st_uid, existing->st_gid) != 0) { /* not ours to give */ }
        ok = ::fchmod(fd, existing->st_mode & 07777) == 0;
    } else {
        ok = ::fchmod(fd, creation_mode()) == 0;
    }
    ok = ok && write_all(fd, image.bytes, image.length);
    // Replacing a file: its new content must be on disk before the old one
    // goes, or a crash could leave neither.
    if (ok && existing != nullptr && ::fdatasync(fd) != 0) ok = false;
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    guard.hold();
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) ::unlink(temp.c_str());
    errno = saved;
    return ok;
}

// Set when a write was refused because its output is the source.
bool write_image(const output_image& image, const std::string& output_path, bool& output_is_source) {
    if (output_path.empty()) {
        errno = ENOENT;
        return false;
    }
    std::string path = output_path;
    if (!follow_links(path)) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return false;
        return replace_with_copy(image, path, nullptr);
    }
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // A file its owner keeps from us is not ours to replace, though the
    // directory would let a rename do it; root may, as with cp.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return false;
    if (!S_ISREG(st.st_mode)) return write_to_special(image, path);
    if (image.source.regular_file && static_cast<std::uint64_t>(st.st_dev) == image.source.volume &&
        static_cast<std::uint64_t>(st.st_ino) == image.source.index) {
        if (image.not_over_source) {
            output_is_source = true;
            return false;
        }
        return patch_in_place(image, path);
    }
    return replace_with_copy(image, path, &st);
}

// The entries of a directory but "." and "..", in byte order; false when
// it cannot be listed.
bool directory_names(const std::string& path, std::vector<std::string>& names) {
    DIR* listing = ::opendir(path.c_str());
    if (listing == nullptr) return false;
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    const bool complete = errno == 0;
    ::closedir(listing);
    // std::string compares as unsigned bytes.
    std::sort(names.begin(), names.end());
    return complete;
}

void append_directory(const std::string& directory, std::vector<std::string>& files) {
    std::vector<std::string> names;
    if (!directory_names(directory, names)) {
        files.push_back(directory);
        return;
    }
    const std::string prefix = directory.ends_with('/') ? directory : directory + '/';
    for (const std::string& name : names) {
        std::string path = prefix + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            append_directory(path, files);
            continue;
        }
        // A link counts as what it names; one to a directory is not followed.
        if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) files.push_back(std::move(path));
    }
}

}  // namespace

void file_release::operator()(std::uint8_t* bytes) const noexcept {
    if (mapped_length != 0)
        ::munmap(bytes, mapped_length);
    else
        delete[] bytes;
}

load_outcome load_file(const char* path, loaded_file& into, std::string& reason) {
    return posix_like::load_opened(path, into, reason, read_image);
}

void forget_read(const loaded_file& file, std::uint64_t offset, std::uint64_t length) {
    // Only a file's own mapping: dropping pages of fresh memory would zero them.
    if (!file.identity.regular_file || file.bytes.get_deleter().mapped_length == 0) return;
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t begin = (offset + page - 1) & ~(page - 1);
    const std::uint64_t end = std::min(offset + length, file.length) & ~(page - 1);
    if (end > begin) ::madvise(file.bytes.get() + begin, end - begin, MADV_DONTNEED);
}

file_bytes allocate(std::uint64_t size) {
    if (size >= mapping_threshold) {
        // Huge pages where the system gives them on request: a fresh buffer
        // of small pages costs a fault for every 4 KiB written to it.
        if (void* at = map_aligned(size, -1)) {
#ifdef MADV_HUGEPAGE
            ::madvise(at, size, MADV_HUGEPAGE);
#endif
            return {static_cast<std::uint8_t*>(at), file_release{size}};
        }
    }
    return {new std::uint8_t[size], file_release{}};
}

bool run_guarded(const loaded_file& file, void (*work)(void*), void* arg) {
    const std::uint64_t mapped = file.bytes.get_deleter().mapped_length;
    // Only a mapping can lose its pages; memory of our own cannot.
    if (mapped == 0) {
        work(arg);
        return true;
    }
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previous);
    sigjmp_buf jump;
    volatile bool completed = false;
    // Everything between here and a fault (the handlers, the sums, the layout
    // step) keeps only trivially destructible locals, so jumping back over
    // them leaves nothing undone.
    if (sigsetjmp(jump, 1) == 0) {
        guard_begin = file.bytes.get();
        guard_length = mapped;
        guard_jump = &jump;
        work(arg);
        completed = true;
    }
    guard_jump = nullptr;
    ::sigaction(SIGBUS, &previous, nullptr);
    return completed;
}

write_outcome write_output(const std::string& path, const output_image& image, std::string& reason) {
    bool output_is_source = false;
    if (write_image(image, path, output_is_source)) return write_outcome::written;
    if (output_is_source) return write_outcome::output_is_source;
    // The kernel would not read the image to write it: the mapped source shrank.
    if (errno == EFAULT) return write_outcome::source_unreadable;
    reason = std::strerror(errno);
    return write_outcome::write_failed;
}

std::string handed_over_member(const std::string&) { return {}; }

bool names_something(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0;
}

bool append_files_below(const std::string& path, std::vector<std::string>& files) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    append_directory(path, files);
    return true;
}

void* open_library(const char* name, std::string& reason) {
    void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* text = ::dlerror();
        reason = text != nullptr ? text : name;
    }
    return library;
}

void* library_function(void* library, const char* name) { return ::dlsym(library, name); }

}  // namespace headerwright::platform
