// The CONFLICTS section and the context menus of the local-changes view,
// drawn frame by frame on real repositories: which items a menu offers for
// picked and unpicked entries, what choosing them does, where Resolve sends
// a file, and the Ignore dialog prepared from the view.
#include <algorithm>
#include <string>
#include <vector>

#include "mergetool_fixture.h"

namespace brenvik::mergetool_test {
namespace {

using changes_test::kRowX;
using changes_test::staged_row_y;
using changes_test::unstaged_row_y;

// The Resolve button of a conflict row: 78 wide, 8 from the pane's edge.
constexpr f32 kResolveX = 360 - 8 - 39;

class Conflicts_View : public Mergetool_Fixture {
protected:
    // The text commands of a paint list with their bytes, in drawing order.
    static std::vector<std::pair<const Command*, std::string_view>> texts(const Paint_List& list) {
        std::vector<std::pair<const Command*, std::string_view>> out;
        for (i32 i = 0; i < list.commands.count; ++i) {
            const Command& c = list.commands[i];
            if (harness::is_text(c)) out.emplace_back(&c, harness::command_text(list, c));
        }
        return out;
    }
    static const Command* text_in(const Paint_List& list, std::string_view text) {
        for (auto& [c, t] : texts(list))
            if (t == text) return c;
        return nullptr;
    }
    // The labels of the open menu, top to bottom.
    std::vector<std::string> menu_items() const {
        auto rows = texts(app.ui.overlay_list);
        std::stable_sort(rows.begin(), rows.end(),
                         [](auto& a, auto& b) { return a.first->origin.y < b.first->origin.y; });
        std::vector<std::string> out;
        for (auto& r : rows) out.emplace_back(r.second);
        return out;
    }
    bool item_enabled(std::string_view label) const {
        const Command* c = text_in(app.ui.overlay_list, label);
        EXPECT_NE(c, nullptr) << label;
        return c && !(c->colour.r == app.theme.text_muted.r && c->colour.g == app.theme.text_muted.g &&
                      c->colour.b == app.theme.text_muted.b);
    }
    void choose(std::string_view label) {
        const Command* c = text_in(app.ui.overlay_list, label);
        ASSERT_NE(c, nullptr) << "not offered: " << label;
        click(c->origin.x + 20, c->origin.y + 8);
    }
    // The middle of a conflict row, found by its file name.
    f32 conflict_y(std::string_view name) {
        frame();
        const Command* c = text_in(app.ui.main_list, name);
        EXPECT_NE(c, nullptr) << name;
        return c ? c->origin.y + 8 : -100;
    }
    void right_press(f32 x, f32 y) {
        click(x, y, 0, 1, 1);
        frame();  // the menu as it stays open
    }
    i64 drawn(std::string_view text) const {
        auto all = texts(app.ui.main_list);
        return std::count_if(all.begin(), all.end(), [&](auto& t) { return t.second == text; });
    }
    Tab* conflicted(Git_Repo& repo) {
        make_conflict(repo, {{"a.txt", "b\n", "oa\n", "ta\n"}, {"b.txt", "b\n", "ob\n", "tb\n"},
                             {"link", "->x", "->y", "->z"}});
        return open(repo);
    }
    // A tool that runs until the test stops it.
    void waiting_tool() { use_tool("while :; do sleep 0.05; done\n"); }
};

TEST_F(Conflicts_View, ResolveOpensTheResolverOrTheToolAndTheRowShowsTheRunningTool) {
    Git_Repo repo;
    Tab* tab = conflicted(repo);
    frame();
    EXPECT_TRUE(shows("CONFLICTS"));
    EXPECT_EQ(drawn("Resolve"), 3);

    // No tool configured: the built-in resolver.
    click(kResolveX, conflict_y("a.txt"));
    ASSERT_NE(tab->merge, nullptr);
    EXPECT_EQ(tab->merge->path, "a.txt");
    merge_close(app);
    tab->view = View_Mode::Local_Changes;

    // A tool configured but not asked for on Resolve: still the resolver.
    waiting_tool();
    click(kResolveX, conflict_y("b.txt"));
    ASSERT_NE(tab->merge, nullptr);
    EXPECT_FALSE(tab->ext_merge.running);
    merge_close(app);
    tab->view = View_Mode::Local_Changes;

    // Asked for: a double press on the row hands the file to the tool, and
    // the row shows the tool's label instead of its button.
    app.ws.data.merge_tool_on_resolve = true;
    click(kRowX, conflict_y("b.txt"), 0, 2);
    EXPECT_EQ(tab->merge, nullptr);
    EXPECT_TRUE(ext_merge_running_for(*tab, "b.txt"));
    frame();
    EXPECT_TRUE(shows("Fake Tool"));
    EXPECT_EQ(drawn("Resolve"), 2);
    EXPECT_TRUE(app.ui.animating) << "the spinner keeps frames coming";

    // A symbolic link goes to the resolver even so.
    click(kResolveX, conflict_y("link"));
    ASSERT_NE(tab->merge, nullptr);
    EXPECT_EQ(tab->merge->path, "link");

    merge_tool_stop(app);
    finish_session();
    (void)toast_texts();
}

TEST_F(Conflicts_View, ConflictMenuOffersTheToolOnlyWhereItCanWork) {
    Git_Repo repo;
    Tab* tab = conflicted(repo);
    right_press(kRowX, conflict_y("a.txt"));
    EXPECT_EQ(menu_items(), (std::vector<std::string>{"Resolve in brenvik", "Copy path"})) << "no tool configured";
    choose("Copy path");
    EXPECT_EQ(script.clipboard, "a.txt");

    waiting_tool();
    right_press(kRowX, conflict_y("link"));
    EXPECT_EQ(menu_items(), (std::vector<std::string>{"Resolve in brenvik", "Open in Fake Tool", "Copy path"}));
    EXPECT_FALSE(item_enabled("Open in Fake Tool")) << "a link cannot go to the tool";
    choose("Open in Fake Tool");
    EXPECT_FALSE(tab->ext_merge.running);

    right_press(kRowX, conflict_y("a.txt"));
    EXPECT_TRUE(item_enabled("Open in Fake Tool"));
    choose("Open in Fake Tool");
    EXPECT_TRUE(ext_merge_running_for(*tab, "a.txt"));

    // While it runs, no other file goes there; the resolver still opens.
    right_press(kRowX, conflict_y("b.txt"));
    EXPECT_FALSE(item_enabled("Open in Fake Tool"));
    choose("Resolve in brenvik");
    ASSERT_NE(tab->merge, nullptr);
    EXPECT_EQ(tab->merge->path, "b.txt");

    merge_tool_stop(app);
    finish_session();
    (void)toast_texts();
}

TEST_F(Conflicts_View, EntryMenuFollowsThePicksAndNeverDiscardsStagedFiles) {
    Git_Repo repo;
    for (char c = 'a'; c <= 'e'; ++c) repo.write(std::string(1, c) + ".txt", "1\n");
    repo.write("s.txt", "1\n");
    repo.commit("files");
    for (char c = 'a'; c <= 'e'; ++c) repo.write(std::string(1, c) + ".txt", "2\n");
    repo.write("s.txt", "2\n");
    repo.git("add s.txt");
    Tab* tab = open(repo);
    frame();
    click(kRowX, unstaged_row_y(0));
    click(kRowX, unstaged_row_y(2), kModShift);
    ASSERT_EQ(tab->changes.picks.size(), 3u);

    struct Case {
        const char* name;
        f32 y;
        std::vector<std::string> items;
    } cases[] = {
        {"picked", unstaged_row_y(1), {"Stage 3 files", "Ignore 3 files…", "Copy path"}},
        {"not picked", unstaged_row_y(4), {"Stage", "Discard changes…", "Ignore…", "Copy path"}},
        {"staged", staged_row_y(0), {"Unstage", "Ignore…", "Copy path"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        right_press(kRowX, c.y);
        EXPECT_EQ(menu_items(), c.items);
        close_menu(app.ui);
        frame();
    }
    EXPECT_EQ(tab->changes.picks.size(), 3u) << "a right press leaves the picks alone";

    right_press(kRowX, unstaged_row_y(4));
    choose("Discard changes…");
    EXPECT_EQ(dialog_current().kind, Dialog_Kind::Discard);
    EXPECT_EQ(dialog_current().subject, "e.txt");
    dialog_close();
    frame();  // the dialog's panel no longer holds the pointer

    right_press(kRowX, unstaged_row_y(4));
    choose("Stage");
    settle();
    EXPECT_EQ(repo.git("diff --cached --name-only"), "e.txt\ns.txt\n");

    right_press(kRowX, unstaged_row_y(1));
    choose("Stage 3 files");
    settle();
    EXPECT_EQ(repo.git("diff --cached --name-only"), "a.txt\nb.txt\nc.txt\ne.txt\ns.txt\n");
}

TEST_F(Conflicts_View, IgnoreOffersToStopTrackingTheTrackedPaths) {
    Git_Repo repo;
    repo.write("a.txt", "1\n");
    repo.commit("a");
    repo.write("a.txt", "2\n");
    repo.write("new.log", "x\n");
    Tab* tab = open(repo);
    frame();
    // a.txt and new.log, picked together from the menu.
    click(kRowX, unstaged_row_y(0));
    click(kRowX, unstaged_row_y(1), kModShift);
    right_press(kRowX, unstaged_row_y(1));
    choose("Ignore 2 files…");
    const Dialog_State& d = dialog_current();
    EXPECT_EQ(d.kind, Dialog_Kind::Ignore);
    EXPECT_EQ(d.ignore.paths, (std::vector<std::string>{"a.txt", "new.log"}));
    EXPECT_EQ(d.ignore.tracked, std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(d.option);
    dialog_close();

    // One untracked file alone: nothing to stop tracking; the suggestion's
    // pattern is in the input.
    const std::string_view one[] = {"new.log"};
    dialog_open_ignore(app, one);
    EXPECT_EQ(d.ignore.paths, std::vector<std::string>{"new.log"});
    EXPECT_TRUE(d.ignore.tracked.empty());
    EXPECT_FALSE(text_buffer_string(d.input).empty());
    dialog_close();
    (void)tab;
}

}  // namespace
}  // namespace brenvik::mergetool_test
