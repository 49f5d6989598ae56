// Conflict progress: the files met in conflict during the operation in
// progress (so the resolver can say "File 2 of 3"), the file just resolved
// (so the next refresh opens the next one), and the choice between the
// built-in resolver and an external merge tool for it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "app/mergetool/mergetool.h"
#include "core/types.h"

namespace brenvik {

struct App;
struct Status_Snapshot;

struct Conflict_Progress {
    u64 key = 0;                            // identity of the operation in progress; 0 when none
    std::unordered_set<std::string> seen;   // paths met in conflict during it
    std::string after;                      // the file just resolved; empty when none
};

// Where the resolved file stands among the files of the operation, for the
// resolver's header: `index` of `total`; `total` 0 when there is nothing to
// show (no operation, or fewer than two files).
struct File_Position {
    i64 index = 0;
    i64 total = 0;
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
// At tab close: everything forgotten and freed.
void conflict_progress_destroy(Conflict_Progress& progress);

// Only while the current tab's snapshot is ok and shows an operation.
File_Position conflict_file_position(const App& app);
// "File %d of %d", or empty when there is no position.
std::string conflict_position_text(const App& app);

}  // namespace brenvik
