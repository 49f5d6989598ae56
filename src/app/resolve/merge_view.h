// The built-in resolver's per-tab state (`Merge_View`): opening and closing
// it, the background load of a conflicted file's index stages into a merge
// document or a special conflict, the saves and whole-version choices with
// their completions, and the questions asked before newer work on disk or
// unsaved edits in the document would be lost. UI thread only, except the
// work procedures of the load and save jobs.
#pragma once

#include <array>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/repo/seen.h"
#include "core/types.h"
#include "editor/core/paint/paint.h"
#include "editor/core/syntax/syntax.h"
#include "git/types.h"
#include "merge/merge_doc.h"

namespace brenvik {

struct App;
struct Job;
struct Tab;
struct Op;

// One AI suggestion slot per region of the document (filled by the AI side).
enum class Ai_Suggestion_State : u8 { Idle = 0, Pending = 1, Ready = 2 };
struct Ai_Suggestion {
    Ai_Suggestion_State state = Ai_Suggestion_State::Idle;
    std::string text;    // empty unless Ready
    i64 line_count = 0;  // "\n" in text plus one
};

// What a work-tree file looked like, so that a save can tell whether someone
// changed it after the resolver read it.
struct File_Stamp {
    bool exists = false;
    bool read = false;  // the content was read and `hash` holds
    i64 size = 0;
    i64 mtime_ns = 0;
    u64 hash = 0;  // FNV-1a of the content
};
// Blocking (worker threads only): `root`/`path` without following links.
File_Stamp file_stamp(std::string_view root, std::string_view path, std::pmr::memory_resource* temp);
// Same content: both missing, or the same size and hash (the same size and
// time when either could not be read). A touched file with the same bytes
// holds no newer work.
bool stamp_same(const File_Stamp& a, const File_Stamp& b);

// A question the resolver screen shows (with `confirm_text`) and answers
// through merge_confirm_accept / merge_confirm_cancel.
enum class Merge_Confirm : u8 {
    None = 0,
    Overwrite = 1,  // the file changed on disk since it was loaded or saved
    Discard = 2,    // the document has edits that were not saved
};
std::string_view to_text(Merge_Confirm confirm);

// What runs once the user confirms.
enum class Merge_Then : u8 {
    None = 0,
    Save = 1,           // the save that found the file changed
    Save_For_Tool = 2,  // the unstaged save before the external tool
    Close = 3,          // Back
    Open = 4,           // open `then_path` (the same path reloads)
    Call = 5,           // close, then `then_call` (Abort and other ways out)
};
std::string_view to_text(Merge_Then then);

// How the index stands to the conflict a document with unsaved edits was
// made from, as the last refresh showed it. Edits of a conflict the index no
// longer holds are kept until the user lets them go, but the resolver no
// longer takes them, or new ones, as edits of the file's conflict.
enum class Merge_Stale : u8 {
    None = 0,      // the index holds it (or the snapshot cannot tell)
    Resolved = 1,  // the file is in no conflict now: resolved elsewhere
    Other = 2,     // the file is in another conflict now
};
std::string_view to_text(Merge_Stale stale);

struct Merge_View {
    std::string path;          // as git lists it, relative to the work tree
    Merge_Doc* doc = nullptr;  // text conflicts only, once loaded
    std::string error;         // shown instead of the panes
    bool loading = false;
    bool has_base = false;
    bool has_ours = false;
    bool has_theirs = false;
    bool binary = false;   // a NUL byte in the first 8000 bytes of a text
    bool symlink = false;  // ours or theirs has mode 120000
    Lang lang = Lang::None;
    i64 current = -1;  // current conflict region; -1: none
    i64 anchor_region = 0;
    Side anchor_side = Side::Base;
    i64 anchor_line = -1;  // -1: no tick anchor
    i64 last_caret = -1;   // -1: the result editor is not focused
    std::vector<Ai_Suggestion> suggestions;  // one per region of `doc`
    i64 doc_id = 0;
    bool ai_allowed = false;

    // Submodules and late results.
    bool submodule = false;  // ours or theirs is a submodule (mode 160000)
    i64 load_id = 0;         // the load this view waits for; a later open takes a new one
    // The conflict the document was made from (conflict_stages_print at
    // load): its edits belong to it, and go nowhere else.
    u64 stages = 0;
    // Set by merge_follow_index for a document with unsaved edits.
    Merge_Stale stale = Merge_Stale::None;
    u64 followed = 0;  // serial of the snapshot merge_follow_index last compared

    // Newer work is never lost silently.
    File_Stamp disk;        // the work-tree file when loaded, then as last saved
    i64 saved_change = 0;   // doc->change_counter at load or at the last save
    u64 saved_print = 0;    // merge_doc_print at load or at the last save
    Merge_Confirm confirm = Merge_Confirm::None;
    Merge_Then confirm_then = Merge_Then::None;
    std::string confirm_text;
    std::string then_path;                // Open
    void (*then_call)(App&) = nullptr;    // Call
    File_Stamp confirm_stamp;             // Overwrite: the disk file the user agrees to replace

    // Where the per-conflict controls over the result took presses in the
    // last frame drawn: they block the result editor in the next one, so a
    // press on a chip is the chip's alone.
    std::vector<Rect> control_rects;  // screen rects of that frame
    f32 control_shift = 0;            // that frame's text origin minus scroll
    u64 control_frame = 0;            // the UI frame that drew them
    // The rows a resolution bar needs beyond its first in the result pane
    // of this frame, by resolution (its label differs): a narrow pane wraps
    // the chips rather than cut them. Set before each layout.
    std::array<u8, 9> bar_rows_extra{};
    // An open conflict's block in the same pane: how far below its top the
    // hint (or a suggestion) starts, past every row of chips, and how much
    // taller than one row and one hint line the block is. Set before each
    // layout.
    f32 open_hint_top = 32;
    f32 open_extra = 0;
};

// Payload of the load job, in the job's arena. A text conflict's document
// is built by the work, with what else reads the whole texts, so that the
// completion on the UI thread only adopts it; a completion that finds no
// view waiting for it frees the document.
struct Merge_Load {
    std::string_view path;
    std::array<std::string_view, 3> texts{};  // by Side, in the work-tree form
    std::array<bool, 3> present{};            // by Side
    bool symlink = false;
    bool submodule = false;
    bool binary = false;
    std::string_view error;
    i64 load_id = 0;
    u64 stages = 0;  // conflict_stages_print of the stages read
    File_Stamp disk;
    Merge_Doc* doc = nullptr;  // owned until a view adopts it
    u64 print = 0;             // merge_doc_print of `doc`
    bool ai_allowed = false;   // all three texts are valid UTF-8
    i64 current = -1;          // the first conflict of `doc`
};

// conflict_stages_print (app/repo/seen.h) gives a conflict's print.
// Whether the index, as the tab's snapshot shows it, still holds the
// conflict the tab's resolver loaded (true when the snapshot cannot tell:
// the save checks again against the index itself).
bool merge_conflict_holds(const Tab& tab);
// Unsaved edits worth a question before they go: made on the conflict the
// index still holds. Edits from another merge could never be saved.
bool merge_edits_at_stake(const Tab& tab);

// With each new snapshot of the current tab: when it shows that the index no
// longer holds the conflict the resolver loaded (resolved in a terminal, or
// another operation's conflict now), a view without unsaved edits reads the
// file again at once, and one with unsaved edits keeps them but turns stale:
// the user is told then, not at the next save, and its panes give way to a
// panel that says why and offers to let them go.
void merge_follow_index(App& app);
// Opens the resolver of the current tab on `path` (a path already open is
// loaded again from the index, unless it holds unsaved edits: those are
// shown again while the index still holds their conflict, else the file is
// loaded afresh and a notice says so). With unsaved edits in another file's
// document it asks first (Discard, then Open) and shows the resolver.
void merge_open(App& app, std::string_view path);
// The current tab's resolver holds edits of a conflict the index no longer
// holds: they are dropped, `path` is loaded afresh and a notice says why
// (`resolved_outside`: the file is in no conflict now, resolved elsewhere;
// else its conflict is another merge's).
void merge_reload_stale(App& app, std::string_view path, bool resolved_outside);
// Closes the current tab's resolver unconditionally: suggestions, document
// and view are freed; a tab showing the resolver shows the local changes.
void merge_close(App& app);
// The back button: closes, asking first when edits are unsaved.
void merge_back(App& app);
// Guard for commands that leave the file (Abort, ...): true when nothing is
// at stake (merge_edits_at_stake) and the caller goes on; otherwise the question is set, the caller
// stops, and confirming closes the resolver and runs `then`.
bool merge_leave(App& app, void (*then)(App&));
// The document differs from what was loaded or last saved (edits undone
// back to that state are nothing to lose).
bool merge_unsaved(const Merge_View* view);
// Fingerprint of what a save of the document would write: its output text
// and whether that output is fully resolved.
u64 merge_doc_print(const Merge_Doc* doc);
u64 merge_output_print(std::string_view text, bool resolved);
// Sets the Discard question (what runs after it is `then`) and shows the
// resolver, where the question is drawn.
void _merge_ask_discard(Tab& tab, Merge_View& view, Merge_Then then);
void merge_confirm_accept(App& app);
void merge_confirm_cancel(App& app);

void _merge_load_work(Job* job);
void _merge_load_done(Job* job);
// Whether one of the texts holds a NUL byte in its first 8000 bytes.
bool merge_is_binary(const std::array<std::string_view, 3>& texts);

// The save of the header button: the document's text (markers for what is
// unresolved), staged when nothing is unresolved. It first checks that the
// index still holds the conflict the document was loaded from (else the
// file is loaded afresh, with a notice, and nothing is written), then that
// the file on disk is still the one loaded, and asks (Overwrite) when not.
void merge_save(App& app);
// The save_resolved action: refuses with an Info toast while conflicts
// remain; true when it saved.
bool merge_save_resolved(App& app);
// The unstaged save whose completion opens the external tool.
void merge_save_for_tool(App& app);
// Whole-version choices of special conflicts.
void merge_keep(App& app, bool theirs);
void merge_delete(App& app);
// Submodule: records the commit checked out in the submodule.
void merge_mark_resolved(App& app);

void _after_save(App* app, Op* op);
void _after_save_tool(App* app, Op* op);
void _after_keep(App* app, Op* op);
void _after_delete(App* app, Op* op);

// The special-conflict panel: its title, message and buttons.
struct Nontext_Case {
    std::string_view title;
    std::string_view message;
    bool ours_shown = false;
    bool ours_enabled = false;
    bool theirs_shown = false;
    bool theirs_enabled = false;
    bool delete_shown = false;
    bool mark_shown = false;  // submodules: "Mark resolved"
};
Nontext_Case _nontext_case(const Merge_View& view);
void _nontext_panel(App& app, Rect body, Merge_View& view);
// The panel shown in place of the panes of a stale view: what happened to
// the file's conflict, and the choice that lets the edits go.
void _stale_panel(App& app, Rect body, Merge_View& view);

// The AI side of a loaded document and of closing (suggestion slots,
// document identity, whether AI may be asked).
void ai_merge_loaded(Merge_View& view, std::string_view base, std::string_view ours, std::string_view theirs);
// The same with the texts' check made beforehand (off the UI thread).
void ai_merge_loaded(Merge_View& view, bool ai_allowed);
void ai_merge_close(Merge_View& view);

}  // namespace brenvik
