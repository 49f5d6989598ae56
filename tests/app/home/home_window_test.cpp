// The home screen in the real program under a private Xvfb: a recent
// repository whose HEAD never answers holds back only its own card; the
// window goes on drawing and taking input, and the other cards follow their
// repositories. The program runs with a temporary configuration folder and
// debug logging, which says what each card read.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "program.h"
#include "stuck.h"
#include "testkit.h"
#include "xserver.h"

namespace brenvik {
namespace {

using testkit::Git_Repo;
using testkit::Program;
using testkit::wait_for;

class Home_Window : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(x.display().empty()); }
    testkit::Sh_Result x_sh(const std::string& command) { return testkit::sh(x.env() + command); }
    std::string window_of(Program& p) {
        if (!p.wait_log("app: frame ")) {
            ADD_FAILURE() << "the window never drew\n" << p.log();
            return {};
        }
        std::string id;
        wait_for([&] { return !(id = x_sh("xdotool search --onlyvisible --name 'brenvik$'").out).empty(); });
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        return id;
    }

    testkit::Xvfb_Server x{"1920x1080x24"};
};

TEST_F(Home_Window, ARepositoryWhoseHeadNeverAnswersHoldsBackOnlyItsOwnCard) {
    Git_Repo stuck, plain;
    stuck.commit_file("a.txt", "a\n", "first");
    plain.commit_file("a.txt", "a\n", "first");
    ::unlink(stuck.join(".git/HEAD").c_str());
    testkit::Fifo_Gate head(stuck.join(".git/HEAD"));

    Program p(x.display(), {}, {},
              "{\"open\": [], \"active\": -1, \"recent\": [\"" + stuck.path() + "\", \"" + plain.path() + "\"]}");
    const std::string id = window_of(p);
    ASSERT_FALSE(id.empty()) << p.log();
    ASSERT_TRUE(p.wait_log("home: " + plain.path() + ": on main")) << p.log();

    // The window answers the wheel, and draws again after it.
    const int turns = testkit::count_of(p.log(), "app: mouse ");
    x_sh("xdotool mousemove --window " + id + " 700 300 click 5");
    ASSERT_TRUE(p.wait_log("app: mouse ", turns + 1)) << p.log();
    ASSERT_TRUE(wait_for([&] {
        const std::string log = p.log();
        return log.find("app: frame ", log.rfind("app: mouse ")) != std::string::npos;
    })) << p.log();

    // The other card follows its repository: its summary is read again
    // while the window draws, however long the stuck one waits.
    plain.git("switch -q -c topic");
    int x_at = 600;
    EXPECT_TRUE(wait_for([&] {
        x_at = x_at == 600 ? 640 : 600;
        x_sh("xdotool mousemove --window " + id + " " + std::to_string(x_at) + " 400 click 5");
        return p.log().find("home: " + plain.path() + ": on topic") != std::string::npos;
    })) << p.log();
    // A HEAD that is no file is never opened: that card is told at once,
    // and not as a branch.
    EXPECT_NE(p.log().find("home: " + stuck.path() + ": "), std::string::npos) << p.log();
    EXPECT_EQ(p.log().find("home: " + stuck.path() + ": on "), std::string::npos) << p.log();
    EXPECT_EQ(p.quit(), 0);
}

}  // namespace
}  // namespace brenvik
