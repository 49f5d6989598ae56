// Status refresh: the job that runs status, the ref listing, the stash list,
// the remote listing (and, during an operation, its state files, the
// unmerged stages and those of the files resolved since it started), and its
// completion on the UI thread. Only a failed status
// command fails the snapshot; the other listings stay empty when theirs fail.
// For a tab's first snapshot, HEAD's commit is told as soon as the status
// names it, so that the history's first rows need not wait for the refs.
#include "app/repo/refresh.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/repo/completions.h"
#include "app/repo/history.h"
#include "app/repo/jobs.h"
#include "app/repo/message_encoding.h"
#include "app/repo/snapshot.h"
#include "app/repo/watch.h"
#include "app/tab.h"
#include "app/toast.h"
#include "core/format.h"
#include "core/pages.h"
#include "editor/core/elog/log.h"
#include "editor/platform/window/window.h"
#include "fswatch/fswatch.h"
#include "git/cmd.h"
#include "git/parse_misc.h"
#include "git/parse_refs.h"
#include "git/parse_status.h"

namespace brenvik {
namespace {

// Whether the path is a folder that is there; a folder that cannot be
// looked at (no permission) is there.
bool _is_folder(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    return errno != ENOENT && errno != ENOTDIR;
}

// Runs one listing; empty output when it fails.
std::string_view _listing(const Repo& repo, std::span<const std::string_view> args, std::pmr::memory_resource* mem) {
    Process_Result run = git_run(repo, Mode::Read, args, mem);
    return run.ok ? run.stdout : std::string_view();
}

// Once per operation that stops on conflicts, a tab showing the history
// moves to the local changes; a tab in the resolver stays there.
void _view_switch(Tab& tab) {
    const Status_Snapshot& s = *tab.snapshot;
    if (s.ok && s.repo_state == Repo_State::Clean) tab.conflict_view_key = 0;
    if (s.repo_state == Repo_State::Clean || s.repo_state == Repo_State::Bisecting || s.unmerged.empty()) return;
    u64 key = tab.conflicts.key;
    if (key == tab.conflict_view_key) return;
    tab.conflict_view_key = key;
    if (tab.view == View_Mode::History) tab.view = View_Mode::Local_Changes;
}

// Changes git set aside for an operation that ended without putting them
// back are said once, when nothing of ours runs in the repository (a pull
// or a write of ours sets them aside for a moment) and a fresh look at the
// git folder still finds them: the snapshot may have been taken while an
// operation that has since put them back was running.
void _autostash_notice(Tab& tab) {
    const Orphan_Autostash& seen = tab.snapshot->autostash;
    if (!tab.snapshot->ok || !seen.found || seen.id == tab.autostash_told) return;
    if (tab.remote.running || pending_writes_of(tab.id) > 0) return;
    Orphan_Autostash now = load_orphan_autostash(tab.repo);
    if (!now.found || now.id != seen.id) return;
    tab.autostash_told = seen.id;
    toast_error(format("Your local changes were set aside in %s and not put back: apply them in Local Changes",
                       seen.where));
    if (tab.view == View_Mode::History) tab.view = View_Mode::Local_Changes;
}

void _refresh_drop(Job* job) { refresh_job_release(job); }

// HEAD's commit, told ahead of the first snapshot.
struct Head_Told {
    i64 owner = 0;
    i64 generation = 0;
    Object_Id head;
};

// Rows of the history shown without a selection yet open at HEAD's row.
// The snapshot, when it comes, finds the selection made and keeps it.
void _head_told(void* data) {
    std::unique_ptr<Head_Told> told(static_cast<Head_Told*>(data));
    App* app = app_ptr;
    Tab* tab = app ? tab_by_id(*app, told->owner) : nullptr;
    if (!tab || tab->generation != told->generation || tab->snapshot) return;
    tab->opening_head = told->head;
    tab->opening_head_generation = told->generation;
    if (!tab->history || tab->history_has_selection || tab->history->count == 0) return;
    Tab* previous = app->tab;
    app->tab = tab;
    history_restore_selection(*app);
    app->tab = previous;
    window::request_redraw();
}

void _follow_up(App& app) {
    Tab* tab = app.tab;
    if (!tab->refresh_again) return;
    tab->refresh_again = false;
    refresh_request(app);
}

// git writes a step's message in the repository's commit encoding; the box
// shows it as text and, while it is left as it was, hands git its bytes.
// Bytes that are not of that encoding stay as they are.
void _step_message_as_text(const Repo& repo, Step_Progress& p, std::pmr::memory_resource* mem) {
    if (!p.message_ok || p.message.empty()) return;
    const std::string_view encoding = commit_encoding(repo, mem);
    if (encoding.empty()) return;
    Message_Bytes text = message_decode(p.message, encoding, mem);
    if (!text.ok || text.bytes == p.message) return;
    p.message_bytes = p.message;
    p.message = text.bytes;
}

}  // namespace

void refresh_request(App& app) {
    Tab* tab = app.tab;
    // A tab without an open repository has nothing to refresh (its empty
    // paths would make git look at our own working folder).
    if (!tab || !tab->opened) return;
    if (tab->refresh_in_flight) {
        tab->refresh_again = true;
        return;
    }
    tab->refresh_in_flight = true;
    Job* job = job_new(&tab->repo, tab->generation, _refresh_work, _refresh_done);
    if (!job) {
        // Leaving the flag set would stop every later refresh of the tab.
        tab->refresh_in_flight = false;
        logf(Log_Level::Warn, "app", "refresh of %q not queued: out of memory", tab->repo.root);
        return;
    }
    refresh_job_ask(job, tab->snapshot ? tab->snapshot->trees : nullptr);
    auto* asked = static_cast<Refresh_Job*>(job->payload);
    if (auto ask = model_completions().refresh_ask) asked->views_asked = ask(app);
    asked->tell_head = !tab->snapshot;
    tab->refresh_asked_ns = watch_clock_ns();
    job_push(Job_Queue_Kind::Read, job);
}

std::pmr::vector<Ref_Entry> refresh_list_refs(const Repo& repo, usize shown, std::pmr::memory_resource* names,
                                              std::pmr::memory_resource* mem) {
    // The list lives on pages of its own, with room for the refs shown and
    // many more made at once: room never written is never resident, so the
    // refs are written once, where they stay, and an arena keeps no room
    // they outgrew. Only more than that room (a fetch of many tags) moves
    // the list, and its old pages go back at once.
    std::pmr::vector<Ref_Entry> refs(page_resource());
    refs.reserve(shown + shown / 2 + 4096);
    Refs_Stream stream{.refs = &refs, .names = names, .texts = mem};
    Git_Run_Options o;
    o.on_stdout = [](void* user, std::string_view chunk) { refs_stream_chunk(*static_cast<Refs_Stream*>(user), chunk); };
    o.on_stdout_user = &stream;
    if (!git_run(repo, Mode::Read, kRefsArgs, mem, o).ok) return std::pmr::vector<Ref_Entry>(page_resource());
    return refs;
}

void refresh_job_ask(Job* job, std::shared_ptr<const Ref_Trees> trees_before) {
    job->payload = new (job_mem(job)->allocate(sizeof(Refresh_Job), alignof(Refresh_Job)))
        Refresh_Job{.trees_before = std::move(trees_before)};
    job->drop = _refresh_drop;
}

Status_Snapshot* refresh_job_snapshot(Job* job) {
    return job->payload ? static_cast<Refresh_Job*>(job->payload)->snapshot : nullptr;
}

void refresh_job_release(Job* job) {
    if (!job->payload) return;
    auto* asked = static_cast<Refresh_Job*>(job->payload);
    asked->trees_before.reset();
    asked->views_asked.reset();
    if (asked->snapshot) {
        asked->snapshot->trees.reset();
        asked->snapshot->laid_out.reset();
        // Its own pages, which the arena's end would not give back.
        std::pmr::vector<Ref_Entry> gone(std::move(asked->snapshot->refs));
    }
}

void _refresh_work(Job* job) {
    std::pmr::memory_resource* mem = job_mem(job);
    const Repo& repo = job->repo;
    if (!job->payload) refresh_job_ask(job, nullptr);
    auto* asked = static_cast<Refresh_Job*>(job->payload);
    Status_Snapshot* s = snapshot_make_in(mem, page_resource());  // see refresh_list_refs
    asked->snapshot = s;

    Process_Result status = git_run(repo, Mode::Read, kStatusArgs, mem);
    if (!status.ok) {
        s->error = error_text(status, mem);
        s->gone = !repo_is_there(repo);
        s->tree_gone = s->gone && !_is_folder(repo.root);
        return;
    }
    Status_Parse st = parse_status(status.stdout, mem);
    s->head_id = st.head_id;
    s->unborn = st.unborn;
    s->head = st.head;
    s->detached = st.detached;
    s->upstream = st.upstream;
    s->ahead = st.ahead;
    s->behind = st.behind;
    s->has_ahead_behind = st.has_ahead_behind;
    s->stash_count = st.stash_count;
    s->entries = std::move(st.entries);
    // The refs listed next may take seconds; HEAD is known now.
    if (asked->tell_head) {
        if (auto* told = new (std::nothrow) Head_Told{job->owner, job->generation, s->head_id})
            job_post(_head_told, told);
    }

    // The names are parsed into an arena of their own that goes once the
    // refs name themselves with the trees' bytes: the trees before's when
    // the names are the same, else new trees' that share most of them.
    {
        Arena_Ptr names = arena_new();
        s->refs = refresh_list_refs(repo, asked->trees_before ? asked->trees_before->ref_names.size() : 0,
                                    names.get(), mem);
        s->stashes = parse_stash_list(_listing(repo, kStashArgs, mem), mem);
        s->remotes = load_remotes(repo, mem);
        if (s->refs.size() > 1) std::sort(s->refs.begin(), s->refs.end(), _ref_less);
        snapshot_index_refs(*s);
        // Here rather than in a frame: with many refs it takes a while.
        snapshot_build_trees(*s, asked->trees_before);
    }
    asked->trees_before.reset();
    if (auto lay_out = model_completions().refresh_lay_out; lay_out && asked->views_asked)
        s->laid_out = lay_out(asked->views_asked, *s);
    asked->views_asked.reset();

    s->repo_state = load_repo_state(repo);
    s->autostash = load_orphan_autostash(repo);
    // A terminal's git in the hook of its merge or rebase has set them aside
    // and will put them back itself: they are named only once no git that
    // may do so works in the repository.
    if (s->autostash.found && git_may_put_back_in(repo)) {
        s->autostash = {};
        s->autostash_held = true;
    }
    if (s->repo_state != Repo_State::Clean && s->repo_state != Repo_State::Bisecting) {
        s->progress = load_step_progress(repo, s->repo_state, mem);
        _step_message_as_text(repo, s->progress, mem);
        // What a restart or a resolve outside the program would otherwise
        // hide from the operation's count of conflicted files.
        Unmerged_Load r = load_resolve_undo(repo, mem);
        if (r.ok) s->resolved = std::move(r.entries);
    }
    bool any_unmerged = std::any_of(s->entries.begin(), s->entries.end(),
                                    [](const Status_Entry& e) { return e.kind == Status_Kind::Unmerged; });
    if (any_unmerged) {
        Unmerged_Load u = load_unmerged(repo, mem);
        if (u.ok) s->unmerged = std::move(u.entries);
    }
    s->signature = snapshot_signature(s->refs, s->head_id);
    s->history_head = s->head_id;
    s->ok = true;
}

void _refresh_done(Job* job) {
    App& app = *app_ptr;
    Tab* tab = app.tab;
    tab->refresh_in_flight = false;
    Status_Snapshot* made = refresh_job_snapshot(job);
    if (job_stop_asked(job)) {
        // Its git did not answer and the user ended it: the tab keeps what
        // it shows, and asks again when something new wants a refresh.
        refresh_job_release(job);
        tab->refresh_again = false;
        tab->refresh_asked_ns = 0;  // it read nothing that counts
        logf(Log_Level::Info, "app", "tab %d: refresh stopped", tab->id);
        return;
    }
    if (!made || job->generation != tab->generation) {
        // Dropped. A follow-up asked for meanwhile still runs (for the
        // repository the tab has now), or the tab would wait for a request
        // that may never come.
        refresh_job_release(job);
        tab->refresh_asked_ns = 0;
        _follow_up(app);
        return;
    }
    auto* s = new Status_Snapshot(std::move(*made));
    s->arena = std::move(job->arena);
    job->keep_arena = true;
    refresh_job_release(job);
    // Not a failure to show and show again: the tab has no repository now.
    if (!s->ok && s->gone && model_completions().repo_gone) {
        app.retired.push_back(s);
        model_completions().repo_gone(app, s->tree_gone);
        return;
    }
    // A failure the shown snapshot already has was told when it came: a
    // repository deleted while open fails every refresh alike, and the
    // watcher's news of it and the polling that takes over would each say
    // it again.
    const bool told = tab->snapshot && !tab->snapshot->ok && tab->snapshot->error == s->error;
    if (!s->ok && !told) toast_error(s->error);
    if (tab->snapshot) app.retired.push_back(tab->snapshot);
    tab->snapshot = s;
    if (s->ok) {
        if (!tab->history || tab->history_unsigned || s->signature != tab->history_signature) history_load(app);
        // Rows that came before the first snapshot wait for it to select
        // HEAD's row.
        if (tab->history && !tab->history_has_selection && tab->history->count > 0) history_restore_selection(app);
        if (auto installed = model_completions().snapshot_installed) installed(app);
        // A new snapshot redraws the sidebar, the header and the changes:
        // the history's first rows, when they arrive with it, get a frame
        // of their own.
        window::paint_before_more();
    }
    _view_switch(*tab);
    _autostash_notice(*tab);
    // Its git may end without a change on disk (killed in its hook): look again.
    if (s->ok && s->autostash_held) watch_set_aside_soon(app);
    logf(Log_Level::Debug, "app", "tab %d: refresh done%s", tab->id, s->ok ? "" : ", failed");
    _follow_up(app);
}

bool repo_is_there(const Repo& repo) { return _is_folder(repo.root) && _is_folder(repo.git_dir); }

namespace {

// Retired snapshots are let go on a thread of their own: with many refs,
// giving their memory back (and that of the trees and lists only they still
// hold) would be most of the frame that retires them. Nothing else holds a
// retired snapshot, so it can go anywhere; the thread waits for more and
// ends with the process.
struct Reaper {
    std::mutex mu;
    std::condition_variable more;
    std::vector<Status_Snapshot*> queue;
    std::vector<std::shared_ptr<void>> other;
    bool started = false;
};

Reaper& _reaper() {
    static Reaper* r = new Reaper;  // never destroyed: its thread outlives the statics
    return *r;
}

void _reap() {
    Reaper& r = _reaper();
    std::vector<Status_Snapshot*> batch;
    std::vector<std::shared_ptr<void>> other;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(r.mu);
            r.more.wait(lock, [&] { return !r.queue.empty() || !r.other.empty(); });
            batch.swap(r.queue);
            other.swap(r.other);
        }
        for (Status_Snapshot* s : batch) snapshot_destroy(s);
        batch.clear();
        other.clear();
    }
}

}  // namespace

// The reaper, its thread started; its lock held by `lock`.
Reaper& _reaper_locked(std::unique_lock<std::mutex>& lock) {
    Reaper& r = _reaper();
    lock = std::unique_lock<std::mutex>(r.mu);
    if (!r.started) {
        std::thread(_reap).detach();
        r.started = true;
    }
    return r;
}

void retired_snapshots_free(App& app) {
    if (app.retired.empty() && app.retired_other.empty()) return;
    std::unique_lock<std::mutex> lock;
    Reaper& r = _reaper_locked(lock);
    r.queue.insert(r.queue.end(), app.retired.begin(), app.retired.end());
    for (std::shared_ptr<void>& p : app.retired_other) r.other.push_back(std::move(p));
    lock.unlock();
    r.more.notify_one();
    app.retired.clear();
    app.retired_other.clear();
}

void free_off_ui(std::shared_ptr<void> p) {
    if (!p) return;
    std::unique_lock<std::mutex> lock;
    Reaper& r = _reaper_locked(lock);
    r.other.push_back(std::move(p));
    lock.unlock();
    r.more.notify_one();
}

}  // namespace brenvik
