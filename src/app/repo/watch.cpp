// The repository watch policy: starting and stopping a tab's watcher on a
// Read worker, and turning its batches into refreshes, ignored-folder
// reloads or check-ignore runs on the UI thread. When the looks and the
// timer come is watch_timing.cpp's; what a look compares, watch_look.cpp's.
//
// Invariants: the tab's watch fields are touched on the UI thread only; job
// work procedures touch only their payloads and their copy of the `Repo`; the
// only state shared with a watcher thread after start is its skip list,
// replaced through `set_skip`. At most one check-ignore job per tab runs at a
// time (`check_running`); paths arriving meanwhile wait in `check_queue`.
#include "app/repo/watch.h"
#include "app/repo/watch_internal.h"
#include "app/repo/watch_look.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "app/app.h"
#include "app/repo/completions.h"
#include "app/repo/jobs.h"
#include "app/repo/refresh.h"
#include "app/tab.h"
#include "core/fnv.h"
#include "core/format.h"
#include "editor/core/elog/log.h"
#include "editor/platform/window/window.h"
#include "fswatch/fswatch.h"
#include "git/cmd.h"
#include "ui/ui.h"

namespace brenvik {
namespace {

// Set at start, cleared once at shutdown; read by the watch-start job.
std::atomic<bool> g_watch_allowed{true};
std::atomic<Watch_Refresh_Proc> g_refresh{nullptr};

// One delivered batch on its way from the watcher thread to the UI thread.
struct Watch_Batch {
    i64 tab_id = 0;
    std::vector<std::string> paths;
    bool overflow = false;
    i64 seen_ns = 0;  // see Watch_Change
    // Each index lock among the paths, as the watcher's thread found it
    // then: the window's thread reads no file of the repository.
    std::vector<std::pair<std::string, Lock_Seen>> locks;
};

// Job payloads live in their job's arena and are never destroyed: the arena
// is freed whole, and every list inside allocates from that same arena.
struct Watch_Start_Payload {
    explicit Watch_Start_Payload(std::pmr::memory_resource* mem) : ignored(mem) {}
    i64 tab_id = 0;
    i64 since_ns = 0;  // what changed after this moment the new watcher reports
    Watcher* watcher = nullptr;
    std::pmr::vector<std::string_view> ignored;
    std::string_view error;
};

struct Check_Payload {
    explicit Check_Payload(std::pmr::memory_resource* mem) : paths(mem) {}
    std::pmr::vector<std::string_view> paths;  // relative to the work-tree root
    // Only which folders among the paths are ignored, for a batch that
    // refreshes anyway: not the tab's one check, and it refreshes nothing.
    bool folders_only = false;
    bool some_not_ignored = false;
    bool ignored_is_folder = false;
};

struct Ignored_Payload {
    explicit Ignored_Payload(std::pmr::memory_resource* mem) : folders(mem) {}
    std::pmr::vector<std::string_view> folders;
    bool ok = false;
};

// One whose lists allocate from the arena too.
template <class T>
T* _payload_new(Job* job) {
    return _payload_put<T>(job, job_mem(job));
}

std::vector<std::string_view> _views(const std::vector<std::string>& texts) {
    return std::vector<std::string_view>(texts.begin(), texts.end());
}

std::string_view _join(std::string_view folder, std::string_view name, std::pmr::memory_resource* mem) {
    usize slash = folder.ends_with('/') ? 0 : 1;
    usize size = folder.size() + slash + name.size();
    char* p = static_cast<char*>(mem->allocate(size, 1));
    std::memcpy(p, folder.data(), folder.size());
    if (slash) p[folder.size()] = '/';
    std::memcpy(p + folder.size() + slash, name.data(), name.size());
    return {p, size};
}

}  // namespace

// The part of `path` after `folder` and its "/"; `path` lies inside `folder`.
std::string_view _rest(std::string_view path, std::string_view folder) {
    if (path.size() == folder.size()) return {};
    return path.substr(folder.size() + (folder.ends_with('/') ? 0 : 1));
}

namespace {

// A path inside the git or common folder, by its rest. Lock files are git
// taking a file in hand, not changing it; the real change follows.
Watch_Verdict _classify_git(std::string_view rest) {
    Watch_Verdict v;
    if (rest.size() > 4 && rest.ends_with(".lock")) return v;
    if (rest == "info/exclude") {
        v.reload_ignored = true;
        return v;
    }
    static constexpr std::string_view kNames[] = {"HEAD",       "refs",        "index",       "config",
                                                  "packed-refs", "MERGE_HEAD", "BISECT_LOG",  "REVERT_HEAD",
                                                  "REBASE_HEAD", "CHERRY_PICK_HEAD"};
    static constexpr std::string_view kPrefixes[] = {"refs/", "reftable/", "rebase-merge", "rebase-apply",
                                                     "sequencer"};
    for (std::string_view n : kNames) v.refresh = v.refresh || rest == n;
    for (std::string_view p : kPrefixes) v.refresh = v.refresh || rest.starts_with(p);
    return v;
}

}  // namespace

bool _is_active(const App& app, const Tab* tab) {
    return app.active >= 0 && static_cast<usize>(app.active) < app.tabs.size() &&
           app.tabs[static_cast<usize>(app.active)] == tab;
}

void _request_refresh(App& app) {
    Watch_Refresh_Proc proc = g_refresh.load();
    if (proc) proc(app);
    else refresh_request(app);
}

// The one reaction of this policy that asks for a refresh: only for the tab
// on screen (another is refreshed when activated), and held back while a
// write or the tab's remote operation is busy (their completions refresh
// too, and `watch_frame` releases it after them).
void _watch_refresh(App& app) {
    Tab* tab = app.tab;
    if (!_is_active(app, tab)) {
        // Activating the tab refreshes it.
        tab->watch_refresh_held = false;
        return;
    }
    if (pending_writes_of(tab->id) > 0 || tab->remote.running) {
        tab->watch_refresh_deferred = true;
        return;
    }
    if (_lock_holds(app)) return;
    _request_refresh(app);
}

namespace {

std::vector<std::string> _copies(std::span<const std::string_view> texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (std::string_view t : texts) out.emplace_back(t);
    return out;
}

void _ignored_dirs_work(Job* job) {
    auto* p = static_cast<Ignored_Payload*>(job->payload);
    Path_List_Result r = list_ignored_dirs(job->repo, job_mem(job));
    p->ok = r.ok;
    if (r.ok) p->folders = std::move(r.paths);
}

void _ignored_dirs_done(Job* job) {
    App* app = app_ptr;
    Tab* tab = app ? app->tab : nullptr;
    auto* p = static_cast<Ignored_Payload*>(job->payload);
    if (!tab || job->generation != tab->generation || !p->ok || !tab->watcher) return;
    tab->ignored_dirs = _copies(p->folders);
    std::pmr::vector<std::string_view> skip = _skip_list(tab->repo, _views(tab->ignored_dirs), job_mem(job));
    set_skip(tab->watcher, skip);
}

// Lists the ignored folders again, so a new one joins the watcher's skip
// list. Without a job the old list stays: check-ignore still filters.
void _reload_ignored(App& app) {
    Tab* tab = app.tab;
    Job* job = job_new(&tab->repo, tab->generation, _ignored_dirs_work, _ignored_dirs_done);
    if (!job) return;
    _payload_new<Ignored_Payload>(job);
    job_push(Job_Queue_Kind::Read, job);
}

void _check_work(Job* job);
void _check_done(Job* job);

// For a batch that overflowed (it refreshes anyway): which of its work-tree
// paths are folders that the ignore rules leave out, so that a first build's
// new output folder joins the skipped folders and later builds cause
// nothing.
void _check_folders(App& app, std::span<const std::string_view> paths) {
    Tab* tab = app.tab;
    Job* job = job_new(&tab->repo, tab->generation, _check_work, _check_done);
    if (!job) return;
    auto* p = _payload_new<Check_Payload>(job);
    p->folders_only = true;
    p->paths.reserve(paths.size());
    for (std::string_view path : paths) p->paths.push_back(arena_copy(job_mem(job), path));
    job_push(Job_Queue_Kind::Read, job);
}

// Starts a check-ignore of work-tree paths for the current tab, or queues
// them behind the one running.
void _check(App& app, std::span<const std::string_view> paths) {
    Tab* tab = app.tab;
    if (tab->check_running) {
        for (std::string_view path : paths) {
            if (tab->check_queue.size() >= WATCH_MAX_PENDING) {
                tab->check_queue_full = true;
                return;
            }
            if (tab->check_queue.capacity() == 0) tab->check_queue.reserve(32);
            tab->check_queue.emplace_back(path);
        }
        return;
    }
    Job* job = job_new(&tab->repo, tab->generation, _check_work, _check_done);
    if (!job) {
        // Without the check we cannot tell whether the change matters;
        // refreshing is better than missing it.
        _watch_refresh(app);
        return;
    }
    auto* p = _payload_new<Check_Payload>(job);
    p->paths.reserve(paths.size());
    for (std::string_view path : paths) p->paths.push_back(arena_copy(job_mem(job), path));
    tab->check_running = true;
    job_push(Job_Queue_Kind::Read, job);
}

bool _is_folder(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void _check_work(Job* job) {
    auto* p = static_cast<Check_Payload*>(job->payload);
    std::pmr::memory_resource* mem = job_mem(job);
    std::string full;
    if (p->folders_only) {
        std::erase_if(p->paths, [&](std::string_view path) {
            full.assign(job->repo.root);
            full += '/';
            full += path;
            return !_is_folder(full);
        });
        if (p->paths.empty()) return;
    }
    Ignored_Result r = ignored_paths(job->repo, p->paths, mem);
    if (!r.ok) {
        p->some_not_ignored = true;
        return;
    }
    p->some_not_ignored = any_not_in(p->paths, r.ignored);
    for (std::string_view path : r.ignored) {
        full.assign(job->repo.root);
        full += '/';
        full += path;
        if (_is_folder(full)) {
            p->ignored_is_folder = true;
            break;
        }
    }
}

void _check_done(Job* job) {
    App* app = app_ptr;
    Tab* tab = app ? app->tab : nullptr;
    if (!tab || job->generation != tab->generation) return;
    auto* p = static_cast<Check_Payload*>(job->payload);
    if (p->folders_only) {
        if (p->ignored_is_folder && tab->watcher) _reload_ignored(*app);
        return;
    }
    tab->check_running = false;
    if (!tab->watcher) return;
    if (p->ignored_is_folder) _reload_ignored(*app);
    if (tab->check_queue_full || p->some_not_ignored) {
        tab->check_queue = {};
        tab->check_queue_full = false;
        _watch_refresh(*app);
        return;
    }
    if (tab->check_queue.empty()) return;
    std::vector<std::string> queued = std::move(tab->check_queue);
    tab->check_queue = {};
    tab->check_queue_full = false;
    _check(*app, _views(queued));
}

// The current tab's reaction to a batch: one, the cheapest that suffices.
// `seen_ns`: when the watcher read the batch's latest change (0: not known).
// A refresh queued after that reads what the batch tells of, so it asks for
// none more: with many refs a refresh is a large arena beside the shown one.
// `locks`: what the watcher found at the index locks among the paths; a
// lock moved without it is looked at by a worker.
void _react(App& app, const std::vector<std::string>& paths, bool overflow, i64 seen_ns,
            std::span<const std::pair<std::string, Lock_Seen>> locks = {}) {
    Tab* tab = app.tab;
    const bool covered = seen_ns > 0 && seen_ns < tab->refresh_asked_ns;
    bool needs_refresh = overflow;
    bool reload = false;
    bool lock_moved = false;
    const std::string lock_path = tab->repo.git_dir + "/index.lock";
    std::vector<std::string_view> work;
    for (const std::string& path : paths) {
        Watch_Verdict v = watch_classify(tab->repo, path);
        needs_refresh = needs_refresh || v.refresh;
        reload = reload || v.reload_ignored;
        if (!v.work_path.empty()) work.push_back(v.work_path);
        lock_moved = lock_moved || path == lock_path;
    }
    // Refs or HEAD may have moved after the history that started with the
    // tab read them: its first snapshot must not vouch for it.
    if (needs_refresh) tab->history_unsigned = false;
    if (lock_moved) {
        // The lock came or went: its notice follows, and while it is there
        // the timer looks again until it goes.
        auto it = std::find_if(locks.begin(), locks.end(), [&](const auto& l) { return l.first == lock_path; });
        if (it != locks.end()) _lock_take(*tab, it->second);
        else _lock_look(app);
        if (tab->index_lock.id && _is_active(app, tab)) _tick_arm();
    }
    if (reload) {
        _reload_ignored(app);
        if (!covered) _watch_refresh(app);
    } else if (needs_refresh) {
        // The listed paths of an overflowed batch still tell which folders
        // appeared; an ignored one must not make every later batch overflow.
        if (overflow && !work.empty()) _check_folders(app, work);
        if (!covered) _watch_refresh(app);
    } else if (!work.empty()) {
        // Covered, the check is still made for what it teaches the watcher:
        // a new folder the ignore rules leave out.
        if (covered) _check_folders(app, work);
        else _check(app, work);
    } else if (lock_moved && tab->watch_refresh_held) {
        // The index lock went (or came again): a refresh that waited for it
        // runs now, or keeps waiting.
        _watch_refresh(app);
    }
}

// A batch on the UI thread.
void _deliver(void* data) {
    std::unique_ptr<Watch_Batch> batch(static_cast<Watch_Batch*>(data));
    App* app = app_ptr;
    Tab* tab = app ? tab_by_id(*app, batch->tab_id) : nullptr;
    if (!tab || !tab->opened) return;
    if (!tab->watcher) {
        // The new watcher's completion has not run yet: its batch waits.
        if (!tab->watch_starting) return;
        for (std::string& path : batch->paths) {
            if (tab->watch_early.size() >= WATCH_MAX_PENDING) {
                tab->watch_early_overflow = true;
                break;
            }
            tab->watch_early.push_back(std::move(path));
        }
        tab->watch_early_overflow = tab->watch_early_overflow || batch->overflow;
        return;
    }
    Tab* previous = app->tab;
    app->tab = tab;
    _react(*app, batch->paths, batch->overflow, batch->seen_ns, batch->locks);
    // A watcher that stopped seeing everything leaves the tab to polling,
    // which the timer does while no frame is drawn.
    if (watch_failed(tab->watcher) && _is_active(*app, tab)) _tick_arm();
    app->tab = previous;
}

// The watcher's change procedure (watcher thread): copy and hand over.
void _on_batch(void* user, std::span<const std::string_view> paths, bool overflow, i64 seen_ns) {
    auto* batch = new (std::nothrow) Watch_Batch;
    if (!batch) return;
    batch->tab_id = static_cast<i64>(reinterpret_cast<intptr_t>(user));
    batch->paths.reserve(paths.size());
    for (std::string_view p : paths) {
        batch->paths.emplace_back(p);
        if (p.ends_with("/index.lock")) batch->locks.emplace_back(p, _lock_at(batch->paths.back().c_str()));
    }
    batch->overflow = overflow;
    batch->seen_ns = seen_ns;
    job_post(_deliver, batch);
}

void _watch_start_work(Job* job) {
    auto* p = static_cast<Watch_Start_Payload*>(job->payload);
    if (!g_watch_allowed.load()) return;
    std::pmr::memory_resource* mem = job_mem(job);
    const Repo& repo = job->repo;
    Path_List_Result listed = list_ignored_dirs(repo, mem);
    if (listed.ok) p->ignored = std::move(listed.paths);
    else p->error = listed.error;
    std::pmr::vector<std::string_view> roots = _roots(repo, mem);
    std::pmr::vector<std::string_view> skip = _skip_list(repo, p->ignored, mem);
    // Watched before the work tree, so they are kept when the system's watch
    // limit cuts the walk short: they carry every change git makes.
    std::pmr::vector<std::string_view> first(mem);
    first.push_back(repo.git_dir);
    if (repo.common_dir != repo.git_dir) first.push_back(repo.common_dir);
    void* user = reinterpret_cast<void*>(static_cast<intptr_t>(p->tab_id));
    p->watcher = start(roots, skip, _on_batch, user, first, p->since_ns);
    if (!g_watch_allowed.load()) {
        // Shutdown came meanwhile: our completion will never run.
        stop(p->watcher);
        p->watcher = nullptr;
    }
}

void _watch_start_done(Job* job) {
    auto* p = static_cast<Watch_Start_Payload*>(job->payload);
    App* app = app_ptr;
    Tab* tab = app ? tab_by_id(*app, p->tab_id) : nullptr;
    if (!tab || tab->generation != job->generation || !tab->opened || tab->watcher) {
        stop(p->watcher);
        return;
    }
    tab->watch_starting = false;
    std::vector<std::string> early = std::move(tab->watch_early);
    bool early_overflow = tab->watch_early_overflow;
    tab->watch_early = {};
    tab->watch_early_overflow = false;
    Tab* previous = app->tab;
    app->tab = tab;
    const std::string& root = tab->repo.root;
    if (!p->error.empty())
        logf(Log_Level::Warn, "watch", "%s: listing ignored dirs failed: %s", root, log_clip(p->error, 1000));
    if (p->watcher) {
        tab->watcher = p->watcher;
        tab->ignored_dirs = _copies(p->ignored);
        logf(Log_Level::Info, "watch", "%s: watching (%d ignored dirs left out)", root, tab->ignored_dirs.size());
        // What changed while the watcher was being set up, it reported as
        // its first batch (found by the time of each file): the first
        // refresh is redone only when something did.
        if (!early.empty() || early_overflow) _react(*app, early, early_overflow, 0);
        if (watch_failed(tab->watcher) && _is_active(*app, tab)) _tick_arm();
    } else {
        logf(Log_Level::Warn, "watch", "%s: no file watcher, polling .git instead", root);
        if (_is_active(*app, tab)) _tick_arm();
    }
    app->tab = previous;
}

// Queues the job that starts the current tab's watcher; it reports what
// changed from now on.
void _watch_start(App& app) {
    Tab* tab = app.tab;
    if (!g_watch_allowed.load()) return;
    i64 since = watch_file_clock_ns();
    Job* job = job_new(&tab->repo, tab->generation, _watch_start_work, _watch_start_done);
    if (!job) return;  // the polling fallback serves the tab
    // A tab closed first: the watcher made for it stops.
    job->drop = [](Job* job) { stop(static_cast<Watch_Start_Payload*>(job->payload)->watcher); };
    auto* p = _payload_new<Watch_Start_Payload>(job);
    p->tab_id = tab->id;
    p->since_ns = since;
    tab->watch_starting = true;
    job_push(Job_Queue_Kind::Read, job);
}

bool _is_dir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Stops the tab's watcher and forgets what it knew of ignored folders.
void _drop_watcher(Tab& tab) {
    stop(tab.watcher);
    tab.watcher = nullptr;
    tab.ignored_dirs = {};
    tab.check_queue = {};
    tab.check_running = false;
    tab.check_queue_full = false;
}

}  // namespace

// Whether the tab lost a watched folder (the repository was moved or
// deleted) and fell back to polling, which looks for the folders' return.
bool _root_lost(const Tab& tab) {
    return tab.watcher && watch_failure(tab.watcher) == Watch_Failure::Root_Lost;
}

// Whether the repository's folders are all there; any thread but the
// window's.
bool _folders_there(const Repo& repo) {
    return _is_dir(repo.root) && _is_dir(repo.git_dir) && _is_dir(repo.common_dir);
}

// The folders of a repository whose watcher lost them are back (a poll
// looked): a new watcher takes over.
void _rewatch(App& app) {
    Tab* tab = app.tab;
    if (!_root_lost(*tab)) return;
    logf(Log_Level::Info, "watch", "%s: watched folder is back, watching again", tab->repo.root);
    _drop_watcher(*tab);
    _watch_start(app);
}

bool _inside(std::string_view path, std::string_view folder) {
    if (folder.empty() || !path.starts_with(folder)) return false;
    return path.size() == folder.size() || folder.ends_with('/') || path[folder.size()] == '/';
}

std::pmr::vector<std::string_view> _roots(const Repo& repo, std::pmr::memory_resource* mem) {
    std::pmr::vector<std::string_view> roots(mem);
    roots.reserve(3);
    roots.push_back(repo.root);
    if (!_inside(repo.git_dir, repo.root)) roots.push_back(repo.git_dir);
    if (repo.common_dir != repo.git_dir && !_inside(repo.common_dir, repo.root) &&
        !_inside(repo.common_dir, repo.git_dir))
        roots.push_back(repo.common_dir);
    return roots;
}

std::pmr::vector<std::string_view> _skip_list(const Repo& repo, std::span<const std::string_view> ignored,
                                              std::pmr::memory_resource* mem) {
    std::pmr::vector<std::string_view> skip(mem);
    skip.reserve(ignored.size() + 8);
    skip.insert(skip.end(), ignored.begin(), ignored.end());
    for (std::string_view name : {"objects", "logs", "hooks", "lfs", "modules"})
        skip.push_back(_join(repo.common_dir, name, mem));
    // A linked work tree's own git folder lies below "worktrees".
    std::string_view worktrees = _join(repo.common_dir, "worktrees", mem);
    if (!_inside(repo.git_dir, worktrees)) skip.push_back(worktrees);
    return skip;
}

std::vector<Watch_File> watch_paths(const Repo& repo) {
    using K = Watch_File_Kind;
    auto in = [](const std::string& folder, const char* name) { return folder + "/" + name; };
    std::vector<Watch_File> files;
    files.reserve(16);
    files.push_back({.path = in(repo.git_dir, "index")});
    files.push_back({.path = in(repo.git_dir, "HEAD")});
    files.push_back({.path = in(repo.common_dir, "packed-refs")});
    files.push_back({.path = in(repo.common_dir, "refs"), .kind = K::Refs});
    files.push_back({.path = in(repo.common_dir, "reftable"), .kind = K::Refs});
    // A linked work tree keeps a few refs of its own (bisect, worktree).
    if (repo.git_dir != repo.common_dir) files.push_back({.path = in(repo.git_dir, "refs"), .kind = K::Refs});
    files.push_back({.path = in(repo.git_dir, "MERGE_HEAD")});
    // A fetch writes FETCH_HEAD, a reset or merge ORIG_HEAD, and moving the
    // branch checked out adds to HEAD's log: the refs they moved are
    // looked for at once, not in turn.
    files.push_back({.path = in(repo.git_dir, "FETCH_HEAD"), .kind = K::Hint});
    files.push_back({.path = in(repo.git_dir, "ORIG_HEAD"), .kind = K::Hint});
    files.push_back({.path = in(repo.git_dir, "logs/HEAD"), .kind = K::Hint});
    return files;
}

Watch_Verdict watch_classify(const Repo& repo, std::string_view path) {
    if (_inside(path, repo.git_dir)) return _classify_git(_rest(path, repo.git_dir));
    if (_inside(path, repo.common_dir)) return _classify_git(_rest(path, repo.common_dir));
    Watch_Verdict v;
    if (path == repo.root) {
        v.refresh = true;
    } else if (_inside(path, repo.root)) {
        v.work_path = _rest(path, repo.root);
        v.reload_ignored = v.work_path == ".gitignore" || v.work_path.ends_with("/.gitignore");
    }
    return v;
}

Ignored_Result ignored_paths(const Repo& repo, std::span<const std::string_view> paths,
                             std::pmr::memory_resource* mem) {
    Ignored_Result r{.ignored = std::pmr::vector<std::string_view>(mem)};
    // check-ignore refuses every pathspec magic, the literal one our
    // environments set included, so it runs without it; the "./" in front
    // keeps a name that begins with ":" from being read as magic. A name
    // with glob characters may then match tracked files and count as not
    // ignored, which costs a refresh, never a missed change.
    usize size = 0;
    for (std::string_view p : paths) size += p.size() + 3;
    std::pmr::string input(mem);
    input.reserve(size);
    for (std::string_view p : paths) {
        input += "./";
        input += p;
        input += '\0';
    }
    static constexpr std::string_view kArgs[] = {"--no-literal-pathspecs", "check-ignore", "-z", "--stdin"};
    Git_Run_Options options;
    options.stdin = std::string_view(input);
    Process_Result run = git_run(repo, Mode::Read, kArgs, mem, options);
    // Exit code 1: nothing is ignored.
    if (run.started && !run.killed && run.exit_code == 1) {
        r.ok = true;
        return r;
    }
    if (!run.ok) return r;
    std::string_view rest = run.stdout;
    while (!rest.empty()) {
        usize end = rest.find('\0');
        std::string_view piece = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (piece.starts_with("./")) piece.remove_prefix(2);
        if (!piece.empty()) r.ignored.push_back(piece);
    }
    r.ok = true;
    return r;
}

bool any_not_in(std::span<const std::string_view> paths, std::span<const std::string_view> set) {
    std::unordered_set<std::string_view> lookup(set.begin(), set.end());
    for (std::string_view p : paths)
        if (!lookup.contains(p)) return true;
    return false;
}

namespace {

void _watch_init(App& app, std::optional<Watch_Look> look) {
    Tab* tab = app.tab;
    if (!tab || !tab->opened) return;
    tab->watch_look = look ? std::move(*look) : Watch_Look{};
    ++tab->watch_poll_seq;  // a look still out belongs to what came before
    tab->watch_polling = false;
    _watch_start(app);
    // A lock already there (a git that died before the tab opened) is
    // shown now, not only when something changes.
    if (look) _lock_take(*tab, tab->watch_look.lock);
    else _poll_start(app);  // which takes the first look
}

}  // namespace

void watch_init(App& app) { _watch_init(app, std::nullopt); }

void watch_init(App& app, Watch_Look look) { _watch_init(app, std::move(look)); }

void watch_stop(App& app) {
    Tab* tab = app.tab;
    if (!tab) return;
    _drop_watcher(*tab);
    tab->watch_refresh_deferred = false;
    tab->watch_starting = false;
    tab->watch_early = {};
    tab->watch_early_overflow = false;
    tab->watch_refresh_held = false;
    tab->watch_set_aside_held = false;
    tab->index_lock = {};
    tab->watch_lock_looking = false;
    tab->watch_back_looking = false;
    tab->watch_look = {};
    ++tab->watch_poll_seq;
    tab->watch_polling = false;
    tab->watch_poll_cost = 0;
}

void watch_shutdown(App& app) {
    g_watch_allowed.exchange(false);
    Tab* previous = app.tab;
    for (Tab* tab : app.tabs) {
        app.tab = tab;
        watch_stop(app);
    }
    app.tab = previous;
}

bool watch_allowed() { return g_watch_allowed.load(); }

void watch_set_refresh(Watch_Refresh_Proc proc) { g_refresh.store(proc); }

void watch_set_allowed(bool allowed) { g_watch_allowed.store(allowed); }

}  // namespace brenvik
