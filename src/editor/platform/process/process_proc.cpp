// Reading /proc for the runner: the table of processes, and the trees that
// tell what a run started. A tree is found by parent links, which stay whole
// because this program is the sub-reaper of everything it starts: a process
// whose parent dies is re-parented to us, never to init.
#include "editor/platform/process/process_proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unordered_map>

namespace brenvik {
namespace {

// "pid (name) state ppid pgrp session tty tpgid flags minflt cminflt majflt
// cmajflt utime stime cutime cstime priority nice threads itreal start ...":
// the name may hold blanks and parentheses, so it ends at the last ')'.
std::optional<Proc_Entry> _parse_stat(const std::string& stat) {
    usize open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat.size())
        return std::nullopt;
    Proc_Entry e;
    long pid = 0, parent = 0, group = 0, session = 0;
    unsigned long long start = 0;
    if (std::sscanf(stat.c_str(), "%ld", &pid) != 1) return std::nullopt;
    if (std::sscanf(stat.c_str() + close + 2, "%c %ld %ld %ld %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                    &e.state, &parent, &group, &session, &start) != 5)
        return std::nullopt;
    e.pid = static_cast<pid_t>(pid);
    e.parent = static_cast<pid_t>(parent);
    e.group = static_cast<pid_t>(group);
    e.session = static_cast<pid_t>(session);
    e.start = start;
    e.name = stat.substr(open + 1, close - open - 1);
    return e;
}

std::optional<Proc_Entry> _entry_of(const char* pid_text) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid_text);
    return _parse_stat(proc_read(path, 1024));
}

bool _has(std::span<const pid_t> list, pid_t pid) { return std::find(list.begin(), list.end(), pid) != list.end(); }

// Parent to children, as indices into the table.
std::unordered_multimap<pid_t, usize> _children(const std::vector<Proc_Entry>& table) {
    std::unordered_multimap<pid_t, usize> out;
    out.reserve(table.size());
    for (usize i = 0; i < table.size(); ++i) out.emplace(table[i].parent, i);
    return out;
}

// Adds the descendants of the listed members, one generation per pass of
// the queue; `in` marks who is listed.
void _descend(const std::vector<Proc_Entry>& table, std::vector<usize>& members, std::vector<bool>& in) {
    const auto children = _children(table);
    for (usize next = 0; next < members.size(); ++next) {
        auto [first, last] = children.equal_range(table[members[next]].pid);
        for (auto it = first; it != last; ++it) {
            if (in[it->second]) continue;
            in[it->second] = true;
            members.push_back(it->second);
        }
    }
}

}  // namespace

std::string proc_read(const char* path, usize max) {
    std::string out;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    while (out.size() < max) {
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, max - out.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<usize>(n));
    }
    ::close(fd);
    return out;
}

std::string proc_link(pid_t pid, const char* which) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/%s", static_cast<long>(pid), which);
    char buf[4096];
    ssize_t n = ::readlink(path, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<usize>(n)) : std::string();
}

std::vector<std::string> proc_args(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/cmdline", static_cast<long>(pid));
    std::string line = proc_read(path, 65536);
    std::vector<std::string> words;
    std::string_view rest = line;
    while (!rest.empty()) {
        usize nul = rest.find('\0');
        words.emplace_back(rest.substr(0, nul));
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }
    return words;
}

std::vector<Proc_Entry> proc_table() {
    std::vector<Proc_Entry> table;
    DIR* proc = ::opendir("/proc");
    if (!proc) return table;
    table.reserve(512);
    while (dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        if (std::optional<Proc_Entry> entry = _entry_of(e->d_name)) table.push_back(std::move(*entry));
    }
    ::closedir(proc);
    return table;
}

std::optional<Proc_Entry> proc_entry(pid_t pid) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(pid));
    return _entry_of(text);
}

bool proc_dir_inside(std::string_view dir, std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    return !folder.empty() && dir.starts_with(folder) &&
           (dir.size() == folder.size() || folder == "/" || dir[folder.size()] == '/');
}

std::vector<usize> proc_tree(const std::vector<Proc_Entry>& table, const Proc_Run& run) {
    const pid_t self = ::getpid(), own_session = ::getsid(0);
    auto was_seen = [&](pid_t pid, u64 start) {
        return std::any_of(run.seen.begin(), run.seen.end(),
                           [&](const Proc_Id& s) { return s.pid == pid && s.start == start; });
    };
    auto seen_pid = [&](pid_t pid) {
        return std::any_of(run.seen.begin(), run.seen.end(), [&](const Proc_Id& s) { return s.pid == pid; });
    };
    // When each other live run started: a process that started before it
    // cannot be its.
    std::vector<u64> other_starts;
    for (const Proc_Entry& e : table)
        if (e.parent == self && _has(run.others, e.pid)) other_starts.push_back(e.start);
    std::vector<usize> members;
    std::vector<bool> in(table.size(), false);
    for (usize i = 0; i < table.size(); ++i) {
        const Proc_Entry& e = table[i];
        bool ours = e.pid == run.root;
        if (!ours && e.parent == self && !_has(run.others, e.pid) && e.session != own_session) {
            if (e.session == run.root || e.group == run.root || was_seen(e.pid, e.start) || seen_pid(e.session)) {
                ours = true;
            } else if (!_has(run.others, e.session) && !_has(run.others, e.group) && e.start >= run.root_start) {
                // It started while the run did, in a session nobody else
                // claims; when another run had started by then too, it is
                // told by where it works.
                const bool alone = std::none_of(other_starts.begin(), other_starts.end(),
                                                [&](u64 start) { return start <= e.start; });
                ours = alone || (!run.dir.empty() && proc_dir_inside(proc_link(e.pid, "cwd"), run.dir));
            }
        }
        if (!ours) continue;
        in[i] = true;
        members.push_back(i);
    }
    _descend(table, members, in);
    std::erase_if(members, [&](usize i) { return table[i].pid == run.root; });
    return members;
}

std::vector<usize> proc_descendants(const std::vector<Proc_Entry>& table, pid_t root) {
    std::vector<usize> members;
    std::vector<bool> in(table.size(), false);
    for (usize i = 0; i < table.size(); ++i)
        if (table[i].pid == root) {
            in[i] = true;
            members.push_back(i);
        }
    _descend(table, members, in);
    std::erase_if(members, [&](usize i) { return !table[i].alive(); });
    return members;
}

}  // namespace brenvik
