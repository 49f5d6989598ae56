// Reading and replacing files below a repository folder (the work tree or
// the common git folder) without ever following a symbolic link below it:
// every folder on the way and the file itself are opened with O_NOFOLLOW
// relative to the one before, and a write goes to a temporary file beside
// the target that is then renamed over it, keeping the old file's mode; a
// file that must replace nothing is made at its name only where none is.
#pragma once

#include <memory_resource>
#include <string_view>

#include "core/types.h"

namespace brenvik {

enum class Tree_File_Status : u8 {
    Ok,
    Missing,   // a folder on the way (or, reading, the file) does not exist
    Symlink,   // a folder on the way or the file itself is a symbolic link
    Bad_Path,  // empty, absolute, or has a ".." component
    Failed,    // any other failure to open, read or write
};
std::string_view to_text(Tree_File_Status s);

// Whether `rel` may name a file below a folder: not empty, not absolute, no
// ".." component, no NUL byte, not ending in "/".
bool tree_path_ok(std::string_view rel);

struct Tree_Read {
    Tree_File_Status status = Tree_File_Status::Failed;
    std::string_view text;  // in `mem`; empty unless Ok
};
// The whole file `base`/`rel`. `base` itself is trusted and opened as named.
Tree_Read tree_read(std::string_view base, std::string_view rel, std::pmr::memory_resource* mem);

// Replaces (or creates) the file `base`/`rel` with `data`. Missing folders
// are created only with `make_dirs`; otherwise they give Missing. Nothing is
// left behind on failure.
Tree_File_Status tree_write(std::string_view base, std::string_view rel, std::string_view data, bool make_dirs);

// Makes the new file `base`/`rel` holding `data`, executable when `exec`,
// never replacing or writing through whatever is at the name already (that
// gives Failed). Missing folders are created only with `make_dirs`; nothing
// is left behind on failure.
Tree_File_Status tree_create(std::string_view base, std::string_view rel, std::string_view data, bool exec,
                             bool make_dirs);

}  // namespace brenvik
