// The rules every dialog follows (fresh state per opening, no confirmation in
// the opening frame, Escape and Cancel), and the branch and tag dialogs
// confirmed by scripted input, checked with plain git afterwards.
#include <gtest/gtest.h>

#include "app/repo/remote.h"
#include "app/tab.h"
#include "dialog_fixture.h"

namespace brenvik::dialog_test {
namespace {

using testkit::shq;

// ---- the rules every dialog follows ------------------------------------------------

TEST_F(Dialog_Test, EveryOpeningStartsFromItsKindsDefaults) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    open_repo(repo);
    // Pull takes its first option from this saved setting, as the check further down shows.
    app.ws.data.pull_rebase = true;

    // The dialogs of this test are opened one after another without closing the previous one, so
    // text or options carried over would show up in the next checks.
    open(Dialog_Kind::New_Branch);
    type("left-over");
    EXPECT_EQ(text_buffer_string(app.dialog.input), "left-over");
    EXPECT_TRUE(app.dialog.option) << "check out after creating is on";

    open(Dialog_Kind::Stash);
    EXPECT_EQ(text_buffer_string(app.dialog.input), "");
    EXPECT_TRUE(app.dialog.option) << "untracked files are on";
    EXPECT_FALSE(shows("left-over"));
    type("msg");
    EXPECT_EQ(text_buffer_string(app.dialog.input), "msg") << "the new input has the focus again";

    open(Dialog_Kind::Rename_Branch, "topic");
    EXPECT_EQ(text_buffer_string(app.dialog.input), "topic");
    type("-2");
    EXPECT_EQ(text_buffer_string(app.dialog.input), "topic-2") << "the caret starts at the end";

    open(Dialog_Kind::Pull);
    EXPECT_TRUE(app.dialog.option) << "the saved pull choice";
    EXPECT_FALSE(app.dialog.option2);

    // Pull has just left its option on, so finding it off here shows that the rebase opener resets
    // it as well.
    rebase_dialog_open("main", "");
    EXPECT_FALSE(app.dialog.option);
    EXPECT_EQ(text_buffer_string(app.dialog.input), "");
}

TEST_F(Dialog_Test, TheOpeningFrameNeverConfirms) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    open_repo(repo);
    // The Enter that reached the frame in which a view opened the dialog.
    app.ui.keys.push_back(Key_Event{Key::Enter, 0, 0});
    frame([] { dialog_open(Dialog_Kind::Discard, "a.txt", false, false); });
    EXPECT_EQ(kind(), Dialog_Kind::Discard);
    EXPECT_EQ(pending_writes(), 0);
    // The same key one frame later does confirm and queues one write, so the frame above held back
    // a key that otherwise works.
    key(Key::Enter);
    EXPECT_EQ(kind(), Dialog_Kind::None);
    EXPECT_EQ(pending_writes(), 1);
}

TEST_F(Dialog_Test, EscapeAndCancelCloseWithoutSubmitting) {
    Git_Repo repo;
    repo.write("a.txt", "a\n");
    repo.commit("first");
    // An uncommitted change gives Discard and Hard_Reset something to destroy, so a submit by
    // mistake would show in the file's content below.
    repo.write("a.txt", "changed\n");
    Tab* tab = open_repo(repo);
    struct Case {
        const char* what;
        Dialog_Kind kind;
        std::function<void()> leave;
    } cases[] = {
        {"Escape in the input", Dialog_Kind::New_Branch,
         [this] {
             // A valid name, so the dialog could be confirmed and it is Escape alone that keeps
             // the branch from being created.
             type("feature");
             key(Key::Escape);
         }},
        {"Escape without an input", Dialog_Kind::Discard, [this] { key(Key::Escape); }},
        {"Cancel", Dialog_Kind::Hard_Reset, [this] { EXPECT_TRUE(click("Cancel")); }},
    };
    for (const Case& c : cases) {
        open(c.kind, "a.txt");
        c.leave();
        EXPECT_EQ(kind(), Dialog_Kind::None) << c.what;
        EXPECT_EQ(pending_writes(), 0) << c.what;
    }
    // Plain git and the file are looked at after finish, so a write that was started in spite of
    // the checks above would be noticed too.
    finish(tab);
    EXPECT_EQ(repo.read("a.txt"), "changed\n");
    EXPECT_EQ(repo.git("branch --list feature"), "");
}

TEST_F(Dialog_Test, RepositoryDialogsCloseWithoutACurrentRepository) {
    // No open_repo comes before this, so there is no current repository and the dialog is gone
    // again by the time open returns.
    open(Dialog_Kind::Stash);
    EXPECT_EQ(kind(), Dialog_Kind::None);
}

// ---- branches ---------------------------------------------------------------------------

TEST_F(Dialog_Test, NewBranchAtHeadFromTheKeyboardIsCheckedOut) {
    Git_Repo repo;
    std::string head = repo.commit_file("a.txt", "a\n", "first");
    Tab* tab = open_repo(repo);
    open(Dialog_Kind::New_Branch);
    EXPECT_TRUE(shows("Starting at HEAD"));
    // The blanks around the name are trimmed before git gets it; the toast and rev-parse below
    // show the bare name.
    type("  feature/x  ");
    key(Key::Enter);
    EXPECT_EQ(kind(), Dialog_Kind::None);
    EXPECT_EQ(finish(tab), "ok: Created feature/x\n");
    EXPECT_EQ(repo.git("rev-parse --abbrev-ref HEAD"), "feature/x\n");
    EXPECT_EQ(repo.git("rev-parse feature/x").substr(0, 40), head);
}

TEST_F(Dialog_Test, NewBranchAtACommitShowsItShortAndCreatesItWhole) {
    Git_Repo repo;
    std::string first = repo.commit_file("a.txt", "a\n", "first");
    repo.commit_file("a.txt", "b\n", "second");
    Tab* tab = open_repo(repo);
    // The caller passes the whole id. The dialog shows seven digits of it, while the branch is
    // created from the full one.
    open(Dialog_Kind::New_Branch, first);
    EXPECT_TRUE(shows("Starting at " + first.substr(0, 7)));
    type("old");
    // The option starts switched on, so one click turns it off, and main has to be still checked
    // out at the end.
    EXPECT_TRUE(click("Check out after creating"));
    EXPECT_FALSE(app.dialog.option);
    EXPECT_TRUE(click("Create"));
    finish(tab);
    EXPECT_EQ(repo.git("rev-parse old").substr(0, 40), first);
    EXPECT_EQ(repo.git("rev-parse --abbrev-ref HEAD"), "main\n");
}

TEST_F(Dialog_Test, BadBranchAndTagNamesSayWhyAndSubmitNothing) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    // Git does not allow a ref name that is also a folder of other refs. These two tags cover both
    // directions: beta/rc would need beta as a folder, and release is already a folder because of
    // release/two.
    repo.git("tag beta");
    repo.git("tag release/two");
    Tab* tab = open_repo(repo);
    struct Case {
        Dialog_Kind kind;
        const char* name;
        const char* problem;  // empty: disabled without a reason
    } cases[] = {
        {Dialog_Kind::New_Branch, "-x", "Not a valid branch name"},
        {Dialog_Kind::New_Branch, "has space", "Not a valid branch name"},
        {Dialog_Kind::New_Branch, "a..b", "Not a valid branch name"},
        {Dialog_Kind::New_Branch, "x.lock", "Not a valid branch name"},
        {Dialog_Kind::New_Branch, "main", "Branch main already exists"},
        {Dialog_Kind::New_Branch, "main/sub", "Conflicts with branch main"},
        {Dialog_Kind::New_Branch, "   ", ""},
        {Dialog_Kind::New_Tag, "-v1", "Not a valid tag name"},
        {Dialog_Kind::New_Tag, "beta", "Tag beta already exists"},
        {Dialog_Kind::New_Tag, "beta/rc", "Conflicts with tag beta"},
        {Dialog_Kind::New_Tag, "release", "Conflicts with tag release/two"},
        {Dialog_Kind::Rename_Branch, "main", ""},  // its own name: nothing to do
    };
    for (const Case& c : cases) {
        // "main" suits each kind in the table: it is the branch to rename, and a start point for a
        // new branch or tag.
        open(c.kind, "main");
        // Replaces the text instead of adding to it, which matters for Rename_Branch, whose input
        // starts with the old name.
        retype(c.name);
        if (*c.problem) {
            EXPECT_TRUE(shows(c.problem)) << c.name;
        }
        key(Key::Enter);
        // Enter and the button are two ways to submit, and both must refuse. The true result here
        // means that the button was found, not that it acted: the dialog stays open with no write
        // pending.
        EXPECT_TRUE(click(c.kind == Dialog_Kind::Rename_Branch ? "Rename" : "Create"));
        EXPECT_EQ(kind(), c.kind) << c.name << ": still open";
        EXPECT_EQ(pending_writes(), 0) << c.name;
    }
    // A valid name clears the reason.
    open(Dialog_Kind::New_Tag);
    type("beta2");
    EXPECT_FALSE(shows("Not a valid tag name"));
    EXPECT_FALSE(shows("Tag beta already exists"));
    finish(tab);
}

TEST_F(Dialog_Test, RenameBranch) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    repo.git("branch topic");
    Tab* tab = open_repo(repo);
    open(Dialog_Kind::Rename_Branch, "topic");
    EXPECT_TRUE(shows("Rename topic"));
    // The trailing blank is trimmed, as for a new branch.
    retype("topic-renamed ");
    key(Key::Enter);
    EXPECT_EQ(finish(tab), "ok: Renamed to topic-renamed\n");
    // Asks for both names, so the output shows in one go that the old one is gone and the new one
    // exists.
    EXPECT_EQ(repo.git("branch --list topic topic-renamed --format='%(refname:short)'"), "topic-renamed\n");
}

TEST_F(Dialog_Test, DeleteBranchNeedsForceWhenUnmerged) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    repo.git("branch merged");
    repo.git("checkout -q -b unmerged");
    // A commit main lacks. With main checked out again, git refuses to delete this branch without
    // force, while "merged" still points at main's commit and goes without it.
    repo.commit_file("b.txt", "b\n", "only here");
    repo.git("checkout -q main");
    Tab* tab = open_repo(repo);

    open(Dialog_Kind::Delete_Branch, "merged");
    EXPECT_TRUE(shows("Delete local branch \"merged\"?"));
    key(Key::Enter);
    EXPECT_EQ(finish(tab), "ok: Deleted merged\n");

    open(Dialog_Kind::Delete_Branch, "unmerged");
    key(Key::Enter);
    EXPECT_NE(finish(tab).find("error: "), std::string::npos);
    // The refused delete left the branch in place, so the dialog can be opened for it again, this
    // time with Force switched on.
    open(Dialog_Kind::Delete_Branch, "unmerged");
    EXPECT_TRUE(click("Force (branch is not merged)"));
    EXPECT_TRUE(click("Delete"));
    EXPECT_EQ(finish(tab), "ok: Deleted unmerged\n");
    EXPECT_EQ(repo.git("branch --format='%(refname:short)'"), "main\n");
}

TEST_F(Dialog_Test, DeleteBranchAlsoOnTheRemote) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    With_Remote remote(repo);
    repo.git("branch -q topic");
    // The -u sets origin/topic as the upstream of topic, the remote branch that the second check
    // box names.
    repo.git("push -q -u origin topic");
    Tab* tab = open_repo(repo);

    open(Dialog_Kind::Delete_Branch, "topic");
    EXPECT_TRUE(click("Also delete origin/topic on the remote"));
    EXPECT_TRUE(click("Delete"));
    std::string toasts = finish(tab);
    // Searched for rather than compared whole, so the test does not depend on what else is
    // reported when two places are changed.
    EXPECT_NE(toasts.find("ok: Deleted topic"), std::string::npos) << toasts;
    EXPECT_EQ(repo.git("branch --list topic"), "");
    EXPECT_EQ(remote.remote_ref("refs/heads/topic"), "");
    // The remote's other branch has to survive. An empty result from remote_ref means that the ref
    // does not exist there.
    EXPECT_NE(remote.remote_ref("refs/heads/main"), "");
}

TEST_F(Dialog_Test, DeleteRemoteBranch) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    With_Remote remote(repo);
    repo.git("push -q origin main:other");
    repo.git("fetch -q origin");
    Tab* tab = open_repo(repo);

    // No tracking ref of this name exists, so the dialog says so and Enter leaves it open.
    open(Dialog_Kind::Delete_Remote_Branch, "origin/gone");
    EXPECT_TRUE(shows("origin/gone is no longer on the remote."));
    key(Key::Enter);
    EXPECT_EQ(kind(), Dialog_Kind::Delete_Remote_Branch) << "nothing to delete";

    open(Dialog_Kind::Delete_Remote_Branch, "origin/other");
    // The argument "origin/other" is split into the remote and the branch, and the question names
    // each separately.
    EXPECT_TRUE(shows("Delete \"other\" from remote \"origin\"? It is removed from the server for everyone."));
    key(Key::Enter);
    EXPECT_EQ(kind(), Dialog_Kind::None);
    finish(tab);
    EXPECT_EQ(remote.remote_ref("refs/heads/other"), "");
}

// ---- long names ------------------------------------------------------------------------

// A name wider than the dialog is cut in its middle where it is drawn: its
// start and its end show, the question's own words stay whole, and the rows
// it wraps to lie inside the panel and above what follows them. What git is
// handed is the whole name.
class Long_Names : public Dialog_Test {
protected:
    // A branch name of 298 bytes (folders keep each part below the file
    // system's limit) that ends in "/short".
    static std::string long_name(char fill) {
        // 1 + 140 + 1 + 150 + 6 = 298 bytes. The longest part between slashes has 150.
        return "b" + std::string(140, fill) + "/" + std::string(150, fill) + "/short";
    }
    // The panel the dialog drew (its one shadowed rounded rect).
    Rect panel() const {
        // Told apart from other rounded rects by its width of 460. The overlay list holds what was
        // last drawn, so a dialog has to be on screen. Without a match the test is marked failed
        // and an empty Rect goes back, so the caller's position checks can still run.
        for (const Command& c : app.ui.overlay_list.commands)
            if (c.kind == Command_Kind::Fill_Round_Rect && c.rect.w == 460) return c.rect;
        ADD_FAILURE() << "no panel";
        return {};
    }
    // The description, drawn from the row that begins with `start`: each
    // row inside the panel's content.
    Drawn_Run question(std::string_view start) const {
        std::optional<Drawn_Run> run = run_from(start);
        EXPECT_TRUE(run) << "not drawn: " << start;
        // ASSERT macros need a function that returns void, so a missing run is reported with
        // EXPECT and then left by hand before it is dereferenced.
        if (!run) return {};
        const Rect p = panel();
        for (const Command* row : run->rows) {
            const std::string_view text = test::command_text(app.ui.overlay_list, *row);
            EXPECT_GE(row->origin.x, p.x) << text;
            // The row's right end is its start plus one fixed width per byte, without the trailing
            // blanks that wrapping may leave. A row of blanks alone counts 0, since npos + 1 wraps
            // to 0. The limit is the panel's right edge less a margin of 22, so p.x + 438.
            EXPECT_LE(row->origin.x + test::kCharWidth * f32(text.find_last_not_of(' ') + 1), p.x + p.w - 22)
                << text;
        }
        return *run;
    }
    // origin.y is the top of a row, so one line height is added to the last row's. A run that was
    // not drawn has no rows and gives 0; question has reported that failure by then.
    f32 bottom_of(const Drawn_Run& run) const {
        return run.rows.empty() ? 0 : run.rows.back()->origin.y + test::kLineHeight;
    }
    f32 top_of(std::string_view text) const {
        const Command* c = test::find_text(app.ui.overlay_list, text);
        EXPECT_NE(c, nullptr) << "not drawn: " << text;
        return c ? c->origin.y : 0;
    }
};

TEST_F(Long_Names, TheRemoteBranchQuestionShowsTheNamesStartsAndEndsAndTheRemote) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    With_Remote remote(repo);
    const std::string name = long_name('x');
    const std::string mirror = "mirror-" + std::string(120, 'r') + "-end";
    repo.git("push -q origin " + shq("main:refs/heads/" + name));
    repo.git("fetch -q origin");
    // The second remote uses the same bare repository under a name of 7 + 120 + 4 = 131 bytes,
    // long enough that the question has to cut it as well.
    repo.git("remote add " + shq(mirror) + " " + shq(remote.bare.path()));
    // Writes the tracking ref directly, so the mirror has this branch locally without a fetch.
    repo.git("update-ref " + shq("refs/remotes/" + mirror + "/" + name) + " HEAD");
    Tab* tab = open_repo(repo);

    // The same branch on two remotes: the questions tell them apart by the
    // remote, and both show the branch's start and end.
    for (const std::string& on : {std::string("origin"), mirror}) {
        SCOPED_TRACE(on.substr(0, 10));
        open(Dialog_Kind::Delete_Remote_Branch, on + "/" + name);
        const Drawn_Run q = question("Delete \"");
        EXPECT_TRUE(q.text.starts_with("Delete \"bxxxxxxxx")) << q.text;
        EXPECT_NE(q.text.find("…"), std::string::npos) << q.text;
        EXPECT_TRUE(q.text.ends_with("? It is removed from the server for everyone.")) << q.text;
        // The end of the branch name and the question's words up to the remote. Finding it in one
        // piece shows that the cut fell inside the names and not in the wording.
        constexpr std::string_view kBetween = "/short\" from remote \"";
        const usize from = q.text.find(kBetween);
        ASSERT_NE(from, std::string::npos) << q.text;
        const usize start = from + kBetween.size();
        // Takes what stands between kBetween and the closing quote with its question mark. In a
        // question that ends in from remote "origin"? It is removed…, that is the six letters of
        // origin.
        const std::string said_remote = q.text.substr(start, q.text.rfind("\"?") - start);
        if (on == "origin") {
            EXPECT_EQ(said_remote, "origin");
        } else {
            EXPECT_TRUE(said_remote.starts_with("mirror-rrr")) << said_remote;
            EXPECT_TRUE(said_remote.ends_with("rrr-end")) << said_remote;
        }
        EXPECT_LE(bottom_of(q), top_of("Delete")) << "the question ends above the buttons";
    }

    // Confirmed, the whole name goes from the server.
    open(Dialog_Kind::Delete_Remote_Branch, "origin/" + name);
    // Nothing shown in the question may reach git: the cut is for drawing, and the server has to
    // lose the branch with the full 298-byte name.
    key(Key::Enter);
    EXPECT_EQ(kind(), Dialog_Kind::None);
    finish(tab);
    EXPECT_EQ(remote.remote_ref("refs/heads/" + name), "");
}

// Two remote branches alike but for one byte in their middle: each
// question keeps where its branch differs from the other, and its own
// words whole.
TEST_F(Long_Names, TheRemoteBranchQuestionTellsNamesThatDifferInTheirMiddleApart) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    With_Remote remote(repo);
    // "topic-" has 6 bytes and the first run of a's has 95, so the mark sits at index 101 of 201
    // bytes. That is why the checks look at n[101].
    auto name_of = [](char mark) { return "topic-" + std::string(95, 'a') + mark + std::string(95, 'a') + "-end"; };
    const std::string names[] = {name_of('X'), name_of('Y')};
    for (const std::string& n : names) repo.git("push -q origin " + shq("main:refs/heads/" + n));
    repo.git("fetch -q origin");
    open_repo(repo);
    std::vector<std::string> asked;
    for (const std::string& n : names) {
        SCOPED_TRACE(n.substr(101, 1));
        open(Dialog_Kind::Delete_Remote_Branch, "origin/" + n);
        const Drawn_Run q = question("Delete \"");
        EXPECT_TRUE(q.text.starts_with("Delete \"topic-aaa")) << q.text;
        EXPECT_TRUE(q.text.ends_with("aaa-end\" from remote \"origin\"? It is removed from the server for everyone."))
            << q.text;
        EXPECT_NE(q.text.find("…"), std::string::npos) << q.text;
        // A capital X or Y occurs nowhere else in the question, so finding it means that the cut
        // left the differing byte visible. A cut at the exact middle would remove it and make both
        // questions equal.
        EXPECT_NE(q.text.find(n[101]), std::string::npos) << q.text;
        asked.push_back(q.text);
    }
    EXPECT_NE(asked[0], asked[1]);
}

// Two local branches alike but for one byte in their middle: every
// question that names one of them, cut to fit, keeps where it differs from
// the other, so the two questions never read the same.
TEST_F(Long_Names, EveryQuestionNamingABranchTellsNamesThatDifferInTheirMiddleApart) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    With_Remote remote(repo);
    // The same layout as in the test above, with the mark at index 101. The marks are characters
    // the dialogs' own words do not use, and shq keeps the shell from reading # as the start of a
    // comment.
    auto name_of = [](char mark) { return "topic-" + std::string(95, 'a') + mark + std::string(95, 'a') + "-end"; };
    const std::string names[] = {name_of('+'), name_of('#')};
    for (const std::string& n : names) repo.git("branch -q " + shq(n));
    const std::string id = repo.head().substr(0, 40);
    Tab* tab = open_repo(repo);
    struct Case {
        const char* what;
        // Opens the dialog for one branch name. The kinds differ in what they take: a short name,
        // a full ref, or, for the reset, a commit while the branch itself is checked out.
        std::function<void(const std::string&)> open;
        std::string start;  // of the question (or title) that names the branch
    } cases[] = {
        {"delete", [&](const std::string& n) { open(Dialog_Kind::Delete_Branch, n); }, "Delete local branch \"topic-aaa"},
        {"rename", [&](const std::string& n) { open(Dialog_Kind::Rename_Branch, n); }, "Rename topic-aaa"},
        {"new branch", [&](const std::string& n) { open(Dialog_Kind::New_Branch, "refs/heads/" + n); },
         "Starting at topic-aaa"},
        {"tag", [&](const std::string& n) { open(Dialog_Kind::New_Tag, "refs/heads/" + n); }, "At topic-aaa"},
        {"push", [&](const std::string& n) { open(Dialog_Kind::Push, n); }, "Publish topic-aaa"},
        {"rebase", [&](const std::string& n) {
             // The rebase dialog has its own opener and does not go through open, so the case
             // settles by itself before the text is looked up.
             rebase_dialog_open(n, "refs/heads/main");
             settle();
         }, "Rebase topic-a"},
        {"reset here", [&](const std::string& n) {
             // The reset question names the current branch, not its argument. The branch is
             // checked out first, and the tab refreshed so that it learns of a checkout made
             // outside the application.
             repo.git("checkout -q " + shq(n));
             refresh(tab);
             open(Dialog_Kind::Hard_Reset, id);
         }, "Reset topic-aaa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> asked;
        for (const std::string& n : names) {
            c.open(n);
            const std::optional<Drawn_Run> q = run_from(c.start);
            // Stops the test here if the text was not drawn, because the lines below dereference
            // q.
            ASSERT_TRUE(q) << "not drawn: " << c.start;
            EXPECT_NE(q->text.find("…"), std::string::npos) << q->text;
            EXPECT_NE(q->text.find(n[101]), std::string::npos) << q->text;
            asked.push_back(q->text);
            // Leaves no dialog open while the next round checks out another branch or opens a
            // different kind.
            dialog_close();
        }
        EXPECT_NE(asked[0], asked[1]);
    }

    // Not merged, the branch stays, and git's words that say so name it as
    // the question did, where a toast's last row would cut it in its middle.
    repo.git("checkout -q " + shq(names[1]));
    // Gives names[1] a commit that main lacks, so that git refuses the plain delete below.
    // names[0] stays at main's commit and can go without force.
    repo.commit_file("b.txt", "b\n", "only here");
    repo.git("checkout -q main");
    refresh(tab);
    open(Dialog_Kind::Delete_Branch, names[1]);
    key(Key::Enter);
    const std::string refused = finish(tab);
    EXPECT_TRUE(refused.starts_with("error: ")) << refused;
    EXPECT_NE(refused.find("not fully merged"), std::string::npos) << refused;
    EXPECT_NE(refused.find(names[1][101]), std::string::npos) << refused;
    // The mark is in the message but the full 201-byte name is not, so git's own words were
    // shortened too before they were shown.
    EXPECT_EQ(refused.find(names[1]), std::string::npos) << "the toast's rows would cut the whole name: " << refused;
    EXPECT_NE(repo.git("branch --list " + shq(names[1])), "");

    // The toast that says a branch went names it as the question did: cut
    // to a toast's width, where it differs from the one left kept; git was
    // handed it whole.
    open(Dialog_Kind::Delete_Branch, names[0]);
    key(Key::Enter);
    const std::string toasts = finish(tab);
    EXPECT_TRUE(toasts.starts_with("ok: Deleted topic-a")) << toasts;
    EXPECT_TRUE(toasts.ends_with("aaa-end\n")) << toasts;
    EXPECT_NE(toasts.find(names[0][101]), std::string::npos) << toasts;
    // The whole toast, with its "ok: Deleted " in front, is shorter than the 201 bytes of the
    // name, which proves the cut.
    EXPECT_LT(toasts.size(), names[0].size()) << toasts;
    EXPECT_EQ(repo.git("branch --list " + shq(names[0])), "");
}

TEST_F(Long_Names, TheDeleteBranchQuestionEndsAboveItsCheckBoxes) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    With_Remote remote(repo);
    const std::string name = long_name('y');
    repo.git("branch -q " + shq(name));
    // Sets the upstream, which makes the second check box appear with a long name of its own.
    repo.git("push -q -u origin " + shq(name));
    Tab* tab = open_repo(repo);

    open(Dialog_Kind::Delete_Branch, name);
    const Drawn_Run q = question("Delete local branch");
    EXPECT_TRUE(q.text.starts_with("Delete local branch \"byyyyyyy")) << q.text;
    EXPECT_TRUE(q.text.ends_with("yyy/short\"?")) << q.text;
    EXPECT_NE(q.text.find("…"), std::string::npos) << q.text;
    // At least 4 units lie between the last row of the question and the first check box, however
    // many rows the question wraps to.
    EXPECT_LE(bottom_of(q), top_of("Force (branch is not merged)") - 4) << "the question clears the check box";

    // The second check box names the upstream, cut in its middle, inside
    // the panel.
    std::optional<Drawn_Run> also = run_from("Also delete origin/byyy");
    ASSERT_TRUE(also);
    // The label has to fit on one row. The width check below also needs this, as it measures the
    // whole text from the start of rows[0].
    ASSERT_EQ(also->rows.size(), 1u);
    EXPECT_TRUE(also->text.ends_with("yyy/short on the remote")) << also->text;
    EXPECT_LE(also->rows[0]->origin.x + test::kCharWidth * f32(also->text.size()), panel().x + panel().w - 22);
    EXPECT_LE(top_of(also->text) + test::kLineHeight, top_of("Delete")) << "above the buttons";

    // Clicked by the text as drawn, since the full upstream name is not on screen.
    EXPECT_TRUE(click(also->text));
    EXPECT_TRUE(click("Delete"));
    std::string toasts = finish(tab);
    EXPECT_NE(toasts.find("ok: Deleted byyy"), std::string::npos) << toasts;
    // Both the local branch and the one on the server are looked up by the full name, so a delete
    // that used the shortened one would fail here.
    EXPECT_EQ(repo.git("branch --list " + shq(name)), "");
    EXPECT_EQ(remote.remote_ref("refs/heads/" + name), "");
}

// ---- tags -------------------------------------------------------------------------------

TEST_F(Dialog_Test, NewTagWithAndWithoutMessage) {
    Git_Repo repo;
    std::string first = repo.commit_file("a.txt", "a\n", "first");
    repo.commit_file("a.txt", "b\n", "second");
    Tab* tab = open_repo(repo);

    open(Dialog_Kind::New_Tag);
    EXPECT_TRUE(shows("At HEAD"));
    EXPECT_FALSE(shows("Push to origin")) << "no remote";
    type("v1.0.0");
    EXPECT_TRUE(click("Message (optional)"));  // the second field's placeholder
    type("  Release one  ");
    key(Key::Enter);
    EXPECT_EQ(finish(tab), "ok: Created tag v1.0.0\n");
    // A message makes an annotated tag, which is an object of its own, so cat-file answers "tag".
    // The tag without a message below is lightweight and points straight at the commit.
    EXPECT_EQ(repo.git("cat-file -t v1.0.0"), "tag\n");
    EXPECT_EQ(repo.git("tag -l --format='%(contents:subject)' v1.0.0"), "Release one\n");

    // Opened after a tag with a message. Had that message been carried over, v0.9 would be
    // annotated and cat-file would not answer "commit".
    open(Dialog_Kind::New_Tag, first);
    EXPECT_TRUE(shows("At " + first.substr(0, 7)));
    type("v0.9");
    key(Key::Enter);
    finish(tab);
    EXPECT_EQ(repo.git("cat-file -t v0.9"), "commit\n");
    EXPECT_EQ(repo.git("rev-parse v0.9").substr(0, 40), first);
}

TEST_F(Dialog_Test, NewTagPushedToTheRemote) {
    Git_Repo repo;
    std::string head = repo.commit_file("a.txt", "a\n", "first");
    With_Remote remote(repo);
    Tab* tab = open_repo(repo);
    open(Dialog_Kind::New_Tag);
    type("v2");
    // Offered here because the repository has a remote; the test above checks that it is missing
    // without one. It starts switched off, so one click turns it on.
    EXPECT_TRUE(click("Push to origin"));
    EXPECT_TRUE(click("Create"));
    finish(tab);
    // Without a message the tag is lightweight, so the ref on the remote holds the commit's id
    // itself and can be compared with head.
    EXPECT_EQ(remote.remote_ref("refs/tags/v2"), head);
}

}  // namespace
}  // namespace brenvik::dialog_test
