// Ignore rules: the ready-made patterns offered for selected paths, and
// appending patterns to the work tree's ".gitignore" or to the repository's
// own exclude file. Paths are relative to the work tree with "/" between
// folders, as git's status output gives them.
#pragma once

#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "git/types.h"

namespace brenvik {

struct Ignore_Suggestion {
    std::string_view label;
    std::pmr::vector<std::string_view> patterns;
};

// The path with a backslash before every "*", "?", "[" and backslash, and
// before a blank that is its last byte.
std::string_view ignore_escape(std::string_view path, std::pmr::memory_resource* mem);
// The extension of the last name ("gz" of "dist/app.tar.gz"); empty for a
// folder path, a name without a dot, a dot file with no other dot, or a name
// ending in a dot. A view into `path`.
std::string_view _path_ext(std::string_view path);
// The folder part ("src/lib" of "src/lib/a.c" and of "src/lib/"); empty
// when there is none or when it is only the leading "/". A view into `path`.
std::string_view _path_dir(std::string_view path);

// Up to three offers: the paths themselves, their common extension, their
// common folder. Empty for no paths.
std::pmr::vector<Ignore_Suggestion> ignore_suggestions(std::span<const std::string_view> paths,
                                                       std::pmr::memory_resource* mem);

// The file the patterns go to: root/.gitignore, or common_dir/info/exclude.
std::string_view ignore_file(const Repo& repo, bool exclude, std::pmr::memory_resource* mem);
// The file's name in messages: ".gitignore" or "info/exclude"; and in the
// notice that nothing was added: ".gitignore" or ".git/info/exclude".
std::string_view ignore_file_name(bool exclude);
std::string_view ignore_notice_name(bool exclude);

// Appends the patterns that are not yet lines of the file, in the file's own
// line ending. ok with output "unchanged" when nothing was added, ok with
// empty output when something was, else not ok with an error; on failure the
// file is unchanged. The exclude file's folder is made when missing.
Op_Result ignore_append(const Repo& repo, std::span<const std::string_view> patterns, bool exclude,
                        std::pmr::memory_resource* mem);

}  // namespace brenvik
