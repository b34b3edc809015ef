// Writing the repaired image. Nothing here may leave a damaged file behind:
// a new copy goes to a temporary file beside the output and is renamed over
// it only when complete, and a fix of the source itself rewrites just the
// changed bytes.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rom_image.hpp"

namespace headerwright {

namespace {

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

std::string directory_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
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

// Merges touching or overlapping ranges so each run of changed bytes gets one write.
std::vector<changed_range> merged_runs(std::vector<changed_range> ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const changed_range& a, const changed_range& b) { return a.offset < b.offset; });
    std::vector<changed_range> runs;
    for (const changed_range& r : ranges) {
        if (!runs.empty() && r.offset <= runs.back().offset + runs.back().length) {
            const std::uint64_t end = std::max(runs.back().offset + runs.back().length, r.offset + r.length);
            runs.back().length = end - runs.back().offset;
        } else {
            runs.push_back(r);
        }
    }
    return runs;
}

// The output is the file that was read: only the checksum fields differ, so
// they are written where they stand. The inode, its links, owner and modes
// stay, and no space is needed.
bool patch_in_place(const run_context& ctx, const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    for (const changed_range& run : merged_runs(ctx.status.changed)) {
        if (!pwrite_all(fd, ctx.image.bytes.get() + run.offset, run.length, run.offset)) {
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
bool write_to_special(const run_context& ctx, const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write_all(fd, ctx.image.bytes.get(), ctx.image.length);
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

bool replace_with_copy(const run_context& ctx, const std::string& path, const struct stat* existing) {
    std::string temp = directory_of(path) + "/.headerwright-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    if (existing != nullptr) {
        // Keep the owner where we may (a plain overwrite would); then the
        // mode, since a change of owner clears the set-id bits.
        if (::fchown(fd, existing->st_uid, existing->st_gid) != 0) { /* not ours to give */ }
        ok = ::fchmod(fd, existing->st_mode & 07777) == 0;
    } else {
        ok = ::fchmod(fd, creation_mode()) == 0;
    }
    ok = ok && write_all(fd, ctx.image.bytes.get(), ctx.image.length);
    // Replacing a file: its new content must be on disk before the old one
    // goes, or a crash could leave neither.
    if (ok && existing != nullptr && ::fdatasync(fd) != 0) ok = false;
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) ::unlink(temp.c_str());
    errno = saved;
    return ok;
}

bool write_image(const run_context& ctx, const std::string& output_path) {
    if (output_path.empty()) {
        errno = ENOENT;
        return false;
    }
    std::string path = output_path;
    if (!follow_links(path)) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return false;
        return replace_with_copy(ctx, path, nullptr);
    }
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (!S_ISREG(st.st_mode)) return write_to_special(ctx, path);
    if (ctx.image.from_regular_file && st.st_dev == ctx.image.device && st.st_ino == ctx.image.inode)
        return patch_in_place(ctx, path);
    return replace_with_copy(ctx, path, &st);
}

}  // namespace

void write_rom_image_if_changed(run_context& ctx, const std::string& output_path) {
    ctx.status.write_step_reached = true;
    if (ctx.check_only) {
        const auto differing = static_cast<unsigned>(ctx.status.changed.size());
        if (differing == 0)
            std::fputs("\nCheck OK: every checksum matches\n", ctx.out);
        else
            std::fprintf(ctx.out, "\nCheck FAILED: %u checksum field%s\n", differing,
                         differing == 1 ? " differs" : "s differ");
        return;
    }
    if (!ctx.status.data_changed) {
        std::fputs("\nData not changed, there's nothing to write\n", ctx.out);
        return;
    }
    if (!write_image(ctx, output_path)) {
        std::fprintf(ctx.out, "\nError writing ROM file \"%s\": %s\n", output_path.c_str(),
                     std::strerror(errno));
        ctx.status.exit_status = 1;
        return;
    }
    std::fprintf(ctx.out, "\nWriting ROM file \"%s\"\n", output_path.c_str());
}

}  // namespace headerwright
