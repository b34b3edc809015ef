// Every kind of archive a collection is kept in, written here by Python's
// zipfile, tarfile, lzma and bz2 and by 7-Zip and zstd: each member is
// judged as a plain file of its bytes is and repaired into the same copy,
// and what cannot be read says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "image_builders.hpp"
#include "support.hpp"

namespace {

using namespace test;

const bytes broken_gb = spoilt(gb_image(), 0x14F);
const bytes good_gba = gba_image();
const bytes broken_md = spoilt(md_image(0x8000), 0x18F);

// What the fixtures' commands have at hand: zip(), a zip of members whose
// data is compressed by any method, laid down record by record, for the
// methods Python's zipfile does not write.
const char* const helpers = R"(import bz2, gzip, lzma, os, struct, subprocess, sys, tarfile, zipfile, zlib
def zstd(data):
    return subprocess.run(['zstd', '-q', '-c'], input=data, capture_output=True, check=True).stdout
def zip(path, members, flags=0):
    out, directory = b'', b''
    for name, method, data, packed in members:
        stored = name.encode()
        crc = zlib.crc32(data)
        offset = len(out)
        out += struct.pack('<4sHHHHHIIIHH', b'PK\3\4', 63, flags, method, 0, 0, crc, len(packed), len(data),
                           len(stored), 0) + stored + packed
        directory += struct.pack('<4sHHHHHHIIIHHHHHII', b'PK\1\2', 63, 63, flags, method, 0, 0, crc, len(packed),
                                 len(data), len(stored), 0, 0, 0, 0, 0, offset) + stored
    out += directory + struct.pack('<4sHHHHIIH', b'PK\5\6', 0, 0, len(members), len(members), len(directory),
                                   len(out), 0)
    open(path, 'wb').write(out)
def cut(path, keep=None):
    with open(path, 'r+b') as f:
        f.truncate(keep if keep is not None else os.path.getsize(path) // 2)
def read(path):
    return open(path, 'rb').read()
def files():
    return ['b.gb', 'sub/a.gba', 'sub/deeper/game.md']
def with_zipfile(path, method):
    with zipfile.ZipFile(path, 'w', method) as z:
        for name in files():
            z.write('src/' + name, name)
def with_tarfile(path, mode):
    with tarfile.open(path, mode, format=tarfile.GNU_FORMAT) as t:
        for name in files():
            t.add('src/' + name, name)
)";

struct fixture {
    std::string name;
    std::string command;  // Python, or a shell command after "$ "
};

class archive_formats : public scratch_test {
  protected:
    void SetUp() override {
        scratch_test::SetUp();
        for (const auto& [name, contents] : members) write_at("src/" + name, contents);
        write_file(path("helpers.py"), bytes(helpers, helpers + std::char_traits<char>::length(helpers)));
    }
    void write_at(const std::string& name, const bytes& contents) {
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
        write_file(path(name), contents);
    }
    // Runs a shell command in the scratch directory.
    void shell(const std::string& command) {
        const std::string line = "cd '" + dir + "' && (" + command + ") >/dev/null 2>&1";
        ASSERT_EQ(std::system(line.c_str()), 0) << command;
    }
    // Runs Python lines in the scratch directory, with the helpers at hand.
    void python(const std::string& lines) {
        std::ofstream(path("fixture.py")) << "from helpers import *\n" << lines << "\n";
        shell("python3 fixture.py");
    }
    void make(const fixture& f) {
        if (f.command.starts_with("$ "))
            shell(f.command.substr(2));
        else
            python(f.command);
    }
    // The members as plain files under folder/ARCHIVE/, named as the archive names them.
    void write_plain(const std::string& folder, const std::string& archive) {
        for (const auto& [name, contents] : members) write_at(folder + "/" + archive + "/" + name, contents);
    }
    const std::vector<std::pair<std::string, bytes>> members = {
        {"b.gb", broken_gb}, {"sub/a.gba", good_gba}, {"sub/deeper/game.md", broken_md}};
};

// The formats, each holding the three members.
const fixture formats[] = {
    {"stored.zip", "with_zipfile('stored.zip', zipfile.ZIP_STORED)"},
    {"deflate.zip", "with_zipfile('deflate.zip', zipfile.ZIP_DEFLATED)"},
    {"bzip2.zip", "with_zipfile('bzip2.zip', zipfile.ZIP_BZIP2)"},
    {"lzma.zip", "with_zipfile('lzma.zip', zipfile.ZIP_LZMA)"},
    {"xz.zip",
     "zip('xz.zip', [(n, 95, read('src/' + n), lzma.compress(read('src/' + n))) for n in files()])"},
    {"zstd.zip", "zip('zstd.zip', [(n, 93, read('src/' + n), zstd(read('src/' + n))) for n in files()])"},
    {"lzma.7z", "$ cd src && 7z a -m0=LZMA -ms=off ../lzma.7z b.gb sub"},
    {"lzma2.7z", "$ cd src && 7z a -m0=LZMA2 -ms=off ../lzma2.7z b.gb sub"},
    {"ppmd.7z", "$ cd src && 7z a -m0=PPMd ../ppmd.7z b.gb sub"},
    // Debian 12's libarchive (3.6.2) breaks off a solid block through BCJ
    // that 7-Zip reads: such a member is "damaged", never other bytes.
    {"bcj.7z", "$ cd src && 7z a -m0=BCJ -m1=LZMA -ms=off ../bcj.7z b.gb sub"},
    {"bcj2.7z",
     "$ cd src && 7z a -m0=BCJ2 -m1=LZMA -m2=LZMA -m3=LZMA -mb0:1 -mb0s1:2 -mb0s2:3 ../bcj2.7z b.gb sub"},
    {"solid.7z", "$ cd src && 7z a -ms=on -m0=LZMA2 ../solid.7z b.gb sub"},
    {"set.tar", "with_tarfile('set.tar', 'w')"},
    {"set.tar.gz", "with_tarfile('set.tar.gz', 'w:gz')"},
    {"set.tgz", "with_tarfile('set.tgz', 'w:gz')"},
    {"set.tar.bz2", "with_tarfile('set.tar.bz2', 'w:bz2')"},
    {"set.tar.xz", "with_tarfile('set.tar.xz', 'w:xz')"},
    {"set.tar.zst", "with_tarfile('set.tar', 'w'); open('set.tar.zst', 'wb').write(zstd(read('set.tar')))"},
};

// Files of one compressed stream, the Mega Drive image in each.
const fixture streams[] = {
    {"game.md.gz", "open('game.md.gz', 'wb').write(gzip.compress(read('src/sub/deeper/game.md')))"},
    {"game.md.xz", "open('game.md.xz', 'wb').write(lzma.compress(read('src/sub/deeper/game.md')))"},
    {"game.md.bz2", "open('game.md.bz2', 'wb').write(bz2.compress(read('src/sub/deeper/game.md')))"},
    {"game.md.zst", "open('game.md.zst', 'wb').write(zstd(read('src/sub/deeper/game.md')))"},
};

TEST_F(archive_formats, each_member_of_every_format_is_judged_as_a_file_of_its_bytes) {
    std::vector<std::string> archived = {"--check", "--json", "auto"}, plain = archived;
    for (const fixture& f : formats) {
        SCOPED_TRACE(f.name);
        make(f);
        write_plain("plain", f.name);
        archived.push_back(f.name);
        for (const auto& member : members) plain.push_back(f.name + "/" + member.first);
    }
    for (const fixture& f : streams) {
        python(f.command);
        write_at("plain/" + f.name, broken_md);
        archived.push_back(f.name);
        plain.push_back(f.name);
    }
    const run_result by_member = run(archived);
    const run_result by_file = run(plain, in_dir(path("plain")));
    EXPECT_EQ(by_member.out, by_file.out);
    EXPECT_EQ(by_member.err, by_file.err);
    EXPECT_EQ(by_member.status, 1);
    EXPECT_EQ(by_file.status, 1);
    const run_result brief = run({"--check", "--brief", "auto", "solid.7z", "set.tar.zst", "game.md.xz"});
    EXPECT_EQ(
        brief.out,
        "solid.7z/b.gb: FAILED [gb]\nsolid.7z/sub/a.gba: OK [gba]\nsolid.7z/sub/deeper/game.md: FAILED [md]\n"
        "set.tar.zst/b.gb: FAILED [gb]\nset.tar.zst/sub/a.gba: OK [gba]\n"
        "set.tar.zst/sub/deeper/game.md: FAILED [md]\ngame.md.xz: FAILED [md]\n" +
            summary(2, 5, 0, 0, 0));
}

TEST_F(archive_formats, each_member_is_repaired_beside_its_archive_into_the_copy_its_file_gets) {
    // The copies the plain files get.
    write_at("alone/b.gb", broken_gb);
    write_at("alone/game.md", broken_md);
    ASSERT_EQ(run({"alone/b.gb", "alone/game.md"}).status, 0);
    const bytes gb_copy = read_file(path("alone/b_fixed.gb"));
    const bytes md_copy = read_file(path("alone/game_fixed.md"));
    for (const fixture& f : formats) {
        SCOPED_TRACE(f.name);
        make(f);
        const std::string folder = "copies-" + f.name;
        std::filesystem::create_directory(path(folder));
        std::filesystem::rename(path(f.name), path(folder + "/" + f.name));
        const bytes archive = read_file(path(folder + "/" + f.name));
        const run_result r = run({folder + "/" + f.name});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(r.out.ends_with("\nProcessed 3 files: 2 written, 1 unchanged, 0 NO HEADER, 0 ERROR\n"))
            << r.out;
        std::vector<std::string> expected = {"b_fixed.gb", "game_fixed.md", f.name};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(list_dir(path(folder)), expected);
        EXPECT_EQ(read_file(path(folder + "/b_fixed.gb")), gb_copy);
        EXPECT_EQ(read_file(path(folder + "/game_fixed.md")), md_copy);
        EXPECT_EQ(read_file(path(folder + "/" + f.name)), archive);
    }
    // A stream's copy is named after the file without its suffix.
    for (const fixture& f : streams) {
        SCOPED_TRACE(f.name);
        python(f.command);
        const bytes archive = read_file(path(f.name));
        const run_result r = run({"md", f.name});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(r.out.starts_with(banner + "outROM: game_fixed.md\nOpening file: \"" + f.name + "\"\n"))
            << r.out;
        EXPECT_EQ(read_file(path("game_fixed.md")), md_copy);
        EXPECT_EQ(read_file(path(f.name)), archive);
        std::filesystem::remove(path("game_fixed.md"));
    }
}

TEST_F(archive_formats, what_cannot_be_read_says_why) {
    const std::string damaged = "the archive is damaged", encrypted = "the member is encrypted",
                      part = "a part of a multi-volume archive", empty = "it holds no files";
    write_at("src/big.gb", spoilt(gb_image(256 * 1024), 0x14F));
    const fixture cases[] = {
        {"cut.7z",
         "$ cd src && 7z a ../cut.7z b.gb sub && cd .. && python3 -c 'from helpers import *; "
         "cut(\"cut.7z\")'"},
        {"crc.7z",
         "$ cd src && 7z a -m0=Copy ../crc.7z b.gb && cd .. && printf 'X' | dd of=crc.7z bs=1 seek=2000 "
         "conv=notrunc"},
        {"cut.zip", "with_zipfile('cut.zip', zipfile.ZIP_DEFLATED); cut('cut.zip')"},
        {"cut.tar", "with_tarfile('cut.tar', 'w'); cut('cut.tar', 20000)"},
        {"bad.tar",
         "with_tarfile('bad.tar', 'w'); f = open('bad.tar', 'r+b'); f.seek(512 + 32768 + 148); "
         "f.write(b'9')"},
        {"cut.tar.xz", "with_tarfile('cut.tar.xz', 'w:xz'); cut('cut.tar.xz')"},
        {"crc.tar.gz",
         "with_tarfile('crc.tar.gz', 'w:gz'); f = open('crc.tar.gz', 'r+b'); f.seek(-8, 2); b = f.read(1); "
         "f.seek(-8, 2); f.write(bytes([b[0] ^ 1]))"},
        {"secret.7z", "$ cd src && 7z a -pword ../secret.7z b.gb"},
        {"hidden.7z", "$ cd src && 7z a -pword -mhe=on ../hidden.7z b.gb"},
        {"secret.zip", "$ cd src && 7z a -tzip -pword ../secret.zip b.gb"},
        {"aes.zip", "$ cd src && 7z a -tzip -pword -mem=AES256 ../aes.zip b.gb"},
        {"deflate64.zip", "$ cd src && 7z a -tzip -mm=Deflate64 ../deflate64.zip b.gb"},
        {"split.zip", "$ cd src && zip -q -0 -s 64k ../split.zip big.gb"},
        {"empty.7z", "$ mkdir -p none && 7z a empty.7z none"},
        {"empty.tar", "$ mkdir -p none && tar cf empty.tar none"},
        {"empty.tar.gz", "$ tar czf empty.tar.gz none"},
    };
    std::vector<std::string> args = {"--check", "--brief", "auto"};
    for (const fixture& f : cases) {
        SCOPED_TRACE(f.name);
        make(f);
        args.push_back(f.name);
        // The first part of a split zip, which is all a part can be told by.
        if (f.name == "split.zip") args.back() = "split.z01";
    }
    const run_result r = run(args);
    // A member after a header passed over is read; the archive has its line all the same.
    EXPECT_EQ(
        r.out,
        "cut.7z: UNREADABLE\ncrc.7z/b.gb: UNREADABLE\ncut.zip: UNREADABLE\ncut.tar/b.gb: UNREADABLE\n"
        "bad.tar/b.gb: FAILED [gb]\nbad.tar/sub/deeper/game.md: FAILED [md]\nbad.tar: UNREADABLE\n"
        "cut.tar.xz: UNREADABLE\ncrc.tar.gz: UNREADABLE\nsecret.7z/b.gb: UNREADABLE\nhidden.7z: UNREADABLE\n"
        "secret.zip/b.gb: UNREADABLE\naes.zip/b.gb: UNREADABLE\ndeflate64.zip/b.gb: UNREADABLE\n"
        "split.z01: UNREADABLE\nempty.7z: UNREADABLE\nempty.tar: UNREADABLE\nempty.tar.gz: UNREADABLE\n" +
            summary(0, 2, 0, 0, 16));
    EXPECT_TRUE(
        explains_unreadable(r.err, {{"cut.7z", damaged},
                                    {"crc.7z/b.gb", damaged},
                                    {"cut.zip", damaged},
                                    {"cut.tar/b.gb", damaged},
                                    {"bad.tar", damaged},
                                    {"cut.tar.xz", damaged},
                                    {"crc.tar.gz", damaged},
                                    {"secret.7z/b.gb", encrypted},
                                    {"hidden.7z", encrypted},
                                    {"secret.zip/b.gb", encrypted},
                                    {"aes.zip/b.gb", encrypted},
                                    {"deflate64.zip/b.gb", "compression method Deflate64 is not supported"},
                                    {"split.z01", part},
                                    {"empty.7z", empty},
                                    {"empty.tar", empty},
                                    {"empty.tar.gz", empty}}));
    EXPECT_EQ(r.status, 2);
    // Nothing is written from them.
    const run_result alone = run({"cut.7z", "secret.7z", "empty.tar"});
    EXPECT_TRUE(alone.out.ends_with("\nProcessed 3 files: 0 written, 0 unchanged, 0 NO HEADER, 3 ERROR\n"))
        << alone.out;
    EXPECT_EQ(alone.status, 1);
    const run_result normal = run({"auto", "empty.7z"});
    EXPECT_EQ(normal.out, banner + "Error opening file \"empty.7z\": it holds no files\n");
    EXPECT_EQ(normal.status, 1);
    for (const std::string& name : list_dir(dir)) EXPECT_EQ(name.find("_fixed"), std::string::npos) << name;
}

TEST_F(archive_formats, a_bomb_costs_no_more_than_the_most_a_source_may_hold) {
    // 1 GiB and one byte of zeros in 150 KiB: read up to the limit, and no further.
    shell("head -c 1073741825 /dev/zero | xz -1 -T0 >bomb.xz");
    const run_result r = run({"--check", "--brief", "auto", "bomb.xz"});
    EXPECT_EQ(r.out, "bomb.xz: UNREADABLE\n" + summary(0, 0, 0, 0, 1));
    EXPECT_TRUE(explains_unreadable(r.err, {{"bomb.xz", "File too large"}}));
    EXPECT_EQ(r.status, 2);
}

}  // namespace
