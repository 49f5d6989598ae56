// Saving from the resolver against real repositories: markers for what is
// unresolved, staging for what is not, the whole-version choices, a file
// changed on disk after the load that is never overwritten unasked, and
// unsaved edits that are never dropped unasked.
#include <string>

#include "resolve_fixture.h"

namespace brenvik {
namespace {

using testkit::Git_Repo;

class Save : public Resolve_Test {
protected:
    // Two conflicts in f.txt (and, so the merge has something to move on
    // to, g.txt).
    Tab* conflicted(Git_Repo& repo) {
        make_conflict(repo, {{"f.txt", "1\n2\n3\n4\n5\n6\n7\n", "1\nO2\n3\n4\n5\n6\nO7\n", "1\nT2\n3\n4\n5\n6\nT7\n"},
                             {"g.txt", "g\n", "og\n", "tg\n"}});
        return open_tab(repo.path());
    }
    bool unmerged(Git_Repo& repo, const std::string& path) { return !repo.git("ls-files -u -- " + path).empty(); }
};

i64 first_conflict(const Merge_Doc* doc) { return doc_next_conflict(doc, -1); }

TEST_F(Save, UnresolvedSavesMarkersAndStaysOpenResolvedStagesAndCloses) {
    Git_Repo repo;
    Tab* tab = conflicted(repo);
    Merge_View& v = load(tab, "f.txt");
    ASSERT_NE(v.doc, nullptr) << v.error;
    Merge_Doc* doc = v.doc;
    (void)toast_texts();
    const std::string as_merged = repo.read("f.txt");

    // The key refuses while conflicts remain, with the count in the text.
    EXPECT_FALSE(merge_save_resolved(app));
    doc_resolve(doc, first_conflict(doc), Resolution::Ours);
    EXPECT_FALSE(merge_save_resolved(app));
    EXPECT_EQ(toast_texts(), (std::vector<std::string>{"2 conflicts still unresolved", "1 conflict still unresolved"}));
    settle(tab);
    EXPECT_EQ(repo.read("f.txt"), as_merged) << "nothing written by a refusal";

    // The button saves anyway, with markers, and nothing is staged.
    EXPECT_TRUE(merge_unsaved(&v));
    merge_save(app);
    settle(tab);
    EXPECT_EQ(repo.read("f.txt"),
              "1\nO2\n3\n4\n5\n6\n<<<<<<< ours\nO7\n||||||| base\n7\n=======\nT7\n>>>>>>> theirs\n");
    EXPECT_TRUE(unmerged(repo, "f.txt"));
    EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Saved with conflict markers"}));
    ASSERT_EQ(tab->merge, &v);
    EXPECT_EQ(v.doc, doc) << "the document and its undo history stay";
    EXPECT_FALSE(merge_unsaved(&v));
    EXPECT_EQ(tab->view, View_Mode::Merge_Resolver);

    // Everything resolved: written, staged, closed, and the next file opens.
    doc_resolve_all(doc, Resolution::Theirs);
    EXPECT_TRUE(merge_save_resolved(app));
    settle(tab);
    EXPECT_EQ(repo.read("f.txt"), "1\nO2\n3\n4\n5\n6\nT7\n");
    EXPECT_FALSE(unmerged(repo, "f.txt"));
    EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Conflict resolved"}));
    ASSERT_NE(tab->merge, nullptr);
    EXPECT_EQ(tab->merge->path, "g.txt");
}

TEST_F(Save, KeepAndDeleteResolveTheWholeFile) {
    Git_Repo repo;
    make_conflict(repo, {{"gone.txt", "b\n", std::nullopt, "theirs\n"},
                         {"kept.txt", "b\n", "ours\n", std::nullopt},
                         {"x.dat", std::string("b\0", 2), std::string("o\0", 2), std::string("t\0", 2)}});
    Tab* tab = open_tab(repo.path());

    load(tab, "x.dat");
    merge_keep(app, true);
    settle(tab);
    EXPECT_EQ(repo.read("x.dat"), std::string("t\0", 2));
    load(tab, "gone.txt");
    merge_delete(app);
    settle(tab);
    EXPECT_FALSE(testkit::file_exists(repo.join("gone.txt")));
    load(tab, "kept.txt");
    merge_keep(app, false);
    settle(tab);
    EXPECT_EQ(repo.read("kept.txt"), "ours\n");

    EXPECT_EQ(repo.git("ls-files -u"), "");
    EXPECT_EQ(repo.git("status --porcelain"), "M  x.dat\n");  // ours is HEAD's, the deletion too
    EXPECT_EQ(toast_texts(),
              (std::vector<std::string>{"Conflict resolved", "Deletion recorded", "Conflict resolved"}));
    EXPECT_EQ(tab->merge, nullptr);
    EXPECT_EQ(tab->view, View_Mode::Local_Changes);
}

// The whole-version choices act on the conflict the panel was loaded with:
// after a terminal ended that merge, or ended it and started another of the
// same file, nothing is deleted, kept or staged, and the toast says why.
TEST_F(Save, KeepAndDeleteActOnlyOnTheConflictTheyShowed) {
    struct Case {
        const char* what;
        const char* terminal;
        bool keep;  // Keep ours, else Delete file
        const char* toast;
    } cases[] = {
        {"the merge aborted, delete", "git merge --abort", false, "kept.txt is no longer in conflict: nothing was done"},
        {"the merge aborted, keep", "git merge --abort", true, "kept.txt is no longer in conflict: nothing was done"},
        {"another merge, delete", "git merge --abort && git merge other2", false,
         "kept.txt is now in conflict from another merge: nothing was done"},
        {"another merge, keep", "git merge --abort && git merge other2", true,
         "kept.txt is now in conflict from another merge: nothing was done"},
        {"resolved in a terminal", "git checkout -q --ours kept.txt && echo mine > kept.txt && git add kept.txt",
         false, "kept.txt was resolved outside the resolver: nothing was done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Git_Repo repo;
        // Modified in ours, deleted in theirs; other2 modifies it too.
        make_conflict(repo, {{"kept.txt", "b\n", "ours\n", std::nullopt}});
        repo.git("merge --abort");
        repo.git("switch -q -c other2 main~1");
        repo.write("kept.txt", "other2\n");
        repo.git("commit -q -am other2");
        repo.git("switch -q main");
        testkit::sh("git merge other", repo.path());
        Tab* tab = open_tab(repo.path());
        Merge_View& v = load(tab, "kept.txt");
        ASSERT_TRUE(v.has_ours && !v.has_theirs) << v.error;
        testkit::sh(c.terminal, repo.path());
        auto state = [&] {
            return repo.git("status --porcelain") + repo.git("ls-files -s") + repo.git_try("cat kept.txt").out;
        };
        const std::string before = state();
        (void)toast_texts();
        if (c.keep)
            merge_keep(app, false);
        else
            merge_delete(app);
        settle(tab);
        EXPECT_EQ(toast_texts(), (std::vector<std::string>{c.toast}));
        EXPECT_EQ(state(), before);
        merge_close(app);
        close_tab(tab);
    }
}

TEST_F(Save, AFileChangedOnDiskIsNotOverwrittenWithoutConfirmation) {
    Git_Repo repo;
    Tab* tab = conflicted(repo);
    Merge_View& v = load(tab, "f.txt");
    ASSERT_NE(v.doc, nullptr) << v.error;
    doc_resolve_all(v.doc, Resolution::Ours);

    // Only touched: the same bytes are no newer work.
    testkit::sh_ok("touch -d '2001-01-01' f.txt", repo.path());
    app.ws.data.merge_tool = "custom";
    app.ws.data.merge_tool_cmd = "false";
    merge_save_for_tool(app);
    settle(tab);
    EXPECT_EQ(v.confirm, Merge_Confirm::None);
    EXPECT_EQ(repo.read("f.txt"), "1\nO2\n3\n4\n5\n6\nO7\n");
    EXPECT_EQ(tab->ext_merge.path, "f.txt") << "the tool opens after its save";
    // The tool gives up; git puts the saved file back before the next step.
    EXPECT_TRUE(harness::pump_until([&] { return !tab->ext_merge.running; }));

    // Someone else edits the file: the save asks and writes nothing.
    repo.write("f.txt", "edited elsewhere\n");
    merge_save(app);
    settle(tab);
    EXPECT_EQ(repo.read("f.txt"), "edited elsewhere\n");
    EXPECT_TRUE(unmerged(repo, "f.txt"));
    EXPECT_EQ(v.confirm, Merge_Confirm::Overwrite);
    EXPECT_EQ(v.confirm_then, Merge_Then::Save);
    EXPECT_NE(v.confirm_text.find("f.txt"), std::string::npos);

    // Changed once more before the answer: confirming asks again.
    repo.write("f.txt", "edited again\n");
    merge_confirm_accept(app);
    settle(tab);
    EXPECT_EQ(repo.read("f.txt"), "edited again\n");
    EXPECT_EQ(v.confirm, Merge_Confirm::Overwrite);

    // Confirmed over what the user saw: written and staged.
    merge_confirm_accept(app);
    settle(tab);
    EXPECT_EQ(repo.read("f.txt"), "1\nO2\n3\n4\n5\n6\nO7\n");
    EXPECT_FALSE(unmerged(repo, "f.txt"));
}

TEST_F(Save, UnsavedEditsAreNotDroppedWithoutAsking) {
    Git_Repo repo;
    Tab* tab = conflicted(repo);
    Merge_View* v = &load(tab, "f.txt");
    ASSERT_NE(v->doc, nullptr) << v->error;
    Merge_Doc* doc = v->doc;
    EXPECT_FALSE(merge_unsaved(v));
    doc_resolve(doc, first_conflict(doc), Resolution::Theirs);
    ASSERT_TRUE(merge_unsaved(v));

    // Opening another file and Back ask; cancelling keeps all.
    for (const char* path : {"g.txt"}) {
        merge_open(app, path);
        ASSERT_EQ(tab->merge, v);
        EXPECT_EQ(v->doc, doc);
        EXPECT_EQ(v->confirm, Merge_Confirm::Discard);
        EXPECT_EQ(v->confirm_then, Merge_Then::Open);
        merge_confirm_cancel(app);
        EXPECT_EQ(v->confirm, Merge_Confirm::None);
    }
    tab->view = View_Mode::Local_Changes;
    merge_back(app);
    EXPECT_EQ(tab->merge, v);
    EXPECT_EQ(v->confirm_then, Merge_Then::Close);
    EXPECT_EQ(tab->view, View_Mode::Merge_Resolver) << "the question is shown";
    merge_confirm_cancel(app);

    // Abort and the like: the caller stops; confirming closes, then goes on.
    static int abort_runs = 0;
    abort_runs = 0;
    EXPECT_FALSE(merge_leave(app, [](App&) { ++abort_runs; }));
    EXPECT_EQ(abort_runs, 0);
    merge_confirm_accept(app);
    EXPECT_EQ(abort_runs, 1);
    EXPECT_EQ(tab->merge, nullptr);
    EXPECT_TRUE(merge_leave(app, [](App&) { ++abort_runs; })) << "nothing open, nothing to ask";

    // Confirmed reopening loads the index versions again.
    v = &load(tab, "f.txt");
    doc_resolve(v->doc, first_conflict(v->doc), Resolution::Ours);
    merge_open(app, "g.txt");
    merge_confirm_accept(app);
    settle(tab);
    ASSERT_NE(tab->merge, nullptr);
    EXPECT_EQ(tab->merge->path, "g.txt");
    ASSERT_NE(tab->merge->doc, nullptr);
    EXPECT_FALSE(merge_unsaved(tab->merge));

    // Edits made while a resolving save is written keep the file open.
    doc_resolve_all(tab->merge->doc, Resolution::Ours);
    Merge_View* g = tab->merge;
    EXPECT_TRUE(merge_save_resolved(app));
    doc_resolve(g->doc, first_conflict(g->doc), Resolution::Theirs);
    settle(tab);
    EXPECT_EQ(tab->merge, g);
    EXPECT_FALSE(unmerged(repo, "g.txt"));
    EXPECT_TRUE(merge_unsaved(g));
}

// Edits left behind for the local changes are kept: Resolve on the same
// file goes back to them without a question or a load, another file still
// asks before they are dropped.
TEST_F(Save, TheSameFileReturnsToEditsKeptWhileAway) {
    Git_Repo repo;
    Tab* tab = conflicted(repo);
    Merge_View* v = &load(tab, "f.txt");
    ASSERT_NE(v->doc, nullptr) << v->error;
    Merge_Doc* doc = v->doc;
    const i64 load_id = v->load_id;
    doc_resolve(doc, first_conflict(doc), Resolution::Theirs);
    ASSERT_TRUE(merge_unsaved(v));

    tab->view = View_Mode::Local_Changes;  // as the sidebar's Local Changes does
    merge_open(app, "f.txt");
    EXPECT_EQ(tab->view, View_Mode::Merge_Resolver);
    ASSERT_EQ(tab->merge, v);
    EXPECT_EQ(v->confirm, Merge_Confirm::None) << v->confirm_text;
    EXPECT_EQ(v->doc, doc);
    EXPECT_FALSE(v->loading);
    EXPECT_EQ(v->load_id, load_id);
    EXPECT_TRUE(merge_unsaved(v)) << "the edit is still there";

    tab->view = View_Mode::Local_Changes;
    merge_open(app, "g.txt");
    EXPECT_EQ(tab->view, View_Mode::Merge_Resolver);
    EXPECT_EQ(tab->merge, v);
    EXPECT_EQ(v->confirm, Merge_Confirm::Discard);
    EXPECT_EQ(v->then_path, "g.txt");
}

}  // namespace
}  // namespace brenvik
