// What a new status snapshot changes in the local-changes state (picks, the
// MERGE_MSG offer, the selected file), the three lists of a snapshot, and
// the commit box's message procedures. Diff and commit-detail requests are
// the minimal version until those views exist: recorded in the tab.
#include "app/views/changes.h"

#include <unordered_set>

#include "app/app.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "core/utf8.h"
#include "git/cmd.h"

namespace brenvik {
namespace {

bool _on_staged_side(const Status_Entry& e) {
    return (e.kind == Status_Kind::Ordinary || e.kind == Status_Kind::Renamed) && e.x != '.';
}

bool _on_unstaged_side(const Status_Entry& e) {
    if (e.kind == Status_Kind::Unmerged || e.kind == Status_Kind::Untracked) return true;
    return (e.kind == Status_Kind::Ordinary || e.kind == Status_Kind::Renamed) && e.y != '.';
}

Diff_Source _source_for(bool staged, Status_Kind kind) {
    if (staged) return Diff_Source::Staged;
    return kind == Status_Kind::Untracked ? Diff_Source::Untracked : Diff_Source::Unstaged;
}

void _prune_picks(Changes_View& v, const Status_Snapshot& s, std::pmr::memory_resource* temp) {
    if (v.picks.empty()) return;
    Changes_Lists lists = changes_lists(&s, temp);
    const std::pmr::vector<Status_Entry>& side = v.selected_staged ? lists.staged : lists.unstaged;
    std::unordered_set<std::string_view> present;
    present.reserve(side.size());
    for (const Status_Entry& e : side) present.insert(e.path);
    std::vector<std::string> gone;
    for (const std::string& p : v.picks)
        if (!present.contains(p)) gone.push_back(p);
    for (const std::string& p : gone) _pick_remove(v, p);
    if (v.picks.size() <= 1) v.picks.clear();
}

// The lines of MERGE_MSG that are not comments, each ending in one line feed.
std::string _merge_message(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        usize nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with('#')) continue;
        out += line;
        out += '\n';
    }
    return out;
}

void _offer_merge_message(Tab& tab, std::pmr::memory_resource* temp) {
    Changes_View& v = tab.changes;
    if (tab.snapshot->repo_state == Repo_State::Clean) {
        v.merge_msg_loaded = false;
        return;
    }
    if (v.merge_msg_loaded || !commit_message_empty(v)) return;
    v.merge_msg_loaded = true;
    Read_Result msg = _read_in(tab.repo.git_dir, "MERGE_MSG", temp);
    if (msg.ok) commit_message_set(v, _merge_message(msg.text));
}

void _keep_selection(App& app, Tab& tab) {
    Changes_View& v = tab.changes;
    if (v.selected_path.empty()) return;
    for (const Status_Entry& e : tab.snapshot->entries) {
        if (e.path != v.selected_path) continue;
        if (v.selected_staged ? !_on_staged_side(e) : !_on_unstaged_side(e)) continue;
        v.selected_kind = e.kind;
        // The path is copied first: the request may outlive this snapshot.
        std::string path = v.selected_path;
        diff_request(app, _source_for(v.selected_staged, e.kind), Object_Id{}, path, Diff_Target::Changes);
        return;
    }
}

void _note_request(Diff_Request_Note& note, Diff_Source source, const Object_Id& commit, std::string_view path) {
    note.source = source;
    note.commit = commit;
    note.path.assign(utf8_cut(path, kViewPathMax));
    ++note.generation;
}

}  // namespace

std::string_view to_text(Diff_Source source) {
    switch (source) {
        case Diff_Source::Commit: return "Commit";
        case Diff_Source::Unstaged: return "Unstaged";
        case Diff_Source::Staged: return "Staged";
        case Diff_Source::Untracked: return "Untracked";
    }
    return "?";
}

std::string_view to_text(Diff_Target target) { return target == Diff_Target::Commit ? "Commit" : "Changes"; }

Changes_Lists changes_lists(const Status_Snapshot* s, std::pmr::memory_resource* temp) {
    Changes_Lists l{std::pmr::vector<Status_Entry>(temp), std::pmr::vector<Status_Entry>(temp),
                    std::pmr::vector<Status_Entry>(temp)};
    l.conflicts.reserve(8);
    l.unstaged.reserve(64);
    l.staged.reserve(64);
    if (!s || !s->ok) return l;
    for (const Status_Entry& e : s->entries) {
        switch (e.kind) {
            case Status_Kind::Ordinary:
            case Status_Kind::Renamed:
                if (e.y != '.') l.unstaged.push_back(e);
                if (e.x != '.') l.staged.push_back(e);
                break;
            case Status_Kind::Untracked: l.unstaged.push_back(e); break;
            case Status_Kind::Unmerged: l.conflicts.push_back(e); break;
            case Status_Kind::Ignored: break;
        }
    }
    return l;
}

void changes_on_snapshot(App& app) {
    Tab* tab = app.tab;
    if (!tab || !tab->snapshot || !tab->snapshot->ok) return;
    std::pmr::memory_resource* temp = app.temp.resource();
    _prune_picks(tab->changes, *tab->snapshot, temp);
    _offer_merge_message(*tab, temp);
    _keep_selection(app, *tab);
}

void _pick_remove(Changes_View& view, std::string_view path) {
    auto it = view.picks.find(std::string(path));
    if (it != view.picks.end()) view.picks.erase(it);
}

bool commit_message_empty(const Changes_View& view) {
    return trim(text_buffer_string(view.summary)).empty() && rope_length(view.description.root) == 0;
}

void commit_message_set(Changes_View& view, std::string_view message) {
    std::string_view rest = message;
    auto next_line = [&rest]() {
        usize nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        return line;
    };
    auto blank_ahead = [&rest]() { return trim(rest.substr(0, rest.find('\n'))).empty(); };
    while (!rest.empty() && blank_ahead()) next_line();
    std::string summary;
    while (!rest.empty() && !blank_ahead()) {
        std::string_view line = trim(next_line());
        if (!summary.empty()) summary += ' ';
        summary += line;
    }
    while (!rest.empty() && blank_ahead()) next_line();
    text_buffer_set(view.summary, summary);
    rope_text_init(view.description, rest);
}

void diff_request(App& app, Diff_Source source, const Object_Id& commit, std::string_view path,
                  Diff_Target target) {
    Tab* tab = app.tab;
    if (!tab) return;
    // Minimal version until the diff document exists: the request is noted
    // for its target; a commit request for the diff already asked for is
    // dropped, as the diff view will do.
    Changes_View& v = tab->changes;
    if (target == Diff_Target::Commit) {
        Diff_Request_Note& n = v.commit_diff;
        if (n.generation > 0 && n.commit == commit && n.path == utf8_cut(path, kViewPathMax)) return;
        _note_request(n, Diff_Source::Commit, commit, path);
        return;
    }
    _note_request(v.diff, source, commit, path);
}

void show_commit(App& app, const Object_Id& id) {
    Tab* tab = app.tab;
    if (!tab) return;
    // Minimal version until the commit details exist: the commit is noted
    // and a load counted, unless the details show it already.
    Changes_View& v = tab->changes;
    if (v.detail_shown && v.detail_id == id) return;
    v.detail_id = id;
    v.detail_shown = true;
    ++v.detail_requests;
}

}  // namespace brenvik
