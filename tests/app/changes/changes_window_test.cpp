// The real program under a private Xvfb: a file changed outside is staged
// with the mouse in the local-changes view and committed with a typed
// summary; plain git then holds the commit. The program runs with a
// temporary configuration folder and debug logging, which says what the view
// drew.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "program.h"
#include "testkit.h"
#include "xserver.h"

extern char** environ;

namespace brenvik {
namespace {

using namespace std::chrono_literals;
using testkit::Git_Repo;
using testkit::shq;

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
    x_sh("xdotool type --window " + id + " --delay 30 'Change b'");
    ASSERT_TRUE(p.wait_log("app: text \"b\"")) << p.log();
    click(id, pane_x + 10 + 340 - 65, box_y + 236 - 10 - 16);
    EXPECT_TRUE(wait_for([&] { return repo.git("log -1 --format=%s") == "Change b\n"; }))
        << repo.git("log -3 --oneline") << p.log();
    EXPECT_EQ(repo.git("status --porcelain"), "");
    EXPECT_EQ(repo.git("show HEAD:b.txt"), "b changed\n");
    EXPECT_EQ(p.quit(), 0);
}

}  // namespace
}  // namespace brenvik
