// Remote operations against real git: a bare repository on local disk is the
// remote, a second clone moves it behind the tab's back, and the UI thread is
// this test thread, which runs the posted callbacks (the shared harness).
// Hooks and filters that wait for a file the test writes hold git where it
// matters: in its merge step, holding a remote's ref lock, or working
// silently past the stall limit.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/repo/history.h"
#include "app/repo/jobs.h"
#include "app/repo/ops.h"
#include "app/repo/refresh.h"
#include "app/repo/remote.h"
#include "app/dialogs/dialog.h"
#include "app/repo/snapshot.h"
#include "app/repo/watch.h"
#include "app/tab.h"
#include "app/toast.h"
#include "editor/core/elog/log.h"
#include "git/cmd.h"
#include "harness.h"
#include "stuck.h"
#include "testkit.h"

namespace brenvik {
namespace {

using testkit::Git_Repo;
using testkit::Repo_Options;
using testkit::shq;
using testkit::Silent_Server;

using harness::pump_until;

// Each toast as "ok: text" or "error: text", one a line.
std::string toasts_text(const std::vector<Toast_Note>& notes) {
    std::string all;
    for (const Toast_Note& n : notes)
        all += (n.kind == Toast_Kind::Error ? "error: " : n.kind == Toast_Kind::Success ? "ok: " : "info: ") + n.text +
               "\n";
    return all;
}

struct Seen {
    std::string phase;
    i64 percent = -1;
};

class Remote_Test : public harness::Ui_Thread {
protected:
    void SetUp() override {
        Ui_Thread::SetUp();
        dialog_close();
    }

    void TearDown() override {
        for (Tab* t : app.tabs) remote_close(t->remote);
        Ui_Thread::TearDown();
        EXPECT_EQ(_remote_msgs_live(), 0);
    }

    Tab* open_tab(const std::string& path) {
        Tab* tab = Ui_Thread::open_tab(path);
        refresh(tab);
        return tab;
    }

    // What closing a tab does as far as remote operations are concerned.
    void close_tab(Tab* tab) {
        remote_close(tab->remote);
        detach_tab(tab);
    }
    // Takes the tab out of the application without ending its operation.
    void detach_tab(Tab* tab) { Ui_Thread::close_tab(tab); }

    void refresh(Tab* tab) {
        app.tab = tab;
        refresh_request(app);
        ASSERT_TRUE(pump_until([&] { return !tab->refresh_in_flight && tab->snapshot; }));
    }

    // Waits for the running operation to end and the refresh it asks for;
    // returns the toasts it showed and records the progress seen meanwhile.
    std::vector<Toast_Note> finish(Tab* tab, std::vector<Seen>* seen = nullptr) {
        EXPECT_TRUE(pump_until([&] { return !tab->remote.running && !tab->refresh_in_flight; },
                               [&] {
                                   if (seen && !tab->remote.phase.empty() &&
                                       (seen->empty() || seen->back().phase != tab->remote.phase ||
                                        seen->back().percent != tab->remote.percent))
                                       seen->push_back({tab->remote.phase, tab->remote.percent});
                               }));
        app.tab = tab;
        return toasts_take();
    }
    // The same, as toasts_text gives them.
    std::string outcome(Tab* tab, std::vector<Seen>* seen = nullptr) { return toasts_text(finish(tab, seen)); }
};

// A bare remote with one commit on main, the tab's clone and a second clone
// ("other") that can move the remote.
struct Remotes {
    Git_Repo origin{Repo_Options{.bare = true}};
    Git_Repo local;
    Git_Repo other;

    explicit Remotes(const std::string& url_prefix = "") {
        local.commit_file("a.txt", "one\n", "one");
        local.git("remote add origin " + shq(url_prefix + origin.path()));
        local.git("push -q -u origin main");
        other.git("remote add origin " + shq(origin.path()));
        other.git("fetch -q origin");
        other.git("reset -q --hard origin/main");
    }
    std::string remote_head(const std::string& ref = "refs/heads/main") const {
        std::string id = origin.git_try("rev-parse --verify -q " + ref).out;
        if (!id.empty() && id.back() == '\n') id.pop_back();
        return id;
    }
};

// Several files of random text, so git has objects to count and send.
void add_bulk(const Git_Repo& repo, int files) {
    testkit::sh_ok("i=0; while [ $i -lt " + std::to_string(files) +
                       " ]; do head -c 30000 /dev/urandom | base64 > bulk$i.txt; i=$((i+1)); done",
                   repo.path());
    repo.commit("bulk");
}

// ---- texts and lookups ----------------------------------------------------

TEST(Remote_Texts, ErrorsFromLogs) {
    struct Case {
        const char* log;
        std::string push, remote;
    };
    const std::string ahead =
        "Not pushed: the remote has commits you don't have. Pull first, or tick Force with lease.";
    const std::string stale =
        "Not pushed: the branch changed on the server since the last fetch. Fetch, review and try again.";
    const std::string nff = "!\trefs/heads/main:refs/heads/main\t[rejected] (non-fast-forward)";
    const std::string lease = "!\trefs/heads/main:refs/heads/main\t[rejected] (stale info)";
    const std::string hook = "!\trefs/heads/x:refs/heads/x\t[remote rejected] (hook declined)";
    const std::string nff_log = "To x\n" + nff + "\nDone\n";
    const std::string lease_log = lease + "\n";
    const std::string hook_log = hook + "\n";
    const Case cases[] = {
        {nff_log.c_str(), ahead, nff},
        {"!\trefs/heads/main:refs/heads/main\t[rejected] (fetch first)\r\nerror: failed\r\n", ahead, "error: failed"},
        {lease_log.c_str(), stale, lease},
        {hook_log.c_str(), "Not pushed: [remote rejected] (hook declined)", hook},
        {"!  no tab at all  \n", "Not pushed: !  no tab at all", "!  no tab at all"},
        {"error: a\nfatal: b\n", "fatal: b", "fatal: b"},
        {"Counting: 5%\rfatal: x\rReceiving objects: 9%\r", "fatal: x", "fatal: x"},
        {"", "remote operation failed", "remote operation failed"},
        {"hint: try again\nsomething else\n", "remote operation failed", "remote operation failed"},
        {"fatal: 'x' does not appear to be a git repository\nfatal: Could not read from remote repository.\n\n"
         "Please make sure you have the correct access rights\n",
         "fatal: 'x' does not appear to be a git repository", "fatal: 'x' does not appear to be a git repository"},
        {"fatal: Could not read from remote repository.\n", "fatal: Could not read from remote repository.",
         "fatal: Could not read from remote repository."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        EXPECT_EQ(push_error(c.log), c.push);
        EXPECT_EQ(remote_error(c.log), c.remote);
    }
    EXPECT_EQ(delete_error("!\t:refs/heads/f\t[rejected] (stale info)\n", "origin/f"),
              "origin/f changed on the server or is already gone. Fetch and try again.");
    EXPECT_EQ(delete_error("!\t:refs/heads/f\t[remote rejected] (nope)\n", "origin/f"),
              "Could not delete origin/f: [remote rejected] (nope)");
    EXPECT_EQ(delete_error("fatal: gone\n", "origin/f"), "Could not delete origin/f: fatal: gone");
    EXPECT_EQ(push_tag_error("!\trefs/tags/v1:refs/tags/v1\t[rejected] (already exists)\n", "v1"),
              "Tag v1 is already on the remote and differs from yours.");
    EXPECT_EQ(push_tag_error("", "v1"), "Could not push tag v1: remote operation failed");
    // A fetch of one remote, or one git said no more of, is named as it can be.
    EXPECT_EQ(fetch_error("fatal: gone\n"), "fatal: gone");
    EXPECT_EQ(fetch_error("Fetching a\nerror: could not fetch a\n"), "Could not fetch a");
    EXPECT_EQ(fetch_error("Fetching a\rfatal: 'x' is no repository\n\rcould not fetch 'a' (exit code: 128)\n"),
              "Could not fetch a: 'x' is no repository");
}

TEST(Remote_Texts, LogKeepsTheLatestOutput) {
    std::string log;
    std::string chunk(1000, 'a');
    for (int i = 0; i < 60; ++i) {
        chunk.back() = char('A' + i % 26);
        remote_log_append(log, chunk);
        ASSERT_LE(log.size(), kRemoteLogCap + chunk.size());
    }
    EXPECT_GT(log.size(), kRemoteLogCap - kRemoteLogDrop);
    EXPECT_EQ(log.back(), char('A' + 59 % 26));
}

// A snapshot by hand: remotes whose names nest, a symbolic remote HEAD, and
// branches with every kind of upstream.
struct Lookup_Snapshot {
    Status_Snapshot s;
    Object_Id id_of(int n) {
        Object_Id id;
        id.bytes[0] = u8(n);
        return id;
    }
    Lookup_Snapshot() {
        s.ok = true;
        s.remotes.push_back({"up", "", ""});
        s.remotes.push_back({"origin", "", ""});
        s.remotes.push_back({"origin/mirror", "", ""});
        auto ref = [&](Ref_Kind kind, std::string_view short_name, int id, std::string_view upstream = {},
                       bool gone = false, std::string_view symref = {}) {
            Ref_Entry r;
            r.kind = kind;
            r.short_name = short_name;
            r.id = id_of(id);
            r.upstream = upstream;
            r.gone = gone;
            r.symref = symref;
            s.refs.push_back(r);
        };
        ref(Ref_Kind::Remote, "origin/HEAD", 9, {}, false, "refs/remotes/origin/main");
        ref(Ref_Kind::Remote, "origin/main", 1);
        ref(Ref_Kind::Remote, "origin/mirror/main", 2);
        ref(Ref_Kind::Remote, "up/feature", 3);
        ref(Ref_Kind::Remote, "origin/topic", 4);
        ref(Ref_Kind::Branch, "main", 5, "refs/remotes/origin/main");
        ref(Ref_Kind::Branch, "feature", 6, "refs/remotes/up/feature");
        ref(Ref_Kind::Branch, "renamed", 7, "refs/remotes/origin/main");
        ref(Ref_Kind::Branch, "topic", 8);
        ref(Ref_Kind::Branch, "lost", 8, "refs/remotes/origin/lost", true);
        ref(Ref_Kind::Branch, "local", 8, "refs/heads/main");
    }
};

TEST(Remote_Lookups, ChooseRemotesAndUpstreams) {
    Lookup_Snapshot fx;
    const Status_Snapshot& s = fx.s;
    std::pmr::monotonic_buffer_resource mem(1024);
    EXPECT_EQ(default_remote(s), "origin");
    EXPECT_EQ(remote_of_ref(s, "origin/main"), "origin");
    EXPECT_EQ(remote_of_ref(s, "origin/mirror/main"), "origin/mirror");
    EXPECT_EQ(remote_of_ref(s, "origin/"), "");
    EXPECT_EQ(remote_of_ref(s, "upstream/x"), "");

    Remote_Branch_Found head = remote_branch_find(s, "origin/HEAD", &mem);
    EXPECT_FALSE(head.found);
    Remote_Branch_Found mirror = remote_branch_find(s, "origin/mirror/main", &mem);
    ASSERT_TRUE(mirror.found);
    EXPECT_EQ(mirror.branch.remote, "origin/mirror");
    EXPECT_EQ(mirror.branch.branch, "main");
    EXPECT_EQ(mirror.branch.id, "02" + std::string(38, '0'));

    struct Case {
        const char* branch;
        bool found;
        const char* remote;
        const char* remote_branch;
    };
    const Case cases[] = {
        {"main", true, "origin", "main"},      // its upstream
        {"feature", true, "up", "feature"},    // an upstream on another remote
        {"renamed", false, "", ""},            // upstream of another name
        {"topic", true, "origin", "topic"},    // no upstream: the default remote
        {"lost", false, "", ""},               // upstream gone
        {"local", false, "", ""},              // a local upstream
        {"nosuch", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.branch);
        Remote_Branch_Found f = upstream_find(s, c.branch, &mem);
        EXPECT_EQ(f.found, c.found);
        EXPECT_EQ(f.branch.remote, c.remote);
        EXPECT_EQ(f.branch.branch, c.remote_branch);
    }

    Status_Snapshot first;
    first.remotes.push_back({"zeta", "", ""});
    first.remotes.push_back({"alpha", "", ""});
    EXPECT_EQ(default_remote(first), "zeta");
    EXPECT_EQ(default_remote(Status_Snapshot{}), "");
}

// ---- fetch, pull, push ------------------------------------------------------

TEST_F(Remote_Test, FetchBringsCommitsWithProgress) {
    for (std::string prefix : {"file://", ""}) {
        SCOPED_TRACE(prefix.empty() ? "plain path" : prefix);
        Remotes r(prefix);
        add_bulk(r.other, 12);
        r.other.git("push -q origin main");
        Tab* tab = open_tab(r.local.path());

        remote_start(Remote_Kind::Fetch, "", "", false, {});
        ASSERT_TRUE(tab->remote.running);
        EXPECT_EQ(tab->remote.status, "Fetching…");
        EXPECT_EQ(tab->remote.percent, -1);
        std::vector<Seen> seen;
        EXPECT_EQ(outcome(tab, &seen), "ok: Fetched\n");
        EXPECT_EQ(r.local.git("rev-parse origin/main"), r.remote_head() + "\n");
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const Seen& s) { return s.percent == 100; }))
            << "phases seen: " << seen.size();
        // The snapshot was refreshed after the fetch.
        EXPECT_EQ(tab->snapshot->behind, 1);
        close_tab(tab);
    }
}

TEST_F(Remote_Test, PullWithOptions) {
    struct Case {
        const char* name;
        Pull_Options pull;
        bool dirty;       // a tracked file changed in the work tree
        bool conflict;    // the work tree change conflicts with the pulled one
        const char* outcome;
    };
    const Case cases[] = {
        {"merge", {}, false, false, "ok: Pulled\n"},
        {"rebase+autostash", {.use_rebase = true, .use_autostash = true}, true, false, "ok: Pulled\n"},
        {"rebase, dirty", {.use_rebase = true}, true, false, "error: error: please commit or stash them.\n"},
        {"autostash conflict", {.use_rebase = true, .use_autostash = true}, true, true,
         "error: Your local changes conflict. A copy stays in the stash.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Remotes r;
        r.other.commit_file(c.conflict ? "a.txt" : "b.txt", "theirs\n", "theirs");
        r.other.git("push -q origin main");
        std::string local_commit = r.local.commit_file("c.txt", "mine\n", "mine");
        if (c.dirty) r.local.write("a.txt", "dirty\n");
        Tab* tab = open_tab(r.local.path());

        remote_start(Remote_Kind::Pull, "", "", false, c.pull);
        EXPECT_EQ(tab->remote.status, "Pulling…");
        std::string result = outcome(tab);
        EXPECT_EQ(result, c.outcome);
        if (result.starts_with("ok:")) {
            std::string parents = r.local.git("log -1 --format=%P");
            if (c.pull.use_rebase) {
                EXPECT_EQ(parents, r.remote_head() + "\n");  // replayed on top
            } else {
                EXPECT_NE(parents.find(' '), std::string::npos);  // a merge
            }
        }
        if (c.dirty && !c.conflict) {
            EXPECT_EQ(r.local.read("a.txt"), "dirty\n");
        }
        if (c.conflict) {
            EXPECT_EQ(tab->view, View_Mode::Local_Changes);
        }
        close_tab(tab);
    }
}

TEST_F(Remote_Test, PullStoppedOnConflictsSwitchesToLocalChanges) {
    Remotes r;
    r.other.commit_file("a.txt", "theirs\n", "theirs");
    r.other.git("push -q origin main");
    r.local.commit_file("a.txt", "mine\n", "mine");
    Tab* tab = open_tab(r.local.path());
    remote_start(Remote_Kind::Pull, "", "", false, {});
    EXPECT_EQ(outcome(tab), "error: Pull stopped on conflicts — resolve them in Local Changes\n");
    EXPECT_EQ(tab->view, View_Mode::Local_Changes);
    EXPECT_EQ(tab->snapshot->repo_state, Repo_State::Merging);
}

TEST_F(Remote_Test, PushRejectionsAndLease) {
    Remotes r;
    std::string seen_remote = r.remote_head();
    std::string moved = r.other.commit_file("b.txt", "theirs\n", "theirs");
    r.other.git("push -q origin main");
    r.local.commit_file("c.txt", "mine\n", "mine");
    Tab* tab = open_tab(r.local.path());
    const std::string ahead =
        "error: Not pushed: the remote has commits you don't have. Pull first, or tick Force with lease.\n";

    Push_Plan plan{.branch = "main", .remote = "origin", .id = seen_remote};
    push_branch(plan, false);
    EXPECT_EQ(tab->remote.status, "Pushing…");
    EXPECT_EQ(outcome(tab), ahead);

    // After a fetch git knows the remote's commit: "non-fast-forward".
    r.local.git("fetch -q origin");
    push_branch(plan, false);
    EXPECT_EQ(outcome(tab), ahead);

    // The lease names what the dialog saw, which the remote no longer has.
    push_branch(plan, true);
    EXPECT_EQ(tab->remote.status, "Force pushing…");
    EXPECT_EQ(outcome(tab),
              "error: Not pushed: the branch changed on the server since the last fetch. Fetch, review and try "
              "again.\n");
    EXPECT_EQ(r.remote_head(), moved);

    plan.id = moved;
    push_branch(plan, true);
    EXPECT_EQ(outcome(tab), "ok: Pushed\n");
    EXPECT_EQ(r.remote_head(), r.local.head());
}

TEST_F(Remote_Test, PushChoosesTheRemoteAndSetsTheUpstream) {
    Remotes r;
    r.local.git("remote add backup " + shq(r.other.path()));  // not "origin", listed after it
    r.local.git("checkout -q -b feature");
    r.local.commit_file("f.txt", "f\n", "feature");
    Tab* tab = open_tab(r.local.path());

    // A branch without upstream: the default remote, upstream set.
    remote_start(Remote_Kind::Push, "", "feature", false, {});
    EXPECT_EQ(outcome(tab), "ok: Pushed\n");
    EXPECT_EQ(r.remote_head("refs/heads/feature"), r.local.head());
    EXPECT_EQ(r.local.git("config branch.feature.remote"), "origin\n");

    // Nothing named, on a branch without upstream: HEAD is published.
    r.local.git("checkout -q -b second");
    refresh(tab);
    remote_start(Remote_Kind::Push, "", "", false, {});
    EXPECT_EQ(outcome(tab), "ok: Pushed\n");
    EXPECT_EQ(r.local.git("rev-parse --abbrev-ref second@{upstream}"), "origin/second\n");

    // A push plan that publishes.
    r.local.git("checkout -q -b third");
    refresh(tab);
    push_branch(Push_Plan{.branch = "third", .remote = "origin", .set_upstream = true}, false);
    EXPECT_EQ(outcome(tab), "ok: Pushed\n");
    EXPECT_EQ(r.local.git("rev-parse --abbrev-ref third@{upstream}"), "origin/third\n");
}

TEST_F(Remote_Test, TagPushAndRemoteBranchDelete) {
    Remotes r;
    r.local.git("tag v1");
    Tab* tab = open_tab(r.local.path());

    push_tag("v1", "");
    EXPECT_EQ(tab->remote.status, "Pushing tag…");
    EXPECT_EQ(outcome(tab), "ok: Pushed tag v1\n");
    EXPECT_EQ(r.remote_head("refs/tags/v1"), r.local.head());

    // The remote's tag differs from ours.
    r.local.commit("later");
    r.local.git("tag -f v1");
    push_tag("v1", "origin");
    EXPECT_EQ(outcome(tab), "error: Tag v1 is already on the remote and differs from yours.\n");

    r.other.git("push -q origin main:refs/heads/gone-soon");
    r.local.git("fetch -q origin");
    refresh(tab);
    std::pmr::monotonic_buffer_resource mem(512);
    Remote_Branch_Found target = remote_branch_find(*tab->snapshot, "origin/gone-soon", &mem);
    ASSERT_TRUE(target.found);

    // Someone moved the branch since our fetch: the lease refuses.
    r.other.commit("moved");
    r.other.git("push -q origin main:refs/heads/gone-soon");
    remote_branch_delete(target.branch);
    EXPECT_EQ(tab->remote.status, "Deleting…");
    EXPECT_EQ(outcome(tab), "error: origin/gone-soon changed on the server or is already gone. Fetch and try again.\n");
    EXPECT_FALSE(r.remote_head("refs/heads/gone-soon").empty());

    r.local.git("fetch -q origin");
    refresh(tab);
    target = remote_branch_find(*tab->snapshot, "origin/gone-soon", &mem);
    remote_branch_delete(target.branch);
    EXPECT_EQ(outcome(tab), "ok: Deleted origin/gone-soon\n");
    EXPECT_TRUE(r.remote_head("refs/heads/gone-soon").empty());
}

// Names that look like options stay names: each reaches git after
// "--end-of-options" and fails as a missing remote, never as an option.
TEST_F(Remote_Test, OptionLikeRemoteNamesStayNames) {
    Remotes r;
    r.local.git("tag v1");
    Tab* tab = open_tab(r.local.path());
    const std::string marker = r.local.join("pwned");
    const std::string evil = "--receive-pack=touch " + marker;
    const std::function<void()> starts[] = {
        [&] { push_branch(Push_Plan{.branch = "main", .remote = evil}, false); },
        [&] { push_branch(Push_Plan{.branch = "main", .remote = evil}, true); },
        [&] { push_tag("v1", evil); },
        [&] { remote_branch_delete(Remote_Branch{.remote = evil, .branch = "main", .id = ""}); },
    };
    for (const auto& start : starts) {
        start();
        EXPECT_TRUE(outcome(tab).starts_with("error: "));
        EXPECT_FALSE(testkit::file_exists(marker));
    }
}

// ---- missing remotes ---------------------------------------------------------

TEST_F(Remote_Test, MissingRemotes) {
    Git_Repo lonely;
    lonely.commit_file("a.txt", "a\n", "a");
    lonely.git("tag v1");
    Tab* tab = open_tab(lonely.path());

    remote_start(Remote_Kind::Fetch, "", "", false, {});
    EXPECT_FALSE(tab->remote.running);
    EXPECT_EQ(toasts_text(toasts_take()), "error: This repository has no remote yet\n");
    EXPECT_EQ(dialog_current().kind, Dialog_Kind::Add_Remote);
    EXPECT_EQ(dialog_current().subject, "");
    EXPECT_FALSE(dialog_current().flag);

    struct Offer {
        std::function<void()> start;
        const char* subject;
        bool flag2;
    };
    const Offer offers[] = {
        {[] { remote_start(Remote_Kind::Push, "", "main", false, {}); }, "main", false},
        {[] { push_tag("v1", ""); }, "v1", true},
        {[] { push_branch(Push_Plan{.branch = "main"}, false); }, "main", false},
    };
    for (const Offer& o : offers) {
        SCOPED_TRACE(o.subject);
        dialog_close();
        o.start();
        EXPECT_FALSE(tab->remote.running);
        EXPECT_TRUE(toasts_take().empty());
        EXPECT_EQ(dialog_current().kind, Dialog_Kind::Add_Remote);
        EXPECT_EQ(dialog_current().subject, o.subject);
        EXPECT_TRUE(dialog_current().flag);
        EXPECT_EQ(dialog_current().flag2, o.flag2);
    }

    // A named remote that does not exist is git's to report.
    remote_start(Remote_Kind::Fetch, "nosuch", "", false, {});
    ASSERT_TRUE(tab->remote.running);
    EXPECT_EQ(outcome(tab), "error: fatal: 'nosuch' does not appear to be a git repository\n");
}

// A fetch of every remote goes on past the ones that fail, and git names
// each at its end: the toast names them all, each with its reason, whether
// git fetched them one after another or side by side.
TEST_F(Remote_Test, AFetchOfEveryRemoteNamesEachThatFailed) {
    Remotes r;
    const std::string ahead = r.other.commit_file("b.txt", "two\n", "two");
    r.other.git("push -q origin main");
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    for (const std::string& name : names) r.local.git("remote add " + name + " " + shq(r.local.join("gone-" + name)));
    Tab* tab = open_tab(r.local.path());
    for (const char* parallel : {"1", "3"}) {
        SCOPED_TRACE(std::string("fetch.parallel=") + parallel);
        r.local.git(std::string("config fetch.parallel ") + parallel);
        remote_start(Remote_Kind::Fetch, "", "", false, {});
        // Side by side, git names them in the order they ended.
        std::vector<std::string> lines;
        for (std::string rest = outcome(tab); !rest.empty();) {
            const usize nl = rest.find('\n');
            lines.push_back(rest.substr(0, nl));
            rest = nl == std::string::npos ? "" : rest.substr(nl + 1);
        }
        ASSERT_EQ(lines.size(), 5u) << testing::PrintToString(lines);
        std::string first = lines[0];
        ASSERT_TRUE(first.starts_with("error: Could not fetch ")) << first;
        first = first.substr(first.find("fetch ") + 6);
        std::vector<std::string> named;
        for (std::string piece : {first.substr(0, first.find(" and ")), first.substr(first.find(" and ") + 5)})
            for (usize at = 0; at <= piece.size();) {
                const usize comma = std::min(piece.find(", ", at), piece.size());
                named.push_back(piece.substr(at, comma - at));
                at = comma + 2;
            }
        std::sort(named.begin(), named.end());
        EXPECT_EQ(named, names) << lines[0];
        std::vector<std::string> reasons(lines.begin() + 1, lines.end()), expected;
        for (const std::string& name : names)
            expected.push_back(name + ": '" + r.local.join("gone-" + name) + "' does not appear to be a git repository");
        std::sort(reasons.begin(), reasons.end());
        EXPECT_EQ(reasons, expected);
        EXPECT_EQ(r.local.git("rev-parse refs/remotes/origin/main"), ahead + "\n") << "the others are fetched";
    }
}

// ---- secrets -------------------------------------------------------------------

TEST_F(Remote_Test, CredentialsNeverShown) {
    testkit::Temp_Dir logs;
    std::string log_path = logs.join("brenvik.log");
    elog::init(log_path);
    elog::set_min_level(Log_Level::Debug);

    Remotes r;
    r.local.git("remote add web https://user:token@127.0.0.1:9/x.git");
    // A password holding a line break: git refuses the address in its own
    // words, quoting it over two lines.
    r.local.git("remote add lined " + shq("https://user:TOPpart\nTAILpart@127.0.0.1:9/x.git"));
    // A server that quotes the address with its secret, as some do.
    std::string script = r.local.join("talky-upload-pack");
    testkit::write_file(script,
                        "#!/bin/sh\necho 'fatal: cannot serve https://user:token@example.invalid/x.git' >&2\nexit 1\n");
    testkit::sh_ok("chmod +x " + shq(script));
    r.local.git("remote add talky " + shq("file://" + r.origin.path()));
    r.local.git("config remote.talky.uploadpack " + shq(script));
    Tab* tab = open_tab(r.local.path());

    std::string shown;
    for (const char* remote : {"web", "talky", "lined"}) {
        remote_start(Remote_Kind::Fetch, remote, "", false, {});
        std::string result = outcome(tab);
        EXPECT_TRUE(result.starts_with("error: ")) << result;
        shown += result + remote_log_text(tab->remote) + "\n" + tab->remote.phase + "\n";
    }
    elog::shutdown();
    std::string logged = testkit::read_file(log_path);
    EXPECT_NE(shown.find("https://user:***@example.invalid/x.git"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("token"), std::string::npos) << shown;
    EXPECT_NE(logged.find("user:***@"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("token"), std::string::npos) << logged;
    for (const std::string& text : {shown, logged})
        for (const char* part : {"TOPpart", "TAILpart"}) EXPECT_EQ(text.find(part), std::string::npos) << text;
    EXPECT_NE(shown.find("error: fatal: credential url cannot be parsed: https://user:***@127.0.0.1:9/x.git"),
              std::string::npos)
        << shown;
    // The configured remote keeps its address.
    EXPECT_EQ(r.local.git("config remote.web.url"), "https://user:token@127.0.0.1:9/x.git\n");
}

// A password may hold quotes and blanks: the whole of it stays hidden in the
// toast, the transfer's log and the log file, wherever the address ends.
TEST_F(Remote_Test, QuotedPasswordsNeverShown) {
    testkit::Temp_Dir logs;
    std::string log_path = logs.join("brenvik.log");
    elog::init(log_path);
    elog::set_min_level(Log_Level::Debug);

    Remotes r;
    std::string script = r.local.join("quoting-upload-pack");
    testkit::write_file(script,
                        "#!/bin/sh\necho \"fatal: cannot serve 'https://user:pa'ss w<o>rd\\`@example.invalid/x.git'\" >&2\n"
                        "exit 1\n");
    testkit::sh_ok("chmod +x " + shq(script));
    r.local.git("remote add quoting " + shq("file://" + r.origin.path()));
    r.local.git("config remote.quoting.uploadpack " + shq(script));
    Tab* tab = open_tab(r.local.path());

    remote_start(Remote_Kind::Fetch, "quoting", "", false, {});
    const std::string shown = outcome(tab) + remote_log_text(tab->remote);
    elog::shutdown();
    const std::string logged = testkit::read_file(log_path);
    EXPECT_NE(shown.find("'https://user:***@example.invalid/x.git'"), std::string::npos) << shown;
    EXPECT_NE(logged.find("'https://user:***@example.invalid/x.git'"), std::string::npos) << logged;
    for (const std::string& text : {shown, logged}) {
        EXPECT_EQ(text.find("pa'ss"), std::string::npos) << text;
        EXPECT_EQ(text.find("w<o>rd"), std::string::npos) << text;
    }
}

// ---- one operation per tab, and closing a tab ------------------------------------

// A remote whose server waits before answering; its pid lands in a file.
std::string slow_remote(const Remotes& r, const std::string& name) {
    std::string script = r.local.join("slow-upload-pack");
    std::string pidfile = r.local.join("slow.pid");
    testkit::write_file(script, "#!/bin/sh\necho $$ > " + shq(pidfile) + "\nsleep 60\nexec git upload-pack \"$@\"\n");
    testkit::sh_ok("chmod +x " + shq(script));
    r.local.git("remote add " + name + " " + shq("file://" + r.origin.path()));
    r.local.git("config remote." + name + ".uploadpack " + shq(script));
    return pidfile;
}

// Waits until the slow server has started and gives its pid.
std::string server_pid(const std::string& pidfile) {
    EXPECT_TRUE(pump_until([&] { return testkit::file_exists(pidfile); }));
    std::string pid = testkit::read_file(pidfile);
    pid.erase(pid.find_last_not_of("\n") + 1);
    return pid;
}

bool process_alive(const std::string& pid) {
    std::string stat = testkit::sh("cat /proc/" + pid + "/stat 2>/dev/null").out;
    // A zombie no one reaps is as dead as it gets.
    usize close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST_F(Remote_Test, OneOperationPerTab) {
    Remotes r;
    std::string pidfile = slow_remote(r, "slow");
    r.local.git("tag v1");
    Tab* tab = open_tab(r.local.path());

    remote_start(Remote_Kind::Fetch, "slow", "", false, {});
    ASSERT_TRUE(tab->remote.running);
    const i64 running = tab->remote.serial;

    remote_start(Remote_Kind::Fetch, "origin", "", false, {});
    EXPECT_EQ(tab->remote.serial, running);
    EXPECT_EQ(tab->remote.status, "Fetching…");
    EXPECT_TRUE(toasts_take().empty());

    push_branch(Push_Plan{.branch = "main", .remote = "origin"}, false);
    push_tag("v1", "");
    remote_branch_delete(Remote_Branch{.remote = "origin", .branch = "main", .id = ""});
    Op pull_config{.expect = expect_nothing()};
    pull_config.kind = Op_Kind::Pull_Config;
    _after_pull_config(&app, &pull_config);
    EXPECT_EQ(tab->remote.serial, running);
    EXPECT_EQ(toasts_text(toasts_take()),
              "error: main was not pushed: another remote operation is running\n"
              "error: v1 was not pushed: another remote operation is running\n"
              "error: origin/main was not deleted: another remote operation is running\n"
              "error: Pull did not start: another remote operation is running\n");

    // Another tab runs its own operation meanwhile.
    Tab* second = open_tab(r.other.path());
    remote_start(Remote_Kind::Fetch, "", "", false, {});
    EXPECT_TRUE(second->remote.running);
    EXPECT_EQ(outcome(second), "ok: Fetched\n");
    EXPECT_TRUE(tab->remote.running);

    std::string pid = server_pid(pidfile);
    close_tab(tab);
    EXPECT_FALSE(process_alive(pid));
}

TEST_F(Remote_Test, ClosingATabEndsItsOperation) {
    Remotes r;
    std::string pidfile = slow_remote(r, "slow");
    Tab* tab = open_tab(r.local.path());
    remote_start(Remote_Kind::Fetch, "slow", "", false, {});
    ASSERT_TRUE(tab->remote.running);
    std::string pid = server_pid(pidfile);

    // The tab goes away entirely; its child's last messages are still queued.
    close_tab(tab);
    std::erase_if(tabs, [&](const std::unique_ptr<Tab>& t) { return t.get() == tab; });
    EXPECT_FALSE(process_alive(pid));
    EXPECT_TRUE(pump_until([] { return _remote_msgs_live() == 0; }));
    EXPECT_TRUE(toasts_take().empty());
}

// An operation ended early leaves messages behind that must not end the next.
TEST_F(Remote_Test, EndedOperationDoesNotEndTheNext) {
    Remotes r;
    std::string pidfile = slow_remote(r, "slow");
    Tab* tab = open_tab(r.local.path());
    remote_start(Remote_Kind::Fetch, "slow", "", false, {});
    server_pid(pidfile);
    remote_close(tab->remote);
    EXPECT_FALSE(tab->remote.running);
    remote_start(Remote_Kind::Fetch, "origin", "", false, {});
    EXPECT_EQ(outcome(tab), "ok: Fetched\n");
}

// A tab record destroyed without closing still ends its child.
TEST_F(Remote_Test, DestroyedTabEndsItsChild) {
    Remotes r;
    std::string pidfile = slow_remote(r, "slow");
    Tab* tab = open_tab(r.local.path());
    remote_start(Remote_Kind::Fetch, "slow", "", false, {});
    std::string pid = server_pid(pidfile);
    detach_tab(tab);
    std::erase_if(tabs, [&](const std::unique_ptr<Tab>& t) { return t.get() == tab; });
    EXPECT_FALSE(process_alive(pid));
    EXPECT_TRUE(pump_until([] { return _remote_msgs_live() == 0; }));
}

// ---- stalled transfers ------------------------------------------------------------


// The command lines of live processes that contain `part`, arguments
// joined by blanks.
std::vector<std::string> command_lines_with(const std::string& part) {
    std::vector<std::string> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        const std::string dir = std::string("/proc/") + e->d_name;
        std::string line = testkit::read_file(dir + "/cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(part) == std::string::npos) continue;
        // A zombie no one reaps is as dead as it gets.
        std::string stat = testkit::read_file(dir + "/stat");
        usize close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') found.push_back(line);
    }
    ::closedir(proc);
    return found;
}

// A fetch from a server that never answers: without settings of the user's
// own it ends by itself and says why; with settings that allow any stall it
// waits, and Stop ends its whole process group so the next operation can
// start.
TEST_F(Remote_Test, AStalledTransferIsStoppedOrEndsByItself) {
    Silent_Server server;
    Remotes r;
    r.local.git("remote add silent " + server.url("repo"));
    Tab* tab = open_tab(r.local.path());
    remote_set_stall_seconds(1);

    remote_start(Remote_Kind::Fetch, "silent", "", false, {});
    EXPECT_EQ(outcome(tab), "error: Fetch stopped: no progress for 1 second\n");

    const std::string settings[] = {"http.lowSpeedLimit 0", "http." + server.url("repo") + ".lowSpeedTime 0"};
    for (const std::string& setting : settings) {
        SCOPED_TRACE(setting);
        r.local.git("config " + setting);
        remote_start(Remote_Kind::Fetch, "silent", "", false, {});
        std::vector<std::string> fetch;
        ASSERT_TRUE(pump_until([&] { return !(fetch = command_lines_with(" fetch --progress --prune --end-of-options silent")).empty(); }));
        EXPECT_EQ(fetch[0].find("lowSpeed"), std::string::npos) << fetch[0];
        // The transfer itself runs in a helper of git's.
        ASSERT_TRUE(pump_until([&] { return !command_lines_with(server.url("repo")).empty(); }));

        remote_stop();
        EXPECT_EQ(outcome(tab), "info: Fetch stopped\n");
        EXPECT_TRUE(command_lines_with(server.url("repo")).empty()) << "the helper ended with git";
        remote_start(Remote_Kind::Fetch, "origin", "", false, {});
        EXPECT_EQ(outcome(tab), "ok: Fetched\n");
        r.local.git("config --unset " + setting.substr(0, setting.find(' ')));
    }

    // Stopped before its child started: nothing starts later.
    remote_start(Remote_Kind::Fetch, "silent", "", false, {});
    remote_stop();
    EXPECT_FALSE(tab->remote.running);
    EXPECT_EQ(toasts_text(toasts_take()), "info: Fetch stopped\n");
    remote_start(Remote_Kind::Fetch, "origin", "", false, {});
    EXPECT_EQ(outcome(tab), "ok: Fetched\n");
    EXPECT_TRUE(command_lines_with(server.url("repo")).empty());
    remote_set_stall_seconds(0);
}

// A server that accepts and never answers stalls git over its own protocol
// and over ssh as it does over HTTP: each ends by itself once nothing has
// come for the limit, its whole process group with it, and says why. The
// user's limit for stalled HTTP transfers is the limit for every transport.
TEST_F(Remote_Test, AStalledTransferEndsWhateverItsTransport) {
    Silent_Server server;
    Remotes r;
    // An ssh that connects and then never says a word.
    const std::string ssh = r.local.join("silent-ssh");
    testkit::write_file(ssh, "#!/bin/sh\nwhile :; do sleep 1; done\n");
    testkit::sh_ok("chmod +x " + shq(ssh));
    r.local.git("config core.sshCommand " + shq(ssh));
    r.local.git("remote add daemon " + server.git_url("repo"));
    r.local.git("remote add ssh ssh://silent.invalid/repo");
    Tab* tab = open_tab(r.local.path());
    remote_set_stall_seconds(1);

    struct Case {
        const char* what;
        std::function<void()> start;
        const char* outcome;
    };
    const Case cases[] = {
        {"fetch over git://", [] { remote_start(Remote_Kind::Fetch, "daemon", "", false, {}); },
         "error: Fetch stopped: no progress for 1 second\n"},
        {"fetch over ssh://", [] { remote_start(Remote_Kind::Fetch, "ssh", "", false, {}); },
         "error: Fetch stopped: no progress for 1 second\n"},
        {"pull over ssh://", [] { remote_start(Remote_Kind::Pull, "ssh", "main", false, {}); },
         "error: Pull stopped: no progress for 1 second\n"},
        {"push over git://", [] { push_branch(Push_Plan{.branch = "main", .remote = "daemon"}, false); },
         "error: Push stopped: no progress for 1 second\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.start();
        ASSERT_TRUE(tab->remote.running);
        EXPECT_EQ(outcome(tab), c.outcome);
        EXPECT_TRUE(pump_until([&] { return command_lines_with(ssh).empty(); })) << "the ssh ends with git";
    }

    r.local.git("config http.lowSpeedTime 2");
    remote_start(Remote_Kind::Fetch, "ssh", "", false, {});
    EXPECT_EQ(outcome(tab), "error: Fetch stopped: no progress for 2 seconds\n");
    r.local.git("config --unset http.lowSpeedTime");

    // The tab goes on as usual.
    remote_start(Remote_Kind::Fetch, "origin", "", false, {});
    EXPECT_EQ(outcome(tab), "ok: Fetched\n");
    remote_set_stall_seconds(0);
}

TEST(Remote_Stall, TheUsersSettingsDecideTheLimit) {
    struct Case {
        const char* settings;  // as git config --get-regexp lists them
        i64 seconds;
    };
    const Case cases[] = {
        {"", 60},
        {"http.lowspeedtime 30\n", 30},
        {"http.lowspeedlimit 1000\n", 60},
        {"http.lowspeedlimit 1000\nhttp.lowspeedtime 120\n", 120},
        {"http.https://a.example/.lowspeedtime 300\nhttp.lowspeedtime 30\n", 300},
        {"http.lowspeedtime 2k\n", 2048},
        {"http.lowspeedlimit 0\n", 0},
        {"http.lowspeedtime 30\nhttp.https://slow.example/.lowspeedtime 0\n", 0},
        {"http.lowspeedtime soon\n", 0},
        {"http.lowspeedtime\n", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(remote_stall_seconds(c.settings, 60), c.seconds) << c.settings;
}

// ---- ending an operation ---------------------------------------------------------

// A script that runs `before`, says `line` on standard error (unless
// empty), marks `marker`, waits until `release` exists and runs `then`;
// made executable at `path`.
struct Blocking_Script {
    std::string before, line, then;
};
void blocking_script(const std::string& path, const std::string& marker, const std::string& release,
                     const Blocking_Script& parts = {}) {
    std::string text = "#!/bin/sh\n" + parts.before;
    if (!parts.line.empty()) text += "echo " + shq(parts.line) + " >&2\n";
    text += "touch " + shq(marker) + "\nwhile [ ! -f " + shq(release) + " ]; do sleep 0.05; done\n" + parts.then;
    testkit::write_file(path, text);
    testkit::sh_ok("chmod +x " + shq(path));
}

// Lets a blocked script go when the test ends, however it ends.
struct Release_At_End {
    std::string path;
    ~Release_At_End() { testkit::write_file(path, ""); }
};

// A pull whose merge step holds the index lock: the checkout's smudge
// filter of a.txt waits for `release`. The other clone changed a.txt.
void pull_held_in_checkout(const Remotes& r, const std::string& marker, const std::string& release) {
    r.other.commit_file("a.txt", "theirs\n", "theirs");
    r.other.git("push -q origin main");
    const std::string filter = r.local.join(".git/slow-smudge");
    blocking_script(filter, marker, release, {.then = "exec cat\n"});
    testkit::write_file(r.local.join(".git/info/attributes"), "a.txt filter=slow\n");
    r.local.git("config filter.slow.smudge " + shq(filter));
}

// A push whose local remote holds its ref lock: the remote's
// reference-transaction hook waits for `release` once the locks are taken.
void push_held_in_ref_lock(const Remotes& r, const std::string& marker, const std::string& release) {
    r.local.commit_file("c.txt", "mine\n", "mine");
    blocking_script(r.origin.join("hooks/reference-transaction"), marker, release,
                    {.before = "[ \"$1\" = prepared ] || exit 0\n"});
}

// Stop and closing a tab end git as its stall limit does: TERM first, so git
// removes the locks it holds, its own and a local remote's. Killed outright
// it would leave them, and every later stage, commit or push there would
// fail until someone deleted them by hand.
TEST_F(Remote_Test, StopAndCloseLetGitRemoveItsLocks) {
    for (bool push : {false, true}) {
        for (bool close : {false, true}) {
            SCOPED_TRACE(std::string(push ? "push" : "pull") + (close ? ", tab closed" : ", stopped"));
            Remotes r;
            const std::string marker = r.local.join(".git/held"), release = r.local.join(".git/go");
            Release_At_End done{release};
            if (push) push_held_in_ref_lock(r, marker, release);
            else pull_held_in_checkout(r, marker, release);
            const std::string lock = push ? r.origin.join("refs/heads/main.lock") : r.local.join(".git/index.lock");
            Tab* tab = open_tab(r.local.path());
            if (push) remote_start(Remote_Kind::Push, "", "main", false, {});
            else remote_start(Remote_Kind::Pull, "", "", false, {});
            ASSERT_TRUE(pump_until([&] { return testkit::file_exists(marker); }));
            ASSERT_TRUE(testkit::file_exists(lock)) << "git holds its lock while it waits";

            if (close) {
                close_tab(tab);
            } else {
                remote_stop();
                EXPECT_EQ(outcome(tab), push ? "info: Push stopped\n" : "info: Pull stopped\n");
            }
            EXPECT_TRUE(pump_until([&] { return !testkit::file_exists(lock); })) << lock;
            testkit::write_file(release, "");
            if (push) {
                ::unlink(r.origin.join("hooks/reference-transaction").c_str());
                r.other.commit_file("d.txt", "d\n", "d");
                EXPECT_EQ(r.other.git_try("push -q origin main").code, 0) << "the remote takes pushes again";
            } else {
                r.local.write("new.txt", "n\n");
                EXPECT_EQ(r.local.git_try("add new.txt").code, 0) << "staging works again";
            }
            if (!close) close_tab(tab);
        }
    }
}

// A pull stopped in the hook after its merge, rebase or fast-forward was
// made is done, as HEAD's log shows under the pull's own action; what git
// keeps for that hook (a merge's MERGE_HEAD) is finished as git would. One
// stopped before it made anything, with a terminal committing meanwhile,
// stays "stopped".
TEST_F(Remote_Test, AStoppedPullSaysWhatGitDid) {
    struct Row {
        const char* what;
        const char* hook;
        bool own_commit;  // the local branch has a commit of its own: a true merge or a rebase
        Pull_Options pull;
        const char* terminal;  // git arguments run while the hook holds git
        const char* said;
        int parents;  // of HEAD afterwards
    } rows[] = {
        {"a fast-forward, held after it", "post-merge", false, {}, "", "info: Pulled; its hook was stopped\n", 1},
        {"a merge, held after its commit", "post-merge", true, {}, "", "info: Pulled; its hook was stopped\n", 2},
        {"a rebase, held after it", "post-rewrite", true, {.use_rebase = true}, "",
         "info: Pulled; its hook was stopped\n", 1},
        {"a merge held before its commit, committed in a terminal", "pre-merge-commit", true, {},
         "commit -q --no-verify --allow-empty -m terminal", "info: Pull stopped\n", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Remotes r;
        r.other.commit_file("b.txt", "theirs\n", "theirs");
        r.other.git("push -q origin main");
        if (row.own_commit) r.local.commit_file("c.txt", "mine\n", "mine");
        const std::string marker = r.local.join(".git/hook-held");
        testkit::write_file(r.local.join(std::string(".git/hooks/") + row.hook),
                            "#!/bin/sh\n[ -e " + shq(marker) + " ] && exit 0\ntouch " + shq(marker) +
                                "\nexec sleep 600\n");
        testkit::sh_ok(std::string("chmod +x .git/hooks/") + row.hook, r.local.path());
        Tab* tab = open_tab(r.local.path());
        remote_start(Remote_Kind::Pull, "", "", false, row.pull);
        ASSERT_TRUE(pump_until([&] { return testkit::file_exists(marker); }));
        if (*row.terminal) r.local.git(row.terminal);
        remote_stop();
        EXPECT_EQ(outcome(tab), row.said);
        const std::string parents = r.local.git("log -1 --format=%P");
        EXPECT_EQ(int(std::count(parents.begin(), parents.end(), ' ')) + 1, row.parents);
        EXPECT_FALSE(testkit::file_exists(r.local.join(".git/MERGE_HEAD")));
        EXPECT_FALSE(testkit::file_exists(r.local.join(".git/rebase-merge")));
        refresh(tab);
        EXPECT_EQ(tab->snapshot->repo_state, Repo_State::Clean);
        close_tab(tab);
    }
}

// Quitting ends git the same way: TERM first, the locks removed.
TEST_F(Remote_Test, QuitLetsGitRemoveItsLocks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in a child process of the test: shutdown cannot be undone.
    auto scenario = [&] {
        Remotes r;
        const std::string marker = r.local.join(".git/held"), release = r.local.join(".git/go");
        pull_held_in_checkout(r, marker, release);
        open_tab(r.local.path());
        remote_start(Remote_Kind::Pull, "", "", false, {});
        const bool held = pump_until([&] { return testkit::file_exists(marker); });
        process_shutdown();
        const bool removed = pump_until([&] { return !testkit::file_exists(r.local.join(".git/index.lock")); });
        testkit::write_file(release, "");
        return held && removed;
    };
    EXPECT_EXIT(::_exit(scenario() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// The stall limit is for the network only: a hook that works without a
// word for longer than the limit is never ended by it, and a pull's merge
// step goes on until git has put the local changes back. A transfer that
// stalls on a silent server beside them, started once the hook runs, is
// the clock that tells the limit has passed.
TEST_F(Remote_Test, ASilentHookOutlastsTheStallLimit) {
    for (bool push : {true, false}) {
        SCOPED_TRACE(push ? "pre-push hook" : "post-merge hook of a pull that stashed the changes");
        Silent_Server server;
        Remotes r;
        const std::string marker = r.local.join(".git/hook-runs"), release = r.local.join(".git/hook-done");
        Release_At_End done{release};
        blocking_script(r.local.join(push ? ".git/hooks/pre-push" : ".git/hooks/post-merge"), marker, release,
                        {.line = "checking…"});
        if (push) {
            r.local.commit_file("c.txt", "mine\n", "mine");
        } else {
            r.other.commit_file("b.txt", "theirs\n", "theirs");
            r.other.git("push -q origin main");
            r.local.write("a.txt", "my edit\n");
        }
        r.other.git("remote add silent " + server.git_url("repo"));
        remote_set_stall_seconds(3);
        Tab* tab = open_tab(r.local.path());
        tab->name = "held";
        if (push) remote_start(Remote_Kind::Push, "", "main", false, {});
        else remote_start(Remote_Kind::Pull, "", "", false, {.use_autostash = true});
        ASSERT_TRUE(pump_until([&] { return testkit::file_exists(marker); }));

        Tab* clock = open_tab(r.other.path());
        remote_start(Remote_Kind::Fetch, "silent", "", false, {});
        EXPECT_EQ(outcome(clock), "error: Fetch stopped: no progress for 3 seconds\n");
        EXPECT_TRUE(tab->remote.running) << "the hook still runs";

        testkit::write_file(release, "");
        // It ends behind the tab opened since, so its toast names it.
        EXPECT_EQ(outcome(tab), push ? "ok: held: Pushed\n" : "ok: held: Pulled\n");
        if (push) {
            EXPECT_EQ(r.remote_head(), r.local.head());
        } else {
            EXPECT_EQ(r.local.read("a.txt"), "my edit\n");
            EXPECT_FALSE(testkit::file_exists(r.local.join(".git/MERGE_AUTOSTASH")));
        }
        close_tab(clock);
        close_tab(tab);
        remote_set_stall_seconds(0);
    }
}

// Local changes git set aside for a pull and did not put back (the pull was
// stopped in its post-merge hook, or the program quit meanwhile) are named
// as soon as the operation has ended, and the offer applies them: back in
// the work tree, or, when they conflict, kept in the stash list, where gc
// never takes them. Changes git holds for an operation still in progress
// (a merge stopped on conflicts) are git's, and nothing is said.
TEST_F(Remote_Test, ChangesGitSetAsideAndDidNotPutBackAreNamedAndApplied) {
    const std::string told =
        "error: Your local changes were set aside in MERGE_AUTOSTASH and not put back: apply them in Local "
        "Changes\n";
    struct Case {
        const char* what;
        bool quit;      // ended while the program was away, as a quit leaves it
        bool conflict;  // the work tree changed meanwhile in the same place
    };
    const Case cases[] = {{"stopped", false, false}, {"quit", true, false}, {"stopped, then a conflicting edit", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Remotes r;
        const std::string marker = r.local.join(".git/hook-runs"), release = r.local.join(".git/hook-done");
        Release_At_End done{release};
        blocking_script(r.local.join(".git/hooks/post-merge"), marker, release);
        r.other.commit_file("b.txt", "theirs\n", "theirs");
        r.other.git("push -q origin main");
        r.local.write("a.txt", "my edit\n");
        Tab* tab = nullptr;
        if (c.quit) {
            // What quitting leaves: git ended with TERM in its post-merge hook.
            testkit::sh_ok("setsid git pull -q --no-rebase --autostash >/dev/null 2>&1 & echo $! > .git/pull.pid",
                           r.local.path());
            ASSERT_TRUE(pump_until([&] { return testkit::file_exists(marker); }));
            testkit::sh_ok("kill -TERM -$(cat .git/pull.pid)", r.local.path());
            const int pull = std::stoi(testkit::read_file(r.local.join(".git/pull.pid")));
            ASSERT_TRUE(pump_until([&] {
                return !testkit::file_exists(r.local.join(".git/index.lock")) && !testkit::group_alive(pull);
            }));
            testkit::write_file(release, "");
            tab = open_tab(r.local.path());
            EXPECT_EQ(toasts_text(toasts_take()), told);
        } else {
            tab = open_tab(r.local.path());
            remote_start(Remote_Kind::Pull, "", "", false, {.use_autostash = true});
            ASSERT_TRUE(pump_until([&] { return testkit::file_exists(marker); }));
            remote_stop();
            // The fast-forward was made: only the hook after it was ended.
            EXPECT_EQ(outcome(tab), "info: Pulled; its hook was stopped\n" + told);
            testkit::write_file(release, "");
        }
        EXPECT_EQ(tab->view, View_Mode::Local_Changes);
        EXPECT_EQ(r.local.read("a.txt"), "one\n") << "the edit is only in the set-aside stash";
        ASSERT_TRUE(tab->snapshot->autostash.found);
        const std::string id = testkit::read_file(r.local.join(".git/MERGE_AUTOSTASH"));
        EXPECT_EQ(oid_hex(tab->snapshot->autostash.id).text(), id.substr(0, 40));
        refresh(tab);
        EXPECT_TRUE(toasts_take().empty()) << "said once";

        if (c.conflict) r.local.write("a.txt", "another edit\n");
        autostash_apply(tab->snapshot->autostash);
        ASSERT_TRUE(pump_until([&] { return pending_writes() == 0 && !tab->refresh_in_flight; }));
        EXPECT_FALSE(testkit::file_exists(r.local.join(".git/MERGE_AUTOSTASH")));
        EXPECT_FALSE(tab->snapshot->autostash.found);
        if (c.conflict) {
            EXPECT_TRUE(toasts_text(toasts_take()).starts_with("error: ")) << "git says why it could not apply";
            EXPECT_EQ(r.local.git("rev-parse stash@{0}"), id) << "kept in the stash list";
        } else {
            EXPECT_EQ(toasts_text(toasts_take()), "ok: Applied the set-aside changes\n");
            EXPECT_EQ(r.local.read("a.txt"), "my edit\n");
            EXPECT_EQ(r.local.git("stash list"), "");
        }
        close_tab(tab);
    }

    // Stopped on conflicts, the merge is still in progress and git re-applies
    // its stash when it ends: nothing is said.
    Remotes r;
    r.other.commit_file("a.txt", "theirs\n", "theirs");
    r.other.git("push -q origin main");
    r.local.commit_file("a.txt", "mine\n", "mine");
    r.local.write("b.txt", "dirty\n");
    r.local.git("add b.txt");
    r.local.git("commit -q -m b");
    r.local.write("b.txt", "my edit\n");
    Tab* tab = open_tab(r.local.path());
    remote_start(Remote_Kind::Pull, "", "", false, {.use_autostash = true});
    EXPECT_EQ(outcome(tab), "error: Pull stopped on conflicts — resolve them in Local Changes\n");
    EXPECT_TRUE(testkit::file_exists(r.local.join(".git/MERGE_AUTOSTASH")));
    EXPECT_FALSE(tab->snapshot->autostash.found);
}

// A pull that stashes again while changes set aside by an earlier one are
// still in MERGE_AUTOSTASH would have git write its own stash over them,
// and they would be in neither the work tree nor the stash list. They go
// into the stash list first, under a message that says where they were,
// and the user is told; then the pull runs and puts back its own stash.
// Left by a pull of ours stopped in a hook that ignores TERM, or by a
// terminal's pull ended in its hook.
TEST_F(Remote_Test, SetAsideChangesAreKeptBeforeAPullStashesAgain) {
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "left by a terminal's pull" : "left by a pull of ours, stopped");
        Remotes r;
        const std::string marker = r.local.join(".git/hook-runs"), release = r.local.join(".git/hook-done");
        Release_At_End done{release};
        blocking_script(r.local.join(".git/hooks/post-merge"), marker, release, {.before = "trap '' TERM\n"});
        r.other.commit_file("b.txt", "theirs\n", "theirs");
        r.other.git("push -q origin main");
        r.local.write("a.txt", "my edit\n");
        Tab* tab = nullptr;
        if (terminal) {
            testkit::sh_ok("setsid git pull -q --no-rebase --autostash >/dev/null 2>&1 & echo $! > .git/pull.pid",
                           r.local.path());
            ASSERT_TRUE(pump_until([&] { return testkit::file_exists(marker); }));
            const int pull = std::stoi(testkit::read_file(r.local.join(".git/pull.pid")));
            testkit::sh_ok("kill -KILL -" + std::to_string(pull));
            ASSERT_TRUE(pump_until([&] { return !testkit::group_alive(pull); }));
            tab = open_tab(r.local.path());
        } else {
            tab = open_tab(r.local.path());
            remote_start(Remote_Kind::Pull, "", "", false, {.use_autostash = true});
            ASSERT_TRUE(pump_until([&] { return testkit::file_exists(marker); }));
            remote_stop();
            ASSERT_TRUE(pump_until([&] { return !tab->remote.running && !tab->refresh_in_flight; }));
        }
        (void)toasts_take();
        ASSERT_TRUE(tab->snapshot->autostash.found) << "named, with Apply offered";
        const std::string first = r.local.git("rev-parse MERGE_AUTOSTASH");
        testkit::write_file(release, "");

        // The user edits another file and pulls again, the box still ticked.
        r.other.commit_file("c.txt", "theirs\n", "more");
        r.other.git("push -q origin main");
        r.local.write("b.txt", "my other edit\n");
        app.tab = tab;
        remote_start(Remote_Kind::Pull, "", "", false, {.use_autostash = true});
        EXPECT_EQ(outcome(tab),
                  "info: Changes set aside in MERGE_AUTOSTASH and not put back are kept in the stash list\n"
                  "ok: Pulled\n");
        EXPECT_EQ(r.local.git("stash list --format=%H%x09%gs"),
                  first.substr(0, 40) +
                      "\tChanges set aside in MERGE_AUTOSTASH and not put back, kept before a pull\n");
        EXPECT_EQ(r.local.read("b.txt"), "my other edit\n") << "the pull put back its own stash";
        EXPECT_EQ(r.local.git("show stash@{0}:a.txt"), "my edit\n") << "the first changes, whole";
        EXPECT_FALSE(testkit::file_exists(r.local.join(".git/MERGE_AUTOSTASH")));
        EXPECT_FALSE(tab->snapshot->autostash.found);
        close_tab(tab);
    }
}

// Changes a terminal's git set aside and will put back when its hook ends
// are its own, however the git folder looks meanwhile: a pull or a merge
// that stashes refuses, naming that git, rather than keep them in the
// stash list, where the terminal's git would no longer find them.
TEST_F(Remote_Test, SetAsideChangesOfAGitAtWorkAreNeverTaken) {
    for (bool pull : {true, false}) {
        SCOPED_TRACE(pull ? "a pull that stashes" : "a merge under merge.autoStash");
        Remotes r;
        r.other.commit_file("b.txt", "theirs\n", "theirs");
        r.other.git("push -q origin main");
        r.local.git("switch -q -c topic");
        r.local.commit_file("c.txt", "topic\n", "topic");
        r.local.git("switch -q main");
        r.local.git("config merge.autoStash true");
        r.local.write("a.txt", "my edit\n");
        testkit::Fifo_Gate gate(r.local.join(".git/hook-fifo"));
        const std::string marker = r.local.join(".git/hook-runs");
        testkit::write_file(r.local.join(".git/hooks/post-merge"),
                            "#!/bin/sh\ntouch " + shq(marker) + "\nread x < " + shq(gate.path()) + "\n");
        testkit::sh_ok("chmod +x .git/hooks/post-merge", r.local.path());
        Tab* tab = open_tab(r.local.path());
        testkit::sh_ok("setsid git merge -q --autostash --no-edit topic >/dev/null 2>&1 & echo $! > .git/git-pid",
                       r.local.path());
        ASSERT_TRUE(pump_until([&] { return testkit::file_exists(marker); }));
        const int git = std::stoi(testkit::read_file(r.local.join(".git/git-pid")));
        ASSERT_EQ(r.local.read("a.txt"), "one\n") << "set aside by the terminal's merge";
        refresh(tab);
        (void)toasts_take();

        const std::string why = "the changes set aside in MERGE_AUTOSTASH could not be kept in the stash list: git "
                                "merge -q --autostash --no-edit topic (process " +
                                std::to_string(git) + ") works in the repository and may still put them back\n";
        app.tab = tab;
        if (pull) {
            remote_start(Remote_Kind::Pull, "", "", false, {.use_autostash = true});
            EXPECT_EQ(outcome(tab), "error: Pull did not start: " + why);
        } else {
            run_op(Op{.expect = expect_nothing(), .kind = Op_Kind::Merge, .target = "refs/remotes/origin/main",
                      .success = "Merged"});
            ASSERT_TRUE(pump_until([&] { return pending_writes() == 0 && !tab->refresh_in_flight; }));
            EXPECT_EQ(toasts_text(toasts_take()), "error: Not merged: " + why);
        }
        EXPECT_EQ(r.local.git("stash list"), "");
        gate.open();
        ASSERT_TRUE(pump_until([&] { return !testkit::pid_alive(git); }));
        EXPECT_EQ(r.local.read("a.txt"), "my edit\n") << "the terminal's git put them back";
        EXPECT_FALSE(testkit::file_exists(r.local.join(".git/MERGE_AUTOSTASH")));
        close_tab(tab);
    }
}

// The watch timer's ticks, fired by the test.
std::vector<std::pair<void (*)(void*), void*>> g_ticks;
void _capture_tick(u32, void (*proc)(void*), void* data) { g_ticks.emplace_back(proc, data); }

// While a git of another program works in the repository (a terminal's merge
// in its post-merge hook, its rebase in the pre-rebase hook), the changes it
// set aside are its own: nothing is said or offered, whatever the git
// folder holds meanwhile. A git that then puts them back leaves nothing to
// say; one that ends in its hook without putting them back leaves them to be
// named, and the tab looks again by itself to find that out. The hooks wait
// on a FIFO that only the test writes to.
TEST_F(Remote_Test, SetAsideChangesOfAGitAtWorkAreNotNamed) {
    struct Case {
        const char* what;
        bool rebase;
        bool finishes;
    };
    const Case cases[] = {
        {"a merge in its post-merge hook, which then finishes", false, true},
        {"a merge ended in its post-merge hook", false, false},
        {"a rebase in its pre-rebase hook, which then finishes", true, true},
        {"a rebase ended in its pre-rebase hook", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_ticks.clear();
        watch_set_timer(_capture_tick);  // nothing armed
        Git_Repo repo;
        repo.commit_file("a.txt", "one\n", "one");
        repo.git("checkout -q -b topic");
        repo.commit_file("b.txt", "topic\n", "topic");
        repo.git("checkout -q main");
        // A merge that fast-forwards (one that commits holds MERGE_HEAD in
        // its hook, and is a merge in progress); a rebase with a commit to move.
        if (c.rebase) repo.commit_file("c.txt", "main\n", "main");
        repo.write("a.txt", "my edit\n");
        testkit::Fifo_Gate gate(repo.join(".git/hook-fifo"));
        const std::string hook_pid = repo.join(".git/hook-pid");
        const std::string hook = repo.join(c.rebase ? ".git/hooks/pre-rebase" : ".git/hooks/post-merge");
        testkit::write_file(hook, "#!/bin/sh\necho $$ > " + shq(hook_pid) + ".new\nmv " + shq(hook_pid) + ".new " +
                                      shq(hook_pid) + "\nread x < " + shq(gate.path()) + "\n");
        testkit::sh_ok("chmod +x " + shq(hook));
        Tab* tab = open_tab(repo.path());
        (void)toasts_take();

        const std::string command = c.rebase ? "rebase -q --autostash topic" : "merge -q --autostash --no-edit topic";
        testkit::sh_ok("setsid git " + command + " >/dev/null 2>&1 & echo $! > .git/git-pid", repo.path());
        ASSERT_TRUE(pump_until([&] { return testkit::file_exists(hook_pid); }));
        const int git = std::stoi(testkit::read_file(repo.join(".git/git-pid")));
        const int held = std::stoi(testkit::read_file(hook_pid));
        refresh(tab);
        EXPECT_EQ(toasts_text(toasts_take()), "");
        EXPECT_FALSE(tab->snapshot->autostash.found) << "no Apply offered";
        EXPECT_TRUE(tab->snapshot->autostash_held);
        // Looking again while it works costs no refresh: the tab looks at
        // the process table only.
        const Status_Snapshot* shown = tab->snapshot;
        for (int look = 0; look < 3; ++look) {
            ASSERT_FALSE(g_ticks.empty()) << "the tab looks again by itself";
            for (auto [proc, data] : std::exchange(g_ticks, {})) proc(data);
            ASSERT_TRUE(pump_until(
                [&] { return !g_ticks.empty() && !tab->watch_set_aside_looking && !tab->refresh_in_flight; }));
            EXPECT_TRUE(tab->watch_set_aside_held);
            EXPECT_EQ(tab->snapshot, shown) << "no refresh at look " << look;
        }

        if (c.finishes) {
            gate.open();
            ASSERT_TRUE(pump_until([&] { return !testkit::pid_alive(git); }));
            refresh(tab);
            EXPECT_EQ(toasts_text(toasts_take()), "");
            EXPECT_FALSE(tab->snapshot->autostash.found);
            EXPECT_EQ(repo.read("a.txt"), "my edit\n") << "git put them back";
        } else {
            ::kill(-git, SIGTERM);
            ASSERT_TRUE(pump_until([&] { return !testkit::pid_alive(git) && !testkit::pid_alive(held); }));
            ASSERT_FALSE(g_ticks.empty()) << "the tab looks again by itself";
            // Every tick it arms is fired, until a look has found no such
            // git and the refresh it asked for is done.
            auto fire = [] {
                for (auto [proc, data] : std::exchange(g_ticks, {})) proc(data);
            };
            fire();
            ASSERT_TRUE(pump_until(
                [&] {
                    return !tab->watch_set_aside_held && !tab->watch_set_aside_looking && !tab->watch_refresh_held &&
                           !tab->refresh_in_flight;
                },
                fire));
            const std::string where = c.rebase ? "rebase-merge/autostash" : "MERGE_AUTOSTASH";
            EXPECT_EQ(toasts_text(toasts_take()), "error: Your local changes were set aside in " + where +
                                                      " and not put back: apply them in Local Changes\n");
            EXPECT_TRUE(tab->snapshot->autostash.found);
        }
        close_tab(tab);
    }
    watch_set_timer(nullptr);
}

// A git at work in the repository that cannot put set-aside changes back
// (a `git log` waiting on its input; a stash listed or shown, left open in
// a pager on a terminal) hides nothing: they are named as soon as the tab
// opens.
TEST_F(Remote_Test, SetAsideChangesAreNamedBesideAGitThatCannotPutThemBack) {
    struct Case {
        const char* what;
        const char* pager_of;  // run on a terminal of its own, paged; null: git log --stdin
    };
    const Case cases[] = {{"git log --stdin", nullptr}, {"git stash list", "stash list"}, {"git stash show -p", "stash show -p"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Git_Repo repo;
        repo.commit_file("a.txt", "one\n", "one");
        repo.write("a.txt", "listed\n");
        repo.git("stash push -q");
        repo.write("a.txt", "my edit\n");
        // What a merge ended in its post-merge hook leaves.
        std::string id = repo.git("stash create");
        repo.git("update-ref MERGE_AUTOSTASH " + id.substr(0, 40));
        repo.git("checkout -q -- a.txt");
        testkit::Fifo_Gate input(repo.join(".git/log-input"));
        const std::string pid_file = repo.join(".git/log-pid"), paged = repo.join(".git/paged");
        const std::string run = c.pager_of ? std::string("exec script -qc \"git ") + c.pager_of + "\" /dev/null"
                                           : std::string("exec git log --stdin 0<>.git/log-input");
        const std::string pager = "touch " + shq(paged) + "; cat >/dev/null; read x < " + shq(input.path());
        testkit::sh_ok("GIT_PAGER=" + shq(pager) +
                           " setsid sh -c 'echo $$ > .git/log-pid.new && mv .git/log-pid.new .git/log-pid && " + run +
                           "' >/dev/null 2>&1 </dev/null &",
                       repo.path());
        int log = 0;
        ASSERT_TRUE(pump_until([&] {
            if (!log && testkit::file_exists(pid_file)) log = std::stoi(testkit::read_file(pid_file));
            if (c.pager_of) return testkit::file_exists(paged);
            return log && testkit::read_file("/proc/" + std::to_string(log) + "/cmdline").starts_with(
                              std::string("git\0log\0", 8));
        }));

        Tab* tab = open_tab(repo.path());
        EXPECT_EQ(toasts_text(toasts_take()),
                  "error: Your local changes were set aside in MERGE_AUTOSTASH and not put back: apply them in Local "
                  "Changes\n");
        EXPECT_TRUE(tab->snapshot->autostash.found);
        EXPECT_FALSE(tab->snapshot->autostash_held);
        EXPECT_TRUE(testkit::pid_alive(log)) << "the git still runs";
        // The pager's terminal is a session of its own: its git ends with
        // the pager.
        if (c.pager_of) input.open();
        else ::kill(-log, SIGTERM);
        EXPECT_TRUE(pump_until([&] { return !testkit::pid_alive(log); }));
        close_tab(tab);
    }
}

// ---- continuations -----------------------------------------------------------

TEST_F(Remote_Test, ContinuationsAfterRemoteAdd) {
    Remotes r;
    r.local.git("remote remove origin");
    r.local.git("tag v1");
    Tab* tab = open_tab(r.local.path());
    r.local.git("remote add fresh " + shq(r.origin.path()));

    Op op{.expect = expect_nothing()};
    op.kind = Op_Kind::Remote_Add;
    op.target = "fresh";
    op.flag2 = true;
    op.message = "v1";
    _after_remote_add(&app, &op);  // the tag
    EXPECT_EQ(outcome(tab), "ok: Pushed tag v1\n");

    op.flag2 = false;
    op.flag = false;
    _after_remote_add(&app, &op);  // a fetch
    EXPECT_EQ(outcome(tab), "ok: Fetched\n");

    op.flag = true;
    op.message = "";
    _after_remote_add(&app, &op);  // the current branch, published
    EXPECT_EQ(outcome(tab), "ok: Pushed\n");
    EXPECT_EQ(r.local.git("rev-parse --abbrev-ref main@{upstream}"), "fresh/main\n");

    r.local.git("checkout -q --detach");
    refresh(tab);
    _after_remote_add(&app, &op);
    EXPECT_FALSE(tab->remote.running);
    EXPECT_EQ(toasts_text(toasts_take()), "error: Nothing to push: HEAD is detached\n");
}

}  // namespace
}  // namespace brenvik
