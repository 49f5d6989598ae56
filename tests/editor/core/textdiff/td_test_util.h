// Random id sequences for the diff suites: a random array, a copy of one
// with random stretches replaced, dropped and added, and a generated table
// in which no line occurs only once.
#pragma once

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/types.h"

namespace brenvik::td_test {

inline std::vector<u32> random_ids(std::mt19937& rng, usize n, u32 alphabet) {
    std::vector<u32> v(n);
    for (u32& x : v) x = rng() % alphabet;
    return v;
}

inline std::vector<u32> mutate(std::mt19937& rng, const std::vector<u32>& a, u32 alphabet, int edits) {
    std::vector<u32> b = a;
    for (int e = 0; e < edits; ++e) {
        usize at = rng() % (b.size() + 1);
        usize len = rng() % 4;
        switch (rng() % 3) {
        case 0: b.erase(b.begin() + at, b.begin() + std::min(b.size(), at + len)); break;
        case 1:
            for (usize k = 0; k < len; ++k) b.insert(b.begin() + at, rng() % alphabet);
            break;
        default:
            for (usize k = at; k < std::min(b.size(), at + len); ++k) b[k] = rng() % alphabet;
        }
    }
    return b;
}

// The `k`th of a run of triples over a tiny alphabet (two or three ids, 0
// standing for a blank line; at most 12 ids a side), where repeated lines
// cut changes at different copies: in turn all three random, ours a few
// edits from base and theirs one from ours (or the other way round), and
// both a few edits from one shared edit of base.
struct Id_Triple {
    std::vector<u32> base, ours, theirs;
};

inline Id_Triple tiny_triple(std::mt19937& rng, int k) {
    auto capped = [](std::vector<u32> v) {
        if (v.size() > 12) v.resize(12);
        return v;
    };
    const u32 alphabet = 2 + k % 2;
    Id_Triple t;
    t.base = random_ids(rng, rng() % 13, alphabet);
    switch (k % 3) {
    case 0:
        t.ours = random_ids(rng, rng() % 13, alphabet);
        t.theirs = random_ids(rng, rng() % 13, alphabet);
        break;
    case 1:
        t.ours = capped(mutate(rng, t.base, alphabet, 1 + rng() % 3));
        t.theirs = capped(mutate(rng, t.ours, alphabet, 1));
        if (rng() % 2) std::swap(t.ours, t.theirs);
        break;
    default: {
        const std::vector<u32> shared = mutate(rng, t.base, alphabet, 1);
        t.ours = capped(mutate(rng, shared, alphabet, 1 + rng() % 2));
        t.theirs = capped(mutate(rng, shared, alphabet, 1 + rng() % 2));
    }
    }
    return t;
}

// A table of `rows` distinct rows repeated over `lines` lines (A, row k on
// line k % rows), and B: A with `replaced` lines, picked at random, each
// changed to another row. Rows are ids 0 .. rows - 1.
struct Table_Pair {
    std::vector<u32> a, b;
};

inline Table_Pair table_pair(u64 seed, usize lines, u32 rows, usize replaced) {
    std::mt19937_64 rng(seed);
    Table_Pair t;
    for (usize k = 0; k < lines; ++k) t.a.push_back(static_cast<u32>(k % rows));
    t.b = t.a;
    std::vector<usize> order(lines);
    for (usize k = 0; k < lines; ++k) order[k] = k;
    std::shuffle(order.begin(), order.end(), rng);
    for (usize k = 0; k < replaced; ++k) {
        u32 row = t.a[order[k]], other = static_cast<u32>(rng() % (rows - 1));
        t.b[order[k]] = other >= row ? other + 1 : other;
    }
    return t;
}

// The text of table rows, one line each.
inline std::string table_text(const std::vector<u32>& rows) {
    std::string out;
    for (u32 row : rows) out += format("| %d | item_%d | %d |\n", row, row * 37 % 101, row * row % 97);
    return out;
}

}  // namespace brenvik::td_test
