// The watcher record and the seam between the portable batching
// (watch_batch.cpp: quiet period, path collection, skip list, overflow) and a
// back end (watch_inotify.cpp) that walks the trees and reads the changes.
//
// Invariants: `lock` guards the skip list, the pending paths and set, the
// overflow flag and the event times; `pending` holds views into the nodes of
// `pending_set`, which never move; the back end's state behind `plat` is
// touched only by `start` before the thread runs, then only by the thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/fnv.h"
#include "fswatch/fswatch.h"

namespace brenvik {

struct Path_Hash {
    using is_transparent = void;
    usize operator()(std::string_view s) const { return static_cast<usize>(fnv1a64(s)); }
};
// Owned paths, looked up by string_view.
using Path_Set = std::unordered_set<std::string, Path_Hash, std::equal_to<>>;

struct Watch_Plat;  // the back end's own state

struct Watcher {
    std::mutex lock;
    std::vector<std::string> roots;  // cleaned, in the order given
    std::vector<std::string> first;  // cleaned; watched before the rest
    Path_Set skip;
    // Bumped by set_skip, so the back end knows to take a new copy and re-walk.
    std::atomic<u64> skip_version{0};
    Watch_Change change = nullptr;
    void* user = nullptr;
    i64 quiet_ns = WATCH_QUIET_NS;
    i64 max_wait_ns = WATCH_MAX_WAIT_NS;
    std::vector<std::string_view> pending;  // in arrival order
    Path_Set pending_set;
    bool overflow = false;
    usize overflow_folders = 0;  // new folders listed after the batch overflowed
    i64 since_ns = 0;            // the first walk reports what changed after it; 0: nothing
    i64 first_event_ns = 0;
    i64 last_event_ns = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::atomic<Watch_Failure> failure{Watch_Failure::None};
    std::thread thread;
    Watch_Plat* plat = nullptr;
};

// Portable part (watch_batch.cpp).

// Drops trailing "/" (a lone "/" stays). Nothing else changes: "\" is an
// ordinary byte of a file name here.
std::string _clean(std::string_view path);
// `path` equals a skip entry or lies below one.
bool _skipped(const Path_Set& skip, std::string_view path);
// Collects a changed path into the current batch (under the lock);
// `folder`: it is a folder that has just appeared.
void _add(Watcher* w, std::string_view path, bool folder = false);
// Turns the current batch into an overflow.
void _mark_overflow(Watcher* w);
// Milliseconds until the current batch is due: -1 when there is nothing to
// deliver, 0 when it is due now, else at least 1.
i64 _due_in(Watcher* w);
// Delivers the current batch when it is due (and the watcher is not stopping).
void _flush_due(Watcher* w);
// Records the first reason the watcher misses changes; later ones are kept out.
void _report_failure(Watcher* w, Watch_Failure failure);
// A copy of the skip list, taken under the lock, with its version.
Path_Set _skip_copy(Watcher* w, u64* version);
i64 _now_ns();

// Back end.

// Sets up `w->plat` and watches the trees; false when nothing could be
// watched (then everything it made is released already).
bool _plat_init(Watcher* w);
// The watcher thread, until `stop` is set or waiting fails.
void _plat_run(Watcher* w);
// Wakes the thread (stop, or a new skip list). Safe from any thread.
void _plat_wake(Watcher* w);
// Releases the back end's state; the thread has ended.
void _plat_destroy(Watcher* w);

// Test hooks of the back end, set before `start`: simulate the system's watch
// limit after `max_watches` folders per watcher (-1: none), and treat roots
// at or below `network_root` as lying on a network file system (empty: none).
struct Watch_Test_Hooks {
    std::atomic<i64> max_watches{-1};
    std::mutex lock;
    std::string network_root;
};
Watch_Test_Hooks& watch_test_hooks();

}  // namespace brenvik
