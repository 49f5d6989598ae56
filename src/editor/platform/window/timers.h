// The one-shot timer table behind `after`: id → deadline and procedure, kept
// and fired on the UI thread by the event loop. Time is passed in, in
// milliseconds of a monotonic clock, so the loop and the tests share it.
#pragma once

#include <unordered_map>

#include "core/types.h"

namespace brenvik::window {

struct Timer {
    i64 deadline_ms = 0;
    void (*proc)(void* data) = nullptr;
    void* data = nullptr;
};

struct Timer_Table {
    i64 last_id = 1000;  // incremented before each use: the first id is 1001
    std::unordered_map<i64, Timer> timers;
};

// Stores the timer and returns its id.
i64 timers_add(Timer_Table& table, i64 now_ms, u32 ms, void (*proc)(void*), void* data);
// Milliseconds until the earliest deadline (0 when one is due), -1 with none.
i64 timers_wait_ms(const Timer_Table& table, i64 now_ms);
// Fires every timer whose deadline is at or before now, earliest first. Each
// entry is removed before its procedure runs; timers armed by a procedure
// wait for the next call even when already due. Returns how many fired.
usize timers_run_due(Timer_Table& table, i64 now_ms);

}  // namespace brenvik::window
