// Taking what a menu or dialog showed from the snapshot, and checking it
// again: against a newer snapshot on the UI thread, and against git on the
// worker just before an operation runs. Both say what moved in the same
// words.
#include "app/repo/seen.h"

#include <new>

#include "app/repo/snapshot.h"
#include "core/arena.h"
#include "core/format.h"
#include "core/utf8.h"
#include "git/cmd.h"

namespace brenvik {
namespace {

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
    for (const Space& s : kSpaces)
        if (name.starts_with(s.prefix) && name.size() > s.prefix.size())
            return format("%s %s", s.word, name.substr(s.prefix.size()));
    return std::string(name);
}

// HEAD as it stands now against how it was seen.
std::string _head_moved(std::string_view seen_branch, const Object_Id& seen_id, std::string_view now_branch,
                        const Object_Id& now_id) {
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
    if (!now_found) return format("%s is gone%s", _ref_label(name), kNothingDone);
    if (seen_id != now_id) return format("%s moved since you chose it%s", _ref_label(name), kNothingDone);
    return {};
}

const Ref_Entry* _snapshot_ref(const Status_Snapshot& snapshot, std::string_view name) {
    for (const Ref_Entry& r : snapshot.refs)
        if (r.name == name) return &r;
    return nullptr;
}

bool _is_full_id(std::string_view text) {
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

Ref_Now _ref_now(const Repo& repo, std::string_view name, std::pmr::memory_resource* mem,
                 std::pmr::memory_resource* temp) {
    // Every name is a full one ("refs/..."), so none reads as an option.
    const std::string_view args[] = {"rev-parse", "--verify", "--quiet", name};
    Process_Result run = git_run(repo, Mode::Read, args, temp);
    if (run.ok) {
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
    seen.branch.assign(snapshot.detached ? std::string_view() : snapshot.head);
    seen.head_id = snapshot.head_id;
}

bool seen_ref(Seen& seen, const Status_Snapshot& snapshot, std::string_view name) {
    const Ref_Entry* ref = _snapshot_ref(snapshot, name);
    if (!ref) return false;
    for (Seen_Ref& r : seen.refs)
        if (r.name == name) {
            r.id = ref->id;
            return true;
        }
    seen.refs.push_back(Seen_Ref{std::string(name), ref->id});
    return true;
}

void seen_rev(Seen& seen, const Status_Snapshot& snapshot, std::string_view rev) {
    if (rev.empty() || rev == "HEAD") {
        seen_head(seen, snapshot);
        return;
    }
    if (_is_full_id(rev)) return;  // names one commit for good
    if (rev.starts_with("refs/")) {
        seen_ref(seen, snapshot, rev);
        return;
    }
    for (std::string_view space : {"refs/tags/", "refs/heads/", "refs/remotes/"})
        if (seen_ref(seen, snapshot, format("%s%s", space, rev))) return;
}

const Seen_Ref* seen_find(const Seen& seen, std::string_view name) {
    for (const Seen_Ref& r : seen.refs)
        if (r.name == name) return &r;
    return nullptr;
}

void seen_take(Seen& seen, const Seen& earlier) {
    if (seen.head && earlier.head) {
        seen.head = true;
        seen.branch = earlier.branch;
        seen.head_id = earlier.head_id;
    }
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
    if (seen.head) {
        std::string_view now = snapshot.detached ? std::string_view() : snapshot.head;
        std::string moved = _head_moved(seen.branch, seen.head_id, now, snapshot.head_id);
        if (!moved.empty()) return moved;
    }
    for (const Seen_Ref& r : seen.refs) {
        const Ref_Entry* now = _snapshot_ref(snapshot, r.name);
        std::string moved = _ref_moved(r.name, r.id, now != nullptr, now ? now->id : Object_Id{});
        if (!moved.empty()) return moved;
    }
    return {};
}

Op_Expect seen_expect(const Seen& seen, bool with_head, std::pmr::memory_resource* mem) {
    Op_Expect out;
    if (with_head && seen.head) {
        out.head = true;
        out.branch = arena_copy(mem, seen.branch);
        out.head_id = seen.head_id;
    }
    if (seen.refs.empty()) return out;
    Expect_Ref* refs = arena_alloc_array<Expect_Ref>(mem, seen.refs.size());
    for (usize i = 0; i < seen.refs.size(); ++i)
        new (&refs[i]) Expect_Ref{arena_copy(mem, seen.refs[i].name), seen.refs[i].id};
    out.refs = {refs, seen.refs.size()};
    return out;
}

Op_Expect expect_clone(const Op_Expect& expect, std::pmr::memory_resource* mem) {
    Op_Expect out = expect;
    out.branch = arena_copy(mem, expect.branch);
    if (expect.refs.empty()) return out;
    Expect_Ref* refs = arena_alloc_array<Expect_Ref>(mem, expect.refs.size());
    for (usize i = 0; i < expect.refs.size(); ++i)
        new (&refs[i]) Expect_Ref{arena_copy(mem, expect.refs[i].name), expect.refs[i].id};
    out.refs = {refs, expect.refs.size()};
    return out;
}

std::string_view expect_check(const Repo& repo, const Op_Expect& expect, std::pmr::memory_resource* mem,
                              std::pmr::memory_resource* temp) {
    if (expect.head) {
        // The branch HEAD names; "-q" answers a detached HEAD with exit code 1.
        const std::string_view symbolic[] = {"symbolic-ref", "--quiet", "HEAD"};
        Process_Result run = git_run(repo, Mode::Read, symbolic, temp);
        std::string_view branch;
        if (run.ok) {
            std::string_view name = trim(run.stdout);
            branch = name.starts_with(kHeadsPrefix) ? name.substr(kHeadsPrefix.size()) : name;
        } else if (!(run.started && run.exit_code == 1)) {
            return arena_copy(mem, format("Could not read HEAD: %s%s", error_text(run, temp), kNothingDone));
        }
        Ref_Now head = _ref_now(repo, "HEAD", temp, temp);
        if (!head.ok) return arena_copy(mem, format("Could not read HEAD: %s%s", head.error, kNothingDone));
        std::string moved = _head_moved(expect.branch, expect.head_id, branch, head.id);
        if (!moved.empty()) return arena_copy(mem, moved);
    }
    for (const Expect_Ref& r : expect.refs) {
        Ref_Now now = _ref_now(repo, r.name, temp, temp);
        if (!now.ok)
            return arena_copy(mem, format("Could not read %s: %s%s", r.name, now.error, kNothingDone));
        std::string moved = _ref_moved(r.name, r.id, now.found, now.id);
        if (!moved.empty()) return arena_copy(mem, moved);
    }
    return {};
}

}  // namespace brenvik
