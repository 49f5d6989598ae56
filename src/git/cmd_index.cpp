// Small writes to the index: untracking paths (never one whose staged
// version nothing else holds) and staging one path. Paths reach git as
// literal pathspecs.
#include "git/cmd.h"

#include <algorithm>
#include <string>

#include "git/parse_status.h"

namespace brenvik {

Untrack_Result untrack(const Repo& repo, std::span<const std::string_view> paths, std::pmr::memory_resource* mem) {
    Untrack_Result r{.result = Op_Result{.ok = true},
                     .untracked = std::pmr::vector<std::string_view>(mem),
                     .kept = std::pmr::vector<std::string_view>(mem),
                     .held = std::pmr::vector<std::string_view>(mem)};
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
        else r.held.push_back(path);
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

}  // namespace brenvik
