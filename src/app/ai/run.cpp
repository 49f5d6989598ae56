// Launching AI tools and living with them: the command line and environment
// of each provider, output collection with fixed caps, the watchdog thread,
// the UI-thread completion with its stale check, and cancelling.
//
// Invariants: a command-line run is on the running list from its start until
// `_ai_post` handles its exit, and its watchdog thread is joined before the
// watchdog record is freed; a tab's run slot never points at a freed run.
#include "app/ai/run.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/ai/debug.h"
#include "app/ai/reply.h"
#include "app/ai/request.h"
#include "app/app.h"
#include "app/config.h"
#include "app/repo/jobs.h"
#include "app/resolve/merge_view.h"
#include "app/tab.h"
#include "editor/core/elog/log.h"
#include "editor/platform/process/process.h"
#include "editor/platform/window/window.h"

namespace brenvik {

// Shared by a command-line run and its watchdog thread. `wake_count` is a
// counting semaphore: the exit and a cancel each add one.
struct Ai_Watchdog {
    Spawned* process = nullptr;
    std::mutex lock;
    std::condition_variable wake;
    u32 wake_count = 0;  // under lock
    std::atomic<u8> done{0};
    std::atomic<u8> timed_out{0};
    std::thread thread;
};

namespace {

constexpr std::string_view kCodexArgs[] = {
    "exec", "--json", "--ephemeral", "--ignore-user-config", "--ignore-rules", "--skip-git-repo-check", "-s",
    "read-only", "--disable", "shell_tool", "--disable", "unified_exec", "-c", "features.view_image=false", "-c",
    "features.apps=false", "-c", "features.plugins=false", "-c", "features.image_generation=false", "-c",
    "features.multi_agent=false", "-c", "web_search=disabled", "--color", "never",
};
constexpr std::string_view kClaudeArgs[] = {
    "-p", "--safe-mode", "--tools", "", "--strict-mcp-config", "--no-session-persistence",
    "--disable-slash-commands", "--output-format", "json", "--system-prompt",
    "You generate text for a git client. Output only what the request asks for.",
};
static_assert(std::size(kCodexArgs) == 26 && std::size(kClaudeArgs) == 11);

Ai_Run* g_running = nullptr;  // newest first; UI thread
Ai_Reply_Use g_uses[2] = {};
std::atomic<i64> g_first_wait_ms{120000};
std::atomic<i64> g_second_wait_ms{2000};

void _wd_signal(Ai_Watchdog* w) {
    {
        std::lock_guard<std::mutex> g(w->lock);
        ++w->wake_count;
    }
    w->wake.notify_one();
}

// Takes one count, waiting at most `ms`; false when the time ran out.
bool _wd_wait(Ai_Watchdog* w, i64 ms) {
    std::unique_lock<std::mutex> g(w->lock);
    if (!w->wake.wait_for(g, std::chrono::milliseconds(ms), [w] { return w->wake_count > 0; })) return false;
    --w->wake_count;
    return true;
}

// Kills a tool that did not answer in time or was cancelled, and once more
// when it has still not reported its exit a little later.
void _ai_cli_watchdog(Ai_Watchdog* w) {
    if (!_wd_wait(w, g_first_wait_ms.load())) w->timed_out.store(1);
    if (w->done.load()) return;
    kill(w->process);
    while (!w->done.load()) {
        if (!_wd_wait(w, g_second_wait_ms.load())) {
            kill(w->process);
            return;
        }
    }
}

void _ai_free(Ai_Run* run) {
    if (run->watchdog && run->watchdog->thread.joinable()) run->watchdog->thread.join();
    delete run->watchdog;
    delete run;
}

void _ai_unlink(Ai_Run* run) {
    for (Ai_Run** p = &g_running; *p; p = &(*p)->next) {
        if (*p == run) {
            *p = run->next;
            run->next = nullptr;
            return;
        }
    }
}

void _ai_stdout(void* user, std::string_view chunk) {
    auto* run = static_cast<Ai_Run*>(user);
    if (run->out.size() < kAiStdoutCap) run->out.append(chunk);
}

void _ai_stderr(void* user, std::string_view chunk) {
    auto* run = static_cast<Ai_Run*>(user);
    if (run->err.size() < kAiStderrCap) run->err.append(chunk);
}

void _ai_post(void* data);

void _ai_exit(void* user, i64 exit_code, bool ok) {
    auto* run = static_cast<Ai_Run*>(user);
    run->ok = ok;
    run->exit_code = exit_code;
    if (run->watchdog) {
        run->watchdog->done.exchange(1);
        _wd_signal(run->watchdog);
    }
    job_post(_ai_post, run);
}

// The completion on the UI thread: the run leaves the running list, its
// watchdog and child are released, and the reply goes to its use unless the
// tab is gone or has moved on to another request.
void _ai_post(void* data) {
    auto* run = static_cast<Ai_Run*>(data);
    bool timed_out = false;
    if (run->watchdog) {
        _ai_unlink(run);
        if (run->watchdog->thread.joinable()) run->watchdog->thread.join();
        timed_out = run->watchdog->timed_out.load() != 0;
    }
    release(run->process);
    run->process = nullptr;

    App* app = app_ptr;
    Tab* tab = app ? tab_by_id(*app, run->tab_id) : nullptr;
    // Whatever its generation, the slot must not outlive the run.
    if (tab && tab->ai_run == run) tab->ai_run = nullptr;
    if (tab && tab->ai_generation == run->generation) {
        Tab* previous = app->tab;
        app->tab = tab;
        Ai_Reply reply = ai_reply_build(*run, timed_out);
        ai_reply_log(*run, reply, timed_out);
        if (Ai_Reply_Use use = g_uses[usize(run->kind)]) use(*app, *tab, *run, reply);
        app->tab = previous;
    } else {
        logf(Log_Level::Debug, "ai", "%s %v: stale result dropped", ai_provider_title(run->provider), run->kind);
    }
    _ai_free(run);
    window::request_redraw();
}

bool _ai_start_cli(App& app, Ai_Run& run, std::string_view request) {
    Ai_State& s = ai_state();
    run.watchdog = new Ai_Watchdog;
    std::string_view model = run.provider == Ai_Provider::Claude ? app.ws.data.ai_claude_model
                                                                 : app.ws.data.ai_codex_model;
    const std::string& exe = s.exe[usize(run.provider)];
    std::string prompt = ai_prompt(run.kind, request);
    if (exe.empty() || prompt.empty()) return false;

    // Without a configuration folder the tool runs at the root rather than in
    // whatever folder (perhaps a repository) we were started from.
    std::string dir = app.ws.dir.empty() ? std::string("/") : app.ws.dir + "/ai-cli";
    if (!app.ws.dir.empty()) (void)config_dir_create(dir);  // a failure makes the spawn fail

    std::vector<std::string_view> args = ai_cli_args(run.provider, model);
    std::vector<std::string_view> argv = ai_cli_launch(exe, args);
    logf(Log_Level::Info, "ai", "%s %v: %q, %d bytes on stdin", ai_provider_title(run.provider), run.kind,
         std::span<const std::string_view>(argv), prompt.size());

    const std::string_view env[] = {s.path_entry, "NO_COLOR=1", "TERM=dumb"};
    Process_Options o;
    o.args = argv;
    o.dir = dir;
    o.env = env;
    o.stdin = prompt;
    o.stderr_mode = Stderr_Mode::Pipe;
    // The answer is complete when the tool exits; a helper it left running
    // (holding its output or not) goes with it.
    o.end_group_at_exit = true;
    Spawned* child = _spawn(o, Spawn_Callbacks{&run, _ai_stdout, _ai_stderr, _ai_exit});
    if (!child) return false;
    run.watchdog->process = child;
    run.watchdog->thread = std::thread(_ai_cli_watchdog, run.watchdog);
    run.process = child;
    run.next = g_running;
    g_running = &run;
    return true;
}

// The built-in provider reads the request itself. No program answers to its
// empty name here, so this start always fails.
bool _ai_start_device(Ai_Run& run, std::string_view request) {
    std::string input(request);
    input += '\n';
    const std::string_view argv[] = {"", run.kind == Ai_Kind::Commit ? "commit" : "merge"};
    Process_Options o;
    o.args = argv;
    o.stdin = input;
    o.stderr_mode = Stderr_Mode::Discard;
    Spawned* child = _spawn(o, Spawn_Callbacks{&run, _ai_stdout, nullptr, _ai_exit});
    if (!child) return false;
    run.process = child;
    return true;
}

}  // namespace

void ai_set_reply_use(Ai_Kind kind, Ai_Reply_Use use) { g_uses[usize(kind)] = use; }

bool ai_model_valid(std::string_view model) {
    if (model.empty() || model.size() > kAiModelMax || model.front() == '-') return false;
    for (char c : model) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::string_view("-./:@[]_").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

std::vector<std::string_view> ai_cli_args(Ai_Provider provider, std::string_view model) {
    std::vector<std::string_view> args;
    bool with_model = ai_model_valid(model);
    if (provider == Ai_Provider::Codex) {
        args.assign(std::begin(kCodexArgs), std::end(kCodexArgs));
        if (with_model) args.insert(args.end(), {"-m", model});
        args.push_back("-");
    } else if (provider == Ai_Provider::Claude) {
        args.assign(std::begin(kClaudeArgs), std::end(kClaudeArgs));
        if (with_model) args.insert(args.end(), {"--model", model});
    }
    return args;
}

std::vector<std::string_view> ai_cli_launch(std::string_view exe, std::span<const std::string_view> args) {
    std::vector<std::string_view> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(exe);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

bool _ai_start(App& app, Ai_Kind kind, std::string_view request, i64 region, i64 document) {
    Ai_Provider provider = ai_state().provider;
    Tab* tab = app.tab;
    auto* run = new Ai_Run;
    run->tab_id = tab ? tab->id : 0;
    run->generation = tab ? tab->ai_generation : 0;
    run->kind = kind;
    run->region = region;
    run->document = document;
    run->provider = provider;
    run->out.reserve(1024);
    run->err.reserve(256);
    run->start_time = ai_clock_ns();
    bool started = tab && (ai_is_cli(provider) ? _ai_start_cli(app, *run, request) : _ai_start_device(*run, request));
    if (!started) {
        logf(Log_Level::Error, "ai", "%s: could not start %v", ai_provider_title(provider), kind);
        _ai_free(run);
        return false;
    }
    tab->ai_run = run;
    return true;
}

void ai_cancel(App& app) {
    Tab* tab = app.tab;
    if (!tab) return;
    ++tab->ai_generation;
    tab->ai_busy = false;
    if (Ai_Run* run = tab->ai_run) {
        // The watchdog kills the child (its done flag is not set), and again
        // if the exit does not follow.
        if (run->watchdog) _wd_signal(run->watchdog);
        else kill(run->process);
        tab->ai_run = nullptr;
    }
    // A suggestion being asked for is no longer coming; ready ones stay.
    if (tab->merge)
        for (Ai_Suggestion& slot : tab->merge->suggestions)
            if (slot.state == Ai_Suggestion_State::Pending) slot.state = Ai_Suggestion_State::Idle;
}

void ai_cli_kill_all(void*) {
    if (!app_ready()) return;
    for (Ai_Run* run = g_running; run; run = run->next) kill(run->process);
}

void _ai_running_clear() { g_running = nullptr; }

void ai_debug_set_watchdog(std::chrono::milliseconds first, std::chrono::milliseconds second) {
    g_first_wait_ms.store(first.count());
    g_second_wait_ms.store(second.count());
}

int ai_debug_running_count() {
    int n = 0;
    for (Ai_Run* run = g_running; run; run = run->next) ++n;
    return n;
}

}  // namespace brenvik
