// Continue, Skip and Abort act on the operation the user was shown, all of
// it: HEAD with the operation's own heads, and a sequence, a rebase or a git
// am by its whole plan. A terminal that ends it and starts another in its
// place is refused, whatever it shares with the one shown; one that redoes
// it exactly, or stages the user's resolution, is not.
#include <gtest/gtest.h>

#include <memory>

#include "app/app.h"
#include "app/tab.h"
#include "app/views/commit_box.h"
#include "core/format.h"
#include "dialog_fixture.h"
#include "git/op_args.h"

namespace brenvik::dialog_test {
namespace {

// main: base, X and X2 (each sets f.txt), R1 and R2 (each adds a file),
// then "main" in f.txt. other1 and other2 set f.txt from base; seq holds A
// (f.txt), B and C (a file each). Merging, picking or applying any of these
// onto main, reverting X or X2, or rebasing seq stops on f.txt. The patches
// of seq and other1 lie in .git/p-seq and .git/p-other1.
constexpr const char* kHistory =
    "c() { echo \"$2\" > \"$1\" && git add \"$1\" && git commit -qm \"$3\"; } && "
    "c f.txt base base && git tag base0 && "
    "git switch -qc other1 base0 && c f.txt other1 other1 && "
    "git switch -qc other2 base0 && c f.txt other2 other2 && "
    "git switch -qc seq base0 && c f.txt A A && c b.txt B B && c c.txt C C && "
    "git tag A seq~2 && git tag B seq~1 && git tag C seq && "
    "git switch -q main && c f.txt x X && git tag X && c f.txt x2 X2 && git tag X2 && "
    "c r1.txt r1 R1 && git tag R1 && c r2.txt r2 R2 && git tag R2 && c f.txt main main && "
    "git format-patch -q -o .git/p-seq base0..seq && git format-patch -q -o .git/p-other1 base0..other1";

// A repository with that history, made once and copied for each case.
const Git_Repo& history() {
    static const std::unique_ptr<Git_Repo> made = [] {
        auto repo = std::make_unique<Git_Repo>();
        testkit::sh_ok(kHistory, repo->path());
        return repo;
    }();
    return *made;
}

// The user's resolution, staged.
constexpr const char* kResolve = "echo mine > f.txt && git add f.txt";

enum class Act : u8 { Continue, Skip, Abort };

struct Change {
    const char* what;
    const char* terminal;  // run after the question or the banner was shown
    const char* refusal;   // empty: the action goes ahead
};

struct Operation {
    const char* what;
    const char* start;  // leaves the operation stopped on main's f.txt
    bool resolve;       // the user's resolution is staged before and after the terminal
    std::vector<Act> acts;
    std::vector<Change> changes;
};

std::string act_name(Act a) { return a == Act::Continue ? "Continue" : a == Act::Skip ? "Skip" : "Abort"; }

TEST_F(Dialog_Test, ContinueSkipAndAbortActOnTheWholeOperationShown) {
    const std::vector<Act> continue_abort = {Act::Continue, Act::Abort};
    const Operation operations[] = {
        {"a merge", "git merge other1", true, continue_abort,
         {{"another merge from the same HEAD", "git merge --abort; git merge other2",
           "Another merge is now in progress: nothing was done"},
          {"the same merge on another branch", "git merge --abort; git switch -qc elsewhere; git merge other1",
           "HEAD is now on elsewhere, not main: nothing was done"},
          {"the same merge redone", "git merge --abort; git merge other1", ""},
          {"the resolution staged", "true", ""}}},
        {"a rebase", "git switch -q seq && git rebase main", true, continue_abort,
         {{"another rebase from the same HEAD", "git rebase --abort; git rebase other2",
           "Another rebase is now in progress: nothing was done"},
          {"the same rebase of another branch", "git rebase --abort; git switch -qc elsewhere; git rebase main",
           "Another rebase is now in progress: nothing was done"},
          {"a rebase with other steps",
           "git rebase --abort; GIT_SEQUENCE_EDITOR='sed -i /B$/d' git rebase -i main",
           "Another rebase is now in progress: nothing was done"},
          {"the same rebase redone", "git rebase --abort; git rebase main", ""},
          {"the resolution staged", "true", ""}}},
        {"a cherry-pick", "git cherry-pick other1", true, continue_abort,
         {{"another cherry-pick from the same HEAD", "git cherry-pick --abort; git cherry-pick other2",
           "Another cherry-pick is now in progress: nothing was done"},
          {"the same cherry-pick on another branch",
           "git cherry-pick --abort; git switch -qc elsewhere; git cherry-pick other1",
           "HEAD is now on elsewhere, not main: nothing was done"},
          {"the same cherry-pick redone", "git cherry-pick --abort; git cherry-pick other1", ""},
          {"the resolution staged", "true", ""}}},
        {"a sequence of cherry-picks", "git cherry-pick A B C", true, continue_abort,
         {{"another sequence from the same HEAD", "git cherry-pick --abort; git cherry-pick other1 B C",
           "Another cherry-pick is now in progress: nothing was done"},
          {"the same sequence on another branch",
           "git cherry-pick --abort; git switch -qc elsewhere; git cherry-pick A B C",
           "HEAD is now on elsewhere, not main: nothing was done"},
          {"a sequence with other steps", "git cherry-pick --abort; git cherry-pick A C",
           "Another cherry-pick is now in progress: nothing was done"},
          {"the same sequence redone", "git cherry-pick --abort; git cherry-pick A B C", ""},
          {"the resolution staged", "true", ""}}},
        {"a revert", "git revert --no-edit X", true, continue_abort,
         {{"another revert from the same HEAD", "git revert --abort; git revert --no-edit X2",
           "Another revert is now in progress: nothing was done"},
          {"the same revert on another branch", "git revert --abort; git switch -qc elsewhere; git revert --no-edit X",
           "HEAD is now on elsewhere, not main: nothing was done"},
          {"the same revert redone", "git revert --abort; git revert --no-edit X", ""},
          {"the resolution staged", "true", ""}}},
        {"a sequence of reverts", "git revert --no-edit X R2 R1", true, continue_abort,
         {{"another sequence from the same HEAD", "git revert --abort; git revert --no-edit X2 R2 R1",
           "Another revert is now in progress: nothing was done"},
          {"the same sequence on another branch",
           "git revert --abort; git switch -qc elsewhere; git revert --no-edit X R2 R1",
           "HEAD is now on elsewhere, not main: nothing was done"},
          {"a sequence with other steps", "git revert --abort; git revert --no-edit X R1",
           "Another revert is now in progress: nothing was done"},
          {"the same sequence redone", "git revert --abort; git revert --no-edit X R2 R1", ""},
          {"the resolution staged", "true", ""}}},
        {"a git am session", "git am -3 .git/p-seq/*", true, {Act::Continue, Act::Skip, Act::Abort},
         {{"another session from the same HEAD", "git am --abort; git am -3 .git/p-other1/*",
           "Another git am session is now in progress: nothing was done"},
          {"the same session on another branch", "git am --abort; git switch -qc elsewhere; git am -3 .git/p-seq/*",
           "HEAD is now on elsewhere, not main: nothing was done"},
          {"a session with other patches", "git am --abort; git am -3 .git/p-seq/0001-* .git/p-seq/0003-*",
           "Another git am session is now in progress: nothing was done"},
          {"the same session redone", "git am --abort; git am -3 .git/p-seq/*", ""},
          {"the resolution staged", "true", ""}}},
        {"a bisect", "git bisect start && git bisect bad", false, {Act::Abort},
         {{"another operation from the same HEAD", "git bisect reset; git merge other1",
           "A merge is now in progress, not the bisect: nothing was done"},
          {"the same bisect on another branch",
           "git bisect reset; git switch -qc elsewhere; git bisect start; git bisect bad",
           "HEAD is now on elsewhere, not main: nothing was done"},
          {"the same bisect redone", "git bisect reset; git bisect start; git bisect bad", ""}}},
    };
    for (const Operation& op : operations)
        for (const Change& change : op.changes)
            for (Act act : op.acts) {
                SCOPED_TRACE(format("%s, %s: %s", op.what, change.what, act_name(act)));
                Git_Repo repo;
                testkit::sh_ok("rm -rf .git && cp -a " + testkit::shq(history().path()) + "/. .", repo.path());
                testkit::sh(op.start, repo.path());
                if (op.resolve) testkit::sh_ok(kResolve, repo.path());
                Tab* tab = open_repo(repo);
                const Repo_State shown = tab->snapshot->repo_state;
                ASSERT_NE(shown, Repo_State::Clean);

                // The question opens, or the banner shows its Continue.
                if (act == Act::Abort) open(Dialog_Kind::Abort);
                if (act == Act::Skip) {
                    dialog_open(Dialog_Kind::Abort, "", true, false);
                    settle();
                }
                testkit::sh(change.terminal, repo.path());
                if (op.resolve) testkit::sh_ok(kResolve, repo.path());
                auto state = [&] {
                    return repo.git("status --porcelain") + repo.git_try("symbolic-ref -q HEAD").out +
                           repo.head() + repo.git("diff --cached") +
                           repo.state_files({".git/sequencer/todo", ".git/rebase-merge/done",
                                             ".git/rebase-merge/onto", ".git/rebase-apply/next",
                                             ".git/BISECT_START"});
                };
                const std::string before = state();
                if (act == Act::Continue) {
                    std::optional<Op_Kind> kind = op_continue_kind(shown);
                    ASSERT_TRUE(kind.has_value());
                    changes_continue(app, *kind);
                } else {
                    key(Key::Enter);
                }
                const std::string said = finish(tab);
                if (*change.refusal) {
                    EXPECT_EQ(said, format("error: %s\n", change.refusal));
                    EXPECT_EQ(state(), before) << "the operation in progress and its staged resolution stay";
                } else {
                    const char* done = act == Act::Continue ? "Continued" : act == Act::Skip ? "Skipped" : "Aborted";
                    EXPECT_EQ(said, format("ok: %s\n", done));
                }
                close_tab(tab);
            }
}

}  // namespace
}  // namespace brenvik::dialog_test
