// The ignore dialog: pick one of the ready-made patterns for the chosen
// files or type one, choose ".gitignore" or the local exclude file, and
// optionally stop tracking the files that git tracks. Typed patterns are
// trimmed before they are checked and written, so blanks around a pattern
// never become part of it.
#include <algorithm>
#include <string>

#include "app/app.h"
#include "app/dialogs/dialog.h"
#include "app/dialogs/dialog_parts.h"
#include "app/repo/ops.h"
#include "core/format.h"
#include "core/utf8.h"
#include "git/ignore.h"

namespace brenvik {
namespace {

constexpr f32 kWidth = 480;
constexpr f32 kRowHeight = 28;

std::string_view _file_name(std::string_view path) {
    usize slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The typed pattern without blanks around it, except a trailing blank that a
// backslash escapes ("name\ " ignores a file whose name ends in a blank, as
// the suggestions write it).
std::string_view _trim_pattern(std::string_view typed) {
    std::string_view t = trim(typed);
    if (t.empty() || t.back() != '\\') return t;
    usize end = usize(t.data() - typed.data()) + t.size();
    return end < typed.size() && typed[end] == ' ' ? std::string_view(t.data(), t.size() + 1) : t;
}

std::pmr::vector<Ignore_Suggestion> _suggestions(const Ignore_Dialog& g, std::pmr::memory_resource* mem) {
    std::pmr::vector<std::string_view> paths(g.paths.begin(), g.paths.end(), mem);
    return ignore_suggestions(paths, mem);
}

// A suggestion of one pattern that the field holds whole goes into the
// field to be edited; one of several patterns, or of one too long for the
// field, is shown as it is and written whole (cut at a folder, a pattern
// would ignore that folder).
bool _editable(const Ignore_Suggestion& s) {
    return s.patterns.size() == 1 && s.patterns[0].size() <= usize(kTextBufferSize);
}

std::string _track_label(const Ignore_Dialog& g) {
    if (g.paths.size() == 1) return "Stop tracking it (it stays on disk)";
    if (g.tracked.size() == 1) return format("Stop tracking %s (it stays on disk)", _file_name(g.tracked[0]));
    return format("Stop tracking %d files (they stay on disk)", i64(g.tracked.size()));
}

std::string _patterns_line(std::span<const std::string_view> patterns) {
    std::string line;
    usize shown = std::min<usize>(patterns.size(), 3);
    for (usize i = 0; i < shown; ++i) {
        if (i) line += ", ";
        line += patterns[i];
    }
    if (patterns.size() > 3) line = format("%s, … (%d)", line, i64(patterns.size()));
    return line;
}

void _submit(App& app, std::span<const std::string_view> patterns) {
    const Ignore_Dialog& g = app.dialog.ignore;
    const bool exclude = g.target == 1;
    const std::string_view where = exclude ? ".git/info/exclude" : ".gitignore";
    std::vector<std::string_view> untrack;
    if (app.dialog.option) untrack.assign(g.tracked.begin(), g.tracked.end());
    std::string success;
    if (untrack.empty())
        success = format("Added to %s", where);
    else if (untrack.size() == 1)
        success = format("Added to %s and stopped tracking %s", where, _file_name(untrack[0]));
    else
        success = format("Added to %s and stopped tracking %d files", where, i64(untrack.size()));
    // Patterns go into an ignore file as typed, and what stops being
    // tracked keeps its files: nothing shown can move under it.
    run_op(Op{.expect = expect_nothing(),
              .kind = Op_Kind::Ignore,
              .paths = patterns,
              .extra_paths = untrack,
              .flag = exclude,
              .success = success});
}

}  // namespace

void _ignore_clear(Dialog_State& dialog) {
    // Swapped out, so the memory goes too and not only the contents.
    std::vector<std::string>().swap(dialog.ignore.paths);
    std::vector<std::string>().swap(dialog.ignore.tracked);
    dialog.ignore.selected = 0;
    dialog.ignore.target = 0;
}

void ignore_dialog_fill(Dialog_State& dialog, std::span<const std::string_view> paths,
                        std::span<const std::string_view> tracked) {
    Ignore_Dialog& g = dialog.ignore;
    g.paths.assign(paths.begin(), paths.end());
    std::sort(g.paths.begin(), g.paths.end());
    g.tracked.reserve(4);
    for (const std::string& p : g.paths)
        if (std::find(tracked.begin(), tracked.end(), p) != tracked.end()) g.tracked.push_back(p);
    dialog.option = true;
    std::pmr::monotonic_buffer_resource mem(1024);
    std::pmr::vector<Ignore_Suggestion> sugs = _suggestions(g, &mem);
    if (sugs.empty()) return;
    g.selected = 0;
    text_buffer_set(dialog.input, _editable(sugs[0]) ? sugs[0].patterns[0] : std::string_view());
}

void _draw_ignore_dialog(App& app) {
    Dialog_State& d = app.dialog;
    Ignore_Dialog& g = d.ignore;
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    if (g.paths.empty()) {
        _dialog_close(app);
        return;
    }
    std::pmr::memory_resource* mem = app.temp.resource();
    std::pmr::vector<Ignore_Suggestion> sugs = _suggestions(g, mem);
    const i64 count = i64(sugs.size());
    g.selected = count > 0 ? std::clamp<i64>(g.selected, 0, count - 1) : 0;
    const bool tracked = !g.tracked.empty();

    std::string title = g.paths.size() == 1 ? format("Ignore %s", utf8_shown_line(_file_name(g.paths[0]), mem))
                                            : format("Ignore %d files", i64(g.paths.size()));
    Rect c = dialog_panel(app, title, kWidth, 240 + kRowHeight * f32(count) + (tracked ? 30 : 0));

    const std::string_view targets[] = {".gitignore", "Exclude (local only)"};
    g.target = segmented(ui, "ignore-target", Rect{c.x, c.y, c.w, 32}, targets, g.target);

    Rect frame{c.x, c.y + 42, c.w, kRowHeight * f32(count) + 2};
    stroke_round_rect(ui.list, th.border_strong, frame, 6, 1);
    bool double_clicked = false;
    for (i64 i = 0; i < count; ++i) {
        Rect row{frame.x + 1, frame.y + 1 + kRowHeight * f32(i), frame.w - 2, kRowHeight};
        const u64 id = id_mix(widget_id(ui, "ignore-sug"), u64(i));
        Press p = press_handling(ui, id, row);
        if (p.pressed) {
            g.selected = i;
            if (_editable(sugs[usize(i)])) text_buffer_set(d.input, sugs[usize(i)].patterns[0]);
            // The suggestions come from the paths the dialog was opened on and
            // never move, so a row's place names it.
            if (press_clicks(ui, id) >= 2) double_clicked = true;
        }
        if (i == g.selected)
            fill_rect_r(ui.list, row, th.accent_tint);
        else if (p.hot)
            fill_rect_r(ui.list, row, th.hover_tint);
        text_fit(ui, Rect{row.x + 12, row.y, std::max(row.w - 24, 0.0f), row.h},
                 utf8_shown_line(sugs[usize(i)].label, mem), th.text, th.font_ui, Align::Left);
    }

    std::span<const std::string_view> many;
    if (count > 0 && !sugs[usize(g.selected)].patterns.empty() && !_editable(sugs[usize(g.selected)]))
        many = sugs[usize(g.selected)].patterns;
    f32 y = frame.y + frame.h + 10;
    Text_Input_Result typed;
    if (many.empty())
        typed = dialog_input(app, Rect{c.x, y, c.w, 34}, false, "Pattern", true);
    else
        text_fit(ui, Rect{c.x, y, c.w, 34}, utf8_shown_line(_patterns_line(many), mem), th.text_muted, th.font_small,
                 Align::Left);
    y += 44;
    if (tracked) {
        checkbox(ui, utf8_shown_line(_track_label(g), mem), Rect{c.x, y, c.w, 26}, d.option);
        y += 30;
    }
    dialog_text(app, Rect{c.x, y, c.w, 36},
                g.target == 1 ? "Only for this clone (.git/info/exclude)."
                              : "Shared with everyone through .gitignore at the repository root.",
                th.text_muted, th.font_small);

    const std::string_view pattern = _trim_pattern(text_buffer_string(d.input));
    Dialog_Footer footer{.confirm = "Ignore",
                         .enabled = !many.empty() || !pattern.empty(),
                         .submitted = typed.submitted || double_clicked,
                         .cancelled = typed.cancelled,
                         .enter_confirms = !many.empty()};
    if (!dialog_footer(app, c, footer)) return;
    // The patterns live in the frame's memory: copied out before the state
    // they were made from is cleared.
    std::pmr::vector<std::string_view> patterns(mem);
    if (many.empty())
        patterns.push_back(arena_copy(mem, pattern));
    else
        patterns.assign(many.begin(), many.end());
    _submit(app, patterns);
    _dialog_close(app);
}

}  // namespace brenvik
