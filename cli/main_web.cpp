// The entry for the browser page: no main, but a few C functions the page
// calls. A run is the command line itself, with its standard output caught
// in memory; the page reads the text, the exit status and the outputs the
// run would have written from the result.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "../core/console_table.hpp"
#include "../core/json_report.hpp"
#include "../platform/platform_web.hpp"
#include "../sources/sources.hpp"
#include "command_line.hpp"
#include "output_name.hpp"

namespace {

namespace web = headerwright::platform::web;

struct web_run {
    int status = 0;
    char* text = nullptr;  // from open_memstream, released with free
    std::size_t length = 0;
    std::vector<web::kept_output> outputs;
    std::string outputs_text;
};

// One source of an offered archive, loaded: its description and bytes.
struct web_member {
    std::string text;
    headerwright::platform::loaded_file file;
};

// The walk over the sources of the offered file headerwright_members
// opened, which hands them out one at a time, as a run takes them.
struct member_walk {
    explicit member_walk(const char* path) : paths{path}, walk(paths) {}
    const std::vector<std::string> paths;
    headerwright::source_walk walk;
    headerwright::source* next = nullptr;
};
std::unique_ptr<member_walk> walking;
// What headerwright_next_member gives when there is no memory for the
// next source: "{}", which ends the walk.
web_member no_memory{"{}", {}};

// The outputs as one JSON array the page parses:
// [{"path":..., "length":N, "runs":[[offset, length], ...]}, ...].
std::string describe_outputs(const std::vector<web::kept_output>& outputs) {
    std::string text = "[";
    for (const web::kept_output& out : outputs) {
        if (text.size() > 1) text += ',';
        text += "{\"path\":";
        headerwright::append_json_string(text, out.path);
        text += ",\"length\":" + std::to_string(out.length) + ",\"runs\":[";
        for (std::size_t i = 0; i < out.runs.size(); ++i) {
            if (i != 0) text += ',';
            text += '[' + std::to_string(out.runs[i].offset) + ',' + std::to_string(out.runs[i].length) + ']';
        }
        text += "]}";
    }
    return text + ']';
}

}  // namespace

extern "C" {

// Memory for the bytes of the source named path, which the page fills
// before the runs that name it; nullptr when there is none. The runs patch
// it in place; headerwright_withdraw frees it.
std::uint8_t* headerwright_offer(const char* path, std::size_t length) {
    return web::offer_source(path, length);
}
void headerwright_withdraw() {
    walking.reset();  // it may hold the bytes of an offer
    web::withdraw_sources();
}

// The same for a member of an archive that headerwright_members gave,
// handed over as a file of its own: an image, its copies named as the
// member's are.
std::uint8_t* headerwright_offer_member(const char* path, const char* naming, std::size_t length) {
    return web::offer_source(path, length, naming);
}

// Opens the offered file at path to be walked as a run walks it, each
// member read once and in order: 1 when it is an archive, whose sources
// headerwright_next_member then gives, 0 when it is not, -1 when there was
// no memory.
int headerwright_members(const char* path) {
    try {
        walking = std::make_unique<member_walk>(path);
        walking->next = walking->walk.next();
        if (walking->next != nullptr && walking->next->in_archive) return 1;
    } catch (const std::bad_alloc&) {
        walking.reset();
        return -1;
    }
    walking.reset();
    return 0;
}

// The next source of the archive opened, loaded, or nullptr past the last:
// {"name": ARCHIVE/MEMBER, "naming": what its copies are named after,
// "length": N} or {"name":..., "naming":..., "unreadable": reason}, and
// "{}" when there was no memory for it. An archive that cannot be read, or
// holds no files, is one such source under its own name.
web_member* headerwright_next_member() {
    if (walking == nullptr) return nullptr;
    try {
        headerwright::source* from = std::exchange(walking->next, nullptr);
        if (from == nullptr) from = walking->walk.next();
        if (from == nullptr) {
            walking.reset();
            return nullptr;
        }
        auto member = std::make_unique<web_member>();
        headerwright::platform::file_identity archive;
        std::string reason;
        const bool loaded = headerwright::load_source(*from, member->file, archive, reason) ==
                            headerwright::platform::load_outcome::loaded;
        member->text = "{\"name\":";
        headerwright::append_json_string(member->text, from->name);
        member->text += ",\"naming\":";
        headerwright::append_json_string(member->text, headerwright::naming_path(*from));
        if (loaded) {
            member->text += ",\"length\":" + std::to_string(member->file.length);
        } else {
            member->text += ",\"unreadable\":";
            headerwright::append_json_string(member->text, reason);
        }
        member->text += '}';
        return member.release();
    } catch (const std::bad_alloc&) {
        walking.reset();
        return &no_memory;
    }
}

const char* headerwright_member_text(const web_member* member) { return member->text.c_str(); }
const std::uint8_t* headerwright_member_bytes(const web_member* member) { return member->file.bytes.get(); }
void headerwright_member_release(web_member* member) {
    if (member != &no_memory) delete member;
}

// Runs the command line whose argc arguments (argv[0] first) are packed one
// after another, each ending in a zero byte. Returns the result, which the
// caller releases with headerwright_release; nullptr when there was no
// memory to capture the report in.
web_run* headerwright_run(const char* packed, int argc) {
    std::vector<const char*> argv;
    for (int i = 0; i < argc; ++i) {
        argv.push_back(packed);
        packed += std::char_traits<char>::length(packed) + 1;
    }
    argv.push_back(nullptr);
    auto* run = new (std::nothrow) web_run;
    if (run == nullptr) return nullptr;
    std::FILE* out = ::open_memstream(&run->text, &run->length);
    if (out == nullptr) {
        delete run;
        return nullptr;
    }
    run->status = headerwright::run_command_line(argc, argv.data(), out);
    // A report that could not be kept whole is a failed run, as on a console.
    if (std::fflush(out) != 0 || std::ferror(out)) run->status = run->status == 0 ? 1 : run->status;
    std::fclose(out);
    run->outputs = web::take_outputs();
    run->outputs_text = describe_outputs(run->outputs);
    return run;
}

int headerwright_status(const web_run* run) { return run->status; }
const char* headerwright_text(const web_run* run) { return run->text; }
std::size_t headerwright_text_length(const web_run* run) { return run->length; }

// The outputs of the run, as describe_outputs puts them, and the new bytes
// of output i's runs one after another.
const char* headerwright_outputs(const web_run* run) { return run->outputs_text.c_str(); }
const std::uint8_t* headerwright_output_bytes(const web_run* run, std::size_t i) {
    return run->outputs[i].bytes.data();
}

void headerwright_release(web_run* run) {
    if (run == nullptr) return;
    std::free(run->text);
    delete run;
}

// Every console key, one family to a line in the order of the console
// table, its keys separated by spaces, the family's own name first.
const char* headerwright_console_keys() {
    static const std::string keys = [] {
        std::string text;
        for (const headerwright::console_family& family : headerwright::console_families()) {
            for (const char* key : family.keys) {
                if (key == nullptr) continue;
                if (!text.empty() && text.back() != '\n') text += ' ';
                text += key;
            }
            text += '\n';
        }
        return text;
    }();
    return keys.c_str();
}

}  // extern "C"
