// The streamed, paged commit history of a tab. One load is one `History`: a
// git log child whose output is parsed record by record on the child's
// output thread, laid out into graph rows there, and stored in pages that
// never move; batches reach the UI thread through posted messages, which
// publish them by raising `count`. A tab shows one History and may load a
// second that takes over at 200 rows or when it ends, so a reload never
// blanks the view. The tab's commit selection is kept across reloads.
//
// Graph rows are stored packed (without the straight segments of lanes that
// pass by) with the live lanes above every 64th row; `history_row` rebuilds a
// row in full from the nearest of those.
//
// Threads: the output and exit callbacks own the parser, the layout, `batch`
// and the entries at and above `stored`; the UI thread reads only entries
// below `count` and writes only `count`, `width`, `done` and `error`.
#pragma once

#include <chrono>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/repo/block_arena.h"
#include "core/types.h"
#include "git/types.h"
#include "graph/graph.h"

namespace brenvik {

struct App;
struct Tab;
struct Spawned;
struct Status_Snapshot;

// The fields of one record of git's log output, each ended by a NUL.
inline constexpr int HISTORY_LOG_FIELDS = 7;
inline constexpr i64 HISTORY_PAGE_COMMITS = 4096;
inline constexpr i64 HISTORY_PAGES = 2048;
inline constexpr i64 HISTORY_MAX_ENTRIES = HISTORY_PAGE_COMMITS * HISTORY_PAGES;
inline constexpr i64 HISTORY_FLUSH_COMMITS = 512;
inline constexpr i64 HISTORY_SWAP_ROWS = 200;
// Rows between two kept lane checkpoints: the most a row's rebuild replays.
inline constexpr i64 HISTORY_CHECKPOINT_ROWS = 64;
inline constexpr usize HIST_STDERR_CAP = 4096;
// The longest a load's progress (rows arriving below the visible ones) waits
// to be drawn: about ten frames a second, whatever the batch rate.
inline constexpr u32 HISTORY_PROGRESS_MS = 100;

// A commit time git could not read: it prints nothing for it, and a view
// shows nothing rather than the start of 1970.
inline constexpr i64 kTimeUnread = INT64_MIN;

struct Commit {
    Object_Id id;
    std::span<const Object_Id> parents;  // first parent first; empty for a root
    std::string_view author;
    std::string_view email;
    i64 author_time = 0;  // Unix seconds, or kTimeUnread
    i64 commit_time = 0;
    std::string_view subject;
};

struct History_Entry {
    Commit commit;
    Packed_Row row;  // read in full through `history_row`
};

// Pages never move once allocated; a page's checkpoints are written before
// the first of their rows is stored.
struct History_Page {
    History_Entry entries[HISTORY_PAGE_COMMITS];
    // The live lanes above rows 0, 64, 128, ... of the page.
    const Lane_Checkpoint* checkpoints[HISTORY_PAGE_COMMITS / HISTORY_CHECKPOINT_ROWS] = {};
};

// One author ("name NUL e-mail") kept once for all of their commits.
struct Interned_Person {
    const char* text = nullptr;  // in the History's arena; null: a free slot
    u32 size = 0;
    u32 hash = 0;
};

struct Log_Parser {
    std::pmr::memory_resource* mem = nullptr;  // the History's arena
    std::string partial;          // a record whose last NUL has not arrived yet
    int fields = 0;               // its fields complete so far, each ended by a NUL in `partial`
    std::vector<Commit> pending;  // parsed, not yet laid out and stored
    // Open-addressed, at most half full; a project has far fewer authors
    // than commits, so their names are stored once, not per commit.
    std::vector<Interned_Person> people;
    usize people_used = 0;
    i64 unreadable = 0;  // records that could not be read: reported, not dropped silently
};

struct History;

// What the loader has stored, handed from its thread to the UI thread.
struct Hist_Message {
    History* history = nullptr;
    i64 stored = 0;
    i64 width = 0;
    bool done = false;
    bool ok = false;
    i64 unreadable = 0;  // records of the whole load that could not be read
};

struct History {
    // Holds the record texts, parent arrays, graph edges and lane
    // checkpoints.
    std::unique_ptr<Block_Arena> arena;
    History_Page* pages[HISTORY_PAGES] = {};  // from the heap; freed with the History
    i64 page_count = 0;
    i64 stored = 0;  // loader threads only
    i64 count = 0;   // UI thread only: published entries, complete and fixed
    bool done = false;
    std::string error;  // shown by the history view when not empty
    i64 width = 0;      // widest graph row among the published rows
    Spawned* process = nullptr;
    Log_Parser parser;
    Graph_Layout layout;
    std::vector<Layout_Input> batch;
    std::vector<Packed_Row> rows;  // scratch: the rows of one stretch between checkpoints
    i64 generation = 0;  // the owner tab's history counter for this load
    i64 owner = 0;       // id of the tab that started the load
    std::string stderr_text;
    std::chrono::steady_clock::time_point started;  // when its git log started
    bool stopped = false;  // UI thread: history_stop ended it
    // The message posted and not yet taken by the UI thread, under
    // `told_lock`: a batch stored meanwhile folds its news into it, so a
    // long load wakes the window at the window's pace, not once per batch.
    std::mutex told_lock;
    Hist_Message* told = nullptr;
    i64 told_stored = 0;  // `stored` as last told
    // Set by the UI thread after a batch below the view, when a frame is
    // due soon: the news of later batches wait here for that frame
    // (history_take_held) rather than wake the window once per batch. The
    // end of the load is always posted.
    bool held = false;
    bool has_held_news = false;
    Hist_Message held_news;
};

// Entry i (0 <= i < count) of a History.
inline const History_Entry& history_entry(const History& h, i64 i) {
    return h.pages[i / HISTORY_PAGE_COMMITS]->entries[i % HISTORY_PAGE_COMMITS];
}

// Published row i (0 <= i < count) with every segment, as the layout made
// it, with its edges from `mem` (a frame's scratch, say). Costs a replay of
// at most HISTORY_CHECKPOINT_ROWS rows; takes no lock and allocates only
// from `mem`.
Graph_Row history_row(const History& history, i64 i, std::pmr::memory_resource* mem);
// Sets `replay` to the lanes above published row i, so that consecutive rows
// from i on can be had with `graph_replay_row` at one row's cost each.
void history_replay_to(const History& history, i64 i, Graph_Replay& replay);

// The arguments of the history command after the common prefix. `with_head`
// is false while HEAD is unborn; "--" always ends the revisions.
std::span<const std::string_view> log_args(bool with_head);
// The environment the history command runs with: the read environment and
// GIT_FLUSH=0.
std::span<const std::string_view> history_log_env();

// Starts the first load of the current tab as soon as its repository is
// open, alongside its first refresh (HEAD may still be unborn). A load
// `prestarted` for the tab's repository becomes it instead (and is stopped
// when the tab has one already).
void history_open(App& app, History* prestarted = nullptr);
// Starts the first load of `repo` before a tab for it exists, as
// history_open would (start-up starts it beside finding the repository):
// any thread. Null when out of memory. history_open gives it its tab;
// history_cancel stops it when none takes it.
History* history_prestart(const Repo& repo);
// Starts a new load for the current tab when its snapshot is ok and either it
// shows no History or the snapshot's signature moved; the first snapshot
// after `history_open` only signs the load already running.
void history_load(App& app);
// Stops a load (null does nothing). A load whose child still runs is killed
// and freed when its final message arrives.
void history_cancel(History* history);
// How long a load has run without a row to show, in milliseconds (git has
// not answered); 0 once rows came or it ended, and for null.
i64 history_silent_ms(const History* history);
// Ends a load's git as Stop does (null does nothing); the load stays, done,
// with the rows it had and the error that it was stopped.
void history_stop(History* history);

// Selects a published row of the current tab's shown History.
void history_select(App& app, i64 row, bool scroll);
// Selects a commit by id; one not loaded yet is selected once a published
// batch holds it, and its details are shown at once.
void history_select_id(App& app, const Object_Id& id);
// Keeps the current tab's selection valid after its rows changed.
void history_restore_selection(App& app);

// The parser on its own, as the output thread drives it: feed chunks, then
// finish (the last record needs no NUL). Commits land in `pending`.
void log_parser_init(Log_Parser& parser, std::pmr::memory_resource* mem);
void log_parser_feed(Log_Parser& parser, std::string_view chunk);
void log_parser_finish(Log_Parser& parser);
void log_parser_destroy(Log_Parser& parser);

// Bytes the store holds: arena blocks and the heap arrays.
usize history_bytes(const History& history);
// Histories allocated and not yet let go, in the whole process (the memory
// of one let go may still be on its way back).
i64 histories_alive();
// Rows the loader has stored so far, told to the UI thread or not. Any thread.
i64 history_stored(History& history);
// Publishes what the current tab's shown load held back for this frame
// (UI thread, before the frame draws).
void history_take_held(App& app);

}  // namespace brenvik
