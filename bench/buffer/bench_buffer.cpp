// Rope benchmark: edits and line lookups on a 100 KB and a 10 MB text, each
// printed as time per operation and as a ratio against a plain std::string
// doing the same operations on the same text; then the rope's 10 MB cost over
// its 100 KB cost. Edits come two ways: at uniformly random places (every one
// walks cold memory in a large text) and as an editor makes them, in bursts
// of typing, Backspace and Delete at a caret that then jumps elsewhere.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/arena.h"
#include "editor/core/buffer/rope.h"
#include "editor/core/buffer/rope_pool.h"

namespace brenvik {
namespace {

using Clock = std::chrono::steady_clock;

struct Op {
    i64 at = 0;     // where the text goes in
    i64 del = 0;    // where as many bytes come out again
    i64 count = 0;  // 1 to 16 bytes
    i64 line = 0;   // for lookups
    std::string_view text;  // what goes in: a piece of the text itself, so
                            // lines keep their length as the edits go on
};

// One keystroke of a typing burst: insert one byte, or remove the byte before
// (Backspace) or after (Delete) the caret.
struct Key_Op {
    i64 at = 0;
    bool insert = false;
    char ch = 'x';
};

// A source-like text: lines of 20 to 100 bytes.
std::string make_text(i64 size, u32 seed) {
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(usize(size));
    while (i64(s.size()) < size) {
        i64 line = 20 + rng() % 80;
        for (i64 i = 0; i < line; ++i) s += char('a' + rng() % 26);
        s += '\n';
    }
    s.resize(usize(size));
    return s;
}

std::vector<Op> make_ops(const std::string& text, i64 lines, usize n, u32 seed) {
    std::mt19937_64 rng(seed);
    i64 size = i64(text.size());
    std::vector<Op> ops(n);
    for (Op& op : ops) {
        op.at = i64(rng() % u64(size));
        op.del = i64(rng() % u64(size));
        op.count = 1 + i64(rng() % 16);
        op.line = i64(rng() % u64(lines));
        op.text = std::string_view(text).substr(rng() % u64(size - 16), usize(op.count));
    }
    return ops;
}

// Bursts of 40 keystrokes at a random caret: 20 typed bytes, 5 Backspaces,
// 15 Deletes, so the text keeps its size.
std::vector<Key_Op> make_bursts(const std::string& text, usize n, u32 seed) {
    std::mt19937_64 rng(seed);
    i64 size = i64(text.size());
    std::vector<Key_Op> keys;
    keys.reserve(n);
    while (keys.size() + 40 <= n) {
        i64 caret = 10 + i64(rng() % u64(size - 100));
        usize from = rng() % u64(size - 20);
        for (usize i = 0; i < 20; ++i) keys.push_back({caret++, true, text[from + i]});
        for (int i = 0; i < 5; ++i) keys.push_back({--caret, false});
        for (int i = 0; i < 15; ++i) keys.push_back({caret, false});
    }
    return keys;
}

template <class F>
double ns_per_op(usize n, F&& body) {
    auto t0 = Clock::now();
    body();
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(n);
}

// Nanoseconds per operation: an edit is one insert at a random place and one
// delete of as many bytes at another, so the text keeps its size.
// A screen is 50 lines fetched one by one, as the editor widget fetches its
// visible rows each frame: after a jump to a random line, or while scrolling
// (each frame 3 lines further than the last).
struct Timings {
    double edit = 0, typing = 0, line_start = 0, line_of = 0, get_line = 0, screen = 0, scroll = 0;
};

constexpr int kScreenLines = 50;

Timings best_of(const Timings& a, const Timings& b) {
    return {std::min(a.edit, b.edit),         std::min(a.typing, b.typing),     std::min(a.line_start, b.line_start),
            std::min(a.line_of, b.line_of), std::min(a.get_line, b.get_line), std::min(a.screen, b.screen),
            std::min(a.scroll, b.scroll)};
}

i64 count_leaves(const Rope_Node* n) {
    return !n ? 0 : !n->is_internal ? 1 : count_leaves(n->left) + count_leaves(n->right);
}

// Best of three runs on a fresh rope each (pool and arena as a Rope_Text has).
Timings time_rope(const std::string& text, const std::vector<Op>& ops, const std::vector<Key_Op>& keys) {
    Timings best{1e30, 1e30, 1e30, 1e30, 1e30, 1e30, 1e30};
    for (int round = 0; round < 3; ++round) {
        Arena_Ptr arena = arena_new();
        Rope_Pool pool;
        rope_pool_init(pool, arena.get(), kRopeTextPoolBlock);
        Scratch scratch;
        Rope_Node* root = rope_insert(rope_create(&pool), 0, text, &pool);
        i64 leaves = count_leaves(root);
        i64 sink = 0;
        Timings t;
        t.edit = ns_per_op(ops.size(), [&] {
            for (const Op& op : ops) {
                root = rope_insert(root, op.at, op.text, &pool);
                root = rope_delete(root, op.del, op.count, &pool);
            }
        });
        t.typing = ns_per_op(keys.size(), [&] {
            for (const Key_Op& k : keys)
                root = k.insert ? rope_insert(root, k.at, {&k.ch, 1}, &pool) : rope_delete(root, k.at, 1, &pool);
        });
        t.line_start = ns_per_op(ops.size(), [&] {
            for (const Op& op : ops) sink += rope_line_start(root, op.line);
        });
        t.line_of = ns_per_op(ops.size(), [&] {
            for (const Op& op : ops) sink += rope_line_of(root, op.at);
        });
        t.get_line = ns_per_op(ops.size(), [&] {
            for (const Op& op : ops) {
                sink += i64(rope_get_line(root, op.line, scratch.resource()).size());
                if ((op.line & 1023) == 0) scratch.release();
            }
        });
        usize screens = ops.size() / 10;
        t.screen = ns_per_op(screens, [&] {
            for (usize i = 0; i < screens; ++i) {
                for (int k = 0; k < kScreenLines; ++k)
                    sink += i64(rope_get_line(root, ops[i].line + k, scratch.resource()).size());
                scratch.release();
            }
        });
        t.scroll = ns_per_op(screens, [&] {
            i64 top = ops[0].line, last = root->newlines - kScreenLines;
            for (usize i = 0; i < screens; ++i, top = (top + 3) % last) {
                for (int k = 0; k < kScreenLines; ++k)
                    sink += i64(rope_get_line(root, top + k, scratch.resource()).size());
                scratch.release();
            }
        });
        if (sink == 42) std::puts("");
        if (round == 0)
            std::printf("  rope: %lld leaves before the edits, %lld after; height %d; %lld pool blocks\n",
                        (long long)leaves, (long long)count_leaves(root), int(root->height),
                        (long long)rope_pool_block_count(pool));
        best = best_of(best, t);
    }
    return best;
}

// The same on a std::string: an edit moves the tail twice; a line lookup
// scans from the start.
Timings time_string(const std::string& text, const std::vector<Op>& ops, const std::vector<Key_Op>& keys) {
    std::string s = text;
    i64 sink = 0;
    auto find_line = [&](i64 line) {
        const char* p = s.data();
        const char* end = p + s.size();
        for (i64 k = 0; k < line && p; ++k) {
            p = static_cast<const char*>(std::memchr(p, '\n', usize(end - p)));
            if (p) ++p;
        }
        return p ? p - s.data() : i64(s.size());
    };
    Timings t;
    t.edit = ns_per_op(ops.size(), [&] {
        for (const Op& op : ops) {
            s.insert(usize(op.at), op.text);
            s.erase(usize(op.del), usize(op.count));
        }
    });
    t.typing = ns_per_op(keys.size(), [&] {
        for (const Key_Op& k : keys) {
            if (k.insert) s.insert(usize(k.at), 1, k.ch);
            else s.erase(usize(k.at), 1);
        }
    });
    t.line_start = ns_per_op(ops.size(), [&] {
        for (const Op& op : ops) sink += find_line(op.line);
    });
    t.line_of = ns_per_op(ops.size(), [&] {
        for (const Op& op : ops) sink += std::count(s.begin(), s.begin() + op.at, '\n');
    });
    auto line_at = [&](i64 a) {
        const void* nl = std::memchr(s.data() + a, '\n', s.size() - usize(a));
        i64 b = nl ? static_cast<const char*>(nl) - s.data() : i64(s.size());
        sink += i64(std::string(s.data() + a, usize(b - a)).size());
        return std::min(b + 1, i64(s.size()));
    };
    t.get_line = ns_per_op(ops.size(), [&] {
        for (const Op& op : ops) line_at(find_line(op.line));
    });
    // A plain buffer walks from the first line of the screen to the next.
    usize screens = std::max<usize>(ops.size() / 10, 1);
    t.screen = ns_per_op(screens, [&] {
        for (usize i = 0; i < screens; ++i) {
            i64 a = find_line(ops[i].line);
            for (int k = 0; k < kScreenLines; ++k) a = line_at(a);
        }
    });
    t.scroll = ns_per_op(screens, [&] {
        i64 top = ops[0].line, last = std::count(s.begin(), s.end(), '\n') - kScreenLines;
        for (usize i = 0; i < screens; ++i, top = (top + 3) % last) {
            i64 a = find_line(top);
            for (int k = 0; k < kScreenLines; ++k) a = line_at(a);
        }
    });
    if (sink == 42) std::puts("");
    return t;
}

void print_row(const char* what, double rope, double plain) {
    std::printf("  %-14s rope %8.0f ns/op   std::string %10.0f ns/op   rope/string %7.4f\n", what, rope, plain,
                rope / plain);
}

Timings run(const char* label, i64 size) {
    std::string text = make_text(size, 1);
    i64 lines = std::count(text.begin(), text.end(), '\n');
    std::vector<Op> ops = make_ops(text, lines - kScreenLines, 100000, 2);
    std::vector<Key_Op> keys = make_bursts(text, 100000, 3);
    // The plain string is slow on a large text: fewer operations, same kinds.
    usize few_n = size > 1000000 ? 1000 : 20000;
    std::vector<Op> few(ops.begin(), ops.begin() + few_n);
    std::vector<Key_Op> few_keys(keys.begin(), keys.begin() + few_n);
    std::printf("%s (%lld bytes, %lld lines; %zu rope ops, %zu string ops)\n", label, (long long)size,
                (long long)lines, ops.size(), few.size());
    Timings r = time_rope(text, ops, keys);
    Timings s = time_string(text, few, few_keys);
    print_row("random edit", r.edit, s.edit);
    print_row("typing key", r.typing, s.typing);
    print_row("line_start", r.line_start, s.line_start);
    print_row("line_of", r.line_of, s.line_of);
    print_row("get_line", r.get_line, s.get_line);
    print_row("screen, jump", r.screen, s.screen);
    print_row("screen, scroll", r.scroll, s.scroll);
    return r;
}

int main_() {
    Timings small = run("100 KB text", 100 * 1000);
    Timings large = run("10 MB text", 10 * 1000 * 1000);
    double typing = large.typing / small.typing;
    double scroll = large.scroll / small.scroll;
    std::printf("rope, 10 MB / 100 KB:\n");
    std::printf("  as an editor works: typing key %.2fx, screen while scrolling %.2fx (within 2x: %s)\n", typing,
                scroll, typing <= 2 && scroll <= 2 ? "yes" : "NO");
    std::printf("  at random places: edit %.2fx, screen after a jump %.2fx, line_start %.2fx, line_of %.2fx, "
                "get_line %.2fx\n",
                large.edit / small.edit, large.screen / small.screen, large.line_start / small.line_start,
                large.line_of / small.line_of, large.get_line / small.get_line);
    return 0;
}

}  // namespace
}  // namespace brenvik

int main() { return brenvik::main_(); }
