// The program's icon: the branch glyph on a rounded accent square, drawn
// with our own renderer at any size, for the window and for the icon files
// that installing puts beside the desktop entry.
#pragma once

#include <vector>

#include "core/types.h"
#include "editor/core/paint/paint.h"

namespace brenvik {

// `size` by `size` un-premultiplied 0xAARRGGBB pixels (native order), rows
// of `size`; empty when the renderer could not draw.
std::vector<u32> app_icon_pixels(i32 size, Color accent);

}  // namespace brenvik
