// Lines and tokens as dense 32-bit ids. Texts are compared once, here, so the
// diffs after it compare integers only. The interner keeps views, not copies:
// every interned text must outlive the interner and stay unchanged.
#pragma once

#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace brenvik {

// Maps texts to ids handed out densely in first-seen order (0, 1, 2, ...).
// Equal byte sequences always get the same id, so ids of all texts interned
// into one interner are comparable with each other.
struct Interner {
    std::pmr::vector<u64> slots;              // open addressing: hash high half << 32 | (id + 1); 0 = empty
    std::pmr::vector<std::string_view> texts;  // the text of each id, indexed by id
    u32 next_id = 0;
};

// An empty interner whose table has room for `reserve` texts before it grows;
// its memory comes from `mem`.
Interner interner_init(i64 reserve, std::pmr::memory_resource* mem);
// Gives back the interner's memory. An interner inside an arena that is
// dropped as a whole needs no call.
void interner_destroy(Interner* in);
// The id of `text`, handing out the next id when the text is new.
u32 intern(Interner* in, std::string_view text);
// intern() of every line in order.
std::pmr::vector<u32> intern_lines(Interner* in, std::span<const std::string_view> lines,
                                   std::pmr::memory_resource* mem);
// The text interned under `id` (which must have been handed out).
std::string_view interner_text(const Interner& in, u32 id);

// The lines of `text` as views into it, without "\n" and without a "\r"
// right before it (a last line without "\n" also loses a final "\r"). A final
// line break starts no empty last line; the empty text has no lines.
std::pmr::vector<std::string_view> split_lines(std::string_view text, std::pmr::memory_resource* mem);

}  // namespace brenvik
