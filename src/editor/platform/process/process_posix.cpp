// POSIX back end of the child-process runner: the life of one run, from its
// start through the loop that reads it to its exit and reaping, and the
// calls that start, end and free runs. Its parts: process_spawn.cpp starts a
// child, process_pump.cpp reads it, process_end.cpp ends its tree,
// process_registry.cpp lists live runs and reaps what we adopted.
//
// Invariants: the child's pid is its process-group id; `exited` is set (under
// the record's lock) before the zombie is reaped, so a kill of the group can
// never reach a reused id, and a child we ended is reaped only once nothing
// of its tree runs; a record is in the registry exactly while it may still
// be signalled; only the I/O thread signals what a run owns, after the
// look that begins its end; a run's mark stays open as long as its record,
// so no other pipe takes its inode while its end may still ask about it.
// This program is the sub-reaper of what it starts: the processes
// re-parented to it are reaped as they end, and never a child of ours that
// a waiter will reap (`Children`).
#include "editor/platform/process/process.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>

#include <cassert>
#include <cerrno>
#include <mutex>
#include <string>

#include "core/arena.h"
#include "editor/platform/process/process_shared.h"

namespace brenvik {
namespace runner {
namespace {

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
    // Ended by us: the run is over only once none of what it owns runs.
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
}  // namespace runner

using namespace runner;

namespace {
thread_local Process_Stop* t_thread_stop = nullptr;
}  // namespace

void process_set_thread_stop(Process_Stop* stop) { t_thread_stop = stop; }

Process_Result _run(const Process_Options& options, std::pmr::memory_resource* mem) {
    Process_Result result;
    std::string out, err;
    if (!options.on_stdout) out.reserve(65536);
    err.reserve(1024);
    Spawned c;
    c.out_buf = &out;
    c.err_buf = &err;
    if (options.on_stdout) {
        c.out_buf = nullptr;
        c.callbacks.on_stdout = options.on_stdout;
        c.callbacks.user = options.on_stdout_user;
    }
    if (options.stdin) c.input = *options.stdin;
    Process_Stop* stop = options.stop ? options.stop : t_thread_stop;
    // A stop or shutdown wakes the loop through this to end the run.
    c.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (c.wake_fd < 0) {
        result.error = kProcessStartError;
        return result;
    }
    if (stop) {
        std::lock_guard<std::mutex> g(stop->lock);
        if (stop->asked) {
            _close(c.wake_fd);
            result.error = kProcessStoppedError;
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
    _close(c.mark_fd);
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
        _close(c->mark_fd);
        delete c;
        return nullptr;
    }
    c->has_io_thread = true;
    return c;
}

void kill(Spawned* child) {
    if (!child) return;
    std::lock_guard<std::mutex> g(child->lock);
    // A grace still running (a terminate before) is over.
    _terminate_locked(child, Clock::duration::zero());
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
    _close(child->mark_fd);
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

}  // namespace brenvik
