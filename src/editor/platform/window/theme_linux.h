// The desktop's light/dark preference on Linux (GTK_THEME, the settings
// portal, GSettings) and a helper thread that reads it and reports its
// changes. Used by the SDL window; `system_dark` and `theme_read_ahead`
// themselves are declared in window.h.
#pragma once

namespace brenvik::window {

// Sends GLib's log output to our log. Called once, before GLib logs.
void glib_log_to_elog();

// The first reading of the theme (theme_read_ahead, in window.h, starts
// it): waits for it, and starts it when nothing did.
bool theme_first_reading();
// Hands the helper thread `changed`, which then runs on it with the new
// dark flag whenever a reading differs from the last one reported, starting
// from `dark_now` (a change read since then is reported at once). Nothing
// is reported when there is nothing to watch.
void theme_watch_start(bool dark_now, void (*changed)(bool dark));
// Stops the helper thread and waits for it.
void theme_watch_stop();

}  // namespace brenvik::window
