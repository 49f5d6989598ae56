// The renderer: draws a frame's main and overlay paint lists with cairo and
// pango into an image. Each list keeps its own clip stack and is balanced at
// its end; clips past depth 64 are ignored, push and pop alike. Text layouts
// drawn in one frame are kept for the next, keyed on everything that shapes
// them (font, clean text, width, wrap/ellipsis/alignment, colour spans).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/fnv.h"
#include "editor/platform/gfx/gfx.h"
#include "editor/platform/gfx/gfx_pango.h"

namespace brenvik {

namespace {

constexpr i32 kClipMax = 64;

constexpr f64 kBezierK = 0.5523;  // quarter circle by one cubic
constexpr u16 kLayoutModes = kPaintWrap | kPaintEllipsis | kPaintCenter | kPaintRight;

struct List_Copy {
    std::vector<Command> commands;
    std::vector<char> text;
    std::vector<Point> points;
    std::vector<Rect> clips;
    std::vector<Color_Span> spans;
    std::vector<Path_Verb> verbs;
};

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

List_View view_of(const Paint_List* l) {
    if (!l) return {};
    return {l->commands.view(), l->text.view(), l->points.view(), l->clips.view(), l->spans.view(), l->verbs.view()};
}
List_View view_of(const List_Copy& l) { return {l.commands, l.text, l.points, l.clips, l.spans, l.verbs}; }

struct Cached_Layout {
    PangoLayout* layout = nullptr;
    u64 spans_hash = 0;
    i32 width = -1;  // pango units, -1 = unbounded
    u16 mode = 0;
    u8 font = 0;
    u32 frame = 0;  // last frame that drew it
};

struct Layout_Cache {
    std::unordered_map<u64, Cached_Layout> map;
    bool enabled = true;
    u32 frame = 0;
};

Layout_Cache g_cache;

// A colour span clamped to the text and to character boundaries.
struct Span_Run {
    u32 start = 0, end = 0;
    u16 r = 0, g = 0, b = 0, a = 0;
};

struct Text_Key {
    u8 font = 0;
    std::string_view clean;
    i32 width = -1;
    u16 mode = 0;
    u64 spans_hash = 0;
};

f64 finite_or_zero(f32 v) { return std::isfinite(v) ? f64(v) : 0.0; }

u16 channel16(f32 v) {
    if (!(v > 0)) return 0;
    if (v >= 1) return 65535;
    return u16(std::lround(f64(v) * 65535.0));
}

void set_rgba(cairo_t* cr, Color c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

bool stroke_width_ok(f32 w) { return w > 0 && std::isfinite(w); }

void set_stroke(cairo_t* cr, f32 width, bool round) {
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, round ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, round ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 10);
}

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

void stroke_path(cairo_t* cr, const Command& c, bool round) {
    set_rgba(cr, c.colour);
    set_stroke(cr, c.width, round);
    cairo_stroke(cr);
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

// ---- text ----------------------------------------------------------------

void collect_spans(const List_View& list, const Command& c, std::string_view clean, std::vector<Span_Run>& out,
                   u64* hash) {
    out.clear();
    *hash = 0;
    std::span<const Color_Span> spans = slice_of(list.spans, c.span_range.start, c.span_range.count);
    if (spans.empty()) return;
    u64 h = kFnvOffset;
    auto floor_char = [&](usize i) {
        while (i > 0 && i < clean.size() && (u8(clean[i]) & 0xC0) == 0x80) --i;
        return i;
    };
    for (const Color_Span& s : spans) {
        usize a = floor_char(usize(std::clamp<i64>(s.start, 0, i64(clean.size()))));
        usize b = floor_char(usize(std::clamp<i64>(s.end, 0, i64(clean.size()))));
        if (b <= a) continue;
        Span_Run run{u32(a), u32(b), channel16(s.color.r), channel16(s.color.g), channel16(s.color.b),
                     channel16(s.color.a)};
        // Pango reads alpha 0 as "not set", i.e. opaque; keep transparent spans transparent.
        if (run.a == 0) run.a = 1;
        out.push_back(run);
        h = fnv1a64_bytes(&run, sizeof run, h);
    }
    if (!out.empty()) *hash = h;
}

PangoLayout* build_layout(const Font_Entry* font, const Text_Key& key, const std::vector<Span_Run>& spans) {
    PangoLayout* layout = layout_new(font, key.clean);
    if (key.width >= 0) {
        pango_layout_set_width(layout, key.width);
        if (key.mode & kPaintWrap)
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        else
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
    if (key.mode & kPaintCenter)
        pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    else if (key.mode & kPaintRight)
        pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
    if (!spans.empty()) {
        PangoAttrList* attrs = pango_attr_list_new();
        for (const Span_Run& s : spans) {
            PangoAttribute* fg = pango_attr_foreground_new(s.r, s.g, s.b);
            PangoAttribute* alpha = pango_attr_foreground_alpha_new(s.a);
            fg->start_index = alpha->start_index = s.start;
            fg->end_index = alpha->end_index = s.end;
            pango_attr_list_insert(attrs, fg);
            pango_attr_list_insert(attrs, alpha);
        }
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    return layout;
}

bool same_layout(const Cached_Layout& e, const Text_Key& k) {
    if (e.font != k.font || e.width != k.width || e.mode != k.mode || e.spans_hash != k.spans_hash) return false;
    const char* t = pango_layout_get_text(e.layout);
    return std::strncmp(t, k.clean.data(), k.clean.size()) == 0 && t[k.clean.size()] == '\0';
}

// The layout for the key: the cached one, or a new one (cached when the
// cache is on; the caller owns it otherwise).
PangoLayout* get_layout(const Font_Entry* font, const Text_Key& key, const std::vector<Span_Run>& spans) {
    if (!g_cache.enabled) return build_layout(font, key, spans);
    u64 h = fnv1a64(key.clean);
    h = fnv1a64_u64(u64(key.font) | u64(u32(key.width)) << 8 | u64(key.mode) << 40, h);
    h = fnv1a64_u64(key.spans_hash, h);
    Cached_Layout& e = g_cache.map[h];
    if (e.layout && !same_layout(e, key)) {
        g_object_unref(e.layout);
        e.layout = nullptr;
    }
    if (!e.layout) {
        e.layout = build_layout(font, key, spans);
        e.font = key.font;
        e.width = key.width;
        e.mode = key.mode;
        e.spans_hash = key.spans_hash;
    }
    e.frame = g_cache.frame;
    return e.layout;
}

i32 layout_width_units(f32 w) {
    if (!(w > 0)) return 0;
    f64 u = f64(w) * PANGO_SCALE;
    return u >= 1.0e9 ? -1 : i32(std::lround(u));
}

// The layout a text command draws and where its top left goes; null when
// it draws nothing. The caller unrefs it when the cache is off.
PangoLayout* text_layout(const List_View& list, const Command& c, f64* x, f64* y) {
    std::span<const char> bytes = slice_of(list.text, c.range.start, c.range.count);
    if (bytes.empty()) return nullptr;
    u8 requested = (c.flags & kPaintFontSet) && c.font != 0 ? c.font : 1;
    const Font_Entry* font = font_resolve(requested);
    if (!font || !gfx_context()) return nullptr;
    std::string buf;
    Text_Key key;
    key.font = font_resolve_id(requested);
    key.clean = utf8_clean(std::string_view(bytes.data(), bytes.size()), buf);
    bool box = c.kind == Command_Kind::Text_Box;
    if (box) {
        key.mode = c.flags & kLayoutModes;
        // A box neither wrapped nor cut is unbounded: pango wraps whenever a
        // width is set, so alignment is done by hand below.
        if (key.mode & (kPaintWrap | kPaintEllipsis)) key.width = layout_width_units(c.width);
    }
    static std::vector<Span_Run> spans;
    collect_spans(list, c, key.clean, spans, &key.spans_hash);
    PangoLayout* layout = get_layout(font, key, spans);
    *x = finite_or_zero(c.origin.x), *y = finite_or_zero(c.origin.y);
    if (box && key.width < 0 && (key.mode & (kPaintCenter | kPaintRight))) {
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        f64 room = finite_or_zero(c.width) - f64(logical.width) / PANGO_SCALE;
        *x += (key.mode & kPaintCenter) ? room / 2 : room;
    }
    return layout;
}

void draw_text(cairo_t* cr, const List_View& list, const Command& c) {
    f64 x = 0, y = 0;
    PangoLayout* layout = text_layout(list, c, &x, &y);
    if (!layout) return;
    set_rgba(cr, c.colour);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    if (!g_cache.enabled) g_object_unref(layout);
}

// The box of a text command's glyphs (logical pixels); empty when it draws
// nothing.
void text_ink(const List_View& list, const Command& c, f64* x0, f64* y0, f64* x1, f64* y1) {
    f64 x = 0, y = 0;
    *x0 = *y0 = *x1 = *y1 = 0;
    PangoLayout* layout = text_layout(list, c, &x, &y);
    if (!layout) return;
    PangoRectangle ink;
    pango_layout_get_extents(layout, &ink, nullptr);
    *x0 = x + f64(ink.x) / PANGO_SCALE, *y0 = y + f64(ink.y) / PANGO_SCALE;
    *x1 = *x0 + f64(ink.width) / PANGO_SCALE, *y1 = *y0 + f64(ink.height) / PANGO_SCALE;
    if (!g_cache.enabled) g_object_unref(layout);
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

// ---- redrawing only what changed ---------------------------------------------
//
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

void copy_into(const Paint_List* l, List_Copy& out) {
    List_View v = view_of(l);
    out.commands.assign(v.commands.begin(), v.commands.end());
    out.text.assign(v.text.begin(), v.text.end());
    out.points.assign(v.points.begin(), v.points.end());
    out.clips.assign(v.clips.begin(), v.clips.end());
    out.spans.assign(v.spans.begin(), v.spans.end());
    out.verbs.assign(v.verbs.begin(), v.verbs.end());
}

template <class T>
bool same_slice(std::span<const T> a, std::span<const T> b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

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

bool finite_rect(Rect r) { return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h); }

bool is_clip(const Command& c) { return c.kind == Command_Kind::Push_Clip || c.kind == Command_Kind::Pop_Clip; }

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
    void enter(const List_View& v, const Command& c) {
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
};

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

// Where a drawing command may paint, cut to the clip it draws under (empty
// when clipped away); a command whose own extent is unknown may paint all of
// its clip. False when neither bounds it.
bool clipped_extent(const List_View& v, const Command& c, const Box& clip, Box& out) {
    Box e;
    if (!add_extent(v, c, e)) {
        if (!clip.bounded()) return false;
        e = clip;
    }
    out = e.cut(clip);
    return true;
}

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
    usize head = 0;
    while (head < na && head < nb && same_command(was, was.commands[head], now, now.commands[head])) ++head;
    usize tail = 0;
    while (tail < na - head && tail < nb - head &&
           same_command(was, was.commands[na - 1 - tail], now, now.commands[nb - 1 - tail]))
        ++tail;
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

// Draws one command that is not a clip.
void draw_command(cairo_t* cr, const List_View& list, const Command& c) {
    switch (c.kind) {
        case Command_Kind::Fill_Rect:
            if (!(c.rect.w > 0 && c.rect.h > 0)) break;
            cairo_rectangle(cr, c.rect.x, c.rect.y, c.rect.w, c.rect.h);
            set_rgba(cr, c.colour);
            cairo_fill(cr);
            break;
        case Command_Kind::Fill_Ellipse:
            if (!ellipse_path(cr, c.rect)) break;
            set_rgba(cr, c.colour);
            cairo_fill(cr);
            break;
        case Command_Kind::Stroke_Ellipse:
            if (!stroke_width_ok(c.width) || !ellipse_path(cr, c.rect)) break;
            stroke_path(cr, c, false);
            break;
        case Command_Kind::Polyline: {
            std::span<const Point> pts = slice_of(list.points, c.range.start, c.range.count);
            if (pts.size() < 2 || !stroke_width_ok(c.width)) break;
            cairo_move_to(cr, pts[0].x, pts[0].y);
            for (usize i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x, pts[i].y);
            stroke_path(cr, c, c.flags & kPaintRoundStroke);
            break;
        }
        case Command_Kind::Text:
        case Command_Kind::Text_Box:
            draw_text(cr, list, c);
            break;
        case Command_Kind::Fill_Round_Rect:
            if (!(c.rect.w > 0 && c.rect.h > 0)) break;
            round_rect_path(cr, c.rect.x, c.rect.y, c.rect.w, c.rect.h, c.radii);
            fill_path(cr, c);
            break;
        case Command_Kind::Stroke_Round_Rect: {
            // The outline stays inside the rect: inset by half the stroke.
            f64 half = f64(c.width) / 2;
            f64 w = f64(c.rect.w) - c.width, h = f64(c.rect.h) - c.width;
            if (!stroke_width_ok(c.width) || !(w >= 0 && h >= 0)) break;
            f32 radii[4];
            for (int i = 0; i < 4; ++i) radii[i] = std::max(c.radii[i] - c.width / 2, 0.0f);
            round_rect_path(cr, c.rect.x + half, c.rect.y + half, w, h, radii);
            stroke_path(cr, c, false);
            break;
        }
        case Command_Kind::Fill_Path:
            verbs_path(cr, list, c);
            fill_path(cr, c);
            break;
        case Command_Kind::Stroke_Path:
            verbs_path(cr, list, c);
            if (!stroke_width_ok(c.width)) {
                cairo_new_path(cr);
                break;
            }
            stroke_path(cr, c, c.flags & kPaintRoundStroke);
            break;
        case Command_Kind::Push_Clip:
        case Command_Kind::Pop_Clip:
            break;
    }
}

// The part of the window a frame redraws, when it redraws only its damage.
struct Damage {
    Box cull;                   // logical pixels
    Pixel_Rect rect;            // device pixels
    unsigned char* pixels = nullptr;  // the window's, from its first row
    i32 stride = 0;
    i32 width = 0, height = 0;  // the window's, device pixels
    f64 scale = 1;
};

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
    static std::vector<u32> scratch;  // reused: a few per damaged frame
    scratch.resize(usize(sw) * usize(sh));
    auto row = [&](i32 y) { return d.pixels + i64(y) * d.stride + i64(ox0) * 4; };
    auto scratch_row = [&](i32 y) { return scratch.data() + usize(y - sy0) * usize(sw) + usize(ox0 - sx0); };
    const usize bytes = usize(ox1 - ox0) * 4;
    for (i32 y = oy0; y < oy1; ++y) std::memcpy(scratch_row(y), row(y), bytes);
    cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(scratch.data()),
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

// Draws a list. Boxes in `overdraw` are filled only in their pieces. With a
// `damage`, commands known to paint nothing inside it (by their extent or
// their clip) are skipped, and shapes and texts its edge cuts are drawn whole; clips
// are always applied, so the stack stays balanced.
void draw_list(cairo_t* cr, const List_View& list, const Overdraw* overdraw, const Damage* damage) {
    i32 depth = 0;  // pushes seen, including ignored ones past the limit
    usize hidden = 0;
    const List_View& view = list;
    Clip_Walk clips;
    const Rect* applied[kClipMax] = {};  // the clip rects in force, for shapes drawn whole
    for (const Command& c : list.commands) {
        const bool pieces =
            overdraw && hidden < overdraw->boxes.size() && &c == &list.commands[overdraw->boxes[hidden].command];
        const Hidden* h = pieces ? &overdraw->boxes[hidden++] : nullptr;
        if (damage) {
            clips.enter(view, c);
            Box e;
            if (!is_clip(c) && misses(view, c, clips.top(), damage->cull)) continue;
            bool bounded = !is_clip(c) && clipped_extent(view, c, clips.top(), e);
            if (!bounded && (c.kind == Command_Kind::Text || c.kind == Command_Kind::Text_Box)) {
                // Wrapped or multi-line, outside any clip: it may reach
                // anywhere, so it is drawn whole over the window.
                e = Box{0, 0, damage->width / damage->scale, damage->height / damage->scale};
                bounded = true;
            }
            if (bounded) {
                if (!e.meets(damage->cull)) continue;
                bool whole_damage = false;  // the shape covers every pixel of the damage wholly
                if (cut_changes(c) && e.bounded() && !e.within(damage->cull)) {
                    const Cut_Shape how = cut_shape(view, c, *damage);
                    if (how == Cut_Shape::Skip) continue;
                    if (how == Cut_Shape::Whole) {
                        cairo_surface_flush(cairo_get_target(cr));
                        draw_whole(list, c, e, applied, std::min(depth, kClipMax), *damage);
                        cairo_surface_mark_dirty(cairo_get_target(cr));
                        continue;
                    }
                    whole_damage = how == Cut_Shape::As_Part;
                }
                if ((c.kind == Command_Kind::Fill_Rect || whole_damage) && !h) {
                    cairo_surface_flush(cairo_get_target(cr));
                    const bool done = fill_in_place(c, whole_damage, clips.top_inner(), *damage);
                    cairo_surface_mark_dirty(cairo_get_target(cr));
                    if (done) continue;
                }
            }
        }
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

// Drops layouts the frame just drawn did not use. A frame that drew only
// its damage skipped the texts outside it, which may still be on screen:
// it drops only layouts unused for a while, so that scrolling through many
// texts does not keep them all.
void end_frame_cache(bool whole) {
    constexpr u32 kIdleFrames = 120;
    std::erase_if(g_cache.map, [whole](auto& kv) {
        const u32 unused = g_cache.frame - kv.second.frame;
        if (kv.second.layout && (whole ? unused == 0 : unused <= kIdleFrames)) return false;
        if (kv.second.layout) g_object_unref(kv.second.layout);
        return true;
    });
    g_cache.frame += 1;
}

}  // namespace

namespace {

// Draws both lists. `window_w` and `window_h` are the whole window's size in
// logical pixels when the surface holds the window or, with a `damage` and
// a device offset, the damage's part of it; 0 when unknown, which turns off
// the shortcuts that need it.
bool present_into(cairo_surface_t* surface, f32 scale, const List_View& main, const List_View& overlay,
                  f64 window_w, f64 window_h, const Damage* damage = nullptr) {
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
    end_frame_cache(!damage);
    return ok;
}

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
    std::vector<u32> pixels;
};
Saved_Damage g_saved;

void save_damage(const void* pixels, i32 stride, const Pixel_Rect& r) {
    g_saved.valid = true;
    g_saved.rect = r;
    g_saved.pixels.resize(usize(r.w) * usize(r.h));
    for (i32 y = 0; y < r.h; ++y)
        std::memcpy(g_saved.pixels.data() + usize(y) * usize(r.w),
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
// hold it: only its damage, which `clip` receives (device pixels).
// `same` says whether the pixels are those the last frame went to.
Drawn present_views(void* pixels, i32 width, i32 height, i32 stride, f32 scale, const List_View& main,
                    const List_View& overlay, Pixel_Rect& clip, bool& same) {
    const f64 sc = scale > 0 && std::isfinite(scale) ? f64(scale) : 1.0;
    same = g_target.valid && g_target.pixels == pixels && g_target.width == width && g_target.height == height &&
           g_target.stride == stride && g_target.scale == scale;
    bool partial = same;
    for (int k = 0; partial && k < kSamples; ++k)
        partial = sample_at(pixels, width, height, stride, k) == g_target.samples[k];
    clip = {0, 0, width, height};
    if (partial) {
        Box box;
        partial = list_damage(view_of(g_last.main), main, box) && list_damage(view_of(g_last.overlay), overlay, box);
        if (partial && box.empty()) {
            clip = {};
            save_damage(pixels, stride, clip);
            return Drawn::Nothing;  // the pixels already show this frame
        }
        if (partial) {
            const f64 x0 = std::max(std::floor(box.x0 * sc) - 2, 0.0), y0 = std::max(std::floor(box.y0 * sc) - 2, 0.0);
            const f64 x1 = std::min(std::ceil(box.x1 * sc) + 2, f64(width)), y1 = std::min(std::ceil(box.y1 * sc) + 2, f64(height));
            clip = {i32(x0), i32(y0), std::max(i32(x1 - x0), 0), std::max(i32(y1 - y0), 0)};
            // A large change costs the same drawn whole.
            partial = f64(clip.w) * f64(clip.h) < 0.5 * f64(width) * f64(height);
            if (partial && (clip.w == 0 || clip.h == 0)) {
                clip = {};
                save_damage(pixels, stride, clip);
                return Drawn::Nothing;  // the change lies outside the pixels
            }
        }
    }
    if (!partial) clip = {0, 0, width, height};
    // Kept for going back only when small, as a caret's: copying a large
    // damage would cost every frame more than drawing it again costs now and
    // then.
    if (partial && i64(clip.w) * i64(clip.h) * 16 <= i64(width) * i64(height))
        save_damage(pixels, stride, clip);
    else
        g_saved.valid = false;
    // The damage is drawn through an image of its own rect over the same
    // pixels, moved by whole pixels.
    unsigned char* origin = static_cast<unsigned char*>(pixels) + i64(clip.y) * stride + i64(clip.x) * 4;
    cairo_surface_t* s = cairo_image_surface_create_for_data(origin, CAIRO_FORMAT_RGB24, clip.w, clip.h, stride);
    cairo_surface_set_device_offset(s, -clip.x, -clip.y);
    Damage damage;
    damage.cull = Box{clip.x / sc - 1, clip.y / sc - 1, (clip.x + clip.w) / sc + 1, (clip.y + clip.h) / sc + 1};
    damage.rect = clip;
    damage.pixels = static_cast<unsigned char*>(pixels);
    damage.stride = stride;
    damage.width = width, damage.height = height;
    damage.scale = sc;
    const bool ok = present_into(s, scale, main, overlay, width / sc, height / sc, partial ? &damage : nullptr);
    cairo_surface_destroy(s);
    if (!ok) {
        g_target.valid = false;
        return Drawn::Failed;
    }
    const bool same_target = same;
    g_target.valid = true;
    g_target.pixels = pixels;
    g_target.width = width, g_target.height = height, g_target.stride = stride, g_target.scale = scale;
    for (int k = 0; k < kSamples; ++k) {
        u64 x = 0, y = 0;
        sample_place(width, height, k, &x, &y);
        const bool drawn = x >= u64(clip.x) && x < u64(clip.x + clip.w) && y >= u64(clip.y) && y < u64(clip.y + clip.h);
        if (drawn || !same_target) g_target.samples[k] = sample_at(pixels, width, height, stride, k);
    }
    return Drawn::Some;
}

// present_views, noting the damage drawn; a failed frame leaves no frame
// before to draw again.
Drawn draw_noting_damage(void* pixels, i32 width, i32 height, i32 stride, f32 scale, const List_View& main,
                         const List_View& overlay, Pixel_Rect* changed, bool& same) {
    Pixel_Rect clip;
    const Drawn drawn = present_views(pixels, width, height, stride, scale, main, overlay, clip, same);
    g_damage_pixels = u64(clip.w) * u64(clip.h);
    if (changed) *changed = clip;
    if (drawn == Drawn::Failed) g_before_valid = false;
    return drawn;
}

}  // namespace

bool present_surface(cairo_surface_t* surface, f32 scale, const Paint_List* main, const Paint_List* overlay) {
    f64 w = 0, h = 0;
    if (surface && cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE && scale > 0 && std::isfinite(scale)) {
        w = cairo_image_surface_get_width(surface) / f64(scale);
        h = cairo_image_surface_get_height(surface) / f64(scale);
    }
    return present_into(surface, scale, view_of(main), view_of(overlay), w, h);
}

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
            std::swap_ranges(row, row + r.w, g_saved.pixels.data() + usize(y) * usize(r.w));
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

void layout_cache_enable(bool on) {
    if (!on) {
        for (auto& kv : g_cache.map)
            if (kv.second.layout) g_object_unref(kv.second.layout);
        g_cache.map.clear();
    }
    g_cache.enabled = on;
}

Gfx_Stats gfx_stats() {
    Gfx_Stats s;
    font_stats(&s);
    s.layout_cache_entries = g_cache.map.size();
    s.last_frame_pixels_drawn = g_damage_pixels;
    return s;
}

}  // namespace brenvik
