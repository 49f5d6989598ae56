// Tabs on real repositories and on folders that are not repositories: one
// tab per repository, which tab becomes active when one closes (with and
// without a selected project), cycling, reordering, re-opening after a
// failure, and what the workspace records of the session.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "app/repo/history.h"
#include "app/repo/jobs.h"
#include "app/repo/ops.h"
#include "app/tab.h"
#include "app/tabs.h"
#include "app/toast.h"
#include "ui/overlay.h"
#include "stuck.h"
#include "testkit.h"

namespace brenvik {
namespace {

using testkit::Git_Repo;
using testkit::sh_ok;
using Strs = std::vector<std::string>;

class Tabs : public harness::Ui_Thread {
protected:
    void SetUp() override {
        Ui_Thread::SetUp();
        app.ws.arena = arena_new();
        app.ws.loaded = true;  // no folder: recorded in memory, never written
        app.ws.data.selected_project = -1;
        app.project = -1;
    }
    void TearDown() override {
        while (!app.tabs.empty()) tab_close(app, 0);
        Ui_Thread::TearDown();
    }

    // Opened as the user opens them, with git's answer taken.
    void open_settled(const std::string& path, bool activate) {
        tab_open(app, path, activate);
        settle();
    }
    void reopen_settled(std::string_view path) {
        open_repo(app, path);
        settle();
    }
    void settle() { ASSERT_TRUE(harness::pump_until_opened(app)); }
    // Tabs on paths that are not repositories: cheap, no watcher, no refresh.
    void open_plain(const Strs& names) {
        for (const std::string& n : names) open_settled("/nonexistent/" + n, false);
    }
    Strs keys() const {
        Strs out;
        for (const Tab* t : app.tabs) out.emplace_back(tab_key(*t));
        return out;
    }
    std::string active_key() const {
        return app.active < 0 ? "" : std::string(tab_key(*app.tabs[usize(app.active)]));
    }
    Strs saved_open() const { return {app.ws.data.open.begin(), app.ws.data.open.end()}; }
    void select_project(const Strs& repos) {
        i64 p = ws_add_project(app.ws, "p");
        Str_List list;
        for (const std::string& r : repos) list = _strs_append(app.ws.arena.get(), list, r);
        const_cast<Project_Data&>(app.ws.data.projects[usize(p)]).repos = list;
        app.project = p;
        app.ws.data.selected_project = p;
    }
};

TEST_F(Tabs, OneTabPerRepository) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    sh_ok("mkdir -p " + testkit::shq(repo.join("sub")));
    open_settled(repo.path(), true);
    ASSERT_EQ(app.tabs.size(), 1u);
    Tab* tab = app.tabs[0];
    EXPECT_TRUE(tab->opened) << tab->error;
    EXPECT_EQ(app.tab, tab);
    EXPECT_EQ(tab->name, repo.path().substr(repo.path().rfind('/') + 1));
    EXPECT_EQ(Strs{std::string(app.ws.data.recent[0])}, Strs{tab->repo.root});

    open_settled("/nonexistent/x", true);
    ASSERT_EQ(app.tabs.size(), 2u);
    EXPECT_EQ(app.active, 1);
    // The same repository by its path with separators, or by a folder inside
    // it, only activates the tab that shows it.
    for (std::string again : {repo.path() + "//", repo.path() + "/sub", repo.path() + "/sub/"}) {
        SCOPED_TRACE(again);
        tab_activate(app, 1);
        open_settled(again, true);
        EXPECT_EQ(app.tabs.size(), 2u);
        EXPECT_EQ(app.tab, tab);
        EXPECT_EQ(app.active, 0);
    }
    open_settled("/nonexistent/x/", false);
    EXPECT_EQ(app.tabs.size(), 2u) << "a failed path is found by the path it was opened with";
    EXPECT_EQ(saved_open(), (Strs{tab->repo.root, "/nonexistent/x"}));
}

// A repository is its git folder and its work tree together: a second work
// tree sharing another's git folder (a ".git" file or a link to it) is a
// repository with its tab and recent entry of its own; one whose git folder
// keeps its work tree inside another repository is kept by the folder that
// names it, and that repository's work tree opens the other one. A
// relative path is taken from the current folder.
TEST_F(Tabs, ATabIsTheRepositoryNamed) {
    testkit::Temp_Dir top_dir{"brenvik-pair"};
    std::string top = sh_ok("pwd -P", top_dir.path());
    top.pop_back();
    sh_ok("git init -q outer && mkdir -p outer/inner && git init -q elsewhere && git -C elsewhere config "
          "core.worktree " + testkit::shq(top + "/outer/inner") + " && mkdir second third && printf 'gitdir: %s\\n' " +
              testkit::shq(top + "/outer/.git") + " >second/.git && ln -s ../outer/.git third/.git",
          top);
    for (const char* name : {"outer", "second", "third", "elsewhere", "outer/inner", "elsewhere/.git"})
        open_settled(top + "/" + name, false);
    EXPECT_EQ(keys(), (Strs{top + "/outer", top + "/second", top + "/third", top + "/elsewhere"}));
    EXPECT_EQ(saved_open(), keys());
    EXPECT_EQ(Strs(app.ws.data.recent.begin(), app.ws.data.recent.end()),
              (Strs{top + "/elsewhere", top + "/third", top + "/second", top + "/outer"}));
    ASSERT_EQ(app.tabs.size(), 4u);
    EXPECT_EQ(app.tabs[3]->repo.root, top + "/outer/inner");
    EXPECT_EQ(app.tabs[3]->name, "elsewhere");

    const std::string cwd = sh_ok("pwd -P");
    ASSERT_EQ(::chdir(top.c_str()), 0);
    open_settled("gamma", false);
    open_settled("./second/", false);
    ASSERT_EQ(::chdir(cwd.substr(0, cwd.size() - 1).c_str()), 0);
    EXPECT_EQ(app.tabs.size(), 5u) << "second is open already";
    EXPECT_EQ(keys().back(), top + "/gamma");
    EXPECT_EQ(saved_open().back(), top + "/gamma");
}

// Opening a repository in a tab runs one refresh, not a second one for
// showing the tab; coming back to a tab later refreshes it.
TEST_F(Tabs, OpeningATabRefreshesItOnce) {
    Git_Repo a, b;
    a.commit_file("a.txt", "a\n", "first");
    b.commit_file("b.txt", "b\n", "first");
    open_settled(a.path(), true);
    Tab* first = app.tab;
    ASSERT_TRUE(first && first->opened);
    EXPECT_TRUE(first->refresh_in_flight);
    EXPECT_FALSE(first->refresh_again) << "showing the new tab asked for a second refresh";
    ASSERT_TRUE(harness::pump_until([&] { return !first->refresh_in_flight && first->snapshot; }));

    open_settled(b.path(), true);
    Tab* second = app.tab;
    ASSERT_NE(second, first);
    EXPECT_FALSE(second->refresh_again);
    ASSERT_TRUE(harness::pump_until([&] { return !second->refresh_in_flight && second->snapshot; }));
    tab_activate(app, 0);
    EXPECT_TRUE(first->refresh_in_flight) << "a tab shown again is refreshed";
    ASSERT_TRUE(harness::pump_until([&] { return !first->refresh_in_flight; }));
}

TEST_F(Tabs, AFolderThatIsNotARepositoryCanBeRetried) {
    testkit::Temp_Dir dir{"brenvik-plain"};
    open_settled(dir.path(), true);
    Tab* tab = app.tab;
    ASSERT_NE(tab, nullptr);
    EXPECT_FALSE(tab->opened);
    EXPECT_FALSE(tab->error.empty());
    EXPECT_EQ(tab->path, dir.path());
    EXPECT_TRUE(app.ws.data.recent.empty()) << "only repositories are recent";
    i64 generation = tab->generation;

    sh_ok("git init -q " + testkit::shq(dir.path()));
    std::string path(tab->path);  // the retry button passes a copy
    reopen_settled(tab->path);    // and the tab's own text must do as well
    EXPECT_TRUE(tab->opened) << tab->error;
    EXPECT_TRUE(tab->error.empty());
    EXPECT_EQ(tab->path, path);
    EXPECT_GT(tab->generation, generation);
}

// Opening a tab never waits for git on the window's thread: while git has
// not said what the path is (a slow disk, a network mount; here a
// repository whose configuration includes a FIFO that git waits to read),
// the tab shows it is opening, and it opens when git answers. Closing a tab
// that waits ends the git it waits for, and that git's answer is never
// taken: the path opens afresh later.
TEST_F(Tabs, OpeningWaitsForGitOffTheWindowsThread) {
    Git_Repo a, b;
    a.commit_file("a.txt", "a\n", "first");
    b.commit_file("b.txt", "b\n", "first");
    testkit::Temp_Dir gates{"brenvik-slow-git"};
    a.git("config include.path " + testkit::shq(gates.join("a")));
    b.git("config include.path " + testkit::shq(gates.join("b")));
    {
        testkit::Fifo_Gate gate(gates.join("a"));
        // A window thread held by git would never come back: after a
        // while the gate opens by itself and the test fails instead.
        std::mutex lock;
        std::condition_variable wake;
        bool returned = false, forced = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> guard(lock);
            if (!wake.wait_for(guard, std::chrono::seconds(60), [&] { return returned; })) {
                forced = true;
                gate.open();
            }
        });
        const std::vector<pid_t> before = testkit::live_descendants(::getpid());
        tab_open(app, a.path(), true);
        {
            std::lock_guard<std::mutex> guard(lock);
            returned = true;
        }
        wake.notify_all();
        watchdog.join();
        ASSERT_FALSE(forced) << "the window waited for git";
        ASSERT_EQ(app.tabs.size(), 1u);
        Tab* tab = app.tabs[0];
        EXPECT_TRUE(tab->opening);
        EXPECT_FALSE(tab->opened);
        EXPECT_EQ(app.tab, tab);
        ASSERT_TRUE(harness::pump_until([&] { return testkit::runs(before, "--show-toplevel"); }));
        harness::run_posted();
        EXPECT_TRUE(tab->opening) << "the tab opened before git answered";
        gate.open();
        ASSERT_TRUE(harness::pump_until_opened(app));
        EXPECT_TRUE(tab->opened) << tab->error;
        EXPECT_EQ(Strs{std::string(app.ws.data.recent[0])}, Strs{tab->repo.root});
        EXPECT_EQ(saved_open(), Strs{tab->repo.root});
    }
    {
        testkit::Fifo_Gate gate(gates.join("b"));
        ASSERT_TRUE(harness::pump_until([&] { return !app.tabs[0]->refresh_in_flight && app.tabs[0]->snapshot; }));
        const std::vector<pid_t> before = testkit::live_descendants(::getpid());
        tab_open(app, b.path(), true);
        ASSERT_EQ(app.tabs.size(), 2u);
        ASSERT_TRUE(app.tabs[1]->opening);
        ASSERT_TRUE(harness::pump_until([&] { return testkit::runs(before, "--show-toplevel"); }));
        tab_close(app, 1);
        EXPECT_TRUE(harness::pump_until([&] { return testkit::new_descendants(before).empty(); }))
            << testkit::listed(testkit::new_descendants(before));
        EXPECT_EQ(app.tabs.size(), 1u);
        EXPECT_EQ(app.active, 0);
    }
    tab_open(app, b.path(), true);
    ASSERT_EQ(app.tabs.size(), 2u);
    Tab* tab = app.tabs[1];
    ASSERT_TRUE(harness::pump_until_opened(app));
    EXPECT_TRUE(tab->opened) << "an answer cut short by the close was taken: " << tab->error;
}

TEST_F(Tabs, PrefetchedResultsAreUsedOnceAndDropped) {
    testkit::Temp_Dir a{"brenvik-pre"}, b{"brenvik-pre"};
    tabs_prefetch(Strs{a.path() + "/", b.path()});
    sh_ok("git init -q " + testkit::shq(a.path()) + " && git init -q " + testkit::shq(b.path()));
    open_settled(a.path(), true);
    EXPECT_FALSE(app.tab->opened) << "the folder was no repository when it was looked at";
    reopen_settled(app.tab->path);
    EXPECT_TRUE(app.tab->opened) << "a retry asks git again";
    tabs_prefetch({});
    open_settled(b.path(), true);
    EXPECT_TRUE(app.tab->opened) << "a dropped result is never used";
    EXPECT_EQ(app.tabs.size(), 2u);
}

// Start-up finds its repositories before their tabs exist and starts their
// histories and first watch look there, once per repository however many
// paths name it: each tab takes its own load (one load, no second git log),
// and a load no tab takes is stopped.
TEST_F(Tabs, PrefetchStartsTheHistoriesAndStopsWhatNoTabTakes) {
    Git_Repo a, b;
    a.commit_file("a", "1\n", "one");
    a.commit_file("a", "2\n", "two");
    b.commit_file("b", "1\n", "one");
    sh_ok("mkdir -p " + testkit::shq(a.join("sub")));
    tabs_prefetch(Strs{a.path(), b.path(), a.path() + "/", a.join("sub")});
    EXPECT_EQ(histories_alive(), 2) << "one load per repository";
    open_settled(a.path(), true);
    open_settled(b.path(), true);
    open_settled(a.path() + "/", true);  // the tab of a again
    open_settled(a.join("sub"), true);   // and again
    EXPECT_EQ(app.tab, app.tabs[0]);
    tabs_prefetch({});
    ASSERT_EQ(app.tabs.size(), 2u);
    for (const auto& [tab, rows] : {std::pair{app.tabs[0], 2}, std::pair{app.tabs[1], 1}}) {
        SCOPED_TRACE(tab->repo.root);
        ASSERT_NE(tab->history, nullptr);
        ASSERT_TRUE(harness::pump_until([&] { return tab->history->done && tab->snapshot; }));
        EXPECT_EQ(tab->history->count, rows);
        EXPECT_EQ(tab->history->error, "");
        EXPECT_EQ(tab->history_counter, 1) << "the tab started no load of its own";
        ASSERT_FALSE(tab->watch_look.files.empty());
        EXPECT_NE(tab->watch_look.files[0].stamp, 0) << "the index was stamped";
    }
    EXPECT_TRUE(harness::pump_until([] { return histories_alive() == 2; })) << histories_alive();
    while (!app.tabs.empty()) tab_close(app, 0);
    EXPECT_TRUE(harness::pump_until([] { return histories_alive() == 0; })) << histories_alive();
}

// Closing a tab ends every git it runs, whatever that git waits for: the
// refresh whose for-each-ref reads a ref that is a FIFO, the history load
// that does too, the commit whose hook waits, and the write queued behind
// it, which never runs. Nothing of theirs is said afterwards.
TEST_F(Tabs, ClosingATabEndsAllItsGitQueuedWritesIncluded) {
    testkit::Reaper reaper;
    const std::vector<pid_t> before = testkit::live_descendants(::getpid());
    Git_Repo repo;
    repo.commit_file("a.txt", "1\n", "first");
    const std::string head = repo.head();
    testkit::Fifo_Gate ref(repo.join(".git/refs/heads/stuck")), gate(repo.join(".git/hook-gate"));
    const std::string marker = repo.join(".git/hook-ran");
    testkit::write_file(repo.join(".git/hooks/pre-commit"), testkit::waiting_hook(marker, gate));
    sh_ok("chmod +x .git/hooks/pre-commit", repo.path());
    repo.write("a.txt", "2\n");
    repo.git("add a.txt");

    open_settled(repo.path(), true);
    ASSERT_TRUE(app.tab && app.tab->opened);
    run_op(Op{.expect = expect_nothing(), .kind = Op_Kind::Commit, .data = "held by its hook", .success = "Committed"});
    run_op(Op{.expect = expect_nothing(), .kind = Op_Kind::Create_Branch, .target = "later", .success = "Created"});
    ASSERT_TRUE(harness::pump_until([&] {
        return testkit::file_exists(marker) && testkit::runs(before, "for-each-ref");
    }));
    (void)toasts_take();

    tab_close(app, 0);
    EXPECT_TRUE(harness::pump_until([&] { return testkit::new_descendants(before).empty(); }))
        << testkit::listed(testkit::new_descendants(before));
    ASSERT_TRUE(harness::pump_until([] { return pending_writes() == 0; }));
    EXPECT_EQ(repo.head(), head);
    EXPECT_EQ(repo.git_try("rev-parse --verify -q refs/heads/later").out, "") << "the queued write never ran";
    EXPECT_TRUE(toasts_take().empty());
}

TEST_F(Tabs, PathsOfOnlySeparatorsAreKept) {
    open_settled("//", false);
    ASSERT_EQ(app.tabs.size(), 1u);
    EXPECT_EQ(app.tabs[0]->path, "//");
}

TEST_F(Tabs, ClosingChoosesTheNeighbour) {
    struct Case {
        const char* what;
        i64 active;
        i64 close;
        Strs project;  // empty: none selected
        std::string expect;
    } cases[] = {
        {"active last: the one before", 3, 3, {}, "c2"},
        {"active first: the one moving into its place", 0, 0, {}, "c1"},
        {"left of the active: the same tab", 2, 0, {}, "c2"},
        {"right of the active: the same tab", 0, 1, {}, "c0"},
        {"project: nearest of the project to the right", 1, 1, {"c0", "c1", "c3"}, "c3"},
        {"project: else to the left", 3, 3, {"c0", "c3"}, "c0"},
        {"project: none left", 2, 2, {"c2"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        while (!app.tabs.empty()) tab_close(app, 0);
        app.ws.data.projects = {};
        app.project = -1;
        open_plain({"c0", "c1", "c2", "c3"});
        Strs project;
        for (const std::string& p : c.project) project.push_back("/nonexistent/" + p);
        if (!project.empty()) select_project(project);
        tab_activate(app, c.active);
        tab_close(app, c.close);
        EXPECT_EQ(app.tabs.size(), 3u);
        EXPECT_EQ(active_key(), c.expect.empty() ? "" : "/nonexistent/" + c.expect);
        EXPECT_EQ(app.tab, app.active < 0 ? nullptr : app.tabs[usize(app.active)]);
        EXPECT_EQ(app.ws.data.active, app.active);
        EXPECT_EQ(app.ws.data.open.size(), 3u);
    }
    while (!app.tabs.empty()) tab_close(app, 0);
    EXPECT_EQ(app.active, -1);
    EXPECT_EQ(app.tab, nullptr);
    EXPECT_TRUE(app.ws.data.open.empty());
    tab_close(app, 0);  // out of range: nothing
}

TEST_F(Tabs, CyclingAndProjects) {
    open_plain({"n0", "n1", "n2"});
    EXPECT_EQ(_next_tab(app, -1, 1), 0);
    EXPECT_EQ(_next_tab(app, -1, -1), 2);
    EXPECT_EQ(_next_tab(app, 2, 1), 0);
    select_project({"/nonexistent/n1"});
    EXPECT_EQ(_next_tab(app, 1, 1), 1) << "the only tab of the project is its own next";
    EXPECT_EQ(_next_tab(app, 2, -1), 1);
    tab_activate(app, 0);
    EXPECT_EQ(app.project, -1) << "activating a tab outside the project drops the selection";
    EXPECT_EQ(app.ws.data.selected_project, -1);
    tab_activate(app, 7);
    EXPECT_EQ(app.active, -1);
    EXPECT_EQ(app.tab, nullptr);
}

TEST_F(Tabs, MovingKeepsTheActiveTab) {
    open_plain({"m0", "m1", "m2"});
    tab_activate(app, 1);
    tab_move(app, 0, 2);
    EXPECT_EQ(keys(), (Strs{"/nonexistent/m1", "/nonexistent/m2", "/nonexistent/m0"}));
    EXPECT_EQ(active_key(), "/nonexistent/m1");
    EXPECT_EQ(app.active, 0);
    EXPECT_EQ(saved_open(), keys());
    EXPECT_EQ(app.ws.data.active, 0);
    for (auto [from, to] : {std::pair<i64, i64>{-1, 0}, {0, 3}, {1, 1}}) {
        tab_move(app, from, to);
        EXPECT_EQ(keys(), (Strs{"/nonexistent/m1", "/nonexistent/m2", "/nonexistent/m0"}));
    }
}

// The tab menu belongs to the tab it was opened on: a middle click that
// closes another tab while it is open moves the tabs under it, and "Close"
// still closes its own tab.
TEST_F(Tabs, TheTabMenuActsOnTheTabItWasOpenedOn) {
    harness::Ui_Script script;
    harness::ui_init_scripted(app, script);
    open_plain({"t0", "t1", "t2", "t3"});
    auto frame = [&] {
        script.clock += 1.0 / 60;
        begin_frame(app.ui, 1200, 800);
        draw_tab_bar(app, 1200, 800);
        draw_tooltip(app.ui);
        draw_toasts(app.ui);
        end_frame(app.ui);
        app.temp.release();
    };
    // A press of `button` on the text shown, and its release a frame later.
    auto press_on = [&](std::string_view text, int button) {
        const Command* c = harness::find_shown(app.ui, text);
        ASSERT_NE(c, nullptr) << text;
        app.ui.mouse = Point{c->origin.x + 4, c->origin.y + 8};
        app.ui.mouse_down[button] = app.ui.mouse_pressed[button] = true;
        app.ui.click_count = 1;
        frame();
        app.ui.mouse_down[button] = false;
        app.ui.mouse_released[button] = true;
        frame();
    };
    frame();
    press_on("t2", 1);
    ASSERT_TRUE(menu_is_open(app.ui));
    press_on("t0", 2);
    EXPECT_EQ(keys(), (Strs{"/nonexistent/t1", "/nonexistent/t2", "/nonexistent/t3"}));
    EXPECT_TRUE(menu_is_open(app.ui));
    press_on("Close", 0);
    frame();
    EXPECT_EQ(keys(), (Strs{"/nonexistent/t1", "/nonexistent/t3"}));

    // Its tab gone, the menu closes rather than stay open undrawn.
    press_on("t3", 1);
    ASSERT_TRUE(menu_is_open(app.ui));
    tab_close(app, 1);
    frame();
    EXPECT_FALSE(menu_is_open(app.ui));
}

}  // namespace
}  // namespace brenvik
