// The whole cycle one file change starts in the running program, under a
// private Xvfb, on a work tree of 100,000 tracked files and 10,000 untracked
// ones with the local changes shown: the file written → the watcher's batch →
// the ignore check → the refresh → the diff of the shown file → the frame
// that shows it. The program's own part of it (the cycle less the watcher's
// quiet period, which is waiting, not work) against the same git commands
// (check-ignore, status, the ref, stash and remote listings, the file's diff)
// run back to back on their own. Runs alternate; medians with their range and
// the ratio are printed (goal: at most 1.1), with the frames drawn during a
// cycle.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/repo/watch.h"
#include "bench_app.h"
#include "core/arena.h"
#include "fswatch/fswatch.h"
#include "editor/platform/process/process.h"
#include "git/cmd.h"
#include "git/parse_misc.h"
#include "git/parse_refs.h"
#include "git/parse_status.h"
#include "synth_repo.h"
#include "xserver.h"

namespace {

using namespace std::chrono_literals;
using namespace brenvik;
using namespace brenvik::bench;

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr int kUntrackedFolders = 100;  // 100 untracked files each
constexpr int kRounds = 9;
const std::string kShown = "src/d0/f7.txt";

// 100,000 tracked files, made once and kept with the other generated data.
bool work_tree(const std::string& root) {
    if (std::filesystem::exists(root + "/.git/brenvik-bench-complete")) return true;
    std::filesystem::remove_all(root);
    std::fprintf(stderr, "generating %d tracked files in %s ...\n", kFolders * kFilesPerFolder, root.c_str());
    if (!sh("git init -q -b main '" + root + "'")) return false;
    for (int d = 0; d < kFolders; ++d) {
        std::string folder = root + "/src/d" + std::to_string(d);
        std::filesystem::create_directories(folder);
        for (int f = 0; f < kFilesPerFolder; ++f) write_all(folder + "/f" + std::to_string(f) + ".txt", "line\n");
    }
    return sh("cd '" + root + "' && git add -A && git -c user.name=Bench -c user.email=bench@example.invalid " +
              "commit -q -m base && touch .git/brenvik-bench-complete");
}

// 10,000 untracked files beside them, which every status lists.
bool untracked(const std::string& root) {
    if (std::filesystem::exists(root + "/.git/brenvik-bench-untracked")) return true;
    std::fprintf(stderr, "adding %d untracked files ...\n", kUntrackedFolders * kFilesPerFolder);
    for (int d = 0; d < kUntrackedFolders; ++d) {
        std::string folder = root + "/new/u" + std::to_string(d);
        std::filesystem::create_directories(folder);
        for (int f = 0; f < kFilesPerFolder; ++f) write_all(folder + "/n" + std::to_string(f) + ".txt", "new\n");
    }
    return sh("touch '" + root + "/.git/brenvik-bench-untracked'");
}

// "median (min-max)" of the values.
std::string spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.1f (%.1f-%.1f)", median(v), v.front(), v.back());
    return buf;
}

// The cycle's git commands on their own, back to back: milliseconds.
double git_alone(const Repo& repo) {
    auto t = Clock::now();
    Arena_Ptr mem = arena_new();
    const std::string_view paths[] = {kShown};
    if (!ignored_paths(repo, paths, mem.get()).ok) return -1;
    for (std::span<const std::string_view> args :
         {std::span<const std::string_view>(kStatusArgs), std::span<const std::string_view>(kRefsArgs),
          std::span<const std::string_view>(kStashArgs), std::span<const std::string_view>(kRemoteArgs)}) {
        if (!git_run(repo, Mode::Read, args, mem.get()).ok) return -1;
    }
    // Its parse of a one-line change is nothing beside the command.
    if (!load_worktree_diff(repo, kShown, false, mem.get()).ok) return -1;
    return ms_since(t);
}

// The first line at or after `from` holding `part`, from the text's start
// at `offset`; npos when none.
size_t find_after(const std::string& text, size_t offset, const std::string& part) {
    return text.find(part, offset);
}

}  // namespace

int main() {
    process_init();
    const std::string root = bench_data_dir() + "/work-tree-100000";
    if (!work_tree(root) || !untracked(root)) return 1;
    Repo repo;
    repo.root = root;
    repo.git = "git";
    write_all(root + "/" + kShown, "changed\n");

    testkit::Xvfb_Server x;
    if (x.display().empty()) {
        std::fprintf(stderr, "bench_cycle: cannot start Xvfb\n");
        return 1;
    }
    char dir_template[] = "/tmp/brenvik-bench-cycle-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) return 1;
    const std::string log_path = std::string(dir) + "/brenvik.log";
    pid_t app = spawn_program({BRENVIK_EXE, root}, {"DISPLAY=" + x.display(), "BRENVIK_CONFIG_DIR=" + std::string(dir),
                                                     "EDITOR_LOG=debug", "GSETTINGS_BACKEND=memory"});
    if (app <= 0) return 1;
    auto until = Clock::now() + 120s;
    auto log_has = [&](const std::string& part) { return read_all(log_path).find(part) != std::string::npos; };
    while (Clock::now() < until && !(log_has(", done\n") && log_has("diff of \"" + kShown + "\" shown")))
        std::this_thread::sleep_for(50ms);
    // The local changes, where the shown file's diff is drawn.
    std::string id;
    while (Clock::now() < until && id.empty()) {
        FILE* p = popen(("DISPLAY=" + x.display() + " xdotool search --onlyvisible --name 'brenvik$' 2>/dev/null").c_str(), "r");
        char buf[64] = {};
        if (p && std::fgets(buf, sizeof buf, p)) id = std::string(buf, std::strcspn(buf, "\n"));
        if (p) pclose(p);
        if (id.empty()) std::this_thread::sleep_for(50ms);
    }
    if (id.empty() || !sh("DISPLAY=" + x.display() + " xdotool key --window " + id + " ctrl+2")) {
        std::fprintf(stderr, "bench_cycle: no window to switch\n");
        stop_program(app);
        return 1;
    }
    std::this_thread::sleep_for(2s);

    std::vector<double> alone, cycle, frames;
    for (int round = 0; round < kRounds; ++round) {
        alone.push_back(git_alone(repo));
        std::this_thread::sleep_for(1s);  // stray batches of the last round have come and gone
        const size_t mark = read_all(log_path).size();
        const double t0 = now_ms();
        write_all(root + "/" + kShown, "changed " + std::to_string(round) + "\n");
        // Done at the first frame drawn after the shown file's new diff.
        double end = -1;
        int drawn = 0;
        until = Clock::now() + 60s;
        while (end < 0 && Clock::now() < until) {
            std::this_thread::sleep_for(5ms);
            const std::string log = read_all(log_path);
            size_t shown = find_after(log, mark, "diff of \"" + kShown + "\" shown");
            if (shown == std::string::npos) continue;
            size_t frame = find_after(log, shown, "app: frame ");
            if (frame == std::string::npos) continue;
            end = line_ms(log.substr(log.rfind('\n', frame) + 1));
            std::string during = log.substr(mark, frame - mark);
            drawn = count_of(during, "app: frame ") + 1;
        }
        if (end < 0) {
            std::fprintf(stderr, "bench_cycle: the change was never shown\n");
            stop_program(app);
            return 1;
        }
        cycle.push_back(end - t0);
        frames.push_back(drawn);
    }
    stop_program(app);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);

    const double quiet = double(WATCH_QUIET_NS) / 1e6, g = median(alone), c = median(cycle);
    std::vector<double> own;
    for (double v : cycle) own.push_back(v - quiet);
    const double o = median(own);
    std::printf("one file change in %d tracked and %d untracked files, the local changes shown "
                "(median (min-max) of %d rounds, alternating)\n",
                kFolders * kFilesPerFolder, kUntrackedFolders * kFilesPerFolder, kRounds);
    std::printf("  git alone (check-ignore, status, refs, stashes, remotes, diff): %s ms\n", spread(alone).c_str());
    std::printf("  write -> the new diff on screen: %s ms, %.0f frames drawn; less the quiet period of %.0f ms: %s ms\n",
                spread(cycle).c_str(), median(frames), quiet, spread(own).c_str());
    std::printf("  ratio (cycle - quiet period) / git alone: %.2f%s (goal: at most 1.1)\n", o / g,
                o <= 1.1 * g ? "" : " (MISSED)");
    return 0;
}
