// The lane layout on hand-made commit graphs (exact rows), on generated
// graphs checked against an independent model of which lane expects which
// commit, and on the real history of a git repository with merges, an
// octopus merge, two roots and a branch that never merges.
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

struct Layout_Run {
    Graph_Layout layout;
    Arena_Ptr arena = arena_new(64 * 1024);
    Layout_Run() { layout_init(layout); }
    ~Layout_Run() { layout_destroy(layout); }

    std::vector<Graph_Row> run(std::span<const Layout_Input> in, usize batch) {
        std::vector<Graph_Row> rows;
        for (usize at = 0; at < in.size(); at += batch) {
            auto out = layout_batch(layout, in.subspan(at, std::min(batch, in.size() - at)), arena.get());
            rows.insert(rows.end(), out.begin(), out.end());
        }
        return rows;
    }
};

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
        Layout_Run run;
        auto rows = run.run(in, in.size());
        ASSERT_EQ(rows.size(), c.rows.size());
        for (usize i = 0; i < rows.size(); ++i) EXPECT_EQ(row_text(rows[i]), c.rows[i]) << "row " << i;
        EXPECT_EQ(i64(run.layout.lanes.size()), c.lanes_left);
        i64 widest = 0;
        for (const Graph_Row& r : rows) widest = std::max<i64>(widest, r.width);
        EXPECT_EQ(run.layout.widest, widest);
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
    Layout_Run run;
    auto rows = run.run(in, 512);
    for (i64 i = 0; i < n; ++i) {
        ASSERT_EQ(rows[usize(i)].colour, u16(std::min<i64>(i, kGraphIndexMax))) << i;
        ASSERT_EQ(rows[usize(i)].lane, 0);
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

        Layout_Run one, batched;
        auto rows = one.run(in, 1);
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
        auto split = batched.run(in, 1 + rng() % 700);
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
    Layout_Run run;
    auto rows = run.run(in, 4);
    std::vector<Model_Lane> model;
    check_rows(in, rows, model);
    EXPECT_TRUE(run.layout.lanes.empty());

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

}  // namespace
}  // namespace brenvik
