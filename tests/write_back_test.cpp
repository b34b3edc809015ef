// Writing the repaired image: where it goes, and that a failed write leaves
// everything as it was.
#include <unistd.h>

#include <gtest/gtest.h>

#include "write_back_fixture.hpp"

namespace {

using namespace test;

TEST_F(write_back, a_large_source_is_repaired_in_place_too) {
    // Large images are mapped rather than read; the patch must reach the file all the same.
    bytes big_good = gb_image(4 << 20);
    bytes big_broken = big_good;
    big_broken[0x14D] ^= 0x01;
    big_broken[0x14E] ^= 0x80;
    write_file(path("big.gb"), big_broken);
    const run_result r = run({"gb", "big.gb", "big.gb"});
    EXPECT_TRUE(r.out.ends_with("Updating data\n\nWriting ROM file \"big.gb\"\n")) << r.out;
    EXPECT_EQ(read_file(path("big.gb")), big_good);
}

TEST_F(write_back, touching_fields_repaired_in_place_match_a_copy_repaired_to_a_new_file) {
    bytes gb_broken = good;
    gb_broken[0x14D] ^= 0x01;
    gb_broken[0x14F] ^= 0x01;  // the last byte of the field that touches it
    const bytes snes_good = snes_image(256 * 1024, 0x7F00, 0x20, 0x08);
    bytes snes_broken = snes_good;
    snes_broken[0x7FDD] ^= 0x01;  // complement, high byte
    snes_broken[0x7FDF] ^= 0x01;  // checksum, high byte
    struct touching_case {
        std::string key;
        const bytes& good;
        const bytes& broken;
    };
    const touching_case cases[] = {{"gb", good, gb_broken}, {"snes", snes_good, snes_broken}};
    for (const touching_case& c : cases) {
        write_file(path("src.rom"), c.broken);
        const run_result copy = run({c.key, "src.rom", "copy.rom"});
        const run_result in_place = run({c.key, "src.rom", "src.rom"});
        EXPECT_EQ(copy.status, 0) << c.key;
        EXPECT_EQ(in_place.status, 0) << c.key;
        EXPECT_EQ(read_file(path("copy.rom")), c.good) << c.key;
        EXPECT_EQ(read_file(path("src.rom")), c.good) << c.key;
        // The next case is another game: its copy would not replace this one.
        ::unlink(path("copy.rom").c_str());
    }
}

TEST_F(write_back, outputs_that_cannot_be_written_fail_with_the_reason) {
    ASSERT_EQ(::mkdir(path("existing").c_str(), 0755), 0);
    const std::pair<std::string, std::string> cases[] = {
        {"missing/out.gb", "No such file or directory"},
        {"existing", "Is a directory"},
        {"game.gb/out.gb", "Not a directory"},
        {"", "No such file or directory"},
    };
    for (const auto& [output, reason] : cases) {
        const run_result r = run({"gb", "game.gb", output});
        EXPECT_TRUE(ends_with_write_error(r.out, output, reason));
        // Standard error names the output and says why too, as for a source that cannot be read.
        // Windows words it its own way (a directory is "Access denied" there).
        EXPECT_TRUE(explains_unreadable(r.err, {{output, windows_target() ? "the system's reason" : reason}}));
        EXPECT_NE(r.out.find("Updating data\n\nError writing ROM file"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Writing ROM file"), std::string::npos);
        EXPECT_EQ(r.status, 1) << output;
    }
    EXPECT_EQ(read_file(path("game.gb")), broken);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"existing", "game.gb"}));
    EXPECT_TRUE(list_dir(path("existing")).empty());
}

// An existing output that is not the source is replaced only by a copy of
// the same game: an archive, another game or a file that is no ROM would be
// lost, so the run refuses it before anything is written.
TEST_F(write_back, an_existing_output_is_replaced_only_by_a_copy_of_the_same_game) {
    const std::string another = "it holds another file; name a new one or remove it first";
    const std::string archive = "it is an archive; a copy is never written over one";
    bytes other_game = gb_image();
    put_text(other_game, 0x134, "OTHER GAME");
    gb_fix(other_game);
    const std::string notes = "Level 3: the key is behind the waterfall.\n";
    bytes seven_zip = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04};
    seven_zip.resize(0x8000, 0x00);
    struct refused_case {
        std::string output;
        bytes contents;
        const std::string& reason;
    };
    const refused_case cases[] = {
        {"game.gb.zip", zip_file({{"game.gb", broken, true}}), archive},
        {"game.gb.gz", gzip_file(broken), archive},
        {"game.gb.7z", seven_zip, archive},
        {"other.gb", other_game, another},
        {"notes.txt", bytes(notes.begin(), notes.end()), another},
        {"game.sfc", snes_image(256 * 1024, 0x7F00, 0x20, 0x08), another},
    };
    for (const refused_case& c : cases) {
        write_file(path(c.output), c.contents);
        const run_result r = run({"gb", "game.gb", c.output});
        EXPECT_TRUE(ends_with_write_error(r.out, c.output, c.reason)) << r.out;
        EXPECT_TRUE(explains_unreadable(r.err, {{c.output, c.reason}})) << r.err;
        EXPECT_EQ(r.status, 1) << c.output;
        EXPECT_EQ(read_file(path(c.output)), c.contents) << c.output;
    }
    // The derived name too, and in a run of many each refusal is an ERROR.
    write_file(path("game_fixed.gb"), bytes(notes.begin(), notes.end()));
    const run_result derived = run({"gb", "game.gb"});
    EXPECT_TRUE(ends_with_write_error(derived.out, "game_fixed.gb", another)) << derived.out;
    EXPECT_EQ(derived.status, 1);
    bytes other_broken = other_game;
    other_broken[0x14F] ^= 0x01;
    write_file(path("other_source.gb"), other_broken);
    write_file(path("other_source_fixed.gb"), other_broken);  // a copy made before
    const run_result many = run({"game.gb", "other_source.gb"});
    EXPECT_NE(many.out.find("\nError writing ROM file \"game_fixed.gb\": " + another +
                            "\n\noutROM: other_source_fixed.gb\n"),
              std::string::npos)
        << many.out;
    EXPECT_TRUE(many.out.ends_with("\nWriting ROM file \"other_source_fixed.gb\"\n" + processed(1, 0, 0, 1)))
        << many.out;
    EXPECT_EQ(many.status, 1);
    EXPECT_EQ(read_file(path("game_fixed.gb")), bytes(notes.begin(), notes.end()));
    EXPECT_EQ(read_file(path("other_source_fixed.gb")), other_game);
    EXPECT_EQ(read_file(path("game.gb")), broken);
}

// A copy made before (the same game, its older sums) is replaced, so a build
// rule run twice still works; in place is in place.
TEST_F(write_back, a_copy_made_before_is_replaced) {
    write_file(path("out.gb"), broken);
    for (int run_count = 0; run_count < 2; ++run_count) {
        const run_result r = run({"gb", "game.gb", "out.gb"});
        EXPECT_TRUE(r.out.ends_with("\nWriting ROM file \"out.gb\"\n")) << r.out;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(path("out.gb")), good);
    }
    const run_result in_place = run({"gb", "game.gb", "game.gb"});
    EXPECT_EQ(in_place.status, 0);
    EXPECT_EQ(read_file(path("game.gb")), good);
}

TEST_F(write_back, a_derived_output_lands_beside_a_source_in_a_dotted_directory) {
    ASSERT_EQ(::mkdir(path("set.v1").c_str(), 0755), 0);
    write_file(path("set.v1/game"), broken);
    const run_result r = run({"gb", "game"}, in_dir(path("set.v1")));
    EXPECT_TRUE(r.out.ends_with("\nWriting ROM file \"game_fixed\"\n")) << r.out;
    // Run from above, a name with a dotted directory must still land beside its source.
    const run_result above = run({"gb", "set.v1/game"});
    EXPECT_TRUE(above.out.ends_with("\nWriting ROM file \"set.v1/game_fixed\"\n")) << above.out;
    EXPECT_EQ(read_file(path("set.v1/game_fixed")), good);
}

}  // namespace
