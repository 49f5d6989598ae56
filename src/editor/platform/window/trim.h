// Freed memory handed back to the system once the program has rested after
// work (see trim.cpp), by a helper of its own. UI thread only.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/types.h"

namespace brenvik::window {

// The helper lives from the first rest until trim_stop.
struct Trimmer {
    i64 due_ms = 0;  // the rest ends then (a monotonic clock); 0: nothing to give back
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    bool asked = false;  // a hand-back is wanted
    bool busy = false;   // one is under way
    bool stop = false;
    u64 done = 0, logged = 0;  // hand-backs finished, and those of them logged
    f64 ms = 0;                // what the last one took
};

// Work happened (input, posted results): the rest starts again.
void trim_after_work(Trimmer& t, i64 now_ms);
// Hands memory back when the rest is over and no paint waits, after
// `rested` (may be null) has let go of what it kept for the next frames.
void trim_when_rested(Trimmer& t, i64 now_ms, bool paint_pending, void (*rested)(void*) = nullptr,
                      void* user = nullptr);
// Ends the helper (waiting for a hand-back under way).
void trim_stop(Trimmer& t);

}  // namespace brenvik::window
