// Lane layout of the commit graph, one row at a time. Lanes never move
// sideways: a taken lane keeps its index until the commit it expects arrives,
// and a lane freed in the middle stays a gap until a new lane reuses it.
// Per commit the work is a few scans of the live lanes and of the row's own
// segments; nothing looks back at earlier rows.
#include "graph/graph.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/arena.h"

namespace brenvik {
namespace {

u64 id_word(const Object_Id& id, usize i) {
    u64 w;
    std::memcpy(&w, id.bytes + 8 * i, 8);
    return w;
}

bool lane_taken(const Lane& lane) {
    return (id_word(lane.id, 0) | id_word(lane.id, 1) | id_word(lane.id, 2) | id_word(lane.id, 3)) != 0;
}

// Ids of distinct commits nearly always differ in their first word, so the
// scans over the lanes mostly stop after one compare.
bool same_id(const Object_Id& a, const Object_Id& b) {
    return id_word(a, 0) == id_word(b, 0) && std::memcmp(a.bytes + 8, b.bytes + 8, 24) == 0;
}

// Only taken lanes count, so a zero id never "matches" a free lane.
i64 lowest_lane_expecting(const std::vector<Lane>& lanes, const Object_Id& id) {
    for (usize l = 0; l < lanes.size(); ++l)
        if (lane_taken(lanes[l]) && same_id(lanes[l].id, id)) return i64(l);
    return -1;
}

i64 _free_lane(std::vector<Lane>& lanes) {
    for (usize l = 0; l < lanes.size(); ++l)
        if (!lane_taken(lanes[l])) return i64(l);
    lanes.push_back(Lane{});
    return i64(lanes.size()) - 1;
}

u16 new_colour(Graph_Layout& g) {
    u16 c = g.next_colour;
    if (g.next_colour < kGraphIndexMax) ++g.next_colour;
    return c;
}

void push_edge(Graph_Layout& g, i64 from, i64 to, u16 colour, u16 kind) {
    g.edges.push_back(Graph_Edge{clamp_graph_index(from), clamp_graph_index(to), colour, kind});
}

Graph_Row _layout_one(Graph_Layout& g, const Layout_Input& c, std::pmr::memory_resource* mem) {
    g.edges.clear();
    g.matches.clear();
    g.through.clear();
    std::vector<Lane>& lanes = g.lanes;
    const i64 w = i64(lanes.size());

    for (i64 l = 0; l < w; ++l)
        if (lane_taken(lanes[usize(l)]) && same_id(lanes[usize(l)].id, c.id)) g.matches.push_back(l);

    // The node: the leftmost lane that expects the commit, else a new colour
    // in the leftmost free lane (a branch tip, or the first commit).
    i64 node = 0;
    u16 colour = 0;
    if (!g.matches.empty()) {
        node = g.matches[0];
        colour = lanes[usize(node)].colour;
    } else {
        node = _free_lane(lanes);
        colour = new_colour(g);
        lanes[usize(node)].colour = colour;
    }

    // Incoming: lanes that expected the commit bend into the node, every other
    // taken lane passes straight through.
    usize m = 0;
    for (i64 l = 0; l < w; ++l) {
        const Lane& lane = lanes[usize(l)];
        if (!lane_taken(lane)) continue;
        if (m < g.matches.size() && g.matches[m] == l) {
            push_edge(g, l, node, lane.colour, kEdgeUpper);
            ++m;
        } else {
            push_edge(g, l, l, lane.colour, kEdgeUpper);
            g.through.push_back(l);
        }
    }
    for (i64 l : g.matches) lanes[usize(l)].id = Object_Id{};

    // The first parent continues in the node's lane and colour.
    if (!c.parents.empty()) lanes[usize(node)] = Lane{c.parents[0], colour};

    // Further parents join the leftmost lane already expecting them, or open
    // one with a new colour. A zero id (no commit at all) opens nothing.
    for (usize i = 1; i < c.parents.size(); ++i) {
        const Object_Id& p = c.parents[i];
        if (oid_is_zero(p)) continue;
        i64 t = lowest_lane_expecting(lanes, p);
        if (t < 0) {
            t = _free_lane(lanes);
            lanes[usize(t)] = Lane{p, new_colour(g)};
        }
        push_edge(g, node, t, lanes[usize(t)].colour, kEdgeLower);
    }

    // Outgoing: the node's lane (when a first parent continues it) and every
    // lane that passed straight through, in lane order. Lanes opened by merge
    // segments have theirs already.
    bool node_out = !c.parents.empty() && lane_taken(lanes[usize(node)]);
    for (i64 l : g.through) {
        if (node_out && node < l) {
            push_edge(g, node, node, colour, kEdgeLower);
            node_out = false;
        }
        push_edge(g, l, l, lanes[usize(l)].colour, kEdgeLower);
    }
    if (node_out) push_edge(g, node, node, colour, kEdgeLower);

    while (!lanes.empty() && !lane_taken(lanes.back())) lanes.pop_back();

    Graph_Row row;
    row.lane = clamp_graph_index(node);
    row.colour = colour;
    row.width = clamp_graph_index(std::max({w, i64(lanes.size()), node + 1}));
    g.widest = std::max(g.widest, i64(row.width));
    if (!g.edges.empty()) {
        Graph_Edge* out = arena_alloc_array<Graph_Edge>(mem, g.edges.size());
        std::uninitialized_copy(g.edges.begin(), g.edges.end(), out);
        row.edges = {out, g.edges.size()};
    }
    return row;
}

}  // namespace

void layout_init(Graph_Layout& layout) {
    layout = Graph_Layout{};
    layout.lanes.reserve(32);
    layout.edges.reserve(64);
    layout.matches.reserve(8);
    layout.through.reserve(32);
}

std::span<Graph_Row> layout_batch(Graph_Layout& layout, std::span<const Layout_Input> inputs,
                                  std::pmr::memory_resource* mem) {
    Graph_Row* rows = arena_alloc_array<Graph_Row>(mem, inputs.size());
    for (usize i = 0; i < inputs.size(); ++i) std::construct_at(rows + i, _layout_one(layout, inputs[i], mem));
    return {rows, inputs.size()};
}

void layout_destroy(Graph_Layout& layout) {
    // A fresh record releases the arrays' storage; clear() would keep it.
    layout = Graph_Layout{};
}

}  // namespace brenvik
