// The lane layout on hand-made commit graphs (exact rows), on generated
// graphs checked against an independent model of which lane expects which
// commit, and on the real history of a git repository with merges, an
// octopus merge, two roots and a branch that never merges. Rows are checked
// as readers get them: packed, then rebuilt from lane checkpoints, and equal
// to the full layout's rows, also past the 16-bit lane limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/arena.h"
#include "core/format.h"
#include "graph/graph.h"
#include "testkit.h"

namespace brenvik {
namespace {

// A commit graph written as "child parent parent ..." lines, newest first.
struct Dag {
    std::vector<Object_Id> ids;
    std::vector<std::vector<Object_Id>> parents;

    std::vector<Layout_Input> inputs() const {
        std::vector<Layout_Input> in;
        for (usize i = 0; i < ids.size(); ++i) in.push_back({ids[i], parents[i]});
        return in;
    }
};

Object_Id id_of(u64 n) {
    Object_Id id;
    // Distinct in the first word and never all zero.
    for (int b = 0; b < 8; ++b) id.bytes[b] = u8((n + 1) >> (8 * b));
    id.bytes[19] = 0x5a;
    return id;
}

Object_Id id_of_name(std::map<std::string, u64>& names, const std::string& name) {
    if (name == "0") return Object_Id{};
    auto [it, added] = names.try_emplace(name, names.size());
    return id_of(it->second);
}

Dag dag_of(const std::vector<std::string>& lines) {
    Dag d;
    std::map<std::string, u64> names;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string w;
        words >> w;
        d.ids.push_back(id_of_name(names, w));
        d.parents.emplace_back();
        while (words >> w) d.parents.back().push_back(id_of_name(names, w));
    }
    return d;
}

// "L<lane> C<colour> W<width> |" then each edge as U (upper) or D (lower),
// from-to and its colour.
std::string row_text(const Graph_Row& r) {
    std::string s = format("L%d C%d W%d |", r.lane, r.colour, r.width);
    for (const Graph_Edge& e : r.edges)
        s += format(" %s%d-%dc%d", e.kind == kEdgeUpper ? "U" : "D", e.from, e.to, e.colour);
    return s;
}

// The full layout: every segment of every row, the reference for replays.
struct Full_Run {
    Graph_Layout layout;
    Arena_Ptr arena = arena_new(64 * 1024);
    Full_Run() { layout_init(layout); }
    ~Full_Run() { layout_destroy(layout); }

    std::vector<Graph_Row> run(std::span<const Layout_Input> in, usize batch) {
        std::vector<Graph_Row> rows;
        for (usize at = 0; at < in.size(); at += batch) {
            auto out = layout_batch_full(layout, in.subspan(at, std::min(batch, in.size() - at)), arena.get());
            rows.insert(rows.end(), out.begin(), out.end());
        }
        return rows;
    }
};

// Packed rows kept as a store keeps them: a lane checkpoint above every
// `every`-th row, batches split at those rows.
struct Packed_Run {
    Graph_Layout layout;
    Arena_Ptr arena = arena_new(64 * 1024);
    Arena_Ptr scratch = arena_new(64 * 1024);  // rebuilt rows
    std::vector<Packed_Row> rows;
    std::vector<const Lane_Checkpoint*> checkpoints;
    usize every;

    explicit Packed_Run(usize every_rows = 64) : every(every_rows) { layout_init(layout); }
    ~Packed_Run() { layout_destroy(layout); }

    void add(std::span<const Layout_Input> in, usize batch) {
        for (usize at = 0; at < in.size();) {
            if (rows.size() % every == 0) checkpoints.push_back(layout_checkpoint(layout, arena.get()));
            usize n = std::min({batch, in.size() - at, every - rows.size() % every});
            auto out = layout_batch(layout, in.subspan(at, n), arena.get());
            rows.insert(rows.end(), out.begin(), out.end());
            at += n;
        }
    }
    // Row i rebuilt from the nearest checkpoint above it.
    Graph_Row row(usize i) {
        Graph_Replay replay;
        graph_replay_begin(replay, *checkpoints[i / every]);
        for (usize r = i - i % every; r < i; ++r) graph_replay_skip(replay, rows[r]);
        return graph_replay_row(replay, rows[i], scratch.get());
    }
    // Every row, replayed in one pass from the first checkpoint.
    std::vector<Graph_Row> all() {
        std::vector<Graph_Row> out;
        Graph_Replay replay;
        if (!checkpoints.empty()) graph_replay_begin(replay, *checkpoints[0]);
        for (const Packed_Row& r : rows) out.push_back(graph_replay_row(replay, r, scratch.get()));
        return out;
    }
};

std::string cut(std::string s) { return s.size() > 400 ? s.substr(0, 400) + "..." : s; }

testing::AssertionResult same_row(const Graph_Row& want, const Graph_Row& got) {
    if (want.lane == got.lane && want.colour == got.colour && want.width == got.width &&
        std::equal(want.edges.begin(), want.edges.end(), got.edges.begin(), got.edges.end()))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "\n  want " << cut(row_text(want)) << "\n  got  " << cut(row_text(got));
}

struct Table_Case {
    const char* name;
    std::vector<std::string> dag;
    std::vector<std::string> rows;
    i64 lanes_left = 0;  // live lanes after the last row (parents that never arrived)
};

TEST(Graph_Layout, Hand_Made_Graphs) {
    const Table_Case cases[] = {
        {"linear", {"C B", "B A", "A"}, {"L0 C0 W1 | D0-0c0", "L0 C0 W1 | U0-0c0 D0-0c0", "L0 C0 W1 | U0-0c0"}},
        {"branch and merge",
         {"M A B", "B A", "A"},
         {"L0 C0 W2 | D0-1c1 D0-0c0", "L1 C1 W2 | U0-0c0 U1-1c1 D0-0c0 D1-1c1", "L0 C0 W2 | U0-0c0 U1-0c1"}},
        // A merge parent that a lane to the left already expects joins it;
        // the outgoing segments stay in lane order around the node.
        {"merge joins a lane on the left",
         {"T B", "M A B", "B A", "A"},
         {"L0 C0 W1 | D0-0c0", "L1 C1 W2 | U0-0c0 D1-0c0 D0-0c0 D1-1c1",
          "L0 C0 W2 | U0-0c0 U1-1c1 D0-0c0 D1-1c1", "L0 C0 W2 | U0-0c0 U1-0c1"}},
        {"octopus",
         {"O A B C", "C A", "B A", "A"},
         {"L0 C0 W3 | D0-1c1 D0-2c2 D0-0c0", "L2 C2 W3 | U0-0c0 U1-1c1 U2-2c2 D0-0c0 D1-1c1 D2-2c2",
          "L1 C1 W3 | U0-0c0 U1-1c1 U2-2c2 D0-0c0 D1-1c1 D2-2c2", "L0 C0 W3 | U0-0c0 U1-0c1 U2-0c2"}},
        // Two tips end in one merge commit; the lane freed on the right is
        // taken again by the new merge parent and gets only its merge segment.
        {"lane freed and retaken in one row",
         {"T1 C", "T2 C", "C A B", "B", "A"},
         {"L0 C0 W1 | D0-0c0", "L1 C1 W2 | U0-0c0 D0-0c0 D1-1c1", "L0 C0 W2 | U0-0c0 U1-0c1 D0-1c2 D0-0c0",
          "L1 C2 W2 | U0-0c0 U1-1c2 D0-0c0", "L0 C0 W1 | U0-0c0"}},
        // Unrelated histories: each root ends its own lane; a commit after
        // both starts over in lane 0 with the next colour.
        {"several roots",
         {"B2 R2", "B1 R1", "R2", "R1", "Z"},
         {"L0 C0 W1 | D0-0c0", "L1 C1 W2 | U0-0c0 D0-0c0 D1-1c1", "L0 C0 W2 | U0-0c0 U1-1c1 D1-1c1",
          "L1 C1 W2 | U1-1c1", "L0 C2 W1 |"}},
        // A root in the middle leaves a gap that the next tip fills with a new
        // colour; the row in between keeps its full width.
        {"gap reused",
         {"X A", "Y B", "Z C", "B", "T D"},
         {"L0 C0 W1 | D0-0c0", "L1 C1 W2 | U0-0c0 D0-0c0 D1-1c1", "L2 C2 W3 | U0-0c0 U1-1c1 D0-0c0 D1-1c1 D2-2c2",
          "L1 C1 W3 | U0-0c0 U1-1c1 U2-2c2 D0-0c0 D2-2c2", "L1 C3 W3 | U0-0c0 U2-2c2 D0-0c0 D1-1c3 D2-2c2"},
         3},
        // Branches that never merge, one of them a single commit whose
        // parent never arrives: its lane stays live to the end.
        {"never merged, parent missing",
         {"F P", "M A", "A"},
         {"L0 C0 W1 | D0-0c0", "L1 C1 W2 | U0-0c0 D0-0c0 D1-1c1", "L1 C1 W2 | U0-0c0 U1-1c1 D0-0c0"},
         1},
        // A zero parent id names no commit and opens no lane.
        {"zero merge parent", {"M A 0", "A"}, {"L0 C0 W1 | D0-0c0", "L0 C0 W1 | U0-0c0"}},
    };
    for (const Table_Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dag d = dag_of(c.dag);
        auto in = d.inputs();
        Full_Run full;
        Packed_Run packed(2);
        packed.add(in, in.size());
        for (const auto& rows : {full.run(in, in.size()), packed.all()}) {
            ASSERT_EQ(rows.size(), c.rows.size());
            for (usize i = 0; i < rows.size(); ++i) EXPECT_EQ(row_text(rows[i]), c.rows[i]) << "row " << i;
            i64 widest = 0;
            for (const Graph_Row& r : rows) widest = std::max<i64>(widest, r.width);
            EXPECT_EQ(full.layout.widest, widest);
        }
        EXPECT_EQ(i64(full.layout.lanes.size()), c.lanes_left);
        for (usize i = 0; i < in.size(); ++i) EXPECT_EQ(row_text(packed.row(i)), c.rows[i]) << "row " << i;
    }
}

TEST(Graph_Layout, Clamps_Instead_Of_Wrapping) {
    const std::pair<i64, u16> cases[] = {{-1, 0},         {0, 0},         {65534, 65534},
                                         {65535, 65535}, {65536, 65535}, {i64(1) << 40, 65535}};
    for (auto [in, out] : cases) EXPECT_EQ(clamp_graph_index(in), out) << in;

    // Every root commit alone starts a new colour; the counter stops at the
    // top of its range instead of starting over at 0.
    const i64 n = 70000;
    std::vector<Layout_Input> in(n);
    for (i64 i = 0; i < n; ++i) in[usize(i)].id = id_of(u64(i));
    Packed_Run run;
    run.add(in, 512);
    for (i64 i = 0; i < n; ++i) {
        ASSERT_EQ(run.rows[usize(i)].colour, u16(std::min<i64>(i, kGraphIndexMax))) << i;
        ASSERT_EQ(run.rows[usize(i)].lane, 0);
    }
    EXPECT_EQ(run.layout.next_colour, kGraphIndexMax);
}

// An independent model of the lanes, rebuilt from the inputs and the edges
// alone, checked row by row: continuity from one row to the next, no two
// segments in one lane, the node in the leftmost lane that expected it,
// merge parents joining a lane that already expects them, and every lane
// that expected a commit ending in it.
struct Model_Lane {
    Object_Id id;
    u16 colour = 0;
};

bool taken(const Model_Lane& l) { return !oid_is_zero(l.id); }

void check_rows(std::span<const Layout_Input> in, std::span<const Graph_Row> rows, std::vector<Model_Lane>& lanes) {
    ASSERT_EQ(in.size(), rows.size());
    for (usize r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(format("row %d", r));
        const Layout_Input& c = in[r];
        const Graph_Row& row = rows[r];
        auto edges = row.edges;
        usize upper = 0;
        while (upper < edges.size() && edges[upper].kind == kEdgeUpper) ++upper;

        // Upper half: exactly the live lanes, in order, in their colours;
        // those expecting this commit bend into the node, the rest pass.
        std::vector<usize> live, matches;
        for (usize l = 0; l < lanes.size(); ++l)
            if (taken(lanes[l])) live.push_back(l);
        ASSERT_EQ(upper, live.size());
        for (usize k = 0; k < upper; ++k) {
            usize l = live[k];
            ASSERT_EQ(usize(edges[k].from), l);
            ASSERT_EQ(edges[k].colour, lanes[l].colour);
            if (lanes[l].id == c.id) {
                matches.push_back(l);
                ASSERT_EQ(edges[k].to, row.lane);
            } else {
                ASSERT_EQ(usize(edges[k].to), l);
            }
        }
        if (!matches.empty()) {
            ASSERT_EQ(usize(row.lane), matches[0]);
            ASSERT_EQ(row.colour, lanes[matches[0]].colour);
        } else {
            ASSERT_TRUE(row.lane >= lanes.size() || !taken(lanes[row.lane])) << "node on a live lane";
            for (usize l : live) ASSERT_NE(lanes[l].colour, row.colour) << "colour reused by a live lane";
        }
        for (usize l : matches) lanes[l].id = Object_Id{};
        if (lanes.size() <= row.lane) lanes.resize(row.lane + 1);
        if (!c.parents.empty()) lanes[row.lane] = {c.parents[0], row.colour};

        // Merge segments, one per further parent.
        usize k = upper;
        for (usize p = 1; p < c.parents.size(); ++p, ++k) {
            ASSERT_LT(k, edges.size());
            ASSERT_EQ(edges[k].kind, kEdgeLower);
            ASSERT_EQ(edges[k].from, row.lane);
            usize t = edges[k].to;
            auto expecting = std::find_if(lanes.begin(), lanes.end(),
                                          [&](const Model_Lane& l) { return taken(l) && l.id == c.parents[p]; });
            if (expecting != lanes.end()) {
                ASSERT_EQ(t, usize(expecting - lanes.begin())) << "merge parent not joined to its lane";
                ASSERT_EQ(edges[k].colour, expecting->colour);
            } else {
                if (lanes.size() <= t) lanes.resize(t + 1);
                ASSERT_FALSE(taken(lanes[t])) << "merge opened a lane that is live";
                lanes[t] = {c.parents[p], edges[k].colour};
            }
        }

        // Lower half: straight on, in lane order, the node's lane (when it
        // continues) and every lane that passed through.
        std::vector<usize> down;
        if (!c.parents.empty()) down.push_back(row.lane);
        for (usize l : live)
            if (std::find(matches.begin(), matches.end(), l) == matches.end()) down.push_back(l);
        std::sort(down.begin(), down.end());
        ASSERT_EQ(edges.size() - k, down.size());
        for (usize j = 0; j < down.size(); ++j, ++k) {
            ASSERT_EQ(edges[k].kind, kEdgeLower);
            ASSERT_EQ(usize(edges[k].from), down[j]);
            ASSERT_EQ(usize(edges[k].to), down[j]);
            ASSERT_EQ(edges[k].colour, lanes[down[j]].colour);
        }

        // Nothing still expects the commit, and every lane is inside the row.
        for (const Model_Lane& l : lanes) ASSERT_FALSE(taken(l) && l.id == c.id);
        while (!lanes.empty() && !taken(lanes.back())) lanes.pop_back();
        ASSERT_GE(usize(row.width), std::max<usize>(lanes.size(), row.lane + 1u));
        for (const Graph_Edge& e : edges) {
            ASSERT_LT(e.from, row.width);
            ASSERT_LT(e.to, row.width);
        }
    }
}

// A history in date order: commits are made oldest first on `branches`
// branches (new roots, forks, merges of up to three other tips) and laid
// out newest first. Dropping the oldest `missing` commits leaves parents
// that never arrive, as in a shallow clone.
Dag random_dag(std::mt19937_64& rng, usize count, usize branches, usize missing) {
    std::vector<i64> tip(branches, -1);
    std::vector<std::vector<u64>> parents(count);
    auto chance = [&](int percent) { return i64(rng() % 100) < percent; };
    for (usize i = 0; i < count; ++i) {
        usize b = rng() % branches;
        if (tip[b] < 0 || chance(1)) {
            // A fork off another branch, or a new root now and then.
            i64 from = tip[rng() % branches];
            if (from >= 0 && !chance(10)) parents[i].push_back(u64(from));
        } else {
            parents[i].push_back(u64(tip[b]));
        }
        if (!parents[i].empty() && chance(8)) {
            usize extra = chance(20) ? 1 + rng() % 3 : 1;
            for (usize e = 0; e < extra; ++e) {
                i64 other = tip[rng() % branches];
                if (other < 0 || std::count(parents[i].begin(), parents[i].end(), u64(other))) continue;
                parents[i].push_back(u64(other));
            }
        }
        tip[b] = i64(i);
    }
    Dag d;
    for (usize i = count; i-- > missing;) {
        d.ids.push_back(id_of(i));
        d.parents.emplace_back();
        for (u64 p : parents[i]) d.parents.back().push_back(id_of(p));
    }
    return d;
}

TEST(Graph_Layout, Random_Graphs_Keep_Lanes_Consistent) {
    std::mt19937_64 rng(20240611);
    for (int round = 0; round < 40; ++round) {
        usize count = 50 + rng() % 1500;
        usize branches = 1 + rng() % 24;
        usize missing = round % 3 == 0 ? rng() % 40 : 0;
        SCOPED_TRACE(format("round %d: %d commits, %d branches, %d missing", round, count, branches, missing));
        Dag d = random_dag(rng, count, branches, missing);
        auto in = d.inputs();

        Packed_Run one, batched;
        one.add(in, 1);
        auto rows = one.all();
        std::vector<Model_Lane> model;
        check_rows(in, rows, model);
        if (HasFatalFailure()) return;
        if (missing == 0) {
            EXPECT_TRUE(one.layout.lanes.empty()) << "a lane outlived every commit";
        }
        // The model's live lanes are the layout's.
        ASSERT_EQ(model.size(), one.layout.lanes.size());
        for (usize l = 0; l < model.size(); ++l) EXPECT_EQ(model[l].id, one.layout.lanes[l].id);

        // Batches continue one another: any split gives the same rows.
        batched.add(in, 1 + rng() % 700);
        auto split = batched.all();
        ASSERT_EQ(split.size(), rows.size());
        for (usize i = 0; i < rows.size(); ++i) ASSERT_EQ(row_text(split[i]), row_text(rows[i])) << i;
        EXPECT_EQ(batched.layout.widest, one.layout.widest);
    }
}

TEST(Graph_Layout, Real_Git_History) {
    testkit::Git_Repo r;
    auto file_commit = [&](const std::string& f, const std::string& msg) { r.commit_file(f, msg + "\n", msg); };
    file_commit("a", "c1");
    r.git("checkout -q -b feature");
    file_commit("f", "f1");
    file_commit("f", "f2");
    r.git("checkout -q main");
    file_commit("a", "m2");
    r.git("merge -q --no-ff feature -m merge-feature");
    for (const char* b : {"o1", "o2", "o3"}) {
        r.git(std::string("checkout -q -b ") + b + " main");
        file_commit(b, b);
    }
    r.git("checkout -q main");
    r.git("merge -q --no-ff o1 o2 o3 -m octopus");
    r.git("checkout -q --orphan other");
    r.git("rm -rqf .");
    file_commit("r", "r1");
    file_commit("r", "r2");
    r.git("checkout -q main");
    r.git("merge -q --allow-unrelated-histories other -m join");
    r.git("checkout -q -b unmerged");
    file_commit("u", "u1");
    file_commit("u", "u2");
    r.git("checkout -q main");
    file_commit("a", "m3");

    std::string log = r.git("log --date-order --format='%H %P' --branches --tags HEAD");
    Dag d;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string w;
        words >> w;
        Parsed_Oid id = parse_oid(w);
        ASSERT_TRUE(id.ok) << line;
        d.ids.push_back(id.id);
        d.parents.emplace_back();
        while (words >> w) d.parents.back().push_back(parse_oid(w).id);
    }

    // Every commit arrives exactly once.
    std::set<std::string> all;
    std::istringstream listed(r.git("rev-list --branches --tags HEAD"));
    while (std::getline(listed, line)) all.insert(line);
    std::set<std::string> seen;
    for (const Object_Id& id : d.ids) seen.insert(std::string(oid_hex(id).text()));
    EXPECT_EQ(seen, all);
    EXPECT_EQ(d.ids.size(), all.size());
    EXPECT_EQ(all.size(), 15u);

    auto in = d.inputs();
    Packed_Run run(3);
    run.add(in, 4);
    auto rows = run.all();
    std::vector<Model_Lane> model;
    check_rows(in, rows, model);
    EXPECT_TRUE(run.layout.lanes.empty());
    Full_Run full;
    auto want = full.run(in, 5);
    for (usize i = 0; i < in.size(); ++i) EXPECT_TRUE(same_row(want[i], run.row(i))) << "row " << i;

    // The octopus fans out into two new lanes, the two roots end theirs, and
    // the unmerged branch's tip sits beside main.
    usize octopus = 0, roots = 0;
    for (usize i = 0; i < in.size(); ++i) {
        if (in[i].parents.size() == 4) octopus = i;
        if (in[i].parents.empty()) ++roots;
    }
    ASSERT_EQ(in[octopus].parents.size(), 4u);
    usize fans = 0;
    for (const Graph_Edge& e : rows[octopus].edges)
        if (e.kind == kEdgeLower && e.from == rows[octopus].lane && e.to != e.from) ++fans;
    EXPECT_EQ(fans, 3u);
    EXPECT_EQ(roots, 2u);
    EXPECT_GE(run.layout.widest, 4);
}

// Inputs git does not give but the layout takes: a zero first parent (with
// or without further parents, which then may take the node's own lane) and
// a parent named twice.
void add_odd_parents(std::mt19937_64& rng, Dag& d) {
    for (std::vector<Object_Id>& parents : d.parents) {
        if (parents.empty() || rng() % 100 >= 6) continue;
        switch (rng() % 3) {
            case 0: parents.insert(parents.begin(), Object_Id{}); break;
            case 1: parents[0] = Object_Id{}; break;
            default: parents.push_back(parents[rng() % parents.size()]); break;
        }
    }
}

TEST(Graph_Layout, Packed_Rows_Replay_To_The_Full_Layout) {
    std::mt19937_64 rng(77031);
    for (int round = 0; round < 60; ++round) {
        usize count = 20 + rng() % 2000;
        usize branches = 1 + rng() % 40;
        usize missing = round % 4 == 0 ? rng() % 40 : 0;
        Dag d = random_dag(rng, count, branches, missing);
        if (round % 2) add_odd_parents(rng, d);
        usize every = 1 + rng() % 100;
        usize batch = 1 + rng() % 600;
        SCOPED_TRACE(format("round %d: %d commits, %d branches, checkpoint every %d rows, batches of %d", round,
                            count, branches, every, batch));
        auto in = d.inputs();

        Full_Run full;
        auto want = full.run(in, 1 + rng() % 600);
        Packed_Run packed(every);
        packed.add(in, batch);
        ASSERT_EQ(packed.rows.size(), want.size());
        EXPECT_EQ(packed.layout.widest, full.layout.widest);

        // Only segments that touch the node or bend are kept.
        usize kept = 0, all = 0;
        for (usize i = 0; i < in.size(); ++i) {
            const Packed_Row& r = packed.rows[i];
            ASSERT_NE(r.count, kPackedWide);
            for (const Graph_Edge& e : std::span(r.own, r.count)) {
                bool touches = e.kind == kEdgeUpper ? e.to == r.lane : e.from == r.lane;
                ASSERT_TRUE(touches || e.from != e.to) << "row " << i << " keeps a lane passing by";
            }
            kept += r.count;
            all += want[i].edges.size();
        }
        if (branches > 4) {
            EXPECT_LT(kept * 2, all);
        }

        // Every row from its checkpoint, and all rows in one pass.
        for (usize i = 0; i < in.size(); ++i) ASSERT_TRUE(same_row(want[i], packed.row(i))) << "row " << i;
        auto walked = packed.all();
        for (usize i = 0; i < in.size(); ++i) ASSERT_TRUE(same_row(want[i], walked[i])) << "row " << i;
    }
}

// Lanes past the 16-bit limit. While they are live, indices clamp (several
// lanes draw as lane 65535) and rows are kept whole; replays still give the
// full layout's rows, also once the lanes have shrunk back below the limit
// and rows are packed again. The layouts start with the lanes already live:
// opening them through one octopus merge would cost a scan of all lanes per
// parent. A row with that many parents, most of them repeated, is kept whole
// too, though its lanes are few.
TEST(Graph_Layout, Rows_Past_The_Lane_Limit_Replay_Exactly) {
    const u64 n = 65540;  // lanes 1..n beside lane 0
    auto x = [](u64 i) { return id_of(i); };
    auto other = [](u64 k) { return id_of(1000000 + k); };
    Dag d;
    auto add = [&](Object_Id id, std::vector<Object_Id> parents) {
        d.ids.push_back(id);
        d.parents.push_back(std::move(parents));
    };
    add(x(n), {});                          // the last lane ends and goes
    add(other(2), {x(n - 1)});              // a tip in a new lane past the limit
    add(x(n - 1), {});                      // two clamped lanes end in one node
    add(other(3), {x(n - 2), x(5)});        // a merge from past the limit
    add(x(n - 2), {});
    for (u64 i = n - 3; i >= n - 20; --i) add(x(i), {});  // back below the limit
    add(x(100), {x(200)});                  // packed again: a join
    add(x(150), {});                        // a gap
    add(other(4), {Object_Id{}, other(8)}); // the merge takes the node's lane
    add(x(200), {other(0)});
    add(other(5), {x(400), x(500)});
    add(x(300), {});
    add(other(6), std::vector<Object_Id>(n, other(7)));
    add(other(7), {x(1)});
    add(other(8), {});
    auto in = d.inputs();

    Full_Run full;
    full.layout.lanes.push_back(Lane{other(0), 0});
    for (u64 i = 1; i <= n; ++i) full.layout.lanes.push_back(Lane{x(i), clamp_graph_index(i64(i))});
    full.layout.next_colour = kGraphIndexMax;
    Packed_Run packed(4);
    packed.layout = full.layout;
    packed.add(in, 5);
    auto want = full.run(in, 3);
    usize wide = 0, packed_wide_graph = 0;
    bool clamped = false;
    for (usize i = 0; i < in.size(); ++i) {
        wide += packed.rows[i].count == kPackedWide;
        packed_wide_graph += packed.rows[i].count != kPackedWide && packed.rows[i].width > 65000;
        for (const Graph_Edge& e : want[i].edges) clamped |= e.from == kGraphIndexMax && e.to != kGraphIndexMax;
        ASSERT_TRUE(same_row(want[i], packed.row(i))) << "row " << i;
    }
    auto walked = packed.all();
    for (usize i = 0; i < in.size(); ++i) ASSERT_TRUE(same_row(want[i], walked[i])) << "row " << i;
    EXPECT_TRUE(clamped);
    EXPECT_GE(wide, 11u);
    EXPECT_GE(packed_wide_graph, 8u);
    EXPECT_EQ(packed.layout.widest, kGraphIndexMax);
}

}  // namespace
}  // namespace brenvik
