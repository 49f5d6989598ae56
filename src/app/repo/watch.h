// Keeping open tabs in step with changes made outside the program: one
// directory watcher per tab, the classification of its batches into the
// cheapest sufficient reaction (a status refresh, a reload of the ignored
// folders, or a check-ignore run for work-tree paths first), and a polling
// fallback over six git files where no watcher runs or it misses changes.
//
// Everything here runs on the UI thread on the application's current tab,
// except the work procedures of the jobs and the watcher's change procedure.
// A refresh caused by watching happens only for the active tab, and is held
// back while a write is pending or the tab's remote operation runs.
#pragma once

#include <array>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "core/types.h"
#include "git/types.h"

namespace brenvik {

struct App;

// The polling fallback compares the watch files at most this often.
inline constexpr f64 WATCH_POLL_SECONDS = 1.5;
// While another git holds the index lock (a checkout, a rebase), the
// refreshes that watching asks for wait for the lock to go, so the files it
// is still writing are not shown half done; but not longer than this, in
// case the lock outlives the git that took it.
inline constexpr f64 WATCH_LOCK_HOLD_SECONDS = 20.0;

// After the current tab opened its repository: fills the watch files and
// their stamps and queues the job that starts the tab's watcher (unless the
// program is shutting down).
void watch_init(App& app);
// Stops and forgets the current tab's watcher and clears the watch fields.
// Run before a tab reopens its repository and when it closes.
void watch_stop(App& app);
// Reads the modification times of the current tab's watch files; true when
// any differs from the stamp stored by the previous call (which it replaces).
bool watch_poll(App& app);
// The frame's watch step for the current tab (the one being drawn), `now` in
// seconds of the UI clock: releases a held-back refresh once nothing is busy,
// and polls every WATCH_POLL_SECONDS while no working watcher serves the tab
// (and starts watching again once a watched folder that went is back). A
// timer does the same every WATCH_POLL_SECONDS for the shown tab while it is
// polled or a refresh waits for the index lock, whether frames are drawn or
// not.
void watch_frame(App& app, f64 now);
// At shutdown, before the job queues stop: forbids new watchers (a start job
// still running stops its own) and stops the watcher of every tab.
void watch_shutdown(App& app);
// Whether watchers may still be started; readable from any thread.
bool watch_allowed();

// The files the polling fallback compares, in this order: the git folder's
// "index" and "HEAD", the common folder's "packed-refs", "refs/heads" and
// "refs/remotes", the git folder's "MERGE_HEAD".
std::array<std::string_view, 6> watch_paths(const Repo& repo, std::pmr::memory_resource* mem);

// `path` is `folder` or lies below it.
bool _inside(std::string_view path, std::string_view folder);
// What a tab's watcher watches: the work tree, and the git and common
// folders where they lie outside it.
std::pmr::vector<std::string_view> _roots(const Repo& repo, std::pmr::memory_resource* mem);
// What it never looks into: the ignored folders and git's own stores that
// change often without changing what the views show (objects, logs, ...).
std::pmr::vector<std::string_view> _skip_list(const Repo& repo, std::span<const std::string_view> ignored,
                                              std::pmr::memory_resource* mem);

// The meaning of one changed path.
struct Watch_Verdict {
    bool refresh = false;         // git's own state changed
    bool reload_ignored = false;  // ignore rules changed
    std::string_view work_path;   // work-tree path (relative) to test against the
                                  // ignore rules; a view into the path; empty: none
};
Watch_Verdict watch_classify(const Repo& repo, std::string_view path);

// The git side of the check of work-tree paths.
struct Ignored_Result {
    bool ok = false;  // git answered; otherwise treat every path as not ignored
    std::pmr::vector<std::string_view> ignored;
};
// Which of the paths (relative to the work tree) git's ignore rules ignore.
// Tracked files are never ignored.
Ignored_Result ignored_paths(const Repo& repo, std::span<const std::string_view> paths,
                             std::pmr::memory_resource* mem);
// Some path is missing from `set`.
bool any_not_in(std::span<const std::string_view> paths, std::span<const std::string_view> set);

// Test seams. The refresh that watching asks for (null restores the real
// status refresh), and the shutdown flag set again for the next test.
using Watch_Refresh_Proc = void (*)(App& app);
void watch_set_refresh(Watch_Refresh_Proc proc);
void watch_set_allowed(bool allowed);
// The one-shot timer of the UI thread (null restores the window's), and
// the cap on holding a refresh for the index lock (below 0 restores
// WATCH_LOCK_HOLD_SECONDS).
using Watch_Timer_Proc = void (*)(u32 ms, void (*proc)(void* data), void* data);
void watch_set_timer(Watch_Timer_Proc proc);
void watch_set_lock_cap(f64 seconds);

}  // namespace brenvik
