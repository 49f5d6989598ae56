// The status snapshot: one immutable picture of a repository (branch,
// upstream, changed files, refs, stashes, remotes, the operation in progress)
// built by one refresh job and replaced whole by the next. Every list and
// text lives in `arena`, the refresh job's arena that the snapshot adopted,
// but for the refs' names: they live with the ref trees, held apart and
// shared by every snapshot with the same names.
#pragma once

#include <algorithm>
#include <memory>
#include <memory_resource>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/repo/ref_tree.h"
#include "core/arena.h"
#include "core/types.h"
#include "git/types.h"

namespace brenvik {

// A ref by the commit it points at: the target's first eight bytes (to
// sort and search by) and its index in the snapshot's refs.
struct Ref_Target {
    u64 key = 0;
    u32 ref = 0;
};

struct Status_Snapshot {
    Arena_Ptr arena;  // first member: destroyed last, after the lists in it
    bool ok = false;
    std::string_view error;  // when not ok: the status command's error line
    // When not ok: the work tree or the git folder no longer exists (moved
    // or deleted while the tab was open).
    bool gone = false;
    bool tree_gone = false;  // of the two, the work tree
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
    // What the views build from the refs, made by the refresh job so that no
    // frame goes through every ref: a fingerprint of the refs' and remotes'
    // names in order (trees of names need building again only when it
    // moves), the trees of those names, and the refs by the commit they
    // point at.
    u64 names = 0;
    // Null until built or shared (see snapshot_build_trees); from then on it
    // holds the refs' names too, and goes only with them.
    std::shared_ptr<const Ref_Trees> trees;
    std::pmr::vector<Ref_Target> by_target;  // sorted; see snapshot_refs_at
    // What the views laid out from the trees on the refresh's worker (see
    // Model_Completions::refresh_lay_out); null when nothing was needed.
    std::shared_ptr<void> laid_out;
    u64 serial = 0;  // unique to this snapshot in the process (never reused as addresses are)
};

// A zero snapshot made in `mem`, whose lists allocate from `mem` too, but
// for the refs' list when `refs_mem` is given.
Status_Snapshot* snapshot_make_in(std::pmr::memory_resource* mem, std::pmr::memory_resource* refs_mem = nullptr);

// The change signature: FNV-1a from a seed of its own over every ref's full
// name and id (in the given order), then HEAD's id. Work-tree changes, counts
// and the operation state never enter it.
u64 snapshot_signature(std::span<const Ref_Entry> refs, const Object_Id& head_id);

// Fills `names` and `by_target` from the refs and remotes (the refresh job,
// after sorting the refs).
void snapshot_index_refs(Status_Snapshot& s);
// Gives the snapshot the ref trees of its names (after snapshot_index_refs):
// `before`'s (may be null), the trees of the snapshot it follows, when they
// were built for the very same names, else new ones, which share what names
// they can with `before`'s. The refs' names and short names are then the
// trees' bytes: the memory they were parsed in may go.
void snapshot_build_trees(Status_Snapshot& s, const std::shared_ptr<const Ref_Trees>& before);
// Calls `each` with every ref whose target is `id`, in the snapshot's order;
// a snapshot without the index (made by hand) is searched whole. An `each`
// that returns a bool ends the walk by returning false.
template <class Each>
void snapshot_refs_at(const Status_Snapshot& s, const Object_Id& id, Each each);

// Releases the snapshot and everything in its arena. Null does nothing.
void snapshot_destroy(Status_Snapshot* snapshot);

u64 _target_key(const Object_Id& id);

template <class Each>
void snapshot_refs_at(const Status_Snapshot& s, const Object_Id& id, Each each) {
    auto call = [&](const Ref_Entry& r) {
        if constexpr (std::is_same_v<decltype(each(r)), bool>) return each(r);
        else return each(r), true;
    };
    if (s.by_target.size() != s.refs.size()) {
        for (const Ref_Entry& r : s.refs)
            if (r.target == id && !call(r)) return;
        return;
    }
    const u64 key = _target_key(id);
    auto it = std::lower_bound(s.by_target.begin(), s.by_target.end(), key,
                               [](const Ref_Target& t, u64 k) { return t.key < k; });
    for (; it != s.by_target.end() && it->key == key; ++it) {
        const Ref_Entry& r = s.refs[it->ref];
        if (r.target == id && !call(r)) return;
    }
}

}  // namespace brenvik
