// The git invocation layer: prefix, environments, synchronous runs, error
// texts and the small commands built on them. Every user-given name follows
// "--end-of-options"; every path follows "--" as a literal pathspec, or goes
// to git as a path list on standard input.
#include "git/cmd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/arena.h"
#include "core/file_read.h"
#include "core/format.h"
#include "core/url.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"
#include "git/cmd_internal.h"
#include "git/scan.h"
#include "git/transfer.h"

namespace brenvik {
namespace {

// Besides the settings, both remove the variables through which git names a
// repository (bare names are removed by the runner): started from a hook, we
// would inherit them, and every run would act on the hook's repository
// whatever "-C" says. They also remove the ones that change how every
// pathspec is read: inherited, GIT_LITERAL_PATHSPECS would turn the
// ":(literal)" before our paths into part of the name, and
// GIT_ICASE_PATHSPECS would let a path name others that differ in case.
// Nothing makes pathspecs literal here: git hands its environment to the
// user's hooks, which must see git as from a shell.
constexpr std::array<std::string_view, 9> kRemoved = {"GIT_DIR",
                                                      "GIT_WORK_TREE",
                                                      "GIT_INDEX_FILE",
                                                      "GIT_OBJECT_DIRECTORY",
                                                      "GIT_COMMON_DIR",
                                                      "GIT_LITERAL_PATHSPECS",
                                                      "GIT_GLOB_PATHSPECS",
                                                      "GIT_NOGLOB_PATHSPECS",
                                                      "GIT_ICASE_PATHSPECS"};

// The result's size is settled at compile time: four settings and the nine names give 13 entries.
// Callers write N out because it cannot be deduced from a braced list. N must match the count of
// settings given, as any places left over would hold empty entries.
template <usize N>
constexpr std::array<std::string_view, N + kRemoved.size()> _with_removed(std::array<std::string_view, N> set) {
    std::array<std::string_view, N + kRemoved.size()> env{};
    std::copy(set.begin(), set.end(), env.begin());
    std::copy(kRemoved.begin(), kRemoved.end(), env.begin() + N);
    return env;
}

// Each mode's settings, then the names both remove.
constexpr auto kReadEnv = _with_removed<4>({"LC_ALL=C", "GIT_TERMINAL_PROMPT=0", "GIT_OPTIONAL_LOCKS=0", "GIT_PAGER=cat"});
// Unlike the read settings, these leave git free to take its optional locks. GIT_EDITOR=true names
// the command `true`, which exits with success at once, so a git that wants a message edited goes
// on with the text it prepared and does not wait for a person.
constexpr auto kWriteEnv = _with_removed<4>({"LC_ALL=C", "GIT_TERMINAL_PROMPT=0", "GIT_PAGER=cat", "GIT_EDITOR=true"});

// "GIT_REFLOG_ACTION=..." of the thread's write, empty when it has none.
thread_local std::string t_write_action;

}  // namespace

// The slash is added whatever the folder ends with: "/a/" and "b" give "/a//b", which names the
// same file, while an empty folder gives "/b", a path from the root.
std::string _join(std::string_view folder, std::string_view name) {
    std::string p;
    p.reserve(folder.size() + 1 + name.size());
    p += folder;
    p += '/';
    p += name;
    return p;
}

Arg_List build_argv(const Repo& repo, std::span<const std::string_view> args, std::pmr::memory_resource* mem) {
    Arg_List argv(mem);
    // The program, "-C" with its folder and "--no-pager" make 4 entries, the five "-c" pairs
    // another 10. A further setting raises the number by 2; with a monotonic resource, a list that
    // outgrows its reserve leaves the old block unused until the resource is released.
    argv.reserve(14 + args.size());
    argv.push_back(repo.git.empty() ? std::string_view("git") : std::string_view(repo.git));
    argv.insert(argv.end(), {"-C", repo_dir(repo), "--no-pager", "-c", "core.quotepath=off", "-c", "color.ui=never", "-c",
                             "core.editor=true", "-c", "core.fsmonitor=false", "-c", "log.showSignature=false"});
    // The caller's list starts with the git command, so it has to come last: git takes "-C" and
    // "-c" as its own options only before the command's name.
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The whole entry is kept, name included, because a run takes only a view of it. The string is per
// thread, so a write on one worker never labels the runs of another, and it stays set until the
// same thread changes or clears it.
void git_set_write_action(std::string_view action) {
    t_write_action.clear();
    if (!action.empty()) t_write_action = std::string("GIT_REFLOG_ACTION=").append(action);
}

std::span<const std::string_view> git_env(Mode mode) {
    if (mode == Mode::Write) return kWriteEnv;
    return kReadEnv;
}

Process_Result git_run(const Repo& repo, Mode mode, std::span<const std::string_view> args,
                       std::pmr::memory_resource* mem, const Git_Run_Options& options) {
    // The argument list is only needed during the run: keep it off the arena.
    std::pmr::monotonic_buffer_resource scratch(4096);
    Arg_List argv = build_argv(repo, args, &scratch);
    Process_Options po;
    po.args = argv;
    po.env = git_env(mode);
    Arg_List env(&scratch);
    // A read never carries the action, even on a thread that has one set.
    const bool named = mode == Mode::Write && !t_write_action.empty();
    // With nothing to add, `po.env` stays a view of the mode's constant array. Otherwise a list is
    // built in the order mode, action, caller's entries; the caller's come last because an entry
    // that replaces another must follow it. The list lives in `scratch`, which outlasts the run.
    if (!options.env.empty() || named) {
        env.insert(env.end(), po.env.begin(), po.env.end());
        if (named) env.push_back(t_write_action);
        env.insert(env.end(), options.env.begin(), options.env.end());
        po.env = env;
    }
    po.stdin = options.stdin;
    po.stderr_mode = Stderr_Mode::Pipe;
    po.max_output = options.max_output;
    po.stop = options.stop;
    po.on_stdout = options.on_stdout;
    po.on_stdout_user = options.on_stdout_user;
    return _run(po, mem);
}

// For "hint: try x\n\nfatal: bad\n" the answer is "fatal: bad". Standard output is looked at only
// when standard error is blank, so a standard error of nothing but hints ends in "git failed".
// Unless something was masked, the answer is a view into the result's own text and lasts no longer
// than that.
std::string_view error_text(const Process_Result& result, std::pmr::memory_resource* mem) {
    if (!result.error.empty()) return result.error;
    std::string_view text = trim(result.stderr);
    if (text.empty()) text = trim(result.stdout);
    // Masked whole before a line is chosen: a password holding a line
    // break spans lines of what git prints.
    if (text.find("://") != std::string_view::npos) {
        std::string masked = mask_url_secrets(text);
        // `masked` ends with this block, so the text has to be copied before the view may point at
        // it. Text that masking left unchanged needs no copy.
        if (masked != text) text = arena_copy(mem, masked);
    }
    std::string_view line;
    while (scan::next_line(&text, &line)) {
        line = trim(line);
        if (line.empty() || line.starts_with("hint:")) continue;
        return line;
    }
    return "git failed";
}

Rev_Parse_Paths rev_parse_paths(const Repo& repo, std::span<const std::span<const std::string_view>> queries,
                                std::pmr::memory_resource* mem) {
    Rev_Parse_Paths r{.paths = std::pmr::vector<std::string_view>(mem)};
    r.paths.reserve(queries.size());
    std::pmr::monotonic_buffer_resource scratch(1024);
    Arg_List all({"rev-parse"}, &scratch);
    for (std::span<const std::string_view> q : queries) all.insert(all.end(), q.begin(), q.end());
    Process_Result run = git_run(repo, Mode::Read, all, mem);
    std::string_view out = run.stdout;
    // Two queries answered by "/a\n/a/.git\n" give two line feeds, and the answer is cut at them.
    // If the folder's name holds a line feed itself, the same queries give four, the cuts would
    // fall inside the paths, and the queries are run one by one below.
    if (run.ok && out.ends_with('\n') && usize(std::count(out.begin(), out.end(), '\n')) == queries.size()) {
        while (!out.empty()) r.paths.push_back(scan::cut(&out, '\n'));
        r.ok = true;
        return r;
    }
    // `run` carries the state through the loop: when the joint run failed, no query is repeated
    // and its error is reported below; when a single query fails, the loop ends with that run's
    // error.
    for (usize i = 0; run.ok && i < queries.size(); ++i) {
        Arg_List one({"rev-parse"}, &scratch);
        one.insert(one.end(), queries[i].begin(), queries[i].end());
        run = git_run(repo, Mode::Read, one, mem);
        // No final line feed: git said nothing wrong, and named no path.
        if (run.ok && !run.stdout.ends_with('\n')) {
            // One query without a path voids the whole answer, since `paths` must match the
            // queries by position. `ok` stays false and `error` empty, which tells this case from
            // a failed run.
            r.paths.clear();
            return r;
        }
        // Just one byte goes, so a path that ends in a line feed keeps its own: "/a\n\n" becomes
        // "/a\n".
        if (run.ok) r.paths.push_back(run.stdout.substr(0, run.stdout.size() - 1));
    }
    if (!run.ok) {
        r.started = run.started;
        r.error = error_text(run, mem);
        r.paths.clear();
        return r;
    }
    r.ok = true;
    return r;
}

Op_Result _op(const Repo& repo, std::span<const std::string_view> args, std::optional<std::string_view> stdin,
              std::pmr::memory_resource* mem) {
    Git_Run_Options opt;
    opt.stdin = stdin;
    return _op(repo, args, opt, mem);
}

Op_Result _op(const Repo& repo, std::span<const std::string_view> args, const Git_Run_Options& options,
              std::pmr::memory_resource* mem) {
    Process_Result run = git_run(repo, Mode::Write, args, mem, options);
    Op_Result r;
    r.ok = run.ok;
    if (!r.ok) r.error = error_text(run, mem);
    // The output is filled for failed runs too. When one stream is empty the other is used as it
    // stands; only two filled streams cost a new block for the joined text.
    if (run.stderr.empty()) {
        r.output = run.stdout;
    } else if (run.stdout.empty()) {
        r.output = run.stderr;
    } else {
        char* both = arena_alloc_array<char>(mem, run.stdout.size() + run.stderr.size());
        std::memcpy(both, run.stdout.data(), run.stdout.size());
        std::memcpy(both + run.stdout.size(), run.stderr.data(), run.stderr.size());
        r.output = {both, run.stdout.size() + run.stderr.size()};
    }
    return r;
}

std::string_view literal_pathspec(std::string_view path, std::pmr::memory_resource* mem) {
    std::pmr::string spec(mem);
    spec.reserve(kLiteralMagic.size() + path.size());
    spec.append(kLiteralMagic).append(path);
    return arena_copy(mem, spec);
}

// The size is summed first so that one block holds everything. The magic is 10 bytes long, so "a"
// and "bc" take 12 and 13 bytes, 25 in all. The two loops must count alike, or the copies would
// run past the block.
std::string_view pathspec_list(std::span<const std::string_view> paths, std::pmr::memory_resource* mem) {
    usize size = 0;
    for (std::string_view p : paths) size += kLiteralMagic.size() + p.size() + 1;
    // Without paths one byte is still asked for, so the pointer is a real one while the returned
    // length is 0.
    char* out = static_cast<char*>(mem->allocate(std::max<usize>(size, 1), 1));
    usize at = 0;
    for (std::string_view p : paths) {
        std::memcpy(out + at, kLiteralMagic.data(), kLiteralMagic.size());
        at += kLiteralMagic.size();
        std::memcpy(out + at, p.data(), p.size());
        at += p.size();
        out[at++] = '\0';
    }
    return {out, size};
}

// The arguments are taken over as views and must outlive the list; the pathspecs are new texts in
// `mem`. The "--" is added even when there are no paths.
Arg_List _with_paths(std::span<const std::string_view> args, std::span<const std::string_view> paths,
                     std::pmr::memory_resource* mem) {
    Arg_List list(mem);
    list.reserve(args.size() + 1 + paths.size());
    list.insert(list.end(), args.begin(), args.end());
    list.push_back("--");
    for (std::string_view p : paths) list.push_back(literal_pathspec(p, mem));
    return list;
}

bool _exists_in(std::string_view folder, std::string_view name) {
    struct stat st;
    // A link whose target is gone still counts as existing. Any failure of the call, such as a
    // folder that may not be searched, counts as absent.
    return lstat(_join(folder, name).c_str(), &st) == 0;
}

Read_Result _read_in(std::string_view folder, std::string_view name, std::pmr::memory_resource* mem) {
    Read_Result r;
    const std::string path = _join(folder, name);
    std::string data;
    // The data is read into a local string first, so `mem` receives nothing from a read that fails
    // or is refused.
    const File_Read_Result read = read_regular_file(path, kGitStateFileMax, data);
    if (!read.ok()) {
        // Git writes these as plain files; anything else in their place
        // (a FIFO that would hold the read for ever) is told and left alone.
        if (read.outcome != File_Read::Missing && read.error != EISDIR)
            logf(Log_Level::Warn, "git", "%q %s; taken as absent", path, file_read_problem(read, kGitStateFileMax));
        return r;
    }
    r.text = arena_copy(mem, data);
    r.ok = true;
    return r;
}

// The exit status is the whole answer: git ends with 0 for yes and 1 for no. A commit counts as an
// ancestor of itself, so the revision HEAD stands at gives true.
bool is_ancestor(const Repo& repo, std::string_view revision, std::pmr::memory_resource* mem) {
    const std::string_view args[] = {"merge-base", "--is-ancestor", "--end-of-options", revision, "HEAD"};
    return git_run(repo, Mode::Read, args, mem).ok;
}

bool valid_ref_name(std::string_view name) {
    if (name.empty() || name == "HEAD") return false;
    // A leading "-" would let the name pass for an option.
    if (name.starts_with('-') || name.starts_with('/') || name.ends_with('.') || name.ends_with('/')) return false;
    if (name.find("..") != std::string_view::npos || name.find("//") != std::string_view::npos ||
        name.find("@{") != std::string_view::npos)
        return false;
    for (char ch : name) {
        u8 c = static_cast<u8>(ch);
        // Below 33 lie the control characters and the space; 127 is DEL. The cast matters where
        // `char` is signed: the bytes of UTF-8 letters would be negative there and fail the first
        // test, so a name such as "é" would be refused.
        if (c < 33 || c == 127) return false;
        if (std::string_view("*:?[\\^~").find(ch) != std::string_view::npos) return false;
    }
    std::string_view rest = name;
    while (!rest.empty()) {
        std::string_view part = scan::cut(&rest, '/');
        // These two rules hold for each part between slashes, not just for the whole name: "a/.b"
        // and "x.lock/y" are both refused here.
        if (part.starts_with('.') || part.ends_with(".lock")) return false;
    }
    return true;
}

std::string_view _stash_ref(i64 index, std::pmr::memory_resource* mem) {
    return arena_copy(mem, format("stash@{%d}", index));
}

std::string_view _unified_arg(i64 context_lines, std::pmr::memory_resource* mem) {
    return arena_copy(mem, format("-U%d", context_lines));
}

bool pull_rebase_merges(const Repo& repo, std::string_view branch, std::pmr::memory_resource* mem) {
    std::string key = format("branch.%s.rebase", branch);
    const std::string_view branch_args[] = {"config", "--get", key};
    Process_Result run = git_run(repo, Mode::Read, branch_args, mem);
    // "config --get" fails when the key is not set, and only then does the general setting count.
    // A branch value that is set decides alone: with "true" there and "merges" in pull.rebase, the
    // answer is false.
    if (!run.ok) {
        static constexpr std::string_view kPullArgs[] = {"config", "--get", "pull.rebase"};
        run = git_run(repo, Mode::Read, kPullArgs, mem);
        if (!run.ok) return false;
    }
    std::string_view value = trim(run.stdout);
    return value == "merges" || value == "m";
}

Arg_List remote_args(Remote_Kind kind, std::string_view remote, std::string_view ref, bool set_upstream,
                     const Pull_Options& pull, std::pmr::memory_resource* mem) {
    Arg_List a(mem);
    // The longest list is a pull with both names: three fixed entries, the rebase and autostash
    // choices, "--end-of-options", the remote and the ref make 8.
    a.reserve(8);
    switch (kind) {
        case Remote_Kind::Fetch:
            // Git shows progress by itself only on a terminal, and standard error is a pipe here,
            // so "--progress" asks for it. A fetch uses neither `ref` nor `set_upstream`; without
            // a remote it covers them all.
            a.insert(a.end(), {"fetch", "--progress", "--prune"});
            if (!remote.empty()) a.insert(a.end(), {"--end-of-options", remote});
            else a.push_back("--all");
            break;
        case Remote_Kind::Pull:
            a.insert(a.end(), {"pull", "--progress", "--no-edit"});
            // Both choices are always spelled out, also when they are off, so that the user's
            // pull.rebase and autostash settings cannot decide instead. `rebase_merges` counts
            // only together with `use_rebase`.
            a.push_back(pull.use_rebase ? (pull.rebase_merges ? "--rebase=merges" : "--rebase") : "--no-rebase");
            a.push_back(pull.use_autostash ? "--autostash" : "--no-autostash");
            if (!remote.empty()) a.insert(a.end(), {"--end-of-options", remote});
            if (!ref.empty()) a.push_back(ref);
            break;
        case Remote_Kind::Push:
            a.insert(a.end(), {"push", "--progress", "--porcelain"});
            if (set_upstream) a.push_back("--set-upstream");
            if (!remote.empty() || !ref.empty()) {
                a.push_back("--end-of-options");
                if (!remote.empty()) a.push_back(remote);
                if (!ref.empty()) a.push_back(ref);
            }
            break;
    }
    return a;
}

}  // namespace brenvik
