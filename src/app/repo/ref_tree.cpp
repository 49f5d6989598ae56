// Ref trees: one pass per level, the entries grouped by folder where they
// lie, so a tree costs O(refs × depth × log refs) and little memory beside
// what it keeps. Built off the UI thread, by the refresh job, when the names
// of the refs change.
#include "app/repo/ref_tree.h"

#include <algorithm>

#include "core/format.h"
#include "git/parse_refs.h"
#include "git/parse_status.h"

namespace brenvik {
namespace {

thread_local i64 t_built = 0;

// One ref of a tree: its index in the refs, where in its short name the
// part below the current level begins, and the length of the folder that
// part starts with on this level (0: a leaf here).
struct Tree_Entry {
    i32 ref = -1;
    u32 at = 0;
    u32 folder = 0;
};

std::string_view _join(std::pmr::memory_resource* mem, std::string_view a, std::string_view b, std::string_view c) {
    char* p = static_cast<char*>(mem->allocate(a.size() + b.size() + c.size(), 1));
    std::copy(a.begin(), a.end(), p);
    std::copy(b.begin(), b.end(), p + a.size());
    std::copy(c.begin(), c.end(), p + a.size() + b.size());
    return {p, a.size() + b.size() + c.size()};
}

// The folder a name starts with: the text before its first "/", when that
// "/" is not the first byte; empty for a leaf.
std::string_view _folder_of(std::string_view name) {
    usize p = name.find('/');
    return p == std::string_view::npos || p == 0 ? std::string_view() : name.substr(0, p);
}

// A tree being built: its nodes and keys, and the path of the folder whose
// level is being built (below the key prefix, with its "/").
struct Tree_Build {
    std::span<const Ref_Entry> refs;
    std::string_view key_prefix;
    std::pmr::vector<Ref_Node>& nodes;
    std::string keys;
    std::string path;

    std::string_view folder(const Tree_Entry& e) const {
        return refs[usize(e.ref)].short_name.substr(e.at, e.folder);
    }
};

// Appends one level of the tree and its folders' levels, in drawing order.
// The entries are grouped where they lie, sorted by folder with the leaves
// last, each group in the entries' order (that of the refs, which their
// indexes keep: a sort in place needs no buffer beside them), so a level
// takes no memory of its own but for the list of its folders.
void _level(Tree_Build& b, std::span<Tree_Entry> entries, i32 depth) {
    for (Tree_Entry& e : entries) e.folder = u32(_folder_of(b.refs[usize(e.ref)].short_name.substr(e.at)).size());
    std::sort(entries.begin(), entries.end(), [&](const Tree_Entry& x, const Tree_Entry& y) {
        if ((x.folder == 0) != (y.folder == 0)) return y.folder == 0;
        if (x.folder != 0) {
            const std::string_view fx = b.folder(x), fy = b.folder(y);
            if (fx != fy) return fx < fy;
        }
        return x.ref < y.ref;
    });
    const auto leaves =
        std::find_if(entries.begin(), entries.end(), [](const Tree_Entry& e) { return e.folder == 0; });
    const std::span<Tree_Entry> under(entries.begin(), leaves);
    // One run of entries per folder.
    struct Run {
        u32 from = 0, to = 0;
    };
    std::vector<Run> runs;
    if (!under.empty()) runs.reserve(under.size());
    for (usize i = 0; i < under.size();) {
        usize j = i + 1;
        while (j < under.size() && b.folder(under[j]) == b.folder(under[i])) ++j;
        runs.push_back(Run{u32(i), u32(j)});
        i = j;
    }
    // Names that compare equal (case or leading zeros only) go by their
    // bytes, so that a filter, which leaves some refs out, never swaps them.
    if (runs.size() > 1)
        std::sort(runs.begin(), runs.end(), [&](const Run& x, const Run& y) {
            const std::string_view fx = b.folder(under[x.from]), fy = b.folder(under[y.from]);
            const int c = natural_compare(fx, fy);
            return c != 0 ? c < 0 : fx < fy;
        });

    for (const Run& r : runs) {
        const std::string_view f = b.folder(under[r.from]);
        const usize parent = b.path.size();
        b.path.append(f).push_back('/');
        const usize key = b.keys.size();
        b.keys.append(b.key_prefix).append(b.path);
        const usize at = b.nodes.size();
        b.nodes.push_back(Ref_Node{.kind = REF_ROW_FOLDER,
                                   .depth = depth,
                                   .count = i32(r.to - r.from),
                                   .key = u32(key),
                                   .size = u32(b.keys.size() - key),
                                   .label = u32(f.size())});
        const std::span<Tree_Entry> children = under.subspan(r.from, r.to - r.from);
        for (Tree_Entry& e : children) e.at += e.folder + 1;
        _level(b, children, depth + 1);
        b.nodes[at].end = i32(b.nodes.size());
        b.path.resize(parent);
    }
    for (auto it = leaves; it != entries.end(); ++it)
        b.nodes.push_back(Ref_Node{.kind = REF_ROW_REF,
                                   .depth = depth,
                                   .ref = it->ref,
                                   .end = i32(b.nodes.size()) + 1,
                                   .size = u32(b.refs[usize(it->ref)].short_name.size() - it->at)});
}

}  // namespace

Ref_Tree ref_tree_build(std::span<const Ref_Entry> refs, Ref_Kind kind, std::string_view prefix,
                        std::string_view key_prefix, std::pmr::memory_resource* mem) {
    ++t_built;
    // What the build alone uses is made once at its full size, never grown:
    // the steps of a growing list, freed to the heap, would stay resident
    // beside the snapshot being made (room past what is written is never
    // touched).
    std::vector<Tree_Entry> entries;
    entries.reserve(refs.size());
    usize slashes = 0, key_room = 0;
    Ref_Tree tree{.nodes = std::pmr::vector<Ref_Node>(mem)};
    for (usize i = 0; i < refs.size(); ++i) {
        const Ref_Entry& r = refs[i];
        if (r.kind != kind || !r.short_name.starts_with(prefix)) continue;
        tree.any = true;
        // A remote's symbolic HEAD is no branch of its own.
        if (kind != Ref_Kind::Branch && r.short_name.size() >= 5 && r.short_name.ends_with("/HEAD")) continue;
        if (r.short_name.size() == prefix.size()) continue;
        entries.push_back(Tree_Entry{.ref = i32(i), .at = u32(prefix.size())});
        const usize below = usize(std::count(r.short_name.begin() + i64(prefix.size()), r.short_name.end(), '/'));
        slashes += below;
        // Each folder's key is the key prefix and a start of a name in it.
        key_room += below * (key_prefix.size() + r.short_name.size() - prefix.size());
    }
    // Room for every node at once, `mem` being an arena, where the steps of
    // a growing list would stay: a leaf per entry, and no more folders than
    // the slashes below the prefix (room past the nodes is never touched).
    tree.nodes.reserve(entries.size() + slashes);
    Tree_Build b{.refs = refs, .key_prefix = key_prefix, .nodes = tree.nodes};
    b.keys.reserve(key_room);
    _level(b, entries, 0);
    tree.keys = _join(mem, b.keys, "", "");
    return tree;
}

std::string_view Ref_Trees::short_name(usize i) const { return ref_short_name(name(i)); }

namespace {

// Whether the ref `i` of `trees` sorts before `r` in the snapshot's order
// (_ref_less), in which both lists are.
bool _sorts_before(const Ref_Trees& trees, usize i, const Ref_Entry& r) {
    Ref_Entry e;
    e.kind = trees.kind(i);
    e.name = trees.name(i);
    e.short_name = ref_short_name(e.name);
    return _ref_less(e, r);
}

// Names each ref: in `before`'s shared block where it has the very name,
// else in the trees' own bytes, which are then allocated and filled. The
// lists are walked side by side in their order; a name the walk misses (the
// order ties names that differ) is only copied.
void _name_refs(Ref_Trees& trees, std::span<const Ref_Entry> refs, const Ref_Trees* before) {
    const usize m = before && before->shared ? before->ref_names.size() : 0;
    usize own = 0, shared = 0, j = 0;
    trees.ref_names.reserve(refs.size());
    for (const Ref_Entry& r : refs) {
        while (j < m && _sorts_before(*before, j, r)) ++j;
        Ref_Name n{.at = u32(own), .size = u32(r.name.size()), .kind = r.kind, .own = true};
        if (j < m && !before->ref_names[j].own && before->kind(j) == r.kind && before->name(j) == r.name) {
            n.at = before->ref_names[j].at, n.own = false;
            shared += n.size;
            ++j;
        } else {
            own += n.size;
        }
        trees.ref_names.push_back(n);
    }
    // Shared while most of the block still names refs and few names are
    // not in it: else its dead names, or the copies beside it, would grow
    // with every change of names.
    const usize block = m ? before->shared->size : 0;
    if (block && shared >= block - block / 4 && own <= block / 8) {
        trees.shared = before->shared;
        char* at = own ? static_cast<char*>(trees.mem.allocate(own, 1)) : nullptr;
        trees.own_bytes = at;
        for (usize i = 0; i < refs.size(); ++i)
            if (trees.ref_names[i].own) at = std::copy(refs[i].name.begin(), refs[i].name.end(), at);
        return;
    }
    auto fresh = std::make_shared<Name_Block>();
    fresh->size = own + shared;
    fresh->bytes.reset(new char[std::max<usize>(fresh->size, 1)]);
    char* at = fresh->bytes.get();
    for (usize i = 0; i < refs.size(); ++i) {
        trees.ref_names[i].at = u32(at - fresh->bytes.get());
        trees.ref_names[i].own = false;
        at = std::copy(refs[i].name.begin(), refs[i].name.end(), at);
    }
    trees.shared = std::move(fresh);
}

}  // namespace

std::shared_ptr<const Ref_Trees> ref_trees_build(std::span<const Ref_Entry> refs,
                                                 std::span<const Remote_Entry> remotes, u64 names,
                                                 const Ref_Trees* before) {
    auto trees = std::make_shared<Ref_Trees>();
    std::pmr::memory_resource* mem = &trees->mem;
    trees->names = names;
    _name_refs(*trees, refs, before);
    for (const Ref_Entry& r : refs) {
        trees->branch_count += r.kind == Ref_Kind::Branch;
        trees->tag_count += r.kind == Ref_Kind::Tag;
    }
    trees->remote_names.reserve(remotes.size());
    for (const Remote_Entry& r : remotes) trees->remote_names.push_back(_join(mem, r.name, "", ""));
    trees->branches = ref_tree_build(refs, Ref_Kind::Branch, "", "refs/heads/", mem);
    trees->remotes.reserve(remotes.size());
    for (const Remote_Entry& remote : remotes) {
        // The key prefix ends in "/", so remote "a" with folder "bc/" and
        // remote "ab" with folder "c/" never share a collapse entry.
        const std::string prefix = format("%s/", remote.name);
        const std::string key_prefix = format("refs/remotes/%s/", remote.name);
        trees->remotes.push_back(ref_tree_build(refs, Ref_Kind::Remote, prefix, key_prefix, mem));
    }
    return trees;
}

bool ref_trees_fit(const Ref_Trees& trees, std::span<const Ref_Entry> refs, std::span<const Remote_Entry> remotes,
                   u64 names) {
    if (trees.names != names || trees.ref_names.size() != refs.size() || trees.remote_names.size() != remotes.size())
        return false;
    for (usize i = 0; i < refs.size(); ++i)
        if (trees.kind(i) != refs[i].kind || trees.name(i) != refs[i].name) return false;
    for (usize i = 0; i < remotes.size(); ++i)
        if (trees.remote_names[i] != remotes[i].name) return false;
    return true;
}

void ref_trees_adopt_names(const Ref_Trees& trees, std::span<Ref_Entry> refs) {
    for (usize i = 0; i < refs.size() && i < trees.ref_names.size(); ++i) {
        refs[i].name = trees.name(i);
        refs[i].short_name = trees.short_name(i);
    }
}

i64 ref_trees_built_here() { return t_built; }

}  // namespace brenvik
