// The Markdown and HTML tokenizers. Markdown colours block starts (headings,
// quotes, fences, rules, list markers) and inline code, emphasis and links;
// HTML colours tags and entities and hands script and style text to the code
// and style-sheet tokenizers within the same line.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

#include "editor/core/syntax/syntax.h"
#include "editor/core/syntax/tokenize.h"

namespace brenvik {
namespace {

// ---------------------------------------------------------------------------
// Markdown inline scanning.

// How code spans find their closing run. Most lines have few backticks and
// scan forward from each opener; once those scans have read more than twice
// the line, the line's runs from there on are indexed as (length, start)
// keys in order, and each later opener takes one binary search instead of a
// rescan (a line of runs of every length would otherwise cost n^1.5). A
// short line keeps its index in the stack buffer.
struct Tick_Runs {
    i64 scan_budget = 0;
    bool indexed = false;
    std::array<std::byte, 1024> stack_buffer;
    std::pmr::monotonic_buffer_resource mem{stack_buffer.data(), stack_buffer.size()};
    std::pmr::vector<u64> keys{&mem};

    explicit Tick_Runs(const Line& l) : scan_budget(2 * static_cast<i64>(l.n) + 64) {}
};

u64 _tick_key(i32 run, i32 start) { return static_cast<u64>(run) << 32 | static_cast<u32>(start); }

void _index_ticks(const Line& l, i32 from, Tick_Runs* ticks) {
    ticks->indexed = true;
    for (i32 j = from; j < l.n;) {
        if (l.p[j] != '`') {
            ++j;
            continue;
        }
        i32 end = run_while(l, j, [](u8 c) { return c == '`'; });
        ticks->keys.push_back(_tick_key(end - j, j));
        j = end;
    }
    std::sort(ticks->keys.begin(), ticks->keys.end());
}

// A code span opened by the backtick run at `i`: the offset after the first
// later run of exactly as many backticks, or -1.
i32 code_span_end(const Line& l, i32 i, i32 run, Tick_Runs* ticks) {
    if (!ticks->indexed) {
        i32 j = i + run;
        while (j < l.n && ticks->scan_budget > 0) {
            if (l.p[j] != '`') {
                ++j, --ticks->scan_budget;
                continue;
            }
            i32 end = run_while(l, j, [](u8 c) { return c == '`'; });
            ticks->scan_budget -= end - j;
            if (end - j == run) return end;
            j = end;
        }
        if (j >= l.n) return -1;
        _index_ticks(l, i, ticks);
    }
    auto at = std::lower_bound(ticks->keys.begin(), ticks->keys.end(), _tick_key(run, i + run));
    if (at == ticks->keys.end() || static_cast<i32>(*at >> 32) != run) return -1;
    return static_cast<i32>(*at & 0xFFFFFFFFu) + run;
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

// How far searches for "]" have reached: a line of many "[" before one "]"
// (or none) then costs one search, not one per "[".
struct Close_Scan {
    i32 none_from = INT32_MAX;  // no "]" after this offset
    i32 next_close = -1;        // the first "]" after every offset below it
};

// A link "[text](target)" at `i`: the offset after its ")" (or the line end
// when it is not closed), or -1 when the "[" is plain text.
i32 link_end(const Line& l, i32 i, Close_Scan* scan) {
    if (i >= scan->none_from) return -1;
    i32 close = scan->next_close;
    if (i >= close) {
        close = find(l, i + 1, "]");
        if (close < 0) {
            scan->none_from = i;
            return -1;
        }
        scan->next_close = close;
    }
    if (l[close + 1] != '(') return -1;
    i32 depth = 0;
    for (i32 j = close + 1; j < l.n; ++j) {
        if (l.p[j] == '(') ++depth;
        if (l.p[j] == ')' && --depth == 0) return j + 1;
    }
    return l.n;
}

void markdown_inline(Span_Out* out, const Line& l, i32 i) {
    Close_Scan close_scan;
    Tick_Runs ticks(l);
    while (i < l.n) {
        u8 c = l.p[i];
        if (c == '`') {
            i32 run = run_while(l, i, [](u8 b) { return b == '`'; }) - i;
            i32 end = code_span_end(l, i, run, &ticks);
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
            i32 end = link_end(l, i, &close_scan);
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

// ---------------------------------------------------------------------------
// HTML.

enum class Embedded : u8 { None, Script, Style };

bool is_name_byte(u8 c) { return is_word(c) || c == '-'; }

// Where `lower_name` next starts at or after `from`, compared without case, or -1.
i32 find_fold(const Line& l, i32 from, std::string_view lower_name) {
    for (i32 j = find(l, from, "<"); j >= 0; j = find(l, j + 1, "<"))
        if (_tag_name_is(l.view(0, l.n), j, lower_name)) return j;
    return -1;
}

i32 entity_end(const Line& l, i32 i) {
    i32 k = i + 1;
    if (l[k] == '#') ++k;
    i32 j = run_while(l, k, is_word);
    if (j - k < 1 || j - k > 10 || l[j] != ';') return -1;
    return j + 1;
}

}  // namespace

bool _fence_open(std::string_view text, i32 len) {
    Line l(text.substr(0, static_cast<usize>(len)));
    i32 i = skip_blanks(l, 0);
    u8 mark = l[i];
    if (mark != '`' && mark != '~') return false;
    i32 end = run_while(l, i, [mark](u8 c) { return c == mark; });
    if (end - i < 3) return false;
    return mark != '`' || find(l, end, "`") < 0;
}

void _markdown_line(Span_Out* out, std::string_view text, Syntax_State* /*state*/) {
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

bool _tag_name_is(std::string_view text, i32 offset, std::string_view lower_name) {
    if (offset < 0 || static_cast<usize>(offset) + lower_name.size() > text.size()) return false;
    for (usize k = 0; k < lower_name.size(); ++k)
        if (fold(static_cast<u8>(text[static_cast<usize>(offset) + k])) != static_cast<u8>(lower_name[k])) return false;
    return true;
}

bool _html_tag(Span_Out* out, std::string_view text, i32 i, i32* after, bool* ended) {
    Line l(text);
    *ended = false;
    while (i < l.n) {
        u8 c = l.p[i];
        if (is_blank(c)) {
            ++i;
        } else if (c == '"' || c == '\'') {
            i32 end = scan_quoted(l, i, false);
            _push_span(out, i, end, Token_Kind::String);
            i = end;
        } else if (c == '/') {
            if (l[i + 1] == '>') {
                _push_span(out, i, i + 2, Token_Kind::Punctuation);
                *after = i + 2;
                *ended = true;
                return true;
            }
            ++i;
        } else if (c == '=') {
            _push_span(out, i, i + 1, Token_Kind::Punctuation);
            i = skip_blanks(l, i + 1);
            u8 v = l[i];
            if (i < l.n && v != '"' && v != '\'' && v != '>') {  // an unquoted value
                i32 end = i;
                while (end < l.n && !is_blank(l.p[end]) && l.p[end] != '>' && !(l.p[end] == '/' && l[end + 1] == '>'))
                    ++end;
                _push_span(out, i, end, Token_Kind::String);
                i = end;
            }
        } else if (c == '>') {
            _push_span(out, i, i + 1, Token_Kind::Punctuation);
            *after = i + 1;
            *ended = true;
            return false;
        } else if (is_alpha(c) || c == '_') {
            i32 end = run_while(l, i, [](u8 b) { return is_name_byte(b) || b == ':'; });
            _push_span(out, i, end, Token_Kind::Type);
            i = end;
        } else {
            ++i;
        }
    }
    *after = l.n;
    return false;
}

void _html_line(Span_Out* out, std::string_view text) {
    Line l(text);
    Embedded inside = Embedded::None;
    i32 i = 0;
    while (i < l.n) {
        if (inside != Embedded::None) {
            const bool script = inside == Embedded::Script;
            i32 close = find_fold(l, i, script ? "</script" : "</style");
            i32 stop = close < 0 ? l.n : close;
            if (script) {
                tokenize_embedded(out, text, i, stop, [](Span_Out* o, std::string_view t) {
                    Syntax_State st = 0;
                    _code_line(o, t, Lang::Js, &st);
                });
            } else {
                tokenize_embedded(out, text, i, stop, [](Span_Out* o, std::string_view t) {
                    Syntax_State st = 0;
                    _css_line(o, t, &st);
                });
            }
            if (close < 0) return;
            inside = Embedded::None;
            i = close;
            continue;
        }
        u8 c = l.p[i];
        if (c == '&') {
            i32 end = entity_end(l, i);
            if (end < 0) {
                ++i;
            } else {
                _push_span(out, i, end, Token_Kind::Number);
                i = end;
            }
            continue;
        }
        if (c != '<') {
            ++i;
            continue;
        }
        u8 next = l[i + 1];
        if (l.has(i, "<!--")) {
            i32 close = find(l, i + 4, "-->");
            i32 end = close < 0 ? l.n : close + 3;
            _push_span(out, i, end, Token_Kind::Comment);
            i = end;
        } else if (next == '/') {
            _push_span(out, i, i + 2, Token_Kind::Punctuation);
            i32 end = run_while(l, i + 2, is_name_byte);
            if (end > i + 2) _push_span(out, i + 2, end, Token_Kind::Keyword);
            i = skip_blanks(l, end);
            if (l[i] == '>') {
                _push_span(out, i, i + 1, Token_Kind::Punctuation);
                ++i;
            }
        } else if (next == '!') {
            i32 end = run_while(l, i + 2, is_word);
            _push_span(out, i, end, Token_Kind::Directive);
            bool ended = false;
            _html_tag(out, text, end, &i, &ended);
            if (!ended) return;
        } else if (is_alpha(next) || next == '_') {
            _push_span(out, i, i + 1, Token_Kind::Punctuation);
            i32 end = run_while(l, i + 1, is_name_byte);
            _push_span(out, i + 1, end, Token_Kind::Keyword);
            Embedded pending = Embedded::None;
            if (end - (i + 1) == 6 && _tag_name_is(text, i + 1, "script")) pending = Embedded::Script;
            if (end - (i + 1) == 5 && _tag_name_is(text, i + 1, "style")) pending = Embedded::Style;
            bool ended = false;
            bool self_closing = _html_tag(out, text, end, &i, &ended);
            if (!ended) return;
            if (!self_closing) inside = pending;
        } else {
            _push_span(out, i, i + 1, Token_Kind::Punctuation);
            ++i;
        }
    }
}

}  // namespace brenvik
