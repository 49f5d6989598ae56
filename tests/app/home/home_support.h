// What the home-screen suites share: a PATH for the program's children that
// holds only the real git and the fake outside programs a test writes (curl,
// zenity, kdialog), and an App whose frames run headless with a scripted
// clock and a fixed-width measurer, driven by pointer and key input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "app/app.h"
#include "editor/core/paint/paint.h"

namespace brenvik::home_test {

// The folder of fake programs at the front of the children's PATH; the only
// other entry holds a link to the real git, so a program a test has not
// written is missing.
const std::string& fake_bin();
// Writes an executable "#!/bin/sh" script named `name` into fake_bin().
void fake_program(std::string_view name, std::string_view body);
// Removes every fake program.
void fake_clear();

class Home_App : public harness::Ui_Thread {
protected:
    void SetUp() override;
    void TearDown() override;

    // One whole frame of the application (app_frame) at 1200 x 800.
    void frame();
    void frames(int n);
    // Pointer input for the next frame.
    void move(f32 x, f32 y);
    void click(f32 x, f32 y, int button = 0, i64 clicks = 1);
    void key(Key k, Mods mods = 0);
    void type(std::string_view text);
    // Clicks the centre of the text command showing exactly `label` in the
    // last frame's overlay or main list (the overlay is on top); false when
    // none.
    bool click_text(std::string_view label, int button = 0, i64 clicks = 1);
    // The rectangle of that text command (empty when none).
    Rect text_rect(std::string_view label) const;
    // The last frame drew this text (main or overlay list).
    bool shows(std::string_view text) const;
    // All texts of the last frame.
    std::vector<std::string> shown() const;
    // Toasts made since the last call, as "Kind: text".
    std::vector<std::string> toasts();

    // A project with these repositories; returns its row.
    i64 add_project(std::string_view name, const std::vector<std::string>& repos);
    std::vector<std::string> project_repos(i64 row) const;
    std::vector<std::string> recent() const;
    // The open tabs' roots (or paths), in order.
    std::vector<std::string> tab_keys() const;

    f64 clock = 10;
    std::vector<std::string> toast_log;
};

}  // namespace brenvik::home_test
