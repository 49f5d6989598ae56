// Texts that must show whole in real fonts, at 1x and 2x: an avatar's
// initials inside its circle at the sizes the views use.
#include <gtest/gtest.h>

#include <string>

#include "real_fonts.h"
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

}  // namespace
}  // namespace brenvik
