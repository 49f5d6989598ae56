// The merge document: the three-way merge of one conflicted file. It keeps
// the base, ours and theirs texts with their lines, the regions the three-way
// diff cuts them into, and the merged result in a rope that the user edits;
// every change to the result is recorded for grouped undo and redo.
//
// Invariants: the regions tile the result (the first starts at 0, each starts
// where the one before ends, the last ends at the result's length) and tile
// the three sides' lines the same way; their number is fixed when the
// document is built; an Unresolved region has an empty output range; every
// line the document itself writes ends with its EOL. A document is used on
// the UI thread only.
#pragma once

#include <array>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "core/arena.h"
#include "core/types.h"
#include "editor/core/buffer/rope.h"
#include "editor/core/buffer/rope_pool.h"
#include "editor/core/buffer/text_source.h"
#include "editor/core/textdiff/textdiff.h"

namespace brenvik {

enum class Side : u8 { Base = 0, Ours = 1, Theirs = 2 };
std::string_view to_text(Side side);

// How a region is settled, and so what its text is.
enum class Resolution : u8 {
    Auto = 0,         // not a conflict: the lines chosen at build time, as the user may have edited them
    Unresolved = 1,   // open conflict: always empty, written out with markers
    Ours = 2,         // ours lines
    Theirs = 3,       // theirs lines
    Ours_Theirs = 4,  // ours lines, then theirs lines
    Theirs_Ours = 5,  // theirs lines, then ours lines
    Base = 6,         // base lines
    Picked = 7,       // the ticked ours and theirs lines
    Custom = 8,       // typed by hand or set from a given text
};
std::string_view to_text(Resolution resolution);

struct Doc_Side {
    std::string_view text;                   // the input, copied into the document arena
    std::span<const std::string_view> lines;  // views into `text`, without "\n" or the "\r" of "\r\n"
    std::span<const u32> ids;                 // one id per line, from the document's one interner
    bool ends_with_newline = true;            // the text is empty or ends in "\n"
};

struct Region {
    Hunk_Kind kind = Hunk_Kind::Unchanged;
    i64 base_start = 0;
    i64 base_end = 0;
    i64 ours_start = 0;
    i64 ours_end = 0;
    i64 theirs_start = 0;
    i64 theirs_end = 0;
    Resolution resolution = Resolution::Auto;
    bool edited = false;    // changed by hand (a conflict so changed is also Custom)
    i64 output_start = 0;   // byte range of the region's text in the result
    i64 output_end = 0;
    // One tick per ours line, then one per theirs line; empty until ticked or
    // implied by a resolution. The arrays live in the document arena and are
    // never changed once made, so undo snapshots may share them.
    std::span<const bool> picks;
    bool theirs_first = false;  // with Picked, ticked theirs lines come first
    bool eol_added = false;     // typed into while empty, with the EOL appended
};

// One recorded change; texts and snapshots live in the undo arena.
struct Undo_Entry {
    i64 offset = 0;
    std::string_view removed;
    std::string_view inserted;
    i64 first_region = 0;
    std::span<const Region> before;  // regions first_region.. before the change
    std::span<const Region> after;   // the same regions after it
    i64 delta = 0;                   // inserted length minus removed length
    i32 group = 0;
};

struct Merge_Doc {
    Arena_Ptr arena;       // sides, lines, ids, regions, pick arrays, the pool's blocks
    Arena_Ptr undo_arena;  // undo texts and region snapshots
    Rope_Pool pool;        // over `arena`, 64 KiB blocks
    Rope_Node* result = nullptr;
    std::array<Doc_Side, 3> sides;  // indexed by Side
    std::span<Region> regions;      // in text order, inside `arena`
    std::string_view eol = "\n";    // "\n" or "\r\n"
    // Entries before undo_position are applied; the rest can be redone.
    std::vector<Undo_Entry> undo_list;
    i64 undo_position = 0;
    i32 undo_group = 0;       // given to every entry recorded now; only goes up
    i64 change_counter = 0;   // +1 per recorded change and per undo or redo that did something
    std::string_view path;    // inside `arena`
    // Undo memory accounting for compaction: bytes taken from undo_arena, and
    // how many of them entries still in undo_list refer to.
    i64 undo_arena_bytes = 0;
    i64 undo_live_bytes = 0;
};

// Builds the document, or returns null when its memory cannot be had. All
// three texts empty give one empty Auto region, so edits always have a home.
Merge_Doc* doc_create(std::string_view path, std::string_view base, std::string_view ours, std::string_view theirs);
// Frees the undo list, both arenas and the record. Null is fine.
void doc_destroy(Merge_Doc* doc);

struct Doc_Output {
    std::string_view text;  // in the caller's allocator
    bool resolved = true;   // no conflict was left Unresolved
};
// The text to save: each region's result bytes, and each Unresolved region as
// a block between "<<<<<<< ours", "||||||| base", "=======" and
// ">>>>>>> theirs". The final line break is dropped when the side that
// supplies the last region has none; where all sides agree on its lines, the
// side that added or dropped the break against base decides.
Doc_Output doc_output(const Merge_Doc* doc, std::pmr::memory_resource* alloc);

// The text a resolution gives a region (empty for Auto, Unresolved, Custom).
std::string_view region_text_for(const Merge_Doc* doc, const Region& region, Resolution resolution,
                                 std::pmr::memory_resource* alloc);

// Settles one conflict region as one undo group; only Ours, Theirs,
// Ours_Theirs, Theirs_Ours, Base and Unresolved are taken (ticks go through
// doc_pick_lines). Any other index, conflict or not, does nothing.
void doc_resolve(Merge_Doc* doc, i64 index, Resolution resolution);
// Settles every Unresolved conflict in one undo group; returns the new
// current undo group. Takes the same resolutions as doc_resolve.
i32 doc_resolve_all(Merge_Doc* doc, Resolution resolution);
// Settles one conflict region as Custom with `text`, rewritten line by line
// with the document's EOL; one undo group.
void doc_resolve_text(Merge_Doc* doc, i64 index, std::string_view text);
// Ticks or unticks the lines first..last (line indices of that side's text,
// clipped to the region) of Ours or Theirs in a conflict that is neither Base
// nor Custom, and settles it by what is ticked; one undo group.
void doc_pick_lines(Merge_Doc* doc, i64 index, Side side, i64 first_line, i64 last_line, bool ticked);

// The next Unresolved region after `after`, cyclically (from 0 when
// negative); else the first conflict region; else -1.
i64 doc_next_conflict(const Merge_Doc* doc, i64 after);
// The conflict at a result offset: an empty Unresolved conflict sitting at
// it first, else the conflict whose range holds it; -1 when none.
i64 doc_conflict_at(const Merge_Doc* doc, i64 offset);

// Undo / redo one group; false with *caret = 0 when there is nothing to do.
// Both start a new group, so an edit after them is undone on its own.
bool doc_undo(Merge_Doc* doc, i64* caret);
bool doc_redo(Merge_Doc* doc, i64* caret);
// The editor's edit: clamps the range, converts line breaks to the EOL,
// gives text typed into an empty conflict a line ending, returns a conflict
// whose typed text is erased to Unresolved, and records it as a hand edit in
// the current group.
void doc_edit(Merge_Doc* doc, i64 start, i64 removed, std::string_view text);

// The result's length and its bytes (for views and tests); `alloc` gets them.
i64 doc_length(const Merge_Doc* doc);
std::string_view doc_result_text(const Merge_Doc* doc, std::pmr::memory_resource* alloc);

// The Text_Source procedures over the result: line queries, doc_edit, undo,
// redo and begin_group; line numbers and tab inserts on, wrap off.
extern const Text_Source kMergeDocSource;
// The template with user_data = doc and newline = its EOL. The resolver adds
// its own line_background, line_spans, offset_y, spacers and hide_caret.
Text_Source doc_text_source(Merge_Doc* doc);

}  // namespace brenvik
