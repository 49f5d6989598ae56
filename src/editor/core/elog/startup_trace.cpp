// Start-up's phase notes: a fixed array filled through an atomic index, so
// that noting never waits or allocates; the one reader runs after the
// writers' notes it lists (the start helper is joined before the first
// picture).
#include "editor/core/elog/startup_trace.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "editor/core/elog/log.h"

namespace brenvik::startup_trace {
namespace {

constexpr int kMaxNotes = 48;

struct Note {
    const char* phase = nullptr;
    pid_t thread = 0;
    f64 cpu_ms = 0;   // the thread's clock
    f64 mono_ms = 0;  // CLOCK_MONOTONIC
    i64 faults = 0;   // the thread's page faults
    std::atomic<bool> written{false};
};

Note g_notes[kMaxNotes];
std::atomic<int> g_count{0};
std::atomic<bool> g_logged{false};

f64 _ms(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return f64(ts.tv_sec) * 1e3 + f64(ts.tv_nsec) / 1e6;
}

}  // namespace

void note(const char* phase) {
    if (g_logged.load(std::memory_order_relaxed)) return;
    const int i = g_count.fetch_add(1, std::memory_order_relaxed);
    if (i >= kMaxNotes) return;
    Note& n = g_notes[i];
    n.phase = phase;
    n.thread = gettid();
    n.cpu_ms = _ms(CLOCK_THREAD_CPUTIME_ID);
    n.mono_ms = _ms(CLOCK_MONOTONIC);
    rusage use{};
    getrusage(RUSAGE_THREAD, &use);
    n.faults = i64(use.ru_minflt + use.ru_majflt);
    n.written.store(true, std::memory_order_release);
}

void log_notes() {
    if (g_logged.exchange(true)) return;
    const int count = std::min(g_count.load(), kMaxNotes);
    const pid_t main_thread = getpid();
    std::string line = "start-up phases (thread phase CPU-ms monotonic-ms faults):";
    for (int i = 0; i < count; ++i) {
        const Note& n = g_notes[i];
        if (!n.written.load(std::memory_order_acquire)) continue;
        const Note* before = nullptr;  // the thread's previous note
        for (int j = i - 1; j >= 0 && !before; --j)
            if (g_notes[j].written.load(std::memory_order_acquire) && g_notes[j].thread == n.thread) before = &g_notes[j];
        line += format(" %s %s %.2f %.3f %d;", n.thread == main_thread ? "ui" : "helper", n.phase,
                       n.cpu_ms - (before ? before->cpu_ms : 0), n.mono_ms, n.faults - (before ? before->faults : 0));
    }
    line.pop_back();
    log_write(Log_Level::Debug, "app", line);
}

}  // namespace brenvik::startup_trace
