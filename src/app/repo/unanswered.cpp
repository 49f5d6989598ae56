// Which of a tab's reads git has kept waiting, and ending them. The reads
// are the tab's running read jobs and its history loads that have no row
// yet; a long history that streams rows is never one of them.
#include "app/repo/unanswered.h"

#include <algorithm>

#include "app/repo/history.h"
#include "app/repo/jobs.h"
#include "app/tab.h"
#include "editor/core/elog/log.h"

namespace brenvik {
namespace {

// A read of a repository on a local disk answers well within this; one
// that has not has probably met something that will never answer.
constexpr i64 kUnansweredMs = 10000;
i64 g_unanswered_ms = kUnansweredMs;

}  // namespace

Unanswered tab_unanswered(const Tab& tab) {
    Unanswered u;
    u.waited_ms = std::max({jobs_read_running_ms(tab.id), history_silent_ms(tab.history),
                            history_silent_ms(tab.history_loading)});
    if (u.waited_ms <= 0) return u;
    u.shown = u.waited_ms >= g_unanswered_ms;
    if (!u.shown) u.show_in_ms = g_unanswered_ms - u.waited_ms;
    return u;
}

void tab_stop_unanswered(Tab& tab) {
    logf(Log_Level::Info, "app", "tab %d: git that did not answer stopped", tab.id);
    jobs_stop_reads(tab.id);
    // A reload that shows nothing yet goes; the rows shown stay.
    if (history_silent_ms(tab.history_loading) > 0) {
        history_cancel(tab.history_loading);
        tab.history_loading = nullptr;
    }
    if (history_silent_ms(tab.history) > 0) history_stop(tab.history);
}

void unanswered_set_ms(i64 ms) { g_unanswered_ms = ms < 0 ? kUnansweredMs : ms; }

}  // namespace brenvik
