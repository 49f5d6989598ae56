// Byte-level UTF-8 helpers: cutting texts without splitting a character and
// stepping over code points. Texts may hold invalid bytes (paths); every
// helper treats a stray byte as one character of its own.
#pragma once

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

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

inline std::string_view trim(std::string_view s) {
    usize b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

}  // namespace brenvik
