// Conflict progress: the files met in conflict during the operation in
// progress (so the resolver can say "File 2 of 3"), the file just resolved
// (so the next refresh opens the next one), and the choice between the
// built-in resolver and an external merge tool for it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "core/types.h"

namespace brenvik {

struct App;
struct Status_Snapshot;

struct Conflict_Progress {
    u64 key = 0;                            // identity of the operation in progress; 0 when none
    std::unordered_set<std::string> seen;   // paths met in conflict during it
    std::string after;                      // the file just resolved; empty when none

    // Minimal version until the resolver and the merge-tool session exist:
    // the last file asked to open, how, and how many opens were asked.
    std::string opened_path;
    bool opened_external = false;
    i64 open_requests = 0;
};

// FNV-1a over the state byte, the step (8 bytes, least significant first)
// and, when the head file held an id, its 32 bytes.
u64 conflict_operation_key(const Status_Snapshot& snapshot);

// For an ok snapshot of the current tab: restarts `seen` when the operation
// changed (or ended) and adds the paths now in conflict.
void conflict_progress_update(App& app);
// After a file was resolved: opens the next conflicted path in byte order
// (wrapping to the first) when the current tab shows the local changes and
// no resolver; then forgets the resolved path.
void merge_advance(App& app);
void merge_advance_after(Conflict_Progress& progress, std::string_view path);

void _seen_add(Conflict_Progress& progress, std::string_view path);
void _seen_clear(Conflict_Progress& progress);

// The configured tool's label; empty when none is configured.
std::string merge_tool_label(const App& app);
// False for a symbolic-link or submodule stage, or when ours or theirs is
// missing; true otherwise (also without stages or without an ok snapshot).
bool merge_tool_can_resolve(App& app, std::string_view path);
void merge_tool_open(App& app, std::string_view path);
void merge_open(App& app, std::string_view path);

}  // namespace brenvik
