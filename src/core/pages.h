// Memory straight from the system's pages, for a large list whose size is
// only guessed before it fills: room asked for costs nothing until written,
// and a list let go (or outgrown) goes back to the system at once, where the
// heap could keep it resident or an arena keep it taken.
#pragma once

#include <memory_resource>

namespace brenvik {

// Shared and stateless; an allocation it cannot make throws std::bad_alloc.
std::pmr::memory_resource* page_resource();

}  // namespace brenvik
