// Write operations: the submit that copies an `Op` into a Write job, the work
// that turns it into git commands (or a file write) on the Write worker, and
// the completion that reports it on the UI thread. The command lines
// themselves come from git/op_args; what is sequenced here is the steps
// around them: checks before a command, two-step kinds, and what a failure
// means (conflicts, a stopped rebase).
#include "app/repo/ops.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "app/app.h"
#include "app/repo/jobs.h"
#include "app/repo/refresh.h"
#include "app/tab.h"
#include "app/toast.h"
#include "app/workspace.h"
#include "core/arena.h"
#include "core/format.h"
#include "core/utf8.h"
#include "git/cmd.h"
#include "git/discard_check.h"
#include "git/ignore.h"
#include "git/parse_refs.h"
#include "git/parse_status.h"
#include "git/scan.h"
#include "git/tree_files.h"

namespace brenvik {

// The copy lives in a job's arena, which never runs destructors.
static_assert(std::is_trivially_destructible_v<Op>);

namespace {

constexpr std::string_view kAutostashMarker = "Applying autostash resulted in conflicts";
constexpr std::string_view kAutostashText = "Your local changes conflict. A copy stays in the stash.";
constexpr std::string_view kRebaseStopped = "Rebase stopped on conflicts — resolve them in Local Changes";
constexpr f64 kToastSeconds = 4;
// A write submitted behind one that has run this long says what it waits
// for, and the header shows one that runs this long; quicker writes (a
// stage behind a stage) pass without a word.
constexpr i64 kWaitNoticeMs = 250;

// An operation submitted and not completed (UI thread): its serial is its
// job's id, which tells where it is and ends it.
struct Pending_Op {
    i64 serial = 0;
    i64 owner = 0;
    Op_Kind kind = Op_Kind::Switch;
};
std::vector<Pending_Op> g_pending;
i64 g_wait_notice_ms = kWaitNoticeMs;  // UI thread

constexpr std::string_view kOpLabels[] = {
    "Switch branch",   "Switch branch",  "Detach HEAD",     "Merge",          "Create branch",
    "Delete branch",   "Rename branch",  "Create tag",      "Delete tag",     "Stash",
    "Apply stash",     "Drop stash",     "Stage",           "Unstage",        "Discard",
    "Apply patch",     "Commit",         "Continue merge",  "Abort merge",    "Continue rebase",
    "Abort rebase",    "Save file",      "Remove file",     "Take side",      "Cherry-pick",
    "Revert",          "Reset",          "Rebase",          "Add remote",     "Remove remote",
    "Rename remote",   "Change remote address", "Pull settings", "Ignore",   "Continue cherry-pick",
    "Abort cherry-pick", "Continue revert", "Abort revert", "End bisect",     "Continue git am",
    "Skip patch",      "Abort git am",   "Apply set-aside changes",
};
static_assert(std::size(kOpLabels) == kOpKindCount);

Op_Result _failed(std::pmr::memory_resource* mem, std::string_view error) {
    return Op_Result{.ok = false, .error = arena_copy(mem, error)};
}

Op_Fields _fields(const Op& op) {
    return Op_Fields{.target = op.target,
                     .arg = op.arg,
                     .message = op.message,
                     .paths = op.paths,
                     .extra_paths = op.extra_paths,
                     .data = op.data,
                     .stash_index = op.stash_index,
                     .flag = op.flag,
                     .flag2 = op.flag2};
}

// One step: refused fields run nothing and fail; an empty command runs
// nothing and succeeds.
Op_Result _run(const Repo& repo, const Op_Args& a, std::pmr::memory_resource* mem) {
    if (!a.refused.empty()) return Op_Result{.ok = false, .error = a.refused};
    if (a.args.empty()) return Op_Result{.ok = true};
    return _op(repo, a.args, Git_Run_Options{.stdin = a.stdin}, mem);
}

// Unstaging: without a commit at HEAD the paths' entries are dropped; with
// one, the staged changes are listed and HEAD's entries for the paths among
// them go back into the index. Which of the two is asked of git now, not of
// the caller's snapshot: a commit made in a terminal since would turn the
// dropping into a staged deletion of what that commit holds.
Op_Result _unstage(const Repo& repo, Op_Fields f, std::pmr::memory_resource* mem, std::pmr::memory_resource* temp) {
    if (f.paths.empty()) return Op_Result{.ok = true};
    const std::string_view head[] = {"rev-parse", "--verify", "--quiet", "HEAD"};
    Process_Result has_head = git_run(repo, Mode::Read, head, temp);
    // "--verify --quiet" answers a HEAD without a commit with exit code 1.
    if (!has_head.ok && !(has_head.started && has_head.exit_code == 1))
        return Op_Result{.ok = false, .error = error_text(has_head, mem)};
    f.flag = !has_head.ok;
    Op_Args list = op_args(Op_Kind::Unstage, f, mem);
    if (f.flag || list.args.empty()) return _run(repo, list, mem);
    // Only standard output is read: a warning on standard error is no record.
    Process_Result run = git_run(repo, Mode::Read, list.args, mem);
    if (!run.ok) return Op_Result{.ok = false, .error = error_text(run, mem), .output = run.stderr};
    return _run(repo, unstage_index_args(run.stdout, f.paths, mem), mem);
}

// A few names of a list for a message: "a, b, c and 4 more".
template <class T, class Name>
std::string _some(std::span<const T> items, Name name) {
    constexpr usize kShown = 3;
    std::string out;
    for (usize i = 0; i < items.size() && i < kShown; ++i) {
        if (i > 0) out += ", ";
        out += name(items[i]);
    }
    if (items.size() > kShown) out += format(" and %d more", i64(items.size() - kShown));
    return out;
}

std::string _bystander_name(const Bystander& b) {
    return b.repository ? format("%s (a git repository)", b.path) : std::string(b.path);
}

// Restores the tracked paths of a Discard from the index, unless that would
// delete files git does not track (standing where a restored file or its
// folder belongs); then nothing changes and the error names them. The look
// is taken here, just before the restore, at the work tree as it is.
Op_Result _restore(const Repo& repo, const Op_Fields& f, std::pmr::memory_resource* mem,
                   std::pmr::memory_resource* temp) {
    if (f.paths.empty()) return Op_Result{.ok = true};
    Restore_Check check = restore_bystanders(repo, f.paths, f.extra_paths, temp);
    if (!check.ok) return _failed(mem, check.error);
    if (!check.bystanders.empty()) {
        std::string blocked(check.blocked);
        if (check.blocked_count > 1) blocked += format(" and %d more", check.blocked_count - 1);
        std::span<const Bystander> in_way = check.bystanders;
        return _failed(mem, format("Not discarded: restoring %s would delete %s, which git does not track", blocked,
                                   _some(in_way, _bystander_name)));
    }
    return _run(repo, op_args(Op_Kind::Discard, f, mem), mem);
}

// What stands at each path, to tell afterwards what went.
std::pmr::vector<Worktree_Kind> _kinds(const Repo& repo, std::span<const std::string_view> paths,
                                       std::pmr::memory_resource* temp) {
    std::pmr::vector<Worktree_Kind> kinds(temp);
    kinds.reserve(paths.size());
    for (std::string_view p : paths) kinds.push_back(worktree_kind(repo, p));
    return kinds;
}

// The untracked files of a Discard, one command line after another; a line
// that fails does not stop the others. What counts is what is gone after
// (`before`: what stood at each path before the discard began, since the
// restore may have put a folder of tracked files where a named file was):
// a clean may fail on some files of a line and delete the rest, and skips a
// nested repository without a word. What stayed is named, with git's first
// error.
Op_Result _clean(const Repo& repo, std::span<const std::string_view> paths, std::span<const Worktree_Kind> before,
                 std::pmr::memory_resource* mem, std::pmr::memory_resource* temp) {
    std::string_view error;
    for (const Op_Args& line : op_clean_args(paths, temp)) {
        Op_Result r = _run(repo, line, mem);
        if (!r.ok && error.empty()) error = r.error.empty() ? std::string_view("git failed") : r.error;
    }
    std::pmr::vector<std::string_view> stayed(temp);
    i64 deleted = 0;
    for (usize i = 0; i < paths.size(); ++i) {
        if (before[i] == Worktree_Kind::None) continue;
        if (worktree_kind(repo, paths[i]) == before[i])
            stayed.push_back(paths[i]);
        else
            ++deleted;
    }
    if (stayed.empty() && error.empty()) return Op_Result{.ok = true};
    std::string text;
    if (deleted > 0) text = format("Deleted %d of %d untracked files. ", deleted, i64(paths.size()));
    if (!stayed.empty()) {
        std::span<const std::string_view> left = stayed;
        text += "Not deleted: " + _some(left, [&](std::string_view p) {
                    return worktree_is_repository(repo, p) ? format("%s (a git repository)", p) : std::string(p);
                });
        if (!error.empty()) text += format(" (%s)", error);
    } else {
        text += error;
    }
    return _failed(mem, text);
}

constexpr std::string_view kNothingDone = ": nothing was done";

// Why a path a Discard names to restore (`tracked`) or to delete is no
// longer what the question showed; empty when it still is. Nothing runs
// then: deleting a file that has become tracked, or restoring one that
// no longer is, would act on another change than the one named.
std::string _discard_moved(std::string_view path, Discard_State now, bool tracked) {
    if (tracked) {
        switch (now) {
            case Discard_State::Untracked:
            case Discard_State::Ignored:
            case Discard_State::Not_Tracked:
            case Discard_State::Gone: return format("%s is no longer tracked%s", path, kNothingDone);
            case Discard_State::Unmerged: return format("%s is now in conflict%s", path, kNothingDone);
            default: return {};
        }
    }
    switch (now) {
        case Discard_State::Changed:
        case Discard_State::Submodule:
        case Discard_State::Unchanged:
        case Discard_State::Unmerged: return format("%s is now tracked%s", path, kNothingDone);
        case Discard_State::Ignored: return format("%s is now ignored%s", path, kNothingDone);
        default: return {};
    }
}

// Why a Discard leaves submodules as they are.
std::string _submodule_refusal(std::span<const std::string_view> names) {
    std::string list = _some(names, [](std::string_view p) { return std::string(p); });
    return names.size() == 1
               ? format("Not discarded: %s is a submodule, and git restore leaves what is checked out in it as it is",
                        list)
               : format("Not discarded: %s are submodules, and git restore leaves what is checked out in them as it is",
                        list);
}

// A Discard decided from git just before it runs: the tracked paths are
// restored and the untracked ones deleted only while git still sees them
// so, and the outcome says what really changed. A path with nothing to
// restore, or one a restore leaves as it is (a submodule's checkout), is
// named rather than reported as discarded.
Op_Result _discard(const Repo& repo, const Op& op, const Op_Fields& f, std::pmr::memory_resource* mem,
                   std::pmr::memory_resource* temp) {
    if (op.paths.empty() && op.extra_paths.empty()) return Op_Result{.ok = true};
    std::pmr::vector<std::string_view> named(op.paths.begin(), op.paths.end(), temp);
    named.insert(named.end(), op.extra_paths.begin(), op.extra_paths.end());
    Discard_Look look = discard_look(repo, named, temp);
    if (!look.ok) return _failed(mem, look.error);
    const usize tracked_count = op.paths.size();
    for (usize i = 0; i < named.size(); ++i) {
        std::string moved = _discard_moved(named[i], look.states[i], i < tracked_count);
        if (!moved.empty()) return _failed(mem, moved);
    }
    std::pmr::vector<std::string_view> restore(temp), submodules(temp);
    std::string_view unchanged, gone;
    for (usize i = 0; i < tracked_count; ++i) {
        switch (look.states[i]) {
            case Discard_State::Changed: restore.push_back(named[i]); break;
            case Discard_State::Submodule: submodules.push_back(named[i]); break;
            default:
                if (unchanged.empty()) unchanged = named[i];
                break;
        }
    }
    // A path gone already stays on the clean's line: deleting nothing there
    // is harmless, and what went is counted from the work tree.
    std::pmr::vector<std::string_view> clean(temp);
    for (usize i = tracked_count; i < named.size(); ++i) {
        clean.push_back(named[i]);
        if (look.states[i] == Discard_State::Gone && gone.empty()) gone = named[i];
    }
    const bool clean_deletes = std::any_of(look.states.begin() + i64(tracked_count), look.states.end(),
                                           [](Discard_State s) { return s == Discard_State::Untracked; });

    Op_Fields restore_fields = f;
    restore_fields.paths = restore;
    restore_fields.extra_paths = clean;
    std::pmr::vector<Worktree_Kind> before = _kinds(repo, clean, temp);
    Op_Result r = _restore(repo, restore_fields, mem, temp);
    if (!r.ok) return r;
    if (clean_deletes) {
        r = _clean(repo, clean, before, mem, temp);
        if (!r.ok) return r;
    }
    if (!submodules.empty()) return _failed(mem, _submodule_refusal(submodules));
    if (restore.empty() && !clean_deletes) {
        if (!unchanged.empty()) return _failed(mem, format("%s has no changes to discard", unchanged));
        if (!gone.empty()) return _failed(mem, format("%s is gone: nothing to discard", gone));
    }
    return r;
}

// A hunk or lines applied as a patch. Discarding them from a submodule
// (`target`, a reverse patch to the work tree) would change nothing, as
// git apply leaves the submodule's checkout as it is: refused, as the
// Discard of the whole file is.
Op_Result _apply_patch(const Repo& repo, const Op& op, const Op_Fields& f, std::pmr::memory_resource* mem,
                       std::pmr::memory_resource* temp) {
    if (!op.target.empty() && op.flag2 && !op.flag) {
        const std::string_view named[] = {op.target};
        Discard_Look look = discard_look(repo, named, temp);
        if (look.ok && look.states[0] == Discard_State::Submodule) return _failed(mem, _submodule_refusal(named));
    }
    return _run(repo, op_args(Op_Kind::Apply_Patch, f, mem), mem);
}

// What a git am that stopped says, without its progress ("Applying: ...")
// and the advice naming git's own commands, with what can be done here.
std::string_view _am_stopped_text(const Op_Result& r, std::pmr::memory_resource* mem) {
    std::string said;
    bool nothing_staged = false;
    std::string_view rest = r.output, line;
    while (scan::next_line(&rest, &line)) {
        line = trim(line);
        if (line.empty() || line.starts_with("Applying: ") || line.starts_with("hint:") ||
            line.starts_with("When you have resolved this problem") || line.starts_with("If you prefer to skip") ||
            line.starts_with("To restore the original branch"))
            continue;
        if (line.starts_with("No changes - did you forget to use 'git add'?")) nothing_staged = true;
        if (!said.empty()) said += ' ';
        said += line;
    }
    if (said.empty()) said = std::string(r.error.empty() ? std::string_view("git am failed") : r.error);
    if (nothing_staged)
        said += " Make the patch's changes and stage them, then Continue; or Skip the patch, or Abort.";
    return arena_copy(mem, said);
}

// The stash on top of the stash list; zero when there is none.
Object_Id _stash_top(const Repo& repo, std::pmr::memory_resource* temp) {
    const std::string_view args[] = {"rev-parse", "--verify", "--quiet", "refs/stash"};
    Process_Result run = git_run(repo, Mode::Read, args, temp);
    Parsed_Oid id = run.ok ? parse_oid(trim(run.stdout)) : Parsed_Oid{};
    return id.ok ? id.id : Object_Id{};
}

// Whether the stash `id` holds nothing: its work tree and index are HEAD's
// tree as it was, and its untracked files (when it has them) are none.
bool _stash_empty(const Repo& repo, const Object_Id& id, std::pmr::memory_resource* temp) {
    const std::string hex(oid_hex(id).text());
    // An id never starts with "-": nothing here reads as an option.
    const std::string revs[] = {hex + "^{tree}", hex + "^1^{tree}", hex + "^2^{tree}"};
    const std::string_view trees[] = {"rev-parse", revs[0], revs[1], revs[2]};
    Process_Result run = git_run(repo, Mode::Read, trees, temp);
    if (!run.ok) return false;
    std::string_view rest = run.stdout;
    const std::string_view work = scan::cut(&rest, '\n'), head = scan::cut(&rest, '\n'),
                           index = scan::cut(&rest, '\n');
    if (work.empty() || work != head || index != head) return false;
    const std::string untracked = hex + "^3";
    const std::string_view has_third[] = {"rev-parse", "--verify", "--quiet", untracked};
    if (!git_run(repo, Mode::Read, has_third, temp).ok) return true;
    const std::string_view files[] = {"ls-tree", "--name-only", "-z", untracked};
    Process_Result list = git_run(repo, Mode::Read, files, temp);
    return list.ok && list.stdout.empty();
}

bool _stash_still(const Repo& repo, i64 index, const Object_Id& id, std::pmr::memory_resource* temp);

// The first untracked folder that is a repository of its own, as status
// lists it ("n/"); empty when there is none.
std::string_view _nested_repository(const Repo& repo, std::pmr::memory_resource* temp) {
    static constexpr std::string_view kStatus[] = {"status", "--porcelain=v2", "-z", "--untracked-files=normal"};
    Process_Result status = git_run(repo, Mode::Read, kStatus, temp);
    Status_Parse parsed = parse_status(status.ok ? status.stdout : std::string_view(), temp);
    for (const Status_Entry& e : parsed.entries)
        if (e.kind == Status_Kind::Untracked && e.path.ends_with('/') && worktree_is_repository(repo, e.path))
            return e.path;
    return {};
}

// git answers a stash of nothing with success ("No local changes to
// save"), which would read as the work being saved: such a push fails,
// saying what git left out. Told by the stash list, not by git's words.
Op_Result _stash_push(const Repo& repo, const Op_Fields& f, std::pmr::memory_resource* mem,
                      std::pmr::memory_resource* temp) {
    const Object_Id before = _stash_top(repo, temp);
    Op_Result r = _run(repo, op_args(Op_Kind::Stash_Push, f, mem), mem);
    if (!r.ok) return r;
    const Object_Id after = _stash_top(repo, temp);
    if (after != before) {
        if (!_stash_empty(repo, after, temp)) return r;
        // git skips a nested repository ("Ignoring path n/") and may then
        // save a stash of nothing, which is taken out of the list again.
        if (_stash_still(repo, 0, after, temp)) {
            const std::string_view drop[] = {"stash", "drop", "-q", "stash@{0}"};
            (void)git_run(repo, Mode::Write, drop, temp);
        }
        std::string_view nested = _nested_repository(repo, temp);
        if (!nested.empty())
            return _failed(mem, format("Nothing was stashed: git does not stash a repository inside this one (%s)",
                                       nested));
        return _failed(mem, "Nothing was stashed: git saved no changes");
    }
    static constexpr std::string_view kStatus[] = {"status", "--porcelain=v2", "-z", "--untracked-files=normal"};
    Process_Result status = git_run(repo, Mode::Read, kStatus, temp);
    Status_Parse left = parse_status(status.ok ? status.stdout : std::string_view(), temp);
    auto any = [&](auto test) { return std::any_of(left.entries.begin(), left.entries.end(), test); };
    if (!f.flag && any([](const Status_Entry& e) { return e.kind == Status_Kind::Untracked; }))
        return _failed(mem, "Nothing was stashed: only untracked files changed, and \"Include untracked files\" "
                            "was off");
    if (any([](const Status_Entry& e) { return e.submodule; }))
        return _failed(mem, "Nothing was stashed: git does not stash what changed inside a submodule");
    return _failed(mem, "Nothing was stashed: there were no local changes to save");
}

// Whether `rev` still resolves to the object the user chose.
bool _still_names(const Repo& repo, std::string_view rev, const Object_Id& id, std::pmr::memory_resource* temp) {
    const std::string_view args[] = {"rev-parse", "--verify", "--quiet", rev};
    Process_Result run = git_run(repo, Mode::Read, args, temp);
    if (!run.ok) return false;
    Parsed_Oid now = parse_oid(trim(run.stdout));
    return now.ok && now.id == id;
}

// An unset id names no stash, so an action that did not say which stash it
// meant is refused too.
bool _stash_still(const Repo& repo, i64 index, const Object_Id& id, std::pmr::memory_resource* temp) {
    return !oid_is_zero(id) && _still_names(repo, _stash_ref(index, temp), id, temp);
}

// The message git writes when it merges a branch or remote branch named by
// its short name ("Merge branch 'feat'", with the log and the branch's
// description the user's configuration asks for); handed the full name, git
// writes that instead. Made by git's own fmt-merge-msg from the line a
// merge of the short name gives it, less the lines crediting authors that it
// adds and a merge without an editor does not. Those lines are told apart
// by a comment character of our own for that one run, since the user's own
// may begin git's log lines too ("* feat:" under a comment character of
// "*"). Empty for anything else, or when git cannot say: the merge then
// writes its own.
std::string_view _merge_message(const Repo& repo, std::string_view target, std::pmr::memory_resource* mem,
                                std::pmr::memory_resource* temp) {
    std::string_view what;
    if (target.starts_with("refs/heads/"))
        what = "branch";
    else if (target.starts_with("refs/remotes/"))
        what = "remote-tracking branch";
    else
        return {};
    const std::string_view rev[] = {"rev-parse", "--verify", "--quiet", target};
    Process_Result id = git_run(repo, Mode::Read, rev, temp);
    if (!id.ok) return {};
    const std::string line = format("%s\t\t%s '%s' of .\n", trim(id.stdout), what, ref_short_name(target));
    // A control character begins none of the lines fmt-merge-msg writes
    // itself (the title, the indented log and description, "* name:").
    constexpr char kCredit = '\x01';
    const std::string_view fmt[] = {"-c", "core.commentChar=\x01", "fmt-merge-msg"};
    Process_Result message = git_run(repo, Mode::Read, fmt, temp, {.stdin = line});
    if (!message.ok) return {};
    std::pmr::string kept(temp);
    kept.reserve(message.stdout.size());
    for (std::string_view rest = message.stdout; !rest.empty();) {
        const usize nl = rest.find('\n');
        const std::string_view one = rest.substr(0, nl == std::string_view::npos ? rest.size() : nl + 1);
        rest.remove_prefix(one.size());
        if (!one.starts_with(kCredit)) kept.append(one);
    }
    // Without its last line ends, as git's own message: git ends a message
    // it is handed with one, before the list of conflicts it may add.
    std::string_view text = kept;
    while (text.ends_with('\n')) text.remove_suffix(1);
    return text.empty() ? std::string_view() : arena_copy(mem, text);
}

// A non-forced delete whose branch also goes from the remote: both must be
// merged into HEAD, or the commits would be lost on both sides.
std::string_view _unmerged_name(const Repo& repo, const Op& op, std::pmr::memory_resource* mem,
                                std::pmr::memory_resource* temp) {
    std::string local = format("refs/heads/%s", op.target);
    if (!is_ancestor(repo, local, temp)) return op.target;
    if (!is_ancestor(repo, op.remote_branch.id, temp))
        return arena_copy(mem, format("%s/%s", op.remote_branch.remote, op.remote_branch.branch));
    return {};
}

Op_Result _write_file(const Repo& repo, const Op& op, std::pmr::memory_resource* mem) {
    switch (tree_write(repo.root, op.target, op.data, false)) {
        case Tree_File_Status::Ok: break;
        case Tree_File_Status::Symlink:
            return _failed(mem, format("%s is a symbolic link: not written", op.target));
        case Tree_File_Status::Bad_Path:
            return _failed(mem, format("%s is not a path inside the work tree: not written", op.target));
        case Tree_File_Status::Missing:
        case Tree_File_Status::Failed: return _failed(mem, format("could not write %s", op.target));
    }
    if (op.flag) return stage_path(repo, op.target, mem);
    return Op_Result{.ok = true};
}

// Paths whose staged version nothing else holds stay tracked: the result
// is then a failure that says what was done and what stayed, and why.
Op_Result _ignore(const Repo& repo, Op& op, std::pmr::memory_resource* mem) {
    Op_Result r = ignore_append(repo, op.paths, op.flag, mem);
    const bool unchanged = r.ok && r.output == "unchanged";
    const std::string_view where = ignore_notice_name(op.flag);
    if (unchanged && op.extra_paths.empty()) op.success = arena_copy(mem, format("Already in %s", where));
    if (!r.ok || op.extra_paths.empty()) return r;
    Untrack_Result u = untrack(repo, op.extra_paths, mem);
    if (!u.result.ok || u.kept.empty()) return u.result;
    std::string text = format(unchanged ? "Already in %s" : "Added to %s", where);
    if (u.untracked.size() == 1) text += format(" and stopped tracking %s", u.untracked[0]);
    else if (u.untracked.size() > 1) text += format(" and stopped tracking %d files", i64(u.untracked.size()));
    const bool one = u.kept.size() == 1;
    const std::span<const std::string_view> kept = u.kept;
    text += format(one ? ", but %s is still tracked: its staged version differs from both the file and the last "
                         "commit. Commit or unstage it first"
                       : ", but %s are still tracked: their staged versions differ from both their files and the "
                         "last commit. Commit or unstage them first",
                   _some(kept, [](std::string_view p) { return std::string(p); }));
    return _failed(mem, text);
}

bool _is_continue(Op_Kind kind) {
    return kind == Op_Kind::Merge_Continue || kind == Op_Kind::Rebase_Continue ||
           kind == Op_Kind::Cherry_Pick_Continue || kind == Op_Kind::Revert_Continue || kind == Op_Kind::Am_Continue;
}

bool _can_conflict(Op_Kind kind) {
    return kind == Op_Kind::Merge || kind == Op_Kind::Cherry_Pick || kind == Op_Kind::Revert ||
           kind == Op_Kind::Stash_Apply || kind == Op_Kind::Am_Skip || kind == Op_Kind::Autostash_Apply ||
           _is_continue(kind);
}

std::string_view _conflict_text(const Op& op) {
    switch (op.kind) {
        case Op_Kind::Merge:
        case Op_Kind::Merge_Continue: return "Merge stopped on conflicts — resolve them in Local Changes";
        case Op_Kind::Rebase_Continue: return kRebaseStopped;
        case Op_Kind::Cherry_Pick:
        case Op_Kind::Cherry_Pick_Continue:
            return "Cherry-pick stopped on conflicts — resolve them in Local Changes";
        case Op_Kind::Revert:
        case Op_Kind::Revert_Continue: return "Revert stopped on conflicts — resolve them in Local Changes";
        case Op_Kind::Am_Continue:
        case Op_Kind::Am_Skip: return "git am stopped on conflicts — resolve them in Local Changes";
        case Op_Kind::Autostash_Apply: return kAutostashText;
        default:
            return op.flag ? "Stash pop stopped on conflicts — the stash was kept; resolve them in Local Changes"
                           : "Stash apply stopped on conflicts — resolve them in Local Changes";
    }
}

// Where git keeps each of `names` of the repository's state (asked of git,
// which knows where a linked work tree keeps them); empty when git cannot
// say.
std::vector<std::string> _git_paths(const Repo& repo, std::initializer_list<std::string_view> names,
                                    std::pmr::memory_resource* temp) {
    std::pmr::vector<std::array<std::string_view, 2>> args(temp);
    std::pmr::vector<std::span<const std::string_view>> queries(temp);
    args.reserve(names.size());  // the queries point into it
    for (std::string_view name : names)
        queries.push_back(args.emplace_back(std::array<std::string_view, 2>{"--git-path", name}));
    Rev_Parse_Paths found = rev_parse_paths(repo, queries, temp);
    if (!found.ok) return {};
    std::vector<std::string> paths;
    for (std::string_view p : found.paths) {
        // Relative paths are relative to the work tree, where git ran.
        paths.push_back(p.starts_with('/') ? std::string(p) : format("%s/%s", repo.root, p));
    }
    return paths;
}

// The file a rebase's continue takes the stopped step's message from:
// "rebase-merge/message", or "rebase-apply/final-commit" for the apply
// backend and git am; empty when neither is in progress.
std::string _rebase_message_file(const Repo& repo, std::pmr::memory_resource* temp) {
    std::vector<std::string> paths = _git_paths(repo, {"rebase-merge", "rebase-apply"}, temp);
    if (paths.empty()) return {};
    std::error_code ec;
    if (std::filesystem::is_directory(paths[0], ec)) return paths[0] + "/message";
    if (std::filesystem::is_directory(paths[1], ec)) return paths[1] + "/final-commit";
    return {};
}

// Whether a sequence of cherry-picks or reverts has steps left after the
// one just committed (git removes its plan with the last one).
bool _sequence_left(const Repo& repo, std::pmr::memory_resource* temp) {
    std::vector<std::string> paths = _git_paths(repo, {"sequencer/todo"}, temp);
    std::error_code ec;
    return !paths.empty() && std::filesystem::exists(paths[0], ec);
}

// The state whose stopped step a continue kind ends.
Repo_State _stopped_state(Op_Kind kind) {
    switch (kind) {
        case Op_Kind::Cherry_Pick_Continue: return Repo_State::Cherry_Picking;
        case Op_Kind::Revert_Continue: return Repo_State::Reverting;
        default: return Repo_State::Merging;
    }
}

// The object HEAD names, zero when it names none.
Object_Id _head(const Repo& repo, std::pmr::memory_resource* temp) {
    const std::string_view args[] = {"rev-parse", "--verify", "--quiet", "HEAD"};
    Process_Result run = git_run(repo, Mode::Read, args, temp);
    Parsed_Oid id = run.ok ? parse_oid(trim(run.stdout)) : Parsed_Oid{};
    return id.ok ? id.id : Object_Id{};
}

// The subject git gives a message (its "%s"): the lines of the first
// paragraph without their trailing white space, joined by one blank.
std::string _git_subject(std::string_view message) {
    std::string subject;
    bool started = false;
    while (!message.empty()) {
        const usize nl = message.find('\n');
        std::string_view line = message.substr(0, nl);
        message = nl == std::string_view::npos ? std::string_view() : message.substr(nl + 1);
        while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
        if (line.empty()) {
            if (started) break;
            continue;
        }
        if (started) subject += ' ';
        subject += line;
        started = true;
    }
    return subject;
}

// Whether one of the commits that HEAD gained since `before` has the
// message's first line as its subject: the step was committed with it. A
// continue may also go on without using it (a rebase's "edit" stop with
// nothing to amend), or stop before committing anything.
bool _message_used(const Repo& repo, const Object_Id& before, std::string_view message,
                   std::pmr::memory_resource* temp) {
    const std::string subject = _git_subject(message);
    if (subject.empty() || _head(repo, temp) == before) return false;
    const std::string range = oid_is_zero(before) ? std::string("HEAD") : format("%s..HEAD", oid_hex(before).text());
    const std::string_view args[] = {"log", kUtf8Log, "--format=%s", range, "--"};
    Process_Result run = git_run(repo, Mode::Read, args, temp);
    std::string_view rest = run.ok ? run.stdout : std::string_view();
    while (!rest.empty()) {
        usize nl = rest.find('\n');
        if (rest.substr(0, nl) == subject) return true;
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    return false;
}

// A continue with the message of the stopped step, kept as Commit keeps its
// own: white space tidied, every line kept, "#" or not.
Op_Result _continue(const Repo& repo, Op& op, const Op_Fields& f, std::pmr::memory_resource* mem,
                    std::pmr::memory_resource* temp) {
    if (op.data.empty()) return _run(repo, op_args(op.kind, f, mem), mem);
    if (op.kind == Op_Kind::Rebase_Continue || op.kind == Op_Kind::Am_Continue) {
        // The rebase (or git am) commits the step itself, with the step's
        // author and its record of rewritten commits; it is handed the
        // message cleaned by git as Commit's is, and keeps it as written
        // (op_args; git am keeps it as it is anyway).
        std::string path = _rebase_message_file(repo, temp);
        if (path.empty()) return _run(repo, op_args(op.kind, Op_Fields{}, mem), mem);  // git says what is wrong
        const std::string_view clean[] = {"stripspace"};
        Process_Result tidy = git_run(repo, Mode::Read, clean, temp, {.stdin = op.data});
        if (!tidy.ok || !write_atomic(path, tidy.stdout)) return _failed(mem, "could not write the commit message");
        Object_Id before = _head(repo, temp);
        Op_Result r = _run(repo, op_args(op.kind, f, mem), mem);
        op.committed = _message_used(repo, before, op.data, temp);
        return r;
    }
    // A merge, cherry-pick or revert ends its stopped step with a commit,
    // which git's continue would make with the comment lines stripped. Made
    // here as Commit makes its own, it is the same commit (a cherry-pick's
    // author included) with the message kept. A step that is no longer
    // there gets git's own continue, whose error says so.
    if (load_repo_state(repo) != _stopped_state(op.kind)) return _run(repo, op_args(op.kind, Op_Fields{}, mem), mem);
    Op_Result commit = _run(repo, op_args(Op_Kind::Commit, Op_Fields{.data = op.data}, mem), mem);
    if (!commit.ok) return commit;
    op.committed = true;
    // A sequence goes on with its next step.
    if (op.kind == Op_Kind::Merge_Continue || !_sequence_left(repo, temp)) return commit;
    return _run(repo, op_args(op.kind, Op_Fields{}, mem), mem);
}

// git redraws its progress ("Rebasing (2/3)") on one line with carriage
// returns, so an error line may begin with it; what follows the last one is
// what git meant to say.
std::string_view _without_progress(std::string_view text) {
    std::string_view shown = trim(text);
    while (!shown.empty()) {
        usize cr = shown.rfind('\r');
        if (cr == std::string_view::npos) break;
        std::string_view tail = trim(shown.substr(cr + 1));
        if (!tail.empty()) return tail;
        shown = trim(shown.substr(0, cr));
    }
    return shown;
}

void _stopped(Tab& tab, std::string_view text) {
    toast_error(text);
    tab.view = View_Mode::Local_Changes;
}

// The set-aside changes go into the stash list, out of git's folder, and
// are popped from there: applied, they leave the list; in conflict or in
// the way of the work tree, they stay in it.
Op_Result _apply_autostash(const Repo& repo, const Op& op, std::pmr::memory_resource* mem,
                           std::pmr::memory_resource* temp) {
    // The expectation (expect_autostash) has found them still those shown.
    Orphan_Autostash now = load_orphan_autostash(repo);
    if (!now.found || now.id != op.expect.autostash_id)
        return _failed(mem, "The set-aside changes are no longer where they were: nothing was applied");
    const std::string id = std::string(oid_hex(now.id).text());
    Op_Result saved;
    if (now.rebase()) {
        // git's own way out of a rebase it cannot go on with: its
        // autostash goes into the stash list and the rebase folder goes.
        saved = _run(repo, Op_Args{.args = Arg_List({"rebase", "--quit"}, temp)}, mem);
    } else {
        saved = _run(repo, Op_Args{.args = Arg_List({"stash", "store", "-m", "autostash", id}, temp)}, mem);
        // Only while it still names them: nothing else is ever deleted.
        if (saved.ok)
            saved = _run(repo, Op_Args{.args = Arg_List({"update-ref", "-d", "MERGE_AUTOSTASH", id}, temp)}, mem);
    }
    if (!saved.ok) return saved;
    if (!_stash_still(repo, 0, now.id, temp))
        return _failed(mem, "The set-aside changes are in the stash list; apply them from there");
    return _run(repo, Op_Args{.args = Arg_List({"stash", "pop", "stash@{0}"}, temp)}, mem);
}

void _forget(i64 serial) { std::erase_if(g_pending, [&](const Pending_Op& p) { return p.serial == serial; }); }

// The completion of an operation whose tab closed first.
void _op_drop(Job* job) { _forget(static_cast<Op*>(job->payload)->serial); }

void _op_steps(Job* job);

}  // namespace

std::span<const std::string_view> _clone_strings(std::span<const std::string_view> list,
                                                 std::pmr::memory_resource* mem) {
    if (list.empty()) return {};
    std::string_view* out = arena_alloc_array<std::string_view>(mem, list.size());
    for (usize i = 0; i < list.size(); ++i) new (&out[i]) std::string_view(arena_copy(mem, list[i]));
    return {out, list.size()};
}

i64 run_op(const Op& op) {
    App* app = app_ptr;
    Tab* tab = app ? app->tab : nullptr;
    // Without an open repository the root is empty, and git would run in
    // whatever folder the process happens to be in.
    if (!tab || !tab->opened) return 0;
    Job* job = job_new(&tab->repo, tab->generation, _op_work, _op_done);
    if (!job) return 0;
    std::pmr::memory_resource* mem = job_mem(job);
    Op* copy = new (mem->allocate(sizeof(Op), alignof(Op))) Op(op);
    copy->target = arena_copy(mem, op.target);
    copy->arg = arena_copy(mem, op.arg);
    copy->message = arena_copy(mem, op.message);
    copy->paths = _clone_strings(op.paths, mem);
    copy->extra_paths = _clone_strings(op.extra_paths, mem);
    copy->data = arena_copy(mem, op.data);
    copy->success = arena_copy(mem, op.success);
    copy->remote_branch.remote = arena_copy(mem, op.remote_branch.remote);
    copy->remote_branch.branch = arena_copy(mem, op.remote_branch.branch);
    copy->remote_branch.id = arena_copy(mem, op.remote_branch.id);
    copy->expect = expect_clone(op.expect, mem);
    copy->serial = job->id;
    copy->stopped = false;
    job->payload = copy;
    job->drop = _op_drop;
    // A write held up behind a slow one of its repository (a hook that does
    // not return) would otherwise wait without a word.
    const Running_Op running = op_running_of(job->owner);
    if (running.serial != 0 && running.ran_ms >= g_wait_notice_ms)
        toast(Toast_Kind::Info, format("%s waits for %s to finish", op_label(op.kind), op_label(running.kind)),
              kToastSeconds);
    g_pending.push_back(Pending_Op{.serial = copy->serial, .owner = job->owner, .kind = op.kind});
    job_push(Job_Queue_Kind::Write, job);
    return copy->serial;
}

void _op_work(Job* job) {
    Op& op = *static_cast<Op*>(job->payload);
    if (job_stop_asked(job)) {  // stopped while it waited: nothing runs
        op.stopped = true;
        op.result = Op_Result{.ok = false};
        return;
    }
    _op_steps(job);
    if (job_stop_asked(job)) op.stopped = true;
}

namespace {

void _op_steps(Job* job) {
    Op& op = *static_cast<Op*>(job->payload);
    const Repo& repo = job->repo;
    std::pmr::memory_resource* mem = job_mem(job);
    std::pmr::memory_resource* temp = job->temp ? job->temp : mem;
    if (static_cast<u8>(op.kind) >= kOpKindCount) return;  // unknown: result stays as submitted
    Op_Fields f = _fields(op);
    // Here, after the writes submitted before it, and not at the click: the
    // refresh may not have seen what a terminal did meanwhile.
    if (!op_expect_holds(repo, op, mem, temp)) return;
    if (op.expect_only) {
        op.result = Op_Result{.ok = true};
        return;
    }

    switch (op.kind) {
        case Op_Kind::Delete_Branch:
            if (!op.remote_branch.remote.empty() && !op.flag) {
                std::string_view name = _unmerged_name(repo, op, mem, temp);
                if (!name.empty()) {
                    op.result = _failed(mem, format("%s is not merged into HEAD. Use Force to delete it anyway.", name));
                    return;
                }
            }
            op.result = _run(repo, op_args(op.kind, f, mem), mem);
            break;
        case Op_Kind::Merge:
            f.message = _merge_message(repo, op.target, mem, temp);
            op.result = _run(repo, op_args(op.kind, f, mem), mem);
            break;
        case Op_Kind::Unstage: op.result = _unstage(repo, f, mem, temp); break;
        case Op_Kind::Stash_Push: op.result = _stash_push(repo, f, mem, temp); break;
        case Op_Kind::Discard: op.result = _discard(repo, op, f, mem, temp); break;
        case Op_Kind::Apply_Patch: op.result = _apply_patch(repo, op, f, mem, temp); break;
        case Op_Kind::Checkout_Side:
            op.result = _run(repo, op_args(op.kind, f, mem), mem);
            if (op.result.ok) op.result = _run(repo, op_second_args(op.kind, f, mem), mem);
            break;
        case Op_Kind::Write_File: op.result = _write_file(repo, op, mem); break;
        case Op_Kind::Rebase: {
            op.result = _run(repo, op_args(op.kind, f, mem), mem);
            Repo_State state = op.result.ok ? Repo_State::Clean : load_repo_state(repo);
            op.flag2 = state == Repo_State::Rebasing || state == Repo_State::Rebasing_Interactive;
            break;
        }
        case Op_Kind::Pull_Config:
            op.pull.rebase_merges = op.pull.use_rebase && pull_rebase_merges(repo, op.target, temp);
            op.result = Op_Result{.ok = true};
            break;
        case Op_Kind::Ignore: op.result = _ignore(repo, op, mem); break;
        case Op_Kind::Autostash_Apply: op.result = _apply_autostash(repo, op, mem, temp); break;
        case Op_Kind::Merge_Continue:
        case Op_Kind::Rebase_Continue:
        case Op_Kind::Cherry_Pick_Continue:
        case Op_Kind::Revert_Continue:
        case Op_Kind::Am_Continue: op.result = _continue(repo, op, f, mem, temp); break;
        default: op.result = _run(repo, op_args(op.kind, f, mem), mem); break;
    }
    if (!op.result.ok && (op.kind == Op_Kind::Am_Continue || op.kind == Op_Kind::Am_Skip))
        op.result.error = _am_stopped_text(op.result, mem);
    op.conflicts = _can_conflict(op.kind) && stopped_on_conflicts(op.result);
}

}  // namespace

void _autostash_toast(App& app) {
    toast_error(kAutostashText);
    if (app.tab) app.tab->view = View_Mode::Local_Changes;
}

void _op_done(Job* job) {
    Op& op = *static_cast<Op*>(job->payload);
    _forget(op.serial);
    App* app = app_ptr;
    Tab* tab = app ? app->tab : nullptr;
    if (!tab || job->generation != tab->generation) return;  // the tab opened its repository anew
    if (op.stopped && !op.result.ok) {
        // What git had done before it was stopped, the refresh shows.
        toast(Toast_Kind::Info, format("%s stopped", op_label(op.kind)), kToastSeconds);
        refresh_request(*app);
        return;
    }
    if (op.result.ok) {
        if (op.result.output.find(kAutostashMarker) != std::string_view::npos) {
            _autostash_toast(*app);
        } else if (!op.success.empty()) {
            toast(Toast_Kind::Success, op.success, kToastSeconds);
        }
        // A continue's continuation is for the message it was given, which
        // the step may not have needed.
        if (op.then && (!_is_continue(op.kind) || op.committed)) op.then(app, &op);
    } else {
        if (op.kind == Op_Kind::Rebase && op.flag2) {
            _stopped(*tab, kRebaseStopped);
        } else if (op.conflicts) {
            _stopped(*tab, _conflict_text(op));
        } else {
            std::string_view error = _without_progress(op.result.error);
            toast_error(error.empty() ? std::string_view("operation failed") : error);
        }
        // A continue that committed its step with the message it was given
        // and then stopped on the next one has used that message.
        if (_is_continue(op.kind) && op.committed && op.then) op.then(app, &op);
    }
    refresh_request(*app);
}

bool op_pending(i64 serial) { return job_phase(serial) != Job_Phase::Gone; }

bool op_running(i64 serial) { return job_phase(serial) == Job_Phase::Running; }

Running_Op op_running_of(i64 owner) {
    for (const Pending_Op& p : g_pending) {
        if (p.owner != owner) continue;
        const i64 ran = job_running_ms(p.serial);
        if (ran >= 0) return Running_Op{.serial = p.serial, .kind = p.kind, .ran_ms = ran};
    }
    return {};
}

std::string_view op_running_label(i64 owner) {
    const Running_Op running = op_running_of(owner);
    return running.serial == 0 ? std::string_view() : op_label(running.kind);
}

void op_stop(i64 serial) { job_stop(serial); }

std::string_view op_label(Op_Kind kind) {
    u8 i = static_cast<u8>(kind);
    return i < kOpKindCount ? kOpLabels[i] : std::string_view("Change");
}

i64 ops_wait_notice_ms() { return g_wait_notice_ms; }

void ops_set_wait_notice_ms(i64 ms) { g_wait_notice_ms = ms < 0 ? kWaitNoticeMs : ms; }

void autostash_apply(const Orphan_Autostash& found) {
    if (!found.found) return;
    run_op(Op{.expect = expect_autostash(found.id),
              .kind = Op_Kind::Autostash_Apply,
              .success = "Applied the set-aside changes"});
}

void checkout_branch(std::string_view name, const Op_Expect& expect) {
    std::string success = format("Switched to %s", name);
    run_op(Op{.expect = expect, .kind = Op_Kind::Switch, .target = name, .success = success});
}

void merge_rev(std::string_view revision, std::string_view name, const Op_Expect& expect) {
    std::string success = format("Merged %s", name);
    run_op(Op{.expect = expect, .kind = Op_Kind::Merge, .target = revision, .success = success});
}

void reset_to(std::string_view target, std::string_view mode, const Op_Expect& expect) {
    std::string success = format("Reset (%s)", mode.substr(std::min<usize>(2, mode.size())));
    run_op(Op{.expect = expect, .kind = Op_Kind::Reset, .target = target, .arg = mode, .success = success});
}

bool op_expect_holds(const Repo& repo, Op& op, std::pmr::memory_resource* mem, std::pmr::memory_resource* temp) {
    Expect_Check check = expect_check(repo, op.expect, mem, temp);
    op.moved = check.moved;
    if (check.moved == Expect_Moved::None) return true;
    op.result = Op_Result{.ok = false, .error = check.refusal};
    return false;
}

}  // namespace brenvik
