// The one recording step every change to a merge document's result goes
// through, shared by the settling operations (merge_doc.cpp) and the editing
// ones (merge_edit.cpp). Not part of the public interface.
#pragma once

#include <span>
#include <string_view>

#include "merge/merge_doc.h"

namespace brenvik {

// Replaces `removed` bytes at `offset` by `text` in the result, keeps the
// regions tiling it, settles the flags of the regions touched (a hand edit
// marks them edited and turns conflicts Custom; otherwise region `region`
// takes `resolution`, `picks` and `theirs_first`) and appends an undo entry
// in the current group. Returns the new undo position.
i64 _record(Merge_Doc* doc, i64 offset, i64 removed, std::string_view text, bool hand_edit, Resolution resolution,
            i64 region, std::span<const bool> picks, bool theirs_first, bool eol_added);

}  // namespace brenvik
