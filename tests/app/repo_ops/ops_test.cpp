// Write operations end to end: each kind submitted with run_op for a tab of a
// real repository, run on the real Write worker, completed on this thread
// (the posted completions are drained here instead of by a window), and
// checked afterwards by asking plain git what the repository holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/repo/history.h"
#include "app/repo/jobs.h"
#include "app/repo/ops.h"
#include "app/repo/refresh.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "app/toast.h"
#include "core/arena.h"
#include "core/format.h"
#include "git/cmd.h"
#include "stuck.h"
#include "testkit.h"

namespace brenvik {
namespace {

using testkit::Git_Repo;
using testkit::read_file;
using testkit::shq;
using testkit::Temp_Dir;
using testkit::write_file;

// ---- the posted-callback queue this thread drains -----------------------------

std::mutex g_lock;
std::condition_variable g_wake;
std::deque<std::pair<void (*)(void*), void*>> g_posted;

bool _test_post(void (*proc)(void*), void* data) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_posted.emplace_back(proc, data);
    }
    g_wake.notify_one();
    return true;
}

// Runs posted callbacks until `done` holds; false after a generous wait.
template <class Pred>
bool pump_until(Pred done) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        std::pair<void (*)(void*), void*> next{nullptr, nullptr};
        {
            std::unique_lock<std::mutex> guard(g_lock);
            g_wake.wait_for(guard, std::chrono::milliseconds(50), [] { return !g_posted.empty(); });
            if (!g_posted.empty()) {
                next = g_posted.front();
                g_posted.pop_front();
            }
        }
        if (next.first) next.first(next.second);
        if (std::chrono::steady_clock::now() > limit) return false;
    }
    return true;
}

// ---- what the continuation saw -------------------------------------------------

struct Then_Seen {
    int calls = 0;
    bool ok = false;
    Pull_Options pull;
    std::string remote, branch, id, target;
};
Then_Seen g_then;

void _record_then(App*, Op* op) {
    ++g_then.calls;
    g_then.ok = op->result.ok;
    g_then.pull = op->pull;
    g_then.remote = op->remote_branch.remote;
    g_then.branch = op->remote_branch.branch;
    g_then.id = op->remote_branch.id;
    g_then.target = op->target;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (usize at = 0; at < text.size();) {
        usize end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::string _trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

constexpr std::string_view kMergeStopped = "Merge stopped on conflicts — resolve them in Local Changes";

// ---- fixture -------------------------------------------------------------------

struct Ops_Test : ::testing::Test {
    static void SetUpTestSuite() {
        jobs_set_post(_test_post);
        jobs_start();
    }
    static void TearDownTestSuite() {
        jobs_stop();
        jobs_set_post(nullptr);
    }

    App app;
    Tab tab;
    Git_Repo r;
    std::string base;  // id of the first commit (f = "base")

    void SetUp() override {
        base = r.commit_file("f", "base\n", "base");
        app_ptr = &app;
        tab.id = 1;
        app.tabs.push_back(&tab);
        app.active = 0;
        app.tab = &tab;
        open_tab(r);
        g_then = {};
        (void)toasts_take();
    }

    void TearDown() override {
        settle();
        history_cancel(tab.history);
        history_cancel(tab.history_loading);
        tab.history = tab.history_loading = nullptr;
        if (tab.snapshot) snapshot_destroy(tab.snapshot);
        tab.snapshot = nullptr;
        retired_snapshots_free(app);
        app.tabs.clear();
        app.tab = nullptr;
        app_ptr = nullptr;
    }

    void open_tab(const Git_Repo& repo) {
        Arena_Ptr a = arena_new();
        Open_Result o = open(repo.path(), a.get());
        ASSERT_TRUE(o.ok) << o.error;
        tab.repo = o.repo;
        tab.opened = true;
        ++tab.generation;
    }

    // Waits until no write, refresh or history load of the tab is under way.
    void settle() {
        bool idle = pump_until([&] {
            bool history_busy = (tab.history && !tab.history->done) || tab.history_loading;
            return pending_writes() == 0 && !tab.refresh_in_flight && !tab.refresh_again && !history_busy;
        });
        ASSERT_TRUE(idle) << "the tab did not settle";
    }

    std::vector<Toast_Note> run(Op op) {
        (void)toasts_take();
        run_op(op);
        settle();
        return toasts_take();
    }

    // The one toast of a run, as "Kind: text".
    std::string run1(Op op) {
        std::vector<Toast_Note> t = run(op);
        std::string out;
        for (const Toast_Note& n : t) {
            if (!out.empty()) out += " | ";
            out += n.kind == Toast_Kind::Error ? "Error: " : n.kind == Toast_Kind::Success ? "Success: " : "Info: ";
            out += n.text;
        }
        return out;
    }

    std::string git(const std::string& args) { return _trim(r.git(args)); }
    bool git_ok(const std::string& args) { return r.git_try(args).code == 0; }
    std::string branch() { return _trim(r.git_try("symbolic-ref -q --short HEAD").out); }

    // main and side change the one line of f differently.
    std::string make_side_conflict() {
        r.git("switch -q -c side");
        std::string side = r.commit_file("f", "side\n", "side change");
        r.git("switch -q main");
        r.commit_file("f", "main\n", "main change");
        return side;
    }
};

// ---- branches, tags, remotes ---------------------------------------------------

TEST_F(Ops_Test, BranchesAndSwitching) {
    std::string second = r.commit_file("g", "g\n", "second");

    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Create_Branch, .target = "feature", .success = "Created feature"}),
              "Success: Created feature");
    EXPECT_EQ(git("rev-parse feature"), second);
    run({.expect = expect_nothing(), .kind = Op_Kind::Create_Branch, .target = "old", .arg = base});
    EXPECT_EQ(git("rev-parse old"), base);
    run({.expect = expect_nothing(), .kind = Op_Kind::Create_Branch, .target = "work", .arg = base, .flag = true});
    EXPECT_EQ(branch(), "work");
    EXPECT_EQ(r.head(), base);

    checkout_branch("main", expect_nothing());
    settle();
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Create_Branch, .target = "x"}), "");  // no success text, no toast
    EXPECT_EQ(branch(), "main");

    run({.expect = expect_nothing(), .kind = Op_Kind::Switch_Detach, .target = "refs/heads/old"});
    EXPECT_EQ(branch(), "");
    EXPECT_EQ(r.head(), base);
    run({.expect = expect_nothing(), .kind = Op_Kind::Switch, .target = "main"});
    EXPECT_EQ(branch(), "main");

    run({.expect = expect_nothing(), .kind = Op_Kind::Rename_Branch, .target = "feature", .arg = "renamed"});
    EXPECT_FALSE(git_ok("rev-parse -q --verify refs/heads/feature"));
    EXPECT_EQ(git("rev-parse renamed"), second);

    r.git("remote add origin /nonexistent");
    r.git("update-ref refs/remotes/origin/topic " + base);
    run({.expect = expect_nothing(), .kind = Op_Kind::Switch_Track, .target = "topic", .arg = "refs/remotes/origin/topic"});
    EXPECT_EQ(branch(), "topic");
    EXPECT_EQ(git("rev-parse --abbrev-ref topic@{upstream}"), "origin/topic");

    run({.expect = expect_nothing(), .kind = Op_Kind::Switch, .target = "main"});
    run({.expect = expect_nothing(), .kind = Op_Kind::Delete_Branch, .target = "renamed"});
    EXPECT_FALSE(git_ok("rev-parse -q --verify refs/heads/renamed"));
}

TEST_F(Ops_Test, DeleteBranchChecksBothSidesAreMerged) {
    r.git("branch merged");
    r.git("switch -q -c ahead");
    std::string ahead = r.commit_file("a", "a\n", "ahead");
    r.git("switch -q main");
    std::string head = r.head();

    Op op{.expect = expect_nothing(), .kind = Op_Kind::Delete_Branch, .target = "ahead", .remote_branch = {"origin", "ahead", head},
          .then = _record_then};
    EXPECT_EQ(run1(op), "Error: ahead is not merged into HEAD. Use Force to delete it anyway.");
    EXPECT_TRUE(git_ok("rev-parse -q --verify refs/heads/ahead"));

    op.target = "merged";
    op.remote_branch = {"origin", "merged", ahead};
    EXPECT_EQ(run1(op), "Error: origin/merged is not merged into HEAD. Use Force to delete it anyway.");
    EXPECT_TRUE(git_ok("rev-parse -q --verify refs/heads/merged"));
    EXPECT_EQ(g_then.calls, 0);

    // Both merged: deleted, and the continuation gets the remote branch to
    // delete next.
    op.remote_branch = {"origin", "merged", head};
    op.success = "Deleted merged";
    EXPECT_EQ(run1(op), "Success: Deleted merged");
    EXPECT_FALSE(git_ok("rev-parse -q --verify refs/heads/merged"));
    EXPECT_EQ(g_then.calls, 1);
    EXPECT_EQ(g_then.remote + "/" + g_then.branch + " " + g_then.id, "origin/merged " + head);

    // Force skips the check.
    run({.expect = expect_nothing(), .kind = Op_Kind::Delete_Branch, .target = "ahead", .flag = true, .remote_branch = {"origin", "ahead", head}});
    EXPECT_FALSE(git_ok("rev-parse -q --verify refs/heads/ahead"));
}

TEST_F(Ops_Test, Tags) {
    run({.expect = expect_nothing(), .kind = Op_Kind::Create_Tag, .target = "light", .arg = "HEAD"});
    EXPECT_EQ(git("cat-file -t light"), "commit");
    run({.expect = expect_nothing(), .kind = Op_Kind::Create_Tag, .target = "v1", .arg = base, .message = "\n  \nrelease notes   \n\n\n"});
    EXPECT_EQ(git("cat-file -t v1"), "tag");
    EXPECT_EQ(git("tag -l --format='%(contents)' v1"), "release notes");
    EXPECT_EQ(git("rev-parse v1^{commit}"), base);
    run({.expect = expect_nothing(), .kind = Op_Kind::Delete_Tag, .target = "light"});
    EXPECT_EQ(git("tag -l"), "v1");
}

TEST_F(Ops_Test, Remotes) {
    run({.expect = expect_nothing(), .kind = Op_Kind::Remote_Add, .target = "origin", .arg = "https://example.invalid/a.git"});
    EXPECT_EQ(git("remote get-url origin"), "https://example.invalid/a.git");
    run({.expect = expect_nothing(), .kind = Op_Kind::Remote_Set_Url, .target = "origin", .arg = "/srv/b.git"});
    EXPECT_EQ(git("remote get-url origin"), "/srv/b.git");
    run({.expect = expect_nothing(), .kind = Op_Kind::Remote_Rename, .target = "origin", .arg = "upstream", .then = _record_then});
    EXPECT_EQ(git("remote"), "upstream");
    EXPECT_EQ(g_then.calls, 1);
    run({.expect = expect_nothing(), .kind = Op_Kind::Remote_Remove, .target = "upstream"});
    EXPECT_EQ(git("remote"), "");
}

TEST_F(Ops_Test, PullConfigReadsTheRebaseMode) {
    r.git("config branch.main.rebase merges");
    Op op{.expect = expect_nothing(), .kind = Op_Kind::Pull_Config, .target = "main", .pull = {.use_rebase = true}, .then = _record_then};
    run(op);
    EXPECT_EQ(g_then.calls, 1);
    EXPECT_TRUE(g_then.pull.use_rebase);
    EXPECT_TRUE(g_then.pull.rebase_merges);

    op.pull = {.use_rebase = false, .use_autostash = true};
    run(op);
    EXPECT_EQ(g_then.calls, 2);
    EXPECT_FALSE(g_then.pull.rebase_merges);
    EXPECT_TRUE(g_then.pull.use_autostash);
}

// ---- stashes ---------------------------------------------------------------------

TEST_F(Ops_Test, StashActionsNameTheirStash) {
    auto stash_id = [&](int n) {
        Parsed_Oid id = parse_oid(git("rev-parse stash@{" + std::to_string(n) + "}"));
        EXPECT_TRUE(id.ok);
        return id.id;
    };
    r.write("f", "first\n");
    r.write("untracked.txt", "u\n");
    run({.expect = expect_nothing(), .kind = Op_Kind::Stash_Push, .target = "first", .flag = true});
    EXPECT_EQ(r.read("f"), "base\n");
    EXPECT_FALSE(testkit::file_exists(r.join("untracked.txt")));
    Object_Id first = stash_id(0);

    r.write("f", "second\n");
    run({.expect = expect_nothing(), .kind = Op_Kind::Stash_Push, .target = "second"});
    EXPECT_EQ(git("stash list --format=%gs"), "On main: second\nOn main: first");

    // stash@{0} is no longer the stash that was chosen: refused, nothing
    // applied or dropped.
    const std::string moved = "Error: The stash list changed: stash@{0} is no longer the stash you chose";
    EXPECT_EQ(run1({.expect = expect_stash(0, first), .kind = Op_Kind::Stash_Apply, .stash_index = 0}), moved);
    EXPECT_EQ(run1({.expect = expect_stash(0, first), .kind = Op_Kind::Stash_Drop, .stash_index = 0}), moved);
    EXPECT_EQ(run1({.expect = expect_stash(0, Object_Id{}), .kind = Op_Kind::Stash_Apply, .stash_index = 0}),  // no id: no stash named
              moved);
    EXPECT_EQ(r.read("f"), "base\n");
    EXPECT_EQ(git("stash list --format=%gs"), "On main: second\nOn main: first");

    EXPECT_EQ(run1({.expect = expect_stash(1, first), .kind = Op_Kind::Stash_Apply, .stash_index = 1, .success = "Stash applied"}),
              "Success: Stash applied");
    EXPECT_EQ(r.read("f"), "first\n");
    EXPECT_EQ(r.read("untracked.txt"), "u\n");
    r.git("reset -q --hard");
    r.git("clean -qfd");

    run({.expect = expect_stash(1, first), .kind = Op_Kind::Stash_Apply, .stash_index = 1, .flag = true});
    EXPECT_EQ(git("stash list --format=%gs"), "On main: second");
    r.git("reset -q --hard");
    r.git("clean -qfd");

    run({.expect = expect_stash(0, stash_id(0)), .kind = Op_Kind::Stash_Drop, .stash_index = 0});
    EXPECT_EQ(git("stash list"), "");
}

TEST_F(Ops_Test, StashPopThatConflictsKeepsTheStash) {
    r.write("f", "stashed\n");
    r.git("stash push -q");
    r.commit_file("f", "committed\n", "moved on");
    Parsed_Oid id = parse_oid(git("rev-parse stash@{0}"));
    tab.view = View_Mode::History;
    Op op{.expect = expect_stash(0, id.id), .kind = Op_Kind::Stash_Apply, .stash_index = 0, .flag = true, .then = _record_then};
    EXPECT_EQ(run1(op), "Error: Stash pop stopped on conflicts — the stash was kept; resolve them in Local Changes");
    EXPECT_EQ(tab.view, View_Mode::Local_Changes);
    EXPECT_EQ(g_then.calls, 0);
    EXPECT_EQ(git("stash list --format=%gs"), "WIP on main: " + git("rev-parse --short HEAD~1") + " base");
    EXPECT_NE(git("ls-files -u"), "");
}

// ---- what the user saw ---------------------------------------------------------

// An operation carries the branch, commit and refs the user saw when choosing
// it; its work asks git just before running, and when any has moved it runs
// nothing and fails, naming what moved.
TEST_F(Ops_Test, AnOperationRunsOnlyWhileWhatItNamedHolds) {
    const std::string second = r.commit_file("f", "second\n", "second");
    r.git("branch topic " + base);
    r.git("tag -a -m one v1 " + base);
    r.git("update-ref refs/remotes/origin/x " + base);
    auto id = [&](const std::string& rev) { return parse_oid(git("rev-parse " + rev)).id; };
    const Object_Id main_id = id("HEAD"), topic = id("topic"), tag = id("refs/tags/v1"), remote = id("origin/x");
    auto state = [&] {
        return r.git("for-each-ref --format='%(refname) %(objectname)'") + r.git_try("symbolic-ref -q HEAD").out +
               r.git("rev-parse HEAD") + r.git("status --porcelain");
    };
    // HEAD as seen, laid into the operation's expectation.
    struct Shown {
        bool head = false;
        std::string_view branch;
        Object_Id head_id;
    };
    struct Case {
        const char* what;
        Shown expect;
        std::vector<Expect_Ref> refs;
        std::string terminal;  // empty: none
        Op op;
        const char* toast;
    } cases[] = {
        {"another branch checked out", {.head = true, .branch = "main", .head_id = main_id}, {},
         "git switch -q topic", {.expect = expect_nothing(), .kind = Op_Kind::Reset, .target = base, .arg = "--hard"},
         "HEAD is now on topic, not main: nothing was done"},
        {"HEAD detached", {.head = true, .branch = "main", .head_id = main_id}, {}, "git switch -q --detach",
         {.expect = expect_nothing(), .kind = Op_Kind::Reset, .target = base, .arg = "--hard"},
         "HEAD is now detached, not on main: nothing was done"},
        {"the branch moved", {.head = true, .branch = "main", .head_id = main_id}, {},
         "git commit -q --allow-empty -m more", {.expect = expect_nothing(), .kind = Op_Kind::Reset, .target = base, .arg = "--hard"},
         "Branch main moved since you chose it: nothing was done"},
        {"no commit yet when seen", {.head = true, .branch = "main"}, {}, "",
         {.expect = expect_nothing(), .kind = Op_Kind::Create_Branch, .target = "made"},
         "Branch main moved since you chose it: nothing was done"},
        {"seen detached, a branch now", {.head = true, .head_id = main_id}, {}, "",
         {.expect = expect_nothing(), .kind = Op_Kind::Create_Branch, .target = "made"},
         "HEAD is now on main, no longer detached: nothing was done"},
        {"seen detached, moved", {.head = true, .head_id = topic}, {}, "git switch -q --detach",
         {.expect = expect_nothing(), .kind = Op_Kind::Create_Branch, .target = "made"}, "HEAD moved since you chose it: nothing was done"},
        {"a branch moved", {}, {{"refs/heads/topic", topic}}, "git branch -f topic main",
         {.expect = expect_nothing(), .kind = Op_Kind::Delete_Branch, .target = "topic", .flag = true},
         "Branch topic moved since you chose it: nothing was done"},
        {"a branch gone", {}, {{"refs/heads/topic", topic}}, "git branch -D -q topic",
         {.expect = expect_nothing(), .kind = Op_Kind::Create_Branch, .target = "made", .arg = "refs/heads/topic"},
         "Branch topic is gone: nothing was done"},
        {"a tag made anew at the same commit", {}, {{"refs/tags/v1", tag}}, "git tag -f -a -m two v1 " + base,
         {.expect = expect_nothing(), .kind = Op_Kind::Switch_Detach, .target = "refs/tags/v1"},
         "Tag v1 moved since you chose it: nothing was done"},
        {"a remote branch moved", {}, {{"refs/remotes/origin/x", remote}},
         "git update-ref refs/remotes/origin/x HEAD",
         {.expect = expect_nothing(), .kind = Op_Kind::Switch_Track, .target = "x", .arg = "refs/remotes/origin/x"},
         "Remote branch origin/x moved since you chose it: nothing was done"},
        {"only the check", {}, {{"refs/heads/topic", topic}}, "git branch -f topic main",
         {.expect = expect_nothing(), .expect_only = true, .then = _record_then}, "Branch topic moved since you chose it: nothing was done"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        r.git("switch -q -f main");
        r.git("reset -q --hard " + second);
        r.git("branch -f topic " + base);
        r.git("update-ref refs/remotes/origin/x " + base);
        r.git("update-ref refs/tags/v1 " + std::string(oid_hex(tag).text()));
        if (!c.terminal.empty()) testkit::sh_ok(c.terminal, r.path());
        const std::string before = state();
        g_then = {};
        c.op.expect = Op_Expect(Expect_Basis::Shown);
        c.op.expect.head = c.expect.head;
        c.op.expect.branch = c.expect.branch;
        c.op.expect.head_id = c.expect.head_id;
        c.op.expect.refs = c.refs;
        EXPECT_EQ(run1(c.op), std::string("Error: ") + c.toast);
        EXPECT_EQ(state(), before);
        EXPECT_EQ(g_then.calls, 0);
    }

    // Everything still as seen: the operation runs, and a check alone goes
    // on to its continuation.
    r.git("switch -q -f main");
    r.git("branch -f topic " + base);
    const std::vector<Expect_Ref> refs = {{"refs/heads/topic", topic}, {"refs/tags/v1", tag}};
    Op_Expect all(Expect_Basis::Shown);
    all.head = true;
    all.branch = "main";
    all.head_id = id("HEAD");
    all.refs = refs;
    EXPECT_EQ(run1({.expect = all, .kind = Op_Kind::Create_Branch, .target = "made", .success = "Created made"}),
              "Success: Created made");
    EXPECT_EQ(git("rev-parse made"), git("rev-parse main"));
    g_then = {};
    EXPECT_EQ(run1({.expect = all, .target = "pushed", .expect_only = true, .then = _record_then}), "");
    EXPECT_EQ(g_then.calls, 1);
    EXPECT_EQ(g_then.target, "pushed");
}

// ---- local changes ---------------------------------------------------------------

TEST_F(Ops_Test, StageUnstagePatchCommitAndRemove) {
    r.write("f", "changed\n");
    r.write("new.txt", "new\n");
    run({.expect = expect_nothing(), .kind = Op_Kind::Stage, .paths = std::vector<std::string_view>{"f", "new.txt"}});
    EXPECT_EQ(git("diff --cached --name-only"), "f\nnew.txt");
    run({.expect = expect_nothing(), .kind = Op_Kind::Unstage, .paths = std::vector<std::string_view>{"new.txt"}});
    EXPECT_EQ(git("diff --cached --name-only"), "f");

    // Unstaging the staged change of f as a reversed patch on the index.
    std::string patch = r.git("diff --cached f");
    run({.expect = expect_nothing(), .kind = Op_Kind::Apply_Patch, .data = patch, .flag = true, .flag2 = true});
    EXPECT_EQ(git("diff --cached --name-only"), "");
    EXPECT_EQ(r.read("f"), "changed\n");
    run({.expect = expect_nothing(), .kind = Op_Kind::Apply_Patch, .data = patch, .flag = true});
    EXPECT_EQ(git("diff --cached --name-only"), "f");

    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Commit, .data = "Change f\n\nWith a body.\n", .success = "Committed"}),
              "Success: Committed");
    EXPECT_EQ(git("log -1 --format=%B"), "Change f\n\nWith a body.");
    run({.expect = expect_nothing(), .kind = Op_Kind::Commit, .data = "Reworded", .flag = true});
    EXPECT_EQ(git("log -1 --format=%s"), "Reworded");
    EXPECT_EQ(git("rev-parse HEAD~1"), base);

    run({.expect = expect_nothing(), .kind = Op_Kind::Remove_File, .target = "f"});
    EXPECT_EQ(git("ls-files f"), "");
    EXPECT_FALSE(testkit::file_exists(r.join("f")));
}

TEST_F(Ops_Test, UnstageInAnUnbornRepository) {
    Git_Repo fresh;
    open_tab(fresh);
    fresh.write("a.txt", "a\n");
    fresh.git("add a.txt");
    run({.expect = expect_nothing(), .kind = Op_Kind::Unstage, .paths = std::vector<std::string_view>{"a.txt"}, .flag = true});
    EXPECT_EQ(_trim(fresh.git("ls-files")), "");
    EXPECT_TRUE(testkit::file_exists(fresh.join("a.txt")));
}

// Whether HEAD has a commit is asked of git when the unstage runs, whatever
// the caller's snapshot said: a commit made in a terminal just before must
// not turn the unstage into a staged deletion of what HEAD now holds, and a
// branch started afresh in a terminal has no HEAD to restore from.
TEST_F(Ops_Test, UnstageAsksGitWhetherHeadHasACommit) {
    struct Case {
        const char* what;
        const char* terminal;  // run after the snapshot was taken
        bool snapshot_unborn;  // what the caller's snapshot said
        const char* cached;    // git diff --cached --name-status afterwards
        const char* tracked;   // git ls-files afterwards
    } cases[] = {
        {"first commit made in a terminal",
         "git add a.txt && git commit -q -m first && echo b > a.txt && git add a.txt", true, "", "a.txt"},
        {"orphan branch started in a terminal",
         "git add a.txt && git commit -q -m first && git checkout -q --orphan fresh", false, "", ""},
    };
    for (const Case& c : cases) {
        Git_Repo fresh;
        open_tab(fresh);
        fresh.write("a.txt", "a\n");
        testkit::sh_ok(c.terminal, fresh.path());
        const std::string work = fresh.read("a.txt");
        EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Unstage,
                        .paths = std::vector<std::string_view>{"a.txt"},
                        .flag = c.snapshot_unborn}),
                  "")
            << c.what;
        EXPECT_EQ(_trim(fresh.git("diff --cached --name-status")), c.cached) << c.what;
        EXPECT_EQ(_trim(fresh.git("ls-files")), c.tracked) << c.what;
        EXPECT_EQ(fresh.read("a.txt"), work) << c.what << ": the work tree is left alone";
    }
}

TEST_F(Ops_Test, DiscardTakesPathsLiterally) {
    r.write("f", "changed\n");
    r.write("*", "star\n");
    r.write("a.txt", "a\n");
    r.write("[ab].txt", "pattern\n");
    r.write("b.txt", "b\n");
    run({.expect = expect_nothing(), .kind = Op_Kind::Discard,
         .paths = std::vector<std::string_view>{"f"},
         .extra_paths = std::vector<std::string_view>{"*", "[ab].txt"}});
    EXPECT_EQ(r.read("f"), "base\n");
    EXPECT_FALSE(testkit::file_exists(r.join("*")));
    EXPECT_FALSE(testkit::file_exists(r.join("[ab].txt")));
    EXPECT_TRUE(testkit::file_exists(r.join("a.txt")));
    EXPECT_TRUE(testkit::file_exists(r.join("b.txt")));

    // Nothing named: nothing runs, and it succeeds.
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Discard, .success = "Discarded"}), "Success: Discarded");
    EXPECT_TRUE(testkit::file_exists(r.join("a.txt")));
}

// Each of these names, staged, unstaged or discarded alone, changes that
// file and no other: not the files a pattern, a magic word or an option
// would take it for.
TEST_F(Ops_Test, EachPathNamesOnlyItsOwnFile) {
    const std::vector<std::string> odd = {"*",         "[ab].c",   ":(glob)x", ":(literal)y", "-n",
                                          "--all",     "sp ace",   "new\nline", "d/*",         "d/[x]"};
    const std::vector<std::string> decoys = {"a.c", "b.c", "x", "y", "all", "d/x", "d/z"};
    auto staged = [&] { return r.git("diff --cached --name-only -z"); };
    auto changed = [&] { return r.git("diff --name-only -z"); };
    auto untracked = [&] { return r.git("ls-files -z --others --exclude-standard"); };
    auto z = [](const std::vector<std::string>& names) {
        std::string out;
        for (const std::string& n : names) out += n + '\0';
        return out;
    };

    // New files: staged and unstaged alone, then deleted alone.
    for (const std::string& n : decoys) r.write(n, "decoy\n");
    for (const std::string& n : odd) {
        SCOPED_TRACE(n);
        r.write(n, "odd\n");
        const std::vector<std::string_view> one{n};
        run({.expect = expect_nothing(), .kind = Op_Kind::Stage, .paths = one});
        EXPECT_EQ(staged(), n + '\0');
        run({.expect = expect_nothing(), .kind = Op_Kind::Unstage, .paths = one});
        EXPECT_EQ(staged(), "");
        run({.expect = expect_nothing(), .kind = Op_Kind::Discard, .extra_paths = one});
        EXPECT_FALSE(testkit::file_exists(r.join(n)));
        for (const std::string& d : decoys) EXPECT_TRUE(testkit::file_exists(r.join(d))) << d;
    }

    // Tracked files, all changed: each staged, unstaged and restored alone.
    std::vector<std::string> all = decoys;
    all.insert(all.end(), odd.begin(), odd.end());
    std::sort(all.begin(), all.end());
    for (const std::string& n : all) r.write(n, "one\n");
    r.commit("tracked");
    for (const std::string& n : all) r.write(n, "two\n");
    for (const std::string& n : odd) {
        SCOPED_TRACE(n);
        const std::vector<std::string_view> one{n};
        run({.expect = expect_nothing(), .kind = Op_Kind::Stage, .paths = one});
        EXPECT_EQ(staged(), n + '\0');
        run({.expect = expect_nothing(), .kind = Op_Kind::Unstage, .paths = one});
        EXPECT_EQ(staged(), "");
        run({.expect = expect_nothing(), .kind = Op_Kind::Discard, .paths = one});
        EXPECT_EQ(r.read(n), "one\n");
        std::vector<std::string> rest;
        for (const std::string& m : all)
            if (r.read(m) == "two\n") rest.push_back(m);
        EXPECT_EQ(changed(), z(rest));
        r.write(n, "two\n");
    }
    EXPECT_EQ(untracked(), "");

    // Without a HEAD, unstaging takes the entry out of the index alone.
    Git_Repo fresh;
    open_tab(fresh);
    for (const std::string& n : all) fresh.write(n, "new\n");
    fresh.git("add -A");
    for (const std::string& n : odd) {
        SCOPED_TRACE(n);
        run({.expect = expect_nothing(), .kind = Op_Kind::Unstage, .paths = std::vector<std::string_view>{n}, .flag = true});
        EXPECT_EQ(_trim(fresh.git("ls-files -z --others")), n + '\0');
        fresh.git("add -A");
    }
}

// git hands its environment to the user's hooks, which see git as from a
// shell: a pre-commit hook that asks for the staged C files gets them when
// the commit is made here, and no hook finds pathspecs made literal.
TEST_F(Ops_Test, HooksSeeGitAsFromAShell) {
    const std::string hooks = r.join(".git/hooks");
    // Hooks run in the work tree; what they saw goes into the git folder.
    write_file(hooks + "/pre-commit",
               "#!/bin/sh\n"
               "git diff --cached --name-only -- '*.c' >.git/saw-c-files\n"
               "echo \"${GIT_LITERAL_PATHSPECS-unset}\" >.git/pre-commit-literal\n");
    write_file(hooks + "/post-checkout",
               "#!/bin/sh\necho \"${GIT_LITERAL_PATHSPECS-unset}\" >.git/post-checkout-literal\n");
    ASSERT_EQ(chmod((hooks + "/pre-commit").c_str(), 0755), 0);
    ASSERT_EQ(chmod((hooks + "/post-checkout").c_str(), 0755), 0);

    r.write("a.c", "a\n");
    r.write("src/b.c", "b\n");
    r.write("notes.txt", "n\n");
    run({.expect = expect_nothing(), .kind = Op_Kind::Stage, .paths = std::vector<std::string_view>{"a.c", "notes.txt", "src/b.c"}});
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Commit, .data = "Add sources", .success = "Committed"}), "Success: Committed");
    EXPECT_EQ(r.read(".git/saw-c-files"), "a.c\nsrc/b.c\n");
    EXPECT_EQ(r.read(".git/pre-commit-literal"), "unset\n");

    // Taking a side of a conflict checks the file out, which runs
    // post-checkout.
    make_side_conflict();
    r.git_try("merge side");
    run({.expect = expect_nothing(), .kind = Op_Kind::Checkout_Side, .target = "f", .flag = true});
    EXPECT_EQ(r.read("f"), "side\n");
    EXPECT_EQ(r.read(".git/post-checkout-literal"), "unset\n");
}

// A discard restores and deletes what it names and nothing else. git's
// restore makes room for each file it writes: a file or link where the
// file's folder belongs, or a folder where the file belongs, goes with all
// it holds, tracked or not. Such a discard is refused before anything
// changes, naming what would have gone; one whose way is clear (or cleared
// by a deletion it names) goes ahead. The hunk rows pin that git's apply,
// which discards hunks and lines, never makes room that way.
TEST_F(Ops_Test, DiscardRemovesOnlyWhatItNames) {
    struct Case {
        const char* what;
        const char* change;  // shell, on tracked d/a, d/b, f, g and *.o ignored
        std::vector<std::string_view> paths, extra;
        const char* patch_of = nullptr;  // a hunk row: the reverse of this path's diff
        // The toast; null: git's error for a hunk row.
        const char* toast;
        const char* after = nullptr;  // status afterwards; null: as before
    };
    const std::string m300 = [] {
        std::string s;
        for (int i = 0; i < 300; ++i) s += format("m/%03d ", i);
        return s;
    }();
    std::vector<std::string> many_names;
    for (int i = 0; i < 300; ++i) many_names.push_back(format("m/%03d", i));
    std::vector<std::string_view> many(many_names.begin(), many_names.end());
    many.push_back("d/a");
    const std::string refused_d = "Error: Not discarded: restoring d/a would delete d, which git does not track";
    const Case cases[] = {
        {"a new file where the restored file's folder was", "rm -r d && echo mine >d", {"d/a"}, {}, nullptr,
         refused_d.c_str()},
        {"a folder with an untracked and an ignored file where the restored file was",
         "rm f && mkdir f && echo n >f/notes.txt && echo o >f/build.o", {"f"}, {}, nullptr,
         "Error: Not discarded: restoring f would delete f/build.o, f/notes.txt, which git does not track"},
        {"a link where the restored file's folder was", "rm -r d && ln -s /nonexistent d", {"d/a"}, {}, nullptr,
         refused_d.c_str()},
        {"a repository where the restored file was", "rm f && mkdir f && git init -q f/sub && echo s >f/sub/s",
         {"f"}, {}, nullptr,
         "Error: Not discarded: restoring f would delete f/sub/ (a git repository), which git does not track"},
        {"a folder where a restored file's folder was, deep down",
         "rm -r d && mkdir -p d/a/x && echo 1 >d/a/x/1 && echo 2 >d/a/x/2 && echo 3 >d/a/3 && echo 4 >d/a/4",
         {"d/a", "d/b"}, {}, nullptr,
         "Error: Not discarded: restoring d/a would delete d/a/3, d/a/4, d/a/x/1 and 1 more, which git does "
         "not track"},
        {"staged and unstaged: a staged new file whose folder became a file",
         "mkdir n && echo x >n/x && git add n/x && rm -r n && echo mine >n", {"n/x"}, {}, nullptr,
         "Error: Not discarded: restoring n/x would delete n, which git does not track"},
        {"staged and unstaged: a staged change, then a folder in its place",
         "echo staged >f && git add f && rm f && mkdir f && echo n >f/notes.txt", {"f"}, {}, nullptr,
         "Error: Not discarded: restoring f would delete f/notes.txt, which git does not track"},
        {"many paths at once, one of them blocked",
         "rm -r d && echo mine >d && for p in $M; do echo changed >$p; done", many, {}, nullptr,
         "Error: Not discarded: restoring d/a would delete d, which git does not track"},
        {"two blocked", "rm -r d f && echo mine >d && mkdir f && echo n >f/n", {"d/a", "d/b", "f"}, {}, nullptr,
         "Error: Not discarded: restoring d/a and 2 more would delete d, f/n, which git does not track"},
        // Clear ways.
        {"the file in the way named for deletion too", "rm -r d && echo mine >d", {"d/a"}, {"d"}, nullptr,
         "Success: Discarded", " D d/b\n"},
        {"an empty folder where the file was", "rm f && mkdir -p f/e", {"f"}, {}, nullptr, "Success: Discarded",
         ""},
        // git's restore leaves a submodule's checkout as it is: not reported as discarded.
        {"a submodule's folder", "echo more >sub/more", {"sub"}, {}, nullptr,
         "Error: Not discarded: sub is a submodule, and git restore leaves what is checked out in it as it is"},
        {"staged and unstaged, nothing in the way", "echo s >f && git add f && echo w >f && echo x >d/a",
         {"f", "d/a"}, {}, nullptr, "Success: Discarded", "M  f\n"},
        // Hunks and lines: git's apply refuses instead of making room.
        {"the hunk of a file whose folder became a file", "rm -r d && echo mine >d", {}, {}, "d/a", nullptr},
        {"the hunk of a file that became a folder", "rm f && mkdir f && echo n >f/notes.txt && echo o >f/build.o",
         {}, {}, "f", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Git_Repo repo;
        repo.write("d/a", "a\n");
        repo.write("d/b", "b\n");
        repo.write("f", "f\n");
        repo.write("g", "g\n");
        for (const std::string& m : many_names) repo.write(m, "m\n");
        // sub: a submodule's folder (a repository of its own, committed as a link).
        repo.git("init -q sub && git -C sub -c user.name=t -c user.email=t@t commit -q --allow-empty -m s");
        repo.commit("base");
        repo.write(".git/info/exclude", "*.o\n");
        testkit::sh_ok("M=" + shq(m300) + " && " + c.change, repo.path());
        const std::string status = "status --porcelain -uall --ignored";
        const std::string before = repo.git(status);
        open_tab(repo);
        Op op{.expect = expect_nothing(), .kind = Op_Kind::Discard, .paths = c.paths, .extra_paths = c.extra, .success = "Discarded"};
        std::string patch;
        if (c.patch_of) {
            patch = repo.git(std::string("diff -- ") + c.patch_of);
            ASSERT_FALSE(patch.empty());
            op = Op{.expect = expect_nothing(), .kind = Op_Kind::Apply_Patch, .data = patch, .flag2 = true};
        }
        const std::string shown = run1(op);
        if (c.toast)
            EXPECT_EQ(shown, c.toast);
        else
            EXPECT_TRUE(shown.starts_with("Error: ")) << shown;
        EXPECT_EQ(repo.git(status), c.after ? c.after : before);
    }
}

// Deleting untracked files: every command line is tried, the count is of
// what is really gone, and what stayed is named. A nested repository, which
// clean skips without a word, is one that stayed.
TEST_F(Ops_Test, DiscardOfUntrackedFilesSaysWhatStayed) {
    r.write("sub/s", "s\n");
    r.git("-C sub init -q");
    r.write("junk", "j\n");
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Discard, .extra_paths = std::vector<std::string_view>{"sub/"},
                    .success = "Discarded"}),
              "Error: Not deleted: sub/ (a git repository)");
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Discard, .extra_paths = std::vector<std::string_view>{"junk", "sub/"},
                    .success = "Discarded"}),
              "Error: Deleted 1 of 2 untracked files. Not deleted: sub/ (a git repository)");
    EXPECT_EQ(r.git("status --porcelain -uall"), "?? sub/\n");
    EXPECT_EQ(r.read("sub/s"), "s\n");

    // Enough files for three command lines; the middle one fails on a folder
    // whose files cannot go. A path git refuses outright stops it all first.
    struct Shape {
        const char* what;
        bool refused_path;
    };
    for (const Shape& shape : {Shape{"a path git refuses", true}, Shape{"a folder that cannot change", false}}) {
        SCOPED_TRACE(shape.what);
        std::vector<std::string> names;
        const std::string pad(10, 'x');
        for (int i = 0; i < 4000; ++i) names.push_back(format("a/%05d-%s", i, pad));
        for (int i = 0; i < 300; ++i) names.push_back(format("ro/%05d-%s", i, pad));
        for (int i = 0; i < 5700; ++i) names.push_back(format("z/%05d-%s", i, pad));
        for (const std::string& n : names) r.write(n, "x\n");
        if (shape.refused_path) names.insert(names.begin() + 4100, "../outside");
        std::vector<std::string_view> views(names.begin(), names.end());
        Arena_Ptr a = arena_new();
        std::pmr::vector<Op_Args> lines = op_clean_args(views, a.get());
        ASSERT_EQ(lines.size(), 3u);
        ASSERT_TRUE(lines[1].args[4] < ":(literal)ro/" && lines[1].args.back() > ":(literal)ro0")
            << "ro/ is on the middle line";

        // A folder that cannot change: read-only does it, but not for root,
        // for whom it is made immutable.
        struct Unlock {
            std::string dir;
            void undo() {
                if (!dir.empty()) testkit::sh("chattr -i " + shq(dir) + " 2>/dev/null; chmod u+w " + shq(dir));
                dir.clear();
            }
            ~Unlock() { undo(); }
        } unlock;
        if (!shape.refused_path) {
            unlock.dir = r.join("ro");
            ASSERT_EQ(chmod(unlock.dir.c_str(), 0555), 0);
            if (geteuid() == 0 && testkit::sh("chattr +i " + shq(unlock.dir) + " 2>/dev/null").code != 0) {
                std::cout << "[ SKIPPED ] this file system keeps no folder from root\n";
                continue;
            }
        }
        const std::string shown = run1({.expect = expect_nothing(), .kind = Op_Kind::Discard, .extra_paths = views, .success = "Discarded"});
        unlock.undo();
        if (shape.refused_path) {
            // The look git takes at every named path just before deleting
            // refuses the path outside, so nothing is deleted at all and
            // git's own reason is what the user reads.
            EXPECT_TRUE(shown.starts_with("Error: fatal: ") && shown.find("../outside") != std::string::npos)
                << shown;
            EXPECT_EQ(split_lines(r.git("status --porcelain -uall")).size(), 10001u) << "every file, and sub/";
            r.git("clean -qf -- a ro z");
            continue;
        }

        // What stayed: the middle line's files, or those of them in ro/.
        std::vector<std::string> stayed;
        for (std::string_view arg : std::span(lines[1].args).subspan(4)) {
            std::string n(arg.substr(10));
            if (n != "../outside" && (shape.refused_path || n.starts_with("ro/"))) stayed.push_back(n);
        }
        std::sort(stayed.begin(), stayed.end());
        std::vector<std::string> left = {"sub/"};
        left.insert(left.end(), stayed.begin(), stayed.end());
        std::sort(left.begin(), left.end());
        std::vector<std::string> untracked;
        for (const std::string& line : split_lines(r.git("status --porcelain -uall")))
            untracked.push_back(line.substr(3));
        EXPECT_EQ(untracked.size(), left.size());
        EXPECT_TRUE(untracked == left) << "left: " << untracked.front() << ", " << untracked.back();
        const std::string head =
            format("Error: Deleted %d of %d untracked files. Not deleted: %s, %s, %s and %d more (",
                   10000 - i64(stayed.size()), i64(views.size()), stayed[0], stayed[1], stayed[2],
                   i64(stayed.size()) - 3);
        EXPECT_TRUE(shown.starts_with(head)) << shown << "\n" << head;
        EXPECT_NE(shown.find(shape.refused_path ? "fatal: " : "failed to remove ro/"), std::string::npos) << shown;
        r.git("clean -qf -- a ro z");
    }
}

// Files git ignores are no changes of the user's: a Discard of an untracked
// folder leaves them, and so the folder, and says that the rest went.
TEST_F(Ops_Test, DiscardOfAFolderSaysWhatGitIgnoredInIt) {
    r.write(".git/info/exclude", "*.log\n");
    r.write("u/mine.txt", "mine\n");
    r.write("u/x.log", "log\n");
    r.write("v/n/inner.txt", "inner\n");
    r.git("-C v/n init -q");
    r.write("v/x.log", "log\n");
    r.write("v/mine.txt", "mine\n");
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Discard,
                    .extra_paths = std::vector<std::string_view>{"u/"}, .success = "Discarded"}),
              "Success: Discarded, but u/ keeps the files git ignores in it");
    EXPECT_FALSE(testkit::file_exists(r.join("u/mine.txt")));
    EXPECT_EQ(r.read("u/x.log"), "log\n");
    // A repository inside stays as well, and is named.
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Discard,
                    .extra_paths = std::vector<std::string_view>{"v/"}, .success = "Discarded"}),
              "Error: Not deleted: v/n/ (a git repository)");
    EXPECT_FALSE(testkit::file_exists(r.join("v/mine.txt")));
    EXPECT_EQ(r.read("v/n/inner.txt"), "inner\n");
}

// A stash with untracked files leaves a repository inside this one where it
// is: the toast names it.
TEST_F(Ops_Test, AStashThatLeftANestedRepositorySaysSo) {
    r.write("f", "changed\n");
    r.write("n/inner.txt", "inner\n");
    r.git("-C n init -q");
    r.write("new.txt", "new\n");
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Stash_Push, .flag = true, .success = "Changes stashed"}),
              "Success: Changes stashed, except n/: git does not stash a repository inside this one");
    EXPECT_EQ(r.read("f"), "base\n");
    EXPECT_FALSE(testkit::file_exists(r.join("new.txt")));
    EXPECT_EQ(r.read("n/inner.txt"), "inner\n");
}

TEST_F(Ops_Test, IgnoreAppendsAndStopsTracking) {
    r.commit_file("build.log", "log\n", "tracked log");
    const std::vector<std::string_view> patterns{"*.log", "/build/"};
    const std::vector<std::string_view> tracked{"build.log"};
    const std::vector<std::string_view> broken{"a\nb"};
    Op op{.expect = expect_nothing(), .kind = Op_Kind::Ignore, .paths = patterns, .extra_paths = tracked, .success = "Added to .gitignore"};
    EXPECT_EQ(run1(op), "Success: Added to .gitignore");
    EXPECT_EQ(r.read(".gitignore"), "*.log\n/build/\n");
    EXPECT_EQ(git("ls-files build.log"), "");
    EXPECT_TRUE(testkit::file_exists(r.join("build.log")));
    EXPECT_EQ(git("check-ignore build.log"), "build.log");

    op.extra_paths = {};
    EXPECT_EQ(run1(op), "Success: Already in .gitignore");
    op.flag = true;
    op.success = "Added to .git/info/exclude";
    EXPECT_EQ(run1(op), "Success: Added to .git/info/exclude");
    EXPECT_EQ(run1(op), "Success: Already in .git/info/exclude");

    op.paths = broken;
    EXPECT_EQ(run1(op), "Error: a name with a line break cannot go in info/exclude");
}

// Stopping tracking takes a path out of the index only when nothing staged
// goes with it: a staged version that differs from both the file and the
// last commit (or that has no file left beside it) stays in the index, and
// the toast names what stayed. The others stop being tracked as asked, and
// every file on disk stays as it was.
TEST_F(Ops_Test, StopTrackingKeepsAStagedVersionNothingElseHolds) {
    struct File {
        const char* path;
        const char* committed;  // null: not in the last commit
        const char* staged;     // null: git add -N
        const char* on_disk;    // null: deleted
        bool kept;
    } files[] = {
        {"both.txt", "1\n", "2\n", "3\n", true},  // staged differs from both
        {"gone.txt", nullptr, "new\n", nullptr, true},  // staged, the file deleted since
        {"same.txt", "1\n", "2\n", "2\n", false},  // the file holds what is staged
        {"head.txt", "1\n", "1\n", "3\n", false},  // the commit holds what is staged
        {"intent.txt", nullptr, nullptr, "i\n", false},  // only an intent to add
        {"dir/deep.txt", "1\n", "2\n", "2\n", false},
    };
    for (const File& f : files)
        if (f.committed) r.write(f.path, f.committed);
    r.commit("committed");
    for (const File& f : files) {
        if (f.staged) {
            r.write(f.path, f.staged);
            r.git(std::string("add -- ") + f.path);
        } else {
            r.write(f.path, f.on_disk);
            r.git(std::string("add -N -- ") + f.path);
        }
        if (!f.on_disk) std::filesystem::remove(r.join(f.path));
        else r.write(f.path, f.on_disk);
    }
    std::vector<std::string_view> tracked;
    for (const File& f : files) tracked.push_back(f.path);
    const std::vector<std::string_view> patterns{"*.txt"};
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Ignore, .paths = patterns, .extra_paths = tracked,
                    .success = "Added to .gitignore and stopped tracking 6 files"}),
              "Error: Added to .gitignore and stopped tracking 4 files, but both.txt, gone.txt are still "
              "tracked: their staged versions differ from both their files and the last commit. Commit or unstage "
              "them first");
    EXPECT_EQ(r.read(".gitignore"), "*.txt\n");
    for (const File& f : files) {
        SCOPED_TRACE(f.path);
        EXPECT_EQ(git(std::string("ls-files -- ") + f.path), f.kept ? f.path : "");
        if (f.kept) EXPECT_EQ(r.git(std::string("show :") + f.path), f.staged);
        if (f.on_disk) EXPECT_EQ(r.read(f.path), f.on_disk);
    }

    // One path alone, and a folder holding one that cannot go: the folder
    // stays tracked whole.
    const std::vector<std::string_view> one{"both.txt"};
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Ignore, .paths = patterns, .extra_paths = one, .success = "Added"}),
              "Error: Already in .gitignore, but both.txt is still tracked: its staged version differs from both "
              "the file and the last commit. Commit or unstage it first");
    r.write("dir/risky.txt", "staged\n");
    r.git("add -f dir/risky.txt");
    r.write("dir/risky.txt", "changed since\n");
    const std::vector<std::string_view> folder{"dir"};
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Ignore, .paths = patterns, .extra_paths = folder, .success = "Added"}),
              "Error: Already in .gitignore, but all of dir is still tracked: dir/risky.txt has a staged version "
              "that differs from both its file and the last commit. Commit or unstage it first");
    EXPECT_EQ(r.git("show :dir/risky.txt"), "staged\n");

    // With nothing at risk every path goes, and the toast is the one asked for.
    r.git("restore --staged -- both.txt dir/risky.txt");
    const std::vector<std::string_view> rest{"both.txt", "dir"};
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Ignore, .paths = patterns, .extra_paths = rest, .success = "All gone"}),
              "Success: All gone");
    EXPECT_EQ(git("ls-files"), "f\ngone.txt");
    EXPECT_EQ(r.read("both.txt"), "3\n");

    // The toast names the folder that stays, not only the file it stays for.
    r.write("keep/a.md", "a\n");
    r.git("add keep/a.md");
    r.git("commit -q -m keep -- keep/a.md");
    r.write("keep/b.md", "staged\n");
    r.git("add keep/b.md");
    r.write("keep/b.md", "changed since\n");
    const std::vector<std::string_view> keep{"keep"};
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Ignore, .paths = patterns, .extra_paths = keep, .success = "Added"}),
              "Error: Already in .gitignore, but all of keep is still tracked: keep/b.md has a staged version that "
              "differs from both its file and the last commit. Commit or unstage it first");
    EXPECT_EQ(git("ls-files -- keep"), "keep/a.md\nkeep/b.md");
}

// Before the first commit every staged file counts as differing from the
// last commit: only the file beside it can hold what is staged.
TEST_F(Ops_Test, StopTrackingBeforeTheFirstCommit) {
    Git_Repo fresh;
    fresh.write("a.txt", "staged\n");
    fresh.write("b.txt", "staged\n");
    fresh.git("add a.txt b.txt");
    fresh.write("a.txt", "changed\n");
    open_tab(fresh);
    const std::vector<std::string_view> patterns{"*.txt"}, paths{"a.txt", "b.txt"};
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Ignore, .paths = patterns, .extra_paths = paths, .success = "Added"}),
              "Error: Added to .gitignore and stopped tracking b.txt, but a.txt is still tracked: its staged "
              "version differs from both the file and the last commit. Commit or unstage it first");
    EXPECT_EQ(_trim(fresh.git("ls-files")), "a.txt");
    EXPECT_EQ(fresh.git("show :a.txt"), "staged\n");
    EXPECT_EQ(fresh.read("b.txt"), "staged\n");
}

// ---- files written into the work tree ---------------------------------------------

TEST_F(Ops_Test, WriteFileStaysInsideTheWorkTree) {
    Temp_Dir outside;
    write_file(outside.join("victim"), "kept\n");
    std::filesystem::create_directory(r.join("dir"));
    ASSERT_EQ(symlink(outside.join("victim").c_str(), r.join("link").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), r.join("linkdir").c_str()), 0);

    run({.expect = expect_nothing(), .kind = Op_Kind::Write_File, .target = "dir/new.txt", .data = "hello\n", .flag = true});
    EXPECT_EQ(r.read("dir/new.txt"), "hello\n");
    EXPECT_EQ(git("diff --cached --name-only"), "dir/new.txt");

    struct Case {
        std::string target, error;
    };
    const std::string abs = outside.join("abs");
    // A name beside the work tree that no other run can own, since the
    // repository's parent is the shared temporary folder.
    const std::string escape = std::filesystem::path(r.path()).filename().string() + "-escape";
    const Case cases[] = {
        {"../" + escape, "Error: ../" + escape + " is not a path inside the work tree: not written"},
        {"dir/../../" + escape, "Error: dir/../../" + escape + " is not a path inside the work tree: not written"},
        {abs, "Error: " + abs + " is not a path inside the work tree: not written"},
        {"link", "Error: link is a symbolic link: not written"},
        {"linkdir/victim", "Error: linkdir/victim is a symbolic link: not written"},
        {"nope/x", "Error: could not write nope/x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Write_File, .target = c.target, .data = "evil\n", .then = _record_then}),
                  c.error);
    }
    EXPECT_EQ(g_then.calls, 0);
    EXPECT_EQ(read_file(outside.join("victim")), "kept\n");
    EXPECT_FALSE(testkit::file_exists(outside.join("abs")));
    EXPECT_FALSE(testkit::file_exists(r.join("nope")));
    EXPECT_FALSE(testkit::file_exists(std::filesystem::path(r.path()).parent_path() / escape));
}

// ---- merges, cherry-picks, reverts, rebases, resets -------------------------------

TEST_F(Ops_Test, MergeStopsOnConflictsThenAbortsOrContinues) {
    make_side_conflict();
    tab.view = View_Mode::History;
    std::vector<Toast_Note> t = run({.expect = expect_nothing(), .kind = Op_Kind::Merge, .target = "side", .then = _record_then});
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].kind, Toast_Kind::Error);
    EXPECT_EQ(t[0].text, kMergeStopped);  // not git's "Auto-merging f"
    EXPECT_EQ(tab.view, View_Mode::Local_Changes);
    EXPECT_EQ(g_then.calls, 0);
    EXPECT_TRUE(git_ok("rev-parse -q --verify MERGE_HEAD"));

    run({.expect = expect_nothing(), .kind = Op_Kind::Merge_Abort});
    EXPECT_FALSE(git_ok("rev-parse -q --verify MERGE_HEAD"));
    EXPECT_EQ(r.read("f"), "main\n");

    merge_rev("refs/heads/side", "side", expect_nothing());
    settle();
    run({.expect = expect_nothing(), .kind = Op_Kind::Checkout_Side, .target = "f", .flag = true});
    EXPECT_EQ(r.read("f"), "side\n");
    EXPECT_EQ(git("ls-files -u"), "");
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Merge_Continue, .success = "Continued"}), "Success: Continued");
    EXPECT_EQ(git("rev-list --parents -n1 HEAD").size(), 3 * 40 + 2u);

    // A merge that goes through shows its success text.
    r.git("switch -q -c later");
    r.commit_file("later.txt", "x\n", "later");
    r.git("switch -q main");
    merge_rev("refs/heads/later", "later", expect_nothing());
    settle();
    EXPECT_EQ(r.read("later.txt"), "x\n");
}

// A merge handed the full name of a branch or remote branch writes the
// message git writes for its short name when nothing else shares it, with
// whatever the user's configuration adds: checked against a merge of the
// short name from a shell, byte for byte, the message of a merge stopped on
// conflicts included.
TEST_F(Ops_Test, AMergeByFullNameWritesTheMessageOfAShellMerge) {
    // Two commits on `b` by other authors (whom a log credits), one on the
    // branch merged into.
    auto commits = [](const std::string& b, const std::string& into = "main") {
        return "git switch -q -c " + b + " && echo 1 > f1 && git add f1 && GIT_AUTHOR_NAME=Ann git commit -q -m one" +
               " && echo 2 > f2 && git add f2 && GIT_AUTHOR_NAME=Bob git commit -q -m two && git switch -q " + into +
               " && echo m > m && git add m && git commit -q -m mine";
    };
    const std::string remote = "git update-ref refs/remotes/origin/feat feat && git branch -q -D feat";
    struct Case {
        std::string what;
        std::string setup;  // leaves HEAD on the branch merged into
        std::string full, name;
    } cases[] = {
        {"a branch", commits("feat"), "refs/heads/feat", "feat"},
        {"a branch in a folder, into another branch", "git switch -q -c dev && " + commits("team/feat", "dev"),
         "refs/heads/team/feat", "team/feat"},
        {"with the log", "git config merge.log true && " + commits("feat"), "refs/heads/feat", "feat"},
        {"with a shorter log", "git config merge.log 1 && " + commits("feat"), "refs/heads/feat", "feat"},
        {"with another comment character",
         "git config merge.log true && git config core.commentChar ';' && " + commits("feat"), "refs/heads/feat",
         "feat"},
        {"into a branch left unnamed",
         "git config merge.suppressDest dev && git switch -q -c dev && " + commits("feat", "dev"),
         "refs/heads/feat", "feat"},
        {"a remote branch", "git config merge.log true && " + commits("feat") + " && " + remote,
         "refs/remotes/origin/feat", "origin/feat"},
        {"stopped on conflicts",
         "git switch -q -c feat && echo theirs > f && git commit -q -am theirs && git switch -q main && "
         "echo ours > f && git commit -q -am ours",
         "refs/heads/feat", "feat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Git_Repo g;
        g.commit_file("f", "base\n", "base");
        testkit::sh_ok(c.setup, g.path());
        open_tab(g);
        const std::string into = _trim(g.git("rev-parse HEAD"));
        auto message = [&] {
            testkit::Sh_Result stopped = g.git_try("rev-parse -q --verify MERGE_HEAD");
            std::string text = stopped.code == 0 ? g.read(".git/MERGE_MSG") : g.git("log -1 --format=%B HEAD");
            if (stopped.code == 0) g.git("merge --abort");
            g.git("reset -q --hard " + into);
            return text;
        };
        run({.expect = expect_nothing(), .kind = Op_Kind::Merge, .target = c.full});
        const std::string ours = message();
        g.git_try("merge --no-edit " + c.name);
        EXPECT_EQ(ours, message());
        EXPECT_EQ(ours.find("refs/"), std::string::npos) << ours;
    }
}

// The same, over every mix of the settings that shape the message: the
// comment character (git's log lines start with "* ", which a comment
// character of "*" must not take for comments), the log and its length,
// and the branch's description.
TEST_F(Ops_Test, AMergeByFullNameWritesTheShellMessageUnderEveryConfiguration) {
    const std::string comment_chars[] = {"", "*", "auto", ";"};
    const std::string logs[] = {"", "true", "1"};
    const std::string descriptions[] = {"", "First line of it\n\nand * a second"};
    struct Config {
        std::string comment, log, description;
        bool remote = false;
    };
    std::vector<Config> configs;
    for (const std::string& comment : comment_chars)
        for (const std::string& log : logs)
            for (const std::string& description : descriptions)
                for (bool remote : {false, true})
                    // Only a local branch has a description.
                    if (!remote || description.empty()) configs.push_back({comment, log, description, remote});

    Git_Repo g;
    g.commit_file("f", "base\n", "base");
    testkit::sh_ok("git switch -q -c feat && echo 1 > f1 && git add f1 && GIT_AUTHOR_NAME=Ann git commit -q -m one && "
                   "echo 2 > f2 && git add f2 && GIT_AUTHOR_NAME=Bob git commit -q -m '* two' && "
                   "git switch -q main && echo m > m && git add m && git commit -q -m mine && "
                   "git update-ref refs/remotes/origin/feat feat",
                   g.path());
    open_tab(g);
    const std::string into = _trim(g.git("rev-parse HEAD"));
    // The message of the commit HEAD names (the commits differ in their
    // times at most), and HEAD back where it was.
    auto message_and_back = [&] {
        const std::string commit = testkit::sh_ok("git cat-file commit HEAD && git reset -q --hard " + into, g.path());
        return commit.substr(commit.find("\n\n"));
    };
    for (const Config& c : configs) {
        SCOPED_TRACE(format("commentChar=%q merge.log=%q description=%q remote=%v", c.comment, c.log, c.description,
                            c.remote));
        std::string set;
        auto config = [&](const std::string& key, const std::string& value) {
            set += value.empty() ? "{ git config --unset " + key + " || true; } && "
                                 : "git config " + key + " " + shq(value) + " && ";
        };
        config("core.commentChar", c.comment);
        config("merge.log", c.log);
        config("merge.branchdesc", c.description.empty() ? "" : "true");
        config("branch.feat.description", c.description);
        testkit::sh_ok(set + "git merge -q --no-edit " + (c.remote ? "origin/feat" : "feat"), g.path());
        const std::string shell = message_and_back();
        run({.expect = expect_nothing(), .kind = Op_Kind::Merge, .target = c.remote ? "refs/remotes/origin/feat" : "refs/heads/feat"});
        EXPECT_EQ(message_and_back(), shell);
    }
}

// A merge's message is written in the repository's commit encoding, as the
// shell commits the same text written in it: the branch's name and the
// subjects of its log read as they were written. A message the encoding
// cannot hold is refused, and nothing is merged.
TEST_F(Ops_Test, AMergeMessageIsWrittenInTheRepositorysEncoding) {
    Git_Repo g;
    g.git("config i18n.commitEncoding ISO-8859-1");
    g.git("config merge.log true");
    g.commit_file("f", "base\n", "base");
    write_file(g.join(".git/subject"), "Th\xc3\xa9 vert\n");
    testkit::sh_ok("iconv -f UTF-8 -t ISO-8859-1 .git/subject > .git/subject-latin1 && "
                   "git switch -q -c caf\xc3\xa9 && echo 1 > f1 && git add f1 && git commit -q -F .git/subject-latin1 && "
                   "git switch -q -c \xe6\x97\xa5\xe6\x9c\xac main && echo 2 > f2 && git add f2 && git commit -q -m two && "
                   "git switch -q main && echo m > m && git add m && git commit -q -m mine",
                   g.path());
    open_tab(g);
    auto after_committer = [](const Git_Repo& repo) {
        const std::string raw = repo.git("cat-file commit HEAD");
        const size_t at = raw.find("\ncommitter ");
        return raw.substr(raw.find('\n', at + 1));
    };
    Git_Repo shell;
    shell.git("config i18n.commitEncoding ISO-8859-1");
    write_file(shell.join(".git/message"), "Merge branch 'caf\xc3\xa9'\n\n* caf\xc3\xa9:\n  Th\xc3\xa9 vert\n");
    testkit::sh_ok("iconv -f UTF-8 -t ISO-8859-1 .git/message > .git/latin1 && git commit -q --allow-empty -F .git/latin1",
                   shell.path());

    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Merge, .target = "refs/heads/caf\xc3\xa9", .success = "Merged"}),
              "Success: Merged");
    EXPECT_EQ(after_committer(g), after_committer(shell));

    const std::string head = g.head();
    const std::string said =
        run1({.expect = expect_nothing(), .kind = Op_Kind::Merge, .target = "refs/heads/\xe6\x97\xa5\xe6\x9c\xac"});
    EXPECT_TRUE(said.starts_with("Error: Not merged: ")) << said;
    EXPECT_NE(said.find("cannot be written in ISO-8859-1"), std::string::npos) << said;
    EXPECT_EQ(g.head(), head);
    EXPECT_EQ(load_repo_state(tab.repo), Repo_State::Clean);
}

TEST_F(Ops_Test, CheckoutOursKeepsOurSide) {
    make_side_conflict();
    r.git_try("merge side");
    run({.expect = expect_nothing(), .kind = Op_Kind::Checkout_Side, .target = "f", .flag = false});
    EXPECT_EQ(r.read("f"), "main\n");
    EXPECT_EQ(git("ls-files -u"), "");
}

TEST_F(Ops_Test, CherryPickAndRevertHaveTheirOwnContinueAndAbort) {
    std::string side = make_side_conflict();
    std::string head = r.head();

    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Cherry_Pick, .target = side}),
              "Error: Cherry-pick stopped on conflicts — resolve them in Local Changes");
    EXPECT_EQ(load_repo_state(tab.repo), Repo_State::Cherry_Picking);
    run({.expect = expect_nothing(), .kind = *op_abort_kind(Repo_State::Cherry_Picking)});
    EXPECT_EQ(load_repo_state(tab.repo), Repo_State::Clean);
    EXPECT_EQ(r.head(), head);

    run({.expect = expect_nothing(), .kind = Op_Kind::Cherry_Pick, .target = side});
    run({.expect = expect_nothing(), .kind = Op_Kind::Write_File, .target = "f", .data = "picked\n", .flag = true});
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = *op_continue_kind(Repo_State::Cherry_Picking), .success = "Continued"}),
              "Success: Continued");
    EXPECT_EQ(load_repo_state(tab.repo), Repo_State::Clean);
    EXPECT_EQ(git("log -1 --format=%s"), "side change");
    EXPECT_EQ(r.read("f"), "picked\n");

    // Reverting "main change" under the commit that changed f since.
    std::string main_change = git("rev-parse HEAD~1");
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Revert, .target = main_change}),
              "Error: Revert stopped on conflicts — resolve them in Local Changes");
    EXPECT_EQ(load_repo_state(tab.repo), Repo_State::Reverting);
    run({.expect = expect_nothing(), .kind = Op_Kind::Revert_Abort});
    EXPECT_EQ(load_repo_state(tab.repo), Repo_State::Clean);

    run({.expect = expect_nothing(), .kind = Op_Kind::Revert, .target = main_change});
    run({.expect = expect_nothing(), .kind = Op_Kind::Write_File, .target = "f", .data = "reverted\n", .flag = true});
    run({.expect = expect_nothing(), .kind = Op_Kind::Revert_Continue});
    EXPECT_EQ(git("log -1 --format=%s"), "Revert \"main change\"");

    // Without conflicts both simply commit.
    std::string g = r.commit_file("g", "g\n", "add g");
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Revert, .target = g, .success = "Reverted"}), "Success: Reverted");
    EXPECT_FALSE(testkit::file_exists(r.join("g")));
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Cherry_Pick, .target = g, .success = "Cherry-picked"}),
              "Success: Cherry-picked");
    EXPECT_EQ(r.read("g"), "g\n");
}

// A sequence of picks whose stopped step was committed (its
// CHERRY_PICK_HEAD went with the commit, here a Continue ended in its
// post-commit hook) is still in progress, as git says: the tab shows it,
// a pick from the history is refused in the middle of it, Continue goes on
// with the steps left without committing the box's words again, and Abort
// ends it.
TEST_F(Ops_Test, ASequenceWhoseStepWasCommittedIsStillInProgress) {
    r.git("switch -q -c topic");
    r.commit_file("f", "t1\n", "t1");
    r.commit_file("g", "t2\n", "t2");
    const std::string t3 = r.commit_file("h", "t3\n", "t3");
    r.git("switch -q main");
    r.commit_file("f", "main\n", "main");
    const std::string start = r.head();
    std::pmr::monotonic_buffer_resource mem(4096);
    for (bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "aborted" : "continued");
        std::filesystem::remove_all(r.join(".git/hooks"));
        std::filesystem::create_directories(r.join(".git/hooks"));
        r.git("reset -q --hard " + start);
        EXPECT_NE(r.git_try("cherry-pick topic~2 topic~1 topic").code, 0);
        testkit::sh_ok("echo mine > f && git add f", r.path());
        const std::string marker = r.join(".git/hook-ran");
        std::filesystem::remove(marker);
        write_file(r.join(".git/hooks/post-commit"), "#!/bin/sh\ntouch " + shq(marker) + "\nexec sleep 600\n");
        testkit::sh_ok("chmod +x .git/hooks/post-commit", r.path());
        refresh_request(app);
        settle();
        ASSERT_EQ(tab.snapshot->repo_state, Repo_State::Cherry_Picking);
        Seen shown;
        seen_op(shown, *tab.snapshot);
        const i64 serial = run_op({.expect = seen_expect(shown, false, &mem),
                                   .kind = Op_Kind::Cherry_Pick_Continue,
                                   .data = "my words\n",
                                   .success = "Continued"});
        ASSERT_TRUE(pump_until([&] { return testkit::file_exists(marker); }));
        op_stop(serial);
        settle();
        std::filesystem::remove(r.join(".git/hooks/post-commit"));
        EXPECT_EQ(git("log -1 --format=%s"), "my words");
        EXPECT_FALSE(testkit::file_exists(r.join(".git/CHERRY_PICK_HEAD")));
        refresh_request(app);
        settle();
        EXPECT_EQ(tab.snapshot->repo_state, Repo_State::Cherry_Picking) << "the banner stays";
        EXPECT_EQ(tab.snapshot->progress.steps_left, 3) << "the committed step, then two more";

        // As the history's menu takes it.
        Op_Expect clean(Expect_Basis::Shown);
        clean.op = true;
        clean.op_state = Repo_State::Clean;
        EXPECT_EQ(run1({.expect = clean, .kind = Op_Kind::Cherry_Pick, .target = t3, .success = "Cherry-picked"}),
                  "Error: A cherry-pick is in progress now: nothing was done");
        EXPECT_EQ(git("log -1 --format=%s"), "my words");

        seen_op(shown, *tab.snapshot);
        if (abort) {
            run({.expect = seen_expect(shown, false, &mem), .kind = Op_Kind::Cherry_Pick_Abort});
            EXPECT_EQ(load_repo_state(tab.repo), Repo_State::Clean);
            EXPECT_FALSE(testkit::file_exists(r.join(".git/sequencer")));
            continue;
        }
        EXPECT_EQ(run1({.expect = seen_expect(shown, false, &mem),
                        .kind = Op_Kind::Cherry_Pick_Continue,
                        .data = "words typed since\n",
                        .success = "Continued",
                        .then = _record_then}),
                  "Success: Continued");
        EXPECT_EQ(g_then.calls, 0) << "the box keeps what it was not used for";
        EXPECT_EQ(git("log -3 --format=%s"), "t3\nt2\nmy words");
        EXPECT_EQ(load_repo_state(tab.repo), Repo_State::Clean);
        EXPECT_EQ(tab.snapshot->repo_state, Repo_State::Clean);
    }
}

// Continue on a patch git am could not apply, with nothing staged: git's
// own words, without its progress and its commands, and what can be done.
TEST_F(Ops_Test, ContinueOnAPatchThatDidNotApplySaysWhatGitSaid) {
    make_side_conflict();
    r.git("format-patch -q -o .git/patches main..side");
    EXPECT_NE(r.git_try("am .git/patches/*.patch").code, 0);  // no three-way merge: nothing applied
    ASSERT_EQ(load_repo_state(tab.repo), Repo_State::Applying);
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Am_Continue, .success = "Continued"}),
              "Error: No changes - did you forget to use 'git add'? If there is nothing left to stage, chances are "
              "that something else already introduced the same changes; you might want to skip this patch. Make the "
              "patch's changes and stage them, then Continue; or Skip the patch, or Abort.");
    EXPECT_EQ(load_repo_state(tab.repo), Repo_State::Applying);
}

// git switch reads a branch named "-" as the branch checked out before:
// switching to it is refused, never a switch to another branch.
TEST_F(Ops_Test, ABranchNamedDashIsNotMistakenForThePreviousOne) {
    r.git("branch previous");
    r.git("switch -q previous");
    r.git("switch -q main");
    r.git("update-ref refs/heads/- HEAD");  // git branch refuses the name; a script may not
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Switch, .target = "-", .success = "Switched to -"}),
              "Error: Not switched: git reads a branch named \"-\" as the branch checked out before. Rename the "
              "branch to switch to it.");
    EXPECT_EQ(branch(), "main");
}

TEST_F(Ops_Test, BisectReset) {
    std::string good = r.head();
    r.commit_file("f", "2\n", "two");
    r.git("bisect start HEAD " + good);
    EXPECT_EQ(load_repo_state(tab.repo), Repo_State::Bisecting);
    run({.expect = expect_nothing(), .kind = *op_abort_kind(Repo_State::Bisecting)});
    EXPECT_EQ(load_repo_state(tab.repo), Repo_State::Clean);
    EXPECT_EQ(branch(), "main");
}

// A git am stopped on a patch has its own continue, skip and abort; the
// rebase's and the merge's would fail.
TEST_F(Ops_Test, GitAmHasItsOwnContinueSkipAndAbort) {
    make_side_conflict();
    r.commit_file("g", "g\n", "add g");
    r.git("switch -q side");
    r.commit_file("h", "h\n", "add h");
    r.git("format-patch -q -o .git/patches main..side");
    r.git("switch -q main");
    const std::string head = r.head();
    auto am = [&] { EXPECT_NE(r.git_try("am -3 .git/patches/*.patch").code, 0); };

    am();
    EXPECT_EQ(load_repo_state(tab.repo), Repo_State::Applying);
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = *op_abort_kind(Repo_State::Applying), .success = "Aborted"}), "Success: Aborted");
    EXPECT_EQ(load_repo_state(tab.repo), Repo_State::Clean);
    EXPECT_EQ(r.head(), head);

    am();
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = *op_skip_kind(Repo_State::Applying), .success = "Skipped"}), "Success: Skipped");
    EXPECT_EQ(git("log -2 --format=%s"), "add h\nadd g");
    EXPECT_EQ(r.read("f"), "main\n");
    r.git("reset -q --hard " + head);

    am();
    run({.expect = expect_nothing(), .kind = Op_Kind::Write_File, .target = "f", .data = "both\n", .flag = true});
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = *op_continue_kind(Repo_State::Applying), .success = "Continued"}), "Success: Continued");
    EXPECT_EQ(load_repo_state(tab.repo), Repo_State::Clean);
    EXPECT_EQ(git("log -3 --format=%s"), "add h\nside change\nadd g");
    EXPECT_EQ(r.read("f"), "both\n");
}

TEST_F(Ops_Test, RebaseStopsContinuesAndAborts) {
    make_side_conflict();
    r.git("switch -q side");
    Op op{.expect = expect_nothing(), .kind = Op_Kind::Rebase, .target = "main", .success = "Rebased side onto main", .then = _record_then};
    tab.view = View_Mode::History;
    EXPECT_EQ(run1(op), "Error: Rebase stopped on conflicts — resolve them in Local Changes");
    EXPECT_EQ(tab.view, View_Mode::Local_Changes);
    EXPECT_EQ(g_then.calls, 0);
    run({.expect = expect_nothing(), .kind = Op_Kind::Rebase_Abort});
    EXPECT_EQ(load_repo_state(tab.repo), Repo_State::Clean);
    EXPECT_EQ(branch(), "side");

    run(op);
    run({.expect = expect_nothing(), .kind = Op_Kind::Write_File, .target = "f", .data = "both\n", .flag = true});
    run({.expect = expect_nothing(), .kind = Op_Kind::Rebase_Continue});
    EXPECT_EQ(load_repo_state(tab.repo), Repo_State::Clean);
    EXPECT_EQ(git("rev-parse side~1"), git("rev-parse main"));

    // A clean rebase of a branch named apart from the current one.
    r.git("switch -q -c topic " + base);
    r.commit_file("t", "t\n", "topic");
    r.git("switch -q main");
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Rebase, .target = "main", .arg = "topic", .success = "Rebased topic"}),
              "Success: Rebased topic");
    EXPECT_EQ(git("rev-parse topic~1"), git("rev-parse main"));
}

// A continue that commits its step and then fails on the next one (here an
// untracked file in the way) shows git's error without the progress it
// redrew on the same line, and runs the continuation for the step it made.
TEST_F(Ops_Test, ContinueErrorsLeaveOutGitsProgress) {
    r.git("switch -q -c side");
    r.commit_file("f", "side\n", "side change");
    r.commit_file("new.txt", "theirs\n", "add new.txt");
    r.git("switch -q main");
    r.commit_file("f", "main\n", "main change");
    r.git("switch -q side");
    ASSERT_NE(r.git_try("rebase main").code, 0);
    r.write("f", "resolved\n");
    r.git("add f");
    r.write("new.txt", "mine, untracked\n");

    std::string shown = run1({.expect = expect_nothing(), .kind = Op_Kind::Rebase_Continue, .data = "Side, reworded", .then = _record_then});
    EXPECT_EQ(shown, "Error: error: The following untracked working tree files would be overwritten by merge:");
    EXPECT_EQ(g_then.calls, 1);
    EXPECT_EQ(git("log -1 --format=%s"), "Side, reworded");
    EXPECT_EQ(r.read("new.txt"), "mine, untracked\n");
}

// In a linked work tree of a repository whose folder's name holds a line
// feed, beside a folder named like the part before it, git names the
// rebase's files with that line feed: the message still goes to the
// rebase, and nothing is written into the other folder.
TEST_F(Ops_Test, ContinueInALinkedWorkTreeOfAFolderWithALineFeed) {
    Temp_Dir parent("brenvik-lf");
    testkit::sh_ok("mkdir proj " + shq("proj\nfork") + " && cd " + shq("proj\nfork") +
                       " && git init -q -b main . && git config user.name T && "
                       "git config user.email t@example.invalid && echo base >f && git add f && git commit -qm base && "
                       "git switch -q -c side && echo side >f && git commit -qam 'side change' && "
                       "git switch -q main && echo main >f && git commit -qam 'main change' && "
                       "git worktree add -q ../wt side",
                   parent.path());
    const std::string wt = parent.join("wt");
    Arena_Ptr a = arena_new();
    Open_Result o = open(wt, a.get());
    ASSERT_TRUE(o.ok) << o.error;
    tab.repo = o.repo;
    ++tab.generation;
    ASSERT_NE(testkit::sh("git rebase main", wt).code, 0);
    testkit::sh_ok("echo both >f && git add f", wt);

    run({.expect = expect_nothing(), .kind = Op_Kind::Rebase_Continue, .data = "Side, reworded"});
    EXPECT_EQ(testkit::sh_ok("git log -1 --format=%s", wt), "Side, reworded\n");
    EXPECT_EQ(testkit::sh_ok("ls -A proj", parent.path()), "");
}

// A rebase stopped to edit a commit, continued with nothing to amend, goes
// on without the message: its continuation does not run, so the commit box
// keeps what the user wrote.
TEST_F(Ops_Test, AContinueThatNeedsNoMessageLeavesItUnused) {
    r.git("switch -q -c side");
    r.commit_file("g", "g\n", "side one");
    r.commit_file("h", "h\n", "side two");
    ASSERT_EQ(r.git_try("-c \"sequence.editor=sed -i 1s/^pick/edit/\" rebase -q -i main").code, 0);
    ASSERT_EQ(load_repo_state(tab.repo), Repo_State::Rebasing_Interactive);
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Rebase_Continue, .data = "Unused", .success = "Continued", .then = _record_then}),
              "Success: Continued");
    EXPECT_EQ(g_then.calls, 0);
    EXPECT_EQ(git("log -2 --format=%s"), "side two\nside one");
}

TEST_F(Ops_Test, AutostashThatConflictsIsReported) {
    r.git("switch -q -c behind");
    r.git("switch -q main");
    r.commit_file("f", "upstream\n", "upstream");
    r.git("switch -q behind");
    r.write("f", "local edit\n");
    tab.view = View_Mode::History;
    std::vector<Toast_Note> t =
        run({.expect = expect_nothing(), .kind = Op_Kind::Rebase, .target = "main", .flag = true, .success = "Rebased", .then = _record_then});
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].kind, Toast_Kind::Error);
    EXPECT_EQ(t[0].text, "Your local changes conflict. A copy stays in the stash.");
    EXPECT_EQ(tab.view, View_Mode::Local_Changes);
    EXPECT_EQ(g_then.calls, 1);
    EXPECT_EQ(git("rev-parse behind"), git("rev-parse main"));
    EXPECT_NE(git("stash list"), "");
}

// A merge that stashes by the user's own setting would write its stash over
// changes an earlier merge set aside and did not put back: they are kept in
// the stash list first, under a message that says where they were.
TEST_F(Ops_Test, AMergeThatStashesKeepsChangesSetAsideEarlier) {
    r.git("switch -q -c side");
    r.commit_file("g", "side\n", "side");
    r.git("switch -q main");
    r.write("f", "set aside\n");
    const std::string earlier = git("stash create");
    r.git("update-ref MERGE_AUTOSTASH " + earlier);
    r.git("checkout -q -- f");
    r.git("config merge.autoStash true");
    r.write("f", "my edit\n");
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Merge, .target = "side", .success = "Merged"}),
              "Info: Changes set aside in MERGE_AUTOSTASH and not put back are kept in the stash list | Success: Merged");
    EXPECT_EQ(git("stash list --format=%H%x09%gs"),
              earlier + "\tChanges set aside in MERGE_AUTOSTASH and not put back, kept before a merge");
    EXPECT_EQ(r.read("f"), "my edit\n") << "the merge put back its own stash";
    EXPECT_FALSE(git_ok("rev-parse -q --verify MERGE_AUTOSTASH"));
}

TEST_F(Ops_Test, ResetTakesOnlyItsModes) {
    std::string second = r.commit_file("f", "2\n", "two");
    reset_to(base, "--mixed", expect_nothing());
    settle();
    EXPECT_EQ(r.head(), base);
    EXPECT_EQ(r.read("f"), "2\n");
    (void)toasts_take();
    reset_to(second, "--hard", expect_nothing());
    settle();
    std::vector<Toast_Note> t = toasts_take();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].text, "Reset (hard)");
    EXPECT_EQ(r.head(), second);

    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Reset, .target = base, .arg = "--patch"}), "Error: unknown reset mode --patch");
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Reset, .target = base, .arg = "-q"}), "Error: unknown reset mode -q");
    EXPECT_EQ(r.head(), second);
}

// ---- outcomes --------------------------------------------------------------------

TEST_F(Ops_Test, AFailedWriteShowsGitsFirstErrorLineAndRunsNoContinuation) {
    settle();
    Status_Snapshot* before = tab.snapshot;
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = Op_Kind::Switch, .target = "no-such", .success = "Switched", .then = _record_then}),
              "Error: fatal: invalid reference: no-such");
    EXPECT_EQ(g_then.calls, 0);
    EXPECT_NE(tab.snapshot, before);  // the refresh still followed

    // A kind this build does not know does nothing; without an error text
    // the toast says so generically.
    EXPECT_EQ(run1({.expect = expect_nothing(), .kind = static_cast<Op_Kind>(200), .then = _record_then}), "Error: operation failed");
    EXPECT_EQ(g_then.calls, 0);
}

// A write whose hook hangs after git did the work (a merge or a switch moved
// HEAD, then its post-merge or post-checkout hook waits) is done when Stop
// ends the hook: it says so, and the branch shown follows HEAD. One stopped
// in a hook before the work stays "stopped". The hook ignores SIGTERM.
TEST_F(Ops_Test, AStopAfterTheWriteWasDoneSaysSo) {
    r.git("branch ahead");
    r.git("switch -q ahead");
    const std::string ahead = r.commit_file("g", "g\n", "ahead");
    r.git("switch -q -c apart " + base);
    const std::string apart = r.commit_file("h", "h\n", "apart");
    r.git("switch -q main");
    struct Case {
        const char* what;
        const char* hook;
        Op op;
        const char* toast;
        std::string start;   // main's commit before
        const char* branch;  // where HEAD is after
        std::string head;
    } cases[] = {
        {"a fast-forward merge", "post-merge",
         {.expect = expect_nothing(), .kind = Op_Kind::Merge, .target = "refs/heads/ahead", .success = "Merged ahead"},
         "Info: Merged ahead; its hook was stopped", base, "main", ahead},
        {"a switch", "post-checkout",
         {.expect = expect_nothing(), .kind = Op_Kind::Switch, .target = "apart", .success = "Switched to apart"},
         "Info: Switched to apart; its hook was stopped", base, "apart", apart},
        {"a merge held before its commit", "pre-merge-commit",
         {.expect = expect_nothing(), .kind = Op_Kind::Merge, .target = "refs/heads/apart", .success = "Merged apart"},
         "Info: Merge stopped before its commit: merging apart is in progress, to continue or abort", ahead, "main",
         ahead},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(r.join(".git/hooks"));
        std::filesystem::create_directories(r.join(".git/hooks"));
        r.git_try("merge --abort");
        r.git("switch -q -f main");
        r.git("reset -q --hard " + c.start);
        refresh_request(app);
        settle();
        ASSERT_TRUE(tab.snapshot);
        ASSERT_EQ(tab.snapshot->head, "main");
        testkit::Fifo_Gate gate(r.join(".git/hook-gate"));
        const std::string marker = r.join(".git/hook-ran");
        std::filesystem::remove(marker);
        write_file(r.join(std::string(".git/hooks/") + c.hook),
                   "#!/bin/sh\ntrap '' TERM\ntouch " + shq(marker) + "\nread x < " + shq(gate.path()) + "\n");
        testkit::sh_ok(std::string("chmod +x .git/hooks/") + c.hook, r.path());
        (void)toasts_take();
        const i64 serial = run_op(c.op);
        ASSERT_TRUE(pump_until([&] { return testkit::file_exists(marker); }));
        op_stop(serial);
        settle();
        std::string said;
        for (const Toast_Note& n : toasts_take())
            said += (n.kind == Toast_Kind::Info ? "Info: " : n.kind == Toast_Kind::Error ? "Error: " : "Success: ") +
                    n.text;
        EXPECT_EQ(said, c.toast);
        EXPECT_EQ(r.head(), c.head);
        EXPECT_EQ(branch(), c.branch);
        EXPECT_EQ(tab.snapshot->head, c.branch) << "the branch shown follows HEAD";
    }
}

// ---- a write stopped in a hook -------------------------------------------------

// A hook that holds git the first time it runs (`when`, a shell test on the
// hook's arguments and, for reference-transaction, each line's $o $n $r),
// noting it in `marker`; later runs pass at once, so a terminal's git or a
// refresh is never held. With `traps`, it ignores SIGTERM and only the kill
// after the grace ends it.
std::string held_hook(const std::string& marker, const std::string& when, bool traps) {
    std::string text = "#!/bin/sh\n";
    if (traps) text += "trap '' TERM\n";
    text += "[ -e " + shq(marker) + " ] && exit 0\n";
    if (!when.empty())
        text += "hold=\nwhile read o n r; do if " + when + "; then hold=1; fi; done\n[ -n \"$hold\" ] || exit 0\n";
    return text + "touch " + shq(marker) + "\nexec sleep 600\n";
}

// What git holds after a row, in one line: HEAD's branch, its commit's
// subject and parent count, the operation in progress, what is staged,
// the stash list, and the banner the refreshed tab shows.
// Every write kind stopped in a hook before or after its write, some with
// a terminal moving HEAD or the ref meanwhile: what the program says is
// what git did (told by what only this run could leave, never by HEAD
// having moved), what git left half-way is finished or put back, and what
// the tab offers next follows from it.
TEST_F(Ops_Test, AStoppedWriteSaysWhatGitDid) {
    constexpr std::string_view kZero = "0000000000000000000000000000000000000000";
    const std::string ref_committed = "[ \"$1\" = committed ] && [ \"$r\" = ";
    struct Row {
        const char* what;
        const char* hook;
        std::string when;  // for held_hook
        bool traps;
        Op op;
        const char* setup;     // shell run first (the work tree, a stash)
        const char* terminal;  // git arguments run while the hook holds git
        std::string said;
        std::string after;  // Held_State
    } rows[] = {
        {"a commit held before it, the branch renamed meanwhile", "pre-commit", "", true,
         {.expect = expect_nothing(), .kind = Op_Kind::Commit, .data = "typed\n", .success = "Committed"},
         "echo typed > f && git add f", "branch -m main renamed", "Info: Commit stopped",
         "renamed | main, 1 | - | staged f | 0 | clean | then 0"},
        {"a commit held before it, HEAD reset meanwhile", "pre-commit", "", false,
         {.expect = expect_nothing(), .kind = Op_Kind::Commit, .data = "typed\n", .success = "Committed"},
         "echo typed > f && git add f", "reset -q --soft HEAD~1", "Info: Commit stopped",
         "main | base, 0 | - | staged f h | 0 | clean | then 0"},
        {"a commit held before it, a branch switched to meanwhile", "pre-commit", "", false,
         {.expect = expect_nothing(), .kind = Op_Kind::Commit, .data = "typed\n", .success = "Committed"},
         "echo typed > f && git add f", "switch -q -c side", "Info: Commit stopped",
         "side | main, 1 | - | staged f | 0 | clean | then 0"},
        {"a commit held before it, committed in a terminal meanwhile", "pre-commit", "", false,
         {.expect = expect_nothing(), .kind = Op_Kind::Commit, .data = "typed\n", .success = "Committed"},
         "echo typed > f && git add f", "commit -q --no-verify -m terminal", "Info: Commit stopped",
         "main | terminal, 1 | - | staged - | 0 | clean | then 0"},
        {"a commit held after it", "post-commit", "", true,
         {.expect = expect_nothing(), .kind = Op_Kind::Commit, .data = "typed\n", .success = "Committed"},
         "echo typed > f && git add f", "", "Info: Committed; its hook was stopped",
         "main | typed, 1 | - | staged - | 0 | clean | then 1"},
        {"a commit held after it, without reflogs", "post-commit", "", false,
         {.expect = expect_nothing(), .kind = Op_Kind::Commit, .data = "typed\n", .success = "Committed"},
         "git config core.logAllRefUpdates false && rm -r .git/logs && echo typed > f && git add f", "",
         "Info: Committed; its hook was stopped", "main | typed, 1 | - | staged - | 0 | clean | then 1"},
        {"a commit held before it, committed in a terminal, without reflogs", "pre-commit", "", false,
         {.expect = expect_nothing(), .kind = Op_Kind::Commit, .data = "typed\n", .success = "Committed"},
         "git config core.logAllRefUpdates false && rm -r .git/logs && echo typed > f && git add f",
         "commit -q --no-verify -m terminal", "Info: Commit stopped",
         "main | terminal, 1 | - | staged - | 0 | clean | then 0"},
        {"a merge held before its commit", "pre-merge-commit", "", false,
         {.expect = expect_nothing(), .kind = Op_Kind::Merge, .target = "refs/heads/feat", .success = "Merged feat"},
         "", "", "Info: Merge stopped before its commit: merging feat is in progress, to continue or abort",
         "main | main, 1 | merge | staged g | 0 | merge | then 0"},
        {"a merge held before its commit, the branch renamed meanwhile", "pre-merge-commit", "", true,
         {.expect = expect_nothing(), .kind = Op_Kind::Merge, .target = "refs/heads/feat", .success = "Merged feat"},
         "", "branch -m main renamed",
         "Info: Merge stopped before its commit: merging feat is in progress, to continue or abort",
         "renamed | main, 1 | merge | staged g | 0 | merge | then 0"},
        {"a merge held before its commit, HEAD reset meanwhile", "pre-merge-commit", "", false,
         {.expect = expect_nothing(), .kind = Op_Kind::Merge, .target = "refs/heads/feat", .success = "Merged feat"},
         "", "reset -q --soft HEAD~1", "Info: Merge stopped before its commit: the merged files of feat stay staged",
         "main | base, 0 | - | staged g h | 0 | clean | then 0"},
        {"a merge held before its commit, committed in a terminal meanwhile", "pre-merge-commit", "", false,
         {.expect = expect_nothing(), .kind = Op_Kind::Merge, .target = "refs/heads/feat", .success = "Merged feat"},
         "", "commit -q --no-verify -m terminal", "Info: Merge stopped",
         "main | terminal, 1 | - | staged - | 0 | clean | then 0"},
        {"a merge held after its commit", "post-merge", "", true,
         {.expect = expect_nothing(), .kind = Op_Kind::Merge, .target = "refs/heads/feat", .success = "Merged feat"},
         "", "", "Info: Merged feat; its hook was stopped",
         "main | Merge branch 'feat', 2 | - | staged - | 0 | clean | then 1"},
        {"a fast-forward held after it, a branch switched to meanwhile", "post-merge", "", false,
         {.expect = expect_nothing(), .kind = Op_Kind::Merge, .target = "refs/heads/ahead", .success = "Merged ahead"},
         "", "switch -q -c side", "Info: Merged ahead; its hook was stopped",
         "side | ahead, 1 | - | staged - | 0 | clean | then 1"},
        {"a cherry-pick held after its commit", "post-commit", "", false,
         {.expect = expect_nothing(), .kind = Op_Kind::Cherry_Pick, .target = "refs/heads/feat", .success = "Picked feat"},
         "", "", "Info: Picked feat; its hook was stopped", "main | feat, 1 | - | staged - | 0 | clean | then 1"},
        {"a switch held after it, switched back in a terminal", "post-checkout", "", true,
         {.expect = expect_nothing(), .kind = Op_Kind::Switch, .target = "feat", .success = "Switched to feat"},
         "", "switch -q main", "Info: Switched to feat; its hook was stopped",
         "main | main, 1 | - | staged - | 0 | clean | then 1"},
        {"a rebase held after it", "post-rewrite", "", false,
         {.expect = expect_nothing(), .kind = Op_Kind::Rebase, .target = "refs/heads/main", .arg = "feat", .success = "Rebased"},
         "", "", "Info: Rebased; its hook was stopped", "feat | feat, 1 | - | staged - | 0 | clean | then 1"},
        {"a reset held before it moves HEAD", "reference-transaction", "[ \"$1\" = prepared ] && [ \"$r\" = HEAD ]", false,
         {.expect = expect_nothing(), .kind = Op_Kind::Reset, .target = "refs/heads/feat", .arg = "--hard", .success = "Reset"},
         "", "", "Info: Reset stopped before moving HEAD: the index and files already match FEAT; HEAD is still at MAIN",
         "main | main, 1 | - | staged g h | 0 | clean | then 0"},
        {"the current branch's rename held between its steps", "reference-transaction",
         ref_committed + "refs/heads/main ] && [ \"$n\" = " + std::string(kZero) + " ]", true,
         {.expect = expect_nothing(), .kind = Op_Kind::Rename_Branch, .target = "main", .arg = "renamed", .success = "Renamed"},
         "", "", "Info: Rename branch stopped between its steps: main was put back at MAIN",
         "main | main, 1 | - | staged - | 0 | clean | then 0"},
        {"another branch's rename held between its steps", "reference-transaction",
         ref_committed + "refs/heads/feat ] && [ \"$n\" = " + std::string(kZero) + " ]", false,
         {.expect = expect_nothing(), .kind = Op_Kind::Rename_Branch, .target = "feat", .arg = "topic", .success = "Renamed"},
         "", "", "Info: Rename branch stopped between its steps: feat was put back at FEAT",
         "main | main, 1 | - | staged - | 0 | clean | then 0"},
        {"a branch made, held after it", "reference-transaction", ref_committed + "refs/heads/made ]", false,
         {.expect = expect_nothing(), .kind = Op_Kind::Create_Branch, .target = "made", .success = "Created made"},
         "", "", "Info: Created made; its hook was stopped", "main | main, 1 | - | staged - | 0 | clean | then 1"},
        {"a tag made, held after it", "reference-transaction", ref_committed + "refs/tags/v1 ]", true,
         {.expect = expect_nothing(), .kind = Op_Kind::Create_Tag, .target = "v1", .arg = "HEAD", .success = "Tagged v1"},
         "", "", "Info: Tagged v1; its hook was stopped", "main | main, 1 | - | staged - | 0 | clean | then 1"},
        {"a stash held once it is saved", "reference-transaction", ref_committed + "refs/stash ]", false,
         {.expect = expect_nothing(), .kind = Op_Kind::Stash_Push, .success = "Stashed"}, "echo changed > f", "",
         "Info: Stash stopped: the changes were saved in the stash list and are still in the work tree",
         "main | main, 1 | - | staged - | 1 | clean | then 0"},
        {"a stash pop held once the stash is dropped", "reference-transaction",
         ref_committed + "refs/stash ] && [ \"$n\" = " + std::string(kZero) + " ]", false,
         {.expect = expect_nothing(), .kind = Op_Kind::Stash_Apply, .flag = true, .success = "Popped"},
         "echo changed > f && git stash -q", "", "Info: Popped; its hook was stopped",
         "main | main, 1 | - | staged - | 0 | clean | then 1"},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        Git_Repo g;
        g.commit_file("f", "base\n", "base");
        g.git("branch feat");
        g.commit_file("h", "h\n", "main");
        g.git("branch ahead");
        g.git("switch -q ahead");
        g.commit_file("i", "i\n", "ahead");
        g.git("switch -q feat");
        g.commit_file("g", "g\n", "feat");
        g.git("switch -q main");
        if (*row.setup) testkit::sh_ok(row.setup, g.path());
        const std::string main_id = _trim(g.git("rev-parse main")), feat_id = _trim(g.git("rev-parse feat"));
        open_tab(g);
        refresh_request(app);
        settle();
        g_then = {};
        Op op = row.op;
        op.then = _record_then;
        if (op.kind == Op_Kind::Stash_Apply) {
            Parsed_Oid id = parse_oid(_trim(g.git("rev-parse stash@{0}")));
            op.expect = expect_stash(0, id.id);
        }
        const std::string marker = g.join(".git/hook-held");
        write_file(g.join(std::string(".git/hooks/") + row.hook), held_hook(marker, row.when, row.traps));
        testkit::sh_ok(std::string("chmod +x .git/hooks/") + row.hook, g.path());
        (void)toasts_take();
        const i64 serial = run_op(op);
        ASSERT_TRUE(pump_until([&] { return testkit::file_exists(marker); }));
        if (*row.terminal) g.git(row.terminal);
        op_stop(serial);
        settle();
        refresh_request(app);
        settle();
        std::string said;
        for (const Toast_Note& n : toasts_take())
            said += (said.empty() ? "" : " | ") +
                    std::string(n.kind == Toast_Kind::Info ? "Info: " : n.kind == Toast_Kind::Error ? "Error: " : "Success: ") +
                    n.text;
        auto ids = [&](std::string text) {
            for (auto [name, id] : {std::pair{"MAIN", main_id}, std::pair{"FEAT", feat_id}})
                if (usize at = text.find(name); at != std::string::npos) text.replace(at, 4, id.substr(0, 7));
            return text;
        };
        EXPECT_EQ(said, ids(row.said));
        const std::string branch_now = _trim(g.git_try("symbolic-ref -q --short HEAD").out);
        const std::string parents = _trim(g.git("log -1 --format=%P"));
        const int parent_count = parents.empty() ? 0 : int(std::count(parents.begin(), parents.end(), ' ')) + 1;
        std::string staged = _trim(g.git("diff --cached --name-only"));
        std::replace(staged.begin(), staged.end(), '\n', ' ');
        const bool merging = testkit::file_exists(g.join(".git/MERGE_HEAD"));
        const bool picking = testkit::file_exists(g.join(".git/CHERRY_PICK_HEAD"));
        const bool rebasing = testkit::file_exists(g.join(".git/rebase-merge"));
        const Repo_State banner = tab.snapshot ? tab.snapshot->repo_state : Repo_State::Clean;
        const std::string stashes = g.git("stash list");
        const std::string now = format(
            "%s | %s, %d | %s | staged %s | %d | %s | then %d", branch_now.empty() ? "detached" : branch_now,
            _trim(g.git("log -1 --format=%s")), parent_count,
            merging ? "merge" : picking ? "cherry-pick" : rebasing ? "rebase" : "-", staged.empty() ? "-" : staged,
            int(std::count(stashes.begin(), stashes.end(), '\n')),
            banner == Repo_State::Merging ? "merge" : banner == Repo_State::Clean ? "clean" : "other", g_then.calls);
        EXPECT_EQ(now, row.after);
        if (op.kind == Op_Kind::Switch)
            EXPECT_EQ(_trim(g.git("rev-parse --abbrev-ref @{-2}")), "main") << "git's own words, which @{-n} reads";
        if (op.kind == Op_Kind::Rename_Branch) {
            EXPECT_EQ(_trim(g.git("rev-parse " + std::string(op.target))), op.target == "main" ? main_id : feat_id);
            EXPECT_FALSE(g.git_try("rev-parse -q --verify refs/heads/" + std::string(op.arg)).code == 0);
            EXPECT_NE(_trim(g.git("log -g --format=%gs " + std::string(op.target))), "")
                << "its log is back too";
        }
    }
}

// What git leaves when a terminal's merge or cherry-pick is ended in the
// hook after its commit (its record of the operation, though the commit is
// made): the banner's Continue commits nothing more and its Abort undoes
// nothing, and each says what was so.
TEST_F(Ops_Test, ContinueAndAbortOfAStepGitCommittedAlready) {
    struct Row {
        const char* what;
        const char* command;  // the terminal's, ended in its hook
        const char* hook;
        Op_Kind kind;
        Repo_State state;
        const char* said;
    } rows[] = {
        {"merge, continued", "merge -q --no-edit feat", "post-merge", Op_Kind::Merge_Continue, Repo_State::Merging,
         "Success: The merge was committed already, and is finished now"},
        {"merge, aborted", "merge -q --no-edit feat", "post-merge", Op_Kind::Merge_Abort, Repo_State::Merging,
         "Success: Not aborted: the merge was committed already, and is finished now"},
        {"cherry-pick, continued", "cherry-pick feat", "post-commit", Op_Kind::Cherry_Pick_Continue,
         Repo_State::Cherry_Picking, "Success: The cherry-pick was committed already, and is finished now"},
        {"cherry-pick, aborted", "cherry-pick feat", "post-commit", Op_Kind::Cherry_Pick_Abort,
         Repo_State::Cherry_Picking, "Success: Not aborted: the cherry-pick was committed already, and is finished now"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Git_Repo g;
        g.commit_file("f", "base\n", "base");
        g.git("branch feat");
        g.commit_file("h", "h\n", "main");
        g.git("switch -q feat");
        g.commit_file("g", "g\n", "feat");
        g.git("switch -q main");
        const std::string marker = g.join(".git/hook-held");
        write_file(g.join(std::string(".git/hooks/") + row.hook), held_hook(marker, "", false));
        testkit::sh_ok(std::string("chmod +x .git/hooks/") + row.hook, g.path());
        testkit::sh_ok(std::string("setsid git ") + row.command + " >/dev/null 2>&1 & echo $! > .git/held.pid", g.path());
        ASSERT_TRUE(pump_until([&] { return testkit::file_exists(marker); }));
        const int held = std::stoi(testkit::read_file(g.join(".git/held.pid")));
        testkit::sh_ok("kill -TERM -" + std::to_string(held), g.path());
        ASSERT_TRUE(pump_until([&] { return !testkit::group_alive(held); }));
        const std::string made = _trim(g.git("rev-parse HEAD"));
        open_tab(g);
        refresh_request(app);
        settle();
        ASSERT_EQ(tab.snapshot->repo_state, row.state) << "shown in progress, as git's record says";
        Seen shown;
        seen_op(shown, *tab.snapshot);
        std::pmr::monotonic_buffer_resource mem(1024);
        EXPECT_EQ(run1({.expect = seen_expect(shown, false, &mem), .kind = row.kind,
                        .success = row.kind == Op_Kind::Merge_Abort || row.kind == Op_Kind::Cherry_Pick_Abort
                                       ? "Aborted"
                                       : "Continued"}),
                  row.said);
        EXPECT_EQ(_trim(g.git("rev-parse HEAD")), made) << "nothing committed on top, nothing undone";
        EXPECT_EQ(tab.snapshot->repo_state, Repo_State::Clean);
        EXPECT_FALSE(testkit::file_exists(g.join(".git/MERGE_HEAD")));
        EXPECT_FALSE(testkit::file_exists(g.join(".git/CHERRY_PICK_HEAD")));
    }
}

TEST_F(Ops_Test, ACompletionForAReopenedTabDoesNothing) {
    settle();
    Status_Snapshot* before = tab.snapshot;
    (void)toasts_take();
    run_op({.expect = expect_nothing(), .kind = Op_Kind::Create_Branch, .target = "made", .success = "Created", .then = _record_then});
    ++tab.generation;  // the tab opened its repository anew meanwhile
    settle();
    EXPECT_TRUE(toasts_take().empty());
    EXPECT_EQ(g_then.calls, 0);
    EXPECT_EQ(tab.snapshot, before);
    EXPECT_TRUE(git_ok("rev-parse -q --verify refs/heads/made"));  // the work itself ran
}

TEST_F(Ops_Test, BackToBackWritesRunOneAtATimeInOrder) {
    // A hook that takes its time and logs its start and end: overlapping
    // commits would interleave the lines.
    std::string log = r.join(".git/hook.log");
    write_file(r.join(".git/hooks/pre-commit"),
               "#!/bin/sh\necho start >> " + shq(log) + "\nsleep 0.3\necho end >> " + shq(log) + "\n");
    ASSERT_EQ(chmod(r.join(".git/hooks/pre-commit").c_str(), 0755), 0);
    r.write("a.txt", "a\n");
    r.write("b.txt", "b\n");

    (void)toasts_take();
    run_op({.expect = expect_nothing(), .kind = Op_Kind::Stage, .paths = std::vector<std::string_view>{"a.txt"}});
    run_op({.expect = expect_nothing(), .kind = Op_Kind::Commit, .data = "one", .success = "one"});
    run_op({.expect = expect_nothing(), .kind = Op_Kind::Stage, .paths = std::vector<std::string_view>{"b.txt"}});
    run_op({.expect = expect_nothing(), .kind = Op_Kind::Commit, .data = "two", .success = "two"});
    EXPECT_EQ(pending_writes(), 4);
    settle();

    EXPECT_EQ(read_file(log), "start\nend\nstart\nend\n");
    EXPECT_EQ(git("log --format=%s"), "two\none\nbase");
    EXPECT_EQ(git("show --format= --name-only HEAD~1"), "a.txt");
    EXPECT_EQ(git("show --format= --name-only HEAD"), "b.txt");
    std::vector<Toast_Note> t = toasts_take();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].text, "one");
    EXPECT_EQ(t[1].text, "two");
}

// Names starting with "-" reach git as names, never as options: each of
// these fails and leaves refs, HEAD, index, work tree and config as they were.
TEST_F(Ops_Test, NamesStartingWithADashNeverBecomeOptions) {
    r.git("branch other");
    r.git("tag t1");
    r.git("remote add origin /nonexistent");
    make_side_conflict();
    r.git_try("merge side");  // a merge in progress, which "--abort" would end
    auto state = [&] {
        return r.git("for-each-ref") + r.git("rev-parse HEAD") + r.git("status --porcelain=v2") +
               r.git("config --local --list") + r.read("f");
    };
    std::string before = state();

    struct Case {
        Op op;
        std::string error;
    };
    const Case cases[] = {
        {{.expect = expect_nothing(), .kind = Op_Kind::Switch, .target = "-f"}, "fatal: invalid reference: -f"},
        {{.expect = expect_nothing(), .kind = Op_Kind::Switch_Detach, .target = "--orphan"}, "fatal: invalid reference: --orphan"},
        {{.expect = expect_nothing(), .kind = Op_Kind::Merge, .target = "--abort"}, ""},
        {{.expect = expect_nothing(), .kind = Op_Kind::Create_Branch, .target = "-D"}, "fatal: '-D' is not a valid branch name"},
        {{.expect = expect_nothing(), .kind = Op_Kind::Create_Branch, .target = "--orphan", .flag = true}, ""},
        {{.expect = expect_nothing(), .kind = Op_Kind::Create_Branch, .target = "x", .arg = "--orphan"}, ""},
        {{.expect = expect_nothing(), .kind = Op_Kind::Delete_Branch, .target = "--all", .flag = true}, "error: branch '--all' not found."},
        {{.expect = expect_nothing(), .kind = Op_Kind::Rename_Branch, .target = "-M", .arg = "other"}, ""},
        {{.expect = expect_nothing(), .kind = Op_Kind::Create_Tag, .target = "-d", .arg = "HEAD"}, "fatal: '-d' is not a valid tag name."},
        {{.expect = expect_nothing(), .kind = Op_Kind::Create_Tag, .target = "-f", .arg = "t1", .message = "m"}, ""},
        {{.expect = expect_nothing(), .kind = Op_Kind::Delete_Tag, .target = "-l"}, "error: tag '-l' not found."},
        {{.expect = expect_nothing(), .kind = Op_Kind::Cherry_Pick, .target = "--abort"}, "--abort is not a valid revision"},
        {{.expect = expect_nothing(), .kind = Op_Kind::Revert, .target = "--quit"}, "--quit is not a valid revision"},
        {{.expect = expect_nothing(), .kind = Op_Kind::Reset, .target = "--hard", .arg = "--soft"}, "--hard is not a valid revision"},
        {{.expect = expect_nothing(), .kind = Op_Kind::Rebase, .target = "--root"}, ""},
        {{.expect = expect_nothing(), .kind = Op_Kind::Remote_Remove, .target = "-v"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<Toast_Note> t = run(c.op);
        ASSERT_EQ(t.size(), 1u) << to_text(c.op.kind) << " " << c.op.target;
        EXPECT_EQ(t[0].kind, Toast_Kind::Error) << to_text(c.op.kind) << " " << c.op.target << ": " << t[0].text;
        if (!c.error.empty()) {
            EXPECT_EQ(t[0].text, c.error);
        }
        EXPECT_EQ(state(), before) << to_text(c.op.kind) << " " << c.op.target;
    }
}

}  // namespace
}  // namespace brenvik
