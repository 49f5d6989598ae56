// The keymap at work: whether an action may run in the present state, what
// each action does to the current tab, and the per-frame dispatch of the key
// presses that no widget took.
#include <algorithm>

#include "app/appearance.h"
#include "app/dialogs/dialog.h"
#include "app/focus/focus.h"
#include "app/focus/search.h"
#include "app/frame.h"
#include "app/keys/keymap.h"
#include "app/repo/ops.h"
#include "app/repo/refresh.h"
#include "app/repo/remote.h"
#include "app/repo/snapshot.h"
#include "app/resolve/resolver.h"
#include "app/settings/settings.h"
#include "app/tab.h"
#include "app/tabs.h"
#include "app/toast.h"
#include "app/views/changes.h"
#include "app/views/commit_box.h"
#include "core/format.h"
#include "editor/core/elog/log.h"
#include "ui/overlay.h"

namespace brenvik {
namespace {

constexpr f64 kToastSeconds = 4;

// A text field (single-line input or editor) holds the keyboard focus.
bool _text_focused(const App& app) { return app.ui.focus != 0; }

// A current tab with its repository opened, while the settings view is closed.
Tab* _repo_tab(const App& app) {
    Tab* tab = app.tab;
    return tab && tab->opened && !app.settings_open ? tab : nullptr;
}

bool _snapshot_loaded(const Tab& tab) { return tab.snapshot && tab.snapshot->ok; }

bool _group_applies(const App& app, Action_Group group) {
    if (group == Action_Group::App) return true;
    const Tab* tab = _repo_tab(app);
    if (!tab) return false;
    switch (group) {
        case Action_Group::App:
        case Action_Group::Repository: return true;
        case Action_Group::Changes: return tab->view == View_Mode::Local_Changes;
        case Action_Group::History: return tab->view == View_Mode::History;
        case Action_Group::Merge: return tab->view == View_Mode::Merge_Resolver && tab->merge;
        case Action_Group::Branches: return tab->view != View_Mode::Merge_Resolver;
    }
    return false;
}

// Pull and Push: without any remote the operation itself says so (and Push
// offers to add one); otherwise their dialogs ask for the details.
void _pull_or_push(Tab& tab, Remote_Kind kind, Dialog_Kind dialog) {
    if (tab.remote.running) return;
    if (_snapshot_loaded(tab) && tab.snapshot->remotes.empty())
        remote_start(kind, "", "", false, Pull_Options{});
    else
        dialog_open(dialog, "", false, false);
}

void _stash_pop(Tab& tab) {
    if (!_snapshot_loaded(tab) || tab.snapshot->stashes.empty()) return;
    run_op(Op{.expect = expect_stash(0, tab.snapshot->stashes[0].id),
              .kind = Op_Kind::Stash_Apply,
              .stash_index = 0,
              .flag = true,
              .success = "Stash popped"});
}

void _toggle_theme(App& app) {
    int choice = (theme_index(app.ws.data.theme) + 1) % 3;
    theme_set(app, choice);
    toast(Toast_Kind::Info, format("Theme: %s", theme_names[theme_index(app.ws.data.theme)]), kToastSeconds);
}

// Every file of the focused list becomes picked; the selection moves into
// that list first when it belongs to the other one.
void _select_all(App& app, Tab& tab) {
    if (!_snapshot_loaded(tab)) return;
    const bool staged = tab.focus_zone == kFocusStaged;
    Changes_Lists lists = changes_lists(tab.snapshot, app.temp.resource());
    const auto& list = staged ? lists.staged : lists.unstaged;
    if (list.empty()) return;
    Changes_View& v = tab.changes;
    bool selected_here = v.selected_staged == staged &&
                         std::any_of(list.begin(), list.end(),
                                     [&](const Status_Entry& e) { return e.path == v.selected_path; });
    if (!selected_here) changes_select(app, list.front(), staged);
    if (list.size() >= 2)
        for (const Status_Entry& e : list) _pick_add(tab.changes, e.path);
}

void _move_all(App& app, Tab& tab, bool unstage) {
    if (!_snapshot_loaded(tab)) return;
    Changes_Lists lists = changes_lists(tab.snapshot, app.temp.resource());
    const auto& list = unstage ? lists.staged : lists.unstaged;
    if (!list.empty()) _move_entries(app, list, unstage);
}

void _discard(Tab& tab) {
    const Changes_View& v = tab.changes;
    if (v.selected_path.empty() || v.selected_staged || !v.picks.empty()) return;
    dialog_open(Dialog_Kind::Discard, v.selected_path, false, false);
}

// As a click into the commit box's summary does; its id is formed under the
// tab's id, which the dispatcher has pushed (the view pushes it once more).
// Typing goes after what is already there, such as a merge's message that
// the program put in the box: the caret moves to the end as focus arrives.
void _focus_message(App& app, Tab& tab) {
    const u64 id = tab_field_id(app.ui, tab, "commit-summary");
    if (app.ui.focus != id) {
        Widget_State* st = state(app.ui, id);
        st->caret() = st->anchor() = tab.changes.summary.len;
    }
    claim_focus(app.ui, id);
}

// The full id, 64 digits for a SHA-256 repository: a cut hash names no commit.
void _copy_sha(App& app, Tab& tab) {
    if (!tab.history_has_selection) return;
    ui_clipboard_set(app.ui, oid_hex(tab.history_id).text());
    toast(Toast_Kind::Success, "Copied commit hash", kToastSeconds);
}

}  // namespace

bool keys_recording(const App& app) { return app.settings.recording; }

bool action_enabled(App& app, Action action) {
    if (usize(action) >= kActionCount) return false;
    if (app.help_open) return action == Action::Shortcuts_Help || action == Action::Settings;
    if (!_group_applies(app, action_info(action).group)) return false;
    const Tab* tab = app.tab;
    const u8 zone = tab ? tab->focus_zone : FOCUS_NONE;
    switch (action) {
        case Action::Focus_Next:
        case Action::Focus_Prev: return tab && tab->view != View_Mode::Merge_Resolver;
        case Action::Stage_Toggle:
        case Action::Select_All:
        case Action::Discard: return (zone == FOCUS_UNSTAGED || zone == FOCUS_STAGED) && !_text_focused(app);
        case Action::Copy_Sha: return zone == FOCUS_HISTORY && tab->history_has_selection && !_text_focused(app);
        case Action::Copy_Ref_Name: return zone == FOCUS_SIDEBAR && focused_ref() && !_text_focused(app);
        default: return true;
    }
}

void action_run(App& app, Action action) {
    logf(Log_Level::Debug, "keys", "action %v", action);
    Tab* tab = app.tab;
    switch (action) {
        case Action::Home: show_home(app); return;
        case Action::Open_Repo:
            show_home(app);
            dialog_open(Dialog_Kind::Open_Repo, "", false, false);
            return;
        case Action::Close_Tab:
            if (app.settings_open) app.settings_open = false;
            else if (app.active >= 0) tab_close(app, app.active);
            return;
        case Action::Next_Tab:
        case Action::Prev_Tab: {
            i64 next = _next_tab(app, app.active, action == Action::Next_Tab ? 1 : -1);
            if (next >= 0) tab_activate(app, next);
            return;
        }
        case Action::Shortcuts_Help: app.help_open = !app.help_open; return;
        case Action::Settings:
            app.help_open = false;
            app.settings_open = !app.settings_open;
            return;
        case Action::Toggle_Theme: _toggle_theme(app); return;
        default: break;
    }

    // The rest act on the current tab.
    if (!tab) return;
    switch (action) {
        case Action::Refresh: refresh_request(app); return;
        case Action::Show_History: tab->view = View_Mode::History; return;
        case Action::Show_Changes: tab->view = View_Mode::Local_Changes; return;
        case Action::Fetch:
            if (!tab->remote.running) remote_start(Remote_Kind::Fetch, "", "", false, Pull_Options{});
            return;
        case Action::Pull: _pull_or_push(*tab, Remote_Kind::Pull, Dialog_Kind::Pull); return;
        case Action::Push: _pull_or_push(*tab, Remote_Kind::Push, Dialog_Kind::Push); return;
        case Action::New_Branch: dialog_open(Dialog_Kind::New_Branch, "", false, false); return;
        case Action::Stash: dialog_open(Dialog_Kind::Stash, "", false, false); return;
        case Action::Stash_Pop: _stash_pop(*tab); return;
        case Action::Focus_Next: focus_cycle(1); return;
        case Action::Focus_Prev: focus_cycle(-1); return;
        case Action::Find: search_focus(); return;
        case Action::Stage_Toggle: _move_picked(app); return;
        case Action::Select_All: _select_all(app, *tab); return;
        case Action::Stage_All: _move_all(app, *tab, false); return;
        case Action::Unstage_All: _move_all(app, *tab, true); return;
        case Action::Discard: _discard(*tab); return;
        case Action::Commit: changes_commit(app); return;
        case Action::Focus_Message: _focus_message(app, *tab); return;
        case Action::Copy_Sha: _copy_sha(app, *tab); return;
        case Action::Next_Conflict: next_conflict(app); return;
        case Action::Prev_Conflict: prev_conflict(app); return;
        case Action::Save_Resolved: save_resolved(app); return;
        case Action::Merge_Undo: merge_undo(app); return;
        case Action::Merge_Redo: merge_redo(app); return;
        case Action::Copy_Ref_Name:
            if (const Ref_Entry* ref = focused_ref()) copy_to_clipboard(app, ref->short_name);
            return;
        default: return;
    }
}

void keymap_dispatch(App& app) {
    Ui_Context& ui = app.ui;
    auto stopped = [&] { return dialog_is_open() || menu_is_open(ui) || keys_recording(app); };
    if (stopped()) return;
    usize i = 0;
    while (i < ui.keys.size()) {
        Key_Event press = ui.keys[i];
        if (press.rune >= 'A' && press.rune <= 'Z') press.rune += 'a' - 'A';
        const bool function_key = press.key >= Key::F1 && press.key <= Key::F12;
        const bool plain = !(press.mods & (kModCtrl | kModAlt | kModSuper)) && !function_key;

        std::optional<Action> taken;
        for (usize a = 0; a < kActionCount && !taken; ++a) {
            for (const Chord& slot : app.bindings[a]) {
                if (chord_empty(slot) || slot.key != press.key || slot.mods != press.mods) continue;
                if (slot.key == Key::Char && slot.rune != press.rune) continue;
                const Action action = Action(a);
                const bool focus_tab =
                    (action == Action::Focus_Next || action == Action::Focus_Prev) && press.key == Key::Tab;
                if (action_enabled(app, action) && (focus_tab || !plain || !_text_focused(app))) {
                    taken = action;
                    break;
                }
            }
        }
        if (!taken) {
            ++i;
            continue;
        }
        ui.keys.erase(ui.keys.begin() + i64(i));
        // Widget ids the action forms are those of the tab's widgets.
        Tab* tab = app.tab;
        if (tab) push_id(ui, u64(tab->id));
        action_run(app, *taken);
        if (tab) pop_id(ui);
        ui.redraw = true;
        if (stopped()) return;
    }
}

}  // namespace brenvik
