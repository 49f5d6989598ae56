/*
 * Stages the AI command-line tools as shell scripts, so tests control each run's answer, failure
 * and timing. Test and script talk through numbered files in the tools folder: the test writes the
 * out, err and hold files, the script the count and stdin files. The base fixture resets the
 * shared AI state, limits the tool search to that folder and the system ones, and records replies
 * in the global `delivered`. The derived fixture then installs the product's reply handlers and
 * chooses the scripted tool.
 */
#include "fake_tools.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "app/ai/debug.h"
#include "app/ai/commit.h"
#include "app/ai/discovery.h"
#include "app/dialogs/dialog.h"
#include "app/repo/refresh.h"
#include "app/resolve/merge_view.h"
#include "app/toast.h"
#include "app/json.h"

namespace brenvik::aitest {

std::vector<Delivered> delivered;

namespace {

void _record(App&, Tab& tab, const Ai_Run& run, const Ai_Reply& reply) {
    delivered.push_back(Delivered{tab.id, run.kind, run.region, run.out.size(), run.err.size(), run.ok, reply});
}

}  // namespace

void install_tool(const std::string& dir, std::string_view name, std::string_view body) {
    std::string path = dir + "/" + std::string(name);
    testkit::write_file(path, "#!/bin/sh\n" + std::string(body));
    ::chmod(path.c_str(), 0755);
}

void install_scripted(const std::string& dir, std::string_view name) {
    // A missing count reads as 0, so the first run is number 1. On run 3 the prompt is collected
    // in in3 and becomes stdin3 only when complete, so a test cannot read half of it. Then hold3
    // delays the run, err3 wins over out3, and with neither of them the shared out is printed.
    install_tool(dir, name,
                 "D=" + testkit::shq(dir) +
                     "\nn=$(( $(cat \"$D/count\" 2>/dev/null || echo 0) + 1 ))\necho $n > \"$D/count\"\n"
                     "cat > \"$D/in$n\"\nmv \"$D/in$n\" \"$D/stdin$n\"\nwhile [ -f \"$D/hold$n\" ]; do sleep 0.05; done\n"
                     "if [ -f \"$D/err$n\" ]; then cat \"$D/err$n\" >&2; exit 1; fi\n"
                     "if [ -f \"$D/out$n\" ]; then cat \"$D/out$n\"; else cat \"$D/out\"; fi\n");
}

std::string claude_result(std::string_view text, bool is_error) {
    Json j = Json::object();
    j["type"] = "result";
    j["is_error"] = is_error;
    j["result"] = std::string(text);
    return json_dump(j, -1);
}

bool pid_alive(long pid) {
    if (pid <= 0) return false;
    // A process reaped between the open and the read fails the read with
    // ESRCH; read_file takes that as nothing read, which is what it means.
    const std::string stat = testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return false;
    // The command name stands in parentheses and may itself hold blanks or a ')', so the last one
    // counts. In "42 (a) b) Z 1" it is at index 8, and index 10 holds the state letter Z.
    usize close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that already holds passes even with a zero
    // limit, and one that turns true during the last slice still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        harness::pump_until([] { return false; }, std::chrono::milliseconds(20));
    }
    return true;
}

long read_pid(const std::string& path) {
    std::ifstream f(path);
    long pid = 0;
    f >> pid;
    return pid;
}

void Ai_Fixture::SetUp() {
    harness::Ui_Thread::SetUp();
    ai_state() = Ai_State{};
    delivered.clear();
    app.ws.dir = config.path();
    // Only system folders besides ours, so an installed tool never answers.
    ai_debug_set_search_path(tools.path() + ":/usr/bin:/bin");
    ai_debug_set_watchdog(std::chrono::seconds(120), std::chrono::seconds(2));
    ai_set_reply_use(Ai_Kind::Commit, _record);
    ai_set_reply_use(Ai_Kind::Merge, _record);
}

void Ai_Fixture::TearDown() {
    drain();
    ai_set_reply_use(Ai_Kind::Commit, nullptr);
    ai_set_reply_use(Ai_Kind::Merge, nullptr);
    ai_debug_set_search_path(std::nullopt);
    EXPECT_TRUE(harness::pump_until([] { return !ai_state().search_running; }));
    harness::Ui_Thread::TearDown();
}

void Ai_Fixture::choose(Ai_Provider provider) {
    app.ws.data.ai_provider = provider == Ai_Provider::Claude ? "claude" : provider == Ai_Provider::Codex ? "codex" : "off";
    ai_init(app);
    ASSERT_TRUE(harness::pump_until([] { return !ai_state().search_running; }));
}

void Ai_Fixture::drain() { EXPECT_TRUE(harness::pump_until([] { return ai_debug_running_count() == 0; })); }

void Ai_Use_Fixture::SetUp() {
    // Has to run first: it resets the AI state and registers `_record` for both kinds, which must
    // not happen after the product's handlers are installed. The script is written before choose()
    // starts the search that has to find it.
    Ai_Fixture::SetUp();
    ai_uses_install();
    harness::ui_init_scripted(app, script);
    install_scripted(tools.path(), "claude");
    reply(0, "Unused");
    choose(Ai_Provider::Claude);
    (void)toasts_take();
}

void Ai_Use_Fixture::TearDown() {
    // A script still held would keep looping while drain() waits for it. A test that holds a run
    // above 8 must release it itself.
    for (int n = 1; n <= 8; ++n) release(n);
    dialog_close();
    dialog_hooks = Dialog_Hooks{};
    Tab* previous = app.tab;
    for (Tab* tab : app.tabs) {
        // merge_close is given only the app, so each tab is made the current one in turn.
        app.tab = tab;
        merge_close(app);
    }
    app.tab = previous;
    Ai_Fixture::TearDown();
}

void Ai_Use_Fixture::reply(int n, std::string_view text) { reply_raw(n, claude_result(text)); }

void Ai_Use_Fixture::reply_raw(int n, std::string_view output) {
    testkit::write_file(tools.join(n == 0 ? std::string("out") : "out" + std::to_string(n)), output);
}

void Ai_Use_Fixture::fail(int n, std::string_view err) { testkit::write_file(tools.join("err" + std::to_string(n)), err); }

void Ai_Use_Fixture::hold(int n) { testkit::write_file(tools.join("hold" + std::to_string(n)), ""); }

void Ai_Use_Fixture::release(int n) { std::remove(tools.join("hold" + std::to_string(n)).c_str()); }

std::string Ai_Use_Fixture::prompt(int n) {
    std::string path = tools.join("stdin" + std::to_string(n));
    // The tool renames the file into place once the whole prompt is read.
    EXPECT_TRUE(poll_until([&] { return testkit::file_exists(path); })) << "run " << n;
    return testkit::read_file(path);
}

int Ai_Use_Fixture::runs() { return int(read_pid(tools.join("count"))); }

Tab* Ai_Use_Fixture::open_repo() {
    Tab* tab = open_tab(repo.path());
    refresh_request(app);
    EXPECT_TRUE(harness::pump_until([&] { return !tab->refresh_in_flight && tab->snapshot; }));
    return tab;
}

std::vector<std::string> Ai_Use_Fixture::toast_texts() {
    std::vector<std::string> out;
    for (const Toast_Note& n : toasts_take()) out.push_back(n.text);
    return out;
}

}  // namespace brenvik::aitest
