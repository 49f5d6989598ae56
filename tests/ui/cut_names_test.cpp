// Names cut for drawing: a name wider than its room keeps its start and its
// end around "…", a sentence that names things cuts the names and never its
// own words, and wrapped text comes out in rows that give the text back.
// With the scripted measurer (7 px a byte) and with the real fonts.
#include <gtest/gtest.h>

#include <memory_resource>
#include <string>

#include "real_fonts.h"
#include "ui/fit.h"
#include "ui_harness.h"

namespace brenvik {
namespace {

using test::Harness;
using test::kCharWidth;

TEST(CutNames, AMiddleCutKeepsTheStartAndTheEnd) {
    Harness h;
    std::pmr::monotonic_buffer_resource mem;
    const struct {
        std::string text;
        f32 chars;  // the room in characters of 7 px
        std::string want;
    } cases[] = {
        {"feature/login", 13, "feature/login"},             // fits: itself
        {"feature/login", 9, "fea…gin"},                     // 3 + "…" (3 bytes) + 3
        {"feature/login-page", 12, "feat…-page"},           // the end takes what the start leaves
        {"abcdef", 3, "…"},                                  // room for the ellipsis only
        {"abcdef", 2, "…"},                                  // not even that: still marked cut
        {"a\xC3\xA9\xC3\xA9\xC3\xA9z", 7, "a…\xC3\xA9z"},  // never inside a character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.chars));
        std::string_view cut = fit_middle(h.ui, 0, c.text, c.chars * kCharWidth, &mem);
        EXPECT_EQ(cut, c.want);
    }
}

TEST(CutNames, ASentenceCutsItsNamesAndKeepsItsWords) {
    Harness h;
    std::pmr::monotonic_buffer_resource mem;
    const std::string a = "b" + std::string(100, 'x') + "/short";
    const std::string b = "b" + std::string(100, 'y') + "/short";
    // Fits: the names whole.
    EXPECT_EQ(fit_names(h.ui, 0, 1000, &mem, "Merge %s into %s", {"topic", "main"}), "Merge topic into main");
    // One long name and a short one: the short one stays whole, the long one
    // takes the rest of the room.
    std::string_view one = fit_names(h.ui, 0, 40 * kCharWidth, &mem, "Merge %s into %s", {a, "main"});
    EXPECT_LE(f32(one.size()) * kCharWidth, 40 * kCharWidth) << one;
    EXPECT_TRUE(one.starts_with("Merge bxxx")) << one;
    EXPECT_TRUE(one.ends_with("x/short into main")) << one;
    // Two long names share the room; names that differ only in the middle
    // show their starts and ends.
    std::string_view two = fit_names(h.ui, 0, 60 * kCharWidth, &mem, "Delete \"%s\" from remote \"%s\"?", {a, b});
    EXPECT_TRUE(two.starts_with("Delete \"bxx")) << two;
    EXPECT_NE(two.find("x/short\" from remote \"byy"), std::string_view::npos) << two;
    EXPECT_TRUE(two.ends_with("y/short\"?")) << two;
    // A name is drawn as names are, before it is cut.
    EXPECT_EQ(fit_names(h.ui, 0, 1000, &mem, "Checkout %s", {"a\nb"}), "Checkout a\xE2\x90\x8A" "b");
    // "%%" is a percent sign.
    EXPECT_EQ(fit_names(h.ui, 0, 1000, &mem, "100%% of %s", {"x"}), "100% of x");
}

TEST(CutNames, RowsGiveTheTextBackAndTheLastTakesTheRest) {
    Harness h;
    std::pmr::monotonic_buffer_resource mem;
    std::pmr::vector<std::string_view> rows(&mem);
    const std::string text = "one two three four five six";  // 27 bytes
    text_rows(h.ui, text, 0, 10 * kCharWidth, 10, rows, &mem);
    std::string joined;
    for (std::string_view r : rows) {
        EXPECT_LE(r.find_last_not_of(' ') + 1, 10u) << "blanks that end a row may pass the width: " << r;
        joined += r;
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(rows.size(), 3u);
    text_rows(h.ui, text, 0, 10 * kCharWidth, 2, rows, &mem);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::string(rows[0]) + std::string(rows[1]), text) << "the rest on the last row";
    text_rows(h.ui, "a\nb\nc", 0, 100, 2, rows, &mem);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], "b c");
    EXPECT_EQ(text_rows_height(h.ui, text, 0, 10 * kCharWidth, 10, &mem), 3 * test::kLineHeight);
}

// In the real fonts, at the interface's sizes: what is cut fits its room,
// and the start and the end are each about half of it.
TEST(CutNames, RealFontsFitTheRoom) {
    test::Real_Ui real;
    std::pmr::monotonic_buffer_resource mem;
    const std::string name = "refs/heads/" + std::string(120, 'W') + "/" + std::string(120, 'i') + "/end";
    for (u8 font : {real.ui.theme->font_ui, real.ui.theme->font_title, real.ui.theme->font_small}) {
        for (f32 room : {120.0f, 200.0f, 416.0f}) {
            SCOPED_TRACE(testing::Message() << "font " << int(font) << " room " << room);
            std::string_view cut = fit_middle(real.ui, font, name, room, &mem);
            EXPECT_LE(text_width(font, cut), room);
            EXPECT_GE(text_width(font, cut), room * 0.6f) << "not needlessly short: " << cut;
            EXPECT_TRUE(cut.starts_with("ref")) << cut;
            EXPECT_TRUE(cut.ends_with("end")) << cut;
            std::string_view label = fit_names(real.ui, font, room * 3, &mem, "Merge %s into %s", {name, "main"});
            EXPECT_LE(text_width(font, label), room * 3) << label;
            EXPECT_TRUE(label.ends_with("/end into main")) << label;
        }
    }
}

}  // namespace
}  // namespace brenvik
