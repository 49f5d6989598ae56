// Lane layout throughput on 1,000,000 synthetic commits (50 branches, about
// 2% merges) fed newest first in batches of 512, as the history loader does.
// Prints rows per second and the bytes each row takes from the caller's
// arena, packed (as stored, with a lane checkpoint every 64 rows) and full,
// compares the last tenth of the history with the first (memory and time per
// row should not grow with history length: ratios near 1.0), and times the
// replay that gives packed rows back in full.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory_resource>
#include <random>
#include <vector>

#include "core/arena.h"
#include "graph/graph.h"

namespace brenvik {
namespace {

using Clock = std::chrono::steady_clock;

constexpr usize kCommits = 1000000;
constexpr usize kBranches = 50;
constexpr int kMergePercent = 2;
constexpr usize kBatch = 512;
constexpr int kRuns = 3;
constexpr usize kCheckpointRows = 64;

// Counts what the layout asks of the caller's allocator: the memory a
// history keeps per row. The arena behind it is emptied after every batch so
// that the benchmark itself stays small.
struct Counting_Resource final : std::pmr::memory_resource {
    Arena arena{kArenaBlock, std::pmr::new_delete_resource()};
    u64 bytes = 0;

    void* do_allocate(usize size, usize align) override {
        bytes += size;
        return arena.allocate(size, align);
    }
    void do_deallocate(void*, usize, usize) override {}
    bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override { return this == &o; }
};

Object_Id make_id(std::mt19937_64& rng) {
    Object_Id id;
    for (int w = 0; w < 20; w += 4) {
        u32 v = u32(rng());
        for (int b = 0; b < 4; ++b) id.bytes[w + b] = u8(v >> (8 * b));
    }
    return id;
}

struct History {
    std::vector<Object_Id> ids;
    std::vector<Object_Id> parent_ids;  // all parents, flat
    std::vector<Layout_Input> inputs;   // newest first
};

// Commits are made oldest first, each on a random branch after that branch's
// tip (a new branch forks off another's tip); a merge also takes another
// branch's tip. Laying them out newest first puts every commit before its
// parents, as the date-ordered log does.
History make_history(u64 seed) {
    std::mt19937_64 rng(seed);
    History h;
    h.ids.resize(kCommits);
    std::vector<usize> first(kCommits + 1, 0);
    std::vector<i64> tip(kBranches, -1);
    h.parent_ids.reserve(kCommits + kCommits / 20);
    for (usize i = 0; i < kCommits; ++i) {
        h.ids[i] = make_id(rng);
        first[i] = h.parent_ids.size();
        usize b = rng() % kBranches;
        i64 p0 = tip[b];
        if (p0 < 0 && i > 0) p0 = i64(i) - 1;  // a new branch forks off the latest commit
        if (p0 >= 0) h.parent_ids.push_back(h.ids[usize(p0)]);
        if (p0 >= 0 && i64(rng() % 100) < kMergePercent) {
            i64 other = tip[rng() % kBranches];
            if (other >= 0 && other != p0) h.parent_ids.push_back(h.ids[usize(other)]);
        }
        tip[b] = i64(i);
    }
    first[kCommits] = h.parent_ids.size();
    h.inputs.reserve(kCommits);
    for (usize i = kCommits; i-- > 0;)
        h.inputs.push_back({h.ids[i], std::span<const Object_Id>(h.parent_ids.data() + first[i], first[i + 1] - first[i])});
    return h;
}

usize layout_state_bytes(const Graph_Layout& g) {
    return g.lanes.capacity() * sizeof(Lane) + g.edges.capacity() * sizeof(Graph_Edge) +
           (g.matches.capacity() + g.through.capacity()) * sizeof(i64);
}

struct Tenth {
    f64 seconds = 0;
    u64 bytes = 0;
    usize rows = 0;
};

struct Run {
    std::vector<Tenth> tenths = std::vector<Tenth>(10);
    f64 seconds = 0;
    i64 widest = 0;
    u64 edges = 0;          // segments kept (packed) or made (full)
    usize state_early = 0;  // layout's own arrays after the first tenth
    usize state_late = 0;   // and at the end
    u64 merges = 0;
};

// The layout as the store runs it (packed rows, a checkpoint above every
// 64th row, batches split there), or every segment of every row.
Run run_once(const History& h, bool full) {
    Run r;
    Graph_Layout g;
    layout_init(g);
    Counting_Resource mem;
    std::vector<Packed_Row> rows(kCheckpointRows);
    std::span<const Layout_Input> all(h.inputs);
    const usize tenth = kCommits / 10;
    for (usize at = 0; at < kCommits; at += kBatch) {
        usize n = std::min(kBatch, kCommits - at);
        u64 before = mem.bytes;
        auto t0 = Clock::now();
        if (full) {
            for (const Graph_Row& row : layout_batch_full(g, all.subspan(at, n), &mem)) r.edges += row.edges.size();
        } else {
            for (usize k = 0; k < n; k += kCheckpointRows) {
                layout_checkpoint(g, &mem);
                usize m = std::min(kCheckpointRows, n - k);
                layout_batch_into(g, all.subspan(at + k, m), rows, &mem);
                for (usize i = 0; i < m; ++i) r.edges += rows[i].count;
            }
        }
        f64 s = std::chrono::duration<f64>(Clock::now() - t0).count();
        Tenth& t = r.tenths[std::min<usize>(at / tenth, 9)];
        t.seconds += s;
        t.bytes += mem.bytes - before + (full ? 0 : n * sizeof(Packed_Row));  // the store's row records too
        t.rows += n;
        r.seconds += s;
        mem.arena.release();
        if (at < tenth && at + kBatch >= tenth) r.state_early = layout_state_bytes(g);
    }
    for (const Layout_Input& in : h.inputs) r.merges += in.parents.size() > 1;
    r.widest = g.widest;
    r.state_late = layout_state_bytes(g);
    layout_destroy(g);
    return r;
}

Run median_run(const History& h, bool full) {
    std::vector<Run> runs;
    for (int i = 0; i < kRuns; ++i) runs.push_back(run_once(h, full));
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    return runs[kRuns / 2];
}

// Reading rows back: all of them in one replay, single rows at random from
// the checkpoint above each, and screenfuls of 60 consecutive rows.
void time_replay(const History& h) {
    Arena store(kArenaBlock, std::pmr::new_delete_resource());
    Graph_Layout g;
    layout_init(g);
    std::vector<Packed_Row> rows(kCommits);
    std::vector<const Lane_Checkpoint*> checkpoints;
    for (usize at = 0; at < kCommits; at += kCheckpointRows) {
        checkpoints.push_back(layout_checkpoint(g, &store));
        usize n = std::min(kCheckpointRows, kCommits - at);
        layout_batch_into(g, std::span(h.inputs).subspan(at, n), std::span(rows).subspan(at, n), &store);
    }
    layout_destroy(g);

    Arena scratch(kArenaBlock, std::pmr::new_delete_resource());
    u64 edges = 0;
    auto t0 = Clock::now();
    Graph_Replay walk;
    graph_replay_begin(walk, *checkpoints[0]);
    for (usize i = 0; i < kCommits; ++i) {
        edges += graph_replay_row(walk, rows[i], &scratch).edges.size();
        if (i % 1024 == 0) scratch.release();
    }
    f64 all = std::chrono::duration<f64>(Clock::now() - t0).count();

    std::mt19937_64 rng(9);
    const int singles = 100000, windows = 10000;
    t0 = Clock::now();
    for (int k = 0; k < singles; ++k) {
        usize i = rng() % kCommits;
        Graph_Replay replay{std::pmr::vector<Replay_Lane>(&scratch)};
        graph_replay_begin(replay, *checkpoints[i / kCheckpointRows]);
        for (usize r = i - i % kCheckpointRows; r < i; ++r) graph_replay_skip(replay, rows[r]);
        edges += graph_replay_row(replay, rows[i], &scratch).edges.size();
        scratch.release();
    }
    f64 single = std::chrono::duration<f64>(Clock::now() - t0).count();
    t0 = Clock::now();
    for (int k = 0; k < windows; ++k) {
        usize first = rng() % (kCommits - 60);
        Graph_Replay replay{std::pmr::vector<Replay_Lane>(&scratch)};
        graph_replay_begin(replay, *checkpoints[first / kCheckpointRows]);
        for (usize r = first - first % kCheckpointRows; r < first; ++r) graph_replay_skip(replay, rows[r]);
        for (usize i = first; i < first + 60; ++i) edges += graph_replay_row(replay, rows[i], &scratch).edges.size();
        scratch.release();
    }
    f64 window = std::chrono::duration<f64>(Clock::now() - t0).count();
    std::printf("replay: all rows in one pass %.0f ns/row   one row at random %.2f us   60 consecutive rows %.1f us"
                "   (%llu segments)\n",
                1e9 * all / kCommits, 1e6 * single / singles, 1e6 * window / windows, (unsigned long long)edges);
}

int main_bench() {
    std::printf("generating %zu commits on %zu branches (~%d%% merges)...\n", kCommits, kBranches, kMergePercent);
    History h = make_history(42);

    const Run full = median_run(h, true);
    const Run r = median_run(h, false);
    u64 bytes = 0, full_bytes = 0;
    for (const Tenth& t : r.tenths) bytes += t.bytes;
    for (const Tenth& t : full.tenths) full_bytes += t.bytes;
    const Tenth& early = r.tenths[0];
    const Tenth& late = r.tenths[9];
    auto per_row = [](f64 v, usize rows) { return v / f64(rows); };

    std::printf("merges: %.2f%%   widest row: %lld lanes   segments per row: %.1f (%.2f kept packed)\n",
                100.0 * f64(r.merges) / kCommits, (long long)r.widest, per_row(f64(full.edges), kCommits),
                per_row(f64(r.edges), kCommits));
    std::printf("layout, packed (median of %d): %.3f s   %.2f M rows/s   %.0f ns/row\n", kRuns, r.seconds,
                f64(kCommits) / r.seconds / 1e6, 1e9 * r.seconds / kCommits);
    std::printf("layout, full   (median of %d): %.3f s   %.2f M rows/s   %.0f ns/row\n", kRuns, full.seconds,
                f64(kCommits) / full.seconds / 1e6, 1e9 * full.seconds / kCommits);
    std::printf("bytes per row: packed %.1f (row %zu B, segments %zu B each, checkpoints included)   full %.1f\n",
                per_row(f64(bytes), kCommits), sizeof(Packed_Row), sizeof(Graph_Edge), per_row(f64(full_bytes), kCommits));
    std::printf("first tenth: %.1f B/row  %.0f ns/row   last tenth: %.1f B/row  %.0f ns/row\n",
                per_row(f64(early.bytes), early.rows), 1e9 * per_row(early.seconds, early.rows),
                per_row(f64(late.bytes), late.rows), 1e9 * per_row(late.seconds, late.rows));
    std::printf("ratio last/first tenth: bytes per row %.3f   time per row %.3f\n",
                per_row(f64(late.bytes), late.rows) / per_row(f64(early.bytes), early.rows),
                per_row(late.seconds, late.rows) / per_row(early.seconds, early.rows));
    std::printf("layout state: %zu B after 100,000 rows, %zu B after %zu rows (ratio %.3f)\n", r.state_early,
                r.state_late, kCommits, f64(r.state_late) / f64(std::max<usize>(1, r.state_early)));
    time_replay(h);
    return 0;
}

}  // namespace
}  // namespace brenvik

int main() { return brenvik::main_bench(); }
