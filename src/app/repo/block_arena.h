// A growing arena of equal blocks (2 MiB, or a multiple of it for a larger
// request), freed all at once. Unlike a monotonic buffer, whose blocks grow geometrically, it
// never holds more than one block beyond what was asked of it, so a store of
// millions of small records costs the same per record at any size, and it
// can say how many bytes it holds. Blocks are aligned to 2 MiB and, once
// full, offered to the kernel as huge pages, so that reading a large store
// walks few page tables; the block being filled stays in small pages, so
// the store holds no more than it wrote.
#pragma once

#include <cstdint>
#include <memory_resource>

#include "core/types.h"

namespace brenvik {

class Block_Arena final : public std::pmr::memory_resource {
public:
    static constexpr usize kBlock = usize{2} << 20;
    explicit Block_Arena(usize block = kBlock) : block_(block) {}
    ~Block_Arena() override { release(); }
    Block_Arena(const Block_Arena&) = delete;
    Block_Arena& operator=(const Block_Arena&) = delete;

    // Bytes taken from the system (all blocks, with their headers).
    usize bytes() const { return bytes_; }

    void release();
    // Gives the untouched end of the current block back to the system (the
    // arena is full: a load ended); later requests take a new block.
    void trim();

private:
    struct Block {
        Block* next;
        usize size;  // of its mapping
    };

    // Takes a new block for a request that does not fit the current one.
    void* _grow(usize size, usize align);

    void* do_allocate(usize size, usize align) override {
        uintptr_t p = (reinterpret_cast<uintptr_t>(at_) + (align - 1)) & ~uintptr_t(align - 1);
        if (at_ && p + size <= reinterpret_cast<uintptr_t>(end_)) {
            at_ = reinterpret_cast<char*>(p + size);
            return reinterpret_cast<void*>(p);
        }
        return _grow(size, align);
    }
    void do_deallocate(void*, usize, usize) override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    usize block_;
    Block* head_ = nullptr;
    Block* current_ = nullptr;  // the block small requests are taken from
    char* at_ = nullptr;
    char* end_ = nullptr;
    usize bytes_ = 0;
};

}  // namespace brenvik
