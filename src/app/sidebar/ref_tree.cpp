// The sidebar's model half: ref names turned into folder trees (one pass per
// level, folders grouped by a hash map so a tree costs O(refs × depth)), the
// collapse maps and their re-keying after a remote rename, and what a
// registered navigation row's open state is. Pure apart from the tab fields.
#include <algorithm>
#include <unordered_map>

#include "app/app.h"
#include "app/focus/focus.h"
#include "app/sidebar/sidebar.h"
#include "app/tab.h"
#include "editor/core/fuzzy/fuzzy.h"
#include "git/parse_status.h"

namespace brenvik {
namespace {

// One ref of a tree: its name below the current level's path, and its index
// in the snapshot's refs.
struct Tree_Entry {
    std::string_view name;
    i64 ref = -1;
};

bool _ref_name_less(std::string_view a, std::string_view b) { return natural_compare(a, b) < 0; }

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

void _level(std::pmr::vector<Ref_Row>& out, std::span<const Tree_Entry> entries, i64 depth,
            std::string_view parent, std::string_view key_prefix, bool filtering, const Collapse_Map* collapsed) {
    std::pmr::memory_resource* mem = out.get_allocator().resource();

    // Folders in order of first appearance, each with its children (the
    // part of the name after the folder and its "/").
    std::pmr::vector<Folder> folders(mem);
    folders.reserve(8);
    std::pmr::unordered_map<std::string_view, usize> index(mem);
    for (const Tree_Entry& e : entries) {
        std::string_view f = _folder_of(e.name);
        if (f.empty()) continue;
        auto [it, fresh] = index.try_emplace(f, folders.size());
        if (fresh) {
            folders.push_back(Folder{f, std::pmr::vector<Tree_Entry>(mem)});
            folders.back().children.reserve(8);
        }
        folders[it->second].children.push_back(Tree_Entry{e.name.substr(f.size() + 1), e.ref});
    }
    // Stable, so names that compare equal (case only) keep their order.
    if (folders.size() > 1)
        std::stable_sort(folders.begin(), folders.end(),
                         [](const Folder& a, const Folder& b) { return _ref_name_less(a.name, b.name); });

    for (const Folder& f : folders) {
        std::string_view path = _join(mem, parent, f.name, "/");
        std::string_view key = _join(mem, key_prefix, path, "");
        out.push_back(Ref_Row{REF_ROW_FOLDER, depth, f.name, key, -1, i64(f.children.size())});
        bool closed = false;
        if (!filtering && collapsed) {
            auto it = collapsed->find(key);
            closed = it != collapsed->end() && it->second;
        }
        if (!closed) _level(out, f.children, depth + 1, path, key_prefix, filtering, collapsed);
    }
    for (const Tree_Entry& e : entries)
        if (_folder_of(e.name).empty()) out.push_back(Ref_Row{REF_ROW_REF, depth, e.name, {}, e.ref, 0});
}

void _toggle(Collapse_Map& map, std::string_view key) {
    auto it = map.find(key);
    if (it == map.end())
        map.emplace(std::string(key), true);
    else
        it->second = !it->second;
}

bool _is_collapsed(const Collapse_Map& map, std::string_view key) {
    auto it = map.find(key);
    return it != map.end() && it->second;
}

}  // namespace

std::pmr::vector<Ref_Row> ref_tree_rows(std::span<const Ref_Entry> refs, Ref_Kind kind, std::string_view prefix,
                                        std::string_view key_prefix, std::string_view filter,
                                        const Collapse_Map* collapsed, std::pmr::memory_resource* mem) {
    std::pmr::vector<Tree_Entry> entries(mem);
    entries.reserve(32);
    for (usize i = 0; i < refs.size(); ++i) {
        const Ref_Entry& r = refs[i];
        if (r.kind != kind || !r.short_name.starts_with(prefix)) continue;
        // A remote's symbolic HEAD is no branch of its own.
        if (kind != Ref_Kind::Branch && r.short_name.size() >= 5 && r.short_name.ends_with("/HEAD")) continue;
        std::string_view rest = r.short_name.substr(prefix.size());
        if (rest.empty() || !sidebar_matches(filter, r.short_name)) continue;
        entries.push_back(Tree_Entry{rest, i64(i)});
    }
    std::pmr::vector<Ref_Row> out(mem);
    out.reserve(entries.size() + 8);
    _level(out, entries, 0, {}, key_prefix, !filter.empty(), collapsed);
    return out;
}

void remote_toggle(Tab& tab, std::string_view name) { _toggle(tab.collapsed_remotes, name); }

void ref_tree_toggle(Collapse_Map& map, std::string_view key) { _toggle(map, key); }

void _rekey_collapsed(Tab& tab, std::string_view old_name, std::string_view new_name) {
    auto it = tab.collapsed_remotes.find(old_name);
    if (it == tab.collapsed_remotes.end()) return;
    const bool collapsed = it->second;
    tab.collapsed_remotes.erase(it);
    if (!new_name.empty() && collapsed) tab.collapsed_remotes.insert_or_assign(std::string(new_name), true);
}

void _rekey_collapsed(std::string_view old_name, std::string_view new_name) {
    if (app_ptr && app_ptr->tab) _rekey_collapsed(*app_ptr->tab, old_name, new_name);
}

bool sidebar_item_open(const Nav_Item& item) {
    if (!app_ptr || !app_ptr->tab) return false;
    const Tab& tab = *app_ptr->tab;
    switch (item.kind) {
        case NAV_REMOTE: return !_is_collapsed(tab.collapsed_remotes, item.name);
        case NAV_FOLDER:
            return !_is_collapsed(tab.collapsed_folders, item.name) || tab.sidebar_filter.len > 0;
        default: return false;
    }
}

void sidebar_item_toggle(const Nav_Item& item) {
    if (!app_ptr || !app_ptr->tab) return;
    Tab& tab = *app_ptr->tab;
    if (item.kind == NAV_REMOTE)
        remote_toggle(tab, item.name);
    else if (item.kind == NAV_FOLDER)
        ref_tree_toggle(tab.collapsed_folders, item.name);
}

std::string_view stash_label(std::string_view subject) {
    if (!subject.starts_with("On ")) return subject;
    usize at = subject.find(": ");
    return at == std::string_view::npos ? subject : subject.substr(at + 2);
}

}  // namespace brenvik
