// The real program under a private Xvfb with a "keybindings.json" in its
// configuration folder: start-up loads it over the defaults, and key presses
// that no widget takes run their actions from the frame. The debug log says
// which action ran.
#include <string>

#include <gtest/gtest.h>

#include "program.h"
#include "testkit.h"
#include "xserver.h"

namespace brenvik {
namespace {

using testkit::Git_Repo;
using testkit::Program;
using testkit::wait_for;

TEST(Keys_Window, BindingsFromTheFileRunFromTheKeyboard) {
    testkit::Xvfb_Server x{"1600x1000x24"};
    ASSERT_FALSE(x.display().empty());
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "a");

    // The program's own folder is replaced by ours, which already holds the
    // bindings; the log is then read from here too.
    testkit::Temp_Dir config("brenvik-keys");
    testkit::write_file(config.join("keybindings.json"), "{\n  \"show_changes\": [\"F6\"], // mine\n}\n");
    Program p(x.display(), {{"BRENVIK_CONFIG_DIR", config.path()}}, {repo.path()});
    auto log = [&] { return testkit::read_file(config.join("brenvik.log")); };
    auto wait_log = [&](const std::string& part, int times = 1) {
        return wait_for([&] { return testkit::count_of(log(), part) >= times; });
    };
    ASSERT_TRUE(wait_log("app: frame ")) << log();
    std::string id;
    wait_for([&] { return !(id = testkit::sh(x.env() + "xdotool search --onlyvisible --name 'brenvik$'").out).empty(); });
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    ASSERT_FALSE(id.empty());
    auto key = [&](const std::string& k) { testkit::sh(x.env() + "xdotool key --window " + id + " " + k); };

    key("F6");
    EXPECT_TRUE(wait_log("keys: action Show_Changes")) << log();
    // F1 opens the overlay, under which Ctrl+T does not go home; F1 closes it.
    key("F1");
    EXPECT_TRUE(wait_log("keys: action Shortcuts_Help")) << log();
    key("ctrl+t");
    key("F1");
    EXPECT_TRUE(wait_log("keys: action Shortcuts_Help", 2)) << log();
    EXPECT_EQ(testkit::count_of(log(), "keys: action Home"), 0);
    key("ctrl+t");
    EXPECT_TRUE(wait_log("keys: action Home")) << log();
    EXPECT_EQ(p.quit(), 0);
}

}  // namespace
}  // namespace brenvik
