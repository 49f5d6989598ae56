// Arenas on std::pmr. A job, tab, rope text or merge document owns a growing
// arena (1 MiB blocks) and frees everything at once; a job or frame also gets
// a scratch arena over a fixed 1 MiB buffer that is released when it ends.
#pragma once

#include <cstring>
#include <memory>
#include <memory_resource>
#include <string_view>

#include "core/types.h"

namespace brenvik {

inline constexpr usize kArenaBlock = usize{1} << 20;

using Arena = std::pmr::monotonic_buffer_resource;
using Arena_Ptr = std::unique_ptr<Arena>;

// A growing arena whose blocks start at 1 MiB, backed by the heap.
inline Arena_Ptr arena_new(usize first_block = kArenaBlock) {
    return std::make_unique<Arena>(first_block, std::pmr::new_delete_resource());
}

// Scratch memory for one job or one frame: the first 1 MiB comes from a
// buffer it owns, more spills to the heap; release() empties it for reuse.
class Scratch {
public:
    Scratch() : buffer_(new std::byte[kArenaBlock]), arena_(buffer_.get(), kArenaBlock) {}
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::pmr::memory_resource* resource() { return &arena_; }
    void release() { arena_.release(); }

private:
    std::unique_ptr<std::byte[]> buffer_;
    Arena arena_;
};

// Copies bytes into an arena; the view lives as long as the arena.
inline std::string_view arena_copy(std::pmr::memory_resource* mem, std::string_view text) {
    if (text.empty()) return {};
    char* p = static_cast<char*>(mem->allocate(text.size(), 1));
    std::memcpy(p, text.data(), text.size());
    return {p, text.size()};
}

template <class T>
T* arena_alloc_array(std::pmr::memory_resource* mem, usize count) {
    if (count == 0) return nullptr;
    return static_cast<T*>(mem->allocate(sizeof(T) * count, alignof(T)));
}

}  // namespace brenvik
