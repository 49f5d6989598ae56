// Myers' shortest edit script: strip the common prefix and suffix, find the
// middle snake by searching forward and backward at once, recurse on both
// halves. One work buffer serves every level, since a level is done with its
// diagonals before it recurses. For lines, a level the cap cuts off is first
// split at anchors (lines found once on each side, in the same order); a
// stretch without anchors is split where its bounded search got furthest,
// and only a stretch that shares next to nothing is cut off.
#include "editor/core/textdiff/td_myers.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

namespace brenvik {
namespace {

struct Myers_Run {
    i64 steps = 0;           // search steps a level may take: (cap + 1) / 2
    bool merge_ties = false;  // break ties between shortest scripts as git's line diff does
    i64* work = nullptr;     // Vf and Vb of the current level
    i32* counts = nullptr;   // per id, zero between uses; null when ids are too sparse
    Edit_Script* out = nullptr;
    // Anchoring past the cap (null for the plain search): per id, how often
    // it occurs in A and in B of the level and where in A, zero between uses.
    i32* seen_a = nullptr;
    i32* seen_b = nullptr;
    i64* at_a = nullptr;
    std::pmr::memory_resource* mem = nullptr;
};

void _emit(Edit_Script* out, Edit_Op op, i64 n) {
    if (n > 0) out->insert(out->end(), static_cast<usize>(n), op);
}

// A lower bound on the edit cost of A against B: every surplus copy of an id
// on one side must be deleted or inserted. Without a count per id, only the
// difference in length.
i64 _cost_bound(const Myers_Run* r, const u32* a, i64 n, const u32* b, i64 m) {
    if (r->counts == nullptr) return std::abs(n - m);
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
    return bound;
}

// An overlap at step d means a script of at most 2d + 1 steps exists, so a
// bound past 2 * steps proves the search would end without one: the level is
// given up without running it, with the same result, in linear time instead
// of steps squared.
bool _out_of_reach(const Myers_Run* r, const u32* a, i64 n, const u32* b, i64 m) {
    const i64 reach = 2 * r->steps;
    return std::abs(n - m) > reach || (r->counts != nullptr && _cost_bound(r, a, n, b, m) > reach);
}

// Where a search that found no overlap got furthest: the point of most
// x + y the forward paths reached, from (0, 0), and the one the backward
// paths reached, counted from (n, m). Each costs fewer edits than the steps
// the search took.
struct Reach {
    bool searched = false;
    i64 steps = 0;       // the steps the search ran
    i64 fx = 0, fy = 0;  // forward: A[0, fx) against B[0, fy)
    i64 bx = 0, by = 0;  // backward: A[n - bx, n) against B[m - by, m)
};

void _furthest(const i64* v, i64 lo, i64 hi, i64 n, i64 m, i64* px, i64* py) {
    *px = 0, *py = 0;
    for (i64 k = lo; k <= hi; ++k) {
        const i64 x = v[k], y = v[k] - k;
        if (x >= 0 && x <= n && y >= 0 && y <= m && x + y > *px + *py) *px = x, *py = y;
    }
}

// The linear-space bisection. Diagonals k = x - y index Vf and Vb (shifted
// by t); only the window the search can touch is reset, the rest of the
// 2t + 2 entries reads as -1. On an overlap it gives the split point; when
// the steps run out, `reach` says how far the search got.
bool _search(const Myers_Run* r, const u32* a, i64 n, const u32* b, i64 m, i64* sx, i64* sy, Reach* reach) {
    const i64 t = (n + m + 1) / 2;
    const i64 delta = n - m;
    const bool odd = (delta & 1) != 0;
    const i64 steps = std::min(t, r->steps);

    i64* vf = r->work + t;
    i64* vb = r->work + (2 * t + 2) + t;
    const i64 lo = -steps, hi = steps + 1;
    std::fill(vf + lo, vf + hi + 1, -1);
    std::fill(vb + lo, vb + hi + 1, -1);
    vf[1] = 0;
    vb[1] = 0;
    i64 kf_lo = 0, kf_hi = 0, kb_lo = 0, kb_hi = 0;

    for (i64 d = 0; d < steps; ++d) {
        // Lines extend the diagonals from the one with the most deletions
        // down, so that of two overlaps found at one step the first is the
        // one git's own line diff takes.
        const i64 k_first = r->merge_ties ? d - kf_hi : -d + kf_lo, k_last = r->merge_ties ? -d + kf_lo : d - kf_hi;
        const i64 k_step = r->merge_ties ? -2 : 2;
        for (i64 k = k_first; r->merge_ties ? k >= k_last : k <= d - kf_hi; k += k_step) {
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
                    // Both ends of the backward snake lie on a shortest
                    // path; lines split where it ends, as git's diff does.
                    *sx = r->merge_ties ? n - x : vf[k1];
                    *sy = r->merge_ties ? m - y : vf[k1] - k1;
                    return true;
                }
            }
        }
    }
    reach->searched = true;
    reach->steps = steps;
    _furthest(vf, lo, hi, n, m, &reach->fx, &reach->fy);
    _furthest(vb, lo, hi, n, m, &reach->bx, &reach->by);
    return false;
}

// The search, skipped for a level the cost bound already puts out of reach.
bool _middle_snake(const Myers_Run* r, const u32* a, i64 n, const u32* b, i64 m, i64* sx, i64* sy, Reach* reach) {
    if (r->steps < (n + m + 1) / 2 && _out_of_reach(r, a, n, b, m)) return false;
    return _search(r, a, n, b, m, sx, sy, reach);
}

void _diff(const Myers_Run* r, const u32* a, i64 n, const u32* b, i64 m);

// The anchors of a level: pairs (i, j) with a[i] == b[j] where that id occurs
// exactly once in A and once in B, the longest chain of them ascending on
// both sides (patience sorting over the pairs in B order). Gives the chain's
// positions in `ai` and `bj`, in order.
void _anchors(const Myers_Run* r, const u32* a, i64 n, const u32* b, i64 m, std::pmr::vector<i64>* ai,
              std::pmr::vector<i64>* bj) {
    for (i64 i = 0; i < n; ++i) ++r->seen_a[a[i]], r->at_a[a[i]] = i;
    for (i64 j = 0; j < m; ++j) ++r->seen_b[b[j]];
    std::pmr::vector<i64> pair_i(r->mem), pair_j(r->mem);
    for (i64 j = 0; j < m; ++j) {
        if (r->seen_a[b[j]] == 1 && r->seen_b[b[j]] == 1) pair_i.push_back(r->at_a[b[j]]), pair_j.push_back(j);
    }
    for (i64 i = 0; i < n; ++i) r->seen_a[a[i]] = 0;
    for (i64 j = 0; j < m; ++j) r->seen_b[b[j]] = 0;

    // tails[k]: the pair ending the best chain of length k + 1 found so far,
    // the one with the smallest A position; back[p]: the pair before p.
    const usize count = pair_i.size();
    std::pmr::vector<i64> tails(r->mem), back(count, -1, r->mem);
    for (usize p = 0; p < count; ++p) {
        auto it = std::lower_bound(tails.begin(), tails.end(), pair_i[p],
                                   [&](i64 q, i64 x) { return pair_i[static_cast<usize>(q)] < x; });
        if (it != tails.begin()) back[p] = *(it - 1);
        if (it == tails.end()) tails.push_back(static_cast<i64>(p));
        else *it = static_cast<i64>(p);
    }
    ai->resize(tails.size());
    bj->resize(tails.size());
    i64 p = tails.empty() ? -1 : tails.back();
    for (usize k = tails.size(); k-- > 0; p = back[static_cast<usize>(p)]) {
        (*ai)[k] = pair_i[static_cast<usize>(p)];
        (*bj)[k] = pair_j[static_cast<usize>(p)];
    }
}

// Diagonals a split search may visit per line of the stretch it splits.
constexpr i64 kSplitWorkPerLine = 64;

// A stretch without anchors that the search could not finish (lines that
// all repeat, such as the rows of a generated table) is split into three:
// its two ends up to where the search got furthest, each with a script of
// fewer edits than the steps taken, and the middle between them; each is
// then a level of its own. The levels below get steps in proportion to the
// lines this search covered per step, so that they visit about
// kSplitWorkPerLine diagonals per line: sparse edits keep many steps and
// long stretches diffed exactly, dense ones few, and past the first search
// the work stays linear in the stretch. A stretch that shares next to
// nothing is cut off without a search: when at most an eighth of its lines
// could be kept, deleting and inserting all of them costs at most 8/7 of
// the shortest script.
void _diff_at_reach(const Myers_Run* r, const u32* a, i64 n, const u32* b, i64 m, Reach reach) {
    if (!reach.searched && (n + m - _cost_bound(r, a, n, b, m)) * 8 > n + m) {
        i64 x = 0, y = 0;
        [[maybe_unused]] bool found = _search(r, a, n, b, m, &x, &y, &reach);
        assert(!found);
    }
    const bool apart = reach.fx + reach.bx <= n && reach.fy + reach.by <= m;
    if (!apart) reach.bx = reach.by = 0;  // the two reaches cross: split at the forward one only
    if (!reach.searched || reach.fx + reach.fy + reach.bx + reach.by == 0) {
        _emit(r->out, Edit_Op::Delete, n);
        _emit(r->out, Edit_Op::Insert, m);
        return;
    }
    const i64 mx = n - reach.bx, my = m - reach.by;
    const i64 taken = reach.fx + reach.fy + reach.bx + reach.by;
    Myers_Run inner = *r;
    inner.steps = std::clamp(kSplitWorkPerLine * taken / reach.steps, std::min<i64>(kSplitWorkPerLine, r->steps), r->steps);
    _diff(&inner, a, reach.fx, b, reach.fy);
    _diff(&inner, a + reach.fx, mx - reach.fx, b + reach.fy, my - reach.fy);
    _diff(&inner, a + mx, reach.bx, b + my, reach.by);
}

// A level the search could not finish within the cap: diff the stretches
// between its anchors one by one, each exact if it fits under the cap. A
// level without anchors is split where its search got furthest; plain
// Myers (no anchors) cuts it off. Every anchor splits the level, so each
// stretch is smaller than it and the recursion ends.
void _diff_anchored(const Myers_Run* r, const u32* a, i64 n, const u32* b, i64 m, const Reach& reach) {
    std::pmr::vector<i64> ai(r->mem), bj(r->mem);
    if (r->seen_a == nullptr) {
        _emit(r->out, Edit_Op::Delete, n);
        _emit(r->out, Edit_Op::Insert, m);
        return;
    }
    _anchors(r, a, n, b, m, &ai, &bj);
    if (ai.empty()) {
        _diff_at_reach(r, a, n, b, m, reach);
        return;
    }
    i64 i = 0, j = 0;
    for (usize k = 0; k < ai.size(); ++k) {
        _diff(r, a + i, ai[k] - i, b + j, bj[k] - j);
        _emit(r->out, Edit_Op::Equal, 1);
        i = ai[k] + 1, j = bj[k] + 1;
    }
    _diff(r, a + i, n - i, b + j, m - j);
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
        Reach reach;
        if (_middle_snake(r, a, n, b, m, &x, &y, &reach)) {
            assert(x >= 0 && x <= n && y >= 0 && y <= m && (x + y) > 0 && (x + y) < n + m);
            _diff(r, a, x, b, y);
            _diff(r, a + x, n - x, b + y, m - y);
        } else {
            _diff_anchored(r, a, n, b, m, reach);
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

namespace {

// Ids from an interner are dense; arbitrary ids far sparser than the input
// are renumbered for the anchors, which keep a few entries per id.
bool _dense(u32 top, i64 n, i64 m) { return static_cast<i64>(top) <= 4 * (n + m) + 4096; }

Edit_Script _run(std::span<const u32> a, std::span<const u32> b, i64 cap, bool anchor, bool merge_ties,
                 std::pmr::memory_resource* mem) {
    const i64 n = static_cast<i64>(a.size()), m = static_cast<i64>(b.size());
    Edit_Script script(mem);
    script.reserve(static_cast<usize>(n + m));

    Myers_Run run;
    run.steps = std::max<i64>((cap + 1) / 2, 0);
    run.merge_ties = merge_ties;
    run.out = &script;
    run.mem = mem;
    if ((n + m + 1) / 2 <= run.steps) anchor = false;  // the cap cannot bind

    u32 top = 0;
    for (u32 id : a) top = std::max(top, id);
    for (u32 id : b) top = std::max(top, id);
    std::pmr::vector<u32> renumbered(mem);
    if (anchor && !_dense(top, n, m)) {
        renumbered.assign(a.begin(), a.end());
        renumbered.insert(renumbered.end(), b.begin(), b.end());
        std::sort(renumbered.begin(), renumbered.end());
        renumbered.erase(std::unique(renumbered.begin(), renumbered.end()), renumbered.end());
        auto rank = [&](u32 id) {
            return static_cast<u32>(std::lower_bound(renumbered.begin(), renumbered.end(), id) - renumbered.begin());
        };
        std::pmr::vector<u32> ids(mem);
        ids.reserve(static_cast<usize>(n + m));
        for (u32 id : a) ids.push_back(rank(id));
        for (u32 id : b) ids.push_back(rank(id));
        top = renumbered.empty() ? 0 : static_cast<u32>(renumbered.size() - 1);
        renumbered = std::move(ids);
        a = {renumbered.data(), static_cast<usize>(n)};
        b = {renumbered.data() + n, static_cast<usize>(m)};
    }

    const usize work_len = static_cast<usize>(4 * ((n + m + 1) / 2) + 8);
    run.work = static_cast<i64*>(mem->allocate(work_len * sizeof(i64), alignof(i64)));
    // The lower bound needs a count per id, and anchors three entries per id.
    const usize ids_len = static_cast<usize>(top) + 1;
    std::pmr::vector<i32> counts(mem), seen(mem);
    std::pmr::vector<i64> at(mem);
    if ((n + m + 1) / 2 > run.steps && _dense(top, n, m)) {
        counts.assign(ids_len, 0);
        run.counts = counts.data();
    }
    if (anchor) {
        seen.assign(2 * ids_len, 0);
        at.assign(ids_len, 0);
        run.seen_a = seen.data();
        run.seen_b = seen.data() + ids_len;
        run.at_a = at.data();
    }

    _diff(&run, a.data(), n, b.data(), m);
    assert(script.size() <= static_cast<usize>(n + m));
    mem->deallocate(run.work, work_len * sizeof(i64), alignof(i64));
    return script;
}

}  // namespace

Edit_Script myers(std::span<const u32> a, std::span<const u32> b, i64 cap, std::pmr::memory_resource* mem) {
    return _run(a, b, cap, false, false, mem);
}

Edit_Script diff_lines(std::span<const u32> a, std::span<const u32> b, i64 cap, std::pmr::memory_resource* mem) {
    // A line the other side does not hold at all is changed whatever the
    // script; it is set aside before the search, which then runs on the lines
    // that can match. The cost is the same, but the search breaks its ties
    // without them, as git's line diff does, so a merge cuts changes where
    // git cuts them.
    auto missing_from = [&](std::span<const u32> side, std::span<const u32> other) {
        std::pmr::vector<u32> held(other.begin(), other.end(), mem);
        std::sort(held.begin(), held.end());
        std::pmr::vector<bool> missing(side.size(), false, mem);
        for (usize i = 0; i < side.size(); ++i) missing[i] = !std::binary_search(held.begin(), held.end(), side[i]);
        return missing;
    };
    const std::pmr::vector<bool> gone_a = missing_from(a, b), gone_b = missing_from(b, a);
    std::pmr::vector<u32> kept_a(mem), kept_b(mem);
    for (usize i = 0; i < a.size(); ++i)
        if (!gone_a[i]) kept_a.push_back(a[i]);
    for (usize j = 0; j < b.size(); ++j)
        if (!gone_b[j]) kept_b.push_back(b[j]);
    if (kept_a.size() == a.size() && kept_b.size() == b.size()) return _run(a, b, cap, true, true, mem);
    const Edit_Script kept = _run(kept_a, kept_b, cap, true, true, mem);

    // The kept script's steps, with the lines set aside deleted and inserted
    // before the step that follows them.
    Edit_Script script(mem);
    script.reserve(a.size() + b.size());
    usize i = 0, j = 0;
    auto set_aside = [&](const std::pmr::vector<bool>& gone, usize* at, Edit_Op op) {
        while (*at < gone.size() && gone[*at]) script.push_back(op), ++*at;
    };
    for (Edit_Op op : kept) {
        set_aside(gone_a, &i, Edit_Op::Delete);
        set_aside(gone_b, &j, Edit_Op::Insert);
        script.push_back(op);
        i += op != Edit_Op::Insert;
        j += op != Edit_Op::Delete;
    }
    set_aside(gone_a, &i, Edit_Op::Delete);
    set_aside(gone_b, &j, Edit_Op::Insert);
    assert(i == a.size() && j == b.size());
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
