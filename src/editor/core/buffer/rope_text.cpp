// Rope_Text: set-up over its own arena and pool, edits with undo records,
// grouped undo and redo, and the Text_Source procedures over the rope.
#include "editor/core/buffer/rope_text.h"

#include <algorithm>
#include <new>

namespace brenvik {

namespace {

// Replaces `removed` bytes at `offset` by `insert` in the rope.
void _apply(Rope_Text& text, i64 offset, i64 removed, std::string_view insert) {
    // Deleting first keeps `offset` valid for the insert. Both calls return the root to use from
    // then on, so it must be stored each time.
    if (removed > 0) text.root = rope_delete(text.root, offset, removed, text.pool);
    if (!insert.empty()) text.root = rope_insert(text.root, offset, insert, text.pool);
}

// The view points into undo_bytes and lasts only until that string changes; _apply touches just
// the rope, so replay can pass it directly.
std::string_view _undo_slice(const Rope_Text& text, i64 at, i64 length) {
    return std::string_view(text.undo_bytes).substr(usize(at), usize(length));
}

// Undoes (back) or redoes one whole group. Undo puts the caret after the
// restored bytes of the group's earliest edit, redo after the inserted bytes
// of its last; either closes the group, so the next edit starts a new one.
bool _replay_group(Rope_Text& text, bool back, i64* caret) {
    i64 at = 0;
    i64 end = i64(text.undo_list.size());
    bool done = back ? text.undo_position > 0 : text.undo_position < end;
    if (done) {
        // The entry next to undo_position names the group: the last applied one for undo, the
        // first undone one for redo.
        i32 group = text.undo_list[usize(back ? text.undo_position - 1 : text.undo_position)].group;
        for (;;) {
            i64 next = back ? text.undo_position - 1 : text.undo_position;
            // With groups 0, 0, 1 all applied, the first undo takes back the last entry and stops
            // at group 0; the second takes back the other two, newest first.
            if (next < 0 || next >= end || text.undo_list[usize(next)].group != group) break;
            const Rope_Text_Undo& e = text.undo_list[usize(next)];
            if (back) {
                // Each offset refers to the text as it was when that edit was made, so entries
                // must be undone in reverse order. If 3 bytes at offset 2 became 5, this deletes
                // 5, restores 3 and leaves the caret at 5.
                _apply(text, e.offset, e.inserted_length, _undo_slice(text, e.removed_at, e.removed_length));
                at = e.offset + e.removed_length;
                text.undo_position -= 1;
            } else {
                // Redo runs forward with the roles swapped: the same edit removes 3 bytes, inserts
                // 5 and leaves the caret at 7.
                _apply(text, e.offset, e.removed_length, _undo_slice(text, e.inserted_at, e.inserted_length));
                at = e.offset + e.inserted_length;
                text.undo_position += 1;
            }
        }
        text.undo_group += 1;
        // A whole group counts as one version step, however many edits it holds.
        text.version += 1;
    }
    // Written even when nothing was replayed, and then it is 0, so callers should look at the
    // result before moving the caret.
    if (caret) *caret = at;
    return done;
}

Rope_Text* _text(void* user) { return static_cast<Rope_Text*>(user); }

i64 _rope_text_line_count(void* user) {
    const Rope_Text* t = _text(user);
    // An empty text has one line, since lines are newlines plus one; 0 is answered only before
    // init.
    return t->root ? t->root->newlines + 1 : 0;
}

// Trimming narrows the view and leaves the bytes alone. Every trailing "\r" goes, so "ab\r\r\n"
// reads as "ab".
std::string_view _rope_text_line(void* user, i64 index, std::pmr::memory_resource* temp) {
    std::string_view line = rope_get_line(_text(user)->root, index, temp);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

i64 _rope_text_line_start(void* user, i64 index) {
    const Rope_Text* t = _text(user);
    return t->root ? rope_line_start(t->root, index) : 0;
}

i64 _rope_text_line_of(void* user, i64 offset) { return rope_line_of(_text(user)->root, offset); }

i64 _rope_text_length(void* user) { return rope_length(_text(user)->root); }

void _rope_text_edit(void* user, i64 start, i64 removed, std::string_view insert) {
    rope_text_edit(*_text(user), start, removed, insert);
}

bool _rope_text_undo(void* user, i64* caret) { return rope_text_undo(*_text(user), caret); }

bool _rope_text_redo(void* user, i64* caret) { return rope_text_redo(*_text(user), caret); }

void _rope_text_begin_group(void* user) { rope_text_begin_group(*_text(user)); }

}  // namespace

// Not usable as it stands: the procedures cast user_data to a Rope_Text and read through it, so it
// has to be set first, as rope_text_source does.
const Text_Source kRopeTextSource = {
    .user_data = nullptr,
    .line_count = _rope_text_line_count,
    .line = _rope_text_line,
    .line_start = _rope_text_line_start,
    .line_of = _rope_text_line_of,
    .length = _rope_text_length,
    .edit = _rope_text_edit,
    .undo = _rope_text_undo,
    .redo = _rope_text_redo,
    .begin_group = _rope_text_begin_group,
    .newline = "\n",
    .wrap = true,
};

// The new arena, pool and rope are complete before the old arena is released, so `initial` may
// point into the text being replaced.
void rope_text_init(Rope_Text& text, std::string_view initial) {
    Arena_Ptr arena = arena_new();
    // The pool is placed inside the arena it allocates from, and no destructor is run for it; its
    // memory goes with the arena.
    auto* pool = new (arena->allocate(sizeof(Rope_Pool), alignof(Rope_Pool))) Rope_Pool;
    rope_pool_init(*pool, arena.get(), kRopeTextPoolBlock);
    Rope_Node* root = rope_create(pool);
    if (!initial.empty()) root = rope_insert(root, 0, initial, pool);
    text.arena = std::move(arena);  // releases the previous text, if any
    text.pool = pool;
    text.root = root;
    text.undo_list.clear();
    text.undo_bytes.clear();
    text.undo_position = 0;
    text.undo_group = 0;
    text.version += 1;
}

std::string_view rope_text_string(const Rope_Text& text, std::pmr::memory_resource* alloc) {
    i64 length = rope_length(text.root);
    if (length == 0) return {};
    char* bytes = nullptr;
    try {
        bytes = static_cast<char*>(alloc->allocate(usize(length), 1));
    } catch (const std::bad_alloc&) {
        return {};
    }
    // The view is as long as the count rope_copy reports, not the length asked for.
    return {bytes, usize(rope_copy(text.root, 0, length, {bytes, usize(length)}))};
}

void rope_text_edit(Rope_Text& text, i64 start, i64 removed, std::string_view insert) {
    // Raised before the early returns, so calls that change nothing count too.
    text.version += 1;
    if (!text.root) return;
    i64 length = text.root->length;
    // `start` is clamped first because the limit for `removed` depends on it. In a 10-byte text,
    // start 8 with removed 5 becomes 8 and 2; start 12 becomes 10 and 0.
    start = std::clamp<i64>(start, 0, length);
    removed = std::clamp<i64>(removed, 0, length - start);
    // Leaving here keeps the redo tail: an edit without effect doesn't cost the user their redo.
    if (removed == 0 && insert.empty()) return;

    // A new edit drops the redo tail; its bytes are the end of undo_bytes.
    if (text.undo_position < i64(text.undo_list.size())) {
        // Entries store their bytes in order, so the first undone entry's removed_at is where the
        // tail begins. It must be read before undo_list is cut.
        text.undo_bytes.resize(usize(text.undo_list[usize(text.undo_position)].removed_at));
        text.undo_list.resize(usize(text.undo_position));
    }
    Rope_Text_Undo entry;
    entry.offset = start;
    // Removed bytes go first and inserted ones right after. With 10 bytes stored, replacing 3 by 5
    // gives removed_at 10, inserted_at 13 and a new size of 18.
    entry.removed_at = i64(text.undo_bytes.size());
    entry.removed_length = removed;
    text.undo_bytes.resize(text.undo_bytes.size() + usize(removed));
    // Has to run before _apply, while the rope still holds the bytes about to be removed.
    rope_copy(text.root, start, removed, {text.undo_bytes.data() + entry.removed_at, usize(removed)});
    entry.inserted_at = i64(text.undo_bytes.size());
    entry.inserted_length = i64(insert.size());
    text.undo_bytes.append(insert);
    entry.group = text.undo_group;
    text.undo_list.push_back(entry);
    text.undo_position = i64(text.undo_list.size());

    // By now the entry is recorded as applied, so undo_position and the rope agree again after
    // this call.
    _apply(text, start, removed, insert);
}

// Calling it several times in a row only skips numbers; groups exist through their entries, so no
// empty one can be undone.
void rope_text_begin_group(Rope_Text& text) { text.undo_group += 1; }

bool rope_text_undo(Rope_Text& text, i64* caret) { return _replay_group(text, /*back=*/true, caret); }

bool rope_text_redo(Rope_Text& text, i64* caret) { return _replay_group(text, /*back=*/false, caret); }

std::string_view rope_text_newline(const Rope_Text& text) {
    if (!text.root || text.root->newlines == 0) return "\n";
    i64 first_break = rope_line_start(text.root, 1) - 1;
    char before = 0;
    // A text that opens with "\n" has no byte before it; `before` stays 0 and the answer is "\n".
    if (first_break > 0) rope_copy(text.root, first_break - 1, 1, {&before, 1});
    return before == '\r' ? std::string_view("\r\n") : std::string_view("\n");
}

// The line ending is worked out once, here, so a source kept across edits can hold an outdated
// one. The source points at `text` without owning it.
Text_Source rope_text_source(Rope_Text* text) {
    Text_Source source = kRopeTextSource;
    source.user_data = text;
    source.newline = rope_text_newline(*text);
    return source;
}

}  // namespace brenvik
