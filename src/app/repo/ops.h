// Write operations: every change the user makes to a repository from the
// views and dialogs (except fetch, pull, push and clone) is one `Op`, run as
// a job of its tab on the Write queue, so the operations of one repository
// never overlap and run in the order submitted, while another repository's
// go on beside them. The completion shows the outcome as a toast, runs the
// operation's continuation after a success, and always asks for a refresh.
// One that a hook holds up can be stopped, and one submitted while another
// of its repository has been running for a while says what it waits for.
//
// Ownership: the submitter's `Op` may live anywhere and may be dropped as
// soon as run_op returns; run_op copies it, with every text and list, into
// the job's arena. The copy belongs to the Write worker while it runs and to
// the UI thread in the completion and the continuation.
#pragma once

#include <memory_resource>
#include <span>
#include <string>
#include <string_view>

#include "app/repo/ops_outcome.h"
#include "app/repo/seen.h"
#include "core/types.h"
#include "git/op_args.h"
#include "git/types.h"

namespace brenvik {

struct App;
struct Job;
struct Op;

// Runs on the UI thread after a success, with the owner tab current.
using Op_Then = void (*)(App* app, Op* op);

// A revision (what is merged, rebased onto, detached at, a start point, the
// branch tracked) is a full ref name ("refs/heads/x", "refs/remotes/o/x",
// "refs/tags/x") or a full id: git reads a short name as a tag first, so a
// ref of the same name elsewhere would be acted on instead. A name inside
// one namespace (the branch switched to, renamed, deleted or rebased, the
// tag deleted) is the short name, which git reads only there.
struct Op {
    // What the user saw when choosing the operation, with no default: the
    // work checks it against git just before anything runs and fails,
    // naming what moved, when it no longer holds. A write that names
    // nothing that could move says so (expect_nothing). What each kind
    // expects, as its starters take it:
    //   Switch, Switch_Track, Switch_Detach: the ref switched to (a full id: nothing)
    //   Merge, Rebase, Reset, Cherry_Pick, Revert: HEAD (branch and commit) and
    //     the ref named
    //   Create_Branch, Create_Tag: the start point (HEAD when empty)
    //   Delete_Branch, Rename_Branch, Delete_Tag: the ref, and a deleted upstream
    //   Stash_Apply, Stash_Drop: stash@{n} still that stash's id
    //   Autostash_Apply: the set-aside changes still those shown
    //   Commit: HEAD as the view showed it
    //   every continue, abort and skip: the operation in progress, the run of
    //     it (its plan) and the step (a git am's patch)
    //   Write_File, Checkout_Side, Remove_File, and Stage from the resolver:
    //     the conflict's stages as loaded
    //   Discard: what stood at the path (file, folder, link)
    //   Pull_Config and a push's check: HEAD, the remote branch
    //   nothing: Stash_Push (judged by the stash list afterwards), Stage and
    //     Unstage of the lists, Apply_Patch (git checks its context), Ignore,
    //     Remote_Add, Remote_Remove, Remote_Rename, Remote_Set_Url
    Op_Expect expect;
    Op_Kind kind = Op_Kind::Switch;
    std::string_view target;  // branch, revision, tag, remote, path or stash message
    std::string_view arg;     // start point, new name, tag revision, reset mode, branch to rebase, address
    // Commit and the continue kinds: the message as the user gave it (text,
    // UTF-8), which the work writes in the repository's commit encoding
    // into `data` when `data` is empty. Create_Tag: the annotation. Merge:
    // set by the work, the message's bytes handed to git.
    std::string_view message;
    std::span<const std::string_view> paths;        // Stage, Unstage, Discard; Ignore: patterns
    std::span<const std::string_view> extra_paths;  // Discard: untracked paths; Ignore: paths to untrack
    // Commit or continue: the message's bytes as git is handed them (as
    // submitted, bytes git gave in its encoding; else filled by the work
    // from `message`); the patch; Write_File's content.
    std::string_view data;
    i64 stash_index = 0;  // Stash_Apply, Stash_Drop; the stash's id is expected (expect_stash)
    bool flag = false;
    bool flag2 = false;  // Apply_Patch: reverse; Rebase: set by the work when it stopped on conflicts
    // Set by the work: a merge, cherry-pick, revert or stash apply, or the
    // continue of one, stopped on conflicts (git said "CONFLICT (").
    bool conflicts = false;
    // The continue kinds: `data`, when not empty, is the message of the step
    // being continued, kept as Commit keeps its own; the work commits the
    // step with it and sets `committed` when a commit it made has that
    // message. The continuation runs exactly then: also when the operation
    // went on and stopped again, never when the message was not needed.
    bool committed = false;
    // Set by the work: which part of `expect` no longer held (None: all did).
    Expect_Moved moved = Expect_Moved::None;
    // Nothing runs but the check (the kind is not looked at); the
    // continuation goes on, as for a push, which runs outside the queues.
    bool expect_only = false;
    std::string_view success;  // Success toast text; empty: none
    // The target as toasts name it where its name is long: cut where it
    // differs from its neighbours (empty: the target itself). git's words
    // of a failure that name the target say it so.
    std::string_view shown_target;
    Remote_Branch remote_branch;  // Delete_Branch: the upstream deleted too; empty remote: local only
    Pull_Options pull;            // Pull_Config: rebase_merges filled by the work
    Op_Result result;             // filled by the work, in the job's arena
    Op_Then then = nullptr;
    i64 serial = 0;        // set by run_op: its job's id, unique and never 0
    bool stopped = false;  // set by the work: op_stop ended it
    // Set by the work: changes set aside earlier, kept in the stash list
    // before a merge that stashes could write over them (where they were).
    std::string_view kept_set_aside;
    // Set by the work when it was stopped after git had done the write, as
    // only this run could have left it (ops_outcome.cpp): only a hook after
    // it, such as post-checkout or post-merge, was ended, and what git keeps
    // for that hook (MERGE_HEAD, CHERRY_PICK_HEAD) was finished as git would.
    bool done_before_stop = false;
    // Set by the work when it was stopped part-way: what it left, and what
    // was put back ("... was put back at 1a2b3c4"); empty: nothing to say.
    std::string_view stop_note;
};

// Submits the operation for the current tab (UI thread) and returns at once
// with its serial. Nothing is submitted without a current tab with an open
// repository, or when the job cannot be made (0 then).
i64 run_op(const Op& op);

// UI thread. Whether the operation with this serial has not completed yet.
bool op_pending(i64 serial);
// Whether a Write worker runs it now (not waiting behind another).
bool op_running(i64 serial);
// The operation of a tab (its id) that a Write worker runs now, and how
// long it has run; serial 0 when none runs.
struct Running_Op {
    i64 serial = 0;
    Op_Kind kind = Op_Kind::Switch;
    i64 ran_ms = 0;
};
Running_Op op_running_of(i64 owner);
// Its label (op_label); empty when the tab's writes wait for nothing.
std::string_view op_running_label(i64 owner);
// Stops the operation: the git it runs ends as a stopped transfer does
// (TERM, so git removes its locks, then KILL after the grace), whatever
// hook or filter holds it; one still waiting never runs. Its completion
// then says "<label> stopped" instead of the outcome, or, when git had
// done the write and only its hook was ended, "<success>; its hook was
// stopped".
void op_stop(i64 serial);
// The operation as the user names it ("Commit", "Create branch").
std::string_view op_label(Op_Kind kind);
// How long a write must have run before one submitted behind it says what
// it waits for, and before the tab's header shows it.
i64 ops_wait_notice_ms();
// Tests: sets that (negative: the default).
void ops_set_wait_notice_ms(i64 ms);

// Copies of the texts of a list into `mem`; an empty list stays empty.
std::span<const std::string_view> _clone_strings(std::span<const std::string_view> list,
                                                 std::pmr::memory_resource* mem);

// The work (Write worker) and done (UI thread) procedures of the job.
void _op_work(Job* job);
void _op_done(Job* job);

// The notice that the autostash did not apply cleanly: an Error toast, and
// the current tab switches to the local changes. Also used by the pull.
void _autostash_toast(App& app);
// The notice that changes git set aside earlier in `where` are kept in the
// stash list now. Also used by the pull.
void set_aside_kept_toast(std::string_view where);
// Puts back the changes git set aside and will not put back itself: they go
// into the stash list first (where gc never takes them) and are popped from
// there, so changes that conflict stay in the stash. Refused when git's
// folder no longer holds the same set-aside changes.
void autostash_apply(const Orphan_Autostash& found);

// Starters with their success texts, and what the user saw to be checked.
// `shown` is how toasts name the branch when its name is long (empty: as it is).
void checkout_branch(std::string_view name, const Op_Expect& expect, std::string_view shown = {});
// `revision` is what git merges; `name` is what the toast calls it.
void merge_rev(std::string_view revision, std::string_view name, const Op_Expect& expect);
// `mode` is one of "--soft", "--mixed", "--hard", "--keep", "--merge".
void reset_to(std::string_view target, std::string_view mode, const Op_Expect& expect);

// Worker: checks the operation's expectation against git; false, with the
// refusal as its result and `moved` set, when it no longer holds. The work
// of every write runs it first; a write with a question of its own between
// the check and git (the resolver's save) runs it before that too.
bool op_expect_holds(const Repo& repo, Op& op, std::pmr::memory_resource* mem, std::pmr::memory_resource* temp);

}  // namespace brenvik
