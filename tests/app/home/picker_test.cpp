// The path picker with fake zenity and kdialog programs on the children's
// PATH: a chosen folder fills the field (through the Browse… button), a
// cancel leaves it alone, a failing zenity hands over to kdialog, no picker
// at all says so, and a field that went away receives nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "home_support.h"
#include "app/home/picker.h"
#include "testkit.h"

namespace brenvik::home_test {
namespace {

using Strs = std::vector<std::string>;

class Picker : public Home_App {
protected:
    void TearDown() override {
        picker_stop();
        picker_forget();
        Home_App::TearDown();
    }
    bool wait_idle() {
        return harness::pump_until([] { return !picker_state().running; });
    }
    // Draws the field alone in a frame of the application's context.
    Text_Input_Result draw_field() {
        Ui_Context& ui = app.ui;
        begin_frame(ui, 800, 600);
        Text_Input_Result r = path_field(ui, "field", Rect{10, 10, 500, 34}, field, "/path", false);
        end_frame(ui);
        return r;
    }
    std::string text() const { return std::string(text_buffer_string(field)); }
    // The arguments the fake was started with, one per line.
    std::string args_of(const std::string& name) const {
        return testkit::read_file(fake_bin() + "/" + name + ".args");
    }
    void fake(const std::string& name, const std::string& out, int code) {
        fake_program(name, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + testkit::shq(fake_bin()) + "/" +
                               name + ".args\nprintf '%s' " + testkit::shq(out) + "\nexit " + std::to_string(code));
    }
    Text_Buffer field;
};

TEST_F(Picker, BrowseFillsTheField) {
    text_buffer_set(field, "/old");
    fake("zenity", "/home/me/projects/site/\n", 0);
    draw_field();
    app.ui.mouse = Point{510 - 46, 27};  // the Browse… button
    app.ui.mouse_pressed[0] = app.ui.mouse_released[0] = true;
    draw_field();
    ASSERT_TRUE(picker_state().running);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(text(), "/home/me/projects/site");
    EXPECT_EQ(args_of("zenity"), "--file-selection\n--directory\n");
    EXPECT_TRUE(picker_take_filled(&field));
    EXPECT_FALSE(picker_take_filled(&field)) << "the mark is taken once";
}

TEST_F(Picker, CancelLeavesTheField) {
    text_buffer_set(field, "/old");
    fake("zenity", "", 1);
    picker_start(field, false);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(text(), "/old");
    EXPECT_FALSE(picker_take_filled(&field));
    EXPECT_TRUE(toasts().empty());
}

TEST_F(Picker, FailingZenityHandsOverToKdialog) {
    fake("zenity", "", 255);
    fake("kdialog", "/srv/data.txt\n", 0);
    picker_start(field, true);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(text(), "/srv/data.txt");
    EXPECT_EQ(args_of("zenity"), "--file-selection\n");
    EXPECT_EQ(args_of("kdialog"), "--getopenfilename\n");
}

TEST_F(Picker, NoPickerSaysSo) {
    // Neither program is on the children's PATH.
    picker_start(field, false);
    EXPECT_FALSE(picker_state().running);
    picker_start(field, true);
    EXPECT_EQ(toasts(), (Strs{"Info: No folder picker found — type the path instead",
                              "Info: No file picker found — type the path instead"}));
    // Only kdialog, which exits with the shell's "not found" code.
    fake("kdialog", "", 127);
    picker_start(field, false);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(toasts(), Strs{"Info: No folder picker found — type the path instead"});
    EXPECT_EQ(text(), "");
}

// A field that cannot hold the whole path is left as it was: the folder
// its first 512 bytes name is another one.
TEST_F(Picker, APathLongerThanTheFieldLeavesItAndSaysSo) {
    text_buffer_set(field, "/old");
    const std::string chosen = "/" + std::string(255, 'a') + "/" + std::string(255, 'b') + "/deeper";
    fake("zenity", chosen + "\n", 0);
    picker_start(field, false);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(text(), "/old");
    EXPECT_FALSE(picker_take_filled(&field));
    EXPECT_EQ(toasts(), Strs{"Error: The chosen path is longer than this field holds (512 bytes)"});
}

TEST_F(Picker, ResultForAFieldThatWentAwayGoesNowhere) {
    fake("zenity", "/chosen\n", 0);
    picker_start(field, false);
    picker_forget();  // a dialog opened meanwhile
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(text(), "");
    EXPECT_FALSE(picker_take_filled(&field));
}

TEST(Picker_Answer, TrimmedWithoutTrailingSeparators) {
    struct Case {
        const char* out;
        const char* answer;
    } cases[] = {
        {"/a/b//\n", "/a/b"}, {"  /a b/c \r\n", "/a b/c"}, {"/\n", "/"}, {"\n", ""}, {"x", "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(picker_answer(c.out), c.answer) << c.out;
}

}  // namespace
}  // namespace brenvik::home_test
