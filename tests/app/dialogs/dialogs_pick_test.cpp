// The dialogs that pick from a list: rebase onto a branch or commit (list,
// filter, keys, confirmation) and ignore rules (suggestions, typed patterns,
// target file, stop tracking), checked with plain git afterwards.
#include <gtest/gtest.h>

#include "app/tab.h"
#include "dialog_fixture.h"

namespace brenvik::dialog_test {
namespace {

// ---- rebase -------------------------------------------------------------------------

// main and feature, topic (to rebase), origin/main with origin/HEAD.
struct Rebase_Repo {
    Git_Repo repo;
    // Full 40-digit ids as commit_file returns them. The tests compare them with substr(0, 40) of
    // rev-parse output, which drops its newline.
    std::string base, main_tip, feature_tip;
    Rebase_Repo() {
        base = repo.commit_file("base.txt", "base\n", "base");
        // Both branches are made at base, before main moves on, so main, feature and topic each
        // end up with one commit of their own. After a rebase of topic, topic~1 is therefore the
        // tip of the branch it went onto.
        repo.git("branch topic");
        repo.git("branch feature");
        main_tip = repo.commit_file("main.txt", "main\n", "on main");
        repo.git("checkout -q feature");
        feature_tip = repo.commit_file("feature.txt", "f\n", "on feature");
        repo.git("checkout -q topic");
        repo.commit_file("topic.txt", "t\n", "on topic");
        // Leaves main checked out, so rebasing topic includes a checkout unless a test switches to
        // topic first.
        repo.git("checkout -q main");
    }
};

TEST_F(Dialog_Test, RebaseListFilterAndKeys) {
    Rebase_Repo r;
    With_Remote remote(r.repo);
    // Creates the symbolic ref refs/remotes/origin/HEAD, which the list has to leave out.
    r.repo.git("remote set-head origin main");
    open_repo(r.repo);

    rebase_dialog_open("topic", "");
    settle();
    EXPECT_TRUE(shows("Rebase topic onto…"));
    EXPECT_TRUE(shows("topic will be checked out, then its commits replayed on top of the branch you pick."));
    for (const char* label : {"feature", "main", "origin/main"}) EXPECT_TRUE(shows(label)) << label;
    EXPECT_FALSE(shows("origin/HEAD"));
    // The title checked above contains this word too, so the check relies on shows matching a
    // whole drawn text and not a part of one.
    EXPECT_FALSE(shows("topic")) << "not onto itself";
    key(Key::Enter);
    EXPECT_EQ(kind(), Dialog_Kind::Rebase) << "nothing selected";

    key(Key::Down);
    EXPECT_EQ(app.dialog.rebase.selected, "refs/heads/feature") << "Down on no selection takes the first";
    key(Key::Up);
    EXPECT_EQ(app.dialog.rebase.selected, "refs/heads/feature") << "Up on the first stays";
    // Two steps from feature pass main and land on origin/main: local branches come before remote
    // ones.
    key(Key::Down);
    key(Key::Down);
    EXPECT_EQ(app.dialog.rebase.selected, "refs/remotes/origin/main");

    // The filter keeps feature but hides origin/main, which is still the selected target. Enter
    // must not rebase onto a row the user can no longer see.
    type("feat");
    EXPECT_TRUE(shows("feature"));
    EXPECT_FALSE(shows("origin/main"));
    key(Key::Enter);
    EXPECT_EQ(kind(), Dialog_Kind::Rebase) << "the selection is filtered out";
    EXPECT_EQ(pending_writes(), 0);
    retype("zzz");
    EXPECT_TRUE(shows("No matching branches"));
}

TEST_F(Dialog_Test, RebaseOntoACommitKeepsItFirstAndSelected) {
    Rebase_Repo r;
    Tab* tab = open_repo(r.repo);
    // The second argument may be a commit id as well as a ref name. It becomes an extra row that
    // is selected from the start, so no key press is needed to pick it.
    rebase_dialog_open("main", r.base);
    settle();
    EXPECT_TRUE(shows("Replays its commits on top of the branch you pick."));
    EXPECT_TRUE(shows("commit " + r.base.substr(0, 7)));
    // No branch matches, yet the commit's row stays and stays selected, so the Enter below
    // confirms. A selected branch that is filtered out blocks Enter instead.
    type("zzz");
    EXPECT_TRUE(shows("commit " + r.base.substr(0, 7))) << "the filter leaves it";
    key(Key::Enter);
    EXPECT_EQ(finish(tab), "ok: Rebased main onto " + r.base.substr(0, 7) + "\n");
    EXPECT_EQ(r.repo.git("rev-parse HEAD~1").substr(0, 40), r.base);
}

TEST_F(Dialog_Test, RebaseTheCurrentBranchInPlace) {
    Rebase_Repo r;
    r.repo.git("checkout -q topic");
    Tab* tab = open_repo(r.repo);
    // A full ref name preselects that branch, so the Rebase button works without a pick from the
    // list.
    rebase_dialog_open("topic", "refs/heads/main");
    settle();
    EXPECT_TRUE(click("Stash and reapply local changes (--autostash)"));
    EXPECT_TRUE(click("Rebase"));
    EXPECT_EQ(finish(tab), "ok: Rebased topic onto main\n");
    // topic has one commit of its own, so its parent must now be main's tip.
    EXPECT_EQ(r.repo.git("rev-parse topic~1").substr(0, 40), r.main_tip);
}

TEST_F(Dialog_Test, RebaseAnotherBranchChecksItOut) {
    Rebase_Repo r;
    Tab* tab = open_repo(r.repo);
    rebase_dialog_open("topic", "");
    settle();
    EXPECT_TRUE(click("feature", 2));  // a double click picks and confirms
    EXPECT_EQ(kind(), Dialog_Kind::None);
    EXPECT_EQ(finish(tab), "ok: Rebased topic onto feature\n");
    EXPECT_EQ(r.repo.git("rev-parse --abbrev-ref HEAD"), "topic\n");
    EXPECT_EQ(r.repo.git("rev-parse topic~1").substr(0, 40), r.feature_tip);
}

TEST_F(Dialog_Test, ADoubleClickOnTwoTargetsPicksNone) {
    Rebase_Repo r;
    Tab* tab = open_repo(r.repo);
    rebase_dialog_open("topic", "");
    settle();
    std::optional<Point> at = place_of("main");
    ASSERT_TRUE(at);
    // A single press selects the row and leaves the dialog open.
    press_at(*at);
    EXPECT_EQ(app.dialog.rebase.selected, "refs/heads/main");
    // A branch from a terminal slides "feature" under the pointer before the
    // second press.
    r.repo.git("branch aaa");
    refresh(tab);
    settle();
    ASSERT_EQ(place_of("feature")->y, at->y) << "feature slid under the pointer";
    // The click count says 2, but the first press hit main. The press therefore counts as a first
    // one on feature: it moves the selection and confirms nothing.
    press_at(*at, 2);
    EXPECT_EQ(kind(), Dialog_Kind::Rebase) << "no target was double-clicked";
    EXPECT_EQ(app.dialog.rebase.selected, "refs/heads/feature");
    EXPECT_EQ(pending_writes(), 0);
    // The count goes on to 3, though this is the second press in a row on feature. What confirms
    // is the repeat on the same target, not a count of exactly 2.
    press_at(*at, 3);
    EXPECT_EQ(kind(), Dialog_Kind::None) << "two presses on feature pick it";
    EXPECT_EQ(finish(tab), "ok: Rebased topic onto feature\n");
}

// ---- ignore -------------------------------------------------------------------------

class Ignore_Test : public Dialog_Test {
protected:
    // What the local changes' menu does: open, then fill.
    void open_ignore(std::vector<std::string_view> paths, std::vector<std::string_view> tracked = {}) {
        dialog_open(Dialog_Kind::Ignore, paths.front(), false, false);
        _ignore_clear(app.dialog);
        ignore_dialog_fill(app.dialog, paths, tracked);
        settle();
    }
};

TEST_F(Ignore_Test, BySuggestion) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    repo.write("build/out.o", "x");
    Tab* tab = open_repo(repo);
    // The leading slash of the first suggestion ties the pattern to the repository root, so it
    // matches this one path and not an out.o in another folder.
    open_ignore({"build/out.o"});
    EXPECT_TRUE(shows("Ignore out.o"));
    EXPECT_EQ(text_buffer_string(app.dialog.input), "/build/out.o") << "the first suggestion";
    EXPECT_TRUE(shows("Shared with everyone through .gitignore at the repository root."));
    EXPECT_TRUE(click("/build/"));
    EXPECT_EQ(text_buffer_string(app.dialog.input), "/build/");
    EXPECT_TRUE(click("Ignore"));
    EXPECT_EQ(finish(tab), "ok: Added to .gitignore\n");
    EXPECT_EQ(repo.read(".gitignore"), "/build/\n");
    EXPECT_EQ(app.dialog.ignore.paths.size(), 0u) << "the lists go with the dialog";
}

TEST_F(Ignore_Test, TypedPatternIsTrimmedAndCanGoToTheLocalExcludeFile) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    repo.write("debug.log", "x");
    Tab* tab = open_repo(repo);
    open_ignore({"debug.log"});
    retype("   ");
    key(Key::Enter);
    EXPECT_EQ(kind(), Dialog_Kind::Ignore) << "a blank pattern is no pattern";
    retype("  *.log  ");
    EXPECT_TRUE(click("Exclude (local only)"));
    EXPECT_TRUE(shows("Only for this clone (.git/info/exclude)."));
    EXPECT_TRUE(click("Ignore"));
    EXPECT_EQ(finish(tab), "ok: Added to .git/info/exclude\n");
    // The exclude file may already hold lines of its own, so the comparison starts at the last
    // "*.log" and runs to the end of the file. Without a match, rfind gives npos and substr
    // throws, which fails the test.
    EXPECT_EQ(repo.read(".git/info/exclude").substr(repo.read(".git/info/exclude").rfind("*.log")), "*.log\n");
    EXPECT_FALSE(testkit::file_exists(repo.join(".gitignore")));

    // The target starts at .gitignore again, and an escaped trailing blank
    // (a file name ending in a blank) survives the trimming.
    repo.write("odd ", "x");
    open_ignore({"odd "});
    EXPECT_EQ(app.dialog.ignore.target, 0);
    EXPECT_EQ(text_buffer_string(app.dialog.input), "/odd\\ ");
    // Git drops trailing blanks from an ignore pattern unless a backslash precedes them, so
    // trimming the blank after the backslash would change which file is meant.
    key(Key::Enter);
    finish(tab);
    EXPECT_EQ(repo.read(".gitignore"), "/odd\\ \n");
    // Empty output shows that git itself reads the written pattern as this file. The path limit
    // keeps the untracked .gitignore out of the answer.
    EXPECT_EQ(repo.git("status --porcelain --untracked-files=all -- 'odd '"), "");
}

TEST_F(Ignore_Test, StopTrackingATrackedFile) {
    Git_Repo repo;
    repo.commit_file("cfg/local.ini", "x\n", "first");
    Tab* tab = open_repo(repo);
    // Ignore patterns have no effect on files git tracks, so a tracked path also brings the option
    // to take it out of the index, switched on at the start.
    open_ignore({"cfg/local.ini"}, {"cfg/local.ini"});
    EXPECT_TRUE(shows("Stop tracking it (it stays on disk)"));
    EXPECT_TRUE(app.dialog.option);
    key(Key::Enter);
    EXPECT_EQ(finish(tab), "ok: Added to .gitignore and stopped tracking local.ini\n");
    EXPECT_EQ(repo.git("ls-files cfg"), "");
    EXPECT_TRUE(testkit::file_exists(repo.join("cfg/local.ini")));
}

TEST_F(Ignore_Test, SeveralFilesAtOnceConfirmWithEnterAlone) {
    Git_Repo repo;
    repo.commit_file("e/5.tmp", "x\n", "first");
    for (const char* p : {"d/4.tmp", "a/1.tmp", "c/3.tmp", "b/2.tmp"}) repo.write(p, "x");
    Tab* tab = open_repo(repo);
    // The paths come unsorted, and one of the five is tracked. The dialog sorts them, shows the
    // first three with the total, and names the tracked one in its check box.
    open_ignore({"e/5.tmp", "d/4.tmp", "a/1.tmp", "c/3.tmp", "b/2.tmp"}, {"e/5.tmp"});
    EXPECT_TRUE(shows("Ignore 5 files"));
    EXPECT_TRUE(shows("/a/1.tmp, /b/2.tmp, /c/3.tmp, … (5)"));
    EXPECT_TRUE(shows("Stop tracking 5.tmp (it stays on disk)"));
    EXPECT_EQ(text_buffer_string(app.dialog.input), "") << "no single pattern to offer";
    // With several files an empty input is no obstacle: Enter writes one rooted line per path, in
    // sorted order. With a single file a blank pattern blocks it.
    key(Key::Enter);
    EXPECT_EQ(finish(tab), "ok: Added to .gitignore and stopped tracking 5.tmp\n");
    EXPECT_EQ(repo.read(".gitignore"), "/a/1.tmp\n/b/2.tmp\n/c/3.tmp\n/d/4.tmp\n/e/5.tmp\n");
    EXPECT_EQ(repo.git("ls-files e"), "");
}

}  // namespace
}  // namespace brenvik::dialog_test
