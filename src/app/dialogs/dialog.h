// The modal dialogs: the one open dialog's state in `App::dialog`, opening
// and closing it, drawing it over everything once per frame (`draw_dialog`),
// and the pieces every dialog is assembled from (panel, description, the
// confirm and Cancel buttons with the rules for Enter and Escape).
//
// Each dialog family lives in a file of its own: dialogs_refs.cpp (branches
// and tags), dialogs_ops.cpp (stash, discard, abort, reset, message, pull,
// push), dialog_rebase.cpp, dialog_ignore.cpp, and dialogs_home.cpp (projects,
// repositories and remotes). UI thread only.
#pragma once

#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/repo/remote.h"
#include "app/repo/seen.h"
#include "core/types.h"
#include "git/types.h"
#include "ui/fit.h"
#include "ui/text_input.h"
#include "ui/widgets.h"

namespace brenvik {

struct App;
struct Status_Snapshot;

enum class Dialog_Kind : u8 {
    None,
    New_Branch,
    Rename_Branch,
    Delete_Branch,
    Delete_Remote_Branch,
    New_Tag,
    Stash,
    Discard,
    Abort,
    Hard_Reset,
    Rebase,
    Replace_Message,
    Pull,
    Push,
    Ignore,
    New_Project,
    Rename_Project,
    Delete_Project,
    Open_Repo,
    Clone,
    New_Repo,
    Add_Remote,
    Edit_Remote,
    Rename_Remote,
    Remove_Remote,
};
std::string_view to_text(Dialog_Kind kind);

// The rebase dialog: the value of the selected list entry, the target it was
// opened with, and a request to scroll the list to the selection.
struct Rebase_Dialog {
    std::string selected;
    std::string initial;
    bool scroll = false;
};

// The ignore dialog, filled by its opener (see ignore_dialog_fill) and
// emptied by _ignore_clear whenever the dialog closes.
struct Ignore_Dialog {
    std::vector<std::string> paths;    // repository-relative, sorted
    std::vector<std::string> tracked;  // those of `paths` that git tracks
    i64 selected = 0;                  // suggestion index
    i64 target = 0;                    // 0 ".gitignore", 1 the local exclude file
};

// The one open dialog. Everything is filled afresh by dialog_open, so a
// dialog never shows what the previous one held.
struct Dialog_State {
    Dialog_Kind kind = Dialog_Kind::None;
    // Whole, however long: what is drawn of it is cut where it is drawn,
    // and what git is handed is all of it.
    std::string subject;
    Text_Buffer input;    // "dialog-input"
    Text_Buffer input2;   // "dialog-input2"
    bool dest_edited = false;  // the clone destination was typed or picked
    bool option = false;       // the first check box
    bool option2 = false;      // the second check box
    u64 open_frame = 0;        // confirmation counts only in later frames
    bool flag = false;         // given by the opener; Abort: skip the step instead
    bool flag2 = false;
    // Discard of one hunk: the reverse patch to apply to the work tree on
    // confirmation, instead of discarding the whole file. Set after opening.
    std::string patch;
    // What the dialog's words name, as it stood when the dialog opened (or
    // when a loaded snapshot first showed it), with what the menu that
    // opened it showed laid over it: the branches, commits and refs the
    // confirmation acts on. Its operation refuses when they have moved.
    Seen seen;
    bool seen_taken = false;
    // Discard: the file was listed as untracked when the question was asked
    // (deleted on confirmation), else as tracked (restored).
    bool discard_untracked = false;
    // Discard: what stood at the path then (a file, folder or link); the
    // work refuses when something else stands there by the confirmation.
    Path_Kind discard_kind = Path_Kind::None;
    // Delete_Branch: the upstream its second check box names, as then.
    std::string upstream_remote;
    std::string upstream_branch;
    // Set by dialog_open: the next draw gives "dialog-input" a fresh widget
    // state, so it takes the focus with the caret at the end of its text.
    bool focus_reset = false;
    Rebase_Dialog rebase;
    Ignore_Dialog ignore;
};

// ---- opening and closing (the current tab's application state) -------------

// Opens a dialog, replacing any open one. An input the kind fills from
// `subject` (or another name) is filled only when the whole name fits in it;
// it starts empty otherwise. The start point of New_Branch and New_Tag is a full ref name or a full
// id (empty: HEAD), as git is to be handed it; the other kinds take names.
void dialog_open(Dialog_Kind kind, std::string_view subject, bool flag, bool flag2);
// Closes the open dialog without doing anything.
void dialog_close();
// The open dialog (kind None when there is none, or before start-up).
const Dialog_State& dialog_current();
bool dialog_is_open();

// Opens the rebase dialog for `branch` (its short name) with `target` (a
// full ref name or a full id; may be empty) selected.
void rebase_dialog_open(std::string_view branch, std::string_view target);
// Hands the open dialog what the menu that opened it showed: HEAD, when the
// dialog names it, and the menu's refs replace what the dialog took itself,
// so it acts on what the user saw when the menu opened.
void dialog_take_seen(const Seen& earlier);
// Frees the ignore dialog's path lists and resets its state.
void _ignore_clear(Dialog_State& dialog);
// Fills the open ignore dialog (after dialog_open with Ignore and
// _ignore_clear): the paths sorted, those of them in `tracked`, "stop
// tracking" ticked, and the first suggestion selected with its pattern in the
// input when it has exactly one.
void ignore_dialog_fill(Dialog_State& dialog, std::span<const std::string_view> paths,
                        std::span<const std::string_view> tracked);

// Draws the open dialog, handles its keys and buttons and submits it. Called
// by the frame after the views, outside any pushed widget id.
void draw_dialog(App& app);

// ---- what the dialogs need from modules that come later --------------------

// Installed at start-up by the module that owns the procedure; a null entry
// does nothing.
struct Dialog_Hooks {
    void (*ai_commit_start)(App& app) = nullptr;  // Replace_Message confirmed
};
extern Dialog_Hooks dialog_hooks;

// ---- texts and lookups of the dialogs ---------------------------------------

// Why a new tag may not take `name` ("Tag %s already exists", "Conflicts with
// tag %s"); empty when it may, or without a snapshot.
std::string _tag_name_problem(const Status_Snapshot* snapshot, std::string_view name);
// The same for a new branch name among the local branches.
std::string _branch_name_problem(const Status_Snapshot* snapshot, std::string_view name);

struct Pull_Text {
    std::string text;
    bool can_pull = false;
    Named_Text named;  // the same, its names apart: drawn with them cut
};
// With `seen`, the branch it names is the one pulled, whatever the snapshot
// has checked out since.
Pull_Text _pull_text(const Status_Snapshot* snapshot, const Seen* seen = nullptr);

struct Push_Plan_Result {
    bool ok = false;
    std::string text;  // the description, or why it cannot push
    Push_Plan plan;
    Named_Text named;  // the same text, its names apart: drawn with them cut
};
// What a push of `branch` (empty: the current branch) would do. With
// `seen`, the current branch and the remote branch's id are the ones it
// took (an untaken remote branch did not exist).
Push_Plan_Result push_plan(const Status_Snapshot* snapshot, std::string_view branch, bool force,
                           const Seen* seen = nullptr);

// Submits the pull: reads the branch's configured rebase mode, then pulls;
// nothing when `expect` no longer holds.
void _pull_start(std::string_view branch, bool rebase, bool autostash, const Op_Expect& expect);

// The URL of the current tab's remote `name`; empty when there is none.
std::string remote_url(std::string_view name);
// The current tab's snapshot lists a remote of exactly this name.
bool has_remote(std::string_view name);
// The folder proposed for new, opened and cloned repositories, ending in "/"
// unless empty.
std::string _default_clone_parent(const App& app);

// ---- pieces shared by every dialog's drawing --------------------------------

inline constexpr std::string_view kDialogInput = "dialog-input";
inline constexpr std::string_view kDialogInput2 = "dialog-input2";
inline constexpr f32 kDialogButtonHeight = 34;

// The footer of a dialog: its confirm button and what else confirms or
// cancels in this frame.
struct Dialog_Footer {
    std::string_view confirm;  // the confirm button's label
    Button_Style style = Button_Style::Primary;
    bool enabled = true;
    f32 width = 110;         // of each button
    bool submitted = false;  // Enter in an input of the dialog, a double click
    bool cancelled = false;  // Escape in an input of the dialog
    bool enter_confirms = false;  // no text input: Enter without modifiers confirms
};

// The modal panel of the open dialog; returns its content rect.
Rect dialog_panel(App& app, std::string_view title, f32 width, f32 height);
// Draws the confirm and Cancel buttons at the bottom of `content`, takes
// Escape (and Enter when asked), and ends the modal panel. Cancel and Escape
// close the dialog. True when a confirmation counts: the button is enabled
// and the dialog did not open in this frame. The caller then submits and
// calls dialog_close.
bool dialog_footer(App& app, Rect content, const Dialog_Footer& footer);
// Wrapped text in a box, in the given colour and font: as many rows as the
// box holds, the last ending in an ellipsis when the text goes on.
void dialog_text(App& app, Rect box, std::string_view text, Color colour, u8 font);
// A dialog input bound to the dialog's first (`second` false) or second buffer.
Text_Input_Result dialog_input(App& app, Rect r, bool second, std::string_view placeholder, bool autofocus);

// The refs right before and after each ref called `name` (a branch, a
// remote branch or a tag, by its short name), in the snapshot's order: the
// names a question that names it must not look like when its name is cut.
std::vector<std::string> ref_neighbours(const Status_Snapshot& snap, std::string_view name);

// A ref's name as a toast says it: as names are drawn, and when wider than
// a toast's row holds beside a few words, cut in its middle to that width,
// keeping where it differs from `neighbours` (the current tab's refs beside
// it when none are given). Only the toast is cut: git is handed the name.
std::string toast_name(const App& app, std::string_view name, std::span<const std::string_view> neighbours = {});

// A revision as dialogs show it: "HEAD" when empty, the short name of a
// full ref name, the first 7 digits of a full commit id, else the text
// itself.
std::string_view _short_rev(std::string_view rev);
// Whether a text is 40 or 64 lower-case hex digits.
bool _is_full_id(std::string_view text);

// Kinds 15 to 24, drawn by dialogs_home.cpp.
void _draw_home_dialog(App& app);

}  // namespace brenvik
