// The one top-level window of the process: its event loop, the records that
// key, text and mouse input arrive in, one-shot timers, the posted-callback
// queue through which any thread hands work to the UI thread, the clipboard,
// the system's light/dark theme and the mouse cursor.
//
// Everything here runs on the UI thread except `post`. Nothing above the
// platform folders includes SDL: this header is the seam.
#pragma once

#include <string>
#include <string_view>

#include "core/types.h"

namespace brenvik::window {

// The window layer's keys; the toolkit's own Key lacks `Menu`, which the
// frame driver drops.
enum class Key : u16 {
    None,
    Char,
    Escape,
    Enter,
    Backspace,
    Tab,
    Delete,
    Insert,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    Page_Up,
    Page_Down,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Menu,
};
std::string_view to_text(Key key);

// Modifier bits of key and mouse events.
inline constexpr u32 kModShift = 1;
inline constexpr u32 kModCtrl = 2;
inline constexpr u32 kModAlt = 4;
inline constexpr u32 kModSuper = 8;

struct Window_Key_Event {
    Key key = Key::None;
    u32 mods = 0;
    u32 rune = 0;  // set only for Key::Char: the lower-case chord character
};

enum class Mouse_Kind : u8 { Press, Release, Move, Wheel };
std::string_view to_text(Mouse_Kind kind);

struct Mouse_Event {
    Mouse_Kind kind = Mouse_Kind::Move;
    f32 x = 0;  // logical pixels in the client area
    f32 y = 0;
    i32 button = 0;  // 1 left, 2 middle, 3 right; 0 for move and wheel
    f32 wheel_x = 0;  // notches; only for Wheel
    f32 wheel_y = 0;  // positive = towards the user
    u32 mods = 0;
    i32 clicks = 0;  // 1, 2 or 3 on a press; 0 otherwise
};

enum class Cursor_Kind : u8 { Arrow, IBeam, Hand, Size_WE, Size_NS };

// Every slot may be empty; the window calls only the filled ones. `native`
// in on_paint is the platform's window handle, for the renderer.
struct Window_Callbacks {
    void* user = nullptr;
    // The window exists, not yet shown, at this scale (device pixels per
    // logical pixel).
    void (*on_created)(void* user, f32 scale) = nullptr;
    // Before on_init: what the first picture needs from other threads is
    // waited for here.
    void (*on_showing)(void* user) = nullptr;
    // Still before the window shows: the frame it asks for is drawn before
    // the window is mapped and shows with it.
    void (*on_init)(void* user) = nullptr;
    void (*on_paint)(void* user, void* native, f32 width, f32 height) = nullptr;
    void (*on_key)(void* user, Window_Key_Event event) = nullptr;
    void (*on_text)(void* user, std::string_view text) = nullptr;
    void (*on_mouse)(void* user, const Mouse_Event& event) = nullptr;
    void (*on_focus)(void* user, bool focused) = nullptr;
    // The program has rested a while after work: what it keeps only for
    // the frames that follow may go.
    void (*on_rest)(void* user) = nullptr;
    void (*on_theme)(void* user, bool dark) = nullptr;
    bool (*on_close)(void* user) = nullptr;  // false keeps the window open
    void (*on_quit)(void* user) = nullptr;
};

struct Window_Config {
    std::string_view title = "brenvik";
    i32 width = 1440;  // logical pixels, scaled by the display scale
    i32 height = 900;
    // The smallest size the user can make the window, in logical pixels
    // (scaled like the size); 0 for no limit.
    i32 min_width = 0;
    i32 min_height = 0;
    Window_Callbacks callbacks;
};

struct Run_Result {
    bool ok = false;    // false: the window could not be made; nothing ran
    std::string error;  // the reason, for the log and the one-line message
};

// Creates the window, runs on_init, the posted callbacks so far and the
// first paint, shows the window with that picture, then runs the loop until
// the window is closed, then on_quit; destroys the window.
Run_Result run(const Window_Config& config);

// Ends the loop as closing the window does (on_close is not asked).
void quit();

// Queues proc(data) for the UI thread and wakes it; callable from any thread.
// Procedures run in the order posted. Returns false when there is no window;
// the entry stays queued and runs once a loop drains it.
bool post(void (*proc)(void* data), void* data);

// Called from a posted procedure that changed much of what the window shows:
// the window is painted before the procedures posted after it run, so that
// two such changes arriving together are drawn in two frames rather than
// one that pays for both. They keep their order.
void paint_before_more();

// Arms a one-shot timer on the UI thread; returns its id (the first is 1001).
i64 after(u32 ms, void (*proc)(void* data), void* data);

// A rect of the window's device pixels.
struct Pixel_Area {
    i32 x = 0, y = 0, w = 0, h = 0;
};

// Draws one frame straight into the window: `draw` fills 32-bit 0x00RRGGBB
// pixels (native order) of the given size and byte stride at the given scale,
// narrows `changed` (the whole surface when called) to the pixels it changed,
// and returns false when it could not. Only the changed pixels are sent to
// the screen, unless the screen lost the window's picture (shown, exposed,
// resized) or the last frame failed. Returns false when the window's surface
// could not be drawn or shown; it is fetched anew on the next call.
using Draw_Pixels = bool (*)(void* user, void* pixels, i32 width, i32 height, i32 stride, f32 scale,
                             Pixel_Area* changed);
bool draw_frame(Draw_Pixels draw, void* user);

// Asks for one paint; requests coalesce until the paint happens.
void request_redraw();
// How many things may have changed what the window shows so far: paint
// requests, posted callbacks run, exposures and resizes. Unchanged between
// two points, nothing but time passed.
u64 paint_requests();
// Asks for one paint within `ms` milliseconds, for progress that need not
// be drawn at once: any paint before then (asked for by anything) meets it,
// so frequent updates cost one paint per period at most.
void request_redraw_within(u32 ms);
void set_title(std::string_view title);
// Sets the window's icon from un-premultiplied 0xAARRGGBB pixels (native
// order, rows of `width`); nothing before the window exists.
void set_icon(const u32* pixels, i32 width, i32 height);
void set_dark_titlebar(bool dark);
// Lets the X library keep the input method's table of compose sequences in
// `dir` (made here), which it otherwise builds at every start from the
// locale's Compose file, read a character at a time: tens of milliseconds
// on the UI thread before the window can show. The library's own cache is
// keyed on that file, so an edited or updated table is read afresh. Sets
// XCOMPOSECACHE in our environment, so it must run after the environment
// snapshot (no child sees it) and before any thread starts. Nothing when
// the user chose a cache (XCOMPOSECACHE, ~/.compose-cache) or for root,
// whom the library never caches for.
void keep_compose_cache(const std::string& dir);
// Whether the user's desktop prefers dark applications, read now (GIO, the
// settings portal, GSettings: tens of milliseconds the first time).
bool system_dark();
// Starts reading that preference on the theme's helper thread, which stays
// to watch it while the window lives: start-up calls it before `run`, so
// that the reading, which the window needs before it shows, is made beside
// SDL's own set-up. Without it `run` starts the reading itself.
void theme_read_ahead();
// The preference as the window knows it: read before it showed, then as
// reported to the theme callback (false before `run` read it).
bool system_dark_known();
// The scale from logical to device pixels (1.0 until the window exists).
f32 scale();
void set_cursor(Cursor_Kind kind);

// Puts text on the clipboard; false when the system refused it.
bool clipboard_set(std::string_view text);
// The clipboard's text with CR LF turned into LF; empty when it holds none.
std::string clipboard_get();

}  // namespace brenvik::window
