// Ref trees: one pass per level, folders grouped by a hash map past a
// handful, so a tree costs O(refs × depth). Built off the UI thread, by the
// refresh job, when the names of the refs change.
#include "app/repo/ref_tree.h"

#include <algorithm>
#include <unordered_map>

#include "core/format.h"
#include "git/parse_status.h"

namespace brenvik {
namespace {

thread_local i64 t_built = 0;

// One ref of a tree: its name below the current level's path, and its index
// in the refs.
struct Tree_Entry {
    std::string_view name;
    i64 ref = -1;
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

struct Folder {
    std::string_view name;
    std::pmr::vector<Tree_Entry> children;
};

// Appends one level of the tree and its folders' levels, in drawing order.
// The nodes and their keys go to `out`'s memory; the grouping of each
// level to `scratch`, which the caller lets go after the whole tree.
void _level(std::pmr::vector<Ref_Node>& out, std::span<const Tree_Entry> entries, i64 depth,
            std::string_view parent, std::string_view key_prefix, std::pmr::memory_resource* scratch) {
    std::pmr::memory_resource* mem = out.get_allocator().resource();

    // Folders in order of first appearance, each with its children (the
    // part of the name after the folder and its "/"). Most levels hold a
    // few folders: they are looked up by hash only past a handful.
    std::pmr::vector<Folder> folders(scratch);
    std::pmr::unordered_map<std::string_view, usize> index(scratch);
    constexpr usize kLinear = 8;
    for (const Tree_Entry& e : entries) {
        std::string_view f = _folder_of(e.name);
        if (f.empty()) continue;
        usize at = folders.size();
        if (index.empty()) {
            for (usize i = 0; i < folders.size(); ++i)
                if (folders[i].name == f) {
                    at = i;
                    break;
                }
            if (at == folders.size() && folders.size() >= kLinear)
                for (usize i = 0; i < folders.size(); ++i) index.emplace(folders[i].name, i);
        }
        if (!index.empty()) at = index.try_emplace(f, folders.size()).first->second;
        if (at == folders.size()) folders.push_back(Folder{f, std::pmr::vector<Tree_Entry>(scratch)});
        folders[at].children.push_back(Tree_Entry{e.name.substr(f.size() + 1), e.ref});
    }
    // Names that compare equal (case or leading zeros only) go by their
    // bytes, so that a filter, which leaves some refs out, never swaps them.
    if (folders.size() > 1)
        std::sort(folders.begin(), folders.end(), [](const Folder& a, const Folder& b) {
            const int c = natural_compare(a.name, b.name);
            return c != 0 ? c < 0 : a.name < b.name;
        });

    for (const Folder& f : folders) {
        std::string_view path = _join(scratch, parent, f.name, "/");
        std::string_view key = _join(mem, key_prefix, path, "");
        // The label is the key's last part.
        std::string_view label = key.substr(key.size() - 1 - f.name.size(), f.name.size());
        const usize at = out.size();
        out.push_back(Ref_Node{REF_ROW_FOLDER, depth, label, key, -1, 0, i64(f.children.size()), 0});
        _level(out, f.children, depth + 1, path, key_prefix, scratch);
        out[at].end = i64(out.size());
    }
    for (const Tree_Entry& e : entries)
        if (_folder_of(e.name).empty())
            out.push_back(Ref_Node{REF_ROW_REF, depth, {}, {}, e.ref, i64(out.size()) + 1, 0, i64(e.name.size())});
}

}  // namespace

Ref_Tree ref_tree_build(std::span<const Ref_Entry> refs, Ref_Kind kind, std::string_view prefix,
                        std::string_view key_prefix, std::pmr::memory_resource* mem) {
    ++t_built;
    std::pmr::monotonic_buffer_resource scratch;
    std::pmr::vector<Tree_Entry> entries(&scratch);
    entries.reserve(32);
    Ref_Tree tree{.nodes = std::pmr::vector<Ref_Node>(mem)};
    for (usize i = 0; i < refs.size(); ++i) {
        const Ref_Entry& r = refs[i];
        if (r.kind != kind || !r.short_name.starts_with(prefix)) continue;
        tree.any = true;
        // A remote's symbolic HEAD is no branch of its own.
        if (kind != Ref_Kind::Branch && r.short_name.size() >= 5 && r.short_name.ends_with("/HEAD")) continue;
        std::string_view rest = r.short_name.substr(prefix.size());
        if (rest.empty()) continue;
        entries.push_back(Tree_Entry{rest, i64(i)});
    }
    tree.nodes.reserve(entries.size() + 8);
    _level(tree.nodes, entries, 0, {}, key_prefix, &scratch);
    return tree;
}

std::shared_ptr<const Ref_Trees> ref_trees_build(std::span<const Ref_Entry> refs,
                                                 std::span<const Remote_Entry> remotes, u64 names) {
    auto trees = std::make_shared<Ref_Trees>();
    std::pmr::memory_resource* mem = &trees->mem;
    trees->names = names;
    trees->ref_names.reserve(refs.size());
    for (const Ref_Entry& r : refs) {
        const std::string_view name = _join(mem, r.name, "", "");
        // The short name is the end of the full one, but for the stash.
        const usize at = r.name.size() - r.short_name.size();
        const bool tail = r.short_name.size() <= r.name.size() && r.name.substr(at) == r.short_name;
        trees->ref_names.push_back(
            Ref_Name{name, tail ? name.substr(at) : _join(mem, r.short_name, "", ""), r.kind});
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
        const std::string_view kept = _join(mem, key_prefix, "", "");
        trees->remotes.push_back(ref_tree_build(refs, Ref_Kind::Remote, prefix, kept, mem));
    }
    return trees;
}

bool ref_trees_fit(const Ref_Trees& trees, std::span<const Ref_Entry> refs, std::span<const Remote_Entry> remotes,
                   u64 names) {
    if (trees.names != names || trees.ref_names.size() != refs.size() || trees.remote_names.size() != remotes.size())
        return false;
    for (usize i = 0; i < refs.size(); ++i)
        if (trees.ref_names[i].kind != refs[i].kind || trees.ref_names[i].name != refs[i].name) return false;
    for (usize i = 0; i < remotes.size(); ++i)
        if (trees.remote_names[i] != remotes[i].name) return false;
    return true;
}

i64 ref_trees_built_here() { return t_built; }

}  // namespace brenvik
