// What the tokenizers of the highlighter share inside this library: the span
// sink, byte classes, constant word sets bucketed by length, and the entry
// point of each tokenizer. Not part of the library's public interface.
#pragma once

#include <array>
#include <climits>
#include <cstring>
#include <string_view>

#include "editor/core/syntax/syntax.h"

namespace brenvik {

// The caller's span array and how much of it is written. Only spans that
// start before `to` and, when `from` is past the line's start, end after
// `from` are kept (the whole line unless a range was asked for); `past` is
// set once a span starting at or after `to` came, and tokenizers whose spans
// come in line order stop scanning there.
struct Span_Out {
    Syntax_Span* data = nullptr;
    i32 cap = 0;
    i32 count = 0;
    i32 from = 0;
    i32 to = INT_MAX;
    bool past = false;
};

// Appends when there is room; otherwise drops the span so scanning can go on.
inline void _push_span(Span_Out* out, i32 start, i32 end, Token_Kind kind) {
    if (start >= out->to) {
        out->past = true;
        return;
    }
    if (out->from > 0 && end <= out->from) return;
    if (out->count < out->cap) out->data[out->count++] = Syntax_Span{start, end, kind};
}

inline bool _has_prefix(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// A line as the tokenizers read it: bytes with a signed length, so offsets
// are the span's own type and reading one past the end yields 0.
struct Line {
    const u8* p = nullptr;
    i32 n = 0;

    explicit Line(std::string_view s) : p(reinterpret_cast<const u8*>(s.data())), n(static_cast<i32>(s.size())) {}
    u8 operator[](i32 i) const { return i >= 0 && i < n ? p[i] : 0; }
    std::string_view view(i32 a, i32 b) const { return {reinterpret_cast<const char*>(p) + a, static_cast<usize>(b - a)}; }
    bool has(i32 i, std::string_view s) const {
        return i >= 0 && i <= n && static_cast<usize>(n - i) >= s.size() && std::memcmp(p + i, s.data(), s.size()) == 0;
    }
};

// Byte classes. Bytes of 0x80 and above belong to none of them.
inline bool is_blank(u8 c) { return c == ' ' || c == '\t'; }
inline bool is_digit(u8 c) { return c >= '0' && c <= '9'; }
inline bool is_alpha(u8 c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_word(u8 c) { return is_alpha(c) || is_digit(c) || c == '_'; }
inline bool is_hex(u8 c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
inline bool is_ascii_punct(u8 c) { return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~'); }
// Brackets and separators that code and assembly colour as punctuation
// (code adds nothing, assembly adds ":").
inline bool is_separator(u8 c) {
    switch (c) {
        case '(': case ')': case ',': case '.': case ';': case '[': case ']': case '{': case '}': return true;
        default: return false;
    }
}
// Operator bytes of code and assembly (code also counts ":").
inline bool is_operator_byte(u8 c) {
    switch (c) {
        case '!': case '#': case '%': case '&': case '*': case '+': case '-': case '/': case '<': case '=':
        case '>': case '?': case '@': case '^': case '|': case '~': return true;
        default: return false;
    }
}
inline u8 fold(u8 c) { return c >= 'A' && c <= 'Z' ? static_cast<u8>(c | 0x20) : c; }

// The end of the run of bytes from `i` that pass `in_class`.
template <class Pred>
inline i32 run_while(const Line& l, i32 i, Pred in_class) {
    while (i < l.n && in_class(l.p[i])) ++i;
    return i;
}

inline i32 skip_blanks(const Line& l, i32 i) { return run_while(l, i, is_blank); }

// Where `needle` next starts at or after `from`, or -1.
inline i32 find(const Line& l, i32 from, std::string_view needle) {
    if (from < 0 || from > l.n) return -1;
    std::string_view hay = l.view(from, l.n);
    usize at = hay.find(needle);
    return at == std::string_view::npos ? -1 : from + static_cast<i32>(at);
}

// A string opened by the quote at `i` and closed by the next unescaped equal
// quote (a backslash skips the byte after it when `escapes` is on). Returns
// the offset after the closing quote, or the line length.
inline i32 scan_quoted(const Line& l, i32 i, bool escapes) {
    const u8 quote = l.p[i];
    i32 j = i + 1;
    while (j < l.n) {
        u8 c = l.p[j];
        if (escapes && c == '\\') {
            j += 2;
            continue;
        }
        ++j;
        if (c == quote) return j;
    }
    return l.n;
}

// ---------------------------------------------------------------------------
// Word sets: constant lists grouped by length at compile time, so a word is
// compared only with entries of its own length.

inline constexpr usize max_word_len = 24;

struct Word_Set {
    const std::string_view* words = nullptr;
    const u16* first = nullptr;  // entries of length L are words[first[L] .. first[L + 1])
};

// Deliberately not constexpr: reaching it while building a table at compile
// time stops the build.
void word_longer_than_max_word_len();

template <usize N>
struct Word_Table {
    std::array<std::string_view, N> words{};
    std::array<u16, max_word_len + 2> first{};
    constexpr Word_Set set() const { return {words.data(), first.data()}; }
};

template <usize N>
constexpr Word_Table<N> make_word_table(const std::array<std::string_view, N>& in) {
    Word_Table<N> t{};
    usize k = 0;
    for (usize len = 0; len <= max_word_len; ++len) {
        t.first[len] = static_cast<u16>(k);
        for (std::string_view w : in)
            if (w.size() == len) t.words[k++] = w;
    }
    t.first[max_word_len + 1] = static_cast<u16>(k);
    if (k != N) word_longer_than_max_word_len();
    return t;
}

template <usize N>
constexpr Word_Table<N> make_word_table(const std::string_view (&in)[N]) {
    std::array<std::string_view, N> a{};
    for (usize i = 0; i < N; ++i) a[i] = in[i];
    return make_word_table(a);
}

// One list followed by another (C++ keywords are C's plus more, and so on).
template <usize A, usize B>
constexpr Word_Table<A + B> make_word_table(const std::string_view (&a)[A], const std::string_view (&b)[B]) {
    std::array<std::string_view, A + B> all{};
    for (usize i = 0; i < A; ++i) all[i] = a[i];
    for (usize i = 0; i < B; ++i) all[A + i] = b[i];
    return make_word_table(all);
}

inline bool word_in(Word_Set set, std::string_view w) {
    if (set.words == nullptr || w.empty() || w.size() > max_word_len) return false;
    for (u16 k = set.first[w.size()]; k < set.first[w.size() + 1]; ++k) {
        const char* e = set.words[k].data();
        if (e[0] == w[0] && std::memcmp(e + 1, w.data() + 1, w.size() - 1) == 0) return true;
    }
    return false;
}

// `word_in` after folding ASCII upper case; the set's entries are lower case.
inline bool _in_list_fold(std::string_view w, Word_Set set) {
    if (w.size() > max_word_len) return false;
    char low[max_word_len];
    for (usize i = 0; i < w.size(); ++i) low[i] = static_cast<char>(fold(static_cast<u8>(w[i])));
    return word_in(set, std::string_view(low, w.size()));
}

// ---------------------------------------------------------------------------
// Tokenizer entry points. Each appends to `out` the spans of `text` with
// offsets relative to `text`; each line starts with the state 0.

void _code_line(Span_Out* out, std::string_view text, Lang lang, Syntax_State* state);
void _markdown_line(Span_Out* out, std::string_view text, Syntax_State* state);
void _html_line(Span_Out* out, std::string_view text);
void _css_line(Span_Out* out, std::string_view text, Syntax_State* state);
void _yaml_line(Span_Out* out, std::string_view text);
void _yaml_value(Span_Out* out, std::string_view text, i32 start);
void _asm_line(Span_Out* out, std::string_view text, Lang lang);

bool _fence_open(std::string_view text, i32 len);
// Whether the bytes at `offset` equal `lower_name` with ASCII case folded.
bool _tag_name_is(std::string_view text, i32 offset, std::string_view lower_name);
// Colours the inside of a tag from `offset` until it ends or the line does;
// `*after` is where scanning goes on. Returns whether the tag ended with "/>".
bool _html_tag(Span_Out* out, std::string_view text, i32 offset, i32* after, bool* ended);
// The first run of three double quotes at or after `start`: true with `*end`
// after the run and any quotes directly following it; else false and the
// line length.
bool _find_triple_quote(std::string_view text, i32 start, i32* end);

// Runs a tokenizer over `text[from, to)` as if it were a line of its own and
// moves the offsets of what it appended by `from`.
template <class Tokenize>
inline void tokenize_embedded(Span_Out* out, std::string_view text, i32 from, i32 to, Tokenize tokenize) {
    i32 before = out->count;
    // The embedded tokenizer counts from its own start.
    const i32 keep_from = out->from, keep_to = out->to;
    out->from = keep_from - from;
    out->to = keep_to == INT_MAX ? INT_MAX : keep_to - from;
    tokenize(out, text.substr(static_cast<usize>(from), static_cast<usize>(to - from)));
    out->from = keep_from;
    out->to = keep_to;
    for (i32 k = before; k < out->count; ++k) {
        out->data[k].start += from;
        out->data[k].end += from;
    }
}

}  // namespace brenvik
