// Write operations on local changes: unstage, discard (restore the tracked
// paths, delete the untracked ones), a hunk or lines applied as a patch, a
// file written (and staged), and ignore with untracking. Each decides from
// git just before it runs and says what really changed.
#include <algorithm>
#include <span>
#include <string>

#include "app/repo/message_encoding.h"
#include "app/repo/ops.h"
#include "app/repo/ops_internal.h"
#include "core/arena.h"
#include "core/format.h"
#include "git/cmd.h"
#include "git/discard_check.h"
#include "git/ignore.h"
#include "git/tree_files.h"

namespace brenvik {

bool _message_bytes(const Repo& repo, Op& op, std::pmr::memory_resource* mem) {
    if (!op.data.empty() || op.message.empty()) return true;
    Message_Bytes bytes = message_in_commit_encoding(repo, op.message, mem);
    if (!bytes.ok) {
        op.result = _failed(mem, format(bytes.bad.empty() ? "Not committed: %s" : "Not committed: %s. Change the "
                                                                                  "message, or the setting",
                                        bytes.error));
        return false;
    }
    op.data = bytes.bytes;
    return true;
}

// git labels the commit with the repository's encoding and keeps the bytes
// it is handed: the message goes in that encoding, or not at all.
Op_Result _commit(const Repo& repo, Op& op, Op_Fields f, std::pmr::memory_resource* mem) {
    if (!_message_bytes(repo, op, mem)) return op.result;
    f.data = op.data;
    return _run(repo, op_args(Op_Kind::Commit, f, mem), mem);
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

namespace {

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

struct Untracked_In {
    bool ok = false;
    std::pmr::vector<std::string_view> paths;  // a repository inside as its folder, "n/"
};

// The untracked files below a folder that git does not ignore.
Untracked_In _untracked_in(const Repo& repo, std::string_view folder, std::pmr::memory_resource* temp) {
    const std::string_view args[] = {"ls-files", "-z", "--others", "--exclude-standard", "--",
                                     literal_pathspec(folder, temp)};
    Process_Result run = git_run(repo, Mode::Read, args, temp);
    Untracked_In out{.ok = run.ok, .paths = std::pmr::vector<std::string_view>(temp)};
    std::string_view rest = run.stdout;
    while (run.ok && !rest.empty()) {
        const usize end = rest.find('\0');
        out.paths.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return out;
}

// What a Discard says of the folders it emptied but for ignored files.
std::string _ignored_note(std::span<const std::string_view> folders) {
    return format(folders.size() == 1 ? "%s keeps the files git ignores in it"
                                      : "%s keep the files git ignores in them",
                  _some(folders, [](std::string_view p) { return std::string(p); }));
}

// The untracked files of a Discard, one command line after another; a line
// that fails does not stop the others. What counts is what is gone after
// (`before`: what stood at each path before the discard began, since the
// restore may have put a folder of tracked files where a named file was):
// a clean may fail on some files of a line and delete the rest, and skips a
// nested repository without a word. What stayed is named, with git's first
// error.
Op_Result _clean(const Repo& repo, std::span<const std::string_view> paths, std::span<const Worktree_Kind> before,
                 std::pmr::vector<std::string_view>* ignored_left, std::pmr::memory_resource* mem,
                 std::pmr::memory_resource* temp) {
    std::string_view error;
    for (const Op_Args& line : op_clean_args(paths, temp)) {
        Op_Result r = _run(repo, line, mem);
        if (!r.ok && error.empty()) error = r.error.empty() ? std::string_view("git failed") : r.error;
    }
    std::pmr::vector<std::string_view> stayed(temp);
    i64 deleted = 0;
    for (usize i = 0; i < paths.size(); ++i) {
        if (before[i] == Worktree_Kind::None) continue;
        if (worktree_kind(repo, paths[i]) != before[i]) {
            ++deleted;
            continue;
        }
        if (before[i] != Worktree_Kind::Folder) {
            stayed.push_back(paths[i]);
            continue;
        }
        // A folder stays for what git leaves in it: the files it ignores,
        // which are no changes, or untracked ones it could not delete (a
        // repository inside), which are named.
        Untracked_In left = _untracked_in(repo, paths[i], temp);
        if (!left.ok) {
            stayed.push_back(paths[i]);
        } else if (left.paths.empty()) {
            ++deleted;
            ignored_left->push_back(paths[i]);
        } else {
            stayed.insert(stayed.end(), left.paths.begin(), left.paths.end());
        }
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
    if (!ignored_left->empty()) text += ". " + _ignored_note(*ignored_left);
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

}  // namespace

// A Discard decided from git just before it runs: the tracked paths are
// restored and the untracked ones deleted only while git still sees them
// so, and the outcome says what really changed. A path with nothing to
// restore, or one a restore leaves as it is (a submodule's checkout), is
// named rather than reported as discarded.
Op_Result _discard(const Repo& repo, Op& op, const Op_Fields& f, std::pmr::memory_resource* mem,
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
    std::pmr::vector<std::string_view> ignored_left(temp);
    if (clean_deletes) {
        r = _clean(repo, clean, before, &ignored_left, mem, temp);
        if (!r.ok) return r;
    }
    if (!submodules.empty()) return _failed(mem, _submodule_refusal(submodules));
    if (restore.empty() && !clean_deletes) {
        if (!unchanged.empty()) return _failed(mem, format("%s has no changes to discard", unchanged));
        if (!gone.empty()) return _failed(mem, format("%s is gone: nothing to discard", gone));
    }
    if (!ignored_left.empty())
        op.success = arena_copy(mem, format("%s, but %s", op.success.empty() ? std::string_view("Discarded") : op.success,
                                            _ignored_note(ignored_left)));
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
    auto name = [](std::string_view p) { return std::string(p); };
    // A folder stays whole for what is staged in it: it is named as such,
    // not only the files it stays for.
    auto whole = [&](std::string_view given) {
        std::string_view p = given;
        while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
        return std::none_of(kept.begin(), kept.end(), [&](std::string_view k) { return k == p; });
    };
    if (std::none_of(u.held.begin(), u.held.end(), whole)) {
        text += format(one ? ", but %s is still tracked: its staged version differs from both the file and the "
                             "last commit. Commit or unstage it first"
                           : ", but %s are still tracked: their staged versions differ from both their files and "
                             "the last commit. Commit or unstage them first",
                       _some(kept, name));
        return _failed(mem, text);
    }
    const std::span<const std::string_view> held = u.held;
    const std::string held_names =
        _some(held, [&](std::string_view p) { return whole(p) ? format("all of %s", p) : std::string(p); });
    text += format(held.size() == 1 ? ", but %s is still tracked: " : ", but %s are still tracked: ", held_names);
    text += format(one ? "%s has a staged version that differs from both its file and the last commit. Commit or "
                         "unstage it first"
                       : "%s have staged versions that differ from both their files and the last commit. Commit or "
                         "unstage them first",
                   _some(kept, name));
    return _failed(mem, text);
}

}  // namespace brenvik
