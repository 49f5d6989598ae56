// The two job queues, their workers and the completion that hands each job
// back to the UI thread. One lock guards the queues, the worker counts and
// the list of live jobs (pushed, not yet completed) with their phases;
// everything else of a job belongs to the UI thread, or to its worker while
// `work` runs.
//
// Who may run: a read while fewer than kOwnerReads reads of its owner run;
// a write while no write of its owner or of its repository runs. A queue
// hands each job that may run a worker: an idle one, or a new one when none
// is idle, so a worker held for ever by one owner (git that never answers,
// a disk that does not reply) never keeps another owner's job waiting.
// Workers beyond the kept ones end after kIdleEnd without work; idle ones
// wait on the condition variable, so nothing runs while nothing is to do.
#include "app/repo/jobs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory_resource>
#include <new>
#include <span>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/tab.h"
#include "editor/core/elog/log.h"
#include "editor/platform/window/window.h"

namespace brenvik {
namespace {

using Clock = std::chrono::steady_clock;

// Workers each queue keeps while idle: reads side by side, writes of one
// repository after another.
constexpr int kKeptWorkers[2] = {4, 1};
// Reads of one owner that run at once: a burst of one tab's reads, or
// reads of it that never end, leave room to the others without a worker
// per job.
constexpr int kOwnerReads = 4;
// A worker beyond the kept ones ends after this long without work.
constexpr auto kIdleEnd = std::chrono::seconds(30);
// Shutdown waits this long for the workers; one held by what ending its
// processes cannot reach (a disk that never replies) is left to the exit.
constexpr auto kStopWait = std::chrono::seconds(10);

// The first blocks of jobs' arenas, kept for the jobs that follow. A job's
// arena is made on the UI thread and freed there when the job completes;
// its first block is as large as the heap's mapping threshold, so each one
// was a mapping of its own: mapped, faulted in and unmapped again, and an
// unmapping in a process whose workers run flushes every core they run on.
// That cost the UI thread 50 to 300 microseconds a job, a frame's worth of
// them during a reload. A few blocks are kept while the program works and
// given back when it rests (jobs_rest), so memory at rest is as before. Any
// thread: a result that adopted its job's arena frees it where it ends.
class Block_Keep final : public std::pmr::memory_resource {
public:
    void rest() {
        std::vector<void*> gone;
        {
            std::lock_guard<std::mutex> guard(lock_);
            gone.swap(kept_);
        }
        for (void* p : gone) ::operator delete(p, size_, std::align_val_t(align_));
    }

private:
    static constexpr usize kKept = 4;

    void* do_allocate(usize bytes, usize align) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (size_ == 0) size_ = bytes, align_ = align;  // the first block of the first arena
            if (bytes == size_ && align == align_ && !kept_.empty()) {
                void* p = kept_.back();
                kept_.pop_back();
                return p;
            }
        }
        return ::operator new(bytes, std::align_val_t(align));
    }

    void do_deallocate(void* p, usize bytes, usize align) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (bytes == size_ && align == align_ && kept_.size() < kKept) {
                if (kept_.capacity() == 0) kept_.reserve(kKept);
                kept_.push_back(p);
                return;
            }
        }
        ::operator delete(p, bytes, std::align_val_t(align));
    }

    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    std::mutex lock_;
    std::vector<void*> kept_;
    usize size_ = 0, align_ = 0;
};

// Never destroyed: an arena may be freed at exit, after static objects go.
Block_Keep& _blocks() {
    static Block_Keep* keep = new Block_Keep;
    return *keep;
}

struct Pool {
    std::condition_variable wake;
    Job* head = nullptr;
    Job* tail = nullptr;
    int workers = 0;   // threads alive
    int idle = 0;      // waiting for work, none handed to them
    int handed = 0;    // woken for a job and not awake yet
    int starting = 0;  // made for a job and not running yet
};

struct Jobs_State {
    std::mutex lock;
    std::condition_variable worker_ended;
    Pool pools[2];
    std::vector<Job*> live;  // pushed and not yet completed
    bool stop = false;
};
// Never destroyed: a worker left behind at exit must not find it gone.
Jobs_State& g = *new Jobs_State;

std::atomic<i64> g_next_id{0};
std::atomic<Post_Proc> g_post{nullptr};
i64 g_fail_next_new = 0;

int _index(Job_Queue_Kind kind) { return kind == Job_Queue_Kind::Write ? 1 : 0; }

bool _same_repo(const Job* a, const Job* b) {
    return !a->repo.common_dir.empty() && a->repo.common_dir == b->repo.common_dir;
}

// Whether `job` may run beside the jobs of its queue that run, and those
// of `also` (lock held).
bool _may_run(const Job* job, std::span<Job* const> also) {
    int reads = 0;
    auto blocks = [&](const Job* r) {
        if (r->is_write != job->is_write) return false;
        if (job->is_write) return r->owner == job->owner || _same_repo(r, job);
        return r->owner == job->owner && ++reads >= kOwnerReads;
    };
    for (const Job* r : g.live)
        if (r->phase == Job_Phase::Running && !r->ended && blocks(r)) return false;
    for (const Job* r : also)
        if (blocks(r)) return false;
    return true;
}

// How many queued jobs could start now, one after another (lock held).
int _runnable(const Pool& pool) {
    std::vector<Job*> taken;
    for (Job* job = pool.head; job; job = job->next)
        if (_may_run(job, taken)) taken.push_back(job);
    return int(taken.size());
}

void _worker(Job_Queue_Kind kind);

// Gives every queued job that may run now a worker on its way: an idle
// one, else a new one (lock held).
void _hand_out(Job_Queue_Kind kind) {
    Pool& pool = g.pools[_index(kind)];
    for (int need = _runnable(pool) - pool.handed - pool.starting; need > 0; --need) {
        if (pool.idle > 0) {
            --pool.idle;
            ++pool.handed;
            pool.wake.notify_one();
        } else {
            ++pool.workers;
            ++pool.starting;
            std::thread(_worker, kind).detach();
        }
    }
}

// Unlinks the first queued job that may run, in queue order (lock held).
Job* _take(Pool& pool) {
    Job* prev = nullptr;
    for (Job* job = pool.head; job; prev = job, job = job->next) {
        if (!_may_run(job, {})) continue;
        (prev ? prev->next : pool.head) = job->next;
        if (pool.tail == job) pool.tail = prev;
        job->next = nullptr;
        job->phase = Job_Phase::Running;
        job->started = Clock::now();
        // Stopping: the idle workers end once nothing is left.
        if (g.stop && !pool.head) pool.wake.notify_all();
        return job;
    }
    return nullptr;
}

void _forget(Job* job) {
    std::erase(g.live, job);
    job->phase = Job_Phase::Gone;
}

// Frees a job that is done with (UI thread).
void _free(Job* job) {
    if (job->keep_arena) (void)job->arena.release();  // the result owns it now
    delete job;
}

void _job_finish(void* data) {
    Job* job = static_cast<Job*>(data);
    {
        std::lock_guard<std::mutex> guard(g.lock);
        _forget(job);
    }
    App* app = app_ptr;
    Tab* owner = app && job->owner != 0 ? tab_by_id(*app, job->owner) : nullptr;
    if (job->ended || (job->owner != 0 && !owner)) {
        // The owner went first: nothing is reported, what is held is freed.
        if (job->drop) job->drop(job);
    } else if (job->done) {
        if (!owner) {
            job->done(job);
        } else {
            Tab* previous = app->tab;
            app->tab = owner;
            job->done(job);
            app->tab = previous;
        }
    }
    const bool redraw = job->redraw;
    _free(job);
    if (redraw) window::request_redraw();
}

void _work(Job* job, Scratch& temp) {
    job->temp = temp.resource();
    process_set_thread_stop(&job->stop);
    job->work(job);
    process_set_thread_stop(nullptr);
    job->temp = nullptr;
    temp.release();
}

void _worker(Job_Queue_Kind kind) {
    Pool& pool = g.pools[_index(kind)];
    // One temporary arena per worker, emptied after every run, so a job's
    // scratch memory never outlives its work procedure.
    Scratch temp;
    std::unique_lock<std::mutex> guard(g.lock);
    --pool.starting;
    while (true) {
        if (Job* job = _take(pool)) {
            _hand_out(kind);  // what may run beside it gets its own worker
            guard.unlock();
            _work(job, temp);
            guard.lock();
            job->phase = Job_Phase::Finishing;
            guard.unlock();
            job_post(_job_finish, job);
            guard.lock();
            continue;
        }
        if (g.stop && !pool.head) break;
        ++pool.idle;
        auto handed = [&] { return pool.handed > 0 || (g.stop && !pool.head); };
        bool woken = true;
        if (pool.workers > kKeptWorkers[_index(kind)]) woken = pool.wake.wait_for(guard, kIdleEnd, handed);
        else pool.wake.wait(guard, handed);
        if (pool.handed > 0) {
            --pool.handed;  // whoever handed it took us off the idle count
            continue;
        }
        --pool.idle;
        if (!woken && pool.workers > kKeptWorkers[_index(kind)]) break;
    }
    --pool.workers;
    g.worker_ended.notify_all();
}

}  // namespace

std::string_view to_text(Job_Queue_Kind kind) { return kind == Job_Queue_Kind::Write ? "Write" : "Read"; }

void jobs_start() {
    std::lock_guard<std::mutex> guard(g.lock);
    g.stop = false;
    // Jobs of an earlier start whose completions never came are forgotten.
    for (Job* job : g.live) job->phase = Job_Phase::Gone;
    g.live.clear();
    for (Job_Queue_Kind kind : {Job_Queue_Kind::Read, Job_Queue_Kind::Write}) {
        Pool& pool = g.pools[_index(kind)];
        for (int more = kKeptWorkers[_index(kind)] - pool.workers; more > 0; --more) {
            ++pool.workers;
            ++pool.starting;
            std::thread(_worker, kind).detach();
        }
    }
}

void jobs_stop() {
    std::unique_lock<std::mutex> guard(g.lock);
    g.stop = true;
    for (Pool& pool : g.pools) pool.wake.notify_all();
    const bool ended = g.worker_ended.wait_for(guard, kStopWait, [] {
        return g.pools[0].workers == 0 && g.pools[1].workers == 0;
    });
    if (!ended)
        logf(Log_Level::Warn, "app", "%d workers did not end", g.pools[0].workers + g.pools[1].workers);
}

void jobs_rest() { _blocks().rest(); }

Job* job_new(const Repo* repo, i64 generation, Job_Proc work, Job_Proc done) {
    if (g_fail_next_new > 0) {
        --g_fail_next_new;
        return nullptr;
    }
    Job* job = new (std::nothrow) Job;
    if (!job) return nullptr;
    job->arena.reset(new (std::nothrow) Arena(kArenaBlock, &_blocks()));
    if (!job->arena) {
        delete job;
        return nullptr;
    }
    if (repo) job->repo = *repo;
    job->generation = generation;
    job->work = work;
    job->done = done;
    job->id = ++g_next_id;
    App* app = app_ptr;
    job->owner = app && app->tab ? app->tab->id : 0;
    return job;
}

void job_push(Job_Queue_Kind kind, Job* job) {
    if (!job) return;
    job->is_write = kind == Job_Queue_Kind::Write;
    job->next = nullptr;
    Pool& pool = g.pools[_index(kind)];
    std::lock_guard<std::mutex> guard(g.lock);
    (pool.tail ? pool.tail->next : pool.head) = job;
    pool.tail = job;
    job->phase = Job_Phase::Queued;
    g.live.push_back(job);
    _hand_out(kind);
}

void jobs_end_owner(i64 owner) {
    if (owner == 0) return;
    std::vector<Job*> dropped, running;
    {
        std::lock_guard<std::mutex> guard(g.lock);
        for (Pool& pool : g.pools) {
            Job* prev = nullptr;
            for (Job* job = pool.head; job;) {
                Job* next = job->next;
                if (job->owner == owner) {
                    (prev ? prev->next : pool.head) = next;
                    if (pool.tail == job) pool.tail = prev;
                    _forget(job);
                    dropped.push_back(job);
                } else {
                    prev = job;
                }
                job = next;
            }
        }
        for (Job* job : g.live) {
            if (job->owner != owner || job->ended) continue;
            job->ended = true;
            if (job->phase == Job_Phase::Running) running.push_back(job);
        }
        // Its writes no longer hold their repository.
        _hand_out(Job_Queue_Kind::Write);
    }
    // Only this thread frees jobs, so the running ones are still there.
    for (Job* job : running) process_stop(&job->stop);
    for (Job* job : dropped) {
        if (job->drop) job->drop(job);
        _free(job);
    }
    if (!dropped.empty() || !running.empty())
        logf(Log_Level::Debug, "app", "tab %d: %d queued jobs dropped, %d running ended", owner, i64(dropped.size()),
             i64(running.size()));
}

namespace {

// The live job with this id (lock held), or null.
Job* _live(i64 id) {
    if (id == 0) return nullptr;
    for (Job* job : g.live)
        if (job->id == id) return job;
    return nullptr;
}

}  // namespace

void job_stop(i64 id) {
    Job* job = nullptr;
    {
        std::lock_guard<std::mutex> guard(g.lock);
        job = _live(id);
    }
    if (job) process_stop(&job->stop);
}

bool job_stop_asked(Job* job) {
    std::lock_guard<std::mutex> guard(job->stop.lock);
    return job->stop.asked;
}

Job_Phase job_phase(i64 id) {
    std::lock_guard<std::mutex> guard(g.lock);
    const Job* job = _live(id);
    return job ? job->phase : Job_Phase::Gone;
}

bool job_held(i64 id) {
    std::lock_guard<std::mutex> guard(g.lock);
    const Job* job = _live(id);
    return job && job->phase == Job_Phase::Queued && !_may_run(job, {});
}

i64 job_running_ms(i64 id) {
    std::lock_guard<std::mutex> guard(g.lock);
    const Job* job = _live(id);
    if (!job || job->phase != Job_Phase::Running) return -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - job->started).count();
}

i64 jobs_read_running_ms(i64 owner) {
    std::lock_guard<std::mutex> guard(g.lock);
    Clock::time_point oldest = Clock::time_point::max();
    for (Job* job : g.live)
        if (job->owner == owner && !job->is_write && job->phase == Job_Phase::Running && !job_stop_asked(job))
            oldest = std::min(oldest, job->started);
    if (oldest == Clock::time_point::max()) return 0;
    return std::max<i64>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - oldest).count(), 1);
}

void jobs_stop_reads(i64 owner) {
    std::vector<Job*> reads;
    {
        std::lock_guard<std::mutex> guard(g.lock);
        for (Job* job : g.live)
            if (job->owner == owner && !job->is_write && job->phase == Job_Phase::Running) reads.push_back(job);
    }
    for (Job* job : reads) process_stop(&job->stop);
}

i64 pending_writes() {
    std::lock_guard<std::mutex> guard(g.lock);
    return std::count_if(g.live.begin(), g.live.end(),
                         [](const Job* job) { return job->is_write && !job->long_write; });
}

i64 pending_writes_of(i64 owner) {
    std::lock_guard<std::mutex> guard(g.lock);
    return std::count_if(g.live.begin(), g.live.end(),
                         [&](const Job* job) { return job->is_write && !job->long_write && job->owner == owner; });
}

i64 jobs_of(i64 owner) {
    std::lock_guard<std::mutex> guard(g.lock);
    return std::count_if(g.live.begin(), g.live.end(), [&](const Job* job) { return job->owner == owner; });
}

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
