// The ref trees built from a real repository's snapshot: nested folders in
// natural order before the leaves, the filter, collapsed folders, a remote's
// tree without its symbolic HEAD; the collapse maps, their re-keying after a
// remote rename, and what a stash row shows.
#include <algorithm>
#include <deque>
#include <memory_resource>
#include <random>

#include "sidebar_fixture.h"
#include "app/repo/snapshot.h"
#include "core/format.h"
#include "editor/core/fuzzy/fuzzy.h"
#include "git/parse_refs.h"
#include "git/parse_status.h"
#include "ui/text_input.h"

namespace brenvik::test {
namespace {

using testkit::Git_Repo;

class Ref_Tree : public Sidebar_Test {
protected:
    // Each row as "F<depth> <label> <key> <count>" or "R<depth> <label> <short name>".
    std::vector<std::string> tree(Ref_Kind kind, std::string_view prefix, std::string_view key_prefix,
                                  std::string_view filter, const Collapse_Map* collapsed) {
        const Status_Snapshot& snap = *app.tab->snapshot;
        std::pmr::monotonic_buffer_resource mem;
        std::vector<std::string> out;
        for (const Ref_Row& r : ref_tree_rows(snap.refs, kind, prefix, key_prefix, filter, collapsed, &mem)) {
            if (r.kind == REF_ROW_FOLDER) {
                EXPECT_EQ(r.ref, -1);
                out.push_back("F" + std::to_string(r.depth) + " " + std::string(r.label) + " " + std::string(r.key) +
                              " " + std::to_string(r.count));
            } else {
                EXPECT_TRUE(r.key.empty());
                out.push_back("R" + std::to_string(r.depth) + " " + std::string(r.label) + " " +
                              std::string(snap.refs[usize(r.ref)].short_name));
            }
        }
        return out;
    }
};

TEST_F(Ref_Tree, FoldersNaturalOrderFilterAndCollapse) {
    Git_Repo repo;
    repo.commit_file("a", "1\n", "first");
    for (const char* b : {"feature/a", "feature/b", "feature/ui/x", "10/x", "9/y", "Docs/z", "zeta"})
        repo.git(std::string("branch ") + b);
    Tab* tab = open(repo);

    using V = std::vector<std::string>;
    // Folders sorted naturally and case-insensitively, each before the
    // leaves of its level; leaves keep the snapshot's order.
    EXPECT_EQ(tree(Ref_Kind::Branch, "", "refs/heads/", "", &tab->collapsed_folders),
              (V{"F0 9 refs/heads/9/ 1", "R1 y 9/y", "F0 10 refs/heads/10/ 1", "R1 x 10/x",
                 "F0 Docs refs/heads/Docs/ 1", "R1 z Docs/z", "F0 feature refs/heads/feature/ 3",
                 "F1 ui refs/heads/feature/ui/ 1", "R2 x feature/ui/x", "R1 a feature/a", "R1 b feature/b",
                 "R0 main main", "R0 zeta zeta"}));

    // A collapsed folder keeps its row and count but hides what is below.
    tab->collapsed_folders["refs/heads/feature/"] = true;
    tab->collapsed_folders["refs/heads/Docs/"] = false;  // false is expanded
    EXPECT_EQ(tree(Ref_Kind::Branch, "", "refs/heads/", "", &tab->collapsed_folders),
              (V{"F0 9 refs/heads/9/ 1", "R1 y 9/y", "F0 10 refs/heads/10/ 1", "R1 x 10/x",
                 "F0 Docs refs/heads/Docs/ 1", "R1 z Docs/z", "F0 feature refs/heads/feature/ 3", "R0 main main",
                 "R0 zeta zeta"}));

    // The filter tests the whole short name and opens collapsed folders.
    EXPECT_EQ(tree(Ref_Kind::Branch, "", "refs/heads/", "ui", &tab->collapsed_folders),
              (V{"F0 feature refs/heads/feature/ 1", "F1 ui refs/heads/feature/ui/ 1", "R2 x feature/ui/x"}));
    EXPECT_TRUE(tree(Ref_Kind::Branch, "", "refs/heads/", "nothing-like-it", &tab->collapsed_folders).empty());
    // No map at all: everything expanded.
    EXPECT_EQ(tree(Ref_Kind::Branch, "", "refs/heads/", "", nullptr).size(), 13u);
}

TEST_F(Ref_Tree, RemoteTreeSkipsSymbolicHead) {
    Git_Repo repo;
    repo.commit_file("a", "1\n", "first");
    repo.git("remote add origin /nonexistent/origin.git");
    repo.git("remote add origin2 /nonexistent/origin2.git");
    for (const char* r : {"origin/main", "origin/team/x", "origin2/other"})
        repo.git(std::string("update-ref refs/remotes/") + r + " HEAD");
    repo.git("symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/main");
    open(repo);

    using V = std::vector<std::string>;
    EXPECT_EQ(tree(Ref_Kind::Remote, "origin/", "refs/remotes/origin/", "", nullptr),
              (V{"F0 team refs/remotes/origin/team/ 1", "R1 x origin/team/x", "R0 main origin/main"}));
    EXPECT_EQ(tree(Ref_Kind::Remote, "origin2/", "refs/remotes/origin2/", "", nullptr), (V{"R0 other origin2/other"}));
    // Local branches never show in a remote's tree.
    EXPECT_EQ(tree(Ref_Kind::Branch, "", "refs/heads/", "", nullptr), (V{"R0 main main"}));
}

TEST_F(Ref_Tree, CollapseMapsAndRekeying) {
    Git_Repo repo;
    repo.commit_file("a", "1\n", "first");
    Tab* tab = open(repo);

    ref_tree_toggle(tab->collapsed_folders, "refs/heads/f/");
    EXPECT_TRUE(tab->collapsed_folders.at("refs/heads/f/"));
    ref_tree_toggle(tab->collapsed_folders, "refs/heads/f/");
    EXPECT_FALSE(tab->collapsed_folders.at("refs/heads/f/"));

    // The open state of registered rows follows the maps; a collapsed folder
    // counts as open while the filter is not empty.
    const Nav_Item folder{NAV_FOLDER, "refs/heads/f/", 0};
    const Nav_Item remote{NAV_REMOTE, "origin", 0};
    EXPECT_TRUE(sidebar_item_open(folder));
    sidebar_item_toggle(folder);
    EXPECT_FALSE(sidebar_item_open(folder));
    text_buffer_set(tab->sidebar_filter, "x");
    EXPECT_TRUE(sidebar_item_open(folder));
    text_buffer_set(tab->sidebar_filter, "");
    EXPECT_TRUE(sidebar_item_open(remote));
    sidebar_item_toggle(remote);
    EXPECT_FALSE(sidebar_item_open(remote));
    EXPECT_FALSE(sidebar_item_open(Nav_Item{NAV_REF, "refs/heads/main", 0}));

    // A renamed collapsed remote stays collapsed; a removed one leaves nothing.
    _rekey_collapsed("origin", "upstream");
    EXPECT_EQ(tab->collapsed_remotes.count("origin"), 0u);
    EXPECT_TRUE(tab->collapsed_remotes.at("upstream"));
    _rekey_collapsed("upstream", "");
    EXPECT_TRUE(tab->collapsed_remotes.empty());
    // An expanded remote's false entry is dropped, not carried over.
    remote_toggle(*tab, "a");
    remote_toggle(*tab, "a");
    _rekey_collapsed("a", "b");
    EXPECT_TRUE(tab->collapsed_remotes.empty());
}

// ---- the laid-out list against the trees built from scratch -------------------------

// The rows of one tree as every frame used to build them: the matching refs
// first, then one level at a time. The oracle of the differential test below.
struct Oracle_Entry {
    std::string name;
    i64 ref;
};
void oracle_level(std::vector<std::string>& out, const std::vector<Oracle_Entry>& entries, i64 depth,
                  const std::string& parent, const std::string& key_prefix, bool filtering, const Collapse_Map& collapsed,
                  i64 depth_offset, const Status_Snapshot& snap) {
    std::vector<std::pair<std::string, std::vector<Oracle_Entry>>> folders;
    for (const Oracle_Entry& e : entries) {
        const usize p = e.name.find('/');
        if (p == std::string::npos || p == 0) continue;
        const std::string f = e.name.substr(0, p);
        auto it = std::find_if(folders.begin(), folders.end(), [&](const auto& x) { return x.first == f; });
        if (it == folders.end()) {
            folders.push_back({f, {}});
            it = folders.end() - 1;
        }
        it->second.push_back(Oracle_Entry{e.name.substr(p + 1), e.ref});
    }
    std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
        const int c = natural_compare(a.first, b.first);
        return c != 0 ? c < 0 : a.first < b.first;
    });
    for (const auto& [f, children] : folders) {
        const std::string path = parent + f + "/", key = key_prefix + path;
        out.push_back("F" + std::to_string(depth + depth_offset) + " " + f + " " + key + " " +
                      std::to_string(children.size()));
        auto it = collapsed.find(key);
        if (!filtering && it != collapsed.end() && it->second) continue;
        oracle_level(out, children, depth + 1, path, key_prefix, filtering, collapsed, depth_offset, snap);
    }
    for (const Oracle_Entry& e : entries) {
        const usize p = e.name.find('/');
        if (p != std::string::npos && p != 0) continue;
        out.push_back("R" + std::to_string(depth + depth_offset) + " " + e.name + " " +
                      std::string(snap.refs[usize(e.ref)].short_name));
    }
}

void oracle_tree(std::vector<std::string>& out, const Status_Snapshot& snap, Ref_Kind kind, const std::string& prefix,
                 const std::string& key_prefix, std::string_view filter, const Collapse_Map& collapsed,
                 i64 depth_offset) {
    std::vector<Oracle_Entry> entries;
    for (usize i = 0; i < snap.refs.size(); ++i) {
        const Ref_Entry& r = snap.refs[i];
        if (r.kind != kind || !r.short_name.starts_with(prefix)) continue;
        if (kind != Ref_Kind::Branch && r.short_name.size() >= 5 && r.short_name.ends_with("/HEAD")) continue;
        const std::string rest(r.short_name.substr(prefix.size()));
        if (rest.empty() || !sidebar_matches(filter, r.short_name)) continue;
        entries.push_back(Oracle_Entry{rest, i64(i)});
    }
    oracle_level(out, entries, 0, "", key_prefix, !filter.empty(), collapsed, depth_offset, snap);
}

// The whole list from scratch: headers, trees, remotes, tags and stashes;
// each line as text, and the names keyboard navigation goes through.
std::vector<std::string> oracle_list(const Tab& tab, const Status_Snapshot& snap, std::vector<std::string>& nav) {
    std::vector<std::string> out;
    const std::string filter(text_buffer_string(tab.sidebar_filter));
    auto tree = [&](Ref_Kind kind, const std::string& prefix, const std::string& key_prefix, i64 offset) {
        const usize from = out.size();
        oracle_tree(out, snap, kind, prefix, key_prefix, filter, tab.collapsed_folders, offset);
        for (usize i = from; i < out.size(); ++i) {
            const std::string& line = out[i];
            const usize a = line.find(' '), b = line.find(' ', a + 1), c = line.find(' ', b + 1);
            if (line[0] == 'F') nav.push_back(line.substr(b + 1, c - b - 1));
            else nav.push_back(std::string(kind == Ref_Kind::Branch ? "refs/heads/" : "refs/remotes/") +
                               line.substr(b + 1));
        }
    };
    i64 branches = 0, tags = 0;
    for (const Ref_Entry& r : snap.refs) branches += r.kind == Ref_Kind::Branch, tags += r.kind == Ref_Kind::Tag;
    out.push_back("H BRANCHES " + std::to_string(branches));
    if (tab.sidebar_sections & SECTION_BRANCHES) tree(Ref_Kind::Branch, "", "refs/heads/", 0);
    out.push_back("H REMOTES " + std::to_string(snap.remotes.size()));
    if (tab.sidebar_sections & SECTION_REMOTES) {
        if (snap.remotes.empty()) out.push_back("A");
        for (const Remote_Entry& remote : snap.remotes) {
            out.push_back("M " + std::string(remote.name));
            nav.push_back(std::string(remote.name));
            auto it = tab.collapsed_remotes.find(remote.name);
            if (it != tab.collapsed_remotes.end() && it->second) continue;
            const std::string prefix = std::string(remote.name) + "/";
            const bool any = std::any_of(snap.refs.begin(), snap.refs.end(), [&](const Ref_Entry& r) {
                return r.kind == Ref_Kind::Remote && r.short_name.starts_with(prefix);
            });
            if (!any) out.push_back("N");
            else tree(Ref_Kind::Remote, prefix, "refs/remotes/" + prefix, 1);
        }
    }
    out.push_back("H TAGS " + std::to_string(tags));
    if (tab.sidebar_sections & SECTION_TAGS)
        for (const Ref_Entry& r : snap.refs)
            if (r.kind == Ref_Kind::Tag && sidebar_matches(filter, r.short_name)) {
                out.push_back("R0 " + std::string(r.short_name) + " " + std::string(r.short_name));
                nav.push_back(std::string(r.name));
            }
    out.push_back("H STASHES " + std::to_string(snap.stashes.size()));
    if (tab.sidebar_sections & SECTION_STASHES)
        for (usize i = 0; i < snap.stashes.size(); ++i) out.push_back("S " + std::to_string(i));
    return out;
}

std::vector<std::string> layout_list(const Sidebar_Layout& l, const Status_Snapshot& snap, std::vector<std::string>& nav) {
    std::vector<std::string> out;
    f32 y = 0;
    for (const Side_Line& line : l.lines) {
        EXPECT_GE(line.y, y);
        y = line.y;
        switch (line.kind) {
            case Side_Line_Kind::Header:
                out.push_back("H " + std::string(side_line_label(l, line)) + " " + std::to_string(line.count));
                break;
            case Side_Line_Kind::Folder:
                out.push_back("F" + std::to_string(line.depth) + " " + std::string(side_line_label(l, line)) + " " +
                              std::string(side_line_key(l, line)) + " " + std::to_string(line.count));
                break;
            case Side_Line_Kind::Ref:
                out.push_back("R" + std::to_string(line.depth) + " " + std::string(side_line_label(l, line)) + " " +
                              std::string(snap.refs[usize(line.index)].short_name));
                break;
            case Side_Line_Kind::Remote: out.push_back("M " + std::string(snap.remotes[usize(line.index)].name)); break;
            case Side_Line_Kind::No_Branches: out.push_back("N"); break;
            case Side_Line_Kind::Add_Remote: out.push_back("A"); break;
            case Side_Line_Kind::Stash: out.push_back("S " + std::to_string(line.index)); break;
        }
    }
    for (usize i = 0; i < l.nav.size(); ++i) nav.push_back(std::string(sidebar_nav_item(l, i).name));
    return out;
}

// A snapshot made by hand from ref names (ids from their position and a
// round number, so that a round moves every ref), sorted and indexed as the
// refresh job does, with the trees it builds for names other than those of
// the snapshot before, and shares otherwise (none with `trees` false).
struct Made_Snapshot {
    struct Destroy {
        void operator()(Status_Snapshot* s) const { std::destroy_at(s); }
    };
    std::unique_ptr<std::pmr::monotonic_buffer_resource> mem = std::make_unique<std::pmr::monotonic_buffer_resource>();
    std::unique_ptr<Status_Snapshot, Destroy> snap;  // in `mem`, gone before it
};
Made_Snapshot make_snapshot(const std::vector<std::string>& names, const std::vector<std::string>& remotes,
                            int stashes, u32 round, const Status_Snapshot* before, bool trees = true) {
    Made_Snapshot m;
    std::pmr::memory_resource* mem = m.mem.get();
    m.snap.reset(snapshot_make_in(mem));
    for (usize i = 0; i < names.size(); ++i) {
        char* p = static_cast<char*>(mem->allocate(names[i].size(), 1));
        std::copy(names[i].begin(), names[i].end(), p);
        Ref_Entry r;
        r.name = std::string_view(p, names[i].size());
        r.kind = r.name.starts_with("refs/heads/")     ? Ref_Kind::Branch
                 : r.name.starts_with("refs/remotes/") ? Ref_Kind::Remote
                 : r.name.starts_with("refs/tags/")    ? Ref_Kind::Tag
                                                       : Ref_Kind::Other;
        r.short_name = ref_short_name(r.name);
        r.id.bytes[0] = u8(i), r.id.bytes[1] = u8(i >> 8), r.id.bytes[2] = u8(round);
        r.target = r.id;
        m.snap->refs.push_back(r);
    }
    for (const std::string& name : remotes) {
        char* p = static_cast<char*>(mem->allocate(name.size(), 1));
        std::copy(name.begin(), name.end(), p);
        m.snap->remotes.push_back(Remote_Entry{std::string_view(p, name.size()), {}, {}});
    }
    for (int i = 0; i < stashes; ++i) m.snap->stashes.push_back(Stash_Entry{.index = i});
    std::sort(m.snap->refs.begin(), m.snap->refs.end(), _ref_less);
    snapshot_index_refs(*m.snap);
    if (trees) snapshot_build_trees(*m.snap, before ? before->trees : nullptr);
    m.snap->ok = true;
    return m;
}

// Generated ref sets, filters and folds: after every change the list the
// sidebar keeps (trees built when names change, lines laid out again when
// anything else does) equals the list built from scratch, and so do the
// rows it registers for keyboard navigation.
TEST(Sidebar_Layout_Differential, KeptListEqualsTheOneBuiltFromScratch) {
    std::mt19937 rng(7);
    auto pick = [&](std::initializer_list<const char*> from) {
        return std::string(*(from.begin() + std::uniform_int_distribution<usize>(0, from.size() - 1)(rng)));
    };
    auto random_name = [&] {
        std::string name;
        const int parts = std::uniform_int_distribution<int>(1, 4)(rng);
        for (int p = 0; p < parts; ++p) {
            if (p) name += "/";
            name += pick({"a", "B", "b", "team9", "team10", "Team10", "x", "x01", "x1", "feat", "HEAD", "z"});
        }
        return name;
    };
    const std::vector<std::string> remotes{"origin", "up", "up/stream", "empty"};
    auto random_ref = [&] {
        switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
            case 0:
            case 1: return "refs/heads/" + random_name();
            case 2: return "refs/remotes/" + pick({"origin", "up", "up/stream"}) + "/" + random_name();
            default: return "refs/tags/" + random_name();
        }
    };
    std::vector<std::string> names;
    auto add_ref = [&] {
        const std::string n = random_ref();
        // A name cannot also be a folder of another (git refuses both).
        for (const std::string& o : names)
            if (o == n || o.starts_with(n + "/") || n.starts_with(o + "/")) return;
        names.push_back(n);
    };
    for (int i = 0; i < 120; ++i) add_ref();

    Tab tab;
    std::deque<Made_Snapshot> kept;  // the list points into the last two, as the program keeps them
    u32 round = 0;
    int layouts_checked = 0;
    for (int step = 0; step < 400; ++step) {
        switch (std::uniform_int_distribution<int>(0, 7)(rng)) {
            case 0: add_ref(); break;
            case 1:
                if (!names.empty()) names.erase(names.begin() + std::uniform_int_distribution<usize>(0, names.size() - 1)(rng));
                break;
            case 2: {  // fold or unfold a folder that is there, or one that is not
                const std::string key = (std::uniform_int_distribution<int>(0, 1)(rng) ? "refs/heads/" : "refs/remotes/origin/") +
                                        random_name() + "/";
                ref_tree_toggle(tab.collapsed_folders, key);
                break;
            }
            case 3: {
                const std::string f = pick({"", "", "a", "b/", "team", "x1", "zz-none"});
                tab.sidebar_filter.len = i64(f.size());
                std::copy(f.begin(), f.end(), tab.sidebar_filter.bytes);
                break;
            }
            case 4: tab.sidebar_sections ^= u8(1u << std::uniform_int_distribution<int>(0, 3)(rng)); break;
            case 5: remote_toggle(tab, pick({"origin", "up", "up/stream", "empty"})); break;
            default: break;  // a refresh that moved refs but kept their names
        }
        kept.push_back(make_snapshot(names, remotes, step % 3, ++round, kept.empty() ? nullptr : kept.back().snap.get()));
        if (kept.size() > 2) kept.pop_front();
        const Status_Snapshot& snap = *kept.back().snap;
        const Sidebar_Layout& l = sidebar_layout(tab, snap);
        std::vector<std::string> nav_kept, nav_fresh;
        const std::vector<std::string> got = layout_list(l, snap, nav_kept);
        ASSERT_EQ(got, oracle_list(tab, snap, nav_fresh)) << "step " << step;
        ASSERT_EQ(nav_kept, nav_fresh) << "step " << step;
        EXPECT_FALSE(sidebar_layout_stale(tab, snap));
        ++layouts_checked;
    }
    EXPECT_EQ(layouts_checked, 400);
    EXPECT_EQ(tab.sidebar_layout->builds, 0) << "every snapshot came with its trees";
}

// Two sets of names with the same fingerprint (these two branch names were
// searched for to collide): the second snapshot gets trees of its own names,
// never the first one's, whose folders and leaves are not its refs.
TEST(Sidebar_Layout_Differential, NamesWithOneFingerprintDoNotShareTrees) {
    const std::vector<std::string> a{"refs/heads/qglgl/ahnijm/fgnmz", "refs/tags/v1"};
    const std::vector<std::string> b{"refs/heads/q/kci/fjhnm/ccbm/z", "refs/tags/v1"};
    Made_Snapshot first = make_snapshot(a, {}, 0, 1, nullptr);
    Made_Snapshot second = make_snapshot(b, {}, 0, 2, first.snap.get());
    ASSERT_EQ(first.snap->names, second.snap->names) << "the names no longer collide";
    ASSERT_TRUE(second.snap->trees);
    EXPECT_NE(second.snap->trees, first.snap->trees);

    Tab tab;
    sidebar_layout(tab, *first.snap);
    const Sidebar_Layout& l = sidebar_layout(tab, *second.snap);
    std::vector<std::string> nav_kept, nav_fresh;
    EXPECT_EQ(layout_list(l, *second.snap, nav_kept), oracle_list(tab, *second.snap, nav_fresh));
    EXPECT_EQ(nav_kept, nav_fresh);

    // Snapshots made without trees get the sidebar's own, for their names.
    Made_Snapshot first_bare = make_snapshot(a, {}, 0, 1, nullptr, false);
    Made_Snapshot second_bare = make_snapshot(b, {}, 0, 2, nullptr, false);
    Tab other;
    sidebar_layout(other, *first_bare.snap);
    const Sidebar_Layout& own = sidebar_layout(other, *second_bare.snap);
    nav_kept.clear(), nav_fresh.clear();
    EXPECT_EQ(layout_list(own, *second_bare.snap, nav_kept), oracle_list(other, *second_bare.snap, nav_fresh));
    EXPECT_EQ(nav_kept, nav_fresh);
}

// A change of names among many shares the names the trees before hold:
// the new trees copy only the names new to them, and however names come
// and go, the block they share keeps few dead names and few beside it.
TEST(Sidebar_Layout_Differential, NewNamesShareTheNamesBefore) {
    std::vector<std::string> names;
    for (int i = 0; i < 400; ++i) names.push_back(format("refs/%s/team%d/b", i % 2 ? "tags" : "heads", i));
    std::deque<Made_Snapshot> kept;
    kept.push_back(make_snapshot(names, {}, 0, 1, nullptr));
    names.erase(names.begin() + 10);
    names.push_back("refs/heads/bench-made/b");
    kept.push_back(make_snapshot(names, {}, 0, 2, kept.back().snap.get()));
    const Ref_Trees& first = *kept.front().snap->trees;
    const Ref_Trees& second = *kept.back().snap->trees;
    ASSERT_NE(&first, &second);
    EXPECT_EQ(second.shared, first.shared);
    usize own = 0;
    for (const Ref_Name& n : second.ref_names) own += n.own ? n.size : 0;
    EXPECT_EQ(own, std::string_view("refs/heads/bench-made/b").size());

    std::mt19937 rng(3);
    usize blocks = 1;
    for (u32 round = 3; round < 300; ++round) {
        // Mostly deletions for a while, then mostly new names.
        const bool grow = round > 150 ? rng() % 4 != 0 : rng() % 4 == 0;
        if (grow || names.size() < 50) names.push_back(format("refs/heads/made%u/%u", round, u32(rng() % 1000)));
        else names.erase(names.begin() + rng() % names.size());
        const Ref_Trees* before = kept.back().snap->trees.get();
        kept.push_back(make_snapshot(names, {}, 0, round, kept.back().snap.get()));
        if (kept.size() > 2) kept.pop_front();
        const Ref_Trees& t = *kept.back().snap->trees;
        blocks += t.shared != before->shared;
        usize live = 0, beside = 0;
        for (const Ref_Name& n : t.ref_names) (n.own ? beside : live) += n.size;
        ASSERT_GE(live, t.shared->size - t.shared->size / 4) << "round " << round;
        ASSERT_LE(beside, t.shared->size / 8) << "round " << round;
        for (usize i = 0; i < t.ref_names.size(); ++i) ASSERT_EQ(t.name(i), kept.back().snap->refs[i].name);
    }
    EXPECT_GT(blocks, 2u) << "dead names and names beside the block made it anew";
    EXPECT_LT(blocks, 30u) << "the block is shared between most sets of names";
}

// Frames draw the list as laid out: it is made again only when the
// snapshot, the filter, the sections or the folds change, and its trees
// are built again only when the names of the refs change, by the refresh
// job: no frame builds a tree.
TEST_F(Ref_Tree, TheListIsMadeWhenItsInputChangesNotPerFrame) {
    Git_Repo repo;
    repo.commit_file("a", "1\n", "first");
    for (const char* b : {"feature/a", "feature/b", "topic"}) repo.git(std::string("branch ") + b);
    Tab* tab = open(repo);
    frame();
    ASSERT_TRUE(tab->sidebar_layout);
    const Sidebar_Layout& l = *tab->sidebar_layout;
    // The first snapshot came with its list too: the frame showing it took
    // that list and laid out nothing.
    EXPECT_EQ(l.taken, 1);
    EXPECT_EQ(l.layouts, 0);
    EXPECT_EQ(l.builds, 0);
    const i64 laid = l.layouts;
    const i64 built = l.builds;
    const i64 built_here = ref_trees_built_here();
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(l.layouts, laid);

    ref_tree_toggle(tab->collapsed_folders, "refs/heads/feature/");
    frame();
    frame();
    EXPECT_EQ(l.layouts, laid + 1);
    EXPECT_EQ(l.builds, built);

    // A moved branch, a commit, an edit in the work tree: new snapshots with
    // the same names, which keep the trees and the list as it was laid out.
    const Ref_Trees* trees = l.trees.get();
    repo.git("branch -f topic HEAD");
    repo.commit_file("a", "2\n", "second");
    refresh(tab);
    frame();
    repo.write("a", "3\n");
    refresh(tab);
    frame();
    EXPECT_EQ(l.layouts, laid + 1);
    EXPECT_EQ(l.builds, built);
    EXPECT_EQ(l.trees.get(), trees);
    EXPECT_NE(row(NAV_REF, "refs/heads/topic"), nullptr);

    // A new branch: new names, new trees, built by the refresh job with the
    // list laid out from them, so the frame that shows them builds and lays
    // out nothing.
    const i64 taken = l.taken;
    repo.git("branch fresh");
    refresh(tab);
    frame();
    EXPECT_EQ(l.builds, built);
    EXPECT_EQ(l.layouts, laid + 1);
    EXPECT_EQ(l.taken, taken + 1);
    EXPECT_NE(row(NAV_REF, "refs/heads/fresh"), nullptr);
    EXPECT_NE(l.trees.get(), trees);
    EXPECT_EQ(l.trees, tab->snapshot->trees);
    EXPECT_EQ(ref_trees_built_here(), built_here) << "a tree was built on the UI thread";
}

// A refresh asked for while one runs follows it, asked with the trees the
// list drawn had then. When the first brought new names and a frame took its
// list before the second ends, the second's list is for trees the sidebar
// already has: the snapshot shown keeps no list beside the one drawn.
TEST_F(Ref_Tree, AFollowingRefreshLeavesNoListBesideTheOneDrawn) {
    Git_Repo repo;
    repo.commit_file("a", "1\n", "first");
    repo.git("branch topic");
    Tab* tab = open(repo);
    frame();
    const Sidebar_Layout& l = *tab->sidebar_layout;
    repo.git("branch fresh");
    app.tab = tab;
    refresh_request(app);
    refresh_request(app);
    ASSERT_TRUE(tab->refresh_again);
    // A frame after every callback, as the window's loop draws between them.
    EXPECT_TRUE(harness::pump_until([&] { return !tab->refresh_in_flight && !tab->refresh_again; }, [&] { frame(); }));
    frame();
    EXPECT_NE(row(NAV_REF, "refs/heads/fresh"), nullptr);
    EXPECT_EQ(l.trees, tab->snapshot->trees);
    EXPECT_EQ(tab->snapshot->laid_out, nullptr) << "a list no frame will take, kept while the snapshot is shown";
}

// With many refs, a filter typed or a folder folded leaves the list drawn as
// it was (its rows still the snapshot's) until a job has laid out the new
// one off the UI thread; the frames between lay nothing out.
TEST_F(Ref_Tree, ManyRefsAreLaidOutAgainOffTheWindowsThread) {
    Git_Repo repo;
    repo.commit_file("a", "1\n", "first");
    std::string refs;
    for (usize i = 0; i < kSidebarAwayRows + 100; ++i)
        refs += "create refs/heads/team" + std::to_string(i % 50) + "/b" + std::to_string(i) + " HEAD\n";
    repo.write(".git/made-refs", refs);
    repo.git("update-ref --stdin < .git/made-refs");
    Tab* tab = open(repo);
    frame();
    const Sidebar_Layout& l = *tab->sidebar_layout;
    const i64 laid = l.layouts, taken = l.taken;
    ASSERT_NE(row(NAV_REF, "refs/heads/team7/b7"), nullptr);

    auto settle = [&] {
        EXPECT_TRUE(harness::pump_until([&] { return !l.pending; }));
        frame();
    };
    const std::string filter = "b4142";
    std::copy(filter.begin(), filter.end(), tab->sidebar_filter.bytes);
    tab->sidebar_filter.len = i64(filter.size());
    frame();
    EXPECT_TRUE(l.pending);
    EXPECT_NE(row(NAV_REF, "refs/heads/team7/b7"), nullptr) << "the list drawn while the new one is made";
    settle();
    EXPECT_EQ(l.filter, filter);
    EXPECT_NE(row(NAV_REF, "refs/heads/team42/b4142"), nullptr);
    EXPECT_EQ(rows.size(), 2u) << "the folder team42 and its branch b4142";

    tab->sidebar_filter.len = 0;
    frame();
    settle();
    ref_tree_toggle(tab->collapsed_folders, "refs/heads/team7/");
    frame();
    settle();
    ASSERT_NE(row(NAV_FOLDER, "refs/heads/team7/"), nullptr);
    for (const Row& r : rows) EXPECT_FALSE(r.name.starts_with("refs/heads/team7/b")) << r.name;
    EXPECT_EQ(l.layouts, laid) << "laid out on the window's thread";
    EXPECT_GE(l.taken, taken + 3);
    EXPECT_FALSE(sidebar_layout_stale(*tab, *tab->snapshot));
}

TEST(Stash_Label, MessageAfterTheBranch) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"On main: my message", "my message"},
        {"On feature/x: a: b", "a: b"},
        {"WIP on main: 1234567 subject", "WIP on main: 1234567 subject"},
        {"On main without colon", "On main without colon"},
        {"", ""},
    };
    for (const auto& [subject, shown] : cases) EXPECT_EQ(stash_label(subject), shown) << subject;
}

}  // namespace
}  // namespace brenvik::test
