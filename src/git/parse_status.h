// Porcelain status v2 ("status --porcelain=v2 -z --branch --show-stash
// --untracked-files=all") into its branch header and entries, and the two
// name orders of the repository model: natural comparison and the ref order.
#pragma once

#include <memory_resource>
#include <string_view>
#include <vector>

#include "git/types.h"

namespace brenvik {

// The status command whose output `parse_status` reads.
inline constexpr std::string_view kStatusArgs[] = {"status", "--porcelain=v2", "-z", "--branch", "--show-stash",
                                                   "--untracked-files=all"};

struct Status_Parse {
    Object_Id head_id;  // zero when unborn
    bool unborn = false;
    std::string_view head;  // empty when detached
    bool detached = false;
    std::string_view upstream;
    i64 ahead = 0;
    i64 behind = 0;
    bool has_ahead_behind = false;
    i64 stash_count = 0;
    std::pmr::vector<Status_Entry> entries;  // git's order
};

// Never fails: records of an unexpected shape are skipped.
Status_Parse parse_status(std::string_view output, std::pmr::memory_resource* mem);

// Case-insensitive (ASCII) comparison in which digit runs compare by value:
// "release-2" < "release-10", "file01" == "file1".
int natural_compare(std::string_view a, std::string_view b);

// Branches, remotes, tags (newest-looking first), the stash, then the rest.
bool _ref_less(const Ref_Entry& a, const Ref_Entry& b);

}  // namespace brenvik
