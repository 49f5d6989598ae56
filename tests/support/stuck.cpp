#include "stuck.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "testkit.h"

namespace brenvik::testkit {
namespace {

struct Proc {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
};

// Every live process with its parent and group; one that ends while it is
// read is left out.
std::vector<Proc> _live_processes() {
    std::vector<Proc> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string stat = read_file(std::string("/proc/") + e->d_name + "/stat");
        // The command name may hold blanks and parentheses: the fields
        // start after the last ")".
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
        if (state == 'Z' || state == 'X') continue;
        out.push_back(Proc{pid_t(std::atoi(e->d_name)), pid_t(ppid), pid_t(pgrp)});
    }
    ::closedir(d);
    return out;
}

}  // namespace

Fifo_Trap::Fifo_Trap(std::string path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) return;
    handle_ = ::open(path_.c_str(), O_PATH | O_CLOEXEC);
    if (handle_ < 0) return;
    // An open (the O_PATH handle above is none) is noted as it returns: a
    // reader that opens and closes at once is seen before the writer below
    // has even woken. The watch follows the FIFO's inode through renames.
    notify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify_ >= 0) ::inotify_add_watch(notify_, path_.c_str(), IN_OPEN);
    self_ = "/proc/self/fd/" + std::to_string(handle_);
    // Each open for writing waits for a reader; once one comes, closing at
    // once gives it the end of its input.
    writer_ = std::thread([this] {
        while (!closing_.load()) {
            const int fd = ::open(self_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) break;
            if (!closing_.load()) opened_ = true;
            ::close(fd);
        }
    });
}

bool Fifo_Trap::opened() const {
    char events[4096];
    while (notify_ >= 0 && ::read(notify_, events, sizeof events) > 0) opened_ = true;
    return opened_.load();
}

Fifo_Trap::~Fifo_Trap() {
    if (notify_ >= 0) ::close(notify_);
    if (!writer_.joinable()) {
        if (handle_ >= 0) ::close(handle_);
        return;
    }
    closing_ = true;
    // A reader of our own lets the waiting writer go, and any later one.
    const int fd = ::open(self_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (fd >= 0) ::close(fd);
    ::close(handle_);
}

Fifo_Gate::Fifo_Gate(std::string path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) open_ = true;
}

Fifo_Gate::~Fifo_Gate() { open(); }

void Fifo_Gate::open() {
    if (open_) return;
    open_ = true;
    // Read and write: the open never waits for a reader, and what is
    // written reaches every reader that has the FIFO open by the close.
    int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ::unlink(path_.c_str());
    if (fd < 0) return;
    const std::string lines(4096, '\n');
    (void)!::write(fd, lines.data(), lines.size());
    ::close(fd);
}

std::string waiting_hook(const std::string& marker, const Fifo_Gate& gate) {
    return "#!/bin/sh\n[ -e " + shq(marker) + " ] && exit 0\ntouch " + shq(marker) + "\nread x < " + shq(gate.path()) +
           "\nexit 1\n";
}

std::vector<pid_t> live_descendants(pid_t root) {
    const std::vector<Proc> all = _live_processes();
    std::vector<pid_t> found{root};
    // Parents may be listed after their children: go round until nothing
    // new joins.
    for (bool grew = true; grew;) {
        grew = false;
        for (const Proc& p : all)
            if (std::find(found.begin(), found.end(), p.parent) != found.end() &&
                std::find(found.begin(), found.end(), p.pid) == found.end()) {
                found.push_back(p.pid);
                grew = true;
            }
    }
    found.erase(found.begin());
    return found;
}

std::vector<pid_t> new_descendants(const std::vector<pid_t>& before) {
    std::vector<pid_t> now = live_descendants(::getpid());
    std::erase_if(now, [&](pid_t p) { return std::find(before.begin(), before.end(), p) != before.end(); });
    return now;
}

bool pid_alive(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

bool group_alive(pid_t group) {
    const std::vector<Proc> all = _live_processes();
    return std::any_of(all.begin(), all.end(), [&](const Proc& p) { return p.group == group; });
}

bool fifo_has_reader(const std::string& path) {
    // Without a reader, opening for writing without blocking fails (ENXIO).
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::string command_line(pid_t pid) {
    std::string text = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

std::string listed(const std::vector<pid_t>& pids) {
    std::string out;
    for (pid_t p : pids) out += std::to_string(p) + ": " + command_line(p) + "\n";
    return out;
}

bool runs(const std::vector<pid_t>& before, const std::string& part) {
    for (pid_t p : new_descendants(before))
        if (command_line(p).find(part) != std::string::npos) return true;
    return false;
}

Reaper::Reaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

}  // namespace brenvik::testkit
