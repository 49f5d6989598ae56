// Hooks of the POSIX runner for its own tests; nothing else includes this.
#pragma once

namespace brenvik {

// Watch exits with a waiting thread instead of a pidfd, as on kernels that
// have none, so the fallback path stays tested.
void process_debug_force_exit_thread(bool on);

}  // namespace brenvik
