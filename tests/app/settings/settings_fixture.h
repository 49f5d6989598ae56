// What the settings suites share: an App whose configuration folder (workspace
// and key bindings) is a temporary folder, drawn headless frame by frame
// through the real app_frame with the scripted measurer, and driven by
// pointer, key and text input. HOME is a temporary folder for the whole run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "app/app.h"
#include "testkit.h"

namespace brenvik::settings_test {

// The run's HOME (set before any thread starts).
const std::string& test_home();

class Settings_App : public harness::Ui_Thread {
protected:
    void SetUp() override;
    void TearDown() override;

    // One frame of the application at 1200 x 800.
    void frame();
    void frames(int n);
    void open(Settings_Section section);

    void move(f32 x, f32 y);
    void click(f32 x, f32 y);
    void key(Key k, Mods mods = 0, i32 rune = 0);
    void type(std::string_view text);

    // The last frame's text commands (main list, then overlay).
    bool shows(std::string_view text) const;
    Rect text_rect(std::string_view text) const;
    // The colour of the first text command showing exactly `text`.
    Color text_colour(std::string_view text) const;
    std::vector<std::string> shown() const;
    // Clicks the centre of that text; false when it is not shown.
    bool click_text(std::string_view text);
    // Toasts made since the last call, as "Kind: text".
    std::vector<std::string> toasts();

    // The workspace as written to disk and read back.
    Workspace saved();

    testkit::Temp_Dir config{"brenvik-settings"};
    harness::Ui_Script script;
    std::vector<std::string> toast_log;
};

}  // namespace brenvik::settings_test
