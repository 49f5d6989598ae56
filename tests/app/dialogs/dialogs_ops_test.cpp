// The dialogs of repository operations (stash, discard, abort, hard reset,
// replace message, pull, push) confirmed by scripted input and checked with
// plain git, and the texts that say what a pull or a push would do.
#include <gtest/gtest.h>

#include "app/ai/types.h"
#include "app/app.h"
#include "app/repo/remote.h"
#include "app/tab.h"
#include "core/format.h"
#include "dialog_fixture.h"

namespace brenvik::dialog_test {
namespace {

using testkit::shq;

// A commit in "sub" of its own, which the repository does not record.
constexpr const char* kSubmoduleCommit = "git -C sub -c user.name=t -c user.email=t@t commit -q --allow-empty -m more";

// "sub": a repository of its own, committed as a submodule.
void add_submodule(const Git_Repo& repo) {
    // git records a nested repository as the id of the commit checked out in it, so "sub" needs a
    // commit of its own before "git add sub", which fails on a repository that has none.
    repo.git("init -q sub");
    // Callers run the same command once more afterwards: that second commit moves HEAD in "sub"
    // past the one recorded here, and "sub" then counts as changed.
    testkit::sh_ok(kSubmoduleCommit, repo.path());
    repo.git("add sub");
    repo.git("commit -q -m sub");
}

// Stashes twice in one repository, first with the box for untracked files left as it opens and
// then with it switched off, so the second half also shows that the box starts ticked.
TEST_F(Dialog_Test, StashWithMessageAndUntrackedFiles) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    repo.write("a.txt", "changed\n");
    repo.write("new.txt", "new\n");
    Tab* tab = open_repo(repo);

    open(Dialog_Kind::Stash);
    // The blanks around the message have to be gone from the stash: git puts "On main: " before
    // the message it is given, and the subject expected below has a single space there.
    type("  wip: both  ");
    key(Key::Enter);
    EXPECT_EQ(finish(tab), "ok: Changes stashed\n");
    EXPECT_EQ(repo.git("stash list --format=%s"), "On main: wip: both\n");
    EXPECT_FALSE(testkit::file_exists(repo.join("new.txt")));

    // Without a message and without untracked files.
    repo.write("a.txt", "again\n");
    // The first stash left a clean work tree with a.txt back at "a", so both changes are made anew
    // and the tab is refreshed before the dialog opens again.
    repo.write("new2.txt", "new\n");
    refresh(tab);
    open(Dialog_Kind::Stash);
    // One click turns the box off. The stash above took new.txt along without a click, so the box
    // opens ticked.
    EXPECT_TRUE(click("Include untracked files"));
    EXPECT_TRUE(click("Stash"));
    EXPECT_EQ(finish(tab), "ok: Changes stashed\n");
    // Without a message git writes "WIP on main: " followed by the commit's short id and subject.
    // The newest stash is listed first, and its first 11 characters stop before the part that
    // changes from run to run.
    EXPECT_EQ(repo.git("stash list --format=%s").substr(0, 11), "WIP on main");
    EXPECT_TRUE(testkit::file_exists(repo.join("new2.txt")));
    EXPECT_EQ(repo.read("a.txt"), "a\n");
}

TEST_F(Dialog_Test, DiscardRestoresATrackedFileAndDeletesAnUntrackedOne) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    repo.write("a.txt", "changed\n");
    repo.write("junk.txt", "junk\n");
    Tab* tab = open_repo(repo);
    // Both files are discarded in one tab, so the second question opens on what the first one left
    // behind. A tracked file comes back with its committed text, while an untracked one has
    // nothing to come back to and is deleted.
    for (const char* path : {"a.txt", "junk.txt"}) {
        open(Dialog_Kind::Discard, path);
        EXPECT_TRUE(shows(std::string("Discard all changes to ") + path + "? This cannot be undone."));
        key(Key::Enter);
        EXPECT_EQ(finish(tab), "ok: Discarded\n") << path;
    }
    EXPECT_EQ(repo.read("a.txt"), "a\n");
    EXPECT_FALSE(testkit::file_exists(repo.join("junk.txt")));
}

// Confirming a discard never deletes what the question did not name: what
// stands where the restored file (or its folder) belongs is named in the
// error and stays, and a nested repository that is not deleted is not
// reported as discarded.
TEST_F(Dialog_Test, DiscardKeepsWhatItDidNotName) {
    // In each case something untracked stands in the way: a file d where the folder of d/a has to
    // be, a folder f where the file f has to be, or a repository in sub/. For f the error lists
    // build.o too, although it is ignored, because restoring f would delete it just the same.
    struct Case {
        const char* what;
        const char* change;  // shell, on tracked d/a, d/b and f, with *.o ignored
        const char* path;
        const char* toasts;
        const char* kept;
    };
    const Case cases[] = {
        {"a new file where the file's folder was", "rm -r d && echo mine >d", "d/a",
         "error: Not discarded: restoring d/a would delete d, which git does not track\n", "d"},
        {"a folder where the file was", "rm f && mkdir f && echo n >f/notes.txt && echo o >f/build.o", "f",
         "error: Not discarded: restoring f would delete f/build.o, f/notes.txt, which git does not track\n",
         "f/build.o"},
        {"a nested repository", "mkdir sub && echo s >sub/s && git -C sub init -q", "sub/",
         "error: Not deleted: sub/ (a git repository)\n", "sub/s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Git_Repo repo;
        // The two files in d are written before the single commit, since the first case needs them
        // tracked when it replaces their folder.
        repo.write("d/a", "a\n");
        repo.write("d/b", "b\n");
        repo.commit_file("f", "f\n", "base");
        repo.write(".git/info/exclude", "*.o\n");
        testkit::sh_ok(c.change, repo.path());
        // "-uall" lists the files inside untracked folders one by one and "--ignored" adds
        // f/build.o. A plain status would read the same with that file deleted.
        const std::string before = repo.git("status --porcelain -uall --ignored");
        Tab* tab = open_repo(repo);
        open(Dialog_Kind::Discard, c.path);
        EXPECT_TRUE(shows(format("Discard all changes to %s? This cannot be undone.", c.path)));
        key(Key::Enter);
        EXPECT_EQ(finish(tab), c.toasts);
        EXPECT_TRUE(testkit::file_exists(repo.join(c.kept)));
        EXPECT_EQ(repo.git("status --porcelain -uall --ignored"), before);
        // The tab is closed while its repository still exists: the Git_Repo ends with this round
        // of the loop and the next case opens another one.
        close_tab(tab);
    }
}

// A path wider than the dialog: the question shows its start and its end
// (the file's name) around "…", then its own words, in rows inside the panel
// above the buttons; the file discarded is the whole path.
TEST_F(Dialog_Test, TheDiscardQuestionCutsALongPathInItsMiddle) {
    Git_Repo repo;
    // The path has 255 characters (121 + 1 + 120 + 13), but its longest component has 121, well
    // under the 255 bytes that common file systems allow for one name.
    const std::string path = "d" + std::string(120, 'p') + "/" + std::string(120, 'q') + "/the-file.txt";
    repo.commit_file(path, "kept\n", "base");
    repo.write(path, "changed\n");
    Tab* tab = open_repo(repo);
    open(Dialog_Kind::Discard, path);
    std::optional<Drawn_Run> q = run_from("Discard all changes to");
    // A failed ASSERT ends the test here, because the lines below read through q; the button found
    // further down gets the same check before its position is used.
    ASSERT_TRUE(q);
    EXPECT_TRUE(q->text.starts_with("Discard all changes to dppppppp")) << q->text;
    EXPECT_NE(q->text.find("…"), std::string::npos) << q->text;
    EXPECT_TRUE(q->text.ends_with("qqq/the-file.txt? This cannot be undone.")) << q->text;
    const Command* button = test::find_text(app.ui.overlay_list, "Discard");
    ASSERT_NE(button, nullptr);
    for (const Command* row : q->rows) {
        const std::string_view text = test::command_text(app.ui.overlay_list, *row);
        // Trailing blanks do not count towards the width: the index of the last other character
        // plus one is the length. In a row of blanks alone the search gives npos, and npos + 1
        // wraps to 0. The length is in bytes, so "…" weighs more than one character and the bound
        // of 416 (460 - 44) gets stricter, not looser.
        EXPECT_LE(test::kCharWidth * f32(text.find_last_not_of(' ') + 1), 460 - 44) << text;
        // y grows downwards, so a row's position plus one line height may at most reach the
        // position of the button's text.
        EXPECT_LE(row->origin.y + test::kLineHeight, button->origin.y) << text;
    }
    key(Key::Enter);
    EXPECT_EQ(finish(tab), "ok: Discarded\n");
    EXPECT_EQ(testkit::read_file(repo.join(path)), "kept\n");
}

// Discard acts on the file as the question found it: when a terminal has
// untracked or added it since, it refuses naming the change, whether the
// refresh has seen it yet or not. A file that git's restore leaves as it is
// (a submodule), or that has nothing left to discard, is not reported as
// discarded.
TEST_F(Dialog_Test, DiscardActsOnTheFileAsTheQuestionFoundIt) {
    // The first, second, sixth and seventh cases change what the path stands for, and the refusal
    // says how. In the third and fourth nothing is left to discard. The submodule case needs no
    // change from the terminal, hence "true": the setup has already put "sub" on a commit that is
    // not recorded.
    struct Case {
        const char* what;
        const char* path;
        const char* terminal;  // while the question is open
        const char* toast;
    } cases[] = {
        {"a tracked file untracked since", "a.txt", "git rm -q --cached a.txt && echo new > a.txt",
         "error: a.txt is no longer tracked: nothing was done\n"},
        {"an untracked file added since", "junk.txt", "git add junk.txt",
         "error: junk.txt is now tracked: nothing was done\n"},
        {"a file restored since", "a.txt", "git checkout -q -- a.txt", "error: a.txt has no changes to discard\n"},
        {"an untracked file deleted since", "junk.txt", "rm junk.txt", "error: junk.txt is gone: nothing to discard\n"},
        {"a submodule on a commit of its own", "sub", "true",
         "error: Not discarded: sub is a submodule, and git restore leaves what is checked out in it as it is\n"},
        {"an untracked file replaced by a folder holding files", "junk.txt",
         "rm junk.txt && mkdir junk.txt && echo keep > junk.txt/inside",
         "error: junk.txt is now a folder, not a file: nothing was done\n"},
        {"its folder replaced by a link to a folder outside", "dir/d.txt",
         "rm -rf dir && mkdir -p ../outside && echo outside > ../outside/d.txt && ln -s ../outside dir",
         "error: dir is now a symbolic link, so dir/d.txt is no longer in the work tree: nothing was done\n"},
    };
    // Seven cases, each with and without a refresh, make 14 runs. Each run builds its own
    // repository, because the terminal's command leaves it changed.
    for (const Case& c : cases)
        for (bool refreshed : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (refreshed ? ", refreshed" : ", not refreshed yet"));
            Git_Repo repo;
            repo.commit_file("a.txt", "a\n", "base");
            repo.commit_file("dir/d.txt", "d\n", "dir");
            add_submodule(repo);
            // This second commit in "sub" is not recorded by the repository, so "sub" has a change
            // to ask about. It is there in all the cases, not just the one about the submodule.
            testkit::sh_ok(kSubmoduleCommit, repo.path());
            // The edits follow the last commit of the setup, so they are still uncommitted when
            // the question opens.
            repo.write("a.txt", "mine\n");
            repo.write("dir/d.txt", "mine\n");
            repo.write("junk.txt", "junk\n");
            Tab* tab = open_repo(repo);
            open(Dialog_Kind::Discard, c.path);
            testkit::sh_ok(c.terminal, repo.path());
            // Without the refresh the tab still holds what it read when it opened, so the refusal
            // has to come from looking at the repository again on confirmation. With it, the
            // dialog must not quietly take over the newer state as the one it asked about.
            if (refreshed) refresh(tab);
            auto state = [&] {
                return repo.git("status --porcelain -uall") +
                       repo.git_try("cat a.txt junk.txt junk.txt/inside dir/d.txt").out +
                       repo.git("-C sub rev-parse HEAD");
            };
            // Taken after the terminal's command and before the confirmation, so a difference at
            // the end can come from the dialog alone.
            const std::string before = state();
            key(Key::Enter);
            EXPECT_EQ(finish(tab), c.toast);
            EXPECT_EQ(state(), before);
            close_tab(tab);
        }
}

// The abort question names the operation it was asked about, and confirming
// it aborts that one or nothing: not an operation a terminal started since.
TEST_F(Dialog_Test, AbortActsOnTheOperationItNamed) {
    // The second case is the narrowest: the operation is a merge both times and HEAD has not
    // moved, as the first merge was aborted back to it. What differs is MERGE_HEAD, other at first
    // and then other2, so comparing the kind of operation would not be enough.
    struct Case {
        const char* what;
        const char* terminal;
        const char* toast;
    } cases[] = {
        {"the merge committed, then a cherry-pick stopped",
         "git checkout -q --theirs f.txt && git add f.txt && git commit -q --no-edit && git cherry-pick pick",
         "error: A cherry-pick is now in progress, not the merge: nothing was done\n"},
        {"the merge aborted, then another one stopped", "git merge --abort && git merge other2",
         "error: Another merge is now in progress: nothing was done\n"},
        {"the merge committed", "git checkout -q --theirs f.txt && git add f.txt && git commit -q --no-edit",
         "error: The merge is no longer in progress: nothing was done\n"},
    };
    for (const Case& c : cases)
        for (bool refreshed : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (refreshed ? ", refreshed" : ", not refreshed yet"));
            Git_Repo repo;
            repo.commit_file("f.txt", "base\n", "base");
            // The branches all start at the base commit, as main does not move until they exist.
            // Each one rewrites the single line of f.txt and so does main afterwards, so merging
            // or picking any of them onto main stops on a conflict.
            for (const char* branch : {"other", "other2", "pick"}) {
                repo.git(std::string("checkout -q -b ") + branch + " main");
                repo.commit_file("f.txt", std::string(branch) + "\n", branch);
            }
            repo.git("checkout -q main");
            repo.commit_file("f.txt", "main\n", "main");
            // The merge is meant to stop on its conflict, and git then exits with an error, so
            // this goes through git_try.
            repo.git_try("merge other");
            Tab* tab = open_repo(repo);
            open(Dialog_Kind::Abort);
            EXPECT_TRUE(shows("Abort merge"));
            EXPECT_TRUE(shows("Abort the merge in progress and return to the state before it started?"));
            // Run without demanding success: the first two commands end in a cherry-pick or a
            // merge that stops on a conflict, and that is a failing exit.
            testkit::sh(c.terminal, repo.path());
            if (refreshed) refresh(tab);
            frame();
            EXPECT_TRUE(shows("Abort the merge in progress and return to the state before it started?"));
            // With "-q --verify" a ref that does not exist prints nothing, so each of the two
            // lines holds an id while its operation is in progress and is empty otherwise.
            // Aborting the wrong operation would empty one of them.
            auto state = [&] {
                return repo.git("status --porcelain") + repo.head() +
                       repo.git_try("rev-parse -q --verify MERGE_HEAD").out +
                       repo.git_try("rev-parse -q --verify CHERRY_PICK_HEAD").out;
            };
            const std::string before = state();
            key(Key::Enter);
            EXPECT_EQ(finish(tab), c.toast);
            EXPECT_EQ(state(), before);
            close_tab(tab);
        }
}

// A stash that git made of nothing is not reported as made: it says why.
TEST_F(Dialog_Test, AStashOfNothingSaysWhy) {
    struct Case {
        const char* what;
        const char* change;
        bool untracked;  // "Include untracked files" stays ticked
        const char* toast;
    } cases[] = {
        {"only untracked files, left out", "echo new > new.txt", false,
         "error: Nothing was stashed: only untracked files changed, and \"Include untracked files\" was off\n"},
        {"only a submodule", kSubmoduleCommit, true,
         "error: Nothing was stashed: git does not stash what changed inside a submodule\n"},
        {"only a repository inside this one, untracked files included",
         "git init -q n && git -C n -c user.name=t -c user.email=t@t commit -q --allow-empty -m n", true,
         "error: Nothing was stashed: git does not stash a repository inside this one (n/)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Git_Repo repo;
        repo.commit_file("a.txt", "a\n", "base");
        // The submodule is present in each case but clean in the first: its HEAD is the recorded
        // commit, so new.txt is the sole change there. The second case moves it one commit on.
        add_submodule(repo);
        testkit::sh_ok(c.change, repo.path());
        Tab* tab = open_repo(repo);
        open(Dialog_Kind::Stash);
        // The box starts ticked, so one click switches it off. The later cases do not click and
        // rely on it being ticked again, whatever this case left it at.
        if (!c.untracked) {
            EXPECT_TRUE(click("Include untracked files"));
        }
        EXPECT_TRUE(click("Stash"));
        EXPECT_EQ(finish(tab), c.toast);
        // The toast alone would not show that nothing happened; the list proves that no stash
        // entry was made.
        EXPECT_EQ(repo.git("stash list"), "");
        close_tab(tab);
    }
}

// Discarding a hunk of a submodule changes nothing in it, as discarding
// the whole of it would not: it says so.
TEST_F(Dialog_Test, DiscardingAHunkOfASubmoduleSaysWhyNothingChanged) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "base");
    add_submodule(repo);
    // With "sub" one commit past the recorded one, git's diff of it is a pair of "Subproject
    // commit" lines, the old id and the new one.
    testkit::sh_ok(kSubmoduleCommit, repo.path());
    const std::string patch = repo.git("diff -- sub");
    // Guards the setup: with an empty patch, or one of another kind, the test would not be about a
    // hunk of a submodule at all.
    ASSERT_NE(patch.find("Subproject commit"), std::string::npos);
    Tab* tab = open_repo(repo);
    const std::string before = repo.git("-C sub rev-parse HEAD");
    open(Dialog_Kind::Discard, "sub");
    app.dialog.patch = patch;  // as the diff pane's hunk action hands it over
    key(Key::Enter);
    EXPECT_EQ(finish(tab),
              "error: Not discarded: sub is a submodule, and git restore leaves what is checked out in it as it is\n");
    EXPECT_EQ(repo.git("-C sub rev-parse HEAD"), before);
}

// Abort names the run of the operation it was asked about: a rebase or a
// sequence of cherry-picks that a terminal aborted and started again from
// the same commit, onto another commit or with other picks, is another one.
TEST_F(Dialog_Test, AbortActsOnTheRunItNamed) {
    // Each command aborts, starts anew and stages a resolution. The parts are joined with ";"
    // where a conflict is expected, since the rebase or pick that stops exits with an error and
    // "&&" would then skip the staging. The staged "mine" is the work that a wrong abort would
    // throw away.
    struct Case {
        const char* what;
        const char* start;
        const char* terminal;
        const char* toast;
    } cases[] = {
        {"a rebase started again onto another branch", "git switch -q topic && git rebase other",
         "git rebase --abort; git rebase other2; echo mine > f.txt && git add f.txt",
         "error: Another rebase is now in progress: nothing was done\n"},
        {"cherry-picks started again from the same commit", "git cherry-pick topic~1 topic",
         "git cherry-pick --abort; git cherry-pick other other2; echo mine > f.txt && git add f.txt",
         "error: Another cherry-pick is now in progress: nothing was done\n"},
    };
    for (const Case& c : cases)
        for (bool refreshed : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (refreshed ? ", refreshed" : ", not refreshed yet"));
            Git_Repo repo;
            repo.commit_file("f.txt", "base\n", "base");
            for (const char* branch : {"other", "other2"}) {
                repo.git(std::string("switch -q -c ") + branch + " main");
                repo.commit_file("f.txt", std::string(branch) + "\n", branch);
            }
            repo.git("switch -q -c topic main");
            repo.commit_file("f.txt", "t1\n", "t1");
            repo.commit_file("f.txt", "t2\n", "t2");
            repo.git("switch -q main");
            repo.commit_file("f.txt", "main\n", "main");
            testkit::sh(c.start, repo.path());
            Tab* tab = open_repo(repo);
            // The start command may fail by design, so this is the check that it really left an
            // operation stopped. On a clean repository there would be no run to name.
            ASSERT_NE(tab->snapshot->repo_state, Repo_State::Clean);
            open(Dialog_Kind::Abort);
            testkit::sh(c.terminal, repo.path());
            if (refreshed) refresh(tab);
            // The status would show f.txt as changed either way, so the staged content is compared
            // too, along with git's own files on the run: the commit a rebase goes onto and the
            // picks still to do.
            auto state = [&] {
                return repo.git("status --porcelain") + repo.head() + repo.git("diff --cached") +
                       repo.state_files({".git/rebase-merge/onto", ".git/sequencer/todo"});
            };
            const std::string before = state();
            key(Key::Enter);
            EXPECT_EQ(finish(tab), c.toast);
            EXPECT_EQ(state(), before) << "the new run and its staged resolution stay";
            close_tab(tab);
        }
}

// Skip names the patch git am stopped on: after a terminal skipped it, the
// next patch is another one, and it is not skipped unseen.
TEST_F(Dialog_Test, SkipSkipsOnlyThePatchItNamed) {
    Git_Repo repo;
    repo.commit_file("f.txt", "1\n2\n3\n", "base");
    repo.git("switch -q -c side");
    // Each patch after the first replaces the line the one before it added. main ends in a line of
    // its own instead, so none of the three applies there and git am stops again after each skip.
    for (int i = 1; i <= 3; ++i) repo.commit_file("f.txt", "1\n2\n3\nside" + std::to_string(i) + "\n", "patch " + std::to_string(i));
    repo.git("switch -q main");
    repo.commit_file("f.txt", "1\n2\n3\nmain\n", "main");
    // Written inside .git, the patches do not turn up as untracked files. Their names begin with a
    // number, so the shell's *.patch passes them to git am in order.
    repo.git("format-patch -q -o .git/patches main..side");
    testkit::sh("git am .git/patches/*.patch", repo.path());
    Tab* tab = open_repo(repo);
    ASSERT_EQ(tab->snapshot->repo_state, Repo_State::Applying);
    // Passing true turns the abort dialog into the question about skipping, as the text expected
    // below shows.
    dialog_open(Dialog_Kind::Abort, "", true, false);
    settle();
    EXPECT_TRUE(shows("Skip patch 1 of 3 and go on with the next one?"));
    testkit::sh("git am --skip", repo.path());  // stops on patch 2, which does not apply either
    ASSERT_EQ(repo.read(".git/rebase-apply/next"), "2\n");
    // The first round confirms the dialog opened above, which named patch 1 while git am is on 2.
    // The second opens a new one on patch 2 and lets the terminal move on to 3. Both times the
    // dialog is one patch behind.
    for (bool refreshed : {false, true}) {
        SCOPED_TRACE(refreshed ? "refreshed" : "not refreshed yet");
        if (refreshed) {
            refresh(tab);
            dialog_open(Dialog_Kind::Abort, "", true, false);
            settle();
            testkit::sh("git am --skip", repo.path());  // patch 3 now
        }
        // git am keeps the number of the patch it is on in this file. Read after the terminal's
        // skip, it would go up or vanish if the confirmation skipped one more.
        const std::string next = repo.read(".git/rebase-apply/next");
        key(Key::Enter);
        EXPECT_EQ(finish(tab), "error: git am is no longer on the patch you saw: nothing was done\n");
        EXPECT_EQ(repo.read(".git/rebase-apply/next"), next) << "nothing skipped";
    }
}

// Each operation in progress ends with its own abort.
TEST_F(Dialog_Test, AbortEndsEachKindOfOperation) {
    // Apart from the bisect, each command stops because main and other rewrote the same line of
    // f.txt. The revert needs the extra commit "third": it undoes the commit before that one,
    // whose line has changed since. A bisect with a bad commit but no good one simply waits.
    struct Case {
        const char* what;
        const char* start;  // shell commands that leave the operation stopped
    } cases[] = {
        {"merge", "git merge other"},
        {"rebase", "git checkout -q other && git rebase main"},
        {"cherry-pick", "git cherry-pick other"},
        {"revert", "echo third > f.txt && git commit -qam third && git revert --no-edit HEAD~1"},
        {"bisect", "git bisect start && git bisect bad"},
        {"git am", "git format-patch -q -o .git/patches main..other && git am -3 .git/patches/*.patch"},
    };
    for (const Case& c : cases) {
        Git_Repo repo;
        repo.commit_file("f.txt", "base\n", "base");
        repo.git("checkout -q -b other");
        repo.commit_file("f.txt", "other\n", "other");
        repo.git("checkout -q main");
        repo.commit_file("f.txt", "main\n", "main");
        testkit::sh(c.start, repo.path());
        Tab* tab = open_repo(repo);
        Repo_State state = tab->snapshot->repo_state;
        // Without this check a command that did not stop would leave a clean repository, and the
        // last expectation of the loop would hold without any abort.
        ASSERT_NE(state, Repo_State::Clean) << c.what;

        open(Dialog_Kind::Abort);
        // For a bisect the dialog speaks of ending it, yet the toast after confirming is "Aborted"
        // for each kind.
        EXPECT_TRUE(shows(state == Repo_State::Bisecting ? "End bisect" : "Abort")) << c.what;
        key(Key::Enter);
        EXPECT_EQ(finish(tab), "ok: Aborted\n") << c.what;
        // Read from the tab again, not from the copy above: by the time finish returns, the
        // snapshot has to reflect the abort.
        EXPECT_EQ(tab->snapshot->repo_state, Repo_State::Clean) << c.what;
        close_tab(tab);
    }
}

// The file has three contents, "a" in the first commit, "b" in the second and the uncommitted
// text. Finding "a" at the end shows that the branch went back and that the edit was dropped as
// well.
TEST_F(Dialog_Test, HardResetDiscardsWork) {
    Git_Repo repo;
    std::string first = repo.commit_file("a.txt", "a\n", "first");
    repo.commit_file("a.txt", "b\n", "second");
    repo.write("a.txt", "uncommitted\n");
    Tab* tab = open_repo(repo);
    open(Dialog_Kind::Hard_Reset, first);
    EXPECT_TRUE(shows("Reset main to " + first.substr(0, 7) + " and DISCARD all uncommitted changes?"));
    EXPECT_TRUE(click("Reset"));
    EXPECT_EQ(finish(tab), "ok: Reset (hard)\n");
    EXPECT_EQ(repo.head(), first);
    EXPECT_EQ(repo.read("a.txt"), "a\n");
}

TEST_F(Dialog_Test, ReplaceMessageNamesTheProviderAndStartsTheRequest) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    open_repo(repo);
    // The question takes the provider's name from this setting, so a value is chosen whose name
    // can be looked for in the text.
    ai_state().provider = Ai_Provider::Codex;
    static int started = 0;
    // Takes the place of the real request: the test counts the starts and sends nothing. The
    // counter is static, so the lambda can reach it without capturing anything.
    dialog_hooks.ai_commit_start = [](App&) { ++started; };
    open(Dialog_Kind::Replace_Message);
    EXPECT_TRUE(shows("Replace the current message with one from Codex? The current text cannot be recovered."));
    key(Key::Enter);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(kind(), Dialog_Kind::None);
    // The setting lives outside this test, and a later one in the same process could otherwise
    // still find Codex chosen.
    ai_state().provider = Ai_Provider::Device;
}

// ---- pull ---------------------------------------------------------------------------

TEST_F(Dialog_Test, PullStoresChangedChoicesAndPulls) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    With_Remote remote(repo);
    // A second repository takes main from the remote, adds a commit and pushes it. The remote is
    // then one commit ahead of the first repository, which has none of its own on top.
    Git_Repo other;
    other.git("pull -q " + shq(remote.bare.path()) + " main");
    other.commit_file("b.txt", "b\n", "from elsewhere");
    other.git("push -q " + shq(remote.bare.path()) + " main");
    Tab* tab = open_repo(repo);

    // While a fetch runs the dialog waits, and becomes usable once it ends.
    remote_start(Remote_Kind::Fetch, "", "", false, Pull_Options{});
    // Opened while the fetch is still running, so Enter must neither start a pull nor close the
    // dialog. Once finish has seen the fetch end, the same dialog shows what it would pull.
    open(Dialog_Kind::Pull);
    EXPECT_TRUE(shows("Waiting for the current remote operation to finish…"));
    key(Key::Enter);
    EXPECT_EQ(kind(), Dialog_Kind::Pull);
    finish(tab);
    frame();
    EXPECT_TRUE(shows("Pull main from origin/main"));

    EXPECT_TRUE(click("Rebase instead of merge"));
    key(Key::Enter);
    // Checked before the pull has finished: the choice is stored, and the workspace marked as
    // changed, on confirmation and not on the outcome of the pull.
    EXPECT_TRUE(app.ws.data.pull_rebase);
    EXPECT_TRUE(app.ws.dirty);
    finish(tab);
    // There is no local commit to replay, so the rebase just moves main forward and HEAD is
    // exactly the remote's commit, not a new one on top of it.
    EXPECT_EQ(repo.head(), remote.remote_ref("refs/heads/main"));

    // Unchanged choices leave the workspace alone.
    app.ws.dirty = false;
    // The dialog opens with the choice stored above, so confirming it untouched stores nothing
    // new. The dirty mark was cleared by hand so that a needless write would show.
    open(Dialog_Kind::Pull);
    key(Key::Enter);
    EXPECT_FALSE(app.ws.dirty);
    finish(tab);
}

// Needs no repository: one hand-made snapshot is changed step by step, so each expectation builds
// on the fields set before it. The snapshot is made in the arena, which therefore has to live as
// long as the test uses it.
TEST(Pull_Text, SaysWhyAPullCannotRun) {
    Arena_Ptr arena = arena_new();
    Status_Snapshot* s = snapshot_make_in(arena.get());
    s->ok = true;
    s->head = "main";
    EXPECT_EQ(_pull_text(s).text, "main has no upstream branch. Push it first.");
    s->upstream = "origin/main";
    EXPECT_EQ(_pull_text(s).text, "Pull main from origin/main");
    EXPECT_TRUE(_pull_text(s).can_pull);
    // The upstream is still set here, so the merge in progress is what stands in the way. It is
    // cleared again before the next step, to leave the detached HEAD as the one obstacle.
    s->repo_state = Repo_State::Merging;
    EXPECT_EQ(_pull_text(s).text, "Finish or resolve the work in Local Changes first.");
    s->repo_state = Repo_State::Clean;
    s->head = "";
    s->detached = true;
    EXPECT_EQ(_pull_text(s).text, "HEAD is detached. Check out a branch to pull.");
    EXPECT_FALSE(_pull_text(s).can_pull);
    // No snapshot at all is a valid argument and stands for a repository not read yet.
    EXPECT_EQ(_pull_text(nullptr).text, "Loading the repository…");
}

// ---- push ---------------------------------------------------------------------------

TEST(Push_Plan, DescribesWhatAPushWouldDo) {
    Arena_Ptr arena = arena_new();
    std::pmr::memory_resource* mem = arena.get();
    Object_Id id = parse_oid("0123456789abcdef0123456789abcdef01234567").id;
    Status_Snapshot* s = snapshot_make_in(mem);
    s->ok = true;
    s->head = "main";
    s->remotes.push_back(Remote_Entry{.name = "origin"});
    // main has an upstream and a matching remote branch, topic has neither. That decides between
    // "Push" and "Publish", and between the two conditions of a forced push.
    s->refs.push_back(Ref_Entry{.name = "refs/heads/main", .short_name = "main", .kind = Ref_Kind::Branch, .id = id,
                                .upstream = "refs/remotes/origin/main"});
    s->refs.push_back(Ref_Entry{.name = "refs/heads/topic", .short_name = "topic", .kind = Ref_Kind::Branch, .id = id});
    s->refs.push_back(
        Ref_Entry{.name = "refs/remotes/origin/main", .short_name = "origin/main", .kind = Ref_Kind::Remote, .id = id});
    // An empty branch means the checked-out one, here main. Forced, main may overwrite the remote
    // branch while that is at the known commit, shown by its first seven digits, 0123456. topic
    // has no remote branch to compare with, so its condition is that none exists yet.
    struct Case {
        const char* branch;
        bool force;
        const char* text;
        bool ok;
    } cases[] = {
        {"", false, "Push main to origin/main", true},
        {"topic", false, "Publish topic to origin/topic", true},
        {"main", true, "Overwrite origin/main with main, only if it is still at 0123456.", true},
        {"topic", true, "Push topic to origin/topic, only if it does not exist on the server yet.", true},
        {"nope", false, "nope is not a local branch.", false},
    };
    for (const Case& c : cases) {
        Push_Plan_Result r = push_plan(s, c.branch, c.force);
        EXPECT_EQ(r.text, c.text) << c.branch;
        EXPECT_EQ(r.ok, c.ok) << c.branch;
    }
    // topic has no upstream, so the plan also asks for one to be set, on the single remote there
    // is.
    Push_Plan_Result topic = push_plan(s, "topic", false);
    EXPECT_TRUE(topic.plan.set_upstream);
    EXPECT_EQ(topic.plan.remote, "origin");
    // The text shortens the id, but the plan carries all 40 digits.
    EXPECT_EQ(push_plan(s, "main", true).plan.id, "0123456789abcdef0123456789abcdef01234567");

    s->head = "";
    s->detached = true;
    EXPECT_EQ(push_plan(s, "", false).text, "HEAD is detached. Check out a branch to push.");
    s->head = "fresh";
    s->detached = false;
    // "fresh" is not among the refs either, yet an unborn branch is told that it has no commits,
    // not that it is no local branch.
    s->unborn = true;
    EXPECT_EQ(push_plan(s, "", false).text, "fresh has no commits yet.");
    // The branch is still unborn at this point, so the answer also fixes the order of the checks:
    // having no remote is reported before having no commits.
    s->remotes.clear();
    EXPECT_EQ(push_plan(s, "", false).text, "This repository has no remote yet.");
    EXPECT_EQ(push_plan(nullptr, "", false).text, "Loading the repository…");
}

TEST_F(Dialog_Test, PushAndForcePush) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    With_Remote remote(repo);
    // Committed after the remote was set up, so main is one commit ahead of origin/main and there
    // is something to push.
    std::string second = repo.commit_file("a.txt", "b\n", "second");
    Tab* tab = open_repo(repo);

    open(Dialog_Kind::Push);
    EXPECT_TRUE(shows("Push main to origin/main"));
    // Ticking the box changes the wording at once, before anything is confirmed. It is unticked
    // again below, and the push that runs at the end is a plain one.
    EXPECT_TRUE(click("Force with lease (overwrite rewritten history)"));
    EXPECT_TRUE(shows("Force push"));
    EXPECT_TRUE(shows(format("Overwrite origin/main with main, only if it is still at %s.",
                             remote.remote_ref("refs/heads/main").substr(0, 7))));
    EXPECT_TRUE(click("Force with lease (overwrite rewritten history)"));
    EXPECT_FALSE(shows("Force push"));
    key(Key::Enter);
    finish(tab);
    EXPECT_EQ(remote.remote_ref("refs/heads/main"), second);
}

// With no remote there is nothing to push to, so after one frame the push dialog has given way to
// the one for adding a remote, and the wish to push is kept in its flag.
TEST_F(Dialog_Test, PushWithoutARemoteOffersToAddOne) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    open_repo(repo);
    dialog_open(Dialog_Kind::Push, "", false, false);
    frame();
    EXPECT_EQ(kind(), Dialog_Kind::Add_Remote);
    EXPECT_TRUE(app.dialog.flag) << "push after adding";
}

}  // namespace
}  // namespace brenvik::dialog_test
