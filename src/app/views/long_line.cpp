// Colouring code lines, long ones by parts, and bounding their widths by cells.
#include "app/views/long_line.h"

#include <algorithm>
#include <array>
#include <vector>

#include "app/views/diff_doc.h"

namespace brenvik {
namespace {

// The spans of a long line are worked out for the drawn part and this much
// on either side, so scrolling a little colours from what is kept.
constexpr usize kSyntaxMargin = 4096;

// What the code views keep with a long line beside its measures.
struct Code_Line {
    // The coloured spans (no `Plain` ones) of bytes [syntax_from, syntax_to)
    // in `lang`, as the whole line colours them; empty range until drawn.
    Lang lang = Lang::None;
    usize syntax_from = 0, syntax_to = 0;
    std::vector<Syntax_Span> syntax;
    // diff_line_cells of the bytes before `cells_to`, counted as the line
    // is measured.
    usize cells_to = 0;
    u64 cells = 0;
};

Code_Line& _code_line(Long_Line& l) {
    if (!l.kept) l.kept = {new Code_Line, [](void* p) { delete static_cast<Code_Line*>(p); }};
    return *static_cast<Code_Line*>(l.kept.get());
}

}  // namespace

// Worked out again only when the drawn part leaves what was kept.
std::span<const Syntax_Span> _long_syntax(Line_Measure& v, Long_Line& l, std::string_view text, Lang lang, usize from,
                                          usize to) {
    Code_Line& c = _code_line(l);
    if (c.lang != lang) c.lang = lang, c.syntax_from = c.syntax_to = 0, c.syntax.clear();
    if (from < c.syntax_from || to > c.syntax_to) {
        const usize a = from > kSyntaxMargin ? from - kSyntaxMargin : 0;
        const usize b = std::min(to + kSyntaxMargin, text.size());
        const usize room = b - a + 64;
        auto* spans = static_cast<Syntax_Span*>(v.temp->allocate(sizeof(Syntax_Span) * room, alignof(Syntax_Span)));
        Syntax_State state = 0;  // every line is coloured on its own
        const i32 n = std::max(highlight_range(text, lang, i32(a), i32(b), {spans, room}, &state), 0);
        c.syntax.clear();
        for (i32 k = 0; k < n; ++k)
            if (spans[k].kind != Token_Kind::Plain) c.syntax.push_back(spans[k]);
        c.syntax_from = a;
        // Spans past the room were dropped: only what came is known.
        c.syntax_to = usize(n) < room ? b : std::max<usize>(usize(spans[n - 1].start), a);
    }
    auto first = std::partition_point(c.syntax.begin(), c.syntax.end(),
                                      [&](const Syntax_Span& s) { return usize(s.end) <= from; });
    auto last = std::partition_point(first, c.syntax.end(), [&](const Syntax_Span& s) { return usize(s.start) < to; });
    return std::span<const Syntax_Span>(c.syntax).subspan(usize(first - c.syntax.begin()), usize(last - first));
}

// A bound on a line's whole width: exact where it was measured (to `reach`
// at least), and its cells bound (diff_line_cells, `cells` for the whole
// line) for the rest. Sideways scrolling goes this far; reaching there
// measures the line, which makes the bound exact.
f32 _line_bound(Line_Measure& v, std::string_view text, u64 cells, f32 reach) {
    if (text.size() <= kLongLineMin) return ui_text_width(v.ui, v.font, text);
    Long_Line& l = _long_line(v, text);
    _measure_to(v, l, text, reach, 0);
    if (l.measured) return l.xs.back();
    Code_Line& c = _code_line(l);
    const usize to = l.starts.back();
    if (c.cells_to < to) {
        c.cells += diff_line_cells(text.substr(c.cells_to, to - c.cells_to));
        c.cells_to = to;
    }
    return l.xs.back() + f32(cells > c.cells ? cells - c.cells : 0) * v.char_w;
}

std::span<const Color_Span> code_runs(const Theme& th, std::span<const Syntax_Span> spans, usize from, usize to,
                                      std::pmr::memory_resource* temp) {
    auto* out = static_cast<Color_Span*>(
        temp->allocate(sizeof(Color_Span) * std::max<usize>(spans.size(), 1), alignof(Color_Span)));
    usize count = 0;
    for (const Syntax_Span& sp : spans) {
        const i64 a = std::max<i64>(sp.start, i64(from)), b = std::min<i64>(sp.end, i64(to));
        const i32 kind = std::clamp(static_cast<i32>(sp.kind), 0, 9);
        if (kind == 0 || b <= a) continue;
        out[count++] = Color_Span{i32(a - i64(from)), i32(b - i64(from)), th.syntax[kind]};
    }
    return {out, count};
}

std::span<const Color_Span> code_line_runs(const Theme& th, Lang lang, std::string_view text,
                                           std::pmr::memory_resource* temp) {
    constexpr usize kSpanMax = 256;
    if (text.empty() || lang == Lang::None) return {};
    std::array<Syntax_Span, kSpanMax> spans;
    Syntax_State state = 0;  // every line is coloured on its own
    const i32 n = std::min<i32>(highlight_line(text, lang, spans, &state), i32(kSpanMax));
    return code_runs(th, std::span(spans).first(usize(std::max(n, 0))), 0, text.size(), temp);
}

}  // namespace brenvik
