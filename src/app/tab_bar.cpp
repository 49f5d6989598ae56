// The tab bar: the home, settings and new-tab buttons, the tabs of the
// selected project with drag to reorder, and the tab context menu, which
// follows its tab by id when others close or move.
#include "app/tabs.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/dialogs/dialog.h"
#include "app/repo/jobs.h"
#include "app/tab.h"
#include "app/tabs_internal.h"
#include "core/format.h"
#include "core/utf8.h"
#include "editor/platform/window/window.h"
#include "ui/icons.h"
#include "ui/overlay.h"
#include "ui/widgets.h"

namespace brenvik {
namespace {

// The id of the tab whose menu is open (0: none): the menu follows its tab
// when others close or move, and closes when its tab is gone.
i64 g_tab_menu = 0;

// Tab ids stay with their tab while indexes shift on every close or move, so a stored id is turned
// back into an index here just before use; -1 means no tab has it.
i64 _tab_index(const App& app, i64 id) {
    for (usize i = 0; i < app.tabs.size(); ++i)
        if (app.tabs[i]->id == id) return i64(i);
    return -1;
}

constexpr f32 kBarHeight = 36;
// Layout stops once less room than this is left, and the tabs after that point get neither drawing
// nor input.
constexpr f32 kTabMinRoom = 70;
constexpr f32 kDragSlop = 4;

// `r` is the slot the layout gives the tab; the place it is drawn at eases towards that slot and
// is kept in the widget state. `index` holds only until a tab is closed or moved.
struct Laid_Tab {
    i64 index = 0;  // in app.tabs
    u64 id = 0;
    Rect r;         // layout place
};

// `middle` is set for every tab when the button goes down anywhere, so it counts only together
// with `hot`.
struct Tab_Input {
    bool hot = false;
    bool pressed = false;
    bool menu = false;
    bool middle = false;
};

// The bar's fill: `bar` darkened towards black.
Color _bar_fill(const Theme& th) { return color_mix(th.bar, Color{0, 0, 0, 1}, th.dark ? 0.25f : 0.04f); }

bool _busy(const Tab& tab) {
    return tab.opening || tab.refresh_in_flight || tab.remote.running || tab.history_loading != nullptr ||
           pending_writes_of(tab.id) > 0;
}

// Draws one tab and runs its close button; true when the tab was closed.
bool _draw_tab(App& app, f32 bar_h, i64 index, u64 id, const Tab_Input& in, Rect r, bool dragging) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    Tab& tab = *app.tabs[usize(index)];
    bool selected = index == app.active && !app.settings_open;
    Widget_State* st = state(ui, id);
    ease(ui, st->value(), st->flags, kWsInit0, in.hot || selected ? 1.0f : 0.0f, 20);
    f32 highlight = st->value();
    f32 radius = std::min(r.h / 2, 7.0f);

    // A dragged tab is drawn over its neighbours, so the bar's colour goes down first to cover
    // them.
    if (dragging) fill_round_rect(ui.list, _bar_fill(th), r, radius);
    if (selected) {
        fill_round_rect(ui.list, th.accent_tint, r, 7);
        fill_rect(ui.list, r.x, bar_h - 2, r.w, 2, th.accent);
    } else if (highlight > 0) {
        fill_round_rect(ui.list, alpha_times(th.hover_tint, 1.5f * highlight), r, radius);
    }

    std::string_view label =
        utf8_shown_line(tab.opened ? tab.name : _last_component(_trim_seps(tab.path)), app.temp.resource());
    // Busy is tested before unopened: a tab still opening shows the warning colour, and danger is
    // left for one that is neither opened nor working.
    Color dot = _busy(tab) ? th.warning : !tab.opened ? th.danger : th.success;
    fill_ellipse(ui.list, Rect{r.x + 14 - 3.5f, r.y + r.h / 2 - 3.5f, 7, 7}, dot);
    // The 52 taken off the width is 24 on the left for the dot and 28 on the right for the close
    // button, which starts 26 from the edge.
    text_fit(ui, Rect{r.x + 24, r.y, std::max(r.w - 52, 0.0f), r.h}, label, selected ? th.text : th.text_secondary,
             selected ? th.font_ui_semibold : th.font_ui, Align::Left);

    bool close = false;
    if (in.hot || selected) {
        push_id(ui, id);
        close = icon_button(ui, Icon::Close, Rect{r.x + r.w - 26, r.y + 5, 20, std::max(r.h - 10, 0.0f)},
                            with_shortcut(app, "Close", Action::Close_Tab), Color{}, true, 0);
        pop_id(ui);
    }
    if (close || (in.hot && in.middle)) {
        // After this the index and `tab` may no longer match, so nothing below may run; the true
        // result tells the caller to stop using its laid-out indexes as well.
        tab_close(app, index);
        return true;
    }
    // A press that the close button took does not activate the tab first.
    bool close_took_press = ui.active != 0 && ui.active != id;
    if (in.pressed && !selected && !close_took_press) tab_activate(app, index);
    if (in.menu) {
        // The id is stored rather than the index, so the menu keeps its tab when the order changes
        // while it is open.
        g_tab_menu = tab.id;
        open_menu(ui, "tab-menu", ui.mouse.x, ui.mouse.y, 180);
    }
    if (tab.opened && in.hot && !dragging)
        set_tooltip(ui, id, arena_copy(app.temp.resource(), utf8_shown_line(tab.repo.root, app.temp.resource())));
    return false;
}

void _tab_menu(App& app) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const i64 target = g_tab_menu != 0 ? _tab_index(app, g_tab_menu) : -1;
    if (target < 0) {
        // Its tab closed meanwhile (a middle click closes a tab without
        // closing the menu): not left open undrawn, blocking the keys.
        if (ui.menu.open_id == widget_id(ui, "tab-menu")) close_menu(ui);
        return;
    }
    if (!begin_menu(ui, "tab-menu")) return;
    // This reference is not valid after a close, so `closed` keeps the later sections from reading
    // it in the same frame.
    const Tab& tab = *app.tabs[usize(target)];
    bool closed = false;
    if (menu_item(ui, "Close", true, false, action_chord_text(app, Action::Close_Tab))) {
        tab_close(app, target);
        g_tab_menu = 0;
        closed = true;
    }
    if (!closed && menu_item(ui, "Close others", _next_tab(app, target, 1) != target, false, "")) {
        Tab* keep = app.tabs[usize(target)];
        // Runs from the end so that closing a tab does not shift the ones still to visit. `keep`
        // is held by pointer because its own index drops as tabs before it close.
        for (i64 i = i64(app.tabs.size()) - 1; i >= 0; --i)
            if (app.tabs[usize(i)] != keep && tab_in_project(app, *app.tabs[usize(i)])) tab_close(app, i);
        // The kept tab's index is looked up again, since the closes above may have moved it.
        for (usize i = 0; i < app.tabs.size(); ++i)
            if (app.tabs[i] == keep) tab_activate(app, i64(i));
        g_tab_menu = 0;
        closed = true;
    }
    if (!closed && tab.opened && !app.ws.data.projects.empty()) {
        menu_separator(ui);
        Menu_State& m = ui.menu;
        text_fit(ui, Rect{m.rect.x + 17, m.cursor_y, std::max(m.width - 34, 0.0f), 24}, "ADD TO PROJECT",
                 th.text_muted, th.font_caption, Align::Left);
        // The caption is drawn straight into the list, so the menu's cursor has to be moved past
        // it by hand or the first project would land on top of it.
        m.cursor_y += 24;
        std::string root(tab_key(tab));
        for (usize p = 0; p < app.ws.data.projects.size(); ++p) {
            const Project_Data& project = app.ws.data.projects[p];
            bool has = ws_project_has(app.ws, i64(p), root);
            std::string_view label = menu_label(ui, app.temp.resource(), has ? "%s  ✓" : "%s", {project.name});
            if (menu_item(ui, label, !has, false, "") && !has) {
                auto& mut = const_cast<Project_Data&>(project);
                // The longer list is built in the workspace's arena, not the temporary one,
                // because the project keeps it.
                mut.repos = _strs_append(app.ws.arena.get(), mut.repos, root);
                app.ws.dirty = true;
                push_toast(ui, Toast_Kind::Success, format("Added to %s", utf8_shown_line(project.name)), 4);
            }
        }
    }
    if (!closed && tab.opened) {
        menu_separator(ui);
        if (menu_item(ui, "Copy path", true, false, "")) window::clipboard_set(tab.repo.root);
    }
    end_menu(ui);
}

}  // namespace

i64 tab_menu_target() { return app_ptr && g_tab_menu != 0 ? _tab_index(*app_ptr, g_tab_menu) : -1; }

// Lays out the slots first, then handles input and draws tab by tab, and returns the height the
// bar takes. When a tab closes, the rest of the frame's bar and menu is skipped.
f32 draw_tab_bar(App& app, f32 w, f32 h) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    // The height is held between 0 and 36: an `h` of 20 gives a 20 high bar, a negative one gives
    // 0.
    const f32 b = std::max(std::min(h, kBarHeight), 0.0f);
    if (w > 0 && b > 0) {
        fill_rect(ui.list, 0, 0, w, b, _bar_fill(th));
        fill_rect(ui.list, 0, b - 1, w, 1, th.border_strong);
    }
    const f32 bh = std::max(b - 8, 0.0f);

    // Home.
    Rect home{6, 4, std::max(std::min(w - 12, 40.0f), 0.0f), bh};
    bool home_shown = app.active < 0 && !app.settings_open;
    if (home_shown) fill_round_rect(ui.list, th.background, home, 7);
    if (icon_button(ui, Icon::Folder, home, with_shortcut(app, "Repositories", Action::Home),
                    home_shown ? th.accent : Color{}, true, 0)) {
        show_home(app);
    }

    // Settings, at the right end.
    f32 left = home.x + home.w;
    left += std::min(std::max(w - left, 0.0f), 4.0f);
    f32 rest = std::max(w - left, 0.0f);
    f32 s = std::min(rest, 34.0f);
    // Aligned to the right end: with w = 800, `left` is 50 and `rest` 750, so the button is 34
    // wide at x = 766.
    Rect settings{left + rest - s, 4, s, bh};
    if (app.settings_open) fill_round_rect(ui.list, th.background, settings, 7);
    if (icon_button(ui, Icon::Settings, settings, with_shortcut(app, "Settings", Action::Settings),
                    app.settings_open ? th.accent : Color{}, true, 0)) {
        app.help_open = false;
        app.settings_open = !app.settings_open;
    }

    // Tabs of the selected project, laid out from the left.
    f32 area = std::max(settings.x - left, 0.0f);
    area -= std::min(area, 4.0f);
    std::pmr::vector<Laid_Tab> laid(app.temp.resource());
    laid.reserve(app.tabs.size());
    i64 k = 0;
    for (const Tab* t : app.tabs) k += tab_in_project(app, *t) ? 1 : 0;
    // 36 is held back for the new-tab button, and the `max` avoids dividing by zero. With an area
    // of 712, three tabs get about 225 each, two are capped at 230, and ten are raised to 90, of
    // which seven fit before the room drops to 68.
    f32 nominal = std::clamp((area - 30 - 6) / f32(std::max<i64>(k, 1)), 90.0f, 230.0f);
    const u64 base = widget_id(ui, "tab");
    f32 x = left, room = area;
    for (usize i = 0; i < app.tabs.size(); ++i) {
        const Tab& t = *app.tabs[i];
        if (!tab_in_project(app, t)) continue;
        if (room < kTabMinRoom) break;
        f32 tw = std::min(room, nominal);
        // The widget id comes from the tab's id, so the eased position and drag state follow the
        // tab when it is reordered.
        laid.push_back(Laid_Tab{i64(i), id_mix(base, u64(t.id)), Rect{x, 4, tw, bh}});
        x += tw;
        room -= tw;
        f32 gap = std::min(room, 2.0f);
        x += gap;
        room -= gap;
    }

    // Interaction and drawing, the dragged tab last.
    i64 dragged = -1;  // position in `laid`
    Rect dragged_rect;
    Tab_Input dragged_input;
    for (usize li = 0; li < laid.size(); ++li) {
        Laid_Tab& lt = laid[li];
        Widget_State* st = state(ui, lt.id);
        // Moves the drawn x towards the slot, which makes tabs slide after a reorder; hit testing
        // below uses this drawn place, not the slot.
        ease(ui, st->drag_x(), st->flags, kWsInit1, lt.r.x, 25);
        Rect r{st->drag_x(), lt.r.y, lt.r.w, lt.r.h};
        Tab_Input in;
        in.hot = hover(ui, lt.id, r);
        if (in.hot && ui.mouse_pressed[0]) {
            ui.active = lt.id;
            ui.active_frame = ui.frame;
            ui.active_rect = r;
            st = state(ui, lt.id);
            // Keeps the grabbed point under the mouse: a tab at 100 pressed at 120 stores 20, so a
            // mouse at 150 puts it at 130.
            st->drag_grab() = ui.mouse.x - r.x;
            st->drag_press_x() = ui.mouse.x;
            in.pressed = true;
        }
        in.menu = in.hot && ui.mouse_pressed[1];
        in.middle = ui.mouse_pressed[2];
        st = state(ui, lt.id);
        // The drag lasts while this tab stays the active widget with the button held; if the close
        // button takes the press, the tab cannot start dragging.
        if (ui.active == lt.id && ui.mouse_down[0] && !ui.mouse_released[0]) {
            // A small movement during a click must not turn into a drag, so the distance is
            // measured from the press, not from the last frame.
            if (!st->dragging() && std::fabs(ui.mouse.x - st->drag_press_x()) > kDragSlop) st->set_dragging(true);
        } else {
            if (ui.active == lt.id) ui.active = 0;
            st->set_dragging(false);
        }
        if (st->dragging()) {
            dragged = i64(li);
            dragged_input = in;
            dragged_rect = r;
            // Drawing is put off until after the loop so that later tabs do not cover the dragged
            // one.
            continue;
        }
        if (_draw_tab(app, b, lt.index, lt.id, in, r, false)) return b;
    }
    if (dragged >= 0) {
        const Laid_Tab& lt = laid[usize(dragged)];
        Widget_State* st = state(ui, lt.id);
        f32 dx = std::clamp(ui.mouse.x - st->drag_grab(), laid.front().r.x, laid.back().r.x);
        // Overwrites the eased value, so on release the tab slides to its slot from where it was
        // dropped.
        st->drag_x() = dx;
        ui.animating = true;
        dragged_rect.x = dx;
        if (_draw_tab(app, b, lt.index, lt.id, dragged_input, dragged_rect, true)) return b;
        // The same half width is added on both sides of the comparisons, so a swap comes when `dx`
        // reaches the neighbour's slot x. With slots at 50 and 282, the first tab swaps at 282,
        // which the clamp above still allows.
        f32 half = nominal / 2, centre = dx + half;
        usize li = usize(dragged);
        // Neighbours are taken from `laid` but moved by their index in `app.tabs`, so tabs of
        // other projects lying between are passed over. At most one move is made per frame, as the
        // slots are stale afterwards.
        if (li + 1 < laid.size() && laid[li + 1].r.x + half <= centre)
            tab_move(app, lt.index, laid[li + 1].index);
        else if (li > 0 && laid[li - 1].r.x + half >= centre)
            tab_move(app, lt.index, laid[li - 1].index);
    }

    // New tab.
    f32 nx = laid.empty() ? left : laid.back().r.x + laid.back().r.w + 2;
    if (icon_button(ui, Icon::Plus, Rect{nx, 6, 30, std::max(b - 12, 0.0f)},
                    with_shortcut(app, "Open repository", Action::Open_Repo), Color{}, true, 0)) {
        show_home(app);
        dialog_open(Dialog_Kind::Open_Repo, "", false, false);
    }
    // Comes after the tabs, so a right click handled in this frame has already set the menu's
    // target.
    _tab_menu(app);
    return b;
}

}  // namespace brenvik
