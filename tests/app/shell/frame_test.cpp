// The texts of the repository header and the theme switching, without a
// window: the branch label for each repository state, the Pull and Push
// tooltips, and which system theme changes reach the palette. Then whole
// frames of the application on a real repository, drawn headless: a key
// press shows its result without any further input.
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/appearance.h"
#include "app/focus/focus.h"
#include "app/frame.h"
#include "app/keys/keymap.h"
#include "app/repo/history.h"
#include "app/repo/refresh.h"
#include "app/repo/snapshot.h"
#include "harness.h"
#include "testkit.h"

namespace brenvik {
namespace {

TEST(Header, BranchLabel) {
    Arena_Ptr arena = arena_new();
    Object_Id id = parse_oid("0123456789abcdef0123456789abcdef01234567").id;
    struct Case {
        const char* what;
        bool ok;
        const char* head;
        bool detached;
        bool known;
        i64 ahead, behind;
        Repo_State state;
        const char* label;
    } cases[] = {
        {"no ok snapshot", false, "main", false, true, 2, 0, Repo_State::Clean, "…"},
        {"a branch", true, "main", false, false, 0, 0, Repo_State::Clean, "main"},
        {"upstream 2 behind", true, "main", false, true, 2, 0, Repo_State::Clean, "main  ↑2 ↓0"},
        {"even with the upstream", true, "main", false, true, 0, 0, Repo_State::Clean, "main"},
        {"counts unknown", true, "main", false, false, 3, 1, Repo_State::Clean, "main"},
        {"detached", true, "", true, false, 0, 0, Repo_State::Clean, "detached at 0123456"},
        {"no branch name", true, "", false, false, 0, 0, Repo_State::Clean, "…"},
        {"rebasing", true, "topic", false, true, 0, 1, Repo_State::Rebasing_Interactive, "topic  ↑0 ↓1 · REBASING"},
        {"merging", true, "main", false, false, 0, 0, Repo_State::Merging, "main · MERGING"},
        {"cherry-pick", true, "main", false, false, 0, 0, Repo_State::Cherry_Picking, "main · CHERRY-PICK"},
        {"revert", true, "main", false, false, 0, 0, Repo_State::Reverting, "main · REVERTING"},
        {"bisect", true, "", true, false, 0, 0, Repo_State::Bisecting, "detached at 0123456 · BISECTING"},
    };
    for (const Case& c : cases) {
        Status_Snapshot* s = snapshot_make_in(arena.get());
        s->ok = c.ok;
        s->head = c.head;
        s->detached = c.detached;
        s->head_id = id;
        s->has_ahead_behind = c.known;
        s->ahead = c.ahead;
        s->behind = c.behind;
        s->repo_state = c.state;
        EXPECT_EQ(header_label(s), c.label) << c.what;
    }
    EXPECT_EQ(header_label(nullptr), "…");
}

TEST(Header, PullAndPushTooltips) {
    EXPECT_EQ(pull_tooltip(0), "Pull");
    EXPECT_EQ(pull_tooltip(1), "Pull — 1 commit to pull");
    EXPECT_EQ(pull_tooltip(3), "Pull — 3 commits to pull");
    EXPECT_EQ(push_tooltip(0), "Push");
    EXPECT_EQ(push_tooltip(1), "Push — 1 commit to push");
    EXPECT_EQ(push_tooltip(12), "Push — 12 commits to push");
}

TEST(Theme, FollowsTheSystemOnlyWhenAskedTo) {
    App app;
    app_ptr = &app;
    app.ws.arena = arena_new();
    app.ws.loaded = true;
    const Color white{1, 1, 1, 1};
    system_dark_flag = false;

    _on_system_theme(nullptr, true);  // before start-up ends: only remembered
    EXPECT_TRUE(system_dark_flag);
    EXPECT_FALSE(app.theme_applied);

    theme_apply(app);
    EXPECT_TRUE(app.theme.dark);
    app.ready = true;
    _on_system_theme(nullptr, false);
    EXPECT_FALSE(app.theme.dark) << "the choice follows the system";
    EXPECT_EQ(app.theme.background.r, white.r);

    theme_set(app, 2);
    EXPECT_EQ(app.ws.data.theme, "dark");
    EXPECT_TRUE(app.theme.dark);
    _on_system_theme(nullptr, false);
    EXPECT_TRUE(app.theme.dark) << "an explicit choice ignores the system";
    EXPECT_FALSE(system_dark_flag);

    // Cycling as the keyboard action does: Dark -> System.
    theme_set(app, (theme_index(app.ws.data.theme) + 1) % 3);
    EXPECT_EQ(app.ws.data.theme, "");
    EXPECT_EQ(theme_names[theme_index(app.ws.data.theme)], "System");
    EXPECT_FALSE(app.theme.dark);
    EXPECT_EQ(theme_index("Dark"), 0) << "only exact values choose";

    // The fonts survive every palette switch.
    app.theme.font_mono = 42;
    theme_set(app, 2);
    EXPECT_EQ(app.theme.font_mono, 42);
    app_ptr = nullptr;
}

// The application drawn by app_frame as the window's paint callback does, on
// a real repository, with a configuration folder of its own.
class Frames : public harness::Ui_Thread {
protected:
    void SetUp() override {
        Ui_Thread::SetUp();
        harness::ui_init_scripted(app, script);
        harness::load_config(app, config.path());
        app.sidebar_width = 250;
        app.ready = true;
    }

    // Opens the repository and waits until its snapshot and history are in.
    Tab* open(const testkit::Git_Repo& repo) {
        Tab* tab = open_tab(repo.path());
        refresh_request(app);
        EXPECT_TRUE(harness::pump_until([&] {
            return !tab->refresh_in_flight && tab->snapshot && tab->history && tab->history->done &&
                   !tab->history_loading;
        }));
        return tab;
    }

    // One frame as the paint callback draws it; records what the frame left.
    bool frame() {
        script.clock += 1.0 / 60;
        const bool more = app_frame(1200, 800);
        rings.clear();
        const Color ring = alpha_times(app.theme.accent, 0.8f);
        for (const Command& c : app.ui.main_list.commands)
            if (c.kind == Command_Kind::Stroke_Round_Rect && c.colour.r == ring.r && c.colour.g == ring.g &&
                c.colour.b == ring.b && c.colour.a == ring.a)
                rings.push_back(c.rect.y - 1);
        rows.clear();
        for (const Nav_Item& item : app.nav) rows.emplace_back(std::string(item.name), item.y);
        app.temp.release();
        return more;
    }
    // Frames while the program asks for them, with no input: what the
    // screen shows once the program goes idle.
    void until_idle() {
        int n = 0;
        while (frame() && ++n < 200) {
        }
        ASSERT_LT(n, 200) << "the program never went idle";
    }
    // The top of the registered sidebar row `name`, or -1.
    f32 row_top(const std::string& name) const {
        for (const auto& [n, y] : rows)
            if (n == name) return y;
        return -1;
    }

    testkit::Temp_Dir config{"brenvik-frames"};
    harness::Ui_Script script;
    std::vector<f32> rings;                          // tops of the focus rings drawn
    std::vector<std::pair<std::string, f32>> rows;  // the sidebar's registered rows
};

TEST_F(Frames, AKeyPressShowsItsResultWithoutFurtherInput) {
    testkit::Git_Repo repo;
    repo.commit_file("a", "1\n", "first");
    for (const char* b : {"feature/a", "feature/b", "topic"}) repo.git(std::string("branch ") + b);
    Tab* tab = open(repo);
    tab->focus_zone = FOCUS_SIDEBAR;
    until_idle();
    ASSERT_GT(row_top("refs/heads/main"), 0);

    struct Step {
        Key key;
        const char* focused;  // the row that must show the focus ring
        usize rows;           // the rows the sidebar then shows
    } steps[] = {
        {Key::Down, "refs/heads/main", 5},
        {Key::Down, "refs/heads/topic", 5},
        {Key::Home, "refs/heads/feature/", 5},
        {Key::Left, "refs/heads/feature/", 3},  // collapsed: its two branches go
        {Key::Right, "refs/heads/feature/", 5},
        {Key::End, "refs/heads/topic", 5},
        {Key::Up, "refs/heads/main", 5},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "key " << int(s.key) << " to " << s.focused);
        app.ui.keys.push_back(Key_Event{s.key, 0, 0});
        until_idle();
        EXPECT_EQ(focus_name_text(*tab), s.focused);
        EXPECT_EQ(rows.size(), s.rows);
        ASSERT_EQ(rings.size(), 1u);
        EXPECT_EQ(rings[0], row_top(s.focused));
    }
}

}  // namespace
}  // namespace brenvik
