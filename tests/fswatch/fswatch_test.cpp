// Tests of the directory watcher: the batching rules on a bare watcher record,
// then the inotify back end on real files in temporary folders (quiet period,
// skip list, bursts, new, renamed and deleted folders, symbolic links, stop,
// and the watch-limit and network-file-system reports).
#include "fswatch/fswatch.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fswatch/watch_internal.h"
#include "testkit.h"

namespace brenvik {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testkit::sh_ok;
using testkit::shq;
using testkit::Temp_Dir;
using testkit::write_file;

constexpr auto kPatience = 30s;

struct Batch {
    std::vector<std::string> paths;
    bool overflow = false;
    i64 seen_ns = 0;
    Clock::time_point at;

    bool has(std::string_view path) const {
        for (const std::string& p : paths)
            if (p == path) return true;
        return false;
    }
};

// Collects delivered batches; tests wait on it for a condition.
struct Sink {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<Batch> batches;

    static void on_change(void* user, std::span<const std::string_view> paths, bool overflow, i64 seen_ns) {
        auto* s = static_cast<Sink*>(user);
        Batch b;
        for (std::string_view p : paths) b.paths.emplace_back(p);
        b.overflow = overflow;
        b.seen_ns = seen_ns;
        b.at = Clock::now();
        std::lock_guard<std::mutex> hold(s->lock);
        s->batches.push_back(std::move(b));
        s->cv.notify_all();
    }

    bool wait(const std::function<bool(const std::vector<Batch>&)>& done) {
        std::unique_lock<std::mutex> hold(lock);
        return cv.wait_for(hold, kPatience, [&] { return done(batches); });
    }
    bool wait_path(std::string_view path) {
        return wait([&](const std::vector<Batch>& bs) {
            for (const Batch& b : bs)
                if (b.has(path)) return true;
            return false;
        });
    }
    bool wait_overflow() {
        return wait([](const std::vector<Batch>& bs) {
            for (const Batch& b : bs)
                if (b.overflow) return true;
            return false;
        });
    }
    std::vector<Batch> all() {
        std::lock_guard<std::mutex> hold(lock);
        return batches;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(lock);
        batches.clear();
    }
    // Paths of every batch so far that start with `prefix`.
    std::vector<std::string> under(std::string_view prefix) {
        std::vector<std::string> found;
        for (const Batch& b : all())
            for (const std::string& p : b.paths)
                if (p.starts_with(prefix)) found.push_back(p);
        return found;
    }
};

// A started watcher that stops itself.
struct Watch {
    Watcher* w = nullptr;
    Watch(Sink& sink, std::vector<std::string_view> roots, std::vector<std::string_view> skip = {},
          std::vector<std::string_view> first = {}) {
        w = start(roots, skip, Sink::on_change, &sink, first);
    }
    ~Watch() { stop(w); }
};

// Resets the back end's test hooks however a test ends.
struct Hooks_Reset {
    ~Hooks_Reset() {
        Watch_Test_Hooks& h = watch_test_hooks();
        h.max_watches.store(-1);
        std::lock_guard<std::mutex> hold(h.lock);
        h.network_root.clear();
    }
};

void make_dirs(const std::string& path) { sh_ok("mkdir -p " + shq(path)); }

// Writes `sentinel` and waits for it: inotify keeps the order of events, so
// after that, every change made before it has been delivered too.
void settle(Sink& sink, const std::string& sentinel) {
    write_file(sentinel, "x");
    ASSERT_TRUE(sink.wait_path(sentinel)) << sentinel;
}

TEST(FswatchClean, DropsTrailingSlashesOnly) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"/a/b/", "/a/b"}, {"/a/b//", "/a/b"}, {"/", "/"},       {"//", "/"},
        {"a\\", "a\\"},    {"a\\b\\", "a\\b\\"}, {"", ""},       {"/a/b", "/a/b"},
    };
    for (const Case& c : cases) EXPECT_EQ(_clean(c.in), c.out) << c.in;
}

// The batching rules on a record without a back end: one entry per path,
// the skip filter, the 512-path cap, and the quiet period and maximum wait.
TEST(FswatchBatch, CollectsSkipsCapsAndFallsDue) {
    Sink sink;
    Watcher w;
    w.change = Sink::on_change;
    w.user = &sink;
    w.skip.insert("/r/objects");
    EXPECT_EQ(_due_in(&w), -1);

    EXPECT_EQ(w.quiet_ns, WATCH_QUIET_NS);
    for (int i = 0; i < 5; ++i) _add(&w, "/r/f");
    _add(&w, "/r/objects");
    _add(&w, "/r/objects/ab/cd");
    _add(&w, "/r/objects2/x");
    EXPECT_LE(_due_in(&w), WATCH_QUIET_NS / 1'000'000);
    // A quiet period far longer than this thread can be held up between its
    // steps, so "not yet due" holds whenever it runs.
    constexpr i64 kHour = 3600 * 1'000'000'000ll;
    w.quiet_ns = kHour;
    EXPECT_GE(_due_in(&w), 1);
    _flush_due(&w);
    EXPECT_TRUE(sink.all().empty()) << "delivered before the quiet period";

    // A stream that never quietens still goes out after the maximum wait.
    w.first_event_ns = _now_ns() - WATCH_MAX_WAIT_NS + 50'000'000;
    EXPECT_LE(_due_in(&w), 50);
    w.first_event_ns -= 100'000'000;
    EXPECT_EQ(_due_in(&w), 0);
    _flush_due(&w);
    std::vector<Batch> got = sink.all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].paths, (std::vector<std::string>{"/r/f", "/r/objects2/x"}));
    EXPECT_FALSE(got[0].overflow);
    EXPECT_EQ(_due_in(&w), -1);
    w.quiet_ns = WATCH_QUIET_NS;

    for (int i = 0; i < 600; ++i) _add(&w, "/r/" + std::to_string(i));
    w.last_event_ns -= WATCH_QUIET_NS;
    _flush_due(&w);
    got = sink.all();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].paths.size(), WATCH_MAX_PENDING);
    EXPECT_EQ(got[1].paths[0], "/r/0");
    EXPECT_TRUE(got[1].overflow);

    // An overflow alone is still delivered, with no paths.
    _mark_overflow(&w);
    w.last_event_ns -= WATCH_QUIET_NS;
    _flush_due(&w);
    got = sink.all();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[2].paths.empty());
    EXPECT_TRUE(got[2].overflow);
}

// After an overflow, files are no longer listed but new folders still are,
// up to the same cap: their owner may want to know what they are.
TEST(FswatchBatch, AnOverflowedBatchStillListsNewFolders) {
    Sink sink;
    Watcher w;
    w.change = Sink::on_change;
    w.user = &sink;
    for (int i = 0; i < 600; ++i) _add(&w, "/r/" + std::to_string(i));
    _add(&w, "/r/out", true);
    _add(&w, "/r/out", true);
    _add(&w, "/r/late-file");
    for (usize i = 0; i < WATCH_MAX_PENDING + 10; ++i) _add(&w, "/r/dir" + std::to_string(i), true);
    w.last_event_ns -= WATCH_QUIET_NS;
    _flush_due(&w);
    std::vector<Batch> got = sink.all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].overflow);
    EXPECT_EQ(got[0].paths.size(), 2 * WATCH_MAX_PENDING);
    EXPECT_EQ(got[0].paths[WATCH_MAX_PENDING], "/r/out");
    EXPECT_FALSE(got[0].has("/r/late-file"));

    // The next batch starts counting afresh.
    for (int i = 0; i < 600; ++i) _add(&w, "/s/" + std::to_string(i));
    _add(&w, "/s/out", true);
    w.last_event_ns -= WATCH_QUIET_NS;
    _flush_due(&w);
    got = sink.all();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[1].has("/s/out"));
}

i64 _coarse_now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return i64(t.tv_sec) * 1'000'000'000 + i64(t.tv_nsec);
}

i64 _ctime_ns(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return i64(st.st_ctim.tv_sec) * 1'000'000'000 + i64(st.st_ctim.tv_nsec);
}

// Given a moment, the first walk reports what changed at or after it
// (written, made or removed in a folder) and nothing older: what changed
// before the walk reached a folder is not lost.
TEST(Fswatch, TheFirstWalkReportsWhatChangedSinceTheMomentGiven) {
    Temp_Dir dir;
    make_dirs(dir.join("old/deep"));
    make_dirs(dir.join("new"));
    make_dirs(dir.join("gone"));
    write_file(dir.join("old/a.txt"), "a");
    write_file(dir.join("old/deep/b.txt"), "b");
    write_file(dir.join("new/edited.txt"), "c");
    write_file(dir.join("gone/removed.txt"), "d");
    write_file(dir.join("last"), "x");
    const i64 last = _ctime_ns(dir.join("last"));
    auto end = Clock::now() + kPatience;
    while (_coarse_now_ns() <= last && Clock::now() < end) std::this_thread::yield();
    const i64 since = _coarse_now_ns();
    ASSERT_GT(since, last);

    write_file(dir.join("new/edited.txt"), "changed");
    write_file(dir.join("new/added.txt"), "e");
    sh_ok("rm " + shq(dir.join("gone/removed.txt")));

    Sink sink;
    std::vector<std::string_view> roots{dir.path()};
    Watcher* w = start(roots, {}, Sink::on_change, &sink, {}, since);
    ASSERT_TRUE(w);
    settle(sink, dir.join("sentinel"));
    std::vector<std::string> found = sink.under(dir.path());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{dir.join("gone"), dir.join("new"), dir.join("new/added.txt"),
                                                 dir.join("new/edited.txt"), dir.join("sentinel")}));
    stop(w);
}

// When the test thread wrote: its clock read just before each write began
// and just after it ended. The watcher sees a write between the two, so
// what the batching promises is bound by these times, whenever the test
// thread happens to run.
struct Writes {
    std::vector<Clock::time_point> before, after;

    void write(const std::string& path, std::string_view content) {
        before.push_back(Clock::now());
        write_file(path, content);
        after.push_back(Clock::now());
    }
    // Writes that the watcher may have seen a quiet period apart: from the
    // start of one to the end of the next.
    int quiet_gaps() const {
        int gaps = 0;
        for (usize i = 0; i + 1 < before.size(); ++i)
            gaps += after[i + 1] - before[i] >= std::chrono::nanoseconds(WATCH_QUIET_NS);
        return gaps;
    }
    // From the start of the first write to the end of the last.
    Clock::duration span() const { return after.back() - before.front(); }
};

// Five writes of one file, none a quiet period after the one before, give
// one batch, delivered no sooner than the quiet period after the last write
// began. A round in which the test thread was held up for a quiet period
// between two writes (a loaded machine) rightly gives two batches: it does
// not count, and another round writes another file.
TEST(Fswatch, EditingAFileGivesOneBatchAfterTheQuietPeriod) {
    constexpr int kRounds = 20;
    Temp_Dir dir;
    for (int round = 0; round < kRounds; ++round) write_file(dir.join("f" + std::to_string(round)), "0");
    Sink sink;
    Watch watch(sink, {dir.path()});
    ASSERT_TRUE(watch.w);

    bool judged = false;
    for (int round = 0; round < kRounds && !judged; ++round) {
        const std::string file = dir.join("f" + std::to_string(round));
        sink.clear();
        Writes writes;
        for (int i = 1; i <= 5; ++i) writes.write(file, std::to_string(i));
        ASSERT_TRUE(sink.wait_path(file));
        // Anything later that names the file comes before the sentinel.
        settle(sink, dir.join("sentinel" + std::to_string(round)));
        if (writes.quiet_gaps() > 0 || writes.span() >= std::chrono::nanoseconds(WATCH_MAX_WAIT_NS)) continue;
        judged = true;
        std::vector<Batch> with_file;
        for (const Batch& b : sink.all())
            if (b.has(file)) with_file.push_back(b);
        ASSERT_EQ(with_file.size(), 1u);
        EXPECT_EQ(with_file[0].paths, std::vector<std::string>{file});
        EXPECT_FALSE(with_file[0].overflow);
        EXPECT_GE(with_file[0].at - writes.before.back(), std::chrono::nanoseconds(WATCH_QUIET_NS));
        // The batch was read after its last change began, and is told on
        // the clock its owner compares with.
        const auto on_clock = [](Clock::time_point t) {
            return i64(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
        };
        EXPECT_GT(with_file[0].seen_ns, on_clock(writes.before.back()));
        EXPECT_LT(with_file[0].seen_ns, on_clock(with_file[0].at));
        EXPECT_LT(with_file[0].seen_ns, watch_clock_ns());
    }
    EXPECT_TRUE(judged) << "in " << kRounds << " rounds the test thread never wrote five times within "
                        << WATCH_QUIET_NS / 1'000'000 << " ms";
    EXPECT_FALSE(watch_failed(watch.w));
}

TEST(Fswatch, SkippedFoldersYieldNothing) {
    Temp_Dir dir;
    std::string skipped = dir.join("objects");
    std::string later = dir.join("build");
    make_dirs(skipped);
    make_dirs(dir.join("objects2"));
    Sink sink;
    Watch watch(sink, {dir.path()}, {skipped + "/", later});
    ASSERT_TRUE(watch.w);

    for (int i = 0; i < 10000; ++i) write_file(skipped + "/" + std::to_string(i), "x");
    // A skipped folder that appears only now is left alone as well.
    make_dirs(later + "/deep");
    for (int i = 0; i < 100; ++i) write_file(later + "/deep/" + std::to_string(i), "x");
    write_file(dir.join("objects2/x"), "x");
    settle(sink, dir.join("sentinel"));

    EXPECT_EQ(sink.under(skipped + "/"), std::vector<std::string>{});
    EXPECT_EQ(sink.under(later), std::vector<std::string>{});
    EXPECT_FALSE(sink.under(dir.join("objects2/x")).empty());
    for (const Batch& b : sink.all()) EXPECT_FALSE(b.overflow);
}

// 300 files written three times each come in few batches, each path once in
// each: one batch, and one more for each time the burst outlasted the
// maximum wait or the test thread was held up for a quiet period between
// two writes (a loaded machine).
TEST(Fswatch, BurstsCollapse) {
    Temp_Dir dir;
    make_dirs(dir.join("src"));
    Sink sink;
    Watch watch(sink, {dir.path()});
    ASSERT_TRUE(watch.w);

    Writes writes;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 300; ++i) writes.write(dir.join("src/" + std::to_string(i)), std::to_string(round));
    std::string last = dir.join("src/299");
    ASSERT_TRUE(sink.wait_path(last));
    settle(sink, dir.join("sentinel"));
    int burst_batches = 0;
    usize seen = 0;
    Clock::time_point last_delivered = writes.before.front();
    for (const Batch& b : sink.all()) {
        std::vector<std::string> paths = b.paths;
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end()) << "a path twice in one batch";
        usize in_src = 0;
        for (const std::string& p : paths) in_src += p.starts_with(dir.join("src/"));
        if (in_src > 0) {
            ++burst_batches;
            last_delivered = b.at;
        }
        seen += in_src;
        EXPECT_FALSE(b.overflow);
    }
    // A batch cut short by the maximum wait covered that long of the time
    // from the first write to the last batch's delivery.
    const auto max_wait_cuts = (last_delivered - writes.before.front()) / std::chrono::nanoseconds(WATCH_MAX_WAIT_NS);
    EXPECT_LE(burst_batches, 1 + writes.quiet_gaps() + int(max_wait_cuts))
        << writes.quiet_gaps() << " held-up writes, " << max_wait_cuts << " maximum waits";
    EXPECT_GE(seen, 300u);

    // More different paths than a batch lists: an overflow, never more
    // paths. The paths must have come in one batch for that: a round that
    // the test thread spread over a quiet period or the maximum wait does
    // not count, and another round writes new files.
    bool overflowed = false;
    for (int round = 0; round < 10 && !overflowed; ++round) {
        sink.clear();
        Writes many;
        for (int i = 0; i < 600; ++i) many.write(dir.join("n" + std::to_string(round) + "-" + std::to_string(i)), "x");
        if (many.quiet_gaps() > 0 || many.span() >= std::chrono::nanoseconds(WATCH_MAX_WAIT_NS)) {
            settle(sink, dir.join("sentinel" + std::to_string(round)));
            continue;
        }
        ASSERT_TRUE(sink.wait_overflow());
        overflowed = true;
        for (const Batch& b : sink.all()) EXPECT_LE(b.paths.size(), WATCH_MAX_PENDING);
    }
    EXPECT_TRUE(overflowed) << "the test thread never wrote 600 files within a quiet period of each other";
}

TEST(Fswatch, NewFoldersAreWatchedAndReported) {
    Temp_Dir dir;
    Sink sink;
    Watch watch(sink, {dir.path()});
    ASSERT_TRUE(watch.w);

    // Created and filled at once: the file may predate the new folders'
    // watches, so the walk that adds them reports what it finds.
    sh_ok("mkdir -p n/m/k && echo x > n/m/k/f", dir.path());
    ASSERT_TRUE(sink.wait_path(dir.join("n/m/k/f")));
    ASSERT_TRUE(sink.wait_path(dir.join("n")));
    write_file(dir.join("n/m/k/g"), "later");
    EXPECT_TRUE(sink.wait_path(dir.join("n/m/k/g")));
}

TEST(Fswatch, MovedFoldersOverflowAndStayWatched) {
    Temp_Dir dir;
    Temp_Dir outside;
    make_dirs(dir.join("d/sub"));
    make_dirs(outside.join("x/y"));
    Sink sink;
    Watch watch(sink, {dir.path()});
    ASSERT_TRUE(watch.w);

    sh_ok("mv d e", dir.path());
    ASSERT_TRUE(sink.wait_overflow());
    sink.clear();
    write_file(dir.join("e/sub/f"), "x");
    ASSERT_TRUE(sink.wait_path(dir.join("e/sub/f")));
    EXPECT_EQ(sink.under(dir.join("d/")), std::vector<std::string>{}) << "stale path after the rename";

    // Moved in from outside: watched; moved out: no longer reported.
    sh_ok("mv " + shq(outside.join("x")) + " " + shq(dir.join("in")));
    ASSERT_TRUE(sink.wait_overflow());
    sink.clear();
    write_file(dir.join("in/y/z"), "x");
    ASSERT_TRUE(sink.wait_path(dir.join("in/y/z")));
    sh_ok("mv " + shq(dir.join("e")) + " " + shq(outside.join("e")));
    ASSERT_TRUE(sink.wait_overflow());
    sink.clear();
    write_file(outside.join("e/sub/gone"), "x");
    settle(sink, dir.join("sentinel"));
    for (const Batch& b : sink.all())
        for (const std::string& p : b.paths) EXPECT_EQ(p.find("gone"), std::string::npos) << p;
    EXPECT_FALSE(watch_failed(watch.w));
}

TEST(Fswatch, SymbolicLinksAreNotFollowed) {
    Temp_Dir dir;
    Temp_Dir outside;
    make_dirs(dir.join("real"));
    ASSERT_EQ(::symlink(outside.path().c_str(), dir.join("out").c_str()), 0);
    ASSERT_EQ(::symlink(dir.path().c_str(), dir.join("real/loop").c_str()), 0);
    Sink sink;
    Watch watch(sink, {dir.path()});
    ASSERT_TRUE(watch.w);

    write_file(outside.join("f"), "x");
    settle(sink, dir.join("sentinel"));
    EXPECT_EQ(sink.under(dir.join("out/")), std::vector<std::string>{});
    EXPECT_EQ(sink.under(dir.join("real/loop/")), std::vector<std::string>{});

    // A root that is itself a link is the folder its caller named: watched.
    Sink via_link;
    std::string link_root = outside.join("root-link");
    ASSERT_EQ(::symlink(dir.path().c_str(), link_root.c_str()), 0);
    Watch linked(via_link, {link_root});
    ASSERT_TRUE(linked.w);
    write_file(dir.join("real/g"), "x");
    EXPECT_TRUE(via_link.wait_path(link_root + "/real/g"));
}

TEST(Fswatch, StopDropsPendingChangesAndJoins) {
    Temp_Dir dir;
    Sink sink;
    Watcher* w = start(std::vector<std::string_view>{dir.path()}, {}, Sink::on_change, &sink);
    ASSERT_TRUE(w);
    {
        std::lock_guard<std::mutex> hold(w->lock);
        w->quiet_ns = w->max_wait_ns = 3600 * 1'000'000'000ll;
    }
    write_file(dir.join("f"), "x");
    bool pending = false;
    for (auto until = Clock::now() + kPatience; !pending && Clock::now() < until;) {
        std::this_thread::sleep_for(5ms);
        std::lock_guard<std::mutex> hold(w->lock);
        pending = !w->pending.empty();
    }
    ASSERT_TRUE(pending);
    stop(w);
    EXPECT_TRUE(sink.all().empty());
    stop(nullptr);
}

TEST(Fswatch, NothingToWatchStartsNothing) {
    Temp_Dir dir;
    write_file(dir.join("file"), "x");
    Sink sink;
    for (std::string root : {dir.join("missing"), dir.join("file"), std::string()}) {
        Watch watch(sink, {root});
        EXPECT_FALSE(watch.w) << root;
    }
}

TEST(Fswatch, WatchLimitKeepsFirstFoldersAndReportsFailure) {
    Hooks_Reset reset;
    Temp_Dir dir;
    for (const char* d : {"a", "b", "c", ".g/refs/heads"}) make_dirs(dir.join(d));
    watch_test_hooks().max_watches.store(4);
    Sink sink;
    std::string git = dir.join(".g");
    Watch watch(sink, {dir.path()}, {}, {git, "/elsewhere"});
    ASSERT_TRUE(watch.w);
    EXPECT_TRUE(watch_failed(watch.w));
    EXPECT_EQ(watch_failure(watch.w), Watch_Failure::Watch_Limit);

    // The git-like folders came first, then the root: those four stay watched.
    write_file(dir.join("a/x"), "x");
    write_file(git + "/refs/heads/main", "x");
    settle(sink, dir.join("top"));
    EXPECT_TRUE(sink.wait_path(git + "/refs/heads/main"));
    EXPECT_EQ(sink.under(dir.join("a/")), std::vector<std::string>{});

    // A folder made now cannot be watched either, but is still reported.
    make_dirs(dir.join("new"));
    EXPECT_TRUE(sink.wait_path(dir.join("new")));
    EXPECT_EQ(watch_failure(watch.w), Watch_Failure::Watch_Limit);
}

TEST(Fswatch, NetworkRootsAreLeftOutAndReported) {
    Hooks_Reset reset;
    Temp_Dir local;
    Temp_Dir remote;
    {
        std::lock_guard<std::mutex> hold(watch_test_hooks().lock);
        watch_test_hooks().network_root = remote.path();
    }
    Sink sink;
    {
        Watch only_remote(sink, {remote.path()});
        EXPECT_FALSE(only_remote.w);
    }
    Watch watch(sink, {local.path(), remote.path()});
    ASSERT_TRUE(watch.w);
    EXPECT_EQ(watch_failure(watch.w), Watch_Failure::Network_Fs);
    write_file(remote.join("r"), "x");
    settle(sink, local.join("l"));
    EXPECT_EQ(sink.under(remote.path()), std::vector<std::string>{});
}

TEST(Fswatch, SetSkipAddsAndRemovesWatches) {
    Temp_Dir dir;
    make_dirs(dir.join("s/inner"));
    make_dirs(dir.join("t"));
    Sink sink;
    Watch watch(sink, {dir.path()}, {dir.join("s")});
    ASSERT_TRUE(watch.w);

    std::string t = dir.join("t");
    std::string_view skip_t[] = {t};
    set_skip(watch.w, skip_t);
    // The folder comes back into the watch shortly after; keep touching it.
    std::string f = dir.join("s/inner/f");
    bool seen = false;
    for (auto until = Clock::now() + kPatience; !seen && Clock::now() < until;) {
        write_file(f, "x");
        std::unique_lock<std::mutex> hold(sink.lock);
        seen = sink.cv.wait_for(hold, 500ms, [&] {
            for (const Batch& b : sink.batches)
                if (b.has(f)) return true;
            return false;
        });
    }
    EXPECT_TRUE(seen);
    write_file(dir.join("t/x"), "x");
    settle(sink, dir.join("sentinel"));
    EXPECT_EQ(sink.under(t), std::vector<std::string>{});
}

TEST(Fswatch, ARootThatGoesAwayIsReported) {
    Temp_Dir dir;
    std::string root = dir.join("repo");
    make_dirs(root + "/sub");
    Sink sink;
    Watch watch(sink, {root});
    ASSERT_TRUE(watch.w);
    sh_ok("rm -rf " + shq(root));
    ASSERT_TRUE(sink.wait_overflow());
    bool lost = false;
    for (auto until = Clock::now() + kPatience; !lost && Clock::now() < until;) {
        lost = watch_failure(watch.w) == Watch_Failure::Root_Lost;
        if (!lost) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(lost);
}

}  // namespace
}  // namespace brenvik
