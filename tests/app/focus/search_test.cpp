// Commit search over a real repository: matching by subject, id prefix and
// the background message search, the quiet time before that search starts,
// stale message-search results, stepping between matches, what the history
// view's search bar shows, a message search beside an unborn HEAD or one that
// fails, and whole SHA-256 ids.
#include <algorithm>

#include "../history_view/view_fixture.h"
#include "app/focus/search.h"
#include "app/repo/jobs.h"
#include "app/repo/snapshot.h"
#include "app/views/history_view.h"

namespace brenvik::test {
namespace {

using testkit::Git_Repo;

// A 64-digit hex word that only one commit message holds.
constexpr std::string_view kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

class Search : public View_Test {
protected:
    void SetUp() override {
        View_Test::SetUp();
        // No subject or message holds a decimal digit except the digest's
        // commit, so a query with one can only match that commit or an id.
        ids.push_back(repo.commit_file("a", "1", "Initial import"));
        ids.push_back(repo.commit_file("b", "2", "Fix Parser crash\n\nThe zebra token was read twice."));
        ids.push_back(repo.commit_file("c", "3", "Tidy up"));
        ids.push_back(repo.commit_file("d", "4", std::string("Record checksum\n\nsha256 ") + std::string(kDigest)));
        ids.push_back(repo.commit_file("e", "5", "Parser: handle quotes"));
        tab = open_tab(repo.path());
        load(tab);
        ASSERT_EQ(tab->history->count, 5);
    }

    std::function<void()> updater() {
        return [] { search_update(); };
    }
    // Types the query, lets it rest past the quiet time, waits for the
    // message search and returns the matching ids.
    std::vector<std::string> search(std::string_view q) {
        text_buffer_set(tab->search_query, q);
        frame(updater());
        script.clock += 0.3;
        frame(updater());
        EXPECT_TRUE(harness::pump_until([&] { return !tab->grep_running; }));
        frame(updater());
        std::vector<std::string> out;
        for (i64 row : tab->matches) out.emplace_back(oid_hex(history_entry(*tab->history, row).commit.id).text());
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string upper(std::string s) {
        for (char& c : s) c = char(std::toupper(u8(c)));
        return s;
    }

    Git_Repo repo;
    std::vector<std::string> ids;  // oldest first
    Tab* tab = nullptr;
};

TEST_F(Search, MatchesBySubjectIdPrefixAndMessage) {
    // A commit whose three-digit id prefix holds a decimal digit and is not
    // in the digest: no message can then hold it, so only an id comparison
    // could match.
    std::string target;
    for (const std::string& id : ids)
        if (id.find_first_of("0123456789") < 3 && kDigest.find(id.substr(0, 3)) == std::string_view::npos)
            target = id;
    ASSERT_FALSE(target.empty());

    struct Case {
        std::string query;
        std::vector<std::string> want;
    };
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    const Case cases[] = {
        {"parser", sorted({ids[1], ids[4]})},                      // subject, any case
        {"  PARSER\u3000", sorted({ids[1], ids[4]})},              // Unicode blanks trimmed
        {"zebra", {ids[1]}},                                       // the message only
        {target.substr(0, 3), {}},                                 // three digits: no id match
        {target.substr(0, 4), {target}},                           // four digits: id prefix
        {upper(target.substr(0, 7)), {target}},                    // either case
        {target, {target}},                                        // the whole id
        {target + std::string(24, '0'), {}},                       // 64 digits: longer than a SHA-1 id
        {std::string(kDigest), {ids[3]}},                          // 64 digits through the message
        {"no such words", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(search(c.query), c.want) << c.query;

    // A message search that found nothing is a result: "No matches".
    frame([&] { draw_history(app, Rect{0, 0, width, height}); });
    EXPECT_TRUE(shows("No matches"));
}

TEST_F(Search, MessageSearchWaitsForTheQueryToRest) {
    auto type = [&](std::string_view q, f64 after) {
        script.clock += after;
        text_buffer_set(tab->search_query, q);
        app.ui.animating = false;
        frame(updater());
    };
    type("z", 0);
    const i64 first_id = tab->search_id;
    EXPECT_TRUE(tab->search_jump);
    // Keystrokes 0.2 s apart never let the query rest long enough.
    for (std::string_view q : {"ze", "zeb", "zebr", "zebra"}) {
        type(q, 0.2);
        EXPECT_FALSE(tab->grep_running) << q;
    }
    EXPECT_EQ(tab->search_id, first_id + 4);
    // Unchanged but not yet rested: another frame is asked for.
    type("zebra", 0.2);
    EXPECT_FALSE(tab->grep_running);
    EXPECT_TRUE(app.ui.animating);
    // Blanks around the query are no change.
    type(" zebra ", 0.04);
    EXPECT_EQ(tab->search_id, first_id + 4);
    EXPECT_TRUE(tab->grep_running);
    ASSERT_TRUE(harness::pump_until([&] { return !tab->grep_running; }));
    frame(updater());
    ASSERT_EQ(tab->matches.size(), 1u);
    // The pending jump selected the match.
    EXPECT_EQ(tab->history_row, tab->matches[0]);
    EXPECT_FALSE(tab->search_jump);

    // Clearing the query drops the result and the matches.
    type("", 0);
    EXPECT_FALSE(tab->grep.present);
    EXPECT_TRUE(tab->matches.empty());
}

TEST_F(Search, StaleMessageSearchResultsAreDropped) {
    // The query changes while its search runs: that result is not installed,
    // and no second search starts before the first has finished.
    text_buffer_set(tab->search_query, "zebra");
    frame(updater());
    script.clock += 0.3;
    frame(updater());
    ASSERT_TRUE(tab->grep_running);
    text_buffer_set(tab->search_query, "token");
    frame(updater());
    script.clock += 0.3;
    frame(updater());
    ASSERT_TRUE(harness::pump_until([&] { return !tab->grep_running; }));
    EXPECT_FALSE(tab->grep.present);
    frame(updater());
    EXPECT_TRUE(tab->grep_running);  // the new query's search
    ASSERT_TRUE(harness::pump_until([&] { return !tab->grep_running; }));
    EXPECT_TRUE(tab->grep.present);
    EXPECT_EQ(tab->grep.search_id, tab->search_id);

    // A tab that opened its repository anew drops the result, and may search
    // again afterwards.
    text_buffer_set(tab->search_query, "quotes");
    frame(updater());
    script.clock += 0.3;
    frame(updater());
    ASSERT_TRUE(tab->grep_running);
    tab->generation += 1000;
    ASSERT_TRUE(harness::pump_until([&] { return !tab->grep_running; }));
    EXPECT_FALSE(tab->grep.present);
}

TEST_F(Search, StepWrapsAroundTheMatches) {
    tab->matches = {1, 3};
    tab->matches_id = tab->search_id;
    struct Case {
        i64 selected;  // -1: none
        i64 direction;
        i64 want;
    };
    const Case cases[] = {
        {3, +1, 1}, {1, +1, 3}, {1, -1, 3}, {3, -1, 1}, {2, +1, 3},
        {2, -1, 1}, {0, -1, 3}, {4, +1, 1}, {-1, +1, 1}, {-1, -1, 3},
    };
    for (const Case& c : cases) {
        if (c.selected >= 0) {
            history_select(app, c.selected, false);
        } else {
            tab->history_has_selection = false;
            tab->history_row = -1;
        }
        tab->search_jump = true;
        search_step(c.direction);
        EXPECT_EQ(tab->history_row, c.want) << c.selected << " " << c.direction;
        EXPECT_FALSE(tab->search_jump);
    }
}

TEST_F(Search, BarShowsStatusAndStepsWithEnter) {
    auto draw = [&] { draw_history(app, Rect{0, 0, width, height}); };
    text_buffer_set(tab->search_query, "parser");
    frame(draw);
    // Subject matches are there at once; the message search is still to come.
    EXPECT_EQ(tab->matches.size(), 2u);
    script.clock += 0.3;
    frame(draw);
    ASSERT_TRUE(harness::pump_until([&] { return !tab->grep_running; }));
    frame(draw);
    const i64 newer = std::min(row_of(tab, ids[4]), row_of(tab, ids[1]));
    const i64 older = std::max(row_of(tab, ids[4]), row_of(tab, ids[1]));
    EXPECT_EQ(tab->history_row, newer);
    frame(draw);
    EXPECT_TRUE(shows("1 of 2"));

    search_focus();
    key(Key::Enter, draw);
    EXPECT_EQ(tab->history_row, older);
    frame(draw);
    EXPECT_TRUE(shows("2 of 2"));
    app.ui.keys.push_back(Key_Event{Key::Enter, kModShift, 0});
    frame(draw);
    EXPECT_EQ(tab->history_row, newer);
    EXPECT_EQ(tab->search_query.len, 6);  // the field saw no Enter

    // Off the matches the count is shown instead.
    history_select(app, row_of(tab, ids[2]), false);
    frame(draw);
    EXPECT_TRUE(shows("2 matches"));

    // Escape clears the query, a second one leaves the field.
    key(Key::Escape, draw);
    EXPECT_EQ(tab->search_query.len, 0);
    EXPECT_NE(app.ui.focus, 0u);
    key(Key::Escape, draw);
    EXPECT_EQ(app.ui.focus, 0u);
}

// With HEAD on a branch that has no commit yet, the message search still
// searches every other ref, as the history shows them.
TEST_F(Search, MessageSearchBesideAnUnbornHead) {
    Git_Repo other;
    const std::string zebra = other.commit_file("a", "1", "One\n\nThe zebra line.");
    other.commit_file("b", "2", "Two");
    other.git("switch -q --orphan fresh");
    tab = open_tab(other.path());
    load(tab);
    ASSERT_TRUE(tab->snapshot->unborn);
    ASSERT_EQ(tab->history->count, 2);
    EXPECT_EQ(search("zebra"), std::vector<std::string>{zebra});
    frame([&] { draw_history(app, Rect{0, 0, width, height}); });
    EXPECT_TRUE(shows("1 of 1"));
}

// A repository that shows its log in UTF-16 (i18n.logOutputEncoding) is
// searched as written: its history lists every commit and a word of a
// message finds its commit.
TEST_F(Search, ARepositoryThatShowsItsLogInUtf16) {
    Git_Repo other;
    const std::string zebra = other.commit_file("a", "1", "Caf\xC3\xA9 one\n\nThe zebra line.");
    other.commit_file("b", "2", "Two");
    other.git("config i18n.logOutputEncoding UTF-16");
    tab = open_tab(other.path());
    load(tab);
    ASSERT_EQ(tab->history->count, 2);
    EXPECT_EQ(tab->history->error, "");
    EXPECT_EQ(history_entry(*tab->history, 1).commit.subject, "Caf\xC3\xA9 one");
    EXPECT_EQ(search("zebra"), std::vector<std::string>{zebra});
    EXPECT_EQ(search("caf\xC3\xA9"), std::vector<std::string>{zebra});
}

// A message search that git could not run is not "No matches": the bar
// says that it failed, and why.
TEST_F(Search, AFailedMessageSearchSaysSo) {
    Git_Repo broken;
    const std::string lost = broken.commit_file("a", "1", "Lost zebra");
    broken.commit_file("b", "2", "Two");
    testkit::sh_ok("rm -f .git/objects/" + lost.substr(0, 2) + "/" + lost.substr(2), broken.path());
    tab = open_tab(broken.path());
    refresh_request(app);
    ASSERT_TRUE(harness::pump_until([&] {
        return !tab->refresh_in_flight && tab->history && tab->history->done && !tab->history_loading;
    }));
    EXPECT_EQ(search("zebra"), std::vector<std::string>{});
    frame([&] { draw_history(app, Rect{0, 0, width, height}); });
    EXPECT_FALSE(shows("No matches"));
    EXPECT_TRUE(shows("Search failed: error: Could not read " + lost));
}

// In a SHA-256 repository an id is 64 digits long, and the whole of it, as
// "Copy commit hash" copies it, finds its commit.
TEST_F(Search, WholeIdsOfASha256Repository) {
    Git_Repo sha(testkit::Repo_Options{.sha256 = true});
    sha.commit_file("a", "1", "one");
    const std::string two = sha.commit_file("b", "2", "two");
    sha.commit_file("c", "3", "three");
    ASSERT_EQ(two.size(), 64u);
    tab = open_tab(sha.path());
    load(tab);
    for (const std::string& q : {two, upper(two), two.substr(0, 41), two.substr(0, 7)})
        EXPECT_EQ(search(q), std::vector<std::string>{two}) << q;
    EXPECT_EQ(search(two.substr(0, 63) + (two.back() == '0' ? "1" : "0")), std::vector<std::string>{});
}

TEST(Search_Text, IdPrefixAndTrim) {
    EXPECT_FALSE(search_is_id_prefix("abc"));
    EXPECT_TRUE(search_is_id_prefix("AbC0"));
    EXPECT_TRUE(search_is_id_prefix(std::string(64, 'f')));
    EXPECT_FALSE(search_is_id_prefix(std::string(65, 'f')));
    EXPECT_FALSE(search_is_id_prefix("abcg"));
    EXPECT_EQ(search_trim("\u00a0\t x y\u2028 "), "x y");
    EXPECT_EQ(search_trim("\xff "), "\xff");  // a stray byte is no blank
}

}  // namespace
}  // namespace brenvik::test
