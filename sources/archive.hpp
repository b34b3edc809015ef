// Archives judged by their content, read through libarchive: zip, 7z, tar
// and RAR archives of members, and files of one compressed stream (gzip,
// xz, bzip2, zstd), a tarball being a tar in one. Everything in them is
// outside input: a member's stated size only checks what it inflates to,
// never sizes an allocation, and no member inflates past the size a source
// may have.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "../platform/platform.hpp"

namespace headerwright::archive {

// What a file is: an image of its own, an archive of members, or one
// compressed stream whose bytes are the image.
enum class kind { none, members, stream };

// Whether the bytes are an archive the tool recognises, read or not.
bool is_archive(std::span<const std::uint8_t> file);

// The members of one file, read in the order they are stored. Each step
// may read the file's bytes: a caller guards it as it guards any read of a
// mapped file (platform::run_guarded), and after a fault uses the reader
// no more.
class reader {
  public:
    reader();
    ~reader();
    reader(const reader&) = delete;
    reader& operator=(const reader&) = delete;

    // Judges the file, which must outlive the reader; its pages are let go
    // as they are read. Sets what() and, when an archive cannot be read at
    // all, unreadable().
    void open(const platform::loaded_file& file);
    kind what() const;
    const std::string& unreadable() const;

    // Moves on to the next regular file member (the stream itself, once,
    // for a stream) and sets its name as stored. False when none is left;
    // `reason` then says why when the archive broke off there.
    bool next(std::string& name, std::string& reason);

    // The bytes of member `index` (counted from 0 in next()'s order) into
    // memory of their own; going back to a member passed reads the file
    // again from its start. False, with the reason, when the member cannot
    // be read.
    bool extract(std::size_t index, platform::file_bytes& into, std::uint64_t& length, std::string& reason);

    struct state;

  private:
    std::unique_ptr<state> state_;
};

}  // namespace headerwright::archive
