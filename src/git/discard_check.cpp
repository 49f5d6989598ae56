// The look before a restore and after a clean. git names the index entries
// the paths stand for (a path may name a folder of them); the rest is the
// work tree seen through lstat, never following a link, as git's own checkout
// sees it: a folder on the way that is not a folder is deleted, and so is a
// folder where a file (not a submodule) is written.
#include "git/discard_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/arena.h"
#include "git/cmd.h"
#include "git/op_args.h"
#include "git/parse_status.h"

namespace brenvik {
namespace {

constexpr std::string_view kGitlinkMode = "160000";

Worktree_Kind _kind(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return Worktree_Kind::None;
    return S_ISDIR(st.st_mode) ? Worktree_Kind::Folder : Worktree_Kind::Other;
}

std::string _join(std::string_view root, std::string_view rel) {
    std::string path(root);
    path.push_back('/');
    path.append(rel);
    return path;
}

std::string_view _without_slash(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    return path;
}

struct Index_Entry {
    std::string_view path;
    std::string_view mode;
};

// Records of "ls-files -z --stage": "<mode> <id> <stage>" TAB path NUL.
template <class Each>
void _each_entry(std::string_view listing, Each each) {
    while (!listing.empty()) {
        usize end = listing.find('\0');
        std::string_view record = listing.substr(0, end);
        listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);
        usize tab = record.find('\t');
        if (tab != std::string_view::npos)
            each(Index_Entry{.path = record.substr(tab + 1), .mode = record.substr(0, record.find(' '))});
    }
}

// The index entries the paths name (each path itself, or the entries of the
// folder it names), each once. Up to `named_max` paths, git lists just
// those; with more, matching every entry against every path would cost more
// than listing the whole index once and looking each path up in it.
bool _index_entries(const Repo& repo, std::span<const std::string_view> paths, usize named_max,
                    std::pmr::memory_resource* mem, std::pmr::vector<Index_Entry>& out, std::string_view& error) {
    static constexpr std::string_view kListArgs[] = {"ls-files", "-z", "--stage"};
    std::unordered_set<std::string_view> seen;
    auto keep = [&](const Index_Entry& e) {
        if (seen.insert(e.path).second) out.push_back(e);
    };
    auto list = [&](std::span<const std::string_view> args) {
        Process_Result run = git_run(repo, Mode::Read, args, mem);
        if (!run.ok) error = error_text(run, mem);
        return run.ok ? run.stdout : std::string_view();
    };
    if (paths.size() <= named_max) {
        for (const Arg_List& line : path_arg_lines(kListArgs, paths, mem)) {
            std::string_view listing = list(line);
            if (!error.empty()) return false;
            _each_entry(listing, keep);
        }
        return true;
    }
    std::string_view listing = list(kListArgs);
    if (!error.empty()) return false;
    std::pmr::vector<Index_Entry> all(mem);
    _each_entry(listing, [&](const Index_Entry& e) { all.push_back(e); });
    auto by_path = [](const Index_Entry& a, const Index_Entry& b) { return a.path < b.path; };
    std::sort(all.begin(), all.end(), by_path);
    for (std::string_view p : paths) {
        p = _without_slash(p);
        if (p.empty()) continue;
        auto at = std::lower_bound(all.begin(), all.end(), Index_Entry{.path = p}, by_path);
        if (at != all.end() && at->path == p) keep(*at);
        const std::string folder = std::string(p) + "/";
        for (at = std::lower_bound(at, all.end(), Index_Entry{.path = folder}, by_path);
             at != all.end() && at->path.starts_with(folder); ++at)
            keep(*at);
    }
    return true;
}

// Collects what git would delete to put a file where a folder stands.
struct Finder {
    const Repo& repo;
    std::pmr::memory_resource* mem;
    std::unordered_set<std::string_view> named;
    std::unordered_map<std::string, Worktree_Kind> kinds;  // below the root, as seen once
    std::unordered_set<std::string> found_paths;
    std::pmr::vector<Bystander>& found;

    Worktree_Kind kind(std::string_view rel) {
        auto [at, fresh] = kinds.try_emplace(std::string(rel), Worktree_Kind::None);
        if (fresh) at->second = _kind(_join(repo.root, rel));
        return at->second;
    }

    // True when something was added.
    bool add(std::string_view rel, bool repository) {
        if (!repository && named.contains(rel)) return false;
        std::string key(rel);
        if (repository) key.push_back('/');
        if (!found_paths.insert(key).second) return true;  // seen through another path: still in the way
        found.push_back(Bystander{.path = arena_copy(mem, key), .repository = repository});
        return true;
    }

    // Everything in the folder at `rel` that is not a folder; a folder with
    // a repository of its own is one entry, and one that cannot be read is
    // named itself, since what it holds is unknown.
    bool add_folder(const std::string& rel) {
        if (kind(rel + "/.git") != Worktree_Kind::None) return add(rel, true);
        std::error_code ec;
        std::filesystem::directory_iterator it(_join(repo.root, rel), ec);
        if (ec) return add(rel, false);
        bool any = false;
        // A failed step ends the walk (the iterator becomes the end) with
        // `ec` set.
        for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
            std::string child = rel + "/" + it->path().filename().string();
            std::filesystem::file_status st = it->symlink_status(ec);
            if (ec) continue;  // gone meanwhile
            if (st.type() == std::filesystem::file_type::directory)
                any = add_folder(child) || any;
            else
                any = add(child, false) || any;
        }
        if (ec) any = add(rel, false) || any;
        return any;
    }

    // What writing the entry deletes: the first folder on its way that is
    // not a folder, or else what a folder at its own place holds (a
    // submodule's folder is left alone).
    bool check(const Index_Entry& e) {
        for (usize slash = e.path.find('/'); slash != std::string_view::npos; slash = e.path.find('/', slash + 1)) {
            std::string_view folder = e.path.substr(0, slash);
            switch (kind(folder)) {
                case Worktree_Kind::None: return false;  // git makes the rest
                case Worktree_Kind::Folder: break;
                case Worktree_Kind::Other: return add(folder, false);
            }
        }
        if (e.mode == kGitlinkMode || kind(e.path) != Worktree_Kind::Folder) return false;
        return add_folder(std::string(e.path));
    }
};

// The status of the named paths, or of the whole work tree for many.
bool _status_entries(const Repo& repo, std::span<const std::string_view> paths, usize named_max,
                     std::pmr::memory_resource* mem, std::pmr::vector<Status_Entry>& out, std::string_view& error) {
    static constexpr std::string_view kArgs[] = {"status", "--porcelain=v2", "-z", "--untracked-files=all"};
    auto run = [&](std::span<const std::string_view> args) {
        Process_Result r = git_run(repo, Mode::Read, args, mem);
        if (!r.ok) {
            error = error_text(r, mem);
            return false;
        }
        Status_Parse parsed = parse_status(r.stdout, mem);
        out.insert(out.end(), parsed.entries.begin(), parsed.entries.end());
        return true;
    };
    if (paths.size() > named_max) return run(kArgs);
    for (const Arg_List& line : path_arg_lines(kArgs, paths, mem))
        if (!run(line)) return false;
    return true;
}

// A path's own records decide; without any, those below it as a folder.
Discard_State _state_of(std::span<const Status_Entry* const> own, std::span<const Status_Entry* const> below) {
    auto any = [](std::span<const Status_Entry* const> list, auto test) {
        return std::any_of(list.begin(), list.end(), [&](const Status_Entry* e) { return test(*e); });
    };
    auto is = [](Status_Kind kind) { return [kind](const Status_Entry& e) { return e.kind == kind; }; };
    auto work_tree_changed = [](const Status_Entry& e) {
        return (e.kind == Status_Kind::Ordinary || e.kind == Status_Kind::Renamed) && e.y != '.';
    };
    if (!own.empty()) {
        if (any(own, is(Status_Kind::Unmerged))) return Discard_State::Unmerged;
        // Taken out of the index with its file left: "D." and "?" both.
        if (any(own, is(Status_Kind::Untracked))) return Discard_State::Untracked;
        for (const Status_Entry* e : own)
            if (work_tree_changed(*e)) return e->submodule ? Discard_State::Submodule : Discard_State::Changed;
        if (any(own, [](const Status_Entry& e) { return e.x == 'D'; })) return Discard_State::Not_Tracked;
        return Discard_State::Unchanged;
    }
    if (any(below, work_tree_changed) || any(below, is(Status_Kind::Unmerged))) return Discard_State::Changed;
    if (!below.empty() && !any(below, [](const Status_Entry& e) { return e.kind != Status_Kind::Untracked; }))
        return Discard_State::Untracked;
    return Discard_State::Unchanged;
}

}  // namespace

Discard_Look discard_look(const Repo& repo, std::span<const std::string_view> paths, std::pmr::memory_resource* mem,
                          usize named_max) {
    Discard_Look out{.states = std::pmr::vector<Discard_State>(mem)};
    if (paths.empty()) {
        out.ok = true;
        return out;
    }
    std::pmr::vector<Status_Entry> entries(mem);
    if (!_status_entries(repo, paths, named_max, mem, entries, out.error)) return out;
    std::pmr::vector<const Status_Entry*> sorted(mem);
    sorted.reserve(entries.size());
    for (const Status_Entry& e : entries) sorted.push_back(&e);
    auto by_path = [](const Status_Entry* a, const Status_Entry* b) { return a->path < b->path; };
    std::stable_sort(sorted.begin(), sorted.end(), by_path);
    auto from = [&](std::string_view path) {
        return std::lower_bound(sorted.begin(), sorted.end(), path,
                                [](const Status_Entry* e, std::string_view p) { return e->path < p; });
    };

    // Paths git says nothing of but that stand in the work tree are either
    // tracked and unchanged or ignored: the index tells which.
    std::pmr::vector<usize> unlisted(mem);
    out.states.reserve(paths.size());
    std::pmr::vector<const Status_Entry*> own(mem), below(mem);
    for (usize i = 0; i < paths.size(); ++i) {
        const std::string_view path = _without_slash(paths[i]);
        own.clear();
        below.clear();
        // A folder git lists whole (a repository of its own) ends in "/".
        for (std::string_view name : {path, std::string_view(paths[i])})
            for (auto at = from(name); at != sorted.end() && (*at)->path == name; ++at)
                if (std::find(own.begin(), own.end(), *at) == own.end()) own.push_back(*at);
        const std::string folder = std::string(path) + "/";
        for (auto at = from(folder); at != sorted.end() && (*at)->path.starts_with(folder); ++at)
            if ((*at)->path != folder) below.push_back(*at);
        if (own.empty() && below.empty()) {
            const bool stands = worktree_kind(repo, path) != Worktree_Kind::None;
            out.states.push_back(stands ? Discard_State::Ignored : Discard_State::Gone);
            if (stands) unlisted.push_back(i);
            continue;
        }
        out.states.push_back(_state_of(own, below));
    }
    if (!unlisted.empty()) {
        std::pmr::vector<std::string_view> names(mem);
        for (usize i : unlisted) names.push_back(paths[i]);
        std::pmr::vector<Index_Entry> in_index(mem);
        if (!_index_entries(repo, names, named_max, mem, in_index, out.error)) return out;
        std::unordered_set<std::string_view> tracked;
        for (const Index_Entry& e : in_index) tracked.insert(e.path);
        for (usize i : unlisted) {
            const std::string_view path = _without_slash(paths[i]);
            bool any = tracked.contains(path);
            const std::string folder = std::string(path) + "/";
            for (auto it = tracked.begin(); !any && it != tracked.end(); ++it) any = it->starts_with(folder);
            if (any) out.states[i] = Discard_State::Unchanged;
        }
    }
    out.ok = true;
    return out;
}

Restore_Check restore_bystanders(const Repo& repo, std::span<const std::string_view> paths,
                                 std::span<const std::string_view> named, std::pmr::memory_resource* mem,
                                 usize named_max) {
    Restore_Check out{.bystanders = std::pmr::vector<Bystander>(mem)};
    if (paths.empty()) {
        out.ok = true;
        return out;
    }
    std::pmr::vector<Index_Entry> entries(mem);
    if (!_index_entries(repo, paths, named_max, mem, entries, out.error)) return out;
    // In path order, so that the first blocked path does not depend on how
    // the entries were found.
    std::sort(entries.begin(), entries.end(),
              [](const Index_Entry& a, const Index_Entry& b) { return a.path < b.path; });
    out.ok = true;
    Finder finder{.repo = repo, .mem = mem, .named = {named.begin(), named.end()}, .found = out.bystanders};
    for (const Index_Entry& e : entries) {
        if (!finder.check(e)) continue;
        if (out.blocked.empty()) out.blocked = e.path;
        ++out.blocked_count;
    }
    std::sort(out.bystanders.begin(), out.bystanders.end(),
              [](const Bystander& a, const Bystander& b) { return a.path < b.path; });
    return out;
}

Worktree_Kind worktree_kind(const Repo& repo, std::string_view path) {
    return _kind(_join(repo.root, _without_slash(path)));
}

bool worktree_is_repository(const Repo& repo, std::string_view path) {
    std::string folder = _join(repo.root, _without_slash(path));
    return _kind(folder) == Worktree_Kind::Folder && _kind(folder + "/.git") != Worktree_Kind::None;
}

}  // namespace brenvik
