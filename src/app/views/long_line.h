// Lines too long to lay out whole every frame (a minified file, a
// megabyte on one line): measured once in pieces, cut to the part a view
// can show, with the syntax colours of that part as the whole line gives
// them. Shared by the views that draw code lines with a sideways reach (the
// diff view, the resolver's side panes). UI thread only.
#pragma once

#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "core/types.h"
#include "editor/core/syntax/syntax.h"
#include "ui/theme.h"
#include "ui/ui.h"

namespace brenvik {

// Lines longer than this are drawn only where they can be seen: shaping a
// whole line of hundreds of kilobytes each frame would stall the UI.
inline constexpr usize kLongLineMin = 512;

// What a line's measures depend on: the code font of the theme, one
// printable ASCII character's width in it, the text the line belongs to
// (a hash or an identity that changes with it) and its language.
struct Line_Measure {
    Ui_Context& ui;
    const Theme& th;
    std::pmr::memory_resource* temp;  // the frame's temporary memory
    f32 char_w = 0;
    u64 text_hash = 0;
    Lang lang = Lang::None;
};

// Where the pieces of a long line start and how far right each one starts,
// worked out once per line instead of every frame, and the syntax spans of
// the part drawn lately. The pieces are measured from the start as far as
// a frame needs them (a megabyte line shows only its first few hundred
// characters until scrolled): the last entry is where measuring stopped,
// the line's end and width once `measured`.
struct Long_Line {
    const char* data = nullptr;
    usize size = 0;
    u64 text_hash = 0;
    u8 font = 0;
    f32 char_w = 0;
    Lang lang = Lang::None;
    std::vector<u32> starts;
    std::vector<f32> xs;
    bool measured = false;
    u64 measured_cells = 0;  // diff_line_cells of the measured part
    // The coloured spans (no `Plain` ones) of bytes [syntax_from, syntax_to),
    // as the whole line colours them; empty range until first drawn.
    usize syntax_from = 0, syntax_to = 0;
    std::vector<Syntax_Span> syntax;
    u64 used = 0;
};

// The kept measures of a line longer than kLongLineMin, found or begun.
Long_Line& _long_line(Line_Measure& v, std::string_view text);
// Measures pieces of a long line until they reach `x` (in the line's own
// x) and byte `offset`, or its end.
void _measure_to(Line_Measure& v, Long_Line& l, std::string_view text, f32 x, usize offset);
// The coloured spans of a long line that reach into [from, to), coloured as
// the whole line is.
std::span<const Syntax_Span> _long_syntax(Line_Measure& v, Long_Line& l, std::string_view text, usize from, usize to);
// The x of byte `offset` of a line, from its start (`l` null: a short line).
f32 _x_at(Line_Measure& v, std::string_view text, Long_Line* l, i64 offset);
// How far a line's text reaches as drawn, exact up to `reach` (see the
// definition).
f32 _line_width(Line_Measure& v, std::string_view text, f32 reach);
// A bound on a line's whole width given its cells (diff_line_cells).
f32 _line_bound(Line_Measure& v, std::string_view text, u64 cells, f32 reach);

// The part of a line to draw for a view showing [left, right] of the
// line's own x: bytes [start, end) starting at x `x`. A short line (`l`
// null) is drawn whole; a long one is cut at piece boundaries with a piece
// of margin on each side. `end` <= `start` when none of it is in view.
struct Line_Cut {
    usize start = 0;
    usize end = 0;
    f32 x = 0;
};
Line_Cut _line_cut(Line_Measure& v, std::string_view text, Long_Line* l, f32 left, f32 right);

}  // namespace brenvik
