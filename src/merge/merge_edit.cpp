// Merge document editing: the recording step every change goes through,
// undo memory compaction, grouped undo and redo, the editor's edit with its
// handling of typed conflicts, and the Text_Source procedures over the result.
#include <algorithm>
#include <cstring>
#include <new>

#include "merge/doc_record.h"
#include "merge/merge_doc.h"

namespace brenvik {

namespace {

// Compaction waits until the undo arena holds this much and at least half of
// it belongs to no entry any more (dropped redo tails). Copying only then
// costs each recorded byte a bounded number of copies, so recording stays
// constant time however long the history grows.
constexpr i64 kUndoCompactBytes = i64{8} << 20;

// Must count the same bytes that `_record` and the two copy helpers add to the arena counter,
// since `_maybe_compact` compares the live total with the arena total.
i64 _entry_bytes(const Undo_Entry& e) {
    return i64(e.removed.size() + e.inserted.size() + (e.before.size() + e.after.size()) * sizeof(Region));
}

std::string_view _copy_text(Arena* arena, i64* counter, std::string_view text) {
    *counter += i64(text.size());
    return arena_copy(arena, text);
}

std::span<const Region> _copy_regions(Arena* arena, i64* counter, std::span<const Region> regions) {
    // The copy is shallow: `picks` still points at the shared arrays in the document arena, so
    // their bytes are not counted as undo memory.
    Region* copy = arena_alloc_array<Region>(arena, regions.size());
    if (!regions.empty()) std::memcpy(static_cast<void*>(copy), regions.data(), regions.size() * sizeof(Region));
    *counter += i64(regions.size() * sizeof(Region));
    return {copy, regions.size()};
}

// Replaces `removed` bytes at `offset` by `text` in the result rope.
void _apply(Merge_Doc* doc, i64 offset, i64 removed, std::string_view text) {
    // Deletion goes first, so `offset` means the same place for both steps. Each call may hand
    // back a new root, which has to be stored before the next one.
    if (removed > 0) doc->result = rope_delete(doc->result, offset, removed, &doc->pool);
    if (!text.empty()) doc->result = rope_insert(doc->result, offset, text, &doc->pool);
}

void _shift_regions(Merge_Doc* doc, usize from, i64 delta) {
    if (delta == 0) return;
    for (usize i = from; i < doc->regions.size(); ++i) {
        doc->regions[i].output_start += delta;
        doc->regions[i].output_end += delta;
    }
}

// Snapshots hold absolute offsets, so the regions they cover are simply overwritten, while the
// regions behind them need the shift. `before` and `after` have the same length, so either works
// as the count.
void _restore(Merge_Doc* doc, const Undo_Entry& e, std::span<const Region> snapshot, i64 delta) {
    _shift_regions(doc, usize(e.first_region) + e.before.size(), delta);
    std::copy(snapshot.begin(), snapshot.end(), doc->regions.begin() + e.first_region);
}

// Being empty is not enough: a conflict settled with a side that has no lines is empty too, but it
// is not open.
bool _is_empty_open_conflict(const Region& r, i64 at) {
    return r.kind == Hunk_Kind::Conflict && r.resolution == Resolution::Unresolved && r.output_start == at &&
           r.output_end == at;
}

// The regions that touch [o, o + r], both ends inclusive, so empty regions at
// o and regions that merely meet the range count. Regions tile the result,
// so the run is contiguous and never empty for an offset inside it.
void _affected(const Merge_Doc* doc, i64 o, i64 r, i64* first, i64* last) {
    *first = *last = -1;
    for (usize i = 0; i < doc->regions.size(); ++i) {
        const Region& g = doc->regions[i];
        // Both tests are strict, which keeps regions that merely touch. With ranges [0,5), [5,5),
        // [5,9) and a plain insertion at 5, the run is all three regions.
        if (g.output_start > o + r) break;
        if (g.output_end < o) continue;
        if (*first < 0) *first = i64(i);
        *last = i64(i);
    }
    if (*first < 0) *first = *last = i64(doc->regions.size()) - 1;
}

// Text typed at the border of two regions goes to the one that starts there
// (an empty open conflict first); text typed at the end goes to the last.
i64 _region_for_insert(const Merge_Doc* doc, i64 o, i64 r, i64 first, i64 last) {
    // Tries the candidates in text order and returns the first match, so the order of the passes
    // below decides who wins at a shared border.
    auto find = [&](auto&& pred) {
        for (i64 i = first; i <= last; ++i)
            if (pred(doc->regions[usize(i)])) return i;
        return i64(-1);
    };
    i64 found = -1;
    if (r <= 0) {
        found = find([&](const Region& g) { return _is_empty_open_conflict(g, o); });
        if (found < 0) found = find([&](const Region& g) { return g.output_start == o; });
        if (found < 0) found = find([&](const Region& g) { return g.output_start < o && o <= g.output_end; });
    } else {
        // A replacement goes to the region holding the first removed byte. Replacing [3,7) over
        // [0,5) and [5,9) puts the new text in the first one.
        found = find([&](const Region& g) { return g.output_end > o; });
    }
    return found >= 0 ? found : last;
}

// Copies just the applied entries, so the redo tail has to be dropped before this is called. The
// live count must already reflect that.
void _maybe_compact(Merge_Doc* doc) {
    // With 8 MiB taken, 5 MiB live skips the copy (10 > 8), while 3 MiB live goes ahead.
    if (doc->undo_arena_bytes < kUndoCompactBytes || doc->undo_live_bytes * 2 > doc->undo_arena_bytes) return;
    Arena_Ptr fresh;
    std::vector<Undo_Entry> moved;
    i64 bytes = 0;
    try {
        fresh = arena_new();
        moved.reserve(usize(doc->undo_position));
        for (i64 i = 0; i < doc->undo_position; ++i) {
            Undo_Entry e = doc->undo_list[usize(i)];
            e.removed = _copy_text(fresh.get(), &bytes, e.removed);
            e.inserted = _copy_text(fresh.get(), &bytes, e.inserted);
            e.before = _copy_regions(fresh.get(), &bytes, e.before);
            e.after = _copy_regions(fresh.get(), &bytes, e.after);
            moved.push_back(e);
        }
    } catch (const std::bad_alloc&) {
        // Nothing in the document has changed up to here, so a failed allocation just discards the
        // partial copy.
        return;  // keep recording in the old arena
    }
    // The entries are repointed to the new copies before the old arena is replaced. Shrinking the
    // list afterwards needs no memory, so this part cannot fail halfway.
    std::copy(moved.begin(), moved.end(), doc->undo_list.begin());
    doc->undo_list.resize(usize(doc->undo_position));
    doc->undo_arena = std::move(fresh);
    doc->undo_arena_bytes = doc->undo_live_bytes = bytes;
}

// Conflicts whose typed text a deletion of [s, s + r) erases: Custom ones
// that got their line ending when typed into, start inside the range, and
// keep at most that line ending after it.
std::vector<i64> _erased_by(const Merge_Doc* doc, i64 s, i64 r) {
    // Works on the ranges and bytes from before the deletion, so it has to run before the deletion
    // is recorded.
    std::vector<i64> erased;
    i64 eol = i64(doc->eol.size());
    for (usize i = 0; i < doc->regions.size(); ++i) {
        const Region& g = doc->regions[i];
        if (g.kind != Hunk_Kind::Conflict || g.resolution != Resolution::Custom || !g.eol_added) continue;
        if (g.output_start < s || g.output_start >= s + r) continue;
        // What the deletion leaves of the region's tail. For "abc\n" at [10,14) and a deletion of
        // [10,13), rest is 1 and the byte left is the EOL, so the conflict counts as erased. Zero
        // or less means that nothing is left.
        i64 rest = g.output_end - (s + r);
        if (rest > 0) {
            if (rest != eol) continue;
            char tail[2] = {};
            rope_copy(doc->result, s + r, rest, {tail, usize(rest)});
            if (std::string_view(tail, usize(rest)) != doc->eol) continue;
        }
        erased.push_back(i64(i));
    }
    return erased;
}

Merge_Doc* _doc(void* user) { return static_cast<Merge_Doc*>(user); }

i64 _doc_line_count(void* user) {
    const Merge_Doc* doc = _doc(user);
    return doc->result ? doc->result->newlines + 1 : 0;
}

std::string_view _doc_line(void* user, i64 index, std::pmr::memory_resource* temp) {
    // The line may arrive with its break, so trailing break characters are cut off. The result can
    // be a view into `temp` and is good only as long as that memory.
    std::string_view line = rope_get_line(_doc(user)->result, index, temp);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

i64 _doc_line_start(void* user, i64 index) {
    const Merge_Doc* doc = _doc(user);
    return doc->result ? rope_line_start(doc->result, index) : 0;
}

i64 _doc_line_of(void* user, i64 offset) { return rope_line_of(_doc(user)->result, offset); }

i64 _doc_length(void* user) { return rope_length(_doc(user)->result); }

void _doc_edit(void* user, i64 start, i64 removed, std::string_view text) { doc_edit(_doc(user), start, removed, text); }

bool _doc_undo_slot(void* user, i64* caret) { return doc_undo(_doc(user), caret); }

bool _doc_redo_slot(void* user, i64* caret) { return doc_redo(_doc(user), caret); }

// Undo and redo compare group numbers for equality only, so a number that no entry ever uses does
// no harm.
void _doc_begin_group(void* user) { _doc(user)->undo_group += 1; }

}  // namespace

// Records and applies one replacement: saves the old bytes and regions, changes the rope, lays the
// touched regions out again, then updates their state and saves them once more. A `region` of -1
// lets the offset choose the receiver; otherwise that region receives the text and, unless this is
// a hand edit, takes the given resolution. Returns the new undo position.
i64 _record(Merge_Doc* doc, i64 o, i64 r, std::string_view t, bool hand_edit, Resolution resolution, i64 region,
            std::span<const bool> picks, bool theirs_first, bool eol_added) {
    // A new change makes undone entries unreachable. Their bytes stay in the arena, so only the
    // live count drops; that gap is what compaction later reclaims.
    if (doc->undo_position < i64(doc->undo_list.size())) {
        for (usize i = usize(doc->undo_position); i < doc->undo_list.size(); ++i)
            doc->undo_live_bytes -= _entry_bytes(doc->undo_list[i]);
        doc->undo_list.resize(usize(doc->undo_position));
    }
    // Has to come before `undo` is fetched and before anything of the new entry is allocated,
    // because compaction can replace the arena.
    _maybe_compact(doc);

    i64 length = rope_length(doc->result);
    o = std::clamp<i64>(o, 0, length);
    r = std::clamp<i64>(r, 0, length - o);
    i64 n = i64(t.size());
    Arena* undo = doc->undo_arena.get();
    i64* counter = &doc->undo_arena_bytes;

    Undo_Entry e;
    e.offset = o;
    if (r > 0) {
        char* removed = arena_alloc_array<char>(undo, usize(r));
        // The removed bytes must be read before `_apply` takes them out of the rope.
        rope_copy(doc->result, o, r, {removed, usize(r)});
        e.removed = {removed, usize(r)};
        *counter += r;
    }
    e.inserted = _copy_text(undo, counter, t);

    i64 first = 0, last = 0;
    _affected(doc, o, r, &first, &last);
    // Widens the run so that the named region is in the snapshots even if the byte range alone
    // would not reach it.
    if (region >= 0) {
        first = std::min(first, region);
        last = std::max(last, region);
    }
    std::span<Region> touched = doc->regions.subspan(usize(first), usize(last - first + 1));
    e.first_region = first;
    e.before = _copy_regions(undo, counter, touched);

    _apply(doc, o, r, t);

    // The region ranges still describe the text before the change, which is what the lookup
    // expects, although the rope has already moved on.
    i64 receiver = region >= 0 ? region : _region_for_insert(doc, o, r, first, last);
    i64 at = touched.front().output_start;
    for (i64 i = first; i <= last; ++i) {
        Region& g = doc->regions[usize(i)];
        // Each size is the old size minus the removed overlap, plus the new text for the receiver.
        // Replacing [3,7) by 2 bytes over [0,5) and [5,9) gives 5-2+2=5 and 4-2=2, so the new
        // ranges are [0,5) and [5,7).
        i64 removed_inside = std::max<i64>(0, std::min(g.output_end, o + r) - std::max(g.output_start, o));
        i64 size = g.output_end - g.output_start - removed_inside + (i == receiver ? n : 0);
        g.output_start = at;
        g.output_end = at + size;
        at = g.output_end;
    }
    _shift_regions(doc, usize(last) + 1, n - r);

    if (hand_edit) {
        for (i64 i = first; i <= last; ++i) {
            Region& g = doc->regions[usize(i)];
            const Region& old = e.before[usize(i - first)];
            // Removal is judged by the old ranges and insertion by the new ones. The strict
            // comparison leaves out regions that only touch the removed range, so neighbours keep
            // their state.
            bool removed_from = r > 0 && std::min(old.output_end, o + r) > std::max(old.output_start, o);
            bool inserted_into = n > 0 && g.output_end > g.output_start && g.output_start <= o && o + n <= g.output_end;
            if (!removed_from && !inserted_into) continue;
            g.edited = true;
            if (g.kind == Hunk_Kind::Conflict) {
                g.resolution = Resolution::Custom;
                // Only ever set here, so the mark survives later typing in the same region.
                // Settling the region clears it.
                if (eol_added) g.eol_added = true;
            }
        }
    } else if (region >= 0) {
        // Settling replaces the whole state, including marks left by earlier typing, so
        // `_erased_by` no longer picks this region up.
        Region& g = doc->regions[usize(region)];
        g.resolution = resolution;
        g.edited = false;
        g.picks = picks;
        g.theirs_first = theirs_first;
        g.eol_added = false;
    }
    // Taken after ranges and state are final, because redo puts this snapshot back as it is.
    e.after = _copy_regions(undo, counter, touched);
    e.delta = n - r;
    e.group = doc->undo_group;

    doc->undo_list.push_back(e);
    doc->undo_live_bytes += _entry_bytes(e);
    doc->undo_position = i64(doc->undo_list.size());
    doc->change_counter += 1;
    return doc->undo_position;
}

bool doc_undo(Merge_Doc* doc, i64* caret) {
    i64 at = 0;
    bool done = doc && doc->undo_position > 0;
    if (done) {
        // The newest applied entry names the group to take back.
        i32 group = doc->undo_list[usize(doc->undo_position - 1)].group;
        while (doc->undo_position > 0 && doc->undo_list[usize(doc->undo_position - 1)].group == group) {
            // Entries are reversed newest first, since each offset refers to the text as it stood
            // when that entry was recorded.
            const Undo_Entry& e = doc->undo_list[usize(--doc->undo_position)];
            _apply(doc, e.offset, i64(e.inserted.size()), e.removed);
            _restore(doc, e, e.before, -e.delta);
            // The last pass wins, so the caret lands behind the text restored by the group's
            // earliest entry.
            at = e.offset + i64(e.removed.size());
        }
        doc->undo_group += 1;
        doc->change_counter += 1;
    }
    if (caret) *caret = at;
    return done;
}

bool doc_redo(Merge_Doc* doc, i64* caret) {
    i64 at = 0;
    bool done = doc && doc->undo_position < i64(doc->undo_list.size());
    if (done) {
        i64 end = i64(doc->undo_list.size());
        i32 group = doc->undo_list[usize(doc->undo_position)].group;
        while (doc->undo_position < end && doc->undo_list[usize(doc->undo_position)].group == group) {
            // Goes forward through the group, the mirror of undo: `removed` is taken out again and
            // `inserted` put back, with the `after` snapshot and the positive delta.
            const Undo_Entry& e = doc->undo_list[usize(doc->undo_position++)];
            _apply(doc, e.offset, i64(e.removed.size()), e.inserted);
            _restore(doc, e, e.after, e.delta);
            at = e.offset + i64(e.inserted.size());
        }
        doc->undo_group += 1;
        doc->change_counter += 1;
    }
    if (caret) *caret = at;
    return done;
}

void doc_edit(Merge_Doc* doc, i64 start, i64 removed, std::string_view text) {
    if (!doc || !doc->result) return;
    i64 length = rope_length(doc->result);
    // Clamped here as well as in `_record`, because the region lookups below already rely on a
    // valid range.
    start = std::clamp<i64>(start, 0, length);
    removed = std::clamp<i64>(removed, 0, length - start);
    // An empty change would still add an undo entry and throw away the redo tail.
    if (text.empty() && removed == 0) return;

    // Pasted text takes the document's line ending, like everything the
    // document writes itself.
    std::pmr::monotonic_buffer_resource temp;
    // The converted text lives in `temp`, which is enough because `_record` copies it into the
    // undo arena before returning.
    text = text_convert_newlines(text, doc->eol, &temp);

    bool eol_added = false;
    if (removed == 0) {
        i64 first = 0, last = 0;
        _affected(doc, start, 0, &first, &last);
        const Region& g = doc->regions[usize(_region_for_insert(doc, start, 0, first, last))];
        if (_is_empty_open_conflict(g, start)) {
            std::string_view body = text;
            while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.remove_suffix(1);
            // Whole lines such as "foo\n" go in as they are. "foo" gets an EOL appended, and so
            // does a lone line break, which has no body.
            bool complete_lines = text.back() == '\n' && !body.empty();
            if (!complete_lines) {
                char* joined = arena_alloc_array<char>(&temp, text.size() + doc->eol.size());
                std::memcpy(joined, text.data(), text.size());
                std::memcpy(joined + text.size(), doc->eol.data(), doc->eol.size());
                text = {joined, text.size() + doc->eol.size()};
                eol_added = true;
            }
        }
    } else if (text.empty()) {
        // Collected before the deletion changes the ranges. The indices stay good afterwards
        // because the number of regions is fixed.
        std::vector<i64> erased = _erased_by(doc, start, removed);
        _record(doc, start, removed, {}, true, Resolution::Auto, -1, {}, false, false);
        for (i64 index : erased) {
            const Region& g = doc->regions[usize(index)];
            // Removes any line ending that is left and reopens the conflict, which must be empty
            // to be Unresolved. It is recorded even when no bytes remain, since the state still
            // changes. The group number is unchanged, so one undo brings back both steps.
            _record(doc, g.output_start, g.output_end - g.output_start, {}, false, Resolution::Unresolved, index, {},
                    false, false);
        }
        return;
    }
    _record(doc, start, removed, text, true, Resolution::Auto, -1, {}, false, eol_added);
}

// `user_data` is null here and the line queries dereference it, so it has to be filled in before
// they are called.
const Text_Source kMergeDocSource = {
    .user_data = nullptr,
    .line_count = _doc_line_count,
    .line = _doc_line,
    .line_start = _doc_line_start,
    .line_of = _doc_line_of,
    .length = _doc_length,
    .edit = _doc_edit,
    .undo = _doc_undo_slot,
    .redo = _doc_redo_slot,
    .begin_group = _doc_begin_group,
    .newline = "\n",
    .read_only = false,
    .line_numbers = true,
    .tab_inserts = true,
    .hide_caret = false,
    .wrap = false,
};

// The source points at the document and must not be used after it is destroyed. A null document
// keeps the template's newline.
Text_Source doc_text_source(Merge_Doc* doc) {
    Text_Source source = kMergeDocSource;
    source.user_data = doc;
    if (doc) source.newline = doc->eol;
    return source;
}

}  // namespace brenvik
