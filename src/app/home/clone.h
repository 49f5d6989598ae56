// The one clone of the application: git's clone run as a child with its
// progress turned into a phase and a percentage for the home screen, and its
// end either adding the new repository or saying why it failed. Like every
// transfer it has the stall limit, which the user's settings for stalled
// transfers may change, so the child starts once those are read. The
// child's threads touch only the log and `spawned` (under the lock);
// everything else belongs to the UI thread, which the progress and exit
// messages reach through `post`.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "core/types.h"

namespace brenvik {

struct App;
struct Job;
struct Spawned;

inline constexpr usize kClonePhaseMax = 64;

struct Clone_State {
    // From the start to the exit message; the child starts a moment after
    // the start (`spawned` is null until then).
    bool running = false;
    // The running git child; null when none. Written by the UI thread under
    // `lock`, so the exit callback can ask it whether it stalled.
    Spawned* spawned = nullptr;
    // What the child is started with once the settings are known.
    std::string url;
    std::string dest_arg;
    i64 stall_seconds = 0;  // the running child's silence limit (0: none)
    // The destination handed to git (trimmed, "~" expanded), whole: it is
    // the folder added to the workspace once the clone succeeds.
    std::string dest;
    i64 project = -1;  // passed through to add_repository
    char phase[kClonePhaseMax] = {};
    i64 phase_len = 0;
    i64 percent = -1;  // -1 while git reported none
    // git's standard output and error, interleaved as they came; bounded like
    // the remote operations' log, so an error is found in the newest output.
    std::mutex lock;
    std::string log;
    // Raised by every start; a message of an ended child is dropped.
    i64 serial = 0;
    // What a cancelled clone leaves behind is removed, and only that: set at
    // start, before the child runs. `target` is the whole destination; `made`
    // the first folder on the way to it that did not exist (empty: the
    // destination existed); `dest_was_empty` says that an existing
    // destination was an empty folder.
    std::string target;
    std::string made;
    bool dest_was_empty = false;
    // Set on the UI thread before the child is killed, read by its waiter.
    std::atomic<bool> cancelled{false};

    std::string_view dest_text() const { return dest; }
    std::string_view phase_text() const { return {phase, usize(phase_len)}; }
};

// Starts `git clone --progress -- <url> <dest>` unless a clone runs. The
// destination is trimmed and a leading "~" expanded; after a success the
// destination becomes an open repository (added to `project` when that names
// one). A clone silent for the stall limit while it waits on the server
// ends, says so, and leaves nothing, as a cancelled one.
void clone_start(App& app, std::string_view url, std::string_view dest, i64 project);
// Ends the running child (TERM first, as every transfer ends) and removes
// what it made: a folder the clone created goes, an empty folder the user
// chose stays empty. Its exit message then says the clone was cancelled; a
// clone whose child has not started yet ends at once.
void clone_cancel(Clone_State& clone);
// Cancels a running child and waits for it (quit, tests). Its messages
// still in flight are dropped when they arrive.
void clone_stop(Clone_State& clone);

// What a failed clone says: the last line of the log that starts with
// "fatal:" or "error:" (lines trimmed, CR LF read as LF), else "clone failed".
std::string_view clone_error_line(std::string_view log);

// The child's callbacks (reader and waiter threads) and the UI-thread
// handler of the messages they post.
void _clone_out(void* user, std::string_view chunk);
void _clone_exit(void* user, i64 exit_code, bool ok);
void _clone_post(void* data);
// The read job that looks up the user's settings for stalled transfers.
void _clone_settings_work(Job* job);
void _clone_settings_done(Job* job);

}  // namespace brenvik
