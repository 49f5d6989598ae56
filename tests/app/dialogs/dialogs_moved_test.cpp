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

struct Moved_Test;

// One dialog, what a terminal does while it is open (none: a commit pushed
// to feat from elsewhere and fetched), how it is confirmed, and the refusal
// it must end in.
struct Moved_Case {
    const char* name;  // of the test
    void (*open)(Moved_Test& t, const Moved_Repo& m);
    std::string (*shown)(const Moved_Repo& m);  // what it shows throughout
    const char* terminal;
    void (*confirm)(Moved_Test& t);
    const char* toast;
};

constexpr const char* kCheckoutFeatAndEdit = "git checkout -q feat && echo edited > a.txt";
constexpr const char* kCommitOnMain = "echo 3 > a.txt && git commit -q -am third";
constexpr const char* kMoveFeat = "git branch -f feat main";
constexpr const char* kCheckoutDev = "git checkout -q dev";
constexpr const char* kOnFeat = "HEAD is now on feat, not main: nothing was done";
constexpr const char* kOnDev = "HEAD is now on dev, not main: nothing was done";
constexpr const char* kMainMoved = "Branch main moved since you chose it: nothing was done";
constexpr const char* kFeatMoved = "Branch feat moved since you chose it: nothing was done";

// The fixture's drivers, reachable from the case table.
struct Moved_Test : Dialog_Test, ::testing::WithParamInterface<std::tuple<usize, bool>> {
    static const std::vector<Moved_Case>& cases();
};

const std::vector<Moved_Case>& Moved_Test::cases() {
    static const std::vector<Moved_Case> table = {
        {"HardResetAnotherBranchCheckedOut",
         [](Moved_Test& t, const Moved_Repo& m) { t.open(Dialog_Kind::Hard_Reset, m.first); },
         [](const Moved_Repo& m) {
             return "Reset main to " + m.first.substr(0, 7) + " and DISCARD all uncommitted changes?";
         },
         kCheckoutFeatAndEdit, [](Moved_Test& t) { EXPECT_TRUE(t.click("Reset")); }, kOnFeat},
        {"HardResetTheBranchMoved",
         [](Moved_Test& t, const Moved_Repo& m) { t.open(Dialog_Kind::Hard_Reset, m.first); },
         [](const Moved_Repo& m) {
             return "Reset main to " + m.first.substr(0, 7) + " and DISCARD all uncommitted changes?";
         },
         kCommitOnMain, [](Moved_Test& t) { EXPECT_TRUE(t.click("Reset")); }, kMainMoved},
        {"NewBranchAtHead",
         [](Moved_Test& t, const Moved_Repo&) { t.open(Dialog_Kind::New_Branch); },
         [](const Moved_Repo&) { return std::string("Starting at HEAD"); }, kCommitOnMain,
         [](Moved_Test& t) {
             t.type("made");
             t.key(Key::Enter);
         },
         kMainMoved},
        {"NewBranchAtABranch",
         [](Moved_Test& t, const Moved_Repo&) { t.open(Dialog_Kind::New_Branch, "refs/heads/feat"); },
         [](const Moved_Repo&) { return std::string("Starting at feat"); }, kMoveFeat,
         [](Moved_Test& t) {
             t.type("made");
             t.key(Key::Enter);
         },
         kFeatMoved},
        {"Rename", [](Moved_Test& t, const Moved_Repo&) { t.open(Dialog_Kind::Rename_Branch, "feat"); },
         [](const Moved_Repo&) { return std::string("Rename feat"); }, kMoveFeat,
         [](Moved_Test& t) {
             t.type("2");
             t.key(Key::Enter);
         },
         kFeatMoved},
        {"Delete", [](Moved_Test& t, const Moved_Repo&) { t.open(Dialog_Kind::Delete_Branch, "feat"); },
         [](const Moved_Repo&) { return std::string("Delete local branch \"feat\"?"); }, kMoveFeat,
         [](Moved_Test& t) {
             EXPECT_TRUE(t.click("Force (branch is not merged)"));
             EXPECT_TRUE(t.click("Delete"));
         },
         kFeatMoved},
        {"DeleteWithItsRemoteBranch",
         [](Moved_Test& t, const Moved_Repo&) { t.open(Dialog_Kind::Delete_Branch, "feat"); },
         [](const Moved_Repo&) { return std::string("Also delete origin/feat on the remote"); }, nullptr,
         [](Moved_Test& t) {
             EXPECT_TRUE(t.click("Force (branch is not merged)"));
             EXPECT_TRUE(t.click("Also delete origin/feat on the remote"));
             EXPECT_TRUE(t.click("Delete"));
         },
         "Remote branch origin/feat moved since you chose it: nothing was done"},
        {"NewTagAtHead", [](Moved_Test& t, const Moved_Repo&) { t.open(Dialog_Kind::New_Tag); },
         [](const Moved_Repo&) { return std::string("At HEAD"); }, kCheckoutDev,
         [](Moved_Test& t) {
             t.type("made");
             t.key(Key::Enter);
         },
         kOnDev},
        {"RebaseInPlaceAnotherBranchCheckedOut",
         [](Moved_Test& t, const Moved_Repo&) {
             rebase_dialog_open("main", "refs/heads/feat");
             t.settle();
         },
         [](const Moved_Repo&) { return std::string("Replays its commits on top of the branch you pick."); },
         kCheckoutDev, [](Moved_Test& t) { t.key(Key::Enter); }, kOnDev},
        {"RebaseOntoABranchThatMoved",
         [](Moved_Test& t, const Moved_Repo&) {
             rebase_dialog_open("main", "refs/heads/feat");
             t.settle();
         },
         [](const Moved_Repo&) { return std::string("Replays its commits on top of the branch you pick."); },
         "git branch -f feat dev", [](Moved_Test& t) { t.key(Key::Enter); }, kFeatMoved},
        {"PullAnotherBranchCheckedOut",
         [](Moved_Test& t, const Moved_Repo&) { t.open(Dialog_Kind::Pull); },
         [](const Moved_Repo&) { return std::string("Pull main from origin/main"); }, "git checkout -q feat",
         [](Moved_Test& t) { t.key(Key::Enter); }, kOnFeat},
        {"PushOfABranchThatMoved",
         [](Moved_Test& t, const Moved_Repo&) { t.open(Dialog_Kind::Push, "feat"); },
         [](const Moved_Repo&) { return std::string("Push feat to origin/feat"); },
         "git checkout -q feat && echo c > c.txt && git add c.txt && git commit -q -m more && git checkout -q main",
         [](Moved_Test& t) { t.key(Key::Enter); }, kFeatMoved},
    };
    return table;
}

// The dialog keeps showing what it showed, and confirming it refuses with a
// toast naming what moved and changes nothing: whether the refresh has seen
// the move yet or not.
TEST_P(Moved_Test, AConfirmationRefusesWhenWhatItNamedMoved) {
    const auto [index, refreshed] = GetParam();
    const Moved_Case& c = cases()[index];
    Moved_Repo m;
    Tab* tab = open_repo(m.repo);
    (void)toasts_take();
    c.open(*this, m);
    const std::string shown = c.shown(m);
    EXPECT_TRUE(shows(shown)) << shown;
    if (c.terminal)
        testkit::sh_ok(c.terminal, m.repo.path());
    else
        m.pushed_elsewhere();
    if (refreshed) {
        refresh(tab);
        frame();
        EXPECT_TRUE(shows(shown)) << "still shows " << shown;
    }
    const std::string before = m.state();
    c.confirm(*this);
    EXPECT_EQ(kind(), Dialog_Kind::None);
    EXPECT_EQ(finish(tab), std::string("error: ") + c.toast + "\n");
    EXPECT_EQ(m.state(), before);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, Moved_Test,
                         ::testing::Combine(::testing::Range<usize>(0, Moved_Test::cases().size()),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<usize, bool>>& info) {
                             return std::string(Moved_Test::cases()[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_Refreshed" : "_NotRefreshedYet");
                         });

// What a dialog's words do not name may move meanwhile: opened from a
// branch's menu, which showed HEAD too, a dialog about that branch goes on
// after a commit on the checked-out branch.
TEST_F(Dialog_Test, WhatADialogDoesNotNameMayMove) {
    struct Case {
        Dialog_Kind kind;
        std::function<void()> confirm;
        const char* toast;
        const char* ref;  // afterwards: refs/heads/<ref> holds feat's commit
    } cases[] = {
        {Dialog_Kind::New_Branch,
         [this] {
             type("made");
             key(Key::Enter);
         },
         "ok: Created made\n", "made"},
        {Dialog_Kind::Rename_Branch,
         [this] {
             type("2");
             key(Key::Enter);
         },
         "ok: Renamed to feat2\n", "feat2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(to_text(c.kind));
        Moved_Repo m;
        Tab* tab = open_repo(m.repo);
        Seen menu;
        seen_head(menu, *tab->snapshot);
        seen_ref(menu, *tab->snapshot, "refs/heads/feat");
        open(c.kind, "feat");
        dialog_take_seen(menu);
        m.repo.commit_file("a.txt", "3\n", "third");
        c.confirm();
        EXPECT_EQ(finish(tab), c.toast);
        EXPECT_EQ(m.repo.git("rev-parse refs/heads/" + std::string(c.ref)).substr(0, 40), m.feat);
        close_tab(tab);
    }
}

}  // namespace
}  // namespace brenvik::dialog_test
