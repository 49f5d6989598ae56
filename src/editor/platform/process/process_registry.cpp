// The registry of live children, which shutdown ends, and the list of the
// children this runner started, which their waiters alone reap; and the
// reaping of the processes this program adopted as their sub-reaper.
#include <signal.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "editor/platform/process/process_shared.h"

namespace brenvik {
namespace runner {

Registry& _registry() {
    static Registry r;
    return r;
}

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

namespace {

// Every zombie re-parented to us, from the lists of our children.
void _sweep_adopted_all() {
    const pid_t self = ::getpid();
    std::vector<Proc_Id> zombies;
    if (std::optional<std::vector<pid_t>> children = proc_own_children()) {
        for (pid_t pid : *children)
            if (std::optional<Proc_Entry> e = proc_entry(pid); e && !e->alive()) zombies.push_back({e->pid, e->start});
    } else {
        for (const Proc_Entry& e : proc_table())
            if (e.parent == self && !e.alive()) zombies.push_back({e.pid, e.start});
    }
    _reap_adopted(zombies);
}

// SIGCHLD only says that some child of ours changed state: the handler
// wakes the reaper thread, which sweeps. Signals of one kind merge, so each
// sweep takes every zombie there is.
int g_child_event = -1;
struct sigaction g_previous_sigchld;

void _on_sigchld(int sig, siginfo_t* info, void* context) {
    const int saved = errno;
    const u64 one = 1;
    (void)!::write(g_child_event, &one, sizeof one);
    errno = saved;
    // Whoever handled it before us still hears of it.
    const struct sigaction& prev = g_previous_sigchld;
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction) prev.sa_sigaction(sig, info, context);
    } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
    }
}

void* _reaper_main(void*) {
    while (true) {
        u64 count = 0;
        const ssize_t n = ::read(g_child_event, &count, sizeof count);
        if (n < 0 && errno != EINTR) return nullptr;
        _sweep_adopted();
    }
}

std::once_flag g_reaper_started;

}  // namespace

// Reaps what was re-parented to us and has ended since. Usually one call
// that finds no zombie at all; a zombie that is not ours to reap (a child
// of ours not reaped yet by its waiter, or what another part of this
// program forked) hides the rest, which a look at our children then finds.
void _sweep_adopted() {
    while (true) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
        const pid_t pid = info.si_pid;
        if (_listed(pid)) return _sweep_adopted_all();
        std::optional<Proc_Entry> e = proc_entry(pid);
        if (!e) continue;  // reaped meanwhile
        if (e->session == ::getsid(0)) return _sweep_adopted_all();
        const Proc_Id z{pid, e->start};
        _reap_adopted({&z, 1});
        if (std::optional<Proc_Entry> again = proc_entry(pid); again && again->start == z.start)
            return _sweep_adopted_all();  // still there: not ours after all
    }
}

void _start_child_reaper() {
    std::call_once(g_reaper_started, [] {
        g_child_event = ::eventfd(0, EFD_CLOEXEC);
        if (g_child_event < 0) return;
        pthread_t thread;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        const bool started = ::pthread_create(&thread, &attr, _reaper_main, nullptr) == 0;
        pthread_attr_destroy(&attr);
        if (!started) return;
        struct sigaction action {};
        action.sa_sigaction = _on_sigchld;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
        ::sigaction(SIGCHLD, &action, &g_previous_sigchld);
    });
}

}  // namespace runner

using namespace runner;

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

bool process_works_in(std::span<const std::string_view> folders, bool (*counts)(const Process_Member& member),
                      Process_Found* found) {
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
        if (!counts(Process_Member{e.pid, e.parent, e.name, words, exe})) continue;
        if (found) *found = Process_Found{.pid = e.pid, .args = line};
        return true;
    }
    return false;
}

}  // namespace brenvik
