#include "command_line.hpp"

#include <algorithm>
#include <new>
#include <array>
#include <string_view>

#include "../consoles/consoles.hpp"

namespace headerwright {

namespace {

constexpr const char* version = "1.0.2";
constexpr const char* build_date = "2022.08.24";

// Tried in order; a key belongs to the first row that lists it.
constexpr console_family console_table[] = {
    {{"gba"}, process_game_boy_advance, game_boy_advance_recognised, image_layout::plain},
    {{"gb", "gbc", "gbx", "sgb"}, process_game_boy, game_boy_recognised, image_layout::plain},
    {{"ms", "sms", "gg"}, process_master_system, master_system_signed, image_layout::plain},
    {{"md", "32x", "gen"}, process_mega_drive, mega_drive_recognised, image_layout::smd_interleaved},
    {{"snes"}, process_snes, snes_recognised, image_layout::copier_header},
};

constexpr const char* supported_consoles =
    "Supported consoles:\n"
    "   32x - 32X\n"
    "    gb - Game Boy/GB Color/Super GB\n"
    "   gba - Game Boy Advance\n"
    "   gen - Genesis/Mega Drive\n"
    "    md - Genesis/Mega Drive\n"
    "    ms - Master System\n"
    "  snes - SNES\n";

}  // namespace

const console_family* find_console(const std::string& key) {
    for (const console_family& family : console_table)
        for (const char* k : family.keys)
            if (k != nullptr && key == k) return &family;
    return nullptr;
}

void run_console(run_context& ctx, const console_family& family, const std::string& output_path) {
    select_layout(ctx.image, family.alternative, family.recognise);
    if (const char* line = layout_line(ctx.image.layout)) std::fprintf(ctx.out, "%s\n", line);
    family.handler(ctx, output_path);
}

void print_banner(std::FILE* out) {
    std::fprintf(out, "BEHOLD! THE HEADERWRIGHT!!\nv%s by: Quennick\nBuild date: %s\n\n", version,
                 build_date);
}

namespace {

void print_usage(std::FILE* out, usage_reason reason, const char* program, const char* key) {
    if (reason == usage_reason::bad_argument_count)
        std::fputs("Invalid number of arguments. ", out);
    else
        std::fprintf(out, "\nUnknown console: \"%s\"\n", key);
    // A program started with no argv[0] at all still gets a usable usage line.
    std::fprintf(out, "\nUsage: %s [console] [source] [output(optional)]\n%s", program ? program : "headerwright",
                 supported_consoles);
}

// Exit statuses of check mode, as cmp and diff have them; the highest wins.
constexpr int check_all_sound = 0;
constexpr int check_found_faults = 1;
constexpr int check_trouble = 2;

// Runs the family on the loaded image. False when the source could not be
// read after all: a mapped file that shrank under us, or no memory for a copy.
bool run_console_guarded(run_context& ctx, const console_family& family, const std::string& output_path) {
    auto work = [&] { run_console(ctx, family, output_path); };
    try {
        if (platform::run_guarded(ctx.image.file, work)) return true;
    } catch (const std::bad_alloc&) {
    }
    std::fputs("Error reading file!\n", ctx.out);
    return false;
}

// `--check CONSOLE FILE...`: every file is reported as a normal run would
// report it, but nothing is ever written.
int run_check_mode(int argc, const char* const* argv, std::FILE* out) {
    if (argc < 4) {
        print_usage(out, usage_reason::bad_argument_count, argv[0], "");
        return check_trouble;
    }
    const console_family* family = find_console(argv[2]);
    if (family == nullptr) {
        print_usage(out, usage_reason::unknown_console, argv[0], argv[2]);
        return check_trouble;
    }
    const std::string no_output;
    int worst = check_all_sound;
    for (int i = 3; i < argc; ++i) {
        rom_image image;
        run_status status;
        run_context ctx{image, status, out, true};
        int result = check_all_sound;
        if (load_rom_image(ctx, argv[i]) != load_result::loaded || !run_console_guarded(ctx, *family, no_output)) {
            result = check_trouble;
        } else {
            const bool sound = status.write_step_reached ? status.changed.empty() : status.nothing_to_check;
            result = sound ? check_all_sound : check_found_faults;
        }
        worst = std::max(worst, result);
    }
    return worst;
}

}  // namespace

void print_usage_text(std::FILE* out, usage_reason reason, const char* const* argv) {
    print_usage(out, reason, argv[0], argv[0] ? argv[1] : "");
}

std::string derive_output_path(const std::string& source) {
    const auto slash = source.find_last_of('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = source.find_last_of('.');
    // A dot that opens the name (".gb", "..") marks a hidden file, not an extension.
    if (dot == std::string::npos || dot <= name_start) return source + "_fixed";
    return source.substr(0, dot) + "_fixed" + source.substr(dot);
}

int run_command_line(int argc, const char* const* argv, std::FILE* out) {
    if (argc >= 2 && std::string_view{argv[1]} == "--check") return run_check_mode(argc, argv, out);
    if (argc < 3) {
        print_usage_text(out, usage_reason::bad_argument_count, argv);
        return 0;
    }
    std::string output_path;
    if (argc == 3) {
        output_path = derive_output_path(argv[2]);
        std::fprintf(out, "outROM: %s\n", output_path.c_str());
    } else {
        output_path = argv[3];
    }

    rom_image image;
    run_status status;
    run_context ctx{image, status, out};
    // The source is read before the key is judged, so an unknown key still
    // reports on the file first.
    if (load_rom_image(ctx, argv[2]) != load_result::loaded) return 1;

    const console_family* family = find_console(argv[1]);
    if (family == nullptr) {
        print_usage_text(out, usage_reason::unknown_console, argv);
        return 0;
    }
    if (!run_console_guarded(ctx, *family, output_path)) return 1;
    return status.exit_status;
}

}  // namespace headerwright
