// The controls drawn over the result pane for each conflict: an open
// conflict's empty block with its resolution chips, the Suggest chip, the
// typing hint or the preview of an AI suggestion with Accept and Reject, and
// the resolution bar of a settled conflict with its Reset and change chips.
#include <algorithm>
#include <cmath>

#include "app/ai/merge.h"
#include "app/ai/types.h"
#include "app/app.h"
#include "app/resolve/merge_panes.h"
#include "app/resolve/merge_view.h"
#include "core/arena.h"
#include "core/format.h"
#include "ui/editor_layout.h"
#include "ui/overlay.h"
#include "ui/widgets.h"

namespace brenvik {
namespace {

struct Chip {
    std::string_view label;
    Resolution resolution;
};
constexpr Chip kOpenChips[] = {{"Ours", Resolution::Ours},
                               {"Theirs", Resolution::Theirs},
                               {"Both", Resolution::Ours_Theirs},
                               {"Base", Resolution::Base}};
constexpr Chip kBarChips[] = {{"Reset", Resolution::Unresolved},
                              {"Ours", Resolution::Ours},
                              {"Theirs", Resolution::Theirs},
                              {"Both", Resolution::Ours_Theirs}};

// A label drawn on the opaque `ground`, held to a readable contrast there.
Color _label_on(const Theme& th, Color colour, Color ground) {
    return legible_on_fill(colour, ground, th.text, th.background);
}

// A rounded chip with a centred label on the opaque `ground` (the pill it
// sits in); true when clicked.
bool _chip(App& app, Merge_View& v, Rect r, std::string_view label, std::string_view id_text, Color base, f32 idle,
           f32 hot, Color text_colour, Color ground) {
    Ui_Context& ui = app.ui;
    u64 id = widget_id(ui, id_text);
    _control_rect(app, v, r);
    Press p = press_handling(ui, id, r);
    const Color fill = alpha_times(base, p.hot ? hot : idle);
    fill_round_rect(ui.list, fill, r, r.h / 2);
    if (!label.empty())
        text_fit(ui, r, label, _label_on(app.theme, text_colour, color_over(fill, ground)), ui.theme->font_small,
                 Align::Center);
    return p.clicked;
}

// Every line of a suggestion, split at "\n" with a trailing "\r" removed.
template <class F>
void _each_line(std::string_view text, F&& f) {
    i64 i = 0;
    while (true) {
        usize nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        f(i++, line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

void _suggest_chip(App& app, Rect r, Merge_View& v, i64 index, Color ground) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const Ai_Suggestion& slot = v.suggestions[usize(index)];
    const bool pending = slot.state == Ai_Suggestion_State::Pending;
    u64 id = widget_id(ui, "suggest");
    _control_rect(app, v, r);
    Press p = press_handling(ui, id, r);
    std::string_view provider = ai_provider_title(ai_state().provider);
    if (p.hot) set_tooltip(ui, id, arena_copy(app.temp.resource(), format("Suggest a resolution with %s", provider)));
    const Color fill = alpha_times(th.on_accent, p.hot ? 0.32f : 0.18f);
    fill_round_rect(ui.list, fill, r, r.h / 2);
    const Color ink = _label_on(th, th.on_accent, color_over(fill, ground));
    if (pending)
        spinner(ui, r.x + 13, r.y + 9, 5, ink);
    else
        draw_icon(ui, Rect{r.x + 5, r.y, 16, 18}, Icon::Sparkle, ink, 13);
    if (r.w > 26)
        text_fit(ui, Rect{r.x + 23, r.y, r.w - 23, r.h}, pending ? "Stop" : "Suggest", ink, th.font_small,
                 Align::Left);
    if (p.clicked) {
        v.current = index;
        ai_merge_suggest(app, index);
        ui.redraw = true;
    }
}

constexpr std::string_view kHint = "Tick lines in Ours or Theirs, or click here to type";
constexpr std::string_view kTyping = "Type the resolution…";
constexpr f32 kOpenLabelX = 24;   // the "Conflict" label, from the pane's left
constexpr f32 kOpenPillX = 14;
constexpr f32 kOpenRow = 26;      // from one row of chips to the next
constexpr f32 kTypingGap = 10;    // the caret and the gap before "Type the resolution…"

// Where an open conflict's controls go, from the result pane's left and the
// block's top. While everything fits, one row: the "Conflict" label, then
// the chips. In a narrower pane the chips that do not fit beside the label
// go to further rows under it, and the hint follows the last row, broken
// into lines where it is wider than its room: every label and chip whole,
// none over another or over the hint.
struct Open_Layout {
    Rect label;
    Rect chips[4];
    Rect suggest;  // empty: not shown
    f32 row_end[6] = {};  // where each row's last chip (the first row's label) ends
    int rows = 1;
    f32 hint_top = 32;  // the hint, the typing caret, a suggestion's buttons
    f32 hint_room = 0;  // from the text x to the row's end
    f32 extra = 0;      // height beyond one row and one hint line
};

// The hint's lines, broken to `room` (one line when it fits or nothing can).
std::pmr::vector<i64> _hint_lines(const Ui_Context& ui, std::string_view text, f32 room,
                                  std::pmr::memory_resource* temp) {
    std::pmr::vector<i64> starts(temp);
    if (room > 0 && ui_text_width(ui, ui.theme->font_small, text) > room)
        wrap_line(ui, text, ui.theme->font_small, room, starts);
    if (starts.empty()) starts.push_back(0);
    return starts;
}

Open_Layout _open_layout(const Ui_Context& ui, const Merge_Doc* doc, f32 pane_w, bool suggest,
                         std::pmr::memory_resource* temp) {
    const Theme& th = *ui.theme;
    Open_Layout o;
    // A chip ends this far inside the row's end, the pill's padding.
    const f32 limit = pane_w - 6 - 8;
    const f32 label_w = ui_text_width(ui, th.font_caption, "Conflict");
    o.label = Rect{kOpenLabelX, 3, std::max(60.0f, label_w + 2), 24};
    o.row_end[0] = kOpenLabelX + label_w + 2;
    f32 x = kOpenLabelX + std::max(60.0f, label_w + 10);
    auto place = [&](f32 w) {
        // Every row holds something already: the first its label.
        if (x + w > limit && x > kOpenLabelX) {
            ++o.rows;
            x = kOpenLabelX;
        }
        Rect at{x, 6 + kOpenRow * f32(o.rows - 1), w, 18};
        x += w + 2;
        o.row_end[o.rows - 1] = at.x + at.w;
        return at;
    };
    for (usize i = 0; i < 4; ++i) o.chips[i] = place(ui_text_width(ui, th.font_small, kOpenChips[i].label) + 14);
    if (suggest) {
        // Beside the last chip: its label where it fits, else its icon
        // alone, else not at all.
        const f32 full = ui_text_width(ui, th.font_small, "Suggest") + 34;
        if (x + 26 <= limit) o.suggest = place(x + full <= limit ? full : 26);
    }
    const f32 lh = _merge_line_height(ui);
    const f32 text_x = _gutter_width(ui, doc) + 8;
    o.hint_top = 32 + kOpenRow * f32(o.rows - 1);
    o.hint_room = std::max(pane_w - 6 - text_x, 0.0f);
    const usize lines = std::max(_hint_lines(ui, kHint, o.hint_room, temp).size(),
                                 _hint_lines(ui, kTyping, o.hint_room - kTypingGap, temp).size());
    o.extra = (o.hint_top - 32) + lh * f32(lines - 1);
    return o;
}

// A hint of `starts`' lines from (x, y), each `lh` high.
void _hint_text(Ui_Context& ui, std::string_view text, std::span<const i64> starts, f32 x, f32 y, f32 room, f32 lh,
                Color colour) {
    for (usize k = 0; k < starts.size(); ++k) {
        const i64 from = starts[k], to = k + 1 < starts.size() ? starts[k + 1] : i64(text.size());
        std::string_view line = text.substr(usize(from), usize(to - from));
        while (line.ends_with(' ')) line.remove_suffix(1);
        text_fit(ui, Rect{x, y + lh * f32(k), room, lh}, line, colour, ui.theme->font_small, Align::Left);
    }
}

void _open_block(App& app, Rect pane, Merge_View& v, i64 index, f32 top, f32 bottom, u64 result_id) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    Merge_Doc* doc = v.doc;
    const Region& r = doc->regions[usize(index)];
    const f32 lh = _merge_line_height(ui);
    const f32 text_x = pane.x + _gutter_width(ui, doc) + 8;
    const f32 row_x = pane.x + 6, row_w = pane.w - 12;
    std::pmr::memory_resource* temp = app.temp.resource();
    // The result editor's state, by the id taken outside the region's ids.
    const bool caret_here = _empty_conflict_at(doc, state(ui, result_id)->caret()) == index;
    const bool typing = caret_here && ui.focus == result_id;
    const bool offered = ai_merge_offered(v, index);
    const Open_Layout o = _open_layout(ui, doc, pane.w, offered, temp);
    const f32 hint_y = top + o.hint_top;

    // Tint, and the area that puts the caret into the empty conflict.
    fill_rect(ui.list, pane.x + 1, top + 15, pane.w - 2, std::max(bottom - top - 15, 0.0f),
              alpha_times(th.conflict, caret_here ? 0.1f : 0.06f));
    const f32 area_top = hint_y - 2;
    Rect area = rect_intersect(Rect{pane.x, area_top, pane.w, bottom - area_top}, pane);
    if (!rect_empty(area)) {
        _control_rect(app, v, area);
        Press p = press_handling(ui, widget_id(ui, "type-here"), area);
        if (p.hot) ui.cursor = Cursor_Kind::IBeam;
        if (p.clicked) {
            Widget_State* st = state(ui, result_id);
            st->caret() = st->anchor() = r.output_start;
            claim_focus(ui, result_id);
            v.current = index;
            ui.redraw = true;
        }
    }

    fill_rect(ui.list, row_x, top + 14, row_w, 2, th.conflict);
    const Color fill = v.current == index ? th.conflict : color_mix(th.conflict, th.panel, 0.25f);
    for (int row = 0; row < o.rows; ++row) {
        Rect pill{pane.x + kOpenPillX, top + 3 + kOpenRow * f32(row), o.row_end[row] + 8 - kOpenPillX, 24};
        shadow(ui.list, pill, 6, 4, alpha_times(th.shadow, 0.6f), 0);
        fill_round_rect(ui.list, fill, pill, 12);
    }
    text_fit(ui, Rect{pane.x + o.label.x, top + o.label.y, o.label.w, o.label.h}, "Conflict",
             _label_on(th, th.on_accent, fill), th.font_caption, Align::Left);
    for (usize i = 0; i < 4; ++i) {
        const Chip& c = kOpenChips[i];
        Rect at = o.chips[i];
        at.x += pane.x;
        at.y += top;
        if (_chip(app, v, at, c.label, c.label, th.on_accent, 0.18f, 0.32f, th.on_accent, fill)) {
            doc_resolve(doc, index, c.resolution);
            v.current = doc_next_conflict(doc, index);
            ui.redraw = true;
            return;  // the block is gone; the next frame draws the bar
        }
    }
    if (!rect_empty(o.suggest)) {
        Rect at = o.suggest;
        at.x += pane.x;
        at.y += top;
        _suggest_chip(app, at, v, index, fill);
    }

    // The preview of a suggestion, or the hint.
    if (index < i64(v.suggestions.size()) && v.suggestions[usize(index)].state == Ai_Suggestion_State::Ready) {
        _suggestion_preview(app, pane, v, index, hint_y - 32, bottom);
        return;
    }
    if (typing) {
        // The caret blinks, and frames keep coming while it does.
        if (i64(std::floor(ui.time * 1.6)) % 2 == 0) fill_rect(ui.list, text_x, hint_y, 2, lh, th.accent);
        ui.animating = true;
        const f32 room = std::max(o.hint_room - kTypingGap, 0.0f);
        _hint_text(ui, kTyping, _hint_lines(ui, kTyping, room, temp), text_x + kTypingGap, hint_y, room, lh,
                   th.text_muted);
    } else {
        _hint_text(ui, kHint, _hint_lines(ui, kHint, o.hint_room, temp), text_x, hint_y, o.hint_room, lh,
                   th.text_muted);
    }
}

}  // namespace

std::string_view _resolution_label(Resolution resolution) {
    switch (resolution) {
        case Resolution::Ours: return "Ours";
        case Resolution::Theirs: return "Theirs";
        case Resolution::Ours_Theirs: return "Both";
        case Resolution::Theirs_Ours: return "Both, theirs first";
        case Resolution::Base: return "Base";
        case Resolution::Picked: return "Picked lines";
        default: return "Edited";
    }
}

void _suggestion_preview(App& app, Rect pane, Merge_View& v, i64 index, f32 top, f32 bottom) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    Merge_Doc* doc = v.doc;
    Ai_Suggestion& slot = v.suggestions[usize(index)];
    const f32 lh = _merge_line_height(ui);
    const f32 text_x = pane.x + _gutter_width(ui, doc) + 8;
    const f32 row_end = pane.x + 6 + pane.w - 12;

    const f32 accept_w = std::max(86.0f, button_width(ui, "Accept", Icon::Check, Button_Style::Primary));
    const f32 reject_w = std::max(76.0f, button_width(ui, "Reject", Icon::None, Button_Style::Ghost));
    const Rect accept{text_x, top + 32, accept_w, 26}, reject{text_x + accept_w + 6, top + 32, reject_w, 26};
    _control_rect(app, v, accept);
    _control_rect(app, v, reject);
    if (button(ui, "Accept", accept, Button_Style::Primary, Icon::Check, true, "accept-suggestion", "", 0)) {
        const Region& r = doc->regions[usize(index)];
        if (r.kind == Hunk_Kind::Conflict && r.resolution == Resolution::Unresolved && !slot.text.empty())
            doc_resolve_text(doc, index, slot.text);
        _ai_suggestion_clear(slot);
        v.current = doc_next_conflict(doc, index);
        ui.redraw = true;
        return;
    }
    if (button(ui, "Reject", reject, Button_Style::Ghost, Icon::None, true, "reject-suggestion", "", 0)) {
        _ai_suggestion_clear(slot);
        ui.redraw = true;
        return;
    }
    std::string by = format("Suggested by %s", ai_provider_title(ai_state().provider));
    const f32 by_x = text_x + accept_w + 6 + reject_w + 8;
    text_fit(ui, Rect{by_x, top + 32, std::max(row_end - by_x, 0.0f), 26}, by, th.text_muted,
             th.font_small, Align::Left);

    const f32 text_top = top + 64;
    fill_rect(ui.list, pane.x + 1, text_top, pane.w - 2, f32(slot.line_count) * lh, alpha_times(th.accent, 0.1f));
    const f32 view_top = std::max(pane.y, top), view_bottom = std::min(pane.y + pane.h, bottom);
    std::pmr::memory_resource* temp = app.temp.resource();
    u8 saved = set_font(ui.list, th.font_mono);
    _each_line(slot.text, [&](i64 i, std::string_view line) {
        f32 y = text_top + f32(i) * lh;
        if (y + lh < view_top || y > view_bottom || line.empty()) return;
        std::pmr::string shown(temp);
        for (char c : line) {
            if (c == '\t')
                shown.append("    ");
            else
                shown.push_back(c);
        }
        text(ui.list, shown, text_x, y + 1, th.text);
    });
    set_font(ui.list, saved);
}

namespace {

// Where a resolution bar `width` wide puts its label and chips, from its
// left edge and top: one row while everything fits, else the chips that do
// not fit beside the label go to further rows (under the label, 24 pixels
// apart), so that each is whole and inside the result pane.
struct Bar_Layout {
    f32 label_w = 0;
    Rect chips[4];
    f32 row_end[5] = {};  // where each row's pill ends
    int rows = 1;
};
constexpr f32 kBarPillX = 8;

Bar_Layout _bar_layout(const Ui_Context& ui, const Theme& th, std::string_view label, f32 width) {
    Bar_Layout b;
    b.label_w = ui_text_width(ui, th.font_caption, label);
    f32 widths[4];
    f32 one_row = kBarPillX + b.label_w + 20;
    for (usize i = 0; i < 4; ++i) {
        widths[i] = ui_text_width(ui, th.font_small, kBarChips[i].label) + 14;
        one_row += widths[i] + 2;
    }
    const bool wrap = one_row > width;
    f32 x = kBarPillX + b.label_w + 18;
    for (usize i = 0; i < 4; ++i) {
        // Every row holds something already: the first its label.
        if (wrap && x + widths[i] + 4 > width) {
            ++b.rows;
            x = kBarPillX + 10;
        }
        b.chips[i] = Rect{x, f32(b.rows - 1) * kResolutionBarRow + 3, widths[i], 16};
        x += widths[i] + 2;
        b.row_end[b.rows - 1] = x + 2;
    }
    return b;
}

}  // namespace

void _open_block_size(App& app, f32 pane_w, Merge_View& v) {
    if (!v.doc) return;
    const Open_Layout o = _open_layout(app.ui, v.doc, pane_w, ai_merge_offered(v, 0), app.temp.resource());
    v.open_hint_top = o.hint_top;
    v.open_extra = o.extra;
}

void _resolution_bar_rows(App& app, f32 pane_w, Merge_View& v) {
    for (usize k = 0; k < v.bar_rows_extra.size(); ++k) {
        std::string_view label = _resolution_label(Resolution(k));
        v.bar_rows_extra[k] = u8(_bar_layout(app.ui, app.theme, label, pane_w - 12).rows - 1);
    }
}

void _resolution_bar(App& app, Rect r, Merge_View& v, i64 index) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    Merge_Doc* doc = v.doc;
    const bool current = v.current == index;
    fill_rect(ui.list, r.x, r.y + r.h / 2 - 1, r.w, 2, alpha_times(th.success, current ? 0.7f : 0.4f));
    std::string_view label = _resolution_label(doc->regions[usize(index)].resolution);
    const Bar_Layout b = _bar_layout(ui, th, label, r.w);
    // The text on a hovered chip must read on the pill: where the palette's
    // green is too light for that (the dark one), both pills darken toward
    // the background by the steps the current one needs, so the current
    // stays the brighter.
    Color fill = color_mix(th.panel, th.success, current ? 0.45f : 0.3f);
    Color lightest = color_mix(th.panel, th.success, 0.45f);
    for (int step = 0; step < 10 && contrast_ratio(th.text, color_over(alpha_times(th.text, 0.18f), lightest)) <
                                        kLegibleContrast;
         ++step) {
        lightest = color_mix(lightest, th.background, 0.1f);
        fill = color_mix(fill, th.background, 0.1f);
    }
    for (int row = 0; row < b.rows; ++row) {
        Rect pill{r.x + kBarPillX, r.y + f32(row) * kResolutionBarRow, b.row_end[row] - kBarPillX, r.h};
        shadow(ui.list, pill, 6, 4, alpha_times(th.shadow, 0.6f), 0);
        fill_round_rect(ui.list, fill, pill, r.h / 2);
    }
    // A label wider than the whole pane is shortened inside it.
    const f32 label_room = std::max(r.w - kBarPillX - 14, 0.0f);
    text_fit(ui, Rect{r.x + kBarPillX + 10, r.y, std::min(b.label_w + 2, label_room), r.h}, label,
             _label_on(th, th.text, fill), th.font_caption, Align::Left);
    for (usize i = 0; i < 4; ++i) {
        const Chip& c = kBarChips[i];
        Rect chip = b.chips[i];
        chip.x += r.x;
        chip.y += r.y;
        if (_chip(app, v, chip, c.label, c.label, th.text, 0.08f, 0.18f, th.text, fill)) {
            doc_resolve(doc, index, c.resolution);
            v.current = index;
            ui.redraw = true;
            return;
        }
    }
}

void _control_rect(App& app, Merge_View& v, Rect r) {
    const Ui_Context& ui = app.ui;
    if (ui.clip_depth > 0) r = rect_intersect(r, ui.clip_stack[ui.clip_depth - 1]);
    if (!rect_empty(r)) v.control_rects.push_back(r);
}

void _conflict_controls(App& app, Rect pane, Merge_View& v, const Merge_Layout& l) {
    Ui_Context& ui = app.ui;
    Merge_Doc* doc = v.doc;
    v.control_rects.clear();
    v.control_shift = l.origin_y - l.scroll;
    v.control_frame = ui.frame;
    if (!doc || l.blocks.size() != doc->regions.size()) return;
    // Taken before the per-region ids are pushed.
    const u64 result_id = widget_id(ui, kMergeResultId);
    const f32 pane_bottom = pane.y + pane.h;
    const i64 change_before = doc->change_counter;
    // Blocks only go down; skip those that end above the pane.
    auto first = std::partition_point(l.blocks.begin(), l.blocks.end(), [&](const Merge_Block& b) {
        return l.screen(b.bottom) < pane.y - 30;
    });
    for (usize k = usize(first - l.blocks.begin()); k < doc->regions.size(); ++k) {
        const Merge_Block& b = l.blocks[k];
        const f32 top = l.screen(b.top), bottom = l.screen(b.bottom);
        if (top > pane_bottom) break;
        const Region& r = doc->regions[k];
        if (r.kind != Hunk_Kind::Conflict) continue;
        push_id(ui, u64(k) + 1);
        if (r.resolution == Resolution::Unresolved)
            _open_block(app, pane, v, i64(k), top, bottom, result_id);
        else if (b.bar > 0)
            _resolution_bar(app, Rect{pane.x + 6, top + 2, pane.w - 12, 22}, v, i64(k));
        pop_id(ui);
        // A click settled or reopened a conflict: the layout of this frame no
        // longer holds, the next frame draws the rest.
        if (doc->change_counter != change_before) break;
    }
}

}  // namespace brenvik
