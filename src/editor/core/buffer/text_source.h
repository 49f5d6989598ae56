// Text_Source: the record through which the multi-line editor widget reads
// and edits a text without knowing how it is stored (a Rope_Text, the merge
// document). A store fills one, as a rule by copying a constant template and
// setting user_data; the widget copies it every frame and never keeps it.
//
// Units: offsets and lengths are byte offsets into the whole text, line
// indexes count from 0. A line break is one "\n"; the "\r" of a "\r\n" pair
// belongs to the break, never to the line's text. Texts and span lists that
// a procedure returns live in the `temp` memory the caller passes (the
// frame's temporary memory) until the end of the frame.
#pragma once

#include <memory_resource>
#include <span>
#include <string_view>

#include "core/types.h"
#include "editor/core/paint/paint.h"

namespace brenvik {

// Extra vertical space above display row `line` (counts only without wrap).
struct Text_Spacer {
    i64 line = 0;
    f32 height = 0;
};

struct Text_Source {
    void* user_data = nullptr;
    // Number of lines ("\n" bytes plus one); the widget treats < 1 as 1.
    i64 (*line_count)(void* user) = nullptr;
    // Line `index` without its line break (every trailing "\r"/"\n" dropped).
    std::string_view (*line)(void* user, i64 index, std::pmr::memory_resource* temp) = nullptr;
    // Offset of the first byte of line `index`.
    i64 (*line_start)(void* user, i64 index) = nullptr;
    // Index of the line holding `offset` (the "\n" bytes before it).
    i64 (*line_of)(void* user, i64 offset) = nullptr;
    i64 (*length)(void* user) = nullptr;
    // Replaces `removed` bytes from `start` by `text`; either may be empty.
    // May be null only for a read-only source.
    void (*edit)(void* user, i64 start, i64 removed, std::string_view text) = nullptr;
    // Undo / redo the last / next group; true when something happened, with
    // the caret offset in *caret. Present together or both null.
    bool (*undo)(void* user, i64* caret) = nullptr;
    bool (*redo)(void* user, i64* caret) = nullptr;
    // Closes the current undo group; null: the widget never splits groups.
    void (*begin_group)(void* user) = nullptr;
    // Background of line `index`, drawn when its alpha is above 0.
    Color (*line_background)(void* user, i64 index) = nullptr;
    // Colour spans over `text` (the line as `line` returned it), in `temp`.
    std::span<const Color_Span> (*line_spans)(void* user, i64 index, std::string_view text,
                                              std::pmr::memory_resource* temp) = nullptr;
    // Sorted by line.
    std::span<const Text_Spacer> spacers;
    // What Enter inserts and what joins copied lines; empty means "\n".
    std::string_view newline;
    bool read_only = false;
    bool line_numbers = false;
    bool tab_inserts = false;
    bool hide_caret = false;
    bool wrap = false;
    // Y of the row that holds `offset`, in pixels from the top of the content.
    f32 (*offset_y)(void* user, i64 offset) = nullptr;
};

// The source's line ending: its `newline`, or "\n" when that is empty.
std::string_view text_source_newline(const Text_Source& source);

// Bytes of the line break that ends right before `offset`: 2 for "\r\n", 1
// for a lone "\n", 0 when `offset` is not the start of a line (or is 0).
// Backspace at a line start removes exactly this many bytes, whatever the
// source's `newline` says, so a text with mixed endings never loses a
// character or keeps half a "\r\n".
i64 text_source_break_before(const Text_Source& source, i64 offset, std::pmr::memory_resource* temp);

// `text` with every line break ("\r\n" or "\n") written as `newline` ("\n"
// when empty), in `temp`; the text itself when nothing changes. For pasted
// text, so that it takes the document's line ending.
std::string_view text_convert_newlines(std::string_view text, std::string_view newline,
                                       std::pmr::memory_resource* temp);

}  // namespace brenvik
