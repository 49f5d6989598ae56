// The commit details on real repositories: what the job reads for a merge, a
// root commit, a stash and a commit git cannot find; the panel's header rows;
// the changed files with the selected file's diff, by mouse and by keys;
// late results dropped; and a commit chosen before its history row loaded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "app/repo/jobs.h"
#include "app/views/commit_details.h"
#include "core/format.h"
#include "app/views/diff_doc.h"
#include "app/views/history_view.h"
#include "ui/fit.h"
#include "view_fixture.h"

namespace brenvik::test {
namespace {

using testkit::Git_Repo;

class Details : public View_Test {
protected:
    void draw() { draw_commit_details(app, Rect{0, 0, width, height}); }
    std::function<void()> drawer() {
        return [this] { draw(); };
    }
    std::vector<std::string> file_paths(const Commit_View& v) {
        std::vector<std::string> out;
        for (const Commit_File& f : v.files) out.emplace_back(f.path);
        return out;
    }
    Diff_Slot& commit_diff(Tab* tab) { return diff_slot(*tab, Diff_Target::Commit); }
    bool wait_diff(Tab* tab, std::string_view path) {
        return harness::pump_until([&] {
            const Diff_Doc* doc = commit_diff(tab).doc.get();
            return doc && doc->request.path == path;
        });
    }
};

TEST_F(Details, MergeRootAndStash) {
    Git_Repo repo;
    const std::string root = repo.commit_file("a.txt", "1\n", "root");
    repo.git("switch -q -c side");
    const std::string side = repo.commit_file("b.txt", "b\n", "side");
    repo.git("switch -q main");
    const std::string main2 = repo.commit_file("c.txt", "c\n", "main two");
    repo.git("merge -q --no-ff side -m 'Merge side'");
    const std::string merge = repo.head();
    repo.write("a.txt", "changed\n");
    repo.git("stash push -q -m wip");
    const std::string stash = repo.git("rev-parse stash@{0}");

    Tab* tab = open_tab(repo.path());
    load(tab);  // HEAD, the merge, is selected
    ASSERT_EQ(tab->commit_view->requested_id, oid(merge));
    const Commit_View* v = tab->commit_view.get();
    EXPECT_TRUE(v->error.empty());
    EXPECT_EQ(v->detail.id, oid(merge));
    ASSERT_EQ(v->detail.parents.size(), 2u);
    EXPECT_EQ(v->detail.parents[0], oid(main2));
    EXPECT_EQ(v->detail.parents[1], oid(side));
    EXPECT_EQ(v->detail.message, "Merge side");
    EXPECT_EQ(file_paths(*v), std::vector<std::string>{"b.txt"}) << "against the first parent only";
    frame(drawer());
    EXPECT_TRUE(shows("Parents"));
    EXPECT_TRUE(shows(short_id(main2) + ", " + short_id(side)));
    EXPECT_TRUE(shows(std::string(trim(merge))));
    EXPECT_FALSE(shows("Committer"));

    // A root commit: no parents, its files listed.
    history_select(app, row_of(tab, root), false);
    ASSERT_TRUE(wait_details(tab, oid(root)));
    v = tab->commit_view.get();
    EXPECT_TRUE(v->detail.parents.empty());
    ASSERT_EQ(file_paths(*v), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(v->files[0].status, Diff_Status::Added);
    frame(drawer());
    EXPECT_FALSE(shows("Parents"));
    EXPECT_TRUE(shows("root"));

    // A stash chosen while a history row stays selected is shown all the same.
    show_commit(app, oid(stash));
    ASSERT_TRUE(wait_details(tab, oid(stash)));
    EXPECT_TRUE(tab->history_has_selection);
    v = tab->commit_view.get();
    EXPECT_EQ(v->detail.message, "On main: wip");
    ASSERT_EQ(file_paths(*v), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(v->files[0].status, Diff_Status::Modified);
}

TEST_F(Details, HeaderRowsMessageAndErrors) {
    Git_Repo repo;
    repo.commit_file("a", "1\n", "first");
    repo.write("a", "2\n");
    repo.git("add a");
    testkit::sh_ok("GIT_COMMITTER_NAME=Bob git commit -q -m 'Other committer' -m 'Why it was done.'", repo.path());
    const std::string other = repo.head();
    repo.write("a", "3\n");
    repo.git("add a");
    testkit::sh_ok("GIT_COMMITTER_EMAIL=else@example.invalid git commit -q -m 'Only the e-mail differs'",
                   repo.path());
    const std::string same_name = repo.head();
    repo.git("tag v1 " + other);

    Tab* tab = open_tab(repo.path());
    frame(drawer());
    EXPECT_TRUE(shows("Select a commit"));

    load(tab);
    frame(drawer());
    EXPECT_FALSE(shows("Committer")) << "names are compared, not e-mails";

    history_select(app, row_of(tab, other), false);
    ASSERT_TRUE(wait_details(tab, oid(other)));
    frame(drawer());
    EXPECT_TRUE(shows("Committer"));
    EXPECT_TRUE(shows("Bob"));
    {
        // Every label shows whole, and its value starts after it.
        const Command* label = find_text(app.ui.main_list, "Committer");
        const Command* value = find_text(app.ui.main_list, "Bob");
        ASSERT_TRUE(label && value);
        EXPECT_GE(label->width, ui_text_width(app.ui, app.theme.font_small, "Committer"));
        EXPECT_GE(value->origin.x, label->origin.x + label->width);
    }
    EXPECT_TRUE(shows("Refs"));
    EXPECT_TRUE(shows("v1"));
    EXPECT_TRUE(shows("Other committer"));
    EXPECT_TRUE(shows("Why it was done.")) << "a tall panel has room for the body";
    height = 200;  // the body would get 20 pixels or less
    frame(drawer());
    EXPECT_TRUE(shows("Other committer"));
    EXPECT_FALSE(shows("Why it was done."));
    height = 800;

    // The copy button puts the whole id on the clipboard.
    click(14 + (300 - 28) - 10, 66, drawer());
    EXPECT_EQ(script.clipboard, std::string(trim(other)));
    ASSERT_GE(app.ui.toast_count, 1);
    EXPECT_EQ(app.ui.toasts[app.ui.toast_count - 1].text_view(), "Commit hash copied");

    // git's own error line replaces the panel's content.
    const Object_Id missing = oid("0123456789abcdef0123456789abcdef01234567");
    show_commit(app, missing);
    ASSERT_TRUE(wait_details(tab, missing));
    EXPECT_FALSE(tab->commit_view->error.empty());
    frame(drawer());
    EXPECT_EQ(texts(app.ui.main_list), std::vector<std::string>{std::string(tab->commit_view->error)});
}

TEST_F(Details, ALongBodyScrollsByWholeRows) {
    Git_Repo repo;
    std::string body;
    for (int i = 1; i <= 20; ++i) body += format("line %02d\n", i);
    // 60 words of 5 bytes: wider than the 272-pixel column (7 pixels a byte).
    std::string wide;
    for (int i = 0; i < 60; ++i) wide += format("w%03d ", i);
    body += "\n" + wide + "\nlast line";
    repo.write("a", "1\n");
    repo.git("add a");
    testkit::write_file(repo.join(".git/msg"), "Summary\n\n" + body + "\n");
    repo.git("commit -q -F .git/msg");
    Tab* tab = open_tab(repo.path());
    load(tab);

    // The body's rows as drawn: their texts and tops, in order.
    struct Shown {
        std::vector<std::string> rows;
        std::vector<f32> tops;
    };
    std::string summary_start = "Summary";
    auto body_rows = [&] {
        Shown out;
        const Paint_List& list = app.ui.main_list;
        bool in_body = false;
        for (const Command& c : list.commands) {
            if (!harness::is_text(c) || c.origin.x != 14) continue;
            const std::string t(text_of(list, c));
            if (t.starts_with(summary_start)) {
                in_body = true;
                continue;
            }
            if (!in_body || c.font != app.theme.font_small) continue;
            out.rows.push_back(t);
            out.tops.push_back(c.origin.y);
        }
        return out;
    };
    // The border under the message, where the file list begins.
    auto message_bottom = [&] {
        for (const Command& c : app.ui.main_list.commands)
            if (c.kind == Command_Kind::Fill_Rect && c.rect.h == 1 && c.rect.x == 0 && c.rect.w == 300) return c.rect.y;
        return -1.0f;
    };

    frame(drawer());
    Shown s = body_rows();
    // 120 pixels of room: seven whole rows of 16, each its own line.
    ASSERT_EQ(s.rows.size(), 7u) << testing::PrintToString(s.rows);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(s.rows[usize(i)], format("line %02d", i + 1));
    for (usize i = 1; i < s.tops.size(); ++i) EXPECT_EQ(s.tops[i] - s.tops[i - 1], 16);
    EXPECT_LE(s.tops.back() + 16, message_bottom()) << "the last row is whole";

    // The wheel over the body moves it by three whole rows a notch.
    app.ui.mouse = Point{100, s.tops[3]};
    app.ui.wheel.dy = 1;
    frame(drawer());
    s = body_rows();
    ASSERT_EQ(s.rows.size(), 7u);
    EXPECT_EQ(s.rows.front(), "line 04");

    // At the end: the long line wrapped into whole rows at blanks, then the last.
    app.ui.wheel.dy = 20;
    frame(drawer());
    s = body_rows();
    ASSERT_EQ(s.rows.size(), 7u);
    EXPECT_EQ(s.rows.back(), "last line");
    std::string joined;
    for (const std::string& r : s.rows) {
        if (r.starts_with("w")) {
            EXPECT_LE(f32(7 * r.size()), 272.0f - 10) << "a row fits beside the scrollbar: " << r;
            joined += r + " ";  // drawn without the blank it broke after
        }
    }
    joined = trim(joined);
    const std::string line(trim(wide));  // git drops the trailing blank
    ASSERT_NE(joined.find("w059"), std::string::npos) << joined;
    EXPECT_EQ(line.substr(line.size() - joined.size()), joined) << "rows are consecutive pieces of the line";

    // A summary long enough to fill the room above the middle: the body
    // still gets a few rows, and the file list keeps two rows below it.
    std::string summary;
    for (int i = 0; i < 16; ++i) summary += format("word%02d ", i);
    testkit::write_file(repo.join(".git/msg"), summary + "\n\n" + body + "\n");
    repo.write("b", "1\n");
    repo.git("add b");
    repo.git("commit -q -F .git/msg");
    load(tab);
    history_select(app, row_of(tab, repo.head()), false);
    ASSERT_TRUE(wait_details(tab, oid(repo.head())));
    summary_start = "word00";
    height = 330;
    frame(drawer());
    s = body_rows();
    ASSERT_EQ(s.rows.size(), 3u) << testing::PrintToString(s.rows);
    EXPECT_EQ(s.rows.front(), "line 01");
    EXPECT_LE(message_bottom() + 1 + 2 * 26, height) << "two file rows below";
}

// A body is shown as it was written: the indentation of its lines, the
// first included, is part of what they say (code, quotes, lists).
TEST_F(Details, AnIndentedBodyKeepsItsLeadingBlanks) {
    Git_Repo repo;
    repo.write("a", "1\n");
    repo.git("add a");
    testkit::write_file(repo.join(".git/msg"), "Summary\n\n    first indented\nplain\n  second indented\n");
    repo.git("commit -q --cleanup=verbatim -F .git/msg");
    Tab* tab = open_tab(repo.path());
    load(tab);
    frame(drawer());
    EXPECT_TRUE(shows("    first indented")) << testing::PrintToString(texts(app.ui.main_list));
    EXPECT_TRUE(shows("plain"));
    EXPECT_TRUE(shows("  second indented"));
}

// An author date git cannot read is left out rather than shown as the
// start of 1970; a readable one, 1970 included, is shown.
TEST_F(Details, AnUnreadableDateShowsNothing) {
    Git_Repo repo;
    repo.commit_file("a", "1\n", "first");
    const std::string garbled = repo.raw_commit("garbled", "No date");
    const std::string epoch = repo.raw_commit("0 +0000", "At the epoch");
    repo.git("update-ref refs/heads/main " + garbled);
    repo.git("tag epoch " + epoch);
    Tab* tab = open_tab(repo.path());
    load(tab);
    ASSERT_EQ(tab->commit_view->detail.id, oid(garbled));
    frame(drawer());
    EXPECT_TRUE(shows("No date"));
    for (const std::string& t : texts(app.ui.main_list)) EXPECT_EQ(t.find("1970"), std::string::npos) << t;

    show_commit(app, oid(epoch));
    ASSERT_TRUE(wait_details(tab, oid(epoch)));
    frame(drawer());
    EXPECT_TRUE(shows("At the epoch"));
    EXPECT_TRUE(shows("1970-01-01 00:00 UTC"));
}

// A summary wraps at blanks, often into more rows than its width over the
// column's: every row is drawn, whole, and the body starts below the last.
TEST_F(Details, ABodyStartsBelowEveryRowOfTheSummary) {
    struct Case {
        const char* what;
        std::string summary;
        int rows;
    } cases[] = {
        // 80 bytes, 560 pixels: about two columns of 272, but one word a row.
        {"four long words", "aaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbb ccccccccccccccccccc ddddddddddddddddddd", 4},
        // 38 letters fill 266 pixels; the blank after them reaches past 272.
        {"a blank past the column", std::string(38, 'a') + " bbbb", 2},
    };
    Git_Repo repo;
    Tab* tab = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::write_file(repo.join(".git/msg"), c.summary + "\n\nThe body.\n");
        repo.write("f.txt", c.what);
        repo.git("add f.txt");
        repo.git("commit -q -F .git/msg");
        if (!tab) tab = open_tab(repo.path());
        load(tab);
        history_select(app, row_of(tab, repo.head()), false);
        ASSERT_TRUE(wait_details(tab, oid(repo.head())));
        frame(drawer());
        f32 first = -1, last = -1, body = -1;
        std::string shown;
        // A short id can be spelled with the summary's letters alone.
        const std::string ids = repo.git("rev-list --all");
        auto is_id = [&](const std::string& t) {
            const bool a_word = (" " + c.summary + " ").find(" " + t + " ") != std::string::npos;
            return !a_word && t.find(' ') == std::string::npos && ids.find(t) != std::string::npos;
        };
        for (const Command& cmd : app.ui.main_list.commands) {
            if (!harness::is_text(cmd)) continue;
            const std::string t(text_of(app.ui.main_list, cmd));
            if (t == "The body.") body = cmd.origin.y;
            if (t.find_first_not_of("abcd ") != std::string::npos || is_id(t)) continue;
            EXPECT_LE(7.0f * f32(t.size()), cmd.width) << "\"" << t << "\" would be cut";
            shown += t + " ";
            if (first < 0) first = cmd.origin.y;
            last = cmd.origin.y;
        }
        EXPECT_EQ(trim(shown), c.summary) << "every row of the summary is drawn";
        EXPECT_GE(body, first + f32(c.rows) * 16) << "the body is below the summary's rows";
        EXPECT_GE(body, last + 16);
    }
}

// A summary, and a line of the body, of a megabyte are laid out from their
// start and an ellipsis: what the panel shows of them, not all of it (that
// held the window for seconds). The summary ends in "…" above the panel's
// middle, so the body and the files below it stay in view.
TEST_F(Details, AHugeSummaryAndBodyLineAreLaidOutFromTheirStart) {
    Git_Repo repo;
    repo.write("a.txt", "1\n");
    repo.git("add a.txt");
    testkit::write_file(repo.join(".git/msg"), "Huge " + std::string(1 << 20, 'x') + " tail\n\nBody " +
                                                    std::string(1 << 20, 'y') + " end\nlast line\n");
    repo.git("commit -q --cleanup=verbatim -F .git/msg");
    Tab* tab = open_tab(repo.path());
    load(tab);
    ASSERT_TRUE(tab->commit_view);
    ASSERT_GT(tab->commit_view->detail.message.size(), 2u << 20) << "the job keeps the whole message";
    frame(drawer());
    std::string summary;
    f32 lowest = 0;
    for (const Command& cmd : app.ui.main_list.commands) {
        if (!harness::is_text(cmd)) continue;
        const std::string t(text_of(app.ui.main_list, cmd));
        if (t.find_first_not_of("Hugex…") != std::string::npos) continue;
        summary += t;
        lowest = std::max(lowest, cmd.origin.y);
    }
    EXPECT_TRUE(summary.starts_with("Hugexx")) << summary.substr(0, 16);
    EXPECT_TRUE(summary.ends_with("x…")) << summary.substr(summary.size() - 16);
    EXPECT_LE(summary.size(), 4096 + kEllipsis.size());
    EXPECT_LT(lowest, height / 2) << "the summary's rows stop above the middle";
    const Commit_View& v = *tab->commit_view;
    EXPECT_LT(v.body_shown.size(), 8192u) << "the body's long line laid out whole";
    EXPECT_NE(v.body_shown.find("y…\nlast line"), std::string::npos) << "cut with an ellipsis, the next line kept";
    bool body = false;
    for (const std::string& t : texts(app.ui.main_list)) body = body || t.starts_with("Body");
    EXPECT_TRUE(body) << "the body is in view";
    EXPECT_TRUE(shows("a.txt")) << "the files are in view";
}

TEST_F(Details, FilesAndTheSelectedFilesDiff) {
    Git_Repo repo;
    repo.write("dir/x.txt", "x\n");
    repo.write("old.txt", "a long enough text to be found as renamed\nline two\nline three\n");
    repo.commit("base");
    repo.write("dir/x.txt", "x changed\n");
    repo.write("y.txt", "new\n");
    repo.git("mv old.txt new.txt");
    repo.write("new.txt", "a long enough text to be found as renamed\nline two\nline 3\n");
    const std::string change = repo.commit("change");

    Tab* tab = open_tab(repo.path());
    load(tab);
    Commit_View* v = tab->commit_view.get();
    ASSERT_EQ(v->requested_id, oid(change));
    ASSERT_EQ(file_paths(*v), (std::vector<std::string>{"dir/x.txt", "new.txt", "y.txt"}));
    EXPECT_EQ(v->files[1].status, Diff_Status::Renamed);
    EXPECT_EQ(v->files[1].old_path, "old.txt");
    EXPECT_EQ(v->selected_file, 0);
    ASSERT_TRUE(wait_diff(tab, "dir/x.txt")) << "the first file's diff is asked for at once";
    EXPECT_EQ(commit_diff(tab).doc->request.commit, oid(change));

    frame(drawer());
    const Command* name = find_text(app.ui.main_list, "x.txt");
    ASSERT_NE(name, nullptr);
    const Command* dir = find_text(app.ui.main_list, "dir");
    ASSERT_NE(dir, nullptr);
    EXPECT_GT(dir->origin.x, name->origin.x);

    // A click selects a file, gives the list the focus and asks for its diff.
    const Command* y_row = find_text(app.ui.main_list, "y.txt");
    ASSERT_NE(y_row, nullptr);
    click(y_row->origin.x, y_row->origin.y + 8, drawer());
    EXPECT_EQ(v->selected_file, 2);
    EXPECT_EQ(tab->focus_zone, 4);
    ASSERT_TRUE(wait_diff(tab, "y.txt"));

    // Down on the last file keeps it; the repeated request is dropped.
    const i64 generation = commit_diff(tab).generation;
    key(Key::Down, drawer());
    EXPECT_EQ(v->selected_file, 2);
    EXPECT_EQ(commit_diff(tab).generation, generation);
    key(Key::Up, drawer());
    EXPECT_EQ(v->selected_file, 1);
    ASSERT_TRUE(wait_diff(tab, "new.txt"));
    // A renamed and edited file shows as a rename with only its edited line.
    const Diff_Doc& renamed = *commit_diff(tab).doc;
    ASSERT_EQ(renamed.files.size(), 1u);
    EXPECT_EQ(renamed.files[0].status, Diff_Status::Renamed);
    EXPECT_EQ(renamed.files[0].old_path, "old.txt");
    EXPECT_EQ(renamed.files[0].added, 1);
    EXPECT_EQ(renamed.files[0].deleted, 1);

    // Without the focus the keys are left for others.
    tab->focus_zone = 1;
    key(Key::Up, drawer());
    EXPECT_EQ(v->selected_file, 1);
}

TEST_F(Details, LateResultsAreDropped) {
    Git_Repo repo;
    const std::string a = repo.commit_file("f", "1\n", "A");
    const std::string b = repo.commit_file("f", "2\n", "B");
    Tab* tab = open_tab(repo.path());
    load(tab);
    ASSERT_EQ(tab->commit_view->requested_id, oid(b));

    // A git that answers slowly for A, so that A's result comes last.
    testkit::Temp_Dir bin;
    const std::string git = bin.join("git");
    testkit::write_file(git, "#!/bin/sh\ncase \"$*\" in *" + std::string(trim(a)) +
                                 "*) sleep 1 ;; esac\nexec git \"$@\"\n");
    chmod(git.c_str(), 0755);
    tab->repo.git = git;

    history_select(app, row_of(tab, a), false);
    history_select(app, row_of(tab, b), false);  // B is shown already: nothing new to load
    drain(2500);
    EXPECT_EQ(tab->commit_view->requested_id, oid(b)) << "the older selection's result was dropped";

    // A result for a repository opened anew since is dropped as well.
    show_commit(app, oid(a));
    ++tab->generation;
    drain(2500);
    EXPECT_EQ(tab->commit_view->requested_id, oid(b));
}

std::atomic<bool> g_release_workers{false};

void _hold_worker(Job*) { g_release_workers.wait(false); }

// Moving through the history keeps one details job waiting, not one per row
// passed: holding Down over a hundred commits runs the details of the row
// whose job had already started and of the last row, nothing in between, and
// a refresh asked for afterwards waits behind neither. The last row's
// details are the ones shown.
TEST_F(Details, MovingThroughTheHistoryQueuesOneDetailsJob) {
    Git_Repo repo;
    testkit::sh_ok("for i in $(seq 1 110); do git commit -q --allow-empty -m c$i; done", repo.path());
    Tab* tab = open_tab(repo.path());
    load(tab);
    ASSERT_GE(tab->history->count, 105);
    const std::string first(oid_hex(history_entry(*tab->history, 1).commit.id).text());
    const Object_Id last = history_entry(*tab->history, 101).commit.id;

    // A git that logs every run and holds the details of `first` until the
    // test opens the way.
    testkit::Temp_Dir bin;
    const std::string log = bin.join("runs"), gate = bin.join("gate"), git = bin.join("git");
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    testkit::write_file(git, "#!/bin/sh\necho \"$*\" >> " + testkit::shq(log) + "\ncase \"$*\" in *' show '*" +
                                 first + "*) cat " + testkit::shq(gate) + " > /dev/null ;; esac\nexec git \"$@\"\n");
    ASSERT_EQ(::chmod(git.c_str(), 0755), 0);
    tab->repo.git = git;
    auto runs = [&](std::string_view what) {
        std::vector<std::string> out;
        const std::string text = testkit::file_exists(log) ? testkit::read_file(log) : std::string();
        for (usize at = 0, end; at < text.size(); at = end + 1) {
            end = std::min(text.find('\n', at), text.size());
            std::string line = text.substr(at, end - at);
            if (line.find(what) != std::string::npos) out.push_back(line);
        }
        return out;
    };

    // Three workers busy elsewhere; the first row's job takes the fourth and
    // is held inside git.
    g_release_workers.store(false);
    for (int i = 0; i < 3; ++i) job_push(Job_Queue_Kind::Read, job_new(nullptr, 0, _hold_worker, nullptr));
    history_select(app, 1, false);
    ASSERT_TRUE(harness::pump_until([&] { return runs(" show ").size() == 1; }));
    for (i64 row = 2; row <= 101; ++row) history_select(app, row, false);
    refresh_request(app);

    g_release_workers.store(true);
    g_release_workers.notify_all();
    const int open_gate = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(open_gate, 0);
    ::close(open_gate);
    // Both jobs ran to their end (each ends with its file listing).
    ASSERT_TRUE(harness::pump_until([&] {
        return !tab->refresh_in_flight && tab->commit_view && tab->commit_view->requested_id == last &&
               runs(" diff-tree ").size() >= 2;
    }));
    const std::vector<std::string> shows = runs(" show ");
    EXPECT_EQ(shows.size(), 2u);
    EXPECT_NE(shows.front().find(first), std::string::npos);
    EXPECT_NE(shows.back().find(oid_hex(last).text()), std::string::npos);
    EXPECT_EQ(runs(" diff-tree ").size(), 2u);
    // Before the refresh's status ran, no more than those two details had.
    const std::vector<std::string> all = runs("");
    const auto status = std::find_if(all.begin(), all.end(), [](const std::string& l) {
        return l.find(" status ") != std::string::npos;
    });
    ASSERT_NE(status, all.end());
    EXPECT_LE(std::count_if(all.begin(), status, [](const std::string& l) { return l.find(" show ") != std::string::npos; }),
              2);
    EXPECT_EQ(tab->commit_view->detail.message, "c9");
}

TEST_F(Details, ACommitNotLoadedYetIsShownAndSelectedLater) {
    Git_Repo repo;
    repo.commit_file("f", "1\n", "one");
    Tab* tab = open_tab(repo.path());
    load(tab);
    const std::string later = repo.commit_file("f", "2\n", "later");

    history_select_id(app, oid(later));
    EXPECT_TRUE(tab->has_pending_id);
    ASSERT_TRUE(wait_details(tab, oid(later))) << "shown while its row is not loaded";
    EXPECT_EQ(tab->commit_view->detail.message, "later");

    load(tab);
    EXPECT_FALSE(tab->has_pending_id);
    EXPECT_EQ(tab->history_row, 0);
    EXPECT_EQ(tab->history_id, oid(later));
}

// A commit that many branches point at keeps its message and files in view:
// its pills take at most two rows, the last ending in "+N more", whose menu
// lists the refs that are not shown and copies the one chosen.
TEST_F(Details, ManyRefsKeepTheMessageAndFilesInView) {
    Git_Repo repo;
    repo.commit_file("a.txt", "1\n", "Add the thing");
    for (int i = 0; i < 40; ++i) repo.git(format("branch feature/branch-%02d", i64(i)));
    const f32 panel = 330;  // the panel's height under the history list in a new tab
    auto draw = [&] { draw_commit_details(app, Rect{0, 0, width, panel}); };
    Tab* tab = open_tab(repo.path());
    load(tab);
    frame(draw);
    const Paint_List& list = app.ui.main_list;
    auto inside = [&](std::string_view text) {
        const Command* c = find_text(list, text);
        return c && c->origin.y >= 0 && c->origin.y + 16 <= panel;
    };
    EXPECT_TRUE(inside("Add the thing")) << "the summary";
    EXPECT_TRUE(inside("a.txt")) << "the file list's row";

    std::vector<std::string> pills, more;
    for (const Command& c : list.commands) {
        if (!harness::is_text(c)) continue;
        std::string t(text_of(list, c));
        if (t.starts_with("feature/") || t == "main") pills.push_back(t);
        if (t.starts_with("+") && t.ends_with(" more")) more.push_back(t);
    }
    ASSERT_EQ(more.size(), 1u);
    ASSERT_LT(pills.size(), 41u);
    EXPECT_EQ(more[0], format("+%d more", i64(41 - pills.size())));

    const Command* pill = find_text(list, more[0]);
    click(pill->origin.x + 3, pill->origin.y + 8, draw);
    frame(draw);
    // The refs come in name order; the menu starts with the first not shown.
    const std::string next = format("feature/branch-%02d", i64(pills.size()));
    std::vector<std::string> listed = texts(app.ui.overlay_list);
    EXPECT_NE(std::find(listed.begin(), listed.end(), next), listed.end());
    EXPECT_EQ(std::find(listed.begin(), listed.end(), pills.back()), listed.end()) << "a shown pill is not listed";
    const Command* item = find_text(app.ui.overlay_list, next);
    ASSERT_NE(item, nullptr);
    click(item->origin.x + 4, item->origin.y + 8, draw);
    ASSERT_GT(app.ui.toast_count, 0);
    EXPECT_EQ(app.ui.toasts[app.ui.toast_count - 1].text_view(), "Copied " + next);
}

// Thousands of refs on the commit shown: the pills take what fits, the
// "+N more" pill counts the rest, and the frame's arena gives out no more
// than with one ref there.
TEST_F(Details, ThousandsOfRefsCostThePanelWhatItsPillsDo) {
    Git_Repo repo;
    const std::string head = repo.commit_file("a.txt", "1\n", "Add the thing");
    const f32 panel = 330;
    auto draw = [&] { draw_commit_details(app, Rect{0, 0, width, panel}); };
    Tab* tab = open_tab(repo.path());
    load(tab);
    const i64 alone = arena_used(draw);
    crowd(repo, head, 2000);
    load(tab);
    const i64 crowded = arena_used(draw);
    EXPECT_LT(crowded - alone, 8192) << "with one ref " << alone << " bytes, with 4,000 more " << crowded;

    frame(draw);
    const Paint_List& list = app.ui.main_list;
    i64 pills = 0;
    std::string more;
    for (const Command& c : list.commands) {
        if (!harness::is_text(c)) continue;
        std::string t(text_of(list, c));
        pills += t.starts_with("crowd/") || t == "main";
        if (t.starts_with("+") && t.ends_with(" more")) more = t;
    }
    ASSERT_GT(pills, 0);
    EXPECT_EQ(more, format("+%d more", 2001 - pills)) << "the pull refs are not counted";
}

// Forty branches on one commit in a window 900 pixels high: the "+N more"
// menu holds more names than the window, and scrolls so that every ref the
// pills leave out can be seen and copied, the last one too.
TEST_F(Details, EveryRefOfACrowdedCommitIsReachableFromTheMoreMenu) {
    Git_Repo repo;
    repo.commit_file("a.txt", "1\n", "Add the thing");
    for (int i = 0; i < 40; ++i) repo.git(format("branch feature/branch-%02d", i64(i)));
    width = 1440;
    height = 900;
    const f32 panel = 330;
    auto draw = [&] { draw_commit_details(app, Rect{0, 0, width, panel}); };
    Tab* tab = open_tab(repo.path());
    load(tab);
    frame(draw);

    std::set<std::string> all = {"main"}, reached;
    for (int i = 0; i < 40; ++i) all.insert(format("feature/branch-%02d", i64(i)));
    std::string more;
    for (const std::string& t : texts(app.ui.main_list)) {
        if (all.count(t)) reached.insert(t);
        if (t.starts_with("+") && t.ends_with(" more")) more = t;
    }
    ASSERT_FALSE(more.empty());
    const Command* pill = find_text(app.ui.main_list, more);
    click(pill->origin.x + 3, pill->origin.y + 8, draw);
    frame(draw);
    ASSERT_TRUE(menu_is_open(app.ui));

    // The names drawn wholly inside the menu's panel and the window.
    bool left_out = false;  // a row saying that more refs are not listed
    auto visible = [&] {
        std::vector<const Command*> out;
        const Rect m = app.ui.menu.rect;
        const f32 top = std::max(m.y, 0.0f), bottom = std::min(m.y + m.h, height);
        for (const Command& c : app.ui.overlay_list.commands) {
            if (!harness::is_text(c)) continue;
            left_out = left_out || text_of(app.ui.overlay_list, c).starts_with("…and");
            if (c.origin.y >= top && c.origin.y + 16 <= bottom) out.push_back(&c);
        }
        return out;
    };
    const std::string last = "feature/branch-39";
    const Command* item = nullptr;
    for (int notch = 0; notch < 60 && !item; ++notch) {
        for (const Command* c : visible()) {
            const std::string t(text_of(app.ui.overlay_list, *c));
            if (all.count(t)) reached.insert(t);
            if (t == last) item = c;
        }
        if (item) break;
        const Rect m = app.ui.menu.rect;
        app.ui.mouse = Point{m.x + 30, m.y + m.h / 2};
        app.ui.wheel.dy = 1;
        frame(draw);
    }
    EXPECT_FALSE(left_out) << "no ref is left out of the menu";
    EXPECT_EQ(reached, all) << "every ref is a pill or can be scrolled to in the menu";
    ASSERT_NE(item, nullptr) << "the last ref comes into view";
    click(item->origin.x + 4, item->origin.y + 8, draw);
    ASSERT_GT(app.ui.toast_count, 0);
    EXPECT_EQ(app.ui.toasts[app.ui.toast_count - 1].text_view(), "Copied " + last);
    EXPECT_FALSE(menu_is_open(app.ui));
}

}  // namespace
}  // namespace brenvik::test
