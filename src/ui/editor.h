// `editor`: the immediate-mode multi-line text editor over any Text_Source.
// It keeps no text of its own: each frame it lays the source out again,
// draws only the visible rows, and sends every change back through the
// source's `edit`. Caret, anchor and scroll live in the Widget_State of its
// id (scroll_y, scroll_target, scroll_x, desired_x, caret, anchor,
// click_mode, click_anchor), so a caller may move the caret by writing them.
#pragma once

#include <string_view>

#include "core/types.h"
#include "editor/core/buffer/text_source.h"
#include "ui/ui.h"

namespace brenvik {

struct Editor_Result {
    bool changed = false;  // edited, undone or redone this frame
    i64 caret = 0;         // after this frame, clamped to the text
    bool focused = false;  // holds the keyboard focus
};

// The placeholder shows while the text is empty. `source` is copied; the
// widget never keeps it past the call.
Editor_Result editor(Ui_Context& ui, std::string_view id_text, Rect r, const Text_Source& source,
                     std::string_view placeholder);

}  // namespace brenvik
