#include "settings_fixture.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "app/ai/debug.h"
#include "app/ai/types.h"
#include "app/keys/keymap.h"
#include "app/mergetool/mergetool.h"
#include "app/home/picker.h"
#include "app/toast.h"
#include "editor/platform/process/process.h"

namespace brenvik::settings_test {
namespace {

namespace fs = std::filesystem;

std::string g_home;

// HOME is a folder of this run, set before the runner snapshots the
// environment, so neither the user's git configuration nor their home
// folder takes part.
class Home_Env : public ::testing::Environment {
public:
    void SetUp() override {
        // A fresh folder: one named after the process id may be left, with
        // whatever it held, by a run that was killed.
        std::string folder = (fs::temp_directory_path() / "brenvik-settings-home-XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder.data()), nullptr) << std::strerror(errno);
        g_home = folder;
        ::setenv("HOME", g_home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        process_init();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(g_home, ec);
    }
};

[[maybe_unused]] const bool g_registered = (::testing::AddGlobalTestEnvironment(new Home_Env), true);

}  // namespace

const std::string& test_home() { return g_home; }

void Settings_App::SetUp() {
    Ui_Thread::SetUp();
    harness::ui_init_scripted(app, script);
    harness::load_config(app, config.path());
    ai_state() = Ai_State{};
    // An empty search path: no AI tool is ever found.
    ai_debug_set_search_path(config.path());
    Merge_Tools_State& mt = merge_tools_state();
    mt.finished = false;
    mt.tools = {};
    mt.configured_tool = {};
    mt.path_entry = {};
    mt.memory.reset();
    app.settings_open = true;
    app.ready = true;
    (void)toasts_take();
}

void Settings_App::TearDown() {
    // Searches still running would otherwise be dropped half-way and leave
    // their running flags set for the next test.
    harness::pump_until([] { return !merge_tools_state().running && !ai_state().search_running; });
    picker_stop();
    _settings_prompts_unload(app);
    ai_debug_set_search_path(std::nullopt);
    Ui_Thread::TearDown();
}

void Settings_App::frame() {
    script.clock += 1.0 / 60;
    (void)app_frame(1200, 800);
    for (int i = 0; i < app.ui.toast_count; ++i) {
        const Toast& t = app.ui.toasts[i];
        if (t.start == app.ui.time) toast_log.push_back(std::string(harness::toast_kind_name(t.kind)) + ": " + std::string(t.text_view()));
    }
    app.temp.release();
}

void Settings_App::frames(int n) {
    for (int i = 0; i < n; ++i) frame();
}

void Settings_App::open(Settings_Section section) {
    app.settings_open = true;
    if (app.settings.section != section) settings_section_change(app, section);
    frame();
}

void Settings_App::move(f32 x, f32 y) { app.ui.mouse = Point{x, y}; }

void Settings_App::click(f32 x, f32 y) {
    move(x, y);
    app.ui.mouse_down[0] = false;
    app.ui.mouse_pressed[0] = true;
    app.ui.mouse_released[0] = true;
    app.ui.click_count = 1;
}

void Settings_App::key(Key k, Mods mods, i32 rune) { app.ui.keys.push_back(Key_Event{k, mods, rune}); }

void Settings_App::type(std::string_view text) { app.ui.text.append(text); }

Rect Settings_App::text_rect(std::string_view label) const {
    const Command* c = harness::find_shown(app.ui, label);
    if (!c) return {};
    // Without a font table lines are 0 high, so a fitted text's origin is
    // the middle of the box it was fitted into.
    f32 w = c->width > 0 ? c->width : 7.0f * f32(c->range.count);
    return Rect{c->origin.x, c->origin.y - 8, w, 16};
}

Color Settings_App::text_colour(std::string_view label) const {
    const Command* c = harness::find_shown(app.ui, label);
    return c ? c->colour : Color{};
}

bool Settings_App::click_text(std::string_view label) {
    Rect r = text_rect(label);
    if (!(r.w > 0)) return false;
    click(r.x + std::min(r.w / 2, 7.0f * f32(label.size()) / 2 + 1), r.y + r.h / 2);
    return true;
}

bool Settings_App::shows(std::string_view text) const { return harness::find_shown(app.ui, text) != nullptr; }

std::vector<std::string> Settings_App::shown() const { return harness::shown_texts(app.ui); }

std::vector<std::string> Settings_App::toasts() {
    for (Toast_Note& n : toasts_take()) toast_log.push_back(std::string(harness::toast_kind_name(n.kind)) + ": " + n.text);
    std::vector<std::string> out;
    out.swap(toast_log);
    return out;
}

Workspace Settings_App::saved() {
    EXPECT_TRUE(ws_commit(app.ws, true));
    Workspace ws;
    ws.dir = app.ws.dir;
    ws.path = app.ws.path;
    ws_load(ws);
    return ws;
}

}  // namespace brenvik::settings_test
