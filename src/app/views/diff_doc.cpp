// Diff documents: the request (one generation per target and tab, so only the
// latest answer is ever installed), the read job that runs git and builds the
// rows with their word highlights, and the installation on the UI thread.
// A document lives wholly in the arena of the job that built it.
#include "app/views/diff_doc.h"

#include <algorithm>
#include <new>

#include "app/app.h"
#include "app/repo/jobs.h"
#include "app/tab.h"
#include "core/format.h"
#include "editor/core/elog/log.h"
#include "git/cmd.h"

namespace brenvik {
namespace {

// Shared by every tab and target, so a generation is never given out twice.
i64 g_diff_requests = 0;

struct Diff_Job {
    Diff_Request request;  // path in the job's arena
    Diff_Target target = Diff_Target::Changes;
    i64 generation = 0;
    Diff_Doc doc;
};

// A change block of a hunk: the deleted run from `del`, the added run after it.
struct Change_Block {
    usize end = 0;  // where scanning goes on
    usize dels = 0, adds = 0;
};

constexpr std::string_view kBinaryNote = "Binary file — no textual diff";
// git shows a conflicted file only as a combined diff, which is not broken
// into hunks; calling it binary would be wrong for a text file.
constexpr std::string_view kConflictNote = "Conflicted file — resolve it to see its changes";
constexpr std::string_view kNoContentNote = "No content changes";

bool _wants_file_row(const Diff_Doc& doc, const Diff_File& f) {
    return doc.files.size() > 1 || f.status == Diff_Status::Renamed || f.binary || f.submodule || f.hunks.empty();
}

std::span<const Byte_Range> _copy_ranges(std::pmr::memory_resource* mem, const std::pmr::vector<Byte_Range>& from) {
    Byte_Range* to = arena_alloc_array<Byte_Range>(mem, from.size());
    std::copy(from.begin(), from.end(), to);
    return {to, from.size()};
}

// Word-diffs one deleted line against its added partner and gives both rows
// their ranges, unless too little of the longer line stayed the same.
void _word_pair(Diff_Doc& doc, Diff_Row& del_row, Diff_Row& add_row, std::string_view old_text,
                std::string_view new_text, std::pmr::memory_resource* temp) {
    if (old_text.size() > kWordDiffLineMax || new_text.size() > kWordDiffLineMax) return;
    // The ranges are copied out exactly sized; the word diff's own lists and
    // scratch go with this small arena.
    alignas(std::max_align_t) std::byte stack[2048];
    std::pmr::monotonic_buffer_resource pair_mem(stack, sizeof stack, temp);
    Word_Diff wd = word_diff(old_text, new_text, &pair_mem);
    usize longer = std::max(old_text.size(), new_text.size());
    if (longer != 0 && !(static_cast<f32>(wd.unchanged) >= static_cast<f32>(longer) * 0.3f)) return;
    std::pmr::memory_resource* mem = doc.rows.get_allocator().resource();
    del_row.spans = _copy_ranges(mem, wd.old_ranges);
    add_row.spans = _copy_ranges(mem, wd.new_ranges);
}

// Pairs the i-th deleted line of each change block with its i-th added line.
// `first_row` is the row of the hunk's first line.
void _word_diff_hunk(Diff_Doc& doc, const Diff_Hunk& h, usize first_row, std::pmr::memory_resource* temp) {
    const auto& lines = h.lines;
    usize i = 0;
    std::pmr::vector<usize> dels(temp), adds(temp);
    while (i < lines.size()) {
        if (lines[i].kind != Line_Kind::Del) {
            ++i;
            continue;
        }
        dels.clear();
        adds.clear();
        while (i < lines.size() && (lines[i].kind == Line_Kind::Del || lines[i].kind == Line_Kind::No_Newline)) {
            if (lines[i].kind == Line_Kind::Del) dels.push_back(i);
            ++i;
        }
        while (i < lines.size() && (lines[i].kind == Line_Kind::Add || lines[i].kind == Line_Kind::No_Newline)) {
            if (lines[i].kind == Line_Kind::Add) adds.push_back(i);
            ++i;
        }
        for (usize k = 0; k < std::min(dels.size(), adds.size()); ++k)
            _word_pair(doc, doc.rows[first_row + dels[k]], doc.rows[first_row + adds[k]], lines[dels[k]].text,
                       lines[adds[k]].text, temp);
    }
}

// Runs git for the request, in the job's arena.
Diff_Load _load(const Repo& repo, const Diff_Request& r, std::pmr::memory_resource* mem) {
    switch (r.source) {
        case Diff_Source::Commit: return load_commit_file_diff(repo, r.commit, r.path, 3, mem);
        case Diff_Source::Unstaged: return load_worktree_diff(repo, r.path, false, mem);
        case Diff_Source::Staged: return load_worktree_diff(repo, r.path, true, mem);
        case Diff_Source::Untracked: return load_untracked_diff(repo, r.path, mem);
    }
    return Diff_Load{.files = std::pmr::vector<Diff_File>(mem)};
}

void _diff_work(Job* job) {
    auto* dj = static_cast<Diff_Job*>(job->payload);
    Diff_Doc& doc = dj->doc;
    // Files, rows and spans go into the job's arena (the lists were made
    // with it), which the document takes over when it is installed.
    Diff_Load load = _load(job->repo, dj->request, job_mem(job));
    doc.request = dj->request;
    doc.generation = dj->generation;
    if (!load.ok) {
        doc.error = load.error.empty() ? std::string_view("git failed") : load.error;
        return;
    }
    doc.files = std::move(load.files);
    doc.lang = lang_for_path(dj->request.path);
    build_diff_rows(doc, job->temp);
}

void _diff_done(Job* job) {
    auto* dj = static_cast<Diff_Job*>(job->payload);
    App* app = app_ptr;
    Tab* tab = app ? app->tab : nullptr;
    if (!tab || job->generation != tab->generation) return;  // reopened since
    Diff_Slot& slot = diff_slot(*tab, dj->target);
    if (slot.generation != dj->generation) return;  // a newer request was made
    auto doc = std::make_unique<Diff_Doc>(std::move(dj->doc));
    doc->arena = std::move(job->arena);
    job->keep_arena = true;
    logf(Log_Level::Debug, "diff", "%v diff of %q shown", dj->target, dj->request.path);
    slot.doc = std::move(doc);
    slot.anchor = -1;
    slot.caret = -1;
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

std::string_view to_text(Diff_Row_Kind kind) {
    switch (kind) {
        case Diff_Row_Kind::File: return "File";
        case Diff_Row_Kind::Hunk: return "Hunk";
        case Diff_Row_Kind::Line: return "Line";
        case Diff_Row_Kind::Note: return "Note";
    }
    return "?";
}

Diff_Target diff_target_of(Diff_Source source) {
    return source == Diff_Source::Commit ? Diff_Target::Commit : Diff_Target::Changes;
}

Diff_Slot& diff_slot(Tab& tab, Diff_Target target) {
    return tab.diffs[target == Diff_Target::Commit ? 0 : 1];
}

void diff_request(App& app, const Diff_Request& request) {
    Tab* tab = app.tab;
    if (!tab) return;
    Diff_Target target = diff_target_of(request.source);
    Diff_Slot& slot = diff_slot(*tab, target);
    if (request.source == Diff_Source::Commit && slot.doc) {
        const Diff_Request& shown = slot.doc->request;
        if (shown.source == Diff_Source::Commit && shown.commit == request.commit && shown.path == request.path)
            return;
    }
    // Raised before the job exists, so results in flight go stale even when
    // no job can be made.
    slot.generation = ++g_diff_requests;
    Job* job = job_new(&tab->repo, tab->generation, _diff_work, _diff_done);
    if (!job) {
        logf(Log_Level::Warn, "diff", "no job for the diff of %q", request.path);
        return;
    }
    std::pmr::memory_resource* mem = job_mem(job);
    auto* dj = new (mem->allocate(sizeof(Diff_Job), alignof(Diff_Job))) Diff_Job{
        .request = {request.source, request.commit, arena_copy(mem, request.path)},
        .target = target,
        .generation = slot.generation,
        .doc = {.files = std::pmr::vector<Diff_File>(mem), .rows = std::pmr::vector<Diff_Row>(mem)},
    };
    job->payload = dj;
    job_push(Job_Queue_Kind::Read, job);
}

void diff_slot_clear(Tab& tab, Diff_Target target) {
    Diff_Slot& slot = diff_slot(tab, target);
    slot.doc.reset();
    slot.generation = ++g_diff_requests;
    slot.anchor = -1;
    slot.caret = -1;
}

void build_diff_rows(Diff_Doc& doc, std::pmr::memory_resource* temp) {
    if (!temp) temp = std::pmr::new_delete_resource();
    std::pmr::memory_resource* mem = doc.rows.get_allocator().resource();
    doc.rows.clear();
    usize room = 0;
    for (const Diff_File& f : doc.files) {
        room += 2;
        for (const Diff_Hunk& h : f.hunks) room += h.lines.size() + 1;
    }
    doc.rows.reserve(room);

    for (usize fi = 0; fi < doc.files.size(); ++fi) {
        const Diff_File& f = doc.files[fi];
        const u32 file = static_cast<u32>(fi);
        if (_wants_file_row(doc, f)) doc.rows.push_back({.kind = Diff_Row_Kind::File, .file = file});
        if (f.binary) {
            const std::string_view note = f.combined ? kConflictNote : kBinaryNote;
            doc.rows.push_back({.kind = Diff_Row_Kind::Note, .file = file, .note = note});
            continue;
        }
        if (f.hunks.empty()) {
            bool mode_changed = !f.old_mode.empty() && !f.new_mode.empty() && f.old_mode != f.new_mode;
            std::string_view note = kNoContentNote;
            if (mode_changed) {
                std::pmr::string text = format_pmr(mem, "Mode changed %s → %s", f.old_mode, f.new_mode);
                note = arena_copy(mem, text);
            }
            doc.rows.push_back({.kind = Diff_Row_Kind::Note, .file = file, .note = note});
            continue;
        }
        for (usize hi = 0; hi < f.hunks.size(); ++hi) {
            const Diff_Hunk& h = f.hunks[hi];
            const u32 hunk = static_cast<u32>(hi);
            doc.rows.push_back({.kind = Diff_Row_Kind::Hunk, .file = file, .hunk = hunk});
            usize first_row = doc.rows.size();
            for (usize li = 0; li < h.lines.size(); ++li)
                doc.rows.push_back(
                    {.kind = Diff_Row_Kind::Line, .file = file, .hunk = hunk, .line = static_cast<u32>(li)});
            _word_diff_hunk(doc, h, first_row, temp);
        }
    }
}

std::unique_ptr<Diff_Doc> diff_doc_from_text(const Diff_Request& request, std::string_view diff_text,
                                             std::pmr::memory_resource* temp) {
    Arena_Ptr arena = arena_new();
    std::pmr::memory_resource* mem = arena.get();
    auto doc = std::make_unique<Diff_Doc>(Diff_Doc{
        .request = {request.source, request.commit, arena_copy(mem, request.path)},
        .files = parse_diff(arena_copy(mem, diff_text), mem),
        .rows = std::pmr::vector<Diff_Row>(mem),
        .lang = lang_for_path(request.path),
    });
    doc->arena = std::move(arena);
    build_diff_rows(*doc, temp);
    return doc;
}

void diff_doc_destroy(Diff_Doc* doc) { delete doc; }

}  // namespace brenvik
