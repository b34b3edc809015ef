// What a run works on: the arguments that name files, turned into the
// sources the forms take one by one. A source is a file or a member of an
// archive; loading a member gives its plain bytes, so nothing past this
// unit learns that they were packed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "../core/rom_image.hpp"
#include "../platform/platform.hpp"

namespace headerwright {

struct opened_file;

struct source {
    std::string name;    // what reports call it: the path, or ARCHIVE/MEMBER
    std::string path;    // the file it is read from
    std::string member;  // the name a zip stores it under
    bool in_archive = false;
    bool whole_stream = false;          // the whole file: a compressed stream, or an archive not read
    std::shared_ptr<opened_file> file;  // the file's bytes until its last source is loaded
    std::size_t index = 0;              // which member
    std::string unreadable;             // why an archive standing for itself cannot be read
    std::string naming;                 // a member handed over as a file: what its copies are named after
};

// The paths the arguments name, in order: a wildcard expanded where the
// shell leaves that to the program, each directory standing for the files
// below it. All are listed before the first is opened, so a file the run
// writes is never judged in it.
std::vector<std::string> list_sources(std::span<const char* const> arguments);

// The sources of one file: the file itself, or the file members of the
// archive it is (none for an empty one), or the archive alone when it
// cannot be read, so that loading it says why. The file is read once,
// here, and the first member with it.
std::vector<source> open_sources(const std::string& path);

// The bytes of a source, as platform::load_file gives a file's; a member
// lives in memory of its own and is never the file it came from.
// `archive` is that file's identity for a member, else left alone.
platform::load_outcome load_source(source& from, platform::loaded_file& into,
                                   platform::file_identity& archive, std::string& reason);

enum class load_result { loaded, open_failed, read_failed };

// Reads the whole source into ctx.image, printing the "Opening file" line
// and, on failure, the error line. The caller ends the run on failure.
load_result load_rom_image(run_context& ctx, source& from);

// The sources of a list of paths one after another, each file opened only
// when its turn comes and let go when the next one's does. An archive's
// members are read in their order, each once; an archive with no file in
// it, or one that breaks off past its last member read, is a source of its
// own that says so.
class source_walk {
  public:
    explicit source_walk(const std::vector<std::string>& paths) : paths_(paths) {}
    // The next source; nullptr when none is left.
    source* next();

  private:
    const std::vector<std::string>& paths_;
    std::size_t next_path_ = 0;
    std::shared_ptr<opened_file> opened_;  // the archive being walked
    source current_;
};

}  // namespace headerwright
