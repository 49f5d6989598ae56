// Language choice from paths, the dispatch of `highlight_line`, and the
// listing, debugger and chat tokenizers it runs itself.
#include <gtest/gtest.h>

#include "core/format.h"
#include "editor/core/syntax/syntax.h"
#include "spans.h"

namespace brenvik {
namespace {

// Checks which language a path is given and which spans highlight_line then writes for a line. The
// path tests compare lang_for_path and lang_from_ext with fixed tables, and with the rows of
// file_types themselves. The highlight tests either pass a table to expect_cases, which turns
// spans into text and compares strings, or call highlight_line with small arrays of their own
// where the count and the room matter. No test leaves state for another, so they can run in any
// order.
TEST(LangForPath, Table) {
    struct Case {
        std::string_view path;
        Lang want;
    };
    // Extensions match in any letter case, but a bracketed name must match exactly and be the
    // whole path: "[Chat]" and "x/[grep]" give None. Only the text after the last dot counts as
    // the extension, so "archive.tar.gz" is looked up as "gz".
    const Case cases[] = {
        {"src/main.c", Lang::C},
        {"README.MD", Lang::Md},
        {"a/b/Main.CPP", Lang::Cpp},
        {"core/x.odin", Lang::Odin},
        {"x.s", Lang::Gas},
        {"x.S", Lang::Gas},
        {"x.nasm", Lang::Asm},
        {"lib.rs", Lang::Rust},
        {"conf.yml", Lang::Yaml},
        {"app.tsx", Lang::Ts},
        {"dir\\x.c", Lang::C},
        {"dir.d/file", Lang::None},     // the dot is in a folder name
        {"name.", Lang::None},          // empty extension
        {".bashrc", Lang::None},        // extension in no row
        {".gitignore", Lang::None},     // nine-byte extension
        {"x.abcdefghi", Lang::None},
        {"archive.tar.gz", Lang::None},
        {"Makefile", Lang::None},
        {"", Lang::None},
        {"notes.chat.md", Lang::Chat},
        {"Notes.CHAT.Md", Lang::Chat},
        {".chat.md", Lang::Md},         // too short to be a transcript: plain Markdown
        {"[chat]", Lang::Chat},
        {"[Chat]", Lang::None},
        {"[grep]", Lang::Results},
        {"[search results]", Lang::Results},
        {"[diff]", Lang::Results},
        {"[debug]", Lang::Debug},
        {"x/[grep]", Lang::None},
    };
    for (const Case& c : cases) EXPECT_EQ(lang_for_path(c.path), c.want) << c.path;
}

TEST(LangForPath, ExtensionLookupReturnsRow) {
    File_Type_Lookup hit = lang_from_ext("Widget.KTS");
    EXPECT_TRUE(hit.found);
    EXPECT_EQ(hit.file_type.extension, "kts");
    EXPECT_EQ(hit.file_type.lang, Lang::Kotlin);
    // A miss still returns a usable row, with Lang::None and an empty extension.
    File_Type_Lookup miss = lang_from_ext("x.zzz");
    EXPECT_FALSE(miss.found);
    EXPECT_EQ(miss.file_type.lang, Lang::None);
    EXPECT_TRUE(miss.file_type.extension.empty());
    // Every row is reachable: no extension is listed twice.
    for (const File_Type& row : file_types) EXPECT_EQ(lang_from_ext(format("f.%s", row.extension)).file_type.lang, row.lang);
}

TEST(LangForPath, NamesPrintAsMembers) {
    EXPECT_EQ(format("%v %v %v", Lang::Cpp, Lang::Md, Token_Kind::Directive), "Cpp Md Directive");
    // A value outside the enum must print as "None" rather than read past the names.
    EXPECT_EQ(to_text(static_cast<Lang>(99)), "None");
}

TEST(Highlight, EmptyLineHasNoSpansInEveryLanguage) {
    Syntax_Span spans[4];
    // The state pointer is null here, so an empty line must return 0 without needing one. The
    // bound 21 is written out: a Lang with a higher value is covered only once it is raised.
    for (i32 lang = 0; lang <= 21; ++lang) EXPECT_EQ(highlight_line("", static_cast<Lang>(lang), spans, nullptr), 0);
}

TEST(Highlight, ListingDebugAndChatLines) {
    // A location ends at the second colon, and what stands between the colons must be digits or
    // nothing: "x::" passes, with an empty Plain span after it, while "a:b:" does not.
    const Span_Case cases[] = {
        {Lang::Results, "src/a.c:12: found it", "com[src/a.c:12:] pl[ found it]"},
        {Lang::Results, "x::", "com[x::] pl[]"},
        {Lang::Results, "a:b:", ""},
        {Lang::Results, ":12: x", ""},
        {Lang::Results, "no location", ""},
        {Lang::Results, "Grep: \"needle\" (3)", "kw[Grep: \"needle\" (3)]"},
        {Lang::Results, "Marks  (2)", "kw[Marks  (2)]"},
        {Lang::Results, "\xE2\x94\x80\xE2\x94\x80 x", "com[\xE2\x94\x80\xE2\x94\x80 x]"},
        {Lang::Debug, "int x = 1;", "pl[int x = 1;]"},
        {Lang::Chat, "### User\r", "kw[### User]"},
        {Lang::Chat, "### Assistant", "fn[### Assistant]"},
        {Lang::Chat, "### Users", "kw[### Users]"},  // not the role line: a Markdown heading
        {Lang::Chat, "[error] it broke\n", "op[[error] it broke]"},
        {Lang::Chat, "[tool: grep]", "dir[[tool: grep]]"},
        {Lang::Chat, "    :allow once", "num[    :allow once]"},
        {Lang::Chat, "some *text*", "ty[*text*]"},
    };
    expect_cases(cases);
}

TEST(Highlight, FullArrayKeepsTheFirstSpansInLineOrder) {
    Syntax_Span spans[2];
    Syntax_State state = 0;
    // Five spans wanted: ty, pl, op, num, pun.
    ASSERT_EQ(highlight_line("int x = 1;", Lang::C, spans, &state), 2);
    // Ends are exclusive: "int" covers bytes 0 to 3, the blank at 3 gets no span, and "x" starts
    // at 4.
    EXPECT_EQ(spans[0].kind, Token_Kind::Type);
    EXPECT_EQ(spans[0].end, 3);
    EXPECT_EQ(spans[1].kind, Token_Kind::Plain);
    EXPECT_EQ(spans[1].start, 4);
    EXPECT_EQ(highlight_line("int x = 1;", Lang::C, std::span<Syntax_Span>(), &state), 0);
}

}  // namespace
}  // namespace brenvik
