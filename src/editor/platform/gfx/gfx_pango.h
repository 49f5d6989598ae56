// What the renderer shares with the font table: the one pango context used
// for both measuring and drawing, font entries, and the text clean-up that
// keeps invalid UTF-8 away from pango. Private to the gfx folder.
#pragma once

#include <pango/pangocairo.h>

#include <string>
#include <string_view>

#include "core/types.h"
#include "editor/platform/gfx/gfx.h"

namespace brenvik {

struct Font_Entry {
    Font_Desc asked;     // as registered; `asked.family` points into `family`
    std::string family;  // the first family name
    PangoFontDescription* desc = nullptr;
    PangoTabArray* tabs = nullptr;  // one left tab stop every four blanks
    f32 line_height = 0;
    f32 baseline = 0;
};

// The process-wide context (created on first use with pinned font options);
// null when pango cannot be set up.
PangoContext* gfx_context();
// The entry for a font id: 0 and unknown ids give font 1; null when no font
// is registered.
const Font_Entry* font_resolve(u8 font);
// Resolved id (1..count-1), or 0 when no font is registered.
u8 font_resolve_id(u8 font);

// `text` with every byte that is not part of valid UTF-8, and every NUL,
// replaced by "?"; returns `text` itself when it is clean, else `buf`.
std::string_view utf8_clean(std::string_view text, std::string& buf);
// Rounds a byte offset up to the next character boundary of clean UTF-8.
usize utf8_ceil(std::string_view clean, usize offset);

// A new layout of clean text in the font, unwrapped, left to right regardless
// of the text's script, with the font's tab stops.
PangoLayout* layout_new(const Font_Entry* font, std::string_view clean);
// Counts layouts built (also for reused layouts given new text).
void note_layout_built();
// The kept layout of a clean text in a resolved font as a paint command
// draws it unbounded and in one colour, made and kept now when it is not
// kept yet, so that measuring a text and then drawing it shape it once;
// null when layouts are not kept (the caller measures another way).
PangoLayout* plain_layout(u8 font_id, std::string_view clean);
// The width `text_width` measured for the text in a resolved font, or a
// negative value when it has not been measured.
f32 known_text_width(u8 font_id, std::string_view text);
// The font table's part of `gfx_stats`.
void font_stats(Gfx_Stats* out);

}  // namespace brenvik
