// The three panes of a text conflict: the frame's layout that inserts space
// into the result so that every region lines up with the same region on both
// sides, the read-only OURS and THEIRS panes with their tick boxes, the
// connector bands with their take buttons, and the result editor's source.
#include "app/resolve/merge_panes.h"

#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "app/resolve/merge_view.h"
#include "app/tab.h"
#include "app/views/long_line.h"
#include "editor/core/syntax/syntax.h"
#include "ui/editor.h"
#include "ui/overlay.h"
#include "ui/scroll.h"
#include "ui/widgets.h"

namespace brenvik {
namespace {

// _side_pane adds the same inset to its rows and _merge_panes to the layout's origin, so a row
// that lines up in the layout lines up on screen.
constexpr f32 kTextInset = 6;  // the result editor's text starts this far below its top
// The panes keep this far from the body's sides and bottom, so that each
// shows its whole frame, the outer ones included, inside the window.
constexpr f32 kPaneMargin = 8;
// A side pane's text starts this far right of the pane's left, past the
// line numbers, the tick boxes and the rule at 58.
constexpr f32 kSideTextX = 62;
constexpr f32 kSideRuleX = 58;
constexpr f32 kWheelStepX = 48;  // pixels per notch sideways

// Region colours by kind and pane (0 result, 1 ours, 2 theirs).
Color _scaled(Color c, f32 factor) { return alpha_times(c, factor); }

// The text source's callbacks receive only the document pointer, so the view is looked up through
// the app's current tab. Null comes back when that tab has no merge view or its view holds another
// document, and the callbacks must then return something neutral.
Merge_View* _view_of(void* user) {
    App* app = app_ptr;
    Merge_View* v = app && app->tab ? app->tab->merge : nullptr;
    return v && v->doc == user ? v : nullptr;
}

// The shared text source takes a non-const pointer; the cast lets layout and drawing code go on
// holding the document as const.
i64 _line_of(const Merge_Doc* doc, i64 offset) {
    return kMergeDocSource.line_of(const_cast<Merge_Doc*>(doc), offset);
}
i64 _line_start(const Merge_Doc* doc, i64 line) {
    return kMergeDocSource.line_start(const_cast<Merge_Doc*>(doc), line);
}

// Index in a region's picks of line `line` of `side`: ours lines come first.
i64 _pick_index(const Region& r, Side side, i64 line) {
    return side == Side::Ours ? line - r.ours_start : (r.ours_end - r.ours_start) + (line - r.theirs_start);
}

bool _ticked(const Region& r, Side side, i64 line) {
    i64 k = _pick_index(r, side, line);
    // The bounds are checked because picks may hold fewer entries than the region has lines; a
    // line without an entry counts as unticked.
    return k >= 0 && k < i64(r.picks.size()) && r.picks[usize(k)];
}

// The first region whose range on `side` reaches line `line` (an empty range
// counts at its position).
usize _first_region_at(const Merge_Doc* doc, Side side, i64 line) {
    auto it = std::partition_point(doc->regions.begin(), doc->regions.end(),
                                   [&](const Region& r) { return _side_end(r, side) < line; });
    return usize(it - doc->regions.begin());
}

u64 _side_x_id(Ui_Context& ui, Side side) { return widget_id(ui, side == Side::Ours ? "ours-x" : "theirs-x"); }

// Shift+wheel and a horizontal wheel over a side pane move its text
// sideways; taken before the wheel scrolls the panes down.
void _side_wheel_x(Ui_Context& ui, Rect pane, Side side) {
    // This runs before the side panes are drawn, so the pane clamps the new offset in the same
    // frame. Nothing here limits how far it goes.
    if (!mouse_in(ui, pane)) return;
    f32 notches = ui.wheel.dx;
    if ((ui.mods & kModShift) && ui.wheel.dy != 0) {
        notches += ui.wheel.dy;
        // The vertical part is used up here; left in place it would also scroll the result editor
        // later in _merge_panes.
        ui.wheel.dy = 0;
    }
    if (notches != 0) state(ui, _side_x_id(ui, side))->offset() += notches * kWheelStepX;
}

// How far a line reaches: exact up to `reach`; past what a long line has
// measured, each byte is counted a character wide, so the view can scroll
// there, and scrolling there measures it.
f32 _side_line_bound(Line_Measure& m, std::string_view text, f32 reach) {
    if (text.size() <= kLongLineMin) return ui_text_width(m.ui, m.font, text);
    Long_Line& l = _long_line(m, text);
    _measure_to(m, l, text, reach, 0);
    if (l.measured) return l.xs.back();
    // The measured width up to the last measured position, plus one character width for each byte
    // after it. With 5000 of 20000 bytes measured, 15000 widths are added.
    return l.xs.back() + f32(text.size() - l.starts.back()) * m.char_w;
}

// One line of a side pane from x `tx` (scrolled) in the text clip: a long
// line is cut to the part in view and coloured as the whole line is.
void _side_text(App& app, Line_Measure& m, Rect clip, std::string_view line, f32 tx, f32 y, Lang lang) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    Long_Line* l = line.size() > kLongLineMin ? &_long_line(m, line) : nullptr;
    // The clip's edges are turned into distances from the line's own start. With the clip at x 59
    // and the text starting at -438, the cut begins 497 pixels into the line.
    const Line_Cut cut = _line_cut(m, line, l, clip.x - tx, clip.x + clip.w - tx);
    if (cut.end <= cut.start) return;
    const std::string_view shown = line.substr(cut.start, cut.end - cut.start);
    std::span<const Color_Span> runs;
    // A short line is coloured from its own text. A long one is coloured only over the cut, from
    // the syntax kept for the whole line; with no language the runs stay empty and the default
    // text colour is used.
    if (!l) {
        runs = code_line_runs(th, lang, line, m.temp);
    } else if (lang != Lang::None) {
        runs = code_runs(th, _long_syntax(m, *l, line, lang, cut.start, cut.end), cut.start, cut.end, m.temp);
    }
    set_font(ui.list, th.font_mono);
    // The cut's x puts the visible part back where it stands in the full line, so the text does
    // not jump as the cut moves.
    text_spans(ui.list, shown, runs, tx + cut.x, y, th.syntax[0]);
}

void _tick_box(Ui_Context& ui, Rect box, bool ticked, bool hovered, Color side_colour, f32 opacity) {
    const Theme& th = *ui.theme;
    if (ticked) {
        fill_round_rect(ui.list, alpha_times(side_colour, opacity), box, 3);
        // The points are fixed offsets for a 14 by 14 box, the size _side_pane passes; a box of
        // another size would need them scaled.
        const Point mark[] = {{box.x + 3.25f, box.y + 7.375f}, {box.x + 5.875f, box.y + 10}, {box.x + 10.75f, box.y + 4.375f}};
        polyline(ui.list, alpha_times(th.on_accent, opacity), 1.61f, false, mark);
    } else {
        fill_round_rect(ui.list, alpha_times(th.input_background, opacity), box, 3);
        stroke_round_rect(ui.list, alpha_times(hovered ? side_colour : th.input_border, opacity), box, 3, 1);
    }
}

// A click on line `line` of conflict `index` on `side`: ticks or unticks it,
// or the range from the anchor with Shift.
void _tick(Ui_Context& ui, Merge_View& v, i64 index, Side side, i64 line) {
    const Region& r = v.doc->regions[usize(index)];
    i64 lo = line, hi = line;
    // The anchor only counts within the same conflict and side, since line numbers from elsewhere
    // would make a meaningless range. Otherwise Shift+click acts as a plain click.
    if ((ui.mods & kModShift) && v.anchor_line >= 0 && v.anchor_region == index && v.anchor_side == side) {
        lo = std::min(line, v.anchor_line);
        hi = std::max(line, v.anchor_line);
    }
    doc_pick_lines(v.doc, index, side, lo, hi, !_ticked(r, side, line));
    v.anchor_region = index;
    v.anchor_side = side;
    // The anchor moves on a Shift+click too, so the next range starts from the line clicked last.
    v.anchor_line = line;
    v.current = index;
}

}  // namespace

// ---- layout -------------------------------------------------------------------------

f32 _merge_line_height(const Ui_Context& ui) { return ui_line_height(ui, ui.theme->font_mono) + 2; }

i64 _side_start(const Region& r, Side side) {
    return side == Side::Ours ? r.ours_start : side == Side::Theirs ? r.theirs_start : r.base_start;
}

i64 _side_end(const Region& r, Side side) {
    return side == Side::Ours ? r.ours_end : side == Side::Theirs ? r.theirs_end : r.base_end;
}

// Walks the regions in output order while `sum` adds up the space inserted so far, which turns a
// line number into a y in the padded result. It makes one block per region under the same index;
// _side_scroll and _connector rely on that. Without a document the layout has no blocks.
Merge_Layout _merge_layout(const Merge_View& view, f32 line_height, std::pmr::memory_resource* mem) {
    Merge_Layout l(mem);
    l.line_height = line_height;
    const Merge_Doc* doc = view.doc;
    if (!doc) return l;
    l.spacers.reserve(16);
    l.blocks.reserve(doc->regions.size());
    const usize n = doc->regions.size();
    f32 sum = 0;
    for (usize i = 0; i < n; ++i) {
        const Region& r = doc->regions[i];
        i64 a = _line_of(doc, r.output_start);
        i64 e = r.output_end > r.output_start ? _line_of(doc, r.output_end - 1) + 1 : a;
        f32 top = f32(a) * line_height + sum;
        f32 d = f32(std::max(r.ours_end - r.ours_start, r.theirs_end - r.theirs_start)) * line_height;
        if (r.resolution == Resolution::Unresolved) {
            const f32 below_rows = view.open_hint_top - 32;  // rows of chips beyond the first
            f32 f = std::max(d, 30 + line_height + 4 + view.open_extra);
            if (i < view.suggestions.size() && view.suggestions[i].state == Ai_Suggestion_State::Ready)
                f = std::max(f, f32(view.suggestions[i].line_count) * line_height + 70 + below_rows);
            l.spacers.push_back(Text_Spacer{a, f});
            sum += f;
            l.blocks.push_back(Merge_Block{top, top + f, 0, 0});
            continue;
        }
        f32 bar = 0;
        // A spacer goes above a whole line. If the output starts in the middle of a line, a bar
        // there would also push down the previous region's text, so none is inserted.
        if (r.kind == Hunk_Kind::Conflict && _line_start(doc, a) == r.output_start) {
            bar = kResolutionBar + kResolutionBarRow * f32(view.bar_rows_extra[usize(r.resolution)]);
            l.spacers.push_back(Text_Spacer{a, bar});
            sum += bar;
        }
        f32 text = f32(e - a) * line_height;
        // The padding that brings a short output up to the taller side: at line height 20, two
        // output lines against five side lines leave 60 pixels.
        f32 j = std::max(d - text, 0.0f);
        // When the next region starts on this region's last line, a spacer at e would split the
        // two and could come ahead of a spacer with a lower line number, breaking the ascending
        // order _doc_line_y depends on.
        bool next_before = i + 1 < n && _line_of(doc, doc->regions[i + 1].output_start) < e;
        if (j > 0 && e > a && !next_before) {
            l.spacers.push_back(Text_Spacer{e, j});
            sum += j;
        } else {
            // Cleared so that the block's bottom counts only space that was really inserted;
            // otherwise the blocks after it would not meet this one.
            j = 0;
        }
        l.blocks.push_back(Merge_Block{top, top + bar + text + j, bar, text});
    }
    return l;
}

// A colour with zero alpha means nothing is drawn: _side_pane and _connector skip such regions, so
// a change made on one side leaves no mark in the other side's pane.
Color _region_color(const Theme& th, const Region& r, int pane) {
    switch (r.kind) {
        case Hunk_Kind::Ours_Changed: return pane == 2 ? Color{} : _scaled(th.ours, 0.16f);
        case Hunk_Kind::Theirs_Changed: return pane == 1 ? Color{} : _scaled(th.theirs, 0.16f);
        case Hunk_Kind::Both_Same: return _scaled(th.success, 0.1f);
        case Hunk_Kind::Conflict:
            return r.resolution == Resolution::Unresolved ? _scaled(th.conflict, 0.2f) : _scaled(th.success, 0.14f);
        case Hunk_Kind::Unchanged: break;
    }
    return Color{};
}

// Measured from the highest line number, so the gutter grows with the digit count. A missing or
// empty document is treated as having one line.
f32 _gutter_width(const Ui_Context& ui, const Merge_Doc* doc) {
    char digits[24];
    i64 lines = doc ? std::max<i64>(kMergeDocSource.line_count(const_cast<Merge_Doc*>(doc)), 1) : 1;
    return ui_text_width(ui, ui.theme->font_small, int_text(digits, lines)) + 22;
}

i64 _empty_conflict_at(const Merge_Doc* doc, i64 offset) {
    if (!doc) return -1;
    for (usize i = 0; i < doc->regions.size(); ++i) {
        const Region& r = doc->regions[i];
        // The regions are in output order, so none after this one can start at the offset. If
        // several empty conflicts share an offset, the first is returned.
        if (r.output_start > offset) break;
        if (r.kind == Hunk_Kind::Conflict && r.resolution == Resolution::Unresolved && r.output_start == r.output_end &&
            r.output_start == offset)
            return i64(i);
    }
    return -1;
}

// ---- the result editor's state --------------------------------------------------------

namespace {
// _merge_panes draws the editor under this same id, so the helpers below read and move the
// editor's own caret and scroll rather than a copy.
Widget_State* _result_state(App& app) { return state(app.ui, widget_id(app.ui, kMergeResultId)); }
}  // namespace

i64 _result_caret(App& app) { return _result_state(app)->caret(); }

bool _result_focused(App& app) { return app.ui.focus != 0 && app.ui.focus == widget_id(app.ui, kMergeResultId); }

f32 _result_scroll(App& app) { return _result_state(app)->scroll_y(); }

void _result_scroll_by(App& app, f32 delta) {
    Widget_State* st = _result_state(app);
    // The delta is added to the target, not to the current position, so quick wheel steps add up
    // while the view is still moving. Only the top is bounded here.
    st->scroll_target() = std::max(st->scroll_target() + delta, 0.0f);
}

void _result_scroll_to(App& app, f32 target) { _result_state(app)->scroll_target() = std::max(target, 0.0f); }

void _result_put_caret(App& app, i64 offset) {
    Widget_State* st = _result_state(app);
    // The anchor goes along with the caret, so no selection is left stretching from the old place.
    st->caret() = st->anchor() = offset;
}

// ---- the result editor's text source ------------------------------------------------------

f32 _doc_line_y(void* user, i64 offset) {
    auto* doc = static_cast<Merge_Doc*>(user);
    Merge_View* v = _view_of(user);
    App* app = app_ptr;
    if (!v || !app) return 0;
    std::pmr::memory_resource* temp = app->temp.resource();
    // Built anew on each call, so the answer follows edits made earlier in the same frame.
    Merge_Layout l = _merge_layout(*v, _merge_line_height(app->ui), temp);
    // An empty conflict shares its offset with the text that follows it. The line's own y would be
    // below the block, so a place inside the block is returned instead.
    if (i64 k = _empty_conflict_at(doc, offset); k >= 0) return l.blocks[usize(k)].top + v->open_hint_top;
    i64 line = _line_of(doc, offset);
    f32 y = f32(line) * l.line_height;
    for (const Text_Spacer& s : l.spacers) {
        if (s.line > line) break;
        y += s.height;
    }
    return y;
}

Color _doc_line_color(void* user, i64 line) {
    auto* doc = static_cast<Merge_Doc*>(user);
    App* app = app_ptr;
    // The empty check also protects the back() call below, which needs at least one region.
    if (!doc || !app || doc->regions.empty()) return Color{};
    i64 start = _line_start(doc, line);
    // The region whose output holds the line's start; the last one when none.
    auto it = std::partition_point(doc->regions.begin(), doc->regions.end(),
                                   [&](const Region& r) { return r.output_end <= start; });
    const Region& r = it == doc->regions.end() ? doc->regions.back() : *it;
    return _region_color(app->theme, r, 0);
}

// The line index is not used: each line is coloured from its own text alone, with nothing carried
// over from the lines above.
std::span<const Color_Span> _doc_spans(void* user, i64, std::string_view text, std::pmr::memory_resource* temp) {
    Merge_View* v = _view_of(user);
    if (!v || !app_ptr) return {};
    return code_line_runs(app_ptr->theme, v->lang, text, temp);
}

Text_Source _doc_source(App& app, Merge_Doc* doc) {
    Text_Source s = doc_text_source(doc);
    s.line_background = _doc_line_color;
    s.line_spans = _doc_spans;
    s.offset_y = _doc_line_y;
    s.line_numbers = true;
    s.tab_inserts = true;
    s.read_only = false;
    s.wrap = false;
    // The caret's state is read each time the source is built, so the caret shows again once it
    // leaves the empty conflict or the conflict gets text.
    s.hide_caret = _result_focused(app) && _empty_conflict_at(doc, _result_caret(app)) >= 0;
    return s;
}

// ---- panes --------------------------------------------------------------------------------

void _pane_header(App& app, Rect r, std::string_view title, std::string_view subtitle, Color colour) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    if (r.h > 16) fill_rect(ui.list, r.x + 8, r.y + 9, 3, r.h - 16, colour);
    text_fit(ui, Rect{r.x + 18, r.y, 80, r.h}, title, colour, th.font_caption, Align::Left);
    if (!subtitle.empty()) {
        f32 x = r.x + 24 + ui_text_width(ui, th.font_caption, title);
        text_fit(ui, Rect{x, r.y, std::max(r.x + r.w - x, 0.0f), r.h}, subtitle, th.text_muted, th.font_small,
                 Align::Left);
    }
}

// Paints from the back forward: region colours, tick rows, numbers, text, rule, scrollbar and
// frame. `scroll` is in this side's own pixels, as _side_scroll returns it, and `lh` must not be
// zero. Presses on the tick boxes are handled while drawing, so a click can change the document
// partway through.
void _side_pane(App& app, Rect pane, Merge_View& v, Side side, f32 scroll, f32 lh) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const Merge_Doc* doc = v.doc;
    fill_round_rect(ui.list, th.panel, pane, th.radius);
    begin_clip(ui, Rect{pane.x + 1, pane.y + 1, pane.w - 2, pane.h - 2});
    const Doc_Side& s = doc->sides[usize(side)];
    const i64 lines = i64(s.lines.size());
    const i64 first = std::max<i64>(i64(std::floor(scroll / lh)) - 1, 0);
    const i64 last = std::min<i64>(lines, i64(std::floor((scroll + pane.h) / lh)) + 2);
    auto line_y = [&](i64 i) { return f32(i) * lh + pane.y + kTextInset - scroll; };
    const int pane_index = side == Side::Ours ? 1 : 2;
    const Color side_colour = side == Side::Ours ? th.ours : th.theirs;

    // Region backgrounds.
    for (usize k = _first_region_at(doc, side, first); k < doc->regions.size(); ++k) {
        const Region& r = doc->regions[k];
        i64 a = _side_start(r, side), b = _side_end(r, side);
        if (a > last) break;
        Color c = _region_color(th, r, pane_index);
        if (c.a <= 0) continue;
        // A region with no lines on this side gets a thin mark between two rows, showing where the
        // other side's lines would go.
        if (a == b)
            fill_rect(ui.list, pane.x, line_y(a) - 1, pane.w, 2, c);
        else
            fill_rect(ui.list, pane.x, line_y(a), pane.w, f32(b - a) * lh, c);
    }

    // Tick boxes of the conflicts' lines.
    const std::string_view pick_id = side == Side::Ours ? "pick-ours" : "pick-theirs";
    const u64 pick_base = widget_id(ui, pick_id);
    for (usize k = _first_region_at(doc, side, first); k < doc->regions.size(); ++k) {
        const Region& r = doc->regions[k];
        i64 a = _side_start(r, side), b = _side_end(r, side);
        if (a > last) break;
        if (r.kind != Hunk_Kind::Conflict) continue;
        // For these two resolutions the result does not come from picked lines, so the boxes are
        // dimmed and only hovered, with a tooltip saying to reset first.
        const bool locked = r.resolution == Resolution::Base || r.resolution == Resolution::Custom;
        for (i64 i = std::max(a, first); i < std::min(b, last); ++i) {
            const f32 y = line_y(i);
            const bool ticked = _ticked(r, side, i);
            if (ticked) fill_rect(ui.list, pane.x, y, pane.w, lh, alpha_times(side_colour, 0.22f));
            // A line number occurs once per side and each side has its own base, so the ids stay
            // distinct without the region index.
            const u64 id = id_mix(pick_base, u64(i));
            const Rect hit{pane.x, y, 56, lh};
            bool hovered = false;
            if (locked) {
                hovered = hover(ui, id, hit);
                if (hovered)
                    set_tooltip(ui, id, r.resolution == Resolution::Base
                                            ? "Resolved to Base: Reset the conflict to pick lines"
                                            : "Edited by hand: Reset the conflict to pick lines");
            } else {
                Press p = press_handling(ui, id, hit);
                hovered = p.hot;
                if (hovered) set_tooltip(ui, id, "Shift+click to tick a range");
                if (p.clicked) {
                    _tick(ui, v, i64(k), side, i);
                    // The region colours above were already painted from the state before the
                    // click, so another frame is needed.
                    ui.redraw = true;
                }
            }
            _tick_box(ui, Rect{pane.x + 7, y + (lh - 14) / 2, 14, 14}, ticked, hovered && !locked, side_colour,
                      locked ? 0.35f : 1.0f);
        }
    }

    // Line numbers, then the texts under a clip of their own that keeps
    // them off the numbers and tick boxes, scrolled sideways as far as the
    // widest line in view reaches.
    char digits[24];
    for (i64 i = first; i < last; ++i)
        text_fit(ui, Rect{pane.x, line_y(i), 54, lh}, int_text(digits, i + 1), th.text_muted, th.font_small,
                 Align::Right);
    const Rect text_clip{pane.x + kSideRuleX + 1, pane.y + 1, std::max(pane.w - kSideRuleX - 2, 0.0f),
                         std::max(pane.h - 2, 0.0f)};
    const f32 text_w = std::max(pane.w - kSideTextX - 1, 0.0f);
    Line_Measure m{ui, th.font_mono, app.temp.resource(), code_char_width(ui, th.font_mono),
                   u64(v.doc_id)};
    const u64 x_id = _side_x_id(ui, side);
    // Only the lower bound can be applied yet; the upper one depends on the content width, which
    // in turn is measured only as far as this offset reaches.
    f32 scroll_x = std::max(state(ui, x_id)->offset(), 0.0f);
    f32 content = 0;
    for (i64 i = first; i < last; ++i)
        content = std::max(content, _side_line_bound(m, s.lines[usize(i)], scroll_x + text_w));
    // The width comes from the rows in view, so the sideways range can change while scrolling
    // down. Four characters of room are left after the widest line.
    content += 4 * m.char_w;
    const bool sideways = content > text_w + 0.5f && pane.h > 2 * kScrollbarBand;
    const Rect bar_rect{text_clip.x, pane.y, text_clip.w, std::max(pane.h - 1, 0.0f)};
    if (sideways) scrollbar_x_input(ui, x_id, bar_rect, scroll_x, content);
    // With content 900 and room for 600 the offset stays within 0 to 300; when everything fits it
    // returns to 0. This also pulls back whatever the wheel added past the end.
    scroll_x = std::clamp(scroll_x, 0.0f, std::max(content - text_w, 0.0f));
    Widget_State* xs = state(ui, x_id);
    xs->offset() = xs->target() = scroll_x;

    // _side_text sets the font itself, so the previous one is kept here and restored after the
    // loop.
    u8 saved = set_font(ui.list, th.font_mono);
    begin_clip(ui, text_clip);
    for (i64 i = first; i < last; ++i) {
        std::string_view line = s.lines[usize(i)];
        // Rows are two pixels taller than the font's line height, so one pixel down centres the
        // text.
        if (!line.empty()) _side_text(app, m, text_clip, line, pane.x + kSideTextX - scroll_x, line_y(i) + 1, v.lang);
    }
    end_clip(ui);
    set_font(ui.list, saved);
    fill_rect(ui.list, pane.x + kSideRuleX, pane.y, 1, pane.h, th.border);
    if (sideways) scrollbar_x(ui, x_id, bar_rect, scroll_x, content);
    end_clip(ui);
    // Framed as the result editor is, so the three panes read as a set.
    if (pane.w > 0 && pane.h > 0)
        stroke_round_rect(ui.list, th.border_strong, pane, std::min(th.radius, std::min(pane.w, pane.h) / 2), 1);
}

f32 _side_scroll(const Merge_View& v, const Merge_Layout& l, Side side) {
    if (!v.doc || l.blocks.empty()) return 0;
    usize k = usize(std::partition_point(l.blocks.begin(), l.blocks.end(),
                                         [&](const Merge_Block& b) { return b.bottom <= l.scroll; }) -
                    l.blocks.begin());
    // Past the last block the last one is used, and the clamp below holds the side at that
    // region's end.
    if (k >= l.blocks.size()) k = l.blocks.size() - 1;
    const Merge_Block& b = l.blocks[k];
    // The least height of 1 avoids dividing by zero for a block that takes up no space.
    f32 t = std::clamp((l.scroll - b.top) / std::max(b.bottom - b.top, 1.0f), 0.0f, 1.0f);
    const Region& r = v.doc->regions[k];
    f32 a = f32(_side_start(r, side)), e = f32(_side_end(r, side));
    return (a + (e - a) * t) * l.line_height;
}

// Joins each changed region's range in a side pane to its block in the result with a curved band,
// and puts a take button on conflicts. `left_of_result` tells which edge of the strip touches the
// side pane. `side_scroll` must be the value that pane was drawn with, or the bands miss its rows.
void _connector(App& app, Rect r, Merge_View& v, Side side, f32 side_origin_y, f32 side_scroll, const Merge_Layout& l,
                bool left_of_result) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const Merge_Doc* doc = v.doc;
    const int pane_index = side == Side::Ours ? 1 : 2;
    const f32 lh = l.line_height;
    const f32 mid = r.x + r.w / 2;
    begin_clip(ui, r);
    for (usize k = 0; k < doc->regions.size(); ++k) {
        const Region& reg = doc->regions[k];
        if (reg.kind == Hunk_Kind::Unchanged) continue;
        if (reg.kind == Hunk_Kind::Ours_Changed && side != Side::Ours) continue;
        if (reg.kind == Hunk_Kind::Theirs_Changed && side != Side::Theirs) continue;
        const Merge_Block& b = l.blocks[k];
        f32 s0 = side_origin_y + f32(_side_start(reg, side)) * lh - side_scroll;
        f32 s1 = side_origin_y + f32(_side_end(reg, side)) * lh - side_scroll;
        // The band starts below the resolution bar, at the text. A block without text, such as an
        // unresolved conflict, is joined over its full height down to the bottom.
        f32 r0 = l.screen(b.top + b.bar);
        f32 r1 = b.text > 0 ? r0 + b.text : l.screen(b.bottom);
        if (std::max(s1, r1) < r.y - 20 || std::min(s0, r0) > r.y + r.h + 20) continue;
        Color c = _region_color(th, reg, pane_index);
        if (c.a <= 0) continue;
        c.a *= std::min(1.6f * c.a, 1.0f);
        const f32 side_mid = (s0 + s1) / 2;  // before the band gets its least height
        // An empty range would give an edge of no height; two pixels keep the band visible there.
        s1 = std::max(s1, s0 + 2);
        r1 = std::max(r1, r0 + 2);
        const f32 x0 = r.x, x1 = r.x + r.w;
        const f32 lt = left_of_result ? s0 : r0, lb = left_of_result ? s1 : r1;
        const f32 rt = left_of_result ? r0 : s0, rb = left_of_result ? r1 : s1;
        begin_shape(ui.list);
        move_to(ui.list, x0, lt);
        cubic_to(ui.list, mid, lt, mid, rt, x1, rt);
        line_to(ui.list, x1, rb);
        cubic_to(ui.list, mid, rb, mid, lb, x0, lb);
        close_path(ui.list);
        _end_shape(ui.list, Command_Kind::Fill_Path, c, 0);

        if (reg.kind != Hunk_Kind::Conflict) continue;
        // The button stands next to its own side pane, 4 pixels in from the strip's edge: on the
        // right that is 24 for the button plus 4, hence 28.
        Rect btn{side == Side::Ours ? r.x + 4 : r.x + r.w - 28, side_mid - 12, 24, 24};
        if (btn.y + 12 < r.y || btn.y + 12 > r.y + r.h) continue;  // its line range is out of sight
        fill_round_rect(ui.list, th.panel, btn, 6);
        bool ours = side == Side::Ours;
        if (icon_button(ui, ours ? Icon::Arrow_Right : Icon::Arrow_Left, btn, ours ? "Take ours" : "Take theirs",
                        ours ? th.ours : th.theirs, true, u64(k))) {
            // The remaining bands of this frame are still drawn from the layout made before the
            // click; the redraw lines them up with the new result.
            doc_resolve(v.doc, i64(k), ours ? Resolution::Ours : Resolution::Theirs);
            v.current = i64(k);
            ui.redraw = true;
        }
    }
    end_clip(ui);
}

// Runs one frame in a fixed order: sizes and layout, wheel, side panes, result editor, controls
// over it, then connectors. Each step uses what the earlier ones settled, and the document may
// change in several of them, so the layout is rebuilt where later drawing needs it.
void _merge_panes(App& app, Rect outer, Merge_View& v) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const Rect body{outer.x + kPaneMargin, outer.y, std::max(outer.w - 2 * kPaneMargin, 0.0f),
                    std::max(outer.h - kPaneMargin, 0.0f)};
    // The 88 is for the two connector strips of 44. A body 1288 wide gives three panes of 400.
    const f32 p = std::max((body.w - 88) / 3, 0.0f);
    const f32 lh = _merge_line_height(ui);
    const f32 y = body.y + 28, h = std::max(body.h - 28, 0.0f);
    _pane_header(app, Rect{body.x, body.y, p, 28}, "OURS", "(HEAD)", th.ours);
    _pane_header(app, Rect{body.x + p + 44, body.y, p, 28}, "RESULT", "", th.text);
    _pane_header(app, Rect{body.x + 2 * p + 88, body.y, p, 28}, "THEIRS", "(incoming)", th.theirs);
    const Rect ours{body.x, y, p, h};
    const Rect left{body.x + p, y, 44, h};
    const Rect result{body.x + p + 44, y, p, h};
    const Rect right{body.x + 2 * p + 44, y, 44, h};
    const Rect theirs{body.x + 2 * p + 88, y, p, h};
    const i64 change_before = v.doc->change_counter;

    std::pmr::memory_resource* temp = app.temp.resource();
    // Both calls take the result's width and must come before the layout, which reads bar rows and
    // open block sizes from the view.
    _resolution_bar_rows(app, result.w, v);
    _open_block_size(app, result.w, v);
    Merge_Layout l = _merge_layout(v, lh, temp);
    l.origin_y = result.y + kTextInset;
    l.scroll = _result_scroll(app);

    // The controls over the result take presses before the editor does: the
    // places they took them last frame, moved with the scroll since, block
    // the editor while it is drawn. (Drawn after it, they cannot go first.)
    const bool over_band = mouse_in(ui, Rect{body.x, y, body.w, h});
    const usize blocked_from = ui.overlay_rects.size();
    // The stored places count only if they are from the frame just before; older ones could block
    // the editor where no control stands any more.
    if (v.control_frame + 1 == ui.frame) {
        // The stored shift is origin minus scroll at the time of recording. If it was 50 and is
        // now 30, the rectangles move up by 20 with the text.
        const f32 dy = l.origin_y - l.scroll - v.control_shift;
        for (Rect c : v.control_rects) {
            c.y += dy;
            c = rect_intersect(c, result);
            if (!rect_empty(c)) ui.overlay_rects.push_back(c);
        }
    }

    // The wheel over the band but off the editor (a control counts as off)
    // scrolls the editor, which the sides follow; over the editor it scrolls
    // itself.
    _side_wheel_x(ui, ours, Side::Ours);
    _side_wheel_x(ui, theirs, Side::Theirs);
    if (ui.wheel.dy != 0 && over_band && !mouse_in(ui, result)) _result_scroll_by(app, ui.wheel.dy * 3 * lh);

    // Taken once, before the editor can scroll, and passed to the connectors as well, so that the
    // bands meet the side rows as drawn in this frame.
    const f32 ours_scroll = _side_scroll(v, l, Side::Ours);
    const f32 theirs_scroll = _side_scroll(v, l, Side::Theirs);
    if (p > 0 && h > 0) {
        _side_pane(app, ours, v, Side::Ours, ours_scroll, lh);
        _side_pane(app, theirs, v, Side::Theirs, theirs_scroll, lh);
    }

    Text_Source source = _doc_source(app, v.doc);
    // The source only points at the layout's spacers, so `l` must not be replaced until editor()
    // has returned.
    source.spacers = {l.spacers.data(), l.spacers.size()};
    Editor_Result er = editor(ui, kMergeResultId, result, source, "");
    // Drops just the rectangles added above, so they do not block the controls themselves, and
    // keeps those that were there before.
    ui.overlay_rects.resize(blocked_from);
    // Only a caret that moved picks the current conflict; otherwise a resting caret would undo, in
    // the next frame, a choice made by a button or tick box.
    if (er.focused && er.caret != v.last_caret) {
        if (i64 k = doc_conflict_at(v.doc, er.caret); k >= 0) v.current = k;
    }
    // Without focus the stored caret is -1, so coming back to the editor counts as a move even at
    // the same offset.
    v.last_caret = er.focused ? er.caret : -1;

    // Edits change the layout; the controls draw against this frame's.
    if (er.changed) l = _merge_layout(v, lh, temp);
    l.origin_y = result.y + kTextInset;
    // Read again because the editor may have scrolled while handling its input.
    l.scroll = _result_scroll(app);
    begin_clip(ui, Rect{result.x + 1, result.y + 1, result.w - 2, result.h - 2});
    _conflict_controls(app, result, v, l);
    end_clip(ui);
    // The counter is compared with its value at the start of the frame, so this covers changes by
    // tick boxes, the editor and the controls alike.
    if (v.doc->change_counter != change_before) l = _merge_layout(v, lh, temp);
    l.origin_y = result.y + kTextInset;
    _connector(app, left, v, Side::Ours, ours.y + kTextInset, ours_scroll, l, true);
    _connector(app, right, v, Side::Theirs, theirs.y + kTextInset, theirs_scroll, l, false);
    // The side panes were drawn before later changes, and a take button acts during the
    // connectors, so one more frame brings the panes back in step.
    if (v.doc->change_counter != change_before) ui.redraw = true;
}

}  // namespace brenvik
