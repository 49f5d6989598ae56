// What the renderer's files share: a paint list's arrays, the clip a
// command draws under, and the part of the window a frame redraws when it
// redraws only what changed. Private to the gfx folder; UI thread only.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "core/types.h"
#include "editor/core/paint/paint.h"
#include "editor/platform/gfx/gfx.h"
#include "editor/platform/gfx/gfx_pango.h"

namespace brenvik {

inline constexpr i32 kClipMax = 64;

// The arrays of a list, live or copied.
struct List_View {
    std::span<const Command> commands;
    std::span<const char> text;
    std::span<const Point> points;
    std::span<const Rect> clips;
    std::span<const Color_Span> spans;
    std::span<const Path_Verb> verbs;
};

template <class T>
std::span<const T> slice_of(std::span<const T> all, i32 start, i32 n) {
    if (start < 0 || n <= 0 || usize(start) > all.size() || usize(n) > all.size() - usize(start)) return {};
    return all.subspan(usize(start), usize(n));
}

inline List_View view_of(const Paint_List* l) {
    if (!l) return {};
    return {l->commands.view(), l->text.view(), l->points.view(), l->clips.view(), l->spans.view(), l->verbs.view()};
}

inline bool stroke_width_ok(f32 w) { return w > 0 && std::isfinite(w); }

// A box of logical pixels: empty until something is added.
struct Box {
    f64 x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    static Box unbounded() { return Box{-1e300, -1e300, 1e300, 1e300}; }
    bool empty() const { return !(x1 > x0 && y1 > y0); }
    bool bounded() const { return x0 > -1e299 && y0 > -1e299 && x1 < 1e299 && y1 < 1e299; }
    void add(f64 ax0, f64 ay0, f64 ax1, f64 ay1) {
        x0 = std::min(x0, ax0), y0 = std::min(y0, ay0), x1 = std::max(x1, ax1), y1 = std::max(y1, ay1);
    }
    void add(const Box& b) {
        if (!b.empty()) add(b.x0, b.y0, b.x1, b.y1);
    }
    Box cut(const Box& b) const {
        return Box{std::max(x0, b.x0), std::max(y0, b.y0), std::min(x1, b.x1), std::min(y1, b.y1)};
    }
    bool meets(const Box& b) const { return x0 < b.x1 && x1 > b.x0 && y0 < b.y1 && y1 > b.y0; }
    bool within(const Box& b) const { return x0 >= b.x0 && x1 <= b.x1 && y0 >= b.y0 && y1 <= b.y1; }
};

// The clip a list's commands draw under, followed command by command as the
// renderer applies the clips (pushes past depth 64 ignored): the
// intersection of the clip rects pushed so far, each grown by a pixel for
// its antialiased edge.
struct Clip_Walk {
    Box stack[kClipMax + 1] = {Box::unbounded()};
    // The clip rects' own intersection, where the clip lets everything
    // through (empty when a rect is not a number).
    Box inner[kClipMax + 1] = {Box::unbounded()};
    i32 depth = 0;  // pushes seen, including ignored ones

    const Box& top() const { return stack[std::min(depth, kClipMax)]; }
    const Box& top_inner() const { return inner[std::min(depth, kClipMax)]; }
    void enter(const List_View& v, const Command& c);
};

// The part of the window a frame redraws, when it redraws only its damage.
struct Damage {
    Box cull;                   // logical pixels
    Pixel_Rect rect;            // device pixels
    unsigned char* pixels = nullptr;  // the window's, from its first row
    i32 stride = 0;
    i32 width = 0, height = 0;  // the window's, device pixels
    f64 scale = 1;
};

// ---- gfx_cairo.cpp: drawing

// How a shape's path is painted.
enum class Shape_Paint : u8 { None, Fill, Stroke };
// Adds the path of a shape command (an ellipse, a line, a rounded rect or a
// path) to `cr` and says how it is painted: None, adding nothing, for any
// other command and for a shape that draws nothing.
Shape_Paint shape_path(cairo_t* cr, const List_View& list, const Command& c);
// The pen a command's path is stroked with.
void set_stroke(cairo_t* cr, const Command& c);
// Draws a shape whose every pixel comes out the same wherever the image it
// is drawn into ends: a gradient over a plain box, a row of pixels at a
// time, or a small shape through its kept mask. False, drawing nothing, for
// any other command.
bool draw_exact(cairo_t* cr, const List_View& list, const Command& c);
// Draws one command that is not a clip.
void draw_command(cairo_t* cr, const List_View& list, const Command& c);
// Draws both lists. `window_w` and `window_h` are the whole window's size in
// logical pixels when the surface holds the window or, with a `damage` and
// a device offset, the damage's part of it; 0 when unknown, which turns off
// the shortcuts that need it. The caller ends the frame for the layout
// cache (end_frame_cache) once the frame's every part is drawn.
bool present_into(cairo_surface_t* surface, f32 scale, const List_View& main, const List_View& overlay,
                  f64 window_w, f64 window_h, const Damage* damage = nullptr);

// ---- gfx_masks.cpp: small shapes drawn through kept coverage masks

// Draws a small solid shape through the mask kept for it, rasterizing the
// mask first when none is kept; false, drawing nothing, for any other
// command, which the caller draws as usual. A given command is always drawn
// the one way or always the other, so frames drawn whole and in part agree.
bool draw_masked(cairo_t* cr, const List_View& list, const Command& c);
// The masks' part of `gfx_stats`.
void mask_stats(Gfx_Stats* out);
// Drops every kept mask.
void masks_rest();

// ---- layout_pango.cpp: the text layouts paint commands draw

// The layout a text command draws and where its top left goes; null when
// it draws nothing. Hand it back to layout_release once drawn.
PangoLayout* text_layout(const List_View& list, const Command& c, f64* x, f64* y);
// Frees a layout from text_layout unless the cache keeps it.
void layout_release(PangoLayout* layout);
// The box of a text command's glyphs (logical pixels); empty when it draws
// nothing.
void text_ink(const List_View& list, const Command& c, f64* x0, f64* y0, f64* x1, f64* y1);
// Ends a frame for the cache; `whole` when the frame was drawn whole.
void end_frame_cache(bool whole);
// The layout cache's part of `gfx_stats`.
void layout_cache_stats(Gfx_Stats* out);

// ---- gfx_damage.cpp: redrawing only what changed

// The same drawing: every field but the index ranges, and what the ranges name.
bool same_command(const List_View& va, const Command& a, const List_View& vb, const Command& b);
// How many commands two versions of a list share at their start and, after
// that, at their end.
struct Shared_Ends {
    usize head = 0, tail = 0;
};
Shared_Ends shared_ends(const List_View& was, const List_View& now);
inline bool is_clip(const Command& c) { return c.kind == Command_Kind::Push_Clip || c.kind == Command_Kind::Pop_Clip; }
// Where a drawing command may paint, cut to the clip it draws under (empty
// when clipped away); a command whose own extent is unknown may paint all of
// its clip. False when neither bounds it.
bool clipped_extent(const List_View& v, const Command& c, const Box& clip, Box& out);

// With a frame that redraws only its damage, takes the next command of a
// list: skips it when it paints nothing there, or draws it whole, or fills
// it in place. True when that is done; false when it is to be drawn as
// usual. `clips` follows the list's clips; `applied` holds the `n_applied`
// clip rects in force; `in_pieces` when overdraw cuts the command.
bool draw_for_damage(cairo_t* cr, const List_View& list, const Command& c, bool in_pieces, Clip_Walk& clips,
                     const Rect* const* applied, i32 n_applied, const Damage& d);
// The damage tracking's part of `gfx_stats`.
void damage_stats(Gfx_Stats* out);

// ---- gfx_damage_apart.cpp: changes that lie apart

// Adds the extents of the commands that differ between two versions of one
// list, each apart, when only they can make the pixels differ; false, adding
// nothing, when that cannot be said or most of the list differs.
bool apart_damage(const List_View& was, const List_View& now, std::vector<Box>& boxes);
// Device pixels of a damage box: rounded out, with room for antialiasing,
// cut to the window.
Pixel_Rect device_rect(const Box& box, f64 scale, i32 width, i32 height);
Pixel_Rect rects_united(const Pixel_Rect& a, const Pixel_Rect& b);
inline i64 pixel_area(const Pixel_Rect& r) { return i64(r.w) * i64(r.h); }
// The boxes as a few rects of device pixels to draw: those that meet or
// touch joined, then those whose joining adds least, until few remain.
// False, with none, when they lie in too many places to sort out.
bool places_of(const std::vector<Box>& boxes, f64 scale, i32 width, i32 height, std::vector<Pixel_Rect>& out);

}  // namespace brenvik
