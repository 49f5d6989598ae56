// The keyboard shortcuts page: recording chords through the chips (clashes
// named in a toast, Escape cancelling, letters stored in lower case, typed
// text swallowed), removing and resetting chords, and the filter; every
// change is in "keybindings.json" at once.
#include <algorithm>
#include <filesystem>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "settings_fixture.h"
#include "app/keys/keymap.h"
#include "testkit.h"

namespace brenvik::settings_test {
namespace {

class Settings_Keys : public Settings_App {
protected:
    void SetUp() override {
        Settings_App::SetUp();
        open(Settings_Section::Keyboard);
    }
    // The page column at 1200 wide is 860 from x 239: chip 1 ends 48 left
    // of 1099, chip 0 ends 8 left of chip 1.
    static constexpr f32 kChip0 = 1099 - 48 - 168 - 8 - 168 + 84;
    static constexpr f32 kChip1 = 1099 - 48 - 168 + 84;
    static constexpr f32 kReset = 1099 - 40 + 14;

    // The middle of the row of the action with this label.
    f32 row_y(std::string_view label) const {
        Rect r = text_rect(label);
        EXPECT_GT(r.w, 0) << label;
        return r.y + r.h / 2;
    }
    void record(Action a, int slot) {
        app.settings.recording = true;
        app.settings.recording_action = a;
        app.settings.recording_slot = slot;
    }
    Chord slot(Action a, int s) const { return app.bindings[usize(a)][usize(s)]; }
    // The bindings as "keybindings.json" gives them back.
    Key_Bindings reloaded() {
        ws_settle(app.ws);  // the writer has written the file
        App fresh;
        fresh.keymap_dir = app.keymap_dir;
        fresh.keymap_path = app.keymap_path;
        keymap_load(fresh);
        return fresh.bindings;
    }
};

bool operator==(const Chord& a, const Chord& b) { return chord_equal(a, b); }

template <class A>
bool same(const A& a, const A& b) {
    return std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
        if constexpr (std::is_same_v<std::decay_t<decltype(x)>, Chord>)
            return chord_equal(x, y);
        else
            return same(x, y);
    });
}

TEST_F(Settings_Keys, ClickingAChipRecordsTheNextChord) {
    const f32 y = row_y("Refresh");
    click(kChip0, y);
    frame();
    frame();
    ASSERT_TRUE(app.settings.recording);
    EXPECT_EQ(app.settings.recording_action, Action::Refresh);
    EXPECT_EQ(app.settings.recording_slot, 0);
    EXPECT_TRUE(shows("Press a key…"));

    // Ctrl+T belongs to Home, a group that clashes with every other.
    key(Key::Char, kModCtrl, 't');
    type("t");
    frame();
    EXPECT_FALSE(app.settings.recording);
    EXPECT_TRUE((slot(Action::Refresh, 0) == Chord{Key::Char, kModCtrl, 't'}));
    EXPECT_TRUE(chord_empty(slot(Action::Home, 0)));
    EXPECT_EQ(toasts(),
              std::vector<std::string>{"Info: Ctrl+T was also bound to “Repositories (home screen)”; removed there"});
    EXPECT_EQ(app.settings.keys_filter.len, 0) << "the typed character went nowhere";
    EXPECT_TRUE(same(reloaded(), app.bindings)) << testkit::read_file(app.keymap_path);

    // A second click on the chip being recorded cancels.
    click(kChip1, row_y("Refresh"));
    frame();
    ASSERT_TRUE(app.settings.recording);
    EXPECT_EQ(app.settings.recording_slot, 1);
    click(kChip1, row_y("Refresh"));
    frame();
    EXPECT_FALSE(app.settings.recording);
}

TEST_F(Settings_Keys, RecordingRules) {
    const Key_Bindings before = app.bindings;
    for (Mods mods : {Mods(0), kModShift}) {
        record(Action::Refresh, 1);
        key(Key::Escape, mods);
        frame();
        EXPECT_FALSE(app.settings.recording);
        EXPECT_TRUE(app.settings_open);
        EXPECT_TRUE(same(app.bindings, before)) << "Escape binds nothing, mods " << int(mods);
    }

    // Events of no key are skipped; capitals become lower case.
    record(Action::Stash_Pop, 0);
    key(Key::Char, 0, 0);
    key(Key::Char, kModShift, 'A');
    key(Key::F2);
    frame();
    EXPECT_TRUE((slot(Action::Stash_Pop, 0) == Chord{Key::Char, kModShift, 'a'}));
    EXPECT_TRUE(chord_empty(slot(Action::Stash_Pop, 1))) << "F2 came after the recording ended";

    // Commit and Save_Resolved never run in the same place: both keep Ctrl+S.
    record(Action::Commit, 0);
    key(Key::Char, kModCtrl, 's');
    frame();
    EXPECT_TRUE((slot(Action::Commit, 0) == Chord{Key::Char, kModCtrl, 's'}));
    EXPECT_TRUE((slot(Action::Save_Resolved, 0) == Chord{Key::Char, kModCtrl, 's'}));
    EXPECT_TRUE(toasts().empty());
    EXPECT_TRUE(same(reloaded(), app.bindings));
}

TEST_F(Settings_Keys, RemovingAndResettingChords) {
    EXPECT_TRUE(shows("Not set")) << "Switch theme has no default";
    // Hovering a chord shows its remove button; removing slot 0 moves slot 1 up.
    const f32 y = row_y("Refresh");
    move(kChip0, y);
    frame();
    click(kChip0 + 84 - 14, y);
    frame();
    EXPECT_FALSE(app.settings.recording) << "the remove click records nothing";
    EXPECT_TRUE((slot(Action::Refresh, 0) == Chord{Key::Char, kModCtrl, 'r'}));
    EXPECT_TRUE(chord_empty(slot(Action::Refresh, 1)));
    EXPECT_TRUE(same(reloaded(), app.bindings));

    // The row's reset button brings both defaults back.
    frame();
    click(kReset, row_y("Refresh"));
    frame();
    EXPECT_TRUE(same(app.bindings[usize(Action::Refresh)], action_info(Action::Refresh).defaults));

    // Reset all: every slot back, the file holds no differences.
    record(Action::Home, 0);
    key(Key::F9);
    frame();
    ASSERT_FALSE(same(app.bindings, default_bindings()));
    ASSERT_TRUE(click_text("Reset all"));
    frame();
    EXPECT_TRUE(same(app.bindings, default_bindings()));
    EXPECT_TRUE(same(reloaded(), default_bindings()));
    // Disabled now: a click changes nothing.
    ASSERT_TRUE(click_text("Reset all"));
    frame();
    EXPECT_TRUE(same(app.bindings, default_bindings()));
}

// Bindings written by hand in a form the program does not read survive the
// first change made on this page: the file is moved aside, unchanged, and the
// new file holds the change.
TEST_F(Settings_Keys, AChangeKeepsAHandWrittenFileItCouldNotRead) {
    const std::string hand_written = "// mine\n{\n  fetch: ['Ctrl+Alt+F'],\n  push: ['Ctrl+Alt+P'],\n}\n";
    testkit::write_file(app.keymap_path, hand_written);
    keymap_load(app);
    EXPECT_EQ(toasts(), std::vector<std::string>{"Error: keybindings.json could not be read as key bindings and is "
                                                 "ignored: the default key bindings are used"});

    const f32 y = row_y("Refresh");
    click(kChip0, y);
    frame();
    ASSERT_TRUE(app.settings.recording);
    key(Key::F6);
    frame();
    ASSERT_FALSE(app.settings.recording);
    ws_settle(app.ws);

    std::string aside;
    for (const auto& e : std::filesystem::directory_iterator(config.path())) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("keybindings.json.bad-")) {
            EXPECT_TRUE(aside.empty()) << "one copy: " << aside << ", " << name;
            aside = name;
        }
    }
    ASSERT_FALSE(aside.empty()) << "the hand-written file was overwritten";
    EXPECT_EQ(testkit::read_file(config.join(aside)), hand_written);
    EXPECT_EQ(testkit::read_file(app.keymap_path), "{\n  \"refresh\": [\"F6\", \"Ctrl+R\"]\n}\n");
    EXPECT_TRUE(same(reloaded(), app.bindings));
}

// The file's path in the page's first line, when the configuration folder's
// name holds control characters: one line, with their pictures in their place.
TEST_F(Settings_Keys, TheFilesPathIsShownAsData) {
    const std::string LF = "\xE2\x90\x8A", ESC = "\xE2\x90\x9B", BEL = "\xE2\x90\x87";
    app.keymap_path = config.join("odd\ncon\x1b[2Jfig/keybindings.json");
    frame();
    EXPECT_TRUE(shows("Click a shortcut to record a new one (Esc cancels). Saved to " +
                      config.join("odd" + LF + "con" + ESC + "[2Jfig/keybindings.json")));
    for (const std::string& t : shown())
        for (unsigned char c : t) EXPECT_FALSE(c < 0x20 || c == 0x7F) << testing::PrintToString(t);
}

TEST_F(Settings_Keys, FilterByLabelOrChord) {
    ASSERT_TRUE(click_text("Filter actions or keys"));
    frame();
    type("ctrl+s");
    frame();
    frame();
    EXPECT_TRUE(shows("Save & mark resolved")) << "its chord text matches";
    EXPECT_TRUE(shows("MERGE CONFLICTS"));
    EXPECT_FALSE(shows("Refresh"));
    EXPECT_FALSE(shows("HISTORY")) << "a group without matches has no header";

    key(Key::Char, kModCtrl, 'a');
    frame();
    type("rfrsh");
    frame();
    frame();
    EXPECT_TRUE(shows("Refresh")) << "fuzzy label match";

    key(Key::Char, kModCtrl, 'a');
    frame();
    type("zzzz");
    frame();
    frame();
    EXPECT_TRUE(shows("No matching actions"));
    EXPECT_FALSE(shows("GENERAL"));

    key(Key::Escape);
    frame();
    EXPECT_EQ(app.settings.keys_filter.len, 0) << "Esc clears the filter first";
    EXPECT_NE(app.ui.focus, 0u);
    EXPECT_TRUE(app.settings_open);
}

}  // namespace
}  // namespace brenvik::settings_test
