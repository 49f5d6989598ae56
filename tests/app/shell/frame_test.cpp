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
#include <unistd.h>

#include "app/repo/history.h"
#include "app/repo/jobs.h"
#include "app/repo/ops.h"
#include "app/repo/refresh.h"
#include "app/repo/snapshot.h"
#include "app/repo/unanswered.h"
#include "app/toast.h"
#include "harness.h"
#include "stuck.h"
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
        {"git am", true, "main", false, false, 0, 0, Repo_State::Applying, "main · AM"},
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
        harness::app_ready_for_frames(app, script, config.path());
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
        const bool more = app_frame(width, height);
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
    f32 width = 1200, height = 800;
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

// The first text command whose text starts with `prefix`, or null.
const Command* text_starting(const Paint_List& list, std::string_view prefix) {
    for (const Command& c : list.commands)
        if (harness::is_text(c) && harness::command_text(list, c).starts_with(prefix)) return &c;
    return nullptr;
}

// A window narrowed to its smallest size squeezes the sidebar (250 to 200)
// and the changes list (360 to 280) while it is small; grown again, both
// have their widths back and "Stage 2 files" fits beside "Stage all" again.
TEST_F(Frames, PaneWidthsComeBackWhenTheWindowGrows) {
    testkit::Git_Repo repo;
    repo.commit_file("a.txt", "1\n", "a");
    repo.commit_file("b.txt", "1\n", "b");
    repo.write("a.txt", "2\n");
    repo.write("b.txt", "2\n");
    Tab* tab = open(repo);
    tab->view = View_Mode::Local_Changes;
    tab->focus_zone = FOCUS_UNSTAGED;
    until_idle();
    // Both files picked, as a Ctrl+click on the second does.
    const f32 first_row = 36 + 52 + 32 + 13;
    app.ui.mouse = Point{251 + 100, first_row + 27};
    app.ui.mods = kModCtrl;
    app.ui.mouse_down[0] = app.ui.mouse_pressed[0] = true;
    app.ui.click_count = 1;
    frame();
    app.ui.mouse_down[0] = false;
    app.ui.mouse_released[0] = true;
    frame();
    app.ui.mods = 0;
    app.ui.mouse = Point{-100, -100};
    until_idle();

    // The UNSTAGED title stands 12 pixels into the left pane, the left
    // pane's right edge 30 pixels past each row's stage button.
    auto pane_x = [&] {
        const Command* c = text_starting(app.ui.main_list, "UNSTAGED");
        return c ? c->origin.x - 12 : -1;
    };
    struct Step {
        f32 width;
        f32 sidebar;  // where the main pane starts, past the sidebar and its divider
        bool picked_button;
    } steps[] = {{1200, 251, true}, {800, 201, false}, {1200, 251, true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "width " << s.width);
        width = s.width;
        height = s.width == 800 ? 500 : 800;
        until_idle();
        EXPECT_EQ(pane_x(), s.sidebar);
        EXPECT_EQ(text_starting(app.ui.main_list, "Stage 2 files") != nullptr, s.picked_button);
    }
    EXPECT_EQ(app.sidebar_width, 250);
    EXPECT_EQ(tab->changes.left_width, 360);
}

// In a narrow header the branch label gives way before the operation's
// state: "· REBASING" stays whole and the detached id is what is cut.
TEST_F(Frames, TheHeaderCutsTheBranchBeforeTheOperation) {
    testkit::Git_Repo repo;
    repo.commit_file("a.txt", "base\n", "base");
    repo.git("switch -q -c a-rather-long-topic-branch-name");
    repo.commit_file("a.txt", "topic\n", "topic");
    repo.git("switch -q main");
    repo.commit_file("a.txt", "main\n", "main");
    repo.git("switch -q a-rather-long-topic-branch-name");
    EXPECT_NE(repo.git_try("rebase main").code, 0);
    open(repo);
    width = 800;
    height = 500;
    until_idle();
    const Paint_List& list = app.ui.main_list;
    const Command* state = text_starting(list, " · REBASING");
    ASSERT_NE(state, nullptr) << "the state is drawn on its own";
    const std::string_view state_text = harness::command_text(list, *state);
    EXPECT_GE(state->width, 7.0f * f32(state_text.size())) << "and whole";
    const Command* head = text_starting(list, "detached at ");
    ASSERT_NE(head, nullptr);
    EXPECT_LT(head->width, 7.0f * f32(harness::command_text(list, *head).size())) << "the branch is what is cut";
    EXPECT_LE(head->origin.x + head->width, state->origin.x);
}


// The window's first focus comes as it opens, while the opening tab's
// refresh runs: it asks for no second one. Coming back to the window after
// it was away does refresh, for what changed meanwhile.
TEST_F(Frames, OnlyAReturnToTheWindowRefreshes) {
    testkit::Git_Repo repo;
    repo.commit_file("a.txt", "base\n", "base");
    Tab* tab = open_tab(repo.path());
    refresh_request(app);
    ASSERT_TRUE(tab->refresh_in_flight);
    _focus(nullptr, true);
    EXPECT_FALSE(tab->refresh_again) << "the first focus asked for a second refresh";
    ASSERT_TRUE(harness::pump_until([&] { return !tab->refresh_in_flight && tab->snapshot; }));

    _focus(nullptr, false);
    repo.write("a.txt", "changed elsewhere\n");
    _focus(nullptr, true);
    EXPECT_TRUE(tab->refresh_in_flight);
    ASSERT_TRUE(harness::pump_until([&] { return !tab->refresh_in_flight; }));
    ASSERT_EQ(tab->snapshot->entries.size(), 1u);
    EXPECT_EQ(tab->snapshot->entries[0].path, "a.txt");
}

// A click on the middle of the text drawn last frame (a button's label),
// on either list.
void click_on(harness::Ui_Script& script, App& app, f32 w, f32 h, std::string_view text) {
    const Command* c = harness::find_shown(app.ui, text);
    ASSERT_NE(c, nullptr) << "not drawn: " << text;
    app.ui.mouse = Point{c->origin.x + (c->kind == Command_Kind::Text_Box ? c->width / 2 : 4), c->origin.y + 8};
    app.ui.mouse_down[0] = app.ui.mouse_pressed[0] = true;
    app.ui.click_count = 1;
    script.clock += 1.0 / 60;
    app_frame(w, h);
    app.temp.release();
    app.ui.mouse_down[0] = false;
    app.ui.mouse_released[0] = true;
    script.clock += 1.0 / 60;
    app_frame(w, h);
    app.temp.release();
    app.ui.mouse = Point{-100, -100};
}

// Git that does not answer a tab's reads (it waits to read a ref that is a
// FIFO: the refresh's for-each-ref and the history's git log) is said in
// the header once it has been quiet a while, and Stop there ends it.
TEST_F(Frames, GitThatDoesNotAnswerSaysSoAndCanBeStopped) {
    testkit::Reaper reaper;
    const std::vector<pid_t> before = testkit::live_descendants(::getpid());
    testkit::Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    testkit::Fifo_Gate ref(repo.join(".git/refs/heads/stuck"));
    Tab* tab = open_tab(repo.path());
    history_open(app);
    refresh_request(app);
    ASSERT_TRUE(harness::pump_until([&] {
        return testkit::runs(before, "for-each-ref") && testkit::runs(before, "--branches");
    }));
    unanswered_set_ms(0);
    frame();
    EXPECT_NE(text_starting(app.ui.main_list, "git has not answered for "), nullptr);
    click_on(script, app, width, height, "Stop");
    EXPECT_TRUE(harness::pump_until([&] {
        return !tab->refresh_in_flight && tab->history && tab->history->done &&
               testkit::new_descendants(before).empty();
    })) << testkit::listed(testkit::new_descendants(before));
    frame();
    EXPECT_EQ(text_starting(app.ui.main_list, "git has not answered for "), nullptr);
    unanswered_set_ms(-1);
}

// Every write the user starts shows in the header while it runs, with Stop,
// whichever view is shown: a switch whose post-checkout hook waits (HEAD
// has moved already), a merge, a cherry-pick, a revert, a stash and a
// rebase, each held by one of the hooks it runs. Stop ends git and the hook.
TEST_F(Frames, EveryRunningWriteShowsAndCanBeStopped) {
    testkit::Reaper reaper;
    const std::vector<pid_t> before = testkit::live_descendants(::getpid());
    struct Case {
        const char* hook;
        Op_Kind kind;
        const char* target;  // "side": the side branch's commit; "head": HEAD's
        const char* arg;
        const char* label;
        // What Stop leaves said: a write git had made before its hook, with
        // nothing of the operation left behind, was done.
        const char* said;
    } cases[] = {
        {"post-checkout", Op_Kind::Switch, "side", "", "Switch branch", "Switch branch done; its hook was stopped"},
        // git removes MERGE_HEAD and CHERRY_PICK_HEAD only after these hooks:
        // stopped in them, the commit is made and the rest is done as git
        // would.
        {"post-merge", Op_Kind::Merge, "refs/heads/side", "", "Merge", "Merge done; its hook was stopped"},
        {"post-commit", Op_Kind::Cherry_Pick, "side", "", "Cherry-pick", "Cherry-pick done; its hook was stopped"},
        {"post-commit", Op_Kind::Revert, "head", "", "Revert", "Revert done; its hook was stopped"},
        {"post-index-change", Op_Kind::Stash_Push, "", "", "Stash", "Stash stopped"},
        {"pre-rebase", Op_Kind::Rebase, "refs/heads/main", "side", "Rebase", "Rebase stopped"},
    };
    ops_set_wait_notice_ms(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::Git_Repo repo;
        repo.commit_file("a.txt", "a\n", "first");
        repo.git("branch side");
        repo.commit_file("b.txt", "b\n", "on main");
        repo.git("switch -q side");
        const std::string side = repo.commit_file("c.txt", "c\n", "on side");
        repo.git("switch -q main");
        if (c.kind == Op_Kind::Stash_Push) repo.write("a.txt", "changed\n");
        const std::string head = repo.head();
        Tab* tab = open(repo);
        // Only now: a refresh's status may write the index, and run the
        // hook that says so.
        testkit::Fifo_Gate gate(repo.join(".git/hook-gate"));
        const std::string marker = repo.join(".git/hook-ran");
        testkit::write_file(repo.join(".git/hooks/" + std::string(c.hook)), testkit::waiting_hook(marker, gate));
        testkit::sh_ok("chmod +x .git/hooks/*", repo.path());
        (void)toasts_take();
        const std::string target = std::string(c.target) == "side" ? (c.kind == Op_Kind::Switch ? "side" : side)
                                   : std::string(c.target) == "head" ? head
                                                                      : std::string(c.target);
        run_op(Op{.expect = expect_nothing(), .kind = c.kind, .target = target, .arg = c.arg});
        ASSERT_TRUE(harness::pump_until([&] { return testkit::file_exists(marker); }));
        frame();
        EXPECT_NE(harness::find_shown(app.ui, std::string(c.label) + "…"), nullptr);
        click_on(script, app, width, height, "Stop");
        ASSERT_TRUE(harness::pump_until([&] { return pending_writes_of(tab->id) == 0; }));
        std::vector<std::string> said;
        for (const Toast_Note& n : toasts_take()) said.push_back(n.text);
        EXPECT_EQ(said, std::vector<std::string>{c.said});
        EXPECT_TRUE(harness::pump_until([&] { return testkit::new_descendants(before).empty(); }))
            << testkit::listed(testkit::new_descendants(before));
        frame();
        EXPECT_EQ(harness::find_shown(app.ui, "Stop"), nullptr);
        close_tab(tab);
    }
    ops_set_wait_notice_ms(-1);
}
}  // namespace
}  // namespace brenvik
