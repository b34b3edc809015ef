#include "rom_image.hpp"

#include <algorithm>
#include <cerrno>
#include <new>

#include <fcntl.h>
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
    image.bytes.reset(new std::uint8_t[used]);
    std::copy_n(data.data(), used, image.bytes.get());
    image.length = used;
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
    // new[] of a scalar type leaves the bytes uninitialised: the read fills them.
    image.bytes.reset(new std::uint8_t[size]);
    if (read_fully(fd, image.bytes.get(), size) != static_cast<long long>(size)) return false;
    image.length = size;
    image.from_regular_file = true;
    image.device = st.st_dev;
    image.inode = st.st_ino;
    return true;
}

}  // namespace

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
    ++ctx.status.fields_differing;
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

std::uint32_t sum_bytes(const rom_image& image, std::uint64_t begin, std::uint64_t end) {
    end = std::min(end, image.length);
    std::uint32_t sum = 0;
    const std::uint8_t* bytes = image.bytes.get();
    for (std::uint64_t i = begin; i < end; ++i) sum += bytes[i];
    return sum;
}

std::uint32_t sum_be_words(const rom_image& image, std::uint64_t begin, std::uint64_t end) {
    const std::uint64_t present = std::min(end, image.length);
    if (present <= begin) return 0;
    const std::uint8_t* bytes = image.bytes.get() + begin;
    const std::uint64_t whole_words = (present - begin) / 2;
    std::uint32_t sum = 0;
    for (std::uint64_t i = 0; i < whole_words; ++i)
        sum += std::uint32_t{bytes[2 * i]} << 8 | bytes[2 * i + 1];
    // A high byte whose low byte lies past the end of the image.
    if ((present - begin) % 2 != 0) sum += std::uint32_t{bytes[2 * whole_words]} << 8;
    return sum;
}

}  // namespace headerwright
