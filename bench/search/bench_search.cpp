// Commit search over a loaded history: the per-frame update once every row
// has been tested (1,000 rows against 1,000,000: should cost the same), and
// the one full scan a changed query starts, against a plain loop over the
// same subjects that folds each to lower case and looks for the query in it
// (goal: no slower). The rows come through the real history load from a
// stand-in git that prints generated log records.
//
// Usage: bench_search [rows]   (the large history; default 1000000)
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/focus/search.h"
#include "app/repo/history.h"
#include "app/repo/jobs.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "app/views/model_completions.h"
#include "bench_history_load.h"
#include "bench_posted.h"
#include "bench_util.h"
#include "ui/text_input.h"

namespace brenvik {
namespace {

constexpr i64 kSmallRows = 1000;
constexpr int kUpdatesPerRun = 20000;
constexpr int kRuns = 21;
constexpr int kScanRuns = 11;

// Subjects of the kind a real history has; each row takes one and its
// number, so a word query matches a fixed share of the rows.
constexpr const char* kSubjects[] = {
    "Fix the scroll offset of long lists",
    "Add a setting for the tab width",
    "Refactor the diff parser into smaller pieces",
    "Update translations",
    "Merge branch 'feature/remote-sync' into main",
    "Speed up the status refresh on large trees",
    "Document the workspace file format",
    "Handle CRLF line endings in the blame view",
};

// Log records newest first on one line of history.
std::string log_records(i64 rows) {
    std::string out;
    out.reserve(usize(rows) * 160);
    char id[48];
    for (i64 i = 0; i < rows; ++i) {
        std::snprintf(id, sizeof id, "%040llx", static_cast<unsigned long long>((i + 1) * 2654435761ull));
        out += id;
        out += '\0';
        if (i + 1 < rows) {
            std::snprintf(id, sizeof id, "%040llx", static_cast<unsigned long long>((i + 2) * 2654435761ull));
            out += id;
        }
        out += std::string_view("\0Ada Lovelace\0ada@example.invalid\0", 34);
        out += std::to_string(1700000000 - i) + '\0' + std::to_string(1700000000 - i) + '\0';
        out += kSubjects[i % std::size(kSubjects)];
        out += " (#" + std::to_string(i) + ")";
        out += '\0';
    }
    return out;
}

struct Bench {
    App app;
    Tab tab;

    Bench() {
        app_ptr = &app;
        Ui_Procs procs;
        procs.text_width = [](void*, u8, std::string_view t) { return 7.0f * f32(t.size()); };
        procs.font_line_height = [](void*, u8) { return 16.0f; };
        procs.user = this;
        init(app.ui, procs, &app.theme);
    }
    ~Bench() {
        search_destroy(tab);
        history_cancel(tab.history);
        history_cancel(tab.history_loading);
        snapshot_destroy(tab.snapshot);
        app_ptr = nullptr;
    }

    void set_query(std::string_view q) { text_buffer_set(tab.search_query, q); }
    void update() {
        app_ptr = &app;
        app.tab = &tab;
        search_update();
    }
};

std::unique_ptr<Bench> prepare(i64 rows, const std::string& dir) {
    auto b = std::make_unique<Bench>();
    // The UI clock never moves here, so the message search never starts.
    bench::load_history_records(b->app, b->tab, dir, log_records(rows), rows);
    return b;
}

// Nanoseconds per search_update with nothing new to test.
f64 run_updates(Bench& b) {
    auto t = bench::Clock::now();
    for (int i = 0; i < kUpdatesPerRun; ++i) b.update();
    return bench::seconds_since(t) * 1e9 / kUpdatesPerRun;
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The plain baseline: every subject folded to lower case (ASCII, inline, no
// locale) into a reused buffer, then searched for the folded query with the
// library's find.
i64 plain_count(const std::vector<std::string>& subjects, std::string_view query) {
    std::string needle(query), folded;
    for (char& c : needle) c = fold(c);
    i64 n = 0;
    for (const std::string& s : subjects) {
        folded.resize(s.size());
        for (usize i = 0; i < s.size(); ++i) folded[i] = fold(s[i]);
        if (folded.find(needle) != std::string::npos) ++n;
    }
    return n;
}

}  // namespace
}  // namespace brenvik

int main(int argc, char** argv) {
    using namespace brenvik;
    const i64 large = argc > 1 ? std::atoll(argv[1]) : 1000000;
    char dir[] = "/tmp/brenvik-bench-search-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    jobs_set_post(bench::posted_push);
    model_completions_install();  // the views hear what the model reports
    jobs_start();
    std::unique_ptr<Bench> small = prepare(kSmallRows, dir);
    std::unique_ptr<Bench> huge = prepare(large, dir);

    // Per frame once every row has been tested. Runs alternate, so that a
    // busy machine slows both alike.
    small->set_query("scroll offset");
    huge->set_query("scroll offset");
    small->update();
    huge->update();
    std::vector<f64> small_runs, huge_runs;
    for (int run = 0; run < kRuns; ++run) {
        small_runs.push_back(run_updates(*small));
        huge_runs.push_back(run_updates(*huge));
    }
    const f64 a = bench::median(small_runs), b = bench::median(huge_runs);
    std::printf("update, matches complete, rows %8lld: %6.1f ns/frame (%zu matches)\n",
                static_cast<long long>(kSmallRows), a, small->tab.matches.size());
    std::printf("update, matches complete, rows %8lld: %6.1f ns/frame (%zu matches)\n",
                static_cast<long long>(large), b, huge->tab.matches.size());
    std::printf("ratio %lld rows / %lld rows: %.2f (goal: about 1.0)\n", static_cast<long long>(large),
                static_cast<long long>(kSmallRows), b / a);

    // The full scan a changed query starts, against the plain loop.
    std::vector<std::string> subjects;
    subjects.reserve(usize(large));
    for (i64 i = 0; i < huge->tab.history->count; ++i)
        subjects.emplace_back(history_entry(*huge->tab.history, i).commit.subject);
    struct Query {
        const char* text;
        const char* what;
    };
    // Not hex, so only subjects are tested, as in the baseline.
    const Query queries[] = {{"no such words", "no match"},
                             {"Scroll OFFSET", "1 row in 8"},
                             {"(#123456)", "one row"}};
    for (const Query& q : queries) {
        std::vector<f64> scan_runs, plain_runs;
        i64 plain = 0;
        for (int run = 0; run < kScanRuns; ++run) {
            huge->set_query("");  // a different query before each: the next update rescans
            huge->update();
            huge->set_query(q.text);
            auto t = bench::Clock::now();
            huge->update();
            scan_runs.push_back(bench::ms_since(t));
            t = bench::Clock::now();
            plain = plain_count(subjects, q.text);
            plain_runs.push_back(bench::ms_since(t));
        }
        const f64 s = bench::median(scan_runs), p = bench::median(plain_runs);
        if (i64(huge->tab.matches.size()) != plain) {
            std::fprintf(stderr, "query \"%s\": %zu matches, the plain loop found %lld\n", q.text,
                         huge->tab.matches.size(), static_cast<long long>(plain));
            return 1;
        }
        std::printf("full scan \"%s\" (%s), rows %lld: %.2f ms, plain loop %.2f ms, ratio %.2f (goal: at most 1.0)\n",
                    q.text, q.what, static_cast<long long>(large), s, p, s / p);
    }

    huge.reset();
    small.reset();
    jobs_stop();
    std::remove((std::string(dir) + "/git").c_str());
    rmdir(dir);
    return 0;
}
