// Fetch, pull and push of one tab, the push of one tag and the deletion of a
// remote branch: git children started from the UI thread outside the job
// queues, at most one per tab, with their output collected into a bounded log
// and their progress posted back. Also the lookups that choose the remote and
// the upstream branch of an operation, and the texts of its errors.
#pragma once

#include <memory>
#include <memory_resource>
#include <mutex>
#include <string>
#include <string_view>

#include "app/repo/ops_outcome.h"
#include "core/types.h"
#include "git/types.h"

namespace brenvik {

struct App;
struct Op;
struct Spawned;
struct Status_Snapshot;

// Above this many bytes the oldest kRemoteLogDrop bytes of the log go before
// the next chunk is appended, so error texts come from the end of the output.
inline constexpr usize kRemoteLogCap = 16384;
inline constexpr usize kRemoteLogDrop = 8192;
inline constexpr usize kRemotePhaseMax = 64;
inline constexpr usize kRemoteTargetMax = 256;
// A remote operation whose git prints nothing for this long while it waits
// on the other side has stalled and is ended, whatever the transport,
// unless the user's configuration for stalled HTTP transfers
// (http.lowSpeedLimit, http.lowSpeedTime) says otherwise. Hooks, filters
// and git's local steps take as long as they take.
inline constexpr i64 kRemoteStallSeconds = 60;

// What the child's output threads share with the UI thread: the log under
// its lock, and whom they report to. Heap-held, so it stays put for the
// child's whole life whatever happens to the tab record.
struct Remote_Log {
    std::mutex lock;
    std::string bytes;  // standard output and standard error as they came
    i64 tab_id = 0;
    i64 serial = 0;  // the operation's; set before the child starts
};

// The remote-operation state every tab holds. UI thread only, except the
// log, which the child's threads fill under its lock.
struct Remote_Op {
    i64 tab_id = 0;
    i64 serial = 0;  // raised by every start; messages of an ended child are dropped
    // From the request to the exit message. The child starts a moment after
    // the request (`process` is null until then), once the user's settings
    // for stalled transfers are known.
    bool running = false;
    bool stopping = false;  // Stop was asked: the end is reported as stopped
    Remote_Kind kind = Remote_Kind::Fetch;
    std::string_view status;  // "Fetching…" and the like; a literal
    std::string phase;        // at most kRemotePhaseMax bytes; empty at start
    i64 percent = -1;
    i64 stall_seconds = 0;  // the running child's silence limit (0: none)
    Spawned* process = nullptr;
    std::unique_ptr<Remote_Log> log;  // made by the tab's first operation
    std::string delete_target;        // "remote/branch" of a remote branch delete
    std::string tag_target;           // the tag of a tag push
    // A pull's action and HEAD as they stood before git ran (taken with
    // the settings' check); what tells a stopped pull's outcome.
    Write_Mark pull_mark;

    Remote_Op() = default;
    // Takes over a running child; the source is left idle.
    Remote_Op(Remote_Op&& other) noexcept;
    Remote_Op& operator=(Remote_Op&&) = delete;
    // Ends a child that still runs (see remote_close).
    ~Remote_Op();
};

// Filled by the push dialog.
struct Push_Plan {
    std::string branch;
    std::string remote;
    std::string id;  // the remote branch's id as hex; empty when it has none
    bool set_upstream = false;
};

// Fetch, pull or push for the current tab. Does nothing while the tab's
// remote operation runs. Without remotes a push offers to add one; a fetch or
// pull says there is none and offers the same. A push without a remote goes
// to the branch's upstream remote, else the default remote with the upstream
// set (or wherever git's configuration says when no branch is known).
void remote_start(Remote_Kind kind, std::string_view remote, std::string_view branch, bool set_upstream,
                  const Pull_Options& pull);
// Pushes the plan's branch; with force, with a lease on the plan's id.
void push_branch(const Push_Plan& plan, bool force);
// Pushes one tag; an empty remote picks "origin", else the first remote.
void push_tag(std::string_view tag, std::string_view remote);
// Deletes the branch on its remote, leased on the id the caller saw.
void remote_branch_delete(const Remote_Branch& target);
// Stops the current tab's running operation: its whole process group ends
// (TERM first, so git removes its locks), the end is reported as stopped,
// and the tab can start another at once.
void remote_stop();

// For closing a tab: ends the running child as Stop does, waits for it and
// its threads, frees it and the log. Its messages still in flight find no
// tab and are only freed.
void remote_close(Remote_Op& op);

// The log of the running or last operation, with credentials in addresses
// masked; the only way the log leaves this module.
std::string remote_log_text(const Remote_Op& op);

// User-readable error texts chosen from a log (see remote.cpp).
std::string_view push_reject_reason(std::string_view log);
std::string_view remote_error(std::string_view log);
// A fetch of every remote names each remote that failed, and why, or gives
// remote_error when git named none.
std::string fetch_error(std::string_view log);
std::string push_error(std::string_view log);
std::string delete_error(std::string_view log, std::string_view name);
std::string push_tag_error(std::string_view log, std::string_view tag);

// The silence limit in seconds from git's listing of the user's stall
// settings ("key value" lines): `fallback` without any; 0 (none) when one
// turns the limit off; else the longest http.lowSpeedTime given, or
// `fallback` when only limits are given.
i64 remote_stall_seconds(std::string_view settings, i64 fallback);

// Appends a chunk to a log of at most kRemoteLogCap bytes before the append.
void remote_log_append(std::string& log, std::string_view chunk);

// Lookups in a snapshot. Texts are views into the snapshot; a found id is
// written as hex into `mem`.
std::string_view default_remote(const Status_Snapshot& snapshot);
std::string_view remote_of_ref(const Status_Snapshot& snapshot, std::string_view name);
struct Remote_Branch_Found {
    bool found = false;
    Remote_Branch branch;
};
// `name` is "remote/branch"; symbolic refs (a remote's HEAD) do not count.
Remote_Branch_Found remote_branch_find(const Status_Snapshot& snapshot, std::string_view name,
                                       std::pmr::memory_resource* mem);
// The remote branch a local branch pushes to and pulls from: its upstream,
// or, without one, the branch of the same name on the default remote.
Remote_Branch_Found upstream_find(const Status_Snapshot& snapshot, std::string_view branch,
                                  std::pmr::memory_resource* mem);

// Continuations of write operations that go on to the network.
// Pulls with the operation's pull options unless a remote operation runs.
void _after_pull_config(App* app, Op* op);
// Deletes the operation's remote branch too.
void _after_branch_delete(App* app, Op* op);
// Pushes the created tag (the operation's target) to the default remote.
void _after_tag_create(App* app, Op* op);
// After adding remote `target`: pushes tag `message` when `flag2` is set;
// else fetches it when `flag` is clear; else pushes branch `message` (or the
// current branch) to it and sets the upstream.
void _after_remote_add(App* app, Op* op);

// Tests: remote messages allocated and not yet freed.
i64 _remote_msgs_live();
// Tests: how long a transfer may stall (0 restores kRemoteStallSeconds).
void remote_set_stall_seconds(i64 seconds);
// How long a transfer may stall unless the user's settings say otherwise.
i64 remote_default_stall_seconds();
// What a transfer ended by its stall limit says: "Fetch stopped: no
// progress for 60 seconds" for `stopped` "Fetch stopped".
std::string remote_stall_text(std::string_view stopped, i64 seconds);
// The listing of the user's stall settings that remote_stall_seconds reads.
inline constexpr std::string_view kStallSettingsArgs[] = {"config", "--get-regexp",
                                                          "^http\\.(.+\\.)?lowspeed(limit|time)$"};

}  // namespace brenvik
