// The dialogs of repository operations: stash, discard a file, abort the
// operation in progress, hard reset, replace the commit message, pull and
// push, with the descriptions of what a pull or push would do.
#include <string>

#include "app/ai/types.h"
#include "app/app.h"
#include "app/dialogs/dialog.h"
#include "app/dialogs/dialog_parts.h"
#include "app/repo/ops.h"
#include "app/repo/remote.h"
#include "app/repo/snapshot.h"
#include "app/resolve/merge_view.h"
#include "app/tab.h"
#include "core/format.h"
#include "core/utf8.h"
#include "git/op_args.h"

namespace brenvik {
namespace {

constexpr std::string_view kRemotesPrefix = "refs/remotes/";

const Ref_Entry* _local_branch(const Status_Snapshot& s, std::string_view name) {
    for (const Ref_Entry& r : s.refs)
        if (r.kind == Ref_Kind::Branch && r.short_name == name) return &r;
    return nullptr;
}

// After the check of a push: the plan carried in the operation (branch,
// remote, the remote branch's id, set-upstream, force).
void _push_checked(App*, Op* op) {
    Push_Plan plan{.branch = std::string(op->target),
                   .remote = std::string(op->arg),
                   .id = std::string(op->message),
                   .set_upstream = op->flag};
    push_branch(plan, op->flag2);
}

// A confirmed Abort (or Skip) waiting for the resolver to let go of its
// unsaved edits: the operation the question named, and the tab it is of.
struct Pending_Abort {
    i64 tab = 0;
    Seen seen;
    bool skip = false;
};
Pending_Abort g_pending_abort;

// The operation the Abort question names: the one it took when it opened,
// else (nothing taken yet) the snapshot's.
Repo_State _abort_state(const Dialog_State& d, const Status_Snapshot* snap) {
    if (d.seen.op) return d.seen.op_state;
    return snap ? snap->repo_state : Repo_State::Clean;
}

// Ends the operation the question named with its own abort (a bisect with
// a reset), or skips git am's patch, and closes the resolver; runs once no
// unsaved resolver edits stand in the way. The work refuses when another
// operation is in progress by then.
void _abort_operation(App& app) {
    const Pending_Abort& pending = g_pending_abort;
    if (!app.tab || app.tab->id != pending.tab) return;
    Seen named = pending.seen;
    const Repo_State state = named.op ? named.op_state : Repo_State::Merging;
    std::optional<Op_Kind> kind = pending.skip ? op_skip_kind(state) : op_abort_kind(state);
    if (!kind && pending.skip) return;
    if (!kind) {
        // Nothing was in progress as far as the question knew: git says
        // what there is to abort.
        kind = Op_Kind::Merge_Abort;
        named.op = false;
    }
    // The run it named, at the step it showed: a git am's patch, a
    // rebase's or sequence's plan (another started meanwhile is not this
    // one, whatever commit it started from).
    run_op(Op{.expect = seen_expect(named, false, app.temp.resource()),
              .kind = *kind,
              .success = pending.skip ? "Skipped" : "Aborted"});
    merge_close(app);
}

}  // namespace

namespace {

Pull_Text _pull_said(bool can_pull, std::string_view words, std::initializer_list<std::string_view> names = {}) {
    Pull_Text out{.can_pull = can_pull, .named = named_text(words, names)};
    out.text = named_whole(out.named);
    return out;
}

}  // namespace

Pull_Text _pull_text(const Status_Snapshot* s, const Seen* seen) {
    if (!s || !s->ok) return _pull_said(false, "Loading the repository…");
    if (s->repo_state != Repo_State::Clean || !s->unmerged.empty())
        return _pull_said(false, "Finish or resolve the work in Local Changes first.");
    std::string_view branch = s->detached ? std::string_view() : s->head;
    std::string_view upstream = s->upstream;
    if (seen && seen->head && seen->branch != branch) {
        // Another branch is checked out now; the pull stays the one shown.
        branch = seen->branch;
        const Ref_Entry* entry = _local_branch(*s, branch);
        upstream = entry && entry->upstream.starts_with(kRemotesPrefix)
                       ? entry->upstream.substr(kRemotesPrefix.size())
                       : std::string_view();
    }
    if (branch.empty()) return _pull_said(false, "HEAD is detached. Check out a branch to pull.");
    if (!upstream.empty()) return _pull_said(true, "Pull %s from %s", {branch, upstream});
    return _pull_said(false, "%s has no upstream branch. Push it first.", {branch});
}

Push_Plan_Result push_plan(const Status_Snapshot* s, std::string_view branch, bool force, const Seen* seen) {
    Push_Plan_Result out;
    auto say = [&](std::string_view words, std::initializer_list<std::string_view> names = {}) {
        out.named = named_text(words, names);
        out.text = named_whole(out.named);
    };
    if (!s || !s->ok) {
        say("Loading the repository…");
        return out;
    }
    if (s->remotes.empty()) {
        say("This repository has no remote yet.");
        return out;
    }
    const bool given = !branch.empty();
    const bool detached = seen && seen->head ? seen->branch.empty() : s->detached;
    if (!given) branch = seen && seen->head ? std::string_view(seen->branch) : s->head;
    if (branch.empty() || (!given && detached)) {
        say("HEAD is detached. Check out a branch to push.");
        return out;
    }
    const Ref_Entry* entry = _local_branch(*s, branch);
    if (!entry) {
        say(!given && s->unborn ? "%s has no commits yet." : "%s is not a local branch.", {branch});
        return out;
    }
    std::string_view remote;
    if (entry->upstream.starts_with(kRemotesPrefix))
        remote = remote_of_ref(*s, entry->upstream.substr(kRemotesPrefix.size()));
    if (remote.empty()) remote = default_remote(*s);
    Push_Plan& plan = out.plan;
    plan.branch = std::string(branch);
    plan.remote = std::string(remote);
    plan.set_upstream = entry->upstream.empty();
    std::string target = format("%s/%s", remote, branch);
    std::pmr::monotonic_buffer_resource scratch(128);
    Remote_Branch_Found found = remote_branch_find(*s, target, &scratch);
    if (seen) {
        // The lease is on what the dialog showed, not on what a fetch
        // brought since.
        const Seen_Ref* shown = seen_find(*seen, format("refs/remotes/%s", target));
        found.found = shown != nullptr;
        if (shown) found.branch.id = arena_copy(&scratch, oid_hex(shown->id).text());
    }
    if (found.found) plan.id = std::string(found.branch.id);

    if (!force && plan.set_upstream)
        say("Publish %s to %s", {branch, target});
    else if (force && found.found)
        say("Overwrite %s with %s, only if it is still at %s.",
            {target, branch, std::string_view(plan.id).substr(0, 7)});
    else if (force)
        say("Push %s to %s, only if it does not exist on the server yet.", {branch, target});
    else
        say("Push %s to %s", {branch, target});
    out.ok = true;
    return out;
}

void _pull_start(std::string_view branch, bool rebase, bool autostash, const Op_Expect& expect) {
    Op op{.expect = expect, .kind = Op_Kind::Pull_Config, .target = branch, .then = _after_pull_config};
    op.pull = Pull_Options{.use_rebase = rebase, .use_autostash = autostash, .rebase_merges = false};
    run_op(op);
}

void _describe_op_dialog(App& app, Simple_Dialog& s) {
    const Dialog_State& d = app.dialog;
    const Status_Snapshot* snap = _dialog_snapshot(app);
    const std::string_view subject = d.subject;
    switch (s.kind) {
        case Dialog_Kind::Stash:
            s.title = named_text("Stash changes");
            s.description = named_text("Saves your local changes and reverts the working copy.");
            s.placeholder = "Message (optional)";
            s.check = named_text("Include untracked files");
            s.confirm = "Stash";
            s.height = 250;
            break;
        case Dialog_Kind::Discard:
            s.title = named_text("Discard changes");
            s.description = named_text(d.patch.empty() ? "Discard all changes to %s? This cannot be undone."
                                                       : "Discard this hunk of %s? This cannot be undone.",
                                       {subject});
            s.confirm = "Discard";
            s.style = Button_Style::Danger;
            break;
        case Dialog_Kind::Abort: {
            const Repo_State state = _abort_state(d, snap);
            const std::string_view noun = op_noun(state);
            s.confirm = "Abort";
            s.style = Button_Style::Danger;
            if (d.flag) {
                s.title = named_text("Skip patch");
                // The patch it names is the one confirming skips, or nothing.
                s.description = named_text(d.seen.op_step_number > 0 && d.seen.op_step_total > 0
                                               ? format("Skip patch %d of %d and go on with the next one?",
                                                        d.seen.op_step_number, d.seen.op_step_total)
                                               : std::string("Skip the patch git am stopped on and go on with the next one?"));
                s.confirm = "Skip";
            } else if (state == Repo_State::Bisecting) {
                s.title = named_text("End bisect");
                s.description = named_text("End the bisect and return to the commit checked out before it started?");
            } else if (noun.empty()) {
                s.title = named_text("Abort");
                s.description =
                    named_text("Abort the operation in progress and return to the state before it started?");
            } else {
                s.title = named_text(format("Abort %s", noun));
                s.description =
                    named_text(format("Abort the %s in progress and return to the state before it started?", noun));
            }
            break;
        }
        case Dialog_Kind::Hard_Reset: {
            // The branch HEAD was on when the dialog (or its menu) opened:
            // the one reset, wherever HEAD went since.
            std::string_view branch =
                d.seen.head ? (d.seen.branch.empty() ? std::string_view("HEAD") : std::string_view(d.seen.branch)) : "";
            s.title = named_text("Hard reset");
            s.description =
                named_text("Reset %s to %s and DISCARD all uncommitted changes?", {branch, subject.substr(0, 7)});
            s.confirm = "Reset";
            s.style = Button_Style::Danger;
            break;
        }
        case Dialog_Kind::Replace_Message:
            s.title = named_text("Replace commit message");
            s.description = named_text(format(
                "Replace the current message with one from %s? The current text cannot be recovered.",
                ai_provider_title(ai_state().provider)));
            s.confirm = "Replace";
            s.style = Button_Style::Danger;
            break;
        case Dialog_Kind::Pull: {
            Pull_Text pull = _pull_text(snap, d.seen_taken ? &d.seen : nullptr);
            s.title = named_text("Pull");
            s.description = std::move(pull.named);
            s.check = named_text("Rebase instead of merge");
            s.check2 = named_text("Stash and reapply local changes");
            s.confirm = "Pull";
            s.height = 250;
            s.enabled = pull.can_pull;
            s.waits_for_remote = true;
            break;
        }
        case Dialog_Kind::Push:
            if (snap && snap->remotes.empty()) {
                // Nothing to push to: the push itself offers to add a remote.
                std::string branch = d.subject;
                _dialog_close(app);
                s.closed = true;
                remote_start(Remote_Kind::Push, {}, branch, false, Pull_Options{});
                return;
            }
            s.push = push_plan(snap, subject, d.option, d.seen_taken ? &d.seen : nullptr);
            s.title = named_text("Push");
            s.description = s.push.named;
            s.check = named_text("Force with lease (overwrite rewritten history)");
            s.confirm = d.option ? "Force push" : "Push";
            s.style = d.option ? Button_Style::Danger : Button_Style::Primary;
            s.height = 220;
            s.enabled = s.push.ok;
            s.waits_for_remote = true;
            break;
        default: break;
    }
}

void _submit_op_dialog(App& app, const Simple_Dialog& s) {
    const Dialog_State& d = app.dialog;
    const Status_Snapshot* snap = _dialog_snapshot(app);
    const std::string_view subject = d.subject;
    switch (s.kind) {
        case Dialog_Kind::Stash:
            // "Your local changes" are whatever they are when git runs; the
            // work tells from the stash list whether anything was saved.
            run_op(Op{.expect = expect_nothing(),
                      .kind = Op_Kind::Stash_Push,
                      .target = _input_text(d),
                      .flag = d.option,
                      .success = "Changes stashed"});
            break;
        case Dialog_Kind::Discard: {
            if (!d.patch.empty()) {
                // One hunk: its reverse patch, taken when the question was
                // asked, whose context git checks; the path says which file.
                run_op(Op{.expect = expect_nothing(),
                          .kind = Op_Kind::Apply_Patch,
                          .target = subject,
                          .data = d.patch,
                          .flag2 = true});
                break;
            }
            // Deleted or restored as the question found it, and only while
            // the same kind of thing stands there: the work asks git again
            // just before, and refuses when it no longer is so.
            const std::string_view paths[] = {subject};
            const Expect_Path shown[] = {{subject, d.discard_kind}};
            Op op{.expect = Op_Expect(Expect_Basis::Shown), .kind = Op_Kind::Discard, .success = "Discarded"};
            op.expect.paths = shown;
            if (d.discard_untracked)
                op.extra_paths = paths;
            else
                op.paths = paths;
            run_op(op);
            break;
        }
        case Dialog_Kind::Abort:
            g_pending_abort = Pending_Abort{.tab = app.tab ? app.tab->id : 0, .seen = d.seen, .skip = d.flag};
            if (!g_pending_abort.seen.op && snap) seen_op(g_pending_abort.seen, *snap);
            // Unsaved resolver edits are not dropped without asking: the
            // resolver shows the question and aborts once it is confirmed.
            if (merge_leave(app, _abort_operation)) _abort_operation(app);
            break;
        case Dialog_Kind::Hard_Reset: reset_to(subject, "--hard", seen_expect(d.seen, true, s.mem)); break;
        case Dialog_Kind::Replace_Message:
            if (dialog_hooks.ai_commit_start) dialog_hooks.ai_commit_start(app);
            break;
        case Dialog_Kind::Pull:
            if (d.option != app.ws.data.pull_rebase || d.option2 != app.ws.data.pull_autostash) {
                app.ws.data.pull_rebase = d.option;
                app.ws.data.pull_autostash = d.option2;
                app.ws.dirty = true;
            }
            _pull_start(d.seen.head ? std::string_view(d.seen.branch) : snap ? snap->head : std::string_view(),
                        d.option, d.option2, seen_expect(d.seen, true, s.mem));
            break;
        case Dialog_Kind::Push: {
            // The branch is pushed once the work has found it where the
            // dialog showed it.
            const Push_Plan& plan = s.push.plan;
            run_op(Op{.expect = seen_expect(d.seen, false, s.mem),
                      .target = plan.branch,
                      .arg = plan.remote,
                      .message = plan.id,
                      .flag = plan.set_upstream,
                      .flag2 = d.option,
                      .expect_only = true,
                      .then = _push_checked});
            break;
        }
        default: break;
    }
}

}  // namespace brenvik
