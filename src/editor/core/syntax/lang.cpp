// Languages and file types: the constant file-type table, the choice of a
// language from a path (special listing names, chat transcripts, then the
// extension), and the names of the enums.
#include "editor/core/syntax/syntax.h"
#include "editor/core/syntax/tokenize.h"

namespace brenvik {

// Lookup compares a folded extension with these keys, so a key must be lower case, without its dot
// and at most max_ext_len bytes, or it can never match. The first matching row wins. A row added
// or removed needs file_type_count changed with it: too many rows fail to compile, too few leave
// empty ones at the end. The two columns not given here, `uti` and `flags`, keep their defaults.
const File_Type file_types[file_type_count] = {
    {"c", Lang::C, "C source", "text/x-c", 0, "c"},
    {"h", Lang::C, "C header", "text/x-c", 0, "c"},
    {"cc", Lang::Cpp, "C++ source", "text/x-c++", 0, "cpp"},
    {"cpp", Lang::Cpp, "C++ source", "text/x-c++", 0, "cpp"},
    {"cxx", Lang::Cpp, "C++ source", "text/x-c++", 0, "cpp"},
    {"hpp", Lang::Cpp, "C++ header", "text/x-c++", 0, "cpp"},
    {"hh", Lang::Cpp, "C++ header", "text/x-c++", 0, "cpp"},
    {"hxx", Lang::Cpp, "C++ header", "text/x-c++", 0, "cpp"},
    {"odin", Lang::Odin, "Odin source", "text/x-odin", 0, "odin"},
    {"dart", Lang::Dart, "Dart source", "application/dart", 0, "dart"},
    {"swift", Lang::Swift, "Swift source", "text/x-swift", 0, "swift"},
    {"kt", Lang::Kotlin, "Kotlin source", "text/x-kotlin", 0, "kotlin"},
    {"kts", Lang::Kotlin, "Kotlin script", "text/x-kotlin", 0, "kotlin"},
    {"md", Lang::Md, "Markdown document", "text/markdown", 0, "markdown"},
    {"lua", Lang::Lua, "Lua source", "text/x-lua", 0, "lua"},
    {"yaml", Lang::Yaml, "YAML document", "application/yaml", 0, "yaml"},
    {"yml", Lang::Yaml, "YAML document", "application/yaml", 0, "yaml"},
    {"py", Lang::Python, "Python source", "text/x-python", 0, "python"},
    {"pyw", Lang::Python, "Python source", "text/x-python", 0, "python"},
    {"pyi", Lang::Python, "Python stub", "text/x-python", 0, "python"},
    {"rs", Lang::Rust, "Rust source", "text/x-rust", 0, "rust"},
    {"adb", Lang::Ada, "Ada body", "text/x-ada", 0, "ada"},
    {"ads", Lang::Ada, "Ada package declaration", "text/x-ada", 0, "ada"},
    {"ada", Lang::Ada, "Ada source", "text/x-ada", 0, "ada"},
    {"gpr", Lang::Ada, "Ada project", "text/x-ada", 0, "ada"},
    {"s", Lang::Gas, "Assembly source", "text/x-asm", 0, "asm"},
    {"asm", Lang::Asm, "Assembly source", "text/x-asm", 0, "asm"},
    {"nasm", Lang::Asm, "Assembly source", "text/x-asm", 0, "asm"},
    {"html", Lang::Html, "HTML document", "text/html", 0, "html"},
    {"htm", Lang::Html, "HTML document", "text/html", 0, "html"},
    {"css", Lang::Css, "Style sheet", "text/css", 0, "css"},
    {"js", Lang::Js, "JavaScript source", "text/javascript", 0, "javascript"},
    {"mjs", Lang::Js, "JavaScript module", "text/javascript", 0, "javascript"},
    {"cjs", Lang::Js, "JavaScript module", "text/javascript", 0, "javascript"},
    {"jsx", Lang::Js, "JavaScript source", "text/javascript", 0, "javascriptreact"},
    {"ts", Lang::Ts, "TypeScript source", "text/typescript", 0, "typescript"},
    {"mts", Lang::Ts, "TypeScript module", "text/typescript", 0, "typescript"},
    {"cts", Lang::Ts, "TypeScript module", "text/typescript", 0, "typescript"},
    {"tsx", Lang::Ts, "TypeScript source", "text/typescript", 0, "typescriptreact"},
};

namespace {

// Names the listing views give their pseudo-files.
constexpr std::string_view results_names[] = {
    "[search results]", "[grep]", "[diagnostics]", "[breakpoints]", "[marks]", "[tree]", "[diff]",
};

// Bounds both the accepted extension and the stack buffer it is folded into, so a longer key in
// the table needs this raised as well.
constexpr usize max_ext_len = 8;

}  // namespace

// Walks back from the end to the last dot, leaving `i` just after it. For "src/x.cpp" the dot is
// at 5, so `i` stops at 6 and the extension is "cpp". A name that is only a dot and an extension,
// such as ".md", is looked up like any other.
File_Type_Lookup lang_from_ext(std::string_view name) {
    usize i = name.size();
    while (i > 0) {
        char c = name[i - 1];
        if (c == '.') break;
        // A separator met before a dot ends the search, so the dot of a directory, as in
        // "lib.c/Makefile", is not taken for the file's extension. Both slash styles count on
        // every platform.
        if (c == '/' || c == '\\') return {};
        --i;
    }
    if (i == 0) return {};  // no dot in the last component
    std::string_view ext = name.substr(i);
    // Rejects a name ending in a dot, and must come before the loop below, which writes one byte
    // of `low` for each byte of the extension.
    if (ext.empty() || ext.size() > max_ext_len) return {};
    char low[max_ext_len];
    // Only ASCII letters are folded, so "README.MD" finds the "md" row while bytes of 0x80 and
    // above are compared as they are.
    for (usize k = 0; k < ext.size(); ++k) low[k] = static_cast<char>(fold(static_cast<u8>(ext[k])));
    std::string_view key(low, ext.size());
    for (const File_Type& row : file_types)
        if (row.extension == key) return {row, true};
    // The default result has `found` false and Lang::None, the same as the early returns above.
    return {};
}

bool is_chat_name(std::string_view name) {
    if (name == "[chat]") return true;
    constexpr std::string_view tail = ".chat.md";
    // Asks for one byte more than the tail, so a bare ".chat.md" is not a chat name. It also keeps
    // the subtraction on the next line from wrapping below zero on short names.
    if (name.size() < tail.size() + 1) return false;
    std::string_view end = name.substr(name.size() - tail.size());
    // Only the name's side is folded, so `tail` itself has to stay lower case.
    for (usize k = 0; k < tail.size(); ++k)
        if (fold(static_cast<u8>(end[k])) != static_cast<u8>(tail[k])) return false;
    return true;
}

// The order of the checks matters. "notes.chat.md" also has the extension "md", so the chat test
// must run before the table lookup or transcripts would come out as plain Markdown. The listing
// names are compared with the whole path, case included, so "dir/[grep]" is not a listing and goes
// on to the extension lookup.
Lang lang_for_path(std::string_view path) {
    for (std::string_view special : results_names)
        if (path == special) return Lang::Results;
    if (path == "[debug]") return Lang::Debug;
    if (is_chat_name(path)) return Lang::Chat;
    File_Type_Lookup row = lang_from_ext(path);
    return row.found ? row.file_type.lang : Lang::None;
}

// There is no default label, so compilers that check switches over enums can report a language
// added without a name here.
std::string_view to_text(Lang lang) {
    switch (lang) {
        case Lang::None: return "None";
        case Lang::C: return "C";
        case Lang::Cpp: return "Cpp";
        case Lang::Odin: return "Odin";
        case Lang::Dart: return "Dart";
        case Lang::Md: return "Md";
        case Lang::Results: return "Results";
        case Lang::Debug: return "Debug";
        case Lang::Swift: return "Swift";
        case Lang::Lua: return "Lua";
        case Lang::Yaml: return "Yaml";
        case Lang::Python: return "Python";
        case Lang::Rust: return "Rust";
        case Lang::Ada: return "Ada";
        case Lang::Html: return "Html";
        case Lang::Css: return "Css";
        case Lang::Js: return "Js";
        case Lang::Ts: return "Ts";
        case Lang::Kotlin: return "Kotlin";
        case Lang::Gas: return "Gas";
        case Lang::Asm: return "Asm";
        case Lang::Chat: return "Chat";
    }
    // Reached only by a value outside the enum, for example a stored number cast to Lang.
    return "None";
}

std::string_view to_text(Token_Kind kind) {
    switch (kind) {
        case Token_Kind::Plain: return "Plain";
        case Token_Kind::Keyword: return "Keyword";
        case Token_Kind::Type: return "Type";
        case Token_Kind::String: return "String";
        case Token_Kind::Comment: return "Comment";
        case Token_Kind::Number: return "Number";
        case Token_Kind::Operator: return "Operator";
        case Token_Kind::Punctuation: return "Punctuation";
        case Token_Kind::Function: return "Function";
        case Token_Kind::Directive: return "Directive";
    }
    // A number outside the enum reads as the kind that is never coloured.
    return "Plain";
}

}  // namespace brenvik
