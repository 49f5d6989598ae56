// What a job costs the UI thread: made with a small payload, pushed, its
// completion run on this thread and the job freed (its work writes 64 KiB
// into its arena on a worker, as a small git answer does). Timed in the UI
// thread's CPU time, per job, the median of rounds of 200 jobs: with the
// other cores idle, and with every core kept busy by threads of this
// process, as while a history loads beside a refresh. Then freeing memory
// the process had mapped flushes every core its threads run on.
//
// Arguments: --rounds N (default 15).
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/repo/jobs.h"
#include "bench_posted.h"

using namespace brenvik;

namespace {

constexpr int kJobs = 200;

double _thread_cpu_us() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

int g_done = 0;

// One round: kJobs jobs one after another, each seen through; the UI
// thread's CPU microseconds per job.
double round_of_jobs() {
    g_done = 0;
    const double start = _thread_cpu_us();
    for (int i = 0; i < kJobs; ++i) {
        Job* job = job_new(nullptr, 0,
                           [](Job* job) {
                               void* out = job_mem(job)->allocate(64 << 10, 16);
                               std::memset(out, 1, 64 << 10);
                           },
                           [](Job*) { ++g_done; });
        if (!job) return -1;
        job->payload = job_mem(job)->allocate(256, 16);
        std::memset(job->payload, 0, 256);
        job_push(Job_Queue_Kind::Read, job);
        const int want = i + 1;
        bench::posted_pump_until([&] { return g_done == want; });
    }
    return (_thread_cpu_us() - start) / kJobs;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    app_heap_init();  // as the program has it
    jobs_set_post(bench::posted_push);
    jobs_start();
    std::printf("a job's cost to the UI thread (made, pushed, completed, freed), UI-thread CPU per job, median of %d "
                "rounds of %d:\n",
                rounds, kJobs);
    for (const bool busy : {false, true}) {
        std::atomic<bool> stop{false};
        std::vector<std::thread> spinners;
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        if (busy)
            for (unsigned i = 0; i < cores; ++i)
                spinners.emplace_back([&stop] {
                    while (!stop.load(std::memory_order_relaxed)) {
                    }
                });
        (void)round_of_jobs();  // warm: the workers are up
        std::vector<double> us;
        for (int r = 0; r < rounds; ++r) us.push_back(round_of_jobs());
        stop = true;
        for (std::thread& t : spinners) t.join();
        std::sort(us.begin(), us.end());
        std::printf("  %-34s %7.1f us (fastest round %.1f, slowest %.1f)\n",
                    busy ? "every core busy with our threads" : "the other cores idle", median(us), us.front(),
                    us.back());
    }
    jobs_stop();
    return 0;
}
