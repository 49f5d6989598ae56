// The portable half of the watcher: starting and stopping, the skip list, and
// batching (a path kept once per batch, delivery after the quiet period but
// within the maximum wait, at most WATCH_MAX_PENDING paths, then overflow).
// The back end only reports changed paths and overflows through `_add` and
// `_mark_overflow`.
#include <algorithm>
#include <chrono>
#include <system_error>

#include "editor/core/elog/log.h"
#include "fswatch/watch_internal.h"

namespace brenvik {

std::string_view to_text(Watch_Failure failure) {
    switch (failure) {
        case Watch_Failure::None: return "None";
        case Watch_Failure::Wait_Failed: return "Wait_Failed";
        case Watch_Failure::Watch_Limit: return "Watch_Limit";
        case Watch_Failure::Network_Fs: return "Network_Fs";
        case Watch_Failure::Root_Lost: return "Root_Lost";
    }
    return "?";
}

// The steady clock never jumps when the system time is set, so the waits stay right. Its values
// can't be compared with `since_ns`, which is system-clock time.
i64 _now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

i64 watch_clock_ns() { return _now_ns(); }

// Strips every trailing "/" but keeps a last remaining character: "/a/b//" becomes "/a/b", and "/"
// stays "/".
std::string _clean(std::string_view path) {
    while (path.size() >= 2 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

// Tests the path itself, then each ancestor: for "/r/out/x" that is "/r/out/x", "/r", "/r/out".
// The search starts at index 1 so that a leading "/" gives no empty prefix.
bool _skipped(const Path_Set& skip, std::string_view path) {
    if (skip.empty()) return false;
    if (skip.find(path) != skip.end()) return true;
    // Every proper prefix that ends just before a "/" is an ancestor folder.
    for (usize i = path.find('/', 1); i != std::string_view::npos; i = path.find('/', i + 1)) {
        if (skip.find(path.substr(0, i)) != skip.end()) return true;
    }
    return false;
}

namespace {

Path_Set _clean_set(std::span<const std::string_view> entries) {
    Path_Set set;
    set.reserve(entries.size());
    for (std::string_view e : entries) {
        // An empty entry would sit above every path; it names no folder.
        if (!e.empty()) set.insert(_clean(e));
    }
    return set;
}

std::vector<std::string> _clean_list(std::span<const std::string_view> entries) {
    std::vector<std::string> list;
    list.reserve(entries.size());
    for (std::string_view e : entries) {
        if (!e.empty()) list.push_back(_clean(e));
    }
    return list;
}

void _free(Watcher* w) { delete w; }

}  // namespace

void _add(Watcher* w, std::string_view path, bool folder) {
    std::lock_guard<std::mutex> hold(w->lock);
    // Checked against the current list under the lock, since the back end's own copy may lag
    // behind `set_skip`.
    if (_skipped(w->skip, path)) return;
    i64 now = _now_ns();
    if (w->pending.empty() && !w->overflow) w->first_event_ns = now;
    // Set before the duplicate check, so repeated writes to one file keep putting off the quiet
    // period; `first_event_ns` stays put and bounds the wait.
    w->last_event_ns = now;
    if (w->pending_set.find(path) != w->pending_set.end()) return;
    // The 513th different path sets the flag. If it is a folder it is still listed, as are up to
    // 511 more folders after it, so a batch holds at most 1024 paths.
    if (w->overflow || w->pending.size() >= WATCH_MAX_PENDING) {
        w->overflow = true;
        // Once a batch has overflowed, listing more files would tell nothing
        // new; a new folder still may (it could be output to leave out).
        if (!folder || w->overflow_folders >= WATCH_MAX_PENDING) return;
        ++w->overflow_folders;
    }
    auto it = w->pending_set.emplace(path).first;
    // `pending` holds views of strings that `pending_set` owns, so the two must be filled and
    // emptied together.
    w->pending.push_back(*it);
}

void _mark_overflow(Watcher* w) {
    std::lock_guard<std::mutex> hold(w->lock);
    i64 now = _now_ns();
    if (w->pending.empty() && !w->overflow) w->first_event_ns = now;
    w->last_event_ns = now;
    w->overflow = true;
}

i64 _due_in(Watcher* w) {
    std::lock_guard<std::mutex> hold(w->lock);
    if (w->pending.empty() && !w->overflow) return -1;
    i64 due = std::min(w->last_event_ns + w->quiet_ns, w->first_event_ns + w->max_wait_ns);
    i64 left = due - _now_ns();
    if (left <= 0) return 0;
    // Rounded up, so 200,000 ns left gives 1; a 0 would claim the batch is due already.
    return std::max<i64>(1, (left + 999'999) / 1'000'000);
}

void _flush_due(Watcher* w) {
    if (_due_in(w) != 0 || w->stop.load()) return;
    std::vector<std::string_view> paths;
    Path_Set owned;
    bool overflow;
    i64 seen_ns;
    {
        std::lock_guard<std::mutex> hold(w->lock);
        seen_ns = w->last_event_ns;
        paths.swap(w->pending);
        // `owned` keeps the strings behind `paths` alive until the callback returns, while new
        // changes collect in the emptied set.
        owned.swap(w->pending_set);
        overflow = w->overflow;
        w->overflow = false;
        w->overflow_folders = 0;
        w->pending.reserve(32);
        w->pending_set.reserve(32);
    }
    // Called after the lock is released, so the callback may itself call `set_skip`, which takes
    // the same lock.
    if (w->change) w->change(w->user, paths, overflow, seen_ns);
}

// Only the first failure is kept, as the exchange succeeds only from None. The reason is stored
// before the flag, so whoever sees `failed` set also finds a reason.
void _report_failure(Watcher* w, Watch_Failure failure) {
    Watch_Failure none = Watch_Failure::None;
    w->failure.compare_exchange_strong(none, failure);
    w->failed.store(true);
}

Path_Set _skip_copy(Watcher* w, u64* version) {
    std::lock_guard<std::mutex> hold(w->lock);
    *version = w->skip_version.load();
    return w->skip;
}

Watcher* start(std::span<const std::string_view> roots, std::span<const std::string_view> skip,
               Watch_Change change, void* user, std::span<const std::string_view> first, i64 since_ns) {
    auto* w = new Watcher;
    w->since_ns = since_ns;
    w->roots = _clean_list(roots);
    w->first = _clean_list(first);
    w->skip = _clean_set(skip);
    w->change = change;
    w->user = user;
    w->pending.reserve(32);
    w->pending_set.reserve(32);
    // The first walk runs in here, on the caller's thread, and may already call `_add`; the fields
    // above must be set by now. On failure `_plat_init` has released its own state.
    if (w->roots.empty() || !_plat_init(w)) {
        _free(w);
        return nullptr;
    }
    try {
        w->thread = std::thread(_plat_run, w);
    } catch (const std::system_error& e) {
        logf(Log_Level::Error, "watch", "%s: could not start the watcher thread: %s", w->roots[0], e.what());
        _plat_destroy(w);
        _free(w);
        return nullptr;
    }
    return w;
}

void stop(Watcher* w) {
    if (!w) return;
    // Set before the wake-up, or the thread could wake, see no stop and go back to waiting. The
    // join must come before `_plat_destroy`, which closes descriptors the thread uses.
    w->stop.store(true);
    _plat_wake(w);
    if (w->thread.joinable()) w->thread.join();
    _plat_destroy(w);
    _free(w);
}

void set_skip(Watcher* w, std::span<const std::string_view> entries) {
    if (!w) return;
    Path_Set fresh = _clean_set(entries);
    {
        std::lock_guard<std::mutex> hold(w->lock);
        // Paths already pending stay in their batch even if the new list skips them.
        w->skip.swap(fresh);
        w->skip_version.fetch_add(1);
    }
    _plat_wake(w);
}

bool watch_failed(const Watcher* w) { return w && w->failed.load(); }

Watch_Failure watch_failure(const Watcher* w) { return w ? w->failure.load() : Watch_Failure::None; }

}  // namespace brenvik
