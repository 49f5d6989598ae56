// Three-way chunking over two match maps: stable runs (a base line paired
// with the next line of both descendants) alternate with unstable chunks
// that are classified by comparing ids. Conflicts lose the lines ours and
// theirs share at their edges; then every run of hunks over which ours and
// theirs agree becomes one change both made, and close conflicts are joined.
#include "editor/core/textdiff/td_diff3.h"

#include <algorithm>
#include <cassert>

#include "editor/core/textdiff/td_myers.h"

namespace brenvik {
namespace {

constexpr i64 kCoalesceGap = 4;  // conflicts this many ours lines apart stay apart

bool _same(std::span<const u32> x, i64 x_start, i64 x_end, std::span<const u32> y, i64 y_start, i64 y_end) {
    return x_end - x_start == y_end - y_start && std::equal(x.begin() + x_start, x.begin() + x_end, y.begin() + y_start);
}

void _push(Hunk_List* list, const Diff3_Hunk& h) {
    if (h.kind == Hunk_Kind::Unchanged && !list->empty() && list->back().kind == Hunk_Kind::Unchanged) {
        Diff3_Hunk& last = list->back();
        last.base_end = h.base_end;
        last.ours_end = h.ours_end;
        last.theirs_end = h.theirs_end;
        return;
    }
    list->push_back(h);
}

// Appends a conflict chunk as [Both_Same prefix] Conflict [Both_Same suffix]:
// what ours and theirs share at either end is no conflict. The base range
// stays whole with the conflict, so the trimmed hunks have empty base ranges.
void _push_zealous(Hunk_List* list, const Diff3_Hunk& c, std::span<const u32> ours, std::span<const u32> theirs) {
    const i64 ours_len = c.ours_end - c.ours_start, theirs_len = c.theirs_end - c.theirs_start;
    i64 p = 0;
    while (p < ours_len && p < theirs_len && ours[c.ours_start + p] == theirs[c.theirs_start + p]) ++p;
    i64 s = 0;
    while (s < ours_len - p && s < theirs_len - p && ours[c.ours_end - 1 - s] == theirs[c.theirs_end - 1 - s]) ++s;
    if (p >= 1)
        list->push_back({Hunk_Kind::Both_Same, c.base_start, c.base_start, c.ours_start, c.ours_start + p,
                         c.theirs_start, c.theirs_start + p});
    list->push_back({Hunk_Kind::Conflict, c.base_start, c.base_end, c.ours_start + p, c.ours_end - s,
                     c.theirs_start + p, c.theirs_end - s});
    if (s >= 1)
        list->push_back({Hunk_Kind::Both_Same, c.base_end, c.base_end, c.ours_end - s, c.ours_end,
                         c.theirs_end - s, c.theirs_end});
}

bool _differs(const Diff3_Hunk& h) {
    return h.kind == Hunk_Kind::Ours_Changed || h.kind == Hunk_Kind::Theirs_Changed || h.kind == Hunk_Kind::Conflict;
}

// The first hunk r from `l` on at whose end ours and theirs have held the
// same lines since `l` began; the list's size when there is none. Ours and
// theirs are compared line by line as far as both reach, so the walk stops
// at the first line they differ on: in real text soon after `l`.
usize _agreeing_end(const Hunk_List& h, usize l, std::span<const u32> ours, std::span<const u32> theirs) {
    const i64 os = h[l].ours_start, ts = h[l].theirs_start;
    i64 x = 0;  // lines found alike so far
    for (usize r = l; r < h.size(); ++r) {
        const i64 ours_len = h[r].ours_end - os, theirs_len = h[r].theirs_end - ts;
        for (const i64 upto = std::min(ours_len, theirs_len); x < upto; ++x)
            if (ours[os + x] != theirs[ts + x]) return h.size();
        if (ours_len == theirs_len) return r;
    }
    return h.size();
}

// Joins each run of hunks that starts with a change and over which ours and
// theirs hold the same lines into one Both_Same hunk. Such a run is one
// change both made that the two diffs cut at different copies of a repeated
// line (a blank line, say): a conflict, or a change on one side only, then
// sits inside what both wrote, and taking it on its own would write part of
// the shared lines twice or lose part of them.
void _join_agreeing(Hunk_List* list, std::span<const u32> ours, std::span<const u32> theirs) {
    Hunk_List& h = *list;
    const usize n = h.size();
    usize w = 0, r = 0;
    while (r < n) {
        Diff3_Hunk cur = h[r];
        usize after = r + 1;
        if (_differs(cur)) {
            const usize e = _agreeing_end(h, r, ours, theirs);
            if (e < n) {
                cur = {Hunk_Kind::Both_Same, cur.base_start, h[e].base_end, cur.ours_start, h[e].ours_end,
                       cur.theirs_start, h[e].theirs_end};
                after = e + 1;
            }
        }
        h[w++] = cur;
        r = after;
    }
    h.resize(w);
}

bool _is_gap(const Diff3_Hunk& h) {
    return h.kind == Hunk_Kind::Unchanged || (h.kind == Hunk_Kind::Both_Same && h.base_start == h.base_end);
}

// Joins each conflict with the next one when only a short gap of Unchanged
// and trimmed Both_Same hunks lies between them, repeating along a chain.
// A joined conflict whose ours and theirs are the same lines is the change
// both made.
void _coalesce(Hunk_List* list, std::span<const u32> ours, std::span<const u32> theirs) {
    Hunk_List& h = *list;
    const usize n = h.size();
    usize w = 0, r = 0;
    while (r < n) {
        Diff3_Hunk cur = h[r];
        usize after = r + 1;
        if (cur.kind == Hunk_Kind::Conflict) {
            for (;;) {
                usize q = after;
                i64 gap = 0;
                while (q < n && _is_gap(h[q])) {
                    gap += h[q].ours_end - h[q].ours_start;
                    ++q;
                }
                if (q == n || h[q].kind != Hunk_Kind::Conflict || q == after || gap >= kCoalesceGap) break;
                cur.base_end = h[q].base_end;
                cur.ours_end = h[q].ours_end;
                cur.theirs_end = h[q].theirs_end;
                after = q + 1;
            }
            if (_same(ours, cur.ours_start, cur.ours_end, theirs, cur.theirs_start, cur.theirs_end))
                cur.kind = Hunk_Kind::Both_Same;
        }
        h[w++] = cur;
        r = after;
    }
    h.resize(w);
}

}  // namespace

std::string_view to_text(Hunk_Kind kind) {
    switch (kind) {
    case Hunk_Kind::Unchanged: return "Unchanged";
    case Hunk_Kind::Ours_Changed: return "Ours_Changed";
    case Hunk_Kind::Theirs_Changed: return "Theirs_Changed";
    case Hunk_Kind::Both_Same: return "Both_Same";
    case Hunk_Kind::Conflict: return "Conflict";
    }
    return "?";
}

Hunk_List diff3(std::span<const u32> base, std::span<const u32> ours, std::span<const u32> theirs,
                std::span<const i64> base_to_ours, std::span<const i64> base_to_theirs,
                std::pmr::memory_resource* mem) {
    Hunk_List list(mem);
    list.reserve(16);
    const i64 nb = static_cast<i64>(base.size()), no = static_cast<i64>(ours.size()), nt = static_cast<i64>(theirs.size());
    assert(base_to_ours.size() == base.size() && base_to_theirs.size() == base.size());
    if (nb == 0 && no == 0 && nt == 0) return list;

    i64 i = 0, a = 0, b = 0;
    while (i < nb || a < no || b < nt) {
        if (i < nb) {
            i64 k = 0;
            while (i + k < nb && base_to_ours[i + k] == a + k && base_to_theirs[i + k] == b + k) ++k;
            if (k >= 1) {
                _push(&list, {Hunk_Kind::Unchanged, i, i + k, a, a + k, b, b + k});
                i += k, a += k, b += k;
                continue;
            }
        }
        // The unstable chunk runs to the next base line both sides kept.
        Diff3_Hunk c{Hunk_Kind::Conflict, i, nb, a, no, b, nt};
        i64 j = i;
        while (j < nb && (base_to_ours[j] < 0 || base_to_theirs[j] < 0)) ++j;
        if (j < nb) {
            assert(base_to_ours[j] >= a && base_to_theirs[j] >= b);
            c.base_end = j;
            c.ours_end = base_to_ours[j];
            c.theirs_end = base_to_theirs[j];
        }
        const bool ours_is_base = _same(ours, c.ours_start, c.ours_end, base, c.base_start, c.base_end);
        const bool theirs_is_base = _same(theirs, c.theirs_start, c.theirs_end, base, c.base_start, c.base_end);
        if (theirs_is_base) {
            c.kind = ours_is_base ? Hunk_Kind::Unchanged : Hunk_Kind::Ours_Changed;
            _push(&list, c);
        } else if (ours_is_base) {
            c.kind = Hunk_Kind::Theirs_Changed;
            _push(&list, c);
        } else if (_same(ours, c.ours_start, c.ours_end, theirs, c.theirs_start, c.theirs_end)) {
            c.kind = Hunk_Kind::Both_Same;
            _push(&list, c);
        } else {
            _push_zealous(&list, c, ours, theirs);
        }
        i = c.base_end, a = c.ours_end, b = c.theirs_end;
    }
    _join_agreeing(&list, ours, theirs);
    _coalesce(&list, ours, theirs);
    return list;
}

Hunk_List diff3_ids(std::span<const u32> base, std::span<const u32> ours, std::span<const u32> theirs,
                    std::pmr::memory_resource* mem) {
    Match_Map to_ours(mem), to_theirs(mem);
    {
        Edit_Script script = diff_lines(base, ours, kMyersCapMerge, mem);
        slide_script(&script, base, ours);
        to_ours = match_map(script, static_cast<i64>(base.size()), mem);
    }
    {
        Edit_Script script = diff_lines(base, theirs, kMyersCapMerge, mem);
        slide_script(&script, base, theirs);
        to_theirs = match_map(script, static_cast<i64>(base.size()), mem);
    }
    return diff3(base, ours, theirs, to_ours, to_theirs, mem);
}

}  // namespace brenvik
