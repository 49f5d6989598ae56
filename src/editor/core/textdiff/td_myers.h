// The shortest edit script between two id arrays (Myers' O(ND) search with
// the linear-space bisection), bounded by a cost cap, and the match map that
// pairs each element of A with its equal in B.
#pragma once

#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace brenvik {

// One step of an edit script. Read from the start, the steps consume A and B
// completely and in order.
enum class Edit_Op : u8 {
    Equal = 0,   // one element of A equals one of B; advance both
    Delete = 1,  // one element of A is removed; advance A
    Insert = 2,  // one element of B is added; advance B
};
std::string_view to_text(Edit_Op op);

using Edit_Script = std::pmr::vector<Edit_Op>;
// One entry per element of A: the index in B of its Equal partner, or -1.
using Match_Map = std::pmr::vector<i64>;

// Caps the callers pass: merge documents diff lines, word diffs diff tokens.
inline constexpr i64 kMyersCapMerge = 16384;
inline constexpr i64 kMyersCapWord = 256;

// The edit script from A to B, allocated from `mem` (capacity |A| + |B|).
// The common prefix and suffix always come out as Equal steps. Between them
// the result is a shortest script as long as every level of the bisection
// finds its middle snake within (cap + 1) / 2 steps; a level that does not is
// cut off as all its Deletes followed by all its Inserts, so the work stays
// bounded for very different inputs. On a tie the path takes the deletion, so
// [1 2] -> [2 1] reads Delete, Equal, Insert.
// Work memory (one buffer of 4 * ((|A| + |B| + 1) / 2) + 8 entries shared by
// every level, and when the cap can bind a count per id for a quick check
// that a level is out of reach) comes from `mem` too and is given back
// before returning. Ids need not be dense; dense ones are faster.
Edit_Script myers(std::span<const u32> a, std::span<const u32> b, i64 cap, std::pmr::memory_resource* mem);

// Moves every group of changes of `script` (from A to B) to one canonical
// place within the runs of equal lines around it: each side's groups slide
// as far down as equal lines allow, or up to where they meet a change of the
// other side. The cost stays the same; the same edit made in two scripts
// from one A lands on the same lines of A. Work memory comes from the
// script's allocator.
void slide_script(Edit_Script* script, std::span<const u32> a, std::span<const u32> b);

// myers() for lines, without its cliff at the cap: where a level of the
// bisection cannot find its middle snake within the cap, the level is split
// at anchors (ids found exactly once in its A and once in its B, the longest
// chain of them in the same order on both sides) and the stretches between
// them are diffed on their own. A stretch without anchors is split where its
// search got furthest from either end; only one in which at most an eighth
// of the lines could be kept is cut off. Where the cap does not bind, the
// script is myers()'s, a shortest one. So two large files with many
// scattered or moved changes, or with no line that occurs once, give a
// script close to the shortest instead of one that deletes and re-inserts
// everything between their first and last change. Between equally short
// scripts it chooses as git's line diff of whole files does (lines the other
// side lacks are set aside before the search, which extends the diagonals
// with the most deletions first), so a merge pairs repeated lines as git's
// merge does and takes no side's lines apart differently.
Edit_Script diff_lines(std::span<const u32> a, std::span<const u32> b, i64 cap, std::pmr::memory_resource* mem);

// The match map of `script` whose A side has `n` elements.
Match_Map match_map(std::span<const Edit_Op> script, i64 n, std::pmr::memory_resource* mem);

}  // namespace brenvik
