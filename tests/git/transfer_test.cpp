// The judge of a transfer's silence over the processes git runs: transports
// over ssh, a local path and HTTP, hooks and filters under the transfer
// commands, git's local steps under pull, what each of those runs in turn,
// and a script named git that runs the real one; then real transfers whose
// hook left git's process group, and one through such a script.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "git/cmd.h"
#include "git/transfer.h"
#include "testkit.h"

namespace brenvik {
namespace {

// One row of a made-up process table. The fields only point at text, so whoever builds a row must
// keep that text alive as long as the row and anything built from it are in use.
struct Proc {
    i64 pid;
    i64 parent;
    const char* name;
    const char* line;  // the command line, words split at blanks
    const char* exe = "";  // the program file; empty: not known
};

// Turns the rows of a process table into the member list that the judges take. The words are views
// into the text behind Proc::line, so that text must outlive the group, while the rows themselves
// may go once the constructor has returned.
struct Group {
    std::vector<std::vector<std::string_view>> words;
    std::vector<Process_Member> members;

    explicit Group(const std::vector<Proc>& procs) {
        // The members are filled in a second loop, when the outer vector has its final size, so
        // words[i] is not taken from a vector that is still growing.
        words.reserve(procs.size());
        for (const Proc& p : procs) {
            std::vector<std::string_view> w;
            std::string_view rest = p.line;
            // A plain split at single blanks that does not understand quotes: "ssh host
            // git-upload-pack '/r'" gives four words, the last with its quotes still on. The
            // script after "sh -c" therefore comes out as several words rather than as one
            // argument. An empty line gives no words, and two blanks in a row would give an empty
            // one.
            while (!rest.empty()) {
                usize blank = rest.find(' ');
                w.push_back(rest.substr(0, blank));
                // Without this exit blank + 1 would wrap round to 0, nothing would be removed, and
                // the last word would be pushed for ever.
                if (blank == std::string_view::npos) break;
                rest.remove_prefix(blank + 1);
            }
            words.push_back(std::move(w));
        }
        // Members keep the order of the rows, which is why the tests with a single process can
        // look at members[0].
        for (usize i = 0; i < procs.size(); ++i)
            members.push_back({procs[i].pid, procs[i].parent, procs[i].name, words[i], procs[i].exe});
    }
};

// Global options stand before the subcommand, and -C and -c each take the following word as their
// value. Finding "fetch" behind this prefix means stepping over "/r" and both settings, not just
// over words that begin with a dash. The blank at the end lets prefixed() append the subcommand
// directly.
constexpr const char* kPrefix = "git -C /r --no-pager -c core.quotepath=off -c color.ui=never ";

// Returns an owning string; a caller that puts its c_str() in a Proc has to hold the string in a
// variable of its own.
std::string prefixed(const char* rest) { return std::string(kPrefix) + rest; }

// Checks how the subcommand is read from a single process. An empty result stands both for a bare
// "git" and for a process that is not git at all.
TEST(Git_Transfer, CommandsOfGitProcesses) {
    struct Case {
        const char* name;
        std::string line;
        const char* command;
        const char* exe = "";
    };
    // Linux cuts process names to 15 characters, so "git-remote-https" appears as
    // "git-remote-http", and the expected "remote-https" can come only from the command line.
    // Where the program file is known it outweighs the name: the script run by dash gives no
    // command although its process is named git. The last row has the " (deleted)" that Linux adds
    // when a running program's file has been replaced, and it must still be taken for git.
    const Case cases[] = {
        {"git", prefixed("fetch --progress origin"), "fetch"},
        {"git", "/usr/lib/git-core/git merge --autostash FETCH_HEAD", "merge"},
        {"git", "git --git-dir /x -c a=b --bare ls-remote x", "ls-remote"},
        {"git", "git", ""},
        {"git-receive-pac", "/usr/lib/git-core/git-receive-pack /srv/r.git", "receive-pack"},
        {"git-remote-http", "/usr/lib/git-core/git-remote-https origin https://h/r", "remote-https"},
        {"git-upload-pack", "git-upload-pack /srv/r.git", "upload-pack"},
        {"ssh", "ssh -o SendEnv=GIT_PROTOCOL host git-upload-pack '/r'", ""},
        {"post-merge", "/bin/sh .git/hooks/post-merge 0", ""},
        {"git", "/bin/sh /home/u/bin/git fetch origin", "", "/usr/bin/dash"},
        {"git", "/usr/bin/git fetch origin", "fetch", "/usr/bin/git"},
        {"git-remote-http", "/usr/lib/git-core/git-remote-https origin https://h/r", "remote-https",
         "/usr/lib/git-core/git-remote-http"},
        {"git", "/usr/lib/git-core/git merge x", "merge", "/usr/lib/git-core/git (deleted)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The row borrows c.line, which belongs to the case table and so lives longer than the
        // group built below.
        Proc p{1, 0, c.name, c.line.c_str(), c.exe};
        Group g({p});
        EXPECT_EQ(git_command_of(g.members[0]), c.command);
    }
}

// Set-aside changes wait for a git of another program only while that git
// may put them back: by its own command line, whatever runs beside it.
TEST(Git_Set_Aside, OnlyAGitThatMayPutThemBackHoldsThem) {
    // The subcommand alone does not settle it for stash: "stash", "stash push" and "stash pop"
    // hold the changes, while "stash list" and "stash show" do not. The options in front must be
    // skipped first, so "git -c a=b stash show" is judged by "show". A script named git does not
    // hold them either, even with "merge" on its line, because its program file is dash.
    const Proc cases[] = {
        {1, 0, "git", "git merge --autostash topic"},
        {1, 0, "git", "/usr/lib/git-core/git merge --autostash FETCH_HEAD", "/usr/lib/git-core/git"},
        {1, 0, "git", "git -C /r -c a=b pull --rebase"},
        {1, 0, "git", "git rebase --continue"},
        {1, 0, "git", "git commit -m x"},
        {1, 0, "git", "git stash pop"},
        {1, 0, "git", "git reset --merge"},
        {1, 0, "git", "git switch main"},
        {1, 0, "git", "git cherry-pick --continue"},
        {1, 0, "git-merge", "/usr/lib/git-core/git-merge topic"},
        {1, 0, "git", "git stash"},
        {1, 0, "git", "git -c a=b stash push -m x"},
        {1, 0, "git", "git log"},
        {1, 0, "git", "git --paginate log --oneline"},
        {1, 0, "git", "git stash list"},
        {1, 0, "git", "git -c a=b stash show -p stash@{0}"},
        {1, 0, "git", "git status --porcelain"},
        {1, 0, "git", "git fsmonitor--daemon run"},
        {1, 0, "git", "git"},
        {1, 0, "less", "less"},
        {1, 0, "git", "/bin/sh /home/u/bin/git merge topic", "/usr/bin/dash"},
    };
    // Answers by position: the first twelve rows hold the changes, the other nine do not. A new
    // row needs its answer at the same index, as the assertion below compares only the lengths.
    const bool holds[] = {true,  true,  true,  true,  true,  true,  true,  true,  true,  true, true, true,
                          false, false, false, false, false, false, false, false, false};
    static_assert(std::size(cases) == std::size(holds));
    for (usize i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].line);
        Group g({cases[i]});
        EXPECT_EQ(git_may_put_back(g.members[0]), holds[i]);
    }
}

// Judges whole process groups. The expected answer is true while the transfer itself is what keeps
// git waiting, and false as soon as a hook, a filter, a helper or one of git's local steps is at
// work.
TEST(Git_Transfer, OnlyTheTransferItselfCounts) {
    // These strings are named because the rows below store their c_str(); they have to live until
    // the loop has finished.
    const std::string fetch = prefixed("fetch --progress --prune --end-of-options origin");
    const std::string push = prefixed("push --progress --porcelain --end-of-options origin main");
    const std::string pull = prefixed("pull --progress --autostash");
    const std::string clone = "git clone --progress -- git://h/r /d";
    struct Case {
        const char* what;
        // The parent numbers form the tree: process 10 is the root, whose parent 1 is not listed,
        // and {12, 11, ...} is a child of 11. The judge needs these links to tell whose work a
        // process is doing.
        std::vector<Proc> group;
        bool counts;
    };
    // Several rows differ only in where a process hangs. "git fetch" directly under pull counts,
    // but the same command under a filter's shell below rebase does not. A sleep under the user's
    // ssh command counts, but one under a hook's timeout does not. An open ssh connection does not
    // make up for a pre-push hook beside it. With a script named git, the real git below it is
    // judged and a tee beside that git is ignored; with no real git below it, nothing counts.
    const Case cases[] = {
        {"fetch over git://, alone", {{10, 1, "git", fetch.c_str()}}, true},
        {"fetch over ssh",
         {{10, 1, "git", fetch.c_str()}, {11, 10, "ssh", "ssh -o SendEnv=GIT_PROTOCOL host git-upload-pack '/r'"}},
         true},
        {"fetch over the user's ssh command, a script with a sleep",
         {{10, 1, "git", fetch.c_str()},
          {11, 10, "silent-ssh", "/bin/sh /x/silent-ssh -o SendEnv=GIT_PROTOCOL host git-upload-pack '/r'"},
          {12, 11, "sleep", "sleep 1"}},
         true},
        {"git asking the user's ssh command what it is",
         {{10, 1, "git", fetch.c_str()},
          {11, 10, "silent-ssh", "/bin/sh /x/silent-ssh -G -o SendEnv=GIT_PROTOCOL host"},
          {12, 11, "sleep", "sleep 1"}},
         true},
        {"fetch over HTTP, receiving the pack",
         {{10, 1, "git", fetch.c_str()},
          {11, 10, "git", "/usr/lib/git-core/git remote-https origin https://h/r"},
          {12, 11, "git-remote-http", "/usr/lib/git-core/git-remote-https origin https://h/r"},
          {13, 12, "git", "/usr/lib/git-core/git fetch-pack --stateless-rpc --stdin"},
          {14, 13, "git", "/usr/lib/git-core/git index-pack --stdin --fix-thin"}},
         true},
        {"fetch from a local path",
         {{10, 1, "git", fetch.c_str()}, {11, 10, "git-upload-pack", "git-upload-pack /srv/r.git"}},
         true},
        {"fetch from a local path through a shell",
         {{10, 1, "git", fetch.c_str()},
          {11, 10, "sh", "/bin/sh -c git-upload-pack '/srv/r.git' git-upload-pack '/srv/r.git'"},
          {12, 11, "git-upload-pack", "git-upload-pack /srv/r.git"}},
         true},
        {"pull while it fetches",
         {{10, 1, "git", pull.c_str()}, {11, 10, "git", "/usr/lib/git-core/git fetch --progress --update-head-ok"}},
         true},
        {"fetch's connectivity check",
         {{10, 1, "git", fetch.c_str()}, {11, 10, "git", "/usr/lib/git-core/git rev-list --objects --stdin --not --all"}},
         false},
        {"fetch's maintenance",
         {{10, 1, "git", fetch.c_str()}, {11, 10, "git", "/usr/lib/git-core/git maintenance run --auto --no-quiet"}},
         false},
        {"fetch's reference-transaction hook",
         {{10, 1, "git", fetch.c_str()}, {11, 10, "reference-trans", "/bin/sh .git/hooks/reference-transaction prepared"}},
         false},
        {"pull's merge",
         {{10, 1, "git", pull.c_str()}, {11, 10, "git", "/usr/lib/git-core/git merge --autostash FETCH_HEAD"}},
         false},
        {"pull's post-merge hook, running tests",
         {{10, 1, "git", pull.c_str()},
          {11, 10, "git", "/usr/lib/git-core/git merge --autostash FETCH_HEAD"},
          {12, 11, "post-merge", "/bin/sh .git/hooks/post-merge 0"},
          {13, 12, "make", "make check"}},
         false},
        {"pull's rebase with a filter that fetches (it is the filter's own work)",
         {{10, 1, "git", pull.c_str()},
          {11, 10, "git", "/usr/lib/git-core/git rebase --autostash --onto x x"},
          {12, 11, "sh", "/bin/sh -c lfs smudge a lfs smudge a"},
          {13, 12, "git", "git fetch origin"}},
         false},
        {"push's pre-push hook, beside the open connection",
         {{10, 1, "git", push.c_str()},
          {11, 10, "ssh", "ssh host git-receive-pack '/r'"},
          {12, 10, "pre-push", "/bin/sh .git/hooks/pre-push origin ssh://host/r"}},
         false},
        {"a hook that replaced itself with another program",
         {{10, 1, "git", push.c_str()}, {12, 10, "npm", "npm test"}},
         false},
        {"push to a local path whose server runs its hooks",
         {{10, 1, "git", push.c_str()},
          {11, 10, "git-receive-pac", "/usr/lib/git-core/git-receive-pack /srv/r.git"},
          {12, 11, "pre-receive", "hooks/pre-receive"}},
         false},
        {"push sending its pack over HTTP",
         {{10, 1, "git", push.c_str()},
          {11, 10, "git-remote-http", "/usr/lib/git-core/git-remote-https origin https://h/r"},
          {12, 11, "git", "/usr/lib/git-core/git send-pack --stateless-rpc --helper-status"},
          {13, 12, "git", "/usr/lib/git-core/git pack-objects --all-progress-implied --revs --stdout"}},
         true},
        {"clone over git://", {{10, 1, "git", clone.c_str()}}, true},
        {"clone's smudge filter during its checkout",
         {{10, 1, "git", clone.c_str()}, {11, 10, "sh", "/bin/sh -c slow-filter slow-filter"}},
         false},
        {"a credential helper asking",
         {{10, 1, "git", fetch.c_str()},
          {11, 10, "git-remote-http", "/usr/lib/git-core/git-remote-https origin https://h/r"},
          {12, 11, "git", "git credential-manager get"}},
         false},
        {"an askpass program git runs", {{10, 1, "git", fetch.c_str()}, {11, 10, "my-askpass", "my-askpass Password:"}},
         false},
        {"fetch through a script named git that runs the real one",
         {{10, 1, "git", "/bin/sh /home/u/bin/git fetch --progress origin", "/usr/bin/dash"},
          {11, 10, "git", "/usr/bin/git fetch --progress origin", "/usr/bin/git"}},
         true},
        {"fetch over ssh through a script named git, its output piped through tee",
         {{10, 1, "git", "/bin/bash /opt/shims/git fetch origin", "/usr/bin/bash"},
          {11, 10, "git", "/usr/bin/git fetch origin", "/usr/bin/git"},
          {12, 10, "tee", "tee -a /tmp/git.log", "/usr/bin/tee"},
          {13, 11, "ssh", "ssh host git-upload-pack '/r'", "/usr/bin/ssh"}},
         true},
        {"fetch under a tracer named git",
         {{10, 1, "git", "strace -f -o /tmp/t /usr/bin/git fetch origin", "/usr/bin/strace"},
          {11, 10, "git", "/usr/bin/git fetch origin", "/usr/bin/git"}},
         true},
        {"push through a script named git, in its pre-push hook",
         {{10, 1, "git", "/bin/sh /home/u/bin/git push origin main", "/usr/bin/dash"},
          {11, 10, "git", "/usr/bin/git push origin main", "/usr/bin/git"},
          {12, 11, "pre-push", "/bin/sh .git/hooks/pre-push origin /r", "/usr/bin/dash"}},
         false},
        {"pull's merge through a script named git",
         {{10, 1, "git", "/bin/sh /home/u/bin/git pull --autostash", "/usr/bin/dash"},
          {11, 10, "git", "/usr/bin/git pull --autostash", "/usr/bin/git"},
          {12, 11, "git", "/usr/lib/git-core/git merge --autostash FETCH_HEAD", "/usr/lib/git-core/git"}},
         false},
        {"a script named git before it runs git", {{10, 1, "git", "/bin/sh /home/u/bin/git fetch", "/usr/bin/dash"}},
         false},
        {"a script named git at work of its own",
         {{10, 1, "git", "/bin/sh /home/u/bin/git fetch", "/usr/bin/dash"}, {11, 10, "sleep", "sleep 60", "/usr/bin/sleep"}},
         false},
        {"push's pre-push hook under timeout, in a group of its own",
         {{10, 1, "git", push.c_str()},
          {11, 10, "git-receive-pac", "/usr/lib/git-core/git-receive-pack /srv/r.git"},
          {12, 10, "timeout", "timeout 600 sleep 600"},
          {13, 12, "sleep", "sleep 600"}},
         false},
        {"nothing to judge", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Group g(c.group);
        EXPECT_EQ(git_transfer_waits(g.members), c.counts);
    }
}

// ---- real transfers --------------------------------------------------------

using namespace std::chrono_literals;

// The exit of a spawned transfer, waited for as an event.
struct Ending {
    // Guards exited and ok. Both are set under it in one step, so a waiter that sees exited also
    // sees the ok that belongs to it.
    std::mutex m;
    std::condition_variable cv;
    bool exited = false;
    bool ok = false;

    // Static, so that it can be passed as a plain function pointer; the object comes back through
    // user. The Ending must therefore stay at its address until the exit has been reported.
    static void on_exit(void* user, i64, bool ok) {
        auto* e = static_cast<Ending*>(user);
        std::lock_guard<std::mutex> g(e->m);
        e->exited = true;
        e->ok = ok;
        // Notifying with the lock still held keeps a waiter from returning, and perhaps destroying
        // this object, before the call is done with cv.
        e->cv.notify_all();
    }
    Spawn_Callbacks callbacks() { return {this, nullptr, nullptr, on_exit}; }
    // The condition is tested before sleeping, so an exit that came before the call is not missed,
    // and a second call after the exit returns at once. A false result means that the time limit
    // ran out; it is there to keep a broken run from hanging.
    bool wait(std::chrono::seconds limit = 60s) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, limit, [&] { return exited; });
    }
    bool done() {
        std::lock_guard<std::mutex> g(m);
        return exited;
    }
};

bool always_counts(std::span<const Process_Member>) { return true; }

// A child whose silence always counts, with the same limit: once it has
// stalled, the limit has passed for every transfer started before it.
void limit_passes(i64 stall_ms) {
    // Its exit serves as the clock instead of a fixed sleep, so the measure stretches along with
    // everything else on a busy machine.
    Ending clock;
    // A thousand seconds is far beyond the 60 that wait() allows, so an end seen here is not the
    // sleep finishing by itself; process_stalled() confirms the cause.
    const std::string_view args[] = {"sleep", "1000"};
    Process_Options o;
    o.args = args;
    o.stall_ms = stall_ms;
    o.stall_counts = always_counts;
    Spawned* s = _spawn(o, clock.callbacks());
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(clock.wait());
    EXPECT_TRUE(process_stalled(s));
    release(s);
}

// Returns void because ASSERT_EQ can only be used in such a function. The mode matters: git skips
// a hook that lacks the executable bit.
void executable(const std::string& path, const std::string& text) {
    testkit::write_file(path, text);
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// The files the hook below makes once it runs and that the test makes to
// let it go. Before and after the hook the push is silent while git and
// the other side work, which a busy machine may stretch past the limit: the
// judge is asked only about looks taken while the hook ran, and what it said
// is kept. A look's processes are listed before the judge is called, so a
// look shows the hook only when the call before it already saw the hook's
// file.
std::mutex g_hook_lock;
// The judge is handed nothing but the member list, so the test and the judge share these through
// globals, under g_hook_lock.
std::string g_hook_started, g_hook_released;
bool g_hook_seen = false;  // by the judge's previous call
bool g_counted_in_hook = false;

bool waits_while_the_hook_runs(std::span<const Process_Member> members) {
    std::lock_guard<std::mutex> g(g_hook_lock);
    // Uses g_hook_seen as the previous call left it, so it must come before the update below. With
    // the hook starting between calls 1 and 2, call 2 still answers false and merely records the
    // file; call 3 is the first to ask the real judge. Once the release file exists, the answer is
    // false again.
    const bool in_hook = g_hook_seen && !testkit::file_exists(g_hook_released);
    g_hook_seen = testkit::file_exists(g_hook_started);
    if (!in_hook) return false;
    const bool waits = git_transfer_waits(members);
    // Keeps a true from any look, so a later false cannot hide it from the test.
    g_counted_in_hook |= waits;
    return waits;
}

// A pre-push hook that leaves git's process group (under `timeout`, in a
// session of its own) is still the push's own work: the push is not ended
// for its silence, however long the hook takes.
TEST(Git_Transfer, AHookOutsideGitsGroupHoldsTheStallLimit) {
    // With exec the hook's shell becomes timeout or setsid itself, so no shell stays behind in
    // git's group to give the hook away.
    for (const char* how : {"exec timeout 600", "exec setsid"}) {
        SCOPED_TRACE(how);
        // Bare, because git by default refuses a push to the branch that a repository has checked
        // out.
        testkit::Git_Repo origin{testkit::Repo_Options{.bare = true}};
        testkit::Git_Repo local;
        local.commit_file("a.txt", "one\n", "one");
        const std::string started = local.join(".git/hook-started"), let_go = local.join(".git/hook-release");
        executable(local.join(".git/hooks/pre-push"),
                   std::string("#!/bin/sh\n") + how + " sh -c 'touch " + testkit::shq(started) +
                       "; while [ ! -f " + testkit::shq(let_go) + " ]; do sleep 0.05; done'\n");
        const std::string_view args[] = {"git", "push", "-q", origin.path(), "main"};
        Process_Options o = git_transfer_options(args, 0);
        o.stall_ms = 300;
        o.dir = local.path();
        {
            // Must happen before the spawn, since the judge may be called as soon as the push
            // runs. In the second round a g_hook_seen left over from the first would make the
            // judge speak before the new hook has started.
            std::lock_guard<std::mutex> g(g_hook_lock);
            g_hook_started = started;
            g_hook_released = let_go;
            g_hook_seen = g_counted_in_hook = false;
        }
        o.stall_counts = waits_while_the_hook_runs;
        Ending push;
        Spawned* s = _spawn(o, push.callbacks());
        ASSERT_NE(s, nullptr);
        // A failed assertion leaves the test early; this destructor then still creates the release
        // file, so the hook does not go on polling. It is declared after local and is thus
        // destroyed first, while the repository directory still exists. On the normal path it just
        // writes the same file again.
        struct Release_At_End {
            std::string path;
            ~Release_At_End() { testkit::write_file(path, ""); }
        } done{let_go};
        while (!testkit::file_exists(started) && !push.done()) std::this_thread::sleep_for(10ms);
        // The loop above also stops when the push has ended without reaching its hook; this tells
        // the two apart.
        ASSERT_TRUE(testkit::file_exists(started));
        // The clock process starts after the push and has the same 300 ms limit, so when it has
        // stalled, the push has been running for longer than its own limit.
        limit_passes(300);
        EXPECT_FALSE(push.done()) << "ended while its hook ran";
        {
            std::lock_guard<std::mutex> g(g_hook_lock);
            EXPECT_FALSE(g_counted_in_hook) << "the hook's silence was counted";
        }
        testkit::write_file(let_go, "");
        ASSERT_TRUE(push.wait());
        EXPECT_TRUE(push.ok);
        EXPECT_FALSE(process_stalled(s));
        release(s);
        // Equal ids show that the push delivered its commit after the long hook and did not merely
        // exit without an error.
        EXPECT_EQ(origin.git("rev-parse main"), local.git("rev-parse main"));
    }
}

// A git that is a script running the real one (first on PATH, as tracing
// and version managers set it up) is judged by the real git: a fetch from
// a server that never answers is ended at the limit.
TEST(Git_Transfer, ATransferThroughAScriptNamedGitEndsAtTheStallLimit) {
    testkit::Temp_Dir bin;
    const std::string real = process_program_path("git");
    ASSERT_FALSE(real.empty());
    // The empty prefix leaves the shell as the parent of the real git, two processes with a script
    // at the root. With "exec " the shell turns into git and one process remains. The limit has to
    // work for both.
    for (const char* shape : {"", "exec "}) {
        SCOPED_TRACE(*shape ? "it replaces itself with git" : "it waits for git");
        executable(bin.join("git"), "#!/bin/sh\n" + std::string(shape) + testkit::shq(real) + " \"$@\"\n");
        testkit::Silent_Server server;
        testkit::Git_Repo local;
        // args holds views, so both strings need names that last until the spawn.
        const std::string wrapper = bin.join("git"), url = server.git_url("repo");
        const std::string_view args[] = {wrapper, "fetch", "-q", url};
        Process_Options o = git_transfer_options(args, 0);
        o.stall_ms = 300;
        o.dir = local.path();
        Ending fetch;
        Spawned* s = _spawn(o, fetch.callbacks());
        ASSERT_NE(s, nullptr);
        const bool ended = fetch.wait();
        // Reached when the limit did not end the fetch within 60 seconds. Killing it lets the
        // second wait below see the exit, so that fetch is not destroyed while its callback may
        // still come.
        if (!ended) kill(s);
        EXPECT_TRUE(ended);
        // A fetch that failed for some other reason would also have ok false; this shows that it
        // was the stall limit that ended it.
        EXPECT_TRUE(process_stalled(s));
        EXPECT_FALSE(fetch.ok);
        if (!ended) fetch.wait();
        release(s);
    }
}

}  // namespace
}  // namespace brenvik
