// One frame: `app_frame` finishes the previous frame's work (retired
// snapshots, handing the workspace save to its writer), then draws the tab
// bar and the content (settings, home screen or the current tab's
// repository view: header, sidebar, main pane, or the panel of a tab still
// opening or that did not open), tooltips and toasts. The window callbacks
// record input into the UI context for the next frame and draw the paint
// lists with the renderer; a 16 ms one-shot timer asks for the next frame
// while one is needed, a timer at the time a frame asked for (a blinking
// caret) otherwise, and an idle program draws nothing.
// A blink turn with nothing else going on draws the frame of two turns
// before again rather than recording it.
#include "app/frame.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "app/appearance.h"
#include "app/dialogs/dialog.h"
#include "app/home/home_screen.h"
#include "app/home/update.h"
#include "app/keys/keymap.h"
#include "app/repo/history.h"
#include "app/repo/ops.h"
#include "app/repo/refresh.h"
#include "app/repo/remote.h"
#include "app/repo/snapshot.h"
#include "app/repo/unanswered.h"
#include "app/repo/watch.h"
#include "app/resolve/resolver.h"
#include "app/settings/settings.h"
#include "app/sidebar/sidebar.h"
#include "app/tab.h"
#include "app/tabs.h"
#include "app/views/changes.h"
#include "app/views/commit_details.h"
#include "app/views/history_view.h"
#include "app/toast.h"
#include "core/format.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"
#include "editor/core/elog/startup_trace.h"
#include "editor/platform/gfx/gfx.h"
#include "git/cmd.h"
#include "ui/icons.h"
#include "ui/overlay.h"
#include "ui/scroll.h"
#include "ui/widgets.h"

namespace brenvik {
namespace {

constexpr f32 kHeaderHeight = 52;
constexpr u32 kSaveRetryMs = 2000;
constexpr u32 kProgressFrameMs = 100;  // about ten frames a second

// The earliest wake-up armed for a frame (0: none), its arming, and whether
// it is a caret's blink turn; a timer superseded by an earlier one does
// nothing when it fires.
f64 g_wake_due = 0;
u64 g_wake_seq = 0;
bool g_wake_turn = false;

// Blinking without recording. While nothing but a caret's blink wakes the
// program (no input, no posted work, no paint asked for by anything else),
// the picture only alternates between the blink's two frames, so each turn
// draws again the frame of two turns before instead of recording it anew.
// The two frames of such a run are recorded once, and again every few
// seconds, so that what changes with time alone (a relative date) never
// stays stale for long. A turn drawn late may have missed one, so it is
// recorded.
struct Blink_Run {
    bool woken = false;        // the coming paint is a turn's, asked for by nothing else
    f64 due = 0;               // the turn it was woken for
    u64 requests_at_tick = 0;  // the window's paint requests once the turn asked for it
    u64 requests_after_frame = 0;
    f64 half = 0;              // time between two turns, as the run's last recorded turn asked
    bool last_on_time = false; // the last frame was a turn drawn on time
    u64 frame = 0;             // frames drawn so far
    u64 run_start = 0;         // the first frame since anything but time changed
    f64 recorded_at = -1e9;    // when a frame was last recorded
};
Blink_Run g_blink;
constexpr f64 kTurnLate = 0.1;   // seconds after its time that a turn counts as late
constexpr f64 kRecordEvery = 5;  // seconds a run draws frames again before recording anew
bool g_save_retry_armed = false;
// The header label last written to the log, per tab, so that the log shows
// what the header drew without a line per frame.
i64 g_logged_tab = 0;
std::string g_logged_label;
// The same for the panel of a tab whose repository did not open.
i64 g_logged_panel_tab = 0;
std::string_view g_logged_panel;

void _tick(void* data) {
    if (reinterpret_cast<uintptr_t>(data) != g_wake_seq) return;
    g_blink.woken = g_wake_turn && window::paint_requests() == g_blink.requests_after_frame;
    g_blink.due = g_wake_due;
    g_wake_due = 0;
    window::request_redraw();
    g_blink.requests_at_tick = window::paint_requests();
}

// Arms a frame at `due` (seconds on the UI clock) unless one at least as
// early is armed; `turn` when it is a blinking caret's.
void _wake_at(f64 due, bool turn) {
    if (g_wake_due > 0 && g_wake_due <= due + 0.001) return;
    const f64 now = now_seconds();
    g_wake_due = due;
    g_wake_turn = turn;
    ++g_wake_seq;
    // A millisecond more, so the frame never comes before the time asked for.
    const f64 ms = std::clamp(std::ceil((due - now) * 1000) + 1, 1.0, 3.6e6);
    window::after(u32(ms), _tick, reinterpret_cast<void*>(uintptr_t(g_wake_seq)));
}

void _save_retry(void*) {
    g_save_retry_armed = false;
    window::request_redraw();
}

Frame_Times g_times;
bool g_first_shown = false;
bool g_first_paint = false;  // the window's first frame is being recorded

f64 _ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<f64, std::milli>(b - a).count();
}

bool _draw_earlier(void*, void* pixels, i32 width, i32 height, i32 stride, f32 scale, window::Pixel_Area* changed) {
    const auto start = std::chrono::steady_clock::now();
    Pixel_Rect drawn;
    const bool ok = present_earlier(pixels, width, height, stride, scale, &drawn);
    *changed = {drawn.x, drawn.y, drawn.w, drawn.h};
    g_times.raster_ms += _ms_between(start, std::chrono::steady_clock::now());
    g_times.changed_pixels = i64(drawn.w) * i64(drawn.h);
    return ok;
}

bool _draw_pixels(void* user, void* pixels, i32 width, i32 height, i32 stride, f32 scale,
                  window::Pixel_Area* changed) {
    App& app = *static_cast<App*>(user);
    const auto start = std::chrono::steady_clock::now();
    Pixel_Rect drawn;
    const bool ok =
        present_pixels(pixels, width, height, stride, scale, &app.ui.main_list, &app.ui.overlay_list, &drawn);
    *changed = {drawn.x, drawn.y, drawn.w, drawn.h};
    g_times.raster_ms += _ms_between(start, std::chrono::steady_clock::now());
    g_times.changed_pixels = i64(drawn.w) * i64(drawn.h);
    return ok;
}

window::Cursor_Kind _window_cursor(Cursor_Kind kind) {
    switch (kind) {
        case Cursor_Kind::IBeam: return window::Cursor_Kind::IBeam;
        case Cursor_Kind::Hand: return window::Cursor_Kind::Hand;
        case Cursor_Kind::Size_WE: return window::Cursor_Kind::Size_WE;
        case Cursor_Kind::Size_NS: return window::Cursor_Kind::Size_NS;
        case Cursor_Kind::Arrow: break;
    }
    return window::Cursor_Kind::Arrow;
}

// The window's keys by name; None and Menu have no toolkit key.
bool _toolkit_key(window::Key in, Key& out) {
    using W = window::Key;
    switch (in) {
        case W::Char: out = Key::Char; return true;
        case W::Escape: out = Key::Escape; return true;
        case W::Enter: out = Key::Enter; return true;
        case W::Backspace: out = Key::Backspace; return true;
        case W::Tab: out = Key::Tab; return true;
        case W::Delete: out = Key::Delete; return true;
        case W::Insert: out = Key::Insert; return true;
        case W::Left: out = Key::Left; return true;
        case W::Right: out = Key::Right; return true;
        case W::Up: out = Key::Up; return true;
        case W::Down: out = Key::Down; return true;
        case W::Home: out = Key::Home; return true;
        case W::End: out = Key::End; return true;
        case W::Page_Up: out = Key::Page_Up; return true;
        case W::Page_Down: out = Key::Page_Down; return true;
        case W::F1: out = Key::F1; return true;
        case W::F2: out = Key::F2; return true;
        case W::F3: out = Key::F3; return true;
        case W::F4: out = Key::F4; return true;
        case W::F5: out = Key::F5; return true;
        case W::F6: out = Key::F6; return true;
        case W::F7: out = Key::F7; return true;
        case W::F8: out = Key::F8; return true;
        case W::F9: out = Key::F9; return true;
        case W::F10: out = Key::F10; return true;
        case W::F11: out = Key::F11; return true;
        case W::F12: out = Key::F12; return true;
        case W::None:
        case W::Menu: break;
    }
    return false;
}

// Window buttons 1 left, 3 right, 2 middle; toolkit slots 0, 1, 2.
int _button_slot(i32 button) {
    switch (button) {
        case 1: return 0;
        case 3: return 1;
        case 2: return 2;
        default: return -1;
    }
}

std::string_view _plural(i64 n) { return n == 1 ? "" : "s"; }

// The pointer as the previous frame saw it, to tell a frame that moved it.
Point g_last_mouse{-1e9f, -1e9f};

// Input reaches the frame before anything is drawn, but much of it is handled
// after the part of the picture it changes was drawn: keyboard actions run
// after every view, the sidebar moves its focus after its rows, dialogs and
// menus act after the panes behind them, a splitter moves after the pane it
// sizes. A frame that had any input is therefore followed by one more, which
// draws the result without waiting for further input.
bool _frame_has_input(const Ui_Context& ui) {
    bool any = !ui.keys.empty() || !ui.text.empty() || ui.paste_ready || ui.wheel.dx != 0 || ui.wheel.dy != 0;
    for (int b = 0; b < 3; ++b) any = any || ui.mouse_pressed[b] || ui.mouse_released[b];
    return any || ui.mouse.x != g_last_mouse.x || ui.mouse.y != g_last_mouse.y;
}

// ---- the repository view ------------------------------------------------------------

// The running write of the tab that its header shows, once it has run a
// moment (a stage passes unseen): any but the commit that the commit box
// shows itself.
Running_Op _header_write(const Tab& tab) {
    const Running_Op write = op_running_of(tab.id);
    if (write.serial == 0 || (tab.view == View_Mode::Local_Changes && write.serial == tab.changes.commit_serial))
        return {};
    if (write.ran_ms < ops_wait_notice_ms()) {
        window::request_redraw_within(u32(ops_wait_notice_ms() - write.ran_ms));
        return {};
    }
    return write;
}

// The header's status line for work that may never end: what runs (after
// a spinner when `spin`), right-aligned before a Stop button at the right
// end. True when Stop was clicked.
bool _busy_line(App& app, Rect r, std::string_view text, Color colour, bool spin, std::string_view stop_id,
                std::string_view stop_tip) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const f32 stop_w = std::min(r.w, std::max(60.0f, button_width(ui, "Stop", Icon::None, Button_Style::Normal)));
    const Rect stop{r.x + r.w - stop_w, r.y + std::max(r.h - 28, 0.0f) / 2, stop_w, std::min(r.h, 28.0f)};
    const f32 spin_w = spin ? 20.0f : 0.0f;
    const f32 room = std::max(stop.x - 8 - r.x - spin_w, 0.0f);
    const f32 text_w = std::min(ui_text_width(ui, th.font_small, text), room);
    const f32 text_x = stop.x - 8 - text_w;
    text_fit(ui, Rect{text_x, r.y, text_w, r.h}, text, colour, th.font_small, Align::Right);
    if (spin && room > 0) progress_spinner(ui, text_x - 10, r.y + r.h / 2, 6, th.text_muted);
    return button(ui, "Stop", stop, Button_Style::Normal, Icon::None, true, stop_id, stop_tip, 0);
}

void _draw_header(App& app, Tab& tab, Rect area) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const f32 W = area.w, y = area.y, hh = area.h;
    const f32 inner = std::max(hh - 12, 0.0f);
    const f32 g = y + 6 + (inner - 18) / 2;
    const f32 n = std::min(sidebar_drawn_width(app) - 18, std::max(W - 24, 0.0f));
    const Status_Snapshot* snap = tab.snapshot;
    const bool snap_ok = snap && snap->ok;

    if (W > 0 && hh > 0) {
        fill_gradient(ui.list, area, th.raised, th.bar, 0);
        fill_rect(ui.list, 0, y + hh - 1, W, 1, th.border_strong);
    }
    const Point folder[] = {{15.6875f, g + 3.375f}, {20.75f, g + 3.375f}, {22.4375f, g + 5.4f},
                            {30.3125f, g + 5.4f},   {30.3125f, g + 14.625f}, {15.6875f, g + 14.625f}};
    polyline(ui.list, th.accent, 1.6875f, true, folder);
    text_fit(ui, Rect{40, y + 7, std::max(n - 28, 0.0f), 20}, utf8_shown_line(tab.name, app.temp.resource()), th.text,
             th.font_ui_semibold, Align::Left);

    const Header_Label parts = header_label_parts(snap);
    const std::string label = parts.head + parts.tail;
    draw_icon(ui, Rect{40, y + 27, 14, 18}, Icon::Branch, th.text_secondary, 12);
    {
        // The operation's state and the counts say what the user must know
        // now; a long branch name is what gives way.
        const f32 room = std::max(n - 44, 0.0f);
        const std::string_view head = utf8_shown_line(parts.head, app.temp.resource());
        const f32 tail_w = parts.tail.empty() ? 0 : std::min(ui_text_width(ui, th.font_small, parts.tail), room);
        const f32 head_w = std::min(ui_text_width(ui, th.font_small, head), room - tail_w);
        text_fit(ui, Rect{56, y + 26, head_w, 20}, head, th.text_secondary, th.font_small, Align::Left);
        if (!parts.tail.empty())
            text_fit(ui, Rect{56 + head_w, y + 26, room - head_w, 20}, parts.tail, th.text_secondary, th.font_small,
                     Align::Left);
    }
    if (g_logged_tab != tab.id || g_logged_label != label) {
        g_logged_tab = tab.id;
        g_logged_label = label;
        logf(Log_Level::Debug, "frame", "header tab %d %q", tab.id, label);
    }

    // Buttons, left to right in the inner band.
    i64 ahead = snap_ok && snap->has_ahead_behind ? snap->ahead : 0;
    i64 behind = snap_ok && snap->has_ahead_behind ? snap->behind : 0;
    const bool remote_idle = !tab.remote.running;
    f32 bx = n + 12, rest = std::max(std::max(W - 24, 0.0f) - n, 0.0f);
    auto take = [&](f32 want) {
        f32 v = std::min(rest, want);
        Rect r{bx, y + 6, v, inner};
        bx += v;
        rest -= v;
        return r;
    };
    auto gap = [&](f32 want) { take(want); };

    // The buttons do what their actions do; the tooltips name their chords.
    std::string pull_tip = pull_tooltip(behind), push_tip = push_tooltip(ahead);
    auto tip = [&](std::string_view text, Action action) { return with_shortcut(app, text, action); };
    if (button(ui, "Fetch", take(62), Button_Style::Toolbar, Icon::Fetch, remote_idle, "", tip("Fetch", Action::Fetch),
               0))
        action_run(app, Action::Fetch);
    gap(4);
    if (button(ui, "Pull", take(62), Button_Style::Toolbar, Icon::Pull, remote_idle, "", tip(pull_tip, Action::Pull),
               behind))
        action_run(app, Action::Pull);
    gap(4);
    if (button(ui, "Push", take(62), Button_Style::Toolbar, Icon::Push, remote_idle, "", tip(push_tip, Action::Push),
               ahead))
        action_run(app, Action::Push);
    gap(14);
    if (inner - 16 > 0) fill_rect(ui.list, bx, y + 14, 1, inner - 16, th.border);
    gap(14);
    if (button(ui, "Branch", take(62), Button_Style::Toolbar, Icon::Plus, true, "",
               tip("New branch", Action::New_Branch), 0))
        action_run(app, Action::New_Branch);
    gap(4);
    if (button(ui, "Stash", take(62), Button_Style::Toolbar, Icon::Stash, true, "", tip("Stash changes", Action::Stash),
               0))
        action_run(app, Action::Stash);
    gap(4);
    bool can_pop = snap_ok && !snap->stashes.empty();
    if (button(ui, "Pop", take(62), Button_Style::Toolbar, Icon::Undo, can_pop, "",
               tip("Pop latest stash", Action::Stash_Pop), 0))
        action_run(app, Action::Stash_Pop);

    // Status at the right end.
    f32 sw = std::min(rest, 300.0f);
    f32 sx = bx + rest - sw;
    if (tab.remote.running) {
        std::string_view text = tab.remote.phase.empty() ? tab.remote.status : std::string_view(tab.remote.phase);
        text_fit(ui, Rect{sx, y + 8, sw, 18}, text, th.text_secondary, th.font_small, Align::Right);
        f32 value = tab.remote.percent < 0 ? -1.0f : f32(tab.remote.percent) / 100.0f;
        progress_bar(ui, Rect{sx + 80, y + 32, std::max(sw - 80, 0.0f), 5}, value, th.accent);
        // A transfer that hangs is ended here, not only by closing the tab.
        if (sw >= 80 && icon_button(ui, Icon::Close, Rect{sx + 54, y + 24, 20, 20}, "Stop", Color{}, true, 0))
            remote_stop();
        ui.animating = true;
    } else if (const Running_Op write = _header_write(tab); write.serial != 0 && sw > 0) {
        // A write held up by a hook (a switch's post-checkout, a merge's)
        // shows wherever the user is, and can be ended here.
        const std::string text = format("%s…", op_label(write.kind));
        if (_busy_line(app, Rect{sx, y + 6, sw, inner}, text, th.text_secondary, true, "header-write-stop",
                       "Stop it and the hooks it runs"))
            op_stop(write.serial);
    } else if (const Unanswered quiet = tab_unanswered(tab); quiet.shown && sw > 0) {
        const std::string text = format("git has not answered for %s", age_text(f64(quiet.waited_ms) / 1000));
        if (_busy_line(app, Rect{sx, y + 6, sw, inner}, text, th.warning, false, "header-read-stop",
                       "End the git that does not answer"))
            tab_stop_unanswered(tab);
        window::request_redraw_within(1000);  // the count goes on
    } else if (!tab.index_lock.notice.empty() && sw > 0) {
        // Why staging and committing fail meanwhile: another git's lock.
        text_fit(ui, Rect{sx, y + 6, sw, inner}, tab.index_lock.notice, th.warning, th.font_small, Align::Right);
    } else if (tab.refresh_in_flight && sw > 0) {
        progress_spinner(ui, sx + sw - 12, y + 6 + inner / 2, 7, th.text_muted);
    }
    // A read that goes quiet is said once it has been quiet a while, even
    // when nothing else is drawn meanwhile.
    if (const Unanswered quiet = tab_unanswered(tab); quiet.waited_ms > 0 && !quiet.shown)
        window::request_redraw_within(u32(std::min<i64>(quiet.show_in_ms, 60000)));
}

void _draw_main_pane(App& app, Tab& tab, Rect r) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    switch (tab.view) {
        case View_Mode::History: {
            // The user's height is kept; a short window narrows only what is drawn.
            f32 details_h = std::clamp(tab.details_height, 120.0f, std::max(r.h - 140, 120.0f));
            f32 list_h = std::max(r.h - details_h - 1, 0.0f);
            if (splitter(ui, "hist-split", Rect{r.x, r.y + list_h, r.w, 1}, false, list_h, r.y, r.h, 140, 121)) {
                tab.details_height = std::max(r.h - list_h - 1, 0.0f);
                details_h = tab.details_height;
            }
            draw_history(app, Rect{r.x, r.y, r.w, list_h});
            if (r.w > 0) fill_rect(ui.list, r.x, r.y + list_h, r.w, 1, th.border);
            draw_commit_details(app, Rect{r.x, r.y + list_h + 1, r.w, details_h});
            break;
        }
        case View_Mode::Local_Changes: draw_changes(app, r); break;
        case View_Mode::Merge_Resolver: draw_merge(app, r); break;
    }
}

// The panel a tab without a repository view shows in the middle of its
// area, with its icon drawn; returns the panel's top left corner.
Point _tab_panel(App& app, Rect area, f32 height, Icon icon, Color icon_color) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const f32 pw = 520;
    const f32 px = area.x + (area.w - pw) / 2, py = area.y + (area.h - height) / 2;
    fill_round_rect(ui.list, th.panel, Rect{px, py, pw, height}, 14);
    stroke_round_rect(ui.list, th.border_strong, Rect{px, py, pw, height}, 14, 1);
    draw_icon(ui, Rect{px + 24, py + 24, 32, 32}, icon, icon_color, 28);
    return Point{px, py};
}

void _draw_no_repo(App& app, Tab& tab, Rect area) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const auto [px, py] = _tab_panel(app, area, 180, Icon::Warning, th.warning);
    // Without git no folder can open: the panel names that cause, not the folder.
    const bool no_git = tab.error == kGitNotFound;
    const std::string_view title = no_git                         ? "git was not found"
                                   : tab.gone                     ? "The repository is gone"
                                   : tab.error == kBareRepository ? "A bare repository"
                                                                  : "Not a git repository";
    const std::string_view detail = no_git ? "Install git, or add the folder that holds it to PATH, then retry."
                                           : std::string_view(tab.error);
    text_fit(ui, Rect{px + 70, py + 24, 430, 32}, title, th.text, th.font_title, Align::Left);
    text_fit(ui, Rect{px + 70, py + 60, 430, 24}, detail, th.text_secondary, 0, Align::Left);
    if (g_logged_panel_tab != tab.id || g_logged_panel != title) {
        g_logged_panel_tab = tab.id;
        g_logged_panel = title;
        logf(Log_Level::Debug, "frame", "panel tab %d %q: %s", tab.id, title, tab.error);
    }
    text_fit(ui, Rect{px + 70, py + 88, 430, 22}, utf8_shown_line(tab.path, app.temp.resource()), th.text_muted,
             th.font_mono, Align::Left);
    const f32 close_w = std::max(110.0f, button_width(ui, "Close tab", Icon::None, Button_Style::Normal));
    if (button(ui, "Close tab", Rect{px + 70, py + 124, close_w, 32}, Button_Style::Normal, Icon::None, true, "", "",
               0)) {
        tab_close(app, app.active);
        return;
    }
    if (button(ui, "Retry", Rect{px + 80 + close_w, py + 124, std::max(90.0f, button_width(ui, "Retry", Icon::None, Button_Style::Ghost)), 32},
               Button_Style::Ghost, Icon::None, true, "", "", 0)) {
        tab_retry(app);
    }
}

// Git has not yet said what the tab's path is (start-up, a slow or dead
// mount): the tab says so and can be closed; it opens when git answers.
void _draw_opening(App& app, Tab& tab, Rect area) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const auto [px, py] = _tab_panel(app, area, 150, Icon::Folder, th.text_secondary);
    constexpr std::string_view kTitle = "Opening the repository…";
    text_fit(ui, Rect{px + 70, py + 24, 430, 32}, kTitle, th.text, th.font_title, Align::Left);
    text_fit(ui, Rect{px + 70, py + 58, 430, 22}, utf8_shown_line(tab.path, app.temp.resource()), th.text_muted,
             th.font_mono, Align::Left);
    if (g_logged_panel_tab != tab.id || g_logged_panel != kTitle) {
        g_logged_panel_tab = tab.id;
        g_logged_panel = kTitle;
        logf(Log_Level::Debug, "frame", "panel tab %d %q", tab.id, kTitle);
    }
    const f32 close_w = std::max(110.0f, button_width(ui, "Close tab", Icon::None, Button_Style::Normal));
    if (button(ui, "Close tab", Rect{px + 70, py + 94, close_w, 32}, Button_Style::Normal, Icon::None, true, "", "",
               0))
        tab_close(app, app.active);
}

void _draw_repo_view(App& app, Tab& tab, Rect area) {
    Ui_Context& ui = app.ui;
    push_id(ui, u64(tab.id));
    if (tab.opened) {
        watch_frame(app, ui.time);
        f32 hh = std::min(area.h, kHeaderHeight);
        _draw_header(app, tab, Rect{area.x, area.y, area.w, hh});
        Rect below{area.x, area.y + hh, area.w, std::max(area.h - hh, 0.0f)};
        const f32 side = draw_sidebar(app, below);
        const f32 gap = std::min(std::max(below.w - side, 0.0f), 1.0f);
        _draw_main_pane(app, tab,
                        Rect{below.x + side + gap, below.y, std::max(below.w - side - gap, 0.0f), below.h});
    } else if (tab.opening) {
        _draw_opening(app, tab, area);
    } else {
        _draw_no_repo(app, tab, area);
    }
    pop_id(ui);
}

}  // namespace

// ---- texts ----------------------------------------------------------------------------

Header_Label header_label_parts(const Status_Snapshot* s) {
    Header_Label out{"…", ""};
    if (!s || !s->ok) return out;
    if (s->detached) out.head = format("detached at %s", oid_hex(s->head_id).text().substr(0, 7));
    else if (!s->head.empty()) out.head = std::string(s->head);
    if (s->has_ahead_behind && (s->ahead >= 1 || s->behind >= 1))
        out.tail = format("  ↑%d ↓%d", s->ahead, s->behind);
    switch (s->repo_state) {
        case Repo_State::Merging: out.tail = format("%s · MERGING", out.tail); break;
        case Repo_State::Rebasing:
        case Repo_State::Rebasing_Interactive: out.tail = format("%s · REBASING", out.tail); break;
        case Repo_State::Cherry_Picking: out.tail = format("%s · CHERRY-PICK", out.tail); break;
        case Repo_State::Reverting: out.tail = format("%s · REVERTING", out.tail); break;
        case Repo_State::Bisecting: out.tail = format("%s · BISECTING", out.tail); break;
        case Repo_State::Applying: out.tail = format("%s · AM", out.tail); break;
        case Repo_State::Clean: break;
    }
    return out;
}

std::string header_label(const Status_Snapshot* s) {
    Header_Label parts = header_label_parts(s);
    return parts.head + parts.tail;
}

std::string pull_tooltip(i64 behind) {
    return behind >= 1 ? format("Pull — %d commit%s to pull", behind, _plural(behind)) : std::string("Pull");
}

std::string push_tooltip(i64 ahead) {
    return ahead >= 1 ? format("Push — %d commit%s to push", ahead, _plural(ahead)) : std::string("Push");
}

void copy_to_clipboard(App& app, std::string_view text) {
    window::clipboard_set(text);
    push_toast(app.ui, Toast_Kind::Success, format("Copied %s", utf8_shown_line(text)), 4);
}

// ---- the frame -----------------------------------------------------------------------

bool app_frame(f32 W, f32 H) {
    App& app = *app_ptr;
    Ui_Context& ui = app.ui;
    retired_snapshots_free(app);
    history_take_held(app);
    // The writer thread does the disk work; what it is handed is made here,
    // so the first frame (which start-up's tabs always leave a change for)
    // leaves it to the next. The daily update check's job waits for the
    // first picture too (see app_first_frame_shown).
    if (!g_first_paint) {
        ws_commit_async(app.ws);
        update_check_maybe(app);
    }

    const bool had_input = _frame_has_input(ui);
    g_last_mouse = ui.mouse;
    begin_frame(ui, W, H);
    for (Toast_Note& note : toasts_take()) push_toast(ui, note.kind, note.text, note.seconds);
    // The sidebar rows drawn this frame register themselves anew.
    nav_reset(app);
    // A closed settings view keeps no per-visit state (recording, loaded pages).
    if (!app.settings_open) settings_closed_reset(app);
    keys_help_input(app);  // Escape closes the shortcuts overlay; typing is dropped under it
    if (W > 0 && H > 0) fill_rect(ui.list, 0, 0, W, H, app.theme.background);

    f32 bar = draw_tab_bar(app, W, H);
    Rect content{0, bar, W, std::max(H - bar, 0.0f)};
    if (app.settings_open) {
        draw_settings(app, content);
    } else if (!app.tab) {
        draw_home(app, content);
    } else {
        _draw_repo_view(app, *app.tab, content);
    }
    draw_dialog(app);
    draw_keys_help(app);
    keymap_dispatch(app);  // the key presses no widget took

    draw_tooltip(ui);
    draw_toasts(ui);
    bool more = end_frame(ui) || had_input;
    ui.redraw = false;

    // A change waiting to be saved gets its frame; a failing save waits.
    if (app.ws.dirty) {
        if (!app.ws.save_failing) {
            more = true;
        } else if (!g_save_retry_armed) {
            g_save_retry_armed = true;
            window::after(kSaveRetryMs, _save_retry, nullptr);
        }
    }
    return more;
}

void progress_spinner(Ui_Context& ui, f32 cx, f32 cy, f32 radius, Color colour) {
    const bool animating = ui.animating;
    spinner(ui, cx, cy, radius, colour);
    ui.animating = animating;
    window::request_redraw_within(kProgressFrameMs);
}

// ---- window callbacks ----------------------------------------------------------------

const Frame_Times& last_frame_times() { return g_times; }

void _paint(void*, void*, f32 width, f32 height) {
    if (!app_ready()) return;
    App& app = *app_ptr;
    const auto start = std::chrono::steady_clock::now();
    Blink_Run& b = g_blink;
    const f64 now = now_seconds();
    const bool on_time = b.woken && window::paint_requests() == b.requests_at_tick && now - b.due < kTurnLate;
    b.woken = false;
    const u64 frame = ++b.frame;
    const bool in_run = on_time && b.last_on_time && b.half >= 2 * kTurnLate && frame >= b.run_start + 2;
    g_times = {};
    if (in_run && now - b.recorded_at < kRecordEvery && window::draw_frame(_draw_earlier, &app)) {
        const auto end = std::chrono::steady_clock::now();
        g_times.present_ms = std::max(_ms_between(start, end) - g_times.raster_ms, 0.0);
        logf(Log_Level::Debug, "app", "frame %.0fx%.0f in %.2f ms, drawn again", width, height,
             _ms_between(start, end));
        // What a frame does besides drawing keeps its pace: the polling of
        // a shown repository whose watcher does not work.
        if (!app.settings_open && app.tab && app.tab->opened) watch_frame(app, now);
        b.last_on_time = true;
        b.requests_after_frame = window::paint_requests();
        _wake_at(b.due + b.half, true);
        return;
    }
    // Anything but time may have changed: a new run starts here. A run
    // recorded anew for its age starts again too.
    if (!on_time || in_run) b.run_start = frame;
    g_first_paint = !g_first_shown;
    bool more = app_frame(width, height);
    g_first_paint = false;
    const auto recorded = std::chrono::steady_clock::now();
    g_times.record_ms = _ms_between(start, recorded);
    window::set_cursor(_window_cursor(app.ui.cursor));
    if (!window::draw_frame(_draw_pixels, &app)) {
        more = true;
    } else if (!g_first_shown) {
        // What the window needs besides its picture waits for the first one
        // (drawn before the window is mapped, the procedure runs after it
        // was put on the screen).
        g_first_shown = true;
        window::post(
            [](void*) {
                app_first_frame_shown();
                startup_trace::log_notes();
            },
            nullptr);
    }
    const auto end = std::chrono::steady_clock::now();
    g_times.present_ms = std::max(_ms_between(recorded, end) - g_times.raster_ms, 0.0);
    // Logged once drawn: the line's time is when the frame reached the screen.
    logf(Log_Level::Debug, "app", "frame %.0fx%.0f in %.2f ms", width, height, _ms_between(start, end));
    app.temp.release();
    b.recorded_at = now;
    const bool turns_next = !more && app.ui.redraw_at > 0;
    b.half = on_time && turns_next ? app.ui.redraw_at - b.due : 0;
    b.last_on_time = on_time && turns_next;
    b.requests_after_frame = window::paint_requests();
    // Frames come 16 ms apart while one is needed now, else at the time the
    // frame asked for (a blinking caret), else with the next input.
    if (more) {
        _wake_at(now_seconds() + 0.016, false);
    } else if (app.ui.redraw_at > 0) {
        _wake_at(app.ui.redraw_at, true);
    }
}

void _key(void*, window::Window_Key_Event event) {
    if (!app_ready()) return;
    Key key = Key::None;
    // The context-menu key has no toolkit key: dropped without a repaint.
    if (!_toolkit_key(event.key, key)) return;
    logf(Log_Level::Debug, "app", "key %v mods %d rune %d", event.key, event.mods & 15u, event.rune);
    Ui_Context& ui = app_ptr->ui;
    ui.mods = Mods(event.mods & 15u);
    ui.keys.push_back(Key_Event{key, ui.mods, key == Key::Char ? i32(event.rune) : 0});
    window::request_redraw();
}

void _text(void*, std::string_view text) {
    if (!app_ready()) return;
    logf(Log_Level::Debug, "app", "text %q", text);
    app_ptr->ui.text.append(text);
    window::request_redraw();
}

void _mouse(void*, const window::Mouse_Event& event) {
    if (!app_ready()) return;
    Ui_Context& ui = app_ptr->ui;
    if (event.kind == window::Mouse_Kind::Move)
        logf(Log_Level::Trace, "app", "mouse move %.0f,%.0f", event.x, event.y);
    else
        logf(Log_Level::Debug, "app", "mouse %v button %d at %.0f,%.0f clicks %d wheel %.2f,%.2f mods %d",
             event.kind, event.button, event.x, event.y, event.clicks, event.wheel_x, event.wheel_y,
             event.mods & 15u);
    ui.mouse = Point{event.x, event.y};
    ui.mods = Mods(event.mods & 15u);
    int slot = _button_slot(event.button);
    switch (event.kind) {
        case window::Mouse_Kind::Press:
            if (slot >= 0) {
                ui.mouse_down[slot] = true;
                ui.mouse_pressed[slot] = true;
                ui.click_count = event.clicks;
                if (slot == 0) ++ui.presses;
            }
            break;
        case window::Mouse_Kind::Release:
            if (slot >= 0) {
                ui.mouse_down[slot] = false;
                ui.mouse_released[slot] = true;
            }
            break;
        case window::Mouse_Kind::Wheel:
            ui.wheel.dx += event.wheel_x;
            ui.wheel.dy += event.wheel_y;
            break;
        case window::Mouse_Kind::Move: break;
    }
    window::request_redraw();
}

void _focus(void*, bool focused) {
    if (!app_ready()) return;
    App& app = *app_ptr;
    logf(Log_Level::Debug, "app", "focus %v", focused);
    app.ui.window_focused = focused;
    // Changes made in another program while the window was away are seen
    // on return. The window's first focus arrives as it opens, while the
    // opening tabs' own refreshes run: one more would only repeat them.
    if (!focused) app.focus_was_away = true;
    else if (app.focus_was_away && app.tab && app.tab->opened) refresh_request(app);
    window::request_redraw();
}

}  // namespace brenvik
