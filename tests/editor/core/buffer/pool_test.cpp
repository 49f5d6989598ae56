// Rope_Pool: free-list recycling, ownership, refusals, out-of-band requests,
// free_all, and a damaged free list that is logged and bypassed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/arena.h"
#include "editor/core/buffer/rope.h"
#include "editor/core/buffer/rope_pool.h"
#include "editor/core/elog/log.h"
#include "rope_check.h"
#include "testkit.h"

namespace brenvik {
namespace {

struct Pool_Fixture : ::testing::Test {
    Arena_Ptr arena = arena_new();
    Rope_Pool pool;
    void SetUp() override { rope_pool_init(pool, arena.get(), kRopeTextPoolBlock); }
};

using Rope_Pool_Test = Pool_Fixture;

TEST_F(Rope_Pool_Test, FreedBlocksComeBackFirstZeroedOnlyWhenAsked) {
    struct Case {
        i64 size, align;
    };
    for (Case c : {Case{kRopeNodeSize, 8}, Case{kRopeLeafSize, 1}}) {
        SCOPED_TRACE(c.size);
        Pool_Alloc a = rope_pool_alloc(pool, c.size, c.align);
        ASSERT_NE(a.block, nullptr);
        std::memset(a.block, 0xAB, usize(c.size));
        ASSERT_EQ(rope_pool_free(pool, a.block, c.size), Allocator_Error::None);

        Pool_Alloc again = rope_pool_alloc(pool, c.size, c.align, /*zeroed=*/false);
        EXPECT_EQ(again.block, a.block);
        // The first 8 bytes held the free-list link; the rest is untouched.
        auto* bytes = static_cast<unsigned char*>(again.block);
        for (i64 i = 8; i < c.size; ++i) ASSERT_EQ(bytes[i], 0xAB) << i;

        ASSERT_EQ(rope_pool_free(pool, again.block, c.size), Allocator_Error::None);
        Pool_Alloc cleared = rope_pool_alloc(pool, c.size, c.align, /*zeroed=*/true);
        EXPECT_EQ(cleared.block, a.block);
        bytes = static_cast<unsigned char*>(cleared.block);
        for (i64 i = 0; i < c.size; ++i) ASSERT_EQ(bytes[i], 0) << i;
    }
}

TEST_F(Rope_Pool_Test, RefusesForeignOddAndMisalignedFrees) {
    Pool_Alloc leaf = rope_pool_alloc(pool, kRopeLeafSize, 1);
    ASSERT_EQ(rope_pool_free(pool, leaf.block, kRopeLeafSize), Allocator_Error::None);
    void* head = pool.leaf_free;

    std::vector<char> outside(kRopeLeafSize);
    Pool_Alloc odd = rope_pool_alloc(pool, 100, 1);
    Pool_Alloc node = rope_pool_alloc(pool, kRopeNodeSize, 8);
    struct Case {
        const char* what;
        void* block;
        i64 size;
    };
    const Case cases[] = {
        {"512 bytes outside every block", outside.data(), kRopeLeafSize},
        {"an owned block of another size", odd.block, 100},
        {"a misaligned 64-byte block", static_cast<char*>(node.block) + 4, kRopeNodeSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rope_pool_free(pool, c.block, c.size), Allocator_Error::Mode_Not_Implemented);
        EXPECT_EQ(pool.leaf_free, head);
        EXPECT_EQ(pool.node_free, nullptr);
    }
    EXPECT_EQ(rope_pool_free(pool, nullptr, kRopeLeafSize), Allocator_Error::None);
}

TEST_F(Rope_Pool_Test, OutOfBandAndOversizedRequests) {
    i64 blocks = rope_pool_block_count(pool);
    Pool_Alloc big = rope_pool_alloc(pool, 7000, 8);
    ASSERT_NE(big.block, nullptr);
    EXPECT_FALSE(rope_pool_owns(pool, big.block));
    EXPECT_EQ(rope_pool_block_count(pool), blocks);
    EXPECT_EQ(pool.out_of_band.count, 1);
    // Freeing it is refused: it goes back only with the arena.
    EXPECT_EQ(rope_pool_free(pool, big.block, 7000), Allocator_Error::Mode_Not_Implemented);

    // With blocks smaller than the out-of-band size, a request between the two
    // cannot be placed anywhere.
    Rope_Pool small;
    rope_pool_init(small, arena.get(), 4096);
    Pool_Alloc too_big = rope_pool_alloc(small, 4097, 1);
    EXPECT_EQ(too_big.block, nullptr);
    EXPECT_EQ(too_big.error, Allocator_Error::Invalid_Argument);
    EXPECT_NE(rope_pool_alloc(small, 4096, 1).block, nullptr);
}

// Blocks from an arena mostly lie back to back; blocks from the heap do not.
// Either way every block the pool took is owned, and nothing else is.
TEST(Rope_Pool_Owns, BlocksTakenLaterAreOwnedAndRecycled) {
    Arena_Ptr arena = arena_new();
    testing_rope::Failing_Resource heap;
    heap.budget = 1 << 20;
    for (std::pmr::memory_resource* upstream : {static_cast<std::pmr::memory_resource*>(arena.get()),
                                                static_cast<std::pmr::memory_resource*>(&heap)}) {
        Rope_Pool pool;
        rope_pool_init(pool, upstream, 4096);
        std::vector<void*> nodes;
        while (rope_pool_block_count(pool) < 40) nodes.push_back(rope_pool_alloc(pool, kRopeNodeSize, 8).block);
        void* newest = nodes.back();
        for (void* n : nodes) ASSERT_TRUE(rope_pool_owns(pool, n));
        if (upstream == arena.get()) {
            EXPECT_LT(pool.block_ranges.count, 10);  // neighbours joined
        }
        std::vector<char> elsewhere(64);
        EXPECT_FALSE(rope_pool_owns(pool, elsewhere.data()));
        ASSERT_EQ(rope_pool_free(pool, newest, kRopeNodeSize), Allocator_Error::None);
        EXPECT_EQ(rope_pool_alloc(pool, kRopeNodeSize, 8).block, newest);
        // Every node is carved at the pool's alignment, and no two overlap.
        std::sort(nodes.begin(), nodes.end());
        for (usize i = 0; i < nodes.size(); ++i) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(nodes[i]) % kPoolAlignment, 0u);
            if (i > 0) {
                EXPECT_GE(static_cast<char*>(nodes[i]) - static_cast<char*>(nodes[i - 1]), kRopeNodeSize);
            }
        }
    }
}

TEST_F(Rope_Pool_Test, FreeAllGivesEverythingBack) {
    testing_rope::Failing_Resource upstream;
    upstream.budget = 1 << 20;
    Rope_Pool p;
    rope_pool_init(p, &upstream, 4096);
    void* first = nullptr;
    for (int i = 0; i < 200; ++i) {
        void* b = rope_pool_alloc(p, kRopeNodeSize, 8).block;
        if (!first) first = b;
    }
    rope_pool_alloc(p, 7000, 8);
    rope_pool_free(p, first, kRopeNodeSize);
    ASSERT_GT(rope_pool_block_count(p), 1);

    rope_pool_free_all(p);
    EXPECT_EQ(rope_pool_block_count(p), 0);
    EXPECT_EQ(p.node_free, nullptr);
    EXPECT_FALSE(rope_pool_owns(p, first));
    // Only the pool's own lists keep their storage.
    i64 lists = (p.spare_blocks.items != nullptr) + (p.used_blocks.items != nullptr) +
                (p.out_of_band.items != nullptr) + (p.block_starts.items != nullptr) +
                (p.block_ranges.items != nullptr);
    EXPECT_EQ(upstream.outstanding, lists);
    EXPECT_NE(rope_pool_alloc(p, kRopeNodeSize, 8).block, nullptr);
}

TEST_F(Rope_Pool_Test, ArenaFailureIsReportedNotThrown) {
    testing_rope::Failing_Resource upstream;  // budget 0: every request fails
    Rope_Pool p;
    rope_pool_init(p, &upstream, kRopeTextPoolBlock);
    for (i64 size : {i64{64}, i64{7000}}) {
        Pool_Alloc a = rope_pool_alloc(p, size, 8);
        EXPECT_EQ(a.block, nullptr);
        EXPECT_EQ(a.error, Allocator_Error::Out_Of_Memory);
    }
    EXPECT_THROW((void)static_cast<std::pmr::memory_resource&>(p).allocate(64, 8), std::bad_alloc);
}

TEST_F(Rope_Pool_Test, DamagedFreeListIsLoggedAndBypassed) {
    testkit::Temp_Dir dir("brenvik-pool");
    std::string log = dir.join("pool.log");
    elog::init(log);

    void* a = rope_pool_alloc(pool, kRopeNodeSize, 8).block;
    void* b = rope_pool_alloc(pool, kRopeNodeSize, 8).block;
    rope_pool_free(pool, a, kRopeNodeSize);
    rope_pool_free(pool, b, kRopeNodeSize);  // head b -> a
    // A stray write over the freed head's link (what a use-after-free does).
    std::vector<char> elsewhere(64);
    void* bogus = elsewhere.data();
    std::memcpy(b, &bogus, sizeof bogus);

    EXPECT_EQ(rope_pool_alloc(pool, kRopeNodeSize, 8).block, b);
    void* c = rope_pool_alloc(pool, kRopeNodeSize, 8).block;
    EXPECT_NE(c, bogus);
    EXPECT_TRUE(rope_pool_owns(pool, c));
    EXPECT_EQ(pool.node_free, nullptr);
    elog::shutdown();
    EXPECT_NE(testkit::read_file(log).find("buffer/pool: Node freelist corrupted; resetting and falling through to arena"),
              std::string::npos);
}

// Ropes allocate and free all the time; a text rebuilt after its rope was
// destroyed, or edited back and forth, takes no new blocks.
TEST_F(Rope_Pool_Test, RopeEditsRecycleNodesAndLeaves) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\n";
    Rope_Node* root = rope_insert(rope_create(&pool), 0, text, &pool);
    i64 blocks = rope_pool_block_count(pool);
    rope_destroy(root, &pool);
    root = rope_insert(rope_create(&pool), 0, text, &pool);
    EXPECT_EQ(rope_pool_block_count(pool), blocks);

    // Typing and erasing at the same place, over and over.
    for (int round = 0; round < 2000; ++round) {
        i64 at = (round * 7919) % i64(text.size());
        root = rope_insert(root, at, "typed", &pool);
        root = rope_delete(root, at, 5, &pool);
        if (round == 200) blocks = rope_pool_block_count(pool);
    }
    EXPECT_EQ(testing_rope::rope_string(root), text);
    EXPECT_EQ(rope_pool_block_count(pool), blocks);
}

}  // namespace
}  // namespace brenvik
