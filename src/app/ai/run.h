// One AI request as one child process of an outside AI tool: the run record,
// its launch (arguments, working folder, environment, the prompt on standard
// input), the watchdog thread that kills a tool that does not answer, the
// hand-back to the UI thread, and cancelling (one tab's run, or every run at
// quit).
//
// Ownership: `_ai_start` allocates a run; it belongs to the UI thread except
// its output buffers and exit fields, which the child's I/O thread writes
// before it posts `_ai_post`. Only `_ai_post` frees a run, after the child
// has exited, whether or not its result is still wanted.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/ai/types.h"
#include "core/types.h"

namespace brenvik {

struct App;
struct Tab;
struct Spawned;
struct Ai_Watchdog;  // shared with the watchdog thread; run.cpp
struct Ai_Reply;     // app/ai/reply.h

// Output beyond these is dropped (each exceeded by at most one chunk).
inline constexpr usize kAiStdoutCap = 262144;
inline constexpr usize kAiStderrCap = 8192;
inline constexpr usize kAiModelMax = 128;

struct Ai_Run {
    i64 tab_id = 0;      // the tab current at the start
    i64 generation = 0;  // that tab's AI generation at the start
    Ai_Kind kind = Ai_Kind::Commit;
    i64 region = -1;   // the conflict's region of a merge request; -1 for a commit
    i64 document = 0;  // identity of the merge document; 0 for a commit
    Ai_Provider provider = Ai_Provider::Device;
    Ai_Watchdog* watchdog = nullptr;  // command-line runs only
    Spawned* process = nullptr;
    // The tool's standard output and error ("out"/"err": the stream names are
    // macros of the C library).
    std::string out;
    std::string err;
    bool ok = false;  // exit code read, 0, and not killed by us
    i64 exit_code = 0;
    i64 start_time = 0;  // steady-clock nanoseconds
    Ai_Run* next = nullptr;  // the running list
};

// How a finished, still wanted run reaches its use (commit message or merge
// suggestion): called inside `_ai_post` with the run's tab current and its
// run slot already cleared.
using Ai_Reply_Use = void (*)(App& app, Tab& tab, const Ai_Run& run, const Ai_Reply& reply);
void ai_set_reply_use(Ai_Kind kind, Ai_Reply_Use use);

// Starts a request for the current tab from the JSON text of an
// `Ai_Commit_Request` or `Ai_Merge_Request`. True when the child started;
// the tab's run slot then holds the run. False (logged) when there is no
// executable, the request does not read, or the child did not start; the run
// slot is left alone and the caller tells the user.
bool _ai_start(App& app, Ai_Kind kind, std::string_view request, i64 region, i64 document);

// Stops the current tab's request: its AI generation moves on, busy clears,
// a running child is killed (through its watchdog) and the resolver's
// pending suggestion slots return to idle. Nothing without a current tab.
void ai_cancel(App& app);

// The window's quit callback: once the application is ready, kills every
// command-line run still on the running list (runs are not freed).
void ai_cli_kill_all(void* user);

// A model name the tool may be given: 1 to 128 bytes of ASCII letters,
// digits and - . / : @ [ ] _, not beginning with "-".
bool ai_model_valid(std::string_view model);

// The tool's own arguments, the model last when it is valid.
std::vector<std::string_view> ai_cli_args(Ai_Provider provider, std::string_view model);
// The whole command line: the executable, then the arguments. Executed
// directly, never through a shell.
std::vector<std::string_view> ai_cli_launch(std::string_view exe, std::span<const std::string_view> args);

// Start-up: forgets the running list (the application's state is new).
void _ai_running_clear();

}  // namespace brenvik
