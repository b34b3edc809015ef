// `--info [--json] CONSOLE FILE...`: check mode, plus every header field of
// the family, named, with its offset, its bytes and what its value means.
#include <gtest/gtest.h>

#include <cstdio>

#include "image_builders.hpp"
#include "support.hpp"

namespace {

using namespace test;

constexpr std::size_t KiB = 1024;

// Gives the expected block in the exact shape block_of cuts out of real output: the heading, then
// each line indented by two spaces and ended by a newline. That lets tests compare whole blocks
// for equality. An empty list gives the heading alone.
std::string block(const std::vector<std::string>& lines) {
    std::string out = "Header fields:\n";
    for (const std::string& l : lines) out += "  " + l + "\n";
    return out;
}

// The "Header fields:" block of a run's output, or "" when it has none.
std::string block_of(const std::string& out) {
    // Finds the first block only. Output of a run over several files has to be cut up by
    // blocks_of_files first, or later blocks are missed.
    const std::size_t start = out.find("Header fields:\n");
    if (start == std::string::npos) return "";
    // The heading that was found holds its own newline, so this find succeeds and end is the start
    // of the next line. The loop then takes in lines as long as they begin with two spaces. At the
    // very end of the output, compare sees an empty rest, which is unequal, and the loop stops.
    std::size_t end = out.find('\n', start) + 1;
    while (out.compare(end, 2, "  ") == 0) end = out.find('\n', end) + 1;
    return out.substr(start, end - start);
}

// The bytes are promoted to int before the shift, so nothing is lost: 0x12, 0x34 read as 0x1234.
// Both this and le16 index without a check, so at + 1 must lie inside the image.
unsigned be16(const bytes& b, std::size_t at) { return b[at] << 8 | b[at + 1]; }
unsigned le16(const bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8; }

// "0x" and upper-case digits, as the block writes offsets and values.
std::string hex_upper(std::uint64_t value, int digits) {
    // Room for "0x", the 16 digits a 64-bit value can need, and the terminating zero, which is 19
    // characters.
    char text[24];
    // The "0x" is literal text, so X puts only the digits in upper case. The width pads with zeros
    // and cuts nothing: 0xB with 1 digit gives "0xB", with 2 digits "0x0B". The cast makes the
    // argument match llX whatever type std::uint64_t is on the platform.
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// The lower-case hex of count bytes from at, as JSON's "raw" gives them.
std::string hex_of(const bytes& b, std::size_t at, std::size_t count) {
    std::string out;
    // substr(2) drops the first two characters of what hex returns, so the digits of neighbouring
    // bytes run together: 0x41, 0x22 become "4122".
    for (std::size_t i = at; i < at + count; ++i) out += hex(b[i], 2).substr(2);
    return out;
}

// Overwrites bytes in place and can't grow the image, so at plus the number of values must not
// pass its end. It updates no checksum. A builder that changes summed bytes with it has to run its
// family's fix function afterwards.
void put_bytes(bytes& image, std::size_t at, std::initializer_list<std::uint8_t> values) {
    std::copy(values.begin(), values.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

// A Game Boy Color image with a new licensee code, every field chosen.
bytes gb_color_image() {
    bytes image = gb_image(0x8000, 0x80, 0x03);
    // Twelve characters from 0x134 to 0x13F. The title is read up to the first zero, so the
    // expected text ends here.
    put_text(image, 0x134, "POKEMON DEMO");
    put_text(image, 0x144, "01");
    // Six header bytes in a row, 0x147 to 0x14C: cartridge type, ROM size, RAM size, destination,
    // old licensee code and version. The 0x33 at 0x14B matters most: it makes the new licensee
    // code at 0x144 count as a field and keeps the note about Super Game Boy functions away. ROM
    // size 0x05 is 32 KiB << 5, or 1 MiB.
    put_bytes(image, 0x147, {0x1B, 0x05, 0x03, 0x01, 0x33, 0x02});
    // Has to come last, since the checksums cover the bytes set above.
    gb_fix(image);
    return image;
}

// A 16-byte title whose last byte is an unnamed Color flag, Super Game Boy
// functions without the new licensee code, and a size no table names.
bytes gb_plain_image() {
    bytes image = gb_image(0x8000, 0x00, 0x03);
    // Sixteen characters reach from 0x134 to 0x143, so the final 'P' (0x50) lands on the Color
    // flag. Its top bit is clear, so the byte counts as part of the title and is also shown as a
    // flag without a meaning.
    put_text(image, 0x134, "ABCDEFGHIJKLMNOP");
    // ROM size 0x09 has no meaning to show. Old licensee code 0x01 instead of 0x33 brings out the
    // note that Super Game Boy functions are off, and leaves out the new licensee code line.
    put_bytes(image, 0x147, {0x01, 0x09, 0x00, 0x00, 0x01, 0x00});
    gb_fix(image);
    return image;
}

// The fixed byte at 0xB2 is a parameter because one test wants the required 0x96 and another a
// wrong value. gba_fix then sets the complement over the byte as it stands, so a wrong fixed byte
// doesn't by itself make the stored complement wrong for this image.
bytes gba_fields_image(std::uint8_t fixed) {
    bytes image = gba_image();
    // Covers 0xB2 to 0xB4: the fixed value, the unit code and the device type.
    put_bytes(image, 0xB2, {fixed, 0x00, 0x00});
    image[0xBC] = 0x01;
    gba_fix(image);
    return image;
}

bytes md_fields_image(std::size_t size = 0x8000) {
    bytes image = md_image(size);
    put_text(image, 0x110, "(C)HW   2024.JAN");
    // The region's last byte is at 0x1F2, so an image of 0x1F3 bytes is the shortest that can take
    // all the writes below.
    if (size >= 0x1F3) {
        // Eight letters and 40 spaces fill the 48 bytes up to 0x150, so nothing that md_image put
        // there shows through. The overseas title fills the next 48 the same way. The report drops
        // the trailing spaces.
        put_text(image, 0x120, "DOMESTIC" + std::string(40, ' '));
        put_text(image, 0x150, "OVERSEAS" + std::string(40, ' '));
        // Fourteen characters end at 0x18D, just short of the checksum word at 0x18E.
        put_text(image, 0x180, "GM 00001234-01");
        put_text(image, 0x190, std::string("J").append(15, ' '));
        put_be32(image, 0x1A8, 0x00FF0000);
        put_be32(image, 0x1AC, 0x00FFFFFF);
        put_text(image, 0x1F0, "JUE");
    }
    md_fix(image);
    return image;
}

// The header at 0x3FF0 and the homebrew tag's fields above it: an author,
// an empty name and a description that runs into the image's end.
bytes sms_sdsc_image(std::uint8_t region_size = 0x4C) {
    bytes image = sms_image(0x8000, 0x3FF0, region_size);
    // The product code is in decimal digits, low pair first, with its fifth digit in the high
    // nibble of the third byte: 0x26, 0x70 and the 2 of 0x21 read as 2-70-26, "27026". The low
    // nibble of 0x21 is the version, 1.
    put_bytes(image, 0x3FFC, {0x26, 0x70, 0x21});
    put_text(image, 0x7FE0, "SDSC");
    // The first two bytes are version 1.26. The other four are the date as day, month and year
    // with the year's low pair first: 0x15, 0x03, 0x24, 0x20 read as 2024-03-15.
    put_bytes(image, 0x7FE4, {0x01, 0x26, 0x15, 0x03, 0x24, 0x20});
    // The next three words are little-endian offsets of the author, name and description texts,
    // and each is paired with one edge case of reading a text.
    put_le16(image, 0x7FEA, 0x7F00);
    put_le16(image, 0x7FEC, 0x7F10);
    put_le16(image, 0x7FEE, 0x7FFD);
    // The explicit length of 11 keeps the zero after the eight letters and two spaces; without it
    // the string would end before the zero. The report must stop at the zero and then drop the
    // spaces, giving "Quennick".
    put_text(image, 0x7F00, std::string("Quennick  \0", 11));
    // A zero as the first byte makes the name empty, which is shown as "()".
    image[0x7F10] = 0x00;
    // Fills the last three bytes of the 0x8000-byte image. No zero follows, so the end of the
    // image has to end the text.
    put_text(image, 0x7FFD, "END");
    // The fix takes the header's location, 0x3FF0, which must be the one given to sms_image above.
    sms_fix(image, 0x3FF0);
    return image;
}

// Fields lie at fixed distances from base, so one builder serves each header position: with base
// 0x7F00 the chipset at 0xD6 is 0x7FD6.
bytes snes_fields_image(std::size_t base, std::uint8_t map_mode, std::uint8_t chipset) {
    // Size byte 0x08 means 1 KiB << 8, which is the 256 KiB the image really has, so no size note
    // gets into the expected blocks.
    bytes image = snes_image(256 * KiB, base, map_mode, 0x08);
    image[base + 0xD6] = chipset;
    // Developer id 0x33 announces the extended header, and with it the report shows the fields
    // from 0xB0 to 0xBF that are filled next. The 0x01 after it is the version.
    put_bytes(image, base + 0xDA, {0x33, 0x01});
    // Two characters of maker code, then four of game code.
    put_text(image, base + 0xB0, "01AXYZ");
    // Expansion RAM size (1 KiB << 5, or 32 KiB), special version and chipset subtype.
    put_bytes(image, base + 0xBD, {0x05, 0x00, 0x01});
    snes_fix(image, base, map_mode);
    return image;
}

bytes n64_fields_image(std::uint32_t boot_crc32, std::size_t size = 0x101000) {
    bytes image = n64_image(boot_crc32, size);
    // This and the following writes stay below 0x40. The boot code is named by the CRC-32 of 0x40
    // to 0xFFF, so the one asked for through boot_crc32 survives them.
    put_be32(image, 0x04, 0x0000000F);
    put_be32(image, 0x08, 0x80000400);
    put_be32(image, 0x0C, 0x0000144B);
    // Four one-letter positions in a row: media 'N' at 0x3B, game id "HW" at 0x3C and destination
    // 'E' at 0x3E.
    put_text(image, 0x3B, "NHWE");
    image[0x3F] = 0x01;
    n64_fix(image);
    return image;
}

bytes nds_fields_image() {
    bytes image = nds_image(0x02, true);
    // Capacity is 128 KiB << n, so 0x0F stands for 4096 MiB.
    image[0x14] = 0x0F;
    image[0x1E] = 0x03;
    nds_add_banner(image, 0x7000, 0x0001);
    // An arbitrary value that is easy to spot: the report shows this field as stored, without a
    // meaning or a verdict. It is written after nds_add_banner has set the header CRC, which is
    // one reason the nds_fix below is needed.
    put_le16(image, 0x6C, 0xBEEF);
    nds_fix(image);
    return image;
}

bytes ws_fields_image() {
    bytes image = ws_image(0x10000, 0x01);
    // Nine footer bytes, 0xFFF5 to 0xFFFD, from the maintenance byte to the mapper. The last two
    // bytes of the image are the checksum and are left to ws_fix.
    put_bytes(image, 0xFFF5, {0x00, 0x01, 0x01, 0x23, 0x02, 0x03, 0x10, 0x05, 0x01});
    ws_fix(image);
    return image;
}

// A field's named values, each with the name the format's own description
// gives it, and an image that holds the value.
struct value_names {
    std::string field;  // the line's offset and name, as "0x0147 cartridge type"
    int digits;         // of the value in the line
    // A plain function pointer, called once for each value in names. The instances of gb_with,
    // snes_with and ws_with fit it, as does a lambda that captures nothing.
    bytes (*image)(std::uint8_t value);
    std::vector<std::pair<std::uint8_t, std::string>> names;
};

// The fixture adds no state of its own. expect_names is shared by the tests that walk through a
// family's named values, and is defined further down, after the helpers it uses.
class info_mode : public scratch_test {
  protected:
    // One file for each named value, all in one run: each file's block names its value.
    void expect_names(const std::string& key, const std::vector<value_names>& fields);
};

// Compares each family's whole block for equality, so a missing, extra or reordered line fails. A
// field added to the report needs its line here too.
TEST_F(info_mode, every_family_names_each_field_its_offset_and_its_meaning) {
    struct family_case {
        const char* name;
        std::string key;
        bytes image;
        std::vector<std::string> lines;
    };
    // The lines are in the order of the output. A value with no name ends after its digits,
    // without parentheses, as in "0x0148 rom size: 0x09".
    const family_case cases[] = {
        {"Game Boy Color",
         "gb",
         gb_color_image(),
         {"0x0134 title: \"POKEMON DEMO\"", "0x0143 cgb flag: 0x80 (Game Boy Color enhanced)",
          "0x0144 new licensee code: \"01\"", "0x0146 sgb flag: 0x03 (Super Game Boy functions)",
          "0x0147 cartridge type: 0x1B (MBC5+RAM+BATTERY)", "0x0148 rom size: 0x05 (1 MiB)",
          "0x0149 ram size: 0x03 (32 KiB)", "0x014A destination: 0x01 (overseas)",
          "0x014B old licensee code: 0x33 (see new licensee code)", "0x014C version: 0x02"}},
        {"Game Boy",
         "gb",
         gb_plain_image(),
         {"0x0134 title: \"ABCDEFGHIJKLMNOP\"", "0x0143 cgb flag: 0x50",
          "0x0146 sgb flag: 0x03 (Super Game Boy functions)", "0x0147 cartridge type: 0x01 (MBC1)",
          "0x0148 rom size: 0x09", "0x0149 ram size: 0x00 (none)", "0x014A destination: 0x00 (Japan)",
          "0x014B old licensee code: 0x01", "0x014C version: 0x00",
          "note: Super Game Boy functions are off: the old licensee code is not 0x33"}},
        {"Game Boy Advance",
         "gba",
         gba_fields_image(0x96),
         {"0x00A0 title: \"HEADERTEST\"", "0x00AC game code: \"AXYZ\"", "0x00B0 maker code: \"01\"",
          "0x00B2 fixed value: 0x96 (required value)", "0x00B3 unit code: 0x00", "0x00B4 device type: 0x00",
          "0x00BC version: 0x01"}},
        {"Mega Drive",
         "md",
         md_fields_image(),
         {"0x0100 system type: \"SEGA MEGA DRIVE\"", "0x0110 copyright: \"(C)HW   2024.JAN\"",
          "0x0120 domestic title: \"DOMESTIC\"", "0x0150 overseas title: \"OVERSEAS\"",
          "0x0180 serial: \"GM 00001234-01\"", "0x0190 device support: \"J\" (3-button pad)",
          "0x01A0 rom start: 0x00000000", "0x01A4 rom end: 0x00007FFF", "0x01A8 ram start: 0x00FF0000",
          "0x01AC ram end: 0x00FFFFFF", "0x01F0 region: \"JUE\" (Japan, Americas, Europe)"}},
        {"Master System with the homebrew tag",
         "ms",
         sms_sdsc_image(),
         {"0x3FFC product code: \"27026\"", "0x3FFE version: 0x1", "0x3FFF region: 0x4 (SMS export)",
          "0x3FFF rom size: 0xC (32 KiB)", "0x7FE4 sdsc version: \"1.26\"",
          "0x7FE6 sdsc date: \"2024-03-15\"", "0x7FEA sdsc author: 0x7F00 (Quennick)",
          "0x7FEC sdsc name: 0x7F10 ()", "0x7FEE sdsc description: 0x7FFD (END)"}},
        {"Game Gear",
         "gg",
         sms_sdsc_image(0x7F),
         {"0x3FFC product code: \"27026\"", "0x3FFE version: 0x1", "0x3FFF region: 0x7 (GG international)",
          "0x3FFF rom size: 0xF (128 KiB)", "0x7FE4 sdsc version: \"1.26\"",
          "0x7FE6 sdsc date: \"2024-03-15\"", "0x7FEA sdsc author: 0x7F00 (Quennick)",
          "0x7FEC sdsc name: 0x7F10 ()", "0x7FEE sdsc description: 0x7FFD (END)"}},
        {"SNES LoROM with the extended header",
         "snes",
         snes_fields_image(0x7F00, 0x30, 0x35),
         {"0x7FB0 maker code: \"01\"", "0x7FB2 game code: \"AXYZ\"",
          "0x7FBD expansion ram size: 0x05 (32 KiB)", "0x7FBE special version: 0x00",
          "0x7FBF chipset subtype: 0x01", "0x7FC0 title: \"HEADERWRIGHT TEST\"",
          "0x7FD5 map mode: 0x30 (LoROM, FastROM)", "0x7FD6 chipset: 0x35 (ROM+SA-1+RAM+battery)",
          "0x7FD7 rom size: 0x08 (256 KiB)", "0x7FD8 ram size: 0x03 (8 KiB)", "0x7FD9 country: 0x01 (USA)",
          "0x7FDA developer id: 0x33 (extended header)", "0x7FDB version: 0x01"}},
        {"SNES HiROM",
         "snes",
         snes_image(128 * KiB, 0xFF00, 0x21, 0x07),
         {"0xFFC0 title: \"HEADERWRIGHT TEST\"", "0xFFD5 map mode: 0x21 (HiROM, SlowROM)",
          "0xFFD6 chipset: 0x02 (ROM+RAM+battery)", "0xFFD7 rom size: 0x07 (128 KiB)",
          "0xFFD8 ram size: 0x03 (8 KiB)", "0xFFD9 country: 0x01 (USA)", "0xFFDA developer id: 0x00",
          "0xFFDB version: 0x00"}},
        {"Nintendo 64",
         "n64",
         n64_fields_image(n64_boot_named("6102/7101").crc32),
         {"0x0004 clock rate: 0x0000000F", "0x0008 boot address: 0x80000400",
          "0x000C libultra version: 0x0000144B", "0x0020 title: \"HEADERWRIGHT TEST\"",
          "0x003B media: \"N\" (cartridge)", "0x003C game id: \"HW\"",
          "0x003E destination: \"E\" (North America)", "0x003F version: 0x01",
          "0x0040 boot code: 0x90BB6CB5 (CIC-6102/7101)"}},
        {"Nintendo DS and DSi",
         "nds",
         nds_fields_image(),
         {"0x0000 title: \"HEADERWRIGHT\"", "0x000C game code: \"AXYZ\"", "0x0010 maker code: \"01\"",
          "0x0012 unit code: 0x02 (Nintendo DS and DSi)", "0x0014 device capacity: 0x0F (4096 MiB)",
          "0x001E version: 0x03", "0x0020 arm9 rom offset: 0x00004000",
          "0x0024 arm9 entry address: 0x02000800", "0x0028 arm9 ram address: 0x02000000",
          "0x002C arm9 size: 0x00001000", "0x0030 arm7 rom offset: 0x00006000",
          "0x0034 arm7 entry address: 0x037F8000", "0x0038 arm7 ram address: 0x037F8000",
          "0x003C arm7 size: 0x00000800", "0x0068 banner offset: 0x00007000",
          "0x006C secure area crc: 0xBEEF", "0x0080 rom size used: 0x00008000",
          "0x0084 header size: 0x00004000", "0x015C logo crc: 0xCF56 (Nintendo logo)"}},
        {"WonderSwan Color",
         "ws",
         ws_fields_image(),
         {"0xFFF5 maintenance: 0x00", "0xFFF6 publisher id: 0x01", "0xFFF7 color: 0x01 (WonderSwan Color)",
          "0xFFF8 game id: 0x23", "0xFFF9 version: 0x02", "0xFFFA rom size: 0x03 (1 MiB)",
          "0xFFFB save type: 0x10 (EEPROM 1 Kbit)", "0xFFFC flags: 0x05 (vertical, 8-bit ROM bus)",
          "0xFFFD mapper: 0x01"}},
    };
    for (const family_case& c : cases) {
        // Each case overwrites the same file. Its name has no extension, so it gives no hint of
        // the console to the run with auto.
        write_file(path("rom"), c.image);
        // The family's own key and detection must lead to the same block and exit status.
        for (const std::string& key : {c.key, std::string("auto")}) {
            const run_result r = run({"--info", key, "rom"});
            EXPECT_EQ(block_of(r.out), block(c.lines)) << c.name << " " << key;
            EXPECT_EQ(r.status, 0) << c.name << " " << key;
        }
        // After both runs the file must still hold the bytes written, as showing the header
        // changes nothing.
        EXPECT_EQ(read_file(path("rom")), c.image) << c.name;
    }
}

// An SNES LoROM image with these map mode, chipset, ram size and country bytes.
bytes snes_bytes_image(std::uint8_t map_mode, std::uint8_t chipset, std::uint8_t ram, std::uint8_t country) {
    bytes image = snes_image(256 * KiB, 0x7F00, map_mode, 0x08);
    // Four neighbouring bytes from 0x7FD6. The ROM size in second place repeats the 0x08 given to
    // snes_image, so that byte stays as it was.
    put_bytes(image, 0x7FD6, {chipset, 0x08, ram, country});
    // The sum depends on the map mode, so the value passed here must be the one in the image.
    snes_fix(image, 0x7F00, map_mode);
    return image;
}

// Looks at meanings worked out from the value, and at values just outside what has a meaning. The
// cases list chosen lines, not whole blocks.
TEST_F(info_mode, computed_meanings_and_values_no_table_names) {
    bytes gb = gb_image();
    // Computed as 32 KiB << 8, or 8 MiB, although the image holds 32 KiB: the meaning comes from
    // the byte alone.
    gb[0x148] = 0x08;
    gb_fix(gb);
    bytes nds = nds_image();
    // One above 0x0F, the value nds_fields_image shows as 4096 MiB. This one is expected without a
    // meaning.
    nds[0x14] = 0x10;
    nds_fix(nds);
    struct meaning_case {
        std::string key;
        bytes image;
        std::vector<std::string> lines;  // each in the block
    };
    // SNES meanings are put together from parts. In the map mode, 0x2n is SlowROM and 0x3n is
    // FastROM, with the layout in the low digit. In the chipset, the high digit names the
    // coprocessor and the low digit what is fitted: 0x13 is GSU alone, 0xF6 a custom chip with
    // battery but no RAM. RAM size is 1 KiB << n, so 0x07 is 128 KiB, while 0 reads "none".
    // Chipset 0x09 and countries 0x0E and 0x14 have no name.
    const meaning_case cases[] = {
        {"snes",
         snes_bytes_image(0x3A, 0x13, 0x07, 0x11),
         {"0x7FD5 map mode: 0x3A (ExHiROM+SPC7110, FastROM)", "0x7FD6 chipset: 0x13 (ROM+GSU)",
          "0x7FD8 ram size: 0x07 (128 KiB)", "0x7FD9 country: 0x11 (Australia)"}},
        {"snes",
         snes_bytes_image(0x22, 0xF6, 0x00, 0x0E),
         {"0x7FD5 map mode: 0x22 (LoROM+S-DD1, SlowROM)", "0x7FD6 chipset: 0xF6 (ROM+custom+battery)",
          "0x7FD8 ram size: 0x00 (none)", "0x7FD9 country: 0x0E"}},
        {"snes",
         snes_bytes_image(0x23, 0x09, 0x01, 0x00),
         {"0x7FD5 map mode: 0x23 (LoROM+SA-1, SlowROM)", "0x7FD6 chipset: 0x09",
          "0x7FD8 ram size: 0x01 (2 KiB)", "0x7FD9 country: 0x00 (Japan)"}},
        {"snes",
         snes_bytes_image(0x35, 0xE4, 0x02, 0x14),
         // No header above 4 MiB in so short an image: the accepted one is read.
         {"0x7FD5 map mode: 0x35 (ExHiROM, FastROM)", "0x7FD6 chipset: 0xE4 (ROM+other+RAM)",
          "0x7FD9 country: 0x14"}},
        {"gb", gb, {"0x0148 rom size: 0x08 (8 MiB)"}},
        {"nds", nds, {"0x0014 device capacity: 0x10", "0x015C logo crc: 0x0000"}},
        {"ws",
         ws_image(),
         {"0xFFF7 color: 0x00 (WonderSwan)", "0xFFFC flags: 0x04 (horizontal, 8-bit ROM bus)"}},
    };
    for (const meaning_case& c : cases) {
        write_file(path("rom"), c.image);
        const std::string shown = block_of(run({"--info", c.key, "rom"}).out);
        // The search includes the indent and the newline, so a line that carries an unexpected
        // meaning after its value doesn't match.
        for (const std::string& l : c.lines)
            EXPECT_NE(shown.find("  " + l + "\n"), std::string::npos) << l << "\n" << shown;
    }
}

// A Mega Drive image with this device support and region, and save RAM when asked.
bytes md_devices_image(const std::string& devices, const std::string& region, bool backup_ram = false) {
    // devices may have at most 16 characters and region at most 3. A longer one would make the
    // padding length wrap round to a huge number, and building the string would throw.
    bytes image = md_fields_image();
    put_text(image, 0x190, devices + std::string(16 - devices.size(), ' '));
    put_text(image, 0x1F0, region + std::string(3 - region.size(), ' '));
    // The backup RAM fields are shown when "RA" stands at 0x1B0. Without this step the tests
    // expect no backup RAM line at all.
    if (backup_ram) {
        put_text(image, 0x1B0, "RA");
        // Two type bytes, shown together as 0xF820, followed by the start and end addresses as
        // 32-bit words up to 0x1BB.
        put_bytes(image, 0x1B2, {0xF8, 0x20});
        put_be32(image, 0x1B4, 0x00200001);
        put_be32(image, 0x1B8, 0x0020FFFF);
    }
    md_fix(image);
    return image;
}

bytes n64_letters_image(char media, char destination) {
    bytes image = n64_fields_image(n64_boot_named("6102/7101").crc32);
    // Only these two letters differ from n64_fields_image, so a case can test one table entry for
    // the media and one for the destination together.
    image[0x3B] = static_cast<std::uint8_t>(media);
    image[0x3E] = static_cast<std::uint8_t>(destination);
    n64_fix(image);
    return image;
}

bytes ws_flags_image(std::uint8_t flags) {
    bytes image = ws_image();
    // By the cases below, bit 0 chooses vertical over horizontal and bit 2 an 8-bit ROM bus over a
    // 16-bit one.
    image[0xFFFC] = flags;
    ws_fix(image);
    return image;
}

// An SNES image with the extended header, this chipset and these RAM sizes.
bytes snes_ram_image(std::uint8_t chipset, std::uint8_t ram, std::uint8_t expansion_ram) {
    // Starts from the image with developer id 0x33. Without it the byte at 0x7FBD would not be
    // read as the expansion RAM size.
    bytes image = snes_fields_image(0x7F00, 0x20, chipset);
    image[0x7FD8] = ram;
    image[0x7FBD] = expansion_ram;
    snes_fix(image, 0x7F00, 0x20);
    return image;
}

TEST_F(info_mode, letters_bits_and_the_extended_fields_are_named_as_the_consoles_tools_name_them) {
    // Expected when the chipset includes RAM, the extended header is there, and the sizes at
    // 0x7FD8 and 0x7FBD are both 0. The cases below take away one condition at a time.
    const std::string no_ram_note = "note: the chipset has RAM but both RAM sizes are 0";
    struct named_case {
        std::string key;
        bytes image;
        std::vector<std::string> lines;   // each in the block, in order where they are one string
        std::vector<std::string> absent;  // none of them in the block
    };
    // Strings with newlines in them also check that those lines are neighbours and in order. A
    // region is read as letters first: "E" is Europe, though as a hex digit 0xE would include the
    // Americas bit. "F" sets the bits 1, 4 and 8, so it names all three regions. "A" is 8 + 2 and
    // names Europe alone, as 2 has no meaning, and "0" sets no bit and gets none. For device
    // support, "MXJJ" skips X and lists J once.
    const named_case cases[] = {
        {"md",
         md_devices_image("J6MCKLT04RPBFVG", "JUE", true),
         {"0x0190 device support: \"J6MCKLT04RPBFVG\" (3-button pad, 6-button pad, mouse, CD-ROM, keyboard, "
          "activator, tablet, Master System pad, team player, serial, printer, control ball, floppy, paddle, "
          "light gun)",
          "0x01AC ram end: 0x00FFFFFF\n  0x01B0 backup ram: \"RA\"\n  0x01B2 backup ram type: 0xF820\n"
          "  0x01B4 backup ram start: 0x00200001\n  0x01B8 backup ram end: 0x0020FFFF\n"
          "  0x01F0 region: \"JUE\" (Japan, Americas, Europe)"},
         {}},
        // Letters in the order they stand, each once, those without a meaning passed over.
        {"md",
         md_devices_image("MXJJ", "UJ"),
         {"device support: \"MXJJ\" (mouse, 3-button pad)", "region: \"UJ\" (Americas, Japan)"},
         {"backup ram"}},
        // One hex digit of region bits: 1 Japan, 4 Americas, 8 Europe.
        {"md", md_devices_image("", "4"), {"region: \"4\" (Americas)"}, {"device support: \"\" ("}},
        {"md",
         md_devices_image("6", "F"),
         {"device support: \"6\" (6-button pad)", "region: \"F\" (Japan, Americas, Europe)"},
         {}},
        {"md", md_devices_image("J", "A"), {"region: \"A\" (Europe)"}, {}},
        {"md", md_devices_image("J", "E"), {"region: \"E\" (Europe)"}, {}},
        {"md", md_devices_image("J", "0"), {"region: \"0\"\n"}, {}},
        {"n64",
         n64_letters_image('D', 'A'),
         {"media: \"D\" (64DD disk)", "destination: \"A\" (all regions)"},
         {}},
        {"n64",
         n64_letters_image('C', 'G'),
         {"media: \"C\" (cartridge for 64DD)", "destination: \"G\" (Gateway (NTSC))"},
         {}},
        {"n64",
         n64_letters_image('E', 'L'),
         {"media: \"E\" (64DD expansion)", "destination: \"L\" (Gateway (PAL))"},
         {}},
        {"n64", n64_letters_image('Z', 'Y'), {"media: \"Z\" (Aleck64)", "destination: \"Y\" (Europe)"}, {}},
        {"n64", n64_letters_image('Q', 'W'), {"media: \"Q\"\n", "destination: \"W\" (Scandinavia)"}, {}},
        {"n64", n64_letters_image('N', 'U'), {"destination: \"U\" (Australia)"}, {}},
        {"ws", ws_flags_image(0x00), {"flags: 0x00 (horizontal, 16-bit ROM bus)"}, {}},
        {"ws", ws_flags_image(0x01), {"flags: 0x01 (vertical, 16-bit ROM bus)"}, {}},
        {"ws", ws_flags_image(0x04), {"flags: 0x04 (horizontal, 8-bit ROM bus)"}, {}},
        // Super FX with its RAM at 0x7FBD, as such cartridges give it.
        {"snes",
         snes_ram_image(0x15, 0x00, 0x05),
         {"0x7FB2 game code: \"AXYZ\"\n  0x7FBD expansion ram size: 0x05 (32 KiB)\n"
          "  0x7FBE special version: 0x00\n  0x7FBF chipset subtype: 0x01\n  0x7FC0 title:",
          "0x7FD6 chipset: 0x15 (ROM+GSU+RAM+battery)", "0x7FD8 ram size: 0x00 (none)"},
         {"note:"}},
        {"snes", snes_ram_image(0x15, 0x00, 0x00), {"expansion ram size: 0x00 (none)", no_ram_note}, {}},
        {"snes", snes_ram_image(0x02, 0x00, 0x00), {no_ram_note}, {}},
        {"snes", snes_ram_image(0x02, 0x01, 0x00), {"ram size: 0x01 (2 KiB)"}, {"note:"}},
        {"snes", snes_ram_image(0x13, 0x00, 0x00), {"chipset: 0x13 (ROM+GSU)"}, {"note:"}},
        // Without the extended header there is neither the expansion RAM nor the note.
        {"snes",
         snes_bytes_image(0x20, 0x02, 0x00, 0x01),
         {"chipset: 0x02 (ROM+RAM+battery)"},
         {"expansion ram", "note:"}},
    };
    for (const named_case& c : cases) {
        write_file(path("rom"), c.image);
        const run_result r = run({"--info", c.key, "rom"});
        const std::string shown = block_of(r.out);
        // These searches leave out the indent, so a line can be given from its name on. Where
        // nothing may follow the value, the expected string ends in a newline.
        for (const std::string& l : c.lines)
            EXPECT_NE(shown.find(l), std::string::npos) << l << "\n" << shown;
        for (const std::string& l : c.absent)
            EXPECT_EQ(shown.find(l), std::string::npos) << l << "\n" << shown;
        // Values without a name are no failure: the checksums were made right by the builders, so
        // the status is 0.
        EXPECT_EQ(r.status, 0) << shown;
    }
    // A meaning of a text is the JSON line's too, and null where none is named.
    write_file(path("rom"), n64_letters_image('Q', 'E'));
    // Offset 59 is 0x3B and raw "51" is the letter Q, so the value is given as text while the
    // meaning is null.
    const std::string json = run({"--info", "--json", "n64", "rom"}).out;
    EXPECT_NE(json.find("{\"field\":\"media\",\"offset\":59,\"size\":1,\"raw\":\"51\",\"value\":\"Q\","
                        "\"meaning\":null},"),
              std::string::npos)
        << json;
}

TEST_F(info_mode, lines_of_the_report_that_say_what_no_field_does_are_notes) {
    const std::string size_line = "ROM size byte 0x01 declares 2 KiB; the image holds 32 KiB";
    const std::string hash_line = "The DSi banner hash at 0x33C is not updated";
    bytes dsi = nds_fields_image();
    dsi[0x7002] ^= 0x01;  // banner CRC 1
    struct note_case {
        std::string key;
        bytes image;
        std::vector<std::string> notes;  // in the order of the report
    };
    const note_case cases[] = {
        {"snes", snes_image(32 * KiB, 0x7F00, 0x20, 0x01), {size_line}},
        {"nds", dsi, {hash_line}},
    };
    for (const note_case& c : cases) {
        write_file(path("rom"), c.image);
        const run_result text = run({"--info", c.key, "rom"});
        std::string joined, lines;
        for (const std::string& n : c.notes) {
            joined += (joined.empty() ? "\"" : ",\"") + n + "\"";
            lines += "  note: " + n + "\n";
        }
        EXPECT_TRUE(block_of(text.out).ends_with(lines)) << text.out;
        const run_result json = run({"--info", "--json", c.key, "rom"});
        EXPECT_NE(json.out.find(",\"notes\":[" + joined + "],\"fields\":"), std::string::npos) << json.out;
        // Check mode's JSON carries the same notes, so a collection scan sees them; without the header.
        const run_result check = run({"--check", "--json", c.key, "rom"});
        EXPECT_NE(check.out.find(",\"layout\":\"plain\",\"notes\":[" + joined + "],\"fields\":"), std::string::npos)
            << check.out;
        EXPECT_EQ(check.out.find("\"header\""), std::string::npos) << check.out;
    }
    // The hash line is printed only by a run that repairs the banner.
    write_file(path("rom"), dsi);
    EXPECT_EQ(run({"--check", "nds", "rom"}).out.find(hash_line), std::string::npos);
    EXPECT_NE(run({"nds", "rom", "out.nds"}).out.find("\n" + hash_line + "\n"), std::string::npos);
}

// The image holds a plausible header at both 0xFF00 and 0x40FF00. The block has to describe the
// upper one.
TEST_F(info_mode, an_ex_hirom_image_is_read_at_the_header_its_checksum_is_computed_at) {
    // Size byte 0x0D is 1 KiB << 13, or 8 MiB, the next power of two above the 6 MiB image.
    bytes image = snes_image(6 * 1024 * KiB, 0x40FF00, 0x35, 0x0D);
    // snes_image clears the other candidate headers of the large image, so a second plausible
    // header has to be taken from a small image built for that position.
    const bytes lower = snes_image(64 * KiB, 0xFF00, 0x35, 0x0D);
    // Copies the 32 bytes from 0xFFC0 to 0xFFDF, title to checksum, to the same place in the large
    // image.
    std::copy(lower.begin() + 0xFFC0, lower.begin() + 0xFFE0, image.begin() + 0xFFC0);
    // Twelve letters and nine spaces fill the 21 bytes of the title. Together with the version
    // below, it makes the two headers differ, so the output tells which one was read.
    put_text(image, 0x40FFC0, "UPPER HEADER" + std::string(9, ' '));
    image[0x40FFDB] = 0x02;
    // Runs after the lower header is in place, because those bytes are part of the sum.
    snes_fix(image, 0x40FF00, 0x35);
    write_file(path("rom"), image);
    const run_result r = run({"--info", "snes", "rom"});
    EXPECT_EQ(block_of(r.out),
              block({"0x40FFC0 title: \"UPPER HEADER\"", "0x40FFD5 map mode: 0x35 (ExHiROM, FastROM)",
                     "0x40FFD6 chipset: 0x02 (ROM+RAM+battery)", "0x40FFD7 rom size: 0x0D (8 MiB)",
                     "0x40FFD8 ram size: 0x03 (8 KiB)", "0x40FFD9 country: 0x01 (USA)",
                     "0x40FFDA developer id: 0x00", "0x40FFDB version: 0x02"}));
    EXPECT_EQ(r.status, 0);
}

TEST_F(info_mode, the_block_follows_each_report_and_only_a_found_header_has_one) {
    const bytes good = gb_plain_image();
    // 0x14F is the low byte of the global checksum, which that sum leaves out. So the computed
    // value stays as in the good image and the stored one is global ^ 1. The header checksum isn't
    // touched.
    const bytes broken = spoilt(good, 0x14F);
    write_file(path("good.gb"), good);
    write_file(path("broken.gb"), broken);
    write_file(path("zero.bin"), bytes(0x8000, 0));
    const unsigned global = be16(good, 0x14E);
    // Both Game Boy files begin their report with these lines, since they differ in nothing but
    // the global checksum.
    const std::string head =
        "Detected console: gb\nProcessing Super Game Boy ROM\nCalculating header checksum\n" +
        header_byte_lines(good[0x14D], good[0x14D]) + "Calculating ROM checksum\n";
    const std::string fields =
        block({"0x0134 title: \"ABCDEFGHIJKLMNOP\"", "0x0143 cgb flag: 0x50",
               "0x0146 sgb flag: 0x03 (Super Game Boy functions)", "0x0147 cartridge type: 0x01 (MBC1)",
               "0x0148 rom size: 0x09", "0x0149 ram size: 0x00 (none)", "0x014A destination: 0x00 (Japan)",
               "0x014B old licensee code: 0x01", "0x014C version: 0x00",
               "note: Super Game Boy functions are off: the old licensee code is not 0x33"});
    // One file for each outcome: matching, failing, without a header and missing. Only the first
    // two may have a block.
    const run_result r = run({"--info", "auto", "good.gb", "broken.gb", "zero.bin", "missing.gb"});
    // Equality over the whole output fixes the place of each block: right after its file's "Check"
    // line and before the next file is opened. The summary counts one file as matching, one as
    // failing, none as unchecked, one without a header and one unreadable.
    EXPECT_EQ(r.out,
              banner + "Opening file: \"good.gb\"\n" + head + rom_checksum_lines(global, global) +
                  "\nCheck OK: every checksum matches\n" + fields + "Opening file: \"broken.gb\"\n" + head +
                  "ROM checksum in header (" + hex(global ^ 1, 4) + ") does not match calculated checksum (" +
                  hex(global, 4) + ")\n\nCheck FAILED: 1 checksum field differs\n" + fields +
                  "Opening file: \"zero.bin\"\n"
                  "No Game Boy, Game Boy Advance, Mega Drive, Master System, Nintendo 64, Nintendo DS, SNES "
                  "or WonderSwan header found.\n"
                  "Opening file: \"missing.gb\"\nError opening file!\n" +
                  summary(1, 1, 0, 1, 1));
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(explains_unreadable(r.err, {{"missing.gb", "No such file or directory"}}));
    EXPECT_EQ(read_file(path("broken.gb")), broken);
    // The listing shows that the run created nothing, neither output files nor the missing one.
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"broken.gb", "good.gb", "zero.bin"}));

    // With nothing checked there is no "Check ..." line: the block follows the handler's own.
    write_file(path("gg.sms"), sms_sdsc_image(0x6C));
    // Region 0x6 is Game Gear export, which has no checksum. The file counts as unchecked in the
    // summary, yet its header is shown and the status is 0.
    const run_result gg = run({"--info", "gg", "gg.sms"});
    EXPECT_NE(gg.out.find("\nThis is a Non-Japanese Game Gear ROM. There's no checksum to calculate\n"
                          "Header fields:\n  0x3FFC product code: \"27026\"\n"),
              std::string::npos)
        << gg.out;
    EXPECT_TRUE(gg.out.ends_with("  0x7FEE sdsc description: 0x7FFD (END)\n" + summary(0, 0, 1, 0, 0)))
        << gg.out;
    EXPECT_EQ(gg.status, 0);

    // A wrong family's key, and an SNES image declined as BSX, get no block.
    bytes bsx = snes_image(128 * KiB, 0xFF00, 0x21, 0x07);
    // These two bytes in the lower header block make the tool decline the image as BSX. The
    // checksum isn't fixed again, because a declined image has no sum compared.
    bsx[0x7FD8] = 0x20;
    bsx[0x7FD9] = 0x10;
    write_file(path("bsx.sfc"), bsx);
    // The first element spells out its type, from which the braced list gets its element type.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--info", "md", "good.gb"}, {"--info", "snes", "bsx.sfc"}}) {
        const run_result other = run(args);
        EXPECT_EQ(other.out.find("Header fields:"), std::string::npos) << other.out;
    }
}

TEST_F(info_mode, texts_stop_at_a_zero_lose_trailing_spaces_and_keep_katakana_only_in_titles) {
    bytes snes = snes_image(256 * KiB, 0x7F00, 0x20, 0x08);
    // All 21 bytes of the title. Quote and backslash need escaping in JSON; 0xA1 and 0xDF are the
    // ends of the katakana range; 0xE0, 0x80, 0x7F and 0x1F can't be shown. The two spaces before
    // the zero must go, and the letters behind it must not appear.
    put_bytes(snes, 0x7FC0, {'A', '"',  '\\', 0xA1, 0xDF, 0xE0, 0x80, 0x7F, 0x1F, 'Z', ' ',
                             ' ', 0x00, 'I',  'G',  'N',  'O',  'R',  'E',  'D',  '!'});
    snes_fix(snes, 0x7F00, 0x20);
    bytes n64 = n64_image(n64_boot_named("6105/7105").crc32);
    // Two katakana bytes, a space that must stay because it is inside the text, a letter, and 16
    // spaces to fill the 20-byte field.
    put_text(n64, 0x20, "\xB1\xB2 X" + std::string(16, ' '));
    n64_fix(n64);
    bytes gb = gb_image();
    // The length of 6 keeps the closing zero. What gb_image wrote behind it remains in the raw
    // bytes, but not in the value. 0xB1 becomes a replacement character here, where the Nintendo
    // 64 title above keeps it as katakana.
    put_text(gb, 0x134, std::string("GB\xB1  \0", 6));
    gb_fix(gb);
    // With 0xC0 at 0x143 the flag is no part of the title, which ends at 0x142.
    bytes color_only = gb_image(0x8000, 0xC0);
    put_text(color_only, 0x134, "ABCDEFGHIJKLMNO");
    gb_fix(color_only);
    bytes blank = gba_image();
    // A field of nothing but spaces still gets its line, with an empty value.
    put_text(blank, 0xA0, std::string(12, ' '));
    gba_fix(blank);
    // U+FFFD in UTF-8, shown in place of each byte that can't be displayed.
    const std::string replacement = "\xEF\xBF\xBD";
    struct text_case {
        std::string key;
        bytes image;
        // The text line prints quotes and backslashes as they are, while the JSON object escapes
        // them. Both say what the title reads as, and raw keeps all the bytes of the field.
        std::string line, json;
    };
    const text_case cases[] = {
        {"snes", snes,
         "0x7FC0 title: \"A\"\\\xEF\xBD\xA1\xEF\xBE\x9F" + replacement + replacement + replacement +
             replacement + "Z\"",
         "{\"field\":\"title\",\"offset\":32704,\"size\":21,\"raw\":\"41225ca1dfe0807f1f5a2020004947"
         "4e4f52454421\",\"value\":\"A\\\"\\\\\xEF\xBD\xA1\xEF\xBE\x9F" +
             replacement + replacement + replacement + replacement + "Z\"}"},
        {"n64", n64, "0x0020 title: \"\xEF\xBD\xB1\xEF\xBD\xB2 X\"",
         "{\"field\":\"title\",\"offset\":32,\"size\":20,\"raw\":"
         "\"b1b2205820202020202020202020202020202020\","
         "\"value\":\"\xEF\xBD\xB1\xEF\xBD\xB2 X\"}"},
        {"gb", gb, "0x0134 title: \"GB" + replacement + "\"",
         "{\"field\":\"title\",\"offset\":308,\"size\":16,\"raw\":\"4742b120200054455354000000000000\","
         "\"value\":\"GB" +
             replacement + "\"}"},
        {"gb", color_only, "0x0134 title: \"ABCDEFGHIJKLMNO\"",
         "{\"field\":\"title\",\"offset\":308,\"size\":15,\"raw\":\"4142434445464748494a4b4c4d4e4f\","
         "\"value\":\"ABCDEFGHIJKLMNO\"}"},
        {"gba", blank, "0x00A0 title: \"\"",
         "{\"field\":\"title\",\"offset\":160,\"size\":12,\"raw\":\"202020202020202020202020\",\"value\":"
         "\"\"}"},
    };
    for (const text_case& c : cases) {
        write_file(path("rom"), c.image);
        const run_result text = run({"--info", c.key, "rom"});
        EXPECT_NE(text.out.find("\n  " + c.line + "\n"), std::string::npos) << c.key << "\n" << text.out;
        const run_result json = run({"--info", "--json", c.key, "rom"});
        // The added comma makes sure the object closes there and is followed by another, as a
        // title has no "meaning" member.
        EXPECT_NE(json.out.find(c.json + ","), std::string::npos) << c.key << "\n" << json.out;
    }
}

// The "Header fields:" block of each file of a run over several, in the order they were named.
std::vector<std::string> blocks_of_files(const std::string& out) {
    const std::string opening = "Opening file: ";
    std::vector<std::string> blocks;
    // Each piece runs from one opening line to the next, so block_of sees one file at a time. A
    // file without a header still adds an empty string, which keeps the index of a block equal to
    // the index of its file.
    for (std::size_t at = out.find(opening); at != std::string::npos;) {
        // For the last file this is npos. The length npos - at is then larger than what is left,
        // and substr stops at the end of the output.
        const std::size_t next = out.find(opening, at + 1);
        blocks.push_back(block_of(out.substr(at, next - at)));
        at = next;
    }
    return blocks;
}

// Splits at newlines and leaves them out. A closing newline adds no empty line: "a\nb\n" gives "a"
// and "b". Text after the last newline is kept as a line of its own.
std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\n', at);
        lines.push_back(out.substr(at, end - at));
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
}

// Tests each side of the limits: 0x20 to 0x7E are shown as they are, and 0xA1 to 0xDF become
// half-width katakana in SNES and Nintendo 64 titles.
TEST_F(info_mode, text_bytes_at_the_edges_of_the_printable_and_katakana_ranges) {
    const std::string replacement = "\xEF\xBF\xBD";
    struct edge_case {
        std::uint8_t byte;
        std::string text;   // what it reads as in any text
        std::string title;  // in an SNES or Nintendo 64 title
    };
    const edge_case edges[] = {
        {0x1F, replacement, replacement},
        {0x20, " ", " "},
        {0x7E, "~", "~"},
        {0x7F, replacement, replacement},
        {0xA0, replacement, replacement},
        {0xA1, replacement, "\xEF\xBD\xA1"},  // U+FF61, the first half-width katakana
        {0xDF, replacement, "\xEF\xBE\x9F"},  // U+FF9F, the last
        {0xE0, replacement, replacement},
    };
    struct family_case {
        std::string key;
        std::size_t offset, size;
        // Chooses which column of edge_case applies: title when set, text when not.
        bool katakana;
        bytes (*image)(const std::string& title);  // padded as the family pads it
    };
    const family_case families[] = {
        {"gb", 0x134, 16, false,
         [](const std::string& title) {
             bytes image = gb_image();
             // Zeros fill up to 0x142 and leave the Color flag at 0x143 as gb_image set it, to
             // 0x00. That byte therefore counts as part of the title, which is why the size above
             // is 16.
             put_text(image, 0x134, title + std::string(15 - title.size(), '\0'));
             gb_fix(image);
             return image;
         }},
        {"snes", 0x7FC0, 21, true,
         [](const std::string& title) {
             bytes image = snes_image(256 * KiB, 0x7F00, 0x20, 0x08);
             put_text(image, 0x7FC0, title + std::string(21 - title.size(), ' '));
             snes_fix(image, 0x7F00, 0x20);
             return image;
         }},
        {"n64", 0x20, 20, true,
         [](const std::string& title) {
             bytes image = n64_image(n64_boot_named("6102/7101").crc32);
             put_text(image, 0x20, title + std::string(20 - title.size(), ' '));
             n64_fix(image);
             return image;
         }},
    };
    for (const family_case& f : families) {
        // One file for each byte, between two letters, all in one run.
        std::vector<std::string> args = {"--info", f.key};
        std::vector<bytes> images;
        for (const edge_case& e : edges) {
            // The letters on both sides keep the byte off the end of the title, where a 0x20 would
            // be trimmed away and prove nothing.
            images.push_back(f.image(std::string{'A', static_cast<char>(e.byte), 'B'}));
            // The file is named after the byte it tests, so a failure message tells which one it
            // was.
            args.push_back(hex(e.byte, 2));
            write_file(path(args.back()), images.back());
        }
        const std::vector<std::string> blocks = blocks_of_files(run(args).out);
        // Turns the same command line into its JSON form. The inserted flag moves the file names
        // up by one, so file i is args[i + 3] from here on.
        args.insert(args.begin() + 1, "--json");
        const std::vector<std::string> json = lines_of(run(args).out);
        // Fatal checks, because the loop below indexes both lists by file.
        ASSERT_EQ(blocks.size(), std::size(edges)) << f.key;
        ASSERT_EQ(json.size(), std::size(edges)) << f.key;
        for (std::size_t i = 0; i < std::size(edges); ++i) {
            const std::string value = "A" + (f.katakana ? edges[i].title : edges[i].text) + "B";
            const std::string line = hex_upper(f.offset, 4) + " title: \"" + value + "\"";
            EXPECT_NE(blocks[i].find("\n  " + line + "\n"), std::string::npos)
                << f.key << " " << args[i + 3] << "\n"
                << blocks[i];
            // raw is worked out from the image that was written, so it covers the padding too,
            // while value has the padding removed.
            const std::string object = "{\"field\":\"title\",\"offset\":" + std::to_string(f.offset) +
                                       ",\"size\":" + std::to_string(f.size) + ",\"raw\":\"" +
                                       hex_of(images[i], f.offset, f.size) + "\",\"value\":\"" + value +
                                       "\"}";
            EXPECT_NE(json[i].find(object), std::string::npos) << f.key << " " << args[i + 3] << "\n"
                                                               << json[i];
        }
    }
}

// Writes one file for each value, runs the tool once over them all and looks for the expected line
// in each file's own block. This depends on names, lines and blocks staying in the same order.
void info_mode::expect_names(const std::string& key, const std::vector<value_names>& fields) {
    std::vector<std::string> args = {"--info", key};
    std::vector<std::string> lines;
    for (const value_names& f : fields) {
        for (const auto& [value, name] : f.names) {
            // lines.size() is still the index of the line about to be added, so "3.rom" belongs to
            // lines[3].
            args.push_back(std::to_string(lines.size()) + ".rom");
            write_file(path(args.back()), f.image(value));
            lines.push_back(f.field + ": " + hex_upper(value, f.digits) + " (" + name + ")");
        }
    }
    const std::vector<std::string> blocks = blocks_of_files(run(args).out);
    // A fatal assertion leaves this function only, not the test that called it, and needs a
    // function that returns void. It guards the indexing below.
    ASSERT_EQ(blocks.size(), lines.size()) << key;
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_NE(blocks[i].find("\n  " + lines[i] + "\n"), std::string::npos) << lines[i] << "\n"
                                                                               << blocks[i];
}

// The image with one byte of its header changed.
template <std::size_t at>
bytes gb_with(std::uint8_t value) {
    // The offset is a template argument, not a parameter, so that each instance takes just the
    // value and fits value_names::image.
    bytes image = gb_image();
    image[at] = value;
    // The changed byte lies under the checksums, so they are set again for each value.
    gb_fix(image);
    return image;
}

// Names are looked up here, not computed: RAM size 0x04 is 128 KiB but 0x05 is 64 KiB, an order no
// shift would give.
TEST_F(info_mode, every_game_boy_value_a_table_names) {
    expect_names(
        "gb",
        {
            {"0x0143 cgb flag",
             2,
             gb_with<0x143>,
             {{0x80, "Game Boy Color enhanced"}, {0xC0, "Game Boy Color only"}}},
            {"0x0146 sgb flag", 2, gb_with<0x146>, {{0x00, "none"}, {0x03, "Super Game Boy functions"}}},
            {"0x0147 cartridge type",
             2,
             gb_with<0x147>,
             {{0x00, "ROM ONLY"},
              {0x01, "MBC1"},
              {0x02, "MBC1+RAM"},
              {0x03, "MBC1+RAM+BATTERY"},
              {0x05, "MBC2"},
              {0x06, "MBC2+BATTERY"},
              {0x08, "ROM+RAM"},
              {0x09, "ROM+RAM+BATTERY"},
              {0x0B, "MMM01"},
              {0x0C, "MMM01+RAM"},
              {0x0D, "MMM01+RAM+BATTERY"},
              {0x0F, "MBC3+TIMER+BATTERY"},
              {0x10, "MBC3+TIMER+RAM+BATTERY"},
              {0x11, "MBC3"},
              {0x12, "MBC3+RAM"},
              {0x13, "MBC3+RAM+BATTERY"},
              {0x19, "MBC5"},
              {0x1A, "MBC5+RAM"},
              {0x1B, "MBC5+RAM+BATTERY"},
              {0x1C, "MBC5+RUMBLE"},
              {0x1D, "MBC5+RUMBLE+RAM"},
              {0x1E, "MBC5+RUMBLE+RAM+BATTERY"},
              {0x20, "MBC6"},
              {0x22, "MBC7+SENSOR+RUMBLE+RAM+BATTERY"},
              {0xFC, "POCKET CAMERA"},
              {0xFD, "BANDAI TAMA5"},
              {0xFE, "HuC3"},
              {0xFF, "HuC1+RAM+BATTERY"}}},
            {"0x0149 ram size",
             2,
             gb_with<0x149>,
             {{0x00, "none"}, {0x02, "8 KiB"}, {0x03, "32 KiB"}, {0x04, "128 KiB"}, {0x05, "64 KiB"}}},
            {"0x014A destination", 2, gb_with<0x14A>, {{0x00, "Japan"}, {0x01, "overseas"}}},
            {"0x014B old licensee code", 2, gb_with<0x14B>, {{0x33, "see new licensee code"}}},
        });
}

// A LoROM image whose other bytes are those of an ordinary cartridge.
template <std::size_t at>
bytes snes_with(std::uint8_t value) {
    bytes image = snes_image(256 * KiB, 0x7F00, 0x20, 0x08);
    image[at] = value;
    // Reads the map mode back from the image after the change. When at is 0x7FD5 the sum must
    // follow the new mode; for the other offsets this is still 0x20.
    snes_fix(image, 0x7F00, image[0x7FD5]);
    return image;
}

// A chipset is named by its digits. A high digit names the coprocessor once the low one is 3 or
// more: 3 is the coprocessor alone, 4 adds RAM, 5 RAM and battery, 6 battery only. So 0x36 is SA-1
// with a battery. Map modes are tried with the header left at its LoROM place, and it is still
// read there.
TEST_F(info_mode, every_snes_value_a_table_names) {
    expect_names("snes", {
                             {"0x7FD5 map mode",
                              2,
                              snes_with<0x7FD5>,
                              {{0x20, "LoROM, SlowROM"},
                               {0x21, "HiROM, SlowROM"},
                               {0x22, "LoROM+S-DD1, SlowROM"},
                               {0x23, "LoROM+SA-1, SlowROM"},
                               {0x25, "ExHiROM, SlowROM"},
                               {0x30, "LoROM, FastROM"},
                               {0x31, "HiROM, FastROM"},
                               {0x32, "LoROM+S-DD1, FastROM"},
                               {0x33, "LoROM+SA-1, FastROM"},
                               {0x35, "ExHiROM, FastROM"},
                               {0x3A, "ExHiROM+SPC7110, FastROM"}}},
                             // Every coprocessor, and every way it is fitted, once or twice.
                             {"0x7FD6 chipset",
                              2,
                              snes_with<0x7FD6>,
                              {{0x00, "ROM"},
                               {0x01, "ROM+RAM"},
                               {0x02, "ROM+RAM+battery"},
                               {0x03, "ROM+DSP"},
                               {0x14, "ROM+GSU+RAM"},
                               {0x25, "ROM+OBC1+RAM+battery"},
                               {0x36, "ROM+SA-1+battery"},
                               {0x43, "ROM+S-DD1"},
                               {0x54, "ROM+S-RTC+RAM"},
                               {0xE5, "ROM+other+RAM+battery"},
                               {0xF6, "ROM+custom+battery"}}},
                             {"0x7FD9 country",
                              2,
                              snes_with<0x7FD9>,
                              {{0x00, "Japan"},
                               {0x01, "USA"},
                               {0x02, "Europe"},
                               {0x03, "Sweden"},
                               {0x04, "Finland"},
                               {0x05, "Denmark"},
                               {0x06, "France"},
                               {0x07, "Netherlands"},
                               {0x08, "Spain"},
                               {0x09, "Germany"},
                               {0x0A, "Italy"},
                               {0x0B, "China"},
                               {0x0C, "Indonesia"},
                               {0x0D, "Korea"},
                               {0x0F, "Canada"},
                               {0x10, "Brazil"},
                               {0x11, "Australia"}}},
                             {"0x7FDA developer id", 2, snes_with<0x7FDA>, {{0x33, "extended header"}}},
                         });
}

TEST_F(info_mode, every_nintendo_ds_value_a_table_names) {
    // nds_image has more parameters, and their defaults aren't part of its type, so a lambda is
    // needed to make it fit the one-argument pointer.
    expect_names("nds",
                 {{"0x0012 unit code",
                   2,
                   [](std::uint8_t value) { return nds_image(value); },
                   {{0x00, "Nintendo DS"}, {0x02, "Nintendo DS and DSi"}, {0x03, "Nintendo DSi only"}}}});
}

// The footer of a 64 KiB image starts at 0xFFF0.
template <std::size_t at>
bytes ws_with(std::uint8_t value) {
    bytes image = ws_image();
    // at can be any footer byte below the checksum in the last two bytes, which ws_fix overwrites.
    image[at] = value;
    ws_fix(image);
    return image;
}

// The codes follow no even doubling: ROM size 0x04 is 2 MiB and 0x06 is 4 MiB, and save types from
// 0x10 on are EEPROMs. Each name therefore has to be checked by itself.
TEST_F(info_mode, every_wonderswan_value_a_table_names) {
    expect_names("ws", {
                           {"0xFFFA rom size",
                            2,
                            ws_with<0xFFFA>,
                            {{0x02, "512 KiB"},
                             {0x03, "1 MiB"},
                             {0x04, "2 MiB"},
                             {0x06, "4 MiB"},
                             {0x08, "8 MiB"},
                             {0x09, "16 MiB"}}},
                           {"0xFFFB save type",
                            2,
                            ws_with<0xFFFB>,
                            {{0x00, "none"},
                             {0x02, "SRAM 256 Kbit"},
                             {0x03, "SRAM 1 Mbit"},
                             {0x04, "SRAM 2 Mbit"},
                             {0x10, "EEPROM 1 Kbit"},
                             {0x20, "EEPROM 16 Kbit"},
                             {0x50, "EEPROM 8 Kbit"}}},
                       });
}

TEST_F(info_mode, every_master_system_value_a_table_names) {
    // Both nibbles of one byte; codes 0x2 and 0xD (1 MiB, 48 KiB) are sizes
    // no accepted header has.
    expect_names("ms", {
                           {"0x7FFF region",
                            1,
                            [](std::uint8_t region) {
                                // Keeps the size nibble at 0xC, 32 KiB, while the region changes:
                                // region 0x7 gives the byte 0x7C, shown as "0x7". The shift yields
                                // an int, hence the cast.
                                return sms_image(0x8000, 0x7FF0,
                                                 static_cast<std::uint8_t>(region << 4 | 0xC));
                            },
                            {{0x3, "SMS Japan"},
                             {0x4, "SMS export"},
                             {0x5, "GG Japan"},
                             {0x6, "GG export"},
                             {0x7, "GG international"}}},
                           {"0x7FFF rom size",
                            1,
                            [](std::uint8_t size) {
                                // The other way round: region 0x4 stays and the size changes. Some
                                // of these codes declare more than the 32 KiB the image holds, and
                                // the name must be shown all the same.
                                return sms_image(0x8000, 0x7FF0, static_cast<std::uint8_t>(0x40 | size));
                            },
                            {{0xA, "8 KiB"},
                             {0xB, "16 KiB"},
                             {0xC, "32 KiB"},
                             {0xE, "64 KiB"},
                             {0xF, "128 KiB"},
                             {0x0, "256 KiB"},
                             {0x1, "512 KiB"}}},
                       });
}

TEST_F(info_mode, a_field_the_image_is_too_short_to_hold_is_left_out) {
    // The Mega Drive header ends at 0x1A8 as far as the check needs it; the
    // Master System's homebrew fields lie above a header at 0x3FF0.
    bytes sms = sms_image(0x7FE8, 0x3FF0, 0x4B);
    put_text(sms, 0x7FE0, "SDSC");
    // The image ends at 0x7FE8, so these four bytes are its last. They hold the whole version,
    // 2.05, but just two of the date's four bytes.
    put_bytes(sms, 0x7FE4, {0x02, 0x05, 0x15, 0x03});
    sms_fix(sms, 0x3FF0);
    bytes md = md_image(0x1AC);
    // Uses up the last four bytes of the 0x1AC-byte image. The RAM end address would start at
    // 0x1AC and has no room.
    put_be32(md, 0x1A8, 0x00FF0000);
    md_fix(md);
    struct short_case {
        std::string key;
        bytes image;
        std::vector<std::string> last_lines;
    };
    const short_case cases[] = {
        {"md", md, {"0x01A4 rom end: 0x000001AB", "0x01A8 ram start: 0x00FF0000"}},
        {"ms", sms, {"0x3FFF rom size: 0xB (16 KiB)", "0x7FE4 sdsc version: \"2.05\""}},
    };
    for (const short_case& c : cases) {
        write_file(path("rom"), c.image);
        const run_result r = run({"--info", c.key, "rom"});
        std::string tail;
        for (const std::string& l : c.last_lines) tail += "  " + l + "\n";
        // The end of the block is compared, so a field that is partly inside the image, such as
        // the date, must give no line at all.
        EXPECT_TRUE(block_of(r.out).ends_with(tail)) << r.out;
        EXPECT_EQ(r.status, 0);
    }
}

// Joins the objects with commas but adds no brackets; those are in the literal text around the
// call. An empty list gives an empty string.
std::string fields_json(const std::vector<std::string>& fields) {
    std::string joined;
    for (const std::string& f : fields) joined += (joined.empty() ? "" : ",") + f;
    return joined;
}

// One entry of the "fields" array, which holds the compared checksums. Offsets and values are in
// decimal there, unlike the hex of the text report.
std::string compared(const std::string& name, std::size_t offset, unsigned stored, unsigned computed) {
    return "{\"field\":\"" + name + "\",\"offset\":" + std::to_string(offset) +
           ",\"stored\":" + std::to_string(stored) + ",\"computed\":" + std::to_string(computed) + "}";
}

TEST_F(info_mode, json_lines_carry_the_header_and_notes_after_the_layout) {
    const bytes gb = gb_plain_image();
    bytes sms = sms_sdsc_image();
    put_le16(sms, 0x7FEA, 0x0000);
    put_le16(sms, 0x7FEC, 0xFFFF);
    put_le16(sms, 0x7FEE, 0x8000);
    sms_fix(sms, 0x3FF0);
    const bytes n64 = n64_fields_image(0x01020304, 0x1000);
    const bytes gba = spoilt(gba_fields_image(0x24), 0xBD);
    bytes bsx = snes_image(128 * KiB, 0xFF00, 0x21, 0x07);
    bsx[0x7FD8] = 0x20;
    bsx[0x7FD9] = 0x10;
    write_file(path("a.gb"), gb);
    write_file(path("b.sms"), sms);
    write_file(path("c.z64"), n64);
    write_file(path("d.gba"), gba);
    write_file(path("e.sfc"), bsx);
    write_file(path("f.bin"), bytes(0x200, 0));

    const std::string expected =
        "{\"file\":\"a.gb\",\"verdict\":\"OK\",\"reason\":null,\"console\":\"gb\",\"layout\":\"plain\","
        "\"header\":["
        "{\"field\":\"title\",\"offset\":308,\"size\":16,\"raw\":\"4142434445464748494a4b4c4d4e4f50\","
        "\"value\":\"ABCDEFGHIJKLMNOP\"},"
        "{\"field\":\"cgb flag\",\"offset\":323,\"size\":1,\"raw\":\"50\",\"value\":80,\"meaning\":null},"
        "{\"field\":\"sgb flag\",\"offset\":326,\"size\":1,\"raw\":\"03\",\"value\":3,"
        "\"meaning\":\"Super Game Boy functions\"},"
        "{\"field\":\"cartridge "
        "type\",\"offset\":327,\"size\":1,\"raw\":\"01\",\"value\":1,\"meaning\":\"MBC1\"},"
        "{\"field\":\"rom size\",\"offset\":328,\"size\":1,\"raw\":\"09\",\"value\":9,\"meaning\":null},"
        "{\"field\":\"ram size\",\"offset\":329,\"size\":1,\"raw\":\"00\",\"value\":0,\"meaning\":\"none\"},"
        "{\"field\":\"destination\",\"offset\":330,\"size\":1,\"raw\":\"00\",\"value\":0,\"meaning\":"
        "\"Japan\"},"
        "{\"field\":\"old licensee "
        "code\",\"offset\":331,\"size\":1,\"raw\":\"01\",\"value\":1,\"meaning\":null},"
        "{\"field\":\"version\",\"offset\":332,\"size\":1,\"raw\":\"00\",\"value\":0,\"meaning\":null}],"
        "\"notes\":[\"Super Game Boy functions are off: the old licensee code is not 0x33\"],\"fields\":[" +
        fields_json({compared("header checksum", 0x14D, gb[0x14D], gb[0x14D]),
                     compared("checksum", 0x14E, be16(gb, 0x14E), be16(gb, 0x14E))}) +
        "]}\n"
        "{\"file\":\"b.sms\",\"verdict\":\"OK\",\"reason\":null,\"console\":\"ms\",\"layout\":\"plain\","
        "\"header\":["
        "{\"field\":\"product code\",\"offset\":16380,\"size\":3,\"raw\":\"267021\",\"value\":\"27026\"},"
        "{\"field\":\"version\",\"offset\":16382,\"size\":1,\"raw\":\"21\",\"value\":1,\"meaning\":null},"
        "{\"field\":\"region\",\"offset\":16383,\"size\":1,\"raw\":\"4c\",\"value\":4,\"meaning\":\"SMS "
        "export\"},"
        "{\"field\":\"rom size\",\"offset\":16383,\"size\":1,\"raw\":\"4c\",\"value\":12,\"meaning\":\"32 "
        "KiB\"},"
        "{\"field\":\"sdsc version\",\"offset\":32740,\"size\":2,\"raw\":\"0126\",\"value\":\"1.26\"},"
        "{\"field\":\"sdsc date\",\"offset\":32742,\"size\":4,\"raw\":\"15032420\",\"value\":\"2024-03-15\"},"
        "{\"field\":\"sdsc "
        "author\",\"offset\":32746,\"size\":2,\"raw\":\"0000\",\"value\":0,\"meaning\":null},"
        "{\"field\":\"sdsc "
        "name\",\"offset\":32748,\"size\":2,\"raw\":\"ffff\",\"value\":65535,\"meaning\":null},"
        "{\"field\":\"sdsc description\",\"offset\":32750,\"size\":2,\"raw\":\"0080\",\"value\":32768,"
        "\"meaning\":null}],\"notes\":[],\"fields\":[" +
        compared("checksum", 0x3FFA, le16(sms, 0x3FFA), le16(sms, 0x3FFA)) +
        "]}\n"
        "{\"file\":\"c.z64\",\"verdict\":\"UNCHECKED\",\"reason\":\"Unknown boot code (CRC-32 0x01020304): "
        "there's no ROM checksum to calculate\",\"console\":\"n64\",\"layout\":\"plain\",\"header\":["
        "{\"field\":\"clock "
        "rate\",\"offset\":4,\"size\":4,\"raw\":\"0000000f\",\"value\":15,\"meaning\":null},"
        "{\"field\":\"boot address\",\"offset\":8,\"size\":4,\"raw\":\"80000400\",\"value\":2147484672,"
        "\"meaning\":null},"
        "{\"field\":\"libultra version\",\"offset\":12,\"size\":4,\"raw\":\"0000144b\",\"value\":5195,"
        "\"meaning\":null},"
        "{\"field\":\"title\",\"offset\":32,\"size\":20,\"raw\":\"4845414445525752494748542054455354202020\","
        "\"value\":\"HEADERWRIGHT TEST\"},"
        "{\"field\":\"media\",\"offset\":59,\"size\":1,\"raw\":\"4e\",\"value\":\"N\",\"meaning\":"
        "\"cartridge\"},"
        "{\"field\":\"game id\",\"offset\":60,\"size\":2,\"raw\":\"4857\",\"value\":\"HW\"},"
        "{\"field\":\"destination\",\"offset\":62,\"size\":1,\"raw\":\"45\",\"value\":\"E\","
        "\"meaning\":\"North America\"},"
        "{\"field\":\"version\",\"offset\":63,\"size\":1,\"raw\":\"01\",\"value\":1,\"meaning\":null},"
        "{\"field\":\"boot code\",\"offset\":64,\"size\":4032,\"value\":16909060,\"meaning\":null}],"
        "\"notes\":[\"unknown boot code: CRC1 and CRC2 are not checked\","
        "\"shorter than 0x101000 bytes: CRC1 and CRC2 are not checked\"],\"fields\":[]}\n"
        "{\"file\":\"d.gba\",\"verdict\":\"FAILED\",\"reason\":null,\"console\":\"gba\",\"layout\":\"plain\","
        "\"header\":["
        "{\"field\":\"title\",\"offset\":160,\"size\":12,\"raw\":\"484541444552544553542020\","
        "\"value\":\"HEADERTEST\"},"
        "{\"field\":\"game code\",\"offset\":172,\"size\":4,\"raw\":\"4158595a\",\"value\":\"AXYZ\"},"
        "{\"field\":\"maker code\",\"offset\":176,\"size\":2,\"raw\":\"3031\",\"value\":\"01\"},"
        "{\"field\":\"fixed value\",\"offset\":178,\"size\":1,\"raw\":\"24\",\"value\":36,\"meaning\":null},"
        "{\"field\":\"unit code\",\"offset\":179,\"size\":1,\"raw\":\"00\",\"value\":0,\"meaning\":null},"
        "{\"field\":\"device type\",\"offset\":180,\"size\":1,\"raw\":\"00\",\"value\":0,\"meaning\":null},"
        "{\"field\":\"version\",\"offset\":188,\"size\":1,\"raw\":\"01\",\"value\":1,\"meaning\":null}],"
        "\"notes\":[\"fixed value 0xB2 is 0x24, not 0x96: the console does not start this "
        "image\"],\"fields\":[" +
        compared("fixed value", 0xB2, 0x24, 0x96) + "," +
        // The complement over the fixed byte as it will be.
        compared("complement", 0xBD, gba[0xBD], ((gba[0xBD] ^ 1) - (0x96 - 0x24)) & 0xFF) +
        "]}\n"
        "{\"file\":\"e.sfc\",\"verdict\":\"UNCHECKED\",\"reason\":\"BSX LoROM files are beyond the scope of "
        "this program.\",\"console\":\"snes\",\"layout\":\"plain\",\"header\":[],"
        "\"notes\":[],\"fields\":[]}\n"
        "{\"file\":\"f.bin\",\"verdict\":\"NO "
        "HEADER\",\"reason\":null,\"console\":null,\"layout\":null,\"header\":[],"
        "\"notes\":[],\"fields\":[]}\n"
        "{\"file\":\"g.bin\",\"verdict\":\"UNREADABLE\",\"reason\":\"No such file or directory\","
        "\"console\":null,\"layout\":null,\"header\":[],"
        "\"notes\":[],\"fields\":[]}\n";
    const run_result r =
        run({"--info", "--json", "auto", "a.gb", "b.sms", "c.z64", "d.gba", "e.sfc", "f.bin", "g.bin"});
    EXPECT_EQ(posix_reasons(r.out), expected);
    EXPECT_EQ(r.status, 2);
    // Without --info the lines carry the notes and no header.
    const run_result check = run({"--check", "--json", "auto", "f.bin"});
    EXPECT_EQ(check.out,
              "{\"file\":\"f.bin\",\"verdict\":\"NO "
              "HEADER\",\"reason\":null,\"console\":null,\"layout\":null,\"notes\":[],\"fields\":[]}\n");
}

// The same image is stored plainly and in another file layout, and both must give the same header.
// Offsets count within the image, so the 512 bytes of a copier header, for example, aren't added
// to them.
TEST_F(info_mode, every_layout_shows_the_image_in_image_order) {
    const bytes snes = snes_fields_image(0x7F00, 0x30, 0x35);
    // The flipped bit is in the checksum's low byte, so this pair also compares a failing report
    // in both layouts.
    const bytes md = spoilt(md_fields_image(), 0x18F);
    const bytes n64 = n64_fields_image(n64_boot_named("6106/7106").crc32);
    struct layout_case {
        std::string plain_name, file_name, layout;
        bytes plain, file;
    };
    const layout_case cases[] = {
        {"a.sfc", "a.smc", "copier header", snes, with_copier_header(snes)},
        {"b.md", "b.smd", "smd", md, smd_interleave(md)},
        {"c.z64", "c.v64", "v64", n64, v64_order(n64)},
        {"c.z64", "c.n64", "n64", n64, n64_order(n64)},
    };
    for (const layout_case& c : cases) {
        write_file(path(c.plain_name), c.plain);
        write_file(path(c.file_name), c.file);
        const run_result plain = run({"--info", "--json", "auto", c.plain_name});
        const run_result other = run({"--info", "--json", "auto", c.file_name});
        // The expected line is the plain file's own output with two members replaced, the file
        // name and the layout. Anything else that differs between the two runs is a failure.
        std::string expected = plain.out;
        // The + 2 covers the two quotes, which are searched for along with the name.
        expected.replace(expected.find("\"" + c.plain_name + "\""), c.plain_name.size() + 2,
                         "\"" + c.file_name + "\"");
        // 16 is the length of the text being replaced, "layout":"plain" with its quotes and colon.
        expected.replace(expected.find("\"layout\":\"plain\""), 16, "\"layout\":\"" + c.layout + "\"");
        EXPECT_EQ(other.out, expected) << c.layout;
        // Two outputs with no header would also be equal, so this makes sure there was something
        // to compare.
        EXPECT_NE(plain.out.find("\"header\":[{"), std::string::npos) << plain.out;
        const run_result plain_text = run({"--info", "auto", c.plain_name});
        const run_result other_text = run({"--info", "auto", c.file_name});
        EXPECT_EQ(block_of(other_text.out), block_of(plain_text.out)) << c.layout;
        EXPECT_EQ(read_file(path(c.file_name)), c.file) << c.layout;
    }
}

TEST_F(info_mode, takes_json_but_not_brief_and_judges_the_command_line_first) {
    write_file(path("a.gb"), gb_image());
    struct usage_case {
        std::vector<std::string> args;
        std::string reason;
        bool json;  // the usage text goes to standard error, which keeps standard output JSON
    };
    const usage_case cases[] = {
        {{"--info"}, "Invalid number of arguments. ", false},
        {{"--info", "gb"}, "Invalid number of arguments. ", false},
        {{"--info", "--json", "gb"}, "Invalid number of arguments. ", true},
        {{"--info", "--brief", "gb", "a.gb"}, "\nOption \"--brief\" stands where a console key is expected\n", false},
        {{"--info", "nes", "a.gb"}, "\nUnknown console: \"nes\"\n", false},
        {{"--info", "--json", "--json", "a.gb"}, "\nOption \"--json\" stands where a console key is expected\n", true},
        // A repair flag in the key's place is refused as it is in check mode.
        {{"--info", "--fix-logo", "a.gb"},
         "--fix-logo works with the Game Boy, Game Boy Advance and auto keys only. ",
         false},
        {{"--info", "--json", "--fix-size", "a.gb"},
         "--fix-size works with the snes and auto keys only. ",
         true},
    };
    for (const usage_case& c : cases) {
        const run_result r = run(c.args);
        EXPECT_EQ(c.json ? r.err : r.out, banner + usage_text(c.reason)) << c.args.back();
        EXPECT_EQ(c.json ? r.out : r.err, "") << c.args.back();
        EXPECT_EQ(r.status, 2);
    }
}

}  // namespace
