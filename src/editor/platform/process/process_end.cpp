// The process tree of a run and its end: what a run started, found in
// /proc whatever group or session it moved to, asked to end with SIGTERM,
// then killed once its grace is over, until nothing of it runs.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include "editor/platform/process/process_shared.h"

namespace brenvik::runner {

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

namespace {

// While the grace of a tree runs, it is looked at again at least this often,
// for what its members start meanwhile and for a deadline brought forward.
constexpr auto kTreeLook = std::chrono::milliseconds(250);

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

}  // namespace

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

}  // namespace brenvik::runner
