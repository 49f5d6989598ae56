// The dialogs driven as a user drives them: an App without a window whose UI
// context measures text with a fake measurer, frames drawn one by one with
// the keys, text and clicks of each frame, and tabs on real repositories
// whose operations run on the real job workers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dialogs/dialog.h"
#include "app/repo/jobs.h"
#include "app/repo/refresh.h"
#include "app/repo/snapshot.h"
#include "app/toast.h"
#include "harness.h"
#include "testkit.h"
#include "ui_harness.h"

namespace brenvik::dialog_test {

using testkit::Git_Repo;

class Dialog_Test : public harness::Ui_Thread {
protected:
    void SetUp() override {
        Ui_Thread::SetUp();
        Ui_Procs p;
        p.text_width = [](void*, u8, std::string_view t) { return test::kCharWidth * f32(t.size()); };
        p.text_x_at = [](void*, u8, std::string_view t, i64 off) {
            return test::kCharWidth * f32(std::clamp<i64>(off, 0, i64(t.size())));
        };
        p.text_offset_at = [](void*, u8, std::string_view t, f32 x) {
            return std::clamp<i64>(i64(x / test::kCharWidth + 0.5f), 0, i64(t.size()));
        };
        p.font_line_height = [](void*, u8) { return test::kLineHeight; };
        p.clock = [](void* u) { return static_cast<Dialog_Test*>(u)->clock; };
        p.user = this;
        init(app.ui, p, &app.theme);
        dialog_hooks = Dialog_Hooks{};
    }
    void TearDown() override {
        dialog_close();
        dialog_hooks = Dialog_Hooks{};
        Ui_Thread::TearDown();
    }

    // A tab on the repository with its first snapshot loaded.
    Tab* open_repo(const Git_Repo& repo) {
        Tab* tab = open_tab(repo.path());
        refresh(tab);
        return tab;
    }
    void refresh(Tab* tab) {
        refresh_request(app);
        EXPECT_TRUE(harness::pump_until([&] { return !tab->refresh_in_flight && tab->snapshot; }));
    }

    // One frame: `before` runs after the frame began (a view opening a
    // dialog), then the dialog draws.
    void frame(const std::function<void()>& before = {}) {
        clock += 0.1;  // long steps: the panel settles in a few frames
        begin_frame(app.ui, 1000, 800);
        if (before) before();
        draw_dialog(app);
        end_frame(app.ui);
        app.temp.release();
    }
    // Opens a dialog between frames and lets its panel settle.
    void open(Dialog_Kind kind, std::string_view subject = {}) {
        dialog_open(kind, subject, false, false);
        settle();
    }
    void settle() {
        for (int i = 0; i < 6; ++i) frame();
    }

    // Types into the focused input; one more frame lets the dialog draw
    // what follows from the new text.
    void type(std::string_view text) {
        app.ui.text += text;
        frame();
        frame();
    }
    void key(Key k, Mods mods = 0, i32 rune = 0) {
        app.ui.keys.push_back(Key_Event{k, mods, rune});
        frame();
    }
    // Replaces the text of the focused input.
    void retype(std::string_view text) {
        key(Key::Char, kModCtrl, 'a');
        type(text);
    }
    // Clicks the last text drawn with exactly this label (a button's label
    // comes after a title of the same words), then draws one more frame;
    // false when it is not drawn.
    bool click(std::string_view label, i64 clicks = 1) {
        std::optional<Point> at = place_of(label);
        if (!at) return false;
        press_at(*at, clicks, clicks);
        return true;
    }
    // Presses and releases at a point: the `clicks`-th press of a count, of
    // which the last `presses` land in this frame (the earlier ones came in
    // frames before).
    void press_at(Point at, i64 clicks = 1, i64 presses = 1) {
        app.ui.mouse = at;
        app.ui.mouse_pressed[0] = true;
        app.ui.mouse_released[0] = true;
        app.ui.click_count = clicks;
        app.ui.presses = presses;
        frame();
        frame();  // drawn with what the click changed
    }
    // Where the last text drawn with exactly this label is clicked.
    std::optional<Point> place_of(std::string_view label) const {
        const Command* found = nullptr;
        for (const Command& c : app.ui.overlay_list.commands)
            if ((c.kind == Command_Kind::Text || c.kind == Command_Kind::Text_Box) &&
                test::command_text(app.ui.overlay_list, c) == label)
                found = &c;
        if (!found) return std::nullopt;
        return Point{found->origin.x + std::min(found->width, 60.0f) / 2, found->origin.y + 4};
    }
    // Drawn as one text, or wrapped over rows that give it back joined.
    bool shows(std::string_view text) const {
        if (test::find_text(app.ui.overlay_list, text)) return true;
        const Paint_List& list = app.ui.overlay_list;
        for (i32 i = 0; i < list.commands.count; ++i)
            if (std::optional<Drawn_Run> run = run_at(i); run && run->text.starts_with(text)) {
                std::string joined;
                for (const Command* row : run->rows) {
                    joined += test::command_text(list, *row);
                    if (joined == text) return true;
                }
            }
        return false;
    }
    // A text drawn in rows: the row at command `i` and those below it that
    // go on from it (the same left edge, one line further down each).
    struct Drawn_Run {
        std::string text;
        std::vector<const Command*> rows;
    };
    std::optional<Drawn_Run> run_at(i32 i) const {
        const Paint_List& list = app.ui.overlay_list;
        auto is_text = [](const Command& c) {
            return c.kind == Command_Kind::Text || c.kind == Command_Kind::Text_Box;
        };
        if (i < 0 || i >= list.commands.count || !is_text(list.commands[i])) return std::nullopt;
        Drawn_Run run;
        const Command* last = nullptr;
        for (i32 k = i; k < list.commands.count; ++k) {
            const Command& c = list.commands[k];
            if (!is_text(c)) continue;
            if (last && !(c.origin.x == last->origin.x && c.origin.y == last->origin.y + test::kLineHeight)) break;
            run.text += test::command_text(list, c);
            run.rows.push_back(&c);
            last = &c;
        }
        return run;
    }
    // The first run of rows that, joined, begins with `start`.
    std::optional<Drawn_Run> run_from(std::string_view start) const {
        for (i32 i = 0; i < app.ui.overlay_list.commands.count; ++i)
            if (std::optional<Drawn_Run> run = run_at(i); run && run->text.starts_with(start)) return run;
        return std::nullopt;
    }
    Dialog_Kind kind() const { return app.dialog.kind; }

    // Waits until the submitted writes, a remote operation and the refreshes
    // after them are done; returns the toasts shown meanwhile, one a line,
    // as "ok: text" or "error: text".
    std::string finish(Tab* tab) {
        std::string all;
        auto take = [&] {
            for (const Toast_Note& n : toasts_take())
                all += (n.kind == Toast_Kind::Error ? "error: " : n.kind == Toast_Kind::Success ? "ok: " : "info: ") +
                       n.text + "\n";
        };
        EXPECT_TRUE(harness::pump_until([&] {
            take();
            return pending_writes() == 0 && !tab->remote.running && !tab->refresh_in_flight;
        }));
        take();
        return all;
    }

    f64 clock = 1.0;
};

// A bare repository as "origin" of `repo`, with main pushed and tracked.
struct With_Remote {
    Git_Repo bare{testkit::Repo_Options{.bare = true}};
    explicit With_Remote(const Git_Repo& repo) {
        repo.git("remote add origin " + testkit::shq(bare.path()));
        repo.git("push -q -u origin main");
    }
    std::string remote_ref(const std::string& ref) const {
        testkit::Sh_Result r = bare.git_try("rev-parse -q --verify " + ref);
        return r.code == 0 ? r.out.substr(0, 40) : std::string();
    }
};

}  // namespace brenvik::dialog_test
