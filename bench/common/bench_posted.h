// Benchmarks that drive the model without a window stand in for the UI
// thread: posted callbacks (job completions, history batches) wait in this
// queue until the bench's own thread runs them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace brenvik::bench {

namespace posted_detail {
inline std::mutex lock;
inline std::condition_variable wake;
inline std::deque<std::pair<void (*)(void*), void*>> queue;
}  // namespace posted_detail

// The posting hook to install with jobs_set_post.
inline bool posted_push(void (*proc)(void*), void* data) {
    {
        std::lock_guard<std::mutex> guard(posted_detail::lock);
        posted_detail::queue.emplace_back(proc, data);
    }
    posted_detail::wake.notify_one();
    return true;
}

// Runs one posted callback, waiting for it up to `limit`; false when none came.
inline bool posted_run_one(std::chrono::milliseconds limit = std::chrono::hours(1)) {
    std::pair<void (*)(void*), void*> p;
    {
        std::unique_lock<std::mutex> guard(posted_detail::lock);
        if (!posted_detail::wake.wait_for(guard, limit, [] { return !posted_detail::queue.empty(); })) return false;
        p = posted_detail::queue.front();
        posted_detail::queue.pop_front();
    }
    p.first(p.second);
    return true;
}

// Runs posted callbacks until `done` holds; what `done` says once `limit` has
// passed.
template <class Done>
bool posted_pump_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(600)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !posted_run_one(left)) return done();
    }
    return true;
}

}  // namespace brenvik::bench
