// The settings view's frame: the section list and its life cycle (reopening
// on the last page, per-visit state dropped while closed), the Esc rule, a
// rectangle too small for the layout, and the Appearance and Updates pages
// with their settings written to the workspace file.
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "settings_fixture.h"
#include "app/appearance.h"
#include "app/home/update.h"
#include "core/format.h"

namespace brenvik::settings_test {
namespace {

using Settings = Settings_App;

TEST_F(Settings, SectionsReopenOnTheLastPageWithoutARecording) {
    frame();
    EXPECT_TRUE(shows("  SETTINGS"));
    EXPECT_TRUE(shows("  brenvik 0.9.1"));
    EXPECT_TRUE(shows("Choose light or dark colours, or follow your system setting."));
    for (const char* label : {"Keyboard", "Conflicts", "AI", "AI prompts", "Updates"}) EXPECT_TRUE(shows(label));

    // The first frame handles the click; the second is drawn for the page it chose, because
    // shows() sees only the text of the last frame.
    ASSERT_TRUE(click_text("Keyboard"));
    frame();
    frame();
    EXPECT_EQ(app.settings.section, Settings_Section::Keyboard);
    EXPECT_TRUE(shows("Keyboard shortcuts"));

    // The flag is set directly, with no chip clicked. The frame drawn while the settings are
    // closed is the one that must drop it, and the section has to survive that same frame.
    app.settings.recording = true;
    app.settings_open = false;
    frame();
    EXPECT_FALSE(app.settings.recording) << "closing drops a recording";
    app.settings_open = true;
    frame();
    EXPECT_EQ(app.settings.section, Settings_Section::Keyboard);
    EXPECT_TRUE(shows("Keyboard shortcuts"));
}

TEST_F(Settings, EscClosesOnlyWhenNothingElseWantsIt) {
    frame();
    key(Key::Escape, kModShift);
    frame();
    EXPECT_TRUE(app.settings_open) << "Shift+Esc";

    // Set by hand while the view is still on its opening page, so the recording has to take Esc
    // whichever page is shown.
    app.settings.recording = true;
    key(Key::Escape);
    frame();
    EXPECT_TRUE(app.settings_open) << "Esc ends the recording only";
    EXPECT_FALSE(app.settings.recording);

    // A focused text field takes Esc.
    open(Settings_Section::Keyboard);
    // The filter is empty here, so the first Esc takes the focus away and the second closes the
    // view. With text in it, Esc would clear the text and keep the focus.
    ASSERT_TRUE(click_text("Filter actions or keys"));
    frame();
    ASSERT_NE(app.ui.focus, 0u);
    key(Key::Escape);
    frame();
    EXPECT_TRUE(app.settings_open);
    EXPECT_EQ(app.ui.focus, 0u);

    key(Key::Escape);
    frame();
    EXPECT_FALSE(app.settings_open);
}

// Calls draw_settings between begin_frame and end_frame instead of going through app_frame, which
// lets the test choose the rectangle. The commands are checked before end_frame, and the temporary
// memory is released after each pass, as frame() does.
TEST_F(Settings, TinyRectanglesGiveNoNegativeSizes) {
    for (usize s = 0; s < kSettingsSections; ++s) {
        settings_section_change(app, Settings_Section(s));
        app.settings.conflicts_ready = true;  // git's tool list is slow to ask for and not needed here
        for (Rect r : {Rect{0, 40, 150, 60}, Rect{0, 40, 300, 10}, Rect{0, 40, 0, 0}}) {
            begin_frame(app.ui, 1200, 800);
            draw_settings(app, r);
            for (const Command& c : app.ui.main_list.commands) {
                EXPECT_GE(c.rect.w, 0) << "section " << s;
                EXPECT_GE(c.rect.h, 0) << "section " << s;
                EXPECT_GE(c.width, 0) << "section " << s;
            }
            (void)end_frame(app.ui);
            app.temp.release();
        }
    }
}

TEST_F(Settings, AppearanceStoresTheThemeChoice) {
    system_dark_flag = true;
    frame();
    EXPECT_TRUE(shows("Your system is currently set to dark."));
    ASSERT_TRUE(click_text("Dark"));
    frame();
    frame();
    EXPECT_EQ(app.ws.data.theme, "dark");
    EXPECT_TRUE(app.theme.dark);
    EXPECT_TRUE(shows("The window title bar follows the same choice."));
    EXPECT_EQ(saved().data.theme, "dark");

    // The system setting flips while the stored choice is still dark, so the "light" text below
    // must come from the flag's present value.
    system_dark_flag = false;
    ASSERT_TRUE(click_text("System"));
    frame();
    frame();
    EXPECT_EQ(app.ws.data.theme, "");
    EXPECT_TRUE(shows("Your system is currently set to light."));
}

TEST_F(Settings, UpdatesPageComparesVersionsAndStoresTheCheck) {
    open(Settings_Section::Updates);
    EXPECT_TRUE(shows("This is brenvik 0.9.1."));
    std::time_t now = std::time_t(app.ws.data.last_update_check);
    std::tm tm{};
    gmtime_r(&now, &tm);
    // The expected date is built from the workspace's own value. tm_year counts from 1900 and
    // tm_mon from 0: 86400 seconds gives 70, 0 and day 2, shown as 1970-01-02.
    const std::string checked =
        format("Last checked %d-%02d-%02d (UTC).", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);

    // 0.10.0 is newer than 0.9.1 because 10 is greater than 9 as a number; compared as text it
    // would sort first. A suffix does not stop 1.0.0-beta from counting, while a word that is no
    // version never does.
    struct Case {
        std::string version;
        bool newer;
    } cases[] = {{"", false},       {"0.9.1", false}, {"0.9.0", false},
                 {"banana", false}, {"0.10.0", true}, {"1.0.0-beta", true}};
    for (const Case& c : cases) {
        update_version = c.version;
        update_url = "https://example.org/brenvik";
        frame();
        // The offer with its Download button and the last-checked line exclude each other: every
        // case must show one and not the other.
        EXPECT_EQ(shows(format("brenvik %s is available.", c.version)), c.newer) << c.version;
        EXPECT_EQ(shows("Download"), c.newer) << c.version;
        EXPECT_EQ(shows(checked), !c.newer) << c.version;
    }
    update_version.clear();
    update_url.clear();

    EXPECT_FALSE(app.ws.data.update_check_off);
    // The label and the stored field have opposite senses: clicking the ticked option sets
    // update_check_off to true.
    ASSERT_TRUE(click_text("Check for updates once a day"));
    frame();
    EXPECT_TRUE(app.ws.data.update_check_off);
    EXPECT_TRUE(saved().data.update_check_off);
}

}  // namespace
}  // namespace brenvik::settings_test
