// The status snapshot: one immutable picture of a repository (branch,
// upstream, changed files, refs, stashes, remotes, the operation in progress)
// built by one refresh job and replaced whole by the next. Every list and
// text lives in `arena`, the refresh job's arena that the snapshot adopted.
#pragma once

#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "core/arena.h"
#include "core/types.h"
#include "git/types.h"

namespace brenvik {

struct Status_Snapshot {
    Arena_Ptr arena;  // first member: destroyed last, after the lists in it
    bool ok = false;
    std::string_view error;  // when not ok: the status command's error line
    // When not ok: the work tree or the git folder no longer exists (moved
    // or deleted while the tab was open).
    bool gone = false;
    std::pmr::vector<Ref_Entry> refs;  // sorted by _ref_less
    Object_Id head_id;                 // zero while HEAD is unborn
    bool unborn = false;
    std::string_view head;  // current branch; empty when detached
    bool detached = false;
    std::string_view upstream;
    i64 ahead = 0;
    i64 behind = 0;
    bool has_ahead_behind = false;
    i64 stash_count = 0;
    std::pmr::vector<Status_Entry> entries;  // git's order
    std::pmr::vector<Stash_Entry> stashes;
    std::pmr::vector<Remote_Entry> remotes;
    std::pmr::vector<Unmerged_Entry> unmerged;  // only when an entry is unmerged
    // Only during an operation (not a bisect): the stages of the files it
    // left in conflict that have been resolved since (load_resolve_undo).
    std::pmr::vector<Unmerged_Entry> resolved;
    Repo_State repo_state = Repo_State::Clean;
    Step_Progress progress;  // zero for Clean and Bisecting
    Orphan_Autostash autostash;  // changes git set aside and will not put back
    // Set-aside changes were found while a git of another program worked in
    // the repository: they are still its own (`autostash` stays empty), and
    // the refresh looks again soon.
    bool autostash_held = false;
    u64 signature = 0;       // change signature of the refs and HEAD
    Object_Id history_head;  // copy of head_id taken with the signature
};

// A zero snapshot made in `mem`, whose lists allocate from `mem` too.
Status_Snapshot* snapshot_make_in(std::pmr::memory_resource* mem);

// The change signature: FNV-1a from a seed of its own over every ref's full
// name and id (in the given order), then HEAD's id. Work-tree changes, counts
// and the operation state never enter it.
u64 snapshot_signature(std::span<const Ref_Entry> refs, const Object_Id& head_id);

// Releases the snapshot and everything in its arena. Null does nothing.
void snapshot_destroy(Status_Snapshot* snapshot);

}  // namespace brenvik
