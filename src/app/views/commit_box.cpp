// The commit box and the operation banner of the local-changes view. The
// message lives in the tab's Changes_View as a summary buffer and a rope
// description; committing runs one write operation whose continuation clears
// the box only when it still holds what was committed.
#include "app/views/commit_box.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>

#include "app/ai/commit.h"
#include "app/ai/run.h"
#include "app/ai/types.h"
#include "app/app.h"
#include "app/focus/focus.h"
#include "app/dialogs/dialog.h"
#include "app/keys/keymap.h"
#include "app/repo/jobs.h"
#include "app/repo/message_encoding.h"
#include "app/repo/ops.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "app/toast.h"
#include "app/views/changes.h"
#include "core/fnv.h"
#include "core/format.h"
#include "core/utf8.h"
#include "git/cmd.h"
#include "ui/editor.h"
#include "ui/overlay.h"
#include "ui/text_input.h"
#include "ui/widgets.h"

namespace brenvik {
namespace {

constexpr f64 kToastSeconds = 4;
constexpr std::string_view kSummaryId = "commit-summary";
constexpr std::string_view kDescriptionId = "commit-msg";

// The payload of the head-message job, in the job's arena.
struct Head_Message_Job {
    std::string_view message;  // as UTF-8, to show
    std::string_view bytes;    // in the commit encoding, when that is not UTF-8
};

// A message as git prints it with "%B", without its final line feeds.
std::string_view _message_of(const Process_Result& run) {
    std::string_view text = run.stdout;
    while (text.ends_with('\n')) text.remove_suffix(1);
    return text;
}

bool _chord_usable(const Chord& c) {
    if (c.key == Key::None || (c.key == Key::Char && c.rune == 0)) return false;
    bool function_key = c.key >= Key::F1 && c.key <= Key::F12;
    return function_key || (c.mods & (kModCtrl | kModAlt | kModSuper)) != 0;
}

i32 _lower(i32 rune) { return rune >= 'A' && rune <= 'Z' ? rune - 'A' + 'a' : rune; }

// Takes the first pending press equal to the chord out of the frame's keys.
bool _take_chord(Ui_Context& ui, const Chord& chord) {
    if (!_chord_usable(chord)) return false;
    for (auto it = ui.keys.begin(); it != ui.keys.end(); ++it) {
        if (it->key != chord.key || it->mods != chord.mods) continue;
        if (it->key == Key::Char && _lower(it->rune) != chord.rune) continue;
        ui.keys.erase(it);
        return true;
    }
    return false;
}

// git commits nothing while a path is unmerged.
bool _has_unmerged(const Status_Snapshot* s) {
    if (!s || !s->ok) return false;
    if (!s->unmerged.empty()) return true;
    return std::any_of(s->entries.begin(), s->entries.end(),
                       [](const Status_Entry& e) { return e.kind == Status_Kind::Unmerged; });
}

constexpr std::string_view kResolveFirst = "Resolve the conflicts first";
constexpr std::string_view kPatchUnapplied = "The patch did not apply: make its changes and stage them, or skip it";
constexpr std::string_view kStageThePatch = "Nothing is staged: make the patch's changes and stage them first";

// A switched-off button takes no pointer, so it offers no tooltip: this one
// says, over its rect, why it is off.
void _why_off(Ui_Context& ui, std::string_view id_text, Rect r, std::string_view reason) {
    const u64 id = widget_id(ui, id_text);
    if (hover(ui, id, r)) set_tooltip(ui, id, reason);
}

bool _something_staged(const Status_Snapshot* s) {
    if (!s || !s->ok) return false;
    for (const Status_Entry& e : s->entries)
        if ((e.kind == Status_Kind::Ordinary || e.kind == Status_Kind::Renamed) && e.x != '.') return true;
    return false;
}

// Which stop of which operation a snapshot shows: a rebase or a sequence of
// picks stops at one step after another, each with its own message, and an
// operation ended and begun again in a terminal between two looks (the same
// branch merged into another, or with another message) is another. It is
// known by all of it: HEAD, its own heads and plan, its step, and the
// message git keeps for the step.
u64 _step_key(const Status_Snapshot& s) {
    const Step_Progress& p = s.progress;
    u64 key = fnv1a64_u64(u64(s.repo_state));
    key = fnv1a64_u64(u64(p.step), key);
    key = fnv1a64_u64(u64(p.steps_left), key);
    if (p.head_ok) key = fnv1a64(oid_hex(p.head_id).text(), key);
    key = fnv1a64_u64(s.detached, fnv1a64_u64(s.head.size(), fnv1a64(s.head, key)));
    key = fnv1a64(oid_hex(s.head_id).text(), key);
    key = fnv1a64_u64(p.op.ok, fnv1a64(oid_hex(p.op.id).text(), key));
    key = fnv1a64_u64(p.op.plan, fnv1a64_u64(p.op.step, fnv1a64_u64(p.op.plan_next, key)));
    key = fnv1a64_u64(p.message_ok, fnv1a64_u64(p.message.size(), fnv1a64(p.message, key)));
    return key;
}

void _message_clear(Changes_View& v) {
    v.summary = Text_Buffer{};
    rope_text_init(v.description, "");
    v.given = Given_Message{};
}

// Fingerprints of the two fields, as the box holds them now.
u64 _summary_fp(const Changes_View& v) { return fnv1a64(text_buffer_string(v.summary)); }
u64 _description_fp(const Changes_View& v, std::pmr::memory_resource* temp) {
    return fnv1a64(rope_text_string(v.description, temp));
}

// Remembers the box's fields as what the operation filled it with.
void _mark_filled(Changes_View& v, std::pmr::memory_resource* temp) {
    v.filled = !commit_message_empty(v);
    v.filled_summary_fp = v.filled ? _summary_fp(v) : 0;
    v.filled_description_fp = v.filled ? _description_fp(v, temp) : 0;
}

void _forget_filled(Changes_View& v) {
    v.filled = false;
    v.filled_summary_fp = v.filled_description_fp = 0;
}

// Takes back each field that still holds what the operation filled it
// with; a field the user changed stays as the user left it.
void _take_back_filled(Changes_View& v, std::pmr::memory_resource* temp) {
    if (!v.filled) return;
    if (_summary_fp(v) == v.filled_summary_fp) v.summary = Text_Buffer{};
    if (_description_fp(v, temp) == v.filled_description_fp && rope_length(v.description.root) != 0)
        rope_text_init(v.description, "");
    _forget_filled(v);
    v.given = Given_Message{};
}

std::string_view _plural(i64 n) { return n == 1 ? "" : "s"; }

std::string_view _operation_word(Repo_State state) {
    switch (state) {
        case Repo_State::Rebasing:
        case Repo_State::Rebasing_Interactive: return "Rebase";
        case Repo_State::Cherry_Picking: return "Cherry-pick";
        case Repo_State::Reverting: return "Revert";
        case Repo_State::Bisecting: return "Bisect";
        case Repo_State::Applying: return "git am";
        case Repo_State::Merging:
        case Repo_State::Clean: break;
    }
    return "Merge";
}

i64 _unmerged_count(const Status_Snapshot& s) {
    return std::count_if(s.entries.begin(), s.entries.end(),
                         [](const Status_Entry& e) { return e.kind == Status_Kind::Unmerged; });
}

bool _ai_available() { return ai_state().available; }

// In the commit button's place while the commit runs or waits behind
// another write: what it does, and Stop, which ends git and whatever hook
// holds it (or keeps a waiting commit from running).
void _draw_committing(App& app, const Changes_View& v, Rect row) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const f32 stop_w = std::min(row.w, std::max(76.0f, button_width(ui, "Stop", Icon::None, Button_Style::Normal)));
    Rect stop{row.x + row.w - stop_w, row.y, stop_w, row.h};
    Rect status{row.x + 8, row.y, std::max(stop.x - 8 - (row.x + 8), 0.0f), row.h};
    std::string_view waits_for = op_running_label(app.tab->id);
    std::string text = op_running(v.commit_serial) ? std::string("Committing…")
                       : waits_for.empty()           ? std::string("Waiting for another change…")
                                                     : format("Waiting for %s…", waits_for);
    if (status.w > 22) {
        spinner(ui, status.x + 8, status.y + status.h / 2, 7, th.accent);
        text_fit(ui, Rect{status.x + 22, status.y, status.w - 22, status.h}, text, th.text_secondary, th.font_small,
                 Align::Left);
    }
    if (button(ui, "Stop", stop, Button_Style::Normal, Icon::None, true, "commit-stop",
               "Stop the commit and the hooks it runs", 0))
        op_stop(v.commit_serial);
    ui.animating = true;
}

// The generate button: stops a running request, or says why none can start,
// or asks before a message the user wrote is replaced, or starts one.
void _ai_generate_clicked(App& app, Tab& tab) {
    if (tab.ai_busy) {
        ai_cancel(app);
        return;
    }
    const Status_Snapshot* s = tab.snapshot;
    if (!s) return;
    if (_has_unmerged(s)) {
        toast(Toast_Kind::Info, kResolveFirst, kToastSeconds);
        return;
    }
    if (!_something_staged(s) && !tab.changes.amend) {
        toast(Toast_Kind::Info, "Stage some changes first", kToastSeconds);
        return;
    }
    // A message the tool wrote itself may be replaced without asking.
    if (!commit_message_empty(tab.changes) && ai_message_fingerprint(tab.changes) != tab.ai_generated_fp) {
        dialog_open(Dialog_Kind::Replace_Message, "", false, false);
        return;
    }
    ai_commit_start(app);
}

}  // namespace

// ---- the message ------------------------------------------------------------------

std::string_view _skip_blank_lines(std::string_view text) {
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    for (usize nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n')) {
        if (!trim(text.substr(0, nl)).empty()) break;
        text.remove_prefix(nl + 1);
    }
    return text;
}

std::string_view commit_message(const Changes_View& view, std::pmr::memory_resource* mem) {
    std::string_view summary = trim(text_buffer_string(view.summary));
    std::string_view whole = rope_text_string(view.description, mem);
    const Given_Message& given = view.given;
    if (given.set && _summary_fp(view) == given.summary_fp) {
        if (fnv1a64(whole) == given.description_fp) return arena_copy(mem, given.text);
        summary = given.subject;
    }
    std::string_view description = _skip_blank_lines(whole);
    if (description.empty()) return arena_copy(mem, summary);
    std::pmr::string out(mem);
    out.reserve(summary.size() + 2 + description.size());
    out.append(summary).append("\n\n").append(description);
    return arena_copy(mem, out);
}

std::string_view commit_message_given_bytes(const Changes_View& view, std::pmr::memory_resource* mem) {
    const Given_Message& given = view.given;
    if (given.set && !given.bytes.empty() && _summary_fp(view) == given.summary_fp &&
        _description_fp(view, mem) == given.description_fp)
        return arena_copy(mem, given.bytes);
    return {};
}

bool commit_message_empty(const Changes_View& view) {
    return trim(text_buffer_string(view.summary)).empty() && rope_length(view.description.root) == 0;
}

void commit_message_set(Changes_View& view, std::string_view message) {
    const std::string_view text = _skip_blank_lines(message);
    std::string_view rest = text;
    std::string summary;
    usize subject_end = 0;
    while (!rest.empty()) {
        usize nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        const usize line_end = usize(line.data() - text.data()) + line.size();
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        line = trim(line);  // also drops the carriage return before the break
        if (line.empty()) break;
        if (!summary.empty()) summary += ' ';
        summary += line;
        subject_end = line_end;
    }
    text_buffer_set(view.summary, summary);
    rope_text_init(view.description, _skip_blank_lines(rest));

    Given_Message& given = view.given;
    std::string_view kept = message;
    while (kept.ends_with('\n')) kept.remove_suffix(1);
    given.set = true;
    given.text = kept;
    given.bytes.clear();
    given.subject = text.substr(0, subject_end);
    const bool cut = text_buffer_string(view.summary).size() < summary.size();
    given.long_summary = cut ? std::move(summary) : std::string();
    given.summary_fp = _summary_fp(view);
    std::pmr::monotonic_buffer_resource scratch;
    given.description_fp = _description_fp(view, &scratch);
    if (cut)
        toast(Toast_Kind::Info, "The summary is longer than the box shows: it is committed whole unless you change it",
              kToastSeconds);
}

i64 summary_length(std::string_view summary) {
    summary = trim(summary);
    i64 n = 0;
    for (usize i = 0; i < summary.size(); i = utf8_next(summary, i)) ++n;
    return n;
}

// ---- committing ---------------------------------------------------------------------

namespace {

// The box's message for a Commit or a continue: as text, which the work
// writes in the repository's commit encoding (never here, on the window's
// thread: the setting is asked of git), or as the bytes git gave it in
// while the box still holds it as given.
void _message_into(Op& op, const Changes_View& v, std::pmr::memory_resource* mem) {
    op.message = commit_message(v, mem);
    op.data = commit_message_given_bytes(v, mem);
}

}  // namespace

bool commit_ready(App& app) {
    const Tab* tab = app.tab;
    if (!tab) return false;
    const Changes_View& v = tab->changes;
    return (_something_staged(tab->snapshot) || v.amend) && !trim(text_buffer_string(v.summary)).empty() &&
           !_has_unmerged(tab->snapshot) && pending_writes_of(tab->id) == 0;
}

void changes_commit(App& app) {
    Tab* tab = app.tab;
    if (!tab) return;
    Changes_View& v = tab->changes;
    if (commit_ready(app)) {
        ai_cancel(app);
        // The commit lands on the branch the view showed checked out, at
        // the commit it showed (the one an amend replaces).
        Seen shown;
        if (tab->snapshot && tab->snapshot->ok) seen_head(shown, *tab->snapshot);
        Op op{.expect = seen_expect(shown, true, app.temp.resource()), .kind = Op_Kind::Commit};
        _message_into(op, v, app.temp.resource());
        op.flag = v.amend;
        op.success = "Committed";
        op.then = _commit_clear;
        v.commit_serial = run_op(op);
        return;
    }
    if (_has_unmerged(tab->snapshot)) {
        toast(Toast_Kind::Info, kResolveFirst, kToastSeconds);
        return;
    }
    claim_focus(app.ui, tab_field_id(app.ui, *tab, kSummaryId));
    if (trim(text_buffer_string(v.summary)).empty()) toast(Toast_Kind::Info, "Write a summary first", kToastSeconds);
    else if (!_something_staged(tab->snapshot) && !v.amend)
        toast(Toast_Kind::Info, "Nothing staged to commit", kToastSeconds);
    // Both present: a write is still pending, which says enough.
}

void _commit_clear(App* app, Op* op) {
    Tab* tab = app ? app->tab : nullptr;
    if (!tab) return;
    Changes_View& v = tab->changes;
    // Text typed while the commit ran is a new message: it stays, and so
    // does the Amend choice that goes with it.
    if (commit_message(v, app->temp.resource()) != op->message) return;
    _message_clear(v);
    v.amend = false;
    _forget_filled(v);
}

void changes_continue(App& app, Op_Kind kind) {
    Tab* tab = app.tab;
    if (!tab) return;
    Changes_View& v = tab->changes;
    // It continues the operation the banner showed, at the step it showed.
    Seen shown;
    if (tab->snapshot && tab->snapshot->ok) seen_op(shown, *tab->snapshot);
    Op op{.expect = seen_expect(shown, false, app.temp.resource()), .kind = kind, .success = "Continued"};
    // The step is committed with what the box says; the box then empties as
    // after a commit. An empty box leaves git's own message.
    if (!commit_message_empty(v)) {
        _message_into(op, v, app.temp.resource());
        op.then = _commit_clear;
    }
    run_op(op);
}

void _load_head_message(App& app) {
    Tab* tab = app.tab;
    if (!tab || !tab->opened) return;
    Job* job = job_new(&tab->repo, tab->generation, _load_head_message_work, _load_head_message_done);
    if (!job) return;
    job->payload = new (job_mem(job)->allocate(sizeof(Head_Message_Job), alignof(Head_Message_Job)))
        Head_Message_Job{};
    job_push(Job_Queue_Kind::Read, job);
}

void _load_head_message_work(Job* job) {
    auto& out = *static_cast<Head_Message_Job*>(job->payload);
    const std::string_view args[] = {"log", "-1", kUtf8Log, "--format=%B"};
    out.message = _message_of(git_run(job->repo, Mode::Read, args, job_mem(job)));
    // Amend with the message left as it was commits what git's own amend
    // would reuse: the message in the encoding new commits are written in,
    // which git labels them with.
    const std::string_view encoding = commit_encoding(job->repo, job_mem(job));
    if (out.message.empty() || encoding.empty()) return;
    const std::string option = format("--encoding=%s", encoding);
    const std::string_view raw[] = {"log", "-1", option, "--format=%B"};
    Process_Result run = git_run(job->repo, Mode::Read, raw, job_mem(job));
    if (run.ok) out.bytes = _message_of(run);
}

void _load_head_message_done(Job* job) {
    App* app = app_ptr;
    Tab* tab = app ? app->tab : nullptr;
    if (!tab || job->generation != tab->generation) return;
    const auto& in = *static_cast<const Head_Message_Job*>(job->payload);
    Changes_View& v = tab->changes;
    // Whatever the user did meanwhile wins over the loaded message.
    if (in.message.empty() || !v.amend || !commit_message_empty(v)) return;
    commit_message_set(v, in.message);
    if (in.bytes != in.message) v.given.bytes = in.bytes;
}

void _prefill_merge_message(Tab& tab, std::pmr::memory_resource* temp) {
    Changes_View& v = tab.changes;
    if (!v.description.root) rope_text_init(v.description, "");
    if (tab.snapshot->repo_state == Repo_State::Clean) {
        // The operation ended (aborted, most often): what it filled in goes
        // with it, field by field; what the user wrote or changed stays.
        _take_back_filled(v, temp);
        v.merge_msg_loaded = false;
        v.merge_msg_step = 0;
        return;
    }
    const u64 step = _step_key(*tab.snapshot);
    if (v.merge_msg_loaded && v.merge_msg_step == step) return;
    // The box still holds what it was filled with, and nothing else.
    const bool as_filled = v.filled && _summary_fp(v) == v.filled_summary_fp &&
                           _description_fp(v, temp) == v.filled_description_fp;
    if (!commit_message_empty(v) && !as_filled) {
        // The user's words stay, and no other step's message is mixed in
        // with them; a field of the step before that they left goes.
        _take_back_filled(v, temp);
        return;
    }
    // A new step's own message replaces the one filled for the step before.
    v.merge_msg_loaded = true;
    v.merge_msg_step = step;
    // The message came with the snapshot, read by its worker: no file of the
    // repository is opened here.
    const Step_Progress& progress = tab.snapshot->progress;
    if (progress.message_ok) {
        commit_message_set(v, progress.message);
        std::string_view bytes = progress.message_bytes;
        while (bytes.ends_with('\n')) bytes.remove_suffix(1);
        v.given.bytes = bytes;
    } else if (as_filled) {
        _message_clear(v);
    }
    _mark_filled(v, temp);
}

// ---- the operation banner --------------------------------------------------------------

std::string op_step_text(const Status_Snapshot& s, bool short_form) {
    const Step_Progress& p = s.progress;
    bool rebase = s.repo_state == Repo_State::Rebasing || s.repo_state == Repo_State::Rebasing_Interactive;
    bool am = s.repo_state == Repo_State::Applying;
    if ((!rebase && !am) || p.step <= 0 || p.total <= 0) return {};
    if (am) return format(short_form ? "Patch %d/%d" : "patch %d of %d", p.step, p.total);
    // Other commands (exec, break, label, merge) are steps, not commits.
    if (p.other_steps) return format(short_form ? "Step %d/%d" : "step %d of %d", p.step, p.total);
    return format(short_form ? "Commit %d/%d" : "commit %d of %d", p.step, p.total);
}

std::string op_in_progress_text(const Status_Snapshot& s) {
    switch (s.repo_state) {
        case Repo_State::Merging: return std::string(s.progress.subject);
        case Repo_State::Rebasing:
        case Repo_State::Rebasing_Interactive:
        case Repo_State::Cherry_Picking:
        case Repo_State::Reverting: {
            if (!s.progress.head_ok) return {};
            std::string_view verb = s.repo_state == Repo_State::Reverting ? "Reverting" : "Applying";
            return format("%s %s  %s", verb, oid_hex(s.progress.head_id).text().substr(0, 7), s.progress.subject);
        }
        // A patch has no commit of its own; git itself says "Applying:".
        case Repo_State::Applying:
            return s.progress.subject.empty() ? std::string() : format("Applying: %s", s.progress.subject);
        case Repo_State::Clean:
        case Repo_State::Bisecting: break;
    }
    return {};
}

std::string op_banner_title(const Status_Snapshot& s) {
    std::string_view word = _operation_word(s.repo_state);
    std::string step = op_step_text(s, false);
    if (!step.empty()) return format("%s · %s", word, step);
    std::string in_progress = format("%s in progress", word);
    if (s.progress.steps_left > 1) return format("%s · %d more", in_progress, s.progress.steps_left - 1);
    return in_progress;
}

bool am_patch_unapplied(const Status_Snapshot& s, i64 conflicts) {
    return s.repo_state == Repo_State::Applying && conflicts == 0 && !_something_staged(&s);
}

std::string op_progress_text(i64 unresolved, i64 total) {
    if (unresolved > 0) return format("%d of %d file%s resolved", total - unresolved, total, _plural(total));
    if (total > 0) return format("All %d file%s resolved", total, _plural(total));
    return "All conflicts resolved";
}

f32 draw_op_banner(App& app, Tab& tab, Rect pane, i64 conflict_count) {
    const Status_Snapshot* s = tab.snapshot;
    if (!s || !s->ok || s->repo_state == Repo_State::Clean) return 0;
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    std::string detail = op_in_progress_text(*s);
    f32 outer = std::min(pane.h, detail.empty() ? 100.0f : 120.0f);
    Rect b{pane.x + 8, pane.y + 8, std::max(pane.w - 16, 0.0f), std::max(outer - 16, 0.0f)};
    const bool conflicted = conflict_count > 0;
    Color tone = conflicted ? th.warning : th.success;
    if (!rect_empty(b)) {
        f32 radius = std::min(std::min(b.w, b.h) / 2, 8.0f);
        fill_round_rect(ui.list, alpha_times(tone, 0.14f), b, radius);
        stroke_round_rect(ui.list, alpha_times(tone, 0.5f), b, radius, 1);
    }
    draw_icon(ui, Rect{b.x + 8, b.y + 6, 18, 22}, Icon::Merge, tone, 16);
    const f32 text_w = std::max(b.w - 40, 0.0f);
    text_fit(ui, Rect{b.x + 32, b.y + 6, text_w, 20}, op_banner_title(*s), th.text, th.font_ui_semibold, Align::Left);
    f32 line_y = b.y + 25;
    if (!detail.empty()) {
        text_fit(ui, Rect{b.x + 32, line_y, text_w, 16}, utf8_shown_line(detail, app.temp.resource()),
                 th.text_secondary, th.font_small, Align::Left);
        line_y += 20;
    }
    // A bisect stops on no conflicts: it has no progress line and nothing to
    // continue, only its end.
    const bool bisect = s->repo_state == Repo_State::Bisecting;
    const i64 unresolved = bisect ? 0 : _unmerged_count(*s);
    const i64 total = std::max(unresolved, i64(tab.conflicts.seen.size()));
    // A patch git am could not apply stops with no conflict and nothing
    // staged: there is nothing resolved to go on with.
    const bool unapplied = am_patch_unapplied(*s, total);
    if (!bisect) {
        f32 tx = b.x + 32;
        if (total > 0) {
            f32 bar = std::clamp(0.3f * (b.w - 40), 40.0f, 110.0f);
            progress_bar(ui, Rect{tx, line_y + 6, bar, 5}, f32(total - unresolved) / f32(total), tone);
            tx += bar + 8;
        }
        text_fit(ui, Rect{tx, line_y, std::max(b.x + b.w - 8 - tx, 0.0f), 16},
                 unapplied ? std::string(kPatchUnapplied) : op_progress_text(unresolved, total), th.text_secondary,
                 th.font_small, Align::Left);
    }
    f32 by = b.y + b.h - 28, bx = b.x + 8;
    // A merge tool at work on a file of the operation holds it: what the
    // tool saves belongs to this operation, so none of these may end or
    // move it until the tool is closed.
    const std::string held = ext_merge_holds_text(tab);
    const std::string_view held_text = arena_copy(app.temp.resource(), held);
    // Each button keeps its place whatever the state: a click aimed at one
    // as the state changes must not land on another.
    if (std::optional<Op_Kind> kind = op_continue_kind(s->repo_state)) {
        f32 w = ui_text_width(ui, th.font_ui, "Continue") + 26;
        const Rect r{bx, by, w, 24};
        if (button(ui, "Continue", r, unapplied ? Button_Style::Ghost : Button_Style::Primary, Icon::None,
                   !conflicted && !unapplied && held.empty(), "", "", 0))
            changes_continue(app, *kind);
        if (!held.empty()) _why_off(ui, "continue-off", r, held_text);
        else if (conflicted) _why_off(ui, "continue-off", r, kResolveFirst);
        else if (unapplied) _why_off(ui, "continue-off", r, kStageThePatch);
        bx += w + 6;
    }
    // A git am can leave out the patch it stopped on; asked first, since
    // what was resolved of it goes too. The button to press when the patch
    // did not apply.
    if (op_skip_kind(s->repo_state)) {
        f32 w = ui_text_width(ui, th.font_ui, "Skip") + 26;
        const Rect r{bx, by, w, 24};
        if (button(ui, "Skip", r, unapplied ? Button_Style::Primary : Button_Style::Ghost, Icon::None, held.empty(),
                   "", "", 0))
            dialog_open(Dialog_Kind::Abort, "", true, false);
        if (!held.empty()) _why_off(ui, "skip-off", r, held_text);
        bx += w + 6;
    }
    f32 w = ui_text_width(ui, th.font_ui, "Abort") + 26;
    const Rect abort{bx, by, w, 24};
    if (button(ui, "Abort", abort, Button_Style::Ghost, Icon::None, held.empty(), "", "", 0))
        dialog_open(Dialog_Kind::Abort, "", false, false);
    if (!held.empty()) _why_off(ui, "abort-off", abort, held_text);
    return outer;
}

f32 draw_autostash_banner(App& app, Tab& tab, Rect pane) {
    const Status_Snapshot* s = tab.snapshot;
    if (!s || !s->ok || !s->autostash.found || s->autostash.id != tab.autostash_told) return 0;
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const f32 outer = std::min(pane.h, 100.0f);
    Rect b{pane.x + 8, pane.y + 8, std::max(pane.w - 16, 0.0f), std::max(outer - 16, 0.0f)};
    if (!rect_empty(b)) {
        f32 radius = std::min(std::min(b.w, b.h) / 2, 8.0f);
        fill_round_rect(ui.list, alpha_times(th.warning, 0.14f), b, radius);
        stroke_round_rect(ui.list, alpha_times(th.warning, 0.5f), b, radius, 1);
    }
    draw_icon(ui, Rect{b.x + 8, b.y + 6, 18, 22}, Icon::Warning, th.warning, 16);
    const f32 text_w = std::max(b.w - 40, 0.0f);
    text_fit(ui, Rect{b.x + 32, b.y + 6, text_w, 20}, "Local changes set aside", th.text, th.font_ui_semibold,
             Align::Left);
    text_fit(ui, Rect{b.x + 32, b.y + 25, text_w, 16},
             format_pmr(app.temp.resource(), "git keeps them in %s, not put back", s->autostash.where),
             th.text_secondary, th.font_small, Align::Left);
    const f32 w = ui_text_width(ui, th.font_ui, "Apply them") + 26;
    if (button(ui, "Apply them", Rect{b.x + 8, b.y + b.h - 28, w, 24}, Button_Style::Primary, Icon::None,
               pending_writes_of(tab.id) == 0, "autostash-apply", "Put them back in the work tree (kept in the stash list if they conflict)",
               0))
        autostash_apply(s->autostash);
    return outer;
}

// ---- the commit box -----------------------------------------------------------------

void draw_commit_box(App& app, Tab& tab, Rect r) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    Changes_View& v = tab.changes;
    if (!v.description.root) rope_text_init(v.description, "");
    if (r.w > 0 && r.h > 0) fill_rect(ui.list, r.x, r.y, r.w, 1, th.border);
    Rect c{r.x + 10, r.y + 10, std::max(r.w - 20, 0.0f), std::max(r.h - 20, 0.0f)};

    // Header: the title, the generate button and the summary's length.
    const f32 hh = std::min(c.h, 22.0f);
    f32 title_w = c.w;
    if (_ai_available()) {
        f32 bw = std::min(c.w, 26.0f);
        Rect ai{c.x + c.w - bw, c.y, bw, hh};
        title_w = std::max(c.w - bw - std::min(c.w - bw, 6.0f), 0.0f);
        bool busy = tab.ai_busy;
        std::string_view tip =
            arena_copy(app.temp.resource(), format("Generate with %s", ai_provider_title(ai_state().provider)));
        if (icon_button(ui, Icon::Sparkle, ai, tip, busy ? th.accent : Color{}, true, 0))
            _ai_generate_clicked(app, tab);
        if (busy) spinner(ui, ai.x + ai.w / 2, ai.y + ai.h / 2, 10, th.accent);
    }
    Rect title{c.x, c.y, title_w, hh};
    text_fit(ui, title, "COMMIT MESSAGE", th.text_secondary, th.font_caption, Align::Left);
    // A summary longer than its field is counted whole while it goes whole.
    std::string_view counted = text_buffer_string(v.summary);
    if (!v.given.long_summary.empty() && v.given.set && _summary_fp(v) == v.given.summary_fp)
        counted = v.given.long_summary;
    if (i64 n = summary_length(counted); n > 0) {
        std::array<char, 24> digits{};
        text_fit(ui, title, int_text(digits, n),
                 n > kSummarySoftLimit ? legible_on(th.warning, th.sidebar, th.text) : th.text_muted, th.font_small,
                 Align::Right);
    }

    f32 y = c.y + hh, rest = c.h - hh;
    auto take = [&](f32 want) {
        f32 got = std::min(std::max(rest, 0.0f), want);
        y += got;
        rest -= got;
        return got;
    };
    take(8);
    f32 summary_y = y, summary_h = take(32);
    take(6);
    const f32 bottom_h = std::min(std::max(rest, 0.0f), 32.0f);
    Rect summary{c.x, summary_y, c.w, summary_h};
    Rect description{c.x, y, c.w, std::max(rest - bottom_h, 0.0f)};
    Rect bottom{c.x, c.y + c.h - bottom_h, c.w, bottom_h};

    // The commit chord is taken before either field can see it.
    bool chord = false;
    const u64 summary_id = tab_field_id(ui, tab, kSummaryId), description_id = tab_field_id(ui, tab, kDescriptionId);
    if ((ui.focus == summary_id || ui.focus == description_id) && !dialog_is_open() &&
        !menu_is_open(ui) && !keys_recording(app) && action_enabled(app, Action::Commit)) {
        for (const Chord& c2 : app.bindings[usize(Action::Commit)])
            if (!chord) chord = _take_chord(ui, c2);
    }

    push_id(ui, u64(tab.id));
    Text_Input_Result in = text_input(ui, kSummaryId, summary, v.summary, "Summary of the change", false, Icon::None);
    if (in.submitted) {
        Widget_State* st = state(ui, description_id);
        st->caret() = st->anchor() = rope_length(v.description.root);
        claim_focus(ui, description_id);
    }
    editor(ui, kDescriptionId, description, rope_text_source(&v.description), "Optional description");
    pop_id(ui);

    Rect amend{bottom.x, bottom.y, std::min(bottom.w, 120.0f), bottom.h};
    if (checkbox(ui, "Amend", amend, v.amend)) {
        if (tab.ai_busy) ai_cancel(app);
        if (v.amend && commit_message_empty(v) && tab.snapshot && !tab.snapshot->unborn) _load_head_message(app);
    }
    if (v.commit_serial != 0 && op_pending(v.commit_serial)) {
        _draw_committing(app, v, Rect{amend.x + amend.w, bottom.y, std::max(bottom.w - amend.w, 0.0f), bottom.h});
    } else {
        std::string_view label = v.amend ? "Amend commit" : "Commit";
        const f32 commit_w = std::max(130.0f, button_width(ui, "Amend commit", Icon::Check, Button_Style::Primary));
        Rect commit{bottom.x + std::max(bottom.w - commit_w, 0.0f), bottom.y, std::min(bottom.w, commit_w), bottom.h};
        if (button(ui, label, commit, Button_Style::Primary, Icon::Check, commit_ready(app), "commit-button",
                   with_shortcut(app, label, Action::Commit), 0))
            changes_commit(app);
        // Off while a path is unmerged, saying so: git would refuse.
        if (_has_unmerged(tab.snapshot)) _why_off(ui, "commit-off", commit, kResolveFirst);
    }
    if (chord) changes_commit(app);
}

}  // namespace brenvik
