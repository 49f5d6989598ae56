// The history view of the current tab: search band (the search itself
// belongs to the commit search), column header, the virtual commit list read
// from the shown History's pages (only visible rows are touched), keyboard
// stepping, and the commit context menu. Stateless between frames apart from
// the tab's selection fields and the list's scroll offset.
#include "app/views/history_view.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <span>

#include "app/app.h"
#include "app/keys/keymap.h"
#include "app/dialogs/dialog.h"
#include "app/focus/search.h"
#include "app/frame.h"
#include "app/repo/history.h"
#include "app/repo/ops.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "app/toast.h"
#include "core/format.h"
#include "core/utf8.h"
#include "ui/fit.h"
#include "ui/overlay.h"
#include "ui/scroll.h"
#include "ui/widgets.h"

namespace brenvik {
namespace {

constexpr f32 kRow = kHistoryRowHeight;
constexpr f32 kLaneStep = 14;
constexpr f32 kLaneInset = 10;
constexpr i64 kColumnLanes = 24;
constexpr i64 kDrawableLanes = 255;
constexpr usize kMenuRefCopies = 6;
constexpr f32 kDescriptionMin = 240;
constexpr f32 kSubjectRoom = 120;
// More than the widest column shows of a row's text, in the narrowest
// letters: a longer subject or author is drawn from this much and an
// ellipsis (shown_start).
constexpr usize kRowTextShownMax = 4096;

// Column edges of the list, left to right.
struct Columns {
    f32 graph = 0, desc = 0, author = 0, date = 0, commit = 0;  // widths
    f32 x_desc = 0, x_author = 0, x_date = 0, x_commit = 0;     // left edges
};

Columns _columns(f32 x, f32 W, i64 lanes) {
    Columns c;
    W = std::max(W, 0.0f);
    c.graph = std::min(W, std::max(64.0f, kLaneStep * f32(std::min(lanes, kColumnLanes)) + 14));
    c.commit = std::min(W - c.graph, 80.0f);
    c.date = std::min(W - c.graph - c.commit, 120.0f);
    c.author = std::min(W - c.graph - c.commit - c.date, 170.0f);
    // In a narrow list the subject keeps room to be read: the author column
    // gives way first (down to 90), then the date (down to 80).
    f32 short_by = std::max(kDescriptionMin - (W - c.graph - c.commit - c.date - c.author), 0.0f);
    const f32 from_author = std::min(short_by, std::max(c.author - 90, 0.0f));
    c.author -= from_author;
    c.date -= std::min(short_by - from_author, std::max(c.date - 80, 0.0f));
    c.desc = W - c.graph - c.commit - c.date - c.author;
    c.x_desc = x + c.graph;
    c.x_author = c.x_desc + c.desc;
    c.x_date = c.x_author + c.author;
    c.x_commit = c.x_date + c.date;
    return c;
}

f32 _lane_x(f32 list_x, i64 lane) { return list_x + kLaneInset + kLaneStep * f32(lane) + 7; }

void _circle(Paint_List* list, f32 cx, f32 cy, f32 r, Color c) { fill_ellipse(list, Rect{cx - r, cy - r, 2 * r, 2 * r}, c); }
void _ring(Paint_List* list, f32 cx, f32 cy, f32 r, Color c, f32 stroke) {
    stroke_ellipse(list, Rect{cx - r, cy - r, 2 * r, 2 * r}, c, stroke);
}

// Calls `each` with the refs commit_refs gives for `id`, in its order, until
// `each` returns false. Nothing is gathered: a commit may carry tens of
// thousands of refs (a mirror's, a team's release tags) and a row shows a
// few, so what a row costs stays with what it draws.
template <class Each>
void _each_commit_ref(const App& app, const Object_Id& id, Each each) {
    const Status_Snapshot* snap = app.tab ? app.tab->snapshot : nullptr;
    if (!snap) return;
    // An indexed snapshot's refs are sorted by kind, stashes and other refs
    // last: at the first of those, none that shows is left.
    const bool sorted = snap->by_target.size() == snap->refs.size();
    snapshot_refs_at(*snap, id, [&](const Ref_Entry& r) {
        if (r.kind == Ref_Kind::Stash || r.kind == Ref_Kind::Other) return !sorted;
        if (r.kind == Ref_Kind::Remote && r.name.ends_with("/HEAD")) return true;
        return each(r);
    });
}

// What the graph cell of one row needs besides the row itself.
struct Graph_Cell {
    Rect row;
    f32 graph_width = 0;
    bool head = false;
    bool merge = false;
    bool selected = false;
    bool focused = false;
};

void _draw_graph(Ui_Context& ui, const Theme& th, const Graph_Row& g, const Graph_Cell& cell) {
    // The last lane whose whole slot lies inside the column. What lies past
    // it folds onto it: a commit there is drawn on it with a mark saying that
    // lanes are hidden, and an edge into a hidden lane ends on it.
    const i64 last = std::clamp(i64(std::trunc((cell.graph_width - kLaneInset - kLaneStep) / kLaneStep)), i64(0),
                                kDrawableLanes);
    const f32 top = cell.row.y, mid = top + kRow / 2, bottom = top + kRow;
    // A lane that passes straight through the row in one colour, with no
    // bend starting, ending or crossing at it, is one line from top to
    // bottom: the same pixels as its two halves, at half the strokes (a
    // wide graph has hundreds a screen).
    constexpr u32 kOwnLower = 1u << 31, kMerged = 1u << 30;
    u32 lanes[kDrawableLanes + 1] = {};  // by lane: colour + 1 of its straight lower half, and flags
    bool bent[kDrawableLanes + 1] = {};
    for (const Graph_Edge& e : g.edges) {
        if (i64(e.from) > last || i64(e.to) > last) continue;
        if (e.from != e.to) {
            for (u16 l = std::min(e.from, e.to); l <= std::max(e.from, e.to); ++l) bent[l] = true;
        } else if (e.kind == kEdgeLower) {
            lanes[e.from] = kOwnLower | (u32(e.colour) + 1);
        }
    }
    for (const Graph_Edge& e : g.edges) {
        if (i64(e.from) > last && i64(e.to) > last) continue;
        Color c = th.lanes[e.colour % 10];
        f32 xa = _lane_x(cell.row.x, std::min(i64(e.from), last)), xb = _lane_x(cell.row.x, std::min(i64(e.to), last));
        f32 ya = e.kind == kEdgeUpper ? top : mid, yb = e.kind == kEdgeUpper ? mid : bottom;
        if (xa == xb && !bent[e.from]) {
            u32& lane = lanes[e.from];
            if (e.kind == kEdgeUpper && lane == (kOwnLower | (u32(e.colour) + 1))) {
                lane |= kMerged;
                yb = bottom;
            } else if (e.kind == kEdgeLower && (lane & kMerged)) {
                continue;
            }
        }
        if (xa == xb) {
            // The same pixels as a two-pixel stroke with square ends, at a
            // fraction of its cost: a box on device pixels is filled in place.
            fill_rect_r(ui.list, Rect{xa - 1, ya, 2, yb - ya}, c);
        } else {
            begin_shape(ui.list);
            move_to(ui.list, xa, ya);
            cubic_to(ui.list, xa, ya + 0.75f * (yb - ya), xb, yb - 0.75f * (yb - ya), xb, yb);
            _end_shape(ui.list, Command_Kind::Stroke_Path, c, 2);
        }
    }
    const bool hidden = i64(g.lane) > last;
    const f32 cx = _lane_x(cell.row.x, std::min(i64(g.lane), last));
    const Color node = th.lanes[g.colour % 10];
    f32 r = 4.2f;
    if (cell.head) {
        _circle(ui.list, cx, mid, 8, alpha_times(node, 0.25f));
        r = 5;
    }
    Color behind = cell.selected ? (cell.focused ? th.selection_focused : th.selection) : th.background;
    _circle(ui.list, cx, mid, r + 1.6f, behind);
    if (cell.selected) _ring(ui.list, cx, mid, r + 1.4f, Color{1, 1, 1, 0.9f}, 1.4f);
    if (cell.merge)
        _ring(ui.list, cx, mid, r - 0.5f, node, 2.2f);
    else
        _circle(ui.list, cx, mid, r, node);
    if (hidden) {
        const Point chevron[] = {{cx + r + 1.5f, mid - 3}, {cx + r + 4.5f, mid}, {cx + r + 1.5f, mid + 3}};
        polyline(ui.list, th.text_secondary, 1.4f, false, chevron);
    }
}

// A row's text as drawn: at most kRowTextShownMax bytes of it, then "…".
std::string_view _row_text(std::string_view text, std::pmr::memory_resource* temp) {
    return shown_start(text, kRowTextShownMax, temp);
}

// The texts of one row: pills, subject, author, date, short id. `ground` is
// the row's background as seen (selection, hover or the list's own); every
// text is held to a readable contrast on what it is drawn on.
void _draw_row_texts(App& app, const Commit& c, Rect rr, const Columns& col, bool head, bool dimmed,
                     bool selected_focused, i64 now, Color ground) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    // Moved toward the theme's text or background colour, whichever stands
    // further from what it is drawn on (a filled pill can be lighter than
    // the text colour).
    auto legible = [&](Color colour, Color on) { return legible_on_fill(colour, on, th.text, th.background); };
    std::pmr::memory_resource* temp = app.temp.resource();

    f32 px = col.x_desc + 6;
    const f32 stop = col.x_desc + col.desc - 80;
    // The subject keeps room behind the pills: a further pill is drawn only
    // when it fits before that room, and the first one's name is cut to fit
    // (never below 40 pixels).
    const f32 subject_room = col.x_desc + col.desc - kSubjectRoom;
    bool first = true;
    // The refs are visited as the pills are placed, and no further than the
    // last that fits.
    _each_commit_ref(app, c.id, [&](const Ref_Entry& r) {
        const Ref_Entry* ref = &r;
        if (px > stop) return false;
        Ref_Pill_Style s = ref_pill_style(th, *ref, dimmed);
        const std::string_view name = utf8_shown_line(ref->short_name, temp);
        const f32 frame = pill_width(ui, "", th.font_caption, s.icon, 0);
        f32 limit = std::min(160.0f, subject_room - px - frame);
        if (first) limit = std::max(limit, 40.0f);
        else if (pill_width(ui, name, th.font_caption, s.icon, 160) > subject_room - px) return false;
        first = false;
        // The checked-out branch's pill is filled: its fill darkens, toward
        // the list's background, until its text reads on it.
        if (ref->is_head && ref->kind == Ref_Kind::Branch)
            for (int step = 0; step < 10 && contrast_ratio(s.text, color_over(s.fill, ground)) < kLegibleContrast;
                 ++step)
                s.fill = color_mix(s.fill, th.background, 0.1f);
        const Color text = legible(s.text, color_over(s.fill, ground));
        px += pill(ui, px, rr.y + 5, kRow - 10, name, s.fill, text, th.font_caption, s.icon, limit) + 5;
        return true;
    });
    const f32 sx = px + 2;
    Color subject = legible(dimmed && !selected_focused ? th.text_muted : th.text, ground);
    text_fit(ui, Rect{sx, rr.y, std::max(col.x_desc + col.desc - 6 - sx, 0.0f), kRow}, _row_text(c.subject, temp),
             subject,
             head ? th.font_ui_semibold : th.font_ui, Align::Left);

    const Color dim = legible(dimmed ? th.text_muted : th.text_secondary, ground);
    if (col.author > 0) {
        avatar(ui, col.x_author + 16, rr.y + kRow / 2, kHistoryAvatarRadius, c.author);
        text_fit(ui, Rect{col.x_author + 32, rr.y, std::max(col.author - 38, 0.0f), kRow},
                 _row_text(c.author, temp), dim, th.font_ui, Align::Left);
    }
    if (c.author_time != kTimeUnread)
        text_fit(ui, Rect{col.x_date + 8, rr.y, std::max(col.date - 12, 0.0f), kRow},
                 relative_date(now - c.author_time, temp), dim, th.font_small, Align::Left);
    text_fit(ui, Rect{col.x_commit + 8, rr.y, std::max(col.commit - 12, 0.0f), kRow}, oid_hex(c.id).text().substr(0, 7),
             legible(th.text_muted, ground), th.font_mono, Align::Left);
}

// Takes what the menu names and acts on from the commit of the row now.
void _open_commit_menu(App& app, Tab& tab, i64 row, const Commit& c) {
    Commit_Menu& m = tab.commit_menu;
    m.id = c.id;
    m.subject.assign(c.subject);
    m.seen = Seen{};
    if (tab.snapshot && tab.snapshot->ok) seen_head(m.seen, *tab.snapshot);
    m.refs.clear();
    for (const Ref_Entry* ref : commit_refs_first(app, c.id, kMenuRefCopies, app.temp.resource())) {
        m.refs.push_back(
            Commit_Menu_Ref{std::string(ref->name), std::string(ref->short_name), ref->kind == Ref_Kind::Tag});
    }
    tab.commit_menu_row = row;
    open_menu(app.ui, "commit-menu", app.ui.mouse.x, app.ui.mouse.y, 180);
}

bool _history_holds(const History* h, const Object_Id& id) {
    for (i64 i = 0; h && i < h->count; ++i)
        if (history_entry(*h, i).commit.id == id) return true;
    return false;
}

// The entries name the commit, branch and refs taken when the menu opened.
// One that would act on the repository refuses, with a toast, when that
// commit has left the history; a reset or rebase of the branch its label
// names carries that branch and the commit HEAD was at, and refuses when
// HEAD is elsewhere now (early here when the snapshot shows it, else in the
// operation); a ref's name is copied only while the ref still points at the
// commit: never another commit, branch or ref than the label said.
void _commit_menu(App& app, Tab& tab) {
    Ui_Context& ui = app.ui;
    if (!tab.history || tab.commit_menu_row < 0) return;
    if (!begin_menu(ui, "commit-menu")) return;
    std::pmr::memory_resource* temp = app.temp.resource();
    const Commit_Menu& m = tab.commit_menu;
    // Ids handed to git keep all their digits: 64 for a SHA-256 id.
    const Oid_Hex hex = oid_hex(m.id);
    const std::string_view full = hex.text(), short_id = full.substr(0, 7);
    const Status_Snapshot* snap = tab.snapshot;
    const std::string_view branch = m.seen.branch;
    const std::string_view branch_shown = utf8_shown_line(branch, temp);

    // A history still loading may publish the commit yet; its id is the
    // one the user saw either way.
    auto still_there = [&] {
        if (!tab.history->done || _history_holds(tab.history, m.id)) return true;
        toast_error(format("Commit %s is no longer in the history: nothing was done", short_id));
        return false;
    };
    auto still_on_branch = [&] {
        if (!still_there()) return false;
        std::string moved = snap && snap->ok ? seen_moved(m.seen, *snap) : std::string();
        if (moved.empty()) return true;
        toast_error(moved);
        return false;
    };
    auto op_on_commit = [&](Op_Kind kind, std::string_view success) {
        if (!still_there()) return;
        // A full id names one commit for good; a pick or revert lands on the
        // branch the menu showed checked out.
        const bool onto_head = kind != Op_Kind::Switch_Detach;
        Op_Expect expect = seen_expect(m.seen, onto_head, temp);
        if (onto_head) {
            // git picks one commit in the middle of a sequence of its own
            // as if none were going on: it runs only with none in progress
            // (a bisect aside), as the menu showed.
            expect.op = true;
            expect.op_state = snap ? snap->repo_state : Repo_State::Clean;
        }
        run_op(Op{.expect = expect, .kind = kind, .target = full, .success = success});
    };
    if (menu_item(ui, format_pmr(temp, "New branch at %s…", short_id), true, false, "") && still_there())
        dialog_open(Dialog_Kind::New_Branch, full, false, false);
    if (menu_item(ui, format_pmr(temp, "New tag at %s…", short_id), true, false, "") && still_there())
        dialog_open(Dialog_Kind::New_Tag, full, false, false);
    if (menu_item(ui, "Checkout (detached)", true, false, "")) op_on_commit(Op_Kind::Switch_Detach, "HEAD detached");
    menu_separator(ui);
    const bool clean = snap && snap->repo_state == Repo_State::Clean;
    const bool picks = clean || (snap && snap->repo_state == Repo_State::Bisecting);
    if (menu_item(ui, "Cherry-pick", picks, false, "")) op_on_commit(Op_Kind::Cherry_Pick, "Cherry-picked");
    if (menu_item(ui, "Revert", picks, false, "")) op_on_commit(Op_Kind::Revert, "Reverted");
    if (!branch.empty()) {
        // The rebase names its branch; the resets move whatever is checked out.
        if (menu_item(ui, menu_label(ui, temp, "Rebase %s onto %s…", {branch_shown, short_id}), clean, false, "") &&
            still_there()) {
            rebase_dialog_open(branch, full);
            dialog_take_seen(m.seen);
        }
        if (menu_item(ui, menu_label(ui, temp, "Reset %s here (mixed)", {branch_shown}), true, false, "") &&
            still_on_branch())
            reset_to(full, "--mixed", seen_expect(m.seen, true, temp));
        if (menu_item(ui, menu_label(ui, temp, "Reset %s here (hard)…", {branch_shown}), true, true, "") &&
            still_on_branch()) {
            dialog_open(Dialog_Kind::Hard_Reset, full, false, false);
            dialog_take_seen(m.seen);
        }
    }
    menu_separator(ui);
    // The commit's own texts are copied as shown, whatever became of it
    // since (its hash is what finds it again); a ref's name only while the
    // ref still points at it, as its entry says.
    if (menu_item(ui, "Copy commit hash", true, false, action_chord_text(app, Action::Copy_Sha)))
        ui_clipboard_set(ui, full);
    if (menu_item(ui, "Copy subject", true, false, "")) ui_clipboard_set(ui, m.subject);
    for (const Commit_Menu_Ref& ref : m.refs) {
        std::string_view what = ref.tag ? "tag" : "branch";
        const std::string_view name = utf8_shown_line(ref.short_name, temp);
        const std::pmr::string label = format_pmr(temp, "Copy %s name “%%s”", what);
        if (!menu_item(ui, menu_label(ui, temp, label, {name}), true, false, "")) continue;
        bool still = false;
        for (const Ref_Entry& r : snap ? std::span<const Ref_Entry>(snap->refs) : std::span<const Ref_Entry>())
            if (r.name == ref.name) still = r.target == m.id;
        if (still)
            copy_to_clipboard(app, ref.short_name);
        else
            toast_error(format("%s %s changed since you chose it: not copied", ref.tag ? "Tag" : "Branch", name));
    }
    end_menu(ui);
}

// Down, Up, Page Down, Page Up without modifiers; the later key in that
// order wins when several came in one frame.
void _list_keys(App& app, Tab& tab, f32 list_height) {
    Ui_Context& ui = app.ui;
    if (tab.focus_zone != 1 || dialog_is_open() || ui.focus != 0) return;
    const i64 page = i64(list_height / kRow);
    i64 step = 0;
    if (key_pressed(ui, Key::Down, 0)) step = 1;
    if (key_pressed(ui, Key::Up, 0)) step = -1;
    if (key_pressed(ui, Key::Page_Down, 0)) step = page;
    if (key_pressed(ui, Key::Page_Up, 0)) step = -page;
    const i64 count = tab.history ? tab.history->count : 0;
    if (step == 0 || count == 0) return;
    history_select(app, std::min(std::max(tab.history_row + step, i64(0)), count - 1), true);
}

void _scroll_to_selection(Ui_Context& ui, Tab& tab, f32 list_height) {
    if (!tab.history_scroll_to_selection) return;
    tab.history_scroll_to_selection = false;
    Widget_State* st = state(ui, widget_id(ui, "history"));
    const f32 top = f32(f64(tab.history_row) * kRow);
    if (st->offset() > top)
        st->offset() = st->target() = top;
    else if (top + kRow > st->offset() + list_height)
        st->offset() = st->target() = top + kRow - list_height;
}

i64 _now_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::pmr::vector<const Ref_Entry*> commit_refs(const App& app, const Object_Id& id, std::pmr::memory_resource* mem) {
    return commit_refs_first(app, id, SIZE_MAX, mem);
}

std::pmr::vector<const Ref_Entry*> commit_refs_first(const App& app, const Object_Id& id, usize room,
                                                     std::pmr::memory_resource* mem) {
    std::pmr::vector<const Ref_Entry*> out(mem);
    if (room == 0) return out;
    _each_commit_ref(app, id, [&](const Ref_Entry& r) {
        if (out.empty()) out.reserve(std::min<usize>(room, 4));
        out.push_back(&r);
        return out.size() < room;
    });
    return out;
}

usize commit_refs_count(const App& app, const Object_Id& id) {
    usize n = 0;
    _each_commit_ref(app, id, [&](const Ref_Entry&) { return ++n, true; });
    return n;
}

Ref_Pill_Style ref_pill_style(const Theme& th, const Ref_Entry& ref, bool dimmed) {
    Ref_Pill_Style s;
    switch (ref.kind) {
        case Ref_Kind::Branch:
            s.icon = Icon::Branch;
            s.fill = ref.is_head ? th.accent : alpha_times(th.accent, 0.22f);
            s.text = ref.is_head ? th.on_accent : th.accent_hover;
            break;
        case Ref_Kind::Remote:
            s.icon = Icon::Remote;
            s.fill = alpha_times(th.theirs, 0.2f);
            s.text = th.theirs;
            break;
        default:
            s.icon = Icon::Tag;
            s.fill = alpha_times(th.warning, 0.2f);
            s.text = th.warning;
            break;
    }
    if (dimmed) {
        s.fill.a = 0.45f * s.fill.a * s.fill.a;
        s.text.a *= 0.5f;
    }
    return s;
}

Split_Path split_path(std::string_view path) {
    usize slash = path.rfind('/');
    if (slash == std::string_view::npos) return {std::string_view(), path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string_view relative_date(i64 age, std::pmr::memory_resource* mem) {
    char buf[48];
    usize n = 0;
    if (age < 60)
        return "just now";
    else if (age < 3600)
        n = format_buf(buf, sizeof buf, "%d min ago", age / 60);
    else if (age < 86400)
        n = format_buf(buf, sizeof buf, "%d h ago", age / 3600);
    else if (age < 172800)
        return "yesterday";
    else if (age < 2592000)
        n = format_buf(buf, sizeof buf, "%d days ago", age / 86400);
    else if (age < 31536000)
        n = format_buf(buf, sizeof buf, "%d months ago", age / 2592000);
    else
        n = format_buf(buf, sizeof buf, "%d years ago", age / 31536000);
    return arena_copy(mem, {buf, n});
}

void draw_history(App& app, Rect r) {
    Tab* tab = app.tab;
    if (!tab) return;
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const f32 x = r.x, y = r.y, w = std::max(r.w, 0.0f), h = std::max(r.h, 0.0f);
    History* hist = tab->history;
    const i64 count = hist ? hist->count : 0;

    // Search band: the commit search's field, buttons and match status.
    const f32 band = std::min(h, 38.0f);
    if (w > 0 && band > 0) {
        fill_rect(ui.list, x, y, w, band, th.panel);
        fill_rect(ui.list, x, y + band - 1, w, 1, th.border);
    }
    const bool searching = search_bar(app, Rect{x, y, w, band});

    // Column header.
    const f32 header_y = y + band;
    const f32 header = std::min(h - band, 26.0f);
    if (w > 0 && header > 0) {
        fill_rect(ui.list, x, header_y, w, header, th.panel);
        fill_rect(ui.list, x, header_y + header - 1, w, 1, th.border);
    }
    const Rect lr{x, header_y + header, w, h - band - header};
    const Columns col = _columns(x, w, hist ? hist->width : 0);
    if (count > 0) {
        const std::pair<f32, f32> spans[] = {
            {x, col.graph}, {col.x_desc, col.desc}, {col.x_author, col.author}, {col.x_date, col.date}, {col.x_commit, col.commit}};
        const std::string_view labels[] = {"GRAPH", "DESCRIPTION", "AUTHOR", "DATE", "COMMIT"};
        for (usize i = 0; i < 5; ++i)
            text_fit(ui, Rect{spans[i].first + 8, header_y, std::max(spans[i].second - 16, 0.0f), header}, labels[i],
                     th.text_muted, th.font_caption, Align::Left);
    }

    if (count == 0) {
        if (hist && hist->done && !hist->error.empty())
            text_fit(ui, Rect{x + 20, lr.y + 20, std::max(w - 40, 0.0f), 24}, hist->error, th.danger, th.font_ui,
                     Align::Left);
        else if (hist && hist->done)
            text_fit(ui, Rect{x, lr.y + 40, w, 24}, "No commits yet", th.text_muted, th.font_ui, Align::Center);
        else
            progress_spinner(ui, lr.x + lr.w / 2, lr.y + 60, 10, th.text_muted);
        tab->history_view_rows = i64(lr.h / kRow) + 2;
        return;
    }

    _list_keys(app, *tab, lr.h);
    _scroll_to_selection(ui, *tab, lr.h);

    const i64 now = _now_seconds();
    const Status_Snapshot* snap = tab->snapshot;
    std::pmr::memory_resource* temp = app.temp.resource();
    if ((ui.mouse_pressed[0] || ui.mouse_pressed[1]) && mouse_in(ui, lr)) tab->focus_zone = 1;
    List list = begin_list(ui, "history", lr, count, kRow);
    tab->history_view_rows = list.first + i64(lr.h / kRow) + 2;
    const u64 row_ids = widget_id(ui, "history-row");
    // The visible rows are consecutive: one replay from the checkpoint above
    // the first gives each row's full graph at one row's cost.
    Graph_Replay replay{std::pmr::vector<Replay_Lane>(temp)};
    if (list.first < list.end) history_replay_to(*hist, list.first, replay);
    for (i64 i = list.first; i < list.end; ++i) {
        const History_Entry& e = history_entry(*hist, i);
        const Rect rr = list_row_rect(list, i);
        const u64 id = id_mix(row_ids, u64(i));
        const bool hot = hover(ui, id, rr);
        if (hot && (ui.mouse_pressed[0] || ui.mouse_pressed[1])) {
            history_select(app, i, false);
            if (ui.mouse_pressed[1]) _open_commit_menu(app, *tab, i, e.commit);
        }
        const bool selected = tab->history_has_selection && tab->history_row == i;
        const bool focused = tab->focus_zone == 1 && ui.focus == 0;
        row_background(ui, rr, selected, focused, hot);
        const bool match = searching && search_is_match(*tab, i);
        const bool dimmed = searching && !match;
        if (match) fill_rect(ui.list, rr.x, rr.y + 2, 3, kRow - 4, th.accent);

        Graph_Cell cell;
        cell.row = rr;
        cell.graph_width = col.graph;
        cell.head = snap && e.commit.id == snap->head_id;
        cell.merge = e.commit.parents.size() >= 2;
        cell.selected = selected;
        cell.focused = focused;
        _draw_graph(ui, th, graph_replay_row(replay, e.row, temp), cell);
        const Color ground = selected ? (focused ? th.selection_focused : th.selection)
                                      : hot ? color_over(th.hover_tint, th.background) : th.background;
        _draw_row_texts(app, e.commit, rr, col, cell.head, dimmed, selected && focused, now,
                        color_over(ground, th.background));
    }
    end_list(ui, list);
    if (!hist->done) progress_spinner(ui, lr.x + lr.w - 24, lr.y + lr.h - 20, 6, th.text_muted);
    _commit_menu(app, *tab);
}

}  // namespace brenvik
