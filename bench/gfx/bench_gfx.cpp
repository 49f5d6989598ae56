// One application-sized frame (300 text runs, 200 shapes) drawn at 1440 × 900
// with fresh layouts for every text and with layouts kept between frames;
// prints milliseconds per frame and the cached/fresh ratio. Then the same
// frame with a focused field whose caret blinks, drawn over the last frame
// into window pixels as the frame driver does, recorded anew or drawn again:
// microseconds per blink; and the pointer moving between two rows of the
// (densely packed) list, drawn in part: microseconds per frame. Last, a page
// of history rows with their ref labels scrolling, each frame drawn whole,
// and a tab changed across the edge of the toolbar's gradient band after a
// rest.
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "core/format.h"
#include "editor/core/paint/paint.h"
#include "editor/platform/gfx/gfx.h"

using namespace brenvik;

namespace {

constexpr int kWidth = 1440, kHeight = 900;

void record_frame(Paint_List* l, u8 mono) {
    begin(l);
    const Color text_colour{0.89f, 0.9f, 0.92f, 1};
    const Color dim{0.64f, 0.66f, 0.7f, 1};
    const Color accent{0.3f, 0.55f, 1, 1};
    fill_rect(l, 0, 0, kWidth, kHeight, Color{0.13f, 0.15f, 0.17f, 1});
    // 200 shapes in the proportions of a history view: row stripes, ref
    // pills, graph dots and lanes, buttons with borders, icon strokes and a
    // toast with its shadow.
    const Color surface{0.2f, 0.22f, 0.25f, 1};
    for (int i = 0; i < 40; ++i) fill_rect(l, 240, 60 + 26 * f32(i % 30), 1200, 26, Color{1, 1, 1, 0.04f});
    for (int i = 0; i < 30; ++i) fill_round_rect(l, accent, Rect{1300, 64 + 26 * f32(i), 60, 18}, 9);
    for (int i = 0; i < 30; ++i) fill_ellipse(l, Rect{251, 68 + 26 * f32(i), 10, 10}, accent);
    for (int i = 0; i < 30; ++i) {
        const Point lane[] = {{256, 60 + 26 * f32(i)}, {256, 73 + 26 * f32(i)}, {270, 86 + 26 * f32(i)}};
        polyline(l, accent, 2, false, lane);
    }
    for (int i = 0; i < 20; ++i) {
        Rect r{20, 60 + 36 * f32(i), 200, 28};
        fill_gradient(l, r, surface, Color{0.16f, 0.18f, 0.2f, 1}, 6);
        stroke_round_rect(l, Color{0.32f, 0.35f, 0.4f, 1}, r, 6, 1);
    }
    for (int i = 0; i < 22; ++i) {
        const Point chevron[] = {{30 + 4 * f32(i % 2), 66 + 36 * f32(i % 20)}, {34.5f, 70 + 36 * f32(i % 20)}, {30, 74 + 36 * f32(i % 20)}};
        polyline(l, text_colour, 1.5f, false, chevron);
    }
    shadow(l, Rect{1060, 820, 360, 40}, 10, 12, Color{0, 0, 0, 0.45f}, 4);
    fill_round_rect(l, surface, Rect{1060, 820, 360, 40}, 10);
    push_clip_rect(l, Rect{240, 60, 1200, 800});
    // 300 text runs: labels cut with an ellipsis, plain rows, coloured code lines.
    for (int i = 0; i < 120; ++i) {
        std::string s = format("Commit subject number %d with a fairly long description", i);
        text_fit(l, Rect{290, 60 + 6.5f * f32(i), 500, 26}, s, text_colour, 1, Align::Left);
    }
    for (int i = 0; i < 80; ++i) {
        std::string s = format("author%d@example.org  2024-03-%02d", i, 1 + i % 28);
        text(l, s, 820, 60 + 10 * f32(i), dim);
    }
    set_font(l, mono);
    for (int i = 0; i < 100; ++i) {
        std::string s = format("    if (value_%d > limit) { return compute(value_%d, \"text\"); }", i, i);
        const Color_Span spans[] = {{4, 6, accent}, {8, 16, Color{0.9f, 0.6f, 0.3f, 1}}, {44, 50, Color{0.5f, 0.8f, 0.4f, 1}}};
        text_spans(l, s, spans, 600, 60 + 8 * f32(i), text_colour);
    }
    set_font(l, 0);
    pop_clip(l);
}

// A focused field at the bottom left, as the commit summary: its
// background, border and focus ring, and the caret when `caret` is on.
void record_field(Paint_List* l, bool caret) {
    const Rect field{20, 800, 300, 28};
    const Color accent{0.3f, 0.55f, 1, 1};
    fill_round_rect(l, Color{0.1f, 0.11f, 0.13f, 1}, field, 6);
    stroke_round_rect(l, accent, field, 6, 1.5f);
    stroke_round_rect(l, Color{0.3f, 0.55f, 1, 0.25f}, Rect{18, 798, 304, 32}, 8, 2);
    if (caret) fill_rect(l, 28, 805.5f, 1.5f, 17, accent);
}

// A row of the list under the pointer: a highlight behind one row of texts.
void record_hover(Paint_List* l, u8 mono, int row) {
    record_frame(l, mono);
    push_clip_rect(l, Rect{240, 60, 1200, 800});
    fill_rect(l, 240, 60 + 26 * f32(row), 1200, 26, Color{1, 1, 1, 0.06f});
    text_fit(l, Rect{290, 60 + 26 * f32(row), 500, 26}, "Hovered commit subject", Color{1, 1, 1, 1}, 1, Align::Left);
    text(l, "someone@example.org  2024-03-01", 820, 65 + 26 * f32(row), Color{0.64f, 0.66f, 0.7f, 1});
    pop_clip(l);
}

// Microseconds per frame of the pointer moving between two rows, drawn over
// the last frame in part, the median of many.
f64 us_per_hover(f32 scale, Paint_List& a, Paint_List& b) {
    const i32 w = i32(kWidth * scale), h = i32(kHeight * scale);
    std::vector<u32> pixels(usize(w) * usize(h));
    present_pixels(pixels.data(), w, h, w * 4, scale, &a, nullptr);
    std::vector<f64> us;
    for (int i = 0; i < 400; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        present_pixels(pixels.data(), w, h, w * 4, scale, i % 2 ? &a : &b, nullptr);
        us.push_back(std::chrono::duration<f64, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

// Microseconds per blink: the frame drawn over itself in the same pixels
// with the caret turned, the median of many; recorded lists each turn, or
// (`again`) the frame before last drawn again.
f64 us_per_blink(f32 scale, Paint_List& on, Paint_List& off, bool again) {
    const i32 w = i32(kWidth * scale), h = i32(kHeight * scale);
    std::vector<u32> pixels(usize(w) * usize(h));
    present_pixels(pixels.data(), w, h, w * 4, scale, &on, nullptr);
    present_pixels(pixels.data(), w, h, w * 4, scale, &off, nullptr);
    std::vector<f64> us;
    for (int i = 0; i < 400; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        if (again)
            present_earlier(pixels.data(), w, h, w * 4, scale);
        else
            present_pixels(pixels.data(), w, h, w * 4, scale, i % 2 ? &off : &on, nullptr);
        us.push_back(std::chrono::duration<f64, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

// A page of a history scrolled by `offset`: each row a lane and a dot of
// the graph, a ref label (a translucent pill, a branch icon of three rings
// and two strokes, its name) and a subject, as the history view draws them.
void record_labels(Paint_List* l, f32 offset) {
    begin(l);
    const Color accent{0.3f, 0.55f, 1, 1}, text_colour{0.89f, 0.9f, 0.92f, 1};
    fill_rect(l, 0, 0, kWidth, kHeight, Color{0.13f, 0.15f, 0.17f, 1});
    push_clip_rect(l, Rect{240, 60, 1200, 800});
    const int first = int(offset / 26);
    for (int row = first; row < first + 32; ++row) {
        const f32 y = 60 + 26 * f32(row) - offset;
        const Point lane[] = {{256, y}, {256, y + 26}};
        polyline(l, accent, 2, false, lane);
        fill_ellipse(l, Rect{251, y + 8, 10, 10}, accent);
        const f32 px = 290, pw = 60 + f32(row % 7) * 13.7f;
        fill_round_rect(l, Color{0.3f, 0.55f, 1, 0.22f}, Rect{px, y + 5, pw, 16}, 8);
        const f32 ix = px + 5, iy = y + 5 + 2.5f, u = 11.0f / 16;
        for (const Point c : {Point{4.5f, 3.5f}, Point{4.5f, 12.5f}, Point{11.5f, 5}})
            ellipse(l, accent, ix + c.x * u, iy + c.y * u, 1.8f * u, 1.8f * u, 1.5f);
        const Point trunk[] = {{ix + 4.5f * u, iy + 5.3f * u}, {ix + 4.5f * u, iy + 10.7f * u}};
        polyline(l, accent, 1.5f, false, trunk);
        begin_shape(l);
        move_to(l, ix + 11.5f * u, iy + 6.8f * u);
        cubic_to(l, ix + 11.5f * u, iy + 9.5f * u, ix + 4.5f * u, iy + 8.5f * u, ix + 4.5f * u, iy + 10.7f * u);
        _end_shape(l, Command_Kind::Stroke_Path, accent, 1.5f);
        text_fit(l, Rect{px + 20, y + 5, pw - 26, 16}, format("feature/branch-%d", row), accent, 1, Align::Left);
        text_fit(l, Rect{px + pw + 8, y, 500, 26}, format("Commit subject number %d", row), text_colour, 1, Align::Left);
    }
    pop_clip(l);
}

// Microseconds per frame of the page above scrolling as an eased scroll
// does, by uneven steps, each frame drawn whole: the median of many.
f64 us_per_scroll(f32 scale) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, i32(kWidth * scale), i32(kHeight * scale));
    std::vector<Paint_List> lists(48);
    for (usize i = 0; i < lists.size(); ++i) record_labels(&lists[i], f32(i) * 3.3f);
    std::vector<f64> us;
    for (int round = 0; round < 6; ++round)
        for (Paint_List& l : lists) {
            auto t0 = std::chrono::steady_clock::now();
            present_surface(surface, scale, &l, nullptr);
            if (round > 0)
                us.push_back(std::chrono::duration<f64, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
    cairo_surface_destroy(surface);
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

// Microseconds to draw a frame in part where a tab above the toolbar's
// gradient band across the window changes, its highlight reaching onto the
// band, the program having rested before each (the pointer paused over
// it): the damage cuts the band's edge. The median of many.
f64 us_per_band_button(f32 scale) {
    const i32 w = i32(kWidth * scale), h = i32(kHeight * scale);
    std::vector<u32> pixels(usize(w) * usize(h));
    Paint_List states[2];
    for (int hover = 0; hover < 2; ++hover) {
        Paint_List* l = &states[hover];
        begin(l);
        fill_rect(l, 0, 0, kWidth, kHeight, Color{0.13f, 0.15f, 0.17f, 1});
        fill_gradient(l, Rect{0, 36, kWidth, 52}, Color{0.96f, 0.96f, 0.97f, 1}, Color{0.89f, 0.9f, 0.92f, 1}, 0);
        fill_round_rect(l, Color{0.3f, 0.55f, 1, hover ? 0.3f : 0.1f}, Rect{200, 14, 160, 30}, 6);
    }
    present_pixels(pixels.data(), w, h, w * 4, scale, &states[0], nullptr);
    std::vector<f64> us;
    for (int i = 1; i <= 200; ++i) {
        gfx_rest();
        auto t0 = std::chrono::steady_clock::now();
        present_pixels(pixels.data(), w, h, w * 4, scale, &states[i % 2], nullptr);
        us.push_back(std::chrono::duration<f64, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

// The best of several batches: other work on the machine only ever adds time.
f64 ms_per_frame(cairo_surface_t* surface, const Paint_List& list, int frames, int batches = 5) {
    f64 best = 1e30;
    for (int b = 0; b < batches; ++b) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) present_surface(surface, 1, &list, nullptr);
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<f64, std::milli>(t1 - t0).count() / frames);
    }
    return best;
}

}  // namespace

int main() {
    bench::default_fonts();
    font_register({font_ui_family(), 10, 0});
    u8 mono = font_register({font_mono_family(), 9.5f, 0});
    Paint_List list;
    record_frame(&list, mono);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);

    layout_cache_enable(false);
    ms_per_frame(surface, list, 3, 1);  // fonts and glyph caches warm
    f64 fresh = ms_per_frame(surface, list, 10);
    layout_cache_enable(true);
    ms_per_frame(surface, list, 3, 1);
    f64 cached = ms_per_frame(surface, list, 20);

    std::printf("frame: %d commands (300 text runs, 200 shapes, a clip) at %dx%d, best of 5 batches\n", list.commands.count, kWidth, kHeight);
    std::printf("fresh layouts:  %.3f ms/frame\n", fresh);
    std::printf("cached layouts: %.3f ms/frame\n", cached);
    std::printf("cached/fresh:   %.3f\n", cached / fresh);
    cairo_surface_destroy(surface);

    Paint_List on, off;
    record_frame(&on, mono);
    record_field(&on, true);
    record_frame(&off, mono);
    record_field(&off, false);
    std::printf("blink of a caret in a focused field, %d commands (median): recorded %.1f us at scale 1, %.1f us at "
                "scale 2; drawn again %.1f us at scale 1, %.1f us at scale 2\n",
                on.commands.count, us_per_blink(1, on, off, false), us_per_blink(2, on, off, false),
                us_per_blink(1, on, off, true), us_per_blink(2, on, off, true));
    Paint_List row_a, row_b;
    record_hover(&row_a, mono, 10);
    record_hover(&row_b, mono, 11);
    std::printf("pointer moving between two rows (median): %.1f us at scale 1, %.1f us at scale 2\n",
                us_per_hover(1, row_a, row_b), us_per_hover(2, row_a, row_b));
    std::printf("a page of ref labels scrolling, drawn whole (median): %.1f us at scale 1, %.1f us at scale 2\n",
                us_per_scroll(1), us_per_scroll(2));
    std::printf("a tab reaching onto the toolbar's band hovered after a rest, drawn in part (median): %.1f us at scale 1, "
                "%.1f us at scale 2\n",
                us_per_band_button(1), us_per_band_button(2));
    return 0;
}
