// Writes an image with a valid header, for trying the tool and for the
// benchmark: `make_sample CONSOLE SIZE PATH [--broken]`, CONSOLE one of gb,
// gba, md, ms (a Master System header at 0x7FF0; SIZE at least 32 KiB), gg
// (the same header naming a Game Gear export image, which has no checksum) and
// snes (LoROM, declaring the next power of two at or above SIZE); banks the
// same with the size byte 0x01, as headers that count 32 KiB banks have it;
// smc is the SNES image behind a copier header, smd a Mega Drive image in
// SMD form (SIZE a multiple of 16 KiB), each file 512 bytes longer than
// SIZE; n64 a big-endian Nintendo 64 image (SIZE at least 0x101000) and v64
// the same byte-swapped; nds a DS image (at least 32 KiB); dsi a
// DSi-enhanced one (at least 64 KiB) with a DSi banner at 0x8000; ws a
// WonderSwan Color image (SIZE rounded down to whole 64 KiB).
// --broken spoils the main checksum (dsi: the first banner CRC) so that a
// run has something to repair.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image_builders.hpp"

namespace {

test::bytes snes_lorom(std::size_t size) {
    std::uint8_t size_byte = 7;
    while ((std::size_t{1024} << size_byte) < size) ++size_byte;
    return test::snes_image(size, 0x7F00, 0x20, size_byte);
}

test::bytes snes_banks(std::size_t size) { return test::snes_image(size, 0x7F00, 0x20, 0x01); }

test::bytes dsi_with_banner(std::size_t size) {
    test::bytes image = test::nds_image(0x02, false, size);
    test::nds_add_banner(image, 0x8000, 0x0103);
    return image;
}

test::bytes n64_6102(std::size_t size) {
    return test::n64_image(test::n64_boot_named("6102/7101").crc32, size);
}

struct sample_kind {
    const char* console;
    std::size_t smallest;
    test::bytes (*build)(std::size_t size);
    std::ptrdiff_t checksum_byte;  // spoilt by --broken; negative: counted from the end
    test::bytes (*file_layout)(const test::bytes& image);  // nullptr: the plain image
};

const sample_kind kinds[] = {
    {"gb", 0x150, [](std::size_t n) { return test::gb_image(n, 0x80, 0x00); }, 0x14F, nullptr},
    {"gba", 0xBE, [](std::size_t n) { return test::gba_image(n); }, 0xBD, nullptr},
    {"ms", 0x8000, [](std::size_t n) { return test::sms_image(n, 0x7FF0, 0x4C); }, 0x7FFA, nullptr},
    {"gg", 0x8000, [](std::size_t n) { return test::sms_image(n, 0x7FF0, 0x6C); }, 0x7FFA, nullptr},
    {"md", 0x200, [](std::size_t n) { return test::md_image(n); }, 0x18F, nullptr},
    {"snes", 0x8000, snes_lorom, 0x7FDE, nullptr},
    {"banks", 0x8000, snes_banks, 0x7FDE, nullptr},
    {"smc", 0x8000, snes_lorom, 0x7FDE, test::with_copier_header},
    {"smd", 0x4000, [](std::size_t n) { return test::md_image(n / 0x4000 * 0x4000); }, 0x18F,
     test::smd_interleave},
    {"n64", 0x101000, n64_6102, 0x13, nullptr},
    {"v64", 0x101000, n64_6102, 0x13, test::v64_order},
    {"nds", 0x8000, [](std::size_t n) { return test::nds_image(0x00, false, n); }, 0x15E, nullptr},
    {"dsi", 0x10000, dsi_with_banner, 0x8002, nullptr},
    {"ws", 0x10000, [](std::size_t n) { return test::ws_image(n / 0x10000 * 0x10000, 1); }, -2, nullptr},
};

test::bytes make(const std::string& console, std::size_t size, bool broken) {
    for (const sample_kind& kind : kinds) {
        if (console != kind.console || size < kind.smallest) continue;
        test::bytes image = kind.build(size);
        if (broken) {
            const std::ptrdiff_t at = kind.checksum_byte < 0
                                          ? static_cast<std::ptrdiff_t>(image.size()) + kind.checksum_byte
                                          : kind.checksum_byte;
            image[static_cast<std::size_t>(at)] ^= 0xFF;
        }
        return kind.file_layout != nullptr ? kind.file_layout(image) : image;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const bool broken = argc == 5 && std::string{argv[4]} == "--broken";
    const std::size_t size = argc >= 4 ? std::strtoull(argv[2], nullptr, 0) : 0;
    const test::bytes image = (argc == 4 || broken) ? make(argv[1], size, broken) : test::bytes{};
    if (image.empty()) {
        std::fprintf(stderr,
                     "usage: %s gb|gba|md|ms|gg|snes|banks|smc|smd|n64|v64|nds|dsi|ws SIZE PATH [--broken]\n",
                     argv[0]);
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
