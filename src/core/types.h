// Fixed-width number aliases used by every module, so record layouts read the
// same as the data model they implement (i8..u64, f32, f64).
#pragma once

#include <cstddef>
#include <cstdint>

namespace brenvik {

using i8 = std::int8_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using f32 = float;
using f64 = double;
using usize = std::size_t;

}  // namespace brenvik
