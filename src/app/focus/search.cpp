// Commit search: incremental matching of the shown History's published rows
// against the tab's query (subject, id prefix, message-search result), the
// debounced background `git log --grep` job, and stepping between matches.
// Each row is tested once per query; a full rescan happens only when the
// query, the History or the message-search result changes.
#include "app/focus/search.h"

#include <algorithm>

#include "app/app.h"
#include "app/repo/history.h"
#include "app/repo/jobs.h"
#include "app/tab.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"
#include "editor/platform/process/process.h"
#include "git/cmd.h"
#include "ui/text_input.h"
#include "ui/ui.h"

namespace brenvik {
namespace {

constexpr usize kMatchesRoom = 64;
constexpr usize kGrepRoom = 64;
constexpr i64 kIdPrefixMin = 4;
constexpr i64 kIdPrefixMax = 64;

// Code points with the Unicode White_Space property.
bool _is_white_space(u32 cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// The code point of the character at `i`, or a value outside Unicode for a
// stray byte, so that it never counts as white space.
u32 _code_point(std::string_view s, usize i) {
    const usize n = utf8_char_len(s, i);
    const u8 c = u8(s[i]);
    if (n == 1) return c < 0x80 ? c : 0xFFFFFFFFu;
    u32 cp = n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (usize k = 1; k < n; ++k) cp = (cp << 6) | (u8(s[i + k]) & 0x3Fu);
    return cp;
}

char _lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool _is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether `hay` contains `needle`, ASCII letters folded to lower case.
bool _contains_folded(std::string_view hay, std::string_view needle) {
    if (needle.empty()) return true;
    if (needle.size() > hay.size()) return false;
    const char first = _lower(needle[0]);
    for (usize i = 0; i + needle.size() <= hay.size(); ++i) {
        if (_lower(hay[i]) != first) continue;
        usize k = 1;
        while (k < needle.size() && _lower(hay[i + k]) == _lower(needle[k])) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

// Whether the id, written as git writes it (40 hex digits for SHA-1, 64 for
// SHA-256), begins with `prefix` (ASCII case-insensitively).
bool _id_begins_with(const Object_Id& id, std::string_view prefix) {
    static constexpr char kDigits[] = "0123456789abcdef";
    if (prefix.size() > (oid_is_sha256(id) ? 64u : 40u)) return false;
    for (usize i = 0; i < prefix.size(); ++i) {
        const u8 b = id.bytes[i / 2];
        const char d = kDigits[i % 2 == 0 ? b >> 4 : b & 15];
        if (_lower(prefix[i]) != d) return false;
    }
    return true;
}

// Drops the installed message-search result; the matches built with it
// become stale through the raised version.
void _grep_drop(Tab& tab) {
    tab.grep = Grep_Result{};
    ++tab.grep_version;
}

void _matches_free(Tab& tab) { std::vector<i64>().swap(tab.matches); }

// The first position in `matches` whose row is >= row (may be the size).
usize _lower_bound(const std::vector<i64>& matches, i64 row) {
    return usize(std::lower_bound(matches.begin(), matches.end(), row) - matches.begin());
}

}  // namespace

std::string_view search_trim(std::string_view text) {
    usize b = 0, e = text.size();
    while (b < e && _is_white_space(_code_point(text, b))) b = utf8_next(text, b);
    while (e > b) {
        const usize p = utf8_prev(text, e);
        if (!_is_white_space(_code_point(text, p))) break;
        e = p;
    }
    return text.substr(b, e - b);
}

bool search_is_id_prefix(std::string_view q) {
    if (i64(q.size()) < kIdPrefixMin || i64(q.size()) > kIdPrefixMax) return false;
    return std::all_of(q.begin(), q.end(), _is_hex);
}

Widget_State* search_focus() {
    App& app = *app_ptr;
    Tab* tab = app.tab;
    if (!tab) return nullptr;
    tab->view = View_Mode::History;
    const u64 id = tab_field_id(app.ui, *tab, "history-search");
    claim_focus(app.ui, id);
    Widget_State* st = state(app.ui, id);
    st->caret() = tab->search_query.len;
    st->anchor() = 0;
    return st;
}

void search_update() {
    App& app = *app_ptr;
    Tab* tp = app.tab;
    if (!tp) return;
    Tab& tab = *tp;

    // 1. A changed query starts a new search.
    const std::string_view q = search_trim(text_buffer_string(tab.search_query));
    if (q != search_trim(text_buffer_string(tab.search_last))) {
        tab.search_last = tab.search_query;
        ++tab.search_id;
        tab.search_changed_at = app.ui.time;
        tab.search_jump = !q.empty();
        _grep_drop(tab);
    }

    // 2. An empty query keeps nothing.
    if (q.empty()) {
        if (!tab.matches.empty() || tab.grep.present) {
            _grep_drop(tab);
            _matches_free(tab);
        }
        return;
    }

    // 3.
    const History* hist = tab.history;
    if (!hist) return;

    // 4. The message search, once the query has rested.
    const bool grep_current = tab.grep.present && tab.grep.search_id == tab.search_id &&
                              tab.grep.history_generation == hist->generation;
    if (!grep_current && !tab.grep_running) {
        if (app.ui.time - tab.search_changed_at >= SEARCH_GREP_DELAY)
            _grep_start(app, tab, q);
        else
            app.ui.animating = true;
    }

    // 5. A full rescan when what the matches were computed for moved.
    if (tab.matches_id != tab.search_id || tab.matches_history != hist ||
        tab.matches_history_generation != hist->generation || tab.matches_version != tab.grep_version ||
        tab.scanned > hist->count) {
        tab.matches.clear();
        if (tab.matches.capacity() == 0) tab.matches.reserve(kMatchesRoom);
        tab.scanned = 0;
        tab.matches_id = tab.search_id;
        tab.matches_history = hist;
        tab.matches_history_generation = hist->generation;
        tab.matches_version = tab.grep_version;
    }

    // 6, 7. Rows published since the last frame.
    const bool by_id = search_is_id_prefix(q);
    const Oid_Set* grep_ids = tab.grep.present && tab.grep.ids && !tab.grep.ids->empty() ? tab.grep.ids : nullptr;
    for (i64 row = std::max<i64>(tab.scanned, 0); row < hist->count; ++row) {
        const Commit& c = history_entry(*hist, row).commit;
        if (_contains_folded(c.subject, q) || (by_id && _id_begins_with(c.id, q)) ||
            (grep_ids && grep_ids->contains(c.id)))
            tab.matches.push_back(row);
    }
    tab.scanned = hist->count;

    // 8. The first match at or after the selection, once there is one.
    if (tab.search_jump && !tab.matches.empty()) {
        tab.search_jump = false;
        const i64 s = tab.history_has_selection ? tab.history_row : 0;
        usize at = _lower_bound(tab.matches, s);
        if (at == tab.matches.size()) at = 0;
        history_select(app, tab.matches[at], true);
    }
}

void search_destroy(Tab& tab) {
    _grep_drop(tab);
    _matches_free(tab);
    tab.scanned = 0;
}

void search_step(i64 direction) {
    App& app = *app_ptr;
    Tab* tab = app.tab;
    if (!tab || tab->matches.empty()) return;
    const std::vector<i64>& m = tab->matches;
    const usize n = m.size();
    i64 row = 0;
    if (tab->history_has_selection) {
        const i64 s = tab->history_row;
        const usize lo = _lower_bound(m, s);
        if (direction > 0 && lo < n && m[lo] == s)
            row = m[(lo + 1) % n];
        else
            row = direction > 0 ? m[lo % n] : m[(lo + n - 1) % n];
    } else {
        row = direction > 0 ? m.front() : m.back();
    }
    tab->search_jump = false;
    history_select(app, row, true);
}

void _grep_start(App&, Tab& tab, std::string_view q) {
    Job* job = job_new(&tab.repo, tab.generation, _grep_work, _grep_done);
    if (!job) return;  // out of memory: the next frame tries again
    std::pmr::memory_resource* mem = job_mem(job);
    auto* req = static_cast<Grep_Request*>(mem->allocate(sizeof(Grep_Request), alignof(Grep_Request)));
    new (req) Grep_Request(mem);
    req->query = arena_copy(mem, q);
    req->search_id = tab.search_id;
    req->history_generation = tab.history ? tab.history->generation : 0;
    job->payload = req;
    tab.grep_running = true;
    job_push(Job_Queue_Kind::Read, job);
}

void _grep_work(Job* job) {
    auto* req = static_cast<Grep_Request*>(job->payload);
    std::pmr::memory_resource* mem = job_mem(job);
    std::pmr::memory_resource* temp = job->temp ? job->temp : mem;
    const std::string_view grep = arena_copy(temp, std::string("--grep=").append(req->query));
    // "--" ends the revisions so that a file named like one (a file "HEAD"
    // in the work tree) cannot make git stop on an ambiguous argument. A
    // HEAD without a commit yet is passed over, as the history does, and the
    // other refs are still searched.
    // Messages are matched as UTF-8, whatever encoding the repository
    // shows its log in.
    const std::string_view args[] = {"log",       "--format=%H", kUtf8Log,           "-i",   "-F", grep,
                                     "--branches", "--remotes",   "--tags", "--ignore-missing", "HEAD", "--"};
    Arg_List argv = build_argv(job->repo, args, temp);
    Process_Options po;
    po.args = argv;
    po.env = git_env(Mode::Read);
    const Process_Result r = _run(po, temp);
    req->result_ids.clear();
    req->result_ok = r.ok;
    if (!r.ok) {
        // No message matches; the subject and id matches stand, and the bar
        // says the search failed.
        req->result_error = arena_copy(mem, error_text(r, temp));
        return;
    }
    req->result_ids.reserve(kGrepRoom);
    std::string_view rest = r.stdout;
    while (!rest.empty()) {
        const usize nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const Parsed_Oid p = parse_oid(trim(line));
        if (p.ok) req->result_ids.push_back(p.id);
    }
}

void _grep_done(Job* job) {
    App& app = *app_ptr;
    Tab* tab = app.tab;
    if (!tab) return;
    // Whatever the outcome, this tab's one search has ended. A tab that opened
    // its repository anew drops the result too, but must not keep the flag:
    // nothing else would ever clear it and no message search would run again.
    tab->grep_running = false;
    if (job->generation != tab->generation) return;
    auto* req = static_cast<Grep_Request*>(job->payload);
    if (req->search_id != tab->search_id) return;  // the query moved on; search_update starts anew

    std::pmr::memory_resource* mem = job_mem(job);
    auto* ids = static_cast<Oid_Set*>(mem->allocate(sizeof(Oid_Set), alignof(Oid_Set)));
    new (ids) Oid_Set(std::max<usize>(16, req->result_ids.size()), Oid_Hash{}, mem);
    ids->insert(req->result_ids.begin(), req->result_ids.end());

    _grep_drop(*tab);
    tab->grep.arena = std::move(job->arena);
    job->keep_arena = true;
    tab->grep.ids = ids;
    tab->grep.present = true;
    tab->grep.ok = req->result_ok;
    tab->grep.error = req->result_error;
    tab->grep.search_id = req->search_id;
    tab->grep.history_generation = req->history_generation;
    logf(Log_Level::Debug, "search", "tab %d: message search %d found %d (ok %v)", tab->id, req->search_id,
         i64(req->result_ids.size()), req->result_ok);
}

}  // namespace brenvik
