// The SNES checksum: the sum of every byte of the image as the cartridge
// would present it at its declared size.
#include "snes.hpp"

namespace headerwright {

namespace {

constexpr std::uint8_t map_mode_sa1_doubled = 0x3A;
constexpr std::uint8_t largest_doubled_size = 0x0C;

// What the four checksum bytes add to a sum over [begin, end) beyond what a
// consistent pair adds (0x1FE): wherever the cartridge presents them, they
// count as such a pair, so that a repaired image checks as it was repaired.
std::uint32_t pair_correction(const rom_image& image, std::uint64_t fields, std::uint64_t begin,
                              std::uint64_t end) {
    if (fields < begin || fields + 4 > end) return 0;
    return 0x1FEu - sum_bytes(image, fields, fields + 4);
}

// What the bytes above the largest power-of-two part add when they are
// mirrored up to the declared size: whole copies of that remainder, then a
// partial one. An empty remainder has nothing to repeat and adds nothing.
std::uint32_t mirrored_sum(const rom_image& image, std::uint64_t declared, std::uint64_t fields) {
    const std::uint64_t len = image.length;
    std::uint64_t b = declared;
    while (b > len) b /= 2;
    const std::uint64_t rest = len - b;
    if (rest == 0) return 0;
    const std::uint64_t extra = declared - len;
    const std::uint64_t partial_end = b + extra % rest;
    const std::uint32_t rest_sum = sum_bytes(image, b, len) + pair_correction(image, fields, b, len);
    const auto copies = static_cast<std::uint32_t>(extra / rest);
    return rest_sum * copies + sum_bytes(image, b, partial_end) +
           pair_correction(image, fields, b, partial_end);
}

}  // namespace

void snes_rom_checksum(run_context& ctx, std::uint64_t base, std::uint8_t map_mode) {
    const rom_image& image = ctx.image;
    const std::uint8_t cl = image.bytes[base + snes_field::complement];
    const std::uint8_t ch = image.bytes[base + snes_field::complement + 1];
    const std::uint8_t kl = image.bytes[base + snes_field::checksum];
    const std::uint8_t kh = image.bytes[base + snes_field::checksum + 1];
    // The console's own checker mirrors an image that outgrows its size byte
    // up to the smallest size that holds it, as if the byte said that size.
    std::uint8_t size_byte = image.bytes[base + snes_field::rom_size];
    if (const std::uint8_t fitting = snes_fitting_size_byte(image.length);
        snes_declared_size(size_byte) < image.length && fitting <= snes_max_rom_size)
        size_byte = fitting;

    // A consistent complement/checksum pair adds up to 0x1FE byte by byte, so
    // the four bytes count as such a pair whatever they hold.
    std::uint32_t sum = 0x1FEu - cl - ch - kl - kh;
    const std::uint64_t declared = snes_declared_size(size_byte);
    sum += sum_bytes(image, 0, image.length);

    const std::uint64_t len = image.length;
    if (map_mode == map_mode_sa1_doubled && size_byte <= largest_doubled_size) {
        if (declared > len) sum *= 2;
    } else if (map_mode != map_mode_sa1_doubled && len < declared) {
        sum += mirrored_sum(image, declared, base + snes_field::complement);
    }

    sum &= 0xFFFF;
    const std::uint32_t complement = ~sum & 0xFFFF;
    reconcile_field(ctx, message_pair::checksum_complement, std::uint32_t{ch} << 8 | cl, complement,
                    {base + snes_field::complement, 2, byte_order::little});
    reconcile_field(ctx, message_pair::rom_checksum, std::uint32_t{kh} << 8 | kl, sum,
                    {base + snes_field::checksum, 2, byte_order::little});
}

}  // namespace headerwright
