// Users' flows through the real program under a private Xvfb, driven with X
// input: a merge conflict resolved side by side, a commit made from the
// keyboard alone, a checkout from the sidebar and a history search. Checked
// through git's resulting state, the debug log and the clipboard.
#include <string>

#include <gtest/gtest.h>

#include "program.h"
#include "testkit.h"
#include "xserver.h"

namespace brenvik {
namespace {

using testkit::count_of;
using testkit::Git_Repo;
using testkit::Program;
using testkit::wait_for;
using namespace std::chrono_literals;

// Positions are those of the default 1440 by 900 window: the main pane
// starts right of the 250-pixel sidebar and its divider, below the 36-pixel
// tab bar and the 52-pixel repository header.
constexpr int kPaneX = 251, kPaneY = 88;

class Walkthrough : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(x.display().empty()); }

    // Waits for the first frame and the window that input goes to.
    void attach(Program& p) {
        ASSERT_TRUE(p.wait_log("app: frame ")) << p.log();
        wait_for([&] { return !(id_ = x_sh("xdotool search --onlyvisible --name 'brenvik$'").out).empty(); });
        while (!id_.empty() && (id_.back() == '\n' || id_.back() == ' ')) id_.pop_back();
        ASSERT_FALSE(id_.empty());
    }
    testkit::Sh_Result x_sh(const std::string& command) { return testkit::sh(x.env() + command); }
    void key(const std::string& chord) { x_sh("xdotool key --window " + id_ + " " + chord); }
    void click(int px, int py, int clicks = 1) {
        x_sh("xdotool mousemove --window " + id_ + " " + std::to_string(px) + " " + std::to_string(py) +
             " sleep 0.2 click --repeat " + std::to_string(clicks) + " --delay 80 1");
    }
    // Types `text` and waits until each of its characters reached the program.
    bool type(Program& p, const std::string& text) {
        const int before = count_of(p.log(), "app: text ");
        x_sh("xdotool type --window " + id_ + " --delay 30 " + testkit::shq(text));
        return p.wait_log("app: text ", before + int(text.size()));
    }
    // What the program put on the clipboard (it serves the selection itself).
    std::string clipboard() { return x_sh("xclip -o -selection clipboard").out; }

    testkit::Xvfb_Server x{"1600x1000x24"};
    std::string id_;
};

std::string numbered(int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\n";
    return out;
}

TEST_F(Walkthrough, ResolvesAMergeConflictSideBySideAndCommitsTheMerge) {
    // Two conflicts far apart, so that stepping to the second one scrolls.
    Git_Repo repo;
    repo.write("a.txt", "top\n" + numbered(1, 60) + "bottom\n" + numbered(61, 120));
    repo.commit("base");
    repo.git("switch -q -c feature");
    repo.commit_file("a.txt", "top theirs\n" + numbered(1, 60) + "bottom theirs\n" + numbered(61, 120), "feature");
    repo.git("switch -q main");
    repo.commit_file("a.txt", "top ours\n" + numbered(1, 60) + "bottom ours\n" + numbered(61, 120), "main");
    EXPECT_NE(repo.git_try("merge feature").code, 0);

    Program p(x.display(), {}, {repo.path()});
    attach(p);
    ASSERT_TRUE(p.wait_log("changes: tab 1: 0 unstaged, 0 staged, 1 conflicted")) << p.log();

    // The Resolve button of the only CONFLICTS row: below the 120-pixel
    // operation banner and the 30-pixel heading, 8 pixels in from the right
    // end of the 360-pixel left pane.
    click(kPaneX + 360 - 8 - 39, kPaneY + 120 + 30 + 14);
    ASSERT_TRUE(p.wait_log("merge: loaded \"a.txt\": 4 regions")) << p.log();

    // The Ours and Theirs chips of the first conflict's band in the result
    // pane; F8 scrolls the next unresolved conflict to 120 pixels further down.
    const int ours_x = 766, theirs_x = 813, band_y = 188;
    click(theirs_x, band_y);
    key("F8");
    ASSERT_TRUE(p.wait_log("keys: action Next_Conflict")) << p.log();
    // The chip is where the scroll put it once a frame has laid it out
    // there: a click that comes before that frame finds the chip of before.
    ASSERT_TRUE(p.wait_log("app: frame ", count_of(p.log(), "app: frame ") + 1)) << p.log();
    click(ours_x, band_y + 120);
    key("ctrl+s");
    ASSERT_TRUE(p.wait_log("keys: action Save_Resolved")) << p.log();
    ASSERT_TRUE(p.wait_log("changes: tab 1: 0 unstaged, 1 staged, 0 conflicted")) << p.log();
    EXPECT_EQ(repo.git("ls-files -u"), "");
    EXPECT_EQ(repo.read("a.txt"), "top theirs\n" + numbered(1, 60) + "bottom ours\n" + numbered(61, 120));

    // Back in the local changes with the merge's own summary: Ctrl+Enter
    // concludes the merge.
    key("ctrl+Return");
    EXPECT_TRUE(wait_for([&] { return repo.git("log -1 --format=%s") == "Merge branch 'feature'\n"; }))
        << repo.git("log -3 --oneline") << p.log();
    EXPECT_EQ(count_of(repo.git("log -1 --format=%P"), " "), 1);  // two parents
    EXPECT_EQ(repo.git("status --porcelain"), "");
    EXPECT_EQ(p.quit(), 0);
}

// Both default chords of the stage toggle; the walk is otherwise the same.
class Keyboard_Walkthrough : public Walkthrough, public ::testing::WithParamInterface<const char*> {};

TEST_P(Keyboard_Walkthrough, StagesAndCommitsFromTheKeyboardAlone) {
    Git_Repo repo;
    repo.write("a.txt", "a\n");
    repo.write("b.txt", "b\n");
    repo.commit("base");
    repo.write("b.txt", "b changed\n");
    repo.write("c.txt", "new\n");

    Program p(x.display(), {}, {repo.path()});
    attach(p);
    key("ctrl+2");
    ASSERT_TRUE(p.wait_log("changes: tab 1: 2 unstaged, 0 staged, 0 conflicted, selected \"b.txt\"")) << p.log();
    // The focus cycle of the local changes starts at the sidebar; the second
    // Tab reaches the unstaged list, whose selection is b.txt.
    key("Tab");
    ASSERT_TRUE(p.wait_log("keys: action Focus_Next")) << p.log();
    key("Tab");
    ASSERT_TRUE(p.wait_log("keys: action Focus_Next", 2)) << p.log();
    key(GetParam());
    ASSERT_TRUE(p.wait_log("changes: tab 1: 1 unstaged, 1 staged, 0 conflicted")) << p.log();
    EXPECT_EQ(repo.git("diff --cached --name-only"), "b.txt\n");

    key("ctrl+m");
    ASSERT_TRUE(p.wait_log("keys: action Focus_Message")) << p.log();
    ASSERT_TRUE(type(p, "Keyboard commit")) << p.log();
    key("ctrl+Return");
    EXPECT_TRUE(wait_for([&] { return repo.git("log -1 --format=%s") == "Keyboard commit\n"; }))
        << repo.git("log -3 --oneline") << p.log();
    EXPECT_EQ(repo.git("show --format= --name-only HEAD"), "b.txt\n");
    EXPECT_EQ(repo.git("status --porcelain"), "?? c.txt\n");
    EXPECT_EQ(p.quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(StageKey, Keyboard_Walkthrough, ::testing::Values("Return", "space"));

TEST_F(Walkthrough, DoubleClickOnASidebarBranchChecksItOut) {
    Git_Repo repo;
    repo.commit_file("f.txt", "main\n", "main");
    repo.git("branch feature");
    repo.commit_file("f.txt", "main 2\n", "main 2");

    Program p(x.display(), {}, {repo.path()});
    attach(p);
    ASSERT_TRUE(p.wait_log("frame: header tab 1 \"main\"")) << p.log();
    // The BRANCHES rows, 26 pixels each, sorted by name: feature, then main.
    const int row_x = 70, feature_y = 246, main_y = feature_y + 26;
    click(row_x, feature_y, 2);
    ASSERT_TRUE(p.wait_log("frame: header tab 1 \"feature\"")) << p.log();
    EXPECT_EQ(repo.git("symbolic-ref HEAD"), "refs/heads/feature\n");
    EXPECT_EQ(repo.read("f.txt"), "main\n");
    // The sidebar drawn anew after the move takes the way back too.
    click(row_x, main_y, 2);
    ASSERT_TRUE(p.wait_log("frame: header tab 1 \"main\"", 2)) << p.log();
    EXPECT_EQ(repo.git("symbolic-ref HEAD"), "refs/heads/main\n");
    EXPECT_EQ(repo.read("f.txt"), "main 2\n");
    EXPECT_EQ(p.quit(), 0);
}

TEST_F(Walkthrough, HistorySearchJumpsToAMatchAndEnterStepsToTheNext) {
    // Newest first: gamma, alpha two, beta, alpha one.
    Git_Repo repo;
    std::string id_of[4];
    const char* subjects[] = {"alpha one", "beta", "alpha two", "gamma"};
    std::string text;
    for (int i = 0; i < 4; ++i) {
        text += subjects[i] + std::string("\n");
        id_of[i] = repo.commit_file("f.txt", text, subjects[i]);
    }

    Program p(x.display(), {}, {repo.path()});
    attach(p);
    ASSERT_TRUE(p.wait_log("frame: header tab 1 \"main\"")) << p.log();
    key("ctrl+f");
    ASSERT_TRUE(p.wait_log("keys: action Find")) << p.log();
    // Matched without regard to case; typing jumps to the first match.
    ASSERT_TRUE(type(p, "ALPHA")) << p.log();
    ASSERT_TRUE(p.wait_log("message search")) << p.log();
    // The selected commit is read back through Tab (to the history list) and
    // Ctrl+C (its full id on the clipboard).
    auto copy_selected = [&](int times) {
        key("Tab");
        EXPECT_TRUE(p.wait_log("keys: action Focus_Next", times)) << p.log();
        key("ctrl+c");
        EXPECT_TRUE(p.wait_log("keys: action Copy_Sha", times)) << p.log();
    };
    auto clipboard_is = [&](const std::string& id) { return wait_for([&] { return clipboard() == id; }); };
    copy_selected(1);
    EXPECT_TRUE(clipboard_is(id_of[2])) << clipboard();
    // Back in the field (Shift+Tab selects its whole query); Enter steps on.
    key("shift+Tab");
    ASSERT_TRUE(p.wait_log("keys: action Focus_Prev")) << p.log();
    key("Return");
    ASSERT_TRUE(p.wait_log("app: key Enter mods 0")) << p.log();
    copy_selected(2);
    EXPECT_TRUE(clipboard_is(id_of[0])) << clipboard();
    EXPECT_EQ(p.quit(), 0);
}

}  // namespace
}  // namespace brenvik
