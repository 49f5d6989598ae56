// What the settings pages share: the page column's vertical cursor, where
// every element takes min(remaining, its height) so nothing ever becomes
// negative, and the page header (title, subtitle, section caption).
#pragma once

#include <algorithm>
#include <string_view>

#include "app/app.h"
#include "editor/core/paint/paint.h"

namespace brenvik {

struct Settings_Page {
    f32 x = 0, y = 0, w = 0;
    f32 remaining = 0;

    // The next element's row, its height cut to what is left.
    Rect take(f32 h) {
        f32 t = std::clamp(h, 0.0f, remaining);
        Rect r{x, y, w, t};
        y += t;
        remaining -= t;
        return r;
    }
    void gap(f32 h) { take(h); }
};

// The page column with its header: the title (32), when given the subtitle
// (22) in the small font and the section caption (after a gap of 16).
Settings_Page settings_begin(App& app, Rect column, std::string_view title, std::string_view subtitle,
                             std::string_view caption = {});
// A gap of 16, then the caption (22) in the caption font, upper-case text.
void settings_caption(App& app, Settings_Page& page, std::string_view caption, f32 gap = 16);
// One line of text in `font` and `colour`.
void settings_line(App& app, Settings_Page& page, f32 h, std::string_view text, Color colour, u8 font);

// The danger colour: that of Danger buttons.
inline Color settings_danger(const App& app) { return app.theme.danger; }

}  // namespace brenvik
