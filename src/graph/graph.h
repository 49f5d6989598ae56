// Commit-graph lanes. Commits arrive newest first (every commit before its
// parents), in batches; each becomes one row: the lane and colour of its node
// and the line segments that cross its row. Only the lanes between the last
// row laid out and the rows still to come are kept, so the layout's own
// memory depends on how many lanes are live, never on history length.
//
// Readers see a row as a `Graph_Row` with every segment. A store keeps the
// smaller `Packed_Row`, which leaves out the straight segments of lanes that
// merely pass by (most of a wide graph), plus a `Lane_Checkpoint` every so
// many rows; `graph_replay_*` rebuild full rows from those.
//
// One layout is used by one thread at a time (the history loader's reader
// thread). Rows, their segments and checkpoints come from the allocator
// handed in and belong to the caller; the layout keeps no pointer to them.
#pragma once

#include <memory_resource>
#include <span>
#include <vector>

#include "core/types.h"
#include "git/types.h"

namespace brenvik {

// Lane and colour indices past the 16-bit range stay at its top instead of
// wrapping, so an absurdly wide graph piles up in its last lane rather than
// drawing over its first ones.
inline constexpr u16 kGraphIndexMax = 0xffff;
inline constexpr u16 clamp_graph_index(i64 index) {
    return index <= 0 ? u16{0} : index >= kGraphIndexMax ? kGraphIndexMax : static_cast<u16>(index);
}

// `Graph_Edge::kind`.
inline constexpr u16 kEdgeUpper = 0;  // from the row's top edge down to the node's height
inline constexpr u16 kEdgeLower = 1;  // from the node's height down to the row's bottom edge

// One commit as the layout sees it. `parents` (first parent first) is only
// read during the layout call; it normally points into the history's arena.
struct Layout_Input {
    Object_Id id;
    std::span<const Object_Id> parents;
};

// One lane between two rows: the commit it leads down to, or all zero when
// free. A free lane keeps its last colour until it is taken again.
struct Lane {
    Object_Id id;
    u16 colour = 0;
};

// One line segment inside one row, from lane `from` at its upper end to lane
// `to` at its lower end; equal lanes make a straight segment, others a bend.
struct Graph_Edge {
    u16 from = 0;
    u16 to = 0;
    u16 colour = 0;
    u16 kind = kEdgeUpper;
    bool operator==(const Graph_Edge&) const = default;
};

// The graph of one commit's row, as readers get it. `width` counts the lanes
// 0..width-1 the row spans. `edges` are ordered: incoming (upper) segments by
// lane, then merge segments by parent, then outgoing (lower) segments by lane.
struct Graph_Row {
    u16 lane = 0;
    u16 colour = 0;
    u16 width = 0;
    std::span<const Graph_Edge> edges;
};

// The live lanes between two rows: enough to rebuild the straight segments
// of every row below it up to the next checkpoint.
struct Lane_Checkpoint {
    i64 width = 0;                  // lanes 0..width-1; the last one is taken
    const u64* taken = nullptr;     // bit l % 64 of word l / 64: lane l is taken
    const u16* colours = nullptr;   // the colour of each taken lane, in lane order
};

// A row whose lanes might reach past the 16-bit range is kept whole: once
// indices are clamped, its own segments no longer say which lanes they meant.
// Such graphs are absurd; this only keeps them exact.
struct Wide_Row {
    std::span<const Graph_Edge> edges;       // every segment, as in `Graph_Row`
    const Lane_Checkpoint* below = nullptr;  // the live lanes after the row
};

inline constexpr u16 kPackedWide = 0xffff;

// A row as a store keeps it: node, colour and width as in `Graph_Row`, and of
// its segments only those that touch the node or bend, in `Graph_Row` order:
// the lanes ending in the node, the merge segments, the node's own outgoing
// segment. A lane passing by is drawn from the lanes above the row, which a
// `Graph_Replay` carries. `count` is kPackedWide for a `Wide_Row`.
struct Packed_Row {
    u16 lane = 0;
    u16 colour = 0;
    u16 width = 0;
    u16 count = 0;
    union {
        const Graph_Edge* own = nullptr;
        const Wide_Row* wide;
    };
};

// A stored segment array that later alike rows may point to.
struct Shared_Edges {
    const Graph_Edge* edges = nullptr;
    u64 key = 0;
    u16 count = 0;
};

// The state carried from row to row; never reset, so the rows of one history
// form one continuous picture across batches. Colours are counters that the
// view maps onto its palette; `next_colour` stops at kGraphIndexMax.
struct Graph_Layout {
    std::vector<Lane> lanes;         // no free lane at the right end between rows
    std::vector<Graph_Edge> edges;   // scratch: the segments of the row being laid out
    std::vector<i64> matches;        // scratch: lanes that expect the row's commit
    std::vector<i64> through;        // scratch: lanes passing straight through a row laid out whole
    u16 next_colour = 0;
    i64 widest = 0;                  // largest row `width` so far
    // Rows whose own segments are alike (a branch's commits on one lane)
    // may share one stored array; only for a caller whose every batch's
    // memory lives as long as all rows (a history's one arena).
    bool share_edges = false;
    std::vector<Shared_Edges> shared;  // direct-mapped by content
};

void layout_init(Graph_Layout& layout);

// Lays `inputs` out in order into `rows` (one per input, same order). Each
// row's segments (one allocation per row that has any) come from `mem`.
void layout_batch_into(Graph_Layout& layout, std::span<const Layout_Input> inputs, std::span<Packed_Row> rows,
                       std::pmr::memory_resource* mem);
// The same, with the rows array from `mem` too; an empty batch allocates
// nothing and returns an empty span.
std::span<Packed_Row> layout_batch(Graph_Layout& layout, std::span<const Layout_Input> inputs,
                                   std::pmr::memory_resource* mem);
// Every segment of every row, straight ones included: what the replay must
// give back. It costs a segment per live lane per row, so stores do not keep
// it; tests and benchmarks compare against it.
std::span<Graph_Row> layout_batch_full(Graph_Layout& layout, std::span<const Layout_Input> inputs,
                                       std::pmr::memory_resource* mem);

// The live lanes now, above the next row to be laid out, in one allocation
// from `mem`.
const Lane_Checkpoint* layout_checkpoint(const Graph_Layout& layout, std::pmr::memory_resource* mem);

// Frees the layout's own arrays; rows already returned stay valid.
void layout_destroy(Graph_Layout& layout);

// Rebuilding full rows: start at a checkpoint, then step through the packed
// rows that follow it in order. Stepping past a row touches only its own
// segments; giving a row in full costs one pass over the live lanes.
struct Replay_Lane {
    u16 colour = 0;
    bool taken = false;
};
struct Graph_Replay {
    std::pmr::vector<Replay_Lane> lanes;  // by lane; no free lane at the right end
};

void graph_replay_begin(Graph_Replay& replay, const Lane_Checkpoint& at);
// Moves past `row` without building it.
void graph_replay_skip(Graph_Replay& replay, const Packed_Row& row);
// `row` with every segment, exactly as the full layout gave it, then moves
// past it. The edges take one allocation from `mem` (a wide row's are the
// stored ones), so they last as long as both `mem` and the stored rows.
Graph_Row graph_replay_row(Graph_Replay& replay, const Packed_Row& row, std::pmr::memory_resource* mem);

}  // namespace brenvik
