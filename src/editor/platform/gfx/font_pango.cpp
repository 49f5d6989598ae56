// The font table and text measuring on pango: one font map and context for
// the whole process (UI thread only), font ids 1..63, a width cache keyed by
// text hash and font, caret hit tests in byte offsets, and the caret
// positions of a whole paragraph from one layout. Long texts keep their
// layout for later calls, so hit-testing a long line does not shape it anew.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/fnv.h"
#include "editor/core/elog/log.h"
#include "editor/core/paint/measure.h"
#include "editor/platform/gfx/gfx.h"
#include "editor/platform/gfx/gfx_pango.h"

namespace brenvik {

namespace {

constexpr usize kWidthCacheRoom = 4096;
constexpr usize kWidthCacheMax = 50000;
constexpr u64 kFontMix = 0x9E3779B97F4A7C15ull;

struct Font_Table {
    Font_Entry entries[kFontTableSize];
    i32 count = 1;  // entry 0 is never filled
};

PangoFontMap* g_font_map = nullptr;
PangoContext* g_context = nullptr;
bool g_context_failed = false;
Font_Table g_fonts;
PangoLayout* g_measure = nullptr;  // reused by every measurement

// Texts from this many bytes keep their layout between calls: shaping them
// costs far more than finding them again.
constexpr usize kLongText = 1024;
constexpr usize kLongKeep = 4;                   // layouts kept
constexpr usize kLongKeepBytes = 4 * 1024 * 1024;  // text bytes kept over all of them

struct Long_Layout {
    PangoLayout* layout = nullptr;
    u64 hash = 0;
    usize size = 0;
    u8 font = 0;
    u64 used = 0;  // use counter, for dropping the least recently used
};
std::vector<Long_Layout> g_long;
u64 g_long_clock = 0;

std::unordered_map<u64, f32>& widths() {
    static std::unordered_map<u64, f32> cache = [] {
        std::unordered_map<u64, f32> m;
        m.reserve(kWidthCacheRoom);
        return m;
    }();
    return cache;
}
u64 g_layouts_built = 0;

u64 width_key(u8 id, std::string_view text) { return fnv1a64(text) ^ (u64(id) * kFontMix); }

// Fixed font options, so measured widths do not depend on the desktop's
// settings: unhinted metrics and unrounded glyph positions keep fractional
// advances (a 9.5 pt mono cell stays 7.2 px instead of snapping to 7).
void pin_font_options(PangoContext* ctx) {
    cairo_font_options_t* opts = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(ctx, opts);
    cairo_font_options_destroy(opts);
    pango_cairo_context_set_resolution(ctx, 96);
    pango_context_set_round_glyph_positions(ctx, FALSE);
    pango_context_set_base_dir(ctx, PANGO_DIRECTION_LTR);
}

// Whether the family that `desc` resolves to (aliases such as "Sans" are
// resolved through fontconfig) has a true Light face of its style. Many
// families ship only ExtraLight or Thin besides Regular, and fontconfig then
// answers a Light request with the thinnest face, which reads as faint grey.
bool has_light_face(PangoContext* ctx, const PangoFontDescription* desc) {
    PangoFont* font = pango_font_map_load_font(g_font_map, ctx, desc);
    if (!font) return false;
    PangoFontDescription* got = pango_font_describe(font);
    g_object_unref(font);
    const char* family_name = got ? pango_font_description_get_family(got) : nullptr;
    bool found = false;
    PangoFontFamily** families = nullptr;
    int n_families = 0;
    pango_font_map_list_families(g_font_map, &families, &n_families);
    for (int i = 0; family_name && i < n_families && !found; ++i) {
        if (g_ascii_strcasecmp(pango_font_family_get_name(families[i]), family_name) != 0) continue;
        PangoFontFace** faces = nullptr;
        int n_faces = 0;
        pango_font_family_list_faces(families[i], &faces, &n_faces);
        for (int k = 0; k < n_faces && !found; ++k) {
            PangoFontDescription* fd = pango_font_face_describe(faces[k]);
            const int w = pango_font_description_get_weight(fd);
            found = w >= PANGO_WEIGHT_LIGHT && w < PANGO_WEIGHT_BOOK &&
                    pango_font_description_get_style(fd) == pango_font_description_get_style(desc);
            pango_font_description_free(fd);
        }
        g_free(faces);
    }
    g_free(families);
    if (got) pango_font_description_free(got);
    return found;
}

std::string_view env_or(const char* name, std::string_view fallback) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
    return fallback;
}

// The first family of a comma-separated list, without surrounding blanks.
std::string first_family(std::string_view list) {
    std::string_view name = list.substr(0, list.find(','));
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (name.empty()) return "Sans";
    return std::string(name);
}

// Length of the valid UTF-8 character at s[i], or 0 for a bad byte or NUL
// (overlong forms, surrogates and code points past U+10FFFF are bad).
usize valid_char_len(std::string_view s, usize i) {
    auto at = [&](usize k) { return k < s.size() ? u8(s[k]) : u8(0); };
    u8 c = at(i);
    if (c == 0) return 0;
    if (c < 0x80) return 1;
    u8 lo = 0x80, hi = 0xBF;
    usize n = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    u8 c1 = at(i + 1);
    if (c1 < lo || c1 > hi) return 0;
    for (usize k = 2; k < n; ++k)
        if ((at(i + k) & 0xC0) != 0x80) return 0;
    return n;
}

// The shared measuring layout set to the text in the font.
PangoLayout* measure_layout(const Font_Entry* font, std::string_view clean) {
    if (!g_measure) {
        g_measure = layout_new(font, clean);
        return g_measure;
    }
    pango_layout_set_font_description(g_measure, font->desc);
    pango_layout_set_tabs(g_measure, font->tabs);
    pango_layout_set_text(g_measure, clean.data(), int(clean.size()));
    note_layout_built();
    return g_measure;
}

// The layout of a long clean text in a resolved font: a kept one, or a new
// one that is kept (dropping the least recently used beyond the limits).
PangoLayout* long_layout(u8 id, std::string_view clean) {
    const u64 h = fnv1a64(clean) ^ (u64(id) * kFontMix);
    for (Long_Layout& l : g_long) {
        if (l.hash == h && l.size == clean.size() && l.font == id) {
            l.used = ++g_long_clock;
            return l.layout;
        }
    }
    usize bytes = clean.size();
    for (const Long_Layout& l : g_long) bytes += l.size;
    while (!g_long.empty() && (g_long.size() >= kLongKeep || bytes > kLongKeepBytes)) {
        auto oldest = std::min_element(g_long.begin(), g_long.end(),
                                       [](const Long_Layout& a, const Long_Layout& b) { return a.used < b.used; });
        bytes -= oldest->size;
        g_object_unref(oldest->layout);
        g_long.erase(oldest);
    }
    PangoLayout* layout = layout_new(&g_fonts.entries[id], clean);
    g_long.push_back(Long_Layout{layout, h, clean.size(), id, ++g_long_clock});
    return layout;
}

// The layout to hit-test a clean text with: a kept one for long texts, else
// the shared measuring layout.
PangoLayout* hit_layout(u8 id, std::string_view clean) {
    return clean.size() >= kLongText ? long_layout(id, clean) : measure_layout(&g_fonts.entries[id], clean);
}

f32 layout_width(PangoLayout* layout) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    return f32(logical.width) / PANGO_SCALE;
}

}  // namespace

PangoContext* gfx_context() {
    if (g_context || g_context_failed) return g_context;
    g_font_map = pango_cairo_font_map_new();
    if (g_font_map) g_context = pango_font_map_create_context(g_font_map);
    if (!g_context) {
        g_context_failed = true;
        logf(Log_Level::Error, "gfx", "could not create the text context");
        return nullptr;
    }
    pin_font_options(g_context);
    return g_context;
}

u8 font_resolve_id(u8 font) {
    if (g_fonts.count <= 1) return 0;
    if (font == 0 || font >= g_fonts.count) return 1;
    return font;
}

const Font_Entry* font_resolve(u8 font) {
    u8 id = font_resolve_id(font);
    return id ? &g_fonts.entries[id] : nullptr;
}

std::string_view utf8_clean(std::string_view text, std::string& buf) {
    usize i = 0;
    while (i < text.size()) {
        usize n = valid_char_len(text, i);
        if (n == 0) break;
        i += n;
    }
    if (i == text.size()) return text;
    buf.assign(text.data(), i);
    while (i < text.size()) {
        usize n = valid_char_len(text, i);
        if (n == 0) {
            buf.push_back('?');
            i += 1;
        } else {
            buf.append(text.data() + i, n);
            i += n;
        }
    }
    return buf;
}

usize utf8_ceil(std::string_view clean, usize offset) {
    while (offset < clean.size() && (u8(clean[offset]) & 0xC0) == 0x80) ++offset;
    return offset < clean.size() ? offset : clean.size();
}

PangoLayout* layout_new(const Font_Entry* font, std::string_view clean) {
    PangoLayout* layout = pango_layout_new(gfx_context());
    pango_layout_set_auto_dir(layout, FALSE);
    pango_layout_set_font_description(layout, font->desc);
    pango_layout_set_tabs(layout, font->tabs);
    pango_layout_set_text(layout, clean.data(), int(clean.size()));
    note_layout_built();
    return layout;
}

void note_layout_built() { ++g_layouts_built; }

void font_stats(Gfx_Stats* out) {
    out->layouts_built = g_layouts_built;
    out->width_cache_entries = widths().size();
    out->font_count = g_fonts.count - 1;
}

std::string_view font_ui_family() { return env_or("BRENVIK_FONT", "Sans"); }
std::string_view font_mono_family() { return env_or("BRENVIK_MONO_FONT", "Monospace"); }

u8 font_register(const Font_Desc& d) {
    if (!gfx_context() || g_fonts.count >= kFontTableSize) return 0;
    if (!(d.size > 0) || !std::isfinite(d.size)) return 0;
    std::string family = first_family(d.family);
    f32 px = d.size * 96.0f / 72.0f;
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, family.c_str());
    pango_font_description_set_weight(desc, PangoWeight(300 + 100 * (d.weight > 4 ? 4 : d.weight)));
    pango_font_description_set_style(desc, d.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_font_description_set_absolute_size(desc, double(px) * PANGO_SCALE);
    if (pango_font_description_get_weight(desc) == PANGO_WEIGHT_LIGHT && !has_light_face(gfx_context(), desc))
        pango_font_description_set_weight(desc, PANGO_WEIGHT_NORMAL);

    u8 id = u8(g_fonts.count);
    Font_Entry& e = g_fonts.entries[id];
    e = Font_Entry{};
    e.desc = desc;
    e.family = family;
    e.asked = d;
    e.asked.family = e.family;
    g_fonts.count += 1;

    PangoLayout* probe = layout_new(&e, "Ag");
    PangoRectangle logical;
    pango_layout_get_extents(probe, nullptr, &logical);
    e.line_height = f32(logical.height) / PANGO_SCALE;
    e.baseline = f32(pango_layout_get_baseline(probe)) / PANGO_SCALE;
    // Blanks measure the same with or without tab stops, so the probe serves.
    pango_layout_set_text(probe, "    ", 4);
    int four = 0;
    pango_layout_get_size(probe, &four, nullptr);
    g_object_unref(probe);
    if (!(e.line_height >= 1.2f * px)) e.line_height = 1.2f * px;
    e.tabs = pango_tab_array_new_with_positions(1, FALSE, PANGO_TAB_LEFT, four > 0 ? four : PANGO_SCALE);

    if (id == 1) paint_set_line_height_source(font_line_height);
    return id;
}

u8 font_sized(u8 font, f32 px) {
    const u8 id = font_resolve_id(font);
    if (id == 0 || !(px > 0) || !std::isfinite(px)) return font;
    const u32 quarters = u32(std::lround(std::min(px, 1000.0f) * 4));
    if (quarters == 0) return font;
    static std::unordered_map<u32, u8> sized;  // (base id, quarters) -> id
    const u32 key = quarters << 8 | id;
    auto hit = sized.find(key);
    if (hit != sized.end()) return hit->second;
    Font_Desc d = g_fonts.entries[id].asked;  // its family names the base entry's own text
    d.size = f32(quarters) / 4 * 72.0f / 96.0f;
    u8 made = font_register(d);
    if (made == 0) return font;
    sized.emplace(key, made);
    return made;
}

f32 font_line_height(u8 font) {
    const Font_Entry* e = font_resolve(font);
    return e ? e->line_height : 0;
}

f32 font_baseline(u8 font) {
    const Font_Entry* e = font_resolve(font);
    return e ? e->baseline : 0;
}

f32 text_width(u8 font, std::string_view text) {
    if (text.empty() || !gfx_context()) return 0;
    u8 id = font_resolve_id(font);
    if (id == 0) return 0;
    u64 key = width_key(id, text);
    std::unordered_map<u64, f32>& cache = widths();
    auto hit = cache.find(key);
    if (hit != cache.end()) return hit->second;
    std::string buf;
    const std::string_view clean = utf8_clean(text, buf);
    // Most measured texts are drawn in the same frame: the layout measured
    // is the one drawn. Long texts are measured apart (their layouts are
    // not kept past the frame that draws them in pieces).
    PangoLayout* kept = clean.size() < kLongText ? plain_layout(id, clean) : nullptr;
    f32 w = layout_width(kept ? kept : measure_layout(&g_fonts.entries[id], clean));
    if (cache.size() > kWidthCacheMax) cache.clear();  // bounded by emptying, not by eviction
    cache.emplace(key, w);
    return w;
}

f32 known_text_width(u8 font_id, std::string_view text) {
    const std::unordered_map<u64, f32>& cache = widths();
    auto hit = cache.find(width_key(font_id, text));
    return hit == cache.end() ? -1.0f : hit->second;
}

f32 text_x_at(u8 font, std::string_view text, i64 offset) {
    if (offset <= 0 || text.empty()) return 0;
    if (u64(offset) >= text.size()) return text_width(font, text);
    const u8 id = font_resolve_id(font);
    if (id == 0 || !gfx_context()) return 0;
    std::string buf;
    std::string_view clean = utf8_clean(text, buf);
    usize index = utf8_ceil(clean, usize(offset));
    if (index >= clean.size()) return text_width(font, text);
    PangoRectangle pos;
    pango_layout_index_to_pos(hit_layout(id, clean), int(index), &pos);
    return f32(pos.x) / PANGO_SCALE;
}

i64 text_offset_at(u8 font, std::string_view text, f32 x) {
    if (text.empty() || !(x > 0)) return 0;
    const u8 id = font_resolve_id(font);
    if (id == 0 || !gfx_context()) return 0;
    std::string buf;
    std::string_view clean = utf8_clean(text, buf);
    f64 units = std::min(f64(x) * PANGO_SCALE, 2.0e9);
    int index = 0, trailing = 0;
    pango_layout_xy_to_index(hit_layout(id, clean), int(std::lround(units)), 0, &index, &trailing);
    usize at = index < 0 ? 0 : usize(index);
    // `trailing` counts characters, not bytes.
    for (int k = 0; k < trailing && at < clean.size(); ++k) at = utf8_ceil(clean, at + 1);
    return i64(at < clean.size() ? at : clean.size());
}

namespace {

// The caret positions of a clean text laid out in `layout` into out[0..n].
void layout_positions(PangoLayout* layout, std::string_view clean, f32* out) {
    const usize n = clean.size();
    // Every byte that starts a cluster gets the cluster's leading edge; the
    // characters inside a cluster share its width evenly, as pango's own
    // caret positions do.
    std::vector<u8> set(n + 1, 0);
    // Pango units throughout: summing pixels in f32 would drift over a long line.
    struct Cluster {
        usize start = 0;
        i64 left = 0, width = 0;
    };
    std::vector<Cluster> clusters;
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    do {
        PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
        if (!run) continue;  // the end of the line
        PangoRectangle run_logical;
        pango_layout_iter_get_run_extents(it, nullptr, &run_logical);
        const PangoGlyphString* glyphs = run->glyphs;
        const usize item_start = usize(run->item->offset), item_end = item_start + usize(run->item->length);
        const bool rtl = run->item->analysis.level % 2 == 1;
        // Glyphs run left to right; a cluster is the glyphs sharing one
        // start byte.
        clusters.clear();
        i64 x = run_logical.x;
        for (int g = 0; g < glyphs->num_glyphs;) {
            const int cluster = glyphs->log_clusters[g];
            Cluster c{item_start + usize(cluster), x, 0};
            for (; g < glyphs->num_glyphs && glyphs->log_clusters[g] == cluster; ++g) c.width += glyphs->glyphs[g].geometry.width;
            x += c.width;
            clusters.push_back(c);
        }
        std::sort(clusters.begin(), clusters.end(), [](const Cluster& a, const Cluster& b) { return a.start < b.start; });
        for (usize k = 0; k < clusters.size(); ++k) {
            const Cluster& c = clusters[k];
            const usize end = std::min(k + 1 < clusters.size() ? clusters[k + 1].start : item_end, n);
            i64 chars = 0;
            for (usize i = c.start; i < end; i = utf8_ceil(clean, i + 1)) ++chars;
            i64 part = 0;
            for (usize i = c.start; i < end; i = utf8_ceil(clean, i + 1), ++part) {
                const i64 into = c.width * part / chars;
                out[i] = f32(rtl ? c.left + c.width - into : c.left + into) / PANGO_SCALE;
                set[i] = 1;
            }
        }
    } while (pango_layout_iter_next_run(it));
    pango_layout_iter_free(it);
    out[n] = layout_width(layout);
    set[n] = 1;
    // Bytes inside a character (and any byte no cluster named) take the
    // position of the next character start.
    for (usize i = n; i-- > 0;)
        if (!set[i]) out[i] = out[i + 1];
}

// A long line is shaped in chunks that end after a blank at places chosen by
// the text around them, so an edit changes only the chunk it falls in and
// the chunks after it start at the same words again; each chunk's positions
// are kept by content. Shaping a chunk alone differs from shaping the line
// only where a font kerns across a blank.
constexpr usize kChunkMin = 1024, kChunkMax = 8192;
constexpr usize kChunksKeptBytes = 4 * 1024 * 1024;

struct Chunk {
    std::vector<f32> x;  // from the chunk's start; size + 1 values
    u64 used = 0;
};
std::unordered_map<u64, Chunk> g_chunks;
usize g_chunks_bytes = 0;

// Where the chunk that starts at `start` ends: after a blank that a
// non-blank follows, once the chunk is long enough, where a hash of the
// bytes before it says so (or the last such place before kChunkMax).
usize chunk_end(std::string_view s, usize start) {
    const usize n = s.size();
    if (n - start <= kChunkMax) return n;
    usize last = 0;
    for (usize i = start + kChunkMin; i + 1 < n; ++i) {
        if (s[i] != ' ' || s[i + 1] == ' ') continue;
        if (i >= start + kChunkMax && last) return last;
        last = i + 1;
        if ((fnv1a64(s.substr(i - 8, 8)) & 7) == 0) return last;
    }
    return last ? last : n;
}

const std::vector<f32>& chunk_positions(u8 id, std::string_view chunk) {
    const u64 key = fnv1a64(chunk) ^ (u64(id) * kFontMix) ^ (u64(chunk.size()) << 40);
    Chunk& p = g_chunks[key];
    p.used = ++g_long_clock;
    if (p.x.size() == chunk.size() + 1) return p.x;
    p.x.assign(chunk.size() + 1, 0.0f);
    layout_positions(measure_layout(&g_fonts.entries[id], chunk), chunk, p.x.data());
    g_chunks_bytes += chunk.size();
    if (g_chunks_bytes > kChunksKeptBytes) {
        // Drop the older half: chunks in use this frame were just touched.
        std::vector<u64> ages;
        ages.reserve(g_chunks.size());
        for (auto& kv : g_chunks) ages.push_back(kv.second.used);
        std::nth_element(ages.begin(), ages.begin() + ages.size() / 2, ages.end());
        const u64 cut = ages[ages.size() / 2];
        for (auto it = g_chunks.begin(); it != g_chunks.end();) {
            if (it->second.used < cut) {
                g_chunks_bytes -= it->second.x.size() - 1;
                it = g_chunks.erase(it);
            } else {
                ++it;
            }
        }
    }
    return g_chunks[key].x;
}

}  // namespace

void text_caret_positions(u8 font, std::string_view text, std::vector<f32>& out) {
    out.assign(text.size() + 1, 0.0f);
    const u8 id = font_resolve_id(font);
    if (text.empty() || id == 0 || !gfx_context()) return;
    std::string buf;
    std::string_view clean = utf8_clean(text, buf);
    const usize n = clean.size();
    // Tabs stop at places measured from the line's start, so a line with
    // tabs is shaped whole.
    if (n < kLongText || clean.find('\t') != std::string_view::npos) {
        layout_positions(hit_layout(id, clean), clean, out.data());
        return;
    }
    f64 x0 = 0;
    for (usize start = 0; start < n;) {
        const usize end = chunk_end(clean, start);
        const std::vector<f32>& x = chunk_positions(id, clean.substr(start, end - start));
        for (usize i = 1; i <= end - start; ++i) out[start + i] = f32(x0 + f64(x[i]));
        x0 += f64(x[end - start]);
        start = end;
    }
}

}  // namespace brenvik
