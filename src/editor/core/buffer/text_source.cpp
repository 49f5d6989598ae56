// Line-ending helpers every Text_Source user shares: which line break ends
// before an offset (for Backspace) and converting pasted text to a source's
// own line ending.
#include "editor/core/buffer/text_source.h"

#include <cstring>

namespace brenvik {

std::string_view text_source_newline(const Text_Source& source) {
    return source.newline.empty() ? std::string_view("\n") : source.newline;
}

i64 text_source_break_before(const Text_Source& source, i64 offset, std::pmr::memory_resource* temp) {
    if (offset <= 0) return 0;
    i64 line = source.line_of(source.user_data, offset);
    if (line <= 0 || source.line_start(source.user_data, line) != offset) return 0;
    // The previous line's text stops before its trailing "\r"s, so the gap up
    // to this line's start is the break itself (plus stray "\r"s before it).
    i64 prev_start = source.line_start(source.user_data, line - 1);
    i64 prev_text = i64(source.line(source.user_data, line - 1, temp).size());
    return offset - prev_start - prev_text >= 2 ? 2 : 1;
}

std::string_view text_convert_newlines(std::string_view text, std::string_view newline,
                                       std::pmr::memory_resource* temp) {
    if (newline.empty()) newline = "\n";
    usize breaks = 0, crlf = 0;
    for (usize i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        ++breaks;
        if (i > 0 && text[i - 1] == '\r') ++crlf;
    }
    bool unchanged = newline == "\n" ? crlf == 0 : newline == "\r\n" ? crlf == breaks : breaks == 0;
    if (unchanged) return text;
    usize size = text.size() - breaks - crlf + breaks * newline.size();
    auto* out = static_cast<char*>(temp->allocate(size, 1));
    usize w = 0;
    for (usize i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (c == '\n') {
            std::memcpy(out + w, newline.data(), newline.size());
            w += newline.size();
        } else {
            out[w++] = c;
        }
    }
    return {out, w};
}

}  // namespace brenvik
