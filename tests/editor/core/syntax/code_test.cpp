// The code tokenizer: one table of short lines per rule and language.
#include <gtest/gtest.h>

#include "spans.h"

namespace brenvik {
namespace {

TEST(CodeTokenizer, SharedRules) {
    const Span_Case cases[] = {
        // Keywords against types, calls, and a keyword before "(".
        {Lang::C, "static int f (void);", "kw[static] ty[int] fn[f] pun[(] ty[void] pun[)] pun[;]"},
        {Lang::C, "if (x) return", "kw[if] pun[(] pl[x] pun[)] kw[return]"},
        {Lang::Cpp, "std::vector<int> v = nullptr;",
         "pl[std] op[::] ty[vector] op[<] ty[int] op[>] pl[v] op[=] kw[nullptr] pun[;]"},
        // Strings with escapes, and the quote kinds.
        {Lang::C, R"(s = "a\"b" 'c')", R"(pl[s] op[=] str["a\"b"] str['c'])"},
        {Lang::C, R"(p("a\\" x)", R"(fn[p] pun[(] str["a\\"] pl[x])"},
        {Lang::C, R"(s = "open)", R"(pl[s] op[=] str["open])"},
        // Numbers: hex without suffix, decimal with letters, exponent signs.
        {Lang::C, "0x1Fu 10ull", "num[0x1F] pl[u] num[10ull]"},
        {Lang::C, "1.5e-3", "num[1.5e] op[-] num[3]"},
        // Operators: two-byte forms, and pairs that are not one.
        {Lang::C, "a->b => c != d", "pl[a] op[->] pl[b] op[=] op[>] pl[c] op[!=] pl[d]"},
        // Comments: a line ending inside a block comment, and a closed one.
        {Lang::C, "x = 1; /* open", "pl[x] op[=] num[1] pun[;] com[/* open]"},
        {Lang::C, "a /* b */ c // d", "pl[a] com[/* b */] pl[c] com[// d]"},
        // Preprocessor lines, and "#" later in a line.
        {Lang::C, "  #include <stdio.h>", "dir[  #include <stdio.h>]"},
        {Lang::C, "a # b", "pl[a] op[#] pl[b]"},
        {Lang::Swift, "#if DEBUG", "dir[#if DEBUG]"},
        // Bytes outside ASCII are never part of words; "$" and "\" are skipped.
        {Lang::C, "caf\xC3\xA9 $x \\", "pl[caf] pl[x]"},
        // No language: the shared rules without lists.
        {Lang::None, "if foo(1) // x", "pl[if] fn[foo] pun[(] num[1] pun[)] com[// x]"},
        {Lang::Dart, "final String s;", "kw[final] ty[String] pl[s] pun[;]"},
        {Lang::Odin, "x :: proc(a: int)", "pl[x] op[::] kw[proc] pun[(] pl[a] op[:] ty[int] pun[)]"},
    };
    expect_cases(cases);
}

TEST(CodeTokenizer, NestedBlockComments) {
    const Span_Case cases[] = {
        {Lang::C, "/* a /* b */ c */ d", "com[/* a /* b */] pl[c] op[*] op[/] pl[d]"},
        {Lang::Swift, "/* a /* b */ c */ d", "com[/* a /* b */ c */] pl[d]"},
        {Lang::Rust, "/* a /* b */ c", "com[/* a /* b */ c]"},
        {Lang::Kotlin, "/*/**/*/ x", "com[/*/**/*/] pl[x]"},
    };
    expect_cases(cases);
}

TEST(CodeTokenizer, LanguageRules) {
    const Span_Case cases[] = {
        // Kotlin: a keyword after "." is a name; after ".." it stays a keyword.
        {Lang::Kotlin, "x.data", "pl[x] pun[.] pl[data]"},
        {Lang::Kotlin, "data class A", "kw[data] kw[class] pl[A]"},
        {Lang::Kotlin, "x..data", "pl[x] pun[.] pun[.] kw[data]"},
        {Lang::Kotlin, "x . when(y)", "pl[x] pun[.] fn[when] pun[(] pl[y] pun[)]"},
        // Kotlin annotations, use-site targets, and "@" as an operator.
        {Lang::Kotlin, "@file:JvmName(\"x\")", "dir[@file:JvmName] pun[(] str[\"x\"] pun[)]"},
        {Lang::Kotlin, "@Test fun f()", "dir[@Test] kw[fun] fn[f] pun[(] pun[)]"},
        {Lang::Kotlin, "@Foo:Bar", "dir[@Foo] op[:] pl[Bar]"},
        {Lang::Kotlin, "a@b", "pl[a] op[@] pl[b]"},
        // Kotlin triple quotes end after the last of a run of quotes.
        {Lang::Kotlin, R"(s = """a"b"""" + x)", R"(pl[s] op[=] str["""a"b""""] op[+] pl[x])"},
        {Lang::Kotlin, R"(s = """open)", R"(pl[s] op[=] str["""open])"},
        // Lua: long strings and long comments; "//" is no comment there.
        {Lang::Lua, "s = [[text", "pl[s] op[=] str[[[text]"},
        {Lang::Lua, "s = [[a]] .. b", "pl[s] op[=] str[[[a]]] pun[.] pun[.] pl[b]"},
        {Lang::Lua, "s = [[x", "pl[s] op[=] str[[[] pl[x]"},  // too short to hold "]]"
        {Lang::Lua, "--[[ c ]] x", "com[--[[ c ]]] pl[x]"},
        {Lang::Lua, "local a -- c", "kw[local] pl[a] com[-- c]"},
        {Lang::Lua, "a // b", "pl[a] op[/] op[/] pl[b]"},
        // Python: triple quotes, "#" comments, and the type list.
        {Lang::Python, "x = '''doc", "pl[x] op[=] str['''doc]"},
        {Lang::Python, R"(d = """a""" + b)", R"(pl[d] op[=] str["""a"""] op[+] pl[b])"},
        {Lang::Python, "def f(self): return None  # c",
         "kw[def] fn[f] pun[(] ty[self] pun[)] op[:] kw[return] ty[None] com[# c]"},
        // Rust: raw strings, lifetimes, character literals.
        {Lang::Rust, R"(r#"a"b"# x)", R"(str[r#"a"b"#] pl[x])"},
        {Lang::Rust, R"(br"x" r)", R"(str[br"x"] pl[r])"},
        {Lang::Rust, "'a: loop", "ty['a] op[:] kw[loop]"},
        {Lang::Rust, "c = 'x';", "pl[c] op[=] str['x'] pun[;]"},
        {Lang::Rust, "let v: Vec<u8>", "kw[let] pl[v] op[:] ty[Vec] op[<] ty[u8] op[>]"},
        // Ada: attributes, character literals, based numbers, case-free keywords.
        {Lang::Ada, "X'First", "pl[X] ty['First]"},
        {Lang::Ada, "f('a')", "fn[f] pun[(] str['a'] pun[)]"},
        {Lang::Ada, "16#FF#E2 1_000.5E+3", "num[16#FF#E2] num[1_000.5E+3]"},
        {Lang::Ada, "BEGIN x : Integer", "kw[BEGIN] pl[x] op[:] ty[Integer]"},
        {Lang::Ada, R"(s := "a""b" -- c)", R"(pl[s] op[:=] str["a""b"] com[-- c])"},
        {Lang::Ada, "a // b", "pl[a] op[/] op[/] pl[b]"},
        // Backtick strings: escapes in JavaScript, none in Odin.
        {Lang::Js, R"(`a\`b` c)", R"(str[`a\`b`] pl[c])"},
        {Lang::Odin, R"(`a\` b)", R"(str[`a\`] pl[b])"},
        {Lang::C, "`a`", "pl[a]"},
        // TypeScript adds to the JavaScript lists.
        {Lang::Ts, "type T = any", "kw[type] pl[T] op[=] ty[any]"},
        {Lang::Js, "type T = any", "pl[type] pl[T] op[=] pl[any]"},
    };
    expect_cases(cases);
}

}  // namespace
}  // namespace brenvik
