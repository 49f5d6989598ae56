// The commit details: the read job that runs git's "show" and "diff-tree"
// for one commit, the install that keeps only the result of the latest
// request, the file selection with its diff request, and the panel below the
// history list (header, message, file list, diff of the selected file).
#include "app/views/commit_details.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <new>

#include "app/app.h"
#include "app/frame.h"
#include "app/repo/jobs.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "app/views/diff_doc.h"
#include "app/views/diff_view.h"
#include "app/views/history_view.h"
#include "core/format.h"
#include "core/utf8.h"
#include "git/cmd.h"
#include "ui/editor_layout.h"
#include "ui/fit.h"
#include "ui/overlay.h"
#include "ui/scroll.h"
#include "ui/widgets.h"

namespace brenvik {
namespace {

constexpr f32 kFileRow = 26;
constexpr f32 kScrollbarWidth = 10;  // the track and the widest thumb
constexpr f32 kBodyWheelRows = 3;
constexpr f32 kBodyMinRows = 3;
// A line of the message (the summary, a line of the body) is laid out from
// this much of it and an ellipsis (shown_start): a hundred rows of the
// column in common letters, more than the panel shows of a summary; laying
// out a line costs about a millisecond a kilobyte, and one of megabytes
// held the window for seconds.
constexpr usize kMessageLineShownMax = 4096;
// Rows a summary always has, however little room there is above the middle.
constexpr usize kSummaryMinRows = 2;

}  // namespace

// The payload: the commit asked for, and the view the work builds in the
// job's arena (its lists use that arena, so the installed view keeps them).
// Until a worker takes the job, the UI thread may change which commit it is
// for (or that it is for none), so moving through the history keeps one
// details job waiting, not one per row passed.
struct Detail_Job {
    std::mutex lock;  // guards `id`, `skip` and `started` until the work starts
    Object_Id id;
    bool skip = false;  // the commit shown already is wanted again: nothing to load
    bool started = false;
    i64 generation = 0;  // the tab's when the job was made
    Commit_View* view = nullptr;
};

namespace {

void _detail_work(Job* job) {
    auto* p = static_cast<Detail_Job*>(job->payload);
    {
        std::lock_guard<std::mutex> hold(p->lock);
        p->started = true;
        if (p->skip) return;
    }
    std::pmr::memory_resource* mem = job_mem(job);
    Commit_Detail_Parse d = load_commit_detail(job->repo, p->id, mem);
    std::string_view error = d.ok ? std::string_view() : d.error;
    Commit_Files_Load f{.files = std::pmr::vector<Commit_File>(mem)};
    if (d.ok) {
        f = load_commit_files(job->repo, p->id, d.detail.parents.empty() ? nullptr : &d.detail.parents[0], mem);
        if (!f.ok) error = f.error;
    }
    p->view = new (mem->allocate(sizeof(Commit_View), alignof(Commit_View))) Commit_View{
        .arena = nullptr,
        .requested_id = p->id,
        .error = error,
        .detail = std::move(d.detail),  // its parents already live in the job's arena
        .files = std::move(f.files),
        .selected_file = -1,
    };
}

void _detail_done(Job* job) {
    App* app = app_ptr;
    Tab* tab = app ? app->tab : nullptr;
    auto* p = static_cast<Detail_Job*>(job->payload);
    if (tab && tab->details_waiting == p) tab->details_waiting = nullptr;
    if (!tab || !p || !p->view) return;
    // A9: the tab opened its repository anew since the job started.
    if (job->generation != tab->generation) return;
    // Only the latest request's result is installed. Checking the request
    // rather than the history selection also lets a stash chosen in the
    // sidebar show while a history row stays selected.
    if (p->id != tab->details_request) return;

    auto view = std::make_unique<Commit_View>(std::move(*p->view));
    view->arena = std::move(job->arena);
    job->keep_arena = true;
    diff_slot_clear(*tab, Diff_Target::Commit);  // the old view's diff goes with it
    tab->commit_view = std::move(view);
    Commit_View& v = *tab->commit_view;
    if (!v.files.empty()) {
        v.selected_file = 0;
        commit_file_diff(*app, v);
    }
}

// "2024-05-01 13:07 UTC" for Unix seconds.
std::string_view _utc_text(i64 t, std::pmr::memory_resource* mem) {
    using namespace std::chrono;
    const sys_seconds at{seconds{t}};
    const sys_days day = floor<days>(at);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> hms{at - day};
    return arena_copy(mem, format_pmr(mem, "%04d-%02d-%02d %02d:%02d UTC", i64(int(ymd.year())),
                                      i64(unsigned(ymd.month())), i64(unsigned(ymd.day())), i64(hms.hours().count()),
                                      i64(hms.minutes().count())));
}

// The labels' column: 60 pixels, or wider when a label needs more, so that
// "Committer" is never cut in a font wider than the one it was sized for.
f32 _label_column(const App& app) {
    f32 widest = 0;
    for (std::string_view label : {"Commit", "Parents", "Committer", "Refs"})
        widest = std::max(widest, ui_text_width(app.ui, app.theme.font_small, label));
    return std::max(60.0f, widest + 8);
}

// One labelled line of the header ("Parents", "Committer").
void _label(App& app, f32 ix, f32 y, std::string_view label) {
    text_fit(app.ui, Rect{ix, y, _label_column(app), 18}, label, app.theme.text_muted, app.theme.font_small,
             Align::Left);
}

// The ref pills of the header, at most kRefRows rows of them so that the
// message and the files stay in view however many refs a commit has; the
// last row then ends in a "+%d more" pill whose menu lists all the rest.
// Returns the y below them.
constexpr int kRefRows = 2;
constexpr std::string_view kRefMoreMenu = "ref-more-menu";

// How many refs point at `id` in the current tab's snapshot, counted once
// for each snapshot and commit: a commit may carry tens of thousands.
usize _refs_count(const App& app, const Object_Id& id) {
    static u64 counted_serial = 0;
    static Object_Id counted_id;
    static usize counted = 0;
    const u64 serial = app.tab && app.tab->snapshot ? app.tab->snapshot->serial : 0;
    if (serial != counted_serial || !(id == counted_id)) {
        counted_serial = serial;
        counted_id = id;
        counted = commit_refs_count(app, id);
    }
    return counted;
}

f32 _refs_row(App& app, const Commit_View& v, f32 ix, f32 iw, f32 ry) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    std::pmr::memory_resource* temp = app.temp.resource();
    const f32 lc = _label_column(app);
    const f32 start = ix + lc, cap = std::max(iw - lc, 0.0f);
    // A pill with its gap is at least 32 wide: no more than these can show,
    // and the others are only counted.
    const usize room = usize(kRefRows) * (usize(std::max(iw, 0.0f) / 32) + 1) + 1;
    std::pmr::vector<const Ref_Entry*> refs = commit_refs_first(app, v.detail.id, room, temp);
    if (refs.empty()) return ry;
    const usize total = refs.size() < room ? refs.size() : _refs_count(app, v.detail.id);
    _label(app, ix, ry, "Refs");

    struct Placed {
        f32 x, y, w;
    };
    std::pmr::vector<Placed> placed(temp);
    placed.reserve(refs.size());
    f32 px = start, py = ry;
    int row = 0;
    for (const Ref_Entry* ref : refs) {
        const f32 width = std::min(ui_text_width(ui, th.font_caption, utf8_shown_line(ref->short_name, temp)), cap) + 27;
        if (px + width > ix + iw && px != start) {
            if (row + 1 == kRefRows) break;
            ++row;
            py += 22;
            px = start;
        }
        placed.push_back(Placed{px, py, width});
        px += width + 5;
    }
    // The "+N more" pill takes the last row's end, in place of as many of
    // that row's pills as it needs.
    std::string_view more;
    Rect more_rect{};
    while (placed.size() < total) {
        more = arena_copy(temp, format("+%d more", i64(total - placed.size())));
        const f32 mw = std::min(ui_text_width(ui, th.font_caption, more), cap) + 14;
        const Placed& last = placed.back();
        const f32 mx = last.y == py ? last.x + last.w + 5 : start;
        if (mx + mw <= ix + iw || mx == start || placed.size() == 1) {
            more_rect = Rect{mx, py, mw, 18};
            break;
        }
        placed.pop_back();
    }

    for (usize i = 0; i < placed.size(); ++i) {
        const Ref_Entry* ref = refs[i];
        const Placed& at = placed[i];
        Ref_Pill_Style s = ref_pill_style(th, *ref, false);
        const Rect rect{at.x, at.y, at.w, 18};
        const std::string_view name = utf8_shown_line(ref->short_name, temp);
        const u64 id = widget_id(ui, format_pmr(temp, "ref-pill:%s", ref->name));
        Press press = press_handling(ui, id, rect);
        if (press.hot) {
            s.fill = color_mix(s.fill, s.text, 0.15f);
            ui.cursor = Cursor_Kind::Hand;
            set_tooltip(ui, id, arena_copy(temp, format_pmr(temp, "Copy “%s”", name)));
        }
        pill(ui, at.x, at.y, 18, name, s.fill, s.text, th.font_caption, s.icon, cap);
        if (press.clicked) copy_to_clipboard(app, ref->short_name);
    }
    // A menu whose pill is gone (another commit, a wider column) closes.
    if (more.empty() && ui.menu.open_id == widget_id(ui, kRefMoreMenu)) close_menu(ui);
    if (!more.empty()) {
        const u64 id = widget_id(ui, "ref-pill-more");
        Press press = press_handling(ui, id, more_rect);
        Color fill = alpha_times(th.text, press.hot ? 0.16f : 0.1f);
        if (press.hot) {
            ui.cursor = Cursor_Kind::Hand;
            set_tooltip(ui, id, "Show the other refs");
        }
        pill(ui, more_rect.x, more_rect.y, 18, more, fill, th.text, th.font_caption, Icon::None, cap);
        if (press.clicked) open_menu(ui, kRefMoreMenu, more_rect.x, more_rect.y + more_rect.h + 2, 240);
        if (begin_menu(ui, kRefMoreMenu)) {
            // Every ref the pills leave out; a menu taller than the window
            // scrolls. Each copies its name, as its pill would.
            refs = commit_refs(app, v.detail.id, temp);
            for (usize i = placed.size(); i < refs.size(); ++i) {
                const Ref_Entry* ref = refs[i];
                // By full name: a branch and a tag may share a short one.
                push_id(ui, widget_id(ui, ref->name));
                if (menu_item(ui, utf8_shown_line(ref->short_name, temp), true, false, ""))
                    copy_to_clipboard(app, ref->short_name);
                pop_id(ui);
            }
            end_menu(ui);
        }
    }
    return py + 22;
}

// A row as drawn: without the blanks it broke after, which may reach past
// the column and would get the row cut with an ellipsis.
std::string_view _row_text(std::string_view row) {
    while (!row.empty() && (row.back() == ' ' || row.back() == '\t')) row.remove_suffix(1);
    return row;
}

// Breaks the body into display rows for `width`, once per width: blank lines
// stay as empty rows, long ones wrap at blanks.
void _body_rows(App& app, Commit_View& v, std::string_view body, f32 width) {
    if (v.body_width == width) return;
    v.body_width = width;
    v.body_rows.clear();
    // Each line as one line of the interface draws it, but for its tabs
    // (prose and code in a body are laid out at tab stops); the rows are
    // views of that, kept with the view.
    v.body_shown.clear();
    for (usize at = 0; at <= body.size();) {
        usize nl = body.find('\n', at);
        if (nl == std::string_view::npos) nl = body.size();
        std::string_view line = body.substr(at, nl - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const bool cut = line.size() > kMessageLineShownMax;
        if (cut) line = utf8_cut(line, kMessageLineShownMax);
        if (at > 0) v.body_shown += '\n';
        for (usize from = 0; from <= line.size();) {
            const usize tab = std::min(line.find('\t', from), line.size());
            if (from > 0) v.body_shown += '\t';
            v.body_shown += utf8_shown_line(line.substr(from, tab - from));
            from = tab + 1;
        }
        if (cut) v.body_shown += kEllipsis;
        at = nl + 1;
    }
    body = v.body_shown;
    std::pmr::vector<i64> starts(app.temp.resource());
    for (usize at = 0; at <= body.size();) {
        usize nl = body.find('\n', at);
        if (nl == std::string_view::npos) nl = body.size();
        std::string_view line = body.substr(at, nl - at);
        wrap_line(app.ui, line, app.theme.font_small, width, starts);
        for (usize k = 0; k < starts.size(); ++k) {
            const usize end = k + 1 < starts.size() ? usize(starts[k + 1]) : line.size();
            v.body_rows.push_back(line.substr(usize(starts[k]), end - usize(starts[k])));
        }
        at = nl + 1;
    }
}

// The body in the room below the summary: whole rows only, scrolled a row at
// a time by the wheel or the scrollbar when it has more rows than fit, so no
// row is ever cut through. Returns the height it took.
f32 _body(App& app, Commit_View& v, std::string_view body, f32 ix, f32 iw, f32 top, f32 room) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const f32 lh = std::max(ui_line_height(ui, th.font_small), 1.0f);
    const i64 fits = std::max(i64(room / lh), i64(1));
    _body_rows(app, v, body, iw);
    if (i64(v.body_rows.size()) > fits) _body_rows(app, v, body, std::max(iw - kScrollbarWidth, 1.0f));
    const i64 rows = i64(v.body_rows.size()), shown = std::min(rows, fits);
    const Rect area{ix, top, iw, f32(shown) * lh};

    if (rows > shown && ui.wheel.dy != 0 && mouse_in(ui, area)) v.body_scroll += kBodyWheelRows * lh * ui.wheel.dy;
    f32 offset = std::clamp(v.body_scroll, 0.0f, f32(rows - shown) * lh);
    const i64 first = std::clamp(i64(std::lround(offset / lh)), i64(0), rows - shown);
    v.body_scroll = f32(first) * lh;
    for (i64 k = 0; k < shown; ++k)
        text_fit(ui, Rect{ix, top + f32(k) * lh, v.body_width, lh}, _row_text(v.body_rows[usize(first + k)]),
                 th.text_secondary, th.font_small, Align::Left);
    offset = v.body_scroll;
    if (scrollbar(ui, widget_id(ui, "commit-body"), area, offset, f32(rows) * lh)) v.body_scroll = offset;
    return area.h;
}

// The body without the blank lines around it: the blanks that indent its
// first line are kept, as they are on every other line.
std::string_view _body_of(std::string_view rest) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!rest.empty() && blank(rest.back())) rest.remove_suffix(1);
    for (usize nl = rest.find('\n'); nl != std::string_view::npos; nl = rest.find('\n')) {
        if (!std::all_of(rest.begin(), rest.begin() + nl, blank)) break;
        rest.remove_prefix(nl + 1);
    }
    return rest;
}

// Summary and body; returns the y below them.
f32 _message(App& app, Commit_View& v, Rect panel, f32 ix, f32 iw, f32 ry) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const std::string_view msg = v.detail.message;
    const usize nl = msg.find('\n');
    const std::string_view summary = shown_start(msg.substr(0, nl), kMessageLineShownMax, app.temp.resource());
    const std::string_view body = nl == std::string_view::npos ? std::string_view() : _body_of(msg.substr(nl + 1));

    // Broken at blanks into rows as the body is, and drawn row by row: its
    // width over the column's would count too few rows whenever words wrap
    // early, and the body would then be drawn over its last row. A summary
    // of more rows than the room above the panel's middle ends in "…" on
    // the last row there: the body and the files below keep their room.
    std::pmr::vector<i64> starts(app.temp.resource());
    wrap_line(ui, summary, th.font_ui_semibold, std::max(iw, 1.0f), starts);
    const f32 slh = std::max(ui_line_height(ui, th.font_ui_semibold), 1.0f);
    const f32 middle = panel.y + 12 + std::max(panel.h - 24, 0.0f) / 2;
    const usize rows = std::min(starts.size(), std::max(kSummaryMinRows, usize(std::max(middle - ry - 6, 0.0f) / slh)));
    for (usize k = 0; k < rows; ++k) {
        const usize end = k + 1 < rows ? usize(starts[k + 1]) : summary.size();
        text_fit(ui, Rect{ix, ry + 6 + f32(k) * slh, iw, slh},
                 _row_text(summary.substr(usize(starts[k]), end - usize(starts[k]))), th.text, th.font_ui_semibold,
                 Align::Left);
    }
    f32 pos = ry + 6 + f32(rows) * slh + 6;
    if (!body.empty()) {
        f32 height = std::min(middle - pos, 120.0f);
        // A long summary can leave the body no room above the middle; it
        // then takes a few rows from the file list, which keeps two of its own.
        const f32 few = kBodyMinRows * ui_line_height(ui, th.font_small);
        if (height < few) height = std::min(few, panel.y + panel.h - pos - 7 - 2 * kFileRow);
        if (height > 20) pos += _body(app, v, body, ix, iw, pos, height) + 6;
    }
    return pos;
}

void _select_file(App& app, Commit_View& v, i64 index) {
    v.selected_file = index;
    commit_file_diff(app, v);
}

// Down and Up without modifiers move the file selection; Up wins.
void _file_keys(App& app, Tab& tab, Commit_View& v, f32 list_height) {
    Ui_Context& ui = app.ui;
    if (tab.focus_zone != 4 || v.files.empty() || ui.focus != 0) return;
    i64 step = 0;
    if (key_pressed(ui, Key::Down, 0)) step = 1;
    if (key_pressed(ui, Key::Up, 0)) step = -1;
    if (step == 0) return;
    const i64 row = std::min(std::max(v.selected_file + step, i64(0)), i64(v.files.size()) - 1);
    Widget_State* st = state(ui, widget_id(ui, "commit-files"));
    const f32 top = f32(row) * kFileRow;
    if (st->offset() > top)
        st->offset() = st->target() = top;
    else if (top + kFileRow > st->offset() + list_height)
        st->offset() = st->target() = top + kFileRow - list_height;
    _select_file(app, v, row);
}

void _file_list(App& app, Tab& tab, Commit_View& v, Rect lr) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    _file_keys(app, tab, v, lr.h);
    List list = begin_list(ui, "commit-files", lr, i64(v.files.size()), kFileRow);
    const u64 row_ids = widget_id(ui, "commit-file");
    const bool focused = tab.focus_zone == 4 && ui.focus == 0;
    for (i64 i = list.first; i < list.end; ++i) {
        const Commit_File& f = v.files[usize(i)];
        const Rect rr = list_row_rect(list, i);
        const u64 id = id_mix(row_ids, u64(i));
        const bool hot = hover(ui, id, rr);
        if (hot && ui.mouse_pressed[0]) {
            tab.focus_zone = 4;
            _select_file(app, v, i);
        }
        row_background(ui, rr, i == v.selected_file, focused, hot);
        draw_status_badge(ui, Rect{rr.x + 10, rr.y + 5, 16, 16}, f.status);
        const Split_Path sp = split_path(utf8_shown_line(f.path, app.temp.resource()));
        text_fit(ui, Rect{rr.x + 34, rr.y, std::max(rr.w - 42, 0.0f), kFileRow}, sp.name, th.text, th.font_ui,
                 Align::Left);
        if (!sp.dir.empty()) {
            const f32 dx = rr.x + 34 + ui_text_width(ui, th.font_ui, sp.name) + 8;
            text_fit(ui, Rect{dx, rr.y, std::max(rr.x + rr.w - 8 - dx, 0.0f), kFileRow}, sp.dir, th.text_muted,
                     th.font_small, Align::Left);
        }
    }
    end_list(ui, list);
}

}  // namespace

void show_commit(App& app, const Object_Id& id) {
    Tab* tab = app.tab;
    if (!tab || !tab->opened) return;
    tab->details_request = id;
    const bool shown = tab->commit_view && tab->commit_view->requested_id == id;
    // A job still waiting in the queue is retargeted: the rows passed on the
    // way here are never loaded, and the queue stays free for refreshes,
    // diffs and searches. Once a worker has it, its result is dropped on
    // arrival unless it is still the one asked for.
    if (Detail_Job* waiting = tab->details_waiting; waiting && waiting->generation == tab->generation) {
        std::lock_guard<std::mutex> hold(waiting->lock);
        if (!waiting->started) {
            waiting->id = id;
            waiting->skip = shown;
            return;
        }
    }
    if (shown) return;
    Job* job = job_new(&tab->repo, tab->generation, _detail_work, _detail_done);
    if (!job) return;
    std::pmr::memory_resource* mem = job_mem(job);
    auto* p = new (mem->allocate(sizeof(Detail_Job), alignof(Detail_Job))) Detail_Job;
    p->id = id;
    p->generation = tab->generation;
    job->payload = p;
    tab->details_waiting = p;
    job_push(Job_Queue_Kind::Read, job);
}

void commit_file_diff(App& app, Commit_View& v) {
    if (v.selected_file < 0 || v.selected_file >= i64(v.files.size())) return;
    const Commit_File& f = v.files[usize(v.selected_file)];
    // With both paths of a rename git pairs them; with the new one alone it
    // shows every line as added.
    diff_request(app, Diff_Request{.source = Diff_Source::Commit,
                                   .commit = v.requested_id,
                                   .path = f.path,
                                   .old_path = f.status == Diff_Status::Renamed ? f.old_path : std::string_view()});
}

f32 _ref_pill(App& app, f32 right, f32 y, std::string_view text) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const f32 width = ui_text_width(ui, th.font_small, text) + 14;
    if (!(width > 0)) return width;
    const Rect r{right - width, y, width, 20};
    fill_round_rect(ui.list, color_mix(th.input_background, th.text, 0.06f), r, std::min(std::min(width, 20.0f) / 2, 5.0f));
    stroke_round_rect(ui.list, th.input_border, r, 5, 1);
    text_fit(ui, r, text, th.text, th.font_small, Align::Center);
    return width;
}

void draw_commit_details(App& app, Rect r) {
    Tab* tab = app.tab;
    if (!tab) return;
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    std::pmr::memory_resource* temp = app.temp.resource();
    const f32 x = r.x, y = r.y, w = std::max(r.w, 0.0f), h = std::max(r.h, 0.0f);
    if (w > 0 && h > 0) fill_rect(ui.list, x, y, w, h, th.panel);

    Commit_View* v = tab->commit_view.get();
    if (!v) {
        text_fit(ui, Rect{x, y, w, h}, "Select a commit", th.text_muted, th.font_ui, Align::Center);
        return;
    }
    if (!v->error.empty()) {
        text_fit(ui, Rect{x + 20, y + 20, std::max(w - 40, 0.0f), std::max(h - 40, 0.0f)}, v->error, th.danger,
                 th.font_ui, Align::Left);
        return;
    }

    f32 L = std::min(w, splitter_size(tab->files_width, w, 220, w - 400));
    splitter(ui, "files-split", Rect{x + L, y, std::min(w - L, 1.0f), h}, true, tab->files_width, x, w, 220,
             w - 400);
    L = std::min(w, splitter_size(tab->files_width, w, 220, w - 400));
    if (w - L > 0 && h > 0) fill_rect(ui.list, x + L, y, std::min(w - L, 1.0f), h, th.border);
    const f32 ix = x + 14, iw = std::max(L - 28, 0.0f);
    const Commit_Detail& d = v->detail;
    const Oid_Hex hex = oid_hex(d.id);

    begin_clip(ui, Rect{x, y, L, h});
    avatar(ui, x + 32, y + 30, kDetailsAvatarRadius, d.author_name);
    text_fit(ui, Rect{ix + 46, y + 12, std::max(iw - 46, 0.0f), 20}, utf8_shown_line(d.author_name, temp), th.text,
             th.font_ui_semibold, Align::Left);
    if (d.has_author_time)
        text_fit(ui, Rect{ix + 46, y + 31, std::max(iw - 46, 0.0f), 18}, _utc_text(d.author_time, temp),
                 th.text_secondary, th.font_small, Align::Left);
    _label(app, ix, y + 58, "Commit");
    const f32 lc = _label_column(app);
    text_fit(ui, Rect{ix + lc, y + 58, std::max(iw - lc - 24, 0.0f), 18}, hex.text(), th.text_secondary, th.font_mono,
             Align::Left);
    if (icon_button(ui, Icon::Changes, Rect{ix + iw - 20, y + 56, 20, 20}, "Copy hash", Color{}, true, 0)) {
        ui_clipboard_set(ui, hex.text());
        push_toast(ui, Toast_Kind::Info, "Commit hash copied", 4);
    }

    f32 ry = y + 78;
    if (!d.parents.empty()) {
        std::pmr::string parents(temp);
        for (const Object_Id& p : d.parents) {
            if (!parents.empty()) parents += ", ";
            parents += oid_hex(p).text().substr(0, 7);
        }
        _label(app, ix, ry, "Parents");
        text_fit(ui, Rect{ix + lc, ry, std::max(iw - lc, 0.0f), 18}, parents, th.text_secondary, th.font_mono,
                 Align::Left);
        ry += 20;
    }
    if (d.committer_name != d.author_name) {
        _label(app, ix, ry, "Committer");
        text_fit(ui, Rect{ix + lc, ry, std::max(iw - lc, 0.0f), 18}, utf8_shown_line(d.committer_name, temp),
                 th.text_secondary, th.font_small, Align::Left);
        ry += 20;
    }
    ry = _refs_row(app, *v, ix, iw, ry);
    const f32 pos = _message(app, *v, Rect{x, y, w, h}, ix, iw, ry);
    if (L > 0) fill_rect(ui.list, x, pos, L, 1, th.border);
    end_clip(ui);
    _file_list(app, *tab, *v, Rect{x, pos + 1, L, std::max(y + h - pos - 1, 0.0f)});

    const Diff_Doc* doc = diff_slot(*tab, Diff_Target::Commit).doc.get();
    // While the file list has the keyboard, the keys it leaves scroll the
    // diff of its file sideways.
    const bool list_keys = tab->focus_zone == 4 && ui.focus == 0;
    Diff_Action action = draw_diff(app, Rect{x + L + 1, y, std::max(w - L - 1, 0.0f), h}, doc, Diff_Mode::Read_Only,
                                   nullptr, nullptr, 0, list_keys);
    if (action.kind == Diff_Action_Kind::Show_Whole && doc) {
        Diff_Request whole = doc->request;
        whole.whole = true;
        // Copies: the request replaces the document its texts live in.
        std::string path(whole.path), old_path(whole.old_path);
        whole.path = path;
        whole.old_path = old_path;
        diff_request(app, whole);
    }
}

}  // namespace brenvik
