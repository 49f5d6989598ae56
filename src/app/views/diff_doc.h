// The diff document: the diff of one file (work tree, index, untracked file or
// one file of a commit) parsed, flattened into the rows the diff view draws and
// word-highlighted. A read job builds it in its own arena; the UI thread
// installs it in the tab only while it answers the latest request for its place.
#pragma once

#include <array>
#include <memory>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "core/arena.h"
#include "core/types.h"
#include "editor/core/syntax/syntax.h"
#include "editor/core/textdiff/td_word.h"
#include "git/diff.h"
#include "git/types.h"

namespace brenvik {

struct App;
struct Tab;

// Where a diff comes from.
enum class Diff_Source : u8 { Commit = 0, Unstaged = 1, Staged = 2, Untracked = 3 };
std::string_view to_text(Diff_Source source);

// Where its document is shown: the commit details, or the local-changes view.
enum class Diff_Target : u8 { Commit = 0, Changes = 1 };
std::string_view to_text(Diff_Target target);
// `Commit` for the `Commit` source, `Changes` for every other.
Diff_Target diff_target_of(Diff_Source source);

struct Diff_Request {
    Diff_Source source = Diff_Source::Unstaged;
    Object_Id commit;       // the `Commit` source's commit; all zero otherwise
    std::string_view path;  // repository-relative, "/" separators
};

enum class Diff_Row_Kind : u32 { File = 0, Hunk = 1, Line = 2, Note = 3 };
std::string_view to_text(Diff_Row_Kind kind);

// One drawn row. Indexes point into the document's files, their hunks and the
// hunks' lines; everything lives in the document's arena.
struct Diff_Row {
    Diff_Row_Kind kind = Diff_Row_Kind::Line;
    u32 file = 0;
    u32 hunk = 0;  // Hunk and Line rows
    u32 line = 0;  // Line rows
    // Changed byte ranges of the line's text found by the word diff; empty
    // when the line was not word-diffed (or nothing of it changed).
    std::span<const Byte_Range> spans;
    std::string_view note;  // Note rows
};

// Immutable once installed. Destroying it frees the arena, which holds every
// text, file, hunk, line, row and span of it; `files` and `rows` are made
// with that arena as their allocator.
struct Diff_Doc {
    Arena_Ptr arena;  // declared first, so the lists below go before it
    Diff_Request request;
    std::pmr::vector<Diff_File> files;
    std::pmr::vector<Diff_Row> rows;
    Lang lang = Lang::None;  // set only when git succeeded
    std::string_view error;  // git's error; then files and rows are empty
    i64 generation = 0;
};

// One place of a tab that shows diffs (see `Tab::diffs`).
struct Diff_Slot {
    std::unique_ptr<Diff_Doc> doc;  // the shown document; none until one arrives
    // The latest request's generation: only a result carrying it is installed.
    i64 generation = 0;
    // The diff view's line selection in `doc`'s rows (the local-changes view
    // passes them to draw_diff); -1: none. Reset whenever a document arrives.
    i64 anchor = -1;
    i64 caret = -1;
};

// The current tab's place for a target.
Diff_Slot& diff_slot(Tab& tab, Diff_Target target);

// Asks for a diff for the current tab; its target follows from the source.
// A `Commit` request that the shown document already answers does nothing.
// Every other request makes the target's in-flight results stale at once
// (also when no job can be made) and queues a read job.
void diff_request(App& app, const Diff_Request& request);

// Destroys the shown document of a target of the tab and makes its in-flight
// results stale: for a holder that goes or changes what it shows (new commit
// details, a selection that is gone).
void diff_slot_clear(Tab& tab, Diff_Target target);

// Fills `doc.rows` from `doc.files`, allocating from the rows' allocator (the
// document's arena); `temp` holds the word diffs' scratch (null: the heap).
void build_diff_rows(Diff_Doc& doc, std::pmr::memory_resource* temp = nullptr);
// A whole document answering `request` from a diff text that was produced
// already: the text is copied into the new document's arena and parsed.
std::unique_ptr<Diff_Doc> diff_doc_from_text(const Diff_Request& request, std::string_view diff_text,
                                             std::pmr::memory_resource* temp = nullptr);
void diff_doc_destroy(Diff_Doc* doc);

// A changed line pair is word-diffed only when both texts are at most this long.
inline constexpr usize kWordDiffLineMax = 2000;

}  // namespace brenvik
