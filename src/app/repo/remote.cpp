// Remote operations of a tab: starting the git child from the UI thread, its
// output threads filling the bounded log and posting progress, and the exit
// message that releases the child, reports the outcome and asks for a
// refresh. `running`, `phase` and `percent` are touched by the UI thread
// alone; the child's threads see only the heap-held `Remote_Log`.
#include "app/repo/remote.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory_resource>
#include <new>
#include <vector>

#include "app/app.h"
#include "app/repo/completions.h"
#include "app/repo/jobs.h"
#include "app/repo/ops.h"
#include "app/repo/refresh.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "app/toast.h"
#include "core/format.h"
#include "core/url.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"
#include "editor/platform/process/process.h"
#include "editor/platform/window/window.h"
#include "git/cmd.h"
#include "git/parse_misc.h"
#include "git/scan.h"
#include "git/transfer.h"

namespace brenvik {
namespace {

// Posted from the child's threads to the UI thread, which frees it.
struct Remote_Msg {
    i64 tab_id = 0;
    i64 serial = 0;
    char phase[kRemotePhaseMax] = {};
    i64 phase_len = 0;
    i64 percent = -1;
    bool exit = false;
    bool exit_ok = false;
};

std::atomic<i64> g_msgs_live{0};
i64 g_serial = 0;  // UI thread
i64 g_stall_seconds = kRemoteStallSeconds;  // UI thread

constexpr std::string_view kRemotesPrefix = "refs/remotes/";

Remote_Msg* _msg_new(const Remote_Log& log) {
    g_msgs_live.fetch_add(1, std::memory_order_relaxed);
    Remote_Msg* m = new Remote_Msg;
    m->tab_id = log.tab_id;
    m->serial = log.serial;
    return m;
}

void _msg_free(Remote_Msg* m) {
    delete m;
    g_msgs_live.fetch_sub(1, std::memory_order_relaxed);
}

void _remote_post(void* data);

void _post(Remote_Msg* m) {
    // Without a window the entry stays queued for the next drain, so the
    // message is never lost to a failed wake-up.
    (void)job_post(_remote_post, m);
}

// Both output streams are handled alike: logged, then scanned for progress.
void _remote_stderr(void* user, std::string_view chunk) {
    Remote_Log* log = static_cast<Remote_Log*>(user);
    {
        std::lock_guard<std::mutex> guard(log->lock);
        remote_log_append(log->bytes, chunk);
    }
    Progress_Parse p = parse_progress(chunk);
    if (!p.found) return;
    Remote_Msg* m = _msg_new(*log);
    std::string_view phase = utf8_cut(p.progress.phase, kRemotePhaseMax);
    std::memcpy(m->phase, phase.data(), phase.size());
    m->phase_len = i64(phase.size());
    m->percent = p.progress.percent;
    _post(m);
}

void _remote_stdout(void* user, std::string_view chunk) { _remote_stderr(user, chunk); }

// Runs after both output callbacks have ended, so its message is the last
// one of the operation.
void _remote_exit(void* user, i64 exit_code, bool ok) {
    (void)exit_code;
    Remote_Log* log = static_cast<Remote_Log*>(user);
    Remote_Msg* m = _msg_new(*log);
    m->exit = true;
    m->exit_ok = ok;
    _post(m);
}

bool _remote_log_has(const Remote_Op& op, std::string_view text) {
    if (!op.log) return false;
    std::lock_guard<std::mutex> guard(op.log->lock);
    return op.log->bytes.find(text) != std::string::npos;
}

Tab* _current_tab() {
    App* app = app_ptr;
    Tab* tab = app ? app->tab : nullptr;
    return tab && tab->opened ? tab : nullptr;
}

// The status text while it runs, and the texts of its success and its stop,
// by kind.
struct Kind_Texts {
    std::string_view running;
    std::string_view done;
    std::string_view stopped;
};
constexpr Kind_Texts kKindTexts[] = {{"Fetching…", "Fetched", "Fetch stopped"},
                                     {"Pulling…", "Pulled", "Pull stopped"},
                                     {"Pushing…", "Pushed", "Push stopped"}};

const Kind_Texts& _texts(Remote_Kind kind) { return kKindTexts[usize(kind) < 3 ? usize(kind) : 2]; }

// The error text of a failed operation. The log is masked whole before a
// line of it is chosen: a password holding a line break spans lines of
// git's own messages, and a line alone would keep its first part.
std::string _failure_text(const Remote_Op& op) {
    if (!op.log) return std::string(remote_error({}));
    std::string masked;
    {
        std::lock_guard<std::mutex> guard(op.log->lock);
        masked = mask_url_secrets(op.log->bytes);
    }
    std::string_view log = masked;
    if (!op.delete_target.empty()) return delete_error(log, op.delete_target);
    if (!op.tag_target.empty()) return push_tag_error(log, op.tag_target);
    if (op.kind == Remote_Kind::Push) return push_error(log);
    if (op.kind == Remote_Kind::Fetch) return fetch_error(log);
    return std::string(remote_error(log));
}

// A stopped pull: what it did, read from what only its run could leave
// (HEAD's log under its action moving from the commit it started from),
// and what git keeps for the hook it was stopped in, finished as git would.
struct Pull_Outcome {
    i64 serial = 0;              // the pull's: it runs until this is read
    Write_Mark* mark = nullptr;  // on the heap: freed by the done or the drop
    bool done = false;
    bool in_progress = false;  // an operation is left (stopped on its way)
    Left_Done left;
};

void _pull_outcome_work(Job* job) {
    auto* p = static_cast<Pull_Outcome*>(job->payload);
    const Write_Logged logged = write_logged(*p->mark);
    // A pull that rebases is done with its " (finish)" entry.
    p->done = logged.found && logged.from_before && (!logged.started || logged.finished);
    std::pmr::memory_resource* temp = job->temp ? job->temp : job_mem(job);
    if (p->done) p->left = finish_left(job->repo, logged.started ? Left_Of::Rebase : Left_Of::Merge, temp);
    p->done = p->done && p->left.finished;
    p->in_progress = load_repo_state(job->repo) != Repo_State::Clean;
}

void _pull_outcome_drop(Job* job) {
    auto* p = static_cast<Pull_Outcome*>(job->payload);
    p->left.~Left_Done();
    delete p->mark;
}

void _pull_outcome_done(Job* job) {
    auto* p = static_cast<Pull_Outcome*>(job->payload);
    App* app = app_ptr;
    Tab* tab = app ? app->tab : nullptr;
    if (tab && tab->remote.serial == p->serial) tab->remote.running = false;
    if (tab && job->generation == tab->generation) {
        if (!p->left.kept_set_aside.empty()) set_aside_kept_toast(p->left.kept_set_aside);
        if (p->done) {
            toast(Toast_Kind::Info, format("%s; its hook was stopped", _texts(Remote_Kind::Pull).done), 4);
        } else {
            toast(Toast_Kind::Info, _texts(Remote_Kind::Pull).stopped, 4);
            if (p->in_progress) tab->view = View_Mode::Local_Changes;
        }
        refresh_request(*app);
    }
    _pull_outcome_drop(job);
}

void _pull_outcome(Tab& tab, Write_Mark mark) {
    App* app = app_ptr;
    Job* job = job_new(&tab.repo, tab.generation, _pull_outcome_work, _pull_outcome_done);
    if (!job) {
        toast(Toast_Kind::Info, _texts(Remote_Kind::Pull).stopped, 4);
        if (app) refresh_request(*app);
        return;
    }
    // The pull runs on until its outcome is known: no other starts meanwhile.
    tab.remote.running = true;
    auto* p = new (job_mem(job)->allocate(sizeof(Pull_Outcome), alignof(Pull_Outcome))) Pull_Outcome{};
    p->serial = tab.remote.serial;
    p->mark = new Write_Mark(std::move(mark));
    job->payload = p;
    job->drop = _pull_outcome_drop;
    job_push(Job_Queue_Kind::Write, job);
}

// The exit message: the child is released, the outcome reported, and the
// status refreshed whatever happened. The tab is current.
void _remote_finish(App& app, Tab& tab, bool ok) {
    Remote_Op& op = tab.remote;
    const bool stalled = process_stalled(op.process);
    release(op.process);
    op.process = nullptr;
    op.running = false;
    if (!ok && stalled && !op.stopping) {
        toast_error(remote_stall_text(_texts(op.kind).stopped, op.stall_seconds));
        if (op.kind == Remote_Kind::Pull && load_repo_state(tab.repo) != Repo_State::Clean)
            tab.view = View_Mode::Local_Changes;
    } else if (!ok && op.stopping && op.kind == Remote_Kind::Pull && op.pull_mark.taken) {
        // Whether git had pulled when it was stopped is read from git, off
        // this thread; that read reports it and asks for the refresh.
        _pull_outcome(tab, std::move(op.pull_mark));
        return;
    } else if (!ok && op.stopping) {
        toast(Toast_Kind::Info, _texts(op.kind).stopped, 4);
        if (op.kind == Remote_Kind::Pull && load_repo_state(tab.repo) != Repo_State::Clean)
            tab.view = View_Mode::Local_Changes;
    } else if (ok) {
        if (!op.delete_target.empty()) {
            toast(Toast_Kind::Success, format("Deleted %s", op.delete_target), 4);
        } else if (!op.tag_target.empty()) {
            toast(Toast_Kind::Success, format("Pushed tag %s", op.tag_target), 4);
        } else if (op.kind == Remote_Kind::Pull && _remote_log_has(op, "Applying autostash resulted in conflicts")) {
            _autostash_toast(app);
        } else {
            toast(Toast_Kind::Success, _texts(op.kind).done, 4);
        }
    } else if (op.kind == Remote_Kind::Pull && _remote_log_has(op, "CONFLICT (")) {
        toast_error("Pull stopped on conflicts — resolve them in Local Changes");
        tab.view = View_Mode::Local_Changes;
    } else {
        // git hides passwords in most of what it prints, but not in all
        // (a server's or hook's message may quote the address).
        toast_error(mask_url_secrets(_failure_text(op)));
        if (op.kind == Remote_Kind::Pull && load_repo_state(tab.repo) != Repo_State::Clean)
            tab.view = View_Mode::Local_Changes;
    }
    refresh_request(app);
}

void _remote_post(void* data) {
    Remote_Msg* m = static_cast<Remote_Msg*>(data);
    App* app = app_ptr;
    Tab* tab = app ? tab_by_id(*app, m->tab_id) : nullptr;
    // A closed tab killed its child; whatever it posted before is dropped,
    // as is anything from a child ended early when another has started.
    if (tab && tab->remote.running && tab->remote.serial == m->serial) {
        Tab* previous = app->tab;
        app->tab = tab;
        if (m->exit) {
            _remote_finish(*app, *tab, m->exit_ok);
        } else {
            tab->remote.phase.assign(m->phase, usize(m->phase_len));
            tab->remote.percent = m->percent;
        }
        app->tab = previous;
        window::request_redraw();
    }
    _msg_free(m);
}

// What a remote operation waits for before its child starts: what the
// user's configuration says about stalled transfers, and, for a pull that
// stashes, changes set aside earlier kept out of its way. In the job's arena.
struct Stall_Check {
    i64 serial = 0;
    std::span<const std::string_view> args;  // after the command prefix
    bool known = false;                       // the configuration could be read
    std::string_view settings;                // git's listing of the settings
    bool stashes = false;
    Set_Aside_Keep kept;
    // A pull: HEAD and its log as they stood before git ran, under the
    // pull's own action; on the heap, handed to the tab's Remote_Op.
    std::string_view action;
    Write_Mark* mark = nullptr;
};

constexpr std::string_view kKeptMessage = "Changes set aside in MERGE_AUTOSTASH and not put back, kept before a pull";

// Starts the child of the tab's requested operation. A child silent for
// `stall_seconds` (0: no limit) is ended, whatever its transport.
void _remote_launch(Tab& tab, std::span<const std::string_view> args, i64 stall_seconds) {
    Remote_Op& op = tab.remote;
    std::pmr::monotonic_buffer_resource scratch(2048);
    Arg_List argv = build_argv(tab.repo, args, &scratch);

    Process_Options po = git_transfer_options(argv, stall_seconds);
    // A pull names what it writes in HEAD's log, as every write does.
    Arg_List env(po.env.begin(), po.env.end(), &scratch);
    std::string action;
    if (!op.pull_mark.action.empty()) {
        action = format("GIT_REFLOG_ACTION=%s", op.pull_mark.action);
        env.push_back(action);
        po.env = env;
    }
    op.stall_seconds = stall_seconds;
    Spawn_Callbacks cb;
    cb.user = op.log.get();
    cb.on_stdout = _remote_stdout;
    cb.on_stderr = _remote_stderr;
    cb.on_exit = _remote_exit;
    Spawned* child = _spawn(po, cb);
    if (!child) {
        op.running = false;
        toast_error("could not start git");
        return;
    }
    op.process = child;
    logf(Log_Level::Info, "remote", "%s started in tab %d", op.status, tab.id);
}

// Read worker: any http.lowSpeedLimit or http.lowSpeedTime, also one for
// a single address, is the user's choice and decides the limit.
void _stall_check_work(Job* job) {
    auto* c = static_cast<Stall_Check*>(job->payload);
    Process_Result run = git_run(job->repo, Mode::Read, kStallSettingsArgs, job_mem(job));
    c->known = run.ok || (run.started && !run.killed && run.exit_code == 1);  // 1: no such setting
    if (run.ok) c->settings = run.stdout;
    // Last, so that nothing but the launch comes between it and git.
    if (c->stashes) c->kept = keep_set_aside(job->repo, kKeptMessage, job_mem(job));
    if (c->mark) *c->mark = write_mark(job->repo, c->action, job->temp ? job->temp : job_mem(job));
}

void _stall_check_drop(Job* job) {
    auto* c = static_cast<Stall_Check*>(job->payload);
    delete c->mark;
    c->mark = nullptr;
}

// What was done with changes set aside earlier; false when they are still
// where git would write over them, and the pull must not start.
bool _tell_kept(const Set_Aside_Keep& kept) {
    if (kept.where.empty()) return true;
    if (kept.kept) {
        set_aside_kept_toast(kept.where);
        return true;
    }
    toast_error(format("Pull did not start: the changes set aside in %s could not be kept in the stash list: %s",
                       kept.where, kept.error));
    return false;
}

void _stall_check_done(Job* job) {
    App* app = app_ptr;
    Tab* tab = app ? app->tab : nullptr;
    auto* c = static_cast<Stall_Check*>(job->payload);
    Write_Mark mark;
    if (c->mark) mark = std::move(*c->mark);
    _stall_check_drop(job);
    const bool go_on = _tell_kept(c->kept);
    if (tab && !c->kept.where.empty()) refresh_request(*app);
    // Stopped or ended meanwhile: the request is gone.
    if (!tab || !tab->remote.running || tab->remote.process || tab->remote.serial != c->serial) return;
    if (job->generation != tab->generation) {
        tab->remote.running = false;  // the repository was opened anew
        return;
    }
    if (!go_on) {
        tab->remote.running = false;
        return;
    }
    tab->remote.pull_mark = std::move(mark);
    // Settings that cannot be read are taken to allow any stall.
    _remote_launch(*tab, c->args, c->known ? remote_stall_seconds(c->settings, g_stall_seconds) : 0);
}

// Requests the operation for the current tab: its state is set at once,
// and its child starts when the check of the user's settings comes back.
// `stashes`: git sets the local changes aside while it works.
void _remote_spawn(Tab& tab, Remote_Kind kind, std::span<const std::string_view> args, std::string_view status,
                   std::string_view delete_target, std::string_view tag_target, bool stashes = false) {
    Remote_Op& op = tab.remote;
    if (!op.log) {
        op.log = std::make_unique<Remote_Log>();
        op.log->bytes.reserve(1024);
    }
    op.log->bytes.clear();  // no child runs: nobody else holds the log now
    op.log->tab_id = tab.id;
    op.log->serial = ++g_serial;
    op.serial = g_serial;
    op.tab_id = tab.id;
    op.kind = kind;
    op.status = status;
    op.delete_target = utf8_cut(delete_target, kRemoteTargetMax);
    op.tag_target = utf8_cut(tag_target, kRemoteTargetMax);
    op.phase.clear();
    op.phase.reserve(kRemotePhaseMax);
    op.percent = -1;
    op.running = true;
    op.stopping = false;
    op.pull_mark = Write_Mark{};

    Job* job = job_new(&tab.repo, tab.generation, _stall_check_work, _stall_check_done);
    if (!job && stashes) {
        // Nothing could keep what an earlier pull set aside.
        op.running = false;
        toast_error("Pull did not start: out of memory");
        return;
    }
    if (!job) {
        // Without the check the user's settings cannot be known; they may
        // allow any stall.
        _remote_launch(tab, args, 0);
        return;
    }
    auto* c = new (job_mem(job)->allocate(sizeof(Stall_Check), alignof(Stall_Check))) Stall_Check{};
    c->serial = op.serial;
    c->stashes = stashes;
    c->args = _clone_strings(args, job_mem(job));
    if (kind == Remote_Kind::Pull) {
        c->action = arena_copy(job_mem(job), write_action_new("pull"));
        c->mark = new Write_Mark;
    }
    job->payload = c;
    job->drop = _stall_check_drop;
    job_push(Job_Queue_Kind::Read, job);
}

// "refs/<space>/<name>:refs/<space>/<name>"
std::string _same_name_refspec(std::string_view space, std::string_view name) {
    return format("refs/%s/%s:refs/%s/%s", space, name, space, name);
}

// The first branch entry named `short_name`, or with `last` the last one.
const Ref_Entry* _branch_entry(const Status_Snapshot& s, std::string_view short_name, bool last) {
    const Ref_Entry* found = nullptr;
    for (const Ref_Entry& r : s.refs) {
        if (r.kind != Ref_Kind::Branch || r.short_name != short_name) continue;
        found = &r;
        if (!last) break;
    }
    return found;
}

// Asks the user for the remote the repository lacks.
void _offer_remote(std::string_view subject, bool push, bool tag) {
    if (auto missing = model_completions().remote_missing) missing(subject, push, tag);
}

// Where a push without a named remote goes: "origin" or the first remote;
// none opens the Add remote dialog for `subject` and gives empty.
std::string_view _push_remote_or_offer(const Tab& tab, std::string_view subject, bool tag) {
    std::string_view remote = tab.snapshot ? default_remote(*tab.snapshot) : std::string_view();
    if (remote.empty()) _offer_remote(subject, true, tag);
    return remote;
}

}  // namespace

Remote_Op::Remote_Op(Remote_Op&& other) noexcept
    : tab_id(other.tab_id),
      serial(other.serial),
      running(other.running),
      stopping(other.stopping),
      kind(other.kind),
      status(other.status),
      phase(std::move(other.phase)),
      percent(other.percent),
      stall_seconds(other.stall_seconds),
      process(other.process),
      log(std::move(other.log)),
      delete_target(std::move(other.delete_target)),
      tag_target(std::move(other.tag_target)),
      pull_mark(std::move(other.pull_mark)) {
    other.process = nullptr;
    other.running = false;
}

Remote_Op::~Remote_Op() {
    if (process) remote_close(*this);
}

void remote_close(Remote_Op& op) {
    if (op.process) {
        // git gets to remove its locks (and a local remote's) first; what
        // ignores TERM is killed after the grace.
        terminate(op.process);
        release(op.process);  // waits for the readers and the exit callback
        op.process = nullptr;
    }
    op.running = false;
    op.log.reset();
}

std::string remote_log_text(const Remote_Op& op) {
    if (!op.log) return {};
    std::lock_guard<std::mutex> guard(op.log->lock);
    return mask_url_secrets(op.log->bytes);
}

void remote_log_append(std::string& log, std::string_view chunk) {
    if (log.size() > kRemoteLogCap) log.erase(0, kRemoteLogDrop);
    log.append(chunk);
}

void remote_start(Remote_Kind kind, std::string_view remote, std::string_view branch, bool set_upstream,
                  const Pull_Options& pull) {
    Tab* tab = _current_tab();
    if (!tab || tab->remote.running) return;
    const Status_Snapshot* s = tab->snapshot;
    bool loaded = s && s->ok;
    if (loaded && s->remotes.empty() && remote.empty()) {
        if (kind == Remote_Kind::Push) {
            _offer_remote(branch, true, false);
            return;
        }
        toast_error("This repository has no remote yet");
        _offer_remote("", false, false);
        return;
    }
    if (kind == Remote_Kind::Push && remote.empty() && loaded) {
        if (!branch.empty()) {
            const Ref_Entry* entry = _branch_entry(*s, branch, true);
            if (entry && entry->upstream.starts_with(kRemotesPrefix))
                remote = remote_of_ref(*s, entry->upstream.substr(kRemotesPrefix.size()));
            if (remote.empty()) {
                remote = default_remote(*s);
                set_upstream = true;
            }
        } else if (!s->head.empty() && s->upstream.empty()) {
            // A branch never pushed: publish it to the default remote.
            branch = s->head;
            remote = default_remote(*s);
            set_upstream = true;
        }
    }
    // A branch is pushed by its full name, to the same name: a tag of the
    // same short name would make git refuse the push as ambiguous.
    std::string refspec = kind == Remote_Kind::Push && !branch.empty() ? _same_name_refspec("heads", branch)
                                                                        : std::string(branch);
    std::pmr::monotonic_buffer_resource scratch(512);
    Arg_List args = remote_args(kind, remote, refspec, set_upstream, pull, &scratch);
    _remote_spawn(*tab, kind, args, _texts(kind).running, {}, {}, kind == Remote_Kind::Pull && pull.use_autostash);
}

void push_branch(const Push_Plan& plan, bool force) {
    Tab* tab = _current_tab();
    if (!tab) return;
    if (tab->remote.running) {
        toast_error(format("%s was not pushed: another remote operation is running", plan.branch));
        return;
    }
    // An empty remote would let the ref spec stand where git expects the
    // repository; push where a push of the branch would go instead.
    std::string_view remote = plan.remote;
    if (remote.empty()) remote = _push_remote_or_offer(*tab, plan.branch, false);
    if (remote.empty()) return;
    std::string refspec = _same_name_refspec("heads", plan.branch);
    std::pmr::monotonic_buffer_resource scratch(512);
    if (!force) {
        Arg_List args = remote_args(Remote_Kind::Push, remote, refspec, plan.set_upstream, {}, &scratch);
        _remote_spawn(*tab, Remote_Kind::Push, args, _texts(Remote_Kind::Push).running, {}, {});
        return;
    }
    std::string lease = format("--force-with-lease=refs/heads/%s:%s", plan.branch, plan.id);
    Arg_List args(&scratch);
    args.insert(args.end(), {"push", "--progress", "--porcelain", lease});
    if (plan.set_upstream) args.push_back("--set-upstream");
    args.insert(args.end(), {"--end-of-options", remote, refspec});
    _remote_spawn(*tab, Remote_Kind::Push, args, "Force pushing…", {}, {});
}

void push_tag(std::string_view tag, std::string_view remote) {
    Tab* tab = _current_tab();
    if (!tab) return;
    if (tab->remote.running) {
        toast_error(format("%s was not pushed: another remote operation is running", tag));
        return;
    }
    if (remote.empty()) remote = _push_remote_or_offer(*tab, tag, true);
    if (remote.empty()) return;
    std::string refspec = _same_name_refspec("tags", tag);
    const std::string_view args[] = {"push", "--progress", "--porcelain", "--end-of-options", remote, refspec};
    _remote_spawn(*tab, Remote_Kind::Push, args, "Pushing tag…", {}, tag);
}

void remote_branch_delete(const Remote_Branch& target) {
    Tab* tab = _current_tab();
    if (!tab) return;
    std::string name = format("%s/%s", target.remote, target.branch);
    if (tab->remote.running) {
        toast_error(format("%s was not deleted: another remote operation is running", name));
        return;
    }
    if (target.remote.empty() || target.branch.empty()) {
        logf(Log_Level::Warn, "remote", "remote branch delete without a remote or branch: %q", name);
        return;
    }
    std::string lease = format("--force-with-lease=refs/heads/%s:%s", target.branch, target.id);
    std::string ref = format("refs/heads/%s", target.branch);
    // "--delete" comes before "--end-of-options", which must precede the
    // remote: after it, "--delete" would be read as a ref spec.
    const std::string_view args[] = {"push",   "--progress",       "--porcelain", lease,
                                     "--delete", "--end-of-options", target.remote, ref};
    _remote_spawn(*tab, Remote_Kind::Push, args, "Deleting…", name, {});
}

void remote_stop() {
    Tab* tab = _current_tab();
    if (!tab || !tab->remote.running) return;
    Remote_Op& op = tab->remote;
    if (op.stopping && !op.process) return;  // stopped already: its outcome is being read
    op.stopping = true;
    if (op.process) {
        // Its exit message reports the stop and asks for a refresh. TERM
        // first, as the stall limit ends it: killed outright, git would
        // leave its index.lock, or a local remote's ref lock, behind.
        terminate(op.process);
        return;
    }
    // Not started yet: the pending check finds nothing left to start.
    op.running = false;
    toast(Toast_Kind::Info, _texts(op.kind).stopped, 4);
}

std::string_view push_reject_reason(std::string_view log) {
    std::string_view rest = log;
    while (!rest.empty()) {
        usize end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.starts_with('!')) continue;
        usize tab = line.rfind('\t');
        return trim(tab == std::string_view::npos ? line : line.substr(tab + 1));
    }
    return {};
}

std::string_view remote_error(std::string_view log) {
    // git closes most transport failures with this line, which says less
    // than the one before it ("'x' does not appear to be a git repository").
    constexpr std::string_view kTrailer = "fatal: Could not read from remote repository.";
    std::string_view found;
    std::string_view before;
    std::string_view rest = log;
    while (!rest.empty()) {
        usize end = rest.find_first_of("\r\n");
        std::string_view piece = trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (piece.starts_with("error:") || piece.starts_with("fatal:") || piece.starts_with('!')) {
            before = found;
            found = piece;
        }
    }
    if (found == kTrailer && !before.empty()) found = before;
    return found.empty() ? std::string_view("remote operation failed") : found;
}

std::string fetch_error(std::string_view log) {
    // git ends what it says of each remote it could not fetch with a line
    // of its own: "error: could not fetch <name>", or "could not fetch
    // '<name>' (exit code: <n>)" when it fetched them side by side.
    constexpr std::string_view kError = "error: ";
    constexpr std::string_view kCouldNot = "could not fetch ";
    struct Failed {
        std::string_view name, why;
    };
    std::vector<Failed> failed;
    usize from = 0;  // where what git said of the next remote begins
    std::string_view rest = log;
    while (!rest.empty()) {
        const usize end = rest.find('\n');
        std::string_view line = trim(rest.substr(0, end));
        if (const usize cr = line.rfind('\r'); cr != std::string_view::npos) line = trim(line.substr(cr + 1));
        const usize at = usize(line.data() - log.data());
        if (line.starts_with(kError)) line.remove_prefix(kError.size());
        const usize next = end == std::string_view::npos ? log.size() : usize(rest.data() - log.data()) + end + 1;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.starts_with(kCouldNot)) continue;
        std::string_view name = line.substr(kCouldNot.size());
        if (const usize quote = name.rfind("' (exit code:"); name.starts_with('\'') && quote != std::string_view::npos)
            name = name.substr(1, quote - 1);
        std::string_view why = remote_error(log.substr(from, at - from));
        if (why == remote_error({})) why = {};
        for (std::string_view prefix : {"fatal: ", "error: "})
            if (why.starts_with(prefix)) why.remove_prefix(prefix.size());
        failed.push_back({name, why});
        from = next;
    }
    if (failed.empty()) return std::string(remote_error(log));
    std::string names;
    for (usize i = 0; i < failed.size(); ++i) {
        if (i > 0) names += i + 1 == failed.size() ? " and " : ", ";
        names += failed[i].name;
    }
    if (failed.size() == 1)
        return failed[0].why.empty() ? format("Could not fetch %s", names)
                                     : format("Could not fetch %s: %s", names, failed[0].why);
    std::string out = format("Could not fetch %s", names);
    for (const Failed& f : failed)
        if (!f.why.empty()) out += format("\n%s: %s", f.name, f.why);
    return out;
}

std::string push_error(std::string_view log) {
    std::string_view r = push_reject_reason(log);
    if (r.empty()) return std::string(remote_error(log));
    if (r.find("stale info") != std::string_view::npos)
        return "Not pushed: the branch changed on the server since the last fetch. Fetch, review and try again.";
    if (r.find("fetch first") != std::string_view::npos || r.find("non-fast-forward") != std::string_view::npos)
        return "Not pushed: the remote has commits you don't have. Pull first, or tick Force with lease.";
    return format("Not pushed: %s", r);
}

std::string delete_error(std::string_view log, std::string_view name) {
    std::string_view r = push_reject_reason(log);
    if (r.empty()) return format("Could not delete %s: %s", name, remote_error(log));
    if (r.find("stale info") != std::string_view::npos)
        return format("%s changed on the server or is already gone. Fetch and try again.", name);
    return format("Could not delete %s: %s", name, r);
}

std::string push_tag_error(std::string_view log, std::string_view tag) {
    std::string_view r = push_reject_reason(log);
    if (r.empty()) return format("Could not push tag %s: %s", tag, remote_error(log));
    if (r.find("already exists") != std::string_view::npos)
        return format("Tag %s is already on the remote and differs from yours.", tag);
    return format("Could not push tag %s: %s", tag, r);
}

std::string_view default_remote(const Status_Snapshot& snapshot) {
    for (const Remote_Entry& r : snapshot.remotes)
        if (r.name == "origin") return r.name;
    return snapshot.remotes.empty() ? std::string_view() : snapshot.remotes.front().name;
}

std::string_view remote_of_ref(const Status_Snapshot& snapshot, std::string_view name) {
    std::string_view best;
    for (const Remote_Entry& r : snapshot.remotes) {
        const std::string_view n = r.name;
        if (n.empty() || n.size() <= best.size() || name.size() < n.size() + 2) continue;
        if (name.starts_with(n) && name[n.size()] == '/') best = n;
    }
    return best;
}

Remote_Branch_Found remote_branch_find(const Status_Snapshot& snapshot, std::string_view name,
                                       std::pmr::memory_resource* mem) {
    Remote_Branch_Found out;
    for (const Ref_Entry& r : snapshot.refs) {
        if (r.kind != Ref_Kind::Remote || !r.symref.empty() || r.short_name != name) continue;
        // Slices of the entry's own name, which the snapshot keeps alive.
        std::string_view remote = remote_of_ref(snapshot, r.short_name);
        if (remote.empty()) return out;
        out.found = true;
        out.branch.remote = r.short_name.substr(0, remote.size());
        out.branch.branch = r.short_name.substr(remote.size() + 1);
        out.branch.id = arena_copy(mem, oid_hex(r.id).text());
        return out;
    }
    return out;
}

Remote_Branch_Found upstream_find(const Status_Snapshot& snapshot, std::string_view branch,
                                  std::pmr::memory_resource* mem) {
    const Ref_Entry* entry = _branch_entry(snapshot, branch, false);
    if (!entry) return {};
    if (entry->upstream.empty()) {
        std::string_view remote = default_remote(snapshot);
        if (remote.empty()) return {};
        return remote_branch_find(snapshot, format("%s/%s", remote, branch), mem);
    }
    if (entry->gone || !entry->upstream.starts_with(kRemotesPrefix)) return {};
    Remote_Branch_Found found = remote_branch_find(snapshot, entry->upstream.substr(kRemotesPrefix.size()), mem);
    if (found.found && found.branch.branch != branch) return {};
    return found;
}

void _after_pull_config(App* app, Op* op) {
    Tab* tab = app->tab;
    if (tab && tab->remote.running) {
        toast_error("Pull did not start: another remote operation is running");
        return;
    }
    remote_start(Remote_Kind::Pull, {}, {}, false, op->pull);
}

void _after_branch_delete(App* app, Op* op) {
    (void)app;
    if (!op->remote_branch.remote.empty()) remote_branch_delete(op->remote_branch);
}

void _after_tag_create(App* app, Op* op) {
    (void)app;
    push_tag(op->target, {});
}

void _after_remote_add(App* app, Op* op) {
    if (op->flag2) {
        push_tag(op->message, op->target);
        return;
    }
    if (!op->flag) {
        remote_start(Remote_Kind::Fetch, op->target, {}, false, {});
        return;
    }
    std::string_view branch = op->message;
    const Status_Snapshot* s = app->tab ? app->tab->snapshot : nullptr;
    if (branch.empty() && s) branch = s->head;
    if (branch.empty()) {
        toast_error("Nothing to push: HEAD is detached");
        return;
    }
    remote_start(Remote_Kind::Push, op->target, branch, true, {});
}

i64 _remote_msgs_live() { return g_msgs_live.load(std::memory_order_relaxed); }

i64 remote_stall_seconds(std::string_view settings, i64 fallback) {
    bool any = false;
    i64 longest = 0;
    std::string_view rest = settings;
    while (!rest.empty()) {
        usize end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) continue;
        usize blank = line.find(' ');
        std::string_view key = line.substr(0, blank);
        std::string_view value = blank == std::string_view::npos ? std::string_view() : trim(line.substr(blank + 1));
        // git's integers may carry a unit: 1k is 1024.
        i64 scale = 1;
        if (!value.empty()) {
            switch (value.back() | 0x20) {
                case 'k': scale = 1024; break;
                case 'm': scale = 1024 * 1024; break;
                case 'g': scale = 1024 * 1024 * 1024; break;
                default: break;
            }
            if (scale > 1) value.remove_suffix(1);
        }
        i64 n = 0;
        // Off somewhere (0, or what git would not take): the user allows
        // stalls, and nothing of ours ends them either.
        if (!scan::parse_digits(value, &n) || n <= 0 || n > INT64_MAX / 1000 / scale) return 0;
        any = true;
        if (key.ends_with("lowspeedtime")) longest = std::max(longest, n * scale);
    }
    return any && longest > 0 ? longest : fallback;
}

void remote_set_stall_seconds(i64 seconds) { g_stall_seconds = seconds > 0 ? seconds : kRemoteStallSeconds; }

i64 remote_default_stall_seconds() { return g_stall_seconds; }

std::string remote_stall_text(std::string_view stopped, i64 seconds) {
    return format("%s: no progress for %d %s", stopped, seconds, seconds == 1 ? "second" : "seconds");
}

}  // namespace brenvik
