// Writes an image with a valid header, for trying the tool and for the
// benchmark: `make_sample CONSOLE SIZE PATH [--broken]`, CONSOLE one of gb,
// gba, md, ms (a Master System header at 0x7FF0; SIZE at least 32 KiB) and
// snes (LoROM, declaring the next power of two at or above SIZE).
// --broken spoils the main checksum so that a run has something to repair.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image_builders.hpp"

namespace {

test::bytes make(const std::string& console, std::size_t size, bool broken) {
    if (console == "gb") {
        test::bytes image = test::gb_image(size, 0x80, 0x00);
        if (broken) image[0x14F] ^= 0xFF;
        return image;
    }
    if (console == "gba") {
        test::bytes image = test::gba_image(size);
        if (broken) image[0xBD] ^= 0xFF;
        return image;
    }
    if (console == "ms" && size >= 0x8000) {
        test::bytes image = test::sms_image(size, 0x7FF0, 0x4C);
        if (broken) image[0x7FFA] ^= 0xFF;
        return image;
    }
    if (console == "md") {
        test::bytes image = test::md_image(size);
        if (broken) image[0x18F] ^= 0xFF;
        return image;
    }
    if (console == "snes") {
        std::uint8_t size_byte = 7;
        while ((std::size_t{1024} << size_byte) < size) ++size_byte;
        test::bytes image = test::snes_image(size, 0x7F00, 0x20, size_byte);
        if (broken) image[0x7FDE] ^= 0xFF;
        return image;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const bool broken = argc == 5 && std::string{argv[4]} == "--broken";
    const std::size_t size = argc >= 4 ? std::strtoull(argv[2], nullptr, 0) : 0;
    const test::bytes image = (argc == 4 || broken) ? make(argv[1], size, broken) : test::bytes{};
    if (image.empty()) {
        std::fprintf(stderr, "usage: %s gb|gba|md|ms|snes SIZE PATH [--broken]\n", argv[0]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr || std::fwrite(image.data(), 1, image.size(), out) != image.size() ||
        std::fclose(out) != 0) {
        std::perror(argv[3]);
        return 1;
    }
    return 0;
}
