// The Markdown and YAML tokenizers remember how far their scans reached, so
// crafted long lines stay linear. The tokens must not change for it: the
// tokenizers as they were, rescanning from every opener, are kept here as
// the reference, and both must colour a corpus of generated lines alike.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "editor/core/syntax/syntax.h"
#include "editor/core/syntax/tokenize.h"

namespace brenvik {
namespace reference {

// A code span opened by the backtick run at `i`: the offset after a closing
// run of exactly as many backticks, or -1.
i32 code_span_end(const Line& l, i32 i, i32 run) {
    i32 j = i + run;
    while (j < l.n) {
        if (l.p[j] != '`') {
            ++j;
            continue;
        }
        i32 end = run_while(l, j, [](u8 c) { return c == '`'; });
        if (end - j == run) return end;
        j = end;
    }
    return -1;
}

// Whether stars at `i` (`len` of them) may open emphasis.
bool emphasis_opens(const Line& l, i32 i, i32 len) {
    if (i + len >= l.n) return false;
    u8 after = l.p[i + len];
    if (is_blank(after)) return false;
    if (!is_ascii_punct(after)) return true;
    return i == 0 || is_blank(l.p[i - 1]) || is_ascii_punct(l.p[i - 1]);
}

// The offset after the stars that close emphasis opened by `len` stars and
// scanned from `from` (at least 1), or the line end when none closes it.
i32 emphasis_end(const Line& l, i32 from, i32 len) {
    i32 j = from;
    while (j < l.n) {
        if (l.p[j] != '*') {
            ++j;
            continue;
        }
        bool pair = l[j + 1] == '*';
        if (len == 1 && pair) {  // a single star is never half of "**"
            j += 2;
            continue;
        }
        if (len == 2 && !pair) {
            ++j;
            continue;
        }
        u8 before = l.p[j - 1];
        if (!is_blank(before)) {
            if (!is_ascii_punct(before)) return j + len;
            u8 after = l[j + len];
            if (j + len >= l.n || is_blank(after) || is_ascii_punct(after)) return j + len;
        }
        ++j;
    }
    return l.n;
}

// A link "[text](target)" at `i`: the offset after its ")" (or the line end
// when it is not closed), or -1 when the "[" is plain text. `*no_close_from`
// remembers where a search for "]" already failed, so a line of many "["
// stays linear.
i32 link_end(const Line& l, i32 i, i32* no_close_from) {
    if (i >= *no_close_from) return -1;
    i32 close = find(l, i + 1, "]");
    if (close < 0) *no_close_from = i;
    if (close < 0 || l[close + 1] != '(') return -1;
    i32 depth = 0;
    for (i32 j = close + 1; j < l.n; ++j) {
        if (l.p[j] == '(') ++depth;
        if (l.p[j] == ')' && --depth == 0) return j + 1;
    }
    return l.n;
}

void markdown_inline(Span_Out* out, const Line& l, i32 i) {
    i32 no_close_from = l.n;
    while (i < l.n) {
        u8 c = l.p[i];
        if (c == '`') {
            i32 run = run_while(l, i, [](u8 b) { return b == '`'; }) - i;
            i32 end = code_span_end(l, i, run);
            if (end < 0) {
                i += run;
                continue;
            }
            _push_span(out, i, end, Token_Kind::String);
            i = end;
        } else if (c == '*') {
            i32 len = l[i + 1] == '*' ? 2 : 1;
            if (!emphasis_opens(l, i, len)) {
                i += len;
                continue;
            }
            i32 end = emphasis_end(l, i + len, len);
            _push_span(out, i, end, Token_Kind::Type);
            i = end;
        } else if (c == '[') {
            i32 end = link_end(l, i, &no_close_from);
            if (end < 0) {
                ++i;
                continue;
            }
            _push_span(out, i, end, Token_Kind::Function);
            i = end;
        } else if (c == '|') {
            _push_span(out, i, i + 1, Token_Kind::Punctuation);
            ++i;
        } else {
            ++i;
        }
    }
}

// Whether every byte of the line is `mark` or a space, with at least three marks.
bool is_rule_line(const Line& l, u8 mark) {
    i32 marks = 0;
    for (i32 i = 0; i < l.n; ++i) {
        if (l.p[i] == mark) ++marks;
        else if (l.p[i] != ' ') return false;
    }
    return marks >= 3;
}

bool is_table_rule(const Line& l) {
    for (i32 i = 0; i < l.n; ++i) {
        u8 c = l.p[i];
        if (c != '|' && c != ' ' && c != '-' && c != ':') return false;
    }
    return true;
}

void markdown_line(Span_Out* out, std::string_view text, Syntax_State* /*state*/) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    Line l(text);
    if (l.n == 0) return;

    i32 hashes = run_while(l, 0, [](u8 c) { return c == '#'; });
    if (hashes >= 1 && hashes <= 6 && (hashes == l.n || is_blank(l.p[hashes]))) {
        _push_span(out, 0, l.n, Token_Kind::Keyword);
        return;
    }
    if (l.p[0] == '>') {
        _push_span(out, 0, l.n, Token_Kind::Comment);
        return;
    }
    if (_fence_open(text, l.n)) {
        _push_span(out, 0, l.n, Token_Kind::String);
        return;
    }
    if ((l.p[0] == '-' || l.p[0] == '=') && is_rule_line(l, l.p[0])) {
        _push_span(out, 0, l.n, Token_Kind::Operator);
        return;
    }
    if (l.p[0] == '|' && is_table_rule(l)) {
        _push_span(out, 0, l.n, Token_Kind::Punctuation);
        return;
    }

    i32 i = skip_blanks(l, 0);
    u8 c = l[i];
    if ((c == '*' || c == '+' || c == '-') && l[i + 1] == ' ') {
        _push_span(out, i, i + 2, Token_Kind::Operator);
        i += 2;
    } else {
        i32 digits = run_while(l, i, is_digit);
        if (digits > i && l[digits] == '.' && l[digits + 1] == ' ') {
            _push_span(out, i, digits + 2, Token_Kind::Operator);
            i = digits + 2;
        }
    }
    markdown_inline(out, l, i);
}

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

void yaml_value(Span_Out* out, std::string_view text, i32 start) {
    Line l(text);
    i32 i = start;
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
        } else if (is_digit(c) || (c == '-' && is_digit(next))) {
            end = run_while(l, i + 1, [](u8 b) { return is_digit(b) || b == '.'; });
            if (l[end] == 'e' || l[end] == 'E') {
                i32 k = end + 1;
                if (l[k] == '+' || l[k] == '-') ++k;
                if (is_digit(l[k])) end = run_while(l, k, is_digit);
            }
            if (is_alpha(l[end]) || l[end] == '_') end = i + 1, colour = false;  // 12px is no number
            else kind = Token_Kind::Number;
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

void yaml_line(Span_Out* out, std::string_view text) {
    Line l(text);
    i32 i = skip_blanks(l, 0);
    if (i >= l.n) return;
    if (l.p[i] == '#') {
        _push_span(out, i, l.n, Token_Kind::Comment);
        return;
    }
    if (i == 0 && is_document_marker(l)) {
        _push_span(out, 0, 3, Token_Kind::Operator);
        yaml_value(out, text, 3);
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
    yaml_value(out, text, i);
}

}  // namespace reference

namespace {

std::vector<Syntax_Span> reference_spans(std::string_view line, Lang lang) {
    std::vector<Syntax_Span> spans(4096);
    Span_Out out{spans.data(), static_cast<i32>(spans.size()), 0};
    Syntax_State state = 0;
    if (lang == Lang::Md) reference::markdown_line(&out, line, &state);
    else reference::yaml_line(&out, line);
    spans.resize(static_cast<usize>(out.count));
    return spans;
}

std::vector<Syntax_Span> spans_now(std::string_view line, Lang lang) {
    std::vector<Syntax_Span> spans(4096);
    Syntax_State state = 0;
    spans.resize(static_cast<usize>(highlight_line(line, lang, spans, &state)));
    return spans;
}

// Lines of the bytes that steer the scans, sometimes with long backtick runs
// or long digit runs, and now and then long enough that the remembered
// reach takes over from plain rescanning.
std::string random_line(std::mt19937& rng, std::string_view alphabet) {
    usize len = rng() % 8 == 0 ? 500 + rng() % 3000 : rng() % 80;
    std::string s;
    while (s.size() < len) {
        u32 pick = rng() % 16;
        if (pick == 0) s += std::string(1 + rng() % 6, '`');
        else if (pick == 1) s += std::string(1 + rng() % 12, '1');
        else s += alphabet[rng() % alphabet.size()];
    }
    return s;
}

// Runs of every length once, then a closer for some: many failed searches.
std::string growing_ticks(std::mt19937& rng, usize runs) {
    std::string s = "x ";
    for (usize run = 1; run <= runs; ++run) s += std::string(run, '`') + (rng() % 3 ? " a " : " [b] ");
    for (usize k = 0; k < 5; ++k) s += std::string(1 + rng() % runs, '`') + " ";
    return s;
}

bool same(const std::vector<Syntax_Span>& a, const std::vector<Syntax_Span>& b) {
    if (a.size() != b.size()) return false;
    for (usize k = 0; k < a.size(); ++k)
        if (a[k].start != b[k].start || a[k].end != b[k].end || a[k].kind != b[k].kind) return false;
    return true;
}

TEST(TokenizerReach, SameTokensAsRescanning) {
    struct Corpus {
        Lang lang;
        std::string_view alphabet;
    };
    const Corpus corpora[] = {
        {Lang::Md, "[]()`*  ab\\#>-|1.!"},
        {Lang::Yaml, "1.eE-+x_ :'\"#&*!a[,{}0"},
    };
    std::mt19937 rng(31);
    for (const Corpus& c : corpora) {
        for (int round = 0; round < 6000; ++round) {
            std::string line = round % 200 == 0 && c.lang == Lang::Md ? growing_ticks(rng, 40 + rng() % 80)
                                                                      : random_line(rng, c.alphabet);
            ASSERT_TRUE(same(spans_now(line, c.lang), reference_spans(line, c.lang)))
                << to_text(c.lang) << ": " << testing::PrintToString(line);
        }
    }
}

}  // namespace
}  // namespace brenvik
