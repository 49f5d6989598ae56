// Messages for the user. Failures the user must see are Error toasts, also
// logged at warning level under "toast". Toasts made anywhere on the UI
// thread wait in a short list (at most six, the oldest dropped first, as the
// toolkit keeps them) that the frame hands to the toolkit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"
#include "ui/ui.h"

namespace brenvik {

struct Toast_Note {
    Toast_Kind kind = Toast_Kind::Info;
    std::string text;
    f64 seconds = 0;  // as asked; an Error toast stays twice as long
};

void toast(Toast_Kind kind, std::string_view text, f64 seconds);
// Logs the text at Warn under "toast" and shows it as an Error toast of 4 s.
void toast_error(std::string_view text);
// Hands the waiting toasts over, oldest first, and empties the list.
std::vector<Toast_Note> toasts_take();

}  // namespace brenvik
