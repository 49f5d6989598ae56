// Translation of SDL keyboard, text and button input into the window's own
// records, and the rule for which input one frame may take, kept free of
// window state so they can be checked with made-up events. Arguments are
// SDL's keycode, scancode and modifier values.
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

// What an input event is to a frame: a press of a key that may type (its
// text follows it), of one that cannot (Enter, arrows, F-keys), typed text,
// a mouse button, the pointer's move or wheel, or nothing that counts
// (modifier keys, key releases, window events).
enum class Frame_Input_Kind : u8 { Other, Typing_Key, Command_Key, Text, Button, Pointer };
Frame_Input_Kind _key_input_kind(i32 sym, i32 scancode);

// The input handed to the application since the last paint. The UI keeps a
// frame's input as the pointer's last place, button flags, a list of key
// presses and one run of text, so a frame cannot tell in which order those
// came, and it acts on a key press after the views drew (the keymap runs
// last, moving the focus or opening an overlay). A frame therefore takes
// the mouse buttons pressed at one place, or one key press with the text it
// typed; anything after that waits for the next frame, so that a click
// gives the focus before the typing that follows it, and Ctrl+A selects
// only what was typed before it.
struct Frame_Input {
    bool buttons = false;  // a button went down or up
    i32 button_x = 0;      // where (window coordinates)
    i32 button_y = 0;
    bool keys = false;             // a key was pressed or text typed
    bool text_may_follow = false;  // and it was a key that types, so its text joins it
};
// Whether an event of `kind` (at x, y for buttons and pointer moves) may
// join the frame's input; when it may, it is counted in.
bool _frame_takes(Frame_Input& frame, Frame_Input_Kind kind, i32 x, i32 y);

}  // namespace brenvik::window
