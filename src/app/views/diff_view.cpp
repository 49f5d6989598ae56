// Drawing a diff document: the header bar of a single file, then a virtual
// list of file headers, hunk headers with their stage/unstage/discard buttons,
// numbered and coloured lines, and notes, with a scrollbar below it while a
// line is wider than the view. Only the visible rows are laid out.
// Also the patch that carries out the action a button returns.
#include "app/views/diff_view.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "app/app.h"
#include "app/views/long_line.h"
#include "core/format.h"
#include "core/utf8.h"
#include "ui/scroll.h"
#include "ui/widgets.h"

namespace brenvik {
namespace {

constexpr f32 kRowHeight = 20;
constexpr f32 kTextX = 110;  // the text column within a row
constexpr f32 kHeaderMax = 34;
constexpr f32 kScrollbarRoom = 10;  // the vertical scrollbar over the rows' right end
constexpr f32 kWheelStepX = 48;     // pixels per notch sideways

struct View {
    Ui_Context& ui;
    const Theme& th;
    std::pmr::memory_resource* temp;
    const Diff_Doc& doc;
    Diff_Mode mode;
    i64* anchor;  // both null when lines cannot be selected
    i64* caret;
    f64 buttons_from = 0;  // hunk buttons ignore clicks before this UI time
    u64 line_id = 0;  // "dl", mixed with a row index per line row
    f32 scroll_x = 0;   // the text column's sideways offset
    f32 char_w = 0;     // one printable ASCII character in the code font
    Rect text_clip;     // the visible text column
    Line_Measure* m = nullptr;  // long lines of this document
    Diff_Action action;
};

std::string_view _shown_text(const Diff_Line& line) {
    std::string_view text = line.text;
    while (text.ends_with('\r')) text.remove_suffix(1);
    return text;
}

// How wide the document's text column is: its widest line, found among the
// lines with the largest bounds (see Diff_Doc::wide) without measuring the
// others.
f32 _content_width(View& v, f32 reach) {
    const Diff_Doc& doc = v.doc;
    f32 widest = 0;
    for (u32 k = 0; k < doc.wide_count; ++k) {
        const Diff_Wide_Line& w = doc.wide[k];
        if (f32(w.cells) * v.char_w <= widest) break;  // neither it nor any after it can be wider
        const Diff_Row& row = doc.rows[w.row];
        const Diff_Line& line = doc.files[row.file].hunks[row.hunk].lines[row.line];
        widest = std::max(widest, _line_bound(*v.m, _shown_text(line), w.cells, reach));
    }
    return std::max(widest, f32(doc.wide_rest) * v.char_w);
}

Color _status_colour(const Theme& th, Diff_Status status) {
    switch (status) {
        case Diff_Status::Added: return th.success;
        case Diff_Status::Deleted: return th.danger;
        case Diff_Status::Renamed:
        case Diff_Status::Copied: return th.info;
        case Diff_Status::Mode_Changed: return th.theirs;
        case Diff_Status::Modified: break;
    }
    return th.warning;
}

std::string_view _status_letter(Diff_Status status) {
    switch (status) {
        case Diff_Status::Added: return "A";
        case Diff_Status::Deleted: return "D";
        case Diff_Status::Renamed: return "R";
        case Diff_Status::Copied: return "C";
        case Diff_Status::Mode_Changed: return "T";
        case Diff_Status::Modified: break;
    }
    return "M";
}

// The new path, the old one for a deleted file, both for a rename.
std::string_view _file_title(const Diff_File& f, std::pmr::memory_resource* temp) {
    if (f.status == Diff_Status::Renamed) {
        std::pmr::string t = format_pmr(temp, "%s → %s", f.old_path, f.new_path);
        return arena_copy(temp, t);
    }
    return f.new_path.empty() ? f.old_path : f.new_path;
}

std::string_view _fmt(std::pmr::memory_resource* temp, std::string_view fmt, auto... args) {
    std::pmr::string t = format_pmr(temp, fmt, args...);
    return arena_copy(temp, t);
}

bool _selection(const View& v, i64* lo, i64* hi) {
    if (!v.anchor || !v.caret || *v.anchor < 0) return false;
    *lo = std::min(*v.anchor, *v.caret);
    *hi = std::max(*v.anchor, *v.caret);
    return true;
}

void _draw_header(View& v, Rect r) {
    Ui_Context& ui = v.ui;
    const Theme& th = v.th;
    const Diff_File& f = v.doc.files[0];
    fill_rect_r(ui.list, r, th.panel);
    fill_rect(ui.list, r.x, r.y + r.h - 1, r.w, 1, th.border);
    draw_status_badge(ui, Rect{r.x + 12, r.y + 8, 18, 18}, f.status);

    const std::string_view title = utf8_shown_line(_file_title(f, v.temp), v.temp);
    // A conflicted file comes as a combined diff, which git does not break
    // into lines: it has no counts to show.
    if (f.combined) {
        text_fit(ui, Rect{r.x + 40, r.y, r.w - 56, r.h}, title, th.text, th.font_ui_semibold, Align::Left);
        return;
    }
    std::string_view plus = _fmt(v.temp, "+%d", f.added);
    std::string_view minus = _fmt(v.temp, "−%d", f.deleted);
    f32 g = ui_text_width(ui, th.font_caption, _fmt(v.temp, "+%d  −%d", f.added, f.deleted)) + 16;
    text_fit(ui, Rect{r.x + 40, r.y, r.w - 56 - g, r.h}, title, th.text, th.font_ui_semibold, Align::Left);
    f32 plus_x = r.x + r.w - g - 8;
    f32 plus_w = ui_text_width(ui, th.font_caption, plus);
    text_fit(ui, Rect{plus_x, r.y, plus_w + 2, r.h}, plus, legible_on(th.added_text, th.panel, th.text),
             th.font_caption, Align::Left);
    f32 minus_x = plus_x + plus_w + 8;
    text_fit(ui, Rect{minus_x, r.y, ui_text_width(ui, th.font_caption, minus) + 2, r.h}, minus,
             legible_on(th.deleted_text, th.panel, th.text), th.font_caption, Align::Left);
}

void _draw_file_row(View& v, const Diff_Row& row, Rect r) {
    const Diff_File& f = v.doc.files[row.file];
    fill_rect_r(v.ui.list, r, v.th.panel);
    draw_status_badge(v.ui, Rect{r.x + 10, r.y + 2, 16, 16}, f.status);
    text_fit(v.ui, Rect{r.x + 34, r.y, r.w - 40, r.h}, utf8_shown_line(_file_title(f, v.temp), v.temp), v.th.text,
             v.th.font_ui_semibold, Align::Left);
}

// Right-aligned buttons of a hunk row, drawn from the right edge leftwards.
struct Button_Row {
    f32 right;
    Rect row;
};

bool _hunk_button(View& v, Button_Row& b, std::string_view label, Button_Style style) {
    f32 w = ui_text_width(v.ui, v.th.font_ui, label) + 22;
    Rect r{b.right - w, b.row.y + 1, w, b.row.h - 2};
    b.right -= w + 6;
    bool clicked = button(v.ui, label, r, style, Icon::None, true, "", "", 0);
    // Right after the diff changed under the pointer, the click was aimed
    // at what was shown before.
    return clicked && v.ui.time >= v.buttons_from;
}

void _hunk_buttons(View& v, const Diff_Row& row, i64 index, Rect r) {
    const Diff_Hunk& h = v.doc.files[row.file].hunks[row.hunk];
    // The hunk's lines are the rows right after its header.
    const i64 first_line_row = index + 1, last_line_row = index + i64(h.lines.size());
    i64 lo = 0, hi = 0, first = 0, last = -1;
    if (_selection(v, &lo, &hi)) {
        first = std::max(lo, first_line_row);
        last = std::min(hi, last_line_row);
    }
    const bool lines = last >= first;
    Diff_Action hit{.file = i64(row.file), .hunk = i64(row.hunk)};
    if (lines) {
        hit.first = first - first_line_row;
        hit.last = last - first_line_row;
    }

    push_id(v.ui, id_mix(widget_id(v.ui, "hunk"), u64(index)));
    Button_Row b{r.x + r.w - 8, r};
    Diff_Action_Kind clicked = Diff_Action_Kind::None;
    if (v.mode == Diff_Mode::Staged) {
        if (lines ? _hunk_button(v, b, "Unstage lines", Button_Style::Primary)
                  : _hunk_button(v, b, "Unstage hunk", Button_Style::Normal))
            clicked = lines ? Diff_Action_Kind::Unstage_Lines : Diff_Action_Kind::Unstage_Hunk;
    } else {
        // A submodule's change is the commit checked out in it, which a
        // patch to the work tree cannot take back: no Discard is offered.
        if (!v.doc.files[row.file].submodule &&
            _hunk_button(v, b, lines ? "Discard lines" : "Discard", Button_Style::Ghost))
            clicked = lines ? Diff_Action_Kind::Discard_Lines : Diff_Action_Kind::Discard_Hunk;
        if (_hunk_button(v, b, lines ? "Stage lines" : "Stage hunk",
                         lines ? Button_Style::Primary : Button_Style::Normal))
            clicked = lines ? Diff_Action_Kind::Stage_Lines : Diff_Action_Kind::Stage_Hunk;
    }
    pop_id(v.ui);
    if (clicked != Diff_Action_Kind::None) {
        hit.kind = clicked;
        v.action = hit;
    }
}

void _draw_hunk_row(View& v, const Diff_Row& row, i64 index, Rect r) {
    const Diff_Hunk& h = v.doc.files[row.file].hunks[row.hunk];
    fill_rect_r(v.ui.list, r, v.th.hunk_background);
    std::string_view label =
        _fmt(v.temp, "@@ -%d,%d +%d,%d @@ %s", h.old_start, h.old_count, h.new_start, h.new_count, h.header);
    // The label has the row up to the buttons, which take what their labels
    // need; a fixed share left a narrow pane showing only "@…".
    f32 buttons = 0;
    if (v.mode != Diff_Mode::Read_Only) {
        auto width = [&](std::string_view text) { return ui_text_width(v.ui, v.th.font_ui, text) + 22 + 6; };
        buttons = v.mode == Diff_Mode::Staged ? std::max(width("Unstage hunk"), width("Unstage lines"))
                                              : std::max(width("Discard"), width("Discard lines")) +
                                                    std::max(width("Stage hunk"), width("Stage lines"));
    }
    text_fit(v.ui, Rect{r.x + 10, r.y, std::max(r.w - 10 - 8 - buttons - 8, 0.0f), r.h}, label, v.th.hunk_text,
             v.th.font_mono, Align::Left);
    if (v.mode != Diff_Mode::Read_Only) _hunk_buttons(v, row, index, r);
}

// Press, Shift+press and drag over line rows move the caller's selection.
void _select_with_mouse(View& v, i64 index, Rect r) {
    Ui_Context& ui = v.ui;
    const u64 id = id_mix(v.line_id, u64(index));
    if (hover(ui, id, r) && ui.mouse_pressed[0]) {
        ui.active = id;
        ui.active_frame = ui.frame;
        ui.active_rect = r;
        if (!((ui.mods & kModShift) && *v.anchor >= 0)) *v.anchor = index;
        *v.caret = index;
    } else if (*v.anchor >= 0 && ui.active == id_mix(v.line_id, u64(*v.anchor)) && ui.mouse_down[0] &&
               mouse_in(ui, r)) {
        *v.caret = index;
    }
    if (ui.active == id && ui.mouse_released[0]) ui.active = 0;
}

void _number(View& v, i32 number, f32 x, Rect r) {
    if (number <= 0) return;
    char buf[16];
    text_fit(v.ui, Rect{x, r.y, 38, r.h}, int_text(buf, number), v.th.text_muted, v.th.font_small, Align::Right);
}

// The line's text with its word highlights under it, shifted by the
// sideways scroll. A long line is cut to the pieces that can reach the
// visible column; its highlights and colour runs are re-based onto the cut.
void _draw_code(View& v, const Diff_Row& row, const Diff_Line& line, Rect r) {
    Ui_Context& ui = v.ui;
    const Theme& th = v.th;
    const std::string_view text = _shown_text(line);
    const f32 lh = ui_line_height(ui, th.font_mono);
    const f32 tx = r.x + kTextX - v.scroll_x, top = r.y + (r.h - lh) / 2;

    Long_Line* l = text.size() > kLongLineMin ? &_long_line(*v.m, text) : nullptr;
    // The pieces that reach the visible column, in the line's own x.
    const Line_Cut cut = _line_cut(*v.m, text, l, v.text_clip.x - tx, v.text_clip.x + v.text_clip.w - tx);
    if (cut.end <= cut.start && l) return;  // nothing of it is in view
    const usize cut_start = cut.start, cut_end = cut.end;
    const std::string_view shown = text.substr(cut_start, cut_end - cut_start);
    const f32 cut_x = tx + cut.x;

    if (lh > 0) {
        Color mark = line.kind == Line_Kind::Add ? th.added_highlight : th.deleted_highlight;
        for (const Byte_Range& s : row.spans) {
            if (s.start >= i64(text.size())) continue;
            i64 end = std::min<i64>(s.end, i64(text.size()));
            if (end < i64(cut_start) || s.start > i64(cut_end)) continue;
            f32 x0 = _x_at(*v.m, text, l, s.start);
            f32 x1 = _x_at(*v.m, text, l, end);
            f32 w = std::max(x1 - x0, 2.0f);
            fill_round_rect(ui.list, mark, Rect{tx + x0, top, w, lh}, std::min(std::min(w, lh) / 2, 3.0f));
        }
    }
    if (shown.empty()) return;

    const std::span<const Color_Span> runs =
        l ? code_runs(th, _long_syntax(*v.m, *l, text, v.doc.lang, cut_start, cut_end), cut_start, cut_end, v.temp)
          : code_line_runs(th, v.doc.lang, text, v.temp);
    u8 saved = set_font(ui.list, th.font_mono);
    text_spans(ui.list, shown, runs, cut_x, top, th.syntax[0]);
    set_font(ui.list, saved);
}

// The row's background, selection, numbers and prefix; its text is drawn
// afterwards under the text column's clip (_draw_code).
void _draw_line_row(View& v, const Diff_Row& row, i64 index, Rect r) {
    Ui_Context& ui = v.ui;
    const Theme& th = v.th;
    const Diff_Line& line = v.doc.files[row.file].hunks[row.hunk].lines[row.line];
    if (line.kind == Line_Kind::No_Newline) {
        text_fit(ui, Rect{r.x + kTextX, r.y, r.w - kTextX, r.h}, "\\ No newline at end of file", th.text_muted,
                 th.font_small, Align::Left);
        return;
    }

    std::string_view prefix = " ";
    Color prefix_colour = th.text_muted;
    if (line.kind == Line_Kind::Add) {
        if (th.added_background.a > 0) fill_rect_r(ui.list, r, th.added_background);
        prefix = "+";
        prefix_colour = th.added_text;
    } else if (line.kind == Line_Kind::Del) {
        if (th.deleted_background.a > 0) fill_rect_r(ui.list, r, th.deleted_background);
        prefix = "-";
        prefix_colour = th.deleted_text;
    }
    i64 lo = 0, hi = 0;
    if (line.kind != Line_Kind::Context && _selection(v, &lo, &hi) && index >= lo && index <= hi) {
        fill_rect_r(ui.list, r, alpha_times(th.accent, 0.22f));
        fill_rect(ui.list, r.x, r.y, 3, r.h, th.accent);
    }
    _number(v, line.old_no, r.x, r);
    _number(v, line.new_no, r.x + 44, r);
    text_fit(ui, Rect{r.x + 92, r.y, 14, r.h}, prefix, prefix_colour, th.font_mono_bold, Align::Left);
}

void _draw_note_row(View& v, const Diff_Row& row, Rect r) {
    text_fit(v.ui, Rect{r.x + 34, r.y, r.w - 40, r.h}, row.note, v.th.text_muted, v.th.font_small, Align::Left);
}

// "12.3 MiB" and the like.
std::string_view _size_text(std::pmr::memory_resource* temp, i64 bytes) {
    if (bytes < 1024) return _fmt(temp, "%d bytes", bytes);
    if (bytes < (i64(1) << 20)) return _fmt(temp, "%.1f KiB", f64(bytes) / 1024);
    if (bytes < (i64(1) << 30)) return _fmt(temp, "%.1f MiB", f64(bytes) / f64(1 << 20));
    return _fmt(temp, "%.1f GiB", f64(bytes) / f64(1 << 30));
}

// A diff past the budget: what it is, and the button that reads it whole.
Diff_Action _draw_too_large(Ui_Context& ui, std::pmr::memory_resource* temp, Rect r, const Diff_Doc& doc) {
    const Theme& th = *ui.theme;
    std::string_view note = doc.file_size >= 0
                                ? _fmt(temp, "This diff is too large to show at once (the file is %s).",
                                       _size_text(temp, doc.file_size))
                                : std::string_view("This diff is too large to show at once.");
    const f32 mid = r.y + r.h / 2;
    text_fit(ui, Rect{r.x + 20, mid - 34, std::max(r.w - 40, 0.0f), 22}, note, th.text_muted, th.font_ui,
             Align::Center);
    constexpr std::string_view kLabel = "Show anyway";
    f32 w = ui_text_width(ui, th.font_ui, kLabel) + 22;
    Diff_Action action;
    if (button(ui, kLabel, Rect{r.x + (r.w - w) / 2, mid, w, 28}, Button_Style::Normal, Icon::None, true,
               "diff-whole", "", 0))
        action.kind = Diff_Action_Kind::Show_Whole;
    return action;
}

}  // namespace

std::string_view to_text(Diff_Mode mode) {
    switch (mode) {
        case Diff_Mode::Read_Only: return "Read_Only";
        case Diff_Mode::Unstaged: return "Unstaged";
        case Diff_Mode::Staged: return "Staged";
    }
    return "?";
}

std::string_view to_text(Diff_Action_Kind kind) {
    switch (kind) {
        case Diff_Action_Kind::None: return "None";
        case Diff_Action_Kind::Stage_Hunk: return "Stage_Hunk";
        case Diff_Action_Kind::Unstage_Hunk: return "Unstage_Hunk";
        case Diff_Action_Kind::Discard_Hunk: return "Discard_Hunk";
        case Diff_Action_Kind::Stage_Lines: return "Stage_Lines";
        case Diff_Action_Kind::Unstage_Lines: return "Unstage_Lines";
        case Diff_Action_Kind::Discard_Lines: return "Discard_Lines";
        case Diff_Action_Kind::Show_Whole: return "Show_Whole";
    }
    return "?";
}

Diff_Action draw_diff(Ui_Context& ui, std::pmr::memory_resource* temp, Rect r, const Diff_Doc* doc, Diff_Mode mode,
                      i64* anchor, i64* caret, f64 buttons_from, bool take_keys) {
    const Theme& th = *ui.theme;
    if (r.w > 0 && r.h > 0) fill_rect_r(ui.list, r, th.background);
    if (!doc) {
        text_fit(ui, r, "No file selected", th.text_muted, th.font_ui, Align::Center);
        return {};
    }
    if (!doc->error.empty()) {
        Rect in{r.x + 20, r.y + 20, std::max(r.w - 40, 0.0f), std::max(r.h - 40, 0.0f)};
        text_fit(ui, in, doc->error, th.danger, th.font_ui, Align::Left);
        return {};
    }
    if (doc->too_large) return _draw_too_large(ui, temp, r, *doc);
    if (doc->rows.empty()) {
        text_fit(ui, r, "No changes", th.text_muted, th.font_ui, Align::Center);
        return {};
    }

    const bool selectable = mode != Diff_Mode::Read_Only && anchor && caret;
    View v{ui, th, temp, *doc, mode, selectable ? anchor : nullptr, selectable ? caret : nullptr, buttons_from};
    v.line_id = widget_id(ui, "dl");
    v.char_w = code_char_width(ui, th.font_mono);
    Line_Measure measure{ui, th.font_mono, temp, v.char_w, doc->text_hash};
    v.m = &measure;

    Rect list_rect = r;
    if (doc->files.size() == 1) {
        f32 bar = std::min(r.h, kHeaderMax);
        _draw_header(v, Rect{r.x, r.y, r.w, bar});
        list_rect = Rect{r.x, r.y + bar, r.w, r.h - bar};
    }
    const f32 text_w = std::max(list_rect.w - kTextX - kScrollbarRoom, 0.0f);

    // Sideways: Shift turns the wheel, and a horizontal wheel scrolls too.
    // Taken before the list sees the wheel, so Shift+wheel does not also
    // scroll down.
    const u64 x_id = widget_id(ui, "diff-x");
    f32 scroll_x = state(ui, x_id)->offset();
    if (mouse_in(ui, list_rect)) {
        f32 notches = ui.wheel.dx;
        if ((ui.mods & kModShift) && ui.wheel.dy != 0) {
            notches += ui.wheel.dy;
            ui.wheel.dy = 0;
        }
        scroll_x += notches * kWheelStepX;
    }
    if (take_keys) {
        if (key_pressed(ui, Key::Left, 0)) scroll_x -= kWheelStepX;
        if (key_pressed(ui, Key::Right, 0)) scroll_x += kWheelStepX;
        if (key_pressed(ui, Key::Home, 0)) scroll_x = 0;
    }
    const bool to_end = take_keys && key_pressed(ui, Key::End, 0);

    // A line wider than the text column gives the rows a horizontal
    // scrollbar below them, in a band of its own so no row lies under it.
    // The column is as wide as the widest line with a little room; its
    // bound is refined by measuring as far as the view reaches.
    const f32 room = 4 * v.char_w;
    f32 content = _content_width(v, std::max(scroll_x, 0.0f) + text_w) + room;
    const bool sideways = content > text_w + 0.5f && list_rect.h > 2 * kScrollbarBand;
    Rect bar_rect{};
    if (sideways) {
        list_rect.h -= kScrollbarBand;
        bar_rect = Rect{list_rect.x + kTextX, list_rect.y, text_w, list_rect.h + kScrollbarBand};
        f32 dragged = std::clamp(scroll_x, 0.0f, content - text_w);
        if (scrollbar_x_input(ui, x_id, bar_rect, dragged, content)) scroll_x = dragged;
    }
    v.text_clip = Rect{list_rect.x + kTextX, list_rect.y, text_w, list_rect.h};

    List list = begin_list(ui, "diff", list_rect, i64(doc->rows.size()), kRowHeight);
    // The mouse moves the selection before anything is drawn, so every hunk
    // shows the buttons of the selection its click acts on.
    const i64 caret_before = selectable ? *caret : -1;
    const f32 reach = std::max(scroll_x, 0.0f) + v.text_clip.w;
    f32 widest = 0;
    for (i64 i = list.first; i < list.end; ++i) {
        const Diff_Row& row = doc->rows[usize(i)];
        if (row.kind != Diff_Row_Kind::Line) continue;
        const Diff_Line& line = doc->files[row.file].hunks[row.hunk].lines[row.line];
        if (line.kind == Line_Kind::No_Newline) continue;
        if (v.anchor) _select_with_mouse(v, i, list_row_rect(list, i));
        // End goes to the far end of the widest line in view, measured whole.
        const std::string_view text = _shown_text(line);
        widest = std::max(widest, _line_width(*v.m, text, to_end ? std::numeric_limits<f32>::infinity() : reach));
    }
    if (to_end) scroll_x = widest + room - v.text_clip.w;
    // The caret's line stays in view: a new caret on a line that ends left
    // of the view brings the view back to it.
    if (selectable && *caret != caret_before && *caret >= 0 && *caret < i64(doc->rows.size())) {
        const Diff_Row& row = doc->rows[usize(*caret)];
        if (row.kind == Diff_Row_Kind::Line) {
            f32 w = _line_width(*v.m, _shown_text(doc->files[row.file].hunks[row.hunk].lines[row.line]), reach);
            if (w < scroll_x) scroll_x = std::max(w - v.text_clip.w / 2, 0.0f);
        }
    }
    // As far as the widest line reaches, with a little room, bounded anew
    // now that the view may reach further (a drag to the far end measures
    // the line there, so the end shows in this frame); a line in view that
    // goes past its bound (a glyph wider than its cells) counts too.
    content = std::max(_content_width(v, std::max(scroll_x, 0.0f) + v.text_clip.w) + room, widest + room);
    scroll_x = std::clamp(scroll_x, 0.0f, std::max(content - v.text_clip.w, 0.0f));
    Widget_State* hs = state(ui, x_id);
    hs->offset() = hs->target() = scroll_x;
    v.scroll_x = scroll_x;

    for (i64 i = list.first; i < list.end; ++i) {
        const Diff_Row& row = doc->rows[usize(i)];
        Rect rr = list_row_rect(list, i);
        switch (row.kind) {
            case Diff_Row_Kind::File: _draw_file_row(v, row, rr); break;
            case Diff_Row_Kind::Hunk: _draw_hunk_row(v, row, i, rr); break;
            case Diff_Row_Kind::Line: _draw_line_row(v, row, i, rr); break;
            case Diff_Row_Kind::Note: _draw_note_row(v, row, rr); break;
        }
    }
    // The texts, under one clip that keeps the gutters out of their way.
    begin_clip(ui, v.text_clip);
    for (i64 i = list.first; i < list.end; ++i) {
        const Diff_Row& row = doc->rows[usize(i)];
        if (row.kind != Diff_Row_Kind::Line) continue;
        const Diff_Line& line = doc->files[row.file].hunks[row.hunk].lines[row.line];
        if (line.kind != Line_Kind::No_Newline) _draw_code(v, row, line, list_row_rect(list, i));
    }
    end_clip(ui);
    end_list(ui, list);
    if (sideways) scrollbar_x(ui, x_id, bar_rect, scroll_x, content);
    return v.action;
}

Diff_Action draw_diff(App& app, Rect r, const Diff_Doc* doc, Diff_Mode mode, i64* anchor, i64* caret,
                      f64 buttons_from, bool take_keys) {
    return draw_diff(app.ui, app.temp.resource(), r, doc, mode, anchor, caret, buttons_from, take_keys);
}

void draw_status_badge(Ui_Context& ui, Rect r, Diff_Status status) {
    const Theme& th = *ui.theme;
    Color c = _status_colour(th, status);
    if (!(r.w > 0 && r.h > 0)) return;
    fill_round_rect(ui.list, alpha_times(c, 0.2f), r, std::min(std::min(r.w, r.h) / 2, 4.0f));
    const Color tint = color_mix(th.panel, Color{c.r, c.g, c.b, 1}, 0.2f * c.a);
    text_fit(ui, r, _status_letter(status), legible_on(c, tint, th.text), th.font_caption, Align::Center);
}

Diff_Patch diff_action_patch(const Diff_Doc& doc, const Diff_Action& action, std::pmr::memory_resource* mem) {
    Diff_Patch out;
    if (action.kind == Diff_Action_Kind::None || action.file < 0 || action.file >= i64(doc.files.size())) return out;
    const Diff_File& f = doc.files[usize(action.file)];
    bool lines = false;
    switch (action.kind) {
        case Diff_Action_Kind::Stage_Lines: lines = true; [[fallthrough]];
        case Diff_Action_Kind::Stage_Hunk: out.cached = true; break;
        case Diff_Action_Kind::Unstage_Lines: lines = true; [[fallthrough]];
        case Diff_Action_Kind::Unstage_Hunk: out.cached = out.reverse = true; break;
        case Diff_Action_Kind::Discard_Lines: lines = true; [[fallthrough]];
        case Diff_Action_Kind::Discard_Hunk: out.reverse = true; break;
        case Diff_Action_Kind::None:
        case Diff_Action_Kind::Show_Whole: return out;
    }
    Line_Selection sel = lines ? select_lines(f, action.hunk, action.first, action.last, mem)
                               : select_hunk(f, action.hunk, mem);
    out.patch = build_patch(f, sel, out.reverse, mem);
    return out;
}

}  // namespace brenvik
