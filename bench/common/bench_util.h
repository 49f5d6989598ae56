// Small helpers every benchmark driver needs: timing, medians, whole-file
// reads and writes. Benchmarks print ratios against git or a plain baseline
// measured in the same run, so only relative numbers matter.
#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>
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

// Runs a shell command; true when it exits 0.
// The fonts the test suite draws with, unless the caller chose others: the
// figures then compare with those of other machines.
inline void default_fonts() {
    if (!std::getenv("BRENVIK_FONT")) setenv("BRENVIK_FONT", "DejaVu Sans", 1);
    if (!std::getenv("BRENVIK_MONO_FONT")) setenv("BRENVIK_MONO_FONT", "DejaVu Sans Mono", 1);
}

inline bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// Milliseconds of the realtime clock, as the log's time stamps count.
inline double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// A log line's time stamp, "2024-01-02T03:04:05.678Z ...", in milliseconds
// since the epoch; -1 for a line too short to hold one.
inline double line_ms(const std::string& line) {
    if (line.size() < 24) return -1;
    tm t{};
    t.tm_year = std::atoi(line.substr(0, 4).c_str()) - 1900;
    t.tm_mon = std::atoi(line.substr(5, 2).c_str()) - 1;
    t.tm_mday = std::atoi(line.substr(8, 2).c_str());
    t.tm_hour = std::atoi(line.substr(11, 2).c_str());
    t.tm_min = std::atoi(line.substr(14, 2).c_str());
    t.tm_sec = std::atoi(line.substr(17, 2).c_str());
    return double(timegm(&t)) * 1e3 + std::atof(line.substr(20, 3).c_str());
}

}  // namespace brenvik::bench
