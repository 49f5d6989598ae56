// Frames of the resolver screen on a real conflicted file: a small one (100
// lines, 3 conflicts) against a large one (200,000 lines, 2,000 conflicts),
// both scrolled to a conflict in the middle. The panes draw only their
// visible lines, so what grows with the file is the layout rebuilt every
// frame, one block per region: printed as ns per region, next to the cost of
// that layout pass alone. Also one edit (taking ours on the conflict in view)
// plus the frame that shows it.
//
// Then the load of a big conflict (100,000 lines of two values, 30% changed
// per side): the time from the open to the document, and how much of it the
// UI thread spends in the load's callbacks.
//
// Then a conflict whose ours side is one line of two megabytes, taken
// whole: the UI thread's time for the first frame that shows it in the
// result, and the bytes that frame handed to the measurer and the renderer.
//
// Usage: bench_resolver [lines conflicts]   (the large file; default 200000 2000)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/repo/history.h"
#include "app/repo/jobs.h"
#include "app/repo/refresh.h"
#include "app/resolve/merge_panes.h"
#include "app/resolve/merge_view.h"
#include "app/resolve/resolver.h"
#include "app/tab.h"
#include "app/views/model_completions.h"
#include "bench_posted.h"
#include "bench_util.h"
#include "git/cmd.h"
#include "ui/overlay.h"

namespace brenvik {
namespace {

constexpr int kFramesPerRun = 100;
constexpr int kRuns = 15;
constexpr int kEdits = 60;
constexpr f32 kWidth = 1440, kHeight = 900;
constexpr i64 kLoadLines = 100000;
constexpr int kLoadRuns = 7;

[[noreturn]] void die(const char* why) {
    std::fprintf(stderr, "%s\n", why);
    std::exit(1);
}

void run_or_die(const std::string& command, const std::string& dir, bool may_fail = false) {
    const std::string full = "cd '" + dir + "' && " + command + " >/dev/null 2>&1";
    if (std::system(full.c_str()) != 0 && !may_fail) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// Line i of one side: a conflict changes two lines of every one of
// `conflicts` evenly spaced places, differently on each side (theirs adds a
// third line), so that unchanged lines keep the conflicts apart.
std::string side_text(i64 lines, i64 conflicts, int side) {
    static const char* const kTag[] = {"", "ours", "theirs"};
    const i64 every = lines / conflicts;
    std::string out;
    out.reserve(usize(lines) * 48);
    for (i64 i = 0; i < lines; ++i) {
        const bool changed = side != 0 && i % every == every / 2;
        out += "    value_" + std::to_string(i) + " = compute(" + std::to_string(i * 7 % 1000) + ");";
        if (changed) out += " // " + std::string(kTag[side]) + " change";
        out += '\n';
        if (changed) {
            ++i;
            out += "    check(" + std::string(kTag[side]) + ", " + std::to_string(i) + ");\n";
            if (side == 2) out += "    log(\"theirs\");\n";
        }
    }
    return out;
}

// A repository in `dir` stopped in a merge with f.txt conflicted.
void make_conflicted_repo(const std::string& dir, i64 lines, i64 conflicts) {
    run_or_die("git init -q -b main . && git config user.name 'Bench User' && "
               "git config user.email bench@example.invalid && git config commit.gpgsign false && "
               "git config core.autocrlf false",
               dir);
    bench::write_all(dir + "/f.txt", side_text(lines, conflicts, 0));
    run_or_die("git add -A && git commit -q -m base && git switch -q -c other", dir);
    bench::write_all(dir + "/f.txt", side_text(lines, conflicts, 2));
    run_or_die("git commit -q -am theirs && git switch -q main", dir);
    bench::write_all(dir + "/f.txt", side_text(lines, conflicts, 1));
    run_or_die("git commit -q -am ours", dir);
    run_or_die("git merge -q other", dir, true);
    run_or_die("git ls-files -u | grep -q f.txt", dir);
}

// A file of `lines` lines of two values, of which each side changes about
// 30% at places of its own: a conflict in nearly every few lines, the
// hardest shape for the document's build.
std::string two_values(i64 lines, int side) {
    u64 seed = 0x9e3779b97f4a7c15ull * u64(side + 1);
    std::string out;
    out.reserve(usize(lines) * 6);
    for (i64 i = 0; i < lines; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        bool value = (i * 7919) % 2 == 0;
        if (side != 0 && (seed >> 33) % 100 < 30) value = !value;
        out += value ? "yes\n" : "no\n";
    }
    return out;
}

// A repository in `dir` stopped in a merge of two_values sides.
void make_two_values_repo(const std::string& dir, i64 lines) {
    run_or_die("git init -q -b main . && git config user.name 'Bench User' && "
               "git config user.email bench@example.invalid && git config commit.gpgsign false && "
               "git config core.autocrlf false",
               dir);
    bench::write_all(dir + "/f.txt", two_values(lines, 0));
    run_or_die("git add -A && git commit -q -m base && git switch -q -c other", dir);
    bench::write_all(dir + "/f.txt", two_values(lines, 2));
    run_or_die("git commit -q -am theirs && git switch -q main", dir);
    bench::write_all(dir + "/f.txt", two_values(lines, 1));
    run_or_die("git commit -q -am ours", dir);
    run_or_die("git merge -q other", dir, true);
    run_or_die("git ls-files -u | grep -q f.txt", dir);
}

// A repository in `dir` stopped in a merge whose ours side holds one line
// of `bytes` bytes.
void make_huge_line_repo(const std::string& dir, usize bytes) {
    std::string line;
    while (line.size() < bytes) line += "let ours = [1, 2, 3]; ";
    run_or_die("git init -q -b main . && git config user.name 'Bench User' && "
               "git config user.email bench@example.invalid && git config commit.gpgsign false && "
               "git config core.autocrlf false",
               dir);
    bench::write_all(dir + "/f.txt", "a\nmid\nz\n");
    run_or_die("git add -A && git commit -q -m base && git switch -q -c other", dir);
    bench::write_all(dir + "/f.txt", "a\ntheirs\nz\n");
    run_or_die("git commit -q -am theirs && git switch -q main", dir);
    bench::write_all(dir + "/f.txt", "a\n" + line + "\nz\n");
    run_or_die("git commit -q -am ours", dir);
    run_or_die("git merge -q other", dir, true);
    run_or_die("git ls-files -u | grep -q f.txt", dir);
}

// Posted callbacks, each timed as it runs on the bench's thread (the UI
// thread's stand-in): the time the window could not draw.
f64 g_posted_seconds = 0;
f64 g_posted_longest = 0;
struct Timed_Call {
    void (*proc)(void*);
    void* data;
};
void _timed_run(void* p) {
    auto* call = static_cast<Timed_Call*>(p);
    auto t = bench::Clock::now();
    call->proc(call->data);
    const f64 took = bench::seconds_since(t);
    g_posted_seconds += took;
    g_posted_longest = std::max(g_posted_longest, took);
    delete call;
}
bool timed_push(void (*proc)(void*), void* data) { return bench::posted_push(_timed_run, new Timed_Call{proc, data}); }

struct Bench {
    App app;
    Tab tab;
    f64 clock = 1.0;
    std::string dir;
    i64 regions = 0;
    i64 conflicts = 0;
    i64 middle = -1;  // the conflict scrolled to

    Bench() {
        app_ptr = &app;
        Ui_Procs p;
        p.text_width = [](void*, u8, std::string_view t) { return 7.0f * f32(t.size()); };
        p.text_x_at = [](void*, u8, std::string_view t, i64 off) {
            return 7.0f * f32(std::clamp<i64>(off, 0, i64(t.size())));
        };
        p.text_offset_at = [](void*, u8, std::string_view t, f32 x) {
            return std::clamp<i64>(i64(x / 7.0f + 0.5f), 0, i64(t.size()));
        };
        p.font_line_height = [](void*, u8) { return 16.0f; };
        p.clock = [](void* user) { return static_cast<Bench*>(user)->clock; };
        p.user = this;
        init(app.ui, p, &app.theme);
    }
    ~Bench() {
        use();
        merge_close(app);
        history_cancel(tab.history);
        history_cancel(tab.history_loading);
        tab.history = tab.history_loading = nullptr;
        if (tab.snapshot) app.retired.push_back(tab.snapshot);
        tab.snapshot = nullptr;
        app.tabs.clear();
        app.tab = nullptr;
        bench::posted_pump_until([] { return histories_alive() == 0; }, std::chrono::seconds(10));
        retired_snapshots_free(app);
        app_ptr = nullptr;
        run_or_die("rm -rf '" + dir + "'", "/");
    }

    void use() {
        app_ptr = &app;
        app.tab = &tab;
    }

    // Opens the repository in `dir`, refreshes it and loads f.txt into the
    // resolver.
    void open(const std::string& path) {
        dir = path;
        static i64 next_id = 1;
        tab.id = next_id;
        tab.generation = next_id++;
        std::pmr::monotonic_buffer_resource mem(4096);
        Open_Result r = brenvik::open(dir, &mem);
        if (!r.ok) {
            std::fprintf(stderr, "cannot open %s\n", dir.c_str());
            std::exit(1);
        }
        tab.repo = r.repo;
        tab.opened = true;
        app.tabs = {&tab};
        use();
        refresh_request(app);
        // The refresh also loads the history; it ends before the frames.
        bench::posted_pump_until([&] {
            return !tab.refresh_in_flight && tab.history && tab.history->done && !tab.history_loading;
        });
        merge_open(app, "f.txt");
        bench::posted_pump_until([&] { return tab.merge && !tab.merge->loading; });
        if (!tab.merge || !tab.merge->doc) {
            std::fprintf(stderr, "f.txt did not load: %s\n", tab.merge ? tab.merge->error.c_str() : "no view");
            std::exit(1);
        }
    }

    void frame() {
        clock += 1.0 / 60;
        begin_frame(app.ui, kWidth, kHeight);
        draw_merge(app, Rect{0, 0, kWidth, kHeight});
        draw_tooltip(app.ui);
        draw_toasts(app.ui);
        end_frame(app.ui);
        app.temp.release();
    }

    // Brings the middle conflict into view and lets the scroll settle.
    void scroll_to_middle() {
        const Merge_Doc* doc = tab.merge->doc;
        std::vector<i64> found;
        for (usize k = 0; k < doc->regions.size(); ++k)
            if (doc->regions[k].kind == Hunk_Kind::Conflict) found.push_back(i64(k));
        regions = i64(doc->regions.size());
        conflicts = i64(found.size());
        middle = found[found.size() / 2];
        tab.merge->current = middle;
        merge_scroll_to_current(app);
        for (int i = 0; i < 240; ++i) frame();
    }
};

std::unique_ptr<Bench> prepare(const std::string& root, const char* name, i64 lines, i64 conflicts) {
    const std::string dir = root + "/" + name;
    run_or_die("mkdir -p '" + dir + "'", "/");
    auto t0 = bench::Clock::now();
    make_conflicted_repo(dir, lines, conflicts);
    auto b = std::make_unique<Bench>();
    b->open(dir);
    b->scroll_to_middle();
    std::printf("%-5s %7lld lines, %5lld conflicts, %5lld regions: made and loaded in %.1f s, scrolled to %.0f\n",
                name, static_cast<long long>(lines), static_cast<long long>(b->conflicts),
                static_cast<long long>(b->regions), bench::seconds_since(t0), _result_scroll(b->app));
    return b;
}

// Nanoseconds per frame of one run.
f64 run_frames(Bench& b) {
    b.use();
    auto t = bench::Clock::now();
    for (int f = 0; f < kFramesPerRun; ++f) b.frame();
    return bench::seconds_since(t) * 1e9 / kFramesPerRun;
}

// Nanoseconds of the layout pass alone, as each frame builds it.
f64 run_layouts(Bench& b) {
    b.use();
    const f32 lh = _merge_line_height(b.app.ui);
    auto t = bench::Clock::now();
    i64 blocks = 0;
    for (int f = 0; f < kFramesPerRun; ++f) {
        blocks += i64(_merge_layout(*b.tab.merge, lh, b.app.temp.resource()).blocks.size());
        b.app.temp.release();
    }
    const f64 ns = bench::seconds_since(t) * 1e9 / kFramesPerRun;
    if (blocks != b.regions * kFramesPerRun) die("the layout lost regions");  // also keeps the loop
    return ns;
}

struct Edit_Times {
    f64 edit = 0;   // doc_resolve alone
    f64 total = 0;  // doc_resolve and the frame after it
};

// Medians of taking ours on the conflict in view and of that plus the frame
// that shows it; each is undone (untimed) before the next.
Edit_Times run_edits(Bench& b) {
    b.use();
    Merge_View& v = *b.tab.merge;
    std::vector<f64> edits, totals;
    for (int e = 0; e < kEdits; ++e) {
        auto t = bench::Clock::now();
        doc_resolve(v.doc, b.middle, Resolution::Ours);
        v.current = b.middle;
        edits.push_back(bench::seconds_since(t) * 1e9);
        b.frame();
        totals.push_back(bench::seconds_since(t) * 1e9);
        if (v.doc->regions[usize(b.middle)].resolution != Resolution::Ours) die("taking ours did not settle it");
        merge_undo(b.app);
        b.frame();
        if (v.doc->regions[usize(b.middle)].resolution != Resolution::Unresolved) die("undo did not reopen it");
    }
    return {bench::median(edits), bench::median(totals)};
}

struct Load_Times {
    f64 total = 0;    // from the open until the document is in the view
    f64 ui = 0;       // of that, callbacks on the UI thread
    f64 longest = 0;  // the longest of them
};

// Opens f.txt again (the earlier document is closed untimed) and waits for
// its load.
Load_Times run_load(Bench& b) {
    b.use();
    merge_close(b.app);
    g_posted_seconds = g_posted_longest = 0;
    auto t = bench::Clock::now();
    merge_open(b.app, "f.txt");
    bench::posted_pump_until([&] { return b.tab.merge && !b.tab.merge->loading; });
    Load_Times out{bench::seconds_since(t), g_posted_seconds, g_posted_longest};
    if (!b.tab.merge || !b.tab.merge->doc) die("f.txt did not load");
    return out;
}

}  // namespace
}  // namespace brenvik

int main(int argc, char** argv) {
    using namespace brenvik;
    const i64 lines = argc > 2 ? std::atoll(argv[1]) : 200000;
    const i64 conflicts = argc > 2 ? std::atoll(argv[2]) : 2000;
    char root[] = "/tmp/brenvik-bench-resolver-XXXXXX";
    if (!mkdtemp(root)) return 1;
    jobs_set_post(timed_push);
    model_completions_install();  // the views hear what the model reports
    jobs_start();
    {
        std::unique_ptr<Bench> small = prepare(root, "small", 100, 3);
        std::unique_ptr<Bench> large = prepare(root, "large", lines, conflicts);

        // Runs alternate, so that a busy machine slows both alike.
        std::vector<f64> fs, fl, ls, ll;
        for (int run = 0; run < kRuns; ++run) {
            fs.push_back(run_frames(*small));
            fl.push_back(run_frames(*large));
            ls.push_back(run_layouts(*small));
            ll.push_back(run_layouts(*large));
        }
        const f64 a = bench::median(fs), b = bench::median(fl);
        const f64 la = bench::median(ls), lb = bench::median(ll);
        const f64 regions = f64(large->regions - small->regions);
        std::printf("small: %9.0f ns/frame, %4d commands; layout pass %7.0f ns\n", a,
                    small->app.ui.main_list.commands.count, la);
        std::printf("large: %9.0f ns/frame, %4d commands; layout pass %7.0f ns\n", b,
                    large->app.ui.main_list.commands.count, lb);
        std::printf("ratio large/small frame: %.2f (goal: growth only from per-region work, drawing the same)\n", b / a);
        std::printf("frame growth per region: %.1f ns (goal: about the layout pass's, %.1f ns/region)\n",
                    (b - a) / regions, (lb - la) / regions);
        std::printf("rest of the frame growth per region: %.1f ns (goal: well under the layout's)\n",
                    ((b - lb) - (a - la)) / regions);

        const Edit_Times es = run_edits(*small), el = run_edits(*large);
        std::printf("take ours: small %.0f ns, large %.0f ns; with its frame: small %.0f ns, large %.0f ns, "
                    "ratio %.2f (goal: about the frame ratio, %.2f)\n",
                    es.edit, el.edit, es.total, el.total, el.total / es.total, b / a);
    }
    {
        // Loading a big conflict: the window keeps drawing while the
        // document is built, so the UI thread's share stays within a frame.
        const std::string dir = std::string(root) + "/load";
        run_or_die("mkdir -p '" + dir + "'", "/");
        make_two_values_repo(dir, kLoadLines);
        auto b = std::make_unique<Bench>();
        b->open(dir);
        std::printf("load: %lld lines of two values, 30%% changed per side, %lld regions\n",
                    static_cast<long long>(kLoadLines), static_cast<long long>(b->tab.merge->doc->regions.size()));
        std::vector<f64> total, ui, longest;
        for (int run = 0; run < kLoadRuns; ++run) {
            const Load_Times t = run_load(*b);
            total.push_back(t.total * 1e3);
            ui.push_back(t.ui * 1e3);
            longest.push_back(t.longest * 1e3);
        }
        std::sort(ui.begin(), ui.end());
        std::printf("load: %.1f ms from open to document (median of %d); UI thread %.2f ms (median; %.2f-%.2f), "
                    "longest callback %.2f ms (goal: UI thread under 16 ms, one frame)\n",
                    bench::median(total), kLoadRuns, bench::median(ui), ui.front(), ui.back(),
                    bench::median(longest));
    }
    {
        const std::string dir = std::string(root) + "/huge";
        run_or_die("mkdir -p '" + dir + "'", "/");
        make_huge_line_repo(dir, usize(2) << 20);
        auto b = std::make_unique<Bench>();
        b->open(dir);
        for (int i = 0; i < 10; ++i) b->frame();
        // The first frame lays the line out; the ones after take what it
        // kept, as an edit elsewhere and its undo do.
        std::vector<f64> later;
        f64 first = 0;
        u64 bytes = 0;
        for (int run = 0; run < kRuns; ++run) {
            doc_resolve_all(b->tab.merge->doc, Resolution::Ours);
            auto t = bench::Clock::now();
            b->frame();
            const f64 ms = bench::seconds_since(t) * 1e3;
            if (run == 0) {
                first = ms;
                bytes = b->app.ui.measured_bytes + u64(b->app.ui.main_list.text.size());
            } else {
                later.push_back(ms);
            }
            merge_undo(b->app);
            b->frame();
        }
        std::printf("huge line: 2 MiB on one line taken into the result: first frame %.2f ms, %llu bytes measured "
                    "and drawn; frames after %.2f ms (median) (goal: well under 16 ms, bytes about a screen's "
                    "width)\n",
                    first, static_cast<unsigned long long>(bytes), bench::median(later));
    }
    jobs_stop();
    bench::posted_pump_until([] { return false; }, std::chrono::milliseconds(50));
    rmdir(root);
    return 0;
}
