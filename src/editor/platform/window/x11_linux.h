// The X11 properties and events the window reads and writes directly: the
// Xft.dpi resource, the title-bar theme variant, the UTF-8 title and the
// server's time of a press. Kept apart because Xlib's macros (None, Bool,
// Status) clash with ordinary C++ names.
#pragma once

#include <string_view>

#include "core/types.h"

struct SDL_Window;
struct SDL_SysWMmsg;

namespace brenvik::window {

// Xft.dpi from the resource string the server held when SDL connected; 0
// when the window is not on X11 or the resource is missing.
double x11_xft_dpi(SDL_Window* window);
// Sets _GTK_THEME_VARIANT to "dark" or "light"; nothing off X11.
void x11_set_theme_variant(SDL_Window* window, bool dark);
// Writes the title as UTF-8 into the window-name properties. SDL converts
// titles through the C locale, which we never set, so any non-ASCII title
// would otherwise arrive garbled. False off X11.
bool x11_set_title(SDL_Window* window, std::string_view title);

// Waits until the server has handled every request sent so far, so that
// its answers (a new size, the mapping) are there to be read; nothing off X11.
void x11_sync(SDL_Window* window);

// Has the X server map in, ahead of the first picture, the shared memory
// that SDL put the window's pixels in (`pixels`, `height` rows of `pitch`
// bytes, `width` pixels each): the server reads one pixel of every page
// into a scratch pixmap, in the background, while the program goes on
// starting. The first picture then finds the pages in place instead of
// waiting while the server faults them in one by one, which on a virtual
// machine costs tens of milliseconds (more at scale 2). Nothing when the
// pixels are not in shared memory or off X11.
void x11_bring_in_shared_pixels(SDL_Window* window, const void* pixels, int width, int height, int pitch);

// Makes X errors survivable: protocol errors (such as requests on a window
// someone destroyed) are logged instead of ending the process, and a lost
// connection (server gone, client killed) is recorded (x11_connection_lost)
// instead of exiting at once, so the loop ends and shutdown still runs.
void x11_install_error_handlers(SDL_Window* window);
// True once the X connection is gone: nothing may touch the display again
// (closing the window would wait forever for the server's answer).
bool x11_connection_lost();
// Runs `call`, which may wait for the server's answer (closing the window,
// ending the video layer). Should the connection break inside it, it is
// left there and then, and false comes back: Xlib would otherwise wait on
// the dead connection for ever, spinning. `call` must hold nothing that
// needs destroying.
bool x11_guarded(void (*call)(void*), void* user);
// Whether a raw X event reports that our window was destroyed from outside.
bool x11_window_destroyed(SDL_Window* window, const SDL_SysWMmsg* msg);
// The serial the next request sent to the server will carry; 0 off X11.
u64 x11_next_request(SDL_Window* window);
enum class X11_Exposure : u8 { Not_One, Answered, Fresh };
// Whether a raw X event is an exposure of our window, and if so whether the
// server made it before it handled the request of serial `shown_at` (a put
// of the whole picture, which repaints what the exposure lost): Answered;
// otherwise Fresh. A `shown_at` of 0 answers nothing.
X11_Exposure x11_exposure(SDL_Window* window, const SDL_SysWMmsg* msg, u64 shown_at);
// The server's time, in milliseconds, of a raw X button press: when the user
// pressed, however late the loop came to read it. False for other events.
bool x11_button_press_time(const SDL_SysWMmsg* msg, u32* time_ms);

}  // namespace brenvik::window
