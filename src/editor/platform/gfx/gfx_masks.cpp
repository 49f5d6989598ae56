// Small shapes that come back frame after frame (the pills and icons of ref
// labels, the graph's dots, the icons of buttons) cost cairo several
// microseconds each to rasterize, most of it in setting up its scan
// conversion, where painting a colour through a coverage mask of the same
// pixels costs a fraction of that. Each such shape is rasterized once into
// an alpha mask, kept by its form and by where it falls within a device
// pixel, to a quarter of one: a list that scrolls puts the same shapes at
// new places in every frame, and a quarter of a pixel is finer than cairo
// places text, whose glyphs sit on whole device pixels down the page.
#include <cairo.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/fnv.h"
#include "editor/platform/gfx/gfx_render.h"

namespace brenvik {

namespace {

constexpr f64 kSteps = 4;      // places within a device pixel a shape is kept for, each way
constexpr f64 kGrid = 256;     // a path's points from its first, in steps of 1/256 logical pixel
constexpr i32 kMaxSide = 512;  // device pixels of a kept mask, each way
constexpr i64 kMaxArea = 16384;
constexpr usize kMaxPoints = 64;
// The masks' keys and pixels live in blocks mapped for them, apart from the
// heap: at rest they go back to the system whole, where a few hundred
// small allocations scattered over the heap would keep its pages. When the
// blocks are full every mask goes and they fill again: a frame's masks take
// a small part of them.
constexpr usize kBlockBytes = usize(128) << 10;
constexpr usize kMaxBlocks = 8;

struct Mask {
    u64 hash = 0;
    const u8* key = nullptr;
    u32 key_size = 0;
    const u8* pixels = nullptr;  // null: not kept (too large once stroked), drawn as usual
    i32 width = 0, height = 0, stride = 0;
    i32 x = 0, y = 0;  // its top left from the device pixel the shape's anchor lies in
};

struct Block {
    u8* base = nullptr;
    usize used = 0;
};

struct Masks {
    std::vector<Block> blocks;
    std::vector<Mask> kept;
    std::vector<u32> slots;  // open addressing over `kept`: 0 empty, else an index + 1
    u64 made = 0, reused = 0;
    std::string key;            // the key being built, reused
    std::vector<Point> points;  // a path's points from its first, on the grid
    cairo_surface_t* probe_surface = nullptr;
    cairo_t* probe = nullptr;  // where a new mask's extent is measured

    // Forgets every mask; `release` hands the blocks back too.
    void clear(bool release) {
        kept.clear();
        std::fill(slots.begin(), slots.end(), 0u);
        for (Block& b : blocks) {
            if (release) ::munmap(b.base, kBlockBytes);
            b.used = 0;
        }
        if (release) {
            blocks.clear();
            std::vector<Mask>().swap(kept);
            std::vector<u32>().swap(slots);
            if (probe) cairo_destroy(probe);
            if (probe_surface) cairo_surface_destroy(probe_surface);
            probe = nullptr;
            probe_surface = nullptr;
        }
    }
    ~Masks() { clear(true); }

    // `n` bytes from the blocks (16-aligned); null when they are full.
    u8* take(usize n) {
        n = (n + 15) & ~usize(15);
        if (n > kBlockBytes) return nullptr;
        for (Block& b : blocks)
            if (kBlockBytes - b.used >= n) {
                u8* at = b.base + b.used;
                b.used += n;
                return at;
            }
        if (blocks.size() == kMaxBlocks) return nullptr;
        void* base = ::mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return nullptr;
        blocks.push_back({static_cast<u8*>(base), n});
        return blocks.back().base;
    }

    // The slot of `key`: holding its mask, or empty.
    u32& slot(u64 hash, std::string_view key) {
        if (slots.size() < 2 * (kept.size() + 1)) {
            std::vector<u32> wider(std::max<usize>(256, slots.size() * 2), 0u);
            for (u32 i = 0; i < kept.size(); ++i) {
                usize at = kept[i].hash & (wider.size() - 1);
                while (wider[at]) at = (at + 1) & (wider.size() - 1);
                wider[at] = i + 1;
            }
            slots.swap(wider);
        }
        usize at = hash & (slots.size() - 1);
        for (;; at = (at + 1) & (slots.size() - 1)) {
            if (!slots[at]) return slots[at];
            const Mask& m = kept[slots[at] - 1];
            if (m.hash == hash && m.key_size == key.size() && std::memcmp(m.key, key.data(), key.size()) == 0)
                return slots[at];
        }
    }

    cairo_t* measure() {
        if (!probe) {
            probe_surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
            probe = cairo_create(probe_surface);
            cairo_set_fill_rule(probe, CAIRO_FILL_RULE_EVEN_ODD);
        }
        return probe;
    }

    usize bytes() const {
        usize n = 0;
        for (const Block& b : blocks) n += b.used;
        return n;
    }
};
Masks g_masks;

template <class T>
void put(std::string& key, const T& v) {
    key.append(reinterpret_cast<const char*>(&v), sizeof v);
}

bool kept_kind(const Command& c) {
    switch (c.kind) {
        case Command_Kind::Fill_Ellipse:
        case Command_Kind::Stroke_Ellipse:
        case Command_Kind::Polyline:
        case Command_Kind::Stroke_Round_Rect:
        case Command_Kind::Stroke_Path: return true;
        case Command_Kind::Fill_Round_Rect:
        case Command_Kind::Fill_Path: return !(c.flags & kPaintGradient);
        default: return false;
    }
}

bool by_points(const Command& c) {
    return c.kind == Command_Kind::Polyline || c.kind == Command_Kind::Fill_Path || c.kind == Command_Kind::Stroke_Path;
}

// The mask of `c`, drawn with its anchor at (0, 0) and scaled by `s`, the
// anchor falling at (ox, oy) within a device pixel, its pixels taken from
// the blocks: none when the shape is too large, or when the blocks are full
// (`full`).
Mask make(const List_View& view, const Command& c, f64 s, f64 ox, f64 oy, bool* full) {
    Mask none;
    cairo_t* p = g_masks.measure();
    cairo_identity_matrix(p);
    cairo_translate(p, ox, oy);
    cairo_scale(p, s, s);
    const Shape_Paint how = shape_path(p, view, c);
    f64 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (how == Shape_Paint::Stroke) {
        set_stroke(p, c);
        cairo_stroke_extents(p, &x0, &y0, &x1, &y1);
    } else if (how == Shape_Paint::Fill) {
        cairo_fill_extents(p, &x0, &y0, &x1, &y1);
    }
    cairo_new_path(p);
    if (how == Shape_Paint::None || cairo_status(p) != CAIRO_STATUS_SUCCESS) return none;
    // A pixel more each way for the antialiased edge.
    const f64 dx0 = std::floor(x0 * s + ox) - 1, dy0 = std::floor(y0 * s + oy) - 1;
    const f64 dx1 = std::ceil(x1 * s + ox) + 1, dy1 = std::ceil(y1 * s + oy) + 1;
    if (!(dx1 - dx0 <= kMaxSide && dy1 - dy0 <= kMaxSide && (dx1 - dx0) * (dy1 - dy0) <= f64(kMaxArea))) return none;
    Mask m{.width = i32(dx1 - dx0), .height = i32(dy1 - dy0), .x = i32(dx0), .y = i32(dy0)};
    m.stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, m.width);
    u8* pixels = g_masks.take(usize(m.stride) * usize(m.height));
    if (!pixels) {
        *full = true;
        return none;
    }
    std::memset(pixels, 0, usize(m.stride) * usize(m.height));
    cairo_surface_t* surface = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_A8, m.width, m.height, m.stride);
    cairo_t* cr = cairo_create(surface);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_translate(cr, ox - dx0, oy - dy0);
    cairo_scale(cr, s, s);
    shape_path(cr, view, c);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    if (how == Shape_Paint::Stroke) {
        set_stroke(cr, c);
        cairo_stroke(cr);
    } else {
        cairo_fill(cr);
    }
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    if (ok) m.pixels = pixels;
    return m;
}

}  // namespace

bool draw_masked(cairo_t* cr, const List_View& list, const Command& c) {
    if (!kept_kind(c) || !std::isfinite(c.width)) return false;
    cairo_matrix_t at;
    cairo_get_matrix(cr, &at);
    if (at.xy != 0 || at.yx != 0 || at.xx != at.yy || !(at.xx > 0)) return false;
    const f64 s = at.xx;
    Masks& g = g_masks;
    std::string& key = g.key;
    key.clear();
    put(key, c.kind);
    put(key, u16(c.flags & kPaintRoundStroke));
    put(key, c.width);
    put(key, s);
    // The shape with its anchor at (0, 0): a rect's top left, a path's first point.
    Command shape = c;
    List_View view = list;
    Point anchor;
    if (!by_points(c)) {
        const Rect& r = c.rect;
        if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.w) || !std::isfinite(r.h)) return false;
        if (!(f64(r.w) * s <= kMaxSide && f64(r.h) * s <= kMaxSide && f64(r.w) * r.h * s * s <= f64(kMaxArea)))
            return false;
        anchor = {r.x, r.y};
        shape.rect.x = shape.rect.y = 0;
        put(key, r.w);
        put(key, r.h);
        put(key, c.radii);
    } else {
        std::span<const Point> pts = slice_of(list.points, c.range.start, c.range.count);
        if (pts.empty() || pts.size() > kMaxPoints) return false;
        anchor = pts[0];
        g.points.clear();
        f64 lo_x = 0, lo_y = 0, hi_x = 0, hi_y = 0;
        for (const Point& p : pts) {
            const f64 gx = std::round((f64(p.x) - anchor.x) * kGrid), gy = std::round((f64(p.y) - anchor.y) * kGrid);
            if (!(std::fabs(gx) * s <= kMaxSide * kGrid && std::fabs(gy) * s <= kMaxSide * kGrid)) return false;
            put(key, i32(gx));
            put(key, i32(gy));
            g.points.push_back({f32(gx / kGrid), f32(gy / kGrid)});
            lo_x = std::min(lo_x, gx), hi_x = std::max(hi_x, gx), lo_y = std::min(lo_y, gy), hi_y = std::max(hi_y, gy);
        }
        const f64 w = (hi_x - lo_x) / kGrid * s, h = (hi_y - lo_y) / kGrid * s;
        if (!(w <= kMaxSide && h <= kMaxSide && w * h <= f64(kMaxArea))) return false;
        if (c.kind != Command_Kind::Polyline) {
            std::span<const Path_Verb> verbs = slice_of(list.verbs, c.verb_range.start, c.verb_range.count);
            put(key, u32(verbs.size()));
            key.append(reinterpret_cast<const char*>(verbs.data()), verbs.size_bytes());
        }
        view.points = g.points;
        shape.range = Index_Range{0, i32(g.points.size())};
    }
    // Where the anchor falls: the device pixel, and the quarter within it.
    const f64 dx = f64(anchor.x) * s + at.x0, dy = f64(anchor.y) * s + at.y0;
    if (!(std::fabs(dx) < 1e8 && std::fabs(dy) < 1e8)) return false;
    f64 px = std::floor(dx), py = std::floor(dy);
    f64 qx = std::round((dx - px) * kSteps), qy = std::round((dy - py) * kSteps);
    if (qx == kSteps) px += 1, qx = 0;
    if (qy == kSteps) py += 1, qy = 0;
    put(key, u8(qx));
    put(key, u8(qy));

    const u64 hash = fnv1a64(key);
    u32* slot = &g.slot(hash, key);
    if (*slot) {
        ++g.reused;
    } else {
        for (int attempt = 0;; ++attempt) {
            bool full = false;
            u8* stored = g.take(key.size());
            Mask made;
            if (stored) made = make(view, shape, s, qx / kSteps, qy / kSteps, &full);
            if (!stored || full) {
                if (attempt > 0) return false;
                g.clear(false);  // every mask goes; the blocks fill again
                continue;
            }
            std::memcpy(stored, key.data(), key.size());
            made.hash = hash;
            made.key = stored;
            made.key_size = u32(key.size());
            g.kept.push_back(made);
            slot = &g.slot(hash, key);  // the table may have grown
            *slot = u32(g.kept.size());
            ++g.made;
            break;
        }
    }
    const Mask& mask = g.kept[*slot - 1];
    if (!mask.pixels) return false;
    cairo_surface_t* surface = cairo_image_surface_create_for_data(const_cast<u8*>(mask.pixels), CAIRO_FORMAT_A8,
                                                                   mask.width, mask.height, mask.stride);
    cairo_identity_matrix(cr);
    cairo_set_source_rgba(cr, c.colour.r, c.colour.g, c.colour.b, c.colour.a);
    cairo_mask_surface(cr, surface, px + mask.x, py + mask.y);
    cairo_set_matrix(cr, &at);
    cairo_surface_destroy(surface);
    return true;
}

void mask_stats(Gfx_Stats* out) {
    const Masks& g = g_masks;
    out->masks_kept = 0;
    for (const Mask& m : g.kept) out->masks_kept += m.pixels != nullptr;
    out->mask_bytes_kept = g.bytes();
    out->masks_made = g.made;
    out->masks_reused = g.reused;
    static_assert(std::size(Gfx_Stats{}.mask_blocks) == kMaxBlocks);
    for (usize i = 0; i < kMaxBlocks; ++i) out->mask_blocks[i] = i < g.blocks.size() ? g.blocks[i].base : nullptr;
    out->mask_block_bytes = kBlockBytes;
}

void masks_rest() { g_masks.clear(true); }

}  // namespace brenvik
