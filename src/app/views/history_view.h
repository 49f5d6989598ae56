// The history view: the commit table of a repository tab with its lane
// graph, ref pills, author, relative date and short id, read straight from
// the pages of the tab's shown History, and the commit context menu. Also
// the two small helpers other views share: the refs that point at a commit
// and the split of a git path into folder and name.
#pragma once

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "app/repo/seen.h"
#include "core/types.h"
#include "editor/core/paint/paint.h"
#include "git/types.h"
#include "ui/icons.h"
#include "ui/theme.h"

namespace brenvik {

struct App;

inline constexpr f32 kHistoryRowHeight = 28;
inline constexpr f32 kHistoryAvatarRadius = 9;

// What the commit menu was opened on, taken from its row when it opened. The
// menu names and acts on these while it is open, wherever the row has moved
// since: a commit arriving from a fetch or a terminal shifts the rows under
// it, and the menu must still mean the commit the user pointed at.
struct Commit_Menu_Ref {
    std::string name;  // full name, to find it again
    std::string short_name;
    bool tag = false;
};
struct Commit_Menu {
    Object_Id id;
    std::string subject;
    Seen seen;  // HEAD: the checked-out branch its labels name (empty on a detached HEAD) and its commit
    std::vector<Commit_Menu_Ref> refs;  // the refs it offers to copy, as they pointed at it
};

// Draws the view for the current tab into the pane; every frame.
void draw_history(App& app, Rect r);

// The current tab's snapshot refs whose target is `id`, in snapshot order,
// without stashes, other refs and remote HEADs; in `mem`.
std::pmr::vector<const Ref_Entry*> commit_refs(const App& app, const Object_Id& id, std::pmr::memory_resource* mem);
// The first `room` of those (all when there are fewer), found without going
// through the rest.
std::pmr::vector<const Ref_Entry*> commit_refs_first(const App& app, const Object_Id& id, usize room,
                                                     std::pmr::memory_resource* mem);
// How many refs commit_refs gives for `id`, without gathering them.
usize commit_refs_count(const App& app, const Object_Id& id);

// A ref's pill in the history and the commit details: icon, fill and text
// colour by kind; `dimmed` for a row that does not match the search.
struct Ref_Pill_Style {
    Icon icon = Icon::None;
    Color fill;
    Color text;
};
Ref_Pill_Style ref_pill_style(const Theme& th, const Ref_Entry& ref, bool dimmed);

struct Split_Path {
    std::string_view dir;   // before the last "/"; empty without one
    std::string_view name;  // after it
};
Split_Path split_path(std::string_view path);

// "just now", "5 min ago", ... "3 years ago" for an age in seconds (a
// negative age is "just now"); in `mem`.
std::string_view relative_date(i64 age, std::pmr::memory_resource* mem);

}  // namespace brenvik
