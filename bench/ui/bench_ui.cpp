// Recording one frame of a scrolled list of 1,000,000 rows against the same
// frame with 100 rows: a virtual list records only the visible rows, so the
// two should cost the same. Prints both median frame times and their ratio
// (goal: about 1.0). Recording only: whole frames on screen are timed by
// bench_history_frame.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_util.h"

#include "ui/overlay.h"
#include "ui/scroll.h"
#include "ui/widgets.h"

namespace brenvik {
namespace {

constexpr int kFramesPerRun = 2000;
constexpr int kRuns = 7;
constexpr f32 kWidth = 1440, kHeight = 900;

f32 fake_width(void*, u8, std::string_view text) { return 7.0f * f32(text.size()); }
f32 fake_line_height(void*, u8) { return 16.0f; }

struct Bench_Ui {
    Ui_Context ui;
    f64 clock = 1.0;
    Bench_Ui() {
        Ui_Procs procs;
        procs.text_width = fake_width;
        procs.font_line_height = fake_line_height;
        procs.clock = [](void* user) { return static_cast<Bench_Ui*>(user)->clock += 1.0 / 60; };
        procs.user = this;
        init(ui, procs);
    }
};

// One application-like frame: a list filling the window, each visible row
// with its background, an avatar, a label and a count, plus a toolbar button.
void record_frame(Bench_Ui& b, i64 rows, i64 selected) {
    Ui_Context& ui = b.ui;
    begin_frame(ui, kWidth, kHeight);
    button(ui, "Fetch", Rect{8, 8, 64, 52}, Button_Style::Toolbar, Icon::Fetch, true, "", "Fetch", 3);
    List list = begin_list(ui, "history", Rect{0, 64, kWidth, kHeight - 64}, rows, ui.theme->row_height);
    for (i64 i = list.first; i < list.end; ++i) {
        Rect r = list_row_rect(list, i);
        row_background(ui, r, i == selected, true, false);
        avatar(ui, r.x + 20, r.y + r.h / 2, 9, "Ada Lovelace");
        char digits[16];
        text_fit(ui, Rect{r.x + 40, r.y, 600, r.h}, "Fix the scroll offset of long lists", ui.theme->text, 0,
                 Align::Left);
        text_fit(ui, Rect{r.x + r.w - 120, r.y, 100, r.h}, int_text(digits, i), ui.theme->text_muted, 0,
                 Align::Right);
    }
    end_list(ui, list);
    draw_tooltip(ui);
    draw_toasts(ui);
    end_frame(ui);
}

// Median nanoseconds per frame of a list of `rows`, scrolled to its middle.
f64 measure(i64 rows) {
    Bench_Ui b;
    record_frame(b, rows, 0);  // creates the list's state and warms the arrays
    Widget_State* st = state(b.ui, widget_id(b.ui, "history"));
    f32 middle = f32(rows / 2) * b.ui.theme->row_height;
    st->offset() = middle;
    st->target() = middle;
    f64 ns = bench::median_ns_per_call(kRuns, kFramesPerRun, [&] { record_frame(b, rows, rows / 2); });
    std::printf("rows %8lld: %8.0f ns/frame, %d commands\n", static_cast<long long>(rows), ns,
                b.ui.main_list.commands.count);
    return ns;
}

}  // namespace
}  // namespace brenvik

int main() {
    using namespace brenvik;
    f64 small = measure(100);
    f64 huge = measure(1000000);
    std::printf("ratio 1,000,000 rows / 100 rows: %.2f (goal: about 1.0)\n", huge / small);
    return 0;
}
