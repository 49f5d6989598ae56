// Rope edits by split and concatenation: an insert builds the new text into a
// balanced piece, splits the rope at the offset and joins the three; a delete
// splits twice and joins the outer parts. Joins descend the taller side and
// rebalance on the way up with single or double rotations.
#include "editor/core/buffer/rope.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "editor/core/elog/log.h"

namespace brenvik {

namespace {

constexpr usize kNodeBytes = 64;
constexpr usize kNodeAlign = 8;

struct Split {
    Rope_Node* left = nullptr;
    Rope_Node* right = nullptr;
};

void* _try_allocate(std::pmr::memory_resource* alloc, usize size, usize align) {
    try {
        return alloc->allocate(size, align);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Out of memory while a rope is half cut: there is no sound way back, so the
// program stops. The message is built on the stack, since the heap is gone.
[[noreturn]] void _alloc_failed(std::string_view what) {
    logf(Log_Level::Fatal, "buffer/rope", "out of memory allocating a rope %s — cannot continue", what);
    char line[96];
    usize n = format_buf(line, sizeof line, "buffer: out of memory allocating a rope %s\n", what);
    int fd = elog::saved_stderr() >= 0 ? elog::saved_stderr() : 2;
    ssize_t ignored = ::write(fd, line, n);
    (void)ignored;
    std::abort();
}

[[noreturn]] void _node_alloc_failed() { _alloc_failed("node"); }

Rope_Node* _alloc_node(std::pmr::memory_resource* alloc) {
    void* p = _try_allocate(alloc, kNodeBytes, kNodeAlign);
    if (!p) _node_alloc_failed();
    return new (p) Rope_Node;
}

void _free_node(Rope_Node* node, std::pmr::memory_resource* alloc) { alloc->deallocate(node, kNodeBytes, kNodeAlign); }

// Counts "\n" bytes eight at a time: a byte of x is 0 exactly where the text
// has a "\n", and the mask sets the top bit of exactly those bytes (this
// exact form has no false hits after a match, unlike the shorter trick).
i64 _count_newlines(const char* p, i64 n) {
    constexpr u64 kLow7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr u64 kNewlines = 0x0A0A0A0A0A0A0A0Aull;
    i64 count = 0, i = 0;
    for (; i + 8 <= n; i += 8) {
        u64 word;
        std::memcpy(&word, p + i, 8);
        u64 x = word ^ kNewlines;
        u64 zero_bytes = ~(((x & kLow7) + kLow7) | x | kLow7);
        count += i64(((zero_bytes >> 7) * 0x0101010101010101ull) >> 56);  // sum of the 0/1 bytes
    }
    for (; i < n; ++i) count += p[i] == '\n';
    return count;
}

i64 _height(const Rope_Node* n) { return n ? n->height : 0; }

// A leaf with a buffer of `capacity` bytes holding `text`, whose "\n" count
// the caller may already know (-1: count them). A buffer that cannot be had
// is as fatal as a node: a leaf never claims bytes it does not have.
Rope_Node* _leaf_with(std::string_view text, i64 capacity, u8 height, std::pmr::memory_resource* alloc,
                      i64 newlines = -1) {
    Rope_Node* node = _alloc_node(alloc);
    auto* buffer = static_cast<char*>(_try_allocate(alloc, usize(capacity), 1));
    if (!buffer) {
        _free_node(node, alloc);
        _alloc_failed("leaf buffer");
    }
    if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
    node->is_internal = 0;
    node->height = height;
    node->length = i64(text.size());
    node->newlines = newlines >= 0 ? newlines : _count_newlines(text.data(), i64(text.size()));
    node->text = Rope_Bytes{buffer, i64(text.size()), capacity, alloc};
    return node;
}

Rope_Node* _new_leaf(std::string_view text, std::pmr::memory_resource* alloc, i64 newlines = -1) {
    return _leaf_with(text, std::max<i64>(kRopeLeafMax, i64(text.size())), 1, alloc, newlines);
}

std::string_view _leaf_view(const Rope_Node* leaf) { return {leaf->text.data, usize(leaf->text.length)}; }

void _update(Rope_Node* n) {
    n->length = (n->left ? n->left->length : 0) + (n->right ? n->right->length : 0);
    n->newlines = (n->left ? n->left->newlines : 0) + (n->right ? n->right->newlines : 0);
    n->height = u8(std::max(_height(n->left), _height(n->right)) + 1);
}

// `spare`, when given and set, is a node the caller no longer needs: it is
// taken instead of a fresh one (saving the pool a free and an alloc).
Rope_Node* _new_internal(Rope_Node* left, Rope_Node* right, std::pmr::memory_resource* alloc,
                         Rope_Node** spare = nullptr) {
    Rope_Node* node;
    if (spare && *spare) {
        node = *spare;
        *spare = nullptr;
    } else {
        node = _alloc_node(alloc);
    }
    node->is_internal = 1;
    node->left = left;
    node->right = right;
    _update(node);
    return node;
}

void _destroy(Rope_Node* node, std::pmr::memory_resource* alloc) {
    if (!node) return;
    if (node->is_internal) {
        _destroy(node->left, alloc);
        _destroy(node->right, alloc);
    } else {
        node->text.allocator->deallocate(node->text.data, usize(node->text.capacity), 1);
    }
    _free_node(node, alloc);
}

Rope_Node* _build(std::string_view text, std::pmr::memory_resource* alloc) {
    if (i64(text.size()) <= kRopeLeafMax) return _new_leaf(text, alloc);
    usize half = text.size() / 2;
    Rope_Node* left = _build(text.substr(0, half), alloc);
    Rope_Node* right = _build(text.substr(half), alloc);
    return _new_internal(left, right, alloc);
}

// The node's left child becomes the subtree root.
Rope_Node* _rotate_right(Rope_Node* node) {
    Rope_Node* top = node->left;
    node->left = top->right;
    top->right = node;
    _update(node);
    _update(top);
    return top;
}

Rope_Node* _rotate_left(Rope_Node* node) {
    Rope_Node* top = node->right;
    node->right = top->left;
    top->left = node;
    _update(node);
    _update(top);
    return top;
}

Rope_Node* _balance(Rope_Node* node) {
    if (!node->is_internal) return node;
    i64 hl = _height(node->left), hr = _height(node->right);
    if (hl - hr >= 2) {
        Rope_Node* l = node->left;
        if (l->is_internal && l->right && l->right->is_internal && _height(l->right) > _height(l->left))
            node->left = _rotate_left(l);
        return _rotate_right(node);
    }
    if (hr - hl >= 2) {
        Rope_Node* r = node->right;
        if (r->is_internal && r->left && r->left->is_internal && _height(r->left) > _height(r->right))
            node->right = _rotate_right(r);
        return _rotate_left(node);
    }
    return node;
}

// Two leaves that fit in one become one new leaf; otherwise they get a parent.
Rope_Node* _try_merge_leaves(Rope_Node* a, Rope_Node* b, std::pmr::memory_resource* alloc, Rope_Node** spare) {
    if (a->length + b->length > kRopeLeafMax) return _new_internal(a, b, alloc, spare);
    Rope_Node* merged = _leaf_with(_leaf_view(a), kRopeLeafMax, 1, alloc, a->newlines);
    if (b->length > 0) std::memcpy(merged->text.data + a->length, b->text.data, usize(b->length));
    merged->length = merged->text.length = a->length + b->length;
    merged->newlines = a->newlines + b->newlines;
    _destroy(a, alloc);
    _destroy(b, alloc);
    return merged;
}

Rope_Node* _concat(Rope_Node* a, Rope_Node* b, std::pmr::memory_resource* alloc, Rope_Node** spare = nullptr) {
    if (!a) return b;
    if (!b) return a;
    bool into_b;
    if (a->is_internal && b->is_internal) {
        i64 ha = a->height, hb = b->height;
        if (ha - hb <= 1 && hb - ha <= 1) return _new_internal(a, b, alloc, spare);
        into_b = hb >= ha;
    } else if (!a->is_internal && !b->is_internal) {
        return _try_merge_leaves(a, b, alloc, spare);
    } else {
        into_b = !a->is_internal;
    }
    // The descended node is reused in place of freeing it and taking a new
    // one: the pool would hand back the same block anyway.
    if (into_b) {
        b->left = _concat(a, b->left, alloc, spare);
        _update(b);
        return _balance(b);
    }
    a->right = _concat(a->right, b, alloc, spare);
    _update(a);
    return _balance(a);
}

Split _split(Rope_Node* node, i64 at, std::pmr::memory_resource* alloc) {
    if (!node) return {};
    if (at <= 0) return {nullptr, node};
    if (at >= node->length) return {node, nullptr};
    if (!node->is_internal) {
        // Count the newlines of the shorter part only; the other gets the rest.
        std::string_view bytes = _leaf_view(node);
        i64 rest = node->length - at;
        i64 left_newlines = at <= rest ? _count_newlines(bytes.data(), at)
                                       : node->newlines - _count_newlines(bytes.data() + at, rest);
        Split out{_new_leaf(bytes.substr(0, usize(at)), alloc, left_newlines),
                  _new_leaf(bytes.substr(usize(at)), alloc, node->newlines - left_newlines)};
        _destroy(node, alloc);
        return out;
    }
    Rope_Node* l = node->left;
    Rope_Node* r = node->right;
    __builtin_prefetch(r);  // overlaps the likely cache miss of either child
    i64 left_length = l ? l->length : 0;
    // The node is done with; the join below takes it as its new node when it
    // needs one, else it is freed.
    Rope_Node* spare = node;
    Split out;
    if (l && left_length < at) {
        Split rs = _split(r, at - left_length, alloc);
        out = {_concat(l, rs.left, alloc, &spare), rs.right};
    } else {
        Split ls = _split(l, at, alloc);
        out = {ls.left, _concat(ls.right, r, alloc, &spare)};
    }
    if (spare) _free_node(spare, alloc);
    return out;
}

i64 _copy(const Rope_Node* node, i64 at, i64 count, char* out) {
    i64 written = 0;
    while (node && count > 0) {
        if (!node->is_internal) {
            if (at >= node->length) break;
            i64 n = std::min(count, node->length - at);
            std::memcpy(out + written, node->text.data + at, usize(n));
            return written + n;
        }
        i64 ll = node->left ? node->left->length : 0;
        if (at >= ll) {
            at -= ll;
            node = node->right;
            continue;
        }
        i64 n = _copy(node->left, at, std::min(ll - at, count), out + written);
        written += n;
        count -= n;
        at = 0;
        node = node->right;
    }
    return written;
}

// Offset just after the `line`-th "\n" of a leaf (line >= 1, and the leaf
// holds at least that many).
i64 _leaf_after_newline(const Rope_Node* leaf, i64 line) {
    const char* p = leaf->text.data;
    const char* end = p + leaf->length;
    for (;;) {
        auto* nl = static_cast<const char*>(std::memchr(p, '\n', usize(end - p)));
        if (!nl) return leaf->length;  // counts and bytes disagree; cannot happen
        p = nl + 1;
        if (--line == 0) return p - leaf->text.data;
    }
}

// Where a line starts: its offset, and the leaf holding that byte with the
// position inside it (no leaf when the line lies past the end).
struct Line_Spot {
    i64 offset = 0;
    const Rope_Node* leaf = nullptr;
    i64 in_leaf = 0;
};

Line_Spot _line_spot(const Rope_Node* root, i64 line) {
    Line_Spot spot;
    const Rope_Node* node = root;
    if (!node) return spot;
    if (line <= 0) {
        while (node->is_internal && node->left) node = node->left;
        if (!node->is_internal) spot.leaf = node;
        return spot;
    }
    while (node) {
        if (node->newlines < line) {
            spot.offset += node->length;
            return spot;
        }
        if (!node->is_internal) {
            spot.leaf = node;
            spot.in_leaf = _leaf_after_newline(node, line);
            spot.offset += spot.in_leaf;
            return spot;
        }
        const Rope_Node* l = node->left;
        __builtin_prefetch(node->right);
        if (l && l->newlines >= line) {
            node = l;
        } else {
            if (l) {
                spot.offset += l->length;
                line -= l->newlines;
            }
            node = node->right;
        }
    }
    return spot;
}

std::atomic<bool> g_short_line_logged{false};

}  // namespace

Rope_Node* rope_create(std::pmr::memory_resource* alloc) { return _leaf_with({}, kRopeLeafMax, 0, alloc); }

Rope_Node* rope_insert(Rope_Node* root, i64 offset, std::string_view text, std::pmr::memory_resource* alloc) {
    Rope_Node* piece = _build(text, alloc);
    if (!root) return piece;
    offset = std::clamp<i64>(offset, 0, root->length);
    Split s = _split(root, offset, alloc);
    return _concat(_concat(s.left, piece, alloc), s.right, alloc);
}

Rope_Node* rope_delete(Rope_Node* root, i64 start, i64 count, std::pmr::memory_resource* alloc) {
    if (!root) return nullptr;
    start = std::clamp<i64>(start, 0, root->length);
    count = std::clamp<i64>(count, 0, root->length - start);
    Split outer = _split(root, start, alloc);
    Split inner = _split(outer.right, count, alloc);
    _destroy(inner.left, alloc);
    Rope_Node* joined = _concat(outer.left, inner.right, alloc);
    return joined ? joined : rope_create(alloc);
}

i64 rope_copy(const Rope_Node* root, i64 offset, i64 count, std::span<char> destination) {
    if (!root || count <= 0 || destination.empty()) return 0;
    count = std::min<i64>(count, i64(destination.size()));
    return _copy(root, std::max<i64>(offset, 0), count, destination.data());
}

i64 rope_line_start(const Rope_Node* root, i64 line) { return _line_spot(root, line).offset; }

i64 rope_line_of(const Rope_Node* root, i64 offset) {
    if (!root || offset < 1) return 0;
    offset = std::min(offset, root->length);
    i64 line = 0;
    const Rope_Node* node = root;
    while (node && offset > 0) {
        if (!node->is_internal) return line + _count_newlines(node->text.data, std::min(offset, node->length));
        const Rope_Node* l = node->left;
        __builtin_prefetch(node->right);
        if (l && l->length >= offset) {
            node = l;
        } else {
            if (l) {
                line += l->newlines;
                offset -= l->length;
            }
            node = node->right;
        }
    }
    return line;
}

std::string_view rope_get_line(const Rope_Node* root, i64 line, std::pmr::memory_resource* alloc) {
    if (!root) return {};
    line = std::max<i64>(line, 0);
    Line_Spot spot = _line_spot(root, line);
    i64 start = spot.offset;
    // Most lines end inside the leaf they start in: then one descent does.
    const char* in_leaf = nullptr;
    i64 end = 0;
    if (spot.leaf) {
        const char* p = spot.leaf->text.data + spot.in_leaf;
        if (auto* nl = static_cast<const char*>(std::memchr(p, '\n', usize(spot.leaf->length - spot.in_leaf)))) {
            in_leaf = p;
            end = start + (nl - p);
        }
    }
    if (!in_leaf) end = line < root->newlines ? rope_line_start(root, line + 1) - 1 : root->length;
    if (end <= start) return {};
    auto* bytes = static_cast<char*>(_try_allocate(alloc, usize(end - start), 1));
    if (!bytes) {
        if (!g_short_line_logged.exchange(true))
            logf(Log_Level::Error, "buffer/rope",
                 "line fetch came up short: the caller's allocator is exhausted, so content is being dropped");
        return {};
    }
    if (in_leaf) {
        std::memcpy(bytes, in_leaf, usize(end - start));
        return {bytes, usize(end - start)};
    }
    i64 n = rope_copy(root, start, end - start, {bytes, usize(end - start)});
    return {bytes, usize(n)};
}

void rope_destroy(Rope_Node* root, std::pmr::memory_resource* alloc) { _destroy(root, alloc); }

}  // namespace brenvik
