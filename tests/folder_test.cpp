// A directory among the files of check mode or the sources alone stands for
// every regular file below it, in byte order of the names, listed before the
// first file is opened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image_builders.hpp"
#include "support.hpp"

namespace {

using namespace test;

// The separator the tool puts between a directory and the names below it.
std::string separator() { return windows_target() ? "\\" : "/"; }

// The names joined by the tool's separator.
std::string joined(std::initializer_list<std::string> names) {
    std::string path;
    for (const std::string& name : names) {
        if (!path.empty()) path += separator();
        path += name;
    }
    return path;
}

class folders : public scratch_test {
  protected:
    void SetUp() override {
        scratch_test::SetUp();
        for (const char* folder : {"roms", "roms/a", "roms/b", "roms/b/deep", "roms/empty"})
            ASSERT_EQ(::mkdir(path(folder).c_str(), 0755), 0);
        // Byte order, not the order of a locale or of case: upper case, then
        // "_", then lower case, then the bytes of UTF-8; "a" before "a.gb",
        // and a folder entered where its name falls.
        write_file(path("roms/a.gb"), good);
        write_file(path("roms/B.gb"), broken);
        write_file(path("roms/_x.gb"), good);
        write_file(path("roms/\xc3\xa9.gb"), good);
        write_file(path("roms/a/z.gb"), broken);
        write_file(path("roms/b/deep/notes.txt"), bytes(0x100, 0));  // too short for any header
        write_file(path("roms/b/c.gb"), good);
    }
    const bytes good = gb_image();
    const bytes broken = spoilt(gb_image(), 0x14F);
};

TEST_F(folders, a_folder_stands_for_every_file_below_it_in_byte_order) {
    const std::string listing =
        "B.gb: FAILED\n_x.gb: OK\na/z.gb: FAILED\na.gb: OK\nb/c.gb: OK\nb/deep/notes.txt: NO HEADER\n"
        "\xc3\xa9.gb: OK\n";
    // Each line of the listing, below the folder as it was named.
    auto below = [&](const std::string& folder) {
        std::string out;
        bool line_start = true;
        for (const char c : listing) {
            if (line_start) out += folder;
            line_start = c == '\n';
            if (c == '/')
                out += separator();
            else
                out += c;
        }
        return out;
    };
    const std::string all = summary(4, 2, 0, 1, 0);
    struct folder_case {
        std::vector<std::string> args;
        std::string out;
    };
    const folder_case cases[] = {
        {{"roms"}, below("roms" + separator()) + all},
        // A folder named with its separator gets no second one.
        {{"roms/"}, below("roms/") + all},
        {{"./roms"}, below("./roms" + separator()) + all},
        // With files around it, in the order given.
        {{"roms/a.gb", joined({"roms", "b"}), "roms/a.gb"},
         "roms/a.gb: OK\n" + joined({"roms", "b", "c.gb"}) + ": OK\n" +
             joined({"roms", "b", "deep", "notes.txt"}) + ": NO HEADER\nroms/a.gb: OK\n" +
             summary(3, 0, 0, 1, 0)},
        // An empty folder adds nothing, alone or among others.
        {{"roms/empty"}, summary(0, 0, 0, 0, 0)},
        {{"roms/empty/", joined({"roms", "a"})}, joined({"roms", "a", "z.gb"}) + ": FAILED\n" + summary(0, 1, 0, 0, 0)},
    };
    for (const folder_case& c : cases) {
        std::vector<std::string> args{"--check", "--brief", "gb"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result r = run(args);
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, "") << c.args[0];
        EXPECT_EQ(r.status, c.out == summary(0, 0, 0, 0, 0) ? 0 : 1) << c.args[0];
    }

    // The full report and the JSON lines name the same paths.
    const run_result full = run({"--check", "gb", joined({"roms", "a"})});
    EXPECT_TRUE(full.out.starts_with(banner + "Opening file: \"" + joined({"roms", "a", "z.gb"}) + "\"\n"))
        << full.out;
    EXPECT_TRUE(full.out.ends_with("\nCheck FAILED: 1 checksum field differs\n" + summary(0, 1, 0, 0, 0)))
        << full.out;
    EXPECT_EQ(run({"--check", "gb", "roms/empty/"}).out, banner + summary(0, 0, 0, 0, 0));
    const run_result json = run({"--check", "--json", "auto", joined({"roms", "b"})});
    const std::string escaped_separator = windows_target() ? "\\\\" : "/";
    EXPECT_TRUE(
        json.out.starts_with("{\"file\":\"roms" + escaped_separator + "b" + escaped_separator + "c.gb\""))
        << json.out;
    EXPECT_NE(json.out.find("\n{\"file\":\"roms" + escaped_separator + "b" + escaped_separator + "deep" +
                            escaped_separator + "notes.txt\""),
              std::string::npos)
        << json.out;
    EXPECT_EQ(run({"--check", "--json", "auto", "roms/empty"}).out, "");

    // In the normal form a folder is the source it always was: unreadable.
    const run_result source = run({"gb", "roms", "out.gb"});
    EXPECT_EQ(source.out, banner + "Opening file: \"roms\"\nError reading file!\n");
    EXPECT_TRUE(explains_unreadable(source.err, {{"roms", "Is a directory"}}));
    EXPECT_EQ(source.status, 1);
    EXPECT_FALSE(exists(path("out.gb")));
}

TEST_F(folders, a_dropped_folder_is_the_drop_of_every_file_in_it) {
    // As if each file had been named, in the folder's order.
    const std::vector<std::string> files{
        joined({"roms", "B.gb"}),       joined({"roms", "_x.gb"}),
        joined({"roms", "a", "z.gb"}),  joined({"roms", "a.gb"}),
        joined({"roms", "b", "c.gb"}),  joined({"roms", "b", "deep", "notes.txt"}),
        joined({"roms", "\xc3\xa9.gb"})};
    const run_result named = run(files);
    for (const char* written : {"roms/B_fixed.gb", "roms/a/z_fixed.gb"}) {
        EXPECT_EQ(read_file(path(written)), good) << written;
        ::unlink(path(written).c_str());
    }
    const run_result dropped = run({"roms"});
    EXPECT_EQ(dropped.out, named.out);
    EXPECT_TRUE(dropped.out.ends_with("\nProcessed 7 files: 2 written, 4 unchanged, 1 NO HEADER, 0 ERROR\n"))
        << dropped.out;
    EXPECT_EQ(dropped.status, 0);
    EXPECT_EQ(read_file(path("roms/B_fixed.gb")), good);
    EXPECT_EQ(read_file(path("roms/a/z_fixed.gb")), good);
    EXPECT_EQ(list_dir(path("roms")), (std::vector<std::string>{"B.gb", "B_fixed.gb", "_x.gb", "a", "a.gb",
                                                                "b", "empty", "\xc3\xa9.gb"}));
    // The copies it wrote were not there when the folder was listed; a
    // second drop finds them, sound.
    const run_result again = run({"roms"});
    EXPECT_TRUE(again.out.ends_with("\nProcessed 9 files: 2 written, 6 unchanged, 1 NO HEADER, 0 ERROR\n"))
        << again.out;

    // An empty folder dropped alone says that it held nothing.
    const run_result empty = run({"roms/empty"});
    EXPECT_EQ(empty.out, banner + "\nProcessed 0 files: 0 written, 0 unchanged, 0 NO HEADER, 0 ERROR\n");
    EXPECT_EQ(empty.status, 0);
    // A folder first, then a file: every argument a source.
    const run_result mixed = run({joined({"roms", "b"}), "roms/a.gb"});
    EXPECT_TRUE(mixed.out.starts_with(banner + "outROM: " + joined({"roms", "b", "c_fixed.gb"}) + "\n"))
        << mixed.out;
    EXPECT_TRUE(mixed.out.ends_with("\nProcessed 3 files: 0 written, 2 unchanged, 1 NO HEADER, 0 ERROR\n"))
        << mixed.out;
}

TEST_F(folders, links_to_files_count_and_links_to_folders_are_not_followed) {
    if (windows_target()) GTEST_SKIP() << "symbolic links are made here as POSIX links";
    ASSERT_EQ(::symlink("a", path("roms/link_to_a").c_str()), 0);     // not followed: a loop-free walk
    ASSERT_EQ(::symlink("..", path("roms/b/up").c_str()), 0);         // would loop
    ASSERT_EQ(::symlink("a/z.gb", path("roms/link.gb").c_str()), 0);  // a file
    ASSERT_EQ(::symlink("missing", path("roms/dangling.gb").c_str()), 0);
    ASSERT_EQ(::mkfifo(path("roms/b/pipe.gb").c_str(), 0644), 0);  // no regular file: left out, not waited on
    const run_result r = run({"--check", "--brief", "gb", "roms"});
    EXPECT_EQ(r.out,
              "roms/B.gb: FAILED\nroms/_x.gb: OK\nroms/a/z.gb: FAILED\nroms/a.gb: OK\nroms/b/c.gb: OK\n"
              "roms/b/deep/notes.txt: NO HEADER\nroms/link.gb: FAILED\nroms/\xc3\xa9.gb: OK\n" +
                  summary(4, 3, 0, 1, 0));
    EXPECT_EQ(r.status, 1);
    // A link named on the command line is the folder it names.
    ASSERT_EQ(::symlink("roms/a", path("to_a").c_str()), 0);
    EXPECT_EQ(run({"--check", "--brief", "gb", "to_a"}).out, "to_a/z.gb: FAILED\n" + summary(0, 1, 0, 0, 0));
}

TEST_F(folders, a_folder_that_cannot_be_listed_is_reported_as_unreadable) {
    if (windows_target()) GTEST_SKIP() << "permission bits are POSIX ones";
    run_options o;
    o.unprivileged = true;
    const uid_t user = ::geteuid() == 0 ? unprivileged_id : ::geteuid();
    for (const char* p : {"", "roms", "roms/a", "roms/b", "roms/b/deep", "roms/empty"})
        ASSERT_EQ(::chown(path(p).c_str(), user, user), 0) << p;
    if (run({"--version"}, o).status != 0)
        GTEST_SKIP() << "the tool cannot be started as an unprivileged user here";
    ASSERT_EQ(::chmod(path("roms/b").c_str(), 0), 0);
    const run_result r = run({"--check", "--brief", "gb", "roms"}, o);
    ::chmod(path("roms/b").c_str(), 0755);
    EXPECT_EQ(r.out,
              "roms/B.gb: FAILED\nroms/_x.gb: OK\nroms/a/z.gb: FAILED\nroms/a.gb: OK\nroms/b: UNREADABLE\n"
              "roms/\xc3\xa9.gb: OK\n" +
                  summary(3, 2, 0, 0, 1));
    EXPECT_EQ(r.err, "headerwright: roms/b: Permission denied\n");
    EXPECT_EQ(r.status, 2);
}

}  // namespace
