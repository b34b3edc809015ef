// The libarchive functions the archive reader calls, as one table. Where
// the build links libarchive statically (Windows, the browser) the table is
// the functions themselves; on Linux libarchive is Debian's shared library,
// opened the first time a file starts with an archive's signature, so that
// a run over plain images never pays for loading it and the libraries it
// needs (libxml2 and ICU among them), which cost more than checking a small
// image.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>

namespace headerwright::archive {

#define HEADERWRIGHT_LIBARCHIVE_CALLS(X)        \
    X(archive_read_new)                         \
    X(archive_read_free)                        \
    X(archive_read_support_format_7zip)         \
    X(archive_read_support_format_zip_seekable) \
    X(archive_read_support_format_rar)          \
    X(archive_read_support_format_rar5)         \
    X(archive_read_support_format_raw)          \
    X(archive_read_support_format_empty)        \
    X(archive_read_support_format_tar)          \
    X(archive_read_support_filter_bzip2)        \
    X(archive_read_support_filter_xz)           \
    X(archive_read_support_filter_zstd)         \
    X(archive_read_set_options)                 \
    X(archive_read_set_callback_data)           \
    X(archive_read_set_read_callback)           \
    X(archive_read_set_skip_callback)           \
    X(archive_read_set_seek_callback)           \
    X(archive_read_open1)                       \
    X(archive_read_next_header)                 \
    X(archive_read_data)                        \
    X(archive_format)                           \
    X(archive_filter_count)                     \
    X(archive_errno)                            \
    X(archive_error_string)                     \
    X(archive_set_error)                        \
    X(archive_entry_filetype)                   \
    X(archive_entry_pathname)                   \
    X(archive_entry_pathname_utf8)              \
    X(archive_entry_size)                       \
    X(archive_entry_size_is_set)                \
    X(archive_entry_is_data_encrypted)

struct libarchive_calls {
#define HEADERWRIGHT_LIBARCHIVE_CALL(name) decltype(&::name) name = nullptr;
    HEADERWRIGHT_LIBARCHIVE_CALLS(HEADERWRIGHT_LIBARCHIVE_CALL)
#undef HEADERWRIGHT_LIBARCHIVE_CALL
};

// The table; nullptr, with why, when the library cannot be opened.
const libarchive_calls* libarchive(std::string& reason);

}  // namespace headerwright::archive
