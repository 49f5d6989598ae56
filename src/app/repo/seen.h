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
};

// Takes HEAD as the snapshot shows it.
void seen_head(Seen& seen, const Status_Snapshot& snapshot);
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

struct Op_Expect {
    bool head = false;  // HEAD must still be on `branch` (empty: detached) at `head_id`
    std::string_view branch;
    Object_Id head_id;
    std::span<const Expect_Ref> refs;  // each still at its id
};

// The view of `seen` an operation carries, its texts in `mem`; without
// `with_head` only the refs are checked.
Op_Expect seen_expect(const Seen& seen, bool with_head, std::pmr::memory_resource* mem);
// A copy of `expect` whose texts live in `mem`.
Op_Expect expect_clone(const Op_Expect& expect, std::pmr::memory_resource* mem);
// Worker: asks git whether everything still holds. The refusal text, in
// `mem`, naming what moved ("HEAD is now on dev, not main: nothing was
// done"); empty when it all holds or nothing is expected.
std::string_view expect_check(const Repo& repo, const Op_Expect& expect, std::pmr::memory_resource* mem,
                              std::pmr::memory_resource* temp);

}  // namespace brenvik
