// The YAML tokenizer: a line's key part (document markers, list dashes, a
// plain or quoted key before ": ") and then its value part (tags, strings,
// anchors, numbers, flow punctuation and the truth words).
#include "editor/core/syntax/syntax.h"
#include "editor/core/syntax/tokenize.h"

namespace brenvik {
namespace {

constexpr std::string_view yaml_word_list[] = {
    "true", "false", "null", "yes", "no", "on", "off", "True", "False", "Null", "Yes",
    "No", "On", "Off", "TRUE", "FALSE", "NULL", "YES", "NO", "ON", "OFF",
};
constexpr auto yaml_words = make_word_table(yaml_word_list);

// A single-quoted YAML string: two single quotes stand for one.
i32 scan_single_quoted(const Line& l, i32 i) {
    i32 j = i + 1;
    while (j < l.n) {
        if (l.p[j] == '\'') {
            if (l[j + 1] != '\'') return j + 1;
            ++j;
        }
        ++j;
    }
    return l.n;
}

i32 scan_yaml_string(const Line& l, i32 i) {
    return l.p[i] == '"' ? scan_quoted(l, i, true) : scan_single_quoted(l, i);
}

// ":" that ends the line or is followed by a blank.
bool is_key_colon(const Line& l, i32 i) { return l[i] == ':' && (i + 1 >= l.n || is_blank(l.p[i + 1])); }

// "---" or "..." at the start, followed only by blanks, or by blanks and a comment.
bool is_document_marker(const Line& l) {
    if (!(l.has(0, "---") || l.has(0, "..."))) return false;
    i32 i = skip_blanks(l, 3);
    return i >= l.n || (i > 3 && l.p[i] == '#');
}

// A key at `i`: sets the end of its text and the offset of its ":".
bool find_key(const Line& l, i32 i, i32* key_end, i32* colon) {
    if (l[i] == '"' || l[i] == '\'') {
        i32 end = scan_yaml_string(l, i);
        i32 k = skip_blanks(l, end);
        if (!is_key_colon(l, k)) return false;  // also when the string runs to the line end
        *key_end = end, *colon = k;
        return true;
    }
    for (i32 j = i; j < l.n; ++j) {
        u8 c = l.p[j];
        if (c == '#' || c == ',' || c == '[' || c == ']' || c == '{' || c == '}') return false;
        if (is_key_colon(l, j)) {
            i32 end = j;
            while (end > i && is_blank(l.p[end - 1])) --end;
            if (end == i) return false;
            *key_end = end, *colon = j;
            return true;
        }
    }
    return false;
}

bool is_tag_byte(u8 c) { return is_word(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == ':'; }
bool is_anchor_byte(u8 c) { return is_word(c) || c == '-' || c == '.' || c == '/' || c == '+'; }

}  // namespace

void _yaml_value(Span_Out* out, std::string_view text, i32 start) {
    Line l(text);
    i32 i = start;
    // A digit run refused as a number ("12px") is refused from every later
    // digit in it too; remembering its end keeps "1111...x" linear.
    i32 refused_until = -1;
    while (i < l.n) {
        const u8 c = l.p[i];
        const u8 next = l[i + 1];
        i32 end = i + 1;
        Token_Kind kind = Token_Kind::Plain;
        bool colour = true;
        if (c == '!') {
            end = run_while(l, next == '!' ? i + 2 : i + 1, is_tag_byte), kind = Token_Kind::Directive;
        } else if (c == '"' || c == '\'') {
            end = scan_yaml_string(l, i), kind = Token_Kind::String;
        } else if (c == '#') {
            if (i == 0 || is_blank(l.p[i - 1])) end = l.n, kind = Token_Kind::Comment;
            else colour = false;
        } else if (c == '&' || c == '*') {
            end = run_while(l, i + 1, is_anchor_byte);
            if (end > i + 1) kind = Token_Kind::Function;
            else colour = false;
        } else if (c == ',' || c == '[' || c == ']' || c == '{' || c == '}') {
            kind = Token_Kind::Punctuation;
        } else if (i < refused_until) {
            colour = false;  // within a refused run only digits and dots remain
        } else if (is_digit(c) || (c == '-' && is_digit(next))) {
            end = run_while(l, i + 1, [](u8 b) { return is_digit(b) || b == '.'; });
            const i32 run_end = end;
            if (l[end] == 'e' || l[end] == 'E') {
                i32 k = end + 1;
                if (l[k] == '+' || l[k] == '-') ++k;
                if (is_digit(l[k])) end = run_while(l, k, is_digit);
            }
            if (is_alpha(l[end]) || l[end] == '_') {  // 12px is no number
                end = i + 1, colour = false;
                refused_until = run_end;
            } else {
                kind = Token_Kind::Number;
            }
        } else if (c == '>' || c == '|') {
            end = run_while(l, i + 1, [](u8 b) { return b == '+' || b == '-' || is_digit(b); });
            kind = Token_Kind::Operator;
        } else if (c == '~') {
            kind = Token_Kind::Keyword;
        } else if (is_alpha(c) || c == '_') {
            end = run_while(l, i, is_word);
            if (word_in(yaml_words.set(), l.view(i, end))) kind = Token_Kind::Keyword;
            else colour = false;
        } else {
            colour = false;
        }
        if (colour) _push_span(out, i, end, kind);
        i = end;
    }
}

void _yaml_line(Span_Out* out, std::string_view text) {
    Line l(text);
    i32 i = skip_blanks(l, 0);
    if (i >= l.n) return;
    if (l.p[i] == '#') {
        _push_span(out, i, l.n, Token_Kind::Comment);
        return;
    }
    if (i == 0 && is_document_marker(l)) {
        _push_span(out, 0, 3, Token_Kind::Operator);
        _yaml_value(out, text, 3);
        return;
    }
    if (l.p[i] == '-' && (i + 1 >= l.n || is_blank(l.p[i + 1]))) {  // a list item
        _push_span(out, i, i + 1, Token_Kind::Operator);
        i = skip_blanks(l, i + 1);
        if (i >= l.n) return;
        if (l.p[i] == '#') {
            _push_span(out, i, l.n, Token_Kind::Comment);
            return;
        }
    }
    i32 key_end = 0, colon = 0;
    if (find_key(l, i, &key_end, &colon)) {
        _push_span(out, i, key_end, Token_Kind::Type);
        _push_span(out, colon, colon + 1, Token_Kind::Punctuation);
        i = skip_blanks(l, colon + 1);
    }
    _yaml_value(out, text, i);
}

}  // namespace brenvik
