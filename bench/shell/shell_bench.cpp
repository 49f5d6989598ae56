// The application shell with ten repositories: time from start to the first
// frame with ten saved tabs (each opened with git on the UI thread, its
// watcher and first refresh queued) against an empty workspace, and the cost
// of ten open tabs left alone: CPU seconds of the program and of its waited
// children, frames drawn and git processes seen while idle. An idle program
// draws nothing and runs no git.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_app.h"
#include "xserver.h"

namespace {

using namespace std::chrono_literals;
using namespace brenvik::bench;

constexpr int kTabs = 10;
constexpr int kRounds = 5;
constexpr int kIdleSeconds = 10;

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "bench_shell: failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// Ten repositories of 200 commits over 50 files each, with an upstream the
// branch is one commit ahead of.
std::vector<std::string> make_repos(const std::string& dir) {
    std::vector<std::string> repos;
    for (int i = 0; i < kTabs; ++i) {
        std::string r = dir + "/repo" + std::to_string(i);
        run("set -e; git init -q -b main '" + r + "'; cd '" + r +
            "'; git config user.name B; git config user.email b@example.com;"
            " for c in $(seq 1 200); do f=f$((c % 50)).txt; echo $c >> $f; git add $f;"
            " git commit -q -m c$c; done; git clone -q --bare . ../up" + std::to_string(i) +
            ".git; git remote add origin ../up" + std::to_string(i) +
            ".git; git fetch -q origin; git branch -q -u origin/main; echo x >> f0.txt; git commit -q -am ahead");
        repos.push_back(r);
    }
    return repos;
}

std::string workspace_with(const std::vector<std::string>& repos) {
    std::string open;
    for (const std::string& r : repos) open += (open.empty() ? "\"" : ", \"") + r + "\"";
    return "{\"open\": [" + open + "], \"active\": 0}\n";
}

struct Started {
    pid_t pid = -1;
    double first_frame_ms = -1;
};

Started start(const std::string& display, const std::string& config) {
    std::string log = config + "/brenvik.log";
    std::filesystem::remove(log);
    Started s;
    auto t0 = Clock::now();
    s.pid = spawn_program({BRENVIK_EXE}, {"DISPLAY=" + display, "BRENVIK_CONFIG_DIR=" + config,
                                          "EDITOR_LOG=debug", "GSETTINGS_BACKEND=memory"});
    if (s.pid <= 0) return s;
    auto until = t0 + 60s;
    while (Clock::now() < until) {
        if (read_all(log).find("app: frame ") != std::string::npos) {
            s.first_frame_ms = ms_since(t0);
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    return s;
}

double start_median(const std::string& display, const std::string& config, const std::string& workspace) {
    std::vector<double> times;
    for (int i = 0; i < kRounds; ++i) {
        write_all(config + "/workspace.json", workspace);
        Started s = start(display, config);
        if (s.first_frame_ms < 0) {
            std::fprintf(stderr, "bench_shell: no first frame\n");
            std::exit(1);
        }
        times.push_back(s.first_frame_ms);
        stop_program(s.pid);
    }
    return median(times);
}

// Waits until the log has not grown for two seconds: refreshes, history
// loads and watchers have settled.
void settle(const std::string& log) {
    size_t size = 0;
    auto quiet_since = Clock::now(), until = Clock::now() + 60s;
    while (Clock::now() < until && Clock::now() - quiet_since < 2s) {
        size_t now = read_all(log).size();
        if (now != size) {
            size = now;
            quiet_since = Clock::now();
        }
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace

int main() {
    brenvik::testkit::Xvfb_Server x;
    if (x.display().empty()) {
        std::fprintf(stderr, "bench_shell: cannot start Xvfb\n");
        return 1;
    }
    char dir_template[] = "/tmp/brenvik-bench-shell-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) return 1;
    std::string config = std::string(dir) + "/config";
    ::mkdir(config.c_str(), 0700);
    std::vector<std::string> repos = make_repos(dir);

    double empty_ms = start_median(x.display(), config, "{}\n");
    double tabs_ms = start_median(x.display(), config, workspace_with(repos));
    std::printf("start to first frame (median of %d): %d saved tabs %.1f ms, none %.1f ms, ratio %.2f\n", kRounds,
                kTabs, tabs_ms, empty_ms, tabs_ms / empty_ms);

    write_all(config + "/workspace.json", workspace_with(repos));
    Started s = start(x.display(), config);
    std::string log = config + "/brenvik.log";
    settle(log);
    int frames_before = count_of(read_all(log), "app: frame ");
    double cpu_before = cpu_seconds(s.pid, true);
    std::set<pid_t> children;
    auto until = Clock::now() + std::chrono::seconds(kIdleSeconds);
    while (Clock::now() < until) {
        for (pid_t c : children_of(s.pid)) children.insert(c);
        std::this_thread::sleep_for(5ms);
    }
    double cpu_idle = cpu_seconds(s.pid, true) - cpu_before;
    int frames_idle = count_of(read_all(log), "app: frame ") - frames_before;
    stop_program(s.pid);
    std::printf("idle %d s with %d tabs: %.3f CPU s (%.2f%% of one core), %d frames drawn, %zu child processes\n",
                kIdleSeconds, kTabs, cpu_idle, 100.0 * cpu_idle / kIdleSeconds, frames_idle, children.size());

    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return frames_idle == 0 && children.empty() ? 0 : 1;
}
