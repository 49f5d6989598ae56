// What the toolkit draws above the content: popup menus, the modal panel,
// tooltips and toasts. Each paints into the overlay list and registers the
// rect it covers, so the widgets beneath ignore the pointer in the next frame.
#pragma once

#include <initializer_list>
#include <memory_resource>
#include <string_view>

#include "core/types.h"
#include "ui/fit.h"
#include "ui/ui.h"

namespace brenvik {

// Menus: open_menu once (on the click or secondary press), then every frame
//   if (begin_menu(ui, "id")) { menu_item(...); menu_separator(ui); end_menu(ui); }
// Opening a menu replaces any open one. Callers pass width 180. A menu
// grows to fit its widest item but never past the window; one taller than
// the window is shown as tall as the window and scrolls its items (wheel and
// scrollbar), so every item stays within reach.
void open_menu(Ui_Context& ui, std::string_view id_text, f32 anchor_x, f32 anchor_y, f32 width);
bool begin_menu(Ui_Context& ui, std::string_view id_text);
// True when the item was clicked, never in the frame the menu was opened nor
// by the press or release that opened it.
bool menu_item(Ui_Context& ui, std::string_view label, bool enabled, bool danger, std::string_view shortcut);
// The label of an item that names things ("Merge %s into %s"): `fmt` with
// the names, drawn as names are, cut in their middle just enough that the
// label fits the widest menu the window holds, so the action's own words and
// each name's start and end stay readable. Lives in `mem`.
std::string_view menu_label(const Ui_Context& ui, std::pmr::memory_resource* mem, std::string_view fmt,
                            std::initializer_list<std::string_view> names, Name_Neighbours apart = {});
void menu_separator(Ui_Context& ui);
// Closes the menu after a choice, a press outside it or Esc (which it takes).
void end_menu(Ui_Context& ui);
bool menu_is_open(const Ui_Context& ui);
void close_menu(Ui_Context& ui);

// A centred panel over a scrim that blocks everything else; returns the
// content rect. The caller draws the content, then calls end_modal. Until
// the gesture that opened it ends, its widgets see no press or release.
Rect modal_panel(Ui_Context& ui, std::string_view title, f32 width, f32 height);
void end_modal(Ui_Context& ui);

// Called by a hot widget in every frame it offers a tooltip; the text must
// live until draw_tooltip at the end of the frame.
void set_tooltip(Ui_Context& ui, u64 id, std::string_view text);
// Once per frame, before draw_toasts and end_frame.
void draw_tooltip(Ui_Context& ui);

// At most 6 toasts: a seventh drops the oldest. The text is cut to 256 bytes
// (at a character boundary); an Error toast stays twice `seconds`.
void push_toast(Ui_Context& ui, Toast_Kind kind, std::string_view text, f64 seconds);
// Once per frame after all other content, before end_frame.
void draw_toasts(Ui_Context& ui);

}  // namespace brenvik
