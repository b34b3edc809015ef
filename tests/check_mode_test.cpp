// `--check CONSOLE FILE...`: reports like a normal run, never writes, and
// says through its exit status whether every header is sound.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "image_builders.hpp"
#include "support.hpp"

namespace {

using namespace test;

const std::string all_match = "\nCheck OK: every checksum matches\n";
const std::string no_header_found =
    "No Game Boy, Game Boy Advance, Mega Drive, Master System, Nintendo 64, Nintendo DS, SNES or WonderSwan "
    "header found.\n";

class check_mode : public scratch_test {};

// Runs three Game Boy files in one call: a sound one, one wrong in the global checksum only, and
// one wrong in both checksums. The expected text is built from the sound image's values, so the
// run has to arrive at the same numbers from the damaged copies.
TEST_F(check_mode, reports_each_file_and_writes_nothing) {
    const bytes good = gb_image();
    bytes one_wrong = good;
    // 0x14F is the low byte of the big-endian global checksum, and neither checksum covers that
    // field. The computed value therefore stays the same while the stored one becomes global ^ 1,
    // for example 0x1235 where 0x1234 is right.
    one_wrong[0x14F] ^= 0x01;
    bytes two_wrong = good;
    // 0x14D holds the header checksum, which does not count itself, so the computed header byte
    // still equals good[0x14D]. The global checksum does count it, and flipping bit 0 moves that
    // sum by one.
    two_wrong[0x14D] ^= 0x01;
    // A global checksum right for the broken header: the repaired header byte makes it differ.
    put_be16(two_wrong, 0x14E, gb_global_sum(two_wrong));
    write_file(path("good.gb"), good);
    write_file(path("one.gb"), one_wrong);
    write_file(path("two.gb"), two_wrong);
    const unsigned global = good[0x14E] << 8 | good[0x14F];

    const run_result r = run({"--check", "gb", "good.gb", "one.gb", "two.gb"});
    const std::string head = "Processing Game Boy ROM\nCalculating header checksum\n";
    // The whole output is compared, so order counts too: header checksum before ROM checksum, a
    // Check line per file, and one summary after the last file. The counts given to summary() run
    // OK, FAILED, UNCHECKED, NO HEADER, UNREADABLE, which makes this run 1, 2, 0, 0, 0.
    EXPECT_EQ(r.out,
              banner +
                  "Opening file: \"good.gb\"\n" + head + header_byte_lines(good[0x14D], good[0x14D]) +
                  "Calculating ROM checksum\n" + rom_checksum_lines(global, global) + all_match +
                  "Opening file: \"one.gb\"\n" + head + header_byte_lines(good[0x14D], good[0x14D]) +
                  "Calculating ROM checksum\n" +
                  "ROM checksum in header (" + hex(global ^ 1, 4) + ") does not match calculated checksum (" +
                  hex(global, 4) + ")\n" + "\nCheck FAILED: 1 checksum field differs\n" +
                  "Opening file: \"two.gb\"\n" + head + "Header Checksum in header (" + hex(two_wrong[0x14D], 2) +
                  ") does not match calculated checksum (" + hex(good[0x14D], 2) + ")\nCalculating ROM checksum\n" +
                  "ROM checksum in header (" + hex(gb_global_sum(two_wrong), 4) +
                  ") does not match calculated checksum (" + hex(global, 4) + ")\n" +
                  "\nCheck FAILED: 2 checksum fields differ\n" + summary(1, 2, 0, 0, 0));
    EXPECT_EQ(r.out.find("Updating data"), std::string::npos);
    EXPECT_EQ(r.status, 1);
    // Reading the damaged files back would show a repair made in place; the directory listing
    // below would show a repaired copy under a new name.
    EXPECT_EQ(read_file(path("one.gb")), one_wrong);
    EXPECT_EQ(read_file(path("two.gb")), two_wrong);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"good.gb", "one.gb", "two.gb"}));
}

// The exit status is the maximum over the files, not the status of the last one: 0 for a sound
// file, 1 for a failed check or an image that is no Game Boy ROM, 2 for a file that cannot be
// opened.
TEST_F(check_mode, the_highest_status_wins) {
    bytes broken = gb_image();
    broken[0x14F] ^= 0x01;
    write_file(path("good.gb"), gb_image());
    write_file(path("broken.gb"), broken);
    write_file(path("not_a_rom.gb"), bytes(0x200, 0));
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
    struct status_case {
        std::vector<std::string> files;
        int status;
    };
    // Where results differ, a sound file usually comes last, so a status overwritten per file
    // would show. In the row broken, missing, good the single results are 1, 2 and 0, and the run
    // must exit with 2.
    const status_case cases[] = {
        {{"good.gb"}, 0},
        {{"good.gb", "good.gb"}, 0},
        {{"good.gb", "broken.gb"}, 1},
        {{"not_a_rom.gb", "good.gb"}, 1},
        {{"missing.gb", "good.gb"}, 2},
        {{"broken.gb", "missing.gb", "good.gb"}, 2},
        {{"broken.gb", "folder", "good.gb"}, 1},  // an empty folder adds no file
    };
    for (const status_case& c : cases) {
        std::vector<std::string> args{"--check", "gb"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        const run_result r = run(args);
        EXPECT_EQ(r.status, c.status) << c.files[0] << " " << c.files.size();
        // Every file gets its report, also after one that failed.
        EXPECT_NE(r.out.rfind("Opening file: \"" + c.files.back() + "\"\n"), std::string::npos);
    }
    // The missing file is counted as unreadable, while the empty folder gives neither a report nor
    // a count, so the summary holds a single 1.
    const run_result missing = run({"--check", "gb", "missing.gb", "folder"});
    EXPECT_EQ(missing.out,
              banner + "Opening file: \"missing.gb\"\nError opening file!\n" + summary(0, 0, 0, 0, 1));
    EXPECT_TRUE(explains_unreadable(missing.err, {{"missing.gb", "No such file or directory"}}));
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"broken.gb", "folder", "good.gb", "not_a_rom.gb"}));
}

TEST_F(check_mode, every_console_family_is_checked) {
    bytes gg = sms_image(0x8000, 0x7FF0, 0x6C);
    // This header goes at the HiROM position, while the two bytes set next lie at the LoROM
    // position, 0x7FD8 and 0x7FD9. They are enough for the handler to report a BSX LoROM file and
    // stop there.
    bytes bsx = snes_image(128 * 1024, 0xFF00, 0x21, 0x07);
    bsx[0x7FD8] = 0x20;
    bsx[0x7FD9] = 0x10;
    struct console_case {
        std::string key;
        bytes image;
        std::string last_line;  // empty: no Check line at all
        int status;
    };
    const std::string one_ok = summary(1, 0, 0, 0, 0);
    // The rows cover three outcomes. A matching check ends in the OK line with status 0, a
    // recognised file with nothing to check also exits with 0, and the GBA image under the md key
    // gives 1 without a Check line.
    const console_case cases[] = {
        {"gba", gba_image(), all_match + one_ok, 0},
        {"md", md_image(), all_match + one_ok, 0},
        {"sms", sms_image(), all_match + one_ok, 0},
        // Recognised with nothing to check: the reason ends the report, no Check line follows.
        {"gg", gg, "There's no checksum to calculate\n" + summary(0, 0, 1, 0, 0), 0},
        {"snes", snes_image(256 * 1024, 0x7F00, 0x20, 0x08), all_match + one_ok, 0},
        {"snes", bsx, "BSX LoROM files are beyond the scope of this program.\n" + summary(0, 0, 1, 0, 0), 0},
        {"md", gba_image(), "", 1},
    };
    for (const console_case& c : cases) {
        write_file(path("rom"), c.image);
        const run_result r = run({"--check", c.key, "rom"});
        EXPECT_EQ(r.status, c.status) << c.key;
        if (c.last_line.empty()) {
            // The search is case-sensitive and includes the space, so "checksum" does not match
            // it, while "Check OK" and "Check FAILED" both would.
            EXPECT_EQ(r.out.find("Check "), std::string::npos) << r.out;
        } else {
            EXPECT_TRUE(r.out.ends_with(c.last_line)) << r.out;
        }
    }
    bytes broken_md = md_image();
    broken_md[0x18F] ^= 0x40;
    write_file(path("rom"), broken_md);
    const run_result r = run({"--check", "gen", "rom"});
    EXPECT_TRUE(r.out.ends_with("\nCheck FAILED: 1 checksum field differs\n" + summary(0, 1, 0, 0, 0))) << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(path("rom")), broken_md);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"rom"});
}

TEST_F(check_mode, a_damaged_logo_fails_and_the_checks_go_on) {
    bytes gb = gb_image();
    gb[0x104] ^= 0x01;
    gb_fix(gb);
    bytes gba = gba_image();
    gba[0x50] ^= 0x01;
    gba_fix(gba);
    const unsigned global = gb[0x14E] << 8 | gb[0x14F];
    struct logo_case {
        const char* key;
        bytes image;
        std::string line;    // the logo's, printed where the logo is judged
        std::string before;  // what the report prints before it
        std::string checks;  // the report after it
        std::string fields;  // as the JSON line holds them
    };
    const logo_case cases[] = {
        {"gb", gb,
         "Nintendo logo at ROM location 0x0104-0x0133 differs in 1 of 48 bytes: --fix-logo gb repairs it", "",
         "Processing Game Boy ROM\nCalculating header checksum\n" + header_byte_lines(gb[0x14D], gb[0x14D]) +
             "Calculating ROM checksum\n" + rom_checksum_lines(global, global),
         "{\"field\":\"header checksum\",\"offset\":333,\"stored\":" + std::to_string(gb[0x14D]) +
             ",\"computed\":" + std::to_string(gb[0x14D]) +
             "},{\"field\":\"checksum\",\"offset\":334,\"stored\":" + std::to_string(global) +
             ",\"computed\":" + std::to_string(global) + "}"},
        {"gba", gba,
         "Nintendo logo at ROM location 0x04-0x9f differs in 1 of 156 bytes: --fix-logo gba repairs it", "\n",
         "Processing Game Boy Advance ROM\n" + complement_byte_lines(gba[0xBD], gba[0xBD]),
         "{\"field\":\"fixed value\",\"offset\":178,\"stored\":150,\"computed\":150},"
         "{\"field\":\"complement\",\"offset\":189,\"stored\":" +
             std::to_string(gba[0xBD]) + ",\"computed\":" + std::to_string(gba[0xBD]) + "}"},
    };
    for (const logo_case& c : cases) {
        write_file(path("rom"), c.image);
        const run_result full = run({"--check", c.key, "rom"});
        EXPECT_EQ(full.out, banner + "Opening file: \"rom\"\n" + c.before + c.line + "\n" + c.checks +
                                "\nCheck FAILED: every checksum matches, the Nintendo logo does not\n" +
                                summary(0, 1, 0, 0, 0));
        EXPECT_EQ(full.status, 1);
        const run_result json = run({"--check", "--json", c.key, "rom"});
        EXPECT_EQ(json.out, "{\"file\":\"rom\",\"verdict\":\"FAILED\",\"reason\":\"" + c.line +
                                "\",\"console\":\"" + c.key + "\",\"layout\":\"plain\",\"notes\":[\"" + c.line +
                                "\"],\"fields\":[" +
                                c.fields + "]}\n");
        EXPECT_EQ(json.status, 1);
        // The fields are read from the damaged header, and the line is a note.
        const run_result info = run({"--info", "--json", c.key, "rom"});
        EXPECT_NE(info.out.find("\"header\":[{\"field\":\"title\""), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("\"notes\":[\"" + c.line + "\"]"), std::string::npos) << info.out;
        EXPECT_NE(run({"--info", c.key, "rom"}).out.find("\n  note: " + c.line + "\n"), std::string::npos);
        // A normal run says it, checks nothing and writes nothing: a copy would not start.
        const run_result normal = run({c.key, "rom", "out"});
        EXPECT_EQ(normal.out, banner + "Opening file: \"rom\"\n" + c.before + c.line +
                                  "\n\nData not changed: --fix-logo " + c.key + " repairs the logo first\n");
        EXPECT_EQ(normal.status, 1);
        // Among the sources alone it is an ERROR, and the run goes on.
        write_file(path("sound"), c.key == std::string("gb") ? gb_image() : gba_image());
        const run_result alone = run({"rom", "sound"});
        EXPECT_NE(alone.out.find(c.line + "\n\nData not changed: --fix-logo " + c.key + " repairs the logo first\n"),
                  std::string::npos)
            << alone.out;
        EXPECT_TRUE(alone.out.ends_with(processed(0, 1, 0, 1))) << alone.out;
        EXPECT_EQ(alone.status, 1);
        ::unlink(path("sound").c_str());
        // `auto` knows the damaged logo by the header's own check, which holds.
        const run_result detected = run({"--check", "--brief", "auto", "rom"});
        EXPECT_EQ(detected.out, "rom: FAILED [" + std::string(c.key) + "]\n" + summary(0, 1, 0, 0, 0));
        EXPECT_EQ(list_dir(dir), std::vector<std::string>{"rom"});
    }
    // With a field wrong as well, the closing line counts the fields.
    write_file(path("rom"), spoilt(gb, 0x14F));
    const run_result both = run({"--check", "gb", "rom"});
    EXPECT_TRUE(both.out.ends_with("\nCheck FAILED: 1 checksum field differs\n" + summary(0, 1, 0, 0, 0)))
        << both.out;
}

// A logo wrong in at most half its bytes is a damaged one, which `auto`
// takes for its family's when the header's own check holds; past half it is
// no logo. `--fix-logo auto` repairs what `auto` finds as the key's repair does.
TEST_F(check_mode, a_logo_wrong_in_half_its_bytes_is_damaged_and_past_half_is_none) {
    struct family_case {
        const char* key;
        bytes image;
        std::size_t logo_at, logo_size;
        std::size_t check_at;  // the header's own check: the GB header checksum, the GBA complement
        void (*fix)(bytes&);
    };
    const family_case cases[] = {{"gb", gb_image(), 0x104, 48, 0x14D, gb_fix},
                                 {"gba", gba_image(), 0x04, 156, 0xBD, gba_fix}};
    for (const family_case& c : cases) {
        const std::string key = c.key;
        bytes damaged = c.image;
        for (std::size_t i = 0; i < c.logo_size / 2; ++i) damaged[c.logo_at + i] ^= 0xFF;
        c.fix(damaged);
        bytes none = damaged;
        none[c.logo_at + c.logo_size / 2] ^= 0xFF;
        c.fix(none);
        bytes zero = c.image;
        std::fill(zero.begin() + c.logo_at, zero.begin() + c.logo_at + c.logo_size, 0);
        c.fix(zero);
        bytes unproven = damaged;
        unproven[c.check_at] ^= 0x01;
        write_file(path("damaged"), damaged);
        write_file(path("none"), none);
        write_file(path("zero"), zero);
        write_file(path("unproven"), unproven);
        const std::vector<std::string> files = {"damaged", "none", "zero", "unproven"};
        std::vector<std::string> by_auto = {"--check", "--brief", "auto"};
        by_auto.insert(by_auto.end(), files.begin(), files.end());
        EXPECT_EQ(run(by_auto).out, "damaged: FAILED [" + key + "]\nnone: NO HEADER\nzero: NO HEADER\n" +
                                        "unproven: NO HEADER\n" + summary(0, 1, 0, 3, 0));
        // The key says what the image is: a damaged logo needs no proof there.
        std::vector<std::string> by_key = {"--check", "--brief", key};
        by_key.insert(by_key.end(), files.begin(), files.end());
        EXPECT_EQ(run(by_key).out, "damaged: FAILED\nnone: NO HEADER\nzero: NO HEADER\nunproven: FAILED\n" +
                                       summary(0, 2, 0, 2, 0));
        // Repaired by auto exactly as by the key: the logo, then the checks over it.
        const run_result asked = run({"--fix-logo", key, "damaged", "by_key"});
        const run_result found = run({"--fix-logo", "auto", "damaged", "by_auto"});
        EXPECT_EQ(asked.status, 0);
        EXPECT_EQ(found.status, 0);
        const std::string opening = banner + "Opening file: \"damaged\"\n";
        const std::string written = "\nWriting ROM file \"by_key\"\n";
        ASSERT_TRUE(asked.out.starts_with(opening) && asked.out.ends_with(written)) << asked.out;
        EXPECT_EQ(found.out, opening + "Detected console: " + key + "\n" +
                                 asked.out.substr(opening.size(), asked.out.size() - opening.size() - written.size()) +
                                 "\nWriting ROM file \"by_auto\"\n");
        EXPECT_EQ(read_file(path("by_key")), c.image) << key;
        EXPECT_EQ(read_file(path("by_auto")), c.image) << key;
        // No logo at all is not one auto repairs.
        EXPECT_EQ(run({"--fix-logo", "auto", "zero", "zero.out"}).out,
                  banner + "Opening file: \"zero\"\n" + no_header_found);
        for (const char* name : {"by_key", "by_auto"}) ::unlink(path(name).c_str());
        EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"damaged", "none", "unproven", "zero"}));
    }
}

TEST_F(check_mode, copier_headered_and_smd_files_say_how_they_were_read) {
    bytes snes = snes_image(256 * 1024, 0x7F00, 0x20, 0x08);
    // SNES checksum fields are little-endian, so 0x7FDF is the high byte and the flipped bit moves
    // the stored value by 0x100: 0x1234 would be stored as 0x1334. The complement field is left
    // alone and still matches.
    snes[0x7FDF] ^= 0x01;
    const unsigned complement = snes[0x7FDC] | snes[0x7FDD] << 8;
    const unsigned stored = snes[0x7FDE] | snes[0x7FDF] << 8;
    const bytes md = md_image(0x8000);
    const unsigned md_sum = md[0x18E] << 8 | md[0x18F];
    // The image is damaged before the 512 bytes are put in front of it; afterwards the checksum
    // sits at file offset 0x81DE instead of 0x7FDE.
    write_file(path("game.smc"), with_copier_header(snes));
    write_file(path("game.smd"), smd_interleave(md));
    const run_result r = run({"--check", "snes", "game.smc"});
    EXPECT_EQ(r.out, banner + "Opening file: \"game.smc\"\nSkipping 512-byte copier header\nProcessing SNES LoROM\n" +
                         "ROM checksum complement in header (" + hex(complement, 4) +
                         ") matches calculated checksum complement (" + hex(complement, 4) + ")\n" +
                         "ROM checksum in header (" + hex(stored, 4) + ") does not match calculated checksum (" +
                         hex(stored ^ 0x100, 4) + ")\n" + "\nCheck FAILED: 1 checksum field differs\n" +
                         summary(0, 1, 0, 0, 0));
    const run_result smd = run({"--check", "md", "game.smd"});
    // 32768 is 0x8000, the length of the ROM before interleaving, and md_sum was read from that
    // plain ROM too. The match therefore depends on the plain byte order being restored before the
    // sum is taken.
    EXPECT_EQ(smd.out, banner + "Opening file: \"game.smd\"\nReading interleaved SMD image\n"
                                "Processing SEGA Genesis/Mega Drive ROM\nCalculating ROM checksum for 32768 bytes\n" +
                           "ROM checksum in header (" + hex(md_sum, 4) + ") matches calculated checksum (" +
                           hex(md_sum, 4) + ")\n" + all_match + summary(1, 0, 0, 0, 0));
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"game.smc", "game.smd"}));
}

TEST_F(check_mode, usage_errors_open_nothing_and_exit_2) {
    write_file(path("game.gb"), gb_image());
    // The file is present and sound, so the refusal can only come from the key. The expected
    // output goes straight from the banner to the usage text, with no opening line between them.
    const run_result unknown = run({"--check", "nes", "game.gb"});
    EXPECT_EQ(unknown.out, banner + usage_text("\nUnknown console: \"nes\"\n"));
    EXPECT_EQ(unknown.status, 2);
    // The first list spells out its type because the loop takes its element type from it; the bare
    // braces of the second have no type of their own.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--check"}, {"--check", "gb"}}) {
        const run_result r = run(args);
        EXPECT_EQ(r.out, banner + usage_text("Invalid number of arguments. "));
        EXPECT_EQ(r.status, 2);
    }
}

TEST_F(check_mode, a_file_or_folder_where_the_key_stands_is_checked_as_with_auto) {
    write_file(path("a.gb"), gb_image());
    ASSERT_EQ(::mkdir(path("roms").c_str(), 0755), 0);
    write_file(path("roms/b.md"), spoilt(md_image(), 0x18F));
    write_file(path("roms/c.gba"), gba_image());
    const std::vector<std::vector<std::string>> cases = {
        {"--check", "a.gb"},
        {"--check", "roms", "a.gb"},
        {"--check", "--brief", "a.gb", "roms"},
        {"--check", "--json", "roms/"},
        {"--info", "roms/"},
        {"--info", "--json", "a.gb", "a.gb"},
    };
    for (const std::vector<std::string>& args : cases) {
        std::vector<std::string> with_auto = args;
        with_auto.insert(with_auto.end() - (args.size() - (args[1][0] == '-' ? 2 : 1)), "auto");
        const run_result r = run(args);
        const run_result expected = run(with_auto);
        EXPECT_EQ(r.out, expected.out) << args[0] << " " << args[1];
        EXPECT_EQ(r.status, expected.status) << args[0] << " " << args[1];
        EXPECT_NE(r.out.find("OK"), std::string::npos) << r.out;
    }
    // A word with a dot or a separator is a file even where it names nothing:
    // unreadable, with the system's reason, as auto would judge it.
    for (const std::string missing : {"missing.gb", "roms/missing"}) {
        const run_result alone = run({"--check", missing});
        EXPECT_EQ(alone.out, banner + "Opening file: \"" + missing + "\"\nError opening file!\n" +
                                 summary(0, 0, 0, 0, 1));
        EXPECT_TRUE(explains_unreadable(alone.err, {{missing, "No such file or directory"}})) << alone.err;
        EXPECT_EQ(alone.status, 2);
        const run_result with_auto = run({"--info", "auto", missing, "a.gb"});
        const run_result as_file = run({"--info", missing, "a.gb"});
        EXPECT_EQ(as_file.out, with_auto.out);
        EXPECT_EQ(as_file.status, 2);
    }
    // A word without them is a key, mistyped or not.
    const run_result unknown = run({"--info", "gbx2", "a.gb"});
    EXPECT_EQ(unknown.out, banner + usage_text("\nUnknown console: \"gbx2\"\n"));
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(run({"--check", "gbx2"}).out, banner + usage_text("Invalid number of arguments. "));
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"a.gb", "roms"}));
}

TEST_F(check_mode, a_reason_on_standard_error_follows_its_files_lines_in_one_log) {
    write_file(path("good.gb"), gb_image());
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
    // Both streams go into one text, which makes their order visible. Report lines still held in a
    // buffer when the reason is written would turn up after it.
    run_options both;
    both.errors_to_output = true;
    const run_result r = run({"--check", "gb", "good.gb", "missing.gb", "folder", "good.gb"}, both);  // the folder adds no file
    const std::string good = "Opening file: \"good.gb\"\nProcessing Game Boy ROM\nCalculating header checksum\n";
    EXPECT_TRUE(r.out.starts_with(banner + good)) << r.out;
    // Windows gives a missing file a reason of its own wording.
    std::string missing_reason = "No such file or directory";
    if (windows_target()) {
        const std::string said = "headerwright: missing.gb: ";
        // The reason is cut out of the output itself, so on Windows its place is verified but not
        // its wording. With the prefix at 100, 26 characters long, and the newline at 140, it
        // takes 140 - 100 - 26 = 14 characters from 126. The assertion comes first because that
        // arithmetic means nothing if the prefix is not found.
        const std::size_t at = r.out.find(said);
        ASSERT_NE(at, std::string::npos) << r.out;
        missing_reason = r.out.substr(at + said.size(), r.out.find('\n', at) - at - said.size());
    }
    // Runs from the end of the first file's report to the start of the last one's, so the reason
    // is pinned between its own file's lines and the next file.
    const std::string middle =
        "\nCheck OK: every checksum matches\n"
        "Opening file: \"missing.gb\"\nError opening file!\nheaderwright: missing.gb: " +
        missing_reason + "\n" + good;
    EXPECT_NE(r.out.find(middle), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with(summary(2, 0, 0, 0, 1))) << r.out;
    EXPECT_EQ(r.status, 2);
    // A source that opens but cannot be read: a folder, in the normal form.
    const run_result folder = run({"gb", "folder", "out.gb"}, both);
    // In the normal form a folder is taken as the source itself and not searched for files, so it
    // fails on reading with status 1.
    EXPECT_EQ(folder.out, banner + "Opening file: \"folder\"\nError reading file!\nheaderwright: folder: Is a directory\n");
    EXPECT_EQ(folder.status, 1);
}

}  // namespace
