// The refresh cycle against real repositories: requests collapse into one
// follow-up, stale results are dropped without stalling the tab, a failed
// status becomes a snapshot that is not ok with git's error, a repository
// that went turns its tab into a panel that says so, and the snapshot's
// fields during a conflicted merge and a stopped rebase.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "app/repo/jobs.h"
#include "app/repo/refresh.h"
#include "app/repo/snapshot.h"
#include "app/resolve/merge_view.h"
#include "app/resolve/progress.h"
#include "app/toast.h"
#include "core/utf8.h"
#include "git/cmd.h"
#include "git/parse_refs.h"
#include "git/parse_status.h"
#include "harness.h"
#include "testkit.h"

namespace brenvik {
namespace {

using testkit::Git_Repo;

class Refresh : public harness::Ui_Thread {
protected:
    // Requests a refresh and runs completions until the tab is idle again.
    void refresh(Tab* tab) {
        app.tab = tab;
        refresh_request(app);
        settle(tab);
    }
    void settle(Tab* tab) {
        ASSERT_TRUE(harness::pump_until([&] { return !tab->refresh_in_flight; }));
    }
};

Parsed_Oid oid(const std::string& hex) { return parse_oid(trim(hex)); }

const Unmerged_Entry* stage_of(const Status_Snapshot& s, std::string_view path, i64 stage) {
    for (const Unmerged_Entry& u : s.unmerged)
        if (u.path == path && u.stage == stage) return &u;
    return nullptr;
}

TEST_F(Refresh, RequestsDuringARunningRefreshGiveExactlyOneFollowUp) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    Tab* tab = open_tab(repo.path());
    for (int i = 0; i < 10; ++i) refresh_request(app);
    EXPECT_TRUE(tab->refresh_in_flight);
    EXPECT_TRUE(tab->refresh_again);
    settle(tab);
    ASSERT_NE(tab->snapshot, nullptr);
    EXPECT_TRUE(tab->snapshot->ok);
    EXPECT_FALSE(tab->refresh_again);
    EXPECT_EQ(app.retired.size(), 1u);  // two results adopted, no third
}

TEST_F(Refresh, StaleResultIsDroppedAndDoesNotStallTheTab) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    Tab* tab = open_tab(repo.path());

    // The tab opens its repository anew while a refresh runs: that result is
    // dropped, and the request made by the reopening still gets its refresh.
    refresh_request(app);
    tab->generation += 100;
    refresh_request(app);
    settle(tab);
    ASSERT_NE(tab->snapshot, nullptr);
    EXPECT_TRUE(app.retired.empty());  // the stale one was never installed

    Status_Snapshot* kept = tab->snapshot;
    refresh_request(app);
    tab->generation += 100;
    settle(tab);
    EXPECT_EQ(tab->snapshot, kept);
    EXPECT_FALSE(tab->refresh_again);

    // A job that cannot be made leaves the tab free to refresh later.
    jobs_fail_next_new(1);
    refresh_request(app);
    EXPECT_FALSE(tab->refresh_in_flight);
    refresh(tab);
    EXPECT_NE(tab->snapshot, kept);
}

// A repository that goes while its tab is open (deleted, a linked work tree
// removed by git, its git folder deleted) turns the tab into the panel of a
// folder that is not a repository, saying which part went, with Retry and
// Close tab: no spinner waiting for a snapshot that cannot come, and no
// toast that fades. What was still out for it is dropped.
TEST_F(Refresh, ARepositoryThatGoesSaysSoInItsTab) {
    struct Case {
        const char* what;
        const char* gone;  // {main}: the main work tree, {tab}: the tab's folder
        const char* error;
    };
    const Case cases[] = {
        {"the repository deleted", "rm -rf {main}", "Its folder was moved or deleted while it was open."},
        {"a linked work tree removed by git", "git -C {main} worktree remove --force {tab}",
         "Its folder was moved or deleted while it was open."},
        {"its git folder deleted", "rm -rf {main}/.git", "Its git folder was moved or deleted while it was open."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto repo = std::make_unique<Git_Repo>();
        repo->commit_file("a.txt", "a\n", "first");
        testkit::Temp_Dir linked;
        const bool worktree = std::string_view(c.gone).find("worktree") != std::string_view::npos;
        const std::string folder = worktree ? linked.join("wt") : repo->path();
        if (worktree) repo->git("worktree add -q " + testkit::shq(folder));
        Tab* tab = open_tab(folder);
        refresh(tab);
        ASSERT_TRUE(tab->snapshot && tab->snapshot->ok);
        (void)toasts_take();

        std::string command = c.gone;
        for (auto [key, value] : {std::pair<std::string, std::string>{"{main}", repo->path()}, {"{tab}", folder}})
            if (usize at = command.find(key); at != std::string::npos) command.replace(at, key.size(), testkit::shq(value));
        testkit::sh_ok(command, repo->path() + "/..");
        app.tab = tab;
        refresh_request(app);
        ASSERT_TRUE(harness::pump_until([&] { return !tab->refresh_in_flight; }));
        EXPECT_FALSE(tab->opened);
        EXPECT_TRUE(tab->gone);
        EXPECT_EQ(tab->error, c.error);
        EXPECT_EQ(tab->snapshot, nullptr);
        EXPECT_TRUE(toasts_take().empty()) << "the tab says so, not a toast";
        refresh_request(app);
        EXPECT_FALSE(tab->refresh_in_flight) << "nothing more is asked of git there";
    }

    // A status that fails in a repository that is still there is told.
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    Tab* tab = open_tab(repo.path());
    refresh(tab);
    (void)toasts_take();
    testkit::write_file(repo.join(".git/index"), "not an index");
    refresh(tab);
    ASSERT_NE(tab->snapshot, nullptr);
    EXPECT_FALSE(tab->snapshot->ok);
    EXPECT_TRUE(tab->opened);
    EXPECT_FALSE(tab->gone);
    std::vector<Toast_Note> toasts = toasts_take();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].kind, Toast_Kind::Error);
    EXPECT_EQ(toasts[0].text, tab->snapshot->error);
}

TEST_F(Refresh, SignatureMovesWithRefsAndHeadOnly) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    Tab* tab = open_tab(repo.path());
    refresh(tab);
    u64 sig = tab->snapshot->signature;
    i64 loads = tab->history_counter;
    EXPECT_EQ(loads, 1);

    repo.write("a.txt", "changed\n");
    refresh(tab);
    EXPECT_EQ(tab->snapshot->entries.size(), 1u);
    EXPECT_EQ(tab->snapshot->signature, sig);
    EXPECT_EQ(tab->history_counter, loads);  // no reload for work-tree changes

    repo.git("tag v1");
    refresh(tab);
    EXPECT_NE(tab->snapshot->signature, sig);
    EXPECT_EQ(tab->history_counter, loads + 1);
    EXPECT_EQ(tab->snapshot->signature, snapshot_signature(tab->snapshot->refs, tab->snapshot->head_id));
}

// The ref trees come with the snapshot, built by the refresh job when the
// names of the refs or remotes change, and shared by the snapshots that
// follow with the same names; the UI thread builds none.
TEST_F(Refresh, RefTreesAreBuiltByTheJobWhenNamesChangeAndSharedOtherwise) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    repo.git("branch feature/x");
    Tab* tab = open_tab(repo.path());
    const i64 built_here = ref_trees_built_here();
    refresh(tab);
    ASSERT_TRUE(tab->snapshot && tab->snapshot->trees);
    const Ref_Trees* trees = tab->snapshot->trees.get();
    EXPECT_EQ(trees->names, tab->snapshot->names);
    ASSERT_EQ(trees->branches.nodes.size(), 3u);  // folder feature, its x, main
    EXPECT_EQ(trees->branches.key(trees->branches.nodes[0]), "refs/heads/feature/");
    EXPECT_EQ(trees->branches.nodes[0].count, 1);

    // A work-tree change, a commit and a moved branch: the same names.
    repo.write("a.txt", "changed\n");
    refresh(tab);
    EXPECT_EQ(tab->snapshot->trees.get(), trees);
    repo.commit("second");
    repo.git("branch -f feature/x HEAD");
    refresh(tab);
    EXPECT_EQ(tab->snapshot->trees.get(), trees);

    // A new tag, a remote with nothing fetched yet: new names.
    repo.git("tag v1");
    refresh(tab);
    EXPECT_NE(tab->snapshot->trees.get(), trees);
    EXPECT_EQ(tab->snapshot->trees->names, tab->snapshot->names);
    repo.git("remote add origin https://example.invalid/r.git");
    refresh(tab);
    ASSERT_EQ(tab->snapshot->remotes.size(), 1u);
    ASSERT_EQ(tab->snapshot->trees->remotes.size(), 1u);
    EXPECT_FALSE(tab->snapshot->trees->remotes[0].any);
    EXPECT_EQ(ref_trees_built_here(), built_here) << "a tree was built on the UI thread";
}

// Each refresh lists the refs as git does, whether they fit the room made
// for the refs shown and a few more or many more came since: names, kinds,
// ids, upstreams and their counts, in the snapshot's order, named with
// their trees' copies.
TEST_F(Refresh, RefsAreListedAsGitListsThemHoweverManyCameSince) {
    Git_Repo repo;
    const std::string first = repo.commit_file("a.txt", "a\n", "first");
    repo.commit_file("a.txt", "b\n", "second");
    repo.git("branch -q base " + first);
    repo.git("branch -q --set-upstream-to=base");
    Tab* tab = open_tab(repo.path());
    auto line = [](const Ref_Entry& r) {
        return std::string(r.name) + " " + std::string(r.short_name) + " " + std::to_string(int(r.kind)) + " " +
               std::string(oid_hex(r.id).text()) + " " + std::string(r.upstream) + " " + std::to_string(r.ahead) +
               " " + std::to_string(r.behind) + " " + std::to_string(r.is_head);
    };
    auto listed_by_git = [&] {
        std::pmr::monotonic_buffer_resource mem;
        Process_Result run = git_run(tab->repo, Mode::Read, kRefsArgs, &mem);
        std::vector<std::string> out;
        std::pmr::vector<Ref_Entry> refs = parse_refs(run.stdout, &mem);
        std::sort(refs.begin(), refs.end(), _ref_less);
        for (const Ref_Entry& r : refs) out.push_back(line(r));
        return out;
    };
    auto listed = [&] {
        std::vector<std::string> out;
        const Status_Snapshot& s = *tab->snapshot;
        for (usize i = 0; i < s.refs.size(); ++i) {
            const Ref_Entry& r = s.refs[i];
            EXPECT_EQ(r.name.data(), s.trees->name(i).data()) << r.name;
            out.push_back(line(r));
        }
        return out;
    };
    auto make = [&](const char* verb, int from, int to) {
        std::string lines;
        for (int i = from; i < to; ++i)
            lines += std::string(verb) + " refs/" + (i % 2 ? "heads/many/b" : "tags/t") + std::to_string(i) +
                     (std::string(verb) == "create" ? " HEAD" : "") + "\n";
        repo.write(".git/made-refs", lines);
        repo.git("update-ref --stdin < .git/made-refs");
    };
    refresh(tab);
    ASSERT_EQ(listed().size(), 2u);
    EXPECT_EQ(listed(), listed_by_git());
    make("create", 0, 600);  // hundreds of times the refs shown
    refresh(tab);
    EXPECT_EQ(listed().size(), 602u);
    EXPECT_EQ(listed(), listed_by_git());
    make("create", 600, 610);  // within it
    repo.git("update-ref refs/heads/many/b1 " + first);
    refresh(tab);
    EXPECT_EQ(listed().size(), 612u);
    EXPECT_EQ(listed(), listed_by_git());
    make("delete", 0, 610);
    refresh(tab);
    EXPECT_EQ(listed(), listed_by_git());
    EXPECT_EQ(listed().size(), 2u);
}

// The refs a refresh lists are written once, where they stay: on pages of
// their own, of which only those written are resident, with nothing of the
// list left in the snapshot's arena (which never gives room back) and no
// second copy of it made, whether the room made for them was enough or not.
TEST_F(Refresh, ListedRefsTakeNoMoreMemoryThanTheirList) {
    // An arena's bookkeeping: what is asked for stays taken.
    struct Taken : std::pmr::memory_resource {
        std::pmr::monotonic_buffer_resource under;
        usize bytes = 0;
        void* do_allocate(usize n, usize align) override {
            bytes += n;
            return under.allocate(n, align);
        }
        void do_deallocate(void*, usize, usize) override {}
        bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override { return this == &o; }
    };
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "first");
    std::string lines;
    for (int i = 0; i < 5000; ++i) lines += "create refs/tags/t" + std::to_string(i) + " HEAD\n";
    repo.write(".git/made-refs", lines);
    repo.git("update-ref --stdin < .git/made-refs");
    const Repo r = open_tab(repo.path())->repo;
    const usize page = usize(::sysconf(_SC_PAGESIZE));
    // Fewer shown than listed (the list outgrows its room), all, and far more.
    for (const usize shown : {usize(0), usize(5001), usize(200000)}) {
        SCOPED_TRACE(testing::Message() << shown << " shown");
        Taken mem;
        std::pmr::monotonic_buffer_resource names;
        const std::pmr::vector<Ref_Entry> refs = refresh_list_refs(r, shown, &names, &mem);
        ASSERT_EQ(refs.size(), 5001u);
        usize texts = 0;
        for (const Ref_Entry& e : refs) texts += e.upstream.size() + e.symref.size();
        // Beside their texts, the arena holds only what running git takes.
        EXPECT_LE(mem.bytes, texts + 4096);
        // Of the list's room, only the pages its refs were written to.
        const usize room = (refs.capacity() * sizeof(Ref_Entry) + page - 1) / page;
        std::vector<unsigned char> in(room);
        ASSERT_EQ(::mincore(const_cast<Ref_Entry*>(refs.data()), room * page, in.data()), 0);
        const usize resident = usize(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
        EXPECT_LE(resident, (refs.size() * sizeof(Ref_Entry) + page - 1) / page + 1);
    }
}

// Retired snapshots are let go off the window's thread: with many refs,
// giving their memory back (and that of the trees and lists only they still
// hold) would take a good part of the frame that retires them.
TEST_F(Refresh, RetiredSnapshotsAreFreedOffTheWindowsThread) {
    struct Seen_Free {
        std::mutex mu;
        std::condition_variable cv;
        bool freed = false;
        std::thread::id by;
    };
    auto seen = std::make_shared<Seen_Free>();
    auto* arena = new std::pmr::monotonic_buffer_resource();
    Status_Snapshot* s = new Status_Snapshot(std::move(*snapshot_make_in(arena)));
    s->arena.reset(arena);
    s->laid_out = std::shared_ptr<void>(new int(0), [seen](void* p) {
        delete static_cast<int*>(p);
        std::lock_guard<std::mutex> l(seen->mu);
        seen->freed = true;
        seen->by = std::this_thread::get_id();
        seen->cv.notify_all();
    });
    app.retired.push_back(s);
    retired_snapshots_free(app);
    EXPECT_TRUE(app.retired.empty());
    std::unique_lock<std::mutex> l(seen->mu);
    ASSERT_TRUE(seen->cv.wait_for(l, std::chrono::seconds(60), [&] { return seen->freed; }));
    EXPECT_NE(seen->by, std::this_thread::get_id());
}

TEST_F(Refresh, ConflictedMergeSnapshotAndTheViewSwitch) {
    Git_Repo repo;
    repo.commit_file("a.txt", "base\n", "base");
    repo.git("remote add origin https://example.invalid/r.git");
    repo.git("switch -q -c feature");
    std::string feature = repo.commit_file("a.txt", "feature\n", "on feature");
    repo.git("switch -q main");
    repo.commit_file("a.txt", "main\n", "on main");
    repo.git("branch -q --set-upstream-to=feature");
    repo.write("b.txt", "stashed\n");
    repo.git("add b.txt");
    repo.git("stash -q");
    repo.write("new.txt", "untracked\n");
    EXPECT_NE(repo.git_try("merge feature").code, 0);

    Tab* tab = open_tab(repo.path());
    EXPECT_EQ(tab->view, View_Mode::History);
    refresh(tab);
    const Status_Snapshot& s = *tab->snapshot;
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.head, "main");
    EXPECT_FALSE(s.detached || s.unborn);
    EXPECT_EQ(s.upstream, "feature");
    EXPECT_TRUE(s.has_ahead_behind);
    EXPECT_EQ(s.ahead, 1);
    EXPECT_EQ(s.behind, 1);
    EXPECT_EQ(s.stash_count, 1);
    ASSERT_EQ(s.stashes.size(), 1u);
    ASSERT_EQ(s.remotes.size(), 1u);
    EXPECT_EQ(s.remotes[0].name, "origin");
    EXPECT_EQ(s.repo_state, Repo_State::Merging);
    EXPECT_TRUE(s.progress.head_ok);
    EXPECT_EQ(s.progress.head_id, oid(feature).id);
    EXPECT_NE(std::find(s.progress.conflicts.begin(), s.progress.conflicts.end(), "a.txt"),
              s.progress.conflicts.end());
    EXPECT_TRUE(stage_of(s, "a.txt", 1) && stage_of(s, "a.txt", 2) && stage_of(s, "a.txt", 3));
    int unmerged = 0, untracked = 0;
    for (const Status_Entry& e : s.entries) {
        unmerged += e.kind == Status_Kind::Unmerged && e.path == "a.txt";
        untracked += e.kind == Status_Kind::Untracked && e.path == "new.txt";
    }
    EXPECT_EQ(unmerged, 1);
    EXPECT_EQ(untracked, 1);
    EXPECT_TRUE(std::is_sorted(s.refs.begin(), s.refs.end(), _ref_less));
    EXPECT_TRUE(std::any_of(s.refs.begin(), s.refs.end(), [](const Ref_Entry& r) { return r.name == "refs/stash"; }));
    EXPECT_EQ(s.history_head, s.head_id);

    // Stopped on conflicts: the tab shows the local changes once, with the
    // merge message offered to the empty commit box and the file seen.
    EXPECT_EQ(tab->view, View_Mode::Local_Changes);
    EXPECT_EQ(text_buffer_string(tab->changes.summary), "Merge branch 'feature'");
    EXPECT_TRUE(tab->conflicts.seen.contains("a.txt"));
    EXPECT_NE(tab->conflicts.key, 0u);
    tab->view = View_Mode::History;
    refresh(tab);
    EXPECT_EQ(tab->view, View_Mode::History);

    // Once the merge is over, the next conflicted operation switches again.
    repo.git("merge --abort");
    refresh(tab);
    EXPECT_EQ(tab->conflict_view_key, 0u);
    EXPECT_EQ(tab->conflicts.key, 0u);
    EXPECT_NE(repo.git_try("merge feature").code, 0);
    refresh(tab);
    EXPECT_EQ(tab->view, View_Mode::Local_Changes);
}

TEST_F(Refresh, StoppedRebaseSnapshot) {
    Git_Repo repo;
    repo.commit_file("a.txt", "base\n", "base");
    repo.git("switch -q -c topic");
    std::string topic = repo.commit_file("a.txt", "topic\n", "topic change");
    repo.commit_file("c.txt", "more\n", "second topic commit");
    repo.git("switch -q main");
    repo.commit_file("a.txt", "main\n", "main change");
    repo.git("switch -q topic");
    EXPECT_NE(repo.git_try("rebase main").code, 0);

    Tab* tab = open_tab(repo.path());
    tab->view = View_Mode::Merge_Resolver;
    refresh(tab);
    const Status_Snapshot& s = *tab->snapshot;
    ASSERT_TRUE(s.ok);
    // git's default backend marks every rebase as interactive in its state files.
    EXPECT_EQ(s.repo_state, Repo_State::Rebasing_Interactive);
    EXPECT_TRUE(s.detached);
    EXPECT_EQ(s.progress.step, 1);
    EXPECT_EQ(s.progress.total, 2);
    EXPECT_TRUE(s.progress.head_ok);
    EXPECT_EQ(s.progress.head_id, oid(topic).id);
    EXPECT_EQ(s.progress.subject, "topic change");
    EXPECT_TRUE(stage_of(s, "a.txt", 2) && stage_of(s, "a.txt", 3));
    EXPECT_EQ(tab->view, View_Mode::Merge_Resolver);  // the resolver keeps its view
}

TEST_F(Refresh, LocalChangesFollowTheSnapshot) {
    Git_Repo repo;
    repo.commit_file("a.txt", "1\n", "first");
    repo.write("a.txt", "2\n");
    repo.write("c.txt", "c\n");
    repo.git("add a.txt c.txt");
    repo.write("a.txt", "3\n");  // staged and changed again: in both lists
    repo.write("b.txt", "untracked\n");
    Tab* tab = open_tab(repo.path());
    Changes_View& v = tab->changes;
    v.selected_path = "a.txt";
    v.selected_staged = true;
    v.picks = {"a.txt", "c.txt", "gone.txt"};
    refresh(tab);

    std::pmr::monotonic_buffer_resource mem(4096);
    Changes_Lists lists = changes_lists(tab->snapshot, &mem);
    auto paths = [](const std::pmr::vector<Status_Entry>& list) {
        std::vector<std::string> out;
        for (const Status_Entry& e : list) out.emplace_back(e.path);
        return out;
    };
    EXPECT_EQ(paths(lists.unstaged), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(paths(lists.staged), (std::vector<std::string>{"a.txt", "c.txt"}));
    EXPECT_TRUE(lists.conflicts.empty());
    EXPECT_EQ(v.picks, (std::unordered_set<std::string>{"a.txt", "c.txt"}));
    // The selected file's diff is asked for again.
    Diff_Slot& diff = diff_slot(*tab, Diff_Target::Changes);
    ASSERT_TRUE(harness::pump_until([&] { return diff.doc != nullptr; }));
    EXPECT_EQ(diff.doc->request.source, Diff_Source::Staged);
    EXPECT_EQ(diff.doc->request.path, "a.txt");
    i64 requests = diff.generation;

    // One pick left on the selected side is no multi-selection. The
    // selected file's entry did not change: its diff is not asked for again.
    repo.git("reset -q c.txt");
    refresh(tab);
    EXPECT_TRUE(v.picks.empty());
    EXPECT_EQ(diff.generation, requests);
    // Once its staged side changes, it is (the counter is shared by all targets).
    repo.git("add a.txt");
    refresh(tab);
    EXPECT_GT(diff.generation, requests);
}

TEST_F(Refresh, ResolvingAFileOpensTheNextConflictInByteOrder) {
    Git_Repo repo;
    for (const char* f : {"a.txt", "b.txt", "c.txt"}) repo.write(f, "base\n");
    repo.commit("base");
    repo.git("switch -q -c other");
    for (const char* f : {"a.txt", "b.txt", "c.txt"}) repo.write(f, "other\n");
    repo.commit("other");
    repo.git("switch -q main");
    for (const char* f : {"a.txt", "b.txt", "c.txt"}) repo.write(f, "main\n");
    repo.commit("main");
    EXPECT_NE(repo.git_try("merge other").code, 0);
    Tab* tab = open_tab(repo.path());
    refresh(tab);
    ASSERT_EQ(tab->view, View_Mode::Local_Changes);
    EXPECT_EQ(tab->conflicts.seen.size(), 3u);

    struct Step {
        const char* resolved;
        const char* opens;
    };
    // b resolved: c is next; c resolved: back round to a.
    for (Step step : {Step{"b.txt", "c.txt"}, Step{"c.txt", "a.txt"}}) {
        repo.git(std::string("add ") + step.resolved);
        merge_advance_after(tab->conflicts, step.resolved);
        merge_close(app);  // the advance waits for the local changes without a resolver
        refresh(tab);
        ASSERT_NE(tab->merge, nullptr);
        EXPECT_EQ(tab->merge->path, step.opens);
        EXPECT_EQ(tab->view, View_Mode::Merge_Resolver);
        EXPECT_TRUE(tab->conflicts.after.empty());
        EXPECT_EQ(tab->conflicts.seen.size(), 3u);  // resolved files stay seen
    }
    merge_close(app);
}

}  // namespace
}  // namespace brenvik
