// The platform for Windows: wide-character file names, memory-mapped large
// files, and a write-back that never leaves a damaged file behind.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <iterator>
#include <new>

#include "platform.hpp"

namespace headerwright::platform {

namespace {

// Below this a plain read is as quick as setting up a mapping.
constexpr std::uint64_t mapping_threshold = 1 << 20;
// ReadFile and WriteFile take at most a DWORD; stay well below it.
constexpr DWORD io_chunk = 1u << 30;

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int count = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(count), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), count);
    return out;
}

std::string narrow(const wchar_t* text, int length) {
    if (length <= 0) return {};
    const int count = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(count), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), count, nullptr, nullptr);
    return out;
}

// The system's own text for an error, in UTF-8, without its line break.
std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length != 0 ? narrow(text, static_cast<int>(length)) : "error " + std::to_string(code);
    if (text != nullptr) ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

class handle {
public:
    explicit handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    ~handle() { close(); }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }
    void reset(HANDLE h) {
        close();
        h_ = h;
    }
    // False when closing failed, as a last write-back may.
    bool close() {
        const bool ok = !valid() || ::CloseHandle(h_) != 0;
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE h_;
};

bool read_fully(HANDLE h, std::uint8_t* into, std::uint64_t count, std::uint64_t& done) {
    done = 0;
    while (done < count) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(count - done, io_chunk));
        if (!::ReadFile(h, into + done, want, &got, nullptr)) return ::GetLastError() == ERROR_BROKEN_PIPE;
        if (got == 0) break;
        done += got;
    }
    return true;
}

// Said of a stream that goes on past the most a source may hold, in the
// words the other platforms have for it.
constexpr DWORD stream_too_large = ERROR_FILE_TOO_LARGE;

// Pipes and devices have no size to take: read them to their end, or to one
// byte past the most a stream may hold, which makes it too large.
bool read_stream(HANDLE h, loaded_file& into) {
    std::vector<std::uint8_t> data;
    std::uint64_t used = 0;
    for (;;) {
        if (data.size() - used < 65536)
            data.resize(
                std::min<std::size_t>(std::max<std::size_t>(data.size() * 2, 65536), stream_limit + 1));
        std::uint64_t got = 0;
        if (!read_fully(h, data.data() + used, data.size() - used, got)) return false;
        used += got;
        if (used > stream_limit) {
            ::SetLastError(stream_too_large);
            return false;
        }
        if (used < data.size()) break;
    }
    into.bytes = {new std::uint8_t[used], file_release{}};
    std::copy_n(data.data(), used, into.bytes.get());
    into.length = used;
    return true;
}

// A large file is mapped copy-on-write rather than read: its pages come
// straight from the file cache, and only a page a handler patches is copied.
bool map_file(HANDLE h, std::uint64_t size, loaded_file& into) {
    handle mapping(::CreateFileMappingW(h, nullptr, PAGE_WRITECOPY, 0, 0, nullptr));
    if (!mapping.valid()) return false;
    void* view = ::MapViewOfFile(mapping.get(), FILE_MAP_COPY, 0, 0, 0);
    if (view == nullptr) return false;
    into.bytes = {static_cast<std::uint8_t*>(view), file_release{size}};
    return true;
}

bool read_image(HANDLE h, loaded_file& into) {
    if (::GetFileType(h) != FILE_TYPE_DISK) return read_stream(h, into);
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    if (!::GetFileInformationByHandle(h, &info) || !::GetFileSizeEx(h, &size)) return false;
    const auto length = static_cast<std::uint64_t>(size.QuadPart);
    if (length >= mapping_threshold) {
        if (!map_file(h, length, into)) return false;
    } else {
        into.bytes = {new std::uint8_t[length], file_release{}};
        std::uint64_t got = 0;
        if (!read_fully(h, into.bytes.get(), length, got) || got != length) return false;
    }
    into.length = length;
    into.identity = {true, info.dwVolumeSerialNumber,
                     static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    return true;
}

bool write_all(HANDLE h, const std::uint8_t* data, std::uint64_t count) {
    while (count > 0) {
        DWORD put = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(count, io_chunk));
        if (!::WriteFile(h, data, want, &put, nullptr)) return false;
        data += put;
        count -= put;
    }
    return true;
}

bool write_all_at(HANDLE h, const std::uint8_t* data, std::uint64_t count, std::uint64_t at) {
    while (count > 0) {
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD put = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(count, io_chunk));
        if (!::WriteFile(h, data, want, &put, &where)) return false;
        data += put;
        count -= put;
        at += put;
    }
    return true;
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A name in the output's directory: the temporary file must lie on the
// output's volume, or it could not be moved over it.
std::wstring temporary_beside(const std::wstring& target) {
    std::size_t prefix = 0;
    for (std::size_t i = target.size(); i > 0; --i)
        if (is_separator(target[i - 1])) {
            prefix = i;
            break;
        }
    // "C:game.gb" lies in the working directory of drive C.
    if (prefix == 0 && target.size() >= 2 && target[1] == L':') prefix = 2;
    static std::atomic<unsigned> counter{0};
    const unsigned long long seed = ::GetTickCount64() ^ (std::uint64_t{::GetCurrentProcessId()} << 20) ^ counter++;
    return target.substr(0, prefix) + L".headerwright-" + std::to_wstring(seed % 1000000007ull);
}

// The output is the file that was read: only the changed bytes are written,
// where they stand, so the file keeps its identity, attributes and links.
DWORD patch_in_place(const output_image& image, const std::wstring& target) {
    handle file(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return ::GetLastError();
    for (const changed_range& run : image.changed)
        if (!write_all_at(file.get(), image.bytes + run.offset, run.length, run.offset)) return ::GetLastError();
    if (!::FlushFileBuffers(file.get())) return ::GetLastError();
    if (!file.close()) return ::GetLastError();
    return ERROR_SUCCESS;
}

// Devices are written to as they are: moving a file over one is not possible.
DWORD write_to_device(const output_image& image, HANDLE device) {
    return write_all(device, image.bytes, image.length) ? ERROR_SUCCESS : ::GetLastError();
}

// The temporary file of the write in progress, where the console's handler
// for Ctrl+C, Ctrl+Break and a closed window finds it. The handler runs on
// a thread of its own: the lock makes it wait while the file is made and
// while it is moved into place, so that it removes only a name that is ours.
wchar_t temporary_name[32768];
bool temporary_exists = false;
SRWLOCK temporary_lock = SRWLOCK_INIT;

BOOL WINAPI on_console_end(DWORD) {
    ::AcquireSRWLockExclusive(&temporary_lock);
    // Opened with FILE_SHARE_DELETE: the name goes now, the file with the
    // last handle, as the program ends.
    if (temporary_exists) ::DeleteFileW(temporary_name);
    ::ReleaseSRWLockExclusive(&temporary_lock);
    return FALSE;  // and the program ends as the event ends it
}

// While it lives, the handler is in place; the file it names is made and
// moved under the lock.
class temporary_guard {
public:
    temporary_guard() { ::SetConsoleCtrlHandler(on_console_end, TRUE); }
    temporary_guard(const temporary_guard&) = delete;
    temporary_guard& operator=(const temporary_guard&) = delete;
    ~temporary_guard() {
        hold();
        temporary_exists = false;
        release();
        ::SetConsoleCtrlHandler(on_console_end, FALSE);
    }
    void hold() { ::AcquireSRWLockExclusive(&temporary_lock); }
    void release() { ::ReleaseSRWLockExclusive(&temporary_lock); }
    // Called with the lock held.
    void watch(const std::wstring& name) {
        temporary_exists = name.size() < std::size(temporary_name);
        if (temporary_exists) std::copy_n(name.c_str(), name.size() + 1, temporary_name);
    }
};

DWORD replace_with_copy(const output_image& image, const std::wstring& target, bool existing) {
    std::wstring temp;
    handle file;
    temporary_guard guard;
    guard.hold();
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        temp = temporary_beside(target);
        file.reset(::CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid() && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    const DWORD create_error = ::GetLastError();
    if (file.valid()) guard.watch(temp);
    guard.release();
    if (!file.valid()) return create_error == ERROR_SUCCESS ? ERROR_FILE_EXISTS : create_error;
    DWORD error = ERROR_SUCCESS;
    if (!write_all(file.get(), image.bytes, image.length)) error = ::GetLastError();
    // Replacing a file: its new content must be on disk before the old one
    // goes, or a crash could leave neither.
    if (error == ERROR_SUCCESS && existing && !::FlushFileBuffers(file.get())) error = ::GetLastError();
    if (!file.close() && error == ERROR_SUCCESS) error = ::GetLastError();
    guard.hold();
    if (error == ERROR_SUCCESS &&
        !::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = ::GetLastError();
    if (error != ERROR_SUCCESS) ::DeleteFileW(temp.c_str());
    temporary_exists = false;
    guard.release();
    return error;
}

// An error code of the application's own (bit 29 set, as Windows reserves
// them): the output is the source of an image that may not be put over it.
constexpr DWORD error_output_is_source = 0x20000001;

DWORD write_image(const output_image& image, const std::string& output_path) {
    if (output_path.empty()) return ERROR_PATH_NOT_FOUND;
    const std::wstring target = wide(output_path);
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) return error;
        return replace_with_copy(image, target, false);
    }
    // A directory, or a file that is not to be written: replacing either
    // would get round what its owner asked for.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return ERROR_ACCESS_DENIED;
    handle existing(::CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!existing.valid()) return ::GetLastError();
    if (::GetFileType(existing.get()) != FILE_TYPE_DISK) return write_to_device(image, existing.get());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(existing.get(), &info)) return ::GetLastError();
    existing.close();
    const std::uint64_t index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    if (image.source.regular_file && info.dwVolumeSerialNumber == image.source.volume && index == image.source.index)
        return image.not_over_source ? error_output_is_source : patch_in_place(image, target);
    return replace_with_copy(image, target, true);
}

bool dot_entry(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// One entry of a listed directory: its name in UTF-8 and what it is.
struct directory_entry {
    std::string name;
    DWORD attributes;
};

// A listing is complete when its last entry was read.
bool list_directory(const std::string& directory, std::vector<directory_entry>& entries) {
    std::wstring pattern = wide(directory);
    if (pattern.empty() || !is_separator(pattern.back())) pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                             nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        if (!dot_entry(found.cFileName))
            entries.push_back({narrow(found.cFileName, static_cast<int>(::wcslen(found.cFileName))),
                               found.dwFileAttributes});
    } while (::FindNextFileW(search, &found));
    const bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
    ::FindClose(search);
    // Byte order of the UTF-8 names, as on every platform.
    std::sort(entries.begin(), entries.end(),
              [](const directory_entry& a, const directory_entry& b) { return a.name < b.name; });
    return complete;
}

void append_directory(const std::string& directory, std::vector<std::string>& files) {
    std::vector<directory_entry> entries;
    if (!list_directory(directory, entries)) {
        files.push_back(directory);
        return;
    }
    const bool ends_in_separator =
        !directory.empty() && (directory.back() == '\\' || directory.back() == '/');
    const std::string prefix = ends_in_separator ? directory : directory + '\\';
    for (directory_entry& entry : entries) {
        std::string path = prefix + entry.name;
        const bool directory = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if ((entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            // A symbolic link or junction: one to a directory is not
            // followed, one to a file counts as that file, a dangling one
            // as nothing.
            const DWORD target =
                directory ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(wide(path).c_str());
            if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY) == 0)
                files.push_back(std::move(path));
        } else if (directory) {
            append_directory(path, files);
        } else {
            files.push_back(std::move(path));
        }
    }
}

}  // namespace

const path_style native_paths{"\\/", true};

void file_release::operator()(std::uint8_t* bytes) const noexcept {
    if (mapped_length != 0)
        ::UnmapViewOfFile(bytes);
    else
        delete[] bytes;
}

load_outcome load_file(const char* path, loaded_file& into, std::string& reason) {
    const std::wstring name = wide(path);
    handle file(::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) {
        const DWORD error = ::GetLastError();
        // A directory opens elsewhere and then cannot be read; say the same here.
        const DWORD attributes = ::GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            reason = "Is a directory";
            return load_outcome::read_failed;
        }
        reason = system_message(error);
        return load_outcome::open_failed;
    }
    into = loaded_file{};
    bool ok = false;
    DWORD error = ERROR_SUCCESS;
    try {
        ok = read_image(file.get(), into);
        if (!ok) error = ::GetLastError();
    } catch (const std::bad_alloc&) {
        error = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (ok) return load_outcome::loaded;
    into = loaded_file{};
    if (error == stream_too_large) {
        reason = "File too large";
        return load_outcome::read_failed;
    }
    // A file that ended early shrank while it was read.
    reason = system_message(error != ERROR_SUCCESS ? error : ERROR_HANDLE_EOF);
    return load_outcome::read_failed;
}

std::string describe(read_failure failure) {
    return system_message(failure == read_failure::out_of_memory ? ERROR_NOT_ENOUGH_MEMORY : ERROR_READ_FAULT);
}

file_bytes allocate(std::uint64_t size) { return {new std::uint8_t[size], file_release{}}; }

void forget_read(const loaded_file& file, std::uint64_t offset, std::uint64_t length) {
    // Unlocking pages that were never locked takes them out of the working set.
    if (!file.identity.regular_file || file.bytes.get_deleter().mapped_length == 0 || length == 0) return;
    ::VirtualUnlock(file.bytes.get() + offset, static_cast<SIZE_T>(std::min(length, file.length - offset)));
}

bool run_guarded(const loaded_file&, void (*work)(void*), void* arg) {
    // Windows refuses to shorten a file while a view of it is mapped, so a
    // mapped source cannot lose its pages under us.
    work(arg);
    return true;
}

write_outcome write_output(const std::string& path, const output_image& image, std::string& reason) {
    const DWORD error = write_image(image, path);
    if (error == ERROR_SUCCESS) return write_outcome::written;
    if (error == error_output_is_source) return write_outcome::output_is_source;
    reason = system_message(error);
    return write_outcome::write_failed;
}

bool same_file(const std::string& path, const file_identity& identity) {
    if (!identity.regular_file) return false;
    handle file(::CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.valid() || !::GetFileInformationByHandle(file.get(), &info)) return false;
    const std::uint64_t index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return info.dwVolumeSerialNumber == identity.volume && index == identity.index;
}

// A file on a disk, not a directory: devices such as NUL and CON are no files.
bool names_regular_file(const std::string& path) {
    handle file(::CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    return file.valid() && ::GetFileType(file.get()) == FILE_TYPE_DISK &&
           ::GetFileInformationByHandle(file.get(), &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string handed_over_member(const std::string&) { return {}; }

bool names_something(const char* path) {
    return ::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool append_files_below(const std::string& path, std::vector<std::string>& files) {
    const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
    append_directory(path, files);
    return true;
}

std::vector<std::string> expand_file_argument(const std::string& argument) {
    if (argument.find_first_of("*?") == std::string::npos) return {argument};
    const std::wstring pattern = wide(argument);
    if (::GetFileAttributesW(pattern.c_str()) != INVALID_FILE_ATTRIBUTES) return {argument};
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                             nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return {argument};
    std::vector<std::wstring> names;
    do {
        if (!dot_entry(found.cFileName)) names.emplace_back(found.cFileName);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    if (names.empty()) return {argument};
    // Names differing only in case (possible on some volumes) keep an order too.
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        const int la = static_cast<int>(a.size());
        const int lb = static_cast<int>(b.size());
        const int folded = ::CompareStringOrdinal(a.c_str(), la, b.c_str(), lb, TRUE);
        if (folded != CSTR_EQUAL) return folded == CSTR_LESS_THAN;
        return ::CompareStringOrdinal(a.c_str(), la, b.c_str(), lb, FALSE) == CSTR_LESS_THAN;
    });
    // The directory part stays as typed: up to the last separator, or a drive prefix.
    const std::string directory = argument.substr(0, file_name_start(argument));
    std::vector<std::string> files;
    files.reserve(names.size());
    for (const std::wstring& name : names)
        files.push_back(directory + narrow(name.c_str(), static_cast<int>(name.size())));
    return files;
}

console_facts current_console() {
    console_facts facts;
    DWORD ids[2];
    // The count of every process on the console, even past the room given.
    facts.attached_processes = ::GetConsoleProcessList(ids, 2);
    DWORD mode = 0;
    facts.input_is_console = ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
    facts.output_is_console = ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    return facts;
}

std::FILE* null_output() {
    static std::FILE* sink = [] {
        std::FILE* f = std::fopen("NUL", "w");
        return f != nullptr ? f : std::tmpfile();
    }();
    return sink;
}

}  // namespace headerwright::platform
