// The Markdown, HTML and style-sheet tokenizers.
#include <gtest/gtest.h>

#include "spans.h"

namespace brenvik {
namespace {

// Compares the colouring of single Markdown, HTML and style-sheet lines with expected texts. Each
// test is one table handed to expect_cases, which runs highlight_line on a row and joins the
// resulting spans as tag[text]. Bytes without a span do not appear in that text, so an empty
// expectation means that the line gets no colour at all. Every row starts from a zero state, so an
// unclosed comment or script in one row cannot affect the next.
TEST(MarkdownTokenizer, BlockStarts) {
    // Headings, quotes, fences and rules colour the whole line as one span, so the stars in ">
    // quoted *x*" are not emphasis. A list marker colours only itself and its blank, and the rest
    // of the line is still scanned for inline marks.
    const Span_Case cases[] = {
        {Lang::Md, "# Title\r\n", "kw[# Title]"},
        {Lang::Md, "######", "kw[######]"},
        {Lang::Md, "####### seven", ""},
        {Lang::Md, "#tag", ""},
        {Lang::Md, "> quoted *x*", "com[> quoted *x*]"},
        {Lang::Md, "```cpp", "str[```cpp]"},
        {Lang::Md, "  ~~~", "str[  ~~~]"},
        {Lang::Md, "```a`", ""},  // a backtick later: no fence, and no code span either
        {Lang::Md, "- - -", "op[- - -]"},
        {Lang::Md, "===", "op[===]"},
        {Lang::Md, "--", ""},
        {Lang::Md, "|---|:-:|", "pun[|---|:-:|]"},
        {Lang::Md, "  * item `x`", "op[* ] str[`x`]"},
        {Lang::Md, "12. step", "op[12. ]"},
        {Lang::Md, "\r\n", ""},
    };
    expect_cases(cases);
}

TEST(MarkdownTokenizer, Inline) {
    // In "*a **b** c* d" the opener is one star, so the pairs at 3 and 6 are stepped over and the
    // star at 10 closes, giving bytes 0 to 11. Emphasis and link targets left open run to the line
    // end, but an unclosed backtick run colours nothing. Parentheses in a target are counted, so
    // "(u(1))" ends at its second ")".
    const Span_Case cases[] = {
        {Lang::Md, "a * b", ""},
        {Lang::Md, "a *word* b", "ty[*word*]"},
        {Lang::Md, "a **bold and more", "ty[**bold and more]"},
        {Lang::Md, "*a **b** c* d", "ty[*a **b** c*]"},
        {Lang::Md, "x *a *b", "ty[*a *b]"},     // a star after a blank does not close
        {Lang::Md, "x *(y)*", "ty[*(y)*]"},     // punctuation after the closer is fine
        {Lang::Md, "x*(y)*", ""},              // punctuation after the opener needs a blank before it
        {Lang::Md, "``a`b`` c", "str[``a`b``]"},
        {Lang::Md, "``a` c", ""},               // only a run of exactly two closes
        {Lang::Md, "see [t](u(1)) | x", "fn[[t](u(1))] pun[|]"},
        {Lang::Md, "see [t] (u)", ""},
        {Lang::Md, "[t](open", "fn[[t](open]"},
    };
    expect_cases(cases);
}

TEST(HtmlTokenizer, TagsEntitiesAndEmbedded) {
    // After a script or style tag the text is coloured as that language until the matching end
    // tag, in any letter case. That is why "<" in "if (a < b)" is an operator, yet punctuation in
    // plain "a < b". The name must match whole, so "<scripts>" switches nothing, and neither does
    // a tag closed by "/>".
    const Span_Case cases[] = {
        {Lang::Html, "<script>var x = 1;</script>",
         "pun[<] kw[script] pun[>] kw[var] pl[x] op[=] num[1] pun[;] pun[</] kw[script] pun[>]"},
        {Lang::Html, "<SCRIPT type=module>f()</Script> <b>",
         "pun[<] kw[SCRIPT] ty[type] pun[=] str[module] pun[>] fn[f] pun[(] pun[)] pun[</] kw[Script] pun[>] pun[<] "
         "kw[b] pun[>]"},
        {Lang::Html, "<script src=\"a.js\"/> x", "pun[<] kw[script] ty[src] pun[=] str[\"a.js\"] pun[/>]"},
        {Lang::Html, "<script>if (a < b) {", "pun[<] kw[script] pun[>] kw[if] pun[(] pl[a] op[<] pl[b] pun[)] pun[{]"},
        {Lang::Html, "<style>a{color:red}</style>",
         "pun[<] kw[style] pun[>] kw[a] pun[{] ty[color] pun[:] pun[}] pun[</] kw[style] pun[>]"},
        {Lang::Html, "<scripts>x = 1", "pun[<] kw[scripts] pun[>]"},
        {Lang::Html, "<a href=\"x\" data-id=y/z>", "pun[<] kw[a] ty[href] pun[=] str[\"x\"] ty[data-id] pun[=] str[y/z] pun[>]"},
        {Lang::Html, "<div class=\"a", "pun[<] kw[div] ty[class] pun[=] str[\"a]"},
        {Lang::Html, "<br/>", "pun[<] kw[br] pun[/>]"},
        {Lang::Html, "<!DOCTYPE html>", "dir[<!DOCTYPE] ty[html] pun[>]"},
        {Lang::Html, "<!-- c --> &amp; &#39; &abcdefghijk;", "com[<!-- c -->] num[&amp;] num[&#39;]"},
        {Lang::Html, "<!-- open", "com[<!-- open]"},
        {Lang::Html, "a < b", "pun[<]"},
        {Lang::Html, "</ div >", "pun[</]"},
    };
    expect_cases(cases);
}

TEST(CssTokenizer, SelectorsDeclarationsAndValues) {
    // The same word changes kind with its place: "content" before a colon is a keyword outside
    // braces, while "color" inside them is a property. Three or six hex digits after "#" make a
    // colour, so "#abcde" with five is a selector. A minus joined to a digit belongs to the
    // number, as in "-1.5em", but the one between blanks in calc gets no span.
    const Span_Case cases[] = {
        {Lang::Css, "#fff #abcdef #main #abcde", "num[#fff] num[#abcdef] fn[#main] fn[#abcde]"},
        {Lang::Css, "a { color: red; } b", "kw[a] pun[{] ty[color] pun[:] pun[;] pun[}] kw[b]"},
        {Lang::Css, ".cls:hover::before > p", "fn[.cls] fn[:hover] fn[::before] op[>] kw[p]"},
        {Lang::Css, "--main-color: 10px", "ty[--main-color] pun[:] num[10px]"},
        {Lang::Css, "@media screen", "dir[@media] kw[screen]"},
        {Lang::Css, "{ width: calc(100% - 2em) ! important }",
         "pun[{] ty[width] pun[:] fn[calc] pun[(] num[100%] num[2em] pun[)] dir[! important] pun[}]"},
        {Lang::Css, "{ margin: -1.5em .5em }", "pun[{] ty[margin] pun[:] num[-1.5em] num[.5em] pun[}]"},
        {Lang::Css, "/* c */ a /* open", "com[/* c */] kw[a] com[/* open]"},
        {Lang::Css, "content: \"a\\\"b\"", "kw[content] pun[:] str[\"a\\\"b\"]"},
        {Lang::Css, "-webkit-box !importantx", "kw[-webkit-box] kw[importantx]"},
    };
    expect_cases(cases);
}

}  // namespace
}  // namespace brenvik
