// Texts that must show whole in real fonts, at 1x and 2x: an avatar's
// initials inside its circle at the sizes the views use, the labels of the
// application's fixed-width buttons at max(their width, button_width), and
// the counts of section headers.
#include <gtest/gtest.h>

#include <string>

#include "real_fonts.h"
#include "editor/platform/gfx/gfx.h"
#include "ui/widgets.h"

namespace brenvik {
namespace {

using test::Real_Ui;

// The index of the one text command of the main list.
i32 only_text(const Paint_List& list) {
    i32 found = -1;
    for (i32 i = 0; i < list.commands.count; ++i)
        if (list.commands[i].kind == Command_Kind::Text || list.commands[i].kind == Command_Kind::Text_Box) {
            EXPECT_EQ(found, -1) << "one text command";
            found = i;
        }
    return found;
}

std::string_view text_of(const Paint_List& list, const Command& c) {
    auto bytes = list.text.slice(c.range.start, c.range.count);
    return {bytes.data(), bytes.size()};
}

TEST(Fit, AvatarInitialsFitTheirCircle) {
    Real_Ui real;
    const struct {
        const char* name;
        const char* initials;
    } names[] = {{"Walter Mitty", "WM"}, {"Mary Wu", "MW"}, {"Hans Nilsen", "HN"}, {"Dana Berg", "DB"},
                 {"Wim Wenders", "WW"}, {"mo mo", "MM"},    {"ada lovelace", "AL"}, {"Émile Ørsted", "É"}};
    for (f32 radius : {9.0f, 18.0f}) {  // history rows, commit details
        for (const auto& n : names) {
            SCOPED_TRACE(testing::Message() << n.name << " radius " << radius);
            begin_frame(real.ui, 100, 100);
            avatar(real.ui, 50, 50, radius, n.name);
            end_frame(real.ui);
            Paint_List& list = real.ui.main_list;
            const i32 at = only_text(list);
            ASSERT_GE(at, 0);
            const Command& c = list.commands[at];
            EXPECT_EQ(text_of(list, c), n.initials);
            EXPECT_LE(text_width(c.font, n.initials), 2 * radius - 3) << "inside the circle with a margin";
            EXPECT_GE(text_width(c.font, n.initials), radius * 0.5f) << "and not needlessly small";
            for (f32 scale : {1.0f, 2.0f}) EXPECT_TRUE(test::drawn_uncut(list, at, scale, 200, 200)) << scale;
        }
    }
}

// A history page shows a score of new names at once: each costs one
// measuring of its initials, in the font they are drawn in, whatever sizes
// were tried on the way to it.
TEST(Fit, AnAvatarMeasuresItsInitialsOnce) {
    Real_Ui real;
    for (f32 radius : {9.0f, 18.0f}) {
        SCOPED_TRACE(testing::Message() << "radius " << radius);
        EXPECT_NE(avatar_font(real.ui, radius), 0);  // the sized fonts, as made ahead of the first rows
        for (const char* name : {"Quentin Zhao", "Yara Xu", "Olga Dahl", "Kari Fischer"}) {
            const std::string named = std::string(name) + " " + std::to_string(int(radius));
            begin_frame(real.ui, 100, 100);
            const u64 built = gfx_stats().layouts_built;
            avatar(real.ui, 50, 50, radius, named);
            EXPECT_EQ(gfx_stats().layouts_built - built, 1u) << named;
            end_frame(real.ui);
        }
    }
}

TEST(Fit, ButtonLabelsShowWhole) {
    Real_Ui real;
    const struct {
        const char* label;
        Icon icon;
        Button_Style style;
        f32 width, height;  // as laid out before sizing by the label
    } buttons[] = {
        {"Commit", Icon::Check, Button_Style::Primary, 130, 32},
        {"Amend commit", Icon::Check, Button_Style::Primary, 130, 32},
        {"Continue", Icon::None, Button_Style::Primary, 90, 24},
        {"Abort", Icon::None, Button_Style::Ghost, 90, 24},
        {"Save & Mark Resolved", Icon::Check, Button_Style::Primary, 168, 30},
        {"Save with Markers", Icon::Check, Button_Style::Normal, 168, 30},
        {"All Theirs", Icon::None, Button_Style::Ghost, 96, 30},
        {"All Ours", Icon::None, Button_Style::Ghost, 88, 30},
        {"Discard changes", Icon::None, Button_Style::Danger, 140, 30},
        {"Overwrite", Icon::None, Button_Style::Danger, 140, 30},
        {"Cancel", Icon::None, Button_Style::Normal, 90, 30},
        {"Accept", Icon::Check, Button_Style::Primary, 86, 26},
        {"Reject", Icon::None, Button_Style::Ghost, 76, 26},
        {"Close tab", Icon::None, Button_Style::Normal, 110, 32},
        {"Retry", Icon::None, Button_Style::Ghost, 90, 32},
        {"Copy path", Icon::None, Button_Style::Normal, 100, 30},
        {"Download", Icon::None, Button_Style::Primary, 110, 30},
        {"Reset all", Icon::Undo, Button_Style::Normal, 120, 30},
        {"Browse…", Icon::None, Button_Style::Normal, 100, 30},
        {"Add", Icon::Plus, Button_Style::Normal, 80, 30},
        {"New project", Icon::Plus, Button_Style::Normal, 130, 30},
        {"Open…", Icon::Folder, Button_Style::Primary, 104, 34},
        {"Clone…", Icon::Fetch, Button_Style::Normal, 104, 34},
        {"New…", Icon::Plus, Button_Style::Normal, 104, 34},
        {"Open all", Icon::None, Button_Style::Ghost, 104, 34},
        {"Customize…", Icon::Settings, Button_Style::Normal, 150, 34},
        {"Fetch", Icon::Fetch, Button_Style::Toolbar, 62, 44},
        {"Branch", Icon::Plus, Button_Style::Toolbar, 62, 44},
    };
    for (const auto& b : buttons) {
        const f32 width = std::max(b.width, button_width(real.ui, b.label, b.icon, b.style));
        SCOPED_TRACE(testing::Message() << b.label << " width " << width);
        begin_frame(real.ui, 400, 100);
        button(real.ui, b.label, Rect{10, 10, width, b.height}, b.style, b.icon, true, "", "", 0);
        end_frame(real.ui);
        Paint_List& list = real.ui.main_list;
        const i32 at = only_text(list);
        ASSERT_GE(at, 0);
        EXPECT_EQ(text_of(list, list.commands[at]), b.label);
        EXPECT_LE(text_width(list.commands[at].font, b.label), list.commands[at].width);
        for (f32 scale : {1.0f, 2.0f}) EXPECT_TRUE(test::drawn_uncut(list, at, scale, 800, 240)) << scale;
    }
}

// The sidebar's "Local Changes" row with its count, selected or not, in the
// sidebar of the smallest window (200 wide, rows 16 narrower) and wider.
TEST(Fit, NavRowLabelsShowWhole) {
    Real_Ui real;
    for (f32 row_w : {184.0f, 234.0f}) {
        for (bool selected : {false, true}) {
            SCOPED_TRACE(testing::Message() << "row " << row_w << (selected ? " selected" : ""));
            begin_frame(real.ui, 400, 100);
            nav_row(real.ui, Rect{8, 10, row_w, 30}, true, "Local Changes", selected, 4);
            end_frame(real.ui);
            Paint_List& list = real.ui.main_list;
            i32 at = -1;
            for (i32 i = 0; i < list.commands.count; ++i)
                if (list.commands[i].kind == Command_Kind::Text_Box &&
                    text_of(list, list.commands[i]) == "Local Changes")
                    at = i;
            ASSERT_GE(at, 0);
            EXPECT_LE(list.commands[at].origin.x + list.commands[at].width, 8 + row_w - 30) << "left of the count";
            for (f32 scale : {1.0f, 2.0f}) EXPECT_TRUE(test::drawn_uncut(list, at, scale, 800, 240)) << scale;
        }
    }
}

// A section header's count, however many refs the repository has (50,008
// branches once showed as "500…"), in the sidebar of the smallest window
// and wider: whole, right of the caption, and as far from the right edge
// as before; section_count_width says where it starts, for a button that
// goes beside it.
TEST(Fit, SectionHeaderCountsShowWhole) {
    Real_Ui real;
    for (f32 row_w : {164.0f, 234.0f}) {
        for (i64 count : {i64(7), i64(1009), i64(50008), i64(100000), i64(1234567)}) {
            SCOPED_TRACE(testing::Message() << "row " << row_w << " count " << count);
            begin_frame(real.ui, 400, 100);
            section_header(real.ui, Rect{8, 10, row_w, 26}, "BRANCHES", true, count);
            end_frame(real.ui);
            Paint_List& list = real.ui.main_list;
            const std::string digits = std::to_string(count);
            i32 at = -1, caption = -1;
            for (i32 i = 0; i < list.commands.count; ++i) {
                if (list.commands[i].kind != Command_Kind::Text_Box) continue;
                if (text_of(list, list.commands[i]) == digits) at = i;
                if (text_of(list, list.commands[i]) == "BRANCHES") caption = i;
            }
            ASSERT_GE(at, 0);
            ASSERT_GE(caption, 0);
            const Command& c = list.commands[at];
            EXPECT_LE(text_width(c.font, digits), c.width);
            EXPECT_FLOAT_EQ(c.origin.x + c.width, 8 + row_w - 8) << "right-aligned where it always was";
            EXPECT_FLOAT_EQ(c.origin.x, 8 + row_w - section_count_width(real.ui, count));
            EXPECT_LE(text_width(list.commands[caption].font, "BRANCHES"), list.commands[caption].width);
            for (f32 scale : {1.0f, 2.0f}) EXPECT_TRUE(test::drawn_uncut(list, at, scale, 800, 240)) << scale;
        }
    }
}

}  // namespace
}  // namespace brenvik
