// Tabs: their life (open, re-open, activate, close, move), the paths start-up
// has git look at before their tabs exist, and the tab bar with its home,
// settings and new-tab buttons, drag to reorder and the tab context menu.
// Tab ids and generations come from process-wide counters and are never
// reused, so late results of a closed or re-opened tab are dropped.
#include "app/tabs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/ai/run.h"
#include "app/repo/history.h"
#include "app/repo/jobs.h"
#include "app/repo/refresh.h"
#include "app/repo/remote.h"
#include "app/dialogs/dialog.h"
#include "app/repo/watch.h"
#include "app/resolve/merge_view.h"
#include "app/resolve/progress.h"
#include "app/tab.h"
#include "core/format.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"
#include "editor/platform/window/window.h"
#include "git/cmd.h"
#include "ui/icons.h"
#include "ui/overlay.h"
#include "ui/widgets.h"

namespace brenvik {
namespace {

i64 g_tab_ids = 0;
i64 g_generations = 0;
// The id of the tab whose menu is open (0: none): the menu follows its tab
// when others close or move, and closes when its tab is gone.
i64 g_tab_menu = 0;

i64 _tab_index(const App& app, i64 id) {
    for (usize i = 0; i < app.tabs.size(); ++i)
        if (app.tabs[i]->id == id) return i64(i);
    return -1;
}

bool _is_sep(char c) { return c == '/' || c == '\\'; }

std::string_view _trim_seps(std::string_view path) {
    std::string_view t = path;
    while (!t.empty() && _is_sep(t.back())) t.remove_suffix(1);
    return t.empty() ? path : t;
}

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

// The part after the last separator (the whole text when it has none).
std::string_view _last_component(std::string_view path) {
    usize at = path.find_last_of("/\\");
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

void _set_title_for(const Tab* tab) {
    if (tab && tab->opened) window::set_title(format("%s — brenvik", utf8_shown_line(tab->name)));
    else window::set_title("brenvik");
}

// ---- what git says a path is ------------------------------------------------------------

// The file identities of a repository's git folder and work tree (zero
// when they cannot be read): another path to the same repository, through a
// link or a second mount of its disk, leads to the same two folders. One git
// folder with two work trees (a ".git" file or link pointing at another's)
// is two repositories.
struct Repo_Id {
    u64 dev = 0, ino = 0;
    u64 tree_dev = 0, tree_ino = 0;
};

Repo_Id _repo_id(const Repo& repo) {
    Repo_Id id;
    struct stat st {};
    if (!repo.git_dir.empty() && ::stat(repo.git_dir.c_str(), &st) == 0) id.dev = u64(st.st_dev), id.ino = u64(st.st_ino);
    if (!repo.root.empty() && ::stat(repo.root.c_str(), &st) == 0)
        id.tree_dev = u64(st.st_dev), id.tree_ino = u64(st.st_ino);
    return id;
}

Repo_Id _tab_repo_id(const Tab& t) { return {t.git_dir_dev, t.git_dir_ino, t.tree_dev, t.tree_ino}; }

bool _same_repo(const Repo& a, Repo_Id a_id, const Repo& b, Repo_Id b_id) {
    const bool git_dir = a.git_dir == b.git_dir || (a_id.ino != 0 && a_id.dev == b_id.dev && a_id.ino == b_id.ino);
    const bool tree = a.root == b.root ||
                      (a_id.tree_ino != 0 && a_id.tree_dev == b_id.tree_dev && a_id.tree_ino == b_id.tree_ino);
    return git_dir && tree;
}

// The index of an opened tab (other than `except`) that shows this
// repository, or -1.
i64 _tab_with_repo(const App& app, const Repo& repo, Repo_Id id, const Tab* except) {
    for (usize i = 0; i < app.tabs.size(); ++i) {
        const Tab* t = app.tabs[i];
        if (t != except && t->opened && _same_repo(t->repo, _tab_repo_id(*t), repo, id)) return i64(i);
    }
    return -1;
}

// Git's answer for a path, however it was had, with what was started for
// it already.
struct Found {
    Repo repo;
    bool ok = false;
    std::string error;
    Repo_Id id;
    std::optional<Watch_Look> look;
    History* history = nullptr;
};

Found _find_now(std::string_view path) {
    Found f;
    std::pmr::monotonic_buffer_resource mem(4096);
    Open_Result r = open(path, &mem);
    f.repo = std::move(r.repo);
    f.ok = r.ok;
    f.error = std::string(r.error);
    if (f.ok) f.id = _repo_id(f.repo);
    return f;
}

// A path start-up asks git about. Its thread fills it in, then sets `ready`
// under the table's lock; from then on only the UI thread touches it.
struct Prefetched {
    std::string path;  // trimmed as tab_open trims
    bool ready = false;
    Repo repo;
    bool ok = false;
    std::string error;
    Repo_Id id;
    // It started its repository's history and first look: one path per
    // repository does. `lent`: a tab of another path to the same
    // repository took them.
    bool loads = false;
    bool lent = false;
    Watch_Look look;
    History* history = nullptr;
    // Every git the finding starts answers to it: the last tab waiting for
    // the path closed, so the answer is no longer wanted (lock held).
    Process_Stop stop;
    bool abandoned = false;
};

struct Prefetch_Table {
    std::mutex lock;
    std::vector<std::unique_ptr<Prefetched>> entries;
    // The repositories whose load a prefetch started, with their identities.
    std::vector<std::pair<Repo, Repo_Id>> loading;
    // Start-up has opened its tabs: a result no tab waits for is dropped.
    bool closed = false;
};
Prefetch_Table g_prefetch;

// The entry of `path` (lock held), or null. An abandoned one is no answer.
Prefetched* _entry(std::string_view path) {
    for (auto& e : g_prefetch.entries)
        if (e->path == path && !e->abandoned) return e.get();
    return nullptr;
}

// The entry that started the load of e's repository (lock held), or null.
Prefetched* _loader_of(const Prefetched& e) {
    for (auto& o : g_prefetch.entries)
        if (o.get() != &e && o->loads && _same_repo(o->repo, o->id, e.repo, e.id)) return o.get();
    return nullptr;
}

void _erase(const Prefetched* e) {
    auto& v = g_prefetch.entries;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& p) { return p.get() == e; }), v.end());
}

enum class Take : u8 { None, Pending, Taken };

// Takes git's answer for `path` when it is in (lock held). A second path to
// a repository borrows the load its first path started, unless a tab shows
// that repository already (then it only learns the repository, and its tab
// goes).
Take _take(const App& app, std::string_view path, Found& f) {
    Prefetched* e = _entry(path);
    if (!e) return Take::None;
    if (!e->ready) return Take::Pending;
    Prefetched* loader = nullptr;
    const bool shown = e->ok && _tab_with_repo(app, e->repo, e->id, nullptr) >= 0;
    if (e->ok && !e->loads && !shown) {
        loader = _loader_of(*e);
        if (loader && !loader->ready) return Take::Pending;  // its load is still being started
    }
    f.repo = std::move(e->repo);
    f.ok = e->ok;
    f.error = std::move(e->error);
    f.id = e->id;
    Prefetched* from = e->loads ? e : loader;
    if (from && !from->lent) {
        f.history = from->history;
        f.look = std::move(from->look);
        from->history = nullptr;
        from->lent = true;
    }
    _erase(e);
    return Take::Taken;
}

Take _take_locked(const App& app, std::string_view path, Found& f) {
    std::lock_guard<std::mutex> guard(g_prefetch.lock);
    return _take(app, path, f);
}

// An opening tab waits for the path's entry.
bool _waited_for(const App* app, std::string_view path) {
    if (!app) return false;
    for (const Tab* t : app->tabs)
        if (t->opening && t->path == path) return true;
    return false;
}

// Once start-up has its tabs, a result no tab waits for is dropped with the
// load it started, unless a path still unanswered may turn out to be its
// repository (lock held).
void _drop_unwanted(const App* app) {
    if (!g_prefetch.closed) return;
    bool unanswered = false;
    for (auto& e : g_prefetch.entries) unanswered = unanswered || (!e->ready && _waited_for(app, e->path));
    std::vector<History*> stop;
    auto& v = g_prefetch.entries;
    v.erase(std::remove_if(v.begin(), v.end(),
                           [&](const std::unique_ptr<Prefetched>& e) {
                               if (!e->ready) return false;
                               if (!e->abandoned && _waited_for(app, e->path)) return false;
                               if (!e->abandoned && e->loads && !e->lent && unanswered) return false;
                               if (e->history) stop.push_back(e->history);
                               return true;
                           }),
            v.end());
    if (v.empty()) g_prefetch.loading.clear();
    for (History* h : stop) history_cancel(h);
}

// Finds one path, and starts its repository's load and first look unless
// another path to the same repository did. Any thread.
void _prefetch_one(Prefetched& e) {
    process_set_thread_stop(&e.stop);
    Found f = _find_now(e.path);
    e.repo = std::move(f.repo);
    e.ok = f.ok;
    e.error = std::move(f.error);
    e.id = f.id;
    if (e.ok) {
        std::lock_guard<std::mutex> guard(g_prefetch.lock);
        bool seen = false;
        for (const auto& [repo, id] : g_prefetch.loading) seen = seen || _same_repo(repo, id, e.repo, e.id);
        if (!seen) g_prefetch.loading.emplace_back(e.repo, e.id);
        e.loads = !seen;
    }
    bool stopped = false;
    {
        std::lock_guard<std::mutex> guard(e.stop.lock);
        stopped = e.stop.asked;
    }
    if (e.loads && !stopped) {
        e.history = history_prestart(e.repo);
        e.look = watch_first_look(e.repo);
    }
    process_set_thread_stop(nullptr);
    {
        std::lock_guard<std::mutex> guard(g_prefetch.lock);
        e.ready = true;
    }
    job_post([](void*) {
        if (app_ptr) tabs_prefetch_settle(*app_ptr);
    }, nullptr);
}

// The last tab waiting for git's answer on `closing`'s path goes: the git
// finding it is ended, and what it finds is dropped.
void _prefetch_abandon(const App& app, const Tab& closing) {
    if (!closing.opening) return;
    std::lock_guard<std::mutex> guard(g_prefetch.lock);
    for (const Tab* t : app.tabs)
        if (t != &closing && t->opening && t->path == closing.path) return;
    Prefetched* e = _entry(closing.path);
    if (!e || e->ready) return;
    e->abandoned = true;
    process_stop(&e->stop);
}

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

constexpr usize kPrefetchThreads = 8;

}  // namespace

std::string_view tab_key(const Tab& tab) { return tab.opened ? std::string_view(repo_dir(tab.repo)) : tab.path; }

bool tab_in_project(const App& app, const Tab& tab) {
    return app.project < 0 || ws_project_has(app.ws, app.project, tab_key(tab));
}

i64 tab_menu_target() { return app_ptr && g_tab_menu != 0 ? _tab_index(*app_ptr, g_tab_menu) : -1; }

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
    const Take took = _take_locked(app, trimmed, f);
    if (took == Take::Pending) {
        // Git has not answered yet (a slow disk, a network mount): the tab
        // says so until it does (tabs_prefetch_settle).
        tab->opening = true;
        logf(Log_Level::Debug, "tabs", "tab %d waits for git on %q", tab->id, trimmed);
        app.tab = previous;
    } else {
        if (took == Take::None) f = _find_now(trimmed);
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

std::thread tabs_prefetch_start(std::span<const std::string> paths) {
    std::vector<Prefetched*> work;
    {
        std::lock_guard<std::mutex> guard(g_prefetch.lock);
        g_prefetch.closed = false;
        for (const std::string& p : paths) {
            std::string trimmed = _tab_path(p);
            if (_entry(trimmed)) continue;
            g_prefetch.entries.push_back(std::make_unique<Prefetched>());
            g_prefetch.entries.back()->path = std::move(trimmed);
            work.push_back(g_prefetch.entries.back().get());
        }
    }
    return std::thread([work = std::move(work)] {
        std::atomic<usize> next{0};
        auto find = [&] {
            for (usize i = next++; i < work.size(); i = next++) _prefetch_one(*work[i]);
        };
        std::vector<std::thread> threads;
        const usize count = std::min(work.size(), kPrefetchThreads);
        for (usize t = 1; t < count; ++t) threads.emplace_back(find);
        find();
        for (std::thread& t : threads) t.join();
    });
}

void tabs_prefetch(std::span<const std::string> paths) {
    if (!paths.empty()) {
        tabs_prefetch_start(paths).join();
        return;
    }
    std::lock_guard<std::mutex> guard(g_prefetch.lock);
    g_prefetch.closed = true;
    _drop_unwanted(app_ptr);
}

void tabs_prefetch_settle(App& app) {
    std::unique_lock<std::mutex> guard(g_prefetch.lock);
    for (usize i = 0; i < app.tabs.size();) {
        Tab* tab = app.tabs[i];
        Found f;
        if (!tab->opening || _take(app, tab->path, f) != Take::Taken) {
            ++i;
            continue;
        }
        guard.unlock();
        Tab* previous = app.tab;
        app.tab = tab;
        const i64 same = _open_found(app, std::move(f));
        app.tab = previous;
        if (same >= 0) {
            _drop_duplicate(app, i, same, false);
        } else {
            if (app.active == i64(i)) _set_title_for(tab);
            ws_save_session(app);
            ++i;
        }
        window::request_redraw();
        guard.lock();
    }
    _drop_unwanted(&app);
}

void open_repo(App& app, std::string_view path_in) {
    Tab* tab = app.tab;
    if (!tab) return;
    std::string path(path_in);  // the caller's text may live in the arena renewed below
    _open_begin(app, path);
    Found f;
    const Take took = _take_locked(app, path, f);
    if (took == Take::Pending) {
        tab->opening = true;
        return;
    }
    if (took == Take::None) f = _find_now(path);
    _open_end(app, std::move(f));
}

void tab_repo_gone(App& app) {
    Tab* tab = app.tab;
    if (!tab || !tab->opened) return;
    struct stat st;
    const bool tree_gone = ::stat(tab->repo.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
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

// ---- the bar -------------------------------------------------------------------------

namespace {

constexpr f32 kBarHeight = 36;
constexpr f32 kTabMinRoom = 70;
constexpr f32 kDragSlop = 4;

struct Laid_Tab {
    i64 index = 0;  // in app.tabs
    u64 id = 0;
    Rect r;         // layout place
};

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

    if (dragging) fill_round_rect(ui.list, _bar_fill(th), r, radius);
    if (selected) {
        fill_round_rect(ui.list, th.accent_tint, r, 7);
        fill_rect(ui.list, r.x, bar_h - 2, r.w, 2, th.accent);
    } else if (highlight > 0) {
        fill_round_rect(ui.list, alpha_times(th.hover_tint, 1.5f * highlight), r, radius);
    }

    std::string_view label =
        utf8_shown_line(tab.opened ? tab.name : _last_component(_trim_seps(tab.path)), app.temp.resource());
    Color dot = _busy(tab) ? th.warning : !tab.opened ? th.danger : th.success;
    fill_ellipse(ui.list, Rect{r.x + 14 - 3.5f, r.y + r.h / 2 - 3.5f, 7, 7}, dot);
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
        tab_close(app, index);
        return true;
    }
    // A press that the close button took does not activate the tab first.
    bool close_took_press = ui.active != 0 && ui.active != id;
    if (in.pressed && !selected && !close_took_press) tab_activate(app, index);
    if (in.menu) {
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
    const Tab& tab = *app.tabs[usize(target)];
    bool closed = false;
    if (menu_item(ui, "Close", true, false, action_chord_text(app, Action::Close_Tab))) {
        tab_close(app, target);
        g_tab_menu = 0;
        closed = true;
    }
    if (!closed && menu_item(ui, "Close others", _next_tab(app, target, 1) != target, false, "")) {
        Tab* keep = app.tabs[usize(target)];
        for (i64 i = i64(app.tabs.size()) - 1; i >= 0; --i)
            if (app.tabs[usize(i)] != keep && tab_in_project(app, *app.tabs[usize(i)])) tab_close(app, i);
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
        m.cursor_y += 24;
        std::string root(tab_key(tab));
        for (usize p = 0; p < app.ws.data.projects.size(); ++p) {
            const Project_Data& project = app.ws.data.projects[p];
            bool has = ws_project_has(app.ws, i64(p), root);
            std::string_view label = menu_label(ui, app.temp.resource(), has ? "%s  ✓" : "%s", {project.name});
            if (menu_item(ui, label, !has, false, "") && !has) {
                auto& mut = const_cast<Project_Data&>(project);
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

f32 draw_tab_bar(App& app, f32 w, f32 h) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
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
    f32 nominal = std::clamp((area - 30 - 6) / f32(std::max<i64>(k, 1)), 90.0f, 230.0f);
    const u64 base = widget_id(ui, "tab");
    f32 x = left, room = area;
    for (usize i = 0; i < app.tabs.size(); ++i) {
        const Tab& t = *app.tabs[i];
        if (!tab_in_project(app, t)) continue;
        if (room < kTabMinRoom) break;
        f32 tw = std::min(room, nominal);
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
        ease(ui, st->drag_x(), st->flags, kWsInit1, lt.r.x, 25);
        Rect r{st->drag_x(), lt.r.y, lt.r.w, lt.r.h};
        Tab_Input in;
        in.hot = hover(ui, lt.id, r);
        if (in.hot && ui.mouse_pressed[0]) {
            ui.active = lt.id;
            ui.active_frame = ui.frame;
            ui.active_rect = r;
            st = state(ui, lt.id);
            st->drag_grab() = ui.mouse.x - r.x;
            st->drag_press_x() = ui.mouse.x;
            in.pressed = true;
        }
        in.menu = in.hot && ui.mouse_pressed[1];
        in.middle = ui.mouse_pressed[2];
        st = state(ui, lt.id);
        if (ui.active == lt.id && ui.mouse_down[0] && !ui.mouse_released[0]) {
            if (!st->dragging() && std::fabs(ui.mouse.x - st->drag_press_x()) > kDragSlop) st->set_dragging(true);
        } else {
            if (ui.active == lt.id) ui.active = 0;
            st->set_dragging(false);
        }
        if (st->dragging()) {
            dragged = i64(li);
            dragged_input = in;
            dragged_rect = r;
            continue;
        }
        if (_draw_tab(app, b, lt.index, lt.id, in, r, false)) return b;
    }
    if (dragged >= 0) {
        const Laid_Tab& lt = laid[usize(dragged)];
        Widget_State* st = state(ui, lt.id);
        f32 dx = std::clamp(ui.mouse.x - st->drag_grab(), laid.front().r.x, laid.back().r.x);
        st->drag_x() = dx;
        ui.animating = true;
        dragged_rect.x = dx;
        if (_draw_tab(app, b, lt.index, lt.id, dragged_input, dragged_rect, true)) return b;
        f32 half = nominal / 2, centre = dx + half;
        usize li = usize(dragged);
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
    _tab_menu(app);
    return b;
}

}  // namespace brenvik
