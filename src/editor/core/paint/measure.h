// The one question paint lists ask of the font table: a font's line height,
// used to centre a line in `text_fit`. The font table (gfx) installs the
// answer; paint stays free of any platform code. UI thread only.
#pragma once

#include "core/types.h"

namespace brenvik {

using Line_Height_Source = f32 (*)(u8 font);

void paint_set_line_height_source(Line_Height_Source source);
// The installed source's answer, or 0 when no font table is installed.
f32 paint_line_height(u8 font);

}  // namespace brenvik
