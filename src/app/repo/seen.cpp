// Taking what a menu or dialog showed from the snapshot, and checking it
// again: against a newer snapshot on the UI thread, and against git on the
// worker just before an operation runs. Both say what moved in the same
// words.
#include "app/repo/seen.h"

#include <sys/stat.h>

#include <new>

#include "app/repo/snapshot.h"
#include "core/arena.h"
#include "core/fnv.h"
#include "core/format.h"
#include "core/utf8.h"
#include "git/cmd.h"

namespace brenvik {
namespace {

// Follows a choice from the screen to the operation it starts. The seen_ functions record HEAD,
// refs and the operation in progress from a snapshot into a Seen; seen_moved compares that record
// with a later snapshot, while seen_expect turns it into an Op_Expect whose texts live in the
// caller's memory. expect_check then compares the Op_Expect with git, the state files and the work
// tree. Both checks share _op_moved, _head_moved and _ref_moved, where an empty text means nothing
// moved, and both stop at the first difference, taking the operation first, then HEAD, then the
// refs.
constexpr std::string_view kHeadsPrefix = "refs/heads/";
constexpr std::string_view kNothingDone = ": nothing was done";

// A ref as the refusal names it: "Branch main", "Tag v1", "Remote branch
// origin/main".
std::string _ref_label(std::string_view name) {
    struct Space {
        std::string_view prefix, word;
    };
    static constexpr Space kSpaces[] = {
        {"refs/heads/", "Branch"}, {"refs/tags/", "Tag"}, {"refs/remotes/", "Remote branch"}};
    // A name outside these three spaces, or one that is nothing but a prefix, falls through the
    // loop and is shown whole.
    for (const Space& s : kSpaces)
        if (name.starts_with(s.prefix) && name.size() > s.prefix.size())
            return format("%s %s", s.word, name.substr(s.prefix.size()));
    return std::string(name);
}

// HEAD as it stands now against how it was seen.
std::string _head_moved(std::string_view seen_branch, const Object_Id& seen_id, std::string_view now_branch,
                        const Object_Id& now_id) {
    // The branch is compared before the id, so switching to another branch at the same commit
    // still counts as a move. An empty name stands for a detached HEAD on either side; at least
    // one of the two is set once they differ.
    if (seen_branch != now_branch) {
        if (now_branch.empty()) return format("HEAD is now detached, not on %s%s", seen_branch, kNothingDone);
        if (seen_branch.empty()) return format("HEAD is now on %s, no longer detached%s", now_branch, kNothingDone);
        return format("HEAD is now on %s, not %s%s", now_branch, seen_branch, kNothingDone);
    }
    if (seen_id == now_id) return {};
    if (seen_branch.empty()) return format("HEAD moved since you chose it%s", kNothingDone);
    return format("Branch %s moved since you chose it%s", seen_branch, kNothingDone);
}

std::string _ref_moved(std::string_view name, const Object_Id& seen_id, bool now_found, const Object_Id& now_id) {
    // Tested before the ids because now_id carries no meaning for a ref that was not found.
    if (!now_found) return format("%s is gone%s", _ref_label(name), kNothingDone);
    if (seen_id != now_id) return format("%s moved since you chose it%s", _ref_label(name), kNothingDone);
    return {};
}

// A rebase is one operation whichever way it was started.
Repo_State _op_kind(Repo_State state) {
    // Without this fold, a rebase seen in one of the two states and found in the other would be
    // refused as a different operation.
    return state == Repo_State::Rebasing_Interactive ? Repo_State::Rebasing : state;
}

// The operation in progress as one run of it stands.
struct Op_Now {
    Repo_State state = Repo_State::Clean;
    Op_Id run;
};

// The operation in progress now against the one seen; the step only when
// one was taken. What moved, and the refusal text.
Expect_Moved _op_moved(const Op_Now& seen, const Op_Now& now, std::string* text) {
    // Empty when the seen state is Clean; the one text built in that case names the present
    // operation instead.
    std::string_view noun = op_noun(seen.state);
    if (_op_kind(now.state) != _op_kind(seen.state)) {
        if (now.state == Repo_State::Clean) *text = format("The %s is no longer in progress%s", noun, kNothingDone);
        else if (seen.state == Repo_State::Clean)
            *text = format("A %s is in progress now%s", op_noun(now.state), kNothingDone);
        else *text = format("A %s is now in progress, not the %s%s", op_noun(now.state), noun, kNothingDone);
        return Expect_Moved::Operation;
    }
    const Op_Id& was = seen.run;
    const Op_Id& is = now.run;
    // A seen id that is not ok, or a seen plan of 0, is left out of the comparison, so a run about
    // which little was known is not refused for that alone. Where one was known, losing it now
    // counts as a change too.
    if ((was.ok && (!is.ok || is.id != was.id)) || (was.plan != 0 && is.plan != was.plan)) {
        // Tells a sequence that advanced from one that was replaced. With a seen plan of 7 and
        // plan_next of 9, a plan of 9 now is the same sequence a step on, while 4 is another
        // operation. A plan_next of 0 predicts nothing, so the change is then reported as another
        // operation.
        if (was.plan_next == 0 || is.plan != was.plan_next) {
            *text = format("Another %s is now in progress%s", noun, kNothingDone);
            return Expect_Moved::Operation;
        }
        // The same sequence, a step further on.
        *text = format("The %s has gone on to another step since you chose it%s", noun, kNothingDone);
        return Expect_Moved::Step;
    }
    // Reached only when the run itself still matches, so a difference here is progress within the
    // same operation. A seen step of 0 is not compared.
    if (was.step != 0 && is.step != was.step) {
        *text = seen.state == Repo_State::Applying
                    ? format("git am is no longer on the patch you saw%s", kNothingDone)
                    : format("The %s has gone on to another step since you chose it%s", noun, kNothingDone);
        return Expect_Moved::Step;
    }
    return Expect_Moved::None;
}

// Matches the full name exactly, "refs/heads/main" and not "main". The pointer goes into the
// snapshot's own list, so it must not outlive the snapshot.
const Ref_Entry* _snapshot_ref(const Status_Snapshot& snapshot, std::string_view name) {
    for (const Ref_Entry& r : snapshot.refs)
        if (r.name == name) return &r;
    return nullptr;
}

bool _is_full_id(std::string_view text) {
    // The hex lengths of a SHA-1 and a SHA-256 id. An abbreviated id fails here and is treated as
    // a name by seen_rev.
    if (text.size() != 40 && text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// The id a full ref name holds now: found false when git has no such ref.
// A git that cannot answer gives its error.
struct Ref_Now {
    bool ok = false;
    bool found = false;
    Object_Id id;
    std::string_view error;
};

// Has three outcomes: found with an id, ok but not found, or not ok with an error text. Callers
// must look at ok before found, since a failed git also leaves found false. The error is made in
// `mem`, while git's output uses `temp`.
Ref_Now _ref_now(const Repo& repo, std::string_view name, std::pmr::memory_resource* mem,
                 std::pmr::memory_resource* temp) {
    // Every name is a full one ("refs/..."), so none reads as an option.
    const std::string_view args[] = {"rev-parse", "--verify", "--quiet", name};
    Process_Result run = git_run(repo, Mode::Read, args, temp);
    if (run.ok) {
        // The output ends in a newline, hence the trim. Output that does not parse as an id falls
        // through to the error return, as its exit code is not 1.
        Parsed_Oid id = parse_oid(trim(run.stdout));
        if (id.ok) return Ref_Now{.ok = true, .found = true, .id = id.id};
    }
    // "--verify --quiet" answers a missing ref with exit code 1 and nothing said.
    if (run.started && run.exit_code == 1 && trim(run.stderr).empty()) return Ref_Now{.ok = true};
    return Ref_Now{.error = error_text(run, mem)};
}

}  // namespace

void seen_head(Seen& seen, const Status_Snapshot& snapshot) {
    seen.head = true;
    // A detached HEAD is stored as an empty branch, the form _head_moved expects on both sides.
    seen.branch.assign(snapshot.detached ? std::string_view() : snapshot.head);
    seen.head_id = snapshot.head_id;
}

void seen_op(Seen& seen, const Status_Snapshot& snapshot) {
    // An operation in progress is known by HEAD too: the same operation
    // redone on another branch, or from another commit, is not this one.
    seen_head(seen, snapshot);
    seen.op = true;
    seen.op_state = snapshot.repo_state;
    seen.op_run = snapshot.progress.op;
    // Carried along only: seen_moved and seen_expect do not read the number or the total, and the
    // comparison of steps uses the one inside op_run.
    seen.op_step_number = snapshot.progress.step;
    seen.op_step_total = snapshot.progress.total;
}

std::string_view op_noun(Repo_State state) {
    switch (state) {
        case Repo_State::Merging: return "merge";
        case Repo_State::Rebasing:
        case Repo_State::Rebasing_Interactive: return "rebase";
        case Repo_State::Cherry_Picking: return "cherry-pick";
        case Repo_State::Reverting: return "revert";
        case Repo_State::Bisecting: return "bisect";
        case Repo_State::Applying: return "git am session";
        // Clean has no noun and gives an empty text, so a caller must not build a sentence around
        // it.
        case Repo_State::Clean: break;
    }
    return {};
}

bool seen_ref(Seen& seen, const Status_Snapshot& snapshot, std::string_view name) {
    const Ref_Entry* ref = _snapshot_ref(snapshot, name);
    // Nothing is recorded for a ref the snapshot lacks; false is the only sign that it will not be
    // checked later.
    if (!ref) return false;
    // Taking the same name again replaces its id, which keeps one entry per name. Two entries with
    // different ids could never both pass the check.
    for (Seen_Ref& r : seen.refs)
        if (r.name == name) {
            r.id = ref->id;
            return true;
        }
    seen.refs.push_back(Seen_Ref{std::string(name), ref->id});
    return true;
}

void seen_rev(Seen& seen, const Status_Snapshot& snapshot, std::string_view rev) {
    // An empty revision means HEAD, as when a command is given none.
    if (rev.empty() || rev == "HEAD") {
        seen_head(seen, snapshot);
        return;
    }
    if (_is_full_id(rev)) return;  // names one commit for good
    // The result is dropped: a full name the snapshot does not hold leaves no record.
    if (rev.starts_with("refs/")) {
        seen_ref(seen, snapshot, rev);
        return;
    }
    // Tags come before branches and those before remote branches, the order in which git resolves
    // a short name. With both a tag and a branch "v1", only refs/tags/v1 is recorded;
    // "origin/main" misses the first two spaces and is found as refs/remotes/origin/main. An
    // expression such as "main~2" matches no ref and records nothing.
    for (std::string_view space : {"refs/tags/", "refs/heads/", "refs/remotes/"})
        if (seen_ref(seen, snapshot, format("%s%s", space, rev))) return;
}

// The pointer goes into seen.refs, so a later seen_ref or seen_take that adds an entry can leave
// it dangling.
const Seen_Ref* seen_find(const Seen& seen, std::string_view name) {
    for (const Seen_Ref& r : seen.refs)
        if (r.name == name) return &r;
    return nullptr;
}

// Lays an earlier record over this one, the earlier values winning, so the later check runs
// against what was shown first.
void seen_take(Seen& seen, const Seen& earlier) {
    if (earlier.op) {
        seen.op = true;
        seen.op_state = earlier.op_state;
        seen.op_run = earlier.op_run;
        seen.op_step_number = earlier.op_step_number;
        seen.op_step_total = earlier.op_step_total;
    }
    // The operation comes with the HEAD it was taken with.
    if ((seen.head || earlier.op) && earlier.head) {
        seen.head = true;
        seen.branch = earlier.branch;
        seen.head_id = earlier.head_id;
    }
    // With main at B here and at A in the earlier record, main ends up at A. Refs known only to
    // the earlier record are added, and those known only here stay as they are.
    for (const Seen_Ref& e : earlier.refs) {
        bool replaced = false;
        for (Seen_Ref& r : seen.refs)
            if (r.name == e.name) {
                r.id = e.id;
                replaced = true;
            }
        if (!replaced) seen.refs.push_back(e);
    }
}

std::string seen_moved(const Seen& seen, const Status_Snapshot& snapshot) {
    if (seen.op) {
        std::string moved;
        // The kind of move is not needed here: _op_moved fills the text in each case where it
        // reports one, so testing the text is enough.
        _op_moved(Op_Now{seen.op_state, seen.op_run}, Op_Now{snapshot.repo_state, snapshot.progress.op}, &moved);
        if (!moved.empty()) return moved;
    }
    if (seen.head) {
        std::string_view now = snapshot.detached ? std::string_view() : snapshot.head;
        std::string moved = _head_moved(seen.branch, seen.head_id, now, snapshot.head_id);
        if (!moved.empty()) return moved;
    }
    for (const Seen_Ref& r : seen.refs) {
        const Ref_Entry* now = _snapshot_ref(snapshot, r.name);
        // The blank id for a missing ref is never compared, as _ref_moved returns on the missing
        // ref first.
        std::string moved = _ref_moved(r.name, r.id, now != nullptr, now ? now->id : Object_Id{});
        if (!moved.empty()) return moved;
    }
    return {};
}

std::string_view to_text(Path_Kind kind) {
    switch (kind) {
        case Path_Kind::None: return "None";
        case Path_Kind::File: return "File";
        case Path_Kind::Folder: return "Folder";
        case Path_Kind::Link: return "Link";
    }
    return "?";
}

Path_Kind path_kind(std::string_view root, std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    // The trailing slashes had to go first: with "link/" lstat would follow the link and report
    // what it points to. The loop stops at one character, so a lone "/" is kept.
    std::string full = format("%s/%s", root, path);
    struct stat st;
    // Any failure gives None, an unreadable parent folder as well as an absent path.
    if (lstat(full.c_str(), &st) != 0) return Path_Kind::None;
    if (S_ISLNK(st.st_mode)) return Path_Kind::Link;
    if (S_ISDIR(st.st_mode)) return Path_Kind::Folder;
    // Whatever is neither a link nor a folder counts as a file, a socket or a pipe included.
    return Path_Kind::File;
}

// With this basis expect_check returns before it asks git anything.
Op_Expect expect_nothing() { return Op_Expect(Expect_Basis::Nothing); }

Op_Expect seen_expect(const Seen& seen, bool with_head, std::pmr::memory_resource* mem) {
    Op_Expect out(Expect_Basis::Shown);
    out.op = seen.op;
    out.op_state = seen.op_state;
    out.op_run = seen.op_run;
    // HEAD goes along whenever an operation was seen, even if the caller did not ask for it,
    // because the operation is identified by its HEAD too.
    if ((with_head || seen.op) && seen.head) {
        out.head = true;
        out.branch = arena_copy(mem, seen.branch);
        out.head_id = seen.head_id;
    }
    if (seen.refs.empty()) return out;
    // Names are copied into `mem` along with the array, so the result stays valid after the Seen
    // is changed or destroyed.
    Expect_Ref* refs = arena_alloc_array<Expect_Ref>(mem, seen.refs.size());
    for (usize i = 0; i < seen.refs.size(); ++i)
        new (&refs[i]) Expect_Ref{arena_copy(mem, seen.refs[i].name), seen.refs[i].id};
    out.refs = {refs, seen.refs.size()};
    return out;
}

// The position alone does not identify a stash: dropping stash@{0} turns stash@{1} into stash@{0}.
// The id is what expect_check compares at that position.
Op_Expect expect_stash(i64 index, const Object_Id& id) {
    Op_Expect out(Expect_Basis::Shown);
    out.stash = true;
    out.stash_index = index;
    out.stash_id = id;
    return out;
}

Op_Expect expect_autostash(const Object_Id& id) {
    Op_Expect out(Expect_Basis::Shown);
    out.autostash = true;
    out.autostash_id = id;
    return out;
}

Op_Expect expect_conflict(std::string_view path, u64 stages) {
    Op_Expect out(Expect_Basis::Shown);
    // `stages` must come from conflict_stages_print, since expect_check computes the same print
    // anew and compares the two for equality.
    out.conflict = true;
    out.conflict_path = path;
    out.conflict_stages = stages;
    return out;
}

Op_Expect expect_clone(const Op_Expect& expect, std::pmr::memory_resource* mem) {
    // Copies the plain values at once; each text and array is then pointed at its own copy in
    // `mem`. A text or array added to Op_Expect needs the same treatment here, or the clone would
    // still refer to the source's memory.
    Op_Expect out = expect;
    out.branch = arena_copy(mem, expect.branch);
    out.conflict_path = arena_copy(mem, expect.conflict_path);
    if (!expect.refs.empty()) {
        Expect_Ref* refs = arena_alloc_array<Expect_Ref>(mem, expect.refs.size());
        for (usize i = 0; i < expect.refs.size(); ++i)
            new (&refs[i]) Expect_Ref{arena_copy(mem, expect.refs[i].name), expect.refs[i].id};
        out.refs = {refs, expect.refs.size()};
    }
    if (!expect.paths.empty()) {
        // Two levels of copying: the array itself and each path text inside it.
        Expect_Path* paths = arena_alloc_array<Expect_Path>(mem, expect.paths.size());
        for (usize i = 0; i < expect.paths.size(); ++i)
            new (&paths[i]) Expect_Path{arena_copy(mem, expect.paths[i].path), expect.paths[i].kind};
        out.paths = {paths, expect.paths.size()};
    }
    return out;
}

u64 conflict_stages_print(std::span<const Unmerged_Entry> entries, std::string_view path) {
    // By stage, whatever order the entries come in; an absent stage counts.
    const Unmerged_Entry* stage[3] = {};
    bool any = false;
    for (const Unmerged_Entry& e : entries) {
        // Stages 1 to 3 are git's base, ours and theirs; entries of other paths or other stages do
        // not enter the print.
        if (e.path != path || e.stage < 1 || e.stage > 3) continue;
        stage[e.stage - 1] = &e;
        any = true;
    }
    if (!any) return 0;
    u64 h = kFnvOffset;
    for (const Unmerged_Entry* e : stage) {
        // The marks keep the position of a missing stage in the hash. With only stage 2 present
        // the input runs "-", "+", mode, id, "-"; with the same entry at stage 3 it runs "-", "-",
        // "+", mode, id, so the two differ.
        h = fnv1a64(e ? "+" : "-", h);
        if (!e) continue;
        h = fnv1a64(e->mode, h);
        h = fnv1a64_bytes(e->id.bytes, sizeof e->id.bytes, h);
    }
    // 0 means "no conflict".
    return h ? h : 1;
}

namespace {

Expect_Check _refused(Expect_Moved moved, std::string_view text, std::pmr::memory_resource* mem) {
    // The text is copied into `mem`, so callers may pass a temporary string or one built from
    // `temp`.
    return Expect_Check{.moved = moved, .refusal = arena_copy(mem, text)};
}

std::string_view _kind_noun(Path_Kind kind) {
    switch (kind) {
        case Path_Kind::File: return "a file";
        case Path_Kind::Folder: return "a folder";
        case Path_Kind::Link: return "a symbolic link";
        case Path_Kind::None: break;
    }
    return "gone";
}

// A path as it stands against how it was shown: a folder on its way that
// became a link (the path now lies outside the work tree, wherever the link
// points), or another kind of thing at the path itself. A path gone since
// is left to the operation, which says what it found.
std::string _path_moved(std::string_view root, const Expect_Path& shown) {
    std::string_view path = shown.path;
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    // Looks at each folder above the path but not at the path itself: for "a/b/c" it checks "a",
    // then "a/b". This is needed because lstat on the full path follows links in its leading
    // folders without a sign.
    for (usize slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        std::string_view folder = path.substr(0, slash);
        Path_Kind kind = path_kind(root, folder);
        if (kind == Path_Kind::Link)
            return format("%s is now a symbolic link, so %s is no longer in the work tree%s", folder, shown.path,
                          kNothingDone);
        // Below something that is gone or is no folder there is nothing left to inspect; the check
        // of the path itself then finds None.
        if (kind != Path_Kind::Folder) break;
    }
    Path_Kind now = path_kind(root, path);
    // Without a kind on both sides there is nothing to compare. A folder "src" replaced by a file
    // "src" gets past this line and is refused.
    if (now == Path_Kind::None || shown.kind == Path_Kind::None || now == shown.kind) return {};
    return format("%s is now %s, not %s%s", shown.path, _kind_noun(now), _kind_noun(shown.kind), kNothingDone);
}

}  // namespace

Expect_Check expect_check(const Repo& repo, const Op_Expect& expect, std::pmr::memory_resource* mem,
                          std::pmr::memory_resource* temp) {
    if (expect.basis == Expect_Basis::Nothing) return {};
    if (expect.op) {
        // From the state files, as the refresh reads them.
        Repo_State now = load_repo_state(repo);
        std::string moved;
        // The run is loaded for the state just read, so both halves of the present operation come
        // from the same reading. When the operation and HEAD have both changed, the operation's
        // text is the one reported.
        Expect_Moved what =
            _op_moved(Op_Now{expect.op_state, expect.op_run}, Op_Now{now, load_op_id(repo, now)}, &moved);
        if (what != Expect_Moved::None) return _refused(what, moved, mem);
    }
    if (expect.head) {
        // The branch HEAD names; "-q" answers a detached HEAD with exit code 1.
        const std::string_view symbolic[] = {"symbolic-ref", "--quiet", "HEAD"};
        // HEAD takes two questions, first the branch it names and then the commit it holds,
        // because either can change without the other.
        Process_Result run = git_run(repo, Mode::Read, symbolic, temp);
        std::string_view branch;
        if (run.ok) {
            std::string_view name = trim(run.stdout);
            // A HEAD that points outside refs/heads/ keeps its full name instead of passing for a
            // branch.
            branch = name.starts_with(kHeadsPrefix) ? name.substr(kHeadsPrefix.size()) : name;
        } else if (!(run.started && run.exit_code == 1)) {
            return _refused(Expect_Moved::Unreadable,
                            format("Could not read HEAD: %s%s", error_text(run, temp), kNothingDone), mem);
        }
        // On a branch without a commit this is ok but not found, and the blank id is compared with
        // the one seen.
        Ref_Now head = _ref_now(repo, "HEAD", temp, temp);
        if (!head.ok)
            return _refused(Expect_Moved::Unreadable, format("Could not read HEAD: %s%s", head.error, kNothingDone),
                            mem);
        std::string moved = _head_moved(expect.branch, expect.head_id, branch, head.id);
        if (!moved.empty()) return _refused(Expect_Moved::Head, moved, mem);
    }
    for (const Expect_Ref& r : expect.refs) {
        // Errors may go into `temp` because _refused copies the finished text into `mem`.
        Ref_Now now = _ref_now(repo, r.name, temp, temp);
        if (!now.ok)
            return _refused(Expect_Moved::Unreadable,
                            format("Could not read %s: %s%s", r.name, now.error, kNothingDone), mem);
        std::string moved = _ref_moved(r.name, r.id, now.found, now.id);
        if (!moved.empty()) return _refused(Expect_Moved::Ref, moved, mem);
    }
    if (expect.stash) {
        // An unset id names no stash, so an action that did not say which
        // stash it meant is refused too.
        Ref_Now now = _ref_now(repo, _stash_ref(expect.stash_index, temp), temp, temp);
        // A git that could not answer leaves found false and so ends in this refusal as well.
        if (oid_is_zero(expect.stash_id) || !now.found || now.id != expect.stash_id)
            return _refused(Expect_Moved::Stash,
                            format("The stash list changed: stash@{%d} is no longer the stash you chose",
                                   expect.stash_index),
                            mem);
    }
    if (expect.autostash) {
        Orphan_Autostash now = load_orphan_autostash(repo);
        // The id is compared as well, so a different autostash found in the same place is not
        // applied in its stead.
        if (!now.found || now.id != expect.autostash_id)
            return _refused(Expect_Moved::Autostash,
                            "The set-aside changes are no longer where they were: nothing was applied", mem);
    }
    if (expect.conflict) {
        Unmerged_Load u = load_unmerged(repo, temp);
        if (!u.ok) return _refused(Expect_Moved::Unreadable, format("%s%s", u.error, kNothingDone), mem);
        const u64 now = conflict_stages_print(u.entries, expect.conflict_path);
        // The print covers the mode and id of every stage, so a new conflict on the same path with
        // other contents is noticed. A print of 0 now means the path has no unmerged entries left;
        // any other difference is a different conflict.
        if (now != expect.conflict_stages) {
            // Resolved elsewhere while the operation goes on, or gone with
            // the operation itself.
            if (now == 0)
                return _refused(Expect_Moved::Conflict_Resolved,
                                load_repo_state(repo) == Repo_State::Clean
                                    ? format("%s is no longer in conflict%s", expect.conflict_path, kNothingDone)
                                    : format("%s was resolved outside the resolver%s", expect.conflict_path,
                                             kNothingDone),
                                mem);
            return _refused(Expect_Moved::Conflict_Other,
                            format("%s is now in conflict from another merge%s", expect.conflict_path, kNothingDone),
                            mem);
        }
    }
    for (const Expect_Path& p : expect.paths) {
        // Reads the work tree directly instead of asking git, and stops at the first path that
        // changed.
        std::string moved = _path_moved(repo.root, p);
        if (!moved.empty()) return _refused(Expect_Moved::Path, moved, mem);
    }
    return {};
}

}  // namespace brenvik
