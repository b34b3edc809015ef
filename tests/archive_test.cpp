// ROMs inside .zip and .gz files: each member is judged as a file holding
// its bytes would be, under the name ARCHIVE/MEMBER; a repaired member is
// written plain beside the archive, and the archive itself never changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "cli/output_name.hpp"
#include "image_builders.hpp"
#include "sources/sources.hpp"
#include "support.hpp"

namespace {

using namespace test;

// The members the tests share: two images that fail their check and one that passes, so a report
// that mixes up members or consoles shows. The damage sits in the stored checksum, which a repair
// can put right.
const bytes broken_gb = spoilt(gb_image(), 0x14F);
const bytes good_gba = gba_image();
const bytes broken_md = spoilt(md_image(0x8000), 0x18F);

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the searched
    // text, or equals it as out.md does below, cannot loop for ever. The searched text must not be
    // empty: it would match at every position and the loop would not end.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// Fixture that remembers each archive it writes, so that a test can ask after a run whether one of
// them was touched. Bytes and time stamp are both compared, as a rewrite with equal bytes would
// show in the time alone. Archives written with plain write_file are not watched.
class archives : public scratch_test {
  protected:
    // Writes an archive whose time stamp is an hour old, so that a rewrite would show.
    void write_archive(const std::string& name, const bytes& contents) {
        write_file(path(name), contents);
        // Access time first, then modification time. The stamp is a fixed moment in the past, and
        // its fraction of a second catches a rewrite that restores whole seconds only.
        struct timespec times[2] = {{1'700'000'000, 123'000'000}, {1'700'000'000, 123'000'000}};
        // A failed ASSERT returns from this helper alone: the archive is then not recorded and the
        // test body goes on.
        ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
        kept.push_back({name, contents});
    }
    // Every archive written so far is byte for byte and to the nanosecond as it was.
    void expect_archives_unchanged(const std::string& after) {
        for (const auto& [name, contents] : kept) {
            EXPECT_EQ(read_file(path(name)), contents) << name << " after " << after;
            struct stat st {};
            // Without a stat result the times below would mean nothing, so the remaining archives
            // are skipped too.
            ASSERT_EQ(::stat(path(name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mtim.tv_sec, 1'700'000'000) << name << " after " << after;
            EXPECT_EQ(st.st_mtim.tv_nsec, 123'000'000) << name << " after " << after;
        }
    }
    // The same files laid out plain under `folder`, each at the path its
    // member is named by (a directory standing for the archive).
    void write_plain(const std::string& folder, const std::string& name, const bytes& contents) {
        // An archive's name becomes a directory here: for set.zip/sub/a.gba both set.zip and sub
        // are created under the folder.
        std::filesystem::create_directories(std::filesystem::path(path(folder + "/" + name)).parent_path());
        write_file(path(folder + "/" + name), contents);
    }
    // Name and expected contents in the order written. GoogleTest builds a new fixture for each
    // test, so the list starts empty.
    std::vector<std::pair<std::string, bytes>> kept;
};

TEST_F(archives, each_member_is_judged_as_a_file_of_its_bytes_in_every_form) {
    const bytes inner = zip_file({{"x.gb", broken_gb}});
    write_archive("set.zip", zip_file({
                                 {"b.gb", broken_gb},            // stored
                                 {"sub/", {}},                   // a directory: no member
                                 {"sub/a.gba", good_gba, true},  // deflated, in a subfolder
                                 {"sub/deeper/game.md", broken_md, true},
                             }));
    // A zip in a zip is a member like any other.
    write_archive("nest.zip", zip_file({{"inner.zip", inner}}));
    write_archive("game.md.gz", gzip_file(broken_md));
    // A multi-member gzip file is its members' bytes end to end.
    bytes halves = gzip_file(bytes(broken_gb.begin(), broken_gb.begin() + 0x3000));
    const bytes second = gzip_file(bytes(broken_gb.begin() + 0x3000, broken_gb.end()));
    halves.insert(halves.end(), second.begin(), second.end());
    write_archive("halves.gb.gz", halves);
    ASSERT_EQ(::mkdir(path("zipped").c_str(), 0755), 0);
    write_archive("zipped/empty.zip", zip_file({}));

    write_plain("plain", "set.zip/b.gb", broken_gb);
    write_plain("plain", "set.zip/sub/a.gba", good_gba);
    write_plain("plain", "set.zip/sub/deeper/game.md", broken_md);
    write_plain("plain", "game.md.gz", broken_md);
    write_plain("plain", "halves.gb.gz", broken_gb);
    const std::vector<std::string> members = {"set.zip/b.gb", "set.zip/sub/a.gba",
                                              "set.zip/sub/deeper/game.md", "game.md.gz", "halves.gb.gz"};

    const std::vector<std::vector<std::string>> forms = {
        {"--check", "auto"}, {"--check", "--brief", "auto"}, {"--check", "--json", "auto"}, {"--check", "gb"},
        {"--info", "auto"},  {"--info", "--json", "auto"},
    };
    for (const std::vector<std::string>& form : forms) {
        std::vector<std::string> zipped = form, plain = form;
        for (const char* archive : {"set.zip", "game.md.gz", "halves.gb.gz"}) zipped.push_back(archive);
        plain.insert(plain.end(), members.begin(), members.end());
        const run_result by_member = run(zipped);
        const run_result by_file = run(plain, in_dir(path("plain")));
        const std::string label = form[0] + " " + form[1];
        EXPECT_EQ(by_member.out, by_file.out) << label;
        EXPECT_EQ(by_member.err, by_file.err) << label;
        EXPECT_EQ(by_member.status, by_file.status) << label;
        expect_archives_unchanged(label);
    }
    const run_result brief = run({"--check", "--brief", "auto", "set.zip", "nest.zip"});
    EXPECT_EQ(
        brief.out,
        "set.zip/b.gb: FAILED [gb]\nset.zip/sub/a.gba: OK [gba]\nset.zip/sub/deeper/game.md: FAILED [md]\n"
        "nest.zip/inner.zip: NO HEADER\n" +
            summary(1, 2, 0, 1, 0));
    // An archive with no file in it has its line, which says so.
    const run_result empty = run({"--check", "--brief", "auto", "zipped"});
    // The folder's file, joined by the separator of the system tested.
    const std::string in_folder = windows_target() ? "zipped\\empty.zip" : "zipped/empty.zip";
    EXPECT_EQ(empty.out, in_folder + ": UNREADABLE\n" + summary(0, 0, 0, 0, 1));
    EXPECT_TRUE(explains_unreadable(empty.err, {{in_folder, "it holds no files"}}));
    EXPECT_EQ(empty.status, 2);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"game.md.gz", "halves.gb.gz", "nest.zip", "plain",
                                                       "set.zip", "zipped"}));
}

// The archive is small, so its records must be followed because they are there and not because a
// size calls for them. One member is stored and one deflated, to reach both ways of reading the
// bytes.
TEST_F(archives, zip64_records_are_honoured) {
    write_archive("big.zip", zip_file({{"a.gb", broken_gb}, {"b.gba", good_gba, true}}, true));
    const run_result r = run({"--check", "--brief", "auto", "big.zip"});
    EXPECT_EQ(r.out, "big.zip/a.gb: FAILED [gb]\nbig.zip/b.gba: OK [gba]\n" + summary(1, 1, 0, 0, 0));
    // One failed member is enough for the whole run to end with 1.
    EXPECT_EQ(r.status, 1);
    expect_archives_unchanged("--check");
}

TEST_F(archives, what_cannot_be_read_is_unreadable_with_its_reason_and_the_run_goes_on) {
    const std::string damaged = "the archive is damaged";
    const std::string deflate64 = "compression method Deflate64 is not supported";
    write_archive("mixed.zip", zip_file({
                                   {"crc.gb", broken_gb, true, 0, -1, 0x12345678},
                                   {"deflate64.gb", broken_gb, false, 0, 9},
                                   {"secret.gb", broken_gb, false, 0x0001},
                                   {"short.gb", broken_gb, true, 0, -1, -1, 0x7000},
                                   // A member that says 4 GiB in a small archive.
                                   {"huge.gb", broken_gb, true, 0, -1, -1, std::int64_t{1} << 32},
                                   {"good.gba", good_gba, true},
                               }));
    // The signatures alone: archives cut short.
    write_archive("game.7z", {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0, 4});
    write_archive("game.rar", {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00, 0xCF, 0x90, 0x73});
    bytes gz = gzip_file(broken_gb);
    gz[gz.size() - 8] ^= 1;  // the trailer's CRC-32
    write_archive("crc.gb.gz", gz);
    write_archive("cut.gb.gz", bytes(gz.begin(), gz.begin() + 100));
    // The directory said to lie past the end of the file.
    bytes lost = zip_file({{"a.gb", broken_gb}});
    put_le32(lost, lost.size() - 6, 0x00FFFFFF);
    write_archive("lost.zip", lost);
    // A file that starts as a zip does but has no end record is a zip cut short.
    bytes no_end = zip_file({{"a.gb", broken_gb}});
    no_end.resize(no_end.size() - 22);
    write_archive("no_end.zip", no_end);

    const run_result r = run({"--check", "--json", "auto", "mixed.zip", "game.7z", "game.rar", "crc.gb.gz",
                              "cut.gb.gz", "lost.zip", "no_end.zip"});
    auto unreadable = [](const std::string& name, const std::string& reason) {
        return "{\"file\":\"" + name + "\",\"verdict\":\"UNREADABLE\",\"reason\":\"" + reason +
               "\",\"console\":null,\"layout\":null,\"notes\":[],\"fields\":[]}\n";
    };
    EXPECT_EQ(r.out,
              unreadable("mixed.zip/crc.gb", damaged) + unreadable("mixed.zip/deflate64.gb", deflate64) +
                  unreadable("mixed.zip/secret.gb", "the member is encrypted") +
                  unreadable("mixed.zip/short.gb", damaged) + unreadable("mixed.zip/huge.gb", damaged) +
                  "{\"file\":\"mixed.zip/good.gba\",\"verdict\":\"OK\",\"reason\":null,\"console\":\"gba\","
                  "\"layout\":\"plain\",\"notes\":[],\"fields\":[{\"field\":\"fixed value\",\"offset\":178,\"stored\":150,"
                  "\"computed\":150},{\"field\":\"complement\",\"offset\":189,\"stored\":" +
                  std::to_string(good_gba[0xBD]) + ",\"computed\":" + std::to_string(good_gba[0xBD]) +
                  "}]}\n" + unreadable("game.7z", damaged) + unreadable("game.rar", damaged) +
                  unreadable("crc.gb.gz", damaged) + unreadable("cut.gb.gz", damaged) +
                  unreadable("lost.zip", damaged) + unreadable("no_end.zip", damaged));
    EXPECT_TRUE(explains_unreadable(r.err, {{"mixed.zip/crc.gb", damaged},
                                            {"mixed.zip/deflate64.gb", deflate64},
                                            {"mixed.zip/secret.gb", "the member is encrypted"},
                                            {"mixed.zip/short.gb", damaged},
                                            {"mixed.zip/huge.gb", damaged},
                                            {"game.7z", damaged},
                                            {"game.rar", damaged},
                                            {"crc.gb.gz", damaged},
                                            {"cut.gb.gz", damaged},
                                            {"lost.zip", damaged},
                                            {"no_end.zip", damaged}}));
    EXPECT_EQ(r.status, 2);
    // Nothing is written in any form.
    const run_result normal = run({"auto", "game.7z"});
    EXPECT_EQ(normal.out, banner + "outROM: game_fixed.7z\nOpening file: \"game.7z\"\nError reading file!\n");
    EXPECT_EQ(normal.status, 1);
    const run_result alone = run({"mixed.zip"});
    EXPECT_TRUE(alone.out.ends_with("\nProcessed 6 files: 0 written, 1 unchanged, 0 NO HEADER, 5 ERROR\n"))
        << alone.out;
    EXPECT_EQ(alone.status, 1);
    expect_archives_unchanged("every form");
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"crc.gb.gz", "cut.gb.gz", "game.7z", "game.rar",
                                                       "lost.zip", "mixed.zip", "no_end.zip"}));
}

// Repairs the member and its plain twin side by side and expects the same report and the same
// bytes, apart from where the copy goes. Then come the archives this form refuses: several
// members, none, or the archive itself as the output.
TEST_F(archives, the_normal_form_repairs_the_one_member_into_a_plain_copy) {
    ASSERT_EQ(::mkdir(path("roms").c_str(), 0755), 0);
    write_archive("roms/game.zip", zip_file({{"sub/Game.md", broken_md, true}}));
    write_archive("roms/game.md.gz", gzip_file(broken_md));
    write_archive("roms/two.zip", zip_file({{"a.gb", broken_gb}, {"b.gb", broken_gb}}));
    // Has an entry, but a directory is no member, so it counts as holding no files.
    write_archive("roms/none.zip", zip_file({{"dir/", {}}}));
    write_plain("plain", "roms/game.zip/sub/Game.md", broken_md);
    write_plain("plain", "roms/game.md.gz", broken_md);

    // The run of the member itself: its report, and the copy it writes.
    struct repair_case {
        std::vector<std::string> args;
        std::string derived;  // where the copy goes
    };
    // The derived copy lands beside the archive: sub/ is dropped from the member's name, and .gz
    // from the stream's. An output named on the command line is taken as it is.
    const repair_case cases[] = {
        {{"auto", "roms/game.zip"}, "roms/Game_fixed.md"},
        {{"md", "roms/game.md.gz"}, "roms/game_fixed.md"},
        {{"auto", "roms/game.zip", "out.md"}, "out.md"},
    };
    for (const repair_case& c : cases) {
        const run_result r = run(c.args);
        std::vector<std::string> plain_args = c.args;
        // The zip's twin is found under the member's name, the gzip file's under the same path as
        // the archive.
        plain_args[1] = c.args[1] == "roms/game.zip" ? "roms/game.zip/sub/Game.md" : c.args[1];
        const run_result p = run(plain_args, in_dir(path("plain")));
        // With three arguments the output is given; otherwise the plain run derives it from its
        // own source name, which differs from the archive's.
        const std::string plain_derived =
            c.args.size() == 3 ? "out.md" : headerwright::derive_output_path(plain_args[1]);
        // Once the output path is swapped, the two reports must match to the letter.
        EXPECT_EQ(r.out, replaced(p.out, plain_derived, c.derived)) << c.args[1];
        EXPECT_EQ(r.status, 0) << c.args[1];
        EXPECT_EQ(read_file(path(c.derived)), read_file(path("plain/" + plain_derived))) << c.args[1];
        ::unlink(path(c.derived).c_str());
        expect_archives_unchanged(c.args[1]);
    }

    // One output cannot serve two members, so the form stops before opening either and points to
    // the form that repairs each.
    const run_result two = run({"auto", "roms/two.zip"});
    EXPECT_EQ(
        two.out,
        banner + "Error opening file \"roms/two.zip\": it holds 2 files; give it alone to repair each\n");
    EXPECT_EQ(two.status, 1);
    const run_result none = run({"auto", "roms/none.zip"});
    EXPECT_EQ(none.out, banner + "Error opening file \"roms/none.zip\": it holds no files\n");
    EXPECT_EQ(none.status, 1);

    // The archive itself as the output, however it is spelt.
    const std::string refused = "an archive is never rewritten; name another output";
    // The second spelling differs as text but names the same file, so comparing path strings would
    // let it through. The writer compares the output with the archive's identity, which
    // load_source passes on.
    for (const char* output : {"roms/game.zip", "./roms/game.zip"}) {
        const run_result r = run({"md", "roms/game.zip", output});
        EXPECT_TRUE(ends_with_write_error(r.out, output, refused)) << r.out;
        EXPECT_TRUE(explains_unreadable(r.err, {{output, refused}}));
        EXPECT_EQ(r.status, 1);
    }
    // The same refusal for a gzip stream, whose source name is the archive's path itself.
    const run_result gz = run({"--fix-size", "auto", "roms/game.md.gz", "roms/game.md.gz"});
    EXPECT_TRUE(ends_with_write_error(gz.out, "roms/game.md.gz", refused)) << gz.out;
    EXPECT_EQ(gz.status, 1);
    expect_archives_unchanged("the archive as output");
    EXPECT_EQ(list_dir(path("roms")),
              (std::vector<std::string>{"game.md.gz", "game.zip", "none.zip", "two.zip"}));
}

TEST_F(archives, the_sources_alone_write_each_member_beside_the_archive_under_a_name_of_its_own) {
    ASSERT_EQ(::mkdir(path("roms").c_str(), 0755), 0);
    // Two members whose copies would take the same name, and names that
    // try to reach out of the archive's folder.
    write_archive("roms/set.zip", zip_file({
                                      {"a/Game.gb", broken_gb, true},
                                      {"b/Game.gb", spoilt(gb_image(), 0x14E)},
                                      {"../up.gb", broken_gb},
                                      {"/abs.gb", broken_gb},
                                      {"C:\\win\\back.gb", broken_gb},
                                      {"ok.gba", good_gba},
                                  }));
    const run_result r = run({"roms/set.zip"});
    EXPECT_NE(r.out.find("outROM: roms/Game_fixed.gb\nOpening file: \"roms/set.zip/a/Game.gb\"\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("outROM: roms/Game_fixed (2).gb\nOpening file: \"roms/set.zip/b/Game.gb\"\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nWriting ROM file \"roms/Game_fixed (2).gb\"\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with(processed(5, 1, 0, 0))) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // Each copy is its own member's repair.
    bytes fixed = broken_gb;
    gb_fix(fixed);
    EXPECT_EQ(read_file(path("roms/Game_fixed.gb")), fixed);
    EXPECT_EQ(read_file(path("roms/Game_fixed (2).gb")), gb_image());
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"roms"}));
    EXPECT_EQ(list_dir(path("roms")),
              (std::vector<std::string>{"Game_fixed (2).gb", "Game_fixed.gb", "abs_fixed.gb", "back_fixed.gb",
                                        "set.zip", "up_fixed.gb"}));
    expect_archives_unchanged("the sources alone");
}

// A member and a file beside its archive whose copies share a name.
TEST_F(archives, a_member_and_a_file_beside_it_get_copies_of_their_own) {
    ASSERT_EQ(::mkdir(path("roms").c_str(), 0755), 0);
    const bytes other = spoilt(gb_image(0x10000, 0x80), 0x14E);
    write_archive("roms/x.zip", zip_file({{"game.gb", broken_gb, true}}));
    write_file(path("roms/game.gb"), other);
    const run_result r = run({"roms"});
    const std::string sep = windows_target() ? "\\" : "/";
    EXPECT_NE(r.out.find("outROM: roms" + sep + "game_fixed.gb\nOpening file: \"roms" + sep + "game.gb\"\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("outROM: roms" + sep + "game_fixed (2).gb\nOpening file: \"roms" + sep + "x.zip/game.gb\"\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(r.out.ends_with(processed(2, 0, 0, 0))) << r.out;
    EXPECT_EQ(r.status, 0);
    bytes fixed = broken_gb;
    gb_fix(fixed);
    bytes other_fixed = other;
    gb_fix(other_fixed);
    EXPECT_EQ(read_file(path("roms/game_fixed.gb")), other_fixed);
    EXPECT_EQ(read_file(path("roms/game_fixed (2).gb")), fixed);
    expect_archives_unchanged("a file beside it");
}

// Checks the naming rule alone, without files or a run, so that both path styles can be tried on
// one platform.
TEST(archive_output_name, a_member_never_chooses_the_folder_of_its_copy) {
    // Both styles must give the same names: a backslash in a member's name separates folders even
    // where the platform would allow it in a file name.
    const headerwright::platform::path_style posix{"/", false}, windows{"\\/", true};
    struct name_case {
        std::string archive, member, derived;
    };
    const name_case cases[] = {
        {"roms/game.zip", "sub/Game.sfc", "roms/Game_fixed.sfc"},
        {"game.zip", "Game.sfc", "Game_fixed.sfc"},
        {"roms/game.zip", "../../etc/x.gb", "roms/x_fixed.gb"},
        {"roms/game.zip", "/abs/x.gb", "roms/x_fixed.gb"},
        {"roms/game.zip", "a\\b\\x.gb", "roms/x_fixed.gb"},
        {"roms/game.zip", "C:x.gb", "roms/x_fixed.gb"},
        {"roms/game.zip", "..", "roms/._fixed."},
        {"roms/game.zip", "sub\\", "roms/_fixed"},
        {"roms/game.zip", std::string("a\0b\n.gb", 7), "roms/a_b__fixed.gb"},
        {"roms/game.zip", ".hidden", "roms/.hidden_fixed"},
    };
    for (const name_case& c : cases) {
        // Filled in as open_sources does for a zip member, without an opened file, since naming
        // needs none.
        headerwright::source member;
        member.name = c.archive + "/" + c.member;
        member.path = c.archive;
        member.member = c.member;
        member.in_archive = true;
        EXPECT_EQ(headerwright::derive_output_path(member, posix), c.derived) << c.member;
        EXPECT_EQ(headerwright::derive_output_path(member, windows), c.derived) << c.member;
    }
    struct stream_case {
        std::string archive, derived;
    };
    // The .gz ending is removed in either case before _fixed is put in, so GAME.SFC.GZ gives
    // GAME_fixed.SFC. A name that is nothing but .gz keeps it, and a stream without that ending is
    // named like a plain file.
    const stream_case streams[] = {
        {"roms/game.sfc.gz", "roms/game_fixed.sfc"},
        {"GAME.SFC.GZ", "GAME_fixed.SFC"},
        {"game.gz", "game_fixed"},
        {"roms/.gz", "roms/.gz_fixed"},
        {"game.sfc", "game_fixed.sfc"},
    };
    for (const stream_case& c : streams) {
        headerwright::source stream;
        stream.name = stream.path = c.archive;
        // Both flags mark a gzip stream, which has no member name to take the copy's name from.
        stream.in_archive = stream.whole_stream = true;
        EXPECT_EQ(headerwright::derive_output_path(stream, posix), c.derived) << c.archive;
    }
}

}  // namespace

// Converts an image in another layout both from an archive and from a plain file, and expects the
// same bytes. The copy's extension follows the plain layout, .smc becoming .sfc and .smd becoming
// .bin, while its folder is the archive's.
TEST_F(archives, a_plain_copy_of_a_member_is_named_after_the_member_beside_the_archive) {
    const bytes snes = spoilt(snes_image(256 * 1024, 0x7F00, 0x20, 0x08), 0x7FDE);
    ASSERT_EQ(::mkdir(path("roms").c_str(), 0755), 0);
    write_archive("roms/game.zip", zip_file({{"sub/Game.smc", with_copier_header(snes), true}}));
    write_archive("roms/game.smd.gz", gzip_file(smd_interleave(broken_md)));
    write_file(path("game.smc"), with_copier_header(snes));
    write_file(path("game.smd"), smd_interleave(broken_md));

    struct plain_case {
        std::vector<std::string> args;
        std::string copy;   // where the member's plain copy goes
        std::string plain;  // the same run on the file alone
    };
    // The first and third cases differ in form: the third names no console and gives the archive
    // alone, and must still arrive at the same copy.
    const plain_case cases[] = {
        {{"--plain", "snes", "roms/game.zip"}, "roms/Game_fixed.sfc", "game.smc"},
        {{"--plain", "auto", "roms/game.smd.gz"}, "roms/game_fixed.bin", "game.smd"},
        {{"--plain", "roms/game.zip"}, "roms/Game_fixed.sfc", "game.smc"},
    };
    for (const plain_case& c : cases) {
        std::vector<std::string> alone = c.args;
        // The source is the last argument in each case, so replacing that one gives the matching
        // run on the plain file.
        alone.back() = c.plain;
        const run_result p = run(alone);
        const std::string plain_copy = c.plain == "game.smc" ? "game_fixed.sfc" : "game_fixed.bin";
        // Read before the file is removed; the first and third cases use the same source, and each
        // is to start without an earlier copy.
        const bytes expected = read_file(path(plain_copy));
        ::unlink(path(plain_copy).c_str());
        const run_result r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(read_file(path(c.copy)), expected) << c.args.back();
        // The report has to announce the path at which the copy was just found.
        EXPECT_NE(r.out.find("outROM: " + c.copy + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(p.status, 0);
        ::unlink(path(c.copy).c_str());
        expect_archives_unchanged(c.args.back());
    }
}

namespace {

// A gzip member of data with the header fields of `flags` (FEXTRA, FNAME,
// FCOMMENT, FHCRC), as gzip(1) and other tools write them.
bytes gzip_with(const bytes& data, std::uint8_t flags, bool good_header_crc = true) {
    const bytes plain = gzip_file(data);
    bytes out = {0x1F, 0x8B, 0x08, flags, 0x00, 0x5E, 0x6A, 0x67, 0x00, 0x03};
    if ((flags & 0x04) != 0) out.insert(out.end(), {6, 0, 'A', 'P', 2, 0, 'h', 'i'});
    if ((flags & 0x08) != 0) out.insert(out.end(), {'g', 'a', 'm', 'e', '.', 'g', 'b', 0});
    if ((flags & 0x10) != 0) out.insert(out.end(), {'n', 'o', 't', 'e', 0});
    if ((flags & 0x02) != 0) {
        const std::uint32_t crc = crc32_of(out) ^ (good_header_crc ? 0 : 1);
        out.insert(out.end(), {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)});
    }
    out.insert(out.end(), plain.begin() + 10, plain.end());
    return out;
}

std::size_t central_directory(const bytes& zip) {
    const bytes signature = {'P', 'K', 1, 2};
    return static_cast<std::size_t>(std::search(zip.begin(), zip.end(), signature.begin(), signature.end()) -
                                    zip.begin());
}

}  // namespace

TEST_F(archives, odd_records_are_read_and_hostile_ones_refused) {
    const std::string damaged = "the archive is damaged";
    // The longest comment a zip holds: its end record 65,535 bytes before the end.
    bytes commented = zip_file({{"a.gb", broken_gb}});
    put_le16(commented, commented.size() - 2, 0xFFFF);
    commented.resize(commented.size() + 0xFFFF, 'c');
    write_archive("comment.zip", commented);
    // A stored member whose bytes were damaged: its CRC-32 fails.
    bytes spoilt_stored = zip_file({{"a.gb", broken_gb}});
    spoilt_stored[30 + 4 + 0x200] ^= 0x01;
    write_archive("stored.zip", spoilt_stored);
    // A member whose compressed size runs past the archive's end.
    bytes past = zip_file({{"a.gb", broken_gb}});
    put_le32(past, 18, 0x00FFFFFF);
    put_le32(past, central_directory(past) + 20, 0x00FFFFFF);
    write_archive("past.zip", past);
    // A ZIP64 extra field that holds the first of the three sizes it is marked for.
    bytes short_extra = zip_file({{"a.gb", broken_gb}}, true);
    const std::size_t extra = central_directory(short_extra) + 46 + 4;
    put_le16(short_extra, extra + 2, 8);
    put_le16(short_extra, extra + 12, 0xCAFE);  // what is left, another field
    put_le16(short_extra, extra + 14, 12);
    write_archive("zip64.zip", short_extra);
    // The fields of a gzip header, and a trailer whose length disagrees.
    write_archive("name.gb.gz", gzip_with(broken_gb, 0x08));
    write_archive("extra.gb.gz", gzip_with(broken_gb, 0x04));
    write_archive("hcrc.gb.gz", gzip_with(broken_gb, 0x02));
    write_archive("every.gb.gz", gzip_with(broken_gb, 0x1E));
    write_archive("badhcrc.gb.gz", gzip_with(broken_gb, 0x0A, false));
    bytes isize = gzip_file(broken_gb);
    isize[isize.size() - 1] ^= 0x01;
    write_archive("isize.gb.gz", isize);

    const run_result r =
        run({"--check", "--brief", "auto", "comment.zip", "stored.zip", "past.zip", "zip64.zip", "name.gb.gz",
             "extra.gb.gz", "hcrc.gb.gz", "every.gb.gz", "badhcrc.gb.gz", "isize.gb.gz"});
    EXPECT_EQ(
        r.out,
        "comment.zip/a.gb: FAILED [gb]\nstored.zip/a.gb: UNREADABLE\npast.zip/a.gb: UNREADABLE\n"
        "zip64.zip: UNREADABLE\nname.gb.gz: FAILED [gb]\nextra.gb.gz: FAILED [gb]\nhcrc.gb.gz: FAILED [gb]\n"
        "every.gb.gz: FAILED [gb]\nbadhcrc.gb.gz: UNREADABLE\nisize.gb.gz: UNREADABLE\n" +
            summary(0, 5, 0, 0, 5));
    EXPECT_TRUE(explains_unreadable(r.err, {{"stored.zip/a.gb", damaged},
                                            {"past.zip/a.gb", damaged},
                                            {"zip64.zip", damaged},
                                            {"badhcrc.gb.gz", damaged},
                                            {"isize.gb.gz", damaged}}));
    EXPECT_EQ(r.status, 2);
    // A stream whose image starts with a block of zeros, which libarchive
    // takes for the end of an empty tar, is that image.
    bytes zeros = sms_image();
    std::fill_n(zeros.begin(), 1024, 0);
    write_archive("zeros.sms.gz", gzip_file(zeros));
    write_file(path("zeros.sms"), zeros);
    const run_result stream = run({"--check", "--json", "auto", "zeros.sms.gz"});
    const run_result image = run({"--check", "--json", "auto", "zeros.sms"});
    EXPECT_EQ(stream.out, replaced(image.out, "zeros.sms", "zeros.sms.gz"));
    EXPECT_NE(stream.out.find("\"console\":\"ms\""), std::string::npos) << stream.out;
    ::unlink(path("zeros.sms").c_str());
    // Nothing damaged is repaired.
    const run_result alone = run({"stored.zip", "past.zip", "isize.gb.gz"});
    EXPECT_TRUE(alone.out.ends_with("\nProcessed 3 files: 0 written, 0 unchanged, 0 NO HEADER, 3 ERROR\n"))
        << alone.out;
    expect_archives_unchanged("the sources alone");
}

TEST_F(archives, a_member_name_in_utf_8_names_its_copy) {
    // Marked as UTF-8 (bit 11), as Python and 7-Zip mark it, and not marked, as Info-ZIP leaves it.
    for (const std::uint16_t flags : {0x0800, 0x0000}) {
        write_archive("set.zip", zip_file({{"sub/Pok\xC3\xA9mon.gb", broken_gb, true, flags}}));
        const run_result r = run({"set.zip"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(r.out.starts_with(
            banner + "outROM: Pok\xC3\xA9mon_fixed.gb\nOpening file: \"set.zip/sub/Pok\xC3\xA9mon.gb\"\n"))
            << r.out;
        bytes fixed = broken_gb;
        gb_fix(fixed);
        EXPECT_EQ(read_file(path("Pok\xC3\xA9mon_fixed.gb")), fixed) << flags;
        ::unlink(path("Pok\xC3\xA9mon_fixed.gb").c_str());
        kept.clear();
    }
}

TEST_F(archives, a_member_name_holding_a_nul_is_shown_whole) {
    // Two names alike up to their NUL, each shown whole with the NUL as "?";
    // a copy's name has it as "_", as any control byte. (Not "nul.zip":
    // Windows takes that for its null device.)
    const std::string first("a\0b.gb", 6), second("a\0c.gb", 6);
    write_archive("names.zip", zip_file({{first, broken_gb}, {second, broken_gb, true}}));
    const run_result check = run({"--check", "--brief", "auto", "names.zip"});
    EXPECT_EQ(check.out,
              "names.zip/a?b.gb: FAILED [gb]\nnames.zip/a?c.gb: FAILED [gb]\n" + summary(0, 2, 0, 0, 0));
    const run_result alone = run({"names.zip"});
    EXPECT_NE(alone.out.find("outROM: a_b_fixed.gb\nOpening file: \"names.zip/a?b.gb\"\n"), std::string::npos)
        << alone.out;
    EXPECT_NE(alone.out.find("outROM: a_c_fixed.gb\nOpening file: \"names.zip/a?c.gb\"\n"), std::string::npos)
        << alone.out;
    bytes fixed = broken_gb;
    gb_fix(fixed);
    EXPECT_EQ(read_file(path("a_b_fixed.gb")), fixed);
    EXPECT_EQ(read_file(path("a_c_fixed.gb")), fixed);
    expect_archives_unchanged("the sources alone");
}
