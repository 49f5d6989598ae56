// Random id sequences for the diff suites: a random array, and a copy of one
// with random stretches replaced, dropped and added.
#pragma once

#include <random>
#include <vector>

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

}  // namespace brenvik::td_test
