// The external merge-tool session of a tab: the tool's label, which files may
// go to it, and the session itself, a write of the repository run on the
// write worker. Just before the tool starts it takes the operation in
// progress, HEAD, the conflict and the file from git and the work tree.
// git's mergetool then works in a place of the session's own: an index
// holding only the path's stages, beside a work tree holding only the file
// (and the attributes that apply to it). Whatever git's mergetool restores
// or moves there, the user's work tree is never touched by it; the tool
// itself runs as from a shell, in the work tree's top and seeing the
// repository, with only the file it saves being the session's copy. The
// tool's result comes back through the program's own write, and only over
// the file as the tool got it; otherwise it is kept in a new file beside
// it, never dropped. It is staged in the real index only when the
// operation and the conflict are still those the tool was opened on and
// the file holds no conflict markers. git keeps its copies of the three
// versions in the session's folder too, which goes when the session ends,
// also when it was stopped.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>

#include "app/app.h"
#include "app/ai/types.h"
#include "app/mergetool/mergetool.h"
#include "app/resolve/merge_view.h"
#include "app/repo/jobs.h"
#include "app/repo/refresh.h"
#include "app/repo/seen.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "app/toast.h"
#include "app/views/history_view.h"
#include "core/format.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"
#include "editor/platform/process/process.h"
#include "git/cmd.h"
#include "git/parse_misc.h"
#include "git/scan.h"
#include "git/tools.h"
#include "git/tree_files.h"
#include "ui/widgets.h"

namespace brenvik {
namespace {

constexpr f64 kToastSeconds = 4;
constexpr usize kLogOutputMax = 700;
// git's words in a toast are cut to this many bytes.
constexpr usize kWordsMax = 400;
constexpr std::string_view kNoFilesNeedMerging = "No files need merging";
constexpr std::string_view kHeadsPrefix = "refs/heads/";

// Folders where Linux installs programs, searched after the cleaned PATH: a
// session started from a desktop menu often has a shorter PATH than a shell.
constexpr std::string_view kToolFolders[] = {"/usr/local/bin", "/usr/bin", "/bin", "/snap/bin"};

// git's mergetool makes its temporary folder under TMPDIR.
constexpr std::string_view kGitTempPrefix = "git-mergetool-";
// The private index in the session's folder, and git's lock beside it.
constexpr std::string_view kPrivateIndex = "index";
constexpr std::string_view kPrivateIndexLock = "index.lock";
// The private work tree in the session's folder.
constexpr std::string_view kPrivateTree = "tree";
// The folder in the session's folder that puts the session's merge-tool
// library in the way of git's mergetool, which looks for its library on
// the PATH, and the alias through which git's mergetool is started with
// that folder first on its PATH (git itself puts its own folder first).
constexpr std::string_view kHookFolder = "hook";
constexpr std::string_view kGitToolLib = "git-mergetool--lib";
constexpr std::string_view kHookAlias = "brenvik-mergetool";
// The tool's result, when it cannot go into the file, goes to a new file
// beside it: "a.txt.merged", else "a.txt.merged.1" and so on.
constexpr std::string_view kKeptSuffix = ".merged";
constexpr int kKeptNames = 100;
// Every git of the session's own index keeps it whole: a split one would
// put its shared part into the repository's git folder, and writing it
// there deletes the shared parts git thinks expired, the real index's
// among them.
constexpr std::string_view kWholeIndex = "core.splitIndex=false";

// How a session ended, as its work found it.
enum class Ext_End : u8 {
    Stopped,          // Stop, or the tab's close, before or while the tool ran
    Not_In_Conflict,  // the index held no conflict of the path
    Cannot,           // a link, a submodule or a missing side: git would ask on a terminal
    Failed,           // git or the tool did not resolve the file: the output says why
    Error,            // what the session itself could not do: `text`
    Moved,            // the repository moved while the tool ran: `text`
    Markers,          // the tool left conflict markers in the file
    Not_Staged,       // git refused to stage the tool's result: `text` says where it is kept
    Resolved,         // the tool's result is staged
};

// The session's write: what the UI thread asked, the child's reports and
// the outcome. Made with new by merge_tool_open, freed by the done or drop
// procedure.
struct Ext_Run {
    std::vector<std::string> argv;
    usize tree_arg = 0;            // argv's entry after "-C": the session's work tree
    std::vector<std::string> env;  // merge_tool_env, taken when the session was asked for
    std::string path;
    std::string label;
    Ext_Child child;
    Ext_End end = Ext_End::Failed;
    std::string text;
};

// A file's name as a toast names it: on one line, as names are drawn.
std::string _file_name(std::string_view path) { return utf8_shown_line(split_path(path).name); }

// git's mergetool reads the names of the files it merges as lines of
// C-quoted text and hands them on as arguments: a name git quotes (a
// control character, a double quote, a backslash) it never finds, and a
// top-level name starting with "-" reaches git's commands and the tool as
// an option, so the tool would get empty versions.
bool _name_git_takes(std::string_view path) {
    if (path.starts_with('-')) return false;
    for (char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '"' || c == '\\') return false;
    }
    return true;
}

bool _has_entry(std::string_view list, std::string_view entry) {
    std::string_view rest = list;
    while (!rest.empty()) {
        usize colon = rest.find(':');
        if (rest.substr(0, colon) == entry) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

// "PATH=" and the discovery's cleaned PATH, then the usual tool folders that
// it lacks.
std::string _path_with_tool_folders(std::string_view entry) {
    std::string value(entry.substr(5));
    auto add = [&](std::string_view dir) {
        if (!dir.starts_with('/') || _has_entry(value, dir)) return;
        if (!value.empty()) value += ':';
        value += dir;
    };
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') add(format("%s/.local/bin", home));
    for (std::string_view dir : kToolFolders) add(dir);
    return "PATH=" + value;
}

// git's markers are seven characters long unless the file's
// `conflict-marker-size` attribute says otherwise.
constexpr usize kDefaultMarkerSize = 7;

bool _marker_line(std::string_view line, char c, usize size) {
    if (line.size() < size) return false;
    for (usize i = 0; i < size; ++i)
        if (line[i] != c) return false;
    return line.size() == size || line[size] == ' ' || line[size] == '\t' || line[size] == '\r';
}

// An opening marker line followed later by a closing one: a conflict block
// as git writes it.
bool _holds_conflict_block(std::string_view text, usize size) {
    bool open = false;
    std::string_view line;
    while (scan::next_line(&text, &line)) {
        if (_marker_line(line, '<', size)) open = true;
        else if (open && _marker_line(line, '>', size)) return true;
    }
    return false;
}

// The marker size git uses for `path`, from `check-attr -z` output
// ("path NUL attribute NUL value NUL"); as git reads it, a value that is no
// positive number means the default.
usize _marker_size(std::string_view check_attr) {
    if (check_attr.ends_with('\0')) check_attr.remove_suffix(1);
    std::string_view value = check_attr.substr(check_attr.rfind('\0') + 1);
    usize size = 0;
    for (char c : value) {
        if (c < '0' || c > '9' || size > 1000000) return kDefaultMarkerSize;
        size = size * 10 + usize(c - '0');
    }
    return size > 0 ? size : kDefaultMarkerSize;
}

// The session is over for `path`: its resolver closes, asking first, as
// Back does, when it holds edits that no save has written.
void _close_resolver_of(App& app, Tab& tab, std::string_view path) {
    if (tab.merge && tab.merge->path == path) merge_back(app);
}

// A folder of the session's own under the temporary folder; empty when none
// could be made.
std::string _session_temp_make() {
    const char* base = std::getenv("TMPDIR");
    std::string dir = base && base[0] == '/' ? base : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    dir += "/brenvik-mergetool-XXXXXX";
    if (!::mkdtemp(dir.data())) return {};
    return dir;
}

// Removes `name` in the folder `parent` and, when it is a folder, all it
// holds; links are removed, never followed.
void _remove_all_at(int parent, const char* name) {
    int sub = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
        ::unlinkat(parent, name, 0);
        return;
    }
    if (DIR* d = ::fdopendir(sub)) {
        while (dirent* e = ::readdir(d)) {
            std::string_view entry = e->d_name;
            if (entry == "." || entry == "..") continue;
            _remove_all_at(sub, e->d_name);
        }
        ::closedir(d);  // closes `sub`
    } else {
        ::close(sub);
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// What the session leaves in its folder: the private index and work tree
// (with whatever the tool left in it), the merge-tool library it puts in
// git's way, and what git leaves there when it could not clean up (it was
// stopped), its own folders with the copies of the three versions.
// Anything else, and links, stay; so does the folder then.
void _session_temp_remove(const std::string& dir) {
    if (dir.empty()) return;
    int top = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top >= 0) {
        for (std::string_view own : {kPrivateIndex, kPrivateIndexLock}) ::unlinkat(top, std::string(own).c_str(), 0);
        _remove_all_at(top, std::string(kPrivateTree).c_str());
        _remove_all_at(top, std::string(kHookFolder).c_str());
        if (DIR* d = ::fdopendir(::dup(top))) {
            while (dirent* e = ::readdir(d)) {
                std::string_view name = e->d_name;
                if (!name.starts_with(kGitTempPrefix)) continue;
                int sub = ::openat(top, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) continue;
                if (DIR* inner = ::fdopendir(sub)) {
                    while (dirent* f = ::readdir(inner))
                        if (f->d_type != DT_DIR) ::unlinkat(sub, f->d_name, 0);
                    ::closedir(inner);  // closes `sub`
                } else {
                    ::close(sub);
                }
                ::unlinkat(top, e->d_name, AT_REMOVEDIR);
            }
            ::closedir(d);
        }
        ::close(top);
    }
    ::rmdir(dir.c_str());
}

// git starts a tool it does not know without a word (it only names the
// file). So before git runs, the tool's name is judged by git's own rule,
// from its merge-tool library, with the repository's configuration; an
// unknown name is told in git's wording and git is not run. Without the
// library git is run as it is. $1 is the tool's name, $2 git's program file,
// and the rest git's command line.
constexpr std::string_view kJudgeTool =
    "d=$(\"$2\" --exec-path 2>/dev/null)\n"
    "if [ -n \"$d\" ] && [ -r \"$d/git-mergetool--lib\" ]; then\n"
    "  (PATH=\"$d:$PATH\"; TOOL_MODE=merge; . \"$d/git-mergetool--lib\" >/dev/null 2>&1 || exit 0\n"
    "   valid_tool \"$1\" >/dev/null 2>&1) || { printf 'Unknown merge tool %s\\n' \"$1\" >&2; exit 1; }\n"
    "fi\n"
    "shift\n"
    "exec \"$@\"\n";

// git printed that the file was not in conflict (any more).
bool _nothing_to_merge(Ext_Child& c) {
    std::lock_guard<std::mutex> guard(c.lock);
    return c.output.find(kNoFilesNeedMerging) != std::string::npos;
}

// The same rule as merge_tool_can_resolve, on the stages the tool would get.
bool _tool_can_take(std::span<const Unmerged_Entry> entries) {
    bool ours = false, theirs = false;
    for (const Unmerged_Entry& u : entries) {
        if (u.mode == "120000" || u.mode == "160000") return false;
        ours |= u.stage == 2;
        theirs |= u.stage == 3;
    }
    return ours && theirs;
}

// HEAD as it stands: its branch (empty when detached) and commit (zero
// while unborn); false, with git's error, when git cannot say.
bool _take_head(const Repo& repo, Op_Expect& expect, std::pmr::memory_resource* mem, std::string* error) {
    const std::string_view symbolic[] = {"symbolic-ref", "--quiet", "HEAD"};
    Process_Result run = git_run(repo, Mode::Read, symbolic, mem);
    if (run.ok) {
        std::string_view name = trim(run.stdout);
        expect.branch = name.starts_with(kHeadsPrefix) ? name.substr(kHeadsPrefix.size()) : name;
    } else if (!(run.started && run.exit_code == 1)) {
        *error = std::string(error_text(run, mem));
        return false;
    }
    const std::string_view head[] = {"rev-parse", "--verify", "--quiet", "HEAD"};
    run = git_run(repo, Mode::Read, head, mem);
    if (run.ok) {
        Parsed_Oid id = parse_oid(trim(run.stdout));
        if (id.ok) expect.head_id = id.id;
    } else if (!(run.started && run.exit_code == 1 && trim(run.stderr).empty())) {
        *error = std::string(error_text(run, mem));
        return false;
    }
    expect.head = true;
    return true;
}

// The path's stages in the real index, or with `env` ("GIT_INDEX_FILE=...")
// in the session's own.
struct Stages {
    bool ok = false;
    std::string_view error;
    std::pmr::vector<Unmerged_Entry> entries;
};
Stages _stages_in(const Repo& repo, std::string_view path, std::string_view which,
                  std::span<const std::string_view> env, std::pmr::memory_resource* mem) {
    const std::string_view args[] = {"-c", kWholeIndex, "ls-files", which, "-z", "--", literal_pathspec(path, mem)};
    Process_Result run = git_run(repo, Mode::Read, args, mem, Git_Run_Options{.env = env});
    if (!run.ok) return Stages{.error = error_text(run, mem), .entries = std::pmr::vector<Unmerged_Entry>(mem)};
    return Stages{.ok = true, .entries = parse_ls_files_u(run.stdout, mem)};
}

// A file of a work tree as the session saw it: its bytes and whether it
// was executable, or that it was missing. Anything else (a link on the
// way, a folder) is no file the tool can be given.
struct File_Seen {
    Tree_File_Status status = Tree_File_Status::Failed;
    std::string_view text;
    bool exec = false;
};
File_Seen _file_seen(std::string_view base, std::string_view path, std::pmr::memory_resource* mem) {
    Tree_Read read = tree_read(base, path, mem);
    File_Seen seen{.status = read.status, .text = read.text};
    if (read.status == Tree_File_Status::Ok) {
        struct stat st;
        std::string full = std::string(base) + "/" + std::string(path);
        seen.exec = ::lstat(full.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
    }
    return seen;
}
bool _same_file(const File_Seen& a, const File_Seen& b) {
    if (a.status != b.status) return false;
    return a.status != Tree_File_Status::Ok || (a.text == b.text && a.exec == b.exec);
}

// Puts `seen` at `path` below `base`, making the folders on the way.
bool _put_file(std::string_view base, std::string_view path, const File_Seen& seen) {
    if (seen.status == Tree_File_Status::Missing) {
        std::string full = std::string(base) + "/" + std::string(path);
        return ::unlink(full.c_str()) == 0 || errno == ENOENT;
    }
    if (tree_write(base, path, seen.text, true) != Tree_File_Status::Ok) return false;
    if (!seen.exec) return true;
    std::string full = std::string(base) + "/" + std::string(path);
    struct stat st;
    return ::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::chmod(full.c_str(), (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2)) == 0;
}

// The attributes files of the work tree that apply to `path` (those of the
// folders on its way), copied into the session's work tree, so that git
// converts the file there as it would in the work tree.
void _copy_attributes(std::string_view root, std::string_view tree, std::string_view path,
                      std::pmr::memory_resource* mem) {
    constexpr std::string_view kAttributes = ".gitattributes";
    usize end = 0;
    while (true) {
        std::string file = std::string(path.substr(0, end)) + std::string(kAttributes);
        Tree_Read read = tree_read(root, file, mem);
        if (read.status == Tree_File_Status::Ok) (void)tree_write(tree, file, read.text, true);
        usize slash = path.find('/', end);
        if (slash == std::string_view::npos) break;
        end = slash + 1;
    }
}

// `text` as one word of the shell, whatever it holds.
std::string _sh_quoted(std::string_view text) {
    std::string q = "'";
    for (char c : text) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    q += '\'';
    return q;
}

// The merge-tool library that git's mergetool finds first on its PATH in
// the session: git's own, read in whole, with the one step that starts the
// tool run in a subshell that puts back what a shell's mergetool gives it.
// Everything before and after (git's copies, its add, its look at whether
// the tool saved) stays in the session's place. The tool gets no variable
// that points git at the session's index or work tree, and the temporary
// folder and git settings of the program's own environment. A command of
// the user's (a custom one, or mergetool.<tool>.cmd) runs in the work
// tree's top, as git's mergetool runs it, so relative paths in it mean what
// they mean from a shell; its $MERGED names the session's copy by its full
// path. A tool git knows runs in the session's tree, where git's script
// for it finds the file as it expects, and sees the repository through
// GIT_DIR and GIT_WORK_TREE: its script reads the repository's settings.
// run_merge_cmd is git's own but for that subshell; $merge_tool_cmd is
// what git's library runs for a command of the user's, empty otherwise.
std::string _hook_text(std::string_view hook, std::string_view top, std::string_view tree) {
    std::string restore;
    for (const char* name : {"TMPDIR", "GIT_CONFIG_PARAMETERS"}) {
        if (const char* value = std::getenv(name))
            restore += format("\t%s=%s\n\texport %s\n", name, _sh_quoted(value), name);
        else
            restore += format("\tunset %s\n", name);
    }
    return format(
        "# git's merge-tool library, with its tool started as from a shell.\n"
        ". \"$(git --exec-path)/git-mergetool--lib\" || exit\n"
        "PATH=${PATH#%s:}\n"
        "run_merge_cmd () {\n"
        "\tmergetool_trust_exit_code=$(trust_exit_code \"$1\")\n"
        "\tif test \"$mergetool_trust_exit_code\" = \"true\"\n"
        "\tthen\n"
        "\t\t_session_merge_cmd \"$1\"\n"
        "\telse\n"
        "\t\ttouch \"$BACKUP\"\n"
        "\t\t_session_merge_cmd \"$1\"\n"
        "\t\tcheck_unchanged\n"
        "\tfi\n"
        "}\n"
        "_session_merge_cmd () (\n"
        "\tunset GIT_INDEX_FILE GIT_LITERAL_PATHSPECS\n"
        "%s"
        "\tif test -n \"$merge_tool_cmd\"\n"
        "\tthen\n"
        "\t\tcd %s || exit\n"
        "\t\tMERGED=%s/$MERGED\n"
        "\t\tunset GIT_DIR GIT_WORK_TREE\n"
        "\telse\n"
        "\t\tGIT_WORK_TREE=%s\n"
        "\tfi\n"
        "\tmerge_cmd \"$1\"\n"
        ")\n",
        _sh_quoted(hook), restore, _sh_quoted(top), _sh_quoted(tree), _sh_quoted(top));
}

// The alias that starts git's mergetool with the session's library first
// on its PATH; git adds the arguments.
std::string _hook_alias(std::string_view hook) {
    return format("alias.%s=!PATH=%s:\"$PATH\" exec \"$(git --exec-path)/git-mergetool\"", kHookAlias,
                  _sh_quoted(hook));
}

// What git said when it refused something: its lines but hints, on one line.
std::string _git_words(const Process_Result& run, std::pmr::memory_resource* mem) {
    std::string_view text = trim(run.stderr);
    if (text.empty()) text = trim(run.stdout);
    std::string words;
    std::string_view line;
    while (scan::next_line(&text, &line)) {
        line = trim(scan::drop_cr(line));
        if (line.empty() || line.starts_with("hint:")) continue;
        if (!words.empty()) words += ' ';
        words += line;
    }
    if (words.empty()) return std::string(error_text(run, mem));
    return std::string(utf8_cut(words, kWordsMax));
}

// Keeps the tool's result in a new file beside `path`, as the tool saved
// it; never over anything. The kept file's path, empty when none could be
// made.
std::string _keep_beside(std::string_view root, std::string_view path, std::string_view text, bool exec) {
    for (int i = 0; i < kKeptNames; ++i) {
        std::string kept = std::string(path) + std::string(kKeptSuffix);
        if (i > 0) kept += format(".%d", i);
        if (tree_create(root, kept, text, exec, true) == Tree_File_Status::Ok) return kept;
        // Only a name already taken is worth another try.
        struct stat st;
        if (::lstat((std::string(root) + "/" + kept).c_str(), &st) != 0) break;
    }
    return {};
}

// Runs git's mergetool to its end on this worker. Stop and the close of the
// tab reach it through the job's stop, as they reach every run of the job;
// false when it could not be started.
bool _run_child(Job* job, Ext_Run& r, const Process_Options& po) {
    Spawn_Callbacks cb;
    cb.user = &r.child;
    cb.on_stdout = _ext_out;
    cb.on_stderr = _ext_out;
    cb.on_exit = _ext_exit;
    Spawned* child = _spawn(po, cb);
    if (!child) return false;
    {
        // Asked while it started: it ends at once, cleaning up as it goes.
        std::lock_guard<std::mutex> guard(job->stop.lock);
        if (job->stop.asked) terminate(child, kExtMergeStopGraceMs);
        else job->stop.running = child;
    }
    {
        std::unique_lock<std::mutex> guard(r.child.lock);
        r.child.exited_changed.wait(guard, [&] { return r.child.exited; });
    }
    {
        std::lock_guard<std::mutex> guard(job->stop.lock);
        if (job->stop.running == child) job->stop.running = nullptr;
    }
    release(child);
    return true;
}

// Where the tool's result went, when it was not staged.
struct Result_Left {
    bool written = false;  // the file holds it
    bool deleted = false;  // the tool deleted the file: there is nothing to keep
    std::string kept;      // not written: the new file beside it that holds it
};

// Says where the result went: of the file by its name, or by "it".
std::string _left_text(const Result_Left& left, std::string_view name, bool as_it) {
    const std::string file = as_it ? std::string("it") : std::string(name);
    if (left.written) return format("%s was left as the tool wrote it", file);
    if (!left.kept.empty())
        return as_it ? format("the tool's result is in %s", _file_name(left.kept))
                     : format("the tool's result is in %s, as %s changed meanwhile", _file_name(left.kept), name);
    if (left.deleted)
        return as_it ? std::string("the tool's result was not written over it")
                     : format("the tool's result was not written over %s, which changed meanwhile", name);
    return as_it ? std::string("the tool's result was not written over it and could not be kept beside it")
                 : format("the tool's result was neither written over %s, which changed meanwhile, nor kept beside it",
                          name);
}

// What the tool's result is left as when the repository moved under it.
std::string _moved_text(const Ext_Run& r, const Expect_Check& check, Repo_State taken, Repo_State now,
                        const Result_Left& left) {
    const std::string name = _file_name(r.path);
    switch (check.moved) {
        case Expect_Moved::Operation:
        case Expect_Moved::Step: {
            std::string_view noun = op_noun(taken);
            if (noun.empty()) noun = "operation";
            return format("The %s %s while %s ran: %s", noun, now == Repo_State::Clean ? "ended" : "changed", r.label,
                          _left_text(left, name, false));
        }
        case Expect_Moved::Head: return format("HEAD moved while %s ran: %s", r.label, _left_text(left, name, false));
        case Expect_Moved::Conflict_Resolved:
            return format("%s was resolved elsewhere while %s ran: %s", name, r.label, _left_text(left, name, true));
        case Expect_Moved::Conflict_Other:
            return format("The conflict of %s changed while %s ran: %s", name, r.label, _left_text(left, name, false));
        default: break;
    }
    return format("%s was not staged: %s", name, check.refusal);
}

// git refused to stage the result: where it is, and git's words.
std::string _not_staged_text(const Ext_Run& r, const Result_Left& left, std::string_view words) {
    const std::string name = _file_name(r.path);
    if (left.written && left.deleted)
        return format("%s was deleted as %s left it, but git did not stage that: %s", name, r.label, words);
    if (left.written) return format("%s holds %s's result, but git did not stage it: %s", name, r.label, words);
    return format("%s changed while %s ran: %s; git did not stage it: %s", name, r.label, _left_text(left, name, true),
                  words);
}

// From the stages taken to the tool's end. `dir` is the session's folder.
void _session(Job* job, Ext_Run& r, const std::string& dir) {
    const Repo& repo = job->repo;
    std::pmr::memory_resource* mem = job_mem(job);
    std::pmr::memory_resource* temp = job->temp ? job->temp : mem;
    const std::string name = _file_name(r.path);
    auto fail = [&](Ext_End end, std::string text = {}) {
        r.end = job_stop_asked(job) ? Ext_End::Stopped : end;
        r.text = std::move(text);
    };

    // What the tool is opened on, from git now rather than from what the view
    // last showed: the operation in progress with HEAD, the path's stages,
    // and the file as it stands.
    Op_Expect opened(Expect_Basis::Shown);
    opened.op = true;
    opened.op_state = load_repo_state(repo);
    opened.op_run = load_op_id(repo, opened.op_state);
    std::string error;
    if (!_take_head(repo, opened, mem, &error)) return fail(Ext_End::Error, format("Could not read HEAD: %s", error));
    Stages taken = _stages_in(repo, r.path, "-u", {}, mem);
    if (!taken.ok) return fail(Ext_End::Error, std::string(taken.error));
    if (taken.entries.empty()) return fail(Ext_End::Not_In_Conflict);
    if (!_tool_can_take(taken.entries)) return fail(Ext_End::Cannot);
    opened.conflict = true;
    opened.conflict_path = r.path;
    opened.conflict_stages = conflict_stages_print(taken.entries, r.path);
    const File_Seen given = _file_seen(repo.root, r.path, mem);
    if (given.status != Tree_File_Status::Ok && given.status != Tree_File_Status::Missing)
        return fail(Ext_End::Cannot);

    // The session's own index, holding the stages alone, and its own work
    // tree, holding the file as it stands: git's mergetool may move its
    // backup over the file there, and stage there, without reaching the
    // user's files or index.
    const std::string tree = dir + "/" + std::string(kPrivateTree);
    const std::string index_env = "GIT_INDEX_FILE=" + dir + "/" + std::string(kPrivateIndex);
    const std::string_view private_env[] = {index_env};
    std::pmr::string stages(mem);
    for (const Unmerged_Entry& e : taken.entries) {
        stages.append(format("%s %s %d\t", e.mode, oid_hex(e.id).text(), i64(e.stage)));
        stages.append(r.path);
        stages.push_back('\0');
    }
    const std::string_view fill[] = {"-c", kWholeIndex, "update-index", "-z", "--index-info"};
    Process_Result filled = git_run(repo, Mode::Write, fill, mem, Git_Run_Options{.stdin = stages, .env = private_env});
    if (!filled.ok || ::mkdir(tree.c_str(), 0700) != 0 || !_put_file(tree, r.path, given))
        return fail(Ext_End::Error, format("%s was not opened in %s: %s", name, r.label,
                                           filled.ok ? std::string_view("its copy could not be made")
                                                     : error_text(filled, mem)));
    _copy_attributes(repo.root, tree, r.path, mem);

    // git's mergetool is started through an alias that puts the session's
    // merge-tool library first on its PATH; the tool then runs as from a
    // shell (see _hook_text). Without the library written, nothing starts.
    const std::string hook = dir + "/" + std::string(kHookFolder);
    if (tree_write(dir, std::string(kHookFolder) + "/" + std::string(kGitToolLib), _hook_text(hook, repo.root, tree),
                   true) != Tree_File_Status::Ok)
        return fail(Ext_End::Error, format("%s was not opened in %s: its copy could not be made", name, r.label));
    const std::string alias = _hook_alias(hook);
    std::vector<std::string> argv_text = r.argv;
    argv_text[r.tree_arg] = tree;
    std::vector<std::string_view> argv(argv_text.begin(), argv_text.end());
    auto command = std::find(argv.begin() + std::ptrdiff_t(r.tree_arg), argv.end(), std::string_view("mergetool"));
    if (command == argv.end()) return fail(Ext_End::Error, "could not start git");
    *command = kHookAlias;
    argv.insert(command, {"-c", alias});
    argv.insert(argv.begin() + std::ptrdiff_t(r.tree_arg) + 1, {"-c", kWholeIndex});
    std::vector<std::string> env_text = r.env;
    env_text.push_back("TMPDIR=" + dir);
    env_text.push_back(index_env);
    env_text.push_back("GIT_DIR=" + repo.git_dir);
    env_text.push_back("GIT_WORK_TREE=" + tree);
    std::vector<std::string_view> env(env_text.begin(), env_text.end());
    Process_Options po;
    po.args = argv;
    po.env = env;
    po.dir = tree;
    po.stderr_mode = Stderr_Mode::Pipe;
    if (job_stop_asked(job)) return fail(Ext_End::Stopped);
    if (!_run_child(job, r, po)) return fail(Ext_End::Error, "could not start git");
    // A tool that did not resolve leaves nothing to bring back: whatever
    // git's mergetool put back, it put back in the session's own tree.
    if (!r.child.ok) return fail(Ext_End::Failed);
    if (_nothing_to_merge(r.child)) return fail(Ext_End::Not_In_Conflict);

    // The tool's result: the file it saved, and what git staged of it.
    const File_Seen result = _file_seen(tree, r.path, mem);
    if (result.status != Tree_File_Status::Ok && result.status != Tree_File_Status::Missing)
        return fail(Ext_End::Error, format("The result of %s for %s could not be read", r.label, name));
    Stages staged = _stages_in(repo, r.path, "-s", private_env, mem);
    if (!staged.ok) return fail(Ext_End::Error, format("%s was not staged: %s", name, staged.error));
    bool one = staged.entries.size() == 1 && staged.entries[0].stage == 0;
    // git's mergetool goes on when its add refuses the result (git's
    // safety checks of line endings, a path outside the sparse checkout),
    // and a shell's mergetool leaves the result in the file unstaged. The
    // same add, run again, gives git's words.
    std::string refusal;
    if (!staged.entries.empty() && !one) {
        const std::string tree_env = "GIT_WORK_TREE=" + tree;
        const std::string dir_env = "GIT_DIR=" + repo.git_dir;
        const std::string_view add_env[] = {index_env, tree_env, dir_env};
        const std::string_view add[] = {"-C", tree, "-c", kWholeIndex, "--literal-pathspecs", "add", "--", r.path};
        Process_Result added = git_run(repo, Mode::Write, add, mem, Git_Run_Options{.env = add_env});
        staged = _stages_in(repo, r.path, "-s", private_env, mem);
        if (!staged.ok) return fail(Ext_End::Error, format("%s was not staged: %s", name, staged.error));
        one = staged.entries.size() == 1 && staged.entries[0].stage == 0;
        if (!one) refusal = added.ok ? std::string("git kept its conflict") : _git_words(added, mem);
    }

    // The result goes into the file only while the file is as the tool got
    // it: what a terminal or an editor wrote there meanwhile is newer work,
    // and the result is kept beside it.
    Result_Left left;
    left.written = _same_file(given, _file_seen(repo.root, r.path, mem));
    left.deleted = result.status == Tree_File_Status::Missing;
    if (left.written && !_put_file(repo.root, r.path, result))
        return fail(Ext_End::Error, format("The result of %s could not be written to %s", r.label, name));
    if (!left.written && !left.deleted) {
        left.kept = _keep_beside(repo.root, r.path, result.text, result.exec);
        if (!left.kept.empty())
            logf(Log_Level::Info, "mergetool", "%s changed while %s ran; the tool's result is in %s", r.path, r.label,
                 left.kept);
    }
    if (!left.written && one)
        logf(Log_Level::Info, "mergetool", "%s changed while %s ran; the tool's result is blob %s", r.path, r.label,
             oid_hex(staged.entries[0].id).text());
    if (!refusal.empty()) return fail(Ext_End::Not_Staged, _not_staged_text(r, left, refusal));

    // It is staged only for the operation and the conflict the tool was
    // opened on: a terminal may have ended the operation or started another
    // since.
    Expect_Check check = expect_check(repo, opened, mem, temp);
    if (check.moved != Expect_Moved::None)
        return fail(Ext_End::Moved, _moved_text(r, check, opened.op_state, load_repo_state(repo), left));
    if (!left.written)
        return fail(Ext_End::Moved, format("%s changed while %s ran: %s", name, r.label, _left_text(left, name, true)));

    // A tool that saved its result with markers left in it did not resolve
    // the file, whatever its exit said; the real index still holds the
    // conflict.
    if (result.status == Tree_File_Status::Ok) {
        const std::string_view attr[] = {"check-attr", "-z", "conflict-marker-size", "--", r.path};
        Process_Result size = git_run(repo, Mode::Read, attr, mem);
        if (_holds_conflict_block(result.text, size.ok ? _marker_size(size.stdout) : kDefaultMarkerSize))
            return fail(Ext_End::Markers);
    }

    // Exactly what git staged: its entry for the path, or none when the tool
    // deleted the file (a mode-0 line, with a zero id as long as the stages',
    // removes the path).
    std::pmr::string input(mem);
    if (one) {
        const Unmerged_Entry& e = staged.entries[0];
        input.append(format("%s %s 0\t", e.mode, oid_hex(e.id).text()));
    } else {
        input.append("0 ");
        input.append(oid_hex(taken.entries[0].id).text().size(), '0');
        input.append(" 0\t");
    }
    input.append(r.path);
    input.push_back('\0');
    const std::string_view update[] = {"update-index", "-z", "--index-info"};
    Git_Run_Options with_input;
    with_input.stdin = input;
    Process_Result run = git_run(repo, Mode::Write, update, mem, with_input);
    if (!run.ok) return fail(Ext_End::Error, format("%s was not staged: %s", name, error_text(run, mem)));
    // The entry has no file times yet, so git would take the file as changed
    // (an abort or a checkout refuses "not uptodate"): a refresh gives it
    // those of the file, whose content it holds. Whatever else it reports
    // is the work tree's own business.
    const std::string_view refresh[] = {"update-index", "-q", "--refresh"};
    (void)git_run(repo, Mode::Write, refresh, mem);
    r.end = Ext_End::Resolved;
}

void _ext_session_drop(Job* job) {
    delete static_cast<Ext_Run*>(job->payload);
    job->payload = nullptr;
}

}  // namespace

std::string_view ext_merge_label(const Ext_Merge& session) {
    return std::string_view(session.label.data(), usize(session.label_length));
}

bool ext_merge_running_for(const Tab& tab, std::string_view path) {
    return tab.ext_merge.running && tab.ext_merge.path == path;
}

std::string ext_merge_holds_text(const Tab& tab) {
    const Ext_Merge& s = tab.ext_merge;
    if (!s.running) return {};
    return format("%s is working on %s: close it first", ext_merge_label(s), _file_name(s.path));
}

std::string merge_tool_label(const App& app) {
    const Workspace_Data& d = app.ws.data;
    if (d.merge_tool.empty()) return {};
    if (d.merge_tool == "git") return "merge tool";
    if (d.merge_tool != "custom") return std::string(d.merge_tool_title.empty() ? d.merge_tool : d.merge_tool_title);
    std::string_view command = trim(d.merge_tool_cmd);
    if (command.empty()) return {};
    if (!d.merge_tool_title.empty()) return std::string(d.merge_tool_title);
    // The program's file name, from the command's first word.
    std::string_view name = command.substr(0, command.find_first_of(" \t"));
    usize slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name.ends_with(".exe")) name.remove_suffix(4);
    if (name.empty() || name.find_first_of("\"'`$=;&|<>()") != std::string_view::npos) return "custom tool";
    return std::string(name);
}

bool merge_tool_can_resolve(App& app, std::string_view path) {
    if (!_name_git_takes(path)) return false;
    Tab* tab = app.tab;
    if (!tab || !tab->snapshot || !tab->snapshot->ok) return true;
    bool any = false, ours = false, theirs = false;
    for (const Unmerged_Entry& u : tab->snapshot->unmerged) {
        if (u.path != path) continue;
        if (u.mode == "120000" || u.mode == "160000") return false;
        any = true;
        ours |= u.stage == 2;
        theirs |= u.stage == 3;
    }
    return !any || (ours && theirs);
}

std::vector<std::string> merge_tool_env() {
    // The write environment of every other git run: none of git's variables
    // that would point the run at another repository or change how it reads
    // pathspecs.
    std::span<const std::string_view> write = git_env(Mode::Write);
    std::vector<std::string> env(write.begin(), write.end());
    const std::string& entry = ai_state().path_entry;
    if (entry.starts_with("PATH=")) env.push_back(_path_with_tool_folders(entry));
    return env;
}

void merge_tool_open(App& app, std::string_view path) {
    Tab* tab = app.tab;
    std::string label = merge_tool_label(app);
    if (label.empty() || !tab || !tab->opened) return;
    Ext_Merge& s = tab->ext_merge;
    if (s.running) {
        if (s.path != path)
            toast(Toast_Kind::Info, format("%s is still open for %s", ext_merge_label(s), _file_name(s.path)),
                  kToastSeconds);
        return;
    }
    if (!_name_git_takes(path)) {
        toast(Toast_Kind::Info,
              format("%s cannot be resolved in %s: git's mergetool cannot take its name", _file_name(path), label),
              kToastSeconds);
        return;
    }
    // git would ask on the terminal about a link or submodule; there is none.
    // (The session asks the index again before the tool starts.)
    if (!merge_tool_can_resolve(app, path)) {
        toast(Toast_Kind::Info, format("%s cannot be resolved in %s", _file_name(path), label), kToastSeconds);
        return;
    }
    std::pmr::monotonic_buffer_resource mem(4096);
    const Workspace_Data& d = app.ws.data;
    std::pmr::vector<std::string_view> args = mergetool_args(d.merge_tool, d.merge_tool_cmd, path, &mem);
    Arg_List argv = build_argv(tab->repo, args, &mem);
    // A tool named in the settings is judged as git starts; git's own choice
    // is checked by git itself, and a custom command is always known.
    // (Without a git to run, nothing is wrapped and the start fails as such.)
    std::string git_program;
    if (d.merge_tool != "git" && d.merge_tool != "custom") git_program = process_program_path(argv[0]);
    usize tree_arg = 2;  // after the program and "-C"
    if (!git_program.empty()) {
        argv[0] = git_program;
        const std::string_view judge[] = {"/bin/sh", "-c", kJudgeTool, "brenvik-mergetool", d.merge_tool};
        argv.insert(argv.begin(), std::begin(judge), std::end(judge));
        tree_arg += std::size(judge);
    }
    std::string_view cut = utf8_cut(label, kExtMergeLabelMax);

    auto* run = new (std::nothrow) Ext_Run;
    Job* job = run ? job_new(&tab->repo, tab->generation, _ext_session_work, _ext_session_done) : nullptr;
    if (!job) {
        delete run;
        toast_error(format("%s was not opened in %s: out of memory", _file_name(path), label));
        return;
    }
    run->argv.assign(argv.begin(), argv.end());
    run->tree_arg = tree_arg;
    run->env = merge_tool_env();
    run->path.assign(path);
    run->label.assign(cut);
    job->payload = run;
    job->drop = _ext_session_drop;
    job->long_write = true;

    s.path.assign(path);
    std::copy(cut.begin(), cut.end(), s.label.begin());
    s.label_length = i64(cut.size());
    s.owner = tab->id;
    s.stop_requested = false;
    s.running = true;
    s.job = job->id;
    logf(Log_Level::Info, "mergetool", "%s: %s", ext_merge_label(s), s.path);
    job_push(Job_Queue_Kind::Write, job);
}

void _ext_out(void* user, std::string_view chunk) {
    auto* c = static_cast<Ext_Child*>(user);
    std::lock_guard<std::mutex> guard(c->lock);
    if (c->output.size() > kExtMergeOutputKeep) c->output.erase(0, kExtMergeOutputDrop);
    c->output.append(chunk);
}

void _ext_exit(void* user, i64, bool ok) {
    auto* c = static_cast<Ext_Child*>(user);
    {
        std::lock_guard<std::mutex> guard(c->lock);
        c->exited = true;
        c->ok = ok;
    }
    c->exited_changed.notify_all();
}

void _ext_session_work(Job* job) {
    Ext_Run& r = *static_cast<Ext_Run*>(job->payload);
    if (job_stop_asked(job)) {  // stopped while it waited: no tool opens
        r.end = Ext_End::Stopped;
        return;
    }
    const std::string dir = _session_temp_make();
    if (dir.empty()) {
        r.end = Ext_End::Error;
        r.text = format("%s was not opened in %s: no temporary folder could be made", _file_name(r.path), r.label);
        return;
    }
    _session(job, r, dir);
    // Whatever ended the session, git's copies and the private index go.
    _session_temp_remove(dir);
}

std::string_view _ext_diagnose(std::string_view output) {
    std::string_view rest = output, line;
    while (scan::next_line(&rest, &line)) {
        line = trim(scan::drop_cr(line));
        if (line.starts_with("The merge tool ") && line.find("is not available") != std::string_view::npos)
            return line;
        if (line.starts_with("Unknown merge tool") ||
            line.starts_with("git config option merge.tool set to unknown tool") || line.starts_with("fatal:"))
            return line;
        if (line.ends_with("command not found") || line.ends_with(": not found")) {
            usize eval = line.find("eval: ");
            return eval == std::string_view::npos ? line : line.substr(eval + 6);
        }
    }
    return {};
}

void _ext_session_done(Job* job) {
    std::unique_ptr<Ext_Run> run(static_cast<Ext_Run*>(job->payload));
    job->payload = nullptr;
    App* app = app_ptr;
    Tab* tab = app ? app->tab : nullptr;
    // A session ended by the tab's close, or by one of its repository
    // opened anew, says nothing.
    if (!tab || tab->ext_merge.job != job->id) return;
    Ext_Merge& s = tab->ext_merge;
    s.running = false;
    s.job = 0;
    if (job->generation != tab->generation) return;
    const Ext_Run& r = *run;
    const std::string name = _file_name(r.path);
    switch (r.end) {
        case Ext_End::Resolved:
            toast(Toast_Kind::Success, format("Resolved %s in %s", name, r.label), kToastSeconds);
            merge_advance_after(tab->conflicts, r.path);
            _close_resolver_of(*app, *tab, r.path);
            break;
        case Ext_End::Not_In_Conflict:
            toast(Toast_Kind::Info, format("%s is no longer in conflict", name), kToastSeconds);
            _close_resolver_of(*app, *tab, r.path);
            break;
        case Ext_End::Cannot:
            toast(Toast_Kind::Info, format("%s cannot be resolved in %s", name, r.label), kToastSeconds);
            break;
        case Ext_End::Markers:
            logf(Log_Level::Info, "mergetool", "%s left conflict markers in %s", r.label, r.path);
            toast_error(format("%s still holds conflict markers", name));
            break;
        case Ext_End::Moved:
        case Ext_End::Not_Staged:
        case Ext_End::Error:
            logf(Log_Level::Info, "mergetool", "%s on %s: %s", r.label, r.path, r.text);
            toast_error(r.text);
            break;
        case Ext_End::Stopped:
            toast(Toast_Kind::Info, format("Stopped %s", r.label), kToastSeconds);
            break;
        case Ext_End::Failed: {
            if (s.stop_requested) {
                toast(Toast_Kind::Info, format("Stopped %s", r.label), kToastSeconds);
                break;
            }
            // The waiter has joined the readers: the output is complete.
            const std::string& output = r.child.output;
            logf(Log_Level::Info, "mergetool", "%s did not resolve %s: %s", r.label, r.path,
                 utf8_cut(trim(output), kLogOutputMax));
            std::string_view line = _ext_diagnose(output);
            if (!line.empty()) toast_error(line);
            else toast(Toast_Kind::Info, format("%s closed without resolving %s", r.label, name), kToastSeconds);
            break;
        }
    }
    refresh_request(*app);
}

void merge_tool_stop(App& app) {
    Tab* tab = app.tab;
    if (!tab || !tab->ext_merge.running || tab->ext_merge.job == 0) return;
    tab->ext_merge.stop_requested = true;
    // The tool may close cleanly; whatever of it is left is killed after
    // the grace. A session still waiting for its turn never opens the tool.
    job_stop(tab->ext_merge.job);
}

void ext_merge_destroy(Ext_Merge& s) {
    // Asked as Stop asks: git's merge tool script removes its copies and
    // git its locks; what ignores it is killed after the grace. The
    // session's end then says nothing.
    if (s.job != 0) job_stop(s.job);
    s.running = false;
    s.stop_requested = false;
    s.job = 0;
    std::string().swap(s.path);
}

void ext_merge_banner(App& app, Rect body) {
    Tab* tab = app.tab;
    if (!tab) return;
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    std::string_view label = ext_merge_label(tab->ext_merge);
    std::pmr::memory_resource* temp = app.temp.resource();
    Rect p{body.x + (body.w - 520) / 2, body.y + (body.h - 170) / 2, 520, 170};
    fill_round_rect(ui.list, th.panel, p, 12);
    stroke_round_rect(ui.list, th.border_strong, p, 12, 1);
    spinner(ui, p.x + 38, p.y + 38, 10, th.accent);
    text_fit(ui, Rect{p.x + 64, p.y + 22, 436, 30}, format_pmr(temp, "Resolving in %s…", label), th.text,
             th.font_title, Align::Left);
    text_fit(ui, Rect{p.x + 64, p.y + 56, 436, 22},
             format_pmr(temp, "Save and close %s to mark the file resolved.", label), th.text_secondary, th.font_ui,
             Align::Left);
    const auto stop = format_pmr(temp, "Stop %s", label);
    if (button(ui, stop, Rect{p.x + 64, p.y + 114, std::max(180.0f, button_width(ui, stop, Icon::None, Button_Style::Normal)), 34}, Button_Style::Normal,
               Icon::None, true, "stop-merge-tool", "", 0))
        merge_tool_stop(app);
}

}  // namespace brenvik
