// Unified and combined diffs as records (`parse_diff`), and the way back: a
// patch holding only the lines a user selected (`build_patch`), which git's
// apply command takes to stage, unstage or discard single hunks and lines.
// Pure procedures over memory: no git, no threads. Parsed texts are views into
// the diff text; arrays and unquoted paths live in the caller's arena.
#pragma once

#include <memory_resource>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace brenvik {

enum class Line_Kind : u8 { Context, Add, Del, No_Newline };
std::string_view to_text(Line_Kind k);

enum class Diff_Status : u8 { Modified, Added, Deleted, Renamed, Copied, Mode_Changed };
std::string_view to_text(Diff_Status s);

struct Diff_Line {
    Line_Kind kind = Line_Kind::Context;
    std::string_view text;  // without the prefix byte; a marker keeps its whole line
    i32 old_no = 0;
    i32 new_no = 0;
};

struct Diff_Hunk {
    i64 old_start = 0;
    i64 old_count = 0;
    i64 new_start = 0;
    i64 new_count = 0;
    std::string_view header;  // git's function context after the second "@@"
    std::pmr::vector<Diff_Line> lines;
};

struct Diff_File {
    std::string_view old_path;  // empty for an added file
    std::string_view new_path;  // empty for a deleted file
    Diff_Status status = Diff_Status::Modified;
    std::string_view old_mode;
    std::string_view new_mode;
    i64 similarity = 0;
    bool binary = false;  // no textual diff (binary, or a file of a combined diff)
    bool combined = false;  // from a combined diff: an unmerged file, not binary data
    bool submodule = false;
    std::pmr::vector<Diff_Hunk> hunks;
    i64 added = 0;
    i64 deleted = 0;
};

// Never fails: text it does not understand is skipped.
std::pmr::vector<Diff_File> parse_diff(std::string_view text, std::pmr::memory_resource* mem);

// Undoes git's C-style quoting of a path ("a\tb" in double quotes); any other
// text comes back unchanged and uncopied.
std::string_view _unquote(std::string_view text, std::pmr::memory_resource* mem);

struct Range {
    i64 start = 0;
    i64 count = 0;
    bool ok = false;
};
// "5" or "5,3" of a hunk header.
Range _parse_range(std::string_view text);
std::string_view _strip_ab(std::string_view path);
// Whether the file-type digits of two of git's six-digit modes differ.
bool _mode_changed(std::string_view old_mode, std::string_view new_mode);

// One entry per hunk, each one flag per line of that hunk (true = selected).
// Missing entries and positions count as not selected.
using Line_Selection = std::pmr::vector<std::pmr::vector<bool>>;

Line_Selection select_hunk(const Diff_File& file, i64 hunk, std::pmr::memory_resource* mem);
Line_Selection select_lines(const Diff_File& file, i64 hunk, i64 first, i64 last, std::pmr::memory_resource* mem);

// The patch of the selected `Add` and `Del` lines; empty when none is selected.
// Forward patches stage (built from the work-tree diff); reverse ones unstage
// or discard and are applied with "--reverse". Hunk starts count only the
// hunks in the patch, so git finds each where the user chose it; a change of
// mode goes only with a patch of every changed line.
std::string_view build_patch(const Diff_File& file, const Line_Selection& selection, bool reverse,
                             std::pmr::memory_resource* mem);

}  // namespace brenvik
