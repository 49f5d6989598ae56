// Idle cost of the real program: started under a private Xvfb on a small
// repository with its local changes shown, then left alone for 10 seconds;
// then with the commit summary focused, so its caret blinks, for 10 seconds
// more. An idle program draws no frames and uses no measurable CPU, and a
// blinking caret draws a frame only when it turns, and neither hands memory
// back to the system; this prints the CPU seconds (summed over the threads
// alive when read, so a thread that starts and ends in between is not
// counted), the frames drawn and the memory hand-backs in each, the ratio
// of the CPU, and the CPU of a plain `sleep 10` as the baseline.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
using brenvik::bench::shell_out;
using brenvik::bench::spawn_program;
using brenvik::bench::stop_program;
using brenvik::bench::wait_log;

// CPU time of all threads in seconds, from the scheduler's nanosecond
// counts (/proc/<pid>/task/*/schedstat) rather than 10 ms clock ticks.
double cpu_precise(pid_t pid) {
    double ns = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator(tasks, ec))
        ns += std::atof(read_all(t.path().string() + "/schedstat").c_str());
    return ns / 1e9;
}

// CPU seconds, frames drawn and freed memory handed back to the system
// (each logged once done) over kIdleSeconds, left alone.
struct Idle {
    double cpu = 0;
    int frames = 0;
    int hand_backs = 0;
};
constexpr const char* kHandedBack = "freed memory handed back";
Idle measure_idle(pid_t app, const std::string& log_path) {
    const std::string before = read_all(log_path);
    const int frames_before = count_of(before, "app: frame "), backs_before = count_of(before, kHandedBack);
    double cpu_before = cpu_precise(app);
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    const double cpu = cpu_precise(app) - cpu_before;
    const std::string after = read_all(log_path);
    return {cpu, count_of(after, "app: frame ") - frames_before, count_of(after, kHandedBack) - backs_before};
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
    const std::string repo = std::string(dir) + "/repo";
    if (std::system(("git init -q '" + repo + "' && git -C '" + repo +
                     "' -c user.name=Bench -c user.email=bench@example.org commit -q --allow-empty -m first")
                        .c_str()) != 0) {
        std::fprintf(stderr, "bench_window: cannot make a repository\n");
        return 1;
    }
    std::string log_path = std::string(dir) + "/brenvik.log";
    pid_t app = spawn_program({BRENVIK_EXE, repo}, {"DISPLAY=" + x.display(), "BRENVIK_CONFIG_DIR=" + std::string(dir),
                                                    "EDITOR_LOG=debug", "GSETTINGS_BACKEND=memory"});
    if (app <= 0) {
        std::fprintf(stderr, "bench_window: cannot start %s\n", BRENVIK_EXE);
        return 1;
    }
    // Ready: the first frame is drawn; then the local changes are shown and
    // start-up is given a moment to settle.
    wait_log(log_path, "app: frame ");
    std::string window;
    for (int i = 0; i < 100 && window.empty(); ++i) {
        window = shell_out(x.env() + "xdotool search --onlyvisible --name 'brenvik$' | head -n1");
        if (window.empty()) std::this_thread::sleep_for(100ms);
    }
    auto key = [&](const std::string& k) { shell_out(x.env() + "xdotool key --window " + window + " " + k); };
    key("ctrl+2");
    bool shown = wait_log(log_path, "keys: action Show_Changes");
    std::this_thread::sleep_for(1500ms);
    Idle none = measure_idle(app, log_path);

    // The commit summary takes the keyboard focus; its caret blinks.
    key("ctrl+m");
    bool focused = wait_log(log_path, "keys: action Focus_Message");
    std::this_thread::sleep_for(1s);
    Idle field = measure_idle(app, log_path);
    stop_program(app);

    pid_t baseline = spawn_program({"sleep", std::to_string(kIdleSeconds)}, {});
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds) - 100ms);
    double cpu_baseline = cpu_seconds(baseline);
    waitpid(baseline, nullptr, 0);

    if (!shown || !focused) std::fprintf(stderr, "bench_window: the keys did not arrive (window %s)\n", window.c_str());
    std::printf("idle %d s, local changes shown: brenvik %.4f CPU s, %d frames drawn, memory handed back %d times\n",
                kIdleSeconds, none.cpu, none.frames, none.hand_backs);
    std::printf("idle %d s, commit summary focused (caret blinking): brenvik %.4f CPU s (%.2f %% of a core), %d frames "
                "drawn, memory handed back %d times\n",
                kIdleSeconds, field.cpu, 100 * field.cpu / kIdleSeconds, field.frames, field.hand_backs);
    if (field.frames > 0)
        std::printf("  CPU per blink frame: %.3f ms (all of the program's work for it, waking included)\n",
                    1000 * field.cpu / field.frames);
    std::printf("baseline sleep %.3f CPU s\n", cpu_baseline);
    // An idle program uses next to no CPU, so the ratio is taken over a
    // floor of one clock tick (10 ms) on each side, the resolution at which
    // the system accounts CPU time to processes.
    const double tick = 1.0 / double(sysconf(_SC_CLK_TCK));
    std::printf("CPU focused / none: %.2f (goal: at most 1.5)\n",
                std::max(field.cpu, tick) / std::max(none.cpu, tick));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return shown && focused && none.frames == 0 ? 0 : 1;
}
