#include "rom_image.hpp"

#include <iterator>

#include "header_info.hpp"
#include "image_layout.hpp"

namespace headerwright {

namespace {

struct pair_texts {
    const char* matches;  // nullptr: a byte the console requires says nothing when it holds it
    const char* differs;
    const char* field_name;  // what a report for programs calls the field
};

// Indexed by message_pair.
constexpr pair_texts message_pairs[] = {
    {"Checksum in header (0x%02x) matches calculated checksum (0x%02x)\n",
     "Checksum in header (0x%02x) does not match calculated checksum (0x%02x)\n", "complement"},
    {"Header Checksum in header (0x%02x) matches calculated checksum (0x%02x)\n",
     "Header Checksum in header (0x%02x) does not match calculated checksum (0x%02x)\n", "header checksum"},
    {"ROM checksum in header (0x%04x) matches calculated checksum (0x%04x)\n",
     "ROM checksum in header (0x%04x) does not match calculated checksum (0x%04x)\n", "checksum"},
    {"ROM checksum complement in header (0x%04x) matches calculated checksum complement (0x%04x)\n",
     "ROM checksum complement in header (0x%04x) does not match calculated checksum complemtnt "
     "(0x%04x)\n",
     "checksum complement"},
    {"CRC1 in header (0x%08x) matches calculated CRC1 (0x%08x)\n",
     "CRC1 in header (0x%08x) does not match calculated CRC1 (0x%08x)\n", "crc1"},
    {"CRC2 in header (0x%08x) matches calculated CRC2 (0x%08x)\n",
     "CRC2 in header (0x%08x) does not match calculated CRC2 (0x%08x)\n", "crc2"},
    {"Header CRC in header (0x%04x) matches calculated CRC (0x%04x)\n",
     "Header CRC in header (0x%04x) does not match calculated CRC (0x%04x)\n", "header crc"},
    {"Banner CRC 1 in header (0x%04x) matches calculated CRC (0x%04x)\n",
     "Banner CRC 1 in header (0x%04x) does not match calculated CRC (0x%04x)\n", "banner crc 1"},
    {"Banner CRC 2 in header (0x%04x) matches calculated CRC (0x%04x)\n",
     "Banner CRC 2 in header (0x%04x) does not match calculated CRC (0x%04x)\n", "banner crc 2"},
    {"Banner CRC 3 in header (0x%04x) matches calculated CRC (0x%04x)\n",
     "Banner CRC 3 in header (0x%04x) does not match calculated CRC (0x%04x)\n", "banner crc 3"},
    {"Banner CRC 4 in header (0x%04x) matches calculated CRC (0x%04x)\n",
     "Banner CRC 4 in header (0x%04x) does not match calculated CRC (0x%04x)\n", "banner crc 4"},
    // The value is the console's own, not computed: the line names it.
    {nullptr, "Fixed value at ROM location 0xb2 (0x%02x) is not 0x96\n", "fixed value"},
};

static_assert(std::size(message_pairs) == static_cast<std::size_t>(message_pair::fixed_value) + 1);

void store_value(rom_image& image, const field_store& store, std::uint32_t value) {
    for (unsigned i = 0; i < store.width; ++i) {
        const unsigned shift =
            8 * (store.order == byte_order::big ? store.width - 1 - i : i);
        store_image_byte(image, store.offset + i, static_cast<std::uint8_t>(value >> shift));
    }
}

}  // namespace

const char* field_name(message_pair pair) { return message_pairs[static_cast<int>(pair)].field_name; }

void reconcile_field(run_context& ctx, message_pair pair, std::uint32_t header_value,
                     std::uint32_t computed_value, const field_store& store) {
    const pair_texts& texts = message_pairs[static_cast<int>(pair)];
    ctx.status.compared.push_back({pair, store.offset, header_value, computed_value});
    if (header_value == computed_value) {
        if (texts.matches != nullptr) std::fprintf(ctx.out, texts.matches, header_value, computed_value);
        return;
    }
    std::fprintf(ctx.out, texts.differs, header_value, computed_value);
    if (!ctx.check_only) std::fputs("Updating data\n", ctx.out);
    ctx.status.data_changed = true;
    store_value(ctx.image, store, computed_value);
    ctx.status.changed.push_back({store.offset, store.width});
}

void store_bytes(run_context& ctx, std::uint64_t offset, std::span<const std::uint8_t> value) {
    for (std::size_t i = 0; i < value.size(); ++i) store_image_byte(ctx.image, offset + i, value[i]);
    ctx.status.data_changed = true;
    ctx.status.changed.push_back({offset, value.size()});
}

void replace_bytes(run_context& ctx, const char* line, std::uint64_t offset,
                   std::span<const std::uint8_t> value) {
    std::fprintf(ctx.out, "%s\n", line);
    if (!ctx.check_only) std::fputs("Updating data\n", ctx.out);
    store_bytes(ctx, offset, value);
}

namespace {

void explain(run_context& ctx, const std::string& reason) {
    ctx.status.reason = reason;
    report_reason(ctx, ctx.image.path, reason);
}

}  // namespace

void report_reason(run_context& ctx, const std::string& path, const std::string& reason) {
    // The report so far goes first, so that in a log holding both the reason follows its file's lines.
    std::fflush(ctx.out);
    std::fprintf(ctx.err, "headerwright: %s: %s\n", path.c_str(), reason.c_str());
}

void report_note(run_context& ctx, const std::string& line) {
    std::fprintf(ctx.out, "%s\n", line.c_str());
    if (ctx.info != nullptr) ctx.info->notes.push_back(line);
}

bool report_damaged_logo(run_context& ctx, const std::string& line, const char* repair_key) {
    ctx.status.logo_damaged = true;
    ctx.status.reason = line;
    report_note(ctx, line);
    if (ctx.check_only) return true;
    std::fprintf(ctx.out, "\nData not changed: --fix-logo %s repairs the logo first\n", repair_key);
    ctx.status.exit_status = 1;
    return false;
}

void report_nothing_to_check(run_context& ctx, const std::string& reason) {
    ctx.status.nothing_to_check = true;
    ctx.status.reason = reason;
    std::fprintf(ctx.out, "%s\n", reason.c_str());
}

void report_unreadable(run_context& ctx, const std::string& reason) {
    std::fputs("Error reading file!\n", ctx.out);
    explain(ctx, reason);
}

void report_unopened(run_context& ctx, const std::string& reason) {
    std::fputs("Error opening file!\n", ctx.out);
    explain(ctx, reason);
}

}  // namespace headerwright
