// The remembered dialog request; UI thread only.
#include "app/repo/remote_hooks.h"

#include "core/utf8.h"
#include "editor/core/elog/log.h"

namespace brenvik {
namespace {
// Keeps a single dialog request in one global: opening overwrites its four fields, closing puts
// back the defaults. Readers get a reference to that same object, so a later open or close changes
// what they are looking at.
Dialog_Request g_dialog;
}  // namespace

std::string_view to_text(Dialog_Kind kind) {
    static constexpr std::string_view kNames[] = {
        "None",        "New_Branch",  "Rename_Branch",  "Delete_Branch",  "Delete_Remote_Branch",
        "New_Tag",     "Stash",       "Discard",        "Abort",          "Hard_Reset",
        "Rebase",      "Replace_Message", "Pull",       "Push",           "Ignore",
        "New_Project", "Rename_Project", "Delete_Project", "Open_Repo",   "Clone",
        "New_Repo",    "Add_Remote",  "Edit_Remote",    "Rename_Remote",  "Remove_Remote"};
    usize i = usize(kind);
    // The names stand in the order of the enumerators, so a new kind goes to the same place in
    // both; a value past the table gives "?".
    return i < std::size(kNames) ? kNames[i] : "?";
}

void dialog_open(Dialog_Kind kind, std::string_view subject, bool flag, bool flag2) {
    g_dialog.kind = kind;
    g_dialog.subject = utf8_cut(subject, 512);
    g_dialog.flag = flag;
    g_dialog.flag2 = flag2;
    logf(Log_Level::Debug, "dialog", "open %v %q", kind, g_dialog.subject);
}

const Dialog_Request& dialog_current() { return g_dialog; }

void dialog_close() { g_dialog = Dialog_Request{}; }

}  // namespace brenvik
