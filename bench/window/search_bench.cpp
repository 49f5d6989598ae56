// The first search that lands on a huge subject, in the real program's
// window under a private Xvfb: a repository of 200 commits, the newest but
// one with a subject of a megabyte that ends in the word searched for,
// against the same repository with that subject a line long. The history is
// shown, the search field takes the keyboard with its key, and the word is
// typed a key at a time; every frame the program logs from the first key
// until its message search has answered and the window has gone quiet is
// read. Prints the longest frame and the frames' sum of each, and the ratio
// of the longest frames. Goal: the longest frame with the huge subject
// within a frame at 60 Hz (16 ms); the subject laid out whole, in the row
// and in the commit's details, held the window for a second and more. What
// is left beside the line-long subject is the search reading all of the
// megabyte at each key, and the details laying out the first 4 KiB of it.
//
// Usage: bench_search_window [runs]   (default 5; medians are printed)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_app.h"
#include "xserver.h"

namespace {

using namespace std::chrono_literals;

using brenvik::bench::count_of;
using brenvik::bench::read_all;
using brenvik::bench::shell_out;
using brenvik::bench::spawn_program;
using brenvik::bench::stop_program;
using brenvik::bench::wait_log;

constexpr int kCommits = 200;
constexpr const char* kWord = "tailword";

// A repository of kCommits commits made by git fast-import; the second
// newest's subject is `subject`. No other subject holds kWord's first
// letter, so every key's search lands on that commit alone.
bool make_repo(const std::string& path, const std::string& subject) {
    if (std::system(("git init -q '" + path + "'").c_str()) != 0) return false;
    std::string stream;
    for (int i = 0; i < kCommits; ++i) {
        const std::string message = i == kCommits - 2 ? subject : "Change number " + std::to_string(i);
        stream += "commit refs/heads/main\ncommitter Bench <bench@example.org> " + std::to_string(1700000000 + i) +
                  " +0000\ndata " + std::to_string(message.size() + 1) + "\n" + message + "\n";
        stream += "M 644 inline f\ndata " + std::to_string(std::to_string(i).size() + 1) + "\n" + std::to_string(i) +
                  "\n\n";
    }
    const std::string input = path + ".stream";
    if (FILE* f = std::fopen(input.c_str(), "wb")) {
        std::fwrite(stream.data(), 1, stream.size(), f);
        std::fclose(f);
    } else {
        return false;
    }
    return std::system(("git -C '" + path + "' fast-import --quiet < '" + input + "' && git -C '" + path +
                        "' checkout -q main")
                           .c_str()) == 0;
}

// The frames' times (ms) in the log after its first `skip` characters.
std::vector<double> frame_times(const std::string& log, size_t skip) {
    std::vector<double> out;
    constexpr std::string_view kFrame = "app: frame ";
    for (size_t at = log.find(kFrame, skip); at != std::string::npos; at = log.find(kFrame, at + 1)) {
        const size_t in = log.find(" in ", at);
        const size_t eol = log.find('\n', at);
        if (in == std::string::npos || in > eol) continue;
        out.push_back(std::atof(log.c_str() + in + 4));
    }
    return out;
}

struct Run {
    double longest = 0, sum = 0;
    int frames = 0;
    bool ok = false;
};

Run search_once(const brenvik::testkit::Xvfb_Server& x, const std::string& dir, const std::string& repo) {
    Run run;
    const std::string config = dir + "/config";
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(config);
    const std::string log_path = config + "/brenvik.log";
    pid_t app = spawn_program({BRENVIK_EXE, repo}, {"DISPLAY=" + x.display(), "BRENVIK_CONFIG_DIR=" + config,
                                                    "EDITOR_LOG=debug", "GSETTINGS_BACKEND=memory"});
    if (app <= 0) return run;
    std::string window;
    if (wait_log(log_path, "app: frame ") && wait_log(log_path, "published, in view, done")) {
        for (int i = 0; i < 100 && window.empty(); ++i) {
            window = shell_out(x.env() + "xdotool search --onlyvisible --name 'brenvik$' | head -n1");
            if (window.empty()) std::this_thread::sleep_for(100ms);
        }
    }
    if (!window.empty()) {
        // Settled: the history loaded and drawn, nothing more to draw.
        std::this_thread::sleep_for(1500ms);
        shell_out(x.env() + "xdotool key --window " + window + " ctrl+f");
        const bool focused = wait_log(log_path, "keys: action Find");
        const size_t from = read_all(log_path).size();
        shell_out(x.env() + "xdotool type --delay 30 --window " + window + " " + kWord);
        // The message search runs once the query rests, and answers last.
        const bool answered = wait_log(log_path, "message search", 1);
        std::this_thread::sleep_for(1s);
        const std::vector<double> times = frame_times(read_all(log_path), from);
        for (double t : times) {
            run.longest = std::max(run.longest, t);
            run.sum += t;
        }
        run.frames = int(times.size());
        run.ok = focused && answered && !times.empty();
    }
    stop_program(app);
    return run;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    brenvik::testkit::Xvfb_Server x;
    if (x.display().empty()) {
        std::fprintf(stderr, "bench_search_window: cannot start Xvfb\n");
        return 1;
    }
    char dir_template[] = "/tmp/brenvik-bench-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) return 1;
    const std::string huge_repo = std::string(dir) + "/huge", line_repo = std::string(dir) + "/line";
    if (!make_repo(huge_repo, "Huge " + std::string(1 << 20, 'x') + " " + kWord) ||
        !make_repo(line_repo, std::string("Huge xxx ") + kWord)) {
        std::fprintf(stderr, "bench_search_window: cannot make the repositories\n");
        return 1;
    }
    std::vector<double> longest[2], sums[2];
    bool ok = true;
    for (int r = 0; r < runs; ++r) {
        // By turns, so that a machine busy for a while weighs on both.
        for (int which : {r % 2, 1 - r % 2}) {
            const Run run = search_once(x, dir, which == 0 ? huge_repo : line_repo);
            ok = ok && run.ok;
            longest[which].push_back(run.longest);
            sums[which].push_back(run.sum);
        }
    }
    const double huge_longest = median(longest[0]), line_longest = median(longest[1]);
    std::printf("search landing on a subject of 1 MiB: longest frame %.2f ms, frames from the first key %.2f ms\n",
                huge_longest, median(sums[0]));
    std::printf("search landing on a subject of a line: longest frame %.2f ms, frames from the first key %.2f ms\n",
                line_longest, median(sums[1]));
    std::printf("longest frame 1 MiB / a line: %.2f; longest frame with 1 MiB %.2f ms (goal: at most 16 ms)\n",
                line_longest > 0 ? huge_longest / line_longest : 0.0, huge_longest);
    if (!ok) std::fprintf(stderr, "bench_search_window: a run did not see the search answer\n");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ok ? 0 : 1;
}
