// The git command lines of the write operations: which kinds there are and
// what each one hands to git after the fixed prefix. User-given names follow
// "--end-of-options" (or "--"); where this git would still read a leading
// "-" as an option, the name is refused instead of run. A path names exactly
// its file: it follows "--" with ":(literal)", or goes in a list on standard
// input, so no number of paths makes a command line too long.
#pragma once

#include <memory_resource>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "git/cmd.h"
#include "git/types.h"

namespace brenvik {

// Values 0 to 33 are fixed; the continue and abort kinds of cherry-pick,
// revert and bisect follow them, then git am's continue, skip and abort, then
// the others.
enum class Op_Kind : u8 {
    Switch,
    Switch_Track,
    Switch_Detach,
    Merge,
    Create_Branch,
    Delete_Branch,
    Rename_Branch,
    Create_Tag,
    Delete_Tag,
    Stash_Push,
    Stash_Apply,
    Stash_Drop,
    Stage,
    Unstage,
    Discard,
    Apply_Patch,
    Commit,
    Merge_Continue,
    Merge_Abort,
    Rebase_Continue,
    Rebase_Abort,
    Write_File,
    Remove_File,
    Checkout_Side,
    Cherry_Pick,
    Revert,
    Reset,
    Rebase,
    Remote_Add,
    Remote_Remove,
    Remote_Rename,
    Remote_Set_Url,
    Pull_Config,
    Ignore,
    Cherry_Pick_Continue,
    Cherry_Pick_Abort,
    Revert_Continue,
    Revert_Abort,
    Bisect_Reset,
    Am_Continue,
    Am_Skip,
    Am_Abort,
    // Puts back the changes git set aside and will not put back itself
    // (Orphan_Autostash): its steps are the write operation's own.
    Autostash_Apply,
};
inline constexpr u8 kOpKindCount = static_cast<u8>(Op_Kind::Autostash_Apply) + 1;
std::string_view to_text(Op_Kind k);

// The operation's fields that its git commands are made of (views into the
// caller's memory).
struct Op_Fields {
    std::string_view target;
    std::string_view arg;
    std::string_view message;
    std::span<const std::string_view> paths;
    std::span<const std::string_view> extra_paths;
    std::string_view data;
    i64 stash_index = 0;
    bool flag = false;
    bool flag2 = false;
};

// One git command: the arguments after the prefix and its standard input.
// Empty `args` with empty `refused`: this step runs no git. `refused` set:
// the fields cannot become a safe command and nothing may run.
struct Op_Args {
    Arg_List args;
    std::optional<std::string_view> stdin;
    std::string_view refused;
};

// The command of a kind that runs one, or the first command of Discard
// (restore), Checkout_Side (checkout) and Unstage with a HEAD (the staged
// changes, for `unstage_index_args`). Write_File, Pull_Config and Ignore
// run no command of their own here; Stage, Unstage and a Discard restore
// with no paths run nothing, because git would take an empty path list as
// the whole work tree.
Op_Args op_args(Op_Kind kind, const Op_Fields& f, std::pmr::memory_resource* mem);

// The second command of Checkout_Side (the add).
Op_Args op_second_args(Op_Kind kind, const Op_Fields& f, std::pmr::memory_resource* mem);

// `args`, "--", then `paths` as literal pathspecs, for a command that reads
// no path list: the paths, in their order, are cut into command lines of at
// most `line_bytes` (0: a size far below what a process may be given); a
// path longer than that has a line to itself. No paths: no lines.
std::pmr::vector<Arg_List> path_arg_lines(std::span<const std::string_view> args,
                                          std::span<const std::string_view> paths, std::pmr::memory_resource* mem,
                                          usize line_bytes = 0);

// The clean of a Discard's untracked paths, cut into lines as above.
std::pmr::vector<Op_Args> op_clean_args(std::span<const std::string_view> paths, std::pmr::memory_resource* mem,
                                        usize line_bytes = 0);

// The second step of Unstage with a HEAD: from the staged changes that its
// first command listed, the index entries HEAD has for `paths` (or their
// removal, for paths HEAD does not hold), read by "update-index
// --index-info". Empty args when none of the paths has a staged change.
Op_Args unstage_index_args(std::string_view staged_changes, std::span<const std::string_view> paths,
                           std::pmr::memory_resource* mem);

// The kinds that continue, skip a step of, or abort the operation a
// repository is in. There is no continue for a bisect, only git am has a
// skip here, and there is nothing to continue or abort when clean.
std::optional<Op_Kind> op_continue_kind(Repo_State state);
std::optional<Op_Kind> op_skip_kind(Repo_State state);
std::optional<Op_Kind> op_abort_kind(Repo_State state);

// Whether a reset mode is one of "--soft", "--mixed", "--hard", "--keep",
// "--merge".
bool reset_mode_ok(std::string_view mode);

// Whether a failed run stopped on conflicts: git says "CONFLICT (" on its
// standard output (merge, cherry-pick, revert, stash apply).
bool stopped_on_conflicts(const Op_Result& result);

}  // namespace brenvik
