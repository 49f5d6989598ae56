// A Ui_Context measuring with the real font table: the application's seven
// fonts in DejaVu Sans and DejaVu Sans Mono, registered once per process in
// the application's order, and the gfx measuring procedures installed as the
// application installs them. For tests of what real text does: wrapping,
// fitting labels and initials. `drawn_uncut` tells whether the renderer
// shows a fitted text whole, at a scale.
#pragma once

#include <cstdlib>
#include <string_view>
#include <vector>

#include "editor/platform/gfx/gfx.h"
#include "ui/theme.h"
#include "ui/ui.h"

namespace brenvik::test {

inline const Theme& real_theme() {
    static Theme theme = [] {
        setenv("BRENVIK_FONT", "DejaVu Sans", 1);
        setenv("BRENVIK_MONO_FONT", "DejaVu Sans Mono", 1);
        Theme t;
        std::string_view ui = font_ui_family(), mono = font_mono_family();
        t.font_ui = font_register({ui, 10, 0});
        t.font_ui_semibold = font_register({ui, 10, 3});
        t.font_small = font_register({ui, 8.75f, 0});
        t.font_caption = font_register({ui, 8.5f, 4});
        t.font_title = font_register({ui, 12.5f, 3});
        t.font_mono = font_register({mono, 9.5f, 0});
        t.font_mono_bold = font_register({mono, 9.5f, 4});
        return t;
    }();
    return theme;
}

inline Ui_Procs real_procs(bool caret_positions = true) {
    Ui_Procs p;
    p.text_width = [](void*, u8 font, std::string_view t) { return text_width(font, t); };
    p.text_x_at = [](void*, u8 font, std::string_view t, i64 off) { return text_x_at(font, t, off); };
    p.text_offset_at = [](void*, u8 font, std::string_view t, f32 x) { return text_offset_at(font, t, x); };
    p.font_line_height = [](void*, u8 font) { return font_line_height(font); };
    p.font_sized = [](void*, u8 font, f32 px) { return font_sized(font, px); };
    if (caret_positions)
        p.caret_positions = [](void*, u8 font, std::string_view t, std::vector<f32>& out) {
            text_caret_positions(font, t, out);
        };
    return p;
}

struct Real_Ui {
    Ui_Context ui;
    f64 clock = 1.0;
    explicit Real_Ui(bool caret_positions = true) {
        Ui_Procs p = real_procs(caret_positions);
        p.clock = [](void* u) { return static_cast<Real_Ui*>(u)->clock; };
        p.user = this;
        init(ui, p, &real_theme());
    }
    Real_Ui(const Real_Ui&) = delete;
};

// Whether the text command `at` of the list draws the same pixels at
// `scale` as it does with its ellipsis allowed nowhere: its text is not cut.
inline bool drawn_uncut(Paint_List& list, i32 at, f32 scale, int w, int h) {
    auto render = [&] {
        std::vector<u32> px(usize(w) * usize(h));
        present_pixels(px.data(), w, h, w * 4, scale, &list, nullptr);
        return px;
    };
    std::vector<u32> fitted = render();
    const u16 flags = list.commands[at].flags;
    list.commands[at].flags = u16(flags & ~kPaintEllipsis);
    std::vector<u32> whole = render();
    list.commands[at].flags = flags;
    return fitted == whole;
}

}  // namespace brenvik::test
