// The byte and word sums against a plain byte-by-byte reference. Built twice:
// once with the vector kernel, once with the portable one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/rom_image.hpp"

namespace {

using headerwright::rom_image;

// The buffer is exactly data.size() bytes long with no slack behind it. own_bytes holds it, and
// bytes is only a view that must not outlive that holder.
rom_image image_of(const std::vector<std::uint8_t>& data) {
    rom_image image;
    image.own_bytes = {new std::uint8_t[data.size()], headerwright::platform::file_release{}};
    image.bytes = image.own_bytes.get();
    std::copy(data.begin(), data.end(), image.bytes);
    image.length = data.size();
    return image;
}

// Bytes past the end count as zero in both sums.
std::uint32_t reference_bytes(const std::vector<std::uint8_t>& d, std::uint64_t begin, std::uint64_t end) {
    std::uint64_t sum = 0;
    for (std::uint64_t i = begin; i < end && i < d.size(); ++i) sum += d[i];
    return sum & 0xFFFF;
}

// Words are paired from begin, not from even offsets, and the length must be even, or the last
// step would take in the byte at end. A final byte 0xAB without a partner counts as 0xAB00.
std::uint32_t reference_words(const std::vector<std::uint8_t>& d, std::uint64_t begin, std::uint64_t end) {
    std::uint32_t sum = 0;
    for (std::uint64_t i = begin; i < end; i += 2) {
        const std::uint32_t high = i < d.size() ? d[i] : 0;
        const std::uint32_t low = i + 1 < d.size() ? d[i + 1] : 0;
        sum = (sum + (high << 8 | low)) & 0xFFFF;
    }
    return sum;
}

// The seed is fixed, so each run sees the same bytes and a failure can be repeated. all_ones gives
// the largest byte value throughout, which drives the sums up fastest.
std::vector<std::uint8_t> pattern(std::size_t size, bool all_ones) {
    std::vector<std::uint8_t> d(size);
    std::uint32_t x = 0x12345678;
    for (auto& b : d) {
        x = x * 1664525 + 1013904223;
        b = all_ones ? 0xFF : static_cast<std::uint8_t>(x >> 24);
    }
    return d;
}

TEST(sums, every_start_and_length_around_the_row_size_match_the_reference) {
    for (const bool all_ones : {false, true}) {
        const auto data = pattern(300, all_ones);
        const rom_image image = image_of(data);
        for (std::uint64_t begin = 0; begin < 70; ++begin)
            for (std::uint64_t end = begin; end <= 310; ++end) {
                // ASSERT stops at the first mismatch; there are 19355 ranges for each pattern.
                // They include empty ones and, with 300 bytes of data, ends up to 10 bytes past
                // it.
                ASSERT_EQ(headerwright::sum_bytes(image, begin, end), reference_bytes(data, begin, end))
                    << begin << ".." << end;
                if ((end - begin) % 2 == 0) {
                    ASSERT_EQ(headerwright::sum_be_words(image, begin, end), reference_words(data, begin, end))
                        << begin << ".." << end;
                }
            }
    }
}

// Large enough that narrow accumulators wrap many times over.
TEST(sums, a_large_image_of_high_bytes_matches_the_reference) {
    for (const bool all_ones : {false, true}) {
        const auto data = pattern((1 << 20) + 37, all_ones);
        const rom_image image = image_of(data);
        const std::uint64_t size = data.size();  // odd
        // The word sums need an even length, so the odd size is paired with begin 1 and size + 1
        // with the even begins. With all bytes 0xFF the first range adds up to 1048613 * 255 =
        // 267396315, which wraps 16 bits 4080 times and leaves 0x24DB.
        for (const auto& [begin, end] : {std::pair<std::uint64_t, std::uint64_t>{0, size + 1}, {1, size}, {0x200, size + 1}}) {
            EXPECT_EQ(headerwright::sum_bytes(image, begin, end), reference_bytes(data, begin, end));
            EXPECT_EQ(headerwright::sum_be_words(image, begin, end), reference_words(data, begin, end));
        }
    }
}

}  // namespace
