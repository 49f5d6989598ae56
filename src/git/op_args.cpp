// Command lines of the write operations, one case per kind. Names and
// revisions come from the user or from git's own output and may start with
// "-"; they go after "--end-of-options" or "--", or are the value of an
// option that takes one ("-c", "-m"). Paths are literal pathspecs after
// "--", or lists on standard input: pathspecs with ":(literal)" where a
// command reads them so, plain names where it reads paths.
#include "git/op_args.h"

#include <unordered_set>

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
    "Cherry_Pick_Abort", "Revert_Continue", "Revert_Abort", "Bisect_Reset", "Am_Continue",
    "Am_Skip",       "Am_Abort",       "Autostash_Apply",
};
static_assert(std::size(kKindNames) == kOpKindCount);

// Paths for a command that reads no path list (the untracked files of a
// Discard go to "clean") are cut into command lines of at most this many
// bytes (names, magic, ends and pointers), far below what one process may be
// given.
constexpr usize kPathLineBytes = 128 * 1024;

Op_Args _list(std::pmr::memory_resource* mem, std::initializer_list<std::string_view> args) {
    Op_Args a{.args = Arg_List(args, mem)};
    return a;
}

// The names as update-index reads them from standard input: each ended by
// a NUL, no magic (it reads paths, not pathspecs). Status lists a nested
// repository as its folder with a "/", which update-index does not take.
std::string_view _name_list(std::span<const std::string_view> paths, std::pmr::memory_resource* mem) {
    std::pmr::string list(mem);
    usize size = 0;
    for (std::string_view p : paths) size += p.size() + 1;
    list.reserve(size);
    for (std::string_view p : paths) {
        if (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
        list.append(p).push_back('\0');
    }
    return arena_copy(mem, list);
}

// A command that reads its pathspecs from standard input; nothing to run
// without paths, because git would take an empty list as the whole tree.
Op_Args _pathspecs(std::pmr::memory_resource* mem, std::initializer_list<std::string_view> args,
                   std::span<const std::string_view> paths) {
    if (paths.empty()) return Op_Args{.args = Arg_List(mem)};
    Op_Args a = _list(mem, args);
    a.args.insert(a.args.end(), std::begin(kPathspecsFromStdin), std::end(kPathspecsFromStdin));
    a.stdin = pathspec_list(paths, mem);
    return a;
}

// A command that reads plain paths from standard input; likewise nothing
// without paths.
Op_Args _names(std::pmr::memory_resource* mem, std::initializer_list<std::string_view> args,
               std::span<const std::string_view> paths) {
    if (paths.empty()) return Op_Args{.args = Arg_List(mem)};
    Op_Args a = _list(mem, args);
    a.stdin = _name_list(paths, mem);
    return a;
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
        case Op_Kind::Switch:
            // git switch reads "-" as the branch checked out before, in every
            // form it takes a branch in ("--", "--end-of-options"), and takes
            // no full ref name: such a branch cannot be switched to by name.
            if (f.target == "-")
                return _refuse(mem, "Not switched: git reads a branch named \"-\" as the branch checked out before. "
                                    "Rename the branch to switch to it.");
            return _list(mem, {"switch", "--no-guess", "--end-of-options", f.target});
        case Op_Kind::Switch_Track:
            return _list(mem, {"switch", "-c", f.target, "--track", "--end-of-options", f.arg});
        case Op_Kind::Switch_Detach: return _list(mem, {"switch", "--detach", "--end-of-options", f.target});
        case Op_Kind::Merge:
            // With a message of the caller's, which already holds whatever
            // log the user's configuration asks for: git would add its own.
            if (!f.message.empty())
                return _list(mem, {"merge", "--no-edit", "--no-log", "-m", f.message, "--end-of-options", f.target});
            return _list(mem, {"merge", "--no-edit", "--end-of-options", f.target});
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
            return a;
        }
        case Op_Kind::Stash_Apply:
            return _list(mem, {"stash", f.flag ? "pop" : "apply", "--index", _stash_ref(f.stash_index, mem)});
        case Op_Kind::Stash_Drop: return _list(mem, {"stash", "drop", _stash_ref(f.stash_index, mem)});
        // "add -A" and "restore --staged" match every pathspec against every
        // file they look at, so a hundred thousand of them take minutes;
        // update-index takes each name from standard input in turn. --add
        // takes new files, --remove files gone from the work tree, --replace
        // a file that became a folder or the other way round, as "add -A".
        case Op_Kind::Stage:
            return _names(mem, {"update-index", "--add", "--remove", "--replace", "-z", "--stdin"}, f.paths);
        case Op_Kind::Unstage:
            // Without a HEAD, unstaging drops the entries; with one, it puts
            // back HEAD's entries for the paths (`unstage_index_args`), and
            // this first step lists the staged changes they are taken from.
            if (f.flag) return _names(mem, {"update-index", "--force-remove", "-z", "--stdin"}, f.paths);
            if (f.paths.empty()) return Op_Args{.args = Arg_List(mem)};
            return _list(mem, {"diff-index", "--cached", "-z", "--no-renames", "--no-abbrev",
                               "--ignore-submodules=none", "HEAD", "--"});
        case Op_Kind::Discard: return _pathspecs(mem, {"restore", "--worktree"}, f.paths);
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
        case Op_Kind::Rebase_Continue:
            // With a message of the step's (written to the rebase's message
            // file, cleaned as Commit cleans its own): the commit git makes
            // for the step keeps it as it stands, lines starting with "#"
            // included, and adds no comments of its own for an editor.
            if (!f.data.empty())
                return _list(mem, {"-c", "core.editor=true", "-c", "commit.cleanup=verbatim", "-c",
                                   "commit.status=false", "rebase", "--continue"});
            return _list(mem, {"-c", "core.editor=true", "rebase", "--continue"});
        case Op_Kind::Rebase_Abort: return _list(mem, {"rebase", "--abort"});
        case Op_Kind::Remove_File: return _list(mem, {"rm", "-q", "--", literal_pathspec(f.target, mem)});
        case Op_Kind::Checkout_Side:
            return _list(mem, {"checkout", f.flag ? "--theirs" : "--ours", "--", literal_pathspec(f.target, mem)});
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
            // The branch rebased is a short name: git looks it up among the
            // branches first, and takes a full name for a commit to detach at.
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
        case Op_Kind::Am_Continue: return _list(mem, {"am", "--continue"});
        case Op_Kind::Am_Skip: return _list(mem, {"am", "--skip"});
        case Op_Kind::Am_Abort: return _list(mem, {"am", "--abort"});
        case Op_Kind::Write_File:
        case Op_Kind::Pull_Config:
        case Op_Kind::Ignore:
        case Op_Kind::Autostash_Apply: break;
    }
    return Op_Args{.args = Arg_List(mem)};
}

Op_Args op_second_args(Op_Kind kind, const Op_Fields& f, std::pmr::memory_resource* mem) {
    if (kind == Op_Kind::Checkout_Side) return _list(mem, {"add", "--", literal_pathspec(f.target, mem)});
    return Op_Args{.args = Arg_List(mem)};
}

std::pmr::vector<Arg_List> path_arg_lines(std::span<const std::string_view> args,
                                          std::span<const std::string_view> paths, std::pmr::memory_resource* mem,
                                          usize line_bytes) {
    if (line_bytes == 0) line_bytes = kPathLineBytes;
    auto size = [](std::string_view path) { return kLiteralMagic.size() + path.size() + 1 + sizeof(char*); };
    std::pmr::vector<Arg_List> lines(mem);
    usize start = 0;
    while (start < paths.size()) {
        usize end = start, bytes = 0;
        // At least one path a line, however long it is.
        do {
            bytes += size(paths[end]);
            ++end;
        } while (end < paths.size() && bytes + size(paths[end]) <= line_bytes);
        lines.push_back(_with_paths(args, paths.subspan(start, end - start), mem));
        start = end;
    }
    return lines;
}

std::pmr::vector<Op_Args> op_clean_args(std::span<const std::string_view> paths, std::pmr::memory_resource* mem,
                                        usize line_bytes) {
    static constexpr std::string_view kClean[] = {"clean", "-f", "-q"};
    std::pmr::vector<Op_Args> lines(mem);
    for (Arg_List& line : path_arg_lines(kClean, paths, mem, line_bytes))
        lines.push_back(Op_Args{.args = std::move(line)});
    return lines;
}

Op_Args unstage_index_args(std::string_view staged_changes, std::span<const std::string_view> paths,
                           std::pmr::memory_resource* mem) {
    std::unordered_set<std::string_view> wanted(paths.begin(), paths.end());
    std::pmr::string info(mem);
    std::string_view rest = staged_changes;
    // Records of "diff-index -z": ":<mode> <mode> <id> <id> <status>", NUL,
    // the path, NUL.
    while (!rest.empty()) {
        usize end = rest.find('\0');
        if (end == std::string_view::npos) break;
        std::string_view head = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        end = rest.find('\0');
        std::string_view path = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!head.starts_with(':') || !wanted.contains(path)) continue;
        std::string_view fields[5];
        std::string_view h = head.substr(1);
        for (std::string_view& field : fields) {
            usize sp = h.find(' ');
            field = h.substr(0, sp);
            h = sp == std::string_view::npos ? std::string_view() : h.substr(sp + 1);
        }
        const std::string_view mode = fields[0], id = fields[2], status = fields[4];
        // An unmerged path has no staged change to take back.
        if (status.empty() || status[0] == 'U' || id.empty()) continue;
        if (mode == "000000") {
            // Not in HEAD: mode 0 takes the entry out of the index.
            info.append("0 ").append(id.size(), '0');
        } else {
            info.append(mode).push_back(' ');
            info.append(id);
        }
        info.push_back('\t');
        info.append(path).push_back('\0');
    }
    if (info.empty()) return Op_Args{.args = Arg_List(mem)};
    Op_Args a = _list(mem, {"update-index", "-z", "--index-info"});
    a.stdin = arena_copy(mem, info);
    return a;
}

std::optional<Op_Kind> op_continue_kind(Repo_State state) {
    switch (state) {
        case Repo_State::Merging: return Op_Kind::Merge_Continue;
        case Repo_State::Rebasing:
        case Repo_State::Rebasing_Interactive: return Op_Kind::Rebase_Continue;
        case Repo_State::Cherry_Picking: return Op_Kind::Cherry_Pick_Continue;
        case Repo_State::Reverting: return Op_Kind::Revert_Continue;
        case Repo_State::Applying: return Op_Kind::Am_Continue;
        case Repo_State::Clean:
        case Repo_State::Bisecting: break;
    }
    return std::nullopt;
}

std::optional<Op_Kind> op_skip_kind(Repo_State state) {
    if (state == Repo_State::Applying) return Op_Kind::Am_Skip;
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
        case Repo_State::Applying: return Op_Kind::Am_Abort;
        case Repo_State::Clean: break;
    }
    return std::nullopt;
}

}  // namespace brenvik
