// One open repository: its paths, its generation, the status snapshot and
// histories the model keeps fresh, and the state each view and subsystem
// keeps per tab. Owned by the UI thread; jobs carry a copy of `repo` and the
// `generation`, and find the tab again by `id`.
//
// Groups are owned by the module named beside them; a module adds its fields
// inside its own group (or its own embedded record) and nowhere else.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/repo/remote.h"
#include "app/resolve/progress.h"
#include "app/views/changes.h"
#include "core/arena.h"
#include "core/types.h"
#include "git/types.h"
#include "ui/text_input.h"

namespace brenvik {

struct Status_Snapshot;  // app/repo/snapshot.h
struct History;          // app/repo/history.h
struct Watcher;          // fswatch/fswatch.h
struct Merge_View;       // the conflict resolver

enum class View_Mode : u8 { History = 0, Local_Changes = 1, Merge_Resolver = 2 };

struct Tab {
    // Identity and repository (tabs).
    i64 id = 0;  // unique for the life of the process, never 0
    std::string_view path;  // as opened, trailing separators trimmed; in `arena`
    Arena_Ptr arena;        // the tab's own memory, renewed by every open_repo
    Repo repo;              // valid only while `opened`
    std::string_view name;  // display name: the part of the root after its last "/"
    bool opened = false;
    std::string_view error;  // why the last open failed; in `arena`
    i64 generation = 0;      // raised by every open_repo; jobs compare it

    // Refresh cycle (app/repo/refresh).
    Status_Snapshot* snapshot = nullptr;  // none before the first refresh
    bool refresh_in_flight = false;
    bool refresh_again = false;
    u64 conflict_view_key = 0;  // operation key for which the view last switched

    View_Mode view = View_Mode::History;

    // Sidebar and pane sizes (app/tabs; the sidebar draws with them).
    Text_Buffer sidebar_filter;
    u8 sidebar_sections = 15;  // bit set of the open sidebar sections; all open
    std::unordered_map<std::string, bool> collapsed_remotes;
    std::unordered_map<std::string, bool> collapsed_folders;
    f32 details_height = 330;  // the commit details below the history list
    f32 files_width = 300;     // the commit details' file list
    i64 stash_menu_row = -1;   // the stash row whose menu is open; -1: none

    // History (app/repo/history).
    History* history = nullptr;          // the shown history
    History* history_loading = nullptr;  // the one being loaded, until it takes over
    i64 history_counter = 0;             // raised by every load; the load's generation
    u64 history_signature = 0;           // change signature the last load started for
    i64 history_row = -1;                // selected row
    Object_Id history_id;                // selected commit
    bool history_has_selection = false;
    Object_Id pending_id;  // commit to select once a published batch holds it
    bool has_pending_id = false;
    bool history_scroll_to_selection = false;

    // Remote operation (app/repo/remote).
    Remote_Op remote;

    // Local changes (app/views/changes).
    Changes_View changes;

    // Conflict resolution (app/resolve).
    Conflict_Progress conflicts;
    Merge_View* merge = nullptr;  // the open resolver, or none

    // Watching (app/repo/watch).
    Watcher* watcher = nullptr;
    std::vector<std::string> ignored_dirs;
    bool check_running = false;
    std::vector<std::string> check_queue;
    bool check_queue_full = false;
    bool watch_refresh_deferred = false;
    std::array<std::string_view, 6> watch_files{};  // in `arena`
    std::array<i64, 6> watch_stamps{};
    f64 last_watch_poll = 0;
};

}  // namespace brenvik
