// Translation of SDL keyboard, text and button input into the window's own
// records, kept free of window state so it can be checked with made-up
// events. Arguments are SDL's keycode, scancode and modifier values.
#pragma once

#include <string>
#include <string_view>

#include "core/types.h"
#include "editor/platform/window/window.h"

namespace brenvik::window {

// Modifier bits from SDL's modifier state; AltGr counts as Ctrl+Alt.
u32 _mods(u16 sdl_mod);

// The key event a key press yields, if any: special keys always; other keys
// only as a `Char` chord while Ctrl or Alt (not both) is held.
bool _translate_key(i32 sym, i32 scancode, u16 sdl_mod, Window_Key_Event* out);

// Whether typed text counts under this modifier state: not while Ctrl
// (without AltGr) or the left Alt key is held, which X11 still types through.
bool _text_allowed(u16 sdl_mod);

// The text with control bytes (below 32, and 127) removed.
std::string _clean_text(std::string_view text);

// Multi-click counting over all buttons: a press within 500 ms and 4 device
// pixels per axis of the previous one continues the count 1, 2, 3, 1, ...
struct Click_State {
    bool any = false;
    u32 time_ms = 0;
    f32 x = 0;
    f32 y = 0;
    i32 count = 0;
};
i32 _click_count(Click_State& state, u32 time_ms, f32 device_x, f32 device_y);

}  // namespace brenvik::window
