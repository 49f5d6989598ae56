// Whole frames of the history view in the real program's window (under a
// private Xvfb), on a real history's shape (85,361 commits, 1,009 refs, from
// shared/data) and on the synthetic stand-in for a large project's history
// (85,000 commits, rows up to ~280 lanes wide), at scale 1 and 2. What is timed is
// the UI thread's CPU time per frame (its thread clock, so waiting for a
// core on a loaded machine does not count): everything the thread did from
// the end of one frame to the end of the next, that is the input events
// handled, the posted callbacks run (a published batch of the history, a
// refresh's result, commit details), and the frame recorded, drawn and
// shown.
//
// Frames timed: the first one (from the end of app_init), every frame while
// the history loads (the ones where its first batch and the first status
// snapshot arrive named), then sequences at places spread over the history
// (through its widest rows too): mouse wheel glides, one notch a frame,
// keyboard paging, Page Down then Page Up, and moving the selection with the
// arrow keys, Down then Up, one key a frame; the input goes through the
// window's event queue. Then frames with nothing changed, and
// whole frames (the window's pixels lost, as after an exposure) of the same
// size as the first, with warm caches. Last, the refs change under the
// program as a fetch or a branch made in a shell changes them: a branch
// created, moved and deleted, a few times over, each followed by a refresh;
// the frame in which the new snapshot shows is timed (a new branch changes
// the names the sidebar's trees are made of, a moved one only where it
// points), and so are the frames while the history loads again. Then a
// file in the work tree is edited a few times, each followed by a refresh
// (a snapshot with the same refs), and the sidebar's filter is typed into
// and erased again, a key every few frames; those frames are timed too.
// Last, a second tab opens, as a user opens another repository: a linked
// work tree of the same repository (the same refs and history), brought to
// the front. The process's peak and current resident memory are noted
// before the refs change, after all the changes, and once the second tab
// has loaded and shows.
//
// The way to the first picture is timed from launch: after each run the
// program's own binary is exec'd on the same history at the same scale (on
// a screen drawn whole once before, as a desktop's is; a fresh configuration but for the input method's compose cache, which a
// user's starts keep; as nobody when the driver is root, as users are not) and its log tells where the UI
// thread's CPU, the wall time and the page faults went, phase by phase, from
// exec (the dynamic loader's work before main included) until the window
// shows, and from there to the first picture; a preloaded probe times the X
// library's calls inside SDL's set-up (the display connections, the input
// method with its Compose table). The start helper's phases run beside them.
//
// Bounds, at both scales: every frame after the first at most 16 ms, the
// median of the wheel, paging and arrow-key frames at most 8 ms; the wall
// time from the window shown to the first picture (what the user looks at
// an empty window for) at most 3 times the median whole frame; the changes
// (of refs, the edits, the filter) raising the peak resident memory by no
// more than the shown snapshot's refs need as the program holds them (their
// list and its index by commit, the trees of their names, the sidebar's
// lines): a change makes those anew beside the ones shown, and nothing else
// should raise it. With
// --previous EXE, another build of the program (the previous version) is
// launched too, taking turns with this one at going first, and exec to the
// first picture, in wall time, is judged against it: clearly below when
// this one's median lies below the previous one's fastest launch. With
// --previous-bench EXE, this benchmark built against the previous version,
// its children run the same frames by turns with this one's, and the memory
// and the frames of the changes are printed side by side.
// --launches-only leaves out the frames and times the launches alone. They are printed with PASS or FAIL per run, then
// per history and scale as medians with their range over the runs; the
// slowest frames over 16 ms are listed with where their time went (before
// the paint or in it, user or system time, page faults, text layouts built
// and dropped, and when, to find them in a profile).
//
// The driver runs itself once per history, scale and run (--runs N,
// default 3; --scale N for one scale; --history shape, refs or synthetic
// for one history, or several joined by commas; "refs" is the shape with 50,000 branches and 50,000 tags
// more, whose figures stand beside the shape's own 1,009 refs; "crowd5000"
// and "crowd50000" the shape with that many branches more on one commit,
// where every sequence starts a few rows above that commit and the wheel
// goes down and up a notch by turns, so that its row is drawn in every
// wheel frame and the arrow keys select it; judged against the previous
// version: the wheel's frames and those showing a moved branch), then the program. With BRENVIK_BENCH_FIRST_FRAME set, a child
// prints its first frame and stops, for profiling that frame alone; with
// BRENVIK_BENCH_FIRST_BATCH, it stops after the frame of the first batch,
// and with BRENVIK_BENCH_FIRST_SNAPSHOT after that of the first snapshot.
#include <SDL.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/appearance.h"
#include "app/frame.h"
#include "app/repo/history.h"
#include "app/repo/jobs.h"
#include "app/repo/refresh.h"
#include "app/repo/snapshot.h"
#include "app/sidebar/sidebar.h"
#include "app/tab.h"
#include "app/tabs.h"
#include "bench_child.h"
#include "bench_startup.h"
#include "bench_util.h"
#include "frame_figures.h"
#include "frame_launch.h"
#include "editor/platform/gfx/gfx.h"
#include "editor/platform/window/window.h"
#include "synth_repo.h"
#include "xserver.h"

namespace brenvik {
namespace {

using namespace frame_bench;

constexpr int kSequences = 12;
constexpr int kSettleFrames = 4;  // after a jump to a sequence's place, not timed
constexpr int kWheelFrames = 40;
constexpr int kPageFrames = 20;  // each way
constexpr int kArrowFrames = 20;  // each way
constexpr int kStillFrames = 30;
constexpr int kWholeFrames = 20;
constexpr f64 kFrameBound = 16, kMedianBound = 8;
using frame_bench::kFirstBound;

f64 thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return f64(ts.tv_sec) * 1e3 + f64(ts.tv_nsec) / 1e6;
}

// The UI thread's user and system CPU and page faults so far, to tell where a
// slow frame's time went.
struct Thread_Use {
    f64 user = 0, sys = 0;  // ms
    i64 faults = 0;
};
Thread_Use thread_use() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    auto ms = [](const timeval& t) { return f64(t.tv_sec) * 1e3 + f64(t.tv_usec) / 1e3; };
    return {ms(u.ru_utime), ms(u.ru_stime), i64(u.ru_minflt + u.ru_majflt)};
}

enum class Phase : u8 {
    Loading, Jump, Settle, Wheel, Page_Down, Page_Up, Arrow_Down, Arrow_Up, Still, Whole, Refs, Edits, Filter,
    Second_Tab, Done
};

constexpr int kRefsRounds = 4;  // each created, moved and deleted
constexpr const char* kMadeBranch = "refs/heads/bench-made/b";
constexpr int kEdits = 4;              // work-tree edits, each refreshed
constexpr const char* kEditedFile = "bench-edited.txt";
// What the filter holds after each key: typed in, then erased.
constexpr const char* kFilterKeys[] = {"t", "te", "tea", "team", "team1", "team", "tea", "te", "t", ""};
constexpr int kFilterFramesPerKey = 3;

const char* phase_name(Phase p) {
    switch (p) {
        case Phase::Loading: return "loading";
        case Phase::Jump: return "jump";
        case Phase::Settle: return "settle";
        case Phase::Wheel: return "wheel";
        case Phase::Page_Down: return "page down";
        case Phase::Page_Up: return "page up";
        case Phase::Arrow_Down: return "arrow down";
        case Phase::Arrow_Up: return "arrow up";
        case Phase::Still: return "still";
        case Phase::Whole: return "whole";
        case Phase::Refs: return "refs changed";
        case Phase::Edits: return "work tree edited";
        case Phase::Filter: return "filter typed";
        case Phase::Second_Tab: return "second tab";
        case Phase::Done: break;
    }
    return "done";
}

struct Frame_Note {
    Phase phase = Phase::Loading;
    int sequence = -1;
    f64 cpu = 0;  // ms of the UI thread's CPU
    f64 before_paint = 0;  // of which before the paint: input, posted callbacks, timers
    Thread_Use use;        // user and system ms, page faults (coarse clock)
    f64 record = 0, raster = 0, present = 0;  // wall ms inside the paint
    u64 layouts = 0;                          // text layouts built
    i64 cached = 0, dropped = 0;               // layouts the cache keeps after it, and dropped in it
    u64 requests = 0;                          // paint requests, posted callbacks and exposures since the last frame
    const char* what = "";
    Refs_Change change = Refs_Change::None;  // the frame the refs' change shows in
    bool edit_shown = false;                 // the frame a work-tree edit's snapshot shows in
    bool reload_shown = false;               // the frame a reloaded history takes the old one's place in
    f64 start = 0, end = 0;  // CLOCK_MONOTONIC seconds, to find the frame in a profile
};

f64 mono_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return f64(ts.tv_sec) + f64(ts.tv_nsec) / 1e9;
}

struct Driver {
    Phase phase = Phase::Loading;
    int frames = 0;  // in the phase
    int sequence = 0;
    f64 init_cpu = 0;      // app_init
    Thread_Use init_use;
    f64 last_cpu = -1;     // at the end of the last frame
    u64 last_layouts = 0, last_requests = 0;
    const History* last_history = nullptr;  // the tab's shown history at the end of the last frame
    Thread_Use last_use;
    i64 last_cached = 0;
    f64 last_end = 0;
    bool seen_first = false, seen_batch = false, seen_snapshot = false;
    std::vector<Frame_Note> notes;  // every frame after the first
    Frame_Note first;
    i64 widest = 0;
    int widest_lanes = 0;
    f32 first_w = 0, first_h = 0;
    // The refs changed under the program: which change comes next, whether
    // its snapshot is awaited (the one shown before it had `refs_signature`),
    // and since when.
    std::string repo;
    int refs_step = 0;
    bool refs_waiting = false;
    u64 refs_signature = 0;
    f64 refs_asked = 0;
    int edit_step = 0;
    bool edit_waiting = false;
    u64 edit_serial = 0;
    int filter_step = 0;
    f64 first_snapshot = 0;  // ms, the frame the first snapshot shows in
    // Last, a second tab is opened on `second` (a linked work tree of the
    // same repository) and shown.
    std::string second;
    Memory_Use before_refs, after_changes;  // before the refs change; after all the changes
    Memory_Use second_tab;                  // after the second tab has loaded and shows
    f64 refs_need = 0;                      // MB, what the shown snapshot's refs need (refs_need_mb)
    std::vector<f64> peaks;                 // after each change of refs or files
    // The commit that thousands of branches point at (BRENVIK_BENCH_CROWDED),
    // and its row once the history has loaded.
    bool crowd = false;
    Object_Id crowded;
    i64 crowded_row = 0;
};
Driver g_driver;

Refs_Change change_of(int step) { return Refs_Change(step % 3); }

// The change `step` made with git, as from a shell beside the program.
bool change_refs(const std::string& repo, int step) {
    const std::string git = "git -C '" + repo + "' update-ref ";
    const std::string round = std::to_string(1 + step / 3);
    std::string cmd;
    switch (change_of(step)) {
        case Refs_Change::Created: cmd = git + kMadeBranch + " HEAD~" + round; break;
        case Refs_Change::Moved: cmd = git + kMadeBranch + " HEAD~" + round + "~1"; break;
        default: cmd = git + "-d " + kMadeBranch; break;
    }
    return std::system(cmd.c_str()) == 0;
}

// Input goes through the window's own queue, so that handling it is part of
// the next frame. A notch down, or up with `up`.
void push_wheel(bool up = false) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = up ? 1 : -1;
    e.wheel.preciseY = up ? 1.0f : -1.0f;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    // Window coordinates: the list lies under (900, 320) logical pixels.
    e.wheel.mouseX = i32(900 * window::scale());
    e.wheel.mouseY = i32(320 * window::scale());
    SDL_PushEvent(&e);
}

void push_key(SDL_Keycode sym, SDL_Scancode code) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = code;
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    SDL_PushEvent(&e);
}

// The window's pixels no longer hold the last frame, as after an exposure:
// the next frame is drawn whole.
void lose_pixels(void* native) {
    SDL_Surface* s = SDL_GetWindowSurface(static_cast<SDL_Window*>(native));
    if (!s) return;
    if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
    for (int y = 0; y < s->h; ++y) std::memset(static_cast<char*>(s->pixels) + i64(y) * s->pitch, 0x5a, usize(s->w) * 4);
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
}

void _timed_init(void* user) {
    const f64 t0 = thread_cpu_ms();
    const Thread_Use u0 = thread_use();
    app_init(user);
    g_driver.init_cpu = thread_cpu_ms() - t0;
    const Thread_Use u1 = thread_use();
    g_driver.init_use = {u1.user - u0.user, u1.sys - u0.sys, u1.faults - u0.faults};
    g_driver.last_cpu = thread_cpu_ms();
    g_driver.last_requests = window::paint_requests();
    g_driver.last_use = thread_use();
    g_driver.last_end = mono_seconds();
}

// Where the sequence `k` starts: spread over the history, the first at its
// widest rows; with a crowded commit, always a few rows above it.
i64 sequence_row(const Driver& d, i64 count, int k) {
    if (d.crowd) return std::max<i64>(d.crowded_row - 8, 0);
    return (d.widest - 100 + i64(k) * (count / kSequences)) % count;
}

void _timed_paint(void* user, void* native, f32 width, f32 height) {
    Driver& d = g_driver;
    if (d.phase == Phase::Whole) {
        const f64 t0 = thread_cpu_ms();
        lose_pixels(native);
        d.last_cpu += thread_cpu_ms() - t0;  // the benchmark's own work
    }
    const f64 paint_start = thread_cpu_ms();
    _paint(user, native, width, height);
    const f64 now = thread_cpu_ms();
    if (!app_ready()) return;
    App* app = app_ptr;
    const Frame_Times& t = last_frame_times();
    const u64 layouts = gfx_stats().layouts_built, requests = window::paint_requests();
    Frame_Note n;
    n.phase = d.phase;
    n.sequence = d.sequence;
    n.cpu = now - d.last_cpu;
    n.before_paint = paint_start - d.last_cpu;
    n.start = d.last_end;
    n.end = d.last_end = mono_seconds();
    const Thread_Use use = thread_use();
    n.use = {use.user - d.last_use.user, use.sys - d.last_use.sys, use.faults - d.last_use.faults};
    n.record = t.record_ms, n.raster = t.raster_ms, n.present = t.present_ms;
    n.layouts = layouts - d.last_layouts;
    n.cached = i64(gfx_stats().layout_cache_entries);
    n.dropped = d.last_cached + i64(n.layouts) - n.cached;
    d.last_cached = n.cached;
    n.requests = requests - d.last_requests;
    Tab* tab = app->tab;
    if (!d.seen_first) {
        d.seen_first = true;
        n.what = "first frame";
        d.first = n;
        d.first_w = width, d.first_h = height;
        // For profiling the first frame alone (valgrind --toggle-collect=*_paint).
        if (std::getenv("BRENVIK_BENCH_FIRST_FRAME")) {
            std::printf("start-up %.2f ms (system %.0f ms, %lld page faults), first frame %.2f ms (%.2f before the "
                        "paint; system %.0f ms, %lld page faults; record %.2f, raster %.2f, present %.2f ms wall, "
                        "%llu layouts built); %.3f to %.3f s\n",
                        d.init_cpu, d.init_use.sys, (long long)d.init_use.faults, n.cpu, n.before_paint, n.use.sys,
                        (long long)n.use.faults, n.record, n.raster, n.present, (unsigned long long)n.layouts,
                        n.start, n.end);
            std::fflush(stdout);
            std::_Exit(0);
        }
    } else {
        if (tab && !d.seen_batch && tab->history && tab->history->count > 0) {
            d.seen_batch = true;
            n.what = "first batch";
            if (std::getenv("BRENVIK_BENCH_FIRST_BATCH")) {  // for profiling up to that frame
                std::printf("first batch %.2f ms; %.3f to %.3f s\n", n.cpu, n.start, n.end);
                std::fflush(stdout);
                std::_Exit(0);
            }
        }
        if (tab && !d.seen_snapshot && tab->snapshot) {
            d.seen_snapshot = true;
            n.what = *n.what ? "first batch and snapshot" : "first snapshot";
            d.first_snapshot = n.cpu;
            if (std::getenv("BRENVIK_BENCH_FIRST_SNAPSHOT")) {  // for profiling up to that frame
                std::printf("%s %.2f ms (%.2f before the paint; user %.0f, system %.0f ms, %lld page faults; record "
                            "%.2f, raster %.2f, present %.2f ms wall, %llu layouts built); %.3f to %.3f s\n",
                            n.what, n.cpu, n.before_paint, n.use.user, n.use.sys, (long long)n.use.faults, n.record,
                            n.raster, n.present, (unsigned long long)n.layouts, n.start, n.end);
                std::fflush(stdout);
                std::_Exit(0);
            }
        }
        // The first frame that shows the snapshot made after the refs changed.
        if (d.phase == Phase::Refs && d.refs_waiting && tab && tab->snapshot &&
            tab->snapshot->signature != d.refs_signature) {
            d.refs_waiting = false;
            n.change = change_of(d.refs_step - 1);
            n.what = change_name(n.change);
            d.peaks.push_back(memory_use().peak);
        }
        if (d.phase == Phase::Edits && d.edit_waiting && tab && tab->snapshot && tab->snapshot->serial != d.edit_serial) {
            d.edit_waiting = false;
            n.edit_shown = true;
            n.what = "work tree edited";
            d.peaks.push_back(memory_use().peak);
        }
        // A ref change loads the history again; the reload takes the shown
        // one's place (and the old one goes) in a frame of its own.
        if (d.phase == Phase::Refs && tab && d.last_history && tab->history != d.last_history) {
            n.reload_shown = true;
            if (!*n.what) n.what = "reload shown";
        }
        // A jump is the benchmark's own move to the next place, not a user's.
        if (d.phase != Phase::Jump && d.phase != Phase::Settle) d.notes.push_back(n);
    }
    d.last_layouts = layouts;
    d.last_history = tab ? tab->history : nullptr;

    if (!tab) {
        window::request_redraw();
        d.last_requests = window::paint_requests();
        d.last_use = thread_use();
        d.last_cpu = thread_cpu_ms();
        return;
    }
    History* h = tab->history;
    auto next = [&](Phase p) {
        d.phase = p;
        d.frames = 0;
    };
    switch (d.phase) {
        case Phase::Loading:
            if (h && h->done && !tab->history_loading && tab->snapshot && h->count > 0) {
                for (i64 i = 0; i < h->count; ++i) {
                    const int w = history_entry(*h, i).row.width;
                    if (w > d.widest_lanes) d.widest_lanes = w, d.widest = i;
                    if (d.crowd && history_entry(*h, i).commit.id == d.crowded) d.crowded_row = i;
                }
                next(Phase::Jump);
            }
            break;
        case Phase::Jump:
            tab->focus_zone = 1;  // the list has the keyboard, as after a click on it
            history_select(*app, sequence_row(d, h->count, d.sequence), true);
            next(Phase::Settle);
            break;
        case Phase::Settle:
            if (++d.frames >= kSettleFrames) next(Phase::Wheel);
            break;
        case Phase::Wheel:
            if (++d.frames > kWheelFrames) next(Phase::Page_Down);
            break;
        case Phase::Page_Down:
            if (++d.frames > kPageFrames) next(Phase::Page_Up);
            break;
        case Phase::Page_Up:
            if (++d.frames > kPageFrames) next(Phase::Arrow_Down);
            break;
        case Phase::Arrow_Down:
            if (++d.frames > kArrowFrames) next(Phase::Arrow_Up);
            break;
        case Phase::Arrow_Up:
            if (++d.frames > kArrowFrames) {
                if (++d.sequence < kSequences) next(Phase::Jump);
                else next(Phase::Still);
            }
            break;
        case Phase::Still:
            if (++d.frames > kStillFrames) next(Phase::Whole);
            break;
        case Phase::Whole:
            if (++d.frames > kWholeFrames) next(Phase::Refs);
            break;
        case Phase::Refs:
            if (d.refs_step == 0 && !d.refs_waiting && d.frames == 0) {
                d.before_refs = memory_use();
                d.refs_need = refs_need_mb(*tab);
            }
            if (d.refs_waiting) {
                if (mono_seconds() - d.refs_asked > 300) {
                    std::fprintf(stderr, "bench_history_frame: no snapshot after the refs changed\n");
                    std::_Exit(1);
                }
                break;
            }
            // The change shown and the history loaded again: a few frames
            // more, then the next change.
            if (tab->refresh_in_flight || tab->history_loading || !h || !h->done) break;
            if (++d.frames <= kSettleFrames) break;
            if (d.refs_step == 3 * kRefsRounds) {
                next(Phase::Edits);
                break;
            }
            if (!change_refs(d.repo, d.refs_step)) {
                std::fprintf(stderr, "bench_history_frame: git could not change the refs\n");
                std::_Exit(1);
            }
            ++d.refs_step;
            d.frames = 0;
            d.refs_waiting = true;
            d.refs_signature = tab->snapshot ? tab->snapshot->signature : 0;
            d.refs_asked = mono_seconds();
            refresh_request(*app);
            break;
        case Phase::Edits: {
            if (d.edit_waiting) {
                if (mono_seconds() - d.refs_asked > 300) {
                    std::fprintf(stderr, "bench_history_frame: no snapshot after the work tree changed\n");
                    std::_Exit(1);
                }
                break;
            }
            if (tab->refresh_in_flight) break;
            if (++d.frames <= kSettleFrames) break;
            const std::string file = d.repo + "/" + kEditedFile;
            if (d.edit_step == kEdits) {
                std::remove(file.c_str());
                next(Phase::Filter);
                break;
            }
            if (FILE* f = std::fopen(file.c_str(), "w")) {
                std::fprintf(f, "edit %d\n", d.edit_step);
                std::fclose(f);
            }
            ++d.edit_step;
            d.frames = 0;
            d.edit_waiting = true;
            d.edit_serial = tab->snapshot ? tab->snapshot->serial : 0;
            d.refs_asked = mono_seconds();
            refresh_request(*app);
            break;
        }
        case Phase::Filter: {
            if (d.frames++ % kFilterFramesPerKey != 0) break;
            if (d.filter_step == int(std::size(kFilterKeys))) {
                d.after_changes = memory_use();
                next(Phase::Second_Tab);
                break;
            }
            const std::string_view text = kFilterKeys[d.filter_step++];
            std::memcpy(tab->sidebar_filter.bytes, text.data(), text.size());
            tab->sidebar_filter.len = i64(text.size());
            break;
        }
        case Phase::Second_Tab:
            // Opened as the user opens a repository, in a tab of its own
            // that comes to the front; measured once it has loaded, its
            // sidebar is laid out and a few frames have shown it.
            if (d.frames == 0 && app->tabs.size() == 1) {
                d.refs_asked = mono_seconds();
                tab_open(*app, d.second, true);
                break;
            }
            if (mono_seconds() - d.refs_asked > 300) {
                std::fprintf(stderr, "bench_history_frame: the second tab did not load\n");
                std::_Exit(1);
            }
            if (app->tabs.size() != 2 || tab == app->tabs[0] || !tab->opened || !tab->snapshot ||
                tab->refresh_in_flight || tab->history_loading || !h || !h->done)
                break;
            if (++d.frames <= kSettleFrames) break;
            d.second_tab = memory_use();
            next(Phase::Done);
            break;
        case Phase::Done: break;
    }
    // The input of the coming frame.
    switch (d.phase) {
        case Phase::Wheel: push_wheel(d.crowd && d.frames % 2 == 0); break;
        case Phase::Page_Down: push_key(SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN); break;
        case Phase::Page_Up: push_key(SDLK_PAGEUP, SDL_SCANCODE_PAGEUP); break;
        case Phase::Arrow_Down: push_key(SDLK_DOWN, SDL_SCANCODE_DOWN); break;
        case Phase::Arrow_Up: push_key(SDLK_UP, SDL_SCANCODE_UP); break;
        case Phase::Done: window::quit(); break;
        default: break;
    }
    // While the history loads, and while the refs change, frames come when
    // the program asks for them (and at least ten a second); otherwise one
    // follows another.
    if (d.phase == Phase::Loading || d.phase == Phase::Refs || d.phase == Phase::Edits ||
        d.phase == Phase::Second_Tab)
        window::request_redraw_within(100);
    else
        window::request_redraw();
    d.last_requests = window::paint_requests();
    d.last_use = thread_use();
    d.last_cpu = thread_cpu_ms();
}

std::vector<f64> cpu_of(const std::vector<Frame_Note>& notes, bool (*keep)(const Frame_Note&)) {
    std::vector<f64> v;
    for (const Frame_Note& n : notes)
        if (keep(n)) v.push_back(n.cpu);
    return v;
}

bool interactive(const Frame_Note& n) {
    return n.phase == Phase::Wheel || n.phase == Phase::Page_Down || n.phase == Phase::Page_Up ||
           n.phase == Phase::Arrow_Down || n.phase == Phase::Arrow_Up;
}

void print_row(const char* label, const std::vector<f64>& v) {
    std::printf("    %-22s %5zu frames: median %6.2f ms, 90th percentile %6.2f ms, max %6.2f ms\n", label, v.size(),
                percentile(v, 0.5), percentile(v, 0.9), v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()));
}

int child(const std::string& repo, const std::string& second) {
    g_driver.repo = repo;
    g_driver.second = second;
    if (const char* crowded = std::getenv("BRENVIK_BENCH_CROWDED"); crowded && *crowded) {
        g_driver.crowd = true;
        g_driver.crowded = parse_oid(crowded).id;
    }
    // A branch a run that was cut short left behind.
    std::system(("git -C '" + repo + "' update-ref -d " + kMadeBranch + " 2>/dev/null").c_str());
    window::Run_Result run = bench::run_app_window({repo}, _timed_init, _timed_paint);
    if (!run.ok) {
        std::fprintf(stderr, "bench_history_frame: no window: %s\n", run.error.c_str());
        return 1;
    }
    jobs_stop();
    const Driver& d = g_driver;
    const char* scale = std::getenv("BRENVIK_SCALE");
    std::printf("  scale %s (window %.0f x %.0f logical pixels), widest row %d lanes; UI thread CPU per frame:\n",
                scale, d.first_w, d.first_h, d.widest_lanes);
    std::printf("    start-up (app_init)    %.2f ms (system %.0f ms, %lld page faults); first frame %.2f ms (%llu text layouts, system %.0f ms, %lld page "
                "faults)\n",
                d.init_cpu, d.init_use.sys, (long long)d.init_use.faults, d.first.cpu,
                (unsigned long long)d.first.layouts, d.first.use.sys,
                (long long)d.first.use.faults);
    for (const Frame_Note& n : d.notes)
        if (*n.what) std::printf("    %-22s %.2f ms\n", n.what, n.cpu);
    // Every frame after the first, whatever it showed: the bound is for all
    // of them (the frames after the refs changed are told apart below too).
    const std::vector<f64> all = cpu_of(d.notes, [](const Frame_Note&) { return true; });
    print_row("loading", cpu_of(d.notes, [](const Frame_Note& n) { return n.phase == Phase::Loading; }));
    print_row("wheel", cpu_of(d.notes, [](const Frame_Note& n) { return n.phase == Phase::Wheel; }));
    print_row("page down/up", cpu_of(d.notes, [](const Frame_Note& n) {
                  return n.phase == Phase::Page_Down || n.phase == Phase::Page_Up;
              }));
    print_row("arrow down/up", cpu_of(d.notes, [](const Frame_Note& n) {
                  return n.phase == Phase::Arrow_Down || n.phase == Phase::Arrow_Up;
              }));
    print_row("unchanged", cpu_of(d.notes, [](const Frame_Note& n) { return n.phase == Phase::Still; }));
    const std::vector<f64> whole = cpu_of(d.notes, [](const Frame_Note& n) { return n.phase == Phase::Whole; });
    print_row("whole (pixels lost)", whole);
    print_row("all after the first", all);
    std::printf("    the refs changed under the program (a branch among them created, moved, deleted; %d times each), "
                "the frame that shows the new snapshot:\n", kRefsRounds);
    f64 change_median[3] = {};
    for (int c = 0; c < 3; ++c) {
        std::vector<f64> v;
        for (const Frame_Note& n : d.notes)
            if (n.change == Refs_Change(c)) v.push_back(n.cpu);
        change_median[c] = percentile(v, 0.5);
        std::printf("      %-20s", change_name(Refs_Change(c)));
        for (f64 x : v) std::printf(" %7.2f", x);
        std::printf(" ms (median %.2f)\n", change_median[c]);
    }
    print_row("  the reload shown", cpu_of(d.notes, [](const Frame_Note& n) {
                  return n.reload_shown && n.change == Refs_Change::None;
              }));
    print_row("  the others after it", cpu_of(d.notes, [](const Frame_Note& n) {
                  return n.phase == Phase::Refs && n.change == Refs_Change::None && !n.reload_shown;
              }));
    const std::vector<f64> edits = cpu_of(d.notes, [](const Frame_Note& n) { return n.edit_shown; });
    const std::vector<f64> filter = cpu_of(d.notes, [](const Frame_Note& n) { return n.phase == Phase::Filter; });
    print_row("work tree edited", edits);
    print_row("filter typed, erased", filter);
    std::printf("    peak resident memory: %.1f MB before the refs changed (resident %.1f MB), %.1f MB after the %d "
                "changes of refs, the %d edits and the filter (resident %.1f MB), %.1f MB with the second tab shown "
                "(resident %.1f MB); after each change:",
                d.before_refs.peak, d.before_refs.resident, d.after_changes.peak, 3 * kRefsRounds, kEdits,
                d.after_changes.resident, d.second_tab.peak, d.second_tab.resident);
    for (f64 p : d.peaks) std::printf(" %.0f", p);
    std::printf(" MB\n");
    const f64 grown = d.after_changes.peak - d.before_refs.peak;
    std::printf("    bound: the changes raise the peak by no more than the shown snapshot's refs need (%.1f MB): "
                "%.1f MB: %s\n",
                d.refs_need, grown, grown <= d.refs_need ? "PASS" : "FAIL");
    std::vector<f64> record, raster, present;
    for (const Frame_Note& n : d.notes)
        if (interactive(n))
            record.push_back(n.record), raster.push_back(n.raster), present.push_back(n.present);
    std::printf("    interactive frames' medians (wall): record %.2f ms, raster %.2f ms, present %.2f ms\n",
                percentile(record, 0.5), percentile(raster, 0.5), percentile(present, 0.5));
    // Where a frame's time went.
    auto detail = [](const char* lead, const Frame_Note& n) {
        std::printf("    %s%s%s%s (sequence %d) %.2f ms (%.2f before the paint; user %.0f, system %.0f ms, "
                    "%lld page faults): record %.2f, raster %.2f, present %.2f ms wall, %llu layouts built, %lld dropped, %lld kept, %llu requests; %.3f to %.3f s\n",
                    lead, phase_name(n.phase), *n.what ? ", " : "", n.what, n.sequence, n.cpu, n.before_paint,
                    n.use.user, n.use.sys, (long long)n.use.faults, n.record, n.raster, n.present,
                    (unsigned long long)n.layouts, (long long)n.dropped, (long long)n.cached,
                    (unsigned long long)n.requests, n.start, n.end);
    };
    for (const Frame_Note& n : d.notes)
        if (n.change != Refs_Change::None) detail("", n);
    // The second tab's frames, slowest first, beside the steady whole frame:
    // the frame that brings a tab to the front draws every pixel of the
    // window anew, and this tells how much of its time that is.
    std::vector<const Frame_Note*> opening;
    for (const Frame_Note& n : d.notes)
        if (n.phase == Phase::Second_Tab) opening.push_back(&n);
    std::sort(opening.begin(), opening.end(), [](const Frame_Note* a, const Frame_Note* b) { return a->cpu > b->cpu; });
    std::printf("    the second tab's %zu frames, the slowest (a whole frame with warm caches: %.2f ms):\n", opening.size(),
                percentile(cpu_of(d.notes, [](const Frame_Note& n) { return n.phase == Phase::Whole; }), 0.5));
    for (usize k = 0; k < opening.size() && k < 3; ++k) detail("  ", *opening[k]);
    // The slowest frames over the bound, slowest first.
    std::vector<const Frame_Note*> slow;
    for (const Frame_Note& n : d.notes)
        if (n.cpu > kFrameBound) slow.push_back(&n);
    std::sort(slow.begin(), slow.end(), [](const Frame_Note* a, const Frame_Note* b) { return a->cpu > b->cpu; });
    const int over = int(slow.size());
    char over_lead[32];
    std::snprintf(over_lead, sizeof over_lead, "over %.0f ms: ", kFrameBound);
    for (usize k = 0; k < slow.size() && k < 10; ++k) detail(over_lead, *slow[k]);
    const std::vector<f64> moving = cpu_of(d.notes, interactive);
    const std::vector<f64> wheel = cpu_of(d.notes, [](const Frame_Note& n) { return n.phase == Phase::Wheel; });
    const f64 max_all = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
    const f64 med_all = percentile(moving, 0.5), med_whole = percentile(whole, 0.5);
    const f64 start = d.init_cpu + d.first.cpu;
    const bool frames_ok = max_all <= kFrameBound, median_ok = med_all <= kMedianBound;
    std::printf("    bound: every frame after the first <= %.0f ms (max %.2f, %d over): %s\n", kFrameBound, max_all, over,
                frames_ok ? "PASS" : "FAIL");
    std::printf("    bound: median of the wheel, paging and arrow-key frames <= %.0f ms (%.2f): %s\n", kMedianBound,
                med_all, median_ok ? "PASS" : "FAIL");
    // For the driver's summary over the runs, and the launch's bound.
    const f64 filter_max = filter.empty() ? 0 : *std::max_element(filter.begin(), filter.end());
    std::printf("figures %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f "
                "%.3f %.3f\n",
                max_all, med_all, start, med_whole, change_median[0], change_median[1], change_median[2],
                percentile(edits, 0.5), percentile(filter, 0.5), filter_max, d.before_refs.peak, d.after_changes.peak,
                d.first_snapshot, d.before_refs.resident, d.after_changes.resident, d.second_tab.peak,
                d.second_tab.resident, d.refs_need, percentile(wheel, 0.5),
                wheel.empty() ? 0.0 : *std::max_element(wheel.begin(), wheel.end()));
    std::fflush(stdout);
    std::_Exit(0);  // the app's statics hold a window layer that is gone
}

// A copy of the shape (`shape`) with `branches` branches more, packed, all
// on one commit 3,000 commits below the newest along the first parents;
// `crowded` is that commit's id. Made once, kept under the data folder.
bool crowd_repo(const std::string& dir, const std::string& shape, int branches, std::string& crowded) {
    if (!bench::shape_repo(shape)) return false;
    const std::string q = "'" + dir + "'", id_file = dir + "/.git/bench-crowded";
    if (access((dir + "/.git/bench-crowd-ready").c_str(), F_OK) != 0) {
        std::fprintf(stderr, "adding %d branches on one commit to a copy of %s in %s ...\n", branches, shape.c_str(),
                     dir.c_str());
        const std::string make =
            "rm -rf " + q + " && cp -a '" + shape + "' " + q + " && git -C " + q +
            " rev-list --first-parent --skip 3000 -n 1 HEAD > '" + id_file + "' && seq 1 " + std::to_string(branches) +
            " | awk -v c=\"$(cat '" + id_file + "')\" '{print \"create refs/heads/crowd/b\" $1 \" \" c}' | git -C " + q +
            " update-ref --stdin && git -C " + q + " pack-refs --all && touch " + q + "/.git/bench-crowd-ready";
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "adding the branches failed\n");
            return false;
        }
    }
    FILE* f = std::fopen(id_file.c_str(), "r");
    if (!f) return false;
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    crowded = std::string(line, strcspn(line, "\n"));
    return read && crowded.size() >= 40;
}

// Runs one child of `exe` (this benchmark, or its build against the previous
// version), passing its output through; false when it failed.
bool run_child(const std::string& exe, const std::string& display, const std::string& repo, const std::string& second,
               const char* scale, const std::string& crowded, Run_Figures& out) {
    std::string text;
    std::vector<std::string> env = {std::string("BRENVIK_SCALE=") + scale};
    if (!crowded.empty()) env.push_back("BRENVIK_BENCH_CROWDED=" + crowded);
    const bool ok = bench::run_self_child(display, {repo, second}, env, text, {}, exe);
    bool found = false;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        if (line.rfind("figures ", 0) == 0) {
            found = std::sscanf(line.c_str() + 8,
                                "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf",
                                &out.max_frame,
                                &out.median, &out.start, &out.whole, &out.changed[0], &out.changed[1], &out.changed[2],
                                &out.edited, &out.filter, &out.filter_max, &out.before.peak, &out.after.peak,
                                &out.first_snapshot, &out.before.resident, &out.after.resident, &out.second.peak,
                                &out.second.resident, &out.refs_need, &out.wheel, &out.wheel_max) == 20;
            continue;
        }
        std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
    return ok && found;
}

}  // namespace
}  // namespace brenvik

int main(int argc, char** argv) {
    using namespace brenvik;
    using namespace brenvik::frame_bench;
    if (argc > 3 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3]);
    int runs = 3;
    const char* previous = nullptr;  // --previous EXE: the previous version, launched by turns with this one
    // --previous-bench EXE: this benchmark built against the previous
    // version, whose children run by turns with this one's.
    const char* previous_bench = nullptr;
    bool launches_only = false;      // --launches-only: no frames, the launches alone
    for (int i = 1; i < argc; ++i) launches_only = launches_only || std::strcmp(argv[i], "--launches-only") == 0;
    const char* only = nullptr;          // --scale N: that scale alone
    const char* only_history = nullptr;  // --history shape|refs|synthetic, or several with commas
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--scale") == 0) only = argv[i + 1];
        if (std::strcmp(argv[i], "--history") == 0) only_history = argv[i + 1];
        if (std::strcmp(argv[i], "--previous") == 0) previous = argv[i + 1];
        if (std::strcmp(argv[i], "--previous-bench") == 0) previous_bench = argv[i + 1];
    }
    testkit::Xvfb_Server x("3200x2000x24");
    if (x.display().empty()) {
        std::fprintf(stderr, "bench_history_frame: cannot start Xvfb\n");
        return 1;
    }
    struct History_Data {
        const char* key;
        std::string name, repo;
        std::string second;   // what the second tab opens
        std::string crowded;  // the commit thousands of branches point at, if any
    };
    std::vector<History_Data> histories;
    const std::string data = bench::bench_data_dir();
    auto wanted = [&](std::string_view key) {
        if (!only_history) return true;
        for (std::string_view rest = only_history; !rest.empty();) {
            const usize comma = std::min(rest.find(','), rest.size());
            if (rest.substr(0, comma) == key) return true;
            rest.remove_prefix(std::min(comma + 1, rest.size()));
        }
        return false;
    };
    if (wanted("shape")) {
        if (!bench::shape_repo(data + "/history-shape")) return 1;
        histories.push_back({"shape", bench::kShapeName, data + "/history-shape"});
    }
    // The shape again with a hundred times its refs: frames must not grow
    // with them (the sidebar's trees, the refs of each row shown).
    if (wanted("refs")) {
        if (!bench::many_refs_repo(data + "/history-shape-refs", data + "/history-shape", 50000, 50000, true))
            return 1;
        histories.push_back({"refs", bench::kManyRefsName, data + "/history-shape-refs"});
    }
    // The shape with thousands of branches on one commit: the row that shows
    // it must cost what its pills cost.
    for (int branches : {5000, 50000}) {
        const std::string key = "crowd" + std::to_string(branches);
        if (!wanted(key)) continue;
        const std::string dir = data + "/history-shape-crowd-" + std::to_string(branches);
        std::string crowded;
        if (!crowd_repo(dir, data + "/history-shape", branches, crowded)) return 1;
        histories.push_back({branches == 5000 ? "crowd5000" : "crowd50000",
                             "the shape with " + std::string(branches == 5000 ? "5,000" : "50,000") +
                                 " branches more on one commit",
                             dir, "", crowded});
    }
    if (wanted("synthetic")) {
        if (!bench::synth_repo(data + "/git-like-85000", bench::git_like_history())) return 1;
        histories.push_back({"synthetic", "a synthetic history like a large project's (85,000 commits)",
                             data + "/git-like-85000"});
    }
    // The second tab: a linked work tree of the same repository, with the
    // same refs and history (one repository keeps one tab). Made after all
    // the histories, so that a copy of one carries no work tree of another.
    for (History_Data& h : histories) {
        h.second = h.repo + "-worktree";
        if (!bench::linked_worktree(h.repo, h.second)) return 1;
    }
    std::printf("after the changes a second tab opens a linked work tree of the same repository (the same refs and "
                "history, its HEAD detached at the same commit) and shows it\n");
    const char* scales[] = {"1", "2"};
    // [history][scale]: this version's figures (see record; the launches
    // at 2 to 7), and the previous version's frames and memory.
    std::vector<std::array<Spreads, 2>> spread(histories.size()), previous_spread(histories.size());
    // [history][scale]: the same launches, this version and the previous
    // one: exec to the first picture, shown to the first picture, exec to
    // the window shown (all wall).
    Launch_Spreads ours_launch(histories.size()), previous_launch(histories.size());
    // Launches are timed on a screen drawn once, as a desktop's is.
    if (!draw_whole_screen(x.display())) {
        std::fprintf(stderr, "bench_history_frame: cannot draw on the screen of Xvfb\n");
        return 1;
    }
    const Session_Bus bus = start_session_bus();
    if (bus.pid <= 0) std::printf("no session bus or dconf here: the desktop's settings back end is not measured\n");
    // Stopped on every way out, a failed run's too: the bus outlives us
    // otherwise, holding whatever files we had open (a lock that runs
    // benchmarks one at a time among them).
    struct Bus_Stop {
        pid_t pid;
        ~Bus_Stop() {
            if (pid > 0) kill(pid, SIGTERM);
        }
    } bus_stop{bus.pid};
    for (int run = 1; run <= runs; ++run) {
        for (usize h = 0; h < histories.size(); ++h) {
            for (int k = 0; k < 2; ++k) {
                const char* scale = scales[k];
                if (only && std::strcmp(only, scale) != 0) continue;
                Run_Figures f, fp;
                if (!launches_only) {
                    // This version and the previous one take turns at going first.
                    const bool previous_first = previous_bench && run % 2 == 0;
                    for (int side = 0; side < 2; ++side) {
                        const bool prev = (side == 0) == previous_first;
                        if (prev && !previous_bench) continue;
                        std::printf("run %d: %s, history view frames, 1440 x 900 logical pixels%s\n", run,
                                    histories[h].name.c_str(), prev ? ", the previous version" : "");
                        std::fflush(stdout);
                        if (!run_child(prev ? previous_bench : "/proc/self/exe", x.display(), histories[h].repo,
                                       histories[h].second, scale, histories[h].crowded, prev ? fp : f)) {
                            std::fprintf(stderr, "bench_history_frame: the scale %s run failed\n", scale);
                            return 1;
                        }
                    }
                    if (previous_bench) record(previous_spread[h][usize(k)], fp);
                } else {
                    std::printf("run %d: %s, launches at scale %s\n", run, histories[h].name.c_str(), scale);
                }
                // This version and the previous one take turns at going first.
                Launch_Figures l, lp;
                const bool previous_first = previous && run % 2 == 0;
                if (previous_first && !launch_once(previous, "the previous version", x.display(), histories[h].repo,
                                                   scale, f.whole, lp))
                    return 1;
                if (!launch_once(BRENVIK_EXE, "this version", x.display(), histories[h].repo, scale, f.whole, l))
                    return 1;
                if (previous && !previous_first &&
                    !launch_once(previous, "the previous version", x.display(), histories[h].repo, scale, f.whole, lp))
                    return 1;
                for (auto [into, from] : {std::pair{&ours_launch, &l}, std::pair{&previous_launch, &lp}}) {
                    if (from == &lp && !previous) continue;
                    auto& row = (*into)[h][usize(k)];
                    row[0].v.push_back(from->picture_wall);
                    row[1].v.push_back(from->to_picture_wall);
                    row[2].v.push_back(from->show_wall);
                    row[3].v.push_back(from->resident);
                }
                if (launches_only) continue;
                // Then as a user's desktop starts it: the real settings back end.
                if (bus.pid > 0) launch_with_desktop(bus, x.display(), histories[h].repo, scale, l);
                auto& sp = spread[h][usize(k)];
                record(sp, f);
                sp[2].v.push_back(l.before_show);
                sp[3].v.push_back(l.to_picture);
                sp[4].v.push_back(l.ratio);
                sp[5].v.push_back(l.picture_wall);
                sp[6].v.push_back(l.show_wall);
                sp[7].v.push_back(l.to_picture_wall);
            }
        }
    }
    // The launches, beside the previous version's when it was launched too.
    std::vector<std::string> names;
    for (const History_Data& h : histories) names.push_back(h.name);
    auto launch_summary = [&] { print_launch_summary(names, ours_launch, previous_launch); };
    if (launches_only) {
        std::printf("summary over %d runs:\n", runs);
        launch_summary();
        return 0;
    }
    std::printf("summary over %d runs: median (range)\n", runs);
    for (usize h = 0; h < histories.size(); ++h) {
        for (int k = 0; k < 2; ++k) {
            const auto& s = spread[h][usize(k)];
            if (s[0].v.empty()) continue;
            std::printf("  %s, scale %s:\n", histories[h].name.c_str(), scales[k]);
            std::printf("    slowest frame after the first %6.2f ms (%.2f-%.2f), bound %.0f: %s\n", s[0].med(),
                        s[0].lo(), s[0].hi(), kFrameBound, s[0].med() <= kFrameBound ? "PASS" : "FAIL");
            std::printf("    median interactive frame      %6.2f ms (%.2f-%.2f), bound %.0f: %s\n", s[1].med(),
                        s[1].lo(), s[1].hi(), kMedianBound, s[1].med() <= kMedianBound ? "PASS" : "FAIL");
            std::printf("    launch: exec to the window shown %6.2f ms UI thread CPU (%.2f-%.2f), %.1f ms wall (%.1f-%.1f)\n",
                        s[2].med(), s[2].lo(), s[2].hi(), s[6].med(), s[6].lo(), s[6].hi());
            std::printf("    shown to the first picture    %6.2f ms UI thread CPU (%.2f-%.2f), %.1f ms wall (%.1f-%.1f)\n",
                        s[3].med(), s[3].lo(), s[3].hi(), s[7].med(), s[7].lo(), s[7].hi());
            std::printf("    exec to the first picture     %6.1f ms wall (%.1f-%.1f)\n", s[5].med(), s[5].lo(), s[5].hi());
            std::printf("    steady whole frame            %6.2f ms UI thread CPU (%.2f-%.2f)\n", s[8].med(), s[8].lo(),
                        s[8].hi());
            std::printf("    (shown to picture, wall) / whole %5.2f (%.2f-%.2f), bound %.0f: %s\n", s[4].med(),
                        s[4].lo(), s[4].hi(), kFirstBound, s[4].med() <= kFirstBound ? "PASS" : "FAIL");
            print_beside(s, previous_spread[h][usize(k)]);
            // Thousands of branches on one commit cost its row nothing more
            // than its pills: while the wheel moves over it and when a
            // branch moves, against the bound and the previous version.
            if (!histories[h].crowded.empty()) {
                const Spreads& p = previous_spread[h][usize(k)];
                for (auto [what, i] : {std::pair{"median wheel frame", usize(kWheel)},
                                       std::pair{"frame showing a branch moved", usize(kChanged) + 1}}) {
                    // A median above the previous one's that still lies
                    // within the previous version's runs is not told apart
                    // from it on a busy machine; the verdict says so.
                    const bool beside = !p[i].v.empty();
                    const bool above = beside && s[i].med() > p[i].med(), clearly = beside && s[i].med() > p[i].hi();
                    const bool ok = s[i].med() <= kFrameBound && !clearly;
                    std::printf("    bound: %s (median over the runs) %.2f ms <= %.0f ms", what, s[i].med(), kFrameBound);
                    if (beside)
                        std::printf(" and <= the previous version's %.2f ms (%.2f-%.2f)", p[i].med(), p[i].lo(), p[i].hi());
                    std::printf(": %s\n", !ok ? "FAIL" : above ? "PASS (above its median, within its runs)" : "PASS");
                }
            }
            // The median run's rise beside the median of what the refs need.
            Spread grown;
            for (usize r = 0; r < s[kPeakAfter].v.size(); ++r)
                grown.v.push_back(s[kPeakAfter].v[r] - s[kPeakBefore].v[r]);
            std::printf("    bound: the changes raise the peak by no more than the shown snapshot's refs need: %.1f MB "
                        "beside %.1f MB: %s\n",
                        grown.med(), s[kRefsNeed].med(), grown.med() <= s[kRefsNeed].med() ? "PASS" : "FAIL");
        }
    }
    // The many refs beside the shape's own thousand: frames must not grow
    // with them.
    usize shape = histories.size(), refs = histories.size();
    for (usize h = 0; h < histories.size(); ++h) {
        if (std::strcmp(histories[h].key, "shape") == 0) shape = h;
        if (std::strcmp(histories[h].key, "refs") == 0) refs = h;
    }
    for (int k = 0; shape < histories.size() && refs < histories.size() && k < 2; ++k) {
        const auto &a = spread[refs][usize(k)], &b = spread[shape][usize(k)];
        if (a[0].v.empty() || b[0].v.empty()) continue;
        std::printf("  101,009 refs beside 1,009, scale %s (medians over the runs):\n", scales[k]);
        auto ratio = [](f64 x, f64 y) { return y > 0 ? x / y : 0.0; };
        std::printf("    median interactive frame      %6.2f ms beside %6.2f ms: %.2f x (goal <= 1.3)\n", a[1].med(),
                    b[1].med(), ratio(a[1].med(), b[1].med()));
        std::printf("    slowest frame after the first %6.2f ms beside %6.2f ms\n", a[0].med(), b[0].med());
        for (int c = 0; c < 3; ++c)
            std::printf("    frame showing a %-14s %6.2f ms beside %6.2f ms: %.2f x\n", change_name(Refs_Change(c)),
                        a[9 + usize(c)].med(), b[9 + usize(c)].med(), ratio(a[9 + usize(c)].med(), b[9 + usize(c)].med()));
        std::printf("    frame showing a work-tree edit  %6.2f ms beside %6.2f ms\n", a[12].med(), b[12].med());
        std::printf("    filter typed, slowest frame   %6.2f ms beside %6.2f ms\n", a[14].med(), b[14].med());
        std::printf("    frame of the first snapshot   %6.2f ms beside %6.2f ms\n", a[17].med(), b[17].med());
        std::printf("    peak memory grown by the changes %6.1f MB beside %6.1f MB\n",
                    a[kPeakAfter].med() - a[kPeakBefore].med(), b[kPeakAfter].med() - b[kPeakBefore].med());
        std::printf("    peak memory grown by the second tab %6.1f MB beside %6.1f MB\n",
                    a[kPeakSecond].med() - a[kPeakAfter].med(), b[kPeakSecond].med() - b[kPeakAfter].med());
    }
    launch_summary();
    return 0;
}
