// `--check --json CONSOLE FILE...`: one JSON object a line, for programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "image_builders.hpp"
#include "support.hpp"

namespace {

using namespace test;

// The tests write ROM images into a scratch folder, run the tool on them with --check --json, and
// compare its whole standard output with a string built here. field makes one compared-field
// object, and line and unjudged wrap such objects into the full line for a file. The expected
// numbers are read back from the built images, and a value that a test has spoilt is recovered by
// flipping the same bit again. Lines are expected in the order of the arguments, so the order of
// the concatenated pieces matters as much as their text.
constexpr std::size_t KiB = 1024;


// Offsets and values are printed in decimal, so offset 0x14E appears as 334. The name goes in
// unescaped and must therefore hold no quote or backslash.
std::string field(const std::string& name, std::size_t offset, unsigned stored, unsigned computed) {
    return "{\"field\":\"" + name + "\",\"offset\":" + std::to_string(offset) +
           ",\"stored\":" + std::to_string(stored) + ",\"computed\":" + std::to_string(computed) + "}";
}

// The reason as the line holds it: a JSON string, or null.
std::string reason_json(const std::string& reason) { return reason.empty() ? "null" : "\"" + reason + "\""; }

// The notes are the lines `--info` keeps as notes, as JSON strings.
std::string line(const std::string& file_json, const std::string& verdict, const std::string& console,
                 const std::string& layout, const std::vector<std::string>& fields, const std::string& reason = "",
                 const std::vector<std::string>& notes = {}) {
    std::string joined, joined_notes;
    for (const std::string& f : fields) joined += (joined.empty() ? "" : ",") + f;
    for (const std::string& n : notes) joined_notes += (joined_notes.empty() ? "\"" : ",\"") + n + "\"";
    return "{\"file\":" + file_json + ",\"verdict\":\"" + verdict + "\",\"reason\":" + reason_json(reason) +
           ",\"console\":\"" + console + "\",\"layout\":\"" + layout + "\",\"notes\":[" + joined_notes +
           "],\"fields\":[" + joined + "]}\n";
}

std::string unjudged(const std::string& file_json, const std::string& verdict, const std::string& reason = "") {
    return "{\"file\":" + file_json + ",\"verdict\":\"" + verdict + "\",\"reason\":" + reason_json(reason) +
           ",\"console\":null,\"layout\":null,\"notes\":[],\"fields\":[]}\n";
}

// Neither reader checks bounds, so at + 1 must lie inside the image. Bytes 0x12 0x34 read as
// 0x1234 here and as 0x3412 in le16.
unsigned be16(const bytes& b, std::size_t at) { return b[at] << 8 | b[at + 1]; }
unsigned le16(const bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8; }

// The fields of the Game Boy image the builder makes; broken: its global
// checksum's low byte spoilt.
std::vector<std::string> gb_fields(bool broken = false) {
    // Breaking the low byte at 0x14F flips bit 0 of the stored global checksum only. The computed
    // value stays the same because the sum leaves out its own two bytes, and the header checksum
    // at 0x14D still matches, so one FAILED line holds a good field and a bad one.
    const bytes gb = gb_image();
    const unsigned global = be16(gb, 0x14E);
    return {field("header checksum", 0x14D, gb[0x14D], gb[0x14D]),
            field("checksum", 0x14E, broken ? global ^ 1 : global, global)};
}

class json_report : public scratch_test {};

TEST_F(json_report, one_line_a_file_names_console_layout_and_every_compared_field) {
    const bytes gb = gb_image();
    // spoilt changes the lowest bit of the byte at the given offset. Stored values below are read
    // from the spoilt copy, and ^ 1 on them gives back the computed ones.
    const bytes gba = spoilt(gba_image(), 0xBD);
    const bytes md = md_image(0x8000);
    const bytes sms = spoilt(sms_image(), 0x7FFA);
    // 0x7FDF is the high byte of the little-endian checksum at 0x7FDE, so here the flipped bit is
    // worth 0x100 rather than 1.
    const bytes snes = spoilt(snes_image(256 * KiB, 0x7F00, 0x20, 0x08), 0x7FDF);
    write_file(path("good.gb"), gb);
    write_file(path("broken.gb"), spoilt(gb, 0x14F));
    write_file(path("game.gba"), gba);
    write_file(path("game.md"), md);
    // The same image is stored plain and interleaved, and both lines expect the same md_sum.
    // Offsets therefore refer to the plain image, not to positions in the file; likewise the SNES
    // offsets are not moved by the 512 bytes of copier header.
    write_file(path("game.smd"), smd_interleave(md));
    write_file(path("game.sms"), sms);
    write_file(path("game.gg"), sms_image(0x8000, 0x7FF0, 0x6C));
    write_file(path("game.smc"), with_copier_header(snes));
    write_file(path("zero.bin"), bytes(0x8000, 0));
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
    // Taken once all the inputs exist, so that the comparison at the end shows that checking
    // created no file.
    const std::vector<std::string> before = list_dir(dir);

    // The complement field is the computed checksum with all 16 bits inverted, hence the ^ 0xFFFF
    // below.
    const unsigned snes_sum = le16(snes, 0x7FDE) ^ 0x100;
    const std::string md_sum = field("checksum", 0x18E, be16(md, 0x18E), be16(md, 0x18E));
    const std::string expected =
        line("\"good.gb\"", "OK", "gb", "plain", gb_fields()) +
        line("\"broken.gb\"", "FAILED", "gb", "plain", gb_fields(true)) +
        line("\"game.gba\"", "FAILED", "gba", "plain",
             {field("fixed value", 0xB2, 0x96, 0x96), field("complement", 0xBD, gba[0xBD], gba[0xBD] ^ 1)}) +
        line("\"game.md\"", "OK", "md", "plain", {md_sum}) +
        line("\"game.smd\"", "OK", "md", "smd", {md_sum}) +
        line("\"game.sms\"", "FAILED", "ms", "plain",
             {field("checksum", 0x7FFA, le16(sms, 0x7FFA), le16(sms, 0x7FFA) ^ 1)}) +
        line("\"game.gg\"", "UNCHECKED", "ms", "plain", {},
             "This is a Non-Japanese Game Gear ROM. There's no checksum to calculate") +
        line("\"game.smc\"", "FAILED", "snes", "copier header",
             {field("checksum complement", 0x7FDC, le16(snes, 0x7FDC), snes_sum ^ 0xFFFF),
              field("checksum", 0x7FDE, le16(snes, 0x7FDE), snes_sum)}) +
        unjudged("\"zero.bin\"", "NO HEADER") +
        unjudged("\"missing.gb\"", "UNREADABLE",
                 "No such file or directory");  // the empty folder adds nothing
    // Eleven arguments give ten lines, one for each argument but the folder.
    const run_result r =
        run({"--check", "--json", "auto", "good.gb", "broken.gb", "game.gba", "game.md", "game.smd",
             "game.sms", "game.gg", "game.smc", "zero.bin", "missing.gb", "folder"});
    EXPECT_EQ(posix_reasons(r.out), expected);
    // Standard output stays JSON; why a file could not be read goes to standard error.
    EXPECT_TRUE(explains_unreadable(r.err, {{"missing.gb", "No such file or directory"}}));
    // One unreadable file makes the status 2, even though other files in the same run are FAILED,
    // which alone would give 1.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(list_dir(dir), before);
    // A file reported as FAILED must still hold its bad byte: checking does not repair.
    EXPECT_EQ(read_file(path("broken.gb")), spoilt(gb, 0x14F));
}

TEST_F(json_report, the_nintendo_64_ds_and_wonderswan_fields_and_byte_orders) {
    const auto be32 = [](const bytes& b, std::size_t at) { return unsigned{be16(b, at)} << 16 | be16(b, at + 2); };
    const bytes n64 = n64_image(n64_boot_named("6102/7101").crc32);
    bytes n64_broken = n64;
    n64_broken[0x13] ^= 0x01;
    const bytes unknown_boot = n64_image(0x12345678);
    const bytes nds = spoilt(nds_image(0x02), 0x15E);
    const bytes ws = ws_image(0x10000, 0x01);
    write_file(path("game.v64"), v64_order(n64_broken));
    write_file(path("game.n64"), n64_order(n64));
    write_file(path("open.z64"), unknown_boot);
    write_file(path("game.nds"), nds);
    write_file(path("game.wsc"), ws);
    const unsigned crc1 = be32(n64, 0x10), crc2 = be32(n64, 0x14);
    const std::string expected =
        line("\"game.v64\"", "FAILED", "n64", "v64",
             {field("crc1", 0x10, crc1 ^ 1, crc1), field("crc2", 0x14, crc2, crc2)}) +
        line("\"game.n64\"", "OK", "n64", "n64", {field("crc1", 0x10, crc1, crc1), field("crc2", 0x14, crc2, crc2)}) +
        line("\"open.z64\"", "UNCHECKED", "n64", "plain", {},
             "Unknown boot code (CRC-32 0x12345678): there's no ROM checksum to calculate",
             {"unknown boot code: CRC1 and CRC2 are not checked"}) +
        line("\"game.nds\"", "FAILED", "nds", "plain",
             {field("header crc", 0x15E, le16(nds, 0x15E), le16(nds, 0x15E) ^ 1)}) +
        line("\"game.wsc\"", "OK", "ws", "plain", {field("checksum", 0xFFFE, le16(ws, 0xFFFE), le16(ws, 0xFFFE))});
    const run_result r =
        run({"--check", "--json", "auto", "game.v64", "game.n64", "open.z64", "game.nds", "game.wsc"});
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 1);
}

TEST_F(json_report, the_ds_banner_crcs_are_named_by_number_at_their_offsets) {
    bytes good = nds_image(0x00, false, 0x10000);
    nds_add_banner(good, 0x8000, 0x0103);
    // The four CRCs are 16-bit values at 0x8002, 0x8004, 0x8006 and 0x8008, so this breaks the
    // third one.
    const bytes broken = spoilt(good, 0x8006);
    write_file(path("game.nds"), broken);
    std::vector<std::string> fields = {field("header crc", 0x15E, le16(good, 0x15E), le16(good, 0x15E))};
    for (int i = 0; i < 4; ++i) {
        const std::size_t at = 0x8002 + 2 * static_cast<std::size_t>(i);
        // Stored comes from the broken image and computed from the good one, so the two differ
        // only for i = 2, which is reported as "banner crc 3".
        fields.push_back(field("banner crc " + std::to_string(i + 1), at, le16(broken, at), le16(good, at)));
    }
    const run_result r = run({"--check", "--json", "nds", "game.nds"});
    EXPECT_EQ(r.out, line("\"game.nds\"", "FAILED", "nds", "plain", fields));
    EXPECT_EQ(r.status, 1);
}

// Several keys share one family name in the output: gen, 32x and md print "md", and gbc prints
// "gb". The status is 0 when every file is OK, 1 with a FAILED or NO HEADER file, and 2 once a
// file is unreadable, even if a later one is OK. A file named twice is reported twice.
TEST_F(json_report, a_named_console_reports_under_its_family_and_the_status_is_check_modes) {
    write_file(path("good.gb"), gb_image());
    write_file(path("broken.gb"), spoilt(gb_image(), 0x14F));
    write_file(path("game.md"), md_image());
    write_file(path("short.gb"), bytes(0xBD, 0));  // too short for a GBA header
    const bytes md = md_image();
    const std::string md_line = line("\"game.md\"", "OK", "md", "plain",
                                     {field("checksum", 0x18E, be16(md, 0x18E), be16(md, 0x18E))});
    struct key_case {
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    const key_case cases[] = {
        {{"gen", "game.md"}, md_line, 0},
        {{"32x", "game.md", "game.md"}, md_line + md_line, 0},
        {{"gbc", "good.gb"}, line("\"good.gb\"", "OK", "gb", "plain", gb_fields()), 0},
        {{"gb", "good.gb", "broken.gb"},
         line("\"good.gb\"", "OK", "gb", "plain", gb_fields()) +
             line("\"broken.gb\"", "FAILED", "gb", "plain", gb_fields(true)),
         1},
        {{"gba", "short.gb"}, unjudged("\"short.gb\"", "NO HEADER"), 1},
        {{"md", "absent", "game.md"},
         unjudged("\"absent\"", "UNREADABLE", "No such file or directory") + md_line,
         2},
    };
    // args[0] is the console key, which tells the cases apart in a failure message.
    for (const key_case& c : cases) {
        std::vector<std::string> args{"--check", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result r = run(args);
        EXPECT_EQ(posix_reasons(r.out), c.out) << c.args[0];
        EXPECT_EQ(r.status, c.status) << c.args[0];
    }
}

TEST_F(json_report, file_names_are_json_strings_whatever_bytes_they_hold) {
    if (windows_target())
        GTEST_SKIP() << "Windows file names hold neither control characters nor stray bytes";
    // Each pair is the raw file name and the JSON string expected for it. Some literals are split
    // because a \x escape takes in every hex digit that follows: "\x80a" would be a single escape.
    const std::pair<std::string, std::string> names[] = {
        {"quote\"and\\back", "\"quote\\\"and\\\\back\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbd \xf4\x8f\xbf\xbf",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbd \xf4\x8f\xbf\xbf\""},
        {"\xff\xfe", "\"\\ufffd\\ufffd\""},
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                        // overlong
        {"\xe0\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\""},             // overlong
        {"\xf0\x8f\xbf\xbf", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // overlong
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},             // a surrogate
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // past U+10FFFF
        {"\xe2\x82"
         "z",
         "\"\\ufffd\\ufffdz\""},               // cut short
        {"a\xe2\x82", "\"a\\ufffd\\ufffd\""},  // cut short by the end
        {"\x80"
         "a\xc3",
         "\"\\ufffda\\ufffd\""},
    };
    std::vector<std::string> args{"--check", "--json", "gb"};
    std::string expected;
    for (const auto& [name, json] : names) {
        write_file(path(name), gb_image());
        args.push_back(name);
        // Every image is the same good one, so the lines differ in the name alone, and expected
        // grows in step with args.
        expected += line(json, "OK", "gb", "plain", gb_fields());
    }
    // The same names as given, for files that are not there.
    args.push_back("missing\"\n\xff");
    expected += unjudged("\"missing\\\"\\n\\ufffd\"", "UNREADABLE", "No such file or directory");
    const run_result r = run(args);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 2);
}

}  // namespace
