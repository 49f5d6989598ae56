// Buttons, icon buttons, check boxes, pills, avatars, segmented selector,
// spinner, progress bar, section headers and navigation rows. Every eased
// value lives in the widget's Widget_State; colours come from the Theme.
#include "ui/widgets.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/utf8.h"
#include "ui/overlay.h"

namespace brenvik {

namespace {

// Draws the toolkit's small widgets and, for the clickable ones, reports what the pointer did to
// them, all in one call per frame. A clickable widget goes from an id to press handling, then
// eases its stored values toward this frame's targets, paints into the current list and returns
// the outcome. Pills, avatars, the spinner and the progress bar only paint. Nothing is kept
// between frames except what sits in Widget_State under the id, so an id must stay the same from
// frame to frame. Paint order matters: backgrounds are added before the icons and text that lie on
// them.
constexpr u64 kButtonKind = 0x627574746f6e;      // "button"
constexpr u64 kIconButtonKind = 0x69636f6e6274;  // "iconbt"
constexpr Color kBlack{0, 0, 0, 1};
constexpr Color kWhite{1, 1, 1, 1};

// The badge digits of a toolbar button, "99+" above 99.
std::string_view badge_text(std::span<char> buf, i64 count) {
    // The digits point into `buf`, so the caller keeps it alive until the text is drawn. 99 gives
    // "99" and 100 gives "99+".
    return count > 99 ? std::string_view{"99+"} : int_text(buf, count);
}

void draw_badge(Ui_Context& ui, Rect r, i64 count, bool enabled) {
    const Theme& th = *ui.theme;
    char buf[16];
    std::string_view digits = badge_text(buf, count);
    // The 16 px minimum equals the badge's height, so a single narrow digit sits in a circle and
    // longer text stretches it into a pill.
    f32 bw = std::max(ui_text_width(ui, th.font_small, digits) + 8, 16.0f);
    // The badge starts 6 px right of the button's centre but is pulled left to stay 1 px inside
    // the right edge. With a 16 px badge, a 60 px button puts it at min(36, 43) = 36 and a 40 px
    // button at min(26, 23) = 23.
    Rect b{std::min(r.x + r.w / 2 + 6, r.x + r.w - bw - 1), r.y + 1, bw, 16};
    fill_round_rect(ui.list, enabled ? th.accent : alpha_times(th.accent, 0.45f), b, std::min(std::min(bw, 16.0f) / 2, 8.0f));
    text_fit(ui, b, digits, enabled ? th.on_accent : alpha_times(th.on_accent, 0.6f), th.font_small, Align::Center);
}

// Press handling of a widget that may be disabled (then inert) and offers a
// tooltip while hot.
Press press_with_tooltip(Ui_Context& ui, u64 id, Rect r, bool enabled, std::string_view tooltip) {
    // The all-false result makes the callers ease their hover and press values back to 0, so a
    // button disabled under the pointer fades out instead of freezing lit.
    if (!enabled) return Press{};
    Press p = press_handling(ui, id, r);
    if (p.hot && !tooltip.empty()) set_tooltip(ui, id, tooltip);
    return p;
}

// Code point at i and its byte length; a malformed byte reads as U+FFFD.
i32 decode_at(std::string_view s, usize i, usize& len) {
    len = utf8_char_len(s, i);
    u8 c = static_cast<u8>(s[i]);
    // A length of 1 with the high bit set is not ASCII and so cannot be a whole character.
    if (len == 1) return c < 0x80 ? i32(c) : 0xFFFD;
    // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. For C3 A9 that gives 3, then (3 << 6) | 0x29 = 0xE9, "é".
    i32 cp = c & (0x7F >> len);
    for (usize k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<u8>(s[i + k]) & 0x3F);
    return cp;
}

// 32-bit FNV-1a, relying on unsigned wraparound. The result depends on the bytes alone, so a name
// hashes the same in every run, which std::hash does not promise.
u32 fnv1a32(std::string_view s) {
    u32 h = 0x811c9dc5u;
    for (char c : s) {
        // The cast stops a signed char above 0x7F from being sign-extended into the upper bits.
        h ^= static_cast<u8>(c);
        h *= 16777619u;
    }
    return h;
}

// The shared look of nav_row and home_nav_row; returns nothing, draws all.
void draw_nav_row(Ui_Context& ui, Rect r, u64 id, bool hot, bool selected, Icon icon, std::string_view label,
                  f32 label_inset) {
    const Theme& th = *ui.theme;
    Widget_State* st = state(ui, id);
    // Selection holds the value at 1 too, so a row that loses the selection fades from the full
    // hover tint instead of dropping to bare background.
    ease(ui, st->value(), st->flags, kWsInit0, hot || selected ? 1.0f : 0.0f, 20);
    f32 v = st->value();
    Color icon_colour = th.text_secondary;
    u8 font = th.font_ui;
    if (selected) {
        fill_round_rect(ui.list, th.accent_tint, r, 7);
        icon_colour = th.accent;
        font = th.font_ui_semibold;
    } else if (v > 0) {
        fill_round_rect(ui.list, alpha_times(th.hover_tint, v), r, std::min(std::min(r.w, r.h) / 2, 7.0f));
    }
    draw_icon(ui, Rect{r.x + 8, r.y, 18, r.h}, icon, icon_colour, 15);
    // `label_inset` is the total width taken from the label: the 34 px before it plus whatever the
    // caller keeps free at the right.
    const f32 room = r.w - label_inset;
    // A narrow sidebar may not hold the selected label in its heavier weight;
    // the regular one is drawn then, rather than a cut label (the row's tint
    // and icon still say it is selected).
    if (font != th.font_ui && ui_text_width(ui, font, label) > room && ui_text_width(ui, th.font_ui, label) <= room)
        font = th.font_ui;
    text_fit(ui, Rect{r.x + 34, r.y, room, r.h}, label, th.text, font, Align::Left);
}

// The caption font sized from an avatar's diameter so that two of the widest
// capitals (and the initials themselves) fit inside it with a margin.
// Widths grow with the size, so one correction nearly always suffices; sizes
// go in quarter pixels, which keeps the sized fonts few. The capitals settle
// the size for nearly every name, so the initials are measured only in the
// font they fit: each new name costs one measure, not one per size tried.
u8 initials_font(const Ui_Context& ui, f32 diameter, std::string_view initials) {
    const Theme& th = *ui.theme;
    // The negated comparison also catches a NaN diameter.
    if (!ui.procs.font_sized || !(diameter > 0)) return th.font_caption;
    const f32 room = avatar_text_room(diameter);
    // Half the diameter is only a first guess; `shrink` lowers it and never raises it.
    f32 px = diameter * 0.5f;
    u8 font = ui_font_sized(ui, th.font_caption, px);
    auto shrink = [&](std::string_view also) {
        for (int step = 0; step < 8; ++step) {
            const f32 w = std::max({ui_text_width(ui, font, "WW"), ui_text_width(ui, font, "MM"),
                                    also.empty() ? 0.0f : ui_text_width(ui, font, also)});
            // Four pixels is the floor: text still too wide there is left to text_fit.
            if (w <= room || px <= 4) break;
            // Scales the size by how far the text overshoots, rounded down to a quarter pixel: 18
            // px text 36 wide in a room of 30 becomes 15 px. The `px - 0.25f` bound makes each
            // step shrink even when rounding would leave the size unchanged.
            px = std::max(std::min(std::floor(px * room / w * 4) / 4, px - 0.25f), 4.0f);
            font = ui_font_sized(ui, th.font_caption, px);
        }
    };
    shrink({});
    shrink(initials);
    return font;
}

}  // namespace

// The margin is for both sides together: a sixth of the diameter, but at least 3 px, which takes
// over below 18. A diameter of 36 leaves 30, one of 12 leaves 9.
f32 avatar_text_room(f32 diameter) { return diameter - std::max(3.0f, diameter / 6); }

// Passes no initials, so the size rests on the wide capitals alone; `avatar` may go smaller for
// initials wider than those.
u8 avatar_font(Ui_Context& ui, f32 radius) { return initials_font(ui, 2 * radius, {}); }

// Writes the digits backwards from the end of `buf`, so the result is a view of its tail, valid
// only while `buf` lives. Twenty bytes hold any i64 with its sign.
std::string_view int_text(std::span<char> buf, i64 value) {
    usize at = buf.size();
    bool negative = value < 0;
    // Negating in unsigned arithmetic is defined even for the smallest i64, whose magnitude does
    // not fit in an i64.
    u64 v = negative ? u64(0) - static_cast<u64>(value) : static_cast<u64>(value);
    // The body runs before the test so that 0 yields "0" rather than an empty text.
    do {
        // A buffer too short for the number keeps the low digits; an empty one gives an empty
        // view.
        if (at == 0) return {buf.data(), buf.size()};
        buf[--at] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative && at > 0) buf[--at] = '-';
    return {buf.data() + at, buf.size() - at};
}

f32 button_width(const Ui_Context& ui, std::string_view label, Icon icon, Button_Style style) {
    const Theme& th = *ui.theme;
    // `button` insets its label box 10 px a side; with an icon the pair
    // starts at least 10 px in and the label box ends 6 px short of the
    // edge. Two pixels more keep the ellipsis away from rounding.
    f32 w = 0;
    if (style == Button_Style::Toolbar) {
        w = std::max(ui_text_width(ui, th.font_small, label) + 16, 18.0f + 16);
    } else if (icon != Icon::None && !label.empty()) {
        // 22 is the 16 px icon and its 6 px gap. A 50 px label gives 90: `button` then starts the
        // icon at max(9, 10) = 10 and has 90 - 10 - 28 = 52 px for the label, 2 to spare.
        w = ui_text_width(ui, th.font_ui, label) + 22 + 10 + 6 + 2;
    } else if (icon != Icon::None) {
        w = 16 + 2 * 10;
    } else {
        w = ui_text_width(ui, th.font_ui, label) + 2 * 10 + 12;
    }
    return std::ceil(w);
}

bool button(Ui_Context& ui, std::string_view label, Rect r, Button_Style style, Icon icon, bool enabled,
            std::string_view id_text, std::string_view tooltip, i64 badge) {
    const Theme& th = *ui.theme;
    // `id_text` gives a stable identity to a button whose label changes or is shared with another.
    // Mixing in the kind keeps a button apart from, say, a check box with the same label, which
    // would otherwise share its state record.
    u64 id = id_mix(widget_id(ui, id_text.empty() ? label : id_text), kButtonKind);
    Press p = press_with_tooltip(ui, id, r, enabled, tooltip);
    Widget_State* st = state(ui, id);
    ease(ui, st->value(), st->flags, kWsInit0, p.hot ? 1.0f : 0.0f, 22);
    ease(ui, st->value2(), st->flags, kWsInit1, p.held ? 1.0f : 0.0f, 30);
    // Copied out at once because `st` is valid only until the next `state` call.
    const f32 hv = st->value(), pv = st->value2();

    Color fill, label_colour = th.text;
    switch (style) {
        case Button_Style::Normal:
            fill = color_mix(th.raised, th.border_strong, 0.6f * hv);
            break;
        case Button_Style::Primary:
            fill = color_mix(th.accent, th.accent_hover, hv);
            label_colour = th.on_accent;
            break;
        case Button_Style::Danger:
            // The hover colour is derived here, 15% toward white, instead of being taken from the
            // theme as for Primary.
            fill = color_mix(th.danger, color_mix(th.danger, kWhite, 0.15f), hv);
            label_colour = th.on_accent;
            break;
        case Button_Style::Ghost:
        case Button_Style::Toolbar:
            // At rest the alpha is 0, so these styles show no background until hovered.
            fill = alpha_times(th.hover_tint, 1.6f * hv);
            break;
    }
    if (!enabled) {
        label_colour = alpha_times(label_colour, 0.4f);
        fill = alpha_times(fill, 0.45f);
    }

    Rect fr = r;
    if (pv > 0) {
        // A full press pulls each side in by 0.6 px; the clamps below keep a tiny button from
        // getting a negative size.
        f32 in = 0.6f * pv;
        fr = Rect{r.x + in, r.y + in, std::max(r.w - 2 * in, 0.0f), std::max(r.h - 2 * in, 0.0f)};
        Color dark = color_mix(fill, kBlack, 0.15f * pv);
        // color_mix blends alpha as well, and kBlack is opaque, so the old alpha is put back.
        // Otherwise a ghost fill of alpha 0.1 would rise to 0.235 when pressed.
        fill = Color{dark.r, dark.g, dark.b, fill.a};
    }
    f32 radius = std::min(std::min(r.w, r.h) / 2, th.radius);
    fill_round_rect(ui.list, fill, fr, radius);
    if (style == Button_Style::Normal) stroke_round_rect(ui.list, alpha_times(th.border_strong, 0.8f), fr, radius, 1);

    if (style == Button_Style::Toolbar) {
        // The icon takes the upper part and the label the lower: at a height of 50 the icon box
        // spans 4 to 31.5 and the label box 29 to 48.
        draw_icon(ui, Rect{r.x, r.y + 4, r.w, 0.55f * r.h}, icon, alpha_times(label_colour, 0.92f), 18);
        text_fit(ui, Rect{r.x, r.y + 0.58f * r.h, r.w, 0.38f * r.h}, label, alpha_times(label_colour, 0.85f),
                 th.font_small, Align::Center);
        if (badge >= 1) draw_badge(ui, r, badge, enabled);
    } else if (icon != Icon::None && !label.empty()) {
        f32 lw = ui_text_width(ui, th.font_ui, label);
        // Centres icon, gap and label as one group, but never starts closer than 10 px to the left
        // edge, so a label too long is cut at its end and the icon stays whole.
        f32 ix = r.x + std::max((r.w - (lw + 22)) / 2, 10.0f);
        draw_icon(ui, Rect{ix, r.y, 16, r.h}, icon, label_colour, 15);
        // The width makes the box end 6 px before the button's right edge, wherever `ix` fell.
        text_fit(ui, Rect{ix + 22, r.y, r.x + r.w - ix - 28, r.h}, label, label_colour, th.font_ui, Align::Left);
    } else if (icon != Icon::None) {
        draw_icon(ui, r, icon, label_colour, 15);
    } else {
        text_fit(ui, Rect{r.x + 10, r.y, std::max(r.w - 20, 0.0f), r.h}, label, label_colour, th.font_ui,
                 Align::Center);
    }
    return p.clicked;
}

bool icon_button(Ui_Context& ui, Icon icon, Rect r, std::string_view tooltip, Color colour, bool enabled, u64 extra) {
    const Theme& th = *ui.theme;
    // The tooltip stands in for a label, so changing it starts a new state record. `extra`
    // separates buttons that share tooltip and icon, such as one repeated in several rows.
    u64 id = id_mix(id_mix(id_mix(widget_id(ui, tooltip), kIconButtonKind), static_cast<u64>(icon)), extra);
    Press p = press_with_tooltip(ui, id, r, enabled, tooltip);
    Widget_State* st = state(ui, id);
    ease(ui, st->value(), st->flags, kWsInit0, p.hot ? 1.0f : 0.0f, 22);
    f32 v = st->value();
    if (v > 0.01f && !rect_empty(r))
        fill_round_rect(ui.list, alpha_times(th.hover_tint, 2 * v), r,
                        std::min(std::min(r.w, r.h) / 2, std::max(th.radius - 1, 0.0f)));
    // A colour with zero alpha means "use the theme's secondary text colour".
    Color c = color_mix(colour.a > 0 ? colour : th.text_secondary, th.text, 0.6f * v);
    if (!enabled) c = alpha_times(c, 0.35f);
    // The icon keeps 3 px above and below until it reaches 16: a 20 px high button gets 14.
    draw_icon(ui, r, icon, c, std::min(r.h - 6, 16.0f));
    return p.clicked;
}

bool checkbox(Ui_Context& ui, std::string_view label, Rect r, bool& value) {
    const Theme& th = *ui.theme;
    u64 id = widget_id(ui, label);
    Press p = press_handling(ui, id, r);
    // Flipped before the easing, so the box starts moving toward the new value in the same frame
    // as the click.
    if (p.clicked) value = !value;

    Widget_State* st = state(ui, id);
    ease(ui, st->value(), st->flags, kWsInit0, value ? 1.0f : 0.0f, 20);
    f32 v = st->value();
    Rect box{r.x, r.y + (r.h - 16) / 2, 16, 16};
    fill_round_rect(ui.list, color_mix(th.input_background, th.accent, v), box, 4);
    stroke_round_rect(ui.list, color_mix(th.input_border, th.accent, v), box, 4, 1);
    if (v > 0.05f) {
        f32 ox = box.x + 1.5f, oy = box.y + 1.5f;
        const Point mark[] = {{ox + 2.4375f, oy + 6.90625f}, {ox + 5.28125f, oy + 9.75f}, {ox + 10.5625f, oy + 3.65625f}};
        polyline(ui.list, alpha_times(th.on_accent, v), 1.61f, false, mark);
    }
    text_fit(ui, Rect{r.x + 22, r.y, r.w - 22, r.h}, label, p.hot ? th.text : th.text_secondary, 0, Align::Left);
    return p.clicked;
}

f32 pill_width(const Ui_Context& ui, std::string_view label, u8 font, Icon icon, f32 max_text_width) {
    u8 f = font != 0 ? font : ui.theme->font_small;
    // Must agree with the layout in `pill`: 7 px of padding a side, and 13 more when an icon
    // precedes the text. A 30 px label with an icon gives 57.
    return std::min(ui_text_width(ui, f, label), max_text_width) + 14 + (icon != Icon::None ? 13.0f : 0.0f);
}

f32 pill(Ui_Context& ui, f32 x, f32 y, f32 height, std::string_view label, Color fill, Color text_colour, u8 font,
         Icon icon, f32 max_text_width) {
    u8 f = font != 0 ? font : ui.theme->font_small;
    f32 tw = std::min(ui_text_width(ui, f, label), max_text_width);
    bool has_icon = icon != Icon::None;
    f32 width = pill_width(ui, label, font, icon, max_text_width);
    // A pill without area gets no background.
    if (width > 0 && height > 0) fill_round_rect(ui.list, fill, Rect{x, y, width, height}, std::min(width, height) / 2);
    f32 tx = x + 7;
    if (has_icon) {
        draw_icon(ui, Rect{x + 5, y, 14, height}, icon, text_colour, 11);
        tx += 13;
    }
    // The box is a pixel wider than the measured text, which leaves room for rounding before
    // text_fit would cut it.
    text_fit(ui, Rect{tx, y, tw + 1, height}, label, text_colour, f, Align::Left);
    return width;
}

void avatar(Ui_Context& ui, f32 cx, f32 cy, f32 radius, std::string_view name) {
    const Theme& th = *ui.theme;
    // `lanes` needs at least ten entries. The same name always picks the same one; an empty name
    // takes entry 1.
    u32 index = name.empty() ? 1 : fnv1a32(name) % 10;
    Color c = th.lanes[index];
    // Equals a 15% mix toward opaque black, alpha included, which darkens the disc under the
    // near-white initials.
    c = Color{c.r * 0.85f, c.g * 0.85f, c.b * 0.85f, c.a + (1 - c.a) * 0.15f};
    Rect square{cx - radius, cy - radius, 2 * radius, 2 * radius};
    fill_ellipse(ui.list, square, c);

    char initials[8];
    usize n = 0;
    // Set at the start and after each separator, so only the first character of a word is taken:
    // "ada.love" gives "AL". Repeated separators just set it again.
    bool word_start = true;
    for (usize i = 0; i < name.size() && n < 2;) {
        usize len = 0;
        i32 cp = decode_at(name, i, len);
        i += len;
        if (cp == ' ' || cp == '-' || cp == '.' || cp == '_') {
            word_start = true;
            continue;
        }
        if (!word_start) continue;
        word_start = false;
        // Only ASCII letters are raised to capitals; other characters are shown as they stand in
        // the name.
        if (cp >= 'a' && cp <= 'z') cp -= 'a' - 'A';
        n += utf8_put(initials + n, cp);
    }
    const std::string_view shown{initials, n};
    text_fit(ui, square, shown, Color{1, 1, 1, 0.95f}, initials_font(ui, 2 * radius, shown), Align::Center);
}

i64 segmented(Ui_Context& ui, std::string_view id_text, Rect r, std::span<const std::string_view> options,
              i64 selected) {
    const Theme& th = *ui.theme;
    i64 n = static_cast<i64>(options.size());
    // Also guards the division by `n` below.
    if (n == 0) return selected;
    f32 sw = r.w / f32(n);
    u64 id = widget_id(ui, id_text);
    fill_round_rect(ui.list, th.input_background, r, th.radius);

    // Clicks first, so the knob heads for this frame's choice.
    i64 chosen = selected;
    for (i64 i = 0; i < n; ++i) {
        Rect seg{r.x + f32(i) * sw, r.y, sw, r.h};
        if (press_handling(ui, id_mix(id, u64(i)), seg).clicked) chosen = i;
    }

    Widget_State* st = state(ui, id);
    // The eased value is the knob's offset in pixels, not an index. With three options in 300 px,
    // choosing the last aims at 200, and the knob settles at 202 with a width of 96.
    ease(ui, st->value(), st->flags, kWsInit0, f32(chosen) * sw, 20);
    Rect knob{r.x + st->value() + 2, r.y + 2, std::max(sw - 4, 0.0f), std::max(r.h - 4, 0.0f)};
    fill_round_rect(ui.list, th.raised, knob, th.radius - 2);

    for (i64 i = 0; i < n; ++i) {
        Rect seg{r.x + f32(i) * sw, r.y, sw, r.h};
        bool on = i == chosen;
        text_fit(ui, seg, options[usize(i)], on ? th.text : th.text_secondary, on ? th.font_ui_semibold : th.font_ui,
                 Align::Center);
    }
    // Whatever the caller drew before this call still showed the old choice, so another frame is
    // requested.
    if (chosen != selected) ui.redraw = true;
    return chosen;
}

void spinner(Ui_Context& ui, f32 cx, f32 cy, f32 radius, Color colour) {
    constexpr int kPoints = 17;
    Point pts[kPoints];
    // Five radians a second, about 1.26 s a turn, taken from the clock, so the speed does not
    // depend on the frame rate.
    f64 a0 = ui.time * 5;
    for (int i = 0; i < kPoints; ++i) {
        // The 17 points span 16 equal steps and end at 1.4 pi, an open arc of 252 degrees.
        f64 a = a0 + f64(i) * (1.0 / 16.0) * 1.4 * std::numbers::pi;
        pts[i] = Point{cx + static_cast<f32>(std::cos(a)) * radius, cy + static_cast<f32>(std::sin(a)) * radius};
    }
    polyline(ui.list, colour, 2, false, pts);
    // No eased value is involved here, so the spinner has to ask for the next frame itself.
    ui.animating = true;
}

void progress_bar(Ui_Context& ui, Rect r, f32 value, Color colour) {
    fill_round_rect(ui.list, alpha_times(ui.theme->text_muted, 0.25f), r, r.h / 2);
    if (value >= 0) {
        // Never narrower than the bar is high, so the rounded ends keep their shape and a value of
        // 0 still shows a dot. Values above 1 fill the bar.
        f32 fw = std::max(std::clamp(value, 0.0f, 1.0f) * r.w, r.h);
        fill_round_rect(ui.list, colour, Rect{r.x, r.y, fw, r.h}, r.h / 2);
        return;
    }
    // Negative (or not a number): indeterminate.
    f32 bw = 0.3f * r.w;
    // The sine is mapped to 0..1 and scaled by the free width, so the block swings between both
    // ends without leaving the bar, in about 2.1 s there and back.
    f32 bx = r.x + static_cast<f32>(std::sin(ui.time * 3) * 0.5 + 0.5) * (r.w - bw);
    fill_round_rect(ui.list, colour, Rect{bx, r.y, bw, r.h}, r.h / 2);
    ui.animating = true;
}

f32 section_count_width(Ui_Context& ui, i64 count) {
    // A negative count means none is shown, yet the usual width is still reserved.
    if (count < 0) return 44;
    char buf[24];
    // A repository with tens of thousands of branches or tags has counts
    // of five digits and more, which must not be cut.
    const f32 digits = ui_text_width(ui, ui.theme->font_small, int_text(buf, count));
    // One pixel covers rounding and 8 are the margin `section_header` leaves at the right. Digits
    // 40.2 wide give 41 + 1 + 8 = 50; anything up to 35 stays at 44.
    return std::max(44.0f, std::ceil(digits) + 1 + 8);
}

bool section_header(Ui_Context& ui, Rect r, std::string_view caption, bool open, i64 count) {
    const Theme& th = *ui.theme;
    u64 id = widget_id(ui, caption);
    Press p = press_handling(ui, id, r);
    if (p.hot)
        fill_round_rect(ui.list, th.hover_tint, Rect{r.x + 4, r.y + 1, std::max(r.w - 8, 0.0f), std::max(r.h - 2, 0.0f)}, 5);
    // A click inverts the state and no click keeps it. The header does not store it, so the caller
    // must pass the returned value in the next frame.
    bool now_open = open != p.clicked;

    Widget_State* st = state(ui, id);
    ease(ui, st->value(), st->flags, kWsInit0, now_open ? 1.0f : 0.0f, 20);
    // The chevron is not rotated; it swaps to the other icon when the easing passes its midpoint.
    draw_icon(ui, Rect{r.x + 6, r.y, 14, r.h}, st->value() > 0.5f ? Icon::Chevron_Down : Icon::Chevron_Right,
              th.text_muted, 12);
    const f32 count_w = section_count_width(ui, count);
    text_fit(ui, Rect{r.x + 24, r.y, r.w - 16 - count_w, r.h}, caption, th.text_secondary, th.font_caption,
             Align::Left);
    if (count >= 0) {
        char buf[24];
        text_fit(ui, Rect{r.x + r.w - count_w, r.y, count_w - 8, r.h}, int_text(buf, count), th.text_muted,
                 th.font_small, Align::Right);
    }
    return now_open;
}

bool nav_row(Ui_Context& ui, Rect r, bool changes, std::string_view label, bool selected, i64 count) {
    const Theme& th = *ui.theme;
    u64 id = widget_id(ui, label);
    Press p = press_handling(ui, id, r);
    // Declared at this level because `digits` points into it and is still needed for the pill
    // drawn last.
    char buf[16];
    std::string_view digits = count > 0 ? int_text(buf, count) : std::string_view();
    const f32 cw = count > 0 ? ui_text_width(ui, th.font_caption, digits) : 0;
    // The label has the row up to the count (or its end), not a fixed share:
    // a fixed share cuts "Local Changes" in a sidebar that has room for it.
    const f32 right = count > 0 ? cw + 14 + 8 + 6 : 8;
    draw_nav_row(ui, r, id, p.hot, selected, changes ? Icon::Changes : Icon::History, label, 34 + right);
    if (count > 0)
        pill(ui, r.x + r.w - (cw + 14) - 8, r.y + 6, r.h - 12, digits, th.accent, th.on_accent, th.font_caption,
             Icon::None, cw);
    return p.clicked;
}

Row_Result home_nav_row(Ui_Context& ui, Rect r, u64 id, Icon icon, std::string_view label, i64 count,
                        bool selected) {
    const Theme& th = *ui.theme;
    Press p = press_handling(ui, id, r);
    Row_Result res;
    res.hovered = p.hot;
    res.pressed = p.pressed;
    res.held = p.held;
    res.clicked = p.clicked;
    // Press reports only the left button, so a right press is read from the input and tied to the
    // row through `hot`.
    res.right_pressed = p.hot && ui.mouse_pressed[1];
    // Later presses of the same series, such as the third of a triple click, count as well.
    res.double_pressed = p.pressed && ui.click_count >= 2;
    draw_nav_row(ui, r, id, p.hot, selected, icon, label, 70);
    // Unlike in `nav_row`, a count of 0 is shown; only a negative one is left out.
    if (count >= 0) {
        char buf[16];
        text_fit(ui, Rect{r.x + r.w - 40, r.y, 32, r.h}, int_text(buf, count), th.text_muted, th.font_small,
                 Align::Right);
    }
    return res;
}

void row_background(Ui_Context& ui, Rect r, bool selected, bool focused, bool hovered) {
    if (rect_empty(r)) return;
    const Theme& th = *ui.theme;
    // Selection wins over hover, and `focused` matters only for a selected row.
    if (selected) {
        fill_rect_r(ui.list, r, focused ? th.selection_focused : th.selection);
    } else if (hovered) {
        fill_rect_r(ui.list, r, th.hover_tint);
    }
}

void focus_ring(Ui_Context& ui, Rect r) {
    const Theme& th = *ui.theme;
    // Inset within the row, with sizes clamped at 0 so a very small row gives an empty rect, for
    // which the outline is skipped.
    Rect inner{r.x + 4, r.y + 1, std::max(r.w - 8, 0.0f), std::max(r.h - 2, 0.0f)};
    fill_round_rect(ui.list, th.accent_tint, inner, 5);
    if (!rect_empty(inner))
        stroke_round_rect(ui.list, alpha_times(th.accent, 0.8f), inner, std::min(std::min(inner.w, inner.h) / 2, 5.0f), 1);
}

}  // namespace brenvik
