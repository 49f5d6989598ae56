// A stand-in for the UI thread: an App without a window whose posted
// callbacks (job completions, history batches) wait in a queue that the test
// thread runs, plus tabs opened on real repositories.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/tab.h"

namespace brenvik::harness {

// Starts the workers and routes posted callbacks into the test's queue;
// stops them and drops what is still queued at the end.
class Ui_Thread : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A tab on the repository at `path` (opened with git), appended to the
    // tabs and made current.
    Tab* open_tab(const std::string& path);
    // Takes the tab out of the application, as closing it does.
    void close_tab(Tab* tab);

    App app;
    std::vector<std::unique_ptr<Tab>> tabs;
};

// A window-less UI context for drawing the application's views: every byte
// 7 pixels wide, lines 16 pixels high, and the clock and clipboard of
// `script`, which the test advances and reads.
struct Ui_Script {
    f64 clock = 1.0;
    std::string clipboard;
};
void ui_init_scripted(App& app, Ui_Script& script);
// The workspace and key bindings read from the configuration folder
// `dir` (empty at first), with the daily update check just done, so that
// none is due while a test runs.
void load_config(App& app, const std::string& dir);
// Both, and the application ready as the window's paint callback finds it
// (the sidebar at its usual width), for tests that drive whole frames.
void app_ready_for_frames(App& app, Ui_Script& script, const std::string& dir);

// Reading back what a frame drew. Text commands of either kind count.
bool is_text(const Command& c);
std::string_view command_text(const Paint_List& list, const Command& c);
// The first text command showing exactly `text`, searching the overlay list
// before the main list (what lies on top wins); `list` receives its list.
const Command* find_shown(const Ui_Context& ui, std::string_view text, const Paint_List** list = nullptr);
// Every text drawn, the main list's first, then the overlay's.
std::vector<std::string> shown_texts(const Ui_Context& ui);
// A text drawn in rows: the text command at `i` and those after it that go
// on from it (the same left edge, one line of their font further down each).
struct Drawn_Run {
    std::string text;  // the rows joined
    std::vector<const Command*> rows;
};
std::optional<Drawn_Run> drawn_run_at(const Ui_Context& ui, const Paint_List& list, i32 i);
// The first run of rows, the overlay's before the main list's, that joined
// begins with `start`.
std::optional<Drawn_Run> drawn_run_from(const Ui_Context& ui, std::string_view start);
// `text` drawn as one text, or wrapped over rows that give it back joined.
bool shows_text(const Ui_Context& ui, std::string_view text);
// Every text drawn, each run of rows joined into one (shown_texts' order).
std::vector<std::string> shown_runs(const Ui_Context& ui);
// A text as a scripted frame shows it: the box its letters cover (7 pixels
// a byte, 16 high, placed by the command's alignment) and what the clips
// around it leave of that box.
struct Shown_Text {
    std::string text;
    Rect ink;
    Rect visible;
};
std::vector<Shown_Text> visible_texts(const Paint_List& list);
// The visible texts of `list` whose ink overlaps another's (pairs, each once).
std::vector<std::pair<Shown_Text, Shown_Text>> overlapping_texts(const Paint_List& list);
// "Info", "Success" or "Error", as tests log toasts.
std::string_view toast_kind_name(Toast_Kind kind);

// Runs posted callbacks on this thread until `done` holds (true) or a long
// limit passes (false).
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));
// The same, with `after_each` called after every callback run.
bool pump_until(const std::function<bool()>& done, const std::function<void()>& after_each,
                std::chrono::milliseconds limit = std::chrono::seconds(60));
// Runs posted callbacks until no tab waits for git to say what its path is
// (tab_open and open_repo never wait for it themselves).
bool pump_until_opened(const App& app);
// Runs the callbacks posted so far, waiting for none.
void run_posted();
// The number of callbacks run so far.
long long posted_run_count();

}  // namespace brenvik::harness
