// What a discard would take beyond the paths it names, and what it left. To
// write a file from the index, git's restore clears the way: a file or link
// where one of the file's folders belongs, or a folder where the file itself
// belongs, is deleted with all it holds, though git tracks none of it. These
// checks find such files before a restore, from the work tree as it is then,
// and look at what a clean of untracked paths left behind.
#pragma once

#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "git/types.h"

namespace brenvik {

// A file (or link) that git does not track and a restore would delete.
struct Bystander {
    std::string_view path;    // below the work tree; a repository's folder ends in "/"
    bool repository = false;  // a folder holding a repository of its own, not looked into
};

struct Restore_Check {
    bool ok = false;  // false: git could not say what the paths name; `error` says why
    std::string_view error;
    std::pmr::vector<Bystander> bystanders;  // sorted by path; empty: the way is clear
    std::string_view blocked;                // the first file whose restore would delete them
    i64 blocked_count = 0;                   // how many files named would
};

// What restoring `paths` (literal paths below the work tree, as a Discard
// restores them) from the index would delete that git does not track.
// Files among `named` (the untracked paths the same discard deletes) are
// left out; a repository never is, since a clean would leave it. Blocking:
// git lists the index entries the paths name (for up to `named_max` paths;
// for more, the whole index, to be looked up here), then the work tree on
// their way is looked at.
inline constexpr usize kRestoreNamedMax = 32;
Restore_Check restore_bystanders(const Repo& repo, std::span<const std::string_view> paths,
                                 std::span<const std::string_view> named, std::pmr::memory_resource* mem,
                                 usize named_max = kRestoreNamedMax);

// What a path named by a Discard is as git sees it now, which decides
// between restoring it, deleting it, and neither.
enum class Discard_State : u8 {
    Changed,      // tracked, and its work-tree side differs: a restore puts it back
    Submodule,    // a submodule whose checkout differs: a restore leaves it as it is
    Unchanged,    // tracked, nothing in the work tree to put back
    Unmerged,     // in conflict
    Untracked,    // not tracked: a clean deletes it
    Ignored,      // not tracked and ignored: a clean leaves it
    Not_Tracked,  // gone from the index and the work tree
    Gone,         // not in the work tree, and git says nothing of it
};

struct Discard_Look {
    bool ok = false;  // false: git could not say; `error` says why
    std::string_view error;
    std::pmr::vector<Discard_State> states;  // one a path, in order
};

// Asks git for the status of `paths` (literal, below the work tree; a path
// may name a folder): with up to `named_max` paths only theirs, with more
// the whole work tree's, to be looked up here. A path's own record decides;
// without one, the records below it as a folder do.
Discard_Look discard_look(const Repo& repo, std::span<const std::string_view> paths, std::pmr::memory_resource* mem,
                          usize named_max = kRestoreNamedMax);

// What stands at `path` below the work tree (a trailing "/" is ignored;
// links are not followed).
enum class Worktree_Kind : u8 { None, Folder, Other };
Worktree_Kind worktree_kind(const Repo& repo, std::string_view path);
// Whether the folder at `path` holds a repository of its own.
bool worktree_is_repository(const Repo& repo, std::string_view path);

}  // namespace brenvik
