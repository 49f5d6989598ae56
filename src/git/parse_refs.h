// The reference listing: for-each-ref with `kRefsFormat`, seven fields per
// record, each ended by a NUL byte (and the record by a line feed).
#pragma once

#include <memory_resource>
#include <string_view>
#include <vector>

#include "git/types.h"

namespace brenvik {

inline constexpr std::string_view kRefsFormat =
    "--format=%(refname)%00%(objectname)%00%(*objectname)%00%(upstream)%00%(upstream:track,nobracket)%00%(HEAD)%"
    "00%(symref)%00";

inline constexpr std::string_view kRefsArgs[] = {"for-each-ref", kRefsFormat};

// The name a ref is shown by: its full name without "refs/heads/",
// "refs/remotes/" or "refs/tags/" (the stash is "stash"); any other text
// stays whole. Only for showing: git is handed the full name.
std::string_view ref_short_name(std::string_view name);

// In git's order; a record without an id is skipped.
std::pmr::vector<Ref_Entry> parse_refs(std::string_view output, std::pmr::memory_resource* mem);

}  // namespace brenvik
