// The sidebar's list: the rows a filter and the collapsed folders leave of
// the snapshot's ref trees, laid out with the sections when what they show
// changes; the collapse maps and their re-keying after a remote rename, and
// what a registered navigation row's open state is.
#include <algorithm>

#include "app/app.h"
#include "app/repo/jobs.h"
#include "app/repo/snapshot.h"
#include "core/fnv.h"
#include "app/focus/focus.h"
#include "app/sidebar/sidebar.h"
#include "app/tab.h"
#include "editor/core/fuzzy/fuzzy.h"
#include "ui/text_input.h"

namespace brenvik {
namespace {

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

// The rows of ref_tree_flatten, each handed to `row` as it is made: the
// sidebar's list takes them straight into its lines, with no list of rows
// between (with many refs, one more copy of every row).
template <class Row>
void _flatten(const Ref_Tree& tree, std::span<const Ref_Name> refs, std::string_view filter,
              const Collapse_Map* collapsed, std::pmr::memory_resource* mem, Row&& row) {
    const std::span<const Ref_Node> nodes = tree.nodes;
    const usize n = nodes.size();
    if (n == 0) return;
    // While filtering, below[i]: the refs among nodes[0, i) that pass, so
    // that a folder's count is below[end] - below[own index]. Otherwise
    // every ref passes, and the tree knows its folders' counts.
    const bool filtering = !filter.empty();
    std::pmr::vector<i64> below(mem);
    if (filtering) {
        below.assign(n + 1, 0);
        for (usize i = 0; i < n; ++i) {
            const Ref_Node& node = nodes[i];
            const bool counts = node.kind == REF_ROW_REF && sidebar_matches(filter, refs[usize(node.ref)].short_name);
            below[i + 1] = below[i] + (counts ? 1 : 0);
        }
    }
    // Asking an empty map still hashes the key.
    const bool folds = !filtering && collapsed && !collapsed->empty();
    for (usize i = 0; i < n;) {
        const Ref_Node& node = nodes[i];
        if (node.kind == REF_ROW_REF) {
            // The label is the end of the ref's short name, taken from the
            // names given: the refs the tree was built from may be gone.
            const std::string_view name = refs[usize(node.ref)].short_name;
            if (!filtering || below[i + 1] != below[i])
                row(Ref_Row{REF_ROW_REF, node.depth, name.substr(name.size() - usize(node.tail)), {}, node.ref, 0});
            ++i;
            continue;
        }
        const usize end = usize(node.end);
        const i64 count = filtering ? below[end] - below[i] : node.count;
        if (count == 0) {  // nothing below it passes the filter
            i = end;
            continue;
        }
        row(Ref_Row{REF_ROW_FOLDER, node.depth, node.label, node.key, -1, count});
        // While filtering, every folder is open.
        const bool closed = folds && _is_collapsed(*collapsed, node.key);
        i = closed ? end : i + 1;
    }
}

}  // namespace

void ref_tree_flatten(const Ref_Tree& tree, std::span<const Ref_Name> refs, std::string_view filter,
                      const Collapse_Map* collapsed, std::pmr::vector<Ref_Row>& out) {
    _flatten(tree, refs, filter, collapsed, out.get_allocator().resource(),
             [&](const Ref_Row& r) { out.push_back(r); });
}

std::pmr::vector<Ref_Row> ref_tree_rows(std::span<const Ref_Entry> refs, Ref_Kind kind, std::string_view prefix,
                                        std::string_view key_prefix, std::string_view filter,
                                        const Collapse_Map* collapsed, std::pmr::memory_resource* mem) {
    const Ref_Tree tree = ref_tree_build(refs, kind, prefix, key_prefix, mem);
    std::pmr::vector<Ref_Name> names(mem);
    names.reserve(refs.size());
    for (const Ref_Entry& r : refs) names.push_back(Ref_Name{r.name, r.short_name, r.kind});
    std::pmr::vector<Ref_Row> out(mem);
    out.reserve(tree.nodes.size() + 8);
    ref_tree_flatten(tree, names, filter, collapsed, out);
    return out;
}

namespace {

// An order-blind fingerprint of a collapse map: the layout is laid out again
// when it moves. Costs a frame the number of entries the user made.
u64 _folds(const Collapse_Map& map, u64 seed) {
    u64 sum = seed;
    for (const auto& [key, closed] : map) sum += fnv1a64_u64(closed ? 1 : 2, fnv1a64(key));
    return sum;
}

u64 _folds_of(const Tab& tab) { return _folds(tab.collapsed_remotes, _folds(tab.collapsed_folders, 0) * 31); }

void _add_line(Sidebar_Layout& l, Side_Line line, f32 height) {
    line.y = l.height;
    l.height += height;
    l.lines.push_back(line);
}

void _add_nav(Sidebar_Layout& l, u8 kind, std::string_view name) {
    l.nav.push_back(Nav_Item{kind, name, l.height});
}

// Lines of a tree's rows, at the depth offset.
void _add_tree(Sidebar_Layout& l, const Ref_Tree& tree, std::span<const Ref_Name> refs, std::string_view filter,
               const Collapse_Map& collapsed, i64 depth_offset) {
    _flatten(tree, refs, filter, &collapsed, std::pmr::get_default_resource(), [&](const Ref_Row& r) {
        const bool folder = r.kind == REF_ROW_FOLDER;
        _add_nav(l, folder ? NAV_FOLDER : NAV_REF, folder ? r.key : refs[usize(r.ref)].name);
        _add_line(l,
                  Side_Line{.kind = folder ? Side_Line_Kind::Folder : Side_Line_Kind::Ref,
                            .depth = i32(r.depth + depth_offset),
                            .index = i32(r.ref),
                            .count = i32(r.count),
                            .label = r.label,
                            .key = r.key},
                  kSideRow);
    });
}

// What a list is laid out from besides its trees: what the tab shows of
// them, and the snapshot's number of stashes.
struct Layout_View {
    usize stashes = 0;
    std::string_view filter;
    u8 sections = 0;
    const Collapse_Map* folders = nullptr;
    const Collapse_Map* remotes = nullptr;
};

// Lays the list out from its trees alone (their copies of the names), so
// that it serves every snapshot with those names, on any thread: it reads
// only the trees and the view, which its caller keeps still.
void _lay_out(Sidebar_Layout& l, const Layout_View& view) {
    const usize stashes = view.stashes;
    const std::string_view filter = view.filter;
    const Collapse_Map& folders = *view.folders;
    const Collapse_Map& remote_folds = *view.remotes;
    const Ref_Trees& trees = *l.trees;
    const std::span<const Ref_Name> refs = trees.ref_names;
    const std::span<const std::string_view> remotes = trees.remote_names;
    l.lines.clear();
    l.nav.clear();
    l.height = 0;
    l.branches = trees.branch_count;
    l.tags = trees.tag_count;
    // Room for everything at once: growing by steps would write the lines
    // over and over to fresh memory. No more than that: with many refs a
    // list is made beside the one drawn, and both count.
    usize nodes = trees.branches.nodes.size();
    for (const Ref_Tree& t : trees.remotes) nodes += t.nodes.size();
    const usize most = 4 + nodes + 2 * remotes.size() + 1 + usize(l.tags) + stashes;
    if (l.lines.capacity() < most) l.lines.reserve(most);
    if (l.nav.capacity() < most) l.nav.reserve(most);
    const u8 open = view.sections;

    _add_line(l, Side_Line{.kind = Side_Line_Kind::Header, .section = SECTION_BRANCHES, .count = i32(l.branches),
                           .label = "BRANCHES"},
              kSideHeader);
    if (open & SECTION_BRANCHES) _add_tree(l, trees.branches, refs, filter, folders, 0);
    l.height += kSideGap;

    _add_line(l, Side_Line{.kind = Side_Line_Kind::Header, .section = SECTION_REMOTES,
                           .count = i32(remotes.size()), .label = "REMOTES"},
              kSideHeader);
    if (open & SECTION_REMOTES) {
        if (remotes.empty()) _add_line(l, Side_Line{.kind = Side_Line_Kind::Add_Remote}, kSideRow);
        for (usize i = 0; i < remotes.size(); ++i) {
            _add_nav(l, NAV_REMOTE, remotes[i]);
            _add_line(l, Side_Line{.kind = Side_Line_Kind::Remote, .index = i32(i)}, kSideRow);
            if (_is_collapsed(remote_folds, remotes[i])) continue;
            const Ref_Tree& tree = trees.remotes[i];
            if (!tree.any)
                _add_line(l, Side_Line{.kind = Side_Line_Kind::No_Branches, .index = i32(i)}, kSideRow);
            else
                _add_tree(l, tree, refs, filter, folders, 1);
        }
    }
    l.height += kSideGap;

    _add_line(l, Side_Line{.kind = Side_Line_Kind::Header, .section = SECTION_TAGS, .count = i32(l.tags),
                           .label = "TAGS"},
              kSideHeader);
    if (open & SECTION_TAGS)
        for (usize i = 0; i < refs.size(); ++i) {
            const Ref_Name& r = refs[i];
            if (r.kind != Ref_Kind::Tag || !sidebar_matches(filter, r.short_name)) continue;
            _add_nav(l, NAV_REF, r.name);
            _add_line(l, Side_Line{.kind = Side_Line_Kind::Ref, .index = i32(i), .label = r.short_name}, kSideRow);
        }
    l.height += kSideGap;

    _add_line(l, Side_Line{.kind = Side_Line_Kind::Header, .section = SECTION_STASHES,
                           .count = i32(stashes), .label = "STASHES"},
              kSideHeader);
    if (open & SECTION_STASHES)
        for (usize i = 0; i < stashes; ++i)
            _add_line(l, Side_Line{.kind = Side_Line_Kind::Stash, .index = i32(i)}, kSideRow);
    l.stashes = stashes;
    l.filter.assign(filter);
    l.sections = view.sections;
    l.folds = _folds(remote_folds, _folds(folders, 0) * 31);
}

// Whether the list was laid out for this view of its trees.
bool _shows(const Sidebar_Layout& l, usize stashes, std::string_view filter, u8 sections, u64 folds) {
    return l.stashes == stashes && l.filter == filter && l.sections == sections && l.folds == folds;
}

// Takes over a list made elsewhere (its trees stay shared); `made` is left
// without trees or lines, so that it is never taken twice. The lines
// replaced are let go of at the next frame's start (the navigation registry
// may still lend them until then), off the UI thread: kept in `made`, which
// the snapshot holds, they would stay beside the new ones while it is shown.
void _take(Sidebar_Layout& l, Sidebar_Layout& made) {
    l.trees = std::move(made.trees);
    if (!l.lines.empty() || !l.nav.empty()) {
        auto old = std::make_shared<Sidebar_Layout>();
        old->lines.swap(l.lines);
        old->nav.swap(l.nav);
        if (app_ptr)
            app_ptr->retired_other.push_back(std::move(old));
    }
    l.lines.swap(made.lines);
    l.nav.swap(made.nav);
    l.height = made.height;
    l.branches = made.branches, l.tags = made.tags;
    l.stashes = made.stashes;
    l.filter.swap(made.filter);
    l.sections = made.sections;
    l.folds = made.folds;
    ++l.taken;
}

// What a list off the UI thread is made from: the trees and copies of what
// the tab shows of them, which the worker alone reads.
struct Layout_Ask {
    std::shared_ptr<const Ref_Trees> trees;  // the refresh: the trees the tab's list has (null: none yet)
    usize stashes = 0;                       // the refresh: the stashes of the tab's list
    std::string filter;
    u8 sections = 0;
    Collapse_Map folders, remotes;
    Layout_View view(usize n) const { return Layout_View{n, filter, sections, &folders, &remotes}; }
};

Layout_Ask _ask(const Tab& tab) {
    return Layout_Ask{.filter = std::string(text_buffer_string(tab.sidebar_filter)),
                      .sections = tab.sidebar_sections,
                      .folders = tab.collapsed_folders,
                      .remotes = tab.collapsed_remotes};
}

usize _rows(const Ref_Trees& t) {
    usize n = t.branches.nodes.size() + usize(t.tag_count);
    for (const Ref_Tree& r : t.remotes) n += r.nodes.size();
    return n;
}

// A lay-out job: the list for a view of the trees the tab's list has.
struct Away_Job {
    Layout_Ask ask;
    usize stashes = 0;
    Sidebar_Layout made;
};

void _away_work(Job* job) {
    auto* a = static_cast<Away_Job*>(job->payload);
    a->made.trees = a->ask.trees;
    _lay_out(a->made, a->ask.view(a->stashes));
}

void _away_drop(Job* job) { delete static_cast<Away_Job*>(job->payload); }

// Taken while the tab's list still has its trees; a list for a view that
// changed meanwhile is taken too (it is nearer than the one drawn), and the
// next frame asks for the view as it is then.
void _away_done(Job* job) {
    std::unique_ptr<Away_Job> a(static_cast<Away_Job*>(job->payload));
    Tab* tab = app_ptr ? app_ptr->tab : nullptr;
    if (!tab || !tab->sidebar_layout) return;
    Sidebar_Layout& l = *tab->sidebar_layout;
    l.pending = false;
    if (job->generation == tab->generation && a->made.trees == l.trees) _take(l, a->made);
}

void _lay_out_away(Tab& tab, Sidebar_Layout& l, usize stashes) {
    auto* a = new Away_Job{.ask = _ask(tab), .stashes = stashes};
    a->ask.trees = l.trees;
    Job* job = job_new(&tab.repo, tab.generation, _away_work, _away_done);
    if (!job) {
        delete a;
        return;
    }
    job->payload = a;
    job->drop = _away_drop;
    l.pending = true;
    job_push(Job_Queue_Kind::Read, job);
}

// Whether the layout's trees are not the ones for `snap`. Trees it built
// itself are known to fit the snapshot they were built or checked for.
bool _trees_stale(const Sidebar_Layout& l, const Status_Snapshot& snap) {
    if (snap.trees) return l.trees != snap.trees;
    return !l.trees || l.trees_serial != snap.serial || snap.serial == 0;
}

}  // namespace

bool sidebar_layout_stale(const Tab& tab, const Status_Snapshot& snap) {
    const Sidebar_Layout* l = tab.sidebar_layout.get();
    if (!l || _trees_stale(*l, snap)) return true;
    return l->stashes != snap.stashes.size() || snap.serial == 0 || l->filter != text_buffer_string(tab.sidebar_filter) ||
           l->sections != tab.sidebar_sections || l->folds != _folds_of(tab);
}

const Sidebar_Layout& sidebar_layout(Tab& tab, const Status_Snapshot& snap) {
    if (!tab.sidebar_layout) tab.sidebar_layout = std::make_unique<Sidebar_Layout>();
    Sidebar_Layout& l = *tab.sidebar_layout;
    if (!sidebar_layout_stale(tab, snap)) return l;
    const std::string_view filter = text_buffer_string(tab.sidebar_filter);
    const u64 folds = _folds_of(tab);
    const usize stashes = snap.stashes.size();
    const Layout_View here{stashes, filter, tab.sidebar_sections, &tab.collapsed_folders, &tab.collapsed_remotes};
    // The refresh job built the snapshot's trees and, for the view the tab
    // had then, its list: a frame only takes them.
    bool trees = false;  // other trees than the lines were laid out from
    if (_trees_stale(l, snap) && snap.trees) {
        auto* made = static_cast<Sidebar_Layout*>(snap.laid_out.get());
        if (made && made->trees == snap.trees && _shows(*made, stashes, filter, tab.sidebar_sections, folds)) {
            _take(l, *made);
            return l;
        }
        l.trees = snap.trees;
        trees = true;
    } else if (_trees_stale(l, snap)) {
        if (!l.trees || !ref_trees_fit(*l.trees, snap.refs, snap.remotes, snap.names)) {
            l.trees = ref_trees_build(snap.refs, snap.remotes, snap.names);
            ++l.builds;
            trees = true;
        }
        l.trees_serial = snap.serial;
    }
    // The same trees in another view: with many refs the list drawn stays
    // (its rows are still the snapshot's) until a job has made the new one.
    const bool away = !trees && snap.serial != 0 && app_ptr && app_ptr->tab == &tab && _rows(*l.trees) > kSidebarAwayRows;
    if (away) {
        if (!l.pending) _lay_out_away(tab, l, stashes);
        return l;
    }
    _lay_out(l, here);
    ++l.layouts;
    return l;
}

std::shared_ptr<void> sidebar_refresh_ask(App& app) {
    if (!app.tab) return nullptr;
    const Tab& tab = *app.tab;
    auto a = std::make_shared<Layout_Ask>(_ask(tab));
    if (tab.sidebar_layout) {
        a->trees = tab.sidebar_layout->trees;
        a->stashes = tab.sidebar_layout->stashes;
    }
    return a;
}

std::shared_ptr<void> sidebar_refresh_lay_out(const std::shared_ptr<void>& asked, const Status_Snapshot& snap) {
    const auto& a = *static_cast<const Layout_Ask*>(asked.get());
    // The tab's list serves a snapshot with its trees and stashes.
    if (!snap.trees || (a.trees == snap.trees && a.stashes == snap.stashes.size())) return nullptr;
    auto made = std::make_shared<Sidebar_Layout>();
    made->trees = snap.trees;
    _lay_out(*made, a.view(snap.stashes.size()));
    return made;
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
