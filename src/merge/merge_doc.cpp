// Merge document model: building a document from base, ours and theirs,
// writing it out with conflict markers, the texts that resolutions give a
// region, settling regions (whole resolutions, given texts, ticked lines)
// and moving between conflicts.
#include "merge/merge_doc.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "editor/core/elog/log.h"
#include "merge/doc_record.h"

namespace brenvik {

namespace {

constexpr std::string_view kMarkerOurs = "<<<<<<< ours";
constexpr std::string_view kMarkerBase = "||||||| base";
constexpr std::string_view kMarkerSplit = "=======";
constexpr std::string_view kMarkerTheirs = ">>>>>>> theirs";

const Doc_Side& _side(const Merge_Doc* doc, Side side) { return doc->sides[usize(side)]; }

i64 _ours_count(const Region& r) { return r.ours_end - r.ours_start; }
i64 _theirs_count(const Region& r) { return r.theirs_end - r.theirs_start; }

// Text is produced in two passes over the same procedure: one that only
// counts (out == null) and one that fills a buffer of exactly that size, so
// every text is one allocation and nothing is copied twice.
struct Writer {
    char* out = nullptr;
    i64 size = 0;

    void put(std::string_view bytes) {
        if (out && !bytes.empty()) std::memcpy(out + size, bytes.data(), bytes.size());
        size += i64(bytes.size());
    }
    void line(std::string_view text, std::string_view eol) {
        put(text);
        put(eol);
    }
    // `_write_lines`: lines [start, end) of a side, each followed by the EOL.
    void lines(const Doc_Side& side, i64 start, i64 end, std::string_view eol) {
        for (i64 i = start; i < end; ++i) line(side.lines[usize(i)], eol);
    }
    void rope(const Rope_Node* root, i64 start, i64 count) {
        if (out && count > 0) rope_copy(root, start, count, {out + size, usize(count)});
        size += count;
    }
};

template <class Fill>
std::string_view _render(std::pmr::memory_resource* alloc, Fill&& fill) {
    Writer count;
    fill(count);
    if (count.size == 0) return {};
    Writer w{static_cast<char*>(alloc->allocate(usize(count.size), 1))};
    fill(w);
    return {w.out, usize(w.size)};
}

void _write_side(Writer& w, const Merge_Doc* doc, const Region& r, Side side) {
    const Doc_Side& s = _side(doc, side);
    switch (side) {
        case Side::Base: w.lines(s, r.base_start, r.base_end, doc->eol); break;
        case Side::Ours: w.lines(s, r.ours_start, r.ours_end, doc->eol); break;
        case Side::Theirs: w.lines(s, r.theirs_start, r.theirs_end, doc->eol); break;
    }
}

// Ticked lines: the first ours-count picks belong to the ours lines, the rest
// to theirs; a pick the array does not reach is not ticked.
void _write_picked(Writer& w, const Merge_Doc* doc, const Region& r, std::span<const bool> picks,
                   bool theirs_first) {
    i64 ours = _ours_count(r);
    auto ticked = [&](i64 i) { return i < i64(picks.size()) && picks[usize(i)]; };
    auto write_ours = [&] {
        for (i64 i = 0; i < ours; ++i)
            if (ticked(i)) w.line(_side(doc, Side::Ours).lines[usize(r.ours_start + i)], doc->eol);
    };
    auto write_theirs = [&] {
        for (i64 i = 0; i < _theirs_count(r); ++i)
            if (ticked(ours + i)) w.line(_side(doc, Side::Theirs).lines[usize(r.theirs_start + i)], doc->eol);
    };
    if (theirs_first) {
        write_theirs();
        write_ours();
    } else {
        write_ours();
        write_theirs();
    }
}

void _write_resolution(Writer& w, const Merge_Doc* doc, const Region& r, Resolution resolution) {
    switch (resolution) {
        case Resolution::Ours: _write_side(w, doc, r, Side::Ours); break;
        case Resolution::Theirs: _write_side(w, doc, r, Side::Theirs); break;
        case Resolution::Ours_Theirs:
            _write_side(w, doc, r, Side::Ours);
            _write_side(w, doc, r, Side::Theirs);
            break;
        case Resolution::Theirs_Ours:
            _write_side(w, doc, r, Side::Theirs);
            _write_side(w, doc, r, Side::Ours);
            break;
        case Resolution::Base: _write_side(w, doc, r, Side::Base); break;
        case Resolution::Picked: _write_picked(w, doc, r, r.picks, r.theirs_first); break;
        case Resolution::Auto:
        case Resolution::Unresolved:
        case Resolution::Custom: break;
    }
}

std::string_view _picked_text(const Merge_Doc* doc, const Region& r, std::span<const bool> picks, bool theirs_first,
                              std::pmr::memory_resource* alloc) {
    return _render(alloc, [&](Writer& w) { _write_picked(w, doc, r, picks, theirs_first); });
}

struct Picks {
    std::span<const bool> picks;
    bool theirs_first = false;
};

std::span<const bool> _new_picks(Merge_Doc* doc, i64 count, bool ours_ticked, bool theirs_ticked, i64 ours) {
    bool* p = arena_alloc_array<bool>(doc->arena.get(), usize(count));
    for (i64 i = 0; i < count; ++i) p[i] = i < ours ? ours_ticked : theirs_ticked;
    return {p, usize(count)};
}

// The ticks a resolution implies; only conflicts have any.
Picks _picks_for(Merge_Doc* doc, const Region& r, Resolution resolution) {
    if (r.kind != Hunk_Kind::Conflict) return {};
    i64 ours = _ours_count(r), count = ours + _theirs_count(r);
    switch (resolution) {
        case Resolution::Ours: return {_new_picks(doc, count, true, false, ours), false};
        case Resolution::Theirs: return {_new_picks(doc, count, false, true, ours), false};
        case Resolution::Ours_Theirs: return {_new_picks(doc, count, true, true, ours), false};
        case Resolution::Theirs_Ours: return {_new_picks(doc, count, true, true, ours), true};
        case Resolution::Picked: return {r.picks, r.theirs_first};
        default: return {};
    }
}

// Resolutions a caller may settle a region with directly: the others either
// carry state of their own (Picked, Custom) or would silently empty a
// conflict without bringing its markers back (Auto).
bool _settles(Resolution resolution) {
    switch (resolution) {
        case Resolution::Ours:
        case Resolution::Theirs:
        case Resolution::Ours_Theirs:
        case Resolution::Theirs_Ours:
        case Resolution::Base:
        case Resolution::Unresolved: return true;
        default: return false;
    }
}

// Only conflicts are settled: an Unresolved region that is not a conflict
// would write markers for clean lines, and typing into it would leave an
// Unresolved region with text.
bool _is_conflict(const Merge_Doc* doc, i64 index) {
    return doc && index >= 0 && index < i64(doc->regions.size()) &&
           doc->regions[usize(index)].kind == Hunk_Kind::Conflict;
}

// The record of doc_resolve, without the group boundaries.
void _resolve_one(Merge_Doc* doc, i64 index, Resolution resolution) {
    char buffer[4096];
    std::pmr::monotonic_buffer_resource temp(buffer, sizeof buffer);
    const Region& r = doc->regions[usize(index)];
    std::string_view text = region_text_for(doc, r, resolution, &temp);
    Picks picks = _picks_for(doc, r, resolution);
    _record(doc, r.output_start, r.output_end - r.output_start, text, false, resolution, index, picks.picks,
            picks.theirs_first, false);
}

// Whether the output ends with a line break: the side that supplies the last
// region decides. Where all sides agree on the lines (Unchanged, Both_Same),
// a side that added or dropped the final break changed it, as a line change
// would; an open conflict or a typed text keeps ours' ending.
bool _final_newline(const Merge_Doc* doc) {
    const Region& r = doc->regions.back();
    bool base = _side(doc, Side::Base).ends_with_newline;
    bool ours = _side(doc, Side::Ours).ends_with_newline;
    bool theirs = _side(doc, Side::Theirs).ends_with_newline;
    switch (r.resolution) {
        case Resolution::Auto:
            switch (r.kind) {
                case Hunk_Kind::Ours_Changed: return ours;
                case Hunk_Kind::Theirs_Changed: return theirs;
                case Hunk_Kind::Unchanged:
                case Hunk_Kind::Both_Same: return ours != base ? ours : theirs;
                case Hunk_Kind::Conflict: return ours;
            }
            return ours;
        case Resolution::Ours: return ours;
        case Resolution::Theirs: return theirs;
        case Resolution::Base: return base;
        case Resolution::Ours_Theirs: return _theirs_count(r) > 0 ? theirs : ours;
        case Resolution::Theirs_Ours: return _ours_count(r) > 0 ? ours : theirs;
        case Resolution::Picked: {
            // The side of the last ticked line written.
            i64 n_ours = _ours_count(r);
            bool any_ours = false, any_theirs = false;
            for (i64 i = 0; i < i64(r.picks.size()); ++i) (i < n_ours ? any_ours : any_theirs) |= r.picks[usize(i)];
            bool last_is_theirs = r.theirs_first ? !any_ours : any_theirs;
            return last_is_theirs ? theirs : ours;
        }
        case Resolution::Unresolved:
        case Resolution::Custom: return ours;
    }
    return ours;
}

// Keeps a vector built in the arena alive for the arena's lifetime: the
// vector object itself goes into the arena and is never destroyed, so its
// storage is never handed back.
template <class T>
std::span<const T> _keep(Arena* arena, std::pmr::vector<T>&& v) {
    auto* kept = new (arena->allocate(sizeof(std::pmr::vector<T>), alignof(std::pmr::vector<T>)))
        std::pmr::vector<T>(std::move(v));
    return {kept->data(), kept->size()};
}

void _build(Merge_Doc* doc, std::string_view path, std::string_view base, std::string_view ours,
            std::string_view theirs) {
    Arena* arena = doc->arena.get();
    rope_pool_init(doc->pool, arena, kMergeDocPoolBlock);
    doc->path = arena_copy(arena, path);
    doc->undo_list.reserve(256);

    // The interner and the diff's scripts and maps are needed only while
    // building; they come from the heap so that their memory goes back now
    // instead of staying in the document arena for its whole life.
    std::pmr::memory_resource* heap = std::pmr::new_delete_resource();
    Interner interner = interner_init(1024, heap);
    const std::string_view texts[3] = {base, ours, theirs};
    for (usize s = 0; s < 3; ++s) {
        Doc_Side& side = doc->sides[s];
        side.text = arena_copy(arena, texts[s]);
        side.lines = _keep(arena, split_lines(side.text, arena));
        side.ids = _keep(arena, intern_lines(&interner, side.lines, arena));
        side.ends_with_newline = side.text.empty() || side.text.back() == '\n';
    }
    interner_destroy(&interner);

    usize first_break = ours.find('\n');
    doc->eol = first_break != std::string_view::npos && first_break > 0 && ours[first_break - 1] == '\r'
                   ? std::string_view("\r\n")
                   : std::string_view("\n");

    Hunk_List hunks = diff3_ids(doc->sides[0].ids, doc->sides[1].ids, doc->sides[2].ids, heap);
    // All three texts empty give no hunk; one empty region keeps every edit
    // path the same as in any other document.
    if (hunks.empty()) hunks.push_back(Diff3_Hunk{});

    Region* regions = arena_alloc_array<Region>(arena, hunks.size());
    for (usize i = 0; i < hunks.size(); ++i) {
        const Diff3_Hunk& h = hunks[i];
        Region& r = *new (&regions[i]) Region;
        r.kind = h.kind;
        r.base_start = h.base_start;
        r.base_end = h.base_end;
        r.ours_start = h.ours_start;
        r.ours_end = h.ours_end;
        r.theirs_start = h.theirs_start;
        r.theirs_end = h.theirs_end;
        r.resolution = h.kind == Hunk_Kind::Conflict ? Resolution::Unresolved : Resolution::Auto;
    }
    doc->regions = {regions, hunks.size()};

    auto side_of = [](const Region& r) {
        return r.kind == Hunk_Kind::Theirs_Changed ? Side::Theirs : Side::Ours;
    };
    auto fill = [&](Writer& w) {
        for (Region& r : doc->regions) {
            r.output_start = w.size;
            if (r.kind != Hunk_Kind::Conflict) _write_side(w, doc, r, side_of(r));
            r.output_end = w.size;
        }
    };
    std::pmr::string initial(heap);
    Writer count;
    fill(count);
    initial.resize(usize(count.size));
    Writer w{initial.data()};
    fill(w);

    doc->result = rope_create(&doc->pool);
    if (!initial.empty()) doc->result = rope_insert(doc->result, 0, initial, &doc->pool);
}

}  // namespace

std::string_view to_text(Side side) {
    switch (side) {
        case Side::Base: return "Base";
        case Side::Ours: return "Ours";
        case Side::Theirs: return "Theirs";
    }
    return "?";
}

std::string_view to_text(Resolution resolution) {
    switch (resolution) {
        case Resolution::Auto: return "Auto";
        case Resolution::Unresolved: return "Unresolved";
        case Resolution::Ours: return "Ours";
        case Resolution::Theirs: return "Theirs";
        case Resolution::Ours_Theirs: return "Ours_Theirs";
        case Resolution::Theirs_Ours: return "Theirs_Ours";
        case Resolution::Base: return "Base";
        case Resolution::Picked: return "Picked";
        case Resolution::Custom: return "Custom";
    }
    return "?";
}

Merge_Doc* doc_create(std::string_view path, std::string_view base, std::string_view ours, std::string_view theirs) {
    Merge_Doc* doc = new (std::nothrow) Merge_Doc;
    if (!doc) return nullptr;
    try {
        doc->arena = arena_new();
        doc->undo_arena = arena_new();
        _build(doc, path, base, ours, theirs);
    } catch (const std::bad_alloc&) {
        logf(Log_Level::Error, "merge", "out of memory building the merge document of %s", path);
        doc_destroy(doc);
        return nullptr;
    }
    i64 conflicts = std::count_if(doc->regions.begin(), doc->regions.end(),
                                  [](const Region& r) { return r.kind == Hunk_Kind::Conflict; });
    logf(Log_Level::Debug, "merge", "%s: %d regions, %d conflicts", path, i64(doc->regions.size()), conflicts);
    return doc;
}

void doc_destroy(Merge_Doc* doc) {
    // The pool and the rope live in the document arena and go with it.
    delete doc;
}

Doc_Output doc_output(const Merge_Doc* doc, std::pmr::memory_resource* alloc) {
    Doc_Output out;
    if (!doc || doc->regions.empty()) return out;
    std::string_view eol = doc->eol;
    out.text = _render(alloc, [&](Writer& w) {
        for (const Region& r : doc->regions) {
            if (r.resolution != Resolution::Unresolved) {
                w.rope(doc->result, r.output_start, r.output_end - r.output_start);
                continue;
            }
            out.resolved = false;
            w.line(kMarkerOurs, eol);
            _write_side(w, doc, r, Side::Ours);
            w.line(kMarkerBase, eol);
            _write_side(w, doc, r, Side::Base);
            w.line(kMarkerSplit, eol);
            _write_side(w, doc, r, Side::Theirs);
            w.line(kMarkerTheirs, eol);
        }
    });
    if (out.text.ends_with(eol) && !_final_newline(doc)) out.text.remove_suffix(eol.size());
    return out;
}

std::string_view region_text_for(const Merge_Doc* doc, const Region& region, Resolution resolution,
                                 std::pmr::memory_resource* alloc) {
    return _render(alloc, [&](Writer& w) { _write_resolution(w, doc, region, resolution); });
}

void doc_resolve(Merge_Doc* doc, i64 index, Resolution resolution) {
    if (!_is_conflict(doc, index) || !_settles(resolution)) return;
    doc->undo_group += 1;
    _resolve_one(doc, index, resolution);
    doc->undo_group += 1;
}

i32 doc_resolve_all(Merge_Doc* doc, Resolution resolution) {
    if (!doc) return 0;
    if (!_settles(resolution)) return doc->undo_group;
    doc->undo_group += 1;
    for (i64 i = 0; i < i64(doc->regions.size()); ++i)
        if (doc->regions[usize(i)].resolution == Resolution::Unresolved) _resolve_one(doc, i, resolution);
    doc->undo_group += 1;
    return doc->undo_group;
}

void doc_resolve_text(Merge_Doc* doc, i64 index, std::string_view text) {
    if (!_is_conflict(doc, index)) return;
    // Each piece between "\n"s becomes one line with the EOL; an empty last
    // piece (the text ended in "\n") is no line.
    auto fill = [&](Writer& w) {
        usize start = 0;
        while (start < text.size()) {
            usize end = text.find('\n', start);
            std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
            while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
            w.line(piece, doc->eol);
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    };
    std::pmr::monotonic_buffer_resource temp;
    std::string_view lines = _render(&temp, fill);
    const Region& r = doc->regions[usize(index)];
    doc->undo_group += 1;
    _record(doc, r.output_start, r.output_end - r.output_start, lines, false, Resolution::Custom, index, {}, false,
            false);
    doc->undo_group += 1;
}

void doc_pick_lines(Merge_Doc* doc, i64 index, Side side, i64 first_line, i64 last_line, bool ticked) {
    if (!_is_conflict(doc, index) || (side != Side::Ours && side != Side::Theirs)) return;
    const Region& r = doc->regions[usize(index)];
    if (r.resolution == Resolution::Base || r.resolution == Resolution::Custom) return;
    i64 ours = _ours_count(r), theirs = _theirs_count(r), count = ours + theirs;
    bool* picks = arena_alloc_array<bool>(doc->arena.get(), usize(count));
    for (i64 i = 0; i < count; ++i) picks[i] = i64(r.picks.size()) == count && r.picks[usize(i)];

    if (first_line > last_line) std::swap(first_line, last_line);
    i64 side_start = side == Side::Ours ? r.ours_start : r.theirs_start;
    i64 side_count = side == Side::Ours ? ours : theirs;
    i64 offset = side == Side::Ours ? 0 : ours;
    i64 lo = std::max<i64>(first_line - side_start, 0), hi = std::min(last_line - side_start, side_count - 1);
    for (i64 p = lo; p <= hi; ++p) picks[offset + p] = ticked;

    i64 ticked_ours = std::count(picks, picks + ours, true);
    i64 ticked_theirs = std::count(picks + ours, picks + count, true);
    Resolution resolution = Resolution::Picked;
    if (ticked_ours + ticked_theirs == 0) {
        resolution = Resolution::Unresolved;
    } else if (ticked_ours == ours && ticked_theirs == theirs) {
        resolution = ours == 0     ? Resolution::Theirs
                     : theirs == 0 ? Resolution::Ours
                     : r.theirs_first ? Resolution::Theirs_Ours
                                      : Resolution::Ours_Theirs;
    } else if (ticked_ours == ours && ticked_theirs == 0) {
        resolution = Resolution::Ours;
    } else if (ticked_ours == 0 && ticked_theirs == theirs) {
        resolution = Resolution::Theirs;
    }

    std::span<const bool> new_picks(picks, usize(count));
    std::pmr::monotonic_buffer_resource temp;
    std::string_view text = _picked_text(doc, r, new_picks, r.theirs_first, &temp);
    bool unresolved = resolution == Resolution::Unresolved;
    doc->undo_group += 1;
    _record(doc, r.output_start, r.output_end - r.output_start, text, false, resolution, index,
            unresolved ? std::span<const bool>{} : new_picks, !unresolved && r.theirs_first, false);
    doc->undo_group += 1;
}

i64 doc_next_conflict(const Merge_Doc* doc, i64 after) {
    if (!doc) return -1;
    i64 n = i64(doc->regions.size());
    for (i64 k = 0; k < n; ++k) {
        i64 i = after < 0 ? k : (after + 1 + k) % n;
        if (doc->regions[usize(i)].resolution == Resolution::Unresolved) return i;
    }
    for (i64 i = 0; i < n; ++i)
        if (doc->regions[usize(i)].kind == Hunk_Kind::Conflict) return i;
    return -1;
}

i64 doc_conflict_at(const Merge_Doc* doc, i64 offset) {
    if (!doc) return -1;
    for (usize i = 0; i < doc->regions.size() && doc->regions[i].output_start <= offset; ++i) {
        const Region& r = doc->regions[i];
        if (r.kind == Hunk_Kind::Conflict && r.resolution == Resolution::Unresolved && r.output_start == offset &&
            r.output_end == offset)
            return i64(i);
    }
    for (usize i = 0; i < doc->regions.size(); ++i) {
        const Region& r = doc->regions[i];
        if (r.kind == Hunk_Kind::Conflict && r.output_start <= offset && offset < r.output_end) return i64(i);
    }
    return -1;
}

i64 doc_length(const Merge_Doc* doc) { return doc ? rope_length(doc->result) : 0; }

std::string_view doc_result_text(const Merge_Doc* doc, std::pmr::memory_resource* alloc) {
    return _render(alloc, [&](Writer& w) { w.rope(doc->result, 0, doc_length(doc)); });
}

}  // namespace brenvik
