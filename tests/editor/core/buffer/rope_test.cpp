// The rope: leaf building and merging at the 512-byte limit, clamping of
// offsets, line queries on CRLF text, a differential run against a plain
// string (content, counts, line lookups and the full balance invariant after
// every edit), and the out-of-memory paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "core/arena.h"
#include "editor/core/buffer/rope.h"
#include "editor/core/buffer/rope_pool.h"
#include "editor/core/elog/log.h"
#include "rope_check.h"
#include "testkit.h"

namespace brenvik {
namespace {

using testing_rope::rope_problems;
using testing_rope::rope_string;

// Edits ropes through calls that return the new root, which the caller must keep in place of the
// old one, and compares the answers with fixed values or with a std::string model. The pool draws
// on the arena, so the arena is declared first and outlives it, and SetUp must run before a rope
// is made. The random tests make each edit on both rope and model and let expect_same compare
// them. Their seeds are fixed, so a failing run repeats exactly.
struct Rope_Test : ::testing::Test {
    Arena_Ptr arena = arena_new();
    Rope_Pool pool;
    Scratch scratch;
    void SetUp() override { rope_pool_init(pool, arena.get(), kRopeTextPoolBlock); }

    Rope_Node* make(std::string_view text) { return rope_insert(rope_create(&pool), 0, text, &pool); }
};

TEST_F(Rope_Test, LeavesSplitAndMergeAtTheLimit) {
    Rope_Node* one = make(std::string(512, 'a'));
    EXPECT_FALSE(one->is_internal);
    EXPECT_EQ(one->length, 512);

    Rope_Node* two = make(std::string(513, 'a'));
    ASSERT_TRUE(two->is_internal);
    // One byte over the limit splits near the middle: 513 / 2 = 256 bytes go left and the other
    // 257 right.
    EXPECT_EQ(two->left->length, 256);
    EXPECT_EQ(two->right->length, 257);
    EXPECT_EQ(rope_problems(two), "");

    struct Case {
        i64 first, second;
        bool one_leaf;
    };
    // 200 + 312 is exactly 512 and still fits one leaf, while 300 + 300 = 600 needs two. The last
    // case fills an empty leaf to the brim.
    for (Case c : {Case{200, 312, true}, Case{300, 300, false}, Case{0, 512, true}}) {
        SCOPED_TRACE(c.first);
        Rope_Node* r = make(std::string(usize(c.first), 'x'));
        r = rope_insert(r, c.first, std::string(usize(c.second), 'y'), &pool);
        EXPECT_EQ(!r->is_internal, c.one_leaf);
        EXPECT_EQ(r->length, c.first + c.second);
        EXPECT_EQ(rope_problems(r), "");
    }
}

TEST_F(Rope_Test, OffsetsOutsideTheTextAreClamped) {
    Rope_Node* r = make("middle");
    // Offset 1000 is taken as 6, the length of "middle", and -5 below as 0.
    r = rope_insert(r, 1000, "-end", &pool);
    r = rope_insert(r, -5, "start-", &pool);
    EXPECT_EQ(rope_string(r), "start-middle-end");

    r = rope_delete(r, 12, 1000, &pool);  // a range past the end stops there
    EXPECT_EQ(rope_string(r), "start-middle");
    r = rope_delete(r, 0, r->length, &pool);
    ASSERT_NE(r, nullptr);  // an empty leaf, not null
    EXPECT_EQ(r->length, 0);
    EXPECT_EQ(rope_delete(nullptr, 0, 5, &pool), nullptr);
    EXPECT_EQ(rope_string(rope_insert(nullptr, 3, "abc", &pool)), "abc");

    char out[4] = {};
    EXPECT_EQ(rope_copy(make("abcdef"), 4, 100, {out, 4}), 2);
    EXPECT_EQ(std::string_view(out, 2), "ef");
    EXPECT_EQ(rope_copy(make("abcdef"), 0, 100, {out, 4}), 4);  // capped at the destination
}

TEST_F(Rope_Test, LineQueriesOnCrlfText) {
    Rope_Node* r = make("a\r\nb");
    EXPECT_EQ(rope_get_line(r, 0, scratch.resource()), "a\r");
    EXPECT_EQ(rope_get_line(r, 1, scratch.resource()), "b");
    EXPECT_EQ(rope_get_line(r, -3, scratch.resource()), "a\r");
    EXPECT_EQ(rope_get_line(r, 9, scratch.resource()), "");
    EXPECT_EQ(rope_line_start(r, 1), 3);
    EXPECT_EQ(rope_line_start(r, 7), 4);  // past the last line: the length
    EXPECT_EQ(rope_line_of(r, 2), 0);
    EXPECT_EQ(rope_line_of(r, 3), 1);
    EXPECT_EQ(rope_line_of(r, 100), 1);  // past the end: every "\n"
    EXPECT_EQ(rope_get_line(nullptr, 0, scratch.resource()), "");

    Rope_Node* trailing = make("x\n");
    // A break at the very end opens one more line, which is empty.
    EXPECT_EQ(rope_line_count(trailing), 2);
    EXPECT_EQ(rope_get_line(trailing, 1, scratch.resource()), "");
}

// The model's answers to the rope's queries.
i64 model_line_start(const std::string& s, i64 line) {
    if (line <= 0) return 0;
    usize pos = 0;
    for (i64 k = 0; k < line; ++k) {
        usize nl = s.find('\n', pos);
        if (nl == std::string::npos) return i64(s.size());
        pos = nl + 1;
    }
    return i64(pos);
}

i64 model_line_of(const std::string& s, i64 offset) {
    // The line number is the count of "\n" before the offset, so an offset on a break counts as
    // the line that break ends.
    offset = std::clamp<i64>(offset, 0, i64(s.size()));
    return std::count(s.begin(), s.begin() + offset, '\n');
}

std::string model_line(const std::string& s, i64 line) {
    i64 start = model_line_start(s, line);
    usize nl = s.find('\n', usize(start));
    // Past the last line the start equals the size, which substr accepts and answers with an empty
    // string.
    return s.substr(usize(start), nl == std::string::npos ? std::string::npos : nl - usize(start));
}

std::string random_text(std::mt19937& rng, i64 size) {
    static const char* const pieces[] = {"a", "b", "z", " ", "\n", "\r\n", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9d\x84\x9e", "\t"};
    // Whole pieces are added, so a multi-byte character is not cut and the result can run up to 3
    // bytes past the size asked for. Size 0 gives an empty text.
    std::string out;
    while (i64(out.size()) < size) out += pieces[rng() % std::size(pieces)];
    return out;
}

// Checks everything the rope answers against the model.
void expect_same(const Rope_Node* r, const std::string& model, std::mt19937& rng, Scratch& scratch) {
    // The structure is checked first, so a damaged tree is reported as such and not as a wrong
    // answer further down. The rope must not be null, since its newline count is read directly.
    ASSERT_EQ(rope_problems(r), "");
    ASSERT_EQ(rope_length(r), i64(model.size()));
    ASSERT_EQ(r->newlines, std::count(model.begin(), model.end(), '\n'));
    ASSERT_EQ(rope_string(r), model);
    for (int k = 0; k < 8; ++k) {
        // Gives -1 to newlines + 1. The last real line is number newlines, so one line before the
        // text and one after it are tried too. The offset below likewise runs from -1 to size + 1.
        i64 line = i64(rng() % usize(r->newlines + 3)) - 1;
        ASSERT_EQ(rope_line_start(r, line), model_line_start(model, line)) << line;
        ASSERT_EQ(rope_get_line(r, line, scratch.resource()), model_line(model, std::max<i64>(line, 0))) << line;
        i64 offset = i64(rng() % (model.size() + 3)) - 1;
        ASSERT_EQ(rope_line_of(r, offset), model_line_of(model, offset)) << offset;
    }
    // The fetched lines are dropped on each call, so they do not pile up over thousands of steps.
    scratch.release();
}

TEST_F(Rope_Test, RandomEditsAgreeWithAPlainString) {
    for (u32 seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::string model = random_text(rng, 3000);
        Rope_Node* r = make(model);
        for (int step = 0; step < 2500; ++step) {
            // Below 20000 bytes about two steps in three insert. From there on each step deletes
            // until the text is shorter again, which keeps the full check per step affordable.
            bool grow = model.size() < 20000 && rng() % 3 != 0;
            i64 len = i64(model.size());
            if (grow) {
                // Mostly short typing, sometimes a paste of several leaves.
                i64 size = rng() % 10 == 0 ? i64(rng() % 2000) : i64(rng() % 8);
                std::string text = random_text(rng, size);
                i64 at = i64(rng() % usize(len + 21)) - 10;  // a few past either end
                r = rope_insert(r, at, text, &pool);
                // std::string throws for a position past its end, so the model needs the clamping
                // that the rope does itself.
                model.insert(usize(std::clamp<i64>(at, 0, len)), text);
            } else {
                // The start may equal the length, where there is nothing to delete. The count may
                // run past the end: std::string::erase stops there, and the rope must do the same.
                i64 start = len ? i64(rng() % usize(len + 1)) : 0;
                i64 count = rng() % 20 == 0 ? i64(rng() % 5000) : i64(rng() % 12);
                r = rope_delete(r, start, count, &pool);
                model.erase(usize(start), usize(count));
            }
            // A fatal failure inside expect_same only leaves that function; this wrapper ends the
            // test as well.
            ASSERT_NO_FATAL_FAILURE(expect_same(r, model, rng, scratch)) << "step " << step;
        }
    }
}

TEST_F(Rope_Test, LargeTextStaysBalancedUnderEdits) {
    std::mt19937 rng(7);
    std::string model = random_text(rng, 1 << 20);
    Rope_Node* r = make(model);
    ASSERT_EQ(rope_problems(r), "");
    // Taking 256 bytes a leaf gives 4096 leaves, and log2 of that is 12. The bound is then 1.45 *
    // 12 = 17.4, cut to 17, plus 3, so 20.
    i64 leaves = (1 << 20) / 256;
    // An AVL tree of n leaves is at most 1.44 log2(n) + 2 high.
    i64 bound = i64(1.45 * std::log2(double(leaves))) + 3;
    for (int step = 0; step < 3000; ++step) {
        // The modulo needs a text that is not empty. A delete and insert pair removes at most 7
        // bytes and adds 4, so 1500 pairs shrink the 1 MiB text by about 4500 bytes at most.
        i64 at = i64(rng() % model.size());
        if (step % 2) {
            r = rope_insert(r, at, "ab\r\n", &pool);
            model.insert(usize(at), "ab\r\n");
        } else {
            r = rope_delete(r, at, 7, &pool);
            model.erase(usize(at), 7);
        }
    }
    ASSERT_NO_FATAL_FAILURE(expect_same(r, model, rng, scratch));
    EXPECT_LE(r->height, bound);
}

TEST(Rope_Memory, ShortCallerAllocatorYieldsEmptyLineAndLogsOnce) {
    testkit::Temp_Dir dir("brenvik-rope");
    std::string log = dir.join("rope.log");
    elog::init(log);
    Arena_Ptr arena = arena_new();
    Rope_Pool pool;
    rope_pool_init(pool, arena.get());
    Rope_Node* r = rope_insert(rope_create(&pool), 0, "first\nsecond\n", &pool);
    testing_rope::Failing_Resource empty;
    // The budget starts at 0, so the first allocation throws. The fetch has to turn that into an
    // empty line and not let the exception out.
    EXPECT_EQ(rope_get_line(r, 0, &empty), "");
    EXPECT_EQ(rope_get_line(r, 1, &empty), "");
    elog::shutdown();
    std::string text = testkit::read_file(log);
    std::string_view message =
        "buffer/rope: line fetch came up short: the caller's allocator is exhausted, so content is being dropped";
    // Both fetches fail, but the message may appear once only, so the second search starts just
    // past the first hit.
    usize first = text.find(message);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(text.find(message, first + 1), std::string::npos);
}

// Running out of memory for a node or a leaf buffer stops the program rather
// than leave a rope that claims bytes it does not hold.
TEST(Rope_Memory_DeathTest, NodeOrLeafBufferFailureIsFatal) {
    // This style runs the test binary afresh for the dying child, which does not depend on the
    // parent's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        i64 budget;
        const char* message;
    };
    // The node is allocated before its buffer: budget 0 fails on the node, budget 1 pays for the
    // node and fails on the buffer.
    for (Case c : {Case{0, "buffer: out of memory allocating a rope node"},
                   Case{1, "buffer: out of memory allocating a rope leaf buffer"}}) {
        EXPECT_DEATH(
            {
                testing_rope::Failing_Resource mem;
                mem.budget = c.budget;
                rope_insert(nullptr, 0, "text", &mem);
            },
            c.message);
    }
}

}  // namespace
}  // namespace brenvik
