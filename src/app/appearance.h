// The light and dark palettes and the system-theme follow-up: `theme_apply`
// fills the Theme for the choice in effect and matches the title bar.
#pragma once

#include "app/app.h"

namespace brenvik {

// The desktop prefers dark applications (kept current by the theme callback).
extern bool system_dark_flag;

// Fills the palette for the choice in effect when it changed (or was never
// filled), then sets the title bar and asks for a redraw.
void theme_apply(App& app);
// The window's theme callback: remembers the system's flag and re-applies
// the palette when the choice follows the system.
void _on_system_theme(void* user, bool dark);

// The palette of one column of the theme table; fonts keep their defaults.
Theme theme_palette(bool dark);

}  // namespace brenvik
