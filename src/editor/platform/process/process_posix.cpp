// POSIX back end of the child-process runner: posix_spawn into a session of
// the child's own, one poll loop per child over its pipes and a pidfd, the
// registry of live children that shutdown ends, and the ending of all a
// child started (its tree, found in /proc) when we end the child.
//
// Invariants: the child's pid is its process-group id; `exited` is set (under
// the record's lock) before the zombie is reaped, so a kill of the group can
// never reach a reused id, and a child we ended is reaped only once nothing
// of its tree runs; a record is in the registry exactly while it may still
// be signalled. This program is the sub-reaper of what it starts: the
// processes re-parented to it are reaped here, and never a child of ours
// that a waiter will reap (`Children`).
#include "editor/platform/process/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/arena.h"
#include "editor/platform/process/process_internal.h"
#include "editor/platform/process/process_proc.h"

extern char** environ;

namespace brenvik {

struct Spawned {
    pid_t pid = -1;  // also the process-group id
    int exit_fd = -1;  // pidfd, or an eventfd written by the exit thread
    int in_fd = -1;
    int out_fd = -1;
    int err_fd = -1;
    int wake_fd = -1;  // spawned children and stoppable runs: an eventfd that wakes the loop for a kill deadline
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
    // What the I/O thread has seen of the child's tree (by its looks at the
    // child's silence and while ending it): still the run's once re-parented.
    std::vector<Proc_Id> seen;
    u64 start = 0;  // the child's start time; 0 until looked up
    // The folder it was started in, as given (empty: ours), and with links
    // resolved once its tree is first looked for.
    std::string dir;
    std::string real_dir;

    // _run collects into these; _spawn hands chunks to the callbacks.
    std::string* out_buf = nullptr;
    std::string* err_buf = nullptr;
    Spawn_Callbacks callbacks;

    pthread_t io_thread{};
    bool has_io_thread = false;
    pthread_t exit_thread{};
    bool has_exit_thread = false;

    std::mutex lock;
    bool killed = false;   // under lock
    bool exited = false;   // under lock
    bool stalled = false;  // under lock; ended by the stall limit
    // terminate: the group gets SIGKILL at kill_at unless the child is gone.
    bool kill_pending = false;                       // under lock
    // SIGTERM has reached the group; what of the tree left it gets it from
    // the I/O thread, which can afford to look.
    bool term_tree = false;  // under lock
    std::chrono::steady_clock::time_point kill_at;  // under lock
};

namespace {

using Clock = std::chrono::steady_clock;

// After the child exits, its pipes are read to their end. Only a pipe that is
// empty, and that nothing has written to for this long since the child's own
// output was taken, is given up on: whatever still holds it outlived the child.
constexpr auto kExitGrace = std::chrono::milliseconds(250);
// A holder that never pauses gets no more than this once the child's output
// has been taken; the pipe is then given up on, empty or not (after a kill,
// the grace is all it gets). What it wrote until then is kept.
constexpr auto kHolderMax = std::chrono::seconds(2);
// A stalled child is asked to end with SIGTERM, so git removes the lock files
// it holds; what is left of its group gets SIGKILL after this.
constexpr auto kStallGrace = std::chrono::milliseconds(kProcessEndGraceMs);
// While a child with a judge of its silence is silent, its group is looked
// at this often (a quarter of a shorter limit).
constexpr auto kStallLook = std::chrono::seconds(1);
// After SIGKILL to a tree, what still has not ended this long after (stuck
// in the kernel on a dead mount) is given up on: it runs no code of its own
// any more.
constexpr auto kTreeKillMax = std::chrono::seconds(2);
// While the grace of a tree runs, it is looked at again at least this often,
// for what its members start meanwhile and for a deadline brought forward.
constexpr auto kTreeLook = std::chrono::milliseconds(250);
// A full look for adopted zombies (when a quick one was blocked by a zombie
// that is not ours to reap) comes at most this often.
constexpr auto kSweepEvery = std::chrono::seconds(2);

struct Registry {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Spawned*> live;
    bool shutting_down = false;
};

Registry& _registry() {
    static Registry r;
    return r;
}

// The children this runner started and has not reaped yet: their waiters
// reap them, and nothing else may. A start holds the gate shared from its
// posix_spawn until its pid is listed, and a reaper of adopted processes
// holds it exclusively while it decides, so no child of ours is ever taken
// for an adopted process. Detached children's sessions are listed too: what
// they leave behind (a browser) is never a run's to end.
struct Children {
    std::shared_mutex gate;
    std::mutex lock;
    std::vector<pid_t> pids;              // under lock
    std::vector<pid_t> detached_sessions;  // under lock
    Clock::time_point last_sweep;         // under lock
};

Children& _children() {
    static Children c;
    return c;
}

bool _listed(pid_t pid) {
    Children& ch = _children();
    std::lock_guard<std::mutex> g(ch.lock);
    return std::find(ch.pids.begin(), ch.pids.end(), pid) != ch.pids.end();
}

void _unlist(pid_t pid) {
    Children& ch = _children();
    std::lock_guard<std::mutex> g(ch.lock);
    std::erase(ch.pids, pid);
}

std::once_flag g_env_once;
std::vector<std::string>* g_env = nullptr;  // the start-up environment, never freed
std::atomic<bool> g_force_exit_thread{false};
std::once_flag g_reaper_once;

// Orphans of what we start are re-parented to us, so a tree stays whole
// (and findable by parent links) whatever its members do.
void _become_reaper() {
    std::call_once(g_reaper_once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); });
}

const std::vector<std::string>& _environ() {
    std::call_once(g_env_once, [] {
        g_env = new std::vector<std::string>();
        for (char** e = environ; e && *e; ++e) g_env->emplace_back(*e);
    });
    return *g_env;
}

std::string_view _env_name(std::string_view entry) {
    usize eq = entry.find('=');
    return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

// NUL-terminated copies of texts, and the pointer array that exec wants.
struct Cstr_List {
    std::string bytes;
    std::vector<usize> offsets;
    std::vector<char*> ptrs;

    void add(std::string_view s) {
        offsets.push_back(bytes.size());
        bytes.append(s);
        bytes.push_back('\0');
    }
    char** finish() {
        ptrs.clear();
        for (usize o : offsets) ptrs.push_back(bytes.data() + o);
        ptrs.push_back(nullptr);
        return ptrs.data();
    }
};

// Overrides apply in order, so of several overrides for one name the last
// decides; an entry's name is its text before the first "=".
bool _superseded(std::span<const std::string_view> overrides, usize from, std::string_view name) {
    for (usize j = from; j < overrides.size(); ++j) {
        std::string_view o = overrides[j];
        if (!o.empty() && o[0] != '=' && _env_name(o) == name) return true;
    }
    return false;
}

void _build_env(const Process_Options& o, Cstr_List& out) {
    auto add_base = [&](std::string_view e) {
        if (e.empty() || e[0] == '=') return;
        if (_superseded(o.env, 0, _env_name(e))) return;
        out.add(e);
    };
    if (!o.env_replace.empty()) {
        for (std::string_view e : o.env_replace) add_base(e);
    } else {
        for (const std::string& e : _environ()) add_base(e);
    }
    for (usize i = 0; i < o.env.size(); ++i) {
        std::string_view e = o.env[i];
        if (e.empty() || e[0] == '=' || e.find('=') == std::string_view::npos) continue;
        if (_superseded(o.env, i + 1, _env_name(e))) continue;
        out.add(e);
    }
}

bool _is_executable_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program file: a name with "/" as given, else the first executable
// regular file among the absolute entries of the start-up PATH. Relative
// entries ("." or empty) are skipped: they would find a program inside the
// repository the child runs in.
std::string _resolve_program(std::string_view name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string_view::npos) return std::string(name);
    std::string_view path;
    bool found = false;
    for (const std::string& e : _environ())
        if (_env_name(e) == "PATH") {
            path = std::string_view(e).substr(5);
            found = true;
            break;
        }
    std::string fallback;
    if (!found) {
        char buf[256];
        usize n = ::confstr(_CS_PATH, buf, sizeof buf);
        if (n > 0 && n <= sizeof buf) fallback.assign(buf, n - 1);
        path = fallback;
    }
    while (true) {
        usize colon = path.find(':');
        std::string_view dir = path.substr(0, colon);
        if (!dir.empty() && dir[0] == '/') {
            std::string candidate(dir);
            if (candidate.back() != '/') candidate.push_back('/');
            candidate.append(name);
            if (_is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        path.remove_prefix(colon + 1);
    }
    return {};
}

void _close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Stops reading a pipe without closing it yet (see `parked_fds`).
void _park(Spawned* c, int& fd) {
    if (fd >= 0) c->parked_fds.push_back(fd);
    fd = -1;
}

void _close_parked(Spawned* c) {
    for (int& fd : c->parked_fds) _close(fd);
    c->parked_fds.clear();
}

void _set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Under the record's lock: mark the child killed and signal its group unless
// it has exited (after that its id may be reused).
void _signal_group(Spawned* c, int sig) {
    std::lock_guard<std::mutex> g(c->lock);
    c->killed = true;
    if (!c->exited) ::kill(-c->pid, sig);
}

// Under the record's lock: SIGTERM to the group now and SIGKILL at the
// deadline, unless the child has exited.
void _terminate_locked(Spawned* c, Clock::duration grace) {
    c->killed = true;
    if (c->exited) return;
    ::kill(-c->pid, SIGTERM);
    c->term_tree = true;
    Clock::time_point at = Clock::now() + grace;
    if (!c->kill_pending || at < c->kill_at) {
        c->kill_at = at;
        c->kill_pending = true;
    }
}

// Under the record's lock: wakes the child's loop (asleep in poll without a
// time-out, or waiting on its tree's grace) to look at a new deadline. The
// descriptor stays open until release; nothing writes to it once the child
// is reaped.
void _wake_locked(Spawned* c) {
    if (c->exited || c->wake_fd < 0) return;
    u64 one = 1;
    while (::write(c->wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Fallback where pidfds are missing: a thread that waits for the exit without
// reaping and then wakes the poll loop through an eventfd.
void* _exit_watch(void* arg) {
    auto* c = static_cast<Spawned*>(arg);
    siginfo_t info;
    while (::waitid(P_PID, static_cast<id_t>(c->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    u64 one = 1;
    while (::write(c->exit_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    return nullptr;
}

bool _watch_exit(Spawned* c) {
    if (!g_force_exit_thread.load()) {
        // Through syscall(): the C library header of this release lacks C linkage.
        c->exit_fd = static_cast<int>(::syscall(SYS_pidfd_open, c->pid, 0));
        if (c->exit_fd >= 0) return true;
    }
    c->exit_fd = ::eventfd(0, EFD_CLOEXEC);
    if (c->exit_fd < 0) return false;
    if (::pthread_create(&c->exit_thread, nullptr, _exit_watch, c) != 0) {
        _close(c->exit_fd);
        return false;
    }
    c->has_exit_thread = true;
    return true;
}

void _unregister(Spawned* c) {
    if (!c->registered) return;
    Registry& reg = _registry();
    {
        std::lock_guard<std::mutex> g(reg.lock);
        reg.live.erase(std::remove(reg.live.begin(), reg.live.end(), c), reg.live.end());
        c->registered = false;
    }
    reg.changed.notify_all();
}

// A started child that cannot be watched: end it and reap it here.
void _abandon(Spawned* c) {
    _signal_group(c, SIGKILL);
    _close(c->in_fd);
    _close(c->out_fd);
    _close(c->err_fd);
    {
        std::lock_guard<std::mutex> g(c->lock);
        c->exited = true;
    }
    _unregister(c);
    while (::waitpid(c->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    _unlist(c->pid);
    if (c->has_exit_thread) ::pthread_join(c->exit_thread, nullptr);
    c->has_exit_thread = false;
    _close(c->exit_fd);
}

struct Pipe_Set {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};

    void close_all() {
        for (int* p : {in, out, err}) {
            _close(p[0]);
            _close(p[1]);
        }
    }
};

// Creates the pipes, starts the child in a new session and leaves the
// parent's ends in `c`. False when anything fails; nothing is left open then.
bool _start(const Process_Options& o, Spawned* c) {
    {
        std::lock_guard<std::mutex> g(_registry().lock);
        if (_registry().shutting_down) return false;
    }
    _become_reaper();
    if (o.args.empty()) return false;
    std::string program = _resolve_program(o.args[0]);
    if (program.empty()) return false;

    Cstr_List argv;
    for (std::string_view a : o.args) argv.add(a);
    Cstr_List envp;
    _build_env(o, envp);
    std::string dir(o.dir);

    bool want_in = o.stdin.has_value() || o.keep_stdin_open;
    bool want_out = !o.detached;
    bool want_err = !o.detached && o.stderr_mode == Stderr_Mode::Pipe;
    Pipe_Set p;
    if ((want_in && ::pipe2(p.in, O_CLOEXEC) != 0) || (want_out && ::pipe2(p.out, O_CLOEXEC) != 0) ||
        (want_err && ::pipe2(p.err, O_CLOEXEC) != 0)) {
        p.close_all();
        return false;
    }
    // Best effort: past the system's limit the default room stays.
    if (want_out && o.out_pipe_bytes > 0) ::fcntl(p.out[0], F_SETPIPE_SZ, static_cast<int>(o.out_pipe_bytes));

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (want_in) posix_spawn_file_actions_adddup2(&fa, p.in[0], 0);
    else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (want_out) posix_spawn_file_actions_adddup2(&fa, p.out[1], 1);
    else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (want_err) posix_spawn_file_actions_adddup2(&fa, p.err[1], 2);
    else if (want_out && o.stderr_mode == Stderr_Mode::Merge) posix_spawn_file_actions_adddup2(&fa, 1, 2);
    else posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());

    // A session of its own: no controlling terminal (ssh fails instead of
    // prompting), and a group that kill and shutdown can end as a whole.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int rc;
    {
        Children& ch = _children();
        std::shared_lock<std::shared_mutex> gate(ch.gate);
        rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.finish(), envp.finish());
        if (rc == 0) {
            std::lock_guard<std::mutex> g(ch.lock);
            ch.pids.push_back(pid);
            if (o.detached) ch.detached_sessions.push_back(pid);
        }
    }
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    _close(p.in[0]);
    _close(p.out[1]);
    _close(p.err[1]);
    if (rc != 0) {
        p.close_all();
        return false;
    }

    c->pid = pid;
    c->in_fd = p.in[1];
    c->out_fd = p.out[0];
    c->err_fd = p.err[0];
    for (int fd : {c->in_fd, c->out_fd, c->err_fd})
        if (fd >= 0) _set_nonblocking(fd);
    c->keep_stdin_open = o.keep_stdin_open;
    c->end_group_at_exit = o.end_group_at_exit;
    c->max_output = o.max_output;
    c->gather_output = o.gather_output;
    c->stall_ms = o.stall_ms;
    c->stall_counts = o.stall_counts;
    c->dir = std::move(dir);

    if (!o.detached) {
        Registry& reg = _registry();
        std::lock_guard<std::mutex> g(reg.lock);
        reg.live.push_back(c);
        c->registered = true;
        // Shutdown began while this child was starting: it must not outlive it.
        if (reg.shutting_down) _signal_group(c, SIGKILL);
    }
    if (!_watch_exit(c)) {
        _abandon(c);
        return false;
    }
    return true;
}

// Writes to a pipe whose reader may be gone without letting SIGPIPE end this
// process, whatever its disposition: the signal is blocked on this thread
// for the call and a SIGPIPE the write raised is taken back.
ssize_t _write_quiet(int fd, const char* data, usize n) {
    sigset_t pipe_set, old_mask, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE);
    ssize_t w = ::write(fd, data, n);
    int saved = errno;
    if (w < 0 && saved == EPIPE && !was_pending) {
        timespec zero{};
        while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    errno = saved;
    return w;
}

void _feed(Spawned* c) {
    usize left = c->input.size() - c->input_pos;
    if (left > 0) {
        ssize_t w = _write_quiet(c->in_fd, c->input.data() + c->input_pos, std::min(left, kProcessFeedPiece));
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN) return;
            _close(c->in_fd);  // the child stopped reading (EPIPE) or the pipe broke
            return;
        }
        if (w == 0) {
            _close(c->in_fd);
            return;
        }
        c->input_pos += static_cast<usize>(w);
    }
    if (c->input_pos == c->input.size() && !c->keep_stdin_open) _close(c->in_fd);
}

void _deliver(Spawned* c, int stream, std::string_view chunk) {
    std::string* buf = stream == 0 ? c->out_buf : c->err_buf;
    if (buf) {
        buf->append(chunk);
        return;
    }
    auto fn = stream == 0 ? c->callbacks.on_stdout : c->callbacks.on_stderr;
    if (fn) fn(c->callbacks.user, chunk);
}

// Reads one chunk and returns its size; 0 when nothing came (the pipe may
// have ended and been closed).
usize _read_stream(Spawned* c, int stream, char* buf) {
    int& fd = stream == 0 ? c->out_fd : c->err_fd;
    ssize_t n = ::read(fd, buf, kProcessChunk);
    if (n < 0) {
        if (errno != EINTR && errno != EAGAIN) _close(fd);
        return 0;
    }
    if (n == 0) {
        _close(fd);
        return 0;
    }
    _deliver(c, stream, std::string_view(buf, static_cast<usize>(n)));
    if (stream == 0 && c->max_output > 0) {
        c->out_total += n;
        if (c->out_total > c->max_output) {
            _signal_group(c, SIGKILL);
            _close(fd);  // keep no more than the chunk that crossed the limit
        }
    }
    if (stream == 0 && c->gather_output && static_cast<usize>(n) < kProcessChunk)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return static_cast<usize>(n);
}

// Bytes waiting in a pipe; nullopt when that cannot be told.
std::optional<usize> _pending(int fd) {
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0 || n < 0) return std::nullopt;
    return static_cast<usize>(n);
}

// One output pipe after the child's exit. Everything the child wrote was in
// the pipe by then (`owed`): that is read whatever it takes. Later bytes come
// from something that outlived the child; they are read while they keep
// coming, and the pipe is given up on once it is empty and has been quiet
// for the grace.
struct Pipe_Drain {
    usize owed = 0;
    Clock::time_point quiet_from;  // the last read, or the exit
    Clock::time_point settled_at;  // when `owed` was read
};

void _drain_start(Pipe_Drain& d, int fd, Clock::time_point now) {
    // A pipe whose content cannot be told (never so on Linux) owes nothing
    // and is judged by the grace alone.
    d.owed = fd >= 0 ? _pending(fd).value_or(0) : 0;
    d.quiet_from = now;
    d.settled_at = now;
}

void _drain_read(Pipe_Drain& d, usize got, Clock::time_point now) {
    if (got == 0) return;
    d.quiet_from = now;
    if (d.owed == 0) return;
    d.owed -= std::min(d.owed, got);
    if (d.owed == 0) d.settled_at = now;
}

// Whether the pipe may be given up on now, and otherwise when to look again.
bool _drain_done(const Pipe_Drain& d, int fd, bool killed, Clock::time_point now,
                 std::optional<Clock::time_point>* next) {
    if (d.owed > 0) return false;  // it has data: the poll does not sleep
    Clock::time_point quiet_end = d.quiet_from + kExitGrace;
    // A killed run is not complete whatever comes: its holders get the grace.
    Clock::time_point hold_end = d.settled_at + (killed ? Clock::duration(kExitGrace) : Clock::duration(kHolderMax));
    // The holder's time is up, empty pipe or not: one that writes without
    // pause would otherwise keep the run going for as long as it lives.
    if (now >= hold_end) return true;
    bool empty = _pending(fd).value_or(0) == 0;
    if (empty && now >= quiet_end) return true;
    Clock::time_point at = std::min(quiet_end, hold_end);
    if (at <= now) at = now + std::chrono::milliseconds(10);  // not empty yet: it will be read
    if (!*next || at < **next) *next = at;
    return false;
}

// Remembers what the run's tree holds now: once re-parented to us, a
// process it saw is still the run's.
void _remember(Spawned* c, const std::vector<Proc_Entry>& table, std::span<const usize> members) {
    for (usize i : members) {
        const Proc_Id id{table[i].pid, table[i].start};
        if (std::none_of(c->seen.begin(), c->seen.end(),
                         [&](const Proc_Id& s) { return s.pid == id.pid && s.start == id.start; }))
            c->seen.push_back(id);
    }
}

// Asks the child's judge whether its silence counts now. The judge sees the
// live processes that descend from the child, whatever group or session
// they moved to (a hook under `timeout` or `setsid` is still what the child
// waits on), each with its program file, so a script that runs the real
// program is told from it. A process the child left behind (re-parented to
// us) is nothing the child waits on. A child that is gone or a zombie waits
// on nothing.
bool _silence_counts(Spawned* c) {
    const std::vector<Proc_Entry> table = proc_table();
    const std::vector<usize> found = proc_descendants(table, c->pid);
    if (found.empty() || table[found[0]].pid != c->pid) return false;
    _remember(c, table, found);
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> exes;
    lines.reserve(found.size());
    exes.reserve(found.size());
    for (usize i : found) {
        lines.push_back(proc_args(table[i].pid));
        exes.push_back(proc_link(table[i].pid, "exe"));
    }
    std::vector<std::vector<std::string_view>> words(found.size());
    std::vector<Process_Member> members;
    members.reserve(found.size());
    for (usize k = 0; k < found.size(); ++k) {
        words[k].assign(lines[k].begin(), lines[k].end());
        const Proc_Entry& e = table[found[k]];
        members.push_back({e.pid, e.parent, e.name, words[k], exes[k]});
    }
    return c->stall_counts(members);
}

// ---- ending a tree ----------------------------------------------------------

// Reaps the listed zombies this program adopted. Under the gate, so that no
// child of ours starts meanwhile; each is looked at again (still our zombie,
// the same process, not a child a waiter of ours will reap, not of our own
// session, where what another part of this program forked would be) just
// before it is reaped.
void _reap_adopted(std::span<const Proc_Id> zombies) {
    if (zombies.empty()) return;
    const pid_t self = ::getpid(), own_session = ::getsid(0);
    std::unique_lock<std::shared_mutex> gate(_children().gate);
    for (const Proc_Id& z : zombies) {
        if (_listed(z.pid)) continue;
        std::optional<Proc_Entry> e = proc_entry(z.pid);
        if (!e || e->start != z.start || e->parent != self || e->alive() || e->session == own_session) continue;
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(z.pid), &info, WEXITED | WNOHANG) < 0 && errno == EINTR) {
        }
    }
}

// Every zombie re-parented to us, from a full look at the table; at most
// every kSweepEvery.
void _sweep_adopted_all() {
    Children& ch = _children();
    {
        std::lock_guard<std::mutex> g(ch.lock);
        const Clock::time_point now = Clock::now();
        if (ch.last_sweep != Clock::time_point() && now - ch.last_sweep < kSweepEvery) return;
        ch.last_sweep = now;
    }
    const pid_t self = ::getpid();
    std::vector<Proc_Id> zombies;
    for (const Proc_Entry& e : proc_table())
        if (e.parent == self && !e.alive()) zombies.push_back({e.pid, e.start});
    _reap_adopted(zombies);
}

// Reaps what was re-parented to us and has ended since. Usually one call
// that finds no zombie at all; a zombie that is not ours to reap (a child
// of ours not reaped yet by its waiter, or what another part of this
// program forked) hides the rest, which a full look then finds.
void _sweep_adopted() {
    for (int i = 0; i < 16; ++i) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
        const pid_t pid = info.si_pid;
        if (_listed(pid)) return;  // its waiter reaps it, and looks again when it has
        std::optional<Proc_Entry> e = proc_entry(pid);
        if (!e) continue;  // reaped meanwhile
        if (e->session == ::getsid(0)) return _sweep_adopted_all();
        const Proc_Id z{pid, e->start};
        _reap_adopted({&z, 1});
        if (proc_entry(pid)) return _sweep_adopted_all();  // still there: not ours after all
    }
}

// Signals exactly the process seen, not one that took its pid since.
void _signal_exact(const Proc_Id& id, int sig) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, id.pid, 0));
    if (fd < 0 && errno != ENOSYS) return;  // gone
    std::optional<Proc_Entry> e = proc_entry(id.pid);
    if (e && e->start == id.start) {
        if (fd >= 0) ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0);
        else ::kill(id.pid, sig);
    }
    if (fd >= 0) ::close(fd);
}

// Waits until one of the processes ends, `wait` passes or the child's
// wake-up descriptor is written (a deadline brought forward).
void _wait_any_end(const Spawned* c, std::span<const Proc_Entry> alive, Clock::duration wait) {
    std::vector<pollfd> fds;
    for (const Proc_Entry& e : alive) {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, e.pid, 0));
        if (fd < 0) {
            if (errno == ENOSYS) break;
            wait = Clock::duration::zero();  // gone already
            continue;
        }
        fds.push_back({fd, POLLIN, 0});
    }
    const usize pidfds = fds.size();
    if (c->wake_fd >= 0) fds.push_back({c->wake_fd, POLLIN, 0});
    // Without pidfds the look comes back soon instead.
    if (pidfds < alive.size() && wait > std::chrono::milliseconds(20)) wait = std::chrono::milliseconds(20);
    const int ms = static_cast<int>(std::max<i64>(std::chrono::ceil<std::chrono::milliseconds>(wait).count(), 0));
    int r;
    while ((r = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), ms)) < 0 && errno == EINTR) {
    }
    if (r > 0 && c->wake_fd >= 0 && fds.back().revents) {
        u64 count = 0;
        while (::read(c->wake_fd, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }
    for (usize i = 0; i < pidfds; ++i) ::close(fds[i].fd);
}

// The live members of the child's tree now (the child itself is not among
// them); the zombies of it that were re-parented to us are reaped on the way.
std::vector<Proc_Entry> _tree_alive(Spawned* c) {
    if (c->start == 0) {
        std::optional<Proc_Entry> root = proc_entry(c->pid);
        c->start = root ? root->start : 0;
    }
    const std::vector<Proc_Entry> table = proc_table();
    std::vector<pid_t> others;
    {
        // Taken after the table, under the gate: every child of ours the
        // table can show is listed by now.
        Children& ch = _children();
        std::unique_lock<std::shared_mutex> gate(ch.gate);
        std::lock_guard<std::mutex> g(ch.lock);
        for (pid_t p : ch.pids)
            if (p != c->pid) others.push_back(p);
        // A detached child's session lives on while anything is in it.
        std::erase_if(ch.detached_sessions, [&](pid_t session) {
            return std::none_of(table.begin(), table.end(), [&](const Proc_Entry& e) { return e.session == session; });
        });
        others.insert(others.end(), ch.detached_sessions.begin(), ch.detached_sessions.end());
    }
    if (c->real_dir.empty()) {
        char* real = ::realpath(c->dir.empty() ? "." : c->dir.c_str(), nullptr);
        if (real) c->real_dir = real;
        std::free(real);
    }
    const std::vector<usize> members =
        proc_tree(table, Proc_Run{.root = c->pid, .root_start = c->start, .dir = c->real_dir, .seen = c->seen, .others = others});
    _remember(c, table, members);
    const pid_t self = ::getpid();
    std::vector<Proc_Entry> alive;
    std::vector<Proc_Id> zombies;
    for (usize i : members) {
        const Proc_Entry& e = table[i];
        if (e.alive()) alive.push_back(e);
        else if (e.parent == self) zombies.push_back({e.pid, e.start});
    }
    _reap_adopted(zombies);
    return alive;
}

// SIGKILL to the child's group and to every live member of its tree.
// The child's unreaped zombie holds the group id, so the group is ours.
void _kill_tree(Spawned* c) {
    ::kill(-c->pid, SIGKILL);
    for (const Proc_Entry& e : _tree_alive(c)) _signal_exact({e.pid, e.start}, SIGKILL);
}

// After SIGTERM to the group: the members of the tree outside it (a hook
// under `timeout` or in a session of its own) get the same chance to clean
// up before the grace ends.
void _term_tree(Spawned* c) {
    for (const Proc_Entry& e : _tree_alive(c))
        if (e.group != c->pid) _signal_exact({e.pid, e.start}, SIGTERM);
}

// Takes the request to send SIGTERM to the rest of the tree.
bool _take_term_tree(Spawned* c) {
    std::lock_guard<std::mutex> g(c->lock);
    return std::exchange(c->term_tree, false);
}

// After a child we ended has exited, what it started is ended too, wherever
// it moved: the rest of the child's grace first (a hook that ignores
// SIGTERM, or was never sent it in a group of its own), then SIGKILL to all
// of it, looked at again until nothing lives (what a member started before
// it died included).
void _end_tree(Spawned* c) {
    if (_take_term_tree(c)) _term_tree(c);
    std::optional<Clock::time_point> killed_at;
    while (true) {
        const std::vector<Proc_Entry> alive = _tree_alive(c);
        if (alive.empty()) return;
        Clock::time_point deadline;
        const Clock::time_point now = Clock::now();
        {
            std::lock_guard<std::mutex> g(c->lock);
            deadline = c->kill_pending ? c->kill_at : now;
        }
        if (now < deadline) {
            _wait_any_end(c, alive, std::min<Clock::duration>(deadline - now, kTreeLook));
            continue;
        }
        if (!killed_at) killed_at = now;
        else if (now - *killed_at >= kTreeKillMax) return;
        {
            std::lock_guard<std::mutex> g(c->lock);
            c->kill_pending = false;
        }
        ::kill(-c->pid, SIGKILL);
        for (const Proc_Entry& e : alive) _signal_exact({e.pid, e.start}, SIGKILL);
        _wait_any_end(c, alive, kTreeKillMax - (now - *killed_at));
    }
}
// The silence of a child with a stall limit. Without a judge all of it
// counts; with one, a stretch between two looks at the group counts only
// when both looks found it doing nothing but what the judge counts.
struct Stall_Watch {
    Clock::duration limit{};
    Clock::duration look_every{};
    Clock::time_point last_output;
    Clock::duration counted{};  // judged silence since the last output
    Clock::time_point looked_at;
    bool counting = false;  // the last look counted

    void heard(Clock::time_point now) {
        last_output = looked_at = now;
        counted = Clock::duration::zero();
        counting = false;
    }
};

// Whether the child has stalled by now; otherwise moves `deadline` to when
// to look again.
bool _stall_check(Spawned* c, Stall_Watch& w, Clock::time_point now, std::optional<Clock::time_point>* deadline) {
    Clock::time_point at;
    if (!c->stall_counts) {
        at = w.last_output + w.limit;
        if (now >= at) return true;
    } else {
        at = w.looked_at + w.look_every;
        if (now >= at) {
            bool counts = _silence_counts(c);
            now = Clock::now();
            if (counts && w.counting) w.counted += now - w.looked_at;
            w.counting = counts;
            w.looked_at = now;
            if (w.counted >= w.limit) return true;
            at = now + w.look_every;
        }
    }
    if (!*deadline || at < **deadline) *deadline = at;
    return false;
}

// The one loop of a child's life: feed its input, read its output, notice its
// exit, and read what the child left in its pipes. Returns once the child has
// exited and its output has been taken.
void _pump(Spawned* c) {
    char buf[kProcessChunk];
    if (c->in_fd >= 0 && c->input.empty() && !c->keep_stdin_open) _close(c->in_fd);
    bool exit_seen = false;
    Pipe_Drain drain[2];
    Stall_Watch stall;
    stall.limit = std::chrono::milliseconds(c->stall_ms);
    stall.look_every = std::max<Clock::duration>(std::min<Clock::duration>(kStallLook, stall.limit / 4),
                                                 std::chrono::milliseconds(1));
    stall.heard(Clock::now());  // silence counts from the start
    while (true) {
        if (!exit_seen && _take_term_tree(c)) _term_tree(c);
        std::optional<Clock::time_point> deadline;
        bool killed = false;
        {
            std::lock_guard<std::mutex> g(c->lock);
            killed = c->killed;
            if (c->kill_pending && !exit_seen) deadline = c->kill_at;
        }
        // Silent for the whole limit: stalled. Ended like a terminate,
        // whose deadline the next pass sleeps to.
        if (!exit_seen && !killed && c->stall_ms > 0 && _stall_check(c, stall, Clock::now(), &deadline)) {
            std::lock_guard<std::mutex> g(c->lock);
            if (!c->killed) {
                c->stalled = true;
                _terminate_locked(c, kStallGrace);
            }
            continue;
        }
        if (exit_seen) {
            // Checked on every pass, not only on a quiet poll: a holder that
            // keeps writing must not keep the run alive for ever.
            Clock::time_point now = Clock::now();
            if (c->out_fd >= 0 && _drain_done(drain[0], c->out_fd, killed, now, &deadline)) _park(c, c->out_fd);
            if (c->err_fd >= 0 && _drain_done(drain[1], c->err_fd, killed, now, &deadline)) _park(c, c->err_fd);
            if (c->out_fd < 0 && c->err_fd < 0) break;
        }
        pollfd fds[5];
        int n = 0, i_out = -1, i_err = -1, i_in = -1, i_exit = -1, i_wake = -1;
        if (c->out_fd >= 0) {
            i_out = n;
            fds[n++] = {c->out_fd, POLLIN, 0};
        }
        if (c->err_fd >= 0) {
            i_err = n;
            fds[n++] = {c->err_fd, POLLIN, 0};
        }
        if (c->in_fd >= 0 && c->input_pos < c->input.size()) {
            i_in = n;
            fds[n++] = {c->in_fd, POLLOUT, 0};
        }
        if (!exit_seen) {
            i_exit = n;
            fds[n++] = {c->exit_fd, POLLIN, 0};
        }
        if (c->wake_fd >= 0) {
            i_wake = n;
            fds[n++] = {c->wake_fd, POLLIN, 0};
        }
        int timeout = -1;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            timeout = static_cast<int>(std::max<decltype(left)>(left, 0));
        }
        int r = ::poll(fds, static_cast<nfds_t>(n), timeout);
        if (r < 0) {
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (r > 0 && i_wake >= 0 && fds[i_wake].revents) {
            u64 count = 0;
            while (::read(c->wake_fd, &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        // The grace of a terminate is over: whatever is left of the tree goes.
        // Only while the child runs: once it has exited, the rest of its tree
        // is ended before it is reaped (`_end_tree`).
        bool kill_now = false;
        {
            std::lock_guard<std::mutex> g(c->lock);
            if (c->kill_pending && Clock::now() >= c->kill_at && !exit_seen) {
                c->kill_pending = false;
                kill_now = true;
            }
        }
        if (kill_now) _kill_tree(c);
        if (r > 0) {
            Clock::time_point now = Clock::now();
            for (int stream : {0, 1}) {
                int index = stream == 0 ? i_out : i_err;
                if (index < 0 || !fds[index].revents) continue;
                usize got = _read_stream(c, stream, buf);
                _drain_read(drain[stream], got, now);
                if (got > 0) stall.heard(now);
            }
            if (i_in >= 0 && fds[i_in].revents && c->in_fd >= 0) _feed(c);
            // Taken after this pass's reads: what is in the pipes now is all
            // the child wrote that has not been read yet.
            if (i_exit >= 0 && fds[i_exit].revents) {
                exit_seen = true;
                now = Clock::now();
                _drain_start(drain[0], c->out_fd, now);
                _drain_start(drain[1], c->err_fd, now);
            }
        }
    }
}

struct Exit_Info {
    i64 code = -1;
    bool ok = false;
    bool killed = false;
    bool stalled = false;
};

// Marks the child exited, takes it off the registry, reaps it and frees its
// descriptors.
Exit_Info _finish(Spawned* c) {
    _close(c->in_fd);
    _close(c->out_fd);
    _close(c->err_fd);
    bool ended_by_us;
    {
        std::lock_guard<std::mutex> g(c->lock);
        ended_by_us = c->killed;
    }
    // Ended by us: the run is over only once nothing it started runs.
    if (ended_by_us) _end_tree(c);
    _close_parked(c);
    Exit_Info info;
    {
        std::lock_guard<std::mutex> g(c->lock);
        info.killed = c->killed;
        info.stalled = c->stalled;
        // The unreaped leader still holds the group id, so this reaches only
        // what the child left behind.
        if (c->end_group_at_exit) ::kill(-c->pid, SIGKILL);
        c->exited = true;
    }
    _unregister(c);
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(c->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    _unlist(c->pid);
    _sweep_adopted();
    if (c->has_exit_thread) ::pthread_join(c->exit_thread, nullptr);
    c->has_exit_thread = false;
    _close(c->exit_fd);
    bool known = false;
    if (r == c->pid) {
        if (WIFEXITED(status)) {
            info.code = WEXITSTATUS(status);
            known = true;
        } else if (WIFSIGNALED(status)) {
            info.code = info.killed ? 1 : 128 + WTERMSIG(status);
            known = true;
        }
    }
    info.ok = known && info.code == 0 && !info.killed;
    return info;
}

void* _io_main(void* arg) {
    auto* c = static_cast<Spawned*>(arg);
    _pump(c);
    Exit_Info info = _finish(c);
    if (c->callbacks.on_exit) c->callbacks.on_exit(c->callbacks.user, info.code, info.ok);
    return nullptr;
}

}  // namespace

std::string_view to_text(Stderr_Mode mode) {
    switch (mode) {
        case Stderr_Mode::Pipe: return "Pipe";
        case Stderr_Mode::Merge: return "Merge";
        case Stderr_Mode::Discard: return "Discard";
    }
    return "?";
}

void process_init() {
    (void)_environ();
    _become_reaper();
}

std::string process_program_path(std::string_view name) { return _resolve_program(name); }

namespace {
thread_local Process_Stop* t_thread_stop = nullptr;
}  // namespace

void process_set_thread_stop(Process_Stop* stop) { t_thread_stop = stop; }

Process_Result _run(const Process_Options& options, std::pmr::memory_resource* mem) {
    Process_Result result;
    std::string out, err;
    out.reserve(65536);
    err.reserve(1024);
    Spawned c;
    c.out_buf = &out;
    c.err_buf = &err;
    if (options.stdin) c.input = *options.stdin;
    Process_Stop* stop = options.stop ? options.stop : t_thread_stop;
    if (stop) {
        // A stop's terminate wakes the loop through this.
        c.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::lock_guard<std::mutex> g(stop->lock);
        if (stop->asked || c.wake_fd < 0) {
            _close(c.wake_fd);
            result.error = stop->asked ? kProcessStoppedError : kProcessStartError;
            return result;
        }
    }
    if (!_start(options, &c)) {
        _close(c.wake_fd);
        result.error = kProcessStartError;
        return result;
    }
    if (stop) {
        // Asked while it started: it ends at once, cleaning up as it goes.
        std::lock_guard<std::mutex> g(stop->lock);
        if (stop->asked) terminate(&c, kProcessEndGraceMs);
        else stop->running = &c;
    }
    _pump(&c);
    // Stoppable until the end: a stop while the tree of an ended run is being
    // ended brings its SIGKILL forward.
    Exit_Info info = _finish(&c);
    if (stop) {
        std::lock_guard<std::mutex> g(stop->lock);
        stop->running = nullptr;
    }
    _close(c.wake_fd);
    result.started = true;
    result.exit_code = info.code;
    result.killed = info.killed;
    result.stalled = info.stalled;
    result.ok = info.ok;
    result.stdout = arena_copy(mem, out);
    result.stderr = arena_copy(mem, err);
    return result;
}

Spawned* _spawn(const Process_Options& options, const Spawn_Callbacks& callbacks) {
    auto* c = new Spawned;
    c->callbacks = callbacks;
    if (options.stdin) {
        c->input_copy.assign(*options.stdin);
        c->input = c->input_copy;
    }
    c->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (c->wake_fd < 0 || !_start(options, c)) {
        _close(c->wake_fd);
        delete c;
        return nullptr;
    }
    if (::pthread_create(&c->io_thread, nullptr, _io_main, c) != 0) {
        _abandon(c);
        _close(c->wake_fd);
        delete c;
        return nullptr;
    }
    c->has_io_thread = true;
    return c;
}

void kill(Spawned* child) {
    if (!child) return;
    std::lock_guard<std::mutex> g(child->lock);
    child->killed = true;
    if (child->exited) return;
    ::kill(-child->pid, SIGKILL);
    // The rest of the tree goes as soon as the child's loop, or the end of
    // its tree, looks: a grace still running (a terminate before) is over.
    child->kill_at = Clock::now();
    child->kill_pending = true;
    _wake_locked(child);
}

void terminate(Spawned* child, i64 grace_ms) {
    if (!child) return;
    if (grace_ms <= 0) return kill(child);
    std::lock_guard<std::mutex> g(child->lock);
    _terminate_locked(child, std::chrono::milliseconds(grace_ms));
    _wake_locked(child);
}

bool process_stalled(Spawned* child) {
    if (!child) return false;
    std::lock_guard<std::mutex> g(child->lock);
    return child->stalled;
}

void release(Spawned* child) {
    if (!child) return;
    assert(!child->has_io_thread || !::pthread_equal(child->io_thread, ::pthread_self()));
    if (child->has_io_thread) ::pthread_join(child->io_thread, nullptr);
    _close(child->wake_fd);
    delete child;
}

void process_stop(Process_Stop* stop, i64 grace_ms) {
    if (!stop) return;
    std::lock_guard<std::mutex> g(stop->lock);
    stop->asked = true;
    if (stop->running) terminate(stop->running, grace_ms);
}

void process_stop_reset(Process_Stop* stop) {
    if (!stop) return;
    std::lock_guard<std::mutex> g(stop->lock);
    stop->asked = false;
}

void process_shutdown(i64 wait_ms) {
    Registry& reg = _registry();
    std::unique_lock<std::mutex> g(reg.lock);
    reg.shutting_down = true;
    const auto grace = std::chrono::milliseconds(std::max<i64>(wait_ms, 0));
    for (Spawned* c : reg.live) {
        std::lock_guard<std::mutex> cg(c->lock);
        _terminate_locked(c, grace);
        _wake_locked(c);
    }
    auto all_done = [&] { return reg.live.empty(); };
    if (reg.changed.wait_for(g, grace, all_done)) return;
    // A run that cannot be woken sleeps until its child exits: the group is
    // killed from here, and every run then ends the rest of its tree at once.
    for (Spawned* c : reg.live) kill(c);
    reg.changed.wait_for(g, kExitGrace + kTreeKillMax + std::chrono::seconds(1), all_done);
}

bool process_works_in(std::span<const std::string_view> folders, bool (*counts)(const Process_Member& member)) {
    const std::vector<Proc_Entry> table = proc_table();
    // What our own children run is ours to know of without looking.
    std::vector<bool> ours(table.size(), false);
    std::vector<pid_t> children;
    {
        Children& ch = _children();
        std::lock_guard<std::mutex> g(ch.lock);
        children = ch.pids;
    }
    for (pid_t child : children)
        for (usize i : proc_descendants(table, child)) ours[i] = true;
    auto inside = [&](std::string_view dir) {
        return std::any_of(folders.begin(), folders.end(), [&](std::string_view f) { return proc_dir_inside(dir, f); });
    };
    const pid_t self = ::getpid();
    for (usize i = 0; i < table.size(); ++i) {
        const Proc_Entry& e = table[i];
        if (ours[i] || !e.alive() || e.pid == self) continue;
        const std::string dir = proc_link(e.pid, "cwd");  // empty for another user's process
        if (dir.empty() || !inside(dir)) continue;
        const std::string exe = proc_link(e.pid, "exe");
        const std::vector<std::string> line = proc_args(e.pid);
        const std::vector<std::string_view> words(line.begin(), line.end());
        if (counts(Process_Member{e.pid, e.parent, e.name, words, exe})) return true;
    }
    return false;
}

void process_debug_force_exit_thread(bool on) { g_force_exit_thread.store(on); }

}  // namespace brenvik
