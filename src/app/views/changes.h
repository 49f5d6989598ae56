// The local-changes view of a tab: the UNSTAGED and STAGED lists made from
// the status snapshot, selection and picks (multi-selection), staging and
// unstaging whole files, hunks and lines, and the pane layout around the
// operation banner, the commit box and the diff of the selected file.
#pragma once

#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/views/commit_box.h"
#include "core/types.h"
#include "editor/core/buffer/rope_text.h"
#include "git/types.h"
#include "ui/text_input.h"
#include "ui/ui.h"

namespace brenvik {

struct App;
struct Status_Snapshot;

// Focus zones of the two lists (the tab's `focus_zone`).
inline constexpr u8 kFocusUnstaged = 2;
inline constexpr u8 kFocusStaged = 3;

// A message put in the commit box whole (HEAD's for Amend, MERGE_MSG, a
// drafted one), which the fields can show only through the summary rule:
// a first paragraph of several lines joined into one, a summary longer than
// its field cut. While both fields still hold what it filled them with, the
// message goes to git as it was given; while only the summary does, its
// first paragraph does.
struct Given_Message {
    bool set = false;
    std::string text;          // without its final line feeds
    // What goes to git while both fields are as given, when it differs
    // from `text`: the message in the repository's commit encoding
    // (i18n.commitEncoding), which git labels the commit with; empty: `text`.
    std::string bytes;
    std::string subject;       // its first paragraph as written
    std::string long_summary;  // the summary whole when its field could not hold it; else empty
    u64 summary_fp = 0;        // the fields as it filled them
    u64 description_fp = 0;
};

// The local-changes view of one tab. The selected file's diff document and
// the diff view's line selection live in the tab's Changes diff slot
// (diff_doc.h); the lists are made from the snapshot whenever needed.
struct Changes_View {
    f32 left_width = 360;      // the left pane
    f32 staged_share = 0.45f;  // of the list area, for STAGED; 0.15 .. 0.85
    std::string selected_path;  // whole, however long; empty: none
    bool selected_staged = false;
    Status_Kind selected_kind = Status_Kind::Ordinary;

    Text_Buffer summary;     // commit box: the summary line
    Rope_Text description;   // and the description; no root until first drawn or set
    bool amend = false;
    i64 commit_serial = 0;          // the commit last submitted (op_pending tells whether it runs)
    bool merge_msg_loaded = false;  // MERGE_MSG was offered in this operation
    u64 merge_msg_step = 0;         // for this step of it (a key of the step)
    // What the box was filled with for the operation: fingerprints of the
    // summary and of the description as filled (`filled` false: nothing).
    // A field that still holds what it was filled with is ours to take
    // back when the operation ends; the box is ours to refill for the next
    // step only while both fields are as filled.
    bool filled = false;
    u64 filled_summary_fp = 0;
    u64 filled_description_fp = 0;
    Given_Message given;  // what git or a tool last put in the box

    // The entry a context menu was opened on, and whether it was picked then.
    std::string menu_path;  // whole
    bool menu_staged = false;
    Status_Kind menu_kind = Status_Kind::Ordinary;
    bool menu_picked = false;

    bool scroll_to_selected = false;  // once, in the focused list
    std::unordered_set<std::string> picks;  // paths, on the selected side; 2 or more
    std::string pick_anchor;  // where a Shift range starts
    // A plain press landed on a picked entry: it is selected on release.
    bool press_pending = false;
};

// The three lists of a snapshot, in snapshot order. An entry changed in both
// the index and the work tree is in both lists; ignored entries in none.
// The lists live in `temp` (the frame's temporary memory) and point into the
// snapshot.
struct Changes_Lists {
    std::pmr::vector<Status_Entry> conflicts;
    std::pmr::vector<Status_Entry> unstaged;
    std::pmr::vector<Status_Entry> staged;
};
Changes_Lists changes_lists(const Status_Snapshot* snapshot, std::pmr::memory_resource* temp);

// Start values of a tab's view (also what a default-made one holds), with
// an empty description; and its release.
void changes_init(Changes_View& view);
void changes_destroy(Changes_View& view);

// After a new ok snapshot was installed in the current tab: prunes the picks,
// offers MERGE_MSG to an empty commit box once per operation, and keeps the
// selected file (asking for its diff again) or selects the first one.
void changes_on_snapshot(App& app);

// Selecting in the current tab. changes_select starts afresh (no picks, the
// entry is the anchor); _select_path only moves the selection and asks for
// the entry's diff.
void changes_select(App& app, const Status_Entry& entry, bool staged);
void _select_path(App& app, const Status_Entry& entry, bool staged);
// Picks every entry from the anchor to `index` of `list` when the anchor is
// in it on the selected side, and selects that entry; else changes_select.
void _pick_range(App& app, std::span<const Status_Entry> list, i64 index, bool staged);
// A Ctrl press on `list[index]`.
void _pick_toggle(App& app, std::span<const Status_Entry> list, i64 index, bool staged);
void _pick_add(Changes_View& view, std::string_view path);
void _pick_remove(Changes_View& view, std::string_view path);
void _picks_clear(Changes_View& view);

// Moving entries between the lists (write operations on the current tab).
// _move_entries stages or unstages exactly these; _move_picked moves the
// selection (the picks, or the selected entry) and first selects the entry
// the user lands on; _toggle_entry is a row's Stage/Unstage button.
void _move_entries(App& app, std::span<const Status_Entry> entries, bool unstage);
void _move_picked(App& app);
void _toggle_entry(App& app, const Status_Entry& entry, bool staged, bool is_selected_row);

// Opens the Ignore dialog for `paths` (one or more): sorted, the ones the
// current snapshot tracks offered to stop tracking (switched on), and the
// first suggestion selected.
void dialog_open_ignore(App& app, std::span<const std::string_view> paths);

// The view in `r` (the main pane of the current tab), every frame.
void draw_changes(App& app, Rect r);

}  // namespace brenvik
