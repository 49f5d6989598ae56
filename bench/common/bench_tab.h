// Benchmarks that drive the application's views without a window: a tab on
// a repository, showing its local changes, made the current one.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory_resource>
#include <string>

#include "app/app.h"
#include "app/tab.h"
#include "app/views/changes.h"
#include "git/cmd.h"

namespace brenvik::bench {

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

}  // namespace brenvik::bench
