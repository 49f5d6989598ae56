// Block allocation of the block arena: 2 MiB-aligned blocks with the huge
// page advice, so filling them costs few page faults.
#include "app/repo/block_arena.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace brenvik {

void Block_Arena::release() {
    while (head_) {
        Block* next = head_->next;
        std::free(head_);
        head_ = next;
    }
    at_ = end_ = nullptr;
    bytes_ = 0;
}

void Block_Arena::trim() {
    constexpr uintptr_t kPage = 4096;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(at_) + kPage - 1) & ~(kPage - 1);
    const uintptr_t to = reinterpret_cast<uintptr_t>(end_) & ~(kPage - 1);
    if (!at_ || from >= to) return;
    // Offered as a huge page, the block's stretch would be filled back to
    // a whole one by the kernel's collapsing of huge pages some seconds
    // later, zeros and all: a small history would sit on two megabytes.
    const uintptr_t stretch = from & ~(uintptr_t(kBlock) - 1);
    madvise(reinterpret_cast<void*>(stretch), to - stretch, MADV_NOHUGEPAGE);
    if (madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) != 0) return;
    bytes_ -= to - from;
    end_ = at_;
}

void* Block_Arena::_grow(usize size, usize align) {
    usize need = sizeof(Block) + size + align;
    bool own_block = need > block_;
    usize take = ((own_block ? need : block_) + kBlock - 1) / kBlock * kBlock;
    auto* b = static_cast<Block*>(std::aligned_alloc(kBlock, take));
    if (!b) throw std::bad_alloc();
    madvise(b, take, MADV_HUGEPAGE);
    b->next = head_;
    head_ = b;
    bytes_ += take;
    char* start = reinterpret_cast<char*>(b + 1);
    uintptr_t p = (reinterpret_cast<uintptr_t>(start) + (align - 1)) & ~uintptr_t(align - 1);
    // A request larger than a block gets a block of its own and leaves the
    // current block's free tail for the next small requests.
    if (own_block && at_) return reinterpret_cast<void*>(p);
    at_ = reinterpret_cast<char*>(p + size);
    end_ = reinterpret_cast<char*>(b) + take;
    return reinterpret_cast<void*>(p);
}

}  // namespace brenvik
