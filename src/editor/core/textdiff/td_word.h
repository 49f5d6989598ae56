// Word diffs of one changed line against the line it replaced: both lines are
// cut into tokens (word runs, blank runs, single punctuation bytes), the
// tokens interned and diffed, and the changed tokens returned as byte ranges.
#pragma once

#include <memory_resource>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace brenvik {

// A changed stretch of one line: half-open byte offsets into that line.
struct Byte_Range {
    i64 start = 0;
    i64 end = 0;
    bool operator==(const Byte_Range&) const = default;
};

// What word_diff found: the ranges removed from the old line, the ranges
// added to the new line (touching ranges joined into one), and how many bytes
// of the old line lie in tokens the diff kept.
struct Word_Diff {
    std::pmr::vector<Byte_Range> old_ranges;
    std::pmr::vector<Byte_Range> new_ranges;
    i64 unchanged = 0;
};

// Token offsets of `line`: the start of every token, then the line's length
// (so token k is [offsets[k], offsets[k + 1]); the empty line gives {0}).
// A word byte is an ASCII letter or digit, "_" or any byte >= 0x80, so a
// multi-byte UTF-8 character always stays inside its word; a blank is a space
// or a tab; every other byte is a token of its own.
std::pmr::vector<i64> tokenize(std::string_view line, std::pmr::memory_resource* mem);

// Diffs the tokens of `old_line` and `new_line` (Myers, cap kMyersCapWord):
// past the cap the changed middle comes out as one range on each side. Only
// the two range lists are taken from `mem` to outlive the call; everything
// else is given back before it returns.
Word_Diff word_diff(std::string_view old_line, std::string_view new_line,
                    std::pmr::memory_resource* mem = std::pmr::get_default_resource());

}  // namespace brenvik
