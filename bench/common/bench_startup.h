// The program's binary launched as a user launches it (exec'd, a fresh first
// launch on a private Xvfb, as nobody when the driver is root), and where its start-up's time went until its
// first picture: the phases the program notes in its log (see
// editor/core/elog/startup_trace.h) and the X library's calls inside SDL's
// own set-up, which a preloaded probe times (bench/common/startup_probe.c).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_app.h"
#include "bench_child.h"
#include "core/types.h"

namespace brenvik::bench {

struct Startup_Phase {
    std::string thread;  // "ui" or "helper"
    std::string name;
    f64 cpu = 0;     // ms of its thread's CPU
    f64 wall = 0;    // ms since its thread's previous phase ended (the UI thread's first: since exec)
    f64 end = 0;     // ms after exec
    i64 faults = 0;  // its thread's page faults
};

// One timed call of the probe; `start` and `end` in ms after exec.
struct Probe_Call {
    std::string call;
    bool ui = false;  // on the UI (main) thread
    f64 cpu = 0, start = 0, end = 0;
    i64 faults = 0;
};

struct Startup_Run {
    bool ok = false;
    std::string error;
    std::vector<Startup_Phase> phases;  // in the order noted
    std::vector<Probe_Call> calls;
    f64 resident_mb = 0;  // the program's resident memory once its first picture was shown

    const Startup_Phase* phase(const std::string& thread, const std::string& name) const {
        for (const Startup_Phase& p : phases)
            if (p.thread == thread && p.name == name) return &p;
        return nullptr;
    }
    // The UI thread's CPU, wall and page faults over its phases after
    // `after` (empty: from exec) up to and with `through`.
    struct Sum {
        f64 cpu = 0, wall = 0;
        i64 faults = 0;
    };
    Sum ui_between(const std::string& after, const std::string& through) const {
        Sum s;
        bool in = after.empty();
        for (const Startup_Phase& p : phases) {
            if (p.thread != "ui") continue;
            if (in) {
                s.cpu += p.cpu, s.wall += p.wall, s.faults += p.faults;
                if (p.name == through) break;
            }
            if (p.name == after) in = true;
        }
        return s;
    }
};

inline f64 mono_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return f64(ts.tv_sec) * 1e3 + f64(ts.tv_nsec) / 1e6;
}

// Launches `exe` with `args` (a fresh configuration folder, the log at
// Debug, `probe` preloaded; as nobody when we are root) in child_env plus `extra_env`, waits until it
// logs its start-up phases (after its first picture), ends it and reads
// them.
inline Startup_Run launch_program_startup(const std::string& exe, const std::string& probe, const std::string& display,
                                          const std::vector<std::string>& args,
                                          const std::vector<std::string>& extra_env) {
    using namespace std::chrono_literals;
    Startup_Run run;
    char dir_template[] = "/tmp/brenvik-bench-launch-XXXXXX";
    const char* made = mkdtemp(dir_template);
    if (!made) {
        run.error = "no temporary folder";
        return run;
    }
    const std::string dir = made, log_path = dir + "/brenvik.log", probe_path = dir + "/probe";
    std::vector<std::string> env = extra_env;
    // Run by root, the launch runs as nobody, as users are not root (the X
    // library keeps its compose cache for other users only), with a home
    // of its own whose git trusts the driver's repositories.
    const bool as_nobody = ::geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    namespace fs = std::filesystem;
    std::error_code ec;
    if (as_nobody) {
        const std::string home = dir + "/home";
        fs::create_directory(home, ec);
        if (FILE* f = std::fopen((home + "/.gitconfig").c_str(), "w")) {
            std::fputs("[safe]\n\tdirectory = *\n", f);
            std::fclose(f);
        }
    }
    // The configuration is fresh but for the input method's compose cache,
    // which stays from one start to the next as it does for a user (the
    // first launch builds it).
    static const struct Kept {
        std::string path;
        Kept() {
            char t[] = "/tmp/brenvik-bench-compose-XXXXXX";
            if (mkdtemp(t)) path = t;
        }
        ~Kept() {
            std::error_code gone;
            if (!path.empty()) std::filesystem::remove_all(path, gone);
        }
    } kept;
    const std::string& kept_compose = kept.path;
    const std::string compose = dir + "/compose-cache";
    if (!kept_compose.empty()) fs::copy(kept_compose, compose, fs::copy_options::recursive, ec);
    if (as_nobody) {
        for (const auto& e : fs::recursive_directory_iterator(dir, ec)) ::lchown(e.path().c_str(), kNobody, kNobody);
        ::chown(dir.c_str(), kNobody, kNobody);
        env.push_back("HOME=" + dir + "/home");
    }
    env.push_back("EDITOR_LOG=debug");
    env.push_back("LD_PRELOAD=" + probe);
    env.push_back("BRENVIK_BENCH_PROBE_OUT=" + probe_path);
    std::vector<std::string> vars = child_env(display, dir, env);
    std::vector<char*> envp, argv;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = {exe};
    a.insert(a.end(), args.begin(), args.end());
    for (std::string& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    f64 exec_at = 0;
    int rc = 0;
    if (as_nobody) {
        exec_at = mono_ms();
        pid = ::fork();
        if (pid == 0) {  // only calls that are safe after a fork
            const int in = ::open("/dev/null", O_RDONLY), out = ::open("/dev/null", O_WRONLY);
            ::dup2(in, 0);
            ::dup2(out, 1);
            if (::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
                ::setresuid(kNobody, kNobody, kNobody) == 0)
                ::execve(exe.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        rc = pid < 0 ? errno : 0;
    } else {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        exec_at = mono_ms();
        rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
    }
    if (rc != 0) {
        run.error = "cannot start " + exe;
        return run;
    }
    const pid_t program = pid;
    const std::string marker = "start-up phases (thread phase CPU-ms monotonic-ms faults):";
    std::string line;
    for (auto until = Clock::now() + 120s; Clock::now() < until;) {
        const std::string log = read_all(log_path);
        if (size_t at = log.find(marker); at != std::string::npos) {
            line = log.substr(at + marker.size(), log.find('\n', at) - at - marker.size());
            // The phases are logged just after the first picture.
            const std::string status = read_all("/proc/" + std::to_string(pid) + "/status");
            if (size_t rss = status.find("VmRSS:"); rss != std::string::npos)
                run.resident_mb = std::strtod(status.c_str() + rss + 6, nullptr) / 1024;
            break;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    stop_program(pid);
    if (line.empty()) {
        run.error = "no start-up phases in the log";
        std::fprintf(stderr, "%s\n", read_all(log_path).c_str());
    }
    f64 last_ui = exec_at;
    std::vector<std::pair<std::string, f64>> last;  // each thread's previous end
    std::istringstream items(line);
    for (std::string item; std::getline(items, item, ';');) {
        std::istringstream in(item);
        Startup_Phase p;
        f64 mono = 0;
        if (!(in >> p.thread >> p.name >> p.cpu >> mono >> p.faults)) continue;
        p.end = mono - exec_at;
        if (p.thread == "ui") {
            p.wall = mono - last_ui;
            last_ui = mono;
        }
        run.phases.push_back(p);
    }
    std::istringstream calls(read_all(probe_path));
    for (std::string text; std::getline(calls, text);) {
        std::istringstream in(text);
        Probe_Call c;
        int thread = 0;
        if (!(in >> c.call >> thread >> c.cpu >> c.start >> c.end >> c.faults)) continue;
        c.ui = thread == program;
        c.start -= exec_at, c.end -= exec_at;
        run.calls.push_back(c);
    }
    if (!kept_compose.empty())
        fs::copy(compose, kept_compose, fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
    fs::remove_all(dir, ec);
    run.ok = !run.phases.empty();
    return run;
}

}  // namespace brenvik::bench
