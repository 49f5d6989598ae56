// The code tokenizer: one pass over a line for every programming language of
// the highlighter. The language switches individual rules on or off and picks
// the keyword and type lists; `None` keeps only the language-independent rules.
#include "editor/core/syntax/syntax.h"
#include "editor/core/syntax/tokenize.h"

namespace brenvik {
namespace {

// ---------------------------------------------------------------------------
// Keyword and type lists.

constexpr std::string_view c_keywords[] = {
    "auto", "break", "case", "const", "continue", "default", "do", "else", "enum",
    "extern", "for", "goto", "if", "inline", "register", "restrict", "return", "sizeof",
    "static", "struct", "switch", "typedef", "union", "volatile", "while",
};
constexpr std::string_view cpp_more_keywords[] = {
    "class", "public", "private", "protected", "virtual", "override", "final", "template", "typename",
    "namespace", "using", "new", "delete", "nullptr", "explicit", "friend", "operator", "try",
    "catch", "throw", "this", "constexpr", "noexcept", "static_assert", "auto",
};
// "map" and "dynamic" are listed here while "struct", "union" and "enum" are in the type list, so
// the latter take the type colour.
constexpr std::string_view odin_keywords[] = {
    "package", "import", "foreign", "using", "if", "else", "when", "for", "in", "not_in", "do",
    "switch", "case", "defer", "return", "proc", "where", "break", "continue", "fallthrough",
    "or_else", "or_return", "or_break", "or_continue", "cast", "transmute", "auto_cast", "map",
    "dynamic", "distinct", "bit_set", "bit_field", "context",
};
constexpr std::string_view dart_keywords[] = {
    "abstract", "as", "assert", "async", "await", "base", "break", "case", "catch", "class",
    "const", "continue", "covariant", "default", "deferred", "do", "else", "enum", "export",
    "extends", "extension", "external", "factory", "final", "finally", "for", "get", "hide",
    "if", "implements", "import", "in", "interface", "is", "late", "library", "mixin", "new",
    "on", "operator", "part", "required", "rethrow", "return", "sealed", "set", "show",
    "static", "super", "switch", "this", "throw", "try", "typedef", "var", "while", "with", "yield",
};
// "Self" and "self" need separate entries because Swift words are matched with their exact case.
// The same rule keeps the accessor "set" here apart from "Set" in the type list.
constexpr std::string_view swift_keywords[] = {
    "associatedtype", "class", "deinit", "enum", "extension", "fileprivate", "func", "import",
    "init", "inout", "internal", "let", "open", "operator", "private", "precedencegroup",
    "protocol", "public", "rethrows", "static", "struct", "subscript", "typealias", "var",
    "actor", "async", "await", "throws", "break", "case", "catch", "continue", "default",
    "defer", "do", "else", "fallthrough", "for", "guard", "if", "in", "repeat", "return",
    "switch", "throw", "try", "where", "while", "as", "is", "some", "any", "convenience",
    "dynamic", "didSet", "willSet", "final", "get", "set", "indirect", "lazy", "mutating",
    "nonmutating", "override", "required", "weak", "unowned", "infix", "prefix", "postfix",
    "optional", "true", "false", "nil", "self", "Self", "super",
};
constexpr std::string_view lua_keywords[] = {
    "and", "break", "do", "else", "elseif", "end", "false", "for", "function", "goto", "if",
    "in", "local", "nil", "not", "or", "repeat", "return", "then", "true", "until", "while",
};
constexpr std::string_view python_keywords[] = {
    "and", "as", "assert", "async", "await", "break", "class", "continue", "def", "del",
    "elif", "else", "except", "finally", "for", "from", "global", "if", "import", "in", "is",
    "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try", "while", "with",
    "yield", "match", "case",
};
constexpr std::string_view rust_keywords[] = {
    "as", "async", "await", "break", "const", "continue", "crate", "dyn", "else", "enum",
    "extern", "false", "fn", "for", "if", "impl", "in", "let", "loop", "match", "mod", "move",
    "mut", "pub", "ref", "return", "self", "Self", "static", "struct", "super", "trait",
    "true", "type", "unsafe", "use", "where", "while", "union", "macro_rules",
};
// Entries are in lower case; Ada is the one language here looked up without regard to case, so
// "BEGIN" and "Begin" both match "begin".
constexpr std::string_view ada_keywords[] = {
    "abort", "abs", "abstract", "accept", "access", "aliased", "all", "and", "array", "at",
    "begin", "body", "case", "constant", "declare", "delay", "delta", "digits", "do", "else",
    "elsif", "end", "entry", "exception", "exit", "for", "function", "generic", "goto", "if",
    "in", "interface", "is", "limited", "loop", "mod", "new", "not", "null", "of", "or",
    "others", "out", "overriding", "package", "parallel", "pragma", "private", "procedure",
    "protected", "raise", "range", "record", "rem", "renames", "requeue", "return", "reverse",
    "select", "separate", "some", "subtype", "synchronized", "tagged", "task", "terminate",
    "then", "type", "until", "use", "when", "while", "with", "xor",
};
constexpr std::string_view js_keywords[] = {
    "break", "case", "catch", "class", "const", "continue", "debugger", "default", "delete",
    "do", "else", "export", "extends", "finally", "for", "function", "get", "if", "import",
    "in", "instanceof", "let", "new", "of", "return", "set", "static", "super", "switch",
    "this", "throw", "try", "typeof", "var", "void", "while", "with", "yield", "async", "await",
};
// Holds only what TypeScript adds; the table below joins it to the JavaScript list.
constexpr std::string_view ts_more_keywords[] = {
    "interface", "type", "enum", "namespace", "declare", "abstract", "implements", "readonly",
    "keyof", "infer", "is", "asserts", "satisfies", "override", "module", "public", "private",
    "protected", "as", "accessor",
};
// Many of these, such as "get", "data" or "value"-like accessors, are also common member names,
// which is why Kotlin has a rule that drops the keyword colour after a dot.
constexpr std::string_view kotlin_keywords[] = {
    "as", "break", "class", "continue", "do", "else", "for", "fun", "if", "in", "interface",
    "is", "object", "package", "return", "throw", "try", "typealias", "typeof", "val", "var",
    "when", "while", "by", "catch", "constructor", "finally", "get", "import", "init", "set",
    "where", "abstract", "actual", "annotation", "companion", "const", "crossinline", "data",
    "enum", "expect", "external", "final", "infix", "inline", "inner", "internal", "lateinit",
    "noinline", "open", "operator", "out", "override", "private", "protected", "public",
    "reified", "sealed", "suspend", "tailrec", "vararg", "true", "false", "null", "this", "super",
};

// Constants such as "NULL" and "true" are placed with the types so that they share the type
// colour.
constexpr std::string_view c_types[] = {
    "char", "int", "float", "double", "long", "short", "void", "unsigned", "signed", "bool",
    "size_t", "ssize_t", "ptrdiff_t", "uint8_t", "uint16_t", "uint32_t", "uint64_t", "int8_t",
    "int16_t", "int32_t", "int64_t", "FILE", "NULL", "true", "false",
};
constexpr std::string_view cpp_more_types[] = {
    "string", "vector", "map", "set", "pair", "tuple", "unique_ptr", "shared_ptr", "weak_ptr",
};
constexpr std::string_view odin_types[] = {
    "int", "i8", "i16", "i32", "i64", "i128", "uint", "u8", "u16", "u32", "u64", "u128", "f16",
    "f32", "f64", "string", "cstring", "bool", "b8", "b16", "b32", "b64", "byte", "rune",
    "uintptr", "rawptr", "typeid", "any", "nil", "true", "false", "struct", "union", "enum",
    "new", "make", "delete", "free", "append", "len", "cap", "copy", "clear", "min", "max",
    "abs", "clamp",
};
constexpr std::string_view dart_types[] = {
    "int", "double", "String", "bool", "List", "Map", "Set", "Object", "dynamic", "num",
    "void", "null", "true", "false", "Function",
};
constexpr std::string_view swift_types[] = {
    "Int", "Int8", "Int16", "Int32", "Int64", "UInt", "UInt8", "UInt16", "UInt32", "UInt64",
    "Float", "Double", "Float80", "CGFloat", "Bool", "Character", "String", "Substring",
    "StaticString", "Array", "Dictionary", "Set", "Optional", "Result", "Range", "ClosedRange",
    "Void", "Never", "Error", "AnyObject", "Any", "Data", "Date", "URL", "UUID", "Decimal",
};
// Library functions and tables are listed as types on purpose of lookup order: the type test runs
// before the test for a following '(', so "print(" gets the type colour, not the function colour.
constexpr std::string_view lua_types[] = {
    "self", "_G", "_ENV", "_VERSION", "print", "type", "pairs", "ipairs", "next", "select",
    "require", "pcall", "xpcall", "error", "assert", "tostring", "tonumber", "rawget", "rawset",
    "rawequal", "rawlen", "setmetatable", "getmetatable", "load", "loadfile", "dofile",
    "collectgarbage", "table", "string", "math", "io", "os", "coroutine", "debug", "package",
};
// Built-in functions and exceptions share the type colour with real types. A name absent from this
// list, such as "foo(", is coloured as a function instead.
constexpr std::string_view python_types[] = {
    "True", "False", "None", "NotImplemented", "Ellipsis", "__debug__", "self", "cls", "bool",
    "int", "float", "complex", "str", "bytes", "bytearray", "memoryview", "list", "tuple",
    "dict", "set", "frozenset", "object", "type", "range", "slice", "property", "staticmethod",
    "classmethod", "super", "Exception", "BaseException", "ValueError", "TypeError", "KeyError",
    "IndexError", "AttributeError", "RuntimeError", "StopIteration", "NotImplementedError",
    "FileNotFoundError", "OSError", "IOError", "ZeroDivisionError", "ArithmeticError", "print",
    "len", "abs", "min", "max", "sum", "sorted", "reversed", "enumerate", "zip", "map",
    "filter", "iter", "next", "open", "input", "format", "repr", "hash", "id", "isinstance",
    "issubclass", "callable", "hasattr", "getattr", "setattr", "delattr", "vars", "dir",
    "globals", "locals", "compile", "exec", "eval", "ord", "chr", "bin", "oct", "hex", "round",
    "divmod", "pow", "any", "all",
};
constexpr std::string_view rust_types[] = {
    "i8", "i16", "i32", "i64", "i128", "isize", "u8", "u16", "u32", "u64", "u128", "usize",
    "f32", "f64", "bool", "char", "str", "String", "Option", "Result", "Some", "None", "Ok",
    "Err", "Vec", "Box", "Rc", "Arc", "Cell", "RefCell", "Mutex", "RwLock", "HashMap",
    "HashSet", "BTreeMap", "BTreeSet", "VecDeque", "Cow", "Path", "PathBuf", "Ordering",
};
constexpr std::string_view ada_types[] = {
    "boolean", "integer", "natural", "positive", "float", "long_float", "long_long_float",
    "long_integer", "long_long_integer", "short_integer", "character", "wide_character",
    "wide_wide_character", "string", "wide_string", "wide_wide_string", "duration",
};
constexpr std::string_view js_types[] = {
    "true", "false", "null", "undefined", "NaN", "Infinity", "globalThis", "Array", "Object",
    "String", "Number", "Boolean", "Symbol", "BigInt", "Promise", "Map", "Set", "WeakMap",
    "WeakSet", "JSON", "Math", "Error", "RegExp", "Date", "Proxy", "Reflect", "console",
    "document", "window",
};
constexpr std::string_view ts_more_types[] = {
    "any", "unknown", "never", "string", "number", "boolean", "object", "symbol", "bigint",
};
constexpr std::string_view kotlin_types[] = {
    "Any", "Unit", "Nothing", "Int", "Long", "Short", "Byte", "Double", "Float", "Boolean",
    "Char", "String", "Array", "List", "MutableList", "Map", "MutableMap", "Set", "MutableSet",
    "Pair", "Triple", "Sequence", "IntArray", "LongArray", "ByteArray", "CharArray",
    "DoubleArray", "FloatArray", "BooleanArray", "Comparable", "Throwable", "Exception",
};
// The words allowed between '@' and ':' in a Kotlin annotation. In "@file:JvmName" the span covers
// both names because "file" is listed.
constexpr std::string_view kotlin_use_sites[] = {
    "file", "property", "field", "get", "set", "receiver", "param", "setparam", "delegate",
};

constexpr auto c_kw = make_word_table(c_keywords);
// The C list goes into the C++ table too, so a word added to it changes both languages.
constexpr auto cpp_kw = make_word_table(c_keywords, cpp_more_keywords);
constexpr auto odin_kw = make_word_table(odin_keywords);
constexpr auto dart_kw = make_word_table(dart_keywords);
constexpr auto swift_kw = make_word_table(swift_keywords);
constexpr auto lua_kw = make_word_table(lua_keywords);
constexpr auto python_kw = make_word_table(python_keywords);
constexpr auto rust_kw = make_word_table(rust_keywords);
constexpr auto ada_kw = make_word_table(ada_keywords);
constexpr auto js_kw = make_word_table(js_keywords);
// TypeScript takes every JavaScript keyword plus its own, so edits to the JavaScript list reach
// both.
constexpr auto ts_kw = make_word_table(js_keywords, ts_more_keywords);
constexpr auto kotlin_kw = make_word_table(kotlin_keywords);

constexpr auto c_ty = make_word_table(c_types);
// Joined from two lists like the keyword table above; a word needed only in C++ belongs in the
// second list.
constexpr auto cpp_ty = make_word_table(c_types, cpp_more_types);
constexpr auto odin_ty = make_word_table(odin_types);
constexpr auto dart_ty = make_word_table(dart_types);
constexpr auto swift_ty = make_word_table(swift_types);
constexpr auto lua_ty = make_word_table(lua_types);
constexpr auto python_ty = make_word_table(python_types);
constexpr auto rust_ty = make_word_table(rust_types);
constexpr auto ada_ty = make_word_table(ada_types);
constexpr auto js_ty = make_word_table(js_types);
constexpr auto ts_ty = make_word_table(js_types, ts_more_types);
constexpr auto kotlin_ty = make_word_table(kotlin_types);

constexpr auto kotlin_use_site_set = make_word_table(kotlin_use_sites);

// ---------------------------------------------------------------------------
// Per-language features.

enum Feature : u32 {
    Slash_Comment = 1u << 0,     // "//"
    Block_Comment = 1u << 1,     // "/*"
    // Has an effect only together with Block_Comment, whose branch reads it to choose how the end
    // is found.
    Nested_Comments = 1u << 2,
    // The whole line takes the directive colour, including any comment at its end, because this
    // rule is applied before the scanning loop.
    Hash_Directive = 1u << 3,    // "#" as the first non-blank: preprocessor line
    Hash_Comment = 1u << 4,
    Dash_Comment = 1u << 5,      // "--"
    // The branch guarded by this bit also handles the ordinary "--" comment that runs to the line
    // end.
    Lua_Long = 1u << 6,          // "--[[" long comments, "[[" long strings
    Triple_Quotes = 1u << 7,     // Python's """ and '''
    // Kept apart from Python's rule because the end is found differently: extra quotes before the
    // closing three belong to the string.
    Kotlin_Triple = 1u << 8,     // Kotlin's """, closed by the last of a run of quotes
    Backtick_String = 1u << 9,
    // Without this bit a backslash inside backticks is ordinary text, as in Odin's raw strings.
    Backtick_Escapes = 1u << 10,
    Rust_Rules = 1u << 11,       // raw strings and lifetimes
    // Also enables "--" comments for Ada.
    Ada_Rules = 1u << 12,        // ticks, doubled-quote strings, based numbers
    Annotations = 1u << 13,      // Kotlin "@name"
    Member_Not_Keyword = 1u << 14,  // a keyword after "." is an ordinary name
    Fold_Case = 1u << 15,        // keywords and types compared without case
};

// Everything the scanner needs to know about one language: a mask of Feature bits and the two word
// sets. Keywords are tested first, so a word in both sets is coloured as a keyword.
struct Code_Lang {
    u32 features = 0;
    Word_Set keywords;
    Word_Set types;
};

constexpr u32 c_style = Slash_Comment | Block_Comment;

// Maps a language to its rules. Supporting another language that fits the existing rules takes two
// word tables and a case here; new syntax also needs a Feature bit and a branch in the scanning
// loop.
Code_Lang code_lang(Lang lang) {
    switch (lang) {
        case Lang::C: return {c_style | Hash_Directive, c_kw.set(), c_ty.set()};
        case Lang::Cpp: return {c_style | Hash_Directive, cpp_kw.set(), cpp_ty.set()};
        case Lang::Odin: return {c_style | Nested_Comments | Backtick_String, odin_kw.set(), odin_ty.set()};
        case Lang::Dart: return {c_style, dart_kw.set(), dart_ty.set()};
        case Lang::Swift: return {c_style | Nested_Comments | Hash_Directive, swift_kw.set(), swift_ty.set()};
        case Lang::Lua: return {Block_Comment | Dash_Comment | Lua_Long, lua_kw.set(), lua_ty.set()};
        case Lang::Python: return {Hash_Comment | Triple_Quotes, python_kw.set(), python_ty.set()};
        case Lang::Rust: return {c_style | Nested_Comments | Rust_Rules, rust_kw.set(), rust_ty.set()};
        case Lang::Ada: return {Dash_Comment | Ada_Rules | Fold_Case, ada_kw.set(), ada_ty.set()};
        case Lang::Js: return {c_style | Backtick_String | Backtick_Escapes, js_kw.set(), js_ty.set()};
        case Lang::Ts: return {c_style | Backtick_String | Backtick_Escapes, ts_kw.set(), ts_ty.set()};
        case Lang::Kotlin:
            return {c_style | Nested_Comments | Kotlin_Triple | Annotations | Member_Not_Keyword, kotlin_kw.set(),
                    kotlin_ty.set()};
        // Empty word sets mean no keyword or type colours, but C-style comments, strings, numbers
        // and calls are still recognised.
        default: return {c_style, {}, {}};
    }
}

// ---------------------------------------------------------------------------
// Scanners. Each takes the offset where its construct starts and returns the
// offset after it (the line length when it runs off the end).

// An Ada string: two double quotes in a row stand for one.
i32 scan_ada_string(const Line& l, i32 i) {
    i32 j = i + 1;
    while (j < l.n) {
        if (l.p[j] == '"') {
            // In "a""b" the quote at offset 2 is followed by another, so both are skipped and the
            // scan goes on; the quote at offset 5 stands alone and the result is 6.
            if (l[j + 1] == '"') {
                j += 2;
                continue;
            }
            return j + 1;
        }
        ++j;
    }
    return l.n;
}

// "/*" at `i`; with nesting every inner "/*" needs its own "*/".
i32 scan_block_comment(const Line& l, i32 i, bool nested) {
    i32 depth = 1;
    i32 j = i + 2;
    while (j + 1 < l.n) {
        if (l.p[j] == '*' && l.p[j + 1] == '/') {
            j += 2;
            if (--depth == 0) return j;
        } else if (nested && l.p[j] == '/' && l.p[j + 1] == '*') {
            j += 2;
            ++depth;
        } else {
            ++j;
        }
    }
    return l.n;
}

// "]]" searched from `from`; the offset after it, or the line end.
i32 scan_to_brackets(const Line& l, i32 from) {
    i32 at = find(l, from, "]]");
    return at < 0 ? l.n : at + 2;
}

// Rust: "r" or "br", hashes, then a double quote. Returns the offset after
// the raw string, or -1 when the letters at `i` do not open one.
i32 scan_rust_raw(const Line& l, i32 i) {
    // The optional 'b' is skipped only to look for the 'r'. A plain b"..." therefore returns -1,
    // and so does a raw identifier like r#type, where no quote follows the hashes. The caller then
    // treats the letters as an ordinary word.
    i32 j = i + (l[i] == 'b' ? 1 : 0);
    if (l[j] != 'r') return -1;
    ++j;
    i32 hashes = 0;
    while (l[j] == '#') ++j, ++hashes;
    if (l[j] != '"') return -1;
    ++j;
    while (j < l.n) {
        if (l.p[j] == '"') {
            i32 k = 0;
            while (k < hashes && l[j + 1 + k] == '#') ++k;
            // The quote closes the string only if as many hashes follow as were opened. In
            // r#"a"b"# the quote after 'a' has none and is passed over; the one after 'b' has one,
            // giving an end offset of 8. With no hashes the first quote closes it, and backslashes
            // have no effect.
            if (k == hashes) return j + 1 + hashes;
        }
        ++j;
    }
    return l.n;
}

// The caller guarantees a digit at `i`, so the result is always beyond it. A sign or a leading dot
// is never part of the number.
i32 scan_number(const Line& l, i32 i, bool ada) {
    if (ada) {
        // Traced on 16#FF#E2: the digits end at 2, the based part runs from 3 to 5, the closing
        // '#' moves to 6, and the exponent takes the end to 8.
        i32 j = run_while(l, i, [](u8 c) { return is_digit(c) || c == '_'; });
        if (l[j] == '#') {  // based literal: 16#FF#
            j = run_while(l, j + 1, [](u8 c) { return is_word(c) || c == '.'; });
            // The closing '#' is taken if present; an unfinished literal simply ends where its
            // digits do.
            if (l[j] == '#') ++j;
        } else if (l[j] == '.' && is_digit(l[j + 1])) {
            // Reached only when a digit follows the dot, so the range "1..10" gives the number 1
            // and leaves both dots for the operator or separator rules.
            j = run_while(l, j + 1, [](u8 c) { return is_digit(c) || c == '_'; });
        }
        if ((l[j] == 'E' || l[j] == 'e')) {
            i32 k = j + 1;
            if (l[k] == '+' || l[k] == '-') ++k;
            // The exponent is accepted only once a digit is seen after the optional sign;
            // otherwise `j` stays put and the 'E' is scanned as a separate word.
            if (is_digit(l[k])) j = run_while(l, k, [](u8 c) { return is_digit(c) || c == '_'; });
        }
        return j;
    }
    if (l[i] == '0' && (l[i + 1] == 'x' || l[i + 1] == 'X')) return run_while(l, i + 2, is_hex);
    // Digits, dots and underscores are taken first, then letters: "1_000.5f" stops at the 'f' in
    // this run, and the next line adds it.
    i32 j = run_while(l, i, [](u8 c) { return is_digit(c) || c == '.' || c == '_'; });
    return run_while(l, j, [](u8 c) { return is_alpha(c) || c == '_'; });  // suffixes: f, ull
}

// Kotlin: preceded, across blanks, by a "." that is not the second of "..".
bool after_member_dot(const Line& l, i32 word_start) {
    i32 k = word_start - 1;
    while (k >= 0 && is_blank(l.p[k])) --k;
    // Checking the byte before the dot keeps range expressions apart from member access: in "x.in"
    // the word is a member name, but after "0.." a keyword stays a keyword. A safe call "?."
    // counts as a member dot too.
    return k >= 0 && l.p[k] == '.' && !(k >= 1 && l.p[k - 1] == '.');
}

// Tells whether two bytes form one operator span. Longer operators come out in pieces: ">>="
// becomes ">>" and then "=", both with the same colour.
bool two_byte_operator(u8 a, u8 b) {
    switch (a) {
        case '=': case '!': case '<': case '>': return b == '=' || (a == '<' && b == '<') || (a == '>' && b == '>');
        case '&': return b == '&';
        case '|': return b == '|';
        case '-': return b == '>' || b == '-' || b == '=';
        case '+': return b == '+' || b == '=';
        case ':': return b == '=' || b == ':';
        case '*': return b == '=';
        default: return false;
    }
}

}  // namespace

// Sets `*end` on both outcomes: past the closing quotes when it returns true, or to the line
// length when it returns false. `start` must lie after any opening quotes, or they would be found
// as the closing ones.
bool _find_triple_quote(std::string_view text, i32 start, i32* end) {
    Line l(text);
    // With a search from offset 3 in """a"""" the first match is at 4, and the run of quotes takes
    // the end to 8, so the extra quote counts as content.
    i32 at = find(l, start, "\"\"\"");
    if (at < 0) {
        *end = l.n;
        return false;
    }
    *end = run_while(l, at, [](u8 c) { return c == '"'; });
    return true;
}

// Tries the rules in a fixed order at each offset; the first that matches pushes a span and moves
// `i` past it, or returns when the rest of the line is used up. Longer or more special forms must
// therefore stand before general ones: triple quotes before single quotes, raw strings before
// words, lifetimes before character literals. Each new branch has to advance `i`, or the loop
// would not end.
void _code_line(Span_Out* out, std::string_view text, Lang lang, Syntax_State* /*state*/) {
    const Code_Lang cl = code_lang(lang);
    const u32 f = cl.features;
    const Line l(text);

    if (f & Hash_Directive) {
        // Leading blanks are skipped for the test but included in the span, which starts at offset
        // 0.
        i32 first = skip_blanks(l, 0);
        if (l[first] == '#') {
            _push_span(out, 0, l.n, Token_Kind::Directive);
            return;
        }
    }

    i32 i = 0;
    while (i < l.n && !out->past) {
        const u8 c = l.p[i];
        // This is read even on the last byte, so it relies on Line's index operator accepting an
        // offset past the end. Direct access through l.p is kept to offsets already known to be
        // inside the line.
        const u8 next = l[i + 1];
        if (is_blank(c)) {
            ++i;
            continue;
        }
        if ((f & Hash_Comment) && c == '#') {
            _push_span(out, i, l.n, Token_Kind::Comment);
            return;
        }
        // All three bytes must be the same quote, and only that quote can close the string, so '''
        // inside a """ string is plain content.
        if ((f & Triple_Quotes) && (c == '"' || c == '\'') && next == c && l[i + 2] == c) {
            const char triple[3] = {static_cast<char>(c), static_cast<char>(c), static_cast<char>(c)};
            // The view is given its length because the array has no terminating zero. Searching
            // from i + 3 keeps the opening quotes from closing the string.
            i32 close = find(l, i + 3, std::string_view(triple, 3));
            i32 end = close < 0 ? l.n : close + 3;
            _push_span(out, i, end, Token_Kind::String);
            i = end;
            continue;
        }
        if ((f & Lua_Long) && c == '-' && next == '-') {
            // A long comment may close on the same line, and the code after its "]]" is then
            // scanned normally; any other "--" takes the rest of the line.
            if (l.has(i + 2, "[[")) {
                i32 end = scan_to_brackets(l, i + 4);
                _push_span(out, i, end, Token_Kind::Comment);
                i = end;
                continue;
            }
            _push_span(out, i, l.n, Token_Kind::Comment);
            return;
        }
        if ((f & Lua_Long) && c == '[' && next == '[') {
            // With fewer than two bytes left after "[[" no "]]" can fit, so only the opening pair
            // is coloured: in "[[a" the span ends at 2 and the 'a' is scanned as a word.
            i32 end = l.n - (i + 2) <= 1 ? i + 2 : scan_to_brackets(l, i + 2);
            _push_span(out, i, end, Token_Kind::String);
            i = end;
            continue;
        }
        if ((f & Ada_Rules) && c == '-' && next == '-') {
            _push_span(out, i, l.n, Token_Kind::Comment);
            return;
        }
        if ((f & Block_Comment) && c == '/' && next == '*') {
            i32 end = scan_block_comment(l, i, (f & Nested_Comments) != 0);
            _push_span(out, i, end, Token_Kind::Comment);
            i = end;
            continue;
        }
        if ((f & Slash_Comment) && c == '/' && next == '/') {
            _push_span(out, i, l.n, Token_Kind::Comment);
            return;
        }
        if ((f & Kotlin_Triple) && c == '"' && next == '"' && l[i + 2] == '"') {
            i32 end = l.n;
            // The result isn't needed, because an unclosed string sets `end` to the line length
            // anyway.
            _find_triple_quote(text, i + 3, &end);
            _push_span(out, i, end, Token_Kind::String);
            i = end;
            continue;
        }
        // The byte before '@' must not be a word byte, which keeps a label as in "return@loop"
        // from being read as an annotation.
        if ((f & Annotations) && c == '@' && (is_alpha(next) || next == '_') && (i == 0 || !is_word(l.p[i - 1]))) {
            i32 end = run_while(l, i + 1, is_word);
            if (l[end] == ':' && (is_alpha(l[end + 1]) || l[end + 1] == '_') &&
                word_in(kotlin_use_site_set.set(), l.view(i + 1, end)))
                end = run_while(l, end + 1, is_word);
            _push_span(out, i, end, Token_Kind::Directive);
            i = end;
            continue;
        }
        if ((f & Rust_Rules) && (c == 'r' || c == 'b')) {
            // Tried at the start of a word only, since words are consumed whole further down; an
            // 'r' in the middle of a name never gets here.
            i32 end = scan_rust_raw(l, i);
            if (end >= 0) {
                _push_span(out, i, end, Token_Kind::String);
                i = end;
                continue;
            }
        }
        if ((f & Rust_Rules) && c == '\'' && (is_alpha(next) || next == '_')) {
            // Reads the name after the tick and looks at what follows: 'a' has a closing quote and
            // falls through to the string rule, while 'a or 'static has none. Without this test a
            // lifetime would be scanned as an open string.
            i32 end = run_while(l, i + 1, is_word);
            if (l[end] != '\'') {  // a lifetime, not a character literal
                _push_span(out, i, end, Token_Kind::Type);
                i = end;
                continue;
            }
        }
        if ((f & Ada_Rules) && c == '\'') {
            i32 end;
            Token_Kind kind;
            u8 before = i > 0 ? l.p[i - 1] : 0;
            // The byte before the tick decides between a literal and a qualifier. In
            // Character'('a') the first tick also has a quote two bytes on, but it follows a word,
            // so it becomes an operator; the second follows '(' and starts the literal 'a'.
            if ((i == 0 || (!is_word(before) && before != ')')) && l[i + 2] == '\'') {
                end = i + 3, kind = Token_Kind::String;
            } else if (is_alpha(next) || next == '_') {
                end = run_while(l, i + 1, is_word), kind = Token_Kind::Type;  // an attribute: X'First
            } else {
                end = i + 1, kind = Token_Kind::Operator;
            }
            _push_span(out, i, end, kind);
            i = end;
            continue;
        }
        if (c == '"' || c == '\'') {
            // Single quotes in Ada were already handled above, so for Ada only double-quoted
            // strings arrive here.
            i32 end = (f & Ada_Rules) ? scan_ada_string(l, i) : scan_quoted(l, i, true);
            _push_span(out, i, end, Token_Kind::String);
            i = end;
            continue;
        }
        if ((f & Backtick_String) && c == '`') {
            i32 end = scan_quoted(l, i, (f & Backtick_Escapes) != 0);
            _push_span(out, i, end, Token_Kind::String);
            i = end;
            continue;
        }
        if (is_digit(c)) {
            i32 end = scan_number(l, i, (f & Ada_Rules) != 0);
            _push_span(out, i, end, Token_Kind::Number);
            i = end;
            continue;
        }
        if (is_alpha(c) || c == '_') {
            i32 end = run_while(l, i, is_word);
            std::string_view word = l.view(i, end);
            const bool folded = (f & Fold_Case) != 0;
            Token_Kind kind = Token_Kind::Plain;
            bool keyword = folded ? _in_list_fold(word, cl.keywords) : word_in(cl.keywords, word);
            // A Kotlin keyword used as a member name loses its colour and skips the type test too.
            // In "x.get()" the word "get" is then coloured as a function because of the
            // parenthesis; without one it is plain.
            bool member = keyword && (f & Member_Not_Keyword) && after_member_dot(l, i);
            if (keyword && !member) {
                kind = Token_Kind::Keyword;
            } else if (!keyword && (folded ? _in_list_fold(word, cl.types) : word_in(cl.types, word))) {
                // Tested before the call rule, so a type name followed by '(' as in "int(x)" keeps
                // the type colour.
                kind = Token_Kind::Type;
            } else if (l[skip_blanks(l, end)] == '(') {
                // Blanks between the name and the parenthesis are allowed, so "foo (x)" counts as
                // a call as well.
                kind = Token_Kind::Function;
            }
            // Plain words get a span too, unlike in the assembly tokenizer.
            _push_span(out, i, end, kind);
            i = end;
            continue;
        }
        if (is_separator(c)) {
            _push_span(out, i, i + 1, Token_Kind::Punctuation);
            ++i;
            continue;
        }
        if (is_operator_byte(c) || c == ':') {
            // The bounds test keeps the span inside the line when an operator is its last byte.
            i32 len = i + 1 < l.n && two_byte_operator(c, next) ? 2 : 1;
            _push_span(out, i, i + len, Token_Kind::Operator);
            i += len;
            continue;
        }
        ++i;  // "$", "\", stray backticks, control bytes, bytes of 0x80 and above
    }
}

}  // namespace brenvik
