// Conflict progress across the files of real merges and rebases: which files
// were seen, the "File n of m" position, the next conflicted file opening
// after one is resolved (wrapping, and choosing the external tool only where
// it can resolve), and everything forgotten when the operation ends.
#include <string>

#include "resolve_fixture.h"

namespace brenvik {
namespace {

using testkit::Git_Repo;

class Progress : public Resolve_Test {
protected:
    // Resolves the open file with its ours side and saves it staged.
    void resolve_open(Tab* tab) {
        ASSERT_NE(tab->merge, nullptr);
        ASSERT_NE(tab->merge->doc, nullptr) << tab->merge->error;
        doc_resolve_all(tab->merge->doc, Resolution::Ours);
        ASSERT_TRUE(merge_save_resolved(app));
        settle(tab);
    }
    std::string opened(Tab* tab) { return tab->merge ? tab->merge->path : std::string("(none)"); }
};

TEST_F(Progress, SavingAFileOpensTheNextOneAndWrapsUntilNoneIsLeft) {
    Git_Repo repo;
    make_conflict(repo, {{"a.txt", "b\n", "oa\n", "ta\n"}, {"b.txt", "b\n", "ob\n", "tb\n"},
                         {"c.txt", "b\n", "oc\n", "tc\n"}});
    Tab* tab = open_tab(repo.path());
    refresh(tab);
    EXPECT_EQ(tab->view, View_Mode::Local_Changes) << "left the history once for the conflicts";
    EXPECT_EQ(tab->conflicts.seen.size(), 3u);
    EXPECT_EQ(conflict_position_text(app), "File 1 of 3");

    load(tab, "a.txt");
    resolve_open(tab);
    EXPECT_EQ(opened(tab), "b.txt");
    EXPECT_EQ(conflict_position_text(app), "File 2 of 3");

    // c opened by hand: after it, the search wraps round to b.
    merge_back(app);
    load(tab, "c.txt");
    resolve_open(tab);
    EXPECT_EQ(opened(tab), "b.txt");
    EXPECT_EQ(conflict_position_text(app), "File 3 of 3");

    resolve_open(tab);
    EXPECT_EQ(opened(tab), "(none)");
    EXPECT_EQ(tab->view, View_Mode::Local_Changes);
    EXPECT_TRUE(tab->conflicts.after.empty());

    repo.git("commit -q --no-edit");
    refresh(tab);
    EXPECT_EQ(tab->conflicts.key, 0u);
    EXPECT_TRUE(tab->conflicts.seen.empty());
    EXPECT_EQ(conflict_position_text(app), "");
}

// A merge of three conflicted files, one resolved with git before the
// program opened the repository (as after a restart), counts three; the
// next merge counts only its own, although git keeps the stages of the
// files resolved in the last one after its commit.
TEST_F(Progress, FilesResolvedBeforeTheProgramSawThemCount) {
    Git_Repo repo;
    make_conflict(repo, {{"a.txt", "b\n", "oa\n", "ta\n"}, {"b.txt", "b\n", "ob\n", "tb\n"},
                         {"c.txt", "b\n", "oc\n", "tc\n"}});
    repo.git("add a.txt");
    Tab* tab = open_tab(repo.path());
    refresh(tab);
    EXPECT_EQ(tab->conflicts.seen, (std::unordered_set<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(conflict_position_text(app), "File 2 of 3");

    repo.git("add b.txt c.txt");
    refresh(tab);
    EXPECT_EQ(conflict_position_text(app), "File 3 of 3");
    repo.git("commit -q --no-edit");
    refresh(tab);
    EXPECT_TRUE(tab->conflicts.seen.empty());

    // The next branch is made in a worktree of its own, so that this index
    // keeps them up to the merge.
    repo.git("worktree add -q -b next .git/next-tree other");
    testkit::sh_ok("echo next > a.txt && git commit -q -am next", repo.path() + "/.git/next-tree");
    repo.write("a.txt", "main again\n");
    repo.commit("main again");
    ASSERT_NE(repo.git("ls-files --resolve-undo"), "") << "git keeps them after the commit";
    ASSERT_NE(repo.git_try("merge next").code, 0);
    refresh(tab);
    EXPECT_EQ(tab->conflicts.seen, (std::unordered_set<std::string>{"a.txt"}));
    EXPECT_EQ(conflict_position_text(app), "") << "one file: no position";
}

// The files in conflict come from the index. git's merge message lists them
// one a line, so a name with a line break would read there as two files.
TEST_F(Progress, ANameWithALineBreakIsOneFile) {
    Git_Repo repo;
    const std::string evil = "x\nVERSION A (evil).txt";
    make_conflict(repo, {{evil, "b\n", "oa\n", "ta\n"}});
    ASSERT_NE(repo.read(".git/MERGE_MSG").find("\tx\n"), std::string::npos) << "the message splits the name";
    Tab* tab = open_tab(repo.path());
    refresh(tab);
    EXPECT_EQ(tab->conflicts.seen.size(), 1u);
    EXPECT_EQ(tab->conflicts.seen.count(evil), 1u);
    EXPECT_EQ(conflict_position_text(app), "") << "one file: no position";
}

TEST_F(Progress, TheExternalToolTakesOnlyWhatItCanResolve) {
    Git_Repo repo;
    make_conflict(repo, {{"a.txt", "b\n", "oa\n", "ta\n"}, {"b-link", "->x", "->y", "->z"},
                         {"c.txt", "b\n", "oc\n", "tc\n"}});
    Tab* tab = open_tab(repo.path());
    app.ws.data.merge_tool = "meld";
    app.ws.data.merge_tool_on_resolve = true;
    refresh(tab);

    struct Step {
        const char* resolved;
        const char* builtin;   // opened in the resolver, or "(none)"
        const char* external;  // handed to the tool, or ""
    } steps[] = {
        {"a.txt", "b-link", ""},   // a symbolic link: the tool cannot
        {"b-link", "(none)", "c.txt"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.resolved);
        merge_close(app);
        tab->ext_merge.path.clear();
        repo.git(std::string("add ") + s.resolved);
        merge_advance_after(tab->conflicts, s.resolved);
        refresh(tab);
        EXPECT_EQ(opened(tab), s.builtin);
        EXPECT_EQ(tab->ext_merge.path, s.external);
    }

    // A file opened by hand before the refresh: nothing else opens.
    load(tab, "c.txt");
    repo.git("add a.txt");
    merge_advance_after(tab->conflicts, "a.txt");
    refresh(tab);
    EXPECT_EQ(opened(tab), "c.txt");
    EXPECT_TRUE(tab->conflicts.after.empty());
    // The tool's session for c.txt ends before its repository goes; git
    // would otherwise write the file back into a folder being removed.
    EXPECT_TRUE(harness::pump_until([&] { return !tab->ext_merge.running; }));
    settle(tab);
}

TEST_F(Progress, EveryRebaseStepStartsAfresh) {
    Git_Repo repo;
    for (const char* f : {"a.txt", "b.txt", "c.txt"}) repo.write(f, "base\n");
    repo.commit("base");
    repo.git("switch -q -c topic");
    repo.write("a.txt", "topic\n");
    repo.write("b.txt", "topic\n");
    repo.commit("topic 1");
    repo.commit_file("c.txt", "topic\n", "topic 2");
    repo.git("switch -q main");
    for (const char* f : {"a.txt", "b.txt", "c.txt"}) repo.write(f, "main\n");
    repo.commit("main");
    repo.git("switch -q topic");
    ASSERT_NE(repo.git_try("rebase main").code, 0);

    Tab* tab = open_tab(repo.path());
    refresh(tab);
    u64 first = tab->conflicts.key;
    EXPECT_NE(first, 0u);
    EXPECT_EQ(tab->conflicts.seen, (std::unordered_set<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(tab->view, View_Mode::Local_Changes);
    EXPECT_EQ(conflict_position_text(app), "File 1 of 2");

    // Back to the history by hand: it stays there during this step.
    tab->view = View_Mode::History;
    refresh(tab);
    EXPECT_EQ(tab->view, View_Mode::History);

    repo.git("add a.txt b.txt");
    EXPECT_NE(repo.git_try("-c core.editor=true rebase --continue").code, 0);
    refresh(tab);
    EXPECT_NE(tab->conflicts.key, first);
    EXPECT_EQ(tab->conflicts.seen, (std::unordered_set<std::string>{"c.txt"}));
    EXPECT_EQ(tab->view, View_Mode::Local_Changes) << "a new step leaves the history again";
    EXPECT_EQ(conflict_position_text(app), "") << "one file has no position";

    repo.git("rebase --abort");
    refresh(tab);
    EXPECT_EQ(tab->conflicts.key, 0u);
    EXPECT_TRUE(tab->conflicts.seen.empty());
    EXPECT_EQ(tab->conflict_view_key, 0u);
}

}  // namespace
}  // namespace brenvik
