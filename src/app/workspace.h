// The workspace: the application's persistent settings (projects, recent and
// open repositories, the active tab, AI, merge-tool and pull choices, theme,
// update-check state), kept in memory as one record whose texts and lists
// live in the workspace arena and written whole to "workspace.json".
//
// Every change goes through a `ws_` setter (or a direct assignment by the
// module that owns the setting, which then sets `dirty`); once per frame at
// most, `ws_commit_async` makes the file's text and hands it to the
// workspace's writer thread, which does the disk work. A text or list taken
// from `data` is valid only until the next commit, which rebuilds the record
// in a fresh arena.
#pragma once

#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/arena.h"
#include "core/types.h"

namespace brenvik {

struct App;

// A list of texts in the workspace arena (or the allocator it was made in).
using Str_List = std::span<const std::string_view>;

struct Project_Data {
    std::string_view name;
    Str_List repos;  // repository paths, in the order added
};

struct Workspace_Data {
    std::span<const Project_Data> projects;
    Str_List recent;  // repository roots, most recent first, at most 24
    Str_List open;    // the tabs open at the last save, in tab order
    i64 active = 0;   // index in `open`, -1 for none
    i64 selected_project = 0;  // -1 for none
    std::string_view clone_parent;
    std::string_view ai_provider;  // "claude", "codex", "off"; "" when none was chosen
    std::string_view ai_claude_model;
    std::string_view ai_codex_model;
    std::string_view ai_commit_prompt;  // "" means the built-in default
    std::string_view ai_merge_prompt;
    Str_List ai_commit_skills;
    Str_List ai_merge_skills;
    bool pull_rebase = false;
    bool pull_autostash = false;
    std::string_view theme;  // "" follows the system, "light", "dark"
    std::string_view merge_tool;
    std::string_view merge_tool_title;
    std::string_view merge_tool_cmd;
    bool merge_tool_on_resolve = false;
    bool update_check_off = false;
    i64 last_update_check = 0;  // seconds since 1970, UTC
    std::string_view update_notified;
};

inline constexpr usize kRecentMax = 24;
// The largest settings file (workspace.json, keybindings.json) the program
// reads: the whole record is parsed before the first frame and made again
// on the window's thread at every save, which a megabyte keeps to a few
// milliseconds; it holds thousands of repository paths, far beyond what the
// home screen lists. A larger file is kept aside, as one not understood.
inline constexpr usize kSettingsFileMax = usize(1) << 20;

// Replaces the file at `path` with `bytes`; true when it did.
using Write_Proc = bool (*)(std::string_view path, std::string_view bytes);
bool write_atomic(std::string_view path, std::string_view bytes);  // below

// The thread that writes the workspace's files (workspace.cpp). Going away
// it writes what it still holds, then joins.
struct Ws_Writer;
struct Ws_Writer_Stop {
    void operator()(Ws_Writer* writer) const;
};

// What the writer does with the file that is there before it first writes
// a new text of it.
enum class Ws_Aside : u8 {
    None,
    Move,  // not understood or not readable: moved out of the way (`move_aside`)
    Copy,  // understood, but holds what the new text drops (comments): copied (`copy_aside`)
};

struct Workspace {
    Arena_Ptr arena;  // owns every text and list of `data`
    Workspace_Data data;
    bool dirty = false;
    std::string path;  // `dir` + "/workspace.json"
    std::string dir;   // the configuration folder; empty: nothing is saved
    bool loaded = false;
    // Keys of the file that the record does not know, as one JSON object
    // text; written back after the known keys so that nothing is lost.
    std::string unknown;
    // A failed write is logged once; the next try waits until this time
    // (steady-clock seconds), except at quit.
    bool save_failing = false;
    f64 retry_at = 0;
    // How the files are replaced: `write_atomic` (tests put in their own).
    Write_Proc write = write_atomic;
    // Called on the writer thread after each write, `ok` false when it
    // failed, so that the UI thread comes to take the outcome (`ws_written`);
    // the application posts that to its window. Null: outcomes wait for the
    // next commit or `ws_settle`.
    void (*written)(bool ok) = nullptr;
    // Started by the first hand-over.
    std::unique_ptr<Ws_Writer, Ws_Writer_Stop> writer;
    // What loading found wrong with the file, for the user (the application
    // shows it once its window is there); empty when nothing.
    std::string load_note;
    // What is done with the file there before it is first written anew: it
    // could not be understood (and could not be moved aside at loading), or
    // it holds what the written text drops (comments, a key named twice).
    Ws_Aside aside = Ws_Aside::None;
    // Tells the user (UI thread) what became of the file: that it is not
    // saved because the user keeps it read-only (`error`), or where the
    // file as it was is kept. Null: nobody is told.
    void (*tell)(std::string_view text, bool error) = nullptr;
    bool save_told = false;  // the user knows the file is not saved
};


// ---- whole-record operations ---------------------------------------------------

// Reads the file at `ws.path` (when `ws.dir` is not empty) into a fresh
// record; a file that exists but cannot be read or parsed is moved aside
// (`move_aside`, where its links lead) with a warning in the log and a
// `load_note`, so that no save overwrites it. Always ends with `loaded` set.
void ws_load(Workspace& ws);
// The frame's save: when the record is dirty and loaded, makes its text,
// hands it to the writer thread and rebuilds the record from it; waits for
// no disk. The writer writes the newest text it holds (a later one replaces
// an earlier one not yet written). A failed write makes the record dirty
// again (logged once, "saved ... again" once it works) and the next
// hand-over waits for a pause. Nothing is written before loading, nor ever
// without a configuration folder.
void ws_commit_async(Workspace& ws);
// The same done on the calling thread, after the writer has finished what it
// holds, so that the two never race; `force` ignores the pause (quit). True
// when nothing is left to write.
bool ws_commit(Workspace& ws, bool force = false);
// Takes what the writer reported since the last time (UI thread, no wait):
// the workspace's failure or recovery, and for other files their `failed`
// procedure.
void ws_written(Workspace& ws);
// Waits until the writer holds nothing and writes nothing, then takes its
// outcomes (`ws_written`).
void ws_settle(Workspace& ws);
// Hands another file's text to the workspace's writer: `dir` is created
// first (when not empty), and a failed write calls `failed` with the path and
// errno on the UI thread when the outcome is taken (EROFS: the file is
// read-only; EISDIR: a folder is where the file should be). With `aside` the file that is
// there is moved or copied aside before the write, and `kept` is called with
// the path and the copy's name when the outcome is taken; the writer keeps
// trying that with every later text of the file until it is done, and writes
// nothing over a file it could not keep.
void ws_write_async(Workspace& ws, std::string_view dir, std::string_view path, std::string text,
                    void (*failed)(std::string_view path, int error), Ws_Aside aside = Ws_Aside::None,
                    void (*kept)(std::string_view path, std::string_view copy) = nullptr);

// Removes the temporary files that writes killed midway left in the
// configuration folder `dir`: plain files named "workspace.json.<n>.tmp" or
// "keybindings.json.<n>.tmp" (n: a thread id), and nothing else. Start-up.
void ws_clear_leftovers(const std::string& dir);

// Moves a file the program did not understand out of the way of every later
// write, to "<path>.bad-" and the UTC time (YYYYMMDD-HHMMSS), with "-2",
// "-3"... when that name is taken; never over another file. Returns the new
// name, or empty when the file could not be moved (errno says why; ENOENT
// when there is none).
std::string move_aside(const std::string& path);
// Keeps a copy of a file as it is, as "<path>" `tag` and the time (named as
// move_aside names), before the program writes it anew: a second name of
// the same file where the file system allows, else a copy of its bytes.
// Returns the copy's name, or empty (errno says why).
std::string copy_aside(const std::string& path, std::string_view tag = ".orig-");
// Keeps the settings file at `path` before it is written anew, `how` says
// why: the file itself is moved (Move) or copied (Copy); behind a link, what
// the link leads to is never moved: a file is copied beside it (".bad-" for
// Move), a folder refused (EISDIR). Returns the copy's name, or empty (errno
// says why; ENOENT when there is none).
std::string keep_settings_aside(const std::string& path, Ws_Aside how);
// Why the settings file at `path` (its links followed) must not be written:
// EROFS when it is a file the user made read-only, EISDIR when it is not a
// file (checked `after_aside`, once a folder in its place could be moved);
// 0 when it may be, or is not there.
int settings_refusal(const std::string& path, bool after_aside);

// The file a settings path stands for: the path itself, or where its chain
// of symbolic links ends (a relative target read against its link's
// folder), so that a file kept elsewhere (a dotfiles folder) is replaced
// where it lies and the links stay. A chain that loops or cannot be read
// gives the path itself.
std::string settings_target(const std::string& path);

// The JSON text of a record, with the unknown keys after the known ones.
std::string ws_to_json(const Workspace_Data& data, std::string_view unknown);
// A record from JSON text, its texts and lists in `mem`; keys of the wrong
// type take their defaults and unknown keys go to `unknown` (a JSON object
// text, empty when there are none). False when the text is not a JSON object.
// Entries of path lists (and path keys) that are no path are left out and,
// when `unreadable` is given, named there as "\"key\": <entry as JSON>".
bool ws_from_json(std::string_view text, std::pmr::memory_resource* mem, Workspace_Data& out, std::string& unknown,
                  std::vector<std::string>* unreadable = nullptr);

// Replaces a file atomically: a temporary file beside it ("%s.%d.tmp" with the
// thread id) with the mode of the file it replaces (0600 for a new one),
// flushed to disk, renamed over the target, the folder flushed.
// False on any failure, and then no temporary file is left behind.
bool write_atomic(std::string_view path, std::string_view bytes);

// ---- setters (UI thread; each marks `dirty` when it changes something) --------

i64 ws_add_project(Workspace& ws, std::string_view name);
void ws_rename_project(Workspace& ws, i64 index, std::string_view name);
void ws_delete_project(Workspace& ws, i64 index);
bool ws_project_has(const Workspace& ws, i64 index, std::string_view path);
void ws_touch_recent(Workspace& ws, std::string_view path);
// Records the open tabs (a tab's root when it opened a repository, else its
// path) and the active index. Marks dirty every time; nothing before loading.
void ws_save_session(App& app);
void ws_set_clone_parent(Workspace& ws, std::string_view path);
void ws_set_merge_tool(Workspace& ws, std::string_view tool, std::string_view title);
void ws_set_merge_tool_cmd(Workspace& ws, std::string_view command);
void ws_set_theme(Workspace& ws, std::string_view theme);
void ws_set_update_notified(Workspace& ws, std::string_view version);
void ws_set_ai_provider(Workspace& ws, std::string_view provider);
// `provider` "claude" or "codex"; any other provider has no model to keep.
void ws_set_ai_model(Workspace& ws, std::string_view provider, std::string_view model);
// Stores the instructions for commit messages (`merge` false) or merge
// suggestions; blank text, or text equal to `builtin` once both are trimmed,
// is stored as "" (the built-in default), other text as given.
void ws_set_ai_prompt(Workspace& ws, bool merge, std::string_view text, std::string_view builtin);

// A new list of the old entries (shared) followed by a copy of `text`, in `mem`.
Str_List _strs_append(std::pmr::memory_resource* mem, Str_List list, std::string_view text);
// A new list in the workspace arena of the entries not byte-equal to `text`.
Str_List _strs_remove(Workspace& ws, Str_List list, std::string_view text);

}  // namespace brenvik
