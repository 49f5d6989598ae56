// Resolver edits kept while the user looks elsewhere belong to the conflict
// they were made on: a terminal that aborts the merge and starts another one
// of the same file makes Resolve load the file afresh with a notice, a save
// never writes or stages them into the other merge, and Abort does not ask
// about them. The resolver follows the index: the refresh that shows its
// conflict gone says so at once, and from then on the edits are kept but
// not taken as edits of the file's conflict.
#include <string>

#include "app/dialogs/dialog.h"
#include "resolver_fixture.h"

namespace brenvik::resolver_test {
namespace {

class Kept_Edits : public Resolver_Fixture {
protected:
    // main, other1 and other2 each change the middle line of conf.txt; main
    // is stopped in a merge of other1.
    void SetUp() override {
        Resolver_Fixture::SetUp();
        repo.commit_file("conf.txt", "top\nbase\nend\n", "base");
        for (const char* side : {"other1", "other2"}) {
            repo.git(std::string("switch -q -c ") + side + " main");
            repo.commit_file("conf.txt", std::string("top\n") + side + " line\nend\n", side);
        }
        repo.git("switch -q main");
        repo.commit_file("conf.txt", "top\nmain line\nend\n", "main");
        terminal("git merge other1", false);
        tab = open_tab(repo.path());
        refresh(tab);
    }
    void TearDown() override {
        dialog_close();
        Resolver_Fixture::TearDown();
    }
    // A command typed in a terminal beside the program.
    void terminal(const std::string& command, bool succeeds = true) {
        testkit::Sh_Result r = testkit::sh(command, repo.path());
        EXPECT_EQ(r.code == 0, succeeds) << command << "\n" << r.out << r.err;
    }
    // conf.txt in the resolver with Theirs taken on its one conflict.
    Merge_View& took_theirs() {
        Merge_View& v = load(tab, "conf.txt");
        EXPECT_NE(v.doc, nullptr) << v.error;
        frame();
        click_text("Theirs", 0);
        EXPECT_TRUE(merge_unsaved(&v));
        return v;
    }
    // A frame of the resolver with the dialog over it.
    void dialog_frame() {
        script.clock += 0.1;
        begin_frame(app.ui, width, height);
        draw_merge(app, Rect{0, 0, width, height});
        draw_dialog(app);
        end_frame(app.ui);
        app.temp.release();
    }
    // The Abort dialog opened and confirmed with Enter.
    void abort_from_dialog() {
        dialog_open(Dialog_Kind::Abort, "", false, false);
        for (int i = 0; i < 6; ++i) dialog_frame();
        ASSERT_EQ(app.dialog.kind, Dialog_Kind::Abort);
        app.ui.keys.push_back(Key_Event{Key::Enter, 0, 0});
        dialog_frame();
        dialog_frame();
    }
    bool in_progress(const char* dir) { return testkit::file_exists(repo.path() + "/.git/" + dir); }

    static constexpr std::string_view kNotice =
        "conf.txt was loaded afresh: your unsaved edits to it belonged to another merge";
};

// Resolve goes back to kept edits only while the index holds their
// conflict; otherwise it shows the new merge's sides, says why, and a save
// then resolves the new merge with its own lines.
TEST_F(Kept_Edits, ResolveAfterAnotherMergeLoadsTheFileAfresh) {
    Merge_View* v = &took_theirs();
    const i64 kept_load = v->load_id;
    tab->view = View_Mode::Local_Changes;  // as the sidebar's Local Changes does

    // The same conflict: back to the edits, nothing read again.
    merge_open(app, "conf.txt");  // as the row's Resolve does
    EXPECT_EQ(tab->view, View_Mode::Merge_Resolver);
    ASSERT_EQ(tab->merge, v);
    EXPECT_EQ(v->load_id, kept_load);
    EXPECT_TRUE(merge_unsaved(v));
    tab->view = View_Mode::Local_Changes;

    terminal("git merge --abort && git merge other2", false);
    refresh(tab);
    ASSERT_EQ(git("rev-parse MERGE_HEAD"), git("rev-parse other2"));
    (void)toasts_take();
    merge_open(app, "conf.txt");
    settle(tab);
    EXPECT_EQ(tab->view, View_Mode::Merge_Resolver);
    ASSERT_NE(tab->merge, nullptr);
    v = tab->merge;
    ASSERT_NE(v->doc, nullptr) << v->error;
    EXPECT_FALSE(merge_unsaved(v)) << "the earlier edits are gone";
    EXPECT_EQ(toast_texts(), std::vector<std::string>{std::string(kNotice)});
    frame();
    EXPECT_TRUE(shows("other2 line"));
    EXPECT_FALSE(shows("other1 line"));

    click_text("Theirs", 0);
    frame();
    click_text("Save & Mark Resolved");
    settle(tab);
    EXPECT_EQ(tab->merge, nullptr);
    EXPECT_EQ(git("ls-files -u"), "");
    EXPECT_EQ(git("show :conf.txt"), "top\nother2 line\nend\n");
}

// A save finds out on the write worker that the index holds another
// conflict: nothing is written or staged, no Overwrite question comes, and
// the file is loaded afresh with the notice. It holds whatever the snapshot
// said when Save was pressed; once a refresh has shown the new merge, no
// Save is offered for the edits, and one asked for all the same (an
// Overwrite question answered late) is refused as well.
TEST_F(Kept_Edits, SaveNeverStagesAnotherMergesText) {
    for (bool refreshed : {false, true}) {
        SCOPED_TRACE(refreshed ? "the snapshot shows the new merge" : "the snapshot still shows the old merge");
        if (refreshed) {
            terminal("git merge --abort && git merge other1", false);
            refresh(tab);
        }
        took_theirs();
        terminal("git merge --abort && git merge other2", false);
        if (refreshed) refresh(tab);
        const std::string on_disk = repo.read("conf.txt");
        (void)toasts_take();
        frame();
        if (refreshed) {
            EXPECT_FALSE(shows("Save & Mark Resolved"));
            merge_save(app);
        } else {
            click_text("Save & Mark Resolved");
        }
        settle(tab);
        EXPECT_NE(git("ls-files -u -- conf.txt"), "") << "still in conflict";
        EXPECT_EQ(repo.read("conf.txt"), on_disk) << "nothing written";
        ASSERT_NE(tab->merge, nullptr);
        EXPECT_EQ(tab->merge->confirm, Merge_Confirm::None) << tab->merge->confirm_text;
        EXPECT_FALSE(merge_unsaved(tab->merge));
        EXPECT_EQ(toast_texts(), std::vector<std::string>{std::string(kNotice)});
        frame();
        EXPECT_TRUE(shows("other2 line"));
        EXPECT_FALSE(shows("other1 line"));
    }
}

// Edits kept of a file that a terminal then resolved: a save writes and
// stages nothing, and the notice says the file was resolved outside, not
// that the edits were another merge's. Resolve says the same.
TEST_F(Kept_Edits, AFileResolvedOutsideIsSaidToBe) {
    constexpr std::string_view kResolvedOutside =
        "conf.txt was resolved outside the resolver: your unsaved edits to it were dropped";
    for (bool from_save : {true, false}) {
        SCOPED_TRACE(from_save ? "Save" : "Resolve");
        terminal("git merge --abort && git merge other1", false);
        refresh(tab);
        took_theirs();
        terminal("git checkout -q --ours conf.txt && git add conf.txt");
        const std::string staged = git("show :conf.txt");
        (void)toasts_take();
        if (from_save) {
            frame();
            click_text("Save & Mark Resolved");
        } else {
            // The refresh says so at once; Resolve then loads the file afresh.
            refresh(tab);
            EXPECT_EQ(toast_texts(), std::vector<std::string>{"conf.txt was resolved outside the resolver: your "
                                                              "unsaved edits to it can no longer be saved"});
            tab->view = View_Mode::Local_Changes;
            merge_open(app, "conf.txt");
        }
        settle(tab);
        EXPECT_EQ(git("show :conf.txt"), staged) << "nothing staged";
        EXPECT_EQ(repo.read("conf.txt"), "top\nmain line\nend\n") << "nothing written";
        EXPECT_EQ(toast_texts(), std::vector<std::string>{std::string(kResolvedOutside)});
        merge_close(app);
    }
}

// Abort asks about edits of the conflict in progress, not about edits kept
// from a merge that a terminal aborted before starting a rebase.
TEST_F(Kept_Edits, AbortDoesNotAskAboutAnotherMergesEdits) {
    Merge_View& v = took_theirs();
    tab->view = View_Mode::Local_Changes;
    abort_from_dialog();
    EXPECT_EQ(v.confirm, Merge_Confirm::Discard) << "edits of this merge are asked about";
    EXPECT_EQ(tab->view, View_Mode::Merge_Resolver);
    merge_confirm_cancel(app);
    tab->view = View_Mode::Local_Changes;
    ASSERT_TRUE(in_progress("MERGE_HEAD"));

    terminal("git merge --abort && git rebase other2", false);
    ASSERT_TRUE(in_progress("rebase-merge"));
    refresh(tab);
    (void)toasts_take();
    abort_from_dialog();
    settle(tab);
    EXPECT_EQ(tab->merge, nullptr) << "no question about the merge's edits";
    EXPECT_FALSE(in_progress("rebase-merge")) << "the rebase was aborted";
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"Aborted"});
    EXPECT_EQ(repo.read("conf.txt"), "top\nmain line\nend\n");
}

// A refresh that shows the conflict a document with unsaved edits was made
// on gone (resolved in a terminal, or another merge's conflict now) says so
// at once; the panes give way to a panel that says why, nothing saves,
// undoes or edits the document, and the edits stay until the user lets them
// go.
TEST_F(Kept_Edits, ARefreshThatShowsTheConflictGoneSaysSoAtOnce) {
    struct Case {
        const char* what;
        const char* terminal;
        bool succeeds;
        const char* toast;
        const char* title;
        const char* discard;
    } cases[] = {
        {"resolved in a terminal", "git checkout -q --ours conf.txt && git add conf.txt", true,
         "conf.txt was resolved outside the resolver: your unsaved edits to it can no longer be saved",
         "conf.txt was resolved outside the resolver", "Discard Edits"},
        {"another merge", "git merge --abort && git merge other2", false,
         "conf.txt is in another conflict now: your unsaved edits to it can no longer be saved",
         "conf.txt is in another conflict now", "Discard Edits and Reload"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        terminal("git merge --abort && git merge other1", false);
        refresh(tab);
        Merge_View* v = &took_theirs();
        frame();
        ASSERT_TRUE(shows("Save & Mark Resolved"));
        terminal(c.terminal, c.succeeds);
        const std::string on_disk = repo.read("conf.txt");
        const std::string index = git("ls-files -s");
        (void)toasts_take();
        refresh(tab);
        EXPECT_EQ(toast_texts(), std::vector<std::string>{c.toast});
        ASSERT_EQ(tab->merge, v);
        frame();
        EXPECT_TRUE(shows(c.title));
        for (const char* command : {"Save & Mark Resolved", "All Theirs", "All Ours", "Ours", "Theirs"})
            EXPECT_FALSE(shows(command)) << command;
        const i64 undo = v->doc->undo_position;
        EXPECT_FALSE(save_resolved(app));
        merge_undo(app);
        EXPECT_EQ(v->doc->undo_position, undo) << "no edit is undone either";
        settle(tab);
        ASSERT_EQ(tab->merge, v) << "nothing saved or loaded it anew";
        EXPECT_TRUE(merge_unsaved(v)) << "the edits are kept";
        EXPECT_EQ(repo.read("conf.txt"), on_disk);
        EXPECT_EQ(git("ls-files -s"), index);
        // Another refresh says nothing more.
        refresh(tab);
        EXPECT_EQ(toast_texts(), std::vector<std::string>{});

        click_text(c.discard);
        settle(tab);
        if (c.succeeds) {
            EXPECT_EQ(tab->merge, nullptr) << "nothing left to resolve";
        } else {
            ASSERT_NE(tab->merge, nullptr);
            ASSERT_NE(tab->merge->doc, nullptr) << tab->merge->error;
            EXPECT_FALSE(merge_unsaved(tab->merge));
            frame();
            EXPECT_TRUE(shows("other2 line"));
        }
        merge_close(app);
    }
}

// Without unsaved edits there is nothing to keep: the refresh reads the
// file again at once, whether the user is looking at it or not.
TEST_F(Kept_Edits, AViewWithoutEditsFollowsTheIndexAtOnce) {
    for (View_Mode looking : {View_Mode::Merge_Resolver, View_Mode::Local_Changes}) {
        SCOPED_TRACE(looking == View_Mode::Merge_Resolver ? "shown" : "kept while the local changes are shown");
        terminal("git merge --abort && git merge other1", false);
        refresh(tab);
        ASSERT_NE(load(tab, "conf.txt").doc, nullptr);
        tab->view = looking;
        terminal("git merge --abort && git merge other2", false);
        refresh(tab);
        settle(tab);
        EXPECT_EQ(tab->view, looking);
        ASSERT_NE(tab->merge, nullptr);
        ASSERT_NE(tab->merge->doc, nullptr) << tab->merge->error;
        tab->view = View_Mode::Merge_Resolver;
        frame();
        EXPECT_TRUE(shows("other2 line"));
        EXPECT_FALSE(shows("other1 line"));

        terminal("git checkout -q --theirs conf.txt && git add conf.txt");
        tab->view = looking;
        refresh(tab);
        settle(tab);
        ASSERT_NE(tab->merge, nullptr);
        EXPECT_EQ(tab->merge->error, "this file is no longer in conflict");
        merge_close(app);
    }
}

}  // namespace
}  // namespace brenvik::resolver_test
