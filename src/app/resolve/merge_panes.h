// The resolver's body for a text conflict: the frame's vertical layout that
// lines the result up with both sides region by region, the OURS / RESULT /
// THEIRS panes with their tick boxes and connectors, the result editor's text
// source, and the per-conflict controls drawn over the result. Shared by the
// resolver's files; UI thread only.
#pragma once

#include <memory_resource>
#include <vector>

#include "core/types.h"
#include "editor/core/buffer/text_source.h"
#include "editor/core/paint/paint.h"
#include "merge/merge_doc.h"
#include "ui/theme.h"

namespace brenvik {

struct App;
struct Tab;
struct Merge_View;
struct Ui_Context;

// The widget id text of the result editor.
inline constexpr std::string_view kMergeResultId = "merge-result";
// Space above the text of a resolved conflict taken by its resolution bar,
// and by each further row of a bar that wraps.
inline constexpr f32 kResolutionBar = 26;
inline constexpr f32 kResolutionBarRow = 24;

struct Merge_Block {
    f32 top = 0;
    f32 bottom = 0;
    f32 bar = 0;   // resolution bar above the text (0, or 26 and 24 for each further row)
    f32 text = 0;  // height of the region's output lines
};

// Built every frame into the frame's temporary memory, never kept.
struct Merge_Layout {
    std::pmr::vector<Text_Spacer> spacers;  // sorted by line
    std::pmr::vector<Merge_Block> blocks;   // one per region
    f32 line_height = 0;
    f32 origin_y = 0;  // screen y of the top of the result text
    f32 scroll = 0;    // the result editor's scroll offset

    explicit Merge_Layout(std::pmr::memory_resource* mem) : spacers(mem), blocks(mem) {}
    // Screen y of a result-pane y.
    f32 screen(f32 y) const { return y + origin_y - scroll; }
};

Merge_Layout _merge_layout(const Merge_View& view, f32 line_height, std::pmr::memory_resource* mem);
// The line height of every resolver pane: the code font's plus 2.
f32 _merge_line_height(const Ui_Context& ui);

// Pane: 0 result, 1 ours, 2 theirs.
Color _region_color(const Theme& theme, const Region& region, int pane);
f32 _gutter_width(const Ui_Context& ui, const Merge_Doc* doc);
i64 _empty_conflict_at(const Merge_Doc* doc, i64 offset);
// The line range [start, end) of a region on a side.
i64 _side_start(const Region& region, Side side);
i64 _side_end(const Region& region, Side side);

// The result editor's state (the id "merge-result" under the current ids).
i64 _result_caret(App& app);
bool _result_focused(App& app);
f32 _result_scroll(App& app);
void _result_scroll_by(App& app, f32 delta);
void _result_scroll_to(App& app, f32 target);
// Puts the result editor's caret and anchor at `offset`.
void _result_put_caret(App& app, i64 offset);

Text_Source _doc_source(App& app, Merge_Doc* doc);
f32 _doc_line_y(void* user, i64 offset);
Color _doc_line_color(void* user, i64 line);
std::span<const Color_Span> _doc_spans(void* user, i64 line, std::string_view text, std::pmr::memory_resource* temp);

void _pane_header(App& app, Rect r, std::string_view title, std::string_view subtitle, Color colour);
void _side_pane(App& app, Rect pane, Merge_View& view, Side side, f32 scroll, f32 line_height);
void _connector(App& app, Rect r, Merge_View& view, Side side, f32 side_origin_y, f32 side_scroll,
                const Merge_Layout& layout, bool left_of_result);
// The side pane's scroll offset that follows the result editor's.
f32 _side_scroll(const Merge_View& view, const Merge_Layout& layout, Side side);

// The three panes, their connectors and the result overlays in `body`.
void _merge_panes(App& app, Rect body, Merge_View& view);

// Drawn over the result pane (x, width P) for the visible conflicts.
void _conflict_controls(App& app, Rect pane, Merge_View& view, const Merge_Layout& layout);
// A rect of a control over the result that takes presses; it blocks the
// result editor in the next frame.
void _control_rect(App& app, Merge_View& view, Rect r);
void _resolution_bar(App& app, Rect bar, Merge_View& view, i64 region);
// Sets the view's bar_rows_extra for a result pane `pane_w` wide.
void _resolution_bar_rows(App& app, f32 pane_w, Merge_View& view);
// Sets the view's open_hint_top and open_extra for a result pane `pane_w`
// wide.
void _open_block_size(App& app, f32 pane_w, Merge_View& view);
void _suggestion_preview(App& app, Rect pane, Merge_View& view, i64 region, f32 block_top, f32 block_bottom);
// The label of a settled conflict's resolution ("Ours", "Picked lines", ...).
std::string_view _resolution_label(Resolution resolution);

}  // namespace brenvik
