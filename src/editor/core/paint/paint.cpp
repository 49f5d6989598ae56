// Recording procedures of the paint command list, and the line-height hook
// that lets `text_fit` centre text without paint knowing the font table.
// Every procedure tolerates a null list and drops what it cannot store.
#include "editor/core/paint/paint.h"

#include <algorithm>

#include "editor/core/paint/measure.h"

namespace brenvik {

namespace {

// Initial room of each array, sized for a full application frame.
constexpr i32 kInitCommands = 4096;
constexpr i32 kInitPoints = 256;
constexpr i32 kInitClips = 64;
constexpr i32 kInitText = 8192;
constexpr i32 kInitSpans = 2048;
constexpr i32 kInitVerbs = 256;

Line_Height_Source g_line_height = nullptr;

bool has_area(Rect r) { return r.w > 0 && r.h > 0; }  // false for NaN too

// The test `radius > 0` is false for a negative or NaN radius, so both become 0. A 40 by 10 rect
// has a limit of 5, so a radius of 8 comes back as 5 and a radius of 3 stays 3.
f32 clamp_radius(f32 radius, Rect r) {
    f32 limit = std::min(r.w, r.h) / 2;
    f32 v = radius > 0 ? radius : 0;
    return v < limit ? v : limit;
}

Command make(Command_Kind kind, Color colour) {
    Command c;
    c.kind = kind;
    c.colour = colour;
    return c;
}

// A rounded-rect command over r, its radius clamped to half the smaller side.
Command round_rect_command(Command_Kind kind, Color colour, Rect r, f32 radius) {
    Command c = make(kind, colour);
    c.rect = r;
    for (f32& v : c.radii) v = clamp_radius(radius, r);
    return c;
}

// Reads through `list` without a null test, so each caller checks it first. The result of the
// array's push is ignored: a command that cannot be stored is dropped.
void push(Paint_List* list, const Command& c) { list->commands.push(c); }

// Appends a verb with its points, both or neither.
void add_verb(Paint_List* list, Path_Verb verb, const Point* pts, i32 n) {
    if (!list) return;
    // Both arrays get their room before either is written. Were the points pushed first and the
    // verb then refused, the shape's points would no longer line up with its verbs.
    if (!list->points.grow_to(list->points.count + n) || !list->verbs.grow_to(list->verbs.count + 1)) return;
    list->points.push_n(pts, n);
    list->verbs.push(verb);
}

// A text command of `kind` over the already interned bytes, in the list's
// current font.
void add_text(Paint_List* list, Command_Kind kind, Index_Range bytes, Index_Range spans, Point origin, f32 width,
              u16 flags, Color colour) {
    Command c = make(kind, colour);
    c.font = list->font;
    c.flags = flags;
    // Font 0 leaves the flag off here; `text_fit` passes the flag itself, so its commands carry it
    // for font 0 as well.
    if (list->font != 0) c.flags |= kPaintFontSet;
    c.origin = origin;
    c.width = width;
    c.range = bytes;
    c.span_range = spans;
    push(list, c);
}

}  // namespace

// The source is one global shared by all lists; installing null makes `paint_line_height` answer 0
// again.
void paint_set_line_height_source(Line_Height_Source source) { g_line_height = source; }

f32 paint_line_height(u8 font) { return g_line_height ? g_line_height(font) : 0; }

void begin(Paint_List* list, std::pmr::memory_resource* mem) {
    if (!list) return;
    // The memory resource is bound on the first `begin` only; on later calls `mem` is ignored.
    if (!list->created) {
        if (!mem) mem = std::pmr::get_default_resource();
        list->commands.mem = mem;
        list->points.mem = mem;
        list->clips.mem = mem;
        list->text.mem = mem;
        list->spans.mem = mem;
        list->verbs.mem = mem;
        list->commands.grow_to(kInitCommands);
        list->points.grow_to(kInitPoints);
        list->clips.grow_to(kInitClips);
        list->text.grow_to(kInitText);
        list->spans.grow_to(kInitSpans);
        list->verbs.grow_to(kInitVerbs);
        list->created = true;
    }
    // Only the counts go back to zero, so the next frame fills the same arrays from the start.
    // Index ranges handed out before this point no longer refer to their old content.
    list->commands.count = 0;
    list->points.count = 0;
    list->clips.count = 0;
    list->text.count = 0;
    list->spans.count = 0;
    list->verbs.count = 0;
    list->clip_depth = 0;
    list->font = 0;
    list->shape_point_start = 0;
    list->shape_verb_start = 0;
}

// Returns the font it replaces so that a caller can put it back afterwards, as `text_fit` does.
u8 set_font(Paint_List* list, u8 font) {
    if (!list) return 0;
    u8 old = list->font;
    list->font = font;
    return old;
}

void fill_rect(Paint_List* list, f32 x, f32 y, f32 w, f32 h, Color colour) {
    fill_rect_r(list, Rect{x, y, w, h}, colour);
}

void fill_rect_r(Paint_List* list, Rect r, Color colour) {
    if (!list || !has_area(r)) return;
    Command c = make(Command_Kind::Fill_Rect, colour);
    c.rect = r;
    push(list, c);
}

void fill_round_rect(Paint_List* list, Color colour, Rect r, f32 radius) {
    if (!list || !has_area(r)) return;
    push(list, round_rect_command(Command_Kind::Fill_Round_Rect, colour, r, radius));
}

void fill_round_rect_radii(Paint_List* list, Rect r, Color colour, f32 top_left, f32 top_right, f32 bottom_right,
                           f32 bottom_left) {
    if (!list || !has_area(r)) return;
    Command c = make(Command_Kind::Fill_Round_Rect, colour);
    c.rect = r;
    c.radii[0] = top_left;
    c.radii[1] = top_right;
    c.radii[2] = bottom_right;
    c.radii[3] = bottom_left;
    push(list, c);
}

void fill_gradient(Paint_List* list, Rect r, Color top, Color bottom, f32 radius) {
    if (!list || !has_area(r)) return;
    Command c = round_rect_command(Command_Kind::Fill_Round_Rect, top, r, radius);
    // The gradient shares the kind of a plain rounded fill: `colour` holds the top, `colour2` the
    // bottom, and the flag tells the two apart.
    c.colour2 = bottom;
    c.flags = kPaintGradient;
    push(list, c);
}

void stroke_round_rect(Paint_List* list, Color colour, Rect r, f32 radius, f32 stroke_width) {
    if (!list || !has_area(r)) return;
    Command c = round_rect_command(Command_Kind::Stroke_Round_Rect, colour, r, radius);
    c.width = stroke_width;
    push(list, c);
}

void fill_ellipse(Paint_List* list, Rect r, Color colour) {
    if (!list) return;
    Command c = make(Command_Kind::Fill_Ellipse, colour);
    c.rect = r;
    push(list, c);
}

void stroke_ellipse(Paint_List* list, Rect r, Color colour, f32 stroke_width) {
    if (!list) return;
    Command c = make(Command_Kind::Stroke_Ellipse, colour);
    c.rect = r;
    c.width = stroke_width;
    push(list, c);
}

// Turns centre and radii into the bounding box: cx 50 with rx 10 gives x 40 and width 20. A stroke
// width of zero, below zero or NaN selects the filled form.
void ellipse(Paint_List* list, Color colour, f32 cx, f32 cy, f32 rx, f32 ry, f32 stroke_width) {
    Rect r{cx - rx, cy - ry, 2 * rx, 2 * ry};
    if (stroke_width > 0)
        stroke_ellipse(list, r, colour, stroke_width);
    else
        fill_ellipse(list, r, colour);
}

// Builds the soft edge from up to six stacked rounded rects, each with a sixth of the colour's
// alpha. They are recorded from the largest to the smallest, so the overlap is densest in the
// middle and thins out towards the edge. With a blur of 12 the spreads are 12, 10, 8, 6, 4 and 2.
void shadow(Paint_List* list, Rect r, f32 radius, f32 blur, Color colour, f32 y_offset) {
    if (!list || !(blur > 0)) return;
    Color layer = colour;
    layer.a = colour.a / 6;
    for (int n = 6; n >= 1; --n) {
        f32 spread = blur * f32(n) / 6;
        Rect g{r.x - spread, r.y - spread + y_offset, r.w + 2 * spread, r.h + 2 * spread};
        // The area test is on the grown rect, not on `r`: a width of 0 with a spread of 2 still
        // gives a layer 4 wide.
        if (!has_area(g)) continue;
        // Adding the spread to the radius keeps each layer's corners concentric with those of `r`.
        push(list, round_rect_command(Command_Kind::Fill_Round_Rect, layer, g, radius + spread));
    }
}

// Remembers where the shape's points and verbs start; `_end_shape` takes everything added since.
// There is one pair of starts per list, so shapes do not nest, and a `polyline` call in the middle
// of a shape replaces its start.
void begin_shape(Paint_List* list) {
    if (!list) return;
    list->shape_point_start = list->points.count;
    list->shape_verb_start = list->verbs.count;
}

void move_to(Paint_List* list, f32 x, f32 y) {
    Point p{x, y};
    add_verb(list, Path_Verb::Move, &p, 1);
}

void line_to(Paint_List* list, f32 x, f32 y) {
    Point p{x, y};
    add_verb(list, Path_Verb::Line, &p, 1);
}

void quad_to(Paint_List* list, f32 cx, f32 cy, f32 x, f32 y) {
    Point p[2] = {{cx, cy}, {x, y}};
    add_verb(list, Path_Verb::Quad, p, 2);
}

void cubic_to(Paint_List* list, f32 c1x, f32 c1y, f32 c2x, f32 c2y, f32 x, f32 y) {
    Point p[3] = {{c1x, c1y}, {c2x, c2y}, {x, y}};
    add_verb(list, Path_Verb::Cubic, p, 3);
}

void close_path(Paint_List* list) { add_verb(list, Path_Verb::Close, nullptr, 0); }

void _end_shape(Paint_List* list, Command_Kind path_kind, Color colour, f32 stroke_width) {
    if (!list) return;
    // A shape start past the arrays' ends (a `begin` in between) means nothing was added.
    i32 p0 = std::min(list->shape_point_start, list->points.count);
    i32 v0 = list->shape_verb_start;
    if (v0 < 0 || list->verbs.count <= v0) return;
    // Every kind other than Fill_Path is recorded as a stroke.
    Command c = make(path_kind == Command_Kind::Fill_Path ? Command_Kind::Fill_Path : Command_Kind::Stroke_Path,
                     colour);
    if (c.kind == Command_Kind::Stroke_Path) c.flags = kPaintRoundStroke;
    c.width = stroke_width;
    // The shape starts stay as they are, so a second `_end_shape` call, say a stroke after a fill,
    // refers to the same points and verbs without storing them again.
    c.range = {p0, list->points.count - p0};
    c.verb_range = {v0, list->verbs.count - v0};
    push(list, c);
}

void polyline(Paint_List* list, Color colour, f32 stroke_width, bool closed, std::span<const Point> points) {
    if (!list || points.empty()) return;
    begin_shape(list);
    move_to(list, points[0].x, points[0].y);
    for (usize i = 1; i < points.size(); ++i) line_to(list, points[i].x, points[i].y);
    if (closed) close_path(list);
    _end_shape(list, Command_Kind::Stroke_Path, colour, stroke_width);
}

// Adds a point without a verb, for the lighter path that `path_end` closes off. The caller notes
// `points.count` before the first point and hands it over as `start`.
void path_point(Paint_List* list, f32 x, f32 y) {
    if (!list) return;
    list->points.push(Point{x, y});
}

void path_end(Paint_List* list, i32 start, Color colour, f32 stroke_width) {
    if (!list || start < 0 || start > list->points.count) return;
    i32 n = list->points.count - start;
    // One point makes no line, so it is taken back: with `start` 5 and a count of 6, the count
    // returns to 5 and no command is recorded.
    if (n < 2) {
        list->points.count = start;
        return;
    }
    Command c = make(Command_Kind::Polyline, colour);
    c.width = stroke_width;
    c.range = {start, n};
    push(list, c);
}

void push_clip_rect(Paint_List* list, Rect r) {
    if (!list) return;
    i32 at = list->clips.push(r);
    if (at < 0) return;
    Command c = make(Command_Kind::Push_Clip, Color{});
    c.range = {at, 1};
    // The rect went in first because the command needs its index. If the command is refused, the
    // rect is removed again, and `clip_depth` counts only clips whose command was stored.
    if (list->commands.push(c) < 0) {
        list->clips.count = at;
        return;
    }
    list->clip_depth += 1;
}

void pop_clip(Paint_List* list) {
    if (!list) return;
    if (list->commands.push(make(Command_Kind::Pop_Clip, Color{})) >= 0) list->clip_depth -= 1;
}

Index_Range intern_bytes(Paint_List* list, std::string_view text) {
    // The size limit of 2^30 comes before the narrowing to i32, so the casts below cannot
    // overflow. An empty range stands for empty, oversized and unstorable text alike; callers test
    // `count` for 0.
    if (!list || text.empty() || text.size() > usize(i32{1} << 30)) return {};
    i32 at = list->text.push_n(text.data(), i32(text.size()));
    if (at < 0) return {};
    return {at, i32(text.size())};
}

Index_Range intern_spans(Paint_List* list, std::span<const Color_Span> spans) {
    if (!list || spans.empty() || spans.size() > usize(i32{1} << 30)) return {};
    i32 at = list->spans.push_n(spans.data(), i32(spans.size()));
    if (at < 0) return {};
    return {at, i32(spans.size())};
}

void text(Paint_List* list, std::string_view s, f32 x, f32 y, Color colour) {
    text_spans(list, s, {}, x, y, colour);
}

void text_spans(Paint_List* list, std::string_view s, std::span<const Color_Span> spans, f32 x, f32 y,
                Color colour) {
    if (!list) return;
    Index_Range bytes = intern_bytes(list, s);
    if (bytes.count == 0) return;
    // If the spans cannot be stored the range is empty, and the text is still recorded with
    // `colour`.
    Index_Range runs = intern_spans(list, spans);
    add_text(list, Command_Kind::Text, bytes, runs, Point{x, y}, 0, 0, colour);
}

void text_in_rect(Paint_List* list, std::string_view s, Rect r, Color colour) {
    if (!list) return;
    Index_Range bytes = intern_bytes(list, s);
    if (bytes.count == 0) return;
    // Only the position and width of `r` go into the command; its height is not used.
    add_text(list, Command_Kind::Text_Box, bytes, {}, Point{r.x, r.y}, r.w, kPaintWrap, colour);
}

void text_fit(Paint_List* list, Rect r, std::string_view s, Color colour, u8 font, Align align) {
    if (!list || s.empty() || !(r.w > 0)) return;
    Index_Range bytes = intern_bytes(list, s);
    if (bytes.count == 0) return;
    // `add_text` takes the font from the list, so it is switched for this one command and restored
    // below. The early returns come before the switch, so none of them leaves the font changed.
    u8 saved = set_font(list, font);
    u16 flags = kPaintEllipsis | kPaintFontSet;
    if (align == Align::Center) flags |= kPaintCenter;
    if (align == Align::Right) flags |= kPaintRight;
    f32 line_height = paint_line_height(font);
    // A rect at y 100 with height 30 and a line height of 18 puts the origin at 106. A line taller
    // than the rect starts above it: height 10 gives 96. With no source installed the line height
    // is 0 and the origin falls on the rect's middle.
    add_text(list, Command_Kind::Text_Box, bytes, {}, Point{r.x, r.y + (r.h - line_height) / 2}, r.w, flags, colour);
    set_font(list, saved);
}

}  // namespace brenvik
