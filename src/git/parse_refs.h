// The reference listing: for-each-ref with `kRefsFormat`, seven fields per
// record, each ended by a NUL byte (and the record by a line feed).
#pragma once

#include <memory_resource>
#include <string>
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

// The listing parsed as it comes (git_run's on_stdout), so that with many
// refs it is never held whole: refs go to `refs`, in git's order (its room
// is the caller's to make), their names are copied into `names` and their
// other texts into `texts`.
struct Refs_Stream {
    std::pmr::vector<Ref_Entry>* refs = nullptr;
    std::pmr::memory_resource* names = nullptr;
    std::pmr::memory_resource* texts = nullptr;
    std::string pending;  // the start of a record cut by a chunk's end
};
void refs_stream_chunk(Refs_Stream& s, std::string_view chunk);

}  // namespace brenvik
