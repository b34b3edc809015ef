// The Windows build under Wine: Unicode file names, Windows paths for the
// derived output name, its write-back, wildcards it expands itself, and a
// console window it never holds open for a pipe.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>

#include <gtest/gtest.h>

#include "write_back_fixture.hpp"

namespace {

using namespace test;

// Wine hands a Windows program the Unix path of its working directory on drive Z:.
std::string windows_path(std::string unix_path) {
    std::replace(unix_path.begin(), unix_path.end(), '/', '\\');
    return "Z:" + unix_path;
}

class windows : public write_back {
protected:
    // Non-ASCII arguments reach Wine as UTF-8 only under a UTF-8 locale.
    run_result run_utf8(const std::vector<std::string>& args) {
        run_options o;
        o.env = {"LC_ALL=C.UTF-8"};
        return run(args, o);
    }
};

TEST_F(windows, lines_end_in_cr_lf_as_console_programs_end_them) {
    run_options raw;
    raw.keep_line_ends = true;
    const run_result r = run({"--version"}, raw);
    EXPECT_EQ(r.out, "BEHOLD! THE HEADERWRIGHT!!\r\nv1.3.0 by: Quennick\r\nBuild date: 2027.01.04\r\n\r\n");
}

TEST_F(windows, unicode_names_are_checked_repaired_and_written) {
    struct name_case {
        std::string source, derived;
    };
    const name_case cases[] = {
        {"ゲーム.gb", "ゲーム_fixed.gb"},
        {"Pokémon (Demo).gbc", "Pokémon (Demo)_fixed.gbc"},
    };
    for (const name_case& c : cases) {
        write_file(path(c.source), broken);
        const run_result check = run_utf8({"--check", "--brief", "gb", c.source});
        EXPECT_EQ(check.out, c.source + ": FAILED\n" + summary(0, 1, 0, 0, 0));
        const run_result derived = run_utf8({"gb", c.source});
        EXPECT_TRUE(derived.out.starts_with(banner + "outROM: " + c.derived + "\nOpening file: \"" + c.source + "\"\n"))
            << derived.out;
        EXPECT_TRUE(derived.out.ends_with("\nWriting ROM file \"" + c.derived + "\"\n")) << derived.out;
        EXPECT_EQ(read_file(path(c.derived)), good) << c.source;
        const ino_t before = inode_of(path(c.source));
        const run_result in_place = run_utf8({"gb", c.source, c.source});
        EXPECT_EQ(in_place.status, 0) << in_place.out;
        EXPECT_EQ(read_file(path(c.source)), good) << c.source;
        EXPECT_EQ(inode_of(path(c.source)), before) << c.source;
    }
    EXPECT_EQ(list_dir(dir).size(), 5u);  // with the fixture's game.gb
}

TEST_F(windows, derived_names_follow_backslashes_and_drive_prefixes) {
    ASSERT_EQ(::mkdir(path("roms.old").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(path("roms").c_str(), 0755), 0);
    write_file(path("roms.old/game"), broken);
    write_file(path("roms/.gb"), broken);
    write_file(path("game.gb"), broken);
    struct derived_case {
        std::string source, output, file;  // file: where the output lands, as a Unix path here
    };
    const std::string absolute = windows_path(dir) + "\\roms.old\\game";
    const derived_case cases[] = {
        {"roms.old\\game", "roms.old\\game_fixed", "roms.old/game_fixed"},
        {absolute, absolute + "_fixed", "roms.old/game_fixed"},
        {"roms\\.gb", "roms\\.gb_fixed", "roms/.gb_fixed"},
        // Drive-relative: the working directory of drive Z:, which is ours.
        {"Z:game.gb", "Z:game_fixed.gb", "game_fixed.gb"},
    };
    for (const derived_case& c : cases) {
        const run_result r = run({"gb", c.source});
        EXPECT_TRUE(r.out.starts_with(banner + "outROM: " + c.output + "\n")) << r.out;
        EXPECT_TRUE(r.out.ends_with("\nWriting ROM file \"" + c.output + "\"\n")) << r.out;
        EXPECT_EQ(read_file(path(c.file)), good) << c.source;
        ::unlink(path(c.file).c_str());
    }
}

TEST_F(windows, a_read_only_output_is_a_write_failure_that_changes_nothing) {
    write_file(path("game.gb"), broken);
    const bytes old = broken;  // a copy made before, which the run would replace
    write_file(path("old.gb"), old);
    ASSERT_EQ(::chmod(path("old.gb").c_str(), 0444), 0);
    const run_result r = run({"gb", "game.gb", "old.gb"});
    EXPECT_TRUE(ends_with_write_error(r.out, "old.gb", ""));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(path("old.gb")), old);
    EXPECT_EQ(read_file(path("game.gb")), broken);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"game.gb", "old.gb"}));
}

TEST_F(windows, an_existing_output_is_replaced) {
    write_file(path("game.gb"), broken);
    write_file(path("old.gb"), broken);  // a copy made before
    const run_result r = run({"gb", "game.gb", "old.gb"});
    EXPECT_TRUE(r.out.ends_with("\nWriting ROM file \"old.gb\"\n")) << r.out;
    EXPECT_EQ(read_file(path("old.gb")), good);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"game.gb", "old.gb"}));
}

// A device is no file to lose: written to as ever, while a file of notes
// at the output is refused.
TEST_F(windows, a_device_is_written_to_and_a_file_that_holds_no_rom_is_refused) {
    write_file(path("game.gb"), broken);
    const run_result device = run({"gb", "game.gb", "NUL"});
    EXPECT_TRUE(device.out.ends_with("\nWriting ROM file \"NUL\"\n")) << device.out;
    EXPECT_EQ(device.status, 0);
    const std::string notes = "Level 3: behind the waterfall.\r\n";
    write_file(path("out.gb"), bytes(notes.begin(), notes.end()));
    const run_result r = run({"gb", "game.gb", "out.gb"});
    EXPECT_TRUE(ends_with_write_error(r.out, "out.gb", "it holds another file; name a new one or remove it first"))
        << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(path("out.gb")), bytes(notes.begin(), notes.end()));
}

TEST_F(windows, a_fix_in_place_keeps_the_file_itself) {
    // Large enough to be mapped, which Windows maps copy-on-write.
    bytes big_good = gb_image(2 << 20);
    bytes big_broken = big_good;
    big_broken[0x14D] ^= 0x01;
    big_broken[0x14F] ^= 0x01;
    for (const auto& [name, good_image, broken_image] :
         {std::tuple<std::string, const bytes&, const bytes&>{"game.gb", good, broken}, {"big.gb", big_good, big_broken}}) {
        write_file(path(name), broken_image);
        const ino_t before = inode_of(path(name));
        const run_result r = run({"gb", name, name});
        EXPECT_TRUE(r.out.ends_with("\nWriting ROM file \"" + name + "\"\n")) << r.out;
        EXPECT_EQ(read_file(path(name)), good_image) << name;
        EXPECT_EQ(inode_of(path(name)), before) << name;
    }
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"big.gb", "game.gb"}));
}

TEST_F(windows, wildcards_become_the_sorted_files_of_their_directory) {
    // With the fixture's broken game.gb.
    for (const std::string name :
         {"b.gb", "A.gb", "c.GB", "notes.txt", "sub/x.gb", "sub/y.gb", "case/B.gb", "case/a.gb"}) {
        ::mkdir(path("sub").c_str(), 0755);
        ::mkdir(path("case").c_str(), 0755);
        write_file(path(name), good);
    }
    ASSERT_EQ(::mkdir(path("d.gb").c_str(), 0755), 0);  // a matching folder stands for its files: none
    struct pattern_case {
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    const pattern_case cases[] = {
        {{"*.gb"}, "A.gb: OK\nb.gb: OK\nc.GB: OK\ngame.gb: FAILED\n" + summary(3, 1, 0, 0, 0), 1},
        {{"?.gb", "game.gb"}, "A.gb: OK\nb.gb: OK\nc.GB: OK\ngame.gb: FAILED\n" + summary(3, 1, 0, 0, 0), 1},
        {{"sub\\*"}, "sub\\x.gb: OK\nsub\\y.gb: OK\n" + summary(2, 0, 0, 0, 0), 0},
        {{"sub/?.gb"}, "sub/x.gb: OK\nsub/y.gb: OK\n" + summary(2, 0, 0, 0, 0), 0},
        // A folder among the matches stands for its files, in byte order.
        {{"s*", "c.*"}, "sub\\x.gb: OK\nsub\\y.gb: OK\nc.GB: OK\n" + summary(3, 0, 0, 0, 0), 0},
        // Without regard to case: not B before a, as a plain ordinal order would have it.
        {{"case\\*"}, "case\\a.gb: OK\ncase\\B.gb: OK\n" + summary(2, 0, 0, 0, 0), 0},
        {{windows_path(dir) + "\\sub\\x.*"}, windows_path(dir) + "\\sub\\x.gb: OK\n" + summary(1, 0, 0, 0, 0), 0},
        // A pattern that matches nothing stays as it stands.
        {{"*.zzz", "A.gb"}, "*.zzz: UNREADABLE\nA.gb: OK\n" + summary(1, 0, 0, 0, 1), 2},
        // One that matches an empty folder alone stands for the folder's files: none.
        {{"d.*", "A.gb"}, "A.gb: OK\n" + summary(1, 0, 0, 0, 0), 0},
    };
    for (const pattern_case& c : cases) {
        std::vector<std::string> args{"--check", "--brief", "gb"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result r = run(args);
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.status, c.status) << c.args[0];
    }

    // The sources of the sources-alone form are expanded too.
    const run_result sources = run({"?.gb"});
    EXPECT_TRUE(sources.out.starts_with(banner + "outROM: A_fixed.gb\nOpening file: \"A.gb\"\n")) << sources.out;
    EXPECT_TRUE(sources.out.ends_with("\nProcessed 3 files: 0 written, 3 unchanged, 0 NO HEADER, 0 ERROR\n"))
        << sources.out;
    EXPECT_EQ(run({"*.zzz"}).out, banner + usage_text("Invalid number of arguments. "));

    // A console key, the source of a named console and an explicit output
    // are never expanded: `gb *.gb` must not take a second match for the output.
    const run_result key = run({"--check", "--brief", "g?", "A.gb"});
    EXPECT_EQ(key.out, banner + usage_text("\nUnknown console: \"g?\"\n"));
    const run_result source = run({"gb", "?.gb"});
    EXPECT_EQ(source.out, banner + "outROM: ?_fixed.gb\nOpening file: \"?.gb\"\nError opening file!\n");
    EXPECT_EQ(source.status, 1);
    const run_result output = run({"gb", "game.gb", "?.gb"});
    EXPECT_EQ(output.out.find("Writing ROM file \"A.gb\""), std::string::npos) << output.out;
    for (const std::string name : {"A.gb", "b.gb", "c.GB"}) EXPECT_EQ(read_file(path(name)), good) << name;
    EXPECT_EQ(read_file(path("game.gb")), broken);
}

TEST_F(windows, json_lines_give_the_utf16_arguments_as_utf8) {
    write_file(path("ゲーム.gb"), good);
    const std::string fields = "[{\"field\":\"header checksum\",\"offset\":333,\"stored\":" +
                               std::to_string(good[0x14D]) + ",\"computed\":" + std::to_string(good[0x14D]) +
                               "},{\"field\":\"checksum\",\"offset\":334,\"stored\":" +
                               std::to_string(good[0x14E] << 8 | good[0x14F]) +
                               ",\"computed\":" + std::to_string(good[0x14E] << 8 | good[0x14F]) + "}]";
    std::string absolute_json;
    for (const char c : windows_path(dir) + "\\ゲーム.gb") {
        if (c == '\\') absolute_json += '\\';
        absolute_json += c;
    }
    const run_result r = run_utf8({"--check", "--json", "auto", "ゲーム.gb", windows_path(dir) + "\\ゲーム.gb"});
    EXPECT_EQ(r.out, "{\"file\":\"ゲーム.gb\",\"verdict\":\"OK\",\"reason\":null,\"console\":\"gb\",\"layout\":\"plain\",\"notes\":[],\"fields\":" +
                         fields + "}\n{\"file\":\"" + absolute_json +
                         "\",\"verdict\":\"OK\",\"reason\":null,\"console\":\"gb\",\"layout\":\"plain\",\"notes\":[],\"fields\":" + fields + "}\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(windows, a_run_with_input_from_a_pipe_never_waits_for_enter) {
    run_options piped;
    piped.input_from_pipe = true;
    piped.timeout_ms = 60000;
    // A double-click (no argument) and a dropped file, but from a pipe.
    const run_result usage = run({}, piped);
    EXPECT_EQ(usage.out, banner + usage_text("Invalid number of arguments. "));
    EXPECT_EQ(usage.status, 2);
    const run_result dropped = run({windows_path(dir) + "\\game.gb"}, piped);
    EXPECT_TRUE(dropped.out.ends_with("\nWriting ROM file \"" + windows_path(dir) + "\\game_fixed.gb\"\n")) << dropped.out;
    EXPECT_EQ(dropped.status, 0);
    EXPECT_EQ(read_file(path("game_fixed.gb")), good);
}

}  // namespace
