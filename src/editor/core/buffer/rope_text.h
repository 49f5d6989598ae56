// Rope_Text: one editable text held in a rope with its own arena, the store
// behind a plain multi-line editor (the commit description, the prompt
// editors). It implements Text_Source, counts its versions so a view can tell
// that the text changed without comparing it, and keeps an undo history of
// grouped edits.
//
// Memory: the rope, its pool and the pool's lists live in `arena` and go
// with it; the undo history is held in the record's own vectors, so a redo
// tail that a new edit drops gives its memory back for reuse. The pool lives
// inside the arena, so the record may be moved; a Text_Source made from it
// must be made again after a move (the widget asks for one every frame).
#pragma once

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "core/arena.h"
#include "core/types.h"
#include "editor/core/buffer/rope.h"
#include "editor/core/buffer/rope_pool.h"
#include "editor/core/buffer/text_source.h"

namespace brenvik {

// One recorded edit: at `offset`, bytes [removed_at, +removed_length) of
// undo_bytes were replaced by bytes [inserted_at, +inserted_length).
struct Rope_Text_Undo {
    i64 offset = 0;
    i64 removed_at = 0;
    i64 removed_length = 0;
    i64 inserted_at = 0;
    i64 inserted_length = 0;
    i32 group = 0;
};

struct Rope_Text {
    Arena_Ptr arena;             // 1 MiB blocks; holds the pool and the rope
    Rope_Pool* pool = nullptr;   // 16 KiB blocks, inside `arena`
    Rope_Node* root = nullptr;   // never null after rope_text_init
    i64 version = 0;             // +1 on every init, edit, undo and redo
    // Undo: entries before undo_position are applied, the rest can be redone.
    std::vector<Rope_Text_Undo> undo_list;
    std::string undo_bytes;
    i64 undo_position = 0;
    i32 undo_group = 0;          // given to every edit recorded now; only grows
};

// Sets the text up afresh: a new arena and pool, a rope holding `text`, an
// empty undo history, and version + 1. Calling it on a live record replaces
// the text (the old arena is released) and still raises the version, so
// versions only grow.
void rope_text_init(Rope_Text& text, std::string_view initial);

// The whole text in `alloc`; empty when `alloc` cannot give the bytes.
std::string_view rope_text_string(const Rope_Text& text, std::pmr::memory_resource* alloc);

// Replaces `removed` bytes from `start` by `insert` (the range is clamped to
// the text) and records it for undo in the current group; version + 1 even
// when nothing changed.
void rope_text_edit(Rope_Text& text, i64 start, i64 removed, std::string_view insert);

// Closes the current undo group: the next edit starts a new one.
void rope_text_begin_group(Rope_Text& text);

// Undoes the last group (true when there was one; *caret then is where the
// earliest edit of the group ended before it was made). Undo and redo close
// the group, so an edit after them is undone on its own.
bool rope_text_undo(Rope_Text& text, i64* caret);
// Redoes the next undone group (*caret: after the last re-applied insert).
bool rope_text_redo(Rope_Text& text, i64* caret);

// The text's own line ending: "\r\n" when its first line break is one, else "\n".
std::string_view rope_text_newline(const Rope_Text& text);

// The Text_Source template: rope queries, edit, undo, redo and begin_group,
// newline "\n", wrap on; everything else off or empty.
extern const Text_Source kRopeTextSource;

// The template with user_data = `text` and newline = rope_text_newline, so
// Enter and paste keep a "\r\n" text in "\r\n".
Text_Source rope_text_source(Rope_Text* text);

}  // namespace brenvik
