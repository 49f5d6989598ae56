// Tabs: their life (open, re-open, activate, close, move) and what a tab is
// keyed by. Tab ids and generations come from process-wide counters and are
// never reused, so late results of a closed or re-opened tab are dropped.
#include "app/tabs.h"

#include <algorithm>
#include <memory>
#include <string>

#include <limits.h>
#include <unistd.h>

#include "app/ai/run.h"
#include "app/repo/history.h"
#include "app/repo/jobs.h"
#include "app/repo/refresh.h"
#include "app/repo/remote.h"
#include "app/repo/watch.h"
#include "app/resolve/merge_view.h"
#include "app/resolve/progress.h"
#include "app/tab.h"
#include "app/tabs_internal.h"
#include "core/format.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"
#include "editor/platform/window/window.h"
#include "git/cmd.h"

namespace brenvik {
namespace {

i64 g_tab_ids = 0;
i64 g_generations = 0;

bool _is_sep(char c) { return c == '/' || c == '\\'; }

Tab* _new_tab() {
    Tab* tab = new Tab();
    tab->id = ++g_tab_ids;
    tab->view = View_Mode::History;
    tab->sidebar_sections = 15;
    tab->collapsed_remotes.reserve(8);
    tab->collapsed_folders.reserve(8);
    tab->details_height = 330;
    tab->files_width = 300;
    tab->stash_menu_row = -1;
    return tab;
}

// Ends all the current tab's work as Stop does, and what it would report
// is dropped: every git it runs, whatever it waits for, its transfer, merge
// tool, AI request, resolver, search, watcher and history; its snapshot
// retires. For a tab that closes or whose repository went.
void _end_work(App& app) {
    Tab* tab = app.tab;
    jobs_end_owner(tab->id);
    remote_close(tab->remote);
    ai_cancel(app);
    ext_merge_destroy(tab->ext_merge);
    search_destroy(*tab);
    merge_close(app);
    conflict_progress_destroy(tab->conflicts);
    watch_stop(app);
    history_cancel(tab->history);
    tab->history = nullptr;
    history_cancel(tab->history_loading);
    tab->history_loading = nullptr;
    // Drawing earlier in this frame may still point into the snapshot.
    if (tab->snapshot) {
        app.retired.push_back(tab->snapshot);
        tab->snapshot = nullptr;
    }
}

// The first half of (re)opening the current tab: its old work stopped, a
// new arena and generation, the path.
void _open_begin(App& app, std::string_view path_in) {
    Tab* tab = app.tab;
    std::string path(path_in);  // the caller's text may live in the arena renewed below
    ai_cancel(app);
    watch_stop(app);
    tab->arena = arena_new();
    tab->generation = ++g_generations;
    tab->path = arena_copy(tab->arena.get(), path);
    tab->opened = false;
    tab->opening = false;
    tab->gone = false;
    tab->error = {};
}

// The second half: the current tab takes git's answer; a repository starts
// its watcher, its history (the load started for it, when one was) and its
// first refresh.
void _open_end(App& app, Found f) {
    Tab* tab = app.tab;
    tab->opening = false;
    tab->opened = f.ok;
    tab->error = arena_copy(tab->arena.get(), f.error);
    if (!f.ok) {
        history_cancel(f.history);
        logf(Log_Level::Info, "tabs", "tab %d: %q is not a repository: %s", tab->id, tab->path, f.error);
        return;
    }
    tab->repo = std::move(f.repo);
    tab->git_dir_dev = f.id.dev;
    tab->git_dir_ino = f.id.ino;
    tab->tree_dev = f.id.tree_dev;
    tab->tree_ino = f.id.tree_ino;
    // Named as the folder that names the repository: its work tree's, unless
    // the git folder keeps that inside another repository.
    const std::string& named = repo_dir(tab->repo);
    tab->name = _last_component(named);
    if (tab->name.empty()) tab->name = named;
    logf(Log_Level::Debug, "tabs", "tab %d opened %q (generation %d)", tab->id, tab->repo.root, tab->generation);
    if (f.look) watch_init(app, std::move(*f.look));
    else watch_init(app);
    // The history's git log runs alongside the first refresh: its first
    // rows need nothing the refresh finds.
    history_open(app, f.history);
    refresh_request(app);
}

}  // namespace

// The path a tab is opened with: absolute (a relative one taken from the
// folder the program was started in, as the shell that named it meant),
// trailing separators trimmed, so that the saved session names the same
// folder whatever folder the next start is made from.
std::string _tab_path(std::string_view path) {
    std::string_view t = _trim_seps(path);
    if (t.empty() || t.starts_with('/')) return std::string(t);
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return std::string(t);
    std::string base(cwd);
    while (t.starts_with("./")) {
        t.remove_prefix(2);
        while (t.starts_with('/')) t.remove_prefix(1);
    }
    if (t == "." || t.empty()) return base;
    if (!base.ends_with('/')) base.push_back('/');
    return base.append(t);
}

std::string_view _trim_seps(std::string_view path) {
    std::string_view t = path;
    while (!t.empty() && _is_sep(t.back())) t.remove_suffix(1);
    return t.empty() ? path : t;
}

// The part after the last separator (the whole text when it has none).
std::string_view _last_component(std::string_view path) {
    usize at = path.find_last_of("/\\");
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

void _set_title_for(const Tab* tab) {
    if (tab && tab->opened) window::set_title(format("%s — brenvik", utf8_shown_line(tab->name)));
    else window::set_title("brenvik");
}

// Takes out the tab at `index`, which started nothing yet, because the tab
// at `same` shows its repository; that one becomes active when `activate`
// or when this one was.
void _drop_duplicate(App& app, usize index, i64 same, bool activate) {
    Tab* tab = app.tabs[index];
    logf(Log_Level::Debug, "tabs", "%q is already open in tab %d", tab->path, app.tabs[usize(same)]->id);
    const bool was_active = app.active == i64(index);
    if (app.tab == tab) app.tab = nullptr;
    app.tabs.erase(app.tabs.begin() + i64(index));
    if (same > i64(index)) --same;
    if (app.active > i64(index)) --app.active;
    else if (was_active) app.active = -1;
    delete tab;
    if (activate || was_active) tab_activate(app, same);
    else ws_save_session(app);
}

// The current tab takes git's answer, unless another tab shows that
// repository already: then nothing is started for it and that tab's index
// is returned (else -1).
i64 _open_found(App& app, Found f) {
    Tab* tab = app.tab;
    const i64 same = f.ok ? _tab_with_repo(app, f.repo, f.id, tab) : -1;
    if (same >= 0) {
        history_cancel(f.history);
        return same;
    }
    _open_end(app, std::move(f));
    if (tab->opened) ws_touch_recent(app.ws, repo_dir(tab->repo));
    return -1;
}

namespace {

// Git's answer for the current tab's path when start-up had it found
// (Taken), else Pending while it comes: from start-up's look, or from a
// job of the tab's own, since git may take long (a slow disk, a network
// mount) and the window never waits for it.
Take _take_or_find(App& app, std::string_view path, Found& f) {
    const Take took = _take_locked(app, path, f);
    if (took != Take::None) return took;
    if (_find_later(app, path)) return Take::Pending;
    f = {};
    f.error = "out of memory: git could not be asked";
    return Take::Taken;
}

}  // namespace

std::string_view tab_key(const Tab& tab) { return tab.opened ? std::string_view(repo_dir(tab.repo)) : tab.path; }

bool tab_in_project(const App& app, const Tab& tab) {
    return app.project < 0 || ws_project_has(app.ws, app.project, tab_key(tab));
}

void show_home(App& app) {
    app.settings_open = false;
    app.active = -1;
    app.tab = nullptr;
    window::set_title("brenvik");
    ws_save_session(app);
}

// ---- life of a tab -------------------------------------------------------------------

void tab_open(App& app, std::string_view path, bool activate) {
    std::string trimmed = _tab_path(path);
    for (usize i = 0; i < app.tabs.size(); ++i) {
        const Tab* t = app.tabs[i];
        if (t->path == trimmed || tab_key(*t) == trimmed) {
            if (activate) tab_activate(app, i64(i));
            return;
        }
    }
    Tab* tab = _new_tab();
    app.tabs.push_back(tab);
    const usize index = app.tabs.size() - 1;
    Tab* previous = app.tab;
    app.tab = tab;
    _open_begin(app, trimmed);
    Found f;
    const Take took = _take_or_find(app, trimmed, f);
    if (took == Take::Pending) {
        // Git has not answered yet: the tab says so until it does
        // (tabs_prefetch_settle).
        tab->opening = true;
        logf(Log_Level::Debug, "tabs", "tab %d waits for git on %q", tab->id, trimmed);
        app.tab = previous;
    } else {
        // A folder inside a repository that already has a tab (or a link to
        // it) is only known now: one repository keeps one tab, and nothing
        // is started for the second.
        const i64 same = _open_found(app, std::move(f));
        app.tab = previous;
        if (same >= 0) return _drop_duplicate(app, index, same, activate);
    }
    if (activate) tab_activate(app, i64(index));
    ws_save_session(app);
}

void open_repo(App& app, std::string_view path_in) {
    Tab* tab = app.tab;
    if (!tab) return;
    std::string path(path_in);  // the caller's text may live in the arena renewed below
    _open_begin(app, path);
    Found f;
    if (_take_or_find(app, path, f) == Take::Pending) {
        tab->opening = true;
        return;
    }
    _open_end(app, std::move(f));
}

void tab_repo_gone(App& app, bool tree_gone) {
    Tab* tab = app.tab;
    if (!tab || !tab->opened) return;
    logf(Log_Level::Info, "tabs", "tab %d: %q is gone", tab->id, tab->repo.root);
    // Nothing of it could be shown or stopped any more: what still runs
    // there ends as at a close.
    _end_work(app);
    _open_begin(app, tab->path);
    tab->refresh_again = false;
    tab->gone = true;
    tab->error = tree_gone ? "Its folder was moved or deleted while it was open."
                           : "Its git folder was moved or deleted while it was open.";
    watch_until_back(app);
    window::request_redraw();
}

void tab_retry(App& app) {
    Tab* tab = app.tab;
    if (!tab || tab->opened || tab->opening) return;
    const std::string path(tab->path);
    open_repo(app, path);
    // Activating it again titles the window and records the root.
    const bool active = app.active >= 0 && usize(app.active) < app.tabs.size() && app.tabs[usize(app.active)] == tab;
    if (tab->opened && active) tab_activate(app, app.active);
}

void tab_activate(App& app, i64 index) {
    app.settings_open = false;
    if (index < 0 || index >= i64(app.tabs.size())) {
        app.active = -1;
        app.tab = nullptr;
        window::set_title("brenvik");
        ws_save_session(app);
        return;
    }
    Tab* tab = app.tabs[usize(index)];
    if (app.project >= 0 && !tab_in_project(app, *tab)) {
        app.project = -1;
        app.ws.data.selected_project = -1;
        app.ws.dirty = true;
    }
    Tab* previous = app.tab;
    app.active = index;
    app.tab = tab;
    _set_title_for(tab);
    // A tab just opened is still on its first refresh, which sees it as it
    // is now: asking again would only run the same commands twice.
    const bool first_running = tab->refresh_in_flight && !tab->snapshot;
    if (tab->opened && tab != previous && !first_running) refresh_request(app);
    if (tab->gone) watch_until_back(app);
    ws_save_session(app);
}

i64 _next_tab(const App& app, i64 index, i64 step) {
    i64 n = i64(app.tabs.size());
    if (n == 0) return -1;
    i64 pos = index < 0 && step < 0 ? n : index;
    for (i64 i = 0; i < n; ++i) {
        pos = ((pos + step) % n + n) % n;
        if (app.project < 0 || tab_in_project(app, *app.tabs[usize(pos)])) return pos;
    }
    return -1;
}

namespace {
// Confirming the question about unsaved resolver edits closes their tab.
void _close_current_tab(App& app) {
    for (usize i = 0; i < app.tabs.size(); ++i)
        if (app.tabs[i] == app.tab) return tab_close(app, i64(i));
}
}  // namespace

void tab_close(App& app, i64 index) {
    if (index < 0 || index >= i64(app.tabs.size())) return;
    Tab* closing = app.tabs[usize(index)];
    // Unsaved resolver edits are asked about first, in the tab they belong to.
    if (merge_edits_at_stake(*closing)) {
        tab_activate(app, index);
        merge_leave(app, _close_current_tab);
        return;
    }
    Tab* previous = app.tab;
    app.tab = closing;
    _end_work(app);
    _prefetch_abandon(app, *closing);
    app.tab = previous == closing ? nullptr : previous;
    i64 old_active = app.active;
    app.tabs.erase(app.tabs.begin() + index);
    logf(Log_Level::Debug, "tabs", "tab %d closed", closing->id);
    delete closing;

    if (app.tabs.empty()) {
        show_home(app);
        return;
    }
    i64 next = -1;
    if (index < old_active) {
        next = old_active - 1;
    } else if (index > old_active) {
        next = old_active;
    } else {
        for (i64 i = index; i < i64(app.tabs.size()) && next < 0; ++i)
            if (tab_in_project(app, *app.tabs[usize(i)])) next = i;
        for (i64 i = index - 1; i >= 0 && next < 0; --i)
            if (tab_in_project(app, *app.tabs[usize(i)])) next = i;
    }
    // The active index shifted under the remembered current tab; make them agree.
    if (index < old_active) app.active = old_active - 1;
    tab_activate(app, next);
}

void tab_move(App& app, i64 from, i64 to) {
    i64 n = i64(app.tabs.size());
    if (from < 0 || to < 0 || from == to || from >= n || to >= n) return;
    Tab* active = app.active >= 0 && app.active < n ? app.tabs[usize(app.active)] : nullptr;
    Tab* moving = app.tabs[usize(from)];
    app.tabs.erase(app.tabs.begin() + from);
    app.tabs.insert(app.tabs.begin() + to, moving);
    app.active = -1;
    for (i64 i = 0; i < n; ++i)
        if (app.tabs[usize(i)] == active) app.active = i;
    ws_save_session(app);
}

}  // namespace brenvik
