// Names of the AI enums, the process-wide AI state and the UTF-8 check that
// skill files and merge texts must pass before they reach a tool.
#include "app/ai/types.h"

#include <chrono>

namespace brenvik {

std::string_view to_text(Ai_Kind kind) {
    switch (kind) {
        case Ai_Kind::Commit: return "Commit";
        case Ai_Kind::Merge: return "Merge";
    }
    // Reached only by a value outside the enumerators, such as one cast from a raw number.
    return "?";
}

std::string_view to_text(Ai_Provider provider) {
    switch (provider) {
        case Ai_Provider::Device: return "Device";
        case Ai_Provider::Claude: return "Claude";
        case Ai_Provider::Codex: return "Codex";
    }
    return "?";
}

Ai_State& ai_state() {
    static Ai_State state;
    return state;
}

// Only differences between two readings mean anything; the steady clock never jumps when the wall
// clock is set.
i64 ai_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The lead byte fixes the length and the first payload bits, and each continuation byte adds six:
// E2 82 AC gives 0x2, 0x82, then 0x20AC, so 3.
usize ai_utf8_seq(std::string_view text, usize i) {
    const auto* s = reinterpret_cast<const u8*>(text.data());
    usize n = text.size();
    u8 c = s[i];
    if (c < 0x80) return 1;
    usize len;
    u32 cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;  // a stray continuation byte, C0/C1 or F5..FF
    }
    // A sequence cut off by the end of the text stops here, before the loop could read past it.
    if (i + len > n) return 0;
    for (usize k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Two-byte forms need no overlong check, since a lead of C2 or more already gives at least
    // 0x80.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return len;
}

bool ai_utf8_valid(std::string_view text) {
    for (usize i = 0; i < text.size();) {
        usize len = ai_utf8_seq(text, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string ai_utf8_fix(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (usize i = 0; i < text.size();) {
        usize len = ai_utf8_seq(text, i);
        if (len == 0) {
            out += '?';
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

}  // namespace brenvik
