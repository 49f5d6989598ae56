// The polling fallback (tabs that no watcher serves) with five tabs open on
// a repository whose branches each lie in a folder of their own: 400, 5,000
// and 50,000 folders, and the 50,000 branches packed. For each: what one
// look costs, the share of a core that polling takes over a stretch of real
// time (the process's CPU time over the wall time, looks driven by the
// policy's own timer as in the idle program), which of the five tabs were
// looked at (the shown one alone is polled: another is refreshed when it is
// shown), and how long after git moves a branch, at a moment unrelated to
// the looks and in a folder picked at random, polling asks for the refresh.
// Verdicts come from those figures: at most 1 % of a core; a moved branch
// seen within 3 s among 5,000 folders or fewer, within 5 s among 50,000.
// Repositories are generated once under the bench data folder.
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/repo/jobs.h"
#include "app/repo/watch.h"
#include "app/tab.h"
#include "bench_posted.h"
#include "bench_util.h"
#include "fswatch/watch_internal.h"
#include "git/cmd.h"
#include "synth_repo.h"
#include "ui/ui.h"

namespace brenvik {
namespace {

using bench::sh;

struct Shape {
    const char* name;
    int folders;  // refs/heads/team<i>/b, one branch per folder
    bool packed;
    double goal_seconds;  // a moved branch is seen within this, median and worst
};

constexpr int kTabs = 5;
constexpr double kStretchSeconds = 12;
constexpr int kMoves = 10;
constexpr double kGiveUpSeconds = 30;

// The policy's timer, fired by the loop below when due.
struct Timer {
    double due;
    void (*proc)(void*);
    void* data;
};
std::vector<Timer> g_timers;
int g_refreshes = 0;

void _timer(u32 ms, void (*proc)(void*), void* data) { g_timers.push_back({now_seconds() + ms / 1000.0, proc, data}); }
void _refresh(App&) { ++g_refreshes; }

double _cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Fires the timers that are due and runs posted completions until `done`
// holds or `seconds` have passed; what `done` says then.
template <class Done>
bool run(double seconds, Done done) {
    const double end = now_seconds() + seconds;
    while (!done()) {
        const double now = now_seconds();
        if (now >= end) return false;
        double next = end;
        for (usize i = 0; i < g_timers.size();) {
            if (g_timers[i].due <= now) {
                Timer t = g_timers[i];
                g_timers.erase(g_timers.begin() + std::ptrdiff_t(i));
                t.proc(t.data);
                continue;
            }
            next = std::min(next, g_timers[i].due);
            ++i;
        }
        const auto wait = std::chrono::milliseconds(std::max<long>(1, long((next - now_seconds()) * 1000)));
        (void)bench::posted_run_one(wait);
    }
    return true;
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

int run_shape(const Shape& s) {
    const std::string root =
        bench::bench_data_dir() + "/watch-poll-" + std::to_string(s.folders) + (s.packed ? "-packed" : "-loose");
    if (!make_repo(root, s)) {
        std::printf("could not generate the repository\n");
        return 1;
    }
    App app;
    app_ptr = &app;
    watch_set_timer(_timer);  // none armed yet
    std::vector<Tab> tabs(kTabs);
    for (int i = 0; i < kTabs; ++i) {
        Tab& tab = tabs[usize(i)];
        tab.arena = arena_new();
        Open_Result opened = open(root, tab.arena.get());
        if (!opened.ok) return 1;
        tab.id = i + 1;
        tab.generation = 1;
        tab.repo = opened.repo;
        tab.opened = true;
        app.tabs.push_back(&tab);
    }
    app.active = 0;
    // No watcher can start: every tab is left to polling.
    watch_test_hooks().max_watches.store(0);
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

    // One look, on this thread, after the first has found the folders.
    (void)watch_poll(app);
    std::vector<double> look_ms;
    u64 per_look = 0;
    for (int i = 0; i < 9; ++i) {
        const double c0 = _cpu_seconds();
        const u64 before = app.tab->watch_look.compared;
        (void)watch_poll(app);
        look_ms.push_back((_cpu_seconds() - c0) * 1000);
        per_look = app.tab->watch_look.compared - before;
    }

    // Polling as the idle program does it, nothing changing.
    (void)run(3, [] { return false; });
    const double c0 = _cpu_seconds();
    const double w0 = now_seconds();
    (void)run(kStretchSeconds, [] { return false; });
    const double share = (_cpu_seconds() - c0) / (now_seconds() - w0);

    // A branch moved by git, at a moment unrelated to the looks.
    std::mt19937 pick(7);
    std::vector<bool> moved(usize(s.folders), false);
    std::vector<double> delays;
    int missed = 0;
    for (int m = 0; m < kMoves; ++m) {
        (void)run(0.3 + 0.4 * (pick() % 5), [] { return false; });
        const int folder = int(pick() % u32(s.folders));
        const int before = g_refreshes;
        moved[usize(folder)] = !moved[usize(folder)];
        if (!sh("git -C " + root + " update-ref refs/heads/team" + std::to_string(folder) + "/b HEAD" +
                (moved[usize(folder)] ? "~1" : "")))
            return 1;
        const double t0 = now_seconds();
        if (run(kGiveUpSeconds, [&] { return g_refreshes > before; })) delays.push_back(now_seconds() - t0);
        else ++missed;
    }
    std::sort(delays.begin(), delays.end());
    // Which tabs were looked at: a tab whose look has compared anything, or
    // that a look has been taken for.
    int polled = 0;
    std::string which;
    for (Tab* tab : app.tabs)
        if (tab->last_watch_poll > 0 || tab->watch_look.compared > 0) {
            ++polled;
            which += (which.empty() ? "" : ", ") + std::string(tab == app.tabs[usize(app.active)] ? "the shown one" :
                                                                                                     "one not shown");
        }
    usize folders = 0;
    for (const Watch_File& f : app.tabs[usize(app.active)]->watch_look.files)
        folders += f.kind == Watch_File_Kind::Folder;
    std::printf("%-26s one look %7.2f ms CPU (%zu folders compared in a round of %.0f looks); %d of %d tabs polled "
                "(%s): %5.2f %% of a core; a moved branch ",
                s.name, bench::median(look_ms), folders, std::ceil(double(folders) / double(std::max<u64>(1, per_look))),
                polled, kTabs, which.empty() ? "none" : which.c_str(), share * 100);
    if (!delays.empty())
        std::printf("seen after %.1f s median, %.1f s at most", bench::median(delays), delays.back());
    if (missed)
        std::printf("%snot seen within %.0f s %d of %d times", delays.empty() ? "" : ", ", kGiveUpSeconds, missed,
                    kMoves);
    std::printf("\n");
    const bool share_ok = share <= 0.01;
    const bool seen_ok = missed == 0 && !delays.empty() && delays.back() <= s.goal_seconds;
    std::printf("  verdict: share %.2f %% <= 1 %%: %s; seen within %.0f s (median %.1f s, worst %.1f s): %s\n",
                share * 100, share_ok ? "met" : "NOT met", s.goal_seconds, delays.empty() ? 0.0 : bench::median(delays),
                delays.empty() ? 0.0 : delays.back(), seen_ok ? "met" : "NOT met");
    std::fflush(stdout);

    for (Tab* tab : app.tabs) {
        app.tab = tab;
        watch_stop(app);
    }
    bench::posted_pump_until([] { return false; }, std::chrono::milliseconds(200));
    g_timers.clear();
    app.tabs.clear();
    app.tab = nullptr;
    app_ptr = nullptr;
    return 0;
}

// With an argument ("5000", "50000-packed", ...), that shape alone.
int main_(const char* only) {
    jobs_set_post(bench::posted_push);
    jobs_start();
    watch_set_refresh(_refresh);
    const Shape shapes[] = {
        {"400 folders, loose", 400, false, 3},
        {"5,000 folders, loose", 5000, false, 3},
        {"50,000 folders, loose", 50000, false, 5},
        {"50,000 branches, packed", 50000, true, 5},
    };
    int rc = 0;
    for (const Shape& s : shapes) {
        const std::string key = std::to_string(s.folders) + (s.packed ? "-packed" : "");
        if (!only || key == only) rc = rc ? rc : run_shape(s);
    }
    jobs_stop();
    return rc;
}

}  // namespace
}  // namespace brenvik

int main(int argc, char** argv) { return brenvik::main_(argc > 1 ? argv[1] : nullptr); }
