// One-shot timers. The table stays small (the frame driver keeps at most one
// redraw timer), so the earliest deadline is found by a plain scan.
#include "editor/platform/window/timers.h"

namespace brenvik::window {

i64 timers_add(Timer_Table& table, i64 now_ms, u32 ms, void (*proc)(void*), void* data) {
    i64 id = ++table.last_id;
    table.timers[id] = Timer{now_ms + static_cast<i64>(ms), proc, data};
    return id;
}

i64 timers_wait_ms(const Timer_Table& table, i64 now_ms) {
    i64 wait = -1;
    for (const auto& [id, t] : table.timers) {
        i64 left = t.deadline_ms > now_ms ? t.deadline_ms - now_ms : 0;
        if (wait < 0 || left < wait) wait = left;
    }
    return wait;
}

usize timers_run_due(Timer_Table& table, i64 now_ms) {
    // Ids armed during this call are above this mark and are left alone, so a
    // procedure that re-arms itself with 0 ms cannot spin the loop here.
    const i64 mark = table.last_id;
    usize fired = 0;
    for (;;) {
        i64 best = 0;
        const Timer* due = nullptr;
        for (const auto& [id, t] : table.timers) {
            if (id > mark || t.deadline_ms > now_ms) continue;
            if (!due || t.deadline_ms < due->deadline_ms || (t.deadline_ms == due->deadline_ms && id < best)) {
                due = &t;
                best = id;
            }
        }
        if (!due) return fired;
        Timer timer = *due;
        table.timers.erase(best);
        ++fired;
        if (timer.proc) timer.proc(timer.data);
    }
}

}  // namespace brenvik::window
