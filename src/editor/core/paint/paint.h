// Paint command lists: one frame's drawing recorded as plain arrays of
// fixed-size commands plus the points, clip rects, text bytes, colour spans
// and path verbs they index into. Pure data: widgets append, the renderer reads.
// Invariant: every index range of a command lies inside the arrays at the time
// the command is appended; `begin` only resets lengths, so a warmed-up list
// costs no allocation per frame.
#pragma once

#include <cstring>
#include <memory_resource>
#include <new>
#include <span>
#include <string_view>

#include "core/types.h"

namespace brenvik {

// The toolkit's rectangle (logical pixels) and RGBA colour (0..1).
struct Rect {
    f32 x = 0, y = 0, w = 0, h = 0;
};

struct Color {
    f32 r = 0, g = 0, b = 0, a = 0;
};

struct Point {
    f32 x = 0, y = 0;
};

// Recolours bytes [start, end) of a text command.
struct Color_Span {
    i32 start = 0;
    i32 end = 0;
    Color color;
};

enum class Command_Kind : u8 {
    Fill_Rect,
    Fill_Ellipse,
    Stroke_Ellipse,
    Polyline,
    Push_Clip,
    Pop_Clip,
    Text,
    Text_Box,
    Fill_Round_Rect,
    Stroke_Round_Rect,
    Fill_Path,
    Stroke_Path,
};

enum class Path_Verb : u8 { Move, Line, Quad, Cubic, Close };

enum class Align : u8 { Left, Center, Right };

// Command flags.
inline constexpr u16 kPaintWrap = 0x2;
inline constexpr u16 kPaintRoundStroke = 0x4;
inline constexpr u16 kPaintFontSet = 0x8;
inline constexpr u16 kPaintGradient = 0x10;
inline constexpr u16 kPaintEllipsis = 0x40;
inline constexpr u16 kPaintCenter = 0x80;
inline constexpr u16 kPaintRight = 0x100;

struct Index_Range {
    i32 start = 0;
    i32 count = 0;
};

struct Command {
    Command_Kind kind = Command_Kind::Fill_Rect;
    u8 font = 0;
    u16 flags = 0;
    Color colour;
    Color colour2;
    Rect rect;
    f32 radii[4] = {0, 0, 0, 0};  // top-left, top-right, bottom-right, bottom-left
    Point origin;
    f32 width = 0;
    Index_Range range;
    Index_Range span_range;
    Index_Range verb_range;
};

// A growable array of trivially copyable records over a memory resource. It
// doubles when full (to at least 8); an append whose growth fails is dropped.
template <class T>
struct Paint_Array {
    T* data = nullptr;
    i32 count = 0;
    i32 capacity = 0;
    std::pmr::memory_resource* mem = nullptr;

    Paint_Array() = default;
    Paint_Array(const Paint_Array&) = delete;
    Paint_Array& operator=(const Paint_Array&) = delete;
    ~Paint_Array() {
        if (data && mem) mem->deallocate(data, sizeof(T) * usize(capacity), alignof(T));
    }

    T* begin() { return data; }
    T* end() { return data + count; }
    const T* begin() const { return data; }
    const T* end() const { return data + count; }
    T& operator[](i32 i) { return data[i]; }
    const T& operator[](i32 i) const { return data[i]; }
    i32 size() const { return count; }
    bool empty() const { return count == 0; }
    std::span<const T> view() const { return {data, usize(count)}; }
    // Elements [start, start + n), or empty when the range leaves the array.
    std::span<const T> slice(i32 start, i32 n) const {
        if (start < 0 || n <= 0 || start > count || n > count - start) return {};
        return {data + start, usize(n)};
    }

    bool grow_to(i32 need) {
        if (need <= capacity) return true;
        constexpr i32 kMax = i32{1} << 30;
        if (need > kMax) return false;
        i32 cap = capacity < 8 ? 8 : capacity;
        while (cap < need) cap *= 2;
        if (!mem) mem = std::pmr::get_default_resource();
        T* fresh = nullptr;
        try {
            fresh = static_cast<T*>(mem->allocate(sizeof(T) * usize(cap), alignof(T)));
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (count > 0) std::memcpy(static_cast<void*>(fresh), data, sizeof(T) * usize(count));
        if (data) mem->deallocate(data, sizeof(T) * usize(capacity), alignof(T));
        data = fresh;
        capacity = cap;
        return true;
    }
    // Appends n records; returns the index of the first, or -1 when dropped.
    i32 push_n(const T* items, i32 n) {
        if (n <= 0) return count;
        if (count > (i32{1} << 30) - n || !grow_to(count + n)) return -1;
        std::memcpy(static_cast<void*>(data + count), items, sizeof(T) * usize(n));
        i32 at = count;
        count += n;
        return at;
    }
    i32 push(const T& item) { return push_n(&item, 1); }
};

struct Paint_List {
    Paint_Array<Command> commands;
    Paint_Array<Point> points;
    Paint_Array<Rect> clips;
    Paint_Array<char> text;
    Paint_Array<Color_Span> spans;
    Paint_Array<Path_Verb> verbs;
    i32 clip_depth = 0;
    u8 font = 0;  // current font for text commands, 0 = none
    i32 shape_point_start = 0;
    i32 shape_verb_start = 0;
    bool created = false;  // the first `begin` made the arrays
};

// Frame: the first call creates the arrays from `mem` (the default resource
// when null); every call empties them and resets clip depth and font.
void begin(Paint_List* list, std::pmr::memory_resource* mem = nullptr);

// Sets the current font for text commands and returns the previous one.
u8 set_font(Paint_List* list, u8 font);

// Rectangles and ellipses.
void fill_rect(Paint_List* list, f32 x, f32 y, f32 w, f32 h, Color colour);
void fill_rect_r(Paint_List* list, Rect r, Color colour);
void fill_round_rect(Paint_List* list, Color colour, Rect r, f32 radius);
void fill_round_rect_radii(Paint_List* list, Rect r, Color colour, f32 top_left, f32 top_right, f32 bottom_right,
                           f32 bottom_left);
void fill_gradient(Paint_List* list, Rect r, Color top, Color bottom, f32 radius);
void stroke_round_rect(Paint_List* list, Color colour, Rect r, f32 radius, f32 stroke_width);
void fill_ellipse(Paint_List* list, Rect r, Color colour);
void stroke_ellipse(Paint_List* list, Rect r, Color colour, f32 stroke_width);
// Stroked when the width is above 0, filled otherwise.
void ellipse(Paint_List* list, Color colour, f32 cx, f32 cy, f32 rx, f32 ry, f32 stroke_width);
// Six translucent rounded rects growing by blur/6 each, largest first.
void shadow(Paint_List* list, Rect r, f32 radius, f32 blur, Color colour, f32 y_offset);

// Paths.
void begin_shape(Paint_List* list);
void move_to(Paint_List* list, f32 x, f32 y);
void line_to(Paint_List* list, f32 x, f32 y);
void quad_to(Paint_List* list, f32 cx, f32 cy, f32 x, f32 y);
void cubic_to(Paint_List* list, f32 c1x, f32 c1y, f32 c2x, f32 c2y, f32 x, f32 y);
void close_path(Paint_List* list);
// Ends the shape begun by `begin_shape` as `Fill_Path` or `Stroke_Path`
// (strokes always round); nothing when no verb was added since.
void _end_shape(Paint_List* list, Command_Kind path_kind, Color colour, f32 stroke_width);
void polyline(Paint_List* list, Color colour, f32 stroke_width, bool closed, std::span<const Point> points);
// Loose points for a `Polyline`: note `list->points.count` first, add points,
// then `path_end`; fewer than two points are taken back.
void path_point(Paint_List* list, f32 x, f32 y);
void path_end(Paint_List* list, i32 start, Color colour, f32 stroke_width);

// Clips (intersection is the caller's job).
void push_clip_rect(Paint_List* list, Rect r);
void pop_clip(Paint_List* list);

// Text.
Index_Range intern_bytes(Paint_List* list, std::string_view text);
Index_Range intern_spans(Paint_List* list, std::span<const Color_Span> spans);
void text(Paint_List* list, std::string_view text, f32 x, f32 y, Color colour);
void text_spans(Paint_List* list, std::string_view text, std::span<const Color_Span> spans, f32 x, f32 y,
                Color colour);
void text_in_rect(Paint_List* list, std::string_view text, Rect r, Color colour);
// One line centred vertically in r, cut with an ellipsis when too wide. The
// line height comes from the font table through paint/measure.h.
void text_fit(Paint_List* list, Rect r, std::string_view text, Color colour, u8 font, Align align);

}  // namespace brenvik
