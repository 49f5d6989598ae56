// What only one run of a write could leave in the repository, and what git
// leaves for a hook after it made its change: a write names every git it
// runs with a GIT_REFLOG_ACTION of its own, marks HEAD's log before, and is
// done when that log gained its entry moving from the commit it started
// from. Write operations and the pull read their stopped runs by it.
#pragma once

#include <memory_resource>
#include <string>
#include <string_view>

#include "core/types.h"
#include "git/types.h"

namespace brenvik {

// A ref's log as it stood: its length, so that what a run appends is read
// alone.
struct Log_Mark {
    std::string path;
    bool exists = false;
    u64 size = 0;
};
// Taken on a worker just before a write runs git with its own action.
struct Write_Mark {
    bool taken = false;
    std::string action;    // the run's GIT_REFLOG_ACTION
    // Where git must word the entry itself (a switch's "checkout: moving
    // from a to b", which git's "@{-1}" reads back): that entry, whole.
    std::string entry;
    std::string head_ref;  // full name of HEAD's branch; empty: detached
    std::string head_id;   // HEAD's commit as hex; empty: none yet
    Log_Mark head_log;
};
// What HEAD's log says of the run: `found` an entry under its action (or
// the entry named),
// `from_before` the first of them moving from the commit the mark saw,
// `finished` a rebase's " (finish)" entry among them.
struct Write_Logged {
    bool found = false;
    bool from_before = false;
    bool started = false;  // a rebase's " (start)" entry
    bool finished = false;
    std::string last;  // the commit of its last entry
};
// A new action for a write ("commit (brenvik 3fa2...)"), unique to the run.
std::string write_action_new(std::string_view verb);
Write_Mark write_mark(const Repo& repo, std::string_view action, std::pmr::memory_resource* temp);
Write_Logged write_logged(const Write_Mark& mark);
// What git removes only after the hook that follows its commit: a merge's
// MERGE_HEAD (once HEAD is the merge of it), a lone
// cherry-pick's or revert's record, a finished rebase's folder. Removed as
// git would (its "--quit"), runs no hook; set-aside changes go to the stash
// list (`kept_set_aside` names where they were). `finished`: nothing of the
// operation is left.
struct Left_Done {
    bool finished = false;
    std::string kept_set_aside;
};
// Which operation the write was, whose record alone may be finished: a
// commit made while a rebase waits leaves that rebase alone.
enum class Left_Of : u8 { None, Merge, Pick, Rebase };
Left_Done finish_left(const Repo& repo, Left_Of of, std::pmr::memory_resource* temp);

}  // namespace brenvik
