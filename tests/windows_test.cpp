// The Windows build under Wine: Unicode file names, Windows paths for the
// derived output name, and its write-back.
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
    EXPECT_EQ(r.out, "BEHOLD! THE HEADERWRIGHT!!\r\nv1.0.2 by: Quennick\r\nBuild date: 2022.08.24\r\n\r\n");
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
        EXPECT_EQ(check.out, c.source + ": FAILED\n" + summary(0, 1, 0, 0));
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
    const bytes old(64, 0xAA);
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
    write_file(path("old.gb"), bytes(64, 0xAA));
    const run_result r = run({"gb", "game.gb", "old.gb"});
    EXPECT_TRUE(r.out.ends_with("\nWriting ROM file \"old.gb\"\n")) << r.out;
    EXPECT_EQ(read_file(path("old.gb")), good);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"game.gb", "old.gb"}));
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

}  // namespace
