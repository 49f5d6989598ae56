// Properties every tokenizer keeps on any input, checked over random byte
// strings (invalid UTF-8 included): scanning ends, spans stay inside the
// line, come in order without overlap, a smaller array keeps a prefix, and
// a range of the line gets the whole line's spans there.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "editor/core/syntax/syntax.h"

namespace brenvik {
namespace {

// Bytes that drive the rules (quotes, comment openers, sigils, tags) are
// drawn often, so random lines reach deep into every tokenizer.
std::string random_line(std::mt19937& rng) {
    static constexpr std::string_view syntax_bytes = "\"'`/*#-=<>![]{}()&;:.,@$%|~\\_+ \taA0x9eE";
    std::uniform_int_distribution<int> len_d(0, 96);
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_int_distribution<int> any(0, 255);
    std::uniform_int_distribution<usize> from_set(0, syntax_bytes.size() - 1);
    std::string s(static_cast<usize>(len_d(rng)), '\0');
    for (char& c : s) {
        int p = pick(rng);
        c = p < 6 ? syntax_bytes[from_set(rng)] : p < 8 ? static_cast<char>('a' + any(rng) % 26) : static_cast<char>(any(rng));
    }
    return s;
}

TEST(TokenizerInvariants, RandomLinesInEveryLanguage) {
    std::mt19937 rng(20240611);
    std::vector<i32> langs;
    for (i32 l = 0; l <= 21; ++l) langs.push_back(l);
    langs.push_back(-1);  // out-of-range values stored by a caller colour as no language
    langs.push_back(99);
    Syntax_Span full[256];
    Syntax_Span cut[256];
    for (int round = 0; round < 3000; ++round) {
        std::string line = random_line(rng);
        for (i32 lang_value : langs) {
            Lang lang = static_cast<Lang>(lang_value);
            Syntax_State state = 0;
            i32 n = highlight_line(line, lang, full, &state);
            ASSERT_GE(n, 0);
            ASSERT_LE(n, 256);
            i32 prev_end = 0;
            for (i32 k = 0; k < n; ++k) {
                const Syntax_Span& s = full[k];
                ASSERT_LE(prev_end, s.start) << "lang " << lang_value << " span " << k << " line " << testing::PrintToString(line);
                ASSERT_LE(s.start, s.end);
                ASSERT_LE(s.end, static_cast<i32>(line.size()));
                ASSERT_GE(static_cast<i32>(s.kind), 0);
                ASSERT_LE(static_cast<i32>(s.kind), 9);
                prev_end = s.end;
            }
            // A smaller array gets exactly the first spans of the full answer.
            i32 cap = n == 0 ? 0 : static_cast<i32>(rng() % static_cast<u32>(n));
            state = 0;
            i32 m = highlight_line(line, lang, std::span<Syntax_Span>(cut, static_cast<usize>(cap)), &state);
            ASSERT_EQ(m, cap);
            for (i32 k = 0; k < m; ++k) {
                ASSERT_EQ(cut[k].start, full[k].start);
                ASSERT_EQ(cut[k].end, full[k].end);
                ASSERT_EQ(cut[k].kind, full[k].kind);
            }
        }
    }
}

// The part of a long line that is drawn is coloured as the whole line is:
// a range gets exactly the whole line's spans that reach into it, for
// random lines in every language (several random lines joined, so ranges
// fall inside strings, comments and tags) and ranges anywhere in them.
TEST(TokenizerInvariants, ARangeGetsTheWholeLinesSpansThatReachIntoIt) {
    std::mt19937 rng(20251215);
    std::vector<Syntax_Span> full(4096), part(4096);
    for (int round = 0; round < 600; ++round) {
        std::string line;
        for (int k = int(rng() % 8); k >= 0; --k) line += random_line(rng);
        for (i32 lang_value = 0; lang_value <= 21; ++lang_value) {
            const Lang lang = static_cast<Lang>(lang_value);
            Syntax_State state = 0;
            const i32 n = highlight_line(line, lang, full, &state);
            for (int pick = 0; pick < 4; ++pick) {
                const i32 size = static_cast<i32>(line.size());
                const i32 from = static_cast<i32>(rng() % static_cast<u32>(size + 1));
                const i32 to = from + 1 + static_cast<i32>(rng() % static_cast<u32>(size - from + 8));
                std::vector<std::string> want, got;
                for (i32 k = 0; k < n; ++k)
                    if (full[usize(k)].start < to && (from == 0 || full[usize(k)].end > from))
                        want.push_back(testing::PrintToString(std::tuple(full[usize(k)].start, full[usize(k)].end,
                                                                         static_cast<i32>(full[usize(k)].kind))));
                state = 0;
                const i32 m = highlight_range(line, lang, from, to, part, &state);
                for (i32 k = 0; k < m; ++k)
                    got.push_back(testing::PrintToString(std::tuple(part[usize(k)].start, part[usize(k)].end,
                                                                    static_cast<i32>(part[usize(k)].kind))));
                ASSERT_EQ(got, want) << "lang " << lang_value << " range " << from << ".." << to << " line "
                                     << testing::PrintToString(line);
            }
        }
    }
}

}  // namespace
}  // namespace brenvik
