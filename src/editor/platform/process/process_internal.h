// Hooks of the POSIX runner for its own tests; nothing else includes this.
#pragma once

#include "core/types.h"

namespace brenvik {

// Watch exits with a waiting thread instead of a pidfd, as on kernels that
// have none, so the fallback path stays tested.
void process_debug_force_exit_thread(bool on);

// While a run is being ended, its tree is looked at again when its child
// exits, when one of what it owns ends, and at least every `ms` (0: the
// runner's own interval). A long interval lets a test know that no look
// falls between two steps of what it starts.
void process_debug_tree_look(i64 ms);

}  // namespace brenvik
