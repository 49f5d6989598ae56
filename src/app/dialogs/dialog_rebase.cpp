// The rebase dialog: a filtered list of the branches (and the commit it was
// opened for) onto which a branch is replayed. The list is rebuilt every
// frame from the snapshot, and the selection follows the chosen value, so
// refs that come and go while the dialog is open never shift it. A value is
// a full ref name or a full id, which git cannot take for another ref: a
// local branch may be called like a remote one ("origin/x"), and a tag like
// a branch.
#include <algorithm>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/dialogs/dialog.h"
#include "app/dialogs/dialog_parts.h"
#include "app/repo/ops.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "core/format.h"
#include "core/utf8.h"
#include "editor/core/fuzzy/fuzzy.h"
#include "git/parse_refs.h"
#include "ui/fit.h"
#include "ui/icons.h"
#include "ui/scroll.h"

namespace brenvik {
namespace {

constexpr f32 kWidth = 480;
constexpr f32 kHeight = 470;
constexpr f32 kRowHeight = 26;

struct Rebase_Entry {
    std::string_view value;  // handed to git
    std::string_view label;  // the short name, or "commit %s"
    bool remote = false;
    bool commit = false;  // the commit the dialog was opened for
};

bool _is_branch(const Status_Snapshot& s, std::string_view name) {
    for (const Ref_Entry& r : s.refs)
        if ((r.kind == Ref_Kind::Branch || r.kind == Ref_Kind::Remote) && r.name == name) return true;
    return false;
}

std::pmr::vector<Rebase_Entry> _targets(const Dialog_State& d, const Status_Snapshot* s, std::string_view filter,
                                         std::pmr::memory_resource* mem) {
    std::pmr::vector<Rebase_Entry> out(mem);
    if (!s) return out;
    const std::string_view initial = d.rebase.initial;
    // A ref it was opened for that is gone keeps its name; confirming it
    // then says that it is gone.
    if (!initial.empty() && !_is_branch(*s, initial)) {
        std::string_view label = initial.starts_with("refs/")
                                     ? ref_short_name(initial)
                                     : arena_copy(mem, format("commit %s", initial.substr(0, 7)));
        out.push_back({initial, label, false, true});
    }
    for (const Ref_Entry& r : s->refs) {
        bool local = r.kind == Ref_Kind::Branch && r.short_name != d.subject;
        bool remote = r.kind == Ref_Kind::Remote && !r.short_name.ends_with("/HEAD");
        if ((local || remote) && sidebar_matches(filter, r.short_name))
            out.push_back({r.name, r.short_name, remote, false});
    }
    return out;
}

i64 _selected_index(const std::pmr::vector<Rebase_Entry>& entries, std::string_view selected) {
    for (i64 i = i64(entries.size()) - 1; i >= 0; --i)
        if (entries[usize(i)].value == selected) return i;
    return -1;
}

// Scrolls the list so that row `index` is in view, moving as little as needed.
void _scroll_to(Ui_Context& ui, Rect viewport, i64 index) {
    Widget_State* st = state(ui, widget_id(ui, "rebase-targets"));
    const f32 top = f32(index) * kRowHeight, bottom = top + kRowHeight;
    if (top < st->target())
        st->target() = top;
    else if (bottom > st->target() + viewport.h)
        st->target() = bottom - viewport.h;
}

// Whether the branch is rebased where it stands: it was the checked-out
// one when the dialog (or its menu) opened, whatever is checked out now.
bool _in_place(const App& app) {
    const Dialog_State& d = app.dialog;
    if (d.seen.head) return d.seen.branch == d.subject;
    const Status_Snapshot* snap = _dialog_snapshot(app);
    return snap && d.subject == snap->head;
}

void _submit(App& app, const Rebase_Entry& target) {
    const Dialog_State& d = app.dialog;
    const Status_Snapshot* snap = _dialog_snapshot(app);
    std::string_view branch = d.subject;
    const bool in_place = _in_place(app);
    // In place, HEAD must still be that branch at that commit; otherwise the
    // branch must still be where it was. The target counts as the dialog
    // showed it: as it opened for the one it was opened with, as listed now
    // for one picked from the list.
    Seen check;
    if (in_place) {
        check.head = d.seen.head;
        check.branch = d.seen.branch;
        check.head_id = d.seen.head_id;
    } else if (const Seen_Ref* b = seen_find(d.seen, format("refs/heads/%s", branch))) {
        check.refs.push_back(*b);
    }
    if (target.value == d.rebase.initial) {
        if (const Seen_Ref* then = seen_find(d.seen, target.value)) check.refs.push_back(*then);
    } else if (snap) {
        seen_ref(check, *snap, target.value);
    }
    std::string success = format("Rebased %s onto %s", toast_name(app, branch), toast_name(app, _short_rev(target.value)));
    run_op(Op{.expect = seen_expect(check, true, app.temp.resource()),
              .kind = Op_Kind::Rebase,
              .target = target.value,
              .arg = in_place ? std::string_view() : branch,
              .flag = d.option,
              .success = success});
}

}  // namespace

void rebase_dialog_open(std::string_view branch, std::string_view target) {
    dialog_open(Dialog_Kind::Rebase, branch, false, false);
    if (!app_ptr) return;
    Rebase_Dialog& r = app_ptr->dialog.rebase;
    r.selected = std::string(target);
    r.initial = r.selected;
    app_ptr->dialog.option = false;
    r.scroll = true;
    // Again, now that the target it names is known.
    _dialog_take(*app_ptr);
}

void _draw_rebase_dialog(App& app) {
    Dialog_State& d = app.dialog;
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const Status_Snapshot* snap = _dialog_snapshot(app);
    std::pmr::memory_resource* mem = app.temp.resource();

    // The branch's name is cut in its middle, keeping where it differs from
    // the branches beside it; the words stay whole.
    Named_Text title = named_text("Rebase %s onto…", {d.subject});
    Named_Text description =
        _in_place(app) ? named_text("Replays its commits on top of the branch you pick.")
                       : named_text("%s will be checked out, then its commits replayed on top of the branch you pick.",
                                    {d.subject});
    if (snap) {
        title.apart = {ref_neighbours(*snap, d.subject)};
        if (!description.names.empty()) description.apart = title.apart;
    }
    const f32 text_width = kWidth - 44;
    Rect c = dialog_panel(app, fit_names(ui, th.font_title, text_width, mem, title), kWidth, kHeight);
    dialog_text(app, Rect{c.x, c.y, c.w, 40}, cut_names(ui, th.font_ui, text_width - 40, mem, description),
                th.text_secondary, th.font_ui);

    // Taken before the filter draws, which would take them for its caret.
    // Up wins when both are pending.
    int move = 0;
    if (key_pressed(ui, Key::Down, 0)) move = 1;
    if (key_pressed(ui, Key::Up, 0)) move = -1;

    Rect filter_rect{c.x, c.y + 42, c.w, 32};
    Text_Input_Result typed = dialog_input(app, filter_rect, false, "Filter branches", true);
    std::pmr::vector<Rebase_Entry> entries = _targets(d, snap, _input_text(d), mem);
    i64 selected = _selected_index(entries, d.rebase.selected);
    if (move != 0 && !entries.empty()) {
        selected = selected < 0 ? 0 : std::clamp<i64>(selected + move, 0, i64(entries.size()) - 1);
        d.rebase.selected = std::string(entries[usize(selected)].value);
        d.rebase.scroll = true;
    }

    const f32 buttons_top = c.y + c.h - kDialogButtonHeight;
    Rect frame{c.x, filter_rect.y + 40, c.w, std::max(buttons_top - 44 - (filter_rect.y + 40), 0.0f)};
    stroke_round_rect(ui.list, th.border_strong, frame, 6, 1);
    Rect viewport{frame.x + 1, frame.y + 1, std::max(frame.w - 2, 0.0f), std::max(frame.h - 2, 0.0f)};
    if (d.rebase.scroll) {
        if (selected >= 0) _scroll_to(ui, viewport, selected);
        d.rebase.scroll = false;
    }
    bool double_clicked = false;
    List list = begin_list(ui, "rebase-targets", viewport, i64(entries.size()), kRowHeight);
    for (i64 i = list.first; i < list.end; ++i) {
        const Rebase_Entry& e = entries[usize(i)];
        Rect row = list_row_rect(list, i);
        const u64 id = widget_id(ui, format("rebase-to:%s", e.value));
        Press p = press_handling(ui, id, row);
        if (p.pressed) {
            d.rebase.selected = std::string(e.value);
            selected = i;
            // Counted by the target's name: a branch that a refresh slid
            // under the pointer since the first press is not picked.
            if (press_clicks(ui, id) >= 2) double_clicked = true;
        }
        if (i == selected)
            fill_rect_r(ui.list, row, th.accent_tint);
        else if (p.hot)
            fill_rect_r(ui.list, row, th.hover_tint);
        Icon icon = e.commit ? Icon::Commit : e.remote ? Icon::Remote : Icon::Branch;
        draw_icon(ui, Rect{row.x + 10, row.y, 16, row.h}, icon, th.text_secondary, 13);
        // A name too wide is cut in its middle, keeping where it differs
        // from the rows above and below it.
        std::string_view beside[2];
        usize count = 0;
        for (i64 k : {i - 1, i + 1})
            if (k >= 0 && k < i64(entries.size())) beside[count++] = utf8_shown_line(entries[usize(k)].label, mem);
        const f32 label_w = std::max(row.w - 40, 0.0f);
        text_fit(ui, Rect{row.x + 34, row.y, label_w, row.h},
                 fit_middle_apart(ui, th.font_ui, utf8_shown_line(e.label, mem), label_w, mem, {beside, count}),
                 th.text, th.font_ui, Align::Left);
    }
    end_list(ui, list);
    if (entries.empty())
        text_fit(ui, Rect{frame.x + 12, frame.y, std::max(frame.w - 24, 0.0f), frame.h}, "No matching branches",
                 th.text_muted, th.font_small, Align::Center);

    checkbox(ui, "Stash and reapply local changes (--autostash)", Rect{c.x, frame.y + frame.h + 10, c.w, 26},
             d.option);

    Dialog_Footer footer{.confirm = "Rebase",
                         .enabled = selected >= 0,
                         .submitted = typed.submitted || double_clicked,
                         .cancelled = typed.cancelled};
    if (!dialog_footer(app, c, footer)) return;
    const Rebase_Entry target = entries[usize(selected)];  // its texts live in the frame's memory
    _dialog_close(app);
    _submit(app, target);
}

}  // namespace brenvik
