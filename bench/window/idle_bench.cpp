// Idle cost of the real program: started under a private Xvfb with its
// window shown and first frame drawn, then left alone for 10 seconds. An
// idle program draws no frames and uses no measurable CPU; this prints the
// CPU seconds (all threads) and the frames drawn in that time, and the same
// CPU figure for a plain `sleep 10` as the baseline.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xserver.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr int kIdleSeconds = 10;

std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// User plus system CPU seconds of a process, all threads.
double cpu_seconds(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; in >> field; ++i)
        if (i == 14 || i == 15) ticks += std::atof(field.c_str());  // utime, stime
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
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

void stop(pid_t pid) {
    if (pid <= 0) return;  // never a group or every process
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

}  // namespace

int main() {
    brenvik::testkit::Xvfb_Server x;
    if (x.display().empty()) {
        std::fprintf(stderr, "bench_window: cannot start Xvfb\n");
        return 1;
    }
    char dir_template[] = "/tmp/brenvik-bench-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) return 1;
    std::string log_path = std::string(dir) + "/brenvik.log";
    pid_t app = spawn({BRENVIK_EXE}, {"DISPLAY=" + x.display(), "BRENVIK_CONFIG_DIR=" + std::string(dir),
                                      "EDITOR_LOG=debug", "GSETTINGS_BACKEND=memory"});
    if (app <= 0) {
        std::fprintf(stderr, "bench_window: cannot start %s\n", BRENVIK_EXE);
        return 1;
    }
    // Ready: the first frame is drawn; then give start-up a moment to settle.
    auto until = std::chrono::steady_clock::now() + 30s;
    while (count_of(read_file(log_path), "app: frame ") == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(1s);

    int frames_before = count_of(read_file(log_path), "app: frame ");
    double cpu_before = cpu_seconds(app);
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    double cpu_idle = cpu_seconds(app) - cpu_before;
    int frames_idle = count_of(read_file(log_path), "app: frame ") - frames_before;
    stop(app);

    pid_t baseline = spawn({"sleep", std::to_string(kIdleSeconds)}, {});
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds) - 100ms);
    double cpu_baseline = cpu_seconds(baseline);
    waitpid(baseline, nullptr, 0);

    std::printf("idle %d s: brenvik %.3f CPU s, %d frames drawn; baseline sleep %.3f CPU s\n", kIdleSeconds,
                cpu_idle, frames_idle, cpu_baseline);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return frames_idle == 0 ? 0 : 1;
}
