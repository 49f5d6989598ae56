// Text_Buffer editing, word boundaries and the single-line `text_input`
// widget: pointer selection by click count and drag, keyboard editing, the
// clipboard, horizontal scrolling that follows the caret, and its drawing.
#include "ui/text_input.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/utf8.h"

namespace brenvik {

namespace {

constexpr f32 kPad = 8;
constexpr f32 kIconRoom = 18;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The insertable part of `text`: at most `room` bytes, never ending inside a
// character.
std::string_view fit_bytes(std::string_view text, i64 room) {
    // A negative room has to be caught before the cast, which would turn it into a huge size.
    return room <= 0 ? std::string_view{} : utf8_cut(text, usize(room));
}

// Every byte of `text` below 32 (tabs and line breaks included) dropped.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The cast matters where char is signed: the bytes of non-ASCII characters would be negative
    // there and be dropped as control bytes.
    for (char c : text)
        if (static_cast<u8>(c) >= 32) out.push_back(c);
    return out;
}

// Pasted text loses its line breaks: a single-line field has none.
std::string without_line_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Only CR and LF go; tabs in pasted text are kept, unlike in typed text, which passes through
    // printable.
    for (char c : text)
        if (c != '\r' && c != '\n') out.push_back(c);
    return out;
}

// The exponential makes the speed independent of the frame rate: one step of 0.05 s covers 63% of
// the distance, just as two steps of 0.025 s do. Close to the target it returns the target itself
// and leaves `animating` alone, so the animation comes to an end.
f32 step_toward(f32 value, f32 target, f32 dt, bool& animating) {
    f32 v = value + (target - value) * (1.0f - std::exp(-20.0f * dt));
    if (std::fabs(target - v) < 0.002f) return target;
    animating = true;
    return v;
}

// The working state of one frame's editing. It edits the caller's buffer in place, while caret and
// anchor are copies that text_input writes back at the end. Both are byte offsets; the selection
// is what lies between them, in either order, and is empty when they are equal.
struct Input_Edit {
    Text_Buffer& buf;
    i64 caret;
    i64 anchor;
    bool changed = false;

    // A view into the buffer, not a copy: take it again after an edit, since the bytes shift and
    // the length changes.
    std::string_view text() const { return text_buffer_string(buf); }
    i64 lo() const { return std::min(caret, anchor); }
    i64 hi() const { return std::max(caret, anchor); }
    bool has_selection() const { return caret != anchor; }
    void move(i64 to, bool extend) {
        // Leaving the anchor behind is what extends a selection.
        caret = to;
        if (!extend) anchor = to;
    }
    void insert(std::string_view s) {
        if (text_buffer_insert(buf, caret, anchor, s)) changed = true;
    }
    // Removes [a, b) by selecting it first.
    void remove(i64 a, i64 b) {
        caret = a;
        anchor = b;
        text_buffer_delete(buf, caret, anchor);
    }
    void copy(const Ui_Context& ui) const { ui_clipboard_set(ui, text().substr(usize(lo()), usize(hi() - lo()))); }
};

// One key event of a focused input; false when the event is left for others.
bool input_key(Ui_Context& ui, u64 id, const Key_Event& ev, Input_Edit& e, Text_Input_Result& out) {
    const bool ctrl = (ev.mods & (kModCtrl | kModSuper)) != 0;
    const bool shift = (ev.mods & kModShift) != 0;
    std::string_view t = e.text();
    const i64 len = i64(t.size());
    // The aliases rewrite these copies, while `command` still looks at ev.key. That is how
    // Shift+Insert counts as a command without Ctrl. Shift+Delete with no selection stays an
    // ordinary Delete.
    Key key = ev.key;
    i32 rune = ev.rune;
    // The Insert and Delete aliases of copy, cut and paste.
    if (key == Key::Insert && ctrl) key = Key::Char, rune = 'c';
    else if (key == Key::Insert && shift) key = Key::Char, rune = 'v';
    else if (key == Key::Delete && shift && !ctrl && e.has_selection()) key = Key::Char, rune = 'x';
    const bool command = ctrl || ev.key == Key::Insert || ev.key == Key::Delete;

    switch (key) {
        case Key::Char:
            // Plain characters are not inserted from key events; they arrive through ui.text,
            // which text_input handles itself.
            if (!command) return false;
            switch (rune) {
                case 'a': e.anchor = 0, e.caret = len; return true;
                case 'c':
                    // With nothing selected the event is not taken, so copy and cut stay available
                    // to whoever reads ui.keys next.
                    if (!e.has_selection()) return false;
                    e.copy(ui);
                    return true;
                case 'x':
                    if (!e.has_selection()) return false;
                    e.copy(ui);
                    text_buffer_delete(e.buf, e.caret, e.anchor);
                    e.changed = true;
                    return true;
                case 'v':
                    // Nothing is inserted here. text_input picks the text up once paste_ready is
                    // set, and the recorded id keeps other inputs from taking it.
                    ui.paste_target = id;
                    ui_clipboard_get(ui);
                    return true;
                default: return false;
            }
        // Escape and Enter are only reported; the text, the selection and the focus are left to
        // the caller.
        case Key::Escape: out.cancelled = true; return true;
        case Key::Enter: out.submitted = true; return true;
        case Key::Backspace:
            // A selection is deleted as a whole; only without one does the key remove a character,
            // or a word with Ctrl. `t` is still valid in the second half, because a delete that
            // returns false has moved no bytes.
            if (!text_buffer_delete(e.buf, e.caret, e.anchor) && e.caret > 0)
                e.remove(ctrl ? word_start_before(t, e.caret) : i64(utf8_prev(t, usize(e.caret))), e.caret);
            e.changed = true;
            return true;
        case Key::Delete:
            if (!text_buffer_delete(e.buf, e.caret, e.anchor) && e.caret < len)
                e.remove(e.caret, ctrl ? word_end_after(t, e.caret) : i64(utf8_next(t, usize(e.caret))));
            e.changed = true;
            return true;
        case Key::Left:
            // A selection collapses to its near end without a further step: with 3 to 7 selected,
            // Left goes to 3 and Right to 7.
            if (!shift && e.has_selection()) e.move(e.lo(), false);
            else e.move(ctrl ? word_start_before(t, e.caret) : i64(utf8_prev(t, usize(e.caret))), shift);
            return true;
        case Key::Right:
            if (!shift && e.has_selection()) e.move(e.hi(), false);
            else e.move(ctrl ? word_end_after(t, e.caret) : i64(utf8_next(t, usize(e.caret))), shift);
            return true;
        case Key::Up:
        case Key::Down:
            // Only Shift+Up and Shift+Down are taken, extending the selection to the start or end
            // of the text. Plain arrows are left for others, such as a list driven from the field.
            if (!shift || ctrl) return false;
            e.caret = key == Key::Up ? 0 : len;
            return true;
        case Key::Home: e.move(0, shift); return true;
        case Key::End: e.move(len, shift); return true;
        default: return false;
    }
}

}  // namespace

// ---- Text_Buffer ------------------------------------------------------------------

std::string_view text_buffer_string(const Text_Buffer& buffer) {
    // The clamp keeps the view inside the array even if the stored length is out of range.
    return {buffer.bytes, usize(std::clamp<i64>(buffer.len, 0, kTextBufferSize))};
}

// Cuts text that is too long at a character boundary. No terminator is written, so read the result
// through text_buffer_string. An input's caret is not touched; text_input clamps it in its next
// frame.
void text_buffer_set(Text_Buffer& buffer, std::string_view text) {
    std::string_view kept = fit_bytes(text, kTextBufferSize);
    // memmove allows `text` to be a part of this same buffer.
    if (!kept.empty()) std::memmove(buffer.bytes, kept.data(), kept.size());
    buffer.len = i64(kept.size());
}

// All or nothing, unlike text_buffer_set: text that does not fit empties the buffer and returns
// false rather than leaving a shortened version.
bool text_buffer_fill(Text_Buffer& buffer, std::string_view text) {
    const bool fits = text.size() <= usize(kTextBufferSize);
    text_buffer_set(buffer, fits ? text : std::string_view());
    return fits;
}

// Deletes the bytes between caret and anchor and puts both at the gap. In "abcdef" with caret 4
// and anchor 1, "ef" moves down to 1, which leaves "aef" with both at 1. The two offsets are
// clamped even when nothing is selected and false is returned.
bool text_buffer_delete(Text_Buffer& buffer, i64& caret, i64& anchor) {
    const i64 len = std::clamp<i64>(buffer.len, 0, kTextBufferSize);
    caret = std::clamp<i64>(caret, 0, len);
    anchor = std::clamp<i64>(anchor, 0, len);
    if (caret == anchor) return false;
    i64 lo = std::min(caret, anchor), hi = std::max(caret, anchor);
    std::memmove(buffer.bytes + lo, buffer.bytes + hi, usize(len - hi));
    buffer.len = len - (hi - lo);
    caret = anchor = lo;
    return true;
}

// Replaces the selection with as much of `text` as fits and leaves the caret behind it; false
// means that nothing was inserted. `text` must not point into this buffer, since its bytes move
// before they are copied.
bool text_buffer_insert(Text_Buffer& buffer, i64& caret, i64& anchor, std::string_view text) {
    // Deleting first frees room: with 10 bytes free and 5 selected, 15 can go in.
    text_buffer_delete(buffer, caret, anchor);
    const i64 len = buffer.len;
    std::string_view part = fit_bytes(text, kTextBufferSize - len);
    if (part.empty()) return false;
    const i64 n = i64(part.size());
    // Opens a gap by moving the tail up: for "cd" at 2 in "abef", "ef" moves to 4, and the caret
    // ends at 4 in "abcdef".
    std::memmove(buffer.bytes + caret + n, buffer.bytes + caret, usize(len - caret));
    std::memcpy(buffer.bytes + caret, part.data(), part.size());
    buffer.len = len + n;
    caret = anchor = caret + n;
    return true;
}

// ---- words --------------------------------------------------------------------------

bool is_word_byte(char c) {
    u8 b = static_cast<u8>(c);
    return b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
}

// Skips back over non-word bytes, then over the word: in "one two, " offset 9 goes to 7 and then
// to 4. Returns 0 when no word lies before the offset.
i64 word_start_before(std::string_view text, i64 offset) {
    i64 i = std::min<i64>(offset, i64(text.size()));
    while (i > 0 && !is_word_byte(text[usize(i - 1)])) --i;
    while (i > 0 && is_word_byte(text[usize(i - 1)])) --i;
    return std::max<i64>(i, 0);
}

// The mirror image of word_start_before: in "one, two" offset 3 skips the comma and the space to 5
// and ends at 8.
i64 word_end_after(std::string_view text, i64 offset) {
    const i64 n = i64(text.size());
    i64 i = std::clamp<i64>(offset, 0, n);
    while (i < n && !is_word_byte(text[usize(i)])) ++i;
    while (i < n && is_word_byte(text[usize(i)])) ++i;
    return i;
}

// Finds what a double click selects: a word, a run of blanks, or a single other character. The
// offset should lie on a character boundary.
Word_Range word_range_at(std::string_view text, i64 offset) {
    const i64 n = i64(text.size());
    i64 i = std::clamp<i64>(offset, 0, n);
    // An offset just behind a word belongs to that word, so a click on the right half of its last
    // letter still selects it: in "foo bar" offset 3 gives {0, 3} and offset 7 gives {4, 7}.
    if ((i == n || !is_word_byte(text[usize(i)])) && i > 0 && is_word_byte(text[usize(i - 1)])) --i;
    // Reached for empty text, or at the end of text that does not end in a word.
    if (i == n) return {n, n};
    Word_Range r{i, i};
    auto grow = [&](bool (*same)(char)) {
        while (r.start > 0 && same(text[usize(r.start - 1)])) --r.start;
        while (r.end < n && same(text[usize(r.end)])) ++r.end;
    };
    char c = text[usize(i)];
    if (is_word_byte(c)) {
        grow(is_word_byte);
    } else if (is_blank(c)) {
        grow(is_blank);
    } else {
        r.end = i64(utf8_next(text, usize(i)));
    }
    return r;
}

// ---- shared by the text widgets ------------------------------------------------------

i64 text_hit_offset(const Ui_Context& ui, u8 font, std::string_view text, f32 x) {
    // `x` is measured from the start of the text, not of the window. The result is clamped and
    // moved back to a character boundary, so it can be used as a caret directly.
    i64 at = std::clamp<i64>(ui_text_offset_at(ui, font, text, x), 0, i64(text.size()));
    return i64(utf8_floor(text, usize(at)));
}

Text_Press text_press(Ui_Context& ui, u64 id, Rect r) {
    Text_Press p;
    p.hovered = hover(ui, id, r);
    if (p.hovered) {
        ui.cursor = Cursor_Kind::IBeam;
        if (ui.mouse_pressed[0]) {
            ui.active = id;
            ui.active_frame = ui.frame;
            ui.active_rect = r;
            p.pressed = true;
        }
    }
    // A drag depends only on the active id, so it goes on outside the rect. The press frame is
    // excluded through active_frame and the release frame by clearing the id first, so `pressed`
    // and `dragging` are never both true.
    if (ui.active == id) {
        if (ui.mouse_released[0]) ui.active = 0;
        p.dragging = ui.active == id && ui.mouse_down[0] && ui.active_frame != ui.frame;
    }
    return p;
}

// ---- the widget ---------------------------------------------------------------------

Text_Input_Result text_input(Ui_Context& ui, std::string_view id_text, Rect r, Text_Buffer& buffer,
                             std::string_view placeholder, bool autofocus, Icon icon) {
    const Theme& th = *ui.theme;
    Text_Input_Result out;
    const u64 id = widget_id(ui, id_text);
    Widget_State* st = state(ui, id);
    f32 scroll = st->scroll_x();
    f32 focus_value = st->value();
    i64 mode = st->click_mode();
    i64 click_anchor = st->click_anchor();
    bool autofocus_done = st->autofocus_done();
    // Works on copies of the stored state; they go back into the record at the end of the
    // function.
    Input_Edit e{buffer, st->caret(), st->anchor()};
    // Brought into range before any edit, because clamp_sel and text_buffer_insert read the length
    // directly.
    buffer.len = std::clamp<i64>(buffer.len, 0, kTextBufferSize);

    const bool has_icon = icon != Icon::None;
    const f32 text_x = r.x + kPad + (has_icon ? kIconRoom : 0);
    // A field 200 wide at x 0 shows text from 8 to 192, so 184 wide; an icon moves the start to 26
    // and leaves 166. In a very narrow field this can be negative.
    const f32 visible_w = r.x + r.w - kPad - text_x;
    const u8 font = th.font_ui;
    const f32 line_h = ui_line_height(ui, font);
    const f32 text_y = r.y + (r.h - line_h) / 2;
    auto clamp_sel = [&] {
        const i64 len = buffer.len;
        e.caret = std::clamp<i64>(e.caret, 0, len);
        e.anchor = std::clamp<i64>(e.anchor, 0, len);
    };
    // The caller may have put shorter text into the buffer since the last frame, leaving the
    // stored caret past its end.
    clamp_sel();

    // Pointer.
    Text_Press p = text_press(ui, id, r);
    if (p.pressed) {
        claim_focus(ui, id);
        std::string_view t = e.text();
        const bool shift = (ui.mods & kModShift) != 0;
        // Adding the scroll turns a window position into one within the text: mouse 30, text_x 8
        // and scroll 50 give 72.
        i64 at = text_hit_offset(ui, font, t, ui.mouse.x - text_x + scroll);
        // The mode lasts for the whole drag: 1 selects by character, 2 by word, 3 everything.
        // Further clicks stay at 3. A Shift press keeps the old anchor and extends from it by
        // character.
        mode = shift ? 1 : std::clamp<i64>(ui.click_count, 1, 3);
        click_anchor = at;
        if (shift) {
            e.caret = at;
        } else if (mode == 1) {
            e.caret = e.anchor = at;
        } else if (mode == 2) {
            Word_Range w = word_range_at(t, at);
            e.anchor = w.start, e.caret = w.end;
        } else {
            e.anchor = 0, e.caret = i64(t.size());
        }
    }
    // The flag is kept in the widget's state, so the focus is claimed once and not pulled back in
    // every frame that passes `autofocus`.
    if (autofocus && !autofocus_done) {
        autofocus_done = true;
        claim_focus(ui, id);
        e.caret = e.anchor = buffer.len;
    }
    if (p.dragging) {
        std::string_view t = e.text();
        const f32 d = ui.mouse.x - text_x;
        const f32 max_scroll = std::max(ui_text_width(ui, font, t) - visible_w, 0.0f);
        if (d > visible_w) {
            // Scrolls faster the further out the pointer is: 10 units past the edge give 5 per
            // frame, up to a limit of 40. Marking the frame as animating lets the scroll go on
            // while the pointer rests.
            scroll = std::min(scroll + std::min(0.3f * (d - visible_w) + 2, 40.0f), max_scroll);
            ui.animating = true;
        } else if (d < 0) {
            scroll = std::max(scroll - std::min(-0.3f * d + 2, 40.0f), 0.0f);
            ui.animating = true;
        }
        // The pointer is held to the visible part, so outside the field the caret follows the text
        // scrolling in at the edge.
        i64 at = text_hit_offset(ui, font, t, std::clamp(d, 0.0f, std::max(visible_w, 0.0f)) + scroll);
        if (mode <= 1) {
            e.caret = at;
        } else if (mode == 2) {
            // The double-clicked word stays selected whichever way the drag goes. In "one two
            // three" with "two" held (4 to 7), dragging to 1 gives anchor 7 and caret 0; dragging
            // to 10 gives anchor 4 and caret 13.
            Word_Range held = word_range_at(t, click_anchor);
            Word_Range under = word_range_at(t, at);
            if (at < held.start) {
                e.anchor = held.end, e.caret = under.start;
            } else {
                e.anchor = held.start, e.caret = std::max(held.end, under.end);
            }
        } else {
            e.anchor = 0, e.caret = i64(t.size());
        }
    }

    // Keyboard.
    const bool focused_now = ui.focus == id || p.pressed;
    if (focused_now) {
        // Typed text and a paste go in before the keys are handled, so an Enter in the same frame
        // submits the text with them included.
        if (!ui.text.empty()) {
            std::string typed = printable(ui.text);
            if (!typed.empty()) e.insert(typed);
        }
        if (ui.paste_ready && ui.paste_target == id) {
            ui.paste_ready = false;  // taken once, even when it arrives in time for two frames
            std::string pasted = without_line_breaks(ui.paste_text);
            // A paste of line breaks alone is no text: the selection stays.
            if (!pasted.empty()) e.insert(pasted);
        }
        // Events that were taken are removed and the index stays put, as the next event slides
        // into its place. The others keep their order for widgets that run later.
        for (usize i = 0; i < ui.keys.size();) {
            Key_Event ev = ui.keys[i];
            if (input_key(ui, id, ev, e, out)) {
                ui.keys.erase(ui.keys.begin() + i);
            } else {
                ++i;
            }
        }
    }
    out.changed = e.changed;
    clamp_sel();

    const bool focused = ui.focus == id;
    focus_value = step_toward(focus_value, focused ? 1.0f : 0.0f, ui.dt, ui.animating);

    // The caret stays in view.
    std::string_view t = e.text();
    const f32 caret_x = ui_text_x_at(ui, font, t, e.caret);
    // With 100 visible, a caret at 130 scrolls to 30; a caret at 20 under a scroll of 50 scrolls
    // back to 20. The last test comes after both, so text that fits always starts at its
    // beginning.
    if (caret_x - scroll > visible_w) scroll = caret_x - visible_w;
    if (caret_x < scroll) scroll = caret_x;
    if (ui_text_width(ui, font, t) <= visible_w) scroll = 0;

    // Drawing.
    fill_round_rect(ui.list, th.input_background, r, th.radius);
    stroke_round_rect(ui.list, color_mix(th.border_strong, th.accent, focus_value), r, th.radius,
                      1 + 0.5f * focus_value);
    if (focus_value > 0.02f) {
        Rect ring{r.x - 2, r.y - 2, r.w + 4, r.h + 4};
        f32 radius = std::min(th.radius + 2, std::min(ring.w, ring.h) / 2);
        stroke_round_rect(ui.list, alpha_times(th.accent, 0.25f * focus_value), ring, radius, 2);
    }
    if (has_icon) draw_icon(ui, Rect{r.x + 6, r.y, 16, r.h}, icon, th.text_muted, 14);
    // One unit wider on both sides, so that a caret standing at the right edge still shows.
    begin_clip(ui, Rect{text_x - 1, r.y, visible_w + 2, r.h});
    u8 saved_font = set_font(ui.list, font);
    if (t.empty()) text(ui.list, placeholder, text_x, text_y, th.text_muted);
    // Drawn before the text so the glyphs lie on top, and fainter while the input is not focused.
    if (e.has_selection()) {
        f32 x0 = ui_text_x_at(ui, font, t, e.lo()), x1 = ui_text_x_at(ui, font, t, e.hi());
        fill_rect(ui.list, text_x - scroll + x0, text_y, x1 - x0, line_h,
                  alpha_times(th.accent, focused ? 0.35f : 0.18f));
    }
    text(ui.list, t, text_x - scroll, text_y, th.text);
    if (focused) {
        // The caret is shown for every other half second. At time 3.2 the phase is 6, so it is
        // visible, and the next frame is asked for at 3.5.
        const f64 phase = std::floor(ui.time * 2);
        if (i64(phase) % 2 == 0) fill_rect(ui.list, text_x - scroll + caret_x, text_y, 1.5f, line_h, th.accent);
        request_frame_at(ui, (phase + 1) / 2);  // when the blink turns
    }
    set_font(ui.list, saved_font);
    end_clip(ui);

    // Fetched again before storing, because a record may move when state for another id is
    // created.
    st = state(ui, id);
    st->scroll_x() = scroll;
    st->value() = focus_value;
    st->caret() = e.caret;
    st->anchor() = e.anchor;
    st->click_mode() = mode;
    st->click_anchor() = click_anchor;
    st->set_autofocus_done(autofocus_done);
    return out;
}

}  // namespace brenvik
