// The multi-line editor over real and in-memory text sources: moving and
// deleting over multi-byte text, selections by keys and by drags, click
// units, line breaks of "\r\n" texts, undo and redo through a Rope_Text,
// read-only sources, the caret kept in view, paste, spacers, and that a
// frame reads only the rows it shows.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/utf8.h"
#include "editor/core/buffer/rope_text.h"
#include "mem_source.h"
#include "ui/editor.h"
#include "ui_harness.h"

namespace brenvik {
namespace {

using test::Harness;
using test::kCharWidth;
using test::Mem_Text;

// The editor insets its text by 8 px at the sides and 6 px at top and bottom, so this rectangle
// leaves a view of 384 by 188 px. Tests below that compute with kEd.w - 16 or kEd.h - 12 rely on
// that.
const Rect kEd{0, 0, 400, 200};
constexpr f32 kTextX = 8, kTextY = 6, kRowH = 18;  // row height: line height 16 + 2

// Drives one editor through a harness, a frame at a time. The source is built anew for each frame,
// so a test can change a flag or the newline of its Mem_Text between frames and the next frame
// sees it.
struct Ed {
    Harness h;
    std::function<Text_Source()> src;
    Editor_Result last;
    Rect rect = kEd;

    explicit Ed(std::function<Text_Source()> s) : src(std::move(s)) {}
    // Must be the same label that frame() passes to editor(), or st() would look up another
    // widget's state.
    u64 id() { return widget_id(h.ui, "ed"); }
    // Dereferences the lookup's result, so a test runs a frame, directly or through place() or
    // click(), before it uses this.
    Widget_State& st() { return *state(h.ui, id()); }
    void frame() {
        Text_Source s = src();
        h.frame([&] { last = editor(h.ui, "ed", rect, s, "Describe"); });
    }
    // All the events go into one frame, and the editor works through them in order. Call it once
    // per key where the result between two keys matters.
    void keys(std::initializer_list<Key_Event> events) {
        for (const Key_Event& k : events) h.key(k.key, k.mods, k.rune);
        frame();
    }
    void type(std::string_view text) {
        h.ui.text = text;
        frame();
    }
    // Pointer over byte `col` of display row `row` (no scroll).
    void point(f32 col, f32 row) { h.move(kTextX + kCharWidth * col + 1, kTextY + kRowH * row + 5); }
    // Two frames: one sees the press, the next the release. Afterwards `last` holds the result of
    // the release frame.
    void click(f32 col, f32 row, i64 clicks = 1) {
        point(col, row);
        h.press(0, clicks);
        frame();
        h.release();
        frame();
    }
    // Focus with the caret (and anchor) put where the test wants them.
    void place(i64 caret, i64 anchor = -1) {
        // This first frame creates the state that the lines below write to. Without an anchor the
        // selection is empty, since the anchor falls on the caret.
        frame();
        h.ui.focus = id();
        st().caret() = caret;
        st().anchor() = anchor < 0 ? caret : anchor;
    }
    std::string copy() {
        // Emptied first, so that a Ctrl+C that copies nothing gives "" and not the text of an
        // earlier copy. The copy runs a frame of its own, and a button still held stays held
        // through it.
        h.clipboard.clear();
        keys({{Key::Char, kModCtrl, 'c'}});
        return h.clipboard;
    }
};

// The lambda holds a reference, so the Mem_Text must outlive the Ed made from it.
Ed mem_editor(Mem_Text& m) {
    return Ed([&m] { return m.source(); });
}

TEST(Editor, MovingAndDeletingOverMultiByteTextNeverSplitsACharacter) {
    // Byte offsets: a at 0, € at 1 to 3, the break at 4, b at 5, 😀 at 6 to 9, end at 10. The caret
    // may stop at 0, 1, 4, 5, 6 and 10.
    Mem_Text m("a\xE2\x82\xAC\nb\xF0\x9F\x98\x80");  // a € \n b 😀
    Ed e = mem_editor(m);
    e.place(0);
    std::vector<i64> right, left;
    for (int i = 0; i < 6; ++i) {
        e.keys({{Key::Right, 0, 0}});
        right.push_back(e.st().caret());
    }
    for (int i = 0; i < 6; ++i) {
        e.keys({{Key::Left, 0, 0}});
        left.push_back(e.st().caret());
    }
    // Six presses for five steps: the last one in each direction finds the end of the text and
    // leaves the caret there.
    EXPECT_EQ(right, (std::vector<i64>{1, 4, 5, 6, 10, 10}));
    EXPECT_EQ(left, (std::vector<i64>{6, 5, 4, 1, 0, 0}));

    e.keys({{Key::End, kModCtrl, 0}, {Key::Backspace, 0, 0}});
    EXPECT_EQ(m.text, "a\xE2\x82\xAC\nb");
    // Home and Right put the caret at 1, in front of €, and Delete takes all three of its bytes.
    e.keys({{Key::Home, kModCtrl, 0}, {Key::Right, 0, 0}, {Key::Delete, 0, 0}});
    EXPECT_EQ(m.text, "a\nb");
    e.type("\xC3\xA9");
    EXPECT_EQ(m.text, "a\xC3\xA9\nb");
    EXPECT_EQ(e.st().caret(), 3);

    // A click inside the 2-byte character lands before it.
    e.click(2, 0);
    // The pointer is 15 px into the text and é covers 7 to 21 px, so it is already past the
    // middle. The hit still goes to the start of the character under the pointer, not to the
    // nearest boundary.
    EXPECT_EQ(e.st().caret(), 1);
}

TEST(Editor, ShiftArrowsAndMouseDragSelectTheSameText) {
    Mem_Text m("alpha beta\ngamma delta\nepsilon");
    Ed e = mem_editor(m);
    e.click(6, 0);
    // The lines start at 0, 11 and 23. From caret 6 the two Downs keep column 6 and reach 17 and
    // 29, then three Lefts give 26, which is where the drag below ends.
    e.keys({{Key::Down, kModShift, 0}, {Key::Down, kModShift, 0}, {Key::Left, kModShift, 0},
            {Key::Left, kModShift, 0}, {Key::Left, kModShift, 0}});
    const std::string by_keys = e.copy();
    EXPECT_EQ(by_keys, "beta\ngamma delta\neps");

    e.point(6, 0);
    // The press fixes the anchor at 6; the move with the button held carries the caret along. The
    // selection has to survive the release.
    e.h.press();
    e.frame();
    e.point(3, 2);
    e.frame();
    e.h.release();
    e.frame();
    EXPECT_EQ(e.copy(), by_keys);
    EXPECT_EQ(e.st().anchor(), 6);
    EXPECT_EQ(e.st().caret(), 26);
}

TEST(Editor, DoubleAndTripleClicksSelectWordsAndLinesAndDragByThem) {
    Mem_Text m("one\ntwo words\nthree\nfour");
    Ed e = mem_editor(m);
    // Row 1 is "two words" and byte 5 lies inside the second word, which starts at byte 4.
    e.click(5, 1, 2);
    EXPECT_EQ(e.copy(), "words");
    e.click(3, 1, 2);  // on the blank right behind "two"
    EXPECT_EQ(e.copy(), "two");

    e.point(1, 2);
    // The button stays down until the end of the test, so the later moves extend the selection by
    // whole lines. The line first clicked, bytes 14 to 20, stays selected whichever way the drag
    // goes: up gives 4 to 20, down gives 14 to 24.
    e.h.press(0, 3);
    e.frame();
    EXPECT_EQ(e.copy(), "three\n");
    e.point(0, 1);  // drag up: whole lines upwards
    e.frame();
    EXPECT_EQ(e.copy(), "two words\nthree\n");
    e.point(2, 3);  // and down past the click's line
    e.frame();
    EXPECT_EQ(e.copy(), "three\nfour") << "the last line runs to the end of the text";
    e.h.release();
    e.frame();
}

// The number of bytes to remove comes from what stands before the caret, not from the newline the
// source declares. In the first case the caret is at 6 and bytes 4 and 5 go.
TEST(Editor, BackspaceAtALineStartRemovesExactlyTheBreakThatIsThere) {
    struct Case {
        const char* text;
        const char* newline;
        i64 caret;
        const char* after;
    };
    const Case cases[] = {
        {"a\r\nb\r\nc", "\r\n", 6, "a\r\nbc"},
        {"a\nb\r\nc", "\r\n", 2, "ab\r\nc"},  // a lone "\n" in a "\r\n" text: one byte
        {"x\r\ny", "", 3, "xy"},              // "\n" declared, "\r\n" there: both bytes
        {"x\r\ny", "", 0, "x\r\ny"},          // nothing before the start
    };
    for (const Case& c : cases) {
        Mem_Text m(c.text);
        m.newline = c.newline;
        Ed e = mem_editor(m);
        e.place(c.caret);
        e.keys({{Key::Backspace, 0, 0}});
        EXPECT_EQ(m.text, c.after) << c.text;
    }

    Mem_Text m("a\r\nb");
    m.newline = "\r\n";
    Ed e = mem_editor(m);
    e.place(4);
    e.keys({{Key::Delete, 0, 0}});
    EXPECT_EQ(m.text, "a\r\nb") << "Delete at the end of the last line does nothing";
    // No edit reaches the source at all, not even an empty one.
    EXPECT_EQ(m.edits, 0);
    // Up moves from the end of "b" to offset 1, in front of the "\r"; Delete then removes bytes 1
    // and 2 together.
    e.keys({{Key::Up, 0, 0}, {Key::Delete, 0, 0}});
    EXPECT_EQ(m.text, "ab") << "Delete at a line end takes the whole break";
}

TEST(Editor, CopiedLinesAreJoinedByTheSourcesLineEnding) {
    struct Case {
        const char* text;
        const char* newline;
        const char* copied;
    };
    // Copying rewrites each break to the declared newline, or to "\n" where none is declared,
    // whatever bytes the text holds. A break at the very end of the selection is kept.
    const Case cases[] = {
        {"ab\r\ncd\r\n", "\r\n", "ab\r\ncd\r\n"},  // never "\r\r\n"
        {"ab\r\ncd", "", "ab\ncd"},
        {"ab\ncd", "\r\n", "ab\r\ncd"},
    };
    for (const Case& c : cases) {
        Mem_Text m(c.text);
        m.newline = c.newline;
        Ed e = mem_editor(m);
        e.place(0);
        e.keys({{Key::Char, kModCtrl, 'a'}});
        EXPECT_EQ(e.copy(), c.copied) << c.text;
    }
}

TEST(Editor, UndoAndRedoGoThroughTheSource) {
    Rope_Text rt;
    rope_text_init(rt, "");
    Ed e([&rt] { return rope_text_source(&rt); });
    std::pmr::monotonic_buffer_resource mem;
    auto text = [&] { return std::string(rope_text_string(rt, &mem)); };
    e.place(0);
    // One frame per letter, as real typing would come in. This leaves four undo groups: "hello", "
    // wo" and one for each of the two Backspaces below.
    for (const char* s : {"h", "e", "l", "l", "o", " ", "w", "o"}) e.type(s);
    e.keys({{Key::Backspace, 0, 0}, {Key::Backspace, 0, 0}});
    EXPECT_EQ(text(), "hello ");

    e.keys({{Key::Char, kModCtrl, 'z'}});
    EXPECT_EQ(text(), "hello w") << "every Backspace is its own group";
    EXPECT_TRUE(e.last.changed);
    EXPECT_EQ(e.last.caret, 7);
    // The first undo brings back the other deleted letter, giving "hello wo"; the second takes
    // away " wo" as one group, the blank together with the letters after it.
    e.keys({{Key::Char, kModCtrl, 'z'}, {Key::Char, kModCtrl, 'z'}});
    EXPECT_EQ(text(), "hello") << "a typed blank starts a group";
    e.keys({{Key::Char, kModCtrl, 'z'}});
    EXPECT_EQ(text(), "") << "a word typed letter by letter is one group";
    // Ctrl+Y and Ctrl+Shift+Z both redo: the first restores "hello", the second " wo".
    e.keys({{Key::Char, kModCtrl, 'y'}, {Key::Char, kModCtrl | kModShift, 'z'}});
    EXPECT_EQ(text(), "hello wo");
    EXPECT_EQ(e.st().caret(), 8);
    // Without a new group here, the "!" would join " wo" and one undo would remove both.
    e.type("!");
    e.keys({{Key::Char, kModCtrl, 'z'}});
    EXPECT_EQ(text(), "hello wo") << "typing after a redo is undone on its own";
}

TEST(Editor, ReadOnlySourcesAndSourcesWithoutUndo) {
    Mem_Text m("read me\nonly");
    m.read_only = true;
    Ed e = mem_editor(m);
    // Caret 0 and anchor 4 select "read", so a Backspace, cut or typed text that got through would
    // visibly change the text.
    e.place(0, 4);
    e.h.key(Key::Char, kModCtrl, 'c');
    e.h.key(Key::Char, kModCtrl, 'z');
    e.h.key(Key::Enter);
    e.h.key(Key::Backspace);
    e.h.key(Key::Char, kModCtrl, 'x');
    e.h.key(Key::Char, kModCtrl, 'v');
    e.h.ui.text = "typed";
    e.h.frame([&] {
        e.last = editor(e.h.ui, "ed", kEd, m.source(), "");
        // Looked at inside the frame, right after the editor has run. The editor takes the copy,
        // undo, cut and paste keys even though a read-only text can't be changed, and leaves Enter
        // and Backspace to the caller. The assertion also guards the two index reads below.
        ASSERT_EQ(e.h.ui.keys.size(), 2u);
        EXPECT_EQ(e.h.ui.keys[0].key, Key::Enter);
        EXPECT_EQ(e.h.ui.keys[1].key, Key::Backspace);
    });
    EXPECT_EQ(e.h.clipboard, "read") << "Ctrl+X still copies";
    // Ctrl+V on a read-only source doesn't even ask for the clipboard.
    EXPECT_EQ(e.h.clipboard_gets, 0);
    EXPECT_EQ(m.text, "read me\nonly");
    EXPECT_EQ(m.edits, 0);
    EXPECT_EQ(m.groups, 0);
    EXPECT_FALSE(e.last.changed);

    Mem_Text plain("abc");  // editable, no undo procedures
    Ed p = mem_editor(plain);
    p.place(3);
    p.h.key(Key::Char, kModCtrl, 'z');
    p.h.key(Key::Char, kModCtrl, 'y');
    p.h.frame([&] {
        editor(p.h.ui, "ed", kEd, plain.source(), "");
        // An editable source without undo still takes the undo and redo keys, so they don't fall
        // through to a binding of the caller.
        EXPECT_TRUE(p.h.ui.keys.empty());
    });
    EXPECT_EQ(plain.text, "abc");
}

TEST(Editor, LeavesTabsAndBindingsForTheCaller) {
    Mem_Text m("x");
    Ed e = mem_editor(m);
    e.place(1);
    for (Key_Event k : {Key_Event{Key::Tab, 0, 0}, Key_Event{Key::Tab, kModCtrl, 0}, Key_Event{Key::Escape, 0, 0},
                        Key_Event{Key::F5, 0, 0}, Key_Event{Key::Char, kModCtrl, 'k'},
                        Key_Event{Key::Page_Down, kModCtrl, 0}})
        e.h.key(k.key, k.mods, k.rune);
    e.h.frame([&] {
        editor(e.h.ui, "ed", kEd, m.source(), "");
        // All six are still queued after the editor ran, although it has the focus.
        EXPECT_EQ(e.h.ui.keys.size(), 6u);
    });
    // With this flag a plain Tab is text to the editor instead of a key for the caller.
    m.tab_inserts = true;
    e.keys({{Key::Tab, 0, 0}});
    EXPECT_EQ(m.text, "x\t");
}

TEST(Editor, EnterKeepsIndentationUpToTheCaret) {
    Mem_Text m("    code");
    Ed e = mem_editor(m);
    // Caret in the middle of the indentation: Enter copies the two blanks left of it, and the two
    // right of it move down with "code", so the new line again has four. The caret lands behind
    // the copied ones, at 3 + 2 = 5.
    e.place(2);
    e.keys({{Key::Enter, 0, 0}});
    EXPECT_EQ(m.text, "  \n    code");
    EXPECT_EQ(e.st().caret(), 5);
    m.newline = "\r\n";
    e.keys({{Key::End, 0, 0}, {Key::Enter, 0, 0}});
    EXPECT_EQ(m.text, "  \n    code\r\n    ");
}

TEST(Editor, VerticalMovesKeepTheirColumnAndHomeToggles) {
    // Lines start at 0, 9 and 12, and the text ends at 21. The tab is one byte and one column wide
    // here, so column 6 of the last line is offset 18.
    Mem_Text m("abcdefgh\nab\n\tabcdefgh");
    Ed e = mem_editor(m);
    e.place(6);
    e.keys({{Key::Down, 0, 0}});
    EXPECT_EQ(e.st().caret(), 11) << "clamped to the short line";
    e.keys({{Key::Down, 0, 0}});
    EXPECT_EQ(e.st().caret(), 12 + 6) << "back at the first move's column";
    e.keys({{Key::Down, 0, 0}});
    EXPECT_EQ(e.st().caret(), 21) << "Down on the last row: its end";
    e.keys({{Key::Up, 0, 0}, {Key::Up, 0, 0}, {Key::Up, 0, 0}});
    EXPECT_EQ(e.st().caret(), 0) << "Up on the first row: the start";

    e.place(16);
    std::vector<i64> homes;
    for (int i = 0; i < 3; ++i) {
        e.keys({{Key::Home, 0, 0}});
        homes.push_back(e.st().caret());
    }
    // From inside the text, Home goes to the first character after the tab, then to the line's
    // start at 12, then back again. The caret ends at 13, which leaves the tab out of the
    // selection made next.
    EXPECT_EQ(homes, (std::vector<i64>{13, 12, 13}));
    e.keys({{Key::End, kModShift, 0}});
    EXPECT_EQ(e.copy(), "abcdefgh");
}

TEST(Editor, WrappedRowsMoveByRow) {
    Mem_Text m("aaaa bbbb cccc");
    m.wrap = true;
    Ed e = mem_editor(m);
    // 16 px are the side insets, and a wrapping editor keeps 8 px more free. The rows become "aaaa
    // ", "bbbb " and "cccc", starting at 0, 5 and 10.
    e.rect = Rect{0, 0, 16 + 8 + 5 * kCharWidth, 200};  // wrap width: 5 characters
    e.place(1);
    e.keys({{Key::End, 0, 0}});
    // Offset 5 already belongs to the next row, so End stops at 4. Down then keeps that column and
    // gives 5 + 4 = 9.
    EXPECT_EQ(e.st().caret(), 4) << "End of a wrapped row: before its last character";
    e.keys({{Key::Down, 0, 0}});
    EXPECT_EQ(e.st().caret(), 9);
    e.keys({{Key::Home, 0, 0}});
    EXPECT_EQ(e.st().caret(), 5) << "Home on a continuation row: its start";
    e.keys({{Key::Home, 0, 0}});
    // A second Home leaves the row and goes to the start of the whole line.
    EXPECT_EQ(e.st().caret(), 0);
    e.click(7, 1);  // right of the row's end
    EXPECT_EQ(e.st().caret(), 9);
}

TEST(Editor, TheCaretStaysVisibleWhenMovingPastTheBottom) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\n";
    Mem_Text m(text);
    Ed e = mem_editor(m);
    e.place(0);
    const f32 visible = kEd.h - 12;
    for (int i = 0; i < 30; ++i) {
        e.keys({{Key::Down, 0, 0}});
        // The scroll glides over several frames, so the checks below compare with scroll_target,
        // where it is heading, and not with scroll_y, which lags behind.
        e.h.frames(3, [&] { editor(e.h.ui, "ed", kEd, m.source(), ""); });
        const f32 caret_y = f32(i + 1) * kRowH;
        EXPECT_GE(caret_y, e.st().scroll_target() - 0.01f) << i;
        EXPECT_LE(caret_y + kRowH, e.st().scroll_target() + visible + 0.01f) << i;
    }
    e.h.frames(60, [&] { editor(e.h.ui, "ed", kEd, m.source(), ""); });
    // The caret is on row 30, whose bottom is at 31 * 18 = 558. With 188 px in view the least
    // scroll that shows it is 370.
    EXPECT_FLOAT_EQ(e.st().scroll_y(), 31 * kRowH - visible) << "the smooth scroll arrives";
    e.keys({{Key::End, kModCtrl, 0}});
    // The text ends in a break, so an empty row follows the 100 lines: 101 * 18 - 188 = 1630.
    EXPECT_FLOAT_EQ(e.st().scroll_target(), 101 * kRowH - visible);
    e.keys({{Key::Home, kModCtrl, 0}});
    EXPECT_FLOAT_EQ(e.st().scroll_target(), 0);
}

TEST(Editor, PasteTakesTheDocumentsLineEndingAndAnEmptyPasteDeletesNothing) {
    Mem_Text m("one\r\ntwo");
    m.newline = "\r\n";
    Ed e = mem_editor(m);
    e.place(5, 8);  // "two" selected
    // Ctrl+V only asks for the clipboard and names this editor as the target. The text comes later
    // through paste_deliver, and the frame after that inserts it.
    e.keys({{Key::Char, kModCtrl, 'v'}});
    EXPECT_EQ(e.h.clipboard_gets, 1);
    EXPECT_EQ(e.h.ui.paste_target, e.id());
    paste_deliver(e.h.ui, "");
    e.frame();
    EXPECT_EQ(m.text, "one\r\ntwo");
    EXPECT_EQ(m.edits, 0);

    // Read after the empty delivery, so that the growth checked below belongs to the second paste
    // alone.
    const int groups = m.groups;
    paste_deliver(e.h.ui, "x\ny\r\nz");
    e.frame();
    // Both kinds of break in the pasted text become "\r\n", without doubling the "\r" that was
    // there, and the selected "two" is replaced.
    EXPECT_EQ(m.text, "one\r\nx\r\ny\r\nz");
    EXPECT_EQ(e.st().caret(), i64(m.text.size()));
    EXPECT_EQ(m.groups, groups + 2) << "a paste is a group of its own";
    e.frame();
    EXPECT_EQ(m.text, "one\r\nx\r\ny\r\nz") << "taken once";
}

TEST(Editor, ClickingInsideASpacerGapPutsTheCaretOnItsLine) {
    Mem_Text m("l0\nl1\nl2\nl3\nl4");
    m.spacers = {{2, 40}};
    Ed e = mem_editor(m);
    struct Case {
        f32 content_y;
        i64 line;
    };
    // Line 2's gap covers content y 36..76; line 2 itself 76..94.
    const Case cases[] = {{10, 0}, {40, 2}, {75, 2}, {80, 2}, {100, 3}};
    for (const Case& c : cases) {
        // Doesn't use point(), which reckons with rows that follow each other without gaps. The
        // pointer is 1 px into the text, so the caret goes to the line's start, 3 bytes per line.
        e.h.move(kTextX + 1, kTextY + c.content_y);
        e.h.press();
        e.frame();
        e.h.release();
        e.frame();
        EXPECT_EQ(e.st().caret(), c.line * 3) << c.content_y;
    }
}

TEST(Editor, AFrameReadsOnlyTheRowsItShows) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "row " + std::to_string(i) + "\n";
    Mem_Text m(text);
    m.line_numbers = true;
    Ed e = mem_editor(m);
    e.frame();
    // Both are set, or the view would glide from one to the other and the next frame would show
    // other rows.
    e.st().scroll_y() = e.st().scroll_target() = 10000 * kRowH;
    m.line_calls = 0;
    e.frame();
    // 188 px hold about 11 rows of 18 px. The bound leaves room for a few reads per frame but not
    // for a walk over the 20000 lines.
    EXPECT_LT(m.line_calls, 30);
    std::vector<std::string> shown = test::texts(e.h.ui.main_list);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "row 10000"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "10001"), shown.end()) << "its line number";
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "row 9998"), shown.end());
}

// Scrolled sideways, a long line is drawn only right of the line numbers.
TEST(Editor, ALineScrolledSidewaysKeepsOffTheLineNumbers) {
    Mem_Text m("short\n" + std::string(5000, 'x') + "\n");
    m.line_numbers = true;
    Ed e = mem_editor(m);
    e.frame();
    // At this scroll "short", 35 px wide, lies wholly left of the view, yet its text is still
    // expected in the list. It is the clip that keeps it off the numbers.
    e.st().scroll_x() = 2000;
    e.frame();
    const Paint_List& list = e.h.ui.main_list;
    std::vector<Rect> clips;
    std::vector<f32> clip_lefts;  // of each line's text
    f32 gutter_end = -1;          // the rule right of the numbers
    // Replays the clip pushes and pops in drawing order, so the top of `clips` is the clip in
    // force at each text command.
    for (const Command& c : list.commands) {
        if (c.kind == Command_Kind::Push_Clip) clips.push_back(list.clips.data[c.range.start]);
        if (c.kind == Command_Kind::Pop_Clip && !clips.empty()) clips.pop_back();
        // The rule is told from other thin fills by being taller than one row.
        if (c.kind == Command_Kind::Fill_Rect && c.rect.w == 1 && c.rect.h > kRowH) gutter_end = c.rect.x;
        if (c.kind != Command_Kind::Text) continue;
        std::string_view t = test::command_text(list, c);
        if ((t == "short" || t.find('x') != std::string_view::npos) && !clips.empty())
            clip_lefts.push_back(clips.back().x);
    }
    // Without this and the count below, the loop could pass with no rule found or no text seen.
    ASSERT_GT(gutter_end, 0.0f);
    ASSERT_EQ(clip_lefts.size(), 2u);
    for (f32 left : clip_lefts) EXPECT_GT(left, gutter_end);
}

// Scrolled by the wheel, it draws one scrollbar thumb a frame, at the offset
// its text is drawn at, not another at the frame before's.
TEST(Editor, ItsThumbIsDrawnOnceWhileItGlides) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "line\n";
    Mem_Text m(text);
    Ed e = mem_editor(m);
    e.frame();
    // The wheel acts on what is under the pointer, so it is put inside the editor first.
    e.h.move(100, 100);
    e.h.wheel(2);
    for (int frames = 0; frames < 100; ++frames) {
        e.frame();
        int thumbs = 0;
        for (const Command& c : e.h.ui.main_list.commands)
            thumbs += c.kind == Command_Kind::Fill_Round_Rect && c.rect.x >= kEd.w - 10;
        ASSERT_EQ(thumbs, 1) << "frame " << frames;
        // Runs until the glide is over, with 100 frames as the upper limit.
        if (!e.h.ui.animating) break;
    }
    // Proves that the wheel did scroll; the loop alone would also pass for a view that stood
    // still.
    EXPECT_GT(e.st().scroll_y(), 0.0f);
}

// A line of megabytes: a frame lays out only the part that shows, while
// clicks, Home and End, selections and typing act on the right bytes. The
// measurer makes every byte 7 px wide, so byte b of the line sits at 7 * b.
TEST(Editor, ALongLineIsLaidOutOnlyWhereItShows) {
    struct Case {
        const char* name;
        std::string_view unit;
        usize bytes;
    };
    // Whole units are appended, so the line may end a little past `bytes` but not inside a
    // character. At 7 px a byte the longer line is 14,680,120 px wide, still below 2^24, up to
    // which an f32 holds every whole number.
    const Case cases[] = {
        {"ascii", "abcdefghij", usize(2) << 20},
        {"multi-byte", "a\xC3\xA9\xE2\x82\xAC\xD0\xB6\xE2\x94\x80 ", usize(300) << 10},  // a é € ж ─
    };
    constexpr u64 kFrameBytes = 16 * 1024;  // laid out by one frame, drawn and measured
    const f32 text_w = kEd.w - 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string line;
        while (line.size() < c.bytes) line += c.unit;
        Mem_Text m("first\n" + line + "\nlast");
        const i64 ls = 6;
        Ed e = mem_editor(m);
        const Ui_Context& ui = e.h.ui;
        // Adds the bytes measured to the bytes put into the draw list, so that too much work in
        // either one breaks the limit.
        auto laid_out = [&] { return ui.measured_bytes + u64(ui.main_list.text.size()); };
        // Every text drawn on the long line's row is its bytes at their x.
        auto drawn_where_they_belong = [&] {
            // The x at which byte 0 of the line would be drawn; far left of the window once
            // scrolled.
            const f32 origin = kTextX - e.st().scroll_x();
            int shown = 0;
            for (const Command& cmd : ui.main_list.commands) {
                // Keeps the texts whose y is from 24 up to, but not including, 42: display row 1,
                // where the long line is.
                if (cmd.kind != Command_Kind::Text || cmd.origin.y < kTextY + kRowH || cmd.origin.y >= kTextY + 2 * kRowH)
                    continue;
                std::string_view t = test::command_text(ui.main_list, cmd);
                // Turns the drawn x back into a byte index, rounded because the division is in
                // floating point.
                const usize at = usize(std::lround((cmd.origin.x - origin) / kCharWidth));
                EXPECT_EQ(std::string_view(line).substr(at, t.size()), t) << "drawn at x " << cmd.origin.x;
                EXPECT_LE(cmd.origin.x, kTextX) << "from the left edge";
                EXPECT_TRUE(cmd.origin.x + kCharWidth * f32(t.size()) >= kEd.w || at + t.size() == line.size())
                    << "to the right edge or the line's end";
                ++shown;
            }
            // The callers check the count, since a frame that drew nothing on this row would pass
            // the checks above.
            return shown;
        };
        auto click_at_byte = [&](usize b) {
            // The byte has to be in view at the current scroll, or the click would fall outside
            // the editor.
            e.h.move(kTextX + kCharWidth * f32(b) - e.st().scroll_x() + 1, kTextY + kRowH + 5);
            e.h.press();
            e.frame();
            e.h.release();
            e.frame();
        };

        e.frame();
        EXPECT_LT(laid_out(), kFrameBytes) << "the first frame";
        EXPECT_EQ(drawn_where_they_belong(), 1);

        // Moved down to a character's start, as that is where a click puts the caret. In the
        // multi-byte line byte 40 is inside a €, so this gives 39.
        const usize near = utf8_floor(line, 40);
        click_at_byte(near);
        EXPECT_EQ(e.last.caret, ls + i64(near));

        e.keys({{Key::End, 0, 0}});
        EXPECT_EQ(e.last.caret, ls + i64(line.size()));
        // The caret's x within the text area, which must lie in the 384 px that show.
        const f32 caret_x = kCharWidth * f32(line.size()) - e.st().scroll_x();
        EXPECT_GE(caret_x, 0.0f);
        EXPECT_LE(caret_x, text_w);
        EXPECT_LT(laid_out(), kFrameBytes) << "End";
        e.frame();
        EXPECT_LT(laid_out(), kFrameBytes) << "at the end";
        EXPECT_GT(drawn_where_they_belong(), 0);

        // 25 bytes are 175 px, so this place is in view after End has scrolled to the line's end.
        const usize far = utf8_floor(line, line.size() - 25);
        click_at_byte(far);
        EXPECT_EQ(e.last.caret, ls + i64(far)) << "a click near the end";

        // Shift+Home selects back to the line's start, across all that is
        // not drawn; the selection runs over the whole width in view.
        e.keys({{Key::Home, kModShift, 0}});
        EXPECT_EQ(e.last.caret, ls);
        EXPECT_EQ(e.st().anchor(), ls + i64(far));
        // Compared exactly after a single frame: the sideways scroll follows the caret at once.
        EXPECT_EQ(e.st().scroll_x(), 0.0f);
        const Color selection = alpha_times(ui.theme->accent, 0.35f);
        bool selected = false;
        // Looks for one fill in the selection's colour on row 1 that reaches from the text's left
        // edge or before it to the editor's right edge.
        for (const Command& cmd : ui.main_list.commands)
            selected |= cmd.kind == Command_Kind::Fill_Rect && cmd.colour.a == selection.a &&
                        cmd.colour.r == selection.r && cmd.rect.y == kTextY + kRowH && cmd.rect.x <= kTextX &&
                        cmd.rect.x + cmd.rect.w >= kEd.w;
        EXPECT_TRUE(selected);
        EXPECT_LT(laid_out(), kFrameBytes) << "the selection";

        const usize mid = utf8_floor(line, line.size() / 2);
        // Moves the caret while the view is still at the line's start, so typing has to bring it
        // into view.
        e.place(ls + i64(mid));
        e.type("Z");
        std::string typed = line;
        typed.insert(mid, "Z");
        // Compared inside EXPECT_TRUE, so that a failure doesn't print megabytes of text.
        EXPECT_TRUE(m.text == "first\n" + typed + "\nlast") << "typed in the middle";
        EXPECT_EQ(e.last.caret, ls + i64(mid) + 1);
        const f32 typed_x = kCharWidth * f32(mid + 1) - e.st().scroll_x();
        EXPECT_GE(typed_x, 0.0f);
        EXPECT_LE(typed_x, text_w);
        EXPECT_LT(laid_out(), kFrameBytes) << "typing";
        // drawn_where_they_belong() refers to `line`, so it must match the edited text before the
        // next check.
        line = typed;
        e.frame();
        EXPECT_GT(drawn_where_they_belong(), 0);

        // Down to the short last line and Up again keeps the column.
        e.keys({{Key::Down, 0, 0}});
        // "last" is far shorter than the column the caret came from, so the caret stops at its
        // end, which is the end of the text.
        EXPECT_EQ(e.last.caret, i64(m.text.size()));
        e.keys({{Key::Up, 0, 0}});
        EXPECT_EQ(e.last.caret, ls + i64(mid) + 1);
        EXPECT_LT(laid_out(), kFrameBytes) << "Up";
    }
}

TEST(Editor, PlaceholderShowsOnlyForAnEmptyText) {
    // Starts empty. The placeholder is the "Describe" that Ed::frame() passes, and one character
    // in the source is enough to make it go at the next frame.
    Mem_Text m;
    Ed e = mem_editor(m);
    e.frame();
    EXPECT_NE(test::find_text(e.h.ui.main_list, "Describe"), nullptr);
    m.text = "x";
    e.frame();
    EXPECT_EQ(test::find_text(e.h.ui.main_list, "Describe"), nullptr);
}

}  // namespace
}  // namespace brenvik
