// One frame of the editor widget over a Rope_Text of 100,000 lines against
// the same frame over 100 lines, scrolled to the middle with the caret there
// and line numbers on, as the merge result pane is drawn. Without wrap only
// the visible rows are laid out and read, so the two should cost the same.
// Prints both median frame times and their ratio (goal: about 1.0).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"

#include "editor/core/buffer/rope_text.h"
#include "ui/editor.h"

namespace brenvik {
namespace {

constexpr int kFramesPerRun = 2000;
constexpr int kRuns = 7;
constexpr f32 kWidth = 1440, kHeight = 900;
constexpr f32 kCharWidth = 7, kLineHeight = 16;

struct Bench_Ui {
    Ui_Context ui;
    f64 clock = 1.0;
    Bench_Ui() {
        Ui_Procs procs;
        procs.text_width = [](void*, u8, std::string_view t) { return kCharWidth * f32(t.size()); };
        procs.text_x_at = [](void*, u8, std::string_view t, i64 off) {
            return kCharWidth * f32(std::clamp<i64>(off, 0, i64(t.size())));
        };
        procs.text_offset_at = [](void*, u8, std::string_view t, f32 x) {
            return std::clamp<i64>(i64(x / kCharWidth + 0.5f), 0, i64(t.size()));
        };
        procs.font_line_height = [](void*, u8) { return kLineHeight; };
        procs.clock = [](void* user) { return static_cast<Bench_Ui*>(user)->clock += 1.0 / 60; };
        procs.user = this;
        init(ui, procs);
    }
};

void record_frame(Bench_Ui& b, Rope_Text& text) {
    Text_Source source = rope_text_source(&text);
    source.wrap = false;
    source.line_numbers = true;
    begin_frame(b.ui, kWidth, kHeight);
    editor(b.ui, "merge-result", Rect{0, 0, kWidth, kHeight}, source, "");
    end_frame(b.ui);
}

// Median nanoseconds per frame over a text of `lines`, scrolled to its middle.
f64 measure(i64 lines) {
    std::string content;
    for (i64 i = 0; i < lines; ++i)
        content += "    if (value_" + std::to_string(i) + " > limit) { return clamp(value, 0, limit); }\n";
    Rope_Text text;
    rope_text_init(text, content);

    Bench_Ui b;
    record_frame(b, text);  // creates the editor's state and warms the arrays
    const u64 id = widget_id(b.ui, "merge-result");
    b.ui.focus = id;
    Widget_State* st = state(b.ui, id);
    const f32 row_h = kLineHeight + 2;
    st->scroll_y() = st->scroll_target() = f32(lines / 2) * row_h;
    st->caret() = st->anchor() = rope_line_start(text.root, lines / 2 + 5) + 12;

    f64 ns = bench::median_ns_per_call(kRuns, kFramesPerRun, [&] { record_frame(b, text); });
    std::printf("lines %7lld: %8.0f ns/frame, %d commands\n", static_cast<long long>(lines), ns,
                b.ui.main_list.commands.count);
    return ns;
}

}  // namespace
}  // namespace brenvik

int main() {
    using namespace brenvik;
    f64 small = measure(100);
    f64 huge = measure(100000);
    std::printf("ratio 100,000 lines / 100 lines: %.2f (goal: about 1.0)\n", huge / small);
    return 0;
}
