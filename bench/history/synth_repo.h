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
};

// Makes (or finds) the repository in `dir`; false with a message on stderr
// when git failed.
bool synth_repo(const std::string& dir, const Synth_Options& options);

}  // namespace brenvik::bench
