// Editing a merge document: the Text_Source over the result, typing into
// and erasing open conflicts, region tracking across edits, undo groups,
// undo memory compaction, and a random session of resolutions, picks, edits,
// undos and redos checked against the state at every undo position.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "merge_test_util.h"

namespace brenvik {
namespace {

using namespace merge_test;

struct Merge_Edit : ::testing::Test {
    Doc_Ptr doc;
    Text_Source src;
    Scratch scratch;

    void open(std::string_view base, std::string_view ours, std::string_view theirs) {
        doc = make_doc(base, ours, theirs);
        src = doc_text_source(doc.get());
    }
    void edit(i64 start, i64 removed, std::string_view text) {
        src.edit(src.user_data, start, removed, text);
        expect_invariants(doc.get());
    }
    void group() { src.begin_group(src.user_data); }
    bool undo(i64* caret = nullptr) {
        i64 c = 0;
        bool done = src.undo(src.user_data, caret ? caret : &c);
        expect_invariants(doc.get());
        return done;
    }
    bool redo(i64* caret = nullptr) {
        i64 c = 0;
        bool done = src.redo(src.user_data, caret ? caret : &c);
        expect_invariants(doc.get());
        return done;
    }
    const Region& region(i64 i) const { return doc->regions[usize(i)]; }
    std::string text(i64 i) const { return region_text(doc.get(), i); }
};

TEST_F(Merge_Edit, TextSourceReadsTheResult) {
    open("a\r\nb\r\n", "a\r\nb\r\n", "a\r\nb\r\n");
    EXPECT_EQ(src.user_data, doc.get());
    EXPECT_EQ(src.newline, "\r\n");
    EXPECT_TRUE(src.line_numbers && src.tab_inserts);
    EXPECT_FALSE(src.read_only || src.wrap || src.hide_caret);
    EXPECT_EQ(src.line_count(src.user_data), 3);
    EXPECT_EQ(src.line(src.user_data, 0, scratch.resource()), "a");
    EXPECT_EQ(src.line(src.user_data, 2, scratch.resource()), "");
    EXPECT_EQ(src.line_start(src.user_data, 1), 3);
    EXPECT_EQ(src.line_of(src.user_data, 2), 0);
    EXPECT_EQ(src.length(src.user_data), 6);
    // Backspace at a line start takes the whole "\r\n".
    EXPECT_EQ(text_source_break_before(src, 3, scratch.resource()), 2);

    // Pasted text takes the document's line ending.
    edit(3, 0, "p\nq\n");
    EXPECT_EQ(result(doc.get()), "a\r\np\r\nq\r\nb\r\n");
    EXPECT_TRUE(region(0).edited);
}

TEST_F(Merge_Edit, TypingIntoAnOpenConflict) {
    struct Case {
        const char* name;
        std::string typed, region_text;
        bool eol_added;
    };
    const std::vector<Case> cases = {
        {"a letter gets a line ending", "x", "x\n", true},
        {"a lone break gets one more", "\n", "\n\n", true},
        {"complete lines stay as they are", "p\nq\n", "p\nq\n", false},
        {"a crlf paste is converted, still complete", "p\r\n", "p\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open("a\nx\nb\n", "a\ny\nb\n", "a\nz\nb\n");
        // Offset 2 ends "a\n" and is where the empty conflict sits.
        edit(2, 0, c.typed);
        const Region& r = region(1);
        EXPECT_EQ(text(1), c.region_text);
        EXPECT_EQ(r.resolution, Resolution::Custom);
        EXPECT_TRUE(r.edited);
        EXPECT_EQ(r.eol_added, c.eol_added);
        EXPECT_EQ(text(0), "a\n");
        EXPECT_FALSE(region(0).edited);
        EXPECT_EQ(output(doc.get()), "a\n" + c.region_text + "b\n");
    }
}

TEST_F(Merge_Edit, ErasingTypedConflictTextReopensIt) {
    // Delete the letter and its line ending, or only the letter.
    for (i64 erased : {2, 1}) {
        SCOPED_TRACE(erased);
        open("a\nx\nb\n", "a\ny\nb\n", "a\nz\nb\n");
        const std::string open_output = output(doc.get());
        edit(2, 0, "x");
        group();
        edit(2, erased, "");
        EXPECT_EQ(region(1).resolution, Resolution::Unresolved);
        EXPECT_EQ(text(1), "");
        EXPECT_TRUE(region(1).picks.empty());
        EXPECT_EQ(output(doc.get()), open_output);  // the markers are back

        i64 caret = -1;
        EXPECT_TRUE(undo(&caret));
        EXPECT_EQ(caret, 2 + erased);
        EXPECT_EQ(text(1), "x\n");
        EXPECT_EQ(region(1).resolution, Resolution::Custom);
        EXPECT_TRUE(region(1).eol_added);
    }

    // Text not typed into an empty conflict stays Custom when deleted.
    open("a\nx\nb\n", "a\ny\nb\n", "a\nz\nb\n");
    doc_resolve(doc.get(), 1, Resolution::Ours);
    edit(2, 2, "");
    EXPECT_EQ(region(1).resolution, Resolution::Custom);
    EXPECT_EQ(text(1), "");
}

TEST_F(Merge_Edit, InsertsGoToTheRegionStartingThere) {
    open("a\nx\nb\n", "a\ny\nb\n", "a\nz\nb\n");
    doc_resolve(doc.get(), 1, Resolution::Theirs);  // "a\n" "z\n" "b\n"
    edit(4, 0, "B");                                // the start of "b\n"
    EXPECT_EQ(text(2), "Bb\n");
    EXPECT_TRUE(region(2).edited);
    EXPECT_FALSE(region(1).edited);
    edit(doc_length(doc.get()), 0, "end");  // the end goes to the last region
    EXPECT_EQ(text(2), "Bb\nend");
    edit(3, 0, "Z");  // inside the conflict's text
    EXPECT_EQ(text(1), "zZ\n");
    EXPECT_EQ(region(1).resolution, Resolution::Custom);
    EXPECT_FALSE(region(1).eol_added);
}

TEST_F(Merge_Edit, DeletingAcrossABorderMarksBothRegions) {
    open("a\nx\nb\n", "a\ny\nb\n", "a\nz\nb\n");
    doc_resolve(doc.get(), 1, Resolution::Ours);  // "a\n" "y\n" "b\n"
    edit(1, 2, "");                               // the break of "a" and the "y"
    EXPECT_EQ(result(doc.get()), "a\nb\n");
    EXPECT_EQ(text(0), "a");
    EXPECT_EQ(text(1), "\n");
    EXPECT_TRUE(region(0).edited);
    EXPECT_EQ(region(0).resolution, Resolution::Auto);
    EXPECT_TRUE(region(1).edited);
    EXPECT_EQ(region(1).resolution, Resolution::Custom);
    EXPECT_FALSE(region(2).edited);

    // A replacement across the same border: the inserted text goes to the
    // first region the removal started in.
    edit(0, 2, "Q");
    EXPECT_EQ(text(0), "Q");
    EXPECT_EQ(text(1), "");
    EXPECT_EQ(text(2), "b\n");
    EXPECT_TRUE(undo());
    EXPECT_EQ(result(doc.get()), "a\ny\nb\n");
    EXPECT_EQ(region(1).resolution, Resolution::Ours);
    EXPECT_FALSE(region(0).edited);
}

TEST_F(Merge_Edit, ClampsOutOfRangeEdits) {
    open("a\n", "a\n", "a\n");
    edit(-5, -3, "s");
    edit(99, 4, "e");
    edit(1, 99, "");
    EXPECT_EQ(result(doc.get()), "s");
    usize entries = doc->undo_list.size();
    edit(0, 0, "");  // nothing to do
    EXPECT_EQ(doc->undo_list.size(), entries);
}

TEST_F(Merge_Edit, UndoGroups) {
    open("a\nx1\nu1\nu2\nu3\nu4\nx2\nu5\nu6\nu7\nu8\nx3\n", "a\no1\nu1\nu2\nu3\nu4\no2\nu5\nu6\nu7\nu8\no3\n",
         "a\nt1\nu1\nu2\nu3\nu4\nt2\nu5\nu6\nu7\nu8\nt3\n");
    const std::string before = output(doc.get());
    const i64 changes = doc->change_counter;
    i64 caret = -1;
    EXPECT_FALSE(undo(&caret));  // nothing yet
    EXPECT_EQ(caret, 0);
    caret = -1;
    EXPECT_FALSE(redo(&caret));
    EXPECT_EQ(caret, 0);
    EXPECT_EQ(doc->change_counter, changes);

    // One resolve_all, one undo.
    i32 current = doc_resolve_all(doc.get(), Resolution::Theirs);
    EXPECT_EQ(current, doc->undo_group);
    EXPECT_EQ(doc->undo_list.size(), 3u);
    EXPECT_TRUE(undo());
    EXPECT_EQ(output(doc.get()), before);
    for (const Region& r : doc->regions) {
        if (r.kind == Hunk_Kind::Conflict) {
            EXPECT_EQ(r.resolution, Resolution::Unresolved);
        }
    }
    EXPECT_TRUE(redo(&caret));
    EXPECT_EQ(output(doc.get()), "a\nt1\nu1\nu2\nu3\nu4\nt2\nu5\nu6\nu7\nu8\nt3\n");

    // Three typed characters without a group boundary, one undo.
    group();
    for (const char* c : {"x", "y", "z"}) edit(0, 0, c);
    EXPECT_EQ(result(doc.get()).substr(0, 3), "zyx");
    EXPECT_TRUE(undo(&caret));
    EXPECT_EQ(caret, 0);
    EXPECT_EQ(result(doc.get()).substr(0, 2), "a\n");

    // Recording after an undo drops the redo tail.
    edit(0, 0, "n");
    EXPECT_FALSE(redo());

    // Undo and redo close the group: typing after a redo is undone alone.
    group();
    edit(0, 0, "1");
    EXPECT_TRUE(undo());
    EXPECT_TRUE(redo(&caret));
    EXPECT_EQ(caret, 1);
    edit(1, 0, "2");
    EXPECT_TRUE(undo());
    EXPECT_EQ(result(doc.get()).substr(0, 3), "1na");
}

TEST_F(Merge_Edit, EmptyDocumentTakesEdits) {
    open("", "", "");
    edit(0, 0, "abc");
    EXPECT_EQ(result(doc.get()), "abc");
    EXPECT_TRUE(region(0).edited);
    EXPECT_EQ(region(0).resolution, Resolution::Auto);
    bool resolved = false;
    EXPECT_EQ(output(doc.get(), &resolved), "abc");
    EXPECT_TRUE(resolved);
    group();
    edit(0, 3, "");
    EXPECT_EQ(doc_length(doc.get()), 0);
    EXPECT_EQ(doc_conflict_at(doc.get(), 0), -1);
    EXPECT_TRUE(undo());
    EXPECT_TRUE(undo());
    EXPECT_EQ(result(doc.get()), "");
    EXPECT_FALSE(undo());
}

// A conflict with about 200 KiB on each side, so a few resolutions fill the
// undo arena past the compaction threshold.
std::string big_side(char tag) {
    std::string text = "head\n";
    for (int i = 0; i < 3000; ++i) text += std::string(1, tag) + std::to_string(i) + std::string(60, tag) + "\n";
    return text + "tail\n";
}

TEST_F(Merge_Edit, UndoMemoryCompactsOnlyWhenHalfIsDead) {
    const std::string base = "head\nbase\ntail\n";
    open(base, big_side('o'), big_side('t'));
    const std::string initial = output(doc.get());

    // A long live history is never compacted: nothing in it is dead.
    i64 previous = 0;
    std::string after_39;
    for (int i = 0; i < 40; ++i) {
        doc_resolve(doc.get(), 1, i % 2 ? Resolution::Theirs : Resolution::Ours);
        EXPECT_GE(doc->undo_arena_bytes, previous);
        previous = doc->undo_arena_bytes;
        if (i == 38) after_39 = output(doc.get());
    }
    EXPECT_GT(doc->undo_arena_bytes, i64{8} << 20);
    EXPECT_EQ(doc->undo_live_bytes, doc->undo_arena_bytes);

    // Dropped redo tails are dead; once they are half the arena, it shrinks.
    bool shrank = false;
    for (int i = 0; i < 80 && !shrank; ++i) {
        ASSERT_TRUE(undo());
        doc_resolve(doc.get(), 1, i % 2 ? Resolution::Ours_Theirs : Resolution::Base);
        shrank = doc->undo_arena_bytes < previous;
        previous = doc->undo_arena_bytes;
    }
    EXPECT_TRUE(shrank);
    EXPECT_LE(doc->undo_live_bytes, doc->undo_arena_bytes);

    // The compacted history still takes everything back and replays it.
    while (undo()) {
    }
    EXPECT_EQ(output(doc.get()), initial);
    EXPECT_EQ(region(1).resolution, Resolution::Unresolved);
    for (int i = 0; i < 39; ++i) ASSERT_TRUE(redo());
    EXPECT_EQ(output(doc.get()), after_39);
}

// Everything observable about a document, for byte-for-byte comparison.
struct Doc_State {
    std::string output, result;
    std::vector<std::tuple<Hunk_Kind, Resolution, bool, i64, i64, std::vector<bool>, bool, bool>> regions;
    bool operator==(const Doc_State&) const = default;
};

Doc_State capture(const Merge_Doc* doc) {
    Doc_State s{output(doc), result(doc), {}};
    for (const Region& r : doc->regions)
        s.regions.emplace_back(r.kind, r.resolution, r.edited, r.output_start, r.output_end, picks(r),
                               r.theirs_first, r.eol_added);
    return s;
}

// Base of `n` distinct lines; ours and theirs change, delete and insert at
// random, often at the same places, so conflicts and clean changes mix.
std::string random_side(std::mt19937& rng, int n, const char* tag, std::string_view eol) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        int roll = int(rng() % 10);
        if (tag[0] != 'b' && roll == 0) continue;  // deleted
        if (tag[0] != 'b' && roll == 1) text += std::string(tag) + std::to_string(i) + std::string(eol);
        else if (tag[0] != 'b' && roll == 2) text += std::string(tag) + "+" + std::to_string(rng() % 3) + std::string(eol);
        text += "line " + std::to_string(i) + std::string(eol);
    }
    return text;
}

TEST(Merge_Random, UndoAllRestoresAndRedoAllReplays) {
    const std::vector<std::string> texts = {"", "x", "\n", "ab\r\n", "p\nq\n", "\xc3\xa9", "tab\t"};
    for (u32 seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::string_view eol = seed % 3 == 0 ? "\r\n" : "\n";
        std::string base = random_side(rng, 30, "base", eol);
        std::string ours = random_side(rng, 30, "o", eol);
        std::string theirs = random_side(rng, 30, "t", eol);
        Doc_Ptr owned = make_doc(base, ours, theirs);
        Merge_Doc* doc = owned.get();
        Text_Source src = doc_text_source(doc);
        const Doc_State initial = capture(doc);
        std::map<i64, Doc_State> at_position = {{0, initial}};
        const i64 n_regions = i64(doc->regions.size());
        i64 conflicts = 0;
        while (conflict_index(doc, int(conflicts)) >= 0) ++conflicts;
        auto any = [&](i64 lo, i64 hi) { return lo + i64(rng() % u32(hi - lo + 1)); };

        for (int step = 0; step < 150; ++step) {
            const i64 changes = doc->change_counter;
            bool moved = false;  // an undo or redo, which records nothing
            i64 caret = 0;
            switch (rng() % 9) {
                case 0: doc_resolve(doc, any(-1, n_regions), Resolution(any(0, 8))); break;
                case 1: doc_resolve_all(doc, Resolution(any(1, 6))); break;
                case 2: doc_resolve_text(doc, any(0, n_regions - 1), texts[rng() % texts.size()]); break;
                case 3: {
                    i64 lines = i64(std::max(doc->sides[1].lines.size(), doc->sides[2].lines.size()));
                    doc_pick_lines(doc, any(0, n_regions - 1), Side(any(1, 2)), any(-2, lines + 2),
                                   any(-2, lines + 2), rng() % 3 != 0);
                    break;
                }
                case 4:
                case 5:
                case 6: {
                    if (rng() % 2) src.begin_group(doc);
                    // Half the edits start where a conflict starts, so that
                    // typing into open conflicts and erasing it again happen.
                    i64 length = doc_length(doc);
                    i64 conflict = conflicts > 0 ? conflict_index(doc, int(any(0, conflicts - 1))) : 0;
                    i64 start = rng() % 2 ? doc->regions[usize(conflict)].output_start : any(-2, length + 2);
                    i64 removed = rng() % 3 == 0 ? 0 : any(-1, 8);
                    src.edit(doc, start, removed, rng() % 3 == 0 ? "" : texts[rng() % texts.size()]);
                    break;
                }
                case 7: moved = doc_undo(doc, &caret); break;
                case 8: moved = doc_redo(doc, &caret); break;
            }
            expect_invariants(doc);
            if (!moved && doc->change_counter != changes) {
                // Something was recorded: the states past it are gone.
                ASSERT_EQ(doc->undo_position, i64(doc->undo_list.size()));
                at_position.erase(at_position.upper_bound(doc->undo_position), at_position.end());
                at_position[doc->undo_position] = capture(doc);
            }
            auto known = at_position.find(doc->undo_position);
            if (known != at_position.end()) {
                ASSERT_TRUE(capture(doc) == known->second) << "step " << step;
            }
            if (HasFailure()) return;
        }

        while (doc_redo(doc, nullptr)) {
        }
        const Doc_State final_state = capture(doc);
        ASSERT_TRUE(at_position.count(doc->undo_position));
        EXPECT_TRUE(final_state == at_position[doc->undo_position]);
        while (doc_undo(doc, nullptr)) {
        }
        EXPECT_EQ(doc->undo_position, 0);
        EXPECT_EQ(output(doc), initial.output);
        EXPECT_TRUE(capture(doc) == initial);
        while (doc_redo(doc, nullptr)) {
        }
        EXPECT_TRUE(capture(doc) == final_state);
    }
}

}  // namespace
}  // namespace brenvik
