// Saving from the resolver and choosing a whole version, with what each
// completion does, and the questions asked before work would be lost: a save
// first checks, on the write worker, that the file on disk is still the one
// the resolver read (else it asks before overwriting), and leaving a document
// with unsaved edits asks before dropping them.
#include <new>
#include <string>

#include "app/app.h"
#include "app/mergetool/mergetool.h"
#include "app/repo/jobs.h"
#include "app/repo/ops.h"
#include "app/repo/refresh.h"
#include "app/resolve/merge_view.h"
#include "app/resolve/progress.h"
#include "app/tab.h"
#include "app/toast.h"
#include "core/arena.h"
#include "core/format.h"
#include "core/utf8.h"
#include "git/cmd.h"

namespace brenvik {
namespace {

constexpr f64 kToastSeconds = 4;
constexpr std::string_view kResolved = "Conflict resolved";

// A save in flight: the write operation it runs once the check passed, and
// what the completion needs to recognise its document.
struct Merge_Save {
    Op op;              // expects the conflict the document was loaded from
    File_Stamp expect;  // the file as the resolver last knew it
    bool changed = false;
    File_Stamp found;  // changed: as the check found it; else as written
    i64 load_id = 0;
    i64 change_counter = 0;
    u64 print = 0;  // merge_output_print of what is written
};

Merge_View* _view(App& app) { return app.tab ? app.tab->merge : nullptr; }

void _ask(Merge_View& v, Merge_Confirm confirm, Merge_Then then, std::string text) {
    v.confirm = confirm;
    v.confirm_then = then;
    v.confirm_text = std::move(text);
}

void _merge_save_work(Job* job) {
    Merge_Save& s = *static_cast<Merge_Save*>(job->payload);
    std::pmr::memory_resource* temp = job->temp ? job->temp : job_mem(job);
    // The text resolves the conflict it was made on; written over another
    // merge's conflict (and staged) it would carry lines of that merge into
    // this one. Asked before the question below, and again by the write.
    if (!op_expect_holds(job->repo, s.op, job_mem(job), temp)) return;
    // On the write worker, so no earlier write of ours can still be on its
    // way to the file while it is compared.
    File_Stamp now = file_stamp(job->repo.root, s.op.target, temp);
    if (!stamp_same(now, s.expect)) {
        s.changed = true;
        s.found = now;
        return;
    }
    job->payload = &s.op;
    _op_work(job);
    job->payload = &s;
    if (s.op.result.ok) s.found = file_stamp(job->repo.root, s.op.target, temp);
}

void _merge_save_done(Job* job) {
    App* app = app_ptr;
    Tab* tab = app ? app->tab : nullptr;
    if (!tab || job->generation != tab->generation) return;
    Merge_Save& s = *static_cast<Merge_Save*>(job->payload);
    Merge_View* v = tab->merge;
    bool same = v && v->path == s.op.target && v->load_id == s.load_id;
    const bool resolved_outside = s.op.moved == Expect_Moved::Conflict_Resolved;
    if (resolved_outside || s.op.moved == Expect_Moved::Conflict_Other) {
        if (same)
            merge_reload_stale(*app, s.op.target, resolved_outside);
        else if (resolved_outside)
            toast_error(format("%s was not saved: it was resolved outside the resolver", s.op.target));
        else
            toast_error(format("%s was not saved: your edits belonged to another merge", s.op.target));
        refresh_request(*app);
        return;
    }
    if (s.changed) {
        if (same) {
            Merge_Then then = s.op.then == _after_save_tool ? Merge_Then::Save_For_Tool : Merge_Then::Save;
            _ask(*v, Merge_Confirm::Overwrite, then, format("%s changed on disk since it was loaded. Overwrite it?", v->path));
            v->confirm_stamp = s.found;
        } else {
            toast_error(format("%s changed on disk since it was loaded: not saved", utf8_shown_line(s.op.target)));
        }
        return;
    }
    if (same && s.op.result.ok) {
        v->disk = s.found;
        v->saved_change = s.change_counter;
        v->saved_print = s.print;
    }
    // Closing after a staged save is only for the document that was saved,
    // unchanged since: edits made while it was written stay on screen, and a
    // file opened meanwhile is not closed by another file's completion.
    bool edited_since = same && v->doc && v->doc->change_counter != s.change_counter;
    if (s.op.then == _after_save && ((v && !same) || edited_since)) s.op.then = nullptr;
    job->payload = &s.op;
    _op_done(job);
    job->payload = &s;
}

// Submits the save of the current document; `expect` is the disk file the
// user's work may replace.
void _merge_submit(App& app, bool for_tool, const File_Stamp& expect) {
    Tab* tab = app.tab;
    Merge_View* v = _view(app);
    if (!tab || !tab->opened || !v || !v->doc) return;
    Job* job = job_new(&tab->repo, tab->generation, _merge_save_work, _merge_save_done);
    if (!job) {
        toast_error(format("%s was not saved: out of memory", utf8_shown_line(v->path)));
        return;
    }
    std::pmr::memory_resource* mem = job_mem(job);
    Doc_Output out = doc_output(v->doc, mem);
    std::string_view path = arena_copy(mem, v->path);
    auto* s = new (mem->allocate(sizeof(Merge_Save), alignof(Merge_Save)))
        Merge_Save{.op = Op{.expect = expect_conflict(path, v->stages), .kind = Op_Kind::Write_File, .target = path}};
    s->op.data = out.text;
    s->op.flag = !for_tool && out.resolved;
    if (!for_tool) s->op.success = s->op.flag ? kResolved : "Saved with conflict markers";
    s->op.then = for_tool ? _after_save_tool : _after_save;
    s->expect = expect;
    s->load_id = v->load_id;
    s->change_counter = v->doc->change_counter;
    s->print = merge_output_print(out.text, out.resolved);
    job->payload = s;
    job_push(Job_Queue_Kind::Write, job);
}

// The completions of the resolving operations: the next refresh may open
// the next conflicted file, and the resolver of this file closes.
void _resolved(App* app, Op* op) {
    Tab* tab = app->tab;
    if (!tab) return;
    merge_advance_after(tab->conflicts, op->target);
    if (tab->merge && tab->merge->path == op->target) merge_close(*app);
}

void _run_resolve(App& app, Op_Kind kind, bool theirs, std::string_view success, Op_Then then) {
    Merge_View* v = _view(app);
    if (!v) return;
    // The conflict the panel was loaded with: its stages, so that a version
    // kept or a deletion recorded never settles another merge's conflict
    // of the file, or one resolved elsewhere since.
    const std::string_view paths[] = {v->path};
    run_op(Op{.expect = expect_conflict(v->path, v->stages),
              .kind = kind,
              .target = v->path,
              .paths = paths,
              .flag = theirs,
              .success = success,
              .then = then});
}

i64 _unresolved(const Merge_Doc* doc) {
    i64 n = 0;
    for (const Region& r : doc->regions) n += r.resolution == Resolution::Unresolved;
    return n;
}

}  // namespace

void merge_save(App& app) {
    if (Merge_View* v = _view(app)) _merge_submit(app, false, v->disk);
}

bool merge_save_resolved(App& app) {
    Merge_View* v = _view(app);
    if (!v || !v->doc) return false;
    // The external tool owns the file while its session runs; edits of a
    // conflict the index no longer holds resolve nothing.
    if (ext_merge_running_for(*app.tab, v->path) || v->stale != Merge_Stale::None) return false;
    if (i64 n = _unresolved(v->doc); n > 0) {
        toast(Toast_Kind::Info, format("%d conflict%s still unresolved", n, n == 1 ? "" : "s"), kToastSeconds);
        return false;
    }
    merge_save(app);
    return true;
}

void merge_save_for_tool(App& app) {
    if (Merge_View* v = _view(app)) _merge_submit(app, true, v->disk);
}

void merge_keep(App& app, bool theirs) { _run_resolve(app, Op_Kind::Checkout_Side, theirs, kResolved, _after_keep); }

void merge_delete(App& app) { _run_resolve(app, Op_Kind::Remove_File, false, "Deletion recorded", _after_delete); }

// Checking out the other side does not move a submodule, so "keep theirs"
// would silently stage whatever the submodule has checked out; staging is
// honest about that.
void merge_mark_resolved(App& app) { _run_resolve(app, Op_Kind::Stage, false, kResolved, _after_keep); }

void _after_save(App* app, Op* op) {
    if (op->flag) _resolved(app, op);
}

void _after_save_tool(App* app, Op* op) { merge_tool_open(*app, op->target); }

void _after_keep(App* app, Op* op) { _resolved(app, op); }

void _after_delete(App* app, Op* op) { _resolved(app, op); }

void _merge_ask_discard(Tab& tab, Merge_View& view, Merge_Then then) {
    _ask(view, Merge_Confirm::Discard, then, format("Discard your unsaved changes to %s?", view.path));
    tab.view = View_Mode::Merge_Resolver;
}

void merge_back(App& app) {
    Merge_View* v = _view(app);
    if (merge_unsaved(v)) {
        _merge_ask_discard(*app.tab, *v, Merge_Then::Close);
        return;
    }
    merge_close(app);
}

bool merge_leave(App& app, void (*then)(App&)) {
    Merge_View* v = _view(app);
    // Edits from another merge are nothing to lose: they could not be saved.
    if (!v || !merge_edits_at_stake(*app.tab)) return true;
    _merge_ask_discard(*app.tab, *v, Merge_Then::Call);
    v->then_call = then;
    return false;
}

void merge_confirm_cancel(App& app) {
    Merge_View* v = _view(app);
    if (!v) return;
    v->confirm = Merge_Confirm::None;
    v->confirm_then = Merge_Then::None;
    v->confirm_text.clear();
    v->then_path.clear();
    v->then_call = nullptr;
}

void merge_confirm_accept(App& app) {
    Merge_View* v = _view(app);
    if (!v || v->confirm == Merge_Confirm::None) return;
    Merge_Then then = v->confirm_then;
    std::string path = std::move(v->then_path);
    void (*call)(App&) = v->then_call;
    File_Stamp stamp = v->confirm_stamp;
    merge_confirm_cancel(app);
    switch (then) {
        // Against the file the user saw changed: a further change asks again.
        case Merge_Then::Save: _merge_submit(app, false, stamp); break;
        case Merge_Then::Save_For_Tool: _merge_submit(app, true, stamp); break;
        case Merge_Then::Close: merge_close(app); break;
        case Merge_Then::Open:
            merge_close(app);
            merge_open(app, path);
            break;
        case Merge_Then::Call:
            merge_close(app);
            if (call) call(app);
            break;
        case Merge_Then::None: break;
    }
}

}  // namespace brenvik
