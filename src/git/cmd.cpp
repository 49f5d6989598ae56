// The git invocation layer: prefix, environments, synchronous runs, error
// texts, opening a repository and the small commands built on them. Every
// user-given name follows "--end-of-options"; every path follows "--" as a
// literal pathspec, or goes to git as a path list on standard input.
#include "git/cmd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/arena.h"
#include "core/fnv.h"
#include "core/format.h"
#include "core/url.h"
#include "core/utf8.h"
#include "git/parse_status.h"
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

template <usize N>
constexpr std::array<std::string_view, N + kRemoved.size()> _with_removed(std::array<std::string_view, N> set) {
    std::array<std::string_view, N + kRemoved.size()> env{};
    std::copy(set.begin(), set.end(), env.begin());
    std::copy(kRemoved.begin(), kRemoved.end(), env.begin() + N);
    return env;
}

// Each mode's settings, then the names both remove.
constexpr auto kReadEnv = _with_removed<4>({"LC_ALL=C", "GIT_TERMINAL_PROMPT=0", "GIT_OPTIONAL_LOCKS=0", "GIT_PAGER=cat"});
constexpr auto kWriteEnv = _with_removed<4>({"LC_ALL=C", "GIT_TERMINAL_PROMPT=0", "GIT_PAGER=cat", "GIT_EDITOR=true"});

// A user's diff.noprefix or diff.mnemonicPrefix would otherwise change the
// "a/" and "b/" that the parser strips, so the parsed paths (and patches
// built from them) would name the wrong files.
constexpr std::string_view kDiffPrefixes[] = {"--src-prefix=a/", "--dst-prefix=b/"};

std::string _join(std::string_view folder, std::string_view name) {
    std::string p;
    p.reserve(folder.size() + 1 + name.size());
    p += folder;
    p += '/';
    p += name;
    return p;
}

// The folder as an absolute path: a relative one is taken from the current
// working folder (as it stands unchanged when that is unknown).
std::string _absolute(std::string_view folder) {
    if (folder.starts_with('/')) return std::string(folder);
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return std::string(folder);
    return _join(cwd, folder);
}

// Lines at line feeds with a carriage return before the feed dropped.
std::string_view _next_clean_line(std::string_view* rest) {
    return scan::drop_cr(scan::cut(rest, '\n'));
}

// Runs a query; on failure sets `*error` and returns false.
bool _query(const Repo& repo, std::span<const std::string_view> args, std::pmr::memory_resource* mem,
            std::string_view* out, std::string_view* error) {
    Process_Result run = git_run(repo, Mode::Read, args, mem);
    if (!run.ok) {
        *error = error_text(run, mem);
        return false;
    }
    *out = run.stdout;
    return true;
}

Diff_Load _diff_from(const Repo& repo, std::span<const std::string_view> args, std::pmr::memory_resource* mem,
                     const Diff_Load_Options& options) {
    Diff_Load r{.files = std::pmr::vector<Diff_File>(mem)};
    Process_Result run = git_run(repo, Mode::Read, args, mem, {.max_output = options.max_output});
    if (run.killed && options.max_output > 0 && i64(run.stdout.size()) >= options.max_output) {
        r.too_large = true;
        r.text = run.stdout;
        return r;
    }
    if (!run.ok) {
        r.error = error_text(run, mem);
        return r;
    }
    r.text = run.stdout;
    if (options.parse) r.files = parse_diff(run.stdout, mem);
    r.ok = true;
    return r;
}

// "--", the path, and the path before a rename when there is one, each as a
// literal pathspec.
void _diff_paths(Arg_List& args, std::string_view path, const Diff_Load_Options& options,
                 std::pmr::memory_resource* mem) {
    args.insert(args.end(), {"--", literal_pathspec(path, mem)});
    if (!options.old_path.empty() && options.old_path != path)
        args.push_back(literal_pathspec(options.old_path, mem));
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

}  // namespace

Arg_List build_argv(const Repo& repo, std::span<const std::string_view> args, std::pmr::memory_resource* mem) {
    Arg_List argv(mem);
    argv.reserve(14 + args.size());
    argv.push_back(repo.git.empty() ? std::string_view("git") : std::string_view(repo.git));
    argv.insert(argv.end(), {"-C", repo_dir(repo), "--no-pager", "-c", "core.quotepath=off", "-c", "color.ui=never", "-c",
                             "core.editor=true", "-c", "core.fsmonitor=false", "-c", "log.showSignature=false"});
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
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
    if (!options.env.empty()) {
        env.insert(env.end(), po.env.begin(), po.env.end());
        env.insert(env.end(), options.env.begin(), options.env.end());
        po.env = env;
    }
    po.stdin = options.stdin;
    po.stderr_mode = Stderr_Mode::Pipe;
    po.max_output = options.max_output;
    po.stop = options.stop;
    return _run(po, mem);
}

std::string_view error_text(const Process_Result& result, std::pmr::memory_resource* mem) {
    if (!result.error.empty()) return result.error;
    std::string_view text = trim(result.stderr);
    if (text.empty()) text = trim(result.stdout);
    std::string_view line;
    while (scan::next_line(&text, &line)) {
        line = trim(line);
        if (line.empty() || line.starts_with("hint:")) continue;
        if (line.find("://") != std::string_view::npos) {
            std::string masked = mask_url_secrets(line);
            if (masked != line) return arena_copy(mem, masked);
        }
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
    if (run.ok && out.ends_with('\n') && usize(std::count(out.begin(), out.end(), '\n')) == queries.size()) {
        while (!out.empty()) r.paths.push_back(scan::cut(&out, '\n'));
        r.ok = true;
        return r;
    }
    for (usize i = 0; run.ok && i < queries.size(); ++i) {
        Arg_List one({"rev-parse"}, &scratch);
        one.insert(one.end(), queries[i].begin(), queries[i].end());
        run = git_run(repo, Mode::Read, one, mem);
        // No final line feed: git said nothing wrong, and named no path.
        if (run.ok && !run.stdout.ends_with('\n')) {
            r.paths.clear();
            return r;
        }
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

namespace {

// A file's identity: another path to it (a link, a second mount) gives the
// same pair.
struct File_Id {
    u64 dev = 0, ino = 0;
    bool ok = false;
    bool operator==(const File_Id&) const = default;
};

File_Id _file_id(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {u64(st.st_dev), u64(st.st_ino), true};
}

std::string _parent(std::string_view path) {
    const usize slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string(path);
    return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

// Git as started in `where`, finding there what it finds.
Repo _probe_at(const std::string& where) {
    Repo probe;
    probe.root = where;
    probe.git = "git";
    return probe;
}

// A file's text without the line ends git writes after a path in it.
std::string_view _without_line_end(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Whether git, looking for a repository in `folder`, takes the git folder
// `git_dir` from its ".git": a folder (or a link to one) that is it, or a
// file "gitdir: <path>" naming it, as git reads such a file.
bool _dot_git_leads_to(std::string_view folder, const File_Id& git_dir) {
    if (!git_dir.ok) return false;
    const std::string dot = _join(folder, ".git");
    struct stat st {};
    if (::stat(dot.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return File_Id{u64(st.st_dev), u64(st.st_ino), true} == git_dir;
    if (!S_ISREG(st.st_mode) || st.st_size > 65536) return false;
    std::pmr::monotonic_buffer_resource scratch(1024);
    Read_Result file = _read_in(folder, ".git", &scratch);
    constexpr std::string_view kPrefix = "gitdir: ";
    if (!file.ok || !file.text.starts_with(kPrefix)) return false;
    const std::string_view named = _without_line_end(file.text.substr(kPrefix.size()));
    if (named.empty()) return false;
    return _file_id(named.starts_with('/') ? std::string(named) : _join(folder, named)) == git_dir;
}

// The folder git runs in for the repository found from `where`: the top of
// its work tree when git finds this git folder from there, else the folder
// that holds the git folder as its ".git", else `where` itself, from which
// git found them both.
std::string _run_dir(const Repo& repo, const std::string& where) {
    const File_Id git_dir = _file_id(repo.git_dir);
    if (_dot_git_leads_to(repo.root, git_dir)) return repo.root;
    if (repo.git_dir.ends_with("/.git")) {
        std::string holder = _parent(repo.git_dir);
        if (_dot_git_leads_to(holder, git_dir)) return holder;
    }
    return where;
}

Open_Result _open_at(const std::string& where, bool git_folder_too, std::pmr::memory_resource* mem);


// A git folder named itself (a ".git" folder, a linked work tree's folder
// inside the main one) opens the work tree it belongs to: false when
// `where` is no git folder with a work tree of its own, so that git's own
// error stands (a bare repository included).
bool _open_git_folder(const std::string& where, std::pmr::memory_resource* mem, Open_Result& out) {
    static constexpr std::string_view kInside[] = {"--is-inside-git-dir"};
    static constexpr std::string_view kBare[] = {"--is-bare-repository"};
    static constexpr std::string_view kGitDir[] = {"--absolute-git-dir"};
    static constexpr std::span<const std::string_view> kQueries[] = {kInside, kBare, kGitDir};
    Rev_Parse_Paths found = rev_parse_paths(_probe_at(where), kQueries, mem);
    if (!found.ok || found.paths[0] != "true" || found.paths[1] != "false") return false;
    const std::string git_dir(found.paths[2]);
    // A ".git" folder belongs to the folder that holds it; a linked work
    // tree's folder names the ".git" file of its work tree in "gitdir".
    std::string tree;
    if (git_dir.ends_with("/.git")) {
        tree = _parent(git_dir);
    } else if (Read_Result named = _read_in(git_dir, "gitdir", mem); named.ok) {
        const std::string_view file = _without_line_end(named.text);
        if (file.starts_with('/')) tree = _parent(file);
    }
    if (tree.empty()) {
        out.error = arena_copy(mem, format("%s is a git folder with no work tree to open", where));
        return true;
    }
    Open_Result opened = _open_at(tree, false, mem);
    if (!opened.ok) {
        out.error = arena_copy(mem, format("%s is the git folder of %s, which cannot be opened: %s", where, tree,
                                           opened.error));
        return true;
    }
    if (_file_id(opened.repo.git_dir) != _file_id(git_dir)) {
        out.error = arena_copy(mem, format("%s is the git folder of %s, which holds another repository", where, tree));
        return true;
    }
    out = std::move(opened);
    return true;
}

Open_Result _open_at(const std::string& where, bool git_folder_too, std::pmr::memory_resource* mem) {
    Open_Result r;
    static constexpr std::string_view kTop[] = {"--show-toplevel"};
    static constexpr std::string_view kGitDir[] = {"--absolute-git-dir"};
    static constexpr std::string_view kCommon[] = {"--git-common-dir"};
    static constexpr std::span<const std::string_view> kQueries[] = {kTop, kGitDir, kCommon};
    Rev_Parse_Paths found = rev_parse_paths(_probe_at(where), kQueries, mem);
    if (!found.ok) {
        if (found.started && git_folder_too && _open_git_folder(where, mem, r)) return r;
        r.error = !found.started ? kGitNotFound : found.error.empty() ? "not a git work tree" : found.error;
        return r;
    }
    Repo& repo = r.repo;
    repo.root = std::string(found.paths[0]);
    repo.git_dir = std::string(found.paths[1]);
    std::string_view common = found.paths[2];
    if (common.starts_with('/')) {
        repo.common_dir = std::string(common);
    } else if (common.empty()) {
        repo.common_dir = _join(repo.root, common);
    } else {
        // Relative to the folder git ran in, which is not the top of the
        // work tree when a subfolder was opened.
        std::string joined = _join(where, common);
        char resolved[PATH_MAX];
        repo.common_dir = realpath(joined.c_str(), resolved) ? std::string(resolved) : joined;
    }
    repo.git = "git";
    repo.run_dir = _run_dir(repo, where);
    r.ok = true;
    return r;
}

}  // namespace

Open_Result open(std::string_view folder, std::pmr::memory_resource* mem) {
    if (folder.empty()) {
        // "-C" with an empty folder would quietly open the current folder.
        Open_Result r;
        r.error = "not a git work tree";
        return r;
    }
    // Made absolute first: git answers relative to the folder it ran in, and
    // only an absolute folder lets us resolve those answers where git meant.
    return _open_at(_absolute(folder), true, mem);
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

std::string_view pathspec_list(std::span<const std::string_view> paths, std::pmr::memory_resource* mem) {
    usize size = 0;
    for (std::string_view p : paths) size += kLiteralMagic.size() + p.size() + 1;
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
    return lstat(_join(folder, name).c_str(), &st) == 0;
}

Read_Result _read_in(std::string_view folder, std::string_view name, std::pmr::memory_resource* mem) {
    Read_Result r;
    int fd = ::open(_join(folder, name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return r;
    std::string data;
    char buf[16384];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return r;
        }
        if (n == 0) break;
        data.append(buf, static_cast<usize>(n));
    }
    ::close(fd);
    r.text = arena_copy(mem, data);
    r.ok = true;
    return r;
}

Repo_State load_repo_state(const Repo& repo) {
    std::string_view g = repo.git_dir;
    if (_exists_in(g, "rebase-merge"))
        return _exists_in(g, "rebase-merge/interactive") ? Repo_State::Rebasing_Interactive : Repo_State::Rebasing;
    if (_exists_in(g, "rebase-apply"))
        return _exists_in(g, "rebase-apply/applying") ? Repo_State::Applying : Repo_State::Rebasing;
    if (_exists_in(g, "MERGE_HEAD")) return Repo_State::Merging;
    if (_exists_in(g, "CHERRY_PICK_HEAD")) return Repo_State::Cherry_Picking;
    if (_exists_in(g, "REVERT_HEAD")) return Repo_State::Reverting;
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

// git's daemons live on beside the repository and hold nothing of it.
constexpr std::string_view kGitDaemons[] = {"fsmonitor--daemon", "credential-cache--daemon", "daemon"};

bool _working_git(const Process_Member& m) {
    if (!git_is_program(m)) return false;
    const std::string_view command = git_command_of(m);
    return std::find(std::begin(kGitDaemons), std::end(kGitDaemons), command) == std::end(kGitDaemons);
}

}  // namespace

bool git_works_in(const Repo& repo) {
    const std::string_view folders[] = {repo.root, repo.git_dir};
    return process_works_in(folders, _working_git);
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
    if (msg.ok) p.conflicts = parse_merge_msg_conflicts(msg.text, mem);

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

// The last step of a sequencer's plan: its todo loses the steps done from
// the front, so the last one stays while the sequence runs.
std::string_view _last_step(std::string_view todo) {
    std::string_view line, last;
    while (scan::next_line(&todo, &line)) {
        line = trim(line);
        if (!line.empty() && !line.starts_with('#')) last = line;
    }
    return last;
}

// git am's patch files are numbered with at least four digits.
std::string _patch_name(i64 n) {
    std::string digits = std::to_string(n);
    return digits.size() >= 4 ? digits : std::string(4 - digits.size(), '0') + digits;
}

}  // namespace

Op_Id load_op_id(const Repo& repo, Repo_State state) {
    std::string_view g = repo.git_dir;
    std::string_view file;
    std::pmr::monotonic_buffer_resource scratch(4096);
    State_Print plan{.folder = g, .mem = &scratch}, step{.folder = g, .mem = &scratch};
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
                Read_Result todo = _read_in(g, "sequencer/todo", &scratch);
                if (todo.ok) plan.text(_last_step(todo.text));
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
                plan.file("last");
                step.file("next");
            }
            step.folder = g;
            step.file("REBASE_HEAD");
            break;
        }
        case Repo_State::Applying: {
            std::string dir = _join(g, "rebase-apply");
            plan.folder = step.folder = dir;
            const i64 last = _number_in(dir, "last", &scratch);
            const i64 next = _number_in(dir, "next", &scratch);
            plan.file("last");
            for (i64 n = 1; n <= last; ++n) plan.file(_patch_name(n));
            step.file("next");
            if (next > 0) step.file(_patch_name(next));
            return Op_Id{.plan = plan.done(), .step = step.done()};
        }
        case Repo_State::Clean:
        case Repo_State::Bisecting: return {};
    }
    Op_Id out{.plan = plan.done(), .step = step.done()};
    Read_Result read = _read_in(g, file, &scratch);
    if (!read.ok) return out;
    Parsed_Oid id = parse_oid(trim(_next_clean_line(&read.text)));
    if (id.ok) {
        out.ok = true;
        out.id = id.id;
    }
    return out;
}

Path_List_Result list_ignored_dirs(const Repo& repo, std::pmr::memory_resource* mem) {
    Path_List_Result r{.paths = std::pmr::vector<std::string_view>(mem)};
    static constexpr std::string_view kArgs[] = {"ls-files", "-z", "--others", "--ignored", "--exclude-standard",
                                                 "--directory"};
    std::string_view rest;
    if (!_query(repo, kArgs, mem, &rest, &r.error)) return r;
    r.paths.reserve(16);
    std::string_view entry;
    while (next_z_record(&rest, &entry)) {
        if (entry.size() < 2 || !entry.ends_with('/')) continue;
        entry.remove_suffix(1);
        r.paths.push_back(arena_copy(mem, _join(repo.root, entry)));
    }
    r.ok = true;
    return r;
}

Untrack_Result untrack(const Repo& repo, std::span<const std::string_view> paths, std::pmr::memory_resource* mem) {
    Untrack_Result r{.result = Op_Result{.ok = true},
                     .untracked = std::pmr::vector<std::string_view>(mem),
                     .kept = std::pmr::vector<std::string_view>(mem)};
    if (paths.empty()) return r;
    // Per path, as git's own check goes: the staged side against the last
    // commit (everything staged counts before the first one), the file
    // against the index. An intent to add stages nothing; a staged deletion
    // leaves nothing to lose.
    static constexpr std::string_view kStatus[] = {"status",          "--porcelain=v2",         "-z",
                                                   "--no-renames",    "--untracked-files=no",   "--ignored=no",
                                                   "--ignore-submodules=none"};
    Process_Result status = git_run(repo, Mode::Read, kStatus, mem);
    if (!status.ok) {
        r.result = Op_Result{.ok = false, .error = error_text(status, mem)};
        return r;
    }
    Status_Parse parsed = parse_status(status.stdout, mem);
    std::pmr::vector<std::string_view> at_risk(mem);
    for (const Status_Entry& e : parsed.entries)
        if (e.kind == Status_Kind::Ordinary && e.x != '.' && e.x != 'D' && e.y != '.') at_risk.push_back(e.path);
    std::sort(at_risk.begin(), at_risk.end());

    std::pmr::vector<std::string_view> go(mem);
    go.reserve(paths.size());
    for (std::string_view path : paths) {
        std::string_view p = path;
        while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
        const usize before = r.kept.size();
        auto exact = std::lower_bound(at_risk.begin(), at_risk.end(), p);
        if (exact != at_risk.end() && *exact == p) r.kept.push_back(*exact);
        const std::string folder = std::string(p) + '/';
        for (auto it = std::lower_bound(at_risk.begin(), at_risk.end(), std::string_view(folder));
             it != at_risk.end() && it->starts_with(folder); ++it)
            r.kept.push_back(*it);
        if (r.kept.size() == before) go.push_back(path);
    }
    if (go.empty()) return r;
    static constexpr std::string_view kArgs[] = {"rm", "--cached", "-r", "-q", "--ignore-unmatch",
                                                 kPathspecsFromStdin[0], kPathspecsFromStdin[1]};
    r.result = _op(repo, kArgs, pathspec_list(go, mem), mem);
    if (r.result.ok) r.untracked = std::move(go);
    return r;
}

Op_Result stage_path(const Repo& repo, std::string_view path, std::pmr::memory_resource* mem) {
    const std::string_view args[] = {"add", "--", literal_pathspec(path, mem)};
    return _op(repo, args, std::nullopt, mem);
}

bool is_ancestor(const Repo& repo, std::string_view revision, std::pmr::memory_resource* mem) {
    const std::string_view args[] = {"merge-base", "--is-ancestor", "--end-of-options", revision, "HEAD"};
    return git_run(repo, Mode::Read, args, mem).ok;
}

bool valid_ref_name(std::string_view name) {
    if (name.empty() || name == "HEAD") return false;
    if (name.starts_with('-') || name.starts_with('/') || name.ends_with('.') || name.ends_with('/')) return false;
    if (name.find("..") != std::string_view::npos || name.find("//") != std::string_view::npos ||
        name.find("@{") != std::string_view::npos)
        return false;
    for (char ch : name) {
        u8 c = static_cast<u8>(ch);
        if (c < 33 || c == 127) return false;
        if (std::string_view("*:?[\\^~").find(ch) != std::string_view::npos) return false;
    }
    std::string_view rest = name;
    while (!rest.empty()) {
        std::string_view part = scan::cut(&rest, '/');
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
    a.reserve(8);
    switch (kind) {
        case Remote_Kind::Fetch:
            a.insert(a.end(), {"fetch", "--progress", "--prune"});
            if (!remote.empty()) a.insert(a.end(), {"--end-of-options", remote});
            else a.push_back("--all");
            break;
        case Remote_Kind::Pull:
            a.insert(a.end(), {"pull", "--progress", "--no-edit"});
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

Diff_Load load_worktree_diff(const Repo& repo, std::string_view path, bool cached, std::pmr::memory_resource* mem,
                             const Diff_Load_Options& options) {
    Arg_List args(mem);
    args.insert(args.end(), {"diff", "--no-color", "--no-ext-diff", "--no-textconv", "-M", _unified_arg(3, mem)});
    if (cached) args.push_back("--cached");
    args.insert(args.end(), std::begin(kDiffPrefixes), std::end(kDiffPrefixes));
    _diff_paths(args, path, options, mem);
    return _diff_from(repo, args, mem, options);
}

Diff_Load load_untracked_diff(const Repo& repo, std::string_view path, std::pmr::memory_resource* mem,
                              const Diff_Load_Options& options) {
    Arg_List args(mem);
    args.insert(args.end(), {"diff", "--no-color", "--no-ext-diff", "--no-textconv", "--no-index"});
    args.insert(args.end(), std::begin(kDiffPrefixes), std::end(kDiffPrefixes));
    args.insert(args.end(), {"--", "/dev/null", path});
    Process_Result run = git_run(repo, Mode::Read, args, mem, {.max_output = options.max_output});
    Diff_Load r{.files = std::pmr::vector<Diff_File>(mem)};
    if (run.killed && options.max_output > 0 && i64(run.stdout.size()) >= options.max_output) {
        r.too_large = true;
        r.text = run.stdout;
        return r;
    }
    // git exits with 1 when the two sides differ, which they always do here;
    // it also exits with 1, saying so only on standard error, when the file
    // cannot be read (it went away since the status), which is a failure.
    bool differs = run.exit_code == 1 && trim(run.stderr).empty();
    if (run.started && (!run.stdout.empty() || run.exit_code == 0 || differs)) {
        r.text = run.stdout;
        if (options.parse) r.files = parse_diff(run.stdout, mem);
        r.ok = true;
    } else {
        r.error = error_text(run, mem);
    }
    return r;
}

Diff_Load load_commit_file_diff(const Repo& repo, const Object_Id& commit, std::string_view path,
                                i64 context_lines, std::pmr::memory_resource* mem,
                                const Diff_Load_Options& options) {
    Oid_Hex hex = oid_hex(commit);
    Arg_List args(mem);
    args.insert(args.end(), {"show", "--format=", "--no-color", "--no-ext-diff", "--no-textconv", "-M",
                             "--first-parent", "-m", _unified_arg(context_lines, mem)});
    args.insert(args.end(), std::begin(kDiffPrefixes), std::end(kDiffPrefixes));
    args.push_back(hex.text());
    _diff_paths(args, path, options, mem);
    return _diff_from(repo, args, mem, options);
}

namespace {

// Stages as "ls-files" lists them with `which` ("-u" or "--resolve-undo").
Unmerged_Load _load_stages(const Repo& repo, std::string_view which, std::pmr::memory_resource* mem) {
    Unmerged_Load r{.entries = std::pmr::vector<Unmerged_Entry>(mem)};
    const std::string_view args[] = {"ls-files", which, "-z"};
    std::string_view out;
    if (!_query(repo, args, mem, &out, &r.error)) return r;
    r.entries = parse_ls_files_u(out, mem);
    r.ok = true;
    return r;
}

}  // namespace

Unmerged_Load load_unmerged(const Repo& repo, std::pmr::memory_resource* mem) {
    return _load_stages(repo, "-u", mem);
}

Unmerged_Load load_resolve_undo(const Repo& repo, std::pmr::memory_resource* mem) {
    return _load_stages(repo, "--resolve-undo", mem);
}

std::pmr::vector<Remote_Entry> load_remotes(const Repo& repo, std::pmr::memory_resource* mem) {
    // Git answers "not found" when the repository has no remote at all.
    Process_Result run = git_run(repo, Mode::Read, kRemoteArgs, mem);
    if (!run.ok) return std::pmr::vector<Remote_Entry>(mem);
    return parse_remotes(run.stdout, mem);
}

Commit_Files_Load load_commit_files(const Repo& repo, const Object_Id& commit, const Object_Id* first_parent,
                                    std::pmr::memory_resource* mem) {
    Commit_Files_Load r{.files = std::pmr::vector<Commit_File>(mem)};
    Oid_Hex hex = oid_hex(commit);
    std::string_view out;
    if (first_parent) {
        // "diff-tree" leaves "--first-parent" to a revision walk it does not
        // do, so with "-m" a merge (or a stash) would list its changes against
        // every parent; naming the first parent as the other tree gives
        // exactly the first-parent changes.
        Oid_Hex parent = oid_hex(*first_parent);
        const std::string_view args[] = {"diff-tree", "-r",        "-z",       "--no-commit-id", "--name-status",
                                         "-M",        parent.text(), hex.text()};
        if (!_query(repo, args, mem, &out, &r.error)) return r;
    } else {
        const std::string_view args[] = {"diff-tree", "-r", "-z", "--no-commit-id", "--name-status", "-M",
                                         "--root", hex.text()};
        if (!_query(repo, args, mem, &out, &r.error)) return r;
    }
    r.files = parse_name_status(out, mem);
    r.ok = true;
    return r;
}

Commit_Detail_Parse load_commit_detail(const Repo& repo, const Object_Id& commit, std::pmr::memory_resource* mem) {
    Oid_Hex hex = oid_hex(commit);
    const std::string_view args[] = {"show", "-s", "-z", kUtf8Log, kCommitDetailFormat, hex.text()};
    std::string_view out;
    std::string_view error;
    if (!_query(repo, args, mem, &out, &error))
        return Commit_Detail_Parse{.detail = Commit_Detail{.parents = std::pmr::vector<Object_Id>(mem)},
                                   .error = error};
    return parse_commit_detail(out, mem);
}

Staged_Diff load_staged_diff(const Repo& repo, std::string_view base, i64 max_output, std::pmr::memory_resource* mem) {
    Arg_List args(mem);
    args.insert(args.end(), {"diff", "--cached", "--no-color", "--no-ext-diff", _unified_arg(2, mem), "-M",
                             "--no-textconv"});
    args.insert(args.end(), std::begin(kDiffPrefixes), std::end(kDiffPrefixes));
    if (!base.empty()) args.push_back(base);
    // Ends the revisions, so a work-tree file named like the base cannot
    // make the command ambiguous.
    args.push_back("--");
    Git_Run_Options opt;
    opt.max_output = max_output;
    Process_Result run = git_run(repo, Mode::Read, args, mem, opt);
    Staged_Diff r;
    r.text = run.stdout;
    r.cut = run.killed;
    r.ok = run.ok || run.killed;
    if (!r.ok) r.error = error_text(run, mem);
    return r;
}

}  // namespace brenvik
