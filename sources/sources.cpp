#include "sources.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include "../core/image_layout.hpp"
#include "archive.hpp"

namespace headerwright {

struct opened_file {
    platform::load_outcome outcome = platform::load_outcome::loaded;
    std::string reason;
    platform::loaded_file file;
    archive::reader reader;
    bool walking = false;      // members are left to walk
    std::size_t members = 0;   // members handed out
    bool last_failed = false;  // the last member loaded could not be read
    // The first member, read with the listing of a run of one source.
    bool first_read = false, first_loaded = false;
    platform::file_bytes first;
    std::uint64_t first_length = 0;
    std::string first_reason;
    std::string handed_over;  // a member handed over as a file: what its copies are named after
};

namespace {

const std::string no_files = "it holds no files";

// Reads the file at path and judges what it is.
std::shared_ptr<opened_file> open_file(const std::string& path) {
    auto opened = std::make_shared<opened_file>();
    opened->outcome = platform::load_file(path.c_str(), opened->file, opened->reason);
    opened->handed_over = platform::handed_over_member(path);
    if (opened->outcome == platform::load_outcome::loaded && opened->handed_over.empty()) {
        auto judge = [&] { opened->reader.open(opened->file); };
        try {
            if (!platform::run_guarded(opened->file, judge)) {
                opened->outcome = platform::load_outcome::read_failed;
                opened->reason = platform::describe(platform::read_failure::source_shrank);
            }
        } catch (const std::bad_alloc&) {
            opened->outcome = platform::load_outcome::read_failed;
            opened->reason = platform::describe(platform::read_failure::out_of_memory);
        }
    }
    return opened;
}

// The file as one source: an image, or an archive standing for itself.
source whole_file(const std::string& path, const std::shared_ptr<opened_file>& opened,
                  const std::string& unreadable = {}) {
    const bool archived =
        opened->outcome == platform::load_outcome::loaded && opened->reader.what() != archive::kind::none;
    return {path, path, {}, archived, true, opened, 0, unreadable, opened->handed_over};
}

source member_source(const std::string& path, const std::shared_ptr<opened_file>& opened,
                     std::string stored) {
    const bool stream = opened->reader.what() == archive::kind::stream;
    std::string name = stream ? path : path + "/" + stored;
    // A name is text to print: a NUL in it would cut it short.
    std::replace(name.begin(), name.end(), '\0', '?');
    return {std::move(name), path, std::move(stored), true, stream, opened, opened->members++, {}, {}};
}

// The next member of an opened archive into `stored`; false at the end,
// with `why` set when the archive broke off there.
bool next_member(opened_file& opened, std::string& stored, std::string& why) {
    bool more = false;
    try {
        auto step = [&] { more = opened.reader.next(stored, why); };
        if (!platform::run_guarded(opened.file, step)) {
            opened.walking = false;
            why = platform::describe(platform::read_failure::source_shrank);
            return false;
        }
    } catch (const std::bad_alloc&) {
        opened.walking = false;
        why = platform::describe(platform::read_failure::out_of_memory);
        return false;
    }
    return more;
}

bool extract_member(opened_file& opened, std::size_t index, platform::loaded_file& into,
                    std::string& reason) {
    bool read = false;
    try {
        auto inflate = [&] { read = opened.reader.extract(index, into.bytes, into.length, reason); };
        if (!platform::run_guarded(opened.file, inflate)) {
            // The reader was left where the fault found it: no member after this one is read.
            opened.walking = false;
            reason = platform::describe(platform::read_failure::source_shrank);
        }
    } catch (const std::bad_alloc&) {
        read = false;
        reason = platform::describe(platform::read_failure::out_of_memory);
    }
    return read;
}

}  // namespace

std::vector<std::string> list_sources(std::span<const char* const> arguments) {
    std::vector<std::string> sources;
    for (const char* argument : arguments)
        for (std::string& path : platform::expand_file_argument(argument))
            if (!platform::append_files_below(path, sources)) sources.push_back(std::move(path));
    return sources;
}

std::vector<source> open_sources(const std::string& path) {
    const std::shared_ptr<opened_file> opened = open_file(path);
    if (opened->outcome != platform::load_outcome::loaded || opened->reader.what() == archive::kind::none ||
        !opened->reader.unreadable().empty())
        return {whole_file(path, opened, opened->reader.unreadable())};
    std::vector<source> members;
    std::string stored, why;
    opened->walking = true;
    while (next_member(*opened, stored, why)) {
        members.push_back(member_source(path, opened, stored));
        if (members.size() == 1) {
            platform::loaded_file first;
            opened->first_loaded = extract_member(*opened, 0, first, opened->first_reason);
            opened->first = std::move(first.bytes);
            opened->first_length = first.length;
            opened->first_read = true;
            if (!opened->walking) break;
        }
    }
    if (!why.empty()) return {whole_file(path, opened, why)};
    return members;
}

platform::load_outcome load_source(source& from, platform::loaded_file& into,
                                   platform::file_identity& archive, std::string& reason) {
    const std::shared_ptr<opened_file> opened = std::move(from.file);
    if (opened->outcome != platform::load_outcome::loaded) {
        reason = opened->reason;
        return opened->outcome;
    }
    if (!from.in_archive) {
        into = std::move(opened->file);
        return platform::load_outcome::loaded;
    }
    if (!from.unreadable.empty()) {
        reason = from.unreadable;
        return platform::load_outcome::read_failed;
    }
    into = platform::loaded_file{};
    bool read = false;
    if (from.index == 0 && opened->first_read) {
        opened->first_read = false;
        read = opened->first_loaded;
        into.bytes = std::move(opened->first);
        into.length = opened->first_length;
        reason = opened->first_reason;
    } else {
        read = extract_member(*opened, from.index, into, reason);
    }
    opened->last_failed = !read;
    if (!read) {
        into = platform::loaded_file{};
        return platform::load_outcome::read_failed;
    }
    archive = opened->file.identity;
    return platform::load_outcome::loaded;
}

source* source_walk::next() {
    for (;;) {
        if (opened_ != nullptr && opened_->walking) {
            std::string stored, why;
            if (next_member(*opened_, stored, why)) {
                current_ = member_source(paths_[next_path_ - 1], opened_, stored);
                return &current_;
            }
            opened_->walking = false;
            // A break past a member that failed was that member's failure, said already.
            const std::string& path = paths_[next_path_ - 1];
            if (!why.empty() && !opened_->last_failed) {
                current_ = whole_file(path, opened_, why);
                return &current_;
            }
            if (why.empty() && opened_->members == 0) {
                current_ = whole_file(path, opened_, no_files);
                return &current_;
            }
        }
        opened_.reset();
        if (next_path_ == paths_.size()) return nullptr;
        const std::string& path = paths_[next_path_++];
        std::shared_ptr<opened_file> opened = open_file(path);
        if (opened->outcome != platform::load_outcome::loaded ||
            opened->reader.what() == archive::kind::none || !opened->reader.unreadable().empty()) {
            current_ = whole_file(path, opened, opened->reader.unreadable());
            return &current_;
        }
        opened->walking = true;
        opened_ = std::move(opened);
    }
}

load_result load_rom_image(run_context& ctx, source& from) {
    ctx.image = rom_image{};
    ctx.image.path = from.name;
    ctx.image.member = from.in_archive;
    std::string reason;
    const platform::load_outcome outcome = load_source(from, ctx.image.file, ctx.image.archive, reason);
    std::fprintf(ctx.out, "Opening file: \"%s\"\n", ctx.image.path.c_str());
    if (outcome == platform::load_outcome::open_failed) {
        report_unopened(ctx, reason);
        return load_result::open_failed;
    }
    if (outcome == platform::load_outcome::read_failed) {
        report_unreadable(ctx, reason);
        return load_result::read_failed;
    }
    use_layout(ctx.image, image_layout::plain);
    return load_result::loaded;
}

}  // namespace headerwright
