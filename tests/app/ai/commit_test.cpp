// Commit-message generation: the diff trimmed to fair shares and the request
// to its cap, replies cleaned into a message, and the whole flow on real
// repositories against a scripted `claude`: the commit box's button, asking
// before the user's message is replaced, cancelling, late results, the
// recheck of the staged state and every failure the user is told about.
#include <gtest/gtest.h>

#include <functional>

#include "app/ai/commit.h"
#include "app/ai/debug.h"
#include "app/ai/request.h"
#include "app/dialogs/dialog.h"
#include "app/json.h"
#include "app/toast.h"
#include "app/views/commit_box.h"
#include "fake_tools.h"
#include "ui/text_input.h"

namespace brenvik {
namespace {

using testkit::file_exists;

std::string file_diff(std::string_view name, usize bytes) {
    std::string d = "diff --git a/" + std::string(name) + " b/" + std::string(name) + "\n";
    while (d.size() < bytes) d += "+line of text\n";
    d.resize(bytes);
    d.back() = '\n';
    return d;
}

TEST(AiCommitTrim, FilesShareTheBudgetFairlyAndAreCutAtLineBreaks) {
    std::string a = file_diff("a", 1000), b = file_diff("b", 2000), c = file_diff("c", 100000);
    std::string out = ai_trim_diff(a + b + c, 65536);
    // The two small files whole; the large one gets what they leave.
    ASSERT_TRUE(out.starts_with(a + b));
    std::string_view rest = std::string_view(out).substr(a.size() + b.size());
    std::string_view c_within = std::string_view(c).substr(0, 65536 - 3000);
    std::string expected(c_within.substr(0, c_within.rfind('\n') + 1));
    EXPECT_EQ(rest, expected + "[diff truncated]\n");

    // A file without a line break inside its share is left out, unmarked.
    std::string minified = "diff --git a/m.js b/m.js\n" + std::string(70000, 'x') + "\n";
    minified[24] = 'x';  // no break within the first 65536 bytes
    EXPECT_EQ(ai_trim_diff(minified, 65536), "");
    EXPECT_EQ(ai_trim_diff(a + minified, 65536), a);

    EXPECT_EQ(_ai_diff_chunks("").size(), 0u);
    EXPECT_EQ(_ai_diff_chunks("no header\n").size(), 1u);
    std::string all = a + b + c;
    std::vector<std::string_view> three = _ai_diff_chunks(all);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[1], b);
    // Invalid UTF-8 (here a character broken by the cut) becomes "?".
    EXPECT_EQ(ai_trim_diff("diff --git a/x b/x\n+caf\xC3", 100), "diff --git a/x b/x\n+caf?");
}

TEST(AiCommitTrim, TheRequestShrinksUntilItFitsTheCap) {
    std::string diff = file_diff("a", 40000) + file_diff("b", 40000);
    Ai_Commit_Built fit = ai_commit_request("a | 2 +", diff, "Write it.", 65536, 12288);
    EXPECT_LT(fit.json.size(), 12288u);
    EXPECT_EQ(fit.budget, 65536 * 3 / 4 * 3 / 4 * 3 / 4 * 3 / 4 * 3 / 4 * 3 / 4 * 3 / 4);
    Json j = json_parse(fit.json);
    EXPECT_EQ(std::string(j.begin().key()), "stat");
    EXPECT_EQ(j["instructions"], "Write it.");

    // Instructions alone over the cap: the budget runs down to the floor and
    // the last request goes as it is.
    std::string huge(20000, 'i');
    Ai_Commit_Built over = ai_commit_request("s", diff, huge, 8192, 12288);
    EXPECT_LT(over.budget, kAiBudgetFloor);
    EXPECT_GT(over.json.size(), 12288u);

    EXPECT_EQ(ai_commit_sizes(Ai_Provider::Claude).budget, 65536);
    EXPECT_EQ(ai_commit_sizes(Ai_Provider::Codex).cap, 262144);
    EXPECT_EQ(ai_commit_sizes(Ai_Provider::Device).stat_limit, 2048);
}

TEST(AiCommitClean, RepliesBecomeASummaryAndABody) {
    struct Case {
        std::string_view reply;
        std::string_view message;
    } cases[] = {
        {"```\nAdd the parser.\n\nIt reads the header.\n```", "Add the parser\n\nIt reads the header."},
        {"\r\n```text\nFix crash...\n```  \n", "Fix crash"},
        {"\"Say \"hello\" twice\"", "\"Say \"hello\" twice\""},
        {"`Rename the flag`\n", "Rename the flag"},
        {"' Trim spaces '", "Trim spaces"},
        {"'Quoted.'", "Quoted"},
        {"'Dot outside'.", "'Dot outside'"},
        {"Summary\nbody right after", "Summary\n\nbody right after"},
        {"```\n```", ""},
        {"```", ""},
        {"...\nonly a body", ""},
        {"  \n\n ", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ai_clean_commit(c.reply), c.message) << c.reply;
    EXPECT_EQ(_ai_strip_fence("  ```diff\n+x\n```\t\n"), "+x");
    EXPECT_EQ(_ai_strip_fence("plain ``` text"), "plain ``` text");
}

// Whatever the tool writes, the message holds no control character but line
// feeds and tabs: escapes, bells, carriage returns, NUL, DEL and the C1
// range (U+0080 to U+009F) go; every other character stays as it was.
TEST(AiCommitClean, ControlCharactersNeverReachTheMessage) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string reply;
        std::string message;
    } cases[] = {
        {"Fix \x1b[31mred\x1b[0m\a bell", "Fix red bell"},
        {"Title\r\n\r\nBody line\r\nsecond\r\n", "Title\n\nBody line\nsecond"},
        {"Over\rwritten", "Overwritten"},
        {std::string("nul\0byte and del\x7f", 17), "nulbyte and del"},
        {"c1 \xC2\x9B""31m csi, \xC2\x85next line, \xC2\x80\xC2\x9F", "c1  csi, next line,"},
        {"```\x1b[2K\nSummary.\n\nbody\twith a tab\x08\n```", "Summary\n\nbody\twith a tab"},
        {"\x1b\x07\"Quoted\"", "Quoted"},
        // Text that only looks close to the range stays: U+00A0, U+00FF,
        // accents and a character outside the basic plane.
        {"Keep \xC2\xA0é\xC3\xBF✓ 𝄞", "Keep \xC2\xA0é\xC3\xBF✓ 𝄞"},
        // A line or paragraph separator ends a line as a line feed does; the
        // bidirectional marks go.
        {"Fix the parser\xE2\x80\xA8" "for empty input", "Fix the parser\n\nfor empty input"},
        {"Fix the parser\xE2\x80\xA9\xE2\x80\xA9" "Body\xE2\x80\xA8" "second\xE2\x80\xA9", "Fix the parser\n\nBody\nsecond"},
        {"\xE2\x80\x8F" "Fix\xE2\x80\x8E the \xD8\x9C" "parser", "Fix the parser"},
        // A stray 0x9B is a terminal's one-byte CSI: its sequence goes too.
        {"stray \x9B""1m and \xFF", "stray  and " + R},
        {"\x1b\x07\r\n", ""},
    };
    for (const Case& c : cases) {
        const std::string got = ai_clean_commit(c.reply);
        EXPECT_EQ(got, c.message) << testing::PrintToString(c.reply);
        for (unsigned char b : got) EXPECT_TRUE(b >= 0x20 || b == '\n' || b == '\t') << testing::PrintToString(got);
    }
}

class AiCommit : public aitest::Ai_Use_Fixture {
protected:
    // Staged: a.txt gains a line over the first commit.
    void stage_change() {
        repo.commit_file("a.txt", "one\n", "first");
        repo.write("a.txt", "one\ntwo\n");
        repo.git("add a.txt");
    }
    void frame() {
        script.clock += 1.0 / 60;
        begin_frame(app.ui, 400, 236);
        draw_commit_box(app, *app.tab, Rect{0, 0, 400, 236});
        draw_dialog(app);
        end_frame(app.ui);
        app.temp.release();
    }
    // The Sparkle button at the right end of the box's header.
    void click_generate() {
        frame();
        app.ui.mouse = Point{400 - 10 - 13, 10 + 11};
        app.ui.mouse_down[0] = app.ui.mouse_pressed[0] = true;
        frame();
        app.ui.mouse_down[0] = false;
        app.ui.mouse_released[0] = true;
        frame();
    }
    bool idle(Tab* tab) {
        return harness::pump_until([&] { return !tab->ai_busy && ai_debug_running_count() == 0; });
    }
    std::string message(Tab* tab) {
        std::pmr::monotonic_buffer_resource mem;
        return std::string(commit_message(tab->changes, &mem));
    }
};

TEST_F(AiCommit, TheButtonFillsTheBoxAndAsksBeforeReplacingTheUsersMessage) {
    stage_change();
    Tab* tab = open_repo();
    reply(1, "```\nAdd the second line.\n\nIt was missing.\n```");
    click_generate();
    EXPECT_TRUE(tab->ai_busy);
    ASSERT_TRUE(idle(tab));
    EXPECT_EQ(message(tab), "Add the second line\n\nIt was missing.");
    EXPECT_TRUE(toast_texts().empty());
    std::string p = prompt(1);
    EXPECT_NE(p.find("Files changed:\n a.txt | 1 +\n"), std::string::npos) << p;
    EXPECT_NE(p.find("Staged changes:\ndiff --git a/a.txt b/a.txt\n"), std::string::npos) << p;
    EXPECT_NE(p.find("\n one\n+two\n"), std::string::npos) << p;

    // The tool's own message is replaced without asking.
    reply(2, "Second try");
    click_generate();
    EXPECT_FALSE(dialog_is_open());
    ASSERT_TRUE(idle(tab));
    EXPECT_EQ(message(tab), "Second try");

    // Words of the user's own: asked first, nothing started.
    text_buffer_set(tab->changes.summary, "My own words");
    click_generate();
    EXPECT_EQ(dialog_current().kind, Dialog_Kind::Replace_Message);
    EXPECT_FALSE(tab->ai_busy);
    EXPECT_EQ(runs(), 2);
    // Confirming runs the installed entry point.
    reply(3, "Third");
    dialog_close();
    ASSERT_NE(dialog_hooks.ai_commit_start, nullptr);
    dialog_hooks.ai_commit_start(app);
    ASSERT_TRUE(idle(tab));
    EXPECT_EQ(message(tab), "Third");
}

// The tool's answer travels as JSON (the escapes as \u001b and \u0007) to
// the box, without its escape sequences, and from there into the commit:
// `git log` then prints plain text. A separator in the answer never reaches
// the one-line summary field: the summary ends there, and the marks that
// would reorder it go.
TEST_F(AiCommit, TheAnswerReachesTheBoxAndTheCommitAsPlainText) {
    struct Case {
        std::string answer, summary, message;
    } cases[] = {
        {"Fix \x1b[31mred\x1b[0m\a bell\r\n\r\nWhy:\x1b]0;title\x07 it\xC2\x9B""2J broke\r\n", "Fix red bell",
         "Fix red bell\n\nWhy: it broke"},
        {"Fix the parser\xE2\x80\xA8" "for empty input\xE2\x80\x8F\n\nWhy\xE2\x80\xA9it broke\xD8\x9C", "Fix the parser",
         "Fix the parser\n\nfor empty input\n\nWhy\nit broke"},
    };
    stage_change();
    Tab* tab = open_repo();
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary);
        text_buffer_set(tab->changes.summary, "");
        rope_text_init(tab->changes.description, "");
        reply(++run, c.answer);
        ai_commit_start(app);
        ASSERT_TRUE(idle(tab));
        EXPECT_TRUE(toast_texts().empty());
        EXPECT_EQ(text_buffer_string(tab->changes.summary), c.summary);
        EXPECT_EQ(message(tab), c.message);
        testkit::Temp_Dir tmp;
        testkit::write_file(tmp.join("msg"), message(tab));
        repo.git("commit -q -F " + testkit::shq(tmp.join("msg")));
        EXPECT_EQ(repo.git("log -1 --format=%B"), c.message + "\n\n");
        repo.write("a.txt", "one\ntwo\n" + std::to_string(run) + "\n");
        repo.git("add a.txt");
    }
}

TEST_F(AiCommit, AmendDescribesTheLastCommitAndNothingStagedIsRefused) {
    repo.commit_file("a.txt", "hello\n", "first");
    Tab* tab = open_repo();
    ai_commit_start(app);
    ASSERT_TRUE(idle(tab));
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"Stage some changes first"});
    EXPECT_EQ(runs(), 0);

    // Amending the first commit compares with the empty tree.
    tab->changes.amend = true;
    reply(1, "Add hello");
    ai_commit_start(app);
    ASSERT_TRUE(idle(tab));
    EXPECT_EQ(message(tab), "Add hello");
    EXPECT_NE(prompt(1).find("+hello\n"), std::string::npos);

    // Amending a later commit with nothing new staged: HEAD^ is the base.
    repo.commit_file("b.txt", "bee\n", "second");
    reply(2, "Add bee");
    ai_commit_start(app);
    ASSERT_TRUE(idle(tab));
    std::string p = prompt(2);
    EXPECT_NE(p.find("+bee\n"), std::string::npos);
    EXPECT_EQ(p.find("+hello"), std::string::npos);
}

TEST_F(AiCommit, CancelledAndOvertakenRequestsNeverWrite) {
    stage_change();
    Tab* tab = open_repo();
    hold(1);
    reply(1, "Cancelled one");
    ai_commit_start(app);
    prompt(1);
    ai_cancel(app);
    EXPECT_FALSE(tab->ai_busy);
    release(1);
    ASSERT_TRUE(idle(tab));

    // A request restarted while the first still runs: only the new one lands.
    hold(2);
    reply(2, "Overtaken");
    reply(3, "Latest");
    ai_commit_start(app);
    prompt(2);
    ai_commit_start(app);
    ASSERT_TRUE(idle(tab));
    release(2);
    drain();
    EXPECT_EQ(message(tab), "Latest");
    EXPECT_TRUE(toast_texts().empty());
}

TEST_F(AiCommit, TheRecheckDropsTheMessageWhenStagingOrTheBoxChanged) {
    stage_change();
    Tab* tab = open_repo();
    hold(1);
    ai_commit_start(app);
    prompt(1);
    repo.write("b.txt", "new\n");
    repo.git("add b.txt");
    release(1);
    ASSERT_TRUE(idle(tab));
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"The staged changes changed. Generate the message again"});
    EXPECT_EQ(message(tab), "");

    hold(2);
    ai_commit_start(app);
    prompt(2);
    text_buffer_set(tab->changes.summary, "Typed meanwhile");
    release(2);
    ASSERT_TRUE(idle(tab));
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"The message was edited, so the generated one was dropped"});
    EXPECT_EQ(message(tab), "Typed meanwhile");
}

TEST_F(AiCommit, TooLargeIsRetriedOnceWithHalfTheBudget) {
    stage_change();
    Tab* tab = open_repo();
    const std::string too_large = aitest::claude_result("Prompt is too long: 300000 tokens", true);
    reply_raw(1, too_large);
    reply(2, "Fits now");
    ai_commit_start(app);
    ASSERT_TRUE(idle(tab));
    EXPECT_EQ(message(tab), "Fits now");
    EXPECT_EQ(tab->ai_last_budget, 65536 / 2);
    EXPECT_TRUE(toast_texts().empty());

    // Too large again on the retry: told, not retried a second time.
    reply_raw(3, too_large);
    reply_raw(4, too_large);
    text_buffer_set(tab->changes.summary, "");
    rope_text_init(tab->changes.description, "");
    ai_commit_start(app);
    ASSERT_TRUE(idle(tab));
    EXPECT_EQ(runs(), 4);
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"This is too large for Claude"});
    EXPECT_EQ(message(tab), "");
}

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST_F(AiCommit, FailuresAreTold) {
    stage_change();
    Tab* tab = open_repo();
    struct Case {
        std::function<void(int)> arrange;
        std::string toast;
    } cases[] = {
        {[&](int n) { fail(n, "Error: Not logged in. Please run /login\n"); }, "Run “claude” in a terminal to sign in"},
        {[&](int n) { reply(n, "```\n```"); }, "Claude could not generate a result"},
        {[&](int n) { reply_raw(n, "Internal server error"); }, "Claude could not generate a result: Internal server error"},
        // The tool's bytes are shown as text: escape sequences and controls
        // gone, broken bytes as U+FFFD; megabytes of NUL bytes leave nothing.
        {[&](int n) { reply_raw(n, "bad\x1b[2J\xFF output"); }, "Claude could not generate a result: bad\xEF\xBF\xBD output"},
        {[&](int n) { reply_raw(n, std::string(10 * 1048576, '\0')); }, "Claude could not generate a result"},
        {[&](int n) { reply_raw(n, std::string(10 * 1048576, '\xFF')); },
         "Claude could not generate a result: " + repeat("\xEF\xBF\xBD", 53) + "…"},
    };
    int n = 0;
    for (const Case& c : cases) {
        c.arrange(++n);
        ai_commit_start(app);
        ASSERT_TRUE(idle(tab));
        EXPECT_EQ(toast_texts(), std::vector<std::string>{c.toast});
        EXPECT_EQ(message(tab), "");
    }

    // The tool is gone since it was found.
    std::remove(tools.join("claude").c_str());
    ai_commit_start(app);
    ASSERT_TRUE(idle(tab));
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"Could not start Claude"});

    // git cannot read the index.
    testkit::write_file(repo.join(".git/index"), "garbage");
    ai_commit_start(app);
    ASSERT_TRUE(idle(tab));
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"Could not read the staged changes"});
    EXPECT_EQ(runs(), int(std::size(cases)));
}

}  // namespace
}  // namespace brenvik
