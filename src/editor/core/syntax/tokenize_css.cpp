// The style-sheet tokenizer. It knows, within one line, whether it is inside
// a declaration block: outside, words are selectors; inside, a word before
// ":" is a property name.
#include "editor/core/syntax/syntax.h"
#include "editor/core/syntax/tokenize.h"

namespace brenvik {
namespace {

bool is_css_name(u8 c) { return is_word(c) || c == '-'; }
// Narrower than is_css_name: a digit cannot start a word, so a name after ".", ":" or "@" must
// begin with a letter, "_" or "-".
bool starts_css_word(u8 c) { return is_alpha(c) || c == '_' || c == '-'; }

// "#" and its name: a colour of 3, 4, 6 or 8 hex digits, else an id selector.
Token_Kind hash_kind(const Line& l, i32 from, i32 to) {
    i32 len = to - from;
    if (len == 0) return Token_Kind::Punctuation;
    // The run stops at the first byte that is not hex, so reaching `to` means all of them are.
    // "#fff" has length 3 and becomes a Number; "#ffff0" has 5 and becomes a Function.
    bool hex = run_while(l, from, is_hex) >= to;
    return hex && (len == 3 || len == 4 || len == 6 || len == 8) ? Token_Kind::Number : Token_Kind::Function;
}

}  // namespace

void _css_line(Span_Out* out, std::string_view text, Syntax_State* /*state*/) {
    Line l(text);
    bool in_block = false;
    i32 i = 0;
    while (i < l.n) {
        const u8 c = l.p[i];
        // Read through l[] and not l.p[], since i + 1 equals l.n on the last byte.
        const u8 next = l[i + 1];
        // The branches keep `end` at i + 1 or beyond, which is what makes the loop advance.
        i32 end = i + 1;
        Token_Kind kind = Token_Kind::Plain;
        bool colour = true;
        if (is_blank(c)) {
            colour = false;
        } else if (c == '!') {
            // Blanks may follow the "!". Without a match only the "!" is passed over, and the word
            // after it is scanned on its own.
            i32 w = skip_blanks(l, i + 1);
            i32 e = run_while(l, w, is_css_name);
            if (l.view(w, e) == "important") end = e, kind = Token_Kind::Directive;
            else colour = false;
        } else if (c == '"' || c == '\'') {
            end = scan_quoted(l, i, true), kind = Token_Kind::String;
        } else if (c == '#') {
            end = run_while(l, i + 1, is_css_name);
            kind = hash_kind(l, i + 1, end);
        } else if (c == '-' && next == '-') {
            end = run_while(l, i + 2, is_css_name);
            if (end > i + 2) kind = Token_Kind::Type;  // a custom property
            else end = i + 1, colour = false;
        } else if (is_digit(c) || ((c == '-' || c == '.') && is_digit(next))) {
            // Starts past the first byte, which may be "-" or ".": "-1.5em" takes "1.5" here and
            // "em" below.
            end = run_while(l, i + 1, [](u8 b) { return is_digit(b) || b == '.'; });
            end = run_while(l, end, [](u8 b) { return is_alpha(b) || b == '_' || b == '%'; });  // the unit
            kind = Token_Kind::Number;
        } else if (is_alpha(c) || c == '_' || (c == '-' && (is_alpha(next) || next == '_'))) {
            end = run_while(l, i + 1, is_css_name);
            // Tested before in_block, so "rgb(" is a Function on either side of a brace.
            if (l[end] == '(') kind = Token_Kind::Function;
            else if (!in_block) kind = Token_Kind::Keyword;  // an element selector
            else if (l[skip_blanks(l, end)] == ':') kind = Token_Kind::Type;  // a property name
            else colour = false;
        } else if (c == '.' && !in_block && starts_css_word(next)) {
            end = run_while(l, i + 1, is_css_name), kind = Token_Kind::Function;  // a class selector
        } else if (c == ':' && !in_block) {
            // The span keeps its colons: for "::before" the name is sought from i + 2, but the
            // span starts at i.
            i32 colons = next == ':' ? i + 2 : i + 1;
            if (starts_css_word(l[colons])) end = run_while(l, colons, is_css_name), kind = Token_Kind::Function;
            else end = colons, kind = Token_Kind::Punctuation;
        } else if (c == '/' && next == '*') {
            i32 close = find(l, i + 2, "*/");
            end = close < 0 ? l.n : close + 2, kind = Token_Kind::Comment;
        } else if (c == '@' && starts_css_word(next)) {
            end = run_while(l, i + 1, is_css_name), kind = Token_Kind::Directive;
        } else if (c == '{' || c == '}') {
            // A flag, not a depth: one "}" ends the block however many "{" came before.
            in_block = c == '{';
            kind = Token_Kind::Punctuation;
        } else if (c == '(' || c == ')' || c == ',' || c == ':' || c == ';' || c == '[' || c == ']') {
            kind = Token_Kind::Punctuation;
        } else if (c == '*' || c == '+' || c == '=' || c == '>' || c == '~') {
            kind = Token_Kind::Operator;
        } else {
            colour = false;
        }
        if (colour) _push_span(out, i, end, kind);
        i = end;
    }
}

}  // namespace brenvik
