// The one application record and the procedures the window calls into it:
// `app_init` (the init callback) and `app_frame` (one frame's drawing).
// Minimal application for now: it keeps the palette, the paint lists and the
// ready flag, and draws a plain background; tabs, views, jobs and the UI
// context join it later without changing these callers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/arena.h"
#include "editor/core/paint/paint.h"
#include "editor/platform/window/window.h"
#include "ui/theme.h"

namespace brenvik {

struct Tab;
struct Status_Snapshot;

struct App {
    // Open repositories in tab-bar order, the active index (-1: none) and the
    // current tab, which job completions switch to their owner for a moment.
    std::vector<Tab*> tabs;
    i64 active = -1;
    Tab* tab = nullptr;
    // Snapshots replaced during a frame, freed at the start of the next one.
    std::vector<Status_Snapshot*> retired;

    Paint_List main_list;
    Paint_List overlay_list;
    Theme theme;
    bool theme_applied = false;
    // Minimal application for now: the workspace's "theme" choice ("" follows
    // the system, "light", "dark") until the workspace file is read.
    std::string theme_choice;
    // Minimal application for now: the cursor the widgets ask for and the
    // pending paste, until the UI context holds them.
    window::Cursor_Kind cursor = window::Cursor_Kind::Arrow;
    std::string paste_text;
    bool paste_ready = false;
    // The UI thread's temporary memory, emptied after every frame.
    Scratch temp;
    bool ready = false;  // set as the last step of app_init
};

// Set at the start of app_init; null before.
extern App* app_ptr;
// Repository paths from the command line, in order (collected by start-up).
extern std::vector<std::string> start_paths;

// True once app_init has finished; every window callback waits for it.
bool app_ready();

// The window's init callback (user data ignored).
void app_init(void* user);
// Draws one frame at the client size in logical pixels; true when another
// frame is needed.
bool app_frame(f32 width, f32 height);

// The UI context's clipboard procedures. An empty clipboard delivers no
// paste, so a paste never just deletes the selection.
bool _clipboard_set(void* user, std::string_view text);
void _clipboard_get(void* user);

}  // namespace brenvik
