// Whole collections in one call: the `auto` key, `--check --brief` with its
// closing summary, and the command line's --help and --version.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "image_builders.hpp"
#include "support.hpp"

namespace {

using namespace test;

constexpr std::size_t KiB = 1024;

// Two adjacent literals make one line here; the only newline is at the end.
const std::string no_family =
    "No Game Boy, Game Boy Advance, Mega Drive, Master System, Nintendo 64, Nintendo DS, SNES or WonderSwan "
    "header found.\n";

// One image of a family, its checksum spoilt so that a run writes a file.
struct family_case {
    // Only labels the failure messages; several rows share a key, so the key would not tell them
    // apart.
    const char* name;
    std::string key;  // as auto reports it
    bytes image;
};

// A LoROM position the SNES handler declines as BSX, before a HiROM header.
bytes bsx_image() {
    // The header is built at the HiROM position. The two bytes set below lie 0x8000 lower than
    // their HiROM counterparts, where a LoROM header would have them, and they decide the outcome
    // first.
    bytes image = snes_image(128 * KiB, 0xFF00, 0x21, 0x07);
    image[0x7FD8] = 0x20;
    image[0x7FD9] = 0x10;
    return image;
}

// The offset given to spoilt() lies in the checksum field of the plain image, so the damage is
// done before interleaving, byte-swapping or adding a copier header. For WonderSwan the field is
// the last two bytes of the ROM, hence 128 * KiB - 2 = 0x1FFFE. Three rows are left unspoilt: Game
// Gear, the BSX image and the unknown N64 boot code.
std::vector<family_case> family_cases() {
    return {
        {"Game Boy", "gb", spoilt(gb_image(), 0x14F)},
        {"Game Boy Advance", "gba", spoilt(gba_image(), 0xBD)},
        {"Mega Drive", "md", spoilt(md_image(), 0x18F)},
        {"Mega Drive as SMD", "md", smd_interleave(spoilt(md_image(0x8000), 0x18F))},
        {"32X", "md", spoilt(md_image(0x1000, true), 0x18F)},
        {"Master System", "ms", spoilt(sms_image(), 0x7FFA)},
        {"Game Gear", "ms", sms_image(0x8000, 0x7FF0, 0x6C)},
        {"SNES LoROM", "snes", spoilt(snes_image(256 * KiB, 0x7F00, 0x20, 0x08), 0x7FDE)},
        {"SNES HiROM", "snes", spoilt(snes_image(128 * KiB, 0xFF00, 0x21, 0x07), 0xFFDE)},
        {"SNES behind a copier header", "snes",
         with_copier_header(spoilt(snes_image(256 * KiB, 0x7F00, 0x20, 0x08), 0x7FDE))},
        {"SNES declined as BSX", "snes", bsx_image()},
        {"Nintendo 64", "n64", spoilt(n64_image(n64_boot_named("6102/7101").crc32), 0x13)},
        {"Nintendo 64 byte-swapped", "n64",
         v64_order(spoilt(n64_image(n64_boot_named("6103/7103").crc32), 0x17))},
        {"Nintendo 64 little-endian", "n64",
         n64_order(spoilt(n64_image(n64_boot_named("6106/7106").crc32), 0x10))},
        {"Nintendo 64, unknown boot code", "n64", n64_image(0x01020304)},
        {"Nintendo DS", "nds", spoilt(nds_image(), 0x15E)},
        {"Nintendo DSi", "nds", spoilt(nds_image(0x03, true), 0x15F)},
        {"WonderSwan Color", "ws", spoilt(ws_image(128 * KiB, 1), 128 * KiB - 2)},
    };
}

class collection : public scratch_test {};

// Runs each image under its own key, then under auto, and expects the same report, status and
// output file. The one difference allowed is the line naming the detected console, so the keyed
// run serves as the expected value and no family's report has to be spelled out here.
TEST_F(collection, auto_detects_each_family_and_runs_it_as_its_key_would) {
    for (const family_case& c : family_cases()) {
        write_file(path("game.rom"), c.image);
        const run_result by_key = run({c.key, "game.rom", "out.rom"});
        // Taken from the keyed run and kept before its output is removed; a file left over would
        // make the auto run seem to have written one. Whether a row writes at all is learned here,
        // not stated in the table.
        const bool written = exists(path("out.rom"));
        const bytes by_key_output = written ? read_file(path("out.rom")) : bytes{};
        ::unlink(path("out.rom").c_str());
        const run_result detected = run({"auto", "game.rom", "out.rom"});
        const std::string opening = banner + "Opening file: \"game.rom\"\n";
        // The detection line is inserted at opening.size(), which is the right spot only if the
        // report begins with exactly this text, so a mismatch ends the test.
        ASSERT_TRUE(by_key.out.starts_with(opening)) << by_key.out;
        std::string expected = by_key.out;
        expected.insert(opening.size(), "Detected console: " + c.key + "\n");
        EXPECT_EQ(detected.out, expected) << c.name;
        EXPECT_EQ(detected.status, by_key.status) << c.name;
        EXPECT_EQ(exists(path("out.rom")), written) << c.name;
        // The output must also differ from the input, or two runs that merely copied the image
        // would pass.
        if (written) {
            EXPECT_EQ(read_file(path("out.rom")), by_key_output) << c.name;
            EXPECT_NE(by_key_output, c.image) << c.name;
        }
        ::unlink(path("out.rom").c_str());
    }
}

// The output name is settled before the file is opened, so its line comes ahead of the detection
// line, which needs the file's content.
TEST_F(collection, auto_derives_the_output_name_as_any_key_does) {
    write_file(path("game.gb"), spoilt(gb_image(), 0x14F));
    const run_result r = run({"auto", "game.gb"});
    EXPECT_TRUE(r.out.starts_with(banner + "outROM: game_fixed.gb\nOpening file: \"game.gb\"\nDetected console: gb\n"))
        << r.out;
    // Equality with the unspoilt image shows that nothing but the damaged checksum was changed.
    EXPECT_EQ(read_file(path("game_fixed.gb")), gb_image());
}

TEST_F(collection, a_file_of_no_family_is_a_header_not_found) {
    bytes noise(64 * KiB);
    fill_pattern(noise);
    // Zeros, a filled pattern and an empty file must be turned down alike; the empty one has no
    // bytes at the offsets where signatures are looked for.
    for (const bytes& image : {bytes(64 * KiB, 0), noise, bytes{}}) {
        write_file(path("game.rom"), image);
        const run_result normal = run({"auto", "game.rom", "out.rom"});
        EXPECT_EQ(normal.out, banner + "Opening file: \"game.rom\"\n" + no_family);
        // The same finding has two statuses: a normal run exits with 0, while check mode below
        // exits with 1, because there the status is the verdict.
        EXPECT_EQ(normal.status, 0);
        const run_result check = run({"--check", "auto", "game.rom"});
        EXPECT_EQ(check.out, banner + "Opening file: \"game.rom\"\n" + no_family + summary(0, 0, 0, 1, 0));
        EXPECT_EQ(check.status, 1);
    }
    // Neither form may have left an out.rom behind for an unrecognised image.
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.rom"});
}

// Grafts one family's signature into another family's image and looks at which one auto picks.
// Together the rows fix these precedences: gba before gb, gb before md, md before ms, ms before
// snes, nds before snes, n64 before nds, and snes before ws.
TEST_F(collection, an_image_with_two_families_signatures_goes_to_the_first_in_order) {
    const bytes gb = gb_image();
    bytes gba_with_gb_logo = gba_image(0x8000);
    // Copies the 48 logo bytes from 0x104 to 0x133; the end iterator 0x134 is not included.
    std::copy(gb.begin() + 0x104, gb.begin() + 0x134, gba_with_gb_logo.begin() + 0x104);
    bytes gb_with_sega = gb_image();
    // 0x100 is where a Mega Drive header begins. In a Game Boy image it is just ahead of the logo
    // at 0x104, so the four letters fit without damaging it.
    put_text(gb_with_sega, 0x100, "SEGA");
    gb_fix(gb_with_sega);
    bytes md_with_tmr_sega = md_image(0x8000);
    put_text(md_with_tmr_sega, 0x7FF0, "TMR SEGA");
    md_fix(md_with_tmr_sega);
    bytes sms_with_snes = snes_image(0x8000, 0x7F00, 0x20, 0x08);
    put_text(sms_with_snes, 0x7FF0, "TMR SEGA");
    sms_with_snes[0x7FFF] = 0x4C;
    // DS homebrew often passes the SNES plausibility test; its own layout is the stronger evidence.
    bytes nds_with_snes = nds_image();
    const bytes snes = snes_image(0x8000, 0x7F00, 0x20, 0x08);
    // Takes the 32 bytes from 0x7FC0 to 0x7FDF, which includes the SNES complement and checksum at
    // the end.
    std::copy(snes.begin() + 0x7FC0, snes.begin() + 0x7FE0, nds_with_snes.begin() + 0x7FC0);
    bytes n64_with_nds_layout = n64_image(n64_boot_named("6101").crc32);
    const bytes nds = nds_image();
    // The copied range starts inside the N64 checksum fields at 0x10-0x17, so this image's stored
    // values no longer fit. That does no harm, as only the detected family is compared.
    std::copy(nds.begin() + 0x12, nds.begin() + 0x40, n64_with_nds_layout.begin() + 0x12);
    // "TMR SEGA" alone is not a Master System header: every signed location is refused here.
    bytes nds_with_tmr_sega = nds_image();
    put_text(nds_with_tmr_sega, 0x7FF0, "TMR SEGA");
    nds_with_tmr_sega[0x7FFF] = 0x4D;  // Master System, but 48 KiB, which the console does not check
    bytes snes_with_ws = snes_image(0x10000, 0x7F00, 0x20, 0x08);
    const bytes ws = ws_image();
    // A WonderSwan header is the last 16 bytes of the ROM, so it is copied relative to the end and
    // works for images of different sizes.
    std::copy(ws.end() - 16, ws.end(), snes_with_ws.end() - 16);
    const std::pair<bytes, std::string> cases[] = {
        {gba_with_gb_logo, "gba"}, {gb_with_sega, "gb"},   {md_with_tmr_sega, "md"},
        {sms_with_snes, "ms"},     {nds_with_snes, "nds"}, {n64_with_nds_layout, "n64"},
        {snes_with_ws, "snes"},    {nds_with_tmr_sega, "nds"},
    };
    for (const auto& [image, key] : cases) {
        write_file(path("two.rom"), image);
        const run_result r = run({"--check", "--brief", "auto", "two.rom"});
        // The verdict after the name is left open, since a graft can upset a checksum; the
        // bracketed key alone decides.
        EXPECT_TRUE(r.out.starts_with("two.rom: ")) << r.out;
        EXPECT_NE(r.out.find(" [" + key + "]\n"), std::string::npos) << key << "\n" << r.out;
    }
}

TEST_F(collection, brief_check_mode_prints_one_line_a_file_and_the_summary) {
    write_file(path("good.gb"), gb_image());
    write_file(path("broken.gb"), spoilt(gb_image(), 0x14E));
    // Too short for any header, so no key finds one.
    write_file(path("zero.gb"), bytes(0x100, 0));
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
    write_file(path("broken.md"), spoilt(md_image(), 0x18E));
    write_file(path("game.smc"), with_copier_header(snes_image(256 * KiB, 0x7F00, 0x20, 0x08)));
    write_file(path("game.smd"), smd_interleave(md_image(0x8000)));
    write_file(path("game.gg"), sms_image(0x8000, 0x7FF0, 0x6C));
    // Signed, so auto takes it for Master System, but 48 KiB is no size the handler accepts.
    write_file(path("signed.sms"), sms_image(0x8000, 0x7FF0, 0x4D));
    // Listed before the runs and compared after them, so new or missing files show without the
    // names being spelled out again.
    const std::vector<std::string> before = list_dir(dir);
    struct brief_case {
        std::vector<std::string> args;
        std::string out;
        int status;
        std::vector<unreadable_source> unreadable;  // on stderr, though the report is brief
    };
    // In the long auto row good.gb, game.smc and game.smd are OK, broken.md fails, game.gg is
    // unchecked and zero.gb has no header: summary(3, 1, 1, 1, 0), status 1. The console stands in
    // brackets only when auto found one; with a key given it is left out. The first row exits with
    // 2 because of the missing file, although others merely failed.
    const brief_case cases[] = {
        {{"gb", "good.gb", "broken.gb", "zero.gb", "missing.gb"},
         "good.gb: OK\nbroken.gb: FAILED\nzero.gb: NO HEADER\nmissing.gb: UNREADABLE\n" + summary(1, 1, 0, 1, 1), 2,
         {{"missing.gb", "No such file or directory"}}},
        {{"gb", "good.gb"}, "good.gb: OK\n" + summary(1, 0, 0, 0, 0), 0, {}},
        {{"gbc", "good.gb", "zero.gb", "good.gb"}, "good.gb: OK\nzero.gb: NO HEADER\ngood.gb: OK\n" + summary(2, 0, 0, 1, 0), 1, {}},
        {{"auto", "good.gb", "broken.md", "game.smc", "game.smd", "game.gg", "zero.gb", "folder"},
         "good.gb: OK [gb]\nbroken.md: FAILED [md]\ngame.smc: OK [snes]\ngame.smd: OK [md]\ngame.gg: UNCHECKED [ms]\n"
         "zero.gb: NO HEADER\n" +  // the empty folder adds nothing
             summary(3, 1, 1, 1, 0),
         1,
         {}},
        {{"auto", "broken.gb", "good.gb"}, "broken.gb: FAILED [gb]\ngood.gb: OK [gb]\n" + summary(1, 1, 0, 0, 0), 1, {}},
        {{"auto", "signed.sms"}, "signed.sms: NO HEADER\n" + summary(0, 0, 0, 1, 0), 1, {}},
    };
    for (const brief_case& c : cases) {
        std::vector<std::string> args{"--check", "--brief"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result r = run(args);
        EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
        EXPECT_TRUE(explains_unreadable(r.err, c.unreadable));
    }
    EXPECT_EQ(list_dir(dir), before);
    EXPECT_EQ(read_file(path("broken.gb")), spoilt(gb_image(), 0x14E));
}

// The part of the report between opening line and summary must be the same under auto as under the
// key, with the detection line in front of it.
TEST_F(collection, the_full_check_report_names_the_detected_console_and_ends_with_the_summary) {
    write_file(path("good.gb"), gb_image());
    write_file(path("zero.gb"), bytes(0x8000, 0));
    const run_result by_key = run({"--check", "gb", "good.gb"});
    const run_result detected = run({"--check", "auto", "good.gb", "zero.gb"});
    const std::string opening = banner + "Opening file: \"good.gb\"\n";
    // The next line subtracts the summary's length from the end, so the text has to end with it or
    // the cut would fall in the wrong place.
    ASSERT_TRUE(by_key.out.ends_with(summary(1, 0, 0, 0, 0))) << by_key.out;
    // Cuts off both ends: with an opening of 100 characters, a summary of 60 and 400 in total, it
    // keeps 400 - 100 - 60 = 240 characters from position 100.
    const std::string report = by_key.out.substr(opening.size(), by_key.out.size() - opening.size() - summary(1, 0, 0, 0, 0).size());
    EXPECT_EQ(detected.out, opening + "Detected console: gb\n" + report + "Opening file: \"zero.gb\"\n" + no_family +
                                summary(1, 0, 0, 1, 0));
    EXPECT_EQ(detected.status, 1);
}

TEST_F(collection, help_and_version_answer_alone_and_are_options_elsewhere) {
    const std::string usage = usage_text("").substr(1);  // no reason, no empty line of its own
    for (const std::string word : {"--help", "-h"}) {
        const run_result r = run({word});
        EXPECT_EQ(r.out, banner + usage) << word;
        EXPECT_EQ(r.status, 0) << word;
    }
    const run_result version = run({"--version"});
    // The banner is the whole answer to --version, while --help adds the usage text to it.
    EXPECT_EQ(version.out, banner);
    EXPECT_EQ(version.status, 0);
    // Not alone: they take no argument, and stand for no file.
    write_file(path("game.gb"), gb_image());
    const run_result with_more = run({"--help", "game.gb", "out.gb"});
    EXPECT_EQ(with_more.out, banner + usage_text("Invalid number of arguments. "));
    EXPECT_EQ(with_more.status, 2);
    // The argument count is right here, so the refusal rests on the option standing in the
    // source's place, and the reason names it.
    const run_result as_file = run({"gb", "--version", "out.gb"});
    EXPECT_EQ(as_file.out, banner + usage_text("\nOption \"--version\" stands where a file is expected\n"));
    EXPECT_EQ(as_file.status, 2);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.gb"});
}

TEST_F(collection, brief_and_json_usage_errors_print_the_usage_and_no_summary) {
    write_file(path("game.gb"), gb_image());
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--check", "--brief"}, "Invalid number of arguments. "},
        {{"--check", "--brief", "auto"}, "Invalid number of arguments. "},
        {{"--check", "--brief", "nes", "game.gb"}, "\nUnknown console: \"nes\"\n"},
        {{"--check", "--brief", "--brief", "game.gb"}, "\nOption \"--brief\" stands where a console key is expected\n"},
        {{"--check", "--json"}, "Invalid number of arguments. "},
        {{"--check", "--json", "auto"}, "Invalid number of arguments. "},
        {{"--check", "--json", "nes", "game.gb"}, "\nUnknown console: \"nes\"\n"},
        {{"--check", "--json", "--brief", "game.gb"}, "\nOption \"--brief\" stands where a console key is expected\n"},
        {{"--check", "--brief", "--json", "game.gb"}, "\nOption \"--json\" stands where a console key is expected\n"},
    };
    for (const auto& [args, reason] : cases) {
        const run_result r = run(args);
        // The JSON form's standard output holds JSON lines alone, so its usage goes to standard error.
        const bool json = args[1] == "--json";
        EXPECT_EQ(json ? r.err : r.out, banner + usage_text(reason)) << args[1] << " " << args.size();
        EXPECT_EQ(json ? r.out : r.err, "") << args[1] << " " << args.size();
        EXPECT_EQ(r.status, 2);
    }
}

}  // namespace
