// Vector icons: every icon records well-formed shapes that stay inside its
// square at any size, centred in the rect, with the minimum stroke width.
#include <gtest/gtest.h>

#include "editor/core/paint/paint.h"
#include "ui/icons.h"

namespace brenvik {
namespace {

const Color kInk{0.2f, 0.4f, 0.6f, 1};

// Edges count as inside, and eps absorbs float rounding for a point computed to lie exactly on a
// border.
bool inside(Rect box, f32 x, f32 y) {
    const f32 eps = 1e-3f;
    return x >= box.x - eps && x <= box.x + box.w + eps && y >= box.y - eps && y <= box.y + box.h + eps;
}

TEST(Icons, EveryIconDrawsInsideItsSquareAtTwoSizes) {
    Paint_List list;
    for (f32 size : {16.0f, 24.0f}) {
        for (int i = 1; i <= kIconCount; ++i) {
            SCOPED_TRACE(testing::Message() << "icon " << i << " size " << size);
            // Empties the list the loop reuses. Without it, the count check below would pass on
            // the previous icon's commands even if this icon drew nothing.
            begin(&list);
            const Rect rect{10, 20, 40, 40};
            draw_icon(&list, rect, Icon(i), kInk, size);
            ASSERT_GT(list.commands.count, 0);
            // The icon is centred in the 40 × 40 rect: size 16 leaves 12 on each side, so the
            // square runs from (22, 32) to (38, 48); size 24 leaves 8, from (18, 28) to (42, 52).
            const Rect square{10 + (40 - size) / 2, 20 + (40 - size) / 2, size, size};
            for (const Command& c : list.commands) {
                EXPECT_EQ(c.colour.b, kInk.b);
                switch (c.kind) {
                case Command_Kind::Fill_Path:
                case Command_Kind::Stroke_Path: {
                    // Points and verbs sit in arrays shared by the whole list; each command holds
                    // one range into each.
                    std::span<const Point> pts = list.points.slice(c.range.start, c.range.count);
                    std::span<const Path_Verb> verbs = list.verbs.slice(c.verb_range.start, c.verb_range.count);
                    ASSERT_GE(pts.size(), 2u);
                    EXPECT_LE(pts.size(), 21u);
                    ASSERT_FALSE(verbs.empty());
                    EXPECT_EQ(verbs[0], Path_Verb::Move);
                    bool moves = false;
                    for (const Point& p : pts) {
                        EXPECT_TRUE(inside(square, p.x, p.y)) << p.x << "," << p.y;
                        moves |= p.x != pts[0].x || p.y != pts[0].y;
                    }
                    EXPECT_TRUE(moves);  // not a path of one repeated point
                    if (c.kind == Command_Kind::Stroke_Path) {
                        EXPECT_GE(c.width, 1.4f);
                    }
                    break;
                }
                case Command_Kind::Fill_Ellipse:
                case Command_Kind::Stroke_Ellipse:
                case Command_Kind::Stroke_Round_Rect:
                    EXPECT_GT(c.rect.w, 0);
                    EXPECT_GT(c.rect.h, 0);
                    // Two opposite corners settle it for an upright rect. The bounds are those of
                    // the shape itself, without its stroke width.
                    EXPECT_TRUE(inside(square, c.rect.x, c.rect.y));
                    EXPECT_TRUE(inside(square, c.rect.x + c.rect.w, c.rect.y + c.rect.h));
                    break;
                // An icon that starts using another command kind fails here until its bounds get a
                // case above.
                default:
                    ADD_FAILURE() << "unexpected command kind " << int(c.kind);
                }
            }
        }
    }
}

TEST(Icons, PlacementAndStrokeWidth) {
    Paint_List list;
    begin(&list);
    // These four calls share one begin, so the zero count covers the first three together: no
    // icon, the value 32, and a size of 0. The null list only has to return.
    draw_icon(&list, {0, 0, 40, 40}, Icon::None, kInk, 16);
    draw_icon(&list, {0, 0, 40, 40}, Icon(32), kInk, 16);
    draw_icon(&list, {0, 0, 40, 40}, Icon::Plus, kInk, 0);
    draw_icon(nullptr, {0, 0, 40, 40}, Icon::Plus, kInk, 16);
    EXPECT_EQ(list.commands.count, 0);

    struct Case {
        f32 size, stroke;
    };
    // The stroke scales as 1.5 × size / 16, giving 1.5 at 16 and 3 at 32. At 8 that would be 0.75,
    // so the minimum of 1.4 applies.
    for (Case c : {Case{16, 1.5f}, Case{32, 3}, Case{8, 1.4f}}) {
        begin(&list);
        draw_icon(&list, {0, 0, 40, 40}, Icon::Minus, kInk, c.size);
        ASSERT_EQ(list.commands.count, 1);
        EXPECT_FLOAT_EQ(list.commands[0].width, c.stroke) << c.size;
    }

    // A 15 px icon in a 40 × 40 rect starts at (12.5, 12.5): Plus begins at grid (8, 3).
    begin(&list);
    // One grid unit is 15 / 16 px here, so the first point is expected at (12.5 + 7.5, 12.5 +
    // 2.8125) = (20, 15.3125).
    draw_icon(&list, {0, 0, 40, 40}, Icon::Plus, kInk, 15);
    EXPECT_FLOAT_EQ(list.points[0].x, 12.5f + 8 * 15.0f / 16);
    EXPECT_FLOAT_EQ(list.points[0].y, 12.5f + 3 * 15.0f / 16);
}

TEST(Icons, FetchAndPullShareTheArrow) {
    Paint_List fetch, pull;
    begin(&fetch);
    begin(&pull);
    draw_icon(&fetch, {0, 0, 16, 16}, Icon::Fetch, kInk, 16);
    draw_icon(&pull, {0, 0, 16, 16}, Icon::Pull, kInk, 16);
    ASSERT_EQ(fetch.commands.count, 3);
    ASSERT_EQ(pull.commands.count, 3);
    // Points are stored in drawing order, so this also requires both icons to draw the shaft first
    // and the head second.
    for (i32 i = 0; i < 5; ++i) {  // the shaft's two points and the head's three
        EXPECT_EQ(fetch.points[i].x, pull.points[i].x);
        EXPECT_EQ(fetch.points[i].y, pull.points[i].y);
    }
    EXPECT_EQ(fetch.commands[2].kind, Command_Kind::Fill_Ellipse);  // a dot below
    EXPECT_EQ(pull.commands[2].kind, Command_Kind::Stroke_Path);    // a bar below
}

}  // namespace
}  // namespace brenvik
