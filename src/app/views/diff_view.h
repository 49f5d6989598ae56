// The diff view: one diff document drawn as a unified diff (header bar, file
// and hunk headers, numbered lines with syntax colours and word highlights)
// in a scrolling list that visits only the visible rows. It never acts itself:
// hunk and line buttons, and the line selection made with the mouse, come back
// as a `Diff_Action` that the caller carries out.
#pragma once

#include <memory_resource>
#include <string_view>

#include "app/views/diff_doc.h"
#include "core/types.h"
#include "git/diff.h"
#include "ui/ui.h"

namespace brenvik {

struct App;

// Which actions the view offers.
enum class Diff_Mode : u8 { Read_Only = 0, Unstaged = 1, Staged = 2 };
std::string_view to_text(Diff_Mode mode);

enum class Diff_Action_Kind : u8 {
    None = 0,
    Stage_Hunk = 1,
    Unstage_Hunk = 2,
    Discard_Hunk = 3,
    Stage_Lines = 4,
    Unstage_Lines = 5,
    Discard_Lines = 6,
    // Read the shown file's whole diff although it passed the budget.
    Show_Whole = 7,
};
std::string_view to_text(Diff_Action_Kind kind);

// What a click asked for: a file of the document, a hunk of that file and,
// for the line actions, the selected lines within the hunk (inclusive,
// numbered from 0 at the hunk's first line; both 0 for hunk actions).
struct Diff_Action {
    Diff_Action_Kind kind = Diff_Action_Kind::None;
    i64 file = 0;
    i64 hunk = 0;
    i64 first = 0;
    i64 last = 0;
};

// Draws `doc` (may be null) in `r` and returns the action of the button
// clicked this frame (`None` without one). `anchor` and `caret` are the
// caller's line selection (rows of `doc`; -1 none); without them, or in
// `Read_Only`, lines cannot be selected. Hunk buttons ignore clicks before
// the UI time `buttons_from` (the document changed under the pointer).
// Shift+wheel, a horizontal wheel and the scrollbar below the rows (shown
// while a line is wider than the view) scroll the text column sideways; the
// gutters stay. With `take_keys` (the caller's pane has the keyboard) Left
// and Right scroll it too, Home goes to the lines' start and End to the far
// end of the widest line in view. Formatted texts and colour runs use
// `temp`, the frame's temporary memory.
Diff_Action draw_diff(Ui_Context& ui, std::pmr::memory_resource* temp, Rect r, const Diff_Doc* doc, Diff_Mode mode,
                      i64* anchor, i64* caret, f64 buttons_from = 0, bool take_keys = false);
// The same with the application's UI context and frame memory.
Diff_Action draw_diff(App& app, Rect r, const Diff_Doc* doc, Diff_Mode mode, i64* anchor, i64* caret,
                      f64 buttons_from = 0, bool take_keys = false);

// The status letter on a tinted rounded square.
void draw_status_badge(Ui_Context& ui, Rect r, Diff_Status status);

// The patch that carries out a hunk or line action on `doc`, and how git's
// apply takes it: "--cached" to stage or unstage, "--reverse" to unstage or
// discard. `patch` is empty when the action selects no added or deleted line
// (context lines only, an index out of range, or `None`).
struct Diff_Patch {
    std::string_view patch;
    bool cached = false;
    bool reverse = false;
};
Diff_Patch diff_action_patch(const Diff_Doc& doc, const Diff_Action& action, std::pmr::memory_resource* mem);

}  // namespace brenvik
