// The polling fallback's looks: what a stat of each file git writes tells,
// and how the folders of refs are compared a slice at a time so that polling
// keeps to its share of a core however many folders there are.
#include "app/repo/watch_look.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <unordered_set>

#include "app/repo/watch.h"
#include "core/fnv.h"
#include "core/format.h"
#include "editor/core/elog/log.h"
#include "git/cmd.h"

namespace brenvik {
namespace {

std::atomic<usize> g_slice{0};  // folders a look compares; 0: as their cost allows

i64 _ns(const timespec& t) { return i64(t.tv_sec) * 1'000'000'000 + i64(t.tv_nsec); }

// What one stat of a watch file tells: its time, size and file id in one
// (git replaces what it rewrites, so a change shows even within one tick of
// the clock that stamps files; 0 when it cannot be read), its link count
// and the latest of its two times.
struct Stat_Seen {
    i64 stamp = 0;
    i64 links = -1;
    i64 changed_ns = 0;
};

Stat_Seen _seen(const struct stat& st) {
    u64 h = fnv1a64_u64(u64(_ns(st.st_mtim)));
    h = fnv1a64_u64(u64(st.st_size), h);
    h = fnv1a64_u64(u64(st.st_ino), h);
    return {.stamp = i64(h | 1), .links = i64(st.st_nlink), .changed_ns = std::max(_ns(st.st_mtim), _ns(st.st_ctim))};
}

Stat_Seen _see(const std::string& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    return _seen(st);
}

// `name` in the folder open as `dir` (links not followed: a folder of refs
// is walked without them).
Stat_Seen _see_in(int dir, const char* name) {
    struct stat st;
    if (dir < 0 || ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    return _seen(st);
}

bool _is_folder_entry(const std::string& path, const dirent* e) {
    if (e->d_type != DT_UNKNOWN) return e->d_type == DT_DIR;
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folders right inside `parent`.
std::vector<std::string> _subfolders(const std::string& parent) {
    std::vector<std::string> out;
    DIR* dir = ::opendir(parent.c_str());
    if (!dir) return out;
    while (dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = parent + "/" + std::string(name);
        if (_is_folder_entry(path, e)) out.push_back(std::move(path));
    }
    ::closedir(dir);
    return out;
}

// The folders open while a look compares the folders below them, innermost
// last: a folder's entry is read relative to its parent, which costs the
// system one step of a path instead of all of them. The folders are
// compared in the order of their paths, so a parent stays on the stack while
// its subfolders come, and each is opened once in a look.
struct Parent_Stack {
    struct Open {
        std::string_view path;
        int fd = -1;
    };
    std::vector<Open> open;

    // The folder `parent`, open (-1 when it cannot be opened: what lies in
    // it cannot be read either). `parent` stays valid while it is on the
    // stack.
    int at(std::string_view parent) {
        while (!open.empty() && !_inside(parent, open.back().path)) pop();
        if (!open.empty() && open.back().path == parent) return open.back().fd;
        const std::string path(parent);
        open.push_back({parent, ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)});
        return open.back().fd;
    }
    void pop() {
        if (open.back().fd >= 0) ::close(open.back().fd);
        open.pop_back();
    }
    ~Parent_Stack() {
        while (!open.empty()) pop();
    }
};

// A look over a repository's watch files, on whatever thread holds it.
// `folders` is where the folders below the roots of refs begin; they stay
// sorted by path, so a folder's listing finds which of its subfolders are
// new without a set of every path.
struct Look_Run {
    Watch_Look& look;
    usize folders = 0;
    std::vector<Watch_File> found;  // new folders, stamped as they are now
    bool changed = false;
    Parent_Stack parents;

    bool known(const std::string& path) const {
        auto first = look.files.begin() + std::ptrdiff_t(folders);
        auto at = std::lower_bound(first, look.files.end(), path,
                                   [](const Watch_File& f, const std::string& p) { return f.path < p; });
        return at != look.files.end() && at->path == path;
    }

    // `path` and every folder below it, as they are now: all new, as the
    // folder itself is (links are not followed, so no folder is reached
    // twice). With `since`, a folder changed after it counts as a change
    // (what the first listing finds may have changed since the first look
    // took the state files); one changed within the same tick of the file
    // clock does not, so that a repository just set up does not look changed.
    void walk(std::string path, i64 since) {
        std::vector<std::string> pending{std::move(path)};
        while (!pending.empty()) {
            Watch_File f{.path = std::move(pending.back()), .kind = Watch_File_Kind::Folder};
            pending.pop_back();
            const Stat_Seen seen = _see(f.path);
            if (seen.stamp == 0) continue;
            f.stamp = seen.stamp;
            f.links = seen.links;
            changed = changed || (since != 0 && seen.changed_ns > since);
            for (std::string& sub : _subfolders(f.path)) pending.push_back(std::move(sub));
            found.push_back(std::move(f));
        }
    }

    // A folder that gained or lost folders (or one on a file system that
    // counts none in its links) is listed: what is new in it is walked, and
    // counts as a change. What went shows as its folders failing their stat.
    void list(const std::string& parent) {
        for (std::string& sub : _subfolders(parent))
            if (!known(sub)) {
                changed = true;
                walk(std::move(sub), 0);
            }
    }

    // Compares entry `at` with its stamp; true when it changed. A folder of
    // refs changes whenever a ref in it is written, made or deleted (git
    // renames each into place), and its link count when a folder below it
    // comes or goes: only then is it listed again. A folder below the roots
    // is read relative to its parent, held open for its siblings.
    bool compare(usize at) {
        Watch_File& f = look.files[at];
        Stat_Seen seen;
        const usize slash = f.path.rfind('/');
        if (f.kind == Watch_File_Kind::Folder && slash != std::string::npos && slash > 0)
            seen = _see_in(parents.at(std::string_view(f.path).substr(0, slash)), f.path.c_str() + slash + 1);
        else
            seen = _see(f.path);
        if (seen.stamp == f.stamp) return false;
        f.stamp = seen.stamp;
        const bool relist = seen.stamp != 0 && (f.kind == Watch_File_Kind::Refs || f.kind == Watch_File_Kind::Folder) &&
                            look.listed &&
                            (seen.links != f.links || seen.links < 2);
        f.links = seen.links;
        if (relist) list(std::string(f.path));
        return true;
    }
};

f64 _thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return f64(t.tv_sec) + f64(t.tv_nsec) / 1e9;
}

// How many folders of refs the next look compares: as many as fit in the
// CPU one look may take (most of its share of a core over the time between
// looks: the rest is for handing the look to a worker and back) at what
// comparing one has cost so far, so that a round over all of them takes as
// few looks as that share allows; a cost not yet known is taken as that of
// a slow stat.
usize _slice(const Watch_Look& look, usize count) {
    if (const usize fixed = g_slice.load()) return std::min(count, fixed);
    constexpr f64 kBudget = 0.75 * WATCH_POLL_SHARE * WATCH_POLL_SECONDS;
    constexpr f64 kUnknownCost = 20e-6;
    const f64 each = look.folder_cost > 0 ? look.folder_cost : kUnknownCost;
    const f64 fits = std::max(kBudget - look.fixed_cost, kBudget / 4) / each;
    return std::min(count, std::max<usize>(WATCH_SLICE_LEAST, usize(fits)));
}

}  // namespace

// One look over `look`; true when a stamp differed. The state files and the
// roots of refs are compared every look, the folders below the roots in
// turn, a slice of them each look (`_slice`), so each is compared once in a
// round of looks that takes the least time polling's share of a core
// allows. `cost`, when given, gets the CPU seconds of the look as it is when
// nothing changed, which spaces the looks.
bool watch_look_once(Watch_Look& look, f64* cost) {
    const f64 start = _thread_cpu_seconds();
    if (cost) *cost = 0;
    Look_Run run{.look = look};
    std::vector<Watch_File>& files = look.files;
    while (run.folders < files.size() && files[run.folders].kind != Watch_File_Kind::Folder) ++run.folders;
    const usize fixed = run.folders;
    bool sweep = false;  // a hint changed: every folder this look
    for (usize i = 0; i < fixed; ++i) {
        const bool moved = run.compare(i);
        if (files[i].kind == Watch_File_Kind::Hint) sweep = sweep || moved;
        else run.changed = run.changed || moved;
    }
    const f64 fixed_end = _thread_cpu_seconds();
    const bool listed_before = look.listed;
    if (!look.listed) {
        // The first look that needs the folders finds them; until polling
        // is needed at all, opening a repository with many refs walks none.
        look.listed = true;
        for (usize i = 0; i < fixed; ++i)
            if (files[i].kind == Watch_File_Kind::Refs && files[i].stamp != 0)
                for (std::string& sub : _subfolders(files[i].path)) run.walk(std::move(sub), look.since_ns);
    } else {
        const usize count = files.size() - fixed;
        const usize share = sweep ? count : _slice(look, count);
        const usize first = count ? look.next_folder % count : 0;
        usize j = 0;
        for (; j < share; ++j) run.changed = run.compare(fixed + (first + j) % count) || run.changed;
        const f64 end = _thread_cpu_seconds();
        // The rest of a look that found nothing adds to it below. A sweep
        // comes of git having done something, rare enough not to space the
        // looks further.
        if (cost) *cost = sweep ? fixed_end - start : end - start;
        // What a look costs while nothing changes, for the size of the next
        // slices: a look that found something listed folders and walked.
        if (!run.changed && !sweep) {
            auto blend = [](f64 was, f64 now) { return was > 0 ? (was + now) / 2 : now; };
            look.fixed_cost = blend(look.fixed_cost, fixed_end - start);
            if (share) look.folder_cost = blend(look.folder_cost, (end - fixed_end) / f64(share));
        }
        // Something changed, so a refresh comes: the look goes on over the
        // other folders too, so that one git command that touched many of
        // them (a fetch, packing the refs) brings that one refresh rather
        // than one more with each look until the round is done. Rare
        // enough not to space the looks further.
        if (run.changed)
            for (; j < count; ++j) (void)run.compare(fixed + (first + j) % count);
        look.compared += j;
        look.next_folder = count ? (first + j) % count : 0;
    }
    // Only what changed can have gone.
    if (run.changed)
        std::erase_if(files, [](const Watch_File& f) { return f.kind == Watch_File_Kind::Folder && f.stamp == 0; });
    if (!run.found.empty()) {
        for (Watch_File& f : run.found) files.push_back(std::move(f));
        auto first = files.begin() + std::ptrdiff_t(fixed);
        std::sort(first, files.end(), [](const Watch_File& a, const Watch_File& b) { return a.path < b.path; });
        // Each folder once, whatever the listings of this look met.
        files.erase(std::unique(first, files.end(),
                                [](const Watch_File& a, const Watch_File& b) { return a.path == b.path; }),
                    files.end());
    }
    // Finding the folders is done once: it says nothing of what a look
    // costs. A look that found nothing costs all it took.
    if (cost && !listed_before) *cost = 0;
    else if (cost && !run.changed && !sweep) *cost = _thread_cpu_seconds() - start;
    return run.changed;
}

// The system clock as file times are stamped with it, in nanoseconds. The
// coarse clock is what stamps them, so a file changed after this moment
// never carries an earlier time.
i64 watch_file_clock_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return _ns(t);
}

Watch_Look watch_first_look(const Repo& repo) {
    Watch_Look look;
    look.files = watch_paths(repo);
    look.since_ns = watch_file_clock_ns();
    for (Watch_File& f : look.files) {
        const Stat_Seen seen = _see(f.path);
        f.stamp = seen.stamp;
        f.links = seen.links;
    }
    look.lock = watch_lock_look(repo);
    return look;
}

void watch_set_slice(usize folders) { g_slice.store(folders); }

}  // namespace brenvik
