// Reads and disturbs an SDL window's picture on its X server.
#include "x_screen.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace brenvik::testkit {
namespace {

bool _x11(void* sdl_window, Display** display, ::Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdl_window), &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    *display = info.info.x11.display;
    *window = info.info.x11.window;
    return true;
}

}  // namespace

u32 x_window_pixel(void* sdl_window, int x, int y) {
    Display* d = nullptr;
    ::Window w = 0;
    if (!_x11(sdl_window, &d, &w)) return 0xDEADBEEF;
    XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0xDEADBEEF;
    const u32 px = u32(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
    XDestroyImage(image);
    return px;
}

std::vector<u32> x_window_pixels(void* sdl_window, int width, int height) {
    Display* d = nullptr;
    ::Window w = 0;
    if (!_x11(sdl_window, &d, &w) || width <= 0 || height <= 0) return {};
    XImage* image = XGetImage(d, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<u32> out(usize(width) * usize(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out[usize(y) * usize(width) + usize(x)] = u32(XGetPixel(image, x, y)) & 0xFFFFFFu;
    XDestroyImage(image);
    return out;
}

bool x_window_mapped(void* sdl_window) {
    Display* d = nullptr;
    ::Window w = 0;
    XWindowAttributes at;
    return _x11(sdl_window, &d, &w) && XGetWindowAttributes(d, w, &at) && at.map_state != IsUnmapped;
}

void x_cover_and_uncover(void* sdl_window, u32 colour) {
    Display* d = nullptr;
    ::Window w = 0;
    if (!_x11(sdl_window, &d, &w)) return;
    XWindowAttributes at;
    if (!XGetWindowAttributes(d, w, &at)) return;
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    XSetWindowAttributes a;
    a.override_redirect = True;
    a.background_pixel = colour;
    ::Window cover = XCreateWindow(d, DefaultRootWindow(d), x, y, unsigned(at.width), unsigned(at.height), 0,
                                   CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d, cover);
    XSync(d, False);
    XDestroyWindow(d, cover);
    XSync(d, False);
}

}  // namespace brenvik::testkit
