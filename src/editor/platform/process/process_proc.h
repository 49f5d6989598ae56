// What /proc tells the runner about processes: the process table, one
// process's entry, its program file, folder and command line, and the
// trees of processes a child started, wherever they moved. Linux only; the
// runner alone includes this.
//
// A process is known by its pid together with its start time: a pid alone
// may name another process once the first is gone.
#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/types.h"

namespace brenvik {

struct Proc_Entry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    u64 start = 0;     // clock ticks from boot to its start
    char state = '?';  // 'Z' for a zombie, 'X' for one being reaped
    std::string name;  // the kernel's name of its program, cut to 15 bytes

    bool alive() const { return state != 'Z' && state != 'X'; }
};

// A process by pid and start time, as a run remembers what it saw.
struct Proc_Id {
    pid_t pid = 0;
    u64 start = 0;
};

// Every process listed in /proc now, zombies included.
std::vector<Proc_Entry> proc_table();
// One process's entry; nullopt when there is no such pid.
std::optional<Proc_Entry> proc_entry(pid_t pid);

// Up to `max` bytes of a small file of /proc; empty when unreadable.
std::string proc_read(const char* path, usize max);
// A link of /proc/<pid>/ ("exe", "cwd"); empty when unreadable (another
// user's process, a zombie).
std::string proc_link(pid_t pid, const char* which);
// The command line as it stands, one word per entry.
std::vector<std::string> proc_args(pid_t pid);

// What a run is, for finding its tree.
struct Proc_Run {
    pid_t root = 0;      // its child
    u64 root_start = 0;  // the child's start time
    // The folder it runs in, as /proc gives a process's folder (links
    // resolved); empty when not known.
    std::string_view dir;
    std::span<const Proc_Id> seen;  // what the run saw of its tree before
    // The children of the other live runs and the sessions of detached
    // children: theirs is never this run's.
    std::span<const pid_t> others;
};

// The members of the tree of `run` as `table` lists them (indices into it;
// the root itself is not among them): whatever descends from the root by
// parent links, whatever group or session it moved to, and the processes
// this program adopted (as sub-reaper) that came from the run. An adopted
// process came from the run when it is still in the root's session or
// group, or the run saw it or the leader of its session before. One in a
// session of its own that nothing else claims, started after the root,
// came from the run when no other live run had started by then, or, when
// one had, when it works in the run's folder. Processes of this program's
// own session are never claimed: they come from elsewhere.
std::vector<usize> proc_tree(const std::vector<Proc_Entry>& table, const Proc_Run& run);

// Whether `dir` is `folder` or inside it.
bool proc_dir_inside(std::string_view dir, std::string_view folder);

// The live processes that descend from `root` by parent links alone, the
// root first when it lives: what a run is waiting on.
std::vector<usize> proc_descendants(const std::vector<Proc_Entry>& table, pid_t root);

}  // namespace brenvik
