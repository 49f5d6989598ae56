// Highlighting and fuzzy-matching throughput against plain baselines on the
// same data: `highlight_line` over a generated C++ file and a Markdown file
// versus one byte-scan pass, and `sidebar_matches`/`score` over 100,000 names
// versus a memchr-based subsequence check. Prints best-of-N times and ratios.
// Then crafted single lines that make a rescanning tokenizer quadratic, each
// at 100 KB and 400 KB: the time ratio of the two is about 4 for a linear
// tokenizer and 16 for a quadratic one (goal: at most 5).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "editor/core/fuzzy/fuzzy.h"
#include "editor/core/syntax/syntax.h"

namespace brenvik {
namespace {

volatile u64 g_sink = 0;  // keeps the measured work from being optimised away

// Keeps the smallest of `reps` timings, since load elsewhere can only lengthen a run. The value
// `work` returns must convert to u64, because it is added to g_sink.
template <class Work>
double best_seconds(int reps, Work work) {
    // Larger than a real timing, so the first run replaces it.
    double best = 1e30;
    for (int r = 0; r < reps; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        // The volatile read and write sit inside the timed interval and make the result
        // observable, so the call cannot be dropped as dead code.
        g_sink = g_sink + work();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    return best;
}

// Returns one of the twenty parts or, half the time, two joined by an underscore, such as "rope"
// or "rope_span". It advances the caller's generator, so adding or removing a call changes all the
// text generated after it.
std::string ident(std::mt19937& rng) {
    static const char* parts[] = {"node", "count", "buffer", "rope", "line", "span", "index", "text", "pool", "leaf",
                                  "size", "cursor", "state", "lang", "token", "width", "offset", "data", "next", "kind"};
    std::string s = parts[rng() % 20];
    if (rng() % 2) {
        s += '_';
        s += parts[rng() % 20];
    }
    return s;
}

// About `bytes` of plausible C++: includes, comments, declarations,
// functions with strings, numbers, templates and operators.
std::string make_cpp(usize bytes) {
    // The fixed seed gives each run of the program the same text, so timings from separate runs
    // can be compared.
    std::mt19937 rng(1);
    std::string out;
    // The loop checks the size before it appends, so the last snippet may run past `bytes`. Every
    // snippet is shorter than 256 bytes, so the text never reallocates.
    out.reserve(bytes + 256);
    while (out.size() < bytes) {
        switch (rng() % 10) {
            case 0: out += "#include \"editor/core/" + ident(rng) + ".h\"\n"; break;
            case 1: out += "// " + ident(rng) + " keeps the " + ident(rng) + " in step with the caller's view\n"; break;
            case 2: out += "/* " + ident(rng) + ": see " + ident(rng) + " */ static constexpr u32 " + ident(rng) + " = 0x" +
                           std::to_string(rng() % 65536) + "u;\n"; break;
            case 3: out += "std::vector<std::pair<int, " + ident(rng) + ">> " + ident(rng) + "(" + std::to_string(rng() % 100) + ");\n"; break;
            case 4: out += "    if (" + ident(rng) + "->" + ident(rng) + " >= " + std::to_string(rng() % 1000) + " && !" + ident(rng) +
                           ") return " + ident(rng) + "(" + ident(rng) + ", 1.5e-3f);\n"; break;
            case 5: out += "    log_write(\"" + ident(rng) + " failed: %s\\n\", " + ident(rng) + ".c_str());\n"; break;
            case 6: out += "template <class T> inline T* " + ident(rng) + "(T* p, usize n) noexcept { return p + n; }\n"; break;
            case 7: out += "    for (usize i = 0; i < " + ident(rng) + ".size(); ++i) " + ident(rng) + "[i] += 'x';\n"; break;
            // The closing braces need not balance, because highlight_all starts each line from a
            // fresh state.
            case 8: out += "}\n\n"; break;
            default: out += "    auto " + ident(rng) + " = " + ident(rng) + "::" + ident(rng) + "{" + ident(rng) + ", nullptr};\n"; break;
        }
    }
    return out;
}

std::string make_markdown(usize bytes) {
    std::mt19937 rng(2);
    std::string out;
    out.reserve(bytes + 256);
    while (out.size() < bytes) {
        // The default case takes three of the nine values, so about a third of the snippets are
        // prose.
        switch (rng() % 9) {
            case 0: out += "## The " + ident(rng) + " and its " + ident(rng) + "\n\n"; break;
            case 1: out += "- a **" + ident(rng) + "** list item with `" + ident(rng) + "()` and a [link](https://example.org/" + ident(rng) + ")\n"; break;
            case 2: out += "1. step with *emphasis* on " + ident(rng) + " and " + ident(rng) + "\n"; break;
            case 3: out += "> quoted " + ident(rng) + " text from an earlier " + ident(rng) + "\n"; break;
            // A lone fence does not turn the lines after it into code here: highlight_all passes
            // state 0 for each line.
            case 4: out += "```cpp\n"; break;
            case 5: out += "| " + ident(rng) + " | " + ident(rng) + " | `x` |\n|---|---|---|\n"; break;
            default:
                out += "Plain prose about the " + ident(rng) + " that explains how " + ident(rng) + " relates to " +
                       ident(rng) + ", with a * lone star and a ``double `tick` span`` here.\n";
                break;
        }
    }
    return out;
}

// The views point into `text`, which must outlive them. Newlines are left out, empty lines are
// kept, and a final newline adds no extra line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    usize at = 0;
    while (at < text.size()) {
        const void* nl = std::memchr(text.data() + at, '\n', text.size() - at);
        usize end = nl ? static_cast<usize>(static_cast<const char*>(nl) - text.data()) : text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The baseline: one pass over every byte of every line with one table
// lookup a byte (counting word starts), the least a tokenizer must do.
u64 byte_scan(const std::vector<std::string_view>& lines) {
    // The table is refilled on each call, but 256 entries are nothing beside the megabytes
    // scanned.
    static bool word[256];
    for (int c = 0; c < 256; ++c) word[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    u64 starts = 0;
    for (std::string_view line : lines) {
        bool prev = false;
        for (char ch : line) {
            // Plain char may be signed; without the cast a byte from 0x80 up could become a
            // negative index.
            bool w = word[static_cast<u8>(ch)];
            // Adds 1 only where a word byte follows a non-word byte or the line start, so
            // "foo(bar)" counts 2.
            starts += w && !prev;
            prev = w;
        }
    }
    return starts;
}

// Sums what highlight_line returns, so that best_seconds has a value depending on every call. One
// span array serves all lines, since nothing here reads the spans back.
u64 highlight_all(const std::vector<std::string_view>& lines, Lang lang) {
    Syntax_Span spans[256];
    u64 total = 0;
    for (std::string_view line : lines) {
        // Starting from 0 each time makes the lines independent: a block comment or fence opened
        // on one line is not carried to the next.
        Syntax_State state = 0;
        total += static_cast<u64>(highlight_line(line, lang, spans, &state));
    }
    return total;
}

void bench_highlight(const char* name, const std::string& text, Lang lang) {
    std::vector<std::string_view> lines = split_lines(text);
    // The size includes the newlines that split_lines removed. Both sides are divided by the same
    // figure, so the ratio is unaffected.
    double mb = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    double t_ours = best_seconds(5, [&] { return highlight_all(lines, lang); });
    double t_base = best_seconds(5, [&] { return byte_scan(lines); });
    // The first ratio compares speeds and the second times. With 0.1 s for ours and 0.01 s for the
    // scan they print as 0.100 and 10.0x.
    std::printf("highlight %-9s %6.1f MiB %8zu lines: %8.1f MiB/s, byte scan %8.1f MiB/s, ratio %.3f (%.1fx slower)\n", name, mb,
                lines.size(), mb / t_ours, mb / t_base, t_base / t_ours, t_ours / t_base);
}

std::vector<std::string> make_names(usize count) {
    std::mt19937 rng(3);
    static const char* dirs[] = {"src", "tests", "bench", "docs", "tools", "include", "lib", "scripts"};
    static const char* exts[] = {".cpp", ".h", ".md", ".py", ".rs", ".txt", ".json", ".yml"};
    std::vector<std::string> names;
    names.reserve(count);
    for (usize i = 0; i < count; ++i) {
        std::string s;
        // A quarter of the names look like branches, such as "feature/rope_span-42". The rest look
        // like paths with one to three identifiers, such as "src/rope/line_poolWidget.cpp", where
        // a third carry the mixed-case "Widget".
        if (rng() % 4 == 0) {
            s = rng() % 2 ? "feature/" : "origin/release-";
            s.append(ident(rng)).append("-").append(std::to_string(rng() % 1000));
        } else {
            s = dirs[rng() % 8];
            for (u32 d = rng() % 3 + 1; d > 0; --d) s.append("/").append(ident(rng));
            if (rng() % 3 == 0) s += "Widget";
            s += exts[rng() % 8];
        }
        names.push_back(std::move(s));
    }
    return names;
}

// The baseline matcher: exact bytes, one memchr a pattern byte.
bool memchr_subsequence(std::string_view pattern, std::string_view name) {
    // Taking the earliest hit for each pattern byte is enough, because it leaves the longest rest
    // for the bytes after it. "line" matches "lib/node" at offsets 0, 1, 4 and 7. An empty pattern
    // matches every name.
    const char* at = name.data();
    const char* end = name.data() + name.size();
    for (char c : pattern) {
        const void* hit = std::memchr(at, c, static_cast<usize>(end - at));
        if (!hit) return false;
        // This may reach `end`; the next memchr then gets length 0 and returns null, so a pattern
        // with bytes left over fails.
        at = static_cast<const char*>(hit) + 1;
    }
    return true;
}

void bench_fuzzy(const std::vector<std::string>& names, std::string_view pattern) {
    // Takes the matcher as an argument, so the baseline and sidebar_matches run through the same
    // loop and differ only in the call.
    auto count = [&](auto match) {
        u64 hits = 0;
        for (const std::string& n : names) hits += match(pattern, std::string_view(n)) ? 1 : 0;
        return hits;
    };
    // The printed hit count is that of sidebar_matches, not of the baseline, and the two can
    // differ where case matters. This untimed pass also walks all names before the first timing.
    u64 hits = count(sidebar_matches);
    double t_base = best_seconds(7, [&] { return count(memchr_subsequence); });
    double t_match = best_seconds(7, [&] { return count(sidebar_matches); });
    double t_score = best_seconds(7, [&] {
        u64 sum = 0;
        for (const std::string& n : names) {
            Fuzzy_Score s = score(pattern, n);
            // The added 1 lets a match with value 0 still count in the sum.
            sum += s.matched ? static_cast<u64>(s.value) + 1 : 0;
        }
        return sum;
    });
    std::printf("fuzzy %-10.*s %6llu/%zu hit: memchr %6.2f ms, sidebar_matches %6.2f ms (ratio %.2f), score %6.2f ms (ratio %.2f)\n",
                static_cast<int>(pattern.size()), pattern.data(), static_cast<unsigned long long>(hits), names.size(),
                t_base * 1e3, t_match * 1e3, t_match / t_base, t_score * 1e3, t_score / t_base);
}

// A line of about `bytes` made by repeating `unit`, then `tail`.
std::string repeat_line(std::string_view unit, usize bytes, std::string_view tail) {
    // `unit` must not be empty, or the loop would never end. Only whole units are added, so a
    // three-byte unit asked for 100 bytes gives 102.
    std::string s;
    s.reserve(bytes + tail.size() + unit.size());
    while (s.size() < bytes) s += unit;
    return s + std::string(tail);
}

// Backtick runs of growing length, each one of a kind: "` `` ``` ...".
std::string growing_ticks(usize bytes) {
    // No run length occurs twice, so no run has a partner to close it. At 100 KB there are 452
    // runs and at 400 KB 904, so searching the rest of the line from each run would cost about
    // eight times as much, still over the goal of 5.
    std::string s;
    for (usize run = 1; s.size() < bytes; ++run) s += std::string(run, '`') + " ";
    return s;
}

// One row of the table below. bench_crafted calls `make` twice, with the small and the large size.
struct Crafted {
    const char* name;
    Lang lang;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    std::string (*make)(usize bytes);
};

// Most rows repeat something that looks like the start of a token, so a tokenizer that looks far
// ahead and gives up would do so again at each repeat. With 102,400 open brackets that is about 5
// billion steps instead of 102,400. In the raw string row each quote has three hashes where four
// are needed, so the string never closes. A new row's line must grow in step with `n`, as the
// ratio assumes.
const Crafted crafted[] = {
    {"md [[[...", Lang::Md, [](usize n) { return repeat_line("[", n, ""); }},
    {"md [[[...]", Lang::Md, [](usize n) { return repeat_line("[", n, "]"); }},
    {"md [x]( unclosed", Lang::Md, [](usize n) { return repeat_line("[", n, "](x"); }},
    {"md growing ticks", Lang::Md, growing_ticks},
    {"md `` `` ...", Lang::Md, [](usize n) { return repeat_line("`` ", n, "`"); }},
    {"md * a * a", Lang::Md, [](usize n) { return repeat_line("* a ", n, ""); }},
    {"html <a <a", Lang::Html, [](usize n) { return repeat_line("&a <b c=d ", n, ""); }},
    {"yaml 1111...x", Lang::Yaml, [](usize n) { return repeat_line("1", n, "x"); }},
    {"yaml 1.1.1...x", Lang::Yaml, [](usize n) { return repeat_line("1.", n, "x"); }},
    {"yaml key: 'a'' &b", Lang::Yaml, [](usize n) { return "k: " + repeat_line("'a'' &b !c -1 ", n, ""); }},
    {"rust r#r#r#", Lang::Rust, [](usize n) { return repeat_line("r#", n, ""); }},
    {"rust r##\"\"#", Lang::Rust, [](usize n) { return "r####\"" + repeat_line("\"###", n, ""); }},
    {"kotlin a . if", Lang::Kotlin, [](usize n) { return repeat_line("a .   if ", n, ""); }},
    {"cpp f   (", Lang::Cpp, [](usize n) { return repeat_line("f    ", n, "("); }},
    {"lua [[ --[[", Lang::Lua, [](usize n) { return repeat_line("[[x]] --[[y]] ", n, ""); }},
    {"python ''' \"\"\"", Lang::Python, [](usize n) { return repeat_line("'''a''' \"\"\"b\"\"\" ", n, ""); }},
    {"css ! ! #abc", Lang::Css, [](usize n) { return repeat_line("!   !ab #abc --x a : ", n, ""); }},
    {"asm rep rep", Lang::Asm, [](usize n) { return repeat_line("rep ", n, ""); }},
    {"gas , # @", Lang::Gas, [](usize n) { return "mov " + repeat_line(",   #1 x@y ", n, ""); }},
};

// Sorts its own copy. `v` must not be empty, and an even count would give the upper of the two
// middle values; the callers here pass 1, 3 or 5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median seconds of highlighting one line, over `reps` runs.
double line_seconds(const std::string& line, Lang lang, int reps) {
    // `reps` must be at least 1, because median reads an element of the list.
    std::vector<double> times;
    Syntax_Span spans[256];
    for (int r = 0; r < reps; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        Syntax_State state = 0;
        g_sink = g_sink + static_cast<u64>(highlight_line(line, lang, spans, &state));
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return median(std::move(times));
}

bool bench_crafted() {
    bool ok = true;
    for (const Crafted& c : crafted) {
        // The shifts give 102,400 and 409,600 bytes, exactly four times apart, which is what makes
        // 4 the linear ratio.
        std::string small = c.make(100u << 10), large = c.make(400u << 10);
        // Alternate the sizes so a burst of load elsewhere hits both; a
        // slow (quadratic) line is timed once, so the run still ends.
        const bool slow = line_seconds(small, c.lang, 1) > 0.05;
        // A normal line gets five rounds, each a median of three runs, and then a median over the
        // rounds. A quadratic line that takes 50 ms at the small size needs about 0.8 s at the
        // large one, hence the single run. The probe's own time is not kept.
        const int rounds = slow ? 1 : 5, reps = slow ? 1 : 3;
        std::vector<double> t_small, t_large;
        for (int round = 0; round < rounds; ++round) {
            t_small.push_back(line_seconds(small, c.lang, reps));
            t_large.push_back(line_seconds(large, c.lang, reps));
        }
        double small_s = median(t_small), large_s = median(t_large), ratio = large_s / small_s;
        // A miss is remembered but does not stop the loop, so the remaining lines are still
        // measured and printed. The limit of 5 leaves room for noise above 4.
        ok = ok && ratio <= 5.0;
        std::printf("long line %-20s 100 KB %9.3f ms, 400 KB %9.3f ms, ratio %5.2f (goal <= 5)\n", c.name,
                    small_s * 1e3, large_s * 1e3, ratio);
        // Shows each result at once even when the output is a pipe, as the next line may take
        // long.
        std::fflush(stdout);
    }
    return ok;
}

}  // namespace
}  // namespace brenvik

int main() {
    using namespace brenvik;
    std::string cpp = make_cpp(32u << 20);
    std::string md = make_markdown(32u << 20);
    bench_highlight("C++", cpp, Lang::Cpp);
    bench_highlight("Markdown", md, Lang::Md);

    // No generated name contains a "q", so the pattern "zzq" below measures names that all fail.
    std::vector<std::string> names = make_names(100000);
    // The baseline compares bytes exactly; lower-case patterns fold in ours.
    for (std::string_view pattern : {"srcrope", "Widget", "feat", "zzq", "tests/spanwidget"}) bench_fuzzy(names, pattern);
    std::printf("(ratios: highlight = our MiB/s over the byte scan's; fuzzy = our time over memchr's)\n");
    // Only the crafted lines decide the exit status; the highlighting and fuzzy figures above are
    // printed without a limit.
    return bench_crafted() ? 0 : 2;
}
