// `headerwright SOURCE...`: every argument a source, each run as `auto
// SOURCE` runs it, as Explorer starts a program a file was dropped on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "image_builders.hpp"
#include "support.hpp"

namespace {

using namespace test;

constexpr std::size_t KiB = 1024;


// The expected text comes from the tool itself: run_auto records one `auto` run, and the tests
// hold the form under test against that record. This proves agreement only, so the tests also pin
// some statuses and files directly.
class sources_alone : public scratch_test {
  protected:
    // What `auto SOURCE` prints after the banner, its status, and the file
    // it leaves at the derived name (removed again, so the next run starts
    // from the same directory).
    struct single_run {
        std::string report;
        std::string err;
        int status;
        bool wrote;
        bytes output;
    };
    // Both names are relative to the scratch directory, which is also where the tool runs. The
    // banner is cut off so that reports from several runs can be joined under a single banner.
    single_run run_auto(const std::string& source, const std::string& derived) {
        const run_result r = run({"auto", source});
        EXPECT_TRUE(r.out.starts_with(banner)) << r.out;
        single_run s{r.out.substr(banner.size()), r.err, r.status, false, {}};
        // A directory at the derived name is an obstacle put there by the test, not output, and
        // exists() reports directories too, so it has to be ruled out before reading or unlinking.
        if (exists(path(derived)) && !std::filesystem::is_directory(path(derived))) {
            s.wrote = true;
            s.output = read_file(path(derived));
            ::unlink(path(derived).c_str());
        }
        return s;
    }
};

TEST_F(sources_alone, one_source_prints_and_writes_exactly_what_auto_prints_and_writes) {
    // Its derived output is a directory: the write fails.
    ASSERT_EQ(::mkdir(path("unwritable_fixed.gb").c_str(), 0755), 0);
    struct source_case {
        std::string name, derived;
        bytes image;
    };
    const source_case cases[] = {
        {"game.gb", "game_fixed.gb", spoilt(gb_image(), 0x14F)},
        {"good.gba", "good_fixed.gba", gba_image()},
        {"game.smd", "game_fixed.smd", smd_interleave(spoilt(md_image(0x8000), 0x18F))},
        {"game.smc", "game_fixed.smc",
         with_copier_header(spoilt(snes_image(256 * KiB, 0x7F00, 0x20, 0x08), 0x7FDE))},
        {"game.gg", "game_fixed.gg", sms_image(0x8000, 0x7FF0, 0x6C)},
        {"noise", "noise_fixed", bytes(0x8000, 0)},
        {"empty", "empty_fixed", {}},
        {"unwritable.gb", "unwritable_fixed.gb", spoilt(gb_image(), 0x14F)},
    };
    for (const source_case& c : cases) {
        write_file(path(c.name), c.image);
        // The `auto` run goes first and clears its output, so a file found at the derived name
        // after the second run can only come from that second run.
        const single_run by_auto = run_auto(c.name, c.derived);
        const run_result alone = run({c.name});
        EXPECT_EQ(alone.out, banner + by_auto.report) << c.name;
        EXPECT_EQ(alone.err, by_auto.err) << c.name;
        EXPECT_EQ(alone.status, by_auto.status) << c.name;
        const bool wrote = exists(path(c.derived)) && !std::filesystem::is_directory(path(c.derived));
        EXPECT_EQ(wrote, by_auto.wrote) << c.name;
        // Checked after both forms have run: neither may touch its source, whether or not it wrote
        // a copy.
        EXPECT_EQ(read_file(path(c.name)), c.image) << c.name;
        if (wrote) {
            EXPECT_EQ(read_file(path(c.derived)), by_auto.output) << c.name;
            ::unlink(path(c.derived).c_str());
        }
    }
    // The loop would also pass if both forms returned the same wrong status, so the failed write
    // is pinned to 1 here.
    EXPECT_EQ(run({"unwritable.gb"}).status, 1);
}

TEST_F(sources_alone, several_sources_run_one_after_another_and_close_with_the_counts) {
    ASSERT_EQ(::mkdir(path("unwritable_fixed.gb").c_str(), 0755), 0);
    const std::pair<std::string, bytes> images[] = {
        {"broken.gb", spoilt(gb_image(), 0x14F)},     {"good.sfc", snes_image(256 * KiB, 0x7F00, 0x20, 0x08)},
        {"game.gg", sms_image(0x8000, 0x7FF0, 0x6C)}, {"zero.bin", bytes(0x8000, 0)},
        {"broken.md", spoilt(md_image(), 0x18F)},     {"unwritable.gb", spoilt(gb_image(), 0x14E)},
    };
    for (const auto& [name, image] : images) write_file(path(name), image);
    const std::pair<std::string, std::string> sources[] = {
        {"broken.gb", "broken_fixed.gb"},         {"good.sfc", "good_fixed.sfc"},
        {"missing.gb", "missing_fixed.gb"},       {"game.gg", "game_fixed.gg"},
        {"zero.bin", "zero_fixed.bin"},           {"unwritable.gb", "unwritable_fixed.gb"},
        {"broken.md", "broken_fixed.md"},
    };
    std::vector<std::string> args;
    std::string expected = banner;
    std::string expected_err;
    std::vector<single_run> singles;
    // Each source first runs alone, and its report and error text are appended in argument order.
    // run_auto removes the outputs again, so the combined run below starts from the same files.
    for (const auto& [source, derived] : sources) {
        singles.push_back(run_auto(source, derived));
        if (!args.empty()) expected += "\n";
        expected += singles.back().report;
        expected_err += singles.back().err;
        args.push_back(source);
    }
    // Written are broken.gb and broken.md, unchanged good.sfc and game.gg, without a header
    // zero.bin, and the errors are missing.gb and unwritable.gb: 2 + 2 + 1 + 2 = 7. The sources
    // after missing.gb still run, and the errors show in the final status 1.
    expected += "\nProcessed 7 files: 2 written, 2 unchanged, 1 NO HEADER, 2 ERROR\n";
    const run_result r = run(args);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, expected_err);
    EXPECT_EQ(r.status, 1);
    for (std::size_t i = 0; i < std::size(sources); ++i) {
        if (!singles[i].wrote) continue;
        EXPECT_EQ(read_file(path(sources[i].second)), singles[i].output) << sources[i].first;
    }
    // The comparisons above only relate two runs of the tool; these two tie the result to images
    // the test builds, so a spoilt byte must come back exactly.
    EXPECT_EQ(read_file(path("broken_fixed.gb")), gb_image());
    EXPECT_EQ(read_file(path("broken_fixed.md")), md_image());
    // The unwritable_fixed.gb entry is the directory made at the start; no _fixed name may appear
    // for the unchanged, headerless or missing sources.
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"broken.gb", "broken.md", "broken_fixed.gb",
                                                       "broken_fixed.md", "game.gg", "good.sfc",
                                                       "unwritable.gb", "unwritable_fixed.gb", "zero.bin"}));

    // Nothing that failed: status 0, even with a header not found.
    const run_result sound = run({"good.sfc", "zero.bin", "game.gg"});
    EXPECT_TRUE(sound.out.ends_with("\nProcessed 3 files: 0 written, 2 unchanged, 1 NO HEADER, 0 ERROR\n"))
        << sound.out;
    EXPECT_EQ(sound.status, 0);
}

TEST_F(sources_alone, the_first_argument_decides_the_form) {
    const bytes broken = spoilt(gb_image(), 0x14F);
    write_file(path("game.gb"), broken);
    write_file(path("gb"), broken);  // named like a console key
    write_file(path("auto"), broken);
    write_file(path("-x.gb"), broken);  // named like an option
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
    write_file(path("folder/inner.gb"), gb_image());  // sound: the runs write nothing into the folder
    const std::string invalid = banner + usage_text("Invalid number of arguments. ");
    // The derived name gets _fixed before the first dot, as game.gb becomes game_fixed.gb. The
    // source must contain a dot: without one find returns npos and substr throws.
    auto unknown_key = [](const std::string& key, const std::string& source) {
        const std::string derived =
            source.substr(0, source.find('.')) + "_fixed" + source.substr(source.find('.'));
        return banner + "outROM: " + derived + "\nOpening file: \"" + source + "\"\n" +
               usage_text("\nUnknown console: \"" + key + "\"\n");
    };
    struct form_case {
        std::vector<std::string> args;
        std::string out;  // empty: a run of the sources
        int status;
    };
    // Files called gb and auto exist, yet as a first argument these words are taken as a key and a
    // command, while in later places they are sources. An absent first name is not a source
    // either: alone it is a wrong argument count, before another argument an unknown key.
    const form_case cases[] = {
        {{"game.gb"}, "", 0},
        {{"game.gb", "gb", "auto"}, "", 0},
        {{"absent.gb"}, invalid, 2},
        {{"folder"}, "", 0},
        {{"gb"}, invalid, 2},
        {{"auto"}, invalid, 2},
        // A word that starts with '-' is an option or nothing, never a source.
        {{"-x.gb"}, banner + usage_text("\nUnknown option: \"-x.gb\"\n"), 2},
        {{"absent.gb", "game.gb"}, unknown_key("absent.gb", "game.gb"), 2},
        {{"folder", "game.gb"}, "", 0},
        {{"-x.gb", "game.gb"}, banner + usage_text("\nUnknown option: \"-x.gb\"\n"), 2},
    };
    for (const form_case& c : cases) {
        const run_result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args.size();
        if (!c.out.empty()) {
            EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args.size();
        } else {
            // Every argument a source, each detected.
            std::size_t detected = 0;
            for (std::size_t at = r.out.find("Detected console: gb\n"); at != std::string::npos;
                 at = r.out.find("Detected console: gb\n", at + 1))
                ++detected;
            // One detection per argument also holds for folder, because it contains exactly one
            // image, inner.gb. For folder with game.gb the count is 1 + 1 = 2.
            EXPECT_EQ(detected, c.args.size()) << r.out;
        }
    }
    // A file named like a key is the key: the run of the key, on the source.
    const run_result by_key = run({"gb", "game.gb"});
    EXPECT_TRUE(by_key.out.starts_with(
        banner + "outROM: game_fixed.gb\nOpening file: \"game.gb\"\nProcessing Game Boy"))
        << by_key.out;
    EXPECT_EQ(read_file(path("gb")), broken);
    EXPECT_EQ(read_file(path("game.gb")), broken);
}

}  // namespace
