// The ref trees built from a real repository's snapshot: nested folders in
// natural order before the leaves, the filter, collapsed folders, a remote's
// tree without its symbolic HEAD; the collapse maps, their re-keying after a
// remote rename, and what a stash row shows.
#include <memory_resource>

#include "sidebar_fixture.h"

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
