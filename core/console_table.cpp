#include "console_table.hpp"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <string_view>

#include "console_units.hpp"
#include "copy_name.hpp"

namespace headerwright {

namespace {

constexpr image_layout as_it_stands[] = {image_layout::plain};
// Only a file that is not a plain image is taken for an SMD one.
constexpr image_layout plain_or_smd[] = {image_layout::plain, image_layout::smd_interleaved};
// Judged before the plain file: behind a copier header, the image's own
// header is where its layout puts it.
constexpr image_layout copier_or_plain[] = {image_layout::copier_header, image_layout::plain};
// Told apart by the first four bytes of the file, which no two orders share.
constexpr image_layout n64_byte_orders[] = {image_layout::plain, image_layout::byte_swapped,
                                            image_layout::little_endian_words};

// Tried in order; a key belongs to the first row that lists it.
constexpr console_family console_table[] = {
    {{"gba"},
     "Game Boy Advance",
     process_game_boy_advance,
     game_boy_advance_recognised,
     as_it_stands,
     describe_game_boy_advance,
     {.logo = true},
     {},
     {"title"}},
    {{"gb", "gbc", "gbx", "sgb"},
     "Game Boy",
     process_game_boy,
     game_boy_recognised,
     as_it_stands,
     describe_game_boy,
     {.logo = true},
     {},
     {"title"}},
    {{"ms", "sms", "gg"},
     "Master System",
     process_master_system,
     master_system_recognised,
     as_it_stands,
     describe_master_system,
     {},
     {},
     {"product code"}},
    {{"md", "32x", "gen"},
     "Mega Drive",
     process_mega_drive,
     mega_drive_recognised,
     plain_or_smd,
     describe_mega_drive,
     {},
     {".bin", ".32x", sega_32x_recognised},
     {"domestic title", "overseas title"}},
    {{"snes"},
     "SNES",
     process_snes,
     snes_recognised,
     copier_or_plain,
     describe_snes,
     {.size = true},
     {".sfc"},
     {"title"}},
    {{"n64", "z64", "v64"},
     "Nintendo 64",
     process_nintendo_64,
     nintendo_64_recognised,
     n64_byte_orders,
     describe_nintendo_64,
     {},
     {".z64"},
     {"title"}},
    {{"nds"},
     "Nintendo DS",
     process_nintendo_ds,
     nintendo_ds_recognised,
     as_it_stands,
     describe_nintendo_ds,
     {},
     {},
     {"title"}},
    {{"ws", "wsc"},
     "WonderSwan",
     process_wonderswan,
     wonderswan_recognised,
     as_it_stands,
     describe_wonderswan,
     {},
     {},
     {"publisher id", "game id"}},
};

// The order `auto` tries the families in: those with a signature first; then
// the DS, whose header may carry none but whose layout is strict; then the
// SNES, found only by the plausibility of its fields, which many a DS image
// would pass; and last the WonderSwan, judged by a few bytes at the end.
constexpr const console_family* detection_order[] = {
    &console_table[0], &console_table[1], &console_table[3], &console_table[2],
    &console_table[5], &console_table[6], &console_table[4], &console_table[7],
};

constexpr std::string_view auto_key = "auto";

constexpr const char* no_family_found =
    "No Game Boy, Game Boy Advance, Mega Drive, Master System, Nintendo 64, Nintendo DS, SNES or WonderSwan "
    "header found.\n";

// Says how the image was read from its file, when that was not as it
// stands, and runs the family's handler on it. A plain copy with no output
// named is named here, where its family and layout are known.
void run_in_layout(run_context& ctx, const console_family& family, const std::string& output_path) {
    if (const char* line = layout_line(ctx.image.layout)) std::fprintf(ctx.out, "%s\n", line);
    ctx.family = &family;
    // Read before any field is compared: a differing one is patched in memory.
    if (ctx.info != nullptr) family.describe(ctx.image, *ctx.info);
    if (!ctx.plain.derive_name) {
        family.handler(ctx, output_path);
        return;
    }
    const std::string& name_from = ctx.plain.name_from.empty() ? ctx.image.path : ctx.plain.name_from;
    std::string plain_path = derive_output_path(name_from, plain_extension_of(family, ctx.image));
    if (ctx.written != nullptr) plain_path = first_free_name(plain_path, *ctx.written);
    std::fprintf(ctx.out, "outROM: %s\n", plain_path.c_str());
    family.handler(ctx, plain_path);
}

// The family whose detection accepts an image that a logo repair under
// another family's key was asked for, or nullptr.
const console_family* claimed_elsewhere(run_context& ctx, const console_family& family) {
    if (!ctx.repairs.logo || !family.repairs.logo) return nullptr;
    if (select_layout(ctx.image, family.layouts, family.recognise)) return nullptr;
    const console_family* found = detect_console(ctx.image);
    return found != &family ? found : nullptr;
}

}  // namespace

std::span<const console_family> console_families() { return console_table; }

const char* plain_extension_of(const console_family& family, const rom_image& image) {
    if (image.layout == image_layout::plain) return nullptr;
    const plain_extension& plain = family.plain;
    return plain.is_variant != nullptr && plain.is_variant(image) ? plain.variant : plain.usual;
}

const console_family* find_console(const std::string& key) {
    for (const console_family& family : console_table)
        for (const char* k : family.keys)
            if (k != nullptr && key == k) return &family;
    return nullptr;
}

void run_console(run_context& ctx, const console_family& family, const std::string& output_path) {
    select_layout(ctx.image, family.layouts, family.recognise);
    run_in_layout(ctx, family, output_path);
}

const console_family* detect_console(rom_image& image) {
    for (const console_family* family : detection_order)
        if (select_layout(image, family->layouts, family->recognise)) return family;
    use_layout(image, image_layout::plain);
    return nullptr;
}

console_choice parse_console_key(const char* key) {
    if (key == auto_key) return auto_choice;
    const console_family* family = find_console(key);
    return {family != nullptr, family};
}

bool run_chosen_console(run_context& ctx, const console_choice& choice, const std::string& output_path,
                        const console_family*& ran) {
    ran = nullptr;
    auto work = [&] {
        if (choice.family != nullptr) {
            ran = choice.family;
            if (const console_family* other = claimed_elsewhere(ctx, *choice.family)) {
                std::fprintf(ctx.out, "Not repaired: the image is a %s image, not a %s one\n", other->name,
                             choice.family->name);
                ctx.status.exit_status = 1;
                return;
            }
            run_console(ctx, *choice.family, output_path);
            return;
        }
        ran = detect_console(ctx.image);
        if (ran == nullptr) {
            ctx.status.header_found = false;
            std::fputs(no_family_found, ctx.out);
            return;
        }
        std::fprintf(ctx.out, "Detected console: %s\n", ran->keys[0]);
        run_in_layout(ctx, *ran, output_path);
    };
    platform::read_failure failure = platform::read_failure::source_shrank;
    try {
        if (platform::run_guarded(ctx.image.file, work)) return true;
    } catch (const std::bad_alloc&) {
        failure = platform::read_failure::out_of_memory;
    }
    report_unreadable(ctx, platform::describe(failure));
    return false;
}

namespace {

constexpr const char* another_file = "it holds another file; name a new one or remove it first";
constexpr const char* an_archive = "it is an archive; a copy is never written over one";

// The bytes of the fields the family tells its games apart by, in order;
// nothing when the header lacks one, which then matches no header.
std::optional<std::string> identity_of(const console_family& family, const rom_image& image) {
    header_info info;
    family.describe(image, info);
    std::string identity;
    for (const char* name : family.identity) {
        if (name == nullptr) continue;
        const auto field = std::find_if(info.fields.begin(), info.fields.end(),
                                        [&](const header_field& f) { return f.name == name; });
        if (field == info.fields.end()) return std::nullopt;
        identity += field->raw + ',';
    }
    return identity;
}

}  // namespace

const char* output_refusal(run_context& ctx, const std::string& output_path) {
    if (!platform::names_regular_file(output_path) ||
        platform::same_file(output_path, ctx.image.file.identity))
        return nullptr;
    rom_image existing;
    std::string reason;
    if (platform::load_file(output_path.c_str(), existing.file, reason) != platform::load_outcome::loaded)
        return another_file;
    const char* refusal = another_file;
    auto judge = [&] {
        const std::span<const std::uint8_t> bytes{existing.file.bytes.get(),
                                                  static_cast<std::size_t>(existing.file.length)};
        if (ctx.is_archive != nullptr && ctx.is_archive(bytes)) {
            refusal = an_archive;
            return;
        }
        const console_family* found = detect_console(existing);
        if (found == nullptr || found != ctx.family) return;
        const std::optional<std::string> theirs = identity_of(*found, existing);
        if (theirs && theirs == identity_of(*ctx.family, ctx.image)) refusal = nullptr;
    };
    try {
        if (!platform::run_guarded(existing.file, judge)) return another_file;
    } catch (const std::bad_alloc&) {
        return another_file;
    }
    return refusal;
}

}  // namespace headerwright
