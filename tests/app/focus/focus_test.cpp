// Keyboard focus over a real repository: cycling the panes of the history and
// local-changes views (skipping panes that cannot take the focus), the
// sidebar registry, restoring the sidebar focus and comparing focus names.
#include "../history_view/view_fixture.h"
#include "app/focus/focus.h"
#include "app/focus/search.h"
#include "app/repo/snapshot.h"
#include "app/views/changes.h"

namespace brenvik::test {
namespace {

using testkit::Git_Repo;

class Focus : public View_Test {
protected:
    void SetUp() override {
        View_Test::SetUp();
        repo.commit_file("a", "1\n", "First");
        repo.git("branch feature");
        repo.commit_file("b", "2\n", "Second");
        tab = open_tab(repo.path());
        load(tab);
        nav_reset(app);
    }
    // Refreshes and waits until the snapshot lists `unstaged` and `staged` entries.
    void refresh_until(usize unstaged, usize staged) {
        refresh_request(app);
        ASSERT_TRUE(harness::pump_until([&] {
            if (tab->refresh_in_flight || !tab->snapshot) return false;
            Changes_Lists l = changes_lists(tab->snapshot, app.temp.resource());
            return l.unstaged.size() == unstaged && l.staged.size() == staged;
        }));
    }
    u64 field(std::string_view name) { return tab_field_id(app.ui, *tab, name); }
    void register_rows() {
        sidebar_nav_add(NAV_REMOTE, "origin", 10);
        sidebar_nav_add(NAV_REF, "refs/heads/feature", 38);
        sidebar_nav_add(NAV_REF, "refs/heads/main", 66);
        sidebar_nav_add(NAV_FOLDER, "heads/topic", 94);
    }

    Git_Repo repo;
    Tab* tab = nullptr;
};

TEST_F(Focus, HistoryCycleSkipsPanesThatCannotTakeTheFocus) {
    ASSERT_TRUE(tab->commit_view && !tab->commit_view->files.empty());
    tab->view = View_Mode::History;
    tab->focus_zone = FOCUS_HISTORY;
    app.ui.focus = 0;

    // With details shown: history list -> file list.
    tab->commit_view->selected_file = -1;
    focus_cycle(+1);
    EXPECT_EQ(tab->focus_zone, FOCUS_FILES);
    EXPECT_EQ(tab->commit_view->selected_file, 0);

    // No details and no sidebar rows: history list -> search field, whose
    // whole text is selected.
    tab->commit_view.reset();
    tab->focus_zone = FOCUS_HISTORY;
    text_buffer_set(tab->search_query, "abc");
    focus_cycle(+1);
    EXPECT_EQ(app.ui.focus, field("history-search"));
    Widget_State* st = state(app.ui, field("history-search"));
    EXPECT_EQ(st->caret(), 3);
    EXPECT_EQ(st->anchor(), 0);
    // Backwards from the search field: the sidebar has no rows, the file
    // list no details, so the history list, which keeps its selection.
    focus_cycle(-1);
    EXPECT_EQ(app.ui.focus, 0u);
    EXPECT_EQ(tab->focus_zone, FOCUS_HISTORY);
    EXPECT_TRUE(tab->history_scroll_to_selection);

    // With sidebar rows: history list -> (no file list) -> sidebar, which
    // restores its focus onto the checked-out branch and asks to scroll.
    register_rows();
    focus_cycle(+1);
    EXPECT_EQ(tab->focus_zone, FOCUS_SIDEBAR);
    EXPECT_TRUE(focus_is(NAV_REF, "refs/heads/main"));
    EXPECT_TRUE(tab->focus_scroll);
    ASSERT_NE(focused_ref(), nullptr);
    EXPECT_EQ(focused_ref()->name, "refs/heads/main");

    // A sidebar focus that is still registered is kept.
    focus_set(*tab, NAV_FOLDER, "heads/topic");
    tab->focus_zone = FOCUS_HISTORY;
    focus_cycle(+1);
    EXPECT_TRUE(focus_is(NAV_FOLDER, "heads/topic"));
    EXPECT_EQ(focused_ref(), nullptr);  // not a ref

    // A text field outside the cycle (the sidebar filter) starts at the ends.
    app.ui.focus = 12345;
    focus_cycle(-1);
    EXPECT_EQ(tab->focus_zone, FOCUS_HISTORY);  // last pane that can: the list
    app.ui.focus = 12345;
    focus_cycle(+1);
    EXPECT_EQ(tab->focus_zone, FOCUS_SIDEBAR);
}

TEST_F(Focus, LocalChangesCycleSkipsAnEmptyStagedList) {
    repo.write("a", "changed\n");
    refresh_until(1, 0);
    tab->view = View_Mode::Local_Changes;
    register_rows();

    tab->focus_zone = FOCUS_SIDEBAR;
    focus_cycle(+1);
    EXPECT_EQ(tab->focus_zone, FOCUS_UNSTAGED);
    EXPECT_EQ(tab->changes.selected_path, "a");
    EXPECT_FALSE(tab->changes.selected_staged);
    EXPECT_TRUE(tab->changes.scroll_to_selected);
    focus_cycle(+1);  // nothing staged
    EXPECT_EQ(app.ui.focus, field("commit-summary"));
    EXPECT_TRUE(app.ui.focus_claimed);
    focus_cycle(+1);
    EXPECT_EQ(app.ui.focus, field("commit-msg"));
    focus_cycle(+1);  // wraps to the sidebar
    EXPECT_EQ(app.ui.focus, 0u);
    EXPECT_EQ(tab->focus_zone, FOCUS_SIDEBAR);
    focus_cycle(-1);
    EXPECT_EQ(app.ui.focus, field("commit-msg"));
    focus_cycle(-1);
    focus_cycle(-1);  // past the empty staged list
    EXPECT_EQ(tab->focus_zone, FOCUS_UNSTAGED);
    EXPECT_EQ(app.ui.focus, 0u);

    // Once something is staged, the staged list takes the focus and its
    // first entry the selection.
    repo.write("b", "staged\n");
    repo.git("add b");
    refresh_until(1, 1);
    focus_cycle(+1);
    EXPECT_EQ(tab->focus_zone, FOCUS_STAGED);
    EXPECT_EQ(tab->changes.selected_path, "b");
    EXPECT_TRUE(tab->changes.selected_staged);

    // The resolver has no cycle.
    tab->view = View_Mode::Merge_Resolver;
    focus_cycle(+1);
    EXPECT_EQ(tab->focus_zone, FOCUS_STAGED);
}

TEST_F(Focus, RestoreAndCompareNames) {
    // Nothing registered: nothing changes.
    focus_set(*tab, NAV_REMOTE, "upstream");
    focus_restore();
    EXPECT_TRUE(focus_is(NAV_REMOTE, "upstream"));
    EXPECT_FALSE(focus_is(NAV_REF, "upstream"));  // kind counts

    // Without the checked-out branch among the rows: the first row.
    sidebar_nav_add(NAV_REMOTE, "origin", 10);
    sidebar_nav_add(NAV_REF, "refs/heads/feature", 38);
    focus_restore();
    EXPECT_TRUE(focus_is(NAV_REMOTE, "origin"));
    ASSERT_EQ(app.nav.size(), 2u);
    EXPECT_EQ(_nav_ref(app.nav[0]), nullptr);  // a remote
    ASSERT_NE(_nav_ref(app.nav[1]), nullptr);
    EXPECT_EQ(_nav_ref(app.nav[1])->name, "refs/heads/feature");
    // The registry starts empty every frame.
    nav_reset(app);
    EXPECT_TRUE(app.nav.empty());

    // A name longer than 256 bytes is cut when stored and never equals the
    // stored name again.
    const std::string long_name = "refs/heads/" + std::string(300, 'x');
    focus_set(*tab, NAV_REF, long_name);
    EXPECT_EQ(focus_name_text(*tab).size(), 256u);
    EXPECT_FALSE(focus_is(NAV_REF, long_name));
    EXPECT_TRUE(focus_is(NAV_REF, long_name.substr(0, 256)));
    EXPECT_EQ(focused_ref(), nullptr);  // no such ref
}

}  // namespace
}  // namespace brenvik::test
