// What the write-back keeps on POSIX systems: permission bits, the creation
// mode, symbolic links, the inode of a file fixed in place, and a file size
// limit that cuts a write short.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "write_back_fixture.hpp"

namespace {

using namespace test;

// A newly created file would not get mode 0604 under a common umask such as 022. Together with the
// inode it shows that the file itself was written to, and no new one renamed over it.
TEST_F(write_back, output_equal_to_source_repairs_the_source_in_place) {
    ::chmod(path("game.gb").c_str(), 0604);
    const ino_t before = inode_of(path("game.gb"));
    const run_result r = run({"gb", "game.gb", "game.gb"});
    EXPECT_TRUE(r.out.ends_with("Updating data\n\nWriting ROM file \"game.gb\"\n")) << r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path("game.gb")), good);
    EXPECT_EQ(inode_of(path("game.gb")), before);
    EXPECT_EQ(mode_of(path("game.gb")) & 07777, 0604u);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.gb"});
}

TEST_F(write_back, an_output_the_user_may_not_write_is_not_replaced) {
    // As root the tool runs as nobody, who owns the directory, as a user
    // owns the folder of their ROMs.
    const bool as_root = ::geteuid() == 0;
    run_options o;
    o.unprivileged = true;
    const uid_t user = as_root ? unprivileged_id : ::geteuid();
    ASSERT_EQ(::chown(dir.c_str(), user, user), 0);
    ASSERT_EQ(::chown(path("game.gb").c_str(), user, user), 0);
    if (run({"--version"}, o).status != 0)
        GTEST_SKIP() << "the tool cannot be started as an unprivileged user here (its build directory is not open to nobody)";
    struct locked_case {
        const char* output;
        mode_t mode;
        bool other_owner;
    };
    const locked_case cases[] = {
        {"old.gb", 0444, false},
        {"theirs.gb", 0644, true},  // another user's file, in our directory
        {"game.gb", 0444, false},   // a repair in place
    };
    for (const locked_case& c : cases) {
        if (c.other_owner && !as_root) continue;  // only root can give a file away
        // An older copy of the game, which the tool would replace if it could.
        const bytes before = broken;
        write_file(path(c.output), before);
        ASSERT_EQ(::chown(path(c.output).c_str(), c.other_owner ? 0 : user, c.other_owner ? 0 : user), 0);
        ASSERT_EQ(::chmod(path(c.output).c_str(), c.mode), 0);
        const run_result r = run({"gb", "game.gb", c.output}, o);
        EXPECT_TRUE(r.out.ends_with("Updating data\n\nError writing ROM file \"" + std::string(c.output) +
                                    "\": Permission denied\n"))
            << c.output << "\n" << r.out;
        EXPECT_EQ(r.status, 1) << c.output;
        EXPECT_EQ(read_file(path(c.output)), before) << c.output;
        EXPECT_EQ(mode_of(path(c.output)) & 07777, c.mode) << c.output;
        ::chmod(path(c.output).c_str(), 0644);
    }
    // Root may, as with cp.
    if (as_root) {
        ASSERT_EQ(::chmod(path("old.gb").c_str(), 0444), 0);
        EXPECT_EQ(run({"gb", "game.gb", "old.gb"}).status, 0);
        EXPECT_EQ(read_file(path("old.gb")), good);
    }
    const std::vector<std::string> left = list_dir(dir);
    for (const std::string& name : left) EXPECT_FALSE(name.starts_with(".headerwright-")) << name;
}

TEST_F(write_back, a_new_output_gets_the_plain_creation_mode) {
    // The tool inherits this mask, and 0666 & ~027 is 0640. The old mask is put back before the
    // checks, since it holds for the whole test process.
    const mode_t old_mask = ::umask(027);
    const run_result r = run({"gb", "game.gb", "new.gb"});
    ::umask(old_mask);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path("new.gb")), good);
    EXPECT_EQ(mode_of(path("new.gb")) & 07777, 0640u);
    EXPECT_EQ(read_file(path("game.gb")), broken);
}

TEST_F(write_back, an_existing_output_is_replaced_and_keeps_its_mode) {
    write_file(path("old.gb"), broken);  // a copy made before
    ::chmod(path("old.gb").c_str(), 0751);
    const run_result r = run({"gb", "game.gb", "old.gb"});
    EXPECT_TRUE(r.out.ends_with("\nWriting ROM file \"old.gb\"\n")) << r.out;
    EXPECT_EQ(read_file(path("old.gb")), good);
    EXPECT_EQ(mode_of(path("old.gb")) & 07777, 0751u);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"game.gb", "old.gb"}));
}

TEST_F(write_back, a_symbolic_link_keeps_pointing_at_its_target_which_gets_the_content) {
    ASSERT_EQ(::mkdir(path("real").c_str(), 0755), 0);
    write_file(path("real/target.gb"), broken);
    ASSERT_EQ(::symlink("real/target.gb", path("link.gb").c_str()), 0);
    const run_result r = run({"gb", "game.gb", "link.gb"});
    EXPECT_TRUE(r.out.ends_with("\nWriting ROM file \"link.gb\"\n")) << r.out;
    EXPECT_TRUE(S_ISLNK(mode_of(path("link.gb"))));
    EXPECT_EQ(read_file(path("real/target.gb")), good);
    EXPECT_EQ(list_dir(path("real")), std::vector<std::string>{"target.gb"});
}

TEST_F(write_back, a_relative_link_in_another_directory_is_resolved_from_that_directory) {
    ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
    write_file(path("sub/target.gb"), broken);
    ASSERT_EQ(::symlink("target.gb", path("sub/link.gb").c_str()), 0);
    const run_result r = run({"gb", "game.gb", "sub/link.gb"});
    EXPECT_TRUE(r.out.ends_with("\nWriting ROM file \"sub/link.gb\"\n")) << r.out;
    EXPECT_EQ(read_file(path("sub/target.gb")), good);
    EXPECT_TRUE(S_ISLNK(mode_of(path("sub/link.gb"))));
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"game.gb", "sub"}));
}

// The two names differ but lead to one file, so this is a repair of the source, and the link must
// survive it.
TEST_F(write_back, a_link_to_the_source_repairs_the_source) {
    ASSERT_EQ(::symlink("game.gb", path("alias.gb").c_str()), 0);
    const run_result r = run({"gb", "game.gb", "alias.gb"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path("game.gb")), good);
    EXPECT_TRUE(S_ISLNK(mode_of(path("alias.gb"))));
}

TEST_F(write_back, a_plain_copy_is_refused_over_its_source_by_any_name) {
    // The same file as the source, by a link or a second name: never patched
    // with a copy of another layout.
    const bytes smc = with_copier_header(spoilt(snes_image(0x40000, 0x7F00, 0x20, 0x08), 0x7FDE));
    write_file(path("game.smc"), smc);
    ASSERT_EQ(::symlink("game.smc", path("alias.sfc").c_str()), 0);
    // A hard link has no target to resolve: the file's identity, not its path, tells that
    // second.sfc is the source.
    ASSERT_EQ(::link(path("game.smc").c_str(), path("second.sfc").c_str()), 0);
    const ino_t before = inode_of(path("game.smc"));
    for (const std::string output : {"alias.sfc", "second.sfc"}) {
        const run_result r = run({"--plain", "snes", "game.smc", output});
        const std::string reason = "a plain copy is never written over its source; name another output";
        EXPECT_TRUE(r.out.ends_with("\nError writing ROM file \"" + output + "\": " + reason + "\n")) << r.out;
        EXPECT_EQ(r.err, "headerwright: " + output + ": " + reason + "\n");
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(read_file(path("game.smc")), smc);
    EXPECT_EQ(inode_of(path("game.smc")), before);
    EXPECT_TRUE(S_ISLNK(mode_of(path("alias.sfc"))));
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"alias.sfc", "game.gb", "game.smc", "second.sfc"}));
}

TEST_F(write_back, a_write_cut_short_by_the_file_size_limit_leaves_nothing_behind) {
    // A new output that cannot grow past 4 KiB.
    const run_result r = run({"gb", "game.gb", "out.gb"}, with_file_size_limit(4096));
    // With a limit set SIGXFSZ is ignored, so the write fails with an error the tool can report
    // instead of a signal that kills it. The limit is on files, so the message still gets through
    // the pipe.
    EXPECT_TRUE(ends_with_write_error(r.out, "out.gb", "File too large"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.gb"});
    // The source itself, where no byte may be written at all.
    const run_result in_place = run({"gb", "game.gb", "game.gb"}, with_file_size_limit(0));
    // The wrong byte is at 0x14E, within the first 4 KiB, so the limit used above could let its
    // repair through; 0 refuses even the first byte.
    EXPECT_TRUE(ends_with_write_error(in_place.out, "game.gb", "File too large"));
    EXPECT_EQ(in_place.status, 1);
    EXPECT_EQ(read_file(path("game.gb")), broken);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.gb"});
}

}  // namespace
