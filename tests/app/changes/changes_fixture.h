// The local-changes view driven frame by frame without a window: a tab on a
// real repository, the harness's window-less UI context (every byte 7 pixels
// wide, lines 16 high), scripted mouse and keys, and the posted completions
// of git's jobs run on the test thread until the tab is idle.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/repo/jobs.h"
#include "app/repo/refresh.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "app/dialogs/dialog.h"
#include "app/toast.h"
#include "app/views/changes.h"
#include "app/views/diff_doc.h"
#include "harness.h"
#include "testkit.h"
#include "ui/overlay.h"

namespace brenvik::changes_test {

inline constexpr f32 kWidth = 1200, kHeight = 800;
// The layout of a clean repository at that size: the list area is the left
// 360 pixels above the 236-pixel commit box; STAGED takes 45 % of it.
inline constexpr f32 kListArea = kHeight - 236;
inline constexpr f32 kStagedTop = kListArea - 0.45f * kListArea;  // its header's top
inline f32 unstaged_row_y(int i) { return 32 + 27 * f32(i) + 13; }
inline f32 staged_row_y(int i) { return kStagedTop + 32 + 27 * f32(i) + 13; }
inline constexpr f32 kRowX = 100;
inline constexpr f32 kRowIconX = 360 - 30 + 11;  // the row's Stage/Unstage button

class Changes_Fixture : public harness::Ui_Thread {
protected:
    void SetUp() override {
        Ui_Thread::SetUp();
        harness::ui_init_scripted(app, script);
        (void)toasts_take();
    }

    // A tab on the repository showing the local changes, with its first
    // snapshot and the first file's diff in place.
    Tab* open(const testkit::Git_Repo& repo) {
        Tab* tab = open_tab(repo.path());
        tab->view = View_Mode::Local_Changes;
        changes_init(tab->changes);
        refresh();
        return tab;
    }

    void refresh() {
        refresh_request(app);
        settle();
    }

    // Runs completions until no write of the current tab is pending, no refresh runs and the
    // selected file's diff has arrived; then the user takes a moment to look
    // (the UI clock passes the time a changed diff ignores clicks).
    void settle() {
        Tab* tab = app.tab;
        ASSERT_TRUE(harness::pump_until([&] {
            if (pending_writes_of(tab->id) != 0 || tab->refresh_in_flight) return false;
            const Diff_Slot& slot = diff_slot(*tab, Diff_Target::Changes);
            return tab->changes.selected_path.empty() || (slot.doc && slot.doc->generation == slot.generation);
        }));
        script.clock += kDiffSettleSeconds;
    }

    // One frame of the view filling the window (of the given size).
    void frame(f32 width = kWidth, f32 height = kHeight) {
        script.clock += 1.0 / 60;
        begin_frame(app.ui, width, height);
        draw_changes(app, Rect{0, 0, width, height});
        draw_dialog(app);
        draw_tooltip(app.ui);
        draw_toasts(app.ui);
        end_frame(app.ui);
        app.temp.release();
    }

    void move(f32 x, f32 y) {
        app.ui.mouse = Point{x, y};
        frame();
    }
    // Press and release at a point with modifiers, one frame each.
    void click(f32 x, f32 y, Mods mods = 0, i64 clicks = 1, int button = 0) {
        app.ui.mouse = Point{x, y};
        app.ui.mods = mods;
        app.ui.mouse_down[button] = app.ui.mouse_pressed[button] = true;
        app.ui.click_count = clicks;
        frame();
        app.ui.mouse_down[button] = false;
        app.ui.mouse_released[button] = true;
        frame();
        app.ui.mods = 0;
    }
    void key(Key k, Mods mods = 0, i32 rune = 0) {
        app.ui.keys.push_back(Key_Event{k, mods, rune});
        frame();
    }

    // The first text command showing exactly `text` in the last frame.
    const Command* text_command(std::string_view text) const {
        const Paint_List& list = app.ui.main_list;
        for (i32 i = 0; i < list.commands.count; ++i) {
            const Command& c = list.commands[i];
            if (harness::is_text(c) && harness::command_text(list, c) == text) return &c;
        }
        return nullptr;
    }
    bool shows(std::string_view text) const { return text_command(text) != nullptr; }
    // Clicks the middle of the text (a button's label) drawn last frame.
    void click_text(std::string_view text, Mods mods = 0) {
        const Command* c = text_command(text);
        ASSERT_NE(c, nullptr) << "not drawn: " << text;
        f32 x = c->origin.x + c->width / 2, y = c->origin.y + 8;
        click(x, y, mods);
    }

    // The texts over the view once the pointer has rested on a label's
    // button: its tooltip. The pointer then leaves, so the next one shows
    // afresh.
    std::vector<std::string> tooltip_over(std::string_view label) {
        std::vector<std::string> shown;
        const Command* c = text_command(label);
        EXPECT_NE(c, nullptr) << label;
        if (!c) return shown;
        move(c->origin.x + c->width / 2, c->origin.y + 8);
        move(c->origin.x + c->width / 2 + 1, c->origin.y + 8);
        script.clock += 1;
        frame();
        for (const Command& t : app.ui.overlay_list.commands)
            if (harness::is_text(t)) shown.emplace_back(harness::command_text(app.ui.overlay_list, t));
        move(0, 0);
        return shown;
    }

    std::vector<std::string> toast_texts() {
        std::vector<std::string> out;
        for (const Toast_Note& n : toasts_take()) out.push_back(n.text);
        return out;
    }

    harness::Ui_Script script;
};

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        if (nl > at) out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

}  // namespace brenvik::changes_test
