// Stand-ins for the AI command-line tools: small shell scripts named
// `claude` and `codex` in a temporary folder that tests put on the search
// path, plus a fixture that runs the AI code on the test's UI thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ai/reply.h"
#include "app/ai/run.h"
#include "harness.h"
#include "testkit.h"

namespace brenvik::aitest {

// Writes an executable "#!/bin/sh" script `name` with `body` into `dir`.
void install_tool(const std::string& dir, std::string_view name, std::string_view body);

// A tool that answers run by run: run n (counted in "count") writes its
// prompt to "stdin<n>", waits while "hold<n>" exists, then fails with the
// text of "err<n>" on standard error when that file exists, else prints
// "out<n>" (or "out" without one). All files live in `dir`.
void install_scripted(const std::string& dir, std::string_view name);
// Claude's JSON result object around `text`.
std::string claude_result(std::string_view text, bool is_error = false);

// A process that still runs (a zombie counts as gone).
bool pid_alive(long pid);
// Runs posted callbacks until `done` holds, checking it at least every
// 20 ms (for conditions outside the application: files, processes).
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));
// The number in a file the script wrote, 0 when there is none yet.
long read_pid(const std::string& path);

struct Delivered {
    i64 tab_id = 0;
    Ai_Kind kind = Ai_Kind::Commit;
    i64 region = -1;
    usize out_size = 0;
    usize err_size = 0;
    bool run_ok = false;
    Ai_Reply reply;
};

// The application on the test thread with the AI state reset, the fake
// folder first on the search path, the configuration folder in a temporary
// folder and every reply recorded in `delivered`.
class Ai_Fixture : public harness::Ui_Thread {
protected:
    void SetUp() override;
    void TearDown() override;

    // Chooses `provider` and waits for the tool search to publish.
    void choose(Ai_Provider provider);
    // Runs posted callbacks until no command-line run is left.
    void drain();

    testkit::Temp_Dir config{"brenvik-ai-config"};
    testkit::Temp_Dir tools{"brenvik-ai-tools"};
    testkit::Git_Repo repo;
};

// The product's own uses of replies installed, a scripted `claude` chosen
// (see install_scripted) and a window-less UI context for drawing.
class Ai_Use_Fixture : public Ai_Fixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Run n's answer (0: every run without its own) as Claude's result.
    void reply(int n, std::string_view text);
    void reply_raw(int n, std::string_view output);
    // Run n fails with this on standard error.
    void fail(int n, std::string_view err);
    void hold(int n);
    void release(int n);
    // Waits until run n has read its prompt; then returns the prompt.
    std::string prompt(int n);
    int runs();
    // A tab on the fixture's repository with its first snapshot.
    Tab* open_repo();
    std::vector<std::string> toast_texts();

    harness::Ui_Script script;
};

// Every reply handed to a use since the fixture's start, in order.
extern std::vector<Delivered> delivered;

}  // namespace brenvik::aitest
