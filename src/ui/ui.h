// The immediate-mode core of the widget toolkit: the one Ui_Context with the
// frame's input, the hot/active/focus state, id and clip stacks, per-widget
// state, blocking overlay rects and the frame protocol (begin_frame/end_frame).
// UI thread only; nothing here is locked.
#pragma once

#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/types.h"
#include "editor/core/paint/paint.h"
#include "ui/theme.h"

namespace brenvik {

// ---- small shared types ----------------------------------------------------

enum class Key : u8 {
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
};

// Modifier bit set of a key or mouse event.
using Mods = u8;
inline constexpr Mods kModShift = 1;
inline constexpr Mods kModCtrl = 2;
inline constexpr Mods kModAlt = 4;
inline constexpr Mods kModSuper = 8;

struct Key_Event {
    Key key = Key::None;
    Mods mods = 0;
    i32 rune = 0;  // the character of a `Char` key, 0 otherwise
};

// A key binding; the same fields as a key event.
struct Chord {
    Key key = Key::None;
    Mods mods = 0;
    i32 rune = 0;
};

enum class Cursor_Kind : u8 { Arrow, IBeam, Hand, Size_WE, Size_NS };

struct Wheel {
    f32 dx = 0, dy = 0;  // notches; dy > 0 scrolls down
};

struct Size2 {
    f32 w = 0, h = 0;
};

// ---- per-widget state --------------------------------------------------------

// Bits of Widget_State::flags. Bits 0 to 3 mark animated values as initialised
// (bit n for value n); the rest are kind-specific.
inline constexpr u8 kWsInit0 = 0x01;
inline constexpr u8 kWsInit1 = 0x02;
inline constexpr u8 kWsInit2 = 0x04;
inline constexpr u8 kWsInit3 = 0x08;
inline constexpr u8 kWsShownOnce = 0x02;  // modal panel: its appearance has started
inline constexpr u8 kWsDragging = 0x40;   // a tab being dragged
inline constexpr u8 kWsAutofocusDone = 0x80;

// The per-id record in `states`: a frame stamp and a zero-initialised block
// that belongs to the widget owning the id. The accessors name the slots each
// widget kind uses; kinds never share an id, so their names may alias.
struct Widget_State {
    u64 stamp = 0;
    f32 values[8] = {};
    i64 positions[4] = {};
    u8 flags = 0;

    // Animated values: value 0 (hover, highlight, knob, focus, appearance) and
    // value 1 (a button's press value).
    f32& value() { return values[0]; }
    f32& value2() { return values[1]; }

    // Scrolling lists and areas: shown offset, target offset, last content height.
    f32& offset() { return values[0]; }
    f32& target() { return values[1]; }
    f32& content_height() { return values[2]; }

    // Scrollbar (owner id ^ 0x5c5c): hover value in value(), thumb grab distance.
    f32& grab() { return values[1]; }

    // Multi-line editor: vertical offset drawn and aimed at, horizontal offset,
    // and the x that vertical caret moves aim for (< 0: none).
    f32& scroll_y() { return values[0]; }
    f32& scroll_target() { return values[1]; }
    f32& scroll_x() { return values[2]; }
    f32& desired_x() { return values[3]; }

    // Text widgets (single-line input and editor): byte offsets of caret and
    // selection anchor, click mode (1 char, 2 word, 3 all) and click anchor.
    // The input keeps its focus value in value() and its scroll in scroll_x().
    i64& caret() { return positions[0]; }
    i64& anchor() { return positions[1]; }
    i64& click_mode() { return positions[2]; }
    i64& click_anchor() { return positions[3]; }

    // A text input's autofocus has been taken; clearing it focuses it again.
    bool autofocus_done() const { return (flags & kWsAutofocusDone) != 0; }
    void set_autofocus_done(bool on) { flags = on ? u8(flags | kWsAutofocusDone) : u8(flags & ~kWsAutofocusDone); }

    // A dragged tab: highlight in value(), then drawn x, grab offset within the
    // tab, pointer x at the press, and the dragging flag.
    f32& drag_x() { return values[4]; }
    f32& drag_grab() { return values[5]; }
    f32& drag_press_x() { return values[6]; }
    bool dragging() const { return (flags & kWsDragging) != 0; }
    void set_dragging(bool on) { flags = on ? u8(flags | kWsDragging) : u8(flags & ~kWsDragging); }
};

// Open-addressing map from widget id to Widget_State (linear probing,
// backward-shift deletion). Records move on growth and deletion, which is why
// `state` pointers are valid only until the next `state` call.
struct State_Map {
    std::vector<u64> keys;
    std::vector<u8> used;
    std::vector<Widget_State> values;
    usize count = 0;

    void reserve(usize entries);
    Widget_State* find(u64 key);
    // Finds the record, or inserts a zeroed one.
    Widget_State* find_or_insert(u64 key);
    void erase(u64 key);
    usize size() const { return count; }
};

// ---- overlay bookkeeping -------------------------------------------------------

struct Menu_State {
    u64 open_id = 0;  // 0 = no menu open
    f32 anchor_x = 0, anchor_y = 0;
    u64 open_frame = 0;
    u64 shown_frame = 0;  // the frame it was first drawn in since it opened; 0 before
    f32 cursor_y = 0;
    f32 width = 0;
    f32 next_width = 0;
    i32 saved_clip_depth = 0;
    Rect rect;  // the panel as shown: no taller than the window
    // The height of all its items, measured while they are drawn; it places
    // the next frame's panel. A menu taller than the window scrolls its
    // items by `scroll` under the panel, with a scrollbar at its right.
    f32 content_h = 0;
    f32 scroll = 0;
    bool scrolls = false;  // this frame's items run past the panel
    bool close = false;
};

enum class Toast_Kind : u8 { Info, Success, Error };

inline constexpr int kToastMax = 6;
inline constexpr usize kToastTextMax = 256;

struct Toast {
    Toast_Kind kind = Toast_Kind::Info;
    char text[kToastTextMax] = {};
    i32 len = 0;
    f64 start = 0;
    f64 duration = 0;
    f32 y = -1;  // animated top; -1 until first placed
    bool placed = false;

    std::string_view text_view() const { return {text, usize(len)}; }
};

// ---- the context ---------------------------------------------------------------

// The built-in theme with the dark defaults.
const Theme& default_theme();

// Procedures the application installs: the font table's measuring, the
// clipboard, and optionally a clock (tests script time through it; the real
// clock `now_seconds` is used when it is null). All receive `user`.
struct Ui_Procs {
    f32 (*text_width)(void* user, u8 font, std::string_view text) = nullptr;
    f32 (*text_x_at)(void* user, u8 font, std::string_view text, i64 offset) = nullptr;
    i64 (*text_offset_at)(void* user, u8 font, std::string_view text, f32 x) = nullptr;
    f32 (*font_line_height)(void* user, u8 font) = nullptr;
    bool (*clipboard_set)(void* user, std::string_view text) = nullptr;
    // Asks for the clipboard text, which arrives later through paste_deliver.
    void (*clipboard_get)(void* user) = nullptr;
    f64 (*clock)(void* user) = nullptr;
    // Optional: the caret x before every byte offset of a whole text
    // (text.size() + 1 values, an offset inside a character getting the x
    // after it) from one shaping of it. Without it the toolkit asks
    // text_x_at once per character.
    void (*caret_positions)(void* user, u8 font, std::string_view text, std::vector<f32>& out) = nullptr;
    // Optional: the font like `font` at `px` logical pixels (for text sized
    // to a shape, such as an avatar's initials). Without it `font` is used.
    u8 (*font_sized)(void* user, u8 font, f32 px) = nullptr;
    void* user = nullptr;
};

// The row starts of one wrapped line, kept by content, font and width so a
// paragraph is shaped once rather than in every frame.
struct Wrap_Entry {
    usize size = 0;
    u8 font = 0;
    f32 width = 0;
    u64 frame = 0;  // last used
    std::vector<i64> starts;
};

inline constexpr int kIdStackMax = 64;
inline constexpr int kClipStackMax = 64;

struct Ui_Context {
    // 1. Measuring and clipboard procedures.
    Ui_Procs procs;
    const Theme* theme = &default_theme();  // never null

    // 2. Pointer input (index 0 left, 1 right, 2 middle).
    Point mouse;
    bool mouse_down[3] = {};
    bool mouse_pressed[3] = {};
    bool mouse_released[3] = {};
    i64 click_count = 0;
    Wheel wheel;
    // Left presses since the previous frame, as the window layer counts
    // them: two mean the count's earlier press came in this frame too.
    i64 presses = 0;
    // What press_clicks keeps so a double click is two presses on one item:
    // the item this frame's left press landed on and its count, and the same
    // of the press before it (item 0: none said).
    u64 press_item = 0;
    i64 press_item_clicks = 0;
    u64 last_press_item = 0;
    i64 last_press_clicks = 0;
    // The frame of the latest press of any button: the gesture under way
    // began then.
    u64 press_frame = 0;

    // 3. Keyboard input.
    std::vector<Key_Event> keys;
    std::string text;  // UTF-8 typed during the frame
    Mods mods = 0;
    bool window_focused = true;

    // 4. Frame.
    u64 frame = 0;
    f64 time = 0;
    f32 dt = 0;
    Size2 window_size;
    // Bytes of text handed to the measuring procedures this frame: what the
    // frame asked the font table to lay out, cached there or not.
    mutable u64 measured_bytes = 0;

    // 5. Interaction.
    u64 prev_hot = 0;
    u64 hot = 0;
    u64 active = 0;
    u64 active_frame = 0;
    Rect active_rect;
    u64 focus = 0;
    bool focus_claimed = false;

    // 6. Stacks.
    u64 id_stack[kIdStackMax] = {};
    int id_depth = 0;
    Rect clip_stack[kClipStackMax] = {};
    int clip_depth = 0;

    // 7. Widget states.
    State_Map states;

    // 8. Overlays: rects registered in the previous frame block the pointer.
    std::vector<Rect> overlay_rects;
    std::vector<Rect> pending_overlay_rects;
    Paint_List main_list;
    Paint_List overlay_list;
    Paint_List* list = &main_list;  // the list being filled
    bool in_overlay = false;

    // 9. Output of the frame. Besides a frame now (animating, redraw), a
    // widget may ask for one at a time on the `time` clock (redraw_at, 0 for
    // none): a blinking caret needs a frame only when its phase changes.
    Cursor_Kind cursor = Cursor_Kind::Arrow;
    bool animating = false;
    bool redraw = false;
    f64 redraw_at = 0;

    // 10. Paste.
    u64 paste_target = 0;
    std::string paste_text;
    bool paste_ready = false;
    u64 paste_frame = 0;

    // 11. Tooltip (text borrowed from the widget for this frame).
    std::string_view tooltip_text;
    u64 tooltip_id = 0;
    f64 tooltip_start = 0;

    // Toolkit state of the overlay widgets: the one menu, the modal panel's
    // saved clip depth and the toast places.
    Menu_State menu;
    i32 modal_clip_depth = 0;
    // The modal drawn latest (its id and frame) and the frame it was first
    // shown in, to tell a newly shown modal from one that stays.
    u64 modal_id = 0;
    u64 modal_frame = 0;
    u64 modal_shown_frame = 0;
    // While a newly shown overlay is drawn, the presses and releases of the
    // gesture that opened it are set aside here, out of its widgets' reach;
    // end_overlay puts them back.
    bool overlay_muted = false;
    bool muted_pressed[3] = {};
    bool muted_released[3] = {};
    i64 muted_click_count = 0;
    Toast toasts[kToastMax];
    int toast_count = 0;

    std::vector<u64> evict_scratch;  // reused by eviction, so it never allocates

    // Wrapped lines by content (see wrap_line); entries unused for a while
    // are dropped with the widget states. Measuring is logically const.
    mutable std::unordered_map<u64, Wrap_Entry> wrap_cache;
    mutable std::vector<f32> wrap_positions;  // scratch of one line's caret positions
};

// ---- frame protocol and basic procedures ---------------------------------------

// Reserves the arrays and the state map, installs the procedures, takes the
// theme (the built-in dark one when null) and begins both paint lists.
void init(Ui_Context& ui, const Ui_Procs& procs, const Theme* theme = nullptr);
f64 now_seconds();

void begin_frame(Ui_Context& ui, f32 width, f32 height);
// Resets the frame's input and returns whether another frame is needed now;
// when not, `redraw_at` (if not 0) says when the next one is.
bool end_frame(Ui_Context& ui);
// Asks for a frame at `time` (seconds on the context's clock); the earliest
// request of a frame wins.
void request_frame_at(Ui_Context& ui, f64 time);

// The state of an id, stamped with this frame; valid until the next call.
Widget_State* state(Ui_Context& ui, u64 id);

u64 widget_id(const Ui_Context& ui, std::string_view text);
u64 id_mix(u64 h, u64 n);
void push_id(Ui_Context& ui, u64 n);
void pop_id(Ui_Context& ui);

bool mouse_in(const Ui_Context& ui, Rect r);
bool hover(Ui_Context& ui, u64 id, Rect r);
// Gives a widget the keyboard focus (pressed, or focusing itself); a left
// press that no widget claims in a frame clears the focus at end_frame.
void claim_focus(Ui_Context& ui, u64 id);
// Takes the first pending event with exactly this key and these modifiers.
bool key_pressed(Ui_Context& ui, Key key, Mods mods);

// The click count of this frame's left press on `item` (a key of what the
// press hit, stable while rows move: a widget id made from a name, not a
// position), and records the item. A press continues a double or triple
// click only when the press before it landed on the same item; after
// anything else, or with no left press this frame (then 0), it is a single
// click. So a row that slid under the pointer between two presses is never
// double-clicked.
i64 press_clicks(Ui_Context& ui, u64 item);

void begin_clip(Ui_Context& ui, Rect r);
void end_clip(Ui_Context& ui);

// Returns the clip depth to hand back to end_overlay.
i32 begin_overlay(Ui_Context& ui, Rect r);
void end_overlay(Ui_Context& ui, i32 saved_clip_depth);
// Called inside an overlay first shown in frame `shown_frame`: when this
// frame's presses and releases belong to a gesture that began at or before
// then (the press or release that opened it, or one made before it could be
// seen), they are hidden from its widgets until end_overlay.
void mute_opening_gesture(Ui_Context& ui, u64 shown_frame);

// Called by the window layer's clipboard reader with the clipboard text; an
// empty text delivers nothing, so a paste never just deletes the selection.
void paste_deliver(Ui_Context& ui, std::string_view text);

// Moves an animated value toward its target (see the .cpp); `bit` is its
// initialised bit in `flags`.
void ease(Ui_Context& ui, f32& value, u8& flags, u8 bit, f32 target, f32 rate);

// Display text of a chord ("Ctrl+Shift+K"), allocated from `mem`.
std::string_view chord_string(Chord chord, std::pmr::memory_resource* mem);

// The usual press/release handling of a clickable widget.
struct Press {
    bool hot = false;      // passed `hover`
    bool pressed = false;  // left press on it this frame
    bool held = false;     // active and the left button down
    bool clicked = false;  // released over it
};
Press press_handling(Ui_Context& ui, u64 id, Rect r);

// ---- measuring, clipboard and drawing through the context ----------------------

f32 ui_text_width(const Ui_Context& ui, u8 font, std::string_view text);
f32 ui_text_x_at(const Ui_Context& ui, u8 font, std::string_view text, i64 offset);
i64 ui_text_offset_at(const Ui_Context& ui, u8 font, std::string_view text, f32 x);
f32 ui_line_height(const Ui_Context& ui, u8 font);
// The font like `font` at `px` logical pixels, or `font` when the
// application offers no sizing.
u8 ui_font_sized(const Ui_Context& ui, u8 font, f32 px);
// The caret x before every byte offset of `text` into `out` (see Ui_Procs).
void ui_caret_positions(const Ui_Context& ui, u8 font, std::string_view text, std::vector<f32>& out);
bool ui_clipboard_set(const Ui_Context& ui, std::string_view text);
void ui_clipboard_get(const Ui_Context& ui);

// One line of text in r, vertically centred and cut with an ellipsis, into the
// current list; font 0 is the theme's interface font.
void text_fit(Ui_Context& ui, Rect r, std::string_view text, Color colour, u8 font, Align align);

// ---- geometry and colour helpers shared by the widgets ------------------------

inline bool rect_contains(Rect r, f32 px, f32 py) {
    return r.x <= px && px < r.x + r.w && r.y <= py && py < r.y + r.h;  // NaN compares false
}
inline bool rect_empty(Rect r) { return !(r.w > 0 && r.h > 0); }
Rect rect_intersect(Rect a, Rect b);
// Writes a code point as UTF-8 (at most 4 bytes); invalid ones become U+FFFD.
usize utf8_put(char* out, i32 code_point);
Color color_mix(Color a, Color b, f32 t);  // all four channels, t from 0 (a) to 1 (b)
Color alpha_times(Color c, f32 factor);  // alpha scaled by factor
Color color_over(Color top, Color under);  // `top` laid over the opaque `under`, as seen (opaque)
// The contrast ratio of two colours as seen (1 to 21); `fg` is laid over
// `bg` by its alpha, `bg` counts as opaque.
f32 contrast_ratio(Color fg, Color bg);
// Informative text reads at this contrast or better.
inline constexpr f32 kLegibleContrast = 4.5f;
// A status colour (warning, success, danger...) for text on `bg`: as it is
// where it already reads, else moved toward `toward` (the theme's text
// colour) just far enough to reach kLegibleContrast, so it keeps its hue.
Color legible_on(Color colour, Color bg, Color toward);
// Text on a fill that may be lighter or darker than the theme's text:
// `colour` where it reads on `bg`, else moved toward whichever of `text` and
// `background` (the theme's) stands further from `bg`.
Color legible_on_fill(Color colour, Color bg, Color text, Color background);

}  // namespace brenvik
