// One frame: app_frame builds the paint lists, the cursor follows the
// widgets' request, the renderer draws both lists into the window, and a
// 16 ms one-shot timer asks for the next frame while one is needed (also
// after a failed draw, so a lost surface heals on the next frame). At most
// one redraw timer is pending at a time; an idle program draws nothing.
//
// Input is logged at Debug level; recording it into the UI context for the
// next frame joins when the toolkit is wired in.
#include "app/frame.h"

#include "app/app.h"
#include "editor/core/elog/log.h"
#include "editor/platform/gfx/gfx.h"

namespace brenvik {
namespace {

bool g_timer_pending = false;

void _tick(void*) {
    g_timer_pending = false;
    window::request_redraw();
}

bool _draw_pixels(void* user, void* pixels, i32 width, i32 height, i32 stride, f32 scale) {
    App& app = *static_cast<App*>(user);
    return present_pixels(pixels, width, height, stride, scale, &app.main_list, &app.overlay_list);
}

}  // namespace

void _paint(void*, void*, f32 width, f32 height) {
    if (!app_ready()) return;
    App& app = *app_ptr;
    logf(Log_Level::Debug, "app", "frame %.0fx%.0f", width, height);
    bool more = app_frame(width, height);
    window::set_cursor(app.cursor);
    if (!window::draw_frame(_draw_pixels, &app)) more = true;
    app.temp.release();
    if (more && !g_timer_pending) {
        g_timer_pending = true;
        window::after(16, _tick, nullptr);
    }
}

void _key(void*, window::Window_Key_Event event) {
    if (!app_ready()) return;
    // The context-menu key has no toolkit key: dropped without a repaint.
    if (event.key == window::Key::None || event.key == window::Key::Menu) return;
    logf(Log_Level::Debug, "app", "key %v mods %d rune %d", event.key, event.mods & 15u, event.rune);
    window::request_redraw();
}

void _text(void*, std::string_view text) {
    if (!app_ready()) return;
    logf(Log_Level::Debug, "app", "text %q", text);
    window::request_redraw();
}

void _mouse(void*, const window::Mouse_Event& event) {
    if (!app_ready()) return;
    if (event.kind == window::Mouse_Kind::Move)
        logf(Log_Level::Trace, "app", "mouse move %.0f,%.0f", event.x, event.y);
    else
        logf(Log_Level::Debug, "app", "mouse %v button %d at %.0f,%.0f clicks %d wheel %.2f,%.2f mods %d",
             event.kind, event.button, event.x, event.y, event.clicks, event.wheel_x,
             event.wheel_y, event.mods & 15u);
    window::request_redraw();
}

void _focus(void*, bool focused) {
    if (!app_ready()) return;
    logf(Log_Level::Debug, "app", "focus %v", focused);
    window::request_redraw();
}

}  // namespace brenvik
