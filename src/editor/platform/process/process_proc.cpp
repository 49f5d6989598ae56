// Reading /proc for the runner: the table of processes, what descends from
// a process by parent links (which stay whole because this program is the
// sub-reaper of everything it starts: a process whose parent dies is
// re-parented to us, never to init), and our own children.
#include "editor/platform/process/process_proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

bool proc_holds(pid_t pid, std::string_view link) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/fd", static_cast<long>(pid));
    const int dir_fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return false;
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
        ::close(dir_fd);
        return false;
    }
    bool found = false;
    char target[64];
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const ssize_t n = ::readlinkat(dir_fd, e->d_name, target, sizeof target);
        if (n > 0 && std::string_view(target, static_cast<usize>(n)) == link) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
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

std::optional<std::vector<pid_t>> proc_own_children() {
    char path[320];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/children", static_cast<long>(::getpid()));
    if (::access(path, R_OK) != 0) return std::nullopt;  // a kernel that keeps no such lists
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return std::nullopt;
    std::vector<pid_t> children;
    // Each thread has its own list; a thread that has just ended has none.
    while (dirent* t = ::readdir(tasks)) {
        if (t->d_name[0] < '1' || t->d_name[0] > '9') continue;
        std::snprintf(path, sizeof path, "/proc/self/task/%s/children", t->d_name);
        const std::string text = proc_read(path, 65536);
        for (const char* p = text.c_str(); *p;) {
            char* end = nullptr;
            const long pid = std::strtol(p, &end, 10);
            if (end == p) break;
            if (pid > 0) children.push_back(static_cast<pid_t>(pid));
            p = end;
        }
    }
    ::closedir(tasks);
    return children;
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
