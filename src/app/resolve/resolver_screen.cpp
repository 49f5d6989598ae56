// The resolver screen: the header with the file, its position among the
// operation's conflicted files, the conflict counts and progress, the save,
// whole-file and stepping commands; the body chosen by the view's state; the
// question asked before newer work would be lost; and the keyboard commands
// of the Merge group.
#include "app/resolve/resolver.h"

#include <algorithm>

#include "app/app.h"
#include "app/keys/keymap.h"
#include "app/mergetool/mergetool.h"
#include "app/repo/snapshot.h"
#include "app/resolve/merge_panes.h"
#include "app/resolve/merge_view.h"
#include "app/resolve/progress.h"
#include "app/tab.h"
#include "app/views/commit_box.h"
#include "app/views/history_view.h"
#include "core/arena.h"
#include "core/format.h"
#include "core/utf8.h"
#include "ui/icons.h"
#include "ui/widgets.h"

namespace brenvik {
namespace {

constexpr f32 kHeaderHeight = 52;
// A pane too narrow for the commands beside the file's name and count gives
// them a second row of their own, so that none is left out.
constexpr f32 kHeaderTwoRows = 88;
constexpr f32 kSecondRowTop = 47, kSecondRowHeight = 32;
constexpr f32 kQuestionHeight = 48;
// What the header sets aside on the right for its controls before it shows
// the subtitle: the conflict count, save, All Theirs, All Ours, the gaps and
// the three stepping buttons.
constexpr f32 kControlsWidth = 682;

// A view whose document may be edited: one whose conflict the index still
// holds as far as the last refresh showed.
Merge_View* _doc_view(App& app) {
    Merge_View* v = app.tab ? app.tab->merge : nullptr;
    return v && v->doc && v->stale == Merge_Stale::None ? v : nullptr;
}

// The tab's external merge-tool session: for any file, or for this one.
bool _tool_running(const Tab& tab) { return tab.ext_merge.running; }
bool _tool_running_for(const Tab& tab, std::string_view path) { return ext_merge_running_for(tab, path); }

struct Counts {
    i64 conflicts = 0;
    i64 unresolved = 0;
};
Counts _counts(const Merge_Doc* doc) {
    Counts c;
    if (!doc) return c;
    for (const Region& r : doc->regions) {
        c.conflicts += r.kind == Hunk_Kind::Conflict;
        c.unresolved += r.resolution == Resolution::Unresolved;
    }
    return c;
}

std::string_view _temp_text(App& app, const std::string& text) { return arena_copy(app.temp.resource(), text); }

// The header's row: what is left between `left` and `right`.
struct Row {
    f32 left = 0, right = 0, y = 0, h = 0;
    f32 rest() const { return std::max(right - left, 0.0f); }
    // A box of at most `w` from the left; its width never exceeds the rest.
    Rect take_left(f32 w) {
        w = std::min(w, rest());
        Rect r{left, y, w, h};
        left += w;
        return r;
    }
    Rect take_right(f32 w) {
        w = std::min(w, rest());
        right -= w;
        return Rect{right, y, w, h};
    }
    void gap_right(f32 w) { right -= std::min(w, rest()); }
};

// The widths the header's row needs: what stands left of the commands (the
// back button, the icon, the name and the count) and the commands that
// every file with a document shows (save, All Theirs, All Ours, stepping).
struct Header_Widths {
    f32 save = 0, theirs = 0, ours = 0;
    f32 count = 0;     // the count's words, at most 220
    f32 commands = 0;  // save, All Theirs, All Ours, the stepping buttons and the gaps
};

std::string _count_text(const Counts& n) {
    return n.unresolved > 0 ? format("%d of %d conflicts unresolved", n.unresolved, n.conflicts)
                            : format("All %d conflicts resolved", n.conflicts);
}

Header_Widths _header_widths(App& app, const Merge_View& v) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const Counts n = _counts(v.doc);
    const bool resolved = n.unresolved == 0;
    Header_Widths w;
    w.save = std::max(168.0f, button_width(ui, resolved ? "Save & Mark Resolved" : "Save with Markers", Icon::Check,
                                           resolved ? Button_Style::Primary : Button_Style::Normal));
    w.theirs = std::max(96.0f, button_width(ui, "All Theirs", Icon::None, Button_Style::Ghost));
    w.ours = std::max(88.0f, button_width(ui, "All Ours", Icon::None, Button_Style::Ghost));
    w.count = std::min(220.0f, ui_text_width(ui, th.font_small, _count_text(n)) + 8);
    w.commands = w.save + 10 + w.theirs + w.ours + 10 + 3 * 30;
    return w;
}

// Whether the header of a pane `width` wide needs its second row: the
// commands do not fit beside the back button, the icon, the name and the
// count.
bool _header_two_rows(App& app, const Tab& tab, const Merge_View& v, f32 width) {
    if (!v.doc || v.stale != Merge_Stale::None || _tool_running_for(tab, v.path)) return false;
    const Theme& th = app.theme;
    std::string_view name = split_path(utf8_shown_line(v.path, app.temp.resource())).name;
    if (name.empty()) name = utf8_shown_line(v.path, app.temp.resource());
    const f32 rest = std::max(std::max(width - 24, 0.0f) - 66, 0.0f);
    const f32 name_w = std::min(ui_text_width(app.ui, th.font_ui_semibold, name) + 12, 0.3f * rest);
    const Header_Widths w = _header_widths(app, v);
    return rest - name_w - w.count < w.commands;
}

// Returns false when Back closed the view.
bool _header(App& app, Tab& tab, Merge_View& v, Rect r, bool two_rows) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    fill_rect(ui.list, r.x, r.y, r.w, r.h, th.panel);
    fill_rect(ui.list, r.x, r.y + r.h - 1, r.w, 1, th.border);

    const Counts n = _counts(v.doc);
    if (v.doc && n.conflicts > 0) {
        Color status = n.unresolved == 0 ? th.success : th.warning;
        fill_rect(ui.list, r.x, r.y + r.h - 3, r.w, 3, alpha_times(status, 0.18f));
        fill_rect(ui.list, r.x, r.y + r.h - 3, r.w * f32(n.conflicts - n.unresolved) / f32(n.conflicts), 3, status);
    }

    Row row{r.x + 12, r.x + 12 + std::max(r.w - 24, 0.0f), r.y + 9,
            std::max((two_rows ? std::min(r.h, kHeaderHeight) : r.h) - 18, 0.0f)};
    // Unsaved edits are asked about before they are dropped.
    if (icon_button(ui, Icon::Arrow_Left, row.take_left(32), "Back to changes", Color{}, true, 0)) {
        merge_back(app);
        return tab.merge == &v;
    }
    row.take_left(8);
    Rect icon = row.take_left(20);
    if (icon.w > 0) draw_icon(ui, Rect{icon.x, icon.y + (icon.h - 20) / 2, 20, 20}, Icon::Merge, th.warning, 16);
    row.left = std::min(icon.x + 26, row.right);

    std::string_view name = split_path(utf8_shown_line(v.path, app.temp.resource())).name;
    if (name.empty()) name = utf8_shown_line(v.path, app.temp.resource());
    Rect name_box = row.take_left(std::min(ui_text_width(ui, th.font_ui_semibold, name) + 12, 0.3f * row.rest()));
    text_fit(ui, name_box, name, th.text, th.font_ui_semibold, Align::Left);

    const bool tool_here = _tool_running_for(tab, v.path);
    // Items from the count on, "Open in" included, need a document of the
    // conflict the index holds and the file not being with the external tool.
    const bool controls = v.doc && v.stale == Merge_Stale::None && !tool_here;
    const std::string label = merge_tool_label(app);
    const std::string open_text = label.empty() ? std::string() : format("Open in %s", label);
    const f32 open_w = label.empty() ? 0 : std::min(ui_text_width(ui, th.font_ui, open_text) + 28, 200.0f);

    std::string step = tab.snapshot && tab.snapshot->ok ? op_step_text(*tab.snapshot, false) : std::string();
    std::string position = conflict_position_text(app);
    std::string subtitle = !step.empty() && !position.empty() ? format("%s  ·  %s", step, position)
                                                              : (step.empty() ? position : step);
    const Header_Widths widths = controls ? _header_widths(app, v) : Header_Widths{};
    if (!subtitle.empty()) {
        f32 w = ui_text_width(ui, th.font_small, subtitle) + 16;
        f32 reserve = 0;
        if (two_rows) {
            reserve = widths.count;
        } else {
            const bool open_shown = controls && !open_text.empty() && row.rest() - kControlsWidth >= 10 + open_w;
            reserve = kControlsWidth + (open_shown ? 10 + open_w : 0);
        }
        if (row.rest() - reserve >= w)
            text_fit(ui, row.take_left(w), _temp_text(app, subtitle), th.text_secondary, th.font_small, Align::Left);
    }
    if (!controls) return true;

    std::string count = _count_text(n);
    const bool resolved = n.unresolved == 0;
    const std::string_view save_label = resolved ? "Save & Mark Resolved" : "Save with Markers";
    const Button_Style save_style = resolved ? Button_Style::Primary : Button_Style::Normal;
    const f32 save_w = widths.save;
    // The count is as wide as its words (at most 220); on a shared row it
    // yields to the save button, the one command a narrow header must keep
    // whole.
    const f32 count_w = std::min(widths.count, two_rows ? row.rest() : std::max(row.rest() - save_w - 10, 0.0f));
    const Color count_colour = legible_on(resolved ? th.success : th.warning, th.panel, th.text);
    text_fit(ui, row.take_left(count_w), _temp_text(app, count), count_colour, th.font_small, Align::Left);
    if (two_rows) row = Row{r.x + 12, r.x + 12 + std::max(r.w - 24, 0.0f), r.y + kSecondRowTop, kSecondRowHeight};

    // Right-aligned, from right to left; a control that does not fit whole is
    // left out with the ones after it, never drawn with a cut label.
    bool room = true;
    auto place = [&](f32 w) {
        room = room && row.rest() >= w;
        return room ? row.take_right(w) : Rect{};
    };
    auto gap = [&](f32 w) {
        if (room) row.gap_right(w);
    };
    if (Rect save = place(save_w); !rect_empty(save)) {
        bool clicked = resolved ? button(ui, save_label, save, save_style, Icon::Check, true, "merge-save",
                                         with_shortcut(app, "Save & Mark Resolved", Action::Save_Resolved), 0)
                                : button(ui, save_label, save, save_style, Icon::Check, true, "merge-save", "", 0);
        if (clicked) merge_save(app);
    }
    gap(10);
    if (Rect b = place(widths.theirs);
        !rect_empty(b) && button(ui, "All Theirs", b, Button_Style::Ghost, Icon::None, true, "", "", 0)) {
        doc_resolve_all(v.doc, Resolution::Theirs);
        ui.redraw = true;
    }
    if (Rect b = place(widths.ours);
        !rect_empty(b) && button(ui, "All Ours", b, Button_Style::Ghost, Icon::None, true, "", "", 0)) {
        doc_resolve_all(v.doc, Resolution::Ours);
        ui.redraw = true;
    }
    gap(10);
    if (Rect b = place(30);
        !rect_empty(b) && icon_button(ui, Icon::Chevron_Down, b,
                                      with_shortcut(app, "Next conflict", Action::Next_Conflict), Color{}, true, 0))
        next_conflict(app);
    if (Rect b = place(30);
        !rect_empty(b) && icon_button(ui, Icon::Chevron_Up, b,
                                      with_shortcut(app, "Previous conflict", Action::Prev_Conflict), Color{}, true, 0))
        prev_conflict(app);
    if (Rect b = place(30);
        !rect_empty(b) && icon_button(ui, Icon::Undo, b, with_shortcut(app, "Undo", Action::Merge_Undo), Color{},
                                      v.doc->undo_position > 0, 0))
        merge_undo_redo(app, false);

    if (room && !open_text.empty() && row.rest() >= 10 + open_w) {
        row.gap_right(10);
        Rect b = row.take_right(open_w);
        std::string tip = format("Resolve this file in %s. brenvik continues when you close it.", label);
        if (button(ui, _temp_text(app, open_text), b, Button_Style::Ghost, Icon::None, !_tool_running(tab),
                   "open-merge-tool", _temp_text(app, tip), 0))
            merge_open_in_tool(app);
    }
    return true;
}

// The question asked before newer work on disk or unsaved edits would be
// lost, as a band above the body.
void _question(App& app, Merge_View& v, Rect r) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    fill_rect(ui.list, r.x, r.y, r.w, r.h, alpha_times(th.warning, 0.14f));
    fill_rect(ui.list, r.x, r.y + r.h - 1, r.w, 1, th.border);
    draw_icon(ui, Rect{r.x + 14, r.y + (r.h - 20) / 2, 20, 20}, Icon::Warning, th.warning, 16);
    const bool overwrite = v.confirm == Merge_Confirm::Overwrite;
    std::string_view yes = overwrite ? "Overwrite" : "Discard changes";
    const f32 yes_w = std::max(140.0f, button_width(ui, yes, Icon::None, Button_Style::Danger));
    const f32 no_w = std::max(90.0f, button_width(ui, "Cancel", Icon::None, Button_Style::Normal));
    text_fit(ui, Rect{r.x + 44, r.y, std::max(r.w - 44 - yes_w - no_w - 36, 0.0f), r.h},
             utf8_shown_line(v.confirm_text, app.temp.resource()), th.text, th.font_ui, Align::Left);
    Rect no{r.x + r.w - 12 - no_w, r.y + (r.h - 30) / 2, no_w, 30};
    Rect ok{no.x - 10 - yes_w, no.y, yes_w, 30};
    if (button(ui, yes, ok, Button_Style::Danger, Icon::None, true, "merge-confirm", "", 0)) {
        merge_confirm_accept(app);
        return;
    }
    if (button(ui, "Cancel", no, Button_Style::Normal, Icon::None, true, "merge-confirm-cancel", "", 0))
        merge_confirm_cancel(app);
}

}  // namespace

void draw_merge(App& app, Rect pane) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    if (pane.w > 0 && pane.h > 0) fill_rect(ui.list, pane.x, pane.y, pane.w, pane.h, th.background);
    Tab* tab = app.tab;
    if (!tab) return;
    if (!tab->merge) {
        tab->view = View_Mode::Local_Changes;
        return;
    }
    Merge_View& v = *tab->merge;
    const bool two_rows = _header_two_rows(app, *tab, v, pane.w);
    const f32 hh = std::min(pane.h, two_rows ? kHeaderTwoRows : kHeaderHeight);
    if (!_header(app, *tab, v, Rect{pane.x, pane.y, pane.w, hh}, two_rows)) return;
    Rect body{pane.x, pane.y + hh, pane.w, std::max(pane.h - hh, 0.0f)};

    if (v.confirm != Merge_Confirm::None) {
        f32 qh = std::min(body.h, kQuestionHeight);
        _question(app, v, Rect{body.x, body.y, body.w, qh});
        // Answering closed or reopened it, or closed the whole tab.
        if (app.tab != tab || tab->merge != &v) return;
        body.y += qh;
        body.h -= qh;
    }

    if (v.loading) {
        spinner(ui, body.x + body.w / 2, body.y + 80, 10, th.text_muted);
    } else if (!v.error.empty()) {
        text_fit(ui, Rect{body.x + 24, body.y + 24, std::max(body.w - 48, 0.0f), std::max(body.h - 48, 0.0f)},
                 v.error, th.danger, th.font_ui, Align::Left);
    } else if (_tool_running_for(*tab, v.path)) {
        ext_merge_banner(app, body);
    } else if (v.doc && v.stale != Merge_Stale::None) {
        _stale_panel(app, body, v);
    } else if (v.doc) {
        _merge_panes(app, body, v);
    } else {
        _nontext_panel(app, body, v);
    }
}

void merge_scroll_to_current(App& app) {
    Merge_View* v = _doc_view(app);
    if (!v || v->current < 0 || v->current >= i64(v->doc->regions.size())) return;
    Merge_Layout l = _merge_layout(*v, _merge_line_height(app.ui), app.temp.resource());
    _result_scroll_to(app, std::max(l.blocks[usize(v->current)].top - 120, 0.0f));
    _result_put_caret(app, v->doc->regions[usize(v->current)].output_start);
    app.ui.redraw = true;
}

void merge_undo_redo(App& app, bool redo) {
    Merge_View* v = _doc_view(app);
    if (!v || _tool_running_for(*app.tab, v->path)) return;
    i64 caret = 0;
    if (redo)
        doc_redo(v->doc, &caret);
    else
        doc_undo(v->doc, &caret);
    app.ui.redraw = true;
}

void merge_open_in_tool(App& app) {
    Merge_View* v = _doc_view(app);
    if (!v || _tool_running_for(*app.tab, v->path)) return;
    if (v->doc->undo_position == 0) {
        std::string path = v->path;
        merge_tool_open(app, path);
        return;
    }
    // The tool reads the file: it gets what is on screen, markers included.
    merge_save_for_tool(app);
}

void next_conflict(App& app) {
    Merge_View* v = _doc_view(app);
    if (!v) return;
    v->current = doc_next_conflict(v->doc, v->current);
    merge_scroll_to_current(app);
}

void prev_conflict(App& app) {
    Merge_View* v = _doc_view(app);
    if (!v) return;
    const i64 n = i64(v->doc->regions.size());
    if (n == 0) return;
    // Backwards from the region before the current one, the current one last.
    const i64 from = v->current >= 0 && v->current < n ? v->current : n;
    for (i64 step = 1; step <= n; ++step) {
        i64 k = ((from - step) % n + n) % n;
        if (v->doc->regions[usize(k)].kind == Hunk_Kind::Conflict) {
            v->current = k;
            break;
        }
    }
    merge_scroll_to_current(app);
}

void merge_undo(App& app) { merge_undo_redo(app, false); }

void merge_redo(App& app) { merge_undo_redo(app, true); }

bool save_resolved(App& app) { return merge_save_resolved(app); }

}  // namespace brenvik
