// Menus, modal panel, tooltips and toasts. All of them draw into the overlay
// paint list between begin_overlay and end_overlay; the rects they register
// block the pointer for the widgets beneath from the next frame on.
#include "ui/overlay.h"

#include <algorithm>
#include <cstring>
#include <memory_resource>
#include <vector>

#include "core/utf8.h"
#include "ui/fit.h"
#include "ui/icons.h"
#include "ui/scroll.h"

namespace brenvik {

namespace {

constexpr f32 kMenuRow = 28;
constexpr f32 kMenuFirstHeight = 200;  // assumed before the content was measured once
constexpr f32 kMenuMinWidth = 160;
constexpr f32 kMenuEdge = 4;
constexpr f64 kTooltipDelay = 0.55;
constexpr f32 kToastHeight = 40;
constexpr f32 kToastGap = 8;
constexpr f32 kToastTextWidthMax = 460;
constexpr int kToastRowsMax = 3;

}  // namespace

// ---- menus -----------------------------------------------------------------------

namespace {

// The widest a menu is shown: the window less its margins.
f32 _menu_width_max(const Ui_Context& ui) { return std::max(ui.window_size.w - 2 * kMenuEdge, 0.0f); }

}  // namespace

std::string_view menu_label(const Ui_Context& ui, std::pmr::memory_resource* mem, std::string_view fmt,
                            std::initializer_list<std::string_view> names, Name_Neighbours apart) {
    // An item needs its label's width and 40 more, and the scrollbar's band
    // when the items scroll; the label is cut for the widest case, so it
    // stays the same (and so does the item's id) while the menu settles.
    const f32 room = _menu_width_max(ui) - 40 - kScrollbarBand;
    return fit_names(ui, 0, room, mem, fmt, std::span<const std::string_view>(names.begin(), names.size()), apart);
}

void open_menu(Ui_Context& ui, std::string_view id_text, f32 anchor_x, f32 anchor_y, f32 width) {
    Menu_State& m = ui.menu;
    m.open_id = widget_id(ui, id_text);
    m.anchor_x = anchor_x;
    m.anchor_y = anchor_y;
    m.open_frame = ui.frame;
    m.shown_frame = 0;
    m.width = width;
    m.next_width = width;
    m.rect = Rect{};
    m.content_h = 0;
    m.scroll = 0;
    m.scrolls = false;
    m.close = false;
}

bool menu_is_open(const Ui_Context& ui) { return ui.menu.open_id != 0; }

void close_menu(Ui_Context& ui) { ui.menu.open_id = 0; }

bool begin_menu(Ui_Context& ui, std::string_view id_text) {
    Menu_State& m = ui.menu;
    if (m.open_id == 0 || m.open_id != widget_id(ui, id_text)) return false;
    const Theme& th = *ui.theme;
    const f32 content = m.content_h > 0 ? m.content_h : kMenuFirstHeight;
    // Never taller than the window: what does not fit scrolls, so every
    // item can be reached however many there are.
    const f32 room = std::max(ui.window_size.h - 2 * kMenuEdge, kMenuRow + 10);
    f32 h = std::min(content, room);
    // Never wider than the window either: an item too wide for it is cut
    // where it is drawn, and every item shows.
    m.width = std::min(m.width, _menu_width_max(ui));
    f32 w = m.width;
    f32 x = std::min(ui.window_size.w - w - kMenuEdge, std::max(m.anchor_x, kMenuEdge));
    f32 y = m.anchor_y;
    if (y + h > ui.window_size.h - kMenuEdge) y = std::max(m.anchor_y - h, kMenuEdge);  // opens upward
    m.rect = Rect{x, y, w, h};

    m.saved_clip_depth = begin_overlay(ui, m.rect);
    // The click that opened the menu, or one made before it showed, never
    // chooses an item.
    if (m.shown_frame == 0) m.shown_frame = ui.frame;
    mute_opening_gesture(ui, m.shown_frame);

    m.scrolls = content > h + 0.5f;
    const f32 max_scroll = std::max(content - h, 0.0f);
    if (m.scrolls && ui.wheel.dy != 0 && mouse_in(ui, m.rect)) {
        m.scroll += ui.wheel.dy * kMenuRow * 3;
        ui.wheel.dy = 0;  // the wheel turned the menu, nothing beneath it
    }
    m.scroll = std::clamp(m.scroll, 0.0f, max_scroll);
    // The thumb is taken before the items, whose rows keep clear of it.
    if (m.scrolls) scrollbar_input(ui, m.open_id, m.rect, m.scroll, content);

    shadow(ui.list, m.rect, 8, 10, alpha_times(th.shadow, 0.9f), 4);
    fill_round_rect(ui.list, color_mix(th.panel, th.bar, 0.5f), m.rect, 8);
    stroke_round_rect(ui.list, th.border_strong, m.rect, 8, 1);
    begin_clip(ui, m.rect);
    m.cursor_y = y + 5 - m.scroll;
    m.next_width = kMenuMinWidth;
    return true;
}

namespace {

// The width an item row takes: the panel less its margins and, while the
// items scroll, the scrollbar's band.
f32 _menu_row_width(const Menu_State& m) { return m.width - 10 - (m.scrolls ? kScrollbarBand : 0.0f); }

}  // namespace

bool menu_item(Ui_Context& ui, std::string_view label, bool enabled, bool danger, std::string_view shortcut) {
    Menu_State& m = ui.menu;
    const Theme& th = *ui.theme;
    Rect row{m.rect.x + 5, m.cursor_y, _menu_row_width(m), kMenuRow};
    m.cursor_y += kMenuRow;

    f32 need = ui_text_width(ui, th.font_ui, label) + 40;
    if (!shortcut.empty()) need += ui_text_width(ui, th.font_small, shortcut) + 24;
    if (m.scrolls) need += kScrollbarBand;
    m.next_width = std::max(m.next_width, need);

    Press p;
    if (enabled) {
        p = press_handling(ui, widget_id(ui, label), row);
        if (p.hot) fill_round_rect(ui.list, danger ? th.danger : th.accent, row, std::min(std::min(row.w, kMenuRow) / 2, 5.0f));
    }
    Color colour = !enabled ? th.text_muted : p.hot ? th.on_accent : danger ? th.danger : th.text;
    Rect text_rect{row.x + 12, row.y, row.w - 24, kMenuRow};
    text_fit(ui, text_rect, label, colour, 0, Align::Left);
    if (!shortcut.empty()) text_fit(ui, text_rect, shortcut, alpha_times(colour, 0.6f), th.font_small, Align::Right);

    if (p.clicked && ui.frame > m.open_frame) {
        m.close = true;
        return true;
    }
    return false;
}

void menu_separator(Ui_Context& ui) {
    Menu_State& m = ui.menu;
    const f32 w = _menu_row_width(m) - 10;
    if (w > 0) fill_rect(ui.list, m.rect.x + 10, m.cursor_y + 4, w, 1, ui.theme->border);
    m.cursor_y += 9;
}

void end_menu(Ui_Context& ui) {
    Menu_State& m = ui.menu;
    end_clip(ui);
    const f32 content = m.cursor_y + m.scroll - m.rect.y + 5;
    if (m.scrolls) {
        f32 offset = m.scroll;
        scrollbar(ui, m.open_id, m.rect, offset, content);
    }
    // Its size is measured while it is drawn: one more frame shows it at the
    // size found. Once it holds, an open menu waits for input like the rest.
    m.next_width = std::min(m.next_width, _menu_width_max(ui));
    if (content != m.content_h || m.next_width != m.width) ui.animating = true;
    m.content_h = content;
    m.width = m.next_width;
    end_overlay(ui, m.saved_clip_depth);

    bool pressed = ui.mouse_pressed[0] || ui.mouse_pressed[1];
    bool outside = !rect_contains(m.rect, ui.mouse.x, ui.mouse.y);
    if (m.close || (pressed && outside && ui.frame > m.open_frame) || key_pressed(ui, Key::Escape, 0)) {
        m.open_id = 0;
        m.close = false;
    }
}

// ---- modal panel -------------------------------------------------------------------

Rect modal_panel(Ui_Context& ui, std::string_view title, f32 w, f32 h) {
    const Theme& th = *ui.theme;
    const f32 W = ui.window_size.w, H = ui.window_size.h;
    ui.modal_clip_depth = begin_overlay(ui, Rect{0, 0, W, H});

    // A modal not drawn in the frame before, or another one than was, is
    // newly shown: the press or release that opened it (a tap on a menu item
    // lands both in one frame) must not reach the widget now under the pointer.
    const u64 id = widget_id(ui, title);
    if (ui.modal_id != id || ui.modal_frame + 1 < ui.frame) ui.modal_shown_frame = ui.frame;
    ui.modal_id = id;
    ui.modal_frame = ui.frame;
    mute_opening_gesture(ui, ui.modal_shown_frame);

    Widget_State* st = state(ui, id);
    if (!(st->flags & kWsShownOnce)) {
        // First showing: start from 0 so the panel fades and slides in.
        st->flags |= kWsShownOnce | kWsInit0;
        st->value() = 0;
    }
    ease(ui, st->value(), st->flags, kWsInit0, 1, 14);
    f32 v = st->value();

    if (W > 0 && H > 0) fill_rect(ui.list, 0, 0, W, H, alpha_times(th.scrim, v));
    Rect panel{(W - w) / 2, (H - h) / 2 + (1 - v) * 12, w, h};
    shadow(ui.list, panel, 12, 18, alpha_times(th.shadow, v), 6);
    if (w > 0 && h > 0) {
        f32 radius = std::min(std::min(w, h) / 2, 12.0f);
        fill_round_rect(ui.list, alpha_times(th.panel, std::max(v, 0.01f)), panel, radius);
        stroke_round_rect(ui.list, alpha_times(th.border_strong, v), panel, radius, 1);
    }
    text_fit(ui, Rect{panel.x + 22, panel.y + 14, w - 44, 28}, title, th.text, th.font_title, Align::Left);
    return Rect{panel.x + 22, panel.y + 52, w - 44, h - 70};
}

void end_modal(Ui_Context& ui) { end_overlay(ui, ui.modal_clip_depth); }

// ---- tooltips -------------------------------------------------------------------------

void set_tooltip(Ui_Context& ui, u64 id, std::string_view text) {
    if (ui.tooltip_id != id) {
        ui.tooltip_id = id;
        ui.tooltip_start = ui.time;
    }
    ui.tooltip_text = text;
}

void draw_tooltip(Ui_Context& ui) {
    if (!ui.tooltip_text.empty() && ui.prev_hot == ui.tooltip_id && ui.active == 0) {
        f64 elapsed = ui.time - ui.tooltip_start;
        if (elapsed < kTooltipDelay) {
            ui.animating = true;
        } else {
            const Theme& th = *ui.theme;
            f32 w = ui_text_width(ui, th.font_small, ui.tooltip_text) + 16;
            f32 h = ui_line_height(ui, th.font_small) + 10;
            f32 x = std::min(ui.window_size.w - w - 4, std::max(ui.mouse.x + 12, 4.0f));
            f32 y = ui.mouse.y + 20;
            if (ui.mouse.y + 20 + h > ui.window_size.h - 4) y = ui.mouse.y - h - 8;
            Rect r{x, y, w, h};

            i32 saved = begin_overlay(ui, Rect{});  // registers nothing: never blocks
            f32 a = std::clamp(static_cast<f32>((elapsed - kTooltipDelay) * 8), 0.0f, 1.0f);
            if (a < 1) ui.animating = true;
            shadow(ui.list, r, 6, 6, alpha_times(th.shadow, 0.6f * a), 2);
            if (w > 0 && h > 0) {
                f32 radius = std::min(std::min(w, h) / 2, 6.0f);
                fill_round_rect(ui.list, alpha_times(color_mix(th.panel, th.raised, 0.6f), a), r, radius);
                stroke_round_rect(ui.list, alpha_times(th.border_strong, a), r, radius, 1);
            }
            text_fit(ui, Rect{x + 8, y, std::max(w - 16, 0.0f), h}, ui.tooltip_text, alpha_times(th.text, a),
                     th.font_small, Align::Left);
            end_overlay(ui, saved);
        }
    }
    if (ui.prev_hot != ui.tooltip_id) ui.tooltip_id = 0;
    ui.tooltip_text = {};
}

// ---- toasts -------------------------------------------------------------------------

void push_toast(Ui_Context& ui, Toast_Kind kind, std::string_view text, f64 seconds) {
    if (ui.toast_count >= kToastMax) {
        std::move(ui.toasts + 1, ui.toasts + kToastMax, ui.toasts);
        ui.toast_count = kToastMax - 1;
    }
    Toast& t = ui.toasts[ui.toast_count++];
    // Cut at a character boundary so the shown text never ends in half a character.
    std::string_view cut = utf8_cut(text, kToastTextMax);
    std::memcpy(t.text, cut.data(), cut.size());
    t.len = static_cast<i32>(cut.size());
    t.kind = kind;
    t.start = ui.time;
    t.duration = kind == Toast_Kind::Error ? seconds * 2 : seconds;
    t.y = -1;
    t.placed = false;
    ui.redraw = true;
}

namespace {

// The widest line of the text, as drawn unwrapped.
f32 widest_line(const Ui_Context& ui, std::string_view text, u8 font) {
    f32 w = 0;
    for (usize at = 0; at <= text.size();) {
        const usize nl = std::min(text.find('\n', at), text.size());
        w = std::max(w, ui_text_width(ui, font, text.substr(at, nl - at)));
        at = nl + 1;
    }
    return w;
}

}  // namespace

void draw_toasts(Ui_Context& ui) {
    int kept = 0;
    for (int i = 0; i < ui.toast_count; ++i)
        if (ui.time - ui.toasts[i].start < ui.toasts[i].duration) ui.toasts[kept++] = ui.toasts[i];
    ui.toast_count = kept;
    if (kept == 0) return;

    const Theme& th = *ui.theme;
    const f32 W = ui.window_size.w, H = ui.window_size.h;
    const f32 line_h = ui_line_height(ui, th.font_ui);
    // The rows of a toast: its text wrapped, over at most kToastRowsMax
    // rows, the last taking all the rest, so the sentence that says what to
    // do is read, not cut.
    char scratch[2 * kToastTextMax + 1024];
    std::pmr::monotonic_buffer_resource mem(scratch, sizeof scratch);
    std::pmr::vector<std::string_view> rows;
    f32 bottom = H - 16;  // of the next toast up, newest first
    for (int i = ui.toast_count - 1; i >= 0; --i) {
        Toast& t = ui.toasts[i];
        const f32 tw = std::min(widest_line(ui, t.text_view(), th.font_ui), kToastTextWidthMax);
        mem.release();
        text_rows(ui, t.text_view(), th.font_ui, tw, kToastRowsMax, rows, &mem);
        const f32 h = std::max(kToastHeight, f32(rows.size()) * line_h + (kToastHeight - line_h));
        const f32 target = bottom - h;
        bottom = target - kToastGap;
        if (!t.placed) {
            t.y = target + 30;  // slides up into place
            t.placed = true;
        }
        t.y += (target - t.y) * std::min(ui.dt * 14.0f, 1.0f);
        f64 elapsed = ui.time - t.start;
        f32 a = std::clamp(static_cast<f32>(std::min((t.duration - elapsed) * 3, elapsed * 6)), 0.0f, 1.0f);
        f32 w = tw + 56;
        Rect r{W - w - 16, t.y, w, h};

        i32 saved = begin_overlay(ui, r);
        Color kind_colour = t.kind == Toast_Kind::Error ? th.danger : t.kind == Toast_Kind::Success ? th.success : th.info;
        Icon icon = t.kind == Toast_Kind::Error ? Icon::Warning : t.kind == Toast_Kind::Success ? Icon::Check : Icon::Dot;
        kind_colour = alpha_times(kind_colour, a);
        shadow(ui.list, r, 10, 12, alpha_times(th.shadow, a), 4);
        fill_round_rect(ui.list, alpha_times(color_mix(th.panel, th.raised, 0.7f), a), r,
                        std::min(std::min(w, h) / 2, 10.0f));
        fill_round_rect_radii(ui.list, Rect{r.x, r.y, 4, h}, kind_colour, 2, 0, 0, 2);
        // The icon stands by the first row, where a one-row toast has it.
        const f32 rows_top = r.y + (h - f32(rows.size()) * line_h) / 2;
        draw_icon(ui, Rect{r.x + 12, r.y, 18, kToastHeight}, icon, kind_colour, 15);
        for (usize k = 0; k < rows.size(); ++k)
            text_fit(ui, Rect{r.x + 38, rows_top + f32(k) * line_h, tw + 4, line_h}, rows[k],
                     alpha_times(th.text, a), 0, Align::Left);
        if (ui.mouse_pressed[0] && mouse_in(ui, r)) t.duration = 0;  // gone in the next frame
        end_overlay(ui, saved);
        ui.animating = true;
    }
}

}  // namespace brenvik
