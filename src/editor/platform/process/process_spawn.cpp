// Starting a child: the environment it gets, the program file it runs,
// and posix_spawn into a session of its own with its pipes and the run's
// mark, then the watch on its exit (a pidfd, or a waiting thread where
// there is none).
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "editor/platform/process/process_internal.h"
#include "editor/platform/process/process_shared.h"

extern char** environ;

namespace brenvik {
namespace runner {
namespace {

std::once_flag g_env_once;
std::vector<std::string>* g_env = nullptr;  // the start-up environment, never freed
std::atomic<bool> g_force_exit_thread{false};
std::once_flag g_reaper_once;

}  // namespace

void _become_reaper() {
    std::call_once(g_reaper_once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); });
    _start_child_reaper();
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

namespace {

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

}  // namespace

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
    int mark = -1;  // the read end of the run's mark; its write end is closed at once

    void close_all() {
        for (int* p : {in, out, err}) {
            _close(p[0]);
            _close(p[1]);
        }
        _close(mark);
    }
};

namespace {

// The run's mark (see kProcessMarkFd): a pipe nobody can write to, as only
// its read end is kept. False where it cannot be had; the run then goes
// without one.
bool _make_mark(int* fd, std::string* link) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur <= static_cast<rlim_t>(kProcessMarkFd)) return false;
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    ::close(p[1]);
    struct stat st;
    if (::fstat(p[0], &st) != 0) {
        ::close(p[0]);
        return false;
    }
    *fd = p[0];
    *link = "pipe:[" + std::to_string(st.st_ino) + "]";
    return true;
}

}  // namespace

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
    std::string mark;
    if ((want_in && ::pipe2(p.in, O_CLOEXEC) != 0) || (want_out && ::pipe2(p.out, O_CLOEXEC) != 0) ||
        (want_err && ::pipe2(p.err, O_CLOEXEC) != 0)) {
        p.close_all();
        return false;
    }
    // What a detached child starts is never a run's to end: it needs no mark.
    if (!o.detached) _make_mark(&p.mark, &mark);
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
    if (p.mark >= 0) {
        // Everything but the standard three and the mark is closed, in one
        // close of a range: the mark waits at 3 while the rest goes. A
        // descriptor made by dup2 never closes on exec.
        posix_spawn_file_actions_adddup2(&fa, p.mark, 3);
        posix_spawn_file_actions_addclosefrom_np(&fa, 4);
        posix_spawn_file_actions_adddup2(&fa, 3, kProcessMarkFd);
        posix_spawn_file_actions_addclose(&fa, 3);
    } else {
        posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    }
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
    c->mark_fd = p.mark;
    c->mark = std::move(mark);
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
        if (reg.shutting_down) {
            std::lock_guard<std::mutex> cg(c->lock);
            _terminate_locked(c, Clock::duration::zero());
        }
    }
    if (!_watch_exit(c)) {
        _abandon(c);
        _close(c->mark_fd);
        return false;
    }
    return true;
}

}  // namespace runner

using namespace runner;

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

void process_debug_force_exit_thread(bool on) { g_force_exit_thread.store(on); }

}  // namespace brenvik
