// The small widgets: enabled and disabled buttons, press feedback, badges,
// id separation between widget kinds, check boxes, the segmented selector,
// section headers, home rows, avatars, progress bars and int_text.
#include <gtest/gtest.h>

#include <limits>

#include "ui/widgets.h"
#include "ui_harness.h"

namespace brenvik {
namespace {

using test::Harness;

// Covers x 100 to 220 and y 100 to 132, so the tests' pointer position (150, 110) is inside and
// (500, 500) is outside.
const Rect kBtn{100, 100, 120, 32};

// The result points into the list's own commands, so read it before the next frame records again.
// Null means the list holds no rounded fill.
const Command* first_round_fill(const Paint_List& list) {
    for (const Command& c : list.commands)
        if (c.kind == Command_Kind::Fill_Round_Rect) return &c;
    return nullptr;
}

TEST(Button, ADisabledButtonNeitherHoversNorClicksNorShowsItsTooltip) {
    Harness h;
    bool clicked = false;
    // The |= keeps a click from any frame, so one reported early cannot be lost under later frames
    // that return false.
    auto draw = [&] { clicked |= button(h.ui, "Save", kBtn, Button_Style::Normal, Icon::None, false, "", "Save it", 0); };
    h.move(150, 110);
    // Sixty steps of 1/60 s rest the pointer on the button for a full second of test clock, giving
    // hover and tooltip time to appear if they were going to.
    h.frames(60, draw);
    h.click_at(150, 110);
    h.frame(draw);
    EXPECT_FALSE(clicked);
    EXPECT_EQ(h.ui.hot, 0u);
    EXPECT_EQ(h.ui.cursor, Cursor_Kind::Arrow);
    const Command* label = test::find_text(h.ui.main_list, "Save");
    ASSERT_NE(label, nullptr);
    // The disabled look is the theme's text colour with its alpha scaled to 0.4.
    EXPECT_FLOAT_EQ(label->colour.a, 0.4f * h.ui.theme->text.a);
    EXPECT_EQ(test::find_text(h.ui.overlay_list, "Save it"), nullptr);
}

TEST(Button, HoldingShrinksAndDarkensAndReleasingOutsideDoesNotClick) {
    Harness h;
    bool clicked = false;
    auto draw = [&] { clicked |= button(h.ui, "Push", kBtn, Button_Style::Primary, Icon::None, true, "", "", 0); };
    h.move(150, 110);
    h.frames(30, draw);  // hover settles
    h.press();
    h.frames(60, draw);  // press value settles
    const Command* fill = first_round_fill(h.ui.main_list);
    ASSERT_NE(fill, nullptr);
    // A full press insets the fill by 0.6 px on each side: x goes from 100 to 100.6 and the width
    // from 120 to 118.8.
    EXPECT_FLOAT_EQ(fill->rect.x, kBtn.x + 0.6f);
    EXPECT_FLOAT_EQ(fill->rect.w, kBtn.w - 1.2f);
    const Color hovered = h.ui.theme->accent_hover;
    EXPECT_NEAR(fill->colour.r, hovered.r * 0.85f, 1e-4);
    EXPECT_NEAR(fill->colour.a, hovered.a, 1e-4) << "darkening leaves alpha alone";

    // The press started on the button, but the release lands outside it, which must cancel the
    // click.
    h.move(500, 500);
    h.release();
    h.frame(draw);
    EXPECT_FALSE(clicked);
    // Press and release queued for the same frame still count as a click. This also shows that the
    // missing click above was due to the release position, not to a button that never responds.
    h.click_at(150, 110);
    h.frame(draw);
    EXPECT_TRUE(clicked);
}

TEST(Button, ToolbarBadgeShowsCountsUpTo99) {
    struct Case {
        i64 count;
        const char* shown;  // null: no badge
    };
    // 99 is the last count shown as a number, 150 is cut to "99+", and 0 draws no badge at all,
    // leaving the label as the only text.
    const Case cases[] = {{150, "99+"}, {99, "99"}, {1, "1"}, {0, nullptr}};
    for (const Case& c : cases) {
        Harness h;
        h.frame([&] { button(h.ui, "Pull", Rect{0, 0, 64, 52}, Button_Style::Toolbar, Icon::Pull, true, "", "", c.count); });
        std::vector<std::string> shown = test::texts(h.ui.main_list);
        // Fatal checks guard the indexing below: shown[0] is the label, and shown[1] exists only
        // when a badge was drawn.
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown[0], "Pull");
        if (c.shown) {
            ASSERT_EQ(shown.size(), 2u) << c.count;
            EXPECT_EQ(shown[1], c.shown);
        } else {
            EXPECT_EQ(shown.size(), 1u);
        }
    }
}

// Presses the second widget and releases over the first (drawn earlier): the
// first reports a click only when both share one id.
bool release_counts_across(Harness& h, const std::function<bool(Rect)>& first, const std::function<bool(Rect)>& second) {
    // The rectangles do not overlap: the press at (10, 60) hits only b and the release at (10, 10)
    // hits only a.
    const Rect a{0, 0, 100, 30}, b{0, 50, 100, 30};
    bool clicked = false;
    auto draw = [&] {
        // Only the first widget's result is kept. The second is drawn just to take the press.
        clicked |= first(a);
        second(b);
    };
    h.move(10, 60);
    h.press();
    // The press needs a frame of its own, so that the second widget has taken it before the
    // pointer moves to the first.
    h.frame(draw);
    h.move(10, 10);
    h.release();
    h.frame(draw);
    return clicked;
}

TEST(Button, IdsAreSharedByEqualLabelsUnlessAnIdTextOrAnotherKindSeparatesThem) {
    // Returns a drawing function that holds the harness by reference, so it must not outlive the
    // block's Harness.
    auto plain = [](Harness& h) {
        return [&h](Rect r) { return button(h.ui, "OK", r, Button_Style::Normal, Icon::None, true, "", "", 0); };
    };
    {
        Harness h;
        EXPECT_TRUE(release_counts_across(h, plain(h), plain(h))) << "same label, same id";
    }
    {
        Harness h;
        auto named = [&h](Rect r) { return button(h.ui, "OK", r, Button_Style::Normal, Icon::None, true, "ok-2", "", 0); };
        EXPECT_FALSE(release_counts_across(h, plain(h), named));
    }
    {
        Harness h;
        // The icon button gets the same "OK" text as the plain button, so equal text alone must
        // not make the two ids meet.
        auto icon = [&h](Rect r) { return icon_button(h.ui, Icon::Close, r, "OK", Color{}, true, 0); };
        EXPECT_FALSE(release_counts_across(h, plain(h), icon)) << "a button and an icon button never share an id";
    }
}

TEST(Checkbox, AClickFlipsTheValueAndDrawsTheMark) {
    Harness h;
    bool value = false, changed = false;
    // Plain assignment, unlike the |= in the button tests: changed tells about the latest frame
    // only, so it must be false again once the click's frame has passed.
    auto draw = [&] { changed = checkbox(h.ui, "Amend", Rect{10, 10, 200, 24}, value); };
    h.frame(draw);
    EXPECT_EQ(test::count_kind(h.ui.main_list, Command_Kind::Stroke_Path), 0);
    h.click_at(20, 20);
    h.frame(draw);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(value);
    h.frames(30, draw);
    EXPECT_FALSE(changed);
    EXPECT_EQ(test::count_kind(h.ui.main_list, Command_Kind::Stroke_Path), 1);
    h.click_at(150, 20);  // the label is part of the hit area
    h.frame(draw);
    EXPECT_FALSE(value);
}

TEST(Segmented, AClickSelectsTheSegmentAndTheKnobGlidesThere) {
    Harness h;
    const std::string_view options[] = {"Light", "Dark", "System"};
    const Rect r{0, 0, 300, 30};
    i64 selected = 0;
    // The returned index is fed back as the next frame's selection, so a click lasts only because
    // the caller stores it.
    auto draw = [&] { selected = segmented(h.ui, "theme", r, options, selected); };
    auto knob_x = [&] {
        const Command* knob = nullptr;
        int n = 0;
        // The knob is found by draw order, as the frame's second rounded fill. With fewer than two
        // the result is -1, which matches none of the expected positions.
        for (const Command& c : h.ui.main_list.commands)
            if (c.kind == Command_Kind::Fill_Round_Rect && ++n == 2) knob = &c;
        return knob ? knob->rect.x : -1.0f;
    };
    h.frame(draw);
    EXPECT_EQ(knob_x(), 2.0f);
    h.click_at(250, 15);
    // Cleared by hand so that the check below sees only a redraw requested during the click's
    // frame.
    h.ui.redraw = false;
    h.frame(draw);
    EXPECT_EQ(selected, 2);
    EXPECT_TRUE(h.ui.redraw);
    // One frame after the click the knob is strictly between its ends. Segments are 300 / 3 = 100
    // px wide with a 2 px inset, so it travels from 2 to 2 * 100 + 2 = 202.
    EXPECT_GT(knob_x(), 2.0f);
    EXPECT_LT(knob_x(), 202.0f);
    h.frames(60, draw);
    // Exact equality: the glide must end on its target, not merely come close to it.
    EXPECT_EQ(knob_x(), 202.0f);
    EXPECT_EQ(selected, 2);
}

TEST(SectionHeader, AClickTogglesAndTheCountIsShown) {
    Harness h;
    bool open = true;
    auto draw = [&] { open = section_header(h.ui, Rect{0, 0, 240, 24}, "BRANCHES", open, 12); };
    h.frame(draw);
    EXPECT_NE(test::find_text(h.ui.main_list, "12"), nullptr);
    h.click_at(50, 10);
    h.frame(draw);
    EXPECT_FALSE(open);
    h.click_at(50, 10);
    h.frame(draw);
    EXPECT_TRUE(open);
}

TEST(HomeNavRow, ReportsPressesHoldsClicksAndDoubleAndRightPresses) {
    Harness h;
    Row_Result res;
    auto draw = [&] { res = home_nav_row(h.ui, Rect{0, 0, 200, 30}, 77, Icon::Folder, "Projects", 3, false); };
    h.move(10, 10);
    // A click count of 2 makes this one press both pressed and double_pressed. The button stays
    // down, so the row is also held, and clicked waits for the release.
    h.press(0, 2);
    h.frame(draw);
    EXPECT_TRUE(res.hovered && res.pressed && res.held && res.double_pressed);
    EXPECT_FALSE(res.clicked);
    h.release();
    h.frame(draw);
    EXPECT_TRUE(res.clicked);
    EXPECT_FALSE(res.held);
    // A right press is reported through right_pressed alone and must not set pressed, which
    // belongs to the left button.
    h.press(1);
    h.release(1);
    h.frame(draw);
    EXPECT_TRUE(res.right_pressed);
    EXPECT_FALSE(res.pressed);
    EXPECT_NE(test::find_text(h.ui.main_list, "3"), nullptr);
}

TEST(Avatar, InitialsAndColourFollowTheName) {
    struct Case {
        const char* name;
        const char* initials;  // null: nothing drawn
    };
    // Initials are upper-cased, leading punctuation is skipped, spaces, underscores and dots
    // separate words, and at most two are used: "grace_brewster.hopper" gives "GB" without the H.
    const Case cases[] = {
        {"ada lovelace", "AL"},
        {"-x", "X"},
        {"grace_brewster.hopper", "GB"},
        {"\xC3\xA9mile zola", "\xC3\xA9"},  // one non-ASCII initial is enough
        {"\xFF" "bad", "\xEF\xBF\xBD"},      // an invalid byte reads as U+FFFD
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.frame([&] { avatar(h.ui, 50, 50, 12, c.name); });
        std::vector<std::string> shown = test::texts(h.ui.main_list);
        if (c.initials) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0], c.initials);
        } else {
            EXPECT_TRUE(shown.empty());
        }
    }
    // An empty name has no initials but still gets its disc, in the second lane colour darkened to
    // 0.85. Radius 12 makes it 24 px wide.
    Harness h;
    h.frame([&] { avatar(h.ui, 50, 50, 12, ""); });
    const Color want = h.ui.theme->lanes[1];
    const Command& disc = h.ui.main_list.commands[0];
    EXPECT_EQ(disc.kind, Command_Kind::Fill_Ellipse);
    EXPECT_FLOAT_EQ(disc.colour.g, want.g * 0.85f);
    EXPECT_FLOAT_EQ(disc.rect.w, 24.0f);
}

TEST(ProgressBar, FillIsNeverNarrowerThanTallAndClampsAtFull) {
    struct Case {
        f32 value;
        f32 fill_width;
    };
    // On a 200 by 8 bar, 0 would give no width and is raised to the height, 8. 0.5 gives 100, and
    // 1.5 would give 300 but stops at 200.
    const Case cases[] = {{0, 8}, {0.5f, 100}, {1.5f, 200}};
    for (const Case& c : cases) {
        Harness h;
        h.frame([&] { progress_bar(h.ui, Rect{0, 0, 200, 8}, c.value, Color{0, 1, 0, 1}); });
        // Makes sure that commands[1] below exists.
        ASSERT_EQ(test::count_kind(h.ui.main_list, Command_Kind::Fill_Round_Rect), 2);
        EXPECT_EQ(h.ui.main_list.commands[1].rect.w, c.fill_width) << c.value;
        EXPECT_FALSE(h.ui.animating);
    }
    Harness h;
    // A negative value selects a different form: a piece 60 px wide whatever the progress, with
    // animating set so that frames keep coming. The bars with a real value above leave it unset.
    h.frame([&] { progress_bar(h.ui, Rect{0, 0, 200, 8}, -1, Color{0, 1, 0, 1}); });
    EXPECT_FLOAT_EQ(h.ui.main_list.commands[1].rect.w, 60.0f);
    EXPECT_TRUE(h.ui.animating);
}

TEST(IntText, WritesDigitsAtTheEndOfTheBuffer) {
    struct Case {
        i64 value;
        usize buffer;
        const char* want;
    };
    // The smallest i64 has no positive counterpart in the type, so negating it before taking
    // digits would overflow. Its text needs 20 characters, which the 24-byte buffer holds.
    const Case cases[] = {
        {-42, 16, "-42"},
        {0, 16, "0"},
        {1234567, 16, "1234567"},
        {std::numeric_limits<i64>::min(), 24, "-9223372036854775808"},
        {123456, 4, "3456"},  // too short: the lowest digits
    };
    for (const Case& c : cases) {
        char buf[32];
        EXPECT_EQ(int_text(std::span<char>(buf, c.buffer), c.value), c.want);
    }
}

}  // namespace
}  // namespace brenvik
