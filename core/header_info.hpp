// What `--info` shows of a header: every field of the family, named, with
// where it lies, its bytes and what its value means, and the findings no
// check covers. Each family describes its own header from a table of
// field_row rows; this unit reads them and prints the block and the JSON.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rom_image.hpp"

namespace headerwright {

// One field as read from the image.
struct header_field {
    std::string name;
    std::uint64_t offset = 0;  // in the image, as the report's offsets are
    std::uint64_t size = 0;    // bytes
    bool shows_raw = true;
    std::string raw;  // the bytes in image order, lower-case hex
    bool is_text = false;
    std::string text;         // decoded, UTF-8
    std::uint64_t value = 0;  // a number field's value
    int digits = 2;           // hex digits of the value in the text form
    std::optional<std::string> meaning;
    bool text_has_meaning = false;  // a text field whose rule may name a meaning
};

struct header_info {
    std::vector<header_field> fields;
    std::vector<std::string> notes;
};

// Fills info from an image shown in the layout its family accepted; leaves
// it empty when the family finds no header it reads fields from.
using header_describer = void (*)(const rom_image& image, header_info& info);

enum class field_kind {
    text,         // up to the first 0x00, trailing spaces removed
    title,        // text, and 0xA1-0xDF are half-width katakana
    number,       // one byte
    be,           // big-endian
    le,           // little-endian
    high_nibble,  // of one byte
    low_nibble,
};

// What a number means, or nothing when the rule names none.
using meaning_rule = std::optional<std::string> (*)(std::uint64_t value);
// A text the family makes of the field's bytes itself.
using text_rule = std::string (*)(const std::uint8_t* bytes);
// What a decoded text means, or nothing when the rule names none.
using text_meaning_rule = std::optional<std::string> (*)(const std::string& text);

struct field_row {
    std::uint64_t offset;  // from the base the family reads its header at
    unsigned size;         // bytes
    const char* name;
    field_kind kind;
    meaning_rule meaning = nullptr;
    text_rule make_text = nullptr;             // for text kinds: in place of decoding
    text_meaning_rule text_meaning = nullptr;  // for text kinds
};

struct value_name {
    std::uint64_t value;
    const char* name;
};

// The name the table gives a value.
template <const auto& table>
std::optional<std::string> named(std::uint64_t value) {
    for (const value_name& v : table)
        if (v.value == value) return v.name;
    return std::nullopt;
}

struct letter_name {
    char letter;
    const char* name;
};

// What the letters of a text name, each name once, in the order the letters
// stand, joined by ", "; letters the table does not hold are passed over.
std::optional<std::string> names_of_letters(std::span<const letter_name> table, const std::string& text);

template <const auto& table>
std::optional<std::string> letters_named(const std::string& text) {
    return names_of_letters(table, text);
}

// "N MiB" when a whole number of MiB, else "N KiB" when a whole number of KiB, else "N bytes".
std::string size_text(std::uint64_t bytes);

// The size unit << n, for n up to last.
template <std::uint64_t unit, std::uint64_t last>
std::optional<std::string> shifted_size(std::uint64_t n) {
    if (n > last) return std::nullopt;
    return size_text(unit << n);
}

// The text of bytes as text fields are decoded: up to the first 0x00,
// trailing spaces removed, 0x20-0x7E as they are, with katakana 0xA1-0xDF
// as U+FF61 onwards, every other byte U+FFFD.
std::string decode_text(const std::uint8_t* bytes, std::uint64_t count, bool katakana);

// Appends the fields of the table at base + offset, leaving out those the
// image is too short to hold.
void read_fields(const rom_image& image, std::uint64_t base, std::span<const field_row> table,
                 header_info& info);

// The lower-case hex of the bytes.
std::string hex_bytes(const std::uint8_t* bytes, std::uint64_t count);

// The "Header fields:" block of the text form; nothing when there are no fields.
void print_header_block(std::FILE* out, const header_info& info);

// `,"header":[...],"notes":[...]` as the JSON line carries them; with
// `fields` false, `,"notes":[...]` alone.
void append_json_header(std::string& out, const header_info& info, bool fields = true);

}  // namespace headerwright
