// Write operations on the stash: a push that saved nothing is a failure
// that says why (told by the stash list, not by git's words), and changes
// git set aside and will not put back go through the stash list and are
// popped from there.
#include <algorithm>
#include <string>

#include "app/repo/ops.h"
#include "app/repo/ops_internal.h"
#include "core/arena.h"
#include "core/format.h"
#include "core/utf8.h"
#include "git/cmd.h"
#include "git/discard_check.h"
#include "git/parse_refs.h"
#include "git/parse_status.h"
#include "git/scan.h"

namespace brenvik {
namespace {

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

}  // namespace

// git answers a stash of nothing with success ("No local changes to
// save"), which would read as the work being saved: such a push fails,
// saying what git left out. Told by the stash list, not by git's words.
Op_Result _stash_push(const Repo& repo, Op& op, const Op_Fields& f, std::pmr::memory_resource* mem,
                      std::pmr::memory_resource* temp) {
    const Object_Id before = _stash_top(repo, temp);
    Op_Result r = _run(repo, op_args(Op_Kind::Stash_Push, f, mem), mem);
    if (!r.ok) return r;
    const Object_Id after = _stash_top(repo, temp);
    if (after != before) {
        if (!_stash_empty(repo, after, temp)) {
            // With the untracked files, git leaves a repository inside this
            // one where it is ("Ignoring path n/"): the rest was stashed.
            std::string_view nested = f.flag ? _nested_repository(repo, temp) : std::string_view();
            if (!nested.empty())
                op.success = arena_copy(
                    mem, format("%s, except %s: git does not stash a repository inside this one",
                                op.success.empty() ? std::string_view("Changes stashed") : op.success, nested));
            return r;
        }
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

namespace {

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

}  // namespace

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

}  // namespace brenvik
