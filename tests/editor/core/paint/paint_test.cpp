// Paint list recording: what each procedure appends (kinds, flags, ranges,
// clamped radii), what it refuses, and that `begin` reuses the arrays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/core/paint/measure.h"
#include "editor/core/paint/paint.h"

namespace brenvik {
namespace {

// Records paint calls into a `Paint_List` and reads the result back as plain data; nothing is
// drawn. Each test starts from a list that `begin` has just reset, appends through the paint
// procedures, then checks the newest command and follows its ranges into the list's shared arrays
// of points, verbs, text bytes and clips. Those ranges are offsets into arrays that grow across
// calls, so the expected starts depend on what the same test appended earlier. The line height
// source is set outside the list, so the test that installs one also removes it.
const Color kRed{1, 0, 0, 1};

struct List_Fixture : ::testing::Test {
    Paint_List list;
    void SetUp() override { begin(&list); }
    // Looks the command up anew on each call, so it follows later appends. It needs at least one
    // command, since a count of 0 would index -1.
    const Command& last() { return list.commands[list.commands.count - 1]; }
};

TEST_F(List_Fixture, RoundRectRadiiAreClamped) {
    struct Case {
        f32 radius;
        Rect r;
        f32 want;
    };
    // The limit comes from the 10 by 30 rect: half of 10 is 5, so 12 drops to 5, -3 rises to 0 and
    // 4 passes unchanged.
    const Case cases[] = {
        {12, {0, 0, 10, 30}, 5},  // half the smaller side
        {-3, {0, 0, 10, 30}, 0},
        {4, {0, 0, 10, 30}, 4},
    };
    for (const Case& c : cases) {
        fill_round_rect(&list, kRed, c.r, c.radius);
        for (f32 v : last().radii) EXPECT_EQ(v, c.want) << c.radius;
        stroke_round_rect(&list, kRed, c.r, c.radius, 2);
        EXPECT_EQ(last().kind, Command_Kind::Stroke_Round_Rect);
        EXPECT_EQ(last().width, 2);
        for (f32 v : last().radii) EXPECT_EQ(v, c.want) << c.radius;
    }
    // A gradient shares its kind with a plain round fill, so only the flag tells them apart, and
    // the end colour travels in `colour2`. Radius 12 is clamped to 5 here too.
    fill_gradient(&list, {0, 0, 10, 30}, kRed, Color{0, 0, 1, 1}, 12);
    EXPECT_EQ(last().kind, Command_Kind::Fill_Round_Rect);
    EXPECT_EQ(last().flags, kPaintGradient);
    EXPECT_EQ(last().colour2.b, 1);
    EXPECT_EQ(last().radii[2], 5);
    // The four-radii form keeps what it is given.
    fill_round_rect_radii(&list, {0, 0, 10, 30}, kRed, 2, 0, 0, 2);
    EXPECT_EQ(last().radii[0], 2);
    EXPECT_EQ(last().radii[1], 0);
    EXPECT_EQ(last().radii[3], 2);
}

TEST_F(List_Fixture, EmptyInputsAppendNothing) {
    Paint_List* none = nullptr;
    fill_rect(none, 0, 0, 5, 5, kRed);  // no list: no crash
    text(none, "x", 0, 0, kRed);
    fill_rect(&list, 0, 0, 0, 10, kRed);
    fill_rect(&list, 0, 0, 10, -1, kRed);
    // Comparisons with NaN are false, so a guard written as `h <= 0` would let this rect through;
    // the size has to be tested as not greater than zero.
    fill_rect_r(&list, Rect{0, 0, 10, __builtin_nanf("")}, kRed);
    fill_round_rect(&list, kRed, {0, 0, 0, 5}, 2);
    fill_gradient(&list, {0, 0, 5, 0}, kRed, kRed, 2);
    stroke_round_rect(&list, kRed, {0, 0, -1, 5}, 2, 1);
    text(&list, "", 0, 0, kRed);
    text_in_rect(&list, "", {0, 0, 50, 50}, kRed);
    text_fit(&list, {0, 0, 0, 20}, "abc", kRed, 1, Align::Left);
    text_fit(&list, {0, 0, 50, 20}, "", kRed, 1, Align::Left);
    shadow(&list, {0, 0, 10, 10}, 2, 0, kRed, 1);
    polyline(&list, kRed, 1, true, {});
    begin_shape(&list);
    _end_shape(&list, Command_Kind::Fill_Path, kRed, 1);
    // The text and verb counts matter as well: a refused call must not leave bytes or verbs behind
    // that no command refers to.
    EXPECT_EQ(list.commands.count, 0);
    EXPECT_EQ(list.text.count, 0);
    EXPECT_EQ(list.verbs.count, 0);
}

TEST_F(List_Fixture, PathsRecordVerbsAndRanges) {
    fill_rect(&list, 0, 0, 1, 1, kRed);  // so the path ranges do not start at 0
    const Point pts[] = {{1, 2}, {3, 4}};
    polyline(&list, kRed, 1.5f, false, pts);
    ASSERT_EQ(list.verbs.count, 2);
    EXPECT_EQ(list.verbs[0], Path_Verb::Move);
    EXPECT_EQ(list.verbs[1], Path_Verb::Line);
    EXPECT_EQ(last().kind, Command_Kind::Stroke_Path);
    EXPECT_EQ(last().flags, kPaintRoundStroke);
    EXPECT_EQ(last().width, 1.5f);
    EXPECT_EQ(last().range.start, 0);
    EXPECT_EQ(last().range.count, 2);
    EXPECT_EQ(last().verb_range.count, 2);

    // The polyline left 2 points and 2 verbs, so this shape starts at 2 in both arrays. Move adds
    // 1 point, cubic 3, quad 2 and close none, giving 6 points for 4 verbs; the last point is
    // index 2 + 6 - 1 = 7.
    begin_shape(&list);
    move_to(&list, 0, 0);
    cubic_to(&list, 1, 1, 2, 2, 3, 3);
    quad_to(&list, 4, 4, 5, 5);
    close_path(&list);
    _end_shape(&list, Command_Kind::Fill_Path, kRed, 0);
    EXPECT_EQ(last().kind, Command_Kind::Fill_Path);
    EXPECT_EQ(last().flags, 0);
    EXPECT_EQ(last().range.start, 2);
    EXPECT_EQ(last().range.count, 6);
    EXPECT_EQ(last().verb_range.start, 2);
    EXPECT_EQ(last().verb_range.count, 4);
    EXPECT_EQ(list.points[7].x, 5);
}

TEST_F(List_Fixture, PathEndNeedsTwoPoints) {
    // A point that belongs to no path makes `start` 1, so the check below shows that `path_end`
    // cuts back to `start` and not to zero.
    path_point(&list, 9, 9);
    i32 start = list.points.count;
    path_point(&list, 1, 1);
    path_end(&list, start, kRed, 1);
    EXPECT_EQ(list.commands.count, 0);
    EXPECT_EQ(list.points.count, start);  // the lone point is taken back

    // `start` is still valid because the refused path restored the point count.
    path_point(&list, 1, 1);
    path_point(&list, 2, 2);
    path_point(&list, 3, 1);
    path_end(&list, start, kRed, 2);
    ASSERT_EQ(list.commands.count, 1);
    EXPECT_EQ(last().kind, Command_Kind::Polyline);
    EXPECT_EQ(last().flags, 0);
    EXPECT_EQ(last().range.start, start);
    EXPECT_EQ(last().range.count, 3);
}

TEST_F(List_Fixture, ShadowLayers) {
    // Size 6 gives six layers, largest first, each with alpha 0.6 / 6 = 0.1. Layer 0 spreads by 6:
    // x is 4, y is 10 - 6 + 3 = 7, width 52 and radius 10. The last spreads by 1. The offset of 3
    // moves y only.
    shadow(&list, {10, 10, 40, 20}, 4, 6, Color{0, 0, 0, 0.6f}, 3);
    ASSERT_EQ(list.commands.count, 6);
    for (int i = 0; i < 6; ++i) {
        const Command& c = list.commands[i];
        f32 spread = f32(6 - i);
        EXPECT_EQ(c.kind, Command_Kind::Fill_Round_Rect);
        EXPECT_FLOAT_EQ(c.rect.x, 10 - spread);
        EXPECT_FLOAT_EQ(c.rect.y, 10 - spread + 3);
        EXPECT_FLOAT_EQ(c.rect.w, 40 + 2 * spread);
        EXPECT_FLOAT_EQ(c.colour.a, 0.1f);
        EXPECT_FLOAT_EQ(c.radii[0], 4 + spread);
    }
    // Layers of a shape too small keep their radius within half a side.
    begin(&list);
    // The outermost layer is 14 wide and would want radius 10 + 6 = 16, so half its side wins.
    shadow(&list, {0, 0, 2, 2}, 10, 6, kRed, 0);
    EXPECT_FLOAT_EQ(list.commands[0].radii[0], 7);  // (2 + 12) / 2
}

TEST_F(List_Fixture, TextCommands) {
    set_font(&list, 3);
    const Color_Span spans[] = {{0, 2, kRed}, {4, 9, kRed}};
    // Ranges count bytes: é takes two in UTF-8, so five letters make 6. The second span ends at 9,
    // past the text, and is still recorded.
    text_spans(&list, "héllo", spans, 5, 6, Color{1, 1, 1, 1});
    EXPECT_EQ(last().kind, Command_Kind::Text);
    EXPECT_EQ(last().font, 3);
    EXPECT_EQ(last().flags, kPaintFontSet);
    EXPECT_EQ(last().range.count, 6);
    EXPECT_EQ(last().span_range.count, 2);
    EXPECT_EQ(std::string(list.text.data + last().range.start, 6), "héllo");

    set_font(&list, 0);
    text_in_rect(&list, "wrap me", {1, 2, 80, 40}, kRed);
    EXPECT_EQ(last().kind, Command_Kind::Text_Box);
    EXPECT_EQ(last().flags, kPaintWrap);  // no font flag for font 0
    EXPECT_EQ(last().origin.x, 1);
    EXPECT_EQ(last().width, 80);
    // Text from all commands shares one array, so this string begins right after the 6 bytes of
    // the first.
    EXPECT_EQ(last().range.start, 6);
}

TEST_F(List_Fixture, TextFitCentresOneLine) {
    // Heights differ by font so that `y` proves which one was used: font 2 gives (30 - 18) / 2 =
    // 6, font 1 gives (30 - 10) / 2 = 10. The list's own font is 5, which must neither be used nor
    // lost.
    paint_set_line_height_source([](u8 font) { return font == 2 ? 18.0f : 10.0f; });
    set_font(&list, 5);
    text_fit(&list, {0, 0, 100, 30}, "label", kRed, 2, Align::Left);
    EXPECT_EQ(last().origin.x, 0);
    EXPECT_EQ(last().origin.y, 6);
    EXPECT_EQ(last().font, 2);
    EXPECT_EQ(last().flags, kPaintEllipsis | kPaintFontSet);
    EXPECT_EQ(list.font, 5);  // restored
    text_fit(&list, {0, 0, 100, 30}, "label", kRed, 1, Align::Center);
    EXPECT_EQ(last().origin.y, 10);
    EXPECT_EQ(last().flags, kPaintEllipsis | kPaintFontSet | kPaintCenter);
    text_fit(&list, {0, 0, 100, 30}, "label", kRed, 1, Align::Right);
    EXPECT_EQ(last().flags, kPaintEllipsis | kPaintFontSet | kPaintRight);
    // The source outlives the list, so it is cleared for later tests. The checks above are
    // EXPECTs, which do not end the test early, so this line is reached even when one fails.
    paint_set_line_height_source(nullptr);
}

TEST_F(List_Fixture, ClipsBalance) {
    push_clip_rect(&list, {1, 2, 3, 4});
    push_clip_rect(&list, {5, 6, 7, 8});
    EXPECT_EQ(list.clip_depth, 2);
    // A push stores an index into `clips`, which is why popping lowers the depth but must leave
    // the rects in place for the commands already recorded.
    EXPECT_EQ(last().range.start, 1);
    EXPECT_EQ(last().range.count, 1);
    pop_clip(&list);
    pop_clip(&list);
    EXPECT_EQ(list.clip_depth, 0);
    EXPECT_EQ(last().kind, Command_Kind::Pop_Clip);
    EXPECT_EQ(list.clips.count, 2);  // kept until the next begin
    EXPECT_EQ(list.clips[1].w, 7);
}

TEST_F(List_Fixture, BeginReusesArraysAndGrowthKeepsRanges) {
    // Fill far past the initial room; every range must still read back.
    for (int i = 0; i < 6000; ++i) {
        std::string s = "row " + std::to_string(i);
        text(&list, s, 0, f32(i), kRed);
        const Point pts[] = {{0, 0}, {f32(i), 1}, {2, 2}};
        polyline(&list, kRed, 1, false, pts);
    }
    ASSERT_EQ(list.commands.count, 12000);
    // Each round appends a text and then a polyline, so round i owns commands 2i and 2i + 1; the
    // last pair is 11998 and 11999.
    const Command& t = list.commands[2 * 5999];
    EXPECT_EQ(std::string(list.text.data + t.range.start, usize(t.range.count)), "row 5999");
    const Command& p = list.commands[2 * 5999 + 1];
    EXPECT_EQ(list.points[p.range.start + 1].x, 5999);

    // Taken before `begin`, so that equal values afterwards show the storage was kept and not
    // allocated again.
    const Command* data = list.commands.data;
    i32 cap = list.commands.capacity;
    begin(&list);
    EXPECT_EQ(list.commands.count, 0);
    EXPECT_EQ(list.text.count, 0);
    EXPECT_EQ(list.clip_depth, 0);
    EXPECT_EQ(list.font, 0);
    fill_rect(&list, 0, 0, 1, 1, kRed);
    EXPECT_EQ(list.commands.data, data);
    EXPECT_EQ(list.commands.capacity, cap);
}

}  // namespace
}  // namespace brenvik
