// The frame: `app_frame` (declared in app.h) and the window callbacks that
// draw it (`_paint`) and record input for it. The callbacks do nothing until
// the application is ready.
#pragma once

#include <string>
#include <string_view>

#include "app/app.h"
#include "editor/platform/window/window.h"

namespace brenvik {

void _paint(void* user, void* native, f32 width, f32 height);
void _key(void* user, window::Window_Key_Event event);
void _text(void* user, std::string_view text);
void _mouse(void* user, const window::Mouse_Event& event);
void _focus(void* user, bool focused);

// Where the last frame's time went, in milliseconds: recording its paint
// lists, drawing them into the window's pixels, and showing those; and how
// many device pixels it changed.
struct Frame_Times {
    f64 record_ms = 0, raster_ms = 0, present_ms = 0;
    i64 changed_pixels = 0;
};
const Frame_Times& last_frame_times();

// The spinner of background work (a refresh, a history load): it turns at
// the pace progress is drawn, a few frames a second, and asks for no frame
// at the full rate, so watching long work stays cheap.
void progress_spinner(Ui_Context& ui, f32 cx, f32 cy, f32 radius, Color colour);

// Puts the text on the clipboard and says "Copied %s" in a Success toast.
void copy_to_clipboard(App& app, std::string_view text);

struct Status_Snapshot;

// The branch label of the repository header: "…" without an ok snapshot;
// the branch, or "detached at" and the short id; the ahead and behind counts
// when the upstream differs; the operation in progress.
std::string header_label(const Status_Snapshot* snapshot);
// The same label in two parts: the branch (or "detached at" and the short
// id, or "…") and what follows it, the counts and the operation.
struct Header_Label {
    std::string head;
    std::string tail;
};
Header_Label header_label_parts(const Status_Snapshot* snapshot);
// The Pull and Push tooltips, with the counts when there is something to do.
std::string pull_tooltip(i64 behind);
std::string push_tooltip(i64 ahead);

}  // namespace brenvik
