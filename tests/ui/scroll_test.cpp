// Virtual lists, the scrollbar and the splitter: only visible rows are
// recorded however long the list, offsets clamp and glide, the thumb follows
// the pointer, and dividers stay inside their limits.
#include <gtest/gtest.h>

#include <algorithm>

#include "ui/scroll.h"
#include "ui_harness.h"

namespace brenvik {
namespace {

using test::Harness;

constexpr f32 kRow = 26;
const Rect kView{0, 0, 300, 260};

// One frame of a list whose rows each record one Fill_Rect.
List draw_rows(Harness& h, i64 count, Rect view = kView) {
    List l;
    h.frame([&] {
        l = begin_list(h.ui, "rows", view, count, kRow);
        for (i64 i = l.first; i < l.end; ++i) fill_rect_r(h.ui.list, list_row_rect(l, i), Color{1, 1, 1, 1});
        end_list(h.ui, l);
    });
    return l;
}

void jump_to(Harness& h, f32 offset) {
    Widget_State* st = state(h.ui, widget_id(h.ui, "rows"));
    st->offset() = offset;
    st->target() = offset;
}

const Command* last_round_rect(const Paint_List& list) {
    const Command* found = nullptr;
    for (const Command& c : list.commands)
        if (c.kind == Command_Kind::Fill_Round_Rect) found = &c;
    return found;
}

TEST(List, AMillionRowsRecordOnlyTheVisibleRows) {
    Harness small, huge;
    List a = draw_rows(small, 100);
    List b = draw_rows(huge, 1000000);
    EXPECT_EQ(test::count_kind(small.ui.main_list, Command_Kind::Fill_Rect), a.end - a.first);
    EXPECT_EQ(test::count_kind(huge.ui.main_list, Command_Kind::Fill_Rect), b.end - b.first);
    EXPECT_EQ(b.end - b.first, 11);
    EXPECT_EQ(a.end - a.first, b.end - b.first);

    // Deep in the list, rows still land on the pixel and cover the viewport.
    jump_to(huge, 26.0f * 900000 + 12);
    List deep = draw_rows(huge, 1000000);
    EXPECT_EQ(deep.first, 900000);
    EXPECT_EQ(deep.end, 900011);
    EXPECT_EQ(list_row_rect(deep, deep.first).y, -12.0f);
    EXPECT_EQ(list_row_rect(deep, deep.end - 1).y, 10 * kRow - 12.0f);
    EXPECT_EQ(test::count_kind(huge.ui.main_list, Command_Kind::Fill_Rect), 11);

    // Scrolled to the very end, the last row is drawn and nothing past it.
    jump_to(huge, 1e9f);
    List last = draw_rows(huge, 1000000);
    EXPECT_EQ(last.end, 1000000);
    EXPECT_EQ(last.offset, last.content_height - kView.h);
}

TEST(List, OneWheelNotchMovesThreeRowsAndGlidesExactlyThere) {
    Harness h;
    draw_rows(h, 1000);
    h.wheel(1);
    List l = draw_rows(h, 1000);
    EXPECT_EQ(state(h.ui, l.id)->target(), 78.0f);
    EXPECT_GT(l.offset, 0.0f);
    EXPECT_LT(l.offset, 78.0f) << "glides rather than jumps";
    EXPECT_TRUE(h.ui.animating);
    int frames = 0;
    while (l.offset != 78.0f && frames++ < 100) l = draw_rows(h, 1000);
    EXPECT_EQ(l.offset, 78.0f);
    draw_rows(h, 1000);
    EXPECT_FALSE(h.ui.animating) << "stops once it arrived";

    h.move(500, 500);  // the wheel outside the list does nothing
    h.wheel(1);
    draw_rows(h, 1000);
    EXPECT_EQ(state(h.ui, l.id)->target(), 78.0f);
}

// While a list glides and once it rests, one thumb is drawn, where the rows
// are: a second one left at the frame before's offset showed through the
// rows as a trail, and stayed a fraction of a pixel off once they stopped.
TEST(List, ItsThumbIsDrawnOnceWhereTheRowsAre) {
    Harness h;
    draw_rows(h, 1000);
    h.move(100, 100);
    h.wheel(1);
    const f32 C = 1000 * kRow, H = kView.h;
    const f32 thumb_len = std::max(H / C * (H - 4), 28.0f);
    for (int frames = 0; frames < 100; ++frames) {
        List l = draw_rows(h, 1000);
        SCOPED_TRACE(testing::Message() << "offset " << l.offset);
        ASSERT_EQ(test::count_kind(h.ui.main_list, Command_Kind::Fill_Round_Rect), 1);
        EXPECT_FLOAT_EQ(last_round_rect(h.ui.main_list)->rect.y, 2 + l.offset / (C - H) * (H - 4 - thumb_len));
        if (!h.ui.animating) break;
    }
    EXPECT_FALSE(h.ui.animating);
}

TEST(List, RowsThatFitShowNoScrollbarAndNeverScroll) {
    Harness h;
    draw_rows(h, 3);
    jump_to(h, 50);
    h.move(10, 10);
    h.wheel(5);
    List l = draw_rows(h, 5);
    EXPECT_EQ(l.offset, 0.0f);
    EXPECT_EQ(state(h.ui, l.id)->target(), 0.0f);
    EXPECT_EQ(test::count_kind(h.ui.main_list, Command_Kind::Fill_Round_Rect), 0) << "no thumb";
}

TEST(List, ShrinkingTheCountClampsBothOffsetsInTheSameFrame) {
    Harness h;
    draw_rows(h, 1000);
    jump_to(h, 20000);
    List l = draw_rows(h, 20);  // content 520, viewport 260
    EXPECT_EQ(l.offset, 260.0f);
    EXPECT_EQ(state(h.ui, l.id)->offset(), 260.0f);
    EXPECT_EQ(state(h.ui, l.id)->target(), 260.0f);
    EXPECT_EQ(l.end, 20);
}

TEST(Scrollbar, TrackPressCentresTheThumbAndAThumbDragKeepsTheGrabPoint) {
    Harness h;
    const Rect view{0, 0, 300, 400};
    const f32 content = 4000;
    f32 offset = 0;
    bool active = false;
    auto frame = [&] { h.frame([&] { active = scrollbar(h.ui, 99, view, offset, content); }); };
    auto thumb = [&] { return last_round_rect(h.ui.main_list)->rect; };

    frame();
    EXPECT_FALSE(active);
    const f32 len = thumb().h;
    EXPECT_NEAR(len, 400.0f / 4000 * 396, 1e-3);

    // A press on the track below the thumb: the thumb centres on the pointer at once.
    h.move(294, 300);
    h.press();
    frame();
    EXPECT_TRUE(active);
    EXPECT_GT(offset, 0.0f);
    EXPECT_NEAR(thumb().y + len / 2, 300.0f, 0.01);
    h.release();
    frame();
    EXPECT_FALSE(active);

    // A press on the thumb 10 px below its top keeps that point under the pointer.
    const f32 top = thumb().y;
    h.move(294, top + 10);
    h.press();
    frame();
    const f32 before = offset;
    EXPECT_NEAR(thumb().y, top, 0.01) << "pressing the thumb does not move it";
    h.move(200, top + 60);  // sideways off the track: the drag continues
    frame();
    EXPECT_TRUE(active);
    EXPECT_GT(offset, before);
    EXPECT_NEAR(thumb().y, top + 50, 0.01);
    h.move(200, 10000);
    frame();
    EXPECT_EQ(offset, content - view.h);
    h.release();
    frame();
}

TEST(Scrollbar, AVeryLongListKeepsAThumbOf28Pixels) {
    Harness h;
    f32 offset = 0;
    h.frame([&] { scrollbar(h.ui, 5, Rect{0, 0, 300, 400}, offset, 26e6f); });
    EXPECT_EQ(last_round_rect(h.ui.main_list)->rect.h, 28.0f);
}

TEST(Splitter, SizeStaysWithinItsLimits) {
    struct Case {
        const char* name;
        f32 total, min, keep;
        f32 drag_to;  // pointer x while held
        f32 want;
    };
    const Case cases[] = {
        {"follows the pointer", 1000, 100, 300, 420, 420},
        {"stops at total - keep", 1000, 100, 300, 950, 700},
        {"stops at min", 1000, 100, 300, 20, 100},
        {"total - keep below min stays at min", 300, 100, 250, 900, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        f32 size = 200;
        bool dragging = false;
        auto frame = [&] {
            h.frame([&] { dragging = splitter(h.ui, "split", Rect{size, 0, 2, 600}, true, size, 0, c.total, c.min, c.keep); });
        };
        h.move(size + 1, 300);
        h.press();
        frame();
        EXPECT_EQ(h.ui.cursor, Cursor_Kind::Size_WE);
        h.move(c.drag_to, 300);
        frame();
        EXPECT_TRUE(dragging);
        EXPECT_EQ(size, c.want);
        h.release();
        frame();
        EXPECT_FALSE(dragging);
    }
}

// A window too small for the user's size narrows what is drawn, never the
// size itself: growing the window again gives the pane its size back.
TEST(Splitter, AShrinkingWindowNarrowsOnlyTheDrawnPaneAndStackedPanesUseTheUpDownCursor) {
    Harness h;
    f32 size = 600;
    h.move(10, 601);  // on the divider, within its 3 px grab margin
    h.frame([&] { splitter(h.ui, "stack", Rect{0, 600, 400, 1}, false, size, 0, 500, 100, 100); });
    EXPECT_EQ(size, 600.0f);
    EXPECT_EQ(splitter_size(size, 500, 100, 100), 400.0f);
    EXPECT_EQ(splitter_size(size, 900, 100, 100), 600.0f);
    EXPECT_EQ(splitter_size(size, 150, 100, 100), 100.0f);
    EXPECT_EQ(h.ui.cursor, Cursor_Kind::Size_NS);
}

}  // namespace
}  // namespace brenvik
