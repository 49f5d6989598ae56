// The commit box and the operation banner: the message rules, committing and
// amending against real git, the box kept when it changed while a commit ran,
// the commit chord inside the text fields, the MERGE_MSG offer, and the
// banner of real merges, cherry-picks, reverts, rebases, a git am and a bisect
// with their Continue, Skip and Abort; a commit held up by its hook, stopped,
// and the write that waited behind it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/ai/types.h"
#include "app/dialogs/dialog.h"
#include "app/keys/keymap.h"
#include <unistd.h>

#include "app/repo/ops.h"
#include "changes_fixture.h"
#include "stuck.h"
#include "core/format.h"
#include "core/utf8.h"
#include "ui/scroll.h"

namespace brenvik::changes_test {
namespace {

using testkit::Git_Repo;

std::string description_of(const Changes_View& v) {
    std::pmr::monotonic_buffer_resource mem;
    return std::string(rope_text_string(v.description, &mem));
}

void set_message(Changes_View& v, std::string_view summary, std::string_view description) {
    text_buffer_set(v.summary, summary);
    rope_text_init(v.description, description);
}

TEST(Commit_Message, JoinSplitAndEmptinessRules) {
    struct Join {
        const char* summary;
        const char* description;
        const char* message;
    } joins[] = {
        {"  Fix the parser  ", "\n\n    indented\n\n\n", "Fix the parser\n\n    indented"},
        {"Only a summary", " \n\t\n", "Only a summary"},
        {"", "body alone", "\n\nbody alone"},
        {"Keep inner blank lines", "one\n\n\ntwo  \n", "Keep inner blank lines\n\none\n\n\ntwo"},
    };
    for (const Join& j : joins) {
        SCOPED_TRACE(j.message);
        Changes_View v;
        set_message(v, j.summary, j.description);
        std::pmr::monotonic_buffer_resource mem;
        EXPECT_EQ(commit_message(v, &mem), j.message);
    }

    struct Split {
        std::string message;
        std::string summary;
        const char* description;
    } splits[] = {
        {"line one\nline two\n\nthird\n", "line one line two", "third"},
        {"Windows\r\nlines\r\n\r\nbody\r\n", "Windows lines", "body"},
        {"\n  \n  Title  \n\n\n\nBody\n\nMore\n", "Title", "Body\n\nMore"},
        {"Summary only", "Summary only", ""},
        {"", "", ""},
        {std::string(300, 'x'), std::string(300, 'x'), ""},
    };
    for (const Split& s : splits) {
        SCOPED_TRACE(s.message);
        Changes_View v;
        rope_text_init(v.description, "old");
        i64 version = v.description.version;
        commit_message_set(v, s.message);
        EXPECT_EQ(text_buffer_string(v.summary), s.summary);
        EXPECT_EQ(description_of(v), s.description);
        EXPECT_EQ(v.description.version, version + 1) << "the editor must see the new text";
    }
    // A summary longer than the field is cut at a character boundary.
    Changes_View wide;
    std::string accents;
    for (int i = 0; i < 300; ++i) accents += "é";
    commit_message_set(wide, accents);
    EXPECT_EQ(text_buffer_string(wide.summary), accents.substr(0, 512));

    struct Empty {
        const char* summary;
        const char* description;
        bool empty;
    } empties[] = {{"", "", true}, {"   ", "", true}, {"", " ", false}, {"x", "", false}};
    for (const Empty& e : empties) {
        Changes_View v;
        set_message(v, e.summary, e.description);
        EXPECT_EQ(commit_message_empty(v), e.empty) << "\"" << e.summary << "\" / \"" << e.description << "\"";
    }
    Changes_View fresh;
    EXPECT_TRUE(commit_message_empty(fresh));

    EXPECT_EQ(summary_length("  héllo wörld  "), 11);
    EXPECT_EQ(summary_length("\xff\xfe"), 2) << "stray bytes count one each";
    EXPECT_EQ(summary_length("   "), 0);
}

class Commit_Box : public Changes_Fixture {
protected:
    // The text fields of the box at 1200 by 800 (the box is the bottom 236
    // pixels of the left pane, its content inset by 10).
    static constexpr f32 kDescriptionY = 700;

    // Texts drawn in the box's header row (its title and the counter).
    int header_texts() const {
        const Paint_List& list = app.ui.main_list;
        int n = 0;
        for (i32 i = 0; i < list.commands.count; ++i) {
            const Command& c = list.commands[i];
            bool text = c.kind == Command_Kind::Text || c.kind == Command_Kind::Text_Box;
            n += text && c.origin.y >= kHeight - 236 + 10 && c.origin.y < kHeight - 236 + 32 && c.origin.x < 360;
        }
        return n;
    }

    Tab* staged_change(Git_Repo& repo) {
        repo.commit_file("a.txt", "1\n", "Head subject\n\nHead body");
        repo.write("a.txt", "2\n");
        repo.git("add a.txt");
        return open(repo);
    }
};

TEST_F(Commit_Box, SummaryCounterTurnsToTheWarningColourAbove72) {
    Git_Repo repo;
    repo.commit_file("a.txt", "1\n", "a");
    Tab* tab = open(repo);
    struct Case {
        std::string summary;
        const char* shown;  // null: no counter
        bool warning;
    } cases[] = {
        {std::string(72, 'x'), "72", false},
        {std::string(73, 'x'), "73", true},
        {"  " + std::string(71, 'x') + "é  ", "72", false},
        {"    ", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary);
        text_buffer_set(tab->changes.summary, c.summary);
        frame();
        if (!c.shown) {
            EXPECT_EQ(header_texts(), 1) << "only the title";
            continue;
        }
        const Command* counter = text_command(c.shown);
        ASSERT_NE(counter, nullptr);
        Color want = c.warning ? app.theme.warning : app.theme.text_muted;
        EXPECT_EQ(counter->colour.r, want.r);
        EXPECT_EQ(counter->colour.g, want.g);
    }
}

TEST_F(Commit_Box, CommitsTheStagedChangeAndEmptiesTheBox) {
    Git_Repo repo;
    Tab* tab = staged_change(repo);
    Changes_View& v = tab->changes;
    set_message(v, "  New subject ", "\n\nNew body\n");
    frame();
    click_text("Commit");
    settle();
    EXPECT_EQ(repo.git("log -1 --format=%B"), "New subject\n\nNew body\n\n");
    EXPECT_EQ(repo.git("diff --cached --name-only"), "");
    EXPECT_TRUE(commit_message_empty(v));
    EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Committed"}));
}

// A commit that ends while another tab is shown says which repository it
// was made in: the toast shows over whatever tab is in front.
TEST_F(Commit_Box, ACommitThatEndsBehindAnotherTabNamesItsRepository) {
    Git_Repo repo, elsewhere;
    Tab* tab = staged_change(repo);
    tab->name = "behind";
    set_message(tab->changes, "Made behind", "");
    frame();
    click_text("Commit");
    ASSERT_EQ(pending_writes(), 1);
    elsewhere.commit_file("b.txt", "1\n", "b");
    Tab* front = open(elsewhere);
    settle();
    // settle waits for the tab in front; the commit behind it may still run.
    ASSERT_TRUE(harness::pump_until([&] { return pending_writes() == 0; }));
    ASSERT_EQ(app.tab, front);
    EXPECT_EQ(repo.git("log -1 --format=%s"), "Made behind\n");
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"behind: Committed"});
}

TEST_F(Commit_Box, TextTypedWhileTheCommitRunsIsKept) {
    Git_Repo repo;
    Tab* tab = staged_change(repo);
    Changes_View& v = tab->changes;
    set_message(v, "Committed text", "");
    v.amend = false;
    frame();
    click_text("Commit");
    ASSERT_EQ(pending_writes(), 1);
    set_message(v, "The next message", "typed meanwhile");
    settle();
    EXPECT_EQ(repo.git("log -1 --format=%s"), "Committed text\n");
    EXPECT_EQ(text_buffer_string(v.summary), "The next message");
    EXPECT_EQ(description_of(v), "typed meanwhile");
}

// A pre-commit hook that never returns: the box says the commit runs and
// offers Stop, a write made meanwhile says what it waits for, and Stop ends
// git and its hook as Stop ends a transfer (TERM first: no index.lock stays
// behind). The write that waited runs next.
TEST_F(Commit_Box, AHangingHookCanBeStoppedAndWritesBehindItSaySo) {
    Git_Repo repo;
    Tab* tab = staged_change(repo);
    const std::string head = repo.head();
    const std::string marker = repo.join(".git/hook-runs"), release = repo.join(".git/hook-done");
    // Only Stop ends the hook; the file lets it go should the test end first.
    struct Release_At_End {
        std::string path;
        ~Release_At_End() { testkit::write_file(path, ""); }
    } done{release};
    testkit::write_file(repo.join(".git/hooks/pre-commit"), "#!/bin/sh\ntouch " + testkit::shq(marker) +
                                                                "\nwhile [ ! -f " + testkit::shq(release) +
                                                                " ]; do sleep 0.05; done\nexit 1\n");
    testkit::sh_ok("chmod +x .git/hooks/pre-commit", repo.path());
    ops_set_wait_notice_ms(0);
    set_message(tab->changes, "Held by its hook", "");
    frame();
    click_text("Commit");
    ASSERT_TRUE(harness::pump_until([&] { return testkit::file_exists(marker); }));
    frame();
    EXPECT_TRUE(shows("Committing…"));
    ASSERT_TRUE(shows("Stop"));
    (void)toast_texts();

    run_op(Op{.expect = expect_nothing(), .kind = Op_Kind::Create_Branch, .target = "later", .success = "Created"});
    EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Create branch waits for Commit to finish"}));
    // A pull first reads its settings as a write of its own: named as the
    // pull the user asked for.
    run_op(Op{.expect = expect_nothing(), .kind = Op_Kind::Pull_Config, .target = "main"});
    EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Pull waits for Commit to finish"}));
    EXPECT_EQ(repo.git_try("rev-parse --verify -q refs/heads/later").out, "") << "not yet";

    click_text("Stop");
    settle();
    EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Commit stopped", "Created"}));
    EXPECT_FALSE(testkit::file_exists(repo.join(".git/index.lock")));
    EXPECT_EQ(repo.head(), head);
    EXPECT_EQ(repo.git("rev-parse refs/heads/later"), head + "\n");
    EXPECT_EQ(text_buffer_string(tab->changes.summary), "Held by its hook") << "the message stays for another try";
    frame();
    EXPECT_TRUE(shows("Commit"));
    EXPECT_FALSE(shows("Stop"));
    ops_set_wait_notice_ms(-1);
}

// Stop ends everything the commit's hook started, however it hid from a
// signal to git's process group (it ignores SIGTERM, runs under `timeout`,
// or in a session of its own), before "Commit stopped" is said: nothing of
// it can later stage or write a file behind the user's back. The hook waits
// on a FIFO that only the test could open for writing.
TEST_F(Commit_Box, StopEndsAllTheHookStartedBeforeItSaysStopped) {
    struct Case {
        const char* what;
        const char* hook;  // the hook's first line; it then runs the slow step
        const char* run;   // how it runs the slow step
    };
    const Case cases[] = {
        {"a hook that ignores SIGTERM", "trap '' TERM", ""},
        {"a hook under timeout, in a group of its own", "", "exec timeout 600 "},
        {"a hook in a session of its own", "", "exec setsid "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Git_Repo repo;
        Tab* tab = staged_change(repo);
        const std::string head = repo.head();
        // Never opened while the test looks: only the hook would read it.
        testkit::Fifo_Gate gate(repo.join(".git/hook-fifo"));
        const std::string pid_file = repo.join(".git/hook-pid");
        const std::string step = repo.join(".git/slow-step");
        testkit::write_file(step, "#!/bin/sh\necho $$ > " + testkit::shq(pid_file) + ".new\nmv " +
                                      testkit::shq(pid_file) + ".new " + testkit::shq(pid_file) + "\nread x < " +
                                      testkit::shq(gate.path()) + "\necho late > late.txt\ngit add late.txt\n");
        testkit::write_file(repo.join(".git/hooks/pre-commit"),
                            std::string("#!/bin/sh\n") + c.hook + "\n" + c.run + testkit::shq(step) + "\n");
        testkit::sh_ok("chmod +x .git/hooks/pre-commit .git/slow-step", repo.path());
        set_message(tab->changes, "Held by its hook", "");
        frame();
        click_text("Commit");
        ASSERT_TRUE(harness::pump_until([&] { return testkit::file_exists(pid_file); }));
        const int hook = std::stoi(testkit::read_file(pid_file));
        frame();
        (void)toast_texts();
        click_text("Stop");
        settle();
        EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Commit stopped"}));
        EXPECT_FALSE(testkit::pid_alive(hook)) << "the hook outlived the stop";
        EXPECT_FALSE(testkit::fifo_has_reader(gate.path())) << "something of the hook still waits";
        EXPECT_FALSE(testkit::file_exists(repo.join(".git/index.lock")));
        EXPECT_EQ(repo.head(), head);
        if (testkit::pid_alive(hook)) ::kill(hook, SIGKILL);
        EXPECT_EQ(repo.git("diff --cached --name-only"), "a.txt\n") << "nothing staged behind the user's back";
    }
}

// A commit whose hook never returns holds back no other repository: the
// other tab stages and commits at once, without a word about waiting.
// Closing the first tab ends its hook, and its commit is not reported.
TEST_F(Commit_Box, AHangingHookHoldsBackNoOtherRepositorysWrites) {
    testkit::Reaper reaper;
    const std::vector<pid_t> before = testkit::live_descendants(::getpid());
    Git_Repo held_repo, free_repo;
    Tab* held = staged_change(held_repo);
    const std::string head = held_repo.head();
    testkit::Fifo_Gate gate(held_repo.join(".git/hook-gate"));
    const std::string marker = held_repo.join(".git/hook-ran");
    testkit::write_file(held_repo.join(".git/hooks/pre-commit"), testkit::waiting_hook(marker, gate));
    testkit::sh_ok("chmod +x .git/hooks/pre-commit", held_repo.path());
    ops_set_wait_notice_ms(0);
    set_message(held->changes, "Held by its hook", "");
    frame();
    click_text("Commit");
    ASSERT_TRUE(harness::pump_until([&] { return testkit::file_exists(marker); }));

    free_repo.commit_file("b.txt", "1\n", "b");
    free_repo.write("b.txt", "2\n");
    Tab* other = open(free_repo);
    (void)toast_texts();
    const std::string_view paths[] = {"b.txt"};
    run_op(Op{.expect = expect_nothing(), .kind = Op_Kind::Stage, .paths = paths});
    settle();
    EXPECT_EQ(toast_texts(), std::vector<std::string>{});
    EXPECT_EQ(free_repo.git("diff --cached --name-only"), "b.txt\n");
    set_message(other->changes, "Not held", "");
    frame();
    EXPECT_TRUE(commit_ready(app));
    click_text("Commit");
    settle();
    EXPECT_EQ(free_repo.git("log -1 --format=%s"), "Not held\n");
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"Committed"});
    EXPECT_FALSE(testkit::new_descendants(before).empty()) << "the first commit still waits on its hook";

    close_tab(held);
    EXPECT_TRUE(harness::pump_until([&] { return testkit::new_descendants(before).empty(); }))
        << testkit::listed(testkit::new_descendants(before));
    ASSERT_TRUE(harness::pump_until([] { return pending_writes() == 0; }));
    EXPECT_EQ(held_repo.head(), head);
    EXPECT_EQ(toast_texts(), std::vector<std::string>{});
    ops_set_wait_notice_ms(-1);
}

TEST_F(Commit_Box, AmendLoadsTheLastMessageOnlyIntoAnEmptyBox) {
    Git_Repo repo;
    Tab* tab = staged_change(repo);
    Changes_View& v = tab->changes;
    std::string count = repo.git("rev-list --count HEAD");
    frame();
    click_text("Amend");
    ASSERT_TRUE(v.amend);
    ASSERT_TRUE(harness::pump_until([&] { return !commit_message_empty(v); }));
    EXPECT_EQ(text_buffer_string(v.summary), "Head subject");
    EXPECT_EQ(description_of(v), "Head body");

    // With a summary typed first, ticking Amend loads nothing: no job is
    // even asked for, so the failure planted for one is still there.
    click_text("Amend");
    set_message(v, "Typed first", "");
    frame();
    jobs_fail_next_new(1);
    click_text("Amend");
    ASSERT_TRUE(v.amend);
    Job* probe = job_new(nullptr, 0, [](Job*) {}, nullptr);
    EXPECT_EQ(probe, nullptr);
    if (probe) job_push(Job_Queue_Kind::Read, probe);
    EXPECT_EQ(text_buffer_string(v.summary), "Typed first");

    frame();
    click_text("Amend commit");
    settle();
    EXPECT_EQ(repo.git("rev-list --count HEAD"), count);
    EXPECT_EQ(repo.git("log -1 --format=%s"), "Typed first\n");
    EXPECT_EQ(repo.git("show HEAD:a.txt"), "2\n");
    EXPECT_FALSE(v.amend);
}

// A message loaded for Amend goes back to git as it was while the user
// leaves it: a first paragraph of two lines stays two lines, an indented
// subject keeps its indentation, and a subject longer than the field holds
// is committed whole, the box saying that it shows only its start. A summary
// the user changes is the user's; while the user changes only the
// description, the subject goes as it was, whole.
TEST_F(Commit_Box, AmendKeepsAMessageTheUserLeftAsItWas) {
    const std::string long_subject = "Subject " + std::string(600, 'x');
    struct Case {
        const char* what;
        std::string message;  // as git holds it, without its final line feed
        bool cut;             // the summary field cannot hold the subject
    } cases[] = {
        {"a first paragraph of two lines", "line one\nline two\n\nbody", false},
        {"an indented subject", "  indented subject\n\n    body kept indented", false},
        {"a subject longer than the field", long_subject + "\n\nbody", true},
        {"a subject of two lines, longer than the field", long_subject + "\nand more\n\nbody", true},
    };
    const std::string notice =
        "The summary is longer than the box shows: it is committed whole unless you change it";
    enum class Edit { None, Description, Summary };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const usize paragraph_end = c.message.find("\n\n");
        for (Edit edit : {Edit::None, Edit::Description, Edit::Summary}) {
            SCOPED_TRACE(int(edit));
            Git_Repo repo;
            repo.commit_file("a.txt", "1\n", "first");
            repo.write("a.txt", "2\n");
            repo.git("add a.txt");
            repo.git("commit -q -F - <<'EOF'\n" + c.message + "\nEOF");
            ASSERT_EQ(repo.git("log -1 --format=%B"), c.message + "\n\n");
            repo.write("a.txt", "3\n");
            repo.git("add a.txt");
            Tab* tab = open(repo);
            Changes_View& v = tab->changes;
            frame();
            click_text("Amend");
            ASSERT_TRUE(harness::pump_until([&] { return !commit_message_empty(v); }));
            EXPECT_EQ(toast_texts(), c.cut ? std::vector<std::string>{notice} : std::vector<std::string>{});
            if (c.cut) {
                std::string joined = c.message.substr(0, paragraph_end);
                std::replace(joined.begin(), joined.end(), '\n', ' ');
                frame();
                EXPECT_TRUE(shows(std::to_string(summary_length(joined)))) << "the whole subject's length";
            }
            // A summary the user changed is the user's: it goes as the field
            // holds it.
            std::string want = c.message;
            if (edit == Edit::Description) {
                rope_text_init(v.description, "a new body");
                want = c.message.substr(0, paragraph_end) + "\n\na new body";
            } else if (edit == Edit::Summary) {
                text_buffer_set(v.summary, "Reworded");
                want = "Reworded" + c.message.substr(paragraph_end);
            }
            frame();
            click_text("Amend commit");
            settle();
            EXPECT_EQ(repo.git("log -1 --format=%B"), want + "\n\n");
            EXPECT_EQ(toast_texts(), std::vector<std::string>{"Committed"});
            EXPECT_EQ(repo.git("show HEAD:a.txt"), "3\n");
            EXPECT_TRUE(commit_message_empty(v)) << "the box empties after the commit";
            close_tab(tab);
        }
    }
}

// The commit object from its committer line on: the encoding git labels it
// with, if any, and the message's bytes.
std::string after_committer(const Git_Repo& r, const std::string& rev = "HEAD") {
    const std::string raw = r.git("cat-file commit " + rev);
    const size_t at = raw.find("\ncommitter ");
    return raw.substr(raw.find('\n', at + 1));
}

// `text` (UTF-8) written in `encoding` by the shell's iconv, into `rel`.
void write_in(const Git_Repo& r, std::string_view rel, const std::string& text, const std::string& encoding) {
    r.write(".git/typed-utf8", text);
    testkit::sh_ok("iconv -f UTF-8 -t " + encoding + " .git/typed-utf8 > " + testkit::shq(rel), r.path());
}

// Encodings git users set for their repositories, and texts that each can
// hold, as the user types them into the box (summary, description).
struct Typed_Case {
    const char* encoding;
    const char* summary;
    const char* description;
};
const Typed_Case kTypedCases[] = {
    {"ISO-8859-1", "na\xc3\xafve caf\xc3\xa9", ""},
    {"ISO-8859-1", "Gr\xc3\xb6\xc3\x9f" "e \xc3\xa4ndern", "Zeile zwei \xc2\xab" "ok\xc2\xbb\n\n  einger\xc3\xbc" "ckt\n# kein Kommentar"},
    {"EUC-JP", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe8\xaa\xac\xe6\x98\x8e", "\xe6\x9c\xac\xe6\x96\x87 \xef\xbd\xb1 half-width kana"},
    {"Shift_JIS", "\xe8\xa1\xa8\xe7\xa4\xba\xe3\x82\x92\xe7\x9b\xb4\xe3\x81\x99", "\xe3\x82\xbd\xe3\x83\xbc\xe3\x82\xb9 (a trail byte of 0x5c)\n\n\xe4\xba\x88\xe7\xb4\x84"},
    {"UTF-8", "\xe6\x97\xa5\xe6\x9c\xac na\xc3\xafve \xf0\x9f\x99\x82", "body"},
};

// In a repository whose commits are written in another encoding
// (i18n.commitEncoding), the box shows the last commit's message as text,
// and Amend with it left as it was commits the same bytes, labelled the same
// way, as the shell's "commit --amend --no-edit": also when the last commit
// was written in UTF-8 before the setting.
TEST_F(Commit_Box, AmendKeepsTheBytesOfAMessageInTheCommitEncoding) {
    const std::string latin1 = "Caf\xe9 au lait\n\nLe caf\xe9 est pr\xeat\n";
    const std::string utf8 = "Caf\xc3\xa9 au lait\n\nLe caf\xc3\xa9 est pr\xc3\xaat\n";
    struct Case {
        const char* what;
        const std::string* message;  // the bytes of the last commit's message
        const char* written_as;      // its encoding then
    } cases[] = {
        {"written in ISO-8859-1", &latin1, "ISO-8859-1"},
        {"written in UTF-8 before the setting", &utf8, "UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Git_Repo repo;
        repo.commit_file("a.txt", "1\n", "first");
        repo.write("a.txt", "2\n");
        repo.git("add a.txt");
        repo.write(".git/head-message", *c.message);
        repo.git(format("-c i18n.commitEncoding=%s commit -q -F .git/head-message", c.written_as));
        repo.git("config i18n.commitEncoding ISO-8859-1");
        const std::string head = repo.head();
        repo.write("a.txt", "3\n");
        repo.git("add a.txt");
        repo.git("commit -q --amend --no-edit");
        const std::string shell = after_committer(repo);
        repo.git("reset -q --soft " + head);

        Tab* tab = open(repo);
        Changes_View& v = tab->changes;
        frame();
        click_text("Amend");
        ASSERT_TRUE(harness::pump_until([&] { return !commit_message_empty(v); }));
        EXPECT_EQ(text_buffer_string(v.summary), "Caf\xc3\xa9 au lait");
        EXPECT_EQ(description_of(v), "Le caf\xc3\xa9 est pr\xc3\xaat");
        frame();
        click_text("Amend commit");
        settle();
        EXPECT_EQ(toast_texts(), std::vector<std::string>{"Committed"});
        EXPECT_EQ(after_committer(repo), shell);
        EXPECT_EQ(repo.git("log -1 --encoding=UTF-8 --format=%s"), "Caf\xc3\xa9 au lait\n");
        EXPECT_EQ(repo.git("show HEAD:a.txt"), "3\n");
        close_tab(tab);
    }
}

// A message typed in the box is committed in the repository's commit
// encoding, as the shell commits the same text written in that encoding
// ("git commit -F"): the same bytes, labelled the same way, so git's own
// log reads the text the user typed. UTF-8 itself changes nothing.
TEST_F(Commit_Box, TypedMessagesAreCommittedInTheRepositorysEncoding) {
    for (const Typed_Case& c : kTypedCases) {
        SCOPED_TRACE(format("%s %q", c.encoding, c.summary));
        Git_Repo repo;
        repo.commit_file("a.txt", "1\n", "first");
        repo.git(format("config i18n.commitEncoding %s", c.encoding));
        const std::string base = repo.head();
        const std::string text = *c.description ? format("%s\n\n%s", c.summary, c.description) : c.summary;
        repo.write("a.txt", "2\n");
        repo.git("add a.txt");
        write_in(repo, ".git/typed", text, c.encoding);
        repo.git("commit -q -F .git/typed");
        const std::string shell = after_committer(repo);
        repo.git("reset -q --soft " + base);

        Tab* tab = open(repo);
        set_message(tab->changes, c.summary, c.description);
        frame();
        click_text("Commit");
        settle();
        EXPECT_EQ(toast_texts(), std::vector<std::string>{"Committed"});
        EXPECT_EQ(after_committer(repo), shell);
        EXPECT_EQ(repo.git("log -1 --encoding=UTF-8 --format=%B"), text + "\n\n");
        EXPECT_TRUE(commit_message_empty(tab->changes));

        // An Amend with the message changed is typed text too.
        repo.write("a.txt", "3\n");
        repo.git("add a.txt");
        const std::string amended = text + "\n\nAmended: " + c.summary;
        write_in(repo, ".git/typed", amended, c.encoding);
        repo.git("commit -q --amend -F .git/typed");
        const std::string shell_amend = after_committer(repo);
        repo.git("reset -q --soft HEAD@{1}");
        refresh();
        frame();
        click_text("Amend");
        ASSERT_TRUE(harness::pump_until([&] { return !commit_message_empty(tab->changes); }));
        rope_text_init(tab->changes.description, amended.substr(std::string_view(c.summary).size() + 2));
        frame();
        click_text("Amend commit");
        settle();
        EXPECT_EQ(toast_texts(), std::vector<std::string>{"Committed"});
        EXPECT_EQ(after_committer(repo), shell_amend);
        EXPECT_EQ(repo.git("rev-parse HEAD~1"), base + "\n");
        close_tab(tab);
    }
}

// A character the repository's encoding has none for is not committed
// under another form: the commit is refused, saying which, and the box and
// the staged change stay as they were.
TEST_F(Commit_Box, AMessageTheCommitEncodingCannotHoldIsNotCommitted) {
    Git_Repo repo;
    Tab* tab = staged_change(repo);
    repo.git("config i18n.commitEncoding ISO-8859-1");
    const std::string head = repo.head();
    set_message(tab->changes, "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "");
    frame();
    click_text("Commit");
    settle();
    const std::vector<std::string> said = toast_texts();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("\"\xe6\x97\xa5\" cannot be written in ISO-8859-1"), std::string::npos) << said[0];
    EXPECT_EQ(repo.head(), head);
    EXPECT_EQ(repo.git("diff --cached --name-only"), "a.txt\n");
    EXPECT_EQ(text_buffer_string(tab->changes.summary), "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac");
}

TEST_F(Commit_Box, TheCommitChordWorksInsideTheTextFields) {
    Git_Repo repo;
    repo.commit_file("a.txt", "1\n", "a");
    repo.write("a.txt", "2\n");  // changed but not staged
    Tab* tab = open(repo);
    Changes_View& v = tab->changes;
    frame();
    click(kRowX, kDescriptionY);
    ASSERT_NE(app.ui.focus, 0u) << "the description editor holds the focus";
    u64 description_focus = app.ui.focus;

    key(Key::Enter, kModCtrl);
    EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Write a summary first"}));
    EXPECT_NE(app.ui.focus, description_focus) << "the summary field takes the focus";

    text_buffer_set(v.summary, "Subject");
    key(Key::Enter, kModCtrl);
    EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Nothing staged to commit"}));
    EXPECT_EQ(pending_writes(), 0);

    repo.git("add a.txt");
    refresh();
    key(Key::Enter, kModCtrl);
    settle();
    EXPECT_EQ(repo.git("log -1 --format=%s"), "Subject\n");
    EXPECT_EQ(rope_length(v.description.root), 0) << "the chord typed no line break";
}

TEST_F(Commit_Box, TheGenerateButtonSaysWhatStandsInTheWay) {
    Git_Repo repo;
    repo.commit_file("a.txt", "1\n", "a");
    repo.write("a.txt", "2\n");
    Tab* tab = open(repo);
    Changes_View& v = tab->changes;
    ai_state().available = true;
    // The Sparkle button closes the header row of the box on the right.
    const f32 x = 10 + 340 - 13, y = kHeight - 236 + 10 + 11;

    frame();
    click(x, y);
    EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Stage some changes first"}));
    repo.git("add a.txt");
    refresh();
    set_message(v, "Words of my own", "");
    frame();
    click(x, y);
    EXPECT_EQ(dialog_current().kind, Dialog_Kind::Replace_Message) << "asks before replacing the message";
    dialog_close();

    // A running request: the button stops it, and so does switching Amend.
    for (const char* how : {"button", "Amend"}) {
        tab->ai_busy = true;
        frame();
        if (std::string(how) == "button") click(x, y);
        else click_text("Amend");
        EXPECT_FALSE(tab->ai_busy) << how;
    }
    ai_state().available = false;
}

TEST_F(Commit_Box, MergeMessageIsOfferedOncePerOperation) {
    Git_Repo repo;
    repo.diverge("a.txt", "feature");
    EXPECT_NE(repo.git_try("merge feature").code, 0);
    Tab* tab = open(repo);
    Changes_View& v = tab->changes;
    EXPECT_EQ(text_buffer_string(v.summary), "Merge branch 'feature'");

    // Emptied by hand during the same merge: not offered again.
    set_message(v, "", "");
    refresh();
    EXPECT_TRUE(commit_message_empty(v));

    // A new operation offers it again.
    repo.git("merge --abort");
    refresh();
    EXPECT_NE(repo.git_try("merge feature").code, 0);
    refresh();
    EXPECT_EQ(text_buffer_string(v.summary), "Merge branch 'feature'");

    // Text of the user's own is never replaced.
    repo.git("merge --abort");
    refresh();
    set_message(v, "Mine", "");
    EXPECT_NE(repo.git_try("merge feature").code, 0);
    refresh();
    EXPECT_EQ(text_buffer_string(v.summary), "Mine");
}

// ---- the operation banner ---------------------------------------------------------------

// main and topic both change a.txt after "base"; topic has four commits:
// "topic change" (the conflicting one), "add b", "add c", "add d".
void diverged(Git_Repo& repo) {
    repo.commit_file("a.txt", "base\n", "base");
    repo.git("switch -q -c topic");
    repo.commit_file("x.txt", "x\n", "add x");
    repo.commit_file("a.txt", "topic\n", "topic change");
    repo.commit_file("b.txt", "b\n", "add b");
    repo.commit_file("c.txt", "c\n", "add c");
    repo.git("switch -q main");
    repo.commit_file("a.txt", "main\n", "main change");
}

// A merge of "topic" into main stopped with a conflict in each of
// `conflicted`; `topic_only` are new on topic and merge cleanly (staged).
void conflicted_merge(Git_Repo& repo, std::initializer_list<std::string_view> conflicted,
                      std::initializer_list<std::string_view> topic_only = {}) {
    for (std::string_view f : conflicted) repo.write(f, "base\n");
    repo.commit("base");
    repo.git("switch -q -c topic");
    for (std::string_view f : conflicted) repo.write(f, "topic\n");
    for (std::string_view f : topic_only) repo.write(f, std::string(f.substr(0, 1)) + "\n");
    repo.commit("topic");
    repo.git("switch -q main");
    for (std::string_view f : conflicted) repo.write(f, "main\n");
    repo.commit("main");
    EXPECT_NE(repo.git_try("merge topic").code, 0);
}

std::string short_id(const Git_Repo& repo, const std::string& rev) {
    return repo.git("rev-parse --short=7 " + rev).substr(0, 7);
}

// The operations, each stopped on the conflict in a.txt.
void start_merge(Git_Repo& r) { r.git_try("merge topic"); }
void start_cherry_picks(Git_Repo& r) { r.git_try("cherry-pick topic~2 topic~1 topic"); }
void start_cherry_pick(Git_Repo& r) { r.git_try("cherry-pick topic~2"); }
void start_revert(Git_Repo& r) {
    r.commit_file("a.txt", "main again\n", "main again");
    r.git_try("revert HEAD~1");
}
void start_rebase(Git_Repo& r) {
    r.git("switch -q topic");
    r.git_try("rebase main");
}
void start_rebase_with_exec(Git_Repo& r) {
    r.git("switch -q topic");
    r.git_try("-c sequence.editor=true rebase -i --exec true main");
}
void start_bisect(Git_Repo& r) { r.git("bisect start"); }
// git am of topic's last three commits as patches, from "topic change" on.
void start_am(Git_Repo& r) {
    r.git("format-patch -q -o .git/patches topic~3..topic");
    r.git_try("am -3 .git/patches/*.patch");
}

std::string applying_topic_change(Git_Repo& r) { return "Applying " + short_id(r, "topic~2") + "  topic change"; }

class Banner : public Changes_Fixture {
protected:
    // Resolves the conflict in a.txt, stages it and presses Continue.
    void continue_resolved(Git_Repo& repo) {
        repo.write("a.txt", "resolved\n");
        repo.git("add a.txt");
        refresh();
        frame();
        click_text("Continue");
        settle();
    }
    // A merge with two conflicts, two unstaged and two staged files, shown.
    void open_merge_with_every_section(Git_Repo& repo) {
        conflicted_merge(repo, {"a.txt", "d.txt"}, {"b.txt", "c.txt"});
        repo.write("u1.txt", "new\n");
        repo.write("u2.txt", "new\n");
        open(repo);
    }
    // Where `text` is drawn whole in the main list (not cut by its clip),
    // above `bottom`; -1 when it is not.
    f32 whole_at(std::string_view text, f32 bottom = 1e9f) {
        for (const harness::Shown_Text& t : harness::visible_texts(app.ui.main_list))
            if (t.text == text && t.visible.h == t.ink.h && t.visible.w == t.ink.w && t.ink.y + t.ink.h <= bottom)
                return t.ink.y;
        return -1;
    }
};

// Changes git set aside and will not put back, as git leaves them when an
// operation ends early: a merge's MERGE_AUTOSTASH with no merge in
// progress, or a rebase's autostash in a rebase folder git cannot go on
// with. The view says where they are and its button puts them back.
TEST_F(Banner, SetAsideChangesAreNamedAndPutBack) {
    for (const char* where : {"MERGE_AUTOSTASH", "rebase-merge/autostash"}) {
        SCOPED_TRACE(where);
        Git_Repo repo;
        repo.commit_file("a.txt", "one\n", "one");
        repo.write("a.txt", "my edit\n");
        const std::string id = repo.git("stash create");
        repo.git("checkout -q -- a.txt");
        if (std::string_view(where).starts_with("rebase")) testkit::sh_ok("mkdir .git/rebase-merge", repo.path());
        testkit::write_file(repo.join(std::string(".git/") + where), id);
        open(repo);
        EXPECT_EQ(toast_texts(), (std::vector<std::string>{std::string("Your local changes were set aside in ") + where +
                                                           " and not put back: apply them in Local Changes"}));
        frame();
        EXPECT_TRUE(shows("Local changes set aside"));
        EXPECT_TRUE(shows(std::string("git keeps them in ") + where + ", not put back"));
        click_text("Apply them");
        settle();
        EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Applied the set-aside changes"}));
        EXPECT_EQ(repo.read("a.txt"), "my edit\n");
        EXPECT_FALSE(testkit::file_exists(repo.join(std::string(".git/") + where)));
        EXPECT_EQ(repo.git("stash list"), "");
        frame();
        EXPECT_FALSE(shows("Local changes set aside"));
    }
}

TEST_F(Banner, TitlesAndTextsOfRepositoryStates) {
    struct Case {
        const char* what;
        void (*enter)(Git_Repo&);
        const char* title;
        std::function<std::string(Git_Repo&)> detail;
        const char* step_short;
        bool has_continue;
    } cases[] = {
        {"merge", start_merge, "Merge in progress", [](Git_Repo&) { return std::string("Merge branch 'topic'"); }, "",
         true},
        {"cherry-pick of three", start_cherry_picks, "Cherry-pick in progress · 2 more", applying_topic_change, "",
         true},
        {"revert", start_revert, "Revert in progress",
         [](Git_Repo& r) { return "Reverting " + short_id(r, "HEAD~1") + "  main change"; }, "", true},
        {"rebase", start_rebase, "Rebase · commit 2 of 4", applying_topic_change, "Commit 2/4", true},
        {"rebase with exec lines", start_rebase_with_exec, "Rebase · step 3 of 8", applying_topic_change,
         "Step 3/8", true},
        {"bisect", start_bisect, "Bisect in progress", [](Git_Repo&) { return std::string(); }, "", false},
        {"git am", start_am, "git am · patch 1 of 3", [](Git_Repo&) { return std::string("Applying: topic change"); },
         "Patch 1/3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Git_Repo repo;
        diverged(repo);
        c.enter(repo);
        Tab* tab = open(repo);
        const Status_Snapshot& s = *tab->snapshot;
        EXPECT_EQ(op_banner_title(s), c.title);
        EXPECT_EQ(op_in_progress_text(s), c.detail(repo));
        EXPECT_EQ(op_step_text(s, true), c.step_short);
        frame();
        EXPECT_TRUE(shows(c.title));
        EXPECT_EQ(shows("Continue"), c.has_continue);
        EXPECT_TRUE(shows("Abort"));
        // Abort asks first, then ends the operation with its own command.
        click_text("Abort");
        EXPECT_EQ(dialog_current().kind, Dialog_Kind::Abort);
        frame();
        key(Key::Enter);
        settle();
        EXPECT_EQ(tab->snapshot->repo_state, Repo_State::Clean) << repo.git("status");
        EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Aborted"}));
        close_tab(tab);
    }
}

TEST_F(Banner, ContinueFinishesEachOperationWithItsOwnCommand) {
    struct Case {
        const char* what;
        void (*enter)(Git_Repo&);
        const char* subject;  // of HEAD afterwards
    } cases[] = {
        {"merge", start_merge, "Merge branch 'topic'"},
        {"cherry-pick", start_cherry_pick, "topic change"},
        {"revert", start_revert, "Revert \"main change\""},
        {"rebase", start_rebase, "add c"},
        {"git am", start_am, "add c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Git_Repo repo;
        diverged(repo);
        c.enter(repo);
        Tab* tab = open(repo);
        frame();
        EXPECT_TRUE(shows("0 of 1 file resolved"));
        click_text("Continue");
        EXPECT_EQ(pending_writes(), 0) << "disabled while a conflict remains";

        repo.write("a.txt", "resolved\n");
        repo.git("add a.txt");
        refresh();
        frame();
        EXPECT_TRUE(shows("All 1 file resolved"));
        click_text("Continue");
        settle();
        EXPECT_EQ(tab->snapshot->repo_state, Repo_State::Clean) << repo.git("status");
        EXPECT_EQ(repo.git("log -1 --format=%s"), std::string(c.subject) + "\n");
        EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Continued"}));
        close_tab(tab);
    }
}

// A git am can also leave out the patch it stopped on, once asked; it goes
// on with the next ones.
TEST_F(Banner, GitAmSkipsThePatchItStoppedOn) {
    Git_Repo repo;
    diverged(repo);
    start_am(repo);
    Tab* tab = open(repo);
    frame();
    click_text("Skip");
    EXPECT_EQ(dialog_current().kind, Dialog_Kind::Abort);
    frame();
    EXPECT_TRUE(harness::find_shown(app.ui, "Skip patch 1 of 3 and go on with the next one?"));
    key(Key::Enter);
    settle();
    EXPECT_EQ(tab->snapshot->repo_state, Repo_State::Clean) << repo.git("status");
    EXPECT_EQ(repo.git("log -3 --format=%s"), "add c\nadd b\nmain change\n");
    EXPECT_EQ(repo.read("a.txt"), "main\n");
    EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Skipped"}));
}

// A patch git am could not apply leaves no conflict and nothing staged:
// the banner says so rather than that all is resolved, offers Skip as the
// button to press, and Continue waits for the patch's changes. Once they
// are staged no button has moved: a click aimed at Continue is Continue's.
TEST_F(Banner, APatchThatDidNotApplyIsNotCalledResolved) {
    Git_Repo repo;
    diverged(repo);
    repo.git("format-patch -q -o .git/patches topic~3..topic");
    repo.git_try("am .git/patches/*.patch");  // no three-way merge: nothing applied
    Tab* tab = open(repo);
    ASSERT_EQ(tab->snapshot->repo_state, Repo_State::Applying);
    frame();
    EXPECT_TRUE(shows("The patch did not apply: make its changes and stage them, or skip it"));
    EXPECT_FALSE(shows("All conflicts resolved"));
    click_text("Continue");
    settle();
    EXPECT_EQ(toast_texts(), std::vector<std::string>{}) << "Continue waits for staged changes";
    click_text("Skip");
    EXPECT_EQ(dialog_current().kind, Dialog_Kind::Abort);
    dialog_close();
    frame();

    const auto place = [&](std::string_view label) {
        const Command* c = text_command(label);
        return c ? std::to_string(c->origin.x) + "," + std::to_string(c->origin.y) : std::string("not drawn");
    };
    const std::vector<std::string> before = {place("Continue"), place("Skip"), place("Abort")};
    const Command* aimed = text_command("Continue");
    ASSERT_NE(aimed, nullptr);
    const Point at{aimed->origin.x + aimed->width / 2, aimed->origin.y + 8};

    repo.write("a.txt", "made by hand\n");
    repo.git("add a.txt");
    refresh();
    frame();
    ASSERT_FALSE(shows("The patch did not apply: make its changes and stage them, or skip it"));
    EXPECT_EQ((std::vector<std::string>{place("Continue"), place("Skip"), place("Abort")}), before);
    click(at.x, at.y);
    settle();
    EXPECT_EQ(dialog_current().kind, Dialog_Kind::None) << "Skip's question is not asked";
    EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Continued"}));
    EXPECT_EQ(tab->snapshot->repo_state, Repo_State::Clean) << repo.git("status");
    EXPECT_EQ(repo.git("log -3 --format=%s"), "add c\nadd b\ntopic change\n");
}

// Continue commits the stopped step with what the box says, whichever file
// that operation's continue reads its message from, and empties the box.
TEST_F(Banner, ContinueCommitsTheMessageInTheBox) {
    struct Case {
        const char* what;
        void (*enter)(Git_Repo&);
    } cases[] = {
        {"merge", start_merge},
        {"cherry-pick", start_cherry_pick},
        {"revert", start_revert},
        {"rebase", start_rebase},
        {"rebase, apply backend", [](Git_Repo& r) {
             r.git("switch -q topic");
             r.git_try("rebase --apply main");
         }},
        {"git am", start_am},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Git_Repo repo;
        diverged(repo);
        c.enter(repo);
        Tab* tab = open(repo);
        repo.write("a.txt", "resolved\n");
        repo.git("add a.txt");
        refresh();
        Changes_View& v = tab->changes;
        set_message(v, "  Edited summary ", "Edited body\n");
        frame();
        click_text("Continue");
        settle();
        EXPECT_EQ(tab->snapshot->repo_state, Repo_State::Clean) << repo.git("status");
        // A rebase or git am goes on with the commits after the stopped one.
        const std::string what = c.what;
        const std::string rev = what.starts_with("rebase") || what == "git am" ? "HEAD~2" : "HEAD";
        EXPECT_EQ(repo.git("log -1 --format=%B " + rev), "Edited summary\n\nEdited body\n\n");
        EXPECT_TRUE(commit_message_empty(v));
        EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Continued"}));
        close_tab(tab);
    }

    // Text typed while the continue runs is a new message, and stays.
    Git_Repo repo;
    diverged(repo);
    start_merge(repo);
    Tab* tab = open(repo);
    repo.write("a.txt", "resolved\n");
    repo.git("add a.txt");
    refresh();
    set_message(tab->changes, "Merge, reworded", "");
    frame();
    click_text("Continue");
    ASSERT_EQ(pending_writes(), 1);
    set_message(tab->changes, "The next message", "");
    settle();
    EXPECT_EQ(repo.git("log -1 --format=%s"), "Merge, reworded\n");
    EXPECT_EQ(text_buffer_string(tab->changes.summary), "The next message");
}

// A stopped step's message typed in the box is committed in the
// repository's commit encoding, as the shell commits the same text written
// in it.
TEST_F(Banner, ContinueCommitsATypedMessageInTheRepositorysEncoding) {
    struct Case {
        const char* what;
        void (*enter)(Git_Repo&);
        const char* rev;  // the commit made for the step
    } cases[] = {
        {"merge", start_merge, "HEAD"},
        {"cherry-pick", start_cherry_pick, "HEAD"},
        {"rebase", start_rebase, "HEAD~2"},
    };
    for (const Case& c : cases) {
        for (const Typed_Case& t : kTypedCases) {
            SCOPED_TRACE(format("%s %s %q", c.what, t.encoding, t.summary));
            const std::string text = *t.description ? format("%s\n\n%s", t.summary, t.description) : t.summary;
            Git_Repo shell;
            shell.git(format("config i18n.commitEncoding %s", t.encoding));
            write_in(shell, ".git/typed", text, t.encoding);
            shell.git("commit -q --allow-empty -F .git/typed");

            Git_Repo repo;
            diverged(repo);
            repo.git(format("config i18n.commitEncoding %s", t.encoding));
            c.enter(repo);
            Tab* tab = open(repo);
            set_message(tab->changes, t.summary, t.description);
            continue_resolved(repo);
            EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Continued"}));
            EXPECT_EQ(tab->snapshot->repo_state, Repo_State::Clean) << repo.git("status");
            EXPECT_EQ(after_committer(repo, c.rev), after_committer(shell));
            EXPECT_TRUE(commit_message_empty(tab->changes));
            close_tab(tab);
        }
    }
}

// A step's message git wrote in the repository's encoding (a cherry-pick
// or rebase of a commit written in it) shows as text; left as it was it is
// committed as the shell's continue commits it, and with a line added it
// is typed text, written in that encoding.
TEST_F(Banner, AStepMessageInTheRepositorysEncodingShowsAsText) {
    struct Case {
        const char* what;
        const char* enter;
        const char* cont;
        const char* rev;
    } cases[] = {
        {"cherry-pick", "cherry-pick topic", "cherry-pick --continue", "HEAD"},
        {"rebase", "rebase main", "rebase --continue", "HEAD"},
    };
    const std::string subject = "Caf\xc3\xa9 au lait", body = "Le caf\xc3\xa9 est pr\xc3\xaat";
    for (const Case& c : cases) {
        for (bool edited : {false, true}) {
            SCOPED_TRACE(format("%s%s", c.what, edited ? ", edited" : ""));
            Git_Repo repo;
            repo.git("config i18n.commitEncoding ISO-8859-1");
            repo.commit_file("a.txt", "base\n", "base");
            repo.git("switch -q -c topic");
            repo.write("a.txt", "topic\n");
            repo.git("add a.txt");
            write_in(repo, ".git/typed", subject + "\n\n" + body + "\n", "ISO-8859-1");
            repo.git("commit -q -F .git/typed");
            repo.git("switch -q main");
            repo.commit_file("a.txt", "main\n", "main change");
            const bool rebase = std::string_view(c.what) == "rebase";
            const std::string start = repo.git(rebase ? "rev-parse topic" : "rev-parse main");
            auto stop_on_the_conflict = [&] {
                if (rebase) repo.git("switch -q topic");
                repo.git("reset -q --hard " + start);
                ASSERT_NE(repo.git_try(c.enter).code, 0);
            };
            const std::string text = subject + "\n\n" + body + (edited ? "\n\nRe-worded \xc3\xa0 la main" : "");
            // The shell: its continue with the message left as it was, or a
            // commit of the edited text written in the encoding.
            std::string shell;
            if (edited) {
                Git_Repo other;
                other.git("config i18n.commitEncoding ISO-8859-1");
                write_in(other, ".git/typed", text, "ISO-8859-1");
                other.git("commit -q --allow-empty -F .git/typed");
                shell = after_committer(other);
            } else {
                stop_on_the_conflict();
                repo.write("a.txt", "resolved\n");
                repo.git("add a.txt");
                testkit::sh_ok("GIT_EDITOR=true git " + std::string(c.cont), repo.path());
                shell = after_committer(repo, c.rev);
            }

            stop_on_the_conflict();
            Tab* tab = open(repo);
            Changes_View& v = tab->changes;
            EXPECT_EQ(text_buffer_string(v.summary), subject);
            EXPECT_EQ(description_of(v), body);
            if (edited) rope_text_init(v.description, text.substr(subject.size() + 2));
            continue_resolved(repo);
            EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Continued"}));
            EXPECT_EQ(tab->snapshot->repo_state, Repo_State::Clean) << repo.git("status");
            EXPECT_EQ(after_committer(repo, c.rev), shell);
            close_tab(tab);
        }
    }
}

// An operation ended and begun again in a terminal between two looks of
// the program is another operation, with its own message: the box, still
// as it was filled, takes the new one, and Continue commits what git's own
// continue would. Text the user wrote stays.
TEST_F(Banner, AnUnchangedBoxTakesTheMessageOfAnOperationBegunAgain) {
    struct Case {
        const char* what;
        const char* again;   // run in the terminal while the merge of other1 into main is shown
        const char* branch;  // where the merge lands
        const char* message;
    } cases[] = {
        {"on another branch", "merge --abort && git switch -q other2 && git merge other1", "other2",
         "Merge branch 'other1' into other2"},
        {"with another message", "merge --abort && git merge -m 'Other words' other1", "main", "Other words"},
    };
    for (const Case& c : cases) {
        for (bool typed : {false, true}) {
            SCOPED_TRACE(format("%s%s", c.what, typed ? ", typed" : ""));
            Git_Repo repo;
            repo.commit_file("a.txt", "base\n", "base");
            for (const char* b : {"other1", "other2"}) {
                repo.git(format("switch -q -c %s main", b));
                repo.commit_file("a.txt", format("%s\n", b), b);
            }
            repo.git("switch -q main");
            repo.commit_file("a.txt", "main\n", "main change");
            ASSERT_NE(repo.git_try("merge other1").code, 0);
            Tab* tab = open(repo);
            Changes_View& v = tab->changes;
            ASSERT_EQ(text_buffer_string(v.summary), "Merge branch 'other1'");
            if (typed) set_message(v, "Mine", "");

            testkit::sh("git " + std::string(c.again), repo.path());
            ASSERT_EQ(repo.git_try("rev-parse -q --verify MERGE_HEAD").code, 0);
            continue_resolved(repo);
            EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Continued"}));
            EXPECT_EQ(repo.git("rev-parse --abbrev-ref HEAD"), std::string(c.branch) + "\n");
            EXPECT_EQ(repo.git("log -1 --format=%B"), std::string(typed ? "Mine" : c.message) + "\n\n");
            close_tab(tab);
        }
    }
}

// main and topic both change a.txt; topic's change is "#5 tidy the rows" by
// another author, and the commit after it has a message that only a
// verbatim commit keeps.
void hashed(Git_Repo& repo) {
    repo.commit_file("a.txt", "base\n", "base");
    repo.git("switch -q -c topic");
    repo.write("a.txt", "topic\n");
    repo.git("commit -q -a --author='Topic Author <topic@example.invalid>' -m '#5 tidy the rows'");
    repo.write("b.txt", "b\n");
    repo.git("add b.txt");
    repo.git("commit -q --cleanup=verbatim -F -  <<'EOF'\nadd b  \n\n\n  as written  \n# kept\nEOF");
    repo.git("switch -q main");
    repo.commit_file("a.txt", "main\n", "main change");
}

// Continue keeps the message as Commit does: lines that start with "#" stay,
// whether the box was filled from the operation or written by the user, and
// the commits a rebase replays after the step keep theirs as they were.
TEST_F(Banner, ContinueKeepsLinesStartingWithAHash) {
    struct Case {
        const char* what;
        void (*enter)(Git_Repo&);
        const char* filled;  // the summary the box is filled with
        const char* typed;   // the description the user adds
        const char* rev;     // the commit made for the step
        const char* author;  // its author
    } cases[] = {
        {"merge", [](Git_Repo& r) { r.git_try("merge topic"); }, "Merge branch 'topic'", "#42 keep this line",
         "HEAD", "Test User"},
        {"cherry-pick", [](Git_Repo& r) { r.git_try("cherry-pick topic~1"); }, "#5 tidy the rows",
         "#42 keep this line", "HEAD", "Topic Author"},
        {"revert",
         [](Git_Repo& r) {
             r.commit_file("a.txt", "main again\n", "main again");
             r.git_try("revert HEAD~1");
         },
         "Revert \"main change\"", "#42 keep this line", "HEAD", "Test User"},
        {"rebase",
         [](Git_Repo& r) {
             r.git("switch -q topic");
             r.git_try("rebase main");
         },
         "#5 tidy the rows", "", "HEAD~1", "Topic Author"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Git_Repo repo;
        hashed(repo);
        c.enter(repo);
        Tab* tab = open(repo);
        Changes_View& v = tab->changes;
        EXPECT_EQ(text_buffer_string(v.summary), c.filled);
        if (*c.typed) {
            std::string d = description_of(v);
            set_message(v, text_buffer_string(v.summary), d.empty() ? c.typed : d + "\n" + c.typed);
        }
        std::pmr::monotonic_buffer_resource mem;
        const std::string message(commit_message(v, &mem));
        continue_resolved(repo);
        EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Continued"}));
        EXPECT_EQ(tab->snapshot->repo_state, Repo_State::Clean) << repo.git("status");
        EXPECT_EQ(repo.git(std::string("log -1 --format=%B ") + c.rev), message + "\n\n");
        EXPECT_EQ(repo.git(std::string("log -1 --format=%an ") + c.rev), std::string(c.author) + "\n");
        if (std::string(c.what) == "rebase") {
            const std::string replayed = repo.git("cat-file commit HEAD");
            EXPECT_EQ(replayed.substr(replayed.find("\n\n")), "\n\nadd b  \n\n\n  as written  \n# kept\n");
        }
        close_tab(tab);
    }
}

// The message of a stopped step, left as the box was filled with it, is the
// step's message as git holds it: a first paragraph of two lines is not
// joined into one by the box, and the commits after it keep theirs.
TEST_F(Banner, ContinueCommitsAStepMessageTheUserLeftAsItWas) {
    struct Case {
        const char* what;
        void (*enter)(Git_Repo&);
        const char* rev;      // the commit made for the step
        const char* summary;  // as the box shows it
    } cases[] = {
        {"cherry-pick", [](Git_Repo& r) { r.git_try("cherry-pick topic~1"); }, "HEAD", "Tidy the rows across two lines"},
        {"rebase",
         [](Git_Repo& r) {
             r.git("switch -q topic");
             r.git_try("rebase main");
         },
         "HEAD~1", "Tidy the rows across two lines"},
        // This one writes no MERGE_MSG: the box stays empty and git keeps
        // the step's message itself.
        {"rebase, apply backend",
         [](Git_Repo& r) {
             r.git("switch -q topic");
             r.git_try("rebase --apply main");
         },
         "HEAD~1", ""},
    };
    const std::string step = "Tidy the rows\nacross two lines\n\n  An indented body";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Git_Repo repo;
        repo.commit_file("a.txt", "base\n", "base");
        repo.git("switch -q -c topic");
        repo.write("a.txt", "topic\n");
        repo.git("commit -q -a -F - <<'EOF'\n" + step + "\nEOF");
        repo.commit_file("b.txt", "b\n", "add b");
        repo.git("switch -q main");
        repo.commit_file("a.txt", "main\n", "main change");
        c.enter(repo);
        Tab* tab = open(repo);
        EXPECT_EQ(text_buffer_string(tab->changes.summary), c.summary);
        continue_resolved(repo);
        EXPECT_EQ(tab->snapshot->repo_state, Repo_State::Clean) << repo.git("status");
        EXPECT_EQ(repo.git(std::string("log -1 --format=%B ") + c.rev), step + "\n\n");
        EXPECT_TRUE(commit_message_empty(tab->changes));
        close_tab(tab);
    }
}

// The message of a stopped step, left as the box was filled with it, is
// committed byte for byte as the shell's continue commits it when the
// editor is closed unchanged, whatever character git takes for its comments
// (core.commentChar, "auto" included): the lines git reads as its comments
// go (its conflict list among them), the lines it reads as the message stay.
TEST_F(Banner, AnUnchangedStepMessageIsCommittedAsTheShellsContinueCommitsIt) {
    struct Op_Case {
        const char* what;
        const char* enter;  // stops on the conflict in a.txt
        const char* cont;   // git's own continue
        bool topic_message;  // the step is committed with topic's message
    } ops[] = {
        {"merge", "merge topic", "merge --continue", false},
        {"cherry-pick", "cherry-pick topic", "cherry-pick --continue", true},
        {"revert", "revert main~1", "revert --continue", false},
        {"rebase", "rebase main", "rebase --continue", true},
    };
    const std::string messages[] = {
        "Topic subject\n\n# Heading\nbody\n",
        "Topic subject\n\n; semi\n* star\n@ at\nend\n",
    };
    auto body = [](const Git_Repo& r) {
        const std::string raw = r.git("cat-file commit HEAD");
        return raw.substr(raw.find("\n\n") + 2);
    };
    for (const char* comment : {"", ";", "*", "auto"}) {
        for (const Op_Case& op : ops) {
            for (const std::string& message : messages) {
                if (!op.topic_message && &message != &messages[0]) continue;
                SCOPED_TRACE(format("commentChar=%q %s message=%q", comment, op.what, message));
                Git_Repo repo;
                repo.commit_file("a.txt", "base\n", "base");
                repo.git("switch -q -c topic");
                repo.write("a.txt", "topic\n");
                repo.write(".git/topic-message", message);
                repo.git("commit -q -a --cleanup=verbatim -F .git/topic-message");
                repo.git("switch -q main");
                repo.commit_file("a.txt", "main\n", "main change");
                repo.commit_file("a.txt", "main again\n", "main again");
                if (*comment) repo.git(format("config core.commentChar %s", testkit::shq(comment)));
                const bool rebase = std::string_view(op.what) == "rebase";
                const std::string start = repo.git(rebase ? "rev-parse topic" : "rev-parse main");
                auto stop_on_the_conflict = [&] {
                    if (rebase) repo.git("switch -q topic");
                    repo.git("reset -q --hard " + start);
                    ASSERT_NE(repo.git_try(op.enter).code, 0);
                };

                stop_on_the_conflict();
                repo.write("a.txt", "resolved\n");
                repo.git("add a.txt");
                testkit::sh_ok(std::string("GIT_EDITOR=true git ") + op.cont, repo.path());
                const std::string shell = body(repo);

                stop_on_the_conflict();
                Tab* tab = open(repo);
                ASSERT_FALSE(commit_message_empty(tab->changes));
                continue_resolved(repo);
                EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Continued"}));
                EXPECT_EQ(tab->snapshot->repo_state, Repo_State::Clean) << repo.git("status");
                EXPECT_EQ(body(repo), shell);
                close_tab(tab);
            }
        }
    }
}

// The message offered for a stopped step comes with the snapshot, read by
// the refresh's worker, and only from a file: a MERGE_MSG that is a FIFO
// (or lies on a mount gone quiet) is opened by no thread, and the merge
// still shows, with the box left to the user.
TEST_F(Banner, AStepMessageThatIsNoFileIsNeverOpened) {
    Git_Repo repo;
    diverged(repo);
    start_merge(repo);
    ASSERT_EQ(::unlink(repo.join(".git/MERGE_MSG").c_str()), 0);
    testkit::Fifo_Trap fifo(repo.join(".git/MERGE_MSG"));
    Tab* tab = open(repo);
    ASSERT_EQ(tab->snapshot->repo_state, Repo_State::Merging);
    EXPECT_EQ(text_buffer_string(tab->changes.summary), "");
    EXPECT_FALSE(fifo.opened());
    close_tab(tab);
}

// What the box was filled with for an operation goes when the operation is
// aborted; a message the user wrote or changed stays.
TEST_F(Banner, AnAbortTakesBackTheMessageItFilledIn) {
    for (bool changed : {false, true}) {
        for (auto enter : {start_merge, start_rebase}) {
            SCOPED_TRACE(changed ? "changed by the user" : "as filled in");
            Git_Repo repo;
            diverged(repo);
            enter(repo);
            Tab* tab = open(repo);
            Changes_View& v = tab->changes;
            ASSERT_FALSE(commit_message_empty(v));
            if (changed) text_buffer_set(v.summary, std::string(text_buffer_string(v.summary)) + ", mine");
            const std::string kept(text_buffer_string(v.summary));
            frame();
            click_text("Abort");
            frame();
            key(Key::Enter);
            settle();
            EXPECT_EQ(tab->snapshot->repo_state, Repo_State::Clean);
            EXPECT_EQ(text_buffer_string(v.summary), changed ? kept : "");
            EXPECT_EQ(commit_message_empty(v), !changed);
            close_tab(tab);
        }
    }
}

// A rebase stopped on a step whose message has a body fills both fields. An
// abort takes back each field the user left as it was filled and keeps the
// one the user changed, so the next commit carries none of the aborted
// step's text.
TEST_F(Banner, AnAbortTakesBackEachFilledFieldTheUserLeftAsItWas) {
    struct Case {
        const char* what;
        const char* summary;      // typed over the filled one; null: left
        const char* description;  // likewise
        const char* kept_summary, *kept_description;
    } cases[] = {
        {"the summary rewritten", "my own words", nullptr, "my own words", ""},
        {"the body rewritten", nullptr, "a body of my own", "", "a body of my own"},
        {"both rewritten", "my own words", "a body of my own", "my own words", "a body of my own"},
        {"nothing changed", nullptr, nullptr, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Git_Repo repo;
        repo.diverge("a.txt", "topic", "step 1\n\nbody of step 1", "main change");
        repo.git("switch -q topic");
        EXPECT_NE(repo.git_try("rebase main").code, 0);
        Tab* tab = open(repo);
        Changes_View& v = tab->changes;
        ASSERT_EQ(text_buffer_string(v.summary), "step 1");
        ASSERT_EQ(description_of(v), "body of step 1");
        if (c.summary) text_buffer_set(v.summary, c.summary);
        if (c.description) rope_text_init(v.description, c.description);
        frame();
        click_text("Abort");
        frame();
        key(Key::Enter);
        settle();
        ASSERT_EQ(tab->snapshot->repo_state, Repo_State::Clean);
        EXPECT_EQ(text_buffer_string(v.summary), c.kept_summary);
        EXPECT_EQ(description_of(v), c.kept_description);

        // The next commit says only what the user wrote.
        if (*c.kept_summary) {
            repo.write("new.txt", "new\n");
            repo.git("add new.txt");
            refresh();
            frame();
            click_text("Commit");
            settle();
            const std::string want = *c.kept_description
                                         ? std::string(c.kept_summary) + "\n\n" + c.kept_description + "\n"
                                         : std::string(c.kept_summary) + "\n";
            EXPECT_EQ(repo.git("log -1 --format=%B"), want + "\n");
        }
        close_tab(tab);
    }
}

// main changes a.txt; topic changes it twice, so replaying topic stops twice.
void twice_conflicting(Git_Repo& repo) {
    repo.commit_file("a.txt", "base\n", "base");
    repo.git("switch -q -c topic");
    repo.commit_file("a.txt", "first\n", "first");
    repo.commit_file("a.txt", "second\n", "second");
    repo.git("switch -q main");
    repo.commit_file("a.txt", "main\n", "main change");
}

// A continue that commits its step and stops on the next conflict says so,
// and the box, which each stopped step fills with its own message, offers
// the next step's in place of the one it used.
TEST_F(Banner, ContinueThatStopsOnTheNextConflictSaysSo) {
    struct Case {
        const char* what;
        const char* enter;  // git arguments that stop on "first"
        const char* toast;
    } cases[] = {
        {"rebase", "rebase main topic", "Rebase stopped on conflicts — resolve them in Local Changes"},
        {"cherry-pick", "cherry-pick topic~1 topic", "Cherry-pick stopped on conflicts — resolve them in Local Changes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Git_Repo repo;
        twice_conflicting(repo);
        EXPECT_NE(repo.git_try(c.enter).code, 0);
        Tab* tab = open(repo);
        Changes_View& v = tab->changes;
        EXPECT_EQ(text_buffer_string(v.summary), "first");
        repo.write("a.txt", "resolved\n");
        repo.git("add a.txt");
        refresh();
        set_message(v, "First, reworded", "");
        tab->view = View_Mode::History;
        frame();
        click_text("Continue");
        settle();
        EXPECT_EQ(toast_texts(), (std::vector<std::string>{c.toast}));
        EXPECT_EQ(tab->view, View_Mode::Local_Changes);
        EXPECT_EQ(repo.git("log -1 --format=%s"), "First, reworded\n");
        EXPECT_EQ(text_buffer_string(v.summary), "second");
        EXPECT_EQ(description_of(v), "");

        repo.write("a.txt", "resolved again\n");
        repo.git("add a.txt");
        refresh();
        frame();
        click_text("Continue");
        settle();
        EXPECT_EQ(tab->snapshot->repo_state, Repo_State::Clean) << repo.git("status");
        EXPECT_EQ(repo.git("log -2 --format=%s"), "second\nFirst, reworded\n");
        EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Continued"}));
        close_tab(tab);
    }
}

TEST_F(Banner, ProgressCountsTheFilesResolvedDuringTheOperation) {
    Git_Repo repo;
    conflicted_merge(repo, {"a.txt", "b.txt"});
    open(repo);
    frame();
    EXPECT_TRUE(shows("0 of 2 files resolved"));
    for (const char* file : {"a.txt", "b.txt"}) {
        repo.write(file, "resolved\n");
        repo.git(std::string("add ") + file);
        refresh();
        frame();
    }
    EXPECT_TRUE(shows("All 2 files resolved"));
}

// A file resolved before the program first saw the merge (it was not
// running, or the file was resolved in a terminal) still counts among the
// merge's files.
TEST_F(Banner, ProgressCountsFilesResolvedBeforeTheProgramSawThem) {
    Git_Repo repo;
    conflicted_merge(repo, {"a.txt", "b.txt", "c.txt"});
    repo.write("a.txt", "resolved\n");
    repo.git("add a.txt");
    open(repo);
    frame();
    EXPECT_TRUE(shows("1 of 3 files resolved"));
    repo.write("b.txt", "resolved\n");
    repo.write("c.txt", "resolved\n");
    repo.git("add b.txt c.txt");
    refresh();
    frame();
    EXPECT_TRUE(shows("All 3 files resolved"));
}

// While files are unmerged git refuses to commit: the Commit button is off,
// as Continue is, and both say why when the pointer rests on them; the
// commit chord says it too and starts nothing. Once the conflict is
// resolved the merge commits.
TEST_F(Banner, CommitWaitsUntilNoFileIsUnmerged) {
    Git_Repo repo;
    conflicted_merge(repo, {"a.txt"}, {"b.txt"});
    Tab* tab = open(repo);
    const std::string head = repo.head();
    ASSERT_FALSE(text_buffer_string(tab->changes.summary).empty()) << "filled from MERGE_MSG";
    ASSERT_EQ(repo.git("status --porcelain"), "UU a.txt\nA  b.txt\n");
    frame();

    const std::vector<std::string> reason{"Resolve the conflicts first"};
    EXPECT_EQ(tooltip_over("Commit"), reason);
    EXPECT_EQ(tooltip_over("Continue"), reason);

    click_text("Commit");
    settle();
    EXPECT_EQ(toast_texts(), std::vector<std::string>{}) << "nothing ran, so git said nothing";
    EXPECT_EQ(repo.head(), head);

    click(kRowX, kHeight - 236 + 10 + 22 + 8 + 16);  // the summary field
    key(Key::Enter, kModCtrl);
    settle();
    EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Resolve the conflicts first"}));
    EXPECT_EQ(repo.head(), head);

    repo.write("a.txt", "resolved\n");
    repo.git("add a.txt");
    refresh();
    frame();
    click_text("Commit");
    settle();
    EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Committed"}));
    EXPECT_EQ(repo.git("rev-list --count --merges HEAD"), "1\n");
    EXPECT_EQ(tab->snapshot->repo_state, Repo_State::Clean);
}

// The view at the smallest window (800 by 500: the main pane is 549 by 412
// beside the sidebar, below the tab bar and the header) and taller, with the
// banner, conflicts, an unstaged and a staged file: every section keeps to
// its own place, so no text covers another, each section's title shows
// whole (or, where the column above the commit box is too short, whole once
// the column is scrolled to it, never cut through), and the lists end above
// the commit box.
TEST_F(Banner, EverySectionKeepsItsPlaceInAShortWindow) {
    Git_Repo repo;
    diverged(repo);
    start_merge(repo);
    repo.write("untracked.txt", "new\n");
    repo.write("x2.txt", "staged\n");
    repo.git("add x2.txt");
    open(repo);
    for (f32 height : {412.0f, 480.0f, 640.0f, 800.0f}) {
        SCOPED_TRACE(testing::Message() << "height " << height);
        frame(549, height);
        for (const auto& [a, b] : harness::overlapping_texts(app.ui.main_list))
            ADD_FAILURE() << "\"" << a.text << "\" at y " << a.visible.y << " covers \"" << b.text << "\" at y "
                          << b.visible.y;
        std::vector<harness::Shown_Text> shown = harness::visible_texts(app.ui.main_list);
        auto find = [&](std::string_view text) {
            auto it = std::find_if(shown.begin(), shown.end(), [&](const auto& t) { return t.text == text; });
            return it == shown.end() ? -1 : i64(it - shown.begin());
        };
        std::vector<std::string> below;
        for (const char* title : {"Merge in progress", "CONFLICTS", "UNSTAGED", "STAGED", "COMMIT MESSAGE"}) {
            i64 i = find(title);
            ASSERT_GE(i, 0) << title;
            const f32 h = shown[usize(i)].visible.h;
            if (h == 0) below.push_back(title);
            else EXPECT_NEAR(h, shown[usize(i)].ink.h, 0.01) << title << " is cut";
        }
        EXPECT_TRUE(std::find(below.begin(), below.end(), "COMMIT MESSAGE") == below.end()) << "the box is in view";
        const i64 lists = find("CONFLICTS"), box = find("COMMIT MESSAGE");
        for (i64 i = lists; i < box; ++i) {
            const Rect v = shown[usize(i)].visible;
            if (!rect_empty(v)) {
                EXPECT_LE(v.y + v.h, shown[usize(box)].ink.y) << shown[usize(i)].text;
            }
        }
        // What lies below the column's end comes into view, whole, as the
        // wheel scrolls the column.
        if (!below.empty()) {
            app.ui.mouse = Point{100, 20};
            for (int n = 0; n < 4; ++n) {
                app.ui.wheel.dy = 1;
                frame(549, height);
            }
            frame(549, height);
            shown = harness::visible_texts(app.ui.main_list);
            for (const std::string& title : below) {
                const i64 i = find(title);
                ASSERT_GE(i, 0) << title;
                EXPECT_NEAR(shown[usize(i)].visible.h, shown[usize(i)].ink.h, 0.01) << title << " is not reached";
            }
            app.ui.mouse = Point{100, 20};
            app.ui.wheel.dy = -20;
            frame(549, height);
        }
    }
}

// In a conflicts list too short for its rows the Resolve buttons keep clear
// of the band the scrollbar covers.
TEST_F(Banner, ResolveButtonsKeepClearOfTheScrollbar) {
    Git_Repo repo;
    conflicted_merge(repo, {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"});
    open(repo);
    frame(549, 412);
    const Paint_List& list = app.ui.main_list;
    int buttons = 0;
    for (const harness::Shown_Text& t : harness::visible_texts(list)) {
        if (t.text != "Resolve" || rect_empty(t.visible)) continue;
        const f32 cx = t.ink.x + t.ink.w / 2, cy = t.ink.y + t.ink.h / 2;
        for (const Command& c : list.commands)
            if (c.kind == Command_Kind::Fill_Round_Rect && rect_contains(c.rect, cx, cy) && c.rect.w < 200) {
                ++buttons;
                EXPECT_LE(c.rect.x + c.rect.w, 360 - kScrollbarBand) << "at y " << c.rect.y;
            }
    }
    EXPECT_GT(buttons, 0);
}

// At the smallest window (the pane 549 by 412 of an 800 by 500 window)
// during a merge, the commit box stays whole at the bottom of the pane: its
// description and its Commit button are in view from the first frame, and
// scrolling what is above it leaves them where they are.
TEST_F(Banner, TheCommitBoxStaysWholeAtTheSmallestWindow) {
    Git_Repo repo;
    open_merge_with_every_section(repo);
    frame(549, 412);
    frame(549, 412);
    const f32 commit = whole_at("Commit", 412), description = whole_at("Optional description", 412);
    EXPECT_GE(commit, 0) << "the Commit button is in view";
    EXPECT_GE(description, 0) << "the description is in view";
    EXPECT_GE(whole_at("COMMIT MESSAGE", 412), 0);
    app.ui.mouse = Point{100, 20};
    for (int i = 0; i < 4; ++i) {
        app.ui.wheel.dy = 1;
        frame(549, 412);
    }
    frame(549, 412);
    EXPECT_EQ(whole_at("Commit", 412), commit) << "the box does not move";
    EXPECT_EQ(whole_at("Optional description", 412), description);
}

// At the smallest window, during a merge with two conflicts, two unstaged
// and two staged files, every section shows its first two rows whole: those
// that do not fit above the commit box, which stays whole at the bottom, are
// reached by scrolling the column with the wheel.
TEST_F(Banner, EverySectionShowsTwoRowsAtTheSmallestWindow) {
    Git_Repo repo;
    open_merge_with_every_section(repo);
    auto whole = [&](std::string_view text) { return whole_at(text) >= 0; };
    const std::vector<std::string> names = {"a.txt", "d.txt", "u1.txt", "u2.txt", "b.txt", "c.txt"};
    std::set<std::string> seen;
    auto look = [&] {
        for (const std::string& name : names)
            if (whole(name)) seen.insert(name);
    };
    frame(549, 412);
    frame(549, 412);
    look();
    EXPECT_TRUE(whole("COMMIT MESSAGE"));
    EXPECT_TRUE(whole("Commit"));

    // The wheel over the banner brings the later rows into view.
    app.ui.mouse = Point{100, 20};
    for (int i = 0; i < 4; ++i) {
        app.ui.wheel.dy = 1;
        frame(549, 412);
        look();
    }
    frame(549, 412);
    look();
    for (const std::string& name : names) EXPECT_TRUE(seen.count(name)) << name << " is never shown whole";
    EXPECT_TRUE(whole("Commit"));
}

// Ctrl+M after the program filled the summary (a merge's message) puts the
// caret at its end: what is typed next follows the message.
TEST_F(Banner, FocusMessagePutsTheCaretAfterTheFilledSummary) {
    Git_Repo repo;
    diverged(repo);
    start_merge(repo);
    Tab* tab = open(repo);
    frame();
    ASSERT_EQ(text_buffer_string(tab->changes.summary), "Merge branch 'topic'");
    action_run(app, Action::Focus_Message);
    frame();
    app.ui.text = ", reworded";
    frame();
    EXPECT_EQ(text_buffer_string(tab->changes.summary), "Merge branch 'topic', reworded");
}

}  // namespace
}  // namespace brenvik::changes_test
