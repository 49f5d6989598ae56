// `_refresh_work` on a work tree of 100,000 tracked files (1,000 of them
// modified) and 10,000 untracked files, as a ratio to running the same git
// commands (same prefix, arguments and environment) back to back from a
// shell with their output thrown away. Goal: at most 1.1. The two take
// turns at going first, so that neither is always the one that finds the
// caches as the other left them; the ratio is of the medians.
//
// Then the refresh that follows one moved branch on a real history's shape
// with 50,000 branches and 50,000 tags more (101,009 refs, packed), against
// the same git commands from a shell (goal: at most 2; after each move the
// shell goes first one time and the program the next), with where its time
// goes: git's for-each-ref alone, the program's parsing, sorting and indexing
// of the refs (worker), the ref trees the worker builds when the names
// change, and on the UI thread the sidebar laid out anew for the new
// snapshot (its trees kept: the names did not change) and for a snapshot
// with new names (their trees taken from it).
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/repo/jobs.h"
#include "app/repo/refresh.h"
#include "app/repo/snapshot.h"
#include "editor/platform/process/process.h"
#include "git/cmd.h"
#include "git/parse_misc.h"
#include "git/parse_refs.h"
#include "git/parse_status.h"
#include "app/sidebar/sidebar.h"
#include "app/tab.h"
#include "synth_repo.h"

extern char** environ;

namespace brenvik {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 7;
constexpr int kDirs = 1000;
constexpr int kFilesPerDir = 100;

bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

void write(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

bool make_tree(const std::string& dir) {
    std::string marker = dir + "/.git/brenvik-refresh-complete";
    if (exists(marker)) return true;
    std::fprintf(stderr, "making a work tree of %d files in %s ...\n", kDirs * kFilesPerDir, dir.c_str());
    std::string q = "'" + dir + "'";
    if (std::system(("rm -rf " + q + " && mkdir -p " + q + " && git init -q -b main " + q).c_str()) != 0) return false;
    for (int d = 0; d < kDirs; ++d) {
        std::string sub = dir + "/src" + std::to_string(d);
        mkdir(sub.c_str(), 0755);
        for (int f = 0; f < kFilesPerDir; ++f)
            write(sub + "/file" + std::to_string(f) + ".c",
                  "int v" + std::to_string(f) + " = " + std::to_string(d) + ";\n");
    }
    if (std::system(("cd " + q + " && git add -A && git -c user.name=B -c user.email=b@example.com commit -q -m init")
                        .c_str()) != 0)
        return false;
    // 1,000 modified files, then 10,000 untracked ones.
    for (int d = 0; d < kDirs; ++d) write(dir + "/src" + std::to_string(d) + "/file0.c", "changed\n");
    for (int d = 0; d < 100; ++d) {
        std::string sub = dir + "/new" + std::to_string(d);
        mkdir(sub.c_str(), 0755);
        for (int f = 0; f < 100; ++f) write(sub + "/n" + std::to_string(f) + ".txt", "new\n");
    }
    write(marker, "");
    return true;
}

// The refresh's git commands as one shell script, each with its output
// thrown away, in the read environment.
std::string shell_script(const Repo& repo) {
    auto quote = [](std::string_view s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    std::string script;
    for (std::string_view e : git_env(Mode::Read)) script += "export " + quote(e) + "\n";
    std::pmr::monotonic_buffer_resource mem(4096);
    for (std::span<const std::string_view> args :
         {std::span<const std::string_view>(kStatusArgs), std::span<const std::string_view>(kRefsArgs),
          std::span<const std::string_view>(kStashArgs), std::span<const std::string_view>(kRemoteArgs)}) {
        for (std::string_view a : build_argv(repo, args, &mem)) script += quote(a) + " ";
        script += ">/dev/null 2>&1\n";
    }
    return script;
}

f64 run_shell(const std::string& script_path) {
    const char* argv[] = {"/bin/sh", script_path.c_str(), nullptr};
    auto t0 = Clock::now();
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return 0;
    int status;
    waitpid(pid, &status, 0);
    return std::chrono::duration<f64>(Clock::now() - t0).count();
}

f64 median(std::vector<f64> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Ours {
    f64 seconds = 0;
    usize entries = 0;
    bool ok = false;
};

Ours run_ours(const Repo& repo, Scratch& temp) {
    Ours r;
    auto t0 = Clock::now();
    Job* job = job_new(&repo, 0, _refresh_work, nullptr);
    job->temp = temp.resource();
    _refresh_work(job);
    r.seconds = std::chrono::duration<f64>(Clock::now() - t0).count();
    const Status_Snapshot* s = refresh_job_snapshot(job);
    r.ok = s->ok;
    r.entries = s->entries.size();
    refresh_job_release(job);
    delete job;
    temp.release();
    return r;
}


f64 ms_since(Clock::time_point t0) { return std::chrono::duration<f64, std::milli>(Clock::now() - t0).count(); }

}  // namespace

int run_refs() {
    const std::string data = bench::bench_data_dir();
    const std::string dir = data + "/history-shape-refs";
    if (!bench::many_refs_repo(dir, data + "/history-shape", 50000, 50000, true)) return 1;
    std::pmr::monotonic_buffer_resource mem(4096);
    Open_Result opened = open(dir, &mem);
    if (!opened.ok) return 1;
    const Repo& repo = opened.repo;
    std::string script_path = dir + "/.git/brenvik-refresh.sh";
    write(script_path, shell_script(repo));
    // The branch that moves, between two commits.
    const std::string q = "'" + dir + "'";
    const std::string a = "HEAD~100", b = "HEAD~200";
    Scratch temp;
    std::vector<f64> shell, fer, ours, parse, sort, index, trees, relayout, renamed;
    Tab tab;
    Status_Snapshot* previous = nullptr;
    Job* previous_job = nullptr;
    // The first warms the caches; then as many times shell first as program first.
    for (int i = 0; i <= kRuns + 1; ++i) {
        std::system(("git -C " + q + " update-ref refs/heads/team25000/b " + (i % 2 ? a : b)).c_str());
        // The first to read the refs after the move pays for what the move
        // left uncached: the shell and the program take turns at it.
        const bool shell_first = i % 2 == 0;
        f64 sh = shell_first ? run_shell(script_path) * 1e3 : 0;
        // Asked as the tab asks it: the names it shows did not change.
        Job* job = job_new(&repo, 0, _refresh_work, nullptr);
        refresh_job_ask(job, previous ? previous->trees : nullptr);
        job->temp = temp.resource();
        auto t0 = Clock::now();
        _refresh_work(job);
        const f64 o = ms_since(t0);
        temp.release();
        if (!shell_first) sh = run_shell(script_path) * 1e3;
        t0 = Clock::now();
        Process_Result listing = git_run(repo, Mode::Read, kRefsArgs, temp.resource());
        const f64 f = ms_since(t0);
        t0 = Clock::now();
        std::pmr::vector<Ref_Entry> refs = parse_refs(listing.stdout, temp.resource());
        const f64 p = ms_since(t0);
        t0 = Clock::now();
        std::sort(refs.begin(), refs.end(), _ref_less);
        const f64 so = ms_since(t0);
        (void)so;
        temp.release();

        Status_Snapshot* s = refresh_job_snapshot(job);
        // The worker's own part of it, again on the snapshot it made.
        std::pmr::vector<Ref_Entry> copy(s->refs.begin(), s->refs.end(), temp.resource());
        std::reverse(copy.begin(), copy.end());
        t0 = Clock::now();
        std::sort(copy.begin(), copy.end(), _ref_less);
        const f64 sorted = ms_since(t0);
        t0 = Clock::now();
        snapshot_index_refs(*s);
        const f64 ix = ms_since(t0);
        temp.release();
        // The worker, when the names change: the trees built.
        t0 = Clock::now();
        const std::shared_ptr<const Ref_Trees> built = ref_trees_build(s->refs, s->remotes, s->names);
        const f64 tr = ms_since(t0);
        if (i == 0) {  // the first warms the caches
            sidebar_layout(tab, *s);
            previous_job = job;
            previous = s;
            continue;
        }
        // The UI thread: the sidebar for the new snapshot, then for one
        // with new names, which comes with their trees.
        tab.sidebar_layout.reset();
        sidebar_layout(tab, *previous);
        t0 = Clock::now();
        sidebar_layout(tab, *s);
        const f64 again = ms_since(t0);
        s->trees = built;
        t0 = Clock::now();
        sidebar_layout(tab, *s);
        const f64 taken = ms_since(t0);
        refresh_job_release(previous_job);
        delete previous_job;
        previous_job = job;
        previous = s;
        shell.push_back(sh), fer.push_back(f), ours.push_back(o), parse.push_back(p), sort.push_back(sorted),
            index.push_back(ix), trees.push_back(tr), relayout.push_back(again), renamed.push_back(taken);
    }
    const usize refs_count = previous ? previous->refs.size() : 0;
    tab.sidebar_layout.reset();
    refresh_job_release(previous_job);
    delete previous_job;
    auto mx = [](const std::vector<f64>& v) { return *std::max_element(v.begin(), v.end()); };
    std::printf("\none branch moved in a real history's shape with 50,000 branches and 50,000 tags more (%zu refs, "
                "packed), median (max) of %zu, the shell and the program taking turns at going first after each "
                "move:\n",
                refs_count, shell.size());
    std::printf("  the refresh's git commands from a shell  %8.1f ms (%.1f)\n", median(shell), mx(shell));
    const f64 refs_ratio = median(ours) / median(shell);
    // The same figures by which went first: what the order alone does.
    auto every_other = [](const std::vector<f64>& v, usize from) {
        std::vector<f64> out;
        for (usize k = from; k < v.size(); k += 2) out.push_back(v[k]);
        return out;
    };
    std::printf("  the program going first: %.1f ms beside the shell's %.1f ms; the shell first: %.1f ms beside "
                "%.1f ms\n",
                median(every_other(ours, 0)), median(every_other(shell, 0)), median(every_other(ours, 1)),
                median(every_other(shell, 1)));
    std::printf("  _refresh_work                            %8.1f ms (%.1f): ratio %.2f (goal <= 2: %s)\n", median(ours),
                mx(ours), refs_ratio, refs_ratio <= 2 ? "met" : "NOT met");
    std::printf("  of which git for-each-ref alone          %8.1f ms (%.1f)\n", median(fer), mx(fer));
    std::printf("  parsing its output                       %8.1f ms (%.1f)\n", median(parse), mx(parse));
    std::printf("  sorting the refs                         %8.1f ms (%.1f)\n", median(sort), mx(sort));
    std::printf("  names fingerprint and index by commit    %8.1f ms (%.1f)\n", median(index), mx(index));
    std::printf("  worker: the ref trees built              %8.1f ms (%.1f) (only when names change)\n", median(trees),
                mx(trees));
    std::printf("  UI thread: the sidebar laid out again    %8.1f ms (%.1f) (its trees kept)\n", median(relayout),
                mx(relayout));
    std::printf("  UI thread: the sidebar for new names     %8.1f ms (%.1f) (their trees taken from the snapshot)\n",
                median(renamed), mx(renamed));
    return 0;
}

namespace {

int run() {
    process_init();
    std::string dir = std::string(BRENVIK_BINARY_DIR) + "/bench-repos/refresh-100000";
    if (!make_tree(dir)) return 1;
    std::pmr::monotonic_buffer_resource mem(4096);
    Open_Result opened = open(dir, &mem);
    if (!opened.ok) return 1;
    std::string script_path = dir + "/.git/brenvik-refresh.sh";
    write(script_path, shell_script(opened.repo));

    Scratch temp;
    run_ours(opened.repo, temp);  // warm the caches and the index
    run_shell(script_path);
    std::vector<f64> ours, shell;
    Ours last;
    // Each goes first every other time: the order alone must not make the
    // ratio.
    for (int i = 0; i < kRuns * 2; ++i) {
        if (i % 2 == 0) shell.push_back(run_shell(script_path));
        last = run_ours(opened.repo, temp);
        ours.push_back(last.seconds);
        if (i % 2 == 1) shell.push_back(run_shell(script_path));
    }
    f64 o = median(ours), s = median(shell);
    std::vector<f64> ours_first, shell_first;
    for (usize k = 0; k < ours.size(); ++k) (k % 2 ? ours_first : shell_first).push_back(ours[k] / shell[k]);
    std::printf("refresh of %d tracked files (%d modified) and 10000 untracked: snapshot ok %d, %zu entries\n",
                kDirs * kFilesPerDir, kDirs, int(last.ok), last.entries);
    std::printf("median of %d, each going first every other time: _refresh_work %.1f ms, the same git commands "
                "from a shell %.1f ms: ratio %.3f (goal <= 1.1: %s)\n",
                kRuns * 2, 1e3 * o, 1e3 * s, o / s, o / s <= 1.1 ? "met" : "NOT met");
    std::printf("median ratio of the runs with the shell first %.3f, with the program first %.3f\n",
                median(shell_first), median(ours_first));
    return run_refs();
}

}  // namespace
}  // namespace brenvik

// --refs: the moved branch among 101,009 refs alone.
int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--refs") {
        brenvik::process_init();
        return brenvik::run_refs();
    }
    return brenvik::run();
}
