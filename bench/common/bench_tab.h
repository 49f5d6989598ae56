// Benchmarks that drive the application's views without a window: a tab on
// a repository, showing its local changes, made the current one.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/repo/history.h"
#include "app/repo/refresh.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "app/views/changes.h"
#include "bench_posted.h"
#include "git/cmd.h"

namespace brenvik::bench {

// Every tab has its status and its whole history, and no refresh runs.
inline bool tabs_all_loaded(const App& app) {
    for (const Tab* tab : app.tabs)
        if (!tab->snapshot || tab->refresh_in_flight || !tab->history || !tab->history->done) return false;
    return !app.tabs.empty();
}

// Each tab's last look of the watch policy's polling, when an idle stretch
// begins; then, at its end, how many tabs were looked at since and whether
// the current one was.
inline std::vector<f64> tabs_last_polls(const App& app) {
    std::vector<f64> polls;
    for (const Tab* tab : app.tabs) polls.push_back(tab->last_watch_poll);
    return polls;
}
struct Tabs_Polled {
    int count = 0;
    bool current = false;
};
inline Tabs_Polled tabs_polled_since(const App& app, const std::vector<f64>& before) {
    Tabs_Polled out;
    for (usize i = 0; i < app.tabs.size() && i < before.size(); ++i) {
        if (app.tabs[i]->last_watch_poll == before[i]) continue;
        ++out.count;
        out.current = out.current || i == usize(app.active);
    }
    return out;
}

// Whether the current tab's status shows the ref `name` at `want`.
inline bool current_shows_ref(const App& app, std::string_view name, const Object_Id& want) {
    const Tab* tab = app.active >= 0 && usize(app.active) < app.tabs.size() ? app.tabs[usize(app.active)] : nullptr;
    if (!tab || !tab->snapshot) return false;
    for (const Ref_Entry& r : tab->snapshot->refs)
        if (r.name == name) return r.id == want;
    return false;
}

// Opens `dir` in `tab` (ends the benchmark when it cannot) and makes it
// `app`'s only and current tab, on the local changes; nothing is loaded yet.
inline void open_changes(App& app, Tab& tab, const std::string& dir) {
    app_ptr = &app;
    std::pmr::monotonic_buffer_resource mem(4096);
    Open_Result r = open(dir, &mem);
    if (!r.ok) {
        std::fprintf(stderr, "cannot open %s\n", dir.c_str());
        std::exit(1);
    }
    tab.id = 1;
    tab.generation = 1;
    tab.repo = r.repo;
    tab.opened = true;
    tab.view = View_Mode::Local_Changes;
    changes_init(tab.changes);
    app.tabs = {&tab};
    app.tab = &tab;
}

// Ends what open_changes began once the benchmark is done with the tab:
// its snapshot is retired and freed after the posted work has run.
inline void close_changes(App& app, Tab& tab) {
    changes_destroy(tab.changes);
    if (tab.snapshot) app.retired.push_back(tab.snapshot);
    tab.snapshot = nullptr;
    app.tabs.clear();
    app.tab = nullptr;
    posted_pump_until([] { return false; }, std::chrono::milliseconds(50));
    retired_snapshots_free(app);
    app_ptr = nullptr;
}

}  // namespace brenvik::bench
