// Preloaded into the tool by the fault tests: fails one system call of the
// write path, chosen by HEADERWRIGHT_FAIL, the way the call fails on a full,
// broken or read-only disk:
//   mkostemp    EACCES    creating the temporary file
//   short_write           the first write to a file is cut short, the next ENOSPC
//   fdatasync   EIO       the flush to disk
//   rename      EIO       putting the temporary file in place
//   pwrite      EIO       patching the source in place
//   truncate              the file just mapped is cut to HEADERWRIGHT_TRUNCATE_TO
//                         bytes (default 0), as another process might cut it
//   signal_write          halfway through the first write to a file, the
//                         process gets the signal HEADERWRIGHT_SIGNAL (a
//                         number), as if the user pressed Ctrl+C just then
// Standard output and error are never failed.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

bool failing(const char* call) {
    const char* chosen = std::getenv("HEADERWRIGHT_FAIL");
    return chosen != nullptr && std::strcmp(chosen, call) == 0;
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool cut_short = false;

}  // namespace

extern "C" {

int mkostemp(char* templ, int flags) {
    if (failing("mkostemp")) {
        errno = EACCES;
        return -1;
    }
    return next<int (*)(char*, int)>("mkostemp")(templ, flags);
}

ssize_t write(int fd, const void* data, size_t count) {
    if (fd > 2 && failing("signal_write") && !cut_short && count > 1) {
        cut_short = true;
        const ssize_t put = next<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, count / 2);
        const char* signal = std::getenv("HEADERWRIGHT_SIGNAL");
        ::kill(::getpid(), signal != nullptr ? std::atoi(signal) : SIGINT);
        return put;  // the signal was ignored: the write goes on
    }
    if (fd > 2 && failing("short_write")) {
        if (!cut_short && count > 1) {
            cut_short = true;
            return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, count / 2);
        }
        errno = ENOSPC;
        return -1;
    }
    return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, count);
}

int fdatasync(int fd) {
    if (failing("fdatasync")) {
        errno = EIO;
        return -1;
    }
    return next<int (*)(int)>("fdatasync")(fd);
}

int rename(const char* from, const char* to) {
    if (failing("rename")) {
        errno = EIO;
        return -1;
    }
    return next<int (*)(const char*, const char*)>("rename")(from, to);
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t at) {
    if (failing("pwrite")) {
        errno = EIO;
        return -1;
    }
    return next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, data, count, at);
}

void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    void* at = next<void* (*)(void*, size_t, int, int, int, off_t)>("mmap")(addr, length, prot, flags, fd, offset);
    if (fd >= 0 && at != MAP_FAILED && failing("truncate")) {
        char link[64];
        char path[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t got = ::readlink(link, path, sizeof path - 1);
        if (got > 0) {
            path[got] = '\0';
            const char* to = std::getenv("HEADERWRIGHT_TRUNCATE_TO");
            if (::truncate(path, to != nullptr ? std::atoll(to) : 0) != 0) std::abort();
        }
    }
    return at;
}

}  // extern "C"
