// Sessions of git's mergetool on real conflicts, with small shell scripts
// standing in for the user's tool: a tool that resolves, one that gives up,
// one that leaves conflict markers behind (in a merge, rebase, cherry-pick
// and revert), a result git will not stage, tools run as from a shell, a
// session ending on a file with unsaved resolver edits, tools git cannot
// find or does not know, a second file while one is open, Stop with the
// copies git leaves behind, and the conflicts no tool may take.
#include <algorithm>
#include <string>
#include <vector>

#include "mergetool_fixture.h"

namespace brenvik::mergetool_test {
namespace {

class Session : public Mergetool_Fixture {
protected:
    Tab* two_conflicts(Git_Repo& repo) {
        make_conflict(repo, {{"a.txt", "b\n", "oa\n", "ta\n"}, {"b.txt", "b\n", "ob\n", "tb\n"}});
        return open(repo);
    }
};

TEST_F(Session, TheToolsVerdictDecidesWhatHappensToTheFile) {
    struct Case {
        const char* name;
        const char* tool;  // the script's body; $1 is the merged file
        const char* status;
        std::vector<std::string> toasts;
        bool advances;
    } cases[] = {
        {"resolves", "printf 'merged\\n' > \"$1\"\n", "M  a.txt\nUU b.txt\n", {"Resolved a.txt in Fake Tool"}, true},
        {"gives up", "exit 1\n", "UU a.txt\nUU b.txt\n", {"Fake Tool closed without resolving a.txt"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Git_Repo repo;
        Tab* tab = two_conflicts(repo);
        use_trusted_tool(repo, note_copies() + c.tool);
        merge_tool_open(app, "a.txt");
        EXPECT_TRUE(tab->ext_merge.running);
        EXPECT_EQ(ext_merge_label(tab->ext_merge), "Fake Tool");
        finish_session();
        EXPECT_FALSE(tab->ext_merge.running);
        EXPECT_EQ(tab->ext_merge.job, 0);
        EXPECT_EQ(tab->ext_merge.path, "a.txt") << "kept after the session";
        EXPECT_EQ(status(repo), c.status);
        EXPECT_EQ(toast_texts(), c.toasts);
        // The next conflicted file opens in the resolver after a success.
        EXPECT_EQ(tab->merge != nullptr, c.advances);
        if (tab->merge) {
            EXPECT_EQ(tab->merge->path, "b.txt");
        }
        expect_copies_gone();
        close_tab(tab);
    }
}

// A tool that saved its result with markers left in it and exited 0: git
// staged the file; the session puts the three stages back as they were, in a
// merge as in every other operation that stops on conflicts.
TEST_F(Session, MarkersLeftByTheToolPutTheConflictBackInEveryOperation) {
    struct Case {
        const char* op;
        const char* before;  // more history the operation needs
        const char* command;
    } cases[] = {
        {"merge", "", "merge other"},
        {"rebase", "", "rebase other"},
        {"cherry-pick", "", "cherry-pick other"},
        {"revert", "printf 'oa2\\n' > a.txt; printf 'ob2\\n' > b.txt; git commit -qam later",
         "revert --no-edit HEAD~1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        Git_Repo repo;
        repo.write("README", "fixture\n");
        repo.write("a.txt", "b\n");
        repo.write("b.txt", "b\n");
        repo.commit("base");
        repo.git("switch -q -c other");
        repo.write("a.txt", "ta\n");
        repo.write("b.txt", "tb\n");
        repo.commit("theirs");
        repo.git("switch -q main");
        repo.write("a.txt", "oa\n");
        repo.write("b.txt", "ob\n");
        repo.commit("ours");
        if (*c.before) testkit::sh_ok(c.before, repo.path());
        ASSERT_NE(repo.git_try(c.command).code, 0) << "stops on conflicts";
        const std::string stages = repo.git("ls-files -u -- a.txt");
        ASSERT_EQ(std::count(stages.begin(), stages.end(), '\n'), 3) << stages;
        Tab* tab = open(repo);
        use_trusted_tool(repo, "printf '<<<<<<< ours\\nx\\n=======\\ny\\n>>>>>>> theirs\\n' > \"$1\"\n");
        merge_tool_open(app, "a.txt");
        finish_session();
        EXPECT_EQ(toast_texts(), std::vector<std::string>{"a.txt still holds conflict markers"});
        EXPECT_EQ(repo.git("ls-files -u -- a.txt"), stages) << "the same three stages";
        EXPECT_EQ(status(repo).substr(0, 9), "UU a.txt\n");
        EXPECT_EQ(repo.read("a.txt").substr(0, 7), "<<<<<<<") << "the tool's work stays on disk";
        EXPECT_EQ(tab->merge, nullptr) << "not advanced past";
        ASSERT_TRUE(tab->snapshot && tab->snapshot->ok);
        EXPECT_FALSE(tab->snapshot->unmerged.empty()) << "the operation cannot be continued";
        close_tab(tab);
    }
}

// Markers are as long as the file's `conflict-marker-size` attribute says:
// a tool that leaves such markers has not resolved the file, while lines of
// the default length in a file with longer markers are the file's own text.
TEST_F(Session, MarkersAreAsLongAsTheFilesAttributeSays) {
    const std::string m32_open(32, '<'), m32_close(32, '>');
    struct Case {
        const char* name;
        const char* attributes;
        std::string left;  // what the tool saves
        bool markers;
    } cases[] = {
        {"32, left as 32", "a.txt conflict-marker-size=32\n", m32_open + " ours\nx\n" + m32_close + " theirs\n", true},
        {"32, text of 7", "a.txt conflict-marker-size=32\n", "<<<<<<< not a marker\nx\n>>>>>>>\n", false},
        {"default", "", "<<<<<<< ours\nx\n>>>>>>> theirs\n", true},
        {"not a number", "a.txt conflict-marker-size=big\n", "<<<<<<< ours\nx\n>>>>>>> theirs\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Git_Repo repo;
        Tab* tab = two_conflicts(repo);
        repo.write(".gitattributes", c.attributes);
        const std::string stages = repo.git("ls-files -u -- a.txt");
        testkit::write_file(tools.join("left"), c.left);
        use_trusted_tool(repo, "cat " + testkit::shq(tools.join("left")) + " > \"$1\"\n");
        merge_tool_open(app, "a.txt");
        finish_session();
        if (c.markers) {
            EXPECT_EQ(toast_texts(), std::vector<std::string>{"a.txt still holds conflict markers"});
            EXPECT_EQ(repo.git("ls-files -u -- a.txt"), stages) << "the conflict is back";
        } else {
            EXPECT_EQ(toast_texts(), std::vector<std::string>{"Resolved a.txt in Fake Tool"});
            EXPECT_EQ(repo.git("ls-files -u -- a.txt"), "");
        }
        close_tab(tab);
    }
}

// The tool works on a copy of the file away from the work tree, yet git
// converts its versions and its result by the attributes that apply to the
// file, whichever folder's attributes file gives them.
TEST_F(Session, TheFilesAttributesStillApply) {
    for (const char* path : {"a.txt", "d/e/a.txt"}) {
        SCOPED_TRACE(path);
        Git_Repo repo;
        make_conflict(repo, {{path, "b\n", "oa\n", "ta\n"}});
        const std::string folder = std::string(path).substr(0, std::string(path).rfind('/') + 1);
        repo.write(folder + ".gitattributes", "a.txt eol=crlf\n");
        Tab* tab = open(repo);
        use_trusted_tool(repo, "cp \"$3\" \"$1\"\n");
        merge_tool_open(app, path);
        finish_session();
        EXPECT_EQ(toast_texts(), std::vector<std::string>{"Resolved a.txt in Fake Tool"});
        EXPECT_EQ(repo.read(path), "ta\r\n") << "theirs as git writes it into the work tree";
        EXPECT_EQ(repo.git(std::string("show :") + path), "ta\n");
        close_tab(tab);
    }
}

// When git will not stage what the tool saved, a shell's mergetool goes on
// and leaves the result in the file with the conflict still in the index:
// so does the session, and it says what git said.
TEST_F(Session, WhatGitWillNotStageStaysInTheFile) {
    struct Case {
        const char* what;
        const char* path;
        const char* setup;  // run once the merge has stopped
        const char* before_merge;
        const char* words;  // what git said, as the toast ends
    } cases[] = {
        {"outside the sparse checkout", "out/a.txt", "", "git sparse-checkout set in",
         "The following paths and/or pathspecs matched paths that exist outside of your sparse-checkout "
         "definition, so will not be updated in the index: out/a.txt"},
        {"line endings git would change", "a.txt", "git config core.autocrlf true && git config core.safecrlf true",
         "", "fatal: LF would be replaced by CRLF in a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Git_Repo repo;
        repo.diverge(c.path, "other");
        if (*c.before_merge) testkit::sh_ok(c.before_merge, repo.path());
        ASSERT_NE(repo.git_try("merge other").code, 0) << "stops on the conflict";
        if (*c.setup) testkit::sh_ok(c.setup, repo.path());
        const std::string stages = repo.git(std::string("ls-files -u -- ") + c.path);
        ASSERT_EQ(std::count(stages.begin(), stages.end(), '\n'), 3) << stages;
        Tab* tab = open(repo);
        use_trusted_tool(repo, "printf 'merged\\n' > \"$1\"\n");
        merge_tool_open(app, c.path);
        finish_session();
        EXPECT_EQ(toast_texts(), std::vector<std::string>{"a.txt holds Fake Tool's result, but git did not stage it: " +
                                                          std::string(c.words)});
        EXPECT_EQ(repo.read(c.path), "merged\n") << "the tool's result, as a shell's mergetool leaves it";
        EXPECT_EQ(repo.git(std::string("ls-files -u -- ") + c.path), stages) << "still in conflict";
        EXPECT_FALSE(testkit::file_exists(repo.join(std::string(c.path) + ".merged"))) << "nothing else is written";
        EXPECT_EQ(tab->merge, nullptr) << "not advanced past";
        close_tab(tab);
    }
}

// The tool runs as git's mergetool runs it from a shell: a command of the
// user's in the work tree's top, so that it can name a script there by a
// relative path, and every tool sees the repository itself, its index
// included. A tool that stages and commits by itself commits nothing the
// user did not have: never a merge of the session's copy alone.
TEST_F(Session, TheToolRunsAsFromAShell) {
    struct Case {
        const char* what;
        const char* path;
        const char* tool;  // "relative", "absolute" or "known"
    } cases[] = {
        {"a command naming a script in the work tree", "a.txt", "relative"},
        {"the same for a file in a folder", "d/a.txt", "relative"},
        {"a command naming a script by its full path", "a.txt", "absolute"},
        {"a tool git knows", "a.txt", "known"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Git_Repo repo;
        make_conflict(repo, {{c.path, "b\n", "oa\n", "ta\n"}, {"b.txt", "b\n", "ob\n", "tb\n"}});
        const std::string head = repo.head();
        const std::string top = repo.git("rev-parse --show-toplevel");
        const std::string seen = tools.join("seen");
        testkit::sh_ok("rm -f " + testkit::shq(seen));
        // $1 is the file to save, $2 theirs; with "commit" as $3 the tool
        // stages what it saved and commits.
        const std::string resolve =
            "cp \"$2\" \"$1\"\n{ git rev-parse --show-toplevel; git ls-files -u | wc -l; } > " + testkit::shq(seen) +
            "\nif test \"$3\" = commit; then git add -- \"$1\"; git commit -q -m from-the-tool; fi\nexit 0\n";
        const std::string tool = std::string(c.tool);
        if (tool == "relative") {
            repo.write("tools/resolve.sh", resolve);
            repo.git("config mergetool.fake.cmd " + testkit::shq("sh ./tools/resolve.sh \"$MERGED\" \"$REMOTE\" commit"));
        } else {
            testkit::write_file(tools.join("resolve.sh"), resolve);
            repo.git("config mergetool.fake.cmd " +
                     testkit::shq("sh " + testkit::shq(tools.join("resolve.sh")) + " \"$MERGED\" \"$REMOTE\" commit"));
        }
        repo.git("config mergetool.fake.trustExitCode true");
        app.ws.data.merge_tool = "fake";
        if (tool == "known") {
            // git's script for this tool reads the repository's settings
            // itself: told to, it hands the file to save as --output=.
            testkit::write_file(tools.join("meld"),
                                "#!/bin/sh\ncase \"$1\" in --output=*) ;; *) exit 1 ;; esac\nexec sh " +
                                    testkit::shq(tools.join("resolve.sh")) + " \"${1#--output=}\" \"$4\"\n");
            testkit::sh_ok("chmod +x " + testkit::shq(tools.join("meld")));
            repo.git("config mergetool.meld.path " + testkit::shq(tools.join("meld")));
            repo.git("config mergetool.meld.hasOutput true");
            repo.git("config mergetool.meld.trustExitCode true");
            app.ws.data.merge_tool = "meld";
        }
        app.ws.data.merge_tool_title = "Fake Tool";
        Tab* tab = open(repo);
        merge_tool_open(app, c.path);
        finish_session();
        const std::string name = std::string(c.path).substr(std::string(c.path).rfind('/') + 1);
        EXPECT_EQ(toast_texts(), std::vector<std::string>{"Resolved " + name + " in Fake Tool"});
        EXPECT_EQ(repo.read(c.path), "ta\n");
        EXPECT_EQ(testkit::read_file(seen), top + "6\n") << "the repository and its index, with both conflicts";
        EXPECT_EQ(repo.head(), head) << "no commit of the tool's";
        EXPECT_TRUE(testkit::file_exists(repo.join(".git/MERGE_HEAD")));
        const std::string staged = "M  " + std::string(c.path) + "\n";
        EXPECT_EQ(status(repo), std::string(c.path) < "b.txt" ? staged + "UU b.txt\n" : "UU b.txt\n" + staged);
        close_tab(tab);
    }
}

// The copy the tool works on is as executable as the file, so git stages
// the result with the file's mode, and the file keeps it.
TEST_F(Session, AnExecutableFileStaysExecutable) {
    Git_Repo repo;
    make_conflict(repo, {{"a.sh", "b\n", "oa\n", "ta\n"}});
    testkit::sh_ok("git ls-files -u -- a.sh | sed 's/^100644/100755/' | git update-index --index-info && chmod +x a.sh",
                   repo.path());
    Tab* tab = open(repo);
    use_trusted_tool(repo, "cp \"$3\" \"$1\"\n");
    merge_tool_open(app, "a.sh");
    finish_session();
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"Resolved a.sh in Fake Tool"});
    EXPECT_EQ(repo.git("ls-files -s -- a.sh").substr(0, 7), "100755 ");
    EXPECT_EQ(testkit::sh("test -x a.sh", repo.path()).code, 0);
    EXPECT_EQ(status(repo), "M  a.sh\n");
    close_tab(tab);
}

// A session that ends for the file open in the resolver closes it, but edits
// that no save has written are asked about first, as Back does.
TEST_F(Session, TheEndOfASessionAsksBeforeDroppingResolverEdits) {
    Git_Repo repo;
    Tab* tab = two_conflicts(repo);
    merge_open(app, "a.txt");
    ASSERT_TRUE(harness::pump_until([&] { return tab->merge && !tab->merge->loading; }));
    Merge_View* v = tab->merge;
    ASSERT_NE(v->doc, nullptr);
    doc_resolve(v->doc, doc_next_conflict(v->doc, -1), Resolution::Theirs);
    use_trusted_tool(repo, "printf 'merged\\n' > \"$1\"\n");
    merge_tool_open(app, "a.txt");
    finish_session();
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"Resolved a.txt in Fake Tool"});
    ASSERT_EQ(tab->merge, v) << "kept until the user answers";
    EXPECT_EQ(v->confirm, Merge_Confirm::Discard);
    EXPECT_EQ(tab->view, View_Mode::Merge_Resolver) << "where the question is shown";
    merge_confirm_accept(app);
    EXPECT_EQ(tab->merge, nullptr);
    EXPECT_EQ(repo.read("a.txt"), "merged\n") << "the tool's result stays";
}

TEST_F(Session, GitsComplaintsBecomeTheErrorShown) {
    Git_Repo repo;
    Tab* tab = two_conflicts(repo);
    // A tool git knows by name that is not installed here.
    app.ws.data.merge_tool = "p4merge";
    ai_state().path_entry = "PATH=" + tools.path();
    merge_tool_open(app, "a.txt");
    finish_session();
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"The merge tool p4merge is not available as 'p4merge'"});

    // A custom command whose program is missing: the shell's line, from
    // after "eval: " when git's shell puts that marker in.
    app.ws.data.merge_tool = "custom";
    app.ws.data.merge_tool_cmd = "no-such-merge-program \"$MERGED\"";
    app.ws.data.merge_tool_title = "";
    merge_tool_open(app, "a.txt");
    EXPECT_EQ(ext_merge_label(tab->ext_merge), "no-such-merge-program");
    finish_session();
    std::vector<std::string> shown = toast_texts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("no-such-merge-program"), std::string::npos) << shown[0];
    EXPECT_EQ(shown[0].find("eval: "), std::string::npos) << shown[0];

    // A tool git does not know: git says nothing but the file's name. The
    // name is judged as the session starts, whether or not a probe of the
    // tools git knows has ever finished; a variant git knows is no unknown
    // tool, and neither is one the repository's configuration defines.
    ASSERT_FALSE(merge_tools_state().running);
    merge_tools_state().finished = false;
    merge_tools_state().tools = {};
    for (auto [tool, shown] : {std::pair{"no-such-tool", "Unknown merge tool no-such-tool"},
                               std::pair{"bc5", "Unknown merge tool bc5"},
                               std::pair{"bc3", "The merge tool bc3 is not available as 'bcompare'"}}) {
        app.ws.data.merge_tool = tool;
        merge_tool_open(app, "a.txt");
        finish_session();
        EXPECT_EQ(toast_texts(), std::vector<std::string>{shown}) << tool;
    }
    EXPECT_FALSE(merge_tools_state().finished) << "no probe was asked for";
    use_trusted_tool(repo, "exit 1\n");
    merge_tool_open(app, "a.txt");
    finish_session();
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"Fake Tool closed without resolving a.txt"});

    // A file that is no longer in conflict.
    use_tool("exit 0\n");
    merge_tool_open(app, "README");
    finish_session();
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"README is no longer in conflict"});
    EXPECT_EQ(status(repo), "UU a.txt\nUU b.txt\n");
}

TEST_F(Session, OneFileAtATimeAndStopEndsTheTool) {
    Git_Repo repo;
    Tab* tab = two_conflicts(repo);
    std::string started = tools.join("started"), pid_file = tools.join("pid"), term = tools.join("term");
    // Waits until it is ended; says it has started so the test can stop it,
    // and notes a polite request to end.
    use_tool(note_copies() + "trap 'echo term > " + testkit::shq(term) + "; exit 1' TERM\necho $$ > " +
             testkit::shq(pid_file) + "\n: > " + testkit::shq(started) + "\nwhile :; do sleep 0.05; done\n");
    merge_tool_open(app, "a.txt");
    ASSERT_TRUE(tab->ext_merge.running);
    ASSERT_TRUE(wait_for([&] { return testkit::file_exists(started); }));

    merge_tool_open(app, "a.txt");  // the same file: nothing happens
    EXPECT_TRUE(toast_texts().empty());
    merge_tool_open(app, "b.txt");
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"Fake Tool is still open for a.txt"});
    EXPECT_EQ(tab->ext_merge.path, "a.txt");

    // The conflict row shows the tool at work instead of Resolve.
    frame();
    EXPECT_TRUE(shows("Fake Tool"));
    EXPECT_TRUE(shows("Resolve")) << "b.txt keeps its button";

    merge_tool_stop(app);
    finish_session();
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"Stopped Fake Tool"});
    EXPECT_EQ(status(repo), "UU a.txt\nUU b.txt\n");
    EXPECT_EQ(testkit::read_file(term), "term\n") << "asked to end before anything was killed";
    // The whole group went, the script included, and git's copies with it.
    std::string pid = testkit::read_file(pid_file);
    EXPECT_TRUE(wait_for([&] { return testkit::sh("kill -0 " + pid).code != 0; }));
    expect_copies_gone();
    EXPECT_EQ(repo.git("status --porcelain --untracked-files=all"), "UU a.txt\nUU b.txt\n") << "nothing left behind";

    // Closing the tab ends a running tool too, asked first as Stop asks.
    testkit::sh_ok("rm -f " + testkit::shq(started) + " " + testkit::shq(tools.join("local-copy")) + " " +
                   testkit::shq(term));
    merge_tool_open(app, "b.txt");
    ASSERT_TRUE(wait_for([&] { return testkit::file_exists(started); }));
    pid = testkit::read_file(pid_file);
    ext_merge_destroy(tab->ext_merge);
    EXPECT_FALSE(tab->ext_merge.running);
    EXPECT_TRUE(tab->ext_merge.path.empty());
    EXPECT_TRUE(wait_for([&] { return testkit::sh("kill -0 " + pid).code != 0; }));
    EXPECT_EQ(testkit::read_file(term), "term\n") << "asked to end before anything was killed";
    expect_copies_gone();
}

// The session's own index is whole whatever the repository says: a split
// one would write its shared part into the git folder, where git deletes
// the shared parts it takes as expired, the real index's among them.
TEST_F(Session, ASplitIndexSurvivesTheSession) {
    Git_Repo repo;
    repo.git("config core.splitIndex true");
    repo.git("config splitIndex.sharedIndexExpire now");
    // One conflict in a small index: staging it changes enough entries
    // that git writes a new shared part.
    make_conflict(repo, {{"a.txt", "b\n", "oa\n", "ta\n"}});
    repo.git("update-index --split-index");
    ASSERT_NE(testkit::sh_ok("ls .git", repo.path()).find("sharedindex."), std::string::npos);
    Tab* tab = open(repo);
    use_trusted_tool(repo, "printf 'merged\\n' > \"$1\"\n");
    merge_tool_open(app, "a.txt");
    finish_session();
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"Resolved a.txt in Fake Tool"});
    const testkit::Sh_Result after = repo.git_try("status --porcelain --untracked-files=no");
    EXPECT_EQ(after.code, 0) << after.err;
    EXPECT_EQ(after.out, "M  a.txt\n");
    EXPECT_EQ(repo.git("show :a.txt"), "merged\n");
    close_tab(tab);
}

// git's mergetool finds a file by a line of C-quoted text and hands its name
// on as an argument: a name it quotes, or a top-level one starting with
// "-", is refused before any tool opens, with why. Other names go to the
// tool as they are, one that reads as a pattern included, which matches no
// other file.
TEST_F(Session, NamesGitsMergetoolCannotTakeAreRefusedWithWhy) {
    Git_Repo repo;
    make_conflict(repo, {{"a.txt", "b\n", "oa\n", "ta\n"},
                         {"-x.txt", "b\n", "ox\n", "tx\n"},
                         {"l\nf.txt", "b\n", "ol\n", "tl\n"},
                         {"q\"t.txt", "b\n", "oq\n", "tq\n"},
                         {"d/-y.txt", "b\n", "oy\n", "ty\n"},
                         {"[ab].txt", "b\n", "og\n", "tg\n"}});
    Tab* tab = open(repo);
    const std::string a_text = repo.read("a.txt");
    const std::string started = tools.join("started");
    use_trusted_tool(repo, ": > " + testkit::shq(started) + "\ncp \"$3\" \"$1\"\n");
    struct Case {
        const char* path;
        const char* shown;  // the file's name as the toast shows it
        bool takes;
        const char* theirs;
    } cases[] = {
        {"-x.txt", "-x.txt", false, ""},     {"l\nf.txt", "l\xe2\x90\x8a" "f.txt", false, ""}, {"q\"t.txt", "q\"t.txt", false, ""},
        {"d/-y.txt", "-y.txt", true, "ty\n"}, {"[ab].txt", "[ab].txt", true, "tg\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        testkit::sh_ok("rm -f " + testkit::shq(started));
        EXPECT_EQ(merge_tool_can_resolve(app, c.path), c.takes);
        merge_tool_open(app, c.path);
        if (!c.takes) {
            EXPECT_FALSE(tab->ext_merge.running) << "no tool opens";
            EXPECT_EQ(toast_texts(), std::vector<std::string>{std::string(c.shown) +
                                                              " cannot be resolved in Fake Tool: git's mergetool "
                                                              "cannot take its name"});
            continue;
        }
        finish_session();
        EXPECT_EQ(toast_texts(), std::vector<std::string>{"Resolved " + std::string(c.shown) + " in Fake Tool"});
        EXPECT_EQ(repo.read(c.path), c.theirs);
        EXPECT_EQ(repo.git("show :" + testkit::shq(std::string("./") + c.path)), c.theirs);
    }
    EXPECT_EQ(repo.read("a.txt"), a_text) << "a name that reads as a pattern matches no other file";
    const std::string a_stages = repo.git("ls-files -u -- a.txt");
    EXPECT_EQ(std::count(a_stages.begin(), a_stages.end(), '\n'), 3) << a_stages;
    close_tab(tab);
}

// Which names go to the tool, byte by byte against git: git's mergetool
// finds a file by the line git prints for it (quoted unless it shows as
// is) and hands a top-level name starting with "-" on as an option.
TEST_F(Session, TheNamesThatGoToTheToolAreThoseGitPrintsAsTheyAre) {
    Git_Repo repo;
    std::vector<std::string> names{"d/-sub.txt", "\xc3\xa9.txt"};
    for (int b = 1; b < 128; ++b) {
        if (b == '/') continue;
        names.push_back("n" + std::string(1, char(b)) + "x.txt");
        names.push_back(std::string(1, char(b)) + "lead.txt");
    }
    testkit::sh_ok("mkdir d", repo.path());
    for (const std::string& name : names) testkit::write_file(repo.join(name), "x\n");
    repo.git("add -A");
    std::vector<std::string> printed;
    std::string lines = repo.git("-c core.quotePath=false ls-files");
    for (usize at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1)
        printed.push_back(lines.substr(at, end - at));
    ASSERT_EQ(printed.size(), names.size());
    open(repo);
    for (const std::string& name : names) {
        const bool as_is = std::find(printed.begin(), printed.end(), name) != printed.end();
        EXPECT_EQ(merge_tool_can_resolve(app, name), as_is && name[0] != '-') << testkit::shq(name);
    }
}

TEST_F(Session, LinksAndSubmodulesNeverGoToTheTool) {
    Git_Repo repo;
    make_conflict(repo, {{"a.txt", "b\n", "oa\n", "ta\n"}, {"link", "->x", "->y", "->z"}});
    // A submodule conflict: three gitlink stages for "sub".
    std::string id = repo.head();
    std::string info;
    for (int stage = 1; stage <= 3; ++stage) info += "160000 " + id + " " + std::to_string(stage) + "\tsub\n";
    testkit::sh_ok("printf %s " + testkit::shq(info) + " | git update-index --index-info", repo.path());
    Tab* tab = open(repo);
    use_tool("printf 'merged\\n' > \"$1\"\n");

    struct Case {
        const char* path;
        bool can;
    } cases[] = {{"a.txt", true}, {"link", false}, {"sub", false}, {"not-listed", true}};
    for (const Case& c : cases) EXPECT_EQ(merge_tool_can_resolve(app, c.path), c.can) << c.path;

    for (const char* path : {"link", "sub"}) {
        merge_tool_open(app, path);
        EXPECT_FALSE(tab->ext_merge.running) << path;
        EXPECT_EQ(toast_texts(), std::vector<std::string>{std::string(path) + " cannot be resolved in Fake Tool"});
    }
}

}  // namespace
}  // namespace brenvik::mergetool_test
