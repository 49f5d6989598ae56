// Watch-to-snapshot latency: in a generated repository of 100,000 tracked
// files, the time from writing one tracked file to the tab holding the new
// status snapshot (watcher batch, check-ignore, refresh job), against the
// least it could be: the watcher's quiet period plus the same git commands
// (the ignore check and the refresh's) run back to back. Prints the medians
// and their ratio.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/repo/history.h"
#include "app/repo/jobs.h"
#include "app/repo/refresh.h"
#include "app/repo/snapshot.h"
#include "app/repo/watch.h"
#include "app/tab.h"
#include "app/views/model_completions.h"
#include "bench_posted.h"
#include "bench_util.h"
#include "core/arena.h"
#include "fswatch/fswatch.h"
#include "git/cmd.h"
#include "git/parse_misc.h"
#include "git/parse_refs.h"
#include "git/parse_status.h"

namespace brenvik {
namespace {

using bench::Clock;
using bench::median;
using bench::ms_since;
using bench::sh;

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr int kRounds = 7;

// Runs posted callbacks until `done` holds; false after `limit`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    return bench::posted_pump_until(done, limit);
}

bool make_repo(const std::string& root) {
    if (!sh("git init -q -b main " + root)) return false;
    for (int d = 0; d < kFolders; ++d) {
        std::string folder = root + "/src/d" + std::to_string(d);
        std::filesystem::create_directories(folder);
        for (int f = 0; f < kFilesPerFolder; ++f) {
            std::string path = folder + "/f" + std::to_string(f) + ".txt";
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) return false;
            (void)!::write(fd, "line\n", 5);
            ::close(fd);
        }
    }
    return sh("cd " + root + " && git add -A && git -c user.name=Bench -c user.email=bench@example.invalid " +
              "commit -q -m base");
}

// The cycle's git commands, one after another, as the program runs them: the
// ignore check of the written path, then the refresh's.
f64 time_raw_refresh(const Repo& repo, std::string_view written) {
    static constexpr std::string_view kRemoteArgs[] = {"remote", "-v"};
    auto t = Clock::now();
    {
        Arena_Ptr mem = arena_new();
        const std::string_view paths[] = {written};
        if (!ignored_paths(repo, paths, mem.get()).ok) return -1;
    }
    for (std::span<const std::string_view> args : {std::span<const std::string_view>(kStatusArgs),
                                                   std::span<const std::string_view>(kRefsArgs),
                                                   std::span<const std::string_view>(kStashArgs),
                                                   std::span<const std::string_view>(kRemoteArgs)}) {
        Arena_Ptr mem = arena_new();
        if (!git_run(repo, Mode::Read, args, mem.get()).ok) return -1;
    }
    return ms_since(t);
}

int run() {
    char tmpl[] = "/tmp/bench-watch-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    std::string root = tmpl;
    std::printf("generating %d tracked files in %s\n", kFolders * kFilesPerFolder, root.c_str());
    if (!make_repo(root)) {
        std::printf("could not generate the repository\n");
        std::filesystem::remove_all(root);
        return 1;
    }

    App app;
    app_ptr = &app;
    jobs_set_post(bench::posted_push);
    model_completions_install();  // the views hear what the model reports
    jobs_start();
    Tab tab;
    tab.id = 1;
    tab.generation = 1;
    tab.arena = arena_new();
    Open_Result opened = open(root, tab.arena.get());
    if (!opened.ok) return 1;
    tab.repo = opened.repo;
    tab.opened = true;
    app.tabs.push_back(&tab);
    app.active = 0;
    app.tab = &tab;

    auto idle = [&] { return !tab.refresh_in_flight && !tab.check_running; };
    refresh_request(app);
    watch_init(app);
    if (!pump_until([&] { return tab.watcher != nullptr && idle(); }) || watch_failed(tab.watcher)) {
        std::printf("the watcher did not start\n");
        return 1;
    }

    std::vector<f64> raw, watched;
    for (int round = 0; round < kRounds; ++round) {
        const std::string rel = "src/d" + std::to_string(round * 97 % kFolders) + "/f7.txt";
        raw.push_back(time_raw_refresh(tab.repo, rel));
        // Let stray batches of the round before arrive first.
        pump_until([] { return false; }, std::chrono::milliseconds(2500));
        pump_until(idle);
        Status_Snapshot* before = tab.snapshot;
        std::string file = root + "/" + rel;
        auto t = Clock::now();
        bench::write_all(file, "changed " + std::to_string(round) + "\n");
        if (!pump_until([&] { return tab.snapshot != before && !tab.refresh_in_flight; })) {
            std::printf("no snapshot came\n");
            return 1;
        }
        watched.push_back(ms_since(t));
        retired_snapshots_free(app);
    }

    app.tab = &tab;
    watch_stop(app);
    history_cancel(tab.history);
    history_cancel(tab.history_loading);
    tab.history = tab.history_loading = nullptr;
    pump_until([] { return histories_alive() == 0; });
    jobs_stop();
    if (tab.snapshot) app.retired.push_back(tab.snapshot);
    retired_snapshots_free(app);
    std::filesystem::remove_all(root);

    f64 quiet_ms = f64(WATCH_QUIET_NS) / 1e6;
    f64 raw_ms = median(raw);
    f64 watched_ms = median(watched);
    std::printf("git alone (check-ignore, status, refs, stashes, remotes): %.1f ms median\n", raw_ms);
    std::printf("write -> new snapshot: %.1f ms median (%d rounds)\n", watched_ms, kRounds);
    std::printf("ratio write->snapshot / (quiet %.0f ms + git alone): %.2f (goal: at most 1.1)\n", quiet_ms,
                watched_ms / (quiet_ms + raw_ms));
    return 0;
}

}  // namespace
}  // namespace brenvik

int main() { return brenvik::run(); }
