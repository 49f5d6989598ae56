// What a test uses to make git wait for ever and to see what is left of it:
// a FIFO that a reader waits on until the test lets it go (a ref that is a
// FIFO, a hook that reads one), and the processes the program started,
// found by their parent links in /proc rather than by name: everything
// below a process however deep, and, while a `Reaper` lives, what left its
// parent behind (a hook whose git was killed, one that moved to a session
// of its own) and came to us instead.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace brenvik::testkit {

// A FIFO at `path`: whoever opens it to read (git reading it as a ref, a
// hook's `read x < path`) waits there until `open` lets every waiting
// reader have a line feed and the end of its input, and removes it. The
// gate opens when it goes at the latest, so a failing test leaves no
// reader waiting.
class Fifo_Gate {
public:
    explicit Fifo_Gate(std::string path);
    ~Fifo_Gate();
    Fifo_Gate(const Fifo_Gate&) = delete;
    Fifo_Gate& operator=(const Fifo_Gate&) = delete;
    const std::string& path() const { return path_; }
    void open();

private:
    std::string path_;
    bool open_ = false;
};

// A FIFO at `path` that must never be opened to read (a settings file or a
// file of git's folder put there as one): whoever does is let go at once
// with an empty read, so that a test shows it by `opened` instead of
// hanging. It follows the FIFO when it is renamed (kept aside).
class Fifo_Trap {
public:
    explicit Fifo_Trap(std::string path);
    ~Fifo_Trap();
    Fifo_Trap(const Fifo_Trap&) = delete;
    Fifo_Trap& operator=(const Fifo_Trap&) = delete;
    const std::string& path() const { return path_; }
    // Someone opened it to read: known as soon as their open returned,
    // from the kernel's own note of the open (inotify), whoever it was.
    bool opened() const;

private:
    std::string path_;
    std::string self_;  // /proc/self/fd/<n> of a handle that follows it
    int handle_ = -1;
    int notify_ = -1;  // inotify, told of every open of the FIFO
    std::atomic<bool> closing_{false};
    mutable std::atomic<bool> opened_{false};
    std::thread writer_;
};

// A hook script that, the first time it runs, notes it (creates `marker`),
// then waits at `gate` and fails; later runs pass at once (a status
// refresh may run a hook that follows writes to the index).
std::string waiting_hook(const std::string& marker, const Fifo_Gate& gate);

// The live processes (zombies left out) that descend from `root`.
std::vector<pid_t> live_descendants(pid_t root);

// The live descendants of this process that are not in `before`.
std::vector<pid_t> new_descendants(const std::vector<pid_t>& before);

// Whether a process runs (a zombie does not count).
bool pid_alive(pid_t pid);
// Whether a process of the process group `group` runs (zombies do not count:
// a process of ours re-parented to the test waits there to be reaped).
bool group_alive(pid_t group);
// Whether some process has the FIFO at `path` open for reading now (one that
// blocks opening it for reading counts, and is let go with an empty read):
// a writer would reach it.
bool fifo_has_reader(const std::string& path);

// The process's command line, its arguments joined by blanks ("" once it
// has ended): how a test waits for a run to reach a step, never how it
// counts what is left.
std::string command_line(pid_t pid);
// "pid: command line" for each, one a line, for a failure's message.
std::string listed(const std::vector<pid_t>& pids);
// Whether a live descendant of this process not in `before` runs a command
// line holding `part`.
bool runs(const std::vector<pid_t>& before, const std::string& part);

// Makes this process the one that orphaned descendants are handed to, so
// they are still counted among its descendants. The runner makes the
// program so too, for good, at its first start: a Reaper that goes leaves
// the flag set, or the runner under test would lose what it relies on.
// Adopted orphans that end stay zombies (which are not counted) until the
// runner reaps them; reaping them here could take an exit status the runner
// waits for.
class Reaper {
public:
    Reaper();
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;
};

}  // namespace brenvik::testkit
