// The desktop's light/dark preference on Linux (GTK_THEME, the settings
// portal, GSettings) and a helper thread that reports its changes. Used by
// the SDL window; `system_dark` itself is declared in window.h.
#pragma once

namespace brenvik::window {

// Sends GLib's log output to our log. Called once, before GLib logs.
void glib_log_to_elog();

// Starts watching for theme changes; `changed` runs on the helper thread
// with the new dark flag whenever it differs from the last one reported,
// starting from `dark_now`. Starts no thread when there is nothing to watch.
void theme_watch_start(bool dark_now, void (*changed)(bool dark));
// Stops the helper thread and waits for it.
void theme_watch_stop();

}  // namespace brenvik::window
