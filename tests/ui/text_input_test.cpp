// The 512-byte text buffer (cuts at character boundaries), the word rules,
// and the single-line input: typing, deleting and moving over multi-byte
// text, click-count selection and word drags, clipboard and paste, autofocus.
#include <gtest/gtest.h>

#include <string>

#include "ui/text_input.h"
#include "ui_harness.h"

namespace brenvik {
namespace {

using test::Harness;
using test::kCharWidth;

// The first tests call the buffer and word functions directly; the rest drive one text field
// through whole frames. There, pointer, key or typed input is queued in the harness, the next
// frame runs the widget over the buffer, and the test then reads the text, caret, anchor and
// result. Caret and anchor are byte offsets kept in the widget's state, while the text itself
// belongs to the test, so a test can swap the text under a live caret.
constexpr Rect kField{100, 100, 300, 28};
// The text is inset 8 px on both sides, which is why the scroll test counts on kField.w - 16 = 284
// visible pixels.
constexpr f32 kTextX = kField.x + 8;  // no icon

struct Input {
    Harness h;
    Text_Buffer buf;
    Text_Input_Result last;
    bool autofocus = false;

    explicit Input(std::string_view initial = {}) { text_buffer_set(buf, initial); }
    // Each call overwrites `last`, so `changed`, `submitted` and `cancelled` must be checked
    // before another frame runs.
    void frame() {
        h.frame([&] { last = text_input(h.ui, "field", kField, buf, "Filter", autofocus, Icon::None); });
    }
    Widget_State& st() { return *state(h.ui, widget_id(h.ui, "field")); }
    std::string text() const { return std::string(text_buffer_string(buf)); }
    // The caret may lie on either side of the anchor, so the two are ordered before cutting out
    // the bytes between them.
    std::string selected() {
        i64 a = std::min(st().caret(), st().anchor()), b = std::max(st().caret(), st().anchor());
        return text().substr(usize(a), usize(b - a));
    }
    // Aims 1 px into the cell of the given byte, counting one cell per byte: byte 7 is at x = 108
    // + 7 * 7 + 1 = 158. Press and release get a frame each, so `last` afterwards belongs to the
    // release.
    void click(i64 byte, i64 clicks = 1) {
        h.move(kTextX + kCharWidth * f32(byte) + 1, kField.y + 10);
        h.press(0, clicks);
        frame();
        h.release();
        frame();
    }
    // All events are queued before a single frame, so the field must work through them in order
    // within that frame, each starting from the caret the one before left.
    void keys(std::initializer_list<Key_Event> events) {
        for (const Key_Event& k : events) h.key(k.key, k.mods, k.rune);
        frame();
    }
};

TEST(TextBuffer, SetAndInsertCutAtCodePointBoundaries) {
    Text_Buffer b;
    // 511 bytes leave one free, too few for the 3-byte character. The text ends there: the b's
    // behind it are not pulled forward, although one would fit.
    std::string long_text(511, 'a');
    long_text += "\xE2\x82\xAC";  // "€" at bytes 511..513
    long_text += std::string(86, 'b');
    text_buffer_set(b, long_text);
    EXPECT_EQ(b.len, 511) << "the split character is dropped";

    struct Case {
        i64 used;
        const char* insert;
        i64 inserted;
    };
    // In the second row the insert stops at the character that does not fit instead of skipping to
    // "xyz". In the third, 4 free bytes take two 2-byte characters and drop the third.
    const Case cases[] = {
        {509, "abcdef", 3},      // 3 free bytes take the first 3
        {511, "\xC3\xA9xyz", 0},  // "é" does not fit into 1 byte
        {508, "\xC3\xA9\xC3\xA9\xC3\xA9", 4},
    };
    for (const Case& c : cases) {
        text_buffer_set(b, std::string(usize(c.used), 'x'));
        // With both at 0 nothing is selected and the text goes in at the front, so the caret ends
        // at exactly the number of bytes inserted.
        i64 caret = 0, anchor = 0;
        bool changed = text_buffer_insert(b, caret, anchor, c.insert);
        EXPECT_EQ(changed, c.inserted > 0) << c.insert;
        EXPECT_EQ(b.len, c.used + c.inserted) << c.insert;
        EXPECT_EQ(caret, c.inserted);
        EXPECT_EQ(anchor, caret);
    }
}

TEST(TextBuffer, InsertReplacesTheSelection) {
    Text_Buffer b;
    text_buffer_set(b, "hello world");
    i64 caret = 6, anchor = 11;
    EXPECT_TRUE(text_buffer_insert(b, caret, anchor, "there"));
    EXPECT_EQ(text_buffer_string(b), "hello there");
    EXPECT_EQ(caret, 11);
    EXPECT_EQ(anchor, 11);
    // Now the caret is behind the anchor, the reverse of the insert above; the same bytes count as
    // selected either way.
    caret = 5, anchor = 0;
    EXPECT_TRUE(text_buffer_delete(b, caret, anchor));
    EXPECT_EQ(text_buffer_string(b), " there");
    EXPECT_EQ(caret, 0);
    EXPECT_FALSE(text_buffer_delete(b, caret, anchor));
}

TEST(Words, StartEndAndDoubleClickRanges) {
    // Byte positions: "foo_bar" 0..6, comma 7, blank 8, the accented word 9..13, blanks 14 and 15,
    // "x" 16, size 17.
    const std::string_view t = "foo_bar, \xC3\xA9t\xC3\xA9  x";
    EXPECT_EQ(word_start_before(t, 0), 0);
    EXPECT_EQ(word_start_before(t, 7), 0);
    EXPECT_EQ(word_start_before(t, 9), 0) << "back over separators, then the word";
    EXPECT_EQ(word_start_before(t, 14), 9) << "non-ASCII bytes are word bytes";
    EXPECT_EQ(word_end_after(t, 0), 7);
    EXPECT_EQ(word_end_after(t, 7), 14);
    EXPECT_EQ(word_end_after(t, 100), i64(t.size()));

    // A word, a comma, two blanks, a comma and a letter.
    const std::string_view s = "word,  ,x";
    // Ranges are half-open byte offsets into `s`: "word" is 0..4, the commas are at 4 and 7, the
    // blanks at 5 and 6, and "x" at 8.
    struct Case {
        i64 at, start, end;
    };
    const Case cases[] = {
        {4, 0, 4},  // first comma, right behind the word: the word
        {7, 7, 8},  // second comma, behind a blank: the comma alone
        {5, 5, 7},  // either blank: both blanks
        {6, 5, 7},
        {2, 0, 4},
        {9, 8, 9},   // the end, right behind "x": that word
        {-3, 0, 4},  // clamped
    };
    for (const Case& c : cases) {
        Word_Range r = word_range_at(s, c.at);
        EXPECT_EQ(r.start, c.start) << c.at;
        EXPECT_EQ(r.end, c.end) << c.at;
    }
    Word_Range end = word_range_at("a, ", 3);
    EXPECT_EQ(end.start, 3) << "at the end behind a blank: empty";
    EXPECT_EQ(end.end, 3);
}

TEST(TextInput, TypingDeletingAndMovingNeverSplitACharacter) {
    Input in;
    in.click(0);
    // The literal is split before "b" because b is a hex digit and would otherwise be read as part
    // of the \x80 escape.
    in.h.ui.text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b";  // a é € 😀 b: 11 bytes
    in.frame();
    EXPECT_TRUE(in.last.changed);
    EXPECT_EQ(in.st().caret(), 11);
    std::vector<i64> seen;
    // One press more than there are characters: the steps back are 1, 4, 3, 2 and 1 bytes, and the
    // sixth press must stay at 0.
    for (int i = 0; i < 6; ++i) {
        in.keys({{Key::Left, 0, 0}});
        seen.push_back(in.st().caret());
    }
    EXPECT_EQ(seen, (std::vector<i64>{10, 6, 3, 1, 0, 0}));
    in.keys({{Key::Right, 0, 0}, {Key::Right, 0, 0}, {Key::Delete, 0, 0}});  // deletes "€"
    EXPECT_EQ(in.text(), "a\xC3\xA9\xF0\x9F\x98\x80" "b");
    in.keys({{Key::Backspace, 0, 0}});  // deletes "é"
    EXPECT_EQ(in.text(), "a\xF0\x9F\x98\x80" "b");
    // A click landing inside the 4-byte character puts the caret before it.
    in.click(3);
    // Byte 3 is in the middle of the character at bytes 1..4, so the caret falls back to its first
    // byte.
    EXPECT_EQ(in.st().caret(), 1);
}

TEST(TextInput, TypedControlBytesAreDroppedAndBackspaceAtZeroStillReportsChanged) {
    Input in("ab");
    in.click(0);
    in.h.ui.text = "x\ty\n";
    in.frame();
    EXPECT_EQ(in.text(), "xyab");
    in.keys({{Key::Home, 0, 0}, {Key::Backspace, 0, 0}});
    // `changed` can be true although the text is the same, so it does not prove a difference.
    EXPECT_TRUE(in.last.changed);
    EXPECT_EQ(in.text(), "xyab");
}

TEST(TextInput, WordMovesDeletesAndSelection) {
    Input in("one two  three");
    in.click(14);
    // "three" starts at byte 9 and "two" at 4. The second word move keeps the anchor at 9, which
    // selects "two" with both blanks behind it.
    in.keys({{Key::Left, kModCtrl, 0}});
    EXPECT_EQ(in.st().caret(), 9);
    in.keys({{Key::Left, kModCtrl | kModShift, 0}});
    EXPECT_EQ(in.selected(), "two  ");
    in.keys({{Key::Left, 0, 0}});  // collapses to the start
    EXPECT_EQ(in.st().caret(), 4);
    EXPECT_EQ(in.st().anchor(), 4);
    // Deletes from byte 4 to the end of "two" only; the blank before it and the two behind it
    // remain, giving three.
    in.keys({{Key::Delete, kModCtrl, 0}});
    EXPECT_EQ(in.text(), "one   three");
    in.keys({{Key::End, 0, 0}, {Key::Backspace, kModSuper, 0}});
    EXPECT_EQ(in.text(), "one   ");
    in.keys({{Key::Up, kModShift, 0}});
    EXPECT_EQ(in.selected(), "one   ");
    // Shift+Up left the caret at 0 and the anchor at 6; selecting all turns them round, with the
    // caret at the end.
    in.keys({{Key::Char, kModCtrl, 'a'}});
    EXPECT_EQ(in.st().anchor(), 0);
    EXPECT_EQ(in.st().caret(), 6);
}

TEST(TextInput, DoubleAndTripleClickAndWordDragsBothWays) {
    Input in("alpha beta gamma delta");
    in.click(7, 2);
    EXPECT_EQ(in.selected(), "beta");
    in.click(7, 3);
    EXPECT_EQ(in.selected(), "alpha beta gamma delta");

    // Double-click "gamma", then drag right into "delta" and left into "alpha".
    in.h.move(kTextX + kCharWidth * 13, kField.y + 10);
    // The button stays down until the end of the test, so the moves below extend the selection by
    // whole words.
    in.h.press(0, 2);
    in.frame();
    EXPECT_EQ(in.selected(), "gamma");
    in.h.move(kTextX + kCharWidth * 19, kField.y + 10);
    in.frame();
    EXPECT_EQ(in.selected(), "gamma delta");
    in.h.move(kTextX + kCharWidth * 2, kField.y + 10);
    in.frame();
    // The double-clicked word stays selected on both sides: dragging left, the fixed end becomes
    // 16, the end of "gamma", instead of its start at 11.
    EXPECT_EQ(in.selected(), "alpha beta gamma");
    EXPECT_EQ(in.st().caret(), 0);
    in.h.release();
    in.frame();
}

TEST(TextInput, ClipboardKeysAndPaste) {
    Input in("hello world");
    in.click(0);
    in.h.key(Key::Char, kModCtrl, 'c');
    // The field is drawn directly here so the queue can be read right after it, before the end of
    // the frame drops what is left.
    in.h.frame([&] {
        in.last = text_input(in.h.ui, "field", kField, in.buf, "", false, Icon::None);
        EXPECT_EQ(in.h.ui.keys.size(), 1u) << "Ctrl+C with no selection is left for others";
    });

    in.click(8, 2);  // "world"
    in.keys({{Key::Char, kModCtrl, 'x'}});
    EXPECT_EQ(in.h.clipboard, "world");
    EXPECT_EQ(in.text(), "hello ");
    EXPECT_TRUE(in.last.changed);

    // Paste: asked for, then delivered in a later frame with line breaks removed.
    in.keys({{Key::Home, kModShift, 0}, {Key::Insert, kModShift, 0}});
    // The key only asks for the clipboard; until text is delivered, the selection it will replace
    // must stay untouched.
    EXPECT_EQ(in.h.clipboard_gets, 1);
    EXPECT_EQ(in.selected(), "hello ");
    paste_deliver(in.h.ui, "");  // nothing on the clipboard: the selection stays
    in.frame();
    EXPECT_EQ(in.text(), "hello ");
    paste_deliver(in.h.ui, "\r\n");  // line breaks alone are no text either
    in.frame();
    EXPECT_EQ(in.text(), "hello ");
    paste_deliver(in.h.ui, "big\r\nworld");
    in.frame();
    EXPECT_EQ(in.text(), "bigworld");
    in.frame();
    EXPECT_EQ(in.text(), "bigworld") << "a delivery is taken once";
}

TEST(TextInput, EnterEscapeAndAutofocusOnce) {
    Input in("abc");
    in.autofocus = true;
    in.frame();
    EXPECT_EQ(in.h.ui.focus, widget_id(in.h.ui, "field"));
    EXPECT_EQ(in.st().caret(), 3);
    // `autofocus` is still true here, yet the field must not pull the focus back in the next
    // frame.
    in.h.ui.focus = 0;  // focus moved elsewhere
    in.frame();
    EXPECT_EQ(in.h.ui.focus, 0u) << "autofocus is taken once per widget state";

    in.click(1);
    in.keys({{Key::Enter, 0, 0}});
    EXPECT_TRUE(in.last.submitted);
    in.keys({{Key::Escape, 0, 0}});
    EXPECT_TRUE(in.last.cancelled);
}

TEST(TextInput, LeavesTabAndPlainUpDownForOthers) {
    Input in("abc");
    in.click(1);
    in.h.key(Key::Tab);
    in.h.key(Key::Down);
    // An unmodified character key stays queued too, since typed characters reach the field through
    // `ui.text`.
    in.h.key(Key::Char, 0, 'q');
    in.h.frame([&] {
        text_input(in.h.ui, "field", kField, in.buf, "", false, Icon::None);
        ASSERT_EQ(in.h.ui.keys.size(), 3u);
    });
}

TEST(TextInput, ScrollFollowsTheCaretAndResetsForShortText) {
    Input in(std::string(100, 'w'));  // 700 px in a 284 px field
    in.click(0);
    in.keys({{Key::End, 0, 0}});
    const f32 visible = kField.w - 16;
    // The end of the text sits at the right edge: 700 - 284 = 416.
    EXPECT_FLOAT_EQ(in.st().scroll_x(), 700 - visible);
    in.keys({{Key::Home, 0, 0}});
    EXPECT_FLOAT_EQ(in.st().scroll_x(), 0);
    in.keys({{Key::End, 0, 0}});
    // The text shrinks from outside while the field is scrolled by 416 px; with the old offset
    // kept, the 35 px of "short" would be drawn out of sight.
    text_buffer_set(in.buf, "short");
    in.frame();
    EXPECT_FLOAT_EQ(in.st().scroll_x(), 0);
}

TEST(TextInput, DrawsPlaceholderOnlyWhenEmpty) {
    Input in;
    in.frame();
    EXPECT_NE(test::find_text(in.h.ui.main_list, "Filter"), nullptr);
    text_buffer_set(in.buf, "x");
    in.frame();
    EXPECT_EQ(test::find_text(in.h.ui.main_list, "Filter"), nullptr);
    EXPECT_NE(test::find_text(in.h.ui.main_list, "x"), nullptr);
}

}  // namespace
}  // namespace brenvik
