// The rope node pool: a block arena over the owner's arena plus two free
// lists (64-byte nodes, 512-byte leaf buffers). Ownership of a freed or
// recycled block is checked by bisection over the sorted block starts.
#include "editor/core/buffer/rope_pool.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "editor/core/elog/log.h"

namespace brenvik {

namespace {

// A single set bit is cleared by v & (v - 1): 8 & 7 is 0, while 12 & 11 leaves 8. The v > 0 test
// is needed because 0 would pass the bit test too.
bool _is_pow2(i64 v) { return v > 0 && (v & (v - 1)) == 0; }

// `align` must be a power of two, or the mask clears the wrong bits. With align 16, 100 becomes
// 115 & ~15 = 112, and 112 stays 112.
i64 _round_up(i64 v, i64 align) { return (v + align - 1) & ~(align - 1); }

// Turns std::bad_alloc into null, so the code below can undo half-done steps with plain returns. A
// pool without an allocator behaves like an exhausted one.
void* _upstream_alloc(std::pmr::memory_resource* mem, i64 size, i64 align) {
    if (!mem) return nullptr;
    try {
        return mem->allocate(static_cast<usize>(size), static_cast<usize>(align));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

template <class T>
bool _reserve(Rope_Pool& pool, Pool_List<T>& list, i64 want) {
    if (want <= list.capacity) return true;
    // Capacity starts at 8 and doubles, so a full list of 8 that wants 9 grows to 16.
    i64 cap = std::max<i64>(8, list.capacity * 2);
    while (cap < want) cap *= 2;
    auto* fresh = static_cast<T*>(_upstream_alloc(pool.block_allocator, cap * i64(sizeof(T)), alignof(T)));
    // Nothing in the list has changed yet, so a failed growth leaves its old items usable.
    if (!fresh) return false;
    // Items move as raw bytes, so T has to be trivially copyable.
    if (list.count > 0) std::memcpy(fresh, list.items, usize(list.count) * sizeof(T));
    if (list.items) pool.block_allocator->deallocate(list.items, usize(list.capacity) * sizeof(T), alignof(T));
    list.items = fresh;
    list.capacity = cap;
    return true;
}

template <class T>
bool _push(Rope_Pool& pool, Pool_List<T>& list, T value) {
    if (!_reserve(pool, list, list.count + 1)) return false;
    list.items[list.count++] = value;
    return true;
}

// Rebuilds the sorted block starts when the number of blocks changed; false
// only when the list cannot grow (then ownership tests fail safe: not owned).
bool _pool_blocks_sync(Rope_Pool& pool) {
    // The count alone can stand for the set of blocks: a block going from spare to current or from
    // current to used leaves the sum alone, and blocks are given back only in rope_pool_free_all,
    // which resets synced_count.
    i64 n = pool.spare_blocks.count + (pool.current_block ? 1 : 0) + pool.used_blocks.count;
    if (n == pool.synced_count) return true;
    if (!_reserve(pool, pool.block_starts, n)) return false;
    Pool_List<char*>& starts = pool.block_starts;
    starts.count = 0;
    if (pool.current_block) starts.items[starts.count++] = pool.current_block;
    for (i64 i = 0; i < pool.used_blocks.count; ++i) starts.items[starts.count++] = pool.used_blocks.items[i];
    for (i64 i = 0; i < pool.spare_blocks.count; ++i) starts.items[starts.count++] = pool.spare_blocks.items[i];
    // std::less gives a total order even for pointers into unrelated allocations, which a plain <
    // does not promise.
    if (starts.count > 1) std::sort(starts.items, starts.items + starts.count, std::less<char*>());
    // In the worst case no two blocks touch and each needs its own range.
    if (!_reserve(pool, pool.block_ranges, starts.count)) return false;
    Pool_List<Pool_Range>& ranges = pool.block_ranges;
    ranges.count = 0;
    for (i64 i = 0; i < starts.count; ++i) {
        char* start = starts.items[i];
        // With 16384-byte blocks at 0x10000 and 0x14000, the first range ends where the second
        // block starts, so they join as [0x10000, 0x18000). A block at 0x20000 would open a new
        // range. This works only because the starts are sorted.
        if (ranges.count > 0 && ranges.items[ranges.count - 1].end == start)
            ranges.items[ranges.count - 1].end = start + pool.block_size;
        else
            ranges.items[ranges.count++] = Pool_Range{start, start + pool.block_size};
    }
    // Set last, so a sync that failed on either list is tried again on the next call.
    pool.synced_count = starts.count;
    return true;
}

// Reads block_ranges as they stand; callers run _pool_blocks_sync first so that recently added
// blocks are included.
bool _pool_owns(const Rope_Pool& pool, const void* address) {
    const Pool_List<Pool_Range>& ranges = pool.block_ranges;
    if (ranges.count == 0) return false;
    auto a = reinterpret_cast<std::uintptr_t>(address);
    // The last range that starts at or below the address. Written to compile
    // to conditional moves: the answer is unpredictable, and mispredicted
    // branches dominated the cost of every alloc and free.
    const Pool_Range* base = ranges.items;
    i64 n = ranges.count;
    // Each pass keeps the upper part when its first range starts at or below the address. Five
    // ranges shrink as 5, 3, 2, 1, whatever the comparisons answer.
    while (n > 1) {
        i64 half = n / 2;
        base = reinterpret_cast<std::uintptr_t>(base[half].start) <= a ? base + half : base;
        n -= half;
    }
    // An address below every range leaves base on the first one, so its start has to be tested as
    // well. The end is exclusive.
    return reinterpret_cast<std::uintptr_t>(base->start) <= a && a < reinterpret_cast<std::uintptr_t>(base->end);
}

// The link is read with memcpy because a leaf buffer is only promised byte alignment.
void* _next_free(void* block) {
    void* next;
    std::memcpy(&next, block, sizeof next);
    return next;
}

// Overwrites the first bytes of the block with the old head, so its contents are gone once it is
// freed.
void _push_free(void*& head, void* block) {
    std::memcpy(block, &head, sizeof head);
    head = block;
}

// Pops the head of a free list when it is one of ours; a foreign head means
// the list was written over, so it is dropped and the arena serves instead.
void* _pop_free(Rope_Pool& pool, void*& head, std::string_view damage_message) {
    if (!head) return nullptr;
    if (!_pool_owns(pool, head)) {
        logf(Log_Level::Error, "buffer/pool", "%s", damage_message);
        // The entries behind the bad head are given up with it, since the link to them can't be
        // relied on. Their memory stays in the blocks until rope_pool_free_all.
        head = nullptr;
        return nullptr;
    }
    void* block = head;
    // The link becomes the head without a check here; the next pop tests it before reading through
    // it.
    head = _next_free(block);
    return block;
}

// Serves large requests straight from the block allocator and the rest by advancing current_pos
// through the current block, opening another block when the rest is too short.
Pool_Alloc _arena_alloc(Rope_Pool& pool, i64 size, i64 align) {
    if (size >= pool.out_of_band_size) {
        // The record's slot is reserved before the memory is taken, so a block that was obtained
        // can always be recorded and later released.
        if (!_reserve(pool, pool.out_of_band, pool.out_of_band.count + 1)) return {nullptr, Allocator_Error::Out_Of_Memory};
        void* block = _upstream_alloc(pool.block_allocator, size, align);
        if (!block) return {nullptr, Allocator_Error::Out_Of_Memory};
        pool.out_of_band.items[pool.out_of_band.count++] = Pool_Out_Of_Band{block, size, align};
        return {block, Allocator_Error::None};
    }
    // Nothing is placed below the pool's own alignment: a node asked for at 8 is still placed at
    // 16.
    i64 eff = std::max(align, pool.alignment);
    i64 rounded = _round_up(size, eff);
    // A fresh block is only 16-aligned, so a larger alignment may cost padding.
    if (rounded + (eff - pool.alignment) > pool.block_size) return {nullptr, Allocator_Error::Invalid_Argument};
    // Runs at most twice: the size check above guarantees that a fresh block fits the request,
    // padding included.
    for (;;) {
        if (pool.current_block) {
            auto pos = reinterpret_cast<std::uintptr_t>(pool.current_pos);
            auto placed = static_cast<std::uintptr_t>(_round_up(static_cast<i64>(pos), eff));
            // Padding counts against the block too. At 0x1010 with alignment 64, a 64-byte request
            // lands on 0x1040 and needs 48 + 64 = 112 bytes.
            i64 need = static_cast<i64>(placed - pos) + rounded;
            if (need <= pool.bytes_left) {
                pool.current_pos += need;
                pool.bytes_left -= need;
                return {reinterpret_cast<void*>(placed), Allocator_Error::None};
            }
        }
        // A fresh current block: the last spare one, else a new one. Blocks
        // are aligned to the pool's alignment; larger alignments are met by
        // rounding the position, which the size check above already allows.
        char* fresh = nullptr;
        bool from_spare = pool.spare_blocks.count > 0;
        if (from_spare) {
            fresh = pool.spare_blocks.items[--pool.spare_blocks.count];
        } else {
            fresh = static_cast<char*>(_upstream_alloc(pool.block_allocator, pool.block_size, pool.alignment));
            if (!fresh) return {nullptr, Allocator_Error::Out_Of_Memory};
        }
        // The old block is parked before it is replaced, as the used list is then the only record
        // of it. Its unused tail is not returned to later.
        if (pool.current_block && !_push(pool, pool.used_blocks, pool.current_block)) {
            // Popping only lowered the count and the pointer is still in its slot, so raising the
            // count puts the block back.
            if (from_spare) ++pool.spare_blocks.count;
            else pool.block_allocator->deallocate(fresh, usize(pool.block_size), usize(pool.alignment));
            return {nullptr, Allocator_Error::Out_Of_Memory};
        }
        pool.current_block = fresh;
        pool.current_pos = fresh;
        pool.bytes_left = pool.block_size;
    }
}

}  // namespace

// Takes no memory: the first block is fetched by the first allocation that needs one. Earlier
// lists are dropped without being deallocated, so their storage stays with the arena that gave it.
void rope_pool_init(Rope_Pool& pool, std::pmr::memory_resource* arena, i64 block_size) {
    pool.block_size = block_size;
    pool.out_of_band_size = kPoolOutOfBandSize;
    pool.alignment = kPoolAlignment;
    pool.spare_blocks = {};
    pool.used_blocks = {};
    pool.out_of_band = {};
    pool.current_block = nullptr;
    pool.current_pos = nullptr;
    pool.bytes_left = 0;
    pool.block_allocator = arena;
    pool.node_free = nullptr;
    pool.leaf_free = nullptr;
    pool.block_starts = {};
    pool.synced_count = 0;
    pool.block_ranges = {};
}

// Tries the matching free list, then the arena, so an empty or damaged list only costs fresh
// memory.
Pool_Alloc rope_pool_alloc(Rope_Pool& pool, i64 size, i64 alignment, bool zeroed) {
    if (size < 0 || !_is_pow2(alignment)) return {nullptr, Allocator_Error::Invalid_Argument};
    _pool_blocks_sync(pool);
    void* block = nullptr;
    // Size and alignment must both match exactly; 64 bytes at alignment 16 go straight to the
    // arena.
    if (size == kRopeNodeSize && alignment == 8)
        block = _pop_free(pool, pool.node_free, "Node freelist corrupted; resetting and falling through to arena");
    else if (size == kRopeLeafSize && alignment == 1)
        block = _pop_free(pool, pool.leaf_free, "leaf freelist corrupted; resetting and falling through to arena");
    if (!block) {
        Pool_Alloc got = _arena_alloc(pool, size, alignment);
        if (!got.block) {
            if (got.error == Allocator_Error::None) got.error = Allocator_Error::Out_Of_Memory;
            return got;
        }
        block = got.block;
    }
    // A recycled block still holds its free-list link and old contents, so callers that don't ask
    // for zeroing must not read it before writing.
    if (zeroed && size > 0) std::memset(block, 0, usize(size));
    return {block, Allocator_Error::None};
}

Allocator_Error rope_pool_free(Rope_Pool& pool, void* block, i64 size) {
    if (!block) return Allocator_Error::None;
    _pool_blocks_sync(pool);
    if (size == kRopeLeafSize && _pool_owns(pool, block)) {
        _push_free(pool.leaf_free, block);
        return Allocator_Error::None;
    }
    // The node list answers requests for 8-byte alignment, so a misaligned address must not enter
    // it.
    if (size == kRopeNodeSize && _pool_owns(pool, block) && reinterpret_cast<std::uintptr_t>(block) % 8 == 0) {
        _push_free(pool.node_free, block);
        return Allocator_Error::None;
    }
    // Blocks of other sizes and out-of-band requests end here and keep their memory until
    // rope_pool_free_all.
    return Allocator_Error::Mode_Not_Implemented;
}

void rope_pool_free_all(Rope_Pool& pool) {
    std::pmr::memory_resource* up = pool.block_allocator;
    // Size and alignment must equal those the block was allocated with, so neither field may
    // change while blocks are held.
    auto release = [&](char* block) { up->deallocate(block, usize(pool.block_size), usize(pool.alignment)); };
    if (pool.current_block) release(pool.current_block);
    for (i64 i = 0; i < pool.used_blocks.count; ++i) release(pool.used_blocks.items[i]);
    for (i64 i = 0; i < pool.spare_blocks.count; ++i) release(pool.spare_blocks.items[i]);
    for (i64 i = 0; i < pool.out_of_band.count; ++i) {
        const Pool_Out_Of_Band& o = pool.out_of_band.items[i];
        up->deallocate(o.block, usize(o.size), usize(o.alignment));
    }
    pool.current_block = nullptr;
    pool.current_pos = nullptr;
    pool.bytes_left = 0;
    // Only the counts are reset; the lists keep their storage, and the pool can allocate again
    // without a new init.
    pool.used_blocks.count = 0;
    pool.spare_blocks.count = 0;
    pool.out_of_band.count = 0;
    pool.block_starts.count = 0;
    pool.block_ranges.count = 0;
    // Without this reset, a pool that grew back to the same number of blocks would look unchanged
    // and keep stale ranges.
    pool.synced_count = 0;
    pool.node_free = nullptr;
    pool.leaf_free = nullptr;
}

bool rope_pool_owns(Rope_Pool& pool, const void* address) {
    _pool_blocks_sync(pool);
    return _pool_owns(pool, address);
}

i64 rope_pool_block_count(const Rope_Pool& pool) {
    return pool.spare_blocks.count + pool.used_blocks.count + (pool.current_block ? 1 : 0);
}

// memory_resource has no error value, so each failure, Invalid_Argument included, becomes
// std::bad_alloc.
void* Rope_Pool::do_allocate(usize bytes, usize align) {
    Pool_Alloc got = rope_pool_alloc(*this, static_cast<i64>(bytes), static_cast<i64>(align), false);
    if (!got.block) throw std::bad_alloc();
    return got.block;
}

// The result is dropped: a block the pool refuses simply stays allocated until the pool is
// emptied.
void Rope_Pool::do_deallocate(void* p, usize bytes, usize) { rope_pool_free(*this, p, static_cast<i64>(bytes)); }

}  // namespace brenvik
