// Text from an AI tool as it may reach the user or git: the tool's words
// stay, while whatever a terminal would act on instead of printing goes
// before the text is shown, committed or written into a file.
#pragma once

#include <string>
#include <string_view>

namespace brenvik {

// `text` with terminal escape sequences removed whole (CSI, OSC ended by BEL
// or ST, DCS, SOS, PM and APC ended by ST, and ESC with intermediates and a
// final byte; in their seven-bit form, as C1 characters and as raw C1 bytes
// of no UTF-8 character), then every control character but line feed and
// tab, the bidirectional override and isolate characters (U+202A-U+202E,
// U+2066-U+2069) and marks (U+200E, U+200F, U+061C). Bytes of no
// well-formed character become U+FFFD.
// A character that `own` holds stays (with the sequences it would open):
// the text the answer belongs to, such as the lines of a conflict, may
// legitimately carry it.
std::string ai_strip_controls(std::string_view text, std::string_view own = {});

}  // namespace brenvik
