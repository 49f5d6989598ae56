// Interning, line splitting and Myers edit scripts. Scripts are checked by
// applying them: they must turn A into B, and without a binding cap they must
// be as short as the longest common subsequence allows.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "editor/core/textdiff/textdiff.h"
#include "td_test_util.h"
#include "testkit.h"

namespace brenvik {
namespace {

using td_test::mutate;
using td_test::random_ids;

constexpr i64 kNoCap = i64{1} << 40;

std::string script_text(const Edit_Script& script) {
    std::string s;
    for (Edit_Op op : script) s += op == Edit_Op::Equal ? 'E' : op == Edit_Op::Delete ? 'D' : 'I';
    return s;
}

// Applies `script` to A, checking each Equal step really pairs equal ids.
// Returns an error text, or empty when the script turns A into B.
std::string apply_error(const Edit_Script& script, const std::vector<u32>& a, const std::vector<u32>& b) {
    std::vector<u32> got;
    usize i = 0, j = 0;
    for (Edit_Op op : script) {
        if (op != Edit_Op::Insert && i >= a.size()) return "script reads past A";
        if (op != Edit_Op::Delete && j >= b.size()) return "script reads past B";
        if (op == Edit_Op::Equal && a[i] != b[j]) return "Equal pairs different ids at " + std::to_string(i);
        if (op == Edit_Op::Equal) got.push_back(a[i]), ++i, ++j;
        if (op == Edit_Op::Delete) ++i;
        if (op == Edit_Op::Insert) got.push_back(b[j]), ++j;
    }
    if (i != a.size() || j != b.size()) return "script does not consume both sides";
    if (got != b) return "result differs from B";
    return "";
}

i64 cost(const Edit_Script& script) {
    i64 c = 0;
    for (Edit_Op op : script) c += op != Edit_Op::Equal;
    return c;
}

i64 shortest_cost(const std::vector<u32>& a, const std::vector<u32>& b) {
    std::vector<std::vector<i64>> lcs(a.size() + 1, std::vector<i64>(b.size() + 1, 0));
    for (usize i = a.size(); i-- > 0;)
        for (usize j = b.size(); j-- > 0;)
            lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    return static_cast<i64>(a.size() + b.size()) - 2 * lcs[0][0];
}

TEST(Intern, DenseIdsInFirstSeenOrder) {
    std::pmr::monotonic_buffer_resource arena;
    Interner in = interner_init(1, &arena);
    EXPECT_EQ(intern(&in, "a"), 0u);
    EXPECT_EQ(intern(&in, "b"), 1u);
    EXPECT_EQ(intern(&in, "a"), 0u);
    EXPECT_EQ(in.next_id, 2u);
    EXPECT_EQ(intern(&in, ""), 2u);
    EXPECT_EQ(intern(&in, std::string_view("a\0", 2)), 3u);  // bytes, not C strings

    // Far past the reserve: every text keeps its id through the growth.
    std::vector<std::string> texts;
    std::unordered_map<std::string, u32> want;
    std::mt19937 rng(7);
    for (int k = 0; k < 20000; ++k) texts.push_back("line " + std::to_string(rng() % 5000));
    for (const std::string& t : texts) {
        u32 id = intern(&in, t);
        auto [it, fresh] = want.emplace(t, id);
        ASSERT_EQ(id, it->second) << t;
        if (fresh) {
            ASSERT_EQ(id + 1, in.next_id);
        }
    }
    for (const auto& [t, id] : want) EXPECT_EQ(interner_text(in, id), t);
    interner_destroy(&in);
    EXPECT_EQ(in.next_id, 0u);
    EXPECT_EQ(intern(&in, "again"), 0u);  // usable after destroy
}

TEST(SplitLines, Rules) {
    struct Case {
        std::string_view text;
        std::vector<std::string_view> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"x", {"x"}},
        {"x\n", {"x"}},
        {"x\n\n", {"x", ""}},
        {"x\r", {"x"}},
        {"\n", {""}},
        {"\r\n", {""}},
        {"a\r\nb", {"a", "b"}},
        {"a\rb\n", {"a\rb"}},
        {"a\r\r\nb\r\n", {"a\r", "b"}},
        {"\n\nz", {"", "", "z"}},
    };
    std::pmr::monotonic_buffer_resource arena;
    for (const Case& c : cases) {
        auto lines = split_lines(c.text, &arena);
        EXPECT_EQ(std::vector<std::string_view>(lines.begin(), lines.end()), c.lines) << testing::PrintToString(c.text);
        for (std::string_view l : lines) {  // views into the text, not copies
            EXPECT_TRUE(l.empty() || (l.data() >= c.text.data() && l.data() + l.size() <= c.text.data() + c.text.size()));
        }
    }
}

TEST(Myers, KnownScripts) {
    struct Case {
        std::vector<u32> a, b;
        std::string script;
        std::vector<i64> map;
    };
    const Case cases[] = {
        {{}, {}, "", {}},
        {{}, {1, 2}, "II", {}},
        {{1, 2}, {}, "DD", {-1, -1}},
        {{1, 2, 3}, {1, 2, 3}, "EEE", {0, 1, 2}},
        {{1, 2, 3}, {1, 3}, "EDE", {0, -1, 1}},
        {{1, 2}, {3, 4, 5}, "DDIII", {-1, -1}},
        {{1, 2}, {2, 1}, "DEI", {-1, 0}},  // a tie takes the deletion
        {{7, 1, 2, 7}, {7, 2, 1, 7}, "EDEIE", {0, -1, 1, 3}},
        {{1, 2, 3}, {0, 1, 2, 3, 4}, "IEEEI", {1, 2, 3}},
    };
    std::pmr::monotonic_buffer_resource arena;
    for (const Case& c : cases) {
        Edit_Script s = myers(c.a, c.b, kMyersCapMerge, &arena);
        EXPECT_EQ(script_text(s), c.script) << testing::PrintToString(c.a) << " -> " << testing::PrintToString(c.b);
        Match_Map m = match_map(s, static_cast<i64>(c.a.size()), &arena);
        EXPECT_EQ(std::vector<i64>(m.begin(), m.end()), c.map);
    }
}

// 401 ids each, sharing only the one at position 200: found under the merge
// cap, cut off under the word cap (128 steps cannot reach a cost of 800).
TEST(Myers, CapCutsOffTheMiddle) {
    std::vector<u32> a(401), b(401);
    for (u32 k = 0; k < 401; ++k) a[k] = k, b[k] = 1000 + k;
    b[200] = a[200];
    std::pmr::monotonic_buffer_resource arena;
    EXPECT_EQ(script_text(myers(a, b, kMyersCapMerge, &arena)),
              std::string(200, 'D') + std::string(200, 'I') + "E" + std::string(200, 'D') + std::string(200, 'I'));
    EXPECT_EQ(script_text(myers(a, b, kMyersCapWord, &arena)), std::string(401, 'D') + std::string(401, 'I'));

    // The common ends survive a cut-off as Equals.
    a.insert(a.begin(), {5000, 5001});
    b.insert(b.begin(), {5000, 5001});
    a.push_back(6000);
    b.push_back(6000);
    EXPECT_EQ(script_text(myers(a, b, kMyersCapWord, &arena)),
              "EE" + std::string(401, 'D') + std::string(401, 'I') + "E");
}

TEST(Myers, RandomScriptsAreShortest) {
    std::mt19937 rng(12345);
    std::pmr::unsynchronized_pool_resource pool;
    for (int round = 0; round < 4000; ++round) {
        u32 alphabet = std::vector<u32>{2, 3, 5, 26}[round % 4];
        std::vector<u32> a = random_ids(rng, rng() % 40, alphabet);
        std::vector<u32> b = round % 2 ? random_ids(rng, rng() % 40, alphabet) : mutate(rng, a, alphabet, 1 + rng() % 5);
        Edit_Script s = myers(a, b, kNoCap, &pool);
        ASSERT_EQ(apply_error(s, a, b), "") << testing::PrintToString(a) << " -> " << testing::PrintToString(b);
        ASSERT_EQ(cost(s), shortest_cost(a, b)) << testing::PrintToString(a) << " -> " << testing::PrintToString(b);
        ASSERT_LE(s.size(), a.size() + b.size());
    }
}

// Past the cost bound the script is no longer shortest, but it must still
// turn A into B (anchored or not) and keep the common ends as Equals.
TEST(Myers, RandomScriptsPastTheCap) {
    std::mt19937 rng(99);
    std::pmr::unsynchronized_pool_resource pool;
    for (int round = 0; round < 600; ++round) {
        u32 alphabet = std::vector<u32>{2, 4, 50, 100000}[round % 4];
        usize n = round % 10 == 0 ? 3000 : rng() % 300;
        std::vector<u32> a = random_ids(rng, n, alphabet);
        std::vector<u32> b = round % 3 ? mutate(rng, a, alphabet, 1 + rng() % 60) : random_ids(rng, rng() % 300, alphabet);
        i64 cap = std::vector<i64>{0, 1, 2, 5, 16, 256}[round % 6];
        ASSERT_EQ(apply_error(diff_lines(a, b, cap, &pool), a, b), "") << "round " << round << " cap " << cap;
        Edit_Script s = myers(a, b, cap, &pool);
        ASSERT_EQ(apply_error(s, a, b), "") << "round " << round << " cap " << cap;
        usize prefix = 0, suffix = 0;
        while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
        while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
               a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
            ++suffix;
        std::string text = script_text(s);
        ASSERT_EQ(text.substr(0, prefix), std::string(prefix, 'E'));
        ASSERT_EQ(text.substr(text.size() - suffix), std::string(suffix, 'E'));
    }
}

// Interned lines diffed end to end, on ids far apart (sparse ids skip the
// counting bound but must give the same script).
TEST(Myers, LinesAndSparseIds) {
    std::pmr::monotonic_buffer_resource arena;
    std::string_view old_text = "one\ntwo\nthree\nfour\n", new_text = "one\r\n2\r\nthree\r\nfour\r\nfive";
    Interner in = interner_init(16, &arena);
    auto a = intern_lines(&in, split_lines(old_text, &arena), &arena);
    auto b = intern_lines(&in, split_lines(new_text, &arena), &arena);
    EXPECT_EQ(script_text(myers(a, b, kMyersCapMerge, &arena)), "EDIEEI");

    std::mt19937 rng(3);
    for (int round = 0; round < 80; ++round) {
        u32 alphabet = round % 2 ? 40 : 1000;
        std::vector<u32> dense = random_ids(rng, 600, alphabet);
        std::vector<u32> other = mutate(rng, dense, alphabet, 20 + round);
        i64 cap = round % 3 ? 64 : 8;
        std::vector<u32> sparse_a = dense, sparse_b = other;
        for (u32& x : sparse_a) x = x * 100000007u + 3;
        for (u32& x : sparse_b) x = x * 100000007u + 3;
        EXPECT_EQ(script_text(myers(dense, other, cap, &arena)), script_text(myers(sparse_a, sparse_b, cap, &arena)));
    }
}

// Where the cap does not bind, the line diff is a shortest script (it may
// break ties otherwise than myers()).
// Past it, the unique id at 200 anchors the two halves instead of the whole
// middle being deleted and inserted again.
TEST(DiffLines, ExactUnderTheCapAnchoredPastIt) {
    std::mt19937 rng(5);
    std::pmr::unsynchronized_pool_resource pool;
    for (int round = 0; round < 300; ++round) {
        std::vector<u32> a = random_ids(rng, rng() % 60, 3 + round % 20);
        std::vector<u32> b = mutate(rng, a, 3 + round % 20, 1 + rng() % 8);
        const Edit_Script lines = diff_lines(a, b, kMyersCapMerge, &pool);
        ASSERT_EQ(apply_error(lines, a, b), "") << "round " << round;
        auto cost = [](const Edit_Script& s) { return std::count_if(s.begin(), s.end(), [](Edit_Op op) { return op != Edit_Op::Equal; }); };
        ASSERT_EQ(cost(lines), cost(myers(a, b, kMyersCapMerge, &pool))) << "round " << round;
    }

    std::vector<u32> a(401), b(401);
    for (u32 k = 0; k < 401; ++k) a[k] = k, b[k] = 1000 + k;
    b[200] = a[200];
    std::pmr::monotonic_buffer_resource arena;
    EXPECT_EQ(script_text(diff_lines(a, b, kMyersCapWord, &arena)),
              std::string(200, 'D') + std::string(200, 'I') + "E" + std::string(200, 'D') + std::string(200, 'I'));
}

// Two files of unique lines with many scattered one-line replacements, far
// past the cap: the script stays the shortest, one Delete and one Insert per
// replacement, where the cut-off deleted and inserted everything between the
// first and last change. Moved blocks come out as moves of the smaller
// blocks. Ids are made sparse in half the cases, which anchors must not mind.
TEST(DiffLines, ScatteredAndMovedPastTheCap) {
    constexpr i64 kCap = 64;
    std::pmr::unsynchronized_pool_resource pool;
    std::mt19937 rng(11);
    for (int round = 0; round < 8; ++round) {
        std::vector<u32> a(3000), b;
        for (u32 k = 0; k < a.size(); ++k) a[k] = k % 7 == 0 ? 0 : k;  // common lines ("}") between unique ones
        b = a;
        int replaced = 0;
        for (usize k = 1; k < b.size(); k += 2 + rng() % 6) b[k] = 100000 + k, ++replaced;
        if (round % 2) {
            for (u32& x : a) x = x * 2654435761u + 7;
            for (u32& x : b) x = x * 2654435761u + 7;
        }
        Edit_Script s = diff_lines(a, b, kCap, &pool);
        ASSERT_EQ(apply_error(s, a, b), "");
        EXPECT_EQ(cost(s), 2 * replaced) << round;
        EXPECT_GT(cost(myers(a, b, kCap, &pool)), 4 * replaced) << round;  // the cliff this avoids
    }

    // Ten blocks of 100 unique lines; B moves block 7 to the front and
    // swaps blocks 2 and 3: the shortest script moves three blocks.
    std::vector<u32> a, b;
    for (u32 k = 0; k < 1000; ++k) a.push_back(k);
    for (u32 block : {7, 0, 1, 3, 2, 4, 5, 6, 8, 9})
        for (u32 k = 0; k < 100; ++k) b.push_back(block * 100 + k);
    Edit_Script s = diff_lines(a, b, kCap, &pool);
    ASSERT_EQ(apply_error(s, a, b), "");
    EXPECT_EQ(cost(s), shortest_cost(a, b));
    EXPECT_EQ(cost(s), 2 * 200);
}

// A generated table: 64 distinct rows repeated over 100,000 lines, 10% of
// them changed to other rows. No line occurs once, so there is nothing to
// anchor on, and the shortest script (about 20,000 edits) is past the merge
// cap. The script must still turn A into B, cost no more than the changes
// the table was given, and stay within a quarter of git's minimal diff.
TEST(DiffLines, RepeatedRowsPastTheCap) {
    constexpr usize kLines = 100000, kReplaced = kLines / 10;
    td_test::Table_Pair t = td_test::table_pair(64, kLines, 64, kReplaced);
    std::pmr::unsynchronized_pool_resource pool;
    Edit_Script s = diff_lines(t.a, t.b, kMyersCapMerge, &pool);
    ASSERT_EQ(apply_error(s, t.a, t.b), "");
    EXPECT_LE(cost(s), i64{2 * kReplaced});

    testkit::Temp_Dir dir("brenvik-table");
    testkit::write_file(dir.join("a"), td_test::table_text(t.a));
    testkit::write_file(dir.join("b"), td_test::table_text(t.b));
    // --numstat: "added deleted name" per file.
    std::string stat = testkit::sh("git diff --no-index --minimal --numstat a b", dir.path()).out;
    i64 added = 0, deleted = 0;
    ASSERT_EQ(std::sscanf(stat.c_str(), "%ld %ld", &added, &deleted), 2) << stat;
    EXPECT_LE(4 * cost(s), 5 * (added + deleted)) << "ours " << cost(s) << ", git minimal " << added + deleted;
}

}  // namespace
}  // namespace brenvik
