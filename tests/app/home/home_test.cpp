// The home screen on real repositories: cards with the branch read from HEAD
// (a branch, a detached HEAD, a linked working copy, a missing folder),
// groups and their selection, opening and removing through cards and menus,
// and adding, creating and opening repositories through add_repository.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "home_support.h"
#include "app/home/home_screen.h"
#include "app/tab.h"
#include "app/tabs.h"
#include "git/cmd.h"
#include "stuck.h"
#include "testkit.h"

namespace brenvik::home_test {
namespace {

using testkit::Git_Repo;
using testkit::sh_ok;
using testkit::shq;
using testkit::Temp_Dir;
using Strs = std::vector<std::string>;

class Home : public Home_App {
protected:
    // Sets the Recent list, most recent first.
    void set_recent(const Strs& paths) {
        Str_List list;
        for (const std::string& p : paths) list = _strs_append(app.ws.arena.get(), list, p);
        app.ws.data.recent = list;
    }
    // Draws the cards and waits until a read of each of `paths`, taken off
    // the window's thread, has come back; then draws what they found.
    void read_cards(const Strs& paths) {
        frame();
        ASSERT_TRUE(harness::pump_until([&] {
            for (const std::string& p : paths) {
                const Repo_Info& info = _repo_info(p, clock);
                if (!info.known || info.reading) return false;
            }
            return true;
        }));
        frame();
    }
    // Runs posted completions until a toast arrives or `done` holds.
    Strs wait_toasts(const std::function<bool()>& done = [] { return false; }) {
        Strs got;
        harness::pump_until([&] {
            for (std::string& t : toasts()) got.push_back(std::move(t));
            return !got.empty() || done();
        });
        return got;
    }
};

TEST_F(Home, CardsShowTheBranchOfEachRepository) {
    Git_Repo plain;
    plain.commit_file("a.txt", "a\n", "first");
    Git_Repo detached;
    std::string id = detached.commit_file("a.txt", "a\n", "first");
    detached.git("checkout -q --detach HEAD");
    // A linked working copy whose ".git" file names its git folder relative
    // to itself.
    plain.git("worktree add -q -b feature wt");
    testkit::write_file(plain.join("wt/.git"), "gitdir: ../.git/worktrees/wt\n");
    const std::string missing = "/nonexistent/brenvik/gone";
    set_recent({plain.path(), detached.path(), plain.join("wt"), missing});

    read_cards({plain.path(), detached.path(), plain.join("wt"), missing});
    EXPECT_TRUE(shows("Recent repositories"));
    EXPECT_TRUE(shows("Repositories you opened lately"));
    EXPECT_TRUE(shows("main"));
    EXPECT_TRUE(shows(id.substr(0, 7))) << "a detached HEAD shows its short id";
    EXPECT_TRUE(shows("feature")) << "the linked working copy's own HEAD";
    EXPECT_TRUE(shows(missing + " — not found"));
    EXPECT_TRUE(shows("wt"));
    EXPECT_TRUE(shows("gone"));
    EXPECT_FALSE(_repo_info(missing, clock).exists);

    // Summaries are cached: a branch switched meanwhile shows once they are
    // older than five seconds.
    plain.git("checkout -q -b topic");
    frame();
    EXPECT_TRUE(shows("main"));
    EXPECT_FALSE(shows("topic"));
    clock += 6;
    read_cards({plain.path()});
    EXPECT_TRUE(shows("topic"));
}

// The card's reader takes HEAD (and a working copy's ".git" file) as files
// only: one that is a FIFO is never opened, where it would wait for ever.
TEST_F(Home, ACardNeverOpensAHeadThatIsNoFile) {
    for (std::string name : {".git/HEAD", ".git"}) {
        SCOPED_TRACE(name);
        Temp_Dir dir;
        if (name == ".git/HEAD") {
            ASSERT_EQ(::mkdir(dir.join(".git").c_str(), 0700), 0);
        }
        testkit::Fifo_Trap trap(dir.join(name));
        EXPECT_FALSE(_repo_info_read(dir.path()).exists);
        EXPECT_FALSE(trap.opened());
    }
}

TEST_F(Home, ExpandHome) {
    const char* h = std::getenv("HOME");
    std::string home = h ? h : "";
    ASSERT_FALSE(home.empty());
    struct Case {
        std::string in, out;
    } cases[] = {
        {"~", home},
        {"~/src/x", home + "/src/x"},
        {"~\\x", "~\\x"},
        {"~user/x", "~user/x"},
        {"a/~/b", "a/~/b"},
        {"/abs/path", "/abs/path"},
    };
    for (const Case& c : cases) EXPECT_EQ(_expand_home(c.in), c.out) << c.in;
}

TEST_F(Home, ProjectsAreGroupsToChooseFrom) {
    i64 alpha = add_project("Alpha", {"/nonexistent/a1"});
    add_project("Beta", {"/nonexistent/b1", "/nonexistent/b2"});
    frame();
    EXPECT_TRUE(shows("PROJECTS"));
    EXPECT_TRUE(shows("Welcome to brenvik")) << "Recent is empty";

    ASSERT_TRUE(click_text("Beta"));
    frame();
    frame();
    EXPECT_EQ(app.project, 1);
    EXPECT_EQ(app.ws.data.selected_project, 1) << "the choice is saved";
    EXPECT_TRUE(shows("2 repositories"));
    EXPECT_TRUE(shows("Open all"));
    EXPECT_TRUE(shows("b2"));

    ASSERT_TRUE(click_text("Alpha"));
    frame();
    frame();
    EXPECT_EQ(app.project, alpha);
    EXPECT_TRUE(shows("1 repository"));
    EXPECT_FALSE(shows("Open all")) << "one repository has no Open all button";

    // A selection beyond the projects (one was deleted elsewhere) falls back
    // to the last project, and to Recent when none is left.
    app.project = 7;
    frame();
    EXPECT_EQ(app.project, 1);
    ws_delete_project(app.ws, 1);
    ws_delete_project(app.ws, 0);
    frame();
    EXPECT_EQ(app.project, -1);
    EXPECT_EQ(app.ws.data.selected_project, -1);
    EXPECT_TRUE(shows("Group the repositories you work on together into a project."));
}

TEST_F(Home, ClickingCardsOpensOrExplains) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    const std::string missing = "/nonexistent/brenvik/gone";
    set_recent({repo.path(), missing});
    read_cards({repo.path(), missing});
    ASSERT_TRUE(click_text("gone"));
    frame();
    EXPECT_EQ(toasts(), Strs{"Error: " + missing + " does not exist"});
    EXPECT_TRUE(app.tabs.empty());

    std::string name = repo.path().substr(repo.path().rfind('/') + 1);
    ASSERT_TRUE(click_text(name));
    frame();
    ASSERT_TRUE(harness::pump_until_opened(app));
    ASSERT_EQ(app.tabs.size(), 1u);
    EXPECT_EQ(app.tab, app.tabs[0]);
    EXPECT_EQ(tab_key(*app.tab), repo.path());

    // Back home, the card of the open repository says so.
    show_home(app);
    frame();
    move(text_rect(repo.path()).x + 4, text_rect(repo.path()).y + 4);
    frames(40);
    EXPECT_TRUE(shows("Open in a tab"));
}

// A bare repository is a repository, and a folder that holds none is
// there: each card says what its path is, and a click acts on it.
TEST_F(Home, CardsTellBareRepositoriesAndPlainFoldersFromMissingOnes) {
    Git_Repo bare{testkit::Repo_Options{.bare = true}};
    Temp_Dir folder;
    const std::string missing = "/nonexistent/brenvik/gone";
    set_recent({bare.path(), folder.path(), missing});
    read_cards({bare.path(), folder.path(), missing});
    EXPECT_TRUE(_repo_info(bare.path(), clock).exists);
    EXPECT_TRUE(shows(bare.path() + " — a bare repository"));
    EXPECT_TRUE(shows(folder.path() + " — not a git repository"));
    EXPECT_TRUE(shows(missing + " — not found"));
    EXPECT_TRUE(shows("main")) << "the bare repository's HEAD";

    ASSERT_TRUE(click_text(home_repo_name(folder.path())));
    frame();
    EXPECT_EQ(toasts(), Strs{"Error: " + folder.path() + " is not a git repository"});
    EXPECT_TRUE(app.tabs.empty());

    // The tab says why it shows no work tree.
    ASSERT_TRUE(click_text(home_repo_name(bare.path())));
    frame();
    ASSERT_TRUE(harness::pump_until_opened(app));
    ASSERT_EQ(app.tabs.size(), 1u);
    EXPECT_EQ(app.tabs[0]->error, kBareRepository);
    EXPECT_EQ(toasts(), Strs{});
}

TEST_F(Home, RemovingAndAddingThroughCardsAndMenus) {
    Git_Repo a, b;
    set_recent({a.path(), b.path()});
    i64 alpha = add_project("Alpha", {});
    std::string name_a = a.path().substr(a.path().rfind('/') + 1);
    std::string name_b = b.path().substr(b.path().rfind('/') + 1);
    frame();

    // The card's menu adds it to a project, once.
    ASSERT_TRUE(click_text(name_a, 1));
    frame();
    ASSERT_TRUE(shows("ADD TO PROJECT"));
    ASSERT_TRUE(click_text("Alpha"));
    frames(2);  // the closed menu blocks the pointer for one more frame
    EXPECT_EQ(project_repos(alpha), Strs{a.path()});
    ASSERT_TRUE(click_text(name_a, 1));
    frame();
    EXPECT_TRUE(shows("Alpha  ✓"));
    ASSERT_TRUE(click_text("Alpha  ✓"));
    frames(2);
    EXPECT_EQ(project_repos(alpha), Strs{a.path()}) << "a listed project is not offered again";

    // "Remove from recent" in the menu, and the close button of a card.
    ASSERT_TRUE(click_text(name_a, 1));
    frame();
    ASSERT_TRUE(click_text("Remove from recent"));
    frames(2);
    EXPECT_EQ(recent(), Strs{b.path()});
    Rect r = text_rect(name_b);
    ASSERT_GT(r.w, 0);
    move(r.x, r.y);
    frame();
    // The close button sits at the card's top right. At 1200 px the cards
    // start right of the 270 px sidebar and 28 px of margin, and are as wide
    // as the main area (1200 - 270 - 56) less 14.
    const f32 card_right = 298 + 874 - 14;
    click(card_right - 15, r.y - 12 + 15);
    frame();
    EXPECT_TRUE(recent().empty());
    EXPECT_TRUE(app.tabs.empty()) << "the close button does not open the card";
    EXPECT_TRUE(app.ws.dirty);
}

// A card's menu acts on the card's repository however long its path: a
// path cut to a fixed length names a folder above it, or none.
TEST_F(Home, ACardMenuActsOnTheWholeLongPath) {
    Temp_Dir dir;
    std::string path = dir.path();
    for (int i = 0; i < 6; ++i) path += "/" + std::string(200, char('a' + i));
    path += "/repo";
    sh_ok("mkdir -p " + shq(path) + " && git init -q " + shq(path), dir.path());
    ASSERT_GT(path.size(), 1200u);
    set_recent({path});
    i64 alpha = add_project("Alpha", {});
    frame();

    ASSERT_TRUE(click_text("repo", 1));
    frame();
    ASSERT_TRUE(click_text("Alpha"));
    frames(2);
    EXPECT_EQ(project_repos(alpha), Strs{path});
    ASSERT_TRUE(click_text("repo", 1));
    frame();
    ASSERT_TRUE(click_text("Open"));
    frame();
    ASSERT_EQ(app.tabs.size(), 1u);
    EXPECT_EQ(tab_key(*app.tabs[0]), path);
}

TEST_F(Home, OpenAllOpensAProjectFirstRepositoryCurrent) {
    Git_Repo a, b;
    a.commit_file("a.txt", "a\n", "first");
    b.commit_file("b.txt", "b\n", "first");
    add_project("Pair", {b.path(), a.path()});
    frame();
    ASSERT_TRUE(click_text("Pair", 0, 2));  // a double press
    frame();
    EXPECT_EQ(tab_keys(), (Strs{b.path(), a.path()}));
    ASSERT_NE(app.tab, nullptr);
    EXPECT_EQ(tab_key(*app.tab), b.path());
}

TEST_F(Home, AddRepositoryOpensAndAddsOnce) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    i64 p = add_project("P", {});
    add_repository("  " + repo.path() + "  ", p, false);
    ASSERT_TRUE(harness::pump_until([&] { return app.tabs.size() == 1; }));
    EXPECT_EQ(project_repos(p), Strs{repo.path()});
    EXPECT_EQ(app.tab, app.tabs[0]) << "no dialog is open: the new tab is current";

    add_repository(repo.path() + "/.", p, false);  // another spelling of it
    harness::pump_until([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(project_repos(p), Strs{repo.path()});
    EXPECT_EQ(app.tabs.size(), 1u);
    EXPECT_TRUE(toasts().empty());
}

TEST_F(Home, NewRepositoryIsCreatedWithItsFolders) {
    Temp_Dir dir;
    std::string path = dir.join("deep/new/repo");
    add_repository(path, -1, true);
    Strs got = wait_toasts();
    EXPECT_EQ(got, Strs{"Success: Repository created"});
    ASSERT_TRUE(harness::pump_until([&] { return app.tabs.size() == 1 && !app.tabs[0]->opening; }));
    EXPECT_TRUE(app.tabs[0]->opened);
    EXPECT_EQ(tab_key(*app.tabs[0]), path);
    EXPECT_EQ(sh_ok("git rev-parse --is-inside-work-tree", path), "true\n");
}

TEST_F(Home, AddRepositoryFailures) {
    Temp_Dir dir;
    sh_ok("mkdir plain", dir.path());
    testkit::write_file(dir.join("file"), "x");
    struct Case {
        std::string path;
        bool init;
        std::string toast;  // empty: any error
    } cases[] = {
        {"   ", false, "Error: enter a folder"},
        {"/nonexistent/brenvik/x", false, "Error: /nonexistent/brenvik/x does not exist"},
        {dir.join("plain"), false, ""},
        {dir.join("file/sub"), true, "Error: could not create " + dir.join("file/sub")},
    };
    i64 p = add_project("P", {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        add_repository(c.path, p, c.init);
        Strs got = wait_toasts();
        ASSERT_EQ(got.size(), 1u);
        if (c.toast.empty()) EXPECT_TRUE(got[0].starts_with("Error: ")) << got[0];
        else EXPECT_EQ(got[0], c.toast);
    }
    EXPECT_TRUE(project_repos(p).empty());
    EXPECT_TRUE(app.tabs.empty());
}

}  // namespace
}  // namespace brenvik::home_test
