#include "command_line.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "../sources/sources.hpp"
#include "forms/forms.hpp"

namespace headerwright {

namespace {

// From the build, which holds the release's version and date in one place.
constexpr const char* version = HEADERWRIGHT_VERSION;
constexpr const char* build_date = HEADERWRIGHT_BUILD_DATE;

constexpr const char* supported_consoles =
    "Supported consoles:\n"
    "   32x - 32X\n"
    "  auto - detect the console from its header\n"
    "    gb - Game Boy/GB Color/Super GB\n"
    "   gba - Game Boy Advance\n"
    "   gen - Genesis/Mega Drive\n"
    "    md - Genesis/Mega Drive\n"
    "    ms - Master System\n"
    "   n64 - Nintendo 64\n"
    "   nds - Nintendo DS\n"
    "  snes - SNES\n"
    "    ws - WonderSwan/WonderSwan Color\n";

// Every option the command line knows. None of them is ever taken for a
// source, an output or a file where one stands: that is refused before
// anything is opened (`./--check` names the file). A first argument must
// be one that starts a form; any other word there that starts with '-' is
// refused too, not taken for a key or a source.
struct known_option {
    std::string_view word;
    bool starts_form;
};

constexpr known_option known_options[] = {
    {"--check", true},    {"--info", true}, {"--brief", false}, {"--json", false},   {"--fix-logo", true},
    {"--fix-size", true}, {"--plain", true}, {"--help", true},  {"-h", true},         {"--version", true},
};

const known_option* find_option(std::string_view word) {
    for (const known_option& o : known_options)
        if (word == o.word) return &o;
    return nullptr;
}

// The words of the command line with its first `--` taken out. As POSIX
// tools have it, `--` ends the options: no word after it is one, so
// `-- -dash.gb` names a file.
class command_words {
  public:
    command_words(int argc, const char* const* argv) {
        for (int i = 0; i < argc; ++i) {
            if (i != 0 && options_end_ == npos && std::string_view{argv[i]} == "--") {
                options_end_ = static_cast<int>(words_.size());
                continue;
            }
            words_.push_back(argv[i]);
        }
        if (options_end_ == npos) options_end_ = static_cast<int>(words_.size());
        words_.push_back(nullptr);  // as argv ends
    }
    int argc() const { return static_cast<int>(words_.size()) - 1; }
    const char* const* argv() const { return words_.data(); }
    // Whether the word at i stands where it may be an option.
    bool may_be_option(int i) const { return i < options_end_; }
    // The option the word at i is, or nullptr.
    const known_option* option_at(int i) const { return may_be_option(i) ? find_option(words_[i]) : nullptr; }
    // Whether the word at i is this one, standing where an option may.
    bool option_is(int i, std::string_view word) const {
        return i < argc() && may_be_option(i) && words_[i] == word;
    }

  private:
    static constexpr int npos = -1;
    std::vector<const char*> words_;
    int options_end_ = npos;
};

// In front of the forms that write (`KEY SOURCE [OUTPUT]`, a repair, the
// sources alone): their copies go out in the console's plain layout.
constexpr std::string_view plain_flag = "--plain";
constexpr const char* plain_elsewhere = "--plain works with the repair forms only. ";

// A flag in front of `KEY SOURCE [OUTPUT]` that asks for a repair beyond the
// checksums, of the families that carry what it repairs.
struct repair_flag {
    std::string_view flag;
    bool repair_requests::*request;
    bool with_auto;         // whether `auto` may choose the family
    const char* wrong_key;  // the usage error's reason for a key it does not take
};

constexpr repair_flag repair_flags[] = {
    {"--fix-logo", &repair_requests::logo, true,
     "--fix-logo works with the Game Boy, Game Boy Advance and auto keys only. "},
    {"--fix-size", &repair_requests::size, true, "--fix-size works with the snes and auto keys only. "},
};

const repair_flag* find_repair_flag(std::string_view argument) {
    for (const repair_flag& f : repair_flags)
        if (argument == f.flag) return &f;
    return nullptr;
}

// The arguments from `first` on.
std::span<const char* const> arguments_from(const command_words& w, int first) {
    return {w.argv() + first, static_cast<std::size_t>(std::max(w.argc() - first, 0))};
}

// The first known option among the arguments from `first` on, all of which
// stand where files do; nullptr when there is none.
const char* option_among(const command_words& w, int first) {
    for (int i = first; i < w.argc(); ++i)
        if (w.option_at(i) != nullptr) return w.argv()[i];
    return nullptr;
}

// Prints the banner and the usage error for an option among the files, on
// `out`, when there is one. The banner is printed unless `banner_printed`.
bool refuse_option_among(std::FILE* out, const command_words& w, int first, bool banner_printed = false) {
    const char* option = option_among(w, first);
    if (option == nullptr) return false;
    if (!banner_printed) print_banner(out);
    print_usage(out, usage_reason::option_for_file, w.argv()[0], option);
    return true;
}

// Prints the usage error for an option where a console key stands, when
// the word at key_at is one. The banner is printed unless `banner_printed`.
bool refuse_option_as_key(std::FILE* out, const command_words& w, int key_at, bool banner_printed = true) {
    if (key_at >= w.argc() || w.option_at(key_at) == nullptr) return false;
    if (!banner_printed) print_banner(out);
    print_usage(out, usage_reason::option_for_key, w.argv()[0], w.argv()[key_at]);
    return true;
}

// Whether a word names a file or a folder, wildcards expanded where the
// shell leaves them; it is looked at, not opened.
bool names_a_source(const char* word) {
    return platform::names_something(platform::expand_file_argument(word).front().c_str());
}

// Whether a word in the key's place of a judging form is a file: it holds a
// dot or a separator, which no key does, or it names something.
bool is_file_word(const char* word) {
    const std::string_view w{word};
    return w.find('.') != std::string_view::npos ||
           w.find_first_of(platform::native_paths.separators) != std::string_view::npos ||
           names_a_source(word);
}

// The key of a mode that names one console for many files, such as check
// mode. A repair flag or `--plain` there is refused as a key the flag does
// not take is; any other option is named as one. False, with the banner and
// the usage error printed on `out`, when it is no key.
bool judge_mode_key(std::FILE* out, const command_words& w, int key_at, console_choice& choice) {
    const char* key = w.argv()[key_at];
    const repair_flag* flag = w.may_be_option(key_at) ? find_repair_flag(key) : nullptr;
    if (flag != nullptr || w.option_is(key_at, plain_flag)) {
        print_banner(out);
        print_usage(out, usage_reason::wrong_repair_key, w.argv()[0],
                    flag != nullptr ? flag->wrong_key : plain_elsewhere);
        return false;
    }
    if (refuse_option_as_key(out, w, key_at, false)) return false;
    choice = parse_console_key(key);
    if (!choice.known) {
        print_banner(out);
        print_usage(out, usage_reason::unknown_console, w.argv()[0], key);
        return false;
    }
    return true;
}

// `--check [--brief|--json] CONSOLE FILE...` and `--info [--json] CONSOLE
// FILE...` take their form, key and files alike, except that `--brief` is
// no form of `--info`.
int dispatch_judging(const command_words& w, std::FILE* out, judging_mode mode) {
    const int argc = w.argc();
    const char* const* argv = w.argv();
    judging_request request{mode, check_report::full, {}, {}};
    if (mode == judging_mode::check && w.option_is(2, "--brief")) request.form = check_report::brief;
    if (w.option_is(2, "--json")) request.form = check_report::json;
    const int key_at = request.form == check_report::full ? 2 : 3;
    // Standard output of the JSON form holds JSON lines and nothing else.
    std::FILE* usage_out = request.form == check_report::json ? stderr : out;
    const auto bad_count = [&] {
        print_banner(usage_out);
        print_usage(usage_out, usage_reason::bad_argument_count, argv[0], "");
        return usage_error_status;
    };
    if (argc <= key_at) return bad_count();
    if (refuse_option_among(usage_out, w, key_at + 1)) return usage_error_status;
    // A file or folder where the key stands is the first file, and `auto`
    // finds each one's console, as a drop on the program does; one that
    // names nothing is unreadable as any other file is.
    const char* key = argv[key_at];
    int files_at = key_at + 1;
    if (!parse_console_key(key).known && w.option_at(key_at) == nullptr && is_file_word(key)) {
        request.choice = auto_choice;
        files_at = key_at;
    } else {
        if (argc < key_at + 2) return bad_count();
        if (!judge_mode_key(usage_out, w, key_at, request.choice)) return usage_error_status;
    }
    request.files = list_sources(arguments_from(w, files_at));
    return run_judging(out, request);
}

// The words in front of a form that writes: `--plain` and one repair flag,
// each at most once, in either order.
struct front_flags {
    bool plain = false;
    const repair_flag* repair = nullptr;
    int next = 1;  // the first argument after them
};

front_flags read_front_flags(const command_words& w) {
    front_flags flags;
    for (; flags.next < w.argc() && w.may_be_option(flags.next); ++flags.next) {
        const char* word = w.argv()[flags.next];
        if (!flags.plain && word == plain_flag) {
            flags.plain = true;
        } else if (const repair_flag* f = find_repair_flag(word); flags.repair == nullptr && f != nullptr) {
            flags.repair = f;
        } else {
            break;
        }
    }
    return flags;
}

// `KEY SOURCE [OUTPUT]` from argv[key_at] on, its count already judged.
normal_request normal_from(const command_words& w, int key_at, bool plain) {
    const char* const* argv = w.argv();
    const char* output = w.argc() - key_at == 3 ? argv[key_at + 2] : nullptr;
    return {argv[0], argv[key_at], argv[key_at + 1], output, {}, plain};
}

// `--fix-logo KEY SOURCE [OUTPUT]` and `--fix-size KEY SOURCE [OUTPUT]`,
// `--plain` before or after the flag or not at all: the run of `KEY SOURCE
// [OUTPUT]` with the flag's repair, its arguments judged before anything is
// opened.
int dispatch_repair(const front_flags& flags, const command_words& w, std::FILE* out) {
    const int argc = w.argc();
    const char* const* argv = w.argv();
    const repair_flag& flag = *flags.repair;
    const int key_at = flags.next;
    print_banner(out);
    if (argc <= key_at) {
        print_usage(out, usage_reason::bad_argument_count, argv[0], "");
        return usage_error_status;
    }
    if (refuse_option_as_key(out, w, key_at)) return usage_error_status;
    const console_choice choice = parse_console_key(argv[key_at]);
    const bool taken =
        choice.family != nullptr ? choice.family->repairs.*flag.request : choice.known && flag.with_auto;
    if (!taken) {
        print_usage(out, usage_reason::wrong_repair_key, argv[0], flag.wrong_key);
        return usage_error_status;
    }
    if (refuse_option_among(out, w, key_at + 1, true)) return usage_error_status;
    if (argc - key_at > 3 || argc - key_at < 2) {
        print_usage(out, usage_reason::bad_argument_count, argv[0], "");
        return usage_error_status;
    }
    normal_request request = normal_from(w, key_at, flags.plain);
    request.repairs.*flag.request = true;
    return run_normal(out, request);
}

// `SOURCE...`, as Explorer starts a program files or a folder were dropped
// on, after `--plain` or not: the first source names a file or a directory
// and is neither an option nor a console key.
bool sources_alone(const command_words& w, int first) {
    if (w.argc() <= first || parse_console_key(w.argv()[first]).known) return false;
    if (w.may_be_option(first) && w.argv()[first][0] == '-') return false;
    return names_a_source(w.argv()[first]);
}

}  // namespace

void print_usage(std::FILE* out, usage_reason reason, const char* program, const char* detail) {
    if (reason == usage_reason::bad_argument_count)
        std::fputs("Invalid number of arguments. ", out);
    else if (reason == usage_reason::unknown_console)
        std::fprintf(out, "\nUnknown console: \"%s\"\n", detail);
    else if (reason == usage_reason::unknown_option)
        std::fprintf(out, "\nUnknown option: \"%s\"\n", detail);
    else if (reason == usage_reason::option_for_file)
        std::fprintf(out, "\nOption \"%s\" stands where a file is expected\n", detail);
    else if (reason == usage_reason::option_for_key)
        std::fprintf(out, "\nOption \"%s\" stands where a console key is expected\n", detail);
    else if (reason == usage_reason::wrong_repair_key)
        std::fputs(detail, out);
    if (reason != usage_reason::asked_for) std::fputs("\n", out);
    // A program started with no argv[0] at all still gets a usable usage line.
    if (program == nullptr) program = "headerwright";
    std::fprintf(out,
                 "Usage: %s [console] [source] [output(optional)]\n"
                 "       %s [source...]\n"
                 "       %s --fix-logo gb|gba|auto source [output]\n"
                 "       %s --fix-size snes|auto source [output]\n"
                 "       %s --plain [--fix-logo|--fix-size] [console] source [output]\n"
                 "       %s --plain [source...]\n"
                 "       %s --check [--brief|--json] [console] [file...]\n"
                 "       %s --info [--json] [console] [file...]\n%s",
                 program, program, program, program, program, program, program, program, supported_consoles);
}

void print_banner(std::FILE* out) {
    std::fprintf(out, "BEHOLD! THE HEADERWRIGHT!!\nv%s by: Quennick\nBuild date: %s\n\n", version,
                 build_date);
}

bool waits_for_enter(int argc, const char* const* argv, const platform::console_facts& facts) {
    const command_words w(argc, argv);
    const front_flags flags = read_front_flags(w);
    return flags.repair == nullptr && sources_alone(w, flags.next) && platform::pause_before_exit(facts);
}

int run_command_line(int raw_argc, const char* const* raw_argv, std::FILE* out) {
    const command_words w(raw_argc, raw_argv);
    const int argc = w.argc();
    const char* const* argv = w.argv();
    if (argc >= 2 && w.may_be_option(1) && argv[1][0] == '-') {
        const known_option* option = find_option(argv[1]);
        if (option == nullptr || !option->starts_form) {
            print_banner(out);
            print_usage(out, usage_reason::unknown_option, argv[0], argv[1]);
            return usage_error_status;
        }
    }
    // `--help`, `-h` and `--version` take no argument.
    const bool help = w.option_is(1, "--help") || w.option_is(1, "-h");
    if (help || w.option_is(1, "--version")) {
        print_banner(out);
        if (argc > 2) {
            print_usage(out, usage_reason::bad_argument_count, argv[0], "");
            return usage_error_status;
        }
        if (help) print_usage(out, usage_reason::asked_for, argv[0], "");
        return 0;
    }
    if (w.option_is(1, "--check")) return dispatch_judging(w, out, judging_mode::check);
    if (w.option_is(1, "--info")) return dispatch_judging(w, out, judging_mode::info);
    const front_flags flags = read_front_flags(w);
    if (flags.repair != nullptr) return dispatch_repair(flags, w, out);
    if (sources_alone(w, flags.next)) {
        if (refuse_option_among(out, w, flags.next + 1)) return usage_error_status;
        const std::vector<std::string> sources = list_sources(arguments_from(w, flags.next));
        return run_sources_alone(out, sources, flags.plain);
    }
    print_banner(out);
    const int key_at = flags.next;
    if (refuse_option_as_key(out, w, key_at)) return usage_error_status;
    if (refuse_option_among(out, w, key_at + 1, true)) return usage_error_status;
    // A fifth argument is never ignored: with a shell's wildcard it would be
    // another ROM, and the fourth one, taken for the output, overwritten.
    if (argc - key_at < 2 || argc - key_at > 3) {
        print_usage(out, usage_reason::bad_argument_count, argv[0], "");
        return usage_error_status;
    }
    return run_normal(out, normal_from(w, key_at, flags.plain));
}

}  // namespace headerwright
