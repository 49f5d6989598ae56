// What the sidebar suites share: the UI-thread stand-in with a scripted UI
// context, a tab refreshed on a real repository, and frames that draw the
// sidebar as the repository view does, recording the rows it registered.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/focus/focus.h"
#include "app/repo/refresh.h"
#include "app/repo/snapshot.h"
#include "app/sidebar/sidebar.h"
#include "app/tab.h"
#include "harness.h"
#include "testkit.h"
#include "ui/overlay.h"
#include "ui/ui.h"

namespace brenvik::test {

// A registered row as a frame left it.
struct Row {
    u8 kind = 0;
    std::string name;
    f32 y = 0;
};

class Sidebar_Test : public harness::Ui_Thread {
protected:
    void SetUp() override {
        Ui_Thread::SetUp();
        harness::ui_init_scripted(app, script);
    }

    // Opens the repository in a tab and waits for its first snapshot.
    Tab* open(const testkit::Git_Repo& repo) {
        Tab* tab = open_tab(repo.path());
        refresh(tab);
        return tab;
    }
    void refresh(Tab* tab) {
        app.tab = tab;
        refresh_request(app);
        EXPECT_TRUE(harness::pump_until([&] { return !tab->refresh_in_flight && tab->snapshot && tab->snapshot->ok; }));
    }

    // One frame drawing the sidebar below a 36-pixel tab bar, with the
    // registry started as the frame does; `rows` keeps what registered.
    void frame() {
        script.clock += 1.0 / 60.0;
        begin_frame(app.ui, width, height);
        nav_reset(app);
        push_id(app.ui, u64(app.tab->id));
        side = draw_sidebar(app, Rect{0, 36, width, height - 36});
        pop_id(app.ui);
        draw_tooltip(app.ui);
        draw_toasts(app.ui);
        rows.clear();
        for (const Nav_Item& item : app.nav) rows.push_back(Row{item.kind, std::string(item.name), item.y});
        main_texts = texts(app.ui.main_list);
        menu_texts = texts(app.ui.overlay_list);
        end_frame(app.ui);
        app.temp.release();
    }
    // A press of `button` at (x, y) in one frame, its release in the next.
    void click(f32 x, f32 y, int button = 0, int clicks = 1) {
        app.ui.mouse = Point{x, y};
        app.ui.mouse_down[button] = app.ui.mouse_pressed[button] = true;
        app.ui.click_count = clicks;
        frame();
        app.ui.mouse_down[button] = false;
        app.ui.mouse_released[button] = true;
        frame();
    }
    void key(Key k) {
        app.ui.keys.push_back(Key_Event{k, 0, 0});
        frame();
    }

    // The registered row of this kind and name; fails the test when absent.
    const Row* row(u8 kind, std::string_view name) const {
        for (const Row& r : rows)
            if (r.kind == kind && r.name == name) return &r;
        ADD_FAILURE() << "no row " << name;
        return nullptr;
    }
    void click_row(u8 kind, std::string_view name, int button = 0, int clicks = 1) {
        if (const Row* r = row(kind, name)) click(60, r->y + 13, button, clicks);
    }
    // Clicks the menu entry showing `label`; false when the menu lacks it.
    bool choose(std::string_view label) {
        for (const auto& [text, at] : menu_texts)
            if (text == label) {
                click(at.x + 2, at.y + 8);
                return true;
            }
        ADD_FAILURE() << "no menu entry " << label;
        return false;
    }
    bool shows(std::string_view s) const {
        for (const auto& entry : main_texts)
            if (entry.first == s) return true;
        return false;
    }
    // The top of the 26-pixel row whose text `s` was drawn (text is centred
    // with 16-pixel lines); -1 when not drawn.
    f32 row_top_of(std::string_view s) const {
        for (const auto& [text, at] : main_texts)
            if (text == s) return at.y - 5;
        ADD_FAILURE() << "not drawn: " << s;
        return -1;
    }
    bool menu_shows(std::string_view s) const {
        for (const auto& entry : menu_texts)
            if (entry.first == s) return true;
        return false;
    }
    std::string focused() const { return std::string(focus_name_text(*app.tab)); }

    static std::string_view text_of(const Paint_List& list, const Command& c) { return harness::command_text(list, c); }
    // The texts of a paint list with their origins, in drawing order.
    static std::vector<std::pair<std::string, Point>> texts(const Paint_List& list) {
        std::vector<std::pair<std::string, Point>> out;
        for (const Command& c : list.commands)
            if (harness::is_text(c)) out.emplace_back(std::string(text_of(list, c)), c.origin);
        return out;
    }

    harness::Ui_Script script;
    f32 width = 1200, height = 800;
    f32 side = 0;
    std::vector<Row> rows;
    std::vector<std::pair<std::string, Point>> main_texts;  // text origins
    std::vector<std::pair<std::string, Point>> menu_texts;  // text origins
};

}  // namespace brenvik::test
