// Merge documents of small triples against git's merge-file and against
// what both sides agree on: lines both sides hold alike are written once,
// whether the document is left as built or every conflict is taken as ours
// or as theirs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "merge_check.h"
#include "merge_test_util.h"
#include "td_test_util.h"
#include "testkit.h"

namespace brenvik {
namespace {

using namespace merge_test;

std::string git_merge(const std::string& base, const std::string& ours, const std::string& theirs) {
    testkit::Temp_Dir dir("merge-git");
    testkit::write_file(dir.join("base"), base);
    testkit::write_file(dir.join("ours"), ours);
    testkit::write_file(dir.join("theirs"), theirs);
    testkit::Sh_Result r = testkit::sh("git merge-file -p ours base theirs", dir.path());
    EXPECT_EQ(r.code, 0) << "git merges this cleanly\n" << r.out << r.err;
    return r.out;
}

std::string lines_text(const Merge_Doc* doc, Side side, i64 start, i64 end) {
    std::string out;
    for (i64 k = start; k < end; ++k) out += std::string(doc->sides[usize(side)].lines[usize(k)]) + std::string(doc->eol);
    return out;
}

// Over every run of regions whose ours and theirs lines are the same, the
// result holds exactly those lines: nothing both sides wrote is doubled or
// lost, however the conflicts are settled. `what` names the state checked.
void expect_shared_lines_once(const Merge_Doc* doc, const char* what, const std::string& triple) {
    const std::string text = result(doc);
    const std::span<const Region> regions = doc->regions;
    std::span<const u32> ours = doc->sides[1].ids, theirs = doc->sides[2].ids;
    for (usize l = 0; l < regions.size(); ++l) {
        for (usize r = l; r < regions.size(); ++r) {
            const i64 os = regions[l].ours_start, oe = regions[r].ours_end;
            const i64 ts = regions[l].theirs_start, te = regions[r].theirs_end;
            if (oe - os != te - ts || !std::equal(ours.begin() + os, ours.begin() + oe, theirs.begin() + ts)) continue;
            const i64 from = regions[l].output_start, to = regions[r].output_end;
            ASSERT_EQ(text.substr(usize(from), usize(to - from)), lines_text(doc, Side::Ours, os, oe))
                << what << ": regions " << l << ".." << r << " hold the same lines on both sides\n" << triple;
        }
    }
}

// Taking ours, then theirs, for every conflict of a document, and the
// document as built: what both sides hold alike comes out once each time.
void expect_shared_lines_once_whatever_is_taken(Merge_Doc* doc, const std::string& triple) {
    expect_shared_lines_once(doc, "as built", triple);
    if (conflict_index(doc) < 0) return;
    doc_resolve_all(doc, Resolution::Ours);
    expect_shared_lines_once(doc, "every conflict taken as ours", triple);
    ASSERT_TRUE(doc_undo(doc, nullptr));
    doc_resolve_all(doc, Resolution::Theirs);
    expect_shared_lines_once(doc, "every conflict taken as theirs", triple);
    ASSERT_TRUE(doc_undo(doc, nullptr));
}

std::string without_final_newline(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Both sides make the same change and theirs also adds a line after it. The
// line moves theirs' diff onto other copies of the repeated lines, so the
// document would cut what both wrote into two conflicts with a line only
// ours added between them; taking theirs for both would then write that
// line twice. It is one change both made: clean, with git's text, and
// settling every conflict as ours or as theirs leaves it so.
TEST(Merge_Doc, SameChangeWithALineAfterItMergesOnce) {
    const std::string base = "\nreturn;\n\n}\n\nreturn;\n";
    const std::string ours = "}\nreturn;\n\nreturn;\nreturn;\n\nreturn;\n";
    const std::string theirs = ours + "return;\n";
    const std::string git = git_merge(base, ours, theirs);
    Doc_Ptr doc = make_doc(base, ours, theirs);
    expect_invariants(doc.get());
    for (Resolution taken : {Resolution::Ours, Resolution::Theirs}) {
        SCOPED_TRACE(to_text(taken));
        doc_resolve_all(doc.get(), taken);
        bool resolved = false;
        EXPECT_EQ(output(doc.get(), &resolved), git);
        EXPECT_TRUE(resolved);
        expect_invariants(doc.get());
        doc_undo(doc.get(), nullptr);
    }
    EXPECT_EQ(conflict_index(doc.get()), -1);
}

// Many small triples over a blank line and one or two others, with and
// without a final line break, in three families: three texts drawn at
// random; ours a few edits from base and theirs one edit from ours (or the
// other way round); both a shared edit of base plus one or two of their own.
// Every document holds the shared lines once, as built and with every
// conflict taken as ours or as theirs. Where our two line diffs change the
// same lines as git's, and do not take apart lines both sides share (git
// takes such pieces one by one and may write a change twice), the merge is
// clean exactly when git's is, with git's text byte for byte; or, where
// git's conflicts read the same taken as either side, clean with that text
// (its final line break is decided by our own rule, git's markers always
// end their lines).
TEST(Merge_Doc, SmallTriplesMergeAsGitMergeFile) {
    constexpr int kTriples = 1500;
    std::mt19937 rng(1004);
    const char* lines[3] = {"", "a", "b"};
    auto text_of = [&](const std::vector<u32>& ids) {
        std::string t;
        for (u32 id : ids) t += std::string(lines[id]) + "\n";
        if (!t.empty() && rng() % 4 == 0) t.pop_back();
        return t;
    };
    std::vector<std::array<std::string, 3>> triples;
    for (int k = 0; k < kTriples; ++k) {
        const td_test::Id_Triple t = td_test::tiny_triple(rng, k);
        triples.push_back({text_of(t.base), text_of(t.ours), text_of(t.theirs)});
    }
    const td_test::Git_Merges git = td_test::git_merge_all(triples);

    std::pmr::unsynchronized_pool_resource pool;
    int compared = 0, clean = 0, joined = 0;
    for (usize k = 0; k < triples.size(); ++k) {
        const auto& [base, ours, theirs] = triples[k];
        const std::string triple = "base:\n" + base + "|\nours:\n" + ours + "|\ntheirs:\n" + theirs + "|";
        Doc_Ptr doc = make_doc(base, ours, theirs);
        ASSERT_NO_FATAL_FAILURE(expect_shared_lines_once_whatever_is_taken(doc.get(), triple));

        bool same_diffs = true;
        Match_Map maps[2] = {Match_Map(&pool), Match_Map(&pool)};
        std::span<const u32> base_ids = doc->sides[0].ids;
        for (int side = 1; side < 3; ++side) {
            std::span<const u32> ids = doc->sides[usize(side)].ids;
            Edit_Script script = diff_lines(base_ids, ids, kMyersCapMerge, &pool);
            slide_script(&script, base_ids, ids);
            same_diffs = same_diffs && td_test::changed_lines(script, base_ids.size(), ids.size()) ==
                                           td_test::changed_lines(git.to_side[side - 1][k], base_ids.size(), ids.size());
            maps[side - 1] = match_map(script, i64(base_ids.size()), &pool);
        }
        if (!same_diffs || td_test::takes_shared_lines_apart(doc->sides[1].ids, doc->sides[2].ids, maps[0], maps[1]))
            continue;
        ++compared;
        bool resolved = false;
        const std::string merged = output(doc.get(), &resolved);
        const std::string git_ours = td_test::side_of_conflicts(git.merged[k], 1);
        const bool git_joins_clean = !git.clean[k] && git_ours == td_test::side_of_conflicts(git.merged[k], 2);
        ASSERT_EQ(resolved, git.clean[k] || git_joins_clean) << triple << "\ngit:\n" << git.merged[k] << "|\nours:\n" << merged;
        if (!resolved) continue;
        if (git.clean[k]) {
            ASSERT_EQ(merged, git.merged[k]) << triple;
            ++clean;
        } else {
            ASSERT_EQ(without_final_newline(merged), without_final_newline(git_ours)) << triple << "\ngit:\n" << git.merged[k];
            ++joined;
        }
    }
    // Enough of each kind was compared for the comparison to mean something.
    EXPECT_GT(compared, kTriples / 2);
    EXPECT_GT(clean, kTriples / 5);
    EXPECT_GT(joined, 0);
}


// A source file of the project at the commits from HEAD that changed it,
// oldest first, with those commits.
struct History_File {
    std::string path;
    std::vector<std::string> commits;
    std::vector<std::string> versions;
};

// The project's own source files changed by at least three of the last
// `commits` commits from HEAD, read from the source folder's repository;
// none where it has no history.
std::vector<History_File> history_versions(int commits) {
    const std::string src = testkit::source_dir();
    testkit::Sh_Result log = testkit::sh(
        "git -C " + testkit::shq(src) +
        format(" log -n %d --no-merges --diff-filter=M --format=@%%H --name-only HEAD -- '*.cpp' '*.h'", commits));
    if (log.code != 0) return {};
    std::map<std::string, std::vector<std::string>> commits_of;  // path: its commits, newest first
    std::string commit;
    std::istringstream in(log.out);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("@")) commit = line.substr(1);
        else if (!line.empty()) commits_of[line].push_back(commit);
    }
    std::vector<History_File> out;
    std::string wanted;
    for (const auto& [path, ids] : commits_of) {
        if (ids.size() < 3) continue;
        out.push_back({path, {ids.rbegin(), ids.rend()}, {}});
        for (const std::string& id : out.back().commits) wanted += id + ":" + path + "\n";
    }
    testkit::Temp_Dir dir("merge-history");
    testkit::write_file(dir.join("wanted"), wanted);
    testkit::Sh_Result blobs = testkit::sh("git -C " + testkit::shq(src) + " cat-file --batch < wanted", dir.path());
    if (blobs.code != 0) return {};
    // Each "<id> blob <size>", the bytes, a line feed.
    usize at = 0;
    for (History_File& f : out) {
        for (usize k = 0; k < f.commits.size() && at < blobs.out.size(); ++k) {
            const usize eol = blobs.out.find('\n', at);
            const std::string header = blobs.out.substr(at, eol - at);
            const usize size = std::stoul(header.substr(header.rfind(' ') + 1));
            f.versions.push_back(blobs.out.substr(eol + 1, size));
            at = eol + 1 + size + 1;
        }
    }
    return out;
}

// A line with a letter or digit that `merged` writes more often than ours,
// theirs and git's own merge (`git_merged`) each hold it: what either side
// wrote, doubled. Lines of braces and blanks alone repeat in any merge that
// takes additions from both sides.
std::string line_written_too_often(const std::string& merged, const std::string& ours, const std::string& theirs,
                                   const std::string& git_merged) {
    auto counts = [](const std::string& text) {
        std::map<std::string, int> n;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (std::any_of(line.begin(), line.end(), [](char c) { return std::isalnum(u8(c)); })) ++n[line];
        return n;
    };
    std::map<std::string, int> m = counts(merged), o = counts(ours), t = counts(theirs), g = counts(git_merged);
    for (const auto& [line, n] : m)
        if (n > std::max({o[line], t[line], g[line]}))
            return format("%q %d times, ours %d, theirs %d, git %d", line, n, o[line], t[line], g[line]);
    return {};
}

// A block both sides moved differently: ours keeps its first line where it
// was, theirs moves it below the line after the lines both dropped, where
// it is a few lines from the conflict over what stood between. Taken on its
// own, the moved line came out beside ours' copy of it whenever every
// conflict was taken as ours. However every conflict is taken, no line
// comes out more often than a side holds it.
TEST(Merge_Doc, ABlockMovedBesideAConflictIsWrittenOnce) {
    const std::string base = "void build(int n) {\n    one();\n    two();\n    three();\n    }\n    return n;\n}\n";
    const std::string ours = "void build(int n) {\n    }\n    return n;\n";
    const std::string theirs = "    }\nvoid build(int n) {\n    return n;\n";
    Doc_Ptr doc = make_doc(base, ours, theirs);
    ASSERT_GE(conflict_index(doc.get()), 0);
    for (Resolution taken : {Resolution::Ours, Resolution::Theirs}) {
        SCOPED_TRACE(to_text(taken));
        doc_resolve_all(doc.get(), taken);
        const std::string merged = output(doc.get());
        EXPECT_EQ(line_written_too_often(merged, ours, theirs, ""), "") << merged;
        EXPECT_EQ(merged, taken == Resolution::Ours ? ours : theirs);
        expect_invariants(doc.get());
        ASSERT_TRUE(doc_undo(doc.get(), nullptr));
    }
}

// Real files at three points of the project's history, taken as base, ours
// and theirs in the orders that make both sides change the same stretches
// (one side going back where the other goes on): every conflict taken as
// ours, and every conflict taken as theirs, writes what git merge-file
// --ours and --theirs write. Where the two line diffs cut a change
// differently the texts may differ, yet nothing either side wrote comes out
// more often than that side holds it.
TEST(Merge_Doc, AllOursAndAllTheirsOfRealFilesMatchGit) {
    const std::vector<History_File> files = history_versions(100);
    if (files.empty()) GTEST_SKIP() << "the source folder has no history";
    std::vector<std::array<std::string, 3>> triples;
    std::vector<std::string> triple_names;
    for (const History_File& f : files) {
        const std::vector<std::string>& v = f.versions;
        for (usize k = 0; k + 2 < v.size(); ++k) {
            const std::string &a = v[k], &b = v[k + 1], &c = v[k + 2];
            triples.push_back({b, a, c});
            triples.push_back({b, c, a});
            for (const char* order : {"(b a c)", "(b c a)"})
                triple_names.push_back(format("%s at %s, %s, %s %s", f.path, f.commits[k], f.commits[k + 1],
                                              f.commits[k + 2], order));
        }
    }
    for (Resolution taken : {Resolution::Ours, Resolution::Theirs}) {
        SCOPED_TRACE(to_text(taken));
        const td_test::Git_Merges git =
            td_test::git_merge_all(triples, taken == Resolution::Ours ? "ours" : "theirs");
        int same = 0, differ = 0;
        for (usize k = 0; k < triples.size(); ++k) {
            const auto& [base, ours, theirs] = triples[k];
            Doc_Ptr doc = make_doc(base, ours, theirs);
            doc_resolve_all(doc.get(), taken);
            const std::string merged = output(doc.get());
            if (merged == git.merged[k]) {
                ++same;
                continue;
            }
            ++differ;
            EXPECT_EQ(line_written_too_often(merged, ours, theirs, git.merged[k]), "")
                << "base, ours and theirs of " << triple_names[k];
        }
        // Most merges are git's to the byte.
        EXPECT_GT(same, 9 * differ) << same << " the same as git's, " << differ << " not";
    }
}

}  // namespace
}  // namespace brenvik
