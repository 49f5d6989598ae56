// The registry of live children, which shutdown ends, and the list of the
// children this runner started, which their waiters alone reap; and the
// reaping of the processes this program adopted as their sub-reaper.
#include <signal.h>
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

// A full look for adopted zombies (when a quick one was blocked by a zombie
// that is not ours to reap) comes at most this often.
constexpr auto kSweepEvery = std::chrono::seconds(2);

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

}  // namespace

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

}  // namespace brenvik
