// Soft-wrap layout and hit-testing of the editor's display rows. Without wrap
// a row is a line and nothing is built, so the cost of a frame follows the
// rows drawn, not the size of the text. Row boundaries always fall on
// character starts, so every offset these procedures return does too.
#include "ui/editor_layout.h"

#include <algorithm>
#include <cstring>

#include "core/fnv.h"
#include "core/utf8.h"
#include "ui/text_input.h"

namespace brenvik {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

i64 line_count_of(const Text_Source& s) { return std::max<i64>(s.line_count(s.user_data), 1); }

std::string_view row_slice(const Row_Line& rl) {
    return rl.text.substr(usize(rl.row.start), usize(rl.row.end - rl.row.start));
}

}  // namespace

namespace {

// The next row start after a row that breaks at `g` (the end of the longest
// prefix of the row that fits): past a run of blanks that begins at g (the
// blanks stay on this row, even beyond the width), else just after the last
// blank or tab in (e, g], else g itself, inside the word.
i64 break_after(std::string_view text, i64 e, i64 g) {
    const i64 n = i64(text.size());
    i64 next = g;
    if (g < n && is_blank(text[usize(g)])) {
        while (next < n && is_blank(text[usize(next)])) ++next;
    } else {
        for (i64 k = g - 1; k > e; --k) {
            if (is_blank(text[usize(k)])) return k + 1;
        }
    }
    return next;
}

// Rows of a line without tabs, from the caret positions of one shaping of
// the whole line: a row's width is the difference of two positions, so
// every row costs only the characters it holds.
void wrap_by_positions(const Ui_Context& ui, std::string_view text, u8 font, f32 wrap_width,
                       std::pmr::vector<i64>& starts) {
    std::vector<f32>& x = ui.wrap_positions;
    ui_caret_positions(ui, font, text, x);
    const i64 n = i64(text.size());
    i64 e = 0;
    while (e < n) {
        const f32 base = x[usize(e)];
        if (x[usize(n)] - base <= wrap_width) break;  // the rest fits
        i64 g = e;
        for (i64 i = e; i < n;) {
            const i64 j = i64(utf8_next(text, usize(i)));
            if (x[usize(j)] - base > wrap_width) break;
            g = i = j;
        }
        if (g <= e) g = std::min<i64>(i64(utf8_next(text, usize(e))), n);
        e = break_after(text, e, g);
        if (e >= n) break;
        starts.push_back(e);
    }
}

// Rows of a line with tabs, whose widths depend on where a row starts: each
// row is measured on its own, over a window of the rest just long enough to
// pass the width, so a long line is never measured whole for every row.
void wrap_by_rows(const Ui_Context& ui, std::string_view text, u8 font, f32 wrap_width,
                  std::pmr::vector<i64>& starts) {
    const i64 n = i64(text.size());
    i64 e = 0;
    while (e < n) {
        std::string_view rest;
        for (usize len = 256;; len *= 2) {
            rest = text.substr(usize(e));
            if (rest.size() <= len) break;
            usize cut = len;
            while (cut < rest.size() && (u8(rest[cut]) & 0xC0) == 0x80) ++cut;
            std::string_view window = rest.substr(0, cut);
            if (ui_text_width(ui, font, window) > wrap_width) {
                rest = window;
                break;
            }
        }
        if (i64(rest.size()) == n - e && ui_text_width(ui, font, rest) <= wrap_width) break;
        i64 g = e + text_hit_offset(ui, font, rest, wrap_width);
        while (g > e && ui_text_x_at(ui, font, rest, g - e) > wrap_width) g = i64(utf8_prev(text, usize(g)));
        if (g <= e) g = std::min<i64>(i64(utf8_next(text, usize(e))), n);
        e = break_after(text, e, g);
        if (e >= n) break;
        starts.push_back(e);
    }
}

}  // namespace

void wrap_line(const Ui_Context& ui, std::string_view text, u8 font, f32 wrap_width,
               std::pmr::vector<i64>& starts) {
    starts.clear();
    starts.push_back(0);
    if (text.empty()) return;
    u64 width_bits = 0;
    std::memcpy(&width_bits, &wrap_width, sizeof wrap_width);
    const u64 key = id_mix(fnv1a64(text), (width_bits << 8) | font);
    auto hit = ui.wrap_cache.find(key);
    if (hit != ui.wrap_cache.end() && hit->second.size == text.size() && hit->second.font == font &&
        hit->second.width == wrap_width) {
        hit->second.frame = ui.frame;
        starts.assign(hit->second.starts.begin(), hit->second.starts.end());
        return;
    }
    if (text.find('\t') == std::string_view::npos) {
        wrap_by_positions(ui, text, font, wrap_width, starts);
    } else {
        wrap_by_rows(ui, text, font, wrap_width, starts);
    }
    Wrap_Entry& entry = ui.wrap_cache[key];
    entry.size = text.size();
    entry.font = font;
    entry.width = wrap_width;
    entry.frame = ui.frame;
    entry.starts.assign(starts.begin(), starts.end());
}

Editor_Layout _layout(const Ui_Context& ui, const Text_Source& source, u8 font, f32 row_height, f32 wrap_width,
                      std::pmr::memory_resource* temp) {
    Editor_Layout layout{source, row_height, source.wrap, std::pmr::vector<Display_Row>(temp),
                         std::pmr::vector<i64>(temp), 1, temp};
    const i64 n = line_count_of(source);
    if (!layout.wrap) {
        layout.row_count = n;
        return layout;
    }
    layout.rows.reserve(usize(n) + 8);
    layout.first_rows.reserve(usize(n) + 1);
    std::pmr::vector<i64> starts(temp);
    for (i64 i = 0; i < n; ++i) {
        layout.first_rows.push_back(i64(layout.rows.size()));
        std::string_view text = source.line(source.user_data, i, temp);
        wrap_line(ui, text, font, wrap_width, starts);
        for (usize k = 0; k < starts.size(); ++k) {
            i64 end = k + 1 < starts.size() ? starts[k + 1] : i64(text.size());
            layout.rows.push_back(Display_Row{i, starts[k], end});
        }
    }
    layout.first_rows.push_back(i64(layout.rows.size()));
    layout.row_count = std::max<i64>(i64(layout.rows.size()), 1);
    return layout;
}

Row_Line _display_row_line(const Editor_Layout& layout, i64 row) {
    const Text_Source& s = layout.source;
    Row_Line rl;
    if (layout.wrap && !layout.rows.empty()) {
        usize r = usize(std::clamp<i64>(row, 0, i64(layout.rows.size()) - 1));
        rl.row = layout.rows[r];
        rl.last = r + 1 >= layout.rows.size() || layout.rows[r + 1].line != rl.row.line;
        if (layout.fetched_line != rl.row.line) {
            layout.fetched_text = s.line(s.user_data, rl.row.line, layout.temp);
            layout.fetched_line = rl.row.line;
        }
        rl.text = layout.fetched_text;
    } else {
        rl.text = s.line(s.user_data, row, layout.temp);
        rl.row = Display_Row{row, 0, i64(rl.text.size())};
    }
    // A source edited since the layout was made must not lead out of its text.
    const i64 n = i64(rl.text.size());
    rl.row.start = std::clamp<i64>(rl.row.start, 0, n);
    rl.row.end = std::clamp<i64>(rl.row.end, rl.row.start, n);
    return rl;
}

i64 _row_of_offset(const Editor_Layout& layout, i64 offset) {
    const Text_Source& s = layout.source;
    i64 line = s.line_of(s.user_data, offset);
    if (!layout.wrap || layout.first_rows.size() < 2) return std::clamp<i64>(line, 0, layout.row_count - 1);
    line = std::clamp<i64>(line, 0, i64(layout.first_rows.size()) - 2);
    const i64 first = layout.first_rows[usize(line)];
    const i64 next = layout.first_rows[usize(line) + 1];
    const i64 column = offset - s.line_start(s.user_data, line);
    i64 row = first;
    for (i64 r = first + 1; r < next && layout.rows[usize(r)].start <= column; ++r) row = r;
    return row;
}

Line_Measure _line_measure(const Ui_Context& ui, const Editor_Layout& layout, u8 font) {
    return Line_Measure{ui, font, layout.temp, code_char_width(ui, font), 0, true};
}

i64 _row_hit(const Ui_Context& ui, const Editor_Layout& layout, u8 font, i64 row, f32 x) {
    Row_Line rl = _display_row_line(layout, row);
    const i64 ls = layout.source.line_start(layout.source.user_data, rl.row.line);
    if (_is_long(layout, rl.text)) {
        Line_Measure m = _line_measure(ui, layout, font);
        return ls + _offset_at(m, rl.text, _long_line(m, rl.text), x);
    }
    i64 at = rl.row.start + text_hit_offset(ui, font, row_slice(rl), x);
    if (!rl.last && at >= rl.row.end && rl.row.end > rl.row.start)
        at = std::max<i64>(i64(utf8_prev(rl.text, usize(rl.row.end))), rl.row.start);
    return ls + at;
}

Row_X _x_of_offset(const Ui_Context& ui, const Editor_Layout& layout, u8 font, i64 offset) {
    Row_X out;
    out.row = _row_of_offset(layout, offset);
    Row_Line rl = _display_row_line(layout, out.row);
    i64 column = offset - layout.source.line_start(layout.source.user_data, rl.row.line);
    column = std::clamp(column, rl.row.start, rl.row.end);
    if (_is_long(layout, rl.text)) {
        Line_Measure m = _line_measure(ui, layout, font);
        out.x = _x_at(m, rl.text, &_long_line(m, rl.text), column);
        return out;
    }
    out.x = ui_text_x_at(ui, font, row_slice(rl), column - rl.row.start);
    return out;
}

Text_Selection _extend_selection(const Text_Source& source, i64 mode, i64 offset, std::pmr::memory_resource* temp) {
    if (mode <= 1) return {offset, offset};
    void* u = source.user_data;
    const i64 line = source.line_of(u, offset);
    const i64 start = source.line_start(u, line);
    if (mode == 2) {
        std::string_view text = source.line(u, line, temp);
        Word_Range w = word_range_at(text, std::clamp<i64>(offset - start, 0, i64(text.size())));
        return {start + w.end, start + w.start};
    }
    i64 end = line + 1 < line_count_of(source) ? source.line_start(u, line + 1) : source.length(u);
    return {end, start};
}

}  // namespace brenvik
