// The state of an operation in progress, read from the files git keeps in
// its folder: which operation, how far it went (step progress), what
// identifies the run and its step (op id, a print of its plan), set-aside
// changes that no operation holds any more, and whether a git works there.
#include "git/cmd.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/arena.h"
#include "core/fnv.h"
#include "core/format.h"
#include "core/utf8.h"
#include "git/cmd_internal.h"
#include "git/parse_misc.h"
#include "git/scan.h"
#include "git/transfer.h"

namespace brenvik {
namespace {

// Lines at line feeds with a carriage return before the feed dropped.
std::string_view _next_clean_line(std::string_view* rest) {
    return scan::drop_cr(scan::cut(rest, '\n'));
}

bool _positive_number(std::string_view text, i64* out) {
    i64 v = 0;
    if (!scan::parse_int(trim(text), &v) || v <= 0) return false;
    *out = v;
    return true;
}

i64 _number_in(std::string_view folder, std::string_view name, std::pmr::memory_resource* mem) {
    Read_Result f = _read_in(folder, name, mem);
    i64 v = 0;
    return f.ok && _positive_number(f.text, &v) ? v : 0;
}

bool _known_rebase_command(std::string_view cmd) {
    static constexpr std::string_view kKnown[] = {"p", "pick",  "e", "edit",   "f", "fixup", "r",
                                                  "reword", "s", "squash", "d", "drop", "noop"};
    for (std::string_view k : kKnown)
        if (cmd == k) return true;
    return false;
}

// Whether a rebase plan file lists a step other than a commit to apply.
bool _has_other_steps(std::string_view text) {
    std::string_view line;
    while (scan::next_line(&text, &line)) {
        line = trim(line);
        if (line.empty() || line.starts_with('#')) continue;
        std::string_view cmd = line.substr(0, line.find_first_of(" \t"));
        if (!_known_rebase_command(cmd)) return true;
    }
    return false;
}

// The message git's own continue commits the stopped step with when the
// user leaves it as it is: "MERGE_MSG", or the message file of a rebase,
// which holds no conflict list and is what the rebase commits, without the
// lines git takes for comments in it.
std::string_view _step_message(const Repo& repo, Repo_State state, std::string_view merge_msg,
                               std::pmr::memory_resource* mem, std::pmr::memory_resource* scratch) {
    std::string_view text = merge_msg;
    if (state == Repo_State::Rebasing || state == Repo_State::Rebasing_Interactive) {
        Read_Result own = _read_in(repo.git_dir, "rebase-merge/message", scratch);
        if (own.ok) text = own.text;
    }
    const std::string_view args[] = {"config", "--get", "core.commentChar"};
    Process_Result run = git_run(repo, Mode::Read, args, scratch);
    std::string_view setting = run.ok ? run.stdout : std::string_view();
    if (setting.ends_with('\n')) setting.remove_suffix(1);
    return arena_copy(mem, message_without_comments(text, comment_prefix(setting, text)));
}

// The operation a sequence of cherry-picks or reverts is in, read as git
// reads it: from the first command of its plan, which stays there until the
// step after it begins. git itself then says the sequence is in progress,
// refuses to switch branches, and goes on with its continue, also once the
// step's own state file went with its commit.
Repo_State _sequence_state(std::string_view git_dir) {
    std::pmr::monotonic_buffer_resource scratch(1024);
    Read_Result todo = _read_in(git_dir, "sequencer/todo", &scratch);
    if (!todo.ok) return Repo_State::Clean;
    std::string_view plan = todo.text;
    plan.remove_prefix(std::min(plan.size(), plan.find_first_not_of(" \t\r\n")));
    auto command = [&](std::string_view word) {
        return plan.starts_with(word) && plan.size() > word.size() &&
               (plan[word.size()] == ' ' || plan[word.size()] == '\t');
    };
    if (command("pick") || command("p")) return Repo_State::Cherry_Picking;
    if (command("revert")) return Repo_State::Reverting;
    return Repo_State::Clean;
}

}  // namespace

Repo_State load_repo_state(const Repo& repo) {
    std::string_view g = repo.git_dir;
    if (_exists_in(g, "rebase-merge"))
        return _exists_in(g, "rebase-merge/interactive") ? Repo_State::Rebasing_Interactive : Repo_State::Rebasing;
    if (_exists_in(g, "rebase-apply"))
        return _exists_in(g, "rebase-apply/applying") ? Repo_State::Applying : Repo_State::Rebasing;
    if (_exists_in(g, "MERGE_HEAD")) return Repo_State::Merging;
    if (_exists_in(g, "CHERRY_PICK_HEAD")) return Repo_State::Cherry_Picking;
    if (_exists_in(g, "REVERT_HEAD")) return Repo_State::Reverting;
    if (Repo_State sequence = _sequence_state(g); sequence != Repo_State::Clean) return sequence;
    if (_exists_in(g, "BISECT_LOG")) return Repo_State::Bisecting;
    return Repo_State::Clean;
}

Orphan_Autostash load_orphan_autostash(const Repo& repo) {
    std::string_view g = repo.git_dir;
    if (g.empty()) return {};
    std::pmr::monotonic_buffer_resource scratch(512);
    auto found = [&](std::string_view where) {
        Read_Result file = _read_in(g, where, &scratch);
        Parsed_Oid id = file.ok ? parse_oid(trim(file.text)) : Parsed_Oid{};
        return id.ok ? Orphan_Autostash{.found = true, .id = id.id, .where = where} : Orphan_Autostash{};
    };
    if (!_exists_in(g, "MERGE_HEAD") && _exists_in(g, "MERGE_AUTOSTASH")) {
        Orphan_Autostash merge = found("MERGE_AUTOSTASH");
        if (merge.found) return merge;
    }
    if (_exists_in(g, "rebase-merge/autostash") && !_exists_in(g, "rebase-merge/head-name"))
        return found("rebase-merge/autostash");
    if (_exists_in(g, "rebase-apply/autostash") && !_exists_in(g, "rebase-apply/head-name"))
        return found("rebase-apply/autostash");
    return {};
}

namespace {

// Why the object set-aside changes were found in is not a stash as git
// makes one (a commit of the work tree whose second parent is the index's
// commit, on the same first parent, and a third without parents for
// untracked files); empty when it is one. Stored as the stash list's top
// anything else would hide every stash below it from `git stash list`.
std::string _not_a_stash(const Repo& repo, std::string_view where, std::string_view id,
                         std::pmr::memory_resource* scratch) {
    const std::string_view type_args[] = {"cat-file", "-t", id};
    Process_Result type = git_run(repo, Mode::Read, type_args, scratch);
    if (!type.ok) return format("%s names %s, which git cannot read: %s", where, id.substr(0, 7), error_text(type, scratch));
    const std::string_view kind = trim(type.stdout);
    if (kind != "commit") return format("%s names a %s, not changes git set aside", where, kind);
    const std::string no_stash = format("%s names commit %s, which is not changes git set aside", where, id.substr(0, 7));
    const std::string_view own_args[] = {"rev-list", "--parents", "-n", "1", id};
    Process_Result own = git_run(repo, Mode::Read, own_args, scratch);
    if (!own.ok) return no_stash;
    // The commit, then its parents.
    std::vector<std::string_view> parents;
    std::string_view rest = trim(own.stdout);
    scan::cut(&rest, ' ');
    while (!rest.empty()) parents.push_back(scan::cut(&rest, ' '));
    if (parents.size() != 2 && parents.size() != 3) return no_stash;
    // The index's commit, then the untracked files' one, with their parents.
    std::vector<std::string_view> args = {"rev-list", "--no-walk=unsorted", "--parents"};
    args.insert(args.end(), parents.begin() + 1, parents.end());
    Process_Result sides = git_run(repo, Mode::Read, args, scratch);
    if (!sides.ok) return no_stash;
    std::string expected = format("%s %s\n", parents[1], parents[0]);
    if (parents.size() == 3) expected += format("%s\n", parents[2]);
    return sides.stdout == expected ? std::string() : no_stash;
}

// The git at work that holds set-aside changes, as a refusal names it:
// its command line and its process; empty when none works in the
// repository.
std::string _git_at_work(const Repo& repo) {
    const std::string_view folders[] = {repo.root, repo.git_dir};
    Process_Found found;
    if (!process_works_in(folders, git_may_put_back, &found)) return {};
    std::string line;
    for (usize i = 0; i < found.args.size(); ++i) {
        std::string_view word = found.args[i];
        if (i == 0) word = word.substr(word.rfind('/') == std::string_view::npos ? 0 : word.rfind('/') + 1);
        if (!line.empty()) line += ' ';
        line += word;
    }
    // One line, short enough to read in a toast.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    std::string shown(utf8_cut(line, 80));
    if (shown.size() < line.size()) shown += "…";
    return format("%s (process %d)", shown, found.pid);
}

}  // namespace

Set_Aside_Keep keep_set_aside(const Repo& repo, std::string_view message, std::pmr::memory_resource* mem) {
    const Orphan_Autostash found = load_orphan_autostash(repo);
    // A rebase's folder stops every rebase until it goes, and a merge
    // leaves it alone: only MERGE_AUTOSTASH is ever written over.
    if (!found.found || found.rebase()) return {};
    Set_Aside_Keep out{.where = found.where};
    // A git that may still put them back owns them, as the refresh judges
    // it: taken from under it, they would be in the stash list and gone
    // from the work tree when it ends.
    if (std::string at_work = _git_at_work(repo); !at_work.empty()) {
        out.error = arena_copy(mem, format("%s works in the repository and may still put them back", at_work));
        return out;
    }
    const std::string id(oid_hex(found.id).text());
    std::pmr::monotonic_buffer_resource scratch(2048);
    if (std::string why = _not_a_stash(repo, found.where, id, &scratch); !why.empty()) {
        out.error = arena_copy(mem, why);
        return out;
    }
    const std::string_view store[] = {"stash", "store", "-m", message, id};
    Process_Result run = git_run(repo, Mode::Write, store, mem);
    // Deleted only while it still names what was stored.
    const std::string_view drop[] = {"update-ref", "-d", "MERGE_AUTOSTASH", id};
    if (run.ok) run = git_run(repo, Mode::Write, drop, mem);
    if (run.ok) out.kept = true;
    else out.error = error_text(run, mem);
    return out;
}

namespace {

// git commands that may yet put back, or keep, changes git set aside: those
// that stash them and put them back as they end (merge, pull, rebase, and
// am under a rebase), those that end a merge or a rebase (commit puts back
// MERGE_AUTOSTASH; cherry-pick and revert go on with a sequence), those that
// drop a merge's state and keep its stash in the list (reset, checkout,
// switch), and stash itself. One that only reads (log, show, status, diff)
// or a daemon beside the repository never will.
constexpr std::string_view kPutBackCommands[] = {"merge",  "pull",     "rebase", "am",          "commit", "cherry-pick",
                                                 "revert", "reset",    "checkout", "switch",    "stash"};

// What a stash command does, the word after "stash" in its command line;
// empty when it names none (a push).
std::string_view _stash_subcommand(const Process_Member& m, std::string_view command) {
    // Dashed, the program's own name is the command.
    usize at = m.name.starts_with("git-") ? 0 : m.args.size();
    for (usize i = 0; i < m.args.size() && at == m.args.size(); ++i)
        if (m.args[i].data() == command.data()) at = i;
    return at + 1 < m.args.size() ? m.args[at + 1] : std::string_view();
}

}  // namespace

bool git_may_put_back(const Process_Member& m) {
    if (!git_is_program(m)) return false;
    const std::string_view command = git_command_of(m);
    if (std::find(std::begin(kPutBackCommands), std::end(kPutBackCommands), command) == std::end(kPutBackCommands))
        return false;
    // A stash listed or shown (left open in a pager) only reads.
    if (command != "stash") return true;
    const std::string_view sub = _stash_subcommand(m, command);
    return sub != "list" && sub != "show";
}

bool git_may_put_back_in(const Repo& repo) {
    const std::string_view folders[] = {repo.root, repo.git_dir};
    return process_works_in(folders, git_may_put_back);
}

Step_Progress load_step_progress(const Repo& repo, Repo_State state, std::pmr::memory_resource* mem) {
    Step_Progress p{.conflicts = std::pmr::vector<std::string_view>(mem)};
    if (state == Repo_State::Clean || state == Repo_State::Bisecting) return p;
    // The state files are read into scratch memory; only the subject and the
    // conflict paths are kept, as copies.
    std::pmr::monotonic_buffer_resource scratch(16384);
    std::string_view g = repo.git_dir;
    std::string_view head_file;
    switch (state) {
        case Repo_State::Merging: head_file = "MERGE_HEAD"; break;
        case Repo_State::Cherry_Picking:
        case Repo_State::Reverting: {
            head_file = state == Repo_State::Cherry_Picking ? "CHERRY_PICK_HEAD" : "REVERT_HEAD";
            Read_Result todo = _read_in(g, "sequencer/todo", &scratch);
            std::string_view line;
            while (todo.ok && scan::next_line(&todo.text, &line)) {
                line = trim(line);
                if (!line.empty() && !line.starts_with('#')) ++p.steps_left;
            }
            break;
        }
        case Repo_State::Applying: {
            // No commit is being applied, only a patch: its subject is the
            // first line of the message git am will commit it with.
            std::string dir = _join(g, "rebase-apply");
            p.step = _number_in(dir, "next", &scratch);
            p.total = _number_in(dir, "last", &scratch);
            Read_Result msg = _read_in(dir, "final-commit", &scratch);
            std::string_view line;
            while (msg.ok && scan::next_line(&msg.text, &line)) {
                line = trim(line);
                if (line.empty()) continue;
                p.subject = arena_copy(mem, line);
                break;
            }
            p.op = load_op_id(repo, state);
            return p;
        }
        default: {
            bool merge_backend = _exists_in(g, "rebase-merge");
            std::string dir = _join(g, merge_backend ? "rebase-merge" : "rebase-apply");
            p.step = _number_in(dir, merge_backend ? "msgnum" : "next", &scratch);
            p.total = _number_in(dir, merge_backend ? "end" : "last", &scratch);
            for (std::string_view plan : {"done", "git-rebase-todo"}) {
                Read_Result f = _read_in(dir, plan, &scratch);
                if (f.ok && _has_other_steps(f.text)) {
                    p.other_steps = true;
                    break;
                }
            }
            head_file = "REBASE_HEAD";
            break;
        }
    }
    p.op = load_op_id(repo, state);
    Read_Result head = _read_in(g, head_file, &scratch);
    if (head.ok) {
        std::string_view first = trim(_next_clean_line(&head.text));
        Parsed_Oid id = parse_oid(first);
        p.head_id = id.id;
        p.head_ok = id.ok;
    }
    Read_Result msg = _read_in(g, "MERGE_MSG", &scratch);
    if (msg.ok) {
        p.conflicts = parse_merge_msg_conflicts(msg.text, mem);
        p.message = _step_message(repo, state, msg.text, mem, &scratch);
        p.message_ok = true;
    }

    if (state == Repo_State::Merging) {
        std::string_view line;
        while (msg.ok && scan::next_line(&msg.text, &line)) {
            line = trim(line);
            if (line.empty() || line.starts_with('#')) continue;
            p.subject = arena_copy(mem, line);
            break;
        }
    } else if (p.head_ok) {
        Oid_Hex hex = oid_hex(p.head_id);
        const std::string_view args[] = {"show", "-s", kUtf8Log, "--format=%s", hex.text()};
        Process_Result run = git_run(repo, Mode::Read, args, &scratch);
        if (run.ok) p.subject = arena_copy(mem, trim(run.stdout));
    }
    return p;
}

namespace {

// A print of state files, each with its name so that one missing file never
// reads as another's text; nonzero whenever something was read.
struct State_Print {
    std::string_view folder;
    std::pmr::memory_resource* mem;
    u64 h = kFnvOffset;
    bool any = false;

    void file(std::string_view name) {
        Read_Result f = _read_in(folder, name, mem);
        h = fnv1a64(name, h);
        h = fnv1a64(f.ok ? "+" : "-", h);
        if (!f.ok) return;
        h = fnv1a64_u64(f.text.size(), h);
        h = fnv1a64(f.text, h);
        any = true;
    }
    void text(std::string_view t) {
        h = fnv1a64_u64(t.size(), fnv1a64(t, h));
        any = true;
    }
    u64 done() const { return any ? (h ? h : 1) : 0; }
};

// The steps of a sequencer's todo, the one it stands at first, into the
// plan as it is and into the plan it will be once that step is done.
void _sequence_steps(std::string_view todo, State_Print* plan, State_Print* next) {
    std::string_view line;
    bool first = true;
    while (scan::next_line(&todo, &line)) {
        line = trim(line);
        if (line.empty() || line.starts_with('#')) continue;
        plan->text(line);
        if (!first) next->text(line);
        first = false;
    }
}

// git am's patch files are numbered with at least four digits.
std::string _patch_name(i64 n) {
    std::string digits = std::to_string(n);
    return digits.size() >= 4 ? digits : std::string(4 - digits.size(), '0') + digits;
}

// git am's patch files, and a rebase's on the apply backend, numbered from
// 1 to the number in "last".
void _patch_files(std::string_view dir, State_Print* plan, std::pmr::memory_resource* scratch) {
    const i64 last = _number_in(dir, "last", scratch);
    plan->file("last");
    for (i64 n = 1; n <= last; ++n) plan->file(_patch_name(n));
}

}  // namespace

Op_Id load_op_id(const Repo& repo, Repo_State state) {
    std::string_view g = repo.git_dir;
    std::string_view file;
    std::pmr::monotonic_buffer_resource scratch(4096);
    State_Print plan{.folder = g, .mem = &scratch}, step{.folder = g, .mem = &scratch},
        next{.folder = g, .mem = &scratch};
    bool is_sequence = false;
    switch (state) {
        case Repo_State::Merging:
            file = "MERGE_HEAD";
            plan.file("MERGE_HEAD");
            break;
        case Repo_State::Cherry_Picking:
        case Repo_State::Reverting: {
            const bool pick = state == Repo_State::Cherry_Picking;
            const bool sequence = _exists_in(g, "sequencer/head");
            file = sequence ? "sequencer/head" : pick ? "CHERRY_PICK_HEAD" : "REVERT_HEAD";
            if (sequence) {
                plan.file("sequencer/head");
                next = plan;
                Read_Result todo = _read_in(g, "sequencer/todo", &scratch);
                if (todo.ok) _sequence_steps(todo.text, &plan, &next);
                else plan.text("-");
                is_sequence = true;
            }
            step.file(pick ? "CHERRY_PICK_HEAD" : "REVERT_HEAD");
            break;
        }
        case Repo_State::Rebasing:
        case Repo_State::Rebasing_Interactive: {
            const bool merge_backend = _exists_in(g, "rebase-merge");
            std::string dir = _join(g, merge_backend ? "rebase-merge" : "rebase-apply");
            file = merge_backend ? "rebase-merge/orig-head" : "rebase-apply/orig-head";
            plan.folder = step.folder = dir;
            plan.file("onto");
            plan.file("head-name");
            plan.file("orig-head");
            if (merge_backend) {
                // A step moves from the todo to the done list as it starts:
                // the two together stay the same.
                Read_Result done = _read_in(dir, "done", &scratch);
                Read_Result todo = _read_in(dir, "git-rebase-todo", &scratch);
                std::string steps(done.ok ? done.text : std::string_view());
                steps += todo.ok ? todo.text : std::string_view();
                plan.text(steps);
                step.file("msgnum");
                step.file("stopped-sha");
            } else {
                _patch_files(dir, &plan, &scratch);
                step.file("next");
            }
            step.folder = g;
            step.file("REBASE_HEAD");
            break;
        }
        case Repo_State::Applying: {
            std::string dir = _join(g, "rebase-apply");
            plan.folder = step.folder = dir;
            const i64 at = _number_in(dir, "next", &scratch);
            _patch_files(dir, &plan, &scratch);
            step.file("next");
            if (at > 0) step.file(_patch_name(at));
            return Op_Id{.plan = plan.done(), .step = step.done()};
        }
        case Repo_State::Clean:
        case Repo_State::Bisecting: return {};
    }
    Op_Id out{.plan = plan.done(), .step = step.done(), .plan_next = is_sequence ? next.done() : 0};
    Read_Result read = _read_in(g, file, &scratch);
    if (!read.ok) return out;
    Parsed_Oid id = parse_oid(trim(_next_clean_line(&read.text)));
    if (id.ok) {
        out.ok = true;
        out.id = id.id;
    }
    return out;
}

}  // namespace brenvik
