// Names that hold control characters or bidirectional controls, drawn as
// data: a file named "x", line feed, "VERSION A (evil).txt" in a folder whose
// name holds an escape, or "rtl", U+202E, "txt.exe", is one line with the
// same visible marks in every list, header, dialog, card, tab, history row,
// panel and toast that shows it, and no text a frame draws holds a control
// character or a bidirectional override or isolate. Whole frames of the
// application (app_frame), headless, on real repositories; each place is
// checked in the frame's paint lists.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/dialog.h"
#include "app/home/clone.h"
#include "app/home/home_screen.h"
#include "app/keys/keymap.h"
#include "app/repo/history.h"
#include "app/repo/jobs.h"
#include "app/repo/refresh.h"
#include "app/repo/snapshot.h"
#include "app/resolve/merge_view.h"
#include "app/resolve/progress.h"
#include "app/tab.h"
#include "app/tabs.h"
#include "app/toast.h"
#include "app/views/changes.h"
#include "app/views/commit_details.h"
#include "app/views/diff_doc.h"
#include "harness.h"
#include "merge/merge_doc.h"
#include "testkit.h"
#include "ui/text_input.h"

namespace brenvik {
namespace {

using testkit::Git_Repo;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD: a C1 control, or a byte of no character
// The marks: the control pictures of line feed, escape, bell, tab and
// carriage return, and the mark of a bidirectional control.
const std::string LF = "\xE2\x90\x8A", ESC = "\xE2\x90\x9B", BEL = "\xE2\x90\x87", TAB = "\xE2\x90\x89",
                  CR = "\xE2\x90\x8D", BIDI = "\xE2\x87\x84";
const std::string RLO = "\xE2\x80\xAE", LRI = "\xE2\x81\xA6";
const std::string kName = "x\nVERSION A (evil).txt";
const std::string kShownName = "x" + LF + "VERSION A (evil).txt";
const std::string kDir = "dir\x1b[7m";
const std::string kShownDir = "dir" + ESC + "[7m";
const std::string kPath = kDir + "/" + kName;
const std::string kShownPath = kShownDir + "/" + kShownName;
// A second file, at the top: a bell, a tab and a C1 control (U+009B).
const std::string kOther = "b\x07""ell\tand\xC2\x9B""csi.txt";
const std::string kShownOther = "b" + BEL + "ell" + TAB + "and" + R + "csi.txt";
// A file that would read "rtlexe.txt".
const std::string kSpoof = "rtl" + RLO + "txt.exe";
const std::string kShownSpoof = "rtl" + BIDI + "txt.exe";

// What no drawn line may hold: C0 controls, DEL and C1 controls, and the
// bidirectional overrides and isolates (U+202A-U+202E, U+2066-U+2069).
bool holds_control(std::string_view s) {
    for (usize i = 0; i < s.size(); ++i) {
        const u8 c = u8(s[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < s.size() && u8(s[i + 1]) >= 0x80 && u8(s[i + 1]) <= 0x9F) return true;
        if (c == 0xE2 && i + 2 < s.size()) {
            const u8 b = u8(s[i + 1]), d = u8(s[i + 2]);
            if ((b == 0x80 && d >= 0xAA && d <= 0xAE) || (b == 0x81 && d >= 0xA6 && d <= 0xA9)) return true;
        }
    }
    return false;
}

class Shown_Paths : public harness::Ui_Thread {
protected:
    void SetUp() override {
        Ui_Thread::SetUp();
        harness::app_ready_for_frames(app, script, config.path());
    }
    void TearDown() override {
        dialog_close();
        for (Tab* t : app.tabs)
            if (t->merge) {
                app.tab = t;
                merge_close(app);
            }
        // Tabs of tab_open (not the harness's own) close as the program does.
        while (!app.tabs.empty() && std::none_of(tabs.begin(), tabs.end(), [&](auto& t) { return t.get() == app.tabs[0]; }))
            tab_close(app, 0);
        Ui_Thread::TearDown();
    }

    // A tab on the repository showing `view`, with its snapshot, its
    // history and the selected file's or commit's details in place.
    Tab* open(const Git_Repo& repo, View_Mode view) {
        Tab* tab = open_tab(repo.path());
        tab->view = view;
        if (view == View_Mode::Local_Changes) changes_init(tab->changes);
        settle();
        return tab;
    }
    void settle() {
        Tab* tab = app.tab;
        refresh_request(app);
        ASSERT_TRUE(harness::pump_until([&] {
            if (pending_writes() != 0 || tab->refresh_in_flight || !tab->snapshot) return false;
            if (!tab->history || !tab->history->done || tab->history_loading) return false;
            if (tab->merge && tab->merge->loading) return false;
            if (tab->view == View_Mode::History)
                return tab->commit_view && tab->commit_view->requested_id == tab->history_id;
            const Diff_Slot& slot = diff_slot(*tab, Diff_Target::Changes);
            return tab->changes.selected_path.empty() || (slot.doc && slot.doc->generation == slot.generation);
        }));
    }

    // The home screen's cards read their repositories off the window's
    // thread: frames until every recent path's read has come back.
    void read_cards() {
        frame();
        ASSERT_TRUE(harness::pump_until([&] {
            for (std::string_view p : app.ws.data.recent) {
                const Repo_Info& info = _repo_info(p, app.ui.time);
                if (!info.known || info.reading) return false;
            }
            return true;
        }));
        until_idle();
    }

    // Frames until the program asks for no more; what the last one drew.
    void until_idle() {
        int n = 0;
        while (frame() && ++n < 200) {
        }
        ASSERT_LT(n, 200) << "the program never went idle";
    }
    bool frame() {
        script.clock += 1.0 / 60;
        const bool more = app_frame(width, height);
        texts = harness::shown_texts(app.ui);
        runs = harness::shown_runs(app.ui);
        app.temp.release();
        return more;
    }

    // Every text of the last frame is free of control characters, and each
    // of `parts` stands in one of them (the place was drawn, as data).
    // `editable`: the text of a text field, drawn as the bytes it edits.
    void expect_shown(const std::vector<std::string>& parts, const std::string& editable = "") {
        for (const std::string& t : texts) {
            if (!editable.empty() && t == editable) continue;
            EXPECT_FALSE(holds_control(t)) << testing::PrintToString(t);
        }
        // A long text may be drawn in rows: the runs give it back joined.
        for (const std::string& part : parts)
            EXPECT_TRUE(std::any_of(runs.begin(), runs.end(),
                                    [&](const std::string& t) { return t.find(part) != std::string::npos; }))
                << "not drawn: " << testing::PrintToString(part) << dump();
    }
    std::string dump() const {
        std::string out;
        for (const std::string& t : texts) out += "\n  [" + t + "]";
        return out;
    }
    bool drawn(const std::string& text) const { return std::find(texts.begin(), texts.end(), text) != texts.end(); }

    testkit::Temp_Dir config{"brenvik-paths"};
    harness::Ui_Script script;
    f32 width = 1400, height = 800;
    std::vector<std::string> texts;
    std::vector<std::string> runs;  // texts drawn in rows, joined
};

// UNSTAGED and STAGED rows (name and folder), the diff header of the
// selected file, and the Discard question that names it.
TEST_F(Shown_Paths, ChangeListsDiffHeaderAndDiscard) {
    Git_Repo repo;
    repo.write(kPath, "one\n");
    repo.commit("first");
    repo.write(kPath, "two\n");
    repo.write(kOther, "new\n");
    repo.git("add -- " + testkit::shq(kOther));
    Tab* tab = open(repo, View_Mode::Local_Changes);
    ASSERT_EQ(tab->changes.selected_path, kPath);
    until_idle();
    expect_shown({kShownName, kShownDir, kShownOther, kShownPath});
    EXPECT_TRUE(drawn(kShownName)) << "the name is a row of its own";
    EXPECT_TRUE(drawn(kShownPath)) << "the diff header";

    dialog_open(Dialog_Kind::Discard, kPath, false, false);
    until_idle();
    expect_shown({"Discard all changes to " + kShownPath + "? This cannot be undone."});
}

// The Conflicts rows, the resolver's header (name, and "File 1 of 2"
// beside it) and its question before unsaved edits are dropped.
TEST_F(Shown_Paths, ConflictsAndTheResolver) {
    Git_Repo repo;
    for (const std::string side : {"base", "theirs", "ours"}) {
        if (side == "theirs") repo.git("switch -q -c other");
        if (side == "ours") repo.git("switch -q main");
        repo.write(kPath, side + "\n");
        repo.write(kOther, side + "\n");
        repo.commit(side);
    }
    ASSERT_NE(repo.git_try("merge other").code, 0);
    Tab* tab = open(repo, View_Mode::Local_Changes);
    until_idle();
    expect_shown({"CONFLICTS", kShownName, kShownOther});
    EXPECT_TRUE(drawn(kShownName));

    merge_open(app, kPath);
    settle();
    ASSERT_NE(tab->merge, nullptr);
    ASSERT_NE(tab->merge->doc, nullptr) << tab->merge->error;
    until_idle();
    expect_shown({kShownName, "File 1 of 2"});
    EXPECT_TRUE(drawn(kShownName));

    doc_resolve_all(tab->merge->doc, Resolution::Ours);
    merge_back(app);
    until_idle();
    expect_shown({"Discard your unsaved changes to " + kShownPath + "?"});
}

// The Ignore dialog: its title, the suggestions, the patterns of a choice
// of several, and the file named in "Stop tracking".
TEST_F(Shown_Paths, IgnoreDialog) {
    Git_Repo repo;
    repo.write(kPath, "one\n");
    repo.commit("first");
    repo.write(kPath, "two\n");
    repo.write(kDir + "/" + kOther, "new\n");
    open(repo, View_Mode::Local_Changes);
    const std::string other_path = kDir + "/" + kOther;
    // Patterns escape the "[" of the folder's name for git.
    const std::string shown_dir_pattern = "/dir" + ESC + "\\[7m/";
    struct Case {
        const char* what;
        std::vector<std::string_view> paths;
        std::vector<std::string> shown;
    } cases[] = {
        {"one tracked file", {kPath}, {"Ignore " + kShownName, shown_dir_pattern + kShownName}},
        {"two files, one tracked",
         {kPath, other_path},
         {"Ignore 2 files", shown_dir_pattern + kShownOther + ", " + shown_dir_pattern + kShownName,
          shown_dir_pattern, "Stop tracking " + kShownName + " (it stays on disk)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialog_open_ignore(app, c.paths);
        until_idle();
        // The pattern field holds the pattern as it would be written (a line
        // break in it is refused then); its bytes are what it edits.
        expect_shown(c.shown, std::string(text_buffer_string(app.dialog.input)));
        dialog_close();
    }
}

// The files of a commit in its details.
TEST_F(Shown_Paths, CommitDetailsFiles) {
    Git_Repo repo;
    repo.write(kPath, "one\n");
    repo.write(kOther, "two\n");
    repo.commit("both");
    open(repo, View_Mode::History);
    until_idle();
    expect_shown({kShownName, kShownDir, kShownOther});
}

// A repository whose folder name holds control characters: the tab, its
// tooltip, the header, a remote's address in the sidebar's tooltip, and its
// card on the home screen with its path; a path that is no repository in its
// tab and its panel; cards of paths that are gone (the tile's letter too),
// and the destination of a running clone.
TEST_F(Shown_Paths, RepositoryNamesInTabsHeaderPanelAndHome) {
    testkit::Temp_Dir holder;
    const std::string folder = holder.join("repo\x1b]0;title\x07" "name");
    const std::string shown_folder = holder.join("repo" + ESC + "]0;title" + BEL + "name");
    const std::string remote = holder.join("far\x1b[5maway");
    testkit::sh_ok("git init -q -b main " + testkit::shq(folder) + " && cd " + testkit::shq(folder) +
                   " && git config user.name T && git config user.email t@example.invalid && echo a > a &&"
                   " git add a && git commit -q -m first && git remote add origin " + testkit::shq(remote));
    tab_open(app, folder, true);
    ASSERT_TRUE(harness::pump_until_opened(app));
    Tab* tab = app.tab;
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(tab->opened) << tab->error;
    settle();
    until_idle();
    const std::string shown_name = "repo" + ESC + "]0;title" + BEL + "name";
    expect_shown({shown_name});
    EXPECT_GE(std::count(texts.begin(), texts.end(), shown_name), 2) << "the tab and the header";

    // Tooltips: the tab's names the repository's folder, the remote's its
    // address.
    const std::pair<std::string, std::string> tips[] = {{shown_name, shown_folder},
                                                        {"origin", holder.join("far" + ESC + "[5maway")}};
    for (const auto& [over, tip] : tips) {
        SCOPED_TRACE(over);
        const Command* c = harness::find_shown(app.ui, over);
        ASSERT_NE(c, nullptr);
        app.ui.mouse = Point{c->origin.x + 3, c->origin.y + 8};
        until_idle();
        expect_shown({tip});
        EXPECT_TRUE(drawn(tip)) << dump();
    }
    app.ui.mouse = Point{-100, -100};

    const std::string missing = holder.join("gone\x1b[2Jhe\nre");
    const std::string shown_missing = holder.join("gone" + ESC + "[2Jhe" + LF + "re");
    tab_open(app, missing, true);
    ASSERT_TRUE(harness::pump_until_opened(app));
    until_idle();
    expect_shown({"gone" + ESC + "[2Jhe" + LF + "re", shown_missing});

    // The home screen: the repository and two paths that are gone, one of
    // them with a control character first; a clone running meanwhile.
    const std::string bell = holder.join("\x07" "bell");
    app.ws.data.recent = _strs_append(app.ws.arena.get(), app.ws.data.recent, missing);
    app.ws.data.recent = _strs_append(app.ws.arena.get(), app.ws.data.recent, bell);
    Clone_State& clone = app.home.clone;
    const std::string dest = holder.join("clone\x1b[1mto");
    clone.dest = dest;
    clone.running = true;
    action_run(app, Action::Home);
    clone.running = false;
    read_cards();
    clone.running = true;
    for (int i = 0; i < 3; ++i) frame();  // a running clone's bar moves on for ever
    clone.running = false;
    expect_shown({shown_name, shown_folder, shown_missing + " — not found",
                  BEL + "bell", holder.join(BEL + "bell") + " — not found",
                  "Cloning into " + holder.join("clone" + ESC + "[1mto")});
    EXPECT_TRUE(drawn(BEL)) << "the tile's letter";
}

// A file whose name turns its own letters around, in its row, the diff
// header and the Ignore dialog (whose second suggestion is still "*.exe":
// that is the file's real extension).
TEST_F(Shown_Paths, BidiControlsInFileNames) {
    Git_Repo repo;
    repo.write(kSpoof, "one\n");
    repo.commit("first");
    repo.write(kSpoof, "two\n");
    Tab* tab = open(repo, View_Mode::Local_Changes);
    ASSERT_EQ(tab->changes.selected_path, kSpoof);
    until_idle();
    expect_shown({kShownSpoof});
    EXPECT_GE(std::count(texts.begin(), texts.end(), kShownSpoof), 2) << "the row and the diff header" << dump();

    const std::string_view paths[] = {kSpoof};
    dialog_open_ignore(app, paths);
    until_idle();
    expect_shown({"Ignore " + kShownSpoof, "/" + kShownSpoof, "*.exe"}, std::string(text_buffer_string(app.dialog.input)));
}

// Commit subjects with a bidirectional override, an isolate and an escape:
// the history's rows draw them with the marks the details panel uses.
TEST_F(Shown_Paths, SubjectsInHistoryAndDetails) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "Fix " + RLO + "gnp.exe and " + LRI + "that");
    repo.commit_file("a.txt", "b\n", "Paint \x1b[31mred\x1b[0m");
    open(repo, View_Mode::History);
    until_idle();
    const std::string escaped = "Paint " + ESC + "[31mred" + ESC + "[0m";
    expect_shown({"Fix " + BIDI + "gnp.exe and " + BIDI + "that", escaped});
    EXPECT_GE(std::count(texts.begin(), texts.end(), escaped), 2) << "its row and the details" << dump();
}

// A repository folder named to read backwards, in its tab; and a toast that
// names a path with a line feed and an override: one line, marked.
TEST_F(Shown_Paths, TabsAndToastsWithSpoofingNames) {
    testkit::Temp_Dir holder;
    const std::string folder = holder.join(kSpoof);
    testkit::sh_ok("git init -q -b main " + testkit::shq(folder) + " && cd " + testkit::shq(folder) +
                   " && git config user.name T && git config user.email t@example.invalid && echo a > a &&"
                   " git add a && git commit -q -m first");
    tab_open(app, folder, true);
    ASSERT_TRUE(harness::pump_until_opened(app));
    ASSERT_NE(app.tab, nullptr);
    ASSERT_TRUE(app.tab->opened) << app.tab->error;
    settle();
    until_idle();
    expect_shown({kShownSpoof});
    EXPECT_TRUE(drawn(kShownSpoof)) << "the tab" << dump();

    const std::string missing = holder.join("gone\n" + kSpoof);
    app.ws.data.recent = _strs_append(app.ws.arena.get(), app.ws.data.recent, missing);
    action_run(app, Action::Home);
    read_cards();
    // A click on the card of the path that is gone.
    const auto card = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
        return t.find("not found") != std::string::npos && t.find("gone") != std::string::npos;
    });
    ASSERT_NE(card, texts.end()) << dump();
    const Command* c = harness::find_shown(app.ui, *card);
    ASSERT_NE(c, nullptr);
    app.ui.mouse = Point{c->origin.x + 3, c->origin.y + 8};
    frame();
    app.ui.mouse_down[0] = app.ui.mouse_pressed[0] = true;
    frame();
    app.ui.mouse_down[0] = false;
    app.ui.mouse_released[0] = true;
    frame();
    app.ui.mouse_released[0] = false;
    app.ui.mouse = Point{-100, -100};
    frame();
    expect_shown({holder.join("gone" + LF + kShownSpoof) + " does not exist"});
    EXPECT_TRUE(drawn(holder.join("gone" + LF + kShownSpoof) + " does not exist")) << "one line" << dump();
}

}  // namespace
}  // namespace brenvik
