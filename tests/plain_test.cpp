// `--plain`: the repaired image written in its console's plain layout, by
// the normal run, with a repair flag, and by the sources alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "image_builders.hpp"
#include "support.hpp"

namespace {

using namespace test;

constexpr std::size_t KiB = 1024;

// What `--plain` says before its write, one per layout.
const std::string left_out_copier = "Plain layout: the 512-byte copier header is left out\n";
const std::string left_out_smd = "Plain layout: de-interleaved from SMD\n";
const std::string from_v64 = "Plain layout: byte order changed from v64 to z64\n";
const std::string from_n64 = "Plain layout: byte order changed from n64 to z64\n";
const std::string plain_already = "Plain layout: the image is plain already\n";
// The refusal ends both lines that report a failed write, the one on standard output and the one
// on the error stream, each of which names the output path in front of it.
const std::string over_source = "a plain copy is never written over its source; name another output";

// Size byte 0x08 declares 1 KiB << 8 = 256 KiB, exactly what the image holds, so its report
// carries no line about a size that does not fit. The checksum pair then sits at 0x7FDC to 0x7FDF,
// which is why the cases spoil offset 0x7FDE.
bytes snes_lorom() { return snes_image(256 * KiB, 0x7F00, 0x20, 0x08); }

// The tests get their expected report and copy from an ordinary run on the plain image instead of
// spelling them out. `--plain` is thus held to the result of the normal repair, whatever console
// the image is for.
class plain : public scratch_test {
  protected:
    // What the run of `args` on the plain image alone prints between its
    // "Opening file" line and its write, and the copy it writes (the image
    // itself when nothing differed): the plain repair of the plain image.
    struct plain_repair {
        std::string report;
        bytes copy;
    };
    // `args` holds the flags and key only; the file names are added here. Because the output is
    // named, the run prints no "outROM:" line, and a test that leaves the name to the program has
    // to put that line in front of the report itself.
    plain_repair repair_plain(const bytes& image, std::vector<std::string> args) {
        write_file(path("alone.img"), image);
        args.insert(args.end(), {"alone.img", "alone_fixed.img"});
        const run_result r = run(args);
        EXPECT_EQ(r.status, 0) << r.out;
        const std::string opening = banner + "Opening file: \"alone.img\"\n";
        EXPECT_TRUE(r.out.starts_with(opening)) << r.out;
        std::string report = r.out.substr(opening.size());
        // Either ending is cut off, since the caller's run prints its plain-layout line between
        // the report and that ending. The blank line belongs to the ending, so the report still
        // closes with the newline of its own last line.
        for (const std::string end :
             {"\nWriting ROM file \"alone_fixed.img\"\n", "\nData not changed, there's nothing to write\n"})
            if (report.ends_with(end)) report.resize(report.size() - end.size());
        // The copy starts as the image itself and is replaced only if the run wrote a file. A
        // sound image therefore yields a usable expected copy too.
        plain_repair result{report, image};
        if (exists(path("alone_fixed.img"))) result.copy = read_file(path("alone_fixed.img"));
        // Both files go away again. A fixed copy left behind would be taken for the next image's
        // result when that one writes nothing, and both names would turn up in the directory
        // listings that tests compare.
        std::remove(path("alone.img").c_str());
        std::remove(path("alone_fixed.img").c_str());
        return result;
    }
};

TEST_F(plain, each_layout_is_written_as_the_plain_repair_of_the_plain_image) {
    struct layout_case {
        const char* what;
        std::string key, source, output;
        bytes image;                               // the plain image
        bytes (*file_layout)(const bytes& image);  // how the source holds it
        std::string layout_line, plain_line;
    };
    const layout_case cases[] = {
        {"copier header", "snes", "game.smc", "game_fixed.sfc", spoilt(snes_lorom(), 0x7FDE),
         with_copier_header, "Skipping 512-byte copier header\n", left_out_copier},
        {"copier header, no extension", "snes", "rom", "rom_fixed.sfc", snes_lorom(), with_copier_header,
         "Skipping 512-byte copier header\n", left_out_copier},
        {"SMD", "md", "game.smd", "game_fixed.bin", spoilt(md_image(0x8000), 0x18F), smd_interleave,
         "Reading interleaved SMD image\n", left_out_smd},
        {"SMD, nothing differs", "gen", "sound.smd", "sound_fixed.bin", md_image(0x8000), smd_interleave,
         "Reading interleaved SMD image\n", left_out_smd},
        {"SMD 32X", "md", "space.smd", "space_fixed.32x", spoilt(md_image(0x8000, true), 0x18F),
         smd_interleave, "Reading interleaved SMD image\n", left_out_smd},
        {"v64", "n64", "game.v64", "game_fixed.z64",
         spoilt(n64_image(n64_boot_named("6102/7101").crc32), 0x13), v64_order,
         "Reading byte-swapped (.v64) image\n", from_v64},
        {"n64", "n64", "game.n64", "game_fixed.z64", n64_image(n64_boot_named("6105/7105").crc32), n64_order,
         "Reading little-endian (.n64) image\n", from_n64},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.what);
        const plain_repair expected = repair_plain(c.image, {c.key});
        const bytes file = c.file_layout(c.image);
        write_file(path(c.source), file);
        const run_result r = run({"--plain", c.key, c.source});
        EXPECT_EQ(r.out, banner + "Opening file: \"" + c.source + "\"\n" + c.layout_line +
                             "outROM: " + c.output + "\n" + expected.report + c.plain_line +
                             "\nWriting ROM file \"" + c.output + "\"\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(path(c.output)), expected.copy);
        EXPECT_EQ(read_file(path(c.source)), file);

        // Named outright, and found by `auto`, the copy is the same.
        const run_result named = run({"--plain", "auto", c.source, "named.bin"});
        EXPECT_EQ(named.status, 0) << named.out;
        EXPECT_TRUE(named.out.ends_with(c.plain_line + "\nWriting ROM file \"named.bin\"\n")) << named.out;
        EXPECT_EQ(read_file(path("named.bin")), expected.copy);
        // The next layout's image is another game's: its copy would not replace this one.
        std::remove(path("named.bin").c_str());
    }
}

TEST_F(plain, a_plain_image_runs_as_without_plain_and_says_so) {
    const bytes broken = spoilt(snes_lorom(), 0x7FDE);
    const plain_repair expected = repair_plain(broken, {"snes"});
    write_file(path("game.sfc"), broken);
    // The source is plain already, so the only difference from a run without the flag is one line
    // in front of the write.
    const run_result r = run({"--plain", "snes", "game.sfc"});
    EXPECT_EQ(r.out, banner + "Opening file: \"game.sfc\"\noutROM: game_fixed.sfc\n" + expected.report +
                         plain_already + "\nWriting ROM file \"game_fixed.sfc\"\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path("game_fixed.sfc")), expected.copy);

    // A plain source keeps its extension, and nothing is written when nothing differs.
    const bytes sound = md_image(0x8000);
    write_file(path("sound.md"), sound);
    const run_result unchanged = run({"--plain", "auto", "sound.md"});
    EXPECT_EQ(unchanged.out,
              banner +
                  "Opening file: \"sound.md\"\nDetected console: md\noutROM: sound_fixed.md\n"
                  "Processing SEGA Genesis/Mega Drive ROM\n"
                  "Calculating ROM checksum for 32768 bytes\n" +
                  rom_checksum_lines(md_expected_checksum(sound), md_expected_checksum(sound)) +
                  plain_already + "\nData not changed, there's nothing to write\n");
    EXPECT_EQ(unchanged.status, 0);
    EXPECT_FALSE(exists(path("sound_fixed.md")));

    // Named as its own output, a plain source is repaired in place, as without --plain.
    const run_result in_place = run({"--plain", "snes", "game.sfc", "game.sfc"});
    EXPECT_EQ(in_place.status, 0) << in_place.out;
    EXPECT_TRUE(in_place.out.ends_with(plain_already + "\nWriting ROM file \"game.sfc\"\n")) << in_place.out;
    EXPECT_EQ(read_file(path("game.sfc")), expected.copy);
}

TEST_F(plain, stands_with_a_repair_flag_in_either_order) {
    // A size byte that counts 32 KiB banks, behind a copier header; a Game
    // Boy logo with one byte off, which is plain whatever it is called.
    const bytes banks = snes_image(256 * KiB, 0x7F00, 0x20, 0x01);
    bytes logo = gb_image();
    // 0x133 is the last byte of the logo area, which runs from 0x104 to 0x133 in a Game Boy
    // header. Flipping one bit makes it differ from the right logo by as little as possible.
    logo[0x133] ^= 0x01;
    struct flag_case {
        std::string flag, key, source, output;
        bytes image, file;
        std::string plain_line;
    };
    const flag_case cases[] = {
        {"--fix-size", "snes", "banks.smc", "banks_fixed.sfc", banks, with_copier_header(banks),
         left_out_copier},
        {"--fix-logo", "gb", "logo.gb", "logo_fixed.gb", logo, logo, plain_already},
    };
    for (const flag_case& c : cases) {
        SCOPED_TRACE(c.flag + " " + c.key);
        // The expected repair runs with the same flag, so the flag's own lines and changes are
        // part of both sides of the comparison.
        const plain_repair expected = repair_plain(c.image, {c.flag, c.key});
        write_file(path(c.source), c.file);
        for (const std::vector<std::string>& front :
             {std::vector<std::string>{"--plain", c.flag}, std::vector<std::string>{c.flag, "--plain"}}) {
            std::vector<std::string> args = front;
            args.insert(args.end(), {c.key, c.source});
            const run_result r = run(args);
            EXPECT_EQ(r.status, 0) << r.out;
            // Comparing from the report onwards leaves out the opening, layout and output name
            // lines, which lets one check serve both the headered and the plain source.
            EXPECT_TRUE(
                r.out.ends_with(expected.report + c.plain_line + "\nWriting ROM file \"" + c.output + "\"\n"))
                << r.out;
            EXPECT_EQ(read_file(path(c.output)), expected.copy);
            // Without this, the second order of the flags could pass on the copy that the first
            // one wrote.
            std::remove(path(c.output).c_str());
        }
    }
}

TEST_F(plain, is_a_usage_error_where_it_cannot_stand) {
    write_file(path("game.smc"), with_copier_header(snes_lorom()));
    const std::string plain_reason = "--plain works with the repair forms only. ";
    struct usage_case {
        std::vector<std::string> args;
        std::string reason;
        bool on_error_stream;
    };
    const usage_case cases[] = {
        {{"--check", "--plain", "snes", "game.smc"}, plain_reason, false},
        {{"--check", "--brief", "--plain", "game.smc"}, plain_reason, false},
        {{"--check", "--json", "--plain", "game.smc"}, plain_reason, true},
        {{"--info", "--plain", "snes", "game.smc"}, plain_reason, false},
        {{"--info", "--json", "--plain", "game.smc"}, plain_reason, true},
        {{"--plain"}, "Invalid number of arguments. ", false},
        {{"--plain", "snes"}, "Invalid number of arguments. ", false},
        {{"--plain", "snes", "game.smc", "a.sfc", "b.sfc"}, "Invalid number of arguments. ", false},
        {{"--plain", "--fix-size"}, "Invalid number of arguments. ", false},
        {{"--plain", "--fix-size", "md", "game.smc"},
         "--fix-size works with the snes and auto keys only. ",
         false},
        {{"--fix-logo", "--plain", "snes", "game.smc"},
         "--fix-logo works with the Game Boy, Game Boy Advance and auto keys only. ",
         false},
    };
    for (const usage_case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1 % c.args.size()]);
        const run_result r = run(c.args);
        const std::string usage = banner + usage_text(c.reason);
        EXPECT_EQ(c.on_error_stream ? r.err : r.out, usage);
        EXPECT_EQ(c.on_error_stream ? r.out : r.err, "");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.smc"});
    }
}

TEST_F(plain, never_writes_over_its_source) {
    // Also when nothing differs: a plain copy is written all the same.
    const bytes file = smd_interleave(md_image(0x8000));
    write_file(path("game.smd"), file);
    // Two spellings of one file: a comparison of the names as text would miss the second.
    for (const std::string output : {"game.smd", "./game.smd"}) {
        SCOPED_TRACE(output);
        const run_result r = run({"--plain", "md", "game.smd", output});
        // The layout line still comes out before the refusal, so the refusal belongs to the write
        // step and not to the reading of the arguments.
        EXPECT_TRUE(r.out.ends_with("Plain layout: de-interleaved from SMD\n\nError writing ROM file \"" +
                                    output + "\": " + over_source + "\n"))
            << r.out;
        EXPECT_EQ(r.err, "headerwright: " + output + ": " + over_source + "\n");
        // Status 1 marks a failed write, as against 2 for a usage error.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(path("game.smd")), file);
        EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.smd"});
    }
}

TEST_F(plain, the_sources_alone_write_each_copy_plain) {
    // The program joins directory and file name with the separator of its target platform, and the
    // expected paths have to follow it.
    const std::string sep = windows_target() ? "\\" : "/";
    const bytes smc = spoilt(snes_lorom(), 0x7FDE);
    // This image is sound, so b_fixed.bin has to equal it byte for byte: the de-interleaving is
    // the whole change.
    const bytes smd = md_image(0x8000);
    const bytes gb = spoilt(gb_image(), 0x14F);
    const bytes gg = sms_image(0x8000, 0x7FF0, 0x6C);
    // The expected repairs use the fixture's scratch files and clear them away before the
    // directory run starts.
    const plain_repair smc_repair = repair_plain(smc, {"snes"});
    const plain_repair gb_repair = repair_plain(gb, {"gb"});
    ASSERT_EQ(::mkdir(path("roms").c_str(), 0755), 0);
    write_file(path("roms/a.smc"), with_copier_header(smc));
    write_file(path("roms/b.smd"), smd_interleave(smd));
    write_file(path("roms/c.gb"), gb);
    write_file(path("roms/d.gg"), gg);
    write_file(path("roms/e.sfc"), snes_lorom());
    const run_result r = run({"--plain", "roms"});
    // The first file is a.smc. When the console is detected, its line comes before the layout
    // line, and the output name follows both.
    EXPECT_TRUE(r.out.starts_with(banner + "Opening file: \"roms" + sep +
                                  "a.smc\"\nDetected console: snes\nSkipping 512-byte copier header\n"
                                  "outROM: roms" +
                                  sep + "a_fixed.sfc\n"))
        << r.out;
    // a.smc, b.smd and c.gb are written, for a repair, a layout change or both. d.gg and e.sfc are
    // plain and sound, so they count as unchanged and get no copy.
    EXPECT_TRUE(r.out.ends_with("\nProcessed 5 files: 3 written, 2 unchanged, 0 NO HEADER, 0 ERROR\n"))
        << r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(list_dir(path("roms")),
              (std::vector<std::string>{"a.smc", "a_fixed.sfc", "b.smd", "b_fixed.bin", "c.gb", "c_fixed.gb",
                                        "d.gg", "e.sfc"}));
    EXPECT_EQ(read_file(path("roms/a_fixed.sfc")), smc_repair.copy);
    EXPECT_EQ(read_file(path("roms/b_fixed.bin")), smd);
    EXPECT_EQ(read_file(path("roms/c_fixed.gb")), gb_repair.copy);
}

// Two sources whose plain copies share a name: the second takes the first
// name free of this run's, and each is its own source's repair.
TEST_F(plain, two_copies_of_one_run_never_share_a_name) {
    const bytes smc = spoilt(snes_lorom(), 0x7FDE);
    const bytes sfc = spoilt(snes_image(512 * KiB, 0x7F00, 0x20, 0x09), 0x7FDF);
    const plain_repair smc_repair = repair_plain(smc, {"snes"});
    const plain_repair sfc_repair = repair_plain(sfc, {"snes"});
    write_file(path("game.smc"), with_copier_header(smc));
    write_file(path("game.sfc"), sfc);
    const run_result r = run({"--plain", "game.smc", "game.sfc"});
    EXPECT_NE(r.out.find("Skipping 512-byte copier header\noutROM: game_fixed.sfc\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Opening file: \"game.sfc\"\nDetected console: snes\noutROM: game_fixed (2).sfc\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(r.out.ends_with("\nWriting ROM file \"game_fixed (2).sfc\"\n" + processed(2, 0, 0, 0))) << r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path("game_fixed.sfc")), smc_repair.copy);
    EXPECT_EQ(read_file(path("game_fixed (2).sfc")), sfc_repair.copy);
    EXPECT_EQ(list_dir(dir),
              (std::vector<std::string>{"game.sfc", "game.smc", "game_fixed (2).sfc", "game_fixed.sfc"}));
}

// A Nintendo 64 image with nothing to check (too short, or an unknown boot
// code) still gets its plain copy: the byte order changed, nothing else.
TEST_F(plain, a_nintendo_64_image_with_nothing_to_check_is_written_plain) {
    const std::string short_line =
        "Boot code: CIC-6101\nROM is shorter than the 0x101000 bytes the boot code checks. There's no checksum "
        "to calculate\n";
    const std::string unknown_line =
        "Unknown boot code (CRC-32 0x1234abcd): there's no ROM checksum to calculate\n";
    struct n64_case {
        std::string source;
        bytes image;
        bytes (*file_of)(const bytes&);
        std::string layout_line, line, plain_line;
    };
    const n64_case cases[] = {
        {"short.v64", n64_image(n64_boot_named("6101").crc32, 0x1000), v64_order,
         "Reading byte-swapped (.v64) image\n", short_line, from_v64},
        {"homebrew.n64", n64_image(0x1234ABCD), n64_order, "Reading little-endian (.n64) image\n", unknown_line,
         from_n64},
    };
    for (const n64_case& c : cases) {
        write_file(path(c.source), c.file_of(c.image));
        const std::string copy = c.source.substr(0, c.source.find('.')) + "_fixed.z64";
        const run_result r = run({"--plain", "n64", c.source});
        EXPECT_EQ(r.out, banner + "Opening file: \"" + c.source + "\"\n" + c.layout_line + "outROM: " + copy +
                             "\nProcessing Nintendo 64 ROM\n" + c.line + c.plain_line + "\nWriting ROM file \"" +
                             copy + "\"\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(path(copy)), c.image);
        EXPECT_EQ(read_file(path(c.source)), c.file_of(c.image));
        // The sources alone count it written.
        std::remove(path(copy).c_str());
        const run_result alone = run({"--plain", c.source, c.source + ".none"});
        EXPECT_TRUE(alone.out.ends_with(processed(1, 0, 0, 1))) << alone.out;
        EXPECT_EQ(read_file(path(copy)), c.image);
        std::remove(path(copy).c_str());
        std::remove(path(c.source).c_str());
    }
    // Plain already, it is as without --plain: nothing to write.
    write_file(path("short.z64"), cases[0].image);
    const run_result z64 = run({"--plain", "n64", "short.z64"});
    EXPECT_EQ(z64.out, banner + "Opening file: \"short.z64\"\noutROM: short_fixed.z64\nProcessing Nintendo 64 ROM\n" +
                           short_line);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"short.z64"});
}

}  // namespace
