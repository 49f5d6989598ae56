// Keyboard focus between the panes of the current tab: the frame's registry
// of sidebar rows, the focused sidebar item, and cycling the panes of the
// current view. The text fields are addressed by their widget ids as the
// views make them (scoped by the tab's id), so the focus can be moved from
// the keyboard actions that run after the views.
#include "app/focus/focus.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>

#include "app/app.h"
#include "app/focus/search.h"
#include "app/repo/history.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "app/views/changes.h"
#include "app/views/commit_details.h"
#include "ui/ui.h"

namespace brenvik {
namespace {

// Decides which pane of the current tab receives the keyboard and moves it there. Focus lives in
// two places: ui.focus holds a widget id, and while it is 0 tab.focus_zone says which list has the
// keyboard, so a move to a list clears the first and sets the second. focus_cycle turns that state
// into a pane, tests candidates with _can_take and hands the first fit to _take. The sidebar
// registry is rebuilt after each nav_reset, so the tab stores its focused row as a kind and a
// name, not an index, and lookups match these against the current rows or snapshot.
constexpr usize kNavRoom = 64;

// The panes a focus cycle moves through.
enum class Pane : u8 { None, Sidebar, Search, History, Files, Unstaged, Staged, Summary, Description };

// Compares names alone, so the first ref in snapshot order wins if two share a name. The result
// points into the snapshot's refs and must not outlive them.
const Ref_Entry* _ref_named(const Tab& tab, std::string_view name) {
    const Status_Snapshot* snap = tab.snapshot;
    if (!snap) return nullptr;
    for (const Ref_Entry& r : snap->refs)
        if (r.name == name) return &r;
    return nullptr;
}

// The pane that has the keyboard now: a known text field, else the zone.
Pane _current_pane(App& app, const Tab& tab) {
    Ui_Context& ui = app.ui;
    // A focused widget outranks the zone, which may still name the list used before. A widget that
    // is none of the three fields gives None, and focus_cycle then starts from an end of the
    // cycle.
    if (ui.focus != 0) {
        if (ui.focus == tab_field_id(ui, tab, "history-search")) return Pane::Search;
        if (ui.focus == tab_field_id(ui, tab, "commit-summary")) return Pane::Summary;
        if (ui.focus == tab_field_id(ui, tab, "commit-msg")) return Pane::Description;
        return Pane::None;
    }
    switch (tab.focus_zone) {
        case FOCUS_HISTORY: return Pane::History;
        case FOCUS_UNSTAGED: return Pane::Unstaged;
        case FOCUS_STAGED: return Pane::Staged;
        case FOCUS_FILES: return Pane::Files;
        case FOCUS_SIDEBAR: return Pane::Sidebar;
        default: return Pane::None;
    }
}

// Holds the preconditions of _take: a list that passes here is not empty, and Files passes only
// with a commit view present.
bool _can_take(App& app, const Tab& tab, Pane pane, const Changes_Lists* lists) {
    switch (pane) {
        case Pane::Sidebar: return !app.nav.empty();
        case Pane::Unstaged: return lists && !lists->unstaged.empty();
        case Pane::Staged: return lists && !lists->staged.empty();
        case Pane::History: return tab.history && tab.history->count > 0;
        case Pane::Files: return tab.commit_view && !tab.commit_view->files.empty();
        case Pane::Search:
        case Pane::Summary:
        case Pane::Description: return true;
        case Pane::None: break;
    }
    return false;
}

void _take_list(App& app, Tab& tab, bool staged, const Changes_Lists& lists) {
    app.ui.focus = 0;
    tab.focus_zone = staged ? FOCUS_STAGED : FOCUS_UNSTAGED;
    Changes_View& v = tab.changes;
    // A selection already on this side is kept. With a staged path selected and staged false, the
    // first unstaged entry is selected instead.
    if (v.selected_path.empty() || v.selected_staged != staged)
        changes_select(app, staged ? lists.staged.front() : lists.unstaged.front(), staged);
    v.scroll_to_selected = true;
}

// Call only after _can_take accepted the same pane with the same lists: lists and commit_view are
// dereferenced here without a check.
void _take(App& app, Tab& tab, Pane pane, const Changes_Lists* lists) {
    Ui_Context& ui = app.ui;
    switch (pane) {
        case Pane::Sidebar: {
            ui.focus = 0;
            tab.focus_zone = FOCUS_SIDEBAR;
            // The stored row is kept while it is still registered; focus_restore picks another
            // only when no row matches it.
            const bool kept = sidebar_nav_focused() >= 0;
            if (!kept) focus_restore();
            tab.focus_scroll = true;
            break;
        }
        case Pane::Unstaged: _take_list(app, tab, false, *lists); break;
        case Pane::Staged: _take_list(app, tab, true, *lists); break;
        case Pane::Summary: claim_focus(ui, tab_field_id(ui, tab, "commit-summary")); break;
        case Pane::Description: claim_focus(ui, tab_field_id(ui, tab, "commit-msg")); break;
        case Pane::Search: search_focus(); break;
        case Pane::History:
            ui.focus = 0;
            tab.focus_zone = FOCUS_HISTORY;
            if (!tab.history_has_selection)
                history_select(app, 0, true);
            else
                tab.history_scroll_to_selection = true;
            break;
        case Pane::Files: {
            ui.focus = 0;
            tab.focus_zone = FOCUS_FILES;
            Commit_View& cv = *tab.commit_view;
            // Covers both no selection and an index left over from a longer list: with 3 files, -1
            // and 3 both become 0 and the diff is requested. A valid selection is left alone.
            if (cv.selected_file < 0 || cv.selected_file >= i64(cv.files.size())) {
                cv.selected_file = 0;
                commit_file_diff(app, cv);
            }
            break;
        }
        case Pane::None: break;
    }
}

}  // namespace

// Call this outside the tab's own push_id scope, as search_bar does; inside it the tab's id would
// be pushed twice and the result would not match the field.
u64 tab_field_id(Ui_Context& ui, const Tab& tab, std::string_view name) {
    push_id(ui, u64(tab.id));
    const u64 id = widget_id(ui, name);
    pop_id(ui);
    return id;
}

void nav_reset(App& app) {
    // The old list's memory went with the previous frame's temporary memory;
    // the list is made anew rather than assigned, so that it takes the frame's
    // allocator whatever it held before.
    std::destroy_at(&app.nav);
    std::construct_at(&app.nav, app.temp.resource());
    app.nav.reserve(kNavRoom);
}

void sidebar_nav_add(u8 kind, std::string_view name, f32 y) {
    App* app = app_ptr;
    if (!app) return;
    // Lent rows come first in the index order: with 100 lent rows, the first one added here has
    // index 100.
    app->nav.push_back(Nav_Item{kind, name, y});
}

i64 sidebar_nav_focused() {
    App* app = app_ptr;
    if (!app || !app->tab) return -1;
    const Nav_List& nav = app->nav;
    const Tab& tab = *app->tab;
    // The focus stays on one row for many frames while the list holds
    // thousands: the row found last is looked at first.
    static i64 hint = -1;
    auto is_focus = [&](usize i) {
        const Nav_Item item = nav[i];
        return item.kind == tab.focus_kind && item.name == focus_name_text(tab);
    };
    // The hint is shared by all tabs and outlives the registry, so it is bounds-checked and
    // compared again before use. A stale one costs only a scan.
    if (hint >= 0 && usize(hint) < nav.size() && is_focus(usize(hint))) return hint;
    hint = -1;
    for (usize i = 0; i < nav.size(); ++i)
        if (is_focus(i)) return hint = i64(i);
    return -1;
}

bool focus_is(u8 kind, std::string_view name) {
    const Tab* tab = app_ptr ? app_ptr->tab : nullptr;
    if (!tab || tab->focus_kind != kind) return false;
    return name == focus_name_text(*tab);
}

// Copies the bytes, so the focus survives the frame memory that a row's name may be borrowed from.
// Bytes past the new length keep old contents; read the name through focus_name_text.
void focus_set(Tab& tab, u8 kind, std::string_view name) {
    const usize n = std::min(name.size(), tab.focus_name.size());
    std::copy_n(name.data(), n, tab.focus_name.data());
    tab.focus_name_len = i64(n);
    tab.focus_kind = kind;
}

std::string_view focus_name_text(const Tab& tab) {
    // The clamp keeps the view inside the array whatever the stored length: -1 gives an empty
    // name. The view points into the tab, so a later focus_set changes the text under it.
    return {tab.focus_name.data(), usize(std::clamp<i64>(tab.focus_name_len, 0, i64(tab.focus_name.size())))};
}

void focus_restore() {
    App* app = app_ptr;
    if (!app || !app->tab || app->nav.empty()) return;
    Tab& tab = *app->tab;
    // The checked-out local branch is at most one ref: find its name once
    // rather than looking every registered row up in the snapshot.
    std::string_view head;
    if (tab.snapshot)
        for (const Ref_Entry& r : tab.snapshot->refs)
            if (r.kind == Ref_Kind::Branch && r.is_head) {
                head = r.name;
                break;
            }
    Nav_Item pick = app->nav.front();
    // Without a snapshot or a head branch the name is empty and the first row stands, as it does
    // when the branch has no registered row.
    if (!head.empty())
        for (const Nav_Item& it : app->nav)
            if (it.kind == NAV_REF && it.name == head) {
                pick = it;
                break;
            }
    focus_set(tab, pick.kind, pick.name);
}

const Ref_Entry* focused_ref() {
    const Tab* tab = app_ptr ? app_ptr->tab : nullptr;
    if (!tab || tab->focus_kind != NAV_REF || !tab->snapshot || !tab->snapshot->ok) return nullptr;
    return _ref_named(*tab, focus_name_text(*tab));
}

const Ref_Entry* _nav_ref(const Nav_Item& item) {
    const Tab* tab = app_ptr ? app_ptr->tab : nullptr;
    if (!tab || item.kind != NAV_REF) return nullptr;
    return _ref_named(*tab, item.name);
}

void focus_cycle(i64 step) {
    App* app = app_ptr;
    if (!app || !app->tab || step == 0) return;
    Tab& tab = *app->tab;
    static constexpr std::array kHistoryPanes{Pane::Sidebar, Pane::Search, Pane::History, Pane::Files};
    static constexpr std::array kChangesPanes{Pane::Sidebar, Pane::Unstaged, Pane::Staged, Pane::Summary,
                                              Pane::Description};
    std::span<const Pane> cycle;
    switch (tab.view) {
        case View_Mode::History: cycle = kHistoryPanes; break;
        case View_Mode::Local_Changes: cycle = kChangesPanes; break;
        case View_Mode::Merge_Resolver: return;
    }
    // Only the sign counts: a step of 5 still moves one pane.
    step = step > 0 ? 1 : -1;
    const i64 n = i64(cycle.size());
    const Pane current = _current_pane(*app, tab);
    auto found = std::find(cycle.begin(), cycle.end(), current);
    // An unknown pane starts just outside the cycle, so the first move lands on index 0 going
    // forward or n - 1 going back.
    i64 pos = found != cycle.end() ? i64(found - cycle.begin()) : (step > 0 ? -1 : n);

    std::optional<Changes_Lists> lists;
    if (tab.view == View_Mode::Local_Changes) lists.emplace(changes_lists(tab.snapshot, app->temp.resource()));
    for (i64 i = 0; i < n; ++i) {
        // The remainder of a negative number is negative in C++, hence the added n: from 0 with
        // step -1 and n = 4, -1 becomes 3. After n tries a known current pane is itself the last
        // candidate.
        pos = ((pos + step) % n + n) % n;
        const Pane pane = cycle[usize(pos)];
        if (!_can_take(*app, tab, pane, lists ? &*lists : nullptr)) continue;
        _take(*app, tab, pane, lists ? &*lists : nullptr);
        return;
    }
}

bool focus_zone_active(u8 zone) {
    const App* app = app_ptr;
    return app && app->tab && app->tab->focus_zone == zone && app->ui.focus == 0;
}

}  // namespace brenvik
