// Byte-level UTF-8 helpers: cutting texts without splitting a character and
// stepping over code points. Texts may hold invalid bytes (paths); every
// helper treats a stray byte as one character of its own.
#pragma once

#include <string>
#include <string_view>

#include "core/types.h"

namespace brenvik {

inline bool utf8_is_cont(u8 c) { return (c & 0xC0) == 0x80; }

// The largest prefix of at most `max_bytes` that does not end inside a
// character (the cut moves back to the first byte of the character it hits).
inline std::string_view utf8_cut(std::string_view s, usize max_bytes) {
    if (s.size() <= max_bytes) return s;
    usize cut = max_bytes;
    while (cut > 0 && utf8_is_cont(static_cast<u8>(s[cut]))) --cut;
    return s.substr(0, cut);
}

// Byte length of the character that starts at `i` (1 for a stray byte).
inline usize utf8_char_len(std::string_view s, usize i) {
    u8 c = static_cast<u8>(s[i]);
    usize want = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (want == 1) return 1;
    if (i + want > s.size()) return 1;
    for (usize k = 1; k < want; ++k)
        if (!utf8_is_cont(static_cast<u8>(s[i + k]))) return 1;
    return want;
}

inline usize utf8_next(std::string_view s, usize i) {
    if (i >= s.size()) return s.size();
    return i + utf8_char_len(s, i);
}

inline usize utf8_prev(std::string_view s, usize i) {
    if (i == 0) return 0;
    if (i > s.size()) return s.size();
    usize j = i - 1;
    usize limit = i >= 4 ? i - 4 : 0;
    while (j > limit && utf8_is_cont(static_cast<u8>(s[j]))) --j;
    // Only step back over the whole run if it really forms one character.
    if (utf8_next(s, j) == i) return j;
    return i - 1;
}

// Moves `i` back to the start of the character that holds it.
inline usize utf8_floor(std::string_view s, usize i) {
    if (i >= s.size()) return s.size();
    usize j = i;
    usize limit = i >= 3 ? i - 3 : 0;
    while (j > limit && utf8_is_cont(static_cast<u8>(s[j]))) --j;
    if (j != i && utf8_next(s, j) > i) return j;
    return i;
}

// U+FFFD, shown in place of bytes that cannot be shown.
inline constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 character at `i`; 0 when the bytes there
// form none (a stray or cut-short sequence, an overlong form, a surrogate,
// or past U+10FFFF).
inline usize utf8_valid_len(std::string_view s, usize i) {
    auto at = [&](usize k) { return static_cast<u8>(s[i + k]); };
    u8 c = at(0);
    if (c < 0x80) return 1;
    usize want = 0;
    u8 lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) want = 2;
    else if (c == 0xE0) want = 3, lo = 0xA0;
    else if (c == 0xED) want = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) want = 3;
    else if (c == 0xF0) want = 4, lo = 0x90;
    else if (c == 0xF4) want = 4, hi = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3) want = 4;
    else return 0;
    if (i + want > s.size() || at(1) < lo || at(1) > hi) return 0;
    for (usize k = 2; k < want; ++k)
        if (!utf8_is_cont(at(k))) return 0;
    return want;
}

// The code point of the well-formed character at `i` and its length in
// `*len`; 0 in `*len` when the bytes there form none (as utf8_valid_len).
inline u32 utf8_decode(std::string_view s, usize i, usize* len) {
    *len = utf8_valid_len(s, i);
    const u8* p = reinterpret_cast<const u8*>(s.data()) + i;
    switch (*len) {
        case 1: return p[0];
        case 2: return u32(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
        case 3: return u32(p[0] & 0x0F) << 12 | u32(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
        case 4: return u32(p[0] & 0x07) << 18 | u32(p[1] & 0x3F) << 12 | u32(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
        default: return 0;
    }
}

// A control character (C0, DEL or C1) of `len` bytes at `i`.
inline bool utf8_is_control(std::string_view s, usize i, usize len) {
    u8 c = static_cast<u8>(s[i]);
    if (len == 1) return c < 0x20 || c == 0x7F;
    return len == 2 && c == 0xC2 && static_cast<u8>(s[i + 1]) < 0xA0;
}

// Text that came from outside (a child's output) as it may be shown: tabs
// become blanks, line feeds stay when `keep_lines` (without a carriage
// return before them), and every other control character and every byte
// that is part of no well-formed character becomes U+FFFD.
inline std::string utf8_shown(std::string_view s, bool keep_lines) {
    std::string out;
    out.reserve(s.size());
    for (usize i = 0; i < s.size();) {
        usize len = utf8_valid_len(s, i);
        char c = s[i];
        if (len == 0) {
            out.append(kReplacementChar);
            i += 1;
            continue;
        }
        if (!utf8_is_control(s, i, len)) out.append(s.substr(i, len));
        else if (c == '\t') out.push_back(' ');
        else if (keep_lines && c == '\n') out.push_back('\n');
        else if (!(keep_lines && c == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out.append(kReplacementChar);
        i += len;
    }
    return out;
}

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

inline std::string_view trim(std::string_view s) {
    usize b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

}  // namespace brenvik
