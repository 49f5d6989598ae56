// Byte-level UTF-8 helpers: cutting texts without splitting a character and
// stepping over code points. Texts may hold invalid bytes (paths); every
// helper treats a stray byte as one character of its own.
#pragma once

#include <array>
#include <cstring>
#include <memory_resource>
#include <string>
#include <string_view>

#include "core/types.h"

namespace brenvik {

inline bool utf8_is_cont(u8 c) { return (c & 0xC0) == 0x80; }

// Equal but for the case of ASCII letters; every other byte must match (an
// address's scheme, a key's name).
inline bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (usize i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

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

// Characters that change how the text around them is drawn rather than
// drawing themselves: the bidirectional embeddings, overrides and isolates
// (U+202A-U+202E, U+2066-U+2069), which can make "a", U+202E, "txt.exe"
// read as another name, and the line and paragraph separators (U+2028,
// U+2029), which break a line. `len` is the length of a well-formed
// character at `i`.
inline bool utf8_is_layout_control(std::string_view s, usize i, usize len) {
    if (len != 3 || u8(s[i]) != 0xE2) return false;
    const u8 b = u8(s[i + 1]), c = u8(s[i + 2]);
    return (b == 0x80 && c >= 0xA8 && c <= 0xAE) || (b == 0x81 && c >= 0xA6 && c <= 0xA9);
}

// The marks that stand for what a name must not hide: the control pictures
// U+2400-U+241F for C0 controls and U+2421 for DEL; U+2424 for the C1 next
// line and the line and paragraph separators; U+21C4 for a bidirectional
// control. A C1 control (which has no picture) and a byte of no character
// show as U+FFFD.
inline constexpr auto kControlPictures = [] {
    std::array<char, 32 * 3> a{};
    for (usize c = 0; c < 32; ++c) {
        a[3 * c] = char(0xE2);
        a[3 * c + 1] = char(0x90);
        a[3 * c + 2] = char(0x80 + c);
    }
    return a;
}();
inline constexpr std::string_view kDeleteMark = "\xE2\x90\xA1";
inline constexpr std::string_view kNewLineMark = "\xE2\x90\xA4";
inline constexpr std::string_view kBidiMark = "\xE2\x87\x84";

// The mark of the control or layout character of `len` bytes at `i`.
inline std::string_view utf8_control_mark(std::string_view s, usize i, usize len) {
    const u8 c = u8(s[i]);
    if (len == 1) return c == 0x7F ? kDeleteMark : std::string_view(kControlPictures.data() + 3 * c, 3);
    if (len == 2) return u8(s[i + 1]) == 0x85 ? kNewLineMark : kReplacementChar;
    return u8(s[i + 2]) <= 0xA9 && u8(s[i + 1]) == 0x80 ? kNewLineMark : kBidiMark;
}

// How a shown text treats line breaks and tabs.
enum class Shown_Breaks : u8 {
    Lines,   // several lines (toasts): a line feed stays, a carriage return
             // before one goes, a tab is a blank; every other control and
             // layout character is its mark
    Blanks,  // one log line: line feed, carriage return, NUL and tab are
             // blanks; every other control character is U+FFFD
    Marked,  // one line of the interface (paths, names, subjects): every
             // control and layout character is its mark, line breaks and
             // tabs too, so that a name never looks as if it had none, or
             // as another name
};

// What the character at `i` shows as, its byte length in `*len` (1 for a
// stray byte): the text itself, a blank, a line feed, a mark, U+FFFD or
// nothing.
inline std::string_view utf8_shown_char(std::string_view s, usize i, usize* len, Shown_Breaks breaks) {
    const usize n = utf8_valid_len(s, i);
    *len = n == 0 ? 1 : n;
    if (n == 0) return kReplacementChar;
    const bool control = utf8_is_control(s, i, n);
    if (!control) {
        if (breaks == Shown_Breaks::Blanks || !utf8_is_layout_control(s, i, n)) return s.substr(i, n);
        return utf8_control_mark(s, i, n);
    }
    const char c = s[i];
    switch (breaks) {
        case Shown_Breaks::Lines:
            if (c == '\t') return " ";
            if (c == '\n') return "\n";
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') return {};
            break;
        case Shown_Breaks::Blanks:
            if (c == '\t' || c == '\n' || c == '\r' || c == '\0') return " ";
            return kReplacementChar;
        case Shown_Breaks::Marked: break;
    }
    return utf8_control_mark(s, i, n);
}

// Whether `s` shows as itself on one line: no control or layout character,
// no broken byte. Printable ASCII, most names, is passed a byte at a time.
inline bool utf8_shows_as_is(std::string_view s) {
    usize i = 0;
    while (i < s.size() && u8(s[i]) >= 0x20 && u8(s[i]) < 0x7F) ++i;
    while (i < s.size()) {
        if (u8(s[i]) >= 0x20 && u8(s[i]) < 0x7F) {
            ++i;
            continue;
        }
        const usize n = utf8_valid_len(s, i);
        if (n == 0 || utf8_is_control(s, i, n) || utf8_is_layout_control(s, i, n)) return false;
        i += n;
    }
    return true;
}

// Text that came from outside (a child's output) as it may be shown: line
// feeds stay when `keep_lines` (Lines), else the text is one line (Marked).
inline std::string utf8_shown(std::string_view s, bool keep_lines) {
    std::string out;
    out.reserve(s.size());
    const Shown_Breaks breaks = keep_lines ? Shown_Breaks::Lines : Shown_Breaks::Marked;
    for (usize i = 0; i < s.size();) {
        usize len = 0;
        out.append(utf8_shown_char(s, i, &len, breaks));
        i += len;
    }
    return out;
}

// A path, ref name, repository name or subject as the interface draws it,
// the one rule of every view: `s` itself when it shows as is (no copy: the
// usual case), else its shown form (Marked) made in `mem`. A file named "a",
// line feed, "b" is drawn "a", U+240A, "b" on one line; "a", U+202E,
// "txt.exe" is drawn "a", U+21C4, "txt.exe"; right-to-left letters are
// letters and stay.
inline std::string_view utf8_shown_line(std::string_view s, std::pmr::memory_resource* mem) {
    if (utf8_shows_as_is(s)) return s;
    usize size = 0, len = 0;
    for (usize i = 0; i < s.size(); i += len) size += utf8_shown_char(s, i, &len, Shown_Breaks::Marked).size();
    char* out = static_cast<char*>(mem->allocate(size, 1));
    usize at = 0;
    for (usize i = 0; i < s.size(); i += len) {
        std::string_view piece = utf8_shown_char(s, i, &len, Shown_Breaks::Marked);
        std::memcpy(out + at, piece.data(), piece.size());
        at += piece.size();
    }
    return {out, size};
}

// The same, as a text of its own: for a name put into a message
// ("Deleted %s") that is then drawn, toasted or shown in a dialog.
inline std::string utf8_shown_line(std::string_view s) { return utf8_shown(s, false); }

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

inline std::string_view trim(std::string_view s) {
    usize b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

}  // namespace brenvik
