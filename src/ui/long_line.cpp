// Measuring long lines in pieces, and cutting them to what a view shows.
#include "ui/long_line.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "core/utf8.h"
#include "ui/text_input.h"

namespace brenvik {
namespace {

// A long line is measured in pieces of about this many bytes; a cut starts
// and ends at piece boundaries, so a piece on each side is the margin that
// keeps shaping at the visible edges right.
constexpr usize kPiece = 128;

// The long lines drawn lately (UI thread only).
std::vector<Long_Line> g_long_lines;
u64 g_long_tick = 0;
constexpr usize kLongLinesKept = 128;  // more than a tall window shows

// The widths of single characters in the code font, each measured once
// (UI thread only): NaN where not known yet, -1 for a character that does
// not stand alone (below).
struct Char_Widths {
    u8 font = 0;
    f32 char_w = 0;
    f32 (*measure)(void*, u8, std::string_view) = nullptr;  // the measurer they came from
    std::vector<f32> bmp;  // U+0000 .. U+FFFF
    std::unordered_map<u32, f32> other;
};
Char_Widths g_char_widths;

// Characters that are laid out one by one, each as wide alone as beside
// any other: letters and signs of the alphabetic scripts without combining
// marks, and the CJK scripts. Combining marks, joiners, tabs and the
// scripts whose letters join or reorder are not, and a piece holding one is
// measured whole.
bool _stands_alone(u32 c) {
    if (c >= 0xA0 && c <= 0x2FF) return c != 0xAD;  // Latin-1 and Latin Extended; not the soft hyphen
    if (c >= 0x370 && c <= 0x482) return true;      // Greek, Cyrillic
    if (c >= 0x48A && c <= 0x52F) return true;
    if (c >= 0x1E00 && c <= 0x1FFF) return true;  // Latin and Greek extended
    if (c >= 0x2010 && c <= 0x2027) return true;  // dashes, quotes, bullets
    if (c >= 0x2030 && c <= 0x205E) return true;
    if (c >= 0x2070 && c <= 0x20CF) return true;  // super- and subscripts, currency
    if (c >= 0x2100 && c <= 0x2BFF) return true;  // letter-like signs, arrows, maths, boxes, shapes
    if (c >= 0x2E80 && c <= 0x3029) return true;  // CJK radicals and signs
    if (c >= 0x3030 && c <= 0x3098) return true;  // hiragana
    if (c >= 0x309B && c <= 0x30FF) return true;  // katakana
    if (c >= 0x3100 && c <= 0x9FFF) return true;  // bopomofo, CJK ideographs
    if (c >= 0xAC00 && c <= 0xD7A3) return true;  // Hangul syllables
    if (c >= 0xF900 && c <= 0xFAFF) return true;
    if (c >= 0xFF01 && c <= 0xFFEF) return true;  // full- and half-width forms
    return c >= 0x20000 && c <= 0x3FFFF;
}

// Forgets the widths when the code font or the measurer changed.
void _char_widths_check(Line_Measure& v) {
    Char_Widths& w = g_char_widths;
    if (w.font == v.font && w.char_w == v.char_w && w.measure == v.ui.procs.text_width && !w.bmp.empty())
        return;
    w.font = v.font;
    w.char_w = v.char_w;
    w.measure = v.ui.procs.text_width;
    w.bmp.assign(0x10000, std::numeric_limits<f32>::quiet_NaN());
    w.other.clear();
}

// The width of the character `c` (its bytes), or -1 when it does not stand
// alone.
f32 _char_width(Line_Measure& v, u32 c, std::string_view bytes) {
    Char_Widths& w = g_char_widths;
    f32* slot = nullptr;
    if (c < 0x10000) {
        slot = &w.bmp[c];
    } else {
        auto [it, added] = w.other.try_emplace(c, std::numeric_limits<f32>::quiet_NaN());
        slot = &it->second;
    }
    if (std::isnan(*slot)) *slot = _stands_alone(c) ? ui_text_width(v.ui, v.font, bytes) : -1.0f;
    return *slot;
}

// Whether all eight bytes of `w` are printable ASCII (0x20 to 0x7e): none
// has its high bit set, none is below 0x20, none is 0x7f.
bool _printable8(u64 w) {
    constexpr u64 kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    const u64 below = (w - kOnes * 0x20) & ~w & kHighs;
    const u64 del = w ^ (kOnes * 0x7f);
    const u64 is_del = (del - kOnes) & ~del & kHighs;
    return ((w & kHighs) | below | is_del) == 0;
}

// The width of a piece of a long line: printable ASCII is as wide as the
// code font's digits, other characters that stand alone as measured once
// each; a piece with any other byte is measured whole. A megabyte line is
// measured in the frame that first shows it, so this runs over every byte
// of it: runs of ASCII go eight bytes at a time.
f32 _piece_width(Line_Measure& v, std::string_view piece) {
    const u8* p = reinterpret_cast<const u8*>(piece.data());
    const u8* const end = p + piece.size();
    const f32* const bmp = g_char_widths.bmp.data();
    f32 x = 0;
    usize ascii = 0;
    while (p < end) {
        while (end - p >= 8) {
            u64 w;
            std::memcpy(&w, p, 8);
            if (!_printable8(w)) break;
            p += 8;
            ascii += 8;
        }
        if (p == end) break;
        if (u8(*p - 0x20) < 0x5f) {
            ++p;
            ++ascii;
            continue;
        }
        usize len = 0;
        const usize at = usize(p - reinterpret_cast<const u8*>(piece.data()));
        const u32 cp = utf8_decode(piece, at, &len);
        if (len == 0) return ui_text_width(v.ui, v.font, piece);
        f32 w = cp < 0x10000 ? bmp[cp] : std::numeric_limits<f32>::quiet_NaN();
        if (std::isnan(w)) w = _char_width(v, cp, piece.substr(at, len));
        if (w < 0) return ui_text_width(v.ui, v.font, piece);
        x += w;
        p += len;
    }
    return x + v.char_w * f32(ascii);
}

}  // namespace

f32 code_char_width(const Ui_Context& ui, u8 font) { return ui_text_width(ui, font, "0123456789abcdef") / 16; }

Long_Line& _long_line(Line_Measure& v, std::string_view text) {
    ++g_long_tick;
    for (Long_Line& l : g_long_lines) {
        if (l.size != text.size() || l.text_hash != v.text_hash || l.font != v.font || l.char_w != v.char_w ||
            l.by_content != v.by_content)
            continue;
        if (v.by_content ? std::memcmp(l.bytes.data(), text.data(), text.size()) != 0 : l.data != text.data())
            continue;
        l.used = g_long_tick;
        l.frame = v.ui.frame;
        return l;
    }
    // A line known by its bytes goes with its copy once a frame has passed
    // without it: every edit of a megabyte line makes a new one, and the
    // old copies must not pile up.
    if (v.by_content)
        std::erase_if(g_long_lines, [&](const Long_Line& l) { return l.by_content && l.frame + 1 < v.ui.frame; });
    if (g_long_lines.size() >= kLongLinesKept)
        g_long_lines.erase(std::min_element(g_long_lines.begin(), g_long_lines.end(),
                                            [](const Long_Line& a, const Long_Line& b) { return a.used < b.used; }));
    Long_Line& l = g_long_lines.emplace_back();
    l.by_content = v.by_content;
    if (v.by_content) l.bytes.assign(text);
    l.data = v.by_content ? l.bytes.data() : text.data();
    l.size = text.size();
    l.text_hash = v.text_hash;
    l.font = v.font;
    l.char_w = v.char_w;
    l.used = g_long_tick;
    l.frame = v.ui.frame;
    l.starts.reserve(text.size() / kPiece + 2);
    l.xs.reserve(text.size() / kPiece + 2);
    l.starts.push_back(0);
    l.xs.push_back(0);
    l.measured = text.empty();
    return l;
}

// Measures pieces of a long line until they reach `x` (in the line's own
// x) and byte `offset`, or its end.
void _measure_to(Line_Measure& v, Long_Line& l, std::string_view text, f32 x, usize offset) {
    if (l.measured || (l.xs.back() > x && l.starts.back() >= offset)) return;
    _char_widths_check(v);
    f32 at_x = l.xs.back();
    usize at = l.starts.back();
    while (at < text.size() && (at_x <= x || at < offset)) {
        usize end = std::min(at + kPiece, text.size());
        // Pieces start on a character, never inside a UTF-8 sequence.
        while (end < text.size() && (static_cast<u8>(text[end]) & 0xC0) == 0x80) ++end;
        at_x += _piece_width(v, text.substr(at, end - at));
        at = end;
        l.starts.push_back(u32(at));
        l.xs.push_back(at_x);
    }
    l.measured = at == text.size();
}

// The x of byte `offset` of a line, from its start.
f32 _x_at(Line_Measure& v, std::string_view text, Long_Line* l, i64 offset) {
    if (!l) return ui_text_x_at(v.ui, v.font, text, offset);
    _measure_to(v, *l, text, 0, usize(std::clamp<i64>(offset, 0, i64(text.size()))));
    auto it = std::upper_bound(l->starts.begin(), l->starts.end(), u32(std::max<i64>(offset, 0)));
    usize k = usize(std::max<std::ptrdiff_t>(it - l->starts.begin() - 1, 0));
    if (k + 1 >= l->starts.size()) return l->xs.back();
    std::string_view piece = text.substr(l->starts[k], l->starts[k + 1] - l->starts[k]);
    return l->xs[k] + ui_text_x_at(v.ui, v.font, piece, offset - i64(l->starts[k]));
}

// The piece under `x` is hit-tested alone: its start is where the pieces
// before it end.
i64 _offset_at(Line_Measure& v, std::string_view text, Long_Line& l, f32 x) {
    _measure_to(v, l, text, x, 0);
    const usize last = l.starts.size() - 1;  // pieces are 0 .. last - 1
    if (last == 0 || x < 0) return 0;
    if (x >= l.xs[last]) return i64(l.starts[last]);
    usize k = usize(std::upper_bound(l.xs.begin(), l.xs.begin() + last, x) - l.xs.begin());
    k = k > 0 ? k - 1 : 0;
    std::string_view piece = text.substr(l.starts[k], l.starts[k + 1] - l.starts[k]);
    return i64(l.starts[k]) + text_hit_offset(v.ui, v.font, piece, x - l.xs[k]);
}

// How far a line's text reaches as drawn, exact up to `reach` (the view's
// right edge, in the line's own x): a long line is measured to there, so a
// line that ends before it gets its exact width, and one that goes on gets
// a width past `reach`. A view scrolled beyond a line's end thus measures it
// to the end and comes back to it in the same frame.
f32 _line_width(Line_Measure& v, std::string_view text, f32 reach) {
    if (text.size() <= kLongLineMin) return ui_text_width(v.ui, v.font, text);
    Long_Line& l = _long_line(v, text);
    _measure_to(v, l, text, reach, 0);
    return l.xs.back();
}

Line_Cut _line_cut(Line_Measure& v, std::string_view text, Long_Line* l, f32 left, f32 right) {
    if (!l) return Line_Cut{0, text.size(), 0};
    // Measured to a piece past the right edge, the one drawn beyond it.
    _measure_to(v, *l, text, right, 0);
    _measure_to(v, *l, text, l->xs.back(), 0);
    const usize last = l->starts.size() - 1;  // pieces are 0 .. last - 1
    usize a = usize(std::upper_bound(l->xs.begin(), l->xs.begin() + last, left) - l->xs.begin());
    a = a >= 2 ? a - 2 : 0;
    usize b = usize(std::lower_bound(l->xs.begin(), l->xs.begin() + last, right) - l->xs.begin());
    b = std::min(b + 1, last);
    if (b <= a) return Line_Cut{0, 0, 0};
    return Line_Cut{l->starts[a], l->starts[b], _x_at(v, text, l, i64(l->starts[a]))};
}

}  // namespace brenvik
