// Merge suggestions: the request of one conflict with its side labels and
// size cap, the clean-up of answers (fences, markers, and the built-in
// provider's echoed context, repeats and indentation), and the whole flow on
// a real conflicted file in the resolver against a scripted `claude`.
#include <gtest/gtest.h>

#include <functional>

#include "app/ai/debug.h"
#include "app/ai/instructions.h"
#include "app/ai/merge.h"
#include "app/json.h"
#include "app/resolve/merge_view.h"
#include "app/toast.h"
#include "editor/core/syntax/syntax.h"
#include "fake_tools.h"
#include "merge/merge_doc.h"

namespace brenvik {
namespace {

using Lines = std::vector<std::string_view>;

// Device is the default because its answers get the extra clean-up of echoes, repeats and
// indentation that most tables below are about. An empty result means the answer was refused.
std::string clean(std::string_view reply, const Lines& ours, const Lines& theirs, const Lines& before,
                  const Lines& after, Ai_Provider provider = Ai_Provider::Device) {
    return ai_clean_merge(reply, Ai_Merge_Sides{ours, theirs, before, after}, provider);
}

TEST(AiMergeClean, AnswersAreUnwrappedAndRefusedWhenUnusable) {
    const Lines ours{"x = 3"}, theirs{"x = 2"};
    for (Ai_Provider p : {Ai_Provider::Claude, Ai_Provider::Device}) {
        // Leading line breaks, CRLF and a language tag after the fence must not stop the fence
        // from being recognised.
        EXPECT_EQ(clean("\r\n```python\nx = 2\nx = 3\n```\n", ours, theirs, {}, {}, p), "x = 2\nx = 3");
        // An answer that still has conflict markers is refused whole; no side is picked out of it.
        EXPECT_EQ(clean("<<<<<<< ours\nx = 3\n=======\nx = 2\n>>>>>>> theirs\n", ours, theirs, {}, {}, p), "");
        EXPECT_EQ(clean(" \n\t", ours, theirs, {}, {}, p), "");
    }
    // A side that holds a fence or markers itself: the answer is taken as is.
    EXPECT_EQ(clean("```\nx\n```", {"```"}, {"x"}, {}, {}, Ai_Provider::Claude), "```\nx\n```");
    EXPECT_EQ(clean("=======\nx", {"======="}, {"x"}, {}, {}, Ai_Provider::Claude), "=======\nx");
    // Command-line tools are trusted with context and indentation.
    EXPECT_EQ(clean("a\nb\nx1", {"    x1"}, {"x2"}, {"a", "b"}, {}, Ai_Provider::Codex), "a\nb\nx1");
}

TEST(AiMergeClean, TheBuiltInProvidersEchoesAreRemoved) {
    struct Case {
        std::string_view reply;
        // `before` and `after` are in file order, so the reply's head is compared with the end of
        // `before` and its tail with the start of `after`. In the first case a and b match the
        // last two lines of {q, a, b} and z matches the first of {z, y}, which leaves x1 and x2.
        Lines ours, theirs, before, after;
        std::string_view want;
    } cases[] = {
        // Context lines above and below the conflict are dropped...
        {"a\nb\nx1\nx2\nz", {"x1"}, {"x2"}, {"q", "a", "b"}, {"z", "y"}, "x1\nx2"},
        // ...unless a side itself starts (or ends) with them.
        {"b\nx1\nx2", {"b", "x1"}, {"x2"}, {"a", "b"}, {}, "b\nx1\nx2"},
        {"x1\nx2\nz", {"x1"}, {"x2", "z"}, {}, {"z"}, "x1\nx2\nz"},
        // A line repeated more often than either side has it: the early
        // copies go; both sides starting with it keep the first ones.
        {"x1\nx1\nx2", {"x1"}, {"x2"}, {}, {}, "x1\nx2"},
        {"h\nx1\nh\nx2", {"h", "x1"}, {"h", "x2"}, {}, {}, "h\nx1\nx2"},
        // A repeat that continues a run of a side is kept.
        {"}\n}\nend", {"}", "}"}, {"}", "end"}, {}, {}, "}\n}\nend"},
        // The sides' indentation restored.
        {"x1\nx2", {"    x1"}, {"    x2"}, {}, {}, "    x1\n    x2"},
        {"x1\n    x2", {"    x1"}, {"x2"}, {}, {}, "    x1\n    x2"},
        {"x1", {"", "\tx1"}, {}, {}, {}, "\tx1"},
        {"  x1\nx2", {"    x1"}, {}, {}, {}, "  x1\nx2"},
        {"x1\n\nx2", {}, {"  x2"}, {}, {}, "  x1\n\n  x2"},
    };
    // In the indentation cases the first line of a side that is not blank sets the indent, so {"",
    // "\tx1"} gives a tab. Blank reply lines stay empty, and a line that already has the indent is
    // not moved again: x2 with four blanks does not get eight. A reply whose first line is
    // indented at all, such as "  x1", is left as it is.
    for (const Case& c : cases) EXPECT_EQ(clean(c.reply, c.ours, c.theirs, c.before, c.after), c.want) << c.reply;
}

TEST(AiMergeLines, Helpers) {
    // Empty text is no lines at all, not one empty line. Likewise a final line feed below adds no
    // line, while an empty line in the middle is kept.
    EXPECT_EQ(_ai_split(""), Lines{});
    EXPECT_EQ(_ai_split("a\r\n\nb\n"), (Lines{"a", "", "b"}));
    EXPECT_EQ(_ai_lines(Lines{"a", "", "b"}), "a\n\nb");
    EXPECT_TRUE(_ai_lines_equal(Lines{" a", "b\t"}, Lines{"a", "b"}));
    EXPECT_FALSE(_ai_lines_equal(Lines{"a"}, Lines{"a", "b"}));
    // A marker has to begin in the first column and may be followed by a label or blanks. The
    // lines in the negative check below start with a blank, so they are ordinary text.
    EXPECT_TRUE(_ai_has_markers("x\n|||||||  base\ny"));
    EXPECT_TRUE(_ai_has_markers("x\n=======  \r\ny"));
    EXPECT_FALSE(_ai_has_markers("x\n ========\n <<<<<<<"));
    // Lines are compared without their outer blanks, but the two must be neighbours and in this
    // order, as the reversed pair below shows.
    EXPECT_TRUE(_ai_has_line_pair(Lines{"a", " b", "c"}, "a ", "b"));
    EXPECT_FALSE(_ai_has_line_pair(Lines{"b", "a"}, "a", "b"));
    EXPECT_EQ(_ai_count_line(Lines{"x", " x ", "y"}, "x"), 2);
    EXPECT_TRUE(_ai_edge_line_is(Lines{"a", "b "}, "b", true));
    // An empty list has no edge line, so even an empty string does not match it.
    EXPECT_FALSE(_ai_edge_line_is(Lines{}, "", false));
}

// Frees the document through doc_destroy, also when a failed ASSERT leaves the test early.
struct Doc_Deleter {
    void operator()(Merge_Doc* d) const { doc_destroy(d); }
};
using Doc_Ptr = std::unique_ptr<Merge_Doc, Doc_Deleter>;

TEST(AiMergeRequest, SidesLabelsAndCap) {
    // After the path come the base, our text and their text. Only the middle differs, so head and
    // tail stay outside the conflict and must not show up in the request's sides.
    Doc_Ptr doc(doc_create("src/a.py", "head\nx = 1\ntail\n", "head\nx = 3\ny\ntail\n", "head\nx = 2\ntail\n"));
    // Starting from -1 asks for the first conflict; a negative result would mean there is none.
    i64 region = doc_next_conflict(doc.get(), -1);
    ASSERT_GE(region, 0);
    // Git swaps the usual roles in a rebase: ours is the branch being rebased onto and theirs the
    // commit being replayed. The labels must follow the state, or the tool would be told the wrong
    // origin of each side.
    struct Case {
        Repo_State state;
        std::string_view ours, theirs;
    } cases[] = {
        {Repo_State::Rebasing_Interactive, "the branch being rebased onto", "the commit being replayed"},
        {Repo_State::Cherry_Picking, "the current branch", "the commit being cherry-picked"},
        {Repo_State::Reverting, "the current branch", "the commit being reverted"},
        {Repo_State::Merging, "the current branch", "the branch being merged"},
        {Repo_State::Applying, "the current branch", "the patch being applied"},
    };
    for (const Case& c : cases) {
        Ai_Merge_Built b = ai_merge_request(doc.get(), region, "src/a.py", "Python", c.state, "Do it.", 262144);
        ASSERT_TRUE(b.fits);
        Json j = json_parse(b.json);
        EXPECT_EQ(j["ours_label"], c.ours);
        EXPECT_EQ(j["theirs_label"], c.theirs);
        EXPECT_EQ(j["base"], "x = 1");
        EXPECT_EQ(j["ours"], "x = 3\ny");
        EXPECT_EQ(j["theirs"], "x = 2");
        EXPECT_EQ(j["language"], "Python");
    }
    // The same conflict with a cap of 100 is too small for the request, so it is reported as not
    // fitting. A region that does not exist is answered the same way below, with the large cap.
    Ai_Merge_Built b = ai_merge_request(doc.get(), region, "src/a.py", "Python", Repo_State::Merging, "", 100);
    EXPECT_FALSE(b.fits);
    EXPECT_FALSE(ai_merge_request(doc.get(), 99, "a", "None", Repo_State::Merging, "", 262144).fits);
}

class AiMerge : public aitest::Ai_Use_Fixture {
protected:
    // a.txt conflicts in its middle line: main has "x = 3", feature "x = 2".
    void conflict() {
        repo.commit_file("a.txt", "head\nx = 1\ntail\n", "base");
        // The branch starts at the base commit, and main changes the same line only afterwards, so
        // neither side contains the other and the merge has to stop. Its nonzero exit is therefore
        // the expected result.
        repo.git("switch -q -c feature");
        repo.commit_file("a.txt", "head\nx = 2\ntail\n", "feature");
        repo.git("switch -q main");
        repo.commit_file("a.txt", "head\nx = 3\ntail\n", "main");
        EXPECT_NE(repo.git_try("merge feature").code, 0);
    }
    // Opens the file in the current tab and waits for the load to end. Opening again puts a new
    // view in the tab, so callers must go on with the returned pointer and not an older one.
    // `region` is set anew each time.
    Merge_View* load() {
        merge_open(app, "a.txt");
        Merge_View* v = app.tab->merge;
        EXPECT_TRUE(harness::pump_until([&] { return !v->loading; }));
        EXPECT_NE(v->doc, nullptr) << v->error;
        region = doc_next_conflict(v->doc, -1);
        return v;
    }
    // Looked up through the tab on each call, so it follows a reloaded view. Call load() first:
    // with `region` still -1 the index would be far out of range.
    Ai_Suggestion& slot() { return app.tab->merge->suggestions[usize(region)]; }
    // Both waits are needed, because stopping a request sets the slot to Idle at once while its
    // process may still be running.
    bool settled() {
        return harness::pump_until([&] { return slot().state != Ai_Suggestion_State::Pending; }) &&
               harness::pump_until([] { return ai_debug_running_count() == 0; });
    }
    i64 region = -1;
};

TEST_F(AiMerge, ASuggestionForARealConflictIsShownAndApplied) {
    conflict();
    open_repo();
    Merge_View* v = load();
    EXPECT_TRUE(v->ai_allowed);
    EXPECT_TRUE(ai_merge_offered(*v, region));
    reply(1, "```\nx = 2\nx = 3\n```");
    ai_merge_suggest(app, region);
    // Pending is set within the call itself, before any callback has been run.
    EXPECT_EQ(slot().state, Ai_Suggestion_State::Pending);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(toast_texts().empty());
    ASSERT_EQ(slot().state, Ai_Suggestion_State::Ready);
    EXPECT_EQ(slot().text, "x = 2\nx = 3");
    EXPECT_EQ(slot().line_count, 2);
    std::string p = prompt(1);
    EXPECT_NE(p.find("File: a.txt (" + std::string(to_text(v->lang)) + ")\n\nORIGINAL:\nx = 1\n\nVERSION A (the current branch):\nx = 3\n\n"
                     "VERSION B (the branch being merged):\nx = 2\n"),
              std::string::npos)
        << p;

    // Accepting goes through the document like any resolution.
    doc_resolve_text(v->doc, region, slot().text);
    // The slot is cleared before the output is built, so the check below also shows that the
    // document kept the accepted text for itself.
    _ai_suggestion_clear(slot());
    EXPECT_EQ(slot().state, Ai_Suggestion_State::Idle);
    // Handed to doc_output as its memory, so it is declared first and outlives `out`.
    std::pmr::monotonic_buffer_resource mem;
    Doc_Output out = doc_output(v->doc, &mem);
    EXPECT_TRUE(out.resolved);
    EXPECT_EQ(out.text, "head\nx = 2\nx = 3\ntail\n");
}

TEST_F(AiMerge, ErrorRepliesAreToldAndTheSlotGoesBackToIdle) {
    conflict();
    open_repo();
    load();
    struct Case {
        std::function<void(int)> arrange;
        std::string toast;
    } cases[] = {
        {[&](int n) { fail(n, "429 Too Many Requests\n"); }, "Claude is busy or over its usage limit. Try again later"},
        {[&](int n) { reply(n, "<<<<<<< HEAD\nx = 3\n=======\nx = 2\n>>>>>>> feature"); },
         "Claude did not return a usable resolution"},
        {[&](int n) { reply_raw(n, aitest::claude_result("", false)); }, "Claude could not generate a result"},
    };
    // Counts along with the script's own counter, as each case starts exactly one run. A second
    // run in a case would make later cases read the wrong files.
    int n = 0;
    for (const Case& c : cases) {
        // The files for this run have to exist before the request starts it.
        c.arrange(++n);
        ai_merge_suggest(app, region);
        ASSERT_TRUE(settled());
        EXPECT_EQ(slot().state, Ai_Suggestion_State::Idle);
        EXPECT_EQ(toast_texts(), std::vector<std::string>{c.toast});
    }
}

TEST_F(AiMerge, StoppedOrOutdatedRequestsLeaveNoSuggestion) {
    conflict();
    open_repo();
    Merge_View* v = load();
    reply(0, "x = 2");

    // The chip is Stop while its request runs.
    hold(1);
    ai_merge_suggest(app, region);
    // The prompt's text does not matter here; waiting for it makes sure the tool is really running
    // when it is stopped.
    prompt(1);
    ai_merge_suggest(app, region);
    EXPECT_EQ(slot().state, Ai_Suggestion_State::Idle);
    // hold1 is still in place, so the script cannot finish by itself; the run has to end because
    // it was stopped.
    ASSERT_TRUE(settled());
    EXPECT_EQ(slot().state, Ai_Suggestion_State::Idle);

    // Resolved by hand meanwhile: the answer is dropped silently.
    hold(2);
    ai_merge_suggest(app, region);
    prompt(2);
    // Done while run 2 is held, so the conflict is certain to be resolved before the answer
    // arrives.
    doc_resolve(v->doc, region, Resolution::Ours);
    release(2);
    ASSERT_TRUE(settled());
    EXPECT_EQ(slot().state, Ai_Suggestion_State::Idle);
    EXPECT_TRUE(slot().text.empty());

    // The file loaded again while the tool runs: a new identity, no landing.
    doc_resolve(v->doc, region, Resolution::Unresolved);
    hold(3);
    ai_merge_suggest(app, region);
    prompt(3);
    // Kept as a number because `v` is pointed at the new view below. The higher id is what tells
    // the late answer that its document is gone.
    i64 old_id = v->doc_id;
    v->saved_change = v->doc->change_counter;  // nothing unsaved to ask about
    v = load();
    EXPECT_GT(v->doc_id, old_id);
    release(3);
    ASSERT_TRUE(harness::pump_until([] { return ai_debug_running_count() == 0; }));
    for (const Ai_Suggestion& s : v->suggestions) EXPECT_EQ(s.state, Ai_Suggestion_State::Idle);
    // The toasts are taken here for the first time, so this covers all three steps: stopped,
    // resolved by hand and reloaded.
    EXPECT_TRUE(toast_texts().empty());
}

TEST_F(AiMerge, ConflictsTooLargeOrNotUtf8AreRefused) {
    open_repo();
    choose(Ai_Provider::Device);
    std::string ours_text;
    for (int i = 0; i < 500; ++i) ours_text += "ours line number " + std::to_string(i) + "\n";  // ~11 KB
    std::string custom(3000, 'p');
    // The message depends on what takes up the room. The lines doubled are 20780 bytes with no
    // custom prompt, so only the conflict is blamed; taken once, 10390 bytes, beside a 3000-byte
    // prompt, the toast points to the prompt and skills as well.
    struct Case {
        std::string ours;
        std::string_view prompt;
        std::string toast;
    } cases[] = {
        {ours_text + ours_text, "", "This conflict is too large for Apple Intelligence"},
        {ours_text, custom,
         "This conflict is too large for Apple Intelligence with the prompt and skills in Settings › AI prompts"},
    };
    for (const Case& c : cases) {
        app.ws.data.ai_merge_prompt = c.prompt;
        // The view is put together by hand, so no file or Git merge is needed. The tab's former
        // view is closed before this one takes its place, and TearDown closes the last.
        auto* v = new Merge_View;
        v->path = "big.txt";
        v->doc = doc_create(v->path, "base\n", c.ours, "theirs\n");
        ai_merge_loaded(*v, "base\n", c.ours, "theirs\n");
        merge_close(app);
        app.tab->merge = v;
        region = doc_next_conflict(v->doc, -1);
        ai_merge_suggest(app, region);
        // Checked without waiting, because the refusal happens inside the call and no run is
        // started.
        EXPECT_EQ(slot().state, Ai_Suggestion_State::Idle);
        EXPECT_EQ(toast_texts(), std::vector<std::string>{c.toast});
    }
    app.ws.data.ai_merge_prompt = "";

    // A Latin-1 byte in one version: no suggestions offered for the file.
    Merge_View latin;
    // 0xE9 followed by a line feed is not valid UTF-8. One such version is enough to rule out the
    // file, although the other two are plain ASCII.
    latin.doc = doc_create("l.txt", "a\n", "b\n", "caf\xE9\n");
    ai_merge_loaded(latin, "a\n", "b\n", "caf\xE9\n");
    EXPECT_FALSE(latin.ai_allowed);
    EXPECT_FALSE(ai_merge_offered(latin, 0));
    // This view lives on the stack and was never given to a tab, so its document is freed here by
    // hand.
    doc_destroy(latin.doc);
}

}  // namespace
}  // namespace brenvik
