// The fixture of the tests that run the real window under a private Xvfb.
#pragma once

#include <cstdlib>

#include <gtest/gtest.h>

#include "xserver.h"

namespace brenvik::window {

// The desktop's settings stay out: GSettings keeps its values in memory for
// this process only, and no theme or session bus comes from the caller. The
// bus named is one that is not there: with none named at all, the X set-up
// forks to start one, and under the address sanitizer a fork while another
// thread allocates can leave the child, and the window's opening, hung.
inline const bool g_isolated = [] {
    setenv("GSETTINGS_BACKEND", "memory", 1);
    unsetenv("GTK_THEME");
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brenvik-no-session-bus", 1);
    return true;
}();

class Window_Loop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(x.display().empty());
        setenv("DISPLAY", x.display().c_str(), 1);
    }
    testkit::Xvfb_Server x;
};

}  // namespace brenvik::window
