// What git says a path is, and the paths start-up has git look at before
// their tabs exist: each found on a thread of its own, one load per
// repository however many paths lead to it. A path opened later is found
// the same way by a job of its tab. The table is shared with those threads
// under its lock; an entry is the UI thread's once it is ready.
#include "app/tabs.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "app/repo/history.h"
#include "app/repo/jobs.h"
#include "app/repo/watch.h"
#include "app/tab.h"
#include "app/tabs_internal.h"
#include "editor/platform/window/window.h"
#include "git/cmd.h"

namespace brenvik {
namespace {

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

}  // namespace

// The index of an opened tab (other than `except`) that shows this
// repository, or -1.
i64 _tab_with_repo(const App& app, const Repo& repo, Repo_Id id, const Tab* except) {
    for (usize i = 0; i < app.tabs.size(); ++i) {
        const Tab* t = app.tabs[i];
        if (t != except && t->opened && _same_repo(t->repo, _tab_repo_id(*t), repo, id)) return i64(i);
    }
    return -1;
}

namespace {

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

// A path start-up asks git about, or one a tab opened later waits for
// (`later`). Its thread fills it in, then sets `ready` under the table's
// lock; from then on only the UI thread touches it.
struct Prefetched {
    std::string path;  // trimmed as tab_open trims
    bool ready = false;
    // Found by a job of the tab that waits for it, with the first look over
    // its watch files but no load: its tab starts the load once it takes
    // the answer. Known by `serial` to that job, which may outlive the entry.
    bool later = false;
    u64 serial = 0;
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
    u64 serials = 0;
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
    if (e->later && e->ok) f.look = std::move(e->look);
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

}  // namespace

Take _take_locked(const App& app, std::string_view path, Found& f) {
    std::lock_guard<std::mutex> guard(g_prefetch.lock);
    return _take(app, path, f);
}

namespace {

// An opening tab waits for the path's entry.
bool _waited_for(const App* app, std::string_view path) {
    if (!app) return false;
    for (const Tab* t : app->tabs)
        if (t->opening && t->path == path) return true;
    return false;
}

// Once start-up has its tabs, a result no tab waits for is dropped with the
// load it started, unless a path still unanswered may turn out to be its
// repository (lock held). A later path's answer, which started nothing, is
// dropped so from the first.
void _drop_unwanted(const App* app) {
    bool unanswered = false;
    for (auto& e : g_prefetch.entries) unanswered = unanswered || (!e->ready && _waited_for(app, e->path));
    std::vector<History*> stop;
    auto& v = g_prefetch.entries;
    v.erase(std::remove_if(v.begin(), v.end(),
                           [&](const std::unique_ptr<Prefetched>& e) {
                               if (!e->ready || (!e->later && !g_prefetch.closed)) return false;
                               if (!e->abandoned && _waited_for(app, e->path)) return false;
                               if (!e->abandoned && e->loads && !e->lent && unanswered) return false;
                               if (e->history) stop.push_back(e->history);
                               return true;
                           }),
            v.end());
    if (v.empty()) g_prefetch.loading.clear();
    for (History* h : stop) history_cancel(h);
}

void _post_settle() {
    job_post([](void*) {
        if (app_ptr) tabs_prefetch_settle(*app_ptr);
    }, nullptr);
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
    _post_settle();
}

// The job that finds a later path: its own stop ends the git it runs when
// the tab closes.
struct Find_Job {
    std::string_view path;  // in the job's arena
    u64 serial = 0;
};

// The entry with this serial (lock held), or null: its tab closed or took
// another path, and the entry went.
Prefetched* _by_serial(u64 serial) {
    for (auto& e : g_prefetch.entries)
        if (e->serial == serial) return e.get();
    return nullptr;
}

// The first look over the repository's watch files is taken here too: it
// reads a file or folder per ref, which the window must not wait for.
void _find_work(Job* job) {
    const Find_Job& w = *static_cast<const Find_Job*>(job->payload);
    Found f = _find_now(w.path);
    Watch_Look look;
    if (f.ok) look = watch_first_look(f.repo);
    {
        std::lock_guard<std::mutex> guard(g_prefetch.lock);
        Prefetched* e = _by_serial(w.serial);
        if (!e) return;
        e->repo = std::move(f.repo);
        e->ok = f.ok;
        e->error = std::move(f.error);
        e->id = f.id;
        e->look = std::move(look);
        e->ready = true;
    }
    _post_settle();
}

// The tab closed first: an answer never to come is no answer.
void _find_drop(Job* job) {
    const u64 serial = static_cast<const Find_Job*>(job->payload)->serial;
    std::lock_guard<std::mutex> guard(g_prefetch.lock);
    if (const Prefetched* e = _by_serial(serial); e && !e->ready) _erase(e);
}

constexpr usize kPrefetchThreads = 8;

}  // namespace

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

bool _find_later(App& app, std::string_view path) {
    Job* job = job_new(nullptr, app.tab ? app.tab->generation : 0, _find_work, nullptr);
    if (!job) return false;
    job->redraw = false;  // the answer's settling draws
    job->drop = _find_drop;
    std::pmr::memory_resource* mem = job_mem(job);
    auto* w = new (mem->allocate(sizeof(Find_Job), alignof(Find_Job))) Find_Job;
    w->path = arena_copy(mem, path);
    {
        std::lock_guard<std::mutex> guard(g_prefetch.lock);
        g_prefetch.entries.push_back(std::make_unique<Prefetched>());
        Prefetched& e = *g_prefetch.entries.back();
        e.path = std::string(path);
        e.later = true;
        e.serial = w->serial = ++g_prefetch.serials;
    }
    job->payload = w;
    job_push(Job_Queue_Kind::Read, job);
    return true;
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

}  // namespace brenvik
