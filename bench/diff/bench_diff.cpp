// The diff document and the diff view on a 50,000-line change: 25,000 lines
// of a C file each edited a little, so every line is part of a word-diffed
// pair (the document's worst case). Prints two ratios:
//   build: parsing, rows and word highlights of git's output, against the
//   `git diff` run that produced it (the full load is shown beside it);
//   frame: one drawn frame of that document against one of a 100-line one
//   (only visible rows are laid out, so it should be about 1).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/views/diff_doc.h"
#include "app/views/diff_view.h"
#include "bench_util.h"
#include "core/format.h"
#include "git/cmd.h"
#include "ui/ui.h"

namespace brenvik {
namespace {

using bench::Clock;
using bench::median;
using bench::seconds_since;
using bench::sh;

constexpr int kPairs = 25000;  // deleted + added lines: 50,000
constexpr int kRuns = 7;
constexpr int kFrames = 200;

std::string source(int lines, bool edited) {
    std::string s;
    s.reserve(usize(lines) * 48);
    for (int i = 0; i < lines; ++i)
        s += format("    total_%d = compute(item_%d, %d, flags);\n", i, i, edited ? i * 7 + 1 : i * 7);
    return s;
}

// A repository whose work tree changes every line of f.c.
std::string make_repo(int lines) {
    char dir_template[] = "/tmp/bench-diff-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) return {};
    std::string d = dir;
    bench::write_all(d + "/f.c", source(lines, false));
    if (!sh("cd " + d + " && git init -q && git add f.c && git -c user.name=b -c user.email=b@b commit -qm f"))
        return {};
    bench::write_all(d + "/f.c", source(lines, true));
    return d;
}

// The application's diff command, run by our git layer (spawn, pipes, read).
const std::string_view kDiffArgs[] = {"diff", "--no-color", "--no-ext-diff", "--no-textconv", "-M", "-U3",
                                      "--src-prefix=a/", "--dst-prefix=b/", "--", "f.c"};

struct Measured {
    double git = 0, build = 0, load = 0;
    usize rows = 0;
};

Measured measure_build(const Repo& repo) {
    std::vector<double> git, build, load;
    Measured m;
    for (int r = 0; r < kRuns; ++r) {
        std::pmr::monotonic_buffer_resource mem(kArenaBlock);
        auto t0 = Clock::now();
        Process_Result run = git_run(repo, Mode::Read, kDiffArgs, &mem);
        git.push_back(seconds_since(t0));
        if (!run.ok) {
            std::fprintf(stderr, "git diff failed\n");
            std::exit(1);
        }
        t0 = Clock::now();
        auto doc = diff_doc_from_text({Diff_Source::Unstaged, {}, "f.c"}, run.stdout);
        build.push_back(seconds_since(t0));
        m.rows = doc->rows.size();

        // What the read job does: git through the loader, then the rows.
        std::pmr::monotonic_buffer_resource temp(kArenaBlock);
        t0 = Clock::now();
        Arena_Ptr arena = arena_new();
        Diff_Doc full{.files = std::pmr::vector<Diff_File>(arena.get()), .rows = std::pmr::vector<Diff_Row>(arena.get())};
        full.files = load_worktree_diff(repo, "f.c", false, arena.get()).files;
        build_diff_rows(full, &temp);
        load.push_back(seconds_since(t0));
    }
    m.git = median(git);
    m.build = median(build);
    m.load = median(load);
    return m;
}

// One frame of the view over `doc`, scrolled to its middle, with a measurer
// that costs what a table lookup costs (the renderer's is not under test).
double frame_seconds(const Diff_Doc& doc) {
    Ui_Context ui;
    Ui_Procs p;
    p.text_width = [](void*, u8, std::string_view t) { return 7.0f * f32(t.size()); };
    p.text_x_at = [](void*, u8, std::string_view t, i64 off) { return 7.0f * f32(std::min<i64>(off, i64(t.size()))); };
    p.text_offset_at = [](void*, u8, std::string_view t, f32 x) { return std::min<i64>(i64(x / 7), i64(t.size())); };
    p.font_line_height = [](void*, u8) { return 16.0f; };
    init(ui, p);
    Scratch temp;
    i64 anchor = -1, caret = -1;
    auto frame = [&] {
        begin_frame(ui, 1200, 900);
        draw_diff(ui, temp.resource(), Rect{0, 0, 1200, 900}, &doc, Diff_Mode::Unstaged, &anchor, &caret);
        end_frame(ui);
        temp.release();
    };
    frame();
    Widget_State* st = state(ui, widget_id(ui, "diff"));
    st->offset() = st->target() = f32(doc.rows.size() / 2) * 20.0f;
    for (int i = 0; i < 10; ++i) frame();  // warm the paint lists and widget states
    std::vector<double> times;
    for (int i = 0; i < kFrames; ++i) {
        auto t0 = Clock::now();
        frame();
        times.push_back(seconds_since(t0));
    }
    return median(times);
}

int run() {
    std::string big_dir = make_repo(kPairs);
    if (big_dir.empty()) return 1;
    std::pmr::monotonic_buffer_resource mem(4096);
    Open_Result opened = open(big_dir, &mem);
    if (!opened.ok) return 1;
    Measured m = measure_build(opened.repo);
    std::printf("build: %d changed lines, %zu rows: git diff %.1f ms, document %.1f ms, ratio %.2f; "
                "loader + rows %.1f ms, ratio %.2f to git diff\n",
                2 * kPairs, m.rows, m.git * 1000, m.build * 1000, m.build / m.git, m.load * 1000, m.load / m.git);

    std::pmr::monotonic_buffer_resource text_mem(kArenaBlock);
    Process_Result big = git_run(opened.repo, Mode::Read, kDiffArgs, &text_mem);
    auto big_doc = diff_doc_from_text({Diff_Source::Unstaged, {}, "f.c"}, big.stdout);
    std::string small_dir = make_repo(50);
    Open_Result small_repo = open(small_dir, &mem);
    Process_Result small = git_run(small_repo.repo, Mode::Read, kDiffArgs, &text_mem);
    auto small_doc = diff_doc_from_text({Diff_Source::Unstaged, {}, "f.c"}, small.stdout);
    double big_frame = frame_seconds(*big_doc), small_frame = frame_seconds(*small_doc);
    std::printf("frame: %zu rows %.1f us, %zu rows %.1f us, ratio %.2f (goal about 1)\n", big_doc->rows.size(),
                big_frame * 1e6, small_doc->rows.size(), small_frame * 1e6, big_frame / small_frame);

    sh("rm -rf " + big_dir + " " + small_dir);
    return 0;
}

}  // namespace
}  // namespace brenvik

int main() { return brenvik::run(); }
