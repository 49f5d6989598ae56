// Loading a conflicted file from real merges: text conflicts become the same
// conflicts git's own three-way merge finds, stages are read in their
// work-tree form, the conflicts that cannot be edited line by line are
// recognised with the panel they get, and late load results are dropped.
#include <memory>
#include <string>

#include "core/arena.h"
#include "resolve_fixture.h"

namespace brenvik {
namespace {

using testkit::Git_Repo;
using testkit::sh_ok;
using testkit::shq;

class Load : public Resolve_Test {};

i64 conflict_count(const Merge_Doc* doc) {
    i64 n = 0;
    for (const Region& r : doc->regions) n += r.kind == Hunk_Kind::Conflict;
    return n;
}

// The output is copied into the returned string because whatever was allocated from the local
// memory resource is gone once the function returns.
std::string output_of(const Merge_Doc* doc) {
    std::pmr::monotonic_buffer_resource mem;
    return std::string(doc_output(doc, &mem).text);
}

TEST_F(Load, TextConflictHasTheConflictsOfGitMergeFile) {
    Git_Repo repo;
    make_conflict(repo, {{"f.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n",
                          "1\nours 2\n3\n4\n5\nshared\n7\n8\nours 9\n10\n",
                          "1\ntheirs 2\n3\n4\n5\nshared\n7\n8\ntheirs 9\n10\nadded\n"}});
    Tab* tab = open_tab(repo.path());
    Merge_View& v = load(tab, "f.txt");

    ASSERT_NE(v.doc, nullptr) << v.error;
    EXPECT_FALSE(v.loading);
    EXPECT_TRUE(v.error.empty());
    EXPECT_TRUE(v.has_base && v.has_ours && v.has_theirs);
    EXPECT_FALSE(v.binary || v.symlink || v.submodule);
    EXPECT_EQ(tab->view, View_Mode::Merge_Resolver);
    EXPECT_EQ(conflict_count(v.doc), 2);
    // The assertion stops the test on a negative index, which the cast to usize in the next line
    // would turn into a huge one.
    ASSERT_GE(v.current, 0);
    EXPECT_EQ(v.doc->regions[usize(v.current)].kind, Hunk_Kind::Conflict);
    EXPECT_EQ(v.suggestions.size(), v.doc->regions.size());
    EXPECT_TRUE(v.ai_allowed);

    testkit::Temp_Dir dir;
    // In a conflicted index stage 1 is the base, 2 is ours and 3 is theirs.
    std::string stages = "git show :1:f.txt > " + shq(dir.join("base")) + " && git show :2:f.txt > " +
                         shq(dir.join("ours")) + " && git show :3:f.txt > " + shq(dir.join("theirs"));
    sh_ok(stages, repo.path());
    // merge-file takes ours, base, theirs in that order. The labels must be the ones the document
    // writes after its markers, as the outputs are compared byte for byte. The command exits with
    // the number of conflicts, here 2, so a nonzero code is no failure.
    std::string merged = testkit::sh("git merge-file -p --diff3 -L ours -L base -L theirs " + shq(dir.join("ours")) +
                                     " " + shq(dir.join("base")) + " " + shq(dir.join("theirs")))
                             .out;
    EXPECT_EQ(output_of(v.doc), merged);
}

TEST_F(Load, StagesComeInTheirWorkTreeFormAndSaveStagesTheCleanForm) {
    Git_Repo repo;
    // Written before make_conflict, whose first "add -A" commits it with the base, so the
    // attribute holds on both branches. It keeps LF in the index and CRLF in the work tree.
    repo.write(".gitattributes", "*.txt text eol=crlf\n");
    make_conflict(repo, {{"f.txt", "a\nb\nc\n", "a\nours\nc\n", "a\ntheirs\nc\n"}});
    Tab* tab = open_tab(repo.path());
    Merge_View& v = load(tab, "f.txt");
    ASSERT_NE(v.doc, nullptr) << v.error;
    EXPECT_EQ(v.doc->eol, "\r\n");
    EXPECT_EQ(v.doc->sides[usize(Side::Ours)].text, "a\r\nours\r\nc\r\n");

    doc_resolve_all(v.doc, Resolution::Theirs);
    EXPECT_TRUE(merge_save_resolved(app));
    // The save is written in the background, so the file and the index can be checked only after
    // this.
    settle(tab);
    EXPECT_EQ(repo.read("f.txt"), "a\r\ntheirs\r\nc\r\n");
    EXPECT_EQ(repo.git("ls-files -u"), "");
    // Without a stage number ":f.txt" names stage 0, which exists only once the conflict is
    // resolved. The CRLF of the saved file is LF again there.
    EXPECT_EQ(repo.git("show :f.txt"), "a\ntheirs\nc\n");
}

TEST_F(Load, ConflictsThatAreNotTextGetThePanel) {
    Git_Repo repo;
    // The explicit length keeps the NUL and the byte after it; built from the literal alone, each
    // string would end after its first letter.
    const std::string nul_base("a\0b", 3), nul_ours("o\0b", 3), nul_theirs("t\0b", 3);
    make_conflict(repo, {
                            {"bin.dat", nul_base, nul_ours, nul_theirs},
                            {"bin-gone.dat", nul_base, nul_ours, std::nullopt},
                            {"link", "->x", "->y", "->z"},
                            {"gone-ours.txt", "b\n", std::nullopt, "t\n"},
                            {"gone-theirs.txt", "b\n", "o\n", std::nullopt},
                            {"added.txt", std::nullopt, "o\n", "t\n"},
                            {"was-link", "->x", "o\n", "t\n"},
                        });
    Tab* tab = open_tab(repo.path());

    // A side missing from a binary conflict keeps its button, disabled, and no delete is offered
    // (bin-gone.dat). In a text conflict the missing side's button is hidden and delete is shown
    // instead (gone-ours.txt, gone-theirs.txt). README is committed once with the base and never
    // changed, so it is tracked but not in conflict and gives the error.
    struct Case {
        const char* path;
        bool doc;
        bool binary, symlink;
        const char* title;  // the panel's; "" with a document or an error
        bool ours_shown, ours_enabled, theirs_shown, theirs_enabled, delete_shown;
        const char* error;
    } cases[] = {
        {"bin.dat", false, true, false, "Binary file conflict", true, true, true, true, false, ""},
        {"bin-gone.dat", false, true, false, "Binary file conflict", true, true, true, false, false, ""},
        {"link", false, false, true, "Symbolic link conflict", true, true, true, true, false, ""},
        {"gone-ours.txt", false, false, false, "Deleted in ours, modified in theirs", false, false, true, true, true, ""},
        {"gone-theirs.txt", false, false, false, "Modified in ours, deleted in theirs", true, true, false, false, true, ""},
        {"added.txt", true, false, false, "", false, false, false, false, false, ""},
        // A symbolic link only in the base is neither read nor a link conflict.
        {"was-link", true, false, false, "", false, false, false, false, false, ""},
        {"README", false, false, false, "", false, false, false, false, false, "this file is no longer in conflict"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Merge_View& v = load(tab, c.path);
        EXPECT_EQ(v.error, c.error);
        EXPECT_EQ(v.doc != nullptr, c.doc);
        EXPECT_EQ(v.binary, c.binary);
        EXPECT_EQ(v.symlink, c.symlink);
        // Both rows with a document have no base text: added.txt has no base at all, and the base
        // of was-link is a link.
        if (v.doc) {
            EXPECT_EQ(v.doc->sides[usize(Side::Base)].text, "");
        }
        // The panel columns of such rows are placeholders and are not compared.
        if (v.doc || !v.error.empty()) continue;
        Nontext_Case p = _nontext_case(v);
        EXPECT_EQ(p.title, c.title);
        EXPECT_EQ(p.ours_shown, c.ours_shown);
        EXPECT_EQ(p.ours_enabled, c.ours_enabled);
        EXPECT_EQ(p.theirs_shown, c.theirs_shown);
        EXPECT_EQ(p.theirs_enabled, c.theirs_enabled);
        EXPECT_EQ(p.delete_shown, c.delete_shown);
        EXPECT_FALSE(p.mark_shown);
    }
}

TEST(Binary, ANulByteCountsOnlyInTheFirst8000Bytes) {
    // The first string has its NUL at index 7999, the last of the first 8000 bytes; the second has
    // it at index 8000, one byte past them.
    std::string at_7999(8000, 'x'), at_8000(8001, 'x');
    at_7999[7999] = '\0';
    at_8000[8000] = '\0';
    EXPECT_TRUE(merge_is_binary({"", at_7999, ""}));
    EXPECT_FALSE(merge_is_binary({"", at_8000, ""}));
    EXPECT_TRUE(merge_is_binary({"", "", std::string_view("\0", 1)}));
    EXPECT_FALSE(merge_is_binary({"", "", ""}));
}

TEST_F(Load, SubmoduleConflictIsSpecialAndMarkedResolvedAsCheckedOut) {
    Git_Repo sub;
    sub.commit_file("s", "1\n", "s1");
    // Branch x starts at s1, and main then gets y, so the two tips diverge. Neither contains the
    // other, and git cannot settle the merge by taking the later commit.
    sub.git("switch -q -c x");
    sub.commit_file("x", "x\n", "x");
    sub.git("switch -q main");
    std::string ours_id = sub.commit_file("y", "y\n", "y");

    Git_Repo repo;
    // By default git refuses to clone a submodule over the file protocol, so the add needs this
    // setting.
    repo.git("-c protocol.file.allow=always submodule add -q " + shq(sub.path()) + " sm");
    // The new submodule is checked out at y, the tip of main; one commit back is s1, which the
    // base records.
    sh_ok("git checkout -q main~1", repo.join("sm"));
    repo.git("add -A");
    repo.git("commit -q -m base");
    repo.git("switch -q -c other");
    sh_ok("git checkout -q x", repo.join("sm"));
    repo.git("commit -q -am theirs");
    repo.git("switch -q main");
    // Switching branches in the outer repository leaves the submodule's checkout at x, so it is
    // moved by hand before ours is committed. It is still at y when the merge stops.
    sh_ok("git checkout -q main", repo.join("sm"));
    repo.git("commit -q -am ours");
    ASSERT_NE(repo.git_try("merge other").code, 0);

    Tab* tab = open_tab(repo.path());
    Merge_View& v = load(tab, "sm");
    EXPECT_TRUE(v.error.empty()) << v.error;
    EXPECT_EQ(v.doc, nullptr);
    EXPECT_TRUE(v.submodule);
    Nontext_Case p = _nontext_case(v);
    EXPECT_EQ(p.title, "Submodule conflict");
    EXPECT_TRUE(p.mark_shown);
    EXPECT_FALSE(p.ours_shown || p.theirs_shown || p.delete_shown);

    // Marking stages the commit checked out in the submodule, which is ours_id, as the last check
    // of this test confirms.
    merge_mark_resolved(app);
    settle(tab);
    EXPECT_EQ(tab->merge, nullptr);
    EXPECT_EQ(repo.git("ls-files -u"), "");
    EXPECT_NE(repo.git("ls-files -s sm").find(ours_id), std::string::npos);
}

TEST_F(Load, LateResultsAreDropped) {
    Git_Repo repo;
    make_conflict(repo, {{"a.txt", "b\n", "oa\n", "ta\n"}, {"b.txt", "b\n", "ob\n", "tb\n"}});
    Tab* tab = open_tab(repo.path());

    // Another file opened before the first one's load came back.
    merge_open(app, "a.txt");
    // No completions are pumped between the two opens, so the result for a.txt arrives when the
    // view already waits for b.txt.
    merge_open(app, "b.txt");
    settle(tab);
    ASSERT_NE(tab->merge, nullptr);
    EXPECT_EQ(tab->merge->path, "b.txt");
    ASSERT_NE(tab->merge->doc, nullptr);
    EXPECT_EQ(tab->merge->doc->sides[usize(Side::Ours)].text, "ob\n");

    // The repository opened anew meanwhile.
    long long before = harness::posted_run_count();
    merge_open(app, "a.txt");
    // The running load carries the generation the tab had when it started, so after this change
    // its result no longer matches.
    tab->generation += 1000;
    // settle() cannot be used here: the dropped result leaves the view loading, and settle waits
    // for loading to end. Counting the completions run shows that the result did arrive.
    ASSERT_TRUE(harness::pump_until([&] { return harness::posted_run_count() > before; }));
    EXPECT_TRUE(tab->merge->loading);
    EXPECT_EQ(tab->merge->doc, nullptr);

    // Closed: the result has no view to land in.
    before = harness::posted_run_count();
    // The old generation is put back so that only the closed view can be the reason for dropping
    // the next result.
    tab->generation -= 1000;
    merge_open(app, "a.txt");
    merge_close(app);
    EXPECT_EQ(tab->view, View_Mode::Local_Changes);
    ASSERT_TRUE(harness::pump_until([&] { return harness::posted_run_count() > before; }));
    EXPECT_EQ(tab->merge, nullptr);
}

// Building the document takes seconds for a big file, so the load's work
// builds it and its completion, on the UI thread, only hands it to the view
// that waits for it; a completion that finds none frees it.
TEST_F(Load, TheWorkBuildsTheDocumentAndTheCompletionOnlyHandsItOver) {
    Git_Repo repo;
    make_conflict(repo, {{"f.txt", "1\n2\n3\n", "1\nours\n3\n", "1\ntheirs\n3\n"}});
    Tab* tab = open_tab(repo.path());
    enum class Then { Adopted, Reopened, Closed };
    for (Then then : {Then::Adopted, Then::Reopened, Then::Closed}) {
        SCOPED_TRACE(int(then));
        merge_open(app, "f.txt");
        ASSERT_NE(tab->merge, nullptr);
        // A load of our own beside the one the open started, whose
        // completion waits in the queue until the test runs it.
        std::unique_ptr<Job> job(job_new(&tab->repo, tab->generation, _merge_load_work, _merge_load_done));
        ASSERT_NE(job, nullptr);
        Merge_Load load;
        load.path = "f.txt";
        // With the id the view is waiting for, this load passes for the view's own until the file
        // is reopened or closed.
        load.load_id = tab->merge->load_id;
        job->payload = &load;
        // Called directly instead of through the queue, so the finished load can be examined
        // before its completion runs.
        _merge_load_work(job.get());
        ASSERT_NE(load.doc, nullptr) << load.error;
        EXPECT_EQ(load.doc->sides[usize(Side::Ours)].text, "1\nours\n3\n");
        EXPECT_EQ(load.print, merge_doc_print(load.doc));
        EXPECT_TRUE(load.ai_allowed);
        EXPECT_EQ(load.current, doc_next_conflict(load.doc, -1));
        // The completion clears load.doc, so the address is kept to show that the view gets this
        // same object and no copy. In the other two cases the document is freed, and this pointer
        // is not used again.
        const Merge_Doc* built = load.doc;

        if (then == Then::Reopened) merge_open(app, "f.txt");
        if (then == Then::Closed) merge_close(app);
        _merge_load_done(job.get());
        // For the closed case this is the whole check, as no view is left to look at.
        EXPECT_EQ(load.doc, nullptr) << "adopted or freed, never left behind";
        if (then == Then::Adopted) {
            ASSERT_NE(tab->merge, nullptr);
            EXPECT_EQ(tab->merge->doc, built) << "the very document the work built";
            EXPECT_FALSE(tab->merge->loading);
            EXPECT_EQ(tab->merge->saved_print, merge_doc_print(built));
            EXPECT_EQ(tab->merge->current, doc_next_conflict(built, -1));
            EXPECT_EQ(tab->merge->suggestions.size(), built->regions.size());
            EXPECT_TRUE(tab->merge->ai_allowed);
        } else if (then == Then::Reopened) {
            EXPECT_TRUE(tab->merge->loading) << "the later open still waits for its own load";
            EXPECT_EQ(tab->merge->doc, nullptr);
        }
        // After a reopen the view is still loading, so this waits until the reopen's own load has
        // arrived.
        settle(tab);
        if (then == Then::Adopted) EXPECT_EQ(tab->merge->doc, built) << "the open's own load came too late";
        merge_close(app);
    }
}

}  // namespace
}  // namespace brenvik
