// Nintendo 64: the two CRC words at 0x10 and 0x14 that the boot code (the
// CIC's partner program at 0x40-0xFFF) computes over the first megabyte
// after it. The boot code is named by its CRC-32; each known one has its
// seed and its way of mixing the sums.
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "../core/console_units.hpp"

namespace headerwright {

namespace {

// Compared byte by byte from offset 0, so an image whose words are stored in another byte order
// does not match.
constexpr std::array<std::uint8_t, 4> n64_magic = {0x80, 0x37, 0x12, 0x40};
constexpr std::uint64_t crc1_offset = 0x10;  // big-endian
constexpr std::uint64_t crc2_offset = 0x14;  // big-endian
constexpr std::uint64_t boot_code_first = 0x40;
constexpr std::uint64_t boot_code_end = 0x1000;
constexpr std::uint64_t checked_first = 0x1000;
// Exclusive end: 0x1000 plus 0x100000 bytes. The range is a whole number of 4-byte words, so the
// last read starts at 0x100FFC.
constexpr std::uint64_t checked_end = 0x101000;
// An offset in the image, inside the boot code. The 64 words from here to 0x84F are used in turn.
constexpr std::uint64_t cic_6105_table = 0x750;  // words the 6105 mixes into t1

// How the six running sums are folded into the two CRC words once the loop is done.
enum class mix { exclusive, added_6103, multiplied_6106 };

struct boot_code {
    std::uint32_t crc32;
    const char* name;
    std::uint32_t seed;
    mix final_mix;
    // Changes the t1 step inside the loop, whereas final_mix acts only after it.
    bool table_6105;
};

constexpr boot_code boot_codes[] = {
    {0x6170A4A1, "6101", 0xF8CA4DDC, mix::exclusive, false},
    {0x90BB6CB5, "6102/7101", 0xF8CA4DDC, mix::exclusive, false},
    {0x009E9EA3, "7102", 0xF8CA4DDC, mix::exclusive, false},
    {0x0B050EE0, "6103/7103", 0xA3886759, mix::added_6103, false},
    {0x98BC2C86, "6105/7105", 0xDF26F436, mix::exclusive, true},
    {0xACC8580A, "6106/7106", 0x1FEA617A, mix::multiplied_6106, false},
};

// CRC-32 as zlib has it: reflected polynomial 0xEDB88320.
constexpr std::array<std::uint32_t, 256> crc32_table = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        // The bit shifted out decides whether the polynomial is mixed in; eight rounds use up one
        // byte. The whole table is built at compile time.
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

// Checks no bounds: the caller must know that count bytes are there. A count of 0 gives 0.
std::uint32_t crc32(const std::uint8_t* bytes, std::uint64_t count) {
    std::uint32_t c = 0xFFFFFFFF;
    for (std::uint64_t i = 0; i < count; ++i) c = crc32_table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFF;
}

// The result points into the constant table, so it stays valid and nobody frees it. Null means the
// seed and the mixing are unknown, and callers must then compute no CRC.
const boot_code* find_boot_code(std::uint32_t crc) {
    for (const boot_code& b : boot_codes)
        if (b.crc32 == crc) return &b;
    return nullptr;
}

std::uint32_t rotate_left(std::uint32_t x, unsigned by) {
    by &= 31;
    // A count of 0 is handled apart because shifting a 32-bit value by 32 is undefined. For
    // example, 0x80000001 rotated by 1 gives 0x00000003.
    return by == 0 ? x : x << by | x >> (32 - by);
}

struct crc_pair {
    std::uint32_t crc1, crc2;
};

// Needs an image that reaches checked_end; process_nintendo_64 tests this before calling. Neither
// the summed range nor the 6105 table includes 0x10-0x17, so writing new CRC words does not change
// the result.
crc_pair n64_crcs(const rom_image& image, const boot_code& boot) {
    std::uint32_t t1 = boot.seed, t2 = boot.seed, t3 = boot.seed;
    std::uint32_t t4 = boot.seed, t5 = boot.seed, t6 = boot.seed;
    for (std::uint64_t i = checked_first; i < checked_end; i += 4) {
        const std::uint32_t d = read_be32(image, i);
        // Unsigned wrap-around shows the carry, which t4 counts. With t6 at 0xF8CA4DDC and d at
        // 0x10000000 the sum wraps to 0x08CA4DDC, less than t6, so t4 goes up by one. This must
        // come before t6 takes in d.
        if (t6 + d < t6) ++t4;
        t6 += d;
        t3 ^= d;
        // The word is rotated by its own low five bits.
        const std::uint32_t r = rotate_left(d, d & 31);
        t5 += r;
        // The comparison uses t2 from the previous round, while t6 already includes this word.
        // Moving either update changes the CRC.
        if (t2 > d)
            t2 ^= r;
        else
            t2 ^= t6 ^ d;
        // The table index repeats every 256 bytes: i = 0x1104 reads the word at 0x754. The other
        // branch uses t5 after r was added to it.
        if (boot.table_6105)
            t1 += read_be32(image, cic_6105_table + (i & 0xFF)) ^ d;
        else
            t1 += t5 ^ d;
    }
    // All arithmetic here wraps at 32 bits. The exclusive case leaves the switch for the return
    // below it.
    switch (boot.final_mix) {
        case mix::added_6103:
            return {(t6 ^ t4) + t3, (t5 ^ t2) + t1};
        case mix::multiplied_6106:
            return {t6 * t4 + t3, t5 * t2 + t1};
        case mix::exclusive:
            break;
    }
    return {t6 ^ t4 ^ t3, t5 ^ t2 ^ t1};
}

constexpr letter_name media[] = {
    {'N', "cartridge"},      {'D', "64DD disk"}, {'C', "cartridge for 64DD"},
    {'E', "64DD expansion"}, {'Z', "Aleck64"},
};
constexpr letter_name destinations[] = {
    {'A', "all regions"},   {'B', "Brazil"}, {'C', "China"},          {'D', "Germany"},
    {'E', "North America"}, {'F', "France"}, {'G', "Gateway (NTSC)"}, {'H', "Netherlands"},
    {'I', "Italy"},         {'J', "Japan"},  {'K', "Korea"},          {'L', "Gateway (PAL)"},
    {'N', "Canada"},        {'P', "Europe"}, {'S', "Spain"},          {'U', "Australia"},
    {'W', "Scandinavia"},   {'X', "Europe"}, {'Y', "Europe"},
};

// Offsets count from the start of the image. The last one, 0x3F, lies within the 0x1000 bytes that
// nintendo_64_recognised demands.
constexpr field_row header_fields[] = {
    {0x04, 4, "clock rate", field_kind::be},
    {0x08, 4, "boot address", field_kind::be},
    {0x0C, 4, "libultra version", field_kind::be},
    {0x20, 20, "title", field_kind::title},
    {0x3B, 1, "media", field_kind::text, nullptr, nullptr, letters_named<media>},
    {0x3C, 2, "game id", field_kind::text},
    {0x3E, 1, "destination", field_kind::text, nullptr, nullptr, letters_named<destinations>},
    {0x3F, 1, "version", field_kind::number},
};

}  // namespace

void describe_nintendo_64(const rom_image& image, header_info& info) {
    if (!nintendo_64_recognised(image)) return;
    read_fields(image, 0, header_fields, info);
    // The boot code is shown by the CRC-32 that names it, not byte by byte.
    header_field boot;
    boot.name = "boot code";
    boot.offset = boot_code_first;
    boot.size = boot_code_end - boot_code_first;
    boot.shows_raw = false;
    // Recognition has already established that the image holds 0x1000 bytes, so this read of 0xFC0
    // bytes stays inside it.
    boot.value = crc32(image.bytes + boot_code_first, boot.size);
    boot.digits = 8;
    const boot_code* known = find_boot_code(static_cast<std::uint32_t>(boot.value));
    if (known != nullptr) boot.meaning = std::string("CIC-") + known->name;
    // The entry is moved from here, so the notes below rely on known and the image length alone.
    info.fields.push_back(std::move(boot));
    if (known == nullptr) info.notes.emplace_back("unknown boot code: CRC1 and CRC2 are not checked");
    // Independent of the note above: a short image with an unknown boot code gets both, while
    // process_nintendo_64 reports only the boot code and stops.
    if (image.length < checked_end)
        info.notes.emplace_back("shorter than 0x101000 bytes: CRC1 and CRC2 are not checked");
}

bool nintendo_64_recognised(const rom_image& image) {
    // The minimum covers the header and the whole boot code, not just the magic, because callers
    // go on to read both without another length test.
    if (image.length < boot_code_end) return false;
    for (std::size_t i = 0; i < n64_magic.size(); ++i)
        if (image.bytes[i] != n64_magic[i]) return false;
    return true;
}

void process_nintendo_64(run_context& ctx, const std::string& output_path) {
    ctx.status.header_found = nintendo_64_recognised(ctx.image);
    if (!ctx.status.header_found) {
        std::fputs("N64 header not found at ROM location 0x00-0x03. Most likely not a Nintendo 64 ROM.\n",
                   ctx.out);
        return;
    }
    std::fputs("Processing Nintendo 64 ROM\n", ctx.out);
    const std::uint32_t crc = crc32(ctx.image.bytes + boot_code_first, boot_code_end - boot_code_first);
    const boot_code* boot = find_boot_code(crc);
    // Open and unknown boot codes may use 0x10-0x17 for something else
    // (libdragon's reads a load size there): nothing is computed or written.
    if (boot == nullptr) {
        char line[80];
        std::snprintf(line, sizeof line,
                      "Unknown boot code (CRC-32 0x%08x): there's no ROM checksum to calculate",
                      static_cast<unsigned>(crc));
        report_nothing_to_check(ctx, line);
        write_plain_copy(ctx, output_path);
        return;
    }
    std::fprintf(ctx.out, "Boot code: CIC-%s\n", boot->name);
    // The console reads mirrors or open bus past a short image, not zeros,
    // so no sum over made-up bytes would be the one it computes.
    if (ctx.image.length < checked_end) {
        report_nothing_to_check(ctx,
                                "ROM is shorter than the 0x101000 bytes the boot code checks. There's no "
                                "checksum to calculate");
        write_plain_copy(ctx, output_path);
        return;
    }
    std::fprintf(ctx.out, "Calculating ROM checksum for %d bytes\n",
                 static_cast<int>(checked_end - checked_first));
    const crc_pair crcs = n64_crcs(ctx.image, *boot);
    reconcile_field(ctx, message_pair::crc1, read_be32(ctx.image, crc1_offset), crcs.crc1,
                    {crc1_offset, 4, byte_order::big});
    reconcile_field(ctx, message_pair::crc2, read_be32(ctx.image, crc2_offset), crcs.crc2,
                    {crc2_offset, 4, byte_order::big});
    write_rom_image_if_changed(ctx, output_path);
}

}  // namespace headerwright
