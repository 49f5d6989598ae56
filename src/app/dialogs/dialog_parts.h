// What the dialog files share among themselves: the layout of the one-column
// dialogs (branches, tags, stashes and repository operations), which each
// family fills per frame and submits, and the per-family entry points that
// draw_dialog calls.
#pragma once

#include <memory_resource>
#include <string>
#include <string_view>

#include "app/dialogs/dialog.h"
#include "app/repo/remote.h"

namespace brenvik {

// One frame of a one-column dialog: description, an input (and for a tag a
// second one), up to two check boxes, an inline problem and the footer.
// Filled by the family's describe procedure from the dialog state and the
// snapshot; the lookups stay here for the submit in the same frame.
struct Simple_Dialog {
    Dialog_Kind kind = Dialog_Kind::None;
    // The texts that name refs, remotes and paths keep the names apart:
    // drawn, a name too wide is cut in its middle, never the words.
    Named_Text title;
    Named_Text description;
    std::string_view placeholder;   // empty: no first input
    std::string_view placeholder2;  // empty: no second input
    Named_Text check;               // label of the first option; empty: none
    Named_Text check2;              // label of the second option; empty: none
    std::string problem;            // why the name cannot be taken
    std::string_view confirm;
    Button_Style style = Button_Style::Primary;
    f32 height = 210;
    bool enabled = true;
    bool waits_for_remote = false;  // the confirmation would start a remote operation
    bool closed = false;            // describe closed the dialog itself

    Remote_Branch_Found remote_branch;  // Delete_Branch: the upstream; Delete_Remote_Branch: the target
    Push_Plan_Result push;
    std::pmr::memory_resource* mem = nullptr;  // the frame's temporary memory
};

// Branches and tags: New_Branch to New_Tag.
void _describe_ref_dialog(App& app, Simple_Dialog& s);
void _submit_ref_dialog(App& app, const Simple_Dialog& s);
// Stash, Discard, Abort, Hard_Reset, Replace_Message, Pull, Push.
void _describe_op_dialog(App& app, Simple_Dialog& s);
void _submit_op_dialog(App& app, const Simple_Dialog& s);

void _draw_rebase_dialog(App& app);
void _draw_ignore_dialog(App& app);

// Closes the open dialog of `app` (kind None, the ignore lists freed).
void _dialog_close(App& app);
// Takes from the current snapshot what the open dialog's words name (see
// Dialog_State::seen); without a loaded snapshot, nothing yet.
void _dialog_take(App& app);
// The current tab's snapshot when it is loaded, else null.
const Status_Snapshot* _dialog_snapshot(const App& app);
// The trimmed first input.
std::string_view _input_text(const Dialog_State& d);

}  // namespace brenvik
