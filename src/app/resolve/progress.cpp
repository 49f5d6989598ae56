// Conflict progress across the files of one operation, and the move to the
// next conflicted file after one was resolved. Opening a file is the minimal
// version until the resolver and the merge-tool session exist: the request
// is recorded in the tab (and the built-in resolver's view mode is shown).
#include "app/resolve/progress.h"

#include "app/app.h"
#include "app/workspace.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "core/fnv.h"
#include "core/utf8.h"

namespace brenvik {

namespace {

void _note_open(Tab& tab, std::string_view path, bool external) {
    Conflict_Progress& p = tab.conflicts;
    p.opened_path.assign(path);
    p.opened_external = external;
    ++p.open_requests;
}

}  // namespace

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
    for (std::string_view path : s.progress.conflicts) _seen_add(p, path);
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

std::string merge_tool_label(const App& app) {
    const Workspace_Data& d = app.ws.data;
    if (d.merge_tool.empty()) return {};
    if (d.merge_tool == "git") return "merge tool";
    if (d.merge_tool != "custom") return std::string(d.merge_tool_title.empty() ? d.merge_tool : d.merge_tool_title);
    std::string_view command = trim(d.merge_tool_cmd);
    if (command.empty()) return {};
    if (!d.merge_tool_title.empty()) return std::string(d.merge_tool_title);
    // The program's file name, from the command's first word.
    std::string_view name = command.substr(0, command.find_first_of(" \t"));
    usize slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name.ends_with(".exe")) name.remove_suffix(4);
    if (name.empty() || name.find_first_of("\"'`$=;&|<>()") != std::string_view::npos) return "custom tool";
    return std::string(name);
}

bool merge_tool_can_resolve(App& app, std::string_view path) {
    Tab* tab = app.tab;
    if (!tab || !tab->snapshot || !tab->snapshot->ok) return true;
    bool any = false, ours = false, theirs = false;
    for (const Unmerged_Entry& u : tab->snapshot->unmerged) {
        if (u.path != path) continue;
        if (u.mode == "120000" || u.mode == "160000") return false;
        any = true;
        ours |= u.stage == 2;
        theirs |= u.stage == 3;
    }
    return !any || (ours && theirs);
}

void merge_tool_open(App& app, std::string_view path) {
    if (Tab* tab = app.tab) _note_open(*tab, path, true);
}

void merge_open(App& app, std::string_view path) {
    Tab* tab = app.tab;
    if (!tab) return;
    _note_open(*tab, path, false);
    tab->view = View_Mode::Merge_Resolver;
}

}  // namespace brenvik
