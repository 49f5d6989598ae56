// The texts and checks of the project, repository and remote dialogs
// (New_Project to Remove_Remote, drawn by dialogs_home.cpp), and the
// continuations of the remote operations they submit.
#pragma once

#include <string>
#include <string_view>

namespace brenvik {

struct App;
struct Op;

// The folder name a clone proposes for an address: that of the trimmed
// address (`url_folder_name`), never anything of its user part.
std::string_view clone_dest_name(std::string_view url);
// The folder above a clone destination (trailing "/" ignored); the whole
// destination when it has no "/" after its first character.
std::string_view clone_parent_of(std::string_view dest);
// The quick name check of the remote dialogs: not empty, no leading "-" or
// ".", none of blank, tab, "~", "^", ":", "?", "*", "[", backslash or "..".
bool _branch_name_ok(std::string_view name);

// After a remote was renamed or removed: its collapsed state in the sidebar
// moves to the new name, or goes.
void _after_remote_rename(App* app, Op* op);
void _after_remote_remove(App* app, Op* op);

}  // namespace brenvik
