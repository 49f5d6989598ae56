// Ui_Context: frame protocol, widget ids, the state map, pointer claiming,
// key taking, clip and overlay bookkeeping, paste delivery, easing and the
// display text of key chords.
#include "ui/ui.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "core/arena.h"
#include "core/fnv.h"
#include "core/utf8.h"

namespace brenvik {

namespace {

// Stands in as the hash seed in widget_id while the id stack is empty; a pushed id takes its
// place.
constexpr u64 kIdSeed = 0x6a09e667f3bcc908ull;
constexpr u64 kGolden = 0x9e3779b97f4a7c15ull;
// A widget state survives this many frames without being drawn.
constexpr u64 kStateKeepFrames = 600;
// Also the age limit for wrap_cache entries, which go after 120 unused frames while widget states
// stay for 600.
constexpr u64 kEvictEvery = 120;

// Tables pick a slot from the low bits only, so both shifts fold the high bits down; without them
// keys that differ only high up would share a slot.
u64 slot_hash(u64 k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    return k;
}

// Capacities must be powers of two, because slots are found with `hash & (cap - 1)`. The smallest
// is 16; 2048 stays 2048 and 2049 becomes 4096.
usize pow2_at_least(usize n) {
    usize cap = 16;
    while (cap < n) cap *= 2;
    return cap;
}

// The table is indexed by the value of Key, so its order must follow that enum. Empty entries and
// keys past the end give an empty name, which write_key reports as no display text.
std::string_view key_name(Key key) {
    static constexpr std::string_view names[] = {
        "",     "",     "Esc",  "Enter", "Backspace", "Tab", "Delete", "Insert", "Left", "Right",
        "Up",   "Down", "Home", "End",   "PageUp",    "PageDown", "F1",  "F2",   "F3",   "F4",
        "F5",   "F6",   "F7",   "F8",    "F9",        "F10", "F11", "F12",
    };
    usize i = static_cast<usize>(key);
    return i < std::size(names) ? names[i] : std::string_view{};
}

// Writes the key part of a chord; false when the key has no display text.
bool write_key(char* out, usize& n, const Chord& chord) {
    // "+" joins the parts of a chord and a blank cannot be seen, so these two runes are spelled
    // out.
    if (chord.key == Key::Char) {
        std::string_view word;
        if (chord.rune == '+') word = "Plus";
        if (chord.rune == ' ') word = "Space";
        if (!word.empty()) {
            std::memcpy(out + n, word.data(), word.size());
            n += word.size();
            return true;
        }
        // Only ASCII letters are raised: 's' (115) becomes 115 - 97 + 65 = 83, 'S'. Other runes
        // are written as they are.
        i32 rune = chord.rune >= 'a' && chord.rune <= 'z' ? chord.rune - 'a' + 'A' : chord.rune;
        n += utf8_put(out + n, rune);
        return true;
    }
    std::string_view name = key_name(chord.key);
    if (name.empty()) return false;
    std::memcpy(out + n, name.data(), name.size());
    n += name.size();
    return true;
}

}  // namespace

// ---- State_Map ------------------------------------------------------------------

namespace {

// Places the entries anew, since a slot depends on the capacity. `cap` must be a power of two
// above the entry count, or the search for a free slot would not end. Pointers to widget states
// handed out earlier are invalid afterwards.
void rehash(State_Map& map, usize cap) {
    std::vector<u64> keys(cap, 0);
    std::vector<u8> used(cap, 0);
    std::vector<Widget_State> values(cap);
    usize mask = cap - 1;
    for (usize i = 0; i < map.keys.size(); ++i) {
        if (!map.used[i]) continue;
        // Keys in the map are unique, so the first free slot will do and no key needs comparing.
        usize j = slot_hash(map.keys[i]) & mask;
        while (used[j]) j = (j + 1) & mask;
        used[j] = 1;
        keys[j] = map.keys[i];
        values[j] = map.values[i];
    }
    map.keys.swap(keys);
    map.used.swap(used);
    map.values.swap(values);
}

// The slot of the key, or the free slot where it would go (-1 for an empty map).
i64 probe(const State_Map& map, u64 key) {
    // An empty map has no mask to work with. Otherwise the loop below ends because find_or_insert
    // keeps at least a quarter of the slots free. Occupancy is held in `used`, so key 0 is an
    // ordinary key.
    if (map.keys.empty()) return -1;
    usize mask = map.keys.size() - 1;
    usize i = slot_hash(key) & mask;
    while (map.used[i] && map.keys[i] != key) i = (i + 1) & mask;
    return static_cast<i64>(i);
}

}  // namespace

void State_Map::reserve(usize entries) {
    // Twice the entries, so the reserved number fills at most half the slots: 1024 entries give
    // 2048 slots. The table never shrinks here.
    usize cap = pow2_at_least(entries * 2);
    if (cap > keys.size()) rehash(*this, cap);
}

Widget_State* State_Map::find(u64 key) {
    i64 i = probe(*this, key);
    if (i < 0 || !used[usize(i)]) return nullptr;
    return &values[usize(i)];
}

Widget_State* State_Map::find_or_insert(u64 key) {
    // Grows before probing, because a rehash would move the slot found. With 16 slots, 12 entries
    // fit (12 * 4 = 48) and a call made with 12 present doubles the table (13 * 4 > 48), even when
    // the key is already there. So any call may invalidate earlier pointers.
    if ((count + 1) * 4 > keys.size() * 3) rehash(*this, keys.empty() ? 16 : keys.size() * 2);
    usize i = usize(probe(*this, key));
    if (!used[i]) {
        used[i] = 1;
        keys[i] = key;
        // A slot freed by erase still holds its old value, so a new entry has to be reset.
        values[i] = Widget_State{};
        ++count;
    }
    return &values[i];
}

// Simply freeing a slot would cut a probe run in two, and probe would stop at the gap before
// reaching entries behind it. The run is therefore closed up, which moves other entries and makes
// pointers to them stale.
void State_Map::erase(u64 key) {
    i64 found = probe(*this, key);
    if (found < 0 || !used[usize(found)]) return;
    usize mask = keys.size() - 1;
    usize hole = usize(found);
    used[hole] = 0;
    --count;
    // Backward-shift: pull later entries of the run into the hole when their
    // home slot does not lie cyclically between the hole and them.
    for (usize j = (hole + 1) & mask; used[j]; j = (j + 1) & mask) {
        usize home = slot_hash(keys[j]) & mask;
        // The second form handles a run that wraps past the end. In 16 slots with the hole at 15
        // and an entry at 0, home 0 stays, while home 15 must move back into the hole.
        bool stays = hole < j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (stays) continue;
        keys[hole] = keys[j];
        values[hole] = values[j];
        used[hole] = 1;
        used[j] = 0;
        hole = j;
    }
}

// ---- context --------------------------------------------------------------------

const Theme& default_theme() {
    static const Theme theme;
    return theme;
}

// The theme is kept by pointer and must outlive the context; null selects the built-in one.
// `ui.list` points into the context itself, so a context copied or moved after this would still
// draw into the old one's list.
void init(Ui_Context& ui, const Ui_Procs& procs, const Theme* theme) {
    ui.procs = procs;
    ui.theme = theme ? theme : &default_theme();
    ui.keys.reserve(32);
    ui.text.reserve(64);
    ui.states.reserve(1024);
    ui.overlay_rects.reserve(16);
    ui.pending_overlay_rects.reserve(16);
    ui.paste_text.reserve(256);
    ui.evict_scratch.reserve(256);
    begin(&ui.main_list);
    begin(&ui.overlay_list);
    ui.list = &ui.main_list;
}

f64 now_seconds() {
    using clock = std::chrono::steady_clock;
    static const clock::time_point start = clock::now();
    i64 ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - start).count();
    // Whole seconds and the remainder are converted apart, so a large nanosecond count does not
    // lose digits in the conversion to f64. Time counts from the first call.
    return f64(ns / 1000000000) + f64(ns % 1000000000) / 1e9;
}

// Resets what one frame gathers while leaving keys, text and mouse edges alone: these are the
// input for the widgets about to run, and end_frame clears them.
void begin_frame(Ui_Context& ui, f32 width, f32 height) {
    f64 now = ui.procs.clock ? ui.procs.clock(ui.procs.user) : now_seconds();
    if (ui.time > 0) {
        // After a long idle pause animations advance by at most 0.1 s instead of jumping to their
        // end, and a clock that steps back gives 0. The first frame has no predecessor and assumes
        // 1/60 s.
        ui.dt = static_cast<f32>(std::clamp(now - ui.time, 0.0, 0.1));
    } else {
        ui.dt = 1.0f / 60.0f;
    }
    ui.time = now;
    ui.frame += 1;
    ui.measured_bytes = 0;
    ui.window_size = Size2{width, height};

    begin(&ui.main_list);
    begin(&ui.overlay_list);
    ui.list = &ui.main_list;
    ui.in_overlay = false;
    ui.overlay_muted = false;

    ui.id_depth = 0;
    ui.clip_depth = 0;

    // Widgets find the hot one while they are drawn, so the complete answer exists only for the
    // frame before; it is kept here.
    ui.prev_hot = ui.hot;
    ui.hot = 0;
    ui.cursor = Cursor_Kind::Arrow;
    ui.animating = false;
    ui.redraw_at = 0;
    ui.focus_claimed = false;

    // The overlays recorded last frame now block the pointer for main content, which is usually
    // drawn before this frame's overlays are known. The swap keeps both vectors' storage in use.
    ui.overlay_rects.swap(ui.pending_overlay_rects);
    ui.pending_overlay_rects.clear();
}

bool end_frame(Ui_Context& ui) {
    // Frees the pointer when the widget that held it was not drawn to see the release; otherwise
    // hover would keep refusing the others.
    if (!ui.mouse_down[0] && !ui.mouse_down[1]) ui.active = 0;
    // A left press for which no widget called claim_focus takes the keyboard focus away.
    if (ui.mouse_pressed[0] && !ui.focus_claimed) ui.focus = 0;

    if (ui.frame % kEvictEvery == 0 && ui.frame > kStateKeepFrames) {
        // Keys are collected first because erase shifts entries between slots, which would upset a
        // walk over the table. A state last drawn in frame 100 goes in frame 720, the first
        // multiple of 120 more than 600 frames later.
        ui.evict_scratch.clear();
        for (usize i = 0; i < ui.states.keys.size(); ++i) {
            if (ui.states.used[i] && ui.frame - ui.states.values[i].stamp > kStateKeepFrames)
                ui.evict_scratch.push_back(ui.states.keys[i]);
        }
        for (u64 key : ui.evict_scratch) ui.states.erase(key);
    }
    if (ui.frame % kEvictEvery == 0) {
        for (auto it = ui.wrap_cache.begin(); it != ui.wrap_cache.end();)
            it = ui.frame - it->second.frame > kEvictEvery ? ui.wrap_cache.erase(it) : std::next(it);
    }

    // Must run before the mouse edges are cleared below. press_clicks compares the next press with
    // this item and count; when no item was named, the raw click count is kept.
    if (ui.mouse_pressed[0]) {
        ui.last_press_item = ui.press_item;
        ui.last_press_clicks = ui.press_item != 0 ? ui.press_item_clicks : ui.click_count;
    }
    if (ui.mouse_pressed[0] || ui.mouse_pressed[1] || ui.mouse_pressed[2]) ui.press_frame = ui.frame;
    ui.press_item = 0;
    ui.press_item_clicks = 0;
    ui.presses = 0;

    // Events last one frame, so whatever no widget took is dropped here. `mouse_down` is a state,
    // not an event, and stays.
    ui.keys.clear();
    ui.text.clear();
    for (int b = 0; b < 3; ++b) {
        ui.mouse_pressed[b] = false;
        ui.mouse_released[b] = false;
    }
    ui.click_count = 0;
    ui.wheel = Wheel{};

    // A paste delivered between two frames carries the number of the finished one, so it survives
    // the whole next frame and is dropped at that frame's end.
    if (ui.paste_frame != ui.frame) ui.paste_ready = false;
    // The pointer is blocked by where overlays were a frame ago: when they
    // moved, came or went, the next frame shows what the pointer is over now
    // (a row under a menu that just closed) without waiting for input.
    const bool overlays_moved =
        ui.pending_overlay_rects.size() != ui.overlay_rects.size() ||
        !std::equal(ui.pending_overlay_rects.begin(), ui.pending_overlay_rects.end(), ui.overlay_rects.begin(),
                    [](const Rect& a, const Rect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; });
    return ui.animating || ui.redraw || overlays_moved;
}

void request_frame_at(Ui_Context& ui, f64 time) {
    // The earliest request wins, and 0 means none. begin_frame clears it, so a widget waiting for
    // a time has to ask again in every frame.
    if (ui.redraw_at == 0 || time < ui.redraw_at) ui.redraw_at = time;
}

// The stamp is what keeps a state from eviction. The pointer holds only until another state is
// inserted or erased, because the map may move its entries.
Widget_State* state(Ui_Context& ui, u64 id) {
    Widget_State* st = ui.states.find_or_insert(id);
    st->stamp = ui.frame;
    return st;
}

// The same text gives different ids under different pushed ids, so rows of a list can reuse their
// widget names.
u64 widget_id(const Ui_Context& ui, std::string_view text) {
    u64 seed = ui.id_depth > 0 ? ui.id_stack[ui.id_depth - 1] : kIdSeed;
    return fnv1a64(text, seed);
}

// Depends on the order of its arguments, and the added constant makes n = 0 change the hash too.
u64 id_mix(u64 h, u64 n) { return (h ^ (n + kGolden + (h << 6) + (h >> 2))) * 0xff51afd7ed558ccdull; }

void push_id(Ui_Context& ui, u64 n) {
    if (ui.id_depth >= kIdStackMax) return;
    // The factor is odd, so different n always give different seeds. The seed comes from n alone
    // and does not include the level below.
    ui.id_stack[ui.id_depth++] = n * kGolden;
}

void pop_id(Ui_Context& ui) {
    if (ui.id_depth > 0) --ui.id_depth;
}

bool mouse_in(const Ui_Context& ui, Rect r) {
    f32 px = ui.mouse.x, py = ui.mouse.y;
    if (!rect_contains(r, px, py)) return false;
    // Checking the top entry is enough, since begin_clip has already cut it to the ones beneath.
    // Overlay rects hide only main content; widgets inside an overlay are not tested against them.
    if (ui.clip_depth > 0 && !rect_contains(ui.clip_stack[ui.clip_depth - 1], px, py)) return false;
    if (!ui.in_overlay) {
        for (const Rect& o : ui.overlay_rects)
            if (rect_contains(o, px, py)) return false;
    }
    return true;
}

bool hover(Ui_Context& ui, u64 id, Rect r) {
    if (!mouse_in(ui, r)) return false;
    if (ui.active != 0 && ui.active != id) {
        const Rect& a = ui.active_rect;
        bool encloses = r.x <= a.x && r.y <= a.y && r.x + r.w >= a.x + a.w && r.y + r.h >= a.y + a.h;
        bool inside = a.x <= r.x && a.y <= r.y && a.x + a.w >= r.x + r.w && a.y + a.h >= r.y + r.h;
        // A container keeps its hover while a child is held; in the frame of a
        // press a widget drawn later inside the pressed one may still take it.
        if (!encloses && !(ui.active_frame == ui.frame && inside)) return false;
    }
    // The widget drawn last under the pointer ends up hot, though earlier ones were also told they
    // are hovered.
    ui.hot = id;
    return true;
}

void claim_focus(Ui_Context& ui, u64 id) {
    ui.focus = id;
    ui.focus_claimed = true;
}

// Takes the first match out of the queue, so a widget asking later does not act on the same key.
// Modifiers must match exactly: Ctrl+Shift+S does not answer a request for Ctrl+S.
bool key_pressed(Ui_Context& ui, Key key, Mods mods) {
    for (auto it = ui.keys.begin(); it != ui.keys.end(); ++it) {
        if (it->key == key && it->mods == mods) {
            ui.keys.erase(it);
            return true;
        }
    }
    return false;
}

Press press_handling(Ui_Context& ui, u64 id, Rect r) {
    Press p;
    p.hot = hover(ui, id, r);
    if (p.hot && ui.mouse_pressed[0]) {
        ui.active = id;
        ui.active_frame = ui.frame;
        ui.active_rect = r;
        p.pressed = true;
    }
    // Tested after the press, so a press and release that arrive in one frame still make a click.
    // Releasing outside the rect ends the hold without one.
    if (ui.active == id) {
        p.held = ui.mouse_down[0];
        if (ui.mouse_released[0]) {
            ui.active = 0;
            p.clicked = p.hot;
        }
    }
    if (p.hot) ui.cursor = Cursor_Kind::Hand;
    return p;
}

// Limits the raw click count to presses on the same item, since the content under a still pointer
// may change between them. After one press on A, a press on B with count 2 gives 1; the next on B
// with count 3 gives min(3, 1 + 1) = 2. Item 0 never matches an earlier press.
i64 press_clicks(Ui_Context& ui, u64 item) {
    if (!ui.mouse_pressed[0]) return 0;
    i64 n = 1;
    if (ui.click_count >= 2) {
        if (ui.presses >= 2)
            n = ui.click_count;  // both presses hit what this frame shows
        else if (item != 0 && item == ui.last_press_item)
            n = std::min(ui.click_count, ui.last_press_clicks + 1);
    }
    ui.press_item = item;
    ui.press_item_clicks = n;
    return n;
}

void begin_clip(Ui_Context& ui, Rect r) {
    // Each entry is the visible part of all enclosing clips, which lets mouse_in look at the top
    // one alone.
    if (ui.clip_depth > 0) r = rect_intersect(r, ui.clip_stack[ui.clip_depth - 1]);
    if (ui.clip_depth < kClipStackMax) ui.clip_stack[ui.clip_depth++] = r;
    push_clip_rect(ui.list, r);
}

void end_clip(Ui_Context& ui) {
    if (ui.clip_depth > 0) --ui.clip_depth;
    pop_clip(ui.list);
}

i32 begin_overlay(Ui_Context& ui, Rect r) {
    i32 saved = ui.clip_depth;
    // An overlay must not be cut by the view that opens it, so it starts without a clip. The
    // returned depth has to be handed to end_overlay.
    ui.clip_depth = 0;
    ui.list = &ui.overlay_list;
    ui.in_overlay = true;
    // Blocks main content from the next frame on. An empty rect draws in the overlay list without
    // blocking anything.
    if (!rect_empty(r)) ui.pending_overlay_rects.push_back(r);
    return saved;
}

void end_overlay(Ui_Context& ui, i32 saved_clip_depth) {
    ui.clip_depth = saved_clip_depth;
    ui.list = &ui.main_list;
    ui.in_overlay = false;
    // Gives the hidden events back, so widgets drawn later and the press bookkeeping in end_frame
    // still see them.
    if (ui.overlay_muted) {
        ui.overlay_muted = false;
        std::copy(std::begin(ui.muted_pressed), std::end(ui.muted_pressed), ui.mouse_pressed);
        std::copy(std::begin(ui.muted_released), std::end(ui.muted_released), ui.mouse_released);
        ui.click_count = ui.muted_click_count;
    }
}

// Keeps the click that opened an overlay from also working inside it. Shown in frame 10 by a press
// of that frame, the overlay does not see the release in frame 13, as that gesture began in 10; a
// new press in frame 20 gets through. Call it between begin_overlay and end_overlay, which undoes
// it.
void mute_opening_gesture(Ui_Context& ui, u64 shown_frame) {
    // A second call would save the already cleared flags over the real ones.
    if (ui.overlay_muted) return;
    bool pressed = false, any = false;
    for (int b = 0; b < 3; ++b) {
        pressed |= ui.mouse_pressed[b];
        any |= ui.mouse_pressed[b] || ui.mouse_released[b];
    }
    if (!any) return;
    // A press now starts a gesture in this frame; a release alone ends the
    // one that began with the latest press.
    const u64 began = pressed ? ui.frame : ui.press_frame;
    if (began > shown_frame) return;
    ui.overlay_muted = true;
    std::copy(std::begin(ui.mouse_pressed), std::end(ui.mouse_pressed), ui.muted_pressed);
    std::copy(std::begin(ui.mouse_released), std::end(ui.mouse_released), ui.muted_released);
    ui.muted_click_count = ui.click_count;
    std::fill(std::begin(ui.mouse_pressed), std::end(ui.mouse_pressed), false);
    std::fill(std::begin(ui.mouse_released), std::end(ui.mouse_released), false);
    ui.click_count = 0;
}

void paste_deliver(Ui_Context& ui, std::string_view text) {
    // Empty text leaves an earlier, still unread paste in place.
    if (text.empty()) return;
    ui.paste_text.assign(text);
    ui.paste_ready = true;
    ui.paste_frame = ui.frame;
    ui.redraw = true;
}

void ease(Ui_Context& ui, f32& value, u8& flags, u8 bit, f32 target, f32 rate) {
    // The first call for a bit jumps to the target, so a new widget does not animate in from a
    // zeroed value.
    if (!(flags & bit)) {
        value = target;
        flags |= bit;
        return;
    }
    // The exponential makes progress depend on elapsed time and not on the frame rate: two steps
    // of dt / 2 land where one of dt does. With rate 10 and dt 0.1 the value covers 1 - e^-1,
    // about 63 %, of the way.
    f32 v = value + (target - value) * (1.0f - std::exp(-rate * ui.dt));
    // The curve alone never quite arrives; snapping ends the animation and with it the requests
    // for new frames.
    if (std::fabs(target - v) < 0.002f) {
        value = target;
        return;
    }
    value = v;
    ui.animating = true;
}

std::string_view chord_string(Chord chord, std::pmr::memory_resource* mem) {
    if (!mem || chord.key == Key::None || (chord.key == Key::Char && chord.rune == 0)) return {};
    // The longest result, all four modifiers (21 bytes) and "Backspace" (9), takes 30 bytes. The
    // text is copied to `mem` because this buffer ends with the call.
    char buf[48];
    usize n = 0;
    auto put = [&](std::string_view s) {
        std::memcpy(buf + n, s.data(), s.size());
        n += s.size();
    };
    if (chord.mods & kModCtrl) put("Ctrl+");
    if (chord.mods & kModAlt) put("Alt+");
    if (chord.mods & kModShift) put("Shift+");
    if (chord.mods & kModSuper) put("Super+");
    if (!write_key(buf, n, chord)) return {};
    return arena_copy(mem, {buf, n});
}

// ---- measuring and drawing through the context -----------------------------------

f32 ui_text_width(const Ui_Context& ui, u8 font, std::string_view text) {
    // Counted even when no measurer is installed; begin_frame sets the sum back to 0.
    ui.measured_bytes += text.size();
    return ui.procs.text_width && !text.empty() ? ui.procs.text_width(ui.procs.user, font, text) : 0;
}

f32 ui_text_x_at(const Ui_Context& ui, u8 font, std::string_view text, i64 offset) {
    ui.measured_bytes += text.size();
    return ui.procs.text_x_at ? ui.procs.text_x_at(ui.procs.user, font, text, offset) : 0;
}

i64 ui_text_offset_at(const Ui_Context& ui, u8 font, std::string_view text, f32 x) {
    ui.measured_bytes += text.size();
    return ui.procs.text_offset_at ? ui.procs.text_offset_at(ui.procs.user, font, text, x) : 0;
}

f32 ui_line_height(const Ui_Context& ui, u8 font) {
    return ui.procs.font_line_height ? ui.procs.font_line_height(ui.procs.user, font) : 0;
}

u8 ui_font_sized(const Ui_Context& ui, u8 font, f32 px) {
    if (!ui.procs.font_sized) return font;
    const u8 sized = ui.procs.font_sized(ui.procs.user, font, px);
    // Font id 0 means no sized font was available, so the given one is used.
    return sized ? sized : font;
}

// Fills one x per byte offset, text.size() + 1 in all. A result of any other length from the
// installed procedure is discarded and rebuilt one character at a time, which measures the text
// once per character.
void ui_caret_positions(const Ui_Context& ui, u8 font, std::string_view text, std::vector<f32>& out) {
    if (ui.procs.caret_positions) {
        ui.measured_bytes += text.size();
        ui.procs.caret_positions(ui.procs.user, font, text, out);
        if (out.size() == text.size() + 1) return;
    }
    out.assign(text.size() + 1, 0.0f);
    usize prev = 0;
    for (usize i = 0; i < text.size();) {
        const usize next = utf8_next(text, i);
        const f32 x = ui_text_x_at(ui, font, text, i64(next));
        // Offsets inside a character get the x of its end: a two-byte character at the start gives
        // out[0] = 0 and out[1] = out[2].
        for (usize k = prev + 1; k <= next; ++k) out[k] = x;
        prev = next;
        i = next;
    }
}

bool ui_clipboard_set(const Ui_Context& ui, std::string_view text) {
    return ui.procs.clipboard_set ? ui.procs.clipboard_set(ui.procs.user, text) : false;
}

void ui_clipboard_get(const Ui_Context& ui) {
    if (ui.procs.clipboard_get) ui.procs.clipboard_get(ui.procs.user);
}

void text_fit(Ui_Context& ui, Rect r, std::string_view text, Color colour, u8 font, Align align) {
    // Resolved first, so the drawing and the line height below use the same font.
    if (font == 0) font = ui.theme->font_ui;
    Paint_List* list = ui.list;
    i32 before = list->commands.count;
    text_fit(list, r, text, colour, font, align);
    // Centre by the context's own measurer, so the toolkit measures through
    // one set of installed procedures only.
    if (list->commands.count > before) list->commands[before].origin.y = r.y + (r.h - ui_line_height(ui, font)) / 2;
}

// ---- geometry and colour -----------------------------------------------------------

Rect rect_intersect(Rect a, Rect b) {
    f32 x0 = std::max(a.x, b.x);
    f32 y0 = std::max(a.y, b.y);
    // Rects that do not meet give size 0, never a negative one: 0..10 and 20..30 give x 20 and
    // width 0.
    f32 w = std::max(0.0f, std::min(a.x + a.w, b.x + b.w) - x0);
    f32 h = std::max(0.0f, std::min(a.y + a.h, b.y + b.h) - y0);
    return Rect{x0, y0, w, h};
}

// `out` needs room for 4 bytes and gets no terminator. Negative values, surrogates and values
// above 0x10FFFF become U+FFFD. U+20AC, for instance, is written as E2 82 AC.
usize utf8_put(char* out, i32 code_point) {
    u32 c = static_cast<u32>(code_point);
    if (code_point < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = char(0xC0 | (c >> 6));
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = char(0xE0 | (c >> 12));
        out[1] = char(0x80 | ((c >> 6) & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (c >> 18));
    out[1] = char(0x80 | ((c >> 12) & 0x3F));
    out[2] = char(0x80 | ((c >> 6) & 0x3F));
    out[3] = char(0x80 | (c & 0x3F));
    return 4;
}

// Alpha is mixed like the other channels, and t is not clamped.
Color color_mix(Color a, Color b, f32 t) {
    return Color{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

Color alpha_times(Color c, f32 factor) {
    c.a *= factor;
    return c;
}

namespace {
// Relative luminance as WCAG defines it: each sRGB channel is made linear before weighting.
f32 _luminance(Color c) {
    auto channel = [](f32 v) {
        v = std::clamp(v, 0.0f, 1.0f);
        return v <= 0.03928f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    };
    return 0.2126f * channel(c.r) + 0.7152f * channel(c.g) + 0.0722f * channel(c.b);
}
}  // namespace

f32 contrast_ratio(Color fg, Color bg) {
    const f32 a = std::clamp(fg.a, 0.0f, 1.0f);
    // A translucent foreground is judged as it appears over `bg`, which counts as opaque. The
    // result runs from 1 for equal colours to 21 for black and white, whichever is in front.
    Color seen{bg.r + (fg.r - bg.r) * a, bg.g + (fg.g - bg.g) * a, bg.b + (fg.b - bg.b) * a, 1};
    f32 l1 = _luminance(seen), l2 = _luminance(bg);
    if (l1 < l2) std::swap(l1, l2);
    return (l1 + 0.05f) / (l2 + 0.05f);
}

Color legible_on(Color colour, Color bg, Color toward) {
    if (contrast_ratio(colour, bg) >= kLegibleContrast) return colour;
    // Moves in steps of 5 % and stops at the first that passes, so the hue changes as little as
    // needed. If even the full step fails, `toward` is returned as the closest available.
    for (int step = 1; step <= 20; ++step) {
        Color c = color_mix(colour, toward, f32(step) / 20);
        if (contrast_ratio(c, bg) >= kLegibleContrast) return c;
    }
    return toward;
}

Color color_over(Color top, Color under) {
    Color c = color_mix(under, top, std::clamp(top.a, 0.0f, 1.0f));
    c.a = 1;
    return c;
}

Color legible_on_fill(Color colour, Color bg, Color text, Color background) {
    // Moves toward whichever theme colour stands out more from the fill: on a bright fill in a
    // dark theme that is the dark background, not the light text.
    return legible_on(colour, bg, contrast_ratio(text, bg) >= contrast_ratio(background, bg) ? text : background);
}

}  // namespace brenvik
