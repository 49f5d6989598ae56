// The syntax colours of code lines, and the colours and width bounds of
// those too long to lay out whole (see ui/long_line.h, which measures and
// cuts them): the colours of the part drawn are those the whole line gives
// it. Shared by the diff view and the resolver's side panes. UI thread only.
#pragma once

#include <memory_resource>
#include <span>
#include <string_view>

#include "core/types.h"
#include "editor/core/paint/paint.h"
#include "editor/core/syntax/syntax.h"
#include "ui/long_line.h"
#include "ui/theme.h"

namespace brenvik {

// The colour runs of `spans` (`Plain` ones left out) that reach into bytes
// [from, to) of a line, counted from `from`, in the theme's syntax colours;
// in `temp`.
std::span<const Color_Span> code_runs(const Theme& th, std::span<const Syntax_Span> spans, usize from, usize to,
                                      std::pmr::memory_resource* temp);
// The colour runs of a whole line, coloured on its own in `lang`.
std::span<const Color_Span> code_line_runs(const Theme& th, Lang lang, std::string_view text,
                                           std::pmr::memory_resource* temp);

// The coloured spans of a long line that reach into [from, to), coloured as
// the whole line is in `lang`.
std::span<const Syntax_Span> _long_syntax(Line_Measure& v, Long_Line& l, std::string_view text, Lang lang, usize from,
                                          usize to);
// A bound on a line's whole width given its cells (diff_line_cells).
f32 _line_bound(Line_Measure& v, std::string_view text, u64 cells, f32 reach);

}  // namespace brenvik
