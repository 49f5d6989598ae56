// The small widgets every view is assembled from: buttons, icon buttons,
// check boxes, pills, avatars, the segmented selector, spinner, progress bar,
// section headers, navigation rows, and the row background and focus ring of
// list views. Each is called once per frame and returns what the user did.
#pragma once

#include <span>
#include <string_view>

#include "core/types.h"
#include "ui/icons.h"
#include "ui/ui.h"

namespace brenvik {

enum class Button_Style : u8 { Normal, Primary, Ghost, Danger, Toolbar };

struct Row_Result {
    bool hovered = false;
    bool pressed = false;         // left press on it this frame
    bool held = false;            // left button down while it is active
    bool clicked = false;         // released over it
    bool right_pressed = false;   // hovered and right button pressed
    bool double_pressed = false;  // pressed with a click count of 2 or more
};

// The id text defaults to the label; a Toolbar button shows `badge` (1 or more)
// as a count, "99+" above 99.
bool button(Ui_Context& ui, std::string_view label, Rect r, Button_Style style, Icon icon, bool enabled,
            std::string_view id_text, std::string_view tooltip, i64 badge);
// The width a button needs to show its label whole in the current fonts:
// the label, the icon and the padding on both sides, in whole pixels. Fixed
// layouts take max(their width, this).
f32 button_width(const Ui_Context& ui, std::string_view label, Icon icon, Button_Style style);
// A colour with alpha 0 means the dim text colour. The tooltip text, the icon
// and `extra` make the id.
bool icon_button(Ui_Context& ui, Icon icon, Rect r, std::string_view tooltip, Color colour, bool enabled, u64 extra);
// True in the frame a click flipped `value`.
bool checkbox(Ui_Context& ui, std::string_view label, Rect r, bool& value);
// A capsule label; font 0 is the small font. Returns its width.
// The width `pill` takes for the same label, font, icon and text limit.
f32 pill_width(const Ui_Context& ui, std::string_view label, u8 font, Icon icon, f32 max_text_width);
f32 pill(Ui_Context& ui, f32 x, f32 y, f32 height, std::string_view label, Color fill, Color text_colour, u8 font,
         Icon icon, f32 max_text_width);
// A disc coloured by the name's hash with the initials of its first words,
// sized from the disc so two capitals fit in avatar_text_room.
void avatar(Ui_Context& ui, f32 cx, f32 cy, f32 radius, std::string_view name);
// The width the initials of an avatar of this diameter may take.
f32 avatar_text_room(f32 diameter);
// Sets up ahead the font the initials of avatars of this radius are drawn
// in (it is sized from the disc and made on first use).
u8 avatar_font(Ui_Context& ui, f32 radius);
// Decimal digits written at the end of `buf`; returns that tail. A buffer too
// short keeps the lowest digits.
std::string_view int_text(std::span<char> buf, i64 value);
// Returns the selected index after this frame's clicks.
i64 segmented(Ui_Context& ui, std::string_view id_text, Rect r, std::span<const std::string_view> options,
              i64 selected);
void spinner(Ui_Context& ui, f32 cx, f32 cy, f32 radius, Color colour);
// A negative value shows an indeterminate sliding block.
void progress_bar(Ui_Context& ui, Rect r, f32 value, Color colour);
// Returns the open state after a click toggled it; a negative count is hidden.
bool section_header(Ui_Context& ui, Rect r, std::string_view caption, bool open, i64 count);
// How far from a section header's right edge its count begins: 44, or more
// for a count whose digits need more room. What sits beside the count (a
// plus button) goes left of it.
f32 section_count_width(Ui_Context& ui, i64 count);
// A sidebar row with the Changes (changes set) or History icon and a count pill above 0.
bool nav_row(Ui_Context& ui, Rect r, bool changes, std::string_view label, bool selected, i64 count);
// A home-screen row with a caller-given id; a count of 0 or more is shown.
Row_Result home_nav_row(Ui_Context& ui, Rect r, u64 id, Icon icon, std::string_view label, i64 count,
                        bool selected);
void row_background(Ui_Context& ui, Rect r, bool selected, bool focused, bool hovered);
void focus_ring(Ui_Context& ui, Rect r);

}  // namespace brenvik
