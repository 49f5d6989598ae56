// External merge tools: the per-tab session that hands one conflicted file to
// the user's tool through git's mergetool command (`Ext_Merge`), the label of
// the configured tool, the test that decides whether a file may go there,
// and the background probe that asks git which tools it knows.
// Everything is UI-thread state except what the comments say otherwise.
#pragma once

#include <array>
#include <condition_variable>
#include <memory_resource>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/arena.h"
#include "core/types.h"
#include "editor/core/paint/paint.h"
#include "editor/platform/process/process.h"
#include "git/types.h"

namespace brenvik {

struct App;
struct Job;
struct Tab;

inline constexpr usize kExtMergeLabelMax = 128;
// The output keeps its later part: past kExtMergeOutputKeep bytes, the first
// kExtMergeOutputDrop bytes go before a chunk is appended.
inline constexpr usize kExtMergeOutputKeep = 16384;
inline constexpr usize kExtMergeOutputDrop = 8192;

// Stop and closing the tab ask the tool to end and leave it this long
// before its group is killed, as every git child is ended.
inline constexpr i64 kExtMergeStopGraceMs = kProcessEndGraceMs;

// One external merge-tool session, inside every `Tab` (`ext_merge`): what
// the UI thread knows of it. The session itself is a write of the
// repository (a long one, `Job::long_write`): it waits for the writes before
// it, holds those after it until the tool has closed and its outcome is in
// the work tree and the index, and takes the conflict and the file it hands
// to the tool from git just before the tool starts. The tool works on a
// copy of the session's own, though it runs as from a shell; its result
// replaces the file only while the file is still as the tool got it, and
// is otherwise kept in a new file beside it.
struct Ext_Merge {
    i64 owner = 0;                // id of the tab that started the session
    bool running = false;         // the session is queued or its tool runs
    bool stop_requested = false;  // the user pressed Stop
    i64 job = 0;                  // the session's write job; 0 when none
    std::string path;             // the file handed to the tool; kept until the next session
    std::array<char, kExtMergeLabelMax> label{};
    i64 label_length = 0;
};

// What a session's child reports from its threads: git's standard output
// and error in arrival order, kept to its later part (the reader threads
// append under `lock`), and its exit (the waiter thread).
struct Ext_Child {
    std::mutex lock;
    std::condition_variable exited_changed;
    std::string output;
    bool exited = false;
    bool ok = false;  // exit code 0 and not killed
};

// The label the session started with.
std::string_view ext_merge_label(const Ext_Merge& session);
// The tab's session runs for `path`.
bool ext_merge_running_for(const Tab& tab, std::string_view path);

// The display label of the configured tool; empty when none is configured,
// which hides every external-tool command.
std::string merge_tool_label(const App& app);
// Whether `path` may go to the external tool: false for a name git's
// mergetool cannot take (one it quotes, or a top-level one starting with
// "-"), for a symbolic-link or submodule stage, or when the path has stages
// but ours or theirs is missing; true otherwise (also without an ok snapshot
// or without unmerged entries).
bool merge_tool_can_resolve(App& app, std::string_view path);
// Starts a session of the current tab for `path`. A session already running
// for another file is named in an Info toast and nothing starts.
void merge_tool_open(App& app, std::string_view path);
// The environment additions of every merge-tool git run: the write
// environment of `git_env`, and the PATH of the AI tool discovery (with the
// usual install folders of tools added) once that is known.
std::vector<std::string> merge_tool_env();
// The Stop button: ends the current tab's running tool (one still waiting
// for its turn never starts); the end of the session follows through
// `_ext_session_done`.
void merge_tool_stop(App& app);
// While the tab's session runs: what holds the operation's Abort,
// Continue and Skip ("Fake Tool is working on a.txt: close it first");
// empty otherwise.
std::string ext_merge_holds_text(const Tab& tab);
// The banner `draw_merge` shows instead of the panes while the current tab's
// session runs for the shown file: spinner, "Resolving in %s…", the hint and
// the "Stop %s" button.
void ext_merge_banner(App& app, Rect body);
// At tab close: a running tool is ended as Stop ends it, and the session is
// emptied; its end then says nothing.
void ext_merge_destroy(Ext_Merge& session);

// The child's callbacks (`user` is its Ext_Child): output (reader threads),
// exit (waiter thread).
void _ext_out(void* user, std::string_view chunk);
void _ext_exit(void* user, i64 exit_code, bool ok);
// The session's write: its work (Write worker) and its end (UI thread).
void _ext_session_work(Job* job);
void _ext_session_done(Job* job);
// The line of a failed session's output worth showing; empty when none.
std::string_view _ext_diagnose(std::string_view output);

// Discovery.

// The probe job's payload and, once published, the result; in the job's memory.
struct Merge_Tools_Result {
    std::string_view path_entry;  // the AI discovery's PATH entry when queued
    std::pmr::vector<std::string_view> environment;  // merge_tool_env, copied
    std::pmr::vector<Merge_Tool_Info> tools;        // in git's order
    std::string_view configured_tool;               // merge.guitool, else merge.tool; empty: none
};

// The published state of the last finished probe (UI thread only).
struct Merge_Tools_State {
    bool running = false;   // a probe is queued or running
    bool finished = false;  // the first probe has finished
    std::span<const Merge_Tool_Info> tools;
    std::string_view configured_tool;
    std::string_view path_entry;  // the PATH entry the finished probe used
    Arena_Ptr memory;             // the finished probe's job memory, holding the above
};
Merge_Tools_State& merge_tools_state();

// Queues a probe unless one is running; the probe uses the current tab's
// repository when it is open.
void merge_tools_refresh(App& app);
void _merge_tools_work(Job* job);
void _merge_tools_done(Job* job);

}  // namespace brenvik
