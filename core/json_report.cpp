#include "json_report.hpp"

#include <charconv>
#include <cstdio>

namespace headerwright {

namespace {

// The length of the valid UTF-8 sequence that opens text, or 0: no overlong
// forms, no surrogates, nothing past U+10FFFF.
std::size_t utf8_sequence(std::string_view text) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = at(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || at(1) < low || at(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (at(i) < 0x80 || at(i) > 0xBF) return 0;
    return length;
}

// The short escapes JSON has, indexed by the control character; 0: none.
constexpr char short_escapes[0x20] = {0, 0, 0, 0, 0, 0, 0, 0, 'b', 't', 'n', 0, 'f', 'r'};

void append_number(std::string& out, std::uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Printable ASCII but the quote and the backslash stands for itself.
constexpr bool plain_ascii(char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    while (!text.empty()) {
        // Names and reasons are mostly plain: they go in whole runs.
        std::size_t plain = 0;
        while (plain < text.size() && plain_ascii(text[plain])) ++plain;
        if (plain != 0) {
            out.append(text.substr(0, plain));
            text.remove_prefix(plain);
            continue;
        }
        const auto c = static_cast<unsigned char>(text[0]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            text.remove_prefix(1);
        } else if (c < 0x20) {
            if (short_escapes[c] != 0) {
                out += '\\';
                out += short_escapes[c];
            } else {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            }
            text.remove_prefix(1);
        } else if (const std::size_t length = utf8_sequence(text); length != 0) {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        } else {
            out += "\\ufffd";
            text.remove_prefix(1);
        }
    }
    out += '"';
}

std::string json_file_line(std::string_view file, const char* verdict, const char* reason,
                           const char* console, const char* layout, std::span<const compared_field> fields,
                           const header_info* info, bool header_fields) {
    std::string out = "{\"file\":";
    append_json_string(out, file);
    out += ",\"verdict\":";
    append_json_string(out, verdict);
    out += ",\"reason\":";
    if (reason == nullptr)
        out += "null";
    else
        append_json_string(out, reason);
    if (console == nullptr) {
        out += ",\"console\":null,\"layout\":null";
        if (info != nullptr) out += header_fields ? ",\"header\":[],\"notes\":[]" : ",\"notes\":[]";
        out += ",\"fields\":[]}";
        return out;
    }
    out += ",\"console\":";
    append_json_string(out, console);
    out += ",\"layout\":";
    append_json_string(out, layout);
    if (info != nullptr) append_json_header(out, *info, header_fields);
    out += ",\"fields\":[";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) out += ',';
        out += "{\"field\":";
        append_json_string(out, field_name(fields[i].pair));
        out += ",\"offset\":";
        append_number(out, fields[i].offset);
        out += ",\"stored\":";
        append_number(out, fields[i].stored);
        out += ",\"computed\":";
        append_number(out, fields[i].computed);
        out += '}';
    }
    out += "]}";
    return out;
}

}  // namespace headerwright
