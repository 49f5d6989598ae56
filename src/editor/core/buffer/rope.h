// The rope: an editable byte text held as a height-balanced tree of two-child
// nodes whose leaves carry at most 512 bytes; every node counts the bytes and
// the "\n" bytes below it, so offset and line queries descend in log time.
//
// Usage: keep only the root pointer and replace it with the result of every
// edit; the old root is consumed (its nodes are freed or reused). Every
// operation takes the allocator to build with, which in the system is always
// the owner's Rope_Pool. The rope knows nothing of UTF-8: offsets are byte
// offsets and a leaf boundary may fall inside a character.
//
// Invariants: an internal node's length and newlines are its children's sums
// and its height is the taller child's plus one; a leaf's counts match its
// bytes; no leaf holds more than 512 bytes or claims bytes it does not have;
// the two children of a node differ in height by at most 1; no subtree is
// shared between ropes. Running out of memory for a node or a leaf buffer is
// fatal: it is logged and the program stops, so no edit leaves a rope half
// built.
#pragma once

#include <memory_resource>
#include <span>
#include <string_view>

#include "core/types.h"

namespace brenvik {

inline constexpr i64 kRopeLeafMax = 512;

// A leaf's bytes; the buffer remembers the allocator it came from.
struct Rope_Bytes {
    char* data;
    i64 length;
    i64 capacity;  // at least 512
    std::pmr::memory_resource* allocator;
};

struct Rope_Node {
    u8 is_internal = 0;  // 0 leaf, 1 internal node
    u8 height = 0;       // leaf 1 (0 for the empty leaf of rope_create); internal: taller child + 1
    i64 length = 0;      // bytes in the subtree
    i64 newlines = 0;    // "\n" bytes in the subtree
    union {
        Rope_Bytes text;  // leaf
        struct {
            Rope_Node* left;  // internal node, children in text order
            Rope_Node* right;
        };
    };
};
static_assert(sizeof(Rope_Node) <= 64, "a rope node is one 64-byte pool block");

// Length of the text (0 for a null root).
inline i64 rope_length(const Rope_Node* root) { return root ? root->length : 0; }
// Number of lines: "\n" bytes plus one (1 for a null root).
inline i64 rope_line_count(const Rope_Node* root) { return root ? root->newlines + 1 : 1; }

// A new empty leaf (height 0, a 512-byte buffer).
Rope_Node* rope_create(std::pmr::memory_resource* alloc);

// Inserts `text` at `offset` (clamped to [0, length]); a null root yields the
// text alone. Returns the new root; `root` is consumed.
Rope_Node* rope_insert(Rope_Node* root, i64 offset, std::string_view text, std::pmr::memory_resource* alloc);

// Removes `count` bytes from `start` (a range past the end stops at the end).
// Deleting everything leaves an empty leaf, not null; a null root stays null.
// Returns the new root; `root` is consumed.
Rope_Node* rope_delete(Rope_Node* root, i64 start, i64 count, std::pmr::memory_resource* alloc);

// Copies up to `count` bytes from `offset` into `destination` (capped at its
// size); returns the number of bytes copied.
i64 rope_copy(const Rope_Node* root, i64 offset, i64 count, std::span<char> destination);

// Offset of the first byte of `line` (0 for line 0 or below; the text length
// for a line past the last).
i64 rope_line_start(const Rope_Node* root, i64 line);

// Index of the line holding `offset`: the number of "\n" bytes before it
// (the offset is capped at the length).
i64 rope_line_of(const Rope_Node* root, i64 offset);

// The bytes of `line` without its "\n" (a "\r" before it is kept), copied
// into `alloc` (the caller's temporary memory, never the pool). When `alloc`
// cannot give the bytes the result is empty and that is logged once.
std::string_view rope_get_line(const Rope_Node* root, i64 line, std::pmr::memory_resource* alloc);

// Frees a whole rope: leaf buffers go back to their own allocator, nodes to
// `alloc`. Owners that drop the arena behind their pool need not call it.
void rope_destroy(Rope_Node* root, std::pmr::memory_resource* alloc);

}  // namespace brenvik
