// When the watch looks: the one-shot watch timer and what it paces (the
// index lock's looks, the polling fallback's looks lent to a Read worker,
// the looks for a git that puts set-aside changes back and for a repository
// that went). UI thread only, but for the work procedures of the jobs, which
// touch their payloads alone; the timer is armed at most once at a time.
#include "app/repo/watch.h"
#include "app/repo/watch_internal.h"
#include "app/repo/watch_look.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <string>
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

Watch_Timer_Proc g_timer = nullptr;
f64 g_lock_cap = WATCH_LOCK_HOLD_SECONDS;
bool g_tick_armed = false;  // the watch timer is armed (UI thread)

void _tick(void*);

i64 _ns(const timespec& t) { return i64(t.tv_sec) * 1'000'000'000 + i64(t.tv_nsec); }

void _lock_look_done(Job* job);

}  // namespace

// Arms the watch timer unless it is armed: in `seconds`, or the usual
// WATCH_POLL_SECONDS.
void _tick_arm(f64 seconds) {
    if (g_tick_armed) return;
    g_tick_armed = true;
    u32 ms = u32(std::clamp(seconds, 0.05, WATCH_POLL_SECONDS) * 1000);
    if (g_timer) g_timer(ms, _tick, nullptr);
    else window::after(ms, _tick, nullptr);
}

// An index lock by its path; any thread but the window's.
Lock_Seen _lock_at(const char* path) {
    struct stat st;
    if (::lstat(path, &st) != 0) return {};
    return {.there = true, .mtime_ns = _ns(st.st_mtim), .ino = u64(st.st_ino)};
}

// Takes what a look found at the tab's index lock and keeps its notice
// current; true when another git holds it and it is younger than the cap.
// A lock is as old as its file time says (a lock left by a git that died
// long ago is old when first seen), or as long as this lock has been seen,
// whichever is more. Once past the cap it stays so until it goes: a new
// lock starts afresh. Reads no file: the window's thread calls it.
bool _lock_take(Tab& tab, const Lock_Seen& seen) {
    Index_Lock_Watch& lock = tab.index_lock;
    if (!seen.there) {
        if (!lock.notice.empty()) window::request_redraw();
        lock = {};
        return false;
    }
    const u64 id = fnv1a64_u64(u64(seen.mtime_ns), fnv1a64_u64(seen.ino)) | 1;
    const f64 now = now_seconds();
    if (id != lock.id) {
        // Another lock than the one shown: it starts afresh.
        if (!lock.notice.empty()) window::request_redraw();
        lock = {.id = id, .seen = seen, .seen_at = now};
    }
    timespec wall{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    const f64 age = std::max(f64(_ns(wall) - seen.mtime_ns) / 1e9, now - lock.seen_at);
    if (!lock.past_cap && age >= g_lock_cap) {
        lock.past_cap = true;
        logf(Log_Level::Warn, "watch", "%s: %s/index.lock is %d s old; refreshing without waiting for it",
             tab.repo.root, tab.repo.git_dir, i64(age));
    }
    std::string notice = lock.past_cap ? watch_lock_notice(tab.repo, age) : std::string();
    if (notice != lock.notice) {
        lock.notice = std::move(notice);
        window::request_redraw();
    }
    return !lock.past_cap;
}

namespace {

// The lock last seen, aged to now.
bool _lock_age(Tab& tab) { return _lock_take(tab, tab.index_lock.seen); }

}  // namespace

// Has a worker look at the current tab's index lock, unless one is out.
// What it finds is taken by its completion, which runs a refresh that
// waited for it.
void _lock_look(App& app) {
    Tab* tab = app.tab;
    if (tab->watch_lock_looking) return;
    Job* job = job_new(&tab->repo, tab->generation,
                       [](Job* job) { *static_cast<Lock_Seen*>(job->payload) = watch_lock_look(job->repo); },
                       _lock_look_done);
    if (!job) return;  // the timer looks again
    _payload_put<Lock_Seen>(job);
    // The notice asks for a frame when it changes; the lock's own look
    // draws nothing.
    job->redraw = false;
    tab->watch_lock_looking = true;
    job_push(Job_Queue_Kind::Read, job);
}

// Whether a refresh must wait because another git holds the index lock:
// what it is writing would show half done (files still being checked out
// as untracked). It waits until the lock goes or passes the cap; from then
// on refreshes run as usual while that lock stays. It waits too while a
// look at the lock is out: what was seen before it may be gone.
bool _lock_holds(App& app) {
    Tab* tab = app.tab;
    if (!_lock_age(*tab) && !tab->watch_lock_looking) {
        tab->watch_refresh_held = false;
        return false;
    }
    tab->watch_refresh_held = true;
    _tick_arm();
    return true;
}

namespace {

// What a look at the current tab's index lock found, taken: a refresh that
// waited for the look runs now, or waits on.
void _lock_seen(App& app, const Lock_Seen& seen) {
    Tab* tab = app.tab;
    _lock_take(*tab, seen);
    if (tab->watch_refresh_held) _watch_refresh(app);
    else if (tab->index_lock.id && _is_active(app, tab)) _tick_arm();
}

void _lock_look_done(Job* job) {
    App& app = *app_ptr;
    Tab* tab = app.tab;
    if (job->generation != tab->generation) return;
    tab->watch_lock_looking = false;
    _lock_seen(app, *static_cast<const Lock_Seen*>(job->payload));
}

// A look at the process table for a git that may put set-aside changes back.
struct Set_Aside_Look {
    bool held = false;
};

void _set_aside_work(Job* job) {
    static_cast<Set_Aside_Look*>(job->payload)->held = git_may_put_back_in(job->repo);
}

void _set_aside_done(Job* job) {
    App& app = *app_ptr;
    Tab* tab = app.tab;
    tab->watch_set_aside_looking = false;
    if (job->generation != tab->generation || !tab->watch_set_aside_held) return;
    if (!_is_active(app, tab)) {
        tab->watch_set_aside_held = false;  // showing it refreshes it
        return;
    }
    if (static_cast<Set_Aside_Look*>(job->payload)->held) {
        _tick_arm();
        return;
    }
    tab->watch_set_aside_held = false;
    _watch_refresh(app);
}

// True when a look went out; its completion arms the timer again.
bool _set_aside_look(App& app) {
    Tab* tab = app.tab;
    if (tab->watch_set_aside_looking) return true;
    Job* job = job_new(&tab->repo, tab->generation, _set_aside_work, _set_aside_done);
    if (!job) return false;
    _payload_put<Set_Aside_Look>(job);
    tab->watch_set_aside_looking = true;
    job_push(Job_Queue_Kind::Read, job);
    return true;
}

// A look for the folders of the current tab's repository, which is gone.
void _back_look_done(Job* job) {
    App& app = *app_ptr;
    Tab* tab = app.tab;
    if (job->generation != tab->generation) return;  // its own look, if any, is out
    tab->watch_back_looking = false;
    if (!tab->gone) return;
    if (*static_cast<const bool*>(job->payload) && model_completions().repo_back) {
        const i64 id = tab->id;
        model_completions().repo_back(app);
        tab = tab_by_id(app, id);
    }
    if (tab && tab->gone && _is_active(app, tab)) _tick_arm();
}

// True when a look went out (or is out); its completion arms the timer
// again while the repository stays gone.
bool _back_look(App& app) {
    Tab* tab = app.tab;
    if (tab->watch_back_looking) return true;
    Job* job = job_new(&tab->repo, tab->generation,
                       [](Job* job) { *static_cast<bool*>(job->payload) = repo_is_there(job->repo); },
                       _back_look_done);
    if (!job) return false;
    _payload_put<bool>(job, false);
    job->redraw = false;
    tab->watch_back_looking = true;
    job_push(Job_Queue_Kind::Read, job);
    return true;
}

// The watch timer: the shown tab's frame duties (polling, a refresh held
// back), whether frames are drawn or not, and a refresh that waits for the
// index lock; armed again while any of them is still wanted.
void _tick(void*) {
    g_tick_armed = false;
    App* app = app_ptr;
    if (!app || !watch_allowed()) return;
    Tab* previous = app->tab;
    bool again = false;
    for (Tab* tab : app->tabs) {
        if (!tab->opened || !tab->watch_refresh_held) continue;
        app->tab = tab;
        _watch_refresh(*app);
        again = again || tab->watch_refresh_held;
    }
    for (Tab* tab : app->tabs) {
        if (!tab->opened || !tab->watch_set_aside_held) continue;
        app->tab = tab;
        if (!_is_active(*app, tab)) tab->watch_set_aside_held = false;
        else again = again || !_set_aside_look(*app);
    }
    Tab* shown = app->active >= 0 && usize(app->active) < app->tabs.size() ? app->tabs[usize(app->active)] : nullptr;
    if (shown && shown->opened) {
        app->tab = shown;
        // The lock's look, once back, arms the timer again.
        if (shown->index_lock.id) _lock_look(*app);
        watch_frame(*app, now_seconds());
        again = again || !shown->watcher || watch_failed(shown->watcher) || shown->index_lock.id;
    } else if (shown && shown->gone) {
        // Looked for while shown, by a worker whose completion arms the
        // timer again; activating it again looks again.
        app->tab = shown;
        again = again || !_back_look(*app);
    }
    app->tab = previous;
    if (again) _tick_arm();
}

// A look of the polling fallback on a Read worker: the tab's look is lent
// to the job and comes back with its completion, which alone may ask for a
// refresh. Owned by no tab, so that its completion always runs and frees
// the look.
struct Poll_Payload {
    i64 tab_id = 0;
    u64 seq = 0;  // the tab's watch_poll_seq when the look was lent
    Watch_Look look;
    bool changed = false;
    f64 cpu_seconds = 0;  // what such a look costs the worker, when nothing changed
    // No watcher tells of a lock that comes: the look looks for it too.
    Lock_Seen lock;
    // The watcher lost the repository's folders: are they back?
    bool look_for_folders = false;
    bool folders_back = false;
};

void _poll_work(Job* job) {
    auto* p = static_cast<Poll_Payload*>(job->payload);
    if (p->look.files.empty()) {
        // The tab has had no first look: this is it, and nothing has
        // changed since.
        p->look = watch_first_look(job->repo);
        p->lock = p->look.lock;
        return;
    }
    if (p->look_for_folders) p->folders_back = _folders_there(job->repo);
    p->lock = watch_lock_look(job->repo);
    p->changed = watch_look_once(p->look, &p->cpu_seconds);
}

void _poll_done(Job* job) {
    auto* p = static_cast<Poll_Payload*>(job->payload);
    // The look's lists live on the heap, beside the job's arena.
    struct Destroy {
        Poll_Payload* p;
        ~Destroy() { p->~Poll_Payload(); }
    } destroy{p};
    App* app = app_ptr;
    Tab* tab = app ? tab_by_id(*app, p->tab_id) : nullptr;
    if (!tab || tab->watch_poll_seq != p->seq) return;  // closed, reopened or stopped meanwhile
    tab->watch_polling = false;
    tab->watch_look = std::move(p->look);
    tab->watch_poll_cost = p->cpu_seconds;
    Tab* previous = app->tab;
    app->tab = tab;
    if (p->folders_back) _rewatch(*app);
    _lock_take(*tab, p->lock);
    // Another tab shown meanwhile: this one refreshes when shown again.
    if (p->changed && pending_writes_of(tab->id) == 0 && _is_active(*app, tab)) _request_refresh(*app);
    else if (tab->watch_refresh_held) _watch_refresh(*app);
    app->tab = previous;
}

}  // namespace

// Lends the current tab's look to a poll job. Without a job this look is
// skipped; the next one tries again.
void _poll_start(App& app) {
    Tab* tab = app.tab;
    Job* job = job_new(&tab->repo, tab->generation, _poll_work, _poll_done);
    if (!job) return;
    // A look that finds nothing changed has nothing to show; one that does
    // asks for a refresh, whose completion draws.
    job->redraw = false;
    // A tab closed first: the look's lists, on the heap, go.
    job->drop = [](Job* job) { static_cast<Poll_Payload*>(job->payload)->~Poll_Payload(); };
    auto* p = _payload_put<Poll_Payload>(job);
    p->tab_id = tab->id;
    p->seq = tab->watch_poll_seq;
    p->look = std::move(tab->watch_look);
    tab->watch_look = {};
    p->look_for_folders = _root_lost(*tab);
    tab->watch_polling = true;
    job_push(Job_Queue_Kind::Read, job);
}

Lock_Seen watch_lock_look(const Repo& repo) { return _lock_at((repo.git_dir + "/index.lock").c_str()); }

std::string watch_lock_notice(const Repo& repo, f64 age_seconds) {
    std::string path = repo.git_dir + "/index.lock";
    if (_inside(path, repo.root) && path.size() > repo.root.size()) path = std::string(_rest(path, repo.root));
    return format("Held up by %s (%s old)", path, age_text(age_seconds));
}

bool watch_poll(App& app) {
    Tab* tab = app.tab;
    if (!tab || tab->watch_polling) return false;
    return watch_look_once(tab->watch_look);
}

void watch_frame(App& app, f64 now) {
    Tab* tab = app.tab;
    if (!tab || !tab->opened) return;
    if (tab->watch_refresh_deferred && pending_writes_of(tab->id) == 0 && !tab->remote.running) {
        tab->watch_refresh_deferred = false;
        _request_refresh(app);
    }
    // A look that costs much (tens of thousands of folders of refs) comes
    // less often, so that polling never takes more than its share of a core.
    const f64 every = std::max(WATCH_POLL_SECONDS, tab->watch_poll_cost / WATCH_POLL_SHARE);
    const bool poll_due = tab->last_watch_poll <= 0 || now - tab->last_watch_poll >= every;
    if ((!tab->watcher || watch_failed(tab->watcher)) && poll_due && !tab->watch_polling) {
        tab->last_watch_poll = now;
        _poll_start(app);
    }
    // While polling, the timer comes when the next look is due, so that a
    // look put off by its cost is not put off further to the next tick.
    const bool polled = !tab->watcher || watch_failed(tab->watcher);
    const f64 due_in = polled && !tab->watch_polling ? every - (now - tab->last_watch_poll) : WATCH_POLL_SECONDS;
    if ((polled || tab->index_lock.id) && _is_active(app, tab)) _tick_arm(due_in);
}

void watch_set_aside_soon(App& app) {
    Tab* tab = app.tab;
    if (!tab || !tab->opened || !_is_active(app, tab) || !watch_allowed()) return;
    tab->watch_set_aside_held = true;
    _tick_arm();
}

void watch_until_back(App& app) {
    Tab* tab = app.tab;
    if (!tab || !tab->gone || !watch_allowed()) return;
    _tick_arm();
}

void watch_set_timer(Watch_Timer_Proc proc) {
    g_timer = proc;
    g_tick_armed = false;
}

void watch_set_lock_cap(f64 seconds) { g_lock_cap = seconds < 0 ? WATCH_LOCK_HOLD_SECONDS : seconds; }

}  // namespace brenvik
