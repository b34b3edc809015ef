// What the tool asks of the operating system: loading a file whole, writing
// an output safely, and the text of a system error. One unit per platform
// implements it; nothing else in the program calls the system directly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace headerwright {

// A run of bytes, by offset into an image or into a file.
struct changed_range {
    std::uint64_t offset;
    std::uint64_t length;
};

namespace platform {

// Which file was read, so that a write back to that very file can patch it.
struct file_identity {
    bool regular_file = false;
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
};

// Releases loaded bytes: a private mapping of the file, or memory of our own.
struct file_release {
    std::uint64_t mapped_length = 0;  // 0: allocated with new[]
    void operator()(std::uint8_t* bytes) const noexcept;
};
using file_bytes = std::unique_ptr<std::uint8_t[], file_release>;

struct loaded_file {
    file_bytes bytes;  // writable: patches go straight into them
    std::uint64_t length = 0;
    file_identity identity;
};

enum class load_outcome { loaded, open_failed, read_failed };

// The most a source that is not a regular file (a pipe, a device) may hold;
// past it the source is unreadable, "File too large".
constexpr std::uint64_t stream_limit = std::uint64_t{1} << 30;

// Reads or maps the whole file at path (UTF-8). On failure, reason holds
// the system's text for the error.
load_outcome load_file(const char* path, loaded_file& into, std::string& reason);

// Why a loaded source could not be read after all: its mapping lost pages
// (another process shrank the file), or there was no memory for a working
// copy of it. The system's text for each.
enum class read_failure { source_shrank, out_of_memory };
std::string describe(read_failure failure);

// Lets the pages of loaded bytes in [offset, offset + length) go, once they
// are read and not needed again soon: a mapped regular file reads them
// again from the file should they be touched, so an archive inflated
// from start to end never holds all of itself in memory. Nothing for
// memory of our own.
void forget_read(const loaded_file& file, std::uint64_t offset, std::uint64_t length);

// Memory for a working copy of an image, released as loaded bytes are.
// Throws std::bad_alloc when there is none.
file_bytes allocate(std::uint64_t size);

// Runs work(arg). A mapped file that another process shrinks faults when its
// lost pages are read; then work is abandoned and this returns false.
bool run_guarded(const loaded_file& file, void (*work)(void*), void* arg);

template <typename F>
bool run_guarded(const loaded_file& file, F& work) {
    return run_guarded(file, [](void* f) { (*static_cast<F*>(f))(); }, &work);
}

struct output_image {
    const std::uint8_t* bytes;  // the whole new file
    std::uint64_t length;
    const file_identity& source;
    // The runs of bytes that differ from the source, merged and sorted; an
    // output that is the source itself gets only these.
    const std::vector<changed_range>& changed;
    // A file of another layout than the source's (a plain copy): never
    // patched into the source, and an output that is the source is refused.
    bool not_over_source = false;
};

enum class write_outcome { written, write_failed, source_unreadable, output_is_source };

// Puts the image at path without ever leaving a damaged file there: a new
// copy replaces the output only when it is complete. On write_failed,
// reason holds the system's text for the error; output_is_source says that
// path is the source (by identity, through links) of a not_over_source image,
// which is then left as it was.
write_outcome write_output(const std::string& path, const output_image& image, std::string& reason);

// Whether path, its links followed, names the very file of this identity.
bool same_file(const std::string& path, const file_identity& identity);

// Whether path, its links followed, names a regular file.
bool names_regular_file(const std::string& path);

// A shared library opened by its file name, or nullptr with the system's
// reason; and the address of one of its functions, or nullptr. Only a build
// that loads a library when it is first needed (POSIX) has them.
void* open_library(const char* name, std::string& reason);
void* library_function(void* library, const char* name);

// A stream that swallows what is written to it.
std::FILE* null_output();

// Whether path names something that exists: a file or a directory.
bool names_something(const char* path);

// For a member of an archive that the page had read and hands over as a
// file of its own, what its copies are named after, as the member's are;
// empty for any other file. Such a file is an image, never an archive.
std::string handed_over_member(const std::string& path);

// A file argument as the program takes it. Windows shells hand a wildcard
// on as typed: there an argument holding `*` or `?` that names nothing
// becomes what matches it in its directory, files and directories, sorted
// by name, each with the directory part as typed (the argument itself when
// nothing matches). Elsewhere the shell has expanded it already and it
// stays as it is.
std::vector<std::string> expand_file_argument(const std::string& argument);

// When path names a directory (a symbolic link to one included), appends
// every regular file below it and returns true: each directory's entries in
// byte order of their names, a subdirectory entered where it falls in that
// order, each path the argument, a separator unless it ends in one, and the
// names below it joined by the native separator. Symbolic links below it
// are taken for the files they name; links to directories, dangling links
// and what is neither file nor directory are left out. A directory that
// cannot be listed is appended itself, so that opening it reports why.
// False, appending nothing, when path is no directory.
bool append_files_below(const std::string& path, std::vector<std::string>& files);

// What the program can tell about the console it was started in.
struct console_facts {
    unsigned attached_processes = 0;  // processes sharing the console; 0 when there is none
    bool input_is_console = false;
    bool output_is_console = false;
};

// The facts of this process's console (all clear where there is no console
// window to keep).
console_facts current_console();

// A console window that was made for this program alone (started from
// Explorer, or a file dropped on it) closes as the program ends, taking the
// report with it; then the program waits for Enter. Never when a shell
// shares the console or either end is redirected: nobody would answer.
inline bool pause_before_exit(const console_facts& facts) {
    return facts.attached_processes == 1 && facts.input_is_console && facts.output_is_console;
}

// How paths are spelt here: the separators, and whether a drive prefix
// ("C:") may open a path.
struct path_style {
    const char* separators;
    bool drive_prefix;
};
extern const path_style native_paths;

// Where the last component of path begins: after its last separator, or
// after a drive prefix ("C:game.gb") where the style has them.
inline std::size_t file_name_start(const std::string& path, const path_style& style = native_paths) {
    std::size_t start = 0;
    const bool drive = style.drive_prefix && path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (drive) start = 2;
    const auto separator = path.find_last_of(style.separators);
    if (separator != std::string::npos) start = std::max(start, separator + 1);
    return start;
}

}  // namespace platform
}  // namespace headerwright
