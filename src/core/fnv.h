// 64-bit FNV-1a: the one fingerprint of the system (widget ids, change
// signatures, staged-state and message fingerprints). Seedable so a hash can
// be continued over several pieces or started from an id-stack top.
#pragma once

#include <string_view>

#include "core/types.h"

namespace brenvik {

inline constexpr u64 kFnvOffset = 0xCBF29CE484222325ull;
inline constexpr u64 kFnvPrime = 0x100000001B3ull;

constexpr u64 fnv1a64(std::string_view bytes, u64 seed = kFnvOffset) {
    u64 h = seed;
    for (char c : bytes) {
        h ^= static_cast<u8>(c);
        h *= kFnvPrime;
    }
    return h;
}

inline u64 fnv1a64_bytes(const void* data, usize size, u64 seed = kFnvOffset) {
    const u8* p = static_cast<const u8*>(data);
    u64 h = seed;
    for (usize i = 0; i < size; ++i) {
        h ^= p[i];
        h *= kFnvPrime;
    }
    return h;
}

// Hashes an integer's bytes least significant first, independent of host order.
inline u64 fnv1a64_u64(u64 value, u64 seed = kFnvOffset) {
    u64 h = seed;
    for (int i = 0; i < 8; ++i) {
        h ^= static_cast<u8>(value >> (8 * i));
        h *= kFnvPrime;
    }
    return h;
}

}  // namespace brenvik
