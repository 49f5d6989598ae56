// Records of the git layer: object ids, the repository a git run sees, and
// the entries that the porcelain parsers fill. Every text field is a view into
// the git output (or file) it was parsed from, which lives in the caller's
// arena; only `Repo` owns its texts, because it is copied into every job.
#pragma once

#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace brenvik {

// A SHA-1 id fills the first 20 bytes and leaves the last 12 zero; a SHA-256
// id fills all 32. All zero means "no id".
struct Object_Id {
    u8 bytes[32] = {};
    bool operator==(const Object_Id&) const = default;
};

struct Parsed_Oid {
    Object_Id id;
    bool ok = false;
};

// Accepts exactly 40 or 64 hex digits of either case; anything else gives the
// zero id and false.
Parsed_Oid parse_oid(std::string_view text);
bool oid_is_zero(const Object_Id& id);
// A SHA-256 id: one of the last 12 bytes is set. A real SHA-256 id with all of
// them zero has a chance of 2^-96, so the 32-byte record needs no length.
bool oid_is_sha256(const Object_Id& id);

// The id as lower-case hex: 64 digits for a SHA-256 id, 40 for a SHA-1 id, so
// an id handed back to git names exactly that object in either kind of
// repository.
struct Oid_Hex {
    char digits[64] = {};
    u8 size = 0;
    std::string_view text() const { return {digits, size}; }
};
Oid_Hex oid_hex(const Object_Id& id);

// One repository as every git run sees it: its git folder and its work tree
// together. `git` empty means "git".
struct Repo {
    std::string root;        // top of the work tree, as git prints it
    std::string git_dir;     // absolute git folder of this work tree
    std::string common_dir;  // absolute git folder shared by all work trees
    std::string git;
    // The absolute folder from which git finds exactly this git folder and
    // work tree, where every run starts ("-C") and what reopens the
    // repository later: `root`, unless the git folder names its work tree
    // elsewhere (core.worktree), whose own discovery would find another
    // repository or none. Empty: `root`.
    std::string run_dir;
};
// Where git runs for the repository, and the path that names it.
inline const std::string& repo_dir(const Repo& repo) { return repo.run_dir.empty() ? repo.root : repo.run_dir; }

// Which environment a git run gets: queries or changes.
enum class Mode : u8 { Read, Write };

// `Applying` is a git am stopped on a patch, which keeps its state where a
// rebase of the apply backend keeps its own.
enum class Repo_State : u8 {
    Clean,
    Merging,
    Rebasing,
    Rebasing_Interactive,
    Cherry_Picking,
    Reverting,
    Bisecting,
    Applying,
};
std::string_view to_text(Repo_State s);

enum class Status_Kind : u8 { Ordinary, Renamed, Unmerged, Untracked, Ignored };
std::string_view to_text(Status_Kind k);

struct Status_Entry {
    Status_Kind kind = Status_Kind::Ordinary;
    u8 x = '.';  // index-side letter
    u8 y = '.';  // work-tree-side letter
    std::string_view path;
    std::string_view orig_path;  // Renamed only
    i64 similarity = 0;          // Renamed only
    bool submodule = false;
    // The record's fields between the letters and the path, as git printed
    // them: submodule state, modes and object ids (and a rename's score).
    // Empty for untracked and ignored files.
    std::string_view fields;
};

enum class Ref_Kind : u8 { Branch, Remote, Tag, Stash, Other };
std::string_view to_text(Ref_Kind k);

// There is one per ref, in two snapshots while a new one is made beside the
// one shown: its small fields sit together, with no padding between them.
struct Ref_Entry {
    std::string_view name;
    std::string_view short_name;
    Ref_Kind kind = Ref_Kind::Other;
    bool gone = false;
    bool is_head = false;
    Object_Id id;
    Object_Id target;  // peeled commit of an annotated tag, else `id`
    std::string_view upstream;
    std::string_view symref;
    i32 ahead = 0;
    i32 behind = 0;
};

struct Stash_Entry {
    i64 index = 0;
    Object_Id id;
    i64 time = 0;
    std::string_view subject;
};

// A remote as its settings name it: git fetches from its first "url" and
// pushes to every "pushurl", else to every "url".
struct Remote_Entry {
    std::string_view name;
    std::string_view fetch_url;  // the first url (else the first push URL)
    std::string_view push_url;   // the first of `push_urls` (else `fetch_url`)
    std::span<const std::string_view> push_urls;
};

struct Unmerged_Entry {
    std::string_view mode;
    Object_Id id;
    i64 stage = 0;  // 1 base, 2 ours, 3 theirs
    std::string_view path;
};

struct Op_Id {
    bool ok = false;  // false: the operation has no such commit, or its file is gone
    Object_Id id;
    // What tells this run from another of its kind started at the same
    // commit: the heads merged; a rebase's onto, branch, original head and
    // plan (the steps done and to do, or its patches); a sequence's original
    // head and every step still to do; a git am's patches. 0: nothing read.
    u64 plan = 0;
    // The step it stands at: the commit being picked, a rebase's step and
    // stopped commit, the patch a git am stopped on (its number and text).
    // 0: nothing read.
    u64 step = 0;
    // A sequence of picks or reverts keeps no list of the steps it did, so
    // its plan changes as it goes on: this is its plan once the step it
    // stands at is done, which tells one that went on from another. 0: not
    // such a sequence.
    u64 plan_next = 0;
};

// What the state files of an operation in progress say.
struct Step_Progress {
    i64 step = 0;
    i64 total = 0;
    bool other_steps = false;
    i64 steps_left = 0;
    Object_Id head_id;
    bool head_ok = false;
    // What tells this operation from another of its kind, and the step it
    // stands at: see load_op_id.
    Op_Id op;
    std::string_view subject;                // own copy in the caller's arena
    std::pmr::vector<std::string_view> conflicts;  // own copies in the caller's arena
    // The message git's own continue would commit the stopped step with,
    // left as it is: "MERGE_MSG" (or a rebase's own message file) without
    // the lines git takes for its comments. Only while "MERGE_MSG" exists.
    std::string_view message;  // own copy in the caller's arena
    bool message_ok = false;
    // When git keeps messages in another encoding than UTF-8: `message` as
    // git wrote it, `message` itself being its text (UTF-8). Empty otherwise.
    std::string_view message_bytes;
};

// Outcome of one change run through git (`_op`).
struct Op_Result {
    bool ok = false;
    std::string_view error;
    std::string_view output;
};

// A branch on a remote as the write and remote operations name it: the
// remote, the branch without the remote, and the ref's object id as hex.
struct Remote_Branch {
    std::string_view remote;
    std::string_view branch;
    std::string_view id;
};

// Local changes git set aside (its autostash) for an operation that is no
// longer in progress, so that git will never put them back by itself: a
// merge's MERGE_AUTOSTASH while no merge is in progress, or a rebase's
// autostash in a rebase folder that git can neither go on with nor abort
// (it has no head-name). Those of an operation in progress are git's, which
// applies them when the operation ends.
struct Orphan_Autostash {
    bool found = false;
    Object_Id id;
    // Where git keeps it, as the user would look for it: "MERGE_AUTOSTASH",
    // "rebase-merge/autostash" or "rebase-apply/autostash" (a literal).
    std::string_view where;
    bool rebase() const { return where.starts_with("rebase"); }
};

struct Pull_Options {
    bool use_rebase = false;
    bool use_autostash = false;
    bool rebase_merges = false;
};

enum class Remote_Kind : u8 { Fetch, Pull, Push };
std::string_view to_text(Remote_Kind k);

// Progress parsed from git's progress lines ("Receiving objects:  45% (9/20)").
struct Progress {
    std::string_view phase;
    i64 percent = -1;
    i64 done = 0;
    i64 total = 0;
};

// One tool of git's `mergetool --tool-help` list.
struct Merge_Tool_Info {
    std::string_view name;
    std::string_view description;
    bool available = false;
};

}  // namespace brenvik
