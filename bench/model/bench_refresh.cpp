// `_refresh_work` on a work tree of 100,000 tracked files (1,000 of them
// modified) and 10,000 untracked files, as a ratio to running the same git
// commands (same prefix, arguments and environment) back to back from a
// shell with their output thrown away. Goal: at most 1.1.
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
    auto* s = static_cast<Status_Snapshot*>(job->payload);
    r.ok = s->ok;
    r.entries = s->entries.size();
    delete job;
    temp.release();
    return r;
}

f64 median(std::vector<f64> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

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
    for (int i = 0; i < kRuns; ++i) {
        shell.push_back(run_shell(script_path));
        last = run_ours(opened.repo, temp);
        ours.push_back(last.seconds);
    }
    f64 o = median(ours), s = median(shell);
    std::printf("refresh of %d tracked files (%d modified) and 10000 untracked: snapshot ok %d, %zu entries\n",
                kDirs * kFilesPerDir, kDirs, int(last.ok), last.entries);
    std::printf("median of %d: _refresh_work %.1f ms, the same git commands from a shell %.1f ms: ratio %.3f "
                "(goal <= 1.1)\n",
                kRuns, 1e3 * o, 1e3 * s, o / s);
    return 0;
}

}  // namespace
}  // namespace brenvik

int main() { return brenvik::run(); }
