// One open repository: its paths, its generation, the status snapshot and
// histories the model keeps fresh, and the state each view and subsystem
// keeps per tab. Owned by the UI thread; jobs carry a copy of `repo` and the
// `generation`, and find the tab again by `id`.
//
// Groups are owned by the module named beside them; a module adds its fields
// inside its own group (or its own embedded record) and nowhere else.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/focus/search.h"
#include "app/mergetool/mergetool.h"
#include "app/repo/remote.h"
#include "app/repo/seen.h"
#include "app/repo/watch.h"
#include "app/resolve/progress.h"
#include "app/sidebar/sidebar.h"
#include "app/views/changes.h"
#include "app/views/commit_details.h"
#include "app/views/diff_doc.h"
#include "app/views/history_view.h"
#include "core/arena.h"
#include "core/types.h"
#include "git/types.h"
#include "ui/text_input.h"

namespace brenvik {

struct Status_Snapshot;  // app/repo/snapshot.h
struct History;          // app/repo/history.h
struct Watcher;          // fswatch/fswatch.h
struct Detail_Job;       // app/views/commit_details.cpp
struct Merge_View;       // the conflict resolver
struct Ai_Run;           // app/ai/run.h

enum class View_Mode : u8 { History = 0, Local_Changes = 1, Merge_Resolver = 2 };

struct Tab {
    // Identity and repository (tabs).
    i64 id = 0;  // unique for the life of the process, never 0
    std::string_view path;  // as opened, made absolute, trailing separators trimmed; in `arena`
    Arena_Ptr arena;        // the tab's own memory, renewed by every open_repo
    Repo repo;              // valid only while `opened`
    std::string_view name;  // display name: the part of the root after its last "/"
    bool opened = false;
    // Git has not yet said what the path is (it may take long on a slow
    // disk or a network mount): neither opened nor failed yet.
    bool opening = false;
    std::string_view error;  // why the last open failed; in `arena`
    // Not opened because its repository went while it was open (moved or
    // deleted): `error` says which part went.
    bool gone = false;
    // The file identities of the git folder and the work tree while
    // `opened`: another path to the same repository (a subfolder, a link, a
    // second mount) finds its tab by both; a second work tree of the same
    // git folder is another repository.
    u64 git_dir_dev = 0, git_dir_ino = 0;
    u64 tree_dev = 0, tree_ino = 0;
    i64 generation = 0;      // raised by every open_repo; jobs compare it

    // Refresh cycle (app/repo/refresh).
    Status_Snapshot* snapshot = nullptr;  // none before the first refresh
    bool refresh_in_flight = false;
    bool refresh_again = false;
    // When the newest refresh was queued (watch_clock_ns; 0: none that
    // still counts). Its reads began later, so a change the watcher read
    // before this moment is in what it shows or will show.
    i64 refresh_asked_ns = 0;
    u64 conflict_view_key = 0;  // operation key for which the view last switched
    // The set-aside changes git will not put back that the user was told
    // of (their stash commit); the Local Changes view offers to apply them.
    Object_Id autostash_told;

    View_Mode view = View_Mode::History;

    // Sidebar and pane sizes (app/tabs; the sidebar draws with them).
    Text_Buffer sidebar_filter;
    u8 sidebar_sections = 15;  // bit set of the open sidebar sections; all open
    Collapse_Map collapsed_remotes;  // remote name -> collapsed (app/sidebar)
    Collapse_Map collapsed_folders;  // folder key -> collapsed (app/sidebar)
    std::unique_ptr<Sidebar_Layout> sidebar_layout;  // the sidebar's list as last made (app/sidebar)
    f32 details_height = 330;  // the commit details below the history list
    f32 files_width = 300;     // the commit details' file list
    i64 stash_menu_row = -1;   // the stash row whose menu is open; -1: none
    // Sidebar (app/sidebar): the full name of the ref whose menu is open.
    // Kept whole, so a ref name longer than 256 bytes still finds its menu.
    std::string ref_menu_target;
    // What the open stash or ref menu was opened on: a stash list or a ref
    // that moves meanwhile must not make the menu act on something else.
    // The ref menu also took HEAD, which its labels name.
    Object_Id stash_menu_id;
    Seen ref_menu_seen;

    // History (app/repo/history).
    History* history = nullptr;          // the shown history
    History* history_loading = nullptr;  // the one being loaded, until it takes over
    i64 history_counter = 0;             // raised by every load; the load's generation
    u64 history_signature = 0;           // change signature the last load started for
    // The shown load started with the tab, before its first snapshot: that
    // snapshot's signature becomes its own, unless refs or HEAD moved since.
    bool history_unsigned = false;
    // Rows the history view needs to fill its list (first visible row plus
    // the rows that fit); a batch that lands below it is drawn at once.
    i64 history_view_rows = 0;
    i64 history_row = -1;                // selected row
    Object_Id history_id;                // selected commit
    bool history_has_selection = false;
    Object_Id pending_id;  // commit to select once a published batch holds it
    bool has_pending_id = false;
    bool history_scroll_to_selection = false;
    // HEAD's commit as the first refresh's status found it (zero: unborn),
    // for the tab generation that asked (0: none yet). With many refs the
    // first snapshot comes long after the first rows: they open at HEAD's
    // row from this instead of jumping there when the snapshot comes.
    Object_Id opening_head;
    i64 opening_head_generation = 0;

    // History view and commit details (app/views/history_view, commit_details).
    i64 commit_menu_row = -1;                  // the row the commit menu was opened on; -1: never
    Commit_Menu commit_menu;                   // what it was opened on, which it acts on
    std::unique_ptr<Commit_View> commit_view;  // the details shown; none until the first result
    Object_Id details_request;                 // the commit the latest show_commit asked for
    // The latest details job, until it completes: while it waits in the
    // queue, a newer selection retargets it rather than queuing another.
    Detail_Job* details_waiting = nullptr;

    // Keyboard focus (app/focus): the pane that has it (0 none, 1 history
    // list, 2 unstaged, 3 staged, 4 commit files, 5 sidebar) and the focused
    // sidebar item (kind 0 ref, 1 folder, 2 remote; name cut to 256 bytes).
    u8 focus_zone = 0;
    std::array<char, 256> focus_name{};
    i64 focus_name_len = 0;
    u8 focus_kind = 0;
    bool focus_scroll = false;  // the sidebar scrolls the focused row into view

    // Commit search (app/focus/search): the history search field's query and
    // its last seen copy, the matching history rows of the shown History, and
    // the background message-search result.
    Text_Buffer search_query;
    Text_Buffer search_last;
    i64 search_id = 0;
    f64 search_changed_at = 0;
    bool search_jump = false;
    std::vector<i64> matches;  // ascending row numbers; no room until first made
    i64 scanned = 0;
    i64 matches_id = 0;
    const History* matches_history = nullptr;
    // The load generation of `matches_history`: a later History may be
    // allocated at a freed one's address.
    i64 matches_history_generation = 0;
    i64 matches_version = 0;
    Grep_Result grep;
    i64 grep_version = 0;
    bool grep_running = false;

    // Remote operation (app/repo/remote).
    Remote_Op remote;

    // Local changes (app/views/changes).
    Changes_View changes;

    // Diff documents (app/views/diff_doc): per Diff_Target, indexed through
    // diff_slot (Commit: the commit details; Changes: the local-changes view),
    // the shown document, the generation of the latest request and the diff
    // view's line selection.
    std::array<Diff_Slot, 2> diffs;

    // Conflict resolution (app/resolve).
    Conflict_Progress conflicts;
    Merge_View* merge = nullptr;  // the open resolver, or none

    // External merge tool (app/mergetool): the tab's one session.
    Ext_Merge ext_merge;

    // AI state (app/ai): the AI generation that late AI results are checked
    // against (raised by every cancel and restart), the running request, and
    // the commit box's generating flag. Commit-message generation keeps its
    // request state here too.
    i64 ai_generation = 0;
    Ai_Run* ai_run = nullptr;  // the tab's running request, or none
    bool ai_busy = false;
    bool ai_retried = false;        // the request was already sent again with half the budget
    i64 ai_last_budget = 0;         // the diff budget of the latest request
    u64 ai_message_fp = 0;          // the box's message when generation started
    u64 ai_staged_fp = 0;           // the staged state when the diff was collected
    u64 ai_generated_fp = 0;        // the box's message right after a generated one was put there

    // Watching (app/repo/watch).
    Watcher* watcher = nullptr;
    std::vector<std::string> ignored_dirs;
    bool check_running = false;
    std::vector<std::string> check_queue;
    bool check_queue_full = false;
    bool watch_refresh_deferred = false;
    Watch_Look watch_look;  // what polling compares, with its stamps
    // A poll job holds the look (lent by the tab, back with its completion);
    // the sequence tells its completion whether the tab still wants it.
    bool watch_polling = false;
    u64 watch_poll_seq = 0;
    f64 watch_poll_cost = 0;  // CPU seconds the last look took
    f64 last_watch_poll = 0;
    // Between watch_init and the start job's completion: batches of the new
    // watcher that came before its completion wait here.
    bool watch_starting = false;
    std::vector<std::string> watch_early;
    bool watch_early_overflow = false;
    // Another git holds the index lock: a refresh that watching asked for
    // waits for it to go (`watch_refresh_held`), up to the cap; its notice
    // is shown in the header once it is past that.
    bool watch_refresh_held = false;
    Index_Lock_Watch index_lock;
    // A look at the index lock is out on a worker: a refresh waits for what
    // it finds.
    bool watch_lock_looking = false;
    // A look for the folders of a repository that is gone is out.
    bool watch_back_looking = false;
    // A git of another program may yet put back changes it set aside: each
    // tick looks at the process table (`watch_set_aside_soon`), one look at
    // a time.
    bool watch_set_aside_held = false;
    bool watch_set_aside_looking = false;
};

}  // namespace brenvik
