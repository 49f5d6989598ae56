// A hash for maps keyed by std::string that lets them be asked with a
// string_view, so per-frame lookups make no key copies (pair it with
// std::equal_to<>).
#pragma once

#include <functional>
#include <string_view>

#include "core/types.h"

namespace brenvik {

struct Text_Hash {
    using is_transparent = void;
    usize operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

}  // namespace brenvik
