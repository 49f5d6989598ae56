// The end of a run: what it owns, observed in /proc from the moment its end
// begins (its tree by parent links, whatever group or session the members
// moved to, and what they re-parent to us while it is ended, known by what
// it inherited), asked to end with SIGTERM, then killed once the grace is
// over, until none of it runs.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <unordered_map>

#include "editor/platform/process/process_internal.h"
#include "editor/platform/process/process_shared.h"

namespace brenvik::runner {

void _signal_group(Spawned* c, int sig) {
    std::lock_guard<std::mutex> g(c->lock);
    c->killed = true;
    if (!c->exited) ::kill(-c->pid, sig);
}

void _terminate_locked(Spawned* c, Clock::duration grace) {
    c->killed = true;
    if (c->exited) return;
    const Clock::time_point at = Clock::now() + std::max<Clock::duration>(grace, Clock::duration::zero());
    if (!c->kill_pending || at < c->kill_at) {
        c->kill_at = at;
        c->kill_pending = true;
    }
}

// The descriptor stays open until release; nothing writes to it once the
// child is reaped.
void _wake_locked(Spawned* c) {
    if (c->exited || c->wake_fd < 0) return;
    u64 one = 1;
    while (::write(c->wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

namespace {

// While the grace of an end runs, the tree is looked at again at least this
// often, for what its members start and re-parent meanwhile.
constexpr auto kTreeLook = std::chrono::milliseconds(250);
std::atomic<i64> g_tree_look_ms{0};  // a test's own interval; 0: kTreeLook

Clock::duration _tree_look() {
    const i64 ms = g_tree_look_ms.load(std::memory_order_relaxed);
    return ms > 0 ? Clock::duration(std::chrono::milliseconds(ms)) : Clock::duration(kTreeLook);
}

bool _same(const Proc_Id& a, const Proc_Id& b) { return a.pid == b.pid && a.start == b.start; }

bool _has_id(const std::vector<Proc_Id>& ids, const Proc_Id& id) {
    return std::any_of(ids.begin(), ids.end(), [&](const Proc_Id& x) { return _same(x, id); });
}

bool _has(const std::vector<pid_t>& ids, pid_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

void _add(std::vector<pid_t>& ids, pid_t id) {
    if (!_has(ids, id)) ids.push_back(id);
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
void _wait_any_end(const Spawned* c, std::span<const Proc_Id> alive, Clock::duration wait) {
    std::vector<pollfd> fds;
    for (const Proc_Id& e : alive) {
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

// The children this runner started, which are each a run of their own.
// Taken after the table, under the gate: every child of ours the table can
// show is listed by now, one still starting included.
std::vector<pid_t> _listed_children() {
    Children& ch = _children();
    std::unique_lock<std::shared_mutex> gate(ch.gate);
    std::lock_guard<std::mutex> g(ch.lock);
    return ch.pids;
}

// The first look, before any signal: the run's tree by parent links from
// its child, and what else descends from us, which is never the run's.
void _begin(Spawned* c, const std::vector<Proc_Entry>& table) {
    Run_End& end = c->end;
    end.begun = true;
    const std::vector<usize> ours = proc_descendants(table, c->pid);
    const std::vector<usize> all = proc_descendants(table, ::getpid());
    const pid_t self = ::getpid(), own_session = ::getsid(0);
    for (usize i : ours) end.members.push_back({table[i].pid, table[i].start});
    for (usize i : all) {
        const Proc_Entry& e = table[i];
        if (e.pid == self || _has_id(end.members, {e.pid, e.start})) continue;
        end.foreign.push_back({e.pid, e.start});
        if (e.session != own_session) _add(end.foreign_sessions, e.session);
    }
}

// Whether the orphan carries the run's mark, under any descriptor number.
// Its descriptors are read once: a process never gains the mark.
bool _marked(Spawned* c, const Proc_Entry& e) {
    Run_End& end = c->end;
    if (c->mark.empty() || _has_id(end.unmarked, {e.pid, e.start})) return false;
    if (proc_holds(e.pid, c->mark)) return true;
    end.unmarked.push_back({e.pid, e.start});
    return false;
}

// Whether an orphan re-parented to us since the end began, and never seen
// as a member, came from the run, by what it inherited: a member's session
// or group (a member forked it and died before a look found it), or the
// run's mark (a member's child that made a session of its own and lost its
// parent between two looks). Nothing else is claimed: not what was seen
// when the end began without being the run's, nor a child this runner
// started (a run of its own), nor what is in this program's own session.
// Nor what carries the mark in a session where only what was not the run's
// was seen when the end began: it descends from what detached itself from
// the run before the end (a gc that went into the background), and is left
// as that is. What closed the mark and left its session and its parent
// while the run was ended is not claimed either: nothing observed tells it
// from another run's.
bool _came_from_run(Spawned* c, const Proc_Entry& e, std::span<const pid_t> listed, pid_t own_session) {
    const Run_End& end = c->end;
    if (e.session == own_session || _has_id(end.foreign, {e.pid, e.start})) return false;
    if (std::find(listed.begin(), listed.end(), e.pid) != listed.end()) return false;
    if (_has(end.sessions, e.session) || _has(end.groups, e.group)) return true;
    if (_has(end.foreign_sessions, e.session)) return false;
    return _marked(c, e);
}

struct Look {
    std::vector<Proc_Id> alive;  // the live members, the child first when it lives
    bool group_alone = true;     // nothing but members lives in the child's group
};

// Looks at the table: adds what the members started or re-parented to us,
// reaps the members that ended as our zombies, and returns the live ones.
Look _look(Spawned* c) {
    const std::vector<Proc_Entry> table = proc_table();
    const std::vector<pid_t> listed = _listed_children();
    Run_End& end = c->end;
    if (!end.begun) _begin(c, table);
    const pid_t self = ::getpid(), own_session = ::getsid(0);

    std::unordered_multimap<pid_t, usize> children;
    children.reserve(table.size());
    for (usize i = 0; i < table.size(); ++i) children.emplace(table[i].parent, i);
    std::vector<bool> in(table.size(), false);
    std::vector<usize> found;
    auto take = [&](usize i) {
        if (in[i]) return;
        in[i] = true;
        found.push_back(i);
        const Proc_Entry& e = table[i];
        if (!_has_id(end.members, {e.pid, e.start})) end.members.push_back({e.pid, e.start});
        _add(end.sessions, e.session);
        _add(end.groups, e.group);
    };
    for (usize i = 0; i < table.size(); ++i)
        if (_has_id(end.members, {table[i].pid, table[i].start})) take(i);
    // Until nothing more is found: what descends from a member, then the
    // orphans the members left, whose sessions and groups may be those of
    // members only just found.
    for (bool more = true; more;) {
        for (usize next = 0; next < found.size(); ++next) {
            auto [first, last] = children.equal_range(table[found[next]].pid);
            for (auto it = first; it != last; ++it) take(it->second);
        }
        more = false;
        for (usize i = 0; i < table.size(); ++i) {
            const Proc_Entry& e = table[i];
            if (in[i] || e.parent != self || !e.alive() || !_came_from_run(c, e, listed, own_session)) continue;
            take(i);
            more = true;
        }
    }

    Look look;
    std::vector<Proc_Id> zombies;
    for (usize i : found) {
        const Proc_Entry& e = table[i];
        if (e.alive()) look.alive.push_back({e.pid, e.start});
        else if (e.parent == self && e.pid != c->pid) zombies.push_back({e.pid, e.start});
    }
    for (usize i = 0; i < table.size(); ++i)
        if (!in[i] && table[i].group == c->pid && table[i].alive()) look.group_alone = false;
    _reap_adopted(zombies);
    return look;
}

// Signals what the look found alive: SIGTERM once to each member while the
// grace runs, SIGKILL to all of it once it is over. The child's group gets
// SIGKILL too when nothing else lives in it (its unreaped leader holds the
// group id, so it is the run's), which reaches what a member forks between
// the look and the signal; a group that holds a process that is not the
// run's (a job a hook left behind before the end) is not signalled whole.
void _signal_look(Spawned* c, const Look& look, bool kill_now) {
    Run_End& end = c->end;
    if (kill_now) {
        if (!end.killed_at) end.killed_at = Clock::now();
        if (look.group_alone) ::kill(-c->pid, SIGKILL);
        for (const Proc_Id& m : look.alive) _signal_exact(m, SIGKILL);
        return;
    }
    for (const Proc_Id& m : look.alive) {
        if (_has_id(end.termed, m)) continue;
        end.termed.push_back(m);
        _signal_exact(m, SIGTERM);
    }
}

// Whether the grace is over, and when it ends otherwise.
bool _kill_due(Spawned* c, Clock::time_point now, std::optional<Clock::time_point>* grace_end) {
    if (c->end.killed_at) return true;
    std::lock_guard<std::mutex> g(c->lock);
    // An end without a grace (never asked for so) has nothing to wait for.
    if (!c->kill_pending || now >= c->kill_at) return true;
    *grace_end = c->kill_at;
    return false;
}

}  // namespace

std::optional<Clock::time_point> _end_step(Spawned* c) {
    {
        std::lock_guard<std::mutex> g(c->lock);
        if (!c->killed) return std::nullopt;
    }
    Run_End& end = c->end;
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> grace_end;
    const bool kill_now = _kill_due(c, now, &grace_end);
    // SIGKILL goes out once when the grace ends, then with each look.
    if (!end.begun || now >= end.next_look || (kill_now && !end.killed_at)) {
        _signal_look(c, _look(c), kill_now);
        end.next_look = now + _tree_look();
    }
    return grace_end ? std::min(*grace_end, end.next_look) : end.next_look;
}

void _end_tree(Spawned* c) {
    while (true) {
        const Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> grace_end;
        const bool kill_now = _kill_due(c, now, &grace_end);
        if (kill_now && c->end.killed_at && now - *c->end.killed_at >= kTreeKillMax) return;
        const Look look = _look(c);
        if (look.alive.empty()) return;
        _signal_look(c, look, kill_now);
        const Clock::duration wait = kill_now ? kTreeKillMax - (now - *c->end.killed_at)
                                              : std::min<Clock::duration>(*grace_end - now, _tree_look());
        _wait_any_end(c, look.alive, wait);
    }
}

}  // namespace brenvik::runner

namespace brenvik {

void process_debug_tree_look(i64 ms) { runner::g_tree_look_ms.store(ms, std::memory_order_relaxed); }

}  // namespace brenvik
