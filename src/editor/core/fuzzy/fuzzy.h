// Fuzzy matching of a filter against a name: the filter's bytes must appear
// in the name in order. Smart case: a filter with an ASCII capital compares
// exactly, otherwise "A" to "Z" fold to lower case; every other byte
// (including each byte of a multi-byte character) must match exactly.
#pragma once

#include <string_view>

#include "core/types.h"

namespace brenvik {

struct Fuzzy_Score {
    bool matched = false;
    i32 value = 0;  // higher is better; 0 for an empty pattern, meaningless when not matched
};

// Matches and ranks: matched bytes at word starts (after "/", "_", "-", ".",
// a blank or a lower-to-upper case change) and in runs score higher; gaps and
// a late first match score lower. A few linear passes over the name;
// nothing is allocated.
Fuzzy_Score score(std::string_view pattern, std::string_view name);

// The yes-or-no answer of `score`, for filtering lists every frame: an empty
// filter matches every name, a non-empty filter never matches an empty name.
bool sidebar_matches(std::string_view filter, std::string_view name);

}  // namespace brenvik
