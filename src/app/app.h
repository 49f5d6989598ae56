// The one application record and the procedures the window calls into it:
// `app_init` (the init callback) and `app_frame` (one frame's drawing, in
// frame.cpp). Everything in `App` belongs to the UI thread; job completions
// reach it through `app_ptr`.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/dialogs/dialog.h"
#include "app/focus/focus.h"
#include "app/home/home_screen.h"
#include "app/keys/keymap.h"
#include "app/settings/settings.h"
#include "app/workspace.h"
#include "core/arena.h"
#include "ui/theme.h"
#include "ui/ui.h"

namespace brenvik {

struct Tab;
struct Status_Snapshot;

struct App {
    // Palette, radius, row height and the seven font ids; `ui` draws with it.
    Theme theme;
    // The toolkit's context: the frame's input, widget states, and the main
    // and overlay paint lists that the renderer draws.
    Ui_Context ui;

    // Open repositories in tab-bar order, the active index (-1: none) and the
    // current tab, which job completions switch to their owner for a moment.
    std::vector<Tab*> tabs;
    i64 active = -1;
    Tab* tab = nullptr;

    Workspace ws;
    // The project chosen on the home screen (-1: none); the tab bar shows
    // only that project's tabs.
    i64 project = -1;
    // The home screen's own state, with the one running clone.
    Home_State home;

    // The one open modal dialog (app/dialogs).
    Dialog_State dialog;

    // Snapshots replaced during a frame, freed at the start of the next one,
    // and other large things let go of then too (a sidebar list replaced).
    std::vector<Status_Snapshot*> retired;
    std::vector<std::shared_ptr<void>> retired_other;

    f32 sidebar_width = 250;  // logical pixels; not saved
    // Sidebar (app/sidebar): the name of the remote whose menu is open.
    std::string remote_menu_target;

    // Keys (app/keys): the two chords bound to each action, and where
    // "keybindings.json" lives (set by the first keymap_load).
    Key_Bindings bindings = default_bindings();
    std::string keymap_path;
    std::string keymap_dir;
    // How the file is kept before the first save writes over it (handed to
    // the writer with that save): moved aside when it held something not
    // understood or could not be read, copied when it holds comments.
    Ws_Aside keymap_aside = Ws_Aside::None;

    bool help_open = false;      // the keyboard-shortcuts overlay
    bool settings_open = false;  // the settings view
    bool theme_applied = false;  // theme_apply has filled the palette once

    // settings: the settings view's state (app/settings); `settings.recording`
    // is set while a shortcut is being recorded, and then no keyboard action
    // may run.
    Settings_View settings;

    // The UI thread's temporary memory, emptied after every frame.
    Scratch temp;

    // Keyboard focus (app/focus): the sidebar rows drawn this frame, top to
    // bottom, in `temp`; restarted by nav_reset before the tab bar.
    Nav_List nav;
    bool ready = false;  // set as the last step of app_init
    // The window has lost the keyboard focus at least once: only a return
    // to it refreshes (the first focus comes with the opening refreshes).
    bool focus_was_away = false;
};

// Set at the start of app_init; null before.
extern App* app_ptr;
// Repository paths from the command line, in order (collected by start-up).
extern std::vector<std::string> start_paths;

// True once app_init has finished; every window callback waits for it.
bool app_ready();

// Starts the helper that registers the fonts and prepares the first frame's
// glyphs while the window opens, as early as the program may have threads
// (after the environment's last change); the window waits for it just
// before it shows, and app_init takes the fonts (and registers them itself
// when this was not called).
void app_start_fonts();
// Starts the start-up helper, before the window opens: it starts the job
// workers, reads the workspace and has git find its repositories, and
// app_init takes its work (and does it itself when this was not called).
// Starts the fonts' helper too when that was not started yet.
void app_start_helper();
// The window's on_created: the helper learns the scale to draw the first
// frame's glyphs at while the window is shown.
void app_window_created(void* user, f32 scale);
// The window is about to show: waits for the start helper's fonts and the
// first frame's glyphs.
void app_window_showing(void* user);
// Ends the helpers when app_init never ran (the window did not open): waits
// for them, ends the git started and stops the job workers started.
void app_stop_helper();
// At shutdown, once the children have been ended: waits for the thread that
// had git find start-up's repositories (whatever git had not answered for
// has been ended by then).
void app_end_prefetch();
// After the first frame reached the screen: what the window needs but its
// first picture does not (the icon, the daily update check).
void app_first_frame_shown();
// The window's init callback (user data ignored).
void app_init(void* user);
// How the program has the heap hand out large blocks; app_init sets it, and
// a benchmark that drives the model without the window.
void app_heap_init();
// Draws one frame at the client size in logical pixels; true when another
// frame is needed.
bool app_frame(f32 width, f32 height);

// The seven fonts in their fixed order; an id of 0 (not registered) means
// the default font to every text procedure.
void register_fonts(Theme& theme);
// The UI context's text measuring procedures, through the font table.
Ui_Procs measuring_procs();

// The UI context's clipboard procedures. An empty clipboard delivers no
// paste, so a paste never just deletes the selection.
bool _clipboard_set(void* user, std::string_view text);
void _clipboard_get(void* user);

}  // namespace brenvik
