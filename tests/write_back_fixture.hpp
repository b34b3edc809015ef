// A source whose global checksum alone is wrong, for the write-back tests.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "image_builders.hpp"
#include "support.hpp"

namespace test {

class write_back : public scratch_test {
protected:
    void SetUp() override {
        scratch_test::SetUp();
        good = gb_image();
        broken = good;
        broken[0x14E] ^= 0x12;  // only the global checksum is wrong
        write_file(path("game.gb"), broken);
    }
    bytes good, broken;
};

inline mode_t mode_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode;
}

inline ino_t inode_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

}  // namespace test
