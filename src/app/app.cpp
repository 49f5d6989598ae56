// Application start-up and the per-frame procedure. Minimal application for
// now: app_init sets up the palette and the paint lists and marks the
// application ready; app_frame fills the window with the theme's background.
#include "app/app.h"

#include "app/appearance.h"
#include "editor/core/elog/log.h"

namespace brenvik {

namespace {
App g_app;
}  // namespace

App* app_ptr = nullptr;
std::vector<std::string> start_paths;

bool app_ready() { return app_ptr && app_ptr->ready; }

void app_init(void*) {
    app_ptr = &g_app;
    App& app = g_app;
    system_dark_flag = window::system_dark();
    app.theme = Theme{};  // the dark palette until theme_apply chooses
    begin(&app.main_list);
    begin(&app.overlay_list);
    theme_apply(app);
    // Minimal application for now: the paths are only noted; opening them
    // as tabs comes with the repository tabs.
    std::vector<std::string_view> paths(start_paths.begin(), start_paths.end());
    logf(Log_Level::Debug, "app", "start-up paths %q", std::span<const std::string_view>(paths));
    window::set_title("brenvik");
    app.ready = true;
    window::request_redraw();
}

bool app_frame(f32 width, f32 height) {
    App& app = *app_ptr;
    // Minimal application for now: one plain background, nothing animates.
    begin(&app.main_list);
    begin(&app.overlay_list);
    fill_rect(&app.main_list, 0, 0, width, height, app.theme.background);
    return false;
}

bool _clipboard_set(void*, std::string_view text) { return window::clipboard_set(text); }

void _clipboard_get(void*) {
    std::string text = window::clipboard_get();
    if (text.empty() || !app_ptr) return;
    // Minimal application for now: kept in the App until the UI context
    // takes the paste.
    app_ptr->paste_text = std::move(text);
    app_ptr->paste_ready = true;
    window::request_redraw();
}

}  // namespace brenvik
