// What the X server shows of an SDL window, read straight from the server,
// and a way to make it lose that picture. Kept apart from the tests because
// Xlib's macros clash with everyday names.
#pragma once

#include "core/types.h"

namespace brenvik::testkit {

// The pixel (0xRRGGBB) the server shows at (x, y) of the window (an
// SDL_Window*); 0xDEADBEEF when it cannot be read.
u32 x_window_pixel(void* sdl_window, int x, int y);
// Maps a window of one colour over the whole window, then destroys it: the
// window is left exposed, its pixels whatever the server put there.
void x_cover_and_uncover(void* sdl_window, u32 colour);

}  // namespace brenvik::testkit
