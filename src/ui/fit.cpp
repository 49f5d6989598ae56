// Cutting names in their middle to a width, sentences that name things cut
// in their names only, and texts wrapped in rows that are drawn as measured.
#include "ui/fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/arena.h"
#include "core/utf8.h"
#include "ui/editor_layout.h"

namespace brenvik {

namespace {

// Sizes the fixed arrays that hold a text's names. Names from the ninth on are left out of them,
// so their "%s" comes out empty in _fill.
constexpr usize kNamesMax = 8;

// `fmt` with its "%s" taking `names` in turn ("%%" is "%"); a "%s" past the
// names takes nothing.
std::string _fill(std::string_view fmt, std::span<const std::string_view> names) {
    std::string out;
    usize next = 0;
    for (usize i = 0; i < fmt.size(); ++i) {
        if (fmt[i] == '%' && i + 1 < fmt.size() && (fmt[i + 1] == 's' || fmt[i + 1] == '%')) {
            // The second character is consumed here, so "%%s" gives a literal "%s" and takes no
            // name. Names are appended without being scanned again, so a "%" inside a name stays
            // as it is.
            if (fmt[++i] == '%')
                out += '%';
            else if (next < names.size())
                out += names[next++];
            continue;
        }
        out += fmt[i];
    }
    return out;
}

// Each call takes fresh memory from `mem` and nothing is given back here, so every shorter cut
// that fit_middle tries stays allocated as long as `mem` keeps it.
std::string_view _joined(std::pmr::memory_resource* mem, std::string_view head, std::string_view tail) {
    char* p = static_cast<char*>(mem->allocate(head.size() + kEllipsis.size() + tail.size(), 1));
    std::copy(head.begin(), head.end(), p);
    std::copy(kEllipsis.begin(), kEllipsis.end(), p + head.size());
    std::copy(tail.begin(), tail.end(), p + head.size() + kEllipsis.size());
    return {p, head.size() + kEllipsis.size() + tail.size()};
}

// The neighbours of name `k`, drawn as names are, as its shown form is
// compared with them; none when not given.
std::span<const std::string_view> _shown(Name_Neighbours apart, usize k, std::pmr::memory_resource* mem) {
    // `apart` may be shorter than the list of names; a name without an entry simply has no
    // neighbours. The neighbours go through utf8_shown_line because fit_middle_apart compares
    // bytes with a name that already did.
    if (k >= apart.size() || apart[k].empty()) return {};
    auto* out = static_cast<std::string_view*>(mem->allocate(apart[k].size() * sizeof(std::string_view),
                                                             alignof(std::string_view)));
    for (usize i = 0; i < apart[k].size(); ++i) new (out + i) std::string_view(utf8_shown_line(apart[k][i], mem));
    return {out, apart[k].size()};
}

// Views of a text's neighbour lists, for Name_Neighbours.
std::span<const std::span<const std::string_view>> _apart_views(const Named_Text& text,
                                                                std::pmr::memory_resource* mem) {
    const usize count = std::min(text.apart.size(), kNamesMax);
    if (count == 0) return {};
    auto* lists = static_cast<std::span<const std::string_view>*>(
        mem->allocate(count * sizeof(std::span<const std::string_view>), alignof(std::span<const std::string_view>)));
    for (usize k = 0; k < count; ++k) {
        const std::vector<std::string>& names = text.apart[k];
        // The size is at least one view, so a name with an empty list still makes a proper
        // allocation. The views point into the strings of `text.apart`, so `text` must outlive
        // them.
        auto* views = static_cast<std::string_view*>(
            mem->allocate(std::max<usize>(names.size(), 1) * sizeof(std::string_view), alignof(std::string_view)));
        for (usize i = 0; i < names.size(); ++i) new (views + i) std::string_view(names[i]);
        new (lists + k) std::span<const std::string_view>(views, names.size());
    }
    return {lists, count};
}

}  // namespace

std::string_view shown_start(std::string_view text, usize max_bytes, std::pmr::memory_resource* mem) {
    if (text.size() <= max_bytes) return utf8_shown_line(text, mem);
    // The cut comes before utf8_shown_line, so the work is bounded by `max_bytes` however long the
    // text is.
    const std::string_view start = utf8_shown_line(utf8_cut(text, max_bytes), mem);
    char* out = static_cast<char*>(mem->allocate(start.size() + kEllipsis.size(), 1));
    std::memcpy(out, start.data(), start.size());
    std::memcpy(out + start.size(), kEllipsis.data(), kEllipsis.size());
    return {out, start.size() + kEllipsis.size()};
}

std::string_view fit_middle(const Ui_Context& ui, u8 font, std::string_view text, f32 width,
                            std::pmr::memory_resource* mem) {
    if (font == 0) font = ui.theme->font_ui;
    const f32 full = ui_text_width(ui, font, text);
    // The same view is handed back, not a copy: fit_middle_apart compares the data pointers to
    // learn that nothing was cut.
    if (full <= width) return text;
    const f32 room = width - ui_text_width(ui, font, kEllipsis);
    // Written as a negation so that a NaN room also ends here. The result is then the constant
    // itself, not memory from `mem`.
    if (!(room > 0)) return kEllipsis;
    // One shaping gives every cut's width; kerning across the cut is made
    // good below, by measuring what is drawn.
    std::vector<f32> x;
    ui_caret_positions(ui, font, text, x);
    const usize n = text.size();
    usize head = 0;
    // The start takes whole characters up to half the room. `x` is indexed by byte offset, so
    // `next` must be a character boundary.
    for (usize i = 0; i < n;) {
        const usize next = utf8_next(text, i);
        if (x[next] > room / 2) break;
        head = i = next;
    }
    usize tail = n;
    // The end may use whatever the start left: with a room of 100 and a start that stopped at 44,
    // it gets up to 56. The bound at `head` keeps the two parts from overlapping.
    while (tail > head) {
        const usize prev = utf8_prev(text, tail);
        if (full - x[prev] > room - x[head]) break;
        tail = prev;
    }
    std::string_view cut = _joined(mem, text.substr(0, head), text.substr(tail));
    while (ui_text_width(ui, font, cut) > width && (head > 0 || tail < n)) {
        // Give up a character of the longer side.
        if (head > 0 && (tail >= n || x[head] >= full - x[tail]))
            head = utf8_prev(text, head);
        else
            tail = utf8_next(text, tail);
        cut = _joined(mem, text.substr(0, head), text.substr(tail));
    }
    return cut;
}

std::string_view fit_middle_apart(const Ui_Context& ui, u8 font, std::string_view text, f32 width,
                                  std::pmr::memory_resource* mem, std::span<const std::string_view> neighbours) {
    if (font == 0) font = ui.theme->font_ui;
    const std::string_view plain = fit_middle(ui, font, text, width, mem);
    const usize cut = plain.find(kEllipsis);
    if (neighbours.empty() || plain.data() == text.data() || cut == std::string_view::npos) return plain;
    const usize n = text.size();
    // The plain cut shows [0, head) and [tail, n).
    const usize head = cut, tail = n - (plain.size() - cut - kEllipsis.size());
    // The first place where a neighbour differs from `text` that the cut
    // hides: both differ only inside the part cut out.
    usize at = std::string_view::npos;
    for (std::string_view other : neighbours) {
        // An equal name has no place that could tell the two apart.
        if (other == text) continue;
        usize pre = 0;
        while (pre < n && pre < other.size() && text[pre] == other[pre]) ++pre;
        // The common end is counted only over bytes the common start has not taken, so the two
        // never overlap, even in names of repeated characters.
        usize suf = 0;
        while (suf < n - pre && suf < other.size() - pre && text[n - 1 - suf] == other[other.size() - 1 - suf]) ++suf;
        // "feature-one-x" against "feature-two-x" gives pre 8, suf 2 and n 13, so they differ in
        // [8, 11): hidden by a cut with head 4 and tail 11, but not with tail 10. A neighbour that
        // only has extra bytes inserted leaves this range empty and is passed over. Of several
        // hidden places the earliest is kept.
        if (pre >= head && n - suf <= tail && pre < n - suf) at = std::min(at, pre);
    }
    if (at == std::string_view::npos) return plain;
    while (at > 0 && (u8(text[at]) & 0xC0) == 0x80) --at;  // from the start of its character

    const f32 ew = ui_text_width(ui, font, kEllipsis);
    // Room is set aside for two ellipses, one on each side of the kept place. If nothing remains,
    // the plain cut is the better use of the width.
    const f32 room = width - 2 * ew;
    if (!(room > 0)) return plain;
    std::vector<f32> x;
    ui_caret_positions(ui, font, text, x);
    const f32 full = x[n];
    // The start and the end a fifth of the room each; the place that
    // differs, with a little of what leads to it, the rest.
    usize h = 0;
    while (h < at) {
        const usize next = utf8_next(text, h);
        if (x[next] > room / 5) break;
        h = next;
    }
    usize t = n;
    while (t > at + 1) {
        const usize prev = utf8_prev(text, t);
        if (full - x[prev] > room / 5) break;
        t = prev;
    }
    // What the start and the end did not use goes to the middle: with a room of 100, a start of 18
    // and an end of 16, the window is 66.
    const f32 window = room - x[h] - (full - x[t]);
    // Steps back from the difference by at most a third of the window, and never into the start
    // already shown.
    usize w0 = at;
    while (w0 > h) {
        const usize prev = utf8_prev(text, w0);
        if (x[at] - x[prev] > window / 3) break;
        w0 = prev;
    }
    // Measured from `w0`, not from `at`, so width the lead-in did not need goes to the characters
    // that follow.
    usize w1 = w0;
    while (w1 < t) {
        const usize next = utf8_next(text, w1);
        if (x[next] - x[w0] > window) break;
        w1 = next;
    }
    // An ellipsis is written only where bytes are left out, so a window that touches the start or
    // the end joins it directly. Since this reads `h` and `t` afresh, an ellipsis appears once the
    // loop below opens a gap there.
    auto shown = [&] {
        std::string out(text.substr(0, h));
        if (w0 > h) out.append(kEllipsis);
        out.append(text.substr(w0, w1 - w0));
        if (w1 < t) out.append(kEllipsis);
        out.append(text.substr(t));
        return out;
    };
    std::string out = shown();
    // Kerning across the cuts can make the whole a little wider: the start
    // and the end give up characters, never the place that tells it apart.
    while (ui_text_width(ui, font, out) > width && (h > 0 || t < n)) {
        if (h > 0 && (t >= n || x[h] >= full - x[t]))
            h = utf8_prev(text, h);
        else
            t = utf8_next(text, t);
        out = shown();
    }
    // `out` is a local string, so the returned view needs a copy that lives in `mem`.
    return arena_copy(mem, out);
}

std::string_view fit_names(const Ui_Context& ui, u8 font, f32 width, std::pmr::memory_resource* mem,
                           std::string_view fmt, std::span<const std::string_view> names, Name_Neighbours apart) {
    if (font == 0) font = ui.theme->font_ui;
    const usize count = std::min(names.size(), kNamesMax);
    std::string_view shown[kNamesMax];
    for (usize k = 0; k < count; ++k) shown[k] = utf8_shown_line(names[k], mem);
    const std::span<const std::string_view> all(shown, count);
    const std::string whole = _fill(fmt, all);
    if (ui_text_width(ui, font, whole) <= width) return arena_copy(mem, whole);

    // The names share the room the words leave: one narrower than its share
    // stays whole and leaves the rest to the others.
    const std::string_view none[kNamesMax] = {};
    // Filling the format with empty names measures the words alone. When they are already wider
    // than `width`, the room is 0 and every name with a width is cut.
    f32 room = std::max(width - ui_text_width(ui, font, _fill(fmt, std::span(none, count))), 0.0f);
    f32 name_width[kNamesMax];
    usize order[kNamesMax];
    for (usize k = 0; k < count; ++k) {
        name_width[k] = ui_text_width(ui, font, shown[k]);
        order[k] = k;
    }
    // Narrowest first, so what a short name leaves over is known before the wider ones get their
    // share. With a room of 300 and names of 40, 200 and 200, the first share is 100 and 40 is
    // used; the other two get 260 / 2 = 130 each.
    std::sort(order, order + count, [&](usize a, usize b) { return name_width[a] < name_width[b]; });
    std::string out;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string_view cut[kNamesMax];
        f32 left = room;
        for (usize i = 0; i < count; ++i) {
            const usize k = order[i];
            const f32 share = left / f32(count - i);
            const f32 allowed = std::min(name_width[k], share);
            cut[k] = allowed >= name_width[k] ? shown[k]
                                               : fit_middle_apart(ui, font, shown[k], allowed, mem, _shown(apart, k, mem));
            left -= allowed;
        }
        out = _fill(fmt, std::span(cut, count));
        const f32 over = ui_text_width(ui, font, out) - width;
        if (over <= 0) break;
        // The excess is taken off the room and the names are shared out again: 3 too wide turns a
        // room of 300 into 297. After the third attempt the last result is used as it stands.
        room = std::max(room - over, 0.0f);  // the parts measured apart came out wider together
    }
    return arena_copy(mem, out);
}

// Copies the words and names, so the result does not depend on the caller's views. The words are
// taken as a format, so a percent sign in them must already be doubled.
Named_Text named_text(std::string_view words, std::initializer_list<std::string_view> names) {
    Named_Text t{std::string(words), {}};
    t.names.reserve(names.size());
    for (std::string_view n : names) t.names.emplace_back(n);
    return t;
}

Named_Text named_text(std::string_view plain) {
    Named_Text t;
    t.words.reserve(plain.size());
    for (char c : plain) {
        // Doubled so that _fill gives back the original: "50%" is stored as "50%%" and comes out
        // as "50%".
        if (c == '%') t.words += '%';
        t.words += c;
    }
    return t;
}

namespace {

// The span returned points into `out`, and its views into `text`, so both must stay alive while it
// is used.
std::span<const std::string_view> _views(const Named_Text& text, std::string_view (&out)[kNamesMax]) {
    const usize count = std::min(text.names.size(), kNamesMax);
    for (usize k = 0; k < count; ++k) out[k] = text.names[k];
    return {out, count};
}

}  // namespace

std::string named_whole(const Named_Text& text) {
    std::string_view views[kNamesMax];
    return _fill(text.words, _views(text, views));
}

std::string_view fit_names(const Ui_Context& ui, u8 font, f32 width, std::pmr::memory_resource* mem,
                           const Named_Text& text) {
    std::string_view views[kNamesMax];
    return fit_names(ui, font, width, mem, text.words, _views(text, views), _apart_views(text, mem));
}

// Every name gets the same limit, whatever the others leave unused, and the whole is not measured,
// unlike in fit_names.
std::string_view cut_names(const Ui_Context& ui, u8 font, f32 name_width, std::pmr::memory_resource* mem,
                           const Named_Text& text) {
    if (font == 0) font = ui.theme->font_ui;
    std::string_view cut[kNamesMax];
    const usize count = std::min(text.names.size(), kNamesMax);
    const Name_Neighbours apart = _apart_views(text, mem);
    for (usize k = 0; k < count; ++k)
        cut[k] = fit_middle_apart(ui, font, utf8_shown_line(text.names[k], mem), name_width, mem,
                                  _shown(apart, k, mem));
    return arena_copy(mem, _fill(text.words, std::span(cut, count)));
}

void text_rows(const Ui_Context& ui, std::string_view text, u8 font, f32 width, i32 max_rows,
               std::pmr::vector<std::string_view>& rows, std::pmr::memory_resource* mem) {
    if (font == 0) font = ui.theme->font_ui;
    rows.clear();
    // A limit of zero or less counts as one row.
    const usize most = usize(std::max(max_rows, 1));
    std::pmr::vector<i64> starts(mem);
    usize at = 0;
    for (;;) {
        const usize nl = text.find('\n', at);
        const std::string_view para = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
        // wrap_line clears `starts` and always puts 0 in it, so an empty paragraph still gives one
        // empty row and blank lines keep their height.
        wrap_line(ui, para, font, width, starts);
        for (usize k = 0; k < starts.size(); ++k) {
            const usize from = at + usize(starts[k]);
            // A row runs up to the start of the next, so blanks at a break stay on the row before
            // it. The line feed itself belongs to no row.
            const usize to = k + 1 < starts.size() ? at + usize(starts[k + 1]) : at + para.size();
            // True only for the last allowed row when something follows it. With two rows allowed,
            // "a\nb\nc" gives "a" and then "b c".
            if (rows.size() + 1 == most && (k + 1 < starts.size() || nl != std::string_view::npos)) {
                // The last row holds the rest of the text on one line.
                std::string_view tail = text.substr(from);
                while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.remove_suffix(1);
                // A copy is made only when a break remains inside; otherwise the row still points
                // into `text`. Each break byte becomes one blank, so "\r\n" gives two.
                if (tail.find_first_of("\r\n") != std::string_view::npos) {
                    char* p = static_cast<char*>(mem->allocate(tail.size(), 1));
                    for (usize i = 0; i < tail.size(); ++i) p[i] = tail[i] == '\n' || tail[i] == '\r' ? ' ' : tail[i];
                    tail = std::string_view(p, tail.size());
                }
                rows.push_back(tail);
                return;
            }
            rows.push_back(text.substr(from, to - from));
        }
        // A line feed at the very end starts no further row: "a\n" is one row.
        if (nl == std::string_view::npos || nl + 1 >= text.size()) return;
        at = nl + 1;
    }
}

f32 draw_text_rows(Ui_Context& ui, Rect box, std::string_view text, Color colour, u8 font,
                   std::pmr::memory_resource* mem) {
    if (font == 0) font = ui.theme->font_ui;
    if (text.empty() || !(box.w > 0)) return 0;
    const f32 line = ui_line_height(ui, font);
    // The half pixel absorbs small rounding in the box height: 59.6 with lines of 20 gives 60.1 /
    // 20, so 3 rows instead of 2. A line height that is not positive gives one row and avoids the
    // division.
    const i32 fits = line > 0 ? i32(std::floor((box.h + 0.5f) / line)) : 1;
    std::pmr::vector<std::string_view> rows(mem);
    text_rows(ui, text, font, box.w, std::max(fits, 1), rows, mem);
    for (usize k = 0; k < rows.size(); ++k)
        text_fit(ui, Rect{box.x, box.y + f32(k) * line, box.w, line}, rows[k], colour, font, Align::Left);
    return f32(rows.size()) * line;
}

// Counts rows with the same text_rows call and line height that draw_text_rows uses, behind the
// same checks for an empty text or width. A change to one must be made in the other, or the
// measured height no longer matches what is drawn.
f32 text_rows_height(const Ui_Context& ui, std::string_view text, u8 font, f32 width, i32 max_rows,
                     std::pmr::memory_resource* mem) {
    if (font == 0) font = ui.theme->font_ui;
    if (text.empty() || !(width > 0)) return 0;
    std::pmr::vector<std::string_view> rows(mem);
    text_rows(ui, text, font, width, max_rows, rows, mem);
    return f32(rows.size()) * ui_line_height(ui, font);
}

}  // namespace brenvik
