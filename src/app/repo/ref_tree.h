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
// labelled from the refs of whichever snapshot it is drawn with.
struct Ref_Node {
    u8 kind = REF_ROW_REF;
    i64 depth = 0;
    std::string_view label;  // folder: its own name; empty for leaves
    std::string_view key;    // folder: key prefix + folder path + "/"; empty for leaves
    i64 ref = -1;            // leaf: index into the refs; -1 for folders
    i64 end = 0;             // the index past the node and everything below it
    i64 count = 0;           // folder: the refs anywhere below it
    i64 tail = 0;            // leaf: the bytes at the end of its ref's short name that label it
};

// The whole tree of one kind and prefix, every folder open and no filter.
struct Ref_Tree {
    std::pmr::vector<Ref_Node> nodes;
    bool any = false;  // some ref of the kind begins with the prefix (its HEAD too)
};

// A ref's name, short name and kind, as a set of trees was built for it.
struct Ref_Name {
    std::string_view name;
    std::string_view short_name;
    Ref_Kind kind = Ref_Kind::Other;
};

// The trees of one set of ref and remote names, with the memory their keys
// live in. Read-only once built: snapshots and the sidebar hold them
// together, and the last to let go frees them.
struct Ref_Trees {
    std::pmr::monotonic_buffer_resource mem;
    Ref_Tree branches{.nodes = std::pmr::vector<Ref_Node>(&mem)};
    std::vector<Ref_Tree> remotes;  // one per remote, in the remotes' order
    u64 names = 0;                  // the names fingerprint they were built for
    // The names themselves, in order, copied: other names can have the same
    // fingerprint, and trees are taken only for the names they were built
    // for. What is laid out from the trees names refs with these copies, so
    // it serves every snapshot that shares them.
    std::pmr::vector<Ref_Name> ref_names{&mem};
    std::pmr::vector<std::string_view> remote_names{&mem};
    i64 branch_count = 0, tag_count = 0;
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

// Whether `trees` were built for exactly these refs' and remotes' names
// (whose fingerprint is `names`): the fingerprint first, then every name.
bool ref_trees_fit(const Ref_Trees& trees, std::span<const Ref_Entry> refs, std::span<const Remote_Entry> remotes,
                   u64 names);

// How many trees ref_tree_build has built on the calling thread: a frame
// must build none (tests).
i64 ref_trees_built_here();

}  // namespace brenvik
