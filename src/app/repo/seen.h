// What the user saw of a repository when they chose an operation: the
// checked-out branch with its commit, and the refs a menu entry or dialog
// named with the ids they held. A menu or dialog takes it when it opens
// (`Seen`, owned, UI thread) and names what it shows from it; the operation
// carries a view of it (`Op_Expect`), and its work asks git, just before
// running, whether it all still holds, and refuses naming what moved. So a
// confirmation never acts on another branch or commit than it showed.
#pragma once

#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"
#include "git/types.h"

namespace brenvik {

struct Status_Snapshot;

struct Seen_Ref {
    std::string name;  // full name, "refs/heads/main"
    Object_Id id;      // what it held (a tag's own object, not peeled)
};

struct Seen {
    bool head = false;   // HEAD was taken: `branch` and `head_id` say how it stood
    std::string branch;  // the checked-out branch's short name; empty: detached
    Object_Id head_id;   // its commit; zero while it has none
    std::vector<Seen_Ref> refs;
    // The operation in progress was taken: which kind, what tells it from
    // another of its kind and the step it stood at (load_op_id).
    bool op = false;
    Repo_State op_state = Repo_State::Clean;
    Op_Id op_run;
    i64 op_step_number = 0;  // as a question names the step: "patch 1 of 3"
    i64 op_step_total = 0;
};

// Takes HEAD as the snapshot shows it.
void seen_head(Seen& seen, const Status_Snapshot& snapshot);
// Takes the operation in progress as the snapshot shows it, with HEAD.
void seen_op(Seen& seen, const Status_Snapshot& snapshot);
// The operation as a question or a refusal names it: "merge", "rebase",
// "cherry-pick", "revert", "bisect", "git am session"; empty when clean.
std::string_view op_noun(Repo_State state);
// Takes the ref of this full name as the snapshot shows it (replacing an
// earlier take of it); false, and nothing taken, when the snapshot has none.
bool seen_ref(Seen& seen, const Status_Snapshot& snapshot, std::string_view name);
// Takes the ref a revision names: a full ref name itself, a short one in
// git's order (tag, branch, remote branch); nothing for a full commit id,
// HEAD for an empty revision.
void seen_rev(Seen& seen, const Status_Snapshot& snapshot, std::string_view rev);
// The earlier take of a ref; null when it was not taken.
const Seen_Ref* seen_find(const Seen& seen, std::string_view name);
// Lays what `earlier` took over `seen`: its HEAD where `seen` names HEAD
// too, and each of its refs. A menu's take, handed to the dialog it opens.
void seen_take(Seen& seen, const Seen& earlier);
// What moved as far as the snapshot knows: the refusal text, empty when all
// still holds. The work asks git itself; this only refuses early.
std::string seen_moved(const Seen& seen, const Status_Snapshot& snapshot);

// ---- what an operation carries ----------------------------------------------------

struct Expect_Ref {
    std::string_view name;
    Object_Id id;
};

// What stands at a path of the work tree; links are not followed.
enum class Path_Kind : u8 { None, File, Folder, Link };
std::string_view to_text(Path_Kind kind);
// Blocking, one lstat: what stands at `path` below `root` (a trailing "/"
// is ignored).
Path_Kind path_kind(std::string_view root, std::string_view path);

// A path as the question showed it: what stood there.
struct Expect_Path {
    std::string_view path;
    Path_Kind kind = Path_Kind::None;
};

// Where an expectation comes from. A write that names nothing of the
// repository that could move under it (a hunk's patch carries its own
// context, a stage takes the file as it is, as git add does) says so with
// Nothing, rather than leaving its expectation out.
enum class Expect_Basis : u8 {
    Nothing,
    Shown,  // the fields say what the question or view showed
};

// Which part of an expectation no longer held.
enum class Expect_Moved : u8 {
    None,
    Unreadable,  // git could not say
    Operation,   // another operation, or another run of the same kind
    Step,        // the same run, at another step (another patch of a git am)
    Head,
    Ref,
    Stash,
    Autostash,
    Conflict_Resolved,  // the conflict shown is no longer in the index
    Conflict_Other,     // the path is in another conflict now
    Path,               // something else stands at a path than was shown
};

// What an operation expects of the repository. It has no default: every
// write states it (seen_expect, the expect_* makers) or says that it expects
// nothing (expect_nothing), so no write is queued with a check forgotten.
struct Op_Expect {
    Op_Expect() = delete;
    explicit constexpr Op_Expect(Expect_Basis from) : basis(from) {}

    Expect_Basis basis;
    bool head = false;  // HEAD must still be on `branch` (empty: detached) at `head_id`
    std::string_view branch;
    Object_Id head_id;
    std::span<const Expect_Ref> refs;  // each still at its id
    // The operation in progress must still be this one (Seen's fields), at
    // the same step when `op_run.step` is not 0.
    bool op = false;
    Repo_State op_state = Repo_State::Clean;
    Op_Id op_run;
    // stash@{stash_index} must still be the stash with this id.
    bool stash = false;
    i64 stash_index = 0;
    Object_Id stash_id;
    // The changes git set aside and left must still be these.
    bool autostash = false;
    Object_Id autostash_id;
    // The index must still hold this conflict of `conflict_path`
    // (conflict_stages_print at load).
    bool conflict = false;
    std::string_view conflict_path;
    u64 conflict_stages = 0;
    // Each path must still be what stood there.
    std::span<const Expect_Path> paths;
};

// A write that expects nothing of the repository.
Op_Expect expect_nothing();
// The view of `seen` an operation carries, its texts in `mem`; without
// `with_head` only the refs (and the operation with HEAD, when taken) are
// checked.
Op_Expect seen_expect(const Seen& seen, bool with_head, std::pmr::memory_resource* mem);
// stash@{index} still the stash with `id`.
Op_Expect expect_stash(i64 index, const Object_Id& id);
// The changes git set aside, still those with `id`.
Op_Expect expect_autostash(const Object_Id& id);
// The conflict of `path` the resolver loaded (its stages' print; 0: none).
// The path is a view: run_op copies it.
Op_Expect expect_conflict(std::string_view path, u64 stages);
// A copy of `expect` whose texts live in `mem`.
Op_Expect expect_clone(const Op_Expect& expect, std::pmr::memory_resource* mem);

// One conflict of one path: the mode and id of its base, ours and theirs
// stages, as a fingerprint; 0 when `entries` hold no stage of the path. Two
// merges that leave a file in conflict differ in it unless their three
// versions are the same.
u64 conflict_stages_print(std::span<const Unmerged_Entry> entries, std::string_view path);

struct Expect_Check {
    Expect_Moved moved = Expect_Moved::None;
    std::string_view refusal;  // in the caller's `mem`; empty when all holds
};
// Worker: asks git whether everything still holds. The refusal names what
// moved ("HEAD is now on dev, not main: nothing was done").
Expect_Check expect_check(const Repo& repo, const Op_Expect& expect, std::pmr::memory_resource* mem,
                          std::pmr::memory_resource* temp);

}  // namespace brenvik
