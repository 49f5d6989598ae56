// The rope node pool: the allocator every rope is built and edited with.
// Ropes only ever ask for two sizes, 64-byte nodes and 512-byte leaf buffers,
// on every keystroke; the pool carves them from blocks of its owner's arena
// and keeps one free list per size, so what one edit frees the next reuses.
//
// Invariants: a free block holds the address of the next free block of its
// list in its first 8 bytes; every free-list entry lies inside one of the
// pool's blocks (a head that does not is treated as damage, logged and
// bypassed); nothing is given back to the owner's arena before free_all.
#pragma once

#include <memory_resource>

#include "core/types.h"

namespace brenvik {

inline constexpr i64 kRopeNodeSize = 64;           // one Rope_Node, 8-byte aligned
inline constexpr i64 kRopeLeafSize = 512;          // one leaf buffer, byte aligned
inline constexpr i64 kPoolOutOfBandSize = 6554;    // requests this large bypass the blocks
inline constexpr i64 kPoolAlignment = 16;          // least alignment inside a block
inline constexpr i64 kRopeTextPoolBlock = 16384;   // block size of a Rope_Text's pool
inline constexpr i64 kMergeDocPoolBlock = 65536;   // block size of a merge document's pool

// What an allocation or a free can answer.
enum class Allocator_Error : u8 { None, Out_Of_Memory, Invalid_Pointer, Invalid_Argument, Mode_Not_Implemented };

struct Pool_Alloc {
    void* block = nullptr;
    Allocator_Error error = Allocator_Error::None;
};

// A growable list whose storage comes from the pool's block allocator, so that
// dropping the owner's arena releases it with everything else.
template <class T>
struct Pool_List {
    T* items = nullptr;
    i64 count = 0;
    i64 capacity = 0;
};

// A run of blocks that lie back to back in memory: [start, end).
struct Pool_Range {
    char* start = nullptr;
    char* end = nullptr;
};

struct Pool_Out_Of_Band {
    void* block = nullptr;
    i64 size = 0;
    i64 alignment = 0;
};

// The pool is a std::pmr::memory_resource so that every rope operation can
// take it as its allocator; allocate() throws std::bad_alloc only when the
// owner's arena is exhausted (the rope turns that into its fatal path).
// Set it up with rope_pool_init; it lives exactly as long as the arena behind
// it and is never torn down on its own. Leaf buffers remember the pool that
// gave them, so a pool never moves while a rope built with it lives (it
// cannot be copied or moved).
struct Rope_Pool final : std::pmr::memory_resource {
    Rope_Pool() = default;
    Rope_Pool(const Rope_Pool&) = delete;
    Rope_Pool& operator=(const Rope_Pool&) = delete;

    // The block arena.
    i64 block_size = kRopeTextPoolBlock;
    i64 out_of_band_size = kPoolOutOfBandSize;
    i64 alignment = kPoolAlignment;
    Pool_List<char*> spare_blocks;
    Pool_List<char*> used_blocks;
    Pool_List<Pool_Out_Of_Band> out_of_band;
    char* current_block = nullptr;
    char* current_pos = nullptr;
    i64 bytes_left = 0;
    std::pmr::memory_resource* block_allocator = nullptr;
    // Free lists: the first free block of each size, or null.
    void* node_free = nullptr;
    void* leaf_free = nullptr;
    // Start addresses of every block (current, used, spare), ascending, for
    // the ownership test; rebuilt only when the number of blocks changed.
    Pool_List<char*> block_starts;
    i64 synced_count = 0;
    // The same blocks with neighbours joined: arena blocks mostly follow one
    // another, so the test that every alloc and free makes bisects a handful
    // of ranges instead of every block.
    Pool_List<Pool_Range> block_ranges;

private:
    void* do_allocate(usize bytes, usize align) override;
    void do_deallocate(void* p, usize bytes, usize align) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

// Sets the pool up over `arena` (blocks, lists and out-of-band requests all
// come from it) with the given block size; forgets whatever it held before.
void rope_pool_init(Rope_Pool& pool, std::pmr::memory_resource* arena, i64 block_size = kRopeTextPoolBlock);

// Alloc (zeroed = true) and Alloc_Non_Zeroed. A 64-byte request aligned to 8
// and a 512-byte request aligned to 1 are served from their free list first.
Pool_Alloc rope_pool_alloc(Rope_Pool& pool, i64 size, i64 alignment, bool zeroed = false);

// Puts a 512-byte or an 8-aligned 64-byte block of this pool on its free
// list. Any other block is refused with Mode_Not_Implemented and left alone.
Allocator_Error rope_pool_free(Rope_Pool& pool, void* block, i64 size);

// Gives every block and every out-of-band request back to the arena and
// empties both free lists. Everything allocated from the pool is gone.
void rope_pool_free_all(Rope_Pool& pool);

// Whether `address` lies inside one of the pool's blocks (out-of-band
// requests are never owned).
bool rope_pool_owns(Rope_Pool& pool, const void* address);

// Number of arena blocks the pool holds (current, used and spare).
i64 rope_pool_block_count(const Rope_Pool& pool);

}  // namespace brenvik
