// The syntax colours and width bounds of code lines too long to lay out
// whole (see ui/long_line.h, which measures and cuts them): the colours of
// the part drawn are those the whole line gives it. Shared by the diff view
// and the resolver's side panes. UI thread only.
#pragma once

#include <span>
#include <string_view>

#include "core/types.h"
#include "editor/core/syntax/syntax.h"
#include "ui/long_line.h"

namespace brenvik {

// The coloured spans of a long line that reach into [from, to), coloured as
// the whole line is in `lang`.
std::span<const Syntax_Span> _long_syntax(Line_Measure& v, Long_Line& l, std::string_view text, Lang lang, usize from,
                                          usize to);
// A bound on a line's whole width given its cells (diff_line_cells).
f32 _line_bound(Line_Measure& v, std::string_view text, u64 cells, f32 reach);

}  // namespace brenvik
