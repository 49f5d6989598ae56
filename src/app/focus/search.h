// Commit search in the history view: the rows of the shown History that
// match the tab's query by subject, by id prefix or through a message search
// that runs `git log --grep` on a read-queue worker, and stepping between
// those matches. UI thread, except the job's work procedure.
#pragma once

#include <memory_resource>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/arena.h"
#include "core/fnv.h"
#include "core/types.h"
#include "editor/core/paint/paint.h"
#include "git/types.h"

namespace brenvik {

struct App;
struct Tab;
struct Job;
struct Widget_State;

// The message search waits until the query has been unchanged this long.
inline constexpr f64 SEARCH_GREP_DELAY = 0.25;

struct Oid_Hash {
    usize operator()(const Object_Id& id) const noexcept {
        return usize(fnv1a64_bytes(id.bytes, sizeof id.bytes));
    }
};
using Oid_Set = std::pmr::unordered_set<Object_Id, Oid_Hash>;

// The installed message-search result: the finished job's arena, taken over,
// holds `ids`.
struct Grep_Result {
    Arena_Ptr arena;
    Oid_Set* ids = nullptr;  // in `arena`
    bool present = false;
    bool ok = true;              // false: git could not search; `error` says why
    std::string_view error;      // in `arena`
    i64 search_id = 0;           // the search id of its query
    i64 history_generation = 0;  // the History generation it was run for
};

// Payload of the message-search job, in the job's arena.
struct Grep_Request {
    std::string_view query;  // copied into the job's arena
    i64 search_id = 0;
    i64 history_generation = 0;
    std::pmr::vector<Object_Id> result_ids;
    bool result_ok = false;
    std::string_view result_error;  // git's error line when not ok, in the job's arena
    explicit Grep_Request(std::pmr::memory_resource* mem) : result_ids(mem) {}
};

// Switches to the history view and gives the search field the keyboard focus
// with its whole text selected; returns the field's widget state.
Widget_State* search_focus();

// Brings the current tab's matches up to date with its query and the rows
// published so far, and starts the message search when due. The history view
// calls it every frame, right after the search field.
void search_update();

// Frees the tab's search state; called when the tab closes.
void search_destroy(Tab& tab);

// Selects the next (direction > 0) or previous match, wrapping around.
void search_step(i64 direction);

// The history view's search bar in its top band `band` of the pane: the
// field "history-search", step and clear buttons, the spinner and the match
// status; runs search_update. Returns whether a search is active (the query
// is not blank), which dims the rows that do not match.
bool search_bar(App& app, Rect band);
// Whether history row `row` is among the current matches of the tab.
bool search_is_match(const Tab& tab, i64 row);

// Whether `q` may be an id prefix: 4 to 64 hex digits of either case (a
// SHA-1 id has 40, a SHA-256 id 64).
bool search_is_id_prefix(std::string_view q);
// The query as matched: Unicode white space trimmed from both ends.
std::string_view search_trim(std::string_view text);

// The message-search job's procedures (exposed for tests).
void _grep_start(App& app, Tab& tab, std::string_view q);
void _grep_work(Job* job);
void _grep_done(Job* job);

}  // namespace brenvik
