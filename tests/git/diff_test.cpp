// The diff parser on small diffs (headers, paths, hunks, markers, garbage)
// and the patch builder's line rules, header counts and path quoting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/arena.h"
#include "git/diff.h"

namespace brenvik {
namespace {

using namespace std::string_view_literals;

// Turns short literal diffs into Diff_File records and compares them field by field, then follows
// the way back from records to patch text. In the patch tests, parse gives the files, select_hunk
// or select_lines marks lines by hunk and line index, and build_patch writes the marked changes,
// forward or in reverse. The marks are positions, so a selection fits the file it was made from.
// The fixture's arena backs the records and the patches, and gtest builds a new fixture for each
// test, so nothing read from them may outlive the test body.
struct Diff_Test : ::testing::Test {
    Arena_Ptr arena = arena_new();
    std::pmr::memory_resource* mem() { return arena.get(); }
    std::pmr::vector<Diff_File> parse(std::string_view text) { return parse_diff(text, mem()); }
};

TEST_F(Diff_Test, FileHeaders) {
    struct Case {
        std::string_view text;
        Diff_Status status;
        std::string_view old_path, new_path, old_mode, new_mode;
        i64 similarity;
        bool binary, submodule;
    };
    // Some expectations are easy to misread. In "a/a b/c b/a b/c" the text " b/" occurs three
    // times, and the split that gives equal names on both sides is the right one. A change from
    // 100644 to 100755 stays Modified, while one to 120000 is Mode_Changed. The mode on an index
    // line does not fill old_mode or new_mode, but 160000 there marks a submodule. Combined diffs
    // (--cc, --combined) come out as binary, with no hunks.
    const Case cases[] = {
        {"diff --git a/x b/x\nnew file mode 100644\nindex 0000000..e69de29\n--- /dev/null\n+++ b/x\n",
         Diff_Status::Added, "", "x", "", "100644", 0, false, false},
        {"diff --git a/x b/x\ndeleted file mode 100755\n--- a/x\n+++ /dev/null\n", Diff_Status::Deleted, "x", "",
         "100755", "", 0, false, false},
        {"diff --git a/old b/new\nsimilarity index 90%\nrename from old\nrename to new\n", Diff_Status::Renamed,
         "old", "new", "", "", 90, false, false},
        {"diff --git a/o b/c\nsimilarity index 100%\ncopy from o\ncopy to c\n", Diff_Status::Copied, "o", "c", "", "",
         100, false, false},
        {"diff --git a/my file b/my file\n--- a/my file\t\n+++ b/my file\t\n", Diff_Status::Modified, "my file",
         "my file", "", "", 0, false, false},
        {"diff --git a/a b/c b/a b/c\n", Diff_Status::Modified, "a b/c", "a b/c", "", "", 0, false, false},
        {"diff --git \"a/caf\\303\\251\" \"b/caf\\303\\251\"\n", Diff_Status::Modified, "caf\xc3\xa9",
         "caf\xc3\xa9", "", "", 0, false, false},
        {"diff --git a/x \"b/y\\tz\"\n", Diff_Status::Modified, "x", "y\tz", "", "", 0, false, false},
        {"diff --git \"a/q\\\"\" b/plain\n", Diff_Status::Modified, "q\"", "plain", "", "", 0, false, false},
        {"diff --git a/x b/x\nold mode 100644\nnew mode 100755\n", Diff_Status::Modified, "x", "x", "100644",
         "100755", 0, false, false},
        {"diff --git a/x b/x\nold mode 100644\nnew mode 120000\n", Diff_Status::Mode_Changed, "x", "x", "100644",
         "120000", 0, false, false},
        {"diff --git a/x b/x\nindex 1..2 100644\nBinary files a/x and b/x differ\n", Diff_Status::Modified, "x", "x",
         "", "", 0, true, false},
        {"diff --git a/x b/x\nGIT binary patch\nliteral 0\n", Diff_Status::Modified, "x", "x", "", "", 0, true, false},
        {"diff --cc x\nindex 1,2..3\n@@@ -1,1 -1,1 +1,1 @@@\n", Diff_Status::Modified, "x", "x", "", "", 0, true,
         false},
        {"diff --combined \"t\\tb\"\n", Diff_Status::Modified, "t\tb", "t\tb", "", "", 0, true, false},
        {"diff --git a/sub b/sub\nindex 1234567..89abcde 160000\n", Diff_Status::Modified, "sub", "sub", "", "", 0,
         false, true},
        {"diff --git a/sub b/sub\nSubmodule sub 1234567..89abcde:\n", Diff_Status::Modified, "sub", "sub", "", "", 0,
         false, true},
    };
    for (const Case& c : cases) {
        auto files = parse(c.text);
        // Must be an ASSERT, as files[0] is read next.
        ASSERT_EQ(files.size(), 1u) << c.text;
        const Diff_File& f = files[0];
        EXPECT_EQ(f.status, c.status) << c.text;
        EXPECT_EQ(f.old_path, c.old_path) << c.text;
        EXPECT_EQ(f.new_path, c.new_path) << c.text;
        EXPECT_EQ(f.old_mode, c.old_mode) << c.text;
        EXPECT_EQ(f.new_mode, c.new_mode) << c.text;
        EXPECT_EQ(f.similarity, c.similarity) << c.text;
        EXPECT_EQ(f.binary, c.binary) << c.text;
        EXPECT_EQ(f.submodule, c.submodule) << c.text;
        EXPECT_TRUE(f.hunks.empty()) << c.text;
    }
}

TEST_F(Diff_Test, HunksLinesAndNumbers) {
    // The first hunk promises 4 old and 5 new lines, and its body fills both exactly: the context,
    // empty and odd lines count on both sides. The marker after them still belongs to that hunk,
    // although no room is left on either side.
    std::string_view text =
        "diff --git a/f b/f\n"
        "--- a/f\n"
        "+++ b/f\n"
        "@@ -5,4 +5,5 @@ int main()\n"
        " ctx\n"
        "-old\r\n"
        "+new\r\n"
        "+more\n"
        "\n"
        "xodd context\n"
        "\\ No newline at end of file\n"
        "@@ -0,0 +1,2 @@\n"
        "+a\n"
        "+b\n"
        "@@ -9 +10 @@\n"
        "-z\n"
        "+y\n"
        "diff --git a/g b/g\n"
        "@@ -1,2 +1 @@\n"
        "-gone\n"
        " kept";  // last line without a line feed
    auto files = parse(text);
    ASSERT_EQ(files.size(), 2u);
    const Diff_File& f = files[0];
    ASSERT_EQ(f.hunks.size(), 3u);
    // Totals for the whole file, not one hunk: new, more, a, b and y are added, old and z deleted.
    EXPECT_EQ(f.added, 5);
    EXPECT_EQ(f.deleted, 2);

    const Diff_Hunk& h = f.hunks[0];
    EXPECT_EQ(h.old_start, 5);
    EXPECT_EQ(h.old_count, 4);
    EXPECT_EQ(h.new_start, 5);
    EXPECT_EQ(h.new_count, 5);
    EXPECT_EQ(h.header, "int main()");
    struct Want {
        Line_Kind kind;
        std::string_view text;
        i32 old_no, new_no;
    };
    // The number is 0 on a side where the line does not exist, and markers have none at all. The
    // carriage return stays in the text because just the line feed ends a line. "xodd context" has
    // no leading space, plus or minus to strip, so it keeps its first character.
    const Want want[] = {
        {Line_Kind::Context, "ctx", 5, 5},
        {Line_Kind::Del, "old\r", 6, 0},
        {Line_Kind::Add, "new\r", 0, 6},
        {Line_Kind::Add, "more", 0, 7},
        {Line_Kind::Context, "", 7, 8},  // an empty line inside a hunk
        {Line_Kind::Context, "xodd context", 8, 9},
        {Line_Kind::No_Newline, "\\ No newline at end of file", 0, 0},
    };
    ASSERT_EQ(h.lines.size(), std::size(want));
    for (usize i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(h.lines[i].kind, want[i].kind) << i;
        EXPECT_EQ(h.lines[i].text, want[i].text) << i;
        EXPECT_EQ(h.lines[i].old_no, want[i].old_no) << i;
        EXPECT_EQ(h.lines[i].new_no, want[i].new_no) << i;
    }
    // "-0,0": new lines numbered from 1.
    ASSERT_EQ(f.hunks[1].lines.size(), 2u);
    EXPECT_EQ(f.hunks[1].lines[0].new_no, 1);
    EXPECT_EQ(f.hunks[1].lines[1].new_no, 2);
    // A range without a count means one line.
    EXPECT_EQ(f.hunks[2].old_count, 1);
    EXPECT_EQ(f.hunks[2].new_count, 1);
    EXPECT_EQ(f.hunks[2].lines[0].old_no, 9);
    EXPECT_EQ(f.hunks[2].lines[1].new_no, 10);

    // The second "diff --git" line closes the first file, and this one has hunks without any "---"
    // or "+++" lines before them.
    ASSERT_EQ(files[1].hunks.size(), 1u);
    EXPECT_EQ(files[1].hunks[0].lines.size(), 2u);
    EXPECT_EQ(files[1].hunks[0].lines[1].text, "kept");
}

// Parsed records live in the caller's arena and nowhere else: with the
// default resource refusing every request and the arena unable to grow past
// its buffer, a parse that allocated anywhere else would throw.
TEST_F(Diff_Test, ParseAllocatesOnlyFromTheGivenResource) {
    // The escaped tab means the decoded path is not a plain slice of the input, so this file makes
    // the parser store path text as well as arrays.
    std::string text = "diff --git \"a/t\\tq\" \"b/t\\tq\"\n--- \"a/t\\tq\"\n+++ \"b/t\\tq\"\n";
    for (int h = 0; h < 20; ++h)  // enough hunks to grow the array twice
        text += "@@ -" + std::to_string(h * 10 + 1) + ",2 +" + std::to_string(h * 10 + 1) + ",2 @@\n a\n-b\n+c\n";
    text += "diff --cc both\n@@@ -1,1 -1,1 +1,1 @@@\n";
    for (int f = 0; f < 12; ++f)  // enough files to grow the file array
        text += "diff --git a/f" + std::to_string(f) + " b/f" + std::to_string(f) + "\n@@ -1 +1 @@\n-x\n+y\n\\ No newline\n";

    // This vector and the text take ordinary heap memory, which the swapped default resource below
    // does not touch. The buffer must outlive everything parsed into it.
    std::vector<std::byte> buffer(1 << 20);
    // The null upstream makes the arena throw bad_alloc once the buffer is used up, instead of
    // quietly fetching more. This local hides the fixture's arena.
    std::pmr::monotonic_buffer_resource arena(buffer.data(), buffer.size(), std::pmr::null_memory_resource());
    // The default resource is global to the process, so the old one is kept here and put back
    // before the test ends; otherwise later tests would get bad_alloc from unrelated code.
    std::pmr::memory_resource* previous = std::pmr::set_default_resource(std::pmr::null_memory_resource());
    bool threw = false;
    usize files = 0, hunks = 0;
    bool all_in_arena = true;
    try {
        std::pmr::vector<Diff_File> parsed = parse_diff(text, &arena);
        files = parsed.size();
        // Looking at the allocators catches what the refusing resource cannot: an empty vector
        // bound to the default resource allocates nothing and so would not throw. The combined
        // diff's empty hunk list is such a case.
        all_in_arena = parsed.get_allocator().resource() == &arena;
        for (const Diff_File& f : parsed) {
            all_in_arena = all_in_arena && f.hunks.get_allocator().resource() == &arena;
            for (const Diff_Hunk& h : f.hunks) {
                all_in_arena = all_in_arena && h.lines.get_allocator().resource() == &arena;
                ++hunks;
            }
        }
    } catch (const std::bad_alloc&) {
        // Noted rather than reported here, so that control goes on to the line that restores the
        // default resource.
        threw = true;
    }
    std::pmr::set_default_resource(previous);
    EXPECT_FALSE(threw);
    EXPECT_TRUE(all_in_arena);
    // One quoted file, one combined diff and 12 small files make 14. The quoted file has 20 hunks,
    // the small ones one each, and the combined diff none, which makes 32.
    EXPECT_EQ(files, 14u);
    EXPECT_EQ(hunks, 32u);
}

TEST_F(Diff_Test, GarbageAndTruncatedInputNeverCrash) {
    // The checks after the loop pick entries by position (0, 1, 2, 4 and 5), so new inputs belong
    // at the end.
    const std::string_view inputs[] = {
        "",
        "no diff at all\n@@ -1 +1 @@\n+x\n",
        "diff --git a/x b/x\n@@ -1,3 +1,3 @@\n a\n",                       // truncated hunk
        "diff --git a/x b/x\n@@ -1,999999999999 +1,999999999999 @@\n a\n",  // huge counts
        "diff --git a/x b/x\n@@ -1,99999999999999999999 +1 @@\n+a\n",      // count overflow
        "diff --git a/x b/x\n@@ -a,b +c,d @@\n+a\n",
        "diff --git a/x b/x\n@@ -1 1 @@\n@@ @@\n@@ -1,1 +1,1\n@@ - +1 @@\n",
        "diff --git \"a/unterminated\n--- \"\n+++ \"b\\\n",
        "diff --git \n",
        "diff --git a\n",
        "diff --cc\n",
        "diff --cc \"\\",
        "diff --git a/x b/x\n@@ -1 +1 @@\n\\\n\\\n\\\n\\\n\\\n-a\n+b\n",  // markers beyond the room
        "diff --git a/x b/x\nsimilarity index 99999999999999999999999%\n",
    };
    for (std::string_view in : inputs) {
        auto files = parse(in);
        // Every content line uses up at least one of the two counts, and at most one marker per
        // side is kept, hence the 2. For "-1 +1" followed by five markers and two changes, the
        // limit is 1 + 1 + 2 = 4 lines.
        for (const Diff_File& f : files)
            for (const Diff_Hunk& h : f.hunks) EXPECT_LE(static_cast<i64>(h.lines.size()), h.old_count + h.new_count + 2);
    }
    EXPECT_TRUE(parse(inputs[0]).empty());
    // Hunk lines before any file header belong to no file and are dropped.
    EXPECT_TRUE(parse(inputs[1]).empty());
    auto truncated = parse(inputs[2]);
    ASSERT_EQ(truncated.size(), 1u);
    ASSERT_EQ(truncated[0].hunks.size(), 1u);
    // The header promises three lines a side but the text ends after one: the hunk is kept with
    // what was there.
    EXPECT_EQ(truncated[0].hunks[0].lines.size(), 1u);
    // Unreadable headers open no hunk: the lines after them are skipped.
    EXPECT_TRUE(parse(inputs[5])[0].hunks.empty());
    // Twenty nines do not fit in 64 bits, so the header counts as unreadable. The file itself is
    // still listed, just without the hunk.
    auto overflow = parse(inputs[4]);
    EXPECT_TRUE(overflow[0].hunks.empty());

    // Stray "no newline" markers: one per side is kept, so a patch built from
    // the hunk still fits the room its own header gives. Neither marked line
    // ends its side, so the patch gives both their line feeds.
    auto stray = parse(
        "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,2 +1,30 @@\n-a\n\\ m\n\\ m\n+b\n\\ m\n+c\n\\ m\n+d\n\\ m\n"
        "+e\n\\ m\n ctx\n");
    ASSERT_EQ(stray.size(), 1u);
    ASSERT_EQ(stray[0].hunks.size(), 1u);
    i64 markers = 0;
    for (const Diff_Line& l : stray[0].hunks[0].lines) markers += l.kind == Line_Kind::No_Newline;
    EXPECT_EQ(markers, 2);
    // Parsing the built patch again checks both directions against each other: if build_patch
    // wrote counts that did not match its body, lines would be lost or the hunk cut short here.
    auto back = parse(build_patch(stray[0], select_hunk(stray[0], 0, mem()), false, mem()));
    ASSERT_EQ(back.size(), 1u);
    ASSERT_EQ(back[0].hunks.size(), 1u);
    // The parsed hunk has eight lines: a, b, c, d, e, ctx and two markers. The patch drops the
    // markers and keeps the other six.
    EXPECT_EQ(back[0].hunks[0].lines.size(), stray[0].hunks[0].lines.size() - 2);
    for (const Diff_Line& l : back[0].hunks[0].lines) EXPECT_NE(l.kind, Line_Kind::No_Newline);
}

// A hunk: context, two deletions, one addition, context.
constexpr std::string_view kMixed =
    "diff --git a/f b/f\n"
    "--- a/f\n"
    "+++ b/f\n"
    "@@ -10,4 +10,3 @@\n"
    " top\n"
    "-d1\n"
    "-d2\n"
    "+a1\n"
    " bottom\n";

TEST_F(Diff_Test, PatchOfOneAddAmongDeletions) {
    auto files = parse(kMixed);
    // Line indexes count from 0 within the hunk and both ends are included, so 3 to 3 is just
    // "+a1".
    Line_Selection sel = select_lines(files[0], 0, 3, 3, mem());
    // Going forward, the target still holds d1 and d2, so the unselected deletions turn into
    // context. The old side is top, d1, d2, bottom (4) and the new side has a1 as well (5).
    EXPECT_EQ(build_patch(files[0], sel, false, mem()),
              "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -10,4 +10,5 @@\n top\n d1\n d2\n+a1\n bottom\n");
    // In reverse the unselected deletions are left out.
    EXPECT_EQ(build_patch(files[0], sel, true, mem()),
              "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -10,2 +10,3 @@\n top\n+a1\n bottom\n");
    // One deletion, forward: the unselected addition is left out.
    Line_Selection del = select_lines(files[0], 0, 2, 2, mem());
    EXPECT_EQ(build_patch(files[0], del, false, mem()),
              "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -10,4 +10,3 @@\n top\n d1\n-d2\n bottom\n");
    // Nothing selected: no patch at all, not even a file header.
    EXPECT_EQ(build_patch(files[0], Line_Selection(mem()), false, mem()), "");
    EXPECT_EQ(build_patch(files[0], select_lines(files[0], 0, 0, 0, mem()), false, mem()), "");
}

TEST_F(Diff_Test, SelectionRanges) {
    auto files = parse(kMixed);
    // Writes one digit per line, hunk after hunk. A hunk whose list is empty adds no digits, which
    // tells "no marks made" apart from "all marks off".
    auto marked = [&](const Line_Selection& s) {
        std::string m;
        for (usize h = 0; h < s.size(); ++h)
            for (bool b : s[h]) m += b ? '1' : '0';
        return m;
    };
    EXPECT_EQ(marked(select_hunk(files[0], 0, mem())), "01110");
    EXPECT_EQ(marked(select_lines(files[0], 0, -5, 1, mem())), "01000");
    EXPECT_EQ(marked(select_lines(files[0], 0, 3, 99, mem())), "00010");
    // A range whose end lies before its start marks nothing, yet the list still has its five
    // entries.
    EXPECT_EQ(marked(select_lines(files[0], 0, 4, 2, mem())), "00000");
    // The result has an entry for each hunk of the file, even when the index asked for does not
    // exist.
    EXPECT_EQ(select_hunk(files[0], 7, mem()).size(), 1u);  // out of range: nothing marked
    EXPECT_EQ(marked(select_hunk(files[0], 7, mem())), "");
}

TEST_F(Diff_Test, PatchOldStartWhenNoOldLineIsWritten) {
    auto files = parse("diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -3 +3 @@\n-x\n+y\n");
    Line_Selection add = select_lines(files[0], 0, 1, 1, mem());
    // In reverse the unselected "-x" is left out, so the old side is empty. A range with count 0
    // names the line before the change, so the old start is 3 - 1 = 2, while the new side keeps
    // its 3.
    EXPECT_EQ(build_patch(files[0], add, true, mem()), "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -2,0 +3,1 @@\n+y\n");
}

// Hunks left out of a patch move no start line: the side the patch goes to
// keeps its own numbers and the other side follows the hunks taken before.
TEST_F(Diff_Test, PatchStartLinesFollowTheHunksTaken) {
    auto files = parse(
        "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,4 +1,2 @@\n-d1\n-d2\n c1\n c2\n@@ -20,3 +18,3 @@\n x\n-y\n+Y\n z\n");
    const Diff_File& f = files[0];
    // Gathers the hunk headers of a patch into one string. Body lines start with a space, a sign
    // or a backslash, so they cannot be taken for headers.
    auto headers = [&](const Line_Selection& sel, bool reverse) {
        std::string out;
        std::string_view patch = build_patch(f, sel, reverse, mem());
        while (!patch.empty()) {
            usize nl = patch.find('\n');
            std::string_view line = patch.substr(0, nl);
            if (line.starts_with("@@")) out += std::string(line) + ";";
            // Relies on every patch line ending in a line feed: without one, nl would be npos, nl
            // + 1 would wrap to 0 and the loop would not advance.
            patch.remove_prefix(nl + 1);
        }
        return out;
    };
    Line_Selection second = select_hunk(f, 1, mem());
    Line_Selection both = second;
    // Selections hold one entry per hunk, so the marks of one hunk can be put into another
    // selection of the same file.
    both[0] = select_hunk(f, 0, mem())[0];
    Line_Selection one_del = second;
    // Marks just "-d1". Forward, d2 becomes context; in reverse it is left out.
    one_del[0] = select_lines(f, 0, 0, 0, mem())[0];
    struct Case {
        const Line_Selection* sel;
        bool reverse;
        std::string_view want;
    };
    // The first hunk removes two lines. Forward, the second hunk keeps old start 20, and its new
    // start is 20 with nothing taken before it, 20 - 2 = 18 with the whole first hunk, and 20 - 1
    // = 19 with one deletion. In reverse the new start stays 18 and the old start becomes 18, 18 +
    // 2 = 20 or 18 + 1 = 19.
    const Case cases[] = {
        {&second, false, "@@ -20,3 +20,3 @@;"},
        {&second, true, "@@ -18,3 +18,3 @@;"},
        {&both, false, "@@ -1,4 +1,2 @@;@@ -20,3 +18,3 @@;"},
        {&both, true, "@@ -1,4 +1,2 @@;@@ -20,3 +18,3 @@;"},
        {&one_del, false, "@@ -1,4 +1,3 @@;@@ -20,3 +19,3 @@;"},
        {&one_del, true, "@@ -1,3 +1,2 @@;@@ -19,3 +18,3 @@;"},
    };
    for (const Case& c : cases) EXPECT_EQ(headers(*c.sel, c.reverse), c.want) << c.reverse;
}

TEST_F(Diff_Test, PatchNoNewlineMarkerFollowsItsLine) {
    // Markers take up an index of their own: a is 0, "-b" 1, its marker 2, "+c" 3 and its marker
    // 4.
    auto files = parse(
        "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n\\ No "
        "newline at end of file\n");
    // Forward with only "+c": the old last line cannot stay context without
    // its line feed (git would join "c" onto it), so it gets one. In reverse
    // "-b" is left out, and so is its marker.
    Line_Selection sel = select_lines(files[0], 0, 3, 3, mem());
    // The old b is removed without its line feed and added back with one, then c follows. The old
    // side counts a and b (2), the new side a, b and c (3); markers count on neither.
    EXPECT_EQ(build_patch(files[0], sel, false, mem()),
              "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,2 +1,3 @@\n a\n-b\n\\ No newline at end of file\n+b\n+c\n\\ "
              "No newline at end of file\n");
    // Selecting "-b" alone keeps the plain rule: the marker follows it.
    Line_Selection del = select_lines(files[0], 0, 1, 1, mem());
    EXPECT_EQ(build_patch(files[0], del, false, mem()),
              "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,2 +1,1 @@\n a\n-b\n\\ No newline at end of file\n");
    // The old side is a alone, and the marker that stays is the one belonging to "+c".
    EXPECT_EQ(build_patch(files[0], sel, true, mem()),
              "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,1 +1,2 @@\n a\n+c\n\\ No newline at end of file\n");
}

TEST_F(Diff_Test, PatchHeadersByStatusAndQuotedNames) {
    struct Case {
        std::string_view diff;
        std::string_view header;
    };
    // Headers are rebuilt from the record, not copied. Counts are written even when they are 1,
    // rename lines are dropped, and the tab after a name with a space is not repeated. Tabs,
    // quotes, backslashes, line feeds and control bytes force a quoted name, while spaces and
    // bytes above 127 do not. The last case has no "---" and "+++" lines, and the patch adds them.
    const Case cases[] = {
        {"diff --git a/n b/n\nnew file mode 100755\n--- /dev/null\n+++ b/n\n@@ -0,0 +1 @@\n+x\n",
         "diff --git a/n b/n\nnew file mode 100755\n--- /dev/null\n+++ b/n\n@@ -0,0 +1,1 @@\n"},
        {"diff --git a/d b/d\ndeleted file mode 100644\n--- a/d\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n",
         "diff --git a/d b/d\ndeleted file mode 100644\n--- a/d\n+++ /dev/null\n@@ -1,1 +0,0 @@\n"},
        {"diff --git a/m b/m\nold mode 100644\nnew mode 100755\n--- a/m\n+++ b/m\n@@ -1 +1 @@\n-x\n+y\n",
         "diff --git a/m b/m\nold mode 100644\nnew mode 100755\n--- a/m\n+++ b/m\n@@ -1,1 +1,1 @@\n"},
        {"diff --git a/o b/r\nrename from o\nrename to r\n--- a/o\n+++ b/r\n@@ -1 +1 @@\n-x\n+y\n",
         "diff --git a/o b/r\n--- a/o\n+++ b/r\n@@ -1,1 +1,1 @@\n"},
        {"diff --git a/my file b/my file\n--- a/my file\t\n+++ b/my file\t\n@@ -1 +1 @@\n-x\n+y\n",
         "diff --git a/my file b/my file\n--- a/my file\n+++ b/my file\n@@ -1,1 +1,1 @@\n"},
        {"diff --git \"a/t\\tq\\\"b\\\\s\\nn\\001\" \"b/t\\tq\\\"b\\\\s\\nn\\001\"\n--- \"a/t\\tq\\\"b\\\\s\\nn\\001\"\n+++ "
         "\"b/t\\tq\\\"b\\\\s\\nn\\001\"\n@@ -1 +1 @@\n-x\n+y\n",
         "diff --git \"a/t\\tq\\\"b\\\\s\\nn\\001\" \"b/t\\tq\\\"b\\\\s\\nn\\001\"\n--- \"a/t\\tq\\\"b\\\\s\\nn\\001\"\n+++ "
         "\"b/t\\tq\\\"b\\\\s\\nn\\001\"\n@@ -1,1 +1,1 @@\n"},
        {"diff --git a/caf\xc3\xa9 \xff b/caf\xc3\xa9 \xff\n@@ -1 +1 @@\n-x\n+y\n",
         "diff --git a/caf\xc3\xa9 \xff b/caf\xc3\xa9 \xff\n--- a/caf\xc3\xa9 \xff\n+++ b/caf\xc3\xa9 \xff\n@@ -1,1 "
         "+1,1 @@\n"},
    };
    for (const Case& c : cases) {
        auto files = parse(c.diff);
        ASSERT_EQ(files.size(), 1u) << c.diff;
        std::string_view patch = build_patch(files[0], select_hunk(files[0], 0, mem()), false, mem());
        // Compares just the start of the patch, as the expected text stops after the hunk header.
        EXPECT_EQ(patch.substr(0, c.header.size()), c.header) << c.diff;
    }
    // In reverse a renamed file is named where it stands, so applying the
    // patch does not undo the rename.
    auto renamed = parse(cases[3].diff);
    EXPECT_EQ(build_patch(renamed[0], select_hunk(renamed[0], 0, mem()), true, mem()),
              "diff --git a/r b/r\n--- a/r\n+++ b/r\n@@ -1,1 +1,1 @@\n-x\n+y\n");
}

}  // namespace
}  // namespace brenvik
