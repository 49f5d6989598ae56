// Lines too long to lay out whole every frame (a minified file, a megabyte
// on one line): measured once in pieces and cut to the part a view can show.
// Shared by the editor widget and the views that draw code lines with a
// sideways reach (the diff view, the resolver's side panes). UI thread only.
#pragma once

#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"
#include "ui/ui.h"

namespace brenvik {

// Lines longer than this are drawn only where they can be seen: shaping a
// whole line of hundreds of kilobytes each frame would stall the UI.
inline constexpr usize kLongLineMin = 512;

// The width of one printable ASCII character in a monospaced font: what
// every such character of a long line counts for.
f32 code_char_width(const Ui_Context& ui, u8 font);

// What a line's measures depend on: the font, one printable ASCII
// character's width in it, and the text the line belongs to (a hash or an
// identity that changes with it).
struct Line_Measure {
    const Ui_Context& ui;
    u8 font = 0;  // monospaced
    std::pmr::memory_resource* temp = nullptr;  // the frame's temporary memory
    f32 char_w = 0;
    u64 text_hash = 0;
    // The caller's line texts do not stay where they are (a text source
    // copies a line out on every call, and may change it in place): its
    // lines are known by their bytes, which are kept while the line shows.
    bool by_content = false;
};

// Where the pieces of a long line start and how far right each one starts,
// worked out once per line instead of every frame. The pieces are measured
// from the start as far as a frame needs them (a megabyte line shows only
// its first few hundred characters until scrolled): the last entry is where
// measuring stopped, the line's end and width once `measured`.
struct Long_Line {
    const char* data = nullptr;
    usize size = 0;
    u64 text_hash = 0;
    u8 font = 0;
    f32 char_w = 0;
    bool by_content = false;
    std::string bytes;  // the line itself when known by content
    std::vector<u32> starts;
    std::vector<f32> xs;
    bool measured = false;
    u64 used = 0;
    u64 frame = 0;  // the latest frame that asked for it
    // What the caller keeps beside the measures (the colours of the part
    // drawn lately), made and read by it alone; freed with the line.
    std::unique_ptr<void, void (*)(void*)> kept{nullptr, nullptr};
};

// The kept measures of a line longer than kLongLineMin, found or begun.
Long_Line& _long_line(Line_Measure& v, std::string_view text);
// Measures pieces of a long line until they reach `x` (in the line's own
// x) and byte `offset`, or its end.
void _measure_to(Line_Measure& v, Long_Line& l, std::string_view text, f32 x, usize offset);
// The x of byte `offset` of a line, from its start (`l` null: a short line).
f32 _x_at(Line_Measure& v, std::string_view text, Long_Line* l, i64 offset);
// The character boundary of a long line nearest to `x` (in the line's own x).
i64 _offset_at(Line_Measure& v, std::string_view text, Long_Line& l, f32 x);
// How far a line's text reaches as drawn, exact up to `reach` (see the
// definition).
f32 _line_width(Line_Measure& v, std::string_view text, f32 reach);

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
