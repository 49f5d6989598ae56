// The dialog framework: opening (with each kind's defaults) and closing the
// one dialog, drawing it once per frame with the rules every dialog follows
// (confirm only while enabled and never in the opening frame; Cancel and
// Escape close), the one-column layout of the simple dialogs, and the small
// lookups several dialogs use.
#include "app/dialogs/dialog.h"

#include <algorithm>
#include <cstdlib>
#include <span>

#include "app/app.h"
#include "app/dialogs/dialog_parts.h"
#include "app/home/picker.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "core/format.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"
#include "git/parse_refs.h"
#include "git/parse_status.h"
#include "ui/fit.h"
#include "ui/overlay.h"

namespace brenvik {

Dialog_Hooks dialog_hooks;

namespace {

constexpr f32 kSimpleWidth = 460;
// The description's box: two rows of the interface font, as a rule.
constexpr f32 kDescriptionBox = 44;
// A name in the description gets a row to itself less this, so it wraps
// whole with the quotes or the question mark around it.
constexpr f32 kNameRowSlack = 40;
constexpr i32 kDescriptionRowsMax = 8;
// A check box's label starts this far into its rect.
constexpr f32 kCheckLabelX = 22;
constexpr std::string_view kWaitingText = "Waiting for the current remote operation to finish…";

void _buffer_clear(Text_Buffer& b) { b.len = 0; }

bool _is_simple(Dialog_Kind k) {
    return (k >= Dialog_Kind::New_Branch && k <= Dialog_Kind::Hard_Reset) ||
           (k >= Dialog_Kind::Replace_Message && k <= Dialog_Kind::Push);
}

bool _is_ref_kind(Dialog_Kind k) { return k >= Dialog_Kind::New_Branch && k <= Dialog_Kind::New_Tag; }

void _describe(App& app, Simple_Dialog& s) {
    if (_is_ref_kind(s.kind))
        _describe_ref_dialog(app, s);
    else
        _describe_op_dialog(app, s);
}

// Every name of `text` that names a ref is kept apart from the refs beside
// it, where a name's own list (a remote's branches) was not given already.
void _keep_names_apart(const Status_Snapshot* snap, Named_Text& text) {
    if (!snap || !text.apart.empty()) return;
    bool any = false;
    std::vector<std::vector<std::string>> apart;
    for (const std::string& name : text.names) {
        apart.push_back(ref_neighbours(*snap, name));
        any = any || !apart.back().empty();
    }
    if (any) text.apart = std::move(apart);
}

void _draw_simple_dialog(App& app) {
    Dialog_State& d = app.dialog;
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    Simple_Dialog s;
    s.kind = d.kind;
    s.mem = app.temp.resource();
    _describe(app, s);
    if (s.closed) return;
    const Status_Snapshot* snap = _dialog_snapshot(app);
    for (Named_Text* text : {&s.title, &s.description, &s.check, &s.check2}) _keep_names_apart(snap, *text);

    const bool waiting = s.waits_for_remote && app.tab && app.tab->remote.running;
    // Names are cut in their middle, never the words: a title or a check
    // box's label to its one line, each name of the description to a row of
    // its own. The description takes the rows it wraps to, and what follows
    // moves down by what they take beyond the usual box, so nothing is
    // drawn over it, nor is it clipped; the box is measured by the
    // description even while the waiting text stands in, so the dialog
    // keeps its size.
    const f32 cw = kSimpleWidth - 44;
    const std::string_view title = fit_names(ui, th.font_title, cw, s.mem, s.title);
    const std::string_view question = cut_names(ui, th.font_ui, cw - kNameRowSlack, s.mem, s.description);
    const f32 box = s.description.empty()
                        ? 0
                        : std::max(kDescriptionBox,
                                   text_rows_height(ui, question, th.font_ui, cw, kDescriptionRowsMax, s.mem));
    Rect c = dialog_panel(app, title, kSimpleWidth, s.height + std::max(box - kDescriptionBox, 0.0f));
    f32 y = c.y;
    const std::string_view description = waiting ? kWaitingText : question;
    if (!description.empty()) {
        draw_text_rows(ui, Rect{c.x, y, c.w, std::max(box, kDescriptionBox)}, description, th.text_secondary,
                       th.font_ui, s.mem);
        y += std::max(box, kDescriptionBox);
    }
    Text_Input_Result typed;
    if (!s.placeholder.empty()) {
        typed = dialog_input(app, Rect{c.x, y, c.w, 34}, false, s.placeholder, true);
        y += 44;
    }
    if (!s.placeholder2.empty()) {
        Text_Input_Result second = dialog_input(app, Rect{c.x, y, c.w, 34}, true, s.placeholder2, false);
        typed.changed |= second.changed;
        typed.submitted |= second.submitted;
        typed.cancelled |= second.cancelled;
        y += 44;
    }
    if (typed.changed) {
        // Text typed in this frame, maybe with the Enter that confirms it:
        // the check must see the text that would be submitted.
        Simple_Dialog now;
        now.kind = s.kind;
        now.mem = s.mem;
        _describe(app, now);
        s.enabled = now.enabled;
        s.problem = std::move(now.problem);
    }
    // The labels name refs and remotes: drawn as names are, after the box.
    if (!s.check.empty()) {
        checkbox(ui, fit_names(ui, th.font_ui, c.w - kCheckLabelX, s.mem, s.check), Rect{c.x, y, c.w, 26}, d.option);
        y += 30;
    }
    if (!s.check2.empty())
        checkbox(ui, fit_names(ui, th.font_ui, c.w - kCheckLabelX, s.mem, s.check2), Rect{c.x, y, c.w, 26},
                 d.option2);
    if (!s.problem.empty())
        text_fit(ui, Rect{c.x, c.y + c.h - kDialogButtonHeight - 22, c.w, 20}, utf8_shown_line(s.problem, s.mem),
                 th.danger, th.font_small, Align::Left);

    Dialog_Footer footer{.confirm = s.confirm,
                         .style = s.style,
                         .enabled = s.enabled && !waiting,
                         .submitted = typed.submitted,
                         .cancelled = typed.cancelled,
                         .enter_confirms = s.placeholder.empty() && s.placeholder2.empty()};
    if (!dialog_footer(app, c, footer)) return;
    // Closed first: a submission may open the next dialog (a push without a
    // remote offers to add one). The state's texts stay until the next open.
    _dialog_close(app);
    logf(Log_Level::Debug, "dialog", "confirm %v %q", s.kind, d.subject);
    if (_is_ref_kind(s.kind))
        _submit_ref_dialog(app, s);
    else
        _submit_op_dialog(app, s);
}

}  // namespace

std::string_view to_text(Dialog_Kind kind) {
    static constexpr std::string_view kNames[] = {
        "None",        "New_Branch",     "Rename_Branch",  "Delete_Branch", "Delete_Remote_Branch",
        "New_Tag",     "Stash",          "Discard",        "Abort",         "Hard_Reset",
        "Rebase",      "Replace_Message", "Pull",          "Push",          "Ignore",
        "New_Project", "Rename_Project", "Delete_Project", "Open_Repo",     "Clone",
        "New_Repo",    "Add_Remote",     "Edit_Remote",    "Rename_Remote", "Remove_Remote"};
    usize i = usize(kind);
    return i < std::size(kNames) ? kNames[i] : "?";
}

// ---- opening and closing ---------------------------------------------------------

void dialog_open(Dialog_Kind kind, std::string_view subject, bool flag, bool flag2) {
    App* app = app_ptr;
    if (!app) return;
    Dialog_State& d = app->dialog;
    _ignore_clear(d);
    d.kind = kind;
    d.flag = flag;
    d.flag2 = flag2;
    d.subject = std::string(subject);
    _buffer_clear(d.input);
    _buffer_clear(d.input2);
    d.dest_edited = false;
    d.option = kind == Dialog_Kind::New_Branch || kind == Dialog_Kind::Stash;
    d.option2 = false;
    d.patch.clear();
    d.rebase = Rebase_Dialog{};
    switch (kind) {
        case Dialog_Kind::Pull:
            d.option = app->ws.data.pull_rebase;
            d.option2 = app->ws.data.pull_autostash;
            break;
        case Dialog_Kind::Open_Repo:
        case Dialog_Kind::New_Repo: text_buffer_fill(d.input, _default_clone_parent(*app)); break;
        case Dialog_Kind::Rename_Project:
        case Dialog_Kind::Rename_Branch:
        case Dialog_Kind::Rename_Remote: text_buffer_fill(d.input, d.subject); break;
        case Dialog_Kind::Edit_Remote: text_buffer_fill(d.input, remote_url(d.subject)); break;
        case Dialog_Kind::Add_Remote:
            if (!has_remote("origin")) text_buffer_set(d.input2, "origin");
            break;
        default: break;
    }
    // A folder picker still running would fill a field of the old dialog.
    picker_forget();
    d.seen_taken = false;
    _dialog_take(*app);
    d.open_frame = app->ui.frame;
    d.focus_reset = true;
    // A text field beneath the dialog keeps no focus: it would take the
    // dialog's keys, being drawn first.
    app->ui.focus = 0;
    logf(Log_Level::Debug, "dialog", "open %v %q", kind, d.subject);
}

void _dialog_take(App& app) {
    Dialog_State& d = app.dialog;
    d.seen = Seen{};
    d.upstream_remote.clear();
    d.upstream_branch.clear();
    d.discard_untracked = false;
    d.discard_kind = Path_Kind::None;
    const Status_Snapshot* snap = _dialog_snapshot(app);
    d.seen_taken = snap != nullptr;
    if (!snap) return;
    const std::string_view subject = d.subject;
    std::pmr::monotonic_buffer_resource scratch(512);
    switch (d.kind) {
        case Dialog_Kind::New_Branch:
        case Dialog_Kind::New_Tag: seen_rev(d.seen, *snap, subject); break;
        case Dialog_Kind::Rename_Branch: seen_ref(d.seen, *snap, format("refs/heads/%s", subject)); break;
        case Dialog_Kind::Delete_Branch: {
            seen_ref(d.seen, *snap, format("refs/heads/%s", subject));
            Remote_Branch_Found up = upstream_find(*snap, subject, &scratch);
            if (up.found &&
                seen_ref(d.seen, *snap, format("refs/remotes/%s/%s", up.branch.remote, up.branch.branch))) {
                d.upstream_remote.assign(up.branch.remote);
                d.upstream_branch.assign(up.branch.branch);
            }
            break;
        }
        case Dialog_Kind::Delete_Remote_Branch: seen_ref(d.seen, *snap, format("refs/remotes/%s", subject)); break;
        case Dialog_Kind::Hard_Reset:
        case Dialog_Kind::Pull: seen_head(d.seen, *snap); break;
        case Dialog_Kind::Abort: seen_op(d.seen, *snap); break;
        case Dialog_Kind::Discard:
            // Restore or delete is what the list showed; the work refuses
            // when git no longer sees the file so.
            for (const Status_Entry& e : snap->entries)
                if (e.path == subject && e.kind == Status_Kind::Untracked) d.discard_untracked = true;
            // One look at the path, as the question is asked.
            if (app.tab && app.tab->opened) d.discard_kind = path_kind(app.tab->repo.root, subject);
            break;
        case Dialog_Kind::Rebase:
            // HEAD says whether the branch is rebased where it stands.
            seen_head(d.seen, *snap);
            if (d.seen.branch != subject) seen_ref(d.seen, *snap, format("refs/heads/%s", subject));
            if (!d.rebase.initial.empty()) seen_rev(d.seen, *snap, d.rebase.initial);
            break;
        case Dialog_Kind::Push: {
            Push_Plan_Result push = push_plan(snap, subject, false);
            if (!push.ok) break;
            if (subject.empty()) seen_head(d.seen, *snap);  // which branch "the current one" is
            seen_ref(d.seen, *snap, format("refs/heads/%s", push.plan.branch));
            seen_ref(d.seen, *snap, format("refs/remotes/%s/%s", push.plan.remote, push.plan.branch));
            break;
        }
        default: break;
    }
}

void dialog_take_seen(const Seen& earlier) {
    if (!app_ptr) return;
    Dialog_State& d = app_ptr->dialog;
    if (!earlier.head && earlier.refs.empty()) return;
    d.seen_taken = true;
    seen_take(d.seen, earlier);
}

void _dialog_close(App& app) {
    app.dialog.kind = Dialog_Kind::None;
    _ignore_clear(app.dialog);
}

void dialog_close() {
    if (app_ptr) _dialog_close(*app_ptr);
}

const Dialog_State& dialog_current() {
    static const Dialog_State kNone;
    return app_ptr ? app_ptr->dialog : kNone;
}

bool dialog_is_open() { return app_ptr && app_ptr->dialog.kind != Dialog_Kind::None; }

// ---- drawing ---------------------------------------------------------------------

void draw_dialog(App& app) {
    Dialog_State& d = app.dialog;
    if (d.kind == Dialog_Kind::None) return;
    if (d.focus_reset) {
        d.focus_reset = false;
        app.ui.states.erase(widget_id(app.ui, kDialogInput));
        app.ui.states.erase(widget_id(app.ui, kDialogInput2));
    }
    // Kinds 1 to 14 act on the current repository; without one they have
    // nothing to act on.
    if (d.kind <= Dialog_Kind::Ignore && (!app.tab || !app.tab->opened)) {
        _dialog_close(app);
        return;
    }
    // Opened before the repository was loaded: what it names is taken when
    // it first shows them.
    if (!d.seen_taken) _dialog_take(app);
    if (_is_simple(d.kind))
        _draw_simple_dialog(app);
    else if (d.kind == Dialog_Kind::Rebase)
        _draw_rebase_dialog(app);
    else if (d.kind == Dialog_Kind::Ignore)
        _draw_ignore_dialog(app);
    else
        _draw_home_dialog(app);
}

// A dialog's title and texts name files, refs, remotes and projects: each is
// drawn on its lines as names are (none of the dialogs' own words holds a
// control character, so only the names change).
Rect dialog_panel(App& app, std::string_view title, f32 width, f32 height) {
    return modal_panel(app.ui, utf8_shown_line(title, app.temp.resource()), width, height);
}

bool dialog_footer(App& app, Rect c, const Dialog_Footer& f) {
    Ui_Context& ui = app.ui;
    const f32 by = c.y + c.h - kDialogButtonHeight;
    const f32 w = std::max({f.width, button_width(ui, f.confirm, Icon::None, f.style),
                            button_width(ui, "Cancel", Icon::None, Button_Style::Ghost)});
    Rect ok{c.x + c.w - w, by, w, kDialogButtonHeight};
    Rect cancel{ok.x - 10 - w, by, w, kDialogButtonHeight};
    bool cancel_clicked = button(ui, "Cancel", cancel, Button_Style::Ghost, Icon::None, true, "dialog-cancel", "", 0);
    // A fixed id: the button keeps its hover while its label changes.
    bool ok_clicked = button(ui, f.confirm, ok, f.style, Icon::None, f.enabled, "dialog-confirm", "", 0);
    bool escape = key_pressed(ui, Key::Escape, 0);
    bool enter = f.enter_confirms && key_pressed(ui, Key::Enter, 0);
    end_modal(ui);
    if (cancel_clicked || f.cancelled || escape) {
        _dialog_close(app);
        return false;
    }
    bool confirm = ok_clicked || f.submitted || enter;
    return confirm && f.enabled && ui.frame > app.dialog.open_frame;
}

void dialog_text(App& app, Rect box, std::string_view text, Color colour, u8 font) {
    if (text.empty() || !(box.w > 0) || !(box.h > 0)) return;
    // In rows, so a text longer than its box ends in an ellipsis rather
    // than being cut off by the box's edge.
    std::pmr::memory_resource* mem = app.temp.resource();
    draw_text_rows(app.ui, box, utf8_shown_line(text, mem), colour, font, mem);
}

Text_Input_Result dialog_input(App& app, Rect r, bool second, std::string_view placeholder, bool autofocus) {
    Dialog_State& d = app.dialog;
    return text_input(app.ui, second ? kDialogInput2 : kDialogInput, r, second ? d.input2 : d.input, placeholder,
                      autofocus, Icon::None);
}

// ---- small shared lookups ------------------------------------------------------------

std::vector<std::string> ref_neighbours(const Status_Snapshot& snap, std::string_view name) {
    std::vector<std::string> out;
    if (name.empty()) return out;
    const std::span<const Ref_Entry> refs = snap.refs;
    for (Ref_Kind kind : {Ref_Kind::Branch, Ref_Kind::Remote, Ref_Kind::Tag}) {
        Ref_Entry probe;
        probe.kind = kind;
        probe.short_name = name;
        const auto at = std::lower_bound(refs.begin(), refs.end(), probe, _ref_less);
        if (at == refs.end() || at->kind != kind || at->short_name != name) continue;
        auto named = [&](const Ref_Entry& r) { return r.kind == kind && r.symref.empty(); };
        for (auto before = at; before != refs.begin();) {
            if (named(*--before)) {
                out.emplace_back(before->short_name);
                break;
            }
            if (before->kind != kind) break;
        }
        for (auto after = at + 1; after != refs.end() && after->kind == kind; ++after) {
            if (named(*after)) {
                out.emplace_back(after->short_name);
                break;
            }
        }
    }
    return out;
}

std::string toast_name(const App& app, std::string_view name, std::span<const std::string_view> neighbours) {
    // A third of a toast's widest row is left for the words around it.
    constexpr f32 kToastNameWidth = 300;
    std::pmr::monotonic_buffer_resource mem(1024);
    const std::string_view shown = utf8_shown_line(name, &mem);
    std::vector<std::string> found;
    std::vector<std::string_view> beside(neighbours.begin(), neighbours.end());
    if (beside.empty() && app.tab && app.tab->snapshot) {
        found = ref_neighbours(*app.tab->snapshot, name);
        for (const std::string& n : found) beside.push_back(utf8_shown_line(n, &mem));
    }
    return std::string(fit_middle_apart(app.ui, app.theme.font_ui, shown, kToastNameWidth, &mem, beside));
}

const Status_Snapshot* _dialog_snapshot(const App& app) {
    const Status_Snapshot* s = app.tab ? app.tab->snapshot : nullptr;
    return s && s->ok ? s : nullptr;
}

std::string_view _input_text(const Dialog_State& d) { return trim(text_buffer_string(d.input)); }

bool _is_full_id(std::string_view text) {
    if (text.size() != 40 && text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string_view _short_rev(std::string_view rev) {
    if (rev.empty()) return "HEAD";
    if (rev.starts_with("refs/")) return ref_short_name(rev);
    return _is_full_id(rev) ? rev.substr(0, 7) : rev;
}

std::string remote_url(std::string_view name) {
    const App* app = app_ptr;
    const Status_Snapshot* s = app && app->tab ? app->tab->snapshot : nullptr;
    if (!s) return {};
    for (const Remote_Entry& r : s->remotes)
        if (r.name == name) return std::string(r.fetch_url);
    return {};
}

bool has_remote(std::string_view name) {
    const App* app = app_ptr;
    const Status_Snapshot* s = app && app->tab ? app->tab->snapshot : nullptr;
    if (!s) return false;
    for (const Remote_Entry& r : s->remotes)
        if (r.name == name) return true;
    return false;
}

std::string _default_clone_parent(const App& app) {
    auto with_slash = [](std::string_view folder) {
        std::string out(folder);
        if (!out.ends_with('/')) out += '/';
        return out;
    };
    const Workspace_Data& ws = app.ws.data;
    if (!ws.clone_parent.empty()) return with_slash(ws.clone_parent);
    if (!ws.recent.empty()) {
        std::string_view last = ws.recent.front();
        usize cut = last.find_last_of("/\\");
        if (cut != std::string_view::npos && cut >= 1) return with_slash(last.substr(0, cut));
    }
    const char* home = std::getenv("HOME");
    if (home && *home) return with_slash(home);
    return {};
}

}  // namespace brenvik
