// Idle cost of the real program: started under a private Xvfb with its
// window shown and first frame drawn, then left alone for 10 seconds. An
// idle program draws no frames and uses no measurable CPU; this prints the
// CPU seconds (all threads) and the frames drawn in that time, and the same
// CPU figure for a plain `sleep 10` as the baseline.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_app.h"
#include "xserver.h"

namespace {

using namespace std::chrono_literals;

constexpr int kIdleSeconds = 10;

using brenvik::bench::count_of;
using brenvik::bench::cpu_seconds;
using brenvik::bench::read_all;
using brenvik::bench::spawn_program;
using brenvik::bench::stop_program;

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
    pid_t app = spawn_program({BRENVIK_EXE}, {"DISPLAY=" + x.display(), "BRENVIK_CONFIG_DIR=" + std::string(dir),
                                              "EDITOR_LOG=debug", "GSETTINGS_BACKEND=memory"});
    if (app <= 0) {
        std::fprintf(stderr, "bench_window: cannot start %s\n", BRENVIK_EXE);
        return 1;
    }
    // Ready: the first frame is drawn; then give start-up a moment to settle.
    auto until = std::chrono::steady_clock::now() + 30s;
    while (count_of(read_all(log_path), "app: frame ") == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(1s);

    int frames_before = count_of(read_all(log_path), "app: frame ");
    double cpu_before = cpu_seconds(app);
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    double cpu_idle = cpu_seconds(app) - cpu_before;
    int frames_idle = count_of(read_all(log_path), "app: frame ") - frames_before;
    stop_program(app);

    pid_t baseline = spawn_program({"sleep", std::to_string(kIdleSeconds)}, {});
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds) - 100ms);
    double cpu_baseline = cpu_seconds(baseline);
    waitpid(baseline, nullptr, 0);

    std::printf("idle %d s: brenvik %.3f CPU s, %d frames drawn; baseline sleep %.3f CPU s\n", kIdleSeconds,
                cpu_idle, frames_idle, cpu_baseline);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return frames_idle == 0 ? 0 : 1;
}
