// The modal dialogs as the remote operations open them. A minimal stand-in
// until the dialogs exist: an opened dialog is only remembered (and logged),
// so the shell, once it draws dialogs, takes the request from here.
#pragma once

#include <string>
#include <string_view>

#include "core/types.h"

namespace brenvik {

enum class Dialog_Kind : u8 {
    None,
    New_Branch,
    Rename_Branch,
    Delete_Branch,
    Delete_Remote_Branch,
    New_Tag,
    Stash,
    Discard,
    Abort,
    Hard_Reset,
    Rebase,
    Replace_Message,
    Pull,
    Push,
    Ignore,
    New_Project,
    Rename_Project,
    Delete_Project,
    Open_Repo,
    Clone,
    New_Repo,
    Add_Remote,
    Edit_Remote,
    Rename_Remote,
    Remove_Remote,
};
std::string_view to_text(Dialog_Kind kind);

// The one open dialog as its opener asked for it.
struct Dialog_Request {
    Dialog_Kind kind = Dialog_Kind::None;
    std::string subject;  // at most 512 bytes
    bool flag = false;
    bool flag2 = false;
};

// Opens a dialog with a subject text and the opener's two flags, replacing
// any open one.
void dialog_open(Dialog_Kind kind, std::string_view subject, bool flag, bool flag2);
// The open dialog (kind None when there is none).
const Dialog_Request& dialog_current();
void dialog_close();

}  // namespace brenvik
