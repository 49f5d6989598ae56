// The real program under a private Xvfb: start-up and its log line, the
// window's size at several display scales, the theme's background and a
// repaint after a resize, keys, text and mouse input sent with xdotool, a
// clean exit however the window goes away, and the failure without a display.
// Then the application shell: saved and command-line tabs, a damaged
// workspace, closing a tab with the mouse, a repository git does not answer
// for, one repository named twice, the repository header following an
// outside commit, and the theme chosen in the workspace.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/json.h"
#include "git/cmd.h"
#include "program.h"
#include "stuck.h"
#include "testkit.h"
#include "xserver.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

extern char** environ;

namespace brenvik {
namespace {

using namespace std::chrono_literals;
using testkit::sh;
using testkit::shq;

using testkit::count_of;
using testkit::Program;
using testkit::wait_for;

class App_Window : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(x.display().empty()); }

    testkit::Sh_Result x_sh(const std::string& command) { return sh(x.env() + command); }

    // The program's visible window, once it has drawn its first frame.
    std::string window_of(Program& p) {
        EXPECT_TRUE(p.wait_log("app: frame ")) << p.log();
        std::string id;
        wait_for([&] {
            // "brenvik", or "<repository> — brenvik" while a tab is active.
            id = x_sh("xdotool search --onlyvisible --name 'brenvik$'").out;
            return !id.empty();
        });
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        EXPECT_FALSE(id.empty()) << "no window";
        return id;
    }

    std::string geometry(const std::string& id) {
        std::string info = x_sh("xwininfo -id " + id).out;
        auto field = [&](const char* name) {
            size_t at = info.find(name);
            return at == std::string::npos ? std::string("?") : std::to_string(std::atoi(info.c_str() + at + std::strlen(name)));
        };
        return field("Width: ") + "x" + field("Height: ");
    }
    // Whether the whole window lies on the screen.
    bool on_screen(const std::string& id) {
        std::string info = x_sh("xwininfo -id " + id).out, root = x_sh("xwininfo -root").out;
        auto field = [](const std::string& in, const char* name) {
            size_t at = in.find(name);
            return at == std::string::npos ? -1 : std::atoi(in.c_str() + at + std::strlen(name));
        };
        const int x = field(info, "Absolute upper-left X: "), y = field(info, "Absolute upper-left Y: ");
        return x >= 0 && y >= 0 && x + field(info, "Width: ") <= field(root, "Width: ") &&
               y + field(info, "Height: ") <= field(root, "Height: ");
    }

    // "#RRGGBB" of one window pixel.
    std::string pixel(const std::string& id, int px, int py) {
        std::string out = x_sh("import -window " + id + " -crop 1x1+" + std::to_string(px) + "+" + std::to_string(py) +
                               " -depth 8 txt:-").out;
        size_t at = out.find("  #");  // "0,0: (27,29,34)  #1B1D22  srgb(27,29,34)"
        return at == std::string::npos ? out : out.substr(at + 2, 7);
    }

    testkit::Xvfb_Server x{"3200x2000x24"};
};

std::string _arch() {
    utsname u{};
    uname(&u);
    return std::strcmp(u.machine, "x86_64") == 0 ? "amd64" : u.machine;
}

TEST_F(App_Window, StartsLogsAndOpensTheWindowAtTheDisplayScale) {
    struct Case {
        const char* what;
        const char* xft_dpi;  // Xft.dpi on the root window, or null
        std::map<std::string, std::string> env;
        const char* size;
        const char* min_size;  // 800 by 500 logical pixels, scaled alike
    } cases[] = {
        {"96 dpi", nullptr, {}, "1440x900", "800 by 500"},
        {"Xft.dpi 144", "144", {}, "2160x1350", "1200 by 750"},
        {"scale override 2", nullptr, {{"BRENVIK_SCALE", "2"}}, "2880x1800", "1600 by 1000"},
        {"Xft.dpi out of range", "20", {}, "1440x900", "800 by 500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string rm = c.xft_dpi ? std::string("Xft.dpi:\t") + c.xft_dpi + "\n" : "";
        x_sh("xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER " + shq(rm));
        Program p(x.display(), c.env, {"-x", "one", "", "two"});
        std::string id = window_of(p);
        EXPECT_EQ(geometry(id), c.size);
        EXPECT_TRUE(on_screen(id)) << x_sh("xwininfo -id " + id).out;
        const std::string hints = x_sh("xprop -id " + id + " WM_NORMAL_HINTS").out;
        EXPECT_NE(hints.find(std::string("minimum size: ") + c.min_size), std::string::npos) << hints;
        std::string log = p.log();
        EXPECT_NE(log.find("INFO  [" + std::to_string(p.pid()) + "] app: brenvik 0.9.1 on Linux " + _arch()),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("app: start-up paths [\"one\" \"\" \"two\"]"), std::string::npos) << log;
        EXPECT_NE(log.find("app: frame 1440x900"), std::string::npos) << "frames are sized in logical pixels";
        // Idle: once the start-up's own work is over (the daily update check
        // answers with a frame), nothing asks for a frame, so none is drawn.
        EXPECT_TRUE(wait_for([&] { return p.log().find("update: ") != std::string::npos; })) << p.log();
        std::this_thread::sleep_for(100ms);
        int frames = count_of(p.log(), "app: frame ");
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(count_of(p.log(), "app: frame "), frames) << p.log();
        p.terminate();
        EXPECT_EQ(p.wait_exit(), 0);
    }
}

TEST_F(App_Window, PaintsTheThemeBackgroundAndRepaintsAfterAResize) {
    struct Case {
        const char* gtk_theme;
        const char* variant;
        const char* background;
        const char* palette;  // the one the first frame is drawn in
        const char* other;
    } cases[] = {
        {"Adwaita:dark", "\"dark\"", "#1B1D22", "theme: palette dark", "theme: palette light"},
        {"Adwaita", "\"light\"", "#FFFFFF", "theme: palette light", "theme: palette dark"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gtk_theme);
        Program p(x.display(), {{"GTK_THEME", c.gtk_theme}});
        std::string id = window_of(p);
        EXPECT_NE(x_sh("xprop -id " + id + " _GTK_THEME_VARIANT").out.find(c.variant), std::string::npos);
        // The system theme is read ahead of the window, beside its set-up:
        // the very first frame is drawn in it.
        const std::string log = p.log(), before_first = log.substr(0, log.find("app: frame "));
        EXPECT_NE(before_first.find(c.palette), std::string::npos) << log;
        EXPECT_EQ(before_first.find(c.other), std::string::npos) << log;
        // The log line comes before the frame reaches the screen: poll.
        std::string seen;
        EXPECT_TRUE(wait_for([&] { return (seen = pixel(id, 700, 600)) == c.background; })) << seen;
        x_sh("xdotool windowsize " + id + " 1700 1100");
        EXPECT_TRUE(p.wait_log("app: frame 1700x1100")) << p.log();
        EXPECT_TRUE(wait_for([&] { return (seen = pixel(id, 1650, 1050)) == c.background; }))
            << "the grown area is painted: " << seen;
        p.terminate();
        EXPECT_EQ(p.wait_exit(), 0);
    }
}

// The X library builds its input method's table of compose sequences from
// the locale's Compose file before the window can show, at every start,
// unless it has somewhere to keep it: the program gives it a folder of its
// own, so that later starts read the table whole.
TEST_F(App_Window, KeepsTheInputMethodsComposeTableForLaterStarts) {
    Program p(x.display(), {{"HOME", "/nonexistent"}}, {}, "", /*unprivileged=*/true);
    window_of(p);
    std::vector<std::string> kept;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(p.config("compose-cache"), ec))
        if (e.is_regular_file() && e.file_size() > 0) kept.push_back(e.path().filename());
    EXPECT_EQ(kept.size(), 1u) << ec.message();
    p.terminate();
    EXPECT_EQ(p.wait_exit(), 0);
}

// The fonts are registered by a helper of their own while the window opens,
// and the window waits for it just before it shows: without a single font,
// or with a font configuration that is missing or cannot be read, the window
// still opens and draws, and the program ends when asked.
TEST_F(App_Window, OpensAndDrawsWithoutFontsOrTheirConfiguration) {
    testkit::Temp_Dir dir{"brenvik-fonts"};
    testkit::write_file(dir.join("empty.conf"), "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + dir.join("none") +
                                                    "</dir><cachedir>" + dir.join("cache") +
                                                    "</cachedir></fontconfig>\n");
    testkit::write_file(dir.join("broken.conf"), "<fontconfig><dir>unclosed\n");
    struct Case {
        const char* what;
        std::string file;
    } cases[] = {
        {"no fonts at all", dir.join("empty.conf")},
        {"a configuration that is not there", dir.join("missing.conf")},
        {"a configuration that cannot be read", dir.join("broken.conf")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Program p(x.display(), {{"FONTCONFIG_FILE", c.file}});
        window_of(p);
        EXPECT_EQ(p.quit(), 0) << p.log();
    }
}

TEST_F(App_Window, ReactsToKeysTextAndMouse) {
    Program p(x.display());
    std::string id = window_of(p);
    x_sh("xdotool windowfocus --sync " + id);
    x_sh("xdotool key Menu ctrl+s alt+x F10 ctrl+shift+a");
    x_sh("xdotool type 'Hi there'");
    x_sh("xdotool mousemove --window " + id + " 100 80 click --repeat 2 --delay 60 1 click 4");
    ASSERT_TRUE(p.wait_log("app: mouse Wheel")) << p.log();
    ASSERT_TRUE(p.wait_log("app: text \"e\"")) << p.log();
    std::string log = p.log();
    EXPECT_NE(log.find("app: key Char mods 2 rune 115"), std::string::npos) << "Ctrl+S: " << log;
    EXPECT_NE(log.find("app: key Char mods 4 rune 120"), std::string::npos) << "Alt+X: " << log;
    EXPECT_NE(log.find("app: key F10 mods 0 rune 0"), std::string::npos) << log;
    EXPECT_NE(log.find("app: key Char mods 3 rune 97"), std::string::npos) << "Ctrl+Shift+A is lower case: " << log;
    EXPECT_EQ(log.find("key Menu"), std::string::npos) << "the context-menu key is dropped";
    std::string typed;
    for (size_t at = log.find("app: text \""); at != std::string::npos; at = log.find("app: text \"", at + 1)) {
        size_t start = at + 11, end = log.find("\"\n", start);
        typed += log.substr(start, end - start);
    }
    EXPECT_EQ(typed, "Hi there") << "chords type nothing";
    EXPECT_NE(log.find("app: mouse Press button 1 at 100,80 clicks 1"), std::string::npos) << log;
    EXPECT_NE(log.find("app: mouse Press button 1 at 100,80 clicks 2"), std::string::npos) << log;
    EXPECT_NE(log.find("app: mouse Release button 1 at 100,80 clicks 0"), std::string::npos) << log;
    EXPECT_NE(log.find("app: mouse Wheel button 0 at 100,80 clicks 0 wheel 0.00,-1.00"), std::string::npos)
        << "a notch away from the user: " << log;
    p.terminate();
    EXPECT_EQ(p.wait_exit(), 0);
}

// What a window manager's close button sends.
void _send_delete_window(const std::string& display, const std::string& id) {
    ::Display* d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = std::stoul(id);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
    XCloseDisplay(d);
}

// A focused field whose caret blinks, and nothing else going on: the blink's
// two frames are recorded once, then drawn again in turn; any input ends
// that, and the frame after it is recorded.
TEST_F(App_Window, ABlinkingCaretDrawsItsTwoFramesAgain) {
    testkit::Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    Program p(x.display(), {}, {repo.path()});
    const std::string id = window_of(p);
    x_sh("xdotool key --window " + id + " ctrl+2");
    ASSERT_TRUE(p.wait_log("keys: action Show_Changes")) << p.log();
    x_sh("xdotool key --window " + id + " ctrl+m");
    ASSERT_TRUE(p.wait_log("keys: action Focus_Message")) << p.log();
    ASSERT_TRUE(p.wait_log(", drawn again", 3)) << p.log();
    auto frames_after = [&](const std::string& mark) {
        const std::string log = p.log();
        std::vector<std::string> out;
        for (size_t at = log.find(mark); at != std::string::npos;) {
            at = log.find("app: frame ", at + 1);
            if (at == std::string::npos) break;
            out.push_back(log.substr(at, log.find('\n', at) - at));
        }
        return out;
    };
    // Blinking only: after the focus, a few frames are recorded (the field's
    // focus easing in, the blink's two), and every turn after is drawn again.
    std::vector<std::string> frames = frames_after("keys: action Focus_Message");
    ASSERT_GE(frames.size(), 3u);
    EXPECT_NE(frames.back().find(", drawn again"), std::string::npos) << p.log();

    x_sh("xdotool key --window " + id + " End");
    ASSERT_TRUE(p.wait_log("app: key End")) << p.log();
    ASSERT_TRUE(wait_for([&] { return !frames_after("app: key End").empty(); })) << p.log();
    EXPECT_EQ(frames_after("app: key End").front().find(", drawn again"), std::string::npos)
        << "a frame after input is recorded: " << p.log();
    EXPECT_TRUE(p.wait_log(", drawn again", 5)) << "and the blink goes on: " << p.log();
    EXPECT_EQ(p.quit(), 0);
}

// Freed memory goes back to the system once after work, not after every
// frame a blinking caret draws: each hand-back is logged, and while only
// the caret blinks none follows.
TEST_F(App_Window, ABlinkingCaretHandsNoMemoryBack) {
    testkit::Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    Program p(x.display(), {}, {repo.path()});
    const std::string id = window_of(p);
    x_sh("xdotool key --window " + id + " ctrl+2");
    ASSERT_TRUE(p.wait_log("keys: action Show_Changes")) << p.log();
    x_sh("xdotool key --window " + id + " ctrl+m");
    ASSERT_TRUE(p.wait_log("keys: action Focus_Message")) << p.log();
    // Blinking alone from here on.
    const int turns = count_of(p.log(), ", drawn again") + 3;
    ASSERT_TRUE(p.wait_log(", drawn again", turns)) << p.log();
    const int before = count_of(p.log(), "freed memory handed back");
    ASSERT_TRUE(p.wait_log(", drawn again", turns + 8)) << p.log();
    EXPECT_LE(count_of(p.log(), "freed memory handed back") - before, 1) << p.log();
    EXPECT_EQ(p.quit(), 0);
}

TEST_F(App_Window, ExitsCleanlyHoweverTheWindowGoes) {
    const char* ways[] = {"close button", "xdotool windowclose", "xdotool windowkill", "SIGTERM"};
    for (std::string way : ways) {
        SCOPED_TRACE(way);
        Program p(x.display());
        std::string id = window_of(p);
        if (way == "close button") _send_delete_window(x.display(), id);
        else if (way == "SIGTERM") p.terminate();
        else x_sh(way + " " + id);
        EXPECT_EQ(p.wait_exit(), 0) << p.log() << p.err();
        EXPECT_NE(p.log().find("app: exit"), std::string::npos) << "shutdown ran: " << p.log();
    }
}

TEST_F(App_Window, WhatLibrariesWriteToStandardErrorBecomesLogLines) {
    // SDL tries Wayland first; without a valid runtime folder the Wayland
    // library says so on standard error, then SDL takes X11.
    Program p(x.display(), {{"SDL_VIDEODRIVER", "wayland,x11"}, {"XDG_RUNTIME_DIR", "not-a-folder"}});
    window_of(p);
    p.terminate();
    EXPECT_EQ(p.wait_exit(), 0);
    const std::string log = p.log();
    const std::string line = "] stderr: error: XDG_RUNTIME_DIR is invalid or not set in the environment.\n";
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    const size_t start = log.rfind('\n', at) + 1;
    EXPECT_NE(log.substr(start, at - start).find("Z WARN  ["), std::string::npos) << "in the log's line format";
    EXPECT_EQ(count_of(log, "XDG_RUNTIME_DIR"), 1) << "never raw as well: " << log;
    EXPECT_EQ(p.err(), "") << "nothing reaches the original standard error";
}

// The server goes while the program closes its window, as when a session
// ends: the program still shuts down in order and exits, rather than
// waiting on the dead connection for ever. Where in the closing the
// connection breaks varies from run to run, so it is tried a few times,
// either asked to end first.
TEST(App_Server_Gone, TheProgramEndsWhenTheServerGoesAsItClosesItsWindow) {
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        testkit::Xvfb_Server server;
        ASSERT_FALSE(server.display().empty());
        Program p(server.display());
        ASSERT_TRUE(p.wait_log("app: focus true")) << p.log();
        // Started and drawn: the frame after the first saves the workspace.
        ASSERT_TRUE(testkit::wait_for([&] { return !p.workspace().empty(); })) << p.log();
        if (round % 2) p.terminate();
        ::kill(server.pid(), SIGTERM);
        if (round % 2 == 0) p.terminate();
        ASSERT_EQ(p.wait_exit(), 0) << p.log() << p.err();
        EXPECT_NE(p.log().find("app: exit"), std::string::npos) << "shutdown ran: " << p.log();
    }
}

TEST(App_No_Display, FailsWithOneLineOnStandardError) {
    Program p("");
    EXPECT_EQ(p.wait_exit(), 1);
    std::string err = p.err();
    EXPECT_EQ(err.rfind("brenvik: cannot open a window: ", 0), 0u) << err;
    EXPECT_EQ(count_of(err, "\n"), 1) << err;
    EXPECT_NE(p.log().find("FATAL"), std::string::npos) << p.log();
}

// ---- the application shell: tabs, workspace, header, watcher, themes -------------------

// A saved workspace naming these tabs, the active index and further keys.
std::string saved_workspace(const std::vector<std::string>& open, int active, Json extra = Json::object()) {
    Json o = Json::object();
    o["open"] = open;
    o["active"] = active;
    for (auto& [k, v] : extra.items()) o[k] = v;
    return json_dump(o);
}

Json workspace_of(const Program& p) { return json_parse(p.workspace()); }

// Polls until the saved workspace satisfies `check`.
template <class F>
bool wait_workspace(const Program& p, F check) {
    return wait_for([&] {
        Json w = workspace_of(p);
        return w.is_object() && check(w);
    });
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

class App_Shell : public App_Window {
protected:
    // Both title properties: the window layer may encode the dash of
    // "<repository> — brenvik" differently in each, so tests look for names.
    std::string title(const std::string& id) { return x_sh("xprop -id " + id + " WM_NAME _NET_WM_NAME").out; }
    bool titled(const std::string& id, const std::string& name) {
        return wait_for([&] { return title(id).find(name) != std::string::npos; });
    }
    testkit::Temp_Dir scratch{"brenvik-shell"};
};

TEST_F(App_Shell, ReopensTheSavedTabsAndTheActiveOne) {
    testkit::Git_Repo a, b;
    a.commit_file("a.txt", "a\n", "a");
    b.commit_file("b.txt", "b\n", "b");
    std::string gone = scratch.join("gone");  // a repository that no longer exists
    Program p(x.display(), {}, {}, saved_workspace({a.path(), gone, b.path()}, 2, Json{{"future", {1, 2}}}));
    std::string id = window_of(p);
    EXPECT_TRUE(p.wait_log("app: ready with 3 tabs, active 2")) << p.log();
    EXPECT_TRUE(titled(id, base_name(b.path()))) << title(id);
    EXPECT_NE(p.log().find("\"" + gone + "\" is not a repository"), std::string::npos) << p.log();
    // The first save keeps the order, the missing repository's tab and the
    // key this version does not know.
    EXPECT_TRUE(wait_workspace(p, [&](const Json& w) {
        return w["open"] == Json{a.path(), gone, b.path()} && w["active"] == 2 && w["future"] == Json{1, 2};
    })) << p.workspace();
    p.terminate();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST_F(App_Shell, ADamagedWorkspaceIsKeptAndWrongKeysTakeDefaults) {
    struct Case {
        const char* what;
        std::string text;
        bool moved_aside;
    } cases[] = {
        {"not JSON", "{\"open\": [\"/r\"", true},
        {"wrong types and an unknown key",
         R"({"open": "/r", "active": "1", "theme": 5, "selected_project": [], "keep_me": {"x": true}})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Program p(x.display(), {}, {}, c.text);
        std::string id = window_of(p);
        EXPECT_TRUE(p.wait_log("app: ready with 0 tabs, active -1")) << p.log();
        EXPECT_EQ(title(id).find("brenvik-"), std::string::npos) << title(id);
        // The home screen records the empty session at once.
        EXPECT_TRUE(wait_workspace(p, [](const Json& w) { return w["open"] == Json::array(); })) << p.workspace();
        std::string aside = testkit::sh("ls " + testkit::shq(p.config()) + " | grep 'workspace.json.bad-'").out;
        if (c.moved_aside) {
            ASSERT_FALSE(aside.empty());
            aside.pop_back();
            EXPECT_EQ(testkit::read_file(p.config(aside)), c.text);
            EXPECT_NE(p.log().find("moved aside"), std::string::npos) << p.log();
            // The user is told too, where it went.
            EXPECT_TRUE(p.wait_log("toast: " + p.config("workspace.json") + " is not a JSON object; it was kept as " +
                                   p.config(aside) + " and the defaults are used"))
                << p.log();
        } else {
            EXPECT_TRUE(aside.empty()) << aside;
            Json w = workspace_of(p);
            EXPECT_EQ(w["theme"], "");
            EXPECT_EQ(w["selected_project"], -1);
            EXPECT_EQ(w["keep_me"], json_parse(R"({"x": true})"));
        }
        p.terminate();
        EXPECT_EQ(p.wait_exit(), 0);
    }
}

TEST_F(App_Shell, CommandLinePathsOpenOnceAndTheLastIsActive) {
    testkit::Git_Repo a, b;
    a.commit_file("a.txt", "a\n", "a");
    b.commit_file("b.txt", "b\n", "b");
    std::string plain = scratch.join("plain");
    ::mkdir(plain.c_str(), 0700);
    // Saved: a and b with b active; the command line names b again (with a
    // trailing separator), a folder that is no repository, and a again.
    Program p(x.display(), {}, {b.path() + "/", plain, a.path()}, saved_workspace({a.path(), b.path()}, 1));
    std::string id = window_of(p);
    EXPECT_TRUE(p.wait_log("app: ready with 3 tabs, active 0")) << p.log();
    EXPECT_TRUE(titled(id, base_name(a.path()))) << title(id);
    EXPECT_TRUE(wait_workspace(p, [&](const Json& w) {
        return w["open"] == Json{a.path(), b.path(), plain} && w["active"] == 0;
    })) << p.workspace();
    p.terminate();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST_F(App_Shell, ATabClosedWithTheMouseLeavesTheWorkspace) {
    testkit::Git_Repo a, b;
    a.commit_file("a.txt", "a\n", "a");
    b.commit_file("b.txt", "b\n", "b");
    Program p(x.display(), {}, {}, saved_workspace({a.path(), b.path()}, 0));
    std::string id = window_of(p);
    ASSERT_TRUE(p.wait_log("app: ready with 2 tabs, active 0")) << p.log();
    // At 1440 pixels two tabs are 230 wide from x 50; the active one shows
    // its close button 26 pixels from its right end.
    x_sh("xdotool mousemove --window " + id + " 264 18 click 1");
    EXPECT_TRUE(wait_workspace(p, [&](const Json& w) { return w["open"] == Json{b.path()} && w["active"] == 0; }))
        << p.workspace() << p.log();
    EXPECT_TRUE(titled(id, base_name(b.path()))) << title(id);
    p.terminate();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST_F(App_Shell, TheNotARepositoryPanelRetriesAndCloses) {
    std::string first = scratch.join("first"), second = scratch.join("second");
    ::mkdir(first.c_str(), 0700);
    ::mkdir(second.c_str(), 0700);
    Program p(x.display(), {}, {first, second});
    std::string id = window_of(p);
    ASSERT_TRUE(p.wait_log("app: ready with 2 tabs, active 1")) << p.log();
    EXPECT_TRUE(p.wait_log("frame: panel tab 2 \"Not a git repository\"")) << p.log();
    // The panel is 520 by 180, centred below the 36-pixel tab bar: "Retry"
    // at (650, 502) and "Close tab" at (530, 502), 32 high.
    testkit::sh_ok("git init -q " + testkit::shq(second));
    x_sh("xdotool mousemove --window " + id + " 695 518 click 1");
    EXPECT_TRUE(p.wait_log("tabs: tab 2 opened")) << p.log();
    EXPECT_TRUE(titled(id, "second")) << title(id);
    x_sh("xdotool mousemove --window " + id + " 150 18 click 1");  // the first tab
    EXPECT_TRUE(wait_workspace(p, [](const Json& w) { return w["active"] == 0; })) << p.workspace();
    x_sh("xdotool mousemove --window " + id + " 585 518 click 1");
    EXPECT_TRUE(wait_workspace(p, [&](const Json& w) { return w["open"] == Json{second} && w["active"] == 0; }))
        << p.workspace();
    p.terminate();
    EXPECT_EQ(p.wait_exit(), 0);
}

// A bare repository is a repository: its panel says what it is and why it
// cannot be shown, not that the folder is no repository at all.
TEST_F(App_Shell, ABareRepositorySaysItIsOne) {
    testkit::Git_Repo bare(testkit::Repo_Options{.bare = true});
    Program p(x.display(), {}, {bare.path()});
    window_of(p);
    EXPECT_TRUE(p.wait_log("frame: panel tab 1 \"A bare repository\": " + std::string(kBareRepository))) << p.log();
    EXPECT_EQ(p.log().find("Not a git repository"), std::string::npos) << p.log();
    p.terminate();
    EXPECT_EQ(p.wait_exit(), 0);
}

// A workspace whose folder the program may not write in is told to the
// user when a change cannot be saved, as the key bindings are.
TEST_F(App_Shell, AWorkspaceThatCannotBeSavedIsTold) {
    const std::string first = scratch.join("first"), second = scratch.join("second");
    Program p(x.display(), {}, {}, saved_workspace({first, second}, 1), /*unprivileged=*/true);
    std::string id = window_of(p);
    ASSERT_TRUE(p.wait_log("app: ready with 2 tabs, active 1")) << p.log();
    ASSERT_EQ(::chmod(p.config().c_str(), 0555), 0);
    x_sh("xdotool mousemove --window " + id + " 150 18 click 1");  // the first tab
    EXPECT_TRUE(p.wait_log("toast: Could not save " + p.config("workspace.json"))) << p.log();
    ::chmod(p.config().c_str(), 0755);
    p.terminate();
    EXPECT_EQ(p.wait_exit(), 0);
}

// A linked work tree removed by git while its tab is open: the tab says
// the repository is gone, with Retry and Close tab, instead of waiting for
// a snapshot for ever; once the work tree is back the tab opens it again.
TEST_F(App_Shell, ARemovedWorkTreeSaysItIsGoneUntilItIsBack) {
    testkit::Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "a");
    const std::string linked = scratch.join("linked");
    repo.git("worktree add -q -b side " + testkit::shq(linked));
    Program p(x.display(), {}, {linked});
    window_of(p);
    ASSERT_TRUE(p.wait_log("frame: header tab 1 \"side\"")) << p.log();
    ASSERT_TRUE(p.wait_log("watch: " + linked + ": watching")) << p.log();
    repo.git("worktree remove --force " + testkit::shq(linked));
    EXPECT_TRUE(p.wait_log("frame: panel tab 1 \"The repository is gone\": Its folder was moved or deleted while it "
                           "was open."))
        << p.log();
    repo.git("worktree add -q " + testkit::shq(linked) + " side");
    EXPECT_TRUE(p.wait_log("tabs: tab 1 opened", 2)) << p.log();
    EXPECT_TRUE(p.wait_log("frame: header tab 1 \"side\"", 2)) << p.log();
    p.terminate();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST_F(App_Shell, WithoutGitThePanelSaysSo) {
    // A search path without git: no folder can open, repository or not.
    testkit::Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    Program p(x.display(), {{"PATH", scratch.path()}}, {repo.path()});
    window_of(p);
    EXPECT_TRUE(p.wait_log("frame: panel tab 1 \"git was not found\": git was not found on PATH")) << p.log();
    EXPECT_EQ(p.log().find("Not a git repository"), std::string::npos) << p.log();
    p.terminate();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST_F(App_Shell, HeaderShowsTheBranchAndFollowsOutsideCommits) {
    testkit::Git_Repo upstream;
    upstream.commit_file("a.txt", "a\n", "first");
    std::string clone = scratch.join("clone");
    testkit::sh_ok("git clone -q " + testkit::shq(upstream.path()) + " " + testkit::shq(clone));
    upstream.commit_file("b.txt", "b\n", "second");
    upstream.commit_file("c.txt", "c\n", "third");
    testkit::sh_ok("git -C " + testkit::shq(clone) + " fetch -q");
    Program p(x.display(), {}, {clone});
    window_of(p);
    EXPECT_TRUE(p.wait_log("frame: header tab 1 \"main  ↑0 ↓2\"")) << "the upstream is 2 ahead: " << p.log();
    ASSERT_TRUE(p.wait_log("watch: " + clone + ": watching")) << p.log();
    // A commit from outside: the watcher refreshes the header without input.
    testkit::sh_ok("git -C " + testkit::shq(clone) +
                   " -c user.name=T -c user.email=t@example.com commit -q --allow-empty -m outside");
    EXPECT_TRUE(p.wait_log("frame: header tab 1 \"main  ↑1 ↓2\"")) << p.log();
    EXPECT_EQ(p.log().find("app: mouse"), std::string::npos) << "no input was needed";
    p.terminate();
    EXPECT_EQ(p.wait_exit(), 0);
}

// A `git` first on PATH that writes down each command line and, for one
// folder, does not answer until the test lets it (as git on a dead network
// mount), plus the offline curl the program's tests always get.
class Git_Wrapper {
public:
    explicit Git_Wrapper(const std::string& hung = "/nowhere/at/all") {
        const std::string real = testkit::sh("command -v git").out;
        const std::string d = dir_.path();
        testkit::write_file(d + "/git", "#!/bin/sh\n"
                                        "printf '%s\\n' \"$*\" >> " + shq(d + "/calls") + "\n"
                                        "for a; do\n"
                                        "  if [ \"$a\" = " + shq(hung) + " ] && [ ! -e " + shq(d + "/released") + " ]; then\n"
                                        "    echo $$ >> " + shq(d + "/hung") + "\n"
                                        "    read x <> " + shq(d + "/fifo") + "\n"
                                        "  fi\n"
                                        "done\n"
                                        "exec " + shq(real.substr(0, real.find('\n'))) + " \"$@\"\n");
        testkit::write_file(d + "/curl", "#!/bin/sh\nexit 6\n");
        ::chmod((d + "/git").c_str(), 0755);
        ::chmod((d + "/curl").c_str(), 0755);
        ::mkfifo((d + "/fifo").c_str(), 0600);
        // Held open here, so what release() writes waits for every reader.
        fifo_ = ::open((d + "/fifo").c_str(), O_RDWR | O_CLOEXEC);
    }
    ~Git_Wrapper() {
        release();
        if (fifo_ >= 0) ::close(fifo_);
    }
    std::string path_env() const {
        const char* path = std::getenv("PATH");
        return dir_.path() + ":" + (path ? path : "/usr/bin:/bin");
    }
    std::string calls() const { return testkit::read_file(dir_.join("calls")); }
    // The process ids (each its group's) of the runs that hang.
    std::vector<pid_t> hung() const {
        std::vector<pid_t> out;
        const std::string text = testkit::read_file(dir_.join("hung"));
        for (size_t at = 0; at < text.size();) {
            out.push_back(pid_t(std::atoi(text.c_str() + at)));
            size_t nl = text.find('\n', at);
            at = nl == std::string::npos ? text.size() : nl + 1;
        }
        return out;
    }
    // Every run that hangs, and every later one, goes on.
    void release() {
        testkit::write_file(dir_.join("released"), "");
        const std::string lines(1024, '\n');
        if (fifo_ >= 0 && ::write(fifo_, lines.data(), lines.size()) < 0) ADD_FAILURE() << "fifo";
    }

private:
    testkit::Temp_Dir dir_{"brenvik-git"};
    int fifo_ = -1;
};

// A saved repository on which git does not answer: the window shows and
// the other tab works while that one says it is opening; it opens once git
// answers.
TEST_F(App_Shell, ARepositoryGitDoesNotAnswerForOpensWhenItDoes) {
    testkit::Git_Repo good, slow;
    good.commit_file("a.txt", "a\n", "a");
    slow.commit_file("b.txt", "b\n", "b");
    Git_Wrapper git(slow.path());
    Program p(x.display(), {{"PATH", git.path_env()}}, {}, saved_workspace({slow.path(), good.path()}, 1));
    const std::string id = window_of(p);
    ASSERT_TRUE(wait_for([&] { return !git.hung().empty(); })) << git.calls();
    EXPECT_TRUE(p.wait_log("frame: header tab 2 \"main\"")) << p.log();
    EXPECT_TRUE(titled(id, base_name(good.path()))) << title(id);
    x_sh("xdotool mousemove --window " + id + " 150 18 click 1");  // the first tab
    EXPECT_TRUE(p.wait_log("frame: panel tab 1 \"Opening the repository…\"")) << p.log();
    EXPECT_EQ(p.log().find("tabs: tab 1 opened"), std::string::npos) << p.log();
    git.release();
    EXPECT_TRUE(p.wait_log("frame: header tab 1 \"main\"")) << p.log();
    EXPECT_TRUE(titled(id, base_name(slow.path()))) << title(id);
    EXPECT_TRUE(wait_workspace(p, [&](const Json& w) {
        return w["open"] == Json{slow.path(), good.path()} && w["active"] == 0;
    })) << p.workspace();
    EXPECT_EQ(p.quit(), 0);
}

// Quitting while git does not answer for a saved repository ends the
// program at once, and that git with it.
TEST_F(App_Shell, QuittingWhileGitDoesNotAnswerEndsItAtOnce) {
    testkit::Git_Repo good, slow;
    good.commit_file("a.txt", "a\n", "a");
    slow.commit_file("b.txt", "b\n", "b");
    for (std::string way : {"SIGTERM", "close button"}) {
        SCOPED_TRACE(way);
        Git_Wrapper git(slow.path());
        Program p(x.display(), {{"PATH", git.path_env()}}, {}, saved_workspace({slow.path(), good.path()}, 0));
        ASSERT_TRUE(wait_for([&] { return !git.hung().empty(); })) << git.calls();
        if (way == "SIGTERM") {
            p.terminate();
        } else {
            std::string id;
            ASSERT_TRUE(wait_for([&] {
                id = x_sh("xdotool search --onlyvisible --name 'brenvik$'").out;
                return !id.empty();
            }));
            _send_delete_window(x.display(), id.substr(0, id.find('\n')));
        }
        EXPECT_EQ(p.wait_exit(), 0) << p.log() << p.err();
        EXPECT_NE(p.log().find("app: exit"), std::string::npos) << p.log();
        for (pid_t run : git.hung()) EXPECT_TRUE(wait_for([&] { return !testkit::group_alive(run); })) << "git " << run;
    }
}

// Closing a tab that still waits for git to say what its folder is ends
// that git: nothing the program started is left waiting, and the other tab
// goes on.
TEST_F(App_Shell, ClosingATabStillOpeningEndsItsGit) {
    testkit::Git_Repo good, slow;
    good.commit_file("a.txt", "a\n", "a");
    slow.commit_file("b.txt", "b\n", "b");
    Git_Wrapper git(slow.path());
    Program p(x.display(), {{"PATH", git.path_env()}}, {}, saved_workspace({slow.path(), good.path()}, 0));
    const std::string id = window_of(p);
    ASSERT_TRUE(wait_for([&] { return !git.hung().empty(); })) << git.calls();
    EXPECT_TRUE(p.wait_log("frame: panel tab 1 \"Opening the repository…\"")) << p.log();
    x_sh("xdotool mousemove --window " + id + " 150 18 click 2");  // a middle click closes the tab
    EXPECT_TRUE(p.wait_log("tabs: tab 1 closed")) << p.log();
    for (pid_t run : git.hung()) EXPECT_TRUE(wait_for([&] { return !testkit::group_alive(run); })) << "git " << run;
    EXPECT_TRUE(wait_for([&] { return testkit::live_descendants(p.pid()).empty(); }))
        << testkit::listed(testkit::live_descendants(p.pid()));
    EXPECT_TRUE(p.wait_log("frame: header tab 2 \"main\"")) << p.log();
    EXPECT_EQ(p.quit(), 0);
}

// However a repository is named twice (the same folder, a folder inside
// it, a link to it; on the command line or saved), it gets one tab and its
// history one git log.
TEST_F(App_Shell, ARepositoryNamedTwiceIsLoadedOnce) {
    testkit::Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "a");
    testkit::sh_ok("mkdir -p " + shq(repo.join("sub/deeper")));
    const std::string link = scratch.join("link");
    ASSERT_EQ(::symlink(repo.path().c_str(), link.c_str()), 0);
    char real[PATH_MAX];
    ASSERT_NE(::realpath(repo.path().c_str(), real), nullptr);
    struct Case {
        const char* what;
        std::vector<std::string> saved, args;
    } cases[] = {
        {"a folder inside it", {}, {repo.path(), repo.join("sub/deeper")}},
        {"a link to it", {}, {link, repo.join("sub")}},
        {"saved, then a folder inside it", {repo.join("sub")}, {repo.path()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Git_Wrapper git;
        Program p(x.display(), {{"PATH", git.path_env()}}, c.args, saved_workspace(c.saved, 0));
        window_of(p);
        ASSERT_TRUE(wait_workspace(p, [&](const Json& w) { return w["open"] == Json{std::string(real)}; }))
            << p.workspace() << p.log();
        // Its history has loaded whole ("... rows published[, in view], done").
        ASSERT_TRUE(wait_for([&] {
            const std::string log = p.log();
            for (size_t at = log.find("rows published"); at != std::string::npos;
                 at = log.find("rows published", at + 1))
                if (log.compare(log.find('\n', at) - 6, 6, ", done") == 0) return true;
            return false;
        })) << p.log();
        EXPECT_EQ(count_of(git.calls(), " log -z --date-order"), 1) << git.calls();
        EXPECT_EQ(p.quit(), 0);
    }
}

// A restart with the same configuration folder opens exactly the folders
// that were open: one named with a byte that is not UTF-8, beside a folder
// named like it with U+FFFD in that place; and one named relative to the
// folder the first start was made from, where the next start is made from
// another folder that holds one of the same name.
TEST_F(App_Shell, ARestartReopensExactlyTheFoldersThatWereOpen) {
    char real[PATH_MAX];
    ASSERT_NE(::realpath(scratch.path().c_str(), real), nullptr);
    const std::string top = real;
    // Each on a branch of its own name, which the header shows.
    auto repo_at = [&](const std::string& rel, const std::string& branch) {
        testkit::sh_ok("mkdir -p " + shq(rel) + " && cd " + shq(rel) + " && git init -q -b " + branch + " . && " +
                           "git -c user.name=T -c user.email=t@example.invalid commit -q --allow-empty -m c",
                       top);
    };
    repo_at("caf\xE9", "latin-1");
    repo_at("caf\xEF\xBF\xBD", "replacement");
    testkit::sh_ok("mkdir -p one/gamma two && cd two && git init -q -b main gamma", top);
    const std::string cafe = top + "/caf\xE9", gamma = top + "/one/gamma";

    std::string saved;
    {
        Program p(x.display(), {}, {"gamma", cafe}, "", false, top + "/one");
        window_of(p);
        ASSERT_TRUE(p.wait_log("app: ready with 2 tabs, active 1")) << p.log();
        ASSERT_TRUE(wait_workspace(p, [&](const Json& w) { return w["recent"].size() == 1; })) << p.workspace();
        EXPECT_EQ(p.quit(), 0);
        saved = p.workspace();
    }
    // The folder that is not UTF-8 is saved as its bytes; the other one
    // absolute.
    Json w = json_parse(saved);
    ASSERT_TRUE(w.is_object()) << saved;
    ASSERT_EQ(w["open"].size(), 2u) << saved;
    EXPECT_EQ(w["open"][0], gamma) << saved;
    ASSERT_TRUE(w["open"][1].is_object()) << saved;
    EXPECT_EQ(w["open"][1], w["recent"][0]) << saved;

    Program again(x.display(), {}, {}, saved, false, top + "/two");
    window_of(again);
    ASSERT_TRUE(again.wait_log("app: ready with 2 tabs, active 1")) << again.log();
    EXPECT_TRUE(again.wait_log("\"" + gamma + "\" is not a repository")) << again.log();
    EXPECT_TRUE(again.wait_log("frame: header tab 2 \"latin-1\"")) << again.log();
    EXPECT_TRUE(wait_workspace(again, [&](const Json& now) { return now["open"] == w["open"]; })) << again.workspace();
    const std::string log = again.log();
    EXPECT_EQ(log.find("two/gamma"), std::string::npos) << log;
    EXPECT_EQ(log.find("\"replacement\""), std::string::npos) << log;
    EXPECT_EQ(again.quit(), 0);
}

// A repository whose git folder keeps its work tree inside another
// repository is shown as itself, and a branch made in its tab is made in
// it; a second work tree that shares the git folder of another repository
// (a ".git" file) gets a tab and a place in the recent list of its own.
TEST_F(App_Shell, ATabRunsGitOnTheRepositoryItNames) {
    char real[PATH_MAX];
    ASSERT_NE(::realpath(scratch.path().c_str(), real), nullptr);
    const std::string top = real;
    testkit::sh_ok("git init -q -b main outer && mkdir -p outer/inner && cd outer && echo o >o.txt && git add . && "
                   "git -c user.name=T -c user.email=t@example.invalid commit -qm outer",
                   top);
    testkit::sh_ok("git init -q -b mine elsewhere && git -C elsewhere config core.worktree " + shq(top + "/outer/inner") +
                       " && echo e >outer/inner/e.txt && git -C elsewhere add e.txt && " +
                       "git -C elsewhere -c user.name=T -c user.email=t@example.invalid commit -qm elsewhere",
                   top);
    testkit::sh_ok("mkdir second && printf 'gitdir: %s\\n' " + shq(top + "/outer/.git") + " >second/.git", top);
    const std::string elsewhere = top + "/elsewhere", outer = top + "/outer", second = top + "/second";

    Program p(x.display(), {}, {outer, second, elsewhere});
    const std::string id = window_of(p);
    ASSERT_TRUE(p.wait_log("app: ready with 3 tabs, active 2")) << p.log();
    EXPECT_TRUE(p.wait_log("frame: header tab 3 \"mine\"")) << p.log();
    EXPECT_TRUE(wait_workspace(p, [&](const Json& w) {
        return w["open"] == Json{outer, second, elsewhere} && w["recent"] == Json{elsewhere, second, outer};
    })) << p.workspace();

    x_sh("xdotool key --window " + id + " ctrl+b");
    ASSERT_TRUE(p.wait_log("dialog: open New_Branch")) << p.log();
    x_sh("xdotool type --window " + id + " --delay 30 made-here");
    ASSERT_TRUE(p.wait_log("app: text \"e\"", 3)) << p.log();
    x_sh("xdotool key --window " + id + " Return");
    EXPECT_TRUE(wait_for([&] {
        return testkit::sh("git -C " + shq(elsewhere) + " rev-parse --verify -q refs/heads/made-here").code == 0;
    })) << p.log();
    EXPECT_NE(testkit::sh("git -C " + shq(outer) + " rev-parse --verify -q refs/heads/made-here").code, 0);
    const std::string saved = p.workspace();
    EXPECT_EQ(p.quit(), 0);

    // The saved session opens the same three again.
    Program again(x.display(), {}, {}, saved);
    window_of(again);
    ASSERT_TRUE(again.wait_log("app: ready with 3 tabs, active 2")) << again.log();
    EXPECT_TRUE(wait_for([&] {
        const std::string log = again.log();
        return log.find("frame: header tab 3 \"made-here\"") != std::string::npos ||
               log.find("frame: header tab 3 \"mine\"") != std::string::npos;
    })) << again.log();
    EXPECT_EQ(again.log().find("frame: header tab 3 \"main\""), std::string::npos) << again.log();
    EXPECT_EQ(again.quit(), 0);
}

// Writes killed between creating their temporary file and renaming it (a
// crash, a kill) leave "<file>.<thread id>.tmp" behind; the next start
// removes those and keeps everything else in the folder.
TEST_F(App_Shell, StartUpRemovesWhatKilledWritesLeft) {
    testkit::Temp_Dir config{"brenvik-leftovers"};
    const std::string leftovers[] = {"workspace.json.4242.tmp", "keybindings.json.77.tmp"};
    for (const std::string& name : leftovers) testkit::write_file(config.join(name), "{\"half");
    testkit::write_file(config.join("keybindings.json.mine.tmp"), "mine");
    testkit::write_file(config.join("workspace.json"), saved_workspace({}, -1));
    Program p(x.display(), {{"BRENVIK_CONFIG_DIR", config.path()}});
    const std::string log = config.join("brenvik.log");
    EXPECT_TRUE(wait_for([&] { return count_of(testkit::read_file(log), "app: ready with 0 tabs") > 0; }))
        << testkit::read_file(log);
    for (const std::string& name : leftovers) {
        EXPECT_FALSE(testkit::file_exists(config.join(name))) << name;
        EXPECT_NE(testkit::read_file(log).find("removed \"" + name + "\""), std::string::npos);
    }
    EXPECT_EQ(testkit::read_file(config.join("keybindings.json.mine.tmp")), "mine");
    p.terminate();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST_F(App_Shell, TheWorkspaceThemeOverridesTheSystem) {
    struct Case {
        const char* gtk_theme;
        const char* theme;
        const char* background;
    } cases[] = {
        {"Adwaita:dark", "light", "#FFFFFF"},
        {"Adwaita", "dark", "#1B1D22"},
        {"Adwaita:dark", "Dark", "#1B1D22"},  // not exactly "dark": follows the system
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.gtk_theme) + " / " + c.theme);
        Program p(x.display(), {{"GTK_THEME", c.gtk_theme}}, {}, saved_workspace({}, -1, Json{{"theme", c.theme}}));
        std::string id = window_of(p);
        std::string seen;
        EXPECT_TRUE(wait_for([&] { return (seen = pixel(id, 700, 600)) == c.background; })) << seen;
        p.terminate();
        EXPECT_EQ(p.wait_exit(), 0);
    }
}

// A settings file the program cannot use is kept aside and named, and the
// program starts, draws and quits, by the close button and by SIGTERM alike:
// a FIFO in the place of workspace.json or keybindings.json (never opened,
// where it would wait for a writer), a workspace.json nested 100,000 deep,
// one larger than the bound. The key bindings' file is moved aside by the
// first save of a binding, as one not understood (the suite of the keys
// shows that).
TEST_F(App_Shell, SettingsFilesThatCannotBeUsedAreKeptAsideAndTheProgramStarts) {
    struct Case {
        const char* what;
        const char* file;
        std::string text;  // empty: a FIFO that lets a reader go
        std::string said;  // after the file's path in the toast
        const char* way;   // of quitting
    };
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string big = "{\"theme\": \"dark\", \"ai_commit_prompt\": \"" + std::string(1 << 20, 'x') + "\"}";
    const std::string fifo = " is not a regular file (a FIFO)";
    const std::string aside = "; it was kept as ";
    const Case cases[] = {
        {"workspace.json a FIFO", "workspace.json", "", fifo + aside, "close button"},
        {"workspace.json a FIFO", "workspace.json", "", fifo + aside, "SIGTERM"},
        {"keybindings.json a FIFO", "keybindings.json", "", fifo + "; the default key bindings are used",
         "close button"},
        {"keybindings.json a FIFO", "keybindings.json", "", fifo + "; the default key bindings are used", "SIGTERM"},
        {"workspace.json nested 100,000 deep", "workspace.json", deep, " is nested more than 128 levels deep" + aside,
         "SIGTERM"},
        {"workspace.json over a megabyte", "workspace.json", big, " is larger than 1 MiB (",
         "close button"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", quit by " + c.way);
        std::unique_ptr<testkit::Fifo_Trap> trap;
        Program p(x.display(), {}, {}, "", false, "", [&](const std::string& config) {
            if (c.text.empty()) trap = std::make_unique<testkit::Fifo_Trap>(config + "/" + c.file);
            else testkit::write_file(config + "/" + c.file, c.text);
        });
        const std::string id = window_of(p);
        EXPECT_TRUE(p.wait_log("app: ready with 0 tabs")) << p.log();
        EXPECT_TRUE(p.wait_log("toast: " + p.config(c.file) + c.said)) << p.log();
        if (std::string(c.file) == "workspace.json") {
            std::string kept = testkit::sh("ls " + shq(p.config()) + " | grep 'workspace.json.bad-'").out;
            ASSERT_FALSE(kept.empty());
            kept.pop_back();
            struct stat st {};
            ASSERT_EQ(::lstat(p.config(kept).c_str(), &st), 0);
            if (c.text.empty()) {
                EXPECT_TRUE(S_ISFIFO(st.st_mode));
            } else {
                EXPECT_EQ(testkit::read_file(p.config(kept)), c.text);
            }
        }
        if (trap) {
            EXPECT_FALSE(trap->opened()) << "read as a file";
        }
        if (std::string(c.way) == "SIGTERM") p.terminate();
        else _send_delete_window(x.display(), id);
        EXPECT_EQ(p.wait_exit(), 0) << p.log() << p.err();
        EXPECT_NE(p.log().find("app: exit"), std::string::npos) << p.log();
    }
}

// A repository whose MERGE_MSG is a FIFO in the middle of a merge: the
// workers never open it (it would hold one, and quitting with it), the
// merge is shown without its message, and the program quits at once.
TEST_F(App_Shell, ARepositoryStateFileThatIsAFifoIsNeverOpened) {
    testkit::Git_Repo r;
    r.commit_file("f", "base\n", "base");
    r.git("switch -q -c other");
    r.commit_file("f", "theirs\n", "theirs");
    r.git("switch -q main");
    r.commit_file("f", "ours\n", "ours");
    ASSERT_NE(r.git_try("merge other").code, 0);
    ASSERT_EQ(::unlink(r.join(".git/MERGE_MSG").c_str()), 0);
    testkit::Fifo_Trap trap(r.join(".git/MERGE_MSG"));
    Program p(x.display(), {}, {r.path()});
    window_of(p);
    EXPECT_TRUE(p.wait_log("/MERGE_MSG\" is not a regular file (a FIFO); taken as absent")) << p.log();
    EXPECT_TRUE(p.wait_log(": refresh done")) << p.log();
    EXPECT_FALSE(trap.opened()) << "read as a file";
    EXPECT_EQ(p.quit(), 0) << p.log() << p.err();
}


// A mount that stopped answering: the kernel's FUSE device mounted with no
// server behind it, in a mount namespace of the program's own. Every look
// into it waits (killably) for a server that never comes, while the suite's
// own process, outside that namespace, sees only an empty folder and can
// never wait there. The device stays open in the program, and ends with it.
// Empty when this machine cannot mount so (it needs root and /dev/fuse).
std::vector<std::string> dead_mount_wrapper(const std::string& at) {
    const std::string ids = "user_id=" + std::to_string(::getuid()) + ",group_id=" + std::to_string(::getgid());
    const std::vector<std::string> wrapper = {
        "/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
        "exec 3<>/dev/fuse && mount -i -t fuse -o fd=3,rootmode=40000," + ids + " brenvik-dead \"$0\" && exec \"$@\"",
        at};
    std::string probe;
    for (const std::string& w : wrapper) probe += shq(w) + " ";
    if (sh(probe + "grep -q brenvik-dead /proc/self/mountinfo").code != 0) return {};
    return wrapper;
}

// workspace.json or keybindings.json kept on a mount that stopped answering
// (a link into it): the program waits for it only so long, then draws with
// the defaults, says which file did not answer, writes nothing there, and
// quits at once however it is asked to.
TEST_F(App_Shell, ASettingsFileOnAMountThatDoesNotAnswerIsNotWaitedFor) {
    testkit::Temp_Dir where{"brenvik-dead"};
    ASSERT_EQ(::mkdir(where.join("mnt").c_str(), 0700), 0);
    const std::vector<std::string> wrapper = dead_mount_wrapper(where.join("mnt"));
    if (wrapper.empty()) GTEST_SKIP() << "this machine cannot mount a FUSE device (it needs root and /dev/fuse)";
    struct Case {
        const char* file;
        const char* way;  // of quitting
    };
    for (const Case& c : {Case{"workspace.json", "close button"}, Case{"keybindings.json", "SIGTERM"}}) {
        SCOPED_TRACE(std::string(c.file) + ", quit by " + c.way);
        Program p(
            x.display(), {}, {}, "", false, "",
            [&](const std::string& config) {
                ASSERT_EQ(::symlink(where.join(std::string("mnt/") + c.file).c_str(), (config + "/" + c.file).c_str()),
                          0);
            },
            wrapper);
        const std::string id = window_of(p);
        EXPECT_TRUE(p.wait_log("app: ready with 0 tabs")) << p.log();
        EXPECT_TRUE(p.wait_log("toast: " + p.config(c.file) + " has not answered: the default settings are used"))
            << p.log();
        if (std::string(c.way) == "SIGTERM") p.terminate();
        else _send_delete_window(x.display(), id);
        EXPECT_EQ(p.wait_exit(), 0) << p.log() << p.err();
        EXPECT_NE(p.log().find("app: exit"), std::string::npos) << p.log();
        for (const char* file : {"workspace.json", "keybindings.json"}) {
            struct stat st {};
            const bool there = ::lstat(p.config(file).c_str(), &st) == 0;
            if (file == std::string(c.file)) EXPECT_TRUE(there && S_ISLNK(st.st_mode)) << file << " left as it was";
            else EXPECT_FALSE(there) << file << " written though the settings were not read";
        }
    }
}

}  // namespace
}  // namespace brenvik
