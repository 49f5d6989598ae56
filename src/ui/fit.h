// Fitting texts that name things into the room they are drawn in: a name or
// path too wide is cut in its middle (its start, "…", its end), so its end
// and its start stay readable, and a sentence that names things cuts the
// names, never its own words. Texts that wrap are laid out here in rows, so
// what a layout measures is exactly what is drawn. Only what is drawn is
// cut: callers keep the whole names for what they do.
#pragma once

#include <initializer_list>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"
#include "ui/ui.h"

namespace brenvik {

inline constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // …

// A text drawn from its start (a subject, a line of a message): its shown
// form (utf8_shown_line) of at most `max_bytes` of it, then "…" when it had
// more. Laying out all of a text megabytes long holds the window for
// seconds, and past a couple of million pixels its width no longer counts
// right, so callers bound what they lay out by more than they can show.
std::string_view shown_start(std::string_view text, usize max_bytes, std::pmr::memory_resource* mem);

// `text` itself when it is at most `width` wide in `font` (0: the interface
// font), else its start, "…" and its end, cut between characters, as wide as
// fits (the start and the end each about half); at worst "…" alone. The
// result lives in `mem` (or is `text`).
std::string_view fit_middle(const Ui_Context& ui, u8 font, std::string_view text, f32 width,
                            std::pmr::memory_resource* mem);

// fit_middle, for a name drawn beside others (its neighbours in a list,
// the other branches of its remote): when the cut would hide the place
// where it differs from one of `neighbours`, so that both would look the
// same, that place is kept too, between two "…" (its start, "…", the
// bytes around the difference, "…", its end).
std::string_view fit_middle_apart(const Ui_Context& ui, u8 font, std::string_view text, f32 width,
                                  std::pmr::memory_resource* mem, std::span<const std::string_view> neighbours);

// For each name of a text, the names it is to be told apart from (none:
// cut as fit_middle cuts).
using Name_Neighbours = std::span<const std::span<const std::string_view>>;

// `fmt` with each "%s" taking the next of `names`, each name drawn as names
// are (utf8_shown_line); when the whole is wider than `width`, the widest
// names are cut in the middle, just enough that it fits (each kept apart
// from its `apart` neighbours), and the words of `fmt` stay whole. Only
// "%s" and "%%" may appear in `fmt`.
std::string_view fit_names(const Ui_Context& ui, u8 font, f32 width, std::pmr::memory_resource* mem,
                           std::string_view fmt, std::span<const std::string_view> names, Name_Neighbours apart = {});
inline std::string_view fit_names(const Ui_Context& ui, u8 font, f32 width, std::pmr::memory_resource* mem,
                                  std::string_view fmt, std::initializer_list<std::string_view> names) {
    return fit_names(ui, font, width, mem, fmt, std::span<const std::string_view>(names.begin(), names.size()));
}

// A text that names things, kept as its words and its names apart, so that
// it is drawn with the names cut and its words whole, while whatever acts on
// it has the names whole.
struct Named_Text {
    std::string words;  // "%s" where a name goes, "%%" for a percent sign
    std::vector<std::string> names;
    // Per name (when given): the names it is drawn beside and must not look like.
    std::vector<std::vector<std::string>> apart;
    bool empty() const { return words.empty(); }
};
// Words that name nothing are taken as they are ("%" and all).
Named_Text named_text(std::string_view words, std::initializer_list<std::string_view> names);
Named_Text named_text(std::string_view plain);
// The text with its names whole (not drawn as names are).
std::string named_whole(const Named_Text& text);
std::string_view fit_names(const Ui_Context& ui, u8 font, f32 width, std::pmr::memory_resource* mem,
                           const Named_Text& text);
// For a text that wraps: each name cut in the middle to at most
// `name_width`, the words as they are; names drawn as names are.
std::string_view cut_names(const Ui_Context& ui, u8 font, f32 name_width, std::pmr::memory_resource* mem,
                           const Named_Text& text);

// The rows of `text` wrapped to `width` (breaks after blanks where one fits,
// else inside a word; a line feed starts a new row), at most `max_rows`: the
// last row then holds all the rest on one line, line breaks as blanks, to be
// cut with an ellipsis where it is drawn. Joined, the rows give the text
// back whenever it was not cut. Rows point into `text` or into `mem`.
void text_rows(const Ui_Context& ui, std::string_view text, u8 font, f32 width, i32 max_rows,
               std::pmr::vector<std::string_view>& rows, std::pmr::memory_resource* mem);

// Draws `text` in rows (text_rows) from the top of `box`, as many as its
// height holds and at least one, each a line of the font's height cut with
// an ellipsis where it is still too wide; returns the height the rows take.
f32 draw_text_rows(Ui_Context& ui, Rect box, std::string_view text, Color colour, u8 font,
                   std::pmr::memory_resource* mem);
// The height draw_text_rows takes for `text` in `width` with room for all
// its rows, up to `max_rows`.
f32 text_rows_height(const Ui_Context& ui, std::string_view text, u8 font, f32 width, i32 max_rows,
                     std::pmr::memory_resource* mem);

}  // namespace brenvik
