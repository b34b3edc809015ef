// The entry for the browser page: no main, but a few C functions the page
// calls. A run is the command line itself, with its standard output caught
// in memory; the page reads the text and the exit status from the result.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "command_line.hpp"

namespace {

struct web_run {
    int status = 0;
    char* text = nullptr;  // from open_memstream, released with free
    std::size_t length = 0;
};

}  // namespace

extern "C" {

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
    return run;
}

int headerwright_status(const web_run* run) { return run->status; }
const char* headerwright_text(const web_run* run) { return run->text; }
std::size_t headerwright_text_length(const web_run* run) { return run->length; }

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
