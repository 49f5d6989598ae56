// The diff view drawn into a scripted UI context with a fake measurer (every
// byte 7 px, every line 16 px): its messages, header bar and rows, the line
// selection made with the mouse and the actions of the hunk buttons, and the
// round trip of an action through the patch builder into a real index.
#include <algorithm>
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

#include "app/repo/jobs.h"
#include "app/repo/ops.h"
#include "app/views/diff_view.h"
#include "core/format.h"
#include "core/utf8.h"
#include "editor/core/syntax/syntax.h"
#include "harness.h"
#include "real_fonts.h"
#include "testkit.h"
#include "ui_harness.h"

namespace brenvik {
namespace {

using test::find_text;
using testkit::Git_Repo;

constexpr f32 kBar = 34;  // the header bar of a single file
constexpr f32 kRow = 20;

// Two hunks of one file: rows 0 hunk, 1-4 its lines, 5 hunk, 6-9 its lines.
constexpr std::string_view kTwoHunks =
    "diff --git a/f.c b/f.c\n--- a/f.c\n+++ b/f.c\n"
    "@@ -1,3 +1,3 @@\n int a;\n-int b = 1;\n+int b = 2;\n int c;\n"
    "@@ -20,3 +20,3 @@ void f()\n int x;\n-int y = 1;\n+int y = 2;\n int z;\n";

std::unique_ptr<Diff_Doc> doc_of(std::string_view text, std::string_view path = "f.c") {
    return diff_doc_from_text({Diff_Source::Unstaged, {}, path}, text);
}

// The texts drawn with their boxes, in order.
std::vector<const Command*> text_commands(const Paint_List& list, std::string_view s) {
    std::vector<const Command*> out;
    for (const Command& c : list.commands)
        if ((c.kind == Command_Kind::Text || c.kind == Command_Kind::Text_Box) && test::command_text(list, c) == s)
            out.push_back(&c);
    return out;
}

bool same(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

class Diff_View : public ::testing::Test {
protected:
    test::Harness h;
    std::pmr::monotonic_buffer_resource temp{1 << 16};
    i64 anchor = -1, caret = -1;
    bool pass_selection = true;
    f64 buttons_from = 0;

    const Paint_List& list() const { return h.ui.main_list; }
    Diff_Action draw(const Diff_Doc* doc, Diff_Mode mode, f32 width = 800) {
        Diff_Action a;
        h.frame([&] {
            a = draw_diff(h.ui, &temp, Rect{0, 0, width, 600}, doc, mode, pass_selection ? &anchor : nullptr,
                          pass_selection ? &caret : nullptr, buttons_from);
        });
        temp.release();
        return a;
    }
    static f32 row_y(i64 row, f32 top = kBar) { return top + kRow * f32(row) + kRow / 2; }
    // Turns the wheel with Shift held, which scrolls sideways, and draws.
    void scroll_sideways(const Diff_Doc* doc, f32 notches) {
        h.ui.mods = kModShift;
        h.wheel(notches);
        draw(doc, Diff_Mode::Read_Only);
        h.ui.mods = 0;
    }
    // Press on one row, drag to another, release.
    void drag(const Diff_Doc* doc, Diff_Mode mode, i64 from, i64 to) {
        h.move(200, row_y(from));
        h.press();
        draw(doc, mode);
        h.move(200, row_y(to));
        draw(doc, mode);
        h.release();
        draw(doc, mode);
    }
    // Clicks the n-th button showing `label` as drawn in the last frame.
    Diff_Action click(const Diff_Doc* doc, Diff_Mode mode, std::string_view label, usize n = 0) {
        std::vector<const Command*> found = text_commands(list(), label);
        EXPECT_GT(found.size(), n) << label;
        if (found.size() <= n) return {};
        const Command& c = *found[n];
        h.click_at(c.origin.x + c.width / 2, c.origin.y + test::kLineHeight / 2);
        return draw(doc, mode);
    }
};

TEST_F(Diff_View, MissingErrorAndEmptyDocumentsShowOneLine) {
    Diff_Doc failed;
    failed.error = "fatal: bad object";
    auto empty = doc_of("");
    const Theme& th = *h.ui.theme;
    struct Case {
        const Diff_Doc* doc;
        std::string_view text;
        Color colour;
    };
    for (const Case& c : {Case{nullptr, "No file selected", th.text_muted}, Case{&failed, "fatal: bad object", th.danger},
                          Case{empty.get(), "No changes", th.text_muted}}) {
        SCOPED_TRACE(c.text);
        h.click_at(200, 100);  // a click does nothing
        Diff_Action a = draw(c.doc, Diff_Mode::Unstaged);
        EXPECT_EQ(a.kind, Diff_Action_Kind::None);
        const Command* t = find_text(list(), c.text);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(same(t->colour, c.colour));
        EXPECT_EQ(test::texts(list()).size(), 1u);
    }
}

TEST_F(Diff_View, HeaderBarAndFileRows) {
    const std::string renamed =
        "diff --git a/old.c b/new.c\nsimilarity index 90%\nrename from old.c\nrename to new.c\n"
        "--- a/old.c\n+++ b/new.c\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n";
    const std::string deleted =
        "diff --git a/gone.c b/gone.c\ndeleted file mode 100644\n--- a/gone.c\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n";
    struct Case {
        std::string text;
        std::vector<std::string> titles;  // drawn in this order
        bool bar;
    };
    const Case cases[] = {
        // The bar and the file row both name the rename.
        {renamed, {"old.c → new.c", "old.c → new.c"}, true},
        {deleted, {"gone.c"}, true},
        // Two files: no bar, a file row before each.
        {renamed + deleted, {"old.c → new.c", "gone.c"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.titles.back());
        auto doc = doc_of(c.text);
        draw(doc.get(), Diff_Mode::Read_Only);
        std::vector<std::string> titles;
        for (const std::string& t : test::texts(list()))
            if (t == "old.c → new.c" || t == "gone.c") titles.push_back(t);
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(find_text(list(), "−1") != nullptr, c.bar);
        if (c.bar) {
            // The counts sit right of the title, added before deleted.
            const Command* plus = find_text(list(), c.titles[0] == "gone.c" ? "+0" : "+1");
            const Command* minus = find_text(list(), "−1");
            ASSERT_TRUE(plus && minus);
            EXPECT_LT(plus->origin.x, minus->origin.x);
            EXPECT_TRUE(same(plus->colour, h.ui.theme->added_text));
            EXPECT_TRUE(same(minus->colour, h.ui.theme->deleted_text));
        }
    }
}

TEST_F(Diff_View, LinesWithNumbersHighlightsAndColours) {
    const std::string text =
        "diff --git a/f.c b/f.c\n--- a/f.c\n+++ b/f.c\n@@ -1,2 +1,2 @@\n"
        " int keep;\r\n-a bc\r\n+a d\n\\ No newline at end of file\n";
    auto doc = doc_of(text);
    draw(doc.get(), Diff_Mode::Read_Only);
    const Theme& th = *h.ui.theme;

    // Carriage returns are not drawn; code is coloured by its syntax.
    const Command* keep = find_text(list(), "int keep;");
    ASSERT_NE(keep, nullptr);
    EXPECT_EQ(keep->kind, Command_Kind::Text);
    EXPECT_GT(keep->span_range.count, 0);
    EXPECT_EQ(keep->origin.x, 110);
    ASSERT_NE(find_text(list(), "a bc"), nullptr);
    EXPECT_NE(find_text(list(), "\\ No newline at end of file"), nullptr);

    // Line numbers: both for context, the old one only for a deleted line,
    // the new one only for an added line.
    auto numbers_in_row = [&](i64 row) {
        std::vector<f32> xs;
        f32 y0 = kBar + kRow * f32(row), y1 = y0 + kRow;
        for (const Command& c : list().commands)
            if (c.kind == Command_Kind::Text_Box && c.origin.x < 92 && c.origin.y >= y0 && c.origin.y < y1)
                xs.push_back(c.origin.x);
        return xs;
    };
    EXPECT_EQ(numbers_in_row(1), (std::vector<f32>{0, 44}));
    EXPECT_EQ(numbers_in_row(2), (std::vector<f32>{0}));
    EXPECT_EQ(numbers_in_row(3), (std::vector<f32>{44}));

    // Word highlights: "bc\r" changed, cut at the end of the drawn "a bc".
    std::vector<Rect> del_marks, add_marks;
    for (const Command& c : list().commands) {
        if (c.kind != Command_Kind::Fill_Round_Rect) continue;
        if (same(c.colour, th.deleted_highlight)) del_marks.push_back(c.rect);
        if (same(c.colour, th.added_highlight)) add_marks.push_back(c.rect);
    }
    ASSERT_EQ(del_marks.size(), 1u);
    ASSERT_EQ(add_marks.size(), 1u);
    EXPECT_EQ(del_marks[0].x, 110 + 2 * test::kCharWidth);
    EXPECT_EQ(del_marks[0].w, 2 * test::kCharWidth);
    EXPECT_EQ(add_marks[0].x, 110 + 2 * test::kCharWidth);
    EXPECT_EQ(add_marks[0].w, 1 * test::kCharWidth);
}

TEST_F(Diff_View, OnlyVisibleRowsAreDrawn) {
    std::string text = "diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n@@ -0,0 +1,10000 @@\n";
    for (int i = 0; i < 10000; ++i) text += format("+line %d\n", i);
    auto doc = doc_of(text, "f.txt");
    h.move(400, 300);
    h.wheel(50);  // somewhere in the middle
    for (int i = 0; i < 30; ++i) draw(doc.get(), Diff_Mode::Unstaged);
    int code_lines = test::count_kind(list(), Command_Kind::Text);
    EXPECT_GT(code_lines, 20);
    EXPECT_LE(code_lines, 30);  // (600 - 34) / 20 rows, plus one partly shown
    EXPECT_EQ(find_text(list(), "line 0"), nullptr);
}

TEST_F(Diff_View, HunkButtonsByMode) {
    auto doc = doc_of(kTwoHunks);
    struct Case {
        Diff_Mode mode;
        std::string_view label;
        Diff_Action_Kind kind;
    };
    for (const Case& c : {Case{Diff_Mode::Unstaged, "Stage hunk", Diff_Action_Kind::Stage_Hunk},
                          Case{Diff_Mode::Unstaged, "Discard", Diff_Action_Kind::Discard_Hunk},
                          Case{Diff_Mode::Staged, "Unstage hunk", Diff_Action_Kind::Unstage_Hunk}}) {
        SCOPED_TRACE(c.label);
        draw(doc.get(), c.mode);
        EXPECT_EQ(text_commands(list(), c.label).size(), 2u);  // one per hunk
        Diff_Action a = click(doc.get(), c.mode, c.label, 1);
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.file, 0);
        EXPECT_EQ(a.hunk, 1);
        EXPECT_EQ(a.first, 0);
        EXPECT_EQ(a.last, 0);
    }
    // Staged offers no discard; read-only offers nothing and selects nothing.
    draw(doc.get(), Diff_Mode::Staged);
    EXPECT_EQ(find_text(list(), "Discard"), nullptr);
    drag(doc.get(), Diff_Mode::Read_Only, 2, 3);
    EXPECT_EQ(anchor, -1);
    EXPECT_EQ(find_text(list(), "Stage hunk"), nullptr);
    EXPECT_EQ(find_text(list(), "Unstage hunk"), nullptr);
}

// A hunk's header line has the row up to its buttons: in a narrow pane it
// still shows whole when it fits there, and never runs under a button.
TEST_F(Diff_View, HunkHeaderHasTheRowUpToItsButtons) {
    auto doc = doc_of(kTwoHunks);
    for (Diff_Mode mode : {Diff_Mode::Unstaged, Diff_Mode::Staged, Diff_Mode::Read_Only}) {
        SCOPED_TRACE(int(mode));
        draw(doc.get(), mode, 380);
        auto found = text_commands(list(), "@@ -1,3 +1,3 @@ ");
        ASSERT_EQ(found.size(), 1u);
        const Command& label = *found[0];
        EXPECT_GE(label.width, 7.0f * 16) << "shown whole";
        for (std::string_view button : {"Stage hunk", "Discard", "Unstage hunk"})
            for (const Command* b : text_commands(list(), button))
                if (b->origin.y == label.origin.y) {
                    EXPECT_LE(label.origin.x + label.width, b->origin.x) << button;
                }
    }
}

TEST_F(Diff_View, SelectionAcrossTwoHunksGivesEachItsLines) {
    auto doc = doc_of(kTwoHunks);
    drag(doc.get(), Diff_Mode::Unstaged, 3, 7);  // "+int b = 2;" down to "-int y = 1;"
    EXPECT_EQ(anchor, 3);
    EXPECT_EQ(caret, 7);

    // Selected changed rows are marked; the context row 4 inside is not.
    std::vector<f32> bars;
    for (const Command& c : list().commands)
        if (c.kind == Command_Kind::Fill_Rect && c.rect.w == 3 && same(c.colour, h.ui.theme->accent))
            bars.push_back(c.rect.y);
    EXPECT_EQ(bars, (std::vector<f32>{kBar + 3 * kRow, kBar + 7 * kRow}));

    EXPECT_EQ(text_commands(list(), "Stage lines").size(), 2u);
    EXPECT_EQ(find_text(list(), "Stage hunk"), nullptr);
    Diff_Action second = click(doc.get(), Diff_Mode::Unstaged, "Stage lines", 1);
    EXPECT_EQ(second.kind, Diff_Action_Kind::Stage_Lines);
    EXPECT_EQ(second.hunk, 1);
    EXPECT_EQ(second.first, 0);
    EXPECT_EQ(second.last, 1);
    Diff_Action first = click(doc.get(), Diff_Mode::Unstaged, "Discard lines", 0);
    EXPECT_EQ(first.kind, Diff_Action_Kind::Discard_Lines);
    EXPECT_EQ(first.hunk, 0);
    EXPECT_EQ(first.first, 2);
    EXPECT_EQ(first.last, 3);

    // Within one hunk the other keeps its hunk buttons.
    drag(doc.get(), Diff_Mode::Staged, 7, 8);
    EXPECT_EQ(text_commands(list(), "Unstage lines").size(), 1u);
    EXPECT_EQ(text_commands(list(), "Unstage hunk").size(), 1u);
    Diff_Action unstage = click(doc.get(), Diff_Mode::Staged, "Unstage lines");
    EXPECT_EQ(unstage.kind, Diff_Action_Kind::Unstage_Lines);
    EXPECT_EQ(unstage.hunk, 1);
    EXPECT_EQ(unstage.first, 1);
    EXPECT_EQ(unstage.last, 2);
}

TEST_F(Diff_View, ShiftClickAndContextOnlySelections) {
    auto doc = doc_of(kTwoHunks);
    draw(doc.get(), Diff_Mode::Unstaged);
    // Shift without an anchor starts the selection at the row.
    h.ui.mods = kModShift;
    h.click_at(200, row_y(4));
    draw(doc.get(), Diff_Mode::Unstaged);
    EXPECT_EQ(anchor, 4);
    EXPECT_EQ(caret, 4);
    h.click_at(200, row_y(2));
    draw(doc.get(), Diff_Mode::Unstaged);
    EXPECT_EQ(anchor, 4);
    EXPECT_EQ(caret, 2);
    h.ui.mods = 0;

    // A context line alone still turns the hunk to line buttons, but its
    // patch is empty.
    h.click_at(200, row_y(1));
    draw(doc.get(), Diff_Mode::Unstaged);
    EXPECT_EQ(anchor, 1);
    Diff_Action a = click(doc.get(), Diff_Mode::Unstaged, "Stage lines");
    EXPECT_EQ(a.kind, Diff_Action_Kind::Stage_Lines);
    std::pmr::monotonic_buffer_resource mem;
    EXPECT_EQ(diff_action_patch(*doc, a, &mem).patch, "");

    // Without the caller's selection nothing is selected.
    pass_selection = false;
    anchor = caret = -1;
    h.click_at(200, row_y(2));
    draw(doc.get(), Diff_Mode::Unstaged);
    EXPECT_EQ(anchor, -1);
    EXPECT_NE(find_text(list(), "Stage hunk"), nullptr);
}

TEST_F(Diff_View, ButtonsFollowTheSelectionOfTheirOwnFrameAndIgnoreClicksRightAfterAChange) {
    auto doc = doc_of(kTwoHunks);
    draw(doc.get(), Diff_Mode::Unstaged);
    // A press on a line of the first hunk: in that very frame its header
    // offers the line buttons, which a release there would act on.
    h.move(200, row_y(2));
    h.press();
    draw(doc.get(), Diff_Mode::Unstaged);
    EXPECT_EQ(anchor, 2);
    EXPECT_EQ(text_commands(list(), "Stage lines").size(), 1u);
    EXPECT_EQ(text_commands(list(), "Stage hunk").size(), 1u);
    h.release();
    draw(doc.get(), Diff_Mode::Unstaged);

    // The document just changed under the pointer: a click now was aimed
    // at what was there before, and does nothing; a moment later it counts.
    buttons_from = h.clock + 0.5;
    draw(doc.get(), Diff_Mode::Unstaged);
    EXPECT_EQ(click(doc.get(), Diff_Mode::Unstaged, "Stage lines").kind, Diff_Action_Kind::None);
    h.clock += 0.5;
    draw(doc.get(), Diff_Mode::Unstaged);
    EXPECT_EQ(click(doc.get(), Diff_Mode::Unstaged, "Stage lines").kind, Diff_Action_Kind::Stage_Lines);
}

TEST_F(Diff_View, AScrolledLongLineIsCutWithItsHighlightsAndColoursInPlace) {
    // One changed pair of lines of about 1,900 bytes whose difference is
    // a number near the end.
    auto long_line = [](int last) {
        return "int total = sum(" + std::string(1850, 'v') + format(", %d);", last);
    };
    const std::string old_line = long_line(41), new_line = long_line(42);
    auto doc = doc_of("diff --git a/f.c b/f.c\n--- a/f.c\n+++ b/f.c\n@@ -1,2 +1,2 @@\n int a;\n-" + old_line +
                      "\n+" + new_line + "\n");
    const Diff_Row& added = doc->rows[3];
    ASSERT_EQ(added.spans.size(), 1u);
    const Byte_Range change = added.spans[0];
    ASSERT_EQ(new_line.substr(usize(change.start), usize(change.end - change.start)), "42");

    // Far to the right with Shift and the wheel; the rows stay where they are.
    h.move(400, row_y(3));
    draw(doc.get(), Diff_Mode::Read_Only);
    const Command* number = find_text(list(), "1");
    ASSERT_NE(number, nullptr);
    const Point number_at = number->origin;
    scroll_sideways(doc.get(), 1000);
    number = find_text(list(), "1");
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->origin.x, number_at.x) << "the gutter does not scroll";
    EXPECT_EQ(number->origin.y, number_at.y) << "Shift+wheel does not scroll down";

    // The added line is drawn from a cut; where the cut starts and where
    // the highlight lies agree with where the whole line would put them.
    const Command* text = nullptr;
    usize cut = 0;
    for (const Command& c : list().commands) {
        if (c.kind != Command_Kind::Text) continue;
        std::string_view t = test::command_text(list(), c);
        if (t.size() > 20 && c.origin.y > row_y(3) - kRow && (cut = new_line.rfind(t)) != std::string::npos &&
            cut + t.size() == new_line.size()) {
            text = &c;
            break;
        }
    }
    ASSERT_NE(text, nullptr) << "the end of the added line is drawn";
    const std::string_view shown = test::command_text(list(), *text);
    EXPECT_LT(shown.size(), 400u) << "only about what fits is drawn";
    EXPECT_GT(cut, 0u);
    const f32 line_x = text->origin.x - test::kCharWidth * f32(cut);  // where byte 0 would be
    EXPECT_LT(line_x, 110.0f - 10000) << "scrolled far to the right";
    const Command* mark = nullptr;
    for (const Command& c : list().commands)
        if (c.kind == Command_Kind::Fill_Round_Rect && same(c.colour, h.ui.theme->added_highlight)) mark = &c;
    ASSERT_NE(mark, nullptr);
    EXPECT_FLOAT_EQ(mark->rect.x, line_x + test::kCharWidth * f32(change.start));
    EXPECT_GT(mark->rect.x, 110.0f);
    EXPECT_LT(mark->rect.x, 800.0f);
    // The number keeps the colour it has in the whole line, re-based onto the cut.
    bool coloured = false;
    for (i32 k = 0; k < text->span_range.count; ++k) {
        const Color_Span& sp = list().spans[text->span_range.start + k];
        if (sp.start == i32(usize(change.start) - cut) && sp.end == i32(usize(change.end) - cut))
            coloured = !same(sp.color, h.ui.theme->syntax[0]);
    }
    EXPECT_TRUE(coloured);

    // A caret put on a short line brings its text back into view.
    draw(doc.get(), Diff_Mode::Unstaged);
    ASSERT_NE(find_text(list(), "int a;"), nullptr);
    EXPECT_LT(find_text(list(), "int a;")->origin.x, 0.0f) << "scrolled out of view";
    h.click_at(400, row_y(1));
    draw(doc.get(), Diff_Mode::Unstaged);
    EXPECT_EQ(caret, 1);
    const Command* short_line = find_text(list(), "int a;");
    ASSERT_NE(short_line, nullptr);
    EXPECT_GE(short_line->origin.x, 110.0f);
}

// A measurer of a monospaced font whose CJK characters take two cells:
// every character is 7 px, one of three or four bytes 14. It counts the
// texts it is asked to measure.
int g_widths_asked = 0;
f32 cell_width(std::string_view t) {
    f32 w = 0;
    for (usize i = 0; i < t.size(); i += utf8_char_len(t, i)) w += utf8_char_len(t, i) >= 3 ? 14 : 7;
    return w;
}
void use_cell_measurer(Ui_Context& ui) {
    ui.procs.text_width = [](void*, u8, std::string_view t) {
        ++g_widths_asked;
        return cell_width(t);
    };
    ui.procs.text_x_at = [](void*, u8, std::string_view t, i64 off) {
        return cell_width(t.substr(0, usize(std::clamp<i64>(off, 0, i64(t.size())))));
    };
    ui.procs.text_offset_at = [](void*, u8, std::string_view t, f32 x) {
        usize i = 0;
        for (f32 at = 0; i < t.size();) {
            const usize n = utf8_char_len(t, i);
            const f32 w = n >= 3 ? 14 : 7;
            if (at + w / 2 > x) break;
            at += w;
            i += n;
        }
        return i64(i);
    };
}

// The text command drawn for the line in list row `row` whose text is a
// part of `line`, and where in the line that part starts.
std::pair<const Command*, usize> drawn_part(const Paint_List& list, std::string_view line, i64 row) {
    for (const Command& c : list.commands) {
        if (c.kind != Command_Kind::Text) continue;
        const std::string_view t = test::command_text(list, c);
        const f32 y0 = kBar + kRow * f32(row);
        if (t.size() < 20 || c.origin.y < y0 || c.origin.y >= y0 + kRow) continue;
        // The part is unique in the line: it holds a numbered token.
        const usize at = line.find(t);
        if (at != std::string_view::npos) return {&c, at};
    }
    return {nullptr, 0};
}

TEST_F(Diff_View, ALongMinifiedLineKeepsItsColoursWhereverItIsDrawn) {
    // About 300 KB of minified JavaScript on one added line.
    std::string line;
    for (int i = 0; line.size() < 300 * 1024; ++i)
        line += format("var f%d=function(a){return a.x+%d||\"s%d\"};/*c*/", i, i, i);
    auto doc = doc_of("diff --git a/app.min.js b/app.min.js\n--- a/app.min.js\n+++ b/app.min.js\n"
                      "@@ -1 +1,2 @@\n x;\n+" + line + "\n", "app.min.js");
    ASSERT_EQ(doc->lang, Lang::Js);
    // The whole line's colours, independently of the view.
    std::vector<Syntax_Span> all(line.size() + 16);
    Syntax_State st = 0;
    all.resize(usize(highlight_line(line, Lang::Js, all, &st)));
    ASSERT_LT(all.size(), line.size());

    h.move(400, row_y(2));
    for (f32 notches : {0.0f, 100.0f, 3000.0f, 1e6f}) {  // the start, near it, far right, the end
        SCOPED_TRACE(notches);
        scroll_sideways(doc.get(), notches);
        auto [text, cut] = drawn_part(list(), line, 2);
        ASSERT_NE(text, nullptr);
        const std::string_view shown = test::command_text(list(), *text);
        if (notches > 0) EXPECT_GT(cut, 0u);
        // Every coloured token of the drawn part, re-based onto it.
        auto run = [](i64 a, i64 b, Color c) { return format("%d-%d %.3f %.3f %.3f %.3f", a, b, c.r, c.g, c.b, c.a); };
        std::vector<std::string> want, got;
        for (const Syntax_Span& sp : all) {
            const i64 a = std::max<i64>(sp.start, i64(cut)), b = std::min<i64>(sp.end, i64(cut + shown.size()));
            if (sp.kind == Token_Kind::Plain || b <= a) continue;
            want.push_back(run(a - i64(cut), b - i64(cut), h.ui.theme->syntax[std::min(i32(sp.kind), 9)]));
        }
        for (i32 k = 0; k < text->span_range.count; ++k) {
            const Color_Span& sp = list().spans[text->span_range.start + k];
            got.push_back(run(sp.start, sp.end, sp.color));
        }
        EXPECT_GT(want.size(), 50u);
        EXPECT_EQ(got, want);
    }
}

// The thin thumb of a horizontal scrollbar in the band below the rows of a
// view `height` high: under the text column, shorter than it is wide.
const Command* sideways_thumb(const Paint_List& list, f32 height = 600) {
    for (const Command& c : list.commands)
        if (c.kind == Command_Kind::Fill_Round_Rect && c.rect.y >= height - 10 && c.rect.y + c.rect.h <= height &&
            c.rect.h < 8 && c.rect.w >= 28 && c.rect.x >= 110)
            return &c;
    return nullptr;
}

// A line far wider than the view gets a horizontal scrollbar below the
// rows, whose thumb dragged to its right end shows the line's end in the
// same frame; lines that fit get none. For minified ASCII, whose bound is
// exact, for CJK and accented words (two cells for three bytes, one for
// two), whose bound the view refines where it reaches, and for the same
// words in the real code font.
TEST_F(Diff_View, AnOverlongLineHasAScrollbarBelowTheRowsThatReachesItsEnd) {
    enum class Measurer { Bytes, Cells, Real };
    struct Case {
        const char* what;
        Measurer measurer;
        std::string line;
    } cases[] = {{"minified ASCII", Measurer::Bytes, ""},
                 {"CJK and accented words", Measurer::Cells, ""},
                 {"CJK and accented words in the real font", Measurer::Real, ""}};
    for (int i = 0; cases[0].line.size() < 300 * 1024; ++i) cases[0].line += format("var f%d=function(a){return a+%d};", i, i);
    for (int i = 0; cases[1].line.size() < 300 * 1024; ++i) cases[1].line += format("größe 日本語 %d ", i);
    cases[2].line = cases[1].line;
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::Harness scripted;
        std::unique_ptr<test::Real_Ui> real;
        if (c.measurer == Measurer::Cells) use_cell_measurer(scripted.ui);
        if (c.measurer == Measurer::Real) real = std::make_unique<test::Real_Ui>();
        Ui_Context& ui = real ? real->ui : scripted.ui;
        c.line += "THE_END";
        auto doc = doc_of("diff --git a/m.js b/m.js\n--- a/m.js\n+++ b/m.js\n@@ -1,2 +1,3 @@\n a;\n+" + c.line +
                              "\n b;\n",
                          "m.js");
        auto frame = [&] {
            begin_frame(ui, 800, 600);
            draw_diff(ui, &temp, Rect{0, 0, 800, 600}, doc.get(), Diff_Mode::Read_Only, nullptr, nullptr);
            end_frame(ui);
            temp.release();
        };
        frame();
        const Command* thumb = sideways_thumb(ui.main_list);
        ASSERT_NE(thumb, nullptr) << "a scrollbar below the rows";
        EXPECT_LT(thumb->rect.w, 40.0f) << "as short as a 300 KB line makes it";
        EXPECT_LT(thumb->rect.x, 120.0f) << "at the start";

        // Dragged to the right end of its track.
        ui.mouse = Point{thumb->rect.x + thumb->rect.w / 2, 600 - 5};
        ui.mouse_down[0] = ui.mouse_pressed[0] = true;
        frame();
        ui.mouse = Point{5000, 600 - 5};
        frame();
        auto [text, cut] = drawn_part(ui.main_list, c.line, 2);
        ASSERT_NE(text, nullptr) << "the line is drawn";
        const std::string_view shown = test::command_text(ui.main_list, *text);
        EXPECT_EQ(cut + shown.size(), c.line.size()) << "its last piece is drawn";
        const f32 end_x = text->origin.x + ui_text_width(ui, ui.theme->font_mono, shown);
        EXPECT_GT(end_x, 110.0f + 400) << "the line's end in the right part of the column";
        EXPECT_LE(end_x, 800.0f - 10) << "and inside it";
        ui.mouse_down[0] = false;
        ui.mouse_released[0] = true;
        frame();
        thumb = sideways_thumb(ui.main_list);
        ASSERT_NE(thumb, nullptr);
        EXPECT_GT(thumb->rect.x + thumb->rect.w, 800.0f - 20) << "the thumb at the track's end";
    }

    // Lines that fit: no scrollbar, and the rows keep the whole height.
    auto doc = doc_of(kTwoHunks);
    draw(doc.get(), Diff_Mode::Read_Only);
    EXPECT_EQ(sideways_thumb(list()), nullptr);
}

TEST_F(Diff_View, ALongLineOfWideAndAccentedLettersIsMeasuredOnceACharacterAndDrawnInPlace) {
    use_cell_measurer(h.ui);
    std::string line;
    for (int i = 0; line.size() < 200 * 1024; ++i) line += format("größe %d 日本語 ", i);
    auto doc = doc_of("diff --git a/notes.txt b/notes.txt\n--- a/notes.txt\n+++ b/notes.txt\n"
                      "@@ -1 +1,2 @@\n x\n+" + line + "\n", "notes.txt");
    g_widths_asked = 0;
    h.move(400, row_y(2));
    draw(doc.get(), Diff_Mode::Read_Only);
    // Not a measuring of every piece of the line: a few characters, and
    // the texts of the rows around it.
    EXPECT_LT(g_widths_asked, 100);

    for (f32 notches : {500.0f, 1e6f}) {
        SCOPED_TRACE(notches);
        scroll_sideways(doc.get(), notches);
        auto [text, cut] = drawn_part(list(), line, 2);
        ASSERT_NE(text, nullptr);
        EXPECT_GT(cut, 0u);
        // Drawn where the whole line would put that part.
        const f32 scrolled = state(h.ui, widget_id(h.ui, "diff-x"))->offset();
        EXPECT_GT(scrolled, 0.0f);
        EXPECT_FLOAT_EQ(text->origin.x, 110 - scrolled + cell_width(std::string_view(line).substr(0, cut)));
    }
    EXPECT_FLOAT_EQ(state(h.ui, widget_id(h.ui, "diff-x"))->offset(),
                    cell_width(line) + 4 * test::kCharWidth - (800 - 110 - 10));
}

// An action applied through the patch builder with git's apply changes the
// index (or the work tree) by exactly the selected lines.
class Diff_Round_Trip : public harness::Ui_Thread {
protected:
    test::Harness h;
    std::pmr::monotonic_buffer_resource temp{1 << 16};

    static std::string lines(std::initializer_list<std::pair<int, const char*>> changes) {
        std::string s;
        for (int i = 1; i <= 20; ++i) {
            const char* text = nullptr;
            for (auto& [n, t] : changes)
                if (n == i) text = t;
            if (!text) {
                s += format("line %d\n", i);
            } else if (*text) {
                s += text;
            }
        }
        return s;
    }

    // Draws the diff, selects rows `from`..`to` (none when `from` < 0) and
    // clicks `label` in hunk `hunk`; returns the action.
    Diff_Action act(const Diff_Doc* doc, Diff_Mode mode, i64 from, i64 to, std::string_view label, usize hunk) {
        Diff_Slot& slot = diff_slot(*app.tab, Diff_Target::Changes);
        auto frame = [&] {
            Diff_Action a;
            h.frame([&] { a = draw_diff(h.ui, &temp, Rect{0, 0, 800, 600}, doc, mode, &slot.anchor, &slot.caret); });
            temp.release();
            return a;
        };
        frame();
        if (from >= 0) {
            h.move(200, kBar + kRow * f32(from) + 10);
            h.press();
            frame();
            h.move(200, kBar + kRow * f32(to) + 10);
            frame();
            h.release();
            frame();
        }
        std::vector<const Command*> found = text_commands(h.ui.main_list, label);
        EXPECT_GT(found.size(), hunk);
        if (found.size() <= hunk) return {};
        h.click_at(found[hunk]->origin.x + found[hunk]->width / 2, found[hunk]->origin.y + 8);
        return frame();
    }

    void apply(const Diff_Doc& doc, const Diff_Action& action) {
        std::pmr::monotonic_buffer_resource mem;
        Diff_Patch p = diff_action_patch(doc, action, &mem);
        ASSERT_FALSE(p.patch.empty());
        Op op{.expect = expect_nothing()};
        op.kind = Op_Kind::Apply_Patch;
        op.data = p.patch;
        op.flag = p.cached;
        op.flag2 = p.reverse;
        run_op(op);
        ASSERT_TRUE(harness::pump_until([&] { return pending_writes() == 0 && !app.tab->refresh_in_flight; }));
    }
};

TEST_F(Diff_Round_Trip, ActionsChangeExactlyTheSelectedLines) {
    const std::string original = lines({});
    const std::string changed = lines({{3, "NEW 3\n"}, {4, "NEW 4\n"}, {16, "NEW 16\n"}});
    // Rows of the first hunk: 0 header, 1-2 context, 3-4 deleted 3 and 4,
    // 5-6 added NEW 3 and NEW 4, 7-9 context; rows 3..5 pick "-line 3",
    // "-line 4" and "+NEW 3".
    struct Case {
        const char* name;
        bool staged_first;  // everything staged before the action
        Diff_Mode mode;
        i64 from, to;
        const char* label;
        usize hunk;
        Diff_Action_Kind kind;
        std::string index, worktree;
    };
    const Case cases[] = {
        {"stage lines", false, Diff_Mode::Unstaged, 3, 5, "Stage lines", 0, Diff_Action_Kind::Stage_Lines,
         lines({{3, "NEW 3\n"}, {4, ""}}), changed},
        {"stage hunk", false, Diff_Mode::Unstaged, -1, -1, "Stage hunk", 1, Diff_Action_Kind::Stage_Hunk,
         lines({{16, "NEW 16\n"}}), changed},
        {"unstage lines", true, Diff_Mode::Staged, 3, 5, "Unstage lines", 0, Diff_Action_Kind::Unstage_Lines,
         lines({{4, "line 3\nline 4\nNEW 4\n"}, {3, ""}, {16, "NEW 16\n"}}), changed},
        {"discard lines", false, Diff_Mode::Unstaged, 3, 5, "Discard lines", 0, Diff_Action_Kind::Discard_Lines,
         original, lines({{4, "line 3\nline 4\nNEW 4\n"}, {3, ""}, {16, "NEW 16\n"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Git_Repo repo;
        repo.commit_file("f.txt", original, "first");
        repo.write("f.txt", changed);
        if (c.staged_first) repo.git("add f.txt");
        Tab* tab = open_tab(repo.path());
        diff_request(app, {c.staged_first ? Diff_Source::Staged : Diff_Source::Unstaged, {}, "f.txt"});
        Diff_Slot& slot = diff_slot(*tab, Diff_Target::Changes);
        ASSERT_TRUE(harness::pump_until([&] { return slot.doc != nullptr; }));

        Diff_Action a = act(slot.doc.get(), c.mode, c.from, c.to, c.label, c.hunk);
        ASSERT_EQ(a.kind, c.kind);
        apply(*slot.doc, a);
        EXPECT_EQ(repo.git("show :f.txt"), c.index);
        EXPECT_EQ(repo.read("f.txt"), c.worktree);
        close_tab(tab);
    }
}

// A file left conflicted by a merge: git shows it only as a combined diff.
// Its pane names it once, in the header bar, with no line counts (git gives
// none), and says what to do in place of the lines.
TEST_F(Diff_Round_Trip, AConflictedFileShowsOneHeader) {
    Git_Repo repo;
    repo.diverge("a.txt", "feature");
    EXPECT_NE(repo.git_try("merge feature").code, 0);
    Tab* tab = open_tab(repo.path());
    diff_request(app, {Diff_Source::Unstaged, {}, "a.txt"});
    Diff_Slot& slot = diff_slot(*tab, Diff_Target::Changes);
    ASSERT_TRUE(harness::pump_until([&] { return slot.doc != nullptr; }));
    ASSERT_TRUE(slot.doc->error.empty()) << slot.doc->error;

    h.frame([&] { draw_diff(h.ui, &temp, Rect{0, 0, 800, 600}, slot.doc.get(), Diff_Mode::Unstaged, nullptr, nullptr); });
    temp.release();
    const std::vector<std::string> drawn = test::texts(h.ui.main_list);
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), "a.txt"), 1) << "one header names the file";
    for (const std::string& t : drawn) {
        EXPECT_FALSE(t.starts_with("+") || t.starts_with("−")) << "no line counts: " << t;
    }
    EXPECT_NE(find_text(h.ui.main_list, "Conflicted file — resolve it to see its changes"), nullptr);
    close_tab(tab);
}

}  // namespace
}  // namespace brenvik
