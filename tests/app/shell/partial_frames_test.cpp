// Frames of the whole application drawn as the window draws them: each over
// the last one in the same pixels, redrawing only where it changed, with
// only that part sent to the screen, and now and then the frame before last
// drawn again as a blinking caret does. A long seeded run of interactions
// on real repositories (hover, clicks, menus, the shortcuts overlay, toasts,
// scrolling, typing, tabs, the resolver, themes, a resize, scales 1 and 2)
// checks after every frame that the window's pixels and the screen's equal
// the same paint lists drawn afresh into clean pixels, byte for byte.
#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../resolve/resolve_fixture.h"
#include "app/appearance.h"
#include "app/frame.h"
#include "app/keys/keymap.h"
#include "app/repo/history.h"
#include "app/tabs.h"
#include "app/resolve/merge_view.h"
#include "app/views/diff_doc.h"
#include "editor/platform/gfx/gfx.h"
#include "ui/overlay.h"

namespace brenvik {
namespace {

// The pixels of one window size and scale, as the window and the screen hold
// them, and the current and last frames drawn afresh.
struct Window_Pixels {
    i32 w = 0, h = 0;  // device pixels
    f32 scale = 1;
    std::vector<u32> window, screen, fresh, fresh_before;
    bool shown_any = false;    // the screen has had a whole frame
    bool has_before = false;  // fresh_before holds the frame before, drawn into the same window
};

struct Mismatch {
    i64 count = 0;
    i32 x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};

Mismatch compare(const std::vector<u32>& a, const std::vector<u32>& b, i32 w, i32 h) {
    Mismatch m;
    if (a == b) return m;
    for (i32 y = 0; y < h; ++y)
        for (i32 x = 0; x < w; ++x)
            if (a[usize(y) * usize(w) + usize(x)] != b[usize(y) * usize(w) + usize(x)]) {
                ++m.count;
                m.x0 = std::min(m.x0, x), m.y0 = std::min(m.y0, y);
                m.x1 = std::max(m.x1, x), m.y1 = std::max(m.y1, y);
            }
    return m;
}

class Partial_Frames : public harness::Ui_Thread {
protected:
    void SetUp() override {
        Ui_Thread::SetUp();
        app.theme = theme_palette(true);
        register_fonts(app.theme);
        // The real measuring, with the test's clock and clipboard.
        Ui_Procs p = measuring_procs();
        p.clipboard_set = [](void* u, std::string_view t) {
            static_cast<harness::Ui_Script*>(u)->clipboard.assign(t);
            return true;
        };
        p.clock = [](void* u) { return static_cast<harness::Ui_Script*>(u)->clock; };
        p.user = &script;
        init(app.ui, p, &app.theme);
        harness::load_config(app, config.path());
        theme_set(app, 2);
        app.sidebar_width = 250;
        app.ready = true;
        (void)toasts_take();
    }
    void TearDown() override {
        for (auto& t : tabs) {
            app.tab = t.get();
            merge_close(app);
        }
        Ui_Thread::TearDown();
    }

    // ---- drawing and checking -------------------------------------------------

    void use_window(f32 w, f32 h, f32 scale) {
        W = w, H = h;
        px.w = i32(w * scale), px.h = i32(h * scale), px.scale = scale;
        const usize n = usize(px.w) * usize(px.h);
        px.window.assign(n, 0);
        px.screen.assign(n, 0);
        px.fresh.assign(n, 0);
        px.fresh_before.assign(n, 0);
        px.shown_any = px.has_before = false;
    }

    // What the window sends to the screen: only the rect a frame changed.
    void show(const Pixel_Rect& r) {
        if (!px.shown_any) {
            px.screen = px.window;
            px.shown_any = true;
            return;
        }
        ASSERT_TRUE(r.x >= 0 && r.y >= 0 && r.w >= 0 && r.h >= 0 && r.x + r.w <= px.w && r.y + r.h <= px.h);
        for (i32 y = r.y; y < r.y + r.h; ++y)
            std::copy_n(px.window.begin() + i64(y) * px.w + r.x, r.w, px.screen.begin() + i64(y) * px.w + r.x);
    }

    void draw_fresh(std::vector<u32>& out) {
        std::fill(out.begin(), out.end(), 0u);
        cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(out.data()),
                                                                 CAIRO_FORMAT_RGB24, px.w, px.h, px.w * 4);
        EXPECT_TRUE(present_surface(s, px.scale, &app.ui.main_list, &app.ui.overlay_list));
        cairo_surface_destroy(s);
    }

    // The window's and the screen's pixels must be `want`; a difference is
    // reported once and then mended, so that later frames show their own.
    void expect_shows(const std::vector<u32>& want, const char* how) {
        for (auto* got : {&px.window, &px.screen}) {
            const Mismatch m = compare(*got, want, px.w, px.h);
            if (m.count == 0) continue;
            if (++mismatches > 20) {  // the count at the end says how many more
                *got = want;
                continue;
            }
            ADD_FAILURE() << (got == &px.window ? "window" : "screen") << " pixels " << how
                          << " differ from a fresh draw at " << step << " (frame " << frames << ", " << px.w << "x"
                          << px.h << " at " << px.scale << "): " << m.count << " pixels in x " << m.x0 << ".." << m.x1 << ", y " << m.y0 << ".."
                          << m.y1 << "; the frame redrew x " << last_changed.x << " y " << last_changed.y << " w "
                          << last_changed.w << " h " << last_changed.h;
            dump(*got, want, how);
            *got = want;
        }
    }

    // BRENVIK_DUMP_DIR, when set, receives both pictures of a difference.
    void dump(std::vector<u32> got, std::vector<u32> want, const char* how) {
        const char* dir = std::getenv("BRENVIK_DUMP_DIR");
        if (!dir) return;
        auto write = [&](std::vector<u32>& pixels, const char* what) {
            cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                                                     CAIRO_FORMAT_RGB24, px.w, px.h, px.w * 4);
            const std::string path =
                std::string(dir) + "/" + std::to_string(mismatches) + "-" + how + "-" + what + ".png";
            cairo_surface_write_to_png(s, path.c_str());
            cairo_surface_destroy(s);
        };
        write(got, "got");
        write(want, "want");
    }

    void check_frame() {
        Pixel_Rect changed;
        ASSERT_TRUE(present_pixels(px.window.data(), px.w, px.h, px.w * 4, px.scale, &app.ui.main_list,
                                   &app.ui.overlay_list, &changed));
        if (i64(changed.w) * changed.h < i64(px.w) * px.h) ++partial_frames;
        last_changed = changed;
        show(changed);
        std::swap(px.fresh, px.fresh_before);
        draw_fresh(px.fresh);
        expect_shows(px.fresh, "drawn in part");
        // The frame before drawn again, then this one, as a caret's blink does.
        if (px.has_before) {
            ASSERT_TRUE(present_earlier(px.window.data(), px.w, px.h, px.w * 4, px.scale, &changed));
            show(changed);
            expect_shows(px.fresh_before, "of the frame before, drawn again");
            ASSERT_TRUE(present_earlier(px.window.data(), px.w, px.h, px.w * 4, px.scale, &changed));
            show(changed);
            expect_shows(px.fresh, "drawn again after the frame before");
        }
        px.has_before = true;
    }

    // One frame as the paint callback draws it, checked.
    bool frame() {
        // Frames a little further apart than the window's: animations run
        // through in fewer of them.
        script.clock += 1.0 / 30;
        const bool more = app_frame(W, H);
        ++frames;
        check_frame();
        app.temp.release();
        return more;
    }
    // Frames while the program asks for them, running what workers post,
    // until it is idle and `ready` holds.
    void settle(const std::function<bool()>& ready = [] { return true; }) {
        for (int n = 0; n < 400; ++n) {
            harness::run_posted();
            const long long before = harness::posted_run_count();
            bool more = frame();
            if (!more && ready()) return;
            if (!more) {
                ASSERT_TRUE(harness::pump_until([&] { return harness::posted_run_count() > before || ready(); },
                                                std::chrono::seconds(30)))
                    << "nothing came at " << step;
            }
        }
        FAIL() << "never settled at " << step;
    }

    // ---- input ----------------------------------------------------------------

    void move(f32 x, f32 y) {
        app.ui.mouse = Point{x, y};
        frame();
    }
    void click(f32 x, f32 y, int slot = 0) {
        app.ui.mouse = Point{x, y};
        app.ui.mouse_down[slot] = app.ui.mouse_pressed[slot] = true;
        app.ui.click_count = 1;
        frame();
        app.ui.mouse_down[slot] = false;
        app.ui.mouse_released[slot] = true;
        frame();
    }
    void wheel(f32 x, f32 y, f32 dy) {
        app.ui.mouse = Point{x, y};
        app.ui.wheel.dy += dy;
        frame();
    }
    void key(Key k, Mods mods = 0) {
        app.ui.keys.push_back(Key_Event{k, mods, 0});
        frame();
    }
    void type(std::string_view text) {
        for (char c : text) {
            app.ui.text.push_back(c);
            frame();
        }
    }
    // Caret blinks: the clock jumps to each turn the frame asks for.
    void blink(int turns) {
        for (int i = 0; i < turns && app.ui.redraw_at > 0; ++i) {
            script.clock = std::max(script.clock, app.ui.redraw_at);
            frame();
        }
    }
    // The middle of the first text shown that starts with `prefix`, where a
    // click lands on it.
    std::optional<Point> where(std::string_view prefix) {
        for (const Paint_List* l : {&app.ui.overlay_list, &app.ui.main_list})
            for (const Command& c : l->commands)
                if (harness::is_text(c) && harness::command_text(*l, c).starts_with(prefix))
                    return Point{c.origin.x + 6, c.origin.y + 7};
        return std::nullopt;
    }
    bool click_on(std::string_view prefix, int slot = 0) {
        std::optional<Point> at = where(prefix);
        EXPECT_TRUE(at) << "no \"" << prefix << "\" shown at " << step;
        if (!at) return false;
        click(at->x, at->y, slot);
        return true;
    }
    // Every text of the overlay (an open menu's items) hovered in turn.
    void hover_overlay_texts() {
        std::vector<Point> at;
        for (const Command& c : app.ui.overlay_list.commands)
            if (harness::is_text(c)) at.push_back(Point{c.origin.x + 4, c.origin.y + 6});
        for (const Point& p : at) move(p.x, p.y);
    }
    // Seeded wandering: the pointer over random places, now and then a wheel
    // turn there; no clicks, which could start anything.
    void wander(std::mt19937& rng, int moves) {
        std::uniform_real_distribution<f32> x(0, W), y(0, H);
        for (int i = 0; i < moves; ++i) {
            const f32 px_ = x(rng), py_ = y(rng);
            if (rng() % 5 == 0)
                wheel(px_, py_, f32(int(rng() % 7) - 3));
            else
                move(px_, py_);
        }
        settle();
    }
    bool diff_settled(Diff_Target target) {
        Diff_Slot& s = diff_slot(*app.tab, target);
        return !s.requested_any || (s.doc && s.doc->generation == s.generation);
    }

    // ---- repositories --------------------------------------------------------

    // History with branches, a merge, long subjects and bodies, tags; local
    // changes with long lines, staged and unstaged.
    void make_history(const testkit::Git_Repo& repo) {
        std::string lines;
        for (int i = 0; i < 60; ++i)
            lines += "line " + std::to_string(i) + " of the file, " + std::string(size_t(i % 7) * 23, 'x') + "\n";
        repo.write("src/long.txt", lines);
        repo.commit("Start");
        for (int i = 0; i < 24; ++i) {
            repo.write("notes/n" + std::to_string(i % 5) + ".txt", std::to_string(i) + "\n");
            std::string msg = "Change number " + std::to_string(i);
            if (i % 4 == 1)
                msg += " with a subject long enough that the history list has to cut it somewhere near the end";
            if (i % 3 == 0)
                msg += "\n\nA body that runs on for a while, explaining why this change was made in more words than "
                       "fit on one line of the details panel.\n\nA second paragraph.";
            repo.commit(msg);
            if (i == 10) repo.git("tag v1.0");
        }
        repo.git("switch -q -c feature/wide");
        for (int i = 0; i < 3; ++i)
            repo.commit_file("feature.txt", std::to_string(i) + "\n", "Feature step " + std::to_string(i));
        repo.git("switch -q main");
        repo.commit_file("main.txt", "m\n", "Main moves on");
        repo.git("merge -q --no-ff feature/wide -m 'Merge branch feature/wide'");
        repo.git("branch topic HEAD~3");
        std::string changed = lines;
        changed.replace(changed.find("line 7"), 6,
                        "LINE 7 changed, and made much longer than the pane is wide: " + std::string(160, 'y'));
        changed += "an added line at the end\n";
        repo.write("src/long.txt", changed);
        repo.write("staged.txt", "staged text\n");
        repo.git("add staged.txt");
        repo.write("untracked file with a long name to cut.txt", "new\n");
    }

    testkit::Temp_Dir config{"brenvik-partial"};
    harness::Ui_Script script;
    f32 W = 0, H = 0;
    Window_Pixels px;
    Pixel_Rect last_changed;
    std::string step;
    int frames = 0, partial_frames = 0, mismatches = 0;
};

TEST_F(Partial_Frames, EveryFrameDrawnInPartEqualsItDrawnAfresh) {
    testkit::Git_Repo repo, conflicted;
    make_history(repo);
    make_conflict(conflicted, {Sides{"c.txt", "a\nb\nc\n", "a\nours\nc\n", "a\ntheirs\nc\n"}});
    Tab* tab = open_tab(repo.path());
    refresh_request(app);
    std::mt19937 rng(20);
    auto loaded = [&] { return tab->snapshot && tab->history && tab->history->done && !tab->history_loading; };
    use_window(1200, 800, 1);
    step = "start";
    settle(loaded);

    step = "history rows hovered and away";
    for (f32 y = 100; y < 500; y += 13) move(700, y);
    move(1190, 790);
    step = "history rows selected";
    for (const char* subject : {"Change number 18", "Merge branch", "Change number 21", "Feature step 1"}) {
        if (!click_on(subject)) continue;
        settle([&] { return tab->commit_view && tab->commit_view->requested_id == tab->details_request &&
                            diff_settled(Diff_Target::Commit); });
    }
    step = "history scrolled";
    for (int i = 0; i < 6; ++i) wheel(700, 300, -1.5f);
    for (int i = 0; i < 4; ++i) wheel(700, 300, 2);
    settle();
    step = "details scrolled";
    for (int i = 0; i < 4; ++i) wheel(900, 650, -1);
    settle();
    step = "commit menu";
    if (click_on("Change number 9", 1)) {
        for (int i = 0; i < 3; ++i) frame();
        hover_overlay_texts();
        key(Key::Escape);
        settle();
    }
    step = "shortcuts overlay";
    action_run(app, Action::Shortcuts_Help);
    settle();
    wander(rng, 10);
    key(Key::Escape);
    settle();
    step = "wandering over the history";
    wander(rng, 40);

    step = "a long toast";
    push_toast(app.ui, Toast_Kind::Error,
               "Fetch failed: fatal: 'nowhere' does not appear to be a git repository. fatal: Could not read from "
               "remote repository. Please make sure you have the correct access rights and the repository exists.",
               1.5);
    for (int n = 0; n < 300 && frame(); ++n) {
    }
    settle();

    step = "local changes";
    action_run(app, Action::Show_Changes);
    settle([&] { return diff_settled(Diff_Target::Changes); });
    for (const char* file : {"long.txt", "staged.txt", "untracked file"}) {
        if (!click_on(file)) continue;
        settle([&] { return diff_settled(Diff_Target::Changes); });
    }
    click_on("long.txt");
    settle([&] { return diff_settled(Diff_Target::Changes); });
    step = "diff scrolled";
    for (int i = 0; i < 5; ++i) wheel(800, 400, -2);
    for (int i = 0; i < 3; ++i) wheel(800, 400, 1);
    settle();
    step = "commit message typed, blinking, cleared";
    action_run(app, Action::Focus_Message);
    settle();
    type("Fix the thing");
    settle();
    blink(4);
    for (int i = 0; i < 5; ++i) key(Key::Backspace);
    blink(2);
    app.ui.keys.push_back(Key_Event{Key::Char, kModCtrl, 'a'});
    frame();
    key(Key::Backspace);
    settle();
    blink(3);
    step = "wandering over local changes";
    wander(rng, 40);

    step = "the settings and home screens";
    action_run(app, Action::Settings);
    settle();
    wander(rng, 10);
    action_run(app, Action::Settings);
    settle();
    action_run(app, Action::Home);
    settle();
    wander(rng, 10);
    tab_activate(app, 0);
    settle();

    step = "theme switched";
    theme_set(app, 1);
    settle();
    wander(rng, 15);
    action_run(app, Action::Show_History);
    settle();
    wander(rng, 15);

    step = "a second tab, in a merge";
    Tab* other = open_tab(conflicted.path());
    refresh_request(app);
    settle([&] { return other->snapshot && !other->refresh_in_flight && other->history && other->history->done; });
    step = "the resolver";
    merge_open(app, "c.txt");
    settle([&] { return other->merge && !other->merge->loading; });
    wander(rng, 30);
    key(Key::Down);
    blink(3);
    settle();
    step = "back to the first tab";
    action_run(app, Action::Prev_Tab);
    settle();
    wander(rng, 15);

    step = "resized";
    use_window(900, 620, 1);
    settle();
    wander(rng, 20);
    step = "minimum size";
    use_window(800, 500, 1);
    settle();
    wander(rng, 15);

    step = "scale 2";
    use_window(1000, 640, 2);
    theme_set(app, 2);
    settle();
    for (f32 y = 110; y < 400; y += 19) move(600, y);
    click_on("Change number 2");
    settle([&] { return tab->commit_view && tab->commit_view->requested_id == tab->details_request; });
    for (int i = 0; i < 3; ++i) wheel(600, 300, -1);
    settle();
    if (click_on("Change number", 1)) {
        for (int i = 0; i < 3; ++i) frame();
        hover_overlay_texts();
        key(Key::Escape);
        settle();
    }
    push_toast(app.ui, Toast_Kind::Info, "Copied 0123456", 0.5);
    for (int n = 0; n < 100 && frame(); ++n) {
    }
    wander(rng, 25);

    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(partial_frames, frames / 2) << "most frames should be drawn in part";
    RecordProperty("frames", frames);
}

}  // namespace
}  // namespace brenvik
