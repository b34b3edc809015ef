#include "command_line.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <string_view>
#include <vector>

#include "../consoles/consoles.hpp"
#include "json_report.hpp"

namespace headerwright {

namespace {

// From the build, which holds the release's version and date in one place.
constexpr const char* version = HEADERWRIGHT_VERSION;
constexpr const char* build_date = HEADERWRIGHT_BUILD_DATE;

constexpr image_layout as_it_stands[] = {image_layout::plain};
// Only a file that is not a plain image is taken for an SMD one.
constexpr image_layout plain_or_smd[] = {image_layout::plain, image_layout::smd_interleaved};
// Judged before the plain file: behind a copier header, the image's own
// header is where its layout puts it.
constexpr image_layout copier_or_plain[] = {image_layout::copier_header, image_layout::plain};
// Told apart by the first four bytes of the file, which no two orders share.
constexpr image_layout n64_byte_orders[] = {image_layout::plain, image_layout::byte_swapped,
                                            image_layout::little_endian_words};

// Tried in order; a key belongs to the first row that lists it.
constexpr console_family console_table[] = {
    {{"gba"},
     process_game_boy_advance,
     game_boy_advance_recognised,
     as_it_stands,
     describe_game_boy_advance,
     {.logo = true}},
    {{"gb", "gbc", "gbx", "sgb"},
     process_game_boy,
     game_boy_recognised,
     as_it_stands,
     describe_game_boy,
     {.logo = true}},
    {{"ms", "sms", "gg"},
     process_master_system,
     master_system_recognised,
     as_it_stands,
     describe_master_system},
    {{"md", "32x", "gen"}, process_mega_drive, mega_drive_recognised, plain_or_smd, describe_mega_drive},
    {{"snes"}, process_snes, snes_recognised, copier_or_plain, describe_snes, {.size = true}},
    {{"n64", "z64", "v64"},
     process_nintendo_64,
     nintendo_64_recognised,
     n64_byte_orders,
     describe_nintendo_64},
    {{"nds"}, process_nintendo_ds, nintendo_ds_recognised, as_it_stands, describe_nintendo_ds},
    {{"ws", "wsc"}, process_wonderswan, wonderswan_recognised, as_it_stands, describe_wonderswan},
};

// The order `auto` tries the families in: those with a signature first; then
// the DS, whose header may carry none but whose layout is strict; then the
// SNES, found only by the plausibility of its fields, which many a DS image
// would pass; and last the WonderSwan, judged by a few bytes at the end.
constexpr const console_family* detection_order[] = {
    &console_table[0], &console_table[1], &console_table[3], &console_table[2],
    &console_table[5], &console_table[6], &console_table[4], &console_table[7],
};

constexpr std::string_view auto_key = "auto";

constexpr const char* no_family_found =
    "No Game Boy, Game Boy Advance, Mega Drive, Master System, Nintendo 64, Nintendo DS, SNES or WonderSwan "
    "header found.\n";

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

// The options a first argument may be; any other word that starts with '-'
// is refused before a file is opened, not taken for a key or a source.
constexpr std::string_view known_options[] = {"--check", "--info", "--fix-logo", "--fix-size",
                                              "--help",  "-h",     "--version"};

// A flag in front of `KEY SOURCE [OUTPUT]` that asks for a repair beyond the
// checksums, of the families that carry what it repairs.
struct repair_flag {
    std::string_view flag;
    bool repair_requests::*request;
    bool with_auto;         // whether `auto` may choose the family
    const char* wrong_key;  // the usage error's reason for a key it does not take
};

constexpr repair_flag repair_flags[] = {
    {"--fix-logo", &repair_requests::logo, false,
     "--fix-logo works with the Game Boy and Game Boy Advance keys only. "},
    {"--fix-size", &repair_requests::size, true, "--fix-size works with the snes and auto keys only. "},
};

// Both flags in one command line are refused with this one's reason.
constexpr const repair_flag& fix_size_flag = repair_flags[1];

const repair_flag* find_repair_flag(std::string_view argument) {
    for (const repair_flag& f : repair_flags)
        if (argument == f.flag) return &f;
    return nullptr;
}

enum class usage_reason { bad_argument_count, unknown_console, unknown_option, wrong_repair_key, asked_for };

// `detail` is the unknown key, or the reason of a repair flag's wrong key.
void print_usage(std::FILE* out, usage_reason reason, const char* program, const char* detail) {
    if (reason == usage_reason::bad_argument_count)
        std::fputs("Invalid number of arguments. ", out);
    else if (reason == usage_reason::unknown_console)
        std::fprintf(out, "\nUnknown console: \"%s\"\n", detail);
    else if (reason == usage_reason::unknown_option)
        std::fprintf(out, "\nUnknown option: \"%s\"\n", detail);
    else if (reason == usage_reason::wrong_repair_key)
        std::fputs(detail, out);
    if (reason != usage_reason::asked_for) std::fputs("\n", out);
    // A program started with no argv[0] at all still gets a usable usage line.
    if (program == nullptr) program = "headerwright";
    std::fprintf(out,
                 "Usage: %s [console] [source] [output(optional)]\n"
                 "       %s [source...]\n"
                 "       %s --fix-logo gb|gba source [output]\n"
                 "       %s --fix-size snes|auto source [output]\n"
                 "       %s --check [--brief|--json] [console] [file...]\n"
                 "       %s --info [--json] [console] [file...]\n%s",
                 program, program, program, program, program, program, supported_consoles);
}

// Says how the image was read from its file, when that was not as it
// stands, and runs the family's handler on it.
void run_in_layout(run_context& ctx, const console_family& family, const std::string& output_path) {
    if (const char* line = layout_line(ctx.image.layout)) std::fprintf(ctx.out, "%s\n", line);
    // Read before any field is compared: a differing one is patched in memory.
    if (ctx.info != nullptr) family.describe(ctx.image, *ctx.info);
    family.handler(ctx, output_path);
}

// A console key: one family, or `auto`.
struct console_choice {
    bool known = false;
    const console_family* family = nullptr;  // nullptr with known: auto
};

constexpr console_choice auto_choice{true, nullptr};

console_choice parse_console_key(const char* key) {
    if (key == auto_key) return {true, nullptr};
    const console_family* family = find_console(key);
    return {family != nullptr, family};
}

// The key of a mode that names one console for many files, such as check
// mode. A repair flag there is refused as a key the flag does not take is.
// False, with the banner and the usage error printed on `out`, when it is no key.
bool judge_mode_key(std::FILE* out, const char* const* argv, int key_at, console_choice& choice) {
    const char* key = argv[key_at];
    if (const repair_flag* flag = find_repair_flag(key)) {
        print_banner(out);
        print_usage(out, usage_reason::wrong_repair_key, argv[0], flag->wrong_key);
        return false;
    }
    choice = parse_console_key(key);
    if (!choice.known) {
        print_banner(out);
        print_usage(out, usage_reason::unknown_console, argv[0], key);
        return false;
    }
    return true;
}

// Runs the chosen console on the loaded image and sets `ran` to the family
// that ran (nullptr when auto found none). False when the source could not
// be read after all: a mapped file that shrank under us, or no memory for a
// de-interleaved copy.
bool run_file(run_context& ctx, const console_choice& choice, const std::string& output_path,
              const console_family*& ran) {
    ran = nullptr;
    auto work = [&] {
        if (choice.family != nullptr) {
            ran = choice.family;
            run_console(ctx, *choice.family, output_path);
            return;
        }
        ran = detect_console(ctx.image);
        if (ran == nullptr) {
            ctx.status.header_found = false;
            std::fputs(no_family_found, ctx.out);
            return;
        }
        std::fprintf(ctx.out, "Detected console: %s\n", ran->keys[0]);
        run_in_layout(ctx, *ran, output_path);
    };
    platform::read_failure failure = platform::read_failure::source_shrank;
    try {
        if (platform::run_guarded(ctx.image.file, work)) return true;
    } catch (const std::bad_alloc&) {
        failure = platform::read_failure::out_of_memory;
    }
    report_unreadable(ctx, platform::describe(failure));
    return false;
}

enum class verdict { ok, failed, unchecked, no_header, unreadable };

struct verdict_row {
    const char* word;
    int status;  // as cmp and diff have them; the highest wins
};

// Indexed by verdict.
constexpr verdict_row verdicts[] = {
    {"OK", 0}, {"FAILED", 1}, {"UNCHECKED", 0}, {"NO HEADER", 1}, {"UNREADABLE", 2}};

constexpr int usage_error_status = 2;

verdict judge(const run_status& status) {
    // Recognised with nothing to compare is not a match: it is said so.
    if (status.nothing_to_check) return verdict::unchecked;
    if (status.write_step_reached) return status.changed.empty() ? verdict::ok : verdict::failed;
    return verdict::no_header;
}

// The files of check mode or the sources-alone form, wildcards expanded
// where the shell leaves that to the program and each directory standing
// for the files below it. All are listed before the first is opened, so a
// file the run writes is never judged in it.
std::vector<std::string> file_arguments(int first, int argc, const char* const* argv) {
    std::vector<std::string> files;
    for (int i = first; i < argc; ++i)
        for (std::string& path : platform::expand_file_argument(argv[i]))
            if (!platform::append_files_below(path, files)) files.push_back(std::move(path));
    return files;
}

enum class check_report { full, brief, json };

// `--check`, or `--info`, which also shows every header field.
enum class judging_mode { check, info };

// `--check [--brief|--json] CONSOLE FILE...` and `--info [--json] CONSOLE
// FILE...`: every file is reported as a normal run would report it, in one
// line with --brief, or as one JSON object with --json; nothing is ever
// written. Both modes take their form, key and files alike, except that
// `--brief` is no form of `--info`.
int run_check_mode(int argc, const char* const* argv, std::FILE* out, judging_mode mode) {
    check_report form = check_report::full;
    const bool info_mode = mode == judging_mode::info;
    if (argc >= 3 && !info_mode && std::string_view{argv[2]} == "--brief") form = check_report::brief;
    if (argc >= 3 && std::string_view{argv[2]} == "--json") form = check_report::json;
    const int key_at = form == check_report::full ? 2 : 3;
    // Standard output of the JSON form holds JSON lines and nothing else.
    std::FILE* usage_out = form == check_report::json ? stderr : out;
    if (argc < key_at + 2) {
        print_banner(usage_out);
        print_usage(usage_out, usage_reason::bad_argument_count, argv[0], "");
        return usage_error_status;
    }
    console_choice choice;
    if (!judge_mode_key(usage_out, argv, key_at, choice)) return usage_error_status;
    if (form == check_report::full) print_banner(out);
    std::FILE* report = form == check_report::full ? out : platform::null_output();
    const std::string no_output;
    const std::vector<std::string> files = file_arguments(key_at + 1, argc, argv);
    unsigned counts[std::size(verdicts)] = {};
    int worst = 0;
    for (const std::string& file : files) {
        rom_image image;
        run_status status;
        run_context ctx{image, status, report, true};
        header_info info;
        if (info_mode) ctx.info = &info;
        const console_family* ran = nullptr;
        verdict v = verdict::unreadable;
        if (load_rom_image(ctx, file.c_str()) == load_result::loaded && run_file(ctx, choice, no_output, ran))
            v = judge(status);
        ++counts[static_cast<int>(v)];
        worst = std::max(worst, verdicts[static_cast<int>(v)].status);
        const bool judged = v == verdict::ok || v == verdict::failed || v == verdict::unchecked;
        if (info_mode && judged && form == check_report::full) print_header_block(out, info);
        if (form == check_report::brief) {
            std::fprintf(out, "%s: %s", file.c_str(), verdicts[static_cast<int>(v)].word);
            if (choice.family == nullptr && judged) std::fprintf(out, " [%s]", ran->keys[0]);
            std::fputs("\n", out);
        } else if (form == check_report::json) {
            const bool has_reason = v == verdict::unchecked || v == verdict::unreadable;
            std::string line =
                json_file_line(file, verdicts[static_cast<int>(v)].word,
                               has_reason ? status.reason.c_str() : nullptr, judged ? ran->keys[0] : nullptr,
                               layout_name(image.layout), status.compared, info_mode ? &info : nullptr);
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), out);
        }
    }
    if (form == check_report::json) return worst;
    const auto total = static_cast<unsigned>(files.size());
    std::fprintf(out, "\nChecked %u file%s: %u OK, %u FAILED, %u UNCHECKED, %u NO HEADER, %u UNREADABLE\n",
                 total, total == 1 ? "" : "s", counts[0], counts[1], counts[2], counts[3], counts[4]);
    return worst;
}

// What became of one source of the sources-alone form, as its closing line counts it.
enum class source_outcome { written, unchanged, no_header, error };

// One source exactly as `auto SOURCE` runs it.
source_outcome run_source(std::FILE* out, const std::string& source) {
    const std::string output_path = derive_output_path(source);
    std::fprintf(out, "outROM: %s\n", output_path.c_str());
    rom_image image;
    run_status status;
    run_context ctx{image, status, out};
    if (load_rom_image(ctx, source.c_str()) != load_result::loaded) return source_outcome::error;
    const console_family* ran = nullptr;
    if (!run_file(ctx, auto_choice, output_path, ran) || status.exit_status != 0)
        return source_outcome::error;
    if (status.write_step_reached)
        return status.data_changed ? source_outcome::written : source_outcome::unchanged;
    return status.nothing_to_check ? source_outcome::unchanged : source_outcome::no_header;
}

// `SOURCE...`, as Explorer starts a program files or a folder were dropped
// on: the first argument names a file or a directory and is neither an
// option nor a console key.
bool sources_alone(int argc, const char* const* argv) {
    if (argc < 2 || argv[1][0] == '-' || parse_console_key(argv[1]).known) return false;
    return platform::names_something(platform::expand_file_argument(argv[1]).front().c_str());
}

int run_sources(int argc, const char* const* argv, std::FILE* out) {
    print_banner(out);
    const std::vector<std::string> sources = file_arguments(1, argc, argv);
    unsigned counts[4] = {};
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (i != 0) std::fputs("\n", out);
        ++counts[static_cast<int>(run_source(out, sources[i]))];
    }
    // One source prints exactly what `auto SOURCE` prints; a dropped empty
    // folder still says that it held nothing.
    if (sources.size() != 1)
        std::fprintf(out, "\nProcessed %u files: %u written, %u unchanged, %u NO HEADER, %u ERROR\n",
                     static_cast<unsigned>(sources.size()), counts[0], counts[1], counts[2], counts[3]);
    return counts[static_cast<int>(source_outcome::error)] != 0 ? 1 : 0;
}

bool only_argument(int argc, const char* const* argv, std::string_view word) {
    return argc == 2 && argv[1] == word;
}

// `CONSOLE SOURCE [OUTPUT]` once its count is judged; output is nullptr
// when the name is to be derived.
int run_single(std::FILE* out, const char* program, const char* key, const char* source, const char* output,
               const repair_requests& repairs) {
    std::string output_path;
    if (output == nullptr) {
        output_path = derive_output_path(source);
        std::fprintf(out, "outROM: %s\n", output_path.c_str());
    } else {
        output_path = output;
    }

    rom_image image;
    run_status status;
    run_context ctx{image, status, out};
    ctx.repairs = repairs;
    // The source is read before the key is judged, so an unknown key still
    // reports on the file first.
    if (load_rom_image(ctx, source) != load_result::loaded) return 1;

    const console_choice choice = parse_console_key(key);
    if (!choice.known) {
        print_usage(out, usage_reason::unknown_console, program, key);
        return usage_error_status;
    }
    const console_family* ran = nullptr;
    if (!run_file(ctx, choice, output_path, ran)) return 1;
    return status.exit_status;
}

// `--fix-logo KEY SOURCE [OUTPUT]` and `--fix-size KEY SOURCE [OUTPUT]`: the
// run of `KEY SOURCE [OUTPUT]` with the flag's repair, its arguments judged
// before anything is opened.
int run_repair(const repair_flag& flag, int argc, const char* const* argv, std::FILE* out) {
    print_banner(out);
    if (argc < 3) {
        print_usage(out, usage_reason::bad_argument_count, argv[0], "");
        return usage_error_status;
    }
    const console_choice choice = parse_console_key(argv[2]);
    const bool taken =
        choice.family != nullptr ? choice.family->repairs.*flag.request : choice.known && flag.with_auto;
    if (!taken) {
        print_usage(out, usage_reason::wrong_repair_key, argv[0], flag.wrong_key);
        return usage_error_status;
    }
    for (int i = 3; i < argc; ++i) {
        if (find_repair_flag(argv[i]) != nullptr) {
            print_usage(out, usage_reason::wrong_repair_key, argv[0], fix_size_flag.wrong_key);
            return usage_error_status;
        }
    }
    if (argc > 5 || argc < 4) {
        print_usage(out, usage_reason::bad_argument_count, argv[0], "");
        return usage_error_status;
    }
    repair_requests repairs;
    repairs.*flag.request = true;
    return run_single(out, argv[0], argv[2], argv[3], argc == 5 ? argv[4] : nullptr, repairs);
}

}  // namespace

std::span<const console_family> console_families() { return console_table; }

const console_family* find_console(const std::string& key) {
    for (const console_family& family : console_table)
        for (const char* k : family.keys)
            if (k != nullptr && key == k) return &family;
    return nullptr;
}

void run_console(run_context& ctx, const console_family& family, const std::string& output_path) {
    select_layout(ctx.image, family.layouts, family.recognise);
    run_in_layout(ctx, family, output_path);
}

const console_family* detect_console(rom_image& image) {
    for (const console_family* family : detection_order)
        if (select_layout(image, family->layouts, family->recognise)) return family;
    use_layout(image, image_layout::plain);
    return nullptr;
}

void print_banner(std::FILE* out) {
    std::fprintf(out, "BEHOLD! THE HEADERWRIGHT!!\nv%s by: Quennick\nBuild date: %s\n\n", version,
                 build_date);
}

std::string derive_output_path(const std::string& source, const platform::path_style& style) {
    const std::size_t name_start = platform::file_name_start(source, style);
    const auto dot = source.find_last_of('.');
    // A dot that opens the name (".gb", "..") marks a hidden file, not an extension.
    if (dot == std::string::npos || dot <= name_start) return source + "_fixed";
    return source.substr(0, dot) + "_fixed" + source.substr(dot);
}

bool waits_for_enter(int argc, const char* const* argv, const platform::console_facts& facts) {
    return sources_alone(argc, argv) && platform::pause_before_exit(facts);
}

int run_command_line(int argc, const char* const* argv, std::FILE* out) {
    if (argc >= 2 && argv[1][0] == '-' &&
        std::find(std::begin(known_options), std::end(known_options), argv[1]) == std::end(known_options)) {
        print_banner(out);
        print_usage(out, usage_reason::unknown_option, argv[0], argv[1]);
        return usage_error_status;
    }
    if (only_argument(argc, argv, "--help") || only_argument(argc, argv, "-h")) {
        print_banner(out);
        print_usage(out, usage_reason::asked_for, argv[0], "");
        return 0;
    }
    if (only_argument(argc, argv, "--version")) {
        print_banner(out);
        return 0;
    }
    if (argc >= 2 && std::string_view{argv[1]} == "--check")
        return run_check_mode(argc, argv, out, judging_mode::check);
    if (argc >= 2 && std::string_view{argv[1]} == "--info")
        return run_check_mode(argc, argv, out, judging_mode::info);
    if (argc >= 2)
        if (const repair_flag* flag = find_repair_flag(argv[1])) return run_repair(*flag, argc, argv, out);
    if (sources_alone(argc, argv)) return run_sources(argc, argv, out);
    print_banner(out);
    // A fifth argument is never ignored: with a shell's wildcard it would be
    // another ROM, and the fourth one, taken for the output, overwritten.
    if (argc < 3 || argc > 4) {
        print_usage(out, usage_reason::bad_argument_count, argv[0], "");
        return usage_error_status;
    }
    return run_single(out, argv[0], argv[1], argv[2], argc == 4 ? argv[3] : nullptr, {});
}

}  // namespace headerwright
