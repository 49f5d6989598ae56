// A merge tool session is a write of its repository: while the tool works,
// the banner's Abort, Continue and Skip wait for it and say why, other
// writes wait behind it, and what the tool saves is written only over the
// file as the tool got it and staged only in the operation and the conflict
// it was opened on, which the session takes from git as the tool starts.
// The tool scripts wait at a FIFO gate that the test opens, so a terminal
// can act while the tool is open.
#include <string>
#include <vector>

#include "app/dialogs/dialog.h"
#include "app/repo/ops.h"
#include "mergetool_fixture.h"

namespace brenvik::mergetool_test {
namespace {

class Session_Write : public Mergetool_Fixture {
protected:
    void TearDown() override {
        dialog_close();
        Mergetool_Fixture::TearDown();
    }

    // main, feature and feature2 each change the one line of a.txt; main is
    // stopped in a merge of feature.
    Tab* merging_feature(Git_Repo& repo) {
        repo.write("README", "fixture\n");
        repo.write("a.txt", "base line\n");
        repo.commit("base");
        for (const char* side : {"feature", "feature2"}) {
            repo.git(std::string("switch -q -c ") + side + " main");
            repo.write("a.txt", std::string(side) + " line\n");
            repo.commit(side);
        }
        repo.git("switch -q main");
        repo.write("a.txt", "main line\n");
        repo.commit("main");
        EXPECT_NE(repo.git_try("merge feature").code, 0) << "stops on the conflict";
        return open(repo);
    }

    // A tool script that says it has started, waits until the test opens the
    // gate, then does `after`.
    std::string gated(const std::string& after) {
        testkit::sh_ok("mkfifo " + testkit::shq(gate()));
        return ": > " + testkit::shq(started()) + "\nread go < " + testkit::shq(gate()) + "\n" + after;
    }
    std::string gate() { return tools.join("gate"); }
    std::string started() { return tools.join("started"); }
    void wait_started() { ASSERT_TRUE(wait_for([&] { return testkit::file_exists(started()); })); }
    void open_gate() { testkit::sh_ok("printf 'go\\n' > " + testkit::shq(gate())); }

    // A command typed in a terminal beside the program.
    void terminal(const Git_Repo& repo, const std::string& command) { testkit::sh(command, repo.path()); }

    static constexpr const char* kTakeTheirs = "cp \"$3\" \"$1\"\n";
    static constexpr const char* kLeaveMarkers = "printf '<<<<<<< a\\nx\\n=======\\ny\\n>>>>>>> b\\n' > \"$1\"\n";
};

// While the tool has a.txt, the operation cannot be aborted or continued
// from the banner: both say what holds them. Once the tool is closed its
// result is staged in the merge, and Abort is there again.
TEST_F(Session_Write, TheBannerWaitsForTheToolAndSaysWhy) {
    Git_Repo repo;
    Tab* tab = merging_feature(repo);
    use_trusted_tool(repo, gated(kTakeTheirs));
    merge_tool_open(app, "a.txt");
    wait_started();
    frame();
    const std::vector<std::string> held{"Fake Tool is working on a.txt: close it first"};
    EXPECT_EQ(tooltip_over("Abort"), held);
    EXPECT_EQ(tooltip_over("Continue"), held);
    click_text("Abort");
    EXPECT_FALSE(dialog_is_open()) << "no abort while the tool works";
    EXPECT_TRUE(testkit::file_exists(repo.join(".git/MERGE_HEAD")));

    open_gate();
    finish_session();
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"Resolved a.txt in Fake Tool"});
    EXPECT_EQ(status(repo), "M  a.txt\n");
    EXPECT_TRUE(testkit::file_exists(repo.join(".git/MERGE_HEAD"))) << "resolved in the merge it was opened on";
    EXPECT_EQ(repo.git("show :a.txt"), "feature line\n");
    frame();
    EXPECT_TRUE(shows("All 1 file resolved"));
    click_text("Abort");
    EXPECT_TRUE(dialog_is_open()) << "the tool is closed";
    (void)tab;
}

// A write asked for while the tool works (here the abort a question
// confirmed just then) waits behind the session: the tool's result lands in
// the merge it was opened on, and only then is the merge aborted.
TEST_F(Session_Write, OtherWritesWaitForTheSession) {
    Git_Repo repo;
    Tab* tab = merging_feature(repo);
    use_trusted_tool(repo, gated(kTakeTheirs));
    Seen seen;
    seen_op(seen, *tab->snapshot);
    merge_tool_open(app, "a.txt");
    wait_started();
    const i64 abort = run_op(Op{.expect = seen_expect(seen, false, app.temp.resource()),
                                .kind = Op_Kind::Merge_Abort,
                                .success = "Aborted"});
    ASSERT_NE(abort, 0);
    EXPECT_TRUE(job_held(abort)) << "it waits for the tool";

    open_gate();
    finish_session();
    EXPECT_TRUE(harness::pump_until([&] { return !op_pending(abort); }));
    settle();
    EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Resolved a.txt in Fake Tool", "Aborted"}));
    EXPECT_EQ(status(repo), "") << "nothing of the tool's is left staged on the branch";
    EXPECT_EQ(repo.read("a.txt"), "main line\n");
}

// What a terminal does while the tool is open is neither undone nor
// overridden by the tool's end: git's mergetool puts its backup back, and
// the session writes the tool's result, only in a place of its own; the
// file gets the result only while it is as the tool got it, and the index
// only in the operation and the conflict the tool was opened on. Otherwise
// the result is kept in a new file beside the file, never over one. The
// toast says what happened, and where the result is, instead of
// "Resolved".
TEST_F(Session_Write, ATerminalThatMovesTheOperationMeanwhileKeepsItsWork) {
    const std::string kept = "the tool's result is in a.txt.merged, as a.txt changed meanwhile";
    const std::string gave_up = "Fake Tool closed without resolving a.txt";
    struct Case {
        const char* what;
        const char* terminal;
        const char* tool;
        const char* status;
        std::string toast;
        bool written;          // a.txt holds the tool's result, else what the terminal left
        const char* staged;    // the index's a.txt, "" when it is in conflict, null: not checked
        const char* progress;  // the banner's line; "" without an operation
        const char* kept;      // the file beside a.txt that holds the tool's result; "" when none
    } cases[] = {
        {"aborted", "git merge --abort", kTakeTheirs, "", "The merge ended while Fake Tool ran: " + kept, false,
         "main line\n", "", "a.txt.merged"},
        {"aborted, new work written, the tool gave up", "git merge --abort && printf 'my new work\\n' > a.txt",
         "exit 1\n", " M a.txt\n", gave_up, false, "main line\n", "", ""},
        {"another merge", "git merge --abort; git merge feature2", kTakeTheirs, "UU a.txt\n",
         "The merge changed while Fake Tool ran: " + kept, false, "", "0 of 1 file resolved", "a.txt.merged"},
        {"another merge, the tool gave up", "git merge --abort; git merge feature2", "exit 1\n", "UU a.txt\n", gave_up,
         false, "", "0 of 1 file resolved", ""},
        {"resolved there", "git checkout -q --ours a.txt && git add a.txt", kTakeTheirs, "",
         "a.txt was resolved elsewhere while Fake Tool ran: the tool's result is in a.txt.merged", false,
         "main line\n", "All 1 file resolved", "a.txt.merged"},
        {"staged as it stood", "git add a.txt", kTakeTheirs, "MM a.txt\n",
         "a.txt was resolved elsewhere while Fake Tool ran: it was left as the tool wrote it", true, nullptr,
         "All 1 file resolved", ""},
        {"edited in the same merge", "printf 'my new work\\n' > a.txt", kTakeTheirs, "UU a.txt\n",
         "a.txt changed while Fake Tool ran: the tool's result is in a.txt.merged", false, "", "0 of 1 file resolved",
         "a.txt.merged"},
        {"edited, with the name beside it taken", "printf 'my new work\\n' > a.txt && printf 'mine\\n' > a.txt.merged",
         kTakeTheirs, "UU a.txt\n", "a.txt changed while Fake Tool ran: the tool's result is in a.txt.merged.1", false,
         "", "0 of 1 file resolved", "a.txt.merged.1"},
        {"edited, and git will not stage the result",
         "git config core.autocrlf true && git config core.safecrlf true && printf 'my new work\\n' > a.txt",
         kTakeTheirs, "UU a.txt\n",
         "a.txt changed while Fake Tool ran: the tool's result is in a.txt.merged; git did not stage it: fatal: LF "
         "would be replaced by CRLF in a.txt",
         false, "", "0 of 1 file resolved", "a.txt.merged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Git_Repo repo;
        Tab* tab = merging_feature(repo);
        testkit::sh_ok("rm -f " + testkit::shq(gate()) + " " + testkit::shq(started()));
        use_trusted_tool(repo, gated(c.tool));
        merge_tool_open(app, "a.txt");
        wait_started();
        terminal(repo, c.terminal);
        const std::string stages = repo.git("ls-files -u");
        const std::string left = repo.read("a.txt");
        const std::string beside = testkit::file_exists(repo.join("a.txt.merged")) ? repo.read("a.txt.merged") : "";
        open_gate();
        finish_session();
        EXPECT_EQ(toast_texts(), std::vector<std::string>{c.toast});
        EXPECT_EQ(status(repo), c.status);
        EXPECT_EQ(repo.read("a.txt"), c.written ? "feature line\n" : left);
        EXPECT_EQ(repo.git("ls-files -u"), stages) << "the conflict as the terminal left it";
        if (c.staged && *c.staged) {
            EXPECT_EQ(repo.git("show :a.txt"), c.staged);
        }
        if (*c.kept) {
            EXPECT_EQ(repo.read(c.kept), "feature line\n") << "the tool's result, kept";
        }
        if (!beside.empty()) {
            EXPECT_EQ(repo.read("a.txt.merged"), beside) << "what was there stays";
        } else if (std::string(c.kept) != "a.txt.merged") {
            EXPECT_FALSE(testkit::file_exists(repo.join("a.txt.merged")));
        }
        frame();
        if (*c.progress) {
            EXPECT_TRUE(shows(c.progress)) << c.progress;
        } else {
            EXPECT_FALSE(shows("All 1 file resolved"));
            EXPECT_FALSE(shows("Abort")) << "no operation";
        }
        close_tab(tab);
    }
}

// A tool that leaves conflict markers resolves nothing, and the conflict in
// the index is the one git holds now: never the stages of a merge that a
// terminal ended while the tool was open, nor those of one it ended just
// before the tool opened, which the view had not caught up with.
TEST_F(Session_Write, MarkersNeverBringBackAnotherMergesStages) {
    for (bool during : {true, false}) {
        SCOPED_TRACE(during ? "the terminal merges feature2 while the tool is open"
                            : "the terminal merged feature2 before the tool opened");
        Git_Repo repo;
        Tab* tab = merging_feature(repo);
        testkit::sh_ok("rm -f " + testkit::shq(gate()) + " " + testkit::shq(started()));
        const std::string merge_feature2 = "git merge --abort; git merge feature2";
        std::string stages;
        if (during) {
            use_trusted_tool(repo, gated(kLeaveMarkers));
            merge_tool_open(app, "a.txt");
            wait_started();
            terminal(repo, merge_feature2);
            stages = repo.git("ls-files -u");
            open_gate();
        } else {
            use_trusted_tool(repo, kLeaveMarkers);
            terminal(repo, merge_feature2);
            stages = repo.git("ls-files -u");
            merge_tool_open(app, "a.txt");
        }
        finish_session();
        EXPECT_EQ(toast_texts(),
                  std::vector<std::string>{during ? "The merge changed while Fake Tool ran: the tool's result is in "
                                                    "a.txt.merged, as a.txt changed meanwhile"
                                                  : "a.txt still holds conflict markers"});
        EXPECT_EQ(repo.git("ls-files -u"), stages);
        EXPECT_EQ(repo.git("show :3:a.txt"), "feature2 line\n") << "theirs is the branch being merged";
        EXPECT_EQ(status(repo), "UU a.txt\n");
        close_tab(tab);
    }
}

}  // namespace
}  // namespace brenvik::mergetool_test
