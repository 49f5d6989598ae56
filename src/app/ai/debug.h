// Hooks of the AI assistance for its own tests; nothing else includes this.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace brenvik {

// The PATH value the tool search reads instead of the environment's
// (nullopt: the environment again).
void ai_debug_set_search_path(std::optional<std::string> path_value);

// The watchdog's waits: before the first kill and before the second
// (defaults 120 s and 2 s).
void ai_debug_set_watchdog(std::chrono::milliseconds first, std::chrono::milliseconds second);

// Runs still on the running list (started command-line runs not yet completed).
int ai_debug_running_count();

}  // namespace brenvik
