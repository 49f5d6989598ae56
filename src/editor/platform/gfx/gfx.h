// Graphics: the font table, text measuring and the renderer that draws a
// frame's main and overlay paint lists into an image. Fonts are small ids
// (1..63; 0 and unknown ids mean font 1). UTF-8 in, byte offsets out; bytes
// that are not valid UTF-8 (and NUL) are drawn and measured as "?", so every
// offset stays valid. UI thread only: nothing here is locked.
#pragma once

#include <string_view>
#include <vector>

#include "core/types.h"
#include "editor/core/paint/paint.h"

// The renderer draws into any cairo surface the window layer hands it; only
// the pointer type is named here, so this header pulls in no cairo.
typedef struct _cairo_surface cairo_surface_t;

namespace brenvik {

inline constexpr i32 kFontTableSize = 64;

struct Font_Desc {
    std::string_view family;  // comma-separated list; only the first name counts
    f32 size = 0;             // points
    u8 weight = 0;            // 0..4 for weights 300..700
    bool italic = false;
};

// The interface and monospace families: BRENVIK_FONT / BRENVIK_MONO_FONT when
// set and not empty, else "Sans" / "Monospace".
std::string_view font_ui_family();
std::string_view font_mono_family();

// Returns the new font's id, or 0 when the table is full (63 fonts), the size
// is not a positive number, or text cannot be set up at all.
u8 font_register(const Font_Desc& desc);
// The font like `font` (family, weight, style) at `px` logical pixels,
// registered on first use and kept (sizes in quarter pixels); `font` itself
// when the table is full or px is not a positive size.
u8 font_sized(u8 font, f32 px);
f32 font_line_height(u8 font);
f32 font_baseline(u8 font);  // distance from the line's top

// Advance width of the text, trailing blanks included (cached by text and font).
f32 text_width(u8 font, std::string_view text);
// The caret x before byte `offset`; an offset inside a character counts the
// whole character.
f32 text_x_at(u8 font, std::string_view text, i64 offset);
// The caret byte offset nearest to x (a character boundary).
i64 text_offset_at(u8 font, std::string_view text, f32 x);

// The caret x before every byte offset of the text, from one layout of the
// whole text: text.size() + 1 values; an offset inside a character gets the
// x after it, as text_x_at gives. Long texts keep their layout, so asking
// again (or hit-testing them) does not shape them anew.
void text_caret_positions(u8 font, std::string_view text, std::vector<f32>& out);

// Draws main then overlay (either may be null) over opaque black, scaled by
// `scale` device pixels per logical pixel. True when the frame was drawn
// (also when the surface has no area); false when the surface is unusable.
bool present_surface(cairo_surface_t* surface, f32 scale, const Paint_List* main, const Paint_List* overlay);
// A rect of device pixels.
struct Pixel_Rect {
    i32 x = 0, y = 0, w = 0, h = 0;
};

// The same into 32-bit pixels of the form 0x00RRGGBB (native order), as an
// SDL XRGB8888 window surface holds them. Drawing into the pixels the last
// frame went to (and that still hold it) redraws only where the two frames
// differ; `changed`, when given, receives the rect of pixels that may have
// changed (all of them, a part, or none), so that only it need be shown.
// False when the stride does not suit (not a multiple of 4, or under
// 4 × width): convert in that case.
bool present_pixels(void* pixels, i32 width, i32 height, i32 stride, f32 scale, const Paint_List* main,
                    const Paint_List* overlay, Pixel_Rect* changed = nullptr);
// Draws again, over the last frame, the frame drawn into the same pixels
// just before it (as it was then): a picture that only alternates between
// two states, as with a blinking caret, is shown without recording either
// anew. False, drawing nothing, when there is no such frame for these pixels.
bool present_earlier(void* pixels, i32 width, i32 height, i32 stride, f32 scale, Pixel_Rect* changed = nullptr);

// Text layouts are kept from one frame to the next while they are drawn each
// frame; switching the cache off frees it and lays every text out afresh.
void layout_cache_enable(bool on);

struct Gfx_Stats {
    u64 layouts_built = 0;  // text layouts made, for drawing or measuring
    usize width_cache_entries = 0;
    usize layout_cache_entries = 0;
    usize last_frame_layouts_released = 0;  // dropped from the cache by the last frame
    i32 font_count = 0;  // registered fonts
    // Device pixels the last present_pixels redrew: all of them, only where
    // the frame changed when it drew into the same pixels as the frame
    // before, or 0 when nothing changed.
    u64 last_frame_pixels_drawn = 0;
    // Scratch pixels kept from one frame to the next for shapes that a
    // damage's edge cuts (drawn whole, then copied back in part), in bytes,
    // and how often that scratch was made.
    usize scratch_bytes_kept = 0;
    u64 scratch_made = 0;
    // Small shapes (pills, icons, the graph's dots) are drawn through
    // coverage masks kept between frames: how many are kept and their
    // bytes, how many were rasterized and how many drawn from one kept.
    usize masks_kept = 0;
    usize mask_bytes_kept = 0;
    u64 masks_made = 0;
    u64 masks_reused = 0;
    // Where the masks' blocks are mapped (null past the last) and the
    // bytes of each: what rest hands back to the system is seen in the
    // process's mappings, not in this list.
    const void* mask_blocks[8] = {};
    usize mask_block_bytes = 0;
};
Gfx_Stats gfx_stats();

// The program rests: what drawing keeps only for the frames that follow
// (a scratch larger than a label's, the kept masks of shapes) goes. Drawing thread.
void gfx_rest();

}  // namespace brenvik
