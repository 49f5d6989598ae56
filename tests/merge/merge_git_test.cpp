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
#include <cstdio>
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


// A merged text cut into what every conflict holds: plain lines, and for
// each conflict (git's markers, or the document's with its base section)
// its ours lines and its theirs lines. Labels and the final line break aside,
// two merges that cut the same conflicts read the same.
struct Merge_Piece {
    bool conflict = false;
    std::vector<std::string> ours, theirs;  // plain lines go in `ours`
    bool operator==(const Merge_Piece&) const = default;
};

std::vector<Merge_Piece> pieces_of(const std::string& merged) {
    std::vector<Merge_Piece> out;
    std::istringstream in(merged);
    int part = 0;  // 0 outside a conflict, 1 ours, 2 base, 3 theirs
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("<<<<<<< ")) {
            out.push_back({true, {}, {}});
            part = 1;
        } else if (part == 1 && line.starts_with("||||||| ")) {
            part = 2;
        } else if ((part == 1 || part == 2) && line == "=======") {
            part = 3;
        } else if (part == 3 && line.starts_with(">>>>>>> ")) {
            part = 0;
        } else if (part == 0) {
            if (out.empty() || out.back().conflict) out.push_back({});
            out.back().ours.push_back(line);
        } else if (part != 2) {
            (part == 1 ? out.back().ours : out.back().theirs).push_back(line);
        }
    }
    return out;
}

// The pieces with conflict `nth` taken as one side (1 ours, 2 theirs), its
// lines joined to the plain lines around it.
std::vector<Merge_Piece> with_one_taken(const std::vector<Merge_Piece>& pieces, int nth, int side) {
    std::vector<Merge_Piece> out;
    auto plain = [&](const std::vector<std::string>& lines) {
        if (out.empty() || out.back().conflict) out.push_back({});
        out.back().ours.insert(out.back().ours.end(), lines.begin(), lines.end());
    };
    for (const Merge_Piece& p : pieces) {
        if (!p.conflict) plain(p.ours);
        else if (nth-- == 0) plain(side == 1 ? p.ours : p.theirs);
        else out.push_back(p);
    }
    std::erase_if(out, [](const Merge_Piece& p) { return !p.conflict && p.ours.empty(); });
    return out;
}

std::map<std::string, int> line_counts(const std::string& text) {
    std::map<std::string, int> n;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) ++n[line];
    return n;
}

// How a merge taken as one side can fail the rule: a line held fewer times
// than git's merge holds it, or more times than git's and each of base,
// ours and theirs hold it; empty when it holds.
std::string dropped_or_doubled(const std::string& merged, const std::array<std::string, 3>& triple,
                               const std::string& git, bool doubling_only) {
    std::map<std::string, int> m = line_counts(merged), g = line_counts(git), b = line_counts(triple[0]),
                               o = line_counts(triple[1]), t = line_counts(triple[2]);
    for (const auto& [line, n] : g)
        if (!doubling_only && m[line] < n) return format("%q dropped: %d times, git %d", line, m[line], n);
    for (const auto& [line, n] : m)
        if (n > std::max({g[line], b[line], o[line], t[line]}))
            return format("%q doubled: %d times, git %d, base %d, ours %d, theirs %d", line, n, g[line], b[line], o[line],
                          t[line]);
    return {};
}

struct Side_Counts {
    int same_as_git = 0;    // byte for byte
    int within_rule = 0;    // another text that drops and doubles nothing
    int other_pairing = 0;  // where git's diff pairs lines otherwise
    int picks = 0;          // single picks compared with git's
    int split_by_git = 0;   // conflicts git cuts in two at shared lines
};

// The rule for taking one side, checked against git on many triples:
// - every conflict taken as ours, or as theirs, gives what git merge-file
//   --ours or --theirs gives, or a text that holds each line no fewer times
//   than git's and no more times than git's or one of base, ours and theirs;
// - the document as built cuts the conflicts git cuts, and taking any one of
//   them as either side gives git's merge with that conflict so taken: a
//   single pick drops nothing that git keeps.
// Where git's own line diff of base to a side pairs lines otherwise than ours
// (it sets aside lines that repeat often, and then its script is not the
// shortest), the two merges may cut changes differently; there only doubling
// is checked. `names` says where each triple came from.
Side_Counts expect_one_side_as_git(const std::vector<std::array<std::string, 3>>& triples,
                                   const std::vector<std::string>& names) {
    const td_test::Git_Merges plain = td_test::git_merge_all(triples, {}, true);
    const td_test::Git_Merges favored[2] = {td_test::git_merge_all(triples, "ours"),
                                            td_test::git_merge_all(triples, "theirs")};
    std::pmr::unsynchronized_pool_resource pool;
    Side_Counts counts;
    for (usize k = 0; k < triples.size(); ++k) {
        SCOPED_TRACE(names[k]);
        const std::array<std::string, 3>& triple = triples[k];
        Doc_Ptr doc = make_doc(triple[0], triple[1], triple[2]);
        bool same_pairing = true;
        std::span<const u32> base_ids = doc->sides[0].ids;
        for (int side = 1; side < 3; ++side) {
            std::span<const u32> ids = doc->sides[usize(side)].ids;
            Edit_Script script = diff_lines(base_ids, ids, kMyersCapMerge, &pool);
            slide_script(&script, base_ids, ids);
            same_pairing = same_pairing && td_test::changed_lines(script, base_ids.size(), ids.size()) ==
                                               td_test::changed_lines(plain.to_side[side - 1][k], base_ids.size(), ids.size());
        }
        counts.other_pairing += !same_pairing;

        const std::vector<Merge_Piece> git_pieces = pieces_of(plain.merged[k]);
        const std::string built = output(doc.get());
        const bool same_conflicts = pieces_of(built) == git_pieces;
        // Git also cuts a conflict in two at four or more lines both sides
        // share inside it; the document keeps it one. Read as either side the
        // two are the same text, but single picks are then not compared.
        const bool same_sides = td_test::side_of_conflicts(built, 1) == td_test::side_of_conflicts(plain.merged[k], 1) &&
                                td_test::side_of_conflicts(built, 2) == td_test::side_of_conflicts(plain.merged[k], 2);
        counts.split_by_git += !same_conflicts && same_sides;
        EXPECT_TRUE(same_conflicts || same_sides || !same_pairing) << "as built:\n" << built << "git:\n" << plain.merged[k];
        if (same_conflicts) {
            const i64 conflicts = std::count_if(git_pieces.begin(), git_pieces.end(), [](auto& p) { return p.conflict; });
            for (i64 c = 0; c < conflicts; ++c) {
                for (int side = 1; side < 3; ++side) {
                    doc_resolve(doc.get(), conflict_index(doc.get(), int(c)), side == 1 ? Resolution::Ours : Resolution::Theirs);
                    EXPECT_EQ(pieces_of(output(doc.get())), with_one_taken(git_pieces, int(c), side))
                        << "conflict " << c << " taken as " << (side == 1 ? "ours" : "theirs");
                    ++counts.picks;
                    EXPECT_TRUE(doc_undo(doc.get(), nullptr));
                }
            }
        }

        for (int side = 0; side < 2; ++side) {
            doc_resolve_all(doc.get(), side == 0 ? Resolution::Ours : Resolution::Theirs);
            const std::string merged = output(doc.get());
            const std::string& git = favored[side].merged[k];
            if (merged == git) {
                ++counts.same_as_git;
            } else {
                EXPECT_EQ(dropped_or_doubled(merged, triple, git, !same_pairing), "")
                    << "every conflict taken as " << (side == 0 ? "ours" : "theirs");
                ++counts.within_rule;
            }
            doc_undo(doc.get(), nullptr);
        }
    }
    return counts;
}

// Cases met in real merges, each a few lines: a line one side moved past a
// conflict's neighbours (kept by all three: taking ours lost it), and a
// block one side moved while the other dropped what surrounded it.
TEST(Merge_Doc, TakingOneSideKeepsWhatGitKeeps) {
    const std::vector<std::array<std::string, 3>> triples = {
        {"a1\nb\nc\np\nq\nr\ns\nM\n", "a2\nb\nc\np\nq\nr\ns\nM\n", "a3\nb\nc\nM\np\nq\nr\ns\n"},
        {"void build(int n) {\n    one();\n    two();\n    three();\n    }\n    return n;\n}\n",
         "void build(int n) {\n    }\n    return n;\n", "    }\nvoid build(int n) {\n    return n;\n"},
    };
    const Side_Counts counts = expect_one_side_as_git(triples, {"moved past a conflict", "moved and dropped around"});
    EXPECT_EQ(counts.same_as_git, 4);
}

// Seeded random triples over alphabets of two to ten lines, both sides a few
// edits from base: lines replaced, dropped, added and moved as blocks.
TEST(Merge_Doc, TakingOneSideOfGeneratedTriplesAsGit) {
    constexpr int kTriples = 2000;
    std::mt19937 rng(70);
    auto edited = [&](std::vector<u32> v, u32 alphabet) {
        for (int e = 1 + int(rng() % 3); e > 0; --e) {
            const usize at = rng() % (v.size() + 1), len = 1 + rng() % 3, end = std::min(v.size(), at + len);
            switch (rng() % 4) {
            case 0: v.erase(v.begin() + i64(at), v.begin() + i64(end)); break;
            case 1:
                for (usize k = 0; k < len; ++k) v.insert(v.begin() + i64(at), rng() % alphabet);
                break;
            case 2:
                for (usize k = at; k < end; ++k) v[k] = rng() % alphabet;
                break;
            default: {
                const std::vector<u32> block(v.begin() + i64(at), v.begin() + i64(end));
                v.erase(v.begin() + i64(at), v.begin() + i64(end));
                v.insert(v.begin() + i64(rng() % (v.size() + 1)), block.begin(), block.end());
            }
            }
        }
        return v;
    };
    auto text_of = [](const std::vector<u32>& ids) {
        std::string t;
        for (u32 id : ids) t += std::string(1, char('a' + id)) + "\n";
        return t;
    };
    std::vector<std::array<std::string, 3>> triples;
    std::vector<std::string> names;
    const u32 alphabets[] = {2, 3, 4, 6, 10};
    for (int k = 0; k < kTriples; ++k) {
        const u32 alphabet = alphabets[rng() % 5];
        const std::vector<u32> base = td_test::random_ids(rng, rng() % 14, alphabet);
        triples.push_back({text_of(base), text_of(edited(base, alphabet)), text_of(edited(base, alphabet))});
        names.push_back("base:\n" + triples.back()[0] + "ours:\n" + triples.back()[1] + "theirs:\n" + triples.back()[2]);
    }
    const Side_Counts counts = expect_one_side_as_git(triples, names);
    std::printf("generated: %d sides as git's, %d others within the rule, %d triples paired otherwise, %d picks, "
                "%d with a conflict git cuts in two\n",
                counts.same_as_git, counts.within_rule, counts.other_pairing, counts.picks, counts.split_by_git);
}

// Real files from diverging lines of this project's history at a fixed
// commit, kept with the tests (data/make_real_triples.sh made the bundle):
// for every merge, each file both lines changed, as the merge base and the
// two parents, and with the first change of each line against the other's
// tip.
TEST(Merge_Doc, TakingOneSideOfRealTriplesAsGit) {
    const std::string bundle = testkit::source_dir() + "/tests/merge/data/real_triples.bundle";
    ASSERT_TRUE(testkit::file_exists(bundle)) << bundle << " is missing: the real triples are part of the tests";
    testkit::Temp_Dir dir("real-triples");
    testkit::sh_ok("git clone -q --bare " + testkit::shq(bundle) + " triples.git", dir.path());
    const std::string git_dir = dir.join("triples.git");
    const std::string listing = testkit::sh_ok("git --git-dir=triples.git show base:triples.txt", dir.path());
    std::vector<std::string> names, files;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        const usize space = line.find(' ');
        files.push_back(line.substr(0, space) + "-" + line.substr(space + 1));
        std::replace(files.back().begin() + i64(space), files.back().end(), '/', '_');
        names.push_back(line);
    }
    ASSERT_GT(files.size(), 0u);
    std::string wanted;
    for (const std::string& f : files)
        for (const char* branch : {"base", "ours", "theirs"}) wanted += std::string(branch) + ":" + f + "\n";
    testkit::write_file(dir.join("wanted"), wanted);
    const std::string blobs = testkit::sh_ok("git --git-dir=triples.git cat-file --batch < wanted", dir.path());
    // Each "<id> blob <size>", the bytes, a line feed.
    std::vector<std::array<std::string, 3>> triples(files.size());
    usize at = 0;
    for (auto& triple : triples) {
        for (std::string& side : triple) {
            const usize eol = blobs.find('\n', at);
            ASSERT_NE(eol, std::string::npos);
            const std::string header = blobs.substr(at, eol - at);
            ASSERT_EQ(header.find("missing"), std::string::npos) << header;
            const usize size = std::stoul(header.substr(header.rfind(' ') + 1));
            side = blobs.substr(eol + 1, size);
            at = eol + 1 + size + 1;
        }
    }
    const Side_Counts counts = expect_one_side_as_git(triples, names);
    std::printf("real: %d sides as git's, %d others within the rule, %d triples paired otherwise, %d picks, "
                "%d with a conflict git cuts in two\n",
                counts.same_as_git, counts.within_rule, counts.other_pairing, counts.picks, counts.split_by_git);
}

}  // namespace
}  // namespace brenvik
