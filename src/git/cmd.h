// Running git: the fixed command prefix, the two environments (queries and
// changes), synchronous runs whose failures become one line of error text,
// opening a folder as a repository, and the small commands that the model,
// the write operations and the views call. Everything here blocks: call it
// from job work procedures on worker threads, never from the UI thread.
// Results live in the allocator passed in (normally the job's arena).
#pragma once

#include <memory_resource>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "editor/platform/process/process.h"
#include "git/diff.h"
#include "git/parse_misc.h"
#include "git/types.h"

namespace brenvik {

using Arg_List = std::pmr::vector<std::string_view>;

// The program, "-C" and the repository's folder (`repo_dir`), "--no-pager"
// and five "-c" settings (14 entries), then `args`. Git run from that folder
// finds the repository's git folder and work tree exactly as from a shell
// there, so hooks see git as they would from a shell. Entries point at the repository's and
// the caller's texts; only the list is new.
Arg_List build_argv(const Repo& repo, std::span<const std::string_view> args, std::pmr::memory_resource* mem);

// The environment overrides of a mode. Both remove GIT_DIR, GIT_WORK_TREE,
// GIT_INDEX_FILE, GIT_OBJECT_DIRECTORY and GIT_COMMON_DIR (entries without
// "="), so an inherited variable never points a run at another repository,
// and the four variables that change how git reads every pathspec, so the
// ":(literal)" our paths carry means what it says. Neither makes pathspecs
// literal itself: git passes its environment on to the user's hooks, which
// must see git as from a shell. Every git child uses one of the two.
std::span<const std::string_view> git_env(Mode mode);

struct Git_Run_Options {
    std::optional<std::string_view> stdin;  // nullopt: no standard input
    i64 max_output = 0;                      // byte limit of standard output; 0: none
    // Further environment entries after the mode's; one with the same name
    // replaces the mode's entry.
    std::span<const std::string_view> env;
    // Lets another thread end the run (`process_stop`); null: none.
    Process_Stop* stop = nullptr;
    // Standard output handed over as it comes rather than kept
    // (Process_Options::on_stdout); null: kept in the result.
    void (*on_stdout)(void* user, std::string_view chunk) = nullptr;
    void* on_stdout_user = nullptr;
};

// The GIT_REFLOG_ACTION that every Write run of the calling thread carries
// from now on (empty: none, git words its own entries). A write names its
// runs so that afterwards the entries only it could have written are told
// from a terminal's; git hands it on to what it runs itself (a pull's merge,
// a rebase's picks).
void git_set_write_action(std::string_view action);

// One synchronous git run with the prefix and the mode's environment.
Process_Result git_run(const Repo& repo, Mode mode, std::span<const std::string_view> args,
                       std::pmr::memory_resource* mem, const Git_Run_Options& options = {});

// One line for a failed run: the runner's own error when git did not start;
// else the first non-empty line of standard error (standard output when
// standard error is blank) that is not a "hint:"; else "git failed".
// Credentials in addresses are masked; a masked line is copied into `mem`.
std::string_view error_text(const Process_Result& result, std::pmr::memory_resource* mem);

// Has log, show and their kin give commit texts in UTF-8 whatever the
// repository's i18n.logOutputEncoding says: another encoding (UTF-16) would
// put NULs into records that NULs frame, and messages no search could match.
inline constexpr std::string_view kUtf8Log = "--encoding=UTF-8";

// The error of `open` when git itself could not be started.
inline constexpr std::string_view kGitNotFound = "git was not found on PATH";
// A bare repository holds no work tree for a tab to show.
inline constexpr std::string_view kBareRepository =
    "It has no work tree to show: open a clone of it, or a work tree added to it.";

struct Open_Result {
    Repo repo;
    bool ok = false;
    std::string_view error;
};
// Opens a folder inside a work tree, or a git folder that has one (a ".git"
// folder, a linked work tree's folder in the main git folder); a relative
// folder is taken from the current working folder. Errors: "git was not
// found on PATH", git's own error line (not a repository, a bare
// repository), "not a git work tree", or why a git folder's work tree
// cannot be opened.
Open_Result open(std::string_view folder, std::pmr::memory_resource* mem);

struct Rev_Parse_Paths {
    bool ok = false;
    bool started = true;  // false: git could not be started
    std::string_view error;  // empty when git ran well but named no path
    std::pmr::vector<std::string_view> paths;  // one per query, in order
};
// Asks "rev-parse" for paths, each query (such as {"--show-toplevel"} or
// {"--git-path", "x"}) printing one. A path may hold line feeds itself, so
// one run serves all only when its answer holds exactly one line feed per
// query; otherwise each query runs alone and its path is git's whole
// answer with only the final line feed removed.
Rev_Parse_Paths rev_parse_paths(const Repo& repo, std::span<const std::span<const std::string_view>> queries,
                                std::pmr::memory_resource* mem);

// One change through git with the `Write` environment; `output` is standard
// output followed by standard error.
Op_Result _op(const Repo& repo, std::span<const std::string_view> args, std::optional<std::string_view> stdin,
              std::pmr::memory_resource* mem);
// The same with the run's options (standard input, further environment).
Op_Result _op(const Repo& repo, std::span<const std::string_view> args, const Git_Run_Options& options,
              std::pmr::memory_resource* mem);

// The magic that makes git read a pathspec as exactly one name: with it, a
// path taken from git's output ("*", "[ab].c", ":(glob)x" included) names
// that file and no other.
inline constexpr std::string_view kLiteralMagic = ":(literal)";
// The options after which a command reads its pathspecs, one per NUL-ended
// entry, from standard input: no command line is ever too long for them.
inline constexpr std::string_view kPathspecsFromStdin[] = {"--pathspec-from-file=-", "--pathspec-file-nul"};
// ":(literal)" and the path, in `mem`.
std::string_view literal_pathspec(std::string_view path, std::pmr::memory_resource* mem);
// The paths as the standard input that follows kPathspecsFromStdin: each
// one literal, each ended by a NUL; in `mem`.
std::string_view pathspec_list(std::span<const std::string_view> paths, std::pmr::memory_resource* mem);
// The arguments, "--", then each path as a literal pathspec.
Arg_List _with_paths(std::span<const std::string_view> args, std::span<const std::string_view> paths,
                     std::pmr::memory_resource* mem);
// Whether folder/name exists (any kind of entry; links are not followed).
bool _exists_in(std::string_view folder, std::string_view name);

struct Read_Result {
    std::string_view text;
    bool ok = false;
};
// The most of a file of git's folder that is read: the largest such files
// are the plans of long rebases (about 60 bytes a step, so a million
// steps), and each is read whole into a worker's memory.
inline constexpr usize kGitStateFileMax = usize(64) << 20;
// The whole file folder/name, read into `mem`; a file that is not a regular
// file, or is larger than kGitStateFileMax, is not read (never waited on).
Read_Result _read_in(std::string_view folder, std::string_view name, std::pmr::memory_resource* mem);

// The operation in progress, from marker files in the git folder; a
// sequence of cherry-picks or reverts while its plan has steps, as git
// reads it, also between its steps.
Repo_State load_repo_state(const Repo& repo);
// Changes git set aside for an operation that is no longer in progress
// (see Orphan_Autostash). Never fails: what cannot be read is not found.
Orphan_Autostash load_orphan_autostash(const Repo& repo);
// What `keep_set_aside` did: `where` names what it found there (empty when
// nothing); `kept` says they are in the stash list now; otherwise `error`
// says why not, and nothing may stash over them.
struct Set_Aside_Keep {
    std::string_view where;
    bool kept = false;
    std::string_view error;
};
// Changes git set aside in MERGE_AUTOSTASH and did not put back: the next
// merge that stashes writes its own stash over them, leaving them reachable
// from nothing. They go into the stash list under `message`, and the ref
// goes while it still names them; not while a git that may put them back
// works in the repository (git_may_put_back_in, which `error` names), nor
// when the ref names no stash.
Set_Aside_Keep keep_set_aside(const Repo& repo, std::string_view message, std::pmr::memory_resource* mem);
// Whether a git that this program did not start works in the repository
// now and may yet put back changes git set aside (a terminal's merge
// running its post-merge hook, its rebase in the pre-rebase hook): they are
// still its own. Judged by each process's own command line: a git that
// only reads (a `git log` left open in a pager) or a daemon does not count.
// Reads the whole process table: ask only when it matters.
bool git_may_put_back_in(const Repo& repo);
// The same for one process.
bool git_may_put_back(const Process_Member& member);

// Step numbers, the head being applied and its subject, and the conflict
// list of "MERGE_MSG" for an operation in progress. Never fails.
Step_Progress load_step_progress(const Repo& repo, Repo_State state, std::pmr::memory_resource* mem);

// The commit that tells the operation in progress from another of its
// kind, stable while it goes from step to step: the commit being merged;
// for a sequence of cherry-picks or reverts the commit it started from,
// else the one being picked or reverted; for a rebase the branch's commit
// before it. A git am and a bisect have none. With it, the prints of its
// plan and of the step it stands at.
Op_Id load_op_id(const Repo& repo, Repo_State state);

struct Path_List_Result {
    bool ok = false;
    std::string_view error;
    std::pmr::vector<std::string_view> paths;
};
// Absolute paths of the ignored folders of the work tree, in git's order.
Path_List_Result list_ignored_dirs(const Repo& repo, std::pmr::memory_resource* mem);

// Stops tracking the paths (the files stay on disk), except where that would
// lose what is staged: a path whose staged version differs from both its
// file (or has no file left) and the last commit stays tracked, and a folder
// holding one stays whole. The rest go to git on its standard input, without
// force, so git refuses too should the index have changed since. No paths:
// nothing runs.
struct Untrack_Result {
    Op_Result result;
    std::pmr::vector<std::string_view> untracked;  // the paths taken out, as given
    std::pmr::vector<std::string_view> kept;       // the entries that stayed for what is staged
    std::pmr::vector<std::string_view> held;       // the paths given that stayed, as given (a folder whole)
};
Untrack_Result untrack(const Repo& repo, std::span<const std::string_view> paths, std::pmr::memory_resource* mem);
Op_Result stage_path(const Repo& repo, std::string_view path, std::pmr::memory_resource* mem);
// Whether `revision` is an ancestor of HEAD; any failure counts as false.
bool is_ancestor(const Repo& repo, std::string_view revision, std::pmr::memory_resource* mem);
// Whether a name may be used for a new branch or tag (git's rules).
bool valid_ref_name(std::string_view name);
std::string_view _stash_ref(i64 index, std::pmr::memory_resource* mem);
std::string_view _unified_arg(i64 context_lines, std::pmr::memory_resource* mem);
// Whether a pull of the branch rebases with merges kept (branch.<b>.rebase,
// else pull.rebase, is "merges").
bool pull_rebase_merges(const Repo& repo, std::string_view branch, std::pmr::memory_resource* mem);
// The arguments of fetch, pull or push after the prefix.
Arg_List remote_args(Remote_Kind kind, std::string_view remote, std::string_view ref, bool set_upstream,
                     const Pull_Options& pull, std::pmr::memory_resource* mem);

struct Diff_Load {
    bool ok = false;
    std::string_view error;
    std::pmr::vector<Diff_File> files;
    std::string_view text;   // git's output as read (cut when too large)
    bool too_large = false;  // the output passed `max_output`: nothing parsed, not ok
};
struct Diff_Load_Options {
    // The path the file had before a rename: with both paths git can pair
    // them and show the rename instead of a whole deletion and addition.
    std::string_view old_path;
    i64 max_output = 0;  // byte limit of git's output; 0: none
    bool parse = true;   // false: only `text` is filled
};
// The unstaged (or, cached, the staged) diff of one path.
Diff_Load load_worktree_diff(const Repo& repo, std::string_view path, bool cached, std::pmr::memory_resource* mem,
                             const Diff_Load_Options& options = {});
// An untracked file as an added file ("diff --no-index" against /dev/null).
Diff_Load load_untracked_diff(const Repo& repo, std::string_view path, std::pmr::memory_resource* mem,
                              const Diff_Load_Options& options = {});
// The diff of one path in a commit (against its first parent).
Diff_Load load_commit_file_diff(const Repo& repo, const Object_Id& commit, std::string_view path,
                                i64 context_lines, std::pmr::memory_resource* mem,
                                const Diff_Load_Options& options = {});

struct Unmerged_Load {
    bool ok = false;
    std::string_view error;
    std::pmr::vector<Unmerged_Entry> entries;
};
Unmerged_Load load_unmerged(const Repo& repo, std::pmr::memory_resource* mem);
// The stages git keeps of the paths resolved since the index last came from
// a tree ("ls-files --resolve-undo -z", in the form of load_unmerged). A
// merge, a pick or a rebase step reads its trees into the index when it
// starts, so while one is in progress these are the files it left in
// conflict that are resolved now; after it they may linger.
Unmerged_Load load_resolve_undo(const Repo& repo, std::pmr::memory_resource* mem);

// The remotes and the URLs their settings give, as they are written (a URL
// may hold a line feed; one remote may push to several). A failed listing
// gives none.
std::pmr::vector<Remote_Entry> load_remotes(const Repo& repo, std::pmr::memory_resource* mem);

struct Commit_Files_Load {
    bool ok = false;
    std::string_view error;
    std::pmr::vector<Commit_File> files;
};
// The files a commit changed against its first parent (null for a root
// commit: every file it holds).
Commit_Files_Load load_commit_files(const Repo& repo, const Object_Id& commit, const Object_Id* first_parent,
                                    std::pmr::memory_resource* mem);
// "show -s -z" of one commit, parsed; a failed run gives git's error text.
Commit_Detail_Parse load_commit_detail(const Repo& repo, const Object_Id& commit, std::pmr::memory_resource* mem);

struct Staged_Diff {
    bool ok = false;
    bool cut = false;  // git was stopped at the byte limit; `text` is what came
    std::string_view error;
    std::string_view text;
};
// The staged diff with two lines of context against `base` (empty: HEAD),
// stopped after about `max_output` bytes.
Staged_Diff load_staged_diff(const Repo& repo, std::string_view base, i64 max_output, std::pmr::memory_resource* mem);

}  // namespace brenvik
