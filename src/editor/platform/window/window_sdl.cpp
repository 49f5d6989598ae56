// The window on SDL2 (X11 or XWayland): creation at the display scale, the
// event loop (wait, poll, drain posted callbacks, fire timers, paint once),
// input translation, clipboard, cursors and the X11 title-bar variant.
//
// Invariants: everything except `post` runs on the UI thread; a paint is a
// flag (`dirty`) that coalesces requests; posted entries are never lost,
// because every wake-up drains the queue whether or not its own wake event
// made it into SDL's bounded queue; input reaches the application in the
// order it came, and a frame takes no more of it than it can act on in that
// order (see Frame_Input), the rest waiting for the next paint.
#include <SDL2/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "editor/core/elog/log.h"
#include "editor/core/elog/startup_trace.h"
#include "editor/platform/window/input_sdl.h"
#include "editor/platform/window/pixels_linux.h"
#include "editor/platform/window/theme_linux.h"
#include "editor/platform/window/timers.h"
#include "editor/platform/window/trim.h"
#include "editor/platform/window/window.h"
#include "editor/platform/window/x11_linux.h"

namespace brenvik::window {
namespace {

constexpr usize kPostRoom = 64;
constexpr i64 kMaxWaitMs = 3600 * 1000;

struct Post_Item {
    void (*proc)(void*) = nullptr;
    void* data = nullptr;
};

// Shared with other threads: guarded by `lock`.
struct Post_Queue {
    std::mutex lock;
    std::vector<Post_Item> items;
    bool has_window = false;
    bool wake_pending = false;  // a wake event is in SDL's queue and not yet drained
    u32 event_type = 0;
};

// UI thread only.
struct Window_State {
    SDL_Window* window = nullptr;
    Window_Callbacks cb;
    bool running = false;
    std::atomic<bool> dirty{false};
    std::atomic<u64> requests{0};  // see paint_requests()
    i64 paint_by_ms = 0;  // a paint is due by then (0: none asked); any paint meets it
    f32 scale = 1;  // logical → device pixels
    f32 ratio = 1;  // device pixels per window coordinate
    f32 display_factor = 1;  // Xft.dpi / 96 (or the override), read once
    i32 min_width = 0, min_height = 0;  // logical pixels; 0 for none
    Timer_Table timers;
    Click_State clicks;
    // The X server's time of the press whose SDL event comes next: SDL stamps
    // events when the loop reads them, which a slow frame delays, and a
    // double click is the user's timing, not ours.
    u32 press_time = 0;
    bool has_press_time = false;
    i32 capture = 0;  // buttons held; SDL itself captures while one is down
    u16 key_mod = 0;  // modifiers of the latest key event, for the text after it
    Frame_Input frame_input;  // handed on since the last paint
    SDL_Event held{};         // the input that waits for the next frame
    bool has_held = false;
    SDL_Cursor* cursors[5] = {};
    Cursor_Kind cursor = Cursor_Kind::Arrow;
    bool cursor_applied = false;
    // The X window or the whole connection went away under us: SDL's own
    // teardown would fail on it (and Xlib's default would exit(1)).
    bool window_gone = false;
    std::vector<Post_Item> running_items;  // reused by _drain
    std::vector<u32> convert_buffer;       // frames for surfaces of another format
    // The screen may not hold the window surface's picture (a new surface,
    // an exposure, a failed frame): the next frame shows all of it.
    bool show_all = true;
    const void* shown_surface = nullptr;
    // The serial of the last put of a whole picture, and the exposures read
    // since the last exposure handled: one the server made before that put
    // lost nothing that put did not show again (the window's first picture
    // is put before the exposure of its mapping is read).
    u64 whole_shown_at = 0;
    bool exposures_read = false, exposure_fresh = false;
    // The window is drawn into before it is mapped (see _show): a frame
    // drawn then waits, whole, for the mapping to be put on the screen.
    bool mapped = false;
    bool drawn_unshown = false;
    i32 drawn_w = 0, drawn_h = 0;  // that frame's size
    bool first_shown = false;      // a picture was put on the screen once (this process)
    Pixel_Bring_In populating;  // see _populate_surface
    i32 populated_w = 0, populated_h = 0;  // the size of the surface they bring in
    std::string title;  // as last set, to set no title twice
    bool title_set = false;
    bool variant_dark = false, variant_set = false;  // the titlebar's theme variant, as last set
    bool system_dark = false;  // see system_dark_known
    bool drain_yield = false;  // see paint_before_more
    Trimmer trimmer;           // see trim.h
};

Post_Queue& _queue() {
    static Post_Queue* q = new Post_Queue();  // never destroyed: workers may post during exit
    return *q;
}

Window_State& _state() {
    static Window_State* s = new Window_State();
    return *s;
}

i64 _now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// BRENVIK_SCALE replaces the display's factor (tests, odd setups).
f32 _display_factor() {
    if (const char* v = std::getenv("BRENVIK_SCALE"); v && *v) {
        char* end = nullptr;
        f64 f = std::strtod(v, &end);
        if (end && *end == '\0' && f >= 0.5 && f <= 8) return static_cast<f32>(f);
        logf(Log_Level::Warn, "window", "BRENVIK_SCALE %q ignored: expected a number from 0.5 to 8", v);
    }
    f64 dpi = x11_xft_dpi(_state().window);
    return dpi >= 48 && dpi <= 480 ? static_cast<f32>(dpi / 96.0) : 1;
}

// A logical size in window coordinates: times the scale, less the device
// ratio the system already applies.
int _window_units(i32 logical) {
    Window_State& s = _state();
    return static_cast<int>(std::trunc(static_cast<f32>(logical) * s.scale / s.ratio));
}

void _update_scale() {
    Window_State& s = _state();
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(s.window, &w, &h);
    SDL_GetWindowSizeInPixels(s.window, &pw, &ph);
    s.ratio = w > 0 && pw > 0 ? static_cast<f32>(pw) / static_cast<f32>(w) : 1;
    s.scale = s.ratio * s.display_factor;
    // Below it the header's buttons and the tab bar would run into each other.
    if (s.min_width > 0 && s.min_height > 0)
        SDL_SetWindowMinimumSize(s.window, _window_units(s.min_width), _window_units(s.min_height));
}

// The first size, in logical pixels: as asked, but within what the display
// leaves free (1440 logical pixels at 2x are wider than a 1920-pixel
// screen) and never under the minimum.
void _fit_first_size(i32 width, i32 height) {
    Window_State& s = _state();
    int w = _window_units(width), h = _window_units(height);
    SDL_Rect usable{};
    const int display = SDL_GetWindowDisplayIndex(s.window);
    if (display >= 0 && SDL_GetDisplayUsableBounds(display, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        w = std::max(std::min(w, usable.w), _window_units(s.min_width));
        h = std::max(std::min(h, usable.h), _window_units(s.min_height));
    }
    int now_w = 0, now_h = 0;
    SDL_GetWindowSize(s.window, &now_w, &now_h);
    if (w == now_w && h == now_h) return;
    SDL_SetWindowSize(s.window, w, h);
    // Placed for its first size, it would now reach past the display's edge
    // (at 2x, a centred 1440 by 900 grows to the right and down): centred
    // again in what the display leaves free.
    int x = 0, y = 0;
    SDL_GetWindowPosition(s.window, &x, &y);
    if (usable.w > 0 && (x < usable.x || y < usable.y || x + w > usable.x + usable.w || y + h > usable.y + usable.h))
        SDL_SetWindowPosition(s.window, usable.x + std::max(usable.w - w, 0) / 2,
                              usable.y + std::max(usable.h - h, 0) / 2);
}

// Called under the queue's lock.
void _wake_loop() {
    Post_Queue& q = _queue();
    // Waking the loop sends an event through the X server: with the
    // connection gone the loop is ending anyway.
    if (q.wake_pending || x11_connection_lost()) return;
    SDL_Event e{};
    e.type = q.event_type;
    q.wake_pending = SDL_PushEvent(&e) == 1;
}

// Runs the posted procedures; true when one asked for a paint before the
// rest (which are queued again).
bool _drain() {
    Window_State& s = _state();
    Post_Queue& q = _queue();
    {
        std::lock_guard<std::mutex> guard(q.lock);
        s.running_items.swap(q.items);
        q.wake_pending = false;
    }
    // Entries posted while these run wait for the next drain; their wake
    // event makes sure there is one.
    s.drain_yield = false;
    usize ran = 0;
    while (ran < s.running_items.size()) {
        const Post_Item item = s.running_items[ran++];
        item.proc(item.data);
        if (s.drain_yield) break;
    }
    s.requests += ran;
    if (ran < s.running_items.size()) {
        // The rest run after the paint, still before anything posted since.
        std::lock_guard<std::mutex> guard(q.lock);
        q.items.insert(q.items.begin(), s.running_items.begin() + i64(ran), s.running_items.end());
        _wake_loop();
    }
    s.drain_yield = false;
    const bool yielded = ran < s.running_items.size();
    s.running_items.clear();
    return yielded;
}

void _paint() {
    Window_State& s = _state();
    s.frame_input = {};
    if (!s.cb.on_paint) return;
    int pw = 0, ph = 0;
    SDL_GetWindowSizeInPixels(s.window, &pw, &ph);
    s.cb.on_paint(s.cb.user, s.window, static_cast<f32>(pw) / s.scale, static_cast<f32>(ph) / s.scale);
}

// Window coordinates → logical pixels.
f32 _logical(f32 v) {
    Window_State& s = _state();
    return v * s.ratio / s.scale;
}

void _mouse_button(const SDL_MouseButtonEvent& b) {
    Window_State& s = _state();
    if (b.button != SDL_BUTTON_LEFT && b.button != SDL_BUTTON_MIDDLE && b.button != SDL_BUTTON_RIGHT) return;
    Mouse_Event m;
    m.x = _logical(static_cast<f32>(b.x));
    m.y = _logical(static_cast<f32>(b.y));
    m.button = b.button;  // SDL numbers left, middle, right as 1, 2, 3 like ours
    m.mods = _mods(static_cast<u16>(SDL_GetModState()));
    if (b.type == SDL_MOUSEBUTTONUP) {
        m.kind = Mouse_Kind::Release;
        if (s.capture > 0) --s.capture;
    } else {
        m.kind = Mouse_Kind::Press;
        ++s.capture;
        const u32 when = s.has_press_time ? s.press_time : b.timestamp;
        s.has_press_time = false;
        m.clicks = _click_count(s.clicks, when, static_cast<f32>(b.x) * s.ratio, static_cast<f32>(b.y) * s.ratio);
    }
    if (s.cb.on_mouse) s.cb.on_mouse(s.cb.user, m);
}

void _window_event(const SDL_WindowEvent& w) {
    Window_State& s = _state();
    switch (w.event) {
        case SDL_WINDOWEVENT_EXPOSED: {
            const bool answered = s.exposures_read && !s.exposure_fresh;
            s.exposures_read = s.exposure_fresh = false;
            if (answered) break;
            s.show_all = true;
            s.dirty = true;
            ++s.requests;
            break;
        }
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            s.show_all = true;
            s.dirty = true;
            ++s.requests;
            break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
            s.show_all = true;  // an exposure follows
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            if (s.cb.on_focus) s.cb.on_focus(s.cb.user, true);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            if (s.cb.on_focus) s.cb.on_focus(s.cb.user, false);
            break;
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
            _update_scale();
            s.show_all = true;
            s.dirty = true;
            ++s.requests;
            break;
        default:
            break;
    }
}

void _handle(const SDL_Event& e) {
    Window_State& s = _state();
    switch (e.type) {
        case SDL_QUIT:
            if (!s.cb.on_close || s.cb.on_close(s.cb.user)) s.running = false;
            break;
        case SDL_WINDOWEVENT:
            _window_event(e.window);
            break;
        case SDL_SYSWMEVENT:
            // SDL passes the raw event on before the mouse event it makes of it.
            if (x11_button_press_time(e.syswm.msg, &s.press_time)) s.has_press_time = true;
            // ... and the raw exposure before the window event it makes of it.
            if (const X11_Exposure x = x11_exposure(s.window, e.syswm.msg, s.whole_shown_at); x != X11_Exposure::Not_One) {
                s.exposures_read = true;
                s.exposure_fresh = s.exposure_fresh || x == X11_Exposure::Fresh;
            }
            // Destroyed from outside (no close request was asked): nothing
            // can be shown any more, so the program ends as after a close.
            if (x11_window_destroyed(s.window, e.syswm.msg)) {
                logf(Log_Level::Warn, "window", "the window was destroyed from outside");
                s.window_gone = true;
                s.running = false;
            }
            break;
        case SDL_KEYDOWN: {
            s.key_mod = e.key.keysym.mod;
            Window_Key_Event k;
            if (s.cb.on_key && _translate_key(e.key.keysym.sym, e.key.keysym.scancode, e.key.keysym.mod, &k))
                s.cb.on_key(s.cb.user, k);
            break;
        }
        case SDL_KEYUP:
            s.key_mod = e.key.keysym.mod;
            break;
        case SDL_TEXTINPUT: {
            if (!s.cb.on_text || !_text_allowed(s.key_mod)) break;
            std::string text = _clean_text(e.text.text);
            if (!text.empty()) s.cb.on_text(s.cb.user, text);
            break;
        }
        case SDL_MOUSEMOTION: {
            Mouse_Event m;
            m.kind = Mouse_Kind::Move;
            m.x = _logical(static_cast<f32>(e.motion.x));
            m.y = _logical(static_cast<f32>(e.motion.y));
            m.mods = _mods(static_cast<u16>(SDL_GetModState()));
            if (s.cb.on_mouse) s.cb.on_mouse(s.cb.user, m);
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            _mouse_button(e.button);
            break;
        case SDL_MOUSEWHEEL: {
            Mouse_Event m;
            m.kind = Mouse_Kind::Wheel;
            f32 flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
            m.wheel_x = e.wheel.preciseX * flip;
            m.wheel_y = -e.wheel.preciseY * flip;
            m.x = _logical(static_cast<f32>(e.wheel.mouseX));
            m.y = _logical(static_cast<f32>(e.wheel.mouseY));
            m.mods = _mods(static_cast<u16>(SDL_GetModState()));
            if (s.cb.on_mouse) s.cb.on_mouse(s.cb.user, m);
            break;
        }
        default:
            break;  // the posted-callback wake event needs nothing: every wake-up drains
    }
}

Frame_Input_Kind _input_kind(const SDL_Event& e, i32* x, i32* y) {
    switch (e.type) {
        case SDL_KEYDOWN: return _key_input_kind(e.key.keysym.sym, e.key.keysym.scancode);
        case SDL_TEXTINPUT: return Frame_Input_Kind::Text;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: *x = e.button.x, *y = e.button.y; return Frame_Input_Kind::Button;
        case SDL_MOUSEMOTION: *x = e.motion.x, *y = e.motion.y; return Frame_Input_Kind::Pointer;
        case SDL_MOUSEWHEEL: *x = e.wheel.mouseX, *y = e.wheel.mouseY; return Frame_Input_Kind::Pointer;
        default: return Frame_Input_Kind::Other;
    }
}

// Hands the event on when this frame's input can take it; otherwise keeps
// it for after the paint that it asks for, and returns false: the events
// behind it wait too, so nothing overtakes it.
bool _deliver(const SDL_Event& e) {
    Window_State& s = _state();
    i32 x = 0, y = 0;
    const Frame_Input_Kind kind = _input_kind(e, &x, &y);
    if (!_frame_takes(s.frame_input, kind, x, y)) {
        s.held = e;
        s.has_held = true;
        request_redraw();
        return false;
    }
    _handle(e);
    return true;
}

// A call that may wait for the X server's answer, left should the server
// go away inside it (see x11_guarded). Off X11 it simply runs.
template <class F>
void _server_call(F call) {
    x11_guarded([](void* f) { (*static_cast<F*>(f))(); }, &call);
}

// A lost X connection ends the loop as a quit does; nothing touches the
// display after it.
bool _server_gone() {
    if (!x11_connection_lost()) return false;
    _state().running = false;
    return true;
}

void _loop() {
    Window_State& s = _state();
    while (s.running && !_server_gone()) {
        i64 wait = s.dirty ? 0 : timers_wait_ms(s.timers, _now_ms());
        if (!s.dirty && s.paint_by_ms > 0) {
            const i64 until = std::max<i64>(s.paint_by_ms - _now_ms(), 0);
            wait = wait < 0 ? until : std::min(wait, until);
        }
        if (!s.dirty && s.trimmer.due_ms > 0) {
            const i64 until = std::max<i64>(s.trimmer.due_ms - _now_ms(), 0);
            wait = wait < 0 ? until : std::min(wait, until);
        }
        if (wait > kMaxWaitMs) wait = kMaxWaitMs;  // a far timer: wake, find it not due, wait again
        SDL_Event e;
        int got = 0;
        if (s.has_held) {
            e = s.held;  // painted since it was kept
            s.has_held = false;
            got = 1;
        } else {
            _server_call([&] { got = wait < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, static_cast<int>(wait)); });
        }
        if (_server_gone()) break;
        auto poll = [&] {
            int more = 0;
            _server_call([&] { more = SDL_PollEvent(&e); });
            return more && !_server_gone();
        };
        if (got && _deliver(e))
            while (s.running && poll() && _deliver(e)) {
            }
        if (!s.running || _server_gone()) break;
        const u64 requests = s.requests;
        _drain();
        if (got || s.requests != requests) trim_after_work(s.trimmer, _now_ms());
        timers_run_due(s.timers, _now_ms());
        if (s.paint_by_ms > 0 && _now_ms() >= s.paint_by_ms) s.dirty = true;
        if (s.running && s.dirty.exchange(false)) {
            s.paint_by_ms = 0;
            _paint();
        }
        trim_when_rested(s.trimmer, _now_ms(), s.dirty, s.cb.on_rest, s.cb.user);
    }
}

void _on_theme_changed(bool dark) {
    // Runs on the theme helper thread; the callback belongs on the UI thread.
    post(
        [](void* data) {
            Window_State& s = _state();
            s.system_dark = data != nullptr;
            if (s.cb.on_theme) s.cb.on_theme(s.cb.user, s.system_dark);
        },
        dark ? reinterpret_cast<void*>(1) : nullptr);
}

void _sdl_log(void*, int, SDL_LogPriority priority, const char* message) {
    Log_Level level = priority >= SDL_LOG_PRIORITY_CRITICAL ? Log_Level::Error
                      : priority >= SDL_LOG_PRIORITY_WARN   ? Log_Level::Warn
                      : priority >= SDL_LOG_PRIORITY_INFO   ? Log_Level::Info
                                                            : Log_Level::Debug;
    logf(level, "sdl", "%s", message);
}

bool _window_gone() { return _state().window_gone || x11_connection_lost(); }

// The window's pixels are fresh memory, shared with the X server, that the
// first frame would otherwise bring in page by page (see pixels_linux.h);
// the server's side of the same pages is brought in beside ours. They are
// those of the surface the first frame draws into: the window has its final
// size by then (see _settle_size). The UI thread touches the pixels only in
// a frame, and a frame first ends the helpers (joined: all their writes come
// before the frame's); the first frame waits for the rest of their work when
// it draws into those pixels, and stops it otherwise. That join also comes
// before SDL may free the pixels (a frame fetches the surface, which a new
// size replaces; closing frees it).
void _populate_surface() {
    Window_State& s = _state();
    SDL_Surface* surface = SDL_GetWindowSurface(s.window);
    if (!surface || !surface->pixels || surface->h <= 0 || surface->pitch <= 0) return;
    s.populated_w = surface->w;
    s.populated_h = surface->h;
    x11_bring_in_shared_pixels(s.window, surface->pixels, surface->w, surface->h, surface->pitch);
    pixels_bring_in(s.populating, surface->pixels, usize(surface->h) * usize(surface->pitch));
}

// The size the window was given before it was shown reaches SDL as an event
// from the server, and SDL then makes a new surface for it: the one fetched
// before that would serve no frame. A round trip makes the server answer
// what it was asked so far; SDL reads those answers (they stay queued for
// the loop) and knows the window's size before its surface is fetched.
void _settle_size() {
    Window_State& s = _state();
    x11_sync(s.window);
    SDL_PumpEvents();
}

// The first picture on the screen ends start-up's way to it.
void _picture_shown() {
    Window_State& s = _state();
    if (s.first_shown) return;
    s.first_shown = true;
    startup_trace::note("first-picture");
}

// Maps the window and puts the frame drawn before on it, whole: from the
// mapping to that picture there is no more than the put. Only SDL's own
// window events (the window shown; a size that changed since the frame was
// drawn) can be waiting, nothing it read from the server, and they are
// taken first. A frame of another size is not put: SDL refuses its surface,
// which a new size replaced, and the next paint draws one of the right size.
// A window manager may map the window only later (reparenting it first):
// what the put showed is then lost, and the exposure that the mapping brings
// comes after the put, so it asks for the whole picture again.
void _show() {
    Window_State& s = _state();
    SDL_ShowWindow(s.window);
    s.mapped = true;
    startup_trace::note("show");
    logf(Log_Level::Debug, "window", "window shown at scale %.2f", s.scale);
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT) == 1) _window_event(e.window);
    if (!s.drawn_unshown) return;
    s.drawn_unshown = false;
    const SDL_Rect r{0, 0, s.drawn_w, s.drawn_h};
    const u64 serial = x11_next_request(s.window);
    if (SDL_UpdateWindowSurfaceRects(s.window, &r, 1) != 0) {
        s.show_all = true;
        request_redraw();
        return;
    }
    s.whole_shown_at = serial;
    s.show_all = false;
    _picture_shown();
}

void _close_window() {
    Window_State& s = _state();
    logf(Log_Level::Debug, "window", "closing the window");
    pixels_bring_in_end(s.populating, false);
    trim_stop(s.trimmer);
    {
        std::lock_guard<std::mutex> guard(_queue().lock);
        _queue().has_window = false;
    }
    theme_watch_stop();
    // With the X connection gone, SDL would wait forever for the server to
    // confirm the window's end; the process is about to exit anyway.
    if (!_window_gone())
        _server_call([&s] {
            for (SDL_Cursor* c : s.cursors)
                if (c) SDL_FreeCursor(c);
            if (s.window) SDL_DestroyWindow(s.window);
        });
    for (SDL_Cursor*& c : s.cursors) c = nullptr;
    s.cursor_applied = false;
    s.window = nullptr;
    s.title_set = s.variant_set = false;  // a new window has neither
    s.mapped = s.drawn_unshown = false;
}

}  // namespace

std::string_view to_text(Key key) {
    static constexpr std::string_view names[] = {
        "None", "Char", "Escape", "Enter", "Backspace", "Tab", "Delete", "Insert", "Left", "Right",
        "Up",   "Down", "Home",   "End",   "Page_Up",   "Page_Down", "F1", "F2", "F3", "F4",
        "F5",   "F6",   "F7",     "F8",    "F9",        "F10", "F11", "F12", "Menu"};
    auto i = static_cast<usize>(key);
    return i < std::size(names) ? names[i] : "?";
}

std::string_view to_text(Mouse_Kind kind) {
    static constexpr std::string_view names[] = {"Press", "Release", "Move", "Wheel"};
    auto i = static_cast<usize>(kind);
    return i < std::size(names) ? names[i] : "?";
}

Run_Result run(const Window_Config& config) {
    Window_State& s = _state();
    Post_Queue& q = _queue();
    s.cb = config.callbacks;
    SDL_LogSetOutputFunction(_sdl_log, nullptr);
    glib_log_to_elog();
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return {false, SDL_GetError()};
    // Without a display SDL falls back to drivers that draw nowhere; a
    // window nobody can see is no window.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
        std::string error = format("no display (SDL found only its %s video driver; is DISPLAY set?)",
                                   driver ? driver : "no");
        SDL_Quit();
        return {false, error};
    }
    startup_trace::note("sdl");
    q.event_type = SDL_RegisterEvents(1);
    std::string title(config.title);
    s.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, config.width,
                                config.height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
    if (!s.window) {
        std::string error = SDL_GetError();
        SDL_Quit();
        return {false, error};
    }
    x11_install_error_handlers(s.window);
    startup_trace::note("window");
    // A new window shows the arrow already: the first frame's arrow needs no
    // cursor loaded from the theme (which costs milliseconds on its own).
    s.cursor = Cursor_Kind::Arrow;
    s.cursor_applied = true;
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    const bool dark = theme_first_reading();
    s.system_dark = dark;
    set_dark_titlebar(dark);
    startup_trace::note("theme");
    s.display_factor = _display_factor();
    s.min_width = config.min_width;
    s.min_height = config.min_height;
    _update_scale();
    if (s.cb.on_created) s.cb.on_created(s.cb.user, s.scale);
    _fit_first_size(config.width, config.height);
    startup_trace::note("scale");
    // Everything the first frame needs that a hidden window can have is
    // made before the window shows: from then on the screen holds a window
    // without its picture.
    _settle_size();
    _populate_surface();
    SDL_StartTextInput();
    startup_trace::note("surface");
    // What the first frame would wait for, waited for before the window
    // shows: the application's own (its fonts), then the helpers bringing
    // in the pixels (done by now, mostly, as they ran beside it).
    if (s.cb.on_showing) s.cb.on_showing(s.cb.user);
    pixels_bring_in_end(s.populating, true);
    startup_trace::note("ready");
    {
        std::lock_guard<std::mutex> guard(q.lock);
        q.has_window = true;
        if (!q.items.empty()) _wake_loop();
    }
    theme_watch_start(dark, _on_theme_changed);
    startup_trace::note("watch");
    s.running = true;  // before on_init, so that it may already call quit()
    if (s.cb.on_init) s.cb.on_init(s.cb.user);
    startup_trace::note("init");
    // The frame on_init asked for is drawn before the window is mapped, and
    // the window shows with it (see _show): a mapped window without its
    // picture is what the user would look at meanwhile. Only what SDL holds
    // already (its first size) and the posted work come before; the events
    // that mapping brings (focus, exposure, the pointer) come after, as SDL
    // asks the server questions as it handles them, and none changes the
    // first frame (the window counts as focused until told otherwise; a new
    // size has its frame right after).
    SDL_Event held;
    while (s.running && SDL_PeepEvents(&held, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 && _deliver(held)) {
    }
    _drain();
    if (s.running && s.dirty.exchange(false)) _paint();
    startup_trace::note("drawn");
    // A window closed before it showed is never shown.
    if (s.running) _show();
    _loop();
    _close_window();
    if (s.cb.on_quit) s.cb.on_quit(s.cb.user);
    if (!_window_gone()) _server_call([] { SDL_Quit(); });
    return {true, {}};
}

void quit() {
    Window_State& s = _state();
    s.running = false;
}

void paint_before_more() { _state().drain_yield = true; }

bool post(void (*proc)(void* data), void* data) {
    if (!proc) return false;
    Post_Queue& q = _queue();
    // The wake event is pushed under the lock so that no push can race the
    // window's teardown; SDL's push never waits for the UI thread.
    std::lock_guard<std::mutex> guard(q.lock);
    if (q.items.capacity() == 0) q.items.reserve(kPostRoom);
    q.items.push_back(Post_Item{proc, data});
    if (!q.has_window) return false;
    _wake_loop();
    return true;
}

i64 after(u32 ms, void (*proc)(void* data), void* data) {
    return timers_add(_state().timers, _now_ms(), ms, proc, data);
}

bool draw_frame(Draw_Pixels draw, void* user) {
    Window_State& s = _state();
    if (!s.window) return false;
    // Fetched every frame: a resize replaces the surface. The helpers that
    // bring in the first pixels end first (see _populate_surface); when the
    // window kept their surface's size, this frame draws into it and waits
    // for them to finish.
    if (pixels_bringing_in(s.populating)) {
        int pw = 0, ph = 0;
        SDL_GetWindowSizeInPixels(s.window, &pw, &ph);
        pixels_bring_in_end(s.populating, pw == s.populated_w && ph == s.populated_h);
    }
    SDL_Surface* surface = SDL_GetWindowSurface(s.window);
    if (!surface) return false;
    if (surface->w <= 0 || surface->h <= 0) return true;
    if (surface != s.shown_surface) s.show_all = true;
    s.shown_surface = surface;
    const Pixel_Area whole{0, 0, surface->w, surface->h};
    Pixel_Area changed = whole;
    bool ok = false;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
    if (surface->format->format == SDL_PIXELFORMAT_XRGB8888)
        ok = draw(user, surface->pixels, surface->w, surface->h, surface->pitch, s.scale, &changed);
    if (!ok) {
        // Another visual (or a stride the renderer cannot use): draw into
        // our own pixels and let SDL convert them.
        std::vector<u32>& buffer = s.convert_buffer;
        buffer.resize(static_cast<usize>(surface->w) * static_cast<usize>(surface->h));
        i32 pitch = surface->w * 4;
        changed = whole;
        ok = draw(user, buffer.data(), surface->w, surface->h, pitch, s.scale, &changed) &&
             SDL_ConvertPixels(surface->w, surface->h, SDL_PIXELFORMAT_XRGB8888, buffer.data(), pitch,
                               surface->format->format, surface->pixels, surface->pitch) == 0;
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (!ok) {
        s.show_all = true;
        return false;
    }
    SDL_Rect r{0, 0, surface->w, surface->h};
    if (!s.show_all) {
        const i32 x0 = std::clamp(changed.x, 0, surface->w), y0 = std::clamp(changed.y, 0, surface->h);
        const i32 x1 = std::clamp(changed.x + std::max(changed.w, 0), x0, surface->w);
        const i32 y1 = std::clamp(changed.y + std::max(changed.h, 0), y0, surface->h);
        r = SDL_Rect{x0, y0, x1 - x0, y1 - y0};
        if (r.w == 0 || r.h == 0) return true;  // the screen already shows this frame
    }
    if (!s.mapped) {
        // Put whole once the window is mapped (see _show).
        s.drawn_unshown = true;
        s.drawn_w = surface->w, s.drawn_h = surface->h;
        return true;
    }
    const bool all = r.x == 0 && r.y == 0 && r.w == surface->w && r.h == surface->h;
    const u64 serial = all ? x11_next_request(s.window) : 0;
    if (SDL_UpdateWindowSurfaceRects(s.window, &r, 1) != 0) {
        s.show_all = true;
        return false;
    }
    if (all) s.whole_shown_at = serial;
    s.show_all = false;
    _picture_shown();
    return true;
}

void request_redraw() {
    Window_State& s = _state();
    s.dirty = true;
    ++s.requests;
}

u64 paint_requests() { return _state().requests.load(); }

void request_redraw_within(u32 ms) {
    Window_State& s = _state();
    ++s.requests;
    if (s.dirty) return;
    const i64 by = _now_ms() + i64(ms);
    if (s.paint_by_ms == 0 || by < s.paint_by_ms) s.paint_by_ms = by;
}

void set_title(std::string_view title) {
    Window_State& s = _state();
    if (!s.window || (s.title_set && s.title == title)) return;
    // Set on the X window directly, as UTF-8: SDL's own setter would write
    // the same properties first, through Xlib's locale conversion, which
    // cost start-up most of a millisecond on the UI thread.
    s.title.assign(title);
    s.title_set = true;
    if (!x11_set_title(s.window, title)) SDL_SetWindowTitle(s.window, s.title.c_str());  // not on X11
}

void set_icon(const u32* pixels, i32 width, i32 height) {
    Window_State& s = _state();
    if (!s.window || !pixels || width <= 0 || height <= 0) return;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<u32*>(pixels), width, height, 32, width * 4,
                                                              SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return;
    SDL_SetWindowIcon(s.window, surface);  // SDL copies the pixels
    SDL_FreeSurface(surface);
}

void set_dark_titlebar(bool dark) {
    Window_State& s = _state();
    // The window has it already (start-up applies the theme it was shown with).
    if (!s.window || (s.variant_set && s.variant_dark == dark)) return;
    s.variant_set = true;
    s.variant_dark = dark;
    // Honoured by GTK-aware window managers only; others keep their frame.
    x11_set_theme_variant(s.window, dark);
}

bool system_dark_known() { return _state().system_dark; }

f32 scale() { return _state().scale; }

void set_cursor(Cursor_Kind kind) {
    Window_State& s = _state();
    if (!s.window || (s.cursor_applied && kind == s.cursor)) return;
    static constexpr SDL_SystemCursor system[] = {SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_IBEAM,
                                                  SDL_SYSTEM_CURSOR_HAND, SDL_SYSTEM_CURSOR_SIZEWE,
                                                  SDL_SYSTEM_CURSOR_SIZENS};
    auto i = static_cast<usize>(kind);
    if (i >= std::size(system)) return;
    if (!s.cursors[i]) s.cursors[i] = SDL_CreateSystemCursor(system[i]);
    if (!s.cursors[i]) return;
    SDL_SetCursor(s.cursors[i]);
    s.cursor = kind;
    s.cursor_applied = true;
}

bool clipboard_set(std::string_view text) {
    if (!_state().window) return false;
    std::string t(text);  // SDL wants a terminated string; text past a NUL is lost
    return SDL_SetClipboardText(t.c_str()) == 0;
}

std::string clipboard_get() {
    if (!_state().window || !SDL_HasClipboardText()) return {};
    char* raw = SDL_GetClipboardText();
    std::string out;
    for (const char* p = raw; p && *p; ++p) {
        if (p[0] == '\r' && p[1] == '\n') continue;
        out.push_back(*p);
    }
    SDL_free(raw);
    return out;
}

}  // namespace brenvik::window
