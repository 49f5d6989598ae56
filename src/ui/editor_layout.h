// The row model of the multi-line editor: a Text_Source shown as display
// rows (one per line, or soft-wrapped at blanks when the source asks for
// wrap), and the conversions between rows, lines, byte offsets and x
// positions, plus the selection units of single, double and triple clicks.
// A layout lives for one frame; its lists sit in the frame's temporary memory.
#pragma once

#include <memory_resource>
#include <string_view>
#include <vector>

#include "core/types.h"
#include "editor/core/buffer/text_source.h"
#include "ui/long_line.h"
#include "ui/ui.h"

namespace brenvik {

// Bytes [start, end) of line `line`'s text.
struct Display_Row {
    i64 line = 0;
    i64 start = 0;
    i64 end = 0;
};

struct Editor_Layout {
    Text_Source source;
    f32 row_height = 0;
    bool wrap = false;
    // Only with wrap: the rows in order, and per line the index of its first
    // row, with one more entry holding the row count.
    std::pmr::vector<Display_Row> rows;
    std::pmr::vector<i64> first_rows;
    i64 row_count = 1;  // without wrap: max(line count, 1)
    std::pmr::memory_resource* temp = nullptr;  // line texts and the lists above
    // The line text fetched last: consecutive rows of one long wrapped line
    // read it once, not once per row.
    mutable i64 fetched_line = -1;
    mutable std::string_view fetched_text;
};

// Without wrap a line longer than kLongLineMin is measured, hit-tested and
// drawn in pieces (see long_line.h), never laid out whole.
inline bool _is_long(const Editor_Layout& layout, std::string_view text) {
    return !layout.wrap && text.size() > kLongLineMin;
}
// The measure of the layout's long lines: a source's line texts are copies,
// so they are known by their bytes.
Line_Measure _line_measure(const Ui_Context& ui, const Editor_Layout& layout, u8 font);

// Row starts of one line broken to `wrap_width` (always beginning with 0):
// breaks after a run of blanks where one fits, else inside the word; every
// row holds at least one character. Written into `starts`.
void wrap_line(const Ui_Context& ui, std::string_view text, u8 font, f32 wrap_width,
               std::pmr::vector<i64>& starts);

// Lays the source out. Without wrap no per-line work is done; with wrap every
// line is fetched and measured (meant for short texts).
Editor_Layout _layout(const Ui_Context& ui, const Text_Source& source, u8 font, f32 row_height, f32 wrap_width,
                      std::pmr::memory_resource* temp);

struct Row_Line {
    Display_Row row;
    std::string_view text;  // the whole line's text
    bool last = true;       // the last row of its line
};
// `row` must lie in [0, row_count).
Row_Line _display_row_line(const Editor_Layout& layout, i64 row);

// The display row that holds a byte offset of the text.
i64 _row_of_offset(const Editor_Layout& layout, i64 offset);

// The text offset nearest to x (pixels from the start of the row's text)
// within the row; right of a wrapped row that is not its line's last, the
// offset stays before the row's last character.
i64 _row_hit(const Ui_Context& ui, const Editor_Layout& layout, u8 font, i64 row, f32 x);

struct Row_X {
    i64 row = 0;
    f32 x = 0;  // from the row's start
};
Row_X _x_of_offset(const Ui_Context& ui, const Editor_Layout& layout, u8 font, i64 offset);

struct Text_Selection {
    i64 caret = 0;
    i64 anchor = 0;
};
// The unit a click of `mode` selects around `offset`: the point (1), the word
// by the single-line input's rules (2), or the line with its break (3).
Text_Selection _extend_selection(const Text_Source& source, i64 mode, i64 offset, std::pmr::memory_resource* temp);

}  // namespace brenvik
