// Soft wrapping and hit-testing of the editor's rows: where lines break,
// that every offset maps to exactly one row and back, clicks past a wrapped
// row's end, and the word and line units of double and triple clicks.
#include <gtest/gtest.h>

#include <memory_resource>
#include <vector>

#include "core/utf8.h"
#include "mem_source.h"
#include "ui/editor_layout.h"
#include "ui_harness.h"

namespace brenvik {
namespace {

using test::Harness;
using test::kCharWidth;
using test::Mem_Text;

constexpr u8 kFont = 6;

std::vector<i64> wrap(Harness& h, std::string_view text, f32 width) {
    std::pmr::vector<i64> starts;
    wrap_line(h.ui, text, kFont, width, starts);
    return {starts.begin(), starts.end()};
}

TEST(WrapLine, BreaksAtBlanksOrInsideLongWords) {
    Harness h;
    struct Case {
        const char* text;
        f32 chars;  // wrap width in characters of the fake measurer
        std::vector<i64> starts;
    };
    const Case cases[] = {
        {"", 5, {0}},
        {"fits", 5, {0}},
        {"abcdefghijkl", 5, {0, 5, 10}},             // one long word breaks where it stops fitting
        {"foo bar   baz", 8, {0, 10}},               // blanks stay at the row's end, past the width
        {"foo barbaz qux", 8, {0, 4, 11}},           // back to just after the last blank
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 2, {0, 4}},  // a character wider than the row gets a row
        {"ab\xE2\x82\xAC" "cd", 4, {0, 2, 6}},        // the cut never lands inside "€"
        {"word   ", 4, {0}},                          // no empty trailing row
    };
    for (const Case& c : cases) EXPECT_EQ(wrap(h, c.text, c.chars * kCharWidth), c.starts) << c.text;
}

// For every character boundary of the text: its row holds it, and hitting
// that row at the offset's x gives the offset back.
void expect_round_trip(Harness& h, Mem_Text& m, f32 wrap_chars) {
    std::pmr::monotonic_buffer_resource temp;
    Text_Source src = m.source();
    Editor_Layout l = _layout(h.ui, src, kFont, 18, wrap_chars * kCharWidth, &temp);
    const std::string& t = m.text;
    for (usize off = 0; off <= t.size(); off = utf8_next(t, off)) {
        i64 row = _row_of_offset(l, i64(off));
        ASSERT_GE(row, 0);
        ASSERT_LT(row, l.row_count);
        Row_Line rl = _display_row_line(l, row);
        i64 ls = src.line_start(&m, rl.row.line);
        EXPECT_LE(ls + rl.row.start, i64(off)) << off;
        EXPECT_LE(i64(off), ls + rl.row.end) << off;
        Row_X rx = _x_of_offset(h.ui, l, kFont, i64(off));
        EXPECT_EQ(rx.row, row);
        EXPECT_EQ(_row_hit(h.ui, l, kFont, row, rx.x), i64(off)) << "offset " << off << " wrap " << src.wrap;
        if (off == t.size()) break;
    }
}

TEST(EditorLayout, EveryOffsetMapsToOneRowAndBack) {
    Harness h;
    Mem_Text m("the quick brown fox jumps\n\nov\xC3\xA9r the l\xE2\x82\xAC zy dog\nend");
    m.wrap = true;
    expect_round_trip(h, m, 7);
    m.wrap = false;
    expect_round_trip(h, m, 7);

    m.wrap = true;
    std::pmr::monotonic_buffer_resource temp;
    Editor_Layout l = _layout(h.ui, m.source(), kFont, 18, 7 * kCharWidth, &temp);
    // Rows: "the " "quick " "brown " "fox " "jumps" | "" | "ovér " "the " "l€zy " "dog" | "end".
    EXPECT_EQ(l.row_count, 11);
    EXPECT_EQ(std::vector<i64>(l.first_rows.begin(), l.first_rows.end()), (std::vector<i64>{0, 5, 6, 10, 11}));
    EXPECT_FALSE(_display_row_line(l, 0).last);
    EXPECT_TRUE(_display_row_line(l, 4).last);
    EXPECT_TRUE(_display_row_line(l, 5).last);
}

TEST(EditorLayout, ClickRightOfAWrappedRowStaysOnThatRow) {
    Harness h;
    Mem_Text m("abcdefghijkl");
    m.wrap = true;
    std::pmr::monotonic_buffer_resource temp;
    Editor_Layout l = _layout(h.ui, m.source(), kFont, 18, 5 * kCharWidth, &temp);
    ASSERT_EQ(l.row_count, 3);
    EXPECT_EQ(_row_hit(h.ui, l, kFont, 0, 1000), 4) << "before the row's last character";
    EXPECT_EQ(_row_hit(h.ui, l, kFont, 2, 1000), 12) << "the last row reaches the end";
    EXPECT_EQ(_row_hit(h.ui, l, kFont, 1, -50), 5);
}

TEST(EditorLayout, SelectionUnitsOfClicks) {
    Mem_Text m("one two\r\nthree, four\nlast");
    Text_Source src = m.source();
    std::pmr::monotonic_buffer_resource temp;
    struct Case {
        i64 mode, offset, anchor, caret;
    };
    const Case cases[] = {
        {1, 5, 5, 5},
        {2, 3, 0, 3},     // right behind "one": that word
        {2, 14, 9, 14},   // on the comma right behind "three": the word
        {2, 15, 15, 16},  // the blank after the comma
        {3, 2, 0, 9},     // the line with its "\r\n"
        {3, 12, 9, 21},
        {3, 23, 21, 25},  // the last line: up to the end of the text
    };
    for (const Case& c : cases) {
        Text_Selection s = _extend_selection(src, c.mode, c.offset, &temp);
        EXPECT_EQ(s.anchor, c.anchor) << c.mode << " at " << c.offset;
        EXPECT_EQ(s.caret, c.caret) << c.mode << " at " << c.offset;
    }
}

}  // namespace
}  // namespace brenvik
