// The three-way diff: the hunk lists of small id cases, the merged text of a
// table of base/ours/theirs files against git's own merge-file, random
// triples whose hunks must tile and reproduce all three inputs, and random
// triples in which what both sides hold alike is never taken apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/format.h"
#include "editor/core/textdiff/textdiff.h"
#include "merge_check.h"
#include "td_test_util.h"
#include "testkit.h"

namespace brenvik {
namespace {

using testkit::sh;
using testkit::shq;
using td_test::changed_lines;
using td_test::side_of_conflicts;

// Lines are written as words separated by blanks: "1 2 3".
std::string file_of(std::string_view words) {
    std::istringstream in{std::string(words)};
    std::string w, out;
    while (in >> w) out += w + "\n";
    return out;
}

struct Sides {
    std::string texts[3];  // the lines are views into these
    std::pmr::monotonic_buffer_resource arena;
    Interner in = interner_init(64, &arena);
    std::pmr::vector<std::string_view> lines[3];
    std::pmr::vector<u32> ids[3];

    Sides(std::string base, std::string ours, std::string theirs)
        : texts{std::move(base), std::move(ours), std::move(theirs)} {
        for (int s = 0; s < 3; ++s) {
            lines[s] = split_lines(texts[s], &arena);
            ids[s] = intern_lines(&in, lines[s], &arena);
        }
    }
    Hunk_List hunks() { return diff3_ids(ids[0], ids[1], ids[2], &arena); }
};

// The merged text as a merge document writes it: conflicts between markers,
// every other hunk as the side its kind picks.
std::string render(Sides& s, const Hunk_List& hunks) {
    std::string out;
    auto put = [&](int side, i64 start, i64 end) {
        for (i64 k = start; k < end; ++k) out += std::string(s.lines[side][k]) + "\n";
    };
    for (const Diff3_Hunk& h : hunks) {
        switch (h.kind) {
        case Hunk_Kind::Theirs_Changed: put(2, h.theirs_start, h.theirs_end); break;
        case Hunk_Kind::Conflict:
            out += "<<<<<<< ours\n";
            put(1, h.ours_start, h.ours_end);
            out += "||||||| base\n";
            put(0, h.base_start, h.base_end);
            out += "=======\n";
            put(2, h.theirs_start, h.theirs_end);
            out += ">>>>>>> theirs\n";
            break;
        default: put(1, h.ours_start, h.ours_end);
        }
    }
    return out;
}

std::string git_merge(const std::string& base, const std::string& ours, const std::string& theirs) {
    testkit::Temp_Dir dir("brenvik-diff3");
    testkit::write_file(dir.join("base"), base);
    testkit::write_file(dir.join("ours"), ours);
    testkit::write_file(dir.join("theirs"), theirs);
    auto r = sh("git merge-file --diff3 -p -L ours -L base -L theirs ours base theirs", dir.path());
    EXPECT_GE(r.code, 0) << r.err;
    return r.out;
}

std::string expand_markers(std::string_view words) {
    std::string out = file_of(words), full;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line == "<") line = "<<<<<<< ours";
        if (line == "|") line = "||||||| base";
        if (line == "=") line = "=======";
        if (line == ">") line = ">>>>>>> theirs";
        full += line + "\n";
    }
    return full;
}

std::vector<u32> ids_of(std::string_view words) {
    std::istringstream in{std::string(words)};
    std::vector<u32> ids;
    for (u32 id; in >> id;) ids.push_back(id);
    return ids;
}

std::string ids_text(const std::vector<u32>& ids) {
    std::string out;
    for (u32 id : ids) out += format("%d ", id);
    return out;
}

std::string hunks_text(const Hunk_List& hunks) {
    const char* letters = "UOTBC";
    std::string out;
    for (const Diff3_Hunk& h : hunks) {
        out += format("%c %d %d %d %d %d %d; ", letters[static_cast<int>(h.kind)], h.base_start, h.base_end,
                      h.ours_start, h.ours_end, h.theirs_start, h.theirs_end);
    }
    return out;
}

// Hunks as "kind base-range ours-range theirs-range; ..." with the kinds
// U(nchanged), O(urs_Changed), T(heirs_Changed), B(oth_Same), C(onflict).
TEST(Diff3, HunksOfSmallCases) {
    struct Case {
        const char *base, *ours, *theirs, *hunks;
    };
    const Case cases[] = {
        {"", "", "", ""},
        {"1 2 3", "1 2 3", "1 2 3", "U 0 3 0 3 0 3; "},
        {"1 2 3", "1 9 3", "1 2 3", "U 0 1 0 1 0 1; O 1 2 1 2 1 2; U 2 3 2 3 2 3; "},
        {"1 2 3", "1 9 3", "1 9 3", "U 0 1 0 1 0 1; B 1 2 1 2 1 2; U 2 3 2 3 2 3; "},
        {"1 2 3", "1 8 3", "1 9 3", "U 0 1 0 1 0 1; C 1 2 1 2 1 2; U 2 3 2 3 2 3; "},
        {"5", "6 7", "6 8", "B 0 0 0 1 0 1; C 0 1 1 2 1 2; "},
        {"5", "7 6", "8 6", "C 0 1 0 1 0 1; B 1 1 1 2 1 2; "},
        {"1 2 3 4 5", "9 2 3 4 8", "7 2 3 4 6", "C 0 5 0 5 0 5; "},
        {"1 2 3 4 5 6", "9 2 3 4 5 8", "7 2 3 4 5 6 0", "C 0 1 0 1 0 1; U 1 5 1 5 1 5; C 5 6 5 6 5 7; "},
        {"1 2", "", "", "B 0 2 0 0 0 0; "},
        {"", "1", "", "O 0 0 0 1 0 0; "},
        {"", "1", "2", "C 0 0 0 1 0 1; "},
        {"1 2", "1 2 3", "9 2", "T 0 1 0 1 0 1; U 1 2 1 2 1 2; O 2 2 2 3 2 2; "},
        // Matched in one descendant only: not stable, and the chunk runs on
        // to the next base line both kept.
        {"1 2 3", "1 3", "1 2 3", "U 0 1 0 1 0 1; O 1 2 1 1 1 2; U 2 3 1 2 2 3; "},
        // The trimmed shared line 5 counts toward the gap: 1 + 3 = 4 lines
        // keep the two conflicts apart.
        {"10 1 2 3 11", "12 5 1 2 3 13", "14 5 1 2 3 15",
         "C 0 1 0 1 0 1; B 1 1 1 2 1 2; U 1 4 2 5 2 5; C 4 5 5 6 5 6; "},
        // Both make one change, ours also adds a 1 at the top. The diffs keep
        // the same copies of 0 and 1 (ties broken as git breaks them), so the
        // change both made comes in pieces both made: ours' text, as git's.
        {"0 0 1 0 0 1", "1 0 0 0 1 0 1 1", "0 0 0 1 0 1 1",
         "O 0 0 0 1 0 0; U 0 2 1 3 0 2; B 2 3 3 3 2 2; U 3 4 3 4 2 3; B 4 4 4 5 3 4; U 4 6 5 7 4 6; B 6 6 7 8 6 7; "},
        // Both delete one 2 of the run; theirs also adds 0 1 0 at the top and
        // its diff deletes the first 2, ours' the last. Apart, that is two
        // one-sided deletions, the same one taken twice.
        {"1 2 2 2", "1 2 2", "0 1 0 1 2 2", "T 0 0 0 0 0 3; U 0 1 0 1 3 4; B 1 4 1 3 4 6; "},
    };
    std::pmr::monotonic_buffer_resource arena;
    for (const Case& c : cases) {
        std::vector<u32> base = ids_of(c.base), ours = ids_of(c.ours), theirs = ids_of(c.theirs);
        EXPECT_EQ(hunks_text(diff3_ids(base, ours, theirs, &arena)), c.hunks)
            << c.base << " / " << c.ours << " / " << c.theirs;
    }
}

// Random triples: the hunks tile all three sides, and each side rebuilt from
// what the kinds claim (Unchanged: all equal base, Ours_Changed: theirs equals
// base, Theirs_Changed: ours equals base, Both_Same: ours equals theirs) is
// that side. Conflicts left apart are 4 or more lines apart.
TEST(Diff3, RandomHunksRebuildEverySide) {
    std::mt19937 rng(2024);
    std::pmr::unsynchronized_pool_resource pool;
    for (int round = 0; round < 3000; ++round) {
        u32 alphabet = 3 + round % 10;
        std::vector<u32> base = td_test::random_ids(rng, round % 50 == 0 ? 1500 : rng() % 30, alphabet);
        std::vector<u32> ours = td_test::mutate(rng, base, alphabet, rng() % 6);
        std::vector<u32> theirs = round % 7 == 0 ? ours : td_test::mutate(rng, base, alphabet, rng() % 6);
        Hunk_List hunks = diff3_ids(base, ours, theirs, &pool);

        // Where each kind says ours and theirs come from (0 base, 1 ours,
        // 2 theirs), indexed by the kind's value.
        constexpr int kFrom[5][2] = {{0, 0}, {1, 0}, {0, 2}, {2, 1}, {1, 2}};
        const std::vector<u32>* sides[3] = {&base, &ours, &theirs};
        std::vector<u32> rebuilt[3];
        i64 ends[3] = {0, 0, 0};
        for (usize k = 0; k < hunks.size(); ++k) {
            const Diff3_Hunk& h = hunks[k];
            const i64 starts[3] = {h.base_start, h.ours_start, h.theirs_start};
            ASSERT_TRUE(starts[0] == ends[0] && starts[1] == ends[1] && starts[2] == ends[2]) << round;
            ends[0] = h.base_end, ends[1] = h.ours_end, ends[2] = h.theirs_end;
            ASSERT_FALSE(k > 0 && h.kind == Hunk_Kind::Unchanged && hunks[k - 1].kind == Hunk_Kind::Unchanged);
            for (int into = 0; into < 3; ++into) {
                int from = into == 0 ? 0 : kFrom[static_cast<int>(h.kind)][into - 1];
                rebuilt[into].insert(rebuilt[into].end(), sides[from]->begin() + starts[from],
                                     sides[from]->begin() + ends[from]);
            }
            if (h.kind == Hunk_Kind::Conflict) {
                i64 gap = 0;
                usize q = k + 1;
                for (; q < hunks.size() && (hunks[q].kind == Hunk_Kind::Unchanged ||
                                            (hunks[q].kind == Hunk_Kind::Both_Same && hunks[q].base_start == hunks[q].base_end));
                     ++q)
                    gap += hunks[q].ours_end - hunks[q].ours_start;
                if (q < hunks.size() && q > k + 1 && hunks[q].kind == Hunk_Kind::Conflict) {
                    ASSERT_GE(gap, 4) << round;
                }
            }
        }
        ASSERT_TRUE(ends[0] == i64(base.size()) && ends[1] == i64(ours.size()) && ends[2] == i64(theirs.size())) << round;
        ASSERT_EQ(rebuilt[0], base) << round;
        ASSERT_EQ(rebuilt[1], ours) << round;
        ASSERT_EQ(rebuilt[2], theirs) << round;
    }
}

TEST(Diff3, AgainstGitMergeFile) {
    // `grouped`, when set, is the merged text where our grouping differs from
    // git's --diff3 style on purpose: lines ours and theirs share at the edges
    // of a conflict are not part of it (as git's --zdiff3 does), and conflicts
    // fewer than 4 lines apart are joined. "<", "|", "=", ">" are the markers.
    struct Case {
        const char* name;
        const char* base;
        const char* ours;
        const char* theirs;
        const char* grouped = nullptr;
    };
    const Case cases[] = {
        {"all empty", "", "", ""},
        {"all equal", "1 2 3", "1 2 3", "1 2 3"},
        {"ours changes", "1 2 3", "1 9 3", "1 2 3"},
        {"theirs changes", "1 2 3", "1 2 3", "1 2 9"},
        {"both same", "1 2 3", "1 9 3", "1 9 3"},
        {"one-line conflict", "1 2 3", "1 8 3", "1 9 3"},
        {"both delete all", "1 2", "", ""},
        {"ours adds to empty", "", "1", ""},
        {"both add to empty", "", "1", "2"},
        {"change and append", "1 2", "1 2 3", "9 2"},
        {"adjacent changes", "1 2 3 4", "1 X 3 4", "1 2 Y 4"},
        {"separate changes", "a b c d e f g", "a B c d e f g", "a b c d e F g"},
        {"ours deletes theirs edits elsewhere", "a b c d e f", "a c d e f", "a b c d E f"},
        {"delete against edit", "a b c d e", "a b d e", "a b C d e"},
        {"insert both places", "a b c", "x a b c", "a b c y"},
        {"conflicts 4 apart", "x 1 2 3 4 y", "X 1 2 3 4 Y", "Z 1 2 3 4 W"},
        {"theirs rewrites block", "h a b c t", "h a b c t", "h p q r s t"},
        {"ours grows theirs shrinks", "a b c d", "a b b2 b3 c d", "a d"},
        {"shared prefix", "5", "6 7", "6 8", "6 < 7 | 5 = 8 >"},
        {"shared suffix", "5", "7 6", "8 6", "< 7 | 5 = 8 > 6"},
        {"shared both ends", "a m z", "a p m1 q z", "a p m2 q z", "a p < m1 | m = m2 > q z"},
        {"conflicts 3 apart", "x 1 2 3 y", "X 1 2 3 Y", "Z 1 2 3 W", "< X 1 2 3 Y | x 1 2 3 y = Z 1 2 3 W >"},
        {"chain of close conflicts", "x 1 y 2 z", "X 1 Y 2 Z", "P 1 Q 2 R", "< X 1 Y 2 Z | x 1 y 2 z = P 1 Q 2 R >"},
        // The gap counts the trimmed shared line s too: 1 + s = 2 lines.
        {"gap with shared lines", "a 1 b", "A 1 s B", "C 1 s D", "< A 1 s B | a 1 b = C 1 s D >"},
    };
    for (const Case& c : cases) {
        std::string base = file_of(c.base), ours = file_of(c.ours), theirs = file_of(c.theirs);
        Sides s(base, ours, theirs);
        std::string want = c.grouped ? expand_markers(c.grouped) : git_merge(base, ours, theirs);
        EXPECT_EQ(render(s, s.hunks()), want) << c.name;
    }
}

// Runs of equal lines let one side's diff put an edit on one copy and the
// other side's on another; the same edit must still merge as one change.
// Each case is clean in git and must be ours too, with git's text.
TEST(Diff3, IdenticalEditsInRunsMergeOnce) {
    struct Case {
        const char *name, *base, *ours, *theirs;
    };
    const Case cases[] = {
        {"both delete one of a run, ours also adds at the top", "static int t[] = {\n0,\n0,\n0,\n0,\n};\n",
         "// table\nstatic int t[] = {\n0,\n0,\n0,\n};\n", "static int t[] = {\n0,\n0,\n0,\n};\n"},
        {"both delete one of a run, theirs also adds at the end", "x\n0\n0\n0\ny\n", "x\n0\n0\ny\n",
         "x\n0\n0\ny\nz\n"},
        {"both delete two of a run, ours edits elsewhere", "h\nq\nq\nq\nq\nt\nu\n", "h\nq\nq\nt\nU\n",
         "h\nq\nq\nt\nu\n"},
        {"both add one to a run, ours also adds at the top", "s\n0\n0\ne\n", "c\ns\n0\n0\n0\ne\n",
         "s\n0\n0\n0\ne\n"},
        {"both add one to a run, theirs also changes the end", "s\n0\n0\ne\nf\n", "s\n0\n0\n0\ne\nf\n",
         "s\n0\n0\n0\ne\nF\n"},
        {"run at the start of the file", "0\n0\n0\nx\ny\n", "0\n0\nx\ny\nz\n", "0\n0\nx\ny\n"},
        {"run at the end of the file", "a\nb\n0\n0\n0\n", "A\nb\n0\n0\n", "a\nb\n0\n0\n"},
        {"whole file is the run", "0\n0\n0\n0\n", "0\n0\n0\n", "0\n0\n0\n"},
        {"added to a run at the end", "a\nb\n0\n", "A\nb\n0\n0\n", "a\nb\n0\n0\n"},
        {"runs of two-line pairs", "p\nk\nv\nk\nv\nk\nv\nq\n", "P\np\nk\nv\nk\nv\nq\n", "p\nk\nv\nk\nv\nq\n"},
    };
    for (const Case& c : cases) {
        Sides s(c.base, c.ours, c.theirs);
        Hunk_List hunks = s.hunks();
        EXPECT_TRUE(std::none_of(hunks.begin(), hunks.end(), [](const Diff3_Hunk& h) { return h.kind == Hunk_Kind::Conflict; }))
            << c.name;
        EXPECT_EQ(render(s, hunks), git_merge(c.base, c.ours, c.theirs)) << c.name;
    }
}

// Both sides put the same block, with two blank lines in it, where the base
// had one, and one side or both changed something further away. Diffs that
// keep the base's blank line as different blank lines of the block put each
// side's part of the block on a different side of it; joined, the two
// conflicts hold the same lines on both sides. However the diffs pair them,
// that is the change both made, clean, as git merges it.
TEST(Diff3, SameBlockKeepingDifferentBlankLinesMergesOnce) {
    const std::string base = "#include \"cache.h\"\n\nint main(void)\n{\n\treturn 0;\n}\n";
    const std::string block = "#include \"cache.h\"\n#include \"config.h\"\n\nstatic int verbose;\n\n"
                              "/* Runs the command. */\nint main(void)\n{\n\treturn 0;\n}\n";
    struct Case {
        const char* name;
        std::string ours, theirs;
    };
    const Case cases[] = {
        {"theirs adds a line at the end", block, block + "/* end */\n"},
        {"theirs changes the body", block,
         "#include \"cache.h\"\n#include \"config.h\"\n\nstatic int verbose;\n\n"
         "/* Runs the command. */\nint main(void)\n{\n\treturn 1;\n}\n"},
        {"ours adds at the top, theirs at the end", "/* top */\n" + block, block + "/* end */\n"},
    };
    for (const Case& c : cases) {
        Sides s(base, c.ours, c.theirs);
        Hunk_List hunks = s.hunks();
        EXPECT_TRUE(std::none_of(hunks.begin(), hunks.end(), [](const Diff3_Hunk& h) { return h.kind == Hunk_Kind::Conflict; }))
            << c.name << ": " << hunks_text(hunks);
        const std::string git = git_merge(base, c.ours, c.theirs);
        EXPECT_EQ(git.find("<<<<<<<"), std::string::npos) << c.name;
        EXPECT_EQ(render(s, hunks), git) << c.name;
    }
}

// Both sides make the same change; one of them also adds or drops a line
// next to it. That extra line moves one side's diff onto other copies of
// the repeated lines, so the three-way hunks cut what both wrote at
// different places and a conflict or a one-sided hunk sits inside it.
// Taken alone, each piece would write part of the shared lines twice or
// lose part of them. Each is one change both made: clean, with git's text
// where git's diffs cut it alike, and otherwise with the side's text that
// holds both changes (git itself takes the deletion twice there).
TEST(Diff3, SameChangeAcrossAOneSidedHunkMergesOnce) {
    struct Case {
        const char *name, *base, *ours, *theirs;
        const char* merged;  // null: git's clean merge
    };
    const Case cases[] = {
        {"ours adds a line at the top", "\n\na\n\n\na\n", "a\n\n\n\na\n\na\na\n", "\n\n\na\n\na\na\n"},
        {"theirs adds a line at the end", "\nb\n\na\n\nb\n", "a\nb\n\nb\nb\n\nb\n", "a\nb\n\nb\nb\n\nb\nb\n"},
        {"ours adds a blank line at the top", "\n\nb\n\na\na\na\n\na\n", "\n\n\nb\n\n\na\na\n\na\n",
         "\n\nb\n\n\na\na\n\na\n"},
        {"both delete one of a run, theirs adds at the top", "a\nb\nb\nb\n", "a\nb\nb\n", "\na\n\na\nb\nb\n",
         "\na\n\na\nb\nb\n"},
        {"both delete one blank line, ours adds at the top", "b\n\n\n\n", "a\na\nb\nb\n\n\n", "b\n\n\n",
         "a\na\nb\nb\n\n\n"},
    };
    for (const Case& c : cases) {
        Sides s(c.base, c.ours, c.theirs);
        Hunk_List hunks = s.hunks();
        EXPECT_TRUE(std::none_of(hunks.begin(), hunks.end(), [](const Diff3_Hunk& h) { return h.kind == Hunk_Kind::Conflict; }))
            << c.name << ": " << hunks_text(hunks);
        if (c.merged) {
            EXPECT_EQ(render(s, hunks), c.merged) << c.name << ": " << hunks_text(hunks);
        } else {
            const std::string git = git_merge(c.base, c.ours, c.theirs);
            EXPECT_EQ(git.find("<<<<<<<"), std::string::npos) << c.name;
            EXPECT_EQ(render(s, hunks), git) << c.name << ": " << hunks_text(hunks);
        }
    }
}

// Many small triples over a blank line and one or two others, in three
// families: three texts drawn at random; ours a few edits from base and
// theirs one edit from ours (or the other way round); both sides a shared
// edit of base plus one or two of their own. Wherever a run of hunks holds
// the same lines on both sides, no hunk inside it may say they differ: that
// text is what both wrote, and taking either side of a conflict, or a
// one-sided hunk, inside it would write part of it twice or lose part of it.
TEST(Diff3, WhatBothSidesHoldAlikeIsOneChange) {
    std::mt19937 rng(4711);
    std::pmr::unsynchronized_pool_resource pool;
    for (int k = 0; k < 30000; ++k) {
        const auto [base, ours, theirs] = td_test::tiny_triple(rng, k);
        Hunk_List hunks = diff3_ids(base, ours, theirs, &pool);
        const std::array<i64, 2> run = td_test::agreeing_run_with_difference<Diff3_Hunk>(hunks, ours, theirs);
        ASSERT_EQ(run[0], -1) << "round " << k << ": hunks " << run[0] << ".." << run[1]
                              << " hold the same lines on both sides: " << hunks_text(hunks) << "\nbase " << ids_text(base)
                              << "\nours " << ids_text(ours) << "\ntheirs " << ids_text(theirs);
    }
}

// Whether the two diffs (as match maps) cut the same inserted lines at
// different copies of a repeated line: some base line both keep has, up to
// the base lines both keep before and after it, different ours and theirs
// lines on each side of it, which read the same once joined.
bool cut_at_different_copies(const std::vector<u32>& ours, const std::vector<u32>& theirs, const Match_Map& to_ours,
                             const Match_Map& to_theirs) {
    std::vector<i64> kept;  // base lines both diffs keep, with the two ends as sentinels
    kept.push_back(-1);
    for (usize b = 0; b < to_ours.size(); ++b)
        if (to_ours[b] >= 0 && to_theirs[b] >= 0) kept.push_back(static_cast<i64>(b));
    kept.push_back(static_cast<i64>(to_ours.size()));
    auto at = [&](const Match_Map& map, const std::vector<u32>& side, i64 b) {
        return b < 0 ? i64{-1} : b >= static_cast<i64>(map.size()) ? static_cast<i64>(side.size()) : map[static_cast<usize>(b)];
    };
    auto lines = [](const std::vector<u32>& side, i64 from, i64 to) {
        return std::vector<u32>(side.begin() + from + 1, side.begin() + to);
    };
    for (usize k = 1; k + 1 < kept.size(); ++k) {
        const i64 prev = kept[k - 1], b = kept[k], next = kept[k + 1];
        const i64 o0 = at(to_ours, ours, prev), o1 = at(to_ours, ours, b), o2 = at(to_ours, ours, next);
        const i64 t0 = at(to_theirs, theirs, prev), t1 = at(to_theirs, theirs, b), t2 = at(to_theirs, theirs, next);
        if (lines(ours, o0, o1) != lines(theirs, t0, t1) && lines(ours, o1, o2) != lines(theirs, t1, t2) &&
            lines(ours, o0, o2) == lines(theirs, t0, t2))
            return true;
    }
    return false;
}

// Random triples over a few distinct lines, so runs of equal lines are
// everywhere, often with an edit both sides share. Minimal line diffs are
// not unique (base a b a, ours a: keep either a), so the merges are compared
// where both of our line diffs change the same lines as git's own: there our
// merge must be clean exactly when git's is, with git's text byte for byte;
// an edit applied twice or lost would show. Git runs once for all triples.
// A second family has both sides put the same block in place of a blank
// line of the base, the block holding two or three blank lines of its own,
// and then one side or both edit elsewhere, each with a line of its own;
// only triples whose two diffs keep the base's blank line as different
// blank lines of the block are taken. Git's diffs mostly cut such a block
// alike, ours do not, yet what both inserted is one change: these are all
// compared, whichever lines the diffs change. Every triple, compared or not,
// holds no run of hunks over which ours and theirs have the same lines yet a
// hunk says they differ.
TEST(Diff3, CleanMergesMatchGitOnRandomTriples) {
    constexpr int kTriples = 400;        // few distinct lines
    constexpr int kBlockTriples = 150;   // a shared block of blank lines, cut at different ones
    std::mt19937 rng(818);
    auto text_of = [](const std::vector<u32>& ids, bool zero_is_blank) {
        std::string t;
        for (u32 id : ids) t += (zero_is_blank && id == 0 ? std::string() : std::string(1, static_cast<char>('a' + id))) + "\n";
        return t;
    };
    struct Triple {
        std::vector<u32> ids[3];
        std::string texts[3];
    };
    std::pmr::unsynchronized_pool_resource pool;
    auto map_of = [&](const std::vector<u32>& base, const std::vector<u32>& side) {
        Edit_Script script = diff_lines(base, side, kMyersCapMerge, &pool);
        slide_script(&script, base, side);
        return match_map(script, static_cast<i64>(base.size()), &pool);
    };
    std::vector<Triple> triples;
    for (int k = 0; k < kTriples; ++k) {
        Triple& t = triples.emplace_back();
        u32 alphabet = 2 + k % 3;
        t.ids[0] = td_test::random_ids(rng, rng() % 16, alphabet);
        std::vector<u32> shared = k % 2 ? td_test::mutate(rng, t.ids[0], alphabet, 1) : t.ids[0];
        t.ids[1] = td_test::mutate(rng, shared, alphabet, rng() % 3);
        t.ids[2] = td_test::mutate(rng, shared, alphabet, rng() % 3);
    }
    for (int k = 0; static_cast<int>(triples.size()) < kTriples + kBlockTriples; ++k) {
        ASSERT_LT(k, 100 * kBlockTriples) << "the block family should find its shape far sooner";
        // 0 is the blank line, 1 .. alphabet the base's letters, the next two
        // the block's own, the two after them each side's.
        const u32 alphabet = 2 + k % 3, block_letter = alphabet + 1, ours_line = alphabet + 3, theirs_line = alphabet + 4;
        Triple t;
        t.ids[0] = td_test::random_ids(rng, rng() % 16, alphabet);
        for (u32& id : t.ids[0]) id += 1;
        const usize at = rng() % (t.ids[0].size() + 1);
        std::vector<u32> block;
        for (int q = 1 + rng() % 2; q > 0; --q) block.push_back(block_letter + rng() % 2);
        for (int q = 2 + rng() % 2; q > 0; --q) {
            block.push_back(0);
            if (rng() % 2) block.push_back(block_letter + rng() % 2);
        }
        if (rng() % 2) block.push_back(block_letter + rng() % 2);
        std::vector<u32> shared = t.ids[0];
        shared.insert(shared.begin() + at, block.begin(), block.end());
        t.ids[0].insert(t.ids[0].begin() + at, 0);
        auto edit = [&](std::vector<u32>* v, u32 line) {
            const usize p = rng() % (v->size() + 1);
            switch (rng() % 3) {
            case 0: v->insert(v->begin() + p, line); break;
            case 1: if (p < v->size()) (*v)[p] = line; break;
            default: if (p < v->size()) v->erase(v->begin() + p);
            }
        };
        t.ids[1] = t.ids[2] = shared;
        const int who = rng() % 3;  // ours, theirs or both edit
        if (who != 1) edit(&t.ids[1], ours_line);
        if (who != 0) edit(&t.ids[2], theirs_line);
        if (cut_at_different_copies(t.ids[1], t.ids[2], map_of(t.ids[0], t.ids[1]), map_of(t.ids[0], t.ids[2])))
            triples.push_back(std::move(t));
    }
    std::vector<std::array<std::string, 3>> texts;
    for (usize k = 0; k < triples.size(); ++k) {
        for (int side = 0; side < 3; ++side) triples[k].texts[side] = text_of(triples[k].ids[side], static_cast<int>(k) >= kTriples);
        texts.push_back({triples[k].texts[0], triples[k].texts[1], triples[k].texts[2]});
    }
    const td_test::Git_Merges git_merges = td_test::git_merge_all(texts);

    int compared = 0, clean = 0, block_clean = 0, block_joined = 0;
    for (usize k = 0; k < triples.size(); ++k) {
        const Triple& t = triples[k];
        const bool block_family = static_cast<int>(k) >= kTriples;
        Sides s(t.texts[0], t.texts[1], t.texts[2]);
        Hunk_List hunks = s.hunks();
        const std::string what = t.texts[0] + "--\n" + t.texts[1] + "--\n" + t.texts[2];
        // What both sides hold alike is never a conflict nor taken apart.
        const std::array<i64, 2> run = td_test::agreeing_run_with_difference<Diff3_Hunk>(hunks, s.ids[1], s.ids[2]);
        ASSERT_EQ(run[0], -1) << "hunks " << run[0] << ".." << run[1] << " hold the same lines on both sides: "
                              << hunks_text(hunks) << "\n" << what;
        if (!block_family) {
            bool same_diffs = true;
            Match_Map maps[2] = {Match_Map(&pool), Match_Map(&pool)};
            for (int side = 1; side < 3; ++side) {
                Edit_Script script = diff_lines(t.ids[0], t.ids[side], kMyersCapMerge, &pool);
                slide_script(&script, t.ids[0], t.ids[side]);
                const usize n = t.ids[0].size(), m = t.ids[side].size();
                same_diffs = same_diffs && changed_lines(script, n, m) == changed_lines(git_merges.to_side[side - 1][k], n, m);
                maps[side - 1] = match_map(script, static_cast<i64>(n), &pool);
            }
            // Where the two diffs take apart lines both sides share, git's
            // merge takes each piece on its own and may write a change twice;
            // ours holds to the bound above instead.
            if (!same_diffs || td_test::takes_shared_lines_apart(t.ids[1], t.ids[2], maps[0], maps[1])) continue;
            ++compared;
        }

        const bool ours_clean =
            std::none_of(hunks.begin(), hunks.end(), [](const Diff3_Hunk& h) { return h.kind == Hunk_Kind::Conflict; });
        const bool git_clean = git_merges.clean[k];
        // Git keeps conflicts apart that we join, and joined, their ours and
        // theirs may be the same lines: the change both made. Then every git
        // conflict taken as ours, or every one taken as theirs, gives one and
        // the same text, and that is the merge.
        const std::string& git = git_merges.merged[k];
        const std::string git_ours = side_of_conflicts(git, 1);
        const bool git_joins_clean = !git_clean && git_ours == side_of_conflicts(git, 2);
        ASSERT_EQ(ours_clean, git_clean || git_joins_clean) << what << "--\n" << git;
        if (ours_clean) {
            ASSERT_EQ(render(s, hunks), git_ours) << what;
            ++(block_family ? block_clean : clean);
            block_joined += block_family && git_joins_clean;
        }
    }
    // The comparison must have had cases to compare, clean ones above all,
    // and the blocks cases where git's own conflicts join into one change.
    EXPECT_GT(compared, kTriples / 2);
    EXPECT_GT(clean, kTriples / 4);
    EXPECT_GT(block_clean, kBlockTriples / 2);
    EXPECT_GT(block_joined, kBlockTriples / 10);
}

// The generated table without unique lines (64 rows over 100,000 lines):
// ours changes 10% of its rows, theirs one row in the middle that ours left
// alone, with the rows around it. Merged, that is ours with theirs' row, and
// clean, where a line diff that gave up past the cap made all between ours'
// first and last change one conflict. Git's own diff of such a table may
// pair rows a multiple of 64 lines apart; the row is one git pairs with
// itself, so git's text must be the same.
TEST(Diff3, OneRowChangeMergesIntoRepeatedTable) {
    td_test::Table_Pair t = td_test::table_pair(64, 100000, 64, 10000);
    const std::string base = td_test::table_text(t.a), ours = td_test::table_text(t.b);
    testkit::Temp_Dir dir("brenvik-table-merge");
    testkit::write_file(dir.join("base"), base);
    testkit::write_file(dir.join("ours"), ours);
    const usize n = t.a.size();
    const std::vector<bool> git_changed =
        changed_lines(testkit::sh("git diff --no-index -U0 base ours", dir.path()).out, n, n);
    std::vector<usize> git_pair(n, n);  // the ours line git keeps each base line as
    for (usize i = 0, j = 0; i < n && j < n; ++i, ++j) {
        while (i < n && git_changed[i]) ++i;
        while (j < n && git_changed[n + j]) ++j;
        if (i < n && j < n) git_pair[i] = j;
    }
    auto untouched = [&](usize k) {
        for (usize q = k - 4; q <= k + 4; ++q)
            if (t.a[q] != t.b[q] || git_pair[q] != q) return false;
        return true;
    };
    usize row = n / 2;
    while (row + 5 < n && !untouched(row)) ++row;
    ASSERT_LT(row + 5, n);
    std::vector<u32> theirs_rows = t.a, merged_rows = t.b;
    theirs_rows[row] = merged_rows[row] = 99;  // a row the table does not have
    const std::string theirs = td_test::table_text(theirs_rows);

    Sides s(base, ours, theirs);
    Hunk_List hunks = s.hunks();
    EXPECT_EQ(std::count_if(hunks.begin(), hunks.end(), [](const Diff3_Hunk& h) { return h.kind == Hunk_Kind::Conflict; }), 0);
    // Compared as flags: printing two 100,000-line texts that differ costs far more than the test.
    const std::string merged = render(s, hunks), git = git_merge(base, ours, theirs);
    EXPECT_TRUE(merged == td_test::table_text(merged_rows));
    const usize at = static_cast<usize>(std::mismatch(merged.begin(), merged.end(), git.begin(), git.end()).first - merged.begin());
    EXPECT_TRUE(merged == git) << "first difference at byte " << at << ":\n"
                               << merged.substr(at > 200 ? at - 200 : 0, 400) << "\n---- git:\n"
                               << git.substr(at > 200 ? at - 200 : 0, 400);
}

}  // namespace
}  // namespace brenvik
