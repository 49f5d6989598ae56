// The keymap: reading chord texts, "keybindings.json" read over the defaults
// and written back with only what differs, the clash rules of keymap_bind,
// the dispatch of the frame's key presses on a tab of a real repository
// (with and without a text field focused), and the shortcuts overlay.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/dialogs/dialog.h"
#include "app/json.h"
#include "app/keys/keymap.h"
#include "app/repo/jobs.h"
#include "app/repo/refresh.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "app/toast.h"
#include "app/views/changes.h"
#include "git/types.h"
#include "harness.h"
#include "stuck.h"
#include "testkit.h"
#include "ui/overlay.h"

namespace brenvik {
namespace {

using testkit::Git_Repo;
using testkit::Temp_Dir;

constexpr Chord ch(char c, Mods mods = 0) { return Chord{Key::Char, mods, i32(c)}; }
constexpr Chord k(Key key, Mods mods = 0) { return Chord{key, mods, 0}; }
constexpr Mods C = kModCtrl, S = kModShift, A = kModAlt;

std::string text_of(Chord c) {
    std::pmr::monotonic_buffer_resource mem;
    return std::string(chord_string(c, &mem));
}

const std::array<Chord, 2>& slots(const App& app, Action a) { return app.bindings[usize(a)]; }

void expect_slots(const App& app, Action a, Chord s0, Chord s1 = {}) {
    SCOPED_TRACE(std::string(to_text(a)));
    EXPECT_TRUE(chord_equal(slots(app, a)[0], s0)) << text_of(slots(app, a)[0]) << " vs " << text_of(s0);
    EXPECT_TRUE(chord_equal(slots(app, a)[1], s1)) << text_of(slots(app, a)[1]) << " vs " << text_of(s1);
}

bool same(const Key_Bindings& a, const Key_Bindings& b) {
    for (usize i = 0; i < kActionCount; ++i)
        for (usize s = 0; s < 2; ++s)
            if (!chord_equal(a[i][s], b[i][s])) return false;
    return true;
}

std::vector<std::string> toast_texts() {
    std::vector<std::string> out;
    for (const Toast_Note& n : toasts_take()) out.push_back(n.text);
    return out;
}

const std::string kNotUnderstood = "Some entries in keybindings.json were not understood and are ignored";
const std::string kKeptAs = "Your earlier keybindings.json was kept as ";
const std::string kNotRead =
    "keybindings.json could not be read as key bindings and is ignored: the default key bindings are used";

// ---- chord texts -------------------------------------------------------------------

TEST(Parse_Chord, TextsAndWhatTheyName) {
    struct Case {
        const char* text;
        std::optional<Chord> chord;
    } cases[] = {
        {"ctrl+shift+p", ch('p', C | S)},
        {"CTRL+Shift+P", ch('p', C | S)},
        {"control+shift+p", ch('p', C | S)},
        {"  Ctrl + Shift + P  ", ch('p', C | S)},
        {"cmd+primary+k", ch('k', C)},  // repeated modifiers merge
        {"opt+meta+x", ch('x', A | kModSuper)},
        {"ctrl++", ch('+', C)},
        {"ctrl+plus", ch('+', C)},
        {"+", ch('+')},
        {"Space", ch(' ')},
        {"shift+space", ch(' ', S)},
        {"return", k(Key::Enter)},
        {"ctrl+enter", k(Key::Enter, C)},
        {"del", k(Key::Delete)},
        {"Ins", k(Key::Insert)},
        {"pgup", k(Key::Page_Up)},
        {"ctrl+page_down", k(Key::Page_Down, C)},
        {"PageDown", k(Key::Page_Down)},
        {"backspace", k(Key::Backspace)},
        {"f12", k(Key::F12)},
        {"shift+F8", k(Key::F8, S)},
        {"ctrl+/", ch('/', C)},
        {"ctrl+,", ch(',', C)},
        {"alt+é", Chord{Key::Char, A, 0xE9}},
        {"Esc", std::nullopt},
        {"shift+escape", std::nullopt},
        {"ctrl+", std::nullopt},
        {"hyper+a", std::nullopt},
        {"ctrl+foo", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"F13", std::nullopt},
        {"ctrl+\xff", std::nullopt},  // not a character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<Chord> got = parse_chord(c.text);
        ASSERT_EQ(got.has_value(), c.chord.has_value());
        if (got) {
            EXPECT_TRUE(chord_equal(*got, *c.chord)) << text_of(*got);
        }
    }
}

TEST(Parse_Chord, EveryDisplayTextReadsBack) {
    std::vector<Chord> chords;
    for (const Action_Info& info : action_defaults)
        for (const Chord& c : info.defaults)
            if (!chord_empty(c)) chords.push_back(c);
    for (u8 key = u8(Key::Enter); key <= u8(Key::F12); ++key) chords.push_back(k(Key(key), C | A | S | kModSuper));
    for (char c : std::string("az09+ ,./;'[]\\-=`")) chords.push_back(ch(c, S));
    for (const Chord& c : chords) {
        std::string text = text_of(c);
        SCOPED_TRACE(text);
        std::optional<Chord> back = parse_chord(text);
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(chord_equal(*back, c));
    }
}

// ---- keybindings.json --------------------------------------------------------------

class Keymap_File : public ::testing::Test {
protected:
    void SetUp() override {
        (void)toasts_take();
        app.keymap_dir = dir.path();
        app.keymap_path = dir.join("keybindings.json");
    }
    void load(std::string_view text) {
        testkit::write_file(app.keymap_path, text);
        keymap_load(app);
    }
    // Saves and waits for the writer thread to have written the file.
    void save() {
        keymap_save(app);
        ws_settle(app.ws);
    }
    Temp_Dir dir;
    App app;
};

TEST_F(Keymap_File, NoFileGivesTheDefaultsSilently) {
    app.bindings[usize(Action::Fetch)] = {};
    keymap_load(app);
    expect_slots(app, Action::Fetch, ch('f', C | S));
    expect_slots(app, Action::Shortcuts_Help, k(Key::F1), ch('/', C));
    expect_slots(app, Action::Toggle_Theme, {});
    expect_slots(app, Action::Stash_Pop, {});
    load("");
    EXPECT_TRUE(same(app.bindings, default_bindings()));
    EXPECT_TRUE(toast_texts().empty());
}

TEST_F(Keymap_File, EntriesApplyOverTheDefaults) {
    // The old name of focus_next; comments and trailing commas are JSON5.
    load("// mine\n{\n  \"switch_list\": [\"Ctrl+J\"], /* old */\n}\n");
    expect_slots(app, Action::Focus_Next, ch('j', C));
    Key_Bindings expected = default_bindings();
    expected[usize(Action::Focus_Next)] = {ch('j', C), Chord{}};
    EXPECT_TRUE(same(app.bindings, expected)) << "nothing else changes";
    EXPECT_TRUE(toast_texts().empty());

    // An empty array unbinds without complaint; a clash is stored as read.
    load("{\"refresh\": [], \"fetch\": [\"F1\"]}");
    expect_slots(app, Action::Refresh, {});
    expect_slots(app, Action::Fetch, k(Key::F1));
    expect_slots(app, Action::Shortcuts_Help, k(Key::F1), ch('/', C));
    EXPECT_TRUE(toast_texts().empty());
}

TEST_F(Keymap_File, WhatIsNotUnderstoodIsSkippedWithOneToast) {
    // A third chord, an unknown id, an Escape chord and a bad text: the rest
    // still applies, and one toast says so.
    load(R"({"push": ["F2", "F3", "F4"], "no_such": ["F6"], "pull": ["Esc", "ctrl+foo", "F7"]})");
    expect_slots(app, Action::Push, k(Key::F2), k(Key::F3));
    expect_slots(app, Action::Pull, k(Key::F7));
    EXPECT_EQ(toast_texts(), std::vector<std::string>{kNotUnderstood});

    // A file that is not an object of text arrays applies nothing, and the
    // toast says the whole file is ignored.
    const char* broken[] = {
        "{\"push\": [\"F2\"",
        "[\"F2\"]",
        R"({"push": ["F2"], "pull": "F3"})",
        R"({"push": ["F2"], "pull": [3]})",
    };
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        load(text);
        EXPECT_TRUE(same(app.bindings, default_bindings()));
        EXPECT_EQ(toast_texts(), std::vector<std::string>{kNotRead});
    }
}

// Names in the configuration folder, sorted.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A file written by hand that the program does not understand (JSON5 beyond
// comments and trailing commas, a typo, entries it does not know) stays where
// it is while it is only read; the first save moves it aside with a time
// stamp, untouched, and writes the bindings that were understood.
TEST_F(Keymap_File, AFileNotUnderstoodIsMovedAsideBeforeTheFirstWrite) {
    struct Case {
        const char* what;
        std::string text;
        std::string written;  // after binding F6 to refresh and saving
        std::string toast;
    } cases[] = {
        {"unquoted keys", "{\n  push: [\"F2\"],\n}\n", "{\n  \"refresh\": [\"F6\", \"Ctrl+R\"]\n}\n", kNotRead},
        {"single quotes", "{'push': ['F2']}", "{\n  \"refresh\": [\"F6\", \"Ctrl+R\"]\n}\n", kNotRead},
        {"a missing comma", "{\"push\": [\"F2\"]\n \"pull\": [\"F3\"]}", "{\n  \"refresh\": [\"F6\", \"Ctrl+R\"]\n}\n",
         kNotRead},
        {"entries not understood", R"({"push": ["F2", "F3", "F4"], "no_such": ["F6"], "pull": ["ctrl+foo", "F7"]})",
         "{\n  \"pull\": [\"F7\"],\n  \"push\": [\"F2\", \"F3\"],\n  \"refresh\": [\"F6\", \"Ctrl+R\"]\n}\n",
         kNotUnderstood},
        // Only one line of an action named twice can apply.
        {"an action named twice", "{\"push\": [\"F2\"],\n \"push\": [\"F3\"]}",
         "{\n  \"push\": [\"F3\"],\n  \"refresh\": [\"F6\", \"Ctrl+R\"]\n}\n", kNotUnderstood},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Temp_Dir folder;
        App fresh;
        fresh.keymap_dir = folder.path();
        fresh.keymap_path = folder.join("keybindings.json");
        testkit::write_file(fresh.keymap_path, c.text);
        keymap_load(fresh);
        EXPECT_EQ(toast_texts(), std::vector<std::string>{c.toast});
        EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"keybindings.json"}) << "reading moves nothing";

        keymap_bind(fresh, Action::Refresh, 0, k(Key::F6));
        keymap_save(fresh);
        ws_settle(fresh.ws);
        std::vector<std::string> names = names_in(folder.path());
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[0], "keybindings.json");
        ASSERT_TRUE(names[1].starts_with("keybindings.json.bad-")) << names[1];
        EXPECT_EQ(toast_texts(), std::vector<std::string>{kKeptAs + folder.join(names[1])}) << "said once";
        EXPECT_EQ(testkit::read_file(folder.join(names[1])), c.text) << "kept byte for byte";
        EXPECT_EQ(testkit::read_file(fresh.keymap_path), c.written);

        // The file is the program's own now: later saves replace it in place.
        keymap_bind(fresh, Action::Refresh, 0, k(Key::F7));
        keymap_save(fresh);
        ws_settle(fresh.ws);
        EXPECT_TRUE(toast_texts().empty());
        EXPECT_EQ(names_in(folder.path()), names);
        EXPECT_EQ(testkit::read_file(folder.join(names[1])), c.text);
        EXPECT_NE(testkit::read_file(fresh.keymap_path).find("\"F7\""), std::string::npos);
    }

    // A file that is understood whole is written over in place.
    load(R"({"push": ["F2"]})");
    EXPECT_TRUE(toast_texts().empty());
    save();
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"keybindings.json"});
    EXPECT_EQ(testkit::read_file(app.keymap_path), "{\n  \"push\": [\"F2\"]\n}\n");
}

// A file the program cannot read is never written over: the user is told
// at once, and the first save moves it aside whole before writing. (Run as
// root, a file without permissions is still read; a folder in its place or
// a link that leads nowhere but to itself cannot be.) So is one it could
// read but not hold: a FIFO (never opened, which would wait for a writer),
// a file over the bound, one nested deeper than the JSON reader takes.
TEST_F(Keymap_File, AFileThatCannotBeReadIsKeptAndTheUserTold) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> make;  // null: a FIFO that lets a reader go
        std::string said = "";  // after the path in the toast; empty: "Could not read <path> (<error>)"
    };
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string big = "{\"push\": [\"F2\"]}" + std::string(kSettingsFileMax, ' ');
    std::vector<Case> cases = {
        {"a FIFO in its place", nullptr, " is not a regular file (a FIFO)"},
        {"nested 100,000 deep", [&](const std::string& path) { testkit::write_file(path, deep); },
         " " + std::string(kJsonTooDeep)},
        {"larger than the bound", [&](const std::string& path) { testkit::write_file(path, big); },
         " is larger than 1 MiB ("},
        {"a folder in its place",
         [](const std::string& path) {
             ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
             testkit::write_file(path + "/inside.json", "{\"push\": [\"F2\"]}");
         }},
        {"a link to itself", [](const std::string& path) { ASSERT_EQ(::symlink("keybindings.json", path.c_str()), 0); }},
    };
    if (::geteuid() != 0)
        cases.push_back({"no permission to read", [](const std::string& path) {
                             testkit::write_file(path, "{\"push\": [\"F2\"]}");
                             ASSERT_EQ(::chmod(path.c_str(), 0), 0);
                         }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Temp_Dir folder;
        App fresh;
        fresh.keymap_dir = folder.path();
        fresh.keymap_path = folder.join("keybindings.json");
        std::unique_ptr<testkit::Fifo_Trap> trap;
        if (c.make) c.make(fresh.keymap_path);
        else trap = std::make_unique<testkit::Fifo_Trap>(fresh.keymap_path);
        struct stat before{};
        ASSERT_EQ(::lstat(fresh.keymap_path.c_str(), &before), 0);
        keymap_load(fresh);
        if (trap) {
            EXPECT_FALSE(trap->opened()) << "read as a file";
        }
        EXPECT_TRUE(same(fresh.bindings, default_bindings()));
        std::vector<std::string> toasts = toast_texts();
        ASSERT_EQ(toasts.size(), 1u);
        if (c.said.empty()) {
            EXPECT_TRUE(toasts[0].starts_with("Could not read " + fresh.keymap_path + " (")) << toasts[0];
            EXPECT_TRUE(toasts[0].ends_with("); the default key bindings are used")) << toasts[0];
        } else {
            EXPECT_TRUE(toasts[0].starts_with(fresh.keymap_path + c.said)) << toasts[0];
            EXPECT_TRUE(toasts[0].ends_with("; the default key bindings are used")) << toasts[0];
        }

        keymap_bind(fresh, Action::Refresh, 0, k(Key::F6));
        keymap_save(fresh);
        ws_settle(fresh.ws);
        std::vector<std::string> names = names_in(folder.path());
        ASSERT_EQ(names.size(), 2u);
        ASSERT_TRUE(names[1].starts_with("keybindings.json.bad-")) << names[1];
        struct stat kept{};
        ASSERT_EQ(::lstat(folder.join(names[1]).c_str(), &kept), 0);
        EXPECT_EQ(kept.st_ino, before.st_ino) << "what was there, whole";
        EXPECT_EQ(testkit::read_file(fresh.keymap_path), "{\n  \"refresh\": [\"F6\", \"Ctrl+R\"]\n}\n");
        EXPECT_EQ(toast_texts(), std::vector<std::string>{kKeptAs + folder.join(names[1])});
    }
}

// A file understood whole that holds comments would lose them when the
// program writes it: a copy is kept once, before the first write.
TEST_F(Keymap_File, AFileWithCommentsIsCopiedOnceBeforeTheFirstWrite) {
    const std::string text = "// mine\n{\n  \"push\": [\"F2\"], /* closer to hand */\n}\n";
    load(text);
    EXPECT_TRUE(toast_texts().empty());
    expect_slots(app, Action::Push, k(Key::F2));
    keymap_bind(app, Action::Refresh, 0, k(Key::F6));
    save();
    std::vector<std::string> names = names_in(dir.path());
    ASSERT_EQ(names.size(), 2u);
    ASSERT_TRUE(names[1].starts_with("keybindings.json.orig-")) << names[1];
    EXPECT_EQ(testkit::read_file(dir.join(names[1])), text);
    EXPECT_EQ(testkit::read_file(app.keymap_path), "{\n  \"push\": [\"F2\"],\n  \"refresh\": [\"F6\", \"Ctrl+R\"]\n}\n");
    EXPECT_EQ(toast_texts(), std::vector<std::string>{kKeptAs + dir.join(names[1])});

    // Once: the file is the program's own from then on.
    keymap_bind(app, Action::Refresh, 0, k(Key::F7));
    save();
    EXPECT_EQ(names_in(dir.path()), names);
    EXPECT_TRUE(toast_texts().empty());
}

// A key bindings file kept elsewhere (a dotfiles folder) and linked into the
// configuration folder is written where its links lead, in that folder, and
// every link stays; a file there that was not understood is kept beside it.
TEST_F(Keymap_File, ALinkedFileIsWrittenWhereItsLinksLead) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // link (in the test folder) → its text
        std::string target;                                      // where they lead, in the test folder
        std::string text;                                        // there before; none when empty
        const char* kept;                                        // the copy kept beside it; none when null
    };
    Temp_Dir top;
    const Case cases[] = {
        {"a relative link", {{"c1/keybindings.json", "../dots1/keys.json"}}, "dots1/keys.json",
         R"({"push": ["F2"]})", nullptr},
        {"a chain of links, one absolute",
         {{"c2/keybindings.json", top.join("dots2/hop")}, {"dots2/hop", "real/keys.json"}}, "dots2/real/keys.json",
         R"({"push": ["F2"]})", nullptr},
        {"a link to a file not made yet", {{"c3/keybindings.json", "../dots3/keys.json"}}, "dots3/keys.json", "",
         nullptr},
        {"a linked file not understood", {{"c4/keybindings.json", "../dots4/keys.json"}}, "dots4/keys.json",
         "{push: [\"F2\"]}", "keys.json.bad-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [link, to] : c.links) {
            std::filesystem::create_directories(std::filesystem::path(top.join(link)).parent_path());
            ASSERT_EQ(::symlink(to.c_str(), top.join(link).c_str()), 0);
        }
        const std::string target = top.join(c.target);
        std::filesystem::create_directories(std::filesystem::path(target).parent_path());
        if (!c.text.empty()) testkit::write_file(target, c.text);
        App fresh;
        fresh.keymap_path = top.join(c.links[0].first);
        fresh.keymap_dir = std::filesystem::path(fresh.keymap_path).parent_path().string();
        keymap_load(fresh);
        (void)toast_texts();
        keymap_bind(fresh, Action::Refresh, 0, k(Key::F6));
        keymap_save(fresh);
        ws_settle(fresh.ws);

        for (const auto& [link, to] : c.links) {
            std::error_code ec;
            EXPECT_TRUE(std::filesystem::is_symlink(top.join(link), ec)) << link;
            EXPECT_EQ(std::filesystem::read_symlink(top.join(link), ec).string(), to);
        }
        const std::string want = c.text.empty() || c.kept ? "{\n  \"refresh\": [\"F6\", \"Ctrl+R\"]\n}\n"
                                                           : "{\n  \"push\": [\"F2\"],\n  \"refresh\": [\"F6\", \"Ctrl+R\"]\n}\n";
        EXPECT_EQ(testkit::read_file(target), want);
        std::vector<std::string> beside = names_in(std::filesystem::path(target).parent_path().string());
        std::erase(beside, std::filesystem::path(c.target).filename().string());
        if (c.kept) {
            ASSERT_EQ(beside.size(), 1u);
            EXPECT_TRUE(beside[0].starts_with(c.kept)) << beside[0];
            EXPECT_EQ(testkit::read_file(std::filesystem::path(target).parent_path().string() + "/" + beside[0]), c.text);
        } else {
            EXPECT_EQ(beside, std::vector<std::string>{}) << "nothing left beside it";
        }
        EXPECT_EQ(names_in(fresh.keymap_dir), std::vector<std::string>{"keybindings.json"});
        (void)toast_texts();
    }
}

// A file the user keeps read-only, plain or behind a link, is their choice:
// it is not written (nor moved aside), and a save says so. Every other
// rewrite keeps the file's mode.
TEST_F(Keymap_File, AFileKeepsItsModeAndAReadOnlyOneIsNotWritten) {
    struct Case {
        const char* what;
        bool linked;
        mode_t mode;
        std::string text;
    } cases[] = {
        {"read-only", false, 0444, R"({"push": ["F2"]})"},
        {"read-only behind a link", true, 0444, R"({"push": ["F2"]})"},
        {"read-only, not understood", false, 0444, "{push: [\"F2\"]}"},
        {"shared", false, 0644, R"({"push": ["F2"]})"},
        {"shared behind a link", true, 0644, R"({"push": ["F2"]})"},
        {"private", false, 0600, R"({"push": ["F2"]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Temp_Dir folder;
        const std::string file = c.linked ? folder.join("dots/keys.json") : folder.join("config/keybindings.json");
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        ::mkdir(folder.join("config").c_str(), 0700);
        testkit::write_file(file, c.text);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        App fresh;
        fresh.keymap_dir = folder.join("config");
        fresh.keymap_path = folder.join("config/keybindings.json");
        if (c.linked) ASSERT_EQ(::symlink("../dots/keys.json", fresh.keymap_path.c_str()), 0);
        keymap_load(fresh);
        (void)toast_texts();
        keymap_bind(fresh, Action::Refresh, 0, k(Key::F6));
        keymap_save(fresh);
        ws_settle(fresh.ws);
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        if (c.mode == 0444) {
            EXPECT_EQ(testkit::read_file(file), c.text) << "not written";
            EXPECT_EQ(toast_texts(), std::vector<std::string>{fresh.keymap_path +
                                                              " is read-only, so the key bindings are not saved"});
            EXPECT_EQ(names_in(std::filesystem::path(file).parent_path().string()).size(), 1u) << "nothing moved";
        } else {
            EXPECT_NE(testkit::read_file(file).find("\"refresh\": [\"F6\", \"Ctrl+R\"]"), std::string::npos);
            EXPECT_TRUE(toast_texts().empty());
        }
        std::error_code ec;
        EXPECT_EQ(std::filesystem::is_symlink(fresh.keymap_path, ec), c.linked);
    }
}

// A link to a folder where the file should be: the folder is neither moved
// nor written into, and the user is told.
TEST_F(Keymap_File, ALinkToAFolderIsLeftAsItIs) {
    Temp_Dir folder;
    ::mkdir(folder.join("config").c_str(), 0700);
    ::mkdir(folder.join("somewhere").c_str(), 0700);
    testkit::write_file(folder.join("somewhere/mine.txt"), "mine");
    App fresh;
    fresh.keymap_dir = folder.join("config");
    fresh.keymap_path = folder.join("config/keybindings.json");
    ASSERT_EQ(::symlink("../somewhere", fresh.keymap_path.c_str()), 0);
    keymap_load(fresh);
    EXPECT_TRUE(same(fresh.bindings, default_bindings()));
    EXPECT_EQ(toast_texts(), std::vector<std::string>{fresh.keymap_path +
                                                      " leads to a folder, which is left as it is: the default key "
                                                      "bindings are used and changes to them are not saved"});
    keymap_bind(fresh, Action::Refresh, 0, k(Key::F6));
    keymap_save(fresh);
    ws_settle(fresh.ws);
    EXPECT_EQ(toast_texts(),
              std::vector<std::string>{fresh.keymap_path + " is not a file, so the key bindings are not saved"});
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"config", "somewhere"}));
    EXPECT_EQ(names_in(folder.join("somewhere")), std::vector<std::string>{"mine.txt"});
    EXPECT_EQ(names_in(folder.join("config")), std::vector<std::string>{"keybindings.json"});
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_symlink(fresh.keymap_path, ec));
}

// Two files not understood one after the other within the same second are
// both kept: the second copy takes the next free name.
TEST_F(Keymap_File, EveryCopyMovedAsideKeepsItsOwnName) {
    std::vector<std::string> texts = {"{one", "{two", "{three"};
    for (const std::string& text : texts) {
        load(text);
        save();
    }
    std::vector<std::string> names = names_in(dir.path());
    ASSERT_EQ(names.size(), 4u);
    std::vector<std::string> kept;
    for (const std::string& n : names)
        if (n != "keybindings.json") kept.push_back(testkit::read_file(dir.join(n)));
    std::sort(kept.begin(), kept.end());
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(kept, texts);
    (void)toast_texts();
}

TEST_F(Keymap_File, SaveWritesOnlyWhatDiffersSortedById) {
    save();
    EXPECT_EQ(testkit::read_file(app.keymap_path), "{\n}\n");

    keymap_bind(app, Action::Refresh, 0, k(Key::F6));
    save();
    EXPECT_EQ(testkit::read_file(app.keymap_path), "{\n  \"refresh\": [\"F6\", \"Ctrl+R\"]\n}\n");

    keymap_bind(app, Action::Stash_Pop, 0, ch('+', C | S));
    keymap_bind(app, Action::Commit, 0, {});
    keymap_bind(app, Action::Find, 0, ch('"', A));
    save();
    EXPECT_EQ(testkit::read_file(app.keymap_path),
              "{\n"
              "  \"commit\": [],\n"
              "  \"find\": [\"Alt+\\\"\"],\n"
              "  \"refresh\": [\"F6\", \"Ctrl+R\"],\n"
              "  \"stash_pop\": [\"Ctrl+Shift+Plus\"]\n"
              "}\n");
    EXPECT_TRUE(toast_texts().empty());

    // What was written reads back as the same bindings.
    Key_Bindings saved = app.bindings;
    keymap_load(app);
    EXPECT_TRUE(same(app.bindings, saved));

    app.bindings = default_bindings();
    save();
    EXPECT_EQ(testkit::read_file(app.keymap_path), "{\n}\n");
}

TEST_F(Keymap_File, SaveCreatesTheFolderAndReportsAFailedWrite) {
    app.keymap_dir = dir.join("a/b");
    app.keymap_path = app.keymap_dir + "/keybindings.json";
    save();
    EXPECT_EQ(testkit::read_file(app.keymap_path), "{\n}\n");

    testkit::write_file(dir.join("plain"), "x");
    app.keymap_dir = dir.join("plain/sub");
    app.keymap_path = app.keymap_dir + "/keybindings.json";
    Key_Bindings before = app.bindings;
    save();
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"Could not write " + app.keymap_path});
    EXPECT_TRUE(same(app.bindings, before));
}

// ---- binding ------------------------------------------------------------------------

TEST(Keymap_Bind, ClashesAreRemovedWhereGroupsMeet) {
    App app;
    // Repository clashes with every group: both copies lose Ctrl+C, and the
    // later one in action order is reported.
    EXPECT_EQ(keymap_bind(app, Action::Find, 0, ch('c', C)), Action::Copy_Ref_Name);
    expect_slots(app, Action::Find, ch('c', C));
    expect_slots(app, Action::Copy_Sha, {});
    expect_slots(app, Action::Copy_Ref_Name, {});

    // History and Merge do not clash.
    EXPECT_EQ(keymap_bind(app, Action::Copy_Sha, 0, k(Key::F8)), std::nullopt);
    expect_slots(app, Action::Next_Conflict, k(Key::F8));
    expect_slots(app, Action::Copy_Sha, k(Key::F8));

    // The loser's slot 1 moves up when slot 0 is taken from it.
    EXPECT_EQ(keymap_bind(app, Action::Home, 1, k(Key::F5)), Action::Refresh);
    expect_slots(app, Action::Refresh, ch('r', C));
    expect_slots(app, Action::Home, ch('t', C), k(Key::F5));
}

TEST(Keymap_Bind, SlotsStayPackedAndEscapeIsRefused) {
    App app;
    // Slot 0's own chord into slot 1: one chord, in slot 0.
    EXPECT_EQ(keymap_bind(app, Action::Home, 1, ch('t', C)), std::nullopt);
    expect_slots(app, Action::Home, ch('t', C));
    // Slot 1 of an action without slot 0 moves into slot 0.
    EXPECT_EQ(keymap_bind(app, Action::Toggle_Theme, 1, k(Key::F9)), std::nullopt);
    expect_slots(app, Action::Toggle_Theme, k(Key::F9));
    // Clearing slot 0 moves slot 1 up.
    keymap_bind(app, Action::Next_Tab, 0, {});
    expect_slots(app, Action::Next_Tab, k(Key::Page_Down, C));
    // Escape, with or without modifiers, changes nothing.
    Key_Bindings before = app.bindings;
    EXPECT_EQ(keymap_bind(app, Action::Home, 0, k(Key::Escape)), std::nullopt);
    EXPECT_EQ(keymap_bind(app, Action::Home, 0, k(Key::Escape, S)), std::nullopt);
    EXPECT_TRUE(same(app.bindings, before));
    EXPECT_FALSE(action_at_defaults(app, Action::Next_Tab));
    EXPECT_TRUE(action_at_defaults(app, Action::Home));
}

TEST(Keymap_Shortcut, TooltipTexts) {
    App app;
    EXPECT_EQ(with_shortcut(app, "Fetch", Action::Fetch), "Fetch (Ctrl+Shift+F)");
    EXPECT_EQ(with_shortcut(app, "Pop latest stash", Action::Stash_Pop), "Pop latest stash");
    keymap_bind(app, Action::Refresh, 0, {});
    EXPECT_EQ(with_shortcut(app, "Refresh", Action::Refresh), "Refresh (Ctrl+R)");
    EXPECT_EQ(action_chord_text(app, Action::Stage_Toggle), "Space");
}

// ---- dispatch on a real tab ------------------------------------------------------------

class Keymap_Dispatch : public harness::Ui_Thread {
protected:
    void SetUp() override {
        Ui_Thread::SetUp();
        harness::ui_init_scripted(app, script);
        begin_frame(app.ui, 1200, 800);
    }
    void TearDown() override {
        dialog_close();
        Ui_Thread::TearDown();
    }

    // Two modified files, the tab showing the local changes with the
    // unstaged list focused and its first file selected.
    Tab* open_changes(Git_Repo& repo) {
        repo.commit_file("a.txt", "1\n", "a");
        repo.commit_file("b.txt", "1\n", "b");
        repo.write("a.txt", "2\n");
        repo.write("b.txt", "2\n");
        Tab* tab = open_tab(repo.path());
        tab->view = View_Mode::Local_Changes;
        changes_init(tab->changes);
        settle();
        tab->focus_zone = kFocusUnstaged;
        return tab;
    }
    void settle() {
        refresh_request(app);
        ASSERT_TRUE(harness::pump_until([&] { return pending_writes() == 0 && !app.tab->refresh_in_flight; }));
    }
    // Queues the presses and runs the dispatcher; returns the presses left.
    std::vector<Key_Event> dispatch(std::vector<Key_Event> presses) {
        app.ui.keys = presses;
        keymap_dispatch(app);
        return app.ui.keys;
    }
    harness::Ui_Script script;
};

TEST_F(Keymap_Dispatch, TextFieldKeepsPlainKeysButNotChordsOrTab) {
    Git_Repo repo;
    Tab* tab = open_changes(repo);
    ASSERT_EQ(tab->changes.selected_path, "a.txt");
    (void)toasts_take();

    app.ui.focus = 4242;  // some text field
    auto left = dispatch({{Key::Char, 0, ' '}, {Key::Enter, 0, 0}, {Key::Delete, 0, 0}});
    EXPECT_EQ(left.size(), 3u) << "Space, Enter and Delete stay for the field";
    EXPECT_FALSE(dialog_is_open());
    EXPECT_EQ(pending_writes(), 0);

    // Ctrl+Enter commits: with no summary the box says so.
    left = dispatch({{Key::Enter, C, 0}});
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"Write a summary first"});
    EXPECT_TRUE(app.ui.redraw);

    // Tab moves the focus even from a text field.
    left = dispatch({{Key::Tab, 0, 0}});
    EXPECT_TRUE(left.empty());

    // Without a focused field, Space stages the selected file and Delete
    // asks about discarding it.
    app.ui.focus = 0;
    tab->focus_zone = kFocusUnstaged;
    left = dispatch({{Key::Char, 0, ' '}});
    EXPECT_TRUE(left.empty());
    settle();
    EXPECT_EQ(repo.git("diff --cached --name-only"), "a.txt\n");
    Changes_Lists lists = changes_lists(tab->snapshot, app.temp.resource());
    ASSERT_EQ(lists.unstaged.size(), 1u);
    changes_select(app, lists.unstaged[0], false);
    tab->focus_zone = kFocusUnstaged;
    left = dispatch({{Key::Delete, 0, 0}, {Key::Char, 0, ' '}});
    EXPECT_EQ(dialog_current().kind, Dialog_Kind::Discard);
    EXPECT_EQ(dialog_current().subject, "b.txt");
    EXPECT_EQ(left.size(), 1u) << "the dispatch ends when a dialog opens";
    EXPECT_EQ(dispatch({{Key::F1, 0, 0}}).size(), 1u) << "nothing runs under a dialog";
}

TEST_F(Keymap_Dispatch, ViewsOverlayAndRecordingDecideWhatRuns) {
    Git_Repo repo;
    Tab* tab = open_changes(repo);
    const i64 active = app.active;

    // In the resolver Tab is not a focus key; Ctrl+2 switches views.
    tab->view = View_Mode::Merge_Resolver;
    EXPECT_EQ(dispatch({{Key::Tab, 0, 0}}).size(), 1u);
    EXPECT_TRUE(dispatch({{Key::Char, C, '2'}}).empty());
    EXPECT_EQ(tab->view, View_Mode::Local_Changes);

    // Ctrl+C copies the selected commit in the history list only.
    EXPECT_EQ(dispatch({{Key::Char, C, 'c'}}).size(), 1u);
    tab->view = View_Mode::History;
    tab->focus_zone = 1;
    tab->history_has_selection = true;
    for (u8 i = 0; i < 20; ++i) tab->history_id.bytes[i] = u8(0xa0 + i);
    EXPECT_TRUE(dispatch({{Key::Char, C, 'C'}}).empty()) << "a capital letter matches its chord";
    EXPECT_EQ(script.clipboard, oid_hex(tab->history_id).text());
    EXPECT_EQ(script.clipboard.size(), 40u);
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"Copied commit hash"});

    // With the overlay open only help and settings run.
    app.help_open = true;
    EXPECT_EQ(dispatch({{Key::Char, C, 't'}}).size(), 1u);
    EXPECT_EQ(app.active, active);
    EXPECT_TRUE(dispatch({{Key::Char, C, ','}}).empty());
    EXPECT_FALSE(app.help_open);
    EXPECT_TRUE(app.settings_open);
    EXPECT_TRUE(dispatch({{Key::F1, 0, 0}}).empty());
    EXPECT_TRUE(app.help_open);
    EXPECT_TRUE(dispatch({{Key::Char, C, '/'}}).empty());
    EXPECT_FALSE(app.help_open);

    // While a chord is recorded nothing runs.
    app.settings.recording = true;
    EXPECT_EQ(dispatch({{Key::Char, C, ','}}).size(), 1u);
    app.settings.recording = false;
    EXPECT_TRUE(dispatch({{Key::Char, C, ','}}).empty());
    EXPECT_FALSE(app.settings_open);

    // Home leaves the tab open and shows the home screen.
    EXPECT_TRUE(dispatch({{Key::Char, C, 't'}}).empty());
    EXPECT_EQ(app.active, -1);
    EXPECT_EQ(app.tab, nullptr);
    EXPECT_EQ(app.tabs.size(), 1u);
}

// ---- the overlay ---------------------------------------------------------------------

class Keys_Help : public ::testing::Test {
protected:
    void SetUp() override { harness::ui_init_scripted(app, script); }
    bool overlay_shows(std::string_view text) const {
        const Paint_List* list = nullptr;
        return harness::find_shown(app.ui, text, &list) && list == &app.ui.overlay_list;
    }
    void frame(f32 w, f32 h) {
        script.clock += 1.0 / 60;
        begin_frame(app.ui, w, h);
        keys_help_input(app);
        draw_keys_help(app);
        end_frame(app.ui);
        app.temp.release();
    }
    App app;
    harness::Ui_Script script;
};

TEST_F(Keys_Help, ColumnsAndSizeFollowTheWindow) {
    struct Case {
        f32 width;
        int columns;
        f32 panel_w;
    } cases[] = {{852, 3, 804}, {851, 2, 803}, {1000, 3, 920}, {2000, 3, 920}, {600, 2, 552}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        Keys_Help_Layout l = keys_help_layout(app, c.width, 2000);
        EXPECT_EQ(l.columns, c.columns);
        EXPECT_EQ(l.panel_w, c.panel_w);
        EXPECT_EQ(l.column_w, (l.content_w - 24 * f32(c.columns - 1)) / f32(c.columns));
    }
    // Without a tab General leads: columns General 7 rows, Repository 11,
    // Local changes 7; then History (1) left, Merge (5) right, Branches (1)
    // left, and the navigation block lands under Repository.
    Keys_Help_Layout three = keys_help_layout(app, 1000, 2000);
    EXPECT_EQ(three.panel_h, (26 * 11 + 46) + 254 + 116);
    EXPECT_EQ(keys_help_layout(app, 1000, 300).panel_h, 252);
}

TEST_F(Keys_Help, DrawsGroupsAndClosesByEscapeOrAClickOutside) {
    app.help_open = true;
    app.ui.text = "typed";
    frame(1000, 800);
    EXPECT_TRUE(app.ui.text.empty()) << "typing is dropped under the overlay";
    EXPECT_TRUE(overlay_shows("GENERAL"));
    EXPECT_TRUE(overlay_shows("MERGE CONFLICTS"));
    EXPECT_TRUE(overlay_shows("NAVIGATION"));
    EXPECT_TRUE(overlay_shows("Keyboard shortcuts"));
    EXPECT_TRUE(overlay_shows("F1 or Esc closes this"));
    EXPECT_TRUE(overlay_shows("Ctrl+Shift+F"));
    EXPECT_FALSE(overlay_shows("Switch theme (System, Light, Dark)")) << "unbound actions are not listed";

    keymap_bind(app, Action::Shortcuts_Help, 0, {});
    keymap_bind(app, Action::Shortcuts_Help, 0, {});
    frame(1000, 800);
    EXPECT_TRUE(overlay_shows("Esc closes this"));

    app.ui.keys.push_back(Key_Event{Key::Escape, 0, 0});
    frame(1000, 800);
    EXPECT_FALSE(app.help_open);

    app.help_open = true;
    frame(1000, 800);
    app.ui.mouse = Point{500, 400};  // inside the panel
    app.ui.mouse_pressed[0] = true;
    frame(1000, 800);
    EXPECT_TRUE(app.help_open);
    app.ui.mouse = Point{5, 5};
    app.ui.mouse_pressed[0] = true;
    frame(1000, 800);
    EXPECT_FALSE(app.help_open);
    EXPECT_FALSE(app.settings_open);
}

}  // namespace
}  // namespace brenvik
