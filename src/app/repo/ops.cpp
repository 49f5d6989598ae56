// Write operations: the submit that copies an `Op` into a Write job, the work
// that dispatches it to its family's steps on the Write worker, and the
// completion that reports it on the UI thread. The command lines themselves
// come from git/op_args; the steps around them (checks before a command,
// two-step kinds, what a failure means) live in the ops_*.cpp files.
#include "app/repo/ops.h"

#include <algorithm>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "app/app.h"
#include "app/repo/jobs.h"
#include "app/repo/ops_internal.h"
#include "app/repo/refresh.h"
#include "app/tab.h"
#include "app/toast.h"
#include "app/workspace.h"
#include "core/arena.h"
#include "core/format.h"
#include "core/utf8.h"
#include "git/cmd.h"

namespace brenvik {

// The copy lives in a job's arena, which never runs destructors.
static_assert(std::is_trivially_destructible_v<Op>);

namespace {

constexpr std::string_view kAutostashMarker = "Applying autostash resulted in conflicts";
constexpr std::string_view kAutostashText = "Your local changes conflict. A copy stays in the stash.";
constexpr std::string_view kMergeKeptMessage =
    "Changes set aside in MERGE_AUTOSTASH and not put back, kept before a merge";
constexpr std::string_view kRebaseStopped = "Rebase stopped on conflicts — resolve them in Local Changes";
constexpr f64 kToastSeconds = 4;
// A write submitted behind one that has run this long says what it waits
// for, and the header shows one that runs this long; quicker writes (a
// stage behind a stage) pass without a word.
constexpr i64 kWaitNoticeMs = 250;

// An operation submitted and not completed (UI thread): its serial is its
// job's id, which tells where it is and ends it.
struct Pending_Op {
    i64 serial = 0;
    i64 owner = 0;
    Op_Kind kind = Op_Kind::Switch;
};
std::vector<Pending_Op> g_pending;
i64 g_wait_notice_ms = kWaitNoticeMs;  // UI thread

// Each as the user asked for it: the settings a pull reads first are that
// pull's.
constexpr std::string_view kOpLabels[] = {
    "Switch branch",   "Switch branch",  "Detach HEAD",     "Merge",          "Create branch",
    "Delete branch",   "Rename branch",  "Create tag",      "Delete tag",     "Stash",
    "Apply stash",     "Drop stash",     "Stage",           "Unstage",        "Discard",
    "Apply patch",     "Commit",         "Continue merge",  "Abort merge",    "Continue rebase",
    "Abort rebase",    "Save file",      "Remove file",     "Take side",      "Cherry-pick",
    "Revert",          "Reset",          "Rebase",          "Add remote",     "Remove remote",
    "Rename remote",   "Change remote address", "Pull",          "Ignore",   "Continue cherry-pick",
    "Abort cherry-pick", "Continue revert", "Abort revert", "End bisect",     "Continue git am",
    "Skip patch",      "Abort git am",   "Apply set-aside changes",
};
static_assert(std::size(kOpLabels) == kOpKindCount);

Op_Fields _fields(const Op& op) {
    return Op_Fields{.target = op.target,
                     .arg = op.arg,
                     .message = op.message,
                     .paths = op.paths,
                     .extra_paths = op.extra_paths,
                     .data = op.data,
                     .stash_index = op.stash_index,
                     .flag = op.flag,
                     .flag2 = op.flag2};
}

bool _is_continue(Op_Kind kind) {
    return kind == Op_Kind::Merge_Continue || kind == Op_Kind::Rebase_Continue ||
           kind == Op_Kind::Cherry_Pick_Continue || kind == Op_Kind::Revert_Continue || kind == Op_Kind::Am_Continue;
}

bool _can_conflict(Op_Kind kind) {
    return kind == Op_Kind::Merge || kind == Op_Kind::Cherry_Pick || kind == Op_Kind::Revert ||
           kind == Op_Kind::Stash_Apply || kind == Op_Kind::Am_Skip || kind == Op_Kind::Autostash_Apply ||
           _is_continue(kind);
}

std::string_view _conflict_text(const Op& op) {
    switch (op.kind) {
        case Op_Kind::Merge:
        case Op_Kind::Merge_Continue: return "Merge stopped on conflicts — resolve them in Local Changes";
        case Op_Kind::Rebase_Continue: return kRebaseStopped;
        case Op_Kind::Cherry_Pick:
        case Op_Kind::Cherry_Pick_Continue:
            return "Cherry-pick stopped on conflicts — resolve them in Local Changes";
        case Op_Kind::Revert:
        case Op_Kind::Revert_Continue: return "Revert stopped on conflicts — resolve them in Local Changes";
        case Op_Kind::Am_Continue:
        case Op_Kind::Am_Skip: return "git am stopped on conflicts — resolve them in Local Changes";
        case Op_Kind::Autostash_Apply: return kAutostashText;
        default:
            return op.flag ? "Stash pop stopped on conflicts — the stash was kept; resolve them in Local Changes"
                           : "Stash apply stopped on conflicts — resolve them in Local Changes";
    }
}

// git redraws its progress ("Rebasing (2/3)") on one line with carriage
// returns, so an error line may begin with it; what follows the last one is
// what git meant to say.
std::string_view _without_progress(std::string_view text) {
    std::string_view shown = trim(text);
    while (!shown.empty()) {
        usize cr = shown.rfind('\r');
        if (cr == std::string_view::npos) break;
        std::string_view tail = trim(shown.substr(cr + 1));
        if (!tail.empty()) return tail;
        shown = trim(shown.substr(0, cr));
    }
    return shown;
}

void _stopped(Tab& tab, std::string_view text) {
    toast_error(text);
    tab.view = View_Mode::Local_Changes;
}

// git's words with the target named as toasts name it: a long name drawn
// whole is cut by the toast's last row, where two names alike in their
// middle read the same.
std::string _target_shown(const Op& op, std::string_view text) {
    if (op.shown_target.empty() || op.target.empty() || op.shown_target == op.target) return std::string(text);
    std::string out;
    for (usize at = 0;;) {
        const usize found = text.find(op.target, at);
        out.append(text.substr(at, found == std::string_view::npos ? text.npos : found - at));
        if (found == std::string_view::npos) return out;
        out.append(op.shown_target);
        at = found + op.target.size();
    }
}

void _forget(i64 serial) { std::erase_if(g_pending, [&](const Pending_Op& p) { return p.serial == serial; }); }

// The completion of an operation whose tab closed first.
void _op_drop(Job* job) { _forget(static_cast<Op*>(job->payload)->serial); }

void _op_steps(Job* job);

}  // namespace

Op_Result _failed(std::pmr::memory_resource* mem, std::string_view error) {
    return Op_Result{.ok = false, .error = arena_copy(mem, error)};
}

// One step: refused fields run nothing and fail; an empty command runs
// nothing and succeeds.
Op_Result _run(const Repo& repo, const Op_Args& a, std::pmr::memory_resource* mem) {
    if (!a.refused.empty()) return Op_Result{.ok = false, .error = a.refused};
    if (a.args.empty()) return Op_Result{.ok = true};
    return _op(repo, a.args, Git_Run_Options{.stdin = a.stdin}, mem);
}

std::span<const std::string_view> _clone_strings(std::span<const std::string_view> list,
                                                 std::pmr::memory_resource* mem) {
    if (list.empty()) return {};
    std::string_view* out = arena_alloc_array<std::string_view>(mem, list.size());
    for (usize i = 0; i < list.size(); ++i) new (&out[i]) std::string_view(arena_copy(mem, list[i]));
    return {out, list.size()};
}

i64 run_op(const Op& op) {
    App* app = app_ptr;
    Tab* tab = app ? app->tab : nullptr;
    // Without an open repository the root is empty, and git would run in
    // whatever folder the process happens to be in.
    if (!tab || !tab->opened) return 0;
    Job* job = job_new(&tab->repo, tab->generation, _op_work, _op_done);
    if (!job) return 0;
    std::pmr::memory_resource* mem = job_mem(job);
    Op* copy = new (mem->allocate(sizeof(Op), alignof(Op))) Op(op);
    copy->target = arena_copy(mem, op.target);
    copy->arg = arena_copy(mem, op.arg);
    copy->message = arena_copy(mem, op.message);
    copy->paths = _clone_strings(op.paths, mem);
    copy->extra_paths = _clone_strings(op.extra_paths, mem);
    copy->data = arena_copy(mem, op.data);
    copy->success = arena_copy(mem, op.success);
    copy->shown_target = arena_copy(mem, op.shown_target);
    copy->remote_branch.remote = arena_copy(mem, op.remote_branch.remote);
    copy->remote_branch.branch = arena_copy(mem, op.remote_branch.branch);
    copy->remote_branch.id = arena_copy(mem, op.remote_branch.id);
    copy->expect = expect_clone(op.expect, mem);
    copy->serial = job->id;
    copy->stopped = false;
    job->payload = copy;
    job->drop = _op_drop;
    // A write held up behind a slow one of its repository (a hook that does
    // not return) would otherwise wait without a word.
    const Running_Op running = op_running_of(job->owner);
    if (running.serial != 0 && running.ran_ms >= g_wait_notice_ms)
        toast(Toast_Kind::Info, format("%s waits for %s to finish", op_label(op.kind), op_label(running.kind)),
              kToastSeconds);
    g_pending.push_back(Pending_Op{.serial = copy->serial, .owner = job->owner, .kind = op.kind});
    job_push(Job_Queue_Kind::Write, job);
    return copy->serial;
}

void _op_work(Job* job) {
    Op& op = *static_cast<Op*>(job->payload);
    if (job_stop_asked(job)) {  // stopped while it waited: nothing runs
        op.stopped = true;
        op.result = Op_Result{.ok = false};
        return;
    }
    std::pmr::memory_resource* temp = job->temp ? job->temp : job_mem(job);
    Op_Trace trace;
    _op_trace_before(job->repo, op, &trace, temp);
    // Every git this write runs names it in the logs it writes.
    git_set_write_action(trace.mark.action);
    _op_steps(job);
    git_set_write_action({});
    if (!job_stop_asked(job)) return;
    op.stopped = true;
    if (op.moved != Expect_Moved::None) return;
    // What git had done when it was stopped: its runs are refused from now
    // on, so this look has a stop of its own; what it started is over by
    // now.
    Process_Stop look;
    process_set_thread_stop(&look);
    _op_outcome(job->repo, op, trace, job_mem(job), temp);
    process_set_thread_stop(&job->stop);
}

namespace {

void _op_steps(Job* job) {
    Op& op = *static_cast<Op*>(job->payload);
    const Repo& repo = job->repo;
    std::pmr::memory_resource* mem = job_mem(job);
    std::pmr::memory_resource* temp = job->temp ? job->temp : mem;
    if (static_cast<u8>(op.kind) >= kOpKindCount) return;  // unknown: result stays as submitted
    Op_Fields f = _fields(op);
    // Here, after the writes submitted before it, and not at the click: the
    // refresh may not have seen what a terminal did meanwhile.
    if (!op_expect_holds(repo, op, mem, temp)) return;
    if (op.expect_only) {
        op.result = Op_Result{.ok = true};
        return;
    }

    switch (op.kind) {
        case Op_Kind::Delete_Branch:
            if (!op.remote_branch.remote.empty() && !op.flag) {
                std::string_view name = _unmerged_name(repo, op, mem, temp);
                if (!name.empty()) {
                    op.result = _failed(mem, format("%s is not merged into HEAD. Use Force to delete it anyway.", name));
                    return;
                }
            }
            op.result = _run(repo, op_args(op.kind, f, mem), mem);
            break;
        case Op_Kind::Merge: {
            // The user's merge.autoStash makes this merge stash too.
            const std::string_view setting[] = {"config", "--type=bool", "--get", "merge.autostash"};
            Process_Result stashes = git_run(repo, Mode::Read, setting, temp);
            if (stashes.ok && trim(stashes.stdout) == "true") {
                Set_Aside_Keep kept = keep_set_aside(repo, kMergeKeptMessage, mem);
                op.kept_set_aside = kept.where;
                if (!kept.where.empty() && !kept.kept) {
                    op.result = _failed(mem, format_pmr(mem, "Not merged: the changes set aside in %s could not be "
                                                             "kept in the stash list: %s",
                                                        kept.where, kept.error));
                    op.kept_set_aside = {};
                    break;
                }
            }
            std::string_view refused;
            f.message = _merge_message(repo, op.target, mem, temp, &refused);
            op.message = f.message;
            op.result = refused.empty() ? _run(repo, op_args(op.kind, f, mem), mem) : _failed(mem, refused);
            break;
        }
        case Op_Kind::Unstage: op.result = _unstage(repo, f, mem, temp); break;
        case Op_Kind::Commit: op.result = _commit(repo, op, f, mem); break;
        case Op_Kind::Stash_Push: op.result = _stash_push(repo, op, f, mem, temp); break;
        case Op_Kind::Discard: op.result = _discard(repo, op, f, mem, temp); break;
        case Op_Kind::Apply_Patch: op.result = _apply_patch(repo, op, f, mem, temp); break;
        case Op_Kind::Checkout_Side:
            op.result = _run(repo, op_args(op.kind, f, mem), mem);
            if (op.result.ok) op.result = _run(repo, op_second_args(op.kind, f, mem), mem);
            break;
        case Op_Kind::Write_File: op.result = _write_file(repo, op, mem); break;
        case Op_Kind::Rebase: {
            op.result = _run(repo, op_args(op.kind, f, mem), mem);
            Repo_State state = op.result.ok ? Repo_State::Clean : load_repo_state(repo);
            op.flag2 = state == Repo_State::Rebasing || state == Repo_State::Rebasing_Interactive;
            break;
        }
        case Op_Kind::Pull_Config:
            op.pull.rebase_merges = op.pull.use_rebase && pull_rebase_merges(repo, op.target, temp);
            op.result = Op_Result{.ok = true};
            break;
        case Op_Kind::Ignore: op.result = _ignore(repo, op, mem); break;
        case Op_Kind::Autostash_Apply: op.result = _apply_autostash(repo, op, mem, temp); break;
        case Op_Kind::Merge_Continue:
        case Op_Kind::Cherry_Pick_Continue:
        case Op_Kind::Revert_Continue: {
            // Never a second commit of a step git committed already.
            bool done_already = false;
            op.result = _step_already_done(repo, op, &done_already, mem, temp);
            if (!done_already) op.result = _continue(repo, op, f, mem, temp);
            break;
        }
        case Op_Kind::Rebase_Continue:
        case Op_Kind::Am_Continue: op.result = _continue(repo, op, f, mem, temp); break;
        case Op_Kind::Merge_Abort:
        case Op_Kind::Cherry_Pick_Abort:
        case Op_Kind::Revert_Abort: {
            // "Aborted" only when HEAD is back where the operation began: a
            // step git committed already is not undone by git's abort.
            bool done_already = false;
            op.result = _step_already_done(repo, op, &done_already, mem, temp);
            if (!done_already) op.result = _run(repo, op_args(op.kind, f, mem), mem);
            break;
        }
        default: op.result = _run(repo, op_args(op.kind, f, mem), mem); break;
    }
    if (!op.result.ok && (op.kind == Op_Kind::Am_Continue || op.kind == Op_Kind::Am_Skip))
        op.result.error = _am_stopped_text(op.result, mem);
    op.conflicts = _can_conflict(op.kind) && stopped_on_conflicts(op.result);
}

}  // namespace

void set_aside_kept_toast(std::string_view where) {
    toast(Toast_Kind::Info, format("Changes set aside in %s and not put back are kept in the stash list", where),
          kToastSeconds);
}

void _autostash_toast(App& app) {
    toast_error(kAutostashText);
    if (app.tab) app.tab->view = View_Mode::Local_Changes;
}

void _op_done(Job* job) {
    Op& op = *static_cast<Op*>(job->payload);
    _forget(op.serial);
    App* app = app_ptr;
    Tab* tab = app ? app->tab : nullptr;
    if (!tab || job->generation != tab->generation) return;  // the tab opened its repository anew
    if (!op.kept_set_aside.empty()) set_aside_kept_toast(op.kept_set_aside);
    if (op.stopped && !op.result.ok) {
        // What git had done before it was stopped, the refresh shows.
        if (op.done_before_stop) {
            const std::string done =
                op.success.empty() ? format("%s done", op_label(op.kind)) : std::string(op.success);
            toast(Toast_Kind::Info, format("%s; its hook was stopped", done), kToastSeconds);
            // The write it names was made: what follows it goes on.
            if (op.then && !_is_continue(op.kind)) op.then(app, &op);
        } else if (!op.stop_note.empty()) {
            toast(Toast_Kind::Info, op.stop_note, kToastSeconds);
        } else {
            toast(Toast_Kind::Info, format("%s stopped", op_label(op.kind)), kToastSeconds);
        }
        refresh_request(*app);
        return;
    }
    if (op.result.ok) {
        if (op.result.output.find(kAutostashMarker) != std::string_view::npos) {
            _autostash_toast(*app);
        } else if (!op.success.empty()) {
            toast(Toast_Kind::Success, op.success, kToastSeconds);
        }
        // A continue's continuation is for the message it was given, which
        // the step may not have needed.
        if (op.then && (!_is_continue(op.kind) || op.committed)) op.then(app, &op);
    } else {
        if (op.kind == Op_Kind::Rebase && op.flag2) {
            _stopped(*tab, kRebaseStopped);
        } else if (op.conflicts) {
            _stopped(*tab, _conflict_text(op));
        } else {
            std::string_view error = _without_progress(op.result.error);
            const std::string named = _target_shown(op, error);
            toast_error(error.empty() ? std::string_view("operation failed") : std::string_view(named));
        }
        // A continue that committed its step with the message it was given
        // and then stopped on the next one has used that message.
        if (_is_continue(op.kind) && op.committed && op.then) op.then(app, &op);
    }
    refresh_request(*app);
}

bool op_pending(i64 serial) { return job_phase(serial) != Job_Phase::Gone; }

bool op_running(i64 serial) { return job_phase(serial) == Job_Phase::Running; }

Running_Op op_running_of(i64 owner) {
    for (const Pending_Op& p : g_pending) {
        if (p.owner != owner) continue;
        const i64 ran = job_running_ms(p.serial);
        if (ran >= 0) return Running_Op{.serial = p.serial, .kind = p.kind, .ran_ms = ran};
    }
    return {};
}

std::string_view op_running_label(i64 owner) {
    const Running_Op running = op_running_of(owner);
    return running.serial == 0 ? std::string_view() : op_label(running.kind);
}

void op_stop(i64 serial) { job_stop(serial); }

std::string_view op_label(Op_Kind kind) {
    u8 i = static_cast<u8>(kind);
    return i < kOpKindCount ? kOpLabels[i] : std::string_view("Change");
}

i64 ops_wait_notice_ms() { return g_wait_notice_ms; }

void ops_set_wait_notice_ms(i64 ms) { g_wait_notice_ms = ms < 0 ? kWaitNoticeMs : ms; }

void autostash_apply(const Orphan_Autostash& found) {
    if (!found.found) return;
    run_op(Op{.expect = expect_autostash(found.id),
              .kind = Op_Kind::Autostash_Apply,
              .success = "Applied the set-aside changes"});
}

void checkout_branch(std::string_view name, const Op_Expect& expect, std::string_view shown) {
    std::string success = format("Switched to %s", shown.empty() ? name : shown);
    run_op(Op{.expect = expect, .kind = Op_Kind::Switch, .target = name, .success = success, .shown_target = shown});
}

void merge_rev(std::string_view revision, std::string_view name, const Op_Expect& expect) {
    std::string success = format("Merged %s", name);
    run_op(Op{.expect = expect, .kind = Op_Kind::Merge, .target = revision, .success = success});
}

void reset_to(std::string_view target, std::string_view mode, const Op_Expect& expect) {
    std::string success = format("Reset (%s)", mode.substr(std::min<usize>(2, mode.size())));
    run_op(Op{.expect = expect, .kind = Op_Kind::Reset, .target = target, .arg = mode, .success = success});
}

bool op_expect_holds(const Repo& repo, Op& op, std::pmr::memory_resource* mem, std::pmr::memory_resource* temp) {
    Expect_Check check = expect_check(repo, op.expect, mem, temp);
    op.moved = check.moved;
    if (check.moved == Expect_Moved::None) return true;
    op.result = Op_Result{.ok = false, .error = check.refusal};
    return false;
}

}  // namespace brenvik
