// Test helper: a line's spans as one readable text, "kw[int] pl[x] op[=]",
// so a table of cases states the expected colouring at a glance; and the
// check of such a table.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "editor/core/syntax/syntax.h"

namespace brenvik {

inline std::string_view kind_tag(Token_Kind k) {
    constexpr std::string_view tags[] = {"pl", "kw", "ty", "str", "com", "num", "op", "pun", "fn", "dir"};
    auto i = static_cast<i32>(k);
    return i >= 0 && i < 10 ? tags[i] : "??";
}

inline std::string spans_text(std::string_view line, Lang lang) {
    Syntax_Span spans[256];
    Syntax_State state = 0;
    i32 n = highlight_line(line, lang, spans, &state);
    std::string out;
    for (i32 k = 0; k < n; ++k) {
        if (!out.empty()) out += ' ';
        out += kind_tag(spans[k].kind);
        out += '[';
        out += line.substr(static_cast<usize>(spans[k].start), static_cast<usize>(spans[k].end - spans[k].start));
        out += ']';
    }
    return out;
}

struct Span_Case {
    Lang lang;
    std::string_view line;
    std::string_view want;
};

inline void expect_cases(std::span<const Span_Case> cases) {
    for (const Span_Case& c : cases) EXPECT_EQ(spans_text(c.line, c.lang), c.want) << to_text(c.lang) << ": " << c.line;
}

}  // namespace brenvik
