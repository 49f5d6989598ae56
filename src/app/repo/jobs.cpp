// The two job queues, their five workers and the completion that hands each
// job back to the UI thread. A queue's lock guards only its links and its
// stop flag; the pending-writes counter, the tab list and the current tab
// are touched on the UI thread alone.
#include "app/repo/jobs.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/tab.h"
#include "editor/core/elog/log.h"
#include "editor/platform/window/window.h"

namespace brenvik {
namespace {

struct Job_Queue {
    std::mutex lock;
    std::condition_variable wake;
    Job* head = nullptr;
    Job* tail = nullptr;
    bool stop = false;
};

constexpr int kReadWorkers = 4;

Job_Queue g_queues[2];
std::vector<std::thread> g_workers;
i64 g_pending_writes = 0;
std::atomic<Post_Proc> g_post{nullptr};
i64 g_fail_next_new = 0;

Job_Queue& _queue(Job_Queue_Kind kind) { return g_queues[kind == Job_Queue_Kind::Write ? 1 : 0]; }

void _job_finish(void* data) {
    Job* job = static_cast<Job*>(data);
    if (job->is_write && g_pending_writes > 0) --g_pending_writes;
    if (job->done) {
        App* app = app_ptr;
        if (job->owner == 0) {
            job->done(job);
        } else if (Tab* owner = app ? tab_by_id(*app, job->owner) : nullptr) {
            Tab* previous = app->tab;
            app->tab = owner;
            job->done(job);
            app->tab = previous;
        }
        // A closed owner: the result is dropped with the arena.
    }
    if (job->keep_arena) (void)job->arena.release();  // the result owns it now
    const bool redraw = job->redraw;
    delete job;
    if (redraw) window::request_redraw();
}

void _worker(Job_Queue* queue) {
    // One temporary arena per worker, emptied after every run, so a job's
    // scratch memory never outlives its work procedure.
    Scratch temp;
    while (true) {
        Job* job = nullptr;
        {
            std::unique_lock<std::mutex> guard(queue->lock);
            queue->wake.wait(guard, [&] { return queue->head || queue->stop; });
            if (!queue->head) return;  // stopping and drained
            job = queue->head;
            queue->head = job->next;
            if (!queue->head) queue->tail = nullptr;
        }
        job->next = nullptr;
        job->temp = temp.resource();
        job->work(job);
        job->temp = nullptr;
        temp.release();
        job_post(_job_finish, job);
    }
}

}  // namespace

std::string_view to_text(Job_Queue_Kind kind) { return kind == Job_Queue_Kind::Write ? "Write" : "Read"; }

void jobs_start() {
    for (Job_Queue& q : g_queues) {
        std::lock_guard<std::mutex> guard(q.lock);
        q.stop = false;
    }
    g_pending_writes = 0;
    g_workers.reserve(kReadWorkers + 1);
    for (int i = 0; i < kReadWorkers; ++i) g_workers.emplace_back(_worker, &_queue(Job_Queue_Kind::Read));
    g_workers.emplace_back(_worker, &_queue(Job_Queue_Kind::Write));
}

void jobs_stop() {
    for (Job_Queue_Kind kind : {Job_Queue_Kind::Read, Job_Queue_Kind::Write}) {
        Job_Queue& q = _queue(kind);
        std::lock_guard<std::mutex> guard(q.lock);
        q.stop = true;
        q.wake.notify_all();
    }
    for (std::thread& t : g_workers) t.join();
    g_workers.clear();
    g_workers.shrink_to_fit();
}

Job* job_new(const Repo* repo, i64 generation, Job_Proc work, Job_Proc done) {
    if (g_fail_next_new > 0) {
        --g_fail_next_new;
        return nullptr;
    }
    Job* job = new (std::nothrow) Job;
    if (!job) return nullptr;
    job->arena.reset(new (std::nothrow) Arena(kArenaBlock, std::pmr::new_delete_resource()));
    if (!job->arena) {
        delete job;
        return nullptr;
    }
    if (repo) job->repo = *repo;
    job->generation = generation;
    job->work = work;
    job->done = done;
    App* app = app_ptr;
    job->owner = app && app->tab ? app->tab->id : 0;
    return job;
}

void job_push(Job_Queue_Kind kind, Job* job) {
    if (!job) return;
    if (kind == Job_Queue_Kind::Write) {
        ++g_pending_writes;
        job->is_write = true;
    }
    job->next = nullptr;
    Job_Queue& q = _queue(kind);
    {
        std::lock_guard<std::mutex> guard(q.lock);
        if (q.tail) {
            q.tail->next = job;
        } else {
            q.head = job;
        }
        q.tail = job;
    }
    q.wake.notify_one();
}

i64 pending_writes() { return g_pending_writes; }

Tab* tab_by_id(App& app, i64 id) {
    if (id == 0) return nullptr;
    for (Tab* t : app.tabs)
        if (t && t->id == id) return t;
    return nullptr;
}

void jobs_set_post(Post_Proc post) { g_post.store(post); }

bool job_post(void (*proc)(void* data), void* data) {
    Post_Proc post = g_post.load();
    return post ? post(proc, data) : window::post(proc, data);
}

void jobs_fail_next_new(i64 count) { g_fail_next_new = count; }

}  // namespace brenvik
