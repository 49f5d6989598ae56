// Vector icons: 31 shapes designed on a 16 × 16 grid and recorded into a
// paint list as strokes, circles and small filled shapes, so they scale with
// the display and take any colour.
#pragma once

#include "core/types.h"
#include "editor/core/paint/paint.h"

namespace brenvik {

struct Ui_Context;

enum class Icon : u8 {
    None,
    Branch,
    Tag,
    Remote,
    Stash,
    Commit,
    Changes,
    History,
    Fetch,
    Pull,
    Push,
    Refresh,
    Plus,
    Minus,
    Check,
    Close,
    Chevron_Right,
    Chevron_Down,
    Chevron_Up,
    Search,
    File,
    Folder,
    Merge,
    Warning,
    Undo,
    Arrow_Left,
    Arrow_Right,
    Dot,
    More,
    Settings,
    Sparkle,
    Contrast,
};

inline constexpr int kIconCount = 31;  // Branch .. Contrast

// Draws the icon in a square of side `size` centred in `rect`. `None`,
// values past `Contrast` and a size that is not positive draw nothing.
void draw_icon(Paint_List* list, Rect rect, Icon icon, Color colour, f32 size);
// The same into the context's current list.
void draw_icon(Ui_Context& ui, Rect rect, Icon icon, Color colour, f32 size);

}  // namespace brenvik
