// Keeping open tabs in step with changes made outside the program: one
// directory watcher per tab, the classification of its batches into the
// cheapest sufficient reaction (a status refresh, a reload of the ignored
// folders, or a check-ignore run for work-tree paths first), and a polling
// fallback over git's state files and every folder of refs where no watcher
// runs or it misses changes.
//
// Everything here runs on the UI thread on the application's current tab,
// except the work procedures of the jobs and the watcher's change procedure.
// A refresh caused by watching happens only for the active tab, and is held
// back while a write is pending or the tab's remote operation runs.
#pragma once

#include <memory_resource>
#include <span>
#include <string>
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
// is still writing are not shown half done; but not once the lock is this
// old, or has been there this long: it may outlive the git that took it.
// Refreshes then run as if there were no lock, and the tab says what holds
// git up until the lock goes.
inline constexpr f64 WATCH_LOCK_HOLD_SECONDS = 20.0;
// Each look compares the state files, and a slice of the folders of refs
// in turn, as many as fit in WATCH_POLL_SHARE of a core over the time
// between looks at what comparing one has cost so far (one stat of the
// folder, read in its parent), so a moved ref shows within a round of looks
// that takes the least time that share allows, however many folders there
// are. Looks run on a Read worker; when one costs more than that share of
// the time between looks, the next waits longer, so polling never takes
// more than that share of a core (1 %, as idle as a program that polls can
// be). A slice holds at least WATCH_SLICE_LEAST folders.
inline constexpr f64 WATCH_POLL_SHARE = 0.01;
inline constexpr usize WATCH_SLICE_LEAST = 64;

// One file or folder the polling fallback compares, by its stamp.
enum class Watch_File_Kind : u8 {
    File,    // a file of git's state
    Refs,    // a folder of refs: it and every folder below it are compared
    Folder,  // a folder found below a Refs entry; dropped once it is gone
    // A file git writes beside moving refs (a fetch, a commit, a reset):
    // when it changed, the look compares every folder of refs at once, but
    // it asks for no refresh by itself.
    Hint,
};
struct Watch_File {
    std::string path;
    i64 stamp = 0;  // its time, size and file id in one; 0 when it cannot be read
    Watch_File_Kind kind = Watch_File_Kind::File;
    i64 links = -1;  // a folder's link count when it was last listed; -1: never
};

// What one look at a repository's index lock found.
struct Lock_Seen {
    bool there = false;
    i64 mtime_ns = 0;
    u64 ino = 0;
};
// Looks at `repo`'s index lock. A file of the repository: never on the
// window's thread, which a mount that stops answering would hold.
Lock_Seen watch_lock_look(const Repo& repo);

// Another git's index lock as the watch policy last saw it (all zero: none).
struct Index_Lock_Watch {
    u64 id = 0;             // the lock file's identity: its file id and time
    Lock_Seen seen;         // the look that found it; its age is reckoned from it
    f64 seen_at = 0;        // when this lock was first seen, UI clock
    bool past_cap = false;  // old enough that refreshes no longer wait for it
    std::string notice;     // shown by the tab while past the cap; else empty
};

// The watch files of a repository with their stamps: the state files and
// the roots of refs, then the folders below the roots, sorted by path.
struct Watch_Look {
    std::vector<Watch_File> files;
    usize next_folder = 0;  // where the next look over the folders begins
    bool listed = false;    // the folders below the roots have been found
    u64 compared = 0;       // folders compared so far, over every look
    // CPU seconds that comparing the state files, and one folder, took in
    // the looks so far that found nothing changed; 0 until known.
    f64 fixed_cost = 0;
    f64 folder_cost = 0;
    // The file clock at the first look: a folder found later that changed
    // after it counts as a change.
    i64 since_ns = 0;
    Lock_Seen lock;  // the index lock, as the first look found it
};
// The first look over `repo`'s watch files: the state files and the roots
// of refs, whose folders the first poll finds, and the index lock. Files of
// the repository: any thread but the window's (start-up takes it beside
// finding the repository).
Watch_Look watch_first_look(const Repo& repo);
// After the current tab opened its repository: queues the job that starts
// the tab's watcher (unless the program is shutting down), and has the
// first look taken on that job too. The second form takes a first look
// already made of the tab's repository.
void watch_init(App& app);
void watch_init(App& app, Watch_Look look);
// Stops and forgets the current tab's watcher and clears the watch fields.
// Run before a tab reopens its repository and when it closes.
void watch_stop(App& app);
// One look over the current tab's watch files on this thread (the state
// files, and the next share of the folders of refs): true when any stamp
// differs from the one stored before (which it replaces). A folder of refs
// whose folders below it changed in number is listed again, so a new folder
// is compared from then on. Costs one stat per file compared while nothing
// changes. False, looking at nothing, while a poll job holds the look.
bool watch_poll(App& app);
// The frame's watch step for the current tab (the one being drawn), `now` in
// seconds of the UI clock: releases a held-back refresh once nothing is busy,
// and while no working watcher serves the tab, every WATCH_POLL_SECONDS (or
// less often when looks are costly) hands a look to a Read worker, whose
// completion refreshes the tab when something changed (and starts watching
// again once a watched folder that went is back). A timer does the same
// every WATCH_POLL_SECONDS for the shown tab while it is polled or another
// git's index lock is there, whether frames are drawn or not. Only the
// shown tab is polled: another is refreshed when it is shown.
void watch_frame(App& app, f64 now);
// While a git of another program that may put back the changes it set aside
// works in the current tab's repository (the tab on screen only; another is
// refreshed when shown): at each tick of the watch timer a Read worker looks
// at the process table, and no more, until no such git works there; then
// the tab is refreshed, held back as the watcher's refreshes are. Such a git
// may end without a trace on disk (killed in its hook).
void watch_set_aside_soon(App& app);
// The current tab's repository went (the tab no longer has it open): while
// the tab is shown, the watch timer looks every WATCH_POLL_SECONDS for its
// folders to be back, and then has the tab open it again.
void watch_until_back(App& app);
// At shutdown, before the job queues stop: forbids new watchers (a start job
// still running stops its own) and stops the watcher of every tab.
void watch_shutdown(App& app);
// Whether watchers may still be started; readable from any thread.
bool watch_allowed();

// What the polling fallback compares, in this order: the git folder's
// "index" and "HEAD", the common folder's "packed-refs", its folders "refs"
// and "reftable" (each with every folder below it), a linked work tree's
// own "refs", the git folder's "MERGE_HEAD", and as hints its "FETCH_HEAD",
// "ORIG_HEAD" and "logs/HEAD". Stamps are all zero.
std::vector<Watch_File> watch_paths(const Repo& repo);

// What the tab shows while another git's index lock, `age_seconds` old, is
// past the cap: the lock file (below the work tree when it lies there) and
// its age.
std::string watch_lock_notice(const Repo& repo, f64 age_seconds);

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
// How many folders of refs a look compares (0 restores as many as their
// cost allows), for a round of looks of a known length.
void watch_set_slice(usize folders);

}  // namespace brenvik
