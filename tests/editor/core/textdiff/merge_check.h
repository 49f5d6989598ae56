// Checking three-way merges against git's own and against what both sides
// agree on: the lines a diff changes (ours or git's), git's merges and diffs
// of many triples in a few runs, a conflicted merge read as one side, and
// runs of hunks over which ours and theirs hold the same lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/types.h"
#include "editor/core/textdiff/textdiff.h"
#include "testkit.h"

namespace brenvik::td_test {

// Which lines of each side a diff changes, as flags: base lines deleted,
// then side lines inserted.
inline std::vector<bool> changed_lines(std::span<const Edit_Op> script, usize n, usize m) {
    std::vector<bool> flags(n + m, false);
    usize i = 0, j = 0;
    for (Edit_Op op : script) {
        if (op == Edit_Op::Delete) flags[i] = true;
        if (op == Edit_Op::Insert) flags[n + j] = true;
        i += op != Edit_Op::Insert;
        j += op != Edit_Op::Delete;
    }
    return flags;
}

// The same flags from git's diff of one file, with or without context lines.
inline std::vector<bool> changed_lines(const std::string& git_diff, usize n, usize m) {
    std::vector<bool> flags(n + m, false);
    std::istringstream in(git_diff);
    usize i = 0, j = 0;
    bool in_hunks = false;  // past the file's header lines ("--- a/...", "+++ b/...")
    for (std::string line; std::getline(in, line);) {
        long old_start = 0, old_count = 1, new_start = 0, new_count = 1;
        if (line.starts_with("@@ ")) {
            in_hunks = true;
            if (std::sscanf(line.c_str(), "@@ -%ld,%ld +%ld,%ld", &old_start, &old_count, &new_start, &new_count) != 4) {
                old_count = new_count = 1;  // a count of one is left out
                if (std::sscanf(line.c_str(), "@@ -%ld +%ld,%ld", &old_start, &new_start, &new_count) != 3 &&
                    std::sscanf(line.c_str(), "@@ -%ld,%ld +%ld", &old_start, &old_count, &new_start) != 3)
                    std::sscanf(line.c_str(), "@@ -%ld +%ld", &old_start, &new_start);
            }
            i = static_cast<usize>(old_count == 0 ? old_start : old_start - 1);
            j = static_cast<usize>(new_count == 0 ? new_start : new_start - 1);
        } else if (!in_hunks) {
            continue;
        } else if (line.starts_with(" ")) {  // a context line: unchanged on both sides
            ++i, ++j;
        } else if (line.starts_with("-") && i < n) {
            flags[i++] = true;
        } else if (line.starts_with("+") && j < m) {
            flags[n + j++] = true;
        }
    }
    return flags;
}

// A merge's output with every conflict replaced by one of its sides (1 ours,
// 2 theirs), from git's markers in merge or diff3 style.
inline std::string side_of_conflicts(const std::string& merged, int side) {
    std::string out;
    std::istringstream in(merged);
    int in_conflict = 0;  // 0 outside, 1 in ours, 3 in base, 2 in theirs
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("<<<<<<< ")) in_conflict = 1;
        else if (line.starts_with("||||||| ") && in_conflict == 1) in_conflict = 3;
        else if (line == "=======" && (in_conflict == 1 || in_conflict == 3)) in_conflict = 2;
        else if (line.starts_with(">>>>>>> ") && in_conflict == 2) in_conflict = 0;
        else if (in_conflict == 0 || in_conflict == side) out += line + "\n";
    }
    return out;
}

// What git makes of many triples: its merge of each (merge style, the text
// `git merge-file -p ours base theirs` writes, conflict labels aside; with
// `favor` "ours" or "theirs", what `git merge-file --ours` or `--theirs`
// writes, every conflict taken as that side),
// whether that was clean, and its diffs from base to each side. The triples
// are the files of three commits of one repository, merged by one
// `git merge-tree` and diffed by one `git diff` a side: a dozen git runs for
// thousands of triples, however loaded the machine.
struct Git_Merges {
    std::vector<std::string> merged;
    std::vector<bool> clean;
    std::vector<std::string> to_side[2];  // -U0 diffs, base to ours and base to theirs
};

// `whole_files`: the diffs carry every line as context, as git's merge sees
// the files; without context git's diff first drops the lines both files end
// with, and may then pair repeated lines otherwise than its merge does.
inline Git_Merges git_merge_all(const std::vector<std::array<std::string, 3>>& triples, std::string_view favor = {},
                                bool whole_files = false) {
    testkit::Repo_Options options;
    options.branch = "base";
    testkit::Git_Repo repo(options);
    // Git takes and gives back its compression buffers for every file it
    // stores; on a loaded machine each round trip to the system is slow, so
    // the allocator keeps what it was given.
    auto git = [&](const std::string& commands) {
        return testkit::sh("export GLIBC_TUNABLES=glibc.malloc.trim_threshold=67108864:glibc.malloc.top_pad=16777216; " +
                               commands,
                           repo.path());
    };
    auto write_side = [&](int side) {
        for (usize k = 0; k < triples.size(); ++k) repo.write(format("%d", k), triples[k][side]);
    };
    auto expect_ok = [](const testkit::Sh_Result& r) {
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        return r.out;
    };
    // Branches are switched by writing the files here and moving HEAD and
    // the index to them: a checkout rewrites thousands of files at a time.
    // Nothing runs in the background, and the index is read on one thread.
    const char* commit = "git add -A && git commit -q -m";
    write_side(0);
    expect_ok(git(format("git config maintenance.auto false && git config gc.auto 0 && git config core.preloadIndex false && "
                         "%s base && git checkout -q -b ours",
                         commit)));
    write_side(1);
    expect_ok(git(format("%s ours && git branch theirs base && git symbolic-ref HEAD refs/heads/theirs && git reset -q base",
                         commit)));
    write_side(2);
    expect_ok(git(format("%s theirs", commit)));
    write_side(1);
    // A merge backend told to diff as merge-file does merges theirs into
    // ours (checked out once its files are there), leaving the merged files
    // with their markers in the work tree and the conflicted ones unmerged in
    // the index. It exits 1 when there are any.
    const testkit::Sh_Result merge =
        git("git symbolic-ref HEAD refs/heads/ours && git reset -q ours && "
            "git merge-recursive --diff-algorithm=myers" + (favor.empty() ? std::string() : " --" + std::string(favor)) +
            " base -- HEAD theirs");
    EXPECT_TRUE(merge.code == 0 || merge.code == 1) << merge.out << merge.err;
    Git_Merges g;
    g.clean.assign(triples.size(), true);
    std::istringstream unmerged(expect_ok(git("git diff --name-only --diff-filter=U")));
    for (std::string line; std::getline(unmerged, line);) g.clean[std::stoul(line)] = false;
    for (usize k = 0; k < triples.size(); ++k) g.merged.push_back(repo.read(format("%d", k)));
    for (int side = 0; side < 2; ++side) {
        g.to_side[side].resize(triples.size());
        // Sections start "diff --git a/<k> b/<k>"; equal files have none.
        std::istringstream in(expect_ok(git(format(
            "git diff --no-renames --no-ext-diff --no-textconv --no-indent-heuristic --diff-algorithm=myers %s base %s",
            whole_files ? "-U100000000" : "-U0", side == 0 ? "ours" : "theirs"))));
        usize k = triples.size();
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("diff --git ")) k = std::stoul(line.substr(line.rfind('/') + 1));
            else if (k < triples.size()) g.to_side[side][k] += line + "\n";
        }
    }
    return g;
}

// Whether two diffs from base (as match maps) take apart lines that ours and
// theirs share: between two base lines both keep (or an end of the file)
// the two sides hold the same lines, yet between some consecutive kept lines
// inside they differ. A merge that takes each such stretch on its own writes
// part of the shared lines twice, or loses part of them, or sees a conflict
// where both made one change.
inline bool takes_shared_lines_apart(std::span<const u32> ours, std::span<const u32> theirs,
                                     std::span<const i64> to_ours, std::span<const i64> to_theirs) {
    struct Kept {
        i64 ours, theirs;  // the kept line's index on each side; -1 before the start
    };
    std::vector<Kept> kept{{-1, -1}};
    for (usize b = 0; b < to_ours.size(); ++b)
        if (to_ours[b] >= 0 && to_theirs[b] >= 0) kept.push_back({to_ours[b], to_theirs[b]});
    kept.push_back({static_cast<i64>(ours.size()), static_cast<i64>(theirs.size())});
    auto same = [&](const Kept& from, const Kept& to) {  // the lines strictly between
        return to.ours - from.ours == to.theirs - from.theirs &&
               std::equal(ours.begin() + (from.ours + 1), ours.begin() + to.ours, theirs.begin() + (from.theirs + 1));
    };
    for (usize p = 0; p + 1 < kept.size(); ++p) {
        bool differs = false;
        for (usize q = p + 1; q < kept.size(); ++q) {
            differs = differs || !same(kept[q - 1], kept[q]);
            if (differs && same(kept[p], kept[q])) return true;
        }
    }
    return false;
}

// The first run of consecutive hunks (or regions: anything with a kind and
// the ours and theirs ranges) over which ours and theirs hold the same lines
// though a hunk inside it says the two differ; {-1, -1} when there is none.
template <class Hunk>
std::array<i64, 2> agreeing_run_with_difference(std::span<const Hunk> hunks, std::span<const u32> ours,
                                                 std::span<const u32> theirs) {
    auto differs = [](const Hunk& h) {
        return h.kind == Hunk_Kind::Ours_Changed || h.kind == Hunk_Kind::Theirs_Changed || h.kind == Hunk_Kind::Conflict;
    };
    for (usize l = 0; l < hunks.size(); ++l) {
        bool any = false;
        for (usize r = l; r < hunks.size(); ++r) {
            any = any || differs(hunks[r]);
            const i64 os = hunks[l].ours_start, oe = hunks[r].ours_end, ts = hunks[l].theirs_start, te = hunks[r].theirs_end;
            if (any && oe - os == te - ts && std::equal(ours.begin() + os, ours.begin() + oe, theirs.begin() + ts))
                return {static_cast<i64>(l), static_cast<i64>(r)};
        }
    }
    return {-1, -1};
}

}  // namespace brenvik::td_test
