// A long paragraph in the soft-wrapping editor, as a pasted commit
// description or a prompt is shown: real fonts (DejaVu), a 560 × 400 editor,
// frames recorded and drawn into a 1440 × 900 image. For paragraphs of 8 KiB
// and 64 KiB it times the first layout and drawing of a paragraph never seen
// before, a keystroke (a character typed mid-paragraph: the line
// changes, so it is wrapped anew, then the frame is drawn) and an idle frame
// (nothing changed). Runs alternate between the two sizes and medians are
// taken. A cost linear in the paragraph gives a 64/8 ratio of about 8; the
// goal is at most 10, and a keystroke in 64 KiB within 16 ms.
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"

#include "editor/core/buffer/rope_text.h"
#include "editor/platform/gfx/gfx.h"
#include "ui/editor.h"

namespace brenvik {
namespace {

constexpr int kImageW = 1440, kImageH = 900;
constexpr Rect kEditor{400, 300, 560, 400};
constexpr int kRuns = 15;

Theme g_theme;

struct Bench_Ui {
    Ui_Context ui;
    f64 clock = 1.0;
    Bench_Ui() {
        Ui_Procs p;
        p.text_width = [](void*, u8 font, std::string_view t) { return text_width(font, t); };
        p.text_x_at = [](void*, u8 font, std::string_view t, i64 off) { return text_x_at(font, t, off); };
        p.text_offset_at = [](void*, u8 font, std::string_view t, f32 x) { return text_offset_at(font, t, x); };
        p.font_line_height = [](void*, u8 font) { return font_line_height(font); };
        p.caret_positions = [](void*, u8 font, std::string_view t, std::vector<f32>& out) {
            text_caret_positions(font, t, out);
        };
        p.clock = [](void* u) { return static_cast<Bench_Ui*>(u)->clock += 1.0 / 60; };
        p.user = this;
        init(ui, p, &g_theme);
    }
};

struct Case {
    usize bytes = 0;
    Rope_Text text;
    Bench_Ui b;
    cairo_surface_t* surface = nullptr;
    std::vector<f64> keystroke_ms, idle_ms;

    explicit Case(usize size, usize salt = 0) : bytes(size) {
        static const char* words[] = {"the", "commit", "description", "explains", "why", "a", "change", "was",
                                      "made,", "and", "what", "it", "fixes", "in", "parser", "of", "output."};
        std::string para;
        for (usize i = 0; para.size() < size; ++i) {
            para += words[(i * 7 + i / 3 + salt * (i % 5)) % std::size(words)];
            if (salt) para += std::to_string(salt);
            para += ' ';
        }
        para.resize(size);
        rope_text_init(text, para);
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kImageW, kImageH);
        frame();  // the editor's state exists; fonts warm
        const u64 id = widget_id(b.ui, "commit-msg");
        b.ui.focus = id;
        Widget_State* st = state(b.ui, id);
        st->caret() = st->anchor() = i64(size / 2);
        frame();
    }
    ~Case() { cairo_surface_destroy(surface); }

    void frame() {
        Text_Source source = rope_text_source(&text);
        source.wrap = true;
        begin_frame(b.ui, kImageW, kImageH);
        editor(b.ui, "commit-msg", kEditor, source, "Optional description");
        end_frame(b.ui);
        present_surface(surface, 1, &b.ui.main_list, &b.ui.overlay_list);
    }
    void keystroke() {
        b.ui.text = "x";
        auto t0 = bench::Clock::now();
        frame();
        keystroke_ms.push_back(bench::ms_since(t0));
    }
    void idle() {
        auto t0 = bench::Clock::now();
        frame();
        idle_ms.push_back(bench::ms_since(t0));
    }
};

}  // namespace
}  // namespace brenvik

int main() {
    using namespace brenvik;
    bench::default_fonts();
    std::string_view ui = font_ui_family(), mono = font_mono_family();
    g_theme.font_ui = font_register({ui, 10, 0});
    g_theme.font_ui_semibold = font_register({ui, 10, 3});
    g_theme.font_small = font_register({ui, 8.75f, 0});
    g_theme.font_caption = font_register({ui, 8.5f, 4});
    g_theme.font_title = font_register({ui, 12.5f, 3});
    g_theme.font_mono = font_register({mono, 9.5f, 0});
    g_theme.font_mono_bold = font_register({mono, 9.5f, 4});

    // Cold: a paragraph never seen before, laid out and drawn twice (the
    // first frame also makes the editor's state).
    std::vector<f64> cold_small, cold_large;
    for (int r = 0; r < 7; ++r) {
        for (usize size : {usize(8 * 1024), usize(64 * 1024)}) {
            auto t0 = bench::Clock::now();
            Case c(size, usize(r + 1) * 2 + (size > 8192));
            (size > 8192 ? cold_large : cold_small).push_back(bench::ms_since(t0));
        }
    }

    Case small(8 * 1024), large(64 * 1024);
    for (int r = 0; r < kRuns; ++r) {
        small.keystroke();
        large.keystroke();
        small.idle();
        large.idle();
    }
    const f64 ks = bench::median(small.keystroke_ms), kl = bench::median(large.keystroke_ms);
    const f64 is = bench::median(small.idle_ms), il = bench::median(large.idle_ms);
    const f64 cs = bench::median(cold_small), cl = bench::median(cold_large);
    std::printf("first layout and draw:     8 KiB %.2f ms, 64 KiB %.2f ms, ratio %.2f\n", cs, cl, cl / cs);
    std::printf("keystroke (wrap and draw): 8 KiB %.2f ms, 64 KiB %.2f ms (goal: within 16 ms)\n", ks, kl);
    std::printf("idle frame:                8 KiB %.2f ms, 64 KiB %.2f ms\n", is, il);
    std::printf("ratio 64 KiB / 8 KiB: keystroke %.2f, idle %.2f (linear: about 8; goal: at most 10)\n", kl / ks,
                il / is);
    return 0;
}
