// What the watch policy asks of the polling fallback's looks.
#pragma once

#include "app/repo/watch.h"
#include "core/types.h"

namespace brenvik {

// The system clock as file times are stamped with it, in nanoseconds.
i64 watch_file_clock_ns();

// One look over `look`; true when a stamp differed. `cost`, when given, gets
// the CPU seconds of the look as it is when nothing changed, which spaces
// the looks.
bool watch_look_once(Watch_Look& look, f64* cost = nullptr);

}  // namespace brenvik
