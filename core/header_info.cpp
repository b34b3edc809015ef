#include "header_info.hpp"

#include <algorithm>
#include <string_view>

#include "json_report.hpp"

namespace headerwright {

namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
        return;
    }
    // Everything decoded here lies below U+10000: three bytes at most.
    if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | code_point >> 6);
    } else {
        out += static_cast<char>(0xE0 | code_point >> 12);
        out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    }
    out += static_cast<char>(0x80 | (code_point & 0x3F));
}

bool is_nibble(field_kind kind) { return kind == field_kind::high_nibble || kind == field_kind::low_nibble; }

std::uint64_t read_number(const std::uint8_t* bytes, const field_row& row) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < row.size; ++i) {
        const unsigned at = row.kind == field_kind::le ? row.size - 1 - i : i;
        value = value << 8 | bytes[at];
    }
    if (row.kind == field_kind::high_nibble) return value >> 4;
    if (row.kind == field_kind::low_nibble) return value & 0x0F;
    return value;
}

header_field read_field(const rom_image& image, std::uint64_t offset, const field_row& row) {
    const std::uint8_t* bytes = image.bytes + offset;
    header_field field;
    field.name = row.name;
    field.offset = offset;
    field.size = row.size;
    field.raw = hex_bytes(bytes, row.size);
    if (row.kind == field_kind::text || row.kind == field_kind::title) {
        field.is_text = true;
        field.text = row.make_text != nullptr
                         ? row.make_text(bytes)
                         : decode_text(bytes, row.size, row.kind == field_kind::title);
        if (row.text_meaning != nullptr) {
            field.text_has_meaning = true;
            field.meaning = row.text_meaning(field.text);
        }
        return field;
    }
    field.value = read_number(bytes, row);
    field.digits = is_nibble(row.kind) ? 1 : static_cast<int>(2 * row.size);
    if (row.meaning != nullptr) field.meaning = row.meaning(field.value);
    return field;
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
    if (bytes != 0 && bytes % MiB == 0) return std::to_string(bytes / MiB) + " MiB";
    if (bytes != 0 && bytes % KiB == 0) return std::to_string(bytes / KiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::optional<std::string> names_of_letters(std::span<const letter_name> table, const std::string& text) {
    std::vector<std::string_view> names;
    for (const char c : text) {
        const auto entry =
            std::find_if(table.begin(), table.end(), [c](const letter_name& l) { return l.letter == c; });
        if (entry != table.end() && std::find(names.begin(), names.end(), entry->name) == names.end())
            names.emplace_back(entry->name);
    }
    if (names.empty()) return std::nullopt;
    std::string joined;
    for (const std::string_view name : names) {
        if (!joined.empty()) joined += ", ";
        joined += name;
    }
    return joined;
}

std::string decode_text(const std::uint8_t* bytes, std::uint64_t count, bool katakana) {
    std::uint64_t end = 0;
    while (end < count && bytes[end] != 0x00) ++end;
    while (end > 0 && bytes[end - 1] == ' ') --end;
    std::string text;
    for (std::uint64_t i = 0; i < end; ++i) {
        const std::uint8_t b = bytes[i];
        if (b >= 0x20 && b <= 0x7E)
            text += static_cast<char>(b);
        else if (katakana && b >= 0xA1 && b <= 0xDF)
            append_utf8(text, 0xFF61 + (b - 0xA1u));
        else
            append_utf8(text, 0xFFFD);
    }
    return text;
}

std::string hex_bytes(const std::uint8_t* bytes, std::uint64_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * count);
    for (std::uint64_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

void read_fields(const rom_image& image, std::uint64_t base, std::span<const field_row> table,
                 header_info& info) {
    for (const field_row& row : table) {
        const std::uint64_t offset = base + row.offset;
        if (offset + row.size > image.length) continue;
        info.fields.push_back(read_field(image, offset, row));
    }
}

void print_header_block(std::FILE* out, const header_info& info) {
    if (info.fields.empty()) return;
    std::fputs("Header fields:\n", out);
    for (const header_field& f : info.fields) {
        std::fprintf(out, "  0x%04llX %s: ", static_cast<unsigned long long>(f.offset), f.name.c_str());
        if (f.is_text) {
            std::fprintf(out, "\"%s\"", f.text.c_str());
            if (f.meaning) std::fprintf(out, " (%s)", f.meaning->c_str());
            std::fputs("\n", out);
            continue;
        }
        std::fprintf(out, "0x%0*llX", f.digits, static_cast<unsigned long long>(f.value));
        if (f.meaning) std::fprintf(out, " (%s)", f.meaning->c_str());
        std::fputs("\n", out);
    }
    for (const std::string& note : info.notes) std::fprintf(out, "  note: %s\n", note.c_str());
}

namespace {

// `,"header":[...]`.
void append_json_fields(std::string& out, const header_info& info) {
    out += ",\"header\":[";
    for (std::size_t i = 0; i < info.fields.size(); ++i) {
        const header_field& f = info.fields[i];
        if (i != 0) out += ',';
        out += "{\"field\":";
        append_json_string(out, f.name);
        out += ",\"offset\":" + std::to_string(f.offset) + ",\"size\":" + std::to_string(f.size);
        if (f.shows_raw) out += ",\"raw\":\"" + f.raw + '"';
        out += ",\"value\":";
        if (f.is_text) {
            append_json_string(out, f.text);
        } else {
            out += std::to_string(f.value);
        }
        if (f.is_text && !f.text_has_meaning) {
            out += '}';
            continue;
        }
        out += ",\"meaning\":";
        if (f.meaning)
            append_json_string(out, *f.meaning);
        else
            out += "null";
        out += '}';
    }
    out += ']';
}

}  // namespace

void append_json_header(std::string& out, const header_info& info, bool fields) {
    if (fields) append_json_fields(out, info);
    out += ",\"notes\":[";
    for (std::size_t i = 0; i < info.notes.size(); ++i) {
        if (i != 0) out += ',';
        append_json_string(out, info.notes[i]);
    }
    out += ']';
}

}  // namespace headerwright
