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

// Ref names' bytes, shared by the trees of successive sets of names: a ref
// created or deleted among many costs its own name, not a copy of every
// other name beside the set shown.
struct Name_Block {
    std::unique_ptr<char[]> bytes;
    usize size = 0;
};

// A ref's name and kind, as a set of trees was built for it: the name is at
// `at` in the trees' own name bytes, or in their shared block.
struct Ref_Name {
    u32 at = 0;
    u32 size = 0;
    Ref_Kind kind = Ref_Kind::Other;
    bool own = false;
};

// The trees of one set of ref and remote names, with the memory their keys
// and names live in. Read-only once built: snapshots and the sidebar hold
// them together, and the last to let go frees them.
struct Ref_Trees {
    std::pmr::monotonic_buffer_resource mem;
    Ref_Tree branches{.nodes = std::pmr::vector<Ref_Node>(&mem)};
    std::vector<Ref_Tree> remotes;  // one per remote, in the remotes' order
    u64 names = 0;                  // the names fingerprint they were built for
    // The names themselves, in order: other names can have the same
    // fingerprint, and trees are taken only for the names they were built
    // for. The refs of every snapshot that shares the trees name themselves
    // with these bytes (ref_trees_adopt_names), and what is laid out from the
    // trees names refs with them, so it serves every such snapshot. Most
    // live in `shared`, which the trees of the names before and after hold
    // too; the few it lacks are the trees' own (`own_bytes`).
    std::pmr::vector<Ref_Name> ref_names{&mem};
    std::shared_ptr<const Name_Block> shared;
    const char* own_bytes = nullptr;
    std::pmr::vector<std::string_view> remote_names{&mem};
    i64 branch_count = 0, tag_count = 0;

    std::string_view name(usize i) const {
        const Ref_Name& n = ref_names[i];
        return {(n.own ? own_bytes : shared->bytes.get()) + n.at, n.size};
    }
    std::string_view short_name(usize i) const;
    Ref_Kind kind(usize i) const { return ref_names[i].kind; }
};

// The tree of the refs of `kind` whose short name begins with `prefix` (a
// remote's symbolic HEAD skipped), with folder keys made from `key_prefix`.
// Its texts live in `mem`.
Ref_Tree ref_tree_build(std::span<const Ref_Entry> refs, Ref_Kind kind, std::string_view prefix,
                        std::string_view key_prefix, std::pmr::memory_resource* mem);

// The branches' tree and one tree per remote, for refs and remotes whose
// names fingerprint is `names`. The names `before` (the trees of the names
// the refs had, may be null) keeps in its shared block are shared, not
// copied, while most of that block still names refs and the names it lacks
// are few; else all are copied into a new block.
std::shared_ptr<const Ref_Trees> ref_trees_build(std::span<const Ref_Entry> refs,
                                                 std::span<const Remote_Entry> remotes, u64 names,
                                                 const Ref_Trees* before = nullptr);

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
