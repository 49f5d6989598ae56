// The frame driver: the window callbacks that draw a frame (`_paint`) and
// take input for the next one. They do nothing until the application is
// ready.
#pragma once

#include <string_view>

#include "editor/platform/window/window.h"

namespace brenvik {

void _paint(void* user, void* native, f32 width, f32 height);
void _key(void* user, window::Window_Key_Event event);
void _text(void* user, std::string_view text);
void _mouse(void* user, const window::Mouse_Event& event);
void _focus(void* user, bool focused);

}  // namespace brenvik
