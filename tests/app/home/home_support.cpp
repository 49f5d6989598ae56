/*
 * Sets up headless tests of the home screen: a private folder of fake programs for child
 * processes, and an application whose input, clock and text measurer the test controls. The folder
 * is made once per test process and its path is shared by the helpers that write and clear fakes,
 * while each test starts with no fakes and a freshly initialised UI. Input helpers only fill the
 * UI's input state; the next frame acts on it, and text lookups then read what that frame drew.
 */
#include "home_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "app/tab.h"
#include "app/tabs.h"
#include "app/toast.h"
#include "editor/platform/process/process.h"
#include "testkit.h"

namespace brenvik::home_test {
namespace {

namespace fs = std::filesystem;

std::string g_root;  // holds bin/ (the fakes) and tools/ (the real git)

// Tries the PATH entries in order and returns the first executable match, or an empty string.
// Empty entries are skipped: "/a::/b" tries only /a and /b.
std::string _find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (true) {
        usize colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        std::string candidate = dir + "/" + name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return {};
        rest.remove_prefix(colon + 1);
    }
}

// The runner takes its environment once, at its first start: the children's
// PATH is set for that moment only, and the test process keeps its own (the
// shell helpers need the usual programs).
class Fake_Path : public ::testing::Environment {
public:
    void SetUp() override {
        // A folder of its own: one named after the process id may be left
        // by a run that was killed, and a later process can have that id.
        std::string folder = (fs::temp_directory_path() / "brenvik-home-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so the string holds the real folder name
        // only after this call.
        ASSERT_NE(::mkdtemp(folder.data()), nullptr) << std::strerror(errno);
        g_root = folder;
        fs::create_directories(g_root + "/bin");
        fs::create_directories(g_root + "/tools");
        std::string git = _find_program("git");
        ASSERT_FALSE(git.empty()) << "git is not on PATH";
        fs::create_symlink(git, g_root + "/tools/git");
        const char* old = std::getenv("PATH");
        std::string saved = old ? old : "";
        std::string children = g_root + "/bin:" + g_root + "/tools";
        ::setenv("PATH", children.c_str(), 1);
        process_init();
        ::setenv("PATH", saved.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(g_root, ec);
    }
};

// The comma expression registers the environment during static initialisation, before the tests
// run, and yields true. GoogleTest takes ownership of the object.
[[maybe_unused]] const bool g_registered = (::testing::AddGlobalTestEnvironment(new Fake_Path), true);

// The measurers must agree on 7 units per byte, so "Alpha" is 35 wide.
f32 _width(void*, u8, std::string_view t) { return 7.0f * f32(t.size()); }
f32 _x_at(void*, u8, std::string_view t, i64 off) { return 7.0f * f32(std::clamp<i64>(off, 0, i64(t.size()))); }
// Rounds to the nearest boundary: x = 10 gives 1.93, cut to offset 1, and x = 11 gives 2.07, cut
// to 2.
i64 _offset_at(void*, u8, std::string_view t, f32 x) { return std::clamp<i64>(i64(x / 7 + 0.5f), 0, i64(t.size())); }
f32 _line(void*, u8) { return 16; }
bool _clip_set(void*, std::string_view) { return true; }
void _clip_get(void*) {}

}  // namespace

const std::string& fake_bin() {
    static std::string bin;
    // Rebuilt on every call because the root is empty until the environment's SetUp has run.
    bin = g_root + "/bin";
    return bin;
}

void fake_program(std::string_view name, std::string_view body) {
    std::string path = fake_bin() + "/" + std::string(name);
    testkit::write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
    ::chmod(path.c_str(), 0755);
}

void fake_clear() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fake_bin(), ec)) fs::remove(e.path(), ec);
}

void Home_App::SetUp() {
    Ui_Thread::SetUp();
    // The folder outlives a single test, so fakes written by the previous one must go first.
    fake_clear();
    Ui_Procs p;
    p.text_width = _width;
    p.text_x_at = _x_at;
    p.text_offset_at = _offset_at;
    p.font_line_height = _line;
    p.clipboard_set = _clip_set;
    p.clipboard_get = _clip_get;
    // The callback captures nothing and finds the fixture through the user pointer, so a test
    // moves time by changing the clock member.
    p.clock = [](void* user) { return static_cast<Home_App*>(user)->clock; };
    p.user = this;
    init(app.ui, p, &app.theme);
    app.ws.arena = arena_new();
    app.ws.loaded = true;  // no folder: kept in memory, never written
    app.ws.data.selected_project = -1;
    app.ws.data.update_check_off = true;  // the update suite switches it on
    app.project = -1;
    app.active = -1;
    app.ready = true;
}

void Home_App::TearDown() {
    clone_stop(app.home.clone);
    while (!app.tabs.empty()) tab_close(app, 0);
    Ui_Thread::TearDown();
}

void Home_App::frame() {
    clock += 1.0 / 60;
    (void)app_frame(1200, 800);
    for (int i = 0; i < app.ui.toast_count; ++i) {
        const Toast& t = app.ui.toasts[i];
        // A toast stays listed over several frames, but its start equals the UI time only in the
        // frame that began it, so it is logged once.
        if (t.start == app.ui.time) toast_log.push_back(std::string(harness::toast_kind_name(t.kind)) + ": " + std::string(t.text_view()));
    }
    app.temp.release();
}

void Home_App::frames(int n) {
    for (int i = 0; i < n; ++i) frame();
}

void Home_App::move(f32 x, f32 y) { app.ui.mouse = Point{x, y}; }

void Home_App::click(f32 x, f32 y, int button, i64 clicks) {
    move(x, y);
    // Press and release land in the same frame, so the button is already up.
    app.ui.mouse_down[button] = false;
    app.ui.mouse_pressed[button] = true;
    app.ui.mouse_released[button] = true;
    app.ui.click_count = clicks;
}

void Home_App::key(Key k, Mods mods) { app.ui.keys.push_back(Key_Event{k, mods, 0}); }

void Home_App::type(std::string_view text) { app.ui.text.append(text); }

Rect Home_App::text_rect(std::string_view label) const {
    const Command* c = harness::find_shown(app.ui, label);
    if (!c) return {};
    // Text boxes span the widget that drew them: origin, width and the
    // measurer's line height.
    f32 w = c->width > 0 ? c->width : 7.0f * f32(c->range.count);
    return Rect{c->origin.x, c->origin.y, w, 16};
}

bool Home_App::click_text(std::string_view label, int button, i64 clicks) {
    Rect r = text_rect(label);
    // Without a drawn match no input is set, and the pointer stays where it was.
    if (!(r.w > 0)) return false;
    click(r.x + r.w / 2, r.y + r.h / 2, button, clicks);
    return true;
}

bool Home_App::shows(std::string_view text) const { return harness::shows_text(app.ui, text); }

std::vector<std::string> Home_App::shown() const { return harness::shown_texts(app.ui); }

std::vector<std::string> Home_App::toasts() {
    for (Toast_Note& n : toasts_take()) toast_log.push_back(std::string(harness::toast_kind_name(n.kind)) + ": " + n.text);
    std::vector<std::string> out;
    // The swap empties the log, so the next call returns only newer toasts.
    out.swap(toast_log);
    return out;
}

i64 Home_App::add_project(std::string_view name, const std::vector<std::string>& repos) {
    i64 row = ws_add_project(app.ws, name);
    Str_List list;
    for (const std::string& r : repos) list = _strs_append(app.ws.arena.get(), list, r);
    // Writes the list straight into the row, replacing what was there and keeping duplicates.
    const_cast<Project_Data&>(app.ws.data.projects[usize(row)]).repos = list;
    return row;
}

std::vector<std::string> Home_App::project_repos(i64 row) const {
    // The row is not checked and must be a valid index.
    const Str_List list = app.ws.data.projects[usize(row)].repos;
    return {list.begin(), list.end()};
}

std::vector<std::string> Home_App::recent() const { return {app.ws.data.recent.begin(), app.ws.data.recent.end()}; }

std::vector<std::string> Home_App::tab_keys() const {
    std::vector<std::string> out;
    for (const Tab* t : app.tabs) out.emplace_back(tab_key(*t));
    return out;
}

}  // namespace brenvik::home_test
