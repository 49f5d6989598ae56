// What a stopped write did, read from what only its own run could leave: its
// entries in HEAD's log under a GIT_REFLOG_ACTION of its own moving from the
// commit it started from, a ref that did not exist before, its commit's
// parents and message where reflogs are off. Never from HEAD having moved:
// a terminal may have moved it meanwhile. What git left half-way (its state
// files kept for a hook that was ended, a rename between its two ref
// transactions) is finished or put back as git would, and said.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>

#include "app/repo/ops.h"
#include "app/repo/ops_internal.h"
#include "app/workspace.h"
#include "core/arena.h"
#include "core/file_read.h"
#include "core/fnv.h"
#include "core/format.h"
#include "core/utf8.h"
#include "git/cmd.h"
#include "git/parse_refs.h"
#include "git/parse_status.h"
#include "git/scan.h"

namespace brenvik {
namespace {

constexpr std::string_view kZeroId = "0000000000000000000000000000000000000000";

// Repairs run after the user stopped the hooks: they run none, or a hook
// that waits again would hold the repository anew.
constexpr std::string_view kNoHooks[] = {"-c", "core.hooksPath=/dev/null"};

std::string _rev(const Repo& repo, std::string_view rev, std::pmr::memory_resource* temp) {
    if (rev.empty()) return {};
    const std::string_view args[] = {"rev-parse", "--verify", "--quiet", "--end-of-options", rev};
    Process_Result run = git_run(repo, Mode::Read, args, temp);
    return run.ok ? std::string(trim(run.stdout)) : std::string();
}

std::string _head_ref(const Repo& repo, std::pmr::memory_resource* temp) {
    const std::string_view args[] = {"symbolic-ref", "--quiet", "HEAD"};
    Process_Result run = git_run(repo, Mode::Read, args, temp);
    return run.ok ? std::string(trim(run.stdout)) : std::string();
}

bool _write(const Repo& repo, std::initializer_list<std::string_view> args, std::pmr::memory_resource* temp) {
    Arg_List all(kNoHooks, kNoHooks + std::size(kNoHooks), temp);
    all.insert(all.end(), args.begin(), args.end());
    return git_run(repo, Mode::Write, all, temp).ok;
}

bool _exists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string _short(std::string_view id) { return std::string(id.substr(0, 7)); }

// ---- a ref's log ----------------------------------------------------------------

Log_Mark _log_mark(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Log_Mark{.path = path};
    return Log_Mark{.path = path, .exists = true, .size = u64(st.st_size)};
}

// What the log gained since the mark; the whole log when it was rewritten
// meanwhile (an expiry made it shorter). Read as every file of git's folder
// is: something else put in its place (a FIFO) is never waited on.
std::string _log_since(const Log_Mark& mark) {
    std::string out;
    if (mark.path.empty()) return out;
    (void)read_regular_file_from(mark.path, mark.exists ? mark.size : 0, kGitStateFileMax, out);
    return out;
}

struct Log_Line {
    std::string_view old_id, new_id, message;
};

bool _parse_log_line(std::string_view line, Log_Line* out) {
    const usize tab = line.find('\t');
    if (tab == std::string_view::npos) return false;
    std::string_view head = line.substr(0, tab);
    out->old_id = scan::cut(&head, ' ');
    out->new_id = scan::cut(&head, ' ');
    out->message = line.substr(tab + 1);
    return !out->old_id.empty() && !out->new_id.empty();
}

}  // namespace

std::string write_action_new(std::string_view verb) {
    static const u64 seed = [] {
        std::random_device device;
        return (u64(device()) << 32) ^ u64(device());
    }();
    static std::atomic<u64> count{0};
    const u64 n = fnv1a64_u64(count.fetch_add(1, std::memory_order_relaxed), seed);
    std::string out(verb);
    for (char& c : out) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    out += " (brenvik ";
    for (int shift = 60; shift >= 0; shift -= 4) out += "0123456789abcdef"[(n >> shift) & 15];
    out += ')';
    return out;
}

Write_Mark write_mark(const Repo& repo, std::string_view action, std::pmr::memory_resource* temp) {
    Write_Mark m;
    m.action = action;
    m.head_ref = _head_ref(repo, temp);
    m.head_id = _rev(repo, "HEAD", temp);
    m.head_log = _log_mark(repo.git_dir + "/logs/HEAD");
    m.taken = true;
    return m;
}

Write_Logged write_logged(const Write_Mark& mark) {
    Write_Logged out;
    if (!mark.taken || (mark.action.empty() && mark.entry.empty())) return out;
    const std::string gained = _log_since(mark.head_log);
    const std::string_view from = mark.head_id.empty() ? kZeroId : std::string_view(mark.head_id);
    std::string_view rest = gained, line;
    while (scan::next_line(&rest, &line)) {
        Log_Line e;
        if (!_parse_log_line(line, &e)) continue;
        std::string_view after;
        if (mark.action.empty()) {
            if (e.message != mark.entry) continue;
        } else {
            if (!e.message.starts_with(mark.action)) continue;
            after = e.message.substr(mark.action.size());
            if (!after.empty() && after[0] != ':' && after[0] != ' ') continue;
        }
        if (!out.found) {
            out.found = true;
            out.from_before = e.old_id == from;
        }
        out.last = std::string(e.new_id);
        if (after.starts_with(" (start)")) out.started = true;
        if (after.starts_with(" (finish)")) out.finished = true;
    }
    return out;
}

Left_Done finish_left(const Repo& repo, Left_Of of, std::pmr::memory_resource* temp) {
    Left_Done out;
    const std::string g = repo.git_dir;
    if (of == Left_Of::Merge && _exists(g + "/MERGE_HEAD")) {
        // The merge commit is HEAD: what is left is git's record of it.
        const std::string merged = _rev(repo, "MERGE_HEAD", temp);
        if (merged.empty() || merged != _rev(repo, "HEAD^2", temp)) return out;
        if (_exists(g + "/MERGE_AUTOSTASH")) out.kept_set_aside = "MERGE_AUTOSTASH";
        out.finished = _write(repo, {"merge", "--quit"}, temp);
        return out;
    }
    const bool pick = _exists(g + "/CHERRY_PICK_HEAD"), revert = _exists(g + "/REVERT_HEAD");
    if (of == Left_Of::Pick && (pick || revert)) {
        // A sequence with steps left goes on from here: only the last step's
        // record is git's to remove.
        std::string todo;
        (void)read_regular_file(g + "/sequencer/todo", 256, todo, /*cut=*/true);
        if (!trim(todo).empty()) return out;
        out.finished = _write(repo, {pick ? "cherry-pick" : "revert", "--quit"}, temp);
        return out;
    }
    if (of == Left_Of::Rebase && _exists(g + "/rebase-merge")) {
        // Finished: the branch points at the result and HEAD is on it again.
        if (_exists(g + "/rebase-merge/autostash")) out.kept_set_aside = "rebase-merge/autostash";
        out.finished = _write(repo, {"rebase", "--quit"}, temp);
        return out;
    }
    out.finished = true;  // nothing left
    return out;
}

namespace {

// ---- per kind ---------------------------------------------------------------------

// The kinds whose work is told by HEAD's log.
bool _logs_head(const Op& op) {
    switch (op.kind) {
        case Op_Kind::Switch:
        case Op_Kind::Switch_Track:
        case Op_Kind::Switch_Detach:
        case Op_Kind::Merge:
        case Op_Kind::Commit:
        case Op_Kind::Cherry_Pick:
        case Op_Kind::Revert:
        case Op_Kind::Reset:
        case Op_Kind::Rebase:
        case Op_Kind::Merge_Continue:
        case Op_Kind::Rebase_Continue:
        case Op_Kind::Cherry_Pick_Continue:
        case Op_Kind::Revert_Continue:
        case Op_Kind::Am_Continue: return true;
        case Op_Kind::Create_Branch: return op.flag;
        default: return false;
    }
}

bool _rebases(Op_Kind kind) { return kind == Op_Kind::Rebase || kind == Op_Kind::Rebase_Continue; }

Left_Of _left_of(Op_Kind kind) {
    switch (kind) {
        case Op_Kind::Merge:
        case Op_Kind::Merge_Continue: return Left_Of::Merge;
        case Op_Kind::Cherry_Pick:
        case Op_Kind::Revert:
        case Op_Kind::Cherry_Pick_Continue:
        case Op_Kind::Revert_Continue: return Left_Of::Pick;
        case Op_Kind::Rebase:
        case Op_Kind::Rebase_Continue: return Left_Of::Rebase;
        default: return Left_Of::None;
    }
}

// The raw message of a commit (after the header), as git stored its bytes.
std::string _message_bytes(const Repo& repo, std::string_view id, std::pmr::memory_resource* temp) {
    const std::string_view args[] = {"cat-file", "commit", id};
    Process_Result run = git_run(repo, Mode::Read, args, temp);
    if (!run.ok) return {};
    const usize end = run.stdout.find("\n\n");
    return end == std::string_view::npos ? std::string() : std::string(run.stdout.substr(end + 2));
}

// Where reflogs are off: the new commit's parents and message.
bool _committed_without_log(const Repo& repo, const Op& op, const Op_Trace& t, std::string_view message,
                            std::pmr::memory_resource* temp) {
    const std::string head = _rev(repo, "HEAD", temp);
    if (head.empty() || head == t.mark.head_id) return false;
    const std::string_view args[] = {"rev-list", "--parents", "-n", "1", head};
    Process_Result run = git_run(repo, Mode::Read, args, temp);
    if (!run.ok) return false;
    std::string_view rest = trim(run.stdout);
    (void)scan::cut(&rest, ' ');
    const std::string parents(rest);
    if (op.kind == Op_Kind::Merge) {
        if (head == t.theirs) return true;  // a fast-forward
        return parents == t.mark.head_id + " " + t.theirs && _message_bytes(repo, head, temp) == message;
    }
    if (op.kind != Op_Kind::Commit) return false;
    if (parents != (op.flag ? t.amended_parents : t.mark.head_id)) return false;
    return !message.empty() && _message_bytes(repo, head, temp) == message;
}

// The message git stores for the bytes a commit is handed ("-F -" tidies
// white space only).
std::string _tidied(const Repo& repo, std::string_view bytes, std::pmr::memory_resource* temp) {
    const std::string_view args[] = {"stripspace"};
    Process_Result run = git_run(repo, Mode::Read, args, temp, {.stdin = bytes});
    return run.ok ? std::string(run.stdout) : std::string();
}

// A true merge held before its commit: git wrote the merged files and the
// index, but was ended before it could record the merge. As git does when
// that hook fails, the merge is left in progress, to be continued or
// aborted; with HEAD moved meanwhile it is only named.
std::string _merge_held(const Repo& repo, const Op& op, const Op_Trace& t, std::string_view tidied,
                        std::pmr::memory_resource* temp) {
    const std::string g = repo.git_dir;
    if (t.theirs.empty() || _exists(g + "/MERGE_HEAD")) return {};
    const std::string_view tree_args[] = {"write-tree"};
    Process_Result index = git_run(repo, Mode::Read, tree_args, temp);
    if (!index.ok) return {};
    const std::string index_tree(trim(index.stdout));
    if (index_tree == _rev(repo, "HEAD^{tree}", temp)) return {};
    const std::string_view merge_args[] = {"merge-tree", "--write-tree", t.mark.head_id, t.theirs};
    Process_Result merged = git_run(repo, Mode::Read, merge_args, temp);
    std::string_view result = merged.ok ? trim(merged.stdout) : std::string_view();
    if (trim(scan::cut(&result, '\n')) != index_tree) return {};
    const std::string name(op.target.starts_with("refs/") ? ref_short_name(op.target) : _short(op.target));
    if (_rev(repo, "HEAD", temp) != t.mark.head_id)
        return format("Merge stopped before its commit: the merged files of %s stay staged", name);
    const std::string message = tidied.empty() ? format("Merge commit '%s'\n", op.target) : std::string(tidied);
    if (!write_atomic(g + "/MERGE_MSG", message) || !write_atomic(g + "/MERGE_MODE", "") ||
        !_write(repo, {"update-ref", "--no-deref", "MERGE_HEAD", t.theirs}, temp))
        return format("Merge stopped before its commit: the merged files of %s stay staged", name);
    return format("Merge stopped before its commit: merging %s is in progress, to continue or abort", name);
}

// A rename ended between its two ref transactions: the old name deleted,
// the new one not written yet, or written with HEAD still on the old name.
// The old commit is known from what the rename was shown.
std::string _rename_left(const Repo& repo, Op& op, const Op_Trace& t, std::pmr::memory_resource* temp) {
    const std::string old_ref = format("refs/heads/%s", op.target), new_ref = format("refs/heads/%s", op.arg);
    const std::string old_now = _rev(repo, old_ref, temp), new_now = _rev(repo, new_ref, temp);
    if (!old_now.empty() || t.ref_id.empty()) return {};
    const std::string head_ref = _head_ref(repo, temp);
    if (new_now == t.ref_id) {
        // git had written the new name: only HEAD was left to follow it.
        if (head_ref == old_ref) _write(repo, {"symbolic-ref", "HEAD", new_ref}, temp);
        op.done_before_stop = _head_ref(repo, temp) != old_ref;
        return {};
    }
    if (!new_now.empty()) return {};
    // git keeps the moved log aside until the new name is written.
    const std::string logs = repo.common_dir + "/logs/";
    const std::string aside = logs + "refs/.tmp-renamed-log", old_log = logs + old_ref;
    if (_exists(aside) && !_exists(old_log)) (void)std::rename(aside.c_str(), old_log.c_str());
    const std::string message = format("rename to %s stopped: put back", op.arg);
    if (!_write(repo, {"update-ref", "-m", message, old_ref, t.ref_id, ""}, temp))
        return format("Rename branch stopped between its steps: neither %s nor %s exists; %s was at %s", op.target,
                      op.arg, op.target, _short(t.ref_id));
    return format("Rename branch stopped between its steps: %s was put back at %s", op.target, _short(t.ref_id));
}

// A reset ended before it moved HEAD: the index, and with it the files,
// may already be those of the target.
std::string _reset_left(const Repo& repo, const Op& op, const Op_Trace& t, std::pmr::memory_resource* temp) {
    if (t.target_id.empty() || op.arg == "--soft" || _rev(repo, "HEAD", temp) != t.mark.head_id) return {};
    const std::string_view staged[] = {"diff-index", "--cached", "--quiet", t.target_id, "--"};
    if (!git_run(repo, Mode::Read, staged, temp).ok) return {};
    const std::string_view files[] = {"diff-index", "--quiet", t.target_id, "--"};
    const bool files_too = op.arg != "--mixed" && git_run(repo, Mode::Read, files, temp).ok;
    return format("Reset stopped before moving HEAD: the %s already %s %s; HEAD is still at %s",
                  files_too ? "index and files" : "index", files_too ? "match" : "matches", _short(t.target_id),
                  _short(t.mark.head_id));
}

// A stash push saves the stash first and then resets the work tree.
std::string _stash_left(const Repo& repo, Op& op, const Op_Trace& t, std::pmr::memory_resource* temp) {
    const std::string top = _rev(repo, "refs/stash", temp);
    if (top.empty() || top == t.stash_top || _rev(repo, top + "^1", temp) != t.mark.head_id) return {};
    std::string_view untracked = op.flag ? "--untracked-files=normal" : "--untracked-files=no";
    const std::string_view args[] = {"status", "--porcelain=v2", "-z", untracked};
    Process_Result run = git_run(repo, Mode::Read, args, temp);
    if (run.ok && run.stdout.empty()) {
        op.done_before_stop = true;
        return {};
    }
    return "Stash stopped: the changes were saved in the stash list and are still in the work tree";
}

bool _stash_listed(const Repo& repo, std::string_view id, std::pmr::memory_resource* temp) {
    if (_rev(repo, "refs/stash", temp).empty()) return false;  // the list is empty
    const std::string_view args[] = {"log", "-g", "--format=%H", "refs/stash", "--"};
    Process_Result run = git_run(repo, Mode::Read, args, temp);
    std::string_view rest = run.ok ? run.stdout : std::string_view(), line;
    while (scan::next_line(&rest, &line))
        if (trim(line) == id) return true;
    return !run.ok;
}

}  // namespace

void _op_trace_before(const Repo& repo, const Op& op, Op_Trace* t, std::pmr::memory_resource* temp) {
    switch (op.kind) {
        case Op_Kind::Create_Branch:
        case Op_Kind::Create_Tag:
        case Op_Kind::Rename_Branch:
        case Op_Kind::Stash_Push:
        case Op_Kind::Stash_Apply: break;
        default:
            if (!_logs_head(op)) return;
    }
    // A switch keeps git's own words, which "@{-1}" reads back: its entry
    // is told by them, the commit it came from and where it went.
    const bool switches = op.kind == Op_Kind::Switch || op.kind == Op_Kind::Switch_Track ||
                          op.kind == Op_Kind::Switch_Detach || (op.kind == Op_Kind::Create_Branch && op.flag);
    t->mark = write_mark(repo, switches ? std::string() : write_action_new(op_label(op.kind)), temp);
    if (switches) {
        const std::string_view from = t->mark.head_ref.empty() ? std::string_view(t->mark.head_id)
                                                                : ref_short_name(t->mark.head_ref);
        t->mark.entry = format("checkout: moving from %s to %s", from, op.target);
    }
    switch (op.kind) {
        case Op_Kind::Merge: t->theirs = _rev(repo, format("%s^{commit}", op.target), temp); break;
        case Op_Kind::Reset: t->target_id = _rev(repo, format("%s^{commit}", op.target), temp); break;
        case Op_Kind::Commit:
            if (op.flag) {
                const std::string_view args[] = {"rev-list", "--parents", "-n", "1", "HEAD"};
                Process_Result run = git_run(repo, Mode::Read, args, temp);
                std::string_view rest = run.ok ? trim(run.stdout) : std::string_view();
                (void)scan::cut(&rest, ' ');
                t->amended_parents = rest;
            }
            break;
        case Op_Kind::Create_Branch:
            t->ref_id = _rev(repo, format("refs/heads/%s", op.target), temp);
            t->target_id = _rev(repo, op.arg.empty() ? std::string("HEAD") : format("%s^{commit}", op.arg), temp);
            break;
        case Op_Kind::Create_Tag: t->ref_id = _rev(repo, format("refs/tags/%s", op.target), temp); break;
        case Op_Kind::Rename_Branch:
            // The commit the rename was shown, from its expectation; git's
            // own answer when it named none.
            for (const Expect_Ref& r : op.expect.refs)
                if (r.name == format("refs/heads/%s", op.target)) t->ref_id = std::string(oid_hex(r.id).text());
            if (t->ref_id.empty()) t->ref_id = _rev(repo, format("refs/heads/%s", op.target), temp);
            break;
        case Op_Kind::Stash_Push: t->stash_top = _rev(repo, "refs/stash", temp); break;
        default: break;
    }
}

void _op_outcome(const Repo& repo, Op& op, const Op_Trace& t, std::pmr::memory_resource* mem,
                 std::pmr::memory_resource* temp) {
    if (!t.mark.taken) return;
    std::string note;
    // The message git stores for what it was handed ("-F -" and "-m" tidy
    // white space only): the merge's is the one the work gave it.
    std::string message;
    if (op.kind == Op_Kind::Commit || (op.kind == Op_Kind::Merge && !op.message.empty()))
        message = _tidied(repo, op.kind == Op_Kind::Commit ? op.data : op.message, temp);
    if (_logs_head(op)) {
        const Write_Logged logged = write_logged(t.mark);
        bool done = logged.found && logged.from_before && (!_rebases(op.kind) || logged.finished);
        if (!logged.found && !t.mark.head_log.exists && !_exists(t.mark.head_log.path))
            done = _committed_without_log(repo, op, t, message, temp);
        if (done) {
            const Left_Done left = finish_left(repo, _left_of(op.kind), temp);
            op.done_before_stop = left.finished;
            if (!left.kept_set_aside.empty()) op.kept_set_aside = arena_copy(mem, left.kept_set_aside);
        } else if (op.kind == Op_Kind::Merge) {
            note = _merge_held(repo, op, t, message, temp);
        } else if (op.kind == Op_Kind::Reset) {
            note = _reset_left(repo, op, t, temp);
        }
    } else {
        switch (op.kind) {
            case Op_Kind::Create_Branch: {
                const std::string now = _rev(repo, format("refs/heads/%s", op.target), temp);
                op.done_before_stop = t.ref_id.empty() && !now.empty() && now == t.target_id;
                break;
            }
            case Op_Kind::Create_Tag:
                op.done_before_stop =
                    t.ref_id.empty() && !_rev(repo, format("refs/tags/%s", op.target), temp).empty();
                break;
            case Op_Kind::Rename_Branch: note = _rename_left(repo, op, t, temp); break;
            case Op_Kind::Stash_Push: note = _stash_left(repo, op, t, temp); break;
            case Op_Kind::Stash_Apply:
                // A pop drops its stash once it applied; an apply leaves no
                // trace of its own in the stash list.
                op.done_before_stop = op.flag && !oid_is_zero(op.expect.stash_id) &&
                                      !_stash_listed(repo, oid_hex(op.expect.stash_id).text(), temp);
                break;
            default: break;
        }
    }
    if (!note.empty()) op.stop_note = arena_copy(mem, note);
}

}  // namespace brenvik
