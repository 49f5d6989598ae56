// The fuzzy matcher: a greedy subsequence walk under smart case; `score`
// also ranks the earliest alignment and the tightest window before the
// greedy end by word starts, runs and gaps, and keeps the better.
#include "editor/core/fuzzy/fuzzy.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace brenvik {
namespace {

constexpr std::array<u8, 256> fold_table = [] {
    std::array<u8, 256> t{};
    for (usize i = 0; i < 256; ++i) t[i] = static_cast<u8>(i >= 'A' && i <= 'Z' ? i | 0x20 : i);
    return t;
}();

// Ranking weights. A matched byte is worth far more than any bonus, so a
// longer match of the same pattern never loses on bonuses alone.
constexpr i32 match_points = 16;
constexpr i32 first_byte_bonus = 10;  // the match starts the name
constexpr i32 word_start_bonus = 8;   // after a separator
constexpr i32 camel_bonus = 7;        // a capital after a lower-case letter
constexpr i32 run_bonus = 6;          // directly after the previous matched byte
constexpr i32 gap_open_penalty = 2;
constexpr i32 gap_extend_cap = 6;     // a long gap costs no more than a short one plus this
constexpr i32 lead_penalty_cap = 6;   // one point per byte before the match, up to this

bool has_upper(std::string_view s) {
    for (char c : s)
        if (c >= 'A' && c <= 'Z') return true;
    return false;
}

// The first byte at or after `i` that folds (`| 0x20`) to the lower-case
// letter `want`, or `n`. Eight bytes at a time: a byte equal to `want`
// becomes zero after the xor, and the zero-byte test flags the lowest such
// byte exactly (false flags only appear above a true zero). The last few
// bytes come from one load that ends at the name's end, shifted so bytes
// already passed drop out; the zero bytes shifted in fold to a blank, which
// is never `want`. Names shorter than a word take the byte loop.
usize find_folded(const u8* s, usize i, usize n, u8 want) {
    if constexpr (std::endian::native == std::endian::little) {
        if (n >= 8) {
            constexpr u64 ones = 0x0101010101010101ull;
            constexpr u64 highs = 0x8080808080808080ull;
            const u64 pattern = ones * want;
            auto hits = [&](u64 word) {
                u64 x = (word | (ones * 0x20)) ^ pattern;
                return (x - ones) & ~x & highs;
            };
            for (; i + 8 <= n; i += 8) {
                u64 word;
                std::memcpy(&word, s + i, 8);
                if (u64 z = hits(word)) return i + static_cast<usize>(std::countr_zero(z) >> 3);
            }
            if (i >= n) return n;
            u64 word;
            std::memcpy(&word, s + n - 8, 8);
            word >>= 8 * (i + 8 - n);  // now byte 0 is s[i]
            u64 z = hits(word);
            return z != 0 ? i + static_cast<usize>(std::countr_zero(z) >> 3) : n;
        }
    }
    while (i < n && (s[i] | 0x20) != want) ++i;
    return i;
}

// The greedy walk: one past the name byte that completes the pattern, or 0.
// Each pattern byte is searched from just after the previous hit: with
// memchr when it must match exactly, else by folding only the name (a
// folding pattern holds no capitals, and `| 0x20` folds exactly the capitals
// onto a lower-case letter).
usize match_end(std::string_view name, std::string_view pattern, bool fold) {
    const u8* s = reinterpret_cast<const u8*>(name.data());
    const usize n = name.size();
    usize i = 0;
    for (char pc : pattern) {
        const u8 want = static_cast<u8>(pc);
        if (fold && want >= 'a' && want <= 'z') {
            i = find_folded(s, i, n, want);
            if (i == n) return 0;
        } else {
            const void* hit = i < n ? std::memchr(s + i, want, n - i) : nullptr;
            if (hit == nullptr) return 0;
            i = static_cast<usize>(static_cast<const u8*>(hit) - s);
        }
        ++i;
    }
    return i;
}

i32 boundary_bonus(const u8* s, usize i) {
    if (i == 0) return first_byte_bonus;
    u8 before = s[i - 1], c = s[i];
    switch (before) {
        case '/': case '\\': case '_': case '-': case '.': case ' ': case ':': return word_start_bonus;
        default: break;
    }
    if (before >= 'a' && before <= 'z' && c >= 'A' && c <= 'Z') return camel_bonus;
    return 0;
}

}  // namespace

bool sidebar_matches(std::string_view filter, std::string_view name) {
    if (filter.empty()) return true;
    if (filter.size() > name.size()) return false;  // an empty name included
    return match_end(name, filter, !has_upper(filter)) != 0;
}

Fuzzy_Score score(std::string_view pattern, std::string_view name) {
    if (pattern.empty()) return {true, 0};
    if (pattern.size() > name.size()) return {};
    const bool fold = !has_upper(pattern);
    const usize end = match_end(name, pattern, fold);
    if (end == 0) return {};

    const u8* s = reinterpret_cast<const u8*>(name.data());
    const u8* p = reinterpret_cast<const u8*>(pattern.data());
    auto same = [&](usize i, usize k) { return (fold ? fold_table[s[i]] : s[i]) == p[k]; };

    // Ranks the greedy alignment that starts at `start`.
    auto rank = [&](usize start) {
        i32 total = 0;
        i32 run_first_bonus = 0;  // a run keeps the bonus of the byte that began it
        usize prev = 0;
        usize k = 0;
        for (usize i = start; i < end && k < pattern.size(); ++i) {
            if (!same(i, k)) continue;
            i32 bonus = boundary_bonus(s, i);
            if (k > 0 && i == prev + 1) {
                bonus = std::max({bonus, run_first_bonus, run_bonus});
            } else {
                if (k > 0) total -= gap_open_penalty + static_cast<i32>(std::min<usize>(i - prev - 2, gap_extend_cap));
                run_first_bonus = bonus;
            }
            total += match_points + bonus;
            prev = i;
            ++k;
        }
        return total - static_cast<i32>(std::min<usize>(start, lead_penalty_cap));
    };

    // Walking back from the end finds the latest start, the tightest window
    // the greedy end allows ("ab" in "a_xab" as the run "ab"); the earliest
    // alignment may still rank higher (a word start beats a run), so the
    // better of the two counts.
    usize tight = end;
    for (usize k = pattern.size(); k > 0;) {
        --tight;
        if (same(tight, k - 1)) --k;
    }
    return {true, std::max(rank(0), rank(tight))};
}

}  // namespace brenvik
