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

// The rows of ref_tree_flatten, each handed to `row` with its node's index
// as it is made: the sidebar's list takes them straight into its lines, with
// no list of rows between (with many refs, one more copy of every row).
// `short_name(i)` is the short name of the i-th of the refs the tree was
// built from.
template <class Short, class Row>
void _flatten(const Ref_Tree& tree, Short&& short_name, std::string_view filter, const Collapse_Map* collapsed,
              std::pmr::memory_resource* mem, Row&& row) {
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
            const bool counts = node.kind == REF_ROW_REF && sidebar_matches(filter, short_name(usize(node.ref)));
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
            const std::string_view name = short_name(usize(node.ref));
            if (!filtering || below[i + 1] != below[i])
                row(Ref_Row{REF_ROW_REF, node.depth, name.substr(name.size() - node.size), {}, node.ref, 0}, i);
            ++i;
            continue;
        }
        const usize end = usize(node.end);
        const i64 count = filtering ? below[end] - below[i] : node.count;
        if (count == 0) {  // nothing below it passes the filter
            i = end;
            continue;
        }
        const std::string_view key = tree.key(node);
        row(Ref_Row{REF_ROW_FOLDER, node.depth, tree.label(node), key, -1, count}, i);
        // While filtering, every folder is open.
        const bool closed = folds && _is_collapsed(*collapsed, key);
        i = closed ? end : i + 1;
    }
}

}  // namespace

void ref_tree_flatten(const Ref_Tree& tree, std::span<const Ref_Entry> refs, std::string_view filter,
                      const Collapse_Map* collapsed, std::pmr::vector<Ref_Row>& out) {
    _flatten(
        tree, [&](usize i) { return refs[i].short_name; }, filter, collapsed, out.get_allocator().resource(),
        [&](const Ref_Row& r, usize) { out.push_back(r); });
}

std::pmr::vector<Ref_Row> ref_tree_rows(std::span<const Ref_Entry> refs, Ref_Kind kind, std::string_view prefix,
                                        std::string_view key_prefix, std::string_view filter,
                                        const Collapse_Map* collapsed, std::pmr::memory_resource* mem) {
    const Ref_Tree tree = ref_tree_build(refs, kind, prefix, key_prefix, mem);
    std::pmr::vector<Ref_Row> out(mem);
    out.reserve(tree.nodes.size() + 8);
    ref_tree_flatten(tree, refs, filter, collapsed, out);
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

// The next line is one keyboard navigation moves through.
void _add_nav(Sidebar_Layout& l) { l.nav.push_back(u32(l.lines.size())); }

// Lines of a tree's rows (the tree `which`: -1 the branches', else its
// remote's), at the depth offset.
void _add_tree(Sidebar_Layout& l, i32 which, std::string_view filter, const Collapse_Map& collapsed,
               i64 depth_offset) {
    const Ref_Trees& trees = *l.trees;
    const Ref_Tree& tree = which < 0 ? trees.branches : trees.remotes[usize(which)];
    _flatten(
        tree, [&](usize i) { return trees.short_name(i); }, filter, &collapsed, std::pmr::get_default_resource(),
        [&](const Ref_Row& r, usize node) {
            const bool folder = r.kind == REF_ROW_FOLDER;
            _add_nav(l);
            _add_line(l,
                      Side_Line{.kind = folder ? Side_Line_Kind::Folder : Side_Line_Kind::Ref,
                                .depth = i32(r.depth + depth_offset),
                                .index = folder ? which : i32(r.ref),
                                .count = i32(r.count),
                                .node = folder ? u32(node) : u32(r.label.size())},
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

    _add_line(l, Side_Line{.kind = Side_Line_Kind::Header, .section = SECTION_BRANCHES, .count = i32(l.branches)},
              kSideHeader);
    if (open & SECTION_BRANCHES) _add_tree(l, -1, filter, folders, 0);
    l.height += kSideGap;

    _add_line(l, Side_Line{.kind = Side_Line_Kind::Header, .section = SECTION_REMOTES, .count = i32(remotes.size())},
              kSideHeader);
    if (open & SECTION_REMOTES) {
        if (remotes.empty()) _add_line(l, Side_Line{.kind = Side_Line_Kind::Add_Remote}, kSideRow);
        for (usize i = 0; i < remotes.size(); ++i) {
            _add_nav(l);
            _add_line(l, Side_Line{.kind = Side_Line_Kind::Remote, .index = i32(i)}, kSideRow);
            if (_is_collapsed(remote_folds, remotes[i])) continue;
            const Ref_Tree& tree = trees.remotes[i];
            if (!tree.any)
                _add_line(l, Side_Line{.kind = Side_Line_Kind::No_Branches, .index = i32(i)}, kSideRow);
            else
                _add_tree(l, i32(i), filter, folders, 1);
        }
    }
    l.height += kSideGap;

    _add_line(l, Side_Line{.kind = Side_Line_Kind::Header, .section = SECTION_TAGS, .count = i32(l.tags)},
              kSideHeader);
    if (open & SECTION_TAGS)
        for (usize i = 0; i < trees.ref_names.size(); ++i) {
            if (trees.kind(i) != Ref_Kind::Tag) continue;
            const std::string_view short_name = trees.short_name(i);
            if (!sidebar_matches(filter, short_name)) continue;
            _add_nav(l);
            _add_line(l, Side_Line{.kind = Side_Line_Kind::Ref, .index = i32(i), .node = u32(short_name.size())},
                      kSideRow);
        }
    l.height += kSideGap;

    _add_line(l, Side_Line{.kind = Side_Line_Kind::Header, .section = SECTION_STASHES, .count = i32(stashes)},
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
// replaced, with their trees, are let go of at the next frame's start, off
// the UI thread: kept in `made`, which the snapshot holds, they would stay
// beside the new ones while it is shown.
void _take(Sidebar_Layout& l, Sidebar_Layout& made) {
    if (app_ptr && (l.trees || !l.lines.empty() || !l.nav.empty())) {
        auto old = std::make_shared<Sidebar_Layout>();
        old->trees = std::move(l.trees);
        old->lines.swap(l.lines);
        old->nav.swap(l.nav);
        app_ptr->retired_other.push_back(std::move(old));
    }
    l.trees = std::move(made.trees);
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

namespace {

const Sidebar_Layout& _layout_for(Tab& tab, const Status_Snapshot& snap) {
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

}  // namespace

const Sidebar_Layout& sidebar_layout(Tab& tab, const Status_Snapshot& snap) {
    const Sidebar_Layout& l = _layout_for(tab, snap);
    // Once the tab's list is of the snapshot's trees, a list a refresh made
    // for them is never taken: a refresh that followed another was asked
    // with the trees the list had before the frame took the first one's.
    // With many refs it is as large as the list drawn, so it goes now (off
    // the UI thread) rather than stay beside it while the snapshot is shown.
    if (snap.laid_out && snap.trees && l.trees == snap.trees && tab.snapshot == &snap) {
        if (app_ptr) app_ptr->retired_other.push_back(std::move(tab.snapshot->laid_out));
        else tab.snapshot->laid_out.reset();
    }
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

std::string_view side_line_label(const Sidebar_Layout& l, const Side_Line& line) {
    switch (line.kind) {
        case Side_Line_Kind::Header:
            switch (line.section) {
                case SECTION_BRANCHES: return "BRANCHES";
                case SECTION_REMOTES: return "REMOTES";
                case SECTION_TAGS: return "TAGS";
                case SECTION_STASHES: return "STASHES";
                default: return {};
            }
        case Side_Line_Kind::Folder: {
            const Ref_Tree& tree = line.index < 0 ? l.trees->branches : l.trees->remotes[usize(line.index)];
            return tree.label(tree.nodes[line.node]);
        }
        case Side_Line_Kind::Ref: {
            const std::string_view name = l.trees->short_name(usize(line.index));
            return name.substr(name.size() - line.node);
        }
        default: return {};
    }
}

std::string_view side_line_key(const Sidebar_Layout& l, const Side_Line& line) {
    if (line.kind != Side_Line_Kind::Folder) return {};
    const Ref_Tree& tree = line.index < 0 ? l.trees->branches : l.trees->remotes[usize(line.index)];
    return tree.key(tree.nodes[line.node]);
}

Nav_Item sidebar_nav_item(const Sidebar_Layout& l, usize i) {
    const Side_Line& line = l.lines[l.nav[i]];
    switch (line.kind) {
        case Side_Line_Kind::Folder: return Nav_Item{NAV_FOLDER, side_line_key(l, line), line.y};
        case Side_Line_Kind::Remote: return Nav_Item{NAV_REMOTE, l.trees->remote_names[usize(line.index)], line.y};
        default: return Nav_Item{NAV_REF, l.trees->name(usize(line.index)), line.y};
    }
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
