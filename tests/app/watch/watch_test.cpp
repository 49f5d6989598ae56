// The repository watch policy against real watchers, real git and real
// files: which changes refresh a tab, which are filtered out (git's lock files
// and stores, ignored files and folders), the active-tab and busy rules, the
// polling fallback and shutdown. The UI thread is the test thread, running
// the posted batches and job completions from the harness's queue.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "app/repo/jobs.h"
#include "app/repo/refresh.h"
#include "app/repo/snapshot.h"
#include "app/repo/watch.h"
#include "app/toast.h"
#include "fswatch/fswatch.h"
#include "fswatch/watch_internal.h"
#include "editor/platform/window/window.h"
#include "file_looks.h"
#include "git/cmd.h"
#include "testkit.h"
#include "ui/ui.h"

namespace brenvik {
namespace {

using testkit::Git_Repo;
using testkit::sh_ok;

// Refreshes asked for by watching, per tab id; each still runs for real.
std::map<i64, int> g_refreshes;

void _counting_refresh(App& app) {
    ++g_refreshes[app.tab->id];
    refresh_request(app);
}

// The watch timer, armed by the policy and fired by the test (there is no
// window whose loop would run it).
std::vector<std::pair<void (*)(void*), void*>> g_timers;

void _capture_timer(u32, void (*proc)(void*), void* data) { g_timers.emplace_back(proc, data); }

// Runs the timers armed so far, as the window's loop would once their time
// came; true when there was one.
bool fire_timers() {
    std::vector<std::pair<void (*)(void*), void*>> due;
    due.swap(g_timers);
    for (auto& [proc, data] : due) proc(data);
    return !due.empty();
}

i64 _ctime_ns(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return i64(st.st_ctim.tv_sec) * 1'000'000'000 + i64(st.st_ctim.tv_nsec);
}

// Waits until the clock that stamps files has moved past `path`'s time, so
// whatever was written up to it counts as older than what comes next.
void clock_past(const std::string& path) {
    const i64 stamped = _ctime_ns(path);
    EXPECT_TRUE(harness::pump_until([&] {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return i64(now.tv_sec) * 1'000'000'000 + i64(now.tv_nsec) > stamped;
    }));
}

int toasts_saying(std::string_view part) {
    int n = 0;
    for (const Toast_Note& t : toasts_take()) n += t.text.find(part) != std::string::npos;
    return n;
}

// Writes `count` small files named f0.. into `folder` (made when missing).
void write_files(const std::string& folder, int count, std::string_view content) {
    ::mkdir(folder.c_str(), 0755);
    for (int i = 0; i < count; ++i) {
        std::string path = folder + "/f" + std::to_string(i);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::write(fd, content.data(), content.size()), ssize_t(content.size()));
        ::close(fd);
    }
}

// ---- the tap: one batch per change, whatever the machine's load ------------------
//
// A watcher hands a batch over once its changes have been quiet for a
// moment, so how many batches one change becomes depends on how busy the
// machine is. These tests count the reactions to a change, so the tap takes
// the place of a tab's watcher (a real one, on the same folders) and holds
// what it delivers until a barrier file, written after the change, comes
// through; then it hands the policy everything before it as one batch, as
// the watcher itself would on an idle machine. The tests wait for that, and
// never for time to pass.

constexpr std::string_view kBarrier = "watch-barrier-";

enum class Tap_Outcome : u8 { Waiting, Released, Again };

struct Tap {
    Watch_Change forward = nullptr;  // the policy's change procedure
    void* forward_user = nullptr;
    // Watcher thread, under the lock.
    std::mutex lock;
    std::vector<std::string> held;  // each once, in arrival order
    std::set<std::string> held_set;
    bool held_overflow = false;
    i64 held_seen_ns = 0;  // the latest moment a held batch was read
    std::string awaited;  // the barrier file that releases what is held
    // Test thread.
    std::string current;
    Tap_Outcome outcome = Tap_Outcome::Waiting;
};

// Posted after the batch it releases, so that batch has been handled when
// it runs.
struct Tap_Note {
    Tap* tap = nullptr;
    std::string barrier;
    bool released = false;
};

void _tap_note(void* data) {
    std::unique_ptr<Tap_Note> note(static_cast<Tap_Note*>(data));
    Tap& t = *note->tap;
    if (note->barrier == t.current) t.outcome = note->released ? Tap_Outcome::Released : Tap_Outcome::Again;
}

void _tap_change(void* user, std::span<const std::string_view> paths, bool overflow, i64 seen_ns) {
    Tap& t = *static_cast<Tap*>(user);
    std::lock_guard<std::mutex> hold(t.lock);
    bool arrived = false;
    bool holds = overflow;
    for (std::string_view path : paths) {
        std::string_view name = path.substr(path.rfind('/') + 1);
        if (name.starts_with(kBarrier)) {
            arrived = arrived || name == t.awaited;
            continue;
        }
        holds = true;
        if (!t.held_set.emplace(path).second) continue;
        if (t.held.size() < WATCH_MAX_PENDING) {
            t.held.emplace_back(path);
        } else {
            t.held_overflow = true;  // as the watcher does
        }
    }
    t.held_overflow = t.held_overflow || overflow;
    // A batch of barrier files alone tells nothing: its moment is not the
    // changes' (the watcher's own batch would carry both).
    if (holds) t.held_seen_ns = std::max(t.held_seen_ns, seen_ns);
    if (!arrived) {
        // A batch that overflowed lists nothing more, so the barrier file
        // may have gone by unseen: the test writes another.
        if (overflow && !t.awaited.empty()) job_post(_tap_note, new Tap_Note{&t, t.awaited, false});
        return;
    }
    std::vector<std::string_view> batch(t.held.begin(), t.held.end());
    if (!batch.empty() || t.held_overflow) t.forward(t.forward_user, batch, t.held_overflow, t.held_seen_ns);
    t.held.clear();
    t.held_set.clear();
    t.held_overflow = false;
    t.held_seen_ns = 0;
    job_post(_tap_note, new Tap_Note{&t, t.awaited, true});
    t.awaited.clear();
}

class Watch_Test : public harness::Ui_Thread {
protected:
    void SetUp() override {
        Ui_Thread::SetUp();
        g_refreshes.clear();
        g_timers.clear();
        watch_set_allowed(true);
        watch_set_refresh(_counting_refresh);
        watch_set_timer(_capture_timer);
    }

    void TearDown() override {
        Tab* previous = app.tab;
        for (Tab* tab : app.tabs) {
            app.tab = tab;
            watch_stop(app);
        }
        app.tab = previous;
        watch_set_refresh(nullptr);
        watch_set_timer(nullptr);
        watch_set_lock_cap(-1);
        g_timers.clear();
        watch_set_allowed(true);
        watch_test_hooks().max_watches.store(-1);
        Ui_Thread::TearDown();
    }

    // Opens the repository in a new active tab and waits for the watch-start
    // job and the first look to complete, then puts the tap in place of its
    // watcher and waits for the refresh that the start asked for.
    Tab* watch(const Git_Repo& repo, bool expect_watcher = true) {
        Tab* tab = open_tab(repo.path());
        watch_init(app);
        EXPECT_TRUE(harness::pump_until([&] {
            return !tab->watch_starting && !tab->watch_polling && (!expect_watcher || tab->watcher != nullptr);
        }));
        if (tab->watcher) tap(tab);
        settle(tab);
        g_refreshes.clear();
        return tab;
    }

    // The same, with no watcher to be had: the tab falls back to polling.
    Tab* polled(const Git_Repo& repo) {
        watch_test_hooks().max_watches.store(0);
        Tab* tab = watch(repo, false);
        watch_test_hooks().max_watches.store(-1);
        EXPECT_EQ(tab->watcher, nullptr);
        return tab;
    }

    // A branch `team<i>/b` in each of `folders` folders, and a commit beside
    // HEAD for them to move to.
    static std::string branches_in_folders(Git_Repo& repo, int folders, const std::string& more = "") {
        std::string lines;
        for (int i = 0; i < folders; ++i) lines += "create refs/heads/team" + std::to_string(i) + "/b HEAD\n";
        repo.write("refs.txt", lines + more);
        testkit::sh_ok("git update-ref --stdin < refs.txt", repo.path());
        std::string other = repo.git("commit-tree -m other HEAD^{tree}");
        other.pop_back();
        return other;
    }

    // A watcher on the same folders (with the same test hooks) that reports
    // through the tap. Its fields are those `start` was given; they never
    // change while it runs.
    void tap(Tab* tab) {
        Watcher* w = tab->watcher;
        auto t = std::make_unique<Tap>();
        t->forward = w->change;
        t->forward_user = w->user;
        const std::vector<std::string> roots = w->roots, first = w->first;
        stop(w);
        std::pmr::monotonic_buffer_resource mem;
        std::vector<std::string_view> ignored(tab->ignored_dirs.begin(), tab->ignored_dirs.end());
        std::pmr::vector<std::string_view> skip = _skip_list(tab->repo, ignored, &mem);
        std::vector<std::string_view> root_views(roots.begin(), roots.end()), first_views(first.begin(), first.end());
        tab->watcher = start(root_views, skip, _tap_change, t.get(), first_views);
        ASSERT_NE(tab->watcher, nullptr);
        taps[tab] = std::move(t);
    }

    // Waits until every change made so far has reached the tab's watch
    // policy (as one batch) and what it started has finished.
    void barrier(Tab* tab) {
        Tap& t = *taps.at(tab);
        for (t.outcome = Tap_Outcome::Again; t.outcome == Tap_Outcome::Again;) {
            t.current = std::string(kBarrier) + std::to_string(++barriers);
            t.outcome = Tap_Outcome::Waiting;
            {
                std::lock_guard<std::mutex> hold(t.lock);
                t.awaited = t.current;
            }
            testkit::write_file(tab->repo.git_dir + "/" + t.current, "");
            ASSERT_TRUE(harness::pump_until([&] { return t.outcome != Tap_Outcome::Waiting; }));
        }
        settle(tab);
    }

    // Waits until the tab's refresh and check jobs have completed.
    void settle(Tab* tab) {
        EXPECT_TRUE(harness::pump_until([&] { return !tab->refresh_in_flight && !tab->check_running; }));
    }

    int refreshes(const Tab* tab) { return g_refreshes[tab->id]; }

    // The frame's watch step at `t` (UI clock), and the look it handed to a
    // worker seen through to its completion.
    void poll_at(Tab* tab, f64 t) {
        watch_frame(app, t);
        EXPECT_TRUE(harness::pump_until([&] { return !tab->watch_polling; }));
    }
    // Looks until the tab refreshes again, at most as many as it takes to
    // compare every folder of refs once; the refreshes that they asked for.
    // The clock given moves on a minute each time: a look that was costly
    // in a slow build must not put the next one off.
    int refreshes_within_a_round(Tab* tab, f64& t) {
        const int before = refreshes(tab);
        look_a_round(tab, t, [&] { return refreshes(tab) != before; });
        return refreshes(tab);
    }
    // Looks until every folder of refs has been compared once (at least one
    // look), or until `enough` holds.
    template <class Enough>
    void look_a_round(Tab* tab, f64& t, Enough enough) {
        const u64 from = tab->watch_look.compared;
        for (int looks = 0; looks < 100000; ++looks) {
            poll_at(tab, t += 60);
            const usize folders = usize(std::count_if(
                tab->watch_look.files.begin(), tab->watch_look.files.end(),
                [](const Watch_File& f) { return f.kind == Watch_File_Kind::Folder; }));
            if (enough() || tab->watch_look.compared - from >= folders) return;
        }
        ADD_FAILURE() << "a round of looks never ended";
    }
    void look_a_round(Tab* tab, f64& t) {
        look_a_round(tab, t, [] { return false; });
    }

    // The refreshes that the changes made so far asked for.
    int refreshes_after_change(Tab* tab) {
        barrier(tab);
        return refreshes(tab);
    }

    // Waits until the tab's ignored folders list `folder`.
    static bool comes_to_ignore(const Tab* tab, const std::string& folder) {
        return harness::pump_until([&] {
            return std::count(tab->ignored_dirs.begin(), tab->ignored_dirs.end(), folder) == 1;
        });
    }

    void activate(Tab* tab) {
        app.active = std::find(app.tabs.begin(), app.tabs.end(), tab) - app.tabs.begin();
        app.tab = tab;
    }

    // Declared after the tabs of the base, destroyed before them: every
    // watcher has been stopped by then.
    std::map<Tab*, std::unique_ptr<Tap>> taps;
    i64 barriers = 0;
};

// A repository with a tracked file, an ignored build folder that already
// holds output, and ignore rules for logs and an "out" folder.
struct Sample_Repo : Git_Repo {
    Sample_Repo() {
        write("a.txt", "one\n");
        write(".gitignore", "build/\nout/\n*.log\n");
        commit("base");
        write("build/old.o", "x");
    }
};

TEST(Watch_Classify, GitFolderNamesWorkTreePathsAndOutsiders) {
    Repo repo{.root = "/w/r", .git_dir = "/w/r/.git", .common_dir = "/w/r/.git"};
    // A linked work tree: its own git folder below the shared one.
    Repo linked{.root = "/w/l", .git_dir = "/w/r/.git/worktrees/l", .common_dir = "/w/r/.git"};
    struct Case {
        const Repo* repo;
        std::string_view path;
        bool refresh;
        bool reload;
        std::string_view work;
    };
    const Case cases[] = {
        {&repo, "/w/r/.git/HEAD", true, false, ""},
        {&repo, "/w/r/.git/index", true, false, ""},
        {&repo, "/w/r/.git/refs/heads/main", true, false, ""},
        {&repo, "/w/r/.git/refs", true, false, ""},
        {&repo, "/w/r/.git/packed-refs", true, false, ""},
        {&repo, "/w/r/.git/config", true, false, ""},
        {&repo, "/w/r/.git/MERGE_HEAD", true, false, ""},
        {&repo, "/w/r/.git/CHERRY_PICK_HEAD", true, false, ""},
        {&repo, "/w/r/.git/rebase-merge/done", true, false, ""},
        {&repo, "/w/r/.git/sequencer/todo", true, false, ""},
        {&repo, "/w/r/.git/reftable/tables.list", true, false, ""},
        {&repo, "/w/r/.git/info/exclude", false, true, ""},
        // Lock files, and what changes without changing what the views show.
        {&repo, "/w/r/.git/index.lock", false, false, ""},
        {&repo, "/w/r/.git/HEAD.lock", false, false, ""},
        {&repo, "/w/r/.git/refs/heads/main.lock", false, false, ""},
        {&repo, "/w/r/.git/packed-refs.lock", false, false, ""},
        {&repo, "/w/r/.git/FETCH_HEAD", false, false, ""},
        {&repo, "/w/r/.git/ORIG_HEAD", false, false, ""},
        {&repo, "/w/r/.git/MERGE_MSG", false, false, ""},
        {&repo, "/w/r/.git/COMMIT_EDITMSG", false, false, ""},
        {&repo, "/w/r/.git/HEADS", false, false, ""},
        {&repo, "/w/r/.git", false, false, ""},
        // The work tree.
        {&repo, "/w/r", true, false, ""},
        {&repo, "/w/r/src/a.c", false, false, "src/a.c"},
        {&repo, "/w/r/.gitignore", false, true, ".gitignore"},
        {&repo, "/w/r/src/.gitignore", false, true, "src/.gitignore"},
        {&repo, "/w/r/src/x.gitignore", false, false, "src/x.gitignore"},
        {&repo, "/w/r/.github/ci.yml", false, false, ".github/ci.yml"},
        {&repo, "/w/rr/a.c", false, false, ""},
        {&repo, "/elsewhere", false, false, ""},
        // Its own HEAD and index count; another work tree's do not; the
        // shared refs do.
        {&linked, "/w/r/.git/worktrees/l/HEAD", true, false, ""},
        {&linked, "/w/r/.git/worktrees/l/index", true, false, ""},
        {&linked, "/w/r/.git/worktrees/other/HEAD", false, false, ""},
        {&linked, "/w/r/.git/refs/heads/x", true, false, ""},
        {&linked, "/w/r/.git/info/exclude", false, true, ""},
        {&linked, "/w/l/a.c", false, false, "a.c"},
    };
    for (const Case& c : cases) {
        Watch_Verdict v = watch_classify(*c.repo, c.path);
        EXPECT_EQ(v.refresh, c.refresh) << c.path;
        EXPECT_EQ(v.reload_ignored, c.reload) << c.path;
        EXPECT_EQ(v.work_path, c.work) << c.path;
    }
}

TEST(Watch_Classify, RootsAndSkipList) {
    std::pmr::monotonic_buffer_resource mem;
    auto list = [](const std::pmr::vector<std::string_view>& v) {
        return std::vector<std::string>(v.begin(), v.end());
    };
    using L = std::vector<std::string>;
    const std::string_view ignored[] = {"/w/r/build"};

    Repo plain{.root = "/w/r", .git_dir = "/w/r/.git", .common_dir = "/w/r/.git"};
    EXPECT_EQ(list(_roots(plain, &mem)), L{"/w/r"});
    EXPECT_EQ(list(_skip_list(plain, ignored, &mem)),
              (L{"/w/r/build", "/w/r/.git/objects", "/w/r/.git/logs", "/w/r/.git/hooks", "/w/r/.git/lfs",
                 "/w/r/.git/modules", "/w/r/.git/worktrees"}));

    Repo linked{.root = "/w/l", .git_dir = "/w/r/.git/worktrees/l", .common_dir = "/w/r/.git"};
    EXPECT_EQ(list(_roots(linked, &mem)), (L{"/w/l", "/w/r/.git/worktrees/l", "/w/r/.git"}));
    std::pmr::vector<std::string_view> skip = _skip_list(linked, {}, &mem);
    EXPECT_EQ(std::count(skip.begin(), skip.end(), "/w/r/.git/worktrees"), 0);

    Repo separate{.root = "/w/r", .git_dir = "/g/r.git", .common_dir = "/g/r.git"};
    EXPECT_EQ(list(_roots(separate, &mem)), (L{"/w/r", "/g/r.git"}));
}

TEST(Watch_Check, IgnoredPathsFollowGitsRules) {
    Sample_Repo repo;
    repo.write("keep.log", "tracked although it matches\n");
    repo.git("add -f keep.log");
    repo.write("out/x", "x");
    std::pmr::monotonic_buffer_resource mem;
    Open_Result opened = open(repo.path(), &mem);
    ASSERT_TRUE(opened.ok);

    // Names that look like pathspec magic are plain names here.
    const std::string_view mixed[] = {"a.txt", "new.log", "keep.log", "out", "sub dir/*.txt", ":(exclude)x.log",
                                      ":!y.txt"};
    Ignored_Result r = ignored_paths(opened.repo, mixed, &mem);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(std::vector<std::string_view>(r.ignored.begin(), r.ignored.end()),
              (std::vector<std::string_view>{"new.log", "out", ":(exclude)x.log"}));
    EXPECT_TRUE(any_not_in(mixed, r.ignored));

    // git's "nothing ignored" exit code is an answer, not a failure.
    const std::string_view clean[] = {"a.txt"};
    r = ignored_paths(opened.repo, clean, &mem);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.ignored.empty());

    const std::string_view logs[] = {"x.log", "y.log"};
    r = ignored_paths(opened.repo, logs, &mem);
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(any_not_in(logs, r.ignored));

    Repo gone = opened.repo;
    gone.root = gone.run_dir = repo.path() + "/missing";
    EXPECT_FALSE(ignored_paths(gone, logs, &mem).ok);
}

TEST_F(Watch_Test, EditingATrackedFileRefreshesOnce) {
    Sample_Repo repo;
    Tab* tab = watch(repo);
    ASSERT_NE(tab->watcher, nullptr);
    EXPECT_EQ(tab->ignored_dirs, std::vector<std::string>{repo.join("build")});

    repo.write("a.txt", "two\n");
    EXPECT_EQ(refreshes_after_change(tab), 1);
    // The refresh is real: the snapshot shows the change.
    ASSERT_NE(tab->snapshot, nullptr);
    ASSERT_TRUE(tab->snapshot->ok);
    bool seen = false;
    for (const Status_Entry& e : tab->snapshot->entries) seen = seen || e.path == "a.txt";
    EXPECT_TRUE(seen);
}

TEST_F(Watch_Test, ACheckThatCannotBeQueuedRefreshesInstead) {
    Sample_Repo repo;
    Tab* tab = watch(repo);
    jobs_fail_next_new(1);  // the check job of the coming batch
    repo.write("a.txt", "two\n");
    EXPECT_EQ(refreshes_after_change(tab), 1);
}

TEST_F(Watch_Test, IgnoredBuildOutputCausesNothing) {
    Sample_Repo repo;
    Tab* tab = watch(repo);
    ASSERT_NE(tab->watcher, nullptr);

    write_files(repo.join("build"), 10000, "object\n");
    EXPECT_EQ(refreshes_after_change(tab), 0);

    // Still watching: a real change after it comes through.
    repo.write("a.txt", "two\n");
    EXPECT_EQ(refreshes_after_change(tab), 1);
}

TEST_F(Watch_Test, IgnoreRulesDecideAboutNewFilesAndFolders) {
    Sample_Repo repo;
    Tab* tab = watch(repo);
    ASSERT_NE(tab->watcher, nullptr);

    // A new ignored file is checked and dropped; a new ignored folder joins
    // the ignored folders (and so the watcher's skip list).
    repo.write("debug.log", "x");
    repo.write("out/a.bin", "x");
    EXPECT_EQ(refreshes_after_change(tab), 0);
    EXPECT_TRUE(comes_to_ignore(tab, repo.join("out")));

    // Changed rules reload the folders and refresh.
    repo.write(".gitignore", "build/\nout/\n*.log\ngen/\n");
    repo.write("gen/x.c", "x");
    EXPECT_EQ(refreshes_after_change(tab), 1);
    EXPECT_TRUE(comes_to_ignore(tab, repo.join("gen")));

    g_refreshes.clear();
    repo.write(".git/info/exclude", "tmp/\n");
    repo.write("tmp/t", "x");
    EXPECT_EQ(refreshes_after_change(tab), 1);
    EXPECT_TRUE(comes_to_ignore(tab, repo.join("tmp")));
}

TEST_F(Watch_Test, GitFolderLockFilesCauseNothingRefsHeadAndIndexOneRefresh) {
    Sample_Repo repo;
    repo.git("branch side");
    Tab* tab = watch(repo);
    ASSERT_NE(tab->watcher, nullptr);

    for (std::string_view name : {"index.lock", "HEAD.lock", "refs/heads/main.lock", "packed-refs.lock",
                                  "FETCH_HEAD", "ORIG_HEAD", "COMMIT_EDITMSG", "objects/ab/cdef", "logs/HEAD"}) {
        repo.write(".git/" + std::string(name), "x\n");
        if (name.ends_with(".lock")) sh_ok("rm " + testkit::shq(repo.join(".git/" + std::string(name))));
    }
    EXPECT_EQ(refreshes_after_change(tab), 0);

    struct Case {
        const char* what;
        const char* git;
    };
    const Case cases[] = {
        {"a new branch", "update-ref refs/heads/other HEAD"},
        {"HEAD", "symbolic-ref HEAD refs/heads/side"},
        {"the index", "update-index --chmod=+x a.txt"},
        {"packed refs", "pack-refs --all"},
        {"a commit from the shell", "commit -q -m mode"},
    };
    for (const Case& c : cases) {
        g_refreshes.clear();
        repo.git(c.git);
        EXPECT_EQ(refreshes_after_change(tab), 1) << c.what;
    }
}

// A refresh queued after the watcher read a change reads that change: the
// watcher's news of it asks for no refresh more (with many refs each one is
// a whole snapshot beside the shown one). News read after the refresh was
// queued still refreshes.
TEST_F(Watch_Test, NewsOfAChangeARefreshQueuedSinceHasReadAsksForNoOther) {
    Sample_Repo repo;
    Tab* tab = watch(repo);
    ASSERT_NE(tab->watcher, nullptr);
    Tap& t = *taps.at(tab);
    auto held = [&] {
        std::lock_guard<std::mutex> hold(t.lock);
        return !t.held.empty();
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        std::function<bool()> shown;
    };
    int edits = 0;
    auto has_branch = [&](std::string_view name) {
        for (const Ref_Entry& r : tab->snapshot->refs)
            if (r.name == name) return true;
        return false;
    };
    const Case cases[] = {
        {"a branch made in a shell", [&] { repo.git("branch made"); },
         [&] { return has_branch("refs/heads/made"); }},
        {"a tracked file edited", [&] { repo.write("a.txt", "edit " + std::to_string(++edits) + "\n"); },
         [&] { return !tab->snapshot->entries.empty(); }},
        {"the branch deleted", [&] { repo.git("branch -D made"); },
         [&] { return !has_branch("refs/heads/made"); }},
    };
    for (const Case& c : cases) {
        g_refreshes.clear();
        c.change();
        ASSERT_TRUE(harness::pump_until(held)) << c.what;
        refresh_request(app);
        settle(tab);
        EXPECT_TRUE(c.shown()) << c.what;
        EXPECT_EQ(refreshes_after_change(tab), 0) << c.what;
    }
    // Asked before the change was made, a refresh does not cover it.
    refresh_request(app);
    settle(tab);
    g_refreshes.clear();
    repo.git("branch later");
    EXPECT_EQ(refreshes_after_change(tab), 1);
    EXPECT_TRUE(has_branch("refs/heads/later"));
}

TEST_F(Watch_Test, CheckoutOfManyFilesRefreshesOnce) {
    Git_Repo repo;
    write_files(repo.join("src"), 5000, "main\n");
    repo.commit("main files");
    repo.git("checkout -q -b big");
    write_files(repo.join("src"), 5000, "big\n");
    repo.commit("big files");
    repo.git("checkout -q main");
    Tab* tab = watch(repo);
    ASSERT_NE(tab->watcher, nullptr);

    repo.git("checkout -q big");
    EXPECT_EQ(refreshes_after_change(tab), 1);
}

TEST_F(Watch_Test, OnlyTheActiveTabRefreshes) {
    Sample_Repo first, second;
    Tab* a = watch(first);
    Tab* b = watch(second);
    activate(a);

    second.write("a.txt", "changed while in the background\n");
    second.git("update-ref refs/heads/other HEAD");
    EXPECT_EQ(refreshes_after_change(b), 0);
    EXPECT_EQ(refreshes(a), 0);

    activate(b);
    second.write("a.txt", "changed while shown\n");
    EXPECT_EQ(refreshes_after_change(b), 1);
    EXPECT_EQ(refreshes(a), 0);
}

std::atomic<bool> g_release_write{false};

void _blocking_write(Job*) {
    g_release_write.wait(false);
}

TEST_F(Watch_Test, RefreshWaitsForWritesAndRemoteOperations) {
    Sample_Repo repo;
    Tab* tab = watch(repo);
    ASSERT_NE(tab->watcher, nullptr);

    for (bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "remote operation" : "pending write");
        g_refreshes.clear();
        if (remote) {
            tab->remote.running = true;
        } else {
            g_release_write.store(false);
            job_push(Job_Queue_Kind::Write, job_new(nullptr, tab->generation, _blocking_write, nullptr));
            ASSERT_EQ(pending_writes(), 1);
        }
        repo.write("a.txt", remote ? "remote\n" : "write\n");
        barrier(tab);
        EXPECT_TRUE(tab->watch_refresh_deferred);
        watch_frame(app, 1.0);
        EXPECT_EQ(refreshes(tab), 0);
        EXPECT_TRUE(tab->watch_refresh_deferred);

        if (remote) {
            tab->remote.running = false;
        } else {
            g_release_write.store(true);
            g_release_write.notify_all();
            EXPECT_TRUE(harness::pump_until([] { return pending_writes() == 0; }));
        }
        watch_frame(app, 1.0);
        EXPECT_EQ(refreshes(tab), 1);
        EXPECT_FALSE(tab->watch_refresh_deferred);
        settle(tab);
    }
}

TEST_F(Watch_Test, PollingServesTabsWithoutAWorkingWatcher) {
    struct Case {
        const char* what;
        i64 max_watches;  // the simulated system limit; -1: none
        bool watcher;     // a watcher is kept
    };
    const Case cases[] = {
        {"no folder could be watched", 0, false},
        {"the watch limit cut the walk short", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sample_Repo repo;
        watch_test_hooks().max_watches.store(c.max_watches);
        Tab* tab = watch(repo, c.watcher);
        watch_test_hooks().max_watches.store(-1);
        ASSERT_EQ(tab->watcher != nullptr, c.watcher);
        if (tab->watcher) {
            EXPECT_TRUE(watch_failed(tab->watcher));
        }

        // Posted batches are left waiting: whatever is noticed is noticed by
        // polling.
        const f64 t = 100.0;
        poll_at(tab, t);
        EXPECT_EQ(tab->last_watch_poll, t);
        EXPECT_EQ(refreshes(tab), 0);
        repo.write("b.txt", "b\n");
        repo.git("add b.txt");
        repo.git("commit -q -m b");
        watch_frame(app, t + 1.0);  // too soon
        EXPECT_FALSE(tab->watch_polling);
        EXPECT_EQ(tab->last_watch_poll, t);
        poll_at(tab, t + 1.6);
        EXPECT_EQ(refreshes(tab), 1);
        poll_at(tab, t + 3.2);  // nothing new
        EXPECT_EQ(refreshes(tab), 1);
        settle(tab);
        watch_stop(app);
    }

    // A working watcher is not polled.
    Sample_Repo repo;
    Tab* tab = watch(repo);
    ASSERT_NE(tab->watcher, nullptr);
    ASSERT_FALSE(watch_failed(tab->watcher));
    watch_frame(app, 100.0);
    EXPECT_EQ(tab->last_watch_poll, 0.0);
}

std::atomic<bool> g_release_reads{false};

void _blocking_read(Job*) { g_release_reads.wait(false); }

// The first refresh and the watcher's start run side by side: a change made
// after the refresh looked and before the watcher's walk came by is found
// by its time and refreshes once; with nothing changed, opening a tab
// refreshes once, not twice.
TEST_F(Watch_Test, OpeningRefreshesAgainOnlyWhenSomethingChangedMeanwhile) {
    for (bool change : {false, true}) {
        SCOPED_TRACE(change ? "a file changed meanwhile" : "nothing changed");
        g_refreshes.clear();
        Sample_Repo repo;
        repo.write("probe.log", "x");
        clock_past(repo.join("probe.log"));
        Tab* tab = open_tab(repo.path());
        refresh_request(app);  // the first refresh, as opening a tab asks for it
        settle(tab);

        // Every Read worker busy: the watcher starts only after the change.
        g_release_reads.store(false);
        for (int i = 0; i < 4; ++i)
            job_push(Job_Queue_Kind::Read, job_new(nullptr, tab->generation, _blocking_read, nullptr));
        watch_init(app);
        if (change) repo.write("a.txt", "changed meanwhile\n");
        g_release_reads.store(true);
        g_release_reads.notify_all();
        ASSERT_TRUE(harness::pump_until([&] { return tab->watcher != nullptr; }));

        // An ignored file written now comes after whatever the watcher found:
        // once its check has run, everything before it has been handled.
        repo.write("barrier.log", "x");
        bool checked = false;
        ASSERT_TRUE(harness::pump_until([&] { return checked && !tab->check_running && !tab->refresh_in_flight; },
                                        [&] { checked = checked || tab->check_running; }));
        EXPECT_EQ(refreshes(tab), change ? 1 : 0);
        bool seen = false;
        for (const Status_Entry& e : tab->snapshot->entries) seen = seen || e.path == "a.txt";
        EXPECT_EQ(seen, change);
        watch_stop(app);
        close_tab(tab);
    }
}

// A first build into a new ignored folder overflows its batch: it refreshes,
// and the folder still joins the skipped folders, so the next build causes
// nothing.
TEST_F(Watch_Test, ANewIgnoredFolderInAnOverflowedBatchIsLeftOutAfterwards) {
    Sample_Repo repo;
    Tab* tab = watch(repo);
    ASSERT_NE(tab->watcher, nullptr);

    write_files(repo.join("out"), 600, "first build\n");
    EXPECT_EQ(refreshes_after_change(tab), 1);
    EXPECT_TRUE(comes_to_ignore(tab, repo.join("out")));

    g_refreshes.clear();
    write_files(repo.join("out"), 600, "second build\n");
    EXPECT_EQ(refreshes_after_change(tab), 0);
}

// While another git holds the index lock (a long checkout or rebase), the
// refreshes watching asks for wait, and one runs when the lock goes; a lock
// held past the cap does not stop them for good.
TEST_F(Watch_Test, RefreshesWaitWhileAnotherGitHoldsTheIndexLock) {
    Sample_Repo repo;
    Tab* tab = watch(repo);
    ASSERT_NE(tab->watcher, nullptr);
    const std::string lock = repo.join(".git/index.lock");

    repo.write(".git/index.lock", "");
    repo.write("a.txt", "being checked out\n");
    repo.write("new.txt", "being checked out\n");
    EXPECT_EQ(refreshes_after_change(tab), 0);
    EXPECT_TRUE(tab->watch_refresh_held);
    // The timer looks again while nothing else happens: the lock is still there.
    EXPECT_TRUE(fire_timers());
    EXPECT_EQ(refreshes(tab), 0);

    ASSERT_EQ(::unlink(lock.c_str()), 0);
    EXPECT_EQ(refreshes_after_change(tab), 1);
    EXPECT_FALSE(tab->watch_refresh_held);

    // A lock left behind by a git that died: refreshed once the cap is reached.
    watch_set_lock_cap(0);
    repo.write(".git/index.lock", "");
    repo.write("a.txt", "edited under a stale lock\n");
    EXPECT_EQ(refreshes_after_change(tab), 2);
    ASSERT_EQ(::unlink(lock.c_str()), 0);
}

// Sets a file's times `seconds` into the past, as if it had been written then.
void age_file(const std::string& path, i64 seconds) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const timespec then[2] = {{now.tv_sec - seconds, 0}, {now.tv_sec - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), then, 0), 0) << path;
}

// A lock left behind by a git that died holds refreshes no longer than the
// cap: from then on every change refreshes at once, as if there were none,
// and the tab says what holds git up until the lock goes.
TEST_F(Watch_Test, ALockLeftBehindHoldsRefreshesOnlyUpToTheCapAndIsShown) {
    Sample_Repo repo;
    Tab* tab = watch(repo);
    ASSERT_NE(tab->watcher, nullptr);
    const std::string lock = repo.join(".git/index.lock");

    // Fresh: another git at work, and the refresh waits for it.
    repo.write(".git/index.lock", "");
    repo.write("a.txt", "being checked out\n");
    EXPECT_EQ(refreshes_after_change(tab), 0);
    EXPECT_TRUE(tab->watch_refresh_held);
    EXPECT_EQ(tab->index_lock.notice, "");

    // Its git died an hour ago: the timer's next look refreshes, and says
    // why git is held up.
    age_file(lock, 3600);
    EXPECT_TRUE(fire_timers());
    EXPECT_TRUE(harness::pump_until([&] { return refreshes(tab) == 1; }));
    EXPECT_FALSE(tab->watch_refresh_held);
    EXPECT_EQ(tab->index_lock.notice, "Held up by .git/index.lock (1 h old)");
    settle(tab);

    // While it stays, changes refresh as usual, each at once.
    for (int i = 2; i <= 3; ++i) {
        repo.write("a.txt", "edited under a stale lock " + std::to_string(i) + "\n");
        EXPECT_EQ(refreshes_after_change(tab), i);
        EXPECT_FALSE(tab->watch_refresh_held);
    }
    // The timer keeps looking while the lock is there, and the notice goes
    // with it.
    EXPECT_FALSE(g_timers.empty());
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    barrier(tab);
    EXPECT_EQ(tab->index_lock.notice, "");

    // A lock already old when it is first seen holds nothing.
    repo.write(".git/index.lock", "");
    age_file(lock, 600);
    repo.write("a.txt", "edited under an old lock\n");
    EXPECT_EQ(refreshes_after_change(tab), 4);
    EXPECT_EQ(tab->index_lock.notice, "Held up by .git/index.lock (10 min old)");
    // Gone while nothing else happens: the timer's look notices.
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    EXPECT_TRUE(fire_timers());
    EXPECT_TRUE(harness::pump_until([&] { return tab->index_lock.notice.empty(); }));
    EXPECT_EQ(refreshes(tab), 4);
}

TEST(Watch_Lock, TheNoticeNamesTheLockAndItsAge) {
    Repo plain{.root = "/w/r", .git_dir = "/w/r/.git", .common_dir = "/w/r/.git"};
    Repo linked{.root = "/w/l", .git_dir = "/w/r/.git/worktrees/l", .common_dir = "/w/r/.git"};
    struct Case {
        const Repo* repo;
        f64 age;
        const char* notice;
    };
    const Case cases[] = {
        {&plain, 20.4, "Held up by .git/index.lock (20 s old)"},
        {&plain, 59.9, "Held up by .git/index.lock (59 s old)"},
        {&plain, 60, "Held up by .git/index.lock (1 min old)"},
        {&plain, 3599, "Held up by .git/index.lock (59 min old)"},
        {&plain, 47 * 3600 + 10, "Held up by .git/index.lock (47 h old)"},
        {&plain, 9 * 86400, "Held up by .git/index.lock (9 days old)"},
        {&linked, 120, "Held up by /w/r/.git/worktrees/l/index.lock (2 min old)"},
    };
    for (const Case& c : cases) EXPECT_EQ(watch_lock_notice(*c.repo, c.age), c.notice);
}

// The header shows what holds git up in the place of the refresh spinner,
// from the tab's start when the lock is already old, and not once it goes.
class Watch_Header : public harness::Ui_Thread {
protected:
    void SetUp() override {
        Ui_Thread::SetUp();
        harness::app_ready_for_frames(app, script, config.path());
        g_timers.clear();
        watch_set_timer(_capture_timer);
    }
    void TearDown() override {
        for (Tab* tab : app.tabs) {
            app.tab = tab;
            watch_stop(app);
        }
        watch_set_timer(nullptr);
        g_timers.clear();
        Ui_Thread::TearDown();
    }
    // Frames until the program asks for no more.
    void until_idle() {
        int n = 0;
        for (bool more = true; more && n < 200; ++n) {
            script.clock += 1.0 / 60;
            more = app_frame(1200, 800);
            app.temp.release();
        }
        ASSERT_LT(n, 200) << "the program never went idle";
    }
    bool shown(std::string_view text) { return harness::find_shown(app.ui, text) != nullptr; }

    testkit::Temp_Dir config{"brenvik-watch-header"};
    harness::Ui_Script script;
};

TEST_F(Watch_Header, ALockLeftBehindIsShownUntilItGoes) {
    Sample_Repo repo;
    const std::string lock = repo.join(".git/index.lock");
    repo.write(".git/index.lock", "");
    age_file(lock, 2 * 3600);
    Tab* tab = open_tab(repo.path());
    refresh_request(app);
    watch_init(app);
    ASSERT_TRUE(harness::pump_until([&] { return tab->watcher && !tab->refresh_in_flight && tab->snapshot; }));
    until_idle();
    EXPECT_TRUE(shown("Held up by .git/index.lock (2 h old)"));

    ASSERT_EQ(::unlink(lock.c_str()), 0);
    ASSERT_TRUE(harness::pump_until([&] {
        fire_timers();
        return tab->index_lock.notice.empty();
    }));
    until_idle();
    EXPECT_FALSE(shown("Held up by .git/index.lock (2 h old)"));
}

// Waits until the clock that stamps files has moved on from now, so what is
// written next is stamped apart from what was written before.
void clock_moves_on(const Git_Repo& repo) {
    repo.write("stamp-probe.log", "x");
    clock_past(repo.join("stamp-probe.log"));
}

// Polling notices a change of any ref: in nested folders, remote-tracking
// ones, tags, new folders of branches, deletions and packed refs.
TEST_F(Watch_Test, PollingNoticesEveryRef) {
    Sample_Repo repo;
    repo.git("branch feature/x");
    repo.git("branch topic/a");
    repo.git("update-ref refs/remotes/origin/main HEAD");
    std::string other = repo.git("commit-tree -m other HEAD^{tree}");
    other.pop_back();
    Tab* tab = polled(repo);
    ASSERT_EQ(tab->watcher, nullptr);

    struct Case {
        const char* what;
        std::string git;
    };
    const Case cases[] = {
        {"a commit on feature/x", "update-ref refs/heads/feature/x " + other},
        {"a fetch moving origin/main", "update-ref refs/remotes/origin/main " + other},
        {"a new branch under topic/", "branch topic/b"},
        {"a new folder of branches", "branch deep/er/c"},
        {"a branch in that new folder", "branch deep/er/d"},
        {"a tag", "tag v1"},
        {"a branch deleted", "branch -D topic/a"},
        {"all refs packed", "pack-refs --all"},
        {"a packed ref moved", "update-ref refs/remotes/origin/main HEAD"},
        {"a packed ref deleted", "tag -d v1"},
    };
    f64 t = 100.0;
    poll_at(tab, t);
    EXPECT_EQ(refreshes(tab), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clock_moves_on(repo);
        const int before = refreshes(tab);
        repo.git(c.git);
        EXPECT_EQ(refreshes_within_a_round(tab, t), before + 1);
        settle(tab);
        look_a_round(tab, t);  // nothing new
        EXPECT_EQ(refreshes(tab), before + 1);
    }
}

// However many folders of refs there are, polling compares each within a
// round of looks: a branch moved in any of thousands of folders shows in
// the next round, the ones past the 4,096 folders polling once stopped at
// too, and so does a branch in a folder made since.
TEST_F(Watch_Test, PollingSeesAMovedBranchAmongThousandsOfFolders) {
    Sample_Repo repo;
    constexpr int kFolders = 4600;
    const std::string other = branches_in_folders(repo, kFolders);
    Tab* tab = polled(repo);
    ASSERT_EQ(tab->watcher, nullptr);

    f64 t = 100.0;
    poll_at(tab, t);
    EXPECT_EQ(refreshes(tab), 0);
    EXPECT_GT(tab->watch_look.files.size(), usize(kFolders));
    for (const std::string branch : {"team4599", "team4100", "team0", "team2345", "new/deep/er"}) {
        SCOPED_TRACE(branch);
        clock_moves_on(repo);
        const int before = refreshes(tab);
        repo.git("update-ref refs/heads/" + branch + "/b " + other);
        EXPECT_EQ(refreshes_within_a_round(tab, t), before + 1);
        settle(tab);
    }
}

// A fetch writes FETCH_HEAD, a reset ORIG_HEAD, and a commit on the branch
// checked out adds to HEAD's log: the branches they moved show at the next
// look, however long a round over every folder of refs takes; such a file
// alone asks for no refresh.
TEST_F(Watch_Test, PollingSeesRefsMovedBesideGitsOwnFilesAtTheNextLook) {
    Sample_Repo repo;
    constexpr int kFolders = 1000;
    const std::string other = branches_in_folders(repo, kFolders, "create refs/remotes/origin/zz/b HEAD\n");
    Tab* tab = polled(repo);
    ASSERT_EQ(tab->watcher, nullptr);
    watch_set_slice(64);  // a round of some sixteen looks
    struct Restore {
        ~Restore() { watch_set_slice(0); }
    } restore;

    f64 t = 100.0;
    poll_at(tab, t);
    EXPECT_EQ(refreshes(tab), 0);
    struct Case {
        const char* what;
        std::string git;  // shell commands in the repository
    };
    const Case cases[] = {
        {"a fetch", "git update-ref refs/remotes/origin/zz/b " + other + " && echo fetched > .git/FETCH_HEAD"},
        {"a reset", "git update-ref refs/heads/team777/b " + other + " && git rev-parse HEAD > .git/ORIG_HEAD"},
        {"FETCH_HEAD alone", "echo again > .git/FETCH_HEAD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clock_moves_on(repo);
        const int before = refreshes(tab);
        testkit::sh_ok(c.git, repo.path());
        poll_at(tab, t += 60);
        EXPECT_EQ(refreshes(tab), before + (std::string(c.what) == "FETCH_HEAD alone" ? 0 : 1));
        settle(tab);
    }
    // A branch moved with nothing beside it still shows within a round.
    clock_moves_on(repo);
    const int before = refreshes(tab);
    repo.git("update-ref refs/heads/team3/b HEAD");
    EXPECT_EQ(refreshes_within_a_round(tab, t), before + 1);
    settle(tab);
}

// Polling runs on its own timer, not only when a frame is drawn; and when a
// watched folder that went away is back, watching starts again.
TEST_F(Watch_Test, PollingRunsByItselfAndWatchingResumesWhenTheFolderIsBack) {
    {
        Sample_Repo repo;
        Tab* tab = polled(repo);
        ASSERT_EQ(tab->watcher, nullptr);
        repo.git("commit -q --allow-empty -m shell");
        // No frame is drawn: the timer polls, notices the commit and stays armed.
        ASSERT_TRUE(fire_timers());
        ASSERT_TRUE(harness::pump_until([&] { return !tab->watch_polling; }));
        EXPECT_EQ(refreshes(tab), 1);
        EXPECT_FALSE(g_timers.empty());
        settle(tab);
        watch_stop(app);
        close_tab(tab);
    }

    Sample_Repo repo;
    Tab* tab = open_tab(repo.path());
    watch_init(app);
    ASSERT_TRUE(harness::pump_until([&] { return tab->watcher != nullptr; }));
    Watcher* first = tab->watcher;
    const std::string away = repo.path() + ".away";
    sh_ok("mv " + testkit::shq(repo.path()) + " " + testkit::shq(away));
    ASSERT_TRUE(harness::pump_until([&] { return watch_failed(first) && !g_timers.empty(); }));
    sh_ok("mv " + testkit::shq(away) + " " + testkit::shq(repo.path()));
    ASSERT_TRUE(harness::pump_until([&] {
        fire_timers();
        return tab->watcher && tab->watcher != first && !watch_failed(tab->watcher);
    }));
    settle(tab);
    // The new watcher sees changes again.
    const int before = refreshes(tab);
    repo.write("a.txt", "after the folder came back\n");
    EXPECT_TRUE(harness::pump_until([&] { return refreshes(tab) > before; }));
    settle(tab);
    (void)toasts_take();
}

// Without a watcher, a look that finds nothing changed draws nothing: no
// frame is asked for, only the timer for the next look; a look that finds a
// moved branch asks for the refresh, whose completion draws.
TEST_F(Watch_Test, APollingLookThatFindsNothingAsksForNoFrame) {
    Sample_Repo repo;
    Tab* tab = polled(repo);
    ASSERT_EQ(tab->watcher, nullptr);
    // The first look learns what is there; each later one is due (the
    // clock is moved on rather than waited for) and is seen through.
    f64 t = now_seconds();
    poll_at(tab, t += 60);
    settle(tab);
    g_refreshes.clear();

    const u64 frames = window::paint_requests();
    for (int look = 0; look < 5; ++look) {
        watch_frame(app, t += 60);
        ASSERT_TRUE(tab->watch_polling);
        ASSERT_TRUE(harness::pump_until([&] { return !tab->watch_polling; }));
    }
    EXPECT_EQ(window::paint_requests(), frames);
    EXPECT_EQ(refreshes(tab), 0);

    repo.git("branch moved-meanwhile");
    EXPECT_GT(refreshes_within_a_round(tab, t), 0);
    settle(tab);
    EXPECT_GT(window::paint_requests(), frames);
}

// A repository that goes while its tab is open (deleted, moved away) says
// so in its tab: the watcher's news of it refreshes, the refresh finds it
// gone, and the tab stops watching and polling it, with no toast repeating
// git's error. The tab then only looks for its folder, and once the folder
// is back it opens it again by itself.
TEST_F(Watch_Test, ARepositoryThatGoesSaysSoInItsTabUntilItIsBack) {
    for (const char* how : {"rm -rf", "mv"}) {
        SCOPED_TRACE(how);
        Sample_Repo repo;
        Tab* tab = open_tab(repo.path());
        refresh_request(app);
        settle(tab);
        watch_init(app);
        ASSERT_TRUE(harness::pump_until([&] { return tab->watcher != nullptr; }));
        (void)toasts_take();
        g_refreshes.clear();

        const std::string away = repo.path() + ".away";
        const bool moved = std::string_view(how) == "mv";
        sh_ok(moved ? "mv " + testkit::shq(repo.path()) + " " + testkit::shq(away)
                    : "rm -rf " + testkit::shq(repo.path()));
        ASSERT_TRUE(harness::pump_until([&] { return !tab->opened && !tab->refresh_in_flight; }));
        EXPECT_TRUE(tab->gone);
        EXPECT_EQ(tab->watcher, nullptr);
        const int seen = refreshes(tab);
        EXPECT_GE(seen, 1);
        for (int look = 0; look < 3; ++look)
            ASSERT_TRUE(harness::pump_until([] { return fire_timers(); })) << "the tab looks for its folder";
        EXPECT_EQ(refreshes(tab), seen) << "nothing polls a repository that is gone";
        EXPECT_TRUE(tab->gone);
        EXPECT_EQ(toasts_saying("cannot change to"), 0);
        if (!moved) {
            close_tab(tab);
            continue;
        }

        sh_ok("mv " + testkit::shq(away) + " " + testkit::shq(repo.path()));
        ASSERT_TRUE(harness::pump_until([&] {
            fire_timers();
            return tab->opened;
        }));
        EXPECT_FALSE(tab->gone);
        ASSERT_TRUE(harness::pump_until([&] {
            return tab->watcher && !watch_failed(tab->watcher) && !tab->refresh_in_flight && tab->snapshot;
        }));
        EXPECT_TRUE(tab->snapshot->ok);
        close_tab(tab);
    }
}

// Nothing of a repository is read on the window's thread: on a network
// mount that stops answering, one stat of it holds the window for as long
// as the mount likes. Every look of the watch policy goes to a worker: at
// the open, at a lock that comes, holds a refresh, ages past the cap and
// goes, in polling, and while the folder is gone and when it is back.
TEST_F(Watch_Test, TheWindowsThreadReadsNoFileOfTheRepository) {
    const auto no_looks = [](const testkit::File_Looks& looks) {
        std::string listed;
        for (const std::string& path : looks.seen()) listed += "\n  " + path;
        return listed;
    };
    {
        Sample_Repo repo;
        const std::string lock = repo.join(".git/index.lock");
        repo.write(".git/index.lock", "");
        age_file(lock, 3600);
        testkit::File_Looks looks(repo.path());
        // What the test does to the files itself is not the window's.
        const auto own = [&](const std::function<void()>& act) {
            looks.pause();
            act();
            looks.resume();
        };
        Tab* tab = nullptr;
        own([&] { tab = open_tab(repo.path()); });
        watch_init(app);
        ASSERT_TRUE(harness::pump_until(
            [&] { return tab->watcher && tab->index_lock.notice == "Held up by .git/index.lock (1 h old)"; }));
        own([&] { ASSERT_EQ(::unlink(lock.c_str()), 0); });
        ASSERT_TRUE(harness::pump_until([&] { return tab->index_lock.notice.empty() && !tab->index_lock.id; }));

        // Another git at work: the refresh waits, the timer looks again.
        own([&] {
            repo.write(".git/index.lock", "");
            repo.write("a.txt", "being checked out\n");
        });
        ASSERT_TRUE(harness::pump_until([&] { return tab->watch_refresh_held; }));
        const int before = refreshes(tab);
        fire_timers();
        harness::run_posted();
        EXPECT_TRUE(tab->watch_refresh_held);
        // Its git died long ago: the timer's look lets the refresh run.
        own([&] { age_file(lock, 3600); });
        ASSERT_TRUE(harness::pump_until([&] {
            fire_timers();
            return refreshes(tab) > before;
        }));
        EXPECT_FALSE(tab->watch_refresh_held);
        own([&] { ASSERT_EQ(::unlink(lock.c_str()), 0); });
        ASSERT_TRUE(harness::pump_until([&] {
            fire_timers();
            return tab->index_lock.notice.empty();
        }));
        settle(tab);

        // The folder goes and comes back.
        const std::string away = repo.path() + ".away";
        own([&] { sh_ok("mv " + testkit::shq(repo.path()) + " " + testkit::shq(away)); });
        ASSERT_TRUE(harness::pump_until([&] { return tab->gone && !tab->refresh_in_flight; }));
        fire_timers();
        harness::run_posted();
        own([&] { sh_ok("mv " + testkit::shq(away) + " " + testkit::shq(repo.path())); });
        ASSERT_TRUE(harness::pump_until([&] {
            fire_timers();
            return tab->opened && tab->watcher && !watch_failed(tab->watcher);
        }));
        settle(tab);
        EXPECT_EQ(no_looks(looks), "");
        close_tab(tab);
    }

    // Polling, with a lock left behind, and a watched folder that goes
    // while the tab is open and comes back. No refresh runs meanwhile: one
    // that found the folder gone would close the repository.
    watch_set_refresh([](App&) {});
    Sample_Repo repo;
    const std::string lock = repo.join(".git/index.lock");
    testkit::File_Looks looks(repo.path());
    looks.pause();
    Tab* tab = open_tab(repo.path());
    watch_init(app);
    ASSERT_TRUE(harness::pump_until([&] { return tab->watcher != nullptr; }));
    Watcher* first = tab->watcher;
    settle(tab);
    looks.resume();
    const std::string away = repo.path() + ".away";
    looks.pause();
    sh_ok("mv " + testkit::shq(repo.path()) + " " + testkit::shq(away));
    looks.resume();
    ASSERT_TRUE(harness::pump_until([&] { return watch_failed(first) && !g_timers.empty(); }));
    looks.pause();
    sh_ok("mv " + testkit::shq(away) + " " + testkit::shq(repo.path()));
    repo.write(".git/index.lock", "");
    age_file(lock, 3600);
    looks.resume();
    f64 t = now_seconds();
    ASSERT_TRUE(harness::pump_until([&] {
        if (!tab->watch_polling) watch_frame(app, t += 60);
        return tab->index_lock.notice == "Held up by .git/index.lock (1 h old)";
    }));
    ASSERT_TRUE(harness::pump_until([&] {
        fire_timers();
        return tab->watcher && tab->watcher != first && !watch_failed(tab->watcher);
    }));
    settle(tab);
    EXPECT_EQ(no_looks(looks), "");
    looks.pause();
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    (void)toasts_take();
}

TEST_F(Watch_Test, ShutdownStopsEveryWatcherAndStartsNoMore) {
    Sample_Repo first, second;
    Tab* a = watch(first);
    Tab* b = watch(second);

    watch_shutdown(app);
    EXPECT_FALSE(watch_allowed());
    EXPECT_EQ(a->watcher, nullptr);
    EXPECT_EQ(b->watcher, nullptr);

    // A tab opened afterwards is only polled: no watch-start job is even
    // asked for, only its first look.
    Sample_Repo third;
    Tab* c = open_tab(third.path());
    watch_init(app);
    EXPECT_FALSE(c->watch_starting);
    ASSERT_TRUE(harness::pump_until([&] { return !c->watch_polling; }));
    EXPECT_EQ(c->watcher, nullptr);
    ASSERT_FALSE(c->watch_look.files.empty());
    EXPECT_FALSE(c->watch_look.files[0].path.empty());
}

}  // namespace
}  // namespace brenvik
