// The fixed 512-byte text of single-line fields, its edit procedures, the
// word boundaries shared with the multi-line editor, and `text_input`, the
// single-line field widget. Every edit keeps the buffer valid UTF-8 as far as
// its input was: cuts and caret moves never land inside a character.
#pragma once

#include <string_view>

#include "core/types.h"
#include "ui/icons.h"
#include "ui/ui.h"

namespace brenvik {

inline constexpr i64 kTextBufferSize = 512;

// Owned by the caller (a tab, a dialog), passed by address every frame.
struct Text_Buffer {
    char bytes[kTextBufferSize] = {};
    i64 len = 0;  // 0 .. 512
};

std::string_view text_buffer_string(const Text_Buffer& buffer);
// Copies `text`, cut to 512 bytes at the start of the character the cut would split.
void text_buffer_set(Text_Buffer& buffer, std::string_view text);
// Copies `text` only when all of it fits, else empties the buffer: a field
// filled with a name or path never holds a part of it that reads as the
// whole. False when it did not fit.
bool text_buffer_fill(Text_Buffer& buffer, std::string_view text);
// Removes the bytes between caret and anchor and puts both at the smaller
// offset; false (and nothing changes) when they are equal.
bool text_buffer_delete(Text_Buffer& buffer, i64& caret, i64& anchor);
// Replaces the selection by as much of `text` as fits, cut at a character
// start; caret and anchor end up behind it. True when a byte was inserted.
bool text_buffer_insert(Text_Buffer& buffer, i64& caret, i64& anchor, std::string_view text);

// Word bytes are ASCII letters, digits, "_" and every byte from 0x80 up (so
// any non-ASCII character is part of a word); everything else separates.
bool is_word_byte(char c);
// Back over separators, then over word bytes: where that word starts.
i64 word_start_before(std::string_view text, i64 offset);
// On over separators, then over word bytes: where that word ends.
i64 word_end_after(std::string_view text, i64 offset);

struct Word_Range {
    i64 start = 0;
    i64 end = 0;
};
// What a double click at `offset` selects: the word (also when the click
// lands just behind it), a run of blanks and tabs, or one other character.
Word_Range word_range_at(std::string_view text, i64 offset);

// The character boundary nearest to x in `text`, measured with `font`: the
// installed measurer's offset, clamped and moved back to a character start.
i64 text_hit_offset(const Ui_Context& ui, u8 font, std::string_view text, f32 x);

// Pointer handling shared by the text widgets: hover with the I-beam cursor,
// a left press makes the widget active, a left release ends that.
struct Text_Press {
    bool hovered = false;
    bool pressed = false;   // left press on it this frame
    bool dragging = false;  // active with the left button down, not the press frame
};
Text_Press text_press(Ui_Context& ui, u64 id, Rect r);

struct Text_Input_Result {
    bool changed = false;    // the buffer was edited this frame
    bool submitted = false;  // Enter
    bool cancelled = false;  // Escape
};

// The single-line field. With `autofocus` the first frame it is drawn gives it
// the keyboard focus with the caret at the end (once per widget state). An
// icon other than None is drawn at the left and the text moves 18 px right.
Text_Input_Result text_input(Ui_Context& ui, std::string_view id_text, Rect r, Text_Buffer& buffer,
                             std::string_view placeholder, bool autofocus, Icon icon);

}  // namespace brenvik
