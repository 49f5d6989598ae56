// Reading a file the program did not make (a settings file, a file git keeps
// in its folder) so that the read never waits: only a regular file is read,
// it is opened without waiting for a writer (a FIFO put in its place would
// hold an open for reading until someone writes), and no more than a bound
// the caller can hold is taken into memory.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/types.h"

namespace brenvik {

enum class File_Read : u8 {
    Ok,
    Missing,   // nothing at the path (a link that leads nowhere included)
    Not_File,  // a FIFO, a socket, a device or a folder; never read
    Too_Big,   // larger than the limit
    Failed,    // could not be opened or read: `error` says why
};

struct File_Read_Result {
    File_Read outcome = File_Read::Failed;
    int error = 0;    // errno of a failure; EISDIR for a folder
    u64 size = 0;     // the file's size when it was too big
    mode_t mode = 0;  // the type of what is there (S_IFMT bits), when known
    bool ok() const { return outcome == File_Read::Ok; }
};

// The whole file at `path` (links followed) into `out`, which is replaced.
// With `cut`, a longer file gives its first `limit` bytes and reads as Ok;
// without, it reads as Too_Big and `out` is left empty.
File_Read_Result read_regular_file(const std::string& path, usize limit, std::string& out, bool cut = false);

// What a file that only grows (a ref's log) gained past `from`, as
// read_regular_file reads it; all of it when it is now shorter than `from`
// (it was rewritten meanwhile). More than `limit` bytes of it is Too_Big.
File_Read_Result read_regular_file_from(const std::string& path, u64 from, usize limit, std::string& out);

// What is wrong with the file, to follow its name in a message: "is not a
// regular file (a FIFO)", "is larger than 1 MiB (50 MiB)", "cannot be read
// (Permission denied)", and for a folder "cannot be read (Is a directory)".
// Empty for Ok and Missing.
std::string file_read_problem(const File_Read_Result& r, usize limit);

}  // namespace brenvik
