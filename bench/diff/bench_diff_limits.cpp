// What the diff of one file costs beyond its size on screen. Prints three
// figures, each from alternating runs with medians:
//   memory: the program's peak resident size after selecting a 44 MB
//   untracked file ÷ after selecting a 4 KB one (each in a fresh process;
//   goal about 1: past the read budget only a note is held);
//   refresh: git diff runs per refresh that did not touch the selected file
//   (goal 0), beside the runs when it did (1);
//   frame: one frame recorded and rasterised by the real renderer, of a
//   diff holding a 1 MB line ÷ one holding a 100-byte line, for a line of
//   C-like ASCII and one of accented and CJK words, and the same for the
//   frames that first show each line (the long one is measured then)
//   (goal ≤ 2; UI thread CPU time).
#include <cairo.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/appearance.h"
#include "app/repo/jobs.h"
#include "app/repo/refresh.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "app/views/changes.h"
#include "app/views/diff_doc.h"
#include "app/views/diff_view.h"
#include "app/views/model_completions.h"
#include "bench_posted.h"
#include "bench_tab.h"
#include "bench_util.h"
#include "core/format.h"
#include "editor/platform/gfx/gfx.h"
#include "git/cmd.h"

namespace brenvik {
namespace {

using bench::Clock;
using bench::median;
using bench::seconds_since;
using bench::sh;

constexpr int kRuns = 3;
constexpr int kRefreshes = 20;
constexpr int kFrames = 60;

std::string temp_dir(const char* name) {
    std::string t = std::string("/tmp/bench-diff-") + name + "-XXXXXX";
    return mkdtemp(t.data()) ? t : std::string();
}

// A repository with one commit and, untracked, `name` of about `bytes`.
std::string untracked_repo(const char* name, usize bytes) {
    std::string d = temp_dir(name);
    if (d.empty() || !sh("cd " + d + " && git init -q && echo base > base.txt && git add base.txt && "
                         "git -c user.name=b -c user.email=b@b commit -qm base"))
        return {};
    std::string text;
    text.reserve(bytes + 64);
    for (int i = 0; text.size() < bytes; ++i) text += format("row %d of an untracked file, some text\n", i);
    bench::write_all(d + "/" + name, text);
    return d;
}

void ui_fake_measure(App& app) {
    Ui_Procs p;
    p.text_width = [](void*, u8, std::string_view t) { return 7.0f * f32(t.size()); };
    p.text_x_at = [](void*, u8, std::string_view t, i64 off) { return 7.0f * f32(std::clamp<i64>(off, 0, i64(t.size()))); };
    p.text_offset_at = [](void*, u8, std::string_view t, f32 x) { return std::clamp<i64>(i64(x / 7), 0, i64(t.size())); };
    p.font_line_height = [](void*, u8) { return 16.0f; };
    init(app.ui, p, &app.theme);
}

bool idle(Tab& tab) {
    const Diff_Slot& slot = diff_slot(tab, Diff_Target::Changes);
    return !tab.refresh_in_flight && slot.doc && slot.doc->generation == slot.generation;
}

void refresh_and_wait(App& app, Tab& tab) {
    refresh_request(app);
    bench::posted_pump_until([&] { return idle(tab); });
}

long peak_kb() {
    std::string status = bench::read_all("/proc/self/status");
    usize at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// In a fresh process: open the repository, select its untracked file (the
// first unstaged one), draw a frame, and report the peak resident size.
long peak_after_selecting(const std::string& dir) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        long kb = -1;
        {
            App app;
            Tab tab;
            ui_fake_measure(app);
            jobs_set_post(bench::posted_push);
            model_completions_install();  // the views hear what the model reports
            jobs_start();
            bench::open_changes(app, tab, dir);
            refresh_and_wait(app, tab);
            begin_frame(app.ui, 1200, 800);
            draw_changes(app, Rect{0, 0, 1200, 800});
            end_frame(app.ui);
            kb = peak_kb();
        }
        if (write(fds[1], &kb, sizeof kb) != sizeof kb) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    long kb = -1;
    if (read(fds[0], &kb, sizeof kb) != sizeof kb) kb = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return kb;
}

void measure_memory() {
    std::string small = untracked_repo("small.txt", 4096), large = untracked_repo("large.txt", 44u << 20);
    if (small.empty() || large.empty()) std::exit(1);
    std::vector<double> s, l;
    for (int run = 0; run < kRuns; ++run) {
        s.push_back(double(peak_after_selecting(small)));
        l.push_back(double(peak_after_selecting(large)));
    }
    std::printf("memory: peak %.1f MB selecting a 44 MB untracked file, %.1f MB selecting a 4 KB one, "
                "ratio %.2f (goal about 1)\n",
                median(l) / 1024, median(s) / 1024, median(l) / median(s));
    sh("rm -rf " + small + " " + large);
}

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (usize at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

void measure_refreshes() {
    std::string d = temp_dir("refresh");
    std::string text;
    for (int i = 0; i < 20000; ++i) text += format("line %d of a tracked file\n", i);
    bench::write_all(d + "/f.txt", text);
    if (!sh("cd " + d + " && git init -q && git add f.txt && git -c user.name=b -c user.email=b@b commit -qm f"))
        std::exit(1);
    bench::write_all(d + "/f.txt", text + "one more line\n");
    // Written a while ago, as a file being looked at usually is.
    sh("touch -d '-1 minute' " + d + "/f.txt");
    const std::string log = d + "/../" + d.substr(d.rfind('/') + 1) + ".runs";
    const std::string wrapper = d + ".git-logged";
    bench::write_all(wrapper, "#!/bin/sh\necho \"$*\" >> '" + log + "'\nexec git \"$@\"\n");
    sh("chmod +x '" + wrapper + "'");

    App app;
    Tab tab;
    ui_fake_measure(app);
    bench::open_changes(app, tab, d);
    refresh_and_wait(app, tab);
    tab.repo.git = wrapper;
    std::vector<double> unrelated, related;
    for (int i = 0; i < kRefreshes; ++i) {
        int before = count_of(bench::read_all(log), " diff ");
        bench::write_all(d + "/other.txt", format("%d\n", i));
        refresh_and_wait(app, tab);
        int middle = count_of(bench::read_all(log), " diff ");
        unrelated.push_back(middle - before);
        bench::write_all(d + "/f.txt", text + format("line %d added\n", i));
        sh("touch -d '-1 minute' " + d + "/f.txt");
        refresh_and_wait(app, tab);
        related.push_back(count_of(bench::read_all(log), " diff ") - middle);
    }
    double sum_u = 0, sum_r = 0;
    for (double v : unrelated) sum_u += v;
    for (double v : related) sum_r += v;
    std::printf("refresh: git diff runs per unrelated refresh %.2f (goal 0); per refresh after the selected "
                "file changed %.2f\n",
                sum_u / kRefreshes, sum_r / kRefreshes);
    bench::close_changes(app, tab);
    sh("rm -rf " + d + " '" + log + "' '" + wrapper + "'");
}

// A diff whose one added line is `bytes` long, of C-like tokens or of
// accented and CJK words; `salt` numbers the words from elsewhere, so that
// no piece of the line was measured before.
std::unique_ptr<Diff_Doc> long_line_doc(usize bytes, bool utf8 = false, int salt = 0) {
    std::string line = utf8 ? "" : "int total = ";
    for (int i = salt * 1000000; line.size() < bytes; ++i)
        line += utf8 ? format("größe 日本語 %d ", i) : format("value_%d + ", i);
    line.resize(bytes);
    while (!line.empty() && (static_cast<u8>(line.back()) & 0xC0) == 0x80) line.pop_back();  // whole characters
    if (!line.empty() && static_cast<u8>(line.back()) >= 0xC0) line.pop_back();
    const char* path = utf8 ? "notes.txt" : "f.c";
    std::string text = format("diff --git a/%s b/%s\n--- a/%s\n+++ b/%s\n@@ -1,2 +1,3 @@\n int a;\n+", path, path,
                              path, path) +
                       line + "\n int b;\n";
    return diff_doc_from_text({Diff_Source::Unstaged, {}, path}, text);
}

f64 thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return f64(t.tv_sec) + f64(t.tv_nsec) / 1e9;
}

f64 percentile(std::vector<f64> v, f64 p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, usize(p * f64(v.size())))];
}

struct Frame_Rig {
    Theme theme = theme_palette(true);
    Ui_Context ui;
    Scratch temp;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1200, 900);
    i64 anchor = -1, caret = -1;
    int frame = 0;

    Frame_Rig() {
        register_fonts(theme);
        init(ui, measuring_procs(), &theme);
    }
    ~Frame_Rig() { cairo_surface_destroy(surface); }

    // One hover frame: the pointer moves over the rows, the frame is
    // recorded and drawn. The UI thread's CPU seconds, which other work on
    // the machine does not inflate.
    double draw(const Diff_Doc& doc) {
        const f64 t0 = thread_cpu_seconds();
        ui.mouse = Point{300.0f + f32(frame++ % 40), 60};
        begin_frame(ui, 1200, 900);
        draw_diff(ui, temp.resource(), Rect{0, 0, 1200, 900}, &doc, Diff_Mode::Unstaged, &anchor, &caret);
        end_frame(ui);
        present_surface(surface, 1, &ui.main_list, &ui.overlay_list);
        temp.release();
        return thread_cpu_seconds() - t0;
    }
};

// Frames of a 1 MB line against frames of a 100-byte line, alternating;
// and the first show of each: the frame that first draws a 1 MB line (which
// measures it) against the frame that first draws a 100-byte line (whose
// text is laid out anew), over several lines never drawn before.
void measure_frames() {
    bench::default_fonts();
    Frame_Rig rig;
    for (bool utf8 : {false, true}) {
        auto small = long_line_doc(100, utf8);
        rig.draw(*small);
        std::vector<double> firsts, small_firsts, s, l;
        for (int run = 0; run < kRuns * 2; ++run) {
            // Lines never drawn before.
            auto large = long_line_doc(1 << 20, utf8, run + 1);
            auto fresh = long_line_doc(100, utf8, run + 1);
            s.push_back(rig.draw(*small));
            firsts.push_back(rig.draw(*large));
            small_firsts.push_back(rig.draw(*fresh));
            for (int i = 0; i < kFrames / (kRuns * 2); ++i) {
                s.push_back(rig.draw(*small));
                l.push_back(rig.draw(*large));
            }
        }
        const f64 ms = median(s) * 1e3, ml = median(l) * 1e3, mf = median(firsts) * 1e3,
                  msf = median(small_firsts) * 1e3;
        std::printf("frame (%s): 1 MB line %.2f ms (p10 %.2f, p90 %.2f), first shown %.2f ms (p10 %.2f, p90 %.2f); "
                    "100-byte line %.2f ms (p10 %.2f, p90 %.2f), first shown %.2f ms (p10 %.2f, p90 %.2f); "
                    "ratio %.2f, first shown %.2f (goal <= 2)\n",
                    utf8 ? "UTF-8 \"größe\" and \"日本語\"" : "ASCII", ml, percentile(l, 0.1) * 1e3,
                    percentile(l, 0.9) * 1e3, mf, percentile(firsts, 0.1) * 1e3, percentile(firsts, 0.9) * 1e3, ms,
                    percentile(s, 0.1) * 1e3, percentile(s, 0.9) * 1e3, msf, percentile(small_firsts, 0.1) * 1e3,
                    percentile(small_firsts, 0.9) * 1e3, ml / ms, mf / msf);
    }
}

}  // namespace
}  // namespace brenvik

// With arguments, only the parts named ("memory", "refresh", "frame").
int main(int argc, char** argv) {
    auto wanted = [&](std::string_view part) {
        if (argc < 2) return true;
        for (int i = 1; i < argc; ++i)
            if (part == argv[i]) return true;
        return false;
    };
    if (wanted("memory")) brenvik::measure_memory();
    if (wanted("refresh")) {
        brenvik::jobs_set_post(brenvik::bench::posted_push);
        brenvik::model_completions_install();  // the views hear what the model reports
        brenvik::jobs_start();
        brenvik::measure_refreshes();
        brenvik::jobs_stop();
    }
    if (wanted("frame")) brenvik::measure_frames();
    return 0;
}
