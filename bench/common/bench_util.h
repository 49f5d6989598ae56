// Small helpers every benchmark driver needs: timing, medians, whole-file
// reads and writes. Benchmarks print ratios against git or a plain baseline
// measured in the same run, so only relative numbers matter.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

inline double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Nanoseconds per call of `step`: the median over `runs` runs of `calls`
// calls each, so one disturbed run does not move the figure.
template <class Step>
double median_ns_per_call(int runs, int calls, Step step) {
    std::vector<double> per_run;
    per_run.reserve(static_cast<size_t>(runs));
    for (int r = 0; r < runs; ++r) {
        auto t0 = Clock::now();
        for (int c = 0; c < calls; ++c) step();
        per_run.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / calls);
    }
    return median(std::move(per_run));
}

// Writes the whole text or ends the benchmark: a half-written input would
// make every ratio after it meaningless.
inline void write_all(const std::string& path, std::string_view text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

// Reads to the end, not to the reported size: files under /proc report 0.
inline std::string read_all(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return text;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

}  // namespace brenvik::bench
