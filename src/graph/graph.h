// Commit-graph lanes. Commits arrive newest first (every commit before its
// parents), in batches; each becomes one `Graph_Row`: the lane and colour of
// its node and the line segments that cross its row. Only the lanes between
// the last row laid out and the rows still to come are kept, so the layout's
// own memory depends on how many lanes are live, never on history length.
//
// One layout is used by one thread at a time (the history loader's reader
// thread). Rows and their edge arrays come from the allocator handed to
// `layout_batch` and belong to the caller; the layout keeps no pointer to them.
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
// read during `layout_batch`; it normally points into the history's arena.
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

// The graph of one commit's row. `width` counts the lanes 0..width-1 the row
// spans. `edges` are ordered: incoming (upper) segments by lane, then merge
// segments by parent, then outgoing (lower) segments by lane.
struct Graph_Row {
    u16 lane = 0;
    u16 colour = 0;
    u16 width = 0;
    std::span<const Graph_Edge> edges;
};

// The state carried from row to row; never reset, so the rows of one history
// form one continuous picture across batches. Colours are counters that the
// view maps onto its palette; `next_colour` stops at kGraphIndexMax.
struct Graph_Layout {
    std::vector<Lane> lanes;         // no free lane at the right end between rows
    std::vector<Graph_Edge> edges;   // scratch: the segments of the row being laid out
    std::vector<i64> matches;        // scratch: lanes that expect the row's commit
    std::vector<i64> through;        // scratch: lanes passing straight through the row
    u16 next_colour = 0;
    i64 widest = 0;                  // largest row `width` so far
};

void layout_init(Graph_Layout& layout);

// Lays `inputs` out in order and returns one row per input, in the same order.
// The rows array and each row's edge array are allocated from `mem` (one
// allocation for the rows, one per row with segments); an empty batch
// allocates nothing and returns an empty span.
std::span<Graph_Row> layout_batch(Graph_Layout& layout, std::span<const Layout_Input> inputs,
                                  std::pmr::memory_resource* mem);

// Frees the layout's own arrays; rows already returned stay valid.
void layout_destroy(Graph_Layout& layout);

}  // namespace brenvik
