// The assembly tokenizer for GNU-style (`Gas`) and Intel-style (`Asm`)
// source. A flag tracks whether the statement word (label, directive or
// mnemonic) is still expected; after it, words are operands.
#include <algorithm>
#include <span>

#include "editor/core/syntax/syntax.h"
#include "editor/core/syntax/tokenize.h"

namespace brenvik {
namespace {

// Consulted only in operand position: once the statement word is past, these words come out as
// keywords in both dialects, while names that are neither registers nor listed here get no span.
constexpr std::string_view size_word_list[] = {
    "byte", "word", "dword", "qword", "tbyte", "tword", "oword", "xmmword", "ymmword", "zmmword",
    "ptr", "offset", "rel", "abs", "short", "near", "far", "seg", "wrt", "dup",
};
// A word from this list is coloured like a mnemonic but leaves the statement word still expected,
// so in "rep movsb" both words become keywords.
constexpr std::string_view prefix_list[] = {"lock", "rep", "repe", "repz", "repne", "repnz", "times"};
// These words have a second use: when one of them follows the first word of an Intel-style
// statement, that first word is coloured as a name being defined. Adding an entry therefore
// changes the colour of the word before it as well as its own.
constexpr std::string_view data_directive_list[] = {
    "db", "dw", "dd", "dq", "dt", "do", "dy", "dz", "du", "dp", "resb", "resw", "resd", "resq", "rest", "reso",
    "resy", "resz", "rb", "rw", "rd", "rq", "equ", "proc", "endp", "macro", "endm", "label", "segment", "ends",
    "struc", "struct",
};
// Directives that take no name in front of them. They are kept apart from the data list so that a
// word standing before one of these is not taken for a definition.
constexpr std::string_view other_directive_list[] = {
    "section", "global", "extern", "extrn", "common", "static", "bits", "use16", "use32", "use64",
    "default", "org", "align", "alignb", "cpu", "incbin", "include", "includelib", "absolute",
    "endstruc", "istruc", "iend", "at", "public", "assume", "end", "option", "format", "entry",
};
// Decides what a "#" at the start of a GNU-style statement means: followed by one of these words,
// in exactly this case, it is a directive; otherwise the rest of the line is a comment.
constexpr std::string_view gas_preprocessor_list[] = {
    "include", "define", "undef", "if", "ifdef", "ifndef", "elif", "else", "endif", "error", "warning",
    "pragma", "line",
};
// Only names without a register number belong here; numbered ones such as r8 or xmm3 are matched
// by the family tables below.
constexpr std::string_view x86_register_list[] = {
    "al", "ah", "ax", "eax", "rax", "bl", "bh", "bx", "ebx", "rbx", "cl", "ch", "cx", "ecx", "rcx",
    "dl", "dh", "dx", "edx", "rdx", "si", "sil", "esi", "rsi", "di", "dil", "edi", "rdi", "bp",
    "bpl", "ebp", "rbp", "sp", "spl", "esp", "rsp", "ip", "eip", "rip", "cs", "ds", "es", "fs", "gs", "ss",
};
constexpr std::string_view gas_register_list[] = {"lr", "fp", "pc", "xzr", "wzr", "wsp", "ra", "gp", "tp", "zero"};

constexpr auto size_words = make_word_table(size_word_list);
constexpr auto prefixes = make_word_table(prefix_list);
constexpr auto data_directives = make_word_table(data_directive_list);
constexpr auto other_directives = make_word_table(other_directive_list);
constexpr auto gas_preprocessor = make_word_table(gas_preprocessor_list);
constexpr auto x86_registers = make_word_table(x86_register_list);
constexpr auto gas_registers = make_word_table(gas_register_list);

// A register name made of a fixed prefix and a decimal number from 0 to `highest`, inclusive. The
// prefix must be lower case, because only the source word is folded before the comparison.
struct Reg_Family {
    std::string_view prefix;
    u8 highest = 0;
};

constexpr Reg_Family x86_families[] = {
    {"r", 15}, {"xmm", 31}, {"ymm", 31}, {"zmm", 31}, {"mm", 7}, {"k", 7}, {"st", 7}, {"cr", 15}, {"dr", 15},
};
// Further families of other architectures that GNU-style sources use.
constexpr Reg_Family gas_families[] = {
    {"x", 31}, {"w", 30}, {"v", 31}, {"q", 31}, {"d", 31}, {"s", 31}, {"h", 31}, {"b", 31},
    {"z", 31}, {"p", 15}, {"a", 7},  {"t", 6},  {"f", 31}, {"ft", 11}, {"fa", 7}, {"fs", 11},
};

// Tries each family in turn and goes on after a failed one, so overlapping prefixes need no
// special order: "ft3" fails under "f" because 't' is not a digit, then matches under "ft".
bool _asm_numbered_reg(std::string_view word, std::span<const Reg_Family> families) {
    for (const Reg_Family& fam : families) {
        usize p = fam.prefix.size();
        // The name must have one or two bytes after the prefix. This rejects a bare prefix and
        // also keeps `value` at 99 or below for real digits, so it can't overflow.
        if (word.size() <= p || word.size() > p + 2) continue;
        bool same = true;
        for (usize k = 0; k < p && same; ++k) same = fold(static_cast<u8>(word[k])) == static_cast<u8>(fam.prefix[k]);
        if (!same) continue;
        u32 value = 0;
        bool digits = true;
        for (usize k = p; k < word.size() && digits; ++k) {
            u8 c = static_cast<u8>(word[k]);
            digits = is_digit(c);
            // For a byte that is not a digit this adds a meaningless amount, which does no harm:
            // `digits` is already false, so the loop ends and the value is not used.
            value = value * 10 + (c - '0');
        }
        // The upper bound is what separates registers from ordinary names: "xmm31" is accepted,
        // "xmm32" is not.
        if (digits && value <= fam.highest) return true;
    }
    return false;
}

bool _asm_is_register(std::string_view word, Lang lang) {
    if (lang == Lang::Gas) word = word.substr(0, word.find('.'));  // v0.16b: the arrangement suffix
    // Cutting at the dot leaves nothing of a word such as ".text", and word.back() below must not
    // be called on an empty view.
    if (word.empty()) return false;
    if (_in_list_fold(word, x86_registers.set()) || _asm_numbered_reg(word, x86_families)) return true;
    u8 last = fold(static_cast<u8>(word.back()));
    // Strips one width letter and tries again: "r10d" becomes "r10", which is within the limit of
    // 15, while "r16d" becomes "r16" and fails. The length test leaves at least one byte after the
    // 'r'.
    if (word.size() > 2 && fold(static_cast<u8>(word[0])) == 'r' && (last == 'b' || last == 'd' || last == 'w') &&
        _asm_numbered_reg(word.substr(0, word.size() - 1), x86_families))
        return true;  // r8d, r15b, r10w
    // The wider families have short prefixes, so names like "a1" or "s2" count as registers in
    // GNU-style source only; in Intel-style source they remain plain names.
    if (lang == Lang::Gas) return _in_list_fold(word, gas_registers.set()) || _asm_numbered_reg(word, gas_families);
    return false;
}

// Returns the end of the identifier starting at `i`. GNU-style words stop before '@', which lets
// the main loop handle the "@PLT" of "foo@PLT" as a separate piece.
i32 _asm_ident(const Line& l, i32 i, Lang lang) {
    const bool intel = lang == Lang::Asm;
    return run_while(l, i, [intel](u8 c) {
        return is_word(c) || c == '$' || c == '.' || (intel && (c == '?' || c == '@'));
    });
}

// An immediate at the sigil `i`: a number span when digits follow (after one
// sign), else the sigil alone as an operator.
i32 _asm_sigil(Span_Out* out, const Line& l, i32 i, bool allow_plus) {
    // `j` looks past the sigil and at most one sign. If no digit is found there, only the sigil is
    // consumed and the sign is left for the next pass: "$-x" gives '$' alone.
    i32 j = i + 1;
    if (l[j] == '-' || (allow_plus && l[j] == '+')) ++j;
    if (!is_digit(l[j])) {
        _push_span(out, i, i + 1, Token_Kind::Operator);
        return i + 1;
    }
    // Running over word bytes rather than digits keeps "$0x1F" in one span, with the sigil and any
    // sign included.
    i32 end = run_while(l, j, is_word);
    _push_span(out, i, end, Token_Kind::Number);
    return end;
}

// The byte before `i` once blanks are passed over, or 0.
u8 prev_non_blank(const Line& l, i32 i) {
    i32 k = i - 1;
    while (k >= 0 && is_blank(l.p[k])) --k;
    return k >= 0 ? l.p[k] : 0;
}

}  // namespace

// Walks the line once from left to right; the first matching branch consumes its bytes and either
// moves `i` forward or returns. The order of the branches matters: comments come before strings
// and sigils, and those before identifiers. Strings are consumed whole, so a ';' inside a closed
// one can't start a comment. Nothing is remembered between calls.
void _asm_line(Span_Out* out, std::string_view text, Lang lang) {
    const Line l(text);
    const bool gas = lang == Lang::Gas;
    // Only some tokens clear this. Numbers, strings, sigils and punctuation leave it alone, which
    // is why in "times 4 db 0" the "db" after the count is still recognised as a directive.
    bool expect = true;  // the statement word is still to come
    i32 i = 0;
    while (i < l.n) {
        const u8 c = l.p[i];
        const u8 next = l[i + 1];
        if (is_blank(c)) {
            ++i;
            continue;
        }
        if (c == ';' || (gas && c == '/' && next == '/')) {
            _push_span(out, i, l.n, Token_Kind::Comment);
            return;
        }
        if (gas && c == '/' && next == '*') {
            i32 close = find(l, i + 2, "*/");
            // Without a closing mark on this line the comment takes the rest of it. After a closed
            // one scanning resumes with `expect` unchanged, so a mnemonic may follow the comment.
            i32 end = close < 0 ? l.n : close + 2;
            _push_span(out, i, end, Token_Kind::Comment);
            i = end;
            continue;
        }
        if (gas && c == '#') {
            if (expect) {
                i32 end = run_while(l, i + 1, [](u8 b) { return is_alpha(b) || b == '_'; });
                if (!word_in(gas_preprocessor.set(), l.view(i + 1, end))) {
                    _push_span(out, i, l.n, Token_Kind::Comment);
                    return;
                }
                // The directive's colour stops at whichever comment opener comes first, and the
                // next pass of the loop colours the comment itself. With neither present, the
                // directive runs to the line end.
                i32 a = find(l, end, "//"), b = find(l, end, "/*");
                i32 stop = a < 0 ? (b < 0 ? l.n : b) : (b < 0 ? a : std::min(a, b));
                _push_span(out, i, stop, Token_Kind::Directive);
                i = stop;
            } else {
                // After the statement word '#' may open an immediate or a comment. A preceding
                // ',', '[' or '{', or a following digit, sign, '(' or ':', marks an immediate:
                // "mov x0, #1" has a comma before it, while "ret # done" has neither and ends in a
                // comment.
                u8 before = prev_non_blank(l, i);
                bool immediate = before == ',' || before == '[' || before == '{' || is_digit(next) || next == '(' ||
                                 next == '+' || next == '-' || next == ':';
                if (!immediate) {
                    _push_span(out, i, l.n, Token_Kind::Comment);
                    return;
                }
                i = _asm_sigil(out, l, i, true);
            }
            expect = false;
            continue;
        }
        if (gas && c == '@') {
            u8 before = i > 0 ? l.p[i - 1] : 0;
            // An '@' attached to a name, as in "foo@PLT", or coming after a comma, as in
            // "@progbits" in a section line, belongs to the operand. Anywhere else it starts a
            // comment.
            bool relocation = (i > 0 && (is_word(before) || before == '$' || before == '.')) || prev_non_blank(l, i) == ',';
            if (!relocation) {
                _push_span(out, i, l.n, Token_Kind::Comment);
                return;
            }
            i32 end = run_while(l, i + 1, is_word);
            _push_span(out, i, end, Token_Kind::Directive);
            i = end;
            expect = false;
            continue;
        }
        if (c == '"' || (!gas && (c == '\'' || c == '`'))) {
            // In Intel-style source the flag is set for backquoted strings only, so the two
            // ordinary quotes are scanned differently from '`'; GNU-style strings pass it in every
            // case.
            i32 end = scan_quoted(l, i, gas || c == '`');
            _push_span(out, i, end, Token_Kind::String);
            i = end;
            continue;
        }
        if (gas && c == '\'') {  // a character constant: 'a' or '\n
            // The closing quote is optional in this syntax, so the length is fixed first: two
            // bytes for 'a and three when a backslash follows. A closing quote is then added if
            // present. The minimum keeps a lone quote at the line end inside the line.
            i32 end = std::min(l.n, i + (next == '\\' ? 3 : 2));
            if (l[end] == '\'') ++end;
            _push_span(out, i, end, Token_Kind::String);
            i = end;
            continue;
        }
        if (c == '$') {
            i = _asm_sigil(out, l, i, false);
            continue;
        }
        if (c == '%') {
            if (!gas && (is_word(next) || next == '$' || next == '%')) {  // a preprocessor word
                i32 end = run_while(l, i + 1, [](u8 b) { return is_word(b) || b == '$' || b == '%'; });
                // A macro-local label such as "%%loop:" keeps the statement word expected, so an
                // instruction after it on the same line is still coloured as a mnemonic.
                bool label = expect && l[end] == ':';
                _push_span(out, i, end, label ? Token_Kind::Function : Token_Kind::Directive);
                if (!label) expect = false;
                i = end;
                continue;
            }
            if (gas && (is_alpha(next) || next == '_')) {  // a register, or an operator such as %hi(
                i32 end = run_while(l, i + 1, is_word);
                bool st = end - (i + 1) == 2 && fold(l.p[i + 1]) == 's' && fold(l.p[i + 2]) == 't';  // %st(1)
                // The name isn't checked against the register lists, since '%' already marks it. A
                // '(' directly after it means an operator, except for "%st", whose stack index is
                // written in parentheses.
                Token_Kind kind = l[end] == '(' && !st ? Token_Kind::Directive : Token_Kind::Type;
                _push_span(out, i, end, kind);
                i = end;
                continue;
            }
            _push_span(out, i, i + 1, Token_Kind::Operator);
            ++i;
            continue;
        }
        if (is_digit(c)) {
            i32 end = run_while(l, i, [](u8 b) { return is_word(b) || b == '.'; });
            // Numeric labels such as "1:" are recognised only while the statement word is
            // expected; a reference like "1b" in an operand stays a number.
            _push_span(out, i, end, expect && l[end] == ':' ? Token_Kind::Function : Token_Kind::Number);
            i = end;
            continue;
        }
        if (is_alpha(c) || c == '_' || c == '.' || (!gas && (c == '?' || c == '@'))) {
            i32 end = _asm_ident(l, i, lang);
            std::string_view word = l.view(i, end);
            Token_Kind kind = Token_Kind::Plain;
            bool colour = true;
            bool still_expect = false;
            if (!expect) {
                if (_asm_is_register(word, lang)) kind = Token_Kind::Type;
                else if (_in_list_fold(word, size_words.set())) kind = Token_Kind::Keyword;
                else colour = false;
            } else if (l[end] == ':') {
                // The colon test comes before the test for a leading dot, so ".L1:" is a label
                // while ".text" is a directive.
                kind = Token_Kind::Function, still_expect = true;  // a label
            } else if (c == '.' || l[end] == '(') {
                kind = Token_Kind::Directive;
            } else if (!gas && (_in_list_fold(word, data_directives.set()) || _in_list_fold(word, other_directives.set()))) {
                kind = Token_Kind::Directive;
            } else if (!gas && _in_list_fold(l.view(skip_blanks(l, end), _asm_ident(l, skip_blanks(l, end), lang)),
                                             data_directives.set())) {
                // Leaving the flag set lets the next pass treat "db" as a statement word and
                // colour it as a directive, which then clears the flag.
                kind = Token_Kind::Function, still_expect = true;  // a named data definition: msg db "hi"
            } else if (l[skip_blanks(l, end)] == '=') {
                kind = Token_Kind::Function;  // a symbol assignment
            } else {
                kind = Token_Kind::Keyword;  // the mnemonic
                still_expect = _in_list_fold(word, prefixes.set());
            }
            // Operands that are neither registers nor size words push nothing at all, not even a
            // plain span.
            if (colour) _push_span(out, i, end, kind);
            if (expect) expect = still_expect;
            i = end;
            continue;
        }
        // A label's colon arrives here, because the label span ends just before it. Bytes that fit
        // neither test are stepped over without a span.
        if (is_separator(c) || c == ':') {
            _push_span(out, i, i + 1, Token_Kind::Punctuation);
        } else if (is_operator_byte(c)) {
            _push_span(out, i, i + 1, Token_Kind::Operator);
        }
        ++i;
    }
}

}  // namespace brenvik
