// Test helpers for the rope suites: a full structural check of a rope (every
// invariant the rope promises, over the whole tree), its text as a string,
// and allocators that fail on demand for the out-of-memory paths.
#pragma once

#include <memory_resource>
#include <new>
#include <string>
#include <vector>

#include "editor/core/buffer/rope.h"

namespace brenvik::testing_rope {

// Empty when the tree keeps every invariant, else what is wrong and where.
std::string rope_problems(const Rope_Node* root);

std::string rope_string(const Rope_Node* root);

// Hands out memory from the heap until `budget` allocations have been made,
// then throws std::bad_alloc; counts what is still outstanding and frees it
// when it goes (a pool gives nothing back on its own).
struct Failing_Resource final : std::pmr::memory_resource {
    i64 budget = 0;
    i64 outstanding = 0;

    ~Failing_Resource() override {
        for (const Held& h : held) std::pmr::new_delete_resource()->deallocate(h.p, h.bytes, h.align);
    }

private:
    struct Held {
        void* p;
        usize bytes, align;
    };
    std::vector<Held> held;

    void* do_allocate(usize bytes, usize align) override {
        if (budget <= 0) throw std::bad_alloc();
        --budget;
        ++outstanding;
        void* p = std::pmr::new_delete_resource()->allocate(bytes, align);
        held.push_back({p, bytes, align});
        return p;
    }
    void do_deallocate(void* p, usize bytes, usize align) override {
        --outstanding;
        std::erase_if(held, [p](const Held& h) { return h.p == p; });
        std::pmr::new_delete_resource()->deallocate(p, bytes, align);
    }
    bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override { return this == &o; }
};

}  // namespace brenvik::testing_rope
