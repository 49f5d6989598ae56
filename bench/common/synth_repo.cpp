// The fast-import stream of a synthetic history. Commit times grow with the
// commit number, so git's date order follows the order of creation; each
// commit changes the one file of its branch, so trees stay small.
#include "synth_repo.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace brenvik::bench {
namespace {

// Builds the benchmarks' repositories by running git through the shell and keeps them for later
// runs. synth_repo pipes a generated stream into fast-import, shape_repo imports a stored one, and
// many_refs_repo adds refs to a copy of the latter. These three return at once when kMarker exists
// in the target; otherwise they wipe the directory, build, and touch the marker last, so an
// interrupted build starts over. The marker lies inside .git, where it does not show up as an
// untracked file. In synth_repo one seeded generator feeds every choice, so adding or reordering a
// draw changes the whole history after it.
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

void _data(std::FILE* out, const std::string& text) {
    std::fprintf(out, "data %zu\n", text.size());
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
}

// Live branches at commit `mark` in the wave model: narrow most of the
// time, wide around every wave's middle.
int _live_branches(const Synth_Options& o, i64 mark) {
    // The eighth power of the sine keeps the peak sharp. With 12 to 300 branches and a wave of
    // 17,000, commit 0 of a wave gives 12, commit 4,250 about 30 (0.5 to the 4th is 0.0625, times
    // 288 is 18), and commit 8,500 all 300.
    const f64 s = std::sin(3.14159265358979 * f64(mark % o.wave) / f64(o.wave));
    const f64 peak = std::pow(s * s, 4);
    return o.fewest_branches + int(f64(o.branches - o.fewest_branches) * peak);
}

std::string _person(std::mt19937_64& rng, const Synth_Options& o) {
    if (o.authors <= 0) {
        const char* first = kFirst[rng() % std::size(kFirst)];
        const char* last = kLast[rng() % std::size(kLast)];
        return std::string(first) + " " + last + " <" + first + "." + last + "@example.com>";
    }
    // A few people write most commits, as in real projects.
    const u64 r = rng() % u64(o.authors);
    // Cubing pushes the draws towards low numbers while staying below `authors`: of 1,500 people,
    // a draw of 750 gives 187, so half of the commits come from about the first 188.
    const u64 who = (r * r * r) / (u64(o.authors) * u64(o.authors));
    const char* first = kFirst[who % std::size(kFirst)];
    // The last name moves on once per 20 people, so name pairs repeat after 300; the number in the
    // name and the address keeps people apart beyond that.
    const char* last = kLast[(who / std::size(kFirst)) % std::size(kLast)];
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s %s-%llu <%s.%s.%llu@contributors.example.org>", first, last,
                  (unsigned long long)who, first, last, (unsigned long long)who);
    return buf;
}

std::string _branch_name(int b) {
    if (b == 0) return "main";
    char buf[32];
    std::snprintf(buf, sizeof buf, "branch-%02d", b);
    return buf;
}

}  // namespace

bool synth_repo(const std::string& dir, const Synth_Options& o) {
    // Only the marker is looked at, not the options: changed options take effect only in a
    // directory that has no marker yet.
    if (_exists(dir + kMarker)) return true;
    std::string q = "'" + dir + "'";
    if (std::system(("rm -rf " + q + " && mkdir -p " + q + " && git init -q -b main " + q).c_str()) != 0) return false;
    std::fprintf(stderr, "generating %lld commits in %s ...\n", (long long)o.commits, dir.c_str());
    // With --done, fast-import fails unless the stream ends in a "done" command, so a stream cut
    // short is not taken for a complete history.
    std::FILE* out = popen(("git -C " + q + " fast-import --quiet --done").c_str(), "w");
    if (!out) return false;

    std::mt19937_64 rng(o.seed);
    std::vector<i64> tip(usize(o.branches), 0);  // marks; 0 = branch not started
    i64 time = 1400000000;
    std::string subject, author, file;
    for (i64 mark = 1; mark <= o.commits; ++mark) {
        if (o.wave > 0) {
            // A branch beyond the live count is merged into main and ends.
            const int live = std::max(_live_branches(o, mark), 1);
            // Looks from the highest branch down for a started one beyond the live count. Since
            // `live` is at least 1, main (index 0) never ends. Only one branch ends per commit, so
            // a falling wave is worked off over many merges.
            int ending = o.branches - 1;
            while (ending >= live && tip[usize(ending)] == 0) --ending;
            if (ending >= live && tip[0] != 0) {
                time += 1 + i64(rng() % 600);
                author = _person(rng, o);
                std::fprintf(out, "commit refs/heads/main\nmark :%lld\n", (long long)mark);
                std::fprintf(out, "author %s %lld +0000\ncommitter %s %lld +0000\n", author.c_str(), (long long)time,
                             author.c_str(), (long long)time);
                _data(out, "Merge branch '" + _branch_name(ending) + "' into main\n");
                // No file change follows, so the merge keeps the tree of its first parent, main's
                // tip.
                std::fprintf(out, "from :%lld\nmerge :%lld\n\n", (long long)tip[0], (long long)tip[usize(ending)]);
                tip[0] = mark;
                // Back to "not started": when the wave widens again, this number forks afresh from
                // the latest commit.
                tip[usize(ending)] = 0;
                // The merge has used up this mark. Each pass writes exactly one commit, which is
                // why mark - 1 and any mark drawn for a tag exist.
                continue;
            }
        }
        const int choices = o.wave > 0 ? std::max(_live_branches(o, mark), 1) : o.branches;
        int b = int(rng() % u64(choices));
        i64 p0 = tip[usize(b)];
        if (p0 == 0 && mark > 1) p0 = mark - 1;  // a new branch forks off the latest commit
        i64 other = 0;
        if (p0 != 0 && int(rng() % 100) < o.merge_percent) {
            // The drawn branch may have no tip (0) or be the parent itself, which must not be
            // listed twice; both give an ordinary commit, so the real share of merges lies below
            // merge_percent.
            other = tip[usize(rng() % u64(o.branches))];
            if (other == p0) other = 0;
        }
        time += 1 + i64(rng() % 600);
        author = _person(rng, o);
        subject = other ? "Merge branch '" + _branch_name(int(rng() % u64(o.branches))) + "'" : "";
        if (!other) {
            int words = o.long_subjects ? 6 + int(rng() % 9) : 3 + int(rng() % 7);
            for (int w = 0; w < words; ++w) {
                if (w) subject += ' ';
                subject += kWords[rng() % std::size(kWords)];
            }
        }
        std::fprintf(out, "commit refs/heads/%s\nmark :%lld\n", _branch_name(b).c_str(), (long long)mark);
        std::fprintf(out, "author %s %lld +0000\ncommitter %s %lld +0000\n", author.c_str(), (long long)time,
                     author.c_str(), (long long)time);
        _data(out, subject + "\n");
        // fast-import wants the parents after the message and before the file changes, "from"
        // ahead of "merge". Only the very first commit has no parent.
        if (p0) std::fprintf(out, "from :%lld\n", (long long)p0);
        if (other) std::fprintf(out, "merge :%lld\n", (long long)other);
        char name[32];
        std::snprintf(name, sizeof name, "f%02d.txt", b);
        std::fprintf(out, "M 100644 inline %s\n", name);
        // The mark in the text makes the file differ in each commit, so none of these commits is
        // empty.
        _data(out, "line " + std::to_string(mark) + "\n");
        std::fputc('\n', out);
        tip[usize(b)] = mark;
    }
    for (int t = 0; t < o.tags; ++t) {
        // Needs at least one commit when tags are asked for, as the draw is taken modulo the
        // commit count. Tag 717 becomes v71.7, so names do not repeat.
        i64 mark = 1 + i64(rng() % u64(o.commits));
        std::fprintf(out, "tag v%d.%d\nfrom :%lld\ntagger Release Bot <bot@example.com> %lld +0000\n", t / 10, t % 10,
                     (long long)mark, (long long)time);
        _data(out, "release " + std::to_string(t) + "\n");
    }
    std::fputs("done\n", out);
    // pclose waits for git and returns its exit status; the refs can be relied on only after that.
    if (pclose(out) != 0) {
        std::fprintf(stderr, "git fast-import failed\n");
        return false;
    }
    // fast-import writes objects and refs but no work tree, so the checkout fills it.
    if (std::system(("git -C " + q + " checkout -q main && touch " + q + kMarker).c_str()) != 0) return false;
    return true;
}

Synth_Options git_like_history() {
    Synth_Options o;
    o.commits = 85000;
    o.branches = 300;
    o.merge_percent = 6;
    o.tags = 718;  // with the 300 branches, 1,018 refs
    o.seed = 1005;
    o.long_subjects = true;
    o.authors = 1500;
    o.fewest_branches = 12;
    o.wave = 17000;
    return o;
}

bool shape_repo(const std::string& dir) {
    if (_exists(dir + kMarker)) return true;
    // shared/ lies beside the work tree (or a folder above it).
    std::string data;
    // Tries the source directory, then each folder above it: /a/b, then /a, then stops without
    // trying the root.
    for (std::string at = BRENVIK_SOURCE_DIR; !at.empty() && data.empty();) {
        const std::string candidate = at + "/shared/data/history-shape.fi.gz";
        if (_exists(candidate)) data = candidate;
        const size_t slash = at.find_last_of('/');
        at = slash == std::string::npos || slash == 0 ? std::string() : at.substr(0, slash);
    }
    // A non-empty variable wins even over a file found above.
    if (const char* d = std::getenv("BRENVIK_SHAPE_DATA"); d && *d) data = d;
    if (data.empty()) {
        std::fprintf(stderr, "shared/data/history-shape.fi.gz not found above %s (or set BRENVIK_SHAPE_DATA)\n",
                     BRENVIK_SOURCE_DIR);
        return false;
    }
    const std::string q = "'" + dir + "'";
    std::fprintf(stderr, "importing %s into %s ...\n", data.c_str(), dir.c_str());
    const std::string make = "rm -rf " + q + " && mkdir -p " + q + " && git init -q -b master " + q + " && zcat '" +
                             data + "' | git -C " + q + " fast-import --quiet && git -C " + q +
                             " checkout -q -f master && touch " + q + kMarker;
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "importing the history's shape failed\n");
        return false;
    }
    return true;
}

bool many_refs_repo(const std::string& dir, const std::string& shape, int branches, int tags, bool packed) {
    if (_exists(dir + kMarker)) return true;
    if (!shape_repo(shape)) return false;
    const std::string q = "'" + dir + "'";
    std::fprintf(stderr, "adding %d branches and %d tags to a copy of %s in %s ...\n", branches, tags, shape.c_str(),
                 dir.c_str());
    // The copy brings the shape's marker along, so it is removed before any ref is added. awk
    // numbers the commits: with 50,000 of each, branches take commits 1 to 50,000 and tags 20,001
    // to 70,000, named from t20001 on. The history must be that long, or fewer refs result.
    // update-ref applies its whole input as one transaction.
    const std::string make =
        "rm -rf " + q + " && cp -a '" + shape + "' " + q + " && rm -f " + q + kMarker + " && git -C " + q +
        " rev-list --all | awk 'NR<=" + std::to_string(branches) + " {print \"create refs/heads/team\" NR \"/b \" $1} NR>20000 && NR<=" +
        std::to_string(20000 + tags) + " {print \"create refs/tags/t\" NR \" \" $1}' | git -C " + q +
        " update-ref --stdin" + (packed ? " && git -C " + q + " pack-refs --all" : std::string()) + " && touch " + q +
        kMarker;
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "adding the refs failed\n");
        return false;
    }
    return true;
}

bool linked_worktree(const std::string& repo, const std::string& dir) {
    // In a linked work tree .git is a file, not a directory, so kMarker could not lie below it;
    // the file itself serves as the sign.
    if (_exists(dir + "/.git")) return true;
    // The prune drops the record of an earlier work tree whose directory is gone, which would make
    // git refuse the same path. --detach is needed because git does not check out one branch in
    // two work trees. `dir` should be absolute, as git -C resolves a relative one against `repo`.
    const std::string make = "git -C '" + repo + "' worktree prune && rm -rf '" + dir + "' && git -C '" + repo +
                             "' worktree add -q --detach '" + dir + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "making a linked work tree of %s failed\n", repo.c_str());
        return false;
    }
    return true;
}

std::string bench_data_dir() {
    // An empty variable counts as unset.
    if (const char* d = std::getenv("BRENVIK_BENCH_DATA"); d && *d) return d;
    return std::string(BRENVIK_SOURCE_DIR) + "/build/bench-data";
}

}  // namespace brenvik::bench
