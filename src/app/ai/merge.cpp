// Merge suggestions: building one conflict's request, starting and stopping
// it from the resolver, and turning the tool's answer into a suggestion.
// The answer is checked against the document it was asked for (identity and
// the region still open), since the user keeps editing while the tool runs.
#include "app/ai/merge.h"

#include <algorithm>

#include "app/ai/commit.h"
#include "app/ai/instructions.h"
#include "app/ai/plain.h"
#include "app/ai/reply.h"
#include "app/ai/request.h"
#include "app/ai/run.h"
#include "app/app.h"
#include "app/repo/snapshot.h"
#include "app/resolve/merge_view.h"
#include "app/tab.h"
#include "app/toast.h"
#include "core/format.h"
#include "core/utf8.h"
#include "editor/core/syntax/syntax.h"
#include "editor/platform/window/window.h"
#include "merge/merge_doc.h"

namespace brenvik {

namespace {

constexpr f64 kToastSeconds = 4;

using Lines = std::span<const std::string_view>;

Lines _side_lines(const Merge_Doc* doc, Side side, i64 start, i64 end) {
    Lines all = doc->sides[usize(side)].lines;
    start = std::clamp<i64>(start, 0, i64(all.size()));
    end = std::clamp<i64>(end, start, i64(all.size()));
    return all.subspan(usize(start), usize(end - start));
}

bool _region_ok(const Merge_Doc* doc, i64 region) { return doc && region >= 0 && region < i64(doc->regions.size()); }

// The context before and after is taken from the Ours side alone, next to the region. At the top
// or bottom of the file it is shorter or empty.
Ai_Merge_Sides _sides_of(const Merge_Doc* doc, const Region& r) {
    Ai_Merge_Sides s;
    s.ours = _side_lines(doc, Side::Ours, r.ours_start, r.ours_end);
    s.theirs = _side_lines(doc, Side::Theirs, r.theirs_start, r.theirs_end);
    s.before = _side_lines(doc, Side::Ours, r.ours_start - kAiMergeContextLines, r.ours_start);
    s.after = _side_lines(doc, Side::Ours, r.ours_end, r.ours_end + kAiMergeContextLines);
    return s;
}

bool _blank(std::string_view text) { return trim(text).empty(); }

// Conflict markers make an answer unusable only if neither side holds any itself; a file that
// documents conflicts may need them in its resolution.
bool _unusable(std::string_view text, std::string_view ours, std::string_view theirs) {
    return _blank(text) || (_ai_has_markers(text) && !_ai_has_markers(ours) && !_ai_has_markers(theirs));
}

}  // namespace

usize ai_merge_cap(Ai_Provider provider) { return ai_is_cli(provider) ? kAiMergeCapCli : kAiMergeCapDevice; }

// Git swaps the sides during a rebase: "ours" is then the branch the commits are put onto, and
// "theirs" the user's own commit being replayed. The labels tell the tool which is which.
std::string_view ai_ours_label(Repo_State state) {
    return state == Repo_State::Rebasing || state == Repo_State::Rebasing_Interactive ? "the branch being rebased onto"
                                                                                       : "the current branch";
}

std::string_view ai_theirs_label(Repo_State state) {
    switch (state) {
        case Repo_State::Rebasing:
        case Repo_State::Rebasing_Interactive: return "the commit being replayed";
        case Repo_State::Cherry_Picking: return "the commit being cherry-picked";
        case Repo_State::Reverting: return "the commit being reverted";
        default: break;
    }
    return "the branch being merged";
}

// An invalid region gives an empty JSON with `fits` false, so callers need to test only `fits`.
// The JSON must be strictly shorter than `cap`.
Ai_Merge_Built ai_merge_request(const Merge_Doc* doc, i64 region, std::string_view path, std::string_view language,
                                Repo_State state, std::string_view instructions, usize cap) {
    Ai_Merge_Built out;
    if (!_region_ok(doc, region)) return out;
    const Region& r = doc->regions[usize(region)];
    std::string base = _ai_lines(_side_lines(doc, Side::Base, r.base_start, r.base_end));
    std::string ours = _ai_lines(_side_lines(doc, Side::Ours, r.ours_start, r.ours_end));
    std::string theirs = _ai_lines(_side_lines(doc, Side::Theirs, r.theirs_start, r.theirs_end));
    out.json = ai_request_json(Ai_Merge_Request{path, language, ai_ours_label(state), ai_theirs_label(state), base,
                                                ours, theirs, instructions});
    out.fits = !out.json.empty() && out.json.size() < cap;
    return out;
}

bool ai_merge_offered(const Merge_View& view, i64 region) {
    return ai_state().available && view.ai_allowed && view.doc && region >= 0 &&
           region < i64(view.suggestions.size());
}

// Acts as a toggle: called again for a region whose request is pending, it stops that request. The
// request is built and measured before anything is cancelled, so a conflict that is too large
// leaves a request running for another region alone.
void ai_merge_suggest(App& app, i64 region) {
    Tab* tab = app.tab;
    Merge_View* view = tab ? tab->merge : nullptr;
    if (!view || !view->doc || region < 0 || region >= i64(view->suggestions.size())) return;
    if (view->suggestions[usize(region)].state == Ai_Suggestion_State::Pending) {
        ai_cancel(app);  // the chip is Stop while its request runs
        return;
    }
    std::string instructions = ai_kind_instructions(app, Ai_Kind::Merge);
    if (!ai_instructions_fit(instructions)) return;

    Ai_Provider provider = ai_state().provider;
    usize cap = ai_merge_cap(provider);
    // With no snapshot yet the state counts as a plain merge, which selects the labels "the
    // current branch" and "the branch being merged".
    Repo_State state = tab->snapshot ? tab->snapshot->repo_state : Repo_State::Merging;
    std::string_view language = to_text(view->lang);
    Ai_Merge_Built built = ai_merge_request(view->doc, region, view->path, language, state, instructions, cap);
    if (!built.fits) {
        // Built a second time without instructions only to choose the message: if it fits now,
        // shortening the prompt and skills would help; if not, the conflict itself is too large.
        bool bare = ai_merge_request(view->doc, region, view->path, language, state, {}, cap).fits;
        toast(Toast_Kind::Info,
              bare ? format("This conflict is too large for %s with the prompt and skills in Settings › AI prompts",
                            ai_provider_title(provider))
                   : format("This conflict is too large for %s", ai_provider_title(provider)),
              kToastSeconds);
        return;
    }
    ai_cancel(app);  // one request per tab
    Ai_Suggestion& slot = view->suggestions[usize(region)];
    _ai_suggestion_clear(slot);
    slot.state = Ai_Suggestion_State::Pending;
    // The region and the document's id travel with the run, and `_ai_merge_reply` uses them to
    // find the slot again. If the start fails the slot must leave Pending, or the next call would
    // take it for a request to stop.
    if (!_ai_start(app, Ai_Kind::Merge, built.json, region, view->doc_id)) {
        slot.state = Ai_Suggestion_State::Idle;
        toast_error(format("Could not start %s", ai_provider_title(provider)));
        return;
    }
    window::request_redraw();
}

void _ai_suggestion_clear(Ai_Suggestion& slot) {
    // Swapping with an empty temporary hands the old buffer over to be freed; `clear()` would
    // usually keep its capacity.
    std::string().swap(slot.text);
    slot.line_count = 0;
    slot.state = Ai_Suggestion_State::Idle;
}

void _ai_merge_reply(App&, Tab& tab, const Ai_Run& run, const Ai_Reply& reply) {
    Merge_View* view = tab.merge;
    // A reply for a document loaded since (or closed) is not this one's.
    if (!view || !view->doc || view->doc_id != run.document || run.region < 0 ||
        run.region >= i64(view->suggestions.size()) || !_region_ok(view->doc, run.region))
        return;
    Ai_Suggestion& slot = view->suggestions[usize(run.region)];
    // Set before the checks below, so that each early return leaves the slot Idle and ready to be
    // asked again. Only a usable answer makes it Ready.
    slot.state = Ai_Suggestion_State::Idle;
    const Region& r = view->doc->regions[usize(run.region)];
    if (r.resolution != Resolution::Unresolved) return;  // settled by hand meanwhile
    if (!reply.ok) {
        toast_error(_ai_error_text(reply));
        return;
    }
    std::string text = ai_clean_merge(reply.text, _sides_of(view->doc, r), run.provider);
    if (text.empty()) {
        toast_error(format("%s did not return a usable resolution", ai_provider_title(ai_state().provider)));
        return;
    }
    // Counted before the text is moved away. The text is not empty and has no line break at its
    // end, so "a\nb" has one break and counts as two lines.
    slot.line_count = i64(std::count(text.begin(), text.end(), '\n')) + 1;
    slot.text = std::move(text);
    slot.state = Ai_Suggestion_State::Ready;
}

// Cleans in stages: control characters, outer line breaks, a code fence, trailing white space,
// then the usability check. Command-line tools' answers stop there; the built-in model's also pass
// through the line filters and the indent repair. An empty result means there is nothing to offer.
std::string ai_clean_merge(std::string_view reply, const Ai_Merge_Sides& sides, Ai_Provider provider) {
    std::string ours = _ai_lines(sides.ours), theirs = _ai_lines(sides.theirs);
    // The suggestion goes into the file and is shown first: what the
    // conflict's own lines hold (a script's colour escapes) may stay, and
    // nothing else a terminal or an editor would act on.
    const std::string own = ours + "\n" + theirs + "\n" + _ai_lines(sides.before) + "\n" + _ai_lines(sides.after);
    const std::string plain = ai_strip_controls(reply, own);
    // Only line breaks are trimmed at the front, because leading spaces here are the first line's
    // indentation.
    std::string_view text = _ai_trim_breaks(plain);
    // A conflict in Markdown may legitimately answer with a fence of its own.
    if (ours.find("```") == std::string::npos && theirs.find("```") == std::string::npos) text = _ai_strip_fence(text);
    text = _ai_trim_right(text);
    if (_unusable(text, ours, theirs)) return {};
    if (ai_is_cli(provider)) return std::string(text);

    // The built-in model tends to echo context lines and repeat side lines.
    std::vector<std::string_view> lines = _ai_split(text);
    lines = _ai_drop_context(lines, sides);
    lines = _ai_drop_repeats(lines, sides);
    std::string joined = _ai_lines(lines);
    if (_blank(joined)) return {};
    return _ai_restore_indent(joined, ours, theirs);
}

// ---- line helpers ---------------------------------------------------------------

std::string _ai_lines(std::span<const std::string_view> lines) {
    std::string out;
    for (usize i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

// Returns views into `text`. A final line break adds no empty line, so "a\r\nb\n" gives "a" and
// "b", and the empty text gives no lines.
std::vector<std::string_view> _ai_split(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        usize nl = text.find('\n');
        std::string_view piece = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (piece.ends_with('\r')) piece.remove_suffix(1);
        out.push_back(piece);
    }
    return out;
}

// Compares trimmed lines, since a model often returns the right line with other indentation; the
// helpers below do the same.
bool _ai_lines_equal(std::span<const std::string_view> a, std::span<const std::string_view> b) {
    if (a.size() != b.size()) return false;
    for (usize i = 0; i < a.size(); ++i)
        if (trim(a[i]) != trim(b[i])) return false;
    return true;
}

bool _ai_has_markers(std::string_view text) {
    for (std::string_view line : _ai_split(text)) {
        if (line.starts_with("<<<<<<<") || line.starts_with(">>>>>>>") || line.starts_with("|||||||")) return true;
        // The middle marker must be the whole line, so a longer row of "=" used as a heading
        // underline does not count.
        if (_ai_trim_right(line) == "=======") return true;
    }
    return false;
}

bool _ai_edge_line_is(std::span<const std::string_view> lines, std::string_view text, bool last) {
    if (lines.empty()) return false;
    return trim(last ? lines.back() : lines.front()) == trim(text);
}

i64 _ai_count_line(std::span<const std::string_view> lines, std::string_view text) {
    text = trim(text);
    return std::count_if(lines.begin(), lines.end(), [&](std::string_view l) { return trim(l) == text; });
}

bool _ai_has_line_pair(std::span<const std::string_view> lines, std::string_view a, std::string_view b) {
    a = trim(a);
    b = trim(b);
    for (usize i = 1; i < lines.size(); ++i)
        if (trim(lines[i]) == b && trim(lines[i - 1]) == a) return true;
    return false;
}

// Removes context lines that the reply repeats around its answer. An end that already matches the
// edge line of either side is left alone, as that line belongs to the conflict.
std::vector<std::string_view> _ai_drop_context(std::span<const std::string_view> reply, const Ai_Merge_Sides& s) {
    Lines r = reply;
    if (r.empty()) return {};
    if (!_ai_edge_line_is(s.ours, r.front(), false) && !_ai_edge_line_is(s.theirs, r.front(), false)) {
        // The longest match is tried first, and the bound of `r.size() - 1` keeps at least one
        // line. With "a", "b" before the conflict, a reply of "a", "b", "x" matches at n = 2 and
        // leaves "x".
        for (usize n = std::min(s.before.size(), r.size() - 1); n >= 1; --n) {
            if (_ai_lines_equal(s.before.last(n), r.first(n))) {
                r = r.subspan(n);
                break;
            }
        }
    }
    if (!_ai_edge_line_is(s.ours, r.back(), true) && !_ai_edge_line_is(s.theirs, r.back(), true)) {
        for (usize n = std::min(s.after.size(), r.size() - 1); n >= 1; --n) {
            if (_ai_lines_equal(s.after.first(n), r.last(n))) {
                r = r.first(r.size() - n);
                break;
            }
        }
    }
    return {r.begin(), r.end()};
}

// Removes copies of side lines that appear in the reply more often than in either side. Lines that
// come from neither side stay, as do blank ones. `total` and `seen` count the reply as received,
// including copies already dropped, while the run test looks at the last line kept.
std::vector<std::string_view> _ai_drop_repeats(std::span<const std::string_view> reply, const Ai_Merge_Sides& s) {
    std::vector<std::string_view> out;
    out.reserve(reply.size());
    const bool both_start = !s.ours.empty() && !s.theirs.empty();
    for (usize i = 0; i < reply.size(); ++i) {
        std::string_view line = trim(reply[i]);
        i64 in_ours = _ai_count_line(s.ours, line), in_theirs = _ai_count_line(s.theirs, line);
        i64 sides = std::max(in_ours, in_theirs);
        i64 total = _ai_count_line(reply, line);
        i64 seen = _ai_count_line(reply.first(i), line);
        bool keep;
        if (line.empty() || (in_ours == 0 && in_theirs == 0) || total <= sides) {
            keep = true;
        } else if (!out.empty() &&
                   (_ai_has_line_pair(s.ours, out.back(), line) || _ai_has_line_pair(s.theirs, out.back(), line))) {
            keep = true;  // part of a run that a side has too
        } else if (both_start && _ai_edge_line_is(s.ours, line, false) && _ai_edge_line_is(s.theirs, line, false)) {
            // A line that opens both sides keeps its first copies. With sides "x", "y" and "x",
            // "z", the reply "x", "y", "x", "z" becomes "x", "y", "z".
            keep = seen < sides;
        } else {
            // Other repeats keep their last copies, which suits closing lines. With sides "a",
            // "k", "end" and "b", "m", "end", the reply "a", "end", "b", "end" has two of "end"
            // where a side has one, so the first goes and "a", "b", "end" remains.
            keep = seen >= total - sides;
        }
        if (keep) out.push_back(reply[i]);
    }
    return out;
}

// Puts back indentation the model left off, measured on the first non-blank line of ours, or of
// theirs when ours is blank. A reply that already starts with a space or tab is returned as it is.
std::string _ai_restore_indent(std::string_view joined, std::string_view ours, std::string_view theirs) {
    std::string_view reference = _blank(ours) ? theirs : ours;
    std::string_view indent;
    for (std::string_view line : _ai_split(reference)) {
        if (_blank(line)) continue;
        usize n = line.find_first_not_of(" \t");
        indent = line.substr(0, n == std::string_view::npos ? line.size() : n);
        break;
    }
    if (indent.empty() || joined.starts_with(' ') || joined.starts_with('\t')) return std::string(joined);
    usize first_nl = joined.find('\n');
    if (first_nl == std::string_view::npos) return std::string(indent) + std::string(joined);

    bool indented_later = false;
    for (usize i = first_nl; i != std::string_view::npos; i = joined.find('\n', i + 1))
        if (joined.substr(i + 1).starts_with(indent)) indented_later = true;
    // A later line that has the indent suggests that only the first lost it, so only the first
    // gets it back: with four spaces, "a();\n    b();" becomes "    a();\n    b();".
    if (indented_later) return std::string(indent) + std::string(joined);

    std::string out;
    out.reserve(joined.size() + 8 * indent.size());
    usize start = 0;
    while (true) {
        usize nl = joined.find('\n', start);
        std::string_view line = joined.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        // Here no later line has the indent, so the whole block is shifted. Blank lines are
        // skipped to avoid adding trailing white space.
        if (!_blank(line)) out += indent;
        out += line;
        if (nl == std::string_view::npos) break;
        out += '\n';
        start = nl + 1;
    }
    return out;
}

}  // namespace brenvik
