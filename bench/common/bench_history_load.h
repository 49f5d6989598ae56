// Benchmarks of what the history feeds (the history view, commit search)
// load their rows through the real history load, from a stand-in git that
// prints generated log records: no repository of a million commits needed.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "app/repo/history.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "bench_posted.h"
#include "bench_util.h"

namespace brenvik::bench {

// Loads `records` (log records as the history load asks git for them) into
// `tab`'s history, using `dir` for the stand-in git; every other command,
// the message search included, fails. Exits when fewer than `rows` arrive.
inline void load_history_records(App& app, Tab& tab, const std::string& dir, const std::string& records, i64 rows) {
    const std::string file = dir + "/records";
    write_all(file, records);
    const std::string git = dir + "/git";
    write_all(git, "#!/bin/sh\ncase \" $* \" in *\" --grep=\"*) exit 1 ;; *\" log \"*) exec cat '" + file +
                       "' ;; esac\nexit 1\n");
    chmod(git.c_str(), 0755);
    static i64 next_id = 1;
    tab.id = next_id++;  // a late completion never finds another bench's tab
    tab.generation = tab.id;
    tab.opened = true;
    tab.repo.root = dir;
    tab.repo.git = git;
    tab.snapshot = new Status_Snapshot;
    tab.snapshot->ok = true;
    tab.snapshot->signature = 1;
    app.tabs = {&tab};
    app.tab = &tab;
    auto t0 = Clock::now();
    history_load(app);
    posted_pump_until([&] { return tab.history && tab.history->done && !tab.history_loading; });
    std::remove(file.c_str());
    if (tab.history->count != rows) {
        std::fprintf(stderr, "loaded %lld of %lld rows: %s\n", static_cast<long long>(tab.history->count),
                     static_cast<long long>(rows), tab.history->error.c_str());
        std::exit(1);
    }
    std::printf("rows %8lld loaded in %.1f s\n", static_cast<long long>(rows), seconds_since(t0));
}

}  // namespace brenvik::bench
