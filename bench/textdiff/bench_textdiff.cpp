// Line diff of two 100,000-line files against git's own minimal diff of the
// same pair. Ours: read both files, split, intern, the line diff at the merge
// cap. Git: `git diff --no-index --minimal` as a child process. Prints the
// ratio of the median times (goal: at most 1.0) and of the edit sizes, ours
// over git's minimal one (goal: at most 1.25 for scattered replacements and
// for a generated table without a single unique line, 1.5 for moved blocks).
// Runs alternate between the two sides.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/format.h"
#include "editor/core/textdiff/textdiff.h"

extern char** environ;

#include "bench_util.h"

namespace brenvik {
namespace {

using bench::read_all;
using bench::write_all;

constexpr int kLines = 100000;
constexpr int kRuns = 7;

// Source-like lines; about one in seven is a common line ("}", blank, ...),
// as in real code, so the diff meets repeated lines too.
std::string make_line(std::mt19937_64& rng, int n) {
    static const char* common[] = {"}", "", "    return 0;", "    }", "{", "        break;", "#endif"};
    if (rng() % 7 == 0) return common[rng() % 7];
    return format("    value_%d = compute(item_%d, %d); // %x", rng() % 1000000, n, rng() % 1000, rng() % 0xFFFFFFFF);
}

enum class Change : u8 { Scattered, Moved, Table };

struct Bench_Case {
    const char* name;
    Change change;
    int count;  // lines replaced, or blocks moved
    double goal_edits;
};

constexpr int kBlock = 400;  // lines per moved block

constexpr int kTableRows = 64;  // distinct rows of the generated table

std::string table_row(int row) { return format("| %d | item_%d | %d |", row, row * 37 % 101, row * row % 97); }

// Writes the pair: B is A with `count` scattered lines replaced by new ones,
// or with `count` blocks of kBlock lines each taken out and put back at
// another place. For a table, A repeats kTableRows rows over and over, so no
// line occurs once, and B has `count` of its lines replaced by other rows.
void make_pair(const std::string& a_path, const std::string& b_path, const Bench_Case& c, u64 seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> lines;
    for (int n = 0; n < kLines; ++n) lines.push_back(c.change == Change::Table ? table_row(n % kTableRows) : make_line(rng, n));
    std::string a, b;
    for (const std::string& l : lines) a += l + "\n";
    if (c.change == Change::Table) {
        std::vector<int> order(kLines);
        for (int n = 0; n < kLines; ++n) order[n] = n;
        std::shuffle(order.begin(), order.end(), rng);
        for (int k = 0; k < c.count; ++k) {
            int row = order[k] % kTableRows, other = static_cast<int>(rng() % (kTableRows - 1));
            lines[order[k]] = table_row(other >= row ? other + 1 : other);
        }
    } else if (c.change == Change::Scattered) {
        std::vector<int> order(kLines);
        for (int n = 0; n < kLines; ++n) order[n] = n;
        std::shuffle(order.begin(), order.end(), rng);
        for (int k = 0; k < c.count; ++k)
            lines[order[k]] = format("    changed_%d = other(%x);", order[k], rng() % 0xFFFFFFFFFF);
    } else {
        for (int k = 0; k < c.count; ++k) {
            usize from = rng() % (lines.size() / kBlock) * kBlock;
            std::vector<std::string> block(lines.begin() + from, lines.begin() + from + kBlock);
            lines.erase(lines.begin() + from, lines.begin() + from + kBlock);
            usize to = rng() % (lines.size() / kBlock + 1) * kBlock;
            lines.insert(lines.begin() + to, block.begin(), block.end());
        }
    }
    for (const std::string& l : lines) b += l + "\n";
    write_all(a_path, a);
    write_all(b_path, b);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One diff as the merge document does it; returns the number of changed lines.
i64 our_diff(const std::string& a_path, const std::string& b_path) {
    std::string a_text = read_all(a_path), b_text = read_all(b_path);
    std::pmr::monotonic_buffer_resource arena(usize{1} << 20);
    Interner in = interner_init(1024, &arena);
    auto a = intern_lines(&in, split_lines(a_text, &arena), &arena);
    auto b = intern_lines(&in, split_lines(b_text, &arena), &arena);
    Edit_Script script = diff_lines(a, b, kMyersCapMerge, &arena);
    return static_cast<i64>(std::count_if(script.begin(), script.end(), [](Edit_Op op) { return op != Edit_Op::Equal; }));
}

// Runs git with its output to `out_path` ("/dev/null" to drop it).
bool run_git(const std::string& a_path, const std::string& b_path, const char* out_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char* argv[] = {"git", "diff", "--no-index", "--minimal", a_path.c_str(), b_path.c_str(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "git", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1;  // 1: the files differ
}

i64 git_changed_lines(const std::string& diff_path) {
    std::string text = read_all(diff_path);
    i64 count = 0;
    usize start = 0;
    while (start < text.size()) {
        usize end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        bool header = line.starts_with("--- ") || line.starts_with("+++ ");
        if (!header && (line.starts_with("-") || line.starts_with("+"))) ++count;
        start = end + 1;
    }
    return count;
}

int run() {
    char dir_template[] = "/tmp/bench-textdiff-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) return 1;
    bool all_ok = true;
    const Bench_Case cases[] = {
        {"1% scattered", Change::Scattered, kLines / 100, 1.25},
        {"8,200 scattered (past the cap)", Change::Scattered, 8200, 1.25},
        {"30% scattered", Change::Scattered, kLines * 3 / 10, 1.25},
        {"30 blocks moved (past the cap)", Change::Moved, 30, 1.5},
        {"table of 64 rows, 10% replaced (no unique line)", Change::Table, kLines / 10, 1.25},
    };
    u64 seed = 11;
    for (const Bench_Case& c : cases) {
        std::string a_path = format("%s/a.txt", dir), b_path = format("%s/b.txt", dir), out_path = format("%s/git.diff", dir);
        make_pair(a_path, b_path, c, seed++);

        if (!run_git(a_path, b_path, out_path.c_str())) {
            std::fprintf(stderr, "git diff failed\n");
            return 1;
        }
        i64 git_edits = git_changed_lines(out_path);
        i64 our_edits = our_diff(a_path, b_path);  // warm-up, also the edit count

        std::vector<double> ours, git;
        for (int r = 0; r < kRuns; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            our_diff(a_path, b_path);
            ours.push_back(seconds_since(t0));
            t0 = std::chrono::steady_clock::now();
            run_git(a_path, b_path, "/dev/null");
            git.push_back(seconds_since(t0));
        }
        double ratio = median(ours) / median(git);
        double edits = static_cast<double>(our_edits) / static_cast<double>(std::max<i64>(git_edits, 1));
        all_ok = all_ok && ratio <= 1.0 && edits <= c.goal_edits;
        std::printf("%d lines, %s: time ours %.1f ms, git %.1f ms, ratio %.2f (goal <= 1.0); "
                    "changed lines ours %lld, git minimal %lld, ratio %.3f (goal <= %.2f)\n",
                    kLines, c.name, median(ours) * 1000, median(git) * 1000, ratio, static_cast<long long>(our_edits),
                    static_cast<long long>(git_edits), edits, c.goal_edits);
        std::fflush(stdout);
        std::remove(a_path.c_str());
        std::remove(b_path.c_str());
        std::remove(out_path.c_str());
    }
    rmdir(dir);
    return all_ok ? 0 : 2;
}

}  // namespace
}  // namespace brenvik

int main() { return brenvik::run(); }
