// Writing the repaired image: where it goes, what it keeps, and that a
// failed write leaves everything as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "image_builders.hpp"
#include "support.hpp"

namespace {

using namespace test;

class write_back : public scratch_test {
protected:
    void SetUp() override {
        scratch_test::SetUp();
        good = gb_image();
        broken = good;
        broken[0x14E] ^= 0x12;  // only the global checksum is wrong
        write_file(path("game.gb"), broken);
    }
    static std::string error_line(const std::string& output, const std::string& reason) {
        return "\nError writing ROM file \"" + output + "\": " + reason + "\n";
    }
    bytes good, broken;
};

mode_t mode_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode;
}

ino_t inode_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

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

TEST_F(write_back, a_new_output_gets_the_plain_creation_mode) {
    const mode_t old_mask = ::umask(027);
    const run_result r = run({"gb", "game.gb", "new.gb"});
    ::umask(old_mask);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path("new.gb")), good);
    EXPECT_EQ(mode_of(path("new.gb")) & 07777, 0640u);
    EXPECT_EQ(read_file(path("game.gb")), broken);
}

TEST_F(write_back, an_existing_output_is_replaced_and_keeps_its_mode) {
    write_file(path("old.gb"), bytes(10, 0xAA));
    ::chmod(path("old.gb").c_str(), 0751);
    const run_result r = run({"gb", "game.gb", "old.gb"});
    EXPECT_TRUE(r.out.ends_with("\nWriting ROM file \"old.gb\"\n")) << r.out;
    EXPECT_EQ(read_file(path("old.gb")), good);
    EXPECT_EQ(mode_of(path("old.gb")) & 07777, 0751u);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"game.gb", "old.gb"}));
}

TEST_F(write_back, a_symbolic_link_keeps_pointing_at_its_target_which_gets_the_content) {
    ASSERT_EQ(::mkdir(path("real").c_str(), 0755), 0);
    write_file(path("real/target.gb"), bytes(10, 0xAA));
    ASSERT_EQ(::symlink("real/target.gb", path("link.gb").c_str()), 0);
    const run_result r = run({"gb", "game.gb", "link.gb"});
    EXPECT_TRUE(r.out.ends_with("\nWriting ROM file \"link.gb\"\n")) << r.out;
    EXPECT_TRUE(S_ISLNK(mode_of(path("link.gb"))));
    EXPECT_EQ(read_file(path("real/target.gb")), good);
    EXPECT_EQ(list_dir(path("real")), std::vector<std::string>{"target.gb"});
}

TEST_F(write_back, a_relative_link_in_another_directory_is_resolved_from_that_directory) {
    ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
    write_file(path("sub/target.gb"), bytes(10, 0xAA));
    ASSERT_EQ(::symlink("target.gb", path("sub/link.gb").c_str()), 0);
    const run_result r = run({"gb", "game.gb", "sub/link.gb"});
    EXPECT_TRUE(r.out.ends_with("\nWriting ROM file \"sub/link.gb\"\n")) << r.out;
    EXPECT_EQ(read_file(path("sub/target.gb")), good);
    EXPECT_TRUE(S_ISLNK(mode_of(path("sub/link.gb"))));
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"game.gb", "sub"}));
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
    }
}

TEST_F(write_back, a_link_to_the_source_repairs_the_source) {
    ASSERT_EQ(::symlink("game.gb", path("alias.gb").c_str()), 0);
    const run_result r = run({"gb", "game.gb", "alias.gb"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path("game.gb")), good);
    EXPECT_TRUE(S_ISLNK(mode_of(path("alias.gb"))));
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
        EXPECT_TRUE(r.out.ends_with("Updating data\n" + error_line(output, reason))) << r.out;
        EXPECT_EQ(r.out.find("Writing ROM file"), std::string::npos);
        EXPECT_EQ(r.status, 1) << output;
    }
    EXPECT_EQ(read_file(path("game.gb")), broken);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"existing", "game.gb"}));
    EXPECT_TRUE(list_dir(path("existing")).empty());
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

TEST_F(write_back, a_write_cut_short_by_the_file_size_limit_leaves_nothing_behind) {
    // A new output that cannot grow past 4 KiB.
    const run_result r = run({"gb", "game.gb", "out.gb"}, with_file_size_limit(4096));
    EXPECT_TRUE(r.out.ends_with(error_line("out.gb", "File too large"))) << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.gb"});
    // The source itself, where no byte may be written at all.
    const run_result in_place = run({"gb", "game.gb", "game.gb"}, with_file_size_limit(0));
    EXPECT_TRUE(in_place.out.ends_with(error_line("game.gb", "File too large"))) << in_place.out;
    EXPECT_EQ(in_place.status, 1);
    EXPECT_EQ(read_file(path("game.gb")), broken);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.gb"});
}

}  // namespace
