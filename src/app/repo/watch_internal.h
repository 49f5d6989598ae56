// What the watch policy (watch.cpp) and its timing (watch_timing.cpp) ask of
// each other. Everything here runs on the UI thread on the application's
// current tab, except `_lock_at` and `_folders_there`, which read files.
#pragma once

#include <new>
#include <string_view>
#include <utility>

#include "app/repo/jobs.h"
#include "app/repo/watch.h"

namespace brenvik {

struct App;
struct Tab;

// A job's payload, made in its arena from `args`.
template <class T, class... Args>
T* _payload_put(Job* job, Args&&... args) {
    T* p = new (job_mem(job)->allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
    job->payload = p;
    return p;
}

// ---- the policy (watch.cpp) ----
// The part of `path` after `folder` and its "/"; `path` lies inside `folder`.
std::string_view _rest(std::string_view path, std::string_view folder);
bool _is_active(const App& app, const Tab* tab);
// The refresh that watching asks for, now (the test seam's, if set).
void _request_refresh(App& app);
// A refresh for the tab on screen, held back while something is busy.
void _watch_refresh(App& app);
// Whether the tab's watcher lost a watched folder and polling looks for it.
bool _root_lost(const Tab& tab);
// Whether the repository's folders are all there; any thread but the window's.
bool _folders_there(const Repo& repo);
// The lost folders are back: a new watcher takes over.
void _rewatch(App& app);

// ---- the timing (watch_timing.cpp) ----
// Arms the watch timer unless it is armed.
void _tick_arm(f64 seconds = WATCH_POLL_SECONDS);
// An index lock by its path; any thread but the window's.
Lock_Seen _lock_at(const char* path);
// Takes a look at the tab's index lock; true while it holds refreshes back.
bool _lock_take(Tab& tab, const Lock_Seen& seen);
// Has a worker look at the current tab's index lock, unless one is out.
void _lock_look(App& app);
// Whether a refresh must wait for another git's index lock.
bool _lock_holds(App& app);
// Lends the current tab's look to a poll job.
void _poll_start(App& app);

}  // namespace brenvik
