// Small scanning helpers shared by the git output parsers: cutting lines and
// fields off the front of a text and reading decimal numbers. Internal to the
// git folder; every byte search goes through string_view::find (memchr).
#pragma once

#include <string_view>

#include "core/types.h"

namespace brenvik::scan {

// The text before the next `sep` (or all of it); `rest` moves past the
// separator, or becomes empty.
inline std::string_view cut(std::string_view* rest, char sep) {
    usize at = rest->find(sep);
    std::string_view piece;
    if (at == std::string_view::npos) {
        piece = *rest;
        *rest = {};
    } else {
        piece = rest->substr(0, at);
        rest->remove_prefix(at + 1);
    }
    return piece;
}

// Lines at line feeds; the final line feed adds no empty line.
inline bool next_line(std::string_view* rest, std::string_view* line) {
    if (rest->empty()) return false;
    *line = cut(rest, '\n');
    return true;
}

inline std::string_view drop_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Whole unsigned decimal, no sign, no overflow.
inline bool parse_digits(std::string_view s, i64* out) {
    if (s.empty()) return false;
    u64 v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        u64 d = static_cast<u64>(c - '0');
        if (v > (static_cast<u64>(INT64_MAX) - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = static_cast<i64>(v);
    return true;
}

// Whole decimal with an optional sign.
inline bool parse_int(std::string_view s, i64* out) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    i64 v = 0;
    if (!parse_digits(s, &v)) return false;
    *out = neg ? -v : v;
    return true;
}

// The number, or 0 when the text is not one.
inline i64 int_or_zero(std::string_view s) {
    i64 v = 0;
    return parse_int(s, &v) ? v : 0;
}

inline std::string_view trim_left_blanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

}  // namespace brenvik::scan
