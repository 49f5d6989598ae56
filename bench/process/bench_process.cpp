// Child-process runner benchmark, against plain posix_spawn on the same work:
// the cost of starting and reaping `true`, and the throughput of reading a
// large output (a spawned child's chunks versus a bare read loop). Prints the
// time per operation and the ratio runner / baseline.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/arena.h"
#include "editor/platform/process/process.h"

extern char** environ;

namespace brenvik {
namespace {

using Clock = std::chrono::steady_clock;

f64 seconds_since(Clock::time_point t) { return std::chrono::duration<f64>(Clock::now() - t).count(); }

// posix_spawn with a stdout pipe, read to the end with a 32 KiB buffer.
u64 raw_run(const char* path, char* const* argv) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return 0;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    pid_t pid;
    int rc = ::posix_spawn(&pid, path, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    u64 total = 0;
    static char buf[32768];
    if (rc == 0) {
        ssize_t n;
        while ((n = ::read(p[0], buf, sizeof buf)) > 0) total += u64(n);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(p[0]);
    return total;
}

void bench_start(int rounds) {
    char* argv[] = {const_cast<char*>("true"), nullptr};
    auto t = Clock::now();
    for (int i = 0; i < rounds; ++i) raw_run("/usr/bin/true", argv);
    f64 raw = seconds_since(t) / rounds;

    std::string_view args[] = {"true"};
    Process_Options o;
    o.args = args;
    t = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        Scratch scratch;
        _run(o, scratch.resource());
    }
    f64 ours = seconds_since(t) / rounds;
    std::printf("start+wait true:   runner %7.1f us   posix_spawn %7.1f us   ratio %.2f\n", ours * 1e6, raw * 1e6,
                ours / raw);
}

void bench_throughput(u64 bytes) {
    std::string count = std::to_string(bytes);
    char* argv[] = {const_cast<char*>("head"), const_cast<char*>("-c"), count.data(),
                    const_cast<char*>("/dev/zero"), nullptr};
    auto t = Clock::now();
    u64 got_raw = raw_run("/usr/bin/head", argv);
    f64 raw = seconds_since(t);

    std::string_view args[] = {"head", "-c", count, "/dev/zero"};
    Process_Options o;
    o.args = args;
    u64 got = 0;
    Spawn_Callbacks cb;
    cb.user = &got;
    cb.on_stdout = [](void* u, std::string_view chunk) { *static_cast<u64*>(u) += chunk.size(); };
    t = Clock::now();
    release(_spawn(o, cb));
    f64 ours = seconds_since(t);
    if (got != bytes || got_raw != bytes) std::printf("(short read: %llu / %llu)\n", (unsigned long long)got,
                                                      (unsigned long long)got_raw);
    f64 mib = f64(bytes) / 1048576.0;
    std::printf("read %4.0f MiB:     runner %7.0f MiB/s posix_spawn %7.0f MiB/s ratio %.2f\n", mib, mib / ours,
                mib / raw, ours / raw);
}

}  // namespace
}  // namespace brenvik

int main() {
    brenvik::process_init();
    brenvik::bench_start(300);
    brenvik::bench_throughput(brenvik::u64(1) << 30);
    return 0;
}
