// The interner's open-addressing table and line splitting. Each slot packs
// the high half of a text's hash with its id + 1, so a probe rejects almost
// every other text without touching its bytes, and growing needs no rehash.
#include "editor/core/textdiff/td_intern.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace brenvik {
namespace {

// Word-at-a-time hash; good enough spread for a table kept at most half full.
u64 _hash(const char* p, usize n) {
    constexpr u64 kMul = 0xBF58476D1CE4E5B9ull;
    u64 h = 0x9E3779B97F4A7C15ull ^ (n * 0xFF51AFD7ED558CCDull);
    while (n >= 8) {
        u64 w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * kMul;
        h ^= h >> 31;
        p += 8;
        n -= 8;
    }
    if (n > 0) {
        u64 w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ w) * kMul;
        h ^= h >> 31;
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
}

u64 _tag(std::string_view text) { return _hash(text.data(), text.size()) >> 32; }

usize _table_size(usize count) {
    usize size = 16;
    while (size < count * 2) size *= 2;
    return size;
}

// Slots are placed by the tag (the hash's high half), so doubling the table
// re-places every slot from the slot alone.
void _grow(Interner* in, usize size) {
    std::pmr::vector<u64> bigger(size, 0, in->slots.get_allocator());
    const u64 mask = size - 1;
    for (u64 slot : in->slots) {
        if (slot == 0) continue;
        u64 i = (slot >> 32) & mask;
        while (bigger[i] != 0) i = (i + 1) & mask;
        bigger[i] = slot;
    }
    in->slots = std::move(bigger);
}

// Keeps the table at most half full with `more` new texts added.
void _make_room(Interner* in, usize more) {
    usize want = _table_size(static_cast<usize>(in->next_id) + more);
    if (want > in->slots.size()) _grow(in, want);
}

u32 _intern_tagged(Interner* in, std::string_view text, u64 tag) {
    const u64 mask = in->slots.size() - 1;
    for (u64 i = tag & mask;; i = (i + 1) & mask) {
        u64 slot = in->slots[i];
        if (slot == 0) {
            u32 id = in->next_id++;
            in->slots[i] = (tag << 32) | (static_cast<u64>(id) + 1);
            in->texts.push_back(text);
            return id;
        }
        if ((slot >> 32) != tag) continue;
        u32 id = static_cast<u32>(slot) - 1;
        std::string_view have = in->texts[id];
        if (have.size() == text.size() && (text.empty() || std::memcmp(have.data(), text.data(), text.size()) == 0))
            return id;
    }
}

}  // namespace

Interner interner_init(i64 reserve, std::pmr::memory_resource* mem) {
    const usize count = static_cast<usize>(std::max<i64>(reserve, 0));
    Interner in{std::pmr::vector<u64>(_table_size(count), 0, mem), std::pmr::vector<std::string_view>(mem)};
    in.texts.reserve(count);
    return in;
}

void interner_destroy(Interner* in) {
    in->slots = std::pmr::vector<u64>(in->slots.get_allocator());
    in->texts = std::pmr::vector<std::string_view>(in->texts.get_allocator());
    in->next_id = 0;
}

u32 intern(Interner* in, std::string_view text) {
    _make_room(in, 1);
    return _intern_tagged(in, text, _tag(text));
}

// Whole files go through here: the table is sized once for the worst case,
// and the slot of a line a few lines ahead is fetched while this one is
// looked up, which hides most of the cache misses of a large table.
std::pmr::vector<u32> intern_lines(Interner* in, std::span<const std::string_view> lines,
                                   std::pmr::memory_resource* mem) {
    constexpr usize kAhead = 8;
    std::pmr::vector<u32> ids(mem);
    ids.reserve(lines.size());
    _make_room(in, lines.size());
    const u64 mask = in->slots.size() - 1;
    u64 tags[kAhead];
    for (usize k = 0; k < lines.size() + kAhead; ++k) {
        u64& tag = tags[k % kAhead];  // line k - kAhead's tag, then line k's
        if (k >= kAhead) ids.push_back(_intern_tagged(in, lines[k - kAhead], tag));
        if (k < lines.size()) {
            tag = _tag(lines[k]);
            __builtin_prefetch(&in->slots[tag & mask]);
        }
    }
    return ids;
}

std::string_view interner_text(const Interner& in, u32 id) {
    assert(id < in.next_id);
    return in.texts[id];
}

std::pmr::vector<std::string_view> split_lines(std::string_view text, std::pmr::memory_resource* mem) {
    std::pmr::vector<std::string_view> lines(mem);
    if (text.empty()) return lines;
    usize count = static_cast<usize>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (text.back() == '\n') --count;
    lines.reserve(count);
    const char* base = text.data();
    usize start = 0;
    while (start < text.size()) {
        const void* hit = std::memchr(base + start, '\n', text.size() - start);
        usize end = hit ? static_cast<usize>(static_cast<const char*>(hit) - base) : text.size();
        usize stop = end;
        if (stop > start && base[stop - 1] == '\r') --stop;
        lines.emplace_back(base + start, stop - start);
        start = end + 1;
    }
    assert(lines.size() == count);
    return lines;
}

}  // namespace brenvik
