// What /proc tells the runner about processes: the process table, one
// process's entry, its program file, folder, command line and descriptors,
// what descends from a process by parent links, and our own children.
// Linux only; the runner alone includes this.
//
// A process is known by its pid together with its start time: a pid alone
// may name another process once the first is gone.
#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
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
// Whether one of the process's descriptors, whatever its number, is what
// `link` names as /proc shows it ("pipe:[1234]"); false when they cannot be
// read (a process of another user, one that made itself undumpable, one
// that has gone).
bool proc_holds(pid_t pid, std::string_view link);

// The pids of this process's children (those re-parented to it included),
// from each thread's list in /proc; nullopt where the kernel keeps none.
std::optional<std::vector<pid_t>> proc_own_children();

// Whether `dir` is `folder` or inside it.
bool proc_dir_inside(std::string_view dir, std::string_view folder);

// The live processes that descend from `root` by parent links alone, the
// root first when it lives: what a run is waiting on.
std::vector<usize> proc_descendants(const std::vector<Proc_Entry>& table, pid_t root);

}  // namespace brenvik
