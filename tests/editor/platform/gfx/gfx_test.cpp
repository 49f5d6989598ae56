// Renderer and font table, headless: paint lists drawn into offscreen cairo
// images and checked pixel by pixel, and text measuring checked against
// itself (hit-test round trips) with fixed DejaVu fonts.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory_resource>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "editor/core/paint/measure.h"
#include "editor/core/paint/paint.h"
#include "editor/platform/gfx/gfx.h"

namespace brenvik {
namespace {

const Color kRed{1, 0, 0, 1};
const Color kGreen{0, 1, 0, 1};
const Color kBlue{0, 0, 1, 1};
const Color kWhite{1, 1, 1, 1};

struct App_Fonts {
    u8 ui = 0, ui_bold = 0, mono = 0;
};

// The application's seven fonts, registered once per process in its order.
const App_Fonts& fonts() {
    static App_Fonts f = [] {
        setenv("BRENVIK_FONT", "DejaVu Sans", 1);
        setenv("BRENVIK_MONO_FONT", "DejaVu Sans Mono", 1);
        App_Fonts a;
        a.ui = font_register({font_ui_family(), 10, 0});
        a.ui_bold = font_register({font_ui_family(), 10, 3});
        font_register({font_ui_family(), 8.75f, 0});
        font_register({font_ui_family(), 8.5f, 4});
        font_register({font_ui_family(), 12.5f, 3});
        a.mono = font_register({font_mono_family(), 9.5f, 0});
        font_register({font_mono_family(), 9.5f, 4});
        return a;
    }();
    return f;
}

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool dark() const { return r < 20 && g < 20 && b < 20; }
};

class Canvas {
public:
    Canvas(int w, int h) : w_(w), h_(h), s_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h)) {}
    ~Canvas() { cairo_surface_destroy(s_); }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    bool draw(const Paint_List* main, const Paint_List* overlay = nullptr, f32 scale = 1) {
        return present_surface(s_, scale, main, overlay);
    }
    Rgb at(int x, int y) const {
        const unsigned char* d = cairo_image_surface_get_data(s_);
        u32 px = *reinterpret_cast<const u32*>(d + y * cairo_image_surface_get_stride(s_) + x * 4);
        return {int(px >> 16 & 0xFF), int(px >> 8 & 0xFF), int(px & 0xFF)};
    }
    // Whether any pixel of the device-pixel box [x0, x1) × [y0, y1) matches.
    bool any(int x0, int y0, int x1, int y1, const std::function<bool(Rgb)>& pred) const {
        for (int y = std::max(y0, 0); y < std::min(y1, h_); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, w_); ++x)
                if (pred(at(x, y))) return true;
        return false;
    }
    bool lit(int x0, int y0, int x1, int y1) const {
        return any(x0, y0, x1, y1, [](Rgb p) { return !p.dark(); });
    }
    cairo_surface_t* surface() { return s_; }
    std::vector<u32> pixels() const {
        std::vector<u32> out;
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                Rgb p = at(x, y);
                out.push_back(u32(p.r << 16 | p.g << 8 | p.b));
            }
        return out;
    }

private:
    int w_, h_;
    cairo_surface_t* s_;
};

bool reddish(Rgb p) { return p.r > 100 && p.g < 60 && p.b < 60; }
bool greenish(Rgb p) { return p.g > 100 && p.r < 60; }

struct Gfx : ::testing::Test {
    Paint_List list;
    Paint_List overlay;
    void SetUp() override {
        fonts();
        begin(&list);
        begin(&overlay);
    }
};

TEST_F(Gfx, EveryCommandKindDrawsWhereExpected) {
    struct Case {
        const char* name;
        std::function<void(Paint_List*)> record;
        int x, y;        // a pixel that must be red
        int ox, oy;      // a pixel that must stay black
    };
    const Point tri[] = {{10, 10}, {50, 10}, {30, 40}};
    const Case cases[] = {
        {"fill rect", [](Paint_List* l) { fill_rect(l, 10, 10, 20, 20, kRed); }, 15, 15, 35, 15},
        {"fill ellipse", [](Paint_List* l) { fill_ellipse(l, {10, 10, 40, 20}, kRed); }, 30, 20, 11, 11},
        {"stroke ellipse", [](Paint_List* l) { stroke_ellipse(l, {10, 10, 40, 40}, kRed, 3); }, 30, 10, 30, 30},
        {"polyline", [](Paint_List* l) {
             i32 s = l->points.count;
             path_point(l, 10, 20);
             path_point(l, 40, 20);
             path_point(l, 40, 50);
             path_end(l, s, kRed, 3);
         }, 40, 35, 25, 35 /* on the closing segment an open line does not draw */},
        {"fill round rect", [](Paint_List* l) { fill_round_rect(l, kRed, {10, 10, 30, 30}, 4); }, 25, 25, 45, 25},
        {"stroke round rect", [](Paint_List* l) { stroke_round_rect(l, kRed, {10, 10, 30, 30}, 4, 2); }, 25, 11, 25, 25},
        {"fill path", [&](Paint_List* l) {
             begin_shape(l);
             move_to(l, tri[0].x, tri[0].y);
             line_to(l, tri[1].x, tri[1].y);
             line_to(l, tri[2].x, tri[2].y);
             close_path(l);
             _end_shape(l, Command_Kind::Fill_Path, kRed, 0);
         }, 30, 20, 12, 35},
        {"stroke path", [&](Paint_List* l) { polyline(l, kRed, 3, true, tri); }, 30, 10, 30, 20},
        {"quad path", [](Paint_List* l) {
             begin_shape(l);
             move_to(l, 10, 40);
             quad_to(l, 30, 0, 50, 40);
             _end_shape(l, Command_Kind::Stroke_Path, kRed, 3);
         }, 30, 20, 30, 35},
        {"text", [](Paint_List* l) { text(l, "MMMM", 10, 10, kRed); }, -1, -1, 5, 5},
        {"text box", [](Paint_List* l) { text_in_rect(l, "MMMM", {10, 10, 80, 40}, kRed); }, -1, -1, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        begin(&list);
        c.record(&list);
        ASSERT_EQ(list.commands.count, 1);
        Canvas canvas(100, 60);
        ASSERT_TRUE(canvas.draw(&list));
        if (c.x >= 0)
            EXPECT_TRUE(reddish(canvas.at(c.x, c.y)));
        else
            EXPECT_TRUE(canvas.any(10, 10, 90, 30, reddish));
        EXPECT_TRUE(canvas.at(c.ox, c.oy).dark());
    }
}

TEST_F(Gfx, ScaleMapsLogicalToDevicePixels) {
    fill_rect(&list, 10, 10, 10, 10, kRed);
    Canvas canvas(60, 60);
    ASSERT_TRUE(canvas.draw(&list, nullptr, 2));
    EXPECT_TRUE(reddish(canvas.at(21, 21)));
    EXPECT_TRUE(reddish(canvas.at(38, 38)));
    EXPECT_TRUE(canvas.at(41, 30).dark());
    EXPECT_TRUE(canvas.at(18, 30).dark());
}

TEST_F(Gfx, UnequalCornerRadii) {
    // Rounded on the left only: the left corners are cut, the right ones square.
    fill_round_rect_radii(&list, {10, 10, 40, 40}, kRed, 12, 0, 0, 12);
    Canvas canvas(60, 60);
    ASSERT_TRUE(canvas.draw(&list));
    EXPECT_TRUE(canvas.at(11, 11).dark());
    EXPECT_TRUE(canvas.at(11, 48).dark());
    EXPECT_TRUE(reddish(canvas.at(48, 11)));
    EXPECT_TRUE(reddish(canvas.at(48, 48)));
    EXPECT_TRUE(reddish(canvas.at(11, 30)));  // the straight part of the left side
}

TEST_F(Gfx, StrokedRoundRectStaysInsideItsRect) {
    stroke_round_rect(&list, kRed, {10, 10, 20, 20}, 0, 4);
    Canvas canvas(40, 40);
    ASSERT_TRUE(canvas.draw(&list));
    EXPECT_TRUE(reddish(canvas.at(10, 20)));  // outer edge of the band is the rect's edge
    EXPECT_TRUE(reddish(canvas.at(13, 20)));
    EXPECT_TRUE(canvas.at(9, 20).dark());
    EXPECT_TRUE(canvas.at(15, 20).dark());  // inner edge at 14
    EXPECT_TRUE(reddish(canvas.at(29, 20)));
    EXPECT_TRUE(canvas.at(30, 20).dark());
    EXPECT_TRUE(reddish(canvas.at(20, 10)));
    EXPECT_TRUE(canvas.at(20, 30).dark());
}

TEST_F(Gfx, GradientRunsTopToBottom) {
    fill_gradient(&list, {0, 0, 10, 100}, kRed, kBlue, 0);
    Canvas canvas(10, 100);
    ASSERT_TRUE(canvas.draw(&list));
    Rgb top = canvas.at(5, 1), bottom = canvas.at(5, 98), mid = canvas.at(5, 50);
    EXPECT_GT(top.r, 240);
    EXPECT_LT(top.b, 15);
    EXPECT_GT(bottom.b, 240);
    EXPECT_LT(bottom.r, 15);
    EXPECT_NEAR(mid.r, 128, 12);
    EXPECT_NEAR(mid.b, 128, 12);
}

// A gradient over a plain box is drawn a row of device pixels at a time;
// it comes out as cairo's own gradient does, at any scale and offset,
// translucent or not, and within a damage as in a whole frame.
TEST_F(Gfx, AGradientBandComesOutAsCairosOwnGradient) {
    struct Case {
        Rect r;
        Color top, bottom;
    };
    const Case cases[] = {
        {{0, 6, 120, 26}, Color{0.96f, 0.96f, 0.97f, 1}, Color{0.89f, 0.9f, 0.92f, 1}},
        {{3.3f, 2.7f, 101.4f, 31.55f}, kRed, kBlue},
        {{10, 0.25f, 50, 40}, Color{0.2f, 0.8f, 0.3f, 0.7f}, Color{0.9f, 0.1f, 0.6f, 0.2f}},
    };
    for (f32 scale : {1.0f, 1.5f, 2.0f})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << ", box at " << c.r.x << "," << c.r.y);
            const int w = int(130 * scale), h = int(45 * scale);
            begin(&list);
            fill_rect(&list, 0, 0, 130, 45, Color{0.1f, 0.2f, 0.3f, 1});
            fill_gradient(&list, c.r, c.top, c.bottom, 0);
            Canvas drawn(w, h), cairo(w, h);
            ASSERT_TRUE(drawn.draw(&list, nullptr, scale));
            cairo_t* cr = cairo_create(cairo.surface());
            cairo_scale(cr, scale, scale);
            cairo_set_source_rgb(cr, 0.1, 0.2, 0.3);
            cairo_paint(cr);
            cairo_pattern_t* p = cairo_pattern_create_linear(c.r.x, c.r.y, c.r.x, f64(c.r.y) + c.r.h);
            cairo_pattern_add_color_stop_rgba(p, 0, c.top.r, c.top.g, c.top.b, c.top.a);
            cairo_pattern_add_color_stop_rgba(p, 1, c.bottom.r, c.bottom.g, c.bottom.b, c.bottom.a);
            cairo_set_source(cr, p);
            cairo_rectangle(cr, c.r.x, c.r.y, c.r.w, c.r.h);
            cairo_fill(cr);
            cairo_pattern_destroy(p);
            cairo_destroy(cr);
            cairo_surface_flush(cairo.surface());
            int worst = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const Rgb a = drawn.at(x, y), b = cairo.at(x, y);
                    worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
                }
            EXPECT_LE(worst, 1);  // a level, as the two round
        }
}

TEST_F(Gfx, ClipsClipAndBalance) {
    push_clip_rect(&list, {0, 0, 20, 20});
    fill_rect(&list, 0, 0, 60, 60, kRed);  // only the clip's 20 × 20 shows
    // Left pushed at the end of the list: the renderer balances it, so the
    // overlay is not clipped.
    push_clip_rect(&list, {0, 0, 5, 5});
    fill_rect(&overlay, 40, 40, 10, 10, kGreen);
    Canvas canvas(60, 60);
    ASSERT_TRUE(canvas.draw(&list, &overlay));
    EXPECT_TRUE(reddish(canvas.at(10, 10)));
    EXPECT_TRUE(canvas.at(30, 30).dark());
    EXPECT_TRUE(greenish(canvas.at(45, 45)));

    // A stray pop at depth 0 does nothing.
    begin(&list);
    pop_clip(&list);
    fill_rect(&list, 0, 0, 60, 60, kRed);
    Canvas c2(60, 60);
    ASSERT_TRUE(c2.draw(&list));
    EXPECT_TRUE(reddish(c2.at(50, 50)));
}

TEST_F(Gfx, ClipsPastDepth64AreNeitherPushedNorPopped) {
    push_clip_rect(&list, {0, 0, 40, 40});
    for (int i = 1; i < 64; ++i) push_clip_rect(&list, {0, 0, 40, 40});
    for (int i = 0; i < 6; ++i) push_clip_rect(&list, {0, 0, 2, 2});  // depths 65..70: ignored
    fill_rect(&list, 0, 0, 80, 80, kRed);  // clipped by the first 64 only
    for (int i = 0; i < 70; ++i) pop_clip(&list);
    fill_rect(&list, 60, 60, 10, 10, kGreen);  // every clip popped: unclipped
    EXPECT_EQ(list.clip_depth, 0);
    Canvas canvas(80, 80);
    ASSERT_TRUE(canvas.draw(&list));
    EXPECT_TRUE(reddish(canvas.at(30, 30)));  // not cut to the 2 × 2 clips
    EXPECT_TRUE(canvas.at(50, 20).dark());
    EXPECT_TRUE(greenish(canvas.at(65, 65)));
}

TEST_F(Gfx, DegenerateShapesDoNotSpoilTheFrame) {
    fill_ellipse(&list, {10, 10, 0, 20}, kRed);
    stroke_ellipse(&list, {10, 10, 20, -5}, kRed, 2);
    fill_ellipse(&list, {10, 10, __builtin_nanf(""), 20}, kRed);
    fill_round_rect_radii(&list, {0, 0, 10, 10}, kRed, 400, 400, 400, 400);  // radii cut to 5: a disc
    fill_rect(&list, 20, 20, 10, 10, kGreen);
    Canvas canvas(40, 40);
    ASSERT_TRUE(canvas.draw(&list));
    EXPECT_TRUE(greenish(canvas.at(25, 25)));
    EXPECT_TRUE(reddish(canvas.at(5, 5)));
    EXPECT_TRUE(canvas.at(0, 0).dark());
}

TEST_F(Gfx, TextSpansAfterFourByteCharacters) {
    // U+1D11E is four bytes; the span starts on byte 8, the first "B".
    const std::string s = "\xF0\x9D\x84\x9E" "AAAA" "BBBB";
    const Color_Span spans[] = {{8, 12, kRed}, {20, 40, kBlue} /* past the end: no effect */};
    text_spans(&list, s, spans, 4, 4, kGreen);
    Canvas canvas(200, 30);
    ASSERT_TRUE(canvas.draw(&list));
    int a0 = 4 + int(text_x_at(1, s, 4)), b0 = 4 + int(text_x_at(1, s, 8)), b1 = 4 + int(text_x_at(1, s, 12));
    ASSERT_LT(a0 + 10, b0);
    EXPECT_TRUE(canvas.any(b0 + 1, 0, b1 - 1, 30, reddish));
    EXPECT_FALSE(canvas.any(b0 + 1, 0, b1 - 1, 30, greenish));
    EXPECT_TRUE(canvas.any(a0 + 1, 0, b0 - 1, 30, greenish));
    EXPECT_FALSE(canvas.any(0, 0, b0 - 1, 30, reddish));
}

TEST_F(Gfx, EllipsisOnlyWhenTooWide) {
    const f32 baseline = font_baseline(1), line = font_line_height(1);
    ASSERT_GT(baseline, 5);
    // The ellipsis sits low: at the right end of a cut text, the rows of the
    // capital letters' upper half stay dark while the baseline row is lit.
    auto ends_low = [&](const Canvas& c, int right) {
        f32 oy = (30 - line) / 2;  // text_fit centres the line in the 30 px box
        int y_mid = int(oy + baseline - 6), y_base = int(oy + baseline - 1);
        return !c.lit(right - 2, y_mid - 1, right + 1, y_mid + 2) && c.lit(right - 2, y_base - 1, right + 1, y_base + 1);
    };
    auto rightmost = [](const Canvas& c, int w) {
        for (int x = w - 1; x >= 0; --x)
            if (c.lit(x, 0, x + 1, 30)) return x;
        return -1;
    };
    const std::string wide = "HHHHHHHHHHHHHHHHHHHHHHHHHHHHHH";
    text_fit(&list, {0, 0, 80, 30}, wide, kWhite, 0, Align::Left);
    Canvas cut(200, 30);
    ASSERT_TRUE(cut.draw(&list));
    int r = rightmost(cut, 200);
    ASSERT_GT(r, 50);
    EXPECT_LT(r, 80);
    EXPECT_TRUE(ends_low(cut, r));

    begin(&list);
    text_fit(&list, {0, 0, 80, 30}, "HHH", kWhite, 0, Align::Left);
    Canvas fits(200, 30);
    ASSERT_TRUE(fits.draw(&list));
    int rf = rightmost(fits, 200);
    EXPECT_NEAR(rf, int(text_width(1, "HHH")) - 1, 2);
    EXPECT_FALSE(ends_low(fits, rf));
}

// Body text is registered at the light weight. A family without a true
// Light face (DejaVu Sans has only ExtraLight besides Book) must draw it as
// Regular, so its stems reach the full text colour; its Book stems do.
TEST_F(Gfx, LightWeightWithoutALightFaceDrawsAsRegular) {
    const u8 light = fonts().ui;  // weight index 0
    const u8 regular = font_register({"DejaVu Sans", 10, 1});
    ASSERT_NE(regular, 0);
    auto brightest = [&](u8 font, f32 scale) {
        begin(&list);
        set_font(&list, font);
        text(&list, "Illegible? lIlHmnt", 4, 4, kWhite);
        Canvas c(int(220 * scale), int(30 * scale));
        EXPECT_TRUE(c.draw(&list, nullptr, scale));
        int best = 0;
        for (int y = 0; y < int(30 * scale); ++y)
            for (int x = 0; x < int(220 * scale); ++x) best = std::max(best, c.at(x, y).g);
        return best;
    };
    for (f32 scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        EXPECT_GE(brightest(light, scale), 235);
        EXPECT_EQ(brightest(light, scale), brightest(regular, scale));
    }
    EXPECT_FLOAT_EQ(text_width(light, "Same advance as Book"), text_width(regular, "Same advance as Book"));
}

// A scene of every kind of command, varied by a few numbers: what a frame
// of the application looks like from the renderer's side.
struct Scene {
    f32 caret_x = 120, caret_y = 100;
    bool caret = true;
    bool ring_caret = true;  // a caret inside a ringed field, away from its edges
    f32 ring_caret_x = 225;
    std::string label = "Commit message";
    Color accent{0.3f, 0.55f, 1, 1};
    f32 box_x = 40, box_w = 160;
    f32 clip_w = 380;
    bool extra = false;
    std::string wrapped = "wrapped text in a box";
    Align align = Align::Left;
    f32 scroll = 0;  // of the list below the scene
    f32 hover = 0;   // of a button on the band across the top

    void record(Paint_List* l, Paint_List* over, u8 mono) const {
        begin(l);
        begin(over);
        fill_rect(l, 0, 0, 400, 300, Color{0.12f, 0.13f, 0.15f, 1});
        fill_gradient(l, Rect{0, 0, 400, 26.5f}, Color{0.35f, 0.35f, 0.4f, 1}, Color{0.25f, 0.25f, 0.3f, 1}, 0);
        fill_round_rect(l, Color{1, 1, 1, 0.1f + hover}, Rect{300.5f, 4.25f, 40, 18}, 5);
        stroke_ellipse(l, Rect{312, 8, 10, 10}, kWhite, 1.5f);
        shadow(l, Rect{box_x, 30, box_w, 40}, 8, 10, Color{0, 0, 0, 0.5f}, 3);
        fill_gradient(l, Rect{box_x, 30, box_w, 40}, Color{0.3f, 0.3f, 0.35f, 1}, Color{0.2f, 0.2f, 0.25f, 1}, 6);
        stroke_round_rect(l, accent, Rect{box_x, 30, box_w, 40}, 6, 1.5f);
        text_fit(l, Rect{box_x + 8, 30, box_w - 16, 40}, label, kWhite, 0, align);
        push_clip_rect(l, Rect{10, 90, clip_w, 120});
        fill_round_rect(l, Color{0.18f, 0.19f, 0.22f, 1}, Rect{10, 90, 380, 50}, 5);
        set_font(l, mono);
        text(l, "int main() { return 0; }", 20, 100, kWhite);
        const Color_Span spans[] = {{0, 3, accent}, {11, 17, kRed}};
        text_spans(l, "int value = compute();", spans, 20, 120, kWhite);
        if (caret) fill_rect(l, caret_x, caret_y, 2, 18, accent);
        if (extra) fill_ellipse(l, Rect{300, 150, 30, 30}, kGreen);
        fill_round_rect(l, Color{0.1f, 0.1f, 0.12f, 1}, Rect{200, 150, 60, 40}, 10);
        stroke_round_rect(l, accent, Rect{200, 150, 60, 40}, 10, 1.5f);
        if (ring_caret) fill_rect(l, ring_caret_x, 160, 2, 14, kWhite);
        set_font(l, 0);
        pop_clip(l);
        const Point lane[] = {{30, 230}, {30 + box_x / 10, 250}, {60, 270}};
        polyline(l, accent, 2, false, lane);
        begin_shape(l);
        move_to(l, 200, 230);
        cubic_to(l, 220, 220, 240, 280, 260, 250);
        close_path(l);
        _end_shape(l, Command_Kind::Fill_Path, kBlue, 0);
        stroke_ellipse(l, Rect{300, 225, 40, 40}, accent, 2);
        text_in_rect(l, wrapped, Rect{280, 40, 100, 40}, kWhite);
        fill_round_rect(over, Color{0.25f, 0.25f, 0.3f, 1}, Rect{250, 200, 140, 40}, 8);
        text_fit(over, Rect{262, 200, 120, 40}, "Pushed " + label, kWhite, 0, Align::Left);
        record_list(l);
    }

    // A scrolled list of rows like the history's: only the rows in view,
    // each with lanes and bends that run past the list's clip, a node, a
    // pill under a clip of its own and a text, so scrolling changes how
    // many commands there are.
    static constexpr Rect kList{10, 305, 300, 80};
    void record_list(Paint_List* l) const {
        push_clip_rect(l, kList);
        const f32 row = 20;
        for (int i = int(scroll / row); i * row < scroll + kList.h; ++i) {
            const f32 y = kList.y + f32(i) * row - scroll;
            const Color lane{0.2f + 0.1f * f32(i % 4), 0.7f, 0.4f, 1};
            if (i % 3 == 0) fill_rect(l, kList.x, y, kList.w, row, Color{0.2f, 0.22f, 0.3f, 1});
            const Point straight[] = {{25, y}, {25, y + row}};
            polyline(l, lane, 2, false, straight);
            begin_shape(l);
            move_to(l, 39, y);
            cubic_to(l, 39, y + 15, 53, y + 5, 53, y + row);
            _end_shape(l, Command_Kind::Stroke_Path, lane, 2);
            fill_ellipse(l, Rect{20, y + 5, 10, 10}, lane);
            if (i % 2 == 0) {
                push_clip_rect(l, Rect{70, y + 3, 50, 14});
                fill_round_rect(l, lane, Rect{70, y + 3, 60, 14}, 7);
                text(l, "main", 74, y + 3, kWhite);
                pop_clip(l);
            }
            text(l, "row " + std::to_string(i), 130, y + 2, kWhite);
        }
        pop_clip(l);
    }
};

// A frame drawn over the last one in the same pixels changes exactly the
// pixels that drawing it afresh gives, whatever changed between the two;
// and a blinking caret redraws only a small part of the window.
TEST_F(Gfx, RedrawingOnlyTheChangeGivesTheSameFrame) {
    const u8 mono = fonts().mono;
    const int W = 400, H = 400;
    using Change = std::function<void(Scene&)>;
    const std::vector<std::pair<const char*, Change>> changes = {
        {"nothing", [](Scene&) {}},
        {"caret off", [](Scene& s) { s.caret = false; }},
        {"caret moved", [](Scene& s) { s.caret_x = 180; }},
        {"caret in a corner", [](Scene& s) { s.caret_x = 11, s.caret_y = 91; }},
        {"caret in a ring", [](Scene& s) { s.ring_caret = false; }},
        {"caret in a ring's corner", [](Scene& s) { s.ring_caret_x = 205; }},
        {"label", [](Scene& s) { s.label = "Amend commit"; }},
        {"label cut", [](Scene& s) { s.label = "A much longer label that cannot fit in the box"; }},
        {"colour", [](Scene& s) { s.accent = Color{1, 0.5f, 0.2f, 1}; }},
        {"moved box", [](Scene& s) { s.box_x = 60; }},
        {"narrower box", [](Scene& s) { s.box_w = 100; }},
        {"centred", [](Scene& s) { s.align = Align::Center; }},
        {"right", [](Scene& s) { s.align = Align::Right; }},
        {"clip", [](Scene& s) { s.clip_w = 200; }},
        {"added", [](Scene& s) { s.extra = true; }},
        {"wrapped text", [](Scene& s) { s.wrapped = "other words wrapped in the box"; }},
        {"two at once", [](Scene& s) { s.caret = false, s.label = "Commit"; }},
        {"scrolled", [](Scene& s) { s.scroll = 7.3f; }},
        {"scrolled past rows", [](Scene& s) { s.scroll = 46.6f; }},
        {"a button on the band hovered", [](Scene& s) { s.hover = 0.2f; }},
    };
    for (f32 scale : {1.0f, 2.0f}) {
        for (const auto& [name, change] : changes) {
            SCOPED_TRACE(testing::Message() << name << " at " << scale);
            const int w = int(W * scale), h = int(H * scale);
            Scene a;
            Scene b = a;
            change(b);
            std::vector<u32> incremental(usize(w) * usize(h)), fresh(usize(w) * usize(h));
            a.record(&list, &overlay, mono);
            ASSERT_TRUE(present_pixels(incremental.data(), w, h, w * 4, scale, &list, &overlay));
            EXPECT_EQ(gfx_stats().last_frame_pixels_drawn, u64(w) * u64(h));
            b.record(&list, &overlay, mono);
            const bool band = std::string_view(name).starts_with("a button");
            if (band) gfx_rest();  // no scratch kept from the cases before
            const u64 scratches = gfx_stats().scratch_made;
            ASSERT_TRUE(present_pixels(incremental.data(), w, h, w * 4, scale, &list, &overlay));
            const u64 drawn = gfx_stats().last_frame_pixels_drawn;
            if (band) {
                EXPECT_LT(drawn, u64(w) * u64(h) / 20) << "the button only";
                // The band and the button come out the same cut by the
                // damage's edge: no scratch is made to draw them whole.
                EXPECT_EQ(gfx_stats().scratch_made, scratches);
            }
            ASSERT_TRUE(present_pixels(fresh.data(), w, h, w * 4, scale, &list, &overlay));
            EXPECT_TRUE(incremental == fresh);
            if (std::string_view(name) == "nothing") EXPECT_EQ(drawn, 0u);
            if (std::string_view(name).starts_with("caret")) EXPECT_LT(drawn, u64(w) * u64(h) / 4) << "its field only";
            const Rect& in = Scene::kList;
            if (std::string_view(name).starts_with("scrolled"))
                EXPECT_LE(drawn, u64((in.w + 8) * scale) * u64((in.h + 8) * scale)) << "the list's clip only";
        }
    }
    // Rows under clips of their own scrolled by less than a row: as many
    // commands as before, their clips moved; only the list is drawn.
    for (f32 scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(testing::Message() << "scrolled within a row at " << scale);
        const int w = int(W * scale), h = int(H * scale);
        std::vector<u32> incremental(usize(w) * usize(h)), fresh(usize(w) * usize(h));
        Scene a;
        a.scroll = 3;
        Scene b = a;
        b.scroll = 7.3f;
        a.record(&list, &overlay, mono);
        ASSERT_TRUE(present_pixels(incremental.data(), w, h, w * 4, scale, &list, &overlay));
        b.record(&list, &overlay, mono);
        ASSERT_TRUE(present_pixels(incremental.data(), w, h, w * 4, scale, &list, &overlay));
        const Rect& in = Scene::kList;
        EXPECT_LE(gfx_stats().last_frame_pixels_drawn, u64((in.w + 8) * scale) * u64((in.h + 8) * scale));
        ASSERT_TRUE(present_pixels(fresh.data(), w, h, w * 4, scale, &list, &overlay));
        EXPECT_TRUE(incremental == fresh);
    }
    // A list under its own clip with a scrollbar thumb drawn after it, both
    // moved: the change pops the list's clip, which the unchanged commands
    // before it pushed; still only the list and the thumb are drawn.
    {
        auto record = [&](f32 y) {
            begin(&list);
            begin(&overlay);
            fill_rect(&list, 0, 0, W, H, Color{0.12f, 0.13f, 0.15f, 1});
            push_clip_rect(&list, Rect{20, 20, 200, 100});
            fill_rect(&list, 20, 20, 200, 100, Color{0.2f, 0.22f, 0.3f, 1});
            for (f32 row = y; row < 120; row += 30) text(&list, "a row", 30, row, kWhite);
            pop_clip(&list);
            fill_round_rect(&list, kWhite, Rect{222, 20 + y / 4, 6, 30}, 3);
            text(&list, "below the list", 30, 300, kWhite);
        };
        std::vector<u32> incremental(usize(W) * H), fresh(usize(W) * H);
        record(28);  // three rows
        ASSERT_TRUE(present_pixels(incremental.data(), W, H, W * 4, 1, &list, &overlay));
        record(33.5f);  // two
        ASSERT_TRUE(present_pixels(incremental.data(), W, H, W * 4, 1, &list, &overlay));
        EXPECT_LE(gfx_stats().last_frame_pixels_drawn, u64(240) * 130) << "the list and its thumb only";
        ASSERT_TRUE(present_pixels(fresh.data(), W, H, W * 4, 1, &list, &overlay));
        EXPECT_TRUE(incremental == fresh);
    }
    // Pixels that no longer hold the last frame are drawn whole.
    std::vector<u32> px(usize(W) * H);
    Scene s;
    s.record(&list, &overlay, mono);
    ASSERT_TRUE(present_pixels(px.data(), W, H, W * 4, 1, &list, &overlay));
    std::vector<u32> want = px;
    std::fill(px.begin(), px.end(), 0u);
    s.caret = false;
    s.record(&list, &overlay, mono);
    ASSERT_TRUE(present_pixels(px.data(), W, H, W * 4, 1, &list, &overlay));
    EXPECT_EQ(gfx_stats().last_frame_pixels_drawn, u64(W) * H);
    ASSERT_TRUE(present_pixels(want.data(), W, H, W * 4, 1, &list, &overlay));
    EXPECT_TRUE(px == want);
}

// Two changes far apart, with commands added between them, as when a
// repository's first snapshot fills the sidebar and puts labels on rows of
// the history while the graph between them stays: each place is drawn
// apart, not the whole window their joint box would span, and the frame
// comes out as one drawn afresh.
TEST_F(Gfx, ChangesFarApartAreDrawnApart) {
    const int W = 400, H = 240;
    const Color side_bg{0.15f, 0.16f, 0.19f, 1}, accent{0.3f, 0.55f, 1, 1};
    auto record = [&](bool side, int labels, f32 rows_clip = 110) {
        begin(&list);
        begin(&overlay);
        fill_rect(&list, 0, 0, W, H, Color{0.12f, 0.13f, 0.15f, 1});
        fill_rect(&list, 0, 0, 100, H, side_bg);
        if (side)
            for (int i = 0; i < 10; ++i) text(&list, "branch " + std::to_string(i), 8, 10 + 20 * f32(i), kWhite);
        for (int k = 0; k < 12; ++k) {
            const Point lane[] = {{120 + 10 * f32(k), 0}, {120 + 10 * f32(k), f32(H)}};
            polyline(&list, Color{0.2f + 0.05f * f32(k), 0.7f, 0.4f, 1}, 2, false, lane);
        }
        // The first rows under a clip of their own, which may move while
        // they stay.
        push_clip_rect(&list, Rect{270, 0, 130, rows_clip});
        for (int r = 0; r < 10; ++r) {
            if (r == 5) pop_clip(&list);
            const f32 y = 10 + 20 * f32(r);
            f32 x = 280;
            // Every other row from the third on gets a label, up to `labels`.
            if (r >= 3 && (r - 3) % 2 == 0 && (r - 3) / 2 < labels) {
                push_clip_rect(&list, Rect{x, y, 50, 16});
                fill_round_rect(&list, accent, Rect{x, y, 50, 16}, 8);
                text(&list, "main", x + 6, y, kWhite);
                pop_clip(&list);
                x += 56;
            }
            text(&list, "row " + std::to_string(r), x, y, kWhite);
        }
        fill_rect(&list, 120, 0, 2, 2, kRed);
    };
    struct Case {
        const char* name;
        bool side;
        int labels;
        f32 rows_clip;
    };
    const Case cases[] = {{"side rows and a label", true, 1, 110},
                          {"side rows and labels on every other row", true, 4, 110},
                          {"a label alone", false, 1, 110},
                          {"side rows and the rows' clip moved", true, 0, 90}};
    for (f32 scale : {1.0f, 2.0f}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << scale);
            const int w = int(W * scale), h = int(H * scale);
            std::vector<u32> incremental(usize(w) * usize(h)), fresh(incremental.size());
            record(false, 0);
            ASSERT_TRUE(present_pixels(incremental.data(), w, h, w * 4, scale, &list, &overlay));
            record(c.side, c.labels, c.rows_clip);
            Pixel_Rect changed;
            ASSERT_TRUE(present_pixels(incremental.data(), w, h, w * 4, scale, &list, &overlay, &changed));
            const u64 drawn = gfx_stats().last_frame_pixels_drawn;
            ASSERT_TRUE(present_pixels(fresh.data(), w, h, w * 4, scale, &list, &overlay));
            EXPECT_TRUE(incremental == fresh);
            EXPECT_LT(drawn, u64(w) * u64(h) * 2 / 5) << "the side and the labelled rows only";
            // What may have changed covers what was drawn.
            EXPECT_GE(u64(changed.w) * u64(changed.h), drawn);
        }
    }
}

// A picture that alternates between two frames (a blinking caret) is drawn
// again from the frame before last, as it was; only into the pixels both
// went to.
TEST_F(Gfx, TheFrameBeforeLastIsDrawnAgainAsItWas) {
    const u8 mono = fonts().mono;
    for (f32 scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        const int w = int(400 * scale), h = int(400 * scale);
        std::vector<u32> px(usize(w) * usize(h)), on(px.size()), off(px.size()), other(px.size());
        Scene a, b;
        b.caret = false;
        Paint_List la, oa, lb, ob;
        a.record(&la, &oa, mono);
        b.record(&lb, &ob, mono);
        ASSERT_TRUE(present_pixels(on.data(), w, h, w * 4, scale, &la, &oa));
        ASSERT_TRUE(present_pixels(off.data(), w, h, w * 4, scale, &lb, &ob));
        EXPECT_FALSE(present_earlier(px.data(), w, h, w * 4, scale)) << "nothing was drawn into these pixels";
        ASSERT_TRUE(present_pixels(px.data(), w, h, w * 4, scale, &la, &oa));
        EXPECT_FALSE(present_earlier(px.data(), w, h, w * 4, scale)) << "only one frame went to them";
        ASSERT_TRUE(present_pixels(px.data(), w, h, w * 4, scale, &lb, &ob));
        for (int turn = 0; turn < 4; ++turn) {
            Pixel_Rect changed;
            ASSERT_TRUE(present_earlier(px.data(), w, h, w * 4, scale, &changed));
            EXPECT_TRUE(px == (turn % 2 == 0 ? on : off)) << "turn " << turn;
            EXPECT_LT(u64(changed.w) * u64(changed.h), u64(w) * u64(h) / 4) << "the caret's field only";
        }
        ASSERT_TRUE(present_pixels(other.data(), w, h, w * 4, scale, &la, &oa));
        EXPECT_FALSE(present_earlier(px.data(), w, h, w * 4, scale)) << "the last frame went elsewhere";

        // After a frame drawn whole, the one before is drawn anew.
        Paint_List blue;
        begin(&blue);
        fill_rect(&blue, 0, 0, 400, 400, kBlue);
        ASSERT_TRUE(present_pixels(px.data(), w, h, w * 4, scale, &la, &oa));
        ASSERT_TRUE(present_pixels(px.data(), w, h, w * 4, scale, &blue, nullptr));
        EXPECT_EQ(gfx_stats().last_frame_pixels_drawn, u64(w) * u64(h));
        ASSERT_TRUE(present_earlier(px.data(), w, h, w * 4, scale));
        EXPECT_TRUE(px == on);
        ASSERT_TRUE(present_earlier(px.data(), w, h, w * 4, scale));
        EXPECT_EQ(px[0] & 0xFFFFFF, 0x0000FFu);
    }
}

// Texts that the damage's edge cuts, wherever it cuts them, come out as the
// whole frame draws them: a small label's ascenders kept their top row only
// when drawn whole.
TEST_F(Gfx, TextsCutByTheDamageComeOutAsDrawnWhole) {
    const Color ink{0.11f, 0.13f, 0.16f, 0.85f};
    using Draw = std::function<void(Paint_List*)>;
    const std::vector<std::pair<const char*, Draw>> texts = {
        {"centred small label",
         [&](Paint_List* l) { text_fit(l, Rect{66, 25.8f, 62, 18}, "Branch", ink, 3, Align::Center); }},
        {"text", [&](Paint_List* l) {
             set_font(l, 3);
             text(l, "Branch", 76, 25.8f, ink);
         }},
        {"wrapped, outside any clip", [&](Paint_List* l) {
             set_font(l, 3);
             text_in_rect(l, "Branch Branch", Rect{76, 25.8f, 45, 60}, ink);
         }},
    };
    const int W = 400, H = 100;
    for (f32 scale : {1.0f, 2.0f}) {
        const int w = int(W * scale), h = int(H * scale);
        for (const auto& [name, draw] : texts) {
            // A mark that moves the damage's left edge across the text, and
            // one far off that makes the damage tall enough to hold it.
            for (f32 edge = 64; edge < 130; edge += 3) {
                SCOPED_TRACE(testing::Message() << name << ", damage from x " << edge << " at " << scale);
                auto record = [&](bool marks) {
                    begin(&list);
                    fill_rect(&list, 0, 0, W, H, Color{0.9f, 0.9f, 0.93f, 1});
                    draw(&list);
                    if (marks) {
                        fill_rect(&list, edge + 2, 2, 2, 2, kRed);
                        fill_rect(&list, edge + 60, H - 6, 2, 2, kRed);
                    }
                };
                std::vector<u32> partial(usize(w) * usize(h)), whole(partial.size());
                record(false);
                ASSERT_TRUE(present_pixels(partial.data(), w, h, w * 4, scale, &list, nullptr));
                record(true);
                ASSERT_TRUE(present_pixels(partial.data(), w, h, w * 4, scale, &list, nullptr));
                ASSERT_LT(gfx_stats().last_frame_pixels_drawn, u64(w) * u64(h)) << "drawn in part";
                ASSERT_TRUE(present_pixels(whole.data(), w, h, w * 4, scale, &list, nullptr));
                EXPECT_TRUE(partial == whole);
            }
        }
    }
}

// A text that the damage's edge cuts is drawn whole in a scratch image as
// large as its extent: the whole window for one wrapped outside any clip.
// The frames that follow often cut the same text, and take the scratch made
// for the first; once the program rests, only one as small as a label's
// stays, or it would stay resident while nothing is drawn.
TEST_F(Gfx, ALargeScratchServesTheFramesThatFollowAndGoesAtRest) {
    const Color ink{0.11f, 0.13f, 0.16f, 0.85f};
    struct Case {
        const char* name;
        bool wrapped;
        bool kept;  // the scratch stays when the program rests
    };
    const Case cases[] = {{"a label", false, true}, {"wrapped, outside any clip", true, false}};
    const int W = 400, H = 100;
    const f32 scale = 2;
    const int w = int(W * scale), h = int(H * scale);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = [&](int mark) {
            begin(&list);
            fill_rect(&list, 0, 0, W, H, Color{0.9f, 0.9f, 0.93f, 1});
            set_font(&list, 3);
            if (c.wrapped)
                text_in_rect(&list, "Branch Branch", Rect{76, 25.8f, 45, 60}, ink);
            else
                text(&list, "Branch", 76, 25.8f, ink);
            if (mark) fill_rect(&list, f32(86 + 4 * mark), 20, 2, 20, kRed);  // its damage cuts the text
        };
        std::vector<u32> px(usize(w) * usize(h));
        record(0);
        ASSERT_TRUE(present_pixels(px.data(), w, h, w * 4, scale, &list, nullptr));
        gfx_rest();
        const u64 made = gfx_stats().scratch_made;
        for (int mark = 1; mark <= 3; ++mark) {
            record(mark);
            ASSERT_TRUE(present_pixels(px.data(), w, h, w * 4, scale, &list, nullptr));
            ASSERT_LT(gfx_stats().last_frame_pixels_drawn, u64(w) * u64(h)) << "drawn in part";
        }
        EXPECT_EQ(gfx_stats().scratch_made, made + 1) << "made once for the three frames";
        if (c.wrapped) EXPECT_GT(gfx_stats().scratch_bytes_kept, usize(64 * 1024));
        gfx_rest();
        const usize kept = gfx_stats().scratch_bytes_kept;
        if (c.kept)
            EXPECT_GT(kept, 0u);
        else
            EXPECT_LE(kept, usize(64 * 1024));
    }
}

TEST_F(Gfx, TextAlignmentAndWrap) {
    const f32 w = text_width(1, "HHH");
    text_fit(&list, {0, 0, 100, 30}, "HHH", kWhite, 1, Align::Right);
    text_fit(&list, {0, 30, 100, 30}, "HHH", kWhite, 1, Align::Center);
    text_in_rect(&list, "HHHH HHHH HHHH HHHH", {0, 60, 50, 100}, kWhite);
    Canvas canvas(100, 160);
    ASSERT_TRUE(canvas.draw(&list));
    EXPECT_TRUE(canvas.lit(int(100 - w) + 1, 0, 99, 30));
    EXPECT_FALSE(canvas.lit(0, 0, int(100 - w) - 2, 30));
    int c0 = int((100 - w) / 2);
    EXPECT_TRUE(canvas.lit(c0 + 1, 30, c0 + int(w) - 1, 60));
    EXPECT_FALSE(canvas.lit(0, 30, c0 - 2, 60));
    EXPECT_FALSE(canvas.lit(c0 + int(w) + 2, 30, 100, 60));
    // Four words in a 50 px box wrap onto four lines; nothing passes the box.
    int line = int(font_line_height(0));
    EXPECT_TRUE(canvas.lit(0, 60 + 3 * line, 50, 60 + 4 * line));
    EXPECT_FALSE(canvas.lit(52, 60, 100, 160));
}

TEST_F(Gfx, LayoutCacheReusesAndStaysCorrect) {
    auto record = [&](Color span_colour) {
        begin(&list);
        const Color_Span spans[] = {{0, 3, span_colour}};
        text_spans(&list, "abc def", spans, 2, 2, kWhite);
        text_fit(&list, {0, 20, 60, 20}, "a long label that is cut", kWhite, 2, Align::Left);
    };
    record(kRed);
    Canvas first(100, 40), again(100, 40), recoloured(100, 40), fresh(100, 40);
    ASSERT_TRUE(first.draw(&list));
    u64 built = gfx_stats().layouts_built;
    EXPECT_EQ(gfx_stats().layout_cache_entries, 2u);
    ASSERT_TRUE(again.draw(&list));
    EXPECT_EQ(gfx_stats().layouts_built, built);  // served from the cache
    EXPECT_EQ(first.pixels(), again.pixels());

    record(kGreen);  // a new span colour is a new layout, not the cached red one
    ASSERT_TRUE(recoloured.draw(&list));
    EXPECT_TRUE(recoloured.any(0, 0, 30, 20, greenish));
    EXPECT_FALSE(recoloured.any(0, 0, 30, 20, reddish));
    EXPECT_EQ(gfx_stats().layout_cache_entries, 2u);  // the red one was dropped after the frame

    layout_cache_enable(false);
    record(kRed);
    ASSERT_TRUE(fresh.draw(&list));
    EXPECT_EQ(gfx_stats().layout_cache_entries, 0u);
    EXPECT_EQ(first.pixels(), fresh.pixels());
    layout_cache_enable(true);
}

// Frames that redraw only a small change keep drawing texts the cache has
// not seen; the layouts they stop using go, so a long run of them (a
// counter ticking in a corner) does not pile layouts up.
TEST_F(Gfx, LayoutsUnusedByFramesDrawnInPartGo) {
    const int W = 300, H = 100;
    std::vector<u32> px(usize(W) * H);
    auto frame = [&](int n) {
        begin(&list);
        fill_rect(&list, 0, 0, W, H, Color{0.1f, 0.1f, 0.1f, 1});
        text(&list, "a label that stays", 10, 10, kWhite);
        text(&list, "tick " + std::to_string(n), 10, 60, kWhite);
        ASSERT_TRUE(present_pixels(px.data(), W, H, W * 4, 1, &list, nullptr));
    };
    frame(0);
    for (int n = 1; n <= 1000; ++n) frame(n);
    EXPECT_LT(gfx_stats().last_frame_pixels_drawn, u64(W) * H / 2) << "drawn in part";
    EXPECT_LT(gfx_stats().layout_cache_entries, 200u);
    std::vector<u32> want(px.size());
    ASSERT_TRUE(present_pixels(want.data(), W, H, W * 4, 1, &list, nullptr));
    EXPECT_TRUE(px == want);
}

// A long scroll drawn in part (new rows of text every frame, each drawn
// only inside the damage) leaves thousands of layouts cached. The first
// frame drawn whole after it must not free them all at once (a stall of
// tens of milliseconds on a large history): it releases a bounded number,
// and later frames drain the rest, whole or in part, while every picture
// stays the same as one drawn without the cache.
TEST_F(Gfx, ReleasingUnusedLayoutsIsSpreadOverFrames) {
    const int W = 400, H = 400;
    constexpr int kRows = 10;
    std::vector<u32> px(usize(W) * H);
    // Rows of 20 px over a still band; scrolled by `first` rows, only the
    // rows change: drawn in part.
    auto record = [&](int first) {
        begin(&list);
        fill_rect(&list, 0, 0, W, H, Color{0.1f, 0.1f, 0.1f, 1});
        text(&list, "a still header", 10, 4, kWhite);
        text(&list, "a still footer", 10, H - 20, kWhite);
        for (int r = 0; r < kRows; ++r)
            text(&list, "row " + std::to_string(first + r) + " subject", 10, 100 + 14 * f32(r), kWhite);
    };
    for (int first = 0; first < 120; ++first) {
        record(first * kRows);
        ASSERT_TRUE(present_pixels(px.data(), W, H, W * 4, 1, &list, nullptr));
    }
    ASSERT_LT(gfx_stats().last_frame_pixels_drawn, u64(W) * H / 2) << "the scroll was drawn in part";
    const usize piled = gfx_stats().layout_cache_entries;
    ASSERT_GT(piled, 600u) << "texts of earlier frames are kept while drawn in part";

    // A whole frame (another target) with the same rows.
    std::vector<u32> other(px.size());
    ASSERT_TRUE(present_pixels(other.data(), W, H, W * 4, 1, &list, nullptr));
    EXPECT_EQ(gfx_stats().last_frame_pixels_drawn, u64(W) * H);
    EXPECT_LE(gfx_stats().last_frame_layouts_released, 64u);
    EXPECT_GE(gfx_stats().layout_cache_entries, piled - 64);

    // Later frames drain what is no longer drawn, a bounded part each.
    for (int k = 0; k < 40; ++k) {
        ASSERT_TRUE(present_pixels(k % 2 ? px.data() : other.data(), W, H, W * 4, 1, &list, nullptr));
        EXPECT_LE(gfx_stats().last_frame_layouts_released, 64u);
    }
    EXPECT_LE(gfx_stats().layout_cache_entries, usize(kRows + 2));

    layout_cache_enable(false);
    std::vector<u32> want(px.size());
    ASSERT_TRUE(present_pixels(want.data(), W, H, W * 4, 1, &list, nullptr));
    layout_cache_enable(true);
    EXPECT_TRUE(other == want);
}

// A list of texts cut to their boxes (as a history's rows are), scrolled a
// row a frame and drawn in part: the one text new to each frame is laid
// out once, not measured apart to find where it paints, and the picture is
// the one a whole frame gives.
// Views measure a label to size its pill or column, then draw it cut to its
// box: the drawing uses the layout the measuring made, with the same picture
// as a layout made for the box, and a label that does not fit is still cut.
TEST_F(Gfx, AMeasuredTextIsShapedOnceAndDrawsAsItsBoxWould) {
    const Align aligns[] = {Align::Left, Align::Center, Align::Right, Align::Left};
    for (f32 scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(testing::Message() << "at " << scale);
        // Texts not measured before (widths are kept for good).
        const std::string n = std::to_string(int(scale));
        const std::string labels[] = {"measured left " + n, "measured centre " + n, "measured right " + n,
                                      "measured and far too long for its box " + n};
        auto record = [&] {
            begin(&list);
            for (int k = 0; k < 4; ++k)
                text_fit(&list, {10, 10 + 24 * f32(k), 200, 24}, labels[k], kWhite, 1, aligns[k]);
        };
        const int w = int(240 * scale), h = int(110 * scale);
        Canvas apart(w, h), shared(w, h);
        layout_cache_enable(false);  // every text laid out for its box alone
        record();
        ASSERT_TRUE(apart.draw(&list, nullptr, scale));
        layout_cache_enable(true);
        const u64 before = gfx_stats().layouts_built;
        for (const std::string& label : labels) text_width(1, label);
        const u64 built = gfx_stats().layouts_built;
        EXPECT_EQ(built - before, 4u);
        record();
        ASSERT_TRUE(shared.draw(&list, nullptr, scale));
        EXPECT_EQ(gfx_stats().layouts_built - built, 1u) << "only the label that is cut is laid out again";
        EXPECT_TRUE(apart.pixels() == shared.pixels());
    }
}

TEST_F(Gfx, ANewTextCutToItsBoxIsLaidOutOnce) {
    const int W = 600, H = 500;
    constexpr int kRows = 12;
    const Align aligns[] = {Align::Left, Align::Center, Align::Right};
    auto record = [&](int first) {
        begin(&list);
        fill_rect(&list, 0, 0, W, H, Color{0.1f, 0.1f, 0.1f, 1});
        text(&list, "a still header", 10, 4, kWhite);
        for (int r = 0; r < kRows; ++r) {
            const int row = first + r;
            // Some fit their box, some are cut.
            const std::string subject = "commit " + std::to_string(row) +
                                        (row % 2 ? " with a subject far too long to fit in its box" : " short");
            text_fit(&list, {10, 40 + 24 * f32(r), 260, 24}, subject, kWhite, 1, aligns[row % 3]);
        }
    };
    for (f32 scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(testing::Message() << "at " << scale);
        const int w = int(W * scale), h = int(H * scale);
        std::vector<u32> px(usize(w) * usize(h)), whole(px.size());
        record(int(scale) * 1000);
        ASSERT_TRUE(present_pixels(px.data(), w, h, w * 4, scale, &list, nullptr));
        for (int k = 1; k <= 20; ++k) {
            record(int(scale) * 1000 + k);
            const u64 built = gfx_stats().layouts_built;
            ASSERT_TRUE(present_pixels(px.data(), w, h, w * 4, scale, &list, nullptr));
            ASSERT_LT(gfx_stats().last_frame_pixels_drawn, u64(w) * u64(h)) << "drawn in part";
            EXPECT_EQ(gfx_stats().layouts_built - built, 1u) << "frame " << k;
        }
        ASSERT_TRUE(present_pixels(whole.data(), w, h, w * 4, scale, &list, nullptr));
        EXPECT_TRUE(px == whole);
    }
}

// The renderer skips what a frame would paint over: the clear under a
// whole-window background, and the parts of boxes under later opaque boxes.
// Each case is drawn as is and with its opaque colours a hair short of
// opaque, which turns those shortcuts off; the pictures must be the same.
TEST_F(Gfx, SkippingOverdrawKeepsThePicture) {
    auto record = [&](Paint_List* l, bool plain, f32 w, f32 h) {
        const f32 a = plain ? 0.9999f : 1;
        const Color bg{0.1f, 0.12f, 0.15f, a}, panel{0.2f, 0.3f, 0.25f, a}, card{0.8f, 0.4f, 0.2f, a};
        const Color veil{1, 1, 1, 0.3f}, lane{0.3f, 0.6f, 0.9f, 1};
        begin(l);
        fill_rect(l, 0, 0, w, h, bg);
        fill_rect(l, 5, 5, 50, 30, veil);        // translucent, partly under the panels
        const Point line[] = {{10, 3}, {10, 40}};
        polyline(l, lane, 2, false, line);       // under a panel, past it
        fill_rect(l, 2.5f, 2.5f, 40, 20, card);  // between pixels: hides nothing wholly
        push_clip_rect(l, Rect{0, 0, 50, 45});
        fill_rect(l, 40, 30, 30, 14, panel);     // clipped: hides nothing past the clip
        pop_clip(l);
        fill_rect(l, 20, 10, 45, 25, panel);     // opaque, on pixels at scale 1 and 2
        fill_rect(l, 30, 0, 50, 12, panel);
        fill_rect(l, 0, 38, w, 2, card);
    };
    for (f32 scale : {1.0f, 1.5f, 2.0f}) {
        const int w = int(80 * scale), h = int(45 * scale);
        Canvas fast(w, h), plain(w, h);
        Paint_List quick, slow;
        record(&quick, false, f32(w) / scale, f32(h) / scale);
        record(&slow, true, f32(w) / scale, f32(h) / scale);
        ASSERT_TRUE(fast.draw(&quick, nullptr, scale));
        ASSERT_TRUE(plain.draw(&slow, nullptr, scale));
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                Rgb p = fast.at(x, y), q = plain.at(x, y);
                worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
            }
        // A hair short of opaque still rounds a blend apart by one level.
        EXPECT_LE(worst, 1) << "scale " << scale;
    }
}

// Small shapes are drawn through coverage masks kept between frames, each
// kept for where it falls within a device pixel to a quarter of one. Drawn
// so, every kind lands where cairo itself draws it (no more than that
// quarter's worth of an edge apart), at any offset and scale, and a frame
// drawn again from the kept masks is the same to the pixel.
TEST_F(Gfx, SmallShapesDrawnThroughKeptMasksLandWhereCairoDrawsThem) {
    struct Shape {
        const char* name;
        std::function<void(Paint_List*, f32, f32)> record;  // at (x, y)
        std::function<void(cairo_t*, f64, f64)> cairo;      // the same, straight from cairo (white)
    };
    auto round_rect = [](cairo_t* cr, f64 x, f64 y, f64 w, f64 h, f64 r) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
        cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
        cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
        cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
    };
    auto circle = [](cairo_t* cr, f64 cx, f64 cy, f64 r) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    };
    const Shape shapes[] = {
        {"a pill", [](Paint_List* l, f32 x, f32 y) { fill_round_rect(l, kWhite, Rect{x, y, 57.3f, 16}, 8); },
         [&](cairo_t* cr, f64 x, f64 y) {
             round_rect(cr, x, y, 57.3, 16, 8);
             cairo_fill(cr);
         }},
        {"a dot", [](Paint_List* l, f32 x, f32 y) { fill_ellipse(l, Rect{x, y, 9, 9}, kWhite); },
         [&](cairo_t* cr, f64 x, f64 y) {
             circle(cr, x + 4.5, y + 4.5, 4.5);
             cairo_fill(cr);
         }},
        {"a ring", [](Paint_List* l, f32 x, f32 y) { stroke_ellipse(l, Rect{x, y, 7, 7}, kWhite, 1.5f); },
         [&](cairo_t* cr, f64 x, f64 y) {
             circle(cr, x + 3.5, y + 3.5, 3.5);
             cairo_set_line_width(cr, 1.5);
             cairo_stroke(cr);
         }},
        {"an outline",
         [](Paint_List* l, f32 x, f32 y) { stroke_round_rect(l, kWhite, Rect{x, y, 24, 14}, 4, 1); },
         [&](cairo_t* cr, f64 x, f64 y) {
             round_rect(cr, x + 0.5, y + 0.5, 23, 13, 3.5);
             cairo_set_line_width(cr, 1);
             cairo_stroke(cr);
         }},
        {"a tag's corner, mitred",
         [](Paint_List* l, f32 x, f32 y) {
             const i32 start = l->points.count;
             path_point(l, x, y);
             path_point(l, x + 12, y + 6);
             path_point(l, x, y + 12);
             path_end(l, start, kWhite, 1.5f);
         },
         [](cairo_t* cr, f64 x, f64 y) {
             cairo_move_to(cr, x, y);
             cairo_line_to(cr, x + 12, y + 6);
             cairo_line_to(cr, x, y + 12);
             cairo_set_line_width(cr, 1.5);
             cairo_set_miter_limit(cr, 10);
             cairo_stroke(cr);
         }},
        {"a curve, round",
         [](Paint_List* l, f32 x, f32 y) {
             begin_shape(l);
             move_to(l, x, y);
             cubic_to(l, x, y + 8, x + 10, y + 4, x + 10, y + 12);
             _end_shape(l, Command_Kind::Stroke_Path, kWhite, 1.5f);
         },
         [](cairo_t* cr, f64 x, f64 y) {
             cairo_move_to(cr, x, y);
             cairo_curve_to(cr, x, y + 8, x + 10, y + 4, x + 10, y + 12);
             cairo_set_line_width(cr, 1.5);
             cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
             cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
             cairo_stroke(cr);
         }},
    };
    const f32 offsets[] = {0, 0.13f, 0.37f, 0.5f, 0.62f, 0.88f, 0.99f};
    for (f32 scale : {1.0f, 2.0f}) {
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(std::string(shape.name) + " at scale " + std::to_string(scale));
            const int w = int(90 * scale), h = int(30 * scale);
            for (f32 fx : offsets)
                for (f32 fy : offsets) {
                    const f32 x = 10 + fx, y = 7 + fy;
                    begin(&list);
                    fill_rect(&list, 0, 0, 90, 30, Color{0, 0, 0, 1});
                    shape.record(&list, x, y);
                    Canvas drawn(w, h), again(w, h), cairo(w, h);
                    ASSERT_TRUE(drawn.draw(&list, nullptr, scale));
                    const u64 made = gfx_stats().masks_made;
                    ASSERT_TRUE(again.draw(&list, nullptr, scale));
                    EXPECT_EQ(gfx_stats().masks_made, made) << "drawn again from the kept mask";
                    EXPECT_EQ(drawn.pixels(), again.pixels());
                    {
                        cairo_t* cr = cairo_create(cairo.surface());
                        cairo_set_source_rgb(cr, 0, 0, 0);
                        cairo_paint(cr);
                        cairo_scale(cr, scale, scale);
                        cairo_set_source_rgb(cr, 1, 1, 1);
                        shape.cairo(cr, x, y);
                        cairo_destroy(cr);
                        cairo_surface_flush(cairo.surface());
                    }
                    int worst = 0;
                    i64 lit = 0;
                    for (int py = 0; py < h; ++py)
                        for (int px = 0; px < w; ++px) {
                            worst = std::max(worst, std::abs(drawn.at(px, py).g - cairo.at(px, py).g));
                            lit += drawn.at(px, py).g;
                        }
                    // An edge moved by at most an eighth of a device pixel,
                    // as cairo samples coverage: a quarter of full at most,
                    // where a shape half a pixel off differs by half.
                    EXPECT_LE(worst, 64) << "at +" << fx << ", +" << fy;
                    EXPECT_GT(lit, 0);
                }
        }
    }
    EXPECT_GT(gfx_stats().masks_reused, 0u);
}

// The masks kept stay within their budget however many shapes come, and
// none stays once the program rests.
TEST_F(Gfx, KeptMasksStayWithinTheirBudgetAndGoAtRest) {
    const int w = 800, h = 600;
    std::vector<u32> px(usize(w) * usize(h));
    for (int frame = 0; frame < 12; ++frame) {
        begin(&list);
        fill_rect(&list, 0, 0, f32(w), f32(h), Color{0.1f, 0.1f, 0.12f, 1});
        for (int i = 0; i < 300; ++i)  // every pill a width of its own
            fill_round_rect(&list, Color{0.3f, 0.5f, 1, 0.25f},
                            Rect{f32(10 + i % 6 * 130), f32(5 + i / 6 * 11), 60 + f32(frame * 300 + i) / 64, 10}, 5);
        ASSERT_TRUE(present_pixels(px.data(), w, h, w * 4, 1, &list, nullptr));
    }
    const Gfx_Stats kept = gfx_stats();
    EXPECT_GT(kept.masks_kept, 0u);
    EXPECT_LE(kept.mask_bytes_kept, usize(1) << 20);
    ASSERT_NE(kept.mask_blocks[0], nullptr);
    // mincore fails with ENOMEM on a range that is not wholly mapped: the
    // process's own view of its mappings, whatever the renderer's list says.
    auto mapped = [&](const void* at) {
        std::vector<unsigned char> pages(kept.mask_block_bytes / usize(sysconf(_SC_PAGESIZE)) + 1);
        return mincore(const_cast<void*>(at), kept.mask_block_bytes, pages.data()) == 0;
    };
    usize blocks = 0;
    for (const void* at : kept.mask_blocks)
        if (at) {
            EXPECT_TRUE(mapped(at));
            ++blocks;
        }
    gfx_rest();
    EXPECT_EQ(gfx_stats().masks_kept, 0u);
    EXPECT_EQ(gfx_stats().mask_bytes_kept, 0u);
    for (usize i = 0; i < blocks; ++i)
        EXPECT_FALSE(mapped(kept.mask_blocks[i])) << "block " << i << " is still mapped after rest";
}

TEST_F(Gfx, PresentPixelsChecksItsBuffer) {
    std::vector<u32> px(20 * 10, 0xFFFFFFFFu);
    fill_rect(&list, 0, 0, 5, 5, kRed);
    EXPECT_TRUE(present_pixels(px.data(), 20, 10, 80, 1, &list, nullptr));
    EXPECT_EQ(px[0] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(px[19] & 0xFFFFFF, 0u);  // the rest painted black
    EXPECT_FALSE(present_pixels(px.data(), 20, 10, 78, 1, &list, nullptr));
    EXPECT_FALSE(present_pixels(px.data(), 20, 10, 40, 1, &list, nullptr));
    EXPECT_TRUE(present_pixels(px.data(), 20, 0, 80, 1, &list, nullptr));  // nothing to draw
    EXPECT_FALSE(present_surface(nullptr, 1, &list, nullptr));
}

// ---- font table and measuring ----------------------------------------------

TEST_F(Gfx, FontTable) {
    const App_Fonts& f = fonts();
    EXPECT_EQ(f.ui, 1);
    EXPECT_EQ(f.mono, 6);
    EXPECT_GE(font_line_height(1), 10 * 96.0f / 72 * 1.2f);
    EXPECT_GT(font_baseline(1), 0);
    EXPECT_EQ(font_line_height(0), font_line_height(1));
    EXPECT_EQ(font_line_height(200), font_line_height(1));
    EXPECT_EQ(paint_line_height(6), font_line_height(6));  // installed for text_fit
    // Bold is wider than regular; mono digits all share one advance.
    EXPECT_GT(text_width(f.ui_bold, "Wide text"), text_width(f.ui, "Wide text"));
    EXPECT_FLOAT_EQ(text_width(f.mono, "0000000000"), text_width(f.mono, "1234567890"));
    // A tab reaches the next stop of four blanks.
    EXPECT_FLOAT_EQ(text_width(f.mono, "\t"), text_width(f.mono, "    "));
    EXPECT_FLOAT_EQ(text_width(f.mono, "a\t"), text_width(f.mono, "    "));
    // Trailing blanks count.
    EXPECT_GT(text_width(f.ui, "a  "), text_width(f.ui, "a"));
    EXPECT_EQ(text_width(f.ui, ""), 0);
    EXPECT_EQ(font_register({"DejaVu Sans", 0, 0}), 0);  // no size, no font
}

TEST_F(Gfx, FamilyListAndTableLimit) {
    // The first family counts, blanks trimmed: these measure as plain DejaVu Sans Mono.
    u8 a = font_register({"  DejaVu Sans Mono, DejaVu Serif", 9.5f, 0});
    ASSERT_NE(a, 0);
    EXPECT_FLOAT_EQ(text_width(a, "iiii"), text_width(fonts().mono, "iiii"));
    i32 before = gfx_stats().font_count;
    u8 last = a;
    for (int i = before; i < 63; ++i) last = font_register({"DejaVu Sans", 7, 0});
    EXPECT_EQ(last, 63);
    EXPECT_EQ(font_register({"DejaVu Sans", 7, 0}), 0);
    EXPECT_EQ(gfx_stats().font_count, 63);
}

TEST_F(Gfx, WidthCacheIsPerFont) {
    const std::string s = "cached label 7f3a";
    f32 w1 = text_width(1, s);
    u64 built = gfx_stats().layouts_built;
    EXPECT_EQ(text_width(1, s), w1);
    EXPECT_EQ(gfx_stats().layouts_built, built);
    f32 w2 = text_width(2, s);
    EXPECT_EQ(gfx_stats().layouts_built, built + 1);
    EXPECT_NE(w1, w2);
}

usize char_len(const std::string& s, usize i) {
    u8 c = u8(s[i]);
    return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}

TEST_F(Gfx, HitTestRoundTripsAtEveryBoundary) {
    // Mixed 1-, 2-, 3- and 4-byte characters, a tab and a blank.
    const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b\tc \xD0\x96\xE4\xB8\xAD\xF0\x9D\x84\x9E" "z";
    for (u8 font : {fonts().ui, fonts().mono}) {
        SCOPED_TRACE(int(font));
        f32 prev = -1;
        for (usize i = 0; i <= s.size(); i += i < s.size() ? char_len(s, i) : 1) {
            f32 x = text_x_at(font, s, i64(i));
            EXPECT_GT(x, prev) << i;
            prev = x;
            EXPECT_EQ(text_offset_at(font, s, x), i64(i)) << i;
        }
        EXPECT_FLOAT_EQ(text_x_at(font, s, i64(s.size())), text_width(font, s));
        // Inside a character: the whole character counts.
        EXPECT_EQ(text_x_at(font, s, 2), text_x_at(font, s, 3));
        EXPECT_EQ(text_x_at(font, s, 7), text_x_at(font, s, 10));
        EXPECT_EQ(text_offset_at(font, s, text_width(font, s) + 50), i64(s.size()));
        EXPECT_EQ(text_offset_at(font, s, -3), 0);
        EXPECT_EQ(text_x_at(font, s, -1), 0);
        // Nearest boundary: a little right of a caret position snaps back to it.
        f32 xb = text_x_at(font, s, 10);
        EXPECT_EQ(text_offset_at(font, s, xb + 1), 10);
    }
}

TEST_F(Gfx, InvalidUtf8MeasuresAndDrawsAsQuestionMarks) {
    struct Case {
        std::string bad, clean;
    };
    const Case cases[] = {
        {std::string("a\xFF" "b"), "a?b"},
        {std::string("a\0b", 3), "a?b"},
        {std::string("\xC3"), "?"},                   // cut two-byte character
        {std::string("x\xE2\x82"), "x??"},            // cut three-byte character
        {std::string("\xC0\xAF"), "??"},              // overlong
        {std::string("\xED\xA0\x80"), "???"},         // surrogate
        {std::string("\xF4\x90\x80\x80"), "????"},    // past U+10FFFF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clean);
        EXPECT_FLOAT_EQ(text_width(1, c.bad), text_width(1, c.clean));
        for (usize i = 0; i <= c.bad.size(); ++i) EXPECT_FLOAT_EQ(text_x_at(1, c.bad, i64(i)), text_x_at(1, c.clean, i64(i)));
        EXPECT_EQ(text_offset_at(1, c.bad, 1000), i64(c.bad.size()));
    }
    text(&list, std::string("A\xFF\0B", 4), 2, 2, kWhite);
    Canvas bad(60, 20), good(60, 20);
    ASSERT_TRUE(bad.draw(&list));
    begin(&list);
    text(&list, "A??B", 2, 2, kWhite);
    ASSERT_TRUE(good.draw(&list));
    EXPECT_EQ(bad.pixels(), good.pixels());
}

// Names are drawn by one rule that marks controls and bidirectional
// overrides but leaves right-to-left letters alone: a Hebrew or Arabic name
// draws as itself, its letters right to left; a name with an override draws
// its mark, visibly, and its letters in the order they are stored.
TEST_F(Gfx, NamesKeepRightToLeftLettersAndDrawTheirMarks) {
    std::pmr::monotonic_buffer_resource mem;
    // Each byte offset that starts a character, and the end.
    auto starts = [](std::string_view s) {
        std::vector<i64> out;
        for (usize i = 0; i < s.size(); i = utf8_next(s, i)) out.push_back(i64(i));
        out.push_back(i64(s.size()));
        return out;
    };
    for (const std::string rtl : {std::string("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"),      // Hebrew
                                  std::string("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85")}) {  // Arabic
        SCOPED_TRACE(rtl);
        const std::string name = rtl + ".txt";
        const std::string_view shown = utf8_shown_line(name, &mem);
        EXPECT_EQ(shown.data(), name.data()) << "drawn as it is";
        // Laid out right to left: the second letter right of the last.
        EXPECT_GT(text_x_at(1, shown, 2), text_x_at(1, shown, i64(rtl.size()) - 2));
        begin(&list);
        text(&list, shown, 4, 4, kWhite);
        Canvas drawn(200, 30);
        ASSERT_TRUE(drawn.draw(&list));
        EXPECT_TRUE(drawn.lit(5, 0, 4 + int(text_width(1, rtl)) - 1, 30)) << "its letters are drawn";
    }

    const std::string spoof = "rtl\xE2\x80\xAEtxt.exe";
    const std::string_view shown = utf8_shown_line(spoof, &mem);
    ASSERT_EQ(shown, "rtl\xE2\x87\x84txt.exe");
    // The name itself would be drawn "rtlexe.txt": its "txt" right of its "exe".
    EXPECT_GT(text_x_at(1, spoof, 6), text_x_at(1, spoof, 10));
    // Drawn, it reads as stored, left to right, and its mark shows.
    const std::vector<i64> at = starts(shown);
    for (usize k = 1; k < at.size(); ++k) EXPECT_LT(text_x_at(1, shown, at[k - 1]), text_x_at(1, shown, at[k]));
    begin(&list);
    text(&list, shown, 4, 4, kWhite);
    Canvas drawn(200, 30);
    ASSERT_TRUE(drawn.draw(&list));
    EXPECT_TRUE(drawn.lit(4 + int(text_x_at(1, shown, 3)) + 1, 0, 4 + int(text_x_at(1, shown, 6)) - 1, 30));
    // A line feed's picture shows too, between the letters around it.
    const std::string_view lf = utf8_shown_line("a\nb", &mem);
    ASSERT_EQ(lf, "a\xE2\x90\x8A" "b");
    begin(&list);
    text(&list, lf, 4, 4, kWhite);
    Canvas line(200, 30);
    ASSERT_TRUE(line.draw(&list));
    EXPECT_TRUE(line.lit(4 + int(text_x_at(1, lf, 1)) + 1, 0, 4 + int(text_x_at(1, lf, 4)) - 1, 30));
}

}  // namespace
}  // namespace brenvik
