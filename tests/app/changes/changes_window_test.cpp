// The real program under a private Xvfb: a file changed outside is staged
// with the mouse in the local-changes view and committed with a typed
// summary; plain git then holds the commit. The program runs with a
// temporary configuration folder and debug logging, which says what the view
// drew.
#include <signal.h>
#include <sys/wait.h>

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

class Changes_Window : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(x.display().empty()); }
    testkit::Sh_Result x_sh(const std::string& command) { return testkit::sh(x.env() + command); }
    std::string window_of(Program& p) {
        EXPECT_TRUE(p.wait_log("app: frame ")) << p.log();
        std::string id;
        wait_for([&] { return !(id = x_sh("xdotool search --onlyvisible --name 'brenvik$'").out).empty(); });
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        return id;
    }
    void click(const std::string& id, int px, int py) {
        x_sh("xdotool mousemove --window " + id + " " + std::to_string(px) + " " + std::to_string(py) +
             " sleep 0.2 click 1");
    }
    void type(const std::string& id, const std::string& text) {
        x_sh("xdotool type --window " + id + " --delay 30 " + testkit::shq(text));
    }
    // Waits until a frame was drawn after the last line holding `mark`.
    bool frame_after(Program& p, const std::string& mark) {
        return wait_for([&] {
            const std::string log = p.log();
            const size_t at = log.rfind(mark);
            return at != std::string::npos && log.find("app: frame ", at) != std::string::npos;
        });
    }
    // A program too busy to read its input: stopped, it finds everything sent
    // meanwhile waiting at once when it goes on.
    static bool stop(Program& p) {
        int status = 0;
        return ::kill(p.pid(), SIGSTOP) == 0 && waitpid(p.pid(), &status, WUNTRACED) == p.pid() && WIFSTOPPED(status);
    }
    static bool resume(Program& p) { return ::kill(p.pid(), SIGCONT) == 0; }

    testkit::Xvfb_Server x{"3200x2000x24"};
};

TEST_F(Changes_Window, StagesAFileWithTheMouseAndCommitsIt) {
    // A repository stopped on a merge conflict: the first snapshot switches
    // the tab to the local changes, where it stays once the merge is gone.
    Git_Repo repo;
    repo.write("a.txt", "base\n");
    repo.write("b.txt", "b\n");
    repo.commit("base");
    repo.git("switch -q -c feature");
    repo.commit_file("a.txt", "feature\n", "feature");
    repo.git("switch -q main");
    repo.commit_file("a.txt", "main\n", "main");
    EXPECT_NE(repo.git_try("merge feature").code, 0);

    Program p(x.display(), {}, {repo.path()});
    std::string id = window_of(p);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(p.wait_log("changes: tab 1: 0 unstaged, 0 staged, 1 conflicted")) << p.log();
    ASSERT_TRUE(p.wait_log("watch: " + repo.path() + ": watching")) << p.log();
    repo.git("merge --abort");
    ASSERT_TRUE(p.wait_log("changes: tab 1: 0 unstaged, 0 staged, 0 conflicted")) << p.log();
    repo.write("b.txt", "b changed\n");
    ASSERT_TRUE(p.wait_log("changes: tab 1: 1 unstaged, 0 staged, 0 conflicted, selected \"b.txt\"")) << p.log();

    // At 1440 by 900 the main pane starts below the 36-pixel tab bar and the
    // 52-pixel header, right of the 250-pixel sidebar and its divider. The
    // first UNSTAGED row is 32 pixels below the pane's top; its Stage button
    // sits 30 pixels left of the left pane's right end (360 wide).
    const int pane_x = 251, pane_y = 88;
    click(id, pane_x + 360 - 19, pane_y + 32 + 13);
    ASSERT_TRUE(p.wait_log("changes: tab 1: 0 unstaged, 1 staged, 0 conflicted, selected \"b.txt\"")) << p.log();
    EXPECT_EQ(repo.git("diff --cached --name-only"), "b.txt\n");

    // The summary field, 32 high, 40 pixels into the commit box (the bottom
    // 236 pixels of the left pane); the Commit button at the box's bottom right.
    const int box_y = 900 - 236;
    click(id, pane_x + 150, box_y + 10 + 22 + 8 + 16);
    x_sh("xdotool key --window " + id + " ctrl+a");
    type(id, "Change b");
    ASSERT_TRUE(p.wait_log("app: text \"b\"")) << p.log();
    click(id, pane_x + 10 + 340 - 65, box_y + 236 - 10 - 16);
    EXPECT_TRUE(wait_for([&] { return repo.git("log -1 --format=%s") == "Change b\n"; }))
        << repo.git("log -3 --oneline") << p.log();
    EXPECT_EQ(repo.git("status --porcelain"), "");
    EXPECT_EQ(repo.git("show HEAD:b.txt"), "b changed\n");
    EXPECT_EQ(p.quit(), 0);
}

// A click into the summary, Ctrl+A and the first letters reach a program too
// busy to read them, the rest of the text comes once it has caught up: the
// field takes them in the order they were typed, as it does at leisure.
TEST_F(Changes_Window, TypingAfterAClickWhileTheProgramIsBusyKeepsEveryCharacter) {
    Git_Repo repo;
    repo.commit_file("b.txt", "b\n", "base");
    repo.write("b.txt", "b changed\n");
    repo.git("add b.txt");

    Program p(x.display(), {}, {repo.path()});
    std::string id = window_of(p);
    ASSERT_FALSE(id.empty());
    x_sh("xdotool key --window " + id + " ctrl+2");
    ASSERT_TRUE(p.wait_log("changes: tab 1: 0 unstaged, 1 staged, 0 conflicted")) << p.log();

    const int pane_x = 251, box_y = 900 - 236;
    ASSERT_TRUE(stop(p));
    click(id, pane_x + 150, box_y + 10 + 22 + 8 + 16);
    x_sh("xdotool key --window " + id + " ctrl+a");
    type(id, "Ch");
    ASSERT_TRUE(resume(p));
    ASSERT_TRUE(p.wait_log("app: text \"h\"")) << p.log();
    ASSERT_TRUE(frame_after(p, "app: text \"h\"")) << p.log();
    const int texts = count_of(p.log(), "app: text ");
    type(id, "ange b");
    ASSERT_TRUE(p.wait_log("app: text ", texts + 6)) << p.log();
    x_sh("xdotool key --window " + id + " ctrl+Return");
    EXPECT_TRUE(wait_for([&] { return repo.git("log -1 --format=%s") == "Change b\n"; }))
        << repo.git("log -3 --oneline") << p.log();
    EXPECT_EQ(p.quit(), 0);
}

}  // namespace
}  // namespace brenvik
