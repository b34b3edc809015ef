#include "rom_image.hpp"

#include <algorithm>
#include <cerrno>
#include <new>

#if defined(__x86_64__) && !defined(HEADERWRIGHT_PORTABLE_SUMS)
#include <emmintrin.h>
#endif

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

namespace {

// Sums over whole rows of bytes, leaving the tail of fewer than a row's bytes
// to the caller. Every checksum is taken modulo 2^16, so the sums may wrap.
struct row_sums {
    std::uint64_t all = 0;
    std::uint64_t even = 0;  // bytes at even offsets; only when asked for
    std::uint64_t taken = 0;
};

#if defined(__x86_64__) && !defined(HEADERWRIGHT_PORTABLE_SUMS)
// psadbw (SSE2, on every x86-64) against zero adds 16 bytes into two 64-bit
// lanes in one step.
template <bool with_even>
row_sums add_rows(const std::uint8_t* bytes, std::uint64_t count) {
    constexpr std::uint64_t row = 32;
    const __m128i zero = _mm_setzero_si128();
    const __m128i even_mask = _mm_set1_epi16(0x00FF);
    __m128i all0 = zero, all1 = zero, even0 = zero, even1 = zero;
    std::uint64_t i = 0;
    for (; i + row <= count; i += row) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 16));
        all0 = _mm_add_epi64(all0, _mm_sad_epu8(a, zero));
        all1 = _mm_add_epi64(all1, _mm_sad_epu8(b, zero));
        if constexpr (with_even) {
            even0 = _mm_add_epi64(even0, _mm_sad_epu8(_mm_and_si128(a, even_mask), zero));
            even1 = _mm_add_epi64(even1, _mm_sad_epu8(_mm_and_si128(b, even_mask), zero));
        }
    }
    const auto total = [](__m128i x, __m128i y) {
        const __m128i s = _mm_add_epi64(x, y);
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(s)) +
               static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)));
    };
    return {total(all0, all1), total(even0, even1), i};
}
#else
// 16-bit lanes that may wrap, a shape the compiler vectorises.
template <bool with_even>
row_sums add_rows(const std::uint8_t* bytes, std::uint64_t count) {
    constexpr std::size_t lanes = 32;
    std::uint16_t acc[lanes] = {};
    std::uint64_t i = 0;
    for (; i + lanes <= count; i += lanes)
        for (std::size_t j = 0; j < lanes; ++j) acc[j] = static_cast<std::uint16_t>(acc[j] + bytes[i + j]);
    row_sums sums;
    for (std::size_t j = 0; j < lanes; ++j) {
        sums.all += acc[j];
        if (with_even && j % 2 == 0) sums.even += acc[j];
    }
    sums.taken = i;
    return sums;
}
#endif

}  // namespace

std::uint32_t sum_bytes(const rom_image& image, std::uint64_t begin, std::uint64_t end) {
    end = std::min(end, image.length);
    if (end <= begin) return 0;
    const std::uint8_t* bytes = image.bytes.get() + begin;
    const std::uint64_t count = end - begin;
    const row_sums rows = add_rows<false>(bytes, count);
    std::uint64_t sum = rows.all;
    for (std::uint64_t i = rows.taken; i < count; ++i) sum += bytes[i];
    return static_cast<std::uint32_t>(sum & 0xFFFF);
}

std::uint32_t sum_be_words(const rom_image& image, std::uint64_t begin, std::uint64_t end) {
    const std::uint64_t present = std::min(end, image.length);
    if (present <= begin) return 0;
    const std::uint8_t* bytes = image.bytes.get() + begin;
    const std::uint64_t count = present - begin;
    // High bytes sit at even offsets, low bytes at odd ones.
    const row_sums rows = add_rows<true>(bytes, count);
    std::uint64_t high = rows.even;
    std::uint64_t low = rows.all - rows.even;
    // The tail, and a high byte whose low byte lies past the end of the image.
    for (std::uint64_t i = rows.taken; i < count; ++i) (i % 2 == 0 ? high : low) += bytes[i];
    return static_cast<std::uint32_t>(((high << 8) + low) & 0xFFFF);
}

}  // namespace headerwright
