// Images past every 32-bit limit: sizes, offsets and sums must not wrap.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "image_builders.hpp"
#include "support.hpp"

namespace {

using namespace test;

// A Game Boy image of 3 GiB is repaired in place and then run again, which must find nothing left
// to change. Its only non-zero bytes outside the header lie past what a signed 32-bit offset
// reaches, so a wrapped offset or a shortened read would give another sum.
constexpr off_t GiB = off_t{1} << 30;

class large_image : public scratch_test {};

TEST_F(large_image, a_3_gib_game_boy_image_is_summed_and_patched_in_place) {
    // Sparse: a real header, then holes, with marks past 2 GiB and at the very end.
    const bytes header = gb_image(0x8000);
    const std::string rom = path("huge.gb");
    const int fd = ::open(rom.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const off_t size = 3 * GiB;
    const std::pair<off_t, std::uint8_t> marks[] = {{2 * GiB + 1, 0xFF}, {size - 1, 0x7F}};
    // Extending the empty file leaves holes that read as zero, so only the 0x150 header bytes and
    // the marks need writing.
    bool made = ::ftruncate(fd, size) == 0 && ::pwrite(fd, header.data(), 0x150, 0) == 0x150;
    for (const auto& [at, value] : marks) made = made && ::pwrite(fd, &value, 1, at) == 1;
    ::close(fd);
    if (!made) GTEST_SKIP() << "this file system cannot hold a sparse 3 GiB file";

    std::uint32_t sum = 0;
    // The sum stops before 0x14E because the checksum's own two bytes are not counted.
    for (std::size_t i = 0; i < 0x14E; ++i) sum += header[i];
    for (const auto& [at, value] : marks) sum += value;
    sum &= 0xFFFF;
    const unsigned stored = header[0x14E] << 8 | header[0x14F];
    // Without a difference the first run would have nothing to write.
    ASSERT_NE(stored, sum);

    const run_result fix = run({"gb", "huge.gb", "huge.gb"});
    EXPECT_TRUE(fix.out.ends_with(rom_checksum_lines(stored, sum) + "\nWriting ROM file \"huge.gb\"\n")) << fix.out;
    EXPECT_EQ(fix.status, 0);
    const run_result check = run({"gb", "huge.gb", "huge.gb"});
    EXPECT_TRUE(check.out.ends_with(rom_checksum_lines(sum, sum) + "\nData not changed, there's nothing to write\n"))
        << check.out;
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"huge.gb"});
}

}  // namespace
