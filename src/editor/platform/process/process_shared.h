// What the parts of the POSIX runner share: the record of one child, the
// clock and limits they agree on, and what one part calls in another. The
// runner's own files alone include this.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "editor/platform/process/process.h"
#include "editor/platform/process/process_proc.h"

namespace brenvik {

// What a run owns once its end has begun, as its I/O thread sees it
// (process_end.cpp). The end begins with a look at the process table before
// any signal goes out: the run owns its tree then, by parent links from its
// child, and nothing else that lived then is ever its own (what finished
// runs left behind, what detached itself before, other runs). Each later
// look adds what descends from a member, and what the members re-parent to
// us meanwhile, told by what it inherited: the session or group of a
// member, or the run's mark (`Spawned::mark`).
struct Run_End {
    bool begun = false;
    std::vector<Proc_Id> members;  // the child first
    std::vector<Proc_Id> termed;   // asked to end with SIGTERM
    std::vector<pid_t> sessions;   // of the members, as seen
    std::vector<pid_t> groups;
    // What descended from us when the end began and was not the run's, and
    // the sessions it was in (this program's own left out).
    std::vector<Proc_Id> foreign;
    std::vector<pid_t> foreign_sessions;
    // Orphans whose descriptors were read and found without the mark; a
    // process never gains one.
    std::vector<Proc_Id> unmarked;
    std::optional<std::chrono::steady_clock::time_point> killed_at;  // SIGKILL went out
    std::chrono::steady_clock::time_point next_look;
};

struct Spawned {
    pid_t pid = -1;  // also the process-group id
    int exit_fd = -1;  // pidfd, or an eventfd written by the exit thread
    int in_fd = -1;
    int out_fd = -1;
    int err_fd = -1;
    int wake_fd = -1;  // an eventfd that wakes the loop for a request to end it
    // The run's mark: a pipe whose read end every process of the run
    // inherits at kProcessMarkFd (a detached child has none). This end stays
    // open until the record goes, so no other pipe takes its inode while
    // anything could still be asked about it; `mark` is how /proc names it
    // ("pipe:[inode]"), empty when the run has none.
    int mark_fd = -1;
    std::string mark;
    // Output pipes no longer read, kept open until the run is over: what of
    // its tree still runs and writes (a shell saying a job was terminated)
    // must not die of SIGPIPE before it has cleaned up.
    std::vector<int> parked_fds;

    std::string input_copy;  // _spawn owns its input; _run borrows the caller's
    std::string_view input;
    usize input_pos = 0;
    bool keep_stdin_open = false;
    bool end_group_at_exit = false;
    bool registered = false;
    i64 max_output = 0;
    i64 out_total = 0;
    bool gather_output = false;
    i64 stall_ms = 0;
    bool (*stall_counts)(std::span<const Process_Member>) = nullptr;
    Run_End end;  // the I/O thread's alone

    // _run collects into these; _spawn hands chunks to the callbacks.
    std::string* out_buf = nullptr;
    std::string* err_buf = nullptr;
    Spawn_Callbacks callbacks;

    pthread_t io_thread{};
    bool has_io_thread = false;
    pthread_t exit_thread{};
    bool has_exit_thread = false;

    std::mutex lock;
    // Asked to end (kill, terminate, a stop, the stall limit, the output
    // limit, shutdown); the I/O thread then ends it, as it alone signals.
    bool killed = false;   // under lock
    bool exited = false;   // under lock
    bool stalled = false;  // under lock; ended by the stall limit
    // SIGKILL to what is left of the run at kill_at; SIGTERM until then.
    bool kill_pending = false;                       // under lock
    std::chrono::steady_clock::time_point kill_at;  // under lock
};

namespace runner {

using Clock = std::chrono::steady_clock;

// After the child exits, its pipes are read to their end. Only a pipe that is
// empty, and that nothing has written to for this long since the child's own
// output was taken, is given up on: whatever still holds it outlived the child.
constexpr auto kExitGrace = std::chrono::milliseconds(250);
// After SIGKILL to a tree, what still has not ended this long after (stuck
// in the kernel on a dead mount) is given up on: it runs no code of its own
// any more.
constexpr auto kTreeKillMax = std::chrono::seconds(2);

struct Registry {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Spawned*> live;
    bool shutting_down = false;
};


Registry& _registry();

// The children this runner started and has not reaped yet: their waiters
// reap them, and nothing else may. A start holds the gate shared from its
// posix_spawn until its pid is listed, and a reaper of adopted processes or
// the end of a run holds it exclusively while it decides, so no child of
// ours is ever taken for an adopted process (one that is still starting
// holds a copy of every descriptor of ours, the marks of other runs among
// them, until it runs its program).
struct Children {
    std::shared_mutex gate;
    std::mutex lock;
    std::vector<pid_t> pids;  // under lock
};

Children& _children();
bool _listed(pid_t pid);
void _unlist(pid_t pid);

inline void _close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Stops reading a pipe without closing it yet (see `parked_fds`).
inline void _park(Spawned* c, int& fd) {
    if (fd >= 0) c->parked_fds.push_back(fd);
    fd = -1;
}

inline void _close_parked(Spawned* c) {
    for (int& fd : c->parked_fds) _close(fd);
    c->parked_fds.clear();
}

inline void _set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// ---- spawning (process_spawn.cpp) ---------------------------------------

const std::vector<std::string>& _environ();
// Orphans of what we start are re-parented to us, so a tree stays whole
// (and findable by parent links) whatever its members do; they are reaped
// as they end.
void _become_reaper();
// The program file: a name with "/" as given, else the first executable
// regular file among the absolute entries of the start-up PATH.
std::string _resolve_program(std::string_view name);
// Creates the pipes, starts the child in a new session and leaves the
// parent's ends in `c`. False when anything fails; nothing is left open then.
bool _start(const Process_Options& o, Spawned* c);
// A started child that cannot be watched: end it and reap it here.
void _abandon(Spawned* c);

// ---- reading output (process_pump.cpp) ----------------------------------

// The one loop of a child's life: feed its input, read its output, notice its
// exit, and read what the child left in its pipes. Returns once the child has
// exited and its output has been taken.
void _pump(Spawned* c);

// ---- the tree and its end (process_end.cpp) ------------------------------

// Under the record's lock: asks for the child's end, SIGTERM first and
// SIGKILL once `grace` has passed (at once for zero), unless it has exited.
// The I/O thread does it (`_end_step`), woken by `_wake_locked` when asked
// from elsewhere.
void _terminate_locked(Spawned* c, Clock::duration grace);
void _wake_locked(Spawned* c);
// Started and never watched: SIGKILL to its group at once.
void _signal_group(Spawned* c, int sig);
// While the child runs: once its end was asked for, begins it or takes the
// next look at its tree, and signals what it finds. Returns when it wants
// to look again (nothing when no end was asked for).
std::optional<Clock::time_point> _end_step(Spawned* c);
// After a child we ended has exited: ends the rest of its tree, and returns
// once nothing of it runs.
void _end_tree(Spawned* c);

// ---- the registry and reaping (process_registry.cpp) ----------------------

void _unregister(Spawned* c);
void _reap_adopted(std::span<const Proc_Id> zombies);
void _sweep_adopted();
// Reaps adopted processes as they end, from a thread woken by SIGCHLD.
void _start_child_reaper();

}  // namespace runner
}  // namespace brenvik
