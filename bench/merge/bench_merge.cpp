// Merge document benchmark. First: read three versions of a 50,000-line
// file with 500 conflicts, build the document and write its output with
// markers, against `git merge-file --diff3` on the same three files run as a
// child (ratio of the medians; goal at most 1.0), and whether both outputs
// are byte-identical. Second: 10,000 editor edits into a document that
// already carries a long undo history (well past the undo arena's
// compaction threshold), printing the cost per edit of the first and the last
// thousand; their ratio must stay near 1, however long the history.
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
#include "merge/merge_doc.h"

extern char** environ;

#include "bench_util.h"

namespace brenvik {
namespace {

using bench::Clock;
using bench::median;
using bench::read_all;
using bench::seconds_since;
using bench::write_all;

constexpr int kLines = 50000;
constexpr int kConflicts = 500;
constexpr int kRuns = 7;

// Source-like base lines; ours and theirs each change one line of every
// hundred differently (the conflicts) and each make clean changes of their
// own elsewhere, far enough apart that no two conflicts are joined.
void make_files(const std::string& dir) {
    std::mt19937_64 rng(7);
    std::vector<std::string> base;
    for (int n = 0; n < kLines; ++n)
        base.push_back(format("    value_%d = compute(item_%d, %d); // %x", rng() % 1000000, n, rng() % 1000,
                              rng() % 0xFFFFFFFF));
    std::vector<std::string> ours = base, theirs = base;
    const int step = kLines / kConflicts;
    for (int c = 0; c < kConflicts; ++c) {
        int at = c * step + step / 2;
        ours[usize(at)] = format("    ours_%d = changed(%d);", c, at);
        theirs[usize(at)] = format("    theirs_%d = other(%d);", c, at);
        ours[usize(at + 20)] = format("    ours_only_%d();", c);
        theirs[usize(at - 20)] = format("    theirs_only_%d();", c);
    }
    auto join = [](const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        return text;
    };
    write_all(dir + "/base", join(base));
    write_all(dir + "/ours", join(ours));
    write_all(dir + "/theirs", join(theirs));
}

// What saving a resolved file costs us: read the stages, build, write out.
void our_merge(const std::string& dir, const std::string& out_path) {
    std::string base = read_all(dir + "/base"), ours = read_all(dir + "/ours"), theirs = read_all(dir + "/theirs");
    Merge_Doc* doc = doc_create("file.cpp", base, ours, theirs);
    if (!doc) {
        std::fprintf(stderr, "doc_create failed\n");
        std::exit(1);
    }
    std::pmr::monotonic_buffer_resource mem;
    write_all(out_path, doc_output(doc, &mem).text);
    doc_destroy(doc);
}

// git merge-file writes the merge to standard output; false when it could not run.
bool git_merge(const std::string& dir, const std::string& out_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    const char* argv[] = {"git", "merge-file", "-p", "--diff3", "ours", "base", "theirs", nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "git", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) < 128;  // the status counts conflicts
}

i64 count_conflicts(const std::string& text) {
    i64 count = 0;
    for (usize at = 0; (at = text.find("<<<<<<< ", at)) != std::string::npos; ++at)
        if (at == 0 || text[at - 1] == '\n') ++count;
    return count;
}

bool bench_build(const std::string& dir) {
    make_files(dir);
    const std::string ours_out = dir + "/ours.out", git_out = dir + "/git.out";
    if (!git_merge(dir, git_out)) {
        std::fprintf(stderr, "git merge-file failed\n");
        std::exit(1);
    }
    our_merge(dir, ours_out);  // warm-up
    std::vector<double> ours, git;
    for (int r = 0; r < kRuns; ++r) {
        auto t0 = Clock::now();
        our_merge(dir, ours_out);
        ours.push_back(seconds_since(t0));
        t0 = Clock::now();
        git_merge(dir, git_out);
        git.push_back(seconds_since(t0));
    }
    const std::string git_text = read_all(git_out);
    bool same = read_all(ours_out) == git_text;
    double ratio = median(ours) / median(git);
    std::printf("build + output, %d lines, %d conflicts (git writes %lld): ours %.1f ms, git %.1f ms, "
                "ratio %.2f (goal <= 1.0); outputs %s\n",
                kLines, kConflicts, static_cast<long long>(count_conflicts(git_text)), median(ours) * 1000, median(git) * 1000, ratio,
                same ? "identical" : "DIFFER");
    return ratio <= 1.0 && same;
}

// Editor-like edits: typing bursts, Backspace, pasted lines, an occasional
// undo followed by new typing (which drops the redo tail) and a conflict
// settled now and then. Returns the seconds taken by each thousand edits.
std::vector<double> edit_session(Merge_Doc* doc, std::mt19937& rng, int edits) {
    Text_Source src = doc_text_source(doc);
    const std::string paste = "    pasted = line(of, some, length); // with a comment\n";
    std::vector<double> per_thousand;
    i64 caret = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < edits; ++i) {
        i64 length = doc_length(doc);
        if (i % 40 == 0) {
            caret = i64(rng() % u64(length + 1));  // the caret jumps elsewhere
            src.begin_group(doc);
        }
        switch (i % 20) {
            case 5:
            case 11: {  // Backspace
                src.begin_group(doc);
                if (caret > 0) src.edit(doc, --caret, 1, "");
                break;
            }
            case 17: {  // paste a line
                src.begin_group(doc);
                src.edit(doc, caret, 0, paste);
                caret += i64(paste.size());
                src.begin_group(doc);
                break;
            }
            case 19:
                if (i % 100 == 19) {
                    i64 undo_caret = 0;
                    src.undo(doc, &undo_caret);
                    caret = std::min<i64>(undo_caret, doc_length(doc));
                } else if (i % 500 == 399) {
                    doc_resolve(doc, doc_next_conflict(doc, -1), (i / 500) % 2 ? Resolution::Ours : Resolution::Theirs);
                    caret = std::min(caret, doc_length(doc));
                }
                break;
            default: {
                char ch = char('a' + rng() % 26);
                src.edit(doc, caret, 0, {&ch, 1});
                caret += 1;
            }
        }
        if (i % 1000 == 999) {
            per_thousand.push_back(seconds_since(t0));
            t0 = Clock::now();
        }
    }
    return per_thousand;
}

bool bench_edits(const std::string& dir) {
    std::string base = read_all(dir + "/base"), ours = read_all(dir + "/ours"), theirs = read_all(dir + "/theirs");
    Merge_Doc* doc = doc_create("file.cpp", base, ours, theirs);
    std::mt19937 rng(3);
    auto t0 = Clock::now();
    std::vector<double> fresh = edit_session(doc, rng, 150000);  // the long history the measured edits join
    double history_seconds = seconds_since(t0);
    i64 history_entries = doc->undo_position;
    i64 history_bytes = doc->undo_arena_bytes;
    std::vector<double> runs = edit_session(doc, rng, 10000);
    double first = runs.front() / 1000, last = runs.back() / 1000;
    double ratio = last / first;
    std::printf("edits: the first thousand into the fresh document %.2f us/edit; then a history of %lld entries, "
                "%.1f MiB undo memory (built in %.2f s)\n",
                fresh.front() / 1000 * 1e6, static_cast<long long>(history_entries),
                double(history_bytes) / (1 << 20), history_seconds);
    std::printf("10,000 more edits: first thousand %.2f us/edit, last thousand %.2f us/edit, last/first %.2f "
                "(goal <= 1.5); undo memory now %.1f MiB\n",
                first * 1e6, last * 1e6, ratio, double(doc->undo_arena_bytes) / (1 << 20));
    doc_destroy(doc);
    return ratio <= 1.5;
}

int run() {
    char dir_template[] = "/tmp/bench-merge-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) return 1;
    bool ok = bench_build(dir);
    ok = bench_edits(dir) && ok;
    for (const char* name : {"base", "ours", "theirs", "ours.out", "git.out"}) std::remove(format("%s/%s", dir, name).c_str());
    rmdir(dir);
    return ok ? 0 : 2;
}

}  // namespace
}  // namespace brenvik

int main() { return brenvik::run(); }
