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
    // The path before a rename, when the caller knows it: git then pairs the
    // two and shows the rename with only the edited lines.
    std::string_view old_path;
    // Read the whole diff, however large ("Show anyway"); otherwise reading
    // stops at kDiffBudget.
    bool whole = false;
    // A fingerprint of the file's status entry (letters, modes, object ids);
    // 0 when unknown. A request equal to the latest one of its target with
    // the same fingerprint runs no git unless the work-tree file changed.
    u64 entry_stamp = 0;
};

// At most this much of git's diff of one file is read unless the whole diff
// was asked for; past it the document holds only a note with the file's size.
inline constexpr i64 kDiffBudget = i64(4) << 20;

// What a work-tree file looked like (lstat) when its diff was read; equal
// stamps mean the file was not written in between.
struct Work_File_Stamp {
    bool exists = false;
    // Written within two seconds of the stamp: a write in the same
    // timestamp tick would not change it, so it proves nothing.
    bool racy = false;
    i64 size = 0;
    i64 mtime_ns = 0;
    i64 ctime_ns = 0;
    u64 inode = 0;
    u32 mode = 0;
    bool operator==(const Work_File_Stamp&) const = default;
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

// A line that may be the widest of its document: its row and a bound on its
// width in cells of the code font (see diff_line_cells).
struct Diff_Wide_Line {
    u32 row = 0;
    u64 cells = 0;
};
inline constexpr usize kDiffWideLines = 8;

// A bound on how many code-font cells a line's text takes, from its bytes
// alone: a printable ASCII character one cell (the font is monospaced), a
// tab to the next stop of four, any other byte one (a character of two to
// four bytes takes at most two cells), and a control character two (drawn
// as a box). The view refines it by measuring the line where it is reached.
u64 diff_line_cells(std::string_view text);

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
    i64 generation = 0;      // the latest request this document answers
    // git's output, by fingerprint and length: an answer with the same
    // bytes keeps the shown document (and its line selection).
    u64 text_hash = 0;
    i64 text_size = 0;
    // The diff passed kDiffBudget and was not read: no files and no rows,
    // and the view offers to read it whole. `file_size` is the file's size
    // in bytes, -1 when it is not known.
    bool too_large = false;
    i64 file_size = -1;
    // The lines with the largest width bounds, largest first, and the
    // largest bound of any other line: the widest line is among them, so
    // the view's sideways scrolling knows its extent without measuring
    // every line.
    std::array<Diff_Wide_Line, kDiffWideLines> wide{};
    u32 wide_count = 0;
    u64 wide_rest = 0;
};

// One place of a tab that shows diffs (see `Tab::diffs`).
struct Diff_Slot {
    std::unique_ptr<Diff_Doc> doc;  // the shown document; none until one arrives
    // The latest request's generation: only a result carrying it is installed.
    i64 generation = 0;
    // The diff view's line selection in `doc`'s rows (the local-changes view
    // passes them to draw_diff); -1: none. A new diff of the same file keeps
    // it on the same lines when they are all still there; any other new
    // document clears it.
    i64 anchor = -1;
    i64 caret = -1;

    // The latest request, owned: the next one that equals it may run no git.
    Diff_Source requested_source = Diff_Source::Unstaged;
    Object_Id requested_commit;
    std::string requested_path;
    std::string requested_old_path;
    bool requested_whole = false;
    u64 requested_stamp = 0;
    bool requested_any = false;
    // The work-tree file when `doc` was read (Unstaged and Untracked).
    Work_File_Stamp file;
    // UI time at which a different diff of the shown file replaced the one
    // before: its buttons may have moved or changed under the pointer, so
    // a click right after this does nothing (see kDiffSettleSeconds).
    f64 replaced_at = -1e9;
};

// How long after the shown diff changed under the pointer its hunk buttons
// ignore clicks: a click that soon was aimed at what was there before.
inline constexpr f64 kDiffSettleSeconds = 0.6;

// The fingerprint of a status entry for `Diff_Request::entry_stamp`.
u64 diff_entry_stamp(const Status_Entry& entry);

// The current tab's place for a target.
Diff_Slot& diff_slot(Tab& tab, Diff_Target target);

// Asks for a diff for the current tab; its target follows from the source.
// A `Commit` request that the shown document already answers does nothing,
// and neither does a `Staged` request equal to the latest one (same paths,
// `whole` and entry fingerprint): the index and HEAD sides are named by the
// fingerprint's object ids. An equal `Unstaged` or `Untracked` request queues
// a job that runs git only when the work-tree file's stamp moved. Every
// other request makes the target's in-flight results stale at once (also
// when no job can be made) and queues a read job. A request for the file
// whose whole diff was asked for keeps asking for all of it.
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

// The rows of `to` that show the lines selected in `from` (rows `anchor` to
// `caret`), when `to` still holds every changed line of that selection in
// the same order; false otherwise (and then the selection is to be cleared).
bool diff_keep_selection(const Diff_Doc& from, const Diff_Doc& to, i64* anchor, i64* caret);

// A changed line pair is word-diffed only when both texts are at most this long.
inline constexpr usize kWordDiffLineMax = 2000;

}  // namespace brenvik
