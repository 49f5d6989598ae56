// POSIX back end of the child-process runner: posix_spawn into a session of
// the child's own, one poll loop per child over its pipes and a pidfd, and the
// registry of live children that shutdown ends.
//
// Invariants: the child's pid is its process-group id; `exited` is set (under
// the record's lock) before the zombie is reaped, so a kill of the group can
// never reach a reused id; a record is in the registry exactly while it may
// still be signalled.
#include "editor/platform/process/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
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
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/arena.h"
#include "editor/platform/process/process_internal.h"

extern char** environ;

namespace brenvik {

struct Spawned {
    pid_t pid = -1;  // also the process-group id
    int exit_fd = -1;  // pidfd, or an eventfd written by the exit thread
    int in_fd = -1;
    int out_fd = -1;
    int err_fd = -1;
    int wake_fd = -1;  // spawned children and stoppable runs: an eventfd that wakes the loop for a kill deadline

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

std::once_flag g_env_once;
std::vector<std::string>* g_env = nullptr;  // the start-up environment, never freed
std::atomic<bool> g_force_exit_thread{false};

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
    Clock::time_point at = Clock::now() + grace;
    if (!c->kill_pending || at < c->kill_at) {
        c->kill_at = at;
        c->kill_pending = true;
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
    int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.finish(), envp.finish());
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

// Up to `max` bytes of a small file of /proc; empty when it cannot be read.
std::string _read_proc(const char* path, usize max) {
    std::string out;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    while (out.size() < max) {
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, max - out.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<usize>(n));
    }
    ::close(fd);
    return out;
}

// Asks the child's judge whether its silence counts now. The judge sees the
// live processes of the child's group that descend from it: a process the
// group left behind (orphaned, or escaped and back) is nothing the child
// waits on. A child that is gone or a zombie waits on nothing.
bool _silence_counts(const Spawned* c) {
    struct Found {
        pid_t pid;
        pid_t parent;
        std::string name;
        bool ours = false;
    };
    std::vector<Found> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    while (dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
        // "pid (name) state ppid pgrp ...": the name may hold blanks and
        // parentheses, so it ends at the last ')'.
        std::string stat = _read_proc(path, 512);
        usize open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat.size())
            continue;
        char state = stat[close + 2];
        long pid = 0, ppid = 0, pgrp = 0;
        if (state == 'Z' || state == 'X') continue;
        if (std::sscanf(stat.c_str(), "%ld", &pid) != 1) continue;
        if (std::sscanf(stat.c_str() + close + 3, "%ld %ld", &ppid, &pgrp) != 2) continue;
        if (pgrp != c->pid) continue;
        found.push_back({static_cast<pid_t>(pid), static_cast<pid_t>(ppid), stat.substr(open + 1, close - open - 1)});
    }
    ::closedir(proc);
    auto child = std::find_if(found.begin(), found.end(), [&](const Found& f) { return f.pid == c->pid; });
    if (child == found.end()) return false;
    std::iter_swap(found.begin(), child);
    found[0].ours = true;
    // Descent, one generation per pass; groups are a handful of processes.
    for (bool more = true; more;) {
        more = false;
        for (Found& f : found) {
            if (f.ours) continue;
            for (const Found& p : found)
                if (p.ours && p.pid == f.parent) {
                    f.ours = more = true;
                    break;
                }
        }
    }
    std::vector<std::string> lines;
    lines.reserve(found.size());
    for (const Found& f : found) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/cmdline", static_cast<long>(f.pid));
        lines.push_back(f.ours ? _read_proc(path, 65536) : std::string());
    }
    std::vector<std::string_view> words;
    std::vector<std::pair<usize, usize>> spans;  // each member's words, as offsets into `words`
    for (usize i = 0; i < found.size(); ++i) {
        usize first = words.size();
        std::string_view rest = lines[i];
        while (!rest.empty()) {
            usize nul = rest.find('\0');
            words.push_back(rest.substr(0, nul));
            if (nul == std::string_view::npos) break;
            rest.remove_prefix(nul + 1);
        }
        spans.emplace_back(first, words.size() - first);
    }
    std::vector<Process_Member> members;
    for (usize i = 0; i < found.size(); ++i) {
        if (!found[i].ours) continue;
        members.push_back({found[i].pid, found[i].parent, found[i].name,
                           std::span<const std::string_view>(words.data() + spans[i].first, spans[i].second)});
    }
    return c->stall_counts(members);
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
bool _stall_check(const Spawned* c, Stall_Watch& w, Clock::time_point now, std::optional<Clock::time_point>* deadline) {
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
        std::optional<Clock::time_point> deadline;
        bool killed = false;
        {
            std::lock_guard<std::mutex> g(c->lock);
            killed = c->killed;
            if (c->kill_pending) deadline = c->kill_at;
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
            if (c->out_fd >= 0 && _drain_done(drain[0], c->out_fd, killed, now, &deadline)) _close(c->out_fd);
            if (c->err_fd >= 0 && _drain_done(drain[1], c->err_fd, killed, now, &deadline)) _close(c->err_fd);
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
        // The grace of a terminate is over: whatever is left of the group goes,
        // the leader's zombie still holding the group id.
        bool kill_now = false;
        {
            std::lock_guard<std::mutex> g(c->lock);
            if (c->kill_pending && Clock::now() >= c->kill_at) {
                c->kill_pending = false;
                kill_now = true;
            }
        }
        if (kill_now) _signal_group(c, SIGKILL);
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

void process_init() { (void)_environ(); }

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
    if (stop) {
        std::lock_guard<std::mutex> g(stop->lock);
        stop->running = nullptr;
    }
    _close(c.wake_fd);
    Exit_Info info = _finish(&c);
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
    if (child) _signal_group(child, SIGKILL);
}

void terminate(Spawned* child, i64 grace_ms) {
    if (!child) return;
    if (grace_ms <= 0) {
        _signal_group(child, SIGKILL);
        return;
    }
    std::lock_guard<std::mutex> g(child->lock);
    _terminate_locked(child, std::chrono::milliseconds(grace_ms));
    if (child->exited) return;
    // The loop may be asleep in poll without a time-out; the descriptor stays
    // open until release, and nothing writes once the child has exited.
    u64 one = 1;
    while (::write(child->wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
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
    for (Spawned* c : reg.live) _signal_group(c, SIGTERM);
    reg.changed.wait_for(g, std::chrono::milliseconds(wait_ms), [&] { return reg.live.empty(); });
    for (Spawned* c : reg.live) _signal_group(c, SIGKILL);
}

void process_debug_force_exit_thread(bool on) { g_force_exit_thread.store(on); }

}  // namespace brenvik
