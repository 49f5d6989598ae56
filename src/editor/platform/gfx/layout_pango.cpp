// The text layouts paint commands draw, and their ink. Layouts drawn in one
// frame are kept for the next, keyed on everything that shapes them (font,
// clean text, width, wrap/ellipsis/alignment, colour spans); those a frame
// did not draw are dropped (after a while when it drew only its damage).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/fnv.h"
#include "editor/platform/gfx/gfx_render.h"

namespace brenvik {

namespace {

constexpr u16 kLayoutModes = kPaintWrap | kPaintEllipsis | kPaintCenter | kPaintRight;

struct Cached_Layout {
    PangoLayout* layout = nullptr;
    u64 spans_hash = 0;
    i32 width = -1;  // pango units, -1 = unbounded
    u16 mode = 0;
    u8 font = 0;
    u32 frame = 0;  // last frame that drew it
    std::list<u64>::iterator use;  // its place in Layout_Cache::uses
};

struct Layout_Cache {
    std::unordered_map<u64, Cached_Layout> map;
    // The keys from the least recently drawn to the most: what a frame drops
    // lies at the front, so dropping costs what is dropped, not the cache's size.
    std::list<u64> uses;
    bool enabled = true;
    u32 frame = 0;
    usize released = 0;  // by the last frame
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
    auto [it, added] = g_cache.map.try_emplace(h);
    Cached_Layout& e = it->second;
    if (added)
        e.use = g_cache.uses.insert(g_cache.uses.end(), h);
    else
        g_cache.uses.splice(g_cache.uses.end(), g_cache.uses, e.use);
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

}  // namespace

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
    PangoLayout* layout = nullptr;
    // A box that cuts its text draws the same as the plain text when the
    // text fits it: a text measured before (a pill's label, a name fitted to
    // its column) is then drawn from the layout its measuring made.
    if (box && key.width >= 0 && key.mode & kPaintEllipsis && !(key.mode & kPaintWrap) && key.spans_hash == 0 &&
        g_cache.enabled) {
        const f32 known = known_text_width(key.font, key.clean);
        if (known >= 0 && f64(known) * PANGO_SCALE <= f64(key.width) + 1) {
            PangoLayout* plain = plain_layout(key.font, key.clean);
            PangoRectangle logical;
            pango_layout_get_extents(plain, nullptr, &logical);
            if (logical.width <= key.width) {
                layout = plain;
                key.width = -1;  // aligned by hand below
            }
        }
    }
    if (!layout) layout = get_layout(font, key, spans);
    *x = finite_or_zero(c.origin.x), *y = finite_or_zero(c.origin.y);
    if (box && key.width < 0 && (key.mode & (kPaintCenter | kPaintRight))) {
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        f64 room = finite_or_zero(c.width) - f64(logical.width) / PANGO_SCALE;
        *x += (key.mode & kPaintCenter) ? room / 2 : room;
    }
    return layout;
}

PangoLayout* plain_layout(u8 font_id, std::string_view clean) {
    const Font_Entry* font = font_resolve(font_id);
    if (!g_cache.enabled || !font || font_resolve_id(font_id) != font_id) return nullptr;
    Text_Key key;
    key.font = font_id;
    key.clean = clean;
    static const std::vector<Span_Run> none;
    return get_layout(font, key, none);
}

void layout_release(PangoLayout* layout) {
    if (!g_cache.enabled) g_object_unref(layout);
}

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

// Drops layouts that are no longer drawn: after a frame drawn whole, those
// it did not draw; after one that drew only its damage, which skipped the
// texts outside it (they may still be on screen), those unused for a while.
// Freeing a layout is not free, and a long scroll drawn in part leaves
// thousands behind at once: a frame releases a bounded number, the oldest
// first, so that the first frame drawn whole after it does not stall; the
// cache stays bounded by its size limit all the same.
void end_frame_cache(bool whole) {
    constexpr u32 kIdleFrames = 120;
    constexpr usize kReleasePerFrame = 64;
    constexpr usize kMaxEntries = 4096;
    const usize over = g_cache.map.size() > kMaxEntries ? g_cache.map.size() - kMaxEntries : 0;
    const usize most = std::max(kReleasePerFrame, over);
    usize release = 0;
    while (release < most && !g_cache.uses.empty()) {
        auto it = g_cache.map.find(g_cache.uses.front());
        const u32 unused = g_cache.frame - it->second.frame;
        if (it->second.layout && !(whole ? unused > 0 : unused > kIdleFrames)) break;
        if (it->second.layout) g_object_unref(it->second.layout);
        g_cache.map.erase(it);
        g_cache.uses.pop_front();
        ++release;
    }
    g_cache.released = release;
    g_cache.frame += 1;
}

void layout_cache_enable(bool on) {
    if (!on) {
        for (auto& kv : g_cache.map)
            if (kv.second.layout) g_object_unref(kv.second.layout);
        g_cache.map.clear();
        g_cache.uses.clear();
    }
    g_cache.enabled = on;
}

void layout_cache_stats(Gfx_Stats* out) {
    out->layout_cache_entries = g_cache.map.size();
    out->last_frame_layouts_released = g_cache.released;
}

}  // namespace brenvik
