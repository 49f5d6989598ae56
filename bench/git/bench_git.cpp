// Parser speed against git itself: builds a repository in a temporary folder
// whose work-tree diff is about 50 MB and whose porcelain status lists
// 100,000 entries, then prints how long parsing takes as a ratio of the time
// git takes to produce the same output (best of several runs each).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include <chrono>

#include "core/arena.h"
#include "core/format.h"
#include "git/cmd.h"
#include "git/parse_status.h"

namespace brenvik {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps the shortest of the runs, since other work on the machine only adds time. The huge
// starting value gives way to the first run's time. `work` runs in full each time, so whatever it
// leaves behind comes from the last run.
double best_ms(int runs, const std::function<void()>& work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        work();
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (ms < best) best = ms;
    }
    return best;
}

// Replaces the whole file, in binary mode so that the bytes land as given. A failed open or a
// short write ends the program.
void write_text(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

// For set-up steps that the measurements rest on: the first git command to fail ends the program
// with git's error. The arguments and the result live in an arena of this call's own.
void must(const Repo& repo, std::initializer_list<std::string_view> args) {
    Arena_Ptr a = arena_new();
    std::pmr::vector<std::string_view> list(args, a.get());
    Process_Result r = git_run(repo, Mode::Write, list, a.get());
    if (!r.ok) {
        std::fprintf(stderr, "git failed: %.*s\n", static_cast<int>(error_text(r, a.get()).size()),
                     error_text(r, a.get()).data());
        std::exit(1);
    }
}

void commit_all(const Repo& repo) {
    must(repo, {"add", "-A"});
    // The identity is given on the command line, so the commit does not depend on a user name set
    // up on the machine.
    must(repo, {"-c", "user.name=Bench", "-c", "user.email=bench@example.invalid", "commit", "-q", "-m", "base"});
}

// Times git producing the output of `args` and `parse` (which returns how
// many items it found) reading it, and prints the ratio.
void measure(const char* what, const char* unit, const Repo& repo, std::span<const std::string_view> args,
             usize (*parse)(std::string_view output)) {
    // Declared outside the lambda because `out` is still read after the git runs, while the parser
    // is timed.
    Arena_Ptr out_arena = arena_new();
    std::string_view out;
    double git_ms = best_ms(3, [&] {
        // A fresh arena for each run, so outputs do not pile up; the last one stays for parsing.
        out_arena = arena_new();
        out = git_run(repo, Mode::Read, args, out_arena.get()).stdout;
    });
    usize items = 0;
    double parse_ms = best_ms(5, [&] { items = parse(out); });
    std::string line = format("%-7s %6.1f MB, %7d %-7s  git %8.1f ms  parse %7.1f ms  ratio %.3f\n", what,
                              static_cast<f64>(out.size()) / 1e6, static_cast<i64>(items), unit, git_ms, parse_ms,
                              parse_ms / git_ms);
    std::fputs(line.c_str(), stdout);
}

void bench_diff(const std::string& root) {
    Repo repo{root, root + "/.git", root + "/.git", "git"};
    must(repo, {"init", "-q", "-b", "main"});
    // 900,000 lines in all. The second pass changes every fourth line, 2,250 per file. Only three
    // unchanged lines lie between changes, so with -U3 each file becomes one hunk of 6,750
    // context, 2,250 removed and 2,250 added lines.
    constexpr int kFiles = 100, kLines = 9000;
    std::string text;
    for (int f = 0; f < kFiles; ++f) {
        text.clear();
        for (int l = 0; l < kLines; ++l) text += format("line %d of file %d with some ordinary filler text\n", l, f);
        write_text(format("%s/file%03d.txt", root, f), text);
    }
    commit_all(repo);
    for (int f = 0; f < kFiles; ++f) {
        text.clear();
        for (int l = 0; l < kLines; ++l)
            text += l % 4 == 1 ? format("changed %d of %d\n", l, f)
                               : format("line %d of file %d with some ordinary filler text\n", l, f);
        write_text(format("%s/file%03d.txt", root, f), text);
    }
    // The options pin the output format against the user's git configuration, such as an external
    // diff tool or other path prefixes.
    static constexpr std::string_view kArgs[] = {"diff", "--no-color", "--no-ext-diff", "--no-textconv", "-M",
                                                 "-U3", "--src-prefix=a/", "--dst-prefix=b/"};
    // Parsing into a new arena and walking the hunks to count lines are both part of the parse
    // time.
    measure("diff", "lines", repo, kArgs, [](std::string_view out) {
        Arena_Ptr a = arena_new();
        usize lines = 0;
        for (const Diff_File& f : parse_diff(out, a.get()))
            for (const Diff_Hunk& h : f.hunks) lines += h.lines.size();
        return lines;
    });
}

void bench_status(const std::string& root) {
    Repo repo{root, root + "/.git", root + "/.git", "git"};
    must(repo, {"init", "-q", "-b", "main"});
    constexpr int kFolders = 500, kPerFolder = 100;  // 50,000 tracked, 50,000 untracked
    for (int d = 0; d < kFolders; ++d) {
        std::string dir = format("%s/dir %03d", root, d);
        std::filesystem::create_directory(dir);
        for (int f = 0; f < kPerFolder; ++f) write_text(format("%s/tracked %d.c", dir, f), "x\n");
    }
    commit_all(repo);
    // Each tracked file grows from 2 to 4 bytes, so git sees the change by size alone. Every
    // folder already holds tracked files, so git names the new files one by one instead of
    // collapsing the folder into a single entry.
    for (int d = 0; d < kFolders; ++d) {
        std::string dir = format("%s/dir %03d", root, d);
        for (int f = 0; f < kPerFolder; ++f) {
            write_text(format("%s/tracked %d.c", dir, f), "x\ny\n");
            write_text(format("%s/new %d.c", dir, f), "z\n");
        }
    }
    measure("status", "entries", repo, kStatusArgs, [](std::string_view out) {
        Arena_Ptr a = arena_new();
        return parse_status(out, a.get()).entries.size();
    });
}

}  // namespace
}  // namespace brenvik

int main() {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. `mkdtemp` overwrites the X's in place, so
    // `tmpl` then holds the real path.
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/brenvik-bench-git-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    std::filesystem::create_directory(tmpl + "/diff");
    std::filesystem::create_directory(tmpl + "/status");
    std::printf("parse time as a ratio of git's time for the same output (lower is better)\n");
    brenvik::bench_diff(tmpl + "/diff");
    brenvik::bench_status(tmpl + "/status");
    std::error_code ec;
    // With an error code passed, a failed removal does not throw after the results are printed.
    std::filesystem::remove_all(tmpl, ec);
    return 0;
}
