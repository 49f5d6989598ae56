// The refresh cycle: requests for a tab's status collapse into at most one
// running refresh job and one follow-up; the job builds a Status_Snapshot on
// a Read worker, and its completion installs it, retires the old one,
// restarts the history when refs or HEAD moved, updates the local changes
// and the conflict progress, and switches to the local changes once when an
// operation stops on conflicts.
#pragma once

#include "core/types.h"

namespace brenvik {

struct App;
struct Job;

// Asks for a refresh of the current tab (UI thread). While one is queued or
// running, the request only marks that one more is wanted.
void refresh_request(App& app);

// The work and done procedures of the refresh job.
void _refresh_work(Job* job);
void _refresh_done(Job* job);

// Frees the snapshots retired since the last frame (the frame's first step).
void retired_snapshots_free(App& app);

}  // namespace brenvik
