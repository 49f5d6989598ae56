// Whole frames of the history view in the real program's window (under a
// private Xvfb): recording, rasterising and presenting into the window
// surface, as the paint callback does them, at scale 1 and 2, on the
// stand-in for a large project's history (rows up to ~280 lanes wide),
// scrolled by the mouse wheel through its widest rows, and drawn again
// unchanged. Prints the median and 90th percentile frame times (goal at
// scale 2: median at most 8 ms, 90th percentile at most 12 ms).
//
// The driver runs itself once per scale: the window takes its scale when it
// is made.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/appearance.h"
#include "app/frame.h"
#include "app/repo/history.h"
#include "app/repo/jobs.h"
#include "app/tab.h"
#include "bench_util.h"
#include "editor/platform/process/process.h"
#include "editor/platform/window/window.h"
#include "synth_repo.h"
#include "xserver.h"

extern char** environ;

namespace brenvik {
namespace {

constexpr int kWarmFrames = 30;
constexpr int kScrollFrames = 400;
constexpr int kStillFrames = 200;

struct Driver {
    int phase = 0;  // 0 loading, 1 warming, 2 scrolling, 3 still
    int frames = 0;
    std::vector<f64> scrolling, still;
    // The scrolling frames' parts: recording, rasterising, presenting, and
    // the device pixels each changed.
    std::vector<f64> record, raster, present, changed;
    f64 window_pixels = 0;
};
Driver g_driver;

f64 percentile(std::vector<f64> v, f64 p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, usize(p * f64(v.size())))];
}

void _wheel() {
    window::Mouse_Event m;
    m.kind = window::Mouse_Kind::Wheel;
    m.x = 900;
    m.y = 320;
    m.wheel_y = 1;
    _mouse(nullptr, m);
}

void _timed_paint(void* user, void* native, f32 width, f32 height) {
    Driver& d = g_driver;
    const auto t0 = bench::Clock::now();
    _paint(user, native, width, height);
    const f64 ms = bench::ms_since(t0);
    App* app = app_ptr;
    if (!app_ready() || !app->tab) {
        window::request_redraw();
        return;
    }
    Tab& tab = *app->tab;
    switch (d.phase) {
        case 0: {
            History* h = tab.history;
            if (h && h->done && !tab.history_loading && tab.snapshot) {
                // Start a little above the widest rows.
                i64 widest = 0;
                u16 width_seen = 0;
                for (i64 i = 0; i < h->count; ++i) {
                    const u16 w = history_entry(*h, i).row.width;
                    if (w > width_seen) {
                        width_seen = w;
                        widest = i;
                    }
                }
                history_select(*app, std::max<i64>(widest - 200, 0), true);
                std::printf("  history of %lld rows, widest row %d lanes\n", (long long)h->count, int(width_seen));
                d.phase = 1;
            }
            window::request_redraw();
            return;
        }
        case 1:
            if (++d.frames >= kWarmFrames) {
                d.phase = 2;
                d.frames = 0;
            }
            _wheel();
            return;
        case 2: {
            d.scrolling.push_back(ms);
            const Frame_Times& t = last_frame_times();
            d.record.push_back(t.record_ms);
            d.raster.push_back(t.raster_ms);
            d.present.push_back(t.present_ms);
            d.changed.push_back(f64(t.changed_pixels));
            d.window_pixels = f64(width) * f64(height) * f64(window::scale()) * f64(window::scale());
            if (++d.frames >= kScrollFrames) {
                d.phase = 3;
                d.frames = 0;
            }
            if (d.phase == 2) _wheel();
            window::request_redraw();
            return;
        }
        case 3:
            if (d.frames > 5) d.still.push_back(ms);  // once the glide has settled
            if (++d.frames >= kStillFrames + 6) {
                window::quit();
                return;
            }
            window::request_redraw();
            return;
    }
}

int child(const std::string& repo) {
    process_init();
    start_paths = {repo};
    window::Window_Config config;
    config.title = "brenvik";
    config.width = 1440;
    config.height = 900;
    config.callbacks.on_init = app_init;
    config.callbacks.on_paint = _timed_paint;
    config.callbacks.on_mouse = _mouse;
    window::Run_Result run = window::run(config);
    if (!run.ok) {
        std::fprintf(stderr, "bench_history_frame: no window: %s\n", run.error.c_str());
        return 1;
    }
    jobs_stop();
    const Driver& d = g_driver;
    std::printf("  scale %s: scrolling %zu frames: median %.2f ms, 90th percentile %.2f ms; "
                "unchanged %zu frames: median %.2f ms, 90th percentile %.2f ms\n",
                std::getenv("BRENVIK_SCALE"), d.scrolling.size(), percentile(d.scrolling, 0.5),
                percentile(d.scrolling, 0.9), d.still.size(), percentile(d.still, 0.5), percentile(d.still, 0.9));
    std::printf("    scrolling medians: record %.2f ms, raster %.2f ms, present %.2f ms; %.0f of %.0f pixels changed\n",
                percentile(d.record, 0.5), percentile(d.raster, 0.5), percentile(d.present, 0.5),
                percentile(d.changed, 0.5), d.window_pixels);
    const bool at_2 = std::strcmp(std::getenv("BRENVIK_SCALE"), "2") == 0;
    if (at_2)
        std::printf("  scale 2 goal (median <= 8 ms, 90th percentile <= 12 ms): %s\n",
                    percentile(d.scrolling, 0.5) <= 8 && percentile(d.scrolling, 0.9) <= 12 ? "met" : "MISSED");
    std::fflush(stdout);
    std::_Exit(0);  // the app's statics hold a window layer that is gone
}

}  // namespace
}  // namespace brenvik

int main(int argc, char** argv) {
    using namespace brenvik;
    if (argc > 2 && std::strcmp(argv[1], "--child") == 0) return child(argv[2]);
    testkit::Xvfb_Server x("3200x2000x24");
    if (x.display().empty()) {
        std::fprintf(stderr, "bench_history_frame: cannot start Xvfb\n");
        return 1;
    }
    const std::string repo = bench::bench_data_dir() + "/git-like-85000";
    if (!bench::synth_repo(repo, bench::git_like_history())) return 1;
    char dir_template[] = "/tmp/brenvik-bench-frame-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) return 1;
    std::printf("history view frames, 1440 x 900 logical pixels, 85000 commits like a large project's history\n");
    std::fflush(stdout);
    for (const char* scale : {"1", "2"}) {
        std::vector<std::string> vars;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "DBUS_SESSION_BUS_ADDRESS=", 25) != 0)
                vars.emplace_back(*e);
        vars.push_back("DISPLAY=" + x.display());
        vars.push_back(std::string("BRENVIK_SCALE=") + scale);
        vars.push_back("BRENVIK_CONFIG_DIR=" + std::string(dir));
        vars.push_back("GSETTINGS_BACKEND=memory");
        vars.push_back("BRENVIK_FONT=DejaVu Sans");
        vars.push_back("BRENVIK_MONO_FONT=DejaVu Sans Mono");
        std::vector<char*> envp, args;
        for (std::string& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string self = "/proc/self/exe", flag = "--child", path = repo;
        args = {self.data(), flag.data(), path.data(), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args.data(), envp.data()) != 0) return 1;
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "bench_history_frame: the scale %s run failed\n", scale);
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
