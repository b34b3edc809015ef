// The run sequence end to end: argument count, usage text, console keys,
// output names and loading the source.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include <algorithm>

#include "core/console_table.hpp"
#include "cli/output_name.hpp"
#include "image_builders.hpp"
#include "support.hpp"

namespace {

using namespace test;

// Tests write under path() but pass bare names such as "game.gb" to run(), so they rely on the
// tool starting in the fixture's directory. Comparing list_dir(dir) with a full list also needs
// that directory to be empty when a test begins, and then catches a stray output or leftover
// temporary file.
class command_line : public scratch_test {};

TEST_F(command_line, too_few_arguments_print_usage_and_open_nothing) {
    // The first element spells out its type because a bare braced list gives the loop nothing to
    // deduce from. A key alone, known or not, still lacks a source, so both one-word rows fail
    // like the empty one.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"gb"}, std::vector<std::string>{"snes"}}) {
        const run_result r = run(args);
        EXPECT_EQ(r.out, banner + usage_text("Invalid number of arguments. "));
        // A run that did nothing because it was called wrongly must not pass for a success.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(command_line, unknown_key_reads_the_source_first_then_prints_usage) {
    // The source has to exist here: without it the run would stop with status 1 before the key was
    // looked at, as the next test shows.
    write_file(path("game.gb"), gb_image());
    // "GB" and "Snes" differ from accepted keys in letter case alone, which pins the match as
    // case-sensitive. The empty string still counts as an argument, so it is reported as an
    // unknown key and not as a wrong count.
    for (const std::string key : {"nes", "GB", "Snes", ""}) {
        const run_result r = run({key, "game.gb"});
        EXPECT_EQ(r.out, banner + "outROM: game_fixed.gb\nOpening file: \"game.gb\"\n" +
                             usage_text("\nUnknown console: \"" + key + "\"\n"));
        EXPECT_EQ(r.status, 2);
    }
    // The name game_fixed.gb was printed, but announcing an output must not create it.
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.gb"});
}

TEST_F(command_line, a_missing_source_ends_the_run_before_the_key_is_judged) {
    // The key is as unknown as in the test above, yet the result is status 1 without usage text:
    // the failed open wins over the bad key.
    const run_result r = run({"nes", "absent.gb"});
    EXPECT_EQ(r.out, banner + "outROM: absent_fixed.gb\nOpening file: \"absent.gb\"\nError opening file!\n");
    EXPECT_TRUE(explains_unreadable(r.err, {{"absent.gb", "No such file or directory"}}));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(list_dir(dir).empty());
}

TEST_F(command_line, a_directory_as_source_is_a_read_error) {
    // A directory can be opened for reading on POSIX systems and fails only at the read, hence
    // "Error reading file!" below where a missing file gives "Error opening file!".
    ASSERT_EQ(::mkdir(path("roms.gb").c_str(), 0755), 0);
    const run_result r = run({"gb", "roms.gb", "out.gb"});
    EXPECT_EQ(r.out, banner + "Opening file: \"roms.gb\"\nError reading file!\n");
    EXPECT_TRUE(explains_unreadable(r.err, {{"roms.gb", "Is a directory"}}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"roms.gb"});
}

TEST_F(command_line, every_key_reaches_its_handler) {
    // An empty image: each handler reports that it found no header, which
    // shows which handler the key chose.
    write_file(path("empty"), {});
    const std::string gb = "Nintendo logo not found at ROM location 0x0104-0x0133. Most likely not a Game Boy ROM.\n";
    const std::string gba =
        "\nNintendo logo not found at ROM location 0x04-0x9f. Most likely not a Game Boy Advance ROM.\n";
    const std::string md =
        "Header data not found at ROM location 0x100. Most likely not a Genesis/Mega Drive/32X ROM.\n";
    const std::string ms =
        "Header data not found at ROM location 0x1ff0 ,0x3ff0, or 0x7ff0. Most likely not a Mark III/Master "
        "System/Game Gear ROM.\n";
    const std::string snes = "Valid SNES ROM header not found. This might not be an SNES ROM.\n";
    // Keys of one family share a report, so this table proves which family a key reaches but
    // cannot tell gb from gbc, or ms from gg.
    const std::pair<std::string, std::string> cases[] = {
        {"gba", gba}, {"gb", gb}, {"gbc", gb}, {"gbx", gb}, {"sgb", gb},   {"ms", ms},
        {"sms", ms},  {"gg", ms}, {"32x", md}, {"gen", md}, {"md", md}, {"snes", snes},
    };
    for (const auto& [key, report] : cases) {
        const run_result r = run({key, "empty", "out"});
        EXPECT_EQ(r.out, banner + "Opening file: \"empty\"\n" + report) << key;
        // Finding no header is a finding and not a failure in this mode, so the status stays 0
        // although nothing was repaired.
        EXPECT_EQ(r.status, 0) << key;
    }
    // The output name "out" was given in each run, but without a header there is nothing to write
    // and the file must not appear.
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"empty"});
}

TEST_F(command_line, derived_output_line_comes_before_the_opening_line) {
    bytes image = gb_image();
    // 0x14E is the high byte of the cartridge's global checksum. Flipping its bits makes it wrong
    // whatever it held, so the run has something to repair and reaches the writing step.
    image[0x14E] ^= 0xFF;
    write_file(path("game.gb"), image);
    const run_result r = run({"gbc", "game.gb"});
    // Only the two ends of the output are compared. The handler's own lines in between may change
    // without breaking this test, which is about the order of the name and opening lines.
    EXPECT_TRUE(r.out.starts_with(banner + "outROM: game_fixed.gb\nOpening file: \"game.gb\"\nProcessing "))
        << r.out;
    EXPECT_TRUE(r.out.ends_with("\nWriting ROM file \"game_fixed.gb\"\n")) << r.out;
    EXPECT_TRUE(exists(path("game_fixed.gb")));
}

TEST_F(command_line, explicit_output_prints_no_name) {
    bytes image = gb_image();
    // One flipped bit in the checksum's low byte is enough to force a write to the named output.
    image[0x14F] ^= 0x01;
    write_file(path("game.gb"), image);
    const run_result r = run({"gb", "game.gb", "four.gb"});
    EXPECT_EQ(r.out.find("outROM"), std::string::npos);
    EXPECT_TRUE(r.out.starts_with(banner + "Opening file: \"game.gb\"\nProcessing ")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nWriting ROM file \"four.gb\"\n")) << r.out;
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"four.gb", "game.gb"}));
}

// The four in the name includes the program itself: key, source and output are the most that may
// follow it. "gb a.gb b.gb c.gb" is one word too many.
TEST_F(command_line, more_than_four_arguments_are_refused_before_anything_is_opened) {
    // `headerwright gb *.gb` over three ROMs: the second must not become the
    // output of the first.
    bytes broken = gb_image();
    // The first ROM is damaged so that a run which wrongly took b.gb as its output would have a
    // repaired image to put there, and the comparison of b.gb below would notice.
    broken[0x14F] ^= 0x01;
    const bytes other = gb_image(0x8000, 0x80);
    write_file(path("a.gb"), broken);
    write_file(path("b.gb"), other);
    write_file(path("c.gb"), other);
    // The second row has an unknown key and the third a missing source. Both still get the count
    // message, so the count is judged before either of them.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"gb", "a.gb", "b.gb", "c.gb"},
                                                 {"nes", "a.gb", "b.gb", "c.gb"},
                                                 {"gb", "absent.gb", "b.gb", "c.gb", "d.gb"}}) {
        const run_result r = run(args);
        EXPECT_EQ(r.out, banner + usage_text("Invalid number of arguments. ")) << args[0];
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(read_file(path("a.gb")), broken);
    EXPECT_EQ(read_file(path("b.gb")), other);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"a.gb", "b.gb", "c.gb"}));
}

TEST_F(command_line, an_unknown_option_is_refused_before_anything_is_opened) {
    // A file called "auto" makes the word after --json readable both as a key and as a source, so
    // neither reading may lead to a run once the leading option is refused.
    write_file(path("auto"), gb_image());
    write_file(path("a.gb"), spoilt(gb_image(), 0x14F));
    // --json and --brief are known words, but they belong after --check or --info and are unknown
    // in first place. "-x" and "-" stand alone and still get the option message, so this test
    // comes before the argument count; "-" does not mean standard input.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--json", "auto", "a.gb"},
                                                 {"--brief", "gb", "a.gb"},
                                                 {"--Check", "gb", "a.gb"},
                                                 {"--Info", "gb", "a.gb"},
                                                 {"-x"},
                                                 {"-"},
                                                 {"--help=all"}}) {
        const run_result r = run(args);
        EXPECT_EQ(r.out, banner + usage_text("\nUnknown option: \"" + args[0] + "\"\n")) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
        EXPECT_EQ(r.status, 2) << args[0];
    }
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"a.gb", "auto"}));
}

TEST_F(command_line, repair_flags_are_judged_before_anything_is_opened) {
    const std::string count = "Invalid number of arguments. ";
    const std::string logo = "--fix-logo works with the Game Boy, Game Boy Advance and auto keys only. ";
    const std::string size = "--fix-size works with the snes and auto keys only. ";
    const auto option_as_key = [](const std::string& word) {
        return "\nOption \"" + word + "\" stands where a console key is expected\n";
    };
    struct flag_case {
        std::vector<std::string> args;
        std::string reason;
    };
    const flag_case cases[] = {
        {{"--fix-logo"}, count},
        {{"--fix-logo", "gb"}, count},
        {{"--fix-logo", "gba", "a.gb", "b.gb", "c.gb"}, count},
        {{"--fix-logo", "snes", "a.gb"}, logo},
        {{"--fix-logo", "GB", "a.gb"}, logo},
        {{"--fix-logo", "a.gb", "b.gb"}, logo},
        {{"--fix-logo", "--check", "gb", "a.gb"}, option_as_key("--check")},
        {{"--fix-logo", "--fix-size", "snes", "a.gb"}, option_as_key("--fix-size")},
        {{"--fix-logo", "absent"}, logo},
        {{"--fix-size"}, count},
        {{"--fix-size", "auto"}, count},
        {{"--fix-size", "snes", "a.gb", "b.gb", "c.gb"}, count},
        {{"--fix-size", "gb", "a.gb"}, size},
        {{"--fix-size", "md", "a.gb"}, size},
        {{"--fix-size", "a.gb", "b.gb"}, size},
        {{"--fix-size", "--fix-logo", "gb", "a.gb"}, option_as_key("--fix-logo")},
        // Where check mode has its key.
        {{"--check", "--fix-logo", "gb", "a.gb"}, logo},
        {{"--check", "--brief", "--fix-logo", "gba", "a.gb"}, logo},
        {{"--check", "--json", "--fix-size", "snes", "a.gb"}, size},
        {{"--check", "--fix-size", "a.gb"}, size},
    };
    bytes broken = gb_image();
    broken[0x104] ^= 0x01;
    write_file(path("a.gb"), broken);
    write_file(path("b.gb"), broken);
    for (const flag_case& c : cases) {
        const run_result r = run(c.args);
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        // The JSON form keeps its standard output for JSON lines.
        const bool json = c.args.size() > 1 && c.args[1] == "--json";
        EXPECT_EQ(json ? r.err : r.out, banner + usage_text(c.reason)) << what;
        EXPECT_EQ(json ? r.out : r.err, "") << what;
        EXPECT_EQ(r.status, 2) << what;
    }
    EXPECT_EQ(read_file(path("a.gb")), broken);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"a.gb", "b.gb"}));
}

TEST_F(command_line, an_option_where_a_file_stands_is_refused_before_anything_is_opened) {
    // Each of these 9 words is put into each of the 15 places below, 135 runs in all, so a new
    // option word or command form needs just one more entry here.
    const std::vector<std::string> options = {"--check", "--info",     "--brief",    "--json",   "--help",
                                              "-h",      "--fix-logo", "--fix-size", "--version"};
    // Each place a source, an output or a file stands in, W for the option.
    const std::vector<std::vector<std::string>> places = {
        {"gb", "W", "out.gb"},
        {"gb", "a.gb", "W"},
        {"auto", "a.gb", "out.gb", "W"},
        {"--fix-logo", "gb", "W"},
        {"--fix-logo", "gb", "a.gb", "W"},
        {"--fix-size", "snes", "a.gb", "out.gb", "W"},
        {"--check", "gb", "W"},
        {"--check", "gb", "a.gb", "W"},
        {"--check", "--brief", "auto", "a.gb", "W"},
        {"--check", "--json", "gb", "W", "a.gb"},
        {"--check", "a.gb", "W"},
        {"--info", "gb", "a.gb", "W"},
        {"--info", "--json", "auto", "W"},
        {"a.gb", "W"},
        {"a.gb", "b.gb", "W"},
    };
    bytes broken = gb_image();
    broken[0x14F] ^= 0x01;
    write_file(path("a.gb"), broken);
    write_file(path("b.gb"), broken);
    for (const std::string& option : options) {
        // Each row needs at least two words because place[1] is read below. It is read from the
        // row and not from args: in "gb W out.gb" with --json put in for W, the second word is
        // --json, but the run is no JSON form and its usage text still goes to standard output.
        for (const std::vector<std::string>& place : places) {
            std::vector<std::string> args = place;
            // Both values must be std::string, since std::replace deduces one type from the two.
            // Whole elements are compared, so a file name that merely contained a W would be left
            // alone.
            std::replace(args.begin(), args.end(), std::string("W"), option);
            std::string what;
            for (const std::string& a : args) what += a + " ";
            const run_result r = run(args);
            // The JSON forms keep their standard output for JSON lines.
            const bool json = place[1] == "--json";
            // The row "auto a.gb out.gb W" also has too many arguments, yet the misplaced option
            // is what gets reported, as it tells the user more exactly what went wrong.
            EXPECT_EQ(json ? r.err : r.out,
                      banner + usage_text("\nOption \"" + option + "\" stands where a file is expected\n"))
                << what;
            EXPECT_EQ(json ? r.out : r.err, "") << what;
            EXPECT_EQ(r.status, 2) << what;
        }
    }
    EXPECT_EQ(read_file(path("a.gb")), broken);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"a.gb", "b.gb"}));
    // A path that is no option word names a file like any other.
    const run_result as_path = run({"gb", "./--fix-logo", "out.gb"});
    // No such file exists, so reaching the failed open with status 1 proves that the leading "./"
    // made the word a file name.
    EXPECT_EQ(as_path.out, banner + "Opening file: \"./--fix-logo\"\nError opening file!\n");
    EXPECT_EQ(as_path.status, 1);
}

// An option word where a console key stands is named as one, before
// anything is opened.
TEST_F(command_line, an_option_where_a_key_stands_is_named_as_one) {
    write_file(path("x"), gb_image());
    const std::vector<std::vector<std::string>> cases = {
        {"--fix-logo", "--fix-size", "gb", "x"},
        {"--check", "--check", "x"},
        {"--info", "--brief", "x"},
        {"--plain", "--plain", "x"},
    };
    for (const std::vector<std::string>& args : cases) {
        const run_result r = run(args);
        EXPECT_EQ(r.out, banner + usage_text("\nOption \"" + args[1] + "\" stands where a console key is expected\n"))
            << args[0];
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 2);
    }
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"x"});
}

// `--` ends the options, as POSIX tools have it: no word after it is one.
TEST_F(command_line, a_double_dash_ends_the_options) {
    bytes broken = gb_image();
    broken[0x14F] ^= 0x01;
    const bytes good = gb_image();
    struct dash_case {
        std::vector<std::string> args;
        std::string out;  // after the banner
        std::string written;  // the copy, when one is written
    };
    const std::string report =
        "Processing Game Boy ROM\nCalculating header checksum\n" + header_byte_lines(good[0x14D], good[0x14D]) +
        "Calculating ROM checksum\n" +
        rom_checksum_lines(broken[0x14E] << 8 | broken[0x14F], good[0x14E] << 8 | good[0x14F]);
    const dash_case cases[] = {
        {{"--", "-dash.gb"},
         "outROM: -dash_fixed.gb\nOpening file: \"-dash.gb\"\nDetected console: gb\n" + report +
             "\nWriting ROM file \"-dash_fixed.gb\"\n",
         "-dash_fixed.gb"},
        {{"gb", "--", "-dash.gb", "--check"},
         "Opening file: \"-dash.gb\"\n" + report + "\nWriting ROM file \"--check\"\n", "--check"},
        {{"--check", "--brief", "--", "gb", "-dash.gb"}, "", ""},
    };
    for (const dash_case& c : cases) {
        write_file(path("-dash.gb"), broken);
        const run_result r = run(c.args);
        if (c.args[0] == "--check") {
            EXPECT_EQ(r.out, "-dash.gb: FAILED\n" + summary(0, 1, 0, 0, 0));
            EXPECT_EQ(r.status, 1);
        } else {
            EXPECT_EQ(r.out, banner + c.out) << c.args[0];
            EXPECT_EQ(r.status, 0) << c.args[0];
            EXPECT_EQ(read_file(path(c.written)), good) << c.args[0];
            ::unlink(path(c.written).c_str());
        }
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(path("-dash.gb")), broken);
    }
    // Only the first `--` is taken out; before it options are as ever.
    const run_result second = run({"--check", "--brief", "gb", "--", "--", "-dash.gb"});
    EXPECT_EQ(second.out, "--: UNREADABLE\n-dash.gb: FAILED\n" + summary(0, 1, 0, 0, 1));
    // After it "--check" is a word like any other: here a key that names no console.
    const run_result key = run({"--", "--check", "-dash.gb"});
    EXPECT_EQ(key.out, banner + "outROM: -dash_fixed.gb\nOpening file: \"-dash.gb\"\n" + usage_text("\nUnknown console: \"--check\"\n"));
    EXPECT_EQ(key.status, 2);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"-dash.gb"});
}

TEST_F(command_line, help_and_version_take_no_argument) {
    write_file(path("gb"), gb_image());
    // In the last row the words after --version would form a complete repair run from "gb" to
    // "out", and in the fourth a second option follows. Both are refused by count alone, and the
    // listing below shows that no "out" was made.
    const std::vector<std::vector<std::string>> cases = {{"--help", "gb"},
                                                         {"-h", "x"},
                                                         {"--version", "x"},
                                                         {"--help", "--check"},
                                                         {"--version", "gb", "gb", "out"}};
    for (const std::vector<std::string>& args : cases) {
        const run_result r = run(args);
        EXPECT_EQ(r.out, banner + usage_text("Invalid number of arguments. ")) << args[0] << " " << args[1];
        EXPECT_EQ(r.status, 2) << args[0] << " " << args[1];
    }
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"gb"});
}

TEST(derive_output_path, puts_fixed_before_the_extension_of_the_last_component) {
    // Only a dot inside the last component, and not at its start, begins an extension. "x.y.z"
    // splits at its last dot into "x.y" and ".z"; ".gb" is all name, so the suffix goes at the
    // end; in "dir.old/rom" the dot belongs to the directory and is ignored.
    const std::pair<std::string, std::string> cases[] = {
        {"rom", "rom_fixed"},
        {"game.gb", "game_fixed.gb"},
        {"x.y.z", "x.y_fixed.z"},
        {"./x.sfc", "./x_fixed.sfc"},
        {"../rom", "../rom_fixed"},
        {"a.b", "a_fixed.b"},
        {".gb", ".gb_fixed"},
        {"dir/.hidden", "dir/.hidden_fixed"},
        {"dir.old/rom", "dir.old/rom_fixed"},
        {"dir.old/game.sfc", "dir.old/game_fixed.sfc"},
        {"/roms/set.v2/a.b.md", "/roms/set.v2/a.b_fixed.md"},
        {"", "_fixed"},
    };
    for (const auto& [source, expected] : cases)
        EXPECT_EQ(headerwright::derive_output_path(source), expected) << source;
}

TEST(derive_output_path, windows_paths_also_split_at_backslashes_and_keep_a_drive) {
    // The first value is the set of characters that end a directory, the second says whether a
    // drive such as "C:" is split off the name.
    const headerwright::platform::path_style windows{"\\/", true};
    const headerwright::platform::path_style posix{"/", false};
    struct style_case {
        std::string source, on_windows, on_posix;
    };
    // "C:.gb" shows the drive rule: on Windows the name is ".gb", whose leading dot starts no
    // extension, giving "C:.gb_fixed", while on POSIX the dot is the third character of "C:.gb"
    // and does start one. In "C:\\roms.old\\game" POSIX sees a single component, so the suffix
    // lands before ".old\\game".
    const style_case cases[] = {
        {"C:\\roms.old\\game", "C:\\roms.old\\game_fixed", "C:\\roms_fixed.old\\game"},
        {"C:game.gb", "C:game_fixed.gb", "C:game_fixed.gb"},
        {"C:.gb", "C:.gb_fixed", "C:_fixed.gb"},
        {"roms\\.gb", "roms\\.gb_fixed", "roms\\_fixed.gb"},
        {"roms/set.v2\\a.b.md", "roms/set.v2\\a.b_fixed.md", "roms/set.v2\\a.b_fixed.md"},
        {"dir.old/rom", "dir.old/rom_fixed", "dir.old/rom_fixed"},
        {"1:x.gb", "1:x_fixed.gb", "1:x_fixed.gb"},
    };
    for (const style_case& c : cases) {
        EXPECT_EQ(headerwright::derive_output_path(c.source, windows), c.on_windows) << c.source;
        EXPECT_EQ(headerwright::derive_output_path(c.source, posix), c.on_posix) << c.source;
    }
}

TEST(derive_output_path, a_plain_copy_takes_the_plain_extension_in_place_of_the_source_s) {
    const headerwright::platform::path_style windows{"\\/", true};
    struct plain_case {
        std::string source;
        // A pointer is used because null has its own meaning: keep the extension the source has. A
        // std::string could not be built from it.
        const char* extension;
        std::string expected;
    };
    // The new extension replaces an old one or is added where there is none: "rom" becomes
    // "rom_fixed.sfc". ".smc" has no extension by the leading-dot rule, so it stays whole as
    // ".smc_fixed.sfc".
    const plain_case cases[] = {
        {"game.smc", ".sfc", "game_fixed.sfc"},
        {"game.smd", ".bin", "game_fixed.bin"},
        {"game.v64", ".z64", "game_fixed.z64"},
        {"rom", ".sfc", "rom_fixed.sfc"},
        {".smc", ".sfc", ".smc_fixed.sfc"},
        {"set.v2\\a.b.n64", ".z64", "set.v2\\a.b_fixed.z64"},
        {"dir.old\\rom", ".sfc", "dir.old\\rom_fixed.sfc"},
        {"C:rom", ".sfc", "C:rom_fixed.sfc"},
        // A plain source keeps its own.
        {"game.sfc", nullptr, "game_fixed.sfc"},
        {"rom", nullptr, "rom_fixed"},
    };
    for (const plain_case& c : cases)
        EXPECT_EQ(headerwright::derive_output_path(c.source, c.extension, windows), c.expected) << c.source;
}

TEST(console_table, every_family_read_from_another_layout_names_a_plain_extension) {
    for (const headerwright::console_family& family : headerwright::console_families()) {
        const bool other_layout = std::any_of(family.layouts.begin(), family.layouts.end(), [](auto layout) {
            return layout != headerwright::image_layout::plain;
        });
        // The equality works both ways: a family with a non-plain layout must name an extension
        // for the plain copy, and a family with only plain layouts must leave it null. The
        // messages use keys[0], so each family needs at least one key.
        EXPECT_EQ(other_layout, family.plain.usual != nullptr) << family.keys[0];
        // These two pointers come as a pair, either both set or both null; a table entry that
        // fills in just one fails here.
        EXPECT_EQ(family.plain.variant != nullptr, family.plain.is_variant != nullptr) << family.keys[0];
    }
}

}  // namespace
