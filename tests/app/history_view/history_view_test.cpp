// The history view over real repositories: only visible rows are drawn,
// selection by mouse and keys within the published rows, ref pills and the
// HEAD row, a graph wider than its column, the commit menu and what its
// entries do; and the small helpers (relative dates, split paths).
#include <algorithm>
#include <set>

#include "app/appearance.h"
#include "app/dialogs/dialog.h"
#include "app/repo/jobs.h"
#include "app/repo/snapshot.h"
#include "app/toast.h"
#include "app/views/history_view.h"
#include "core/format.h"
#include "view_fixture.h"

namespace brenvik::test {
namespace {

using testkit::Git_Repo;

constexpr f32 kListTop = 38 + 26;  // below the search band and the header

// Commits for git fast-import: `count` commits on main with subjects
// "c0".."c<count-1>", one second apart.
std::string linear_stream(int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        std::string subject = "c" + std::to_string(i);
        s += format("commit refs/heads/main\nmark :%d\ncommitter Ada <ada@example.invalid> %d +0000\ndata %d\n%s\n",
                    i + 1, 1700000000 + i, i64(subject.size()), subject);
        if (i > 0) s += format("from :%d\n", i);
        s += format("M 644 inline f\ndata %d\n%d\n\n", i64(std::to_string(i).size() + 1), i);
    }
    return s;
}

void fast_import(const Git_Repo& repo, const std::string& stream) {
    testkit::write_file(repo.join(".git/import"), stream);
    testkit::sh_ok("git fast-import --quiet < .git/import && git reset -q --hard", repo.path());
}

class History_View : public View_Test {
protected:
    void draw() { draw_history(app, Rect{0, 0, width, height}); }
    std::function<void()> drawer() {
        return [this] { draw(); };
    }
    f32 row_y(i64 row) const { return kListTop + 28 * f32(row) + 14; }
    // Subjects drawn this frame among the commits' "c<n>" subjects.
    std::vector<std::string> subjects_drawn() const {
        std::vector<std::string> out;
        const Paint_List& list = app.ui.main_list;
        for (const Command& c : list.commands) {
            if (c.kind != Command_Kind::Text_Box || c.font == app.theme.font_mono) continue;
            std::string t(text_of(list, c));
            if (t.size() > 1 && t[0] == 'c' && std::all_of(t.begin() + 1, t.end(), ::isdigit)) out.push_back(t);
        }
        return out;
    }
    // Graph nodes and edges are drawn in the lane colours themselves.
    bool lane_colour(Color c) const {
        for (const Color& l : app.theme.lanes)
            if (l.r == c.r && l.g == c.g && l.b == c.b && l.a == c.a) return true;
        return false;
    }
    // The ends of a lane line: a curve's first and last points, or the
    // middle of a straight piece's top and bottom (drawn as a box two
    // pixels wide). False for anything else.
    bool lane_line(const Paint_List& list, const Command& c, Point& a, Point& b) const {
        if (!lane_colour(c.colour)) return false;
        if (c.kind == Command_Kind::Fill_Rect && c.rect.w == 2) {
            a = {c.rect.x + 1, c.rect.y}, b = {c.rect.x + 1, c.rect.y + c.rect.h};
            return true;
        }
        if (c.kind != Command_Kind::Polyline && c.kind != Command_Kind::Stroke_Path) return false;
        const auto points = list.points.slice(c.range.start, c.range.count);
        a = points.front(), b = points.back();
        return true;
    }
    std::vector<std::string> overlay_texts() const { return texts(app.ui.overlay_list); }
    // Clicks the open menu's entry with this label.
    void choose(std::string_view label) {
        const Command* c = find_text(app.ui.overlay_list, label);
        ASSERT_NE(c, nullptr) << label;
        click(c->origin.x + 4, c->origin.y + 8, drawer());
        frame(drawer());  // the closed menu blocks the pointer for one more frame
    }
};

TEST_F(History_View, DrawsOnlyTheVisibleRowsOfALongHistory) {
    Git_Repo repo;
    fast_import(repo, linear_stream(3000));
    Tab* tab = open_tab(repo.path());
    load(tab);
    ASSERT_EQ(tab->history->count, 3000);

    frame(drawer());
    const i64 visible = i64((height - kListTop) / 28) + 1;
    std::vector<std::string> drawn = subjects_drawn();
    EXPECT_EQ(i64(drawn.size()), visible);
    EXPECT_EQ(drawn.front(), "c2999");  // newest first

    // Selecting a row far down with scrolling brings it into view.
    history_select(app, 2000, true);
    frame(drawer());
    EXPECT_FALSE(tab->history_scroll_to_selection);
    drawn = subjects_drawn();
    EXPECT_LE(i64(drawn.size()), visible + 1);  // a row cut at each end
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), "c999"), drawn.end());
    EXPECT_EQ(std::find(drawn.begin(), drawn.end(), "c2999"), drawn.end());
}

TEST_F(History_View, SelectingByMouseAndKeysStaysWithinThePublishedRows) {
    Git_Repo repo;
    fast_import(repo, linear_stream(60));
    Tab* tab = open_tab(repo.path());
    load(tab);
    frame(drawer());

    // A press selects the row, focuses the list and asks for its details.
    click(500, row_y(2), drawer());
    EXPECT_EQ(tab->history_row, 2);
    EXPECT_EQ(tab->focus_zone, 1);
    const Object_Id second = history_entry(*tab->history, 2).commit.id;
    EXPECT_EQ(tab->details_request, second);
    ASSERT_TRUE(wait_details(tab, second));

    const i64 page = i64((height - kListTop) / 28);
    ASSERT_LT(3 * page, 60 + page);
    struct Step {
        Key key;
        i64 row;
    } steps[] = {{Key::Down, 3},         {Key::Up, 2},         {Key::Page_Down, 2 + page}, {Key::Page_Down, 2 + 2 * page},
                 {Key::Page_Down, 59},   {Key::Down, 59},      {Key::Page_Up, 59 - page},  {Key::Page_Up, 59 - 2 * page},
                 {Key::Page_Up, 0},      {Key::Up, 0}};
    for (const Step& s : steps) {
        key(s.key, drawer());
        EXPECT_EQ(tab->history_row, s.row) << "after key " << int(s.key);
    }

    // Several keys in one frame: Page Down wins over Up and Down.
    app.ui.keys = {Key_Event{Key::Down, 0, 0}, Key_Event{Key::Page_Down, 0, 0}, Key_Event{Key::Up, 0, 0}};
    frame(drawer());
    EXPECT_EQ(tab->history_row, page);

    // Keys are left for others under a dialog, or without the list's focus.
    usize left = 0;
    auto draw_and_count = [&] {
        draw();
        left = app.ui.keys.size();
    };
    dialog_open(Dialog_Kind::New_Branch, "", false, false);
    key(Key::Down, draw_and_count);
    EXPECT_EQ(left, 1u);
    dialog_close();
    tab->focus_zone = 5;
    key(Key::Down, draw_and_count);
    EXPECT_EQ(left, 1u);
    EXPECT_EQ(tab->history_row, page);
}

// A commit whose author date git cannot read shows no age in its row (it
// is not the start of 1970); one at the start of 1970 shows its age.
TEST_F(History_View, AnUnreadableDateShowsNoAge) {
    Git_Repo repo;
    repo.commit_file("a", "1\n", "first");
    const std::string epoch = repo.raw_commit("0 +0000", "At the epoch");
    repo.git("update-ref refs/heads/main " + repo.raw_commit("garbled", "No date"));
    repo.git("tag epoch " + epoch);
    Tab* tab = open_tab(repo.path());
    load(tab);
    ASSERT_EQ(tab->history->count, 3);
    frame(drawer());
    ASSERT_TRUE(shows("No date"));
    std::vector<std::string> ages;
    for (const std::string& t : texts(app.ui.main_list))
        if (t.ends_with(" ago") || t == "just now" || t == "yesterday") ages.push_back(t);
    ASSERT_EQ(ages.size(), 2u) << "one age each for the first commit and the one at the epoch";
    EXPECT_EQ(std::count_if(ages.begin(), ages.end(), [](const std::string& t) { return t.ends_with("years ago"); }), 1);
}

// A subject of a megabyte is drawn from its start and an ellipsis, in its
// own column: never laid out whole, neither in the list nor when a search
// lands on it; the search still reads all of it.
TEST_F(History_View, AHugeSubjectIsDrawnFromItsStart) {
    Git_Repo repo;
    repo.commit_file("a", "1\n", "before");
    const std::string subject = "Huge " + std::string(1 << 20, 'x') + " tail-word";
    testkit::write_file(repo.join(".git/message"), subject + "\n");
    repo.git("add -A");
    repo.write("a", "2\n");
    repo.git("commit -q -a -F .git/message");
    repo.commit_file("a", "3\n", "after");
    Tab* tab = open_tab(repo.path());
    load(tab);
    ASSERT_EQ(tab->history->count, 3);
    auto drawn_subject = [&]() -> std::string {
        for (const std::string& t : texts(app.ui.main_list))
            if (t.starts_with("Huge xxx")) return t;
        return {};
    };
    frame(drawer());
    std::string drawn = drawn_subject();
    ASSERT_FALSE(drawn.empty());
    EXPECT_LT(drawn.size(), 8192u);
    EXPECT_TRUE(drawn.ends_with("xxx…")) << drawn.substr(drawn.size() - 16);

    // Found by the word at its very end, the row is selected and drawn the same.
    text_buffer_set(tab->search_query, "tail-word");
    for (int k = 0; k < 3 && tab->matches.empty(); ++k) frame(drawer());
    ASSERT_EQ(tab->matches, std::vector<i64>{1});
    frame(drawer());
    EXPECT_EQ(tab->history_row, 1);
    drawn = drawn_subject();
    EXPECT_LT(drawn.size(), 8192u);
    EXPECT_TRUE(drawn.ends_with("xxx…"));
}

TEST_F(History_View, RefPillsAndTheHeadRow) {
    Git_Repo repo;
    const std::string base = repo.commit_file("f", "1\n", "base");
    const std::string head = repo.commit_file("f", "2\n", "head");
    repo.git("branch topic");
    repo.git("tag -a v1 -m release");
    repo.git("update-ref refs/remotes/origin/main " + head);
    repo.git("symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/main");
    repo.write("f", "3\n");
    repo.git("stash push -q");
    repo.git("tag old " + base);
    Tab* tab = open_tab(repo.path());
    load(tab);

    std::vector<std::string> names;
    for (const Ref_Entry* r : commit_refs(app, oid(head), app.temp.resource())) names.emplace_back(r->short_name);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"main", "topic", "v1", "origin/main"}))
        << "no stash, no remote HEAD; the annotated tag by its commit";

    frame(drawer());
    const Theme& th = app.theme;
    struct Pill {
        const char* text;
        Color colour;
    } pills[] = {{"main", th.on_accent}, {"topic", th.accent_hover}, {"origin/main", th.theirs}, {"v1", th.warning},
                 {"old", th.warning}};
    // Each pill's text takes its kind's colour, moved only as far as it must
    // be to read on its pill: its own kind's colour is still the nearest.
    auto distance = [](Color a, Color b) {
        return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
    };
    for (const Pill& p : pills) {
        const Command* c = find_text(app.ui.main_list, p.text);
        ASSERT_NE(c, nullptr) << p.text;
        for (const Pill& other : pills)
            if (distance(other.colour, p.colour) > 0.05f)
                EXPECT_LT(distance(c->colour, p.colour), distance(c->colour, other.colour)) << p.text << " / " << other.text;
    }
    EXPECT_EQ(find_text(app.ui.main_list, "origin/main")->origin.y, find_text(app.ui.main_list, "main")->origin.y);
    EXPECT_EQ(find_text(app.ui.main_list, "head")->font, th.font_ui_semibold) << "the HEAD row";
    EXPECT_EQ(find_text(app.ui.main_list, "base")->font, th.font_ui);

    // Pills stop where the description column leaves less than 80 pixels.
    width = 420;  // graph 64, description 420 - 64 - 80 (id) - 80 (date) - 90 (author) = 106
    frame(drawer());
    EXPECT_TRUE(shows("main"));
    EXPECT_FALSE(shows("origin/main"));
}

// A commit that thousands of refs point at (a mirror's pull refs, a team's
// branches) costs its row what the pills it shows cost: the frame's arena
// gives out no more than with one ref there, and the pills still come in
// the refs' order.
TEST_F(History_View, ARowWithThousandsOfRefsCostsWhatItsPillsDo) {
    Git_Repo repo;
    repo.commit_file("f", "1\n", "base");
    const std::string head = repo.commit_file("f", "2\n", "head");
    Tab* tab = open_tab(repo.path());
    load(tab);
    const i64 alone = arena_used(drawer());
    ASSERT_TRUE(shows("main"));

    crowd(repo, head, 2000);
    load(tab);
    ASSERT_EQ(tab->snapshot->refs.size(), 4001u);
    const i64 crowded = arena_used(drawer());
    EXPECT_LT(crowded - alone, 4096) << "with one ref " << alone << " bytes, with 4,000 more " << crowded;

    const auto all = commit_refs(app, oid(head), app.temp.resource());
    ASSERT_EQ(all.size(), 2001u) << "the branches, not the pull refs";
    EXPECT_EQ(commit_refs_count(app, oid(head)), 2001u);
    const auto first = commit_refs_first(app, oid(head), 3, app.temp.resource());
    ASSERT_EQ(first.size(), 3u);
    for (usize i = 0; i < first.size(); ++i) EXPECT_EQ(first[i], all[i]);
    EXPECT_TRUE(shows(std::string(all[0]->short_name)));
    EXPECT_TRUE(shows(std::string(all[1]->short_name)));
    app.temp.release();
}

// The list beside the sidebar of the smallest window (549 wide) still shows
// a subject behind a commit's ref pills: the author and date columns give
// way first, and keep their texts.
TEST_F(History_View, ANarrowListKeepsRoomForTheSubject) {
    Git_Repo repo;
    repo.commit_file("f", "1\n", "Describe the change in enough words to need the room");
    repo.git("branch topic");
    repo.git("tag v1");
    // Alone on its commit, a ref with a long name is cut to leave the room.
    repo.commit_file("f", "2\n", "A subject behind one long ref name");
    repo.git("branch release-candidate-with-a-long-name");
    repo.git("reset -q --hard HEAD~1");
    Tab* tab = open_tab(repo.path());
    load(tab);
    for (f32 w : {549.0f, 1200.0f}) {
        SCOPED_TRACE(testing::Message() << "width " << w);
        width = w;
        frame(drawer());
        for (const char* text :
             {"Describe the change in enough words to need the room", "A subject behind one long ref name"}) {
            const Command* subject = find_text(app.ui.main_list, text);
            ASSERT_NE(subject, nullptr) << text;
            EXPECT_GE(subject->width, 7.0f * 14) << "at least 14 characters of " << text;
        }
        for (const char* shown : {"main", "AUTHOR", "DATE", "COMMIT"}) EXPECT_TRUE(shows(shown)) << shown;
    }
}

TEST_F(History_View, AGraphWiderThanItsColumnStillShowsEveryCommit) {
    // 30 branches from one root, each one commit: 30 lanes at once.
    Git_Repo repo;
    std::string s = "commit refs/heads/main\nmark :1\ncommitter Ada <a@b> 1700000000 +0000\ndata 4\nroot\n"
                    "M 644 inline f\ndata 2\n0\n\n";
    for (int i = 0; i < 30; ++i)
        s += format("commit refs/heads/b%d\nmark :%d\ncommitter Ada <a@b> %d +0000\ndata 3\nb%02d\nfrom :1\n"
                    "M 644 inline f\ndata 2\n%d\n\n",
                    i, i + 2, 1700000100 + i, i, i % 10);
    fast_import(repo, s);
    Tab* tab = open_tab(repo.path());
    load(tab);
    ASSERT_GE(tab->history->width, 30);

    height = kListTop + 28 * 32;  // every row in view
    frame(drawer());
    // The graph column keeps its width, 14 * 24 + 14 = 350: lanes 0 to 23 fit
    // whole. A commit in a lane past them is drawn on lane 23 with a mark.
    const f32 graph_right = 14 * 24 + 14, last_centre = 10 + 14 * 23 + 7;
    const i64 rows = std::min<i64>(tab->history->count, i64((height - kListTop) / 28) + 1);
    std::pmr::monotonic_buffer_resource mem;
    std::vector<f32> node_rows, mark_rows, hidden_rows;
    for (i64 i = 0; i < rows; ++i)
        if (history_row(*tab->history, i, &mem).lane > 23) hidden_rows.push_back(kListTop + 28 * f32(i));
    ASSERT_EQ(hidden_rows.size(), 6u) << "lanes 24 to 29 hold one commit each";

    i64 edges = 0;
    const Paint_List& list = app.ui.main_list;
    for (const Command& c : list.commands) {
        if (lane_colour(c.colour) && (c.kind == Command_Kind::Fill_Ellipse || c.kind == Command_Kind::Stroke_Ellipse)) {
            EXPECT_LE(c.rect.x + c.rect.w / 2, last_centre + 0.01f);
            node_rows.push_back(c.rect.y + c.rect.h / 2 - 14);
        }
        const auto points = list.points.slice(c.range.start, c.range.count);
        if (Point a, b; lane_line(list, c, a, b)) {
            EXPECT_LE(std::max(a.x, b.x), last_centre + 0.01f);
            ++edges;
        }
        // The mark: a small chevron right of the node, in no lane's colour.
        if (c.kind == Command_Kind::Stroke_Path && points.size() == 3 && !lane_colour(c.colour) &&
            points[0].y >= kListTop && points[0].x < graph_right) {
            EXPECT_GT(points[1].x, last_centre);
            EXPECT_LE(points[1].x, graph_right) << "the mark stays inside the column";
            mark_rows.push_back(points[1].y - 14);
        }
    }
    EXPECT_EQ(i64(node_rows.size()), rows) << "every commit has its dot";
    for (i64 i = 0; i < rows && usize(i) < node_rows.size(); ++i) EXPECT_EQ(node_rows[usize(i)], kListTop + 28 * f32(i));
    EXPECT_EQ(mark_rows, hidden_rows) << "exactly the commits of hidden lanes carry the mark";
    EXPECT_GT(edges, 0);
}

TEST_F(History_View, ScrolledRowsDrawTheFullLayoutsEdges) {
    // A main line that merges an older commit every 16 commits, so rows carry
    // lanes that only pass by; 300 rows, shown from a row off the stride of
    // the stored checkpoints.
    Git_Repo repo;
    std::string s;
    for (int k = 0; k < 300; ++k) {
        s += format("commit refs/heads/main\nmark :%d\ncommitter Ada <a@b> %d +0000\ndata 4\nk%03d\n", k + 1,
                    1700000000 + k, k);
        if (k > 0) s += format("from :%d\n", k);
        if (k % 16 == 0 && k >= 7) s += format("merge :%d\n", k - 6);
        s += format("M 644 inline f\ndata 4\n%03d\n\n", k);
    }
    fast_import(repo, s);
    Tab* tab = open_tab(repo.path());
    load(tab);
    ASSERT_GE(tab->history->width, 2);

    history_select(app, 150, true);
    frame(drawer());
    Widget_State* st = app.ui.states.find(widget_id(app.ui, "history"));
    ASSERT_NE(st, nullptr);
    const i64 first = i64(st->offset() / 28), last = i64((st->offset() + height - kListTop) / 28);
    ASSERT_NE(first % 64, 0);
    // Every edge of every visible row is drawn: a bend as its own curve, a
    // straight half as a line along its lane that spans it (a lane passing
    // straight through may be one line for both halves); and nothing else.
    struct Stroke {
        Point a, b;
        bool used = false;
    };
    std::vector<Stroke> strokes;
    const Paint_List& list = app.ui.main_list;
    for (const Command& c : list.commands) {
        if (Point a, b; lane_line(list, c, a, b)) strokes.push_back({a, b});
    }
    const f32 offset = st->offset();
    auto x_of = [](u16 lane) { return 10 + 14 * f32(lane) + 7; };
    std::pmr::monotonic_buffer_resource mem;
    i64 edges = 0;
    for (i64 i = first; i <= last && i < tab->history->count; ++i) {
        const f32 top = kListTop + 28 * f32(i) - offset, mid = top + 14, bottom = top + 28;
        for (const Graph_Edge& e : history_row(*tab->history, i, &mem).edges) {
            ++edges;
            const f32 xa = x_of(e.from), xb = x_of(e.to);
            const f32 ya = e.kind == kEdgeUpper ? top : mid, yb = e.kind == kEdgeUpper ? mid : bottom;
            auto covers = [&](const Stroke& k) {
                if (xa != xb) return k.a.x == xa && k.a.y == ya && k.b.x == xb && k.b.y == yb;
                return k.a.x == xa && k.b.x == xa && std::min(k.a.y, k.b.y) <= ya && std::max(k.a.y, k.b.y) >= yb;
            };
            auto found = std::find_if(strokes.begin(), strokes.end(), covers);
            ASSERT_NE(found, strokes.end()) << "row " << i << " edge " << e.from << "->" << e.to;
            found->used = true;
        }
    }
    EXPECT_GT(edges, i64(strokes.size())) << "passing lanes are drawn whole, not in halves";
    for (const Stroke& k : strokes) EXPECT_TRUE(k.used) << "a line at x " << k.a.x << " that no edge asked for";
}

TEST_F(History_View, CommitMenu) {
    Git_Repo repo;
    const std::string first = repo.commit_file("f", "1\n", "first");
    const std::string second = repo.commit_file("f", "2\n", "second");
    for (int i = 0; i < 7; ++i) repo.git(format("tag t%d", i));
    Tab* tab = open_tab(repo.path());
    load(tab);
    frame(drawer());

    // A secondary press selects the row and opens its menu there.
    click(500, row_y(0), drawer(), 1);
    EXPECT_EQ(tab->history_row, 0);
    EXPECT_EQ(tab->commit_menu_row, 0);
    frame(drawer());
    std::vector<std::string> menu = overlay_texts();
    const std::string s2 = short_id(second);
    for (std::string label : {"New branch at " + s2 + "…", "New tag at " + s2 + "…", std::string("Checkout (detached)"),
                              std::string("Cherry-pick"), std::string("Revert"), "Rebase main onto " + s2 + "…",
                              std::string("Reset main here (mixed)"), std::string("Reset main here (hard)…"),
                              std::string("Copy commit hash"), std::string("Ctrl+C"), std::string("Copy subject")})
        EXPECT_NE(std::find(menu.begin(), menu.end(), label), menu.end()) << label;
    const auto copies = std::count_if(menu.begin(), menu.end(), [](const std::string& t) { return t.starts_with("Copy ") && t.find(" name “") != std::string::npos; });
    EXPECT_EQ(copies, 6) << "the first six refs only";

    choose("Copy commit hash");
    EXPECT_EQ(script.clipboard, std::string(trim(second)));
    EXPECT_FALSE(menu_is_open(app.ui));

    click(500, row_y(0), drawer(), 1);
    frame(drawer());
    choose("New tag at " + s2 + "…");
    EXPECT_EQ(dialog_current().kind, Dialog_Kind::New_Tag);
    EXPECT_EQ(dialog_current().subject, std::string(trim(second)));
    dialog_close();

    // Checkout (detached) on the older commit: afterwards no branch entries.
    click(500, row_y(1), drawer(), 1);
    frame(drawer());
    choose("Checkout (detached)");
    ASSERT_TRUE(harness::pump_until([&] { return tab->snapshot && tab->snapshot->detached && !tab->refresh_in_flight; }));
    EXPECT_EQ(repo.head(), first);
    frame(drawer());
    click(500, row_y(0), drawer(), 1);
    frame(drawer());
    menu = overlay_texts();
    EXPECT_NE(std::find(menu.begin(), menu.end(), "Cherry-pick"), menu.end());
    for (const std::string& t : menu) {
        EXPECT_FALSE(t.starts_with("Rebase")) << t;
        EXPECT_FALSE(t.starts_with("Reset")) << t;
    }
}

// The menu names and acts on the commit it was opened on, the branch its
// labels name and the refs it showed, while commits from a terminal move the
// rows under it; and it refuses, saying why, when that commit left the
// history, or another branch is checked out now, or the branch moved.
TEST_F(History_View, TheCommitMenuActsOnWhatItWasOpenedOn) {
    Git_Repo repo;
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(repo.commit_file("f", format("%d\n", i), format("c%d", i)));
    Tab* tab = open_tab(repo.path());
    load(tab);
    (void)toasts_take();
    // Refreshes as the watcher would and waits for the history it reloads.
    auto reload = [&](const std::function<bool()>& done) {
        refresh_request(app);
        return harness::pump_until([&] {
            return !tab->refresh_in_flight && tab->history && tab->history->done && !tab->history_loading && done();
        });
    };
    auto idle = [&] { return harness::pump_until([&] { return pending_writes() == 0 && !tab->refresh_in_flight; }); };
    auto toasts = [&] {
        std::string all;
        for (const Toast_Note& t : toasts_take()) all += t.text + "\n";
        return all;
    };
    frame(drawer());

    // Opened on c1; a commit made in a terminal moves c1 a row down.
    click(500, row_y(2), drawer(), 1);
    frame(drawer());
    const std::vector<std::string> labels = overlay_texts();
    EXPECT_NE(std::find(labels.begin(), labels.end(), "New branch at " + short_id(ids[1]) + "…"), labels.end());
    const std::string terminal = repo.commit_file("f", "terminal\n", "from a terminal");
    ASSERT_TRUE(reload([&] { return row_of(tab, ids[1]) == 3; }));
    frame(drawer());
    EXPECT_EQ(overlay_texts(), labels) << "it still names c1";
    // main moved under it: resetting would drop a commit the menu never
    // showed.
    choose("Reset main here (mixed)");
    ASSERT_TRUE(idle());
    EXPECT_EQ(toasts(), "Branch main moved since you chose it: nothing was done\n");
    EXPECT_EQ(trim(repo.git("rev-parse main")), terminal);
    // Opened again on c1, it takes main where it is now.
    click(500, row_y(3), drawer(), 1);
    frame(drawer());
    choose("Reset main here (mixed)");
    ASSERT_TRUE(idle());
    EXPECT_EQ(trim(repo.git("rev-parse main")), ids[1]);
    EXPECT_EQ(toasts(), "Reset (mixed)\n");

    // Its commit left the history meanwhile: nothing is done.
    ASSERT_TRUE(reload([&] { return row_of(tab, ids[1]) == 0; }));
    frame(drawer());
    click(500, row_y(0), drawer(), 1);
    repo.git("reset -q --hard HEAD~1");
    ASSERT_TRUE(reload([&] { return row_of(tab, ids[1]) < 0; }));
    frame(drawer());
    choose("Revert");
    EXPECT_EQ(pending_writes(), 0);
    EXPECT_EQ(toasts(), "Commit " + short_id(ids[1]) + " is no longer in the history: nothing was done\n");
    EXPECT_EQ(repo.head(), ids[0]);

    // Another branch checked out meanwhile: "Reset main here" does not
    // reset it.
    click(500, row_y(0), drawer(), 1);
    repo.git("switch -q -c other");
    ASSERT_TRUE(reload([&] { return tab->snapshot && tab->snapshot->head == "other"; }));
    frame(drawer());
    choose("Reset main here (mixed)");
    EXPECT_EQ(pending_writes(), 0);
    EXPECT_EQ(toasts(), "HEAD is now on other, not main: nothing was done\n");
    EXPECT_EQ(trim(repo.git("rev-parse other")), ids[0]);

    // A ref it showed moved meanwhile: its name is not copied as this
    // commit's.
    repo.git("tag v1");
    ASSERT_TRUE(reload([&] { return tab->snapshot && tab->snapshot->refs.size() == 3; }));
    frame(drawer());
    click(500, row_y(0), drawer(), 1);
    repo.commit_file("f", "later\n", "later");
    repo.git("tag -f v1");
    ASSERT_TRUE(reload([&] { return row_of(tab, ids[0]) == 1; }));
    frame(drawer());
    choose("Copy tag name “v1”");
    EXPECT_EQ(toasts(), "Tag v1 changed since you chose it: not copied\n");
    EXPECT_EQ(script.clipboard, "");
}

// A tap (its press and release in one frame, as a touchpad sends them) on
// "Reset main here (hard)…" opens the dialog with its Cancel under the
// pointer: the tap does not press Cancel too.
TEST_F(History_View, ATapOnAMenuEntryDoesNotActInTheDialogItOpens) {
    Git_Repo repo;
    for (int i = 0; i < 12; ++i) repo.commit_file("f", format("%d\n", i), format("c%d", i));
    Tab* tab = open_tab(repo.path());
    load(tab);
    auto draw = [this] {
        draw_history(app, Rect{0, 0, width, height});
        draw_dialog(app);
    };
    frame(draw);
    // Where Cancel stands once the dialog has settled.
    dialog_open(Dialog_Kind::Hard_Reset, repo.head(), false, false);
    for (int i = 0; i < 30; ++i) frame(draw);
    const Command* cancel = find_text(app.ui.overlay_list, "Cancel");
    ASSERT_NE(cancel, nullptr);
    const Point target{cancel->origin.x + cancel->width / 2, cancel->origin.y + 8};
    dialog_close();
    frame(draw);

    // The menu opened where its entry lies on that spot.
    const std::string entry = "Reset main here (hard)…";
    click(500, row_y(3), draw, 1);
    frame(draw);
    const Command* c = find_text(app.ui.overlay_list, entry);
    ASSERT_NE(c, nullptr);
    const Point offset{c->origin.x + 4 - 500, c->origin.y + 8 - row_y(3)};
    key(Key::Escape, draw);
    frame(draw);  // the closed menu blocks the pointer for one more frame
    click(target.x - offset.x, target.y - offset.y, draw, 1);
    frame(draw);
    c = find_text(app.ui.overlay_list, entry);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->origin.x + 4, target.x);
    ASSERT_EQ(c->origin.y + 8, target.y);

    // The tap, fed as the window layer feeds it.
    app.ui.mouse = target;
    app.ui.mouse_pressed[0] = app.ui.mouse_released[0] = true;
    app.ui.click_count = 1;
    app.ui.presses = 1;
    frame(draw);
    for (int i = 0; i < 5; ++i) frame(draw);
    EXPECT_EQ(dialog_current().kind, Dialog_Kind::Hard_Reset) << "left open";
    const i64 row = i64((target.y - offset.y - kListTop) / 28);
    EXPECT_EQ(dialog_current().subject, oid_hex(history_entry(*tab->history, row).commit.id).text());
    // A click of its own on Cancel closes it.
    click(target.x, target.y, draw);
    EXPECT_FALSE(dialog_is_open());
    EXPECT_EQ(pending_writes(), 0);
}

// "Reset main here (hard)…" opens a dialog about main and the commit HEAD
// was at. A terminal that checks out feat and edits a file while it is open
// changes neither what it says nor what it resets: Reset refuses, naming
// the move, and feat and the edits stay. The mixed reset, chosen after a
// commit the refresh has not seen yet, refuses the same way.
TEST_F(History_View, AResetFromTheMenuResetsOnlyTheBranchItNamed) {
    Git_Repo repo;
    const std::string first = repo.commit_file("a", "1\n", "first");
    const std::string second = repo.commit_file("a", "2\n", "second");
    repo.git("branch feat");
    Tab* tab = open_tab(repo.path());
    load(tab);
    auto draw = [this] {
        draw_history(app, Rect{0, 0, width, height});
        draw_dialog(app);
    };
    auto toasts = [&] {
        std::string all;
        for (const Toast_Note& t : toasts_take()) all += t.text + "\n";
        return all;
    };
    auto idle = [&] { return harness::pump_until([&] { return pending_writes() == 0 && !tab->refresh_in_flight; }); };
    (void)toasts_take();
    frame(draw);

    click(500, row_y(1), draw, 1);
    frame(draw);
    const Command* entry = find_text(app.ui.overlay_list, "Reset main here (hard)…");
    ASSERT_NE(entry, nullptr);
    click(entry->origin.x + 4, entry->origin.y + 8, draw);
    for (int i = 0; i < 6; ++i) frame(draw);
    ASSERT_EQ(dialog_current().kind, Dialog_Kind::Hard_Reset);
    const std::string question = "Reset main to " + short_id(first) + " and DISCARD all uncommitted changes?";
    EXPECT_NE(find_text(app.ui.overlay_list, question), nullptr);

    testkit::sh_ok("git checkout -q feat && echo edited > a", repo.path());
    refresh_request(app);
    ASSERT_TRUE(harness::pump_until([&] { return !tab->refresh_in_flight && tab->snapshot->head == "feat"; }));
    frame(draw);
    EXPECT_NE(find_text(app.ui.overlay_list, question), nullptr) << "it still asks about main";
    key(Key::Enter, draw);
    EXPECT_FALSE(dialog_is_open());
    ASSERT_TRUE(idle());
    EXPECT_EQ(toasts(), "HEAD is now on feat, not main: nothing was done\n");
    EXPECT_EQ(trim(repo.git("rev-parse feat")), second);
    EXPECT_EQ(trim(repo.git("rev-parse main")), second);
    EXPECT_EQ(repo.read("a"), "edited\n");

    // Back on main; a commit lands before the refresh sees it.
    testkit::sh_ok("git checkout -q -f main", repo.path());
    refresh_request(app);
    ASSERT_TRUE(harness::pump_until([&] { return !tab->refresh_in_flight && tab->snapshot->head == "main"; }));
    frame(draw);
    click(500, row_y(1), draw, 1);
    frame(draw);
    const std::string third = repo.commit_file("a", "3\n", "third");
    choose("Reset main here (mixed)");
    ASSERT_TRUE(idle());
    EXPECT_EQ(toasts(), "Branch main moved since you chose it: nothing was done\n");
    EXPECT_EQ(trim(repo.git("rev-parse main")), third);
}

TEST(History_Text, RelativeDates) {
    std::pmr::monotonic_buffer_resource mem;
    struct Case {
        i64 age;
        const char* text;
    } cases[] = {
        {-5, "just now"},           {0, "just now"},         {59, "just now"},           {60, "1 min ago"},
        {3599, "59 min ago"},       {3600, "1 h ago"},       {86399, "23 h ago"},        {86400, "yesterday"},
        {172799, "yesterday"},      {172800, "2 days ago"},  {2591999, "29 days ago"},   {2592000, "1 months ago"},
        {31535999, "12 months ago"}, {31536000, "1 years ago"}, {100000000, "3 years ago"},
    };
    for (const Case& c : cases) EXPECT_EQ(relative_date(c.age, &mem), c.text) << c.age;
}

TEST(History_Text, SplitPath) {
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
    } cases[] = {
        {"a/b/c.txt", "a/b", "c.txt"}, {"c.txt", "", "c.txt"}, {"dir/", "dir", ""}, {"/top", "", "top"},
        {"a\\b.txt", "", "a\\b.txt"},
    };
    for (const Case& c : cases) {
        Split_Path s = split_path(c.path);
        EXPECT_EQ(s.dir, c.dir) << c.path;
        EXPECT_EQ(s.name, c.name) << c.path;
    }
}

// What a text command is drawn on, as seen: the theme's background with
// every fill laid over it that was drawn before the text and covers the
// text's middle. `on_disc` tells a text drawn on a disc (an avatar's
// initials), which answers to its disc, not to the row.
struct Ground {
    Color colour;
    bool on_disc = false;
};
Ground ground_of(const Paint_List& list, i32 text_index, Color background) {
    const Command& t = list.commands[text_index];
    const f32 w = std::min(t.width > 0 ? t.width : 1e9f, 7.0f * f32(t.range.count));
    const f32 cx = t.origin.x + w / 2, cy = t.origin.y + 8;
    Ground g{background};
    for (i32 i = 0; i < text_index; ++i) {
        const Command& c = list.commands[i];
        const bool fill = c.kind == Command_Kind::Fill_Rect || c.kind == Command_Kind::Fill_Round_Rect ||
                          c.kind == Command_Kind::Fill_Ellipse;
        if (!fill || !rect_contains(c.rect, cx, cy)) continue;
        if (c.kind == Command_Kind::Fill_Ellipse) g.on_disc = true;
        g.colour = color_mix(g.colour, c.colour, std::clamp(c.colour.a, 0.0f, 1.0f));
        g.colour.a = 1;
    }
    return g;
}

// Every text of a row reads at 4.5:1 or better on what it is drawn on: the
// subject, author, date and short id of a plain, hovered, selected and
// selected-and-focused row, and the branch, tag and checked-out branch pills,
// in the light and the dark theme.
TEST_F(History_View, EveryTextOfARowReadsOnItsBackground) {
    Git_Repo repo;
    repo.commit_file("a", "1\n", "first commit");
    repo.git("tag v1.0");
    repo.git("branch side");
    repo.commit_file("a", "2\n", "second commit");
    Tab* tab = open_tab(repo.path());
    load(tab);
    ASSERT_EQ(tab->history->count, 2);
    const Theme fonts = app.theme;
    for (bool dark : {false, true}) {
        app.theme = theme_palette(dark);
        app.theme.font_ui = fonts.font_ui, app.theme.font_ui_semibold = fonts.font_ui_semibold;
        app.theme.font_small = fonts.font_small, app.theme.font_caption = fonts.font_caption;
        app.theme.font_mono = fonts.font_mono;
        struct Case {
            const char* what;
            u8 focus_zone;
            bool hover_second;
        } cases[] = {{"selected, focused", 1, false}, {"selected", 0, false}, {"hovered", 1, true}};
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (dark ? "dark: " : "light: ") << c.what);
            history_select(app, 0, false);
            tab->focus_zone = c.focus_zone;
            app.ui.mouse = c.hover_second ? Point{300, row_y(1)} : Point{-100, -100};
            frame(drawer());
            frame(drawer());
            const Paint_List& list = app.ui.main_list;
            int checked = 0;
            for (i32 i = 0; i < list.commands.count; ++i) {
                const Command& cmd = list.commands[i];
                if (!harness::is_text(cmd) || cmd.origin.y < kListTop) continue;
                const Ground g = ground_of(list, i, app.theme.background);
                if (g.on_disc) continue;
                ++checked;
                EXPECT_GE(contrast_ratio(cmd.colour, g.colour), kLegibleContrast)
                    << "\"" << text_of(list, cmd) << "\" at y " << cmd.origin.y;
            }
            EXPECT_GE(checked, 10) << "subject, author, date and id of both rows, and the pills";
        }
    }
}

}  // namespace
}  // namespace brenvik::test
