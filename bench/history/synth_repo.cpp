// The fast-import stream of a synthetic history. Commit times grow with the
// commit number, so git's date order follows the order of creation; each
// commit changes the one file of its branch, so trees stay small.
#include "synth_repo.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace brenvik::bench {
namespace {

// Written by the last command of a build, so a directory whose build broke off lacks it and is
// wiped and made again. It records no options: one directory has to stand for one set of them.
constexpr const char* kMarker = "/.git/brenvik-synth-complete";

const char* const kFirst[] = {"Ada", "Brian", "Chen", "Dana", "Emil", "Fatima", "Goran", "Hana", "Ivo", "Jun",
                              "Kari", "Lena", "Mika", "Nils", "Olga", "Pavel", "Quinn", "Rosa", "Sven", "Tove"};
const char* const kLast[] = {"Berg", "Costa", "Dahl", "Eriksen", "Fischer", "Gomez", "Holm", "Ivanova",
                             "Jansen", "Kowalski", "Lind", "Moreau", "Nakamura", "Olsen", "Petrov"};
const char* const kWords[] = {"fix",     "add",     "remove", "refactor", "parser",  "cache",   "layout", "render",
                              "history", "branch",  "merge",  "update",   "tests",   "docs",    "config", "handle",
                              "error",   "path",    "index",  "window",   "thread",  "memory",  "speed",  "build",
                              "script",  "cleanup", "rename", "support",  "option",  "default", "check",  "release"};

bool _exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The counted form of fast-import's data command: the size covers the text alone, and the newline
// after it is only a separator.
void _data(std::FILE* out, const std::string& text) {
    std::fprintf(out, "data %zu\n", text.size());
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
}

// Branch 0 has to be main, the branch that the final checkout asks for; 7 gives "branch-07".
std::string _branch_name(int b) {
    if (b == 0) return "main";
    char buf[32];
    std::snprintf(buf, sizeof buf, "branch-%02d", b);
    return buf;
}

}  // namespace

bool synth_repo(const std::string& dir, const Synth_Options& o) {
    if (_exists(dir + kMarker)) return true;
    std::string q = "'" + dir + "'";
    if (std::system(("rm -rf " + q + " && mkdir -p " + q + " && git init -q -b main " + q).c_str()) != 0) return false;
    std::fprintf(stderr, "generating %lld commits in %s ...\n", (long long)o.commits, dir.c_str());
    // With --done, a stream that ends before the "done" command counts as an error, so a truncated
    // history is not taken for a whole one.
    std::FILE* out = popen(("git -C " + q + " fast-import --quiet --done").c_str(), "w");
    if (!out) return false;

    // All choices come from this one generator, so equal options give an equal stream; one draw
    // more or less changes everything after it.
    std::mt19937_64 rng(o.seed);
    std::vector<i64> tip(usize(o.branches), 0);  // marks; 0 = branch not started
    i64 time = 1400000000;
    std::string subject, author, file;
    for (i64 mark = 1; mark <= o.commits; ++mark) {
        int b = int(rng() % u64(o.branches));
        i64 p0 = tip[usize(b)];
        // Only mark 1 stays without a parent. If mark 2 falls on an unstarted branch, it forks off
        // mark 1.
        if (p0 == 0 && mark > 1) p0 = mark - 1;  // a new branch forks off the latest commit
        i64 other = 0;
        // A draw that hits an unstarted branch (0) or the first parent itself leaves an ordinary
        // commit, so merges come out slightly below merge_percent.
        if (p0 != 0 && int(rng() % 100) < o.merge_percent) {
            other = tip[usize(rng() % u64(o.branches))];
            if (other == p0) other = 0;
        }
        time += 1 + i64(rng() % 600);
        const char* first = kFirst[rng() % std::size(kFirst)];
        const char* last = kLast[rng() % std::size(kLast)];
        author = std::string(first) + " " + last + " <" + first + "." + last + "@example.com>";
        // The name in the subject is a draw of its own and need not be the branch merged.
        subject = other ? "Merge branch '" + _branch_name(int(rng() % u64(o.branches))) + "'" : "";
        if (!other) {
            int words = 3 + int(rng() % 7);
            for (int w = 0; w < words; ++w) {
                if (w) subject += ' ';
                subject += kWords[rng() % std::size(kWords)];
            }
        }
        std::fprintf(out, "commit refs/heads/%s\nmark :%lld\n", _branch_name(b).c_str(), (long long)mark);
        std::fprintf(out, "author %s %lld +0000\ncommitter %s %lld +0000\n", author.c_str(), (long long)time,
                     author.c_str(), (long long)time);
        _data(out, subject + "\n");
        if (p0) std::fprintf(out, "from :%lld\n", (long long)p0);
        // This adds a parent only: the tree is still the first parent's, with the one file below
        // changed.
        if (other) std::fprintf(out, "merge :%lld\n", (long long)other);
        char name[32];
        std::snprintf(name, sizeof name, "f%02d.txt", b);
        std::fprintf(out, "M 100644 inline %s\n", name);
        _data(out, "line " + std::to_string(mark) + "\n");
        std::fputc('\n', out);
        tip[usize(b)] = mark;
    }
    for (int t = 0; t < o.tags; ++t) {
        // Needs at least one commit. Several tags may share a commit, but their names differ: 0
        // gives v0.0, 199 gives v19.9.
        i64 mark = 1 + i64(rng() % u64(o.commits));
        std::fprintf(out, "tag v%d.%d\nfrom :%lld\ntagger Release Bot <bot@example.com> %lld +0000\n", t / 10, t % 10,
                     (long long)mark, (long long)time);
        _data(out, "release " + std::to_string(t) + "\n");
    }
    std::fputs("done\n", out);
    // Waits for git to finish, so the refs exist before the checkout below.
    if (pclose(out) != 0) {
        std::fprintf(stderr, "git fast-import failed\n");
        return false;
    }
    // fast-import leaves the work tree empty, so main is checked out here; the marker follows only
    // if that succeeds.
    if (std::system(("git -C " + q + " checkout -q main && touch " + q + kMarker).c_str()) != 0) return false;
    return true;
}

}  // namespace brenvik::bench
