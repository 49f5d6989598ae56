// The line highlighter: languages, the file-type table, and `highlight_line`,
// which colours one line into caller-owned spans. Stateless, allocation-free
// and safe to call from any thread; every line is coloured on its own.
#pragma once

#include <span>
#include <string_view>

#include "core/types.h"

namespace brenvik {

// Values are fixed: callers store them.
enum class Lang : i32 {
    None = 0,
    C = 1,
    Cpp = 2,
    Odin = 3,
    Dart = 4,
    Md = 5,
    Results = 6,
    Debug = 7,
    Swift = 8,
    Lua = 9,
    Yaml = 10,
    Python = 11,
    Rust = 12,
    Ada = 13,
    Html = 14,
    Css = 15,
    Js = 16,
    Ts = 17,
    Kotlin = 18,
    Gas = 19,
    Asm = 20,
    Chat = 21,
};

// One theme colour per kind from 1 to 9; `Plain` spans are never coloured.
enum class Token_Kind : i32 {
    Plain = 0,
    Keyword = 1,
    Type = 2,
    String = 3,
    Comment = 4,
    Number = 5,
    Operator = 6,
    Punctuation = 7,
    Function = 8,
    Directive = 9,
};

std::string_view to_text(Lang lang);  // the member name ("Cpp", "Md"); "None" for unknown values
std::string_view to_text(Token_Kind kind);

// Byte offsets into the line, `end` exclusive. Spans come in line order and
// never overlap; uncovered bytes take the default text colour.
struct Syntax_Span {
    i32 start = 0;
    i32 end = 0;
    Token_Kind kind = Token_Kind::Plain;
};

// Callers set it to 0 before every line and never read it back; it exists so
// the call shape stays the same if lines ever carry state again.
using Syntax_State = u8;

// One row of the file-type table. Only `extension` and `lang` are read here;
// the other columns describe the type for outside consumers.
struct File_Type {
    std::string_view extension;  // lower case, without the dot
    Lang lang = Lang::None;
    std::string_view description;
    std::string_view mime;
    u8 flag = 0;
    std::string_view language_id;
    std::string_view uti;
    u32 flags = 0;
};

inline constexpr usize file_type_count = 39;
extern const File_Type file_types[file_type_count];  // searched in order

struct File_Type_Lookup {
    File_Type file_type;  // all zero (`None`) when not found
    bool found = false;
};

// The language of a file from its path (repository-relative as git reports
// it); `None` for files of no listed type. Never fails.
Lang lang_for_path(std::string_view path);
// The row of the extension of the last path component (case folded, at most
// 8 bytes).
File_Type_Lookup lang_from_ext(std::string_view name);
// "[chat]" exactly, or a name of at least 9 bytes ending ".chat.md" in any case.
bool is_chat_name(std::string_view name);

// Writes the spans of one line (without its line break; a trailing "\r" or
// "\n" is tolerated) and returns how many, at most `spans.size()`. Spans past
// the capacity are dropped while scanning goes on. `state` may be null.
i32 highlight_line(std::string_view line, Lang lang, std::span<Syntax_Span> spans, Syntax_State* state);

// The spans of `highlight_line` that reach into bytes [from, to) of the line,
// with the same offsets and kinds: the part of a long line that is drawn,
// coloured as the whole line is (none when `to` is not past `from`). Spans
// before `from` take no room, and code is scanned no further than the range
// needs.
i32 highlight_range(std::string_view line, Lang lang, i32 from, i32 to, std::span<Syntax_Span> spans,
                    Syntax_State* state);

}  // namespace brenvik
