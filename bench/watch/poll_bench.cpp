// Cost of one look of the polling fallback (the tab without a working
// watcher, every 1.5 s on the UI thread): git's state files and every folder
// of refs, in repositories with few and with very many refs, loose and
// packed. Printed against the look the fallback took before (six files,
// refs/heads and refs/remotes as folders, which missed refs in nested
// folders) and against git listing the refs on the same data.
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/app.h"
#include "app/repo/watch.h"
#include "app/tab.h"
#include "bench_util.h"
#include "core/arena.h"
#include "git/cmd.h"

namespace brenvik {
namespace {

using bench::Clock;
using bench::median_ns_per_call;
using bench::ms_since;
using bench::sh;

struct Shape {
    const char* name;
    int folders;           // folders of branches (team<i>/)
    int per_folder;        // branches in each
    int tags;
    bool packed;
};

// The six files the fallback compared before, stat'ed the same way.
double old_poll_ns(const Repo& repo) {
    const std::string files[] = {repo.git_dir + "/index",        repo.git_dir + "/HEAD",
                                 repo.common_dir + "/packed-refs", repo.common_dir + "/refs/heads",
                                 repo.common_dir + "/refs/remotes", repo.git_dir + "/MERGE_HEAD"};
    volatile long sink = 0;
    return median_ns_per_call(9, 2000, [&] {
        for (const std::string& f : files) {
            struct stat st;
            if (::stat(f.c_str(), &st) == 0) sink = sink + long(st.st_mtim.tv_nsec);
        }
    });
}

bool make_repo(const std::string& root, const Shape& s) {
    if (!sh("git init -q -b main " + root + " && cd " + root +
            " && git -c user.name=Bench -c user.email=bench@example.invalid commit -q --allow-empty -m base"))
        return false;
    std::string lines;
    for (int f = 0; f < s.folders; ++f)
        for (int b = 0; b < s.per_folder; ++b)
            lines += "create refs/heads/team" + std::to_string(f) + "/b" + std::to_string(b) + " HEAD\n";
    for (int f = 0; f < s.folders; ++f)
        for (int b = 0; b < s.per_folder; ++b)
            lines += "create refs/remotes/origin/team" + std::to_string(f) + "/b" + std::to_string(b) + " HEAD\n";
    for (int t = 0; t < s.tags; ++t) lines += "create refs/tags/v" + std::to_string(t) + " HEAD\n";
    bench::write_all(root + "/refs.txt", lines);
    if (!sh("cd " + root + " && git update-ref --stdin < refs.txt && rm refs.txt")) return false;
    return !s.packed || sh("cd " + root + " && git pack-refs --all");
}

int run() {
    const Shape shapes[] = {
        {"few refs, loose", 4, 8, 20, false},
        {"20,000 refs, loose", 100, 50, 10000, false},
        {"20,000 refs, packed", 100, 50, 10000, true},
    };
    for (const Shape& s : shapes) {
        char tmpl[] = "/tmp/bench-watch-poll-XXXXXX";
        if (!::mkdtemp(tmpl)) return 1;
        const std::string root = tmpl;
        if (!make_repo(root, s)) {
            std::printf("could not generate the repository\n");
            std::filesystem::remove_all(root);
            return 1;
        }
        App app;
        Tab tab;
        tab.arena = arena_new();
        Open_Result opened = open(root, tab.arena.get());
        if (!opened.ok) return 1;
        tab.repo = opened.repo;
        tab.opened = true;
        app.tab = &tab;
        tab.watch_files = watch_paths(tab.repo);
        (void)watch_poll(app);

        const double now_ns = median_ns_per_call(9, 2000, [&] { (void)watch_poll(app); });
        const double old_ns = old_poll_ns(tab.repo);
        std::vector<double> git_ms;
        for (int i = 0; i < 5; ++i) {
            auto t = Clock::now();
            sh("git -C " + root + " for-each-ref --format='%(refname)' > /dev/null");
            git_ms.push_back(ms_since(t));
        }
        std::printf("%s: one look %.1f us (%zu files and folders known); before %.1f us over 6 (ratio %.2f); "
                    "git for-each-ref %.1f ms (%.0f looks)\n",
                    s.name, now_ns / 1000, tab.watch_files.size(), old_ns / 1000, now_ns / old_ns,
                    bench::median(git_ms), bench::median(git_ms) * 1e6 / now_ns);
        std::filesystem::remove_all(root);
    }
    return 0;
}

}  // namespace
}  // namespace brenvik

int main() { return brenvik::run(); }
