// What the resolver suites share: repositories stopped in a real merge with
// the files given on each side, and a UI-thread stand-in that runs the
// refresh, load and write completions until the tab is idle.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/repo/jobs.h"
#include "app/repo/refresh.h"
#include "app/repo/snapshot.h"
#include "app/resolve/merge_view.h"
#include "app/resolve/progress.h"
#include "app/toast.h"
#include "harness.h"
#include "testkit.h"

namespace brenvik {

// One file on the three sides of a merge: nullopt is "absent"; a text that
// starts with "->" makes a symbolic link to the rest.
struct Sides {
    std::string path;
    std::optional<std::string> base, ours, theirs;
};

inline void put_side(const testkit::Git_Repo& repo, const std::string& path, const std::optional<std::string>& text) {
    testkit::sh("rm -f " + testkit::shq(path), repo.path());
    if (!text) return;
    if (text->rfind("->", 0) == 0)
        testkit::sh_ok("ln -s " + testkit::shq(text->substr(2)) + " " + testkit::shq(path), repo.path());
    else
        repo.write(path, *text);
}

// Commits the bases, then theirs on "other" and ours on "main", and merges
// "other", which must stop on conflicts.
inline void make_conflict(const testkit::Git_Repo& repo, const std::vector<Sides>& files) {
    repo.write("README", "fixture\n");
    for (const Sides& f : files) put_side(repo, f.path, f.base);
    repo.git("add -A");
    repo.git("commit -q -m base");
    repo.git("switch -q -c other");
    for (const Sides& f : files) put_side(repo, f.path, f.theirs);
    repo.git("add -A");
    repo.git("commit -q -m theirs");
    repo.git("switch -q main");
    for (const Sides& f : files) put_side(repo, f.path, f.ours);
    repo.git("add -A");
    repo.git("commit -q -m ours");
    EXPECT_NE(repo.git_try("merge other").code, 0) << "the merge should stop on conflicts";
}

class Resolve_Test : public harness::Ui_Thread {
protected:
    void TearDown() override {
        for (auto& t : tabs) {
            app.tab = t.get();
            merge_close(app);
        }
        harness::Ui_Thread::TearDown();
    }

    // Runs completions until no write, refresh or load is outstanding.
    void settle(Tab* tab) {
        app.tab = tab;
        ASSERT_TRUE(harness::pump_until([&] {
            return pending_writes() == 0 && !tab->refresh_in_flight && (!tab->merge || !tab->merge->loading);
        }));
    }
    void refresh(Tab* tab) {
        app.tab = tab;
        refresh_request(app);
        settle(tab);
    }
    // Opens `path` in the resolver and waits for its load.
    Merge_View& load(Tab* tab, const std::string& path) {
        app.tab = tab;
        merge_open(app, path);
        settle(tab);
        EXPECT_NE(tab->merge, nullptr);
        return *tab->merge;
    }
    static std::vector<std::string> toast_texts() {
        std::vector<std::string> out;
        for (const Toast_Note& n : toasts_take()) out.push_back(n.text);
        return out;
    }
};

}  // namespace brenvik
