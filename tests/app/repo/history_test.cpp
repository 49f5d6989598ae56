// The history store: the streaming parser on its own (records split across
// chunks, malformed records), then whole loads against real repositories
// (every commit once with git's parents, unborn and empty repositories, a
// file named HEAD, thousands of commits on many branches with every graph row
// read back as the full layout gives it), a git that fails part-way or cannot
// start, the swap of a reload into view with the selection kept, the first
// rows opening at HEAD's row before the first snapshot, and cancelling.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/repo/history.h"
#include "app/repo/jobs.h"
#include "app/repo/refresh.h"
#include "app/repo/snapshot.h"
#include "app/toast.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"
#include "harness.h"
#include "stuck.h"
#include "testkit.h"

namespace brenvik {
namespace {

using testkit::Git_Repo;

std::string hex_id(int n) {
    char buf[41];
    std::snprintf(buf, sizeof buf, "%040x", n);
    return buf;
}

// One record of the history stream, without the NUL that ends its last
// field.
std::string record(const std::string& id, const std::string& parents, const std::string& subject,
                   const std::string& author_time = "1700000000", const std::string& author = "Ada") {
    const std::string sep(1, '\0');
    return id + sep + parents + sep + author + sep + "ada@example.invalid" + sep + author_time + sep + "1700000100" +
           sep + subject;
}

Object_Id oid(std::string_view hex) { return parse_oid(trim(hex)).id; }

// Every published graph row, rebuilt from the store on its own and in one
// walk from the middle of a stretch between checkpoints, equals the row that
// a fresh full layout of the same commits gives.
void expect_rows_of_full_layout(const History& h) {
    std::vector<Layout_Input> in;
    for (i64 i = 0; i < h.count; ++i) in.push_back({history_entry(h, i).commit.id, history_entry(h, i).commit.parents});
    Graph_Layout layout;
    layout_init(layout);
    Block_Arena mem;
    std::span<Graph_Row> want = layout_batch_full(layout, in, &mem);
    layout_destroy(layout);
    auto same = [](const Graph_Row& a, const Graph_Row& b) {
        return a.lane == b.lane && a.colour == b.colour && a.width == b.width &&
               std::equal(a.edges.begin(), a.edges.end(), b.edges.begin(), b.edges.end());
    };
    Block_Arena scratch;
    for (i64 i = 0; i < h.count; ++i) ASSERT_TRUE(same(want[usize(i)], history_row(h, i, &scratch))) << "row " << i;
    const i64 first = h.count / 2 + 5;
    Graph_Replay replay{std::pmr::vector<Replay_Lane>(&scratch)};
    if (first < h.count) history_replay_to(h, first, replay);
    for (i64 i = first; i < h.count; ++i)
        ASSERT_TRUE(same(want[usize(i)], graph_replay_row(replay, history_entry(h, i).row, &scratch))) << "row " << i;
}

// What "THPeligible" /proc/self/smaps gives the mapping that holds `p`.
int huge_page_eligible(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long lo = 0, hi = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find(':') > line.find(' ')) {
            inside = lo <= at && at < hi;
        } else if (inside && line.rfind("THPeligible:", 0) == 0) {
            return std::atoi(line.c_str() + 12);
        }
    }
    return -1;
}

// A history that ended small gives its block's end back for good: the
// kernel must not fill it back as a huge page.
TEST(Block_Arena, ATrimmedBlockIsNotFilledBackAsAHugePage) {
    Block_Arena arena;
    auto* p = static_cast<char*>(arena.allocate(4096, 8));
    std::memset(p, 1, 4096);
    arena.trim();
    EXPECT_EQ(huge_page_eligible(p), 0);
    EXPECT_EQ(p[4095], 1) << "what was stored stays";
}

// The block being filled is resident only as far as it is written; a full
// one may become a huge page; a released one is gone from the process.
TEST(Block_Arena, OnlyFullBlocksAreOfferedAsHugePagesAndReleasedOnesAreGone) {
    auto arena = std::make_unique<Block_Arena>();
    char* first = static_cast<char*>(arena->allocate(4096, 8));
    EXPECT_EQ(huge_page_eligible(first), 0) << "the block being filled";
    char* second = nullptr;
    for (usize n = 4096; n <= Block_Arena::kBlock && !second; n += 4096) {
        char* p = static_cast<char*>(arena->allocate(4096, 8));
        if (p < first || p >= first + Block_Arena::kBlock) second = p;
    }
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(huge_page_eligible(second), 0) << "the block being filled";
    std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes((std::istreambuf_iterator<char>(thp)), std::istreambuf_iterator<char>());
    if (!modes.empty() && modes.find("[never]") == std::string::npos)
        EXPECT_EQ(huge_page_eligible(first), 1) << "a full block";
    arena.reset();
    EXPECT_EQ(huge_page_eligible(first), -1) << "no mapping holds a released block";
    EXPECT_EQ(huge_page_eligible(second), -1);
}

struct Parsed {
    std::vector<Commit> commits;
    Block_Arena arena;
};

void parse_chunks(Parsed& out, const std::vector<std::string>& chunks) {
    Log_Parser p;
    log_parser_init(p, &out.arena);
    for (const std::string& c : chunks) log_parser_feed(p, c);
    log_parser_finish(p);
    out.commits = p.pending;
    log_parser_destroy(p);
}

TEST(Log_Parser, RecordsAcrossChunksAndMalformedRecords) {
    const std::string a = record(hex_id(1), hex_id(2) + " " + hex_id(3), "merge a");
    const std::string b = record(hex_id(2), "", "sub\x1fject with 0x1f\n\n", "1700000000", "Mal\x1f" "17\x1f");
    const std::string nul(1, '\0');
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> subjects;  // of the commits that must come out
    };
    const Case cases[] = {
        {"split in three, NUL first in a chunk",
         {a.substr(0, 10), a.substr(10), nul + b + nul},
         {"merge a", "sub\x1fject with 0x1f"}},
        {"split at a field's NUL", {a.substr(0, 41), a.substr(41) + nul + b}, {"merge a", "sub\x1fject with 0x1f"}},
        {"last record without NUL", {a + nul + b}, {"merge a", "sub\x1fject with 0x1f"}},
        {"leading line feeds, empty records", {"\n\n" + a + nul + nul + "\n" + nul}, {"merge a"}},
        {"empty records across chunks", {nul + "\n", "\n" + nul + "\n", a}, {"merge a"}},
        {"adjacent blanks between parents",
         {record(hex_id(4), hex_id(5) + "  " + hex_id(6), "bad") + nul + b},
         {"sub\x1fject with 0x1f"}},
        {"unreadable hash and parent",
         {record("xyz", "", "bad") + nul + record(hex_id(7), "123", "bad") + nul + a},
         {"merge a"}},
        {"last record cut short", {a + nul + hex_id(8) + nul + nul + "x"}, {"merge a"}},
    };
    for (const Case& c : cases) {
        Parsed p;
        parse_chunks(p, c.chunks);
        std::vector<std::string> got;
        for (const Commit& commit : p.commits) got.emplace_back(commit.subject);
        EXPECT_EQ(got, c.subjects) << c.name;
    }

    Parsed p;
    parse_chunks(p, {a + nul + b + nul + record(hex_id(9), "", "times", "12abc")});
    ASSERT_EQ(p.commits.size(), 3u);
    const Commit& merge = p.commits[0];
    EXPECT_EQ(merge.id, oid(hex_id(1)));
    ASSERT_EQ(merge.parents.size(), 2u);
    EXPECT_EQ(merge.parents[1], oid(hex_id(3)));
    EXPECT_EQ(merge.author, "Ada");
    EXPECT_EQ(merge.email, "ada@example.invalid");
    EXPECT_EQ(merge.author_time, 1700000000);
    EXPECT_EQ(merge.commit_time, 1700000100);
    EXPECT_EQ(p.commits[1].author, std::string_view("Mal\x1f" "17\x1f"));
    EXPECT_EQ(p.commits[1].email, "ada@example.invalid");
    EXPECT_EQ(p.commits[1].author_time, 1700000000);
    EXPECT_EQ(p.commits[2].author_time, 0);  // not a number of seconds

    // The stream cut in two at every byte, and in single bytes, reads the same.
    const std::string stream = "\n" + a + nul + b + nul + nul + record(hex_id(9), hex_id(1), "last") + nul;
    auto fields = [](const Parsed& parsed) {
        std::vector<std::string> out;
        for (const Commit& c : parsed.commits)
            out.push_back(std::string(oid_hex(c.id).text()) + std::to_string(c.parents.size()) + '|' +
                          std::string(c.author) + '|' + std::string(c.email) + '|' + std::to_string(c.author_time) +
                          '|' + std::to_string(c.commit_time) + '|' + std::string(c.subject));
        return out;
    };
    Parsed whole;
    parse_chunks(whole, {stream});
    ASSERT_EQ(whole.commits.size(), 3u);
    for (usize at = 0; at <= stream.size(); ++at) {
        Parsed cut;
        parse_chunks(cut, {stream.substr(0, at), stream.substr(at)});
        EXPECT_EQ(fields(cut), fields(whole)) << "cut at " << at;
    }
    std::vector<std::string> bytes;
    for (char ch : stream) bytes.emplace_back(1, ch);
    Parsed single;
    parse_chunks(single, bytes);
    EXPECT_EQ(fields(single), fields(whole));
}

// A record that cannot be read is counted, never dropped without a trace;
// a time is a whole number of seconds that fits, else 0 (git prints every
// digit a commit holds, 20 of them too).
TEST(Log_Parser, UnreadableRecordsAreCountedAndTimesNeverWrap) {
    const std::string nul(1, '\0');
    const std::string a = record(hex_id(1), "", "fine");
    struct Case {
        const char* name;
        std::string stream;
        usize commits;
        i64 unreadable;
    } cases[] = {
        {"all readable", a + nul + a, 2, 0},
        {"an unreadable hash", record("xyz", "", "bad") + nul + a, 1, 1},
        {"an unreadable parent", record(hex_id(2), "123", "bad") + nul + a, 1, 1},
        {"cut short at the end", a + nul + hex_id(3) + nul + "x", 1, 1},
        {"empty records are no records", nul + "\n" + nul + a + nul + nul, 1, 0},
        {"text with NULs of its own (UTF-16)", std::string("H\0e\0l\0l\0o\0", 10) + nul + a, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Block_Arena arena;
        Log_Parser p;
        log_parser_init(p, &arena);
        log_parser_feed(p, c.stream);
        log_parser_finish(p);
        EXPECT_EQ(p.pending.size(), c.commits);
        EXPECT_EQ(p.unreadable, c.unreadable);
        log_parser_destroy(p);
    }

    struct Time {
        std::string text;
        i64 seconds;
    } times[] = {
        {"1700000000", 1700000000},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", 0},
        {"18446744073709551615", 0},
        {"99999999999999999999", 0},
        {"-5", 0},
        {"", kTimeUnread},  // nothing: git could not read it
    };
    for (const Time& t : times) {
        SCOPED_TRACE(t.text);
        Parsed out;
        parse_chunks(out, {record(hex_id(4), "", "t", t.text)});
        ASSERT_EQ(out.commits.size(), 1u);
        EXPECT_EQ(out.commits[0].author_time, t.seconds);
    }
}

class History_Load : public harness::Ui_Thread {
protected:
    // Refreshes the tab and runs completions until its shown History is done
    // and nothing is loading.
    void load(Tab* tab) {
        app.tab = tab;
        refresh_request(app);
        ASSERT_TRUE(harness::pump_until([&] {
            return !tab->refresh_in_flight && tab->history && tab->history->done && !tab->history_loading;
        }));
    }
    std::vector<Object_Id> ids(const History& h) {
        std::vector<Object_Id> out;
        for (i64 i = 0; i < h.count; ++i) out.push_back(history_entry(h, i).commit.id);
        return out;
    }
    // A tab on a repository of one commit, loaded.
    Tab* loaded_tab() {
        small = std::make_unique<Git_Repo>();
        small->commit_file("a", "1\n", "one");
        Tab* tab = open_tab(small->path());
        load(tab);
        return tab;
    }
    // Reloads the tab's history (as if its refs had moved) from a stand-in
    // git whose log prints `output` and then runs the shell lines `tail`. Any
    // other command (the selected commit's details, say) fails at once, so
    // no job waits on a scripted log.
    void reload_from_fake_git(Tab* tab, const std::string& output, const std::string& tail) {
        testkit::write_file(bin.join("out"), output);
        std::string path = bin.join("git");
        testkit::write_file(path, "#!/bin/sh\ncase \" $* \" in *\" log \"*) ;; *) exit 1 ;; esac\ncat " +
                                      testkit::shq(bin.join("out")) + "\n" + tail + "\n");
        chmod(path.c_str(), 0755);
        tab->repo.git = path;
        tab->history_signature ^= 1;
        history_load(app);
    }
    std::string records(int n) {
        std::string out;
        for (int i = 1; i <= n; ++i)
            out += record(hex_id(i), i < n ? hex_id(i + 1) : "", "c" + std::to_string(i)) + '\0';
        return out;
    }

    // What the log in `logs` says of each publish of one load (its lines
    // from `prefix` on), once the log is closed.
    static std::vector<std::string> logged_publishes(const testkit::Temp_Dir& logs, const std::string& prefix) {
        elog::shutdown();
        std::vector<std::string> publishes;
        std::istringstream lines(testkit::read_file(logs.join("brenvik.log")));
        for (std::string line; std::getline(lines, line);)
            if (line.find(prefix) != std::string::npos) publishes.push_back(line.substr(line.find(prefix)));
        return publishes;
    }

    std::unique_ptr<Git_Repo> small;
    testkit::Temp_Dir bin;
};

TEST_F(History_Load, EveryCommitOnceWithGitsParents) {
    Git_Repo repo;
    repo.commit_file("a", "1\n", "root one");
    repo.git("switch -q -c side");
    repo.commit_file("s", "1\n", "side 1");
    repo.git("switch -q -c third main");
    repo.commit_file("t", "1\n", "third 1");
    repo.git("switch -q main");
    repo.commit_file("a", "2\n", "main 2");
    repo.git("merge -q --no-edit side third");  // octopus
    repo.git("switch -q --orphan island");      // a second root that never merges
    repo.commit_file("i", "1\n", "island 1");
    repo.commit_file("i", "2\n", "island 2");
    repo.git("switch -q --orphan third-root");
    std::string third_root = repo.commit_file("r", "1\n", "third root");
    repo.git("switch -q main");
    repo.git("merge -q --no-edit --allow-unrelated-histories third-root");
    repo.git("switch -q -c lonely HEAD~1");
    repo.commit_file("l", "1\n", "never merged");
    repo.git("switch -q main");
    repo.git("tag -a v1 -m v1 HEAD~1");
    repo.git("update-ref refs/remotes/origin/island island");

    Tab* tab = open_tab(repo.path());
    load(tab);
    const History& h = *tab->history;
    EXPECT_TRUE(h.error.empty()) << h.error;

    std::map<std::string, std::vector<std::string>> expected;
    std::istringstream lines(repo.git("rev-list --parents --branches --remotes --tags HEAD"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string id;
        words >> id;
        std::vector<std::string>& parents = expected[id];
        for (std::string p; words >> p;) parents.push_back(p);
    }
    i64 count = std::stoll(repo.git("rev-list --count --branches --remotes --tags HEAD"));
    ASSERT_EQ(h.count, count);
    ASSERT_EQ(i64(expected.size()), count);

    std::set<std::string> seen;
    i64 merges = 0, roots = 0;
    for (i64 i = 0; i < h.count; ++i) {
        const History_Entry& e = history_entry(h, i);
        std::string id(oid_hex(e.commit.id).text());
        EXPECT_TRUE(seen.insert(id).second) << "twice: " << id;
        ASSERT_TRUE(expected.contains(id)) << id;
        std::vector<std::string> parents;
        for (const Object_Id& p : e.commit.parents) parents.emplace_back(oid_hex(p).text());
        EXPECT_EQ(parents, expected[id]) << id;
        merges += e.commit.parents.size() > 1;
        roots += e.commit.parents.empty();
        EXPECT_LT(e.row.lane, e.row.width);
        EXPECT_LE(e.row.width, h.width);
        EXPECT_EQ(e.commit.author, "Test User");
        EXPECT_FALSE(e.commit.subject.empty());
    }
    EXPECT_EQ(merges, 2);
    EXPECT_EQ(roots, 3);
    expect_rows_of_full_layout(h);
    // Nothing was selected, so the selection went to HEAD's row.
    EXPECT_TRUE(tab->history_has_selection);
    EXPECT_EQ(tab->history_id, tab->snapshot->history_head);
}

// More commits than a page holds, on 40 branches with merges, made with
// fast-import: rows cross batches, checkpoints and pages, and each comes
// back with all its segments.
TEST_F(History_Load, ThousandsOfCommitsReadBackAsTheFullLayout) {
    Git_Repo repo;
    const int commits = int(HISTORY_PAGE_COMMITS) + 900, branches = 40;
    std::mt19937 rng(5);
    std::vector<int> tip(branches, 0);
    std::string stream;
    // People whose texts are alike: a name that begins another, one name
    // with two addresses, two names with one address, no address at all.
    const char* people[] = {"Ann <anna@example.invalid>", "Anna <ann@example.invalid>",
                            "Anna <anna@example.invalid>", "Émile Zoë <ez@example.invalid>", "Bo <>"};
    for (int i = 1; i <= commits; ++i) {
        int b = int(rng() % branches);
        const std::string subject = "change " + std::to_string(i) + (i % 7 ? "" : " of the \x1f marker");
        stream += "commit refs/heads/b" + std::to_string(b) + "\nmark :" + std::to_string(i) + "\nauthor " +
                  people[rng() % std::size(people)] + " " + std::to_string(1500000000 + i) + " +0000" +
                  "\ncommitter A <a@example.invalid> " + std::to_string(1600000000 + i) + " +0000\ndata " +
                  std::to_string(subject.size()) + "\n" + subject + "\n";
        int parent = tip[b] ? tip[b] : i - 1;
        if (parent) stream += "from :" + std::to_string(parent) + "\n";
        int other = tip[rng() % branches];
        if (parent && other && other != parent && rng() % 100 < 5) stream += "merge :" + std::to_string(other) + "\n";
        tip[b] = i;
    }
    testkit::write_file(bin.join("stream"), stream);
    repo.git("fast-import --quiet < " + testkit::shq(bin.join("stream")));
    repo.git("reset -q --hard b0");

    Tab* tab = open_tab(repo.path());
    load(tab);
    const History& h = *tab->history;
    ASSERT_EQ(h.count, commits);
    EXPECT_GT(h.width, 10);
    // Once done, it holds its rows and nothing that only loading needed.
    EXPECT_LE(history_bytes(h), usize(h.page_count) * sizeof(History_Page) + h.arena->bytes() + sizeof(History) + 1024);
    expect_rows_of_full_layout(h);
    // Every commit's texts and times as git itself prints them.
    std::map<std::string, std::string> expected;
    std::istringstream lines(repo.git("log --branches --format=%H%x09%an%x09%ae%x09%at%x09%ct%x09%s"));
    for (std::string line; std::getline(lines, line);) expected[line.substr(0, 40)] = line.substr(41);
    for (i64 i = 0; i < h.count; ++i) {
        const Commit& c = history_entry(h, i).commit;
        const std::string id(oid_hex(c.id).text());
        const std::string got = std::string(c.author) + "\t" + std::string(c.email) + "\t" +
                                std::to_string(c.author_time) + "\t" + std::to_string(c.commit_time) + "\t" +
                                std::string(c.subject);
        ASSERT_EQ(got, expected[id]) << id;
    }
}

// Commit objects written by hand can put almost any byte into an author
// line or a subject. Every row of such a history holds exactly what git
// prints for that commit's field on its own: a name holding git's old field
// separator and a time stamp ("Mallory" 0x1f "1234567890") stays that name.
TEST_F(History_Load, CraftedCommitsReadAsGitPrintsEachField) {
    Git_Repo repo;
    const std::string tree(trim(repo.git("hash-object -w -t tree /dev/null")));
    std::mt19937 rng(42);
    const std::string bytes[] = {"a", "Z", "0", "9", " ", "\t", "\x1f", "\x1e", "\x01", "\x7f", "\r", "\n",
                                 "<", ">", "%x00", "\\", "\"", "\xc3\xa9", "\xff", "\x1b[31m", "\xe2\x80\xae",
                                 std::string(1, '\0')};
    auto text = [&](usize most, bool line_feeds) {
        std::string s;
        for (usize n = rng() % (most + 1); n > 0; --n) {
            const std::string& b = bytes[rng() % std::size(bytes)];
            if (b == "\n" && !line_feeds) continue;
            s += b;
        }
        return s;
    };
    struct Crafted {
        std::string author, message;
    };
    std::vector<Crafted> crafted = {
        {"Mallory\x1f" "1234567890 <m@example.invalid> 1700000000 +0000", "The real subject\n"},
        {"Ev\x1f" "e <\x1f" "e@x\x1f> 17\x1f" "00 +0000", "\x1f" "0\x1f" "1\n\nbody\x1f\n"},
        {std::string("Nul") + '\0' + "byte <n@x> 1700000000 +0000", std::string("sub") + '\0' + "ject\n"},
    };
    for (int i = 0; i < 40; ++i)
        crafted.push_back({text(12, i % 5 == 0) + " <" + text(8, false) + "> " + std::to_string(rng() % 4000000000u) +
                               " +0" + std::to_string(rng() % 10) + "00",
                           text(24, true) + (i % 3 ? "\n\n" + text(10, true) : "")});
    std::string parent;
    for (usize i = 0; i < crafted.size(); ++i) {
        std::string object = "tree " + tree + "\n";
        if (!parent.empty()) object += "parent " + parent + "\n";
        object += "author " + crafted[i].author + "\ncommitter C\x1f <c@x> " + std::to_string(1600000000 + i) +
                  " +0000\n";
        if (i % 7 == 3) object += "encoding ISO-8859-1\n";
        object += "\n" + crafted[i].message;
        testkit::write_file(bin.join("object"), object);
        parent = std::string(trim(repo.git("hash-object -w -t commit --literally " + testkit::shq(bin.join("object")))));
    }
    repo.git("update-ref refs/heads/main " + parent);

    Tab* tab = open_tab(repo.path());
    load(tab);
    const History& h = *tab->history;
    ASSERT_EQ(h.count, i64(crafted.size()));
    for (i64 i = 0; i < h.count; ++i) {
        const Commit& c = history_entry(h, i).commit;
        const std::string id(oid_hex(c.id).text());
        SCOPED_TRACE("row " + std::to_string(i) + " " + id);
        // The commit on its own: six fields, each ended by a NUL, which no
        // field can hold.
        const std::string out = repo.git("log -1 -z --format=%P%x00%an%x00%ae%x00%at%x00%ct%x00%s " + id);
        std::string_view rest = out;
        std::vector<std::string> want;
        for (usize nul = rest.find('\0'); nul != std::string_view::npos; nul = rest.find('\0')) {
            want.emplace_back(rest.substr(0, nul));
            rest.remove_prefix(nul + 1);
        }
        ASSERT_EQ(want.size(), 6u);
        ASSERT_TRUE(rest.empty());
        while (want[5].ends_with('\n')) want[5].pop_back();
        std::string parents;
        for (const Object_Id& p : c.parents) parents += (parents.empty() ? "" : " ") + std::string(oid_hex(p).text());
        const std::vector<std::string> got = {parents,
                                              std::string(c.author),
                                              std::string(c.email),
                                              std::to_string(c.author_time),
                                              std::to_string(c.commit_time),
                                              std::string(c.subject)};
        // git prints nothing for a date it cannot read, which is kept apart
        // from the start of 1970.
        for (usize time : {3u, 4u})
            want[time] = want[time].empty() ? std::to_string(kTimeUnread)
                                            : std::to_string(std::strtoll(want[time].c_str(), nullptr, 10));
        EXPECT_EQ(got, want);
    }
    const Commit& mallory = history_entry(h, h.count - 1).commit;
    EXPECT_EQ(mallory.author, std::string_view("Mallory\x1f" "1234567890"));
    EXPECT_EQ(mallory.author_time, 1700000000);
    EXPECT_EQ(mallory.subject, "The real subject");
}

TEST_F(History_Load, UnbornHeadFileNamedHeadAndEmptyRepositoryAllLoad) {
    struct Case {
        const char* name;
        void (*setup)(Git_Repo& repo);
        i64 rows;
    };
    const Case cases[] = {
        {"empty repository", [](Git_Repo&) {}, 0},
        {"unborn HEAD beside other branches",
         [](Git_Repo& r) {
             r.commit_file("a", "1\n", "one");
             r.commit_file("a", "2\n", "two");
             r.git("switch -q --orphan fresh");
         },
         2},
        {"a work-tree file named HEAD",
         [](Git_Repo& r) {
             r.commit_file("HEAD", "not a ref\n", "one");
         },
         1},
    };
    for (const Case& c : cases) {
        Git_Repo repo;
        c.setup(repo);
        Tab* tab = open_tab(repo.path());
        load(tab);
        EXPECT_TRUE(tab->snapshot->ok) << c.name;
        EXPECT_EQ(tab->history->error, "") << c.name;
        EXPECT_EQ(tab->history->count, c.rows) << c.name;
        close_tab(tab);
    }
}

TEST_F(History_Load, GitFailingPartWayKeepsRowsAndReportsItsError) {
    Tab* tab = loaded_tab();
    History* first = tab->history;
    reload_from_fake_git(tab, records(3), "echo 'hint: ignore me' >&2\necho 'fatal: pack broke' >&2\nexit 128");
    ASSERT_TRUE(harness::pump_until([&] { return tab->history != first && tab->history->done; }));
    EXPECT_EQ(tab->history->count, 3);
    EXPECT_EQ(tab->history->error, "fatal: pack broke");

    // A reload whose git cannot start says so and keeps the rows shown.
    History* shown = tab->history;
    (void)toasts_take();
    tab->repo.git = bin.join("missing-git");
    tab->history_signature ^= 1;
    history_load(app);
    EXPECT_EQ(tab->history, shown);
    EXPECT_EQ(tab->history_loading, nullptr);
    std::vector<Toast_Note> toasts = toasts_take();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].text, "could not start git log");
    EXPECT_EQ(histories_alive(), 1);

    // A first load that cannot start shows its error in place of rows.
    Tab* other = open_tab(small->path());
    other->repo.git = bin.join("missing-git");
    other->snapshot = new Status_Snapshot;
    other->snapshot->ok = true;
    history_load(app);
    ASSERT_NE(other->history, nullptr);
    EXPECT_TRUE(other->history->done);
    EXPECT_EQ(other->history->error, "could not start git log");
}

// A record of git's answer that cannot be read is not dropped silently:
// the history keeps the rows it has and says how many it lacks.
TEST_F(History_Load, ARecordThatCannotBeReadIsReported) {
    Tab* tab = loaded_tab();
    History* first = tab->history;
    reload_from_fake_git(tab, records(2) + record("not an id", "", "lost") + '\0' + records(1), "exit 0");
    ASSERT_TRUE(harness::pump_until([&] { return tab->history != first && tab->history->done; }));
    EXPECT_EQ(tab->history->count, 3);
    EXPECT_EQ(tab->history->error, "1 commit in git's answer could not be read and is not shown");
}

// Git's own answers for commits whose times hold 20 digits, and for a
// repository that shows its log in UTF-16: every commit is listed with its
// subject as written, and no time wraps.
TEST_F(History_Load, CommitsReadAsWrittenWhateverTheLogEncodingAndTimes) {
    Git_Repo repo;
    const std::string tree(trim(repo.git("hash-object -w -t tree /dev/null")));
    std::string parent;
    const std::string stamps[] = {"99999999999999999999", "9223372036854775807", "1700000000"};
    for (const std::string& stamp : stamps) {
        std::string object = "tree " + tree + "\n";
        if (!parent.empty()) object += "parent " + parent + "\n";
        object += "author A <a@x> " + stamp + " +0000\ncommitter C <c@x> " + stamp + " +0000\n\nCaf\xC3\xA9 " + stamp + "\n";
        testkit::write_file(bin.join("object"), object);
        parent = std::string(trim(repo.git("hash-object -w -t commit --literally " + testkit::shq(bin.join("object")))));
    }
    repo.git("update-ref refs/heads/main " + parent);
    repo.git("config i18n.logOutputEncoding UTF-16");
    Tab* tab = open_tab(repo.path());
    load(tab);
    const History& h = *tab->history;
    EXPECT_EQ(h.error, "");
    ASSERT_EQ(h.count, 3);
    const i64 seconds[] = {1700000000, INT64_MAX, 0};
    for (i64 i = 0; i < 3; ++i) {
        const Commit& c = history_entry(h, i).commit;
        EXPECT_EQ(c.subject, "Caf\xC3\xA9 " + stamps[2 - i]);
        EXPECT_EQ(c.author_time, seconds[i]);
        EXPECT_EQ(c.commit_time, seconds[i]);
    }
}

TEST_F(History_Load, ReloadKeepsTheSelectionAndSelectsPendingCommits) {
    Git_Repo repo;
    std::vector<std::string> made;
    for (int i = 0; i < 5; ++i) made.push_back(repo.commit_file("a", std::to_string(i), "c" + std::to_string(i)));
    repo.git("switch -q -c doomed");
    std::string doomed = repo.commit_file("d", "1\n", "doomed");
    repo.git("switch -q main");
    Tab* tab = open_tab(repo.path());
    load(tab);
    i64 row = -1;
    for (i64 i = 0; i < tab->history->count; ++i)
        if (history_entry(*tab->history, i).commit.id == oid(made[2])) row = i;
    ASSERT_GE(row, 0);
    history_select(app, row, false);
    EXPECT_EQ(tab->details_request, oid(made[2]));  // details asked for

    repo.commit_file("a", "new", "newer");
    load(tab);
    EXPECT_TRUE(tab->history_has_selection);
    EXPECT_EQ(tab->history_id, oid(made[2]));
    EXPECT_EQ(tab->history_row, row + 1);

    // The selected commit disappears: HEAD's row is selected instead.
    history_select_id(app, oid(doomed));
    EXPECT_EQ(tab->history_id, oid(doomed));
    repo.git("branch -q -D doomed");
    load(tab);
    EXPECT_TRUE(tab->history_has_selection);
    EXPECT_EQ(tab->history_id, tab->snapshot->history_head);

    // A commit not loaded yet is selected once a batch holds it.
    std::string later = repo.commit_file("a", "later", "later");
    history_select_id(app, oid(later));
    EXPECT_TRUE(tab->has_pending_id);
    EXPECT_EQ(tab->details_request, oid(later));
    load(tab);
    EXPECT_FALSE(tab->has_pending_id);
    EXPECT_EQ(tab->history_id, oid(later));
    EXPECT_EQ(tab->history_row, 0);
}

std::string hex_of_newest(const Tab& tab) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < 20; ++i) {
        const u8 b = history_entry(*tab.history, 0).commit.id.bytes[i];
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// A tab's first load starts as its repository opens, before any snapshot,
// and the first snapshot only signs it: no second load, HEAD's row selected
// once HEAD is known, an unborn HEAD still loading cleanly.
TEST_F(History_Load, FirstLoadStartsWithTheTabAndTheFirstSnapshotOnlySignsIt) {
    struct Case {
        const char* name;
        void (*setup)(Git_Repo& repo);
        i64 rows;
        i64 head_row;  // -1: no selection (no rows)
    };
    const Case cases[] = {
        {"empty repository", [](Git_Repo&) {}, 0, -1},
        {"unborn HEAD beside other branches",
         [](Git_Repo& r) {
             r.commit_file("a", "1\n", "one");
             r.git("switch -q --orphan fresh");
         },
         1, 0},
        {"HEAD below the newest commit",
         [](Git_Repo& r) {
             r.commit_file("a", "1\n", "one");
             r.git("branch older");
             r.commit_file("a", "2\n", "two");
             r.git("switch -q older");
         },
         2, 1},
    };
    for (const Case& c : cases) {
        Git_Repo repo;
        c.setup(repo);
        Tab* tab = open_tab(repo.path());
        app.tab = tab;
        history_open(app);
        ASSERT_NE(tab->history, nullptr) << c.name;
        EXPECT_EQ(tab->snapshot, nullptr) << c.name << ": the load waits for no refresh";
        refresh_request(app);
        ASSERT_TRUE(harness::pump_until([&] {
            return !tab->refresh_in_flight && tab->snapshot && tab->history->done && !tab->history_loading;
        })) << c.name;
        EXPECT_EQ(tab->history_counter, 1) << c.name << ": the first snapshot started no second load";
        EXPECT_EQ(tab->history_signature, tab->snapshot->signature) << c.name;
        EXPECT_EQ(tab->history->error, "") << c.name;
        EXPECT_EQ(tab->history->count, c.rows) << c.name;
        EXPECT_EQ(tab->history_has_selection ? tab->history_row : -1, c.head_row) << c.name;
        // Later snapshots behave as before: unchanged refs load nothing,
        // moved refs load anew.
        refresh_request(app);
        ASSERT_TRUE(harness::pump_until([&] { return !tab->refresh_in_flight; }));
        EXPECT_EQ(tab->history_counter, 1) << c.name;
        if (c.rows > 0) {
            repo.git("tag moved " + hex_of_newest(*tab));
            refresh_request(app);
            ASSERT_TRUE(harness::pump_until([&] { return !tab->refresh_in_flight; }));
            EXPECT_EQ(tab->history_counter, 2) << c.name;
        }
        close_tab(tab);
        ASSERT_TRUE(harness::pump_until([] { return histories_alive() == 0; }));
    }
}

// With many refs the first snapshot comes long after the history's first
// rows (listing the refs takes a while; the status before it does not). Its
// status already says where HEAD is: the rows open at HEAD's row as they
// come, and the snapshot that follows moves nothing, so the frame that shows
// it does not also scroll the list to a page of rows it never drew. Here
// the listing of the refs waits at a ref that is a FIFO, outside the
// branches, remotes and tags the history reads.
TEST_F(History_Load, RowsThatComeBeforeTheFirstSnapshotOpenAtHeadsRow) {
    const std::vector<pid_t> before = testkit::live_descendants(::getpid());
    Git_Repo repo;
    repo.commit_file("a", "1\n", "one");
    const std::string head = repo.git("rev-parse HEAD");
    repo.git("branch older");
    repo.commit_file("a", "2\n", "two");
    repo.git("switch -q older");
    ASSERT_EQ(::mkdir(repo.join(".git/refs/slow").c_str(), 0755), 0);
    testkit::Fifo_Gate gate(repo.join(".git/refs/slow/listing"));
    Tab* tab = open_tab(repo.path());
    history_open(app);
    refresh_request(app);
    ASSERT_TRUE(harness::pump_until([&] {
        return tab->history && tab->history->done && testkit::runs(before, "for-each-ref");
    }));
    harness::run_posted();
    ASSERT_EQ(tab->snapshot, nullptr) << "the refs are still being listed";
    ASSERT_EQ(tab->history->count, 2);
    EXPECT_TRUE(tab->history_has_selection);
    EXPECT_EQ(tab->history_id, oid(head));
    EXPECT_EQ(tab->history_row, 1);
    EXPECT_TRUE(tab->history_scroll_to_selection);
    tab->history_scroll_to_selection = false;  // as the frame that drew the rows did

    gate.open();
    ASSERT_TRUE(harness::pump_until([&] { return !tab->refresh_in_flight && tab->snapshot; }));
    EXPECT_EQ(tab->history_counter, 1);
    EXPECT_EQ(tab->history_id, oid(head));
    EXPECT_EQ(tab->history_row, 1);
    EXPECT_FALSE(tab->history_scroll_to_selection) << "the snapshot scrolled the list";
}

// Batches that land below the rows the view shows are drawn a few times a
// second, not one frame each; rows coming into view, and the end, are drawn
// at once. The log says which each publish was.
TEST_F(History_Load, OnlyBatchesInViewAreDrawnAtOnce) {
    testkit::Temp_Dir logs;
    elog::init(logs.join("brenvik.log"));
    elog::set_min_level(Log_Level::Debug);
    Tab* tab = loaded_tab();
    tab->history_view_rows = 40;  // as a drawn view says: 40 rows fit
    const i64 generation = tab->history_counter + 1;
    reload_from_fake_git(tab, records(3000), "");
    ASSERT_TRUE(harness::pump_until([&] { return tab->history->done && !tab->history_loading; }));
    const std::string prefix = "history " + std::to_string(generation) + ": ";
    const std::vector<std::string> publishes = logged_publishes(logs, prefix);
    // A first batch of at least 200 rows, then batches of at least 512, as
    // output chunks complete them; those the UI thread had not yet taken
    // come with the next.
    ASSERT_GE(publishes.size(), 1u);
    ASSERT_LE(publishes.size(), 8u);
    // The first batch swaps the reload in: its rows are in view.
    EXPECT_TRUE(publishes[0].ends_with(" rows published, in view")) << publishes[0];
    for (usize i = 1; i + 1 < publishes.size(); ++i)
        EXPECT_TRUE(publishes[i].ends_with(" rows published")) << "below the view: " << publishes[i];
    EXPECT_EQ(publishes.back(), prefix + "3000 rows published, done");
    EXPECT_EQ(tab->history->count, 3000);
}

// While the UI thread is busy elsewhere, the batches the loader stores
// fold into the news it has not taken yet: one wake brings them all, not
// one wake per batch.
TEST_F(History_Load, BatchesStoredBeforeTheWindowTakesThemComeAsOne) {
    testkit::Temp_Dir logs;
    elog::init(logs.join("brenvik.log"));
    elog::set_min_level(Log_Level::Debug);
    Tab* tab = loaded_tab();
    const i64 generation = tab->history_counter + 1;
    reload_from_fake_git(tab, records(3000), "exec sleep 600");
    History* h = tab->history_loading;
    ASSERT_NE(h, nullptr);
    // Nothing posted runs meanwhile: the UI thread is busy.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (history_stored(*h) < 3000 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(history_stored(*h), 3000);
    ASSERT_TRUE(harness::pump_until([&] { return tab->history == h && h->count == 3000; }));
    const std::string prefix = "history " + std::to_string(generation) + ": ";
    const std::vector<std::string> publishes = logged_publishes(logs, prefix);
    ASSERT_EQ(publishes.size(), 1u) << publishes.back();
    EXPECT_EQ(publishes[0], prefix + "3000 rows published, in view");
    EXPECT_FALSE(h->done);  // its git still runs
    close_tab(tab);
}

// After a batch below the view, which only moves the load's progress, the
// batches that follow wait for the frame that draws it instead of waking
// the window one by one; that frame takes them all.
TEST_F(History_Load, BatchesBelowTheViewWaitForTheFrameThatDrawsThem) {
    testkit::Temp_Dir logs;
    elog::init(logs.join("brenvik.log"));
    elog::set_min_level(Log_Level::Debug);
    Tab* tab = loaded_tab();
    tab->history_view_rows = 40;
    const i64 generation = tab->history_counter + 1;
    // A first batch of 200 rows, then one of 512 below the view, then more
    // batches while no frame comes; each part once the test says so.
    const int parts[] = {200, 512, 2048};
    std::string text[3];
    for (int i = 1, part = 0, in_part = 0; i <= 2760; ++i) {
        text[part] += record(hex_id(i), i < 2760 ? hex_id(i + 1) : "", "c" + std::to_string(i)) + '\0';
        if (++in_part == parts[part]) ++part, in_part = 0;
    }
    std::string tail;
    for (int k = 1; k <= 2; ++k) {
        const std::string part = bin.join("part" + std::to_string(k)), gate = bin.join("gate" + std::to_string(k));
        testkit::write_file(part, text[k]);
        tail += "while [ ! -e " + testkit::shq(gate) + " ]; do sleep 0.01; done\ncat " + testkit::shq(part) + "\n";
    }
    reload_from_fake_git(tab, text[0], tail + "exec sleep 600");
    History* h = tab->history_loading;
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(harness::pump_until([&] { return tab->history == h && h->count == 200; }));
    testkit::write_file(bin.join("gate1"), "");
    ASSERT_TRUE(harness::pump_until([&] { return h->count == 712; }));
    testkit::write_file(bin.join("gate2"), "");
    // Every batch of the last part stored (what is left under 512 waits
    // for more of git's output).
    ASSERT_TRUE(harness::pump_until([&] { return history_stored(*h) > 2760 - 512; }));
    harness::run_posted();
    EXPECT_EQ(h->count, 712) << "no frame came: the batches wait for it";
    const i64 stored = history_stored(*h);
    history_take_held(app);
    EXPECT_EQ(h->count, stored);
    const std::string prefix = "history " + std::to_string(generation) + ": ";
    const std::vector<std::string> publishes = logged_publishes(logs, prefix);
    EXPECT_EQ(publishes, (std::vector<std::string>{prefix + "200 rows published, in view", prefix + "712 rows published",
                                                   prefix + std::to_string(stored) + " rows published"}));
    close_tab(tab);
}

TEST_F(History_Load, ReloadSwapsInAt200RowsAndCancelFreesEverything) {
    Tab* tab = loaded_tab();

    // A long reload shows its first batch as soon as it has 200 rows, while
    // its git still runs; the History it replaces is freed.
    reload_from_fake_git(tab, records(600), "exec sleep 600");
    History* second = tab->history_loading;
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(harness::pump_until([&] { return tab->history == second; }));
    EXPECT_FALSE(second->done);
    EXPECT_GE(second->count, HISTORY_SWAP_ROWS);
    EXPECT_EQ(histories_alive(), 1);

    // Another reload while that one still runs, then the tab closes: both
    // children are ended and every History is freed when its final message
    // arrives.
    tab->history_signature ^= 1;
    history_load(app);
    EXPECT_NE(tab->history_loading, nullptr);
    EXPECT_EQ(histories_alive(), 2);
    close_tab(tab);
    EXPECT_TRUE(harness::pump_until([] { return histories_alive() == 0; }));
}

}  // namespace
}  // namespace brenvik
