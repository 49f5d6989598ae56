// The multi-line editor widget: geometry, pointer selection with auto-scroll,
// the wheel, keyboard editing and navigation through the Text_Source,
// keeping the caret in view, smooth scrolling and drawing the visible rows.
// Everything the source returns lives in one temporary arena per call.
#include "ui/editor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "core/utf8.h"
#include "ui/editor_layout.h"
#include "ui/long_line.h"
#include "ui/scroll.h"
#include "ui/text_input.h"
#include "ui/widgets.h"

namespace brenvik {

namespace {

// First block of the per-call arena, on the stack; whatever does not fit comes from the heap
// through the arena's upstream resource.
constexpr usize kTempBytes = 16 * 1024;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Counts bytes, not display columns: "\t  x" gives 3. A line of nothing but blanks gives its whole
// length.
i64 leading_blanks(std::string_view text) {
    i64 n = 0;
    while (n < i64(text.size()) && is_blank(text[usize(n)])) ++n;
    return n;
}

// What the editor reads and changes during one call; loaded from and stored
// back to its Widget_State, whose pointer does not survive other widgets' calls.
struct Ed {
    Ui_Context& ui;
    Text_Source src;
    u64 id = 0;
    std::pmr::memory_resource* temp = nullptr;
    Editor_Layout layout;
    bool dirty = false;  // the source changed since `layout` was made

    u8 font = 0;
    f32 row_h = 0, gutter = 0;
    f32 text_x = 0, text_y = 0, text_w = 0, visible_h = 0, wrap_w = 0;

    // scroll_y is what is drawn and eases toward scroll_target. A negative desired_x means that no
    // column is held for vertical moves; edits and sideways moves reset it to that.
    f32 scroll_y = 0, scroll_target = 0, scroll_x = 0, desired_x = -1;
    // Byte offsets into the source. The selection lies between anchor and caret in either order,
    // and none exists when they are equal. mode is 1 to 3, the click count of the press, and
    // click_anchor is where that press landed.
    i64 caret = 0, anchor = 0, mode = 1, click_anchor = 0;
    bool changed = false;

    void* user() const { return src.user_data; }
    // Never negative, so clamping an offset to 0..length() always has a valid range.
    i64 length() const { return std::max<i64>(src.length(src.user_data), 0); }
    // A source without an `edit` callback counts as read-only. replace() calls `edit` unchecked,
    // so test this before calling it.
    bool read_only() const { return src.read_only || !src.edit; }
    i64 lo() const { return std::min(caret, anchor); }
    i64 hi() const { return std::max(caret, anchor); }
    bool has_selection() const { return caret != anchor; }

    // Lays out again only when an edit came since the last time, so several edits in a row cost
    // one layout. The reference is to the member itself: after a later edit and another call it
    // shows the new rows, and anything taken from the old ones is stale.
    const Editor_Layout& fresh_layout() {
        if (dirty) {
            layout = _layout(ui, src, font, row_h, wrap_w, temp);
            dirty = false;
        }
        return layout;
    }
    void group() {
        if (src.begin_group) src.begin_group(src.user_data);
    }
    // Replaces the selection by `text`; the caret goes behind it.
    void replace(std::string_view text) {
        // With caret 7, anchor 3 and text "ab" this edits at 3, removes 4 bytes and leaves both
        // offsets at 5. Without a selection the removed count is 0 and the text is only inserted.
        const i64 start = lo();
        src.edit(src.user_data, start, hi() - start, text);
        caret = anchor = start + i64(text.size());
        changed = dirty = true;
    }
    void move(i64 to, bool extend) {
        caret = to;
        if (!extend) anchor = to;
    }
    // Sum of the spacers above display row `row` and above every row before it.
    f32 spacers_through(i64 row) const {
        // Spacers are keyed by line, and only without wrapping is a display row the same as a
        // line. The early break below relies on the spacers being sorted by line.
        if (layout.wrap) return 0;
        f32 sum = 0;
        for (const Text_Spacer& s : src.spacers) {
            if (s.line > row) break;
            sum += s.height;
        }
        return sum;
    }
    f32 row_top(i64 row) const { return f32(row) * row_h + spacers_through(row); }
    f32 content_height() const {
        // The largest row number lets every spacer through, so the sum takes them all.
        return f32(layout.row_count) * row_h + spacers_through(std::numeric_limits<i64>::max());
    }

    // The display row at content y; a y inside a spacer's gap gives the
    // spacer's line. Not clamped.
    i64 row_at(f32 y) const {
        if (!layout.wrap) {
            for (const Text_Spacer& s : src.spacers) {
                f32 top = f32(s.line) * row_h;
                if (y < top) break;
                if (y < top + s.height) return s.line;
                y -= s.height;
            }
        }
        return i64(std::floor(y / row_h));
    }
    // The text offset under a window point.
    i64 offset_at(f32 px, f32 py) {
        const Editor_Layout& l = fresh_layout();
        // Points above the first row or below the last one land on that row, which lets a drag
        // outside the text still pick an offset.
        i64 row = std::clamp<i64>(row_at(py - text_y + scroll_y), 0, l.row_count - 1);
        return _row_hit(ui, l, font, row, px - text_x + scroll_x);
    }
};

// The selected text, its lines joined by the source's line ending; the "\r"
// of a "\r\n" is never part of a line's text, so it is never copied twice.
std::string _slice(const Text_Source& src, i64 start, i64 end, std::pmr::memory_resource* temp) {
    std::string out;
    const std::string_view nl = text_source_newline(src);
    const i64 first = src.line_of(src.user_data, start), last = src.line_of(src.user_data, end);
    for (i64 l = first; l <= last; ++l) {
        const i64 ls = src.line_start(src.user_data, l);
        std::string_view t = src.line(src.user_data, l, temp);
        i64 a = std::clamp<i64>(start - ls, 0, i64(t.size())), b = std::clamp<i64>(end - ls, 0, i64(t.size()));
        out.append(t.substr(usize(a), usize(std::max<i64>(b - a, 0))));
        if (l < last) out.append(nl);
    }
    return out;
}

void copy_selection(Ed& e) {
    // An empty selection leaves the clipboard as it was.
    if (e.has_selection()) ui_clipboard_set(e.ui, _slice(e.src, e.lo(), e.hi(), e.temp));
}

void undo_redo(Ed& e, bool redo) {
    if (e.read_only() || !e.src.undo || !e.src.redo) return;
    i64 at = 0;
    // The callback says whether it did anything and writes the offset for the caret. Both offsets
    // take it, so no selection from before the step remains.
    if ((redo ? e.src.redo : e.src.undo)(e.user(), &at)) {
        e.caret = e.anchor = at;
        e.desired_x = -1;
        e.changed = e.dirty = true;
    }
}

// Up, Down, Page Up, Page Down: by rows, aiming at the column of the first move.
void vertical_move(Ed& e, i64 rows, bool extend) {
    const Editor_Layout& l = e.fresh_layout();
    Row_X at = _x_of_offset(e.ui, l, e.font, e.caret);
    // Only the first of a run of moves stores the column. Passing through a short row therefore
    // does not lose it, and the caret returns to it on the next long row.
    if (e.desired_x < 0) e.desired_x = at.x;
    i64 target = std::clamp<i64>(at.row + rows, 0, l.row_count - 1);
    // The target is clamped, so it equals the current row only when there is no row further that
    // way. Page Up from row 3 with a page of 9 first reaches row 0 in the same column; the next
    // press goes on to the row's start below.
    if (target != at.row) {
        e.move(_row_hit(e.ui, l, e.font, target, e.desired_x), extend);
        return;
    }
    Row_Line rl = _display_row_line(l, at.row);
    i64 ls = e.src.line_start(e.user(), rl.row.line);
    e.move(ls + (rows < 0 ? rl.row.start : rl.row.end), extend);
}

// `ls` and `text` belong to the caret's line, read by editor_key before the call. Without Ctrl,
// both keys work on the display row, which is only part of the line when it wraps.
void home_end(Ed& e, bool home, bool ctrl, bool extend, i64 ls, std::string_view text) {
    e.desired_x = -1;
    if (ctrl) {
        e.move(home ? 0 : e.length(), extend);
        return;
    }
    const Editor_Layout& l = e.fresh_layout();
    Row_Line rl = _display_row_line(l, _row_of_offset(l, e.caret));
    const i64 row_ls = e.src.line_start(e.user(), rl.row.line);
    if (!home) {
        // On a wrapped row with more of its line below, End stops in front of the row's last
        // character instead of behind it: an ASCII row 0..40 gives 39. It never goes ahead of the
        // row's start.
        i64 end = rl.last ? rl.row.end : std::max<i64>(i64(utf8_prev(rl.text, usize(rl.row.end))), rl.row.start);
        e.move(row_ls + end, extend);
        return;
    }
    // On a later row of a wrapped line the first Home goes to that row's start, and only a second
    // one reaches the toggle. For "    foo" starting at offset 10, Home from 16 goes to 14, then
    // 10, then 14 again.
    if (rl.row.start == 0 || e.caret == row_ls + rl.row.start) {
        // Toggles between the first non-blank character and the line start.
        i64 indented = ls + leading_blanks(text);
        e.move(e.caret == indented ? ls : indented, extend);
    } else {
        e.move(row_ls + rl.row.start, extend);
    }
}

// One pending key of the focused editor; false leaves it for later widgets
// and the key bindings.
bool editor_key(Ed& e, const Key_Event& ev) {
    Ui_Context& ui = e.ui;
    const bool ctrl = (ev.mods & (kModCtrl | kModSuper)) != 0;
    const bool shift = (ev.mods & kModShift) != 0;
    const bool alt = (ev.mods & kModAlt) != 0;
    Key key = ev.key;
    i32 rune = ev.rune;
    // Says whether a Char key is a shortcut. The Shift forms of Insert and Delete set it
    // themselves because `ctrl` is false for them; Shift+Delete without a selection stays an
    // ordinary Delete.
    bool command = ctrl;
    if (key == Key::Insert && ctrl) key = Key::Char, rune = 'c';
    else if (key == Key::Insert && shift) key = Key::Char, rune = 'v', command = true;
    else if (key == Key::Delete && shift && !ctrl && e.has_selection()) key = Key::Char, rune = 'x', command = true;

    const i64 line = e.src.line_of(e.user(), e.caret);
    const i64 ls = e.src.line_start(e.user(), line);
    const std::string_view text = e.src.line(e.user(), line, e.temp);
    // Kept inside the line's text, so it can index `text` even when the caret stands behind the
    // text's end, within a line break.
    const i64 col = std::clamp<i64>(e.caret - ls, 0, i64(text.size()));
    const i64 lines = std::max<i64>(e.src.line_count(e.user()), 1);

    switch (key) {
        case Key::Char:
            // Plain characters are not inserted here; they arrive as ui.text and go through
            // keyboard().
            if (!command) return false;
            switch (rune) {
                case 'a': e.caret = e.length(), e.anchor = 0; return true;
                case 'c': copy_selection(e); return true;
                case 'x':
                    // Copied before the removal, while the selection still exists. On a read-only
                    // source the copy still happens and only the removal is skipped.
                    copy_selection(e);
                    if (!e.read_only() && e.has_selection()) {
                        e.group();
                        e.replace({});
                        e.desired_x = -1;
                    }
                    return true;
                case 'v':
                    if (!e.read_only() && ui.procs.clipboard_get) {
                        // The paste is only requested here. keyboard() inserts it once paste_ready
                        // is set, and the id recorded now tells it which editor asked.
                        ui.paste_target = e.id;
                        ui_clipboard_get(ui);
                    }
                    return true;
                case 'y': undo_redo(e, true); return true;
                case 'z': undo_redo(e, shift); return true;
                default: return false;
            }
        case Key::Enter: {
            if (e.read_only()) return false;
            e.group();
            std::string insert(text_source_newline(e.src));
            // The new line repeats the indentation, but only the part left of the caret: with four
            // leading blanks and the caret at column 2, two are copied. The string is complete
            // before replace() changes the source.
            insert.append(text.substr(0, usize(std::min(leading_blanks(text), col))));
            e.replace(insert);
            e.desired_x = -1;
            return true;
        }
        case Key::Backspace:
        case Key::Delete: {
            if (e.read_only()) return false;
            e.desired_x = -1;
            // With a selection this is the range to remove. Otherwise one end moves by a
            // character, a word with Ctrl, or a line break, and the range is then removed as if it
            // had been selected.
            i64 a = e.lo(), b = e.hi();
            if (a == b && key == Key::Backspace) {
                if (col == 0 && e.caret == ls) {
                    // Exactly the break that is there: "\r\n" or "\n".
                    a = e.caret - (line > 0 ? text_source_break_before(e.src, e.caret, e.temp) : 0);
                } else {
                    a = ls + (ctrl ? word_start_before(text, col) : i64(utf8_prev(text, usize(col))));
                }
            } else if (a == b) {
                if (col >= i64(text.size())) {
                    // Running to the next line's start removes the whole break, whatever its
                    // length. On the last line the range stays empty.
                    b = line + 1 < lines ? e.src.line_start(e.user(), line + 1) : e.caret;
                } else {
                    b = ls + (ctrl ? word_end_after(text, col) : i64(utf8_next(text, usize(col))));
                }
            }
            // An empty range, as at either end of the text, opens no group and does not report a
            // change, yet the key still counts as handled.
            if (a < b) {
                e.group();
                e.caret = a, e.anchor = b;
                e.replace({});
            }
            return true;
        }
        case Key::Tab:
            // Refusing the key leaves Tab to whoever handles it next; only a source that asks for
            // tabs gets one inserted.
            if (e.read_only() || !e.src.tab_inserts || ctrl || alt) return false;
            e.replace("\t");
            e.desired_x = -1;
            return true;
        case Key::Left:
        case Key::Right: {
            const bool left = key == Key::Left;
            e.desired_x = -1;
            // Without Shift a selection collapses to its edge and the caret moves no further: for
            // 3..7, Left gives 3 and Right gives 7.
            if (!shift && e.has_selection()) {
                e.move(left ? e.lo() : e.hi(), false);
            } else if (left) {
                if (col == 0) {
                    if (line > 0) {
                        // Goes behind the previous line's text, in front of its break, so the
                        // caret never stops inside a "\r\n".
                        i64 prev = e.src.line_start(e.user(), line - 1);
                        e.move(prev + i64(e.src.line(e.user(), line - 1, e.temp).size()), shift);
                    }
                } else {
                    e.move(ls + (ctrl ? word_start_before(text, col) : i64(utf8_prev(text, usize(col)))), shift);
                }
            } else if (col >= i64(text.size())) {
                if (line + 1 < lines) e.move(e.src.line_start(e.user(), line + 1), shift);
            } else {
                e.move(ls + (ctrl ? word_end_after(text, col) : i64(utf8_next(text, usize(col)))), shift);
            }
            return true;
        }
        case Key::Up: vertical_move(e, -1, shift); return true;
        case Key::Down: vertical_move(e, 1, shift); return true;
        case Key::Page_Up:
        case Key::Page_Down: {
            if (ctrl) return false;
            // One row less than fit, so a row of context remains: a height of 210 with rows of 20
            // gives 9. A very low editor still moves by one row.
            i64 page = std::max<i64>(i64(std::floor(e.visible_h / e.row_h)) - 1, 1);
            vertical_move(e, key == Key::Page_Up ? -page : page, shift);
            return true;
        }
        case Key::Home:
        case Key::End: home_end(e, key == Key::Home, ctrl, shift, ls, text); return true;
        default: return false;  // Escape, Insert, F1 to F12
    }
}

// Typed text without control bytes other than the tab: Enter and Tab come as keys.
std::string typed_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would otherwise
    // be negative and be dropped as control bytes.
    for (char c : text)
        if (static_cast<u8>(c) >= 32 || c == '\t') out.push_back(c);
    return out;
}

// True when the text holds a blank or one of the listed marks anywhere. keyboard() then calls
// group() before inserting, while plain letters go in without it.
bool starts_group(std::string_view text) {
    return text.find_first_of(" \t.,;") != std::string_view::npos;
}

void pointer(Ed& e, Rect r) {
    Ui_Context& ui = e.ui;
    Text_Press p = text_press(ui, e.id, r);
    if (p.pressed) {
        claim_focus(ui, e.id);
        i64 at = e.offset_at(ui.mouse.x, ui.mouse.y);
        const bool shift = (ui.mods & kModShift) != 0;
        // Shift keeps the anchor and extends by characters. Otherwise the click count picks the
        // unit, and a fourth click stays at 3.
        e.mode = shift ? 1 : std::clamp<i64>(ui.click_count, 1, 3);
        e.click_anchor = at;
        if (shift) {
            e.caret = at;
        } else {
            Text_Selection s = _extend_selection(e.src, e.mode, at, e.temp);
            e.caret = s.caret, e.anchor = s.anchor;
        }
        e.desired_x = -1;
    }
    if (!p.dragging) return;
    f32 px = ui.mouse.x;
    const f32 py = ui.mouse.y;
    if (!e.layout.wrap) {
        const f32 right = e.text_x + e.text_w;
        if (px > right) {
            // The further out the pointer, the faster the scroll: 50 pixels past the edge add 17,
            // and from about 127 on the step stays at 40.
            e.scroll_x += std::min(0.3f * (px - right) + 2, 40.0f);
            ui.animating = true;
        } else if (px < e.text_x) {
            e.scroll_x = std::max(e.scroll_x - std::min(0.3f * (e.text_x - px) + 2, 40.0f), 0.0f);
            ui.animating = true;
        }
        // After scrolling, the hit is taken at the view's edge, so the selection grows only as far
        // as text comes into view. The inner max keeps the range valid when the editor is narrower
        // than its margins.
        px = std::clamp(px, e.text_x, std::max(right, e.text_x));
    }
    const i64 at = e.offset_at(px, py);
    if (!e.layout.wrap) {
        i64 caret_line = e.src.line_of(e.user(), e.caret);
        // Exact up to the view's right edge, which is all the clamp needs.
        Line_Measure m = _line_measure(ui, e.layout, e.font);
        f32 line_w = _line_width(m, e.src.line(e.user(), caret_line, e.temp), e.scroll_x + e.text_w);
        e.scroll_x = std::min(e.scroll_x, std::max(line_w - e.text_w + 20, 0.0f));
    }
    if (e.mode <= 1) {
        e.caret = at;
    } else {
        // `held` is the unit first clicked, `under` the one below the pointer now. In "one two
        // three", a double click on "two" dragged to "three" gives anchor 4 and caret 13; dragged
        // to "one" it gives caret 0 and anchor 7, so "two" stays selected both ways. The stored
        // click offset is clamped because the text may have become shorter since the press.
        Text_Selection held = _extend_selection(e.src, e.mode, std::clamp<i64>(e.click_anchor, 0, e.length()), e.temp);
        Text_Selection under = _extend_selection(e.src, e.mode, at, e.temp);
        if (at >= held.anchor) {
            e.anchor = held.anchor, e.caret = std::max(held.caret, under.caret);
        } else {
            e.caret = under.anchor, e.anchor = held.caret;
        }
    }
    e.desired_x = -1;
    // Above or below the view the target moves one row per call. It may leave the valid range
    // here; editor() clamps it afterwards.
    if (py < e.text_y) {
        e.scroll_target -= e.row_h;
        ui.animating = true;
    } else if (py > e.text_y + e.visible_h) {
        e.scroll_target += e.row_h;
        ui.animating = true;
    }
}

// Takes typed text first, then a finished paste, then the queued keys, each working from the caret
// the one before left. Call it only while the editor has the focus.
void keyboard(Ed& e) {
    Ui_Context& ui = e.ui;
    if (!e.read_only() && !ui.text.empty()) {
        std::string typed = typed_text(ui.text);
        if (!typed.empty()) {
            if (e.has_selection() || starts_group(typed)) e.group();
            e.replace(typed);
            e.desired_x = -1;
        }
    }
    if (!e.read_only() && ui.paste_ready && ui.paste_target == e.id) {
        ui.paste_ready = false;  // taken once, even when offered for two frames
        // Pasted breaks take the document's own line ending.
        std::string_view pasted = text_convert_newlines(ui.paste_text, e.src.newline, e.temp);
        if (!pasted.empty()) {
            // A group call on each side separates the paste from typing before and after it.
            e.group();
            e.replace(pasted);
            e.group();
            e.desired_x = -1;
        }
    }
    for (usize i = 0; i < ui.keys.size();) {
        if (editor_key(e, ui.keys[i])) {
            // The index stays, because the next key moves into the freed place. Refused keys
            // remain in the queue in their order.
            ui.keys.erase(ui.keys.begin() + i);
            // Clamped after each handled key, so the next one starts from a valid offset even when
            // an undo callback reported one past the end.
            e.caret = std::clamp<i64>(e.caret, 0, e.length());
            e.anchor = std::clamp<i64>(e.anchor, 0, e.length());
        } else {
            ++i;
        }
    }
}

void keep_caret_in_view(Ed& e) {
    const Editor_Layout& l = e.fresh_layout();
    Row_X at = _x_of_offset(e.ui, l, e.font, e.caret);
    // A source that supplies `offset_y` decides where the caret's row lies; otherwise it follows
    // from the rows and spacers.
    f32 caret_y = e.src.offset_y ? e.src.offset_y(e.user(), e.caret) : e.row_top(at.row);
    if (caret_y < e.scroll_target) e.scroll_target = caret_y;
    // Scrolls just far enough: with rows of 20 and a height of 200, a caret at y 300 moves the
    // target from 0 to 120. Tested last, so the row's bottom wins when the view is lower than a
    // row.
    if (caret_y + e.row_h > e.scroll_target + e.visible_h) e.scroll_target = caret_y + e.row_h - e.visible_h;
    if (l.wrap) return;
    // Jumps further than needed so that typing does not scroll at each character. At x 500 in a
    // width of 300, scroll_x goes from 0 to 240 and the caret stands 40 from the right edge.
    if (at.x - e.scroll_x > e.text_w - 20) e.scroll_x = at.x - e.text_w + 40;
    if (at.x < e.scroll_x) e.scroll_x = std::max(at.x - 40, 0.0f);
}

void draw(Ed& e, Rect r, std::string_view placeholder, bool focused, f32 focus_value) {
    Ui_Context& ui = e.ui;
    const Theme& th = *ui.theme;
    const Editor_Layout& l = e.fresh_layout();
    Paint_List* list = ui.list;

    fill_round_rect(list, th.input_background, r, th.radius);
    if (r.w > 0 && r.h > 0)
        stroke_round_rect(list, color_mix(th.border_strong, th.accent, focus_value), r,
                          std::min(th.radius, std::min(r.w, r.h) / 2), 1);
    begin_clip(ui, Rect{r.x + 1, r.y + 1, r.w - 2, r.h - 2});
    // The placeholder is drawn in the interface font and the rows in the editor's. The font found
    // here is put back at the end.
    u8 saved_font = set_font(list, th.font_ui);
    if (e.length() == 0 && !placeholder.empty()) text(list, placeholder, e.text_x, e.text_y, th.text_muted);
    set_font(list, e.font);

    const i64 first = std::clamp<i64>(e.row_at(e.scroll_y), 0, l.row_count);
    // `end` is exclusive, so one of the two covers the row at the bottom edge and the other fills
    // the padding below it. With scroll 50, rows of 20 and height 200, rows 2 to 13 are drawn.
    const i64 end = std::clamp<i64>(e.row_at(e.scroll_y + e.visible_h) + 2, first, l.row_count);
    const i64 lo = e.lo(), hi = e.hi();
    const i64 caret_line = e.src.line_of(e.user(), e.caret);
    // Only rows of the selected lines need their offsets.
    const i64 sel_first_line = lo < hi ? e.src.line_of(e.user(), lo) : 0;
    // Without a selection the lines run from 0 to -1, a range that holds no line.
    const i64 sel_last_line = lo < hi ? e.src.line_of(e.user(), hi) : -1;
    const Color selection = alpha_times(th.accent, focused ? 0.35f : 0.18f);
    // Window x of a line's column 0, left of the text column once scrolled sideways.
    const f32 origin_x = e.text_x - e.scroll_x;
    const Rect text_column{r.x + e.gutter + 1, r.y + 1, r.w - e.gutter - 2, r.h - 2};
    // What shows of a line, in its own x: a long line is drawn only there.
    const Rect seen = e.src.line_numbers ? text_column : Rect{r.x + 1, r.y + 1, r.w - 2, r.h - 2};
    const f32 seen_left = seen.x - origin_x, seen_right = seen.x + seen.w - origin_x;
    Line_Measure measure = _line_measure(ui, l, e.font);
    // Spacers above the rows drawn, summed as the rows advance.
    usize next_spacer = 0;
    f32 spacer_sum = 0;
    for (i64 row = first; row < end; ++row) {
        if (!l.wrap) {
            // On the first row drawn this also takes in every spacer above it. The `<=` must agree
            // with spacers_through(), or the rows would not line up with the caret and with
            // clicks.
            while (next_spacer < e.src.spacers.size() && e.src.spacers[next_spacer].line <= row)
                spacer_sum += e.src.spacers[next_spacer++].height;
        }
        const f32 y = f32(row) * e.row_h + spacer_sum + e.text_y - e.scroll_y;
        Row_Line rl = _display_row_line(l, row);
        const i64 line = rl.row.line;
        std::string_view slice = rl.text.substr(usize(rl.row.start), usize(rl.row.end - rl.row.start));
        Long_Line* long_line = _is_long(l, rl.text) ? &_long_line(measure, rl.text) : nullptr;
        auto x_at = [&](i64 column) {
            return long_line ? _x_at(measure, rl.text, long_line, column) : ui_text_x_at(ui, e.font, slice, column);
        };
        // Painted before the selection and the text, so it lies under both.
        if (e.src.line_background) {
            Color c = e.src.line_background(e.user(), line);
            if (c.a > 0) fill_rect(list, r.x + 1, y, r.w - 2, e.row_h, c);
        }
        if (lo < hi && line >= sel_first_line && line <= sel_last_line) {
            const i64 ls = e.src.line_start(e.user(), line);
            const i64 row_s = ls + rl.row.start, row_e = ls + rl.row.end;
            // Both ends are clamped to this row: for a row 10..30 and a selection 5..20 the
            // columns are 0 and 10. A row outside the selection gets the same column twice.
            f32 x0 = x_at(std::clamp(lo, row_s, row_e) - row_s);
            f32 x1 = x_at(std::clamp(hi, row_s, row_e) - row_s);
            // A selection that takes the line break shows a little past the text.
            if (rl.last && hi > ls + i64(rl.text.size())) x1 += 6;
            // An empty line inside the selection has both x at 0 and is visible only through the 6
            // pixels added for its break.
            if (x1 > x0 && lo <= row_e && hi >= row_s) fill_rect(list, origin_x + x0, y, x1 - x0, e.row_h, selection);
        }
        if (e.src.line_numbers) {
            char digits[24];
            text_fit(ui, Rect{r.x + 4, y, e.gutter - 10, e.row_h}, int_text(digits, line + 1),
                     line == caret_line ? th.text_secondary : th.text_muted, th.font_small, Align::Right);
        }
        if (!slice.empty()) {
            // Scrolled sideways, a line starts left of the text column: it
            // must not run over the line numbers.
            if (e.src.line_numbers) begin_clip(ui, text_column);
            if (long_line) {
                // Only the part in view is drawn, and coloured by the source
                // as a text of its own: colouring the whole line would read
                // all of it every frame.
                const Line_Cut cut = _line_cut(measure, rl.text, long_line, seen_left, seen_right);
                if (cut.end > cut.start) {
                    std::string_view shown = rl.text.substr(cut.start, cut.end - cut.start);
                    std::span<const Color_Span> spans;
                    if (e.src.line_spans) spans = e.src.line_spans(e.user(), line, shown, e.temp);
                    text_spans(list, shown, spans, origin_x + cut.x, y + 1, th.text);
                }
            } else if (e.src.line_spans) {
                auto spans = e.src.line_spans(e.user(), line, rl.text, e.temp);
                text_spans(list, rl.text, spans, origin_x, y + 1, th.text);
            } else {
                text(list, slice, origin_x, y + 1, th.text);
            }
            if (e.src.line_numbers) end_clip(ui);
        }
    }
    if (e.src.line_numbers && r.h > 0) fill_rect(list, r.x + e.gutter, r.y, 1, r.h, th.border);
    if (focused && !e.src.hide_caret) {
        Row_X at = _x_of_offset(ui, l, e.font, e.caret);
        // A phase lasts 0.625 seconds and the caret shows in the even ones. At time 1.0 the phase
        // is 1, so it is hidden, and the frame asked for is at 1.25.
        const f64 phase = std::floor(ui.time * 1.6);
        if (i64(phase) % 2 == 0)
            fill_rect(list, origin_x + at.x, e.row_top(at.row) + e.text_y - e.scroll_y, 2, e.row_h, th.accent);
        // The caret blinks: the next frame it needs is when its phase turns.
        request_frame_at(ui, (phase + 1) / 1.6);
    }
    set_font(list, saved_font);
    end_clip(ui);
    // Painted again over the text; its answer was taken before.
    f32 shown = e.scroll_y;
    scrollbar(ui, e.id, r, shown, e.content_height() + 12);
}

}  // namespace

// Loads the stored state, lays out, takes input, settles the scrolling, draws and stores the state
// again. Input comes before drawing, so an edit shows in the same call, and all scroll requests
// meet in scroll_target before it is clamped once.
Editor_Result editor(Ui_Context& ui, std::string_view id_text, Rect r, const Text_Source& source,
                     std::string_view placeholder) {
    // These callbacks are called without a test further on. The other callbacks are optional and
    // are checked where they are used.
    if (!source.line_count || !source.line || !source.line_start || !source.line_of || !source.length) return {};
    alignas(std::max_align_t) std::byte buffer[kTempBytes];
    std::pmr::monotonic_buffer_resource temp(buffer, sizeof buffer, std::pmr::new_delete_resource());
    const Theme& th = *ui.theme;

    Ed e{ui, source, widget_id(ui, id_text), &temp, Editor_Layout{}};
    {
        Widget_State* st = state(ui, e.id);
        e.scroll_y = st->scroll_y();
        e.scroll_target = st->scroll_target();
        e.scroll_x = st->scroll_x();
        // A fresh state reads 0, which would be a real column: none yet.
        e.desired_x = (st->flags & kWsInit3) ? st->desired_x() : -1.0f;
        e.caret = st->caret();
        e.anchor = st->anchor();
        e.mode = st->click_mode();
        e.click_anchor = st->click_anchor();
    }
    e.font = th.font(5);
    // At least 1, because row_at() and the page size divide by it.
    e.row_h = std::max(ui_line_height(ui, e.font) + 2, 1.0f);
    if (source.line_numbers) {
        char digits[24];
        // The gutter is sized for the highest line number, so it widens when the count gains a
        // digit. An empty source still gets room for one line.
        i64 lines = std::max<i64>(source.line_count(source.user_data), 1);
        e.gutter = ui_text_width(ui, th.font(2), int_text(digits, lines)) + 22;
    }
    // For a width of 500 at x 0 with a gutter of 40, text starts at 48, has 444 to show in and
    // wraps at 436. The wrap width never falls below 20, however narrow the editor is.
    e.text_x = r.x + e.gutter + 8;
    e.text_y = r.y + 6;
    e.text_w = r.w - e.gutter - 16;
    e.visible_h = r.h - 12;
    e.wrap_w = std::max(e.text_w - 8, 20.0f);
    e.layout = _layout(ui, e.src, e.font, e.row_h, e.wrap_w, e.temp);
    if (e.layout.wrap) e.scroll_x = 0;
    // The text may have become shorter since the last call, and a caller may have written the
    // caret itself.
    e.caret = std::clamp<i64>(e.caret, 0, e.length());
    e.anchor = std::clamp<i64>(e.anchor, 0, e.length());
    // Taken after the clamp, so a caret changed between calls does not scroll the view by itself.
    const i64 caret_before = e.caret;

    f32 dragged = e.scroll_y;
    bool bar_holds = scrollbar_input(ui, e.id, r, dragged, e.content_height() + 12);
    // A bar drag sets both values, so the view follows at once instead of easing behind the thumb.
    if (dragged != e.scroll_y) e.scroll_y = e.scroll_target = dragged;
    if (!bar_holds) pointer(e, r);
    if (ui.wheel.dy != 0 && mouse_in(ui, r)) e.scroll_target += 3 * e.row_h * ui.wheel.dy;
    // Tested after pointer(), which may have claimed the focus, so a click and the typing with it
    // work in one call.
    if (ui.focus == e.id) keyboard(e);

    // Input may have left the layout out of date, and content_height() reads it without
    // refreshing.
    e.fresh_layout();
    e.caret = std::clamp<i64>(e.caret, 0, e.length());
    e.anchor = std::clamp<i64>(e.anchor, 0, e.length());
    const bool focused = ui.focus == e.id;
    const bool dragging = ui.active == e.id && ui.mouse_down[0];
    // A drag scrolls by itself in pointer(). Scrolling with the wheel leaves the caret alone, so
    // the view is not pulled back to it.
    if (focused && !dragging && (e.changed || e.caret != caret_before)) keep_caret_in_view(e);
    if (e.layout.wrap) e.scroll_x = 0;

    e.scroll_target = std::clamp(e.scroll_target, 0.0f, std::max(e.content_height() - e.visible_h, 0.0f));
    // Covers a share of the distance that grows with the frame time: at 60 frames a second 0.4 of
    // it, so 100 pixels leave 60, then 36. From 1/24 second on it arrives in one step. Below half
    // a pixel it snaps, which ends the animation.
    e.scroll_y += (e.scroll_target - e.scroll_y) * std::min(ui.dt * 24, 1.0f);
    if (std::fabs(e.scroll_target - e.scroll_y) < 0.5f) {
        e.scroll_y = e.scroll_target;
    } else {
        ui.animating = true;
    }

    // The focus fade lives in a second state under a derived id, apart from the editor's own
    // values.
    Widget_State* fs = state(ui, id_mix(e.id, 1));
    ease(ui, fs->value(), fs->flags, kWsInit0, focused ? 1.0f : 0.0f, 20);
    const f32 focus_value = fs->value();
    draw(e, r, placeholder, focused, focus_value);

    Widget_State* st = state(ui, e.id);
    st->scroll_y() = e.scroll_y;
    st->scroll_target() = e.scroll_target;
    st->scroll_x() = e.scroll_x;
    st->desired_x() = e.desired_x;
    // Marks desired_x as stored, so the next call reads it instead of assuming that no column is
    // held.
    st->flags |= kWsInit3;
    st->caret() = e.caret;
    st->anchor() = e.anchor;
    st->click_mode() = e.mode;
    st->click_anchor() = e.click_anchor;
    return Editor_Result{e.changed, e.caret, focused};
}

}  // namespace brenvik
