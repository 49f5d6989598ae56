// `highlight_line`: hands a line to the tokenizer of its language, and holds
// the three small tokenizers it runs itself: listings of results, debugger
// lines and chat transcripts.
#include <algorithm>
#include <climits>

#include "editor/core/syntax/syntax.h"
#include "editor/core/syntax/tokenize.h"

namespace brenvik {
namespace {

// Tries the headings, then the rule, then a location prefix, and the first that matches decides
// the whole line. A line that matches none gets no span and keeps the default text colour. With
// "a.c:12: x" the first colon is at 3 and the digits end at 6, so [0, 7) becomes Comment and the
// rest Plain.
void _results_line(Span_Out* out, std::string_view text) {
    Line l(text);
    constexpr std::string_view headings[] = {"Search: \"", "Grep: \"", "Marks  (", "Breakpoints  (", "Diagnostics  ("};
    for (std::string_view h : headings) {
        if (_has_prefix(text, h)) {
            _push_span(out, 0, l.n, Token_Kind::Keyword);
            return;
        }
    }
    if (_has_prefix(text, "\xE2\x94\x80")) {  // U+2500, a box-drawing rule
        _push_span(out, 0, l.n, Token_Kind::Comment);
        return;
    }
    // A location prefix "path:12:" (the digits may be missing: "path::").
    i32 colon = find(l, 0, ":");
    // Both -1 (no colon) and 0 (nothing before the colon) mean there is no path to colour.
    if (colon <= 0) return;
    i32 i = run_while(l, colon + 1, is_digit);
    // Reading at l.n yields 0, so a line that ends right after the digits, such as "a.c:12", is
    // rejected here without a separate bounds check.
    if (l[i] != ':') return;
    _push_span(out, 0, i + 1, Token_Kind::Comment);
    _push_span(out, i + 1, l.n, Token_Kind::Plain);
}

// Role and tool lines of a transcript; anything else is Markdown.
void _chat_line(Span_Out* out, std::string_view text, Syntax_State* state) {
    // The trimmed copy lets "### User\r" equal the role line and keeps the line break out of the
    // spans. The Markdown fallback below still gets the untrimmed text.
    std::string_view t = text;
    while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.remove_suffix(1);
    i32 n = static_cast<i32>(t.size());
    if (t == "### User") {
        _push_span(out, 0, n, Token_Kind::Keyword);
        return;
    }
    if (t == "### Assistant") {
        _push_span(out, 0, n, Token_Kind::Function);
        return;
    }
    struct Prefix {
        std::string_view text;
        Token_Kind kind;
    };
    // No entry is a prefix of another, so at most one can match and their order is free. The
    // trailing space in "[mode " is what keeps it from matching "[model ".
    constexpr Prefix prefixes[] = {
        {"[tool: ", Token_Kind::Directive},      {"[model ", Token_Kind::Directive},
        {"[effort ", Token_Kind::Directive},     {"[mode ", Token_Kind::Directive},
        {"[switching to ", Token_Kind::Directive}, {"[?] ", Token_Kind::Number},
        {"    :allow", Token_Kind::Number},      {"    :answer", Token_Kind::Number},
        {"[error]", Token_Kind::Operator},       {"[cancelled]", Token_Kind::Operator},
        {"[no response", Token_Kind::Operator},  {"[agent exited", Token_Kind::Operator},
        {"[unknown command", Token_Kind::Operator},
    };
    for (const Prefix& p : prefixes) {
        if (_has_prefix(t, p.text)) {
            _push_span(out, 0, n, p.kind);
            return;
        }
    }
    _markdown_line(out, text, state);
}

// Both public entry points end up here, so null state, oversized input and empty ranges are
// settled once, before a tokenizer runs.
i32 _highlight(std::string_view line, Lang lang, i32 from, i32 to, std::span<Syntax_Span> spans, Syntax_State* state) {
    Syntax_State scratch = 0;
    if (state == nullptr) state = &scratch;
    // Offsets are 32-bit; a longer line is coloured over its first 2 GiB.
    if (line.size() > static_cast<usize>(INT_MAX)) line = line.substr(0, static_cast<usize>(INT_MAX));
    // The capacity is clamped because the sink counts in i32 while a span's size is a usize.
    Span_Out out{spans.data(), spans.size() > static_cast<usize>(INT_MAX) ? INT_MAX : static_cast<i32>(spans.size()), 0,
                 from, to};
    if (line.empty() || out.cap == 0 || to <= from) return 0;
    switch (lang) {
        case Lang::Md: _markdown_line(&out, line, state); break;
        case Lang::Html: _html_line(&out, line); break;
        case Lang::Css: _css_line(&out, line, state); break;
        case Lang::Yaml: _yaml_line(&out, line); break;
        case Lang::Gas:
        case Lang::Asm: _asm_line(&out, line, lang); break;
        case Lang::Results: _results_line(&out, line); break;
        case Lang::Debug: _push_span(&out, 0, static_cast<i32>(line.size()), Token_Kind::Plain); break;
        case Lang::Chat: _chat_line(&out, line, state); break;
        // Also takes Lang::None and values outside the enum, so a file of no known type still goes
        // through the code tokenizer.
        default: _code_line(&out, line, lang, state); break;
    }
    return out.count;
}

}  // namespace

i32 highlight_line(std::string_view line, Lang lang, std::span<Syntax_Span> spans, Syntax_State* state) {
    // A `from` of 0 switches off the sink's lower filter, so spans are kept from the line's first
    // byte.
    return _highlight(line, lang, 0, INT_MAX, spans, state);
}

i32 highlight_range(std::string_view line, Lang lang, i32 from, i32 to, std::span<Syntax_Span> spans,
                    Syntax_State* state) {
    // A negative `from` is raised to 0 before the range test, so from -5 to 0 counts as empty and
    // yields no spans.
    return _highlight(line, lang, std::max(from, 0), to, spans, state);
}

}  // namespace brenvik
