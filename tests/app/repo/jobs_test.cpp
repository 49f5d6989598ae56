// The job queues against real git: writes run one at a time in order while
// reads go on beside them; completions find their owner tab or skip it.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/repo/jobs.h"
#include "git/cmd.h"
#include "harness.h"
#include "testkit.h"

namespace brenvik {
namespace {

using namespace std::chrono_literals;

// What the work procedures of one test record, in the order it happened.
struct Journal {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    bool gate_open = false;

    void add(std::string e) {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(std::move(e));
        changed.notify_all();
    }
    void open_gate() {
        std::lock_guard<std::mutex> g(lock);
        gate_open = true;
        changed.notify_all();
    }
    // Waits (on a worker) until the gate opens; a long limit keeps a broken
    // queue from hanging the suite.
    void wait_gate() {
        std::unique_lock<std::mutex> g(lock);
        changed.wait_for(g, 30s, [&] { return gate_open; });
    }
    i64 index(const std::string& e) {
        std::lock_guard<std::mutex> g(lock);
        auto it = std::find(events.begin(), events.end(), e);
        return it == events.end() ? -1 : i64(it - events.begin());
    }
};

struct Step {
    Journal* journal = nullptr;
    std::string name;
    std::string tag;  // a tag the work creates with git, when set
    bool gated = false;
    bool status = true;  // without a tag: runs git status, then opens the gate
    Tab* done_tab = nullptr;  // the current tab while `done` ran
    bool done_ran = false;
};

void _step_work(Job* job) {
    auto* s = static_cast<Step*>(job->payload);
    s->journal->add(s->name + " start");
    if (!s->tag.empty()) {
        const std::string_view args[] = {"tag", s->tag};
        EXPECT_TRUE(git_run(job->repo, Mode::Write, args, job_mem(job)).ok);
    } else if (s->status) {
        const std::string_view args[] = {"status", "--porcelain"};
        EXPECT_TRUE(git_run(job->repo, Mode::Read, args, job_mem(job)).ok);
        // The gate opens only after the end is journalled, or the gated write
        // could record its end first.
        s->journal->add(s->name + " end");
        s->journal->open_gate();
        return;
    }
    if (s->gated) s->journal->wait_gate();
    s->journal->add(s->name + " end");
}

void _step_done(Job* job) {
    auto* s = static_cast<Step*>(job->payload);
    s->done_ran = true;
    s->done_tab = app_ptr->tab;
    s->journal->add(s->name + " done");
}

Job* _push(Tab* tab, Job_Queue_Kind kind, Step* step) {
    Job* job = job_new(tab ? &tab->repo : nullptr, tab ? tab->generation : 0, _step_work, _step_done);
    EXPECT_NE(job, nullptr);
    job->payload = step;
    job_push(kind, job);
    return job;
}

class Jobs : public harness::Ui_Thread {};

TEST_F(Jobs, WritesRunInOrderOneAtATimeWhileAReadRunsMeanwhile) {
    testkit::Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    Tab* tab = open_tab(repo.path());
    Journal j;
    // The first write cannot finish until the read has run, so a read queued
    // behind both writes must overtake them.
    Step w1{&j, "w1", "one", true}, w2{&j, "w2", "two"}, read{&j, "read"};
    _push(tab, Job_Queue_Kind::Write, &w1);
    _push(tab, Job_Queue_Kind::Write, &w2);
    _push(tab, Job_Queue_Kind::Read, &read);
    EXPECT_EQ(pending_writes(), 2);

    ASSERT_TRUE(harness::pump_until([&] { return w1.done_ran && w2.done_ran && read.done_ran; }));
    EXPECT_EQ(pending_writes(), 0);
    EXPECT_LT(j.index("read end"), j.index("w1 end"));
    EXPECT_LT(j.index("w1 end"), j.index("w2 start"));  // never overlapping
    EXPECT_LT(j.index("w1 done"), j.index("w2 done"));
    EXPECT_EQ(w1.done_tab, tab);
    EXPECT_EQ(repo.git("tag --list"), "one\ntwo\n");
}

TEST_F(Jobs, ClosedOwnerSkipsDoneAndNoOwnerKeepsTheCurrentTab) {
    testkit::Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    Tab* a = open_tab(repo.path());
    Tab* b = open_tab(repo.path());
    Journal j;
    Step closed{&j, "closed", "", false, false};
    _push(b, Job_Queue_Kind::Write, &closed);

    app.tab = nullptr;
    Step ownerless{&j, "ownerless", "", false, false};
    Job* job = _push(nullptr, Job_Queue_Kind::Read, &ownerless);
    EXPECT_EQ(job->owner, 0);
    app.tab = a;

    // Completions run only when this thread pumps them, so the tab is closed
    // before the write's completion, whenever the write itself runs.
    close_tab(b);
    app.tab = a;
    ASSERT_TRUE(harness::pump_until([&] { return pending_writes() == 0 && ownerless.done_ran; }));
    EXPECT_GE(j.index("closed end"), 0);  // the work still ran to its end
    EXPECT_FALSE(closed.done_ran);
    EXPECT_EQ(ownerless.done_tab, a);
    EXPECT_EQ(app.tab, a);
}

TEST_F(Jobs, PendingWritesNeverGoBelowZero) {
    testkit::Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    Tab* tab = open_tab(repo.path());
    Journal j;
    Step w{&j, "w", "t"};
    _push(tab, Job_Queue_Kind::Write, &w);
    EXPECT_EQ(pending_writes(), 1);
    // Stopping runs the queued write; restarting clears the counter while its
    // completion is still waiting to run.
    jobs_stop();
    jobs_start();
    EXPECT_EQ(pending_writes(), 0);
    ASSERT_TRUE(harness::pump_until([&] { return w.done_ran; }));
    EXPECT_EQ(pending_writes(), 0);
}

}  // namespace
}  // namespace brenvik
