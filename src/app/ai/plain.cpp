// The escape-sequence grammar follows the terminals' own parser: a control
// string ends at its terminator (and at CAN, SUB, ESC or another C1 control,
// which end it as they would on a screen), and one never ended runs to the
// end of the text, since a terminal would swallow all of it.
#include "app/ai/plain.h"

#include <bitset>

#include "core/types.h"
#include "core/utf8.h"

namespace brenvik {
namespace {

constexpr u32 kEsc = 0x1B, kBel = 0x07, kCan = 0x18, kSub = 0x1A;
constexpr u32 kDcs = 0x90, kSos = 0x98, kCsi = 0x9B, kSt = 0x9C, kOsc = 0x9D, kPm = 0x9E, kApc = 0x9F;

// The bidirectional embeddings, overrides and isolates, and the marks
// (left-to-right, right-to-left, Arabic letter), which reorder what is
// drawn around them without drawing anything themselves.
bool _is_bidi_control(u32 cp) {
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F ||
           cp == 0x061C;
}

// One character of the text: its code point and byte length. A byte of no
// well-formed character is `raw`; one in 0x80-0x9F is then read as the C1
// control a terminal of eight-bit controls takes it for.
struct Piece {
    u32 cp = 0;
    usize len = 1;
    bool raw = false;
};

Piece _piece_at(std::string_view s, usize i) {
    Piece p;
    p.cp = utf8_decode(s, i, &p.len);
    if (p.len == 0) {
        p.len = 1;
        p.raw = true;
        p.cp = u8(s[i]);
    }
    return p;
}

bool _is_c1(const Piece& p) { return p.cp >= 0x80 && p.cp <= 0x9F; }

// The characters of `own` that would otherwise be removed.
struct Own_Set {
    std::bitset<0xA0> low;  // C0, DEL and C1 by code point
    std::bitset<16> bidi;   // U+202A-U+202E as 0-4, U+2066-U+2069 as 8-11, the marks as 12-14

    static usize bidi_slot(u32 cp) {
        switch (cp) {
            case 0x200E: return 12;
            case 0x200F: return 13;
            case 0x061C: return 14;
            default: return cp >= 0x2066 ? 8 + (cp - 0x2066) : cp - 0x202A;
        }
    }
    bool holds(const Piece& p) const {
        if (p.raw) return false;
        if (p.cp < 0xA0) return low[p.cp];
        return _is_bidi_control(p.cp) && bidi[bidi_slot(p.cp)];
    }
};

Own_Set _own_set(std::string_view own) {
    Own_Set set;
    for (usize i = 0; i < own.size();) {
        const Piece p = _piece_at(own, i);
        if (!p.raw && p.cp < 0xA0) set.low[p.cp] = true;
        else if (!p.raw && _is_bidi_control(p.cp)) set.bidi[Own_Set::bidi_slot(p.cp)] = true;
        i += p.len;
    }
    return set;
}

bool _in(u8 c, u8 lo, u8 hi) { return c >= lo && c <= hi; }

// The end of a CSI whose parameters start at `i`: parameter and
// intermediate bytes, then a final byte. A sequence cut short by any other
// byte ends before it.
usize _csi_end(std::string_view s, usize i) {
    while (i < s.size() && _in(u8(s[i]), 0x20, 0x3F)) ++i;
    if (i < s.size() && _in(u8(s[i]), 0x40, 0x7E)) ++i;
    return i;
}

// The end of a control string whose body starts at `i`.
usize _string_end(std::string_view s, usize i, bool osc) {
    while (i < s.size()) {
        const Piece p = _piece_at(s, i);
        if (p.cp == kBel && osc) return i + 1;
        if (p.cp == kCan || p.cp == kSub) return i + 1;
        if (p.cp == kEsc) return i + 1 < s.size() && s[i + 1] == '\\' ? i + 2 : i;
        if (p.cp == kSt) return i + p.len;
        if (_is_c1(p)) return i;
        i += p.len;
    }
    return i;
}

// The end of the sequence that the introducer `p` at `i` opens; `i` itself
// when it opens none.
usize _sequence_end(std::string_view s, usize i, const Piece& p) {
    const usize body = i + p.len;
    switch (p.cp) {
        case kCsi: return _csi_end(s, body);
        case kOsc: return _string_end(s, body, true);
        case kDcs:
        case kSos:
        case kPm:
        case kApc: return _string_end(s, body, false);
        case kEsc: break;
        default: return i;
    }
    if (body >= s.size()) return i;
    const u8 next = u8(s[body]);
    switch (next) {
        case '[': return _csi_end(s, body + 1);
        case ']': return _string_end(s, body + 1, true);
        case 'P':
        case 'X':
        case '^':
        case '_': return _string_end(s, body + 1, false);
        default: break;
    }
    usize j = body;
    while (j < s.size() && _in(u8(s[j]), 0x20, 0x2F)) ++j;
    if (j < s.size() && _in(u8(s[j]), 0x30, 0x7E)) return j + 1;
    return j;  // intermediates without a final byte go; a lone ESC goes too
}

}  // namespace

std::string ai_strip_controls(std::string_view text, std::string_view own) {
    const Own_Set kept = _own_set(own);
    std::string out;
    out.reserve(text.size());
    for (usize i = 0; i < text.size();) {
        const Piece p = _piece_at(text, i);
        if (kept.holds(p)) {
            out.append(text.substr(i, p.len));
            i += p.len;
            continue;
        }
        const usize end = _sequence_end(text, i, p);
        if (end > i) {
            i = end;
            continue;
        }
        const bool control = p.cp < 0x20 || p.cp == 0x7F || _is_c1(p);
        if (control) {
            if (p.cp == '\n' || p.cp == '\t') out += char(p.cp);
        } else if (p.raw) {
            out.append(kReplacementChar);  // no stray byte reaches a terminal either
        } else if (!_is_bidi_control(p.cp)) {
            out.append(text.substr(i, p.len));
        }
        i += p.len;
    }
    return out;
}

}  // namespace brenvik
