// The refresh cycle: requests for a tab's status collapse into at most one
// running refresh job and one follow-up; the job builds a Status_Snapshot on
// a Read worker, and its completion installs it, retires the old one,
// restarts the history when refs or HEAD moved, updates the local changes
// and the conflict progress, and switches to the local changes once when an
// operation stops on conflicts.
#pragma once

#include <memory>
#include <memory_resource>
#include <vector>

#include "core/types.h"
#include "git/types.h"

namespace brenvik {

struct App;
struct Ref_Trees;
struct Job;
struct Repo;
struct Status_Snapshot;

// A refresh job's payload, in its arena: what it is asked, and the snapshot
// it makes.
struct Refresh_Job {
    // The ref trees of the snapshot the tab shows when it is asked (read-only
    // and shared, so the worker may look at them): the new snapshot takes
    // them when its names are theirs, and its own are built otherwise.
    std::shared_ptr<const Ref_Trees> trees_before;
    // What the views showed then, for them to lay out from the new trees
    // (Model_Completions::refresh_ask); null when nobody asked.
    std::shared_ptr<void> views_asked;
    // The tab has no snapshot yet: HEAD's commit is told as soon as the
    // status names it, before the refs are listed.
    bool tell_head = false;
    Status_Snapshot* snapshot = nullptr;  // made by the work
};
// Makes a job made with _refresh_work a refresh job asked with the trees of
// the snapshot the tab shows (null: none). One made without it is asked with
// none when it runs.
void refresh_job_ask(Job* job, std::shared_ptr<const Ref_Trees> trees_before);
// The snapshot a refresh job made; null before its work ran.
Status_Snapshot* refresh_job_snapshot(Job* job);
// Lets go of what a refresh job holds outside its arena (the trees it was
// asked with and what the views asked, and what its snapshot holds unless
// that was installed).
void refresh_job_release(Job* job);

// The refs as git lists them, parsed as the listing comes: held whole, the
// listing (the ids in hex are most of its bytes) would take more than the
// refs themselves. The list is written once, on pages of its own (see
// page_resource), with room for `shown` refs and more; their names go to
// `names`, their other texts to `mem`, which holds nothing else of theirs.
std::pmr::vector<Ref_Entry> refresh_list_refs(const Repo& repo, usize shown, std::pmr::memory_resource* names,
                                              std::pmr::memory_resource* mem);

// Asks for a refresh of the current tab (UI thread). While one is queued or
// running, the request only marks that one more is wanted.
void refresh_request(App& app);

// The work and done procedures of the refresh job.
void _refresh_work(Job* job);
void _refresh_done(Job* job);

// Whether the repository's work tree and git folder are both folders that
// are there; one that cannot be looked at (no permission) counts as there.
// A failed refresh of a repository that is not there means it went.
bool repo_is_there(const Repo& repo);

// Lets go of the snapshots retired since the last frame (the frame's first
// step), and of app.retired_other: they are freed off the UI thread, soon
// after.
void retired_snapshots_free(App& app);
// Lets go of `p` on the thread that frees retired snapshots, soon after:
// for what nothing, drawing included, can reach any more. Any thread.
void free_off_ui(std::shared_ptr<void> p);

}  // namespace brenvik
