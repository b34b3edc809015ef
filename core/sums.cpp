// The byte and word sums every checksum is made of: the one loop over the
// whole image, so it is the one place that must be fast.
#include <algorithm>

#if defined(__x86_64__) && !defined(HEADERWRIGHT_PORTABLE_SUMS)
#include <emmintrin.h>
#endif

#include "rom_image.hpp"

namespace headerwright {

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
    const std::uint8_t* bytes = image.bytes + begin;
    const std::uint64_t count = end - begin;
    const row_sums rows = add_rows<false>(bytes, count);
    std::uint64_t sum = rows.all;
    for (std::uint64_t i = rows.taken; i < count; ++i) sum += bytes[i];
    return static_cast<std::uint32_t>(sum & 0xFFFF);
}

std::uint32_t sum_be_words(const rom_image& image, std::uint64_t begin, std::uint64_t end) {
    const std::uint64_t present = std::min(end, image.length);
    if (present <= begin) return 0;
    const std::uint8_t* bytes = image.bytes + begin;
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
