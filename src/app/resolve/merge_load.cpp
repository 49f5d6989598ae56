// Opening and closing the resolver, and the load of a conflicted file: its
// index stages read through git's filters for the path (so end-of-line and
// similar attributes give the text as it is in the work tree), the stamp of
// the work-tree file, the choice between a merge document and a special
// conflict, and the document itself, all off the UI thread; the completion
// hands the result to the view that waits for it.
#include <sys/stat.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

#include "app/ai/run.h"
#include "app/ai/types.h"
#include "app/app.h"
#include "app/repo/jobs.h"
#include "app/repo/snapshot.h"
#include "app/resolve/merge_view.h"
#include "app/tab.h"
#include "app/toast.h"
#include "core/arena.h"
#include "core/fnv.h"
#include "core/format.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"
#include "git/cmd.h"
#include "git/tree_files.h"

namespace brenvik {
namespace {

// Only a few bytes decide whether a text is binary, as git decides it.
constexpr usize kBinaryProbe = 8000;

// Process-wide: every open takes a new load id, every built document a new
// identity (the first is 1).
i64 g_load_counter = 0;
i64 g_doc_counter = 0;

constexpr std::string_view kNoLongerInConflict = "this file is no longer in conflict";
constexpr std::string_view kOutOfMemory = "out of memory";
constexpr f64 kNoticeSeconds = 8;

}  // namespace

std::string_view to_text(Merge_Confirm confirm) {
    switch (confirm) {
        case Merge_Confirm::None: return "None";
        case Merge_Confirm::Overwrite: return "Overwrite";
        case Merge_Confirm::Discard: return "Discard";
    }
    return "?";
}

std::string_view to_text(Merge_Then then) {
    switch (then) {
        case Merge_Then::None: return "None";
        case Merge_Then::Save: return "Save";
        case Merge_Then::Save_For_Tool: return "Save_For_Tool";
        case Merge_Then::Close: return "Close";
        case Merge_Then::Open: return "Open";
        case Merge_Then::Call: return "Call";
    }
    return "?";
}

File_Stamp file_stamp(std::string_view root, std::string_view path, std::pmr::memory_resource* temp) {
    File_Stamp s;
    std::string full = format("%s/%s", root, path);
    struct stat st {};
    if (fstatat(AT_FDCWD, full.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Anything but a missing file is a file we cannot look at: it exists.
        s.exists = errno != ENOENT && errno != ENOTDIR;
        return s;
    }
    s.exists = true;
    s.size = i64(st.st_size);
    s.mtime_ns = i64(st.st_mtim.tv_sec) * 1000000000 + i64(st.st_mtim.tv_nsec);
    if (!S_ISREG(st.st_mode)) return s;
    Tree_Read r = tree_read(root, path, temp);
    if (r.status != Tree_File_Status::Ok) return s;
    s.read = true;
    s.size = i64(r.text.size());
    s.hash = fnv1a64(r.text);
    return s;
}

bool stamp_same(const File_Stamp& a, const File_Stamp& b) {
    if (a.exists != b.exists) return false;
    if (!a.exists) return true;
    if (a.size != b.size) return false;
    if (a.read && b.read) return a.hash == b.hash;
    return a.read == b.read && a.mtime_ns == b.mtime_ns;
}

bool merge_is_binary(const std::array<std::string_view, 3>& texts) {
    for (std::string_view t : texts)
        if (t.substr(0, kBinaryProbe).find('\0') != std::string_view::npos) return true;
    return false;
}

u64 merge_output_print(std::string_view text, bool resolved) {
    return fnv1a64(resolved ? "1" : "0", fnv1a64(text));
}

u64 merge_doc_print(const Merge_Doc* doc) {
    std::pmr::monotonic_buffer_resource mem;
    Doc_Output out = doc_output(doc, &mem);
    return merge_output_print(out.text, out.resolved);
}

bool merge_conflict_holds(const Tab& tab) {
    const Merge_View* v = tab.merge;
    const Status_Snapshot* s = tab.snapshot;
    if (!v || !s || !s->ok || v->stages == 0) return true;
    // The stages could not be listed with this snapshot: it cannot tell.
    if (s->unmerged.empty() && std::any_of(s->entries.begin(), s->entries.end(), [](const Status_Entry& e) {
            return e.kind == Status_Kind::Unmerged;
        }))
        return true;
    return conflict_stages_print(s->unmerged, v->path) == v->stages;
}

namespace {

// The resolver's file is in no conflict at all as the snapshot shows it:
// resolved elsewhere, not replaced by another merge's conflict.
bool _resolved_outside(const Tab& tab) {
    const Status_Snapshot* s = tab.snapshot;
    if (!tab.merge || !s || !s->ok) return false;
    const std::string_view path = tab.merge->path;
    return conflict_stages_print(s->unmerged, path) == 0 &&
           std::none_of(s->entries.begin(), s->entries.end(), [&](const Status_Entry& e) {
               return e.kind == Status_Kind::Unmerged && e.path == path;
           });
}

}  // namespace

std::string_view to_text(Merge_Stale stale) {
    switch (stale) {
        case Merge_Stale::None: return "None";
        case Merge_Stale::Resolved: return "Resolved";
        case Merge_Stale::Other: return "Other";
    }
    return "?";
}

void merge_follow_index(App& app) {
    Tab* tab = app.tab;
    Merge_View* v = tab ? tab->merge : nullptr;
    const Status_Snapshot* s = tab ? tab->snapshot : nullptr;
    // Compared once per snapshot; a view still loading, or whose load found
    // no conflict, has nothing to compare.
    if (!v || !s || !s->ok || v->loading || v->stages == 0 || v->followed == s->serial) return;
    v->followed = s->serial;
    if (merge_conflict_holds(*tab)) {
        v->stale = Merge_Stale::None;  // the conflict is back (or never went)
        return;
    }
    const std::string path = v->path;
    if (!merge_unsaved(v)) {
        // Nothing to lose: the file is read again as the index has it now,
        // wherever the user is looking, and shows what became of it (a write
        // refused for it has said why already).
        const View_Mode mode = tab->view;
        merge_close(app);
        merge_open(app, path);
        tab->view = mode;
        return;
    }
    const bool outside = _resolved_outside(*tab);
    const std::string shown = utf8_shown_line(path);
    const Merge_Stale now = outside ? Merge_Stale::Resolved : Merge_Stale::Other;
    if (v->stale == now) return;
    v->stale = now;
    logf(Log_Level::Info, "merge", "the index no longer holds the conflict of %q with unsaved edits (%s)", path,
         to_text(now));
    // Already on its way out, the user asked about its edits (the merge tool
    // that resolved it closes it so): nothing more to say.
    if (v->confirm == Merge_Confirm::Discard && v->confirm_then == Merge_Then::Close) return;
    toast(Toast_Kind::Info,
          outside ? format("%s was resolved outside the resolver: your unsaved edits to it can no longer be saved",
                           shown)
                  : format("%s is in another conflict now: your unsaved edits to it can no longer be saved", shown),
          kNoticeSeconds);
}

bool merge_edits_at_stake(const Tab& tab) { return merge_unsaved(tab.merge) && merge_conflict_holds(tab); }

bool merge_unsaved(const Merge_View* view) {
    if (!view || !view->doc) return false;
    // Untouched since: nothing to compare.
    if (view->doc->change_counter == view->saved_change) return false;
    return merge_doc_print(view->doc) != view->saved_print;
}

void merge_reload_stale(App& app, std::string_view path, bool resolved_outside) {
    Tab* tab = app.tab;
    if (!tab) return;
    std::string p(path);  // `path` may be the view's own, which closing frees
    const std::string kept = tab->merge ? tab->merge->path : p;
    logf(Log_Level::Info, "merge", "edits to %q belong to another conflict: %q loaded afresh", kept, p);
    merge_close(app);
    merge_open(app, p);
    std::string text;
    if (resolved_outside)
        text = format("%s was resolved outside the resolver: your unsaved edits to it were dropped", kept);
    else
        text = kept == p ? format("%s was loaded afresh: your unsaved edits to it belonged to another merge", p)
                         : format("Your unsaved edits to %s belonged to another merge and were dropped", kept);
    toast(Toast_Kind::Info, text, kNoticeSeconds);
}

void merge_open(App& app, std::string_view path) {
    Tab* tab = app.tab;
    if (!tab) return;
    if (Merge_View* open = tab->merge; merge_unsaved(open)) {
        // Edits of a conflict the index no longer holds (a merge aborted and
        // another started meanwhile) would put another merge's lines into
        // this one: the file is read again.
        if (!merge_conflict_holds(*tab)) return merge_reload_stale(app, path, _resolved_outside(*tab));
        // Edits kept while the user looked elsewhere: the same file goes
        // back to them.
        if (open->path == path) {
            tab->view = View_Mode::Merge_Resolver;
            return;
        }
        _merge_ask_discard(*tab, *open, Merge_Then::Open);
        open->then_path.assign(path);
        return;
    }
    merge_close(app);
    auto* v = new (std::nothrow) Merge_View;
    if (!v) {
        toast_error(format("%s was not opened: out of memory", utf8_shown_line(path)));
        return;
    }
    v->path.assign(path);
    v->loading = true;
    v->lang = lang_for_path(path);
    v->anchor_line = -1;
    v->last_caret = -1;
    v->load_id = ++g_load_counter;
    tab->merge = v;
    tab->view = View_Mode::Merge_Resolver;

    Job* job = tab->opened ? job_new(&tab->repo, tab->generation, _merge_load_work, _merge_load_done) : nullptr;
    if (!job) {
        // The view says why instead of spinning for ever.
        v->loading = false;
        v->error = tab->opened ? kOutOfMemory : "the repository is not open";
        return;
    }
    std::pmr::memory_resource* mem = job_mem(job);
    auto* load = new (mem->allocate(sizeof(Merge_Load), alignof(Merge_Load))) Merge_Load{};
    load->path = arena_copy(mem, path);
    load->load_id = v->load_id;
    job->payload = load;
    job_push(Job_Queue_Kind::Read, job);
}

void merge_close(App& app) {
    Tab* tab = app.tab;
    if (!tab || !tab->merge) return;
    Merge_View* v = tab->merge;
    // A suggestion still running would keep its tool busy for nothing; a
    // commit-message request of the tab is left alone.
    if (tab->ai_run && tab->ai_run->kind == Ai_Kind::Merge) ai_cancel(app);
    ai_merge_close(*v);
    doc_destroy(v->doc);
    delete v;
    tab->merge = nullptr;
    if (tab->view == View_Mode::Merge_Resolver) tab->view = View_Mode::Local_Changes;
}

void _merge_load_work(Job* job) {
    Merge_Load& l = *static_cast<Merge_Load*>(job->payload);
    const Repo& repo = job->repo;
    std::pmr::memory_resource* mem = job_mem(job);
    std::pmr::memory_resource* temp = job->temp ? job->temp : mem;

    // Taken first, so a change made while the stages are read counts as one.
    l.disk = file_stamp(repo.root, l.path, temp);

    Unmerged_Load u = load_unmerged(repo, mem);
    if (!u.ok) {
        l.error = u.error;
        return;
    }
    l.stages = conflict_stages_print(u.entries, l.path);
    std::string_view path_arg = arena_copy(mem, format("--path=%s", l.path));
    for (const Unmerged_Entry& e : u.entries) {
        if (e.path != l.path || e.stage < 1 || e.stage > 3) continue;
        auto side = static_cast<Side>(e.stage - 1);
        l.present[usize(side)] = true;
        bool side_of_ours_or_theirs = side != Side::Base;
        if (e.mode == "120000") {
            l.symlink |= side_of_ours_or_theirs;
            continue;
        }
        // A submodule stage names a commit, not a blob: nothing to read.
        if (e.mode == "160000") {
            l.submodule |= side_of_ours_or_theirs;
            continue;
        }
        Oid_Hex hex = oid_hex(e.id);
        const std::string_view args[] = {"cat-file", "--filters", path_arg, hex.text()};
        Process_Result run = git_run(repo, Mode::Read, args, mem);
        if (!run.ok) {
            l.error = error_text(run, mem);
            return;
        }
        l.texts[usize(side)] = run.stdout;
    }
    if (!l.present[usize(Side::Ours)] && !l.present[usize(Side::Theirs)]) {
        l.error = kNoLongerInConflict;
        return;
    }
    l.binary = merge_is_binary(l.texts);
    const bool text_conflict = l.present[usize(Side::Ours)] && l.present[usize(Side::Theirs)] && !l.binary &&
                               !l.symlink && !l.submodule;
    if (!text_conflict) return;

    // Seconds for a big file: here, never in the completion, which runs on
    // the UI thread.
    const auto& t = l.texts;
    l.doc = doc_create(l.path, t[usize(Side::Base)], t[usize(Side::Ours)], t[usize(Side::Theirs)]);
    if (!l.doc) {
        l.error = kOutOfMemory;
        return;
    }
    l.print = merge_doc_print(l.doc);
    l.ai_allowed = ai_utf8_valid(t[usize(Side::Base)]) && ai_utf8_valid(t[usize(Side::Ours)]) &&
                   ai_utf8_valid(t[usize(Side::Theirs)]);
    l.current = doc_next_conflict(l.doc, -1);
}

void _merge_load_done(Job* job) {
    Merge_Load& l = *static_cast<Merge_Load*>(job->payload);
    App* app = app_ptr;
    Tab* tab = app ? app->tab : nullptr;
    Merge_View* v = tab ? tab->merge : nullptr;
    // The repository opened anew, or the view closed, reopened (same path or
    // another) or already loaded: not ours, and nobody else takes the
    // document.
    if (!tab || job->generation != tab->generation || !v || v->load_id != l.load_id || v->path != l.path || v->doc) {
        doc_destroy(l.doc);
        l.doc = nullptr;
        return;
    }
    v->loading = false;
    if (!l.error.empty()) {
        v->error.assign(l.error);
        return;
    }
    v->has_base = l.present[usize(Side::Base)];
    v->has_ours = l.present[usize(Side::Ours)];
    v->has_theirs = l.present[usize(Side::Theirs)];
    v->symlink = l.symlink;
    v->submodule = l.submodule;
    v->binary = l.binary;
    v->stages = l.stages;
    v->disk = l.disk;
    if (!l.doc) return;

    v->doc = l.doc;
    l.doc = nullptr;
    v->saved_change = v->doc->change_counter;
    v->saved_print = l.print;
    ai_merge_loaded(*v, l.ai_allowed);
    v->current = l.current;
    logf(Log_Level::Debug, "merge", "loaded %q: %d regions", v->path, i64(v->doc->regions.size()));
}

void ai_merge_loaded(Merge_View& view, std::string_view base, std::string_view ours, std::string_view theirs) {
    ai_merge_loaded(view, ai_utf8_valid(base) && ai_utf8_valid(ours) && ai_utf8_valid(theirs));
}

void ai_merge_loaded(Merge_View& view, bool ai_allowed) {
    view.doc_id = ++g_doc_counter;
    view.suggestions.assign(view.doc ? view.doc->regions.size() : 0, Ai_Suggestion{});
    view.ai_allowed = ai_allowed;
}

void ai_merge_close(Merge_View& view) {
    // A running merge request of the tab is cancelled by the AI side, which
    // owns the tab's run; the slots and their texts go here.
    view.suggestions.clear();
    view.suggestions.shrink_to_fit();
}

}  // namespace brenvik
