// The sidebar's drawing: filter field and navigation rows, the scrolling
// sections with their ref, folder, remote and stash rows, the ref, remote and
// stash menus, keyboard navigation through the frame's row registry, and the
// splitter on the right edge. Off-screen rows are only registered (keyboard
// navigation needs every row), never painted.
#include "app/sidebar/sidebar.h"

#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "app/dialogs/dialog.h"
#include "app/focus/focus.h"
#include "app/frame.h"
#include "app/keys/keymap.h"
#include "app/repo/history.h"
#include "app/repo/ops.h"
#include "app/repo/remote.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "app/views/commit_details.h"
#include "core/format.h"
#include "core/url.h"
#include "core/utf8.h"
#include "editor/core/fuzzy/fuzzy.h"
#include "ui/icons.h"
#include "ui/overlay.h"
#include "ui/scroll.h"
#include "ui/text_input.h"
#include "ui/widgets.h"

namespace brenvik {
namespace {

constexpr f32 kRow = 26;
constexpr f32 kMenuWidth = 180;
constexpr f32 kWheelStep = 60;
// The scrollbar's track and widest thumb take this much of the area's right
// edge; while it shows, the rows end before it so it never covers a count.
constexpr f32 kScrollbarWidth = 10;

constexpr std::string_view kRefMenu = "ref-menu";
constexpr std::string_view kRemoteMenu = "remote-menu";
constexpr std::string_view kStashMenu = "stash-menu";

// Whether each menu found its row this frame; a menu whose row is gone is
// closed, so it cannot keep the keyboard blocked while never drawn.
struct Menus_Drawn {
    bool ref = false, remote = false, stash = false;
};
Menus_Drawn g_menus;

bool _row_visible(const Ui_Context& ui, Rect r) {
    if (ui.clip_depth == 0) return true;
    const Rect& c = ui.clip_stack[ui.clip_depth - 1];
    return r.y + r.h > c.y && r.y < c.y + c.h;
}

// The sidebar has the keyboard: its zone and no text field focused.
bool _sidebar_focused(const App& app, const Tab& tab) { return tab.focus_zone == FOCUS_SIDEBAR && app.ui.focus == 0; }

void _hover_highlight(Ui_Context& ui, Rect r) {
    fill_round_rect(ui.list, ui.theme->hover_tint, Rect{r.x + 4, r.y + 1, std::max(r.w - 8, 0.0f), 24}, 5);
}

// The row background: the focus ring on the focused row, else the hover tint.
void _row_background(App& app, Tab& tab, Rect r, u8 kind, std::string_view name, bool hot) {
    if (_sidebar_focused(app, tab) && focus_is(kind, name))
        focus_ring(app.ui, r);
    else if (hot)
        _hover_highlight(app.ui, r);
}

void _take_focus(Tab& tab, u8 kind, std::string_view name) {
    tab.focus_zone = FOCUS_SIDEBAR;
    focus_set(tab, kind, name);
}

void _folder_glyph(Ui_Context& ui, f32 x, f32 y, Color colour) {
    const f32 m = y + kRow / 2;
    const Point outline[] = {{x, m - 4.5f},        {x + 4.5f, m - 4.5f}, {x + 5.8f, m - 3},
                             {x + 12, m - 3},      {x + 12, m + 4.5f},   {x, m + 4.5f}};
    polyline(ui.list, colour, 1.4f, true, outline);
}

// ---- menus ------------------------------------------------------------------------------

// After the check of a tag push: the tag, found where the menu showed it.
void _push_tag_checked(App*, Op* op) { push_tag(op->target, ""); }

// The menu names, and its entries act on, the ref and the checked-out branch
// as they stood when it opened (its row is found by the ref's name): every
// operation carries what it names, and refuses, saying what moved, when a
// terminal has moved it since; each dialog it opens is handed the same.
void _ref_menu(App& app, Tab& tab, const Ref_Entry& ref, std::span<const std::string_view> near) {
    Ui_Context& ui = app.ui;
    std::pmr::memory_resource* temp = app.temp.resource();
    const Status_Snapshot* snap = tab.snapshot;
    const Seen& seen = tab.ref_menu_seen;
    const std::string_view current = seen.branch;
    const bool on_branch = !current.empty();
    const bool clean = snap && snap->repo_state == Repo_State::Clean;
    const bool remote_idle = !tab.remote.running;
    // Shown, and handed to git where it takes a name inside one namespace
    // (switch, branch, tag -d, the branch a rebase checks out); where git
    // takes a revision, the ref goes by its full name: a tag, or a local
    // branch named like a remote one, would be found first by the short one.
    const std::string_view name = ref.short_name;
    const std::string_view full = ref.name;
    // What the entries and their messages name, as names are drawn; an
    // entry cuts a name too wide for the window in its middle, while the
    // messages and what git is handed keep it whole.
    const std::string_view name_shown = utf8_shown_line(name, temp), current_shown = utf8_shown_line(current, temp);
    // A name cut to fit keeps where it differs from the refs beside its row.
    const std::span<const std::string_view> none;
    const std::span<const std::string_view> name_apart[] = {near}, second_apart[] = {none, near};
    // The ref alone, or with HEAD for what lands on the checked-out branch.
    auto the_ref = [&] { return seen_expect(seen, false, temp); };
    auto onto_head = [&] { return seen_expect(seen, true, temp); };
    auto open_dialog = [&](Dialog_Kind kind, std::string_view subject) {
        dialog_open(kind, subject, false, false);
        dialog_take_seen(seen);
    };
    auto open_rebase = [&](std::string_view branch, std::string_view target) {
        rebase_dialog_open(branch, target);
        dialog_take_seen(seen);
    };

    switch (ref.kind) {
        case Ref_Kind::Tag: {
            if (menu_item(ui, "Checkout (detached)", true, false, ""))
                run_op(Op{.expect = the_ref(), .kind = Op_Kind::Switch_Detach, .target = full, .success = "HEAD detached"});
            if (menu_item(ui, "Push", remote_idle, false, ""))
                run_op(Op{.expect = the_ref(), .target = name, .expect_only = true, .then = _push_tag_checked});
            if (menu_item(ui, "Delete tag", true, true, "")) {
                std::string success = format("Deleted tag %s", toast_name(app, name, near));
                run_op(Op{.expect = the_ref(), .kind = Op_Kind::Delete_Tag, .target = name, .success = success});
            }
            break;
        }
        case Ref_Kind::Remote: {
            // The branch part; remote_branch_find knows remotes whose names hold "/".
            usize slash = name.find('/');
            std::string_view local = slash == std::string_view::npos ? name : name.substr(slash + 1);
            if (snap) {
                Remote_Branch_Found found = remote_branch_find(*snap, name, temp);
                if (found.found) local = found.branch.branch;
            }
            const std::string_view local_shown = utf8_shown_line(local, temp);
            // The branch parts of the refs beside it, under the same remote.
            const usize remote_part = name.size() - local.size();
            std::string_view local_near[2];
            usize locals = 0;
            for (std::string_view other : near)
                if (locals < 2 && other.size() > remote_part && other.substr(0, remote_part) == name.substr(0, remote_part))
                    local_near[locals++] = other.substr(remote_part);
            const std::span<const std::string_view> local_apart[] = {{local_near, locals}};
            if (menu_item(ui, menu_label(ui, temp, "Checkout as %s", {local_shown}, local_apart), true, false, "")) {
                std::string success = format("Checked out %s", toast_name(app, local, {local_near, locals}));
                run_op(Op{.expect = the_ref(), .kind = Op_Kind::Switch_Track, .target = local, .arg = full,
                          .success = success});
            }
            if (on_branch) {
                if (menu_item(ui, menu_label(ui, temp, "Merge into %s", {current_shown}), true, false, ""))
                    merge_rev(full, toast_name(app, name, near), onto_head());
                if (menu_item(ui, menu_label(ui, temp, "Rebase %s onto %s…", {current_shown, name_shown}, second_apart),
                              clean, false, ""))
                    open_rebase(current, full);
            }
            menu_separator(ui);
            if (menu_item(ui, "Delete from remote…", true, true, ""))
                open_dialog(Dialog_Kind::Delete_Remote_Branch, name);
            break;
        }
        case Ref_Kind::Branch: {
            // Checked out when the menu opened, as its entries say.
            const bool head = seen.head && seen.branch == name;
            if (menu_item(ui, menu_label(ui, temp, "Checkout %s", {name_shown}, name_apart), !head, false, ""))
                checkout_branch(name, the_ref(), toast_name(app, name, near));
            if (on_branch && !head) {
                if (menu_item(ui, menu_label(ui, temp, "Merge %s into %s", {name_shown, current_shown}, name_apart),
                              true, false, ""))
                    merge_rev(full, toast_name(app, name, near), onto_head());
                if (menu_item(ui, menu_label(ui, temp, "Rebase %s onto %s…", {current_shown, name_shown}, second_apart),
                              clean, false, ""))
                    open_rebase(current, full);
            }
            if (menu_item(ui, menu_label(ui, temp, "Rebase %s onto…", {name_shown}, name_apart), clean, false, ""))
                open_rebase(name, "");
            menu_separator(ui);
            if (menu_item(ui, "New branch from here…", true, false, ""))
                open_dialog(Dialog_Kind::New_Branch, full);
            if (head && menu_item(ui, "Create tag…", true, false, "")) open_dialog(Dialog_Kind::New_Tag, "");
            if (menu_item(ui, "Rename…", true, false, "")) open_dialog(Dialog_Kind::Rename_Branch, name);
            if (menu_item(ui, "Push…", remote_idle, false, "")) {
                // Without any remote the push itself offers to add one.
                if (snap && snap->ok && snap->remotes.empty())
                    remote_start(Remote_Kind::Push, "", name, false, Pull_Options{});
                else
                    open_dialog(Dialog_Kind::Push, name);
            }
            menu_separator(ui);
            if (menu_item(ui, "Delete…", !head, true, "")) open_dialog(Dialog_Kind::Delete_Branch, name);
            break;
        }
        case Ref_Kind::Stash:
        case Ref_Kind::Other: break;
    }
    menu_separator(ui);
    if (menu_item(ui, "Copy name", true, false, action_chord_text(app, Action::Copy_Ref_Name)))
        copy_to_clipboard(app, name);
    end_menu(ui);
}

void _remote_menu(App& app, Tab& tab, const Status_Snapshot& snap) {
    Ui_Context& ui = app.ui;
    std::pmr::memory_resource* temp = app.temp.resource();
    const std::string_view name = arena_copy(temp, app.remote_menu_target);
    const Remote_Entry* remote = nullptr;
    for (const Remote_Entry& r : snap.remotes)
        if (r.name == name) remote = &r;
    if (!remote || !begin_menu(ui, kRemoteMenu)) return;
    g_menus.remote = true;
    const std::string_view url = remote->fetch_url;

    if (menu_item(ui, menu_label(ui, temp, "Fetch %s", {name}), !tab.remote.running, false, ""))
        remote_start(Remote_Kind::Fetch, name, "", false, Pull_Options{});
    menu_separator(ui);
    if (menu_item(ui, "Copy URL", !url.empty(), false, "")) ui_clipboard_set(ui, url);
    if (menu_item(ui, "Edit URL…", true, false, "")) dialog_open(Dialog_Kind::Edit_Remote, name, false, false);
    if (menu_item(ui, "Rename…", true, false, "")) dialog_open(Dialog_Kind::Rename_Remote, name, false, false);
    menu_separator(ui);
    if (menu_item(ui, "Remove…", true, true, "")) dialog_open(Dialog_Kind::Remove_Remote, name, false, false);
    end_menu(ui);
}

// The menu belongs to the stash it was opened on, wherever the list has
// moved it since: its index is where the latest snapshot shows it, and its
// id goes along, so the work refuses when git's list has moved again.
void _stash_menu(App& app, const Stash_Entry& stash) {
    Ui_Context& ui = app.ui;
    Op op{.expect = expect_stash(stash.index, stash.id), .kind = Op_Kind::Stash_Apply, .stash_index = stash.index};
    if (menu_item(ui, "Apply", true, false, "")) {
        op.success = "Stash applied";
        run_op(op);
    }
    if (menu_item(ui, "Pop", true, false, "")) {
        op.flag = true;
        op.success = "Stash popped";
        run_op(op);
    }
    menu_separator(ui);
    if (menu_item(ui, "Drop", true, true, "")) {
        op.kind = Op_Kind::Stash_Drop;
        op.success = "Stash dropped";
        run_op(op);
    }
    end_menu(ui);
}

// ---- sections -------------------------------------------------------------------------

struct Section_Result {
    bool plus = false;  // the plus button was clicked
    bool open = false;
};

void _set_section(Tab& tab, u8 bit, bool open) {
    tab.sidebar_sections = open ? u8(tab.sidebar_sections | bit) : u8(tab.sidebar_sections & ~bit);
}

// A section header; with a tooltip it has a plus button, whose click never
// toggles the section. Advances y by 28.
Section_Result _sidebar_section(App& app, Tab& tab, f32 x, f32& y, f32 width, u8 bit, std::string_view label,
                                i64 count, std::string_view tooltip) {
    Ui_Context& ui = app.ui;
    const bool was_open = (tab.sidebar_sections & bit) != 0;
    const bool now_open = section_header(ui, Rect{x, y, width, 26}, label, was_open, count);
    Section_Result res;
    if (!tooltip.empty())
        res.plus = icon_button(ui, Icon::Plus, Rect{x + width - 22 - section_count_width(ui, count), y + 3, 20, 20},
                               tooltip, Color{}, true, 0);
    if (!res.plus && now_open != was_open) _set_section(tab, bit, now_open);
    res.open = (tab.sidebar_sections & bit) != 0;
    y += 28;
    return res;
}

void _folder_row(App& app, Tab& tab, Rect r, const Sidebar_Layout& l, const Side_Line& row) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const std::string_view key = side_line_key(l, row);
    Press p = press_handling(ui, widget_id(ui, key), r);
    if (p.pressed) _take_focus(tab, NAV_FOLDER, key);
    _row_background(app, tab, r, NAV_FOLDER, key, p.hot);

    auto it = tab.collapsed_folders.find(key);
    const bool closed = it != tab.collapsed_folders.end() && it->second && tab.sidebar_filter.len == 0;
    const f32 cx = r.x + 8 + 16 * f32(row.depth);
    draw_icon(ui, Rect{cx, r.y, 12, kRow}, closed ? Icon::Chevron_Right : Icon::Chevron_Down, th.text_muted, 11);
    _folder_glyph(ui, cx + 17, r.y, th.text_secondary);
    if (p.clicked) ref_tree_toggle(tab.collapsed_folders, key);

    char buf[24];
    const std::string_view count = int_text(buf, row.count);
    const f32 cw = ui_text_width(ui, th.font_small, count) + 10;
    text_fit(ui, Rect{r.x + r.w - cw - 6, r.y, cw, kRow}, count, th.text_muted, th.font_small, Align::Right);
    text_fit(ui, Rect{cx + 36, r.y, std::max(r.x + r.w - cx - 40 - cw, 0.0f), kRow},
             utf8_shown_line(side_line_label(l, row), app.temp.resource()), th.text, th.font_ui, Align::Left);
}

void _remote_row(App& app, Tab& tab, const Remote_Entry& remote, f32 x, f32 y, f32 iw) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    std::pmr::memory_resource* temp = app.temp.resource();
    const Rect r{x, y, iw, kRow};
    auto it = tab.collapsed_remotes.find(remote.name);
    const bool expanded = it == tab.collapsed_remotes.end() || !it->second;
    const u64 id = widget_id(ui, remote.name);
    Press p = press_handling(ui, id, r);
    const bool menu_request = p.hot && ui.mouse_pressed[1];
    _row_background(app, tab, r, NAV_REMOTE, remote.name, p.hot);
    // Addresses are shown with their secrets masked.
    if (p.hot && !remote.fetch_url.empty())
        set_tooltip(ui, id, arena_copy(temp, utf8_shown_line(mask_url_secrets(remote.fetch_url), temp)));
    if (p.pressed || menu_request) _take_focus(tab, NAV_REMOTE, remote.name);
    if (p.clicked) remote_toggle(tab, remote.name);
    if (menu_request) {
        app.remote_menu_target.assign(remote.name);
        open_menu(ui, kRemoteMenu, ui.mouse.x, ui.mouse.y, kMenuWidth);
    }
    draw_icon(ui, Rect{x + 10, y, 12, kRow}, expanded ? Icon::Chevron_Down : Icon::Chevron_Right, th.text_muted, 11);
    draw_icon(ui, Rect{x + 24, y, 16, kRow}, Icon::Remote, th.text_secondary, 14);
    text_fit(ui, Rect{x + 46, y, std::max(iw - 50, 0.0f), kRow}, utf8_shown_line(remote.name, temp), th.text,
             th.font_ui, Align::Left);
}

void _add_remote_row(App& app, f32 x, f32 y, f32 iw) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const Rect r{x, y, iw, kRow};
    Press p = press_handling(ui, widget_id(ui, "add-remote-row"), r);
    if (p.hot) {
        _hover_highlight(ui, r);
        ui.cursor = Cursor_Kind::Hand;
    }
    draw_icon(ui, Rect{x + 12, y, 16, kRow}, Icon::Plus, th.accent, 13);
    text_fit(ui, Rect{x + 34, y, std::max(iw - 40, 0.0f), kRow}, "Add remote…", th.accent, th.font_ui, Align::Left);
    if (p.clicked) dialog_open(Dialog_Kind::Add_Remote, "", false, false);
}

void _stash_row(App& app, Tab& tab, const Status_Snapshot& snap, usize i, f32 x, f32 y, f32 iw) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const Stash_Entry& s = snap.stashes[i];
    const Rect r{x, y, iw, kRow};
    Press p = press_handling(ui, id_mix(widget_id(ui, "stash"), u64(i)), r);
    if (p.hot) _hover_highlight(ui, r);
    draw_icon(ui, Rect{x + 12, r.y, 16, kRow}, Icon::Stash, th.info, 13);
    text_fit(ui, Rect{x + 34, r.y, std::max(iw - 40, 0.0f), kRow},
             utf8_shown_line(stash_label(s.subject), app.temp.resource()), th.text, th.font_ui, Align::Left);
    if (p.clicked) {
        tab.view = View_Mode::History;
        show_commit(app, s.id);
    }
    if (p.hot && ui.mouse_pressed[1]) {
        tab.stash_menu_row = i64(i);
        tab.stash_menu_id = s.id;
        open_menu(ui, kStashMenu, ui.mouse.x, ui.mouse.y, kMenuWidth);
    }
}

// The stash menu, on the stash it was opened on wherever the list has moved
// it, while the stashes are shown.
void _stash_menus(App& app, Tab& tab, const Status_Snapshot& snap) {
    Ui_Context& ui = app.ui;
    if (tab.stash_menu_row < 0 || !(tab.sidebar_sections & SECTION_STASHES)) return;
    for (usize i = 0; i < snap.stashes.size(); ++i) {
        const Stash_Entry& s = snap.stashes[i];
        if (s.id != tab.stash_menu_id || !begin_menu(ui, kStashMenu)) continue;
        g_menus.stash = true;
        tab.stash_menu_row = i64(i);
        _stash_menu(app, s);
        return;
    }
}

// ---- keyboard ---------------------------------------------------------------------------

void _sidebar_keys(App& app, Tab& tab, Rect area) {
    Ui_Context& ui = app.ui;
    const Nav_List& nav = app.nav;
    const i64 n = i64(nav.size());
    if (tab.focus_zone != FOCUS_SIDEBAR || n == 0 || ui.focus != 0 || dialog_is_open() || menu_is_open(ui)) return;
    const i64 cur = sidebar_nav_focused();
    i64 page = i64(std::trunc(area.h / kRow)) - 1;
    if (page < 2) page = 1;

    bool moved = true, restore = false;
    i64 target = 0;
    if (key_pressed(ui, Key::Down, 0)) {
        restore = cur < 0;
        target = cur + 1;
    } else if (key_pressed(ui, Key::Up, 0)) {
        target = std::max<i64>(cur, 0) - 1;
    } else if (key_pressed(ui, Key::Page_Down, 0)) {
        restore = cur < 0;
        target = cur + page;
    } else if (key_pressed(ui, Key::Page_Up, 0)) {
        restore = cur < 0;
        target = std::max<i64>(cur - page, 0);
    } else if (key_pressed(ui, Key::Home, 0)) {
        target = 0;
    } else if (key_pressed(ui, Key::End, 0)) {
        target = n - 1;
    } else {
        moved = false;
    }
    if (moved) {
        if (restore || target < 0) {
            focus_restore();
        } else {
            const Nav_Item item = nav[usize(std::min(target, n - 1))];
            focus_set(tab, item.kind, item.name);
        }
        tab.focus_scroll = true;
        return;
    }
    if (cur < 0) return;

    const Nav_Item item = nav[usize(cur)];
    const bool open = sidebar_item_open(item);
    const bool foldable = item.kind != NAV_REF;
    if (foldable && open && key_pressed(ui, Key::Left, 0)) sidebar_item_toggle(item);
    if (foldable && !open && key_pressed(ui, Key::Right, 0)) sidebar_item_toggle(item);
    if (key_pressed(ui, Key::Enter, 0)) {
        if (const Ref_Entry* ref = _nav_ref(item)) {
            tab.view = View_Mode::History;
            history_select_id(app, ref->target);
        } else if (foldable) {
            sidebar_item_toggle(item);
        }
    }
}

// Moves the target offset so that the focused row is inside the area.
void _scroll_to_focus(App& app, Tab& tab, Rect area, f32 offset, f32& target) {
    if (!tab.focus_scroll) return;
    tab.focus_scroll = false;
    const i64 at = sidebar_nav_focused();
    if (at < 0) return;
    const f32 p = app.nav[usize(at)].y - area.y + offset;
    if (p < target)
        target = p;
    else if (p + kRow > target + area.h)
        target = p + kRow - area.h;
}

// The short names of the refs in the rows right above and below line `i`
// in its folder (the same depth, nothing between): what its name is read
// against.
usize _near_names(const std::vector<Side_Line>& lines, usize i, const Status_Snapshot& snap,
                  std::string_view (&out)[2]) {
    usize k = 0;
    for (const usize j : {i - 1, i + 1}) {
        if (j >= lines.size()) continue;  // i - 1 of the first wraps
        const Side_Line& l = lines[j];
        if (l.kind == Side_Line_Kind::Ref && l.depth == lines[i].depth && usize(l.index) < snap.refs.size())
            out[k++] = snap.refs[usize(l.index)].short_name;
    }
    return k;
}

void _sections(App& app, Tab& tab, const Status_Snapshot& snap, Rect area) {
    Ui_Context& ui = app.ui;

    // Scroll state from the last frame; the scrollbar uses last frame's height.
    const u64 scroll_id = widget_id(ui, "sidebar-scroll");
    Widget_State* st = state(ui, scroll_id);
    f32 offset = st->offset(), target = st->target();
    const f32 last_height = st->content_height();
    if (ui.wheel.dy != 0 && mouse_in(ui, area)) target += kWheelStep * ui.wheel.dy;
    f32 dragged = offset;
    scrollbar_input(ui, scroll_id, area, dragged, last_height);
    if (dragged != offset) offset = target = dragged;

    begin_clip(ui, area);
    const bool bar = last_height > area.h + 0.5f;  // as the scrollbar decides
    const f32 x = area.x, iw = std::max(area.w - (bar ? kScrollbarWidth : 0), 0.0f);
    const f32 y0 = area.y - offset;

    // Every row is registered (keyboard navigation goes through all of
    // them) by lending the laid-out list; only the lines in the area are
    // drawn.
    const Sidebar_Layout& layout = sidebar_layout(tab, snap);
    app.nav.lend(Nav_Source{layout.nav.size(),
                            [](const void* user, usize i) {
                                return sidebar_nav_item(*static_cast<const Sidebar_Layout*>(user), i);
                            },
                            &layout},
                 y0);
    const std::vector<Side_Line>& lines = layout.lines;
    auto first = std::lower_bound(lines.begin(), lines.end(), offset - kSideHeader,
                                  [](const Side_Line& l, f32 top) { return l.y < top; });
    for (auto it = first; it != lines.end() && y0 + it->y < area.y + area.h; ++it) {
        const Side_Line& line = *it;
        f32 y = y0 + line.y;
        if (y + kSideHeader <= area.y) continue;
        switch (line.kind) {
            case Side_Line_Kind::Header: {
                const std::string_view label = side_line_label(layout, line);
                if (line.section == SECTION_REMOTES) {
                    if (_sidebar_section(app, tab, x, y, iw, line.section, label, line.count, "Add remote").plus)
                        dialog_open(Dialog_Kind::Add_Remote, "", false, false);
                } else if (line.section == SECTION_TAGS) {
                    if (_sidebar_section(app, tab, x, y, iw, line.section, label, line.count, "New tag at HEAD").plus)
                        dialog_open(Dialog_Kind::New_Tag, "", false, false);
                } else {
                    _sidebar_section(app, tab, x, y, iw, line.section, label, line.count, "");
                }
                break;
            }
            case Side_Line_Kind::Folder: _folder_row(app, tab, Rect{x, y, iw, kRow}, layout, line); break;
            case Side_Line_Kind::Ref:
                if (usize(line.index) < snap.refs.size()) {
                    std::string_view near[2];
                    const usize count = _near_names(lines, usize(it - lines.begin()), snap, near);
                    draw_ref_row(app, Rect{x, y, iw, kRow}, snap.refs[usize(line.index)], line.depth,
                                 side_line_label(layout, line), {near, count});
                }
                break;
            case Side_Line_Kind::Remote:
                if (usize(line.index) < snap.remotes.size())
                    _remote_row(app, tab, snap.remotes[usize(line.index)], x, y, iw);
                break;
            case Side_Line_Kind::No_Branches:
                text_fit(ui, Rect{x + 46, y, std::max(iw - 50, 0.0f), kRow}, "No branches fetched yet",
                         app.theme.text_muted, app.theme.font_small, Align::Left);
                break;
            case Side_Line_Kind::Add_Remote: _add_remote_row(app, x, y, iw); break;
            case Side_Line_Kind::Stash:
                if (usize(line.index) < snap.stashes.size()) _stash_row(app, tab, snap, usize(line.index), x, y, iw);
                break;
        }
    }
    // Menus stay with their rows wherever the list has scrolled them.
    if (!g_menus.ref && ui.menu.open_id == widget_id(ui, kRefMenu)) {
        for (usize i = 0; i < lines.size(); ++i) {
            const Side_Line& line = lines[i];
            if (line.kind != Side_Line_Kind::Ref || usize(line.index) >= snap.refs.size()) continue;
            const Ref_Entry& ref = snap.refs[usize(line.index)];
            if (tab.ref_menu_target != ref.name || !begin_menu(ui, kRefMenu)) continue;
            g_menus.ref = true;
            std::string_view near[2];
            _ref_menu(app, tab, ref, {near, _near_names(lines, i, snap, near)});
            break;
        }
    }
    if (tab.sidebar_sections & SECTION_REMOTES) _remote_menu(app, tab, snap);
    _stash_menus(app, tab, snap);
    const f32 y = y0 + layout.height;

    _sidebar_keys(app, tab, area);
    _scroll_to_focus(app, tab, area, offset, target);
    // A section, folder or remote opened or closed in this frame shows in
    // the next, laid out anew; a lay-out job asks for its frame when done.
    if (!layout.pending && sidebar_layout_stale(tab, snap)) ui.animating = true;

    const f32 content = y - y0 + 20;
    target = std::clamp(target, 0.0f, std::max(content - area.h, 0.0f));
    offset += (target - offset) * std::min(20.0f * ui.dt, 1.0f);
    if (std::fabs(target - offset) > 0.5f)
        ui.animating = true;
    else
        offset = target;
    if (std::fabs(content - last_height) > 0.5f) ui.animating = true;
    st = state(ui, scroll_id);
    st->offset() = offset;
    st->target() = target;
    st->content_height() = content;
    f32 shown = offset;
    scrollbar(ui, scroll_id, area, shown, content);
    end_clip(ui);
}

}  // namespace

// ---- rows -------------------------------------------------------------------------------

void draw_ref_row(App& app, Rect r, const Ref_Entry& ref, i64 depth, std::string_view label,
                  std::span<const std::string_view> near) {
    if (!app.tab) return;
    Ui_Context& ui = app.ui;
    Tab& tab = *app.tab;
    const Theme& th = app.theme;
    if (_row_visible(ui, r)) {
        const u64 id = widget_id(ui, ref.name);
        Press p = press_handling(ui, id, r);
        // Counted by the ref's name: a row that a refresh slid under the
        // pointer since the first press is not double-clicked.
        const bool double_click = p.pressed && press_clicks(ui, id) >= 2;
        const bool menu_request = p.hot && ui.mouse_pressed[1];
        if (p.pressed || menu_request) _take_focus(tab, NAV_REF, ref.name);
        _row_background(app, tab, r, NAV_REF, ref.name, p.hot);

        const f32 indent = 12 + 16 * f32(depth);
        const Color icon_colour = ref.kind == Ref_Kind::Tag ? th.warning : ref.is_head ? th.success : th.text_secondary;
        draw_icon(ui, Rect{r.x + indent, r.y, 16, r.h}, ref.kind == Ref_Kind::Tag ? Icon::Tag : Icon::Branch,
                  icon_colour, 13);
        f32 e = 0;
        if (ref.ahead > 0 || ref.behind > 0) {
            const std::pmr::string counts = format_pmr(app.temp.resource(), "↑%d ↓%d", ref.ahead, ref.behind);
            e = ui_text_width(ui, th.font_small, counts) + 10;
            text_fit(ui, Rect{r.x + r.w - e - 6, r.y, e, r.h}, counts, th.text_muted, th.font_small, Align::Right);
        } else if (ref.gone) {
            e = 40;
            text_fit(ui, Rect{r.x + r.w - 46, r.y, 40, r.h}, "gone", legible_on(th.danger, th.sidebar, th.text),
                     th.font_small, Align::Right);
        }
        // Too long, the label is cut in its middle, keeping where it differs
        // from the labels beside it (theirs in the same folder).
        std::pmr::memory_resource* temp = app.temp.resource();
        const u8 font = ref.is_head ? th.font_ui_semibold : th.font_ui;
        const f32 label_w = std::max(r.w - indent - 26 - e, 0.0f);
        const usize folder = ref.short_name.size() >= label.size() ? ref.short_name.size() - label.size() : 0;
        std::string_view beside[2];
        usize count = 0;
        for (std::string_view other : near)
            if (count < 2 && other.size() > folder && other.substr(0, folder) == ref.short_name.substr(0, folder))
                beside[count++] = utf8_shown_line(other.substr(folder), temp);
        text_fit(ui, Rect{r.x + indent + 22, r.y, label_w, r.h},
                 fit_middle_apart(ui, font, utf8_shown_line(label, temp), label_w, temp, {beside, count}), th.text, font,
                 Align::Left);

        if (p.clicked) {
            tab.view = View_Mode::History;
            history_select_id(app, ref.target);
        }
        if (double_click && ref.kind == Ref_Kind::Branch && !ref.is_head && tab.snapshot) {
            // The branch at the commit the list showed.
            Seen shown;
            seen_ref(shown, *tab.snapshot, ref.name);
            checkout_branch(ref.short_name, seen_expect(shown, false, app.temp.resource()),
                            toast_name(app, ref.short_name));
        }
        if (menu_request) {
            tab.ref_menu_target.assign(ref.name);
            tab.ref_menu_seen = Seen{};
            if (tab.snapshot) {
                seen_head(tab.ref_menu_seen, *tab.snapshot);
                seen_ref(tab.ref_menu_seen, *tab.snapshot, ref.name);
            }
            open_menu(ui, kRefMenu, ui.mouse.x, ui.mouse.y, kMenuWidth);
        }
    }
    if (tab.ref_menu_target == ref.name && begin_menu(ui, kRefMenu)) {
        g_menus.ref = true;
        _ref_menu(app, tab, ref, near);
    }
}

// ---- the sidebar -------------------------------------------------------------------------

f32 draw_sidebar(App& app, Rect body) {
    if (!app.tab) return 0;
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    Tab& tab = *app.tab;
    g_menus = Menus_Drawn{};

    const f32 x0 = body.x, t = body.y;
    const f32 W = std::max(body.w, 0.0f), H = std::max(body.h, 0.0f);
    const f32 sw = std::min(W, sidebar_drawn_width(app));
    if (sw > 0 && H > 0) fill_rect(ui.list, x0, t, sw, H, th.sidebar);
    const f32 iw = std::max(sw - 16, 0.0f);
    f32 y = t + 8, space = std::max(H - 16, 0.0f);
    auto take = [&](f32 want) {
        const f32 v = std::min(space, want);
        y += v;
        space -= v;
    };

    f32 h = std::min(space, 30.0f);
    text_input(ui, "sidebar-filter", Rect{x0 + 8, y, iw, h}, tab.sidebar_filter, "Filter branches", false,
               Icon::Search);
    take(h);
    take(8);

    const Status_Snapshot* snap = tab.snapshot;
    const bool ok = snap && snap->ok;
    i64 changes = 0;
    if (ok)
        for (const Status_Entry& e : snap->entries) changes += e.kind != Status_Kind::Ignored;
    h = std::min(space, 30.0f);
    const bool local = tab.view == View_Mode::Local_Changes || tab.view == View_Mode::Merge_Resolver;
    if (nav_row(ui, Rect{x0 + 8, y, iw, h}, true, "Local Changes", local, changes)) tab.view = View_Mode::Local_Changes;
    take(h);
    h = std::min(space, 30.0f);
    if (nav_row(ui, Rect{x0 + 8, y, iw, h}, false, "All Commits", tab.view == View_Mode::History, 0))
        tab.view = View_Mode::History;
    take(h);
    take(6);
    if (iw - 12 > 0) fill_rect(ui.list, x0 + 14, y, iw - 12, 1, th.border);
    take(6);

    if (ok) _sections(app, tab, *snap, Rect{x0 + 8, y, iw, space});

    // A menu whose row was not drawn (gone, filtered, collapsed) is closed.
    const u64 open = ui.menu.open_id;
    if ((open == widget_id(ui, kRefMenu) && !g_menus.ref) || (open == widget_id(ui, kRemoteMenu) && !g_menus.remote) ||
        (open == widget_id(ui, kStashMenu) && !g_menus.stash))
        close_menu(ui);

    splitter(ui, "sidebar-split", Rect{x0 + sw, t, 1, H}, true, app.sidebar_width, 0, ui.window_size.w,
             kSidebarMinWidth, kSidebarKeepMain);
    return sw;
}

f32 sidebar_drawn_width(const App& app) {
    return splitter_size(app.sidebar_width, app.ui.window_size.w, kSidebarMinWidth, kSidebarKeepMain);
}

}  // namespace brenvik
