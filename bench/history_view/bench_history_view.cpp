// One frame of the history view over a history of 1,000,000 rows against the
// same frame over 100 rows. The rows come through the real history load (a
// stand-in git prints generated log records), and each frame reads only the
// visible rows from the pages, so the two should cost the same. Prints both
// median frame times and their ratio (goal: about 1.0). This times the
// recording only, with fixed text widths; what a whole frame costs on screen
// (recording, rasterising, presenting) is bench_history_frame's.
//
// Usage: bench_history_view [rows]   (the large history; default 1000000)
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/repo/history.h"
#include "app/repo/jobs.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "app/views/history_view.h"
#include "app/views/model_completions.h"
#include "bench_history_load.h"
#include "bench_posted.h"
#include "bench_util.h"
#include "ui/overlay.h"

namespace brenvik {
namespace {

constexpr int kFramesPerRun = 300;
constexpr int kRuns = 21;
constexpr f32 kWidth = 1440, kHeight = 640;


// Log records newest first: a main line with a short side branch merged in
// every 16th commit, so the graph has a few lanes to replay.
std::string log_records(i64 rows) {
    std::string out;
    out.reserve(usize(rows) * 150);
    char id[48], parent[48], side[48];
    for (i64 i = 0; i < rows; ++i) {
        std::snprintf(id, sizeof id, "%040llx", static_cast<unsigned long long>(i + 1));
        out += id;
        out += '\0';
        if (i + 1 < rows) {
            std::snprintf(parent, sizeof parent, "%040llx", static_cast<unsigned long long>(i + 2));
            out += parent;
            if (i % 16 == 0 && i + 7 < rows) {
                std::snprintf(side, sizeof side, " %040llx", static_cast<unsigned long long>(i + 8));
                out += side;
            }
        }
        out += std::string_view("\0Ada Lovelace\0ada@example.invalid\0", 34);
        out += std::to_string(1700000000 - i) + '\0' + std::to_string(1700000000 - i) + '\0';
        out += "Fix the scroll offset of long lists " + std::to_string(i);
        out += '\0';
    }
    return out;
}

struct Bench {
    App app;
    Tab tab;
    f64 clock = 1.0;

    Bench() {
        app_ptr = &app;
        Ui_Procs procs;
        procs.text_width = [](void*, u8, std::string_view t) { return 7.0f * f32(t.size()); };
        procs.font_line_height = [](void*, u8) { return 16.0f; };
        procs.clock = [](void* user) { return static_cast<Bench*>(user)->clock += 1.0 / 60; };
        procs.user = this;
        init(app.ui, procs, &app.theme);
    }
    ~Bench() {
        history_cancel(tab.history);
        history_cancel(tab.history_loading);
        snapshot_destroy(tab.snapshot);
        app_ptr = nullptr;
    }

    void frame() {
        begin_frame(app.ui, kWidth, kHeight);
        draw_history(app, Rect{0, 0, kWidth, kHeight});
        draw_tooltip(app.ui);
        draw_toasts(app.ui);
        end_frame(app.ui);
        app.temp.release();
    }
};

// A history of `rows` loaded, scrolled to its middle with the middle row
// selected, and drawn once (which scrolls and warms the arrays).
std::unique_ptr<Bench> prepare(i64 rows, const std::string& dir) {
    auto b = std::make_unique<Bench>();
    bench::load_history_records(b->app, b->tab, dir, log_records(rows), rows);
    history_select(b->app, rows / 2, true);
    b->frame();
    return b;
}

// Nanoseconds per frame of one run.
f64 run_frames(Bench& b) {
    app_ptr = &b.app;
    auto t = bench::Clock::now();
    for (int f = 0; f < kFramesPerRun; ++f) b.frame();
    return bench::seconds_since(t) * 1e9 / kFramesPerRun;
}

}  // namespace
}  // namespace brenvik

int main(int argc, char** argv) {
    using namespace brenvik;
    const i64 large = argc > 1 ? std::atoll(argv[1]) : 1000000;
    char dir[] = "/tmp/brenvik-bench-history-view-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    jobs_set_post(bench::posted_push);
    model_completions_install();  // the views hear what the model reports
    jobs_start();
    std::unique_ptr<Bench> small = prepare(100, dir);
    std::unique_ptr<Bench> huge = prepare(large, dir);
    // Runs alternate, so that a busy machine slows both alike.
    std::vector<f64> small_runs, huge_runs;
    for (int run = 0; run < kRuns; ++run) {
        small_runs.push_back(run_frames(*small));
        huge_runs.push_back(run_frames(*huge));
    }
    const f64 a = bench::median(small_runs), b = bench::median(huge_runs);
    std::printf("rows %8d: %8.0f ns/frame, %d commands\n", 100, a, small->app.ui.main_list.commands.count);
    std::printf("rows %8lld: %8.0f ns/frame, %d commands\n", static_cast<long long>(large), b,
                huge->app.ui.main_list.commands.count);
    std::printf("ratio %lld rows / 100 rows: %.2f (goal: about 1.0)\n", static_cast<long long>(large), b / a);
    huge.reset();
    small.reset();
    jobs_stop();
    std::remove((std::string(dir) + "/git").c_str());
    rmdir(dir);
    return 0;
}
