// History loading: the git log child, the streaming record parser, batches
// laid out and stored on the child's output thread, publishing on the UI
// thread (with the swap of a reload into view), cancelling, the tab's commit
// selection, and full graph rows rebuilt from the packed ones. A record is
// seven fields, each ended by a NUL: git's formatting passes every byte of a
// name or subject except NUL, which it cannot, so no field can end another
// or a record early.
#include "app/repo/history.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "app/app.h"
#include "app/repo/completions.h"
#include "app/repo/jobs.h"
#include "app/repo/refresh.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "app/toast.h"
#include "core/arena.h"
#include "core/fnv.h"
#include "core/format.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"
#include "editor/platform/process/process.h"
#include "editor/platform/window/window.h"
#include "git/cmd.h"
#include "git/scan.h"

namespace brenvik {
namespace {

constexpr std::string_view kLogFormat = "--format=%H%x00%P%x00%an%x00%ae%x00%at%x00%ct%x00%s";
constexpr std::string_view kLogArgs[] = {"log",      "-z",        "--date-order", kUtf8Log, kLogFormat,
                                         "--branches", "--remotes", "--tags",       "HEAD",   "--"};
constexpr std::string_view kLogArgsUnborn[] = {"log",        "-z",        "--date-order", kUtf8Log, kLogFormat,
                                               "--branches", "--remotes", "--tags",       "--"};
// Before the first snapshot nobody knows whether HEAD is born yet: git is
// told to pass over a HEAD that names no commit.
constexpr std::string_view kLogArgsOpening[] = {"log",      "-z",     "--date-order",     kUtf8Log, kLogFormat, "--branches",
                                                "--remotes", "--tags", "--ignore-missing", "HEAD",   "--"};
constexpr int kFields = HISTORY_LOG_FIELDS;

void _hist_publish(void* data);

// Pages come from the heap, not the arena: a page is a quarter of an arena
// block, and one that did not fit would leave the rest of its block unused.
History_Page* _new_page(History& h) {
    auto* page = new (std::nothrow) History_Page;
    if (page) ++h.page_count;
    return page;
}

std::atomic<i64> g_alive{0};

}  // namespace

// The read environment, and GIT_FLUSH=0: into a pipe git would otherwise
// write every record with a system call of its own, which costs git itself
// a third more time than writing the same output to a file.
std::span<const std::string_view> history_log_env() {
    static const std::vector<std::string_view> env = [] {
        std::span<const std::string_view> read = git_env(Mode::Read);
        std::vector<std::string_view> e(read.begin(), read.end());
        e.push_back("GIT_FLUSH=0");
        return e;
    }();
    return env;
}

namespace {

// Seconds since 1970 as git prints them; a time that is not a whole number
// of them that fits (git prints any number a commit holds, 20 digits
// included) reads as 0, as git itself shows such a date. Nothing at all is
// a date git could not read.
i64 _time_of(std::string_view s) {
    if (s.empty()) return kTimeUnread;
    i64 v = 0;
    return scan::parse_digits(s, &v) ? v : 0;
}

// The arena copy of `person`, made once per distinct text.
std::string_view _intern_person(Log_Parser& p, std::string_view person) {
    // Past this many people (a history of mostly one-off authors) a table
    // would cost more than it saves.
    constexpr usize kMostPeople = usize{1} << 16;
    if (person.size() > UINT32_MAX || p.people_used >= kMostPeople) return arena_copy(p.mem, person);
    if (2 * (p.people_used + 1) > p.people.size()) {
        std::vector<Interned_Person> old = std::move(p.people);
        p.people.assign(std::max<usize>(old.size() * 2, 256), Interned_Person{});
        const usize mask = p.people.size() - 1;
        for (const Interned_Person& e : old) {
            if (!e.text) continue;
            usize at = e.hash & mask;
            while (p.people[at].text) at = (at + 1) & mask;
            p.people[at] = e;
        }
    }
    const u32 hash = u32(fnv1a64(person));
    const usize mask = p.people.size() - 1;
    usize at = hash & mask;
    for (; p.people[at].text; at = (at + 1) & mask) {
        const Interned_Person& e = p.people[at];
        if (e.hash == hash && e.size == person.size() && std::memcmp(e.text, person.data(), person.size()) == 0)
            return {e.text, e.size};
    }
    std::string_view copy = arena_copy(p.mem, person);
    p.people[at] = Interned_Person{copy.data(), u32(copy.size()), hash};
    ++p.people_used;
    return copy;
}

// A record's first field that is only line feeds (or nothing) begins no
// record: it is passed over.
bool _no_record(std::string_view first) { return first.find_first_not_of('\n') == std::string_view::npos; }

// Parses one record's fields; a record that cannot be read is counted, so
// that the load says the history lacks it.
void _emit_fields(Log_Parser& p, std::string_view (&f)[kFields]) {
    while (f[0].starts_with('\n')) f[0].remove_prefix(1);
    Parsed_Oid id = parse_oid(f[0]);
    if (!id.ok) {
        ++p.unreadable;
        return;
    }

    Commit c;
    c.id = id.id;
    if (!f[1].empty()) {
        usize n = 1;
        for (char ch : f[1]) n += ch == ' ';
        Object_Id* parents = arena_alloc_array<Object_Id>(p.mem, n);
        std::string_view list = f[1];
        for (usize i = 0; i < n; ++i) {
            usize blank = list.find(' ');
            Parsed_Oid pid = parse_oid(list.substr(0, blank));
            if (!pid.ok) {  // an empty piece between two blanks too
                ++p.unreadable;
                return;
            }
            new (parents + i) Object_Id(pid.id);
            list = blank == std::string_view::npos ? std::string_view() : list.substr(blank + 1);
        }
        c.parents = {parents, n};
    }
    c.author_time = _time_of(f[4]);
    c.commit_time = _time_of(f[5]);
    std::string_view subject = f[6];
    while (!subject.empty() && subject.back() == '\n') subject.remove_suffix(1);

    // Only the texts are kept: the ids and times are already binary. Author
    // and e-mail are contiguous in the record and shared by all of one
    // person's commits.
    std::string_view person = _intern_person(p, {f[2].data(), f[2].size() + 1 + f[3].size()});
    if (!f[2].empty()) c.author = person.substr(0, f[2].size());
    if (!f[3].empty()) c.email = person.substr(f[2].size() + 1);
    if (!subject.empty()) c.subject = arena_copy(p.mem, subject);
    p.pending.push_back(c);
}

// Parses a record kept whole in `partial`: its fields with the NUL after
// each but the last.
void _emit(Log_Parser& p, std::string_view rec) {
    std::string_view f[kFields];
    for (int i = 0; i < kFields - 1; ++i) {
        const void* at = std::memchr(rec.data(), '\0', rec.size());
        if (!at) {
            ++p.unreadable;
            return;
        }
        usize n = usize(static_cast<const char*>(at) - rec.data());
        f[i] = rec.substr(0, n);
        rec.remove_prefix(n + 1);
    }
    f[kFields - 1] = rec;
    _emit_fields(p, f);
}

// Lays out and stores the pending commits in stretches that end at a
// checkpoint row, keeping the lanes above each such row before laying it out.
// Commits past the store's limit are dropped unlaid.
void _hist_flush(History* h, bool done, bool ok) {
    std::vector<Commit>& pending = h->parser.pending;
    const usize n = usize(std::min<i64>(i64(pending.size()), HISTORY_MAX_ENTRIES - h->stored));
    h->batch.clear();
    for (usize i = 0; i < n; ++i) h->batch.push_back(Layout_Input{pending[i].id, pending[i].parents});
    for (usize at = 0; at < n;) {
        const i64 row = h->stored;
        History_Page*& page = h->pages[row / HISTORY_PAGE_COMMITS];
        if (!page) page = _new_page(*h);
        if (!page) break;  // out of memory: the rows so far stay, the rest is dropped
        const i64 in_page = row % HISTORY_PAGE_COMMITS;
        if (row % HISTORY_CHECKPOINT_ROWS == 0)
            page->checkpoints[in_page / HISTORY_CHECKPOINT_ROWS] = layout_checkpoint(h->layout, h->arena.get());
        const usize stretch = std::min(n - at, usize(HISTORY_CHECKPOINT_ROWS - row % HISTORY_CHECKPOINT_ROWS));
        h->rows.resize(stretch);
        layout_batch_into(h->layout, std::span(h->batch).subspan(at, stretch), h->rows, h->arena.get());
        for (usize i = 0; i < stretch; ++i)
            std::construct_at(page->entries + in_page + i64(i), History_Entry{pending[at + i], h->rows[i]});
        h->stored += i64(stretch);
        at += stretch;
    }
    pending.clear();
    const i64 widest = h->layout.widest;
    const i64 unreadable = h->parser.unreadable;
    if (done) {
        // Nothing more is stored: the arena's unused end (up to a block)
        // goes back, and so does what only parsing and laying out needed
        // (the people seen, the shared edge table, the scratch arrays).
        h->arena->trim();
        log_parser_destroy(h->parser);
        layout_destroy(h->layout);
        h->batch = std::vector<Layout_Input>();
        h->rows = std::vector<Packed_Row>();
    }
    Hist_Message* post = nullptr;
    {
        std::lock_guard<std::mutex> guard(h->told_lock);
        h->told_stored = h->stored;
        const Hist_Message news{h, h->stored, widest, done, ok, unreadable};
        if (Hist_Message* m = h->told) {
            // The UI thread has not taken the last news yet: it takes these with it.
            *m = news;
            return;
        }
        if (h->held && !done) {
            // Rows below the view: the window's next frame takes them.
            h->held_news = news;
            h->has_held_news = true;
            return;
        }
        // The end always goes out as a message: it is what frees a load
        // whose tab has closed.
        h->held = h->has_held_news = false;
        h->told = post = new Hist_Message(news);
    }
    // Queued even before the window is up (it runs once the loop does).
    job_post(_hist_publish, post);
}

void _hist_stdout(void* user, std::string_view chunk) {
    auto* h = static_cast<History*>(user);
    log_parser_feed(h->parser, chunk);
    // The first batch goes out as soon as it can fill a view (or take a
    // reload's place); later ones in the usual size.
    const i64 batch = h->stored == 0 ? HISTORY_SWAP_ROWS : HISTORY_FLUSH_COMMITS;
    if (i64(h->parser.pending.size()) >= batch) _hist_flush(h, false, true);
}

void _hist_stderr(void* user, std::string_view chunk) {
    auto* h = static_cast<History*>(user);
    if (h->stderr_text.size() < HIST_STDERR_CAP) h->stderr_text.append(chunk);
}

void _hist_exit(void* user, i64, bool exit_ok) {
    auto* h = static_cast<History*>(user);
    log_parser_finish(h->parser);
    // A git that ended badly is a failure even when it printed nothing, and
    // even after rows arrived: the rows stay, the history is not complete.
    _hist_flush(h, true, exit_ok);
}

void _history_memory_free(History* h) {
    for (History_Page*& page : h->pages) {
        delete page;
        page = nullptr;
    }
    log_parser_destroy(h->parser);
    layout_destroy(h->layout);
    delete h;  // the arena goes with it
}

// Its git is let go here; its rows go on the reaper's thread: giving back
// the pages and arena blocks of a long history (a reload that takes its
// place, a tab closed) would be most of the frame that lets it go.
void _history_free(History* h) {
    if (!h) return;
    if (h->process) release(h->process);
    h->process = nullptr;
    g_alive.fetch_sub(1);
    free_off_ui(std::shared_ptr<void>(h, [](void* p) { _history_memory_free(static_cast<History*>(p)); }));
}

// git's first error line, as for any failed git run.
std::string _failure_text(const History& h) {
    Process_Result r;
    r.started = true;
    r.stderr = h.stderr_text;
    std::pmr::monotonic_buffer_resource scratch(1024);
    std::string_view line = error_text(r, &scratch);
    return std::string(line == "git failed" ? std::string_view("git log failed") : line);
}

// Whether the tab knows where HEAD is: from its snapshot, or before the
// first one from its refresh's status.
bool _head_known(const Tab& tab) {
    return tab.snapshot || (tab.opening_head_generation != 0 && tab.opening_head_generation == tab.generation);
}

// Selects the pending commit once the shown History publishes its row.
void _select_pending(App& app, Tab& tab, i64 from) {
    History* h = tab.history;
    if (!h || !tab.has_pending_id) return;
    for (i64 i = from; i < h->count; ++i) {
        if (history_entry(*h, i).commit.id == tab.pending_id) {
            tab.has_pending_id = false;
            history_select(app, i, true);
            return;
        }
    }
}

void _publish(History* h, const Hist_Message* m);

void _hist_publish(void* data) {
    std::unique_ptr<Hist_Message> taken(static_cast<Hist_Message*>(data));
    History* h = taken->history;
    Hist_Message news;
    {
        // From here on the loader posts its next news anew.
        std::lock_guard<std::mutex> guard(h->told_lock);
        news = *taken;
        h->told = nullptr;
    }
    _publish(h, &news);
}

void _publish(History* h, const Hist_Message* m) {
    App* app = app_ptr;
    Tab* tab = app ? tab_by_id(*app, h->owner) : nullptr;
    if (!tab || (h != tab->history && h != tab->history_loading)) {
        // The tab closed or the load was replaced: nothing to show.
        if (m->done) _history_free(h);
        return;
    }
    Tab* previous = app->tab;
    app->tab = tab;
    i64 published = h->count;
    h->count = m->stored;
    h->width = m->width;
    // Before the first refresh's status HEAD's row is not known; its
    // arrival selects it.
    if (h == tab->history && !tab->history_has_selection && h->count > 0 && _head_known(*tab))
        history_restore_selection(*app);
    if (m->done) {
        h->done = true;
        if (!m->ok) {
            h->error = h->stopped ? std::string("git log was stopped") : _failure_text(*h);
            logf(Log_Level::Warn, "app", "history load failed after %d rows: %s", h->count, h->error);
        } else if (m->unreadable > 0) {
            h->error = m->unreadable == 1 ? std::string("1 commit in git's answer could not be read and is not shown")
                                          : format("%d commits in git's answer could not be read and are not shown",
                                                   m->unreadable);
            logf(Log_Level::Warn, "app", "history of %d rows: %s", h->count, h->error);
        }
    }
    bool swapped = false;
    if (h == tab->history_loading && (h->count >= HISTORY_SWAP_ROWS || h->done)) {
        History* old = tab->history;
        tab->history = h;
        tab->history_loading = nullptr;
        history_cancel(old);
        history_restore_selection(*app);
        published = 0;
        swapped = true;
    }
    const bool had_pending = tab->has_pending_id;
    if (h == tab->history) _select_pending(*app, *tab, published);
    // A batch below what the view shows only moves the load's progress (the
    // scroll bar, the spinner): drawn a few times a second, not per batch.
    // Rows coming into view, a swap, a selection and the end are drawn at once.
    const bool in_view = h == tab->history && tab == previous &&
                         (tab->history_view_rows <= 0 || published < tab->history_view_rows);
    if (in_view || swapped || m->done || had_pending != tab->has_pending_id) {
        window::request_redraw();
        // The first rows fill the list at once (and the selected commit's
        // details follow): that frame is not also the one that takes the
        // snapshot if it arrived together with them.
        if (h == tab->history && tab == previous && (swapped || (published == 0 && h->count > 0)))
            window::paint_before_more();
    } else if (h == tab->history && tab == previous) {
        window::request_redraw_within(HISTORY_PROGRESS_MS);
        // Until that frame, the batches that follow wait for it rather than
        // wake the window one by one (history_take_held).
        if (!tab->has_pending_id) {
            std::lock_guard<std::mutex> guard(h->told_lock);
            if (!h->told) h->held = true;
        }
    }
    logf(Log_Level::Debug, "app", "tab %d history %d: %d rows published%s%s", tab->id, h->generation, h->count,
         in_view ? ", in view" : "", m->done ? ", done" : "");
    app->tab = previous;
}

}  // namespace

std::span<const std::string_view> log_args(bool with_head) {
    if (with_head) return kLogArgs;
    return kLogArgsUnborn;
}

namespace {

// A new History whose git log runs (or that holds why it could not start),
// owned by no tab yet; null when out of memory. Any thread: its messages
// are handled by the UI thread's loop, which runs only once start-up has
// given each load started before it a tab or stopped it.
History* _history_spawn(const Repo& repo, std::span<const std::string_view> args) {
    auto* h = new (std::nothrow) History;
    if (!h) return nullptr;
    h->arena.reset(new (std::nothrow) Block_Arena());
    if (!h->arena) {
        delete h;
        return nullptr;
    }
    g_alive.fetch_add(1);
    log_parser_init(h->parser, h->arena.get());
    layout_init(h->layout);
    h->layout.share_edges = true;  // every row lives in the History's one arena
    h->batch.reserve(usize(HISTORY_FLUSH_COMMITS));
    h->rows.reserve(usize(HISTORY_CHECKPOINT_ROWS));
    h->stderr_text.reserve(256);

    std::pmr::monotonic_buffer_resource scratch(4096);
    Arg_List argv = build_argv(repo, args, &scratch);
    Process_Options po;
    po.args = argv;
    po.env = history_log_env();
    po.stderr_mode = Stderr_Mode::Pipe;
    po.out_pipe_bytes = usize{1} << 20;  // git writes on while a batch is laid out
    po.gather_output = true;
    h->started = std::chrono::steady_clock::now();
    h->process = _spawn(po, Spawn_Callbacks{h, _hist_stdout, _hist_stderr, _hist_exit});
    if (!h->process) {
        h->error = "could not start git log";
        h->done = true;
    }
    return h;
}

// `h` becomes `tab`'s load: shown at once when the tab shows none, else
// loading behind the one shown.
void _history_place(Tab* tab, History* h) {
    h->generation = ++tab->history_counter;
    h->owner = tab->id;
    const bool started = h->process != nullptr;
    logf(Log_Level::Debug, "app", "tab %d: history load %d %s", tab->id, h->generation,
         started ? "started" : "could not start");

    if (tab->history_loading) history_cancel(tab->history_loading);
    tab->history_loading = nullptr;
    if (!tab->history) {
        tab->history = h;  // the view shows its rows as they come, or its error
    } else if (started) {
        tab->history_loading = h;
    } else {
        // A reload that cannot start git says so; the rows shown stay.
        toast_error(h->error);
        _history_free(h);
    }
}

void _history_start(Tab* tab, std::span<const std::string_view> args) {
    if (History* h = _history_spawn(tab->repo, args)) _history_place(tab, h);
}

}  // namespace

History* history_prestart(const Repo& repo) { return _history_spawn(repo, kLogArgsOpening); }

void history_open(App& app, History* prestarted) {
    Tab* tab = app.tab;
    if (!tab || !tab->opened || tab->history || tab->history_loading) {
        history_cancel(prestarted);
        return;
    }
    tab->history_unsigned = true;
    if (prestarted) _history_place(tab, prestarted);
    else _history_start(tab, kLogArgsOpening);
}

void history_load(App& app) {
    Tab* tab = app.tab;
    if (!tab || !tab->snapshot || !tab->snapshot->ok) return;
    const Status_Snapshot& snap = *tab->snapshot;
    if (tab->history_unsigned && tab->history) {
        // The load started with the tab read the refs this snapshot lists.
        tab->history_unsigned = false;
        tab->history_signature = snap.signature;
        return;
    }
    tab->history_unsigned = false;
    if (tab->history && snap.signature == tab->history_signature) return;
    tab->history_signature = snap.signature;
    _history_start(tab, log_args(!snap.unborn));
}

void history_cancel(History* h) {
    if (!h) return;
    if (!h->process || h->done) {
        _history_free(h);
        return;
    }
    kill(h->process);  // freed when its final message arrives
}

i64 history_silent_ms(const History* h) {
    if (!h || h->done || h->stopped || h->count > 0 || !h->process) return 0;
    const auto waited = std::chrono::steady_clock::now() - h->started;
    return std::max<i64>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 1);
}

void history_stop(History* h) {
    if (!h || h->done || !h->process) return;
    h->stopped = true;
    terminate(h->process);  // its final message marks it done
}

void history_select(App& app, i64 row, bool scroll) {
    Tab* tab = app.tab;
    if (!tab || !tab->history || row < 0 || row >= tab->history->count) return;
    tab->history_row = row;
    tab->history_id = history_entry(*tab->history, row).commit.id;
    tab->history_has_selection = true;
    tab->history_scroll_to_selection = scroll;
    if (auto selected = model_completions().commit_selected) selected(app, tab->history_id);
}

void history_select_id(App& app, const Object_Id& id) {
    Tab* tab = app.tab;
    if (!tab) return;
    if (History* h = tab->history) {
        for (i64 i = 0; i < h->count; ++i) {
            if (history_entry(*h, i).commit.id == id) {
                history_select(app, i, true);
                return;
            }
        }
    }
    tab->pending_id = id;
    tab->has_pending_id = true;
    if (auto selected = model_completions().commit_selected) selected(app, id);
}

void history_restore_selection(App& app) {
    Tab* tab = app.tab;
    if (!tab) return;
    History* h = tab->history;
    if (tab->history_has_selection) {
        tab->history_has_selection = false;
        for (i64 i = 0; h && i < h->count; ++i) {
            if (history_entry(*h, i).commit.id == tab->history_id) {
                tab->history_row = i;
                tab->history_has_selection = true;
                break;
            }
        }
    }
    if (tab->history_has_selection || tab->has_pending_id) return;
    if (!h || h->count == 0) return;
    i64 row = 0;
    if (_head_known(*tab)) {
        // Before the first snapshot, HEAD as its status found it.
        const Object_Id& head = tab->snapshot ? tab->snapshot->history_head : tab->opening_head;
        for (i64 i = 0; i < h->count; ++i) {
            if (history_entry(*h, i).commit.id == head) {
                row = i;
                break;
            }
        }
    }
    history_select(app, row, true);
}

void log_parser_init(Log_Parser& p, std::pmr::memory_resource* mem) {
    p.mem = mem;
    p.partial.clear();
    p.partial.reserve(4096);
    p.fields = 0;
    p.pending.clear();
    p.pending.reserve(1024);
    p.people.clear();
    p.people_used = 0;
}

void log_parser_feed(Log_Parser& p, std::string_view chunk) {
    // A record begun in an earlier chunk is completed in `partial`, a field
    // at a time.
    while (!p.partial.empty() && !chunk.empty()) {
        const void* at = std::memchr(chunk.data(), '\0', chunk.size());
        if (!at) {
            p.partial.append(chunk);
            return;
        }
        const usize n = usize(static_cast<const char*>(at) - chunk.data());
        p.partial.append(chunk.substr(0, n));
        chunk.remove_prefix(n + 1);
        if (p.fields == kFields - 1) {
            _emit(p, p.partial);
            p.partial.clear();
            p.fields = 0;
        } else if (p.fields == 0 && _no_record(p.partial)) {
            p.partial.clear();
        } else {
            p.partial.push_back('\0');
            ++p.fields;
        }
    }
    // Whole records are parsed where they lie in the chunk.
    while (!chunk.empty()) {
        std::string_view f[kFields];
        std::string_view rest = chunk;
        int found = 0;
        while (found < kFields) {
            const void* at = std::memchr(rest.data(), '\0', rest.size());
            if (!at) break;
            const usize n = usize(static_cast<const char*>(at) - rest.data());
            f[found] = rest.substr(0, n);
            rest.remove_prefix(n + 1);
            if (found == 0 && _no_record(f[0])) chunk = rest;
            else ++found;
        }
        if (found < kFields) {
            if (!chunk.empty()) {
                p.partial.assign(chunk);
                p.fields = found;
            }
            return;
        }
        _emit_fields(p, f);
        chunk = rest;
    }
}

void log_parser_finish(Log_Parser& p) {
    // The last record needs no NUL after its last field; one that ends
    // before its last field is cut short.
    if (p.fields == kFields - 1) _emit(p, p.partial);
    else if (!p.partial.empty() && !(p.fields == 0 && _no_record(p.partial))) ++p.unreadable;
    p.partial.clear();
    p.fields = 0;
}

void log_parser_destroy(Log_Parser& p) {
    std::string().swap(p.partial);  // assigning an empty string would keep the buffer
    p.fields = 0;
    p.pending = std::vector<Commit>();
    p.people = std::vector<Interned_Person>();
    p.people_used = 0;
    p.unreadable = 0;
}

void history_replay_to(const History& h, i64 i, Graph_Replay& replay) {
    const i64 from = i - i % HISTORY_CHECKPOINT_ROWS;
    const History_Page& page = *h.pages[from / HISTORY_PAGE_COMMITS];
    graph_replay_begin(replay, *page.checkpoints[from % HISTORY_PAGE_COMMITS / HISTORY_CHECKPOINT_ROWS]);
    for (i64 r = from; r < i; ++r) graph_replay_skip(replay, history_entry(h, r).row);
}

Graph_Row history_row(const History& h, i64 i, std::pmr::memory_resource* mem) {
    Graph_Replay replay{std::pmr::vector<Replay_Lane>(mem)};
    history_replay_to(h, i, replay);
    return graph_replay_row(replay, history_entry(h, i).row, mem);
}

i64 histories_alive() { return g_alive.load(); }

void history_take_held(App& app) {
    Tab* tab = app.tab;
    History* h = tab ? tab->history : nullptr;
    if (!h || h->done) return;
    Hist_Message news;
    {
        std::lock_guard<std::mutex> guard(h->told_lock);
        if (!h->held) return;
        h->held = false;
        if (!h->has_held_news) return;
        h->has_held_news = false;
        news = h->held_news;
    }
    _publish(h, &news);
}

i64 history_stored(History& h) {
    std::lock_guard<std::mutex> guard(h.told_lock);
    return h.told_stored;
}

usize history_bytes(const History& h) {
    usize heap = sizeof(History) + h.parser.partial.capacity() + h.parser.pending.capacity() * sizeof(Commit) +
                 h.parser.people.capacity() * sizeof(Interned_Person) +
                 h.batch.capacity() * sizeof(Layout_Input) + h.rows.capacity() * sizeof(Packed_Row) +
                 h.stderr_text.capacity() +
                 h.layout.lanes.capacity() * sizeof(Lane) + h.layout.edges.capacity() * sizeof(Graph_Edge) +
                 (h.layout.matches.capacity() + h.layout.through.capacity()) * sizeof(i64) +
                 h.layout.shared.capacity() * sizeof(Shared_Edges);
    return heap + h.page_count * sizeof(History_Page) + (h.arena ? h.arena->bytes() : 0);
}

}  // namespace brenvik
