// The three-way diff: base, ours and theirs (as line ids of one interner) cut
// into consecutive hunks, each saying who changed it. The merge document
// turns every hunk into one region of the merged text.
#pragma once

#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace brenvik {

// Who changed a hunk. The merge document keeps the same values as the kind
// of its regions.
enum class Hunk_Kind : u8 {
    Unchanged = 0,       // all three sides agree
    Ours_Changed = 1,    // theirs equals base; take ours
    Theirs_Changed = 2,  // ours equals base; take theirs
    Both_Same = 3,       // ours and theirs made the same change
    Conflict = 4,        // ours and theirs differ from base and from each other
};
std::string_view to_text(Hunk_Kind kind);

// One hunk: half-open line ranges into each side. A range may be empty; an
// empty base range holds lines that exist only in the descendants.
struct Diff3_Hunk {
    Hunk_Kind kind = Hunk_Kind::Unchanged;
    i64 base_start = 0;
    i64 base_end = 0;
    i64 ours_start = 0;
    i64 ours_end = 0;
    i64 theirs_start = 0;
    i64 theirs_end = 0;
    bool operator==(const Diff3_Hunk&) const = default;
};

// Hunks in text order. They tile all three sides: the first starts at
// (0, 0, 0), each starts at the previous one's ends, the last ends at the
// three line counts. A Both_Same hunk with an empty base range holds lines
// both sides added; the lines ours and theirs share at either edge of a
// conflict are trimmed off it into such hunks, while the conflict keeps its
// whole base range. Conflicts fewer than 4 ours lines apart (counting the
// Unchanged and empty-base Both_Same hunks between them) are joined into one.
// A run of hunks that begins with a change and over which ours and theirs
// hold the same lines is one Both_Same hunk, whatever conflicts or one-sided
// changes lie inside it: the two diffs merely cut the same change at
// different copies of a repeated line (a blank line, say). No Conflict has
// equal sides, and no run of hunks over which ours and theirs agree holds a
// conflict or a one-sided change.
using Hunk_List = std::pmr::vector<Diff3_Hunk>;

// The hunks of base against ours and theirs, all three as ids of one
// interner. `base_to_ours` and `base_to_theirs` must be match_map() of
// scripts from base to ours and from base to theirs (one entry per base
// line, the paired indices ascending); the two may disagree, a base line kept
// by one side and not the other. A base line is stable where both maps pair it with
// the next line of each side. Only the list is allocated, from `mem`.
Hunk_List diff3(std::span<const u32> base, std::span<const u32> ours, std::span<const u32> theirs,
                std::span<const i64> base_to_ours, std::span<const i64> base_to_theirs,
                std::pmr::memory_resource* mem);

// diff3() with the match maps computed here, as a merge document builds them:
// diff_lines() at kMyersCapMerge from base to each side, each script slid by
// slide_script() so that an edit both sides made is one change, never two.
// The scripts and maps are given back to `mem` before it returns.
Hunk_List diff3_ids(std::span<const u32> base, std::span<const u32> ours, std::span<const u32> theirs,
                    std::pmr::memory_resource* mem);

}  // namespace brenvik
