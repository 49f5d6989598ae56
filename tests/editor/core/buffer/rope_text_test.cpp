// Rope_Text through its Text_Source: versions, CRLF lines and line breaks,
// grouped undo and redo, and a random session undone back to the original
// byte for byte. Also the shared line-ending helpers of text_source.h.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/arena.h"
#include "editor/core/buffer/rope_text.h"
#include "rope_check.h"

namespace brenvik {
namespace {

// Drives a Rope_Text through the function pointers of the Text_Source bound to it, passing
// user_data along on each call, and compares the text, caret and version that come back. init must
// run first, because it fills the record and binds src to it; a later init reuses the same record.
// Text read back is copied out of the scratch memory into a std::string, so it stays valid after a
// release. The random test keeps a plain string beside the record and notes the text at each undo
// group's start.
struct Rope_Text_Test : ::testing::Test {
    Scratch scratch;
    Rope_Text text;
    Text_Source src;

    void init(std::string_view initial) {
        rope_text_init(text, initial);
        src = rope_text_source(&text);
    }
    std::string all() { return std::string(rope_text_string(text, scratch.resource())); }
    std::string line(i64 i) { return std::string(src.line(src.user_data, i, scratch.resource())); }
    void edit(i64 start, i64 removed, std::string_view insert) { src.edit(src.user_data, start, removed, insert); }
    void type(std::string_view s) { edit(src.length(src.user_data), 0, s); }
};

TEST_F(Rope_Text_Test, VersionsOnlyGrow) {
    init("");
    EXPECT_EQ(src.line_count(src.user_data), 1);
    EXPECT_EQ(src.length(src.user_data), 0);
    EXPECT_EQ(text.version, 1);
    EXPECT_EQ(line(0), "");

    edit(0, 0, "");  // changes nothing, still a new version
    EXPECT_EQ(text.version, 2);
    i64 caret = -1;
    // A failed undo still writes the caret: it becomes 0 and does not keep the -1 set above.
    EXPECT_FALSE(src.undo(src.user_data, &caret));  // nothing was recorded
    EXPECT_EQ(caret, 0);

    // Four insertions and the deletion below are five edits, which take the version from 2 to 7.
    for (std::string_view s : {"one ", "two ", "three", "\nfour"}) type(s);
    edit(0, src.length(src.user_data), "");  // deleting everything leaves an empty root
    ASSERT_NE(text.root, nullptr);
    EXPECT_EQ(src.length(src.user_data), 0);
    EXPECT_EQ(text.version, 7);

    init("replacement");  // a live record takes new text: version + 1, no history
    EXPECT_EQ(text.version, 8);
    EXPECT_EQ(all(), "replacement");
    EXPECT_FALSE(src.undo(src.user_data, &caret));
}

TEST_F(Rope_Text_Test, TemplateAndLineEnding) {
    EXPECT_EQ(kRopeTextSource.newline, "\n");
    EXPECT_TRUE(kRopeTextSource.wrap);
    EXPECT_FALSE(kRopeTextSource.read_only || kRopeTextSource.line_numbers || kRopeTextSource.tab_inserts ||
                 kRopeTextSource.hide_caret);
    EXPECT_EQ(kRopeTextSource.line_spans, nullptr);
    EXPECT_EQ(kRopeTextSource.line_background, nullptr);

    struct Case {
        const char* text;
        const char* newline;
    };
    // The first break in the text decides: "a\nb\r\n" gives "\n" and "a\r\nb\n" gives "\r\n".
    // Without a break it is "\n".
    for (Case c : {Case{"", "\n"}, Case{"no break", "\n"}, Case{"a\nb\r\n", "\n"}, Case{"a\r\nb\n", "\r\n"},
                   Case{"\r\n", "\r\n"}}) {
        init(c.text);
        EXPECT_EQ(src.newline, c.newline) << c.text;
    }
}

// T3: Backspace at a line start removes exactly the break that is there.
TEST_F(Rope_Text_Test, CrlfLinesAndBackspaceAtLineStart) {
    init("x\r\ny");
    // Unlike rope_get_line, the source's line leaves out the "\r" of a CRLF break, though offsets
    // still count it: y is at 3.
    EXPECT_EQ(line(0), "x");
    EXPECT_EQ(src.line_start(src.user_data, 1), 3);
    EXPECT_EQ(src.line_of(src.user_data, 2), 0);
    // Counts the bytes of the break that ends at the offset. Here that is 2, so the edit starts at
    // 3 - 2 = 1 and leaves "xy".
    i64 n = text_source_break_before(src, 3, scratch.resource());
    EXPECT_EQ(n, 2);
    edit(3 - n, n, "");
    EXPECT_EQ(all(), "xy");

    // Mixed endings: each break is removed whole, and nothing more.
    init("a\nb\r\nc");
    src.newline = "\r\n";  // a source whose newline does not match every break
    i64 at = src.line_start(src.user_data, 1);
    n = text_source_break_before(src, at, scratch.resource());
    edit(at - n, n, "");
    EXPECT_EQ(all(), "ab\r\nc");
}

TEST(Text_Source_Helpers, BreakBefore) {
    Scratch scratch;
    Rope_Text t;
    rope_text_init(t, "a\r\nb\nc\r\r\nd\n");
    Text_Source src = rope_text_source(&t);
    // The breaks end at offsets 3, 5, 9 and 11. Offset 2 lies inside a CRLF and gives 0. At 9 only
    // one "\r" belongs to the break, so the answer is 2 and the "\r" at 6 counts as text.
    const std::pair<i64, i64> cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 2}, {4, 0}, {5, 1}, {6, 0}, {9, 2}, {11, 1}};
    for (auto [offset, want] : cases)
        EXPECT_EQ(text_source_break_before(src, offset, scratch.resource()), want) << offset;
}

TEST(Text_Source_Helpers, PastedTextTakesTheLineEnding) {
    Scratch scratch;
    struct Case {
        std::string_view text, newline, want;
    };
    // Both "\n" and "\r\n" are turned into the wanted ending, and an ending that already fits is
    // not doubled. An empty newline leaves the text as it is.
    const Case cases[] = {
        {"a\nb", "\r\n", "a\r\nb"},        {"a\r\nb\n", "\n", "a\nb\n"},
        {"a\r\nb\nc", "\r\n", "a\r\nb\r\nc"}, {"a\rb", "\r\n", "a\rb"},  // a lone CR is no break
        {"x\n", "", "x\n"},                  {"\r\n\r\n", "\n", "\n\n"},
        {"", "\r\n", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(text_convert_newlines(c.text, c.newline, scratch.resource()), c.want) << c.text;
    std::string_view same = "a\r\nb";
    // Text that needs no change comes back as the same view, not a copy, so the result may point
    // into the caller's own bytes and lives only as long as they do.
    EXPECT_EQ(text_convert_newlines(same, "\r\n", scratch.resource()).data(), same.data());
}

TEST_F(Rope_Text_Test, GroupedUndoAndRedo) {
    init("");
    i64 caret = -1;
    auto undo = [&] { return src.undo(src.user_data, &caret); };
    auto redo = [&] { return src.redo(src.user_data, &caret); };

    // Typing without a group boundary is one group.
    type("a");
    type("b");
    type("c");
    EXPECT_TRUE(undo());
    EXPECT_EQ(all(), "");
    EXPECT_EQ(caret, 0);
    EXPECT_TRUE(redo());
    EXPECT_EQ(all(), "abc");
    EXPECT_EQ(caret, 3);

    // The boundary closes the group holding "abc". The two insertions after it form a second
    // group, so the first undo removes " de" and the next one "abc".
    src.begin_group(src.user_data);
    type(" ");
    type("de");
    EXPECT_TRUE(undo());
    EXPECT_EQ(all(), "abc");
    EXPECT_TRUE(undo());
    EXPECT_EQ(all(), "");
    // An undo with nothing left must not touch the version, whereas an edit that changes nothing
    // does raise it.
    i64 version = text.version;
    EXPECT_FALSE(undo());
    EXPECT_EQ(caret, 0);
    EXPECT_EQ(text.version, version);

    EXPECT_TRUE(redo());
    EXPECT_TRUE(redo());
    EXPECT_EQ(all(), "abc de");
    EXPECT_FALSE(redo());
    EXPECT_EQ(caret, 0);

    // T7: typing after an undo or a redo is a group of its own, and drops the
    // redo tail.
    EXPECT_TRUE(undo());
    type("X");
    EXPECT_FALSE(redo());
    EXPECT_TRUE(undo());
    EXPECT_EQ(all(), "abc");
    EXPECT_TRUE(redo());
    // The "X" came back through a redo, so "Y" must not join its group: the undo takes away "Y"
    // alone and leaves "abcX".
    type("Y");
    EXPECT_TRUE(undo());
    EXPECT_EQ(all(), "abcX");

    // A deletion puts the caret back after the restored bytes.
    init("hello world");
    // Removes the 6 bytes from offset 5. Undo puts the caret at 5 + 6 = 11, and redo puts it at 5,
    // where the bytes were.
    edit(5, 6, "");
    EXPECT_TRUE(undo());
    EXPECT_EQ(all(), "hello world");
    EXPECT_EQ(caret, 11);
    EXPECT_TRUE(redo());
    EXPECT_EQ(all(), "hello");
    EXPECT_EQ(caret, 5);
}

TEST_F(Rope_Text_Test, UndoingARandomSessionRestoresTheOriginal) {
    static const char* const pieces[] = {"w", "o", " ", "\n", "\r\n", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
    for (u32 seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::string model;
        while (model.size() < 4000) model += pieces[rng() % std::size(pieces)];
        const std::string original = model;
        init(original);

        // The text at the start of every group that recorded something.
        std::vector<std::string> group_starts;
        // False means that the next edit which changes something opens a new group. Boundaries
        // with no such edit between them therefore add no entry, just as the record must not make
        // an empty undo step.
        bool group_open = false;
        for (int step = 0; step < 1500; ++step) {
            if (rng() % 4 == 0) {
                src.begin_group(src.user_data);
                group_open = false;
            }
            i64 len = i64(model.size());
            i64 start = i64(rng() % usize(len + 1));
            // About one step in three asks to remove up to 39 bytes; the others only insert, or do
            // nothing at all.
            i64 removed = rng() % 3 == 0 ? i64(rng() % 40) : 0;
            std::string insert;
            if (rng() % 5 != 0)
                for (u32 k = rng() % 6; k > 0; --k) insert += pieces[rng() % std::size(pieces)];
            // Now and then a long run of up to 2999 bytes goes in, enough to need several leaves.
            if (rng() % 50 == 0) insert += std::string(rng() % 3000, 'p');
            // The source gets the uncut count and has to stop at the end itself. The cut count
            // tells whether the step changes anything, and so whether it belongs to a group.
            i64 real_removed = std::min(removed, len - start);
            if (real_removed > 0 || !insert.empty()) {
                if (!group_open) group_starts.push_back(model);
                group_open = true;
            }
            edit(start, removed, insert);
            model.replace(usize(start), usize(real_removed), insert);
        }
        const std::string final_text = model;
        ASSERT_EQ(all(), final_text);
        ASSERT_EQ(testing_rope::rope_problems(text.root), "");

        i64 caret = 0;
        // Runs from the last group down to 0. Undoing group k must give the text noted just before
        // its first edit.
        for (usize k = group_starts.size(); k-- > 0;) {
            ASSERT_TRUE(src.undo(src.user_data, &caret));
            ASSERT_EQ(all(), group_starts[k]) << "undo back to group " << k;
            scratch.release();
        }
        EXPECT_FALSE(src.undo(src.user_data, &caret));
        EXPECT_EQ(all(), original);
        for (usize k = 1; k <= group_starts.size(); ++k) {
            ASSERT_TRUE(src.redo(src.user_data, &caret));
            // After k redos the groups 0 to k - 1 are back, which is the text at the start of
            // group k. After the last redo there is no such entry, so the final text is expected.
            ASSERT_EQ(all(), k < group_starts.size() ? group_starts[k] : final_text) << "redo " << k;
            scratch.release();
        }
        EXPECT_FALSE(src.redo(src.user_data, &caret));
        // Undo and redo edit the tree too, so its structure is checked again after all of them.
        EXPECT_EQ(testing_rope::rope_problems(text.root), "");
    }
}

}  // namespace
}  // namespace brenvik
