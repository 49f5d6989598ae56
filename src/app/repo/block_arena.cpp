// Block allocation of the block arena: 2 MiB-aligned blocks mapped from the
// system, offered to the kernel as huge pages once they are full.
#include "app/repo/block_arena.h"

#include <sys/mman.h>

#include <new>

namespace brenvik {

namespace {

// A mapping of `size` bytes aligned to a block. Mapped directly rather than
// taken from the heap: released, it goes back to the system at once, and
// the huge page advice stays on the store's own mappings instead of heap
// that later holds other things.
void* map_aligned(usize size) {
    constexpr usize kAlign = Block_Arena::kBlock;
    void* raw = mmap(nullptr, size + kAlign, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t lo = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t at = (lo + kAlign - 1) & ~uintptr_t(kAlign - 1);
    if (at > lo) munmap(raw, at - lo);
    if (const uintptr_t tail = lo + size + kAlign - (at + size); tail > 0) munmap(reinterpret_cast<void*>(at + size), tail);
    return reinterpret_cast<void*>(at);
}

}  // namespace

void Block_Arena::release() {
    while (head_) {
        Block* next = head_->next;
        munmap(head_, head_->size);
        head_ = next;
    }
    at_ = end_ = nullptr;
    current_ = nullptr;
    bytes_ = 0;
}

void Block_Arena::trim() {
    constexpr uintptr_t kPage = 4096;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(at_) + kPage - 1) & ~(kPage - 1);
    const uintptr_t to = reinterpret_cast<uintptr_t>(end_) & ~(kPage - 1);
    if (!at_ || from >= to) return;
    if (madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) != 0) return;
    bytes_ -= to - from;
    end_ = at_;
    current_ = nullptr;  // never a huge page: that would fill its end back
}

void* Block_Arena::_grow(usize size, usize align) {
    usize need = sizeof(Block) + size + align;
    bool own_block = need > block_;
    usize take = ((own_block ? need : block_) + kBlock - 1) / kBlock * kBlock;
    auto* b = static_cast<Block*>(map_aligned(take));
    if (!b) throw std::bad_alloc();
    // A block is resident only as far as it is filled: as a huge page it
    // would be whole from its first byte, and a store that ends early (or
    // a request's slack) would hold up to two megabytes it never used,
    // also where the system makes huge pages of everything it can.
    madvise(b, take, MADV_NOHUGEPAGE);
    b->next = head_;
    b->size = take;
    head_ = b;
    bytes_ += take;
    char* start = reinterpret_cast<char*>(b + 1);
    uintptr_t p = (reinterpret_cast<uintptr_t>(start) + (align - 1)) & ~uintptr_t(align - 1);
    // A request larger than a block gets a block of its own and leaves the
    // current block's free tail for the next small requests.
    if (own_block && at_) return reinterpret_cast<void*>(p);
    // The block filled up to here is in use to its end: the kernel may now
    // make one huge page of it, sparing the readers of a large store their
    // page-table walks at no cost in memory.
    if (current_) madvise(current_, current_->size, MADV_HUGEPAGE);
    current_ = own_block ? nullptr : b;
    at_ = reinterpret_cast<char*>(p + size);
    end_ = reinterpret_cast<char*>(b) + take;
    return reinterpret_cast<void*>(p);
}

}  // namespace brenvik
