// Helpers for benchmarks that drive the real program: starting it with a
// clean environment, its CPU time (own and waited-for children), counting log
// lines, and finding its child processes.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"

extern char** environ;

namespace brenvik::bench {

inline int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Fields of /proc/<pid>/stat after the command name, numbered as proc(5) does.
inline std::vector<std::string> proc_stat(pid_t pid) {
    std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
    std::vector<std::string> fields;
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return fields;
    fields = {"", "", ""};  // 1 pid, 2 comm: not needed
    std::istringstream in(stat.substr(close + 2));
    for (std::string f; in >> f;) fields.push_back(f);
    return fields;
}

// User plus system CPU seconds of a process (all threads), plus those of its
// children that it has waited for when `children` is set.
inline double cpu_seconds(pid_t pid, bool children = false) {
    std::vector<std::string> f = proc_stat(pid);
    if (f.size() < 18) return -1;
    double ticks = std::atof(f[14].c_str()) + std::atof(f[15].c_str());
    if (children) ticks += std::atof(f[16].c_str()) + std::atof(f[17].c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The live processes whose parent is `pid`.
inline std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        pid_t p = static_cast<pid_t>(std::atoi(e->d_name));
        if (p <= 0) continue;
        std::vector<std::string> f = proc_stat(p);
        if (f.size() > 4 && std::atoi(f[4].c_str()) == pid) out.push_back(p);
    }
    closedir(d);
    return out;
}

// Starts a program with the caller's environment less its display and
// desktop bus, plus `extra_env`; standard input and output on /dev/null.
inline pid_t spawn_program(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "DBUS_SESSION_BUS_ADDRESS=", 25) != 0)
            vars.emplace_back(*e);
    vars.insert(vars.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp, argv;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = args;
    for (std::string& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// What a shell command printed, less the line breaks and blanks at its end.
inline std::string shell_out(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Waits until the program's log holds `part` `times` times; false when it
// does not within `limit` (a guard against a program that went astray).
inline bool wait_log(const std::string& log_path, const std::string& part, int times = 1,
                     std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (count_of(read_all(log_path), part) < times) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Ends one program we started and waits for it.
inline void stop_program(pid_t pid) {
    if (pid <= 0) return;  // never a group or every process
    ::kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

}  // namespace brenvik::bench
