// The resolver screen on real merges: the header's texts and how a narrow
// pane drops them, the conflict chips and bars clicked frame by frame, the
// Next and Previous rules, undo and redo, the guarded save that stages the
// file and leaves the index clean, and Back or closing the tab asking before
// edits are lost.
#include <algorithm>
#include <string>

#include "app/appearance.h"
#include "app/tabs.h"
#include "app/workspace.h"
#include "resolver_fixture.h"

namespace brenvik::resolver_test {
namespace {

constexpr std::string_view kHint = "Tick lines in Ours or Theirs, or click here to type";

class Screen : public Resolver_Fixture {};

TEST_F(Screen, HeaderShowsFileCountsAndCommands) {
    const Sides g{"g.txt", "x\n", "ours\n", "theirs\n"};
    Merge_View& v = open({kThree, g}, "f.txt");
    ASSERT_NE(v.doc, nullptr);
    frames(2);
    for (std::string_view s : {"f.txt", "File 1 of 2", "3 of 3 conflicts unresolved", "Save with Markers", "All Ours",
                               "All Theirs", "OURS", "(HEAD)", "RESULT", "THEIRS", "(incoming)"})
        EXPECT_TRUE(shows(s)) << s;
    EXPECT_FALSE(shows("Save & Mark Resolved"));
    EXPECT_EQ(texts("Conflict").size(), 3u);
    EXPECT_EQ(texts(kHint).size(), 3u);
    // Every side line is drawn with its text.
    for (std::string_view s : {"B1o", "H2o", "N3o", "B1t", "H2t", "N3t"}) EXPECT_TRUE(shows(s)) << s;

    // Narrower panes drop the subtitle first, then "Open in", never the save.
    app.ws.data.merge_tool = "git";
    struct Case {
        f32 width;
        bool subtitle, open_in;
    };
    for (Case c : {Case{1400, true, true}, Case{1000, false, true}, Case{900, false, false}}) {
        width = c.width;
        frames(2);
        EXPECT_EQ(shows("File 1 of 2"), c.subtitle) << c.width;
        EXPECT_EQ(shows("Open in merge tool"), c.open_in) << c.width;
        EXPECT_TRUE(shows("Save with Markers")) << c.width;
        EXPECT_TRUE(shows("3 of 3 conflicts unresolved")) << c.width;
    }
}

// The header's buttons are as wide as their labels need: every label is
// drawn in a box that holds it whole, resolved or not; a narrow header (the
// smallest window leaves the resolver 549 pixels) leaves buttons out rather
// than cut them, and keeps the save button to the last.
TEST_F(Screen, HeaderButtonLabelsAreNotCut) {
    Merge_View& v = open({kThree}, "f.txt");
    ASSERT_NE(v.doc, nullptr);
    auto whole = [&](std::string_view label) {
        auto found = texts(label);
        return found.empty() || found[0]->width >= ui_text_width(app.ui, 0, label);
    };
    for (bool resolved : {false, true}) {
        if (resolved) doc_resolve_all(v.doc, Resolution::Ours);
        const std::string_view save = resolved ? "Save & Mark Resolved" : "Save with Markers";
        for (f32 w : {1400.0f, 900.0f, 700.0f, 549.0f}) {
            SCOPED_TRACE(testing::Message() << "width " << w << (resolved ? ", resolved" : ""));
            width = w;
            frames(2);
            EXPECT_TRUE(shows(save));
            for (std::string_view label : {save, std::string_view("All Theirs"), std::string_view("All Ours")})
                EXPECT_TRUE(whole(label)) << label;
        }
        width = 1400;
        frames(2);
        EXPECT_TRUE(shows("All Theirs") && shows("All Ours"));
    }
}

// At the smallest window (800 pixels wide: the resolver gets 599 beside the
// sidebar, or 549 with a wider one) the commands that do not fit beside the
// name and the count take a second row of the header: Undo, Previous and
// Next, All Ours and All Theirs stay, with the save button, and the panes
// start below that row.
TEST_F(Screen, ANarrowHeaderGivesItsCommandsASecondRow) {
    Merge_View& v = open({kThree}, "f.txt");
    ASSERT_NE(v.doc, nullptr);
    // One conflict taken, so that Undo is enabled and shows its tooltip.
    frame();
    click_text("Ours", 0);
    ASSERT_EQ(v.doc->regions[1].resolution, Resolution::Ours);
    for (f32 w : {599.0f, 549.0f}) {
        SCOPED_TRACE(testing::Message() << "width " << w);
        width = w;
        frames(2);
        for (std::string_view s : {"f.txt", "2 of 3 conflicts unresolved", "Save with Markers", "All Ours",
                                   "All Theirs"})
            EXPECT_TRUE(shows(s)) << s;
        auto ours = texts("All Ours");
        ASSERT_EQ(ours.size(), 1u);
        const f32 row_y = ours[0]->origin.y + 8;
        EXPECT_GT(row_y, 52) << "below the first row";
        auto panes = texts("OURS");
        ASSERT_EQ(panes.size(), 1u);
        EXPECT_GT(panes[0]->origin.y, row_y + 8) << "the panes start below the header";
        // The stepping buttons are there: the pointer finds their tooltips
        // along the row.
        std::vector<std::string> tips;
        for (f32 x = 0; x < w; x += 10) {
            move(x, row_y);
            if (!tooltip.empty() && (tips.empty() || tips.back() != tooltip)) tips.push_back(tooltip);
        }
        for (std::string_view tip : {"Undo", "Previous conflict", "Next conflict"})
            EXPECT_TRUE(std::any_of(tips.begin(), tips.end(), [&](const std::string& t) { return t.starts_with(tip); }))
                << tip;
    }
}

// The conflict count is information, not decoration: in either palette its
// words read on the header band, open or all resolved.
TEST_F(Screen, ConflictCountReadsOnTheHeaderInBothPalettes) {
    Merge_View& v = open({kThree}, "f.txt");
    ASSERT_NE(v.doc, nullptr);
    const u8 fonts[] = {app.theme.font_small, app.theme.font_caption};
    for (bool dark : {false, true}) {
        app.theme = theme_palette(dark);
        app.theme.font_small = fonts[0];
        app.theme.font_caption = fonts[1];
        for (bool resolved : {false, true}) {
            if (resolved) doc_resolve_all(v.doc, Resolution::Ours);
            frames(2);
            std::string_view count = resolved ? "All 3 conflicts resolved" : "3 of 3 conflicts unresolved";
            auto found = texts(count);
            ASSERT_EQ(found.size(), 1u) << count;
            EXPECT_GE(contrast_ratio(found[0]->colour, app.theme.panel), kLegibleContrast)
                << count << (dark ? " on the dark band" : " on the light band");
            if (resolved) merge_undo_redo(app, false);
        }
    }
}

TEST_F(Screen, NextVisitsOpenConflictsAndPreviousVisitsEveryConflict) {
    Merge_View& v = open({kThree}, "f.txt");
    ASSERT_NE(v.doc, nullptr);
    EXPECT_EQ(v.current, 1);
    doc_resolve(v.doc, 3, Resolution::Ours);

    next_conflict(app);
    EXPECT_EQ(v.current, 5) << "the resolved conflict is skipped";
    next_conflict(app);
    EXPECT_EQ(v.current, 1) << "wraps";
    prev_conflict(app);
    EXPECT_EQ(v.current, 5) << "wraps backwards";
    prev_conflict(app);
    EXPECT_EQ(v.current, 3) << "previous visits a resolved conflict too";

    doc_resolve_all(v.doc, Resolution::Theirs);
    v.current = 5;
    next_conflict(app);
    EXPECT_EQ(v.current, 1) << "with nothing open, the first conflict";

    // The result editor is brought to the current conflict, caret on it.
    Widget_State* st = state(app.ui, widget_id(app.ui, kMergeResultId));
    EXPECT_EQ(st->caret(), v.doc->regions[1].output_start);
    EXPECT_EQ(st->anchor(), st->caret());
}

TEST_F(Screen, DocumentWithoutConflictsShowsZeroAndStaysPut) {
    Merge_View& v = open({kThree}, "f.txt");
    ASSERT_NE(v.doc, nullptr);
    // A clean document in the same view: nothing to step to, nothing to count.
    Merge_Doc* clean = doc_create("f.txt", "a\n", "a\n", "b\n");
    ASSERT_NE(clean, nullptr);
    doc_destroy(v.doc);
    v.doc = clean;
    v.suggestions.assign(clean->regions.size(), Ai_Suggestion{});
    v.current = -1;
    frame();
    EXPECT_TRUE(shows("All 0 conflicts resolved"));
    EXPECT_TRUE(shows("Save & Mark Resolved"));
    next_conflict(app);
    EXPECT_EQ(v.current, -1);
    prev_conflict(app);
    EXPECT_EQ(v.current, -1);
    // No progress strip: nothing is drawn along the header's bottom 3 pixels
    // but the border line.
    for (const Command& c : app.ui.main_list.commands) {
        if (c.kind == Command_Kind::Fill_Rect) {
            EXPECT_FALSE(c.rect.y == 52 - 3 && c.rect.h == 3);
        }
    }
}

TEST_F(Screen, ChipsBarsUndoAndRedo) {
    Merge_View& v = open({kThree}, "f.txt");
    ASSERT_NE(v.doc, nullptr);
    frame();
    click_text("Ours", 0);
    EXPECT_EQ(v.doc->regions[1].resolution, Resolution::Ours);
    EXPECT_EQ(v.current, 3) << "on to the next open conflict";
    frame();
    // Region 1 now has a bar (Reset, Ours, Theirs, Both) before the open blocks.
    EXPECT_TRUE(shows("Reset"));
    click_text("Theirs", 1);
    EXPECT_EQ(v.doc->regions[3].resolution, Resolution::Theirs);
    frame();
    click_text("Both", 2);
    EXPECT_EQ(v.doc->regions[5].resolution, Resolution::Ours_Theirs);
    EXPECT_EQ(v.current, 1) << "the last open one leads to the first conflict";
    frame();
    EXPECT_EQ(output_of(v.doc), three_with("B1o", "H2t", "N3o\nN3t"));
    EXPECT_TRUE(shows("All 3 conflicts resolved"));
    EXPECT_TRUE(shows("Save & Mark Resolved"));
    EXPECT_TRUE(texts(kHint).empty());

    // Reset brings back the open block with its hint; a bar chip changes it.
    click_text("Reset", 1);
    EXPECT_EQ(v.doc->regions[3].resolution, Resolution::Unresolved);
    EXPECT_EQ(v.current, 3);
    frame();
    EXPECT_EQ(texts(kHint).size(), 1u);
    EXPECT_TRUE(shows("1 of 3 conflicts unresolved"));
    click_text("Theirs", 0);  // region 1's bar
    EXPECT_EQ(v.doc->regions[1].resolution, Resolution::Theirs);

    merge_undo(app);
    EXPECT_EQ(v.doc->regions[1].resolution, Resolution::Ours);
    merge_undo(app);
    EXPECT_EQ(v.doc->regions[3].resolution, Resolution::Theirs);
    merge_redo(app);
    EXPECT_EQ(v.doc->regions[3].resolution, Resolution::Unresolved);
    while (v.doc->undo_position > 0) merge_undo(app);
    i64 changes = v.doc->change_counter;
    merge_undo(app);
    EXPECT_EQ(v.doc->change_counter, changes) << "nothing left to undo";
    for (i64 k : {1, 3, 5}) EXPECT_EQ(v.doc->regions[usize(k)].resolution, Resolution::Unresolved);
    frame();
    EXPECT_EQ(texts(kHint).size(), 3u);
}

TEST_F(Screen, GuardedSaveStagesTheFileAndLeavesTheIndexClean) {
    Merge_View& v = open({kThree}, "f.txt");
    ASSERT_NE(v.doc, nullptr);
    EXPECT_FALSE(save_resolved(app));
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"3 conflicts still unresolved"});
    frame();
    click_text("All Theirs");
    EXPECT_EQ(output_of(v.doc), kThree.theirs);
    frame();
    click_text("Save & Mark Resolved");
    settle(tab);
    EXPECT_EQ(tab->merge, nullptr) << "the resolved file's resolver closes";
    EXPECT_EQ(tab->view, View_Mode::Local_Changes);
    EXPECT_EQ(git("ls-files -u"), "");
    EXPECT_EQ(git("diff --name-only"), "") << "the work tree equals the index";
    EXPECT_EQ(git("status --porcelain -- f.txt"), "M  f.txt\n");
    EXPECT_EQ(testkit::read_file(repo.path() + "/f.txt"), *kThree.theirs);
}

TEST_F(Screen, ExternalToolSessionOnTheFileHidesTheEditingCommands) {
    const Sides g{"g.txt", "x\n", "ours\n", "theirs\n"};
    Merge_View& v = open({kThree, g}, "f.txt");
    ASSERT_NE(v.doc, nullptr);
    app.ws.data.merge_tool = "git";
    doc_resolve_all(v.doc, Resolution::Ours);
    // A session of this tab for this file, as the tool's start leaves it.
    tab->ext_merge.running = true;
    tab->ext_merge.path = "f.txt";
    frame();
    EXPECT_TRUE(shows("f.txt"));
    for (std::string_view s : {"All 3 conflicts resolved", "Save & Mark Resolved", "All Ours", "Open in merge tool",
                               "OURS", "Conflict"})
        EXPECT_FALSE(shows(s)) << s;
    // "Open in" is not shown, so it takes no room from the subtitle at a
    // width where it otherwise would.
    width = 1000;
    frames(2);
    EXPECT_TRUE(shows("File 1 of 2"));
    i64 changes = v.doc->change_counter;
    merge_undo(app);
    EXPECT_EQ(v.doc->change_counter, changes) << "undo waits for the tool";
    EXPECT_FALSE(save_resolved(app));
    EXPECT_TRUE(toast_texts().empty());

    // For another file the commands stay, but the tool cannot be opened twice.
    tab->ext_merge.path = "other.txt";
    width = 1100;  // room for "Open in" beside a save button sized to its label
    frame();
    EXPECT_TRUE(shows("Save & Mark Resolved"));
    EXPECT_TRUE(shows("Open in merge tool"));
    merge_undo(app);
    EXPECT_NE(v.doc->change_counter, changes);
    tab->ext_merge.running = false;
}

TEST_F(Screen, BackAsksBeforeDroppingEdits) {
    Merge_View& v = open({kThree}, "f.txt");
    ASSERT_NE(v.doc, nullptr);
    frame();
    click_text("Ours", 0);
    frame();
    click(12 + 16, 9 + 17);  // the back button
    ASSERT_EQ(tab->merge, &v) << "unsaved edits keep the resolver open";
    frame();
    EXPECT_TRUE(shows("Discard your unsaved changes to f.txt?"));
    click_text("Cancel");
    EXPECT_EQ(v.confirm, Merge_Confirm::None);
    frame();
    click(12 + 16, 9 + 17);
    frame();
    click_text("Discard changes");
    EXPECT_EQ(tab->merge, nullptr);
    EXPECT_EQ(tab->view, View_Mode::Local_Changes);
    EXPECT_NE(testkit::read_file(repo.path() + "/f.txt").find("<<<<<<<"), std::string::npos) << "nothing was written";

    // Edits undone back to the loaded state, or redone and undone, leave
    // nothing to ask about.
    Merge_View& w = load(tab, "f.txt");
    frame();
    click_text("Ours", 0);
    frame();
    click_text("Theirs", 1);
    EXPECT_EQ(w.doc->regions[3].resolution, Resolution::Theirs);
    merge_undo(app);
    merge_redo(app);
    merge_undo(app);
    merge_undo(app);
    frame();
    click(12 + 16, 9 + 17);
    EXPECT_EQ(tab->merge, nullptr) << "closed without a question";
    (void)w;
}

// Closing the tab of a resolver with unsaved edits asks the same question;
// Cancel keeps the tab and the edits, Discard closes the tab.
TEST_F(Screen, ClosingTheTabAsksBeforeDroppingEdits) {
    make_conflict(repo, {kThree});
    app.ws.arena = arena_new();
    app.ws.loaded = true;  // no folder: recorded in memory, never written
    app.ws.data.selected_project = -1;
    app.project = -1;
    testkit::Git_Repo other;
    other.commit_file("x.txt", "x\n", "x");
    tab_open(app, repo.path(), true);
    Tab* t = app.tab;
    tab_open(app, other.path(), true);
    ASSERT_TRUE(harness::pump_until_opened(app));
    ASSERT_EQ(app.tabs.size(), 2u);
    refresh(t);
    Merge_View& v = load(t, "f.txt");
    ASSERT_NE(v.doc, nullptr);
    tab_activate(app, 0);
    frame();
    click_text("Ours", 0);
    tab_activate(app, 1);  // the edits are in a tab in the background

    tab_close(app, 0);
    ASSERT_EQ(app.tabs.size(), 2u) << "still open";
    EXPECT_EQ(app.tab, t) << "the tab with the question is shown";
    frame();
    EXPECT_TRUE(shows("Discard your unsaved changes to f.txt?"));
    click_text("Cancel");
    EXPECT_EQ(app.tabs.size(), 2u);
    EXPECT_EQ(t->merge, &v);
    EXPECT_EQ(v.doc->regions[1].resolution, Resolution::Ours) << "the edits stay";

    tab_close(app, 0);
    frame();
    click_text("Discard changes");
    ASSERT_EQ(app.tabs.size(), 1u) << "the tab closed";
    EXPECT_EQ(app.tabs[0]->path, other.path());
    EXPECT_NE(testkit::read_file(repo.path() + "/f.txt").find("<<<<<<<"), std::string::npos) << "nothing was written";
    while (!app.tabs.empty()) tab_close(app, 0);
}

}  // namespace
}  // namespace brenvik::resolver_test
