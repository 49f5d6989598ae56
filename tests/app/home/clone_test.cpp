// Cloning with the real git: local bare repositories by file:// address and
// by plain path to completion (progress seen, repository opened and added to
// the project), refusals and failures with git's own words, credentials that
// never reach a toast or the log, one clone at a time, cancelling a clone
// that hangs on a server that never answers, and the stall limit ending it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "home_support.h"
#include "app/home/clone.h"
#include "app/repo/jobs.h"
#include "app/repo/remote.h"
#include "app/tab.h"
#include "app/tabs.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"
#include "testkit.h"

namespace brenvik::home_test {
namespace {

using testkit::Git_Repo;
using testkit::Silent_Server;
using testkit::Temp_Dir;
using Strs = std::vector<std::string>;

class Clone : public Home_App {
protected:
    // A bare repository with two commits.
    void SetUp() override {
        Home_App::SetUp();
        work.commit_file("a.txt", "a\n", "first");
        work.commit_file("b.txt", "b\n", "second");
        work.git("push -q " + testkit::shq(origin.path()) + " main");
    }
    bool wait_done() {
        return harness::pump_until([&] { return !app.home.clone.running; });
    }
    Git_Repo work;
    Git_Repo origin{testkit::Repo_Options{.bare = true}};
    Temp_Dir dest_dir;
};

TEST_F(Clone, LocalBareRepositoryToCompletion) {
    i64 p = add_project("P", {});
    struct Case {
        std::string url;
        std::string dest;
    } cases[] = {
        {"file://" + origin.path(), dest_dir.join("by-url")},
        {"  " + origin.path() + "  ", dest_dir.join("by-path") + " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        show_home(app);
        clone_start(app, c.url, c.dest, p);
        ASSERT_TRUE(app.home.clone.running);
        frame();
        EXPECT_TRUE(shows("Cloning into " + std::string(app.home.clone.dest_text())));
        ASSERT_TRUE(wait_done());
        std::string dest(trim(c.dest));
        EXPECT_EQ(app.home.clone.dest_text(), dest);
        ASSERT_TRUE(harness::pump_until([&] { return app.tabs.size() == (c.url.starts_with("file") ? 1u : 2u); }));
        EXPECT_EQ(testkit::sh_ok("git log --format=%s", dest), "second\nfirst\n");
        Strs got = toasts();
        EXPECT_EQ(got, Strs{"Success: Cloned"});
    }
    EXPECT_EQ(project_repos(p), (Strs{dest_dir.join("by-url"), dest_dir.join("by-path")}));
    EXPECT_EQ(tab_keys(), (Strs{dest_dir.join("by-url"), dest_dir.join("by-path")}));
}

TEST_F(Clone, ProgressReachesTheScreen) {
    // git reports object counts over file:// even without a terminal.
    clone_start(app, "file://" + origin.path(), dest_dir.join("progress"), -1);
    ASSERT_TRUE(wait_done());
    // The last phase and percentage stay after the clone ends.
    EXPECT_FALSE(app.home.clone.phase_text().empty());
    EXPECT_EQ(app.home.clone.percent, 100);
}

TEST_F(Clone, IntoANonEmptyFolderIsRefused) {
    testkit::write_file(dest_dir.join("taken/keep.txt"), "mine\n");
    clone_start(app, origin.path(), dest_dir.join("taken"), -1);
    jobs_fail_next_new(1);  // what adding a repository would ask for
    ASSERT_TRUE(wait_done());
    Strs got = toasts();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].starts_with("Error: fatal: destination path")) << got[0];
    EXPECT_NE(got[0].find("already exists and is not an empty directory"), std::string::npos) << got[0];
    EXPECT_EQ(testkit::read_file(dest_dir.join("taken/keep.txt")), "mine\n");
    // Nothing is added: no job was asked for, so the failure is still there.
    Job* probe = job_new(nullptr, 0, [](Job*) {}, nullptr);
    EXPECT_EQ(probe, nullptr);
    if (probe) job_push(Job_Queue_Kind::Read, probe);
    EXPECT_TRUE(app.tabs.empty());
}

TEST_F(Clone, CredentialsNeverShow) {
    Temp_Dir logs;
    elog::init(logs.join("brenvik.log"));
    elog::set_min_level(Log_Level::Trace);
    // git hides the password of the address it could not reach; a path that
    // holds an address-like text is printed as given and must be masked here.
    const std::string secret = "s3cr3t-t0ken";
    clone_start(app, "https://user:" + secret + "@127.0.0.1:9/repo.git", dest_dir.join("a"), -1);
    ASSERT_TRUE(wait_done());
    std::string odd = dest_dir.path() + "/https://user:" + secret + "@example.invalid/r";
    testkit::write_file(odd + "/x", "x");
    clone_start(app, origin.path(), odd, -1);
    ASSERT_TRUE(wait_done());
    // A password holding a line break: git quotes the address over two lines.
    clone_start(app, "https://user:TOPpart\nTAILpart@127.0.0.1:9/repo.git", dest_dir.join("b"), -1);
    ASSERT_TRUE(wait_done());
    elog::shutdown();

    Strs got = toasts();
    ASSERT_EQ(got.size(), 3u);
    for (const std::string& t : got) {
        EXPECT_TRUE(t.starts_with("Error: fatal:")) << t;
        EXPECT_EQ(t.find(secret), std::string::npos) << t;
        for (const char* part : {"TOPpart", "TAILpart"}) EXPECT_EQ(t.find(part), std::string::npos) << t;
    }
    EXPECT_NE(got[1].find("https://user:***@example.invalid"), std::string::npos) << got[1];
    std::string log = testkit::read_file(logs.join("brenvik.log"));
    EXPECT_NE(log.find("clone"), std::string::npos);
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
    for (const char* part : {"TOPpart", "TAILpart"}) EXPECT_EQ(log.find(part), std::string::npos) << log;
}


TEST_F(Clone, OneAtATimeAndCancel) {
    Silent_Server server;
    clone_start(app, server.url("r.git"), dest_dir.join("hang"), -1);
    ASSERT_TRUE(app.home.clone.running);
    Spawned* first = app.home.clone.spawned;
    clone_start(app, origin.path(), dest_dir.join("second"), -1);
    EXPECT_EQ(app.home.clone.spawned, first) << "a second clone waits for the first";
    EXPECT_EQ(app.home.clone.dest_text(), dest_dir.join("hang"));

    // Home shows the card; its Cancel ends the clone, which says so.
    frame();
    EXPECT_TRUE(shows("Connecting…"));
    ASSERT_TRUE(click_text("Cancel"));
    frame();
    ASSERT_TRUE(wait_done());
    EXPECT_EQ(toasts(), Strs{"Info: Clone cancelled"});
    EXPECT_FALSE(testkit::file_exists(dest_dir.join("hang")));
    EXPECT_FALSE(testkit::file_exists(dest_dir.join("second")));
}

// A cancelled clone takes away what it made and nothing else: the folders
// it created on the way, or what it wrote into an empty folder the user
// chose, which stays.
TEST_F(Clone, CancelRemovesOnlyWhatTheCloneMade) {
    Silent_Server server;
    testkit::sh_ok("mkdir -p chosen/empty mine", dest_dir.path());
    testkit::write_file(dest_dir.join("mine/keep.txt"), "mine\n");
    auto tree = [&] { return testkit::sh_ok("find . -mindepth 1 | sort", dest_dir.path()); };
    const std::string before = tree();
    for (const std::string& dest :
         {dest_dir.join("new"), dest_dir.join("mine/deeper/still/new/"), dest_dir.join("chosen/empty")}) {
        SCOPED_TRACE(dest);
        clone_start(app, server.url("r.git"), dest, -1);
        ASSERT_TRUE(app.home.clone.running);
        // git has made its folders once its repository exists.
        std::string made = dest;
        while (made.ends_with('/')) made.pop_back();
        ASSERT_TRUE(harness::pump_until([&] { return testkit::file_exists(made + "/.git/HEAD"); }));
        clone_cancel(app.home.clone);
        ASSERT_TRUE(wait_done());
        EXPECT_EQ(toasts(), Strs{"Info: Clone cancelled"});
        EXPECT_EQ(tree(), before);
    }
}

// A clone from a server that accepts and never answers ends at the stall
// limit, as every transfer does, says so, and leaves nothing behind.
TEST_F(Clone, ASilentServerEndsAtTheStallLimit) {
    Silent_Server server;
    remote_set_stall_seconds(1);
    for (const std::string& url : {server.git_url("r.git"), server.url("r.git")}) {
        SCOPED_TRACE(url);
        clone_start(app, url, dest_dir.join("stalled"), -1);
        ASSERT_TRUE(app.home.clone.running);
        ASSERT_TRUE(wait_done());
        EXPECT_EQ(toasts(), Strs{"Error: Clone stopped: no progress for 1 second"});
        EXPECT_FALSE(testkit::file_exists(dest_dir.join("stalled")));
    }
    remote_set_stall_seconds(0);
}

TEST(Clone_Error_Line, LastFatalOrErrorLine) {
    struct Case {
        const char* log;
        const char* line;
    } cases[] = {
        {"Cloning into 'x'...\n  fatal: first  \nmore\nhint: x\n", "fatal: first"},
        {"error: one\r\nfatal: two\r\nRemote said bye\r\n", "fatal: two"},
        {"Receiving objects:  50% (1/2)\rReceiving objects: 100% (2/2), done.\n", "clone failed"},
        {"", "clone failed"},
        {"warning: fatal: not at the start\n", "clone failed"},
    };
    for (const Case& c : cases) EXPECT_EQ(clone_error_line(c.log), c.line) << c.log;
}

}  // namespace
}  // namespace brenvik::home_test
