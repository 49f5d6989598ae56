// The project, repository and remote dialogs driven through the real frame:
// projects created, renamed and deleted and repositories added and removed
// end up in "workspace.json"; the clone dialog proposes and remembers
// folders; remotes added, edited, renamed and removed are checked with plain
// git, with passwords masked on screen and kept in the configuration.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "home_support.h"
#include "app/dialogs/dialog.h"
#include "app/dialogs/dialogs_home.h"
#include "app/json.h"
#include "app/repo/jobs.h"
#include "app/tab.h"
#include "app/tabs.h"
#include "core/url.h"
#include "testkit.h"

namespace brenvik::home_test {
namespace {

using testkit::Git_Repo;
using testkit::Temp_Dir;
using Strs = std::vector<std::string>;

class Dialogs : public Home_App {
protected:
    void SetUp() override {
        Home_App::SetUp();
        app.ws.dir = config.path();
        app.ws.path = config.join("workspace.json");
    }
    // The saved file, once the writer has written what the last frame handed it.
    Json saved() {
        ws_settle(app.ws);
        return json_parse(testkit::read_file(config.join("workspace.json")));
    }
    Strs saved_list(const Json& list) {
        Strs out;
        for (const auto& v : list) out.push_back(v.get<std::string>());
        return out;
    }
    // Confirms the open dialog with its button; the frame after it saves.
    void confirm(std::string_view label) {
        frame();
        ASSERT_TRUE(click_text(label)) << label;
        frames(2);
    }
    void set_input(std::string_view text, bool second = false) {
        text_buffer_set(second ? app.dialog.input2 : app.dialog.input, text);
    }
    std::string input(bool second = false) const {
        return std::string(text_buffer_string(second ? app.dialog.input2 : app.dialog.input));
    }
    // Opens the repository in a tab and waits for its first snapshot.
    Tab* open_repo_tab(const std::string& path) {
        tab_open(app, path, true);
        Tab* tab = app.tab;
        EXPECT_TRUE(harness::pump_until([&] { return tab->snapshot && !tab->refresh_in_flight; }));
        return tab;
    }
    // Waits until the tab's writes, remote operation and refreshes are over.
    void settle(Tab* tab) {
        ASSERT_TRUE(harness::pump_until(
            [&] { return pending_writes() == 0 && !tab->remote.running && !tab->refresh_in_flight; }));
        app.tab = tab;
    }
    Temp_Dir config;
};

TEST_F(Dialogs, ProjectsAreCreatedRenamedAndDeleted) {
    frame();
    ASSERT_TRUE(click_text("New project"));
    frame();
    EXPECT_EQ(app.dialog.kind, Dialog_Kind::New_Project);
    type("  Web  ");
    frame();
    key(Key::Enter);
    frames(2);
    EXPECT_EQ(app.dialog.kind, Dialog_Kind::None);
    Json ws = saved();
    ASSERT_EQ(ws["projects"].size(), 1u);
    EXPECT_EQ(ws["projects"][0]["name"], "Web") << "names are trimmed";
    EXPECT_EQ(ws["selected_project"], 0) << "the new project is selected";

    ASSERT_TRUE(click_text("Web", 1));
    frame();
    ASSERT_TRUE(click_text("Rename…"));
    frame();
    EXPECT_EQ(input(), "Web");
    set_input("   ");
    confirm("Rename");
    EXPECT_EQ(app.dialog.kind, Dialog_Kind::Rename_Project) << "a blank name is not taken";
    set_input("Site");
    confirm("Rename");
    EXPECT_EQ(saved()["projects"][0]["name"], "Site");

    // Deleting selects the project before the deleted one, or none.
    for (const char* n : {"B", "C", "D", "E"}) ws_add_project(app.ws, n);
    struct Case {
        i64 selected;
        i64 after;
        Strs left;
    } cases[] = {
        {2, 1, {"Site", "B", "D", "E"}},
        {0, -1, {"B", "D", "E"}},
    };
    for (const Case& c : cases) {
        app.project = c.selected;
        dialog_open(Dialog_Kind::Delete_Project, "x", false, false);
        frame();
        EXPECT_TRUE(shows("Delete \"x\"? The repositories stay on disk."));
        key(Key::Enter);  // no input: Enter confirms
        frames(2);
        EXPECT_EQ(app.project, c.after);
        Strs names;
        Json ws = saved();
        for (const auto& p : ws["projects"]) names.push_back(p["name"].get<std::string>());
        EXPECT_EQ(names, c.left);
        EXPECT_EQ(saved()["selected_project"], c.after);
    }
}

TEST_F(Dialogs, OpenAndNewRepositoryGoIntoTheSelectedProject) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    Temp_Dir dir;
    app.project = add_project("Work", {});
    frame();
    ASSERT_TRUE(click_text("Open…"));
    frame();
    EXPECT_TRUE(shows("Adds it to Work."));
    EXPECT_FALSE(input().empty()) << "the default folder is proposed";
    set_input(repo.path());
    confirm("Open");
    ASSERT_TRUE(harness::pump_until([&] { return app.tabs.size() == 1; }));
    ASSERT_TRUE(harness::pump_until_opened(app));

    show_home(app);
    frame();
    ASSERT_TRUE(click_text("New…"));
    frame();
    EXPECT_TRUE(shows("Runs git init and adds it to Work."));
    set_input(dir.join("fresh"));
    confirm("Create");
    ASSERT_TRUE(harness::pump_until([&] { return app.tabs.size() == 2; }));
    ASSERT_TRUE(harness::pump_until_opened(app));
    EXPECT_EQ(toasts(), Strs{"Success: Repository created"});
    frame();
    Json ws = saved();
    EXPECT_EQ(saved_list(ws["projects"][0]["repos"]), (Strs{repo.path(), dir.join("fresh")}));
    EXPECT_EQ(saved_list(ws["recent"]), (Strs{dir.join("fresh"), repo.path()}));

    // Removing it from the project through its card is saved too.
    show_home(app);
    frame();
    std::string name = repo.path().substr(repo.path().rfind('/') + 1);
    ASSERT_TRUE(click_text(repo.path(), 1));
    frame();
    ASSERT_TRUE(click_text("Remove from project"));
    frames(2);
    EXPECT_EQ(saved_list(saved()["projects"][0]["repos"]), Strs{dir.join("fresh")});
}

TEST_F(Dialogs, CloneProposesAFolderAndRemembersItsParent) {
    Git_Repo work;
    work.commit_file("a.txt", "a\n", "first");
    Git_Repo origin{testkit::Repo_Options{.bare = true}};
    work.git("push -q " + testkit::shq(origin.path()) + " main");
    Temp_Dir dir;
    ws_set_clone_parent(app.ws, dir.path());
    frame();
    ASSERT_TRUE(click_text("Clone…"));
    frame();
    EXPECT_EQ(app.dialog.kind, Dialog_Kind::Clone);
    type("https://example.com/team/proj.git/");
    frame();
    frame();
    EXPECT_EQ(input(true), dir.path() + "/proj");
    // Once the folder was typed in, the address no longer changes it.
    app.dialog.dest_edited = true;
    set_input(origin.path());
    type("x");
    frame();
    EXPECT_EQ(input(true), dir.path() + "/proj");

    set_input(origin.path());
    set_input(dir.join("sub/copy/"), true);
    confirm("Clone");
    EXPECT_EQ(app.dialog.kind, Dialog_Kind::None);
    ASSERT_TRUE(harness::pump_until([&] { return !app.home.clone.running && app.tabs.size() == 1; }));
    frame();
    EXPECT_EQ(saved()["clone_parent"], dir.join("sub")) << "the folder above the clone is remembered";
    EXPECT_EQ(tab_key(*app.tabs[0]), dir.join("sub/copy"));
}

// A proposed folder longer than the field holds is not proposed cut: the
// clone would go into a folder the user never chose.
TEST_F(Dialogs, CloneProposesNoFolderTooLongForItsField) {
    const std::string parent = "/" + std::string(255, 'a') + "/" + std::string(250, 'b');
    ws_set_clone_parent(app.ws, parent);
    dialog_open(Dialog_Kind::Clone, "", false, false);
    frame();
    type("https://example.com/team/project.git");
    frame();
    EXPECT_EQ(input(true), "");
}

TEST(Dialog_Texts, CloneFoldersAndRemoteNames) {
    struct Name {
        const char* url;
        const char* name;
    } names[] = {
        {"https://example.com/team/proj.git/", "proj"},
        {" git@example.com:tool.git ", "tool"},
        {"git@example.com:team/tool", "tool"},
        {"plain", "plain"},
        // Never a name from the user part of an address.
        {"https://user:tok3n@example.com", "example.com"},
        {"https://tok3n@example.com:8443/", "example.com"},
        {"https://user:tok3n@example.com/team/proj.git", "proj"},
        {"ssh://git@example.com/tool.git", "tool"},
        {"https://user:a/b@example.com/r.git", "r"},
    };
    for (const Name& n : names) EXPECT_EQ(clone_dest_name(n.url), n.name) << n.url;
    struct Parent {
        const char* dest;
        const char* parent;
    } parents[] = {
        {"/home/me/src/x", "/home/me/src"}, {"/home/me/src/x//", "/home/me/src"}, {"/x", "/x"}, {"x", "x"},
    };
    for (const Parent& p : parents) EXPECT_EQ(clone_parent_of(p.dest), p.parent) << p.dest;
    for (const char* ok : {"origin", "up-stream", "a.b", "x/y"}) EXPECT_TRUE(_branch_name_ok(ok)) << ok;
    for (const char* bad : {"", "-o", ".x", "a b", "a\tb", "a~", "a^", "a:b", "a?", "a*", "a[", "a\\b", "a..b"})
        EXPECT_FALSE(_branch_name_ok(bad)) << bad;
    EXPECT_EQ(url_restore_secret("https://user:***@h/b.git", "https://user:tok@h/a.git"), "https://user:tok@h/b.git");
    EXPECT_EQ(url_restore_secret("https://***@h/b.git", "https://tok@h/a.git"), "https://tok@h/b.git");
    EXPECT_EQ(url_restore_secret("https://other:pw@h/b.git", "https://user:tok@h/a.git"), "https://other:pw@h/b.git");
    EXPECT_EQ(url_restore_secret("https://h/b.git", "https://h/a.git"), "https://h/b.git");
}

TEST_F(Dialogs, RemotesAreAddedEditedRenamedAndRemoved) {
    Git_Repo local, origin{testkit::Repo_Options{.bare = true}};
    local.commit_file("a.txt", "a\n", "first");
    const std::string secret = "tok3n";
    local.git("remote add cred https://user:" + secret + "@example.invalid/a.git");
    local.git("remote set-url --push cred https://user:" + secret + "@example.invalid/push.git");
    // Two URLs: git fetches from the first and pushes to both.
    local.git("remote add twice /srv/one");
    local.git("config --add remote.twice.url /srv/two");
    Tab* tab = open_repo_tab(local.path());
    dialog_open(Dialog_Kind::Edit_Remote, "twice", false, false);
    frame();
    EXPECT_EQ(input(), "/srv/one");
    EXPECT_TRUE(shows("Pushes go to each of its 2 push URLs: /srv/one, /srv/two."));
    ASSERT_TRUE(click_text("Cancel"));
    frame();
    local.git("remote remove twice");

    // Add: the name proposed is "origin"; a taken name is explained.
    dialog_open(Dialog_Kind::Add_Remote, "", false, false);
    frame();
    EXPECT_EQ(input(true), "origin");
    EXPECT_TRUE(shows("Its branches are fetched right after."));
    set_input("file://" + origin.path());
    set_input("cred", true);
    frame();
    EXPECT_TRUE(shows("A remote named cred already exists"));
    set_input("origin", true);
    confirm("Add");
    settle(tab);
    EXPECT_EQ(local.git("remote get-url origin"), "file://" + origin.path() + "\n");
    EXPECT_EQ(toasts(), (Strs{"Success: Added remote origin", "Success: Fetched"}));

    // Edit: the field shows the masked address; saving keeps the password.
    dialog_open(Dialog_Kind::Edit_Remote, "cred", false, false);
    frame();
    EXPECT_EQ(input(), "https://user:***@example.invalid/a.git");
    EXPECT_TRUE(shows("Pushes still go to its separate push URL, https://user:***@example.invalid/push.git."));
    for (const std::string& t : shown()) EXPECT_EQ(t.find(secret), std::string::npos) << t;
    frame();
    ASSERT_TRUE(click_text("Save"));
    frame();
    EXPECT_EQ(app.dialog.kind, Dialog_Kind::Edit_Remote) << "an unchanged address cannot be saved";
    set_input("https://user:***@example.invalid/b.git");
    confirm("Save");
    settle(tab);
    EXPECT_EQ(local.git("remote get-url cred"), "https://user:" + secret + "@example.invalid/b.git\n");
    EXPECT_EQ(toasts(), Strs{"Success: Remote URL updated"});

    // Rename: its own name is no change, another remote's is taken; the
    // sidebar's collapsed state follows the new name.
    tab->collapsed_remotes["cred"] = true;
    dialog_open(Dialog_Kind::Rename_Remote, "cred", false, false);
    frame();
    EXPECT_FALSE(shows("That name is taken"));
    set_input("origin");
    frame();
    EXPECT_TRUE(shows("That name is taken"));
    set_input(" mirror ");
    confirm("Rename");
    settle(tab);
    EXPECT_EQ(local.git("remote"), "mirror\norigin\n");
    EXPECT_EQ(toasts(), Strs{"Success: Renamed to mirror"});
    EXPECT_EQ(tab->collapsed_remotes.count("cred"), 0u);
    EXPECT_TRUE(tab->collapsed_remotes["mirror"]);

    // Remove: Enter confirms; nothing of it is left behind.
    dialog_open(Dialog_Kind::Remove_Remote, "mirror", false, false);
    frame();
    EXPECT_TRUE(shows("Remove \"mirror\" and its remote-tracking branches? Nothing on the server changes."));
    key(Key::Enter);
    frame();
    settle(tab);
    EXPECT_EQ(local.git("remote"), "origin\n");
    EXPECT_EQ(tab->collapsed_remotes.count("mirror"), 0u);
}

// An address longer than the field holds is not put in it: saving the
// field as it opened would cut the remote's address, and the cut one would
// not be masked.
TEST_F(Dialogs, AnAddressLongerThanTheFieldIsNotOfferedCut) {
    Git_Repo local;
    local.commit_file("a.txt", "a\n", "first");
    const std::string url = "https://user:tok3n@example.invalid/" + std::string(600, 'p') + ".git";
    local.git("remote add long " + testkit::shq(url));
    Tab* tab = open_repo_tab(local.path());
    dialog_open(Dialog_Kind::Edit_Remote, "long", false, false);
    frame();
    EXPECT_EQ(input(), "");
    for (const std::string& t : shown()) EXPECT_EQ(t.find("tok3n"), std::string::npos) << t;
    ASSERT_TRUE(click_text("Save"));
    frame();
    settle(tab);
    EXPECT_EQ(local.git("remote get-url long"), url + "\n");
}

TEST_F(Dialogs, AddRemoteThenPushTheBranchOrTag) {
    Git_Repo local, origin{testkit::Repo_Options{.bare = true}};
    local.commit_file("a.txt", "a\n", "first");
    local.git("tag v1");
    Tab* tab = open_repo_tab(local.path());

    dialog_open(Dialog_Kind::Add_Remote, "", true, false);  // a push without a remote
    frame();
    EXPECT_TRUE(shows("Publishes the current branch to it."));
    set_input(origin.path());
    confirm("Add & Push");
    settle(tab);
    EXPECT_EQ(local.git("rev-parse --abbrev-ref main@{upstream}"), "origin/main\n");
    EXPECT_EQ(toasts(), (Strs{"Success: Added remote origin", "Success: Pushed"}));

    dialog_open(Dialog_Kind::Add_Remote, "v1", true, true);  // a tag push
    frame();
    EXPECT_TRUE(shows("Publishes tag v1 to it."));
    EXPECT_EQ(input(true), "") << "origin exists: no name is proposed";
    set_input(origin.path());
    set_input("second", true);
    confirm("Add & Push");
    settle(tab);
    EXPECT_EQ(origin.git("tag"), "v1\n");
}

TEST_F(Dialogs, RemoteDialogWithoutARepositoryCloses) {
    dialog_open(Dialog_Kind::Add_Remote, "", false, false);
    frame();
    EXPECT_EQ(app.dialog.kind, Dialog_Kind::None);
}

}  // namespace
}  // namespace brenvik::home_test
