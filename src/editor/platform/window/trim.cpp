// Memory that work freed (a history loaded, a tab closed, a large diff
// shown) mostly stays in the allocator's free lists, the UI thread's heap's
// and each worker's arena's, where the system cannot take it back, so the
// program would sit at the size its busiest moment needed. Once it has
// rested a while (no input, no posted work) after work, those pages go back
// to the system. Reusing them later costs a page fault each, far less than
// memory the user never gets back. A frame of its own (a caret's blink, the
// later frames of an animation) is no work: it frees next to nothing, and
// counting it would hand memory back after every blink. Handing back a
// hundred megabytes takes the kernel a good part of a second, so a helper
// does it; it holds each allocator arena while it trims it, and the UI
// thread, which rests meanwhile, mostly uses another one than the workers
// that loaded the data. Benchmark builds can leave the allocator as glibc
// sets it up, to compare.
#include "editor/platform/window/trim.h"

#include <malloc.h>

#include <chrono>
#include <cstdlib>

#include "editor/core/elog/log.h"

namespace brenvik::window {
namespace {

constexpr i64 kTrimRestMs = 1000;

bool _allocator_defaults() {
#ifdef BRENVIK_BENCH_SWITCHES
    static const bool on = std::getenv("BRENVIK_BENCH_ALLOCATOR_DEFAULTS") != nullptr;
    return on;
#else
    return false;
#endif
}

// The helper allocates nothing (an allocation would give it an arena of its
// own); the UI thread logs what it took.
void _trim_main(Trimmer& t) {
    std::unique_lock<std::mutex> guard(t.lock);
    for (;;) {
        t.wake.wait(guard, [&t] { return t.asked || t.stop; });
        if (t.stop) return;
        t.asked = false;
        t.busy = true;
        guard.unlock();
        const auto start = std::chrono::steady_clock::now();
        malloc_trim(0);
        const f64 ms = std::chrono::duration<f64, std::milli>(std::chrono::steady_clock::now() - start).count();
        guard.lock();
        t.busy = false;
        t.ms = ms;
        ++t.done;
    }
}

// Logs a hand-back finished since the last look; true when one is under way
// or asked for.
bool _trim_look(Trimmer& t) {
    f64 ms = 0;
    bool finished = false, running = false;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        finished = t.done > t.logged;
        t.logged = t.done;
        ms = t.ms;
        running = t.busy || t.asked;
    }
    if (finished) logf(Log_Level::Debug, "window", "freed memory handed back in %.2f ms", ms);
    return running;
}

}  // namespace

void trim_after_work(Trimmer& t, i64 now_ms) { t.due_ms = now_ms + kTrimRestMs; }

void trim_stop(Trimmer& t) {
    if (!t.thread.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        t.stop = true;
    }
    t.wake.notify_one();
    t.thread.join();
    _trim_look(t);
    t.stop = false;
}

void trim_when_rested(Trimmer& t, i64 now_ms, bool paint_pending, void (*rested)(void*), void* user) {
    if (t.due_ms == 0 || now_ms < t.due_ms || paint_pending) return;
    t.due_ms = 0;
    if (rested) rested(user);
    if (_allocator_defaults()) return;
    if (_trim_look(t)) return;  // still at it: what was freed since waits for the next rest
    {
        std::lock_guard<std::mutex> guard(t.lock);
        t.asked = true;
    }
    if (!t.thread.joinable()) t.thread = std::thread(_trim_main, std::ref(t));
    t.wake.notify_one();
}

}  // namespace brenvik::window
