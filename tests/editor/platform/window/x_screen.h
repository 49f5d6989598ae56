// What the X server shows of an SDL window, read straight from the server,
// and a way to make it lose that picture. Kept apart from the tests because
// Xlib's macros clash with everyday names.
#pragma once

#include <vector>

#include "core/types.h"

namespace brenvik::testkit {

// The pixel (0xRRGGBB) the server shows at (x, y) of the window (an
// SDL_Window*); 0xDEADBEEF when it cannot be read.
u32 x_window_pixel(void* sdl_window, int x, int y);
// The pixels (0xRRGGBB, rows of `width`) the server shows in the window's
// top left `width` by `height`; empty when they cannot be read.
std::vector<u32> x_window_pixels(void* sdl_window, int width, int height);
// Whether the server has the window mapped (viewable or not).
bool x_window_mapped(void* sdl_window);
// Maps a window of one colour over the whole window, then destroys it: the
// window is left exposed, its pixels whatever the server put there.
void x_cover_and_uncover(void* sdl_window, u32 colour);

}  // namespace brenvik::testkit
