// The whole program, in a real window under a private Xvfb, with no file
// watcher to be had (as on a network file system or with the watch limit
// reached), so that every tab is left to polling: five tabs on five
// different repositories, the shown one with 50,000 branches each in a
// folder of its own (loose), the others a real history's shape with
// 50,000 branches and 50,000 tags more (packed), the shape itself and two
// small ones. Only the shown tab is polled (another is refreshed when it is
// shown); which tabs were looked at is counted, not assumed. Idle for a
// stretch: the CPU of every thread of the process over the wall time, the
// UI thread's own, and the frames drawn. Then a branch of the shown
// repository, in a folder picked at random each time, is moved by git,
// again and again: the time until the frame that draws the snapshot holding
// the moved branch (the polling look, the refresh, the frame), median and
// worst, beside git's own for-each-ref over the same refs. A child process
// per run; the driver prints one line per figure, with verdicts made from
// them: at most 1 % of a core, no frame drawn while nothing moves, the moved
// branch drawn within 5 s.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/frame.h"
#include "app/repo/history.h"
#include "app/repo/jobs.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "bench_child.h"
#include "bench_tab.h"
#include "bench_util.h"
#include "editor/platform/window/window.h"
#include "fswatch/watch_internal.h"
#include "git/parse_refs.h"
#include "git/parse_status.h"
#include "synth_repo.h"
#include "xserver.h"

namespace brenvik {
namespace {

constexpr f64 kIdleSeconds = 30;
constexpr int kMoves = 12;
constexpr int kFolders = 50000;  // refs/heads/team<i>/b, as the shown repository has them
constexpr f64 kShareGoal = 0.01, kSeenGoal = 5;

f64 mono() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return f64(ts.tv_sec) + f64(ts.tv_nsec) / 1e9;
}
f64 process_cpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return f64(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + f64(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
f64 thread_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return f64(ts.tv_sec) + f64(ts.tv_nsec) / 1e9;
}

// A command's first line of output.
std::string capture(const std::string& command) {
    std::string out;
    if (FILE* f = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, f)) out += buf;
        pclose(f);
    }
    return out.substr(0, out.find('\n'));
}

enum class Phase { Loading, Settle, Idle, Moving, Done };
struct Driver {
    Phase phase = Phase::Loading;
    std::string shown;  // the repository of the shown tab
    f64 phase_start = 0, cpu0 = 0, ui0 = 0;
    u64 frames = 0, frames0 = 0;
    f64 idle_cpu = 0, idle_ui = 0, idle_wall = 0;
    u64 idle_frames = 0;
    int move = 0;
    std::string moved;  // the branch moved last
    std::string want;   // the id it must show
    std::vector<f64> polls0;  // each tab's last look when the idle stretch began
    int polled = 0;           // tabs looked at while idle
    bool shown_polled = false;
    f64 moved_at = 0;
    std::vector<f64> latencies;
    std::string ids[2];
};
Driver g;

bool all_loaded(App& app) { return bench::tabs_all_loaded(app); }

bool shows_moved(App& app) { return bench::current_shows_ref(app, g.moved, parse_oid(g.want).id); }

// A branch in a folder picked at random: where it lies among the folders
// must not decide how soon a look comes to it.
void _start_move() {
    static u64 state = 88172645463325252ull;
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    g.moved = "refs/heads/team" + std::to_string(1 + state % kFolders) + "/b";
    // It must move, whichever commit it was at.
    const std::string was = capture("git -C '" + g.shown + "' rev-parse " + g.moved);
    g.want = g.ids[0] == was ? g.ids[1] : g.ids[0];
    bench::sh("git -C '" + g.shown + "' update-ref " + g.moved + " " + g.want);
    g.moved_at = mono();
}

void _tick(void*) {
    App* app = app_ptr;
    const f64 now = mono();
    switch (g.phase) {
        case Phase::Loading:
            if (app && all_loaded(*app)) g.phase = Phase::Settle, g.phase_start = now;
            break;
        case Phase::Settle:
            if (now - g.phase_start >= 5) {
                g.phase = Phase::Idle;
                g.phase_start = now;
                g.cpu0 = process_cpu();
                g.ui0 = thread_cpu();
                g.frames0 = g.frames;
                g.polls0 = bench::tabs_last_polls(*app);
            }
            break;
        case Phase::Idle:
            if (now - g.phase_start >= kIdleSeconds) {
                g.idle_wall = now - g.phase_start;
                g.idle_cpu = process_cpu() - g.cpu0;
                g.idle_ui = thread_cpu() - g.ui0;
                g.idle_frames = g.frames - g.frames0;
                const bench::Tabs_Polled polled = bench::tabs_polled_since(*app, g.polls0);
                g.polled = polled.count;
                g.shown_polled = polled.current;
                g.phase = Phase::Moving;
                _start_move();
            }
            break;
        case Phase::Moving:
        case Phase::Done: break;
    }
    if (g.phase == Phase::Done) {
        window::quit();
        window::request_redraw();
        return;
    }
    window::after(100, _tick, nullptr);
}

void _paint(void* user, void* native, f32 width, f32 height) {
    brenvik::_paint(user, native, width, height);
    ++g.frames;
    if (g.phase != Phase::Moving || !app_ptr || !shows_moved(*app_ptr)) return;
    g.latencies.push_back(mono() - g.moved_at);
    if (++g.move >= kMoves) {
        g.phase = Phase::Done;
        return;
    }
    // The next move after a pause, so that each is found by a look of its own.
    window::after(500, [](void*) { _start_move(); }, nullptr);
}

void _init(void* user) {
    app_init(user);
    window::after(100, _tick, nullptr);
}

int child(int argc, char** argv) {
    std::vector<std::string> repos(argv, argv + argc);
    g.shown = repos.back();  // the last opened is shown
    g.ids[0] = capture("git -C '" + g.shown + "' rev-parse HEAD~10");
    g.ids[1] = capture("git -C '" + g.shown + "' rev-parse HEAD~20");
    watch_test_hooks().max_watches.store(0);  // no watcher anywhere: every tab is polled
    window::Run_Result run = bench::run_app_window(repos, _init, _paint);
    if (!run.ok) {
        std::fprintf(stderr, "bench_watch_idle: no window: %s\n", run.error.c_str());
        return 1;
    }
    jobs_stop();
    std::sort(g.latencies.begin(), g.latencies.end());
    const f64 med = g.latencies.empty() ? 0 : g.latencies[g.latencies.size() / 2];
    const f64 worst = g.latencies.empty() ? 0 : g.latencies.back();
    std::printf("figures %.4f %.4f %llu %.3f %.3f %zu %d %d\n", g.idle_cpu / g.idle_wall, g.idle_ui / g.idle_wall,
                (unsigned long long)g.idle_frames, med, worst, g.latencies.size(), g.polled, int(g.shown_polled));
    std::fflush(stdout);
    std::_Exit(0);
}

}  // namespace
}  // namespace brenvik

int main(int argc, char** argv) {
    using namespace brenvik;
    if (argc > 2 && std::strcmp(argv[1], "--child") == 0) return child(argc - 2, argv + 2);
    int runs = 2;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    const std::string data = bench::bench_data_dir();
    const std::string shape = data + "/history-shape", packed = data + "/history-shape-refs",
                      loose = data + "/loose-branches-50000";
    if (!bench::many_refs_repo(packed, shape, 50000, 50000, true)) return 1;
    if (!bench::many_refs_repo(loose, shape, 50000, 0, false)) return 1;
    std::vector<std::string> small;
    for (int i = 0; i < 2; ++i) {
        const std::string dir = data + "/small-" + std::to_string(i);
        bench::Synth_Options o;
        o.commits = 2000;
        o.branches = 5;
        o.tags = 5;
        o.seed = u64(11 + i);
        if (!bench::synth_repo(dir, o)) return 1;
        small.push_back(dir);
    }
    testkit::Xvfb_Server x("1920x1080x24");
    if (x.display().empty()) return 1;
    // git's own answer for the shown repository: its ref listing.
    std::vector<f64> git_ms;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = bench::Clock::now();
        bench::sh("git -C '" + loose + "' for-each-ref '" + std::string(kRefsFormat) + "' >/dev/null");
        git_ms.push_back(bench::ms_since(t0));
    }
    std::printf("five tabs, no file watcher: two small repositories, %s, %s, and shown: the shape "
                "with 50,000 branches each in a folder of its own (loose)\n",
                bench::kShapeName, bench::kManyRefsName);
    for (int run = 1; run <= runs; ++run) {
        std::string text;
        const bool ok = bench::run_self_child(x.display(), {small[0], small[1], shape, packed, loose}, {}, text);
        f64 share = 0, ui = 0, med = 0, worst = 0;
        unsigned long long frames = 0;
        size_t moves = 0;
        int polled = 0, shown_polled = 0;
        const size_t at = text.find("figures ");
        if (!ok || at == std::string::npos ||
            std::sscanf(text.c_str() + at + 8, "%lf %lf %llu %lf %lf %zu %d %d", &share, &ui, &frames, &med, &worst,
                        &moves, &polled, &shown_polled) != 8) {
            std::fprintf(stderr, "bench_watch_idle: run %d failed:\n%s\n", run, text.c_str());
            return 1;
        }
        std::printf("run %d: idle %.0f s: every thread %.2f %% of a core, the UI thread %.2f %%, %llu frames drawn; "
                    "tabs polled: %d of 5%s\n",
                    run, kIdleSeconds, 100 * share, 100 * ui, frames, polled,
                    shown_polled ? (polled == 1 ? " (the shown one alone)" : " (the shown one among them)")
                                 : " (not the shown one)");
        std::printf("run %d: a moved branch drawn after median %.2f s, worst %.2f s over %zu moves (git for-each-ref "
                    "alone on that repository: median %.2f s)\n",
                    run, med, worst, moves, bench::median(git_ms) / 1e3);
        std::printf("run %d: verdict: share %.2f %% <= %.0f %%: %s; frames while nothing moves %llu = 0: %s; drawn "
                    "within %.0f s (median %.2f s, worst %.2f s): %s\n",
                    run, 100 * share, 100 * kShareGoal, share <= kShareGoal ? "met" : "NOT met", frames,
                    frames == 0 ? "met" : "NOT met", kSeenGoal, med, worst,
                    moves == size_t(kMoves) && worst <= kSeenGoal ? "met" : "NOT met");
        std::fflush(stdout);
    }
    return 0;
}
