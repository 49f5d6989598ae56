// Virtual lists, scrollbar and splitter. Scroll offsets ease toward a target;
// a scrollbar drag moves the content without animation.
#include "ui/scroll.h"

#include <algorithm>
#include <cmath>

namespace brenvik {

namespace {

// Mixed into the owner's id by exclusive or, so that a view's vertical and sideways bars each get
// their own press, grab and fade state.
constexpr u64 kScrollbarIdBits = 0x5c5c;
constexpr u64 kScrollbarXIdBits = 0x5858;

// The scrollbar's press and drag, and (`draw`) its thumb: along the right
// edge of `r` (vertical), or along its bottom edge.
bool _scrollbar(Ui_Context& ui, u64 owner_id, Rect r, f32& offset, f32 content, bool draw, bool vertical);

// Compares before converting, because casting a float beyond the integer range is undefined. The
// result lies in [0, count], which suits a one-past-the-end bound as well as a first row.
i64 clamp_row(f64 v, i64 count) {
    if (!(v > 0)) return 0;  // NaN too
    if (v >= f64(count)) return count;
    return static_cast<i64>(v);
}

}  // namespace

// Settles this frame's offset before any row is drawn: wheel input moves the target, a scrollbar
// drag overrides it, and the glide closes the rest. A zero or negative count or row height gives
// an empty row range, but the clip is pushed all the same, so end_list must follow in every case.
List begin_list(Ui_Context& ui, std::string_view id_text, Rect viewport, i64 count, f32 row_height) {
    List list;
    list.id = widget_id(ui, id_text);
    list.rect = viewport;
    list.count = std::max<i64>(count, 0);
    list.row_height = row_height > 0 ? row_height : 0;
    list.content_height = static_cast<f32>(f64(list.count) * f64(list.row_height));
    f32 max_scroll = std::max(list.content_height - viewport.h, 0.0f);

    Widget_State* st = state(ui, list.id);
    f32 shown = st->offset();
    f32 target = st->target();
    if (ui.wheel.dy != 0 && mouse_in(ui, viewport)) target += ui.wheel.dy * list.row_height * 3;
    // Both values are limited again each frame, so a list that lost rows or a viewport that grew
    // does not stay scrolled past the end.
    target = std::clamp(target, 0.0f, max_scroll);

    shown = std::clamp(shown, 0.0f, max_scroll);
    f32 dragged = shown;
    scrollbar_input(ui, list.id, viewport, dragged, list.content_height);
    if (dragged != shown) {
        shown = dragged;
        // The target follows the drag; otherwise the next frame would glide back to where the
        // wheel had left it.
        target = dragged;
    } else {
        // The share of the distance covered grows with the frame time and is capped at 1, so a
        // slow frame lands on the target instead of overshooting. Within half a pixel the offset
        // snaps and the glide ends.
        shown += (target - shown) * std::min(ui.dt * 22.0f, 1.0f);
        if (std::fabs(target - shown) >= 0.5f) {
            ui.animating = true;
        } else {
            shown = target;
        }
    }
    list.offset = std::clamp(shown, 0.0f, max_scroll);

    st = state(ui, list.id);  // the scrollbar's state may have moved the record
    st->offset() = list.offset;
    st->target() = target;
    st->content_height() = list.content_height;

    begin_clip(ui, viewport);
    if (list.row_height > 0) {
        f64 rh = list.row_height;
        // With offset 50, rows of 20 and a viewport of 100, first is 2 (50 / 20 = 2.5) and end is
        // 8 (150 / 20 = 7.5, plus one). Rows 2 and 7 are cut by the clip.
        list.first = clamp_row(std::trunc(f64(list.offset) / rh), list.count);
        list.end = clamp_row(std::trunc((f64(list.offset) + viewport.h) / rh) + 1, list.count);
    }
    return list;
}

void end_list(Ui_Context& ui, const List& list) {
    end_clip(ui);
    // A copy, because begin_list has already taken the bar's input for this frame; what the bar
    // writes here is dropped.
    f32 offset = list.offset;
    scrollbar(ui, list.id, list.rect, offset, list.content_height);
}

Rect list_row_rect(const List& list, i64 i) {
    // An f32 cannot hold every whole number above 16777216, so the large products are subtracted
    // in f64 and only the small difference is narrowed.
    f64 y = f64(list.rect.y) + f64(i) * f64(list.row_height) - f64(list.offset);
    return Rect{list.rect.x, static_cast<f32>(y), list.rect.w, list.row_height};
}

bool scrollbar(Ui_Context& ui, u64 owner_id, Rect r, f32& offset, f32 content_height) {
    return _scrollbar(ui, owner_id, r, offset, content_height, true, true);
}

bool scrollbar_input(Ui_Context& ui, u64 owner_id, Rect r, f32& offset, f32 content_height) {
    return _scrollbar(ui, owner_id, r, offset, content_height, false, true);
}

bool scrollbar_x(Ui_Context& ui, u64 owner_id, Rect r, f32& offset, f32 content_width) {
    return _scrollbar(ui, owner_id, r, offset, content_width, true, false);
}

bool scrollbar_x_input(Ui_Context& ui, u64 owner_id, Rect r, f32& offset, f32 content_width) {
    return _scrollbar(ui, owner_id, r, offset, content_width, false, false);
}

namespace {

// Written once for the vertical bar; the horizontal one is the same with
// x and y swapped. `along` and `across` pick a point's coordinates.
bool _scrollbar(Ui_Context& ui, u64 owner_id, Rect r, f32& offset, f32 content, bool draw, bool vertical) {
    const f32 H = vertical ? r.h : r.w, C = content;
    // Content that fits has no bar. The test also keeps C - H above zero for the divisions below.
    if (!(C > H + 0.5f)) return false;
    const Theme& th = *ui.theme;
    // The viewport with the bar's axis as "y": its start along the axis, and
    // the far edge across it, where the bar sits.
    const f32 start = vertical ? r.y : r.x;
    const f32 edge = vertical ? r.x + r.w : r.y + r.h;
    auto along = [&](Point p) { return vertical ? p.y : p.x; };
    auto across = [&](Point p) { return vertical ? p.x : p.y; };
    auto rect = [&](f32 across_at, f32 along_at, f32 across_w, f32 along_w) {
        return vertical ? Rect{across_at, along_at, across_w, along_w} : Rect{along_at, across_at, along_w, across_w};
    };

    const Rect track = rect(edge - 10, start + 2, 8, H - 4);
    // For a view of 400 and content of 1600 the thumb is 400 / 1600 * 396 = 99 long and travels
    // 297. The minimum of 28 keeps it large enough to grab in very long content.
    f32 thumb_len = std::max(H / C * (H - 4), 28.0f);
    f32 travel = std::max((H - 4) - thumb_len, 0.0f);
    // Reads `offset` at each call, so the thumb drawn below already reflects a drag made above.
    auto thumb_top = [&] { return start + 2 + (offset / (C - H)) * travel; };

    u64 id = owner_id ^ (vertical ? kScrollbarIdBits : kScrollbarXIdBits);
    Press p = press_handling(ui, id, track);
    Widget_State* st = state(ui, id);
    if (p.pressed) {
        f32 top = thumb_top();
        const f32 a = along(ui.mouse), c = across(ui.mouse);
        // The grab strip has a fixed width, whatever width the fading thumb is drawn at.
        bool on_thumb = c >= edge - 10 + 1 && c <= edge - 10 + 7 && a >= top && a <= top + thumb_len;
        // Off the thumb the thumb jumps to centre on the pointer.
        st->grab() = on_thumb ? a - top : thumb_len / 2;
    }
    if (p.held) {
        // The inverse of thumb_top. In the example above 29.7 units of pointer movement scroll the
        // content by 120. The divisor is at least 1 for a view so short that the thumb has no
        // travel.
        f32 t = (along(ui.mouse) - st->grab() - (start + 2)) / std::max(travel, 1.0f) * (C - H);
        offset = std::clamp(t, 0.0f, C - H);
    }

    // The input pass leaves before the fade, which therefore advances only in the pass that draws.
    if (!draw) return p.pressed || p.held;
    bool near = mouse_in(ui, rect(edge - 16, start, 16, H));
    ease(ui, st->value(), st->flags, kWsInit0, p.held || near ? 1.0f : 0.45f, 10);
    f32 value = st->value();
    f32 thumb_w = value * 3 + 4;
    Rect thumb = rect(edge - 3 - thumb_w, thumb_top(), thumb_w, thumb_len);
    Color colour = p.held ? alpha_times(th.text_secondary, 0.8f) : alpha_times(th.text_muted, 0.4f * value + 0.35f);
    fill_round_rect(ui.list, colour, thumb, std::min(thumb_w, thumb_len) / 2);
    return p.pressed || p.held;
}

}  // namespace

// The minimum wins when both limits cannot be met: with min 100 and keep 200, a total of 500
// allows 100 to 300, while a total of 250 gives exactly 100.
f32 splitter_size(f32 size, f32 total, f32 min, f32 keep) {
    return std::min(std::max(size, min), std::max(total - keep, min));
}

bool splitter(Ui_Context& ui, std::string_view id_text, Rect d, bool vertical, f32& size, f32 origin, f32 total,
              f32 min, f32 keep) {
    u64 id = widget_id(ui, id_text);
    // The grab area reaches 3 units past the divider on both sides, so a thin line is still easy
    // to catch.
    Rect hit = vertical ? Rect{d.x - 3, d.y, d.w + 6, d.h} : Rect{d.x, d.y - 3, d.w, d.h + 6};
    Press p = press_handling(ui, id, hit);
    if (p.hot || p.held) ui.cursor = vertical ? Cursor_Kind::Size_WE : Cursor_Kind::Size_NS;

    if (p.held) size = splitter_size((vertical ? ui.mouse.x : ui.mouse.y) - origin, total, min, keep);

    Widget_State* st = state(ui, id);
    ease(ui, st->value(), st->flags, kWsInit0, p.hot || p.held ? 1.0f : 0.0f, 20);
    if (!rect_empty(d)) fill_rect_r(ui.list, d, color_mix(ui.theme->border, ui.theme->accent, 0.8f * st->value()));
    return p.held;
}

}  // namespace brenvik
