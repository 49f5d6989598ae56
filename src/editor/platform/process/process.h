// The child-process runner. Every outside program (git, curl, path pickers,
// merge tools, AI tools) runs through here: synchronously with `_run`, or with
// output callbacks through `_spawn`. Each child leads its own session and
// process group; this program is the sub-reaper of all it starts, so a
// process a child started stays ours to find however it regrouped itself.
// `kill`, `terminate`, a stop and shutdown end what the run owns, seen in
// /proc when its end begins and while it is ended: its tree by parent links,
// whatever group or session each member moved to, and what that tree
// re-parents to us meanwhile, known by what it inherited (a member's
// session or group, or the run's mark, kProcessMarkFd), never by when it
// started, by which runs are live or by folders. A run they ended is over
// only when none of it runs. What detached itself before (git's detached
// gc, its credential cache, a hook's background job whose hook has exited)
// and what other runs have or left behind is left running, as a shell
// leaves it; so is what leaves the tree while it is ended having closed
// the mark and left its session: nothing tells it from another's.
// The runner logs nothing and shows nothing; callers decide what to report.
#pragma once

#include <memory_resource>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace brenvik {

enum class Stderr_Mode : u8 {
    Pipe,     // standard error has a pipe of its own
    Merge,    // standard error joins standard output
    Discard,  // standard error goes to /dev/null
};
std::string_view to_text(Stderr_Mode mode);

// Output arrives in chunks of at most this many bytes; input is written in
// pieces of at most kProcessFeedPiece.
inline constexpr usize kProcessChunk = 32768;
inline constexpr usize kProcessFeedPiece = 1048576;

inline constexpr std::string_view kProcessStartError = "could not start process";
// The error of a run refused because its stop (`Process_Stop`) was asked for.
inline constexpr std::string_view kProcessStoppedError = "stopped";

// How long a child asked to end (by `terminate`, its stall limit or
// shutdown) has to clean up after SIGTERM, git removing the lock files it
// holds, before what is left of it gets SIGKILL.
inline constexpr i64 kProcessEndGraceMs = 2000;

// Every process of a run (detached children excepted) inherits this
// descriptor, open for reading on a pipe of the run's that nothing can
// write to (a read gives end of file at once), and holds it unless it
// closes it: the run's mark, by which what leaves the run's tree while the
// run is ended is still known as the run's. It is not in the environment,
// which hooks must see exactly as from a shell. The number is one scripts
// do not name by habit: sh lets them name 0-9 only, bash keeps its script
// at 255, lock idioms take 99, 100 or 200; and it is below 64, so the
// descriptor table a process starts with holds it and no process of a run
// needs a larger one. A run started where fewer descriptors are allowed
// goes without the mark.
inline constexpr int kProcessMarkFd = 63;

// One live process, for `stall_counts` and `process_works_in`.
struct Process_Member {
    i64 pid = 0;
    i64 parent = 0;  // the pid of its parent
    // The kernel's name of the program it runs (the file name, cut to 15
    // bytes; a script's own file name, not its interpreter's), and its
    // command line as it stands now.
    std::string_view name;
    std::span<const std::string_view> args;
    // The program file it runs: a script's interpreter, the real program
    // under a link; empty when it cannot be told.
    std::string_view exe;
};

struct Process_Stop;

// Filled by the caller; read only during `_run` / `_spawn`, which copy what
// they keep.
struct Process_Options {
    // The command line; args[0] names the program. A name without "/" is
    // looked up in the absolute entries of PATH (as it was at start-up), in
    // this process and before changing folder, so a program inside `dir` is
    // never picked up by accident.
    std::span<const std::string_view> args;
    // Working folder of the child; empty = ours.
    std::string_view dir;
    // Full replacement environment; empty = the environment this process
    // started with.
    std::span<const std::string_view> env_replace;
    // Overrides laid over that environment, in order: "NAME=value" sets
    // NAME, a bare "NAME" removes it. Names compare case-sensitively.
    std::span<const std::string_view> env;
    // Bytes for standard input; nullopt = no input pipe (/dev/null), unless
    // keep_stdin_open asks for one.
    std::optional<std::string_view> stdin;
    // false: standard input is closed once the bytes are written. true: it
    // stays open (with or without bytes) until the child has exited.
    bool keep_stdin_open = false;
    Stderr_Mode stderr_mode = Stderr_Mode::Pipe;
    // Byte limit for standard output (0: none). Passing it kills the child
    // and marks the result killed; what was read stays, at most one chunk
    // beyond the limit.
    i64 max_output = 0;
    // Once the child has exited and its output has been taken, whatever is
    // left of its process group is killed. Otherwise the run ends without
    // waiting for it (its pipes are read to their end, then given up on once
    // they stay empty for a short grace, and two seconds after the child's
    // exit at the latest, even while it keeps writing) and it lives on.
    bool end_group_at_exit = false;
    // Standard output and error go to /dev/null and shutdown leaves the child
    // running (a browser opened for a web address must survive us); it gets
    // no mark (kProcessMarkFd), as nothing it starts is a run's to end.
    bool detached = false;
    // Room of the standard-output pipe in bytes (0: the system's default). A
    // long stream parsed as it comes keeps its writer from stalling while
    // the reader is busy or not scheduled; the system may give less.
    usize out_pipe_bytes = 0;
    // A long, fast stream read as it comes: after a read that did not fill a
    // chunk, wait a moment for more, so the stream is read in fewer, larger
    // chunks (each read and wake-up costs both sides CPU). Adds at most a
    // millisecond before output is seen.
    bool gather_output = false;
    // A child whose standard output and error both stay silent this long,
    // from its start or from the last bytes read, has stalled: the run is
    // ended as `terminate` ends it (SIGTERM, then SIGKILL to what is left
    // kProcessEndGraceMs later) and reports it killed and stalled.
    // 0: no limit. It holds until the child exits; its leftovers are
    // bounded by the rules of the exit.
    i64 stall_ms = 0;
    // Which silence counts toward `stall_ms`; null: all of it. While the
    // child is silent what it runs is looked at about once a second (more
    // often for a limit under four seconds), and this is called on the
    // child's I/O thread with the live processes that descend from the
    // child, whatever process group or session they moved to, the child
    // first. A stretch between two looks counts only when both looks
    // answered true, so silence while the child does something the judge
    // does not count (a hook, a filter) never ends it. What a look shows is
    // not remembered: a process that left the tree before the run's end
    // (re-parented to us) is not the run's to end.
    bool (*stall_counts)(std::span<const Process_Member> members) = nullptr;
    // `_run` only: lets another thread end the run with `process_stop`.
    Process_Stop* stop = nullptr;
    // `_run` only: standard output is handed to this as it is read, chunk by
    // chunk on the calling thread (a chunk is valid only during the call),
    // and the result's `stdout` stays empty: a long output parsed as it
    // comes is never held whole.
    void (*on_stdout)(void* user, std::string_view chunk) = nullptr;
    void* on_stdout_user = nullptr;
};

// The outcome of `_run`. When the child could not be started every field but
// `error` is false, zero or empty.
struct Process_Result {
    bool ok = false;          // started, exit code 0, and not killed
    bool started = false;
    i64 exit_code = 0;        // exit status; 128 + signal for a signal death;
                              // 1 when we killed it; -1 when waiting failed
    std::string_view stdout;  // in the allocator given to `_run`
    std::string_view stderr;  // empty unless Stderr_Mode::Pipe
    bool killed = false;      // we ended it: output limit passed, stall, or shutdown
    bool stalled = false;     // ended because its output stayed silent (stall_ms)
    std::string_view error;   // kProcessStartError when not started, else empty
};

// Callbacks of a spawned child; each may be null. Output callbacks run on the
// child's I/O thread, one at a time, in the order the bytes were read; a chunk
// is valid only during the call. `on_exit` comes once, after the last output
// callback. Never call `release` from inside a callback.
struct Spawn_Callbacks {
    void* user = nullptr;
    void (*on_stdout)(void* user, std::string_view chunk) = nullptr;
    void (*on_stderr)(void* user, std::string_view chunk) = nullptr;
    void (*on_exit)(void* user, i64 exit_code, bool ok) = nullptr;
};

// A running or finished spawned child; owned by the caller, freed by `release`.
struct Spawned;

// Snapshots the environment and makes this program the sub-reaper of its
// descendants (a process whose parent dies is re-parented to us, not to
// init; the runner reaps those as they end, woken by SIGCHLD, whose handler
// it installs and which calls any handler there was before). Call once at
// start-up before any thread
// starts (the runner otherwise does it at its first start). Children get
// the snapshot: a variable set afterwards (before any thread starts, as
// anything that changes the environment must be) is for this process alone.
void process_init();

// The program file `_run` and `_spawn` start for args[0] = `name` (see
// `Process_Options::args`); empty when there is none.
std::string process_program_path(std::string_view name);

// Runs the child to its end on the calling thread. Output bytes are copied
// once into `mem` (normally the job's arena) and never freed by the result.
Process_Result _run(const Process_Options& options, std::pmr::memory_resource* mem);

// Starts the child and returns at once; null when it could not be started.
Spawned* _spawn(const Process_Options& options, const Spawn_Callbacks& callbacks);

// Ends the child unless it has already exited, and with it all the run
// owns (above), in whatever group or session, with SIGKILL; returns at
// once (the child's I/O thread sends the signals). `on_exit` then follows
// with ok false, once none of it runs. Callable from any thread.
void kill(Spawned* child);

// Asks all the run owns (above) to end: SIGTERM now to each process of it,
// in its group or out of it (a hook under `timeout` or `setsid`), and to
// what joins it while it ends, so its programs can clean up after
// themselves (git removes its lock files), then SIGKILL to whatever is left
// of it once `grace_ms` has passed without it being done (at once when
// `grace_ms` <= 0). Returns at once; callable from any thread, until
// `release`. `on_exit` then follows with ok false, once none of it runs.
// This is how a child is ended when it may be git: `kill` leaves git's
// locks behind.
void terminate(Spawned* child, i64 grace_ms = kProcessEndGraceMs);

// Whether the child was ended by its stall limit; settled once `on_exit`
// has been called, so the caller may read it then, before `release`.
bool process_stalled(Spawned* child);

// Waits for the exit (and the end of `on_exit`), then frees everything. It
// does not end the child: a caller that must not wait calls `kill` first.
// A null argument does nothing.
void release(Spawned* child);

// A handle through which one thread ends the synchronous runs another
// makes (`Process_Options::stop`): a write whose hook never returns. Owned
// by the caller; one run at a time uses it.
struct Process_Stop {
    std::mutex lock;
    bool asked = false;          // under lock: set by process_stop, cleared by process_stop_reset
    Spawned* running = nullptr;  // under lock: the run in progress
};

// Ends the handle's run in progress as `terminate` does (SIGTERM, SIGKILL
// after `grace_ms`; the run returns once nothing it started still runs);
// until `process_stop_reset`, every run started with it is refused
// (kProcessStoppedError). Callable from any thread.
void process_stop(Process_Stop* stop, i64 grace_ms = kProcessEndGraceMs);
// Lets runs with the handle start again.
void process_stop_reset(Process_Stop* stop);
// The stop of the work this thread does now (null: none): a run on the
// thread whose options name no stop of their own answers to it, so whoever
// owns that work ends every child it starts, wherever in the work it runs.
void process_set_thread_stop(Process_Stop* stop);

// Shutdown: every live child (detached ones excepted) is ended as
// `terminate` ends it, with `wait_ms` of grace, and waited for until none
// of what it owns runs (bounded: SIGKILL ends the rest soon after the
// grace). What finished runs left behind is left running. From then on
// nothing new starts ("could not start process").
void process_shutdown(i64 wait_ms = kProcessEndGraceMs);

// Whether a live process other than the runs this program has going (a
// live child and what descends from it by parent links) works in one of
// `folders` (its working folder is one of them or inside one) and `counts`
// says it does what is asked about; for questions such as whether another
// git works in a repository. What a finished run left behind (a detached
// gc) is no run's any more and counts as any other process. Reads the whole
// process table: for rare questions, never per frame. `found`, when
// given, gets the first such process: its pid and its command line.
struct Process_Found {
    i64 pid = 0;
    std::vector<std::string> args;
};
bool process_works_in(std::span<const std::string_view> folders, bool (*counts)(const Process_Member& member),
                      Process_Found* found = nullptr);

}  // namespace brenvik
