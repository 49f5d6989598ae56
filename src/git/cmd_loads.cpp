// Loads of lists and diffs: ignored folders, a file's diff in the work
// tree, the index or a commit, unmerged stages, remotes, a commit's files
// and detail, and the staged diff. Queries only; each result lives in the
// allocator passed in.
#include "git/cmd.h"

#include <string>

#include "core/arena.h"
#include "core/format.h"
#include "core/utf8.h"
#include "git/cmd_internal.h"
#include "git/scan.h"

namespace brenvik {
namespace {

// A user's diff.noprefix or diff.mnemonicPrefix would otherwise change the
// "a/" and "b/" that the parser strips, so the parsed paths (and patches
// built from them) would name the wrong files.
constexpr std::string_view kDiffPrefixes[] = {"--src-prefix=a/", "--dst-prefix=b/"};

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

}  // namespace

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
