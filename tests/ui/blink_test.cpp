// A focused text field blinks its caret without drawing a frame every 16 ms:
// frames are run as the frame driver schedules them (16 ms apart while one
// is needed now, else at the time the frame asked for) and counted between
// the events of a blink.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "mem_source.h"
#include "ui/editor.h"
#include "ui/text_input.h"
#include "ui_harness.h"

namespace brenvik {
namespace {

using test::Harness;

struct Drawn {
    f64 time = 0;
    bool caret = false;  // the caret bar was painted
};

// Frames from now until `seconds` later, as the driver would draw them.
std::vector<Drawn> drive(Harness& h, f64 seconds, f32 caret_width, const std::function<void()>& draw) {
    std::vector<Drawn> out;
    const f64 end = h.clock + seconds;
    h.step = 0;
    while (h.clock < end) {
        const bool more = h.frame(draw);
        bool caret = false;
        for (const Command& c : h.ui.main_list.commands)
            caret |= c.kind == Command_Kind::Fill_Rect && c.rect.w == caret_width && c.colour.a > 0 &&
                     c.colour.r == h.ui.theme->accent.r && c.colour.b == h.ui.theme->accent.b;
        out.push_back({h.clock, caret});
        if (more) {
            h.clock += 0.016;
        } else if (h.ui.redraw_at > 0) {
            EXPECT_GT(h.ui.redraw_at, h.clock) << "a frame asked for is in the future";
            h.clock = std::max(h.ui.redraw_at, h.clock + 0.001);
        } else {
            break;  // idle until input
        }
    }
    return out;
}

TEST(CaretBlink, AFocusedFieldDrawsAboutTwoFramesPerBlink) {
    struct Field {
        const char* name;
        f64 period;  // seconds from one caret shown to the next
        f32 caret_width;
        std::function<void(Harness&)> draw;
    };
    Text_Buffer buffer;
    text_buffer_set(buffer, "summary");
    test::Mem_Text text("a description\nof two lines");
    const Field fields[] = {
        {"text_input", 1.0, 1.5f,
         [&](Harness& h) { text_input(h.ui, "field", Rect{10, 10, 300, 28}, buffer, "", true, Icon::None); }},
        {"editor", 2 / 1.6, 2.0f,
         [&](Harness& h) {
             h.ui.focus = widget_id(h.ui, "ed");
             editor(h.ui, "ed", Rect{10, 50, 300, 200}, text.source(), "");
         }},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        Harness h;
        auto draw = [&] { f.draw(h); };
        drive(h, 1.0, f.caret_width, draw);  // focus taken, its animation settled
        const int blinks = 8;
        std::vector<Drawn> drawn = drive(h, blinks * f.period, f.caret_width, draw);
        EXPECT_GE(int(drawn.size()), 2 * blinks - 1);
        EXPECT_LE(int(drawn.size()), 2 * blinks + 1);
        for (usize i = 1; i < drawn.size(); ++i) {
            EXPECT_NE(drawn[i].caret, drawn[i - 1].caret) << "every frame drawn shows the caret turn, at " << i;
            EXPECT_NEAR(drawn[i].time - drawn[i - 1].time, f.period / 2, 0.002);
        }
    }
}

TEST(CaretBlink, AnUnfocusedFieldAsksForNoFrame) {
    Harness h;
    Text_Buffer buffer;
    test::Mem_Text text("words");
    h.frame([&] {
        text_input(h.ui, "field", Rect{10, 10, 300, 28}, buffer, "", false, Icon::None);
        editor(h.ui, "ed", Rect{10, 50, 300, 200}, text.source(), "");
    });
    EXPECT_FALSE(h.frame([&] {
        text_input(h.ui, "field", Rect{10, 10, 300, 28}, buffer, "", false, Icon::None);
        editor(h.ui, "ed", Rect{10, 50, 300, 200}, text.source(), "");
    }));
    EXPECT_EQ(h.ui.redraw_at, 0);
}

}  // namespace
}  // namespace brenvik
