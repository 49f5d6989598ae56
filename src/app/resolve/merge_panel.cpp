// The panels shown in place of the three panes: when a conflict cannot be
// edited line by line (binary file, symbolic link, submodule, or a side that
// deleted the file), what it says and the whole-version choices it offers;
// and when the index no longer holds the conflict that unsaved edits were
// made on, what became of it and the choice that lets the edits go.
#include <string>

#include "app/app.h"
#include "app/resolve/merge_view.h"
#include "app/tab.h"
#include "core/format.h"
#include "core/utf8.h"
#include "ui/icons.h"
#include "ui/widgets.h"

namespace brenvik {
namespace {

constexpr std::string_view kDeletedInOurs = "Deleted in ours, modified in theirs";
constexpr std::string_view kDeletedInTheirs = "Modified in ours, deleted in theirs";

}  // namespace

Nontext_Case _nontext_case(const Merge_View& v) {
    Nontext_Case c;
    bool both = v.has_ours && v.has_theirs;
    if (v.binary) {
        c.title = "Binary file conflict";
        c.message = "Both sides changed this binary file. Choose the version to keep.";
    } else if (v.submodule) {
        // Only what the submodule has checked out can be recorded honestly.
        c.title = both ? "Submodule conflict" : v.has_ours ? kDeletedInTheirs : kDeletedInOurs;
        c.message = both ? "Check out the commit to keep inside the submodule, then mark it resolved."
                         : "Check out the commit to keep inside the submodule and mark it resolved, or delete it.";
        c.mark_shown = true;
        c.delete_shown = !both;
        return c;
    } else if (v.symlink && both) {
        c.title = "Symbolic link conflict";
        c.message = "One or both sides are a symbolic link. Choose the version to keep.";
    } else if (v.has_ours) {
        c.title = kDeletedInTheirs;
        c.message = "Keep our modified version, or accept the deletion.";
    } else {
        c.title = kDeletedInOurs;
        c.message = "Keep their modified version, or confirm the deletion.";
    }
    c.ours_shown = v.binary || v.has_ours;
    c.ours_enabled = v.has_ours;
    c.theirs_shown = v.binary || v.has_theirs;
    c.theirs_enabled = v.has_theirs;
    c.delete_shown = !v.binary && !both;
    return c;
}

void _nontext_panel(App& app, Rect body, Merge_View& view) {
    Ui_Context& ui = app.ui;
    const Theme& t = app.theme;
    Nontext_Case c = _nontext_case(view);
    Rect p{body.x + (body.w - 560) / 2, body.y + (body.h - 210) / 2, 560, 210};
    fill_round_rect(ui.list, t.panel, p, 12);
    stroke_round_rect(ui.list, t.border_strong, p, 12, 1);
    draw_icon(ui, Rect{p.x + 22, p.y + 22, 28, 28}, Icon::Warning, t.warning, 28);
    text_fit(ui, Rect{p.x + 60, p.y + 20, 480, 30}, c.title, t.text, t.font_title, Align::Left);
    text_fit(ui, Rect{p.x + 60, p.y + 54, 480, 22}, c.message, t.text_secondary, t.font_ui, Align::Left);

    // Buttons that are not shown leave no gap.
    f32 x = p.x + 60;
    auto next = [&](std::string_view label, Button_Style style, bool enabled) {
        const f32 w = std::max(150.0f, button_width(ui, label, Icon::None, style));
        bool clicked = button(ui, label, Rect{x, p.y + 150, w, 34}, style, Icon::None, enabled, label, {}, 0);
        x += w + 10;
        return clicked;
    };
    if (c.ours_shown && next("Keep ours", Button_Style::Normal, c.ours_enabled)) merge_keep(app, false);
    if (c.theirs_shown && next("Keep theirs", Button_Style::Normal, c.theirs_enabled)) merge_keep(app, true);
    if (c.mark_shown && next("Mark resolved", Button_Style::Normal, true)) merge_mark_resolved(app);
    if (c.delete_shown && next("Delete file", Button_Style::Danger, true)) merge_delete(app);
}

void _stale_panel(App& app, Rect body, Merge_View& view) {
    Ui_Context& ui = app.ui;
    const Theme& t = app.theme;
    std::pmr::memory_resource* temp = app.temp.resource();
    const std::string_view name = utf8_shown_line(split_path(view.path).name, temp);
    const bool resolved = view.stale == Merge_Stale::Resolved;
    Rect p{body.x + (body.w - 560) / 2, body.y + (body.h - 170) / 2, 560, 170};
    fill_round_rect(ui.list, t.panel, p, 12);
    stroke_round_rect(ui.list, t.border_strong, p, 12, 1);
    draw_icon(ui, Rect{p.x + 22, p.y + 22, 28, 28}, Icon::Warning, t.warning, 28);
    text_fit(ui, Rect{p.x + 60, p.y + 20, 480, 30},
             resolved ? format_pmr(temp, "%s was resolved outside the resolver", name)
                      : format_pmr(temp, "%s is in another conflict now", name),
             t.text, t.font_title, Align::Left);
    text_fit(ui, Rect{p.x + 60, p.y + 54, 480, 22},
             resolved ? std::string_view("Your unsaved edits were made on the conflict it had and cannot be saved.")
                      : std::string_view("Your unsaved edits were made on its earlier conflict and cannot be saved."),
             t.text_secondary, t.font_ui, Align::Left);
    // Letting the edits go is the user's call; until then they stay.
    const std::string_view label = resolved ? "Discard Edits" : "Discard Edits and Reload";
    const f32 w = std::max(150.0f, button_width(ui, label, Icon::None, Button_Style::Danger));
    if (!button(ui, label, Rect{p.x + 60, p.y + 110, w, 34}, Button_Style::Danger, Icon::None, true, "merge-stale-discard",
                {}, 0))
        return;
    const std::string path = view.path;  // closing frees the view
    merge_close(app);
    if (!resolved) merge_open(app, path);
}

}  // namespace brenvik
