// Sliding change groups to one canonical place. A run of identical lines lets
// the same deletion or insertion sit on any copy; a three-way merge compares
// two scripts by position, so both must put the same edit on the same copy.
// Each side's groups are slid up, then down as far as equal lines allow
// (joining groups they meet), and end where they line up with a change of the
// other side if they can, else as low as they go.
#include <cassert>

#include "editor/core/textdiff/td_myers.h"

namespace brenvik {
namespace {

// A side's changed lines as flags, one per line, plus the other side's.
// Unchanged lines pair up in order, so the k-th group of changed lines of one
// side (possibly empty) always faces the k-th group of the other.
struct Slide_Side {
    const u32* ids = nullptr;
    u8* changed = nullptr;
    i64 n = 0;
};

struct Group {
    i64 start = 0;
    i64 end = 0;
};

Group _first(const Slide_Side& s) {
    Group g;
    while (g.end < s.n && s.changed[g.end]) ++g.end;
    return g;
}

bool _next(const Slide_Side& s, Group* g) {
    if (g->end >= s.n) return false;
    g->start = g->end + 1;
    g->end = g->start;
    while (g->end < s.n && s.changed[g->end]) ++g->end;
    return true;
}

bool _previous(const Slide_Side& s, Group* g) {
    if (g->start == 0) return false;
    g->end = g->start - 1;
    g->start = g->end;
    while (g->start > 0 && s.changed[g->start - 1]) --g->start;
    return true;
}

// Moves a non-empty group one line down when the unchanged line after it
// equals its first line, taking in the group it then touches.
bool _slide_down(Slide_Side* s, Group* g) {
    if (g->end >= s->n || s->ids[g->start] != s->ids[g->end]) return false;
    s->changed[g->start++] = 0;
    s->changed[g->end++] = 1;
    while (g->end < s->n && s->changed[g->end]) ++g->end;
    return true;
}

bool _slide_up(Slide_Side* s, Group* g) {
    if (g->start == 0 || s->ids[g->start - 1] != s->ids[g->end - 1]) return false;
    s->changed[--g->start] = 1;
    s->changed[--g->end] = 0;
    while (g->start > 0 && s->changed[g->start - 1]) --g->start;
    return true;
}

void _compact(Slide_Side* side, const Slide_Side& other) {
    Group g = _first(*side), go = _first(other);
    for (;;) {
        if (g.end != g.start) {
            i64 size = 0, earliest_end = 0, end_facing_change = -1;
            // Sliding may join neighbours; slide the grown group again.
            do {
                size = g.end - g.start;
                end_facing_change = -1;
                while (_slide_up(side, &g)) {
                    [[maybe_unused]] bool ok = _previous(other, &go);
                    assert(ok);
                }
                earliest_end = g.end;
                if (go.end > go.start) end_facing_change = g.end;
                while (_slide_down(side, &g)) {
                    [[maybe_unused]] bool ok = _next(other, &go);
                    assert(ok);
                    if (go.end > go.start) end_facing_change = g.end;
                }
            } while (size != g.end - g.start);
            // Facing a change of the other side, the two read as one replacement.
            if (g.end != earliest_end && end_facing_change != -1) {
                while (go.end == go.start) {
                    [[maybe_unused]] bool ok = _slide_up(side, &g) && _previous(other, &go);
                    assert(ok);
                }
            }
        }
        if (!_next(*side, &g)) break;
        [[maybe_unused]] bool ok = _next(other, &go);
        assert(ok);
    }
}

}  // namespace

void slide_script(Edit_Script* script, std::span<const u32> a, std::span<const u32> b) {
    const i64 n = static_cast<i64>(a.size()), m = static_cast<i64>(b.size());
    std::pmr::memory_resource* mem = script->get_allocator().resource();
    std::pmr::vector<u8> flags(static_cast<usize>(n + m), 0, mem);
    Slide_Side sa{a.data(), flags.data(), n}, sb{b.data(), flags.data() + n, m};
    i64 i = 0, j = 0;
    for (Edit_Op op : *script) {
        if (op == Edit_Op::Delete) sa.changed[i] = 1;
        if (op == Edit_Op::Insert) sb.changed[j] = 1;
        i += op != Edit_Op::Insert;
        j += op != Edit_Op::Delete;
    }
    assert(i == n && j == m);
    _compact(&sa, sb);
    _compact(&sb, sa);

    script->clear();
    i = 0, j = 0;
    while (i < n || j < m) {
        while (i < n && sa.changed[i]) script->push_back(Edit_Op::Delete), ++i;
        while (j < m && sb.changed[j]) script->push_back(Edit_Op::Insert), ++j;
        if (i < n && j < m) {
            assert(a[static_cast<usize>(i)] == b[static_cast<usize>(j)]);
            script->push_back(Edit_Op::Equal), ++i, ++j;
        }
    }
}

}  // namespace brenvik
