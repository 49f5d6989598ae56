// The YAML and assembly tokenizers.
#include <gtest/gtest.h>

#include "spans.h"

namespace brenvik {
namespace {

// Compares the colouring of single YAML and assembly lines with expected texts, the assembly ones
// in two dialects, Lang::Asm and Lang::Gas. Each table goes to expect_cases, which colours every
// row from a fresh state and compares all spans of the line in order. A token that is missing from
// an expected text is therefore checked too: it must stay without colour.
TEST(YamlTokenizer, KeysAndValues) {
    const Span_Case cases[] = {
        {Lang::Yaml, "key: value", "ty[key] pun[:]"},
        {Lang::Yaml, "  on: yes", "ty[on] pun[:] kw[yes]"},
        {Lang::Yaml, "a: Yes", "ty[a] pun[:] kw[Yes]"},
        {Lang::Yaml, "a: yEs", "ty[a] pun[:]"},
        {Lang::Yaml, "url: http://x:1", "ty[url] pun[:] num[1]"},
        {Lang::Yaml, "http://x", ""},              // ":" without a blank after it: no key
        {Lang::Yaml, "a#b: c", ""},                // "#" inside a word is no comment, and stops the key
        {Lang::Yaml, "a: b#c # d", "ty[a] pun[:] com[# d]"},
        {Lang::Yaml, "# comment", "com[# comment]"},
        {Lang::Yaml, "--- # doc", "op[---] com[# doc]"},
        {Lang::Yaml, "...", "op[...]"},
        {Lang::Yaml, "--- text", ""},
        {Lang::Yaml, "- name: x", "op[-] ty[name] pun[:]"},
        {Lang::Yaml, "-   # c", "op[-] com[# c]"},
        {Lang::Yaml, "size: 12px", "ty[size] pun[:]"},
        {Lang::Yaml, "n: -1.5e3, 7", "ty[n] pun[:] num[-1.5e3] pun[,] num[7]"},
        {Lang::Yaml, "\"quoted: key\": 'it''s'", "ty[\"quoted: key\"] pun[:] str['it''s']"},
        {Lang::Yaml, "'open: x", "str['open: x]"},
        {Lang::Yaml, "tags: [a, !!str b, &anc x, *ref]",
         "ty[tags] pun[:] pun[[] pun[,] dir[!!str] pun[,] fn[&anc] pun[,] fn[*ref] pun[]]"},
        {Lang::Yaml, "text: |+2", "ty[text] pun[:] op[|+2]"},
        {Lang::Yaml, "x: ~ # c", "ty[x] pun[:] kw[~] com[# c]"},
        {Lang::Yaml, "k:", "ty[k] pun[:]"},
    };
    expect_cases(cases);
}

TEST(AsmTokenizer, IntelSyntax) {
    // The first word is normally the instruction, but it becomes a label when a colon or a data
    // word such as "db" or "equ" follows. Register numbers are checked against their range: xmm31
    // is coloured, while xmm32, r16 and mm8 leave only their commas. "$$" gives two operator
    // spans, not one.
    const Span_Case cases[] = {
        {Lang::Asm, "start: mov eax, [ebx+4] ; c",
         "fn[start] pun[:] kw[mov] ty[eax] pun[,] pun[[] ty[ebx] op[+] num[4] pun[]] com[; c]"},
        {Lang::Asm, "rep movsb", "kw[rep] kw[movsb]"},
        {Lang::Asm, "msg db \"hi\", 0", "fn[msg] dir[db] str[\"hi\"] pun[,] num[0]"},
        {Lang::Asm, "section .text", "dir[section]"},
        {Lang::Asm, "mov qword ptr [rax], r8d", "kw[mov] kw[qword] kw[ptr] pun[[] ty[rax] pun[]] pun[,] ty[r8d]"},
        {Lang::Asm, "x r8d, r15b, xmm31, xmm32, r16, mm8", "kw[x] ty[r8d] pun[,] ty[r15b] pun[,] ty[xmm31] pun[,] pun[,] pun[,]"},
        {Lang::Asm, "%macro m 1", "dir[%macro] num[1]"},
        {Lang::Asm, "%%loop: dec ecx", "fn[%%loop] pun[:] kw[dec] ty[ecx]"},
        {Lang::Asm, "times 510-($-$$) db 0",
         "kw[times] num[510] op[-] pun[(] op[$] op[-] op[$] op[$] pun[)] dir[db] num[0]"},
        {Lang::Asm, "mov al, 'a' ; x", "kw[mov] ty[al] pun[,] str['a'] com[; x]"},
        {Lang::Asm, "n equ 5", "fn[n] dir[equ] num[5]"},
        {Lang::Asm, "@@: jmp @b", "fn[@@] pun[:] kw[jmp]"},
    };
    expect_cases(cases);
}

TEST(AsmTokenizer, GnuSyntax) {
    // The meaning of "#" depends on its place: "#include" at the start is a directive, "#notpp"
    // there is a comment, "#1" as an operand is a number, and "# c" after the operands is a
    // comment again. "@" likewise starts a comment when a blank follows and a directive in "@PLT".
    // Prefixes belong to their token, as in "$1" and "%eax". Only the first word is taken as the
    // instruction, so "ret" after the block comment stays without colour.
    const Span_Case cases[] = {
        {Lang::Gas, "movl $1, %eax", "kw[movl] num[$1] pun[,] ty[%eax]"},
        {Lang::Gas, "add w30, w31, x0", "kw[add] ty[w30] pun[,] pun[,] ty[x0]"},
        {Lang::Gas, "ld1 {v0.16b}, [x1]", "kw[ld1] pun[{] ty[v0.16b] pun[}] pun[,] pun[[] ty[x1] pun[]]"},
        {Lang::Gas, "#notpp x", "com[#notpp x]"},
        {Lang::Gas, "#include \"a.h\" // c", "dir[#include \"a.h\" ] com[// c]"},
        {Lang::Gas, "mov x0, #1", "kw[mov] ty[x0] pun[,] num[#1]"},
        {Lang::Gas, "mov x0, x1 # c", "kw[mov] ty[x0] pun[,] ty[x1] com[# c]"},
        {Lang::Gas, ".section .text,\"ax\",@progbits", "dir[.section] pun[,] str[\"ax\"] pun[,] dir[@progbits]"},
        {Lang::Gas, "1: jmp 1b", "fn[1] pun[:] kw[jmp] num[1b]"},
        {Lang::Gas, "x = 5", "fn[x] op[=] num[5]"},
        {Lang::Gas, "call foo@PLT", "kw[call] dir[@PLT]"},
        {Lang::Gas, "@ comment", "com[@ comment]"},
        {Lang::Gas, "mov 'a', %al", "kw[mov] str['a'] pun[,] ty[%al]"},
        {Lang::Gas, "fld %st(1)", "kw[fld] ty[%st] pun[(] num[1] pun[)]"},
        {Lang::Gas, "lui a0, %hi(x) /* c */ ret", "kw[lui] ty[a0] pun[,] dir[%hi] pun[(] pun[)] com[/* c */]"},
        {Lang::Gas, "mov \"a\\\"b\"", "kw[mov] str[\"a\\\"b\"]"},
    };
    expect_cases(cases);
}

}  // namespace
}  // namespace brenvik
