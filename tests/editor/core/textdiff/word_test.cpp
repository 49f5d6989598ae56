// Word tokenizer and word diff: token boundaries and changed byte ranges on a
// table of line pairs, multi-byte UTF-8 included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/core/textdiff/textdiff.h"

namespace brenvik {
namespace {

TEST(Tokenize, Boundaries) {
    struct Case {
        std::string_view line;
        std::vector<i64> offsets;
    };
    const Case cases[] = {
        {"", {0}},
        {"a+b", {0, 1, 2, 3}},
        {"foo   bar", {0, 3, 6, 9}},
        {"((", {0, 1, 2}},
        {"x_1 \t= y2;", {0, 3, 5, 6, 7, 9, 10}},
        {"h\xC3\xA9llo w\xC3\xB6rld", {0, 6, 7, 13}},       // héllo wörld: é, ö stay inside
        {"\xE5\x80\xA4=\xF0\x9F\x98\x80!", {0, 3, 4, 8, 9}},  // 値=😀!: each character a word
        {"\xC3\xA9.\xC3\xA9", {0, 2, 3, 5}},
        {"  ", {0, 2}},
    };
    std::pmr::monotonic_buffer_resource arena;
    for (const Case& c : cases) {
        auto offsets = tokenize(c.line, &arena);
        EXPECT_EQ(std::vector<i64>(offsets.begin(), offsets.end()), c.offsets) << testing::PrintToString(c.line);
    }
}

TEST(WordDiff, RangesOfLinePairs) {
    using R = std::vector<Byte_Range>;
    struct Case {
        std::string_view old_line, new_line;
        R old_ranges, new_ranges;
        i64 unchanged;
    };
    const Case cases[] = {
        {"same line", "same line", {}, {}, 9},
        {"", "", {}, {}, 0},
        {"", "foo(bar);", {}, {{0, 9}}, 0},
        {"foo(bar);", "", {{0, 9}}, {}, 0},
        {"let x = 1;", "let y = 1;", {{4, 5}}, {{4, 5}}, 9},
        {"alpha beta gamma", "delta beta omega", {{0, 5}, {11, 16}}, {{0, 5}, {11, 16}}, 6},
        {"foo(bar)", "baz+qux", {{0, 8}}, {{0, 7}}, 0},  // nothing shared: one range each
        {"a b c", "x y z", {{0, 1}, {2, 3}, {4, 5}}, {{0, 1}, {2, 3}, {4, 5}}, 2},  // the blanks are kept
        {"call(a, b)", "call(a, b, c)", {}, {{9, 12}}, 10},
        {"return value;", "return  value;", {{6, 7}}, {{6, 8}}, 12},  // a blank run is one token
        // Multi-byte characters: ranges cover whole words, never half a character.
        {"na\xC3\xAFve caf\xC3\xA9", "na\xC3\xAFve caf\xC3\xA9s", {{7, 12}}, {{7, 13}}, 7},
        {"\xE5\x80\xA4 = 1", "\xE5\x80\xA4 = 2", {{6, 7}}, {{6, 7}}, 6},
        {"gr\xC3\xB6\xC3\x9F" "e = 1", "gr\xC3\xB6sse = 1", {{0, 7}}, {{0, 7}}, 4},
    };
    for (const Case& c : cases) {
        Word_Diff d = word_diff(c.old_line, c.new_line);
        std::string what = testing::PrintToString(c.old_line) + " -> " + testing::PrintToString(c.new_line);
        EXPECT_EQ(R(d.old_ranges.begin(), d.old_ranges.end()), c.old_ranges) << what;
        EXPECT_EQ(R(d.new_ranges.begin(), d.new_ranges.end()), c.new_ranges) << what;
        EXPECT_EQ(d.unchanged, c.unchanged) << what;
    }
}

// Two long lines that differ in far more tokens than the cap allows: the
// middle comes out as one range on each side between the common ends.
TEST(WordDiff, PastTheCapOneRangeEach) {
    std::string old_line = "begin", new_line = "begin";
    for (int k = 0; k < 300; ++k) old_line += " o" + std::to_string(k), new_line += " n" + std::to_string(k);
    old_line += " end";
    new_line += " end";
    Word_Diff d = word_diff(old_line, new_line);
    const i64 old_len = static_cast<i64>(old_line.size()), new_len = static_cast<i64>(new_line.size());
    ASSERT_EQ(d.old_ranges.size(), 1u);
    ASSERT_EQ(d.new_ranges.size(), 1u);
    EXPECT_EQ(d.old_ranges[0], (Byte_Range{6, old_len - 4}));
    EXPECT_EQ(d.new_ranges[0], (Byte_Range{6, new_len - 4}));
    EXPECT_EQ(d.unchanged, 10);

    // Under the cap the same shape keeps its shared blanks: one range per word.
    std::string a = "begin", b = "begin";
    for (int k = 0; k < 40; ++k) a += " o" + std::to_string(k), b += " n" + std::to_string(k);
    EXPECT_EQ(word_diff(a, b).old_ranges.size(), 40u);
}

// Only the result lists outlive the call, and they come from the caller's
// allocator even when the scratch spills over the stack buffer.
TEST(WordDiff, ResultsLiveInTheCallersAllocator) {
    std::string old_line(3000, 'x'), new_line;
    for (int k = 0; k < 1500; ++k) new_line += "y ";
    std::pmr::monotonic_buffer_resource arena;
    Word_Diff d = word_diff(old_line, new_line, &arena);
    EXPECT_EQ(d.old_ranges.get_allocator().resource(), &arena);
    EXPECT_EQ(d.old_ranges, (std::pmr::vector<Byte_Range>{{0, 3000}}));
    EXPECT_EQ(d.new_ranges.size(), 1u);
    EXPECT_EQ(d.new_ranges[0], (Byte_Range{0, 3000}));
}

}  // namespace
}  // namespace brenvik
