// Path picking: `path_field`, a path input with a "Browse…" button, and the
// one picker program behind it (zenity, else kdialog) whose answer is written
// into the field it was started from. Only one picker runs at a time; a field
// that goes away drops its reference, and the result then goes nowhere.
#pragma once

#include <string>
#include <string_view>

#include "core/types.h"
#include "ui/text_input.h"
#include "ui/ui.h"

namespace brenvik {

struct Spawned;

struct Picker_State {
    Text_Buffer* target = nullptr;  // receives the chosen path; null drops it
    std::string output;             // the picker's standard output
    Spawned* spawned = nullptr;
    bool running = false;
    i64 stage = 0;  // the next picker command to try
    bool want_file = false;
    // The field a result last filled; its owner treats the field as edited
    // and clears the mark (picker_take_filled).
    Text_Buffer* filled = nullptr;
};

// The one picker of the application (UI thread).
Picker_State& picker_state();

// The text input (Folder icon) and the "Browse…" button at its right end,
// enabled while no picker runs; returns the input's result.
Text_Input_Result path_field(Ui_Context& ui, std::string_view id_text, Rect r, Text_Buffer& buffer,
                             std::string_view placeholder, bool autofocus);
// Starts the picker for `target` in folder or file mode unless one runs.
void picker_start(Text_Buffer& target, bool want_file);
// The field the picker would fill goes away (a dialog opens or a page
// unloads): a running picker's answer goes nowhere, the filled mark is gone.
void picker_forget();
// Drops the references only when they point at `field`.
void picker_forget_field(const Text_Buffer* field);
// True once after a picker result filled `field` (the mark is cleared).
bool picker_take_filled(const Text_Buffer* field);
// Ends a running picker and waits for it (quit, tests).
void picker_stop();

// The picker's answer as written into the field: trimmed of blanks and line
// breaks, trailing "/" removed unless the path is the root.
std::string_view picker_answer(std::string_view output);

// Starts the next picker command, or says that none is left.
void _pick_next();
void _pick_out(void* user, std::string_view chunk);
void _pick_exit(void* user, i64 exit_code, bool ok);
void _pick_done(void* data);

}  // namespace brenvik
