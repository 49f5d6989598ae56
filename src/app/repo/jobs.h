// Background jobs: a work procedure that runs on a worker thread in its own
// arena, and a done procedure that runs afterwards on the UI thread with the
// job's owner tab made current. Two first-in-first-out queues: Read, whose
// jobs run side by side, and Write, whose jobs of one owner or repository
// run one at a time in submission order while reads go on beside them.
//
// Every job belongs to its owner (a tab; 0: start-up, a clone, the home
// screen) and ends with it: jobs_end_owner drops its queued jobs and ends the
// processes of its running ones, and their done procedures are never
// called. One owner's job that never returns holds back no other owner's:
// each queue keeps a few workers and starts more while every one of them is
// busy and a job that may run waits, and extra workers that stay idle end.
//
// Ownership: a job is made and pushed on the UI thread, belongs to one worker
// while `work` runs, and comes back to the UI thread through the posted
// completion, which frees it (and its arena unless a done procedure adopted
// it by setting `keep_arena` and moving `arena` into its result).
#pragma once

#include <chrono>

#include "core/arena.h"
#include "core/types.h"
#include "editor/platform/process/process.h"
#include "git/types.h"

namespace brenvik {

struct App;
struct Tab;

enum class Job_Queue_Kind : u8 { Read = 0, Write = 1 };
std::string_view to_text(Job_Queue_Kind kind);

// Where a job is: not (or no longer) known, waiting in its queue, worked
// on, or worked and waiting for its completion on the UI thread.
enum class Job_Phase : u8 { Gone, Queued, Running, Finishing };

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
    i64 id = 0;           // set by job_new: unique for the life of the process, never 0
    bool is_write = false;
    // A write that is the program's own long work on the repository (a
    // merge tool session, which lasts as long as the user keeps the tool
    // open): it holds the repository's writes as every write does, but it
    // is not counted among the pending writes, so refreshes and the marks
    // that wait for a write to end go on while it runs. Set before job_push.
    bool long_write = false;
    // Whether the completion asks for a frame. False for a job whose done
    // procedure asks for one itself when what shows changed (a look of the
    // polling fallback that found nothing draws nothing).
    bool redraw = true;
    Job_Proc work = nullptr;  // worker thread
    Job_Proc done = nullptr;  // UI thread; may be null
    // UI thread, in place of `done` when the owner ended first (closed):
    // frees what the payload holds outside the arena. The work may not have
    // run then. May be null.
    Job_Proc drop = nullptr;
    void* payload = nullptr;  // request and result, normally in `arena`
    Job* next = nullptr;      // queue link
    // The temporary allocator of one `work` run (emptied after it); null
    // outside `work`.
    std::pmr::memory_resource* temp = nullptr;
    // Every child process the work starts on its worker answers to it
    // (process_set_thread_stop), so ending the job ends what it runs.
    Process_Stop stop;

    // Under the jobs' lock.
    Job_Phase phase = Job_Phase::Gone;
    std::chrono::steady_clock::time_point started;  // when a worker took it
    bool ended = false;  // its owner ended it: `drop` replaces `done`
};

inline std::pmr::memory_resource* job_mem(Job* job) { return job->arena.get(); }

// Starts the workers each queue keeps; forgets the pending writes.
void jobs_start();
// Lets every worker finish its queue, then waits for them (a worker held
// by what no process ending can reach is left behind after a while). The
// completions they post after the loop has ended never run.
void jobs_stop();

// The program rests: the arena blocks kept for the next jobs go back to
// the system. Any thread.
void jobs_rest();
// A job for `repo` (null: none) owned by the current tab of the application
// (0 when there is none). Null when its memory cannot be had; then nothing
// is submitted.
Job* job_new(const Repo* repo, i64 generation, Job_Proc work, Job_Proc done);
// UI thread. A Write job counts in the pending writes until it completes.
void job_push(Job_Queue_Kind kind, Job* job);

// UI thread. Ends the owner's work as Stop does: its queued jobs never run
// and are dropped now; its running ones have their processes ended (SIGTERM,
// SIGKILL after the grace) and refused from now on, and are dropped when
// they return. No done procedure of them is called.
void jobs_end_owner(i64 owner);

// UI thread. Ends the job's processes as Stop does and refuses every one it
// would start; one still queued runs with every process refused. Its done
// procedure still runs. An id that is gone is ignored.
void job_stop(i64 id);
// Whether job_stop (or its owner's end) was asked for the job; any thread.
bool job_stop_asked(Job* job);
Job_Phase job_phase(i64 id);
// Whether the job waits in its queue for work that runs now and holds it
// back: a write of its owner or of its repository (a long one included),
// or its owner's reads at their limit. False once it may run.
bool job_held(i64 id);
// How long the job has been worked on, in milliseconds; -1 when it is not.
i64 job_running_ms(i64 id);

// The longest any running read of the owner has been worked on without
// being asked to stop, in milliseconds; 0 when none runs.
i64 jobs_read_running_ms(i64 owner);
// Stops (job_stop) every running read of the owner.
void jobs_stop_reads(i64 owner);

// Write jobs submitted and not yet completed (UI thread), of all owners or
// of one; long writes (`long_write`) are not counted.
i64 pending_writes();
i64 pending_writes_of(i64 owner);
// Jobs of the owner, reads and writes, not yet gone: queued, running, or
// waiting for the UI thread to complete or drop them.
i64 jobs_of(i64 owner);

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
