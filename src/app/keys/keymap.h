// The keymap: the 34 named actions with their built-in chords, the user's
// bindings (two chord slots per action, kept in `App::bindings` and in
// "keybindings.json"), whether an action may run now, what each one does, the
// per-frame dispatch of unhandled key presses and the shortcuts overlay.
// UI thread only.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_read.h"
#include "core/types.h"
#include "ui/ui.h"

namespace brenvik {

struct App;

// Walked in this order by the dispatcher (the tie-break between actions bound
// to the same chord), the overlay, keymap_bind and keymap_save.
enum class Action : u8 {
    Home,
    Open_Repo,
    Close_Tab,
    Next_Tab,
    Prev_Tab,
    Shortcuts_Help,
    Settings,
    Toggle_Theme,
    Refresh,
    Show_History,
    Show_Changes,
    Fetch,
    Pull,
    Push,
    New_Branch,
    Stash,
    Stash_Pop,
    Focus_Next,
    Focus_Prev,
    Find,
    Stage_Toggle,
    Select_All,
    Stage_All,
    Unstage_All,
    Discard,
    Commit,
    Focus_Message,
    Copy_Sha,
    Next_Conflict,
    Prev_Conflict,
    Save_Resolved,
    Merge_Undo,
    Merge_Redo,
    Copy_Ref_Name,
};
inline constexpr usize kActionCount = 34;
std::string_view to_text(Action action);

// Where an action applies.
enum class Action_Group : u8 { App, Repository, Changes, History, Merge, Branches };
inline constexpr usize kActionGroupCount = 6;
std::string_view to_text(Action_Group group);
// The title of a group ("General", "Local changes", ...), and as the
// overlay and the settings page show it, in upper case ("GENERAL").
std::string_view action_group_title(Action_Group group);
std::string_view action_group_heading(Action_Group group);

// One row of the built-in table; the second default is empty wherever the
// first is.
struct Action_Info {
    std::string_view id;  // stable identifier written in "keybindings.json"
    std::string_view label;
    Action_Group group = Action_Group::App;
    std::array<Chord, 2> defaults{};
};
extern const std::array<Action_Info, kActionCount> action_defaults;
inline const Action_Info& action_info(Action a) { return action_defaults[usize(a)]; }

// Two chord slots per action, indexed by the action's value. After every
// keymap_bind the changed action keeps slot 0 empty only when slot 1 is too.
using Key_Bindings = std::array<std::array<Chord, 2>, kActionCount>;
// Every slot holding its default chord.
Key_Bindings default_bindings();

// Empty: no key, or the character key without a character.
bool chord_empty(const Chord& c);
// Key, modifiers and character all equal.
bool chord_equal(const Chord& a, const Chord& b);
// Both slots of the action hold its default chords.
bool action_at_defaults(const App& app, Action a);

// Reads one chord text of "keybindings.json" ("Ctrl+Shift+P", "ctrl++",
// "F5", "Space"); nothing when it is not understood or names Escape. Every
// text chord_string writes reads back as the same chord.
std::optional<Chord> parse_chord(std::string_view text);

// Fills every slot with its default, then applies "keybindings.json" from the
// configuration folder (`keymap_path`, set on the first call). A file that is
// not understood, or entries of it, give one Error toast; the rest applies,
// and the file is marked to be moved aside before it is first written.
void keymap_load(App& app);
// The two halves of keymap_load, for a start-up that reads the file off the
// window's thread: the bytes of "keybindings.json" at `path` (any thread;
// Missing when `path` is empty), then, on the UI thread, the bindings made
// from them for `app.keymap_path`. A file that is no regular file, or larger
// than kSettingsFileMax, or nested too deeply, is told and kept aside.
File_Read_Result keymap_read(const std::string& path, std::string& text);
void keymap_apply(App& app, const File_Read_Result& read, std::string_view text);
// Writes the bindings that differ from the defaults to `keymap_path`
// atomically, on the workspace's writer thread, after moving a file that was
// not understood aside ("keybindings.json.bad-" and the time); a failure is
// an Error toast once the outcome is taken (`ws_written`), and the bindings
// stay.
void keymap_save(App& app);
// The file's text for the current bindings (what keymap_save writes).
std::string keymap_text(const App& app);
// Stores `chord` in slot `slot` (0 or 1) of `action` and takes it from every
// action whose group can clash; returns the last action that lost it. An
// empty chord clears the slot; an Escape chord changes nothing.
std::optional<Action> keymap_bind(App& app, Action action, int slot, Chord chord);

// Display text of the action's first non-empty slot (slot 0, else slot 1),
// in the frame's temporary memory; empty when it has none.
std::string_view action_chord_text(App& app, Action action);
// "%s (%s)" with the text and action_chord_text, or the text alone when the
// action has no chord; in the frame's temporary memory.
std::string_view with_shortcut(App& app, std::string_view text, Action action);

// May the action run now (the overlay, the current tab's view and focus).
bool action_enabled(App& app, Action action);
// Performs the action on the current tab.
void action_run(App& app, Action action);
// The settings view is recording a chord: no chord runs an action then.
bool keys_recording(const App& app);
// Runs the actions bound to the frame's key presses that no widget took;
// does nothing while a dialog or menu is open or a chord is being recorded.
void keymap_dispatch(App& app);

// Right after the UI frame begins, while the overlay is open: Escape closes
// it, and the frame's typed text is dropped.
void keys_help_input(App& app);
// Draws the keyboard-shortcuts overlay while it is open, with its buttons and
// closing rules. After the dialog, before the dispatch.
void draw_keys_help(App& app);

// The overlay's layout for a window size, for tests and drawing alike.
struct Keys_Help_Layout {
    f32 panel_w = 0, panel_h = 0;
    f32 content_w = 0;
    int columns = 2;
    f32 column_w = 0;
};
Keys_Help_Layout keys_help_layout(App& app, f32 window_w, f32 window_h);

}  // namespace brenvik
