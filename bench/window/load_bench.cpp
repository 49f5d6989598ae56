// The running program on generated histories (the stand-in for a large
// project's own history and, with --big, 1,000,000 commits), under a private
// Xvfb, against git alone on the same data; runs alternate and medians (with
// their range) are printed. "git alone" is the very git log the program ran
// in that launch: its arguments, environment and working folder read from
// the running child, and a pipe of the size the program gave it, read to its
// end by a reader that does nothing else.
//   loaded: launch → the whole history loaded (exec to the log line of its
//     last batch published), against git log alone from its exec to the end
//     of its output; the ratio and what the program adds are printed.
//   launch: the CPU seconds of a launch, the program's and its children's,
//     from the start until the history is loaded, the tab is watched and
//     everything has settled, against the CPU seconds of that git log and
//     the git commands of one refresh alone (a second refresh at start shows
//     here); with the refreshes the launch ran.
//   start: launch → the first frame showing 200 rows, against git alone
//     giving its first 200 records into the pipe (from its own launch), in
//     pairs; the ratio and what the program adds to git's time are printed.
//   load: a reload of the whole history (a new tag makes the watcher refresh
//     and the history load again) costs the program CPU seconds, its own and
//     its children's (the refresh's commands, then git log); divided by the
//     CPU seconds of the same git commands alone (goal: at most 1.2). Also
//     prints the frames drawn during the load.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

#include "app/repo/history.h"
#include "bench_app.h"
#include "editor/platform/process/process.h"
#include "git/cmd.h"
#include "git/parse_misc.h"
#include "git/parse_refs.h"
#include "git/parse_status.h"
#include "synth_repo.h"
#include "xserver.h"

namespace {

using namespace std::chrono_literals;
using namespace brenvik::bench;

constexpr int kRuns = 5;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

// The row count of a "history N: R rows published" line, or -1.
long rows_published(const std::string& line) {
    size_t at = line.find(" rows published");
    if (at == std::string::npos) return -1;
    size_t start = line.rfind(' ', at - 1);
    return std::atol(line.substr(start + 1, at - start - 1).c_str());
}

// git log as the program ran it, read from the running child.
struct Git_Command {
    std::string exe;  // the program file (argv[0] may be a bare name)
    std::vector<std::string> argv, env;
    std::string cwd;
    int pipe_bytes = 0;  // of its standard output
    bool ok() const { return !argv.empty() && pipe_bytes > 0; }
};

std::vector<std::string> nul_separated(const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\0', at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// The command of `pid` when it is a git log, read while it runs.
Git_Command git_log_of(pid_t pid) {
    Git_Command c;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::vector<std::string> argv = nul_separated(read_all(proc + "/cmdline"));
    if (std::find(argv.begin(), argv.end(), "log") == argv.end()) return c;
    std::vector<std::string> env = nul_separated(read_all(proc + "/environ"));
    char cwd[4096], exe[4096];
    const ssize_t n = readlink((proc + "/cwd").c_str(), cwd, sizeof cwd);
    const ssize_t e = readlink((proc + "/exe").c_str(), exe, sizeof exe);
    // Opened anew through /proc, its output pipe tells its size; nothing is
    // read from it.
    const int fd = open((proc + "/fd/1").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int size = fd >= 0 ? fcntl(fd, F_GETPIPE_SZ) : -1;
    if (fd >= 0) close(fd);
    // Gone meanwhile (its cmdline then reads empty): not this one.
    if (n <= 0 || e <= 0 || size <= 0 || read_all(proc + "/cmdline").empty()) return c;
    c.exe.assign(exe, size_t(e));
    c.argv = std::move(argv);
    c.env = std::move(env);
    c.cwd.assign(cwd, size_t(n));
    c.pipe_bytes = size;
    return c;
}

// That git log alone, into a pipe of the same size: from its exec to the
// end of its output (and its exit), to its first 200 records, and its CPU
// seconds with those of the git commands of one refresh.
struct Git_Alone {
    double whole_ms = 0;
    double first_200_ms = 0;
    double cpu = 0;
};

Git_Alone git_alone(const std::string& repo, const Git_Command& cmd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::exit(1);
    fcntl(fds[0], F_SETPIPE_SZ, cmd.pipe_bytes);
    std::vector<std::string> args = cmd.argv, vars = cmd.env;
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, cmd.cwd.c_str());
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    auto t0 = Clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, cmd.exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        std::fprintf(stderr, "bench_load: cannot run %s\n", cmd.exe.c_str());
        std::exit(1);
    }
    Git_Alone g;
    long records = 0;  // NULs so far
    std::vector<char> buf(size_t(cmd.pipe_bytes));
    for (ssize_t n; (n = read(fds[0], buf.data(), buf.size())) > 0;) {
        // Each record's fields end in a NUL.
        if (records < 200 * brenvik::HISTORY_LOG_FIELDS) {
            records += std::count(buf.data(), buf.data() + n, '\0');
            if (records >= 200 * brenvik::HISTORY_LOG_FIELDS) g.first_200_ms = ms_since(t0);
        }
    }
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    g.whole_ms = ms_since(t0);
    // The refresh that notices the moved refs runs its own commands first.
    brenvik::Repo r;
    r.root = repo;
    r.git = "git";
    for (std::span<const std::string_view> refresh :
         {std::span<const std::string_view>(brenvik::kStatusArgs), std::span<const std::string_view>(brenvik::kRefsArgs),
          std::span<const std::string_view>(brenvik::kStashArgs), std::span<const std::string_view>(brenvik::kRemoteArgs)}) {
        std::pmr::monotonic_buffer_resource out(1 << 16);
        brenvik::git_run(r, brenvik::Mode::Read, refresh, &out);
    }
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    g.cpu = s(after.ru_utime) - s(before.ru_utime) + s(after.ru_stime) - s(before.ru_stime);
    return g;
}

struct Program_Run {
    Git_Command git_log;         // the launch's git log
    Git_Command reload_log;      // the reload's
    double loaded_ms = -1;       // launch → the whole history loaded
    double launch_cpu = -1;      // CPU seconds of the launch, the program's and its children's
    int launch_refreshes = 0;    // refreshes done during the launch
    double first_frame_ms = -1;  // launch → the first frame drawn
    double rows_ms = -1;         // launch → the first frame drawn after 200 rows were published
    double load_cpu = -1;        // CPU seconds of a reload, the program's and its children's
    double load_own = -1;        // of which the program's own
    int load_frames = 0;         // frames drawn during the reload
    int load_batches = 0;        // batches published during it
};

void run_git(const std::string& repo, const std::string& args) {
    if (std::system(("git -C '" + repo + "' " + args + " >/dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "bench_load: git %s failed\n", args.c_str());
        std::exit(1);
    }
}

Program_Run run_program(const std::string& display, const std::string& repo, int round) {
    Program_Run r;
    char dir_template[] = "/tmp/brenvik-bench-load-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) std::exit(1);
    const std::string log_path = std::string(dir) + "/brenvik.log";
    const double t0 = now_ms();
    pid_t app = spawn_program({BRENVIK_EXE, repo}, {"DISPLAY=" + display, "BRENVIK_CONFIG_DIR=" + std::string(dir),
                                                     "EDITOR_LOG=debug", "GSETTINGS_BACKEND=memory"});
    if (app <= 0) std::exit(1);
    // Start-up: until the first load is done and the log has settled. The
    // history's git log is caught while it runs.
    auto until = Clock::now() + 300s;
    while (Clock::now() < until && !r.git_log.ok() && count_of(read_all(log_path), ", done\n") == 0) {
        for (pid_t child : children_of(app))
            if (!r.git_log.ok()) r.git_log = git_log_of(child);
        std::this_thread::sleep_for(1ms);
    }
    if (!r.git_log.ok()) {
        std::fprintf(stderr, "bench_load: the launch's git log ended before it could be read\n");
        std::exit(1);
    }
    while (Clock::now() < until &&
           (count_of(read_all(log_path), ", done\n") == 0 || count_of(read_all(log_path), ": watching (") == 0))
        std::this_thread::sleep_for(20ms);
    // Settled: nothing run for a while after the watcher came (a second
    // refresh would have started at once).
    for (int seen = -1; Clock::now() < until;) {
        std::this_thread::sleep_for(1s);
        const int now = count_of(read_all(log_path), ": refresh done");
        if (now == seen && children_of(app).empty()) break;
        seen = now;
    }
    r.launch_cpu = cpu_seconds(app, true);
    r.launch_refreshes = count_of(read_all(log_path), ": refresh done");
    {
        bool first_frame = true, rows_seen = false;
        for (const std::string& line : lines_of(read_all(log_path))) {
            if (line.find("app: frame ") != std::string::npos) {
                if (first_frame) r.first_frame_ms = line_ms(line) - t0;
                first_frame = false;
                if (rows_seen && r.rows_ms < 0) r.rows_ms = line_ms(line) - t0;
            }
            if (rows_published(line) >= 200) rows_seen = true;
            if (r.loaded_ms < 0 && line.find(" rows published") != std::string::npos &&
                line.find(", done") != std::string::npos)
                r.loaded_ms = line_ms(line) - t0;
        }
    }
    // A reload: a new tag moves the refs; the watcher refreshes and the
    // history loads again.
    const std::string before_log = read_all(log_path);
    const int done_before = count_of(before_log, ", done\n");
    const double cpu_before = cpu_seconds(app, true), own_before = cpu_seconds(app);
    run_git(repo, "tag bench-load-" + std::to_string(round));
    until = Clock::now() + 300s;
    while (Clock::now() < until && count_of(read_all(log_path), ", done\n") == done_before) {
        if (!r.reload_log.ok())
            for (pid_t child : children_of(app))
                if (!r.reload_log.ok()) r.reload_log = git_log_of(child);
        std::this_thread::sleep_for(r.reload_log.ok() ? 5ms : 1ms);
    }
    // Caught too late, it ran as the launch's did but for the missing HEAD's pass.
    if (!r.reload_log.ok()) r.reload_log = r.git_log;
    // The children are waited for by then: their CPU is in the program's.
    r.load_cpu = cpu_seconds(app, true) - cpu_before;
    r.load_own = cpu_seconds(app) - own_before;
    const std::string during = read_all(log_path).substr(before_log.size());
    r.load_frames = count_of(during, "app: frame ");
    r.load_batches = count_of(during, " rows published");
    stop_program(app);
    run_git(repo, "tag -d bench-load-" + std::to_string(round));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return r;
}

void measure(const std::string& display, const std::string& name, const std::string& repo, bool commit_graph) {
    if (commit_graph) {
        run_git(repo, "commit-graph write --reachable");
    } else if (std::system(("rm -rf '" + repo + "/.git/objects/info/commit-graph' '" + repo +
                            "/.git/objects/info/commit-graphs'").c_str()) != 0) {
        std::exit(1);
    }
    std::vector<double> git200, git_cpu, git_whole, reload_git_cpu, loaded, rows, first, cpu, own, frames, batches,
        launch, launch_refreshes;
    run_git(repo, "log --branches --remotes --tags HEAD");  // warm the caches
    Git_Command shown;
    for (int i = 0; i < kRuns; ++i) {
        Program_Run p = run_program(display, repo, i);
        launch.push_back(p.launch_cpu);
        launch_refreshes.push_back(p.launch_refreshes);
        loaded.push_back(p.loaded_ms);
        rows.push_back(p.rows_ms);
        first.push_back(p.first_frame_ms);
        cpu.push_back(p.load_cpu);
        own.push_back(p.load_own);
        frames.push_back(p.load_frames);
        batches.push_back(p.load_batches);
        Git_Alone g = git_alone(repo, p.git_log);
        git_whole.push_back(g.whole_ms);
        git200.push_back(g.first_200_ms);
        git_cpu.push_back(g.cpu);
        reload_git_cpu.push_back(git_alone(repo, p.reload_log).cpu);
        shown = p.git_log;
    }
    const double g200 = median(git200), f = median(first), r = median(rows);
    std::printf("%s, %s (median of %d runs, alternating with git alone)\n", name.c_str(),
                commit_graph ? "with a commit-graph" : "no commit-graph", kRuns);
    std::string command;
    for (const std::string& a : shown.argv) command += (command.empty() ? "" : " ") + a;
    std::printf("  git log as the program runs it: %s (%s; %zu environment variables, in %s, a %d KiB pipe)\n",
                command.c_str(), shown.exe.c_str(), shown.env.size(), shown.cwd.c_str(), shown.pipe_bytes / 1024);
    std::vector<double> loaded_ratio, loaded_added;
    for (size_t i = 0; i < loaded.size(); ++i) {
        loaded_ratio.push_back(loaded[i] / git_whole[i]);
        loaded_added.push_back(loaded[i] - git_whole[i]);
    }
    std::sort(loaded_ratio.begin(), loaded_ratio.end());
    std::sort(loaded_added.begin(), loaded_added.end());
    std::printf("  loaded: the whole history loaded %.1f ms after launch; that git log alone, to the end of its output "
                "%.1f ms: ratio %.2f (per run %.2f-%.2f), the program adds %.1f ms (%.1f-%.1f)\n",
                median(loaded), median(git_whole), median(loaded_ratio), loaded_ratio.front(), loaded_ratio.back(),
                median(loaded_added), loaded_added.front(), loaded_added.back());
    // Within each pair: the program's time to 200 rows on screen against
    // git's own time to its first 200 records.
    std::vector<double> start_ratio, start_added;
    for (size_t i = 0; i < rows.size(); ++i) {
        start_ratio.push_back(rows[i] / git200[i]);
        start_added.push_back(rows[i] - git200[i]);
    }
    std::sort(start_ratio.begin(), start_ratio.end());
    std::sort(start_added.begin(), start_added.end());
    std::printf("  start: 200 rows on screen %.1f ms after launch (first frame %.1f ms); git alone, its first 200 "
                "records %.1f ms: ratio %.2f (per run %.2f-%.2f), the program adds %.1f ms (%.1f-%.1f)\n",
                r, f, g200, median(start_ratio), start_ratio.front(), start_ratio.back(), median(start_added),
                start_added.front(), start_added.back());
    const double gc = median(git_cpu), rgc = median(reload_git_cpu), pc = median(cpu);
    std::vector<double> launch_ratio;
    for (size_t i = 0; i < launch.size(); ++i) launch_ratio.push_back(launch[i] / git_cpu[i]);
    std::sort(launch_ratio.begin(), launch_ratio.end());
    std::printf("  launch: program CPU %.3f s with %.0f refreshes, the git commands alone %.3f s: %.2f "
                "(per run %.2f-%.2f)\n",
                median(launch), median(launch_refreshes), gc, median(launch_ratio), launch_ratio.front(),
                launch_ratio.back());
    std::printf("  load: program CPU %.3f s (its own %.3f s and its children's), the git commands alone %.3f s: %.2f%s; "
                "%.0f frames for %.0f batches\n",
                pc, median(own), rgc, pc / rgc, pc <= 1.2 * rgc ? "" : " (MISSED)", median(frames), median(batches));
}

}  // namespace

int main(int argc, char** argv) {
    brenvik::process_init();
    bool big = false;
    for (int i = 1; i < argc; ++i) big |= std::strcmp(argv[i], "--big") == 0;
    brenvik::testkit::Xvfb_Server x;
    if (x.display().empty()) {
        std::fprintf(stderr, "bench_load: cannot start Xvfb\n");
        return 1;
    }
    const std::string data = brenvik::bench::bench_data_dir();
    const std::string git_like = data + "/git-like-85000";
    if (!brenvik::bench::synth_repo(git_like, brenvik::bench::git_like_history())) return 1;
    for (bool graph : {false, true}) measure(x.display(), "85000 commits like a large project's history", git_like, graph);
    if (big) {
        brenvik::bench::Synth_Options o;
        o.commits = 1000000;
        const std::string million = data + "/history-1000000";
        if (!brenvik::bench::synth_repo(million, o)) return 1;
        for (bool graph : {false, true}) measure(x.display(), "1000000 commits", million, graph);
    }
    std::printf("goal: load CPU <= 1.2\n");
    return 0;
}
