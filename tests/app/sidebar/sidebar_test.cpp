// The drawn sidebar on real repositories, driven by scripted pointer and
// keys: keyboard navigation through the registered rows with scrolling into
// view, clicks and double clicks that select and check out, the ref, remote
// and stash menus running real git operations or opening their dialogs, the
// sections' plus buttons, and the splitter's limits.
#include "app/app.h"
#include "app/dialogs/dialog.h"
#include "app/repo/history.h"
#include "app/repo/jobs.h"
#include "app/toast.h"
#include "core/utf8.h"
#include "sidebar_fixture.h"

namespace brenvik::test {
namespace {

using testkit::Git_Repo;

Object_Id oid(std::string_view hex) { return parse_oid(trim(hex)).id; }

// History selection asked for: the selected row's id or the pending one.
bool asked_for(const Tab* tab, const Object_Id& id) {
    return (tab->has_pending_id && tab->pending_id == id) || (tab->history_has_selection && tab->history_id == id);
}

TEST_F(Sidebar_Test, KeyboardMovesThroughRows) {
    Git_Repo repo;
    const std::string first = repo.commit_file("a", "1\n", "first");
    for (const char* b : {"feature/a", "feature/b", "topic"}) repo.git(std::string("branch ") + b);
    repo.git("tag v1");
    Tab* tab = open(repo);
    tab->focus_zone = FOCUS_SIDEBAR;
    frame();
    const std::vector<std::string> order = {"refs/heads/feature/", "refs/heads/feature/a", "refs/heads/feature/b",
                                            "refs/heads/main", "refs/heads/topic", "refs/tags/v1"};
    ASSERT_EQ(rows.size(), order.size());
    for (usize i = 0; i < order.size(); ++i) EXPECT_EQ(rows[i].name, order[i]);
    EXPECT_EQ(rows[0].kind, NAV_FOLDER);

    key(Key::Down);  // nothing focused yet: the checked-out branch
    EXPECT_EQ(focused(), "refs/heads/main");
    key(Key::Down);
    EXPECT_EQ(focused(), "refs/heads/topic");
    key(Key::End);
    EXPECT_EQ(focused(), "refs/tags/v1");
    key(Key::Down);  // stays on the last row
    EXPECT_EQ(focused(), "refs/tags/v1");
    key(Key::Home);
    EXPECT_EQ(focused(), "refs/heads/feature/");
    EXPECT_EQ(tab->focus_kind, NAV_FOLDER);

    key(Key::Left);  // collapses the folder
    EXPECT_TRUE(tab->collapsed_folders.at("refs/heads/feature/"));
    frame();
    EXPECT_EQ(rows.size(), order.size() - 2);
    key(Key::Left);  // already closed: nothing
    EXPECT_TRUE(tab->collapsed_folders.at("refs/heads/feature/"));
    key(Key::Right);
    EXPECT_FALSE(tab->collapsed_folders.at("refs/heads/feature/"));
    key(Key::Enter);  // on a folder: toggles
    EXPECT_TRUE(tab->collapsed_folders.at("refs/heads/feature/"));
    key(Key::Enter);
    frame();
    EXPECT_EQ(rows.size(), order.size());

    key(Key::Up);  // from the first row: back to the checked-out branch
    EXPECT_EQ(focused(), "refs/heads/main");
    tab->view = View_Mode::Local_Changes;
    key(Key::Enter);  // on a ref: its commit in the history
    EXPECT_EQ(tab->view, View_Mode::History);
    EXPECT_TRUE(asked_for(tab, oid(first)));

    // Not while a text field has the keyboard focus, nor outside the zone.
    app.ui.focus = widget_id(app.ui, "elsewhere");
    key(Key::Down);
    EXPECT_EQ(focused(), "refs/heads/main");
    app.ui.focus = 0;
    tab->focus_zone = FOCUS_HISTORY;
    key(Key::Down);
    EXPECT_EQ(focused(), "refs/heads/main");
}

TEST_F(Sidebar_Test, PagesAndScrollsTheFocusedRowIntoView) {
    Git_Repo repo;
    repo.commit_file("a", "1\n", "first");
    for (int i = 0; i < 30; ++i) repo.git("branch b" + std::to_string(100 + i));
    Tab* tab = open(repo);
    tab->focus_zone = FOCUS_SIDEBAR;
    // The scroll area is 298 pixels high: a page is trunc(298 / 26) - 1 = 10 rows.
    height = 460;
    const f32 area_top = 36 + 8 + 30 + 8 + 30 + 30 + 6 + 6, area_bottom = height - 8;
    frame();
    ASSERT_EQ(rows.size(), 31u);
    focus_set(*tab, NAV_REF, rows[4].name);
    key(Key::Page_Up);  // from the fifth row: the first
    EXPECT_EQ(focused(), rows[0].name);
    key(Key::Page_Down);
    EXPECT_EQ(focused(), rows[10].name);

    key(Key::End);
    for (int i = 0; i < 60; ++i) frame();
    EXPECT_EQ(focused(), rows.back().name);
    const Row& end = rows.back();
    EXPECT_GE(end.y, area_top);
    EXPECT_LE(end.y + 26, area_bottom + 0.5f);
    key(Key::Home);
    for (int i = 0; i < 60; ++i) frame();
    EXPECT_NEAR(rows.front().y, area_top, 0.5f) << "scrolled back up just far enough";
}

TEST_F(Sidebar_Test, TheScrollbarNeverCoversRowsOrCounts) {
    Git_Repo repo;
    repo.commit_file("a", "1\n", "first");
    for (int i = 0; i < 30; ++i) repo.git("branch f/b" + std::to_string(100 + i));
    repo.git("branch behind");
    repo.git("branch -u main behind");
    repo.commit_file("a", "2\n", "second");  // "behind" is now one behind main
    open(repo);
    height = 460;
    const f32 area_top = 36 + 8 + 30 + 8 + 30 + 30 + 6 + 6, area_bottom = height - 8;
    const f32 track_x = 8 + (250 - 16) - 10;  // the scrollbar at the area's right edge
    frame();
    frame();  // the content's height is known from the first frame on

    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        bool counts = false;
        const Paint_List& list = app.ui.main_list;
        for (const Command& c : list.commands) {
            if (c.kind != Command_Kind::Text_Box || c.origin.y < area_top || c.origin.y > area_bottom) continue;
            const std::string_view t = text_of(list, c);
            counts = counts || t == "30" || t == "↑0 ↓1";
            EXPECT_LE(c.origin.x + c.width, track_x) << t;
        }
        EXPECT_TRUE(counts) << "the folder's count or the branch's upstream counts are in view";
    };
    check("at the top");
    push_id(app.ui, u64(app.tab->id));  // as the frame draws the sidebar
    Widget_State* st = app.ui.states.find(widget_id(app.ui, "sidebar-scroll"));
    pop_id(app.ui);
    ASSERT_NE(st, nullptr);
    ASSERT_GT(st->content_height(), area_bottom - area_top) << "the rows need a scrollbar";
    app.ui.mouse = Point{100, 300};
    app.ui.wheel.dy = 40;  // to the end, where the branch behind its upstream is
    for (int i = 0; i < 60; ++i) {
        frame();
        // One thumb while the rows glide, not a second at the frame before's offset.
        int thumbs = 0;
        for (const Command& c : app.ui.main_list.commands)
            thumbs += c.kind == Command_Kind::Fill_Round_Rect && c.rect.x >= track_x && c.rect.x < track_x + 10;
        EXPECT_EQ(thumbs, 1) << "frame " << i;
    }
    ASSERT_GT(st->offset(), 0);
    check("scrolled to the end");

    // Without a scrollbar the rows take the whole width again.
    // (Rows are painted only inside the area: the list glides back to its
    // top first.)
    app.tab->sidebar_sections = SECTION_REMOTES | SECTION_TAGS | SECTION_STASHES;
    for (int i = 0; i < 40; ++i) frame();
    const Command* header = nullptr;
    for (const Command& c : app.ui.main_list.commands)
        if (c.kind == Command_Kind::Text_Box && text_of(app.ui.main_list, c) == "32") header = &c;
    ASSERT_NE(header, nullptr) << "the BRANCHES count";
    EXPECT_GT(header->origin.x + header->width, track_x);
}

TEST_F(Sidebar_Test, ClickSelectsAndDoubleClickChecksOut) {
    Git_Repo repo;
    repo.commit_file("a", "1\n", "first");
    repo.git("branch topic");
    const std::string second = repo.commit_file("a", "2\n", "second");
    const std::string topic = repo.git("rev-parse topic");
    Tab* tab = open(repo);
    frame();

    tab->view = View_Mode::Local_Changes;
    click_row(NAV_REF, "refs/heads/topic");
    EXPECT_EQ(tab->view, View_Mode::History);
    EXPECT_TRUE(asked_for(tab, oid(topic)));
    EXPECT_EQ(tab->focus_zone, FOCUS_SIDEBAR);
    EXPECT_EQ(focused(), "refs/heads/topic");

    click_row(NAV_REF, "refs/heads/topic", 0, 2);
    ASSERT_TRUE(harness::pump_until([&] { return tab->snapshot && tab->snapshot->head == "topic"; }));
    EXPECT_EQ(trim(repo.git("branch --show-current")), "topic");
    EXPECT_EQ(trim(repo.git("rev-parse HEAD")), trim(topic));
    (void)second;
}

// The two presses of a double click must land on one branch: a branch made
// in a terminal between them slides another one under the pointer, and the
// second press then checks nothing out.
TEST_F(Sidebar_Test, ADoubleClickOnTwoBranchesChecksNothingOut) {
    Git_Repo repo;
    repo.commit_file("a", "1\n", "first");
    repo.git("branch topic");
    repo.git("branch zeta");
    Tab* tab = open(repo);
    frame();

    const Row* zeta = row(NAV_REF, "refs/heads/zeta");
    ASSERT_NE(zeta, nullptr);
    const f32 y = zeta->y + 13;
    click(60, y);
    repo.git("branch feature");
    refresh(tab);
    frame();
    const Row* under = row(NAV_REF, "refs/heads/topic");
    ASSERT_NE(under, nullptr);
    ASSERT_EQ(under->y + 13, y) << "topic slid under the pointer";
    click(60, y, 0, 2);
    EXPECT_EQ(pending_writes(), 0);
    ASSERT_TRUE(harness::pump_until([&] { return !tab->refresh_in_flight; }));
    EXPECT_EQ(trim(repo.git("branch --show-current")), "main");
}

TEST_F(Sidebar_Test, RefMenusRunOperationsAndOpenDialogs) {
    Git_Repo repo;
    repo.commit_file("a", "1\n", "first");
    repo.git("branch topic");
    repo.git("tag v1");
    Tab* tab = open(repo);
    frame();

    click_row(NAV_REF, "refs/heads/topic", 1);
    EXPECT_TRUE(menu_is_open(app.ui));
    for (const char* entry : {"Checkout topic", "Merge topic into main", "Rebase main onto topic…",
                              "Rebase topic onto…", "New branch from here…", "Rename…", "Push…", "Delete…",
                              "Copy name"})
        EXPECT_TRUE(menu_shows(entry)) << entry;
    EXPECT_FALSE(menu_shows("Create tag…"));
    ASSERT_TRUE(choose("Delete…"));
    EXPECT_FALSE(menu_is_open(app.ui));
    EXPECT_EQ(dialog_current().kind, Dialog_Kind::Delete_Branch);
    EXPECT_EQ(dialog_current().subject, "topic");
    dialog_close();

    // The checked-out branch: no merge into itself, no deletion.
    frame();
    click_row(NAV_REF, "refs/heads/main", 1);
    EXPECT_TRUE(menu_shows("Create tag…"));
    EXPECT_FALSE(menu_shows("Merge main into main"));
    choose("Delete…");
    EXPECT_FALSE(dialog_is_open()) << "disabled for the checked-out branch";
    if (menu_is_open(app.ui)) close_menu(app.ui);

    // A tag's menu deletes it with git.
    frame();
    click_row(NAV_REF, "refs/tags/v1", 1);
    EXPECT_TRUE(menu_shows("Checkout (detached)"));
    ASSERT_TRUE(choose("Delete tag"));
    ASSERT_TRUE(harness::pump_until([&] {
        if (!tab->snapshot || tab->refresh_in_flight) return false;
        for (const Ref_Entry& r : tab->snapshot->refs)
            if (r.name == "refs/tags/v1") return false;
        return true;
    }));
    EXPECT_EQ(trim(repo.git("tag -l")), "");

    // A menu whose row disappeared is closed rather than left blocking keys.
    frame();
    click_row(NAV_REF, "refs/heads/topic", 1);
    ASSERT_TRUE(menu_is_open(app.ui));
    text_buffer_set(tab->sidebar_filter, "nothing-like-it");
    frame();
    EXPECT_FALSE(menu_is_open(app.ui));
}

// The menu of a branch or remote branch whose name is wider than the window
// stays inside the window, every entry's words drawn inside it: an entry
// that names the branch cuts the name in its middle (its start and end
// show), never the action. A dialog it opens is handed the whole name.
TEST_F(Sidebar_Test, MenusOfNamesWiderThanTheWindowStayInside) {
    Git_Repo repo;
    repo.commit_file("a", "1\n", "first");
    const std::string name = "b" + std::string(140, 'x') + "/" + std::string(150, 'y') + "/short";
    repo.git("branch " + testkit::shq(name));
    repo.git("remote add origin /nonexistent/r.git");
    repo.git("update-ref " + testkit::shq("refs/remotes/origin/" + name) + " HEAD");
    open(repo);
    frame();
    const struct {
        std::string ref;
        std::vector<std::string> words;  // entries that name nothing, drawn whole
        std::vector<std::string> named;  // entries that name the branch: their start and end
    } cases[] = {
        {"refs/heads/" + name,
         {"New branch from here…", "Rename…", "Push…", "Delete…", "Copy name"},
         {"Checkout bxxx|yyy/short", "Merge bxxx|yyy/short into main", "Rebase main onto bxxx|yyy/short…",
          "Rebase bxxx|yyy/short onto…"}},
        {"refs/remotes/origin/" + name,
         {"Merge into main", "Delete from remote…", "Copy name"},
         {"Checkout as bxxx|yyy/short", "Rebase main onto origin/bxxx|yyy/short…"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ref.substr(0, 20));
        click_row(NAV_REF, c.ref, 1);
        frame();  // the menu takes the width its entries measured
        ASSERT_TRUE(menu_is_open(app.ui));
        const Rect r = app.ui.menu.rect;
        EXPECT_GE(r.x, 0.0f);
        EXPECT_LE(r.x + r.w, width);
        auto inside = [&](const std::string& text, Point at) {
            EXPECT_GE(at.x, r.x) << text;
            EXPECT_LE(at.x + 7 * f32(text.size()), r.x + r.w) << text;
        };
        for (const std::string& w : c.words) {
            bool found = false;
            for (const auto& [text, at] : menu_texts)
                if (text == w) {
                    found = true;
                    inside(text, at);
                }
            EXPECT_TRUE(found) << "not drawn: " << w;
        }
        for (const std::string& n : c.named) {
            const std::string start = n.substr(0, n.find('|')), end = n.substr(n.find('|') + 1);
            bool found = false;
            for (const auto& [text, at] : menu_texts)
                if (text.starts_with(start) && text.ends_with(end) && text.find("…") != std::string::npos) {
                    found = true;
                    inside(text, at);
                }
            EXPECT_TRUE(found) << "not drawn: " << n;
        }
        const bool local = c.ref.starts_with("refs/heads/");
        ASSERT_TRUE(choose(local ? "Delete…" : "Delete from remote…"));
        EXPECT_EQ(dialog_current().kind, local ? Dialog_Kind::Delete_Branch : Dialog_Kind::Delete_Remote_Branch);
        EXPECT_EQ(dialog_current().subject, local ? name : "origin/" + name);
        dialog_close();
        frame();
    }
}

// Two long names alike but for one byte in their middle: a cut in the
// middle alone would show both the same. Each row and each menu entry
// naming one keeps where it differs from the names beside it.
TEST_F(Sidebar_Test, LongNamesThatDifferInTheirMiddleLookDifferent) {
    Git_Repo repo;
    repo.commit_file("a", "1\n", "first");
    auto name_of = [](char mark) { return "topic-" + std::string(95, 'a') + mark + std::string(95, 'a') + "-end"; };
    const std::string names[] = {name_of('X'), name_of('Y')};
    for (const std::string& n : names) repo.git("branch " + testkit::shq(n));
    open(repo);
    frame();
    std::vector<std::string> labels;
    for (const auto& [text, at] : main_texts)
        if (text.ends_with("-end")) labels.push_back(text);
    ASSERT_EQ(labels.size(), 2u) << testing::PrintToString(main_texts);
    EXPECT_NE(labels[0].find("…"), std::string::npos) << labels[0];
    EXPECT_NE(labels[0].find('X'), std::string::npos) << labels[0];
    EXPECT_NE(labels[1].find('Y'), std::string::npos) << labels[1];
    for (const std::string& l : labels) EXPECT_LE(7 * f32(l.size()), side) << l;

    std::vector<std::string> entries;
    for (const std::string& n : names) {
        SCOPED_TRACE(n.substr(101, 1));
        click_row(NAV_REF, "refs/heads/" + n, 1);
        frame();
        ASSERT_TRUE(menu_is_open(app.ui));
        std::string checkout;
        for (const auto& [text, at] : menu_texts)
            if (text.starts_with("Checkout topic-")) checkout = text;
        EXPECT_NE(checkout.find("…"), std::string::npos) << checkout;
        EXPECT_NE(checkout.find(n[101]), std::string::npos) << checkout;
        entries.push_back(checkout);
        close_menu(app.ui);
        frame();
    }
    EXPECT_NE(entries[0], entries[1]);
}

// A menu acts on the stash or ref it was opened on, whatever git does to the
// lists meanwhile: it follows its stash to a new row, and refuses when what
// it names has changed under it.
TEST_F(Sidebar_Test, MenusActOnWhatTheyWereOpenedOn) {
    Git_Repo repo;
    repo.commit_file("a", "1\n", "first");
    repo.commit_file("a", "2\n", "second");
    repo.git("branch topic");
    repo.git("tag v1");
    repo.write("a", "kept\n");
    repo.git("stash push -q -m 'keep this'");
    repo.write("a", "wip\n");
    repo.git("stash push -q -m 'newer'");
    Tab* tab = open(repo);
    auto stashes = [&] { return repo.git("stash list --format=%gs"); };
    auto outside_stash = [&](const std::string& message) {
        repo.write("a", message + "\n");
        repo.git("stash push -q -m " + testkit::shq(message));
    };
    auto settle = [&] {
        EXPECT_TRUE(harness::pump_until([&] { return pending_writes() == 0 && !tab->refresh_in_flight; }));
    };
    auto toasts = [&] {
        std::string all;
        for (const Toast_Note& t : toasts_take()) all += t.text + "\n";
        return all;
    };
    // Draws the open dialog for a frame, then presses Enter in the next.
    auto confirm_dialog = [&] {
        for (int i = 0; i < 2; ++i) {
            begin_frame(app.ui, width, height);
            if (i == 1) app.ui.keys.push_back(Key_Event{Key::Enter, 0, 0});
            draw_dialog(app);
            end_frame(app.ui);
            app.temp.release();
        }
        EXPECT_FALSE(dialog_is_open());
    };
    (void)toasts_take();

    // The list moves before the snapshot shows it: stash@{1} is another
    // stash now, so Drop refuses.
    frame();
    click(60, row_top_of("keep this") + 13, 1);
    outside_stash("pushed from a terminal");
    ASSERT_TRUE(choose("Drop"));
    settle();
    EXPECT_EQ(toasts(), "The stash list changed: stash@{1} is no longer the stash you chose\n");
    EXPECT_EQ(stashes(), "On main: pushed from a terminal\nOn main: newer\nOn main: keep this\n");

    // The snapshot shows the move while the menu is open: the menu follows
    // its stash, and Drop drops exactly it.
    frame();
    click(60, row_top_of("keep this") + 13, 1);
    outside_stash("another one");
    refresh(tab);
    frame();
    ASSERT_TRUE(choose("Drop"));
    settle();
    EXPECT_EQ(toasts(), "Stash dropped\n");
    EXPECT_EQ(stashes(), "On main: another one\nOn main: pushed from a terminal\nOn main: newer\n");

    // A tag moved while its menu was open is not deleted.
    frame();
    click_row(NAV_REF, "refs/tags/v1", 1);
    repo.git("tag -f v1 HEAD~1");
    refresh(tab);
    frame();
    ASSERT_TRUE(choose("Delete tag"));
    settle();
    EXPECT_EQ(toasts(), "Tag v1 moved since you chose it: nothing was done\n");
    EXPECT_EQ(trim(repo.git("tag -l")), "v1");

    // So is a branch, even when its dialog is confirmed with Force.
    frame();
    click_row(NAV_REF, "refs/heads/topic", 1);
    repo.git("branch -f topic HEAD~1");
    ASSERT_TRUE(choose("Delete…"));
    EXPECT_EQ(dialog_current().kind, Dialog_Kind::Delete_Branch);
    app.dialog.option = true;  // Force
    confirm_dialog();
    settle();
    EXPECT_EQ(toasts(), "Branch topic moved since you chose it: nothing was done\n");
    EXPECT_EQ(trim(repo.git("rev-parse topic")), trim(repo.git("rev-parse HEAD~1")));

    // A remote branch that a fetch moved while its menu was open is deleted
    // only where the user saw it: the lease names the commit shown then.
    Git_Repo origin{testkit::Repo_Options{.bare = true}};
    repo.git("remote add origin " + testkit::shq(origin.path()));
    repo.git("push -q origin HEAD~1:refs/heads/x");
    repo.git("fetch -q origin");
    refresh(tab);
    frame();
    click_row(NAV_REF, "refs/remotes/origin/x", 1);
    repo.git("push -q origin HEAD:refs/heads/x");
    repo.git("fetch -q origin");
    refresh(tab);
    frame();
    ASSERT_TRUE(choose("Delete from remote…"));
    confirm_dialog();
    ASSERT_TRUE(harness::pump_until([&] { return !tab->remote.running && !tab->refresh_in_flight; }));
    EXPECT_EQ(toasts(), "origin/x changed on the server or is already gone. Fetch and try again.\n");
    EXPECT_EQ(trim(origin.git("rev-parse x")), trim(repo.git("rev-parse HEAD")));
}

TEST_F(Sidebar_Test, RemoteRowsAndMenu) {
    Git_Repo repo;
    repo.commit_file("a", "1\n", "first");
    const std::string url = "https://user:secret@example.invalid/r.git";
    repo.git("remote add origin " + url);
    repo.git("remote add empty /nonexistent/empty.git");
    repo.git("update-ref refs/remotes/origin/main HEAD");
    repo.git("update-ref refs/remotes/origin/team/x HEAD");
    Tab* tab = open(repo);
    frame();
    std::vector<std::string> names;
    for (const Row& r : rows) names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"refs/heads/main", "empty", "origin", "refs/remotes/origin/team/",
                                               "refs/remotes/origin/team/x", "refs/remotes/origin/main"}));
    EXPECT_TRUE(shows("No branches fetched yet"));
    // The filter hides branches, not remotes nor the empty remote's note.
    text_buffer_set(tab->sidebar_filter, "nothing-like-it");
    frame();
    EXPECT_TRUE(shows("No branches fetched yet"));
    EXPECT_TRUE(shows("origin"));
    EXPECT_FALSE(shows("main"));
    text_buffer_set(tab->sidebar_filter, "");
    frame();

    // A click collapses the remote; its branches go.
    click_row(NAV_REMOTE, "origin");
    EXPECT_TRUE(tab->collapsed_remotes.at("origin"));
    frame();
    EXPECT_EQ(rows.size(), 3u);
    click_row(NAV_REMOTE, "origin");
    frame();
    EXPECT_EQ(rows.size(), 6u);

    // Its menu copies the real address and opens the remote dialogs.
    click_row(NAV_REMOTE, "origin", 1);
    EXPECT_TRUE(menu_shows("Fetch origin"));
    ASSERT_TRUE(choose("Copy URL"));
    EXPECT_EQ(script.clipboard, url);
    frame();
    click_row(NAV_REMOTE, "origin", 1);
    ASSERT_TRUE(choose("Rename…"));
    EXPECT_EQ(dialog_current().kind, Dialog_Kind::Rename_Remote);
    EXPECT_EQ(dialog_current().subject, "origin");
    dialog_close();

    // A remote-tracking branch's menu offers to check it out locally.
    frame();
    click_row(NAV_REF, "refs/remotes/origin/team/x", 1);
    EXPECT_TRUE(menu_shows("Merge into main"));
    ASSERT_TRUE(choose("Checkout as team/x"));
    ASSERT_TRUE(harness::pump_until([&] { return tab->snapshot && tab->snapshot->head == "team/x"; }));
    EXPECT_EQ(trim(repo.git("rev-parse --abbrev-ref team/x@{upstream}")), "origin/team/x");
}

TEST_F(Sidebar_Test, SectionsStashesAndSplitter) {
    Git_Repo repo;
    repo.commit_file("a", "1\n", "first");
    repo.write("a", "2\n");
    repo.git("stash push -q -m 'keep this'");
    repo.write("a", "3\n");
    repo.git("stash push -q");
    Tab* tab = open(repo);
    frame();
    EXPECT_TRUE(shows("keep this"));
    EXPECT_TRUE(shows("Add remote…")) << "no remote at all";

    // The TAGS plus button opens its dialog and leaves the section open.
    const f32 tags_top = row_top_of("TAGS");
    click(8 + (side - 16) - 66 + 10, tags_top + 13);
    EXPECT_EQ(dialog_current().kind, Dialog_Kind::New_Tag);
    EXPECT_TRUE(tab->sidebar_sections & SECTION_TAGS);
    dialog_close();
    // The header itself toggles it.
    frame();
    click(40, row_top_of("BRANCHES") + 13);
    EXPECT_FALSE(tab->sidebar_sections & SECTION_BRANCHES);
    frame();
    EXPECT_TRUE(rows.empty());

    // A stash row: a click shows the stash, its menu drops exactly it.
    const std::string kept = repo.git("rev-parse stash@{1}");
    const std::string latest = repo.git("rev-parse stash@{0}");
    click(60, row_top_of("keep this") + 13);
    EXPECT_EQ(tab->view, View_Mode::History);
    EXPECT_EQ(tab->details_request, oid(kept));
    click(60, row_top_of("keep this") + 13, 1);
    ASSERT_TRUE(choose("Drop"));
    ASSERT_TRUE(harness::pump_until(
        [&] { return tab->snapshot && !tab->refresh_in_flight && tab->snapshot->stashes.size() == 1; }));
    EXPECT_EQ(trim(repo.git("rev-parse stash@{0}")), trim(latest));

    // The splitter keeps the main pane at least 600 pixels wide; the width
    // the user gave comes back when the window grows again.
    width = 700;
    frame();
    EXPECT_EQ(side, 180);
    width = 1440;
    frame();
    EXPECT_EQ(side, 250);
    app.ui.mouse = Point{250, 300};
    app.ui.mouse_down[0] = app.ui.mouse_pressed[0] = true;
    frame();
    app.ui.mouse = Point{1000, 300};
    frame();
    EXPECT_EQ(app.sidebar_width, 840);
    app.ui.mouse_down[0] = false;
    app.ui.mouse_released[0] = true;
    frame();
    EXPECT_EQ(side, 840);
}

// One entry of a ref menu, what a terminal does while the menu is open,
// the name typed into the dialog the entry opens (null: none), and the
// refusal it must end in.
struct Ref_Menu_Case {
    const char* name;  // of the test
    const char* row;
    const char* entry;
    const char* terminal;
    const char* typed;
    const char* toast;
};

constexpr Ref_Menu_Case kRefMenuCases[] = {
    {"Merge", "refs/heads/feat", "Merge feat into main", "git checkout -q dev", nullptr,
     "HEAD is now on dev, not main: nothing was done"},
    {"MergeOfABranchThatMoved", "refs/heads/feat", "Merge feat into main", "git branch -f feat dev", nullptr,
     "Branch feat moved since you chose it: nothing was done"},
    {"RebaseOnto", "refs/heads/feat", "Rebase main onto feat…", "git checkout -q dev", "",
     "HEAD is now on dev, not main: nothing was done"},
    {"Checkout", "refs/heads/feat", "Checkout feat", "git branch -f feat dev", nullptr,
     "Branch feat moved since you chose it: nothing was done"},
    {"TagTheCheckedOutBranch", "refs/heads/main", "Create tag…", "echo 3 > a && git commit -q -am third", "t1",
     "Branch main moved since you chose it: nothing was done"},
    {"NewBranchFromABranch", "refs/heads/feat", "New branch from here…", "git branch -f feat dev", "made",
     "Branch feat moved since you chose it: nothing was done"},
    {"CheckoutOfATag", "refs/tags/v1", "Checkout (detached)", "git tag -f v1 dev", nullptr,
     "Tag v1 moved since you chose it: nothing was done"},
    {"PushOfATag", "refs/tags/v1", "Push", "git tag -f v1 dev", nullptr,
     "Tag v1 moved since you chose it: nothing was done"},
    {"MergeOfARemoteBranch", "refs/remotes/origin/feat", "Merge into main", "git checkout -q dev", nullptr,
     "HEAD is now on dev, not main: nothing was done"},
};

struct Ref_Menu_Test : Sidebar_Test, ::testing::WithParamInterface<std::tuple<usize, bool>> {};

// A ref menu names the checked-out branch and the ref as they stood when it
// opened, and each entry, or the dialog it opens, acts on exactly those: a
// terminal that checks out another branch or moves a named ref while the
// menu is open leaves its labels as they were, and the entry refuses,
// naming what moved, with nothing changed; whether the refresh has seen the
// move yet or not.
TEST_P(Ref_Menu_Test, EntriesActOnWhatTheyNamed) {
    const auto [index, refreshed] = GetParam();
    const Ref_Menu_Case& c = kRefMenuCases[index];
    Git_Repo origin{testkit::Repo_Options{.bare = true}};
    Git_Repo repo;
    const std::string first = repo.commit_file("a", "1\n", "first");
    repo.commit_file("a", "2\n", "second");
    repo.git("branch dev");
    repo.git("tag v1 " + first);
    repo.git("checkout -q -b feat " + first);
    repo.commit_file("b", "b\n", "feat");
    repo.git("checkout -q main");
    repo.git("remote add origin " + testkit::shq(origin.path()));
    repo.git("push -q origin feat");
    repo.git("fetch -q origin");
    Tab* tab = open(repo);
    (void)toasts_take();
    frame();
    click_row(NAV_REF, c.row, 1);
    ASSERT_TRUE(menu_shows(c.entry));
    testkit::sh_ok(c.terminal, repo.path());
    if (refreshed) {
        refresh(tab);
        frame();
        EXPECT_TRUE(menu_shows(c.entry)) << "the menu still reads " << c.entry;
    }
    auto state = [&] {
        return repo.git("for-each-ref --format='%(refname) %(objectname)'") +
               repo.git_try("symbolic-ref -q HEAD").out + repo.git("status --porcelain") +
               origin.git("for-each-ref --format='%(refname) %(objectname)'");
    };
    auto idle = [&] {
        return harness::pump_until(
            [&] { return pending_writes() == 0 && !tab->refresh_in_flight && !tab->remote.running; });
    };
    const std::string before = state();
    ASSERT_TRUE(choose(c.entry));
    if (c.typed) {
        ASSERT_TRUE(dialog_is_open());
        // The dialog's first frames settle it; then the name and Enter.
        for (int i = 0; i < 4; ++i) {
            begin_frame(app.ui, width, height);
            if (i == 1) app.ui.text += c.typed;
            if (i == 3) app.ui.keys.push_back(Key_Event{Key::Enter, 0, 0});
            draw_dialog(app);
            end_frame(app.ui);
            app.temp.release();
        }
        EXPECT_FALSE(dialog_is_open());
    }
    ASSERT_TRUE(idle());
    std::string toasts;
    for (const Toast_Note& t : toasts_take()) toasts += t.text + "\n";
    EXPECT_EQ(toasts, std::string(c.toast) + "\n");
    EXPECT_EQ(state(), before);
    if (std::string_view(c.entry) == "Push") {
        // Where a menu opened now shows it, the tag goes.
        refresh(tab);
        frame();
        click_row(NAV_REF, c.row, 1);
        ASSERT_TRUE(choose(c.entry));
        ASSERT_TRUE(idle());
        EXPECT_EQ(origin.git("rev-parse refs/tags/v1"), repo.git("rev-parse refs/tags/v1"));
    }
}

INSTANTIATE_TEST_SUITE_P(Sidebar, Ref_Menu_Test,
                         ::testing::Combine(::testing::Range<usize>(0, std::size(kRefMenuCases)),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<usize, bool>>& info) {
                             return std::string(kRefMenuCases[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_Refreshed" : "_NotRefreshedYet");
                         });


// ---- refs that share a short name ------------------------------------------------------

// Two refs of one short name: a branch "feat" with a tag "feat" on another
// commit (git reads "feat" as the tag; beside them a tag "heads/feat", which
// git reads as the branch), or a remote-tracking "origin/x" with a local
// branch literally called "origin/x" (git reads "origin/x" as the local
// one). What the repositories hold, by id.
struct Same_Name {
    Git_Repo origin{testkit::Repo_Options{.bare = true}};
    Git_Repo repo;
    std::string main_before;  // main before the entry ran
    std::string branch;       // the branch "feat", or the remote-tracking "origin/x"
    std::string other;        // the tags, or the local branch "origin/x"
};

enum class Same_Name_Kind : u8 { Tag_Beside_Branch, Tag_Beside_Branch_No_Remote, Local_Named_Like_Remote };

void _same_name_fill(Same_Name& s, Same_Name_Kind kind) {
    Git_Repo& repo = s.repo;
    const std::string first = repo.commit_file("a", "1\n", "first");
    if (kind == Same_Name_Kind::Local_Named_Like_Remote) {
        repo.git("remote add origin " + testkit::shq(s.origin.path()));
        repo.git("checkout -q -b x");
        s.branch = repo.commit_file("r", "remote\n", "remote side");
        repo.git("push -q origin x");
        repo.git("fetch -q origin");
        repo.git("checkout -q -b origin/x " + first);
        repo.git("branch -q -D x");
        s.other = repo.commit_file("l", "local\n", "local side");
    } else {
        if (kind == Same_Name_Kind::Tag_Beside_Branch)
            repo.git("remote add origin " + testkit::shq(s.origin.path()));
        repo.git("checkout -q -b side");
        s.other = repo.commit_file("t", "tagged\n", "tagged");
        repo.git("tag feat");
        repo.git("tag heads/feat");
        repo.git("checkout -q -b feat " + first);
        repo.git("branch -q -D side");
        s.branch = repo.commit_file("b", "branch\n", "feat");
    }
    repo.git("checkout -q main");
    s.main_before = repo.commit_file("a", "2\n", "second");
}

std::string _id(const Git_Repo& repo, const std::string& rev) {
    testkit::Sh_Result r = repo.git_try("rev-parse -q --verify " + testkit::shq(rev));
    return r.code == 0 ? std::string(trim(r.out)) : std::string();
}

// The checked-out branch, the index and the work tree all hold `id`'s tree.
void _checked_out_at(const Git_Repo& repo, std::string_view branch, const std::string& id) {
    EXPECT_EQ(trim(repo.git("branch --show-current")), branch);
    EXPECT_EQ(_id(repo, "HEAD"), id);
    EXPECT_EQ(repo.git("status --porcelain"), "") << "the index and the work tree are HEAD's";
}

// The merge commit's message is the one git writes for the short name when
// nothing else shares it: the other ref is moved out of the way, the merge
// made again from a shell, and the two messages compared.
void _merged_as_from_a_shell(const Same_Name& s, const std::string& other_ref, const std::string& shell_name) {
    const Git_Repo& repo = s.repo;
    const std::string merged = _id(repo, "HEAD");
    EXPECT_EQ(_id(repo, "HEAD^1"), s.main_before);
    EXPECT_EQ(_id(repo, "HEAD^2"), s.branch);
    const std::string message = repo.git("log -1 --format=%B HEAD");
    repo.git("update-ref -d " + other_ref);
    repo.git("reset -q --hard " + s.main_before);
    repo.git("merge -q --no-edit " + testkit::shq(shell_name));
    EXPECT_EQ(message, repo.git("log -1 --format=%B HEAD"));
    EXPECT_NE(merged, "");
}

void _rebased_onto_branch(const Same_Name& s) {
    EXPECT_EQ(trim(s.repo.git("branch --show-current")), "main");
    EXPECT_EQ(_id(s.repo, "HEAD~1"), s.branch);
    EXPECT_NE(s.repo.git_try("merge-base --is-ancestor " + s.other + " HEAD").code, 0);
}

struct Same_Name_Case {
    const char* name;  // of the test
    Same_Name_Kind kind;
    const char* row;
    const char* entry;
    // Typed into the dialog the entry opens, then Enter; null: no dialog.
    // "<origin>" stands for the bare repository's path.
    const char* typed;
    const char* toasts;
    void (*check)(const Same_Name& s);
};

constexpr Same_Name_Case kSameNameCases[] = {
    {"MergeOfABranchBesideATag", Same_Name_Kind::Tag_Beside_Branch, "refs/heads/feat", "Merge feat into main",
     nullptr, "Merged feat\n",
     [](const Same_Name& s) {
         _merged_as_from_a_shell(s, "refs/tags/feat", "feat");
         // The log git adds when asked is the branch's too.
         EXPECT_NE(s.repo.git("log -1 --format=%B HEAD").find("* feat:\n  feat\n"), std::string::npos);
     }},
    {"RebaseOntoABranchBesideATag", Same_Name_Kind::Tag_Beside_Branch, "refs/heads/feat", "Rebase main onto feat…",
     "", "Rebased main onto feat\n", _rebased_onto_branch},
    {"NewBranchFromABranchBesideATag", Same_Name_Kind::Tag_Beside_Branch, "refs/heads/feat",
     "New branch from here…", "made", "Created made\n",
     [](const Same_Name& s) { _checked_out_at(s.repo, "made", s.branch); }},
    {"CheckoutOfATagNamedLikeABranch", Same_Name_Kind::Tag_Beside_Branch, "refs/tags/heads/feat",
     "Checkout (detached)", nullptr, "HEAD detached\n",
     [](const Same_Name& s) {
         EXPECT_EQ(s.repo.git_try("symbolic-ref -q HEAD").code, 1) << "detached";
         EXPECT_EQ(_id(s.repo, "HEAD"), s.other);
         EXPECT_EQ(s.repo.git("status --porcelain"), "");
     }},
    {"PushOfABranchBesideATag", Same_Name_Kind::Tag_Beside_Branch, "refs/heads/feat", "Push…", "", "Pushed\n",
     [](const Same_Name& s) {
         EXPECT_EQ(_id(s.origin, "refs/heads/feat"), s.branch);
         EXPECT_EQ(_id(s.origin, "refs/tags/feat"), "");
     }},
    {"PushOfATagBesideABranch", Same_Name_Kind::Tag_Beside_Branch, "refs/tags/feat", "Push", nullptr,
     "Pushed tag feat\n",
     [](const Same_Name& s) {
         EXPECT_EQ(_id(s.origin, "refs/tags/feat"), s.other);
         EXPECT_EQ(_id(s.origin, "refs/heads/feat"), "");
     }},
    {"PushToARemoteAddedForIt", Same_Name_Kind::Tag_Beside_Branch_No_Remote, "refs/heads/feat", "Push…", "<origin>",
     "Added remote origin\nPushed\n",
     [](const Same_Name& s) {
         EXPECT_EQ(_id(s.origin, "refs/heads/feat"), s.branch);
         EXPECT_EQ(_id(s.origin, "refs/tags/feat"), "");
         EXPECT_EQ(trim(s.repo.git("rev-parse --symbolic-full-name feat@{upstream}")), "refs/remotes/origin/feat");
     }},
    {"MergeOfARemoteBranchBesideALocalOne", Same_Name_Kind::Local_Named_Like_Remote, "refs/remotes/origin/x",
     "Merge into main", nullptr, "Merged origin/x\n",
     [](const Same_Name& s) { _merged_as_from_a_shell(s, "refs/heads/origin/x", "origin/x"); }},
    {"CheckoutAsOfARemoteBranchBesideALocalOne", Same_Name_Kind::Local_Named_Like_Remote, "refs/remotes/origin/x",
     "Checkout as x", nullptr, "Checked out x\n",
     [](const Same_Name& s) {
         _checked_out_at(s.repo, "x", s.branch);
         EXPECT_EQ(trim(s.repo.git("rev-parse --symbolic-full-name x@{upstream}")), "refs/remotes/origin/x");
     }},
    {"RebaseOntoARemoteBranchBesideALocalOne", Same_Name_Kind::Local_Named_Like_Remote, "refs/remotes/origin/x",
     "Rebase main onto origin/x…", "", "Rebased main onto origin/x\n", _rebased_onto_branch},
    {"NewBranchFromALocalBranchNamedLikeARemoteOne", Same_Name_Kind::Local_Named_Like_Remote, "refs/heads/origin/x",
     "New branch from here…", "made", "Created made\n",
     [](const Same_Name& s) { _checked_out_at(s.repo, "made", s.other); }},
    {"DeleteOfARemoteBranchBesideALocalOne", Same_Name_Kind::Local_Named_Like_Remote, "refs/remotes/origin/x",
     "Delete from remote…", "", "Deleted origin/x\n",
     [](const Same_Name& s) {
         EXPECT_EQ(_id(s.origin, "refs/heads/x"), "");
         EXPECT_EQ(_id(s.repo, "refs/heads/origin/x"), s.other);
     }},
};

struct Same_Name_Test : Sidebar_Test, ::testing::WithParamInterface<usize> {};

// Each entry acts on the ref of its row, never on another ref git would
// find first under the same short name, and its toast names the short name.
TEST_P(Same_Name_Test, EntriesActOnTheRefOfTheirRow) {
    const Same_Name_Case& c = kSameNameCases[GetParam()];
    Same_Name s;
    _same_name_fill(s, c.kind);
    if (std::string_view(c.name) == "MergeOfABranchBesideATag") s.repo.git("config merge.log true");
    Tab* tab = open(s.repo);
    (void)toasts_take();
    frame();
    click_row(NAV_REF, c.row, 1);
    ASSERT_TRUE(choose(c.entry));
    if (c.typed) {
        ASSERT_TRUE(dialog_is_open());
        const std::string typed = std::string_view(c.typed) == "<origin>" ? s.origin.path() : c.typed;
        for (int i = 0; i < 4; ++i) {
            begin_frame(app.ui, width, height);
            if (i == 1) app.ui.text += typed;
            if (i == 3) app.ui.keys.push_back(Key_Event{Key::Enter, 0, 0});
            draw_dialog(app);
            end_frame(app.ui);
            app.temp.release();
        }
        EXPECT_FALSE(dialog_is_open());
    }
    ASSERT_TRUE(harness::pump_until(
        [&] { return pending_writes() == 0 && !tab->refresh_in_flight && !tab->remote.running; }));
    std::string toasts;
    for (const Toast_Note& t : toasts_take()) toasts += t.text + "\n";
    EXPECT_EQ(toasts, c.toasts);
    c.check(s);
}

INSTANTIATE_TEST_SUITE_P(Sidebar, Same_Name_Test, ::testing::Range<usize>(0, std::size(kSameNameCases)),
                         [](const ::testing::TestParamInfo<usize>& info) {
                             return std::string(kSameNameCases[info.param].name);
                         });

}  // namespace
}  // namespace brenvik::test
