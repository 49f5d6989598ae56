// Xft.dpi and _GTK_THEME_VARIANT through the Xlib display SDL opened, and
// where the X library keeps its compose cache.
#include "editor/platform/window/x11_linux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

// Before Xlib, whose macros (Bool, None, Status) would break it.
#include "editor/core/elog/log.h"
#include "editor/platform/window/window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/extensions/XShm.h>

namespace brenvik::window {
namespace {

std::atomic<bool> g_connection_lost{false};
// Set while x11_guarded runs its call on this thread: where a broken
// connection leaves it.
thread_local bool g_guarded = false;
thread_local std::jmp_buf g_guard;

int _x_error(Display* d, XErrorEvent* e) {
    char text[256] = {};
    XGetErrorText(d, e->error_code, text, sizeof text - 1);
    logf(Log_Level::Warn, "window", "X error %s (request %d.%d, resource 0x%x)", text, e->request_code,
         e->minor_code, static_cast<u64>(e->resourceid));
    return 0;
}

int _x_io_error(Display*) {
    logf(Log_Level::Error, "window", "the connection to the X server was lost");
    return 0;
}

// Replaces Xlib's exit(1): the loop sees the connection gone and the
// program shuts down in order. Inside a call that waits for an answer (the
// loop's wait for events, closing the window when the server goes at the
// same moment, as at the end of a session), Xlib would wait on the dead
// connection for ever: that call is left instead. Nothing here may touch
// the display again (pushing an event would, to wake the loop): Xlib ends
// the process when its connection breaks a second time inside this handler.
void _x_io_exit(Display*, void*) {
    g_connection_lost.store(true);
    if (g_guarded) {
        g_guarded = false;
        std::longjmp(g_guard, 1);
    }
}

bool _x11_info(SDL_Window* window, SDL_SysWMinfo* info) {
    if (!window) return false;
    SDL_VERSION(&info->version);
    return SDL_GetWindowWMInfo(window, info) == SDL_TRUE && info->subsystem == SDL_SYSWM_X11;
}

// The System V shared-memory segment mapped at `address`, as the kernel
// lists it among this process's mappings ("/SYSV<key>", its inode the
// segment's id); -1 when none starts there.
int _shm_segment_at(const void* address) {
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return -1;
    const unsigned long want = reinterpret_cast<unsigned long>(address);
    int id = -1;
    char line[512];
    while (id < 0 && std::fgets(line, sizeof line, maps)) {
        unsigned long start = 0, inode = 0;
        char path[256] = {};
        if (std::sscanf(line, "%lx-%*lx %*s %*s %*s %lu %255s", &start, &inode, path) == 3 && start == want &&
            std::strncmp(path, "/SYSV", 5) == 0)
            id = int(inode);
    }
    std::fclose(maps);
    return id;
}

}  // namespace

void x11_bring_in_shared_pixels(SDL_Window* window, const void* pixels, int width, int height, int pitch) {
    SDL_SysWMinfo info;
    if (!pixels || width <= 0 || height <= 0 || pitch <= 0 || !_x11_info(window, &info)) return;
    Display* d = info.info.x11.display;
    const int id = _shm_segment_at(pixels);
    if (id < 0 || !XShmQueryExtension(d)) return;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, info.info.x11.window, &a)) return;
    // The same segment attached once more: the server keeps one mapping per
    // segment, so what it brings in here serves SDL's own puts. Read-only:
    // only read from.
    XShmSegmentInfo seg{};
    seg.shmid = id;
    seg.shmaddr = static_cast<char*>(const_cast<void*>(pixels));
    seg.readOnly = True;
    XImage* image = XShmCreateImage(d, a.visual, unsigned(a.depth), ZPixmap, seg.shmaddr, &seg, unsigned(width),
                                    unsigned(height));
    if (!image) return;
    if (image->bytes_per_line != pitch || image->bits_per_pixel <= 0 || !XShmAttach(d, &seg)) {
        XFree(image);  // the pixels are SDL's
        return;
    }
    // A column of pixels every page's width apart touches every page of
    // every row, and the pixmap they land in is one pixel wide.
    const int pixel_bytes = std::max(1, image->bits_per_pixel / 8);
    const int step = std::max(1, int(sysconf(_SC_PAGESIZE) / pixel_bytes));
    const Pixmap scratch = XCreatePixmap(d, info.info.x11.window, 1, unsigned(height), unsigned(a.depth));
    GC gc = XCreateGC(d, scratch, 0, nullptr);
    for (int x = 0; x < width; x += step)
        XShmPutImage(d, scratch, gc, image, x, 0, 0, 0, 1, unsigned(height), False);
    XFreeGC(d, gc);
    XFreePixmap(d, scratch);
    XShmDetach(d, &seg);
    XFree(image);
    // No round trip: the server does it while the program starts.
    XFlush(d);
}

double x11_xft_dpi(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!_x11_info(window, &info)) return 0;
    // A snapshot taken when the connection opened; later changes need a restart.
    const char* rm = XResourceManagerString(info.info.x11.display);
    for (const char* line = rm; line && *line;) {
        if (std::strncmp(line, "Xft.dpi:", 8) == 0) return std::strtod(line + 8, nullptr);
        line = std::strchr(line, '\n');
        if (line) ++line;
    }
    return 0;
}

void x11_install_error_handlers(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!_x11_info(window, &info)) return;
    XSetErrorHandler(_x_error);
    XSetIOErrorHandler(_x_io_error);
    XSetIOErrorExitHandler(info.info.x11.display, _x_io_exit, nullptr);
}

bool x11_connection_lost() { return g_connection_lost.load(); }

bool x11_guarded(void (*call)(void*), void* user) {
    if (g_connection_lost.load()) return false;
    if (setjmp(g_guard) != 0) return false;
    g_guarded = true;
    call(user);
    g_guarded = false;
    return true;
}

bool x11_window_destroyed(SDL_Window* window, const SDL_SysWMmsg* msg) {
    SDL_SysWMinfo info;
    if (!msg || msg->subsystem != SDL_SYSWM_X11 || !_x11_info(window, &info)) return false;
    const XEvent& e = msg->msg.x11.event;
    return e.type == DestroyNotify && e.xdestroywindow.window == info.info.x11.window;
}

u64 x11_next_request(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!_x11_info(window, &info)) return 0;
    return XNextRequest(info.info.x11.display);
}

X11_Exposure x11_exposure(SDL_Window* window, const SDL_SysWMmsg* msg, u64 shown_at) {
    SDL_SysWMinfo info;
    if (!msg || msg->subsystem != SDL_SYSWM_X11 || !_x11_info(window, &info)) return X11_Exposure::Not_One;
    const XEvent& e = msg->msg.x11.event;
    if (e.type != Expose || e.xexpose.window != info.info.x11.window) return X11_Exposure::Not_One;
    // An event carries the serial of the last request the server had
    // handled when it made it.
    return shown_at != 0 && e.xexpose.serial < shown_at ? X11_Exposure::Answered : X11_Exposure::Fresh;
}

bool x11_button_press_time(const SDL_SysWMmsg* msg, u32* time_ms) {
    if (!msg || msg->subsystem != SDL_SYSWM_X11) return false;
    const XEvent& e = msg->msg.x11.event;
    if (e.type != ButtonPress) return false;
    *time_ms = static_cast<u32>(e.xbutton.time);
    return true;
}

namespace {

// The atoms the window writes, asked of the server once and together: each
// on its own would be a round trip, and setting the title takes five.
enum Atom_Name { kUtf8String, kNetWmName, kNetWmIconName, kWmName, kWmIconName, kGtkThemeVariant, kAtomCount };
const Atom* _atoms(Display* d) {
    static Display* known = nullptr;
    static Atom atoms[kAtomCount] = {};
    if (known != d) {
        char* names[kAtomCount] = {const_cast<char*>("UTF8_STRING"), const_cast<char*>("_NET_WM_NAME"),
                                   const_cast<char*>("_NET_WM_ICON_NAME"), const_cast<char*>("WM_NAME"),
                                   const_cast<char*>("WM_ICON_NAME"), const_cast<char*>("_GTK_THEME_VARIANT")};
        if (!XInternAtoms(d, names, kAtomCount, False, atoms)) return nullptr;
        known = d;
    }
    return atoms;
}

void _set_utf8_property(Display* d, ::Window w, Atom prop, std::string_view value) {
    XChangeProperty(d, w, prop, _atoms(d)[kUtf8String], 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
}

}  // namespace

void x11_set_theme_variant(SDL_Window* window, bool dark) {
    SDL_SysWMinfo info;
    if (!_x11_info(window, &info)) return;
    Display* d = info.info.x11.display;
    const Atom* atoms = _atoms(d);
    if (!atoms) return;
    _set_utf8_property(d, info.info.x11.window, atoms[kGtkThemeVariant], dark ? "dark" : "light");
    XFlush(d);
}

void x11_sync(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!_x11_info(window, &info)) return;
    XSync(info.info.x11.display, False);
}

bool x11_set_title(SDL_Window* window, std::string_view title) {
    SDL_SysWMinfo info;
    if (!_x11_info(window, &info)) return false;
    Display* d = info.info.x11.display;
    const Atom* atoms = _atoms(d);
    if (!atoms) return false;
    for (Atom_Name name : {kNetWmName, kNetWmIconName, kWmName, kWmIconName})
        _set_utf8_property(d, info.info.x11.window, atoms[name], title);
    XFlush(d);
    return true;
}

namespace {
bool _is_dir(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

void keep_compose_cache(const std::string& dir) {
    if (dir.empty() || ::geteuid() == 0 || std::getenv("XCOMPOSECACHE")) return;
    const char* home = std::getenv("HOME");
    if (home && *home && _is_dir(std::string(home) + "/.compose-cache")) return;
    // The library writes its cache only into a folder that is there.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
    if (_is_dir(dir)) ::setenv("XCOMPOSECACHE", dir.c_str(), 1);
}

}  // namespace brenvik::window
