// The job queues against real git: writes run one at a time in order while
// reads go on beside them, a long write among them; completions find their
// owner tab or skip it.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/repo/jobs.h"
#include "app/repo/refresh.h"
#include "app/repo/snapshot.h"
#include "git/cmd.h"
#include "harness.h"
#include "stuck.h"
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
    bool dropped = false;  // its drop ran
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

void _step_drop(Job* job) { static_cast<Step*>(job->payload)->dropped = true; }

// A job of `tab` (none: of no owner).
Job* _push(Tab* tab, Job_Queue_Kind kind, Step* step) {
    Job* job = job_new(tab ? &tab->repo : nullptr, tab ? tab->generation : 0, _step_work, _step_done);
    EXPECT_NE(job, nullptr);
    job->owner = tab ? tab->id : 0;
    job->drop = _step_drop;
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

// Closing the owner: its job still queued never runs, the one running runs
// on (nothing here is a process that could be ended) but its done is not
// called; both get their drop instead, and the pending writes fall back.
// A job of no owner runs its done with whatever tab is current.
TEST_F(Jobs, ClosingTheOwnerDropsItsQueuedJobsAndTheDoneOfTheRunningOne) {
    testkit::Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    Tab* a = open_tab(repo.path());
    Tab* b = open_tab(repo.path());
    Journal j;
    Step running{&j, "running", "", true, false}, queued{&j, "queued", "", false, false};
    _push(b, Job_Queue_Kind::Write, &running);
    _push(b, Job_Queue_Kind::Write, &queued);
    ASSERT_TRUE(harness::pump_until([&] { return j.index("running start") >= 0; }));

    app.tab = nullptr;
    Step ownerless{&j, "ownerless", "", false, false};
    Job* job = job_new(nullptr, 0, _step_work, _step_done);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->owner, 0) << "made while no tab was current";
    job->payload = &ownerless;
    job_push(Job_Queue_Kind::Read, job);
    app.tab = a;

    close_tab(b);
    app.tab = a;
    EXPECT_TRUE(queued.dropped) << "a queued job is dropped at once";
    EXPECT_EQ(pending_writes(), 1);
    j.open_gate();
    ASSERT_TRUE(harness::pump_until([&] { return pending_writes() == 0 && ownerless.done_ran && running.dropped; }));
    EXPECT_GE(j.index("running end"), 0);
    EXPECT_EQ(j.index("queued start"), -1) << "it never ran";
    EXPECT_FALSE(running.done_ran);
    EXPECT_FALSE(queued.done_ran);
    EXPECT_EQ(ownerless.done_tab, a);
    EXPECT_EQ(app.tab, a);
}

// A repository whose git never answers (a ref that is a FIFO, which git
// waits on to read) holds no worker another repository needs: five reads
// of it wait for ever, and the other's refresh still comes. Closing the
// first ends its git.
TEST_F(Jobs, ReadsThatNeverAnswerHoldBackNoOtherRepository) {
    testkit::Reaper reaper;
    const std::vector<pid_t> before = testkit::live_descendants(::getpid());
    testkit::Git_Repo stuck, other;
    stuck.commit_file("a.txt", "a\n", "first");
    other.commit_file("b.txt", "b\n", "first");
    testkit::Fifo_Gate ref(stuck.join(".git/refs/heads/stuck"));
    Tab* a = open_tab(stuck.path());
    Tab* b = open_tab(other.path());
    std::atomic<int> answered{0};
    struct Listing {
        std::atomic<int>* answered;
    } listing{&answered};
    for (int i = 0; i < 5; ++i) {
        Job* job = job_new(&a->repo, a->generation, [](Job* job) {
            const std::string_view args[] = {"for-each-ref"};
            (void)git_run(job->repo, Mode::Read, args, job_mem(job));
            ++*static_cast<Listing*>(job->payload)->answered;
        }, nullptr);
        ASSERT_NE(job, nullptr);
        job->owner = a->id;
        job->payload = &listing;
        job_push(Job_Queue_Kind::Read, job);
    }
    ASSERT_TRUE(harness::pump_until([&] { return testkit::runs(before, "for-each-ref"); }));

    app.tab = b;
    refresh_request(app);
    EXPECT_TRUE(harness::pump_until([&] { return b->snapshot && !b->refresh_in_flight; }));
    ASSERT_NE(b->snapshot, nullptr);
    EXPECT_TRUE(b->snapshot->ok);
    EXPECT_EQ(answered.load(), 0);

    close_tab(a);
    EXPECT_TRUE(harness::pump_until([&] { return testkit::new_descendants(before).empty(); }))
        << testkit::listed(testkit::new_descendants(before));
}

// A write that never ends holds back the later writes of its own
// repository, which keep their order, and no other repository's.
TEST_F(Jobs, AWriteThatNeverEndsHoldsBackOnlyItsOwnRepository) {
    testkit::Git_Repo one, two;
    one.commit_file("a.txt", "a\n", "first");
    two.commit_file("b.txt", "b\n", "first");
    Tab* a = open_tab(one.path());
    Tab* b = open_tab(two.path());
    Journal j;
    Step held{&j, "held", "", true, false}, behind{&j, "behind", "behind"}, elsewhere{&j, "elsewhere", "elsewhere"};
    _push(a, Job_Queue_Kind::Write, &held);
    _push(a, Job_Queue_Kind::Write, &behind);
    _push(b, Job_Queue_Kind::Write, &elsewhere);
    EXPECT_TRUE(harness::pump_until([&] { return elsewhere.done_ran; }));
    EXPECT_EQ(two.git("tag --list"), "elsewhere\n");
    EXPECT_EQ(j.index("behind start"), -1) << "its own repository's writes wait";
    EXPECT_FALSE(held.done_ran);
    j.open_gate();
    ASSERT_TRUE(harness::pump_until([&] { return held.done_ran && behind.done_ran; }));
    EXPECT_LT(j.index("held end"), j.index("behind start"));
    EXPECT_EQ(one.git("tag --list"), "behind\n");
}

// The program's own long work on a repository (a merge tool session) is a
// write: the writes behind it wait, and say they are held. But it is no
// pending write, so what waits for writes to end (the watcher's refresh, the
// tab's busy mark) goes on while it lasts.
TEST_F(Jobs, ALongWriteHoldsItsRepositoryButIsNoPendingWrite) {
    testkit::Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    Tab* tab = open_tab(repo.path());
    Journal j;
    Step session{&j, "session", "", true, false}, behind{&j, "behind", "behind"};
    Job* job = job_new(&tab->repo, tab->generation, _step_work, _step_done);
    ASSERT_NE(job, nullptr);
    job->payload = &session;
    job->long_write = true;
    job_push(Job_Queue_Kind::Write, job);
    ASSERT_TRUE(harness::pump_until([&] { return j.index("session start") >= 0; }));
    const i64 later = _push(tab, Job_Queue_Kind::Write, &behind)->id;
    EXPECT_TRUE(job_held(later));
    EXPECT_EQ(pending_writes_of(tab->id), 1) << "the write behind it only";
    EXPECT_EQ(pending_writes(), 1);

    j.open_gate();
    ASSERT_TRUE(harness::pump_until([&] { return session.done_ran && behind.done_ran; }));
    EXPECT_LT(j.index("session end"), j.index("behind start"));
    EXPECT_EQ(pending_writes(), 0);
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
