// Row breaks of real text in real fonts: the wrapping that shapes a line
// once must break exactly where measuring every row's rest afresh does (the
// straightforward form, kept here as the reference), over generated
// paragraphs of words, runs of blanks, tabs, long words and non-ASCII text,
// in the editor's monospace font; in the proportional interface font, where
// kerning across a break inside a word may differ by a fraction of a pixel,
// every row still fits.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory_resource>
#include <random>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "real_fonts.h"
#include "ui/editor_layout.h"
#include "ui/text_input.h"

namespace brenvik {
namespace {

using test::Real_Ui;

bool blank(char c) { return c == ' ' || c == '\t'; }

// Every row measures the whole rest of the line from its start.
std::vector<i64> reference_rows(const Ui_Context& ui, std::string_view text, u8 font, f32 wrap_width) {
    std::vector<i64> starts{0};
    const i64 n = i64(text.size());
    i64 e = 0;
    while (e < n) {
        std::string_view rest = text.substr(usize(e));
        if (ui_text_width(ui, font, rest) <= wrap_width) break;
        i64 g = e + text_hit_offset(ui, font, rest, wrap_width);
        while (g > e && ui_text_x_at(ui, font, rest, g - e) > wrap_width) g = i64(utf8_prev(text, usize(g)));
        if (g <= e) g = std::min<i64>(i64(utf8_next(text, usize(e))), n);
        i64 next = g;
        if (g < n && blank(text[usize(g)])) {
            while (next < n && blank(text[usize(next)])) ++next;
        } else {
            for (i64 k = g - 1; k > e; --k) {
                if (blank(text[usize(k)])) {
                    next = k + 1;
                    break;
                }
            }
        }
        e = next;
        if (e >= n) break;
        starts.push_back(e);
    }
    return starts;
}

std::vector<i64> rows(const Ui_Context& ui, std::string_view text, u8 font, f32 wrap_width) {
    std::pmr::vector<i64> starts;
    wrap_line(ui, text, font, wrap_width, starts);
    return {starts.begin(), starts.end()};
}

// A paragraph of `words` words: mostly short Latin words with kerning pairs,
// some long ones, runs of blanks, and now and then accented, CJK or emoji
// characters; with `tabs`, some separators are tabs.
std::string paragraph(std::mt19937& rng, int words, bool tabs) {
    static const char* fragments[] = {"To", "AV", "Wa", "fix", "the", "parser", "é", "€", "中文", "\xF0\x9F\x98\x80",
                                   "ij", "LT", "y.", "W", "m", "Ω"};
    std::string out;
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    for (int w = 0; w < words; ++w) {
        int len = pick(10) == 0 ? 20 + pick(60) : 1 + pick(6);
        for (int k = 0; k < len; ++k) {
            if (pick(4) == 0)
                out += fragments[pick(int(std::size(fragments)))];
            else
                out += char('a' + pick(26));
        }
        int blanks = pick(8) == 0 ? 2 + pick(4) : 1;
        for (int b = 0; b < blanks; ++b) out += tabs && pick(5) == 0 ? '\t' : ' ';
    }
    if (pick(3) == 0) out += "   ";
    return out;
}

TEST(WrapDifferential, SameRowsAsMeasuringEveryRowAfresh) {
    Real_Ui real;
    const Ui_Context& ui = real.ui;
    const Theme& th = *ui.theme;
    std::mt19937 rng(20240611);
    int compared = 0, wrapped = 0;
    for (u8 font : {th.font_mono, th.font_ui}) {
        for (int i = 0; i < 160; ++i) {
            const bool tabs = i % 4 == 3;
            const std::string text = paragraph(rng, 5 + int(rng() % 60), tabs);
            const f32 width = 20 + f32(rng() % 600);
            SCOPED_TRACE(testing::Message() << "font " << int(font) << " width " << width << " text \"" << text << "\"");
            const std::vector<i64> want = reference_rows(ui, text, font, width);
            const std::vector<i64> got = rows(ui, text, font, width);
            ASSERT_EQ(rows(ui, text, font, width), got) << "kept rows";
            if (font == th.font_mono) {
                ASSERT_EQ(got, want);
            } else {
                // Kerning and fallback fonts across a break inside a word may
                // move a break by a character; every row still fits, within
                // a pixel or two, as drawn on its own.
                ASSERT_NEAR(f32(got.size()), f32(want.size()), 1.0f);
                for (usize k = 0; k < got.size(); ++k) {
                    i64 end = k + 1 < got.size() ? got[k + 1] : i64(text.size());
                    std::string_view row = std::string_view(text).substr(usize(got[k]), usize(end - got[k]));
                    while (row.size() > 1 && blank(row.back())) row.remove_suffix(1);
                    const bool one_char = utf8_next(row, 0) >= row.size();
                    if (!one_char) ASSERT_LE(ui_text_width(ui, font, row), width + 2) << "row " << k;
                }
            }
            ++compared;
            wrapped += want.size() > 1;
        }
    }
    EXPECT_GT(wrapped, compared / 2);  // the cases really wrap
}

// A long paragraph (one the font table shapes in chunks) wraps
// as the reference does too, and its caret positions agree with text_x_at.
TEST(WrapDifferential, LongParagraphAndCaretPositions) {
    Real_Ui real;
    const Ui_Context& ui = real.ui;
    std::mt19937 rng(7);
    std::string text;
    while (text.size() < 20000) text += paragraph(rng, 50, false);
    const u8 mono = ui.theme->font_mono;
    EXPECT_EQ(rows(ui, text, mono, 530), reference_rows(ui, text, mono, 530));

    for (u8 font : {mono, ui.theme->font_ui}) {
        for (const std::string& s : {text.substr(0, 300), text}) {
            std::vector<f32> x;
            text_caret_positions(font, s, x);
            ASSERT_EQ(x.size(), s.size() + 1);
            for (usize i = 0; i <= s.size(); i += 1 + i % 37)
                ASSERT_NEAR(x[i], text_x_at(font, s, i64(i)), 0.05) << "offset " << i;  // f32 at 10^5 px
        }
    }
}

}  // namespace
}  // namespace brenvik
