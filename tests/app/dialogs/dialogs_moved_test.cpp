// A dialog acts on what it showed when it opened. While it is open, a second
// terminal moves the branch, commit or ref its words name; the dialog keeps
// showing what it showed, and confirming it refuses with a toast naming what
// moved and changes nothing: whether the refresh has seen the move yet or not.
#include <gtest/gtest.h>

#include "app/repo/jobs.h"
#include "app/tab.h"
#include "dialog_fixture.h"

namespace brenvik::dialog_test {
namespace {

using testkit::shq;

// main: first (a.txt 1), second (a.txt 2). feat: from first, one commit of
// its own (b.txt). dev: at second. main and feat are on "origin", tracked.
struct Moved_Repo {
    Git_Repo repo;
    std::string first, second, feat;
    std::unique_ptr<With_Remote> remote;
    Moved_Repo() {
        first = repo.commit_file("a.txt", "1\n", "first");
        second = repo.commit_file("a.txt", "2\n", "second");
        repo.git("branch dev");
        repo.git("checkout -q -b feat " + first);
        feat = repo.commit_file("b.txt", "b\n", "feat");
        repo.git("checkout -q main");
        remote = std::make_unique<With_Remote>(repo);
        repo.git("push -q -u origin feat");
    }
    // Everything a refused confirmation must leave as it was: refs, HEAD,
    // index and work tree here, and the branches on the remote.
    std::string state() const {
        return repo.git("for-each-ref --format='%(refname) %(objectname)'") +
               repo.git_try("symbolic-ref -q HEAD").out + repo.git("status --porcelain") + repo.read("a.txt") +
               remote->bare.git("for-each-ref --format='%(refname) %(objectname)'");
    }
    // A commit on the remote's feat from another clone, fetched here.
    void pushed_elsewhere() const {
        testkit::Temp_Dir other;
        testkit::sh_ok("git clone -q " + shq(remote->bare.path()) + " c && cd c && git config user.name O && " +
                           "git config user.email o@example.invalid && git checkout -q feat && echo o > o.txt && " +
                           "git add o.txt && git commit -q -m other && git push -q origin feat",
                       other.path());
        repo.git("fetch -q origin");
    }
};

TEST_F(Dialog_Test, AConfirmationRefusesWhenWhatItNamedMoved) {
    struct Case {
        const char* what;
        std::function<void(const Moved_Repo&)> open;
        std::function<std::string(const Moved_Repo&)> shown;  // what it shows throughout
        std::function<void(const Moved_Repo&)> terminal;
        std::function<void()> confirm;
        const char* toast;
    };
    auto terminal = [](const char* commands) {
        return [commands](const Moved_Repo& m) { testkit::sh_ok(commands, m.repo.path()); };
    };
    auto opener = [this](Dialog_Kind kind, std::string subject = {}) {
        return [this, kind, subject](const Moved_Repo&) { open(kind, subject); };
    };
    auto text = [](std::string t) { return [t](const Moved_Repo&) { return t; }; };
    const auto checkout_feat_and_edit = terminal("git checkout -q feat && echo edited > a.txt");
    const auto commit_on_main = terminal("echo 3 > a.txt && git commit -q -am third");
    const auto move_feat = terminal("git branch -f feat main");
    const auto checkout_dev = terminal("git checkout -q dev");
    const auto enter = [this] { key(Key::Enter); };
    const auto name_it = [this] {
        type("made");
        key(Key::Enter);
    };
    const char* kOnFeat = "HEAD is now on feat, not main: nothing was done";
    const char* kOnDev = "HEAD is now on dev, not main: nothing was done";
    const char* kMainMoved = "Branch main moved since you chose it: nothing was done";
    const char* kFeatMoved = "Branch feat moved since you chose it: nothing was done";

    const auto open_reset = [this](const Moved_Repo& m) { open(Dialog_Kind::Hard_Reset, m.first); };
    const auto reset_question = [](const Moved_Repo& m) {
        return "Reset main to " + m.first.substr(0, 7) + " and DISCARD all uncommitted changes?";
    };
    const auto reset = [this] { EXPECT_TRUE(click("Reset")); };

    const Case cases[] = {
        {"hard reset, another branch checked out", open_reset, reset_question, checkout_feat_and_edit, reset,
         kOnFeat},
        {"hard reset, the branch moved", open_reset, reset_question, commit_on_main, reset, kMainMoved},
        {"new branch at HEAD", opener(Dialog_Kind::New_Branch), text("Starting at HEAD"), commit_on_main, name_it,
         kMainMoved},
        {"new branch at a branch", opener(Dialog_Kind::New_Branch, "feat"), text("Starting at feat"), move_feat,
         name_it, kFeatMoved},
        {"rename", opener(Dialog_Kind::Rename_Branch, "feat"), text("Rename feat"), move_feat,
         [this] {
             type("2");
             key(Key::Enter);
         },
         kFeatMoved},
        {"delete", opener(Dialog_Kind::Delete_Branch, "feat"), text("Delete local branch \"feat\"?"), move_feat,
         [this] {
             EXPECT_TRUE(click("Force (branch is not merged)"));
             EXPECT_TRUE(click("Delete"));
         },
         kFeatMoved},
        {"delete with its remote branch", opener(Dialog_Kind::Delete_Branch, "feat"),
         text("Also delete origin/feat on the remote"), [](const Moved_Repo& m) { m.pushed_elsewhere(); },
         [this] {
             EXPECT_TRUE(click("Force (branch is not merged)"));
             EXPECT_TRUE(click("Also delete origin/feat on the remote"));
             EXPECT_TRUE(click("Delete"));
         },
         "Remote branch origin/feat moved since you chose it: nothing was done"},
        {"new tag at HEAD", opener(Dialog_Kind::New_Tag), text("At HEAD"), checkout_dev, name_it, kOnDev},
        {"rebase in place, another branch checked out",
         [this](const Moved_Repo&) {
             rebase_dialog_open("main", "feat");
             settle();
         },
         text("Replays its commits on top of the branch you pick."), checkout_dev, enter, kOnDev},
        {"rebase onto a branch that moved",
         [this](const Moved_Repo&) {
             rebase_dialog_open("main", "feat");
             settle();
         },
         text("Replays its commits on top of the branch you pick."), terminal("git branch -f feat dev"), enter,
         kFeatMoved},
        {"pull, another branch checked out", opener(Dialog_Kind::Pull), text("Pull main from origin/main"),
         terminal("git checkout -q feat"), enter, kOnFeat},
        {"push of a branch that moved", opener(Dialog_Kind::Push, "feat"), text("Push feat to origin/feat"),
         terminal("git checkout -q feat && echo c > c.txt && git add c.txt && git commit -q -m more && "
                  "git checkout -q main"),
         enter, kFeatMoved},
    };
    for (const Case& c : cases)
        for (bool refreshed : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (refreshed ? ", refreshed" : ", not refreshed yet"));
            Moved_Repo m;
            Tab* tab = open_repo(m.repo);
            (void)toasts_take();
            c.open(m);
            const std::string shown = c.shown(m);
            EXPECT_TRUE(shows(shown)) << shown;
            c.terminal(m);
            if (refreshed) {
                refresh(tab);
                frame();
                EXPECT_TRUE(shows(shown)) << "still shows " << shown;
            }
            const std::string before = m.state();
            c.confirm();
            EXPECT_EQ(kind(), Dialog_Kind::None);
            EXPECT_EQ(finish(tab), std::string("error: ") + c.toast + "\n");
            EXPECT_EQ(m.state(), before);
            close_tab(tab);
        }
}

}  // namespace
}  // namespace brenvik::dialog_test
