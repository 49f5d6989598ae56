// Diff documents built by the read job from real git runs for every source,
// their rows (file rows, notes, hunks, lines), the word highlights of paired
// changed lines, and the generations that keep late or superseded results
// from being installed.
#include <string>
#include <vector>

#include "app/repo/jobs.h"
#include "app/views/diff_doc.h"
#include "core/format.h"
#include "harness.h"
#include "testkit.h"

namespace brenvik {
namespace {

using testkit::Git_Repo;

// The rows as run-length text: "H,L6,H,L8" is a hunk row, six line rows, ...
std::string shape(const Diff_Doc& doc) {
    std::string out;
    char last = 0;
    int run = 0;
    auto flush = [&] {
        if (!run) return;
        if (!out.empty()) out += ',';
        out += last;
        if (run > 1) out += std::to_string(run);
    };
    for (const Diff_Row& r : doc.rows) {
        char c = "FHLN"[static_cast<int>(r.kind)];
        if (c != last) {
            flush();
            last = c;
            run = 0;
        }
        ++run;
    }
    flush();
    return out;
}

std::vector<Byte_Range> spans_of(const Diff_Row& row) { return {row.spans.begin(), row.spans.end()}; }

std::string numbered(int from, int to, int changed = 0) {
    std::string s;
    for (int i = from; i <= to; ++i) s += format("int v%d = %d;\n", i, i == changed ? 100 + i : i);
    return s;
}

class Diff_Docs : public harness::Ui_Thread {
protected:
    // Asks for the diff and runs completions until that request's document
    // is installed.
    const Diff_Doc* fetch(Tab* tab, const Diff_Request& request) {
        app.tab = tab;
        diff_request(app, request);
        Diff_Slot& slot = diff_slot(*tab, diff_target_of(request.source));
        i64 generation = slot.generation;
        EXPECT_TRUE(harness::pump_until([&] { return slot.doc && slot.doc->generation == generation; }));
        return slot.doc.get();
    }
    // Runs completions until `count` more have run.
    void settle(long long count) {
        long long until = harness::posted_run_count() + count;
        ASSERT_TRUE(harness::pump_until([&] { return harness::posted_run_count() >= until; }));
    }
};

TEST_F(Diff_Docs, EverySourceGivesItsRowsFromGit) {
    Git_Repo repo;
    repo.write("a.c", numbered(1, 30));
    repo.write("b.txt", "one\ntwo\n");
    std::string first = repo.commit("first");
    {
        std::string text = numbered(1, 30, 2);
        usize at = text.find("int v25 = 25;");
        text.replace(at, 13, "int v25 = 125;");
        repo.write("a.c", text);
    }
    repo.write("b.txt", "one\nTWO\n");
    repo.git("add b.txt");
    repo.write("c.txt", "x\ny\nz\n");
    Tab* tab = open_tab(repo.path());
    Object_Id first_id = parse_oid(first.substr(0, first.find('\n'))).id;

    struct Case {
        Diff_Request request;
        std::string shape;
        Lang lang;
    };
    const Case cases[] = {
        // Two hunks of one modified file and no file row.
        {{Diff_Source::Unstaged, {}, "a.c"}, "H,L6,H,L8", Lang::C},
        {{Diff_Source::Staged, {}, "b.txt"}, "H,L3", Lang::None},
        {{Diff_Source::Untracked, {}, "c.txt"}, "H,L3", Lang::None},
        {{Diff_Source::Commit, first_id, "a.c"}, "H,L30", Lang::C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(format("%v %s", c.request.source, c.request.path));
        const Diff_Doc* doc = fetch(tab, c.request);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->error, "");
        EXPECT_EQ(shape(*doc), c.shape);
        EXPECT_EQ(doc->lang, c.lang);
        EXPECT_EQ(doc->request.source, c.request.source);
        EXPECT_EQ(doc->request.path, c.request.path);
        ASSERT_EQ(doc->files.size(), 1u);
        const Diff_Row& first_line = doc->rows[1];
        EXPECT_EQ(first_line.file, 0u);
        EXPECT_EQ(first_line.hunk, 0u);
        EXPECT_EQ(first_line.line, 0u);
    }
    // The untracked file is wholly added; the work-tree change of line 2 is
    // a highlighted pair.
    const Diff_Doc* untracked = fetch(tab, {Diff_Source::Untracked, {}, "c.txt"});
    for (const Diff_Line& l : untracked->files[0].hunks[0].lines) EXPECT_EQ(l.kind, Line_Kind::Add);
    const Diff_Doc* unstaged = fetch(tab, {Diff_Source::Unstaged, {}, "a.c"});
    EXPECT_EQ(spans_of(unstaged->rows[2]), (std::vector<Byte_Range>{{9, 10}}));  // "int v2 = 2;"
    EXPECT_EQ(spans_of(unstaged->rows[3]), (std::vector<Byte_Range>{{9, 12}}));  // "int v2 = 102;"
}

TEST_F(Diff_Docs, FilesWithoutTextGetAFileRowAndANote) {
    Git_Repo repo;
    repo.write("img.bin", std::string("\0\1\2\3", 4));
    repo.write("run.sh", "echo hi\n");
    repo.write("n.c", "int a = 1;\nint b = 2;");  // no final newline
    repo.commit("first");
    repo.write("img.bin", std::string("\0\1\2\4", 4));
    repo.git("update-index --chmod=+x run.sh");
    repo.write("n.c", "int a = 1;\nint b = 3;");
    Tab* tab = open_tab(repo.path());

    const Diff_Doc* bin = fetch(tab, {Diff_Source::Unstaged, {}, "img.bin"});
    EXPECT_EQ(shape(*bin), "F,N");
    EXPECT_EQ(bin->rows[1].note, "Binary file — no textual diff");

    const Diff_Doc* mode = fetch(tab, {Diff_Source::Staged, {}, "run.sh"});
    EXPECT_EQ(shape(*mode), "F,N");
    EXPECT_EQ(mode->rows[1].note, "Mode changed 100644 → 100755");

    // The "no newline" markers are rows of their own and take no part in the
    // pairing: the deleted and the added last line are still a pair.
    const Diff_Doc* nonl = fetch(tab, {Diff_Source::Unstaged, {}, "n.c"});
    EXPECT_EQ(shape(*nonl), "H,L5");
    EXPECT_EQ(nonl->files[0].hunks[0].lines[2].kind, Line_Kind::No_Newline);
    EXPECT_EQ(spans_of(nonl->rows[2]), (std::vector<Byte_Range>{{8, 9}}));
    EXPECT_EQ(spans_of(nonl->rows[4]), (std::vector<Byte_Range>{{8, 9}}));
    EXPECT_TRUE(nonl->rows[3].spans.empty());

    // No change at all: no files and no rows (the view says "No changes").
    const Diff_Doc* none = fetch(tab, {Diff_Source::Unstaged, {}, "missing-and-unchanged.txt"});
    EXPECT_EQ(none->error, "");
    EXPECT_TRUE(none->files.empty());
    EXPECT_TRUE(none->rows.empty());

    // A conflicted text file comes as a combined diff: no hunks, and a note
    // that does not call it binary. The view's header bar names it, so no
    // file row repeats the name.
    repo.commit("second");
    repo.git("checkout -q -b side");
    repo.write("n.c", "side\n");
    repo.commit("side");
    repo.git("checkout -q main");
    repo.write("n.c", "main\n");
    repo.commit("main");
    (void)repo.git_try("merge side");
    const Diff_Doc* conflicted = fetch(tab, {Diff_Source::Unstaged, {}, "n.c"});
    EXPECT_EQ(shape(*conflicted), "N");
    EXPECT_EQ(conflicted->rows[0].note, "Conflicted file — resolve it to see its changes");

    // An untracked repository inside the work tree, as status lists it: git
    // has no diff of a folder, and staging it would record its commit.
    testkit::sh_ok("git init -q nested && git -C nested commit -q --allow-empty -m inner", repo.path());
    ASSERT_NE(repo.git("status --porcelain").find("?? nested/"), std::string::npos);
    const Diff_Doc* nested = fetch(tab, {Diff_Source::Untracked, {}, "nested/"});
    EXPECT_EQ(nested->error, "");
    EXPECT_EQ(shape(*nested), "F,N");
    EXPECT_EQ(nested->rows[1].note,
              "A repository of its own — staging it records the commit it has checked out, not its files");
}

TEST_F(Diff_Docs, RenamesAndSeveralFilesFromGitsOwnOutput) {
    Git_Repo repo;
    repo.write("old.txt", numbered(1, 12));
    repo.write("other.txt", "a\n");
    repo.commit("first");
    repo.git("mv old.txt new.txt");
    repo.write("new.txt", numbered(1, 12, 6));
    repo.write("other.txt", "b\n");
    repo.git("add -A");
    // The whole staged diff: a rename with a hunk, then a modified file.
    std::string text = repo.git("diff --cached -M --no-color --src-prefix=a/ --dst-prefix=b/");
    auto doc = diff_doc_from_text({Diff_Source::Staged, {}, "new.txt"}, text);
    ASSERT_EQ(doc->files.size(), 2u);
    EXPECT_EQ(doc->files[0].status, Diff_Status::Renamed);
    EXPECT_EQ(shape(*doc), "F,H,L8,F,H,L2");
    EXPECT_EQ(doc->rows[9].file, 0u);
    EXPECT_EQ(doc->rows[10].file, 1u);  // the second file's own file row
    EXPECT_EQ(doc->rows[11].file, 1u);

    // One renamed file alone still gets its file row.
    auto alone = diff_doc_from_text({Diff_Source::Staged, {}, "new.txt"}, text.substr(0, text.find("diff --git a/other")));
    EXPECT_EQ(shape(*alone), "F,H,L8");
}

// The document sets no size limit of its own: a large file arrives whole,
// and only its word diffs are bounded (per line pair).
TEST_F(Diff_Docs, ALargeDiffIsBuiltWhole) {
    Git_Repo repo;
    repo.write("big.c", numbered(1, 20000));
    repo.commit("first");
    std::string text = numbered(1, 20000);
    std::string edited;
    for (usize at = 0, nl; at < text.size(); at = nl + 1) {
        nl = text.find('\n', at);
        edited += "long" + text.substr(at + 3, nl + 1 - (at + 3));  // "int v1 = 1;" becomes "long v1 = 1;"
    }
    repo.write("big.c", edited);
    Tab* tab = open_tab(repo.path());
    const Diff_Doc* doc = fetch(tab, {Diff_Source::Unstaged, {}, "big.c"});
    EXPECT_EQ(shape(*doc), "H,L40000");
    EXPECT_EQ(doc->files[0].added, 20000);
    EXPECT_EQ(spans_of(doc->rows[20000]), (std::vector<Byte_Range>{{0, 3}}));  // the last deleted line
    EXPECT_EQ(spans_of(doc->rows[40000]), (std::vector<Byte_Range>{{0, 4}}));  // paired with the last added
}

TEST_F(Diff_Docs, FailuresBecomeAnErrorWithoutRows) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    Tab* tab = open_tab(repo.path());
    Object_Id unknown = parse_oid("0123456789abcdef0123456789abcdef01234567").id;
    for (const Diff_Request& r : {Diff_Request{Diff_Source::Commit, unknown, "a.txt"},
                                  Diff_Request{Diff_Source::Untracked, {}, "gone.txt"}}) {
        SCOPED_TRACE(to_text(r.source));
        const Diff_Doc* doc = fetch(tab, r);
        EXPECT_NE(doc->error, "");
        EXPECT_TRUE(doc->rows.empty());
        EXPECT_TRUE(doc->files.empty());
        EXPECT_EQ(doc->lang, Lang::None);
    }
}

// Word highlights of hand-made hunks: which lines pair up, and when a pair is
// shown as wholly changed instead.
TEST(Diff_Word_Highlights, PairsAndLimits) {
    const std::string long_a = std::string(1990, 'x') + " same tail";  // 2000 bytes
    const std::string long_b = std::string(1990, 'x') + " more tail";
    struct Case {
        const char* name;
        std::vector<std::string> lines;  // hunk body, with prefixes
        std::vector<std::vector<Byte_Range>> spans;  // per line row
    };
    const Case cases[] = {
        {"three deleted, two added: the third has no partner",
         {"-int a = 1;", "-int b = 2;", "-int c = 3;", "+int a = 7;", "+int b = 8;"},
         {{{8, 9}}, {{8, 9}}, {}, {{8, 9}}, {{8, 9}}}},
        {"a context line between them prevents pairing",
         {"-int a = 1;", " keep", "+int a = 2;"},
         {{}, {}, {}}},
        {"too little in common: both wholly changed",
         {"-alpha beta gamma", "+one two three"},
         {{}, {}}},
        {"two empty lines pair without ranges",
         {"-", "+"},
         {{}, {}}},
        {"2000 bytes is diffed",
         {"-" + long_a, "+" + long_b},
         {{{1991, 1995}}, {{1991, 1995}}}},
        {"2001 bytes is not",
         {"-" + long_a + "!", "+" + long_b},
         {{}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        i64 dels = 0, adds = 0, ctx = 0;
        std::string body;
        for (const std::string& l : c.lines) {
            dels += l[0] == '-';
            adds += l[0] == '+';
            ctx += l[0] == ' ';
            body += l + "\n";
        }
        std::string text = format("diff --git a/f.c b/f.c\n--- a/f.c\n+++ b/f.c\n@@ -1,%d +1,%d @@\n%s", dels + ctx,
                                  adds + ctx, body);
        auto doc = diff_doc_from_text({Diff_Source::Unstaged, {}, "f.c"}, text);
        ASSERT_EQ(doc->rows.size(), c.lines.size() + 1);
        for (usize i = 0; i < c.lines.size(); ++i) EXPECT_EQ(spans_of(doc->rows[i + 1]), c.spans[i]) << "line " << i;
    }
}

TEST_F(Diff_Docs, OnlyTheLatestRequestOfATargetIsInstalled) {
    Git_Repo repo;
    repo.write("a.txt", "a\n");
    repo.write("b.txt", "b\n");
    repo.commit("first");
    repo.write("a.txt", "A\n");
    repo.write("b.txt", "B\n");
    Tab* tab = open_tab(repo.path());
    Diff_Slot& slot = diff_slot(*tab, Diff_Target::Changes);

    // A then B at once: whichever finishes first, B is what stays shown.
    diff_request(app, {Diff_Source::Unstaged, {}, "a.txt"});
    diff_request(app, {Diff_Source::Unstaged, {}, "b.txt"});
    settle(2);
    ASSERT_TRUE(slot.doc);
    EXPECT_EQ(slot.doc->request.path, "b.txt");

    // A request whose job cannot be made still makes the one in flight stale.
    const Diff_Doc* shown = slot.doc.get();
    slot.anchor = slot.caret = 4;
    diff_request(app, {Diff_Source::Unstaged, {}, "a.txt"});
    jobs_fail_next_new(1);
    diff_request(app, {Diff_Source::Unstaged, {}, "a.txt"});
    settle(1);
    EXPECT_EQ(slot.doc.get(), shown);
    EXPECT_EQ(slot.anchor, 4);  // nothing was installed, so the selection stays

    // A result for a repository opened anew since is dropped (generation).
    diff_request(app, {Diff_Source::Unstaged, {}, "a.txt"});
    ++tab->generation;
    settle(1);
    EXPECT_EQ(slot.doc.get(), shown);

    // Clearing the place drops the document and what is in flight for it.
    diff_request(app, {Diff_Source::Unstaged, {}, "a.txt"});
    diff_slot_clear(*tab, Diff_Target::Changes);
    settle(1);
    EXPECT_EQ(slot.doc, nullptr);

    // An installed document resets the line selection.
    slot.anchor = slot.caret = 2;
    ASSERT_NE(fetch(tab, {Diff_Source::Unstaged, {}, "a.txt"}), nullptr);
    EXPECT_EQ(slot.anchor, -1);
    EXPECT_EQ(slot.caret, -1);
}

TEST_F(Diff_Docs, TargetsAndTabsAreIndependent) {
    Git_Repo repo;
    std::string first = repo.commit_file("a.txt", "a\n", "first");
    repo.write("a.txt", "A\n");
    Tab* one = open_tab(repo.path());
    Tab* two = open_tab(repo.path());
    Object_Id id = parse_oid(first.substr(0, first.find('\n'))).id;

    // A commit file request that the shown document answers runs nothing.
    const Diff_Doc* shown = fetch(one, {Diff_Source::Commit, id, "a.txt"});
    i64 generation = diff_slot(*one, Diff_Target::Commit).generation;
    app.tab = one;
    diff_request(app, {Diff_Source::Commit, id, "a.txt"});
    EXPECT_EQ(diff_slot(*one, Diff_Target::Commit).generation, generation);
    EXPECT_EQ(diff_slot(*one, Diff_Target::Commit).doc.get(), shown);

    // A local-changes request leaves the commit target and other tabs alone.
    const Diff_Doc* other = fetch(two, {Diff_Source::Unstaged, {}, "a.txt"});
    ASSERT_NE(fetch(one, {Diff_Source::Unstaged, {}, "a.txt"}), nullptr);
    EXPECT_EQ(diff_slot(*one, Diff_Target::Commit).doc.get(), shown);
    EXPECT_EQ(diff_slot(*two, Diff_Target::Changes).doc.get(), other);
    EXPECT_EQ(diff_slot(*two, Diff_Target::Commit).doc, nullptr);

    // A closed tab's result is never delivered, whether its job was still
    // queued (dropped at once) or running (dropped when it returns).
    app.tab = two;
    diff_request(app, {Diff_Source::Unstaged, {}, "a.txt"});
    close_tab(two);
    ASSERT_TRUE(harness::pump_until([&] { return jobs_of(two->id) == 0; }));
    EXPECT_EQ(diff_slot(*two, Diff_Target::Changes).doc.get(), other);
}

}  // namespace
}  // namespace brenvik
