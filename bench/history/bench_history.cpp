// The history load against raw git log, on synthetic repositories: 100,000
// commits, the stand-in for a large project's own history (85,000 commits,
// ~1,000 refs, long subjects, rows ~280 lanes wide) and, with --big,
// 1,000,000 commits; each without and with a commit-graph file. git runs
// with the environment the loader gives it (GIT_FLUSH=0 included), so the
// ratios compare like with like. Printed as ratios to git measured in the
// same run. Ours and git's runs alternate in pairs (ours, git, ours, git,
// ...), each ratio is taken within its pair, and the median of the pairs'
// ratios is printed with their spread (lowest to highest), so that a burst
// of load on the machine moves one pair rather than one side:
//   (a) time until the last batch is published ÷ git log > /dev/null (goal:
//       at most 1.15)
//   (b) time until 200 rows are published ÷ time until git has written 200
//       records into a pipe (goal: at most 1.1 of it plus 10 ms)
//   (c) the store's peak bytes ÷ the bytes of git's output
// plus the store's bytes per commit (goal: at most 250, the lane graph
// included, which must not grow with history length), and what reading
// graph rows back costs: one row on its own (a replay from the checkpoint
// above it) and a screenful of 60 consecutive rows.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/repo/history.h"
#include "app/repo/jobs.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "app/views/model_completions.h"
#include "editor/platform/process/process.h"
#include "git/cmd.h"
#include "bench_posted.h"
#include "synth_repo.h"

extern char** environ;

namespace brenvik {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 9;

f64 seconds_since(Clock::time_point t0) { return std::chrono::duration<f64>(Clock::now() - t0).count(); }

// CPU seconds (user and system) of this process, or of its waited-for children.
f64 cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    auto s = [](const timeval& t) { return f64(t.tv_sec) + f64(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}


// ---- raw git -----------------------------------------------------------------------

struct Git_Command {
    std::vector<std::string> argv;
    std::vector<std::string> env;
};

// The loader's command and environment, exactly.
Git_Command log_command(const Repo& repo) {
    Git_Command c;
    std::pmr::monotonic_buffer_resource mem(4096);
    for (std::string_view a : build_argv(repo, log_args(true), &mem)) c.argv.emplace_back(a);
    std::span<const std::string_view> env = history_log_env();
    std::vector<std::string_view> overrides(env.begin(), env.end());
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                    [&](std::string_view o) { return o.substr(0, o.find('=')) == name; });
        if (!replaced) c.env.emplace_back(entry);
    }
    for (std::string_view o : overrides) c.env.emplace_back(o);
    return c;
}

// Starts git with standard output on `out_fd` (standard error discarded).
pid_t spawn_git(const Git_Command& c, int out_fd) {
    std::vector<char*> argv, env;
    for (const std::string& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : c.env) env.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    env.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

int wait_git(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// git log > /dev/null: seconds.
f64 git_to_devnull(const Git_Command& c) {
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto t0 = Clock::now();
    pid_t pid = spawn_git(c, null_fd);
    close(null_fd);
    wait_git(pid);
    return seconds_since(t0);
}

struct Pipe_Run {
    f64 first_200 = 0;  // seconds until 200 records were readable
    f64 first_512 = 0;
    f64 total = 0;
    u64 bytes = 0;      // all of git's output
    i64 records = 0;
};

// git log into a pipe read here: when 200 records have arrived, and how many
// bytes git writes in all.
Pipe_Run git_to_pipe(const Git_Command& c) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    auto t0 = Clock::now();
    pid_t pid = spawn_git(c, fds[1]);
    close(fds[1]);
    Pipe_Run r;
    i64 nuls = 0;
    std::vector<char> buf(1 << 16);
    while (true) {
        ssize_t n = read(fds[0], buf.data(), buf.size());
        if (n <= 0) break;
        r.bytes += u64(n);
        // Each record's fields end in a NUL.
        nuls += std::count(buf.data(), buf.data() + n, '\0');
        r.records = nuls / HISTORY_LOG_FIELDS;
        if (r.first_200 == 0 && r.records >= 200) r.first_200 = seconds_since(t0);
        if (r.first_512 == 0 && r.records >= 512) r.first_512 = seconds_since(t0);
    }
    close(fds[0]);
    wait_git(pid);
    r.total = seconds_since(t0);
    return r;
}

// ---- our load ----------------------------------------------------------------------

struct Load_Run {
    f64 first_200 = 0;
    f64 last = 0;
    f64 cpu_ours = 0;  // parsing, layout and storing, on every thread of ours
    f64 cpu_git = 0;
    i64 rows = 0;
    i64 width = 0;
    usize bytes = 0;
    u64 edges = 0;
    f64 row_us = 0;     // one row in full, at random
    f64 window_us = 0;  // 60 consecutive rows in full, from a random first row
};

volatile u64 g_sink = 0;

// Every row in full, in one replay (the edge count), then the cost of rows
// read as the history view reads them.
void read_rows(const History& h, Load_Run& r) {
    std::pmr::monotonic_buffer_resource scratch(1 << 20);
    Graph_Replay walk;
    if (h.count > 0) history_replay_to(h, 0, walk);
    for (i64 i = 0; i < h.count; ++i) {
        r.edges += graph_replay_row(walk, history_entry(h, i).row, &scratch).edges.size();
        if (i % 1024 == 0) scratch.release();
    }
    if (h.count < 60) return;
    std::mt19937_64 rng(7);
    const int rows = 20000, windows = 2000;
    auto t0 = Clock::now();
    for (int k = 0; k < rows; ++k) {
        g_sink = g_sink + history_row(h, i64(rng() % u64(h.count)), &scratch).edges.size();
        scratch.release();
    }
    r.row_us = 1e6 * seconds_since(t0) / rows;
    t0 = Clock::now();
    for (int k = 0; k < windows; ++k) {
        i64 first = i64(rng() % u64(h.count - 60));
        Graph_Replay replay{std::pmr::vector<Replay_Lane>(&scratch)};
        history_replay_to(h, first, replay);
        for (i64 i = first; i < first + 60; ++i) graph_replay_row(replay, history_entry(h, i).row, &scratch);
        scratch.release();
    }
    r.window_us = 1e6 * seconds_since(t0) / windows;
}

Load_Run our_load(App& app, Tab& tab) {
    Load_Run r;
    tab.history_signature ^= 1;
    f64 cpu0 = cpu_seconds(RUSAGE_SELF), git0 = cpu_seconds(RUSAGE_CHILDREN);
    auto t0 = Clock::now();
    history_load(app);
    History* h = tab.history;
    while (!h->done) {
        bench::posted_run_one();
        if (r.first_200 == 0 && h->count >= HISTORY_SWAP_ROWS) r.first_200 = seconds_since(t0);
    }
    r.last = seconds_since(t0);
    r.rows = h->count;
    r.width = h->width;
    r.bytes = history_bytes(*h);
    const f64 reading0 = cpu_seconds(RUSAGE_SELF);
    read_rows(*h, r);
    const f64 reading = cpu_seconds(RUSAGE_SELF) - reading0;  // not part of the load
    if (!h->error.empty()) std::fprintf(stderr, "history error: %s\n", h->error.c_str());
    tab.history = nullptr;
    history_cancel(h);
    r.cpu_ours = cpu_seconds(RUSAGE_SELF) - cpu0 - reading;
    r.cpu_git = cpu_seconds(RUSAGE_CHILDREN) - git0;
    return r;
}

template <class T, class F>
f64 median_of(std::vector<T>& runs, F field) {
    std::vector<f64> v;
    for (const T& r : runs) v.push_back(field(r));
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Result {
    i64 commits = 0;
    f64 per_commit = 0;
};

Result measure(App& app, Tab& tab, const std::string& dir, bool commit_graph) {
    std::string q = "'" + dir + "'";
    std::string cmd = commit_graph ? "git -C " + q + " commit-graph write --reachable 2>/dev/null"
                                   : "rm -rf " + q + "/.git/objects/info/commit-graph " + q +
                                         "/.git/objects/info/commit-graphs";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "commit-graph step failed\n");
    Git_Command git = log_command(tab.repo);
    git_to_devnull(git);  // warm the caches
    std::vector<f64> raw, ratio_a, ratio_b;
    std::vector<Pipe_Run> piped;
    std::vector<Load_Run> ours;
    for (int i = 0; i < kRuns; ++i) {
        ours.push_back(our_load(app, tab));
        raw.push_back(git_to_devnull(git));
        piped.push_back(git_to_pipe(git));
        ratio_a.push_back(ours.back().last / raw.back());
        ratio_b.push_back(ours.back().first_200 / piped.back().first_200);
    }
    f64 raw_s = median_of(raw, [](f64 v) { return v; });
    f64 pipe200 = median_of(piped, [](const Pipe_Run& r) { return r.first_200; });
    std::printf("  (git into a pipe: 512 records after %.1f ms, all after %.3f s)\n",
                1e3 * median_of(piped, [](const Pipe_Run& r) { return r.first_512; }),
                median_of(piped, [](const Pipe_Run& r) { return r.total; }));
    f64 last = median_of(ours, [](const Load_Run& r) { return r.last; });
    f64 first = median_of(ours, [](const Load_Run& r) { return r.first_200; });
    const Load_Run& o = ours.back();
    const Pipe_Run& p = piped.back();
    f64 per_commit = f64(o.bytes) / f64(std::max<i64>(o.rows, 1));
    const f64 a = median_of(ratio_a, [](f64 v) { return v; });
    const f64 a_lo = *std::min_element(ratio_a.begin(), ratio_a.end());
    const f64 a_hi = *std::max_element(ratio_a.begin(), ratio_a.end());
    const f64 b = median_of(ratio_b, [](f64 v) { return v; });
    const f64 b_lo = *std::min_element(ratio_b.begin(), ratio_b.end());
    const f64 b_hi = *std::max_element(ratio_b.begin(), ratio_b.end());
    std::printf("  %-17s git log %.3f s, ours %.3f s: (a) %.3f (pairs %.3f to %.3f)%s  |  200 rows: git %.1f ms, "
                "ours %.1f ms: (b) %.3f (pairs %.3f to %.3f)%s\n",
                commit_graph ? "with commit-graph" : "no commit-graph", raw_s, last, a, a_lo, a_hi,
                a <= 1.15 ? "" : " (MISSED)", 1e3 * pipe200, 1e3 * first, b, b_lo, b_hi,
                first <= 1.1 * pipe200 + 0.010 ? " (within 1.1x + 10 ms)" : " (MISSED)");
    std::printf("  %-17s rows %lld (git %lld), git output %.1f MB, store %.1f MB: (c) %.3f   "
                "%.1f B/commit%s, %.1f edges/row, widest %lld lanes\n",
                "", (long long)o.rows, (long long)p.records, f64(p.bytes) / 1e6, f64(o.bytes) / 1e6,
                f64(o.bytes) / f64(p.bytes), per_commit, per_commit <= 250 ? "" : " (MISSED)", f64(o.edges) / f64(std::max<i64>(o.rows, 1)),
                (long long)o.width);
    std::printf("  %-17s CPU seconds: git %.3f, ours %.3f (%.2f us per commit, the UI thread's waiting included)\n", "",
                median_of(ours, [](const Load_Run& r) { return r.cpu_git; }),
                median_of(ours, [](const Load_Run& r) { return r.cpu_ours; }),
                1e6 * median_of(ours, [](const Load_Run& r) { return r.cpu_ours; }) / f64(std::max<i64>(o.rows, 1)));
    std::printf("  %-17s graph rows read back: one row %.2f us, 60 consecutive rows %.1f us\n", "", o.row_us,
                o.window_us);
    return {o.rows, per_commit};
}

int run(int argc, char** argv) {
    bool big = false;
    for (int i = 1; i < argc; ++i) big |= std::strcmp(argv[i], "--big") == 0;
    process_init();
    static App app;
    app_ptr = &app;
    jobs_set_post(bench::posted_push);
    model_completions_install();  // the views hear what the model reports

    struct Data_Set {
        const char* name;
        bench::Synth_Options options;
        const char* what;
    };
    std::vector<Data_Set> sets;
    sets.push_back({"history-100000", {}, "100000 commits, 50 branches, ~2%% merges, 200 tags"});
    sets.push_back({"git-like-85000", bench::git_like_history(),
                    "85000 commits, 1018 refs, long subjects, up to ~280 lanes"});
    if (big) {
        bench::Synth_Options o;
        o.commits = 1000000;
        sets.push_back({"history-1000000", o, "1000000 commits, 50 branches, ~2%% merges, 200 tags"});
    }
    std::vector<Result> results;
    for (const Data_Set& set : sets) {
        std::string dir = bench::bench_data_dir() + "/" + set.name;
        if (!bench::synth_repo(dir, set.options)) return 1;
        Tab tab;
        tab.id = 1;
        std::pmr::monotonic_buffer_resource mem(4096);
        Open_Result opened = open(dir, &mem);
        if (!opened.ok) return 1;
        tab.repo = opened.repo;
        tab.opened = true;
        tab.snapshot = new Status_Snapshot;
        tab.snapshot->ok = true;
        app.tabs = {&tab};
        app.tab = &tab;
        std::printf(set.what);
        std::printf(" (median of %d pairs, ours then git)\n", kRuns);
        measure(app, tab, dir, false);
        results.push_back(measure(app, tab, dir, true));
        app.tabs.clear();
        app.tab = nullptr;
        snapshot_destroy(tab.snapshot);
        tab.snapshot = nullptr;
    }
    if (results.size() == 3)
        std::printf("bytes per commit, 1,000,000 ÷ 100,000 commits: %.3f\n",
                    results[2].per_commit / results[0].per_commit);
    std::printf("goals: (a) <= 1.15, (b) <= 1.1 plus 10 ms, (c) <= 2, <= 250 B/commit\n");
    return 0;
}
}  // namespace
}  // namespace brenvik

int main(int argc, char** argv) { return brenvik::run(argc, argv); }
