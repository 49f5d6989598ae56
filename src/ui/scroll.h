// Virtual scrolling lists, the vertical scrollbar and the draggable splitter.
// A list turns a row count and row height into the range of rows to draw, so
// its cost depends on the viewport, never on the number of rows.
#pragma once

#include <string_view>

#include "core/types.h"
#include "ui/ui.h"

namespace brenvik {

// Returned by begin_list and handed back to end_list; a plain frame value.
struct List {
    u64 id = 0;
    Rect rect;  // the viewport
    i64 count = 0;
    f32 row_height = 0;
    i64 first = 0;  // first row to draw
    i64 end = 0;    // one past the last row to draw
    f32 offset = 0;  // scroll offset of this frame
    f32 content_height = 0;
};

// Scrolls by the wheel (three rows a notch) and the scrollbar, gliding toward
// the target offset kept in the list's Widget_State (offset() and target();
// set both to jump, target() alone to glide). Leaves a clip of the viewport
// pushed.
List begin_list(Ui_Context& ui, std::string_view id_text, Rect viewport, i64 count, f32 row_height);
// Pops the clip and draws the scrollbar over the rows.
void end_list(Ui_Context& ui, const List& list);
// Row i's rect. Computed in double precision so rows deep in a huge list stay
// aligned to the pixel.
Rect list_row_rect(const List& list, i64 i);

// The band at a list's right edge that its scrollbar covers while the rows
// overflow: controls at the row's right end keep out of it.
inline constexpr f32 kScrollbarBand = 10;
inline f32 list_bar_band(const List& list) {
    return list.content_height > list.rect.h + 0.5f ? kScrollbarBand : 0.0f;
}

// A vertical scrollbar at the right edge of `viewport`. True in the frame the
// track was pressed and while the thumb is dragged; changes `offset` only then.
bool scrollbar(Ui_Context& ui, u64 owner_id, Rect viewport, f32& offset, f32 content_height);
// Its press and drag alone, drawing nothing: for a view that reads them
// before it draws its content and draws the scrollbar over that afterwards,
// so that one thumb is drawn, at the offset the content is drawn at.
bool scrollbar_input(Ui_Context& ui, u64 owner_id, Rect viewport, f32& offset, f32 content_height);
// The same along the bottom edge of `viewport`, for content wider than it:
// `offset` is the sideways one. It keeps its own state beside the owner's
// vertical bar.
bool scrollbar_x(Ui_Context& ui, u64 owner_id, Rect viewport, f32& offset, f32 content_width);
bool scrollbar_x_input(Ui_Context& ui, u64 owner_id, Rect viewport, f32& offset, f32 content_width);

// A divider between two panes; `vertical` for side-by-side panes (dragged
// along x). While dragged `size` follows the pointer minus `origin`, kept
// within [min, max(total - keep, min)]; otherwise it is left as the user set
// it, so a pane squeezed by a narrow window gets its width back when the
// window grows. True while dragged.
bool splitter(Ui_Context& ui, std::string_view id_text, Rect divider, bool vertical, f32& size, f32 origin,
              f32 total, f32 min, f32 keep);
// The size a pane is drawn at: the user's `size` within [min, max(total -
// keep, min)], the limits the splitter keeps while dragged.
f32 splitter_size(f32 size, f32 total, f32 min, f32 keep);

}  // namespace brenvik
