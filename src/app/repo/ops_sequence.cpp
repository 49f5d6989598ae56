// Write operations on a merge, rebase, cherry-pick, revert or git am in
// progress: a continue that commits the stopped step with the message the
// user gave (kept as Commit keeps its own), and what a stopped git am says.
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "app/repo/ops.h"
#include "app/repo/ops_internal.h"
#include "app/workspace.h"
#include "core/arena.h"
#include "core/format.h"
#include "core/utf8.h"
#include "git/cmd.h"
#include "git/parse_refs.h"
#include "git/scan.h"
#include "git/tree_files.h"

namespace brenvik {

// What a git am that stopped says, without its progress ("Applying: ...")
// and the advice naming git's own commands, with what can be done here.
std::string_view _am_stopped_text(const Op_Result& r, std::pmr::memory_resource* mem) {
    std::string said;
    bool nothing_staged = false;
    std::string_view rest = r.output, line;
    while (scan::next_line(&rest, &line)) {
        line = trim(line);
        if (line.empty() || line.starts_with("Applying: ") || line.starts_with("hint:") ||
            line.starts_with("When you have resolved this problem") || line.starts_with("If you prefer to skip") ||
            line.starts_with("To restore the original branch"))
            continue;
        if (line.starts_with("No changes - did you forget to use 'git add'?")) nothing_staged = true;
        if (!said.empty()) said += ' ';
        said += line;
    }
    if (said.empty()) said = std::string(r.error.empty() ? std::string_view("git am failed") : r.error);
    if (nothing_staged)
        said += " Make the patch's changes and stage them, then Continue; or Skip the patch, or Abort.";
    return arena_copy(mem, said);
}

namespace {

// Where git keeps each of `names` of the repository's state (asked of git,
// which knows where a linked work tree keeps them); empty when git cannot
// say.
std::vector<std::string> _git_paths(const Repo& repo, std::initializer_list<std::string_view> names,
                                    std::pmr::memory_resource* temp) {
    std::pmr::vector<std::array<std::string_view, 2>> args(temp);
    std::pmr::vector<std::span<const std::string_view>> queries(temp);
    args.reserve(names.size());  // the queries point into it
    for (std::string_view name : names)
        queries.push_back(args.emplace_back(std::array<std::string_view, 2>{"--git-path", name}));
    Rev_Parse_Paths found = rev_parse_paths(repo, queries, temp);
    if (!found.ok) return {};
    std::vector<std::string> paths;
    for (std::string_view p : found.paths) {
        // Relative paths are relative to the work tree, where git ran.
        paths.push_back(p.starts_with('/') ? std::string(p) : format("%s/%s", repo.root, p));
    }
    return paths;
}

// The file a rebase's continue takes the stopped step's message from:
// "rebase-merge/message", or "rebase-apply/final-commit" for the apply
// backend and git am; empty when neither is in progress.
std::string _rebase_message_file(const Repo& repo, std::pmr::memory_resource* temp) {
    std::vector<std::string> paths = _git_paths(repo, {"rebase-merge", "rebase-apply"}, temp);
    if (paths.empty()) return {};
    std::error_code ec;
    if (std::filesystem::is_directory(paths[0], ec)) return paths[0] + "/message";
    if (std::filesystem::is_directory(paths[1], ec)) return paths[1] + "/final-commit";
    return {};
}

// Whether a sequence of cherry-picks or reverts has steps left after the
// one just committed (git removes its plan with the last one).
bool _sequence_left(const Repo& repo, std::pmr::memory_resource* temp) {
    std::vector<std::string> paths = _git_paths(repo, {"sequencer/todo"}, temp);
    std::error_code ec;
    return !paths.empty() && std::filesystem::exists(paths[0], ec);
}

// The state whose stopped step a continue kind ends.
Repo_State _stopped_state(Op_Kind kind) {
    switch (kind) {
        case Op_Kind::Cherry_Pick_Continue: return Repo_State::Cherry_Picking;
        case Op_Kind::Revert_Continue: return Repo_State::Reverting;
        default: return Repo_State::Merging;
    }
}

// The file git keeps while the step a continue kind ends is stopped.
std::string_view _stopped_file(Op_Kind kind) {
    switch (kind) {
        case Op_Kind::Cherry_Pick_Continue: return "CHERRY_PICK_HEAD";
        case Op_Kind::Revert_Continue: return "REVERT_HEAD";
        default: return "MERGE_HEAD";
    }
}

// The object HEAD names, zero when it names none.
Object_Id _head(const Repo& repo, std::pmr::memory_resource* temp) {
    const std::string_view args[] = {"rev-parse", "--verify", "--quiet", "HEAD"};
    Process_Result run = git_run(repo, Mode::Read, args, temp);
    Parsed_Oid id = run.ok ? parse_oid(trim(run.stdout)) : Parsed_Oid{};
    return id.ok ? id.id : Object_Id{};
}

// The subject git gives a message (its "%s"): the lines of the first
// paragraph without their trailing white space, joined by one blank.
std::string _git_subject(std::string_view message) {
    std::string subject;
    bool started = false;
    while (!message.empty()) {
        const usize nl = message.find('\n');
        std::string_view line = message.substr(0, nl);
        message = nl == std::string_view::npos ? std::string_view() : message.substr(nl + 1);
        while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
        if (line.empty()) {
            if (started) break;
            continue;
        }
        if (started) subject += ' ';
        subject += line;
        started = true;
    }
    return subject;
}

// Whether one of the commits that HEAD gained since `before` has the
// message's first line as its subject: the step was committed with it. A
// continue may also go on without using it (a rebase's "edit" stop with
// nothing to amend), or stop before committing anything.
bool _message_used(const Repo& repo, const Object_Id& before, std::string_view message,
                   std::pmr::memory_resource* temp) {
    const std::string subject = _git_subject(message);
    if (subject.empty() || _head(repo, temp) == before) return false;
    const std::string range = oid_is_zero(before) ? std::string("HEAD") : format("%s..HEAD", oid_hex(before).text());
    const std::string_view args[] = {"log", kUtf8Log, "--format=%s", range, "--"};
    Process_Result run = git_run(repo, Mode::Read, args, temp);
    std::string_view rest = run.ok ? run.stdout : std::string_view();
    while (!rest.empty()) {
        usize nl = rest.find('\n');
        if (rest.substr(0, nl) == subject) return true;
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    return false;
}

// What git wrote of a commit, for telling one commit's copy from another:
// author with date, and the whole message.
std::string _commit_said(const Repo& repo, std::string_view rev, std::pmr::memory_resource* temp) {
    const std::string_view args[] = {"log", "-1", "--no-walk", "--date=raw", "--format=%an%x00%ae%x00%ad%x00%B", rev,
                                     "--"};
    Process_Result run = git_run(repo, Mode::Read, args, temp);
    return run.ok ? std::string(run.stdout) : std::string();
}

// Whether the step git's record says is stopped was committed already: git
// was ended in the hook after the commit, before it removed the record.
// A merge's commit has MERGE_HEAD as its second parent; a cherry-pick's
// keeps the picked commit's author, date and message; a revert's message
// names the reverted commit.
bool _step_committed(const Repo& repo, Repo_State state, std::pmr::memory_resource* temp) {
    auto rev = [&](std::string_view r) {
        const std::string_view args[] = {"rev-parse", "--verify", "--quiet", r};
        Process_Result run = git_run(repo, Mode::Read, args, temp);
        return run.ok ? std::string(trim(run.stdout)) : std::string();
    };
    switch (state) {
        case Repo_State::Merging: {
            const std::string merged = rev("MERGE_HEAD");
            return !merged.empty() && merged == rev("HEAD^2");
        }
        case Repo_State::Cherry_Picking: {
            const std::string picked = rev("CHERRY_PICK_HEAD"), head = rev("HEAD");
            if (picked.empty() || head.empty()) return false;
            if (picked == head) return true;
            const std::string said = _commit_said(repo, picked, temp);
            return !said.empty() && said == _commit_said(repo, head, temp);
        }
        case Repo_State::Reverting: {
            const std::string reverted = rev("REVERT_HEAD");
            if (reverted.empty()) return false;
            const std::string said = _commit_said(repo, "HEAD", temp);
            return said.find(format("This reverts commit %s.", reverted)) != std::string::npos;
        }
        default: return false;
    }
}

}  // namespace

// A continue or abort of a step that git had committed before it was ended
// in the hook after the commit: nothing is committed or undone, git's record
// of the step goes as git would have removed it, and the outcome says so.
// Nothing is done for any other step (`applies` stays unset).
Op_Result _step_already_done(const Repo& repo, Op& op, bool* applies, std::pmr::memory_resource* mem,
                             std::pmr::memory_resource* temp) {
    Repo_State state = Repo_State::Clean;
    switch (op.kind) {
        case Op_Kind::Merge_Continue:
        case Op_Kind::Merge_Abort: state = Repo_State::Merging; break;
        case Op_Kind::Cherry_Pick_Continue:
        case Op_Kind::Cherry_Pick_Abort: state = Repo_State::Cherry_Picking; break;
        case Op_Kind::Revert_Continue:
        case Op_Kind::Revert_Abort: state = Repo_State::Reverting; break;
        default: return Op_Result{};
    }
    if (load_repo_state(repo) != state || !_step_committed(repo, state, temp)) return Op_Result{};
    *applies = true;
    const bool abort = op.kind == Op_Kind::Merge_Abort || op.kind == Op_Kind::Cherry_Pick_Abort ||
                       op.kind == Op_Kind::Revert_Abort;
    const std::string noun(op_noun(state));
    if (!_sequence_left(repo, temp)) {
        const Left_Done left =
            finish_left(repo, state == Repo_State::Merging ? Left_Of::Merge : Left_Of::Pick, temp);
        if (!left.kept_set_aside.empty()) op.kept_set_aside = arena_copy(mem, left.kept_set_aside);
        if (!left.finished) return _failed(mem, format("The %s could not be finished", noun));
        op.success = arena_copy(mem, abort ? format("Not aborted: the %s was committed already, and is finished now", noun)
                                           : format("The %s was committed already, and is finished now", noun));
        return Op_Result{.ok = true};
    }
    // A sequence with steps left: the step's record goes, the sequence stays.
    const std::string_view record = state == Repo_State::Cherry_Picking ? "CHERRY_PICK_HEAD" : "REVERT_HEAD";
    Op_Result dropped = _run(repo, Op_Args{.args = Arg_List({"update-ref", "-d", record}, temp)}, mem);
    if (!dropped.ok || abort) return dropped;
    return _run(repo, op_args(op.kind, Op_Fields{}, mem), mem);
}

// A continue with the message of the stopped step, kept as Commit keeps its
// own: white space tidied, every line kept, "#" or not.
Op_Result _continue(const Repo& repo, Op& op, Op_Fields f, std::pmr::memory_resource* mem,
                    std::pmr::memory_resource* temp) {
    // In the repository's commit encoding, as Commit writes its own.
    if (!_message_bytes(repo, op, mem)) return op.result;
    f.data = op.data;
    if (op.data.empty()) return _run(repo, op_args(op.kind, f, mem), mem);
    if (op.kind == Op_Kind::Rebase_Continue || op.kind == Op_Kind::Am_Continue) {
        // The rebase (or git am) commits the step itself, with the step's
        // author and its record of rewritten commits; it is handed the
        // message cleaned by git as Commit's is, and keeps it as written
        // (op_args; git am keeps it as it is anyway).
        std::string path = _rebase_message_file(repo, temp);
        if (path.empty()) return _run(repo, op_args(op.kind, Op_Fields{}, mem), mem);  // git says what is wrong
        const std::string_view clean[] = {"stripspace"};
        Process_Result tidy = git_run(repo, Mode::Read, clean, temp, {.stdin = op.data});
        if (!tidy.ok || !write_atomic(path, tidy.stdout)) return _failed(mem, "could not write the commit message");
        Object_Id before = _head(repo, temp);
        Op_Result r = _run(repo, op_args(op.kind, f, mem), mem);
        // git's log tells the subject as text, which the message is too.
        op.committed = _message_used(repo, before, op.message.empty() ? op.data : op.message, temp);
        return r;
    }
    // A merge, cherry-pick or revert ends its stopped step with a commit,
    // which git's continue would make with the comment lines stripped. Made
    // here as Commit makes its own, it is the same commit (a cherry-pick's
    // author included) with the message kept. A step that is no longer
    // there gets git's own continue, whose error says so; so does a
    // sequence whose step has no stop left to commit (its state file went
    // with a commit made already), which git then goes on after.
    if (load_repo_state(repo) != _stopped_state(op.kind) || !_exists_in(repo.git_dir, _stopped_file(op.kind)))
        return _run(repo, op_args(op.kind, Op_Fields{}, mem), mem);
    Op_Result commit = _run(repo, op_args(Op_Kind::Commit, Op_Fields{.data = op.data}, mem), mem);
    if (!commit.ok) return commit;
    op.committed = true;
    // A sequence goes on with its next step.
    if (op.kind == Op_Kind::Merge_Continue || !_sequence_left(repo, temp)) return commit;
    return _run(repo, op_args(op.kind, Op_Fields{}, mem), mem);
}

}  // namespace brenvik
