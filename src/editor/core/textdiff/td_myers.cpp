// Myers' shortest edit script: strip the common prefix and suffix, find the
// middle snake by searching forward and backward at once, recurse on both
// halves. One work buffer serves every level, since a level is done with its
// diagonals before it recurses.
#include "editor/core/textdiff/td_myers.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

namespace brenvik {
namespace {

struct Myers_Run {
    i64 steps = 0;           // search steps a level may take: (cap + 1) / 2
    i64* work = nullptr;     // Vf and Vb of the current level
    i32* counts = nullptr;   // per id, zero between uses; null when ids are too sparse
    Edit_Script* out = nullptr;
};

void _emit(Edit_Script* out, Edit_Op op, i64 n) {
    if (n > 0) out->insert(out->end(), static_cast<usize>(n), op);
}

// A lower bound on the edit cost of A against B: every surplus copy of an id
// on one side must be deleted or inserted. An overlap at step d means a
// script of at most 2d + 1 steps exists, so a bound past 2 * steps proves the
// search would end without one: the level is cut off without running it,
// with the same result, in linear time instead of steps squared.
bool _out_of_reach(const Myers_Run* r, const u32* a, i64 n, const u32* b, i64 m) {
    i64 reach = 2 * r->steps;
    if (std::abs(n - m) > reach) return true;
    if (r->counts == nullptr) return false;
    i32* c = r->counts;
    for (i64 i = 0; i < n; ++i) ++c[a[i]];
    for (i64 j = 0; j < m; ++j) --c[b[j]];
    i64 bound = 0;
    for (i64 i = 0; i < n; ++i) {
        bound += std::abs(c[a[i]]);
        c[a[i]] = 0;
    }
    for (i64 j = 0; j < m; ++j) {
        bound += std::abs(c[b[j]]);
        c[b[j]] = 0;
    }
    return bound > reach;
}

// The linear-space bisection. Diagonals k = x - y index Vf and Vb (shifted
// by t); only the window the search can touch is reset, the rest of the
// 2t + 2 entries reads as -1. On an overlap it gives the split point.
bool _middle_snake(const Myers_Run* r, const u32* a, i64 n, const u32* b, i64 m, i64* sx, i64* sy) {
    const i64 t = (n + m + 1) / 2;
    const i64 delta = n - m;
    const bool odd = (delta & 1) != 0;
    const i64 steps = std::min(t, r->steps);
    if (steps < t && _out_of_reach(r, a, n, b, m)) return false;

    i64* vf = r->work + t;
    i64* vb = r->work + (2 * t + 2) + t;
    const i64 lo = -steps, hi = steps + 1;
    std::fill(vf + lo, vf + hi + 1, -1);
    std::fill(vb + lo, vb + hi + 1, -1);
    vf[1] = 0;
    vb[1] = 0;
    i64 kf_lo = 0, kf_hi = 0, kb_lo = 0, kb_hi = 0;

    for (i64 d = 0; d < steps; ++d) {
        for (i64 k = -d + kf_lo; k <= d - kf_hi; k += 2) {
            i64 x = (k == -d || (k != d && vf[k - 1] < vf[k + 1])) ? vf[k + 1] : vf[k - 1] + 1;
            i64 y = x - k;
            assert(x >= 0 && y >= 0);
            while (x < n && y < m && a[x] == b[y]) ++x, ++y;
            vf[k] = x;
            if (x > n) {
                kf_hi += 2;
            } else if (y > m) {
                kf_lo += 2;
            } else if (odd) {
                i64 k2 = delta - k;
                if (k2 >= lo && k2 <= hi && vb[k2] != -1 && x >= n - vb[k2]) {
                    *sx = x;
                    *sy = y;
                    return true;
                }
            }
        }
        for (i64 k = -d + kb_lo; k <= d - kb_hi; k += 2) {
            i64 x = (k == -d || (k != d && vb[k - 1] < vb[k + 1])) ? vb[k + 1] : vb[k - 1] + 1;
            i64 y = x - k;
            assert(x >= 0 && y >= 0);
            while (x < n && y < m && a[n - x - 1] == b[m - y - 1]) ++x, ++y;
            vb[k] = x;
            if (x > n) {
                kb_hi += 2;
            } else if (y > m) {
                kb_lo += 2;
            } else if (!odd) {
                i64 k1 = delta - k;
                if (k1 >= lo && k1 <= hi && vf[k1] != -1 && vf[k1] >= n - x) {
                    *sx = vf[k1];
                    *sy = vf[k1] - k1;
                    return true;
                }
            }
        }
    }
    return false;
}

// The core step: prefix Equals, the middle, suffix Equals, in that order.
void _diff(const Myers_Run* r, const u32* a, i64 n, const u32* b, i64 m) {
    i64 p = 0;
    while (p < n && p < m && a[p] == b[p]) ++p;
    _emit(r->out, Edit_Op::Equal, p);
    a += p, b += p, n -= p, m -= p;
    i64 s = 0;
    while (s < n && s < m && a[n - 1 - s] == b[m - 1 - s]) ++s;
    n -= s, m -= s;

    if (n == 0) {
        _emit(r->out, Edit_Op::Insert, m);
    } else if (m == 0) {
        _emit(r->out, Edit_Op::Delete, n);
    } else {
        i64 x = 0, y = 0;
        if (_middle_snake(r, a, n, b, m, &x, &y)) {
            assert(x >= 0 && x <= n && y >= 0 && y <= m && (x + y) > 0 && (x + y) < n + m);
            _diff(r, a, x, b, y);
            _diff(r, a + x, n - x, b + y, m - y);
        } else {
            _emit(r->out, Edit_Op::Delete, n);
            _emit(r->out, Edit_Op::Insert, m);
        }
    }
    _emit(r->out, Edit_Op::Equal, s);
}

}  // namespace

std::string_view to_text(Edit_Op op) {
    switch (op) {
    case Edit_Op::Equal: return "Equal";
    case Edit_Op::Delete: return "Delete";
    case Edit_Op::Insert: return "Insert";
    }
    return "?";
}

Edit_Script myers(std::span<const u32> a, std::span<const u32> b, i64 cap, std::pmr::memory_resource* mem) {
    const i64 n = static_cast<i64>(a.size()), m = static_cast<i64>(b.size());
    Edit_Script script(mem);
    script.reserve(static_cast<usize>(n + m));

    Myers_Run run;
    run.steps = std::max<i64>((cap + 1) / 2, 0);
    run.out = &script;
    const usize work_len = static_cast<usize>(4 * ((n + m + 1) / 2) + 8);
    run.work = static_cast<i64*>(mem->allocate(work_len * sizeof(i64), alignof(i64)));

    // The lower bound needs a count per id; ids from an interner are dense,
    // arbitrary ids far sparser than the input go without it.
    usize counts_len = 0;
    if ((n + m + 1) / 2 > run.steps) {
        u32 top = 0;
        for (u32 id : a) top = std::max(top, id);
        for (u32 id : b) top = std::max(top, id);
        if (static_cast<i64>(top) <= 4 * (n + m) + 4096) {
            counts_len = static_cast<usize>(top) + 1;
            run.counts = static_cast<i32*>(mem->allocate(counts_len * sizeof(i32), alignof(i32)));
            std::fill(run.counts, run.counts + counts_len, 0);
        }
    }

    _diff(&run, a.data(), n, b.data(), m);
    assert(script.size() <= static_cast<usize>(n + m));

    if (run.counts) mem->deallocate(run.counts, counts_len * sizeof(i32), alignof(i32));
    mem->deallocate(run.work, work_len * sizeof(i64), alignof(i64));
    return script;
}

Match_Map match_map(std::span<const Edit_Op> script, i64 n, std::pmr::memory_resource* mem) {
    Match_Map map(static_cast<usize>(std::max<i64>(n, 0)), -1, mem);
    i64 i = 0, j = 0;
    for (Edit_Op op : script) {
        switch (op) {
        case Edit_Op::Equal:
            if (i < n) map[static_cast<usize>(i)] = j;
            ++i, ++j;
            break;
        case Edit_Op::Delete: ++i; break;
        case Edit_Op::Insert: ++j; break;
        }
    }
    return map;
}

}  // namespace brenvik
