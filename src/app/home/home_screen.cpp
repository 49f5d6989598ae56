// The home screen: sidebar (Recent and the projects), the chosen group's
// repository cards in a virtual list, the empty state, the clone progress
// card and the two context menus; and the add-repository job. A card's
// branch comes from the repository's HEAD file, read directly by a thread
// of its own and cached per path for a few seconds, so a long list never
// runs git, and the window never waits for a file, while drawing.
#include "app/home/home_screen.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/app.h"
#include "app/dialogs/dialog.h"
#include "app/repo/jobs.h"
#include "app/tab.h"
#include "app/tabs.h"
#include "app/toast.h"
#include "core/file_read.h"
#include "core/fnv.h"
#include "core/format.h"
#include "core/text_hash.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"
#include "editor/platform/window/window.h"
#include "git/cmd.h"
#include "ui/icons.h"
#include "ui/overlay.h"
#include "ui/scroll.h"
#include "ui/widgets.h"

namespace brenvik {
namespace {

// The sidebar takes the smaller of this and the window's width. At a width of 1000 the sidebar is
// 270, the main column starts at 298 and is 674 wide; at 270 or less the main column has no width.
constexpr f32 kSidebarMax = 270;
// The height of a list row. `_draw_card` draws its card 64 high, so 8 stay free between two cards.
constexpr f32 kCardRow = 72;
constexpr usize kHeadReadMax = 4096;  // HEAD and ".git" files are tiny

// Looked up with the card's path as drawn: no key copy per card per frame.
using Info_Map = std::unordered_map<std::string, Repo_Info, Text_Hash, std::equal_to<>>;

// The cache behind `_repo_info`, made on first use. It is touched by `_repo_info` and
// `_repo_info_done`, both on the window's thread, so it has no lock. Nothing erases entries, and
// an unordered_map keeps its elements in place when it grows, which is why `_repo_info` may hand
// out references.
Info_Map& _infos() {
    // The 64 is a first number of buckets, not a limit.
    static Info_Map infos(64);
    return infos;
}

// 32-bit FNV-1a: xor the byte, then multiply, with the product wrapping. The cast to u8 matters: a
// plain char may be signed, and a byte from 0x80 up would then flip the high bits too. Changing it
// would give names a different tile colour.
u32 _fnv1a32(std::string_view s) {
    u32 h = 0x811c9dc5u;
    for (char c : s) {
        h ^= static_cast<u8>(c);
        h *= 16777619u;
    }
    return h;
}

// A small regular file, whole (its first kHeadReadMax bytes); false when it
// cannot be read. Never waits: a FIFO in its place is no file.
bool _read_small(const std::string& path, std::string& out) {
    return read_regular_file(path, kHeadReadMax, out, /*cut=*/true).ok();
}

// What a card says after its path when it is no work tree to open.
std::string_view _card_state_text(const Repo_Info& info) {
    // Bare is asked first, because a bare repository has `folder` set as well. "not found" also
    // covers a path that leads to a file, since `folder` means a directory.
    if (info.bare) return "a bare repository";
    return info.folder ? "not a git repository" : "not found";
}

// Follows links, so a link to nothing counts as missing, and so does a path that may not be looked
// up. It does not tell a file from a folder; `_add_repo_work` leaves that to `open`.
bool _exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// An index outside the list, such as -1 for Recent, gives an empty name. The view points at the
// project's own text, so copy it before anything that may replace the lists.
std::string_view _project_name(const App& app, i64 row) {
    const auto& projects = app.ws.data.projects;
    return row >= 0 && row < i64(projects.size()) ? projects[usize(row)].name : std::string_view();
}

// Replaces a project's repository list (the workspace's own lists are
// immutable spans; the project record itself lives in the workspace arena).
void _set_project_repos(Workspace& ws, i64 row, Str_List repos) {
    if (row < 0 || row >= i64(ws.data.projects.size())) return;
    // The cast replaces the record's list as a whole; the old list's contents are not written to,
    // so a copy of it taken earlier still reads the same.
    const_cast<Project_Data&>(ws.data.projects[usize(row)]).repos = repos;
    ws.dirty = true;
}

void _project_add_path(Workspace& ws, i64 row, std::string_view path) {
    // Does nothing for -1 (no project) or for a path the project already has, so callers such as
    // `_add_repo_done` need not check first.
    if (row < 0 || row >= i64(ws.data.projects.size()) || ws_project_has(ws, row, path)) return;
    // The grown list is built in the workspace's arena, not a frame's or a job's, because the
    // project record keeps pointing at it.
    if (!ws.arena) ws.arena = arena_new();
    _set_project_repos(ws, row, _strs_append(ws.arena.get(), ws.data.projects[usize(row)].repos, path));
}

// Removes the path from the Recent list (row -1) or from a project.
void _group_remove_path(Workspace& ws, i64 row, std::string_view path) {
    if (row < 0) {
        ws.data.recent = _strs_remove(ws, ws.data.recent, path);
        ws.dirty = true;
    } else if (row < i64(ws.data.projects.size())) {
        _set_project_repos(ws, row, _strs_remove(ws, ws.data.projects[usize(row)].repos, path));
    }
}

// Compares the text exactly, so two spellings of one folder are different here. Tabs whose
// `opened` is not set yet do not count.
bool _open_in_tab(const App& app, std::string_view path) {
    for (const Tab* t : app.tabs)
        if (t->opened && tab_key(*t) == path) return true;
    return false;
}

// A vertical cursor over a strip: every step takes at most what is left.
struct Column {
    f32 y = 0, bottom = 0;
    // With y at 100 and bottom at 120, take(32) returns 20 and each later take returns 0. A start
    // below the bottom gives 0 as well. `want` must not be negative, since std::clamp needs its
    // low bound no higher than its high one.
    f32 take(f32 want) {
        f32 v = std::clamp(bottom - y, 0.0f, want);
        y += v;
        return v;
    }
};

// ---- sidebar ---------------------------------------------------------------------------

void _draw_sidebar(App& app, Rect area, f32 S) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const f32 x = area.x, y = area.y, h = area.h;
    if (S > 0 && h > 0) {
        fill_rect(ui.list, x, y, S, h, th.sidebar);
        fill_rect(ui.list, x + S - 1, y, 1, h, th.border);
    }
    // The title's height shrinks with the window: 30 from a height of 58 up, 12 at 40, and 0 at 28
    // or less. The column below starts after it, so the rows lose their room from the bottom up.
    const f32 t = std::min(std::max(h - 28, 0.0f), 30.0f);
    draw_icon(ui, Rect{x + 14, y + 14, 22, t}, Icon::Merge, th.accent, 18);
    text_fit(ui, Rect{x + 42, y + 14, std::max(S - 52, 0.0f), t}, "brenvik", th.text, th.font_title, Align::Left);

    Column col{y + 14 + t, y + h};
    col.take(14);
    // The top of the row is read before `take`, which moves y past it. The other rows here follow
    // the same order.
    f32 ry = col.y;
    f32 rh = col.take(32);
    const auto& ws = app.ws.data;
    if (rh > 0) {
        Row_Result r = home_nav_row(ui, Rect{x + 10, ry, std::max(S - 20, 0.0f), rh}, widget_id(ui, "home-recent"),
                                    Icon::History, "Recent", i64(ws.recent.size()), app.project == -1);
        if (r.pressed) app.project = -1;
    }
    col.take(14);
    f32 ly = col.y;
    f32 lh = col.take(26);
    if (lh > 0) {
        text_fit(ui, Rect{x + 8, ly, std::max(S - 60, 0.0f), lh}, "PROJECTS", th.text_muted, th.font_caption,
                 Align::Left);
        if (icon_button(ui, Icon::Plus, Rect{x + S - 36, ly + 2, 22, 22}, "New project", Color{}, true, 0))
            dialog_open(Dialog_Kind::New_Project, "", false, false);
    }
    col.take(4);
    if (ws.projects.empty()) {
        f32 yp = col.y;
        Paint_List* list = ui.list;
        // `set_font` hands back the font it replaces; it is put back after the hint so that what
        // is drawn next into this list is not changed.
        u8 old = set_font(list, th.font_small);
        text_in_rect(list, "Group the repositories you work on together into a project.",
                     Rect{x + 8, yp + 4, std::max(S - 36, 0.0f), 60}, th.text_muted);
        set_font(list, old);
        if (button(ui, "New project",
                   Rect{x + 8, yp + 54, std::max(130.0f, button_width(ui, "New project", Icon::Plus, Button_Style::Normal)), 30},
                   Button_Style::Normal, Icon::Plus, true, "", "", 0))
            dialog_open(Dialog_Kind::New_Project, "", false, false);
        return;
    }
    // Each row's id mixes this with its index, so two projects of the same name still react
    // separately.
    const u64 base = widget_id(ui, "project");
    // Rows are copied out first: a double press opens tabs, which may
    // rebuild the workspace's lists.
    for (usize i = 0; i < ws.projects.size(); ++i) {
        if (i > 0) col.take(2);
        f32 py = col.y;
        f32 ph = col.take(32);
        // A row without height means the column is used up, so the rows after it would get none
        // either.
        if (ph <= 0) break;
        const Project_Data& p = ws.projects[i];
        Row_Result r = home_nav_row(ui, Rect{x + 10, py, std::max(S - 20, 0.0f), ph}, id_mix(base, i), Icon::Folder,
                                    utf8_shown_line(p.name, app.temp.resource()), i64(p.repos.size()),
                                    app.project == i64(i));
        if (r.right_pressed) {
            // A right press also selects the project. The index is kept in `menu_project` because
            // the menu itself is drawn by `_home_menus`, at the end of this frame and in later
            // ones.
            app.project = i64(i);
            app.home.menu_project = i64(i);
            open_menu(ui, "home-project-menu", ui.mouse.x, ui.mouse.y, 180);
        } else if (r.double_pressed && !p.repos.empty()) {
            app.project = i64(i);
            // Opening tabs may replace the workspace's lists, and `p` refers into them, so the
            // function returns at once instead of going on with the loop.
            _open_all(app, i64(i));
            return;
        } else if (r.pressed) {
            app.project = i64(i);
        }
    }
}

// ---- main area -------------------------------------------------------------------------

void _draw_empty(App& app, f32 X, f32 M, f32 top) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const bool recent = app.project < 0;
    // The panel is centred in the main column: a column of 674 leaves 77 on each side.
    Rect panel{X + (M - 520) / 2, top + 40, 520, 250};
    fill_round_rect(ui.list, th.panel, panel, 14);
    stroke_round_rect(ui.list, th.border_strong, panel, 14, 1);
    draw_icon(ui, Rect{panel.x, panel.y + 26, panel.w, 40}, recent ? Icon::Merge : Icon::Folder, th.accent, 36);
    text_fit(ui, Rect{panel.x, panel.y + 78, panel.w, 30}, recent ? "Welcome to brenvik" : "This project is empty",
             th.text, th.font_title, Align::Center);
    text_fit(ui, Rect{panel.x + 30, panel.y + 110, panel.w - 60, 22},
             recent ? "Open a repository on disk, clone one, or start a new one."
                    : "Add repositories to see them side by side and open them together.",
             th.text_secondary, th.font_ui, Align::Center);
    // At the least widths the row is 3 * 130 + 2 * 10 = 410 wide, and 520 - 2 * 55 is 410 too, so
    // it sits in the middle. A longer label widens its button and moves the later ones right,
    // because `bx` advances by the real width.
    f32 bx = panel.x + 55, by = panel.y + 160;
    auto wide = [&](std::string_view label, Icon icon, Button_Style style) {
        return std::max(130.0f, button_width(ui, label, icon, style));
    };
    const f32 open_w = wide("Open…", Icon::Folder, Button_Style::Primary);
    // This button and its two neighbours have ids of their own because the header draws buttons
    // with the same labels in the same frame.
    if (button(ui, "Open…", Rect{bx, by, open_w, 36}, Button_Style::Primary, Icon::Folder, true, "empty-open", "", 0))
        dialog_open(Dialog_Kind::Open_Repo, "", false, false);
    bx += open_w + 10;
    const f32 clone_w = wide("Clone…", Icon::Fetch, Button_Style::Normal);
    // Disabled while a clone runs, since `clone_start` would return without doing anything.
    if (button(ui, "Clone…", Rect{bx, by, clone_w, 36}, Button_Style::Normal, Icon::Fetch, !app.home.clone.running,
               "empty-clone", "", 0))
        dialog_open(Dialog_Kind::Clone, "", false, false);
    bx += clone_w + 10;
    if (button(ui, "New…", Rect{bx, by, wide("New…", Icon::Plus, Button_Style::Normal), 36}, Button_Style::Normal,
               Icon::Plus, true, "empty-new", "", 0))
        dialog_open(Dialog_Kind::New_Repo, "", false, false);
}

// One card. Returns false when the list must end for this frame (a tab was
// opened or the path was removed, so the group's list may have changed).
bool _draw_card(App& app, Rect row, std::string_view path, bool blocked) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    Rect card{row.x, row.y, std::max(row.w - 14, 0.0f), 64};
    const f32 right = card.x + card.w;
    // The id comes from the path, not the row, so the hover fade stays with its repository when
    // the list is reordered.
    const u64 id = fnv1a64(path, widget_id(ui, "home-card"));
    // Under the clone card the press stays empty. The repository card is then not hot either,
    // which also holds back its close button and its menu, so a click on Cancel does not reach the
    // card below it.
    Press p = blocked ? Press{} : press_handling(ui, id, card);
    Widget_State* st = state(ui, id);
    ease(ui, st->value(), st->flags, kWsInit0, p.hot ? 1.0f : 0.0f, 18);
    const f32 s = st->value();

    // Returns at once with what is cached. On the first frame that is an entry with `known` unset,
    // which is drawn as a plain path until the reader's answer asks for a redraw.
    const Repo_Info& info = _repo_info(path, ui.time);
    const bool open = _open_in_tab(app, path);
    fill_round_rect(ui.list, color_mix(th.panel, th.raised, 0.6f * s), card, 10);
    stroke_round_rect(ui.list, color_mix(th.border_strong, th.accent, 0.5f * s), card, 10, 1);

    std::string_view name = home_repo_name(path);
    // The colour follows from the folder name alone, so it stays the same between runs and two
    // repositories of one name share it. `th.lanes` must hold at least 10 colours.
    Color tile = th.lanes[_fnv1a32(name) % 10];
    Rect tile_r{card.x + 14, card.y + 14, 36, 36};
    fill_gradient(ui.list, tile_r, tile, color_mix(tile, Color{0, 0, 0, 1}, 0.25f), 9);
    char letter[2] = {name.empty() ? ' ' : name[0], 0};
    // Raises a to z only, without the locale: "brenvik" shows B, "7zip" stays 7. A path of "/" has
    // an empty name and shows a blank tile.
    if (letter[0] >= 'a' && letter[0] <= 'z') letter[0] = char(letter[0] - 'a' + 'A');
    text_fit(ui, tile_r, utf8_shown_line(std::string_view(letter, 1), app.temp.resource()), Color{1, 1, 1, 0.95f},
             th.font_title, Align::Center);

    // The width kept free at the card's right for the branch pill; the name and the path are cut
    // to what is left.
    f32 R = 0;
    if (info.exists && info.branch_len > 0) {
        std::string_view branch = utf8_shown_line(info.branch_text(), app.temp.resource());
        // The 34 is room in the pill beside its text. A branch 300 wide is capped at a pill of 220
        // and gets 186 for its text; one 60 wide gives a pill of 94. The further 50 keeps the pill
        // clear of the close button and the open mark.
        f32 P = std::min(ui_text_width(ui, th.font_caption, branch) + 34, 220.0f);
        pill(ui, right - P - 50, card.y + 21, 22, branch, alpha_times(th.accent, 0.18f), th.accent_hover,
             th.font_caption, Icon::Branch, P - 34);
        R = P + 50;
    }
    const f32 tw = std::max(card.w - 74 - R, 0.0f);
    text_fit(ui, Rect{card.x + 64, card.y + 12, tw, 22}, utf8_shown_line(name, app.temp.resource()), th.text,
             th.font_ui_semibold, Align::Left);
    // Not read yet is not missing.
    if ((info.exists && !info.bare) || !info.known)
        text_fit(ui, Rect{card.x + 64, card.y + 34, tw, 18}, utf8_shown_line(path, app.temp.resource()), th.text_muted,
                 th.font_small, Align::Left);
    else
        text_fit(ui, Rect{card.x + 64, card.y + 34, tw, 18},
                 format("%s — %s", utf8_shown_line(path, app.temp.resource()), _card_state_text(info)),
                 info.exists ? th.text_muted : th.danger, th.font_small, Align::Left);
    if (open) {
        fill_ellipse(ui.list, Rect{right - 36, card.y + 28, 8, 8}, th.success);
        if (p.hot) set_tooltip(ui, id, "Open in a tab");
    }

    Rect close{right - 26, card.y + 4, 22, 22};
    if (p.hot) {
        // The close button has the same label on each card of a group, so the card's id is pushed
        // to tell them apart.
        push_id(ui, id);
        bool chosen = icon_button(ui, Icon::Close, close,
                                  app.project < 0 ? "Remove from recent" : "Remove from project", Color{}, true, 0);
        pop_id(ui);
        if (chosen) {
            _group_remove_path(app.ws, app.project, path);
            // `draw_home` took its list before the removal, so it must not go on drawing from it
            // in this frame.
            return false;
        }
    }
    // A click on the close button is that button's, not the card's.
    if (p.clicked && !mouse_in(ui, close)) {
        // A summary still being read does not hold up opening. A bare repository has `exists` set
        // and takes this way as well; the toast is left for a path that was read and is no
        // repository.
        if (info.exists || !info.known) {
            // The path is copied because it may point into a list that opening the tab replaces.
            tab_open(app, std::string(path), true);
            return false;
        }
        toast(Toast_Kind::Error,
              format("%s %s", utf8_shown_line(path), info.folder ? "is not a git repository" : "does not exist"), 4);
    }
    if (p.hot && ui.mouse_pressed[1]) {
        Home_State& home = app.home;
        // Remembered for `_home_menus`, which draws the menu in later frames too, when `path` may
        // be gone.
        home.menu_path.assign(path);
        open_menu(ui, "home-repo-menu", ui.mouse.x, ui.mouse.y, 180);
    }
    return true;
}

// The clone progress card; returns its rectangle (empty when no clone runs).
Rect _clone_card_rect(const App& app, Rect area, f32 S) {
    if (!app.home.clone.running) return {};
    // Centred in the space right of the sidebar: with an area 1000 wide that is 135 in from it.
    // The card starts 110 above the bottom and is 84 high, which leaves 26 below.
    f32 cx = area.x + S + (area.w - S - 460) / 2;
    return Rect{cx, area.y + area.h - 110, 460, 84};
}

void _draw_clone_card(App& app, Rect c) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    Clone_State& clone = app.home.clone;
    shadow(ui.list, c, 12, 12, th.shadow, 4);
    fill_round_rect(ui.list, th.panel, c, 12);
    stroke_round_rect(ui.list, th.border_strong, c, 12, 1);
    text_fit(ui, Rect{c.x + 18, c.y + 12, 340, 22},
             format("Cloning into %s", utf8_shown_line(clone.dest_text(), app.temp.resource())), th.text,
             th.font_ui_semibold, Align::Left);
    // `phase_len` stays 0 until git's first progress arrives, so this text also covers the moment
    // before the child starts, while the stall settings are read.
    std::string phase = clone.phase_len == 0 ? std::string("Connecting…") : std::string(clone.phase_text());
    if (clone.percent >= 0) phase = format("%s  %d%%", phase, clone.percent);
    text_fit(ui, Rect{c.x + 18, c.y + 34, 340, 18}, phase, th.text_secondary, th.font_small, Align::Left);
    // A percentage of 42 becomes 0.42. While git has reported none, -1 is passed instead of a
    // fraction.
    progress_bar(ui, Rect{c.x + 18, c.y + 62, 340, 6}, clone.percent < 0 ? -1.0f : f32(clone.percent) / 100.0f,
                 th.accent);
    ui.animating = true;
    const f32 cancel_w = std::max(76.0f, button_width(ui, "Cancel", Icon::None, Button_Style::Ghost));
    // Before the child starts, cancelling clears `running` and the card is gone in the next frame.
    // Later it asks the child to end, and the card stays until the exit message has been handled.
    if (button(ui, "Cancel", Rect{c.x + c.w - 16 - cancel_w, c.y + 24, cancel_w, 32}, Button_Style::Ghost, Icon::None, true,
               "clone-cancel", "", 0))
        clone_cancel(clone);
}

void _menu_caption(Ui_Context& ui, std::string_view text) {
    Menu_State& m = ui.menu;
    text_fit(ui, Rect{m.rect.x + 14, m.cursor_y, std::max(m.width - 28, 0.0f), 24}, text, ui.theme->text_muted,
             ui.theme->font_caption, Align::Left);
    // Moves the menu's cursor past the caption; without this the next item would be drawn over it.
    m.cursor_y += 24;
}

void _home_menus(App& app) {
    Ui_Context& ui = app.ui;
    Home_State& home = app.home;
    if (begin_menu(ui, "home-repo-menu")) {
        // The menu outlives this frame's workspace lists: work on a copy.
        std::string path(home.menu_path_text());
        const auto projects = app.ws.data.projects;
        if (menu_item(ui, "Open", true, false, "")) tab_open(app, path, true);
        if (!projects.empty()) {
            menu_separator(ui);
            _menu_caption(ui, "ADD TO PROJECT");
            for (usize i = 0; i < projects.size(); ++i) {
                // A project that already has the path is ticked and its item disabled.
                bool has = ws_project_has(app.ws, i64(i), path);
                // Two projects may have the same name, so the index goes into the item's id.
                push_id(ui, i);
                if (menu_item(ui, menu_label(ui, app.temp.resource(), has ? "%s  ✓" : "%s", {projects[i].name}), !has,
                              false, ""))
                    _project_add_path(app.ws, i64(i), path);
                pop_id(ui);
            }
        }
        menu_separator(ui);
        if (menu_item(ui, "Copy path", true, false, "")) ui_clipboard_set(ui, path);
        if (app.project < 0) {
            if (menu_item(ui, "Remove from recent", true, true, "")) _group_remove_path(app.ws, -1, path);
        } else if (menu_item(ui, "Remove from project", true, true, "")) {
            _group_remove_path(app.ws, app.project, path);
        }
        end_menu(ui);
    }
    if (begin_menu(ui, "home-project-menu")) {
        const i64 row = home.menu_project;
        // The menu keeps an index, and the list may have become shorter while it was open. The
        // menu has been begun, so it is ended here too before it is closed.
        if (row < 0 || row >= i64(app.ws.data.projects.size())) {
            end_menu(ui);
            close_menu(ui);
            return;
        }
        // The name and `has_repos` are taken before the first item acts: `_open_all` may replace
        // the lists, and the items below still need both.
        std::string name(_project_name(app, row));
        bool has_repos = !app.ws.data.projects[usize(row)].repos.empty();
        if (menu_item(ui, "Open all repositories", has_repos, false, "")) _open_all(app, row);
        if (menu_item(ui, "Add repository…", true, false, "")) {
            app.project = row;
            dialog_open(Dialog_Kind::Open_Repo, "", false, false);
        }
        menu_separator(ui);
        if (menu_item(ui, "Rename…", true, false, "")) dialog_open(Dialog_Kind::Rename_Project, name, false, false);
        if (menu_item(ui, "Delete project…", true, true, ""))
            dialog_open(Dialog_Kind::Delete_Project, name, false, false);
        end_menu(ui);
    }
}

}  // namespace

// ---- summaries ---------------------------------------------------------------------------

Repo_Info _repo_info_read(std::string_view path_in) {
    // Runs on a reader thread and may block on a slow disk, so it works on its own copies and
    // touches neither the cache nor the application. It finds the git folder, reads HEAD there,
    // and failing that tries the path itself as a bare repository.
    Repo_Info info;
    std::string path(path_in);
    std::string git_dir = path + "/.git";
    std::string text;
    // A linked working copy or a submodule has a ".git" file naming its
    // git folder, absolute or relative to the work tree.
    if (_read_small(git_dir, text)) {
        // In a plain repository ".git" is a folder, the read above fails and `git_dir` stays as it
        // is. For a work tree /p/x whose file says "gitdir: ../r/.git/worktrees/x", the result is
        // "/p/x/../r/.git/worktrees/x"; an absolute folder is taken as written.
        std::string_view t = trim(text);
        constexpr std::string_view kGitdir = "gitdir: ";
        if (t.starts_with(kGitdir)) {
            std::string_view dir = trim(t.substr(kGitdir.size()));
            git_dir = dir.starts_with('/') ? std::string(dir) : path + "/" + std::string(dir);
        }
    }
    struct stat st;
    // Set before HEAD is looked for, so an early return still tells a folder without a repository
    // from a path that is missing.
    info.folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!_read_small(git_dir + "/HEAD", text)) {
        // A git folder itself, as git knows one (its HEAD, objects and
        // refs): a bare repository, unless it is the ".git" of a work tree.
        auto is_dir = [&st](const std::string& p) { return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode); };
        if (!info.folder || !is_dir(path + "/objects") || !is_dir(path + "/refs") ||
            !_read_small(path + "/HEAD", text))
            return info;
        // For "/r/.git" the flag stays false although the layout is that of a bare repository; the
        // card then shows its branch and no "bare" text.
        info.bare = home_repo_name(path) != ".git";
    }
    info.exists = true;
    std::string_view head = trim(text);
    constexpr std::string_view kRef = "ref: refs/heads/";
    // "ref: refs/heads/fix/a" gives "fix/a", slashes included; a detached HEAD holds a commit id
    // and gives its first 7 characters. The cut also bounds the memcpy below, so `branch` must
    // have room for kRepoBranchMax bytes. No terminator is written: read it through `branch_len`.
    std::string_view branch =
        head.starts_with(kRef) ? utf8_cut(head.substr(kRef.size()), kRepoBranchMax) : utf8_cut(head, 7);
    std::memcpy(info.branch, branch.data(), branch.size());
    info.branch_len = i64(branch.size());
    return info;
}

namespace {

// One read of a card's summary, from the window's thread to its reader and
// back.
struct Info_Read {
    // Allocated by `_repo_info`, filled by the reader and freed by `_repo_info_done`. One thread
    // at a time has it, so it needs no lock.
    std::string path;
    Repo_Info info;
};

void _repo_info_done(void* data) {
    // Takes ownership first, so the early return below frees the message too.
    std::unique_ptr<Info_Read> read(static_cast<Info_Read*>(data));
    auto& infos = _infos();
    auto it = infos.find(read->path);
    if (it == infos.end()) return;
    Repo_Info& info = it->second;
    // The assignment below replaces the whole entry with the reader's, which knows nothing of the
    // time of asking, so that is saved and put back. The same assignment clears `reading`, which
    // lets a later call ask again.
    const f64 asked = info.read_time;
    info = read->info;
    info.read_time = asked;
    info.known = true;
    logf(Log_Level::Debug, "home", "%s: %s", read->path,
         info.exists ? format("%son %s", info.bare ? "bare, " : "", info.branch_text())
                     : std::string(_card_state_text(info)));
    // The cards on screen were drawn from the older summary, and without this they would keep it
    // until something else caused a frame.
    window::request_redraw();
}

}  // namespace

const Repo_Info& _repo_info(std::string_view path, f64 now) {
    auto& infos = _infos();
    auto it = infos.find(path);
    if (it == infos.end()) it = infos.emplace(std::string(path), Repo_Info{}).first;
    Repo_Info& info = it->second;
    // The second time test is for a clock that went back: with `read_time` 50 and `now` 3 the age
    // is -47, which would pass the first test and keep the entry fresh until the clock caught up.
    const bool fresh = info.known && now - info.read_time <= kRepoInfoMaxAge && now >= info.read_time;
    // One read per path at a time, however many frames pass meanwhile. A stale summary goes on
    // being shown during its refresh, so a card does not flicker back to unknown.
    if (info.reading || fresh) return info;
    info.reading = true;
    info.read_time = now;  // counts from the ask, also when the read fails
    // A thread of its own: one that never comes back (a FIFO, a dead
    // mount) holds nothing but itself, and no other card's read waits.
    auto* read = new Info_Read{std::string(path), Repo_Info{}};
    // Captures the message alone. `path` may point at text that is gone before the thread ends,
    // and `info` belongs to the window's thread, so the result travels back through `job_post`.
    std::thread([read] {
        read->info = _repo_info_read(read->path);
        job_post(_repo_info_done, read);
    }).detach();
    return info;
}

// "/src/app//" gives "app", "app" gives itself and "/" gives an empty name. The result is a view
// into `path` and lives no longer than that does.
std::string_view home_repo_name(std::string_view path) {
    std::string_view t = path;
    while (!t.empty() && (t.back() == '/' || t.back() == '\\')) t.remove_suffix(1);
    usize at = t.find_last_of("/\\");
    return at == std::string_view::npos ? t : t.substr(at + 1);
}

std::string _expand_home(std::string_view path) {
    // "~" and "~/src" are expanded; "~ann/src" and a "~" further on in the path stay as they are.
    if (path != "~" && !path.starts_with("~/")) return std::string(path);
    std::string home;
    // A HOME that is set but empty counts as unset, and the user database is asked instead.
    if (const char* h = std::getenv("HOME"); h && *h) home = h;
    else if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    return home + std::string(path.substr(1));
}

// ---- drawing -----------------------------------------------------------------------------

void home_clamp_project(App& app) {
    i64 n = i64(app.ws.data.projects.size());
    // With three projects the range is -1 to 2, and with none it is just -1. `draw_home` indexes
    // the projects with the result, so this has to run before it does.
    app.project = std::clamp<i64>(app.project, -1, n - 1);
    // The workspace is marked changed only when the selection differs; this runs in each frame,
    // which would otherwise leave it dirty for good.
    if (app.project != app.ws.data.selected_project) {
        app.ws.data.selected_project = app.project;
        app.ws.dirty = true;
    }
}

void draw_home(App& app, Rect area) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    home_clamp_project(app);
    const f32 x = area.x, y = area.y, w = area.w, h = area.h;
    const f32 S = std::min(w, kSidebarMax);
    _draw_sidebar(app, area, S);

    const f32 X = x + S + 28, M = std::max(w - S - 56, 0.0f);
    // Read after the sidebar was drawn, so a click there shows the chosen group in the same frame.
    const bool recent = app.project < 0;
    const Project_Data* project = recent ? nullptr : &app.ws.data.projects[usize(app.project)];
    text_fit(ui, Rect{X, y + 22, M / 2, 30},
             recent ? std::string_view("Recent repositories") : utf8_shown_line(project->name, app.temp.resource()),
             th.text, th.font_title, Align::Left);
    std::string subtitle = recent ? std::string("Repositories you opened lately")
                                  : format("%d repositor%s", i64(project->repos.size()),
                                           project->repos.size() == 1 ? "y" : "ies");
    text_fit(ui, Rect{X, y + 50, M / 2, 20}, subtitle, th.text_secondary, th.font_small, Align::Left);

    // Right to left, each at least 104 wide and 8 apart.
    auto width_of = [&](std::string_view label, Icon icon, Button_Style style) {
        return std::max(104.0f, button_width(ui, label, icon, style));
    };
    f32 bw = width_of("New…", Icon::Plus, Button_Style::Normal);
    f32 bx = X + M - bw;
    // Set once "Open all" has run: `project` may then point into replaced lists, so the card list
    // is left out for the rest of this frame.
    bool opened_all = false;
    if (button(ui, "New…", Rect{bx, y + 32, bw, 34}, Button_Style::Normal, Icon::Plus, true, "", "", 0))
        dialog_open(Dialog_Kind::New_Repo, "", false, false);
    bw = width_of("Clone…", Icon::Fetch, Button_Style::Normal);
    bx -= bw + 8;
    if (button(ui, "Clone…", Rect{bx, y + 32, bw, 34}, Button_Style::Normal, Icon::Fetch, !app.home.clone.running,
               "", "", 0))
        dialog_open(Dialog_Kind::Clone, "", false, false);
    bw = width_of("Open…", Icon::Folder, Button_Style::Primary);
    bx -= bw + 8;
    if (button(ui, "Open…", Rect{bx, y + 32, bw, 34}, Button_Style::Primary, Icon::Folder, true, "", "", 0))
        dialog_open(Dialog_Kind::Open_Repo, "", false, false);
    bw = width_of("Open all", Icon::None, Button_Style::Ghost);
    bx -= bw + 8;
    if (project && project->repos.size() > 1 &&
        button(ui, "Open all", Rect{bx, y + 32, bw, 34}, Button_Style::Ghost, Icon::None, true, "", "", 0)) {
        _open_all(app, app.project);
        opened_all = true;
    }

    // The header and the gap below it shrink in a low window. With y at 0, a height of 600 puts
    // the list at 22 + 56 + 14 = 92; a height of 80 puts it at 22 + 36 + 14 = 72 and leaves it 8.
    const f32 top0 = y + 22 + std::min(std::max(h - 44, 0.0f), 56.0f);
    const f32 top = top0 + std::min(std::max(y + h - top0, 0.0f), 14.0f);
    const Rect list_area{X, top, M, std::max(y + h - top, 0.0f)};
    const Rect clone_card = _clone_card_rect(app, area, S);
    if (!opened_all) {
        // Texts of the group as they are now; a card that changes the lists
        // ends the list for this frame.
        Str_List paths = recent ? app.ws.data.recent : project->repos;
        if (paths.empty()) {
            _draw_empty(app, X, M, top);
        } else {
            List list = begin_list(ui, "home-repos", list_area, i64(paths.size()), kCardRow);
            const bool blocked = !rect_empty(clone_card) && mouse_in(ui, clone_card);
            for (i64 i = list.first; i < list.end; ++i)
                if (!_draw_card(app, list_row_rect(list, i), paths[usize(i)], blocked)) break;
            // Reached after a break as well, since a list that was begun has to be ended.
            end_list(ui, list);
        }
    }
    // Drawn after the list so that it lies over the cards, with the rectangle computed before
    // them, so that what blocks their clicks is what is drawn.
    if (!rect_empty(clone_card)) _draw_clone_card(app, clone_card);
    _home_menus(app);
}

void _open_all(App& app, i64 project) {
    if (project < 0 || project >= i64(app.ws.data.projects.size())) return;
    const Str_List repos = app.ws.data.projects[usize(project)].repos;
    if (repos.empty()) return;
    // Opening tabs records the session in the workspace: copy first.
    std::vector<std::string> paths(repos.begin(), repos.end());
    for (const std::string& p : paths) tab_open(app, p, false);
    // The loop passes false for each tab; the first is then asked for again with true, as a click
    // on a card does. The list is known not to be empty here.
    tab_open(app, paths.front(), true);
}

// ---- adding a repository -----------------------------------------------------------------

void add_repository(std::string_view path_in, i64 project, bool init) {
    std::string path = _expand_home(trim(path_in));
    Job* job = job_new(nullptr, 0, _add_repo_work, _add_repo_done);
    if (!job) return;
    job->owner = 0;  // finishes whatever tab is current
    std::pmr::memory_resource* mem = job_mem(job);
    auto* p = new (mem->allocate(sizeof(Add_Repo_Payload), alignof(Add_Repo_Payload))) Add_Repo_Payload;
    // The job outlives this call, so its text is copied into the job's own arena; `path` ends with
    // this function.
    p->path = arena_copy(mem, path);
    p->project = project;
    p->init = init;
    job->payload = p;
    // `git init` changes the disk and goes to the write queue; looking up an existing folder goes
    // to the read queue. The payload has to be complete by now, as the work may start at once.
    job_push(init ? Job_Queue_Kind::Write : Job_Queue_Kind::Read, job);
}

void _add_repo_work(Job* job) {
    // Runs off the UI thread and leaves either `error` or `root` set for `_add_repo_done`. Both
    // must lie in the job's arena or be literals, because the local strings are gone by then.
    Add_Repo_Payload& p = *static_cast<Add_Repo_Payload*>(job->payload);
    std::pmr::memory_resource* mem = job_mem(job);
    if (p.path.empty()) {
        p.error = "enter a folder";
        return;
    }
    std::string path(p.path);
    if (p.init) {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        // An error counts only when the folder is still missing; if something is there, git
        // decides whether it can be used.
        if (ec && !_exists(path)) {
            p.error = arena_copy(mem, format("could not create %s", path));
            return;
        }
        // The "--" keeps a folder whose name starts with a dash from being read as an option.
        const std::string_view args[] = {"git", "init", "-q", "--", p.path};
        Process_Options po;
        po.args = args;
        po.env = git_env(Mode::Write);
        Process_Result r = _run(po, job->temp ? job->temp : mem);
        if (!r.ok) {
            p.error = arena_copy(mem, error_text(r, job->temp ? job->temp : mem));
            return;
        }
    } else if (!_exists(path)) {
        p.error = arena_copy(mem, format("%s does not exist", path));
        return;
    }
    Open_Result o = open(path, mem);
    if (!o.ok) {
        p.error = o.error.empty() ? std::string_view("not a git repository") : o.error;
        return;
    }
    // The root that the opened repository reports is what gets recorded, not the path that was
    // typed.
    p.root = arena_copy(mem, repo_dir(o.repo));
}

void _add_repo_done(Job* job) {
    App* app = app_ptr;
    if (!app) return;
    const Add_Repo_Payload& p = *static_cast<Add_Repo_Payload*>(job->payload);
    if (!p.error.empty()) {
        toast_error(p.error);
        return;
    }
    // The tab and the project get a path of their own rather than the view into the job's arena.
    std::string root(p.root);
    _project_add_path(app->ws, p.project, root);
    // Said for a new repository only; after a clone, `_finish` has already shown its own toast and
    // passes false for `init`.
    if (p.init) toast(Toast_Kind::Success, "Repository created", 4);
    // While a dialog is open the tab is opened with false, as `_open_all` does for its tabs.
    tab_open(*app, root, dialog_current().kind == Dialog_Kind::None);
}

}  // namespace brenvik
