// Synthetic repositories for the history benchmarks, built with git
// fast-import: a given number of commits spread over a number of branches
// (each new branch forks off the latest commit), about a given share of
// merges that take another branch's tip, and annotated tags on random
// commits. A finished repository is marked and reused by later runs.
#pragma once

#include <string>

#include "core/types.h"

namespace brenvik::bench {

struct Synth_Options {
    i64 commits = 100000;
    int branches = 50;
    int merge_percent = 2;
    int tags = 200;
    u64 seed = 42;
    // A history shaped like a large project's: subjects of 6 to 14 words,
    // `authors` distinct people (0: names drawn per commit), and branches
    // that live for a while and are merged into main, their number rising
    // from `fewest_branches` to `branches` and back every `wave` commits
    // (0: every branch lives for the whole history).
    bool long_subjects = false;
    int authors = 0;
    int fewest_branches = 0;
    i64 wave = 0;
};

// The stand-in for a large project's own history: 85,000 commits, about a
// thousand refs, long subjects, and rows up to ~280 lanes wide.
Synth_Options git_like_history();

// Where generated repositories live: $BRENVIK_BENCH_DATA, else
// build/bench-data under the source tree, so that one of a million commits
// is built once and reused by every later build.
std::string bench_data_dir();

// Makes (or finds) the repository in `dir`; false with a message on stderr
// when git failed.
bool synth_repo(const std::string& dir, const Synth_Options& options);

// A real history's commit graph (85,361 commits, 1,009 refs; subjects and
// authors replaced), imported once from shared/data/history-shape.fi.gz,
// found beside the source tree or above it, into `dir` with `master` checked
// out. False with a message on stderr when the data or git is missing.
bool shape_repo(const std::string& dir);
// What shape_repo holds, for the benchmarks' output.
inline constexpr const char* kShapeName = "a real history's shape (85,361 commits, 1,009 refs)";

// A copy of the shape repository (`shape`, made by shape_repo) with
// `branches` extra branches refs/heads/team<i>/b and `tags` tags t<n>, each at
// a commit of its own (git's `rev-list --all` order: branch i at the i-th
// commit, the tags from the 20,001st on), written with `git update-ref
// --stdin`; packed when `packed`, else each in its own file. Made once.
bool many_refs_repo(const std::string& dir, const std::string& shape, int branches, int tags, bool packed);
inline constexpr const char* kManyRefsName =
    "the same shape with 50,000 branches (refs/heads/team<i>/b) and 50,000 tags more (101,009 refs)";

// A linked work tree of `repo` in `dir`, its HEAD detached at `repo`'s: a
// repository of its own for a tab, with the very same refs and history.
// Made once; false with a message on stderr when git failed.
bool linked_worktree(const std::string& repo, const std::string& dir);

}  // namespace brenvik::bench
