// Menus, modal panel, tooltips and toasts: when a menu chooses and closes,
// where it opens, how toasts are kept, timed and dismissed, the tooltip delay,
// and what overlays block.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory_resource>
#include <string>
#include <vector>

#include "ui/overlay.h"
#include "ui_harness.h"

namespace brenvik {
namespace {

using test::Harness;

// A context menu with two items; `chosen` collects the labels clicked.
struct Menu_Fixture {
    Harness h;
    std::string chosen;
    bool drawn = false;

    void draw() {
        drawn = begin_menu(h.ui, "ctx");
        if (!drawn) return;
        if (menu_item(h.ui, "Copy", true, false, "Ctrl+C")) chosen += "Copy;";
        menu_separator(h.ui);
        if (menu_item(h.ui, "Delete", true, true, "")) chosen += "Delete;";
        end_menu(h.ui);
    }
    // The frame of a right press at (x, y) that opens the menu there.
    void open_at(f32 x, f32 y) {
        h.move(x, y);
        h.press(1);
        h.release(1);
        h.frame([&] {
            open_menu(h.ui, "ctx", x, y, 180);
            draw();
        });
    }
    void frame() {
        h.frame([&] { draw(); });
    }
};

TEST(Menu, NeverChoosesInItsOpeningFrameAndAClickOnAnItemChoosesAndCloses) {
    Menu_Fixture m;
    // A left click released on an item in the very frame the menu opens.
    m.h.click_at(110, 110);
    m.h.frame([&] {
        open_menu(m.h.ui, "ctx", 100, 100, 180);
        m.draw();
    });
    EXPECT_TRUE(menu_is_open(m.h.ui));
    EXPECT_EQ(m.chosen, "");
    m.h.click_at(110, 112);  // first row: y 105 .. 133
    m.frame();
    EXPECT_EQ(m.chosen, "Copy;");
    EXPECT_FALSE(menu_is_open(m.h.ui));
    m.frame();
    EXPECT_FALSE(m.drawn);
}

TEST(Menu, ThePressThatOpensItDoesNotCloseItButTheNextPressOutsideDoes) {
    Menu_Fixture m;
    m.open_at(100, 100);
    EXPECT_TRUE(menu_is_open(m.h.ui));
    m.frame();
    EXPECT_TRUE(menu_is_open(m.h.ui));
    m.h.move(600, 500);
    m.h.press(1);
    m.h.release(1);
    m.frame();
    EXPECT_FALSE(menu_is_open(m.h.ui));
    EXPECT_EQ(m.chosen, "");
}

TEST(Menu, EscClosesAndIsTakenButShiftEscIsNot) {
    Menu_Fixture m;
    m.open_at(100, 100);
    m.h.key(Key::Escape, kModShift);
    m.frame();
    EXPECT_TRUE(menu_is_open(m.h.ui));
    m.h.key(Key::Escape);
    bool seen_later = true;
    m.h.frame([&] {
        m.draw();
        seen_later = key_pressed(m.h.ui, Key::Escape, 0);
    });
    EXPECT_FALSE(menu_is_open(m.h.ui));
    EXPECT_FALSE(seen_later) << "later keyboard handling does not see the Esc";
}

TEST(Menu, OpensUpAndLeftNearTheBottomRightAndStaysInsideTheWindow) {
    Menu_Fixture m;
    m.open_at(790, 590);  // window 800 x 600
    m.frame();            // the second frame places it by its measured height
    const Rect r = m.h.ui.menu.rect;
    const f32 content = 5 + 28 + 9 + 28 + 5;
    EXPECT_EQ(r.h, content);
    EXPECT_EQ(r.x, 800 - 4 - r.w);
    EXPECT_EQ(r.y, 590 - content);
    EXPECT_GE(r.w, 160.0f) << "at least 160 wide from the second frame on";

    Menu_Fixture tall;
    tall.h.height = 50;
    tall.open_at(10, 30);
    tall.frame();
    EXPECT_EQ(tall.h.ui.menu.rect.y, 4.0f);
    EXPECT_EQ(tall.h.ui.menu.rect.x, 10.0f);
}

// Labels wider than the window: the menu stays inside it wherever it was
// opened, every item's label is drawn inside it, and a label that names
// something long is cut in the name, keeping the action's words and the
// name's start and end; a click on it still chooses it.
TEST(Menu, ItemsWiderThanTheWindowKeepTheMenuAndEveryLabelInside) {
    const std::string name = "b" + std::string(140, 'x') + "/" + std::string(140, 'y') + "/short";
    for (f32 anchor_x : {4.0f, 300.0f, 790.0f}) {
        SCOPED_TRACE(anchor_x);
        Harness h;  // 800 x 600
        std::pmr::monotonic_buffer_resource mem;
        std::string chosen;
        std::string merge_label;
        auto draw = [&] {
            if (!begin_menu(h.ui, "wide")) return;
            const std::string_view merge = menu_label(h.ui, &mem, "Merge %s into %s", {name, "main"});
            merge_label = std::string(merge);
            if (menu_item(h.ui, merge, true, false, "")) chosen += "merge;";
            if (menu_item(h.ui, "New branch from here…", true, false, "")) chosen += "new;";
            if (menu_item(h.ui, name, true, false, "")) chosen += "name;";  // a caller that did not cut
            menu_separator(h.ui);
            if (menu_item(h.ui, "Delete…", true, true, "")) chosen += "delete;";
            end_menu(h.ui);
        };
        h.move(anchor_x, 100);
        h.frame([&] {
            open_menu(h.ui, "wide", anchor_x, 100, 180);
            draw();
        });
        h.frames(2, draw);
        const Rect r = h.ui.menu.rect;
        EXPECT_GE(r.x, 0.0f);
        EXPECT_LE(r.x + r.w, 800.0f);

        // Every label is drawn, and drawn inside the menu.
        const Paint_List& list = h.ui.overlay_list;
        for (std::string_view label : {std::string_view(merge_label), std::string_view("New branch from here…"),
                                       std::string_view("Delete…")}) {
            const Command* c = test::find_text(list, label);
            ASSERT_NE(c, nullptr) << label;
            EXPECT_GE(c->origin.x, r.x) << label;
            EXPECT_LE(c->origin.x + test::kCharWidth * f32(label.size()), r.x + r.w) << label;
        }
        EXPECT_TRUE(merge_label.starts_with("Merge bxxx")) << merge_label;
        EXPECT_TRUE(merge_label.ends_with("yyy/short into main")) << merge_label;
        EXPECT_NE(merge_label.find("…"), std::string::npos) << merge_label;
        // The label that was not cut is still drawn in the menu, its end
        // given up to an ellipsis.
        bool drawn_inside = false;
        for (const Command& c : list.commands)
            if (c.kind == Command_Kind::Text_Box && test::command_text(list, c) == name)
                drawn_inside = c.origin.x >= r.x && c.origin.x + c.width <= r.x + r.w;
        EXPECT_TRUE(drawn_inside);

        const Command* merge = test::find_text(list, merge_label);
        ASSERT_NE(merge, nullptr);
        h.click_at(merge->origin.x + 4, merge->origin.y + 4);
        h.frame(draw);
        EXPECT_EQ(chosen, "merge;");
    }
}

TEST(Menu, WidgetsUnderAnOpenMenuDoNotReact) {
    Menu_Fixture m;
    bool clicked = false;
    auto frame = [&] {
        m.h.frame([&] {
            clicked |= press_handling(m.h.ui, 1, Rect{100, 140, 100, 40}).clicked;
            m.draw();
        });
    };
    m.open_at(100, 100);
    m.h.click_at(150, 160);  // on the Delete item, above the widget
    frame();
    EXPECT_FALSE(clicked);
    EXPECT_EQ(m.chosen, "Delete;");
}

// A menu with more items than the window holds: `chosen` collects the
// labels clicked.
struct Long_Menu {
    Harness h;
    int items = 40;
    std::string chosen;

    void frame() {
        h.frame([&] {
            if (!begin_menu(h.ui, "long")) return;
            for (int i = 0; i < items; ++i) {
                const std::string label = "Item " + std::to_string(i);
                if (menu_item(h.ui, label, true, false, "")) chosen += label + ";";
            }
            end_menu(h.ui);
        });
    }
    // The item's label when it is drawn wholly inside the panel and the
    // window, or null.
    const Command* shown(int i) const {
        const Command* c = test::find_text(h.ui.overlay_list, "Item " + std::to_string(i));
        if (!c) return nullptr;
        const Rect panel = h.ui.menu.rect;
        const f32 top = std::max(panel.y, 0.0f), bottom = std::min(panel.y + panel.h, h.height);
        return c->origin.y >= top && c->origin.y + test::kLineHeight <= bottom ? c : nullptr;
    }
};

// However many items a menu has, its panel stays inside the window and every
// item can be brought into it, by the wheel or by the scrollbar, and chosen
// there; items scrolled out of the panel cannot be clicked.
TEST(Menu, ATallMenuScrollsSoEveryItemCanBeChosen) {
    for (f32 height : {600.0f, 900.0f}) {
        SCOPED_TRACE(height);
        Long_Menu m;
        m.h.height = height;
        m.h.move(100, 100);
        m.h.frame([&] { open_menu(m.h.ui, "long", 100, 100, 180); });
        m.frame();
        m.frame();
        const Rect r = m.h.ui.menu.rect;
        EXPECT_GE(r.y, 4.0f);
        EXPECT_LE(r.y + r.h, height - 4) << "the panel stays inside the window";
        ASSERT_NE(m.shown(0), nullptr);
        ASSERT_EQ(m.shown(m.items - 1), nullptr) << "the last item does not fit at first";

        // The wheel over the menu brings every item into view, the last one too.
        std::vector<bool> seen(usize(m.items), false);
        for (int notch = 0; notch < 40 && !m.shown(m.items - 1); ++notch) {
            for (int i = 0; i < m.items; ++i) seen[usize(i)] = seen[usize(i)] || m.shown(i);
            m.h.move(r.x + 40, r.y + r.h / 2);
            m.h.wheel(1);
            m.frame();
        }
        for (int i = 0; i < m.items; ++i) seen[usize(i)] = seen[usize(i)] || m.shown(i);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), m.items);
        const Command* last = m.shown(m.items - 1);
        ASSERT_NE(last, nullptr);
        m.h.click_at(last->origin.x + 4, last->origin.y + test::kLineHeight / 2);
        m.frame();
        EXPECT_EQ(m.chosen, "Item " + std::to_string(m.items - 1) + ";");
        EXPECT_FALSE(menu_is_open(m.h.ui));

        // Dragged by its scrollbar to the bottom and back to the top.
        m.chosen.clear();
        m.h.frame([&] { open_menu(m.h.ui, "long", 100, 100, 180); });
        m.frame();
        m.frame();
        const Rect q = m.h.ui.menu.rect;
        const f32 track_x = q.x + q.w - 6;
        m.h.move(track_x, q.y + 20);
        m.h.press();
        m.frame();
        m.h.move(track_x, q.y + q.h + 200);
        m.frame();
        m.h.release();
        m.frame();
        EXPECT_NE(m.shown(m.items - 1), nullptr) << "the thumb dragged to the bottom shows the last item";
        EXPECT_EQ(m.shown(0), nullptr);
        EXPECT_TRUE(menu_is_open(m.h.ui));
        // A click where the first item was drawn before scrolling is on the
        // item now there, never on the first one out of sight.
        m.h.click_at(q.x + 40, q.y + 5 + 14);
        m.frame();
        EXPECT_NE(m.chosen, "Item 0;");
        EXPECT_FALSE(m.chosen.empty());
    }
}

// An open menu settles its size within a frame or two, then asks for no
// frames until input comes: a menu left open costs nothing.
TEST(Menu, AnOpenMenuWaitsForInput) {
    Menu_Fixture m;
    m.open_at(100, 100);
    int n = 0;
    while (m.h.frame([&] { m.draw(); }) && ++n < 10) {
    }
    EXPECT_LE(n, 2) << "frames asked for after the menu's size settled";
    EXPECT_TRUE(menu_is_open(m.h.ui));
    EXPECT_FALSE(m.h.frame([&] { m.draw(); }));
}

// Overlays block the pointer by where they were in the frame before, so the
// frames after a menu closes must go on until a widget that was under it
// shows the pointer: the program draws one frame after any input, then only
// while a frame asks for the next.
TEST(Menu, AWidgetUnderAClosedMenuShowsThePointerWithoutFurtherInput) {
    struct Case {
        const char* what;
        std::function<void(Menu_Fixture&)> close;
    } cases[] = {
        {"Escape", [](Menu_Fixture& m) { m.h.key(Key::Escape); }},
        {"an item chosen", [](Menu_Fixture& m) { m.h.click_at(150, 160); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Menu_Fixture m;
        const Rect under{100, 140, 100, 40};  // below the Delete item
        bool hovered = false;
        auto frame = [&] {
            return m.h.frame([&] {
                hovered = hover(m.h.ui, 1, under);
                m.draw();
            });
        };
        m.open_at(100, 100);
        m.h.move(150, 160);
        frame();
        EXPECT_FALSE(hovered);
        c.close(m);
        frame();  // the frame of the input, and the one after it
        int n = 0;
        while (frame() && ++n < 10) {
        }
        EXPECT_FALSE(menu_is_open(m.h.ui));
        EXPECT_TRUE(hovered);
    }
}

// A menu or a modal with one clickable thing under the pointer at (300, 300),
// opened in the frame the test says, as a view drawn earlier in that frame
// opens it.
struct Opened_Overlay {
    Harness h;
    bool modal = false;
    bool shown = false;
    int clicks = 0, presses = 0;

    void frame(bool open_now = false) {
        h.frame([&] {
            if (open_now) {
                shown = true;
                if (!modal) open_menu(h.ui, "ctx", 250, 285, 180);
            }
            if (!shown) return;
            if (modal) {
                // The whole content area is the button: where it sits while
                // the panel slides in does not matter.
                const Rect content = modal_panel(h.ui, "Dialog", 400, 300);
                const Press p = press_handling(h.ui, 42, content);
                presses += p.pressed;
                clicks += p.clicked;
                end_modal(h.ui);
            } else if (begin_menu(h.ui, "ctx")) {
                clicks += menu_item(h.ui, "Item", true, false, "");
                end_menu(h.ui);
            }
        });
    }
    bool open() const { return modal ? shown : menu_is_open(h.ui); }
};

// The press or release that opened an overlay never acts on the widget of
// the overlay that is now under the pointer: not a tap whose press and
// release came in the frame that opened it, and not a release in a later
// frame of a press made at or before the frame it first showed in. The next
// click does.
TEST(Overlay, TheGestureThatOpensAnOverlayNeverActsInIt) {
    struct Case {
        const char* what;
        bool modal;
        bool tap;  // press and release in the opening frame; else the release comes a frame later
    };
    const Case cases[] = {
        {"a modal opened by a tap", true, true},
        {"a modal opened by a press", true, false},
        {"a menu opened by a tap", false, true},
        {"a menu opened by a press", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Opened_Overlay o;
        o.modal = c.modal;
        o.frame();
        o.h.move(300, 300);
        o.h.press();
        if (c.tap) o.h.release();
        o.frame(true);
        if (!c.tap) {
            o.frame();  // held
            o.h.release();
            o.frame();
        }
        o.frame();
        EXPECT_EQ(o.presses, 0);
        EXPECT_EQ(o.clicks, 0);
        EXPECT_TRUE(o.open());

        o.h.press();
        o.frame();
        o.h.release();
        o.frame();
        EXPECT_EQ(o.clicks, 1) << "the next click acts";
    }
}

TEST(Toast, ASeventhToastDropsTheOldestAndLongTextIsCut) {
    Harness h;
    for (int i = 1; i <= 7; ++i) push_toast(h.ui, Toast_Kind::Info, "toast " + std::to_string(i), 4);
    ASSERT_EQ(h.ui.toast_count, 6);
    EXPECT_EQ(h.ui.toasts[0].text_view(), "toast 2");
    EXPECT_EQ(h.ui.toasts[5].text_view(), "toast 7");

    push_toast(h.ui, Toast_Kind::Info, std::string(300, 'x'), 4);
    EXPECT_EQ(h.ui.toasts[5].text_view(), std::string(256, 'x'));
    // A character that straddles byte 256 is left out whole.
    push_toast(h.ui, Toast_Kind::Info, std::string(255, 'y') + "\xC3\xA9", 4);
    EXPECT_EQ(h.ui.toasts[5].text_view(), std::string(255, 'y'));

    h.frame();
    std::string shown;
    for (const std::string& t : test::texts(h.ui.overlay_list))
        if (t.find('y') != std::string::npos) shown += t;
    EXPECT_EQ(shown, std::string(255, 'y')) << "over the toast's rows";
    EXPECT_EQ(test::find_text(h.ui.overlay_list, "toast 3"), nullptr) << "dropped by the two pushes after it";
}

TEST(Toast, ALongMessageWrapsOverUpToThreeRowsAndTheToastGrows) {
    const std::string push =
        "Could not push: the remote has newer commits. Pull first, then push again, "
        "or choose it in Settings.";  // two rows of at most 460 px
    const std::string git = "error: Your local changes to the following files would be overwritten by merge:\n"
                            "\tsrc/app/views/commit_box.cpp\n\tsrc/ui/widgets.cpp\n"
                            "Please commit your changes or stash them before you merge.\nAborting";
    struct Case {
        std::string text;
        int rows;
        std::string last_row_ends;  // what the last row ends with
    } cases[] = {
        {"Pushed", 1, "Pushed"},
        {push, 2, "choose it in Settings."},
        {git, 3, "before you merge. Aborting"},  // the rest on the last row, cut when it does not fit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Harness h;
        push_toast(h.ui, Toast_Kind::Error, c.text, 4);
        h.frames(60);
        std::vector<const Command*> rows;
        for (const Command& cmd : h.ui.overlay_list.commands)
            if (cmd.kind == Command_Kind::Text_Box) rows.push_back(&cmd);
        ASSERT_EQ(int(rows.size()), c.rows);
        const f32 height = std::max(40.0f, f32(c.rows) * test::kLineHeight + 24);
        EXPECT_NEAR(h.ui.toasts[0].y, 600 - 16 - height, 0.5) << "the toast's height follows its rows";
        for (usize k = 1; k < rows.size(); ++k) EXPECT_GT(rows[k]->origin.y, rows[k - 1]->origin.y);
        std::string_view last = test::command_text(h.ui.overlay_list, *rows.back());
        EXPECT_TRUE(last.ends_with(c.last_row_ends)) << last;
        EXPECT_EQ(last.find('\n'), std::string_view::npos);
        for (const Command* r : rows) EXPECT_LE(r->width, 460 + 4);
    }
}

TEST(Toast, AnErrorToastStaysTwiceAsLongAndAClickRemovesAnyToast) {
    Harness h;
    h.frame();
    push_toast(h.ui, Toast_Kind::Error, "failed", 4);
    push_toast(h.ui, Toast_Kind::Success, "done", 4);
    h.step = 4.01;  // dt is capped, time is not
    h.frame();
    EXPECT_EQ(h.ui.toast_count, 1) << "the success toast expired after 4 s";
    EXPECT_EQ(h.ui.toasts[0].text_view(), "failed");
    h.step = 3.9;
    h.frame();
    EXPECT_EQ(h.ui.toast_count, 1) << "still there after 7.91 s";
    h.step = 0.1;
    h.frame();
    EXPECT_EQ(h.ui.toast_count, 0) << "gone after 8 s";

    push_toast(h.ui, Toast_Kind::Info, "click me", 4);
    h.step = 1.0 / 60;
    h.frames(30);  // slide into place
    const Toast& t = h.ui.toasts[0];
    EXPECT_NEAR(t.y, 600 - 16 - 40, 0.5);
    h.click_at(800 - 20, t.y + 20);
    bool under_clicked = false;
    h.frame([&] { under_clicked = press_handling(h.ui, 5, Rect{600, 500, 200, 100}).clicked; });
    EXPECT_FALSE(under_clicked) << "the toast blocks what lies beneath";
    EXPECT_EQ(h.ui.toast_count, 1);
    h.frame();
    EXPECT_EQ(h.ui.toast_count, 0);
}

TEST(Toast, NewestSitsAtTheBottomAndOlderOnesStackAbove) {
    Harness h;
    push_toast(h.ui, Toast_Kind::Info, "old", 10);
    push_toast(h.ui, Toast_Kind::Info, "new", 10);
    h.frames(60);
    EXPECT_NEAR(h.ui.toasts[1].y, 600 - 56, 0.5);
    EXPECT_NEAR(h.ui.toasts[0].y, 600 - 56 - 48, 0.5);
    EXPECT_TRUE(h.ui.animating) << "toasts keep frames coming until they expire";
}

TEST(Tooltip, ShownAfterTheDelayFadingInAndNeverBlocking) {
    Harness h;
    const Rect target{100, 100, 80, 30};
    auto draw = [&] {
        if (hover(h.ui, 42, target)) set_tooltip(h.ui, 42, "Fetch from origin");
    };
    h.move(120, 110);
    h.frame(draw);  // becomes hot
    h.frame(draw);  // the delay starts: hot in the previous frame too
    const f64 start = h.clock;
    while (h.clock - start < 0.5) {
        h.frame(draw);
        EXPECT_EQ(test::find_text(h.ui.overlay_list, "Fetch from origin"), nullptr);
        EXPECT_TRUE(h.ui.animating) << "frames keep coming during the delay";
    }
    h.frames(5, draw);
    const Command* tip = test::find_text(h.ui.overlay_list, "Fetch from origin");
    ASSERT_NE(tip, nullptr);
    EXPECT_LT(tip->colour.a, 1.0f) << "still fading in";
    h.frames(10, draw);
    tip = test::find_text(h.ui.overlay_list, "Fetch from origin");
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->colour.a, h.ui.theme->text.a);

    // The tooltip registered no blocking rect: a press under it still lands.
    EXPECT_TRUE(h.ui.overlay_rects.empty());
    h.move(140, 140);  // leave: the tooltip goes at once
    h.frame(draw);
    h.frame(draw);
    EXPECT_EQ(test::find_text(h.ui.overlay_list, "Fetch from origin"), nullptr);
}

TEST(Modal, WidgetsOutsideAShownModalStopReactingFromTheNextFrame) {
    Harness h;
    bool outside = false, inside = false;
    Rect content;
    auto draw = [&] {
        outside = hover(h.ui, 1, Rect{0, 0, 100, 100});
        content = modal_panel(h.ui, "Create branch", 400, 300);
        inside = hover(h.ui, 2, content);
        end_modal(h.ui);
        EXPECT_FALSE(h.ui.in_overlay);
        EXPECT_EQ(h.ui.list, &h.ui.main_list);
    };
    h.move(10, 10);
    h.frame(draw);
    EXPECT_TRUE(outside);
    h.frame(draw);
    EXPECT_FALSE(outside);
    EXPECT_EQ(content.x, 200 + 22);
    EXPECT_EQ(content.w, 400 - 44);
    EXPECT_EQ(content.h, 300 - 70);
    h.move(content.x + 5, content.y + 5);
    h.frame(draw);
    EXPECT_TRUE(inside);
    EXPECT_NE(test::find_text(h.ui.overlay_list, "Create branch"), nullptr);
}

TEST(Modal, ThePanelFadesAndSlidesInOnItsFirstShowing) {
    Harness h;
    Rect first, settled;
    h.frame([&] {
        first = modal_panel(h.ui, "Dialog", 400, 300);
        end_modal(h.ui);
    });
    h.frames(120, [&] {
        settled = modal_panel(h.ui, "Dialog", 400, 300);
        end_modal(h.ui);
    });
    EXPECT_GT(first.y, settled.y) << "starts lower and rises";
    EXPECT_EQ(settled.y, 150 + 52.0f);
}

}  // namespace
}  // namespace brenvik
