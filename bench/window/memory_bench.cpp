// Resident memory of the running program (in-process, in a real window under
// a private Xvfb), against the same program with the allocator left as glibc
// sets it up (BRENVIK_BENCH_ALLOCATOR_DEFAULTS, read only by benchmark builds):
// a tiny repository in one tab; a real history's shape in one tab; that and
// four more tabs (clones of it); and after closing those four again. Each
// figure is taken once the program has rested (5 s without work), as a
// user sees it sit. Peak memory per 100,000 commits is the peak while the
// history loads, less the tiny repository's resident memory.
//
// With --previous EXE (this benchmark built against the previous version),
// the previous version runs the same children as a third side, and each
// resident figure is judged against it too: not above it.
//
// Sides alternate within each run (the order turning every run); medians and
// their range over the runs are printed. Bounds: each resident figure at or
// under the allocator's defaults (and the previous version's), or at least
// within the runs of that side, and the peak
// at or under 25 MB per 100,000 commits. With BRENVIK_BENCH_MALLINFO set, a child also prints the
// allocator's own figures at each point (its arenas, their free part, its
// maps) on standard error.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/frame.h"
#include "app/repo/history.h"
#include "app/repo/jobs.h"
#include "app/tab.h"
#include "app/tabs.h"
#include "bench_child.h"
#include "bench_util.h"
#include "editor/platform/window/window.h"
#include "synth_repo.h"
#include "xserver.h"

namespace brenvik {
namespace {

constexpr u32 kRestMs = 5000;
constexpr int kExtraTabs = 4;
constexpr f64 kPeakBoundMb = 25;

f64 status_mb(const char* field);

void print_malloc(const char* when) {
    if (!std::getenv("BRENVIK_BENCH_MALLINFO")) return;
    struct mallinfo2 m = mallinfo2();
    std::fprintf(stderr, "%s: arena %.1f MB, free in it %.1f MB, mapped %.1f MB, rss %.1f MB\n", when,
                 m.arena / 1048576.0, m.fordblks / 1048576.0, m.hblkhd / 1048576.0, status_mb("VmRSS:"));
}

// VmRSS or VmHWM of this process, in MB.
f64 status_mb(const char* field) {
    const std::string status = bench::read_all("/proc/self/status");
    const size_t at = status.find(field);
    if (at == std::string::npos) return -1;
    return std::atof(status.c_str() + at + std::strlen(field) + 1) / 1024.0;
}

enum class Phase : u8 { Load_One, Rest_One, Load_All, Rest_All, Closed, Rest_Closed, Done };

struct Child {
    std::vector<std::string> extra;  // the repositories of the tabs opened later
    Phase phase = Phase::Load_One;
    bool resting = false;
    f64 one = 0, peak = 0, all = 0, closed = 0;
    i64 commits = 0;
};
Child g_child;

bool tab_loaded(const Tab& t) {
    return t.opened && t.snapshot && !t.refresh_in_flight && t.history && t.history->done && !t.history_loading;
}

bool all_loaded(const App& app) {
    if (app.tabs.empty()) return false;
    for (const Tab* t : app.tabs)
        if (!tab_loaded(*t)) return false;
    return true;
}

void rested(void*) {
    Child& c = g_child;
    App& app = *app_ptr;
    c.resting = false;
    switch (c.phase) {
        case Phase::Rest_One:
            print_malloc("one tab");
            c.one = status_mb("VmRSS:");
            c.peak = status_mb("VmHWM:");
            c.commits = app.tabs[0]->history->count;
            if (c.extra.empty()) {
                c.phase = Phase::Done;
                window::quit();
                return;
            }
            for (const std::string& path : c.extra) tab_open(app, path, true);
            c.phase = Phase::Load_All;
            break;
        case Phase::Rest_All:
            print_malloc("five tabs");
            c.all = status_mb("VmRSS:");
            while (app.tabs.size() > 1) tab_close(app, i64(app.tabs.size()) - 1);
            c.phase = Phase::Closed;
            break;
        case Phase::Rest_Closed:
            print_malloc("closed");
            c.closed = status_mb("VmRSS:");
            c.phase = Phase::Done;
            window::quit();
            return;
        default: break;
    }
    window::request_redraw();
}

void _bench_paint(void* user, void* native, f32 width, f32 height) {
    _paint(user, native, width, height);
    if (!app_ready()) return;
    Child& c = g_child;
    App& app = *app_ptr;
    if (c.resting) return;
    Phase rest = Phase::Done;
    if (c.phase == Phase::Load_One && all_loaded(app)) rest = Phase::Rest_One;
    if (c.phase == Phase::Load_All && all_loaded(app) && app.tabs.size() == usize(1 + kExtraTabs))
        rest = Phase::Rest_All;
    // The frame after the closing has freed what the tabs retired.
    if (c.phase == Phase::Closed) rest = Phase::Rest_Closed;
    if (rest == Phase::Done) {
        // Loading: frames come when the program asks, and at least a few a
        // second so that the phase is checked.
        window::request_redraw_within(200);
        return;
    }
    c.phase = rest;
    c.resting = true;
    window::after(kRestMs, rested, nullptr);
}

int child(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) g_child.extra.emplace_back(argv[i]);
    window::Run_Result run = bench::run_app_window({argv[0]}, app_init, _bench_paint);
    if (!run.ok || g_child.phase != Phase::Done) {
        std::fprintf(stderr, "bench_memory: the child did not finish: %s\n", run.error.c_str());
        std::_Exit(1);
    }
    const Child& c = g_child;
    std::printf("%.2f %.2f %.2f %.2f %lld\n", c.one, c.peak, c.all, c.closed, (long long)c.commits);
    std::fflush(stdout);
    std::_Exit(0);  // the app's statics hold a window layer that is gone
}

struct Figures {
    f64 one = 0, peak = 0, all = 0, closed = 0;
    i64 commits = 0;
};

// Runs one child of `exe` (this benchmark or its build against the previous
// version) and reads its figures.
bool run_child(const std::string& exe, const std::string& display, bool defaults, const std::vector<std::string>& repos,
               Figures& out) {
    std::string text;
    const bool ok = bench::run_self_child(display, repos,
                                          defaults ? std::vector<std::string>{"BRENVIK_BENCH_ALLOCATOR_DEFAULTS=1"}
                                                   : std::vector<std::string>{},
                                          text, {"BRENVIK_BENCH_ALLOCATOR_DEFAULTS"}, exe);
    long long commits = 0;
    if (!ok || std::sscanf(text.c_str(), "%lf %lf %lf %lf %lld", &out.one, &out.peak, &out.all, &out.closed, &commits) != 5)
        return false;
    out.commits = commits;
    return true;
}

struct Series {
    std::vector<f64> values;
    f64 med() const { return bench::median(values); }
    f64 lo() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
    f64 hi() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

// Ours beside the allocator's defaults and, when it ran, the previous
// version: not above either. A median above another's that still lies
// within that side's runs is not told apart from it: the runs of one side
// spread further than that (the verdict says so rather than pass or fail).
void row(const char* label, const Series& ours, const Series& defaults, const Series& previous) {
    std::printf("  %-28s %7.1f MB (%.1f-%.1f)  defaults %7.1f MB (%.1f-%.1f)", label, ours.med(), ours.lo(), ours.hi(),
                defaults.med(), defaults.lo(), defaults.hi());
    if (!previous.values.empty())
        std::printf("  previous %7.1f MB (%.1f-%.1f)", previous.med(), previous.lo(), previous.hi());
    bool above = false, within = false;
    for (const Series* other : {&defaults, &previous}) {
        if (other->values.empty() || ours.med() <= other->med()) continue;
        if (ours.med() > other->hi()) above = true;
        else within = true;
    }
    std::printf(": %s\n", above ? "FAIL" : within ? "PASS (above a median, within that side's runs)" : "PASS");
}

}  // namespace
}  // namespace brenvik

int main(int argc, char** argv) {
    using namespace brenvik;
    if (argc > 2 && std::strcmp(argv[1], "--child") == 0) return child(argc - 2, argv + 2);
    int runs = 6;
    const char* previous = nullptr;  // --previous EXE: this benchmark built against the previous version
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--previous") == 0) previous = argv[i + 1];
    }
    const int sides = previous ? 3 : 2;
    // A count that lets each side lead a run as often as the others.
    runs += (sides - runs % sides) % sides;
    testkit::Xvfb_Server x;
    if (x.display().empty()) {
        std::fprintf(stderr, "bench_memory: cannot start Xvfb\n");
        return 1;
    }
    const std::string data = bench::bench_data_dir();
    const std::string shape = data + "/history-shape";
    if (!bench::shape_repo(shape)) return 1;
    std::vector<std::string> big = {shape};
    for (int i = 1; i <= kExtraTabs; ++i) {
        const std::string clone = data + "/history-shape-tab" + std::to_string(i);
        if (!std::filesystem::exists(clone + "/.git/brenvik-clone-complete") &&
            !bench::sh("rm -rf '" + clone + "' && git clone -q --shared '" + shape + "' '" + clone + "' && touch '" +
                       clone + "/.git/brenvik-clone-complete'"))
            return 1;
        big.push_back(clone);
    }
    const std::string tiny = data + "/tiny";
    if (!std::filesystem::exists(tiny + "/.git/brenvik-tiny-complete") &&
        !bench::sh("rm -rf '" + tiny + "' && mkdir -p '" + tiny + "' && cd '" + tiny +
                   "' && git init -q && echo a > a.txt && git add a.txt && "
                   "git -c user.name=b -c user.email=b@example.com commit -qm one && touch .git/brenvik-tiny-complete"))
        return 1;
    std::printf("resident memory, 1440 x 900 window at scale 1; the history: %s, 4 more tabs of clones of it; "
                "%d runs, sides alternating%s\n",
                bench::kShapeName, runs, previous ? " (ours, the allocator's defaults, the previous version)" : "");
    std::fflush(stdout);
    Series tiny_one[3], one[3], all[3], closed[3], peak[3];
    const char* side_name[] = {"ours    ", "defaults", "previous"};
    for (int run = 0; run < runs; ++run) {
        for (int k = 0; k < sides; ++k) {
            const int side = (run + k) % sides;  // 0 ours, 1 the allocator's defaults, 2 the previous version
            const std::string exe = side == 2 ? std::string(previous) : std::string("/proc/self/exe");
            Figures t, b;
            if (!run_child(exe, x.display(), side == 1, {tiny}, t) || !run_child(exe, x.display(), side == 1, big, b)) {
                std::fprintf(stderr, "bench_memory: a run failed\n");
                return 1;
            }
            tiny_one[side].values.push_back(t.one);
            one[side].values.push_back(b.one);
            all[side].values.push_back(b.all);
            closed[side].values.push_back(b.closed);
            peak[side].values.push_back((b.peak - t.one) * 100000.0 / f64(std::max<i64>(b.commits, 1)));
            std::printf("run %d %s: tiny %.1f MB; history %.1f MB (peak %.1f MB, %lld commits), 5 tabs %.1f MB, "
                        "after closing 4 %.1f MB\n",
                        run + 1, side_name[side], t.one, b.one, b.peak, (long long)b.commits, b.all,
                        b.closed);
            std::fflush(stdout);
        }
    }
    std::printf("medians (range over %d runs):\n", runs);
    row("a tiny repository, 1 tab", tiny_one[0], tiny_one[1], tiny_one[2]);
    row("the history, 1 tab", one[0], one[1], one[2]);
    row("5 tabs", all[0], all[1], all[2]);
    row("after closing 4", closed[0], closed[1], closed[2]);
    const bool peak_ok = peak[0].med() <= kPeakBoundMb;
    std::printf("  %-28s %7.1f MB (%.1f-%.1f)  defaults %7.1f MB", "peak per 100,000 commits", peak[0].med(),
                peak[0].lo(), peak[0].hi(), peak[1].med());
    if (previous) std::printf("  previous %7.1f MB (%.1f-%.1f)", peak[2].med(), peak[2].lo(), peak[2].hi());
    std::printf(": bound %.0f MB: %s\n", kPeakBoundMb, peak_ok ? "PASS" : "FAIL");
    return 0;
}
