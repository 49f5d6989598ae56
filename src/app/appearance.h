// The light and dark palettes and the theme choice: follow the system,
// light or dark, stored in the workspace's "theme". `theme_apply` fills the
// Theme for the choice in effect and matches the title bar.
#pragma once

#include <string_view>

#include "app/app.h"

namespace brenvik {

// The desktop prefers dark applications (kept current by the theme callback).
extern bool system_dark_flag;

// By theme index: the workspace value and the display name.
inline constexpr std::string_view theme_ids[3] = {"", "light", "dark"};
inline constexpr std::string_view theme_names[3] = {"System", "Light", "Dark"};

// 1 for "light", 2 for "dark", 0 (System) for any other value.
int theme_index(std::string_view value);

// Fills the palette for the choice in effect when it changed (or was never
// filled), then sets the title bar and asks for a redraw.
void theme_apply(App& app);
// Stores the choice (0 System, 1 Light, 2 Dark) in the workspace and applies it.
void theme_set(App& app, int index);
// The window's theme callback: remembers the system's flag and re-applies
// the palette when the choice follows the system.
void _on_system_theme(void* user, bool dark);

// The palette of one column of the theme table; fonts keep their defaults.
Theme theme_palette(bool dark);

}  // namespace brenvik
