// The polling fallback (tabs that no watcher serves) with five tabs open,
// the shown one on a repository whose branches each lie in a folder of
// their own: 400, 5,000 and 50,000 folders, and the 50,000 branches packed.
// For each: what one look costs (in this process, on its own), then the
// running program in a real window under a private Xvfb, with no file
// watcher to be had: the share of a core the whole program takes over an
// idle stretch (every thread's CPU over the wall time, the looks driven by
// the policy's own timer), which of the five tabs were looked at (the shown
// one alone is polled: another is refreshed when it is shown), and, for a
// branch moved by git at a moment unrelated to the looks and in a folder
// picked at random, the time from the move to the frame that draws the
// snapshot holding it: the look, the refresh and the frame, what the user
// waits for. Median and worst over the moves, with verdicts: at most 1 % of
// a core; the moved branch drawn within 3 s among 5,000 loose folders or
// fewer, within 5 s among 50,000. Repositories are generated once under the
// bench data folder.
//
// Usage: bench_watch_poll [400|5000|50000|50000-packed]   (one shape; all by default)
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/frame.h"
#include "app/repo/history.h"
#include "app/repo/jobs.h"
#include "app/repo/refresh.h"
#include "app/repo/snapshot.h"
#include "app/repo/watch.h"
#include "app/tab.h"
#include "bench_child.h"
#include "bench_posted.h"
#include "bench_tab.h"
#include "bench_util.h"
#include "editor/platform/window/window.h"
#include "fswatch/watch_internal.h"
#include "git/cmd.h"
#include "synth_repo.h"
#include "ui/ui.h"
#include "xserver.h"

namespace brenvik {
namespace {

using bench::sh;

struct Shape {
    const char* name;
    int folders;  // refs/heads/team<i>/b, one branch per folder
    bool packed;
    double goal_seconds;  // a moved branch is drawn within this, median and worst
};

constexpr int kTabs = 5;
constexpr double kSettleSeconds = 3, kIdleSeconds = 12;
constexpr int kMoves = 10;
constexpr double kGiveUpSeconds = 30;
constexpr double kShareGoal = 0.01;

double _cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double _mono() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

bool make_repo(const std::string& root, const Shape& s) {
    if (std::filesystem::exists(root + "/.git/bench-ready")) return true;
    std::filesystem::remove_all(root);
    if (!sh("git init -q -b main " + root + " && cd " + root +
            " && git -c user.name=Bench -c user.email=bench@example.invalid commit -q --allow-empty -m base"
            " && git -c user.name=Bench -c user.email=bench@example.invalid commit -q --allow-empty -m other"))
        return false;
    std::string lines;
    for (int f = 0; f < s.folders; ++f) lines += "create refs/heads/team" + std::to_string(f) + "/b HEAD\n";
    bench::write_all(root + "/refs.txt", lines);
    if (!sh("cd " + root + " && git update-ref --stdin < refs.txt && rm refs.txt")) return false;
    if (s.packed && !sh("cd " + root + " && git pack-refs --all")) return false;
    return sh("touch " + root + "/.git/bench-ready");
}

// A small repository for a tab that is not shown.
bool make_small(const std::string& root) {
    if (std::filesystem::exists(root + "/.git/bench-ready")) return true;
    std::filesystem::remove_all(root);
    return sh("git init -q -b main " + root + " && cd " + root +
              " && git -c user.name=Bench -c user.email=bench@example.invalid commit -q --allow-empty -m base"
              " && touch .git/bench-ready");
}

// ---- One look's cost, in this process ----

void _no_timer(u32, void (*)(void*), void*) {}
void _no_refresh(App&) {}

struct Look_Cost {
    double ms = 0;         // CPU of one look, median
    usize folders = 0;     // folders the looks go through
    double round = 0;      // looks to a round of them
};

bool look_cost(const std::string& root, Look_Cost& out) {
    App app;
    app_ptr = &app;
    watch_set_timer(_no_timer);
    watch_set_refresh(_no_refresh);
    std::vector<Tab> tabs(kTabs);
    for (int i = 0; i < kTabs; ++i) {
        Tab& tab = tabs[usize(i)];
        tab.arena = arena_new();
        Open_Result opened = open(root, tab.arena.get());
        if (!opened.ok) return false;
        tab.id = i + 1;
        tab.generation = 1;
        tab.repo = opened.repo;
        tab.opened = true;
        app.tabs.push_back(&tab);
    }
    app.active = 0;
    watch_test_hooks().max_watches.store(0);  // no watcher can start: every tab is left to polling
    for (Tab* tab : app.tabs) {
        app.tab = tab;
        watch_init(app, watch_first_look(tab->repo));
    }
    app.tab = app.tabs[0];
    bench::posted_pump_until([&] {
        for (Tab* tab : app.tabs)
            if (tab->watch_starting) return false;
        return true;
    });
    (void)watch_poll(app);  // the first look finds the folders
    std::vector<double> look_ms;
    u64 per_look = 0;
    for (int i = 0; i < 9; ++i) {
        const double c0 = _cpu_seconds();
        const u64 before = app.tab->watch_look.compared;
        (void)watch_poll(app);
        look_ms.push_back((_cpu_seconds() - c0) * 1000);
        per_look = app.tab->watch_look.compared - before;
    }
    out.ms = bench::median(look_ms);
    for (const Watch_File& f : app.tab->watch_look.files) out.folders += f.kind == Watch_File_Kind::Folder;
    out.round = std::ceil(double(out.folders) / double(std::max<u64>(1, per_look)));
    for (Tab* tab : app.tabs) {
        app.tab = tab;
        watch_stop(app);
    }
    bench::posted_pump_until([] { return false; }, std::chrono::milliseconds(200));
    app.tabs.clear();
    app.tab = nullptr;
    app_ptr = nullptr;
    return true;
}

// ---- The running program: idle share, and a move to the frame that draws it ----

enum class Phase { Loading, Settle, Idle, Moving, Done };
struct Driver {
    Phase phase = Phase::Loading;
    std::string shown;  // the repository of the shown tab
    int folders = 0;
    double phase_start = 0, cpu0 = 0;
    u64 frames = 0, frames0 = 0;
    double idle_share = 0;
    u64 idle_frames = 0;
    std::vector<double> polls0;  // each tab's last look when the idle stretch began
    int polled = 0;
    bool shown_polled = false;
    std::mt19937 pick{7};
    int move = 0, missed = 0;
    bool waiting = false;  // a move is made and not drawn yet
    std::string moved;     // the branch moved last
    Object_Id want;        // the commit it must show at
    double moved_at = 0;
    double asked_at = 0;  // the first refresh a look asked for after the move
    std::vector<double> latencies;
    std::vector<double> asked;  // of each, the part until a look asked for the refresh
    std::string ids[2];  // the two commits a branch moves between
};
Driver g;

bool all_loaded(App& app) { return bench::tabs_all_loaded(app); }

bool shows_moved(App& app) { return bench::current_shows_ref(app, g.moved, g.want); }

void _next_move(void*);

// The next move after a pause of 0.3 to 2.3 s, so that it falls at a moment
// unrelated to the looks and is found by a look of its own.
void _after_pause() {
    window::after(300 + 500 * (g.pick() % 5), _next_move, nullptr);
}

void _next_move(void*) {
    if (g.move >= kMoves) {
        g.phase = Phase::Done;
        window::quit();
        window::request_redraw();
        return;
    }
    ++g.move;
    // A branch in a folder picked at random: where it lies among the
    // folders must not decide how soon a look comes to it.
    g.moved = "refs/heads/team" + std::to_string(g.pick() % u32(g.folders)) + "/b";
    const std::string was = [&] {
        std::string out;
        if (FILE* f = popen(("git -C '" + g.shown + "' rev-parse " + g.moved).c_str(), "r")) {
            char buf[128];
            while (std::fgets(buf, sizeof buf, f)) out += buf;
            pclose(f);
        }
        return out.substr(0, out.find('\n'));
    }();
    const std::string& to = was == g.ids[0] ? g.ids[1] : g.ids[0];
    g.want = parse_oid(to).id;
    if (!sh("git -C '" + g.shown + "' update-ref " + g.moved + " " + to)) {
        std::fprintf(stderr, "bench_watch_poll: git could not move %s\n", g.moved.c_str());
        std::_Exit(1);
    }
    g.moved_at = _mono();
    g.asked_at = 0;
    g.waiting = true;
}

// The refresh a look asks for, noted on its way: the time to it is the
// look's part of the wait, the rest the refresh's and the frame's.
void _timed_refresh(App& app) {
    if (g.waiting && g.asked_at == 0) g.asked_at = _mono();
    refresh_request(app);
}

void _tick(void*) {
    App* app = app_ptr;
    const double now = _mono();
    switch (g.phase) {
        case Phase::Loading:
            if (app && all_loaded(*app)) g.phase = Phase::Settle, g.phase_start = now;
            break;
        case Phase::Settle:
            if (now - g.phase_start >= kSettleSeconds) {
                g.phase = Phase::Idle;
                g.phase_start = now;
                g.cpu0 = _cpu_seconds();
                g.frames0 = g.frames;
                g.polls0 = bench::tabs_last_polls(*app);
            }
            break;
        case Phase::Idle:
            if (now - g.phase_start >= kIdleSeconds) {
                g.idle_share = (_cpu_seconds() - g.cpu0) / (now - g.phase_start);
                g.idle_frames = g.frames - g.frames0;
                const bench::Tabs_Polled polled = bench::tabs_polled_since(*app, g.polls0);
                g.polled = polled.count;
                g.shown_polled = polled.current;
                g.phase = Phase::Moving;
                _after_pause();
            }
            break;
        case Phase::Moving:
            if (g.waiting && now - g.moved_at > kGiveUpSeconds) {
                g.waiting = false;
                ++g.missed;
                _after_pause();
            }
            break;
        case Phase::Done: return;
    }
    window::after(100, _tick, nullptr);
}

void _paint(void* user, void* native, f32 width, f32 height) {
    brenvik::_paint(user, native, width, height);
    ++g.frames;
    // The frame just drawn shows the moved branch where git put it.
    if (!g.waiting || !app_ptr || !shows_moved(*app_ptr)) return;
    g.waiting = false;
    g.latencies.push_back(_mono() - g.moved_at);
    g.asked.push_back(g.asked_at > 0 ? g.asked_at - g.moved_at : g.latencies.back());
    _after_pause();
}

void _init(void* user) {
    app_init(user);
    window::after(100, _tick, nullptr);
}

int child(int argc, char** argv) {
    std::vector<std::string> repos(argv, argv + argc);
    g.shown = repos.back();  // the last opened is shown
    g.folders = std::atoi(std::getenv("BRENVIK_BENCH_FOLDERS") ? std::getenv("BRENVIK_BENCH_FOLDERS") : "0");
    if (g.folders <= 0) return 1;
    for (int i = 0; i < 2; ++i) {
        if (FILE* f = popen(("git -C '" + g.shown + "' rev-parse HEAD~" + std::to_string(i)).c_str(), "r")) {
            char buf[128] = {};
            if (std::fgets(buf, sizeof buf, f)) g.ids[i] = std::string(buf, strcspn(buf, "\n"));
            pclose(f);
        }
    }
    watch_test_hooks().max_watches.store(0);  // no watcher anywhere: every tab is polled
    watch_set_refresh(_timed_refresh);
    window::Run_Result run = bench::run_app_window(repos, _init, _paint);
    if (!run.ok) {
        std::fprintf(stderr, "bench_watch_poll: no window: %s\n", run.error.c_str());
        return 1;
    }
    jobs_stop();
    std::vector<double> rest;
    for (usize i = 0; i < g.latencies.size(); ++i) rest.push_back(g.latencies[i] - g.asked[i]);
    auto med = [](std::vector<double> v) { return v.empty() ? 0.0 : (std::sort(v.begin(), v.end()), v[v.size() / 2]); };
    auto worst = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    std::printf("figures %.4f %llu %.3f %.3f %zu %d %d %d %.3f %.3f %.3f %.3f\n", g.idle_share,
                (unsigned long long)g.idle_frames, med(g.latencies), worst(g.latencies), g.latencies.size(), g.missed,
                g.polled, int(g.shown_polled), med(g.asked), worst(g.asked), med(rest), worst(rest));
    std::fflush(stdout);
    std::_Exit(0);
}

int run_shape(const Shape& s, const std::string& display) {
    const std::string data = bench::bench_data_dir();
    const std::string root = data + "/watch-poll-" + std::to_string(s.folders) + (s.packed ? "-packed" : "-loose");
    if (!make_repo(root, s)) {
        std::printf("could not generate the repository\n");
        return 1;
    }
    Look_Cost look;
    if (!look_cost(root, look)) return 1;
    std::vector<std::string> repos;
    for (int i = 0; i + 1 < kTabs; ++i) {
        repos.push_back(data + "/watch-poll-small-" + std::to_string(i));
        if (!make_small(repos.back())) return 1;
    }
    repos.push_back(root);
    std::string text;
    const bool ok =
        bench::run_self_child(display, repos, {"BRENVIK_BENCH_FOLDERS=" + std::to_string(s.folders)}, text);
    double share = 0, med = 0, worst = 0, asked_med = 0, asked_worst = 0, rest_med = 0, rest_worst = 0;
    unsigned long long frames = 0;
    size_t moves = 0;
    int missed = 0, polled = 0, shown_polled = 0;
    const size_t at = text.find("figures ");
    if (!ok || at == std::string::npos ||
        std::sscanf(text.c_str() + at + 8, "%lf %llu %lf %lf %zu %d %d %d %lf %lf %lf %lf", &share, &frames, &med,
                    &worst, &moves, &missed, &polled, &shown_polled, &asked_med, &asked_worst, &rest_med,
                    &rest_worst) != 12) {
        std::fprintf(stderr, "bench_watch_poll: the run failed:\n%s\n", text.c_str());
        return 1;
    }
    std::printf("%-26s one look %7.2f ms CPU (%zu folders compared in a round of %.0f looks); %d of %d tabs polled "
                "(%s); idle %.0f s: %5.2f %% of a core, %llu frames drawn\n",
                s.name, look.ms, look.folders, look.round, polled, kTabs,
                shown_polled ? (polled == 1 ? "the shown one alone" : "the shown one among them") : "not the shown one",
                kIdleSeconds, share * 100, frames);
    std::printf("  a moved branch, from git's move to the frame that draws it: median %.2f s, worst %.2f s over %zu "
                "moves",
                med, worst, moves);
    if (missed) std::printf(", not drawn within %.0f s %d of %d times", kGiveUpSeconds, missed, kMoves);
    std::printf("\n  of which until a look asked for the refresh: median %.2f s, worst %.2f s; the refresh and the "
                "frame after it: median %.2f s, worst %.2f s\n",
                asked_med, asked_worst, rest_med, rest_worst);
    const bool share_ok = share <= kShareGoal;
    const bool seen_ok = missed == 0 && moves >= 8 && worst <= s.goal_seconds;
    std::printf("  verdict: share %.2f %% <= %.0f %%: %s; drawn within %.0f s (median %.2f s, worst %.2f s): %s\n",
                share * 100, kShareGoal * 100, share_ok ? "met" : "NOT met", s.goal_seconds, med, worst,
                seen_ok ? "met" : "NOT met");
    std::fflush(stdout);
    return 0;
}

int main_(const char* only) {
    jobs_set_post(bench::posted_push);
    jobs_start();
    const Shape shapes[] = {
        {"400 folders, loose", 400, false, 3},
        {"5,000 folders, loose", 5000, false, 3},
        {"50,000 folders, loose", 50000, false, 5},
        {"50,000 branches, packed", 50000, true, 5},
    };
    testkit::Xvfb_Server x("1920x1080x24");
    if (x.display().empty()) {
        std::fprintf(stderr, "bench_watch_poll: cannot start Xvfb\n");
        return 1;
    }
    int rc = 0;
    for (const Shape& s : shapes) {
        const std::string key = std::to_string(s.folders) + (s.packed ? "-packed" : "");
        if (!only || key == only) rc = rc ? rc : run_shape(s, x.display());
    }
    jobs_stop();
    return rc;
}

}  // namespace
}  // namespace brenvik

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--child") == 0) return brenvik::child(argc - 2, argv + 2);
    return brenvik::main_(argc > 1 ? argv[1] : nullptr);
}
