// Writes a small Game Boy image whose global checksum is wrong, for trying
// the tool out: `make_sample PATH`.
#include <cstdio>

#include "image_builders.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH\n", argv[0]);
        return 2;
    }
    test::bytes image = test::gb_image(0x8000, 0x80, 0x00);
    image[0x14F] ^= 0xFF;
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(image.data(), 1, image.size(), out) != image.size() ||
        std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
