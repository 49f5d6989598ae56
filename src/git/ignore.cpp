// Ignore suggestions and appending patterns to an ignore file. The file is
// read and replaced through tree_files, so a symbolic link at its name or on
// the way to it is never written through.
#include "git/ignore.h"

#include <string>
#include <unordered_set>

#include "core/arena.h"
#include "core/format.h"
#include "git/scan.h"
#include "git/tree_files.h"

namespace brenvik {
namespace {

// Both the same non-empty part for every path, or empty.
template <class Part>
std::string_view _common(std::span<const std::string_view> paths, Part part) {
    // Reads the first path without a check, so the caller must not pass an empty list;
    // ignore_suggestions returns before it gets here.
    std::string_view first = part(paths[0]);
    for (std::string_view p : paths)
        if (part(p) != first) return {};
    return first;
}

std::string_view _concat(std::pmr::memory_resource* mem, std::string_view a, std::string_view b,
                         std::string_view c = {}) {
    std::pmr::string s(mem);
    s.reserve(a.size() + b.size() + c.size());
    s += a;
    s += b;
    s += c;
    return arena_copy(mem, s);
}

// The format must hold exactly one %s, which is filled with the file's message name.
Op_Result _fail(std::pmr::memory_resource* mem, std::string_view fmt, bool exclude) {
    return Op_Result{.ok = false, .error = arena_copy(mem, format(fmt, ignore_file_name(exclude)))};
}

}  // namespace

std::string_view ignore_escape(std::string_view path, std::pmr::memory_resource* mem) {
    std::pmr::string out(mem);
    out.reserve(path.size() + 4);
    for (usize i = 0; i < path.size(); ++i) {
        char c = path[i];
        bool last_blank = c == ' ' && i + 1 == path.size();
        if (c == '*' || c == '?' || c == '[' || c == '\\' || last_blank) out += '\\';
        out += c;
    }
    return arena_copy(mem, out);
}

std::string_view _path_ext(std::string_view path) {
    if (path.empty() || path.ends_with('/')) return {};
    std::string_view name = path.substr(path.rfind('/') + 1);  // npos + 1 == 0
    // Only the last name is searched, so the dot in "v1.2/readme" does not count.
    usize dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot + 1);
}

std::string_view _path_dir(std::string_view path) {
    // Dropping the closing slash first makes a folder path yield its parent: "src/lib/" becomes
    // "src/lib" and gives "src".
    if (path.ends_with('/')) path.remove_suffix(1);
    usize slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return {};
    return path.substr(0, slash);
}

std::pmr::vector<Ignore_Suggestion> ignore_suggestions(std::span<const std::string_view> paths,
                                                       std::pmr::memory_resource* mem) {
    std::pmr::vector<Ignore_Suggestion> out(mem);
    if (paths.empty()) return out;
    out.reserve(3);

    Ignore_Suggestion each{.patterns = std::pmr::vector<std::string_view>(mem)};
    each.patterns.reserve(paths.size());
    // The leading "/" ties the pattern to the top of the work tree; a bare "a.c" would match in
    // every folder.
    for (std::string_view p : paths) each.patterns.push_back(_concat(mem, "/", ignore_escape(p, mem)));
    each.label = paths.size() == 1 ? each.patterns[0]
                                   : arena_copy(mem, format("These %d files", static_cast<i64>(paths.size())));
    out.push_back(std::move(each));

    // One path without an extension is enough to drop this offer. For "src/a.o" and "src/b.o" the
    // offers are both paths, then "*.o", then "/src/".
    std::string_view ext = _common(paths, _path_ext);
    if (!ext.empty()) {
        std::string_view pattern = _concat(mem, "*.", ignore_escape(ext, mem));
        out.push_back({.label = pattern, .patterns = std::pmr::vector<std::string_view>({pattern}, mem)});
    }
    // The folders must be equal, not just nested: "src/a.c" and "src/lib/b.c" give "src" and
    // "src/lib", so no folder is offered.
    std::string_view dir = _common(paths, _path_dir);
    if (!dir.empty()) {
        std::string_view pattern = _concat(mem, "/", ignore_escape(dir, mem), "/");
        out.push_back({.label = pattern, .patterns = std::pmr::vector<std::string_view>({pattern}, mem)});
    }
    return out;
}

std::string_view ignore_file(const Repo& repo, bool exclude, std::pmr::memory_resource* mem) {
    return exclude ? _concat(mem, repo.common_dir, "/info/exclude") : _concat(mem, repo.root, "/.gitignore");
}

// ignore_append also uses this as the path below its base folder, so changing the text moves the
// file that is read and written.
std::string_view ignore_file_name(bool exclude) { return exclude ? "info/exclude" : ".gitignore"; }

std::string_view ignore_notice_name(bool exclude) { return exclude ? ".git/info/exclude" : ".gitignore"; }

Op_Result ignore_append(const Repo& repo, std::span<const std::string_view> patterns, bool exclude,
                        std::pmr::memory_resource* mem) {
    // A line break would split one pattern into two lines. All patterns are checked before the
    // file is read, so one bad name refuses the whole batch.
    for (std::string_view p : patterns) {
        if (p.find_first_of("\r\n") != std::string_view::npos)
            return _fail(mem, "a name with a line break cannot go in %s", exclude);
    }
    std::string_view base = exclude ? std::string_view(repo.common_dir) : std::string_view(repo.root);
    std::string_view rel = ignore_file_name(exclude);

    std::string_view content;
    Tree_Read old = tree_read(base, rel, mem);
    switch (old.status) {
        case Tree_File_Status::Ok: content = old.text; break;
        // A missing file counts as empty, and the write below creates it.
        case Tree_File_Status::Missing: break;
        case Tree_File_Status::Symlink: return _fail(mem, "%s is a symbolic link: not written", exclude);
        case Tree_File_Status::Bad_Path:
        case Tree_File_Status::Failed: return _fail(mem, "could not read %s", exclude);
    }

    std::pmr::unordered_set<std::string_view> known(16, mem);
    std::string_view rest = content;
    std::string_view line;
    while (scan::next_line(&rest, &line)) {
        while (line.starts_with('\r')) line.remove_prefix(1);
        while (line.ends_with('\r')) line.remove_suffix(1);
        // Lines are kept without their "\r", so patterns also match the lines of a CRLF file. The
        // comparison is of exact text: a path already covered by a wider pattern is still added.
        known.insert(line);
    }
    // A single "\r\n" anywhere selects CRLF for the added lines; an empty or missing file gets
    // "\n".
    std::string_view eol = content.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";

    std::pmr::string next(mem);
    next.reserve(content.size() + 64);
    next += content;
    i64 added = 0;
    for (std::string_view p : patterns) {
        if (p.empty() || known.contains(p)) continue;
        // Without this, adding "/a.c" to a file ending in an unfinished "*.o" would give
        // "*.o/a.c".
        if (!next.empty() && next.back() != '\n') next += eol;
        next += p;
        next += eol;
        // A pattern given twice in the same call is added once.
        known.insert(p);
        ++added;
    }
    // Returning before the write leaves the file untouched, and does not create a missing one.
    if (added == 0) return Op_Result{.ok = true, .output = "unchanged"};

    // The whole text is written, old content first. A link is reported here too, since the name
    // may have changed after the read.
    switch (tree_write(base, rel, next, exclude)) {
        case Tree_File_Status::Ok: return Op_Result{.ok = true};
        case Tree_File_Status::Symlink: return _fail(mem, "%s is a symbolic link: not written", exclude);
        default: return _fail(mem, "could not write %s", exclude);
    }
}

}  // namespace brenvik
