// The merge document model: regions built from base/ours/theirs, the line
// ending, output with conflict markers (also against git merge-file), the
// resolutions and their texts, ticked lines, the final line break and moving
// between conflicts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merge_test_util.h"
#include "testkit.h"

namespace brenvik {
namespace {

using namespace merge_test;

struct Expected_Region {
    Hunk_Kind kind;
    Resolution resolution;
    std::string text;
};

struct Build_Case {
    const char* name;
    std::string base, ours, theirs;
    std::vector<Expected_Region> regions;
};

TEST(Merge_Doc, BuildsOneRegionPerHunk) {
    using K = Hunk_Kind;
    using R = Resolution;
    const std::vector<Build_Case> cases = {
        {"equal", "1\n2\n3\n", "1\n2\n3\n", "1\n2\n3\n", {{K::Unchanged, R::Auto, "1\n2\n3\n"}}},
        {"ours changed", "1\n2\n3\n", "1\n9\n3\n", "1\n2\n3\n",
         {{K::Unchanged, R::Auto, "1\n"}, {K::Ours_Changed, R::Auto, "9\n"}, {K::Unchanged, R::Auto, "3\n"}}},
        {"theirs changed", "1\n2\n3\n", "1\n2\n3\n", "1\n8\n3\n",
         {{K::Unchanged, R::Auto, "1\n"}, {K::Theirs_Changed, R::Auto, "8\n"}, {K::Unchanged, R::Auto, "3\n"}}},
        {"both same", "1\n2\n3\n", "1\n9\n3\n", "1\n9\n3\n",
         {{K::Unchanged, R::Auto, "1\n"}, {K::Both_Same, R::Auto, "9\n"}, {K::Unchanged, R::Auto, "3\n"}}},
        {"conflict", "1\n2\n3\n", "1\n8\n3\n", "1\n9\n3\n",
         {{K::Unchanged, R::Auto, "1\n"}, {K::Conflict, R::Unresolved, ""}, {K::Unchanged, R::Auto, "3\n"}}},
        {"ours deleted", "1\n2\n3\n", "1\n3\n", "1\n2\n3\n",
         {{K::Unchanged, R::Auto, "1\n"}, {K::Ours_Changed, R::Auto, ""}, {K::Unchanged, R::Auto, "3\n"}}},
        {"added at the end", "1\n2\n", "1\n2\n3\n", "9\n2\n",
         {{K::Theirs_Changed, R::Auto, "9\n"}, {K::Unchanged, R::Auto, "2\n"}, {K::Ours_Changed, R::Auto, "3\n"}}},
        {"shared prefix of a conflict", "5\n", "6\n7\n", "6\n8\n",
         {{K::Both_Same, R::Auto, "6\n"}, {K::Conflict, R::Unresolved, ""}}},
        // All three empty: one empty region, so edits always have a home.
        {"all empty", "", "", "", {{K::Unchanged, R::Auto, ""}}},
    };
    for (const Build_Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc_Ptr doc = make_doc(c.base, c.ours, c.theirs);
        expect_invariants(doc.get());
        ASSERT_EQ(doc->regions.size(), c.regions.size());
        for (usize i = 0; i < c.regions.size(); ++i) {
            const Region& r = doc->regions[i];
            EXPECT_EQ(r.kind, c.regions[i].kind) << i;
            EXPECT_EQ(r.resolution, c.regions[i].resolution) << i;
            EXPECT_EQ(region_text(doc.get(), i64(i)), c.regions[i].text) << i;
            EXPECT_TRUE(r.picks.empty() && !r.edited && !r.theirs_first && !r.eol_added);
        }
        EXPECT_TRUE(doc->undo_list.empty());
    }
}

TEST(Merge_Doc, LineEndingComesFromOursFirstBreak) {
    struct Case {
        std::string ours, theirs, eol, result;
    };
    // Base is ours; theirs changes the middle line. The document writes every
    // line with its own EOL, whatever the inputs used.
    const std::vector<Case> cases = {
        {"a\r\nb\r\nc\r\n", "a\nT\nc\n", "\r\n", "a\r\nT\r\nc\r\n"},
        {"a\nb\r\nc\r\n", "a\r\nT\r\nc\r\n", "\n", "a\nT\nc\n"},
        {"\r\nb\nc\n", "\nT\nc\n", "\r\n", "\r\nT\r\nc\r\n"},
        {"abc", "abc", "\n", "abc\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ours);
        Doc_Ptr doc = make_doc(c.ours, c.ours, c.theirs);
        EXPECT_EQ(doc->eol, c.eol);
        EXPECT_EQ(result(doc.get()), c.result);
    }
}

TEST(Merge_Doc, OutputWritesMarkersForOpenConflicts) {
    struct Case {
        const char* name;
        std::string base, ours, theirs, expected;
    };
    const std::vector<Case> cases = {
        {"one line each", "x\n", "y\n", "z\n", "<<<<<<< ours\ny\n||||||| base\nx\n=======\nz\n>>>>>>> theirs\n"},
        {"empty base range", "", "y\n", "z\n", "<<<<<<< ours\ny\n||||||| base\n=======\nz\n>>>>>>> theirs\n"},
        {"between context", "a\nx\nb\n", "a\ny\nb\n", "a\nz\nb\n",
         "a\n<<<<<<< ours\ny\n||||||| base\nx\n=======\nz\n>>>>>>> theirs\nb\n"},
        {"crlf", "a\r\nx\r\n", "a\r\ny\r\n", "a\nz\n",
         "a\r\n<<<<<<< ours\r\ny\r\n||||||| base\r\nx\r\n=======\r\nz\r\n>>>>>>> theirs\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc_Ptr doc = make_doc(c.base, c.ours, c.theirs);
        bool resolved = true;
        EXPECT_EQ(output(doc.get(), &resolved), c.expected);
        EXPECT_FALSE(resolved);
    }
    bool resolved = false;
    Doc_Ptr empty = make_doc("", "", "");
    EXPECT_EQ(output(empty.get(), &resolved), "");
    EXPECT_TRUE(resolved);
}

// Where both agree on what is a conflict, our markers are git's, byte for byte.
TEST(Merge_Doc, OutputMatchesGitMergeFile) {
    testkit::Temp_Dir dir("merge-doc");
    const std::string base = "head\nx1\nu1\nu2\nu3\nu4\nu5\nshared\nv1\nv2\nv3\nv4\nx2\ntail\n";
    const std::string ours = "head\ny1\nu1\nu2\nours only\nu3\nu4\nu5\nshared\nv1\nv2\nv3\nv4\ny2\ntail\n";
    const std::string theirs = "head\nz1\nu1\nu2\nu3\nu4\nu5\nshared\nv1\ntheirs only\nv2\nv3\nv4\nz2a\nz2b\ntail\n";
    testkit::write_file(dir.join("base"), base);
    testkit::write_file(dir.join("ours"), ours);
    testkit::write_file(dir.join("theirs"), theirs);
    testkit::Sh_Result git =
        testkit::sh("git merge-file -p --diff3 -L ours -L base -L theirs ours base theirs", dir.path());
    ASSERT_EQ(git.code, 2) << git.err;  // two conflicts
    Doc_Ptr doc = make_doc(base, ours, theirs);
    EXPECT_EQ(output(doc.get()), git.out);
}

struct Resolution_Case {
    Resolution resolution;
    std::string text;
    std::vector<bool> picks;
    bool theirs_first;
};

TEST(Merge_Doc, ResolutionTextsAndPicks) {
    using R = Resolution;
    Doc_Ptr doc = make_doc("a\nx\nb\n", "a\ny1\ny2\nb\n", "a\nz\nb\n");
    const i64 c = conflict_index(doc.get());
    ASSERT_EQ(c, 1);
    const std::vector<Resolution_Case> cases = {
        {R::Auto, "", {}, false},
        {R::Unresolved, "", {}, false},
        {R::Ours, "y1\ny2\n", {true, true, false}, false},
        {R::Theirs, "z\n", {false, false, true}, false},
        {R::Ours_Theirs, "y1\ny2\nz\n", {true, true, true}, false},
        {R::Theirs_Ours, "z\ny1\ny2\n", {true, true, true}, true},
        {R::Base, "x\n", {}, false},
        {R::Picked, "", {}, false},  // the region's own picks: none yet
        {R::Custom, "", {}, false},
    };
    std::pmr::monotonic_buffer_resource mem;
    for (const Resolution_Case& rc : cases) {
        SCOPED_TRACE(to_text(rc.resolution));
        EXPECT_EQ(region_text_for(doc.get(), doc->regions[usize(c)], rc.resolution, &mem), rc.text);

        // Only whole resolutions settle a region directly; the others would
        // empty the conflict without markers and change nothing.
        const usize entries = doc->undo_list.size();
        const i64 changes = doc->change_counter;
        doc_resolve(doc.get(), c, rc.resolution);
        const Region& r = doc->regions[usize(c)];
        bool accepted = rc.resolution != R::Auto && rc.resolution != R::Picked && rc.resolution != R::Custom;
        if (!accepted) {
            EXPECT_EQ(doc->undo_list.size(), entries);
            EXPECT_EQ(doc->change_counter, changes);
            continue;
        }
        EXPECT_EQ(r.resolution, rc.resolution);
        EXPECT_EQ(region_text(doc.get(), c), rc.text);
        EXPECT_EQ(picks(r), rc.picks);
        EXPECT_EQ(r.theirs_first, rc.theirs_first);
        bool resolved = false;
        std::string out = output(doc.get(), &resolved);
        EXPECT_EQ(resolved, rc.resolution != R::Unresolved);
        if (resolved) {
            EXPECT_EQ(out, "a\n" + rc.text + "b\n");
        }
        expect_invariants(doc.get());
    }
    EXPECT_EQ(doc_resolve_all(doc.get(), R::Custom), doc->undo_group);  // refused: nothing recorded
    // Outside the regions, or not a conflict: nothing is settled.
    const usize entries = doc->undo_list.size();
    doc_resolve(doc.get(), 7, R::Ours);
    doc_resolve(doc.get(), -1, R::Ours);
    doc_resolve(doc.get(), 0, R::Unresolved);
    doc_resolve_text(doc.get(), 2, "text\n");
    EXPECT_EQ(doc->undo_list.size(), entries);
    EXPECT_EQ(doc->regions[0].resolution, R::Auto);
    expect_invariants(doc.get());
}

TEST(Merge_Doc, ResolveTextRewritesLines) {
    Doc_Ptr doc = make_doc("a\r\nx\r\n", "a\r\ny\r\n", "a\r\nz\r\n");
    doc_resolve_text(doc.get(), 1, "one\r\r\ntwo\nthree\n");
    const Region& r = doc->regions[1];
    EXPECT_EQ(r.resolution, Resolution::Custom);
    EXPECT_FALSE(r.edited);
    EXPECT_EQ(region_text(doc.get(), 1), "one\r\ntwo\r\nthree\r\n");
    doc_resolve_text(doc.get(), 1, "last");
    EXPECT_EQ(output(doc.get()), "a\r\nlast\r\n");
    i64 caret = 0;
    EXPECT_TRUE(doc_undo(doc.get(), &caret));
    EXPECT_EQ(region_text(doc.get(), 1), "one\r\ntwo\r\nthree\r\n");
}

TEST(Merge_Doc, PickLinesSettlesByWhatIsTicked) {
    using R = Resolution;
    // Ours lines a(0) y1(1) y2(2) b(3); theirs lines a(0) z(1) b(2).
    Doc_Ptr doc = make_doc("a\nx\nb\n", "a\ny1\ny2\nb\n", "a\nz\nb\n");
    Merge_Doc* d = doc.get();
    const Region& r = d->regions[1];
    struct Step {
        Side side;
        i64 first, last;
        bool ticked;
        R resolution;
        std::string text;
    };
    const std::vector<Step> steps = {
        {Side::Ours, 2, 2, true, R::Picked, "y2\n"},
        {Side::Theirs, 1, 1, true, R::Picked, "y2\nz\n"},
        {Side::Ours, 1, 1, true, R::Ours_Theirs, "y1\ny2\nz\n"},
        {Side::Theirs, 1, 1, false, R::Ours, "y1\ny2\n"},
        {Side::Ours, 2, 1, false, R::Unresolved, ""},  // a reversed range still counts
        {Side::Theirs, -9, 99, true, R::Theirs, "z\n"},  // clipped to the region
        {Side::Theirs, 0, 0, false, R::Theirs, "z\n"},   // outside: nothing changes
        {Side::Theirs, 1, 1, false, R::Unresolved, ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.text);
        doc_pick_lines(d, 1, s.side, s.first, s.last, s.ticked);
        EXPECT_EQ(r.resolution, s.resolution);
        EXPECT_EQ(region_text(d, 1), s.text);
        if (s.resolution == R::Unresolved) {
            EXPECT_TRUE(r.picks.empty());
        }
        expect_invariants(d);
    }

    // Theirs first stays with the ticks.
    doc_resolve(d, 1, R::Theirs_Ours);
    doc_pick_lines(d, 1, Side::Ours, 1, 1, false);
    EXPECT_EQ(r.resolution, R::Picked);
    EXPECT_TRUE(r.theirs_first);
    EXPECT_EQ(region_text(d, 1), "z\ny2\n");
    doc_pick_lines(d, 1, Side::Ours, 1, 1, true);
    EXPECT_EQ(r.resolution, R::Theirs_Ours);

    // Base and Custom regions and the base side take no ticks.
    for (R settled : {R::Base, R::Custom}) {
        if (settled == R::Base) doc_resolve(d, 1, R::Base);
        else doc_resolve_text(d, 1, "typed\n");
        usize entries = d->undo_list.size();
        doc_pick_lines(d, 1, Side::Ours, 1, 2, true);
        EXPECT_EQ(d->undo_list.size(), entries);
        EXPECT_EQ(r.resolution, settled);
    }
    doc_resolve(d, 1, R::Ours);
    usize entries = d->undo_list.size();
    doc_pick_lines(d, 1, Side::Base, 1, 1, true);
    doc_pick_lines(d, 0, Side::Ours, 0, 0, false);  // not a conflict
    EXPECT_EQ(d->undo_list.size(), entries);

    // One undo per pick.
    i64 caret = 0;
    EXPECT_TRUE(doc_undo(d, &caret));
    EXPECT_EQ(r.resolution, R::Custom);
    EXPECT_EQ(region_text(d, 1), "typed\n");
}

TEST(Merge_Doc, FinalLineBreakFollowsTheSupplyingSide) {
    using R = Resolution;
    struct Case {
        std::string base, ours, theirs;
        R resolve;  // applied to the first conflict; Auto: none
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a", "a", "a\n", R::Auto, "a\n"},  // theirs added the break
        {"a", "a\n", "a", R::Auto, "a\n"},  // ours added it
        {"a\n", "a", "a\n", R::Auto, "a"},  // ours dropped it
        {"a\nb\n", "a\nB", "a\nb\n", R::Auto, "a\nB"},
        {"a\nb", "a\nb", "a\nc\n", R::Auto, "a\nc\n"},
        {"a\nb\n", "a\nb\n", "a\nc", R::Auto, "a\nc"},
        {"a\nb", "a\nc", "a\nd\n", R::Theirs, "a\nd\n"},
        {"a\nb", "a\nc", "a\nd\n", R::Ours, "a\nc"},
        {"a\nb", "a\nc", "a\nd\n", R::Ours_Theirs, "a\nc\nd\n"},
        {"a\nb", "a\nc", "a\nd\n", R::Theirs_Ours, "a\nd\nc"},
        {"a\nb", "a\nc", "a\nd\n", R::Base, "a\nb"},
        {"", "", "", R::Auto, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base + "|" + c.ours + "|" + c.theirs);
        Doc_Ptr doc = make_doc(c.base, c.ours, c.theirs);
        if (c.resolve != R::Auto) doc_resolve(doc.get(), conflict_index(doc.get()), c.resolve);
        bool resolved = false;
        EXPECT_EQ(output(doc.get(), &resolved), c.expected);
        EXPECT_TRUE(resolved);
    }

    // Ticked lines: the side of the last line written decides.
    Doc_Ptr doc = make_doc("a\nb", "a\nc1\nc2", "a\nd\n");
    doc_pick_lines(doc.get(), 1, Side::Ours, 1, 1, true);
    EXPECT_EQ(output(doc.get()), "a\nc1");
    doc_pick_lines(doc.get(), 1, Side::Theirs, 1, 1, true);
    EXPECT_EQ(output(doc.get()), "a\nc1\nd\n");
}

// Three conflicts four lines apart, so they stay apart: regions C U C U C.
Doc_Ptr three_conflicts() {
    auto text = [](const char* c) {
        return std::string(c) + "1\nu1\nu2\nu3\nu4\n" + c + "2\nu5\nu6\nu7\nu8\n" + c + "3\n";
    };
    return make_doc(text("x"), text("o"), text("t"));
}

TEST(Merge_Doc, NextConflictWrapsAndFallsBack) {
    Doc_Ptr doc = three_conflicts();
    Merge_Doc* d = doc.get();
    ASSERT_EQ(d->regions.size(), 5u);
    EXPECT_EQ(doc_next_conflict(d, -1), 0);
    EXPECT_EQ(doc_next_conflict(d, 0), 2);
    EXPECT_EQ(doc_next_conflict(d, 4), 0);
    doc_resolve(d, 2, Resolution::Ours);
    EXPECT_EQ(doc_next_conflict(d, 0), 4);
    doc_resolve(d, 0, Resolution::Ours);
    EXPECT_EQ(doc_next_conflict(d, 4), 4);  // the after index itself comes last
    doc_resolve(d, 4, Resolution::Ours);
    EXPECT_EQ(doc_next_conflict(d, 2), 0);  // all settled: the first conflict

    Doc_Ptr clean = make_doc("a\n", "b\n", "a\n");
    EXPECT_EQ(doc_next_conflict(clean.get(), -1), -1);
}

TEST(Merge_Doc, ConflictAtOffset) {
    Doc_Ptr doc = make_doc("a\nx\nb\n", "a\ny\nb\n", "a\nz\nb\n");
    Merge_Doc* d = doc.get();
    // "a\n" [0, 2), the open conflict empty at 2, "b\n" [2, 4).
    EXPECT_EQ(doc_conflict_at(d, 2), 1);
    EXPECT_EQ(doc_conflict_at(d, 0), -1);
    EXPECT_EQ(doc_conflict_at(d, 3), -1);
    doc_resolve(d, 1, Resolution::Ours);  // "y\n" at [2, 4)
    EXPECT_EQ(doc_conflict_at(d, 2), 1);
    EXPECT_EQ(doc_conflict_at(d, 3), 1);
    EXPECT_EQ(doc_conflict_at(d, 4), -1);
}

// Large files where each side replaces every fourth line, more changes than
// the line diff's search can cover at once: the merge still sees each
// replacement on its own. Both sides also replace every 400th line
// differently, and only those become conflicts, one line each; everything
// else merges cleanly, where a diff that gave up would have made one
// conflict of almost the whole file.
TEST(Merge_Doc, ManyScatteredChangesStayApart) {
    constexpr int kLines = 36000;  // 9000 replacements a side
    std::string base, ours, theirs, want;
    int conflicts = 0;
    for (int k = 0; k < kLines; ++k) {
        std::string line = k % 7 == 3 ? "}\n" : "line " + std::to_string(k) + "\n";
        std::string o = k % 4 == 0 ? "ours " + std::to_string(k) + "\n" : line;
        std::string t = k % 4 == 2 || k % 400 == 0 ? "theirs " + std::to_string(k) + "\n" : line;
        base += line, ours += o, theirs += t;
        want += k % 4 == 2 ? t : o;  // conflicts resolved to ours
        conflicts += k % 400 == 0;
    }
    Doc_Ptr doc = make_doc(base, ours, theirs);
    expect_invariants(doc.get());
    int seen = 0;
    for (const Region& r : doc->regions) {
        if (r.kind != Hunk_Kind::Conflict) continue;
        ++seen;
        EXPECT_TRUE(r.base_end - r.base_start == 1 && r.ours_end - r.ours_start == 1 && r.theirs_end - r.theirs_start == 1)
            << r.base_start;
    }
    EXPECT_EQ(seen, conflicts);
    doc_resolve_all(doc.get(), Resolution::Ours);
    EXPECT_EQ(output(doc.get()), want);
}

}  // namespace
}  // namespace brenvik
