// Redrawing only what changed between two frames drawn into the same
// pixels: finding the rect where their commands differ, drawing a frame
// within it so that it comes out as drawn whole, and going back a frame.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "editor/platform/gfx/gfx_render.h"

// A frame drawn into the same pixels as the frame before (the window's own
// surface) redraws only the rect where the two frames' commands differ: the
// commands before and after the first and last difference are compared by
// content, and the boxes of the differing ones, old and new, each cut to
// the clip it draws under, make the damage. Everything is still drawn,
// culled to it, so painter's order holds. Anything whose extent is not known
// for certain (a clip that changed around unchanged commands, a wrapped or
// multi-line text outside any clip) redraws the whole frame, and so does a
// target whose pixels are no longer the last frame's (checked by a sample of
// them).

namespace brenvik {

namespace {

struct List_Copy {
    std::vector<Command> commands;
    std::vector<char> text;
    std::vector<Point> points;
    std::vector<Rect> clips;
    std::vector<Color_Span> spans;
    std::vector<Path_Verb> verbs;
};

List_View view_of(const List_Copy& l) { return {l.commands, l.text, l.points, l.clips, l.spans, l.verbs}; }

void copy_into(const Paint_List* l, List_Copy& out) {
    List_View v = view_of(l);
    out.commands.assign(v.commands.begin(), v.commands.end());
    out.text.assign(v.text.begin(), v.text.end());
    out.points.assign(v.points.begin(), v.points.end());
    out.clips.assign(v.clips.begin(), v.clips.end());
    out.spans.assign(v.spans.begin(), v.spans.end());
    out.verbs.assign(v.verbs.begin(), v.verbs.end());
}

// Room for pixels that are written before they are read: growing it does
// not clear it (a vector's resize would zero what the copy then overwrites,
// a whole damage's worth every frame whose damage is larger than the last).
struct Pixel_Room {
    std::unique_ptr<u32[]> pixels;
    usize room = 0;
    u32* take(usize n) {
        if (n > room) {
            pixels = std::make_unique_for_overwrite<u32[]>(n);
            room = n;
        }
        return pixels.get();
    }
};

template <class T>
bool same_slice(std::span<const T> a, std::span<const T> b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

}  // namespace

// The same drawing: every field but the index ranges, and what the ranges name.
bool same_command(const List_View& va, const Command& a, const List_View& vb, const Command& b) {
    if (a.kind != b.kind || a.font != b.font || a.flags != b.flags || a.width != b.width) return false;
    if (std::memcmp(&a.colour, &b.colour, sizeof a.colour) != 0 || std::memcmp(&a.colour2, &b.colour2, sizeof a.colour2) != 0 ||
        std::memcmp(&a.rect, &b.rect, sizeof a.rect) != 0 || std::memcmp(a.radii, b.radii, sizeof a.radii) != 0 ||
        std::memcmp(&a.origin, &b.origin, sizeof a.origin) != 0)
        return false;
    switch (a.kind) {
        case Command_Kind::Text:
        case Command_Kind::Text_Box:
            return same_slice(slice_of(va.text, a.range.start, a.range.count), slice_of(vb.text, b.range.start, b.range.count)) &&
                   same_slice(slice_of(va.spans, a.span_range.start, a.span_range.count),
                              slice_of(vb.spans, b.span_range.start, b.span_range.count));
        case Command_Kind::Push_Clip:
            return same_slice(slice_of(va.clips, a.range.start, 1), slice_of(vb.clips, b.range.start, 1));
        case Command_Kind::Polyline:
        case Command_Kind::Fill_Path:
        case Command_Kind::Stroke_Path:
            return same_slice(slice_of(va.points, a.range.start, a.range.count),
                              slice_of(vb.points, b.range.start, b.range.count)) &&
                   same_slice(slice_of(va.verbs, a.verb_range.start, a.verb_range.count),
                              slice_of(vb.verbs, b.verb_range.start, b.verb_range.count));
        default: return true;
    }
}

Shared_Ends shared_ends(const List_View& was, const List_View& now) {
    const usize na = was.commands.size(), nb = now.commands.size();
    Shared_Ends e;
    while (e.head < na && e.head < nb && same_command(was, was.commands[e.head], now, now.commands[e.head])) ++e.head;
    while (e.tail < na - e.head && e.tail < nb - e.head &&
           same_command(was, was.commands[na - 1 - e.tail], now, now.commands[nb - 1 - e.tail]))
        ++e.tail;
    return e;
}

namespace {

bool finite_rect(Rect r) { return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h); }

}  // namespace

void Clip_Walk::enter(const List_View& v, const Command& c) {
    if (c.kind == Command_Kind::Push_Clip) {
        if (depth < kClipMax) {
            Box b = top(), in = top_inner();
            std::span<const Rect> r = slice_of(v.clips, c.range.start, 1);
            if (!r.empty() && finite_rect(r[0])) {
                const Box own{f64(r[0].x), f64(r[0].y), f64(r[0].x) + std::max(r[0].w, 0.0f),
                              f64(r[0].y) + std::max(r[0].h, 0.0f)};
                b = b.cut(Box{own.x0 - 1, own.y0 - 1, own.x1 + 1, own.y1 + 1});
                in = in.cut(own);
            } else if (!r.empty()) {
                in = Box{};
            }
            stack[depth + 1] = b;
            inner[depth + 1] = in;
        }
        depth += 1;
    } else if (c.kind == Command_Kind::Pop_Clip && depth > 0) {
        depth -= 1;
    }
}

namespace {

// Adds where the command may paint (logical pixels, with room for
// antialiasing and ink past a text's logical box); false when that is not
// known for certain.
bool add_extent(const List_View& v, const Command& c, Box& box) {
    const f64 pad = 2 + (std::isfinite(c.width) ? std::fabs(f64(c.width)) : 0);
    switch (c.kind) {
        case Command_Kind::Push_Clip:
        case Command_Kind::Pop_Clip: return false;
        case Command_Kind::Fill_Rect:
        case Command_Kind::Fill_Ellipse:
        case Command_Kind::Stroke_Ellipse:
        case Command_Kind::Fill_Round_Rect:
        case Command_Kind::Stroke_Round_Rect:
            if (!finite_rect(c.rect)) return false;
            box.add(c.rect.x - pad, c.rect.y - pad, c.rect.x + std::max(c.rect.w, 0.0f) + pad,
                    c.rect.y + std::max(c.rect.h, 0.0f) + pad);
            return true;
        case Command_Kind::Polyline:
        case Command_Kind::Fill_Path:
        case Command_Kind::Stroke_Path:
            for (const Point& p : slice_of(v.points, c.range.start, c.range.count)) {
                if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
                box.add(p.x - pad, p.y - pad, p.x + pad, p.y + pad);
            }
            return true;
        case Command_Kind::Text:
        case Command_Kind::Text_Box: {
            std::span<const char> bytes = slice_of(v.text, c.range.start, c.range.count);
            if (bytes.empty()) return true;
            const std::string_view t(bytes.data(), bytes.size());
            if (t.find('\n') != std::string_view::npos || t.find('\r') != std::string_view::npos) return false;
            if ((c.flags & kPaintWrap) || !std::isfinite(c.origin.x) || !std::isfinite(c.origin.y)) return false;
            const u8 font = (c.flags & kPaintFontSet) && c.font != 0 ? c.font : 1;
            const f64 line = font_line_height(font);
            const f64 margin = std::max(4.0, line / 2);
            // A text cut to its box (an ellipsis) is laid out within the
            // box's width whatever its alignment: measuring it would shape
            // each new text once more besides the layout that draws it.
            // Boxes narrower than the ellipsis itself are measured.
            if (c.kind == Command_Kind::Text_Box && (c.flags & kPaintEllipsis) && std::isfinite(c.width) &&
                c.width >= 2 * line && c.width < 1e5) {
                box.add(c.origin.x - margin, c.origin.y - margin, c.origin.x + c.width + margin,
                        c.origin.y + line + margin);
                return true;
            }
            const f64 tw = text_width(font, t);
            f64 left = c.origin.x, right = c.origin.x + tw;
            if (c.kind == Command_Kind::Text_Box && std::isfinite(c.width)) {
                // A box may be cut, centred or right-aligned within its
                // width, and a text wider than an unbounded box spills left.
                const f64 cw = std::max(f64(c.width), 0.0);
                right = c.origin.x + std::max(tw, cw);
                if (c.flags & (kPaintCenter | kPaintRight)) left -= std::max(tw - cw, 0.0);
            }
            box.add(left - margin, c.origin.y - margin, right + margin, c.origin.y + line + margin);
            return true;
        }
    }
    return false;
}

}  // namespace

bool clipped_extent(const List_View& v, const Command& c, const Box& clip, Box& out) {
    Box e;
    if (!add_extent(v, c, e)) {
        if (!clip.bounded()) return false;
        e = clip;
    }
    out = e.cut(clip);
    return true;
}

namespace {

// A quick test that a command paints nothing inside `cull`: its clip lies
// outside it, or a one-line text's rows do, which spares measuring the text.
bool misses(const List_View& v, const Command& c, const Box& clip, const Box& cull) {
    if (!clip.meets(cull)) return true;
    if (c.kind != Command_Kind::Text && c.kind != Command_Kind::Text_Box) return false;
    if ((c.flags & kPaintWrap) || !std::isfinite(c.origin.y)) return false;
    std::span<const char> bytes = slice_of(v.text, c.range.start, c.range.count);
    const std::string_view t(bytes.data(), bytes.size());
    if (t.find('\n') != std::string_view::npos || t.find('\r') != std::string_view::npos) return false;
    const u8 font = (c.flags & kPaintFontSet) && c.font != 0 ? c.font : 1;
    const f64 line = font_line_height(font), margin = std::max(4.0, line / 2);
    return c.origin.y - margin >= cull.y1 || c.origin.y + line + margin <= cull.y0;
}

// The damage between two versions of one list; false for "everything".
bool list_damage(const List_View& was, const List_View& now, Box& box) {
    const usize na = was.commands.size(), nb = now.commands.size();
    const auto [head, tail] = shared_ends(was, now);
    // The clips walked over either list are the same up to the first
    // difference. A clip that changed, came or went redraws everything,
    // unless, with the counts apart, it is pushed and popped among the
    // commands that differ: then it bounds only them, and the commands after
    // them draw under the same clips as before.
    if (na == nb) {
        // As many commands as before: only the pairs that differ count, so
        // an unchanged clip between two changes costs nothing. A clip that
        // differs (rows scrolled by less than a row, each under a clip of
        // its own) is bounded as below instead.
        Clip_Walk clips;
        Box pairs;
        bool paired = true;
        for (usize i = 0; paired && i < na - tail; ++i) {
            const Command &a = was.commands[i], &b = now.commands[i];
            if (i < head || same_command(was, a, now, b)) {
                clips.enter(now, b);
                continue;
            }
            Box ea, eb;
            paired = !is_clip(a) && !is_clip(b) && clipped_extent(was, a, clips.top(), ea) &&
                     clipped_extent(now, b, clips.top(), eb);
            pairs.add(ea);
            pairs.add(eb);
        }
        if (paired) {
            box.add(pairs);
            return true;
        }
    }
    // Where each clip depth was last entered in the common head.
    i32 base = 0;
    usize opened_at[kClipMax + 1] = {};
    {
        Clip_Walk clips;
        for (usize i = 0; i < head; ++i) {
            const Command& c = now.commands[i];
            clips.enter(now, c);
            if (c.kind == Command_Kind::Push_Clip && clips.depth <= kClipMax) opened_at[clips.depth] = i;
        }
        base = clips.depth;
    }
    // The lowest clip depth the commands that differ reach.
    auto lowest = [&](const List_View& v, usize n) {
        i32 depth = base, low = base;
        for (usize i = head; i < n - tail; ++i) {
            if (v.commands[i].kind == Command_Kind::Push_Clip) ++depth;
            if (v.commands[i].kind == Command_Kind::Pop_Clip && depth > 0) low = std::min(low, --depth);
        }
        return low;
    };
    // When they pop a clip the head pushed (a list's own clip, with a
    // scrollbar drawn after it that moved too), they start at that push
    // instead: the clips are then balanced among them again.
    const i32 low = std::min(lowest(was, na), lowest(now, nb));
    usize start = head;
    if (low < base) {
        if (low + 1 > kClipMax) return false;
        start = opened_at[low + 1];
    }
    auto middle = [&](const List_View& v, usize n) {
        Clip_Walk clips;
        for (usize i = 0; i < start; ++i) clips.enter(v, v.commands[i]);
        const i32 from = clips.depth;
        for (usize i = start; i < n - tail; ++i) {
            const Command& c = v.commands[i];
            if (is_clip(c)) {
                clips.enter(v, c);
                if (clips.depth < from) return false;
                continue;
            }
            Box e;
            if (!clipped_extent(v, c, clips.top(), e)) return false;
            box.add(e);
        }
        return clips.depth == from;
    };
    return middle(was, na) && middle(now, nb);
}

// Whether a drawing comes out differently when rasterized only in part:
// everything but plain rects, whose pixels do not depend on the rest. Text
// too: cairo composites glyphs that the target's edge cuts another way, and
// an ascender then loses its top row, so a label cut by the damage's edge
// would come out a little shorter than the whole frame draws it.
bool cut_changes(const Command& c) { return !is_clip(c) && c.kind != Command_Kind::Fill_Rect; }

enum class Cut_Shape : u8 {
    Whole,    // draw it whole, or it may come out a little different
    As_Part,  // the damage lies where it covers every pixel wholly
    Skip,     // the damage lies where it paints nothing
    Uncut,    // the damage's edge misses what it paints: drawn as it is
};

// Whether the device rect lies a pixel or more inside the rounded rect
// (x, y, w, h) with corner radii top-left, top-right, bottom-right,
// bottom-left, all in device pixels: inside its straight edges, and within
// each corner's circle where it reaches into the corner's square.
bool deep_inside(const Pixel_Rect& d, f64 x, f64 y, f64 w, f64 h, const f64 radii[4]) {
    constexpr f64 m = 1;  // antialiasing, and the curves' flattening
    const f64 dx0 = d.x, dy0 = d.y, dx1 = f64(d.x) + d.w, dy1 = f64(d.y) + d.h;
    if (!(dx0 >= x + m && dy0 >= y + m && dx1 <= x + w - m && dy1 <= y + h - m)) return false;
    const f64 r0 = radii[0], r1 = radii[1], r2 = radii[2], r3 = radii[3];
    struct Corner {
        f64 cx, cy, r, px, py;  // centre, radius, the rect's point nearest the corner
        bool in_square;
    };
    const Corner corners[4] = {
        {x + r0, y + r0, r0, dx0, dy0, dx0 < x + r0 && dy0 < y + r0},
        {x + w - r1, y + r1, r1, dx1, dy0, dx1 > x + w - r1 && dy0 < y + r1},
        {x + w - r2, y + h - r2, r2, dx1, dy1, dx1 > x + w - r2 && dy1 > y + h - r2},
        {x + r3, y + h - r3, r3, dx0, dy1, dx0 < x + r3 && dy1 > y + h - r3},
    };
    for (const Corner& k : corners) {
        if (!(k.r > 0) || !k.in_square) continue;
        if (k.r <= m || std::hypot(k.px - k.cx, k.py - k.cy) > k.r - m) return false;
    }
    return true;
}

// Corner radii as `round_rect_path` cuts them.
void path_radii(const f32 in[4], f64 w, f64 h, f64 out[4]) {
    const f64 limit = std::min(w, h) / 2;
    for (int i = 0; i < 4; ++i) out[i] = in[i] > 0 ? std::min(f64(in[i]), limit) : 0.0;
}

// How to draw a shape that the damage's edge cuts. A rounded rect covers
// every pixel well inside its outline wholly, the same however it is
// rasterized, and a stroked one paints nothing well inside its inner edge:
// a damage there (as under a caret in a field) needs neither drawn whole.
Cut_Shape cut_shape(const List_View& list, const Command& c, const Damage& d) {
    if (c.kind == Command_Kind::Text || c.kind == Command_Kind::Text_Box) {
        // Its glyphs' box, grown for antialiasing and for ink past a
        // glyph's own box, says whether the damage's edge cuts them (the
        // text's extent is far wider, to be safe without laying it out).
        f64 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        text_ink(list, c, &x0, &y0, &x1, &y1);
        if (!(x1 > x0 && y1 > y0)) return Cut_Shape::Skip;
        const f64 pad = 2 + d.scale;
        x0 = x0 * d.scale - pad, y0 = y0 * d.scale - pad, x1 = x1 * d.scale + pad, y1 = y1 * d.scale + pad;
        const f64 rx0 = d.rect.x, ry0 = d.rect.y, rx1 = f64(d.rect.x) + d.rect.w, ry1 = f64(d.rect.y) + d.rect.h;
        if (x1 <= rx0 || x0 >= rx1 || y1 <= ry0 || y0 >= ry1) return Cut_Shape::Skip;
        if (x0 >= rx0 && x1 <= rx1 && y0 >= ry0 && y1 <= ry1) return Cut_Shape::Uncut;
        return Cut_Shape::Whole;
    }
    const bool fill = c.kind == Command_Kind::Fill_Round_Rect;
    if (!fill && c.kind != Command_Kind::Stroke_Round_Rect) return Cut_Shape::Whole;
    if (!finite_rect(c.rect) || !(c.rect.w > 0 && c.rect.h > 0)) return Cut_Shape::Whole;
    f64 x = c.rect.x, y = c.rect.y, w = c.rect.w, h = c.rect.h, radii[4];
    if (fill) {
        path_radii(c.radii, w, h, radii);
    } else {
        // The outline's path is inset by half the stroke; its ink ends half
        // a stroke further in, the corners' radii shrinking as much.
        const f64 sw = c.width;
        if (!stroke_width_ok(c.width) || !(w - sw >= 0 && h - sw >= 0)) return Cut_Shape::Whole;
        f32 inset[4];
        for (int i = 0; i < 4; ++i) inset[i] = std::max(c.radii[i] - c.width / 2, 0.0f);
        path_radii(inset, w - sw, h - sw, radii);
        for (f64& r : radii) r = std::max(r - sw / 2, 0.0);
        x += sw, y += sw, w -= 2 * sw, h -= 2 * sw;
        if (!(w > 0 && h > 0)) return Cut_Shape::Whole;
    }
    const f64 s = d.scale;
    for (f64& r : radii) r *= s;
    if (!deep_inside(d.rect, x * s, y * s, w * s, h * s, radii)) return Cut_Shape::Whole;
    return fill ? Cut_Shape::As_Part : Cut_Shape::Skip;
}

// The scratch of shapes drawn whole: reused by those of a damaged frame and
// of the frames that follow, which often cut the same shapes (a header bar
// across the window beside a changed count). Made afresh each frame, a
// large one cost a mapping, its page faults and its unmapping every frame,
// several times the frame's drawing at scale 2. One larger than a label's
// goes when the program rests (gfx_rest): kept, it would stay resident
// while nothing is drawn, up to the whole window's pixels for a wrapped
// text.
Pixel_Room g_scratch;
u64 g_scratch_made = 0;
constexpr usize kScratchKeptMax = 16384;  // pixels (64 KB)

// Draws a shape or text that the damage's edge cuts as the whole frame
// does: into a scratch image over all of it (its extent `e`), holding the
// damage's pixels so far, under the same clips; then copies the damage's
// part back. Rasterized over the same bounds, the shape comes out the same.
void draw_whole(const List_View& list, const Command& c, Box e, const Rect* const* clips, i32 n_clips,
                const Damage& d) {
    const i32 sx0 = std::max(i32(std::floor(e.x0 * d.scale)) - 2, 0);
    const i32 sy0 = std::max(i32(std::floor(e.y0 * d.scale)) - 2, 0);
    const i32 sx1 = std::min(i32(std::ceil(e.x1 * d.scale)) + 2, d.width);
    const i32 sy1 = std::min(i32(std::ceil(e.y1 * d.scale)) + 2, d.height);
    const i32 ox0 = std::max(sx0, d.rect.x), oy0 = std::max(sy0, d.rect.y);
    const i32 ox1 = std::min(sx1, d.rect.x + d.rect.w), oy1 = std::min(sy1, d.rect.y + d.rect.h);
    if (ox0 >= ox1 || oy0 >= oy1) return;
    const i32 sw = sx1 - sx0, sh = sy1 - sy0;
    g_scratch_made += usize(sw) * usize(sh) > g_scratch.room;
    u32* const scratch = g_scratch.take(usize(sw) * usize(sh));
    auto row = [&](i32 y) { return d.pixels + i64(y) * d.stride + i64(ox0) * 4; };
    auto scratch_row = [&](i32 y) { return scratch + usize(y - sy0) * usize(sw) + usize(ox0 - sx0); };
    const usize bytes = usize(ox1 - ox0) * 4;
    for (i32 y = oy0; y < oy1; ++y) std::memcpy(scratch_row(y), row(y), bytes);
    cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(scratch),
                                                             CAIRO_FORMAT_RGB24, sw, sh, sw * 4);
    cairo_surface_set_device_offset(s, -sx0, -sy0);
    cairo_t* cr = cairo_create(s);
    cairo_scale(cr, d.scale, d.scale);
    for (i32 i = 0; i < n_clips; ++i) {
        if (!clips[i]) continue;
        const Rect& r = *clips[i];
        cairo_rectangle(cr, r.x, r.y, std::max(r.w, 0.0f), std::max(r.h, 0.0f));
        cairo_clip(cr);
    }
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    draw_command(cr, list, c);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
    for (i32 y = oy0; y < oy1; ++y) std::memcpy(row(y), scratch_row(y), bytes);
}

// Fills device pixels of the damage with an opaque colour, as cairo fills
// pixels wholly covered: each channel rounded to 16 bits, then its high
// byte, the unused top byte set as cairo sets it. False (nothing filled)
// unless the pixels lie wholly inside `clip`.
bool fill_pixels(const Damage& d, i32 x0, i32 y0, i32 x1, i32 y1, Color colour, const Box& clip) {
    const f64 s = d.scale;
    x0 = std::max(x0, d.rect.x), y0 = std::max(y0, d.rect.y);
    x1 = std::min(x1, d.rect.x + d.rect.w), y1 = std::min(y1, d.rect.y + d.rect.h);
    if (x0 >= x1 || y0 >= y1) return true;
    if (!(x0 >= clip.x0 * s && y0 >= clip.y0 * s && x1 <= clip.x1 * s && y1 <= clip.y1 * s)) return false;
    auto channel = [](f32 v) -> u32 {
        const f64 c = std::clamp(f64(v), 0.0, 1.0);
        return u32(u16(c * 65535.0 + 0.5) >> 8);
    };
    const u32 px = 0xFF000000u | channel(colour.r) << 16 | channel(colour.g) << 8 | channel(colour.b);
    for (i32 y = y0; y < y1; ++y)
        std::fill_n(reinterpret_cast<u32*>(d.pixels + i64(y) * d.stride) + x0, x1 - x0, px);
    return true;
}

bool opaque_solid(const Command& c) {
    return c.colour.a >= 1 && !(c.flags & kPaintGradient) && std::isfinite(c.colour.r) && std::isfinite(c.colour.g) &&
           std::isfinite(c.colour.b);
}

// A plain opaque box whose edges lie on device pixels, or the inside of an
// opaque rounded rect that covers the whole damage: filled in place, which
// is what cairo would write there, without its machinery.
bool fill_in_place(const Command& c, bool whole_damage, const Box& clip, const Damage& d) {
    if (!opaque_solid(c)) return false;
    if (whole_damage) return fill_pixels(d, d.rect.x, d.rect.y, d.rect.x + d.rect.w, d.rect.y + d.rect.h, c.colour, clip);
    if (c.kind != Command_Kind::Fill_Rect || !finite_rect(c.rect) || !(c.rect.w > 0 && c.rect.h > 0)) return false;
    const f64 s = d.scale;
    const f64 x0 = c.rect.x * s, y0 = c.rect.y * s, x1 = (f64(c.rect.x) + c.rect.w) * s, y1 = (f64(c.rect.y) + c.rect.h) * s;
    auto on_pixel = [](f64 v) { return std::abs(v - std::round(v)) < 1e-3 && std::abs(v) < 1e9; };
    if (!on_pixel(x0) || !on_pixel(y0) || !on_pixel(x1) || !on_pixel(y1)) return false;
    return fill_pixels(d, i32(std::lround(x0)), i32(std::lround(y0)), i32(std::lround(x1)), i32(std::lround(y1)), c.colour, clip);
}

}  // namespace

bool draw_for_damage(cairo_t* cr, const List_View& list, const Command& c, bool in_pieces, Clip_Walk& clips,
                     const Rect* const* applied, i32 n_applied, const Damage& d) {
    clips.enter(list, c);
    Box e;
    if (!is_clip(c) && misses(list, c, clips.top(), d.cull)) return true;
    bool bounded = !is_clip(c) && clipped_extent(list, c, clips.top(), e);
    if (!bounded && (c.kind == Command_Kind::Text || c.kind == Command_Kind::Text_Box)) {
        // Wrapped or multi-line, outside any clip: it may reach
        // anywhere, so it is drawn whole over the window.
        e = Box{0, 0, d.width / d.scale, d.height / d.scale};
        bounded = true;
    }
    if (!bounded) return false;
    if (!e.meets(d.cull)) return true;
    bool whole_damage = false;  // the shape covers every pixel of the damage wholly
    if (cut_changes(c) && e.bounded() && !e.within(d.cull)) {
        const Cut_Shape how = cut_shape(list, c, d);
        if (how == Cut_Shape::Skip) return true;
        // A shape that comes out the same however the damage cuts it needs
        // no scratch: the toolbar's band across the window took one of a
        // megabyte and more at scale 2, its pages faulted in afresh after
        // each rest, for a button changed on it.
        if (how == Cut_Shape::Whole && draw_exact(cr, list, c)) return true;
        if (how == Cut_Shape::Whole) {
            cairo_surface_flush(cairo_get_target(cr));
            draw_whole(list, c, e, applied, n_applied, d);
            cairo_surface_mark_dirty(cairo_get_target(cr));
            return true;
        }
        whole_damage = how == Cut_Shape::As_Part;
    }
    if ((c.kind == Command_Kind::Fill_Rect || whole_damage) && !in_pieces) {
        cairo_surface_flush(cairo_get_target(cr));
        const bool done = fill_in_place(c, whole_damage, clips.top_inner(), d);
        cairo_surface_mark_dirty(cairo_get_target(cr));
        if (done) return true;
    }
    return false;
}

namespace {

// Pixels compared to tell whether a target still holds the last frame: a
// few dozen catch a target drawn over or reused, at a cache miss each.
constexpr int kSamples = 64;

// The pixels the last frame went to, and a sample of them as it left them.
struct Target {
    bool valid = false;
    const void* pixels = nullptr;
    i32 width = 0, height = 0, stride = 0;
    f32 scale = 0;
    u32 samples[kSamples] = {};
};
Target g_target;
// The lists of the last frame drawn into the target, and of the one before
// it (valid when drawn into the same target).
struct Shown {
    List_Copy main, overlay;
};
Shown g_last, g_before;
bool g_before_valid = false;
// The pixels the last frame changed, as the frame before had left them: to
// go back to that frame, they are put back (and the last frame's kept in
// their place), which is what drawing it again would give.
struct Saved_Damage {
    bool valid = false;
    Pixel_Rect rect;
    Pixel_Room room;
    u32* pixels = nullptr;  // rect.w × rect.h, in the room
};
Saved_Damage g_saved;
// The largest damage kept, in pixels (64 KB): a caret's, with its margins,
// at any scale, and a few glyphs besides.
constexpr i64 kSavedDamageMax = 16384;

void save_damage(const void* pixels, i32 stride, const Pixel_Rect& r) {
    g_saved.valid = true;
    g_saved.rect = r;
    g_saved.pixels = g_saved.room.take(usize(r.w) * usize(r.h));
    for (i32 y = 0; y < r.h; ++y)
        std::memcpy(g_saved.pixels + usize(y) * usize(r.w),
                    static_cast<const unsigned char*>(pixels) + i64(r.y + y) * stride + i64(r.x) * 4, usize(r.w) * 4);
}
u64 g_damage_pixels = 0;

// The k-th sampled pixel of a target.
void sample_place(i32 width, i32 height, int k, u64* x, u64* y) {
    const u64 at = u64(k) * u64(width) * u64(height) / kSamples + u64(k) * 7919 % u64(width);
    *y = std::min<u64>(at / u64(width), u64(height - 1)), *x = at % u64(width);
}

u32 sample_at(const void* pixels, i32 width, i32 height, i32 stride, int k) {
    u64 x = 0, y = 0;
    sample_place(width, height, k, &x, &y);
    return static_cast<const u32*>(pixels)[y * u64(stride / 4) + x] & 0x00FFFFFFu;
}

enum class Drawn : u8 { Failed, Nothing, Some };

// Draws the lists into the pixels, over the last frame where they still
// hold it: only its damage, which `clip` receives (device pixels; the box
// around all of it when it lies in several places) with the number of
// pixels drawn. `same` says whether the pixels are those the last frame
// went to.
Drawn present_views(void* pixels, i32 width, i32 height, i32 stride, f32 scale, const List_View& main,
                    const List_View& overlay, Pixel_Rect& clip, u64& drawn_pixels, bool& same) {
    const f64 sc = scale > 0 && std::isfinite(scale) ? f64(scale) : 1.0;
    same = g_target.valid && g_target.pixels == pixels && g_target.width == width && g_target.height == height &&
           g_target.stride == stride && g_target.scale == scale;
    bool partial = same;
    for (int k = 0; partial && k < kSamples; ++k)
        partial = sample_at(pixels, width, height, stride, k) == g_target.samples[k];
    clip = {0, 0, width, height};
    drawn_pixels = 0;
    static std::vector<Pixel_Rect> places;
    places.clear();
    if (partial) {
        const f64 half = 0.5 * f64(width) * f64(height);
        Box box;
        const bool found =
            list_damage(view_of(g_last.main), main, box) && list_damage(view_of(g_last.overlay), overlay, box);
        if (found && box.empty()) {
            clip = {};
            save_damage(pixels, stride, clip);
            return Drawn::Nothing;  // the pixels already show this frame
        }
        if (found) clip = device_rect(box, sc, width, height);
        if (found && (clip.w == 0 || clip.h == 0)) {
            clip = {};
            save_damage(pixels, stride, clip);
            return Drawn::Nothing;  // the change lies outside the pixels
        }
        // A large change costs the same drawn whole, unless it lies in
        // places apart (a sidebar filled and labels put on rows across the
        // window) that together are not large; so does one whose box could
        // not be said (clips that came or went among the changes).
        partial = found && f64(pixel_area(clip)) < half;
        if (partial) {
            places.push_back(clip);
        } else {
            static std::vector<Box> boxes;
            boxes.clear();
            if (apart_damage(view_of(g_last.main), main, boxes) &&
                apart_damage(view_of(g_last.overlay), overlay, boxes) && places_of(boxes, sc, width, height, places)) {
                i64 total = 0;
                for (const Pixel_Rect& r : places) total += pixel_area(r);
                partial = !places.empty() && f64(total) < half;
            }
        }
    }
    if (!partial) {
        clip = {0, 0, width, height};
        places.assign(1, clip);
    }
    // Kept for going back only when small, as a caret's: copying a larger
    // damage (two list rows whose selection moved, some three hundred pages
    // at scale 2, fresh memory the first time) would cost every frame more
    // than drawing it again costs now and then.
    if (partial && places.size() == 1 && pixel_area(places[0]) <= kSavedDamageMax)
        save_damage(pixels, stride, places[0]);
    else
        g_saved.valid = false;
    clip = places[0];
    for (const Pixel_Rect& place : places) {
        clip = rects_united(clip, place);
        drawn_pixels += u64(pixel_area(place));
        // A place is drawn through an image of its own rect over the same
        // pixels, moved by whole pixels.
        unsigned char* origin = static_cast<unsigned char*>(pixels) + i64(place.y) * stride + i64(place.x) * 4;
        cairo_surface_t* s = cairo_image_surface_create_for_data(origin, CAIRO_FORMAT_RGB24, place.w, place.h, stride);
        cairo_surface_set_device_offset(s, -place.x, -place.y);
        Damage damage;
        damage.cull = Box{place.x / sc - 1, place.y / sc - 1, (place.x + place.w) / sc + 1, (place.y + place.h) / sc + 1};
        damage.rect = place;
        damage.pixels = static_cast<unsigned char*>(pixels);
        damage.stride = stride;
        damage.width = width, damage.height = height;
        damage.scale = sc;
        const bool ok = present_into(s, scale, main, overlay, width / sc, height / sc, partial ? &damage : nullptr);
        cairo_surface_destroy(s);
        if (!ok) {
            end_frame_cache(!partial);
            g_target.valid = false;
            return Drawn::Failed;
        }
    }
    end_frame_cache(!partial);
    const bool same_target = same;
    g_target.valid = true;
    g_target.pixels = pixels;
    g_target.width = width, g_target.height = height, g_target.stride = stride, g_target.scale = scale;
    for (int k = 0; k < kSamples; ++k) {
        u64 x = 0, y = 0;
        sample_place(width, height, k, &x, &y);
        bool drawn = false;
        for (const Pixel_Rect& r : places)
            drawn = drawn || (x >= u64(r.x) && x < u64(r.x + r.w) && y >= u64(r.y) && y < u64(r.y + r.h));
        if (drawn || !same_target) g_target.samples[k] = sample_at(pixels, width, height, stride, k);
    }
    return Drawn::Some;
}

// present_views, noting the damage drawn; a failed frame leaves no frame
// before to draw again.
Drawn draw_noting_damage(void* pixels, i32 width, i32 height, i32 stride, f32 scale, const List_View& main,
                         const List_View& overlay, Pixel_Rect* changed, bool& same) {
    Pixel_Rect clip;
    u64 drawn_pixels = 0;
    const Drawn drawn = present_views(pixels, width, height, stride, scale, main, overlay, clip, drawn_pixels, same);
    g_damage_pixels = drawn_pixels;
    if (changed) *changed = clip;
    if (drawn == Drawn::Failed) g_before_valid = false;
    return drawn;
}

}  // namespace

bool present_pixels(void* pixels, i32 width, i32 height, i32 stride, f32 scale, const Paint_List* main,
                    const Paint_List* overlay, Pixel_Rect* changed) {
    if (changed) *changed = {};
    if (width <= 0 || height <= 0) return true;
    if (!pixels || stride % 4 != 0 || i64(stride) < i64(width) * 4) return false;
    bool same = false;
    if (draw_noting_damage(pixels, width, height, stride, scale, view_of(main), view_of(overlay), changed, same) ==
        Drawn::Failed)
        return false;
    // The last frame becomes the one before (its arrays are reused).
    std::swap(g_before, g_last);
    g_before_valid = same;
    copy_into(main, g_last.main);
    copy_into(overlay, g_last.overlay);
    return true;
}

bool present_earlier(void* pixels, i32 width, i32 height, i32 stride, f32 scale, Pixel_Rect* changed) {
    if (changed) *changed = {};
    if (!g_before_valid || !g_target.valid || g_target.pixels != pixels || g_target.width != width ||
        g_target.height != height || g_target.stride != stride || g_target.scale != scale)
        return false;
    if (width <= 0 || height <= 0) return false;
    bool held = true;  // the pixels still hold the last frame
    for (int k = 0; held && k < kSamples; ++k) held = sample_at(pixels, width, height, stride, k) == g_target.samples[k];
    if (held && g_saved.valid) {
        // The two frames differ only where the last one changed: swap those
        // pixels for the ones it replaced.
        const Pixel_Rect& r = g_saved.rect;
        for (i32 y = 0; y < r.h; ++y) {
            u32* row = reinterpret_cast<u32*>(static_cast<unsigned char*>(pixels) + i64(r.y + y) * stride) + r.x;
            std::swap_ranges(row, row + r.w, g_saved.pixels + usize(y) * usize(r.w));
        }
        for (int k = 0; k < kSamples; ++k) {
            u64 x = 0, y = 0;
            sample_place(width, height, k, &x, &y);
            if (x >= u64(r.x) && x < u64(r.x + r.w) && y >= u64(r.y) && y < u64(r.y + r.h))
                g_target.samples[k] = sample_at(pixels, width, height, stride, k);
        }
        g_damage_pixels = u64(r.w) * u64(r.h);
        if (changed) *changed = r;
        std::swap(g_before, g_last);
        return true;
    }
    bool same = false;
    if (draw_noting_damage(pixels, width, height, stride, scale, view_of(g_before.main), view_of(g_before.overlay),
                           changed, same) == Drawn::Failed)
        return false;
    std::swap(g_before, g_last);
    return true;
}

void damage_stats(Gfx_Stats* out) {
    out->last_frame_pixels_drawn = g_damage_pixels;
    out->scratch_bytes_kept = g_scratch.room * sizeof(u32);
    out->scratch_made = g_scratch_made;
}

void gfx_rest() {
    if (g_scratch.room > kScratchKeptMax) g_scratch = {};
    masks_rest();
}

}  // namespace brenvik
