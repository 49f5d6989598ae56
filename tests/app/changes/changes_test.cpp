// The UNSTAGED and STAGED lists against real repositories: selecting and
// picking with the mouse and the arrow keys, staging and unstaging files and
// picks (checked with plain git), where the selection goes after a move or a
// refresh, and the hunk and line actions of the diff pane.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/keys/keymap.h"
#include "changes_fixture.h"
#include "core/format.h"
#include "core/utf8.h"

namespace brenvik::changes_test {
namespace {

using testkit::Git_Repo;
using Picks = std::unordered_set<std::string>;

class Changes : public Changes_Fixture {
protected:
    // Five committed files, all modified: the UNSTAGED list is a .. e.
    Tab* five_modified(Git_Repo& repo) {
        for (char c = 'a'; c <= 'e'; ++c) repo.write(std::string(1, c) + ".txt", "1\n");
        repo.commit("five");
        for (char c = 'a'; c <= 'e'; ++c) repo.write(std::string(1, c) + ".txt", "2\n");
        return open(repo);
    }
    std::string staged_names(const Git_Repo& repo) { return repo.git("diff --cached --name-only"); }
};

TEST_F(Changes, MouseSelectsPicksRangesAndToggles) {
    Git_Repo repo;
    Tab* tab = five_modified(repo);
    Changes_View& v = tab->changes;
    EXPECT_EQ(v.selected_path, "a.txt") << "the first unstaged file is selected at start";
    frame();

    click(kRowX, unstaged_row_y(3));
    EXPECT_EQ(v.selected_path, "d.txt");
    EXPECT_FALSE(v.selected_staged);
    EXPECT_EQ(tab->focus_zone, kFocusUnstaged);

    // Shift from the anchor to a row above it: both ends and all between;
    // the clicked row is selected and the anchor stays.
    click(kRowX, unstaged_row_y(1), kModShift);
    EXPECT_EQ(v.picks, (Picks{"b.txt", "c.txt", "d.txt"}));
    EXPECT_EQ(v.selected_path, "b.txt");
    EXPECT_EQ(v.pick_anchor, "d.txt");
    frame();
    EXPECT_TRUE(shows("Stage 3 files"));

    // A plain press on a picked row selects it only on release.
    app.ui.mouse = Point{kRowX, unstaged_row_y(2)};
    app.ui.mouse_down[0] = app.ui.mouse_pressed[0] = true;
    app.ui.click_count = 1;
    frame();
    EXPECT_TRUE(v.press_pending);
    EXPECT_EQ(v.picks.size(), 3u);
    app.ui.mouse_down[0] = false;
    app.ui.mouse_released[0] = true;
    frame();
    EXPECT_EQ(v.selected_path, "c.txt");
    EXPECT_TRUE(v.picks.empty());

    // Ctrl on the selected row with nothing picked changes nothing; on
    // another row both become picks.
    click(kRowX, unstaged_row_y(2), kModCtrl);
    EXPECT_EQ(v.selected_path, "c.txt");
    EXPECT_TRUE(v.picks.empty());
    click(kRowX, unstaged_row_y(4), kModCtrl);
    EXPECT_EQ(v.picks, (Picks{"c.txt", "e.txt"}));
    EXPECT_EQ(v.selected_path, "e.txt");
    EXPECT_EQ(v.pick_anchor, "e.txt");
    frame();
    EXPECT_TRUE(shows("Stage 2 files"));

    // Unpicking down to one pick leaves a plain selection of it.
    click(kRowX, unstaged_row_y(4), kModCtrl);
    EXPECT_TRUE(v.picks.empty());
    EXPECT_EQ(v.selected_path, "c.txt");

    // Unpicking the selected one of three: the nearest pick (a tie goes to
    // the upper row) becomes the selection and the anchor.
    click(kRowX, unstaged_row_y(0), kModCtrl);
    click(kRowX, unstaged_row_y(1), kModCtrl);
    EXPECT_EQ(v.picks, (Picks{"a.txt", "b.txt", "c.txt"}));
    click(kRowX, unstaged_row_y(1), kModCtrl);
    EXPECT_EQ(v.picks, (Picks{"a.txt", "c.txt"}));
    EXPECT_EQ(v.selected_path, "a.txt");
    EXPECT_EQ(v.pick_anchor, "a.txt");
}

TEST_F(Changes, ArrowKeysMoveAndExtendOnlyInTheFocusedList) {
    Git_Repo repo;
    for (char c : {'a', 'b', 'c', 'd', 'e', 's'}) repo.write(std::string(1, c) + ".txt", "1\n");
    repo.commit("six");
    for (char c : {'a', 'b', 'c', 'd', 'e', 's'}) repo.write(std::string(1, c) + ".txt", "2\n");
    repo.git("add s.txt");
    Tab* tab = open(repo);
    Changes_View& v = tab->changes;
    frame();
    click(kRowX, unstaged_row_y(0));
    key(Key::Down);
    EXPECT_EQ(v.selected_path, "b.txt");
    key(Key::Down, kModShift);
    EXPECT_EQ(v.picks, (Picks{"b.txt", "c.txt"}));
    EXPECT_EQ(v.selected_path, "c.txt");
    key(Key::Up);
    EXPECT_EQ(v.selected_path, "b.txt");
    EXPECT_TRUE(v.picks.empty());
    key(Key::Up);
    key(Key::Up);
    EXPECT_EQ(v.selected_path, "a.txt") << "clamped at the top";

    // The STAGED list holds no selected row: any arrow goes to its first.
    tab->focus_zone = kFocusStaged;
    key(Key::Up);
    EXPECT_EQ(v.selected_path, "s.txt");
    EXPECT_TRUE(v.selected_staged);

    // A text field with the keyboard focus keeps the keys from the lists.
    tab->focus_zone = kFocusUnstaged;
    app.ui.focus = 12345;
    app.ui.keys.push_back(Key_Event{Key::Down, 0, 0});
    begin_frame(app.ui, kWidth, kHeight);
    draw_changes(app, Rect{0, 0, kWidth, kHeight});
    EXPECT_EQ(app.ui.keys.size(), 1u);
    end_frame(app.ui);
    EXPECT_EQ(v.selected_path, "s.txt");
}

TEST_F(Changes, StagingTheSelectionMovesItToItsNeighbour) {
    Git_Repo repo;
    for (char c : {'a', 'b', 'c'}) repo.write(std::string(1, c) + ".txt", "1\n");
    repo.commit("three");
    for (char c : {'a', 'b', 'c'}) repo.write(std::string(1, c) + ".txt", "2\n");
    Tab* tab = open(repo);
    Changes_View& v = tab->changes;
    frame();

    struct Step {
        int row;               // the row whose Stage button is clicked
        const char* selected;  // then selected
        const char* staged;    // git's staged names
        u8 zone;
    } steps[] = {
        {1, "c.txt", "b.txt\n", kFocusUnstaged},                // the one below
        {1, "a.txt", "b.txt\nc.txt\n", kFocusUnstaged},         // the last: the one above
        {0, "a.txt", "a.txt\nb.txt\nc.txt\n", kFocusStaged},    // the only one: focus moves over
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.selected);
        move(kRowX, unstaged_row_y(s.row));
        click(kRowIconX, unstaged_row_y(s.row));
        EXPECT_EQ(v.selected_path, s.selected);
        EXPECT_EQ(tab->focus_zone, s.zone);
        settle();
        frame();
        EXPECT_EQ(staged_names(repo), s.staged);
    }
    // The last file followed itself into the STAGED list.
    EXPECT_EQ(v.selected_path, "a.txt");
    EXPECT_TRUE(v.selected_staged);
    EXPECT_TRUE(shows("Working tree clean"));
}

TEST_F(Changes, EachListMovesOnlyItsOwnSideOfAFile) {
    Git_Repo repo;
    repo.commit_file("a.txt", "1\n", "a");
    repo.write("a.txt", "2\n");
    repo.git("add a.txt");
    repo.write("a.txt", "3\n");
    Tab* tab = open(repo);
    frame();

    // Unstaging from STAGED keeps the work tree's change.
    click(kRowX, staged_row_y(0));
    EXPECT_TRUE(tab->changes.selected_staged);
    click(kRowIconX, staged_row_y(0));
    settle();
    EXPECT_EQ(staged_names(repo), "");
    EXPECT_EQ(repo.read("a.txt"), "3\n");

    // Staging from UNSTAGED takes the work tree's content.
    frame();
    click(kRowX, unstaged_row_y(0));
    click(kRowIconX, unstaged_row_y(0));
    settle();
    EXPECT_EQ(repo.git("show :a.txt"), "3\n");
}

TEST_F(Changes, StageAllUnstageAllAndThePickedButton) {
    Git_Repo repo;
    Tab* tab = five_modified(repo);
    Changes_View& v = tab->changes;
    frame();
    click(kRowX, unstaged_row_y(0));
    click(kRowX, unstaged_row_y(2), kModCtrl);
    frame();
    click_text("Stage 2 files");
    EXPECT_EQ(v.selected_path, "d.txt") << "the first unpicked entry after the last pick";
    settle();
    EXPECT_EQ(staged_names(repo), "a.txt\nc.txt\n");

    frame();
    click_text("Unstage all");
    settle();
    EXPECT_EQ(staged_names(repo), "");
    frame();
    click_text("Stage all");
    settle();
    EXPECT_EQ(staged_names(repo), "a.txt\nb.txt\nc.txt\nd.txt\ne.txt\n");
    frame();
    EXPECT_TRUE(shows("Working tree clean"));

    // A double click moves the row it lands on.
    click(kRowX, staged_row_y(0));
    click(kRowX, staged_row_y(0), 0, 2);
    settle();
    EXPECT_EQ(staged_names(repo), "b.txt\nc.txt\nd.txt\ne.txt\n");
}

// The two presses of a double click must land on one file: a file changed
// in a terminal between them slides another one under the pointer, and the
// second press stages nothing. Two presses on that file do.
TEST_F(Changes, ADoubleClickOnTwoFilesStagesNothing) {
    Git_Repo repo;
    for (std::string_view f : {"a.txt", "b.txt", "d.txt"}) repo.write(f, "1\n");
    repo.commit("three");
    repo.write("b.txt", "2\n");
    repo.write("d.txt", "2\n");
    Tab* tab = open(repo);
    frame();

    click(kRowX, unstaged_row_y(1));
    EXPECT_EQ(tab->changes.selected_path, "d.txt");
    repo.write("a.txt", "2\n");
    refresh();
    frame();
    click(kRowX, unstaged_row_y(1), 0, 2);
    EXPECT_EQ(tab->changes.selected_path, "b.txt") << "b.txt slid under the pointer";
    settle();
    EXPECT_EQ(staged_names(repo), "");

    click(kRowX, unstaged_row_y(1), 0, 2);
    settle();
    EXPECT_EQ(staged_names(repo), "b.txt\n");
}

// A dependency folder of a hundred thousand new files: "Stage all" stages
// every one of them and "Unstage all" takes them all back, however long the
// list of their paths is.
TEST_F(Changes, StageAllAndUnstageAllTakeAHundredThousandFiles) {
    Git_Repo repo;
    repo.commit_file("README", "r\n", "base");
    constexpr int kFolders = 100, kEach = 1000;
    for (int d = 0; d < kFolders; ++d) {
        const std::string dir = repo.join(format("node_modules/pkg%03d", d));
        std::filesystem::create_directories(dir);
        for (int i = 0; i < kEach; ++i) {
            int fd = ::open(format("%s/file%03d.js", dir, i).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    auto count = [&](const std::string& args) {
        std::string out = repo.git(args);
        return std::count(out.begin(), out.end(), '\n');
    };
    Tab* tab = open(repo);
    ASSERT_EQ(tab->snapshot->entries.size(), usize(kFolders * kEach));
    frame();
    click_text("Stage all");
    settle();
    EXPECT_EQ(toast_texts(), std::vector<std::string>{});
    EXPECT_EQ(count("diff --cached --name-only"), kFolders * kEach);

    frame();
    click_text("Unstage all");
    settle();
    EXPECT_EQ(toast_texts(), std::vector<std::string>{});
    EXPECT_EQ(count("diff --cached --name-only"), 0);
    EXPECT_EQ(count("ls-files --others --exclude-standard"), kFolders * kEach);
}

TEST_F(Changes, TheKeysScrollTheSelectionIntoView) {
    Git_Repo repo;
    for (int i = 0; i < 30; ++i) repo.write("f" + std::to_string(100 + i) + ".txt", "1\n");
    repo.commit("thirty");
    for (int i = 0; i < 30; ++i) repo.write("f" + std::to_string(100 + i) + ".txt", "2\n");
    Tab* tab = open(repo);
    frame();
    click(kRowX, unstaged_row_y(0));
    for (int i = 0; i < 15; ++i) key(Key::Down);
    EXPECT_EQ(tab->changes.selected_path, "f115.txt");
    push_id(app.ui, u64(tab->id));
    u64 list = widget_id(app.ui, "unstaged-list");
    pop_id(app.ui);
    const f32 visible = (kStagedTop - 1) - 32;
    EXPECT_FLOAT_EQ(state(app.ui, list)->target(), 16 * 27 - visible) << "row 15 ends at the bottom";
    for (int i = 0; i < 15; ++i) key(Key::Up);
    EXPECT_FLOAT_EQ(state(app.ui, list)->target(), 0);
}

TEST_F(Changes, UnstagingGivesBackTheWholeRenameOrUntracksInANewRepository) {
    struct Case {
        const char* what;
        bool born;
        std::vector<std::string> status;  // git status --porcelain afterwards
    } cases[] = {
        {"a staged rename", true, {" D old.txt", "?? new.txt"}},
        {"a file in a repository without commits", false, {"?? new.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Git_Repo repo;
        if (c.born) {
            repo.commit_file("old.txt", "same content\n", "old");
            repo.git("mv old.txt new.txt");
        } else {
            repo.write("new.txt", "x\n");
            repo.git("add new.txt");
        }
        Tab* tab = open(repo);
        ASSERT_EQ(tab->snapshot->unborn, !c.born);
        EXPECT_EQ(tab->changes.selected_path, "new.txt");
        EXPECT_TRUE(tab->changes.selected_staged);
        _move_picked(app);
        settle();
        EXPECT_EQ(lines_of(repo.git("status --porcelain")), c.status);
        close_tab(tab);
    }
}

TEST_F(Changes, AVanishedSelectionGivesWayToTheFirstUnstagedThenTheFirstStagedFile) {
    Git_Repo repo;
    for (char c : {'a', 'b', 's'}) repo.write(std::string(1, c) + ".txt", "1\n");
    repo.commit("files");
    repo.write("s.txt", "2\n");
    repo.git("add s.txt");
    repo.write("a.txt", "2\n");
    repo.write("b.txt", "2\n");
    Tab* tab = open(repo);
    Changes_View& v = tab->changes;
    frame();
    click(kRowX, unstaged_row_y(1));
    settle();
    EXPECT_EQ(v.selected_path, "b.txt");

    repo.git("checkout -- b.txt");
    refresh();
    EXPECT_EQ(v.selected_path, "a.txt");
    EXPECT_FALSE(v.selected_staged);
    EXPECT_EQ(diff_slot(*tab, Diff_Target::Changes).doc->request.path, "a.txt");

    repo.git("checkout -- a.txt");
    refresh();
    EXPECT_EQ(v.selected_path, "s.txt");
    EXPECT_TRUE(v.selected_staged);
    EXPECT_EQ(diff_slot(*tab, Diff_Target::Changes).doc->request.source, Diff_Source::Staged);
}

// The diff pane sits right of the 360-pixel left pane; a one-file document
// has a 34-pixel header bar (in place of a file row) and 20-pixel rows: the
// hunk header, then its lines.
constexpr f32 kDiffX = 700;
f32 diff_row_y(int row) { return 34 + 20 * f32(row) + 10; }

// What a submodule's change holds is the commit checked out in it, which a
// patch to the work tree cannot take back: its hunk offers staging but no
// Discard, so nothing asks "This cannot be undone" only to refuse.
TEST_F(Changes, ASubmodulesHunkOffersNoDiscard) {
    Git_Repo sub, repo;
    const std::string first = sub.commit_file("s.txt", "1\n", "one");
    sub.commit_file("s.txt", "2\n", "two");
    repo.commit_file("a.txt", "a\n", "a");
    repo.git("-c protocol.file.allow=always submodule add -q " + testkit::shq(sub.path()) + " sub");
    repo.git("commit -q -m sub");
    testkit::sh_ok("git checkout -q " + testkit::shq(std::string(trim(first))), repo.join("sub"));
    Tab* tab = open(repo);
    ASSERT_EQ(tab->changes.selected_path, "sub");
    Diff_Slot& slot = diff_slot(*tab, Diff_Target::Changes);
    ASSERT_TRUE(harness::pump_until([&] { return slot.doc && slot.doc->request.path == "sub"; }));
    frame();
    EXPECT_TRUE(harness::find_shown(app.ui, "Stage hunk"));
    EXPECT_FALSE(harness::find_shown(app.ui, "Discard"));
    // Lines picked in it (below its file row and hunk header) offer no
    // Discard either.
    click(kDiffX, diff_row_y(2));
    ASSERT_EQ(slot.anchor, 2);
    frame();
    EXPECT_TRUE(harness::find_shown(app.ui, "Stage lines"));
    EXPECT_FALSE(harness::find_shown(app.ui, "Discard lines"));
    EXPECT_EQ(dialog_current().kind, Dialog_Kind::None);
}

TEST_F(Changes, HunkAndLineActionsApplyPatches) {
    Git_Repo repo;
    std::string text;
    for (int i = 1; i <= 20; ++i) text += "line " + std::to_string(i) + "\n";
    repo.commit_file("f.txt", text, "twenty lines");
    std::string changed = text;
    changed.replace(changed.find("line 2\n"), 7, "line two\n");
    changed.replace(changed.find("line 19\n"), 8, "line nineteen\n");
    repo.write("f.txt", changed);
    Tab* tab = open(repo);
    Diff_Slot& slot = diff_slot(*tab, Diff_Target::Changes);
    ASSERT_EQ(tab->changes.selected_path, "f.txt");
    frame();

    // Stage the first of two hunks.
    click_text("Stage hunk");
    settle();
    EXPECT_EQ(repo.git("diff --cached --numstat"), "1\t1\tf.txt\n");
    EXPECT_NE(repo.git("show :f.txt").find("line two\n"), std::string::npos);
    EXPECT_EQ(repo.git("show :f.txt").find("line nineteen"), std::string::npos);

    // A selection of context lines only applies nothing and stays.
    frame();
    click(kDiffX, diff_row_y(2));
    ASSERT_EQ(slot.anchor, 2);
    frame();
    click_text("Stage lines");
    EXPECT_EQ(pending_writes(), 0);
    EXPECT_EQ(slot.anchor, 2);

    // The other hunk is discarded from the work tree once the question is
    // confirmed; the file is then only staged, and the selection follows it
    // into STAGED.
    slot.anchor = slot.caret = -1;
    frame();
    click_text("Discard");
    EXPECT_EQ(dialog_current().kind, Dialog_Kind::Discard);
    frame();
    EXPECT_TRUE(harness::find_shown(app.ui, "Discard this hunk of f.txt? This cannot be undone."));
    EXPECT_EQ(pending_writes(), 0);
    EXPECT_NE(repo.read("f.txt").find("line nineteen"), std::string::npos);
    key(Key::Enter);
    settle();
    EXPECT_EQ(repo.read("f.txt").find("line nineteen"), std::string::npos);
    EXPECT_NE(repo.read("f.txt").find("line two"), std::string::npos);
    EXPECT_TRUE(tab->changes.selected_staged);
    ASSERT_EQ(slot.doc->request.source, Diff_Source::Staged);

    frame();
    click_text("Unstage hunk");
    settle();
    EXPECT_EQ(repo.git("diff --cached --name-only"), "");
    EXPECT_NE(repo.read("f.txt").find("line two"), std::string::npos);
}

TEST_F(Changes, DiscardingLinesOfAnUntrackedFileEditsTheWorkTree) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "a");
    repo.write("new.txt", "keep\ndrop\nkeep too\n");
    Tab* tab = open(repo);
    Diff_Slot& slot = diff_slot(*tab, Diff_Target::Changes);
    ASSERT_EQ(slot.doc->request.source, Diff_Source::Untracked);
    frame();
    click(kDiffX, diff_row_y(2));  // "drop"
    frame();
    click_text("Discard lines");
    EXPECT_EQ(slot.anchor, -1);
    settle();
    EXPECT_EQ(repo.read("new.txt"), "keep\nkeep too\n") << ::testing::PrintToString(toast_texts());
}


// A path longer than the view would keep is kept whole: the Discard key and
// the entry menu discard that file, not the folder of tracked files that its
// first 1024 bytes name.
TEST_F(Changes, ALongPathIsDiscardedWhole) {
    std::string folder;  // 4 × (255 + 1) = 1024 bytes
    for (char c : {'a', 'b', 'c', 'd'}) folder += std::string(255, c) + "/";
    Git_Repo repo;
    repo.commit_file(folder + "t.txt", "t\n", "base");
    repo.write(folder + "t.txt", "mine\n");
    const std::string first = folder + std::string(22, 'u'), second = folder + std::string(22, 'v');
    repo.write(first, "x\n");
    repo.write(second, "x\n");
    open(repo);
    frame();
    click(kRowX, unstaged_row_y(1));
    settle();
    action_run(app, Action::Discard);
    frame();
    key(Key::Enter);
    settle();
    EXPECT_FALSE(testkit::file_exists(repo.join(first)));

    frame();
    click(kRowX, unstaged_row_y(1), 0, 1, 1);  // the entry menu of the other one
    const Command* item = harness::find_shown(app.ui, "Discard changes…");
    ASSERT_NE(item, nullptr);
    click(item->origin.x + 4, item->origin.y + 8);
    frame();
    key(Key::Enter);
    settle();
    EXPECT_FALSE(testkit::file_exists(repo.join(second)));
    EXPECT_EQ(repo.read(folder + "t.txt"), "mine\n") << "the tracked file's edits stay";
}

// Twenty lines with lines 2 and 19 changed: two hunks, the first with
// rows 0 hunk, 1 "line 1", 2 "-line 2", 3 "+line two".
std::string twenty(const std::string& two, const std::string& nineteen) {
    std::string text;
    for (int i = 1; i <= 20; ++i)
        text += (i == 2 ? two : i == 19 ? nineteen : "line " + std::to_string(i)) + "\n";
    return text;
}

// Leaves a file as one written a while ago, so its stamp can be trusted.
void age(const Git_Repo& repo, const std::string& rel) {
    testkit::sh_ok("touch -d '-1 minute' " + testkit::shq(repo.join(rel)));
}

TEST_F(Changes, ARefreshKeepsWhatAClickOnTheDiffActsOn) {
    Git_Repo repo;
    repo.commit_file("f.txt", twenty("line 2", "line 19"), "twenty lines");
    repo.write("f.txt", twenty("line two", "line nineteen"));
    Tab* tab = open(repo);
    Diff_Slot& slot = diff_slot(*tab, Diff_Target::Changes);
    frame();
    click(kDiffX, diff_row_y(2));
    click(kDiffX, diff_row_y(3), kModShift);
    ASSERT_EQ(slot.anchor, 2);
    ASSERT_EQ(slot.caret, 3);

    // An unrelated refresh, and a write of the same bytes, keep the document
    // and its selection.
    const Diff_Doc* before = slot.doc.get();
    repo.write("other.txt", "x\n");
    refresh();
    repo.write("f.txt", twenty("line two", "line nineteen"));
    refresh();
    EXPECT_EQ(slot.doc.get(), before);
    EXPECT_EQ(slot.anchor, 2);
    EXPECT_EQ(slot.caret, 3);

    // A change elsewhere in the file: a new document, the same lines selected.
    repo.write("f.txt", twenty("line two", "line nineteen, again"));
    refresh();
    EXPECT_NE(slot.doc.get(), before);
    EXPECT_EQ(slot.anchor, 2);
    EXPECT_EQ(slot.caret, 3);
    frame();
    EXPECT_TRUE(shows("Stage lines"));

    // The selected lines themselves changed: the selection goes, and a click
    // made right away at the label that was there stages nothing.
    repo.write("f.txt", twenty("line 2, edited", "line nineteen, again"));
    refresh_request(app);
    ASSERT_TRUE(harness::pump_until([&] {
        return pending_writes() == 0 && !tab->refresh_in_flight && slot.doc->generation == slot.generation;
    }));
    EXPECT_EQ(slot.anchor, -1);
    frame();
    click_text("Stage hunk");
    EXPECT_EQ(pending_writes(), 0);
    script.clock += kDiffSettleSeconds;
    frame();
    click_text("Stage hunk");
    settle();
    EXPECT_EQ(repo.git("diff --cached --numstat"), "1\t1\tf.txt\n");
}

TEST_F(Changes, AnUnrelatedRefreshRunsNoDiffButAChangeOfTheSelectedFileDoes) {
    struct Case {
        const char* name;
        bool staged;   // the selected file is on the STAGED side
        bool tracked;  // else untracked
        bool huge;     // its diff is past the read budget
    };
    // Lines enough that the diff of the file passes the budget.
    std::string many;
    for (int i = 0; many.size() <= usize(kDiffBudget) + 4096; ++i) many += format("line %d of a large file\n", i);
    for (const Case& c : {Case{"modified", false, true, false}, Case{"untracked", false, false, false},
                          Case{"staged", true, true, false}, Case{"modified past the budget", false, true, true},
                          Case{"untracked past the budget", false, false, true}}) {
        SCOPED_TRACE(c.name);
        const std::string body = c.huge ? many : std::string();
        Git_Repo repo;
        repo.commit_file("base.txt", "base\n", "base");
        if (c.tracked) repo.commit_file("f.txt", "one\n", "f");
        repo.write("f.txt", "one\ntwo\n" + body);
        if (c.staged) repo.git("add f.txt");
        age(repo, "f.txt");
        Tab* tab = open(repo);
        ASSERT_EQ(tab->changes.selected_path, "f.txt");
        ASSERT_EQ(tab->changes.selected_staged, c.staged);

        // Every git run of the tab from now on is logged.
        testkit::Temp_Dir dir;
        const std::string log = dir.join("runs"), wrapper = dir.join("git-logged");
        testkit::write_file(wrapper, "#!/bin/sh\necho \"$*\" >> " + testkit::shq(log) + "\nexec git \"$@\"\n");
        testkit::sh_ok("chmod +x " + testkit::shq(wrapper));
        tab->repo.git = wrapper;
        auto diff_runs = [&] {
            std::string text = testkit::file_exists(log) ? testkit::read_file(log) : "";
            usize n = 0;
            for (usize at = 0; (at = text.find(" diff ", at)) != std::string::npos; ++at) ++n;
            return n;
        };

        repo.write("unrelated.txt", "x\n");
        refresh();
        repo.write("unrelated.txt", "y\n");
        refresh();
        EXPECT_EQ(diff_runs(), 0u);

        repo.write("f.txt", "one\ntwo\nthree\n" + body);
        if (c.staged) repo.git("add f.txt");
        refresh();
        const Diff_Doc& doc = *diff_slot(*tab, Diff_Target::Changes).doc;
        if (c.huge) {
            // An untracked file's size tells without git.
            EXPECT_EQ(diff_runs(), c.tracked ? 1u : 0u);
            EXPECT_TRUE(doc.too_large);
            EXPECT_EQ(doc.file_size, i64(body.size() + 14));
            continue;
        }
        EXPECT_EQ(diff_runs(), 1u);
        EXPECT_EQ(doc.files[0].added, c.tracked ? 2 : 3);
    }
}

TEST_F(Changes, AHugeDiffShowsANoteUntilItIsAskedForWhole) {
    std::string big;
    for (int i = 0; big.size() <= usize(kDiffBudget) + 4096; ++i) big += format("line %d of a large file\n", i);
    for (bool tracked : {false, true}) {
        SCOPED_TRACE(tracked ? "modified" : "untracked");
        Git_Repo repo;
        repo.commit_file("base.txt", "base\n", "base");
        if (tracked) repo.commit_file("big.txt", "small\n", "small");
        repo.write("big.txt", big);
        Tab* tab = open(repo);
        Diff_Slot& slot = diff_slot(*tab, Diff_Target::Changes);
        ASSERT_EQ(tab->changes.selected_path, "big.txt");
        ASSERT_TRUE(slot.doc->too_large);
        EXPECT_TRUE(slot.doc->rows.empty());
        frame();
        const std::string note =
            format("This diff is too large to show at once (the file is %.1f MiB).", f64(big.size()) / (1 << 20));
        EXPECT_TRUE(shows(note)) << note;

        click_text("Show anyway");
        settle();
        ASSERT_FALSE(slot.doc->too_large);
        ASSERT_EQ(slot.doc->files.size(), 1u);
        const i64 lines = i64(std::count(big.begin(), big.end(), '\n'));
        EXPECT_EQ(slot.doc->files[0].added, lines);
        // It stays whole while the file stays selected.
        repo.write("other.txt", "x\n");
        refresh();
        EXPECT_FALSE(slot.doc->too_large);
    }
}

TEST_F(Changes, AStagedRenameShowsAsARenameAndItsLinesUnstage) {
    Git_Repo repo;
    std::string text;
    for (int i = 1; i <= 20; ++i) text += "line " + std::to_string(i) + "\n";
    repo.commit_file("old.txt", text, "twenty lines");
    repo.git("mv old.txt new.txt");
    std::string edited = text;
    edited.replace(edited.find("line 5\n"), 7, "line five\n");
    repo.write("new.txt", edited);
    repo.git("add new.txt");
    Tab* tab = open(repo);
    ASSERT_EQ(tab->changes.selected_path, "new.txt");
    ASSERT_TRUE(tab->changes.selected_staged);
    Diff_Slot& slot = diff_slot(*tab, Diff_Target::Changes);
    ASSERT_EQ(slot.doc->files.size(), 1u);
    const Diff_File& f = slot.doc->files[0];
    EXPECT_EQ(f.status, Diff_Status::Renamed);
    EXPECT_EQ(f.old_path, "old.txt");
    EXPECT_EQ(f.added, 1);
    EXPECT_EQ(f.deleted, 1);

    // Rows: 0 the file, 1 the hunk, 2-4 context, 5 "-line 5", 6 "+line five".
    frame();
    click(kDiffX, diff_row_y(5));
    click(kDiffX, diff_row_y(6), kModShift);
    click_text("Unstage lines");
    settle();
    EXPECT_EQ(repo.git("show :new.txt"), text);
    EXPECT_EQ(repo.git("diff --cached -M --name-status"), "R100\told.txt\tnew.txt\n");
    EXPECT_EQ(repo.read("new.txt"), edited);
}

TEST_F(Changes, ShiftWheelAndAHorizontalWheelReachAChangeFarRightOfALongLine) {
    std::string line;
    for (int i = 0; i < 200; ++i) line += "word" + std::to_string(i) + " ";
    std::string changed = line;
    changed.replace(changed.find("word190"), 7, "WORD190");
    struct Case {
        const char* name;
        Mods mods;
        Wheel wheel;
    };
    for (const Case& c : {Case{"Shift+wheel", kModShift, {0, 40}}, Case{"horizontal wheel", 0, {40, 0}}}) {
        SCOPED_TRACE(c.name);
        Git_Repo repo;
        repo.commit_file("f.txt", line + "\n", "one long line");
        repo.write("f.txt", changed + "\n");
        Tab* tab = open(repo);
        ASSERT_EQ(tab->changes.selected_path, "f.txt");
        auto highlight_x = [&] {
            for (const Command& cmd : app.ui.main_list.commands)
                if (cmd.kind == Command_Kind::Fill_Round_Rect && cmd.colour.r == app.theme.added_highlight.r &&
                    cmd.colour.g == app.theme.added_highlight.g && cmd.colour.b == app.theme.added_highlight.b &&
                    cmd.colour.a == app.theme.added_highlight.a)
                    return cmd.rect.x;
            return -1.0f;
        };
        move(kDiffX, diff_row_y(2));
        const Diff_Doc& doc = *diff_slot(*tab, Diff_Target::Changes).doc;
        ASSERT_EQ(doc.rows.size(), 3u);
        ASSERT_EQ(doc.rows[2].spans.size(), 1u);
        auto in_view = [&] { return highlight_x() > 361 + 110 && highlight_x() < kWidth - 20; };
        EXPECT_FALSE(in_view()) << "the change starts out of view";
        const Command* number = text_command("1");
        ASSERT_NE(number, nullptr);
        const Point number_at = number->origin;

        app.ui.mods = c.mods;
        for (int i = 0; i < 10 && !in_view(); ++i) {
            app.ui.wheel = c.wheel;
            frame();
        }
        app.ui.mods = 0;
        EXPECT_TRUE(in_view());
        number = text_command("1");
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(number->origin.x, number_at.x) << "the gutter stays";
        EXPECT_EQ(number->origin.y, number_at.y) << "the rows stay";
    }
}

// With a file list holding the keyboard, End brings the end of a 300 KB
// line into the diff pane, Home takes it back to the start and Right moves
// it along; the list keeps its own keys and the rows stay.
TEST_F(Changes, TheKeysOfAFocusedListReachTheEndOfALongLine) {
    std::string line;
    for (int i = 0; line.size() < 300 * 1024; ++i) line += format("var f%d=function(a){return a+%d};", i, i);
    Git_Repo repo;
    repo.commit_file("f.js", "a;\n", "first");
    repo.commit_file("g.txt", "g\n", "second");
    repo.write("f.js", "a;\n" + line + "THE_END\n");
    repo.write("g.txt", "changed\n");
    Tab* tab = open(repo);
    ASSERT_EQ(tab->changes.selected_path, "f.js");
    click(kRowX, unstaged_row_y(0));
    ASSERT_EQ(tab->focus_zone, kFocusUnstaged);

    // The added line's drawn part: its first byte's x and whether its end is in the pane.
    auto drawn = [&] {
        struct Part {
            bool found = false;
            f32 start_x = 0;
            bool end_shown = false;
        } part;
        const Paint_List& list = app.ui.main_list;
        for (const Command& c : list.commands) {
            if (c.kind != Command_Kind::Text || c.origin.y < diff_row_y(2) - 10 || c.origin.y >= diff_row_y(2) + 10)
                continue;
            const std::string_view t = harness::command_text(list, c);
            const usize at = t.size() >= 20 ? line.find(t.substr(0, 20)) : std::string::npos;
            if (t.ends_with("THE_END")) {
                const f32 end_x = c.origin.x + 7 * f32(t.size());
                part.end_shown = end_x > 361 + 110 && end_x <= kWidth - 10;
                part.found = true;
            }
            if (at != std::string::npos) {
                part.found = true;
                part.start_x = c.origin.x - 7 * f32(at);
            }
        }
        return part;
    };
    frame();
    ASSERT_TRUE(drawn().found);
    EXPECT_FALSE(drawn().end_shown);
    EXPECT_EQ(drawn().start_x, 361 + 110.0f) << "at the start";

    key(Key::End);
    EXPECT_TRUE(drawn().end_shown) << "End reaches the line's end";
    EXPECT_EQ(tab->changes.selected_path, "f.js") << "the list keeps its selection";
    key(Key::Home);
    EXPECT_EQ(drawn().start_x, 361 + 110.0f) << "Home goes back to the start";
    key(Key::Right);
    EXPECT_LT(drawn().start_x, 361 + 110.0f) << "Right moves it along";
    key(Key::Down);
    EXPECT_EQ(tab->changes.selected_path, "g.txt") << "Down still moves in the list";
}

}  // namespace
}  // namespace brenvik::changes_test
