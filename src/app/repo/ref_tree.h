// Ref names as folder trees: the local branches, and each remote's branches,
// with the parts of a name before its "/"s as folders. The refresh job
// builds them when the names of the refs change, and every snapshot with
// those names shares them read-only with the sidebar that lays them out, so
// no frame goes through the names; what a filter and the collapsed folders
// leave of a tree is the sidebar's to work out.
#pragma once

#include <memory>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "core/types.h"
#include "git/types.h"

namespace brenvik {

// Kinds of a Ref_Node, and of the rows made from it.
inline constexpr u8 REF_ROW_REF = 0;
inline constexpr u8 REF_ROW_FOLDER = 1;

// One node of a built ref tree, in drawing order: a folder, then its
// subfolders (natural order), then its leaves (the refs' order). Its texts
// are the tree's own: it outlives the refs it was built from, and a leaf is
// labelled from the refs of whichever snapshot it is drawn with. Small, as
// there is one per ref and per folder, in two sets of trees while a new one
// is built beside the one shown: hence 32-bit numbers and the key as a place
// in the tree's key bytes.
struct Ref_Node {
    u8 kind = REF_ROW_REF;
    i32 depth = 0;
    i32 ref = -1;   // leaf: index into the refs; -1 for folders
    i32 end = 0;    // the index past the node and everything below it
    i32 count = 0;  // folder: the refs anywhere below it
    // Folder: where its key (key prefix + folder path + "/") begins in the
    // tree's key bytes, its length, and that of its own name, the key's last
    // part. Leaf: `size` is the bytes at the end of its ref's short name that
    // label it.
    u32 key = 0;
    u32 size = 0;
    u32 label = 0;
};

// The whole tree of one kind and prefix, every folder open and no filter.
struct Ref_Tree {
    std::pmr::vector<Ref_Node> nodes;
    std::string_view keys;  // the folders' keys, one after another
    bool any = false;       // some ref of the kind begins with the prefix (its HEAD too)

    // A folder's key and its own name (empty for leaves).
    std::string_view key(const Ref_Node& n) const {
        return n.kind == REF_ROW_FOLDER ? keys.substr(n.key, n.size) : std::string_view();
    }
    std::string_view label(const Ref_Node& n) const {
        return n.kind == REF_ROW_FOLDER ? keys.substr(n.key + n.size - 1 - n.label, n.label) : std::string_view();
    }
};

// A ref's name and kind, as a set of trees was built for it: the name is at
// `at` in the trees' name bytes.
struct Ref_Name {
    u32 at = 0;
    u32 size = 0;
    Ref_Kind kind = Ref_Kind::Other;
};

// The trees of one set of ref and remote names, with the memory their keys
// and names live in. Read-only once built: snapshots and the sidebar hold
// them together, and the last to let go frees them.
struct Ref_Trees {
    std::pmr::monotonic_buffer_resource mem;
    Ref_Tree branches{.nodes = std::pmr::vector<Ref_Node>(&mem)};
    std::vector<Ref_Tree> remotes;  // one per remote, in the remotes' order
    u64 names = 0;                  // the names fingerprint they were built for
    // The names themselves, in order, copied once: other names can have the
    // same fingerprint, and trees are taken only for the names they were
    // built for. The refs of every snapshot that shares the trees name
    // themselves with these bytes (ref_trees_adopt_names), and what is laid
    // out from the trees names refs with them, so it serves every such
    // snapshot.
    std::pmr::vector<Ref_Name> ref_names{&mem};
    const char* name_bytes = nullptr;
    std::pmr::vector<std::string_view> remote_names{&mem};
    i64 branch_count = 0, tag_count = 0;

    std::string_view name(usize i) const { return {name_bytes + ref_names[i].at, ref_names[i].size}; }
    std::string_view short_name(usize i) const;
    Ref_Kind kind(usize i) const { return ref_names[i].kind; }
};

// The tree of the refs of `kind` whose short name begins with `prefix` (a
// remote's symbolic HEAD skipped), with folder keys made from `key_prefix`.
// Its texts live in `mem`.
Ref_Tree ref_tree_build(std::span<const Ref_Entry> refs, Ref_Kind kind, std::string_view prefix,
                        std::string_view key_prefix, std::pmr::memory_resource* mem);

// The branches' tree and one tree per remote, for refs and remotes whose
// names fingerprint is `names`.
std::shared_ptr<const Ref_Trees> ref_trees_build(std::span<const Ref_Entry> refs,
                                                 std::span<const Remote_Entry> remotes, u64 names);

// Trees not built yet that hold a copy of the refs' names, which the refs
// then name themselves with: the refresh copies the names it parsed here, so
// that new trees keep them without a second copy (ref_trees_build_in), and
// lets them go when the trees before fit.
std::shared_ptr<Ref_Trees> ref_trees_take_names(std::span<Ref_Entry> refs);
// Builds the trees in `trees` (made by ref_trees_take_names for these refs,
// which may have been sorted since).
void ref_trees_build_in(Ref_Trees& trees, std::span<const Ref_Entry> refs, std::span<const Remote_Entry> remotes,
                        u64 names);

// Whether `trees` were built for exactly these refs' and remotes' names
// (whose fingerprint is `names`): the fingerprint first, then every name.
bool ref_trees_fit(const Ref_Trees& trees, std::span<const Ref_Entry> refs, std::span<const Remote_Entry> remotes,
                   u64 names);

// Names the refs (the very ones the trees fit) with the trees' copies of
// their names, so that the memory their names came in can go.
void ref_trees_adopt_names(const Ref_Trees& trees, std::span<Ref_Entry> refs);

// How many trees ref_tree_build has built on the calling thread: a frame
// must build none (tests).
i64 ref_trees_built_here();

}  // namespace brenvik
