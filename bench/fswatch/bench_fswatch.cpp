// Watcher start-up benchmark: on a generated tree of 5,000 folders and
// 100,000 files, the time `start` takes to watch every folder, against
// `find -type d` over the same tree (a plain walk that lists every folder).
// Prints both medians and the ratio watcher / find.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fswatch/fswatch.h"

extern char** environ;

#include "bench_util.h"

namespace brenvik {
namespace {

using bench::Clock;
using bench::median;
using bench::ms_since;

constexpr int kFolders = 5000;
constexpr int kFilesPerFolder = 20;
constexpr int kRounds = 7;

// Folder k hangs below folder (k - 1) / 10, so the tree is about four deep.
bool make_tree(const std::string& root) {
    std::vector<std::string> paths(kFolders);
    paths[0] = root + "/d0";
    for (int k = 0; k < kFolders; ++k) {
        if (k > 0) paths[k] = paths[(k - 1) / 10] + "/d" + std::to_string(k);
        if (::mkdir(paths[k].c_str(), 0755) != 0) return false;
        for (int f = 0; f < kFilesPerFolder; ++f) {
            std::string file = paths[k] + "/f" + std::to_string(f) + ".txt";
            int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) return false;
            (void)!::write(fd, "x\n", 2);
            ::close(fd);
        }
    }
    return true;
}

f64 time_find(const std::string& root) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"find", root.c_str(), "-type", "d", nullptr};
    auto t = Clock::now();
    pid_t pid;
    int rc = ::posix_spawn(&pid, "/usr/bin/find", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return ms_since(t);
}

void on_change(void*, std::span<const std::string_view>, bool, i64) {}

int run() {
    char tmpl[] = "/tmp/bench-fswatch-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    std::string root = tmpl;
    std::printf("generating %d folders, %d files in %s\n", kFolders, kFolders * kFilesPerFolder, root.c_str());
    if (!make_tree(root)) {
        std::printf("could not generate the tree\n");
        std::filesystem::remove_all(root);
        return 1;
    }
    time_find(root);  // warm the caches for both sides

    std::vector<f64> ours, find;
    std::string_view roots[] = {root};
    for (int i = 0; i < kRounds; ++i) {
        auto t = Clock::now();
        Watcher* w = start(roots, {}, on_change, nullptr);
        ours.push_back(ms_since(t));
        bool ok = w && !watch_failed(w);
        stop(w);
        if (!ok) {
            std::printf("the watcher could not watch the whole tree\n");
            std::filesystem::remove_all(root);
            return 1;
        }
        find.push_back(time_find(root));
    }
    f64 a = median(ours), b = median(find);
    std::printf("watcher start-up    %8.2f ms (median of %d)\n", a, kRounds);
    std::printf("find -type d        %8.2f ms (median of %d)\n", b, kRounds);
    std::printf("ratio watcher/find  %8.2f\n", a / b);
    std::filesystem::remove_all(root);
    return 0;
}

}  // namespace
}  // namespace brenvik

int main() { return brenvik::run(); }
