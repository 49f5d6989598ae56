// Command lines of the write operations, one case per kind. Names and
// revisions come from the user or from git's own output and may start with
// "-"; they go after "--end-of-options" or "--", or are the value of an
// option that takes one ("-c", "-m").
#include "git/op_args.h"

#include "core/arena.h"
#include "core/format.h"

namespace brenvik {
namespace {

constexpr std::string_view kKindNames[] = {
    "Switch",        "Switch_Track",   "Switch_Detach",  "Merge",           "Create_Branch",
    "Delete_Branch", "Rename_Branch",  "Create_Tag",     "Delete_Tag",      "Stash_Push",
    "Stash_Apply",   "Stash_Drop",     "Stage",          "Unstage",         "Discard",
    "Apply_Patch",   "Commit",         "Merge_Continue", "Merge_Abort",     "Rebase_Continue",
    "Rebase_Abort",  "Write_File",     "Remove_File",    "Checkout_Side",   "Cherry_Pick",
    "Revert",        "Reset",          "Rebase",         "Remote_Add",      "Remote_Remove",
    "Remote_Rename", "Remote_Set_Url", "Pull_Config",    "Ignore",          "Cherry_Pick_Continue",
    "Cherry_Pick_Abort", "Revert_Continue", "Revert_Abort", "Bisect_Reset",
};
static_assert(std::size(kKindNames) == kOpKindCount);

// "stash push --include-untracked" cleans the stashed files with git's own
// ":/" pathspec, which literal pathspecs turn into a name that matches
// nothing: the files would stay behind and the stash could not be applied
// again. The command takes no paths of ours, so git's matching is safe.
constexpr std::string_view kOwnPathspecs[] = {"GIT_LITERAL_PATHSPECS=0"};

Op_Args _list(std::pmr::memory_resource* mem, std::initializer_list<std::string_view> args) {
    Op_Args a{.args = Arg_List(args, mem)};
    return a;
}

Op_Args _paths(std::pmr::memory_resource* mem, std::initializer_list<std::string_view> args,
               std::span<const std::string_view> paths) {
    if (paths.empty()) return Op_Args{.args = Arg_List(mem)};
    std::span<const std::string_view> head(args.begin(), args.size());
    return Op_Args{.args = _with_paths(head, paths, mem)};
}

Op_Args _refuse(std::pmr::memory_resource* mem, std::string_view why) {
    return Op_Args{.args = Arg_List(mem), .refused = arena_copy(mem, why)};
}

// reset, cherry-pick and revert of this git read a revision after
// "--end-of-options" as an option when it starts with "-"; no branch, tag
// or object id does, so such a name is refused rather than run.
bool _dash_revision(std::string_view rev) { return rev.starts_with('-'); }

}  // namespace

std::string_view to_text(Op_Kind k) {
    u8 i = static_cast<u8>(k);
    return i < kOpKindCount ? kKindNames[i] : std::string_view("Unknown");
}

bool reset_mode_ok(std::string_view mode) {
    return mode == "--soft" || mode == "--mixed" || mode == "--hard" || mode == "--keep" || mode == "--merge";
}

bool stopped_on_conflicts(const Op_Result& result) {
    if (result.ok) return false;
    std::string_view out = result.output;
    return out.starts_with("CONFLICT (") || out.find("\nCONFLICT (") != std::string_view::npos;
}

Op_Args op_args(Op_Kind kind, const Op_Fields& f, std::pmr::memory_resource* mem) {
    switch (kind) {
        case Op_Kind::Switch: return _list(mem, {"switch", "--no-guess", "--end-of-options", f.target});
        case Op_Kind::Switch_Track:
            return _list(mem, {"switch", "-c", f.target, "--track", "--end-of-options", f.arg});
        case Op_Kind::Switch_Detach: return _list(mem, {"switch", "--detach", "--end-of-options", f.target});
        case Op_Kind::Merge: return _list(mem, {"merge", "--no-edit", "--end-of-options", f.target});
        case Op_Kind::Create_Branch: {
            // An empty start point would reach git as an empty revision and
            // fail; without it the branch starts at HEAD.
            Op_Args a = f.flag ? _list(mem, {"switch", "-c", f.target, "--end-of-options"})
                               : _list(mem, {"branch", "--end-of-options", f.target});
            if (!f.arg.empty()) a.args.push_back(f.arg);
            return a;
        }
        case Op_Kind::Delete_Branch:
            return _list(mem, {"branch", f.flag ? "-D" : "-d", "--end-of-options", f.target});
        case Op_Kind::Rename_Branch: return _list(mem, {"branch", "-m", "--end-of-options", f.target, f.arg});
        case Op_Kind::Create_Tag:
            if (!f.message.empty()) {
                Op_Args a = _list(mem, {"tag", "-a", "--cleanup=whitespace", "-F", "-", "--", f.target, f.arg});
                a.stdin = f.message;
                return a;
            }
            return _list(mem, {"tag", "--no-sign", "--", f.target, f.arg});
        case Op_Kind::Delete_Tag: return _list(mem, {"tag", "-d", "--end-of-options", f.target});
        case Op_Kind::Stash_Push: {
            Op_Args a = _list(mem, {"stash", "push"});
            if (f.flag) a.args.push_back("--include-untracked");
            if (!f.target.empty()) a.args.insert(a.args.end(), {"-m", f.target});
            a.env = kOwnPathspecs;
            return a;
        }
        case Op_Kind::Stash_Apply:
            return _list(mem, {"stash", f.flag ? "pop" : "apply", "--index", _stash_ref(f.stash_index, mem)});
        case Op_Kind::Stash_Drop: return _list(mem, {"stash", "drop", _stash_ref(f.stash_index, mem)});
        case Op_Kind::Stage: return _paths(mem, {"add", "-A"}, f.paths);
        case Op_Kind::Unstage:
            return f.flag ? _paths(mem, {"rm", "--cached", "-r", "-q"}, f.paths)
                          : _paths(mem, {"restore", "--staged"}, f.paths);
        case Op_Kind::Discard: return _paths(mem, {"restore", "--worktree"}, f.paths);
        case Op_Kind::Apply_Patch: {
            Op_Args a = _list(mem, {"apply", "--recount", "--whitespace=nowarn"});
            if (f.flag) a.args.push_back("--cached");
            if (f.flag2) a.args.push_back("--reverse");
            a.args.push_back("-");
            a.stdin = f.data;
            return a;
        }
        case Op_Kind::Commit: {
            Op_Args a = f.flag ? _list(mem, {"commit", "--amend", "-F", "-"}) : _list(mem, {"commit", "-F", "-"});
            a.stdin = f.data;
            return a;
        }
        case Op_Kind::Merge_Continue: return _list(mem, {"merge", "--continue"});
        case Op_Kind::Merge_Abort: return _list(mem, {"merge", "--abort"});
        case Op_Kind::Rebase_Continue: return _list(mem, {"-c", "core.editor=true", "rebase", "--continue"});
        case Op_Kind::Rebase_Abort: return _list(mem, {"rebase", "--abort"});
        case Op_Kind::Remove_File: return _list(mem, {"rm", "-q", "--", f.target});
        case Op_Kind::Checkout_Side:
            return _list(mem, {"--literal-pathspecs", "checkout", f.flag ? "--theirs" : "--ours", "--", f.target});
        case Op_Kind::Cherry_Pick:
            if (_dash_revision(f.target)) return _refuse(mem, format("%s is not a valid revision", f.target));
            return _list(mem, {"cherry-pick", "--end-of-options", f.target});
        case Op_Kind::Revert:
            if (_dash_revision(f.target)) return _refuse(mem, format("%s is not a valid revision", f.target));
            return _list(mem, {"revert", "--no-edit", "--end-of-options", f.target});
        case Op_Kind::Reset:
            // Only a mode may stand before the revision; anything else could
            // be any option of reset.
            if (!reset_mode_ok(f.arg)) return _refuse(mem, format("unknown reset mode %s", f.arg));
            if (_dash_revision(f.target)) return _refuse(mem, format("%s is not a valid revision", f.target));
            // This git refuses "--end-of-options" after reset's options; the
            // revision cannot start with "-" (above), and "--" keeps a file
            // of the same name from being taken for it.
            return _list(mem, {"reset", f.arg, f.target, "--"});
        case Op_Kind::Rebase: {
            Op_Args a = _list(mem, {"rebase"});
            if (f.flag) a.args.push_back("--autostash");
            a.args.insert(a.args.end(), {"--end-of-options", f.target});
            if (!f.arg.empty()) a.args.push_back(f.arg);
            return a;
        }
        case Op_Kind::Remote_Add: return _list(mem, {"remote", "add", "--", f.target, f.arg});
        case Op_Kind::Remote_Remove: return _list(mem, {"remote", "remove", "--", f.target});
        case Op_Kind::Remote_Rename: return _list(mem, {"remote", "rename", "--", f.target, f.arg});
        case Op_Kind::Remote_Set_Url: return _list(mem, {"remote", "set-url", "--", f.target, f.arg});
        case Op_Kind::Cherry_Pick_Continue: return _list(mem, {"cherry-pick", "--continue"});
        case Op_Kind::Cherry_Pick_Abort: return _list(mem, {"cherry-pick", "--abort"});
        case Op_Kind::Revert_Continue: return _list(mem, {"revert", "--continue"});
        case Op_Kind::Revert_Abort: return _list(mem, {"revert", "--abort"});
        case Op_Kind::Bisect_Reset: return _list(mem, {"bisect", "reset"});
        case Op_Kind::Write_File:
        case Op_Kind::Pull_Config:
        case Op_Kind::Ignore: break;
    }
    return Op_Args{.args = Arg_List(mem)};
}

Op_Args op_second_args(Op_Kind kind, const Op_Fields& f, std::pmr::memory_resource* mem) {
    if (kind == Op_Kind::Discard) return _paths(mem, {"clean", "-f", "-q"}, f.extra_paths);
    if (kind == Op_Kind::Checkout_Side) return _list(mem, {"--literal-pathspecs", "add", "--", f.target});
    return Op_Args{.args = Arg_List(mem)};
}

std::optional<Op_Kind> op_continue_kind(Repo_State state) {
    switch (state) {
        case Repo_State::Merging: return Op_Kind::Merge_Continue;
        case Repo_State::Rebasing:
        case Repo_State::Rebasing_Interactive: return Op_Kind::Rebase_Continue;
        case Repo_State::Cherry_Picking: return Op_Kind::Cherry_Pick_Continue;
        case Repo_State::Reverting: return Op_Kind::Revert_Continue;
        case Repo_State::Clean:
        case Repo_State::Bisecting: break;
    }
    return std::nullopt;
}

std::optional<Op_Kind> op_abort_kind(Repo_State state) {
    switch (state) {
        case Repo_State::Merging: return Op_Kind::Merge_Abort;
        case Repo_State::Rebasing:
        case Repo_State::Rebasing_Interactive: return Op_Kind::Rebase_Abort;
        case Repo_State::Cherry_Picking: return Op_Kind::Cherry_Pick_Abort;
        case Repo_State::Reverting: return Op_Kind::Revert_Abort;
        case Repo_State::Bisecting: return Op_Kind::Bisect_Reset;
        case Repo_State::Clean: break;
    }
    return std::nullopt;
}

}  // namespace brenvik
