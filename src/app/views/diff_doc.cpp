// Diff documents: the request (one generation per target and tab, so only the
// latest answer is ever installed), the read job that runs git and builds the
// rows with their word highlights, and the installation on the UI thread.
// A document lives wholly in the arena of the job that built it.
#include "app/views/diff_doc.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "app/app.h"
#include "app/repo/jobs.h"
#include "app/tab.h"
#include "core/fnv.h"
#include "core/format.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"
#include "git/cmd.h"
#include "git/scan.h"

namespace brenvik {
namespace {

// Shared by every tab and target, so a generation is never given out twice.
i64 g_diff_requests = 0;

// What the job found: a document to install, or that the shown one still
// answers (the file was not written, or git printed the same bytes).
enum class Diff_Outcome : u8 { New_Doc, Unchanged, Same_Text };

struct Diff_Job {
    Diff_Request request;  // paths in the job's arena
    Diff_Target target = Diff_Target::Changes;
    i64 generation = 0;
    Diff_Doc doc;
    // The shown document of the same file: its file stamp (when `check`) and
    // its text's fingerprint (when `has_shown`).
    bool check = false;
    Work_File_Stamp shown_file;
    bool has_shown = false;
    u64 shown_hash = 0;
    i64 shown_size = 0;
    // Filled by the work.
    Diff_Outcome outcome = Diff_Outcome::New_Doc;
    Work_File_Stamp file;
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
// git has no diff of a repository inside the work tree that it does not
// track, and staging it records a commit, not its files.
constexpr std::string_view kNestedRepoNote =
    "A repository of its own — staging it records the commit it has checked out, not its files";

bool _wants_file_row(const Diff_Doc& doc, const Diff_File& f) {
    // A conflicted file alone is named by the view's header bar; a row
    // naming it again would only repeat it.
    if (doc.files.size() == 1 && f.combined) return false;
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

// Keeps `doc.wide` the lines with the largest bounds, largest first; the
// bound of every line not kept goes to `wide_rest`.
void _note_width(Diff_Doc& doc, u32 row, u64 cells) {
    if (doc.wide_count == kDiffWideLines && cells <= doc.wide[kDiffWideLines - 1].cells) {
        doc.wide_rest = std::max(doc.wide_rest, cells);
        return;
    }
    if (doc.wide_count == kDiffWideLines) {
        doc.wide_rest = std::max(doc.wide_rest, doc.wide[kDiffWideLines - 1].cells);
        --doc.wide_count;
    }
    usize at = doc.wide_count++;
    for (; at > 0 && doc.wide[at - 1].cells < cells; --at) doc.wide[at] = doc.wide[at - 1];
    doc.wide[at] = Diff_Wide_Line{row, cells};
}

bool _reads_work_tree(Diff_Source source) {
    return source == Diff_Source::Unstaged || source == Diff_Source::Untracked;
}

Work_File_Stamp _stamp_of(const Repo& repo, std::string_view path) {
    std::string full = repo.root;
    full += '/';
    full += path;
    struct stat st {};
    if (lstat(full.c_str(), &st) != 0) return {};
    // A file written within the file system's timestamp tick of now may be
    // written again in the same tick without its stamp changing: such a
    // stamp proves nothing (racy), and the file is read again next time.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return Work_File_Stamp{
        .exists = true,
        .racy = now.tv_sec - st.st_mtim.tv_sec < 2,
        .size = i64(st.st_size),
        .mtime_ns = i64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
        .ctime_ns = i64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec,
        .inode = u64(st.st_ino),
        .mode = u32(st.st_mode),
    };
}

// The size of the file a too-large diff is about: the work-tree file, else
// the blob of the new side (or the old one when the file was deleted).
i64 _size_of(const Repo& repo, const Diff_Request& r, const Work_File_Stamp& file, std::pmr::memory_resource* mem) {
    if (_reads_work_tree(r.source)) return file.exists ? file.size : -1;
    const Oid_Hex hex = oid_hex(r.commit);
    std::string_view where = r.source == Diff_Source::Commit ? hex.text() : "";
    for (std::string_view path : {r.path, r.old_path}) {
        if (path.empty()) continue;
        std::pmr::string spec = format_pmr(mem, "%s:%s", where, path);
        const std::string_view args[] = {"cat-file", "-s", spec};
        Process_Result run = git_run(repo, Mode::Read, args, mem);
        i64 size = 0;
        if (run.ok && scan::parse_int(trim(run.stdout), &size)) return size;
        if (r.source == Diff_Source::Commit) {
            // A deleted file is found in the commit's first parent.
            std::pmr::string parent = format_pmr(mem, "%s^:%s", where, path);
            const std::string_view again[] = {"cat-file", "-s", parent};
            run = git_run(repo, Mode::Read, again, mem);
            if (run.ok && scan::parse_int(trim(run.stdout), &size)) return size;
        }
    }
    return -1;
}

// Runs git for the request, in the job's arena; the output is not parsed.
Diff_Load _load(const Repo& repo, const Diff_Request& r, std::pmr::memory_resource* mem) {
    Diff_Load_Options options{.old_path = r.old_path, .max_output = r.whole ? 0 : kDiffBudget, .parse = false};
    switch (r.source) {
        case Diff_Source::Commit: return load_commit_file_diff(repo, r.commit, r.path, 3, mem, options);
        case Diff_Source::Unstaged: return load_worktree_diff(repo, r.path, false, mem, options);
        case Diff_Source::Staged: return load_worktree_diff(repo, r.path, true, mem, options);
        case Diff_Source::Untracked: return load_untracked_diff(repo, r.path, mem, options);
    }
    return Diff_Load{.files = std::pmr::vector<Diff_File>(mem)};
}

void _diff_work(Job* job) {
    auto* dj = static_cast<Diff_Job*>(job->payload);
    Diff_Doc& doc = dj->doc;
    const Diff_Request& r = dj->request;
    doc.request = r;
    doc.generation = dj->generation;
    // Stamped before git reads the file, so a write during the run shows
    // up as a changed stamp at the next refresh.
    if (_reads_work_tree(r.source)) {
        dj->file = _stamp_of(job->repo, r.path);
        if (dj->check && !dj->file.racy && dj->file == dj->shown_file) {
            dj->outcome = Diff_Outcome::Unchanged;
            return;
        }
    }
    // An untracked folder is a repository of its own (git lists no other
    // folder whole): it would be staged as the commit it has checked out.
    if (r.source == Diff_Source::Untracked && dj->file.exists && S_ISDIR(dj->file.mode)) {
        std::pmr::memory_resource* mem = job_mem(job);
        doc.files.push_back(Diff_File{.new_path = arena_copy(mem, r.path),
                                      .status = Diff_Status::Added,
                                      .new_mode = "160000",
                                      .submodule = true,
                                      .hunks = std::pmr::vector<Diff_Hunk>(mem)});
        doc.text_hash = fnv1a64(kNestedRepoNote);
        doc.text_size = i64(kNestedRepoNote.size());
        if (dj->has_shown && doc.text_hash == dj->shown_hash && doc.text_size == dj->shown_size) {
            dj->outcome = Diff_Outcome::Same_Text;
            return;
        }
        build_diff_rows(doc, job->temp);
        return;
    }
    // An untracked file's diff is the file itself: its size says enough.
    if (r.source == Diff_Source::Untracked && !r.whole && dj->file.exists && dj->file.size > kDiffBudget) {
        doc.too_large = true;
        doc.file_size = dj->file.size;
        return;
    }
    // Files, rows and spans go into the job's arena (the lists were made
    // with it), which the document takes over when it is installed.
    Diff_Load load = _load(job->repo, r, job_mem(job));
    if (load.too_large) {
        doc.too_large = true;
        doc.file_size = _size_of(job->repo, r, dj->file, job->temp);
        return;
    }
    if (!load.ok) {
        doc.error = load.error.empty() ? std::string_view("git failed") : load.error;
        return;
    }
    doc.text_hash = fnv1a64(load.text);
    doc.text_size = i64(load.text.size());
    if (dj->has_shown && doc.text_hash == dj->shown_hash && doc.text_size == dj->shown_size) {
        dj->outcome = Diff_Outcome::Same_Text;
        return;
    }
    doc.files = parse_diff(load.text, job_mem(job));
    doc.lang = lang_for_path(r.path);
    build_diff_rows(doc, job->temp);
}

bool _same_file(const Diff_Request& a, const Diff_Request& b) {
    return a.source == b.source && a.commit == b.commit && a.path == b.path && a.old_path == b.old_path &&
           a.whole == b.whole;
}

void _diff_done(Job* job) {
    auto* dj = static_cast<Diff_Job*>(job->payload);
    App* app = app_ptr;
    Tab* tab = app ? app->tab : nullptr;
    if (!tab || job->generation != tab->generation) return;  // reopened since
    Diff_Slot& slot = diff_slot(*tab, dj->target);
    if (slot.generation != dj->generation) return;  // a newer request was made
    if (dj->outcome != Diff_Outcome::New_Doc) {
        // The shown document still answers: it now stands for this request,
        // and its line selection stays as it is.
        if (!slot.doc) return;
        slot.doc->generation = dj->generation;
        slot.doc->request.entry_stamp = dj->request.entry_stamp;
        if (_reads_work_tree(dj->request.source)) slot.file = dj->file;
        return;
    }
    auto doc = std::make_unique<Diff_Doc>(std::move(dj->doc));
    if (doc->too_large) {
        // The note needs only the paths; the text read up to the budget
        // goes with the job (`files` and `rows` are empty and never grow).
        doc->arena = arena_new(4096);
        doc->request.path = arena_copy(doc->arena.get(), doc->request.path);
        doc->request.old_path = arena_copy(doc->arena.get(), doc->request.old_path);
    } else {
        doc->arena = std::move(job->arena);
        job->keep_arena = true;
    }
    if (slot.doc && _same_file(slot.doc->request, doc->request)) {
        // The same file changed under the user: its buttons may have moved.
        slot.replaced_at = app->ui.time;
        if (!diff_keep_selection(*slot.doc, *doc, &slot.anchor, &slot.caret)) slot.anchor = slot.caret = -1;
    } else {
        slot.anchor = slot.caret = -1;
    }
    logf(Log_Level::Debug, "diff", "%v diff of %q shown", dj->target, dj->request.path);
    slot.doc = std::move(doc);
    slot.file = dj->file;
}

// One line of a document, as the selection remembers it.
struct Line_At {
    const Diff_File* file = nullptr;
    const Diff_Line* line = nullptr;
};

Line_At _line_at(const Diff_Doc& doc, i64 row) {
    if (row < 0 || row >= i64(doc.rows.size())) return {};
    const Diff_Row& r = doc.rows[usize(row)];
    if (r.kind != Diff_Row_Kind::Line) return {};
    const Diff_File& f = doc.files[r.file];
    return {&f, &f.hunks[r.hunk].lines[r.line]};
}

bool _same_path(const Diff_File& a, const Diff_File& b) { return a.new_path == b.new_path && a.old_path == b.old_path; }

// The row of `to` showing the line at `row` of `from`: same file, kind and
// text, and the nearest line numbers (the same ones when nothing moved).
i64 _find_line(const Diff_Doc& from, i64 row, const Diff_Doc& to) {
    Line_At want = _line_at(from, row);
    if (!want.line) return -1;
    i64 best = -1, best_distance = 0;
    for (i64 i = 0; i < i64(to.rows.size()); ++i) {
        Line_At at = _line_at(to, i);
        if (!at.line || at.line->kind != want.line->kind || at.line->text != want.line->text) continue;
        if (!_same_path(*at.file, *want.file)) continue;
        i64 distance = std::llabs(i64(at.line->old_no) - want.line->old_no) +
                       std::llabs(i64(at.line->new_no) - want.line->new_no);
        if (best < 0 || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

// The changed lines of rows lo..hi, in order.
std::vector<const Diff_Line*> _changed_lines(const Diff_Doc& doc, i64 lo, i64 hi) {
    std::vector<const Diff_Line*> out;
    for (i64 i = std::max<i64>(lo, 0); i <= hi && i < i64(doc.rows.size()); ++i) {
        Line_At at = _line_at(doc, i);
        if (at.line && (at.line->kind == Line_Kind::Add || at.line->kind == Line_Kind::Del)) out.push_back(at.line);
    }
    return out;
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

u64 diff_entry_stamp(const Status_Entry& e) {
    u64 h = fnv1a64_u64(u64(e.kind));
    h = fnv1a64_u64(u64(e.x) << 8 | e.y, h);
    h = fnv1a64(e.fields, h);
    h = fnv1a64_u64(e.orig_path.size(), h);
    h = fnv1a64(e.orig_path, h);
    return h == 0 ? 1 : h;
}

void diff_request(App& app, const Diff_Request& asked) {
    Tab* tab = app.tab;
    if (!tab) return;
    Diff_Target target = diff_target_of(asked.source);
    Diff_Slot& slot = diff_slot(*tab, target);
    Diff_Request request = asked;
    const bool same_file = slot.requested_any && slot.requested_source == request.source &&
                           slot.requested_commit == request.commit && slot.requested_path == request.path &&
                           slot.requested_old_path == request.old_path;
    if (same_file && slot.requested_whole) request.whole = true;
    if (request.source == Diff_Source::Commit && slot.doc) {
        const Diff_Request& shown = slot.doc->request;
        if (shown.source == Diff_Source::Commit && shown.commit == request.commit && shown.path == request.path &&
            shown.old_path == request.old_path && shown.whole == request.whole)
            return;
    }
    const bool same_entry = same_file && slot.requested_whole == request.whole && request.entry_stamp != 0 &&
                            slot.requested_stamp == request.entry_stamp;
    // The index and HEAD sides are named by the entry's object ids: the
    // answer given (or on its way) is still right.
    if (same_entry && request.source == Diff_Source::Staged) return;
    const Diff_Doc* shown = slot.doc.get();
    const bool shown_answers = shown && _same_file(shown->request, request) && shown->generation == slot.generation;

    // Raised before the job exists, so results in flight go stale even when
    // no job can be made.
    slot.generation = ++g_diff_requests;
    slot.requested_any = true;
    slot.requested_source = request.source;
    slot.requested_commit = request.commit;
    slot.requested_path.assign(request.path);
    slot.requested_old_path.assign(request.old_path);
    slot.requested_whole = request.whole;
    slot.requested_stamp = request.entry_stamp;
    Job* job = job_new(&tab->repo, tab->generation, _diff_work, _diff_done);
    if (!job) {
        logf(Log_Level::Warn, "diff", "no job for the diff of %q", request.path);
        return;
    }
    std::pmr::memory_resource* mem = job_mem(job);
    auto* dj = new (mem->allocate(sizeof(Diff_Job), alignof(Diff_Job))) Diff_Job{
        .request = {request.source, request.commit, arena_copy(mem, request.path), arena_copy(mem, request.old_path),
                    request.whole, request.entry_stamp},
        .target = target,
        .generation = slot.generation,
        .doc = {.files = std::pmr::vector<Diff_File>(mem), .rows = std::pmr::vector<Diff_Row>(mem)},
    };
    if (shown_answers && shown->error.empty()) {
        // A diff past the budget was not read, so it has no text to compare;
        // its work-tree file unchanged under the same entry still answers.
        dj->check = same_entry && _reads_work_tree(request.source);
        dj->shown_file = slot.file;
        if (!shown->too_large) {
            dj->has_shown = true;
            dj->shown_hash = shown->text_hash;
            dj->shown_size = shown->text_size;
        }
    }
    job->payload = dj;
    job_push(Job_Queue_Kind::Read, job);
}

void diff_slot_clear(Tab& tab, Diff_Target target) {
    Diff_Slot& slot = diff_slot(tab, target);
    slot.doc.reset();
    slot.generation = ++g_diff_requests;
    slot.anchor = -1;
    slot.caret = -1;
    slot.requested_any = false;
    slot.requested_whole = false;
    slot.file = {};
}

bool diff_keep_selection(const Diff_Doc& from, const Diff_Doc& to, i64* anchor, i64* caret) {
    if (*anchor < 0) return true;
    i64 a = _find_line(from, *anchor, to), c = _find_line(from, *caret, to);
    if (a < 0 || c < 0) return false;
    std::vector<const Diff_Line*> was = _changed_lines(from, std::min(*anchor, *caret), std::max(*anchor, *caret));
    std::vector<const Diff_Line*> now = _changed_lines(to, std::min(a, c), std::max(a, c));
    if (was.size() != now.size()) return false;
    for (usize i = 0; i < was.size(); ++i)
        if (was[i]->kind != now[i]->kind || was[i]->text != now[i]->text) return false;
    *anchor = a;
    *caret = c;
    return true;
}

u64 diff_line_cells(std::string_view text) {
    u64 cells = text.size();
    for (char ch : text) {
        const u8 c = static_cast<u8>(ch);
        if (c == '\t') cells += 3;
        else if (c < 0x20 || c == 0x7f) cells += 1;
    }
    return cells;
}

void build_diff_rows(Diff_Doc& doc, std::pmr::memory_resource* temp) {
    if (!temp) temp = std::pmr::new_delete_resource();
    std::pmr::memory_resource* mem = doc.rows.get_allocator().resource();
    doc.rows.clear();
    doc.wide_count = 0;
    doc.wide_rest = 0;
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
        if (f.submodule && f.hunks.empty()) {
            doc.rows.push_back({.kind = Diff_Row_Kind::Note, .file = file, .note = kNestedRepoNote});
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
            for (usize li = 0; li < h.lines.size(); ++li) {
                if (h.lines[li].kind != Line_Kind::No_Newline) {
                    std::string_view text = h.lines[li].text;
                    while (text.ends_with('\r')) text.remove_suffix(1);  // as the view draws it
                    _note_width(doc, u32(doc.rows.size()), diff_line_cells(text));
                }
                doc.rows.push_back(
                    {.kind = Diff_Row_Kind::Line, .file = file, .hunk = hunk, .line = static_cast<u32>(li)});
            }
            _word_diff_hunk(doc, h, first_row, temp);
        }
    }
}

std::unique_ptr<Diff_Doc> diff_doc_from_text(const Diff_Request& request, std::string_view diff_text,
                                             std::pmr::memory_resource* temp) {
    Arena_Ptr arena = arena_new();
    std::pmr::memory_resource* mem = arena.get();
    auto doc = std::make_unique<Diff_Doc>(Diff_Doc{
        .request = {request.source, request.commit, arena_copy(mem, request.path), arena_copy(mem, request.old_path),
                    request.whole, request.entry_stamp},
        .files = parse_diff(arena_copy(mem, diff_text), mem),
        .rows = std::pmr::vector<Diff_Row>(mem),
        .lang = lang_for_path(request.path),
        .text_hash = fnv1a64(diff_text),
        .text_size = i64(diff_text.size()),
    });
    doc->arena = std::move(arena);
    build_diff_rows(*doc, temp);
    return doc;
}

void diff_doc_destroy(Diff_Doc* doc) { delete doc; }

}  // namespace brenvik
