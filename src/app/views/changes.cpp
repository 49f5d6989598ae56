// The local-changes view: the UNSTAGED and STAGED lists made from the
// snapshot, selecting and picking in them with the mouse and the keys,
// moving files between them, the hunk and line actions of the diff pane, and
// what a new snapshot changes in the selection; the CONFLICTS section and the
// context menus of the lists. Every git change is one write operation; the
// lists catch up with the refresh that follows it.
#include "app/views/changes.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "app/app.h"
#include "app/dialogs/dialog.h"
#include "app/focus/focus.h"
#include "app/mergetool/mergetool.h"
#include "app/keys/keymap.h"
#include "app/repo/ops.h"
#include "app/repo/snapshot.h"
#include "app/resolve/merge_view.h"
#include "app/tab.h"
#include "app/views/diff_doc.h"
#include "app/views/diff_view.h"
#include "app/views/history_view.h"
#include "core/format.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"
#include "ui/icons.h"
#include "ui/overlay.h"
#include "ui/scroll.h"
#include "ui/widgets.h"

namespace brenvik {
namespace {

constexpr f32 kRowHeight = 27;
constexpr f32 kConflictRowHeight = 28;
constexpr f32 kMenuWidth = 180;
constexpr f32 kListMin = 90;  // each list keeps this much while the divider moves
constexpr f32 kListHeader = 32;
constexpr f32 kConflictsHeader = 30;
// Each section keeps its header and this many rows (fewer when it has fewer
// entries; an empty list keeps room for its note) however short the window.
constexpr i64 kSectionRows = 2;
constexpr f32 kEmptyNote = 30;

f32 _list_least(i64 entries) {
    return kListHeader + (entries == 0 ? kEmptyNote : f32(std::min(entries, kSectionRows)) * kRowHeight);
}
f32 _conflicts_least(i64 conflicts) {
    return conflicts == 0 ? 0 : kConflictsHeader + f32(std::min(conflicts, kSectionRows)) * kConflictRowHeight;
}

// What the view last wrote to the log, so the log shows what it drew once
// per change instead of once per frame.
std::string g_logged;

bool _on_staged_side(const Status_Entry& e) {
    return (e.kind == Status_Kind::Ordinary || e.kind == Status_Kind::Renamed) && e.x != '.';
}

// Also the candidates for a fresh unstaged selection.
bool _on_unstaged_side(const Status_Entry& e) {
    if (e.kind == Status_Kind::Unmerged || e.kind == Status_Kind::Untracked) return true;
    return (e.kind == Status_Kind::Ordinary || e.kind == Status_Kind::Renamed) && e.y != '.';
}

Diff_Source _source_for(bool staged, Status_Kind kind) {
    if (staged) return Diff_Source::Staged;
    return kind == Status_Kind::Untracked ? Diff_Source::Untracked : Diff_Source::Unstaged;
}

u8 _zone(bool staged) { return staged ? kFocusStaged : kFocusUnstaged; }

// Asks for the diff of an entry on one side. A rename on that side names its
// old path too, so git shows the rename instead of a new file.
void _request_diff(App& app, const Status_Entry& e, bool staged) {
    const bool renamed = e.kind == Status_Kind::Renamed && (staged ? e.x : e.y) == 'R';
    // Copies: the request may outlive the snapshot these point into.
    std::string path(e.path);
    std::string old_path = renamed ? std::string(e.orig_path) : std::string();
    diff_request(app, Diff_Request{.source = _source_for(staged, e.kind),
                                   .path = path,
                                   .old_path = old_path,
                                   .entry_stamp = diff_entry_stamp(e)});
}

bool _picked(const Changes_View& v, std::string_view path) {
    return !v.picks.empty() && v.picks.contains(std::string(path));
}

i64 _index_of(std::span<const Status_Entry> list, std::string_view path) {
    for (usize i = 0; i < list.size(); ++i)
        if (list[i].path == path) return i64(i);
    return -1;
}

bool _snapshot_ok(const Tab* tab) { return tab && tab->snapshot && tab->snapshot->ok; }

void _prune_picks(Changes_View& v, const Status_Snapshot& s, std::pmr::memory_resource* temp) {
    if (v.picks.empty()) return;
    Changes_Lists lists = changes_lists(&s, temp);
    const std::pmr::vector<Status_Entry>& side = v.selected_staged ? lists.staged : lists.unstaged;
    std::unordered_set<std::string_view> present;
    present.reserve(side.size());
    for (const Status_Entry& e : side) present.insert(e.path);
    std::vector<std::string> gone;
    for (const std::string& p : v.picks)
        if (!present.contains(p)) gone.push_back(p);
    for (const std::string& p : gone) _pick_remove(v, p);
    if (v.picks.size() <= 1) _picks_clear(v);
}

void _keep_selection(App& app, Tab& tab) {
    Changes_View& v = tab.changes;
    const Status_Snapshot& s = *tab.snapshot;
    if (!v.selected_path.empty()) {
        for (const Status_Entry& e : s.entries) {
            if (e.path != v.selected_path) continue;
            if (v.selected_staged ? !_on_staged_side(e) : !_on_unstaged_side(e)) continue;
            v.selected_kind = e.kind;
            _request_diff(app, e, v.selected_staged);
            return;
        }
        // The file moved to the other list: follow it there.
        for (const Status_Entry& e : s.entries) {
            if (e.path != v.selected_path) continue;
            if (_on_staged_side(e)) return changes_select(app, e, true);
            if (_on_unstaged_side(e)) return changes_select(app, e, false);
        }
    }
    v.selected_path.clear();
    diff_slot_clear(tab, Diff_Target::Changes);
    for (const Status_Entry& e : s.entries)
        if (_on_unstaged_side(e)) return changes_select(app, e, false);
    for (const Status_Entry& e : s.entries)
        if (_on_staged_side(e)) return changes_select(app, e, true);
}

// Makes row `index` of a list of `count` rows visible; takes effect when the
// list is drawn next.
void _scroll_into_view(Ui_Context& ui, const List& list, i64 index) {
    Widget_State* st = state(ui, list.id);
    f32 top = f32(index) * kRowHeight;
    f32 want = st->target();
    if (top < list.offset) want = top;
    else if (top + kRowHeight > list.offset + list.rect.h) want = top + kRowHeight - list.rect.h;
    else return;
    st->target() = st->offset() = std::max(want, 0.0f);
}

// The status badge: the letter and its colour for a row of a list.
struct Badge {
    std::string_view letter;
    Color colour;
};

Badge _badge(const Theme& th, const Status_Entry& e, bool staged) {
    if (e.kind == Status_Kind::Renamed) return {"R", th.info};
    if (e.kind == Status_Kind::Untracked) return {"?", th.success};
    switch (staged ? e.x : e.y) {
        case 'A': return {"A", th.success};
        case 'C': return {"C", th.info};
        case 'D': return {"D", th.danger};
        case 'T': return {"T", th.theirs};
        default: return {"M", th.warning};
    }
}

void _draw_row(App& app, const Status_Entry& e, Rect rr, bool staged) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    Badge b = _badge(th, e, staged);
    Rect box{rr.x + 10, rr.y + 5, 17, 17};
    fill_round_rect(ui.list, alpha_times(b.colour, 0.2f), box, 4);
    const Color tint = color_mix(th.sidebar, Color{b.colour.r, b.colour.g, b.colour.b, 1}, 0.2f * b.colour.a);
    text_fit(ui, box, b.letter, legible_on(b.colour, tint, th.text), th.font_caption, Align::Center);
    Split_Path sp = split_path(utf8_shown_line(e.path, app.temp.resource()));
    text_fit(ui, Rect{rr.x + 36, rr.y, std::max(rr.w - 80, 0.0f), rr.h}, sp.name, th.text, th.font_ui, Align::Left);
    f32 name_w = ui_text_width(ui, th.font_ui, sp.name);
    if (!sp.dir.empty() && name_w + 8 < rr.w - 90) {
        f32 fx = rr.x + 36 + name_w + 8;
        text_fit(ui, Rect{fx, rr.y, std::max(rr.x + rr.w - 40 - fx, 0.0f), rr.h}, sp.dir, th.text_muted,
                 th.font_small, Align::Left);
    }
}

// The header of a list: title, count and the move buttons.
void _draw_list_header(App& app, Tab& tab, Rect r, std::string_view title, std::span<const Status_Entry> entries,
                       bool staged) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    Changes_View& v = tab.changes;
    const f32 hh = std::min(r.h, kListHeader);
    text_fit(ui, Rect{r.x + 12, r.y, 120, hh}, title, th.text_secondary, th.font_caption, Align::Left);
    std::array<char, 24> digits{};
    std::string_view count = int_text(digits, i64(entries.size()));
    f32 count_x = r.x + 12 + ui_text_width(ui, th.font_caption, title) + 8;
    text_fit(ui, Rect{count_x, r.y, 40, hh}, count, th.text_muted, th.font_small, Align::Left);
    if (entries.empty()) return;

    std::string_view label = staged ? "Unstage all" : "Stage all";
    f32 bw = ui_text_width(ui, th.font_ui, label) + 22;
    Rect all{r.x + r.w - 8 - bw, r.y + 4, bw, std::max(hh - 8, 0.0f)};
    std::string_view all_tip = with_shortcut(app, label, staged ? Action::Unstage_All : Action::Stage_All);
    if (button(ui, label, all, Button_Style::Ghost, Icon::None, true, "", all_tip, 0)) {
        _move_entries(app, entries, staged);
        return;
    }
    if (v.selected_staged != staged || v.picks.size() <= 1) return;
    std::pmr::memory_resource* temp = app.temp.resource();
    std::string_view text =
        arena_copy(temp, format("%s %d files", staged ? "Unstage" : "Stage", i64(v.picks.size())));
    f32 pw = ui_text_width(ui, th.font_ui, text) + 22;
    f32 px = all.x - 6 - pw;
    if (px < count_x + ui_text_width(ui, th.font_small, count) + 8) return;
    std::string_view id = arena_copy(temp, format("%s-picked", title));
    if (button(ui, text, Rect{px, all.y, pw, all.h}, Button_Style::Ghost, Icon::None, true, id,
               with_shortcut(app, text, Action::Stage_Toggle), 0)) {
        tab.focus_zone = _zone(staged);
        _move_picked(app);
    }
}

// The arrow keys of the focused list.
void _list_keys(App& app, Tab& tab, const List& list, std::span<const Status_Entry> entries, bool staged) {
    Ui_Context& ui = app.ui;
    auto take = [&](Key key, Mods mods) {
        bool any = false;
        while (key_pressed(ui, key, mods)) any = true;
        return any;
    };
    bool shift_up = take(Key::Up, kModShift), shift_down = take(Key::Down, kModShift);
    bool up = take(Key::Up, 0), down = take(Key::Down, 0);
    if (!(shift_up || shift_down || up || down)) return;
    const Changes_View& v = tab.changes;
    i64 sel = v.selected_staged == staged ? _index_of(entries, v.selected_path) : -1;
    i64 last = i64(entries.size()) - 1;
    i64 target = std::clamp(sel + (shift_up || (!shift_down && up) ? -1 : 1), i64(0), last);
    if (shift_up || shift_down) _pick_range(app, entries, target, staged);
    else changes_select(app, entries[usize(target)], staged);
    _scroll_into_view(ui, list, target);
}

void _draw_file_list(App& app, Tab& tab, Rect r, std::string_view title, std::span<const Status_Entry> entries,
                     bool staged) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    Changes_View& v = tab.changes;
    _draw_list_header(app, tab, r, title, entries, staged);
    const f32 hh = std::min(r.h, kListHeader);
    if (entries.empty()) {
        // Only where it fits: in a short list it would run into what follows.
        if (r.y + hh + 8 + 22 <= r.y + r.h)
            text_fit(ui, Rect{r.x, r.y + hh + 8, r.w, 22}, staged ? "Nothing staged" : "Working tree clean",
                     th.text_muted, th.font_small, Align::Center);
        return;
    }
    const bool focused = tab.focus_zone == _zone(staged) && ui.focus == 0;
    Rect area{r.x, r.y + hh, r.w, std::max(r.h - hh, 0.0f)};
    List list = begin_list(ui, staged ? "staged-list" : "unstaged-list", area, i64(entries.size()), kRowHeight);
    push_id(ui, list.id);
    // What the rows asked for is done after the loop, on a stable list.
    i64 toggle = -1;
    bool menu = false;
    for (i64 i = list.first; i < list.end; ++i) {
        const Status_Entry& e = entries[usize(i)];
        const Rect rr = list_row_rect(list, i);
        Rect content = rr;
        content.w = std::max(content.w - list_bar_band(list), 0.0f);
        const bool side = v.selected_staged == staged;
        const bool picked = side && _picked(v, e.path);
        const bool selected = side && e.path == v.selected_path;
        u64 id = widget_id(ui, e.path);
        Press p = press_handling(ui, id, rr);
        row_background(ui, rr, selected || picked, focused, p.hot);
        _draw_row(app, e, content, staged);
        Rect icon{content.x + content.w - 30, rr.y + 3, 22, rr.h - 6};
        if (p.pressed) {
            tab.focus_zone = _zone(staged);
            v.press_pending = false;
            Mods mods = rect_contains(icon, ui.mouse.x, ui.mouse.y) ? 0 : ui.mods;
            if (mods & kModShift) _pick_range(app, entries, i, staged);
            else if (mods & kModCtrl) _pick_toggle(app, entries, i, staged);
            else if (picked) v.press_pending = true;
            else changes_select(app, e, staged);
            // Counted by the path: a file that a refresh slid under the
            // pointer since the first press is not the one double-clicked.
            const bool twice = press_clicks(ui, id) >= 2;
            if (twice && !picked && !(mods & (kModShift | kModCtrl))) toggle = i;
        }
        if (p.clicked && v.press_pending) {
            v.press_pending = false;
            changes_select(app, e, staged);
        }
        if (p.hot && ui.mouse_pressed[1]) {
            v.menu_path = std::string(e.path);
            v.menu_staged = staged;
            v.menu_kind = e.kind;
            v.menu_picked = picked;
            menu = true;
        }
        if (p.hot && icon_button(ui, staged ? Icon::Minus : Icon::Plus, icon, staged ? "Unstage" : "Stage", Color{},
                                 true, id))
            toggle = i;
    }
    pop_id(ui);
    end_list(ui, list);
    // Opened outside the list's id, where draw_changes draws it.
    if (menu) open_menu(ui, "entry-menu", ui.mouse.x, ui.mouse.y, kMenuWidth);
    if (toggle >= 0) {
        const Status_Entry& e = entries[usize(toggle)];
        _toggle_entry(app, e, staged, v.selected_staged == staged && e.path == v.selected_path);
    }
    if (focused && !dialog_is_open()) _list_keys(app, tab, list, entries, staged);
    if (v.scroll_to_selected && focused && v.selected_staged == staged) {
        i64 sel = _index_of(entries, v.selected_path);
        if (sel >= 0) {
            v.scroll_to_selected = false;
            _scroll_into_view(ui, list, sel);
        }
    }
}

// A conflicted file goes to the external tool when the user asked for that
// and the tool can take it (no link or submodule), else to the resolver.
void _open_conflict(App& app, std::string_view path) {
    std::string p(path);
    if (app.ws.data.merge_tool_on_resolve && !merge_tool_label(app).empty() && merge_tool_can_resolve(app, p))
        merge_tool_open(app, p);
    else
        merge_open(app, p);
}

// The CONFLICTS section: a header and one row per unmerged path, with the
// Resolve button or, while the external tool has the file, its label.
void _draw_conflicts(App& app, Tab& tab, Rect r, std::span<const Status_Entry> conflicts) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const f32 hh = std::min(r.h, kConflictsHeader);
    draw_icon(ui, Rect{r.x + 10, r.y, 16, hh}, Icon::Warning, th.danger, 13);
    text_fit(ui, Rect{r.x + 32, r.y, std::max(r.w - 40, 0.0f), hh}, "CONFLICTS",
             legible_on(th.danger, th.sidebar, th.text), th.font_caption, Align::Left);
    Rect area{r.x, r.y + hh, r.w, std::max(r.h - hh, 0.0f)};
    List list = begin_list(ui, "conflicts", area, i64(conflicts.size()), kConflictRowHeight);
    push_id(ui, list.id);
    const Ext_Merge& ext = tab.ext_merge;
    i64 open = -1, menu = -1;
    for (i64 i = list.first; i < list.end; ++i) {
        const Status_Entry& e = conflicts[usize(i)];
        const Rect whole = list_row_rect(list, i);
        // Ids by path, not row: a press and its release, or the two presses
        // of a double click, act on the file they began on even when a
        // refresh moves the rows between them.
        push_id(ui, widget_id(ui, e.path));
        u64 id = widget_id(ui, "row");
        Press p = press_handling(ui, id, whole);
        if (p.hot) fill_rect(ui.list, whole.x, whole.y, whole.w, whole.h, th.hover_tint);
        Rect rr = whole;
        rr.w = std::max(rr.w - list_bar_band(list), 0.0f);
        text_fit(ui, Rect{rr.x + 14, rr.y, std::max(rr.w - 110, 0.0f), rr.h},
                 split_path(utf8_shown_line(e.path, app.temp.resource())).name, th.text, th.font_ui, Align::Left);
        Rect resolve{rr.x + rr.w - 8 - 78, rr.y + 3, 78, std::max(rr.h - 6, 0.0f)};
        if (ext_merge_running_for(tab, e.path)) {
            std::string_view label = ext_merge_label(ext);
            f32 la = std::min(ui_text_width(ui, th.font_small, label) + 30, 140.0f);
            f32 ax = rr.x + rr.w - la;
            spinner(ui, ax - 8, rr.y + rr.h / 2, 6, th.text_muted);
            text_fit(ui, Rect{ax + 4, rr.y, std::max(la - 4, 0.0f), rr.h}, label, th.text_secondary, th.font_small,
                     Align::Left);
        } else {
            if (button(ui, "Resolve", resolve, Button_Style::Primary, Icon::None, true, "resolve", "", 0)) open = i;
            if (p.pressed && press_clicks(ui, id) >= 2 && !rect_contains(resolve, ui.mouse.x, ui.mouse.y)) open = i;
        }
        if (p.hot && ui.mouse_pressed[1]) menu = i;
        pop_id(ui);
    }
    pop_id(ui);
    end_list(ui, list);
    if (menu >= 0) {
        tab.changes.menu_path = std::string(conflicts[usize(menu)].path);
        open_menu(ui, "conflict-menu", ui.mouse.x, ui.mouse.y, kMenuWidth);
    }
    if (open >= 0) _open_conflict(app, conflicts[usize(open)].path);
}

// The context menu of the UNSTAGED and STAGED lists, on the stored target.
void _entry_menu(App& app, Tab& tab) {
    Ui_Context& ui = app.ui;
    if (!begin_menu(ui, "entry-menu")) return;
    Changes_View& v = tab.changes;
    const bool staged = v.menu_staged;
    const bool several = v.menu_picked && v.picks.size() > 1;
    std::pmr::memory_resource* temp = app.temp.resource();
    const i64 count = i64(v.picks.size());
    if (several) {
        if (menu_item(ui, format_pmr(temp, "%s %d files", staged ? "Unstage" : "Stage", count), true, false, "")) {
            tab.focus_zone = _zone(staged);
            _move_picked(app);
        }
    } else if (menu_item(ui, staged ? "Unstage" : "Stage", true, false, "") && _snapshot_ok(&tab)) {
        Changes_Lists lists = changes_lists(tab.snapshot, temp);
        std::span<const Status_Entry> list = staged ? lists.staged : lists.unstaged;
        i64 i = _index_of(list, v.menu_path);
        if (i >= 0) _move_entries(app, list.subspan(usize(i), 1), staged);
    }
    if (!staged && !several) {
        menu_separator(ui);
        if (menu_item(ui, "Discard changes…", true, true, ""))
            dialog_open(Dialog_Kind::Discard, v.menu_path, false, false);
    }
    menu_separator(ui);
    if (menu_item(ui, several ? format_pmr(temp, "Ignore %d files…", count) : "Ignore…", true, false, "")) {
        std::pmr::vector<std::string_view> paths(temp);
        if (several) paths.assign(v.picks.begin(), v.picks.end());
        else paths.push_back(v.menu_path);
        dialog_open_ignore(app, paths);
    }
    if (menu_item(ui, "Copy path", true, false, "")) ui_clipboard_set(ui, v.menu_path);
    end_menu(ui);
}

// The context menu of a conflicted file.
void _conflict_menu(App& app, Tab& tab) {
    Ui_Context& ui = app.ui;
    if (!begin_menu(ui, "conflict-menu")) return;
    // A copy: opening the file may replace what the view holds.
    std::string path = tab.changes.menu_path;
    if (menu_item(ui, "Resolve in brenvik", true, false, "")) merge_open(app, path);
    std::string label = merge_tool_label(app);
    if (!label.empty()) {
        bool enabled = !tab.ext_merge.running && merge_tool_can_resolve(app, path);
        if (menu_item(ui, format_pmr(app.temp.resource(), "Open in %s", label), enabled, false, ""))
            merge_tool_open(app, path);
    }
    menu_separator(ui);
    if (menu_item(ui, "Copy path", true, false, "")) ui_clipboard_set(ui, path);
    end_menu(ui);
}

// Carries out a hunk or line action of the diff pane.
void _apply_diff_action(App& app, Tab& tab, const Diff_Action& action) {
    Diff_Slot& slot = diff_slot(tab, Diff_Target::Changes);
    if (action.kind == Diff_Action_Kind::None || !slot.doc) return;
    if (action.kind == Diff_Action_Kind::Show_Whole) {
        Diff_Request whole = slot.doc->request;
        whole.whole = true;
        // Copies: the request replaces the document its texts live in.
        std::string path(whole.path), old_path(whole.old_path);
        whole.path = path;
        whole.old_path = old_path;
        diff_request(app, whole);
        return;
    }
    if (action.file < 0 || action.file >= i64(slot.doc->files.size())) return;
    Diff_Patch patch = diff_action_patch(*slot.doc, action, app.temp.resource());
    // Context lines alone change nothing: the selection stays for another try.
    if (patch.patch.empty()) return;
    if (action.kind == Diff_Action_Kind::Discard_Hunk) {
        // Asked first, as for a whole file. The patch is fixed now, so a
        // refresh while the question is open cannot change what goes.
        dialog_open(Dialog_Kind::Discard, tab.changes.selected_path, false, false);
        app.dialog.patch.assign(patch.patch);
        return;
    }
    slot.anchor = slot.caret = -1;
    // The patch carries its own context, which git apply checks.
    run_op(Op{.expect = expect_nothing(),
              .kind = Op_Kind::Apply_Patch,
              .data = patch.patch,
              .flag = patch.cached,
              .flag2 = patch.reverse});
}

}  // namespace

void changes_init(Changes_View& view) {
    view = Changes_View{};
    view.picks.reserve(16);
    rope_text_init(view.description, "");
}

void changes_destroy(Changes_View& view) {
    _picks_clear(view);
    view.description = Rope_Text{};
}

Changes_Lists changes_lists(const Status_Snapshot* s, std::pmr::memory_resource* temp) {
    Changes_Lists l{std::pmr::vector<Status_Entry>(temp), std::pmr::vector<Status_Entry>(temp),
                    std::pmr::vector<Status_Entry>(temp)};
    l.conflicts.reserve(8);
    l.unstaged.reserve(64);
    l.staged.reserve(64);
    if (!s || !s->ok) return l;
    for (const Status_Entry& e : s->entries) {
        switch (e.kind) {
            case Status_Kind::Ordinary:
            case Status_Kind::Renamed:
                if (e.y != '.') l.unstaged.push_back(e);
                if (e.x != '.') l.staged.push_back(e);
                break;
            case Status_Kind::Untracked: l.unstaged.push_back(e); break;
            case Status_Kind::Unmerged: l.conflicts.push_back(e); break;
            case Status_Kind::Ignored: break;
        }
    }
    return l;
}

void changes_on_snapshot(App& app) {
    Tab* tab = app.tab;
    if (!_snapshot_ok(tab)) return;
    std::pmr::memory_resource* temp = app.temp.resource();
    _prune_picks(tab->changes, *tab->snapshot, temp);
    _prefill_merge_message(*tab, temp);
    _keep_selection(app, *tab);
}

// ---- selecting and picking ----------------------------------------------------------

void changes_select(App& app, const Status_Entry& entry, bool staged) {
    Tab* tab = app.tab;
    if (!tab) return;
    _picks_clear(tab->changes);
    tab->changes.pick_anchor = std::string(entry.path);
    _select_path(app, entry, staged);
}

void _select_path(App& app, const Status_Entry& entry, bool staged) {
    Tab* tab = app.tab;
    if (!tab) return;
    Changes_View& v = tab->changes;
    v.selected_path = std::string(entry.path);
    v.selected_staged = staged;
    v.selected_kind = entry.kind;
    Diff_Slot& slot = diff_slot(*tab, Diff_Target::Changes);
    slot.anchor = slot.caret = -1;
    if (v.selected_path.empty()) return;
    _request_diff(app, entry, staged);
}

void _pick_range(App& app, std::span<const Status_Entry> list, i64 index, bool staged) {
    Tab* tab = app.tab;
    if (!tab || index < 0 || index >= i64(list.size())) return;
    Changes_View& v = tab->changes;
    i64 anchor = v.selected_staged == staged ? _index_of(list, v.pick_anchor) : -1;
    if (anchor < 0) return changes_select(app, list[usize(index)], staged);
    _picks_clear(v);
    for (i64 i = std::min(anchor, index); i <= std::max(anchor, index); ++i) _pick_add(v, list[usize(i)].path);
    _select_path(app, list[usize(index)], staged);
}

void _pick_toggle(App& app, std::span<const Status_Entry> list, i64 index, bool staged) {
    Tab* tab = app.tab;
    if (!tab || index < 0 || index >= i64(list.size())) return;
    Changes_View& v = tab->changes;
    const Status_Entry& e = list[usize(index)];
    if (v.selected_staged != staged || v.selected_path.empty()) return changes_select(app, e, staged);
    if (v.picks.empty()) {
        if (e.path == v.selected_path) return;
        _pick_add(v, v.selected_path);
    }
    if (!_picked(v, e.path)) {
        _pick_add(v, e.path);
        v.pick_anchor = std::string(e.path);
        return _select_path(app, e, staged);
    }
    _pick_remove(v, e.path);
    i64 nearest = -1, left = 0;
    for (i64 i = 0; i < i64(list.size()); ++i) {
        if (!_picked(v, list[usize(i)].path)) continue;
        ++left;
        if (nearest < 0 || std::llabs(i - index) < std::llabs(nearest - index)) nearest = i;
    }
    if (left == 0) return _picks_clear(v);
    if (left == 1) return changes_select(app, list[usize(nearest)], staged);
    if (e.path == v.selected_path) {
        v.pick_anchor = std::string(list[usize(nearest)].path);
        _select_path(app, list[usize(nearest)], staged);
    }
}

void _pick_add(Changes_View& view, std::string_view path) { view.picks.insert(std::string(path)); }

void _pick_remove(Changes_View& view, std::string_view path) {
    auto it = view.picks.find(std::string(path));
    if (it != view.picks.end()) view.picks.erase(it);
}

void _picks_clear(Changes_View& view) { view.picks.clear(); }

// ---- the ignore dialog ----------------------------------------------------------------

void dialog_open_ignore(App& app, std::span<const std::string_view> paths) {
    if (paths.empty()) return;
    dialog_open(Dialog_Kind::Ignore, paths[0], false, false);
    _ignore_clear(app.dialog);
    std::pmr::memory_resource* temp = app.temp.resource();
    std::pmr::vector<std::string_view> tracked(temp);
    tracked.reserve(4);
    if (_snapshot_ok(app.tab)) {
        std::unordered_set<std::string_view> wanted(paths.begin(), paths.end());
        for (const Status_Entry& e : app.tab->snapshot->entries) {
            bool is_tracked = e.kind == Status_Kind::Unmerged ||
                              ((e.kind == Status_Kind::Ordinary || e.kind == Status_Kind::Renamed) && e.x != 'D');
            if (!is_tracked || !wanted.contains(e.path)) continue;
            wanted.erase(e.path);
            tracked.push_back(e.path);
        }
    }
    // Sorting, the tracked subset in that order, the option and the first
    // suggestion are the dialog's own filling.
    ignore_dialog_fill(app.dialog, paths, tracked);
}

// ---- moving entries -----------------------------------------------------------------

void _move_entries(App& app, std::span<const Status_Entry> entries, bool unstage) {
    Tab* tab = app.tab;
    if (entries.empty() || !_snapshot_ok(tab)) return;
    std::pmr::vector<std::string_view> paths(app.temp.resource());
    paths.reserve(entries.size() + 1);
    for (const Status_Entry& e : entries) {
        paths.push_back(e.path);
        // Unstaging a staged rename must put back its old path too.
        if (unstage && e.kind == Status_Kind::Renamed && e.x == 'R' && !e.orig_path.empty())
            paths.push_back(e.orig_path);
    }
    // Staging takes each file as it is when git runs, as git add does, and
    // unstaging puts back HEAD's version: nothing is lost either way.
    run_op(Op{.expect = expect_nothing(),
              .kind = unstage ? Op_Kind::Unstage : Op_Kind::Stage,
              .paths = paths});  // whether HEAD has a commit to unstage from is asked of git when it runs
}

void _move_picked(App& app) {
    Tab* tab = app.tab;
    if (!_snapshot_ok(tab) || tab->changes.selected_path.empty()) return;
    Changes_View& v = tab->changes;
    const bool staged = v.selected_staged;
    std::pmr::memory_resource* temp = app.temp.resource();
    Changes_Lists lists = changes_lists(tab->snapshot, temp);
    std::span<const Status_Entry> list = staged ? lists.staged : lists.unstaged;
    std::pmr::vector<Status_Entry> moving(temp);
    if (v.picks.empty()) {
        i64 i = _index_of(list, v.selected_path);
        if (i < 0) return;
        moving.push_back(list[usize(i)]);
        if (list.size() == 1) tab->focus_zone = _zone(!staged);
        else changes_select(app, list[usize(i + 1 < i64(list.size()) ? i + 1 : i - 1)], staged);
    } else {
        i64 last = -1;
        for (usize i = 0; i < list.size(); ++i)
            if (_picked(v, list[i].path)) {
                moving.push_back(list[i]);
                last = i64(i);
            }
        if (moving.empty()) return;
        i64 next = -1;
        for (i64 i = last + 1; i < i64(list.size()) && next < 0; ++i)
            if (!_picked(v, list[usize(i)].path)) next = i;
        for (i64 i = last - 1; i >= 0 && next < 0; --i)
            if (!_picked(v, list[usize(i)].path)) next = i;
        if (next >= 0) {
            changes_select(app, list[usize(next)], staged);
        } else {
            _picks_clear(v);
            tab->focus_zone = _zone(!staged);
        }
    }
    v.scroll_to_selected = true;
    _move_entries(app, moving, staged);
}

void _toggle_entry(App& app, const Status_Entry& entry, bool staged, bool is_selected_row) {
    Tab* tab = app.tab;
    if (!tab) return;
    Changes_View& v = tab->changes;
    bool whole_selection =
        v.selected_staged == staged && (_picked(v, entry.path) || (is_selected_row && entry.path == v.selected_path));
    if (!whole_selection) return _move_entries(app, std::span<const Status_Entry>(&entry, 1), staged);
    tab->focus_zone = _zone(staged);
    _move_picked(app);
}

// ---- drawing ------------------------------------------------------------------------

void draw_changes(App& app, Rect r) {
    Tab* tab = app.tab;
    if (!tab) return;
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    Changes_View& v = tab->changes;
    if (!_snapshot_ok(tab)) {
        spinner(ui, r.x + r.w / 2, r.y + 80, 10, th.text_muted);
        return;
    }
    push_id(ui, u64(tab->id));
    Changes_Lists lists = changes_lists(tab->snapshot, app.temp.resource());
    std::string seen = format("tab %d: %d unstaged, %d staged, %d conflicted, selected %q", tab->id,
                              i64(lists.unstaged.size()), i64(lists.staged.size()), i64(lists.conflicts.size()),
                              v.selected_path);
    if (seen != g_logged) {
        logf(Log_Level::Debug, "changes", "%s", seen);
        g_logged = std::move(seen);
    }

    // The left pane and the divider to the diff.
    f32 lw = std::min(r.w, splitter_size(v.left_width, r.w, 280, 360));
    splitter(ui, "changes-split", Rect{r.x + lw, r.y, 1, r.h}, true, v.left_width, r.x, r.w, 280, 360);
    lw = std::min(r.w, splitter_size(v.left_width, r.w, 280, 360));
    Rect left{r.x, r.y, lw, r.h};
    if (!rect_empty(left)) fill_rect(ui.list, left.x, left.y, left.w, left.h, th.sidebar);

    // The left pane is the commit box, whole at its bottom, and above it a
    // column of the banner and the sections. When a short window cannot hold
    // each section's least height with the banner, the column scrolls (by
    // the wheel where no list scrolls) rather than cutting a section to a
    // sliver or pushing the box below the window. The box is laid out first,
    // by the banner's height in the last frame (a change draws again).
    const u64 column_id = widget_id(ui, "changes-column");
    Widget_State* column = state(ui, column_id);
    const f32 banner_was = column->values[3];
    // In a short window the commit box gives up description height so that
    // the sections keep their least heights.
    const bool conflicted = !lists.conflicts.empty();
    const f32 least_conflicts = _conflicts_least(i64(lists.conflicts.size()));
    const f32 least_unstaged = _list_least(i64(lists.unstaged.size()));
    const f32 least_staged = _list_least(i64(lists.staged.size()));
    const f32 lists_want = least_conflicts + least_unstaged + least_staged + 1;
    const f32 box_h =
        std::min(std::clamp(r.h - banner_was - lists_want, kCommitBoxMin, kCommitBoxHeight), std::max(r.h, 0.0f));
    const Rect column_r{left.x, r.y, lw, std::max(r.h - box_h, 0.0f)};
    f32 offset = std::clamp(column->offset(), 0.0f, std::max(column->content_height() - column_r.h, 0.0f));
    begin_clip(ui, left);
    begin_clip(ui, column_r);
    const f32 y0 = r.y - offset;
    f32 banner = draw_op_banner(app, *tab, Rect{left.x, y0, left.w, r.h}, i64(lists.conflicts.size()));
    banner += draw_autostash_banner(app, *tab, Rect{left.x, y0 + banner, left.w, std::max(r.h - banner, 0.0f)});
    if (banner != banner_was) ui.redraw = true;
    const f32 below = std::max(column_r.h - banner, 0.0f);
    Rect area{r.x, y0 + banner, lw, std::max(below, lists_want)};
    const f32 content = banner + area.h;
    f32 conflicts_h = 0;
    if (conflicted) {
        const f32 all = f32(lists.conflicts.size()) * kConflictRowHeight + 34;
        conflicts_h = std::min(std::max(0.4f * area.h, least_conflicts), all);
        conflicts_h = std::max(std::min(conflicts_h, area.h - least_unstaged - least_staged - 1), least_conflicts);
        begin_clip(ui, Rect{area.x, area.y, area.w, conflicts_h});
        _draw_conflicts(app, *tab, Rect{area.x, area.y, area.w, conflicts_h}, lists.conflicts);
        end_clip(ui);
    }
    f32 top = area.y + conflicts_h, rest = std::max(area.h - conflicts_h, 0.0f);
    // The share decides between the two lists, each keeping its least height.
    auto split = [&] {
        f32 staged_h = std::min(v.staged_share * rest, rest);
        staged_h = std::clamp(staged_h, least_staged, std::max(rest - 1 - least_unstaged, least_staged));
        return staged_h;
    };
    f32 staged_h = split();
    f32 unstaged_h = std::max(rest - staged_h - 1, 0.0f);
    // The divider's clamp keeps each list its least height while dragging;
    // when the area is shorter than both of those, the share alone decides.
    f32 dragged = unstaged_h;
    if (splitter(ui, "staged-split", Rect{area.x, top + unstaged_h, area.w, 1}, false, dragged, top, rest,
                 kListMin, kListMin + 1)) {
        v.staged_share = std::clamp(1 - dragged / std::max(rest - 1, 1.0f), 0.15f, 0.85f);
        staged_h = split();
        unstaged_h = std::max(rest - staged_h - 1, 0.0f);
    }
    if (area.w > 0) fill_rect(ui.list, area.x, top + unstaged_h, area.w, 1, th.border);
    // Each list keeps to its own rectangle, however short the window.
    const Rect unstaged_r{area.x, top, area.w, unstaged_h}, staged_r{area.x, top + unstaged_h + 1, area.w, staged_h};
    begin_clip(ui, unstaged_r);
    _draw_file_list(app, *tab, unstaged_r, "UNSTAGED", lists.unstaged, false);
    end_clip(ui);
    begin_clip(ui, staged_r);
    _draw_file_list(app, *tab, staged_r, "STAGED", lists.staged, true);
    end_clip(ui);
    end_clip(ui);
    const Rect box{r.x, column_r.y + column_r.h, lw, box_h};
    draw_commit_box(app, *tab, box);
    end_clip(ui);

    // The scroll for the next frame: the wheel over the column where no list
    // scrolls under the pointer.
    const f32 max_offset = std::max(content - column_r.h, 0.0f);
    if (max_offset > 0) {
        auto list_scrolls = [&](Rect sec, f32 header, i64 count, f32 row) {
            const Rect rows{sec.x, sec.y + header, sec.w, std::max(sec.h - header, 0.0f)};
            return f32(count) * row > rows.h + 0.5f && mouse_in(ui, rows);
        };
        const bool over_list =
            list_scrolls(Rect{area.x, area.y, area.w, conflicts_h}, kConflictsHeader, i64(lists.conflicts.size()),
                         kConflictRowHeight) ||
            list_scrolls(unstaged_r, kListHeader, i64(lists.unstaged.size()), kRowHeight) ||
            list_scrolls(staged_r, kListHeader, i64(lists.staged.size()), kRowHeight);
        if (ui.wheel.dy != 0 && mouse_in(ui, column_r) && !over_list) offset += ui.wheel.dy * kRowHeight * 3;
    }
    offset = std::clamp(offset, 0.0f, max_offset);
    column = state(ui, column_id);
    if (offset != column->offset()) ui.redraw = true;
    column->offset() = offset;
    column->content_height() = content;
    column->values[3] = banner;

    // The diff of the selected file.
    Rect pane{r.x + lw + 1, r.y, std::max(r.w - lw - 1, 0.0f), r.h};
    Diff_Slot& slot = diff_slot(*tab, Diff_Target::Changes);
    Diff_Mode mode = v.selected_staged ? Diff_Mode::Staged : Diff_Mode::Unstaged;
    // While a file list has the keyboard, the keys it leaves scroll the diff
    // of its file sideways.
    const bool list_keys = (tab->focus_zone == kFocusUnstaged || tab->focus_zone == kFocusStaged) &&
                           ui.focus == 0 && !dialog_is_open();
    Diff_Action action = draw_diff(app, pane, slot.doc.get(), mode, &slot.anchor, &slot.caret,
                                   slot.replaced_at + kDiffSettleSeconds, list_keys);
    _apply_diff_action(app, *tab, action);
    // The menus draw last, above the view.
    _entry_menu(app, *tab);
    _conflict_menu(app, *tab);
    pop_id(ui);
}

}  // namespace brenvik
