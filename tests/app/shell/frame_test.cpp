// The texts of the repository header and the theme switching, without a
// window: the branch label for each repository state, the Pull and Push
// tooltips, and which system theme changes reach the palette.
#include <gtest/gtest.h>

#include "app/appearance.h"
#include "app/frame.h"
#include "app/repo/snapshot.h"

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

}  // namespace
}  // namespace brenvik
