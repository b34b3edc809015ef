// The in-memory ROM image, the run's status and the one step through which
// every checksum field is compared, reported and repaired.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace headerwright {

// Releases an image buffer: a private mapping of the file, or memory of our own.
struct image_release {
    std::uint64_t mapped_length = 0;  // 0: allocated with new[]
    void operator()(std::uint8_t* bytes) const noexcept;
};

// The whole source file, byte for byte. Handlers patch bytes in place and
// never resize it; all header offsets are offsets into `bytes`.
struct rom_image {
    std::unique_ptr<std::uint8_t[], image_release> bytes;
    std::uint64_t length = 0;
    // Identity of the file that was read, so that a write back to that very
    // file can patch the changed bytes in place.
    bool from_regular_file = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// A run of bytes that reconcile_field stored.
struct changed_range {
    std::uint64_t offset;
    std::uint64_t length;
};

struct run_status {
    bool header_found = true;
    bool data_changed = false;
    // Handlers that recognise an image but have nothing to check (Game Gear,
    // Mark III) say so here; check mode counts such images as sound.
    bool nothing_to_check = false;
    bool write_step_reached = false;
    // One entry per field that differed, in the order they were stored.
    std::vector<changed_range> changed;
    int exit_status = 0;
};

// Everything a handler works on. Passed by reference so handlers can be driven
// in-process with any image and any output stream.
struct run_context {
    rom_image& image;
    run_status& status;
    std::FILE* out;
    // Check mode reports but never writes and never says "Updating data".
    bool check_only = false;
};

enum class byte_order { big, little };

// Where a checksum field lives and how it is laid out.
struct field_store {
    std::uint64_t offset;
    unsigned width;  // in bytes: 1 or 2
    byte_order order;
};

enum class message_pair { complement_byte, header_byte, rom_checksum, checksum_complement };

// Compares one header field with the value computed for it, prints the
// matching or differing line, and on a difference stores the computed value.
void reconcile_field(run_context& ctx, message_pair pair, std::uint32_t header_value,
                     std::uint32_t computed_value, const field_store& store);

enum class load_result { loaded, open_failed, read_failed };

// Reads the whole file into ctx.image, printing the "Opening file" line and,
// on failure, the error line. The caller ends the run on failure.
load_result load_rom_image(run_context& ctx, const char* path);

// Writes the image to output_path when a field changed, else says nothing
// changed. A failed write is reported and sets exit_status to 1.
void write_rom_image_if_changed(run_context& ctx, const std::string& output_path);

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

// Sum of the bytes in [begin, end), modulo 2^16, which is all any checksum
// here keeps; bytes past the end of the image count as 0.
std::uint32_t sum_bytes(const rom_image& image, std::uint64_t begin, std::uint64_t end);

// Sum of the big-endian 16-bit words starting at begin, covering [begin, end)
// where end - begin is even, modulo 2^16; missing bytes count as 0.
std::uint32_t sum_be_words(const rom_image& image, std::uint64_t begin, std::uint64_t end);

}  // namespace headerwright
