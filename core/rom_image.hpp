// The in-memory ROM image, the run's status and the one step through which
// every checksum field is compared, reported and repaired.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "../platform/platform.hpp"

namespace headerwright {

// How the file holds the image: as it is, behind a 512-byte copier header
// (SNES), behind a 512-byte header and interleaved in 16 KiB blocks (SMD),
// or with the bytes of each 16-bit word swapped (.v64) or each 32-bit word
// reversed (.n64), as Nintendo 64 dumps come.
enum class image_layout { plain, copier_header, smd_interleaved, byte_swapped, little_endian_words };

// The image a handler works on, and the file it came from. Handlers read and
// patch `bytes` in place and never resize it; all header offsets are offsets
// into `bytes`. For a plain file `bytes` is the file itself; behind a copier
// header it points into the file; an SMD or swapped image is a copy in image
// order whose patched bytes are also stored at their places in the file.
struct rom_image {
    platform::loaded_file file;
    image_layout layout = image_layout::plain;
    platform::file_bytes own_bytes;  // the copy in image order, when the layout needs one
    std::uint8_t* bytes = nullptr;
    std::uint64_t length = 0;
    std::string path;  // the source as it was named, for messages
    // A member of an archive: the archive's identity, so that no write ever replaces the archive.
    bool member = false;
    platform::file_identity archive;
};

enum class message_pair {
    complement_byte,
    header_byte,
    rom_checksum,
    checksum_complement,
    crc1,
    crc2,
    header_crc,
    banner_crc_1,
    banner_crc_2,
    banner_crc_3,
    banner_crc_4,
    fixed_value
};

// One field as reconcile_field compared it.
struct compared_field {
    message_pair pair;
    std::uint64_t offset;  // the field's first byte in the image
    std::uint32_t stored;
    std::uint32_t computed;
};

struct run_status {
    bool header_found = true;
    bool data_changed = false;
    // Handlers that recognise an image but have nothing to check (Game Gear,
    // Mark III) say so here; check mode counts such images as UNCHECKED.
    bool nothing_to_check = false;
    // Why nothing was checked, or why the source could not be read, as the
    // report or standard error said it; what a report for programs gives.
    std::string reason;
    // A logo that differs from the one the console checks in at most half
    // its bytes: check mode goes on and says FAILED; nothing is written.
    bool logo_damaged = false;
    bool write_step_reached = false;
    // One entry per field that differed, in the order they were stored.
    std::vector<changed_range> changed;
    // Every field compared, in the order of the report.
    std::vector<compared_field> compared;
    // The write step put a copy at the output.
    bool output_written = false;
    int exit_status = 0;
};

// Repairs beyond the checksum fields, made only when the command line asks
// for them; check mode never does.
struct repair_requests {
    bool logo = false;  // the Game Boy and Game Boy Advance logo
    bool size = false;  // the SNES ROM size byte
};

// `--plain`: the copy is the image in its console's plain layout (no
// copier header, no SMD interleave, big-endian Nintendo 64 words) rather
// than the file in the layout it came in.
struct plain_request {
    bool wanted = false;
    // No output was named: the copy's name takes the family's plain
    // extension, so it is derived once the family and layout are known.
    bool derive_name = false;
    // The path that name derives from (an archive member's base name beside
    // the archive); the image's own path when empty.
    std::string name_from;
};

struct header_info;
struct console_family;

// Whether a file's bytes are an archive: what the sources layer knows, asked
// of it by the forms that write.
using archive_test = bool (*)(std::span<const std::uint8_t> bytes);

// Everything a handler works on. Passed by reference so handlers can be driven
// in-process with any image and any output stream.
struct run_context {
    rom_image& image;
    run_status& status;
    std::FILE* out;
    // Check mode reports but never writes and never says "Updating data".
    bool check_only = false;
    // Where the reason for an unreadable source goes, beside the report's own line.
    std::FILE* err = stderr;
    repair_requests repairs{};
    plain_request plain{};
    // When set (`--info`), the family's header fields are read into it.
    header_info* info = nullptr;
    // When set, the copies this run wrote: a derived name takes the first
    // one free of them, and each copy written is added.
    std::vector<std::string>* written = nullptr;
    // The family whose handler runs, once it is chosen: an existing output
    // is replaced only by a copy of the same game.
    const console_family* family = nullptr;
    // Tells an archive among existing outputs; nullptr: none is told.
    archive_test is_archive = nullptr;
};

enum class byte_order { big, little };

// Where a checksum field lives and how it is laid out.
struct field_store {
    std::uint64_t offset;
    unsigned width;  // in bytes: 1, 2 or 4
    byte_order order;
};

// The field a message pair reports on, as a report for programs names it.
const char* field_name(message_pair pair);

// Compares one header field with the value computed for it, prints the
// matching or differing line, and on a difference stores the computed value.
void reconcile_field(run_context& ctx, message_pair pair, std::uint32_t header_value,
                     std::uint32_t computed_value, const field_store& store);

// Stores bytes that are no checksum field (a logo, a fixed or size byte) and
// counts them as changed; the caller has said why.
void store_bytes(run_context& ctx, std::uint64_t offset, std::span<const std::uint8_t> value);

// Prints `line` (a whole line) and, outside check mode, "Updating data", then
// stores the bytes as store_bytes does.
void replace_bytes(run_context& ctx, const char* line, std::uint64_t offset,
                   std::span<const std::uint8_t> value);

// Prints `line` (a whole line) and, under `--info`, keeps it as a note.
void report_note(run_context& ctx, const std::string& line);

// Prints the line that says the logo differs, keeps it as a note and as the
// reason, and marks the header as failing the check. True when the checks
// go on (check mode); else a copy would not start, so the run says that
// `--fix-logo REPAIR_KEY` comes first, fails and writes nothing.
bool report_damaged_logo(run_context& ctx, const std::string& line, const char* repair_key);

// Prints the line that says why a recognised image has nothing to check.
void report_nothing_to_check(run_context& ctx, const std::string& reason);

// Tells the error stream why a file failed, as cmp and sha256sum say it, so
// that a log of a whole collection names the file and the cause.
void report_reason(run_context& ctx, const std::string& path, const std::string& reason);

// Prints "Error opening file!" and, on the error stream, why.
void report_unopened(run_context& ctx, const std::string& reason);

// Prints "Error reading file!" and, on the error stream, why.
void report_unreadable(run_context& ctx, const std::string& reason);

// Writes the image to output_path when a field changed, else says nothing
// changed; a plain copy of a file in another layout is always written. A
// failed write is reported and sets exit_status to 1.
void write_rom_image_if_changed(run_context& ctx, const std::string& output_path);

// With nothing to check, writes only the copy `--plain` asks of a file in
// another layout, as write_rom_image_if_changed writes it; nothing else.
void write_plain_copy(run_context& ctx, const std::string& output_path);

// Byte access. Callers check lengths first: these read what they are asked.
inline std::uint32_t read_be16(const rom_image& image, std::uint64_t at) {
    return std::uint32_t{image.bytes[at]} << 8 | image.bytes[at + 1];
}
inline std::uint32_t read_le16(const rom_image& image, std::uint64_t at) {
    return std::uint32_t{image.bytes[at]} | std::uint32_t{image.bytes[at + 1]} << 8;
}
inline std::uint32_t read_be32(const rom_image& image, std::uint64_t at) {
    return read_be16(image, at) << 16 | read_be16(image, at + 2);
}
inline std::uint32_t read_le32(const rom_image& image, std::uint64_t at) {
    return read_le16(image, at) | read_le16(image, at + 2) << 16;
}

// Sum of the bytes in [begin, end), modulo 2^16, which is all any checksum
// here keeps; bytes past the end of the image count as 0.
std::uint32_t sum_bytes(const rom_image& image, std::uint64_t begin, std::uint64_t end);

// Sum of the big-endian 16-bit words starting at begin, covering [begin, end)
// where end - begin is even, modulo 2^16; missing bytes count as 0.
std::uint32_t sum_be_words(const rom_image& image, std::uint64_t begin, std::uint64_t end);

}  // namespace headerwright
