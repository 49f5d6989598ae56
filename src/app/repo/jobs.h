// Background jobs: a work procedure that runs on a worker thread in its own
// arena, and a done procedure that runs afterwards on the UI thread with the
// job's owner tab made current. Two first-in-first-out queues: Read (four
// workers, in parallel) and Write (one worker, so writes run one at a time in
// submission order while reads go on beside them).
//
// Ownership: a job is made and pushed on the UI thread, belongs to one worker
// while `work` runs, and comes back to the UI thread through the posted
// completion, which frees it (and its arena unless a done procedure adopted
// it by setting `keep_arena` and moving `arena` into its result).
#pragma once

#include "core/arena.h"
#include "core/types.h"
#include "git/types.h"

namespace brenvik {

struct App;
struct Tab;

enum class Job_Queue_Kind : u8 { Read = 0, Write = 1 };
std::string_view to_text(Job_Queue_Kind kind);

struct Job;
using Job_Proc = void (*)(Job* job);

struct Job {
    // The job's own memory: the work procedure's default allocator. Set
    // `keep_arena` after moving it into a result.
    Arena_Ptr arena;
    bool keep_arena = false;
    Repo repo;            // copy of the tab's repository; empty without one
    i64 generation = 0;   // the submitter's tab generation, for stale checks
    i64 owner = 0;        // id of the tab current at job_new; 0 = no owner
    bool is_write = false;
    // Whether the completion asks for a frame. False for a job whose done
    // procedure asks for one itself when what shows changed (a look of the
    // polling fallback that found nothing draws nothing).
    bool redraw = true;
    Job_Proc work = nullptr;  // worker thread
    Job_Proc done = nullptr;  // UI thread; may be null
    void* payload = nullptr;  // request and result, normally in `arena`
    Job* next = nullptr;      // queue link
    // The temporary allocator of one `work` run (emptied after it); null
    // outside `work`.
    std::pmr::memory_resource* temp = nullptr;
};

inline std::pmr::memory_resource* job_mem(Job* job) { return job->arena.get(); }

// Starts four Read workers and one Write worker; clears the pending writes.
void jobs_start();
// Lets every worker finish its queue, then joins them (Read first). The
// completions they post after the loop has ended never run.
void jobs_stop();

// A job for `repo` (null: none) owned by the current tab of the application
// (0 when there is none). Null when its memory cannot be had; then nothing
// is submitted.
Job* job_new(const Repo* repo, i64 generation, Job_Proc work, Job_Proc done);
// UI thread. A Write job counts in the pending writes until it completes.
void job_push(Job_Queue_Kind kind, Job* job);

// Write jobs submitted and not yet completed (UI thread).
i64 pending_writes();

// The open tab with this id, or null.
Tab* tab_by_id(App& app, i64 id);

// How completions and history batches reach the UI thread: `window::post`
// unless a test installs a queue of its own (null restores the default).
using Post_Proc = bool (*)(void (*proc)(void* data), void* data);
void jobs_set_post(Post_Proc post);
bool job_post(void (*proc)(void* data), void* data);

// Fault injection: the next `count` calls of job_new fail as if memory had
// run out.
void jobs_fail_next_new(i64 count);

}  // namespace brenvik
