// Reads and disturbs an SDL window's picture on its X server.
#include "x_screen.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

namespace brenvik::testkit {
namespace {

// Reads pixels and map state of an SDL window straight from the X server, covers it briefly to
// destroy its picture, and runs a small window manager that holds frames back. The free functions
// borrow SDL's own display connection through _x11, so they must not close it. X_Framing_Manager
// opens a separate connection, which its thread alone uses between construction and join. Other
// threads reach that thread by setting an atomic flag and then writing a byte to a pipe.
bool _x11(void* sdl_window, Display** display, ::Window* window) {
    SDL_SysWMinfo info;
    // SDL reads this version to know the struct's layout, so it must be filled in before the
    // query.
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
    // Masking to 24 bits keeps a real pixel at or below 0xFFFFFF, so it can't be mistaken for
    // 0xDEADBEEF.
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
    // IsUnviewable passes too: that is the state of a window mapped inside a frame that is still
    // unmapped.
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
    // The cover is a child of the root, so the window's origin is needed in root coordinates.
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    XSetWindowAttributes a;
    // Keeps a window manager from redirecting the map request and framing or moving the cover.
    a.override_redirect = True;
    a.background_pixel = colour;
    ::Window cover = XCreateWindow(d, DefaultRootWindow(d), x, y, unsigned(at.width), unsigned(at.height), 0,
                                   CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d, cover);
    XSync(d, False);
    XDestroyWindow(d, cover);
    XSync(d, False);
}

namespace {
bool g_redirect_refused = false;
int _note_refusal(Display*, XErrorEvent*) {
    g_redirect_refused = true;
    return 0;
}
}  // namespace

X_Framing_Manager::X_Framing_Manager(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d || pipe(wake_) != 0) {
        if (d) XCloseDisplay(d);
        return;
    }
    // Only one client may manage the screen.
    g_redirect_refused = false;
    XSync(d, False);
    auto* old = XSetErrorHandler(_note_refusal);
    XSelectInput(d, DefaultRootWindow(d), SubstructureRedirectMask);
    // XSelectInput gets no reply, so a refusal only surfaces in this round trip, which must come
    // before the old handler is restored.
    XSync(d, False);
    XSetErrorHandler(old);
    // Leaving display_ null makes ok() false; the destructor still closes the pipe.
    if (g_redirect_refused) {
        XCloseDisplay(d);
        return;
    }
    display_ = d;
    thread_ = std::thread([this] { run(); });
}

X_Framing_Manager::~X_Framing_Manager() {
    if (thread_.joinable()) {
        stop_ = true;
        (void)!write(wake_[1], "x", 1);
        // The thread uses the connection and the pipe, so both are closed only after it ends.
        thread_.join();
    }
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

void X_Framing_Manager::show_frames() {
    show_ = true;
    (void)!write(wake_[1], "x", 1);
}

void X_Framing_Manager::run() {
    Display* d = static_cast<Display*>(display_);
    std::vector<::Window> frames;
    bool shown = false;
    while (!stop_) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != MapRequest) continue;
            const ::Window w = e.xmaprequest.window;
            XWindowAttributes at;
            if (!XGetWindowAttributes(d, w, &at)) continue;
            const ::Window frame = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, unsigned(at.width),
                                                       unsigned(at.height), 0, 0, 0);
            // The frame is still unmapped here, so mapping the window inside it shows nothing yet.
            XReparentWindow(d, w, frame, 0, 0);
            XMapWindow(d, w);
            if (shown) XMapWindow(d, frame);
            frames.push_back(frame);
            XSync(d, False);
        }
        // The exchange consumes the request; once shown is set, later windows get their frames
        // mapped on arrival.
        if (show_.exchange(false) && !shown) {
            shown = true;
            for (::Window f : frames) XMapWindow(d, f);
            XSync(d, False);
        }
        // XSync may have moved events into Xlib's queue, where poll can't see them and would
        // sleep.
        if (XPending(d)) continue;
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN)) {
            char buf[16];
            (void)!read(wake_[0], buf, sizeof buf);
        }
    }
}

}  // namespace brenvik::testkit
