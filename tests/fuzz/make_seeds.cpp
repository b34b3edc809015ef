// Writes the seed corpus: a valid image of each console, in the fuzz input
// encoding, made by the tests' image builders, and archives of such images
// for the archive reader. `make_seeds DIR ARCHIVE_DIR`
#include <cstdio>
#include <string>

#include "fuzz_input.hpp"
#include "image_builders.hpp"

namespace {

std::uint8_t length_index(std::uint32_t length) {
    for (std::size_t i = 0; i < fuzz::fuzz_lengths.size(); ++i)
        if (fuzz::fuzz_lengths[i] == length) return static_cast<std::uint8_t>(i);
    return 0;
}

bool save(const std::string& path, const std::vector<std::uint8_t>& seed) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f != nullptr && std::fwrite(seed.data(), 1, seed.size(), f) == seed.size();
    return f != nullptr && std::fclose(f) == 0 && ok;
}

test::bytes banner_image() {
    test::bytes image = test::nds_image(0x02, false, 0x8000);
    test::nds_add_banner(image, 0x5000, 0x0103);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string dir = argv[1];
    const std::string archive_dir = argv[2];
    struct seed {
        const char* name;
        std::uint8_t console;
        test::bytes image;
        std::uint32_t first, second;
        std::size_t half;
    };
    const seed seeds[] = {
        {"gb", 0, test::gb_image(0x8000), 0x100, 0x100, 0x50},
        {"gba", 1, test::gba_image(0x10000), 0x0, 0x0, 0xC0},
        {"md", 2, test::md_image(0x10000), 0x0, 0x180, 0x200},
        {"ms", 3, test::sms_image(0x8000, 0x7FF0, 0x4C), 0x7FF0, 0x7FF0, 0x10},
        {"snes_lorom", 4, test::snes_image(0x40000, 0x7F00, 0x20, 0x08), 0x7FC0, 0x7FC0, 0x20},
        {"snes_hirom", 4, test::snes_image(0x10000, 0xFF00, 0x21, 0x07), 0x7FC0, 0xFFC0, 0x20},
        {"snes_exhirom", 4, test::snes_image(0x40FFE0, 0x40FF00, 0x35, 0x0D), 0xFFC0, 0x40FFC0, 0x20},
        {"snes_mirrored", 4, test::snes_image(0x30000, 0x7F00, 0x20, 0x08), 0x7FC0, 0x20000, 0x40},
        // The header of the copier file, and its copier header.
        {"snes_copier", 4, test::with_copier_header(test::snes_image(0x8000, 0x7F00, 0x20, 0x08)), 0x81C0,
         0x0, 0x20},
        // The odd and the even bytes of the SMD file's header block.
        {"md_smd", 2, test::smd_interleave(test::md_image(0x8000)), 0x280, 0x2280, 0x80},
        // The header and the end of the boot area, whose last four bytes name
        // the boot code, in each byte order; the rest of these images is zeros.
        {"n64_z64", 5, test::n64_image(test::n64_boot_named("6102/7101").crc32, 0x101000, true), 0x0, 0xF80,
         0x80},
        {"n64_v64", 5,
         test::v64_order(test::n64_image(test::n64_boot_named("6105/7105").crc32, 0x101000, true)), 0x0,
         0xF80, 0x80},
        {"n64_n64", 5,
         test::n64_order(test::n64_image(test::n64_boot_named("6106/7106").crc32, 0x101000, true)), 0x0,
         0xF80, 0x80},
        {"n64_short", 5, test::n64_image(test::n64_boot_named("6101").crc32, 0x1000, true), 0x0, 0xF80, 0x80},
        {"nds", 6, test::nds_image(0x00, false, 0x8000), 0x0, 0x100, 0x100},
        {"nds_logo", 6, test::nds_image(0x03, true, 0x8000), 0x0, 0x100, 0x100},
        // The header and the start of a DSi banner, whose CRCs cover up to 0x23C0 past it.
        {"nds_banner", 6, banner_image(), 0x0, 0x5000, 0x100},
        // Asking for the repairs: a logo byte, 0xB2 and a size byte counted in banks.
        {"gb_fix_logo", 0x08, test::spoilt(test::gb_image(0x8000), 0x110), 0x100, 0x100, 0x50},
        {"gba_fix_logo", 0x09, test::spoilt(test::gba_image(0x10000), 0xB2), 0x0, 0x0, 0xC0},
        {"snes_fix_size", 0x14, test::snes_image(0x20000, 0x7F00, 0x20, 0x01), 0x7FC0, 0x7FC0, 0x20},
        {"ws", 7, test::ws_image(0x10000, 1), 0xFFF0, 0xFFF0, 0x10},
    };
    for (const seed& s : seeds) {
        test::bytes image = s.image;
        if (std::string{s.name} == "snes_exhirom") {
            // The lower header that sends the search up to the extended one.
            std::copy(image.begin() + 0x40FFC0, image.begin() + 0x40FFE0, image.begin() + 0xFFC0);
        }
        const auto encoded = fuzz::encode(s.console, length_index(static_cast<std::uint32_t>(image.size())), 0,
                                          image, s.first, s.second, s.half);
        if (!save(dir + "/" + s.name, encoded)) {
            std::perror(s.name);
            return 1;
        }
    }
    // Small enough that each seed stays whole under the fuzzer's length limit.
    const test::bytes gb = test::gb_image(0x800), gba = test::gba_image(0x400);
    test::bytes halves = test::gzip_file(test::bytes(gb.begin(), gb.begin() + 0x400));
    const test::bytes second = test::gzip_file(test::bytes(gb.begin() + 0x400, gb.end()));
    halves.insert(halves.end(), second.begin(), second.end());
    const std::pair<const char*, test::bytes> archives[] = {
        {"zip_stored_and_deflated", test::zip_file({{"a.gb", gb}, {"dir/", {}}, {"sub/b.gba", gba, true}})},
        {"zip64", test::zip_file({{"a.gb", gb, true}, {"b.gba", gba}}, true)},
        {"zip_empty", test::zip_file({})},
        {"gzip", test::gzip_file(gba)},
        {"gzip_two_members", halves},
    };
    for (const auto& [name, contents] : archives) {
        if (!save(archive_dir + "/" + name, contents)) {
            std::perror(name);
            return 1;
        }
    }
    return 0;
}
