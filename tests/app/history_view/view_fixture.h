// What the history view and commit details suites share: the UI-thread
// stand-in with a scripted UI context, frames drawn into it, and tabs on real
// repositories loaded through the real refresh and history load.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/repo/history.h"
#include "app/repo/refresh.h"
#include "app/tab.h"
#include "core/arena.h"
#include "core/format.h"
#include "core/utf8.h"
#include "harness.h"
#include "testkit.h"
#include "ui/overlay.h"
#include "ui/ui.h"

namespace brenvik::test {

inline Object_Id oid(std::string_view hex) { return parse_oid(trim(hex)).id; }
inline std::string short_id(std::string_view hex) { return std::string(trim(hex).substr(0, 7)); }

class View_Test : public harness::Ui_Thread {
protected:
    void SetUp() override {
        Ui_Thread::SetUp();
        harness::ui_init_scripted(app, script);
    }

    // One frame drawing `draw`, as the application's frame does around it.
    void frame(const std::function<void()>& draw) {
        script.clock += 1.0 / 60.0;
        begin_frame(app.ui, width, height);
        draw();
        draw_tooltip(app.ui);
        draw_toasts(app.ui);
        end_frame(app.ui);
        app.temp.release();
    }
    // Bytes of the frame's arena that `draw` takes in one frame: from a byte
    // taken before it to one taken after (the arena hands out its buffer in
    // order); a draw that ran past the buffer took all of it.
    i64 arena_used(const std::function<void()>& draw) {
        i64 used = 0;
        frame([&] {
            std::pmr::memory_resource* temp = app.temp.resource();
            const auto before = reinterpret_cast<uintptr_t>(temp->allocate(1, 1));
            draw();
            const auto after = reinterpret_cast<uintptr_t>(temp->allocate(1, 1));
            used = after >= before && after - before < kArenaBlock ? i64(after - before) : i64(kArenaBlock);
        });
        return used;
    }
    // Points `count` branches ("crowd/b<i>") and as many other refs (a
    // mirror's pull refs, never drawn) at `commit`, in one go.
    static void crowd(const testkit::Git_Repo& repo, std::string_view commit, int count) {
        std::string lines;
        for (int i = 0; i < count; ++i) {
            lines += format("create refs/heads/crowd/b%d %s\n", i, trim(commit));
            lines += format("create refs/pull/%d/head %s\n", i, trim(commit));
        }
        testkit::write_file(repo.join(".git/crowd.txt"), lines);
        testkit::sh_ok("git update-ref --stdin < .git/crowd.txt && rm .git/crowd.txt", repo.path());
    }
    // A left click at (x, y): the press in one frame, the release in the next.
    void click(f32 x, f32 y, const std::function<void()>& draw, int button = 0) {
        app.ui.mouse = Point{x, y};
        app.ui.mouse_down[button] = app.ui.mouse_pressed[button] = true;
        app.ui.click_count = 1;
        frame(draw);
        app.ui.mouse_down[button] = false;
        app.ui.mouse_released[button] = true;
        frame(draw);
    }
    void key(Key k, const std::function<void()>& draw) {
        app.ui.keys.push_back(Key_Event{k, 0, 0});
        frame(draw);
    }

    // Refreshes the tab and runs completions until its History is loaded and
    // the details of the selected commit have arrived.
    void load(Tab* tab) {
        app.tab = tab;
        refresh_request(app);
        ASSERT_TRUE(harness::pump_until([&] {
            return !tab->refresh_in_flight && tab->history && tab->history->done && !tab->history_loading;
        }));
        ASSERT_TRUE(wait_details(tab, tab->history_id));
    }
    // Runs completions until the tab's details show `id`.
    bool wait_details(Tab* tab, const Object_Id& id) {
        return harness::pump_until([&] { return tab->commit_view && tab->commit_view->requested_id == id; });
    }
    // Runs whatever arrives for a while (results that must be dropped).
    void drain(int ms) {
        harness::pump_until([] { return false; }, std::chrono::milliseconds(ms));
    }
    i64 row_of(const Tab* tab, std::string_view hex) {
        for (i64 i = 0; tab->history && i < tab->history->count; ++i)
            if (history_entry(*tab->history, i).commit.id == oid(hex)) return i;
        return -1;
    }

    // The texts of one paint list, in order.
    std::vector<std::string> texts(const Paint_List& list) const {
        std::vector<std::string> out;
        for (const Command& c : list.commands)
            if (harness::is_text(c)) out.emplace_back(text_of(list, c));
        return out;
    }
    static std::string_view text_of(const Paint_List& list, const Command& c) { return harness::command_text(list, c); }
    // The first text command showing exactly `s`, or null.
    static const Command* find_text(const Paint_List& list, std::string_view s) {
        for (const Command& c : list.commands)
            if (harness::is_text(c) && text_of(list, c) == s) return &c;
        return nullptr;
    }
    bool shows(std::string_view s) const { return find_text(app.ui.main_list, s) != nullptr; }

    harness::Ui_Script script;  // the clock and the clipboard
    f32 width = 1200, height = 800;
};

}  // namespace brenvik::test
