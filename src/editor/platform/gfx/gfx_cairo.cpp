// The renderer: draws a frame's main and overlay paint lists with cairo and
// pango into an image. Each list keeps its own clip stack and is balanced at
// its end; clips past depth 64 are ignored, push and pop alike.
#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "editor/platform/gfx/gfx.h"
#include "editor/platform/gfx/gfx_pango.h"
#include "editor/platform/gfx/gfx_render.h"

namespace brenvik {

namespace {

constexpr f64 kBezierK = 0.5523;  // quarter circle by one cubic

void set_rgba(cairo_t* cr, Color c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// Fills the current path with the command's colour, or its vertical gradient.
void fill_path(cairo_t* cr, const Command& c) {
    if (c.flags & kPaintGradient) {
        cairo_pattern_t* p = cairo_pattern_create_linear(c.rect.x, c.rect.y, c.rect.x, f64(c.rect.y) + c.rect.h);
        if (cairo_pattern_status(p) == CAIRO_STATUS_SUCCESS) {
            cairo_pattern_add_color_stop_rgba(p, 0, c.colour.r, c.colour.g, c.colour.b, c.colour.a);
            cairo_pattern_add_color_stop_rgba(p, 1, c.colour2.r, c.colour2.g, c.colour2.b, c.colour2.a);
            cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
            cairo_set_source(cr, p);
            cairo_fill(cr);
            cairo_pattern_destroy(p);
            return;
        }
        cairo_pattern_destroy(p);
    }
    set_rgba(cr, c.colour);
    cairo_fill(cr);
}

// One closed figure with a cubic quarter-circle at each rounded corner; radii
// past half the shorter side are cut so the outline never folds over itself.
void round_rect_path(cairo_t* cr, f64 x, f64 y, f64 w, f64 h, const f32 radii[4]) {
    f64 limit = std::min(w, h) / 2;
    auto cut = [&](f32 r) { return r > 0 ? std::min(f64(r), limit) : 0.0; };
    f64 tl = cut(radii[0]), tr = cut(radii[1]), br = cut(radii[2]), bl = cut(radii[3]);
    const f64 k = kBezierK;
    cairo_new_sub_path(cr);
    cairo_move_to(cr, x + tl, y);
    cairo_line_to(cr, x + w - tr, y);
    if (tr > 0) cairo_curve_to(cr, x + w - tr + k * tr, y, x + w, y + tr - k * tr, x + w, y + tr);
    cairo_line_to(cr, x + w, y + h - br);
    if (br > 0) cairo_curve_to(cr, x + w, y + h - br + k * br, x + w - br + k * br, y + h, x + w - br, y + h);
    cairo_line_to(cr, x + bl, y + h);
    if (bl > 0) cairo_curve_to(cr, x + bl - k * bl, y + h, x, y + h - bl + k * bl, x, y + h - bl);
    cairo_line_to(cr, x, y + tl);
    if (tl > 0) cairo_curve_to(cr, x, y + tl - k * tl, x + tl - k * tl, y, x + tl, y);
    cairo_close_path(cr);
}

// The path of a command's verbs over its points. A figure starts lazily at
// the current point when its first segment arrives, so a lone Move (or a
// Move then Close) draws nothing.
void verbs_path(cairo_t* cr, const List_View& list, const Command& c) {
    std::span<const Path_Verb> verbs = slice_of(list.verbs, c.verb_range.start, c.verb_range.count);
    std::span<const Point> pts = slice_of(list.points, c.range.start, c.range.count);
    usize next = 0;
    Point cur, start;
    bool open = false;
    auto take = [&](usize n) -> const Point* {
        if (next + n > pts.size()) return nullptr;
        const Point* p = &pts[next];
        next += n;
        return p;
    };
    auto figure = [&] {
        if (!open) cairo_move_to(cr, cur.x, cur.y);
        open = true;
    };
    for (Path_Verb v : verbs) {
        const Point* p = nullptr;
        switch (v) {
        case Path_Verb::Move:
            if (!(p = take(1))) return;
            cur = start = p[0];
            open = false;
            break;
        case Path_Verb::Line:
            if (!(p = take(1))) return;
            figure();
            cairo_line_to(cr, p[0].x, p[0].y);
            cur = p[0];
            break;
        case Path_Verb::Quad: {
            if (!(p = take(2))) return;
            figure();
            // The same curve as a cubic: controls two thirds toward the quad's control.
            f64 c1x = cur.x + 2.0 / 3.0 * (f64(p[0].x) - cur.x), c1y = cur.y + 2.0 / 3.0 * (f64(p[0].y) - cur.y);
            f64 c2x = p[1].x + 2.0 / 3.0 * (f64(p[0].x) - p[1].x), c2y = p[1].y + 2.0 / 3.0 * (f64(p[0].y) - p[1].y);
            cairo_curve_to(cr, c1x, c1y, c2x, c2y, p[1].x, p[1].y);
            cur = p[1];
            break;
        }
        case Path_Verb::Cubic:
            if (!(p = take(3))) return;
            figure();
            cairo_curve_to(cr, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
            cur = p[2];
            break;
        case Path_Verb::Close:
            if (open) cairo_close_path(cr);
            open = false;
            cur = start;
            break;
        }
    }
}

// An ellipse inscribed in the rect; false (nothing added) when an axis is
// empty, since a zero scale would break the context for the rest of the frame.
bool ellipse_path(cairo_t* cr, Rect r) {
    f64 rx = f64(r.w) / 2, ry = f64(r.h) / 2;
    if (!(rx > 0 && ry > 0) || !std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(r.x) ||
        !std::isfinite(r.y))
        return false;
    cairo_save(cr);
    cairo_translate(cr, r.x + rx, r.y + ry);
    cairo_scale(cr, rx, ry);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
    return true;
}

void draw_text(cairo_t* cr, const List_View& list, const Command& c) {
    f64 x = 0, y = 0;
    PangoLayout* layout = text_layout(list, c, &x, &y);
    if (!layout) return;
    set_rgba(cr, c.colour);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    layout_release(layout);
}

// ---- lists ---------------------------------------------------------------

// Overdraw: a box filled early that a later opaque box (outside any clip,
// edges on device pixels) covers in part is filled only where it still
// shows. The later box covers its pixels wholly, so what lay under it was
// never seen: the picture is the same, the pixels written fewer. `Hidden`
// holds, for each box so cut, the pieces left to fill.
struct Hidden {
    i32 command = -1;
    u32 first = 0, count = 0;  // in `pieces`
};
struct Overdraw {
    std::vector<Hidden> boxes;  // by command, ascending
    std::vector<Rect> pieces;
};

void _subtract(std::vector<Rect>& pieces, usize from, const Rect& b, std::vector<Rect>& scratch) {
    scratch.clear();
    for (usize k = from; k < pieces.size(); ++k) {
        const Rect a = pieces[k];
        const f32 x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
        const f32 x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
        if (x0 >= x1 || y0 >= y1) {
            scratch.push_back(a);
            continue;
        }
        if (a.y < y0) scratch.push_back(Rect{a.x, a.y, a.w, y0 - a.y});
        if (y1 < a.y + a.h) scratch.push_back(Rect{a.x, y1, a.w, a.y + a.h - y1});
        if (a.x < x0) scratch.push_back(Rect{a.x, y0, x0 - a.x, y1 - y0});
        if (x1 < a.x + a.w) scratch.push_back(Rect{x1, y0, a.x + a.w - x1, y1 - y0});
    }
    pieces.resize(from);
    pieces.insert(pieces.end(), scratch.begin(), scratch.end());
}

// `surface`: the list's first command is an opaque fill of the whole surface.
void find_overdraw(const List_View& list, f64 scale, f64 width, f64 height, bool surface, Overdraw& out) {
    out.boxes.clear();
    out.pieces.clear();
    const f64 least = width * height / 100;
    auto on_pixels = [&](f64 v) { return std::abs(v * scale - std::round(v * scale)) < 1e-3; };
    // The opaque, unclipped, pixel-aligned boxes, in order.
    static std::vector<i32> covers;
    covers.clear();
    i32 depth = 0;
    for (i32 i = 0; i < i32(list.commands.size()); ++i) {
        const Command& c = list.commands[i];
        if (c.kind == Command_Kind::Push_Clip) ++depth;
        if (c.kind == Command_Kind::Pop_Clip && depth > 0) --depth;
        if (depth != 0 || c.kind != Command_Kind::Fill_Rect || c.colour.a < 1) continue;
        const Rect& b = c.rect;
        if (!(b.w > 0 && b.h > 0) || f64(b.w) * b.h < least) continue;
        if (on_pixels(b.x) && on_pixels(b.y) && on_pixels(f64(b.x) + b.w) && on_pixels(f64(b.y) + b.h))
            covers.push_back(i);
    }
    static std::vector<Rect> scratch;
    for (i32 i = 0; i < i32(list.commands.size()); ++i) {
        const Command& c = list.commands[i];
        if (c.kind != Command_Kind::Fill_Rect || !(c.rect.w > 0 && c.rect.h > 0)) continue;
        if (f64(c.rect.w) * c.rect.h < least) continue;
        auto later = std::upper_bound(covers.begin(), covers.end(), i);
        if (later == covers.end()) continue;
        const usize from = out.pieces.size();
        out.pieces.push_back(i == 0 && surface ? Rect{0, 0, f32(width), f32(height)} : c.rect);
        for (; later != covers.end() && out.pieces.size() - from < 64; ++later)
            _subtract(out.pieces, from, list.commands[*later].rect, scratch);
        out.boxes.push_back(Hidden{i, u32(from), u32(out.pieces.size() - from)});
    }
}

// Whether the list's first drawing is an opaque fill of the whole surface
// (the window's background), which makes clearing the surface first moot.
bool covers_surface(const List_View& list, f64 width, f64 height) {
    if (list.commands.empty()) return false;
    const Command& c = list.commands[0];
    return c.kind == Command_Kind::Fill_Rect && c.colour.a >= 1 && c.rect.x <= 0 && c.rect.y <= 0 &&
           f64(c.rect.x) + c.rect.w >= width && f64(c.rect.y) + c.rect.h >= height;
}

}  // namespace

Shape_Paint shape_path(cairo_t* cr, const List_View& list, const Command& c) {
    switch (c.kind) {
        case Command_Kind::Fill_Ellipse:
            return ellipse_path(cr, c.rect) ? Shape_Paint::Fill : Shape_Paint::None;
        case Command_Kind::Stroke_Ellipse:
            if (!stroke_width_ok(c.width) || !ellipse_path(cr, c.rect)) return Shape_Paint::None;
            return Shape_Paint::Stroke;
        case Command_Kind::Polyline: {
            std::span<const Point> pts = slice_of(list.points, c.range.start, c.range.count);
            if (pts.size() < 2 || !stroke_width_ok(c.width)) return Shape_Paint::None;
            cairo_move_to(cr, pts[0].x, pts[0].y);
            for (usize i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x, pts[i].y);
            return Shape_Paint::Stroke;
        }
        case Command_Kind::Fill_Round_Rect:
            if (!(c.rect.w > 0 && c.rect.h > 0)) return Shape_Paint::None;
            round_rect_path(cr, c.rect.x, c.rect.y, c.rect.w, c.rect.h, c.radii);
            return Shape_Paint::Fill;
        case Command_Kind::Stroke_Round_Rect: {
            // The outline stays inside the rect: inset by half the stroke.
            f64 half = f64(c.width) / 2;
            f64 w = f64(c.rect.w) - c.width, h = f64(c.rect.h) - c.width;
            if (!stroke_width_ok(c.width) || !(w >= 0 && h >= 0)) return Shape_Paint::None;
            f32 radii[4];
            for (int i = 0; i < 4; ++i) radii[i] = std::max(c.radii[i] - c.width / 2, 0.0f);
            round_rect_path(cr, c.rect.x + half, c.rect.y + half, w, h, radii);
            return Shape_Paint::Stroke;
        }
        case Command_Kind::Fill_Path:
            verbs_path(cr, list, c);
            return Shape_Paint::Fill;
        case Command_Kind::Stroke_Path:
            if (!stroke_width_ok(c.width)) return Shape_Paint::None;
            verbs_path(cr, list, c);
            return Shape_Paint::Stroke;
        default:
            return Shape_Paint::None;
    }
}

void set_stroke(cairo_t* cr, const Command& c) {
    const bool round = (c.kind == Command_Kind::Polyline || c.kind == Command_Kind::Stroke_Path) &&
                       (c.flags & kPaintRoundStroke);
    cairo_set_line_width(cr, c.width);
    cairo_set_line_cap(cr, round ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, round ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 10);
}

namespace {

// A vertical gradient over a plain box, drawn a device row at a time, each
// row filled in the colour the gradient has at its pixels' centres. Solid
// boxes come out the same however the image they are drawn into ends, so a
// frame drawn in part draws the toolbar's band in place, not through a
// scratch as large as the band. False, drawing nothing, when the box is
// rounded or the drawing turned.
bool gradient_rows(cairo_t* cr, const Command& c) {
    const Rect& r = c.rect;
    if (c.radii[0] != 0 || c.radii[1] != 0 || c.radii[2] != 0 || c.radii[3] != 0) return false;
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !(r.w > 0 && r.h > 0 && r.w < 1e6 && r.h < 1e6)) return false;
    cairo_matrix_t at;
    cairo_get_matrix(cr, &at);
    if (at.xy != 0 || at.yx != 0 || !(at.xx > 0) || !(at.yy > 0)) return false;
    const f64 x0 = r.x * at.xx + at.x0, x1 = (f64(r.x) + r.w) * at.xx + at.x0;
    const f64 y0 = r.y * at.yy + at.y0, y1 = (f64(r.y) + r.h) * at.yy + at.y0;
    if (!(y1 - y0 < 65536) || !std::isfinite(x0) || !std::isfinite(x1)) return false;
    cairo_identity_matrix(cr);
    for (f64 row = std::floor(y0); row < y1; row += 1) {
        const f64 t = std::clamp((row + 0.5 - y0) / (y1 - y0), 0.0, 1.0);
        auto mix = [t](f32 a, f32 b) { return f64(a) + (f64(b) - f64(a)) * t; };
        cairo_set_source_rgba(cr, mix(c.colour.r, c.colour2.r), mix(c.colour.g, c.colour2.g),
                              mix(c.colour.b, c.colour2.b), mix(c.colour.a, c.colour2.a));
        const f64 top = std::max(row, y0), bottom = std::min(row + 1, y1);
        cairo_rectangle(cr, x0, top, x1 - x0, bottom - top);
        cairo_fill(cr);
    }
    cairo_set_matrix(cr, &at);
    return true;
}

}  // namespace

bool draw_exact(cairo_t* cr, const List_View& list, const Command& c) {
    if (c.kind == Command_Kind::Fill_Round_Rect && (c.flags & kPaintGradient)) return gradient_rows(cr, c);
    return draw_masked(cr, list, c);
}

// Draws one command that is not a clip.
void draw_command(cairo_t* cr, const List_View& list, const Command& c) {
    switch (c.kind) {
        case Command_Kind::Fill_Rect:
            if (!(c.rect.w > 0 && c.rect.h > 0)) break;
            cairo_rectangle(cr, c.rect.x, c.rect.y, c.rect.w, c.rect.h);
            set_rgba(cr, c.colour);
            cairo_fill(cr);
            break;
        case Command_Kind::Text:
        case Command_Kind::Text_Box:
            draw_text(cr, list, c);
            break;
        case Command_Kind::Push_Clip:
        case Command_Kind::Pop_Clip:
            break;
        default:
            if (draw_exact(cr, list, c)) break;
            switch (shape_path(cr, list, c)) {
                case Shape_Paint::None: break;
                case Shape_Paint::Fill: fill_path(cr, c); break;
                case Shape_Paint::Stroke:
                    set_rgba(cr, c.colour);
                    set_stroke(cr, c);
                    cairo_stroke(cr);
                    break;
            }
            break;
    }
}

namespace {

// Draws a list. Boxes in `overdraw` are filled only in their pieces. With a
// `damage`, commands known to paint nothing inside it (by their extent or
// their clip) are skipped, and shapes and texts its edge cuts are drawn whole; clips
// are always applied, so the stack stays balanced.
void draw_list(cairo_t* cr, const List_View& list, const Overdraw* overdraw, const Damage* damage) {
    i32 depth = 0;  // pushes seen, including ignored ones past the limit
    usize hidden = 0;
    Clip_Walk clips;
    const Rect* applied[kClipMax] = {};  // the clip rects in force, for shapes drawn whole
    for (const Command& c : list.commands) {
        const bool pieces =
            overdraw && hidden < overdraw->boxes.size() && &c == &list.commands[overdraw->boxes[hidden].command];
        const Hidden* h = pieces ? &overdraw->boxes[hidden++] : nullptr;
        if (damage && draw_for_damage(cr, list, c, h != nullptr, clips, applied, std::min(depth, kClipMax), *damage))
            continue;
        if (h) {
            for (u32 k = 0; k < h->count; ++k) {
                const Rect& r = overdraw->pieces[h->first + k];
                cairo_rectangle(cr, r.x, r.y, r.w, r.h);
            }
            set_rgba(cr, c.colour);
            cairo_fill(cr);
            continue;
        }
        switch (c.kind) {
            case Command_Kind::Push_Clip:
                if (depth < kClipMax) {
                    cairo_save(cr);
                    std::span<const Rect> r = slice_of(list.clips, c.range.start, 1);
                    applied[depth] = r.empty() ? nullptr : &r[0];
                    if (!r.empty()) {
                        cairo_rectangle(cr, r[0].x, r[0].y, std::max(r[0].w, 0.0f), std::max(r[0].h, 0.0f));
                        cairo_clip(cr);
                    }
                }
                depth += 1;
                break;
            case Command_Kind::Pop_Clip:
                if (depth == 0) break;
                if (depth <= kClipMax) cairo_restore(cr);
                depth -= 1;
                break;
            default:
                draw_command(cr, list, c);
                break;
        }
    }
    for (i32 open = std::min(depth, kClipMax); open > 0; --open) cairo_restore(cr);
}

}  // namespace

bool present_into(cairo_surface_t* surface, f32 scale, const List_View& main, const List_View& overlay,
                  f64 window_w, f64 window_h, const Damage* damage) {
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return false;
    if (cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE &&
        (cairo_image_surface_get_width(surface) <= 0 || cairo_image_surface_get_height(surface) <= 0))
        return true;
    cairo_t* cr = cairo_create(surface);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr);
        return false;
    }
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    cairo_scale(cr, scale, scale);
    static Overdraw overdraw;
    const bool known = window_w > 0 && window_h > 0;
    const bool covered = known && covers_surface(main, window_w, window_h);
    if (!covered) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
    }
    // Within a damage, boxes are filled only where it lies: working out
    // what later boxes hide would cost more than it saves.
    const bool skip_hidden = known && !damage;
    if (skip_hidden) find_overdraw(main, scale, window_w, window_h, covered, overdraw);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    draw_list(cr, main, skip_hidden ? &overdraw : nullptr, damage);
    draw_list(cr, overlay, nullptr, damage);
    bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return ok;
}

bool present_surface(cairo_surface_t* surface, f32 scale, const Paint_List* main, const Paint_List* overlay) {
    f64 w = 0, h = 0;
    if (surface && cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE && scale > 0 && std::isfinite(scale)) {
        w = cairo_image_surface_get_width(surface) / f64(scale);
        h = cairo_image_surface_get_height(surface) / f64(scale);
    }
    const bool ok = present_into(surface, scale, view_of(main), view_of(overlay), w, h);
    end_frame_cache(true);
    return ok;
}

Gfx_Stats gfx_stats() {
    Gfx_Stats s;
    font_stats(&s);
    layout_cache_stats(&s);
    damage_stats(&s);
    mask_stats(&s);
    return s;
}

}  // namespace brenvik
