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
    archive::listing listing;
};

namespace {

std::span<const std::uint8_t> bytes_of(const platform::loaded_file& file) {
    return {file.bytes.get(), static_cast<std::size_t>(file.length)};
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
    auto opened = std::make_shared<opened_file>();
    opened->outcome = platform::load_file(path.c_str(), opened->file, opened->reason);
    std::string handed_over = platform::handed_over_member(path);
    if (opened->outcome == platform::load_outcome::loaded && handed_over.empty()) {
        auto judge = [&] { archive::list(bytes_of(opened->file), opened->listing); };
        if (!platform::run_guarded(opened->file, judge)) {
            opened->outcome = platform::load_outcome::read_failed;
            opened->reason = platform::describe(platform::read_failure::source_shrank);
        }
    }
    const archive::listing& listing = opened->listing;
    if (listing.what == archive::kind::none || !listing.unreadable.empty())
        return {{path, path, {}, listing.what != archive::kind::none, true, opened, 0, std::move(handed_over)}};
    std::vector<source> members;
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        const std::string& stored = listing.entries[i].name;
        const bool stream = listing.what == archive::kind::gzip;
        std::string name = stream ? path : path + "/" + stored;
        // A name is text to print: a NUL in it would cut it short.
        std::replace(name.begin(), name.end(), '\0', '?');
        members.push_back({std::move(name), path, stored, true, stream, opened, i, {}});
    }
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
    if (!opened->listing.unreadable.empty()) {
        reason = opened->listing.unreadable;
        return platform::load_outcome::read_failed;
    }
    into = platform::loaded_file{};
    bool read = false;
    try {
        auto inflate = [&] {
            read =
                archive::extract(opened->file, opened->listing, from.index, into.bytes, into.length, reason);
        };
        if (!platform::run_guarded(opened->file, inflate))
            reason = platform::describe(platform::read_failure::source_shrank);
    } catch (const std::bad_alloc&) {
        read = false;
        reason = platform::describe(platform::read_failure::out_of_memory);
    }
    if (!read) {
        into = platform::loaded_file{};
        return platform::load_outcome::read_failed;
    }
    archive = opened->file.identity;
    return platform::load_outcome::loaded;
}

source* source_walk::next() {
    while (next_source_ == current_.size()) {
        current_.clear();
        next_source_ = 0;
        if (next_path_ == paths_.size()) return nullptr;
        current_ = open_sources(paths_[next_path_++]);
    }
    return &current_[next_source_++];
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
