// Opening a folder as a repository: git is asked where the work tree, the
// git folder and the common folder are, and the folder git runs in is the
// one from which it finds that same git folder again. A git folder named
// itself opens the work tree it belongs to.
#include "git/cmd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "core/arena.h"
#include "core/format.h"
#include "git/cmd_internal.h"

namespace brenvik {
namespace {

// The folder as an absolute path: a relative one is taken from the current
// working folder (as it stands unchanged when that is unknown).
std::string _absolute(std::string_view folder) {
    if (folder.starts_with('/')) return std::string(folder);
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return std::string(folder);
    return _join(cwd, folder);
}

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

// git's words for a bare repository name only what it cannot do there;
// asked, git says what the folder is.
bool _is_bare(const std::string& where, std::pmr::memory_resource* mem) {
    static constexpr std::string_view kBare[] = {"--is-bare-repository"};
    static constexpr std::span<const std::string_view> kQueries[] = {kBare};
    Rev_Parse_Paths found = rev_parse_paths(_probe_at(where), kQueries, mem);
    return found.ok && found.paths[0] == "true";
}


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
        r.error = !found.started ? kGitNotFound
                  : _is_bare(where, mem) ? kBareRepository
                  : found.error.empty()  ? "not a git work tree"
                                         : found.error;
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

}  // namespace brenvik
