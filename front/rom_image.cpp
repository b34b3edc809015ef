#include "rom_image.hpp"

#include <algorithm>
#include <cerrno>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace headerwright {

namespace {

struct pair_texts {
    const char* matches;
    const char* differs;
};

// Indexed by message_pair.
constexpr pair_texts message_pairs[] = {
    {"Checksum in header (0x%02x) matches calculated checksum (0x%02x)\n",
     "Checksum in header (0x%02x) does not match calculated checksum (0x%02x)\n"},
    {"Header Checksum in header (0x%02x) matches calculated checksum (0x%02x)\n",
     "Header Checksum in header (0x%02x) does not match calculated checksum (0x%02x)\n"},
    {"ROM checksum in header (0x%04x) matches calculated checksum (0x%04x)\n",
     "ROM checksum in header (0x%04x) does not match calculated checksum (0x%04x)\n"},
    {"ROM checksum complement in header (0x%04x) matches calculated checksum complement (0x%04x)\n",
     "ROM checksum complement in header (0x%04x) does not match calculated checksum complemtnt "
     "(0x%04x)\n"},
};

void store_value(rom_image& image, const field_store& store, std::uint32_t value) {
    for (unsigned i = 0; i < store.width; ++i) {
        const unsigned shift =
            8 * (store.order == byte_order::big ? store.width - 1 - i : i);
        image.bytes[store.offset + i] = static_cast<std::uint8_t>(value >> shift);
    }
}

// Reads until count bytes are in or the file ends; returns the bytes read, or
// -1 on an error.
long long read_fully(int fd, std::uint8_t* into, std::uint64_t count) {
    std::uint64_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd, into + done, count - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::uint64_t>(got);
    }
    return static_cast<long long>(done);
}

// Pipes and devices have no size to take: read them to their end.
bool read_stream(int fd, rom_image& image) {
    std::vector<std::uint8_t> data;
    std::uint64_t used = 0;
    for (;;) {
        if (data.size() - used < 65536) data.resize(std::max<std::size_t>(data.size() * 2, 65536));
        const long long got = read_fully(fd, data.data() + used, data.size() - used);
        if (got < 0) return false;
        used += static_cast<std::uint64_t>(got);
        if (used < data.size()) break;
    }
    image.bytes = {new std::uint8_t[used], image_release{}};
    std::copy_n(data.data(), used, image.bytes.get());
    image.length = used;
    return true;
}

// Below this a plain read is as quick as setting up a mapping.
constexpr std::uint64_t mapping_threshold = 1 << 20;

// A large file is mapped rather than copied: its pages come straight from the
// page cache, and only a page that a handler patches gets a copy of its own.
// The mapping starts on a 2 MiB boundary, where the kernel can map large
// page-cache folios whole instead of page by page.
bool map_file(int fd, std::uint64_t size, rom_image& image) {
    constexpr std::uint64_t align = 2 << 20;
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t room_size = size + align;
    void* room = ::mmap(nullptr, room_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) return false;
    const auto room_start = reinterpret_cast<std::uintptr_t>(room);
    const std::uintptr_t start = (room_start + align - 1) & ~std::uintptr_t{align - 1};
    void* at = ::mmap(reinterpret_cast<void*>(start), size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd, 0);
    if (at == MAP_FAILED) {
        ::munmap(room, room_size);
        return false;
    }
    // Give back the reserved room on either side.
    const std::uintptr_t end = start + ((size + page - 1) & ~(page - 1));
    if (start > room_start) ::munmap(room, start - room_start);
    if (room_start + room_size > end) ::munmap(reinterpret_cast<void*>(end), room_start + room_size - end);
    image.bytes = {static_cast<std::uint8_t*>(at), image_release{size}};
    return true;
}

bool read_image(int fd, rom_image& image) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return false;
    if (!S_ISREG(st.st_mode)) {
        // Opened without blocking so that a FIFO with no writer cannot hang
        // the open; reading it must block as usual.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
        return read_stream(fd, image);
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size >= mapping_threshold) {
        if (!map_file(fd, size, image)) return false;
    } else {
        // new[] of a scalar type leaves the bytes uninitialised: the read fills them.
        image.bytes = {new std::uint8_t[size], image_release{}};
        if (read_fully(fd, image.bytes.get(), size) != static_cast<long long>(size)) return false;
    }
    image.length = size;
    image.from_regular_file = true;
    image.device = st.st_dev;
    image.inode = st.st_ino;
    return true;
}

}  // namespace

void image_release::operator()(std::uint8_t* bytes) const noexcept {
    if (mapped_length != 0)
        ::munmap(bytes, mapped_length);
    else
        delete[] bytes;
}

void reconcile_field(run_context& ctx, message_pair pair, std::uint32_t header_value,
                     std::uint32_t computed_value, const field_store& store) {
    const pair_texts& texts = message_pairs[static_cast<int>(pair)];
    if (header_value == computed_value) {
        std::fprintf(ctx.out, texts.matches, header_value, computed_value);
        return;
    }
    std::fprintf(ctx.out, texts.differs, header_value, computed_value);
    if (!ctx.check_only) std::fputs("Updating data\n", ctx.out);
    ctx.status.data_changed = true;
    store_value(ctx.image, store, computed_value);
    ctx.status.changed.push_back({store.offset, store.width});
}

load_result load_rom_image(run_context& ctx, const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::fprintf(ctx.out, "Opening file: \"%s\"\n", path);
    if (fd < 0) {
        std::fputs("Error opening file!\n", ctx.out);
        return load_result::open_failed;
    }
    ctx.image = rom_image{};
    bool ok = false;
    try {
        ok = read_image(fd, ctx.image);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    ::close(fd);
    if (!ok) {
        ctx.image = rom_image{};
        std::fputs("Error reading file!\n", ctx.out);
        return load_result::read_failed;
    }
    return load_result::loaded;
}

// The sums keep 32 lanes of 16 bits that may wrap: every checksum is taken
// modulo 2^16, and this shape lets the compiler add 16 or 32 bytes at a time.
namespace {
constexpr std::size_t lanes = 32;

// Adds whole rows of `lanes` bytes into acc; returns how many bytes it took.
std::uint64_t add_rows(const std::uint8_t* bytes, std::uint64_t count, std::uint16_t (&acc)[lanes]) {
    std::uint64_t i = 0;
    for (; i + lanes <= count; i += lanes)
        for (std::size_t j = 0; j < lanes; ++j) acc[j] = static_cast<std::uint16_t>(acc[j] + bytes[i + j]);
    return i;
}
}  // namespace

std::uint32_t sum_bytes(const rom_image& image, std::uint64_t begin, std::uint64_t end) {
    end = std::min(end, image.length);
    if (end <= begin) return 0;
    const std::uint8_t* bytes = image.bytes.get() + begin;
    const std::uint64_t count = end - begin;
    std::uint16_t acc[lanes] = {};
    std::uint64_t i = add_rows(bytes, count, acc);
    std::uint32_t sum = 0;
    for (const std::uint16_t lane : acc) sum += lane;
    for (; i < count; ++i) sum += bytes[i];
    return sum & 0xFFFF;
}

std::uint32_t sum_be_words(const rom_image& image, std::uint64_t begin, std::uint64_t end) {
    const std::uint64_t present = std::min(end, image.length);
    if (present <= begin) return 0;
    const std::uint8_t* bytes = image.bytes.get() + begin;
    const std::uint64_t count = present - begin;
    // High bytes land in even lanes, low bytes in odd ones.
    std::uint16_t acc[lanes] = {};
    std::uint64_t i = add_rows(bytes, count, acc);
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    for (std::size_t j = 0; j < lanes; j += 2) {
        high += acc[j];
        low += acc[j + 1];
    }
    // The tail, and a high byte whose low byte lies past the end of the image.
    for (; i < count; ++i) (i % 2 == 0 ? high : low) += bytes[i];
    return ((high << 8) + low) & 0xFFFF;
}

}  // namespace headerwright
