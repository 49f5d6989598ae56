// Reading a child's output (the pump): one poll loop per child over its
// pipes, its exit and a wake-up descriptor; it feeds the input, reads the
// output to its end after the exit, and watches the stall limit.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

#include "editor/platform/process/process_shared.h"

namespace brenvik::runner {
namespace {

// A holder that never pauses gets no more than this once the child's output
// has been taken; the pipe is then given up on, empty or not (after a kill,
// the grace is all it gets). What it wrote until then is kept.
constexpr auto kHolderMax = std::chrono::seconds(2);
// A stalled child is asked to end with SIGTERM, so git removes the lock files
// it holds; what is left of it gets SIGKILL after this.
constexpr auto kStallGrace = std::chrono::milliseconds(kProcessEndGraceMs);
// While a child with a judge of its silence is silent, its group is looked
// at this often (a quarter of a shorter limit).
constexpr auto kStallLook = std::chrono::seconds(1);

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
            {
                std::lock_guard<std::mutex> g(c->lock);
                _terminate_locked(c, Clock::duration::zero());
            }
            // Killed before the pipe closes, so it does not die writing to it.
            _end_step(c);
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

}  // namespace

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
        // Asked to end: the end begins, or its next look is due.
        std::optional<Clock::time_point> deadline;
        if (!exit_seen) deadline = _end_step(c);
        bool killed = false;
        {
            std::lock_guard<std::mutex> g(c->lock);
            killed = c->killed;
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

}  // namespace brenvik::runner
