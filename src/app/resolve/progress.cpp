// Conflict progress across the files of one operation, and the move to the
// next conflicted file after one was resolved, in the built-in resolver or
// the external merge tool.
#include "app/resolve/progress.h"

#include <algorithm>

#include "app/app.h"
#include "app/resolve/merge_view.h"
#include "app/workspace.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "core/fnv.h"
#include "core/format.h"
#include "core/utf8.h"

namespace brenvik {

u64 conflict_operation_key(const Status_Snapshot& s) {
    u8 state = static_cast<u8>(s.repo_state);
    u64 h = fnv1a64_bytes(&state, 1);
    u8 step[8];
    for (int i = 0; i < 8; ++i) step[i] = static_cast<u8>(static_cast<u64>(s.progress.step) >> (8 * i));
    h = fnv1a64_bytes(step, sizeof step, h);
    if (s.progress.head_ok) h = fnv1a64_bytes(s.progress.head_id.bytes, sizeof s.progress.head_id.bytes, h);
    return h;
}

void conflict_progress_update(App& app) {
    Tab* tab = app.tab;
    if (!tab || !tab->snapshot || !tab->snapshot->ok) return;
    const Status_Snapshot& s = *tab->snapshot;
    Conflict_Progress& p = tab->conflicts;
    if (s.repo_state == Repo_State::Clean) {
        _seen_clear(p);
        p.key = 0;
        return;
    }
    u64 key = conflict_operation_key(s);
    if (key != p.key) {
        _seen_clear(p);
        p.key = key;
    }
    // The files in conflict are the index's unmerged entries, never names
    // read from a message text: a file name may hold a line break, and such
    // a text cannot tell where a name ends.
    for (const Unmerged_Entry& u : s.unmerged) _seen_add(p, u.path);
    // Files resolved before this program saw them (it was not running, or
    // they were resolved outside it) count as the operation's too: git
    // keeps their stages from the operation's start.
    for (const Unmerged_Entry& u : s.resolved) _seen_add(p, u.path);
    for (const Status_Entry& e : s.entries)
        if (e.kind == Status_Kind::Unmerged) _seen_add(p, e.path);
}

void merge_advance(App& app) {
    Tab* tab = app.tab;
    if (!tab || !tab->snapshot || !tab->snapshot->ok) return;
    Conflict_Progress& p = tab->conflicts;
    if (p.after.empty()) return;
    if (tab->view == View_Mode::Local_Changes && !tab->merge) {
        std::string_view after = p.after;
        std::string_view next, first;
        bool has_next = false, has_first = false;
        for (const Status_Entry& e : tab->snapshot->entries) {
            if (e.kind != Status_Kind::Unmerged || e.path == after) continue;
            if (!has_first || e.path < first) first = e.path, has_first = true;
            if (e.path > after && (!has_next || e.path < next)) next = e.path, has_next = true;
        }
        std::string target(has_next ? next : first);
        if (has_next || has_first) {
            if (app.ws.data.merge_tool_on_resolve && !merge_tool_label(app).empty() &&
                merge_tool_can_resolve(app, target))
                merge_tool_open(app, target);
            else
                merge_open(app, target);
        }
    }
    p.after.clear();
    p.after.shrink_to_fit();
}

void merge_advance_after(Conflict_Progress& progress, std::string_view path) { progress.after.assign(path); }

void _seen_add(Conflict_Progress& progress, std::string_view path) {
    if (progress.seen.empty()) progress.seen.reserve(8);
    progress.seen.emplace(path);
}

void _seen_clear(Conflict_Progress& progress) { progress.seen.clear(); }

void conflict_progress_destroy(Conflict_Progress& progress) { progress = Conflict_Progress{}; }

File_Position conflict_file_position(const App& app) {
    const Tab* tab = app.tab;
    if (!tab || !tab->snapshot || !tab->snapshot->ok || tab->snapshot->repo_state == Repo_State::Clean) return {};
    i64 remaining = 0;
    for (const Status_Entry& e : tab->snapshot->entries) remaining += e.kind == Status_Kind::Unmerged;
    i64 total = std::max(remaining, i64(tab->conflicts.seen.size()));
    if (total < 2) return {};
    return File_Position{.index = std::min(total - remaining + 1, total), .total = total};
}

std::string conflict_position_text(const App& app) {
    File_Position p = conflict_file_position(app);
    return p.total ? format("File %d of %d", p.index, p.total) : std::string();
}

}  // namespace brenvik
