// The real program driven from a test: started with a temporary
// configuration folder, debug logging (the tests' observation point), a
// clean environment and an offline update check; waited for and ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testkit.h"

namespace brenvik::testkit {

using namespace std::chrono_literals;

// How long a window test waits for what it expects before it gives up: a
// guard against a hang only, since a sanitized program on a busy machine
// can take tens of seconds to start and draw.
inline constexpr auto kLongWait = 120s;

// Polls `condition` until it holds (true) or `limit` passes (false).
template <class F>
bool wait_for(F condition, std::chrono::milliseconds limit = kLongWait) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

// How often `part` stands in `text`.
int count_of(const std::string& text, const std::string& part);

// The program with a temporary configuration folder, debug logging and a
// clean environment (no desktop bus, no theme or scale from the caller).
class Program {
public:
    // `workspace`, when not empty, is written as the saved workspace first.
    // `unprivileged`: run as nobody when the suite runs as root (the X
    // library keeps some caches for other users only). `cwd`, when not
    // empty, is the folder it starts in (relative paths on its command line
    // are taken from there). `prepare`, when given, is called with the
    // configuration folder (made by then) just before the program starts.
    // `wrapper`, when not empty, is a command the program is started
    // through: its words, then the program's own command line.
    Program(const std::string& display, std::map<std::string, std::string> env = {},
            std::vector<std::string> args = {}, const std::string& workspace = "", bool unprivileged = false,
            const std::string& cwd = "", const std::function<void(const std::string& config)>& prepare = {},
            const std::vector<std::string>& wrapper = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // SIGTERM to our own child only: a pid of 0 or -1 would signal groups.
    void terminate();

    pid_t pid() const { return pid_; }
    std::string config(const std::string& rel = "") const {
        return rel.empty() ? dir_.join("config") : dir_.join("config/" + rel);
    }
    std::string workspace() const { return read_file(config("workspace.json")); }
    std::string log() const { return read_file(dir_.join("config/brenvik.log")); }
    std::string stderr_path() const { return dir_.join("stderr"); }
    std::string err() const { return read_file(stderr_path()); }

    // Waits until the log holds `part` at least `times` times.
    bool wait_log(const std::string& part, int times = 1);
    // The exit status, or -1 when the program did not end in time.
    int wait_exit();
    // SIGTERM, then the exit status.
    int quit();

private:
    Temp_Dir dir_{"brenvik-app"};
    pid_t pid_ = -1;
};

}  // namespace brenvik::testkit
