// Lane layout of the commit graph, one row at a time, and the replay that
// rebuilds full rows from packed ones. Lanes never move sideways: a taken
// lane keeps its index until the commit it expects arrives, and a lane freed
// in the middle stays a gap until a new lane reuses it. Per commit the work is
// a few scans of the live lanes and of the row's own segments; nothing looks
// back at earlier rows.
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

struct Row_Head {
    i64 node = 0;
    u16 colour = 0;
    i64 width = 0;
    bool full = false;  // `g.edges` holds every segment, not only the row's own
};

// Lays out one commit: moves the lanes past its row and leaves the row's
// segments in `g.edges`, every one of them when `want_full`, else only those
// that touch the node or bend.
Row_Head _layout_one(Graph_Layout& g, const Layout_Input& c, bool want_full) {
    g.edges.clear();
    g.matches.clear();
    g.through.clear();
    std::vector<Lane>& lanes = g.lanes;
    const i64 w = i64(lanes.size());
    // No lane index of this row can exceed w + parents - 1; below the clamp a
    // packed row names its lanes exactly, at or above it only a whole row is.
    const bool full = want_full || w + i64(c.parents.size()) + 1 >= kGraphIndexMax;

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
    if (full) {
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
    } else {
        for (i64 l : g.matches) push_edge(g, l, node, lanes[usize(l)].colour, kEdgeUpper);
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

    // Outgoing: the node's lane (when it is taken after the row) and every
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

    i64 width = std::max({w, i64(lanes.size()), node + 1});
    g.widest = std::max(g.widest, i64(clamp_graph_index(width)));
    return Row_Head{node, colour, width, full};
}

std::span<const Graph_Edge> copy_edges(const std::vector<Graph_Edge>& edges, std::pmr::memory_resource* mem) {
    if (edges.empty()) return {};
    Graph_Edge* out = arena_alloc_array<Graph_Edge>(mem, edges.size());
    std::uninitialized_copy(edges.begin(), edges.end(), out);
    return {out, edges.size()};
}

// The row's own segments, stored once per distinct array of at most four
// when the layout shares them.
std::span<const Graph_Edge> _shared_copy(Graph_Layout& g, std::pmr::memory_resource* mem) {
    constexpr usize kSlots = 4096, kMostShared = 4;
    if (!g.share_edges || g.edges.empty() || g.edges.size() > kMostShared) return copy_edges(g.edges, mem);
    u64 key = g.edges.size();
    for (const Graph_Edge& e : g.edges) {
        u64 word = u64(e.from) | u64(e.to) << 16 | u64(e.colour) << 32 | u64(e.kind) << 48;
        key = (key ^ word) * 0x9e3779b97f4a7c15ull;
        key ^= key >> 29;
    }
    if (g.shared.empty()) g.shared.resize(kSlots);
    Shared_Edges& slot = g.shared[key % kSlots];
    if (slot.edges && slot.key == key && slot.count == g.edges.size() &&
        std::equal(g.edges.begin(), g.edges.end(), slot.edges))
        return {slot.edges, slot.count};
    std::span<const Graph_Edge> copy = copy_edges(g.edges, mem);
    slot = Shared_Edges{copy.data(), key, u16(copy.size())};
    return copy;
}

Packed_Row pack(Graph_Layout& g, const Row_Head& head, std::pmr::memory_resource* mem) {
    Packed_Row row;
    row.lane = clamp_graph_index(head.node);
    row.colour = head.colour;
    row.width = clamp_graph_index(head.width);
    if (head.full) {
        // A wide row: every segment, and the lanes below it to go on from.
        auto* wide = static_cast<Wide_Row*>(mem->allocate(sizeof(Wide_Row), alignof(Wide_Row)));
        std::construct_at(wide, Wide_Row{copy_edges(g.edges, mem), layout_checkpoint(g, mem)});
        row.count = kPackedWide;
        row.wide = wide;
    } else {
        // At most the matches, the merges and one outgoing segment: fewer
        // than kPackedWide, or the row would have been wide.
        std::span<const Graph_Edge> own = _shared_copy(g, mem);
        row.count = u16(own.size());
        row.own = own.data();
    }
    return row;
}

// ---- replay -----------------------------------------------------------------------

bool is_wide(const Packed_Row& row) { return row.count == kPackedWide; }

std::span<const Graph_Edge> own_edges(const Packed_Row& row) {
    return row.count ? std::span<const Graph_Edge>(row.own, row.count) : std::span<const Graph_Edge>();
}

// The lanes ending in the node come first among a row's own segments.
usize upper_count(std::span<const Graph_Edge> own) {
    usize n = 0;
    while (n < own.size() && own[n].kind == kEdgeUpper) ++n;
    return n;
}

// The node's outgoing segment, when its lane goes on below the row, is the
// last own segment. A merge segment can end in the node's lane only when that
// lane goes on, so a straight lower segment at the node in last place is it.
bool has_node_out(const Packed_Row& row, std::span<const Graph_Edge> own) {
    if (own.empty()) return false;
    const Graph_Edge& e = own.back();
    return e.kind == kEdgeLower && e.from == row.lane && e.to == row.lane;
}

void take_lane(Graph_Replay& r, usize lane, u16 colour) {
    if (lane >= r.lanes.size()) r.lanes.resize(lane + 1);
    r.lanes[lane] = Replay_Lane{colour, true};
}

// The layout's steps on the lanes, read back from the own segments: lanes
// that ended in the node are freed, merge segments take their lanes in their
// colours, and the node's lane goes on in the node's colour unless a merge
// took it first (possible only when the first parent is a zero id).
void advance(Graph_Replay& r, const Packed_Row& row) {
    if (is_wide(row)) {
        graph_replay_begin(r, *row.wide->below);
        return;
    }
    std::span<const Graph_Edge> own = own_edges(row);
    usize k = upper_count(own);
    for (usize i = 0; i < k; ++i)
        if (own[i].from < r.lanes.size()) r.lanes[own[i].from].taken = false;
    const bool node_out = has_node_out(row, own);
    for (usize end = own.size() - node_out; k < end; ++k) take_lane(r, own[k].to, own[k].colour);
    if (node_out && !(row.lane < r.lanes.size() && r.lanes[row.lane].taken)) take_lane(r, row.lane, row.colour);
    while (!r.lanes.empty() && !r.lanes.back().taken) r.lanes.pop_back();
}

}  // namespace

void layout_init(Graph_Layout& layout) {
    layout = Graph_Layout{};
    layout.lanes.reserve(32);
    layout.edges.reserve(64);
    layout.matches.reserve(8);
    layout.through.reserve(32);
}

void layout_batch_into(Graph_Layout& layout, std::span<const Layout_Input> inputs, std::span<Packed_Row> rows,
                       std::pmr::memory_resource* mem) {
    for (usize i = 0; i < inputs.size() && i < rows.size(); ++i)
        rows[i] = pack(layout, _layout_one(layout, inputs[i], false), mem);
}

std::span<Packed_Row> layout_batch(Graph_Layout& layout, std::span<const Layout_Input> inputs,
                                   std::pmr::memory_resource* mem) {
    Packed_Row* rows = arena_alloc_array<Packed_Row>(mem, inputs.size());
    for (usize i = 0; i < inputs.size(); ++i) std::construct_at(rows + i);
    std::span<Packed_Row> out(rows, inputs.size());
    layout_batch_into(layout, inputs, out, mem);
    return out;
}

std::span<Graph_Row> layout_batch_full(Graph_Layout& layout, std::span<const Layout_Input> inputs,
                                       std::pmr::memory_resource* mem) {
    Graph_Row* rows = arena_alloc_array<Graph_Row>(mem, inputs.size());
    for (usize i = 0; i < inputs.size(); ++i) {
        Row_Head head = _layout_one(layout, inputs[i], true);
        std::construct_at(rows + i, Graph_Row{clamp_graph_index(head.node), head.colour,
                                              clamp_graph_index(head.width), copy_edges(layout.edges, mem)});
    }
    return {rows, inputs.size()};
}

const Lane_Checkpoint* layout_checkpoint(const Graph_Layout& layout, std::pmr::memory_resource* mem) {
    const std::vector<Lane>& lanes = layout.lanes;
    const usize words = (lanes.size() + 63) / 64;
    usize taken = 0;
    for (const Lane& l : lanes) taken += lane_taken(l);
    const usize bytes = sizeof(Lane_Checkpoint) + words * sizeof(u64) + taken * sizeof(u16);
    char* block = static_cast<char*>(mem->allocate(bytes, alignof(Lane_Checkpoint)));
    auto* bits = reinterpret_cast<u64*>(block + sizeof(Lane_Checkpoint));
    auto* colours = reinterpret_cast<u16*>(bits + words);
    std::fill(bits, bits + words, u64{0});
    usize k = 0;
    for (usize l = 0; l < lanes.size(); ++l) {
        if (!lane_taken(lanes[l])) continue;
        bits[l / 64] |= u64{1} << (l % 64);
        colours[k++] = lanes[l].colour;
    }
    return std::construct_at(reinterpret_cast<Lane_Checkpoint*>(block),
                             Lane_Checkpoint{i64(lanes.size()), bits, colours});
}

void layout_destroy(Graph_Layout& layout) {
    // A fresh record releases the arrays' storage; clear() would keep it.
    layout = Graph_Layout{};
}

void graph_replay_begin(Graph_Replay& replay, const Lane_Checkpoint& at) {
    replay.lanes.assign(usize(at.width), Replay_Lane{});
    usize k = 0;
    for (usize l = 0; l < usize(at.width); ++l)
        if (at.taken[l / 64] >> (l % 64) & 1) replay.lanes[l] = Replay_Lane{at.colours[k++], true};
}

void graph_replay_skip(Graph_Replay& replay, const Packed_Row& row) { advance(replay, row); }

Graph_Row graph_replay_row(Graph_Replay& replay, const Packed_Row& row, std::pmr::memory_resource* mem) {
    Graph_Row out{row.lane, row.colour, row.width, {}};
    if (is_wide(row)) {
        out.edges = row.wide->edges;
        advance(replay, row);
        return out;
    }
    // Below the clamp every index is exact, so the lanes above the row, its
    // own segments and the layout's ordering rules give each segment back.
    std::span<const Graph_Edge> own = own_edges(row);
    const usize up = upper_count(own);
    const bool node_out = has_node_out(row, own);
    const std::pmr::vector<Replay_Lane>& lanes = replay.lanes;
    usize live = 0;
    for (const Replay_Lane& l : lanes) live += l.taken;
    // Every live lane once above the node; below it those that did not end
    // in it, besides the merge segments and the node's own.
    const usize total = live + (live - up) + (own.size() - up);
    Graph_Edge* e = arena_alloc_array<Graph_Edge>(mem, total);
    usize n = 0;
    auto put = [&](const Graph_Edge& edge) { std::construct_at(e + n++, edge); };

    usize k = 0;
    for (usize l = 0; l < lanes.size(); ++l) {
        if (!lanes[l].taken) continue;
        if (k < up && own[k].from == l) put(own[k++]);
        else put(Graph_Edge{u16(l), u16(l), lanes[l].colour, kEdgeUpper});
    }
    for (usize j = up; j < own.size() - node_out; ++j) put(own[j]);
    bool out_pending = node_out;
    k = 0;
    for (usize l = 0; l < lanes.size(); ++l) {
        if (!lanes[l].taken) continue;
        if (k < up && own[k].from == l) {
            ++k;
            continue;
        }
        if (out_pending && row.lane < l) {
            put(own.back());
            out_pending = false;
        }
        put(Graph_Edge{u16(l), u16(l), lanes[l].colour, kEdgeLower});
    }
    if (out_pending) put(own.back());

    out.edges = {e, n};
    advance(replay, row);
    return out;
}

}  // namespace brenvik
